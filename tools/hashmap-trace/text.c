#include "text.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "pages.h"

void text_init(struct text *text) {
    text->data = text->inline_;
    text->length = 0;
    text->room = sizeof text->inline_;
    text->failed = false;
    text->inline_[0] = '\0';
}

/* Room for `more` bytes and a NUL; false when memory ran out. */
static bool reserve(struct text *text, size_t more) {
    if (text->failed) {
        return false;
    }
    if (text->length + more + 1 <= text->room) {
        return true;
    }
    /* Doubling repeats until the NUL fits too: at room 256 and length 200, adding 400 bytes needs
       601, so 512 is passed over for 1024. */
    size_t room = 2 * text->room;
    while (room < text->length + more + 1) {
        room *= 2;
    }
    char *grown = pages_alloc(room);
    if (grown == NULL) {
        text->failed = true;
        return false;
    }
    memcpy(grown, text->data, text->length + 1);
    /* The inline array is part of the struct and must not reach pages_free(). */
    if (text->data != text->inline_) {
        pages_free(text->data, text->room);
    }
    text->data = grown;
    text->room = room;
    return true;
}

void text_add(struct text *text, const char *bytes, size_t count) {
    if (reserve(text, count)) {
        char *at = text->data + text->length;
        /* Most pieces are a few bytes, which a loop copies faster than a
         * call. */
        if (count <= 16) {
            for (size_t i = 0; i < count; ++i) {
                at[i] = bytes[i];
            }
        } else {
            memcpy(at, bytes, count);
        }
        text->length += count;
        text->data[text->length] = '\0';
    }
}

void text_printf(struct text *text, const char *format, ...) {
    char piece[256];
    va_list arguments;
    va_start(arguments, format);
    /* The analyzer of clang 14 loses va_start() here when the compile
     * command is gcc's. */
    /* NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized) */
    const int length = vsnprintf(piece, sizeof piece, format, arguments);
    va_end(arguments);
    /* A result of 256 or more means vsnprintf() cut the piece, so none of it is added. */
    if (length < 0 || (size_t)length >= sizeof piece) {
        text->failed = true;
    } else {
        text_add(text, piece, (size_t)length);
    }
}

void text_decimal(struct text *text, unsigned long long value) {
    char digits[24];
    size_t at = sizeof digits;
    do {
        digits[--at] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0);
    text_add(text, digits + at, sizeof digits - at);
}

void text_hex(struct text *text, unsigned long long value) {
    /* As printf's %#llx: 0 alone, else 0x and its digits. */
    char digits[24];
    size_t at = sizeof digits;
    const bool zero = value == 0;
    do {
        digits[--at] = "0123456789abcdef"[value % 16];
        value /= 16;
    } while (value > 0);
    if (!zero) {
        digits[--at] = 'x';
        digits[--at] = '0';
    }
    text_add(text, digits + at, sizeof digits - at);
}

void text_move(struct text *to, struct text *from) {
    text_free(to);
    if (from->data == from->inline_) {
        /* Inline bytes are copied, since the pointer would still lead into `from`; they fit the
           just-emptied `to` without allocating. */
        text_add(to, from->data, from->length);
        to->failed = from->failed;
    } else {
        to->data = from->data;
        to->length = from->length;
        to->room = from->room;
        to->failed = from->failed;
    }
    /* Not text_free(): `to` now owns any pages. */
    text_init(from);
}

void text_free(struct text *text) {
    if (text->data != text->inline_) {
        pages_free(text->data, text->room);
    }
    text_init(text);
}

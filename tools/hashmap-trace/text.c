#include "text.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
    size_t room = 2 * text->room;
    while (room < text->length + more + 1) {
        room *= 2;
    }
    char *grown = malloc(room);
    if (grown == NULL) {
        text->failed = true;
        return false;
    }
    memcpy(grown, text->data, text->length + 1);
    if (text->data != text->inline_) {
        free(text->data);
    }
    text->data = grown;
    text->room = room;
    return true;
}

void text_add(struct text *text, const char *bytes, size_t count) {
    if (reserve(text, count)) {
        memcpy(text->data + text->length, bytes, count);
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
    if (length < 0 || (size_t)length >= sizeof piece) {
        text->failed = true;
    } else {
        text_add(text, piece, (size_t)length);
    }
}

char *text_take(struct text *text) {
    char *taken = NULL;
    if (!text->failed) {
        taken = text->data != text->inline_ ? text->data : malloc(text->length + 1);
        if (taken != NULL && taken != text->data) {
            memcpy(taken, text->data, text->length + 1);
        }
        if (taken == text->data) {
            text->data = text->inline_;
        }
    }
    text_free(text);
    return taken;
}

void text_free(struct text *text) {
    if (text->data != text->inline_) {
        free(text->data);
    }
    text_init(text);
}

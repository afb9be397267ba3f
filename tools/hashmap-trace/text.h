/* A line being written, in memory: the interposer builds each record line
 * whole and hands it to the file in one copy (writer.h). A short line stays in the
 * text itself; a longer one takes pages (pages.h), never the program's
 * heap. */
#ifndef TRACE_TEXT_H
#define TRACE_TEXT_H

#include <stdbool.h>
#include <stddef.h>

struct text {
    char *data; /* NUL-terminated: `inline_` until the text outgrows it */
    size_t length;
    size_t room;
    bool failed; /* memory ran out: the text is incomplete */
    char inline_[256];
};

void text_init(struct text *text);
void text_add(struct text *text, const char *bytes, size_t count);

/* Adds a short piece, of at most 255 bytes once formatted. */
void text_printf(struct text *text, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Adds `value` in decimal, or in hex after 0x: the figures of a record
 * line, which are most of its bytes, written without printf(). */
void text_decimal(struct text *text, unsigned long long value);
void text_hex(struct text *text, unsigned long long value);

/* Moves `from` into `to`, whose text goes; `from` is left empty. */
void text_move(struct text *to, struct text *from);

void text_free(struct text *text);

#endif /* TRACE_TEXT_H */

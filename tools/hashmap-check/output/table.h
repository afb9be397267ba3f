/*
 * The tables of hashmap-check's reports: columns with a header, an
 * optional group header over several of them, and a legend; the columns
 * that do not fit the width are left out, least important first, and the
 * legend explains exactly the columns shown.
 */
#ifndef CHECK_TABLE_H
#define CHECK_TABLE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A column's place when the table is too wide: 0 is always shown, larger
 * numbers go first; COLUMN_WIDE only with --wide. */
enum { COLUMN_WIDE = 100 };

struct column {
    const char *group; /* a header over this and its neighbours of the same group, or NULL */
    const char *header;
    int priority;
    bool left; /* left-aligned, as text is; numbers are right-aligned */
    /* What the column holds, for the legend: for a group, the first
     * column of the group explains it all. */
    const char *legend;
};

enum { cell_size = 48 };

struct table {
    const struct column *columns;
    size_t column_count;
    char (*cells)[cell_size]; /* rows * column_count */
    size_t rows;
    size_t room;
    bool shown[32];
};

/* The width that output to `out` should fit: the terminal's when it is
 * one, else 80. */
size_t output_width(FILE *out);

void table_init(struct table *table, const struct column *columns, size_t count);
void table_free(struct table *table);

/* Starts a row; false when memory ran out. */
bool table_row(struct table *table);

/* Sets a cell of the last row. */
void table_cell(struct table *table, size_t column, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Writes the headers and the rows within `width` (all columns with
 * `wide`), then, after a blank line, the legend of the columns shown. */
void table_write(FILE *out, struct table *table, size_t width, bool wide);

/* `in` into `out`, of `size` bytes, with its control bytes written as \n,
 * \t, \r or \xHH, so that a name of any bytes cannot move the terminal. */
void escape_controls(char *out, size_t size, const char *in);

/* Writes text wrapped at `width`, its continuation lines indented by two. */
void write_wrapped(FILE *out, size_t width, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* The same with the first line indented by `indent`, the rest by two more. */
void write_indented(FILE *out, size_t width, size_t indent, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#endif /* CHECK_TABLE_H */

/*
 * Lays out text tables for a terminal or a file, and wraps prose to the same width. A table is set
 * up with table_init(), filled by table_row() followed by table_cell() for that row, written by
 * table_write() and released with table_free(). Writing measures the columns, hides those that do
 * not fit, then prints group headers, headers, rows and legend, all from one array of widths.
 * Widths are counted in characters, not bytes, throughout.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for ioctl()'s TIOCGWINSZ */

#include "output/table.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

enum { default_width = 80 };

size_t output_width(FILE *out) {
    struct winsize size;
    const int fd = fileno(out);
    /* A pipe or a file gets the default width, and so does a terminal that reports fewer than 40
       columns. */
    if (fd >= 0 && isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) {
        return size.ws_col;
    }
    return default_width;
}

void table_init(struct table *table, const struct column *columns, size_t count) {
    memset(table, 0, sizeof *table);
    table->columns = columns;
    /* Columns past the 32nd are ignored; the width arrays used in writing have 32 entries. The
       column descriptions are not copied, so they must outlive the table. */
    table->column_count = count < 32 ? count : 32;
}

void table_free(struct table *table) {
    free(table->cells);
    /* The row count and room stay as they were, so table_init() must come before the table is
       filled again. */
    table->cells = NULL;
}

bool table_row(struct table *table) {
    /* Room starts at 16 rows and doubles: 16, 32, 64. When realloc() fails the old cells and the
       row count are untouched, so the table can still be written without the new row. */
    if (table->rows == table->room) {
        const size_t room = table->room > 0 ? 2 * table->room : 16;
        char(*grown)[cell_size] = realloc(table->cells, room * table->column_count * cell_size);
        if (grown == NULL) {
            return false;
        }
        table->cells = grown;
        table->room = room;
    }
    /* Cleared, so a cell that is never set prints as blank. */
    memset(table->cells[table->rows * table->column_count], 0, table->column_count * cell_size);
    ++table->rows;
    return true;
}

void table_cell(struct table *table, size_t column, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    /* Fills a cell of the newest row, so a table_row() that succeeded must come first. Text longer
       than the cell is cut. */
    vsnprintf(table->cells[(table->rows - 1) * table->column_count + column], cell_size, format,
              arguments);
    va_end(arguments);
}

static size_t text_width(const char *text) {
    /* Columns, not bytes: a UTF-8 sequence takes one. */
    size_t width = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; ++p) {
        /* UTF-8 continuation bytes have 10 as their top two bits and are skipped: the two bytes of
           "é" count as one. */
        width += (*p & 0xc0) != 0x80;
    }
    return width;
}

static bool same_group(const struct column *a, const struct column *b) {
    /* Groups are compared by their text, and a column without a group matches nothing, not even
       another such column. */
    return a->group != NULL && b->group != NULL && strcmp(a->group, b->group) == 0;
}

/* The gap before column c: two after text, one between numbers. */
static size_t gap_before(const struct table *table, size_t c) {
    /* Needs c of at least 1, which holds as callers ask only once an earlier column has been
       shown. Column c - 1 decides even when hidden; the width sums and the printing both call
       this, so they agree. */
    return table->columns[c - 1].left ? 2 : 1;
}

static void measure(const struct table *table, size_t *widths) {
    /* Hidden columns are measured too, so choose() can try different sets without reading the
       cells again. */
    for (size_t c = 0; c < table->column_count; ++c) {
        widths[c] = text_width(table->columns[c].header);
        for (size_t r = 0; r < table->rows; ++r) {
            const size_t cell = text_width(table->cells[r * table->column_count + c]);
            widths[c] = cell > widths[c] ? cell : widths[c];
        }
    }
}

/* The shown columns from `first` that share its group, and their width. */
static size_t group_span(const struct table *table, const size_t *widths, size_t first,
                         size_t *last) {
    size_t span = widths[first];
    *last = first;
    for (size_t c = first + 1; c < table->column_count; ++c) {
        if (!table->shown[c]) {
            continue;
        }
        if (!same_group(&table->columns[first], &table->columns[c])) {
            break;
        }
        span += gap_before(table, c) + widths[c];
        *last = c;
    }
    return span;
}

/* Widens the last column of each group whose header is wider than the
 * columns it stands over. */
static void fit_groups(const struct table *table, size_t *widths) {
    for (size_t c = 0; c < table->column_count; ++c) {
        const bool starts = table->shown[c] && table->columns[c].group != NULL &&
                            (c == 0 || !table->shown[c - 1] ||
                             !same_group(&table->columns[c - 1], &table->columns[c]));
        if (!starts) {
            continue;
        }
        size_t last;
        const size_t span = group_span(table, widths, c, &last);
        const size_t needed = text_width(table->columns[c].group);
        if (span < needed) {
            /* With columns of 4 and 5 and a gap of 1 the span is 10; a group header of 12 adds 2
               to the last column, making it 7. */
            widths[last] += needed - span;
        }
    }
}

static size_t total_width(const struct table *table, const size_t *widths) {
    size_t total = 0;
    bool any = false;
    for (size_t c = 0; c < table->column_count; ++c) {
        if (table->shown[c]) {
            total += (any ? gap_before(table, c) : 0) + widths[c];
            any = true;
        }
    }
    return total;
}

/* Which columns fit: the least important ones, the rightmost first, go
 * until the table fits. */
static void choose(struct table *table, size_t width, bool wide, size_t *widths) {
    /* Starts afresh on each write, so the same table can be written again at another width. */
    for (size_t c = 0; c < table->column_count; ++c) {
        table->shown[c] = wide || table->columns[c].priority < COLUMN_WIDE;
    }
    size_t fitted[32];
    for (;;) {
        /* Each try begins from the measured widths, because hiding a column changes what its group
           header needs. The size is that of all 32 entries, which the caller's array must have. */
        memcpy(fitted, widths, sizeof fitted);
        fit_groups(table, fitted);
        if (wide || total_width(table, fitted) <= width) {
            break;
        }
        size_t drop = table->column_count;
        for (size_t c = 0; c < table->column_count; ++c) {
            /* Priority 0 is never dropped. The >= lets a later column win a tie: priorities 1, 2,
               2 lose the third column first, then the second, then the first. */
            if (table->shown[c] && table->columns[c].priority > 0 &&
                (drop == table->column_count ||
                 table->columns[c].priority >= table->columns[drop].priority)) {
                drop = c;
            }
        }
        if (drop == table->column_count) {
            break; /* only the columns that always show are left */
        }
        table->shown[drop] = false;
    }
    /* The caller gets the widths with the group headers fitted, which put_groups() relies on. */
    memcpy(widths, fitted, sizeof fitted);
}

static void pad(FILE *out, size_t count, char fill) {
    for (size_t i = 0; i < count; ++i) {
        fputc(fill, out);
    }
}

static void put_cell(FILE *out, const char *text, size_t width, bool left) {
    const size_t used = text_width(text);
    if (!left) {
        /* The subtraction is unsigned and must not go below zero; measure() made the column at
           least as wide as its widest cell or header. */
        pad(out, width - used, ' ');
    }
    fputs(text, out);
    if (left) {
        pad(out, width - used, ' ');
    }
}

/* A line made in `line`, of `size` bytes, with its trailing spaces cut. */
static void put_trimmed(FILE *out, const char *line, size_t size) {
    /* The bound keeps the scan inside the buffer should the text have filled it and left no
       terminator. */
    size_t length = strnlen(line, size - 1);
    while (length > 0 && line[length - 1] == ' ') {
        --length;
    }
    fprintf(out, "%.*s\n", (int)length, line);
}

/* A line with the cells of one row (or the headers), trailing spaces cut. */
static void put_line(FILE *out, const struct table *table, const size_t *widths, size_t row) {
    char line[1024];
    FILE *text = fmemopen(line, sizeof line, "w");
    bool any = false;
    if (text == NULL) {
        return;
    }
    for (size_t c = 0; c < table->column_count; ++c) {
        if (!table->shown[c]) {
            continue;
        }
        if (any) {
            pad(text, gap_before(table, c), ' ');
        }
        /* SIZE_MAX stands for the header line, as no real row can have that index. */
        const char *cell = row == SIZE_MAX ? table->columns[c].header
                                           : table->cells[row * table->column_count + c];
        put_cell(text, cell, widths[c], table->columns[c].left);
        any = true;
    }
    /* The stream is buffered, so it has to be closed before `line` is read. */
    fclose(text);
    put_trimmed(out, line, sizeof line);
}

static void put_groups(FILE *out, const struct table *table, const size_t *widths) {
    bool any_group = false;
    for (size_t c = 0; c < table->column_count; ++c) {
        any_group |= table->shown[c] && table->columns[c].group != NULL;
    }
    if (!any_group) {
        return;
    }
    char line[1024];
    FILE *text = fmemopen(line, sizeof line, "w");
    if (text == NULL) {
        return;
    }
    bool any = false;
    for (size_t c = 0; c < table->column_count;) {
        if (!table->shown[c]) {
            ++c;
            continue;
        }
        if (any) {
            pad(text, gap_before(table, c), ' ');
        }
        any = true;
        if (table->columns[c].group == NULL) {
            /* Blank space keeps the groups further right above their own columns. */
            pad(text, widths[c], ' ');
            ++c;
            continue;
        }
        size_t last;
        const size_t span = group_span(table, widths, c, &last);
        const char *name = table->columns[c].group;
        /* Centres the name, with an odd space going to the left: a name of 7 in a span of 10 gets
           2 before and 1 after. fit_groups() ensured that the span is no narrower than the name. */
        const size_t before = (span - text_width(name) + 1) / 2;
        pad(text, before, ' ');
        fputs(name, text);
        pad(text, span - before - text_width(name), ' ');
        /* Resumes after the group's last shown column, so its name appears once. */
        c = last + 1;
    }
    fclose(text);
    put_trimmed(out, line, sizeof line);
}

/* "header: legend; group: legend." for the columns shown. */
static void put_legend(FILE *out, const struct table *table, size_t width) {
    char legend[4096] = "";
    size_t at = 0;
    for (size_t c = 0; c < table->column_count && at < sizeof legend; ++c) {
        const struct column *column = &table->columns[c];
        bool group_shown = false;
        if (column->legend == NULL) {
            continue;
        }
        if (column->group != NULL) {
            /* Only this column and those to its right are looked at, so a group's legend belongs
               on its first column; it then shows as long as one column of the group does. */
            for (size_t g = c; g < table->column_count && same_group(column, &table->columns[g]);
                 ++g) {
                group_shown |= table->shown[g];
            }
        }
        if (!(column->group != NULL ? group_shown : table->shown[c])) {
            continue;
        }
        /* snprintf() returns the length it wanted, so `at` can pass the buffer's size when the
           text is cut; the loop's condition then stops before sizeof legend - at could wrap round. */
        at += (size_t)snprintf(legend + at, sizeof legend - at, "%s%s: %s", at > 0 ? "; " : "",
                               column->group != NULL ? column->group : column->header,
                               column->legend);
    }
    if (at > 0) {
        /* Passed as an argument, not as the format, so a percent sign in a legend prints as it is. */
        write_wrapped(out, width, "%s.", legend);
    }
}

void table_write(FILE *out, struct table *table, size_t width, bool wide) {
    size_t widths[32];
    measure(table, widths);
    choose(table, width, wide, widths);
    put_groups(out, table, widths);
    put_line(out, table, widths, SIZE_MAX);
    for (size_t r = 0; r < table->rows; ++r) {
        put_line(out, table, widths, r);
    }
    fputc('\n', out);
    put_legend(out, table, width);
}

void escape_controls(char *out, size_t size, const char *in) {
    size_t at = 0;
    /* An escape such as \x1b takes 4 bytes and the terminator 1, so the loop stops while both
       still fit. `size` must be at least 1; longer input is cut. */
    for (const unsigned char *p = (const unsigned char *)in; *p != '\0' && at + 5 < size; ++p) {
        if (*p >= 0x20 && *p != 0x7f) {
            out[at++] = (char)*p;
        } else if (*p == '\n' || *p == '\t' || *p == '\r') {
            out[at++] = '\\';
            out[at++] = (char)(*p == '\n' ? 'n' : *p == '\t' ? 't' : 'r');
        } else {
            at += (size_t)snprintf(out + at, size - at, "\\x%02x", *p);
        }
    }
    out[at < size ? at : size - 1] = '\0';
}

/* Writes `text` wrapped at `width`, the first line indented by `indent`
 * and the rest by two more. */
static void wrap(FILE *out, size_t width, size_t indent, const char *text) {
    const char *line = text;
    /* Unsigned, so `width` must exceed `indent` by more than the 2 that later lines add. */
    size_t room = width - indent;
    fprintf(out, "%*s", (int)indent, "");
    while (text_width(line) > room) {
        /* The last space within the room, counted in columns. */
        size_t cut = 0;
        size_t columns = 0;
        /* A space just past the last column still counts: with room for 10, "0123456789 abc"
           breaks at index 10 and fills the line. */
        for (size_t at = 0; line[at] != '\0' && columns <= room; ++at) {
            if (line[at] == ' ') {
                cut = at;
            }
            columns += ((unsigned char)line[at] & 0xc0) != 0x80;
        }
        if (cut == 0) { /* one long word: leave it whole */
            /* A word wider than the room runs over and the break comes at the next space; with
               none left, the rest goes out below as the last line. */
            cut = strcspn(line, " ");
            if (line[cut] == '\0') {
                break;
            }
        }
        fprintf(out, "%.*s\n%*s", (int)cut, line, (int)indent + 2, "");
        /* The space at the break is dropped, being replaced by the line break and indent. */
        line += cut + 1;
        room = width - indent - 2;
    }
    fprintf(out, "%s\n", line);
}

static void format_and_wrap(FILE *out, size_t width, size_t indent, const char *format,
                            va_list arguments) {
    char text[4096];
    /* Text beyond 4095 bytes is cut before wrapping. */
    vsnprintf(text, sizeof text, format, arguments);
    wrap(out, width, indent, text);
}

void write_wrapped(FILE *out, size_t width, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    /* No indent for the first line, yet the lines after it still start two spaces in. */
    format_and_wrap(out, width, 0, format, arguments);
    va_end(arguments);
}

void write_indented(FILE *out, size_t width, size_t indent, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    format_and_wrap(out, width, indent, format, arguments);
    va_end(arguments);
}

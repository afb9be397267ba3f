/*
 * Writes the frame of an SVG chart made of equal panels. svg_grid_begin() sizes and opens the
 * document and returns the grid, the caller may add its header, and svg_grid_end() places each
 * panel through a callback and closes the document. The same count must go to both, since the
 * height is fixed at the start. svg_axes() and svg_text() serve the code that draws inside.
 */
#include "output/svg.h"

#include "output/utf8.h"

struct svg_grid svg_grid_begin(FILE *out, size_t count, size_t most_columns,
                               const struct svg_panel *panel, size_t header_height,
                               const char *styles) {
    size_t columns = count < most_columns ? count : most_columns;
    columns = columns > 0 ? columns : 1;
    /* Rounds up, so a part-filled last row counts: 7 panels in 3 columns take (7 + 2) / 3 = 3
       rows. With no panels both figures become 1, which also avoids a division by zero. */
    size_t rows = (count + columns - 1) / columns;
    rows = rows > 0 ? rows : 1;
    /* The 20 is a margin of 10 on either side; svg_grid_end() starts its first column at x = 10 to
       match. */
    const size_t width = columns * panel->width + 20;
    const size_t height = header_height + rows * panel->height + 10;
    fprintf(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%zu\" height=\"%zu\" "
            "viewBox=\"0 0 %zu %zu\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n"
            "<style>\n"
            ".title { font-size: 15px; font-weight: bold; fill: #222; }\n"
            ".small { font-size: 12px; fill: %s; }\n"
            ".tick { font-size: 11px; fill: #444; }\n"
            ".label { font-size: 12px; fill: #222; }\n"
            ".grid { stroke: %s; stroke-width: 1; }\n"
            ".axis { stroke: #555; stroke-width: 1; }\n"
            "%s</style>\n"
            "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
            width, height, width, height, panel->small_fill, panel->grid_stroke, styles);
    /* The grid keeps the pointer to the panel, not a copy, so the panel must last until
       svg_grid_end() returns. */
    return (struct svg_grid){panel, columns, header_height};
}

void svg_axes(FILE *out, const struct svg_panel *panel, double x0, double y0, const char *x_label,
              const char *y_label) {
    /* The labels go in as given and must already be valid XML text. The y label is moved to its
       place first and then turned about that point, so it reads upwards, centred on the plot's
       height. */
    fprintf(out,
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"axis\"/>\n"
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"axis\"/>\n"
            "<text x=\"%.1f\" y=\"%.1f\" class=\"label\" text-anchor=\"middle\">%s</text>\n"
            "<text class=\"label\" text-anchor=\"middle\" transform=\"translate(%.1f %.1f) "
            "rotate(-90)\">%s</text>\n",
            x0 + panel->left, y0 + panel->top, x0 + panel->left, y0 + panel->bottom,
            x0 + panel->left, y0 + panel->bottom, x0 + panel->right, y0 + panel->bottom,
            x0 + (panel->left + panel->right) / 2.0, y0 + panel->bottom + panel->x_label_below,
            x_label, x0 + panel->y_label_left, y0 + (panel->top + panel->bottom) / 2.0, y_label);
}

void svg_grid_end(FILE *out, const struct svg_grid *grid, size_t count,
                  void (*draw)(FILE *out, const void *context, size_t index, double x, double y),
                  const void *context) {
    for (size_t i = 0; i < count; ++i) {
        /* Panels fill row by row: with 3 columns, panel 4 lands in row 1, column 1, both counted
           from 0. */
        const size_t row = i / grid->columns;
        const size_t column = i % grid->columns;
        const double x = 10.0 + (double)column * (double)grid->panel->width;
        const double y = (double)grid->header_height + (double)row * (double)grid->panel->height;
        draw(out, context, i, x, y);
    }
    fputs("</svg>\n", out);
}

void svg_text(FILE *out, const char *text) {
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0';) {
        const size_t length = utf8_sequence(p);
        /* Handled ahead of the switch because a length of 0 would never move p forward. */
        if (length == 0) {
            fputs("\xef\xbf\xbd", out);
            ++p;
            continue;
        }
        switch (*p) {
        case '&':
            fputs("&amp;", out);
            break;
        case '<':
            fputs("&lt;", out);
            break;
        case '>':
            fputs("&gt;", out);
            break;
        case '"':
            fputs("&quot;", out);
            break;
        default:
            /* Tabs and line breaks fall in this range too and are replaced like the rest. */
            if (*p < 0x20) {
                fputs("\xef\xbf\xbd", out); /* XML 1.0 has no control characters */
            } else {
                fwrite(p, 1, length, out);
            }
        }
        p += length;
    }
}

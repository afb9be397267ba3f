/* What the charts share: the document, its grid of panels, and text made
 * safe. */
#ifndef CHECK_SVG_H
#define CHECK_SVG_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A chart's panel: its size, the plot inside it, and where the axes'
 * labels go, all from the panel's top left corner. */
struct svg_panel {
    size_t width;
    size_t height;
    double left;
    double right;
    double top;
    double bottom;
    double x_label_below;    /* the x axis's label, this far below the plot */
    double y_label_left;     /* the y axis's label, turned, centred this far in */
    const char *small_fill;  /* the colour of small text */
    const char *grid_stroke; /* and of the grid lines */
};

/* Panels of one kind in a grid below a header, as many to a row as the
 * chart allows. */
struct svg_grid {
    const struct svg_panel *panel;
    size_t columns;
    size_t header_height;
};

/* Opens a document for `count` panels in at most `most_columns` columns,
 * and returns its grid: the XML declaration, the <svg> element, the style
 * rules that every chart has (title, small, tick, label, grid and axis)
 * then the chart's own `styles` (CSS, one rule per line), and a white
 * background. */
struct svg_grid svg_grid_begin(FILE *out, size_t count, size_t most_columns,
                               const struct svg_panel *panel, size_t header_height,
                               const char *styles);

/* The plot's two axes in the panel at (x0, y0), and their labels. */
void svg_axes(FILE *out, const struct svg_panel *panel, double x0, double y0, const char *x_label,
              const char *y_label);

/* Draws the `count` panels of the grid, panel i by draw(out, context, i,
 * x, y) with (x, y) where it starts, and closes the document. */
void svg_grid_end(FILE *out, const struct svg_grid *grid, size_t count,
                  void (*draw)(FILE *out, const void *context, size_t index, double x, double y),
                  const void *context);

/* Text for XML: its markup escaped, and bytes that are not UTF-8, or are
 * control characters, written as U+FFFD, so that a name of any bytes
 * leaves the chart valid. */
void svg_text(FILE *out, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_SVG_H */

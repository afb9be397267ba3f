/* The panel of one hash's chains, which the file mode's chart and --run's
 * draw alike. */
#ifndef CHECK_CHAIN_PANEL_H
#define CHECK_CHAIN_PANEL_H

#include <stddef.h>
#include <stdio.h>

#include "core/verdict.h"
#include "output/svg.h"

/* The panel's size, and the styles it needs in the document. */
extern const struct svg_panel chain_panel_size;
extern const char chain_panel_styles[];

/* The chains of `r` at (x0, y0): the observed and expected fraction of
 * buckets per chain length, 0 to 10 and more, titled `title`, or the
 * hash's name where it is NULL; `keys` were judged. */
void chain_panel_draw(FILE *out, const struct hash_result *r, const char *title, size_t keys,
                      double x0, double y0);

#endif /* CHECK_CHAIN_PANEL_H */

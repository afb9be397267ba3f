/* The chart of the file mode. */
#ifndef CHECK_JUDGE_CHART_H
#define CHECK_JUDGE_CHART_H

#include <stdio.h>

#include "judge/report.h"

/* For each hash, the observed and expected fraction of buckets per chain
 * length, 0 to 10 and more, on a log axis, with the verdict in its title. */
void write_judge_chart(FILE *out, const struct judge_run *run);

/* One hash's panel, as that chart draws it, at (x0, y0): titled `title`,
 * or the hash's name where it is NULL; `keys` were judged. Its size, and
 * the styles it needs. */
#include "output/svg.h"
extern const struct svg_panel judge_chart_panel_size;
extern const char judge_chart_styles[];
void judge_chart_draw(FILE *out, const struct hash_result *r, const char *title, size_t keys,
                      double x0, double y0);

#endif /* CHECK_JUDGE_CHART_H */

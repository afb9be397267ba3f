/* What --run writes once the program has ended: a block per map, or JSON. */
#ifndef CHECK_RUN_REPORT_H
#define CHECK_RUN_REPORT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

#include "run/maps.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The program's status, then each process and its maps, within `width`;
 * then what went unreported, the poor maps, and the remedy. */
void write_run_text(FILE *out, const struct run_report *report, size_t width);

/* The same as one JSON object: the sites, and in "maps" the worst map of
 * each, or with report->all_maps every map, read again from the records
 * as it is written. False, errno set, where they could not be read. */
bool write_run_json(FILE *out, const struct run_report *report);

/* Where a map was made, innermost first, as the report names it: each
 * function with its line, or by name alone without `lines`. */
void run_stack_name(char *text, size_t size, const struct run_map *run, bool lines);

/* The chart of the run (--svg): the sites ranked by their comparisons as
 * bars, then each poor site's worst map, its chain lengths against uniform
 * hashing's, as the file mode draws them. */
void write_run_chart(FILE *out, const struct run_report *report);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_RUN_REPORT_H */

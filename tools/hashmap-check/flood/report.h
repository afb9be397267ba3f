/* What --flood writes: a table of the three insertions per hash, or JSON. */
#ifndef CHECK_FLOOD_REPORT_H
#define CHECK_FLOOD_REPORT_H

#include <stdbool.h>
#include <stdio.h>

#include "flood/flood.h"

/* The reports: a table within `width` (all columns with `wide`), or JSON. */
void write_flood_table(FILE *out, const struct flood_result *results, size_t count,
                       const struct flood_settings *settings, size_t width, bool wide);
void write_flood_json(FILE *out, const struct flood_result *results, size_t count,
                      const struct flood_settings *settings);

#endif /* CHECK_FLOOD_REPORT_H */

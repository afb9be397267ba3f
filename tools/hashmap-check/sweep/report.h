/* What --load-factors writes after the file mode's table: a table per
 * swept hash, the notes on the factors left out, and the advice. */
#ifndef CHECK_SWEEP_REPORT_H
#define CHECK_SWEEP_REPORT_H

#include <stdbool.h>
#include <stdio.h>

#include "core/load_factors.h"

/* The tables, their legend, the notes on the factors left out, and the
 * advice line, within `width` unless `wide`. */
void write_sweep_table(FILE *out, const struct sweep_run *run, size_t width, bool wide);

#endif /* CHECK_SWEEP_REPORT_H */

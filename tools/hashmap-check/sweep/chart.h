/* The chart of --load-factors. */
#ifndef CHECK_SWEEP_CHART_H
#define CHECK_SWEEP_CHART_H

#include <stdio.h>

#include "core/load_factors.h"

/* For each swept hash, heap bytes per entry against ns per hit, a point per
 * load factor, with the advised factor and the caller's marked. */
void write_sweep_chart(FILE *out, const struct sweep_run *run);

#endif /* CHECK_SWEEP_CHART_H */

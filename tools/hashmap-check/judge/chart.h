/* The chart of the file mode. */
#ifndef CHECK_JUDGE_CHART_H
#define CHECK_JUDGE_CHART_H

#include <stdio.h>

#include "judge/report.h"

/* For each hash, the observed and expected fraction of buckets per chain
 * length, 0 to 10 and more, on a log axis, with the verdict in its title. */
void write_judge_chart(FILE *out, const struct judge_run *run);

#endif /* CHECK_JUDGE_CHART_H */

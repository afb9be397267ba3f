/*
 * The file mode: keys read from files or standard input, or generated;
 * each hash judged on them in a real map; the table or JSON, the chart,
 * and the recommendation. A stage (stage.h) may run after the judging and
 * add to the report.
 */
#ifndef CHECK_JUDGE_MODE_H
#define CHECK_JUDGE_MODE_H

#include "core/stage.h"
#include "options.h"

/* Refuses operands that the options leave no room for. */
void judge_check(const struct options *options);

/* Runs the mode, with `stage` after the judging when it is not NULL, and
 * ends the run. */
void judge_mode(const struct options *options, const struct stage *stage) __attribute__((noreturn));

#endif /* CHECK_JUDGE_MODE_H */

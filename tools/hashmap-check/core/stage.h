/*
 * A stage that the file mode runs once its hashes are judged, and whose
 * findings join the file mode's report: --load-factors (sweep/) is one.
 * The file mode knows a stage only by this table, which main.c hands it.
 */
#ifndef CHECK_STAGE_H
#define CHECK_STAGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

#include "core/judging.h"
#include "core/load_factors.h"
#include "options.h"

struct stage {
    /* Before any map is built: what the stage will do within `budget`,
     * for `run`. */
    void *(*plan)(const struct options *options, const struct key_set *keys,
                  const struct budget *budget);
    /* Runs on the judged keys, and frees the plan; what it finds goes into
     * `found`, which the file mode's JSON writes with each hash and at its
     * end. */
    void (*run)(void *plan, const struct options *options, const struct judged *judged,
                struct sweep_run *found);
    /* Its tables, after the file mode's table. */
    void (*write_table)(FILE *out, const struct sweep_run *found, size_t width, bool wide);
    /* Its chart, which takes the place of the file mode's. */
    void (*write_chart)(FILE *out, const struct sweep_run *found);
    /* Frees what `run` made. */
    void (*free)(struct sweep_run *found);
};

#endif /* CHECK_STAGE_H */

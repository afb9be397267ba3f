#include "sweep/mode.h"

#include <stdlib.h>
#include <string.h>

#include "core/finish.h"
#include "output/progress.h"
#include "sweep/chart.h"
#include "sweep/report.h"
#include "sweep/sweep.h"

/* Every factor is planned before any map is built: each that the budgets
 * do not allow is left out, with a note. */
static void *plan_factors(const struct options *options, const struct key_set *keys,
                          const struct budget *budget) {
    struct sweep *planned = calloc(1, sizeof *planned);
    if (planned == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    plan_sweep(keys, options->sweep_factors, options->sweep_count, options->buckets, budget,
               planned);
    return planned;
}

/* Sweeps the hashes named, or else the one recommended for keys the
 * program controls, at the factors planned. */
static void sweep_hashes(void *plan, const struct options *options, const struct judged *judged,
                         struct sweep_run *run) {
    static const char why_recommended[] = ", the hash recommended for keys your program controls";
    const struct key_set *keys = judged->keys;
    const struct sweep planned = *(struct sweep *)plan;
    const struct pick *trusted = &judged->recommended->trusted_keys;
    const struct hash_row *only = trusted->chosen != NULL ? trusted->chosen->hash : NULL;
    const size_t wanted = options->wanted_count > 0 ? judged->count : only != NULL;
    struct sweep *sweeps = calloc(wanted + 1, sizeof *sweeps);
    if (sweeps == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    for (size_t i = 0; i < wanted; ++i) {
        char why[1024];
        sweeps[i].points = malloc((planned.count + 1) * sizeof *planned.points);
        if (sweeps[i].points == NULL) {
            fail(EXIT_USAGE, "out of memory");
        }
        memcpy(sweeps[i].points, planned.points, planned.count * sizeof *planned.points);
        sweeps[i].count = planned.count;
        sweeps[i].keys = keys->count;
        const struct hash_row *row = options->wanted_count > 0 ? judged->results[i].hash : only;
        end_unless_built(sweep_hash(keys, row, judged->settings, &sweeps[i], why, sizeof why), why);
    }
    free(planned.points);
    free(plan);
    run->sweeps = sweeps;
    run->count = wanted;
    run->caller = options->load_factor;
    run->caller_set = options->load_factor_given;
    run->tolerance = options->tolerance;
    run->why_first = options->wanted_count > 0 ? NULL : why_recommended;
    /* The advice is for the hash recommended for keys the program
     * controls where it was swept, and otherwise for the first. */
    size_t advised = 0;
    for (size_t i = 0; i < wanted; ++i) {
        advised = sweeps[i].hash == only ? i : advised;
    }
    run->pick = wanted > 0 ? recommend_load_factor(&sweeps[advised], options->tolerance,
                                                   options->load_factor)
                           : (struct load_factor_pick){NULL, NULL, NULL, NULL, NULL, false, false};
}

static void free_sweeps(struct sweep_run *run) {
    for (size_t i = 0; i < run->count; ++i) {
        sweep_free((struct sweep *)&run->sweeps[i]);
    }
    free((void *)run->sweeps);
}

const struct stage load_factor_stage = {plan_factors, sweep_hashes, write_sweep_table,
                                        write_sweep_chart, free_sweeps};

/*
 * The maps of a --run, judged from what the interposer recorded: where
 * each was made, with which hash, whether its hash is poor on the keys it
 * held, and what its load factor cost.
 */
#ifndef CHECK_RUN_MAPS_H
#define CHECK_RUN_MAPS_H

#include <stdbool.h>
#include <stddef.h>

#include "core/load_factors.h"
#include "core/verdict.h"
#include "run/records.h"
#include "run/symbols.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the report says of one map. */
struct run_map {
    const struct traced_map *traced;
    struct place created;
    struct place hash;
    struct hash_row row; /* the hash, named as `hash` says */
    bool judged;
    struct hash_result result; /* at the judged state */
    struct sweep sweep;        /* its keys at other load factors, computed */
    struct load_factor_pick pick;
};

struct run_report {
    char **program;
    int exit_status;
    struct trace trace;
    struct run_map *maps;
    size_t created;
    size_t unrecorded;
    size_t unreported; /* created and recorded, but never reported */
    size_t poor;
    double tolerance;
};

/* Judges every map of the trace; the report owns the trace from then on.
 * False, with errno set, when memory ran out. */
bool run_judge(struct run_report *report, double tolerance);
void run_report_free(struct run_report *report);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_RUN_MAPS_H */

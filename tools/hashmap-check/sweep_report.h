/* What --load-factors writes: a table per swept hash with the advice, the
 * JSON of each point, and the chart of memory against time. */
#ifndef CHECK_SWEEP_REPORT_H
#define CHECK_SWEEP_REPORT_H

#include <stdbool.h>
#include <stdio.h>

#include "json.h"
#include "recommend.h"
#include "sweep.h"

#ifdef __cplusplus
extern "C" {
#endif

struct sweep_run {
    const struct sweep *sweeps;
    size_t count;
    float caller;    /* the caller's --load-factor */
    bool caller_set; /* given on the command line */
    double tolerance;
    struct load_factor_pick pick; /* for the first sweep */
    const char *why_first;        /* how the first swept hash was chosen */
};

/* The tables, their legend, the notes on the factors left out, and the
 * advice line, within `width` unless `wide`. */
void write_sweep_table(FILE *out, const struct sweep_run *run, size_t width, bool wide);

/* "load_factors": [...] for the sweep of `hash`, if it was swept. */
void json_sweep_points(struct json *json, const struct sweep_run *run, const struct hash_row *hash);

/* "recommended_load_factor": {...} */
void json_load_factor_pick(struct json *json, const struct sweep_run *run);

/* The advice, as the table's last line says it. */
void load_factor_advice(const struct sweep_run *run, char *text, size_t size);

/* For each swept hash, heap bytes per entry against ns per hit, a point per
 * load factor. */
void write_sweep_chart(FILE *out, const struct sweep_run *run);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_SWEEP_REPORT_H */

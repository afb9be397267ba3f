/* What hashmap-check writes: a table, a JSON object, an SVG chart. */
#ifndef CHECK_OUTPUT_H
#define CHECK_OUTPUT_H

#include <stdio.h>

#include "check_measure.h"

#ifdef __cplusplus
extern "C" {
#endif

struct check_run {
    size_t keys;
    size_t buckets;
    float load_factor;
    const struct hash_result *results;
    size_t count;
};

/* One row per hash, verdict first, then what a poor verdict means. */
void write_table(FILE *out, const struct check_run *run);

/* {"keys": N, "buckets": B, "load_factor": F, "hashes": [...]} and a newline. */
void write_json(FILE *out, const struct check_run *run);

/* For each hash, the observed and expected fraction of buckets per chain
 * length, 0 to 10 and more, on a log axis. */
void write_svg(FILE *out, const struct check_run *run);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_OUTPUT_H */

/* What hashmap-check writes: a table, a JSON object, an SVG chart. */
#ifndef CHECK_OUTPUT_H
#define CHECK_OUTPUT_H

#include <stdbool.h>
#include <stdio.h>

#include "check_measure.h"

#ifdef __cplusplus
extern "C" {
#endif

struct check_run {
    size_t keys;      /* distinct keys */
    size_t read;      /* keys read, repeats included */
    const char *unit; /* what `read` counts: "lines read", "words read" or "keys generated" */
    size_t buckets;
    float load_factor;
    double tolerance;
    const struct hash_result *results;
    size_t count;
    struct recommendation recommended;
};

/* One row per hash, verdict first, then the reasons, notes and the
 * recommendation. Without `wide` the table fits in 100 columns. */
void write_table(FILE *out, const struct check_run *run, bool wide);

/* {"keys": N, ..., "hashes": [...], "recommended": {...}} and a newline. */
void write_json(FILE *out, const struct check_run *run);

/* For each hash, the observed and expected fraction of buckets per chain
 * length, 0 to 10 and more, on a log axis. */
void write_svg(FILE *out, const struct check_run *run);

/* Shared with the flood report. */
void json_string(FILE *out, const char *text);
void json_number(FILE *out, double value);
/* Writes `format` wrapped at 100 columns, continuation lines indented. */
void write_wrapped(FILE *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif /* CHECK_OUTPUT_H */

/* What the file mode writes: the table and the JSON object. */
#ifndef CHECK_JUDGE_REPORT_H
#define CHECK_JUDGE_REPORT_H

#include <stdbool.h>
#include <stdio.h>

#include "core/load_factors.h"
#include "core/recommend.h"
#include "core/verdict.h"

#ifdef __cplusplus
extern "C" {
#endif

struct judge_run {
    size_t keys;      /* distinct keys */
    size_t read;      /* keys read, repeats included */
    const char *unit; /* what `read` counts: "line", "word" or "key" */
    const char *how;  /* and how they came: "read" or "generated" */
    size_t buckets;
    float load_factor;
    size_t capacity; /* that every key grows the map to */
    double tolerance;
    const struct hash_result *results;
    size_t count;
    struct recommendation recommended;
    const struct sweep_run *sweep; /* what a stage found, or NULL */
};

/* One row per hash, verdict first, within `width` columns unless `wide`;
 * then the legend, the reasons, the notes and the recommendation. */
void write_judge_table(FILE *out, const struct judge_run *run, size_t width, bool wide);

/* {"keys": N, ..., "hashes": [...], "recommended": {...}} and a newline. */
void write_judge_json(FILE *out, const struct judge_run *run);

/* How a pick was made: "fixed order", or NULL for no pick. */
const char *pick_basis(const struct pick *pick);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_JUDGE_REPORT_H */

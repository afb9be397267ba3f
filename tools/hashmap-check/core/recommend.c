/*
 * One pass over the results finds the lowest cost per hit among hashes neither poor nor weak; a
 * second marks each pick's candidates, and the lowest fixed rank among those marked wins.
 */
#include "core/recommend.h"

#include <math.h>
#include <stdbool.h>

size_t fixed_rank(const struct hash_result *results, size_t index) {
    const struct hash_row *row = results[index].hash;
    /* The range test must precede the subtraction, which is defined only for pointers into
       hash_rows. */
    if (row->object == NULL && row >= hash_rows && row < hash_rows + hash_row_count) {
        return (size_t)(row - hash_rows);
    }
    /* With 10 built-in rows, result 3 ranks 13, behind the whole table. */
    return hash_row_count + index;
}

/* The first candidate in the fixed order. */
static struct pick pick_among(const struct hash_result *results, size_t count,
                              const bool *candidate) {
    struct pick pick = {NULL, 0};
    for (size_t i = 0; i < count; ++i) {
        if (!candidate[i]) {
            continue;
        }
        ++pick.candidates;
        if (pick.chosen == NULL ||
            fixed_rank(results, i) < fixed_rank(results, (size_t)(pick.chosen - results))) {
            pick.chosen = &results[i];
        }
    }
    return pick;
}

struct recommendation recommend(const struct hash_result *results, size_t count, double tolerance) {
    struct recommendation chosen;
    /* The extra element keeps the length above zero when count is 0, as C requires. */
    bool trusted[count + 1];
    bool untrusted[count + 1];
    double cheapest = INFINITY;
    for (size_t i = 0; i < count; ++i) {
        if (!results[i].verdict.poor && results[i].hash->kind != HASH_WEAK &&
            results[i].cost.hit < cheapest) {
            cheapest = results[i].cost.hit;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const struct hash_result *result = &results[i];
        const bool good = !result->verdict.poor && result->hash->kind != HASH_WEAK;
        /* With cheapest 2.0 and tolerance 0.05, costs up to 2.1 qualify. */
        trusted[i] = good && result->cost.hit <= cheapest * (1.0 + tolerance);
        untrusted[i] = good && result->hash->kind == HASH_KEYED;
    }
    chosen.trusted_keys = pick_among(results, count, trusted);
    chosen.untrusted_keys = pick_among(results, count, untrusted);
    return chosen;
}

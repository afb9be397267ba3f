#include "core/recommend.h"

#include <math.h>

size_t fixed_rank(const struct hash_result *results, size_t index) {
    const struct hash_row *row = results[index].hash;
    if (row->object == NULL && row >= hash_rows && row < hash_rows + hash_row_count) {
        return (size_t)(row - hash_rows);
    }
    return hash_row_count + index;
}

/* Walks the candidates in the fixed order: the first is the pick, and a
 * later one takes its place only when clearly faster. */
static struct pick pick_among(const struct hash_result *results, size_t count,
                              const bool *candidate) {
    struct pick pick = {NULL, NULL, 0};
    size_t done_rank = 0;
    bool any = false;
    for (;;) {
        /* The candidate with the next rank, without sorting a copy. */
        size_t next = count;
        for (size_t i = 0; i < count; ++i) {
            const size_t rank = fixed_rank(results, i);
            if (candidate[i] && (!any || rank > done_rank) &&
                (next == count || rank < fixed_rank(results, next))) {
                next = i;
            }
        }
        if (next == count) {
            return pick;
        }
        any = true;
        done_rank = fixed_rank(results, next);
        ++pick.candidates;
        const struct hash_result *result = &results[next];
        if (pick.first == NULL) {
            pick.first = result;
            pick.chosen = result;
        } else if (clearly_faster(&result->ns_per_hash, &pick.chosen->ns_per_hash)) {
            pick.chosen = result;
        }
    }
}

struct recommendation recommend(const struct hash_result *results, size_t count, double tolerance) {
    struct recommendation chosen;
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
        trusted[i] = good && result->cost.hit <= cheapest * (1.0 + tolerance);
        untrusted[i] = good && result->hash->kind == HASH_KEYED;
    }
    chosen.trusted_keys = pick_among(results, count, trusted);
    chosen.untrusted_keys = pick_among(results, count, untrusted);
    return chosen;
}

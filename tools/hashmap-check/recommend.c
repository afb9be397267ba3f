/*
 * Turns measured results into advice, once for the choice of hash and once for the load factor of
 * one swept hash. Both mark candidates by exact comparisons per hit and by verdict, then settle on
 * one in an order that does not depend on timing noise. Timings enter only through the clearly_
 * tests. The picks point into the caller's results and sweep, so those must outlive them.
 */
#include "recommend.h"

#include <math.h>

/* A built-in row ranks by its position in hash_rows; any other row ranks after the whole table, by
   its place in the results. With 10 built-in rows, a plugin at index 2 gets rank 12. */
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
            /* done_rank means nothing until one candidate has been visited, hence the test of
               `any`. After that only higher ranks qualify, so each pass moves forward and the loop
               ends. */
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
            /* A later candidate must beat the pick so far, not the first one, so the choice can
               move several times along the order. */
            pick.chosen = result;
        } else if (clearly_faster(&result->ns_per_hash, &pick.chosen->ns_per_hash)) {
            pick.chosen = result;
        }
    }
}

struct recommendation recommend(const struct hash_result *results, size_t count, double tolerance) {
    struct recommendation chosen;
    /* The extra element keeps the array length above zero when there are no results. */
    bool trusted[count + 1];
    bool untrusted[count + 1];
    double cheapest = INFINITY;
    /* The minimum is taken over good hashes only, so that a poor or weak one cannot set the bar.
       Without a good hash it stays infinite, and both picks come out with chosen NULL. */
    for (size_t i = 0; i < count; ++i) {
        if (!results[i].verdict.poor && results[i].hash->kind != HASH_WEAK &&
            results[i].cost.hit < cheapest) {
            cheapest = results[i].cost.hit;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const struct hash_result *result = &results[i];
        const bool good = !result->verdict.poor && result->hash->kind != HASH_WEAK;
        /* With a cheapest of 1.50 and a tolerance of 0.02, hashes up to 1.53 comparisons per hit
           qualify. */
        trusted[i] = good && result->cost.hit <= cheapest * (1.0 + tolerance);
        /* Keyed hashes face no cost limit here: comparisons per hit do not exclude them. */
        untrusted[i] = good && result->hash->kind == HASH_KEYED;
    }
    chosen.trusted_keys = pick_among(results, count, trusted);
    chosen.untrusted_keys = pick_among(results, count, untrusted);
    return chosen;
}

static const struct sweep_point *point_at(const struct sweep *sweep, float load_factor) {
    for (size_t i = 0; i < sweep->count; ++i) {
        /* Compares floats exactly, so the factor asked for must be the very value stored in the
           sweep. */
        if (sweep->points[i].load_factor == load_factor && !sweep->points[i].left_out) {
            return &sweep->points[i];
        }
    }
    return NULL;
}

bool load_factor_candidate(const struct sweep_point *point, const struct sweep_point *reference,
                           double tolerance, bool *by_timing) {
    *by_timing = false;
    if (point->left_out || point->chains.stopped) {
        return false;
    }
    const bool within = point->chains.cost.hit <= (1.0 + tolerance) * reference->chains.cost.hit;
    const double scale = 1.0 + tolerance;
    /* The timings swap places between this test and the next, so the margin is inverted: a
       tolerance of 0.25 gives 0.8 here and 1.25 there. */
    if (within && clearly_below(&reference->ns_per_hit, &point->ns_per_hit, 1.0 / scale)) {
        *by_timing = true; /* the reference, with the tolerance, beats it clearly */
        return false;
    }
    if (!within && clearly_below(&point->ns_per_hit, &reference->ns_per_hit, scale)) {
        *by_timing = true;
        return true;
    }
    return within;
}

struct load_factor_pick recommend_load_factor(const struct sweep *sweep, double tolerance,
                                              float caller) {
    struct load_factor_pick pick = {sweep, NULL, NULL, NULL, NULL, false, false};
    pick.caller = point_at(sweep, caller);
    pick.reference = point_at(sweep, CHECK_BASELINE_LOAD_FACTOR);
    /* A reference whose chains were stopped cannot serve as a yardstick, so the caller's point
       steps in; if that fails too, nothing is chosen. */
    if (pick.reference == NULL || pick.reference->chains.stopped) {
        pick.reference = pick.caller;
    }
    if (pick.reference == NULL || pick.reference->chains.stopped) {
        return pick;
    }
    if (pick.reference->chains.verdict.poor) {
        pick.poor_hash = true;
        return pick;
    }
    for (size_t i = 0; i < sweep->count; ++i) {
        const struct sweep_point *point = &sweep->points[i];
        bool by_timing = false;
        if (!load_factor_candidate(point, pick.reference, tolerance, &by_timing)) {
            continue;
        }
        const struct sweep_point *best = pick.chosen;
        /* Capacity stands in for memory per entry, as the entries are the same at every factor. */
        const bool smaller = best == NULL || point->chains.capacity < best->chains.capacity;
        const bool same = best != NULL && point->chains.capacity == best->chains.capacity;
        /* Factors come smallest first: among equal maps the first stays,
         * unless it is the reference's. */
        if (smaller || (same && point == pick.reference)) {
            pick.chosen = point;
            /* Copied along with the point, so the flag speaks of the chosen factor and not of the
               last one examined. */
            pick.by_timing = by_timing;
        }
    }
    /* The nearest factor with less memory, which the rule kept out. */
    for (size_t i = 0; pick.chosen != NULL && i < sweep->count; ++i) {
        const struct sweep_point *point = &sweep->points[i];
        /* Finds the largest capacity below the chosen one: if 4096 is chosen and 1024 and 2048
           were swept, it is the 2048 point. The strict comparison keeps the earliest point among
           equal maps. */
        if (!point->left_out && !point->chains.stopped &&
            point->chains.capacity < pick.chosen->chains.capacity &&
            (pick.next == NULL || point->chains.capacity > pick.next->chains.capacity)) {
            pick.next = point;
        }
    }
    return pick;
}

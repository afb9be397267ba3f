/*
 * hashmap-check --load-factors: the other choice that the map leaves to
 * its caller. For one hash, a real map of the keys at each load factor,
 * with what it holds in the heap (measured from the allocator), what its
 * lookups cost in string comparisons (exact) and in time, and what its
 * growth costs the insertion that pays for it.
 */
#ifndef CHECK_SWEEP_H
#define CHECK_SWEEP_H

#include <stdbool.h>
#include <stddef.h>

#include "judge.h"
#include "keys.h"
#include "plan.h"
#include "timing.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The load factors swept unless --load-factors names others; 0.75, the
 * baseline of the advice, and the caller's --load-factor join any list. */
#define CHECK_BASELINE_LOAD_FACTOR 0.75f
extern const float default_load_factors[];
extern const size_t default_load_factor_count;

/* The most factors a list may name; settle_load_factors() adds up to two. */
enum { max_load_factors = 32, load_factor_room = max_load_factors + 2 };

struct sweep_point {
    float load_factor;
    bool left_out; /* the budgets do not allow it: `why` says how */
    char why[512];
    struct hash_result chains; /* capacity, size, histogram, costs; no timings */
    double bytes;              /* heap bytes per entry, the two below together */
    double bucket_bytes;       /* the bucket array's share, the map's record with it */
    double entry_bytes;        /* the entries' share */
    struct timing ns_per_hit;
    struct timing ns_per_miss;
    double worst_insert_ns;  /* the slowest single insertion */
    double last_doubling_ns; /* the insertion that doubled the table last, or NAN */
};

struct sweep {
    const struct hash_row *hash;
    size_t keys;
    struct sweep_point *points; /* by load factor, smallest first */
    size_t count;
};

/* Sorts the factors, drops repeats, and adds the baseline and `caller`
 * when missing; returns the count. `factors` has room for two more. */
size_t settle_load_factors(float *factors, size_t count, float caller);

/*
 * Whether the sweep fits the budgets: each factor that does not is left out
 * of `sweep` with a note. The plan is the plain run's, with one map built
 * at a time.
 */
void plan_sweep(const struct key_set *keys, const float *factors, size_t count, size_t buckets,
                const struct budget *budget, struct sweep *sweep);

/*
 * Builds a map of `keys` under `row` at each factor of `sweep` not left
 * out, one at a time, and fills its point: the capacity (checked against
 * hm_capacity()), the heap bytes, the chains and their costs (stopping
 * early as stop_comparisons() says), the hits and misses timed in
 * alternated passes, and the slowest insertions.
 */
enum judge_status sweep_hash(const struct key_set *keys, const struct hash_row *row,
                             const struct judge_settings *settings, struct sweep *sweep, char *why,
                             size_t why_size);

void sweep_free(struct sweep *sweep);

/* Whether bytes can be measured here: the allocator is glibc's. */
bool heap_measurable(void);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_SWEEP_H */

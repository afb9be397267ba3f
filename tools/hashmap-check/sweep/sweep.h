/*
 * The maps of --load-factors: for one hash, a real map of the keys at each
 * load factor, with what it holds in the heap (measured from the
 * allocator), what its lookups cost in string comparisons (exact) and in
 * time, and what its growth costs the insertion that pays for it.
 */
#ifndef CHECK_SWEEP_H
#define CHECK_SWEEP_H

#include <stdbool.h>
#include <stddef.h>

#include "core/judging.h"
#include "core/keys.h"
#include "core/load_factors.h"
#include "core/plan.h"

#ifdef __cplusplus
extern "C" {
#endif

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

/* Whether bytes can be measured here: the allocator is glibc's. */
bool heap_measurable(void);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_SWEEP_H */

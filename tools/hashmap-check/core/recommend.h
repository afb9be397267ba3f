/*
 * Which hash to use. The same keys give the same advice on every run: the
 * exact figures (the verdict and the comparisons per hit) choose the
 * candidates, a fixed order picks one of them, and a timing overrules that
 * order only when it is clear beyond the spread of both timings
 * (clearly_faster()).
 */
#ifndef CHECK_RECOMMEND_H
#define CHECK_RECOMMEND_H

#include "core/verdict.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One recommendation, and how it was reached. */
struct pick {
    const struct hash_result *chosen; /* NULL when no hash qualifies */
    const struct hash_result *first;  /* the first candidate in the fixed order */
    size_t candidates;
};

/*
 * For keys the program controls: among the good hashes that are not weak
 * and whose comparisons per hit are within `tolerance` of the fewest, the
 * first in the fixed order, or a later one that is clearly faster per hash
 * than the pick so far. For keys from outside: the same among the good
 * keyed hashes. The fixed order is the built-in table's, then the hashes
 * from shared objects as they were given.
 */
struct recommendation {
    struct pick trusted_keys;
    struct pick untrusted_keys;
};

struct recommendation recommend(const struct hash_result *results, size_t count, double tolerance);

/* The place of a result in the fixed order. */
size_t fixed_rank(const struct hash_result *results, size_t index);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_RECOMMEND_H */

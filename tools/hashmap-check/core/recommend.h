/*
 * Which hash to use. The same keys give the same advice on every run, on
 * any machine, however busy: the exact figures (the verdict and the
 * comparisons per hit) choose the candidates, and a fixed order, which puts
 * the fastest hashes first, picks one of them. No timing takes part.
 */
#ifndef CHECK_RECOMMEND_H
#define CHECK_RECOMMEND_H

#include "core/verdict.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One recommendation, among how many candidates. */
struct pick {
    const struct hash_result *chosen; /* NULL when no hash qualifies */
    size_t candidates;
};

/*
 * For keys the program controls: among the good hashes that are not weak
 * and whose comparisons per hit are within `tolerance` of the fewest, the
 * first in the fixed order. For keys from outside: the same among the good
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

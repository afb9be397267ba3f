/*
 * Which hash to use. The same keys give the same advice on every run: the
 * exact figures (the verdict and the comparisons per hit) choose the
 * candidates, a fixed order picks one of them, and a timing overrules that
 * order only when it is clear beyond the spread of both timings
 * (clearly_faster()).
 */
#ifndef CHECK_RECOMMEND_H
#define CHECK_RECOMMEND_H

#include "judge.h"
#include "sweep.h"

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

/*
 * Which load factor to use, for one swept hash. The reference is 0.75's
 * map (the caller's when 0.75 was left out). The candidates are the
 * factors whose maps hold every key and whose comparisons per hit are
 * within `tolerance` of the reference's, exact figures; a timing changes
 * that only beyond the spread of both timings and the margin, as for the
 * hashes: a factor whose hits are clearly slower than the tolerance allows
 * is out, one whose hits are clearly within it is in. The pick is the
 * candidate with the fewest bytes per entry, that is the smallest
 * capacity, since every factor holds the same entries; among factors that
 * give the same map, the reference, or else the smallest factor. Nothing is
 * advised for a hash whose chains at the reference are judged poor: they
 * are not the chains of a good hash, and a better hash is the remedy.
 */
struct load_factor_pick {
    const struct sweep *sweep;
    const struct sweep_point *chosen;    /* NULL when nothing was swept */
    const struct sweep_point *reference; /* 0.75's, or the caller's */
    const struct sweep_point *caller;    /* the caller's --load-factor, or NULL */
    const struct sweep_point *next;      /* the factor with less memory that the rule kept out */
    bool by_timing;                      /* a timing changed what the figures gave */
    bool poor_hash;                      /* nothing advised: the hash is poor at the reference */
};

struct load_factor_pick recommend_load_factor(const struct sweep *sweep, double tolerance,
                                              float caller);

/* Whether a point may be advised against the reference, and whether a
 * timing said so against the figures. */
bool load_factor_candidate(const struct sweep_point *point, const struct sweep_point *reference,
                           double tolerance, bool *by_timing);

/* The place of a result in the fixed order. */
size_t fixed_rank(const struct hash_result *results, size_t index);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_RECOMMEND_H */

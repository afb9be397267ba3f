/*
 * What a run of hashmap-check will build, worked out before anything is
 * allocated: the growth of a map under libhashmap's documented rule, the
 * string comparisons its insertions cost, the memory the run needs at its
 * peak, and the two budgets that every run must fit, with what would fit
 * when it does not.
 */
#ifndef CHECK_PLAN_H
#define CHECK_PLAN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The growth of a map from hm_create(buckets, hash, load_factor) while
 * `count` distinct keys go in: the capacity starts at the library's
 * initial capacity, and the insertion made at size s doubles the table
 * first when s > load_factor * capacity.
 */
struct growth {
    size_t next;            /* the first insertion not yet walked */
    size_t count;           /* insertions in all */
    unsigned log2_capacity; /* of the table that insertion `next` is looked up in */
    double load_factor;
    bool overflow; /* the table would pass 2^LIB_MAX_LOG2_CAPACITY buckets */
};

void growth_begin(struct growth *growth, size_t buckets, float load_factor, size_t count);

/*
 * The next run of insertions that are looked up in one table: insertions
 * [*from, *to) see a table of 2^*log2_capacity buckets, and the last of
 * them doubles it unless it is the last insertion of all. False once every
 * insertion is walked, or on overflow.
 */
bool growth_next(struct growth *growth, size_t *from, size_t *to, unsigned *log2_capacity);

/* log2 of the capacity once `count` keys are in; false on overflow. */
bool final_log2_capacity(size_t buckets, float load_factor, size_t count, unsigned *log2_capacity);

/* The string comparisons that inserting `count` distinct keys costs an
 * ideal hash: each key meets the mean chain of the table it is looked up
 * in, size / capacity, before the growth that its insertion may bring. */
double ideal_insert_comparisons(size_t count, size_t buckets, float load_factor);

/*
 * The comparisons that inserting distinct keys with these hashes costs:
 * each insertion compares the key with every entry of its chain. Walks
 * them in order and stops after the insertion that takes the total past
 * `budget`. Returns the number of insertions walked, with their cost in
 * *comparisons, or SIZE_MAX when memory ran out.
 */
size_t insert_comparisons(const uint64_t *hashes, size_t count, size_t buckets, float load_factor,
                          double budget, double *comparisons);

/* Inserting stops once the comparisons it cost pass this many times what
 * an ideal hash needs for every key (and this many in all), or the
 * comparison budget, whichever is less. */
#define CHECK_STOP_FACTOR 100.0
#define CHECK_STOP_FLOOR 1e6

/* The comparisons after which a map with this ideal stops inserting. */
double stop_comparisons(double ideal, double budget);

/* The bytes a table of 2^log2 buckets takes while it grows from half
 * that size: the new array beside the old. */
double table_bytes(unsigned log2_capacity);

/* What a map from hm_create(buckets, hash, load_factor) holding `count`
 * keys whose entries take `entries` bytes needs at its peak; infinity when
 * its table would overflow. */
double map_bytes(size_t count, double entries, size_t buckets, float load_factor);

/* The two budgets of a run. */
struct budget {
    double memory;      /* bytes */
    double comparisons; /* string comparisons that building one map may cost */
};

/* The comparisons that building one map may cost unless --max-comparisons
 * says otherwise: about ten seconds of chain walks. */
#define CHECK_DEFAULT_MAX_COMPARISONS 1e9

/*
 * A run that judges `count` keys, whose entries take `entries` bytes, with
 * maps from hm_create(buckets, hash, load_factor), building `maps` of them
 * at once beside the keys.
 */
struct plan {
    size_t count;
    double entries;
    size_t buckets;
    float load_factor;
    size_t maps;
};

/* The memory it needs at its peak, and the comparisons one map costs an
 * ideal hash. */
double plan_memory(const struct plan *plan);
double plan_comparisons(const struct plan *plan);

/*
 * Whether the run fits both budgets. If not, `why` says what it needs, the
 * limit it passes and what fits instead: a load factor, or fewer keys.
 * `what` names the keys ("from the input").
 */
bool plan_fits(const struct plan *plan, const struct budget *budget, const char *what, char *why,
               size_t why_size);

/* The most maps, up to `wanted`, that can be built at once within the
 * memory budget; at least 1. */
size_t plan_maps_at_once(const struct plan *plan, const struct budget *budget, size_t wanted);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_PLAN_H */

/*
 * One hash function judged on one key set: a real map built with
 * libhashmap, its chain lengths, what its lookups cost, and how that
 * compares with uniform hashing.
 */
#ifndef CHECK_JUDGE_H
#define CHECK_JUDGE_H

#include <hashmap.h>

#include <stdbool.h>
#include <stdint.h>

#include "hashes.h"
#include "keys.h"
#include "plan.h"
#include "stats.h"
#include "timing.h"

#ifdef __cplusplus
extern "C" {
#endif

struct hash_result {
    const struct hash_row *hash;
    size_t capacity;   /* of the map built */
    size_t size;       /* keys inserted */
    bool stopped;      /* inserting stopped early; size keys went in */
    size_t longest;    /* the longest chain */
    size_t *histogram; /* [0 .. longest]: buckets with chains of each length */
    double *expected;  /* [0 .. longest]: the fraction uniform hashing predicts */
    struct lookup_cost cost;
    double hit_cost;      /* cost.hit over cost.hit_ideal: 1 is ideal */
    double miss_cost;     /* cost.miss over cost.miss_ideal */
    double longest_p;     /* longest_chain_p_value() of the longest chain */
    size_t longest_bound; /* the chain uniform hashing stays within, 99 tables in 100 */
    struct verdict verdict;
    struct chi2_test test; /* the shape of the chain lengths, a description */
    size_t empty;          /* empty buckets */
    double expected_empty;
    double insert_comparisons;       /* string comparisons that the insertions cost */
    double ideal_insert_comparisons; /* what an ideal hash needs for every key */
    uint64_t collisions_64;          /* pairs of distinct keys with equal 64-bit hashes */
    double expected_collisions_64;
    double collisions_p; /* P(that many or more) for a random 64-bit function */
    struct timing ns_per_hash;
    struct timing ns_per_hit;
    hm_map *map; /* while the run still needs it */
};

enum judge_status {
    JUDGE_OK,
    JUDGE_NO_MEMORY,    /* why says where */
    JUDGE_NO_CAPTURE,   /* bucketStats' output could not be captured; why says why */
    JUDGE_INCONSISTENT, /* the map disagreed with itself; why says how */
    JUDGE_PLUGIN_FAULT, /* a hash from a shared object broke its contract; why says how */
};

/* How the maps of a run are made and judged. */
struct judge_settings {
    size_t buckets;
    float load_factor;
    double tolerance;
    struct budget budget;
    size_t maps_at_once; /* built-in hashes whose maps may be built at the same time */
};

/*
 * Judges each row's hash on the keys: builds a map with
 * hm_create(buckets, hash, load_factor), inserts the keys in order
 * (stopping early as stop_comparisons() says), reads its chains, checks
 * its own bucketStats report against them and finds every key again, and
 * times its hits and then every hash. Maps of built-in hashes are built
 * several at a time, in threads; every timing runs alone. Fills
 * results[i] for rows[i]; on failure `why` says what went wrong.
 */
enum judge_status judge_hashes(const struct key_set *keys, const struct hash_row *const *rows,
                               size_t count, const struct judge_settings *settings,
                               struct hash_result *results, char *why, size_t why_size);

void hash_result_free(struct hash_result *result);

/* Everything that follows from a result's chain lengths (its histogram,
 * size and capacity): the costs, the tests and the verdict. */
void judge_chains(struct hash_result *result, double tolerance);

/* Reads the chain lengths of `map` with hm_visit() into result->histogram
 * and result->longest, with room for result->expected; false when memory
 * ran out. */
bool read_histogram(const hm_map *map, struct hash_result *result);

/* Builds one map of `keys` and reads its histogram into `result`, without
 * the checks and timings; the map is left in result->map. */
enum judge_status judge_build(const struct key_set *keys, const struct hash_row *row,
                              const struct judge_settings *settings, struct hash_result *result,
                              char *why, size_t why_size);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_JUDGE_H */

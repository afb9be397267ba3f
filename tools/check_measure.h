/*
 * One hash function judged on one key set: a real map built with
 * libhashmap, its chain lengths, what its lookups cost, and how that
 * compares with uniform hashing.
 */
#ifndef CHECK_MEASURE_H
#define CHECK_MEASURE_H

#include <hashmap.h>

#include <stdbool.h>
#include <stdint.h>

#include "check_hashes.h"
#include "check_keys.h"
#include "check_stats.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Inserting stops once the string comparisons it cost pass this many times
 * what an ideal hash would need for every key, and this many in all. */
#define CHECK_STOP_FACTOR 100.0
#define CHECK_STOP_FLOOR 1e6

/* The median of repeated timings, with the fastest and the slowest. */
struct timing {
    double median;
    double min;
    double max;
};

struct hash_result {
    const struct judged_hash *hash;
    size_t capacity;   /* of the map built */
    size_t size;       /* keys inserted */
    bool stopped;      /* inserting stopped early; size keys went in */
    size_t longest;    /* the longest chain */
    size_t *histogram; /* [0 .. longest]: buckets with chains of each length */
    double *expected;  /* [0 .. longest]: the fraction uniform hashing predicts */
    struct lookup_cost cost;
    double hit_ratio;     /* cost.hit over cost.hit_ideal: 1 is ideal */
    double miss_ratio;    /* cost.miss over cost.miss_ideal */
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
};

enum measure_status {
    MEASURE_OK,
    MEASURE_NO_MEMORY,    /* why says where */
    MEASURE_NO_CAPTURE,   /* bucketStats' output could not be captured; why says why */
    MEASURE_INCONSISTENT, /* the map disagreed with itself; why says how */
};

/*
 * Builds a map with hm_create(buckets, hash, load_factor), inserts the keys
 * in order (stopping early as CHECK_STOP_FACTOR says), and fills `result`,
 * all but ns_per_hash. The map's own bucketStats report is checked against
 * the chain lengths read with hm_visit, and every key inserted must be
 * found again.
 */
enum measure_status measure_hash(const struct key_set *keys, const struct judged_hash *hash,
                                 size_t buckets, float load_factor, double tolerance,
                                 struct hash_result *result, char *why, size_t why_size);

/* Times each result's hash over the same keys, in interleaved rounds, so
 * that a change in the machine's load touches every hash alike. False when
 * memory ran out. */
bool time_hashes(const struct key_set *keys, struct hash_result *results, size_t count);

void hash_result_free(struct hash_result *result);

/*
 * Whether `text`, the output of bucketStats for a map of `capacity` buckets
 * and `size` entries, agrees with `histogram` (chain lengths 0 .. longest)
 * row by row and in its load factor. If not, `why` names the first row
 * that differs.
 */
bool bucket_stats_agree(const char *text, const size_t *histogram, size_t longest, size_t capacity,
                        size_t size, char *why, size_t why_size);

/*
 * The hashes to use, among the good results: for keys the program controls,
 * the one with the fewest comparisons per hit, or among those within
 * `tolerance` of it the fastest; for keys from outside, the fastest keyed
 * hash. Weak hashes are never recommended. NULL where none qualifies.
 */
struct recommendation {
    const struct hash_result *trusted_keys;
    const struct hash_result *untrusted_keys;
};

struct recommendation recommend(const struct hash_result *results, size_t count, double tolerance);

/* What bucketStats() writes for `map`, captured in memory, without any
 * file system; NULL with errno set when that failed. */
char *capture_bucket_stats(const hm_map *map);

/* A monotonic clock in nanoseconds. */
double check_now_ns(void);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_MEASURE_H */

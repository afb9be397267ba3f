/*
 * One hash function judged on one key set: a real map built with
 * libhashmap, its chain lengths, and how they compare with uniform hashing.
 */
#ifndef CHECK_MEASURE_H
#define CHECK_MEASURE_H

#include <hashmap.h>

#include <stdbool.h>
#include <stdint.h>

#include "check_keys.h"
#include "check_stats.h"

#ifdef __cplusplus
extern "C" {
#endif

/* p-values below this count as a departure from uniform hashing. */
#define CHECK_SIGNIFICANCE 0.001

/* Inserting stops once the string comparisons it cost pass this many times
 * what an ideal hash would need for every key, and this many in all. */
#define CHECK_STOP_FACTOR 100.0
#define CHECK_STOP_FLOOR 1e6

struct hash_result {
    const char *name;
    size_t capacity;   /* of the map built */
    size_t size;       /* keys inserted */
    bool stopped;      /* inserting stopped early; size keys went in */
    size_t longest;    /* the longest chain */
    size_t *histogram; /* [0 .. longest]: buckets with chains of each length */
    double *expected;  /* [0 .. longest]: the fraction uniform hashing predicts */
    struct chi2_test test;
    bool poor;      /* p < CHECK_SIGNIFICANCE and probe_ratio > 1 */
    bool more_even; /* p < CHECK_SIGNIFICANCE but probe_ratio <= 1 */
    size_t empty;   /* empty buckets */
    double expected_empty;
    double probe_ratio;              /* comparisons per hit over the ideal; 1 is ideal */
    double comparisons_per_hit;      /* the same, absolute */
    double insert_comparisons;       /* string comparisons that the insertions cost */
    double ideal_insert_comparisons; /* what an ideal hash needs for every key */
    uint64_t collisions_64;          /* pairs of distinct keys with equal 64-bit hashes */
    double expected_collisions_64;
    double ns_per_hash;
    double ns_per_hit;
};

enum measure_status {
    MEASURE_OK,
    MEASURE_NO_MEMORY,    /* why says where */
    MEASURE_NO_CAPTURE,   /* bucketStats' output could not be captured; why says why */
    MEASURE_INCONSISTENT, /* the map disagreed with itself; why says how */
};

/*
 * Builds a map with hm_create(buckets, hash, load_factor), inserts the keys
 * in order (stopping early as CHECK_STOP_FACTOR says), and fills `result`.
 * The map's own bucketStats report is checked against the chain lengths
 * read with hm_visit, and every key inserted must be found again.
 */
enum measure_status measure_hash(const struct key_set *keys, const char *name, hm_hash_fn hash,
                                 size_t buckets, float load_factor, struct hash_result *result,
                                 char *why, size_t why_size);

void hash_result_free(struct hash_result *result);

/*
 * Whether `text`, the output of bucketStats for a map of `capacity` buckets
 * and `size` entries, agrees with `histogram` (chain lengths 0 .. longest)
 * row by row and in its load factor. If not, `why` names the first row
 * that differs.
 */
bool bucket_stats_agree(const char *text, const size_t *histogram, size_t longest, size_t capacity,
                        size_t size, char *why, size_t why_size);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_MEASURE_H */

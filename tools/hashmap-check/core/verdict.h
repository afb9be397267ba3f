/*
 * A hash judged on a set of keys: what its map's chains cost against
 * uniform hashing, the verdict that follows, and what the reports say of
 * it beyond its figures (the reason for a poor verdict, and the notes that
 * do not decide it). One function makes each sentence, and the table, the
 * JSON and the chart all print what it made: the table a sentence, the
 * JSON a short phrase.
 */
#ifndef CHECK_VERDICT_H
#define CHECK_VERDICT_H

#include <hashmap.h>

#include <stddef.h>
#include <stdint.h>

#include "core/hashes.h"
#include "core/stats.h"
#include "core/timing.h"
#include "output/json.h"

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

/* Everything that follows from a result's chain lengths (its histogram,
 * size and capacity): the costs, the tests and the verdict. */
void judge_chains(struct hash_result *result, double tolerance);

/* Frees what a result holds, its map included. */
void hash_result_free(struct hash_result *result);

/* "poor" or "good". */
const char *verdict_word(const struct hash_result *result);

/* Why a hash is poor, in the user's terms; empty when it is good. */
void poor_reason(const struct hash_result *result, char *text, size_t size);

struct note {
    const char *phrase; /* for the JSON */
    char sentence[512]; /* for the table, every figure it cites within it */
};

enum { max_notes = 4 };

/* The notes on one hash judged on `keys` distinct keys; returns how many. */
size_t hash_notes(const struct hash_result *result, size_t keys, double tolerance,
                  struct note notes[max_notes]);

/* The verdict's fields, as every JSON report names them. */
enum verdict_field {
    FIELD_VERDICT,   /* "verdict": "good", "poor" or "too few keys to tell" */
    FIELD_REASON,    /* "reason": poor_reason(), or null when good */
    FIELD_HIT_COST,  /* "hit_cost" */
    FIELD_COST_P,    /* "cost_p_value" */
    FIELD_LONGEST,   /* "longest_chain" */
    FIELD_LONGEST_P, /* "longest_chain_p_value" */
};

/* Writes one of them for `result`, or null for each where there is no
 * result to judge (NULL). */
void json_verdict(struct json *json, enum verdict_field field, const struct hash_result *result);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_VERDICT_H */

/*
 * hashmap-check --flood: what keys chosen by an attacker cost a map under
 * each hash, against random keys, and against the same keys under SipHash
 * with a secret random key.
 */
#ifndef CHECK_FLOOD_H
#define CHECK_FLOOD_H

#include <stdbool.h>
#include <stdio.h>

#include "check_craft.h"
#include "check_hashes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The three insertions that each row times. */
enum flood_keys { FLOOD_RANDOM, FLOOD_CRAFTED, FLOOD_KEYED, flood_kinds };

struct flood_result {
    const struct judged_hash *hash;
    enum construction construction;
    size_t wanted;         /* the keys asked for */
    struct key_list keys;  /* the crafted keys */
    double search_seconds; /* how long making them took */
    unsigned shared_bits;  /* low bits that every crafted key's hash shares */
    size_t capacity;       /* of the table after the crafted insertion */
    size_t longest[flood_kinds];
    double ns_per_insert[flood_kinds]; /* medians over the rounds */
    double comparisons;                /* that the crafted insertion cost */
    double ideal_comparisons;          /* that an ideal hash needs for as many keys */
};

enum flood_status {
    FLOOD_OK,
    FLOOD_NO_MEMORY,
    FLOOD_TOO_FEW,    /* the search found fewer than two keys; why says so */
    FLOOD_NOT_SHARED, /* the keys do not fill one bucket: an internal error; why says how */
};

/*
 * Crafts `count` keys against `hash` (a search stops after `seconds`),
 * and times the three insertions into hm_create(buckets, ..., load_factor)
 * in `rounds` interleaved rounds. The keys must share at least as many
 * low bits as the final table has bucket bits.
 */
enum flood_status flood_hash(const struct judged_hash *hash, size_t count, size_t buckets,
                             float load_factor, double seconds, int rounds,
                             struct flood_result *result, char *why, size_t why_size);

void flood_result_free(struct flood_result *result);

/* Writes the keys one per line into DIR/NAME.txt, NAME made safe as a file name. */
bool write_flood_keys(const char *directory, const struct flood_result *result, char *why,
                      size_t why_size);

void write_flood_table(FILE *out, const struct flood_result *results, size_t count, size_t wanted,
                       size_t buckets, float load_factor, int rounds);
void write_flood_json(FILE *out, const struct flood_result *results, size_t count, size_t wanted,
                      size_t buckets, float load_factor);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_FLOOD_H */

/*
 * The hash functions that hashmap-check judges. The built-in ones live in
 * one table, a row per hash, holding everything the tool knows of each:
 * its function, what kind of hash it is, how --flood crafts keys against
 * it and what those keys look like, and its known answers. --help, the
 * default set, the recommendation's fixed order, the memory estimate of
 * --flood, the flood dispatcher and the tests all read this table; adding
 * a hash is adding a row. Hashes from shared objects (plugin.h) join a run
 * as rows of the same shape.
 */
#ifndef CHECK_HASHES_H
#define CHECK_HASHES_H

#include <hashmap.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum hash_kind {
    HASH_UNKEYED, /* a fixed function of the key, or one with a seed */
    HASH_KEYED,   /* built to be used with a secret key; here its key is published */
    HASH_WEAK,    /* deliberately poor, for contrast; judged only when named */
};

/* How --flood makes keys that share a bucket (craft.h says how each works). */
enum construction {
    CRAFT_STAGES,       /* stage-by-stage collisions of a fold's low 32 bits */
    CRAFT_DIFFERENTIAL, /* MurmurHash3's seed-independent differential */
    CRAFT_ZERO_PRODUCT, /* wyhash's multiplication by zero */
    CRAFT_INVERSION,    /* XXH3's 8-byte path run backwards */
    CRAFT_SEARCH,       /* a search on every CPU, for any hash */
};

/* The keys of CRAFT_SEARCH: 11 printable characters, 66 bits, so that every
 * 64-bit candidate number is a key of its own. */
enum { search_key_length = 11 };

/* One state update of a hash that folds the key's bytes in one at a time
 * and returns its state, with nothing after the last byte. */
typedef uint64_t (*fold_step)(uint64_t state, unsigned char byte);

struct known_answer {
    const char *key;
    uint64_t hash;
};

enum { max_known_answers = 3 };

struct hash_row {
    const char *name;
    hm_hash_fn function;
    const char *summary; /* what the hash is, for --help */
    enum hash_kind kind;
    /* --flood: the construction, its block of key bytes, whether a key
     * holds one block per stage (stages double the keys) or one in all,
     * and whether the keys are printable ASCII (all are free of NUL, CR
     * and LF). */
    enum construction construction;
    size_t key_block;
    bool per_stage;
    bool printable;
    fold_step step; /* CRAFT_STAGES: the fold, and its state before the first byte */
    uint64_t initial;
    struct known_answer answers[max_known_answers];
    /* Where the row came from: NULL for a built-in hash, else the shared
     * object's path. */
    const char *object;
};

/* The built-in hashes: the default set first, fastest first, then the weak
 * ones. This order is the recommendation's fixed order. */
extern const struct hash_row hash_rows[];
extern const size_t hash_row_count;

/* The built-in hash called `name`, or NULL. */
const struct hash_row *hash_find(const char *name);

/* The bytes of one crafted key of `row` for `count` keys. */
size_t crafted_key_length(const struct hash_row *row, size_t count);

/* The stages that `count` keys need: each doubles the keys. */
unsigned stages_for(size_t count);

/* "unkeyed", "keyed" or "weak". */
const char *hash_kind_name(enum hash_kind kind);

/* The secret words that wyhash uses, its default _wyp. */
extern const uint64_t *const wyhash_secret;

/* The key that siphash13 and siphash24 use: the bytes 00 01 ... 0f. */
extern const uint64_t siphash_published_key[2];

/*
 * SipHash-1-3 under a 128-bit key drawn from getrandom(2) by
 * private_hash_init(), for the tool's own maps: keys crafted against any
 * other hash, or against a published key, spread in these maps as random
 * keys do. The key is never written anywhere.
 */
uint64_t private_hash(const char *key);
bool private_hash_init(void);

/* A map of the tool's own under private_hash, its key drawn first; NULL
 * where the key cannot be drawn or memory ran out. */
hm_map *private_map(void);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_HASHES_H */

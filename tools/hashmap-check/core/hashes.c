/*
 * The built-in hash functions. Each adapter takes a NUL-terminated key, as
 * hm_hash_fn does, and hashes its bytes without the NUL.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for getrandom() */

#include "core/hashes.h"

#include <highwayhash/c_bindings.h>
#include <murmurhash.h>
#include <string.h>
#include <sys/random.h>
#include <xxhash.h>

/* wyhash.h defines its secret _wyp, so it is included here and nowhere else. */
#include <wyhash/wyhash.h>

const uint64_t siphash_published_key[2] = {0x0706050403020100u, 0x0f0e0d0c0b0a0908u};
const uint64_t *const wyhash_secret = _wyp;

/* The three folds: each state's low bits depend only on the low bits of
 * the state before, which is what their flood keys use. */
static uint64_t fnv1a_step(uint64_t state, unsigned char byte) {
    return (state ^ byte) * 1099511628211u;
}

/* Bernstein's hash, * 33 + c, in 64 bits. */
static uint64_t djb2_step(uint64_t state, unsigned char byte) { return state * 33 + byte; }

/* The hash of the sdbm database library, in 64 bits. */
static uint64_t sdbm_step(uint64_t state, unsigned char byte) {
    return byte + (state << 6) + (state << 16) - state;
}

static uint64_t fold(fold_step step, uint64_t state, const char *key) {
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; ++p) {
        state = step(state, *p);
    }
    return state;
}

enum { djb2_initial = 5381 };
static const uint64_t fnv1a_offset = 14695981039346656037u;

static uint64_t fnv1a(const char *key) { return fold(fnv1a_step, fnv1a_offset, key); }
static uint64_t djb2(const char *key) { return fold(djb2_step, djb2_initial, key); }
static uint64_t sdbm(const char *key) { return fold(sdbm_step, 0, key); }

/* MurmurHash3 x64 128 with seed 0; the map takes the first half, h1. */
static uint64_t murmur3(const char *key) {
    uint64_t out[2];
    lmmh_x64_128(key, (unsigned)strlen(key), 0, out);
    return out[0];
}

static uint64_t xxh3(const char *key) { return XXH3_64bits(key, strlen(key)); }

static uint64_t wyhash_default(const char *key) { return wyhash(key, strlen(key), 0, _wyp); }

static uint64_t siphash13(const char *key) {
    return SipHash13C(siphash_published_key, key, strlen(key));
}

static uint64_t siphash24(const char *key) {
    return SipHashC(siphash_published_key, key, strlen(key));
}

/* Every key that starts with the same byte shares a chain. */
static uint64_t first_byte(const char *key) { return (unsigned char)key[0]; }

/* Anagrams collide, and sums of short keys crowd into a narrow range. */
static uint64_t byte_sum(const char *key) {
    uint64_t sum = 0;
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; ++p) {
        sum += *p;
    }
    return sum;
}

/* The order of the default set is the recommendation's fixed order: the
 * fastest per hash first, as the tool timed them on the dictionary words
 * and on 10^7 path keys, the keyed hashes last, since keys that need them
 * get a line of their own. Known answers: the FNV authors' test suite;
 * djb2 and sdbm from their definitions (5381 * 33 + 'a', and 'a' + ('a' <<
 * 6) + ('a' << 16) - 'a' + 'b'); MurmurHash3's and xxHash's own checks;
 * wyhash's published vectors belong to other versions, so these were
 * computed once from Debian's libwyhash-dev 0~2.gbp234f0c6-1; SipHash's
 * reference vectors for the key 00 01 ... 0f (SipHash-1-3 as in Rust's
 * core::hash::SipHasher13 tests). */
const struct hash_row hash_rows[] = {
    {.name = "xxh3",
     .function = xxh3,
     .kind = HASH_UNKEYED,
     .summary = "XXH3 64 (libxxhash)",
     .construction = CRAFT_INVERSION,
     .key_block = 8,
     .printable = true,
     .answers = {{"", 0x2d06800538d394c2}}},
    {.name = "wyhash",
     .function = wyhash_default,
     .kind = HASH_UNKEYED,
     .summary = "wyhash, seed 0 and its default secret (libwyhash)",
     .construction = CRAFT_ZERO_PRODUCT,
     .key_block = 17,
     .answers = {{"", 0x42bc986dc5eec4d3},
                 {"a", 0x6cf84e5a2465e867},
                 {"hello", 0x8a530a885be59d42}}},
    {.name = "murmur3",
     .function = murmur3,
     .kind = HASH_UNKEYED,
     .summary = "MurmurHash3 x64 128, seed 0, first half (libmurmurhash)",
     .construction = CRAFT_DIFFERENTIAL,
     .key_block = 32,
     .per_stage = true,
     .answers = {{"", 0}, {"hello", 0xcbd8a7b341bd9b02}}},
    {.name = "fnv1a",
     .function = fnv1a,
     .kind = HASH_UNKEYED,
     .summary = "64-bit FNV-1a",
     .construction = CRAFT_STAGES,
     .key_block = 5,
     .per_stage = true,
     .printable = true,
     .step = fnv1a_step,
     .initial = fnv1a_offset,
     .answers = {{"", 0xcbf29ce484222325},
                 {"a", 0xaf63dc4c8601ec8c},
                 {"foobar", 0x85944171f73967e8}}},
    {.name = "djb2",
     .function = djb2,
     .kind = HASH_UNKEYED,
     .summary = "Bernstein's hash, times 33 plus each byte, in 64 bits",
     .construction = CRAFT_STAGES,
     .key_block = 5,
     .per_stage = true,
     .printable = true,
     .step = djb2_step,
     .initial = djb2_initial,
     .answers = {{"", 5381}, {"a", 177670}}},
    {.name = "sdbm",
     .function = sdbm,
     .kind = HASH_UNKEYED,
     .summary = "the sdbm library's hash, in 64 bits",
     .construction = CRAFT_STAGES,
     .key_block = 5,
     .per_stage = true,
     .printable = true,
     .step = sdbm_step,
     .answers = {{"a", 97}, {"ab", 6363201}}},
    {.name = "siphash13",
     .function = siphash13,
     .kind = HASH_KEYED,
     .summary = "SipHash-1-3 under the published key 00 01 ... 0f (libhighwayhash)",
     .construction = CRAFT_SEARCH,
     .key_block = search_key_length,
     .printable = true,
     .answers = {{"", 0xabac0158050fc4dc}}},
    {.name = "siphash24",
     .function = siphash24,
     .kind = HASH_KEYED,
     .summary = "SipHash-2-4 under the same key",
     .construction = CRAFT_SEARCH,
     .key_block = search_key_length,
     .printable = true,
     .answers = {{"", 0x726fdb47dd0e0e31}}},
    {.name = "first-byte",
     .function = first_byte,
     .kind = HASH_WEAK,
     .summary = "the key's first byte",
     .construction = CRAFT_SEARCH,
     .key_block = search_key_length,
     .printable = true,
     .answers = {{"abc", 'a'}, {"", 0}}},
    {.name = "byte-sum",
     .function = byte_sum,
     .kind = HASH_WEAK,
     .summary = "the sum of the key's bytes",
     .construction = CRAFT_SEARCH,
     .key_block = search_key_length,
     .printable = true,
     .answers = {{"abc", 'a' + 'b' + 'c'}}},
};
const size_t hash_row_count = sizeof hash_rows / sizeof hash_rows[0];

const struct hash_row *hash_find(const char *name) {
    for (size_t i = 0; i < hash_row_count; ++i) {
        if (strcmp(hash_rows[i].name, name) == 0) {
            return &hash_rows[i];
        }
    }
    return NULL;
}

unsigned stages_for(size_t count) {
    unsigned stages = 1;
    while (stages < 63 && ((size_t)1 << stages) < count) {
        ++stages;
    }
    return stages;
}

size_t crafted_key_length(const struct hash_row *row, size_t count) {
    return row->key_block * (row->per_stage ? stages_for(count) : 1);
}

const char *hash_kind_name(enum hash_kind kind) {
    return kind == HASH_KEYED ? "keyed" : kind == HASH_WEAK ? "weak" : "unkeyed";
}

/* ---- the private hash ------------------------------------------------------ */

static uint64_t private_key[2];

bool private_hash_init(void) {
    static bool drawn;
    if (!drawn) {
        drawn = getrandom(private_key, sizeof private_key, 0) == (ssize_t)sizeof private_key;
    }
    return drawn;
}

uint64_t private_hash(const char *key) { return SipHash13C(private_key, key, strlen(key)); }

hm_map *private_map(void) {
    return private_hash_init() ? hm_create(64, private_hash, 0.75f) : NULL;
}

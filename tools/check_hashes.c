/*
 * The built-in hash functions. Each adapter takes a NUL-terminated key, as
 * hm_hash_fn does, and hashes its bytes without the NUL.
 */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier): asks for dlopen() */

#include "check_hashes.h"

#include <dlfcn.h>
#include <highwayhash/c_bindings.h>
#include <murmurhash.h>
#include <stdio.h>
#include <string.h>
#include <xxhash.h>

/* wyhash.h defines its secret _wyp, so it is included here and nowhere else. */
#include <wyhash/wyhash.h>

const uint64_t check_siphash_key[2] = {0x0706050403020100u, 0x0f0e0d0c0b0a0908u};

static uint64_t fnv1a(const char *key) {
    uint64_t hash = 14695981039346656037u;
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; ++p) {
        hash = (hash ^ *p) * 1099511628211u;
    }
    return hash;
}

/* Bernstein's hash * 33 + c, in 64 bits. */
static uint64_t djb2(const char *key) {
    uint64_t hash = 5381;
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; ++p) {
        hash = hash * 33 + *p;
    }
    return hash;
}

/* The hash of the sdbm database library, in 64 bits. */
static uint64_t sdbm(const char *key) {
    uint64_t hash = 0;
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; ++p) {
        hash = *p + (hash << 6) + (hash << 16) - hash;
    }
    return hash;
}

/* MurmurHash3 x64 128 with seed 0; the map takes the first half, h1. */
static uint64_t murmur3(const char *key) {
    uint64_t out[2];
    lmmh_x64_128(key, (unsigned)strlen(key), 0, out);
    return out[0];
}

static uint64_t xxh3(const char *key) { return XXH3_64bits(key, strlen(key)); }

static uint64_t wyhash_default(const char *key) { return wyhash(key, strlen(key), 0, _wyp); }

static uint64_t siphash13(const char *key) {
    return SipHash13C(check_siphash_key, key, strlen(key));
}

static uint64_t siphash24(const char *key) { return SipHashC(check_siphash_key, key, strlen(key)); }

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

const struct check_hash check_hashes[] = {
    {"fnv1a", fnv1a, false},
    {"djb2", djb2, false},
    {"sdbm", sdbm, false},
    {"murmur3", murmur3, false},
    {"xxh3", xxh3, false},
    {"wyhash", wyhash_default, false},
    {"siphash13", siphash13, false},
    {"siphash24", siphash24, false},
    {"first-byte", first_byte, true},
    {"byte-sum", byte_sum, true},
};
const size_t check_hash_count = sizeof check_hashes / sizeof check_hashes[0];

const struct check_hash *check_hash_find(const char *name) {
    for (size_t i = 0; i < check_hash_count; ++i) {
        if (strcmp(check_hashes[i].name, name) == 0) {
            return &check_hashes[i];
        }
    }
    return NULL;
}

hm_hash_fn check_hash_load(const char *spec, char *why, size_t why_size) {
    const char *colon = strrchr(spec, ':');
    char path[4096];
    void *object;
    void *symbol;
    hm_hash_fn function;
    if (colon == NULL || colon == spec || colon[1] == '\0') {
        snprintf(why, why_size, "--hash-so needs PATH:SYMBOL, not '%s'", spec);
        return NULL;
    }
    /* dlopen() searches the library path for a bare name; a user naming a
     * file means that file. */
    if (snprintf(path, sizeof path, "%s%.*s", memchr(spec, '/', (size_t)(colon - spec)) ? "" : "./",
                 (int)(colon - spec), spec) >= (int)sizeof path) {
        snprintf(why, why_size, "--hash-so: the path is too long");
        return NULL;
    }
    object = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (object == NULL) {
        snprintf(why, why_size, "--hash-so: %s", dlerror());
        return NULL;
    }
    dlerror();
    symbol = dlsym(object, colon + 1);
    if (symbol == NULL) {
        snprintf(why, why_size, "--hash-so: %s: no symbol '%s'", path, colon + 1);
        dlclose(object);
        return NULL;
    }
    /* POSIX guarantees that a function's address survives this conversion. */
    memcpy(&function, &symbol, sizeof function);
    return function;
}

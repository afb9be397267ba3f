/*
 * 64-bit FNV-1a: the one real hash of the tests, the fuzz target and the
 * benchmark. The examples and the README keep copies of their own, since a
 * user copies those whole. C and C++ both include it.
 */
#ifndef HASHMAP_TESTS_FNV1A_H
#define HASHMAP_TESTS_FNV1A_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define FNV1A_OFFSET_BASIS 14695981039346656037u

/* One byte into the hash. The byte is read through memcpy() so that this
 * compiles without casts as C and as C++. */
static inline uint64_t fnv1a_step(uint64_t hash, const char *at) {
    unsigned char byte;
    memcpy(&byte, at, 1);
    return (hash ^ byte) * 1099511628211u;
}

static inline uint64_t fnv1a_bytes(const char *bytes, size_t length) {
    uint64_t hash = FNV1A_OFFSET_BASIS;
    for (size_t i = 0; i < length; ++i) {
        hash = fnv1a_step(hash, bytes + i);
    }
    return hash;
}

/* One pass over a NUL-terminated key, as an hm_hash_fn. */
static inline uint64_t fnv1a(const char *key) {
    uint64_t hash = FNV1A_OFFSET_BASIS;
    for (; *key != '\0'; ++key) {
        hash = fnv1a_step(hash, key);
    }
    return hash;
}

#endif /* HASHMAP_TESTS_FNV1A_H */

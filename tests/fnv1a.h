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

/* The bytes are read through memcpy() so that this compiles without casts
 * as C and as C++. */
static inline uint64_t fnv1a_bytes(const char *bytes, size_t length) {
    uint64_t hash = 14695981039346656037u;
    for (size_t i = 0; i < length; ++i) {
        unsigned char byte;
        memcpy(&byte, bytes + i, 1);
        hash = (hash ^ byte) * 1099511628211u;
    }
    return hash;
}

/* One pass over a NUL-terminated key, as an hm_hash_fn. */
static inline uint64_t fnv1a(const char *key) {
    uint64_t hash = 14695981039346656037u;
    for (; *key != '\0'; ++key) {
        unsigned char byte;
        memcpy(&byte, key, 1);
        hash = (hash ^ byte) * 1099511628211u;
    }
    return hash;
}

#endif /* HASHMAP_TESTS_FNV1A_H */

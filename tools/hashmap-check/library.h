/*
 * What hashmap-check knows of libhashmap, and of the allocator beneath it,
 * that the library's API does not report: each fact once, with where it
 * comes from. The tests check every one against the built library
 * (tests/check/library_test.cpp), so that a change of the library that
 * these do not follow fails there, not silently in a memory estimate.
 */
#ifndef CHECK_LIBRARY_H
#define CHECK_LIBRARY_H

#include <stdbool.h>
#include <stddef.h>

enum {
    /* hm_create() rounds the buckets asked up to a power of two, at most
     * this many (hashmap.h, hm_create). */
    LIB_MAX_INITIAL_LOG2 = 7,
    LIB_MAX_INITIAL_CAPACITY = 1 << LIB_MAX_INITIAL_LOG2,
    /* An entry is one malloc() block: next, value and hash, then the key and
     * its NUL (hashmap.h, Memory). */
    LIB_ENTRY_HEADER = 24,
    /* The bucket array holds one pointer per bucket (hashmap.h, Memory). */
    LIB_BUCKET_BYTES = 8,
    /* The map's own record: buckets, capacity, size, load factor, hash and
     * the growth threshold (src/hashmap.cpp, struct hm_map). */
    LIB_MAP_RECORD = 48,
    /* bucketStats() prints a row for each chain length from 0 to 10, then
     * the load factor (hashmap.h, bucketStats). */
    LIB_REPORT_ROWS = 11,
    /* glibc's malloc() takes the request plus an 8-byte header, rounded up
     * to 16 bytes, and at least 32 (glibc malloc/malloc.c, request2size). */
    MALLOC_HEADER = 8,
    MALLOC_ALIGN = 16,
    MALLOC_MIN_CHUNK = 32,
};

/* A table grows past this many buckets only on a machine with more than
 * 64 bits of address space. */
#define LIB_MAX_LOG2_CAPACITY 60

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes that malloc() takes for a request of `size`. */
size_t malloc_chunk(size_t size);

/* The bytes that the entry of a key this long takes. */
size_t lib_entry_bytes(size_t key_length);

/* log2 of the capacity of hm_create(buckets, ...). */
unsigned lib_initial_log2(size_t buckets);

/* Whether inserting an absent key into a map of `size` entries in
 * `capacity` buckets doubles the table first: size / capacity above the
 * load factor, in double precision (hashmap.h, hm_create). The capacity is
 * a power of two, so load_factor * capacity is exact. */
bool lib_grows(size_t size, double load_factor, double capacity);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_LIBRARY_H */

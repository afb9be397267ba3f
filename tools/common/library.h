/*
 * What hashmap-check and its interposer know of libhashmap, and of the
 * allocator beneath it, that the library's API does not report: each fact
 * once, with where it comes from. The tests check every one against the
 * built library (tests/check/library_test.cpp), so that a change of the
 * library that these do not follow fails there, not silently in a memory
 * estimate or in the chains that --run reads.
 */
#ifndef TOOLS_LIBRARY_H
#define TOOLS_LIBRARY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

enum {
    /* hm_create() rounds the buckets asked up to a power of two, at most
     * this many (hashmap.h, hm_create). */
    LIB_MAX_INITIAL_LOG2 = 7,
    LIB_MAX_INITIAL_CAPACITY = 1 << LIB_MAX_INITIAL_LOG2,
    /* An entry is one malloc() block: next, value and hash, then the key and
     * its NUL (hashmap.h, Memory). The hash that hm_put() computed for the
     * key is the header's last field, just before the key (src/hashmap.cpp,
     * struct hm_entry). */
    LIB_ENTRY_HEADER = 24,
    LIB_HASH_BEFORE_KEY = 8,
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
    /* A request this large or larger is mapped on its own, in pages, with
     * a 16-byte header (glibc malloc/malloc.c, sysmalloc_mmap). */
    MALLOC_MMAP_THRESHOLD = 128 * 1024,
    MALLOC_PAGE = 4096,
    MALLOC_IS_MMAPPED = 2, /* the bit of a block's size field that says so */
};

/* A table grows past this many buckets only on a machine with more than
 * 64 bits of address space. */
#define LIB_MAX_LOG2_CAPACITY 60

#ifdef __cplusplus
extern "C" {
/* The inline functions below are C, whose casts a C++ test reads too. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif

/* The bytes that malloc() takes for a request of `size`. */
static inline size_t malloc_chunk(size_t size) {
    const size_t chunk = (size + MALLOC_HEADER + MALLOC_ALIGN - 1) / MALLOC_ALIGN * MALLOC_ALIGN;
    return chunk < MALLOC_MIN_CHUNK ? (size_t)MALLOC_MIN_CHUNK : chunk;
}

/* The bytes that glibc's malloc() takes for a request of `size`, as a
 * block of the heap, or, at its mmap threshold and above (128 KiB unless a
 * program moves it), as a mapping of its own: whole pages, a 16-byte
 * header included. */
static inline size_t malloc_block(size_t size) {
    if (size >= (size_t)MALLOC_MMAP_THRESHOLD) {
        return (malloc_chunk(size) + MALLOC_HEADER + MALLOC_PAGE - 1) / MALLOC_PAGE * MALLOC_PAGE;
    }
    return malloc_chunk(size);
}

/* The bytes of a map's table: its bucket array of `capacity` buckets and
 * its record, each a block of its own. */
static inline size_t lib_table_bytes(size_t capacity) {
    return malloc_block(capacity * LIB_BUCKET_BYTES) + malloc_block(LIB_MAP_RECORD);
}

/* The bytes that the entry of a key this long takes. */
static inline size_t lib_entry_bytes(size_t key_length) {
    return malloc_chunk(LIB_ENTRY_HEADER + key_length + 1);
}

/* log2 of the capacity of hm_create(buckets, ...). */
unsigned lib_initial_log2(size_t buckets);

/* Whether inserting an absent key into a map of `size` entries in
 * `capacity` buckets doubles the table first: size / capacity above the
 * load factor, in double precision (hashmap.h, hm_create). The capacity is
 * a power of two, so load_factor * capacity is exact. */
static inline bool lib_grows(size_t size, double load_factor, double capacity) {
    return (double)size > load_factor * capacity;
}

/* The bucket of a hash in a table of `capacity` buckets: the hash modulo
 * the capacity, which is a power of two (hashmap.h, hm_create). */
static inline size_t lib_bucket_of(uint64_t hash, size_t capacity) { return hash & (capacity - 1); }

/* The bucket array of the map whose handle is `map`: the first field of
 * the record that the handle points to (src/hashmap.cpp, struct hm_map). */
static inline const void *lib_bucket_array(const void *map) {
    const void *array;
    memcpy(&array, map, sizeof array);
    return array;
}

/* The map's capacity and size, the record's second and third fields
 * (src/hashmap.cpp, struct hm_map), which a hash function that the map
 * calls may read: the library hashes before it changes anything. */
enum { LIB_MAP_CAPACITY_AT = 8, LIB_MAP_SIZE_AT = 16 };

static inline size_t lib_map_field(const void *map, size_t at) {
    size_t value;
    memcpy(&value, (const char *)map + at, sizeof value);
    return value;
}

/* The first entry of a chain, and the entry after `entry`: the chain
 * heads are the bucket array's pointers, and an entry's first field is the
 * next of its chain (src/hashmap.cpp, struct hm_entry). An entry's key is
 * LIB_ENTRY_HEADER bytes in, and its stored hash just before the key. */
static inline const void *lib_chain_head(const void *map, size_t bucket) {
    const void *head;
    memcpy(&head, (const char *)lib_bucket_array(map) + bucket * LIB_BUCKET_BYTES, sizeof head);
    return head;
}

static inline const void *lib_entry_next(const void *entry) {
    const void *next;
    memcpy(&next, entry, sizeof next);
    return next;
}

static inline const char *lib_entry_key(const void *entry) {
    return (const char *)entry + LIB_ENTRY_HEADER;
}

/* The hash stored in the entry of `key`, a key that hm_visit() handed an
 * entry visitor: the map's own copy, inside its entry. */
static inline uint64_t lib_stored_hash(const char *key) {
    uint64_t hash;
    memcpy(&hash, key - LIB_HASH_BEFORE_KEY, sizeof hash);
    return hash;
}

#ifdef __cplusplus
#pragma GCC diagnostic pop
}
#endif

#endif /* TOOLS_LIBRARY_H */

/*
 * hashmap.cpp - a separately chained hash map from strings to pointers.
 *
 * The table is an array of `capacity` chain heads; capacity is a power of
 * two, so the bucket of a hash is hash & (capacity - 1). Each entry is one
 * malloc() block holding its fixed fields and then the key with its NUL.
 * New entries go to the tail of their chain, so every chain lists its
 * entries in insertion order. Before an absent key is inserted, the table
 * doubles when size / capacity, in double precision, is strictly greater
 * than the maximum load factor (a NaN factor never grows it); the move
 * relinks entries by their stored hash and keeps each chain's order.
 *
 * Invariants between calls:
 *   - size is the number of entries reachable from buckets;
 *   - every entry lies in bucket hash & (capacity - 1);
 *   - no two entries hold equal keys.
 *
 * Every allocation is made before the map is changed: a failed growth
 * leaves the old table as it was, and a failed entry allocation inserts
 * nothing. Nothing here is global, so maps are fully independent.
 *
 * The shared object needs only libc: no exceptions, no RTTI, no operator
 * new and no C++ runtime. Internal routines are templates over callables,
 * which is how hm_put() and bucketStats() pass their state without any
 * global and without the call overhead of a function pointer.
 */
#include "hashmap.h"

#include <assert.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

struct hm_entry {
    hm_entry *next;  // next entry of the same chain, null at the tail
    void *value;     // the caller's pointer, never looked at
    uint64_t hash;   // the full hash of the key, reused when the table grows
    // The key and its NUL follow the fixed fields in the same allocation.

    [[nodiscard]] char *key() { return reinterpret_cast<char *>(this + 1); }
    [[nodiscard]] const char *key() const { return reinterpret_cast<const char *>(this + 1); }
};

// An entry is a 24-byte header (next, value, hash) with the key right
// after it: key() points just past the header, so nothing may pad it.
static_assert(sizeof(hm_entry) == 24, "the key must start right after the 24-byte header");

struct hm_map {
    hm_entry **buckets;     // `capacity` chain heads, null for an empty chain
    size_t capacity;        // a power of two, at least 1
    size_t size;            // number of entries
    float max_load_factor;  // stored as given; see needs_growth()
    hm_hash_fn hash;        // the caller's, called once per operation by key
    double grow_above;      // max_load_factor * capacity, kept with the capacity
};

// The preconditions every operation states, checked where assert is on.
#define REQUIRE_MAP(map) assert((map) != nullptr && "hashmap: the map must come from hm_create()")
#define REQUIRE_KEY(key) assert((key) != nullptr && "hashmap: the key must not be null")
#define REQUIRE_HASH(hash) \
    assert((hash) != nullptr && "hashmap: the hash function must not be null")
#define REQUIRE_SUPPLIER(supplier) \
    assert((supplier) != nullptr && "hashmap: the supplier must not be null")

namespace {

constexpr size_t max_initial_capacity = 128;

// How many buckets ahead growth asks for the entries it will move.
constexpr size_t prefetch_distance = 16;

// A bucket is a chain head, a pointer; its size is what is meant here.
constexpr size_t bucket_size = sizeof(hm_entry *);  // NOLINT(bugprone-sizeof-expression)

// Arrays from this size up are asked into memory at once (see prefault()).
constexpr size_t prefault_bytes = size_t{4} << 20;

/*
 * A large zero-filled array comes from the kernel as pages that it maps in
 * one at a time, at the first write of each: left alone, the growth pass
 * would take a page fault every 4 KiB. MADV_POPULATE_WRITE (Linux 5.14)
 * maps them all in one call instead, before the pass. The pass writes every
 * bucket anyway, so the resident size ends where it would have. It is only
 * advice: an older kernel refuses it, and then nothing changes.
 */
void prefault(void *start, size_t bytes) {
    // The advice takes whole pages: those inside the array, which at 4 MiB
    // and up always come to more than none.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t skip = (page - reinterpret_cast<uintptr_t>(start) % page) % page;
    madvise(static_cast<char *>(start) + skip, (bytes - skip) / page * page, MADV_POPULATE_WRITE);
}

// A zero-filled array of `capacity` empty chains, or null.
[[nodiscard]] hm_entry **new_buckets(size_t capacity) {
    auto **buckets = static_cast<hm_entry **>(calloc(capacity, bucket_size));
    if (buckets != nullptr && capacity >= prefault_bytes / bucket_size) {
        prefault(static_cast<void *>(buckets), capacity * bucket_size);
    }
    return buckets;
}

[[nodiscard]] inline size_t bucket_of(uint64_t hash, size_t capacity) {
    return static_cast<size_t>(hash & (capacity - 1));
}

[[nodiscard]] inline bool same_key(const hm_entry *entry, const char *key) {
    const char *stored = entry->key();
    // The first byte settles most mismatches without a call.
    return stored[0] == key[0] && strcmp(stored, key) == 0;
}

/*
 * The one lookup of every operation by key. Returns the link that points
 * at the entry holding `key` (a bucket slot or the `next` of the entry
 * before it), or the empty link at the tail of the chain when the key is
 * absent, where a new entry is appended. Every entry is compared by string.
 */
[[nodiscard]] hm_entry **find_link(hm_entry **buckets, size_t capacity, uint64_t hash,
                                   const char *key) {
    hm_entry **link = &buckets[bucket_of(hash, capacity)];
    while (*link != nullptr && !same_key(*link, key)) {
        link = &(*link)->next;
    }
    return link;
}

[[nodiscard]] hm_entry **tail_link(hm_entry **buckets, size_t capacity, uint64_t hash) {
    hm_entry **link = &buckets[bucket_of(hash, capacity)];
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    return link;
}

/*
 * The table grows when size / capacity > max_load_factor, in double
 * precision. The capacity is a power of two, so dividing by it and
 * multiplying the factor by it are both exact, and the test is the same as
 * size > max_load_factor * capacity: that product is kept in the map, which
 * spares a division on every insertion. NaN compares false either way, so a
 * NaN factor never grows the table.
 */
[[nodiscard]] double growth_threshold(float max_load_factor, size_t capacity) {
    return static_cast<double>(max_load_factor) * static_cast<double>(capacity);
}

[[nodiscard]] bool needs_growth(const hm_map *map) {
    return static_cast<double>(map->size) > map->grow_above;
}

/*
 * Doubles the bucket array. Since the capacity only doubles, old chain i
 * splits into new chains i and i + old capacity; one pass with a tail
 * pointer for each keeps their order and hashes nothing. Returns false,
 * with the map untouched, when the new array cannot be had.
 *
 * In a large table almost every entry is a cache miss, and taken one at a
 * time they would stall the pass on each. So the pass asks for the head of
 * the chain `prefetch_distance` buckets ahead, and for the second entry of
 * the chain half as far ahead, whose head has arrived by then: the misses
 * overlap. Both are prefetched for writing, since the pass writes `next`.
 */
[[nodiscard]] bool grow(hm_map *map) {
    const size_t old_capacity = map->capacity;
    // GCOVR_EXCL_START: a 64-bit table would need 2^60 buckets to get here.
    if (__builtin_expect(old_capacity > SIZE_MAX / 2 / bucket_size, 0)) {
        return false;
    }
    // GCOVR_EXCL_STOP
    const size_t capacity = old_capacity * 2;
    hm_entry **buckets = new_buckets(capacity);
    if (__builtin_expect(buckets == nullptr, 0)) {
        return false;
    }
    for (size_t i = 0; i < old_capacity; ++i) {
        if (i + prefetch_distance < old_capacity) {
            __builtin_prefetch(map->buckets[i + prefetch_distance], 1);
        }
        const size_t nearer = i + prefetch_distance / 2;
        if (nearer < old_capacity && map->buckets[nearer] != nullptr) {
            __builtin_prefetch(map->buckets[nearer]->next, 1);
        }
        hm_entry **low = &buckets[i];
        hm_entry **high = &buckets[i + old_capacity];
        for (hm_entry *entry = map->buckets[i]; entry != nullptr; entry = entry->next) {
            hm_entry **&tail = (entry->hash & old_capacity) != 0 ? high : low;
            *tail = entry;
            tail = &entry->next;
        }
        *low = nullptr;
        *high = nullptr;
    }
    free(static_cast<void *>(map->buckets));
    map->buckets = buckets;
    map->capacity = capacity;
    map->grow_above = growth_threshold(map->max_load_factor, capacity);
    return true;
}

[[nodiscard]] hm_entry *new_entry(const char *key, uint64_t hash) {
    const size_t length = strlen(key);
    // GCOVR_EXCL_START: no key in a 64-bit address space is this long.
    if (__builtin_expect(length > SIZE_MAX - sizeof(hm_entry) - 1, 0)) {
        return nullptr;
    }
    // GCOVR_EXCL_STOP
    auto *entry = static_cast<hm_entry *>(malloc(sizeof(hm_entry) + length + 1));
    if (__builtin_expect(entry == nullptr, 0)) {
        return nullptr;
    }
    entry->next = nullptr;
    entry->value = nullptr;
    entry->hash = hash;
    memcpy(entry->key(), key, length + 1);
    return entry;
}

/*
 * The single insertion routine. `supply` produces the value of a new
 * entry; it is called only after the entry is linked and counted, and
 * never when an allocation failed.
 */
template <typename Supply>
void *get_or_put(hm_map *map, const char *key, Supply &&supply) {
    REQUIRE_MAP(map);
    REQUIRE_KEY(key);

    const uint64_t hash = map->hash(key);
    hm_entry **link = find_link(map->buckets, map->capacity, hash, key);
    if (*link != nullptr) {
        return (*link)->value;
    }
    if (needs_growth(map)) {
        if (!grow(map)) {
            return nullptr;
        }
        // The link found above pointed into the old array, which is gone;
        // in the new one the key's chain is another, and its tail is found anew.
        link = tail_link(map->buckets, map->capacity, hash);
    }
    hm_entry *entry = new_entry(key, hash);
    if (entry == nullptr) {
        return nullptr;  // a growth made above stays
    }
    *link = entry;
    ++map->size;
    entry->value = supply();
    return entry->value;
}

// What clearing does with the values: hm_clear() keeps them, hm_clear_full() frees them.
enum class Values { kept, freed };

template <Values values>
void clear(hm_map *map) {
    REQUIRE_MAP(map);
    for (size_t i = 0; i < map->capacity; ++i) {
        hm_entry *entry = map->buckets[i];
        while (entry != nullptr) {
            hm_entry *next = entry->next;
            if constexpr (values == Values::freed) {
                free(entry->value);
            }
            free(entry);
            entry = next;
        }
        map->buckets[i] = nullptr;
    }
    map->size = 0;
}

/*
 * Walks every bucket in index order and each chain from head to tail,
 * calling on_entry(bucket, key, value) for each entry and then
 * on_bucket(bucket, count). A false from either ends the walk at once:
 * hm_visit() passes on its caller's verdict, and bucketStats(), which
 * needs every chain, never stops it.
 */
template <typename OnBucket, typename OnEntry>
void walk(const hm_map *map, OnBucket &&on_bucket, OnEntry &&on_entry) {
    for (size_t i = 0; i < map->capacity; ++i) {
        size_t count = 0;
        for (const hm_entry *entry = map->buckets[i]; entry != nullptr; entry = entry->next) {
            ++count;
            if (!on_entry(i, entry->key(), entry->value)) {
                return;
            }
        }
        if (!on_bucket(i, count)) {
            return;
        }
    }
}

constexpr auto every_entry = [](size_t, const char *, void *) { return true; };

// bucketStats() prints the rows for chain lengths 0 to 10.
constexpr size_t printed_rows = 11;

}  // namespace

extern "C" {

hm_map *hm_create(size_t buckets, hm_hash_fn hash, float max_load_factor) {
    REQUIRE_HASH(hash);
    auto *map = static_cast<hm_map *>(malloc(sizeof(hm_map)));
    if (map == nullptr) {
        return nullptr;
    }
    size_t capacity = 1;
    if (buckets > max_initial_capacity - 1) {
        capacity = max_initial_capacity;
    } else {
        while (capacity < buckets) {
            capacity *= 2;
        }
    }
    map->buckets = new_buckets(capacity);
    if (map->buckets == nullptr) {
        free(map);
        return nullptr;
    }
    map->capacity = capacity;
    map->size = 0;
    map->max_load_factor = max_load_factor;
    map->hash = hash;
    map->grow_above = growth_threshold(max_load_factor, capacity);
    return map;
}

void hm_destroy(hm_map *map) {
    if (map == nullptr) {
        return;
    }
    clear<Values::kept>(map);
    free(static_cast<void *>(map->buckets));
    free(map);
}

void hm_clear(hm_map *map) { clear<Values::kept>(map); }

void hm_clear_full(hm_map *map) { clear<Values::freed>(map); }

size_t hm_size(const hm_map *map) {
    REQUIRE_MAP(map);
    return map->size;
}

size_t hm_capacity(const hm_map *map) {
    REQUIRE_MAP(map);
    return map->capacity;
}

void *hm_get(const hm_map *map, const char *key) {
    REQUIRE_MAP(map);
    REQUIRE_KEY(key);
    hm_entry *entry = *find_link(map->buckets, map->capacity, map->hash(key), key);
    return entry != nullptr ? entry->value : nullptr;
}

void *hm_get_or_put_if_absent(hm_map *map, const char *key, hm_supplier_fn supplier) {
    REQUIRE_SUPPLIER(supplier);
    return get_or_put(map, key, supplier);
}

bool hm_put(hm_map *map, const char *key, void *value) {
    auto retourne_value = [value] { return value; };
    return get_or_put(map, key, retourne_value) != nullptr;
}

void *hm_delete(hm_map *map, const char *key) {
    REQUIRE_MAP(map);
    REQUIRE_KEY(key);
    hm_entry **link = find_link(map->buckets, map->capacity, map->hash(key), key);
    hm_entry *entry = *link;
    if (entry == nullptr) {
        return nullptr;
    }
    *link = entry->next;
    void *value = entry->value;
    free(entry);
    --map->size;
    return value;
}

void hm_visit(const hm_map *map, hm_bucket_visitor_fn on_bucket, hm_entry_visitor_fn on_entry) {
    REQUIRE_MAP(map);
    if (on_bucket == nullptr && on_entry == nullptr) {
        return;
    }
    walk(
        map,
        [on_bucket](size_t bucket, size_t count) {
            return on_bucket == nullptr || on_bucket(bucket, count);
        },
        [on_entry](size_t bucket, const char *key, void *value) {
            return on_entry == nullptr || on_entry(bucket, key, value);
        });
}

void hm_print_structure(const hm_map *map) {
    REQUIRE_MAP(map);
    for (size_t i = 0; i < map->capacity; ++i) {
        printf("bucket %zu : ", i);
        for (const hm_entry *entry = map->buckets[i]; entry != nullptr; entry = entry->next) {
            printf("(%s) ", entry->key());
        }
        putchar('\n');
    }
}

/*
 * The histogram has a counter for every chain length in the map and for
 * each printed row, so it is sized by the longest chain, which a first
 * walk finds: its cost follows the longest chain, not the size of the
 * map. Without memory for it, the printed rows are counted on the stack
 * and longer chains are left out, which changes nothing that is printed.
 */
void bucketStats(const hm_map *map) {
    REQUIRE_MAP(map);
    size_t longest = 0;
    walk(
        map,
        [&longest](size_t, size_t count) {
            longest = count > longest ? count : longest;
            return true;
        },
        every_entry);

    // The counts are as wide as the capacity: a table of 2^32 buckets or
    // more would wrap 32-bit counters, and the quotients with them.
    size_t fallback[printed_rows] = {};
    size_t slots = longest + 1 > printed_rows ? longest + 1 : printed_rows;
    auto *histogram = static_cast<size_t *>(calloc(slots, sizeof(size_t)));
    if (histogram == nullptr) {
        histogram = fallback;
        slots = printed_rows;
    }

    size_t visited = 0;
    auto visit = [histogram, slots, &visited](size_t, size_t count) {
        if (count < slots) {
            ++histogram[count];
        }
        ++visited;
        return true;
    };
    walk(map, visit, every_entry);

    for (size_t length = 0; length < printed_rows; ++length) {
        printf("%zu - %f\n", length,
               static_cast<double>(histogram[length]) / static_cast<double>(visited));
    }
    const float load_factor = static_cast<float>(map->size) / static_cast<float>(map->capacity);
    printf("loadfactor=%f", static_cast<double>(load_factor));

    if (histogram != fallback) {
        free(histogram);
    }
}

}  // extern "C"

// Helpers shared by the C++ tests: hash functions that place keys where a
// test wants them, a listing of a map's layout through hm_visit(), and
// capture of what a call writes on standard output.
#pragma once

#include <hashmap.h>

#include "capture.h"
#include "fnv1a.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hm_test {

// The real hash is fnv1a(), from fnv1a.h.

// Every key in one chain.
inline uint64_t constant_hash(const char *) { return 42; }

// The leading decimal digits of the key are its hash: "5", "5a" and "13"
// all land in bucket 5 of an 8-bucket table. Keys without digits hash to 0.
inline uint64_t numeric_hash(const char *key) {
    uint64_t hash = 0;
    for (; *key >= '0' && *key <= '9'; ++key) {
        hash = hash * 10 + static_cast<uint64_t>(*key - '0');
    }
    return hash;
}

struct Entry {
    std::string key;
    void *value;
    bool operator==(const Entry &other) const = default;
};

// buckets[i] lists the entries of bucket i in chain order.
using Layout = std::vector<std::vector<Entry>>;

// The layout as hm_visit() reports it, checked against the bucket counts.
Layout layout_of(const hm_map *map);

// The layout that `keys` (in insertion order, all with non-null values
// given by `value_of`) must have in a table of `capacity` buckets.
Layout expected_layout(const std::vector<std::string> &keys, hm_hash_fn hash, size_t capacity,
                       const std::function<void *(const std::string &)> &value_of);

// Everything `body` writes on standard output, through capture_output(): a
// test fails if `body` flushes standard output itself or writes anything on
// standard error.
std::string capture_stdout(const std::function<void()> &body);

// A value pointer that stands for the number n; never dereferenced.
inline void *token(uintptr_t n) {
    return reinterpret_cast<void *>(n);  // NOLINT(performance-no-int-to-ptr): never dereferenced
}

// A map that is destroyed when its owner goes, even when an ASSERT returns
// early.
struct MapDeleter {
    void operator()(hm_map *map) const { hm_destroy(map); }
};
using MapPtr = std::unique_ptr<hm_map, MapDeleter>;

// A new map; a failed hm_create() fails the test.
MapPtr make_map(size_t buckets, hm_hash_fn hash = fnv1a, float max_load_factor = 0.75f);

// Suppliers take no context: these count their calls in supplier_calls
// (the tests that use them run on one thread).
extern int supplier_calls;
void *supply_seven();  // token(7)
void *supply_null();

}  // namespace hm_test

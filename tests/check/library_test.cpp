// The facts of the library that hashmap-check relies on (library.h),
// pinned against the built library: if the library changes one of them,
// this fails rather than the tool's estimates going quietly wrong.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/plan.h"
#include "library.h"
#include "test_support.h"

using namespace hm_test;

namespace {

// The bytes that glibc's allocator took for a block: what the block may
// hold, and its header.
size_t chunk_of(const void *block) { return malloc_usable_size(const_cast<void *>(block)) + 8; }

// Another allocator (a sanitizer's, valgrind's) rounds otherwise, and the
// sizes cannot be read there.
bool glibc_allocator() {
    auto *block = static_cast<char *>(calloc(100, 1));
    const bool glibc = block != nullptr && chunk_of(block) == malloc_chunk(100);
    free(block);
    return glibc;
}

TEST(Library, CreationCapsTheCapacity) {
    for (size_t buckets : {size_t{0}, size_t{3}, size_t{65}, size_t{1000}}) {
        MapPtr map = make_map(buckets);
        EXPECT_EQ(hm_capacity(map.get()), size_t{1} << lib_initial_log2(buckets)) << buckets;
    }
    EXPECT_EQ(lib_initial_log2(1000), static_cast<unsigned>(LIB_MAX_INITIAL_LOG2));
    EXPECT_EQ(size_t{1} << LIB_MAX_INITIAL_LOG2, static_cast<size_t>(LIB_MAX_INITIAL_CAPACITY));
}

// The record and the bucket array are read where the map keeps them: the
// handle is the record, and the bucket array is its first field. An
// entry's block starts LIB_ENTRY_HEADER bytes before its key, at the
// allocator's alignment. A block may be up to one smallest chunk larger
// than its request rounds to, when the allocator hands out a free chunk
// whose remainder is too small to split off.
void expect_chunk(const void *block, size_t request, const std::string &what) {
    EXPECT_GE(chunk_of(block), malloc_chunk(request)) << what;
    EXPECT_LT(chunk_of(block), malloc_chunk(request) + MALLOC_MIN_CHUNK) << what;
}

TEST(Library, EntriesTableAndRecordTakeWhatTheToolCounts) {
    if (!glibc_allocator()) {
        GTEST_SKIP() << "the allocator is not glibc's";
    }
    for (size_t buckets : {size_t{1}, size_t{64}, size_t{128}}) {
        MapPtr owner = make_map(buckets, fnv1a, 1e9f);
        const hm_map *map = owner.get();
        expect_chunk(map, LIB_MAP_RECORD, "the record");
        const void *bucket_array = lib_bucket_array(map);
        expect_chunk(bucket_array, hm_capacity(map) * LIB_BUCKET_BYTES,
                     std::to_string(buckets) + " buckets");
    }
    MapPtr owner = make_map(128, fnv1a, 1e9f);
    for (size_t length = 0; length <= 100; ++length) {
        ASSERT_TRUE(hm_put(owner.get(), std::string(length, 'k').c_str(), token(1)));
    }
    static size_t checked;  // the visitor takes no context
    checked = 0;
    hm_visit(owner.get(), nullptr, [](size_t, const char *key, void *) {
        const char *block = key - LIB_ENTRY_HEADER;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % MALLOC_ALIGN, 0U) << "the header's size";
        expect_chunk(block, LIB_ENTRY_HEADER + strlen(key) + 1,
                     std::to_string(strlen(key)) + " bytes");
        ++checked;
        return true;
    });
    EXPECT_EQ(checked, 101U);
}

// --run reads each entry's hash where the library stored it, and puts it
// in the bucket the library does: at every capacity the keys pass
// through, each key's stored hash is its hash, in the bucket it is in.
TEST(Library, EachEntryHoldsItsHashInItsBucket) {
    MapPtr owner = make_map(1, fnv1a, 0.75f);
    static size_t checked;  // the visitors take no context
    static size_t capacity;
    for (size_t n = 1; n <= 300; ++n) {
        ASSERT_TRUE(hm_put(owner.get(), ("key " + std::to_string(n)).c_str(), token(1)));
        checked = 0;
        capacity = hm_capacity(owner.get());
        hm_visit(owner.get(), nullptr, [](size_t bucket, const char *key, void *) {
            EXPECT_EQ(lib_stored_hash(key), fnv1a(key)) << key;
            EXPECT_EQ(lib_bucket_of(fnv1a(key), capacity), bucket) << key;
            ++checked;
            return true;
        });
        ASSERT_EQ(checked, n);
    }
    EXPECT_GE(capacity, size_t{256}) << "the keys grew the table";
}

// The interposer walks a call's chain as the library does: the chains read
// from the map's record are hm_visit()'s, in its order, and the record's
// capacity and size are hm_capacity()'s and hm_size()'s.
TEST(Library, ChainsReadFromTheRecordAreTheVisitorsChains) {
    MapPtr owner = make_map(2, fnv1a, 2.0f);
    static std::vector<std::string> visited;  // the visitors take no context
    for (size_t n = 1; n <= 100; ++n) {
        ASSERT_TRUE(hm_put(owner.get(), ("key " + std::to_string(n)).c_str(), token(1)));
        const hm_map *map = owner.get();
        ASSERT_EQ(lib_map_field(map, LIB_MAP_CAPACITY_AT), hm_capacity(map));
        ASSERT_EQ(lib_map_field(map, LIB_MAP_SIZE_AT), hm_size(map));
        visited.clear();
        hm_visit(map, nullptr, [](size_t, const char *key, void *) {
            visited.emplace_back(key);
            return true;
        });
        std::vector<std::string> walked;
        for (size_t bucket = 0; bucket < hm_capacity(map); ++bucket) {
            for (const void *entry = lib_chain_head(map, bucket); entry != nullptr;
                 entry = lib_entry_next(entry)) {
                walked.emplace_back(lib_entry_key(entry));
                EXPECT_EQ(lib_stored_hash(lib_entry_key(entry)), fnv1a(lib_entry_key(entry)));
            }
        }
        ASSERT_EQ(walked, visited) << n << " keys";
    }
}

TEST(Library, BucketStatsPrintsItsRowsAndTheLoadFactor) {
    MapPtr map = make_map(4);
    const std::string report = capture_stdout([&] { bucketStats(map.get()); });
    size_t rows = 0;
    for (char c : report) {
        rows += c == '\n';
    }
    EXPECT_EQ(rows, static_cast<size_t>(LIB_REPORT_ROWS));
    EXPECT_EQ(report.substr(report.rfind('\n') + 1), "loadfactor=0.000000");
}

// The tool's growth walk is the library's growth: the same capacity after
// every insertion, for factors that grow at every insertion, at exact
// thresholds and never.
TEST(Library, GrowthIsTheWalkOfThePlan) {
    for (float load_factor : {0.0f, 0.25f, 0.75f, 1.0f, 3.0f, 1e9f}) {
        for (size_t buckets : {size_t{1}, size_t{128}}) {
            MapPtr map = make_map(buckets, fnv1a, load_factor);
            // Factor 0 doubles at every insertion: 20 keys reach 2^19 buckets.
            const size_t count = load_factor == 0.0f ? 20 : 2000;
            for (size_t n = 1; n <= count; ++n) {
                ASSERT_TRUE(hm_put(map.get(), std::to_string(n).c_str(), token(1)));
                unsigned log2 = 0;
                ASSERT_TRUE(final_log2_capacity(buckets, load_factor, n, &log2));
                ASSERT_EQ(hm_capacity(map.get()), size_t{1} << log2)
                    << n << " keys at load factor " << load_factor << " from " << buckets;
            }
        }
    }
}

}  // namespace

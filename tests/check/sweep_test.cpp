// The load-factor sweep: capacities and comparisons against a case worked
// out by hand and against a recomputation from outside, heap bytes against
// the allocator's own sizes, and advice that follows from exact figures
// whatever the timings do within their spread.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/hashes.h"
#include "core/keys.h"
#include "core/recommend.h"
#include "fnv1a.h"
#include "library.h"
#include "sweep/sweep.h"
#include "test_support.h"

using namespace hm_test;

namespace {

struct Keys {
    key_set set{};
    explicit Keys(const std::vector<std::string> &keys) {
        EXPECT_TRUE(private_hash_init());
        EXPECT_TRUE(key_set_init(&set, 1e10));
        for (const std::string &key : keys) {
            EXPECT_EQ(key_set_add(&set, key.c_str()), KEYS_OK);
        }
        EXPECT_TRUE(key_set_finish(&set));
    }
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;
    ~Keys() { key_set_free(&set); }
};

// A sweep of `keys` under `hash` at `factors` (with 0.75 added), from
// hm_create(buckets, ...).
struct Swept {
    sweep result{};
    Swept(const key_set &keys, hm_hash_fn hash, std::vector<float> factors, size_t buckets) {
        row = *hash_find("fnv1a");
        row.function = hash;
        factors.resize(factors.size() + 2);
        const size_t count = settle_load_factors(factors.data(), factors.size() - 2, 0.75f);
        const budget limits = {1e10, 1e9};
        plan_sweep(&keys, factors.data(), count, buckets, &limits, &result);
        const judge_settings settings = {buckets, 0.75f, 0.05, limits, 1};
        char why[512] = "";
        EXPECT_EQ(sweep_hash(&keys, &row, &settings, &result, why, sizeof why), JUDGE_OK) << why;
    }
    Swept(const Swept &) = delete;
    Swept &operator=(const Swept &) = delete;
    ~Swept() { sweep_free(&result); }
    const sweep_point &at(float factor) const {
        for (size_t i = 0; i < result.count; ++i) {
            if (result.points[i].load_factor == factor) {
                return result.points[i];
            }
        }
        ADD_FAILURE() << "no point at " << factor;
        return result.points[0];
    }
    hash_row row{};
};

// Keys 0 to 7 hash to their own numbers, from 4 buckets. At factor 8 and 2
// no insertion grows the table (it would take a size above 32 or 8): two
// keys in each of the 4 buckets, S = 16, hits (16 + 8) / 16 = 1.5
// comparisons, misses 16 / 8 = 2. At 1 the insertion at size 5 doubles it
// to 8; at 0.75 those at sizes 4 and 7 double it to 16; at 0.5 those at 3
// and 5 do. With a bucket each, hits and misses make one comparison. The
// last doubling is timed where there is one: at 0.75 it is the last
// insertion of all.
TEST(Sweep, CapacitiesAndComparisonsAsWorkedOutByHand) {
    Keys keys({"0", "1", "2", "3", "4", "5", "6", "7"});
    Swept swept(keys.set, numeric_hash, {0.5f, 1.0f, 2.0f, 8.0f}, 4);
    ASSERT_EQ(swept.result.count, 5U);
    const struct {
        size_t capacity;
        double hit;
        double miss;
        float factor;
        bool doubles;
    } cases[] = {{16, 1.0, 1.0, 0.5f, true},
                 {16, 1.0, 1.0, 0.75f, true},
                 {8, 1.0, 1.0, 1.0f, true},
                 {4, 1.5, 2.0, 2.0f, false},
                 {4, 1.5, 2.0, 8.0f, false}};
    for (const auto &c : cases) {
        const sweep_point &point = swept.at(c.factor);
        EXPECT_EQ(point.chains.capacity, c.capacity) << c.factor;
        EXPECT_DOUBLE_EQ(point.chains.cost.hit, c.hit) << c.factor;
        EXPECT_DOUBLE_EQ(point.chains.cost.miss, c.miss) << c.factor;
        EXPECT_EQ(point.chains.size, 8U);
        EXPECT_EQ(!std::isnan(point.last_doubling_ns), c.doubles) << c.factor;
        if (c.doubles) {
            EXPECT_LE(point.last_doubling_ns, point.worst_insert_ns) << c.factor;
        }
    }
}

// The insertion timed as the last doubling is the one that moved every
// entry: at 0.75, 2^17 keys double the table last at the insertion at size
// 98304, which cannot take less than some tens of microseconds, where any
// other insertion moves nothing.
TEST(Sweep, TheLastDoublingIsTheInsertionThatMovedEveryEntry) {
    std::vector<std::string> names;
    names.reserve(size_t{1} << 17);
    for (size_t i = 0; i < (size_t{1} << 17); ++i) {
        names.push_back(std::to_string(i * 2654435761u));
    }
    Keys keys(names);
    Swept swept(keys.set, fnv1a, {}, 128);
    const sweep_point &point = swept.at(0.75f);
    EXPECT_EQ(point.chains.capacity, size_t{1} << 18);
    EXPECT_GT(point.last_doubling_ns, 20e3) << "98304 entries moved in so little time";
}

// The same figures, recomputed from nothing but the growth rule of
// hashmap.h and FNV-1a, on generated keys.
TEST(Sweep, CapacitiesAndComparisonsAsARecomputationGivesThem) {
    std::vector<std::string> names;
    names.reserve(5000);
    for (int i = 0; i < 5000; ++i) {
        names.push_back("/srv/sweep/" + std::to_string(i * 7919) + ".txt");
    }
    Keys keys(names);
    const std::vector<float> factors(default_load_factors,
                                     default_load_factors + default_load_factor_count);
    Swept swept(keys.set, fnv1a, factors, 128);
    for (size_t i = 0; i < swept.result.count; ++i) {
        const sweep_point &point = swept.result.points[i];
        size_t capacity = 128;
        for (size_t size = 0; size < names.size(); ++size) {
            if (static_cast<double>(size) >
                static_cast<double>(point.load_factor) * static_cast<double>(capacity)) {
                capacity *= 2;
            }
        }
        std::vector<double> chains(capacity, 0.0);
        for (const std::string &name : names) {
            ++chains[fnv1a(name.c_str()) & (capacity - 1)];
        }
        double square_sum = 0;
        for (double length : chains) {
            square_sum += length * length;
        }
        const double n = static_cast<double>(names.size());
        EXPECT_EQ(point.chains.capacity, capacity) << point.load_factor;
        EXPECT_DOUBLE_EQ(point.chains.cost.hit, (square_sum + n) / (2 * n)) << point.load_factor;
        EXPECT_DOUBLE_EQ(point.chains.cost.miss, square_sum / n) << point.load_factor;
    }
}

// Keys of 20 bytes take entries of 24 + 21 bytes, a 48-byte chunk; the
// bucket array takes 8 bytes a bucket, and the record its chunk beside it.
TEST(Sweep, HeapBytesAreTheAllocatorsOwn) {
    if (!heap_measurable()) {
        GTEST_SKIP() << "the allocator is not glibc's";
    }
    // glibc's threshold for mapping a block on its own, held where it
    // starts: freeing a mapped block would otherwise raise it.
    mallopt(M_MMAP_THRESHOLD, MALLOC_MMAP_THRESHOLD);
    std::vector<std::string> names;
    names.reserve(20000);
    char name[32];
    for (int i = 0; i < 20000; ++i) {
        std::snprintf(name, sizeof name, "k%019d", i);
        names.emplace_back(name);
    }
    Keys keys(names);
    Swept swept(keys.set, fnv1a, {1.0f, 4.0f}, 128);
    for (size_t i = 0; i < swept.result.count; ++i) {
        const sweep_point &point = swept.result.points[i];
        const double n = static_cast<double>(names.size());
        const double table = static_cast<double>(point.chains.capacity * LIB_BUCKET_BYTES);
        EXPECT_NEAR(point.entry_bytes, static_cast<double>(lib_entry_bytes(20)), 0.5)
            << point.load_factor;
        // A large array is mapped whole pages at a time, with its header:
        // the table's blocks are at least what glibc's rules make them (the
        // model that --run uses), and at most a smallest chunk above.
        EXPECT_GE(point.bucket_bytes * n, table) << point.load_factor;
        const double modelled = static_cast<double>(lib_table_bytes(point.chains.capacity));
        EXPECT_GE(point.bucket_bytes * n, modelled) << point.load_factor;
        EXPECT_LE(point.bucket_bytes * n, modelled + static_cast<double>(MALLOC_MIN_CHUNK))
            << point.load_factor;
        EXPECT_DOUBLE_EQ(point.bytes, point.entry_bytes + point.bucket_bytes);
    }
}

// One key, and a few, in maps that never grow: every factor gives the same
// map, and its bytes are its blocks' own (the entries', the bucket array's
// and the record's chunks), whatever the allocator keeps in its caches from
// the maps before: never less than the blocks' requests round to, and never
// more than a block can be above that (one smallest chunk, where the
// allocator did not split a free chunk).
TEST(Sweep, TheSameMapTakesTheSameBytesAtEveryFactor) {
    if (!heap_measurable()) {
        GTEST_SKIP() << "the allocator is not glibc's";
    }
    for (const std::vector<std::string> &names :
         {std::vector<std::string>{"k"}, std::vector<std::string>{"a", "bb", "ccc", "dddd", "e"}}) {
        Keys keys(names);
        const std::vector<float> factors(default_load_factors,
                                         default_load_factors + default_load_factor_count);
        Swept swept(keys.set, fnv1a, factors, 128);
        double entries = 0;
        for (const std::string &name : names) {
            entries += static_cast<double>(lib_entry_bytes(name.size()));
        }
        const double n = static_cast<double>(names.size());
        const double expected =
            (entries + static_cast<double>(malloc_chunk(size_t{128} * LIB_BUCKET_BYTES) +
                                           malloc_chunk(LIB_MAP_RECORD))) /
            n;
        ASSERT_EQ(swept.result.count, default_load_factor_count);
        for (size_t i = 0; i < swept.result.count; ++i) {
            const sweep_point &point = swept.result.points[i];
            EXPECT_EQ(point.chains.capacity, 128U);
            EXPECT_GE(point.bytes, expected) << point.load_factor;
            EXPECT_LT(point.bytes, expected + 3.0 * static_cast<double>(MALLOC_MIN_CHUNK) / n)
                << point.load_factor;
        }
    }
}

sweep_point point(float factor, size_t capacity, double hit, timing ns) {
    sweep_point p{};
    p.load_factor = factor;
    p.chains.capacity = capacity;
    p.chains.size = 1000;
    p.chains.cost.hit = hit;
    p.ns_per_hit = ns;
    p.bytes = 48.0 + 8.0 * static_cast<double>(capacity) / 1000.0;
    return p;
}

// Hits within 5% of 0.75's comparisons: 0.5 and 0.75 give the same map,
// 1 costs 3% more, 2 costs 17% more. The advice is 1, whatever the timings
// do within their spread; it changes only when a timing is clear beyond
// the spread and the margin.
TEST(Sweep, TheAdviceFollowsTheFiguresAndOnlyClearTimings) {
    const struct {
        timing at_one;
        timing at_two;
        float expected;
        bool by_timing;
    } cases[] = {
        {{100, 95, 105}, {100, 95, 105}, 1.0f, false},  // all alike
        {{130, 90, 170}, {70, 40, 110}, 1.0f, false},   // 2 looks faster, within the spread
        {{100, 98, 102}, {60, 59, 61}, 2.0f, true},     // 2 clearly faster: 61 * 1.25 < 95 * 1.05
        {{200, 198, 202}, {60, 59, 61}, 2.0f, true},    // 1 clearly slower: out, and 2 in
    };
    for (const auto &c : cases) {
        sweep_point points[] = {
            point(0.5f, 2048, 1.20, {100, 95, 105}), point(0.75f, 2048, 1.20, {100, 95, 105}),
            point(1.0f, 1024, 1.236, c.at_one), point(2.0f, 512, 1.40, c.at_two)};
        const sweep swept = {hash_find("xxh3"), 1000, points, 4};
        const load_factor_pick pick = recommend_load_factor(&swept, 0.05, 0.75f);
        ASSERT_NE(pick.chosen, nullptr);
        EXPECT_EQ(pick.chosen->load_factor, c.expected) << c.at_two.median;
        EXPECT_EQ(pick.by_timing, c.by_timing) << c.at_two.median;
        EXPECT_EQ(pick.reference->load_factor, 0.75f);
    }
    // A hash so poor that the map at 0.75 stopped inserting gets no advice,
    // for that reason, whatever the other factors held.
    {
        sweep_point points[] = {point(0.75f, 2048, 900.0, {100, 95, 105}),
                                point(2.0f, 512, 1200.0, {100, 95, 105})};
        points[0].chains.stopped = true;
        const sweep swept = {hash_find("first-byte"), 1000, points, 2};
        const load_factor_pick pick = recommend_load_factor(&swept, 0.05, 0.75f);
        EXPECT_EQ(pick.chosen, nullptr);
        EXPECT_TRUE(pick.poor_hash);
    }
    // Where no factor beats the reference's map, the reference is advised,
    // not a smaller factor with the same map, and the next one is named.
    // The next is the nearest of the smaller tables, not the smallest.
    sweep_point points[] = {
        point(0.5f, 2048, 1.20, {100, 95, 105}), point(0.75f, 2048, 1.20, {100, 95, 105}),
        point(1.0f, 1024, 1.30, {100, 95, 105}), point(2.0f, 512, 1.40, {100, 95, 105})};
    const sweep swept = {hash_find("xxh3"), 1000, points, 4};
    const load_factor_pick pick = recommend_load_factor(&swept, 0.05, 2.0f);
    EXPECT_EQ(pick.chosen->load_factor, 0.75f);
    EXPECT_EQ(pick.next->load_factor, 1.0f);
    EXPECT_EQ(pick.caller->load_factor, 2.0f);
}

}  // namespace

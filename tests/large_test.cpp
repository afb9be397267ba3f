// Maps too large for a memory checker. The Slow tests take seconds there
// and run under every other build; the Huge ones reach past 2^24 entries,
// where single-precision arithmetic would go wrong, in about 800 MB, and
// past 2^32 buckets where the machine has the memory, and run in plain
// builds only.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

using namespace hm_test;

namespace {

TEST(Slow, ConstantHashWithTensOfThousandsOfKeys) {
    MapPtr owner = make_map(128, constant_hash);
    hm_map *map = owner.get();
    const int count = 20000;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(hm_put(map, std::to_string(i).c_str(), token(static_cast<uintptr_t>(i) + 1)));
    }
    EXPECT_EQ(hm_size(map), static_cast<size_t>(count));
    EXPECT_EQ(hm_capacity(map), 32768U);
    for (int i = 0; i < count; i += 7) {
        EXPECT_EQ(hm_delete(map, std::to_string(i).c_str()), token(static_cast<uintptr_t>(i) + 1));
    }
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(hm_get(map, std::to_string(i).c_str()),
                  i % 7 == 0 ? nullptr : token(static_cast<uintptr_t>(i) + 1));
    }
    const Layout layout = layout_of(map);
    EXPECT_EQ(layout[42].size(), hm_size(map)) << "one chain holds every entry";
}

TEST(Slow, GrowsToMillionsOfBuckets) {
    // A negative factor doubles before every insertion.
    MapPtr owner = make_map(1, numeric_hash, -1.0f);
    hm_map *map = owner.get();
    std::vector<std::string> keys;
    for (int i = 0; i < 23; ++i) {
        keys.push_back(std::to_string(i * 1000003));
        ASSERT_TRUE(hm_put(map, keys.back().c_str(), token(1)));
    }
    EXPECT_EQ(hm_capacity(map), size_t{1} << 23);
    EXPECT_EQ(layout_of(map), expected_layout(keys, numeric_hash, size_t{1} << 23,
                                              [](const std::string &) { return token(1); }));

    // A million keys at the usual factor.
    owner = make_map(128, fnv1a);
    map = owner.get();
    const int count = 1 << 20;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(hm_put(map, std::to_string(i).c_str(), token(static_cast<uintptr_t>(i) + 1)));
    }
    EXPECT_EQ(hm_capacity(map), size_t{1} << 21) << "grows once size exceeds 0.75 of it";
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(hm_get(map, std::to_string(i).c_str()), token(static_cast<uintptr_t>(i) + 1));
    }
}

// 2^24 + 1 in single precision is 2^24: a size that went through a float
// would stop the table growing there, and print the wrong load factor.
constexpr size_t past_float = (size_t{1} << 24) + 1;
constexpr size_t final_buckets = size_t{1} << 20;

// Keys are their own numbers, so that numeric_hash puts key k in bucket
// k mod any capacity.
// The digits are written by hand: formatted printing would take a third of
// the test's time.
bool put_number(hm_map *map, size_t number) {
    char key[24];
    char *start = key + sizeof key - 1;
    *start = '\0';
    do {
        *--start = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    return hm_put(map, start, token(1));
}

TEST(Huge, PastTwoToTheTwentyFourEntriesGrowthAndLoadFactorStayExact) {
    // At factor 16, 2^24 + 1 keys fill 2^20 buckets: the last of them is
    // inserted at size 2^24, which is not above 16 * 2^20.
    MapPtr owner = make_map(128, numeric_hash, 16.0f);
    hm_map *map = owner.get();
    // Bucket by bucket, so that the chain each insertion walks is the one
    // just built, still in the cache: a few seconds instead of a minute.
    for (size_t bucket = 0; bucket < final_buckets; ++bucket) {
        for (size_t number = bucket; number < past_float; number += final_buckets) {
            ASSERT_TRUE(put_number(map, number));
        }
    }
    ASSERT_EQ(hm_size(map), past_float);
    ASSERT_EQ(hm_capacity(map), final_buckets);

    // (2^24 + 1) / 2^20 is 16.00000095 in double precision, 16 in single.
    const std::string report = capture_stdout([&] { bucketStats(map); });
    EXPECT_EQ(report.substr(report.rfind('\n') + 1), "loadfactor=16.000000");

    // The next insertion is made at size 2^24 + 1, above 16 * 2^20 only
    // when the size is compared in double precision.
    ASSERT_TRUE(put_number(map, past_float));
    EXPECT_EQ(hm_capacity(map), 2 * final_buckets);
}

// The memory the kernel says is available, in bytes, or 0.
double available_bytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    double kib = 0;
    while (meminfo >> name >> kib) {
        if (name == "MemAvailable:") {
            return kib * 1024;
        }
        meminfo.ignore(64, '\n');
    }
    return 0;
}

// bucketStats counts buckets as wide as the capacity: at 2^32 buckets a
// 32-bit count of the buckets visited wraps to 0, and every row would be
// divided by it. Load factor 0 doubles the table before every insertion
// into a non-empty map, so 33 keys reach 2^32 buckets: a 32 GiB array, and
// 48 GiB while the last doubling holds both arrays. It runs only where the
// kernel reports 52 GiB available.
TEST(Huge, BucketStatsCountsTwoToTheThirtyTwoBuckets) {
    constexpr double needed = 52.0 * (1U << 30);
    if (available_bytes() < needed) {
        GTEST_SKIP() << "needs 52 GiB of available memory";
    }
    MapPtr owner = make_map(1, fnv1a, 0.0f);
    for (int i = 0; i < 33; ++i) {
        ASSERT_TRUE(hm_put(owner.get(), std::to_string(i).c_str(), token(1)));
    }
    ASSERT_EQ(hm_capacity(owner.get()), size_t{1} << 32);
    std::string expected = "0 - 1.000000\n";  // (2^32 - 33) / 2^32
    for (int length = 1; length <= 10; ++length) {
        expected += std::to_string(length) + " - 0.000000\n";  // 33 / 2^32 and less
    }
    expected += "loadfactor=0.000000";
    EXPECT_EQ(capture_stdout([&] { bucketStats(owner.get()); }), expected);
}

}  // namespace

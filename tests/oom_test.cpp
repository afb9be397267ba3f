// Allocation failures, injected with the interposer in alloc_fail.c: every
// allocating call is run with its 1st, 2nd, ... allocation failing until it
// succeeds, and after each failure the map must read exactly as before,
// the supplier must not have run, and no block may be left behind.
#include <gtest/gtest.h>

#include <string>

#include "alloc_fail.h"
#include "test_support.h"

using namespace hm_test;

namespace {

int supplier_calls = 0;
void *supply_token() {
    ++supplier_calls;
    return token(99);
}

struct Snapshot {
    size_t size;
    size_t capacity;
    Layout layout;
};

Snapshot snapshot(const hm_map *map) { return {hm_size(map), hm_capacity(map), layout_of(map)}; }

enum class Insert { Put, GetOrPut };

class OutOfMemory : public ::testing::TestWithParam<std::tuple<Insert, bool>> {};

TEST_P(OutOfMemory, LeavesTheMapAsItWasAcrossManyGrowths) {
    const Insert insert = std::get<0>(GetParam());
    const bool persistent = std::get<1>(GetParam());
    hm_map *map = hm_create(1, fnv1a, 0.75f);
    ASSERT_NE(map, nullptr);
    std::vector<std::string> keys;
    auto value_of = [&](const std::string &) {
        return insert == Insert::Put ? token(7) : token(99);
    };
    size_t untouched = 0;
    size_t grown_then_failed = 0;

    for (int i = 0; i < 1500; ++i) {
        const std::string key = "k" + std::to_string(i * 7919);
        for (size_t nth = 1;; ++nth) {
            const Snapshot before = snapshot(map);
            const long live_before = alloc_live_blocks();
            supplier_calls = 0;

            alloc_fail_arm(nth, persistent);
            const bool stored =
                insert == Insert::Put
                    ? hm_put(map, key.c_str(), token(7))
                    : hm_get_or_put_if_absent(map, key.c_str(), supply_token) != nullptr;
            alloc_fail_disarm();

            if (!alloc_fail_injected()) {
                ASSERT_TRUE(stored) << key;
                EXPECT_EQ(supplier_calls, insert == Insert::GetOrPut ? 1 : 0);
                EXPECT_EQ(alloc_live_blocks(), live_before + 1) << "one block per entry";
                break;
            }
            ASSERT_FALSE(stored) << key << " with allocation " << nth << " failing";
            EXPECT_EQ(supplier_calls, 0);
            EXPECT_EQ(alloc_live_blocks(), live_before) << "a failed call keeps no block";
            EXPECT_EQ(hm_size(map), before.size);
            if (hm_capacity(map) == before.capacity) {
                ++untouched;  // the growth or, with no growth due, the entry failed
                EXPECT_EQ(layout_of(map), before.layout);
            } else {
                // The entry allocation failed after a growth, which stays.
                ++grown_then_failed;
                EXPECT_EQ(hm_capacity(map), 2 * before.capacity);
                EXPECT_EQ(layout_of(map), expected_layout(keys, fnv1a, hm_capacity(map), value_of));
            }
            ASSERT_LE(nth, 2U) << "an insertion makes at most two allocations";
        }
        keys.push_back(key);
    }
    EXPECT_EQ(hm_size(map), keys.size());
    EXPECT_EQ(hm_capacity(map), 2048U);
    EXPECT_EQ(grown_then_failed, 11U) << "one for each of the growths from 1 to 2048 buckets";
    EXPECT_EQ(untouched, keys.size()) << "the first allocation of every insertion";

    const long live_before = alloc_live_blocks();
    hm_destroy(map);
    EXPECT_EQ(alloc_live_blocks(), live_before - static_cast<long>(keys.size()) - 2)
        << "entries, bucket array and record";
}

INSTANTIATE_TEST_SUITE_P(
    Inserts, OutOfMemory,
    ::testing::Combine(::testing::Values(Insert::Put, Insert::GetOrPut), ::testing::Bool()),
    [](const auto &param_info) {
        return std::string(std::get<0>(param_info.param) == Insert::Put ? "Put" : "GetOrPut") +
               (std::get<1>(param_info.param) ? "Persistent" : "Once");
    });

TEST(OutOfMemory, CreateReturnsNullAndKeepsNothing) {
    for (bool persistent : {false, true}) {
        for (size_t nth = 1;; ++nth) {
            const long live_before = alloc_live_blocks();
            alloc_fail_arm(nth, persistent);
            hm_map *map = hm_create(16, fnv1a, 0.75f);
            alloc_fail_disarm();
            if (!alloc_fail_injected()) {
                ASSERT_NE(map, nullptr);
                EXPECT_EQ(nth, 3U) << "the record and the bucket array";
                EXPECT_EQ(alloc_live_blocks(), live_before + 2);
                hm_destroy(map);
                EXPECT_EQ(alloc_live_blocks(), live_before);
                break;
            }
            EXPECT_EQ(map, nullptr);
            EXPECT_EQ(alloc_live_blocks(), live_before);
        }
    }
}

TEST(OutOfMemory, BucketStatsPrintsTheSameReportWithoutItsHistogram) {
    hm_map *map = hm_create(4, numeric_hash, 1e9f);
    for (int i = 0; i < 13; ++i) {  // a chain of 13, longer than any printed row
        hm_put(map, std::to_string(i * 4).c_str(), token(1));
    }
    for (const char *key : {"1", "5", "2"}) {
        hm_put(map, key, token(1));
    }
    const std::string expected = capture_stdout([&] { bucketStats(map); });
    for (bool persistent : {false, true}) {
        long live_before = 0;
        long live_after = 0;
        const std::string text = capture_stdout([&] {
            live_before = alloc_live_blocks();
            alloc_fail_arm(1, persistent);
            bucketStats(map);
            alloc_fail_disarm();
            live_after = alloc_live_blocks();
        });
        EXPECT_TRUE(alloc_fail_injected());
        EXPECT_EQ(text, expected);
        EXPECT_EQ(live_after, live_before);
    }
    hm_destroy(map);
}

TEST(Release, ClearFullFreesEveryValueAndDestroyFreesTheRest) {
    const long live_before = alloc_live_blocks();
    hm_map *map = hm_create(2, constant_hash, 0.75f);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(hm_put(map, std::to_string(i).c_str(), malloc(8)));
    }
    hm_put(map, "null", nullptr);
    EXPECT_EQ(alloc_live_blocks(), live_before + 2 + 51 + 50);
    hm_clear_full(map);
    EXPECT_EQ(alloc_live_blocks(), live_before + 2) << "entries and values are gone";

    void *kept = malloc(8);
    ASSERT_TRUE(hm_put(map, "kept", kept));
    hm_clear(map);
    EXPECT_EQ(alloc_live_blocks(), live_before + 3) << "hm_clear leaves the value";
    ASSERT_TRUE(hm_put(map, "kept", kept));
    hm_destroy(map);
    EXPECT_EQ(alloc_live_blocks(), live_before + 1) << "hm_destroy leaves the value";
    free(kept);
    EXPECT_EQ(alloc_live_blocks(), live_before);
}

TEST(Release, DeleteFreesTheEntryAndHandsBackTheValue) {
    hm_map *map = hm_create(8, fnv1a, 0.75f);
    ASSERT_TRUE(hm_put(map, "a", token(1)));
    const long live_before = alloc_live_blocks();
    EXPECT_EQ(hm_delete(map, "a"), token(1));
    EXPECT_EQ(alloc_live_blocks(), live_before - 1);
    hm_destroy(map);
}

}  // namespace

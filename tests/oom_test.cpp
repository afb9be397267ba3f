// Allocation failures, injected with fault_injector.c: every
// allocating call is run with its 1st, 2nd, ... allocation failing until it
// succeeds, and after each failure the map must read exactly as before,
// the supplier must not have run, no block may be left behind, and nothing
// may have been printed.
#include <gtest/gtest.h>

#include <string>

#include "fault_injector.h"
#include "test_support.h"

using namespace hm_test;

namespace {

// The layout holds each key with its value pointer in chain order, so comparing it catches a
// reordered chain or a changed value as well as a lost entry.
struct Snapshot {
    size_t size;
    size_t capacity;
    Layout layout;
};

Snapshot snapshot(const hm_map *map) { return {hm_size(map), hm_capacity(map), layout_of(map)}; }

enum class Insert { Put, GetOrPut };

class OutOfMemory : public ::testing::TestWithParam<std::tuple<Insert, bool>> {};

// For a key that makes c buckets grow, attempt 1 fails the new bucket array and leaves c, attempt
// 2 grows to 2c and then fails the entry, and attempt 3 finds the table already grown, needs one
// allocation and succeeds. With no growth due, attempt 1 fails the entry and attempt 2 succeeds.
TEST_P(OutOfMemory, LeavesTheMapAsItWasAcrossManyGrowths) {
    const Insert insert = std::get<0>(GetParam());
    const bool persistent = std::get<1>(GetParam());
    MapPtr owner = make_map(1);
    hm_map *map = owner.get();
    ASSERT_NE(map, nullptr);
    std::vector<std::string> keys;
    // hm_put stores token(5); the supplier gives token(7).
    auto value_of = [&](const std::string &) {
        return insert == Insert::Put ? token(5) : token(7);
    };
    size_t untouched = 0;
    size_t grown_then_failed = 0;

    for (int i = 0; i < 190; ++i) {
        // The products differ for each i, up to 189 * 7919 = 1496691, so every insertion brings a
        // new key and must add exactly one entry.
        const std::string key = "k" + std::to_string(i * 7919);
        for (size_t nth = 1;; ++nth) {
            // Taken again for each attempt: one that failed after growing has changed the capacity
            // for good, and the next must be compared with the doubled table.
            const Snapshot before = snapshot(map);
            const long live_before = fault_live_blocks();
            supplier_calls = 0;

            bool stored = false;
            const Output output = capture_output([&] {
                // Only the insertion lies between arming and disarming, so the capture and the
                // assertions neither use up the nth allocation nor meet the failure.
                fault_arm(nth, persistent);
                stored = insert == Insert::Put
                             ? hm_put(map, key.c_str(), token(5))
                             : hm_get_or_put_if_absent(map, key.c_str(), supply_seven) != nullptr;
                fault_disarm();
            });
            EXPECT_EQ(output.out + output.err, "") << "the library prints nothing, failing or not";

            if (!fault_injected()) {
                ASSERT_TRUE(stored) << key;
                EXPECT_EQ(supplier_calls, insert == Insert::GetOrPut ? 1 : 0);
                EXPECT_EQ(fault_live_blocks(), live_before + 1) << "one block per entry";
                break;
            }
            ASSERT_FALSE(stored) << key << " with allocation " << nth << " failing";
            EXPECT_EQ(supplier_calls, 0);
            EXPECT_EQ(fault_live_blocks(), live_before) << "a failed call keeps no block";
            EXPECT_EQ(hm_size(map), before.size);
            if (hm_capacity(map) == before.capacity) {
                ++untouched;  // the growth or, with no growth due, the entry failed
                EXPECT_EQ(layout_of(map), before.layout);
            } else {
                // The entry allocation failed after a growth, which stays.
                ++grown_then_failed;
                EXPECT_EQ(hm_capacity(map), 2 * before.capacity);
                // A key joins keys only once it is stored, so the expected table holds just the
                // earlier ones, spread over twice the buckets with insertion order kept in each
                // chain.
                EXPECT_EQ(layout_of(map), expected_layout(keys, fnv1a, hm_capacity(map), value_of));
            }
            // Attempts 1 and 2 may fail, a third may not; this also keeps an insertion that never
            // succeeds from looping for ever.
            ASSERT_LE(nth, 2U) << "an insertion makes at most two allocations";
        }
        keys.push_back(key);
    }
    EXPECT_EQ(hm_size(map), keys.size());
    EXPECT_EQ(hm_capacity(map), 256U);
    EXPECT_EQ(grown_then_failed, 8U) << "one for each of the growths from 1 to 256 buckets";
    EXPECT_EQ(untouched, keys.size()) << "the first allocation of every insertion";

    const long live_before = fault_live_blocks();
    owner.reset();
    EXPECT_EQ(fault_live_blocks(), live_before - static_cast<long>(keys.size()) - 2)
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
        // Attempts 1 and 2 each fail one of the two allocations, and the second must also give
        // back the block already obtained. Attempt 3 meets no failure and ends the loop.
        for (size_t nth = 1;; ++nth) {
            const long live_before = fault_live_blocks();
            hm_map *map = nullptr;
            const Output output = capture_output([&] {
                fault_arm(nth, persistent);
                map = hm_create(16, fnv1a, 0.75f);
                fault_disarm();
            });
            EXPECT_EQ(output.out + output.err, "") << "the library prints nothing, failing or not";
            if (!fault_injected()) {
                ASSERT_NE(map, nullptr);
                EXPECT_EQ(nth, 3U) << "the record and the bucket array";
                EXPECT_EQ(fault_live_blocks(), live_before + 2);
                hm_destroy(map);
                EXPECT_EQ(fault_live_blocks(), live_before);
                break;
            }
            EXPECT_EQ(map, nullptr);
            EXPECT_EQ(fault_live_blocks(), live_before);
        }
    }
}

TEST(OutOfMemory, BucketStatsPrintsTheSameReportWithoutItsHistogram) {
    // Without memory for its histogram, bucketStats counts the eleven printed
    // rows on the stack and leaves longer chains out: 11 is the first length
    // it must leave out, 13 one beyond.
    for (int longest : {11, 13}) {
        // The load factor of 1e9 keeps the table at 4 buckets. Multiples of 4 all chain in bucket
        // 0, "1" and "5" share bucket 1, "2" is alone in bucket 2 and bucket 3 stays empty.
        // Lengths 0, 1 and 2 thus get a quarter each, and the last quarter belongs to the long
        // chain, which has no row.
        MapPtr owner = make_map(4, numeric_hash, 1e9f);
        hm_map *map = owner.get();
        for (int i = 0; i < longest; ++i) {
            hm_put(map, std::to_string(i * 4).c_str(), token(1));
        }
        for (const char *key : {"1", "5", "2"}) {
            hm_put(map, key, token(1));
        }
        const long live_before_report = fault_live_blocks();
        const std::string expected = capture_stdout([&] { bucketStats(map); });
        EXPECT_EQ(fault_live_blocks(), live_before_report) << "bucketStats releases its histogram";
        for (bool persistent : {false, true}) {
            long live_before = 0;
            long live_after = 0;
            const std::string text = capture_stdout([&] {
                live_before = fault_live_blocks();
                // Failing the first allocation takes the histogram away. The check of
                // fault_injected() below proves that the report really ran without it; equal text
                // alone would not. Both block counts are read right beside the call, before the
                // captured text is returned.
                fault_arm(1, persistent);
                bucketStats(map);
                fault_disarm();
                live_after = fault_live_blocks();
            });
            EXPECT_TRUE(fault_injected());
            EXPECT_EQ(text, expected) << "a chain of " << longest;
            EXPECT_EQ(live_after, live_before);
        }
    }
}

// A kernel older than 5.14 refuses the advice that maps a new bucket array
// of 4 MiB or more at once. It is only advice: growth goes on without it.
// Load factor 0 doubles before every insertion into a non-empty map, so 22
// keys reach 2^21 buckets, past the advice's threshold three times.
TEST(Prefault, ARefusedAdviceLeavesGrowthAsItWas) {
    for (bool refuse : {false, true}) {
        const long advice_before = fault_advice_calls();
        fault_refuse_advice(refuse);
        MapPtr owner = make_map(1, fnv1a, 0.0f);
        std::vector<std::string> keys;
        bool stored = true;
        for (int i = 0; i < 22 && stored; ++i) {
            keys.push_back("key " + std::to_string(i));
            stored = hm_put(owner.get(), keys.back().c_str(), token(1));
        }
        // Switched off before the first ASSERT, which may return early and would otherwise leave
        // the refusal on for later tests. The loop stops through stored instead of asserting for
        // the same reason.
        fault_refuse_advice(false);
        ASSERT_TRUE(stored) << "refused: " << refuse << ", at " << keys.size() << " keys";
        // At eight bytes a bucket, 4 MiB is 2^19 buckets, so the growths to 2^19, 2^20 and 2^21
        // ask once each. The count is the same in both passes: a refusal does not stop later
        // growths from asking.
        EXPECT_EQ(fault_advice_calls() - advice_before, 3) << "the advice was asked";
        EXPECT_EQ(hm_capacity(owner.get()), size_t{1} << 21);
        EXPECT_EQ(layout_of(owner.get()),
                  expected_layout(keys, fnv1a, size_t{1} << 21,
                                  [](const std::string &) { return token(1); }));
    }
}

TEST(Release, ClearFullFreesEveryValueAndDestroyFreesTheRest) {
    const long live_before = fault_live_blocks();
    MapPtr owner = make_map(2, constant_hash);
    hm_map *map = owner.get();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(hm_put(map, std::to_string(i).c_str(), malloc(8)));
    }
    hm_put(map, "null", nullptr);
    // The record and the bucket array make 2, however often the array was replaced by a larger
    // one. The null value has an entry but no block of its own, hence 51 entries and 50 values.
    EXPECT_EQ(fault_live_blocks(), live_before + 2 + 51 + 50);
    hm_clear_full(map);
    EXPECT_EQ(fault_live_blocks(), live_before + 2) << "entries and values are gone";

    void *kept = malloc(8);
    ASSERT_TRUE(hm_put(map, "kept", kept));
    hm_clear(map);
    EXPECT_EQ(fault_live_blocks(), live_before + 3) << "hm_clear leaves the value";
    ASSERT_TRUE(hm_put(map, "kept", kept));
    // The value is still the test's to free: had hm_destroy() released it, the count would fall to
    // live_before and the free() below would be a second one.
    owner.reset();
    EXPECT_EQ(fault_live_blocks(), live_before + 1) << "hm_destroy leaves the value";
    free(kept);
    EXPECT_EQ(fault_live_blocks(), live_before);
}

TEST(Release, DeleteFreesTheEntryAndHandsBackTheValue) {
    const MapPtr map = make_map(8);
    ASSERT_TRUE(hm_put(map.get(), "a", token(1)));
    const long live_before = fault_live_blocks();
    EXPECT_EQ(hm_delete(map.get(), "a"), token(1));
    EXPECT_EQ(fault_live_blocks(), live_before - 1);
}

}  // namespace

// hm_visit() and its stop rules, and the exact text of both reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace hm_test;

namespace {

// A map of capacity 8 and a very high load factor with the chains
//   bucket 1: 1 9   bucket 3: 3   bucket 6: 6 14 22
MapPtr sample_map() {
    // Six keys are far below 100 per bucket, so the table stays at 8. Keys 14 and 22 both leave 6
    // modulo 8 and 9 leaves 1; each chain keeps the order of insertion, whatever was put in
    // between.
    MapPtr map = make_map(8, numeric_hash, 100.0f);
    for (const char *key : {"1", "6", "9", "3", "14", "22"}) {
        EXPECT_TRUE(hm_put(map.get(), key, token(1)));
    }
    return map;
}

// The visitors record calls into a trace and stop where the case says.
std::string trace;
std::string stop_at_key;
size_t stop_at_bucket = SIZE_MAX;

// The call is recorded before the decision, so the entry that stops the walk is the last thing in
// the trace. The comparison is by content, since stop_at_key is a std::string.
bool trace_entry(size_t bucket, const char *key, void *) {
    trace += "e" + std::to_string(bucket) + ":" + key + " ";
    return key != stop_at_key;
}

bool trace_bucket(size_t bucket, size_t count) {
    trace += "b" + std::to_string(bucket) + "=" + std::to_string(count) + " ";
    return bucket != stop_at_bucket;
}

// A bucket's entries come before its count, and a stop by either visitor ends the whole walk.
// Stopping at "3" therefore ends with e3:3 and no b3=1, although 3 is the last entry of its chain;
// stopping at "14" drops 22 as well as b6=3.
TEST(Visit, FollowsBucketAndChainOrderAndItsStopRules) {
    const struct {
        const char *name;
        bool buckets, entries;
        const char *stop_key;
        size_t stop_bucket;
        const char *expected;
    } cases[] = {
        {"bucket visitor only", true, false, "", SIZE_MAX,
         "b0=0 b1=2 b2=0 b3=1 b4=0 b5=0 b6=3 b7=0 "},
        {"entry visitor only", false, true, "", SIZE_MAX, "e1:1 e1:9 e3:3 e6:6 e6:14 e6:22 "},
        {"both", true, true, "", SIZE_MAX,
         "b0=0 e1:1 e1:9 b1=2 b2=0 e3:3 b3=1 b4=0 b5=0 e6:6 e6:14 e6:22 b6=3 b7=0 "},
        {"entry stops at the head of a chain", true, true, "3", SIZE_MAX,
         "b0=0 e1:1 e1:9 b1=2 b2=0 e3:3 "},
        {"entry stops in the middle of a chain", true, true, "14", SIZE_MAX,
         "b0=0 e1:1 e1:9 b1=2 b2=0 e3:3 b3=1 b4=0 b5=0 e6:6 e6:14 "},
        {"bucket stops", true, true, "", 3, "b0=0 e1:1 e1:9 b1=2 b2=0 e3:3 b3=1 "},
        {"bucket stops at an empty bucket", true, false, "", 0, "b0=0 "},
        {"bucket stops at the last bucket", true, true, "", 7,
         "b0=0 e1:1 e1:9 b1=2 b2=0 e3:3 b3=1 b4=0 b5=0 e6:6 e6:14 e6:22 b6=3 b7=0 "},
        {"no visitors", false, false, "", SIZE_MAX, ""},
    };
    const MapPtr map = sample_map();
    for (const auto &c : cases) {
        // The trace and both stop rules are globals, so each case must set all three or it would
        // inherit them from the one before.
        trace.clear();
        stop_at_key = c.stop_key;
        stop_at_bucket = c.stop_bucket;
        hm_visit(map.get(), c.buckets ? trace_bucket : nullptr, c.entries ? trace_entry : nullptr);
        EXPECT_EQ(trace, c.expected) << c.name;
    }
}

TEST(PrintStructure, ListsEveryBucketWithItsKeysInChainOrder) {
    const MapPtr empty = make_map(4);
    EXPECT_EQ(capture_stdout([&] { hm_print_structure(empty.get()); }),
              "bucket 0 : \nbucket 1 : \nbucket 2 : \nbucket 3 : \n");

    // Keys are printed whole, however long.
    const MapPtr long_keys = make_map(2, constant_hash);
    // Hash 42 puts both keys in bucket 0 of 2. The second arrives at a load of 1 / 2, below 0.75,
    // so the table does not grow and the text has just two lines.
    const std::string hundred(100, 'h');
    const std::string mebibyte(size_t{1} << 20, 'm');
    ASSERT_TRUE(hm_put(long_keys.get(), hundred.c_str(), token(1)));
    ASSERT_TRUE(hm_put(long_keys.get(), mebibyte.c_str(), token(1)));
    EXPECT_EQ(capture_stdout([&] { hm_print_structure(long_keys.get()); }),
              "bucket 0 : (" + hundred + ") (" + mebibyte + ") \nbucket 1 : \n");

    const MapPtr map = sample_map();
    EXPECT_EQ(capture_stdout([&] { hm_print_structure(map.get()); }),
              "bucket 0 : \n"
              "bucket 1 : (1) (9) \n"
              "bucket 2 : \n"
              "bucket 3 : (3) \n"
              "bucket 4 : \n"
              "bucket 5 : \n"
              "bucket 6 : (6) (14) (22) \n"
              "bucket 7 : \n");
}

// The rows for lengths 0 to 10, given as the fraction of each.
std::string report(const std::vector<const char *> &rows, const char *load_factor) {
    std::string text;
    // A case lists rows only up to its last non-zero one; the rest are filled in as zero. The load
    // factor line ends without a newline.
    for (size_t length = 0; length < 11; ++length) {
        text += std::to_string(length) + " - " +
                (length < rows.size() ? rows[length] : "0.000000") + "\n";
    }
    return text + "loadfactor=" + load_factor;
}

struct StatsCase {
    const char *name;
    size_t capacity;
    std::vector<const char *> keys;  // placed by numeric_hash
    std::vector<const char *> rows;
    const char *load_factor;
};

TEST(BucketStats, PrintsElevenRowsAndTheLoadFactor) {
    // In the case with a chain longer than 10, twelve even keys fill bucket 0 and "1" sits in
    // bucket 1: length 1 gets 1 / 2, the other half has no row, and the load is 13 / 2 = 6.5. In
    // the last case 125 / 128 = 0.9765625 and 3 / 128 = 0.0234375 are exact ties at six decimals,
    // which go to the even digit: 0.976562 and 0.023438.
    const StatsCase cases[] = {
        {"empty, one bucket", 1, {}, {"1.000000"}, "0.000000"},
        {"empty, 128 buckets", 128, {}, {"1.000000"}, "0.000000"},
        {"chains of 2, 0, 1, 1",
         4,
         {"0", "4", "2", "3"},
         {"0.250000", "0.500000", "0.250000"},
         "1.000000"},
        {"a third of the buckets", 8, {"1", "2", "3"}, {"0.625000", "0.375000"}, "0.375000"},
        {"a chain of 10 in one bucket",
         1,
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
         {"0.000000", "0.000000", "0.000000", "0.000000", "0.000000", "0.000000", "0.000000",
          "0.000000", "0.000000", "0.000000", "1.000000"},
         "10.000000"},
        {"a chain longer than 10 is counted but not printed",
         2,
         {"0", "2", "4", "6", "8", "10", "12", "14", "16", "18", "20", "22", "1"},
         {"0.000000", "0.500000"},
         "6.500000"},
        {"fractions rounded as %f rounds them",
         128,
         {"1", "2", "3"},
         {"0.976562", "0.023438"},
         "0.023438"},
    };
    for (const StatsCase &c : cases) {
        const MapPtr map = make_map(c.capacity, numeric_hash, 1e9f);
        for (const char *key : c.keys) {
            hm_put(map.get(), key, token(1));
        }
        // The fractions are worked out for this capacity, so a table that grew would make the
        // comparison below meaningless.
        ASSERT_EQ(hm_capacity(map.get()), c.capacity) << c.name;
        EXPECT_EQ(capture_stdout([&] { bucketStats(map.get()); }), report(c.rows, c.load_factor))
            << c.name;
    }
}

// A load factor of 0 doubles the table before every insertion into a
// non-empty map, so k keys reach 2^(k - 1) buckets: tables past what 16-bit
// counters and single-precision fractions can report.
TEST(BucketStats, CountsPastSixteenBitsAndDividesInDoublePrecision) {
    // 17 keys reach 2^16 = 65536 buckets, one more than a 16-bit counter can hold, and clearing
    // makes them all empty. 26 keys reach 2^25, and deleting 9 leaves 17: 17 / 2^25 is about
    // 0.00000051, printed as 0.000001. The nearest float to the empty share is about 0.99999952,
    // which would print as 1.000000.
    const struct {
        const char *name;
        int keys;
        int deleted;
        bool cleared;
        std::vector<const char *> rows;
        const char *load_factor;
    } cases[] = {
        {"65,536 empty buckets", 17, 0, true, {"1.000000"}, "0.000000"},
        // 1 - 17 / 2^25 is 0.99999949...; in single precision it would be 1.
        {"17 keys in 2^25 buckets", 26, 9, false, {"0.999999", "0.000001"}, "0.000001"},
    };
    for (const auto &c : cases) {
        const MapPtr map = make_map(1, numeric_hash, 0.0f);  // one key a bucket
        for (int i = 0; i < c.keys; ++i) {
            ASSERT_TRUE(hm_put(map.get(), std::to_string(i).c_str(), token(1)));
        }
        for (int i = 0; i < c.deleted; ++i) {
            ASSERT_EQ(hm_delete(map.get(), std::to_string(i).c_str()), token(1));
        }
        if (c.cleared) {
            hm_clear(map.get());
        }
        // Checked after the deletions and the clearing, so it also shows that neither shrinks the
        // table; the expected fractions depend on that.
        ASSERT_EQ(hm_capacity(map.get()), size_t{1} << (c.keys - 1)) << c.name;
        EXPECT_EQ(capture_stdout([&] { bucketStats(map.get()); }), report(c.rows, c.load_factor))
            << c.name;
    }
}

}  // namespace

// The check of the map's own report: bucketStats' text is accepted only as
// it prints the chains that hm_visit() reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bucket_stats.h"
#include "test_support.h"

using namespace hm_test;

namespace {

TEST(BucketStatsCheck, AcceptsBucketStatsOnlyAsItPrintsTheMapsChains) {
    // Chains 2, 0, 1, 1 in 4 buckets, and a chain of 12 beyond the printed rows.
    hm_map *map = hm_create(4, numeric_hash, 100.0f);
    for (const char *key : {"0", "4", "2", "3"}) {
        hm_put(map, key, token(1));
    }
    const std::string text = capture_stdout([&] { bucketStats(map); });
    char why[256] = "";
    const std::vector<size_t> histogram = {1, 2, 1};
    EXPECT_TRUE(bucket_stats_agree(text.c_str(), histogram.data(), 2, 4, 4, why, sizeof why))
        << why;

    const std::vector<size_t> wrong = {2, 1, 1};
    EXPECT_FALSE(bucket_stats_agree(text.c_str(), wrong.data(), 2, 4, 4, why, sizeof why));
    EXPECT_NE(std::string(why).find("\"0 - 0.250000\""), std::string::npos) << why;
    EXPECT_FALSE(bucket_stats_agree(text.c_str(), histogram.data(), 2, 4, 5, why, sizeof why))
        << "the load factor is checked";
    const std::string truncated = text.substr(0, text.find("10 - "));
    EXPECT_FALSE(bucket_stats_agree(truncated.c_str(), histogram.data(), 2, 4, 4, why, sizeof why));
    EXPECT_FALSE(
        bucket_stats_agree((text + "\n").c_str(), histogram.data(), 2, 4, 4, why, sizeof why));
    hm_destroy(map);

    map = hm_create(1, constant_hash, 100.0f);
    for (int i = 0; i < 12; ++i) {
        hm_put(map, std::to_string(i).c_str(), token(1));
    }
    std::vector<size_t> long_chain(13, 0);
    long_chain[12] = 1;
    const std::string long_text = capture_stdout([&] { bucketStats(map); });
    EXPECT_TRUE(
        bucket_stats_agree(long_text.c_str(), long_chain.data(), 12, 1, 12, why, sizeof why))
        << why;
    hm_destroy(map);
}

}  // namespace

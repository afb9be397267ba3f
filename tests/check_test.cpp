// The parts of hashmap-check that its verdicts rest on: the hash adapters
// against known answers, the p-value function against chi-squared
// quantiles, the binning of the test, and the check of bucketStats' text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <murmurhash.h>
#include <wyhash/wyhash.h>

#include "check_craft.h"
#include "check_hashes.h"
#include "check_keys.h"
#include "check_measure.h"
#include "check_plan.h"
#include "check_stats.h"
#include "test_support.h"

using namespace hm_test;

namespace {

TEST(CheckHashes, GiveTheirKnownAnswers) {
    const struct {
        const char *hash;
        const char *key;
        uint64_t expected;
    } cases[] = {
        // The FNV authors' test suite.
        {"fnv1a", "", 0xcbf29ce484222325},
        {"fnv1a", "a", 0xaf63dc4c8601ec8c},
        {"fnv1a", "foobar", 0x85944171f73967e8},
        // From the definitions: 5381 * 33 + 'a', and 'a' + 'b' + ('a' << 6) + ('a' << 16) - 'a'.
        {"djb2", "", 5381},
        {"djb2", "a", 177670},
        {"sdbm", "a", 97},
        {"sdbm", "ab", 6363201},
        // MurmurHash3 x64 128, seed 0, first half.
        {"murmur3", "", 0},
        {"murmur3", "hello", 0xcbd8a7b341bd9b02},
        // xxHash's own sanity check of XXH3 64 on empty input.
        {"xxh3", "", 0x2d06800538d394c2},
        // wyhash's published vectors belong to other versions: these were
        // computed once from Debian's libwyhash-dev 0~2.gbp234f0c6-1.
        {"wyhash", "", 0x42bc986dc5eec4d3},
        {"wyhash", "a", 0x6cf84e5a2465e867},
        {"wyhash", "hello", 0x8a530a885be59d42},
        // The reference vectors for the key 00 01 ... 0f and empty input
        // (SipHash-1-3 as in Rust's core::hash::SipHasher13 tests).
        {"siphash24", "", 0x726fdb47dd0e0e31},
        {"siphash13", "", 0xabac0158050fc4dc},
        {"first-byte", "abc", 'a'},
        {"first-byte", "", 0},
        {"byte-sum", "abc", 'a' + 'b' + 'c'},
    };
    std::set<std::string> covered;
    for (const auto &c : cases) {
        const check_hash *hash = check_hash_find(c.hash);
        ASSERT_NE(hash, nullptr) << c.hash;
        EXPECT_EQ(hash->function(c.key), c.expected) << c.hash << "(\"" << c.key << "\")";
        covered.insert(c.hash);
    }
    for (size_t i = 0; i < check_hash_count; ++i) {
        EXPECT_EQ(covered.count(check_hashes[i].name), 1U)
            << check_hashes[i].name << " has no known answer";
    }
    EXPECT_EQ(check_hash_find("md5"), nullptr);
}

TEST(CheckStats, PValuesMatchChiSquaredQuantiles) {
    // Upper-tail quantiles from the standard chi-squared tables.
    const struct {
        double df;
        double chi2;
        double p;
    } cases[] = {
        {1, 3.841459, 0.05},     {1, 6.634897, 0.01},      {1, 10.827566, 0.001},
        {2, 5.991465, 0.05},     {2, 13.815511, 0.001},    {3, 0.351846, 0.95},
        {3, 7.814728, 0.05},     {4, 9.487729, 0.05},      {5, 20.515006, 0.001},
        {10, 2.558212, 0.99},    {10, 18.307038, 0.05},    {30, 43.772972, 0.05},
        {100, 124.342113, 0.05}, {100, 149.449252, 0.001},
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(chi2_p_value(c.chi2, c.df) / c.p, 1.0, 1e-5)
            << "df " << c.df << ", chi2 " << c.chi2;
    }
    // Closed forms over both branches of the computation, far into the tail.
    for (double x : {0.0, 0.5, 2.0, 7.0, 50.0, 300.0, 1300.0}) {
        EXPECT_NEAR(chi2_p_value(x, 2) / std::exp(-x / 2), 1.0, 1e-9) << x;
        EXPECT_NEAR(chi2_p_value(x, 4) / (std::exp(-x / 2) * (1 + x / 2)), 1.0, 1e-9) << x;
    }
    EXPECT_TRUE(std::isnan(gamma_q(0, 1)));
    EXPECT_TRUE(std::isnan(gamma_p(1, -1)));
}

TEST(CheckStats, PoissonTailsCompleteTheDistribution) {
    for (double mean : {0.001, 0.75, 3.0, 40.0}) {
        double below = 0;
        for (size_t k = 0; k < 120; ++k) {
            EXPECT_NEAR(below + poisson_tail(k, mean), 1.0, 1e-12)
                << "mean " << mean << ", k " << k;
            below += poisson_pmf(k, mean);
        }
    }
    EXPECT_DOUBLE_EQ(poisson_pmf(0, 0.75), std::exp(-0.75));
}

TEST(CheckStats, ChiSquaredMergesBinsExpectingFewerThanFive) {
    // 1000 buckets, mean 0.5: 606.5, 303.3, 75.8, 12.6 buckets expected at
    // lengths 0 to 3, and 1.75 from 4 up, which joins the bin of 3.
    const double buckets = 1000;
    const std::vector<size_t> histogram = {600, 310, 70, 15, 4, 1};
    const chi2_test test = chi2_poisson(histogram.data(), 5, 1000, 0.5);
    double chi2 = 0;
    const double observed[] = {600, 310, 70, 20};
    for (size_t bin = 0; bin < 4; ++bin) {
        const double expected = buckets * (bin < 3 ? poisson_pmf(bin, 0.5) : poisson_tail(3, 0.5));
        chi2 += (observed[bin] - expected) * (observed[bin] - expected) / expected;
    }
    EXPECT_EQ(test.df, 2);
    EXPECT_NEAR(test.chi2, chi2, 1e-9);
    EXPECT_NEAR(test.p_value, chi2_p_value(chi2, 2), 1e-12);

    // At a large mean the short end is sparse too: its bins merge upward.
    const std::vector<size_t> crowded = {0, 0, 1, 2, 5, 8, 11, 13, 13, 11, 9, 7, 20};
    const chi2_test high = chi2_poisson(crowded.data(), crowded.size() - 1, 100, 8.0);
    EXPECT_GE(high.df, 1);
    EXPECT_LT(high.df, static_cast<int>(crowded.size()) - 2);

    // Ten keys in 128 buckets leave one or two bins: nothing to test.
    const std::vector<size_t> sparse = {118, 10};
    const chi2_test none = chi2_poisson(sparse.data(), 1, 128, 10.0 / 128);
    EXPECT_LT(none.df, 1);
    EXPECT_TRUE(std::isnan(none.p_value));
}

TEST(CheckStats, LookupCostsCountTheComparisons) {
    // Chains 2, 0, 1, 1: hits make 1 + 2 + 1 + 1 comparisons, misses walk 2, 1 or 1.
    const std::vector<size_t> spread = {1, 2, 1};
    const lookup_cost cost = cost_of_lookups(spread.data(), 2, 4, 4);
    EXPECT_DOUBLE_EQ(cost.square_sum, 6);
    EXPECT_DOUBLE_EQ(cost.hit, 5.0 / 4);
    EXPECT_DOUBLE_EQ(cost.miss, (2 * 2 + 1 + 1) / 4.0);
    EXPECT_DOUBLE_EQ(cost.hit_ideal, 1 + 3.0 / 8);
    EXPECT_DOUBLE_EQ(cost.miss_ideal, 1 + 3.0 / 4);
}

// Every way of hashing n keys into m buckets, each equally likely: the
// distribution of S that uniform hashing gives, exactly.
std::vector<double> exact_square_sums(int n, int m) {
    std::vector<double> probability(static_cast<size_t>(n * n + 1), 0.0);
    int ways = 1;
    for (int i = 0; i < n; ++i) {
        ways *= m;
    }
    for (int way = 0; way < ways; ++way) {
        std::vector<int> chains(static_cast<size_t>(m), 0);
        for (int key = 0, rest = way; key < n; ++key, rest /= m) {
            ++chains[static_cast<size_t>(rest % m)];
        }
        int square_sum = 0;
        for (int length : chains) {
            square_sum += length * length;
        }
        probability[static_cast<size_t>(square_sum)] += 1.0 / ways;
    }
    return probability;
}

TEST(CheckStats, CostTestAgreesWithEveryWayOfHashingSmallTables) {
    for (const auto &[n, m] : {std::pair{8, 4}, std::pair{6, 8}, std::pair{5, 8}}) {
        const std::vector<double> exact = exact_square_sums(n, m);
        // The cumulants of the shared pairs, (S - n) / 2, exactly.
        double mean = 0;
        for (size_t s = 0; s < exact.size(); ++s) {
            mean += exact[s] * (static_cast<double>(s) - n) / 2;
        }
        double variance = 0;
        double third = 0;
        for (size_t s = 0; s < exact.size(); ++s) {
            const double deviation = (static_cast<double>(s) - n) / 2 - mean;
            variance += exact[s] * deviation * deviation;
            third += exact[s] * deviation * deviation * deviation;
        }
        const cumulants pairs =
            shared_pair_cumulants(static_cast<size_t>(n), static_cast<size_t>(m));
        EXPECT_NEAR(pairs.mean, mean, 1e-9) << n << " keys in " << m << " buckets";
        EXPECT_NEAR(pairs.variance, variance, 1e-9) << n << " keys in " << m << " buckets";
        EXPECT_NEAR(pairs.third, third, 1e-9) << n << " keys in " << m << " buckets";

        // The p-value follows the exact tail, within what a smooth curve
        // over so few values of S can do.
        double tail = 0;
        for (size_t s = exact.size(); s-- > static_cast<size_t>(n);) {
            tail += exact[s];
            if (exact[s] > 0 && tail >= 0.02) {
                const double p = cost_p_value(static_cast<double>(s), static_cast<size_t>(n),
                                              static_cast<size_t>(m));
                EXPECT_GT(p / tail, 0.5) << n << " keys in " << m << " buckets, S " << s;
                EXPECT_LT(p / tail, 2.0) << n << " keys in " << m << " buckets, S " << s;
            }
        }
        EXPECT_DOUBLE_EQ(cost_p_value(n, static_cast<size_t>(n), static_cast<size_t>(m)), 1.0);
    }
    EXPECT_TRUE(std::isnan(cost_p_value(1, 1, 128)));   // one key: nothing can vary
    EXPECT_TRUE(std::isnan(cost_p_value(100, 10, 1)));  // one bucket: neither
}

// Tables filled by a well-mixed generator are what uniform hashing means:
// the p-values of both tests must fall below a level no more often than it
// says, in dense and in sparse tables alike.
TEST(CheckStats, UniformTablesAreRarelySignificant) {
    uint64_t state = 1;
    const auto next = [&state] {
        uint64_t z = (state += 0x9e3779b97f4a7c15U);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9U;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebU;
        return z ^ (z >> 31);
    };
    for (const auto &[n, m, tables] :
         {std::tuple{size_t{3000}, size_t{4096}, 1000}, std::tuple{size_t{10}, size_t{128}, 10000},
          std::tuple{size_t{2000}, size_t{64}, 1000}}) {
        int cost_hits[2] = {0, 0};  // p below 0.01 and 0.05
        int longest_hits[2] = {0, 0};
        std::vector<size_t> chains(m);
        for (int table = 0; table < tables; ++table) {
            std::fill(chains.begin(), chains.end(), 0);
            for (size_t key = 0; key < n; ++key) {
                ++chains[next() & (m - 1)];
            }
            double square_sum = 0;
            size_t longest = 0;
            for (size_t length : chains) {
                square_sum += static_cast<double>(length * length);
                longest = std::max(longest, length);
            }
            const double cost_p = cost_p_value(square_sum, n, m);
            const double longest_p = longest_chain_p_value(longest, n, m);
            for (int level = 0; level < 2; ++level) {
                cost_hits[level] += cost_p < (level == 0 ? 0.01 : 0.05);
                longest_hits[level] += longest_p < (level == 0 ? 0.01 : 0.05);
            }
        }
        for (int level = 0; level < 2; ++level) {
            // At most the level plus four standard deviations of a binomial count.
            const double expected = (level == 0 ? 0.01 : 0.05) * tables;
            const double spread = 4 * std::sqrt(expected);
            EXPECT_LE(cost_hits[level], expected + spread) << n << " keys in " << m << " buckets";
            EXPECT_LE(longest_hits[level], expected + spread) << n << " keys in " << m;
            // Dense tables reach the level: the cost test is not blind.
            if (n > m / 2) {
                EXPECT_GE(cost_hits[level], expected - spread) << n << " keys in " << m;
            }
        }
    }
}

TEST(CheckStats, LongestChainTestFollowsThePoissonTail) {
    // One bucket: the whole chain is certain.
    EXPECT_DOUBLE_EQ(longest_chain_p_value(10, 10, 1), poisson_tail(10, 10));
    EXPECT_DOUBLE_EQ(longest_chain_p_value(0, 10, 64), 1.0);
    // 100,000 keys in 262,144 buckets: 7 is unremarkable, 91 is not.
    EXPECT_GT(longest_chain_p_value(7, 100000, 262144), 0.01);
    EXPECT_LT(longest_chain_p_value(91, 100000, 262144), 1e-100);
    EXPECT_EQ(longest_chain_bound(100000, 262144), 7U);
    EXPECT_LE(longest_chain_p_value(8, 100000, 262144), 0.01);
}

TEST(CheckStats, VerdictNeedsASignificantAndMaterialCostOrAnUnlikelyChain) {
    lookup_cost cost{};
    cost.hit_ideal = 1.2;
    const struct {
        double hit;
        double cost_p;
        double longest_p;
        bool costly;
        bool long_chain;
    } cases[] = {
        {1.2, 0.5, 0.5, false, false},           // ideal
        {1.2 * 1.049, 1e-9, 0.5, false, false},  // significant, but below the tolerance
        {1.2 * 1.05, 1e-9, 0.5, true, false},    // significant and material
        {1.2 * 3, 0.002, 0.5, false, false},     // material, but chance could give it
        {1.2, 0.5, 9e-7, false, true},           // one chain too long to be chance
        {1.2, 0.5, 1e-6, false, false},         {1.2, NAN, NAN, false, false},  // nothing to test
    };
    for (const auto &c : cases) {
        cost.hit = c.hit;
        cost.p_value = c.cost_p;
        const verdict v = judge_lookups(&cost, c.longest_p, CHECK_DEFAULT_TOLERANCE);
        EXPECT_EQ(v.costly, c.costly) << c.hit << " " << c.cost_p << " " << c.longest_p;
        EXPECT_EQ(v.long_chain, c.long_chain) << c.hit << " " << c.cost_p << " " << c.longest_p;
        EXPECT_EQ(v.poor, c.costly || c.long_chain);
    }
    cost.hit = 1.2 * 1.15;
    cost.p_value = 1e-9;
    EXPECT_FALSE(judge_lookups(&cost, 0.5, 0.2).poor) << "--tolerance=20";
}

TEST(CheckMeasure, AcceptsBucketStatsOnlyAsItPrintsTheMapsChains) {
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

// The longest chain of a map from hm_create(128, hash, 0.75) holding the keys.
size_t longest_chain(const key_list &keys, hm_hash_fn hash) {
    MapPtr map = make_map(128, hash);
    for (size_t i = 0; i < keys.count; ++i) {
        EXPECT_TRUE(hm_put(map.get(), key_at(&keys, i), token(1)));
    }
    size_t longest = 0;
    for (const auto &chain : layout_of(map.get())) {
        longest = std::max(longest, chain.size());
    }
    return longest;
}

TEST(CheckCraft, EveryConstructionFillsOneBucketAndTheKeyedHashSpreadsIt) {
    for (size_t i = 0; i < check_hash_count; ++i) {
        const check_hash &builtin = check_hashes[i];
        if (builtin.kind == HASH_WEAK) {
            continue;
        }
        const judged_hash hash = {builtin.name, builtin.function, builtin.kind, nullptr};
        for (size_t count : {size_t{100}, size_t{1000}}) {
            unsigned bits = 0;
            ASSERT_TRUE(final_log2_capacity(128, 0.75f, count, &bits));
            key_list keys{};
            ASSERT_TRUE(craft_keys(&hash, count, bits, 60, &keys)) << builtin.name;
            EXPECT_EQ(keys.count, count) << builtin.name;
            EXPECT_GE(shared_low_bits(&keys, builtin.function), bits) << builtin.name;
            // Every key in one chain of the real map, and distinct, since
            // the map counts each once.
            EXPECT_EQ(longest_chain(keys, builtin.function), count) << builtin.name;
            EXPECT_LE(longest_chain(keys, check_private_hash), 12U) << builtin.name;
            std::set<std::string> distinct;
            const bool printable = construction_for(&hash) != CRAFT_DIFFERENTIAL &&
                                   construction_for(&hash) != CRAFT_ZERO_PRODUCT;
            for (size_t k = 0; k < keys.count; ++k) {
                const std::string key = key_at(&keys, k);
                distinct.insert(key);
                EXPECT_EQ(key.size(), keys.length) << builtin.name;
                EXPECT_EQ(key.find_first_of("\r\n"), std::string::npos) << builtin.name;
                if (printable) {
                    EXPECT_TRUE(std::all_of(key.begin(), key.end(),
                                            [](char c) { return c >= 0x20 && c <= 0x7e; }))
                        << builtin.name << ": " << key;
                }
            }
            EXPECT_EQ(distinct.size(), count) << builtin.name;
            key_list_free(&keys);
        }
    }
}

// The keys for MurmurHash3 and wyhash do not depend on the seed: seeding
// these hashes is no defence.
TEST(CheckCraft, SeededHashesCollideOnTheSameKeys) {
    for (const char *name : {"murmur3", "wyhash"}) {
        const check_hash *builtin = check_hash_find(name);
        const judged_hash hash = {builtin->name, builtin->function, builtin->kind, nullptr};
        key_list keys{};
        ASSERT_TRUE(craft_keys(&hash, 64, 16, 60, &keys));
        for (uint32_t seed : {1U, 0xdeadbeefU}) {
            std::set<uint64_t> hashes;
            for (size_t k = 0; k < keys.count; ++k) {
                const char *key = key_at(&keys, k);
                uint64_t out[2] = {0, 0};
                if (std::string(name) == "murmur3") {
                    lmmh_x64_128(key, static_cast<unsigned>(keys.length), seed, out);
                } else {
                    out[0] = wyhash(key, keys.length, seed, check_wyhash_secret);
                }
                hashes.insert(out[0]);
            }
            EXPECT_EQ(hashes.size(), 1U) << name << " with seed " << seed;
        }
        key_list_free(&keys);
    }
}

// The reader's own map is keyed at random: keys crafted against XXH3, which
// would all share one chain there under XXH3, spread as random keys do.
TEST(CheckKeys, CraftedKeysSpreadInTheReadersMap) {
    const check_hash *xxh3 = check_hash_find("xxh3");
    const judged_hash hash = {xxh3->name, xxh3->function, xxh3->kind, nullptr};
    key_list crafted{};
    ASSERT_TRUE(craft_keys(&hash, 1000, 16, 60, &crafted));
    ASSERT_TRUE(check_private_hash_init());
    key_set keys{};
    ASSERT_TRUE(key_set_init(&keys, 1e9));
    for (size_t k = 0; k < crafted.count; ++k) {
        ASSERT_EQ(key_set_add(&keys, key_at(&crafted, k)), KEYS_OK);
    }
    EXPECT_EQ(keys.count, crafted.count);
    size_t longest = 0;
    for (const auto &chain : layout_of(keys.seen)) {
        longest = std::max(longest, chain.size());
    }
    EXPECT_LE(longest, 12U);
    key_set_free(&keys);
    key_list_free(&crafted);
}

}  // namespace

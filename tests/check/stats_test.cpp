// The statistics that hashmap-check's verdicts rest on: the p-value
// functions against chi-squared quantiles and exact distributions, the
// binning of the shape test, the cost of lookups, and the verdict's rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "core/stats.h"

namespace {

TEST(Stats, PValuesMatchChiSquaredQuantiles) {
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

TEST(Stats, PoissonTailsCompleteTheDistribution) {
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

TEST(Stats, ChiSquaredMergesBinsExpectingFewerThanFive) {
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

TEST(Stats, LookupCostsCountTheComparisons) {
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

TEST(Stats, CostTestAgreesWithEveryWayOfHashingSmallTables) {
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
TEST(Stats, UniformTablesAreRarelySignificant) {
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

TEST(Stats, LongestChainTestFollowsThePoissonTail) {
    // One bucket: the whole chain is certain.
    EXPECT_DOUBLE_EQ(longest_chain_p_value(10, 10, 1), poisson_tail(10, 10));
    EXPECT_DOUBLE_EQ(longest_chain_p_value(0, 10, 64), 1.0);
    // 100,000 keys in 262,144 buckets: 7 is unremarkable, 91 is not.
    EXPECT_GT(longest_chain_p_value(7, 100000, 262144), 0.01);
    EXPECT_LT(longest_chain_p_value(91, 100000, 262144), 1e-100);
    EXPECT_EQ(longest_chain_bound(100000, 262144), 7U);
    EXPECT_LE(longest_chain_p_value(8, 100000, 262144), 0.01);
}

TEST(Stats, VerdictNeedsASignificantAndMaterialCostOrAnUnlikelyChain) {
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
        const verdict v = judge_lookups(&cost, c.longest_p, 1000, 1024, CHECK_DEFAULT_TOLERANCE);
        EXPECT_EQ(v.costly, c.costly) << c.hit << " " << c.cost_p << " " << c.longest_p;
        EXPECT_EQ(v.long_chain, c.long_chain) << c.hit << " " << c.cost_p << " " << c.longest_p;
        EXPECT_EQ(v.poor, c.costly || c.long_chain);
    }
    cost.hit = 1.2 * 1.15;
    cost.p_value = 1e-9;
    EXPECT_FALSE(judge_lookups(&cost, 0.5, 1000, 1024, 0.2).poor) << "--tolerance=20";
}

// Where even every key in one chain would pass both tests, the verdict is
// that the keys are too few to tell, never "good".
TEST(Stats, KeysTooFewToTellAreNeverCalledGood) {
    const struct {
        size_t n;
        size_t m;
        bool too_few;
    } cases[] = {
        {0, 16, true},       {1, 16, true},   {2, 16, true},  // one chain of 2 is chance
        {3, 16, true},       {3, 128, false},                 // a chain of 3 in 128 buckets is not
        {12, 16, false},     {1000, 1, true},                 // one bucket: nothing to compare
        {1000, 2048, false},
    };
    for (const auto &c : cases) {
        // The keys as evenly spread as they can be: good, or too few.
        std::vector<size_t> histogram(2, 0);
        histogram[0] = c.m > c.n ? c.m - c.n : 0;
        histogram[1] = c.n < c.m ? c.n : 0;
        const lookup_cost cost = cost_of_lookups(histogram.data(), 1, c.n, c.m);
        const verdict v = judge_lookups(&cost, 1.0, c.n, c.m, CHECK_DEFAULT_TOLERANCE);
        EXPECT_FALSE(v.poor) << c.n << " keys in " << c.m;
        EXPECT_EQ(v.too_few, c.too_few) << c.n << " keys in " << c.m;
    }
}

}  // namespace

// The plan of a run: the comparisons and the memory it needs are known
// before any key goes in, every run that passes a budget is refused with
// what fits, and what fits does fit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/plan.h"

namespace {

TEST(Plan, IdealComparisonsFollowTheGrowthRule) {
    // 8 keys into 4 buckets at load factor 1: the insertions at sizes 0..5
    // look their keys up in 4 buckets (the one at size 5 before it grows
    // the table), those at sizes 6 and 7 in 8.
    EXPECT_DOUBLE_EQ(ideal_insert_comparisons(8, 4, 1.0f),
                     (0 + 1 + 2 + 3 + 4 + 5) / 4.0 + (6 + 7) / 8.0);
    // A load factor that never grows: n(n - 1) / 2 over the 128 buckets.
    EXPECT_DOUBLE_EQ(ideal_insert_comparisons(1000, 128, 1e30f), 1000.0 * 999 / 2 / 128);
}

TEST(Plan, RefusesTooManyComparisonsWithALoadFactorThatFits) {
    const budget limits = {1e12, 1e9};
    const plan quadratic = {30000000, 30000000 * 48.0, 128, 1e6f, 1};
    char why[1024];
    ASSERT_FALSE(plan_fits(&quadratic, &limits, "from the input", why, sizeof why));
    const std::string message = why;
    EXPECT_NE(message.find("more than the 1e+09 that --max-comparisons allows"), std::string::npos)
        << message;
    const size_t at = message.find("--load-factor=");
    ASSERT_NE(at, std::string::npos) << message;
    plan advised = quadratic;
    advised.load_factor = std::stof(message.substr(at + 14));
    EXPECT_TRUE(plan_fits(&advised, &limits, "", why, sizeof why)) << why;
    EXPECT_NE(message.find("or less fits"), std::string::npos) << message;
}

TEST(Plan, RefusesTooMuchMemoryWithWhatFits) {
    const budget limits = {100.0 * (1 << 20), 1e9};
    char why[1024];
    // A tiny load factor needs a huge table: a larger one fits.
    const plan sparse = {1000, 1000 * 48.0, 128, 1e-4f, 1};
    ASSERT_FALSE(plan_fits(&sparse, &limits, "", why, sizeof why));
    std::string message = why;
    const size_t at = message.find("--load-factor=");
    ASSERT_NE(at, std::string::npos) << message;
    plan advised = sparse;
    advised.load_factor = std::stof(message.substr(at + 14));
    EXPECT_TRUE(plan_fits(&advised, &limits, "", why, sizeof why)) << why;
    // Keys whose entries alone pass the limit: fewer keys fit.
    const plan heavy = {10000000, 10000000 * 64.0, 128, 0.75f, 1};
    ASSERT_FALSE(plan_fits(&heavy, &limits, "", why, sizeof why));
    message = why;
    const size_t most = message.find("at most ");
    ASSERT_NE(most, std::string::npos) << message;
    plan fewer = heavy;
    fewer.count = std::stoul(message.substr(most + 8));
    fewer.entries = static_cast<double>(fewer.count) * 64.0;
    EXPECT_TRUE(plan_fits(&fewer, &limits, "", why, sizeof why)) << why;
    ++fewer.count;
    fewer.entries += 64.0;
    EXPECT_FALSE(plan_fits(&fewer, &limits, "", why, sizeof why)) << "the most that fit";
}

TEST(Plan, BuildsAsManyMapsAtOnceAsTheMemoryAllows) {
    const plan one = {1000000, 1000000 * 64.0, 128, 0.75f, 1};
    const plan two = {1000000, 1000000 * 64.0, 128, 0.75f, 2};
    const double each = plan_memory(&two) - plan_memory(&one);
    const budget room_for_three = {plan_memory(&one) + 2.0 * each + 1.0, 1e9};
    EXPECT_EQ(plan_maps_at_once(&one, &room_for_three, 8), 3U);
    EXPECT_EQ(plan_maps_at_once(&one, &room_for_three, 2), 2U);
    const budget none = {1.0, 1e9};
    EXPECT_EQ(plan_maps_at_once(&one, &none, 8), 1U) << "always one";
}

}  // namespace

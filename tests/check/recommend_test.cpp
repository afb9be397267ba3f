// The recommendation holds still: the exact figures choose the candidates,
// and the fixed order picks one, whatever the timings say.
#include <gtest/gtest.h>

#include <vector>

#include "core/hashes.h"
#include "core/recommend.h"

namespace {

hash_result result(const char *name, double hit, timing ns, bool poor = false) {
    hash_result r{};
    r.hash = hash_find(name);
    r.cost.hit = hit;
    r.verdict.poor = poor;
    r.ns_per_hash = ns;
    return r;
}

TEST(Recommend, FollowsTheFixedOrderWhateverTheTimings) {
    // fnv1a comes after xxh3 in the table's order, siphash24 after
    // siphash13; each is faster, overlapping, apart and far apart.
    const timing faster[] = {{9.0, 8.5, 9.5}, {8.5, 7.5, 9.2}, {7.0, 6.5, 7.5}, {1.0, 1.0, 1.0}};
    for (const timing &fnv1a : faster) {
        const std::vector<hash_result> results = {
            result("fnv1a", 1.2, fnv1a), result("xxh3", 1.2, {10.0, 10.0, 11.0}),
            result("siphash24", 1.2, fnv1a), result("siphash13", 1.2, {30, 29, 31})};
        const recommendation chosen = recommend(results.data(), results.size(), 0.05);
        ASSERT_NE(chosen.trusted_keys.chosen, nullptr);
        EXPECT_STREQ(chosen.trusted_keys.chosen->hash->name, "xxh3") << fnv1a.median;
        EXPECT_EQ(chosen.trusted_keys.candidates, 4U);
        EXPECT_STREQ(chosen.untrusted_keys.chosen->hash->name, "siphash13") << fnv1a.median;
    }
}

TEST(Recommend, TakesOnlyGoodHashesNearTheFewestComparisons) {
    const timing fast = {1.0, 1.0, 1.0};
    const timing slow = {50.0, 50.0, 50.0};
    const std::vector<hash_result> results = {
        result("xxh3", 1.30, fast),          // 8% above the cheapest: out
        result("wyhash", 1.00, slow, true),  // poor: out, and its cost narrows nothing
        result("fnv1a", 1.20, slow),         // the cheapest
        result("djb2", 1.25, fast),          // within 5% of it, and faster: after it all the same
        result("first-byte", 1.0, fast),     // weak: never
    };
    const recommendation chosen = recommend(results.data(), results.size(), 0.05);
    ASSERT_NE(chosen.trusted_keys.chosen, nullptr);
    EXPECT_STREQ(chosen.trusted_keys.chosen->hash->name, "fnv1a");
    EXPECT_EQ(chosen.trusted_keys.candidates, 2U);
    EXPECT_EQ(chosen.untrusted_keys.chosen, nullptr) << "no keyed hash was judged";
}

}  // namespace

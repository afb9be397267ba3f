// Legal but hostile input: huge and odd keys, degenerate hashes, extreme
// requests and load factors; and, in builds with assertions, the stop on a
// broken precondition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace hm_test;

namespace {

TEST(Hostile, KeysOfAMebibyteAndAllTheirPrefixesAreDistinct) {
    // Every key gets the same hash, so only the comparison of the key bytes can tell the entries
    // apart.
    MapPtr owner = make_map(1, constant_hash);
    hm_map *map = owner.get();
    std::string big(1 << 20, 'x');
    std::string other = big;
    // The two keys differ in the last of 2^20 bytes, so a comparison that stopped early would take
    // one for the other.
    other.back() = 'y';
    ASSERT_TRUE(hm_put(map, big.c_str(), token(1)));
    ASSERT_TRUE(hm_put(map, other.c_str(), token(2)));
    // The lookup passes a fresh copy of the string, so a match has to come from the bytes and not
    // from the address.
    EXPECT_EQ(hm_get(map, std::string(big).c_str()), token(1));
    EXPECT_EQ(hm_get(map, other.c_str()), token(2));
    // One byte shorter and otherwise equal, this is a proper prefix of the first key and must not
    // match it.
    EXPECT_EQ(hm_get(map, big.substr(1).c_str()), nullptr);

    // A key and each of its prefixes, down to the empty key, in one chain.
    const std::string key = "\x80\xff\xc3\xa9prefix-of-a-longer-key";
    for (size_t length = 0; length <= key.size(); ++length) {
        ASSERT_TRUE(hm_put(map, key.substr(0, length).c_str(), token(100 + length)));
    }
    // Two large keys, one entry for each length from 1 to key.size(), and one for the empty key.
    EXPECT_EQ(hm_size(map), 2 + key.size() + 1);
    for (size_t length = 0; length <= key.size(); ++length) {
        EXPECT_EQ(hm_get(map, key.substr(0, length).c_str()), token(100 + length)) << length;
    }
    // The empty key is an ordinary key: removing it yields the value stored for length 0 and
    // leaves the one-byte prefix in place.
    EXPECT_EQ(hm_delete(map, ""), token(100));
    EXPECT_EQ(hm_get(map, ""), nullptr);
    EXPECT_EQ(hm_get(map, "\x80"), token(101));
}

#ifndef NDEBUG
// A valid supplier for the null-key case, so that the key is the only precondition broken there.
void *supply_nothing() { return nullptr; }

TEST(MisuseDeathTest, BrokenPreconditionsStopAtAnAssertion) {
    // In this style the child process runs the test binary afresh up to the death statement,
    // instead of carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MapPtr owner = make_map(4);
    hm_map *map = owner.get();
    // The lambdas capture nothing, so they convert to plain function pointers; each gets the valid
    // map and ignores it where the null map or hash is the point.
    const struct {
        const char *name;
        void (*call)(hm_map *);
        const char *message;
    } cases[] = {
        {"null hash", [](hm_map *) { hm_create(4, nullptr, 1.0f); },
         "hash function must not be null"},
        {"null map", [](hm_map *) { (void)hm_size(nullptr); }, "map must come from hm_create"},
        {"null map to count buckets", [](hm_map *) { (void)hm_capacity(nullptr); },
         "map must come"},
        {"null map to get", [](hm_map *) { hm_get(nullptr, "k"); }, "map must come"},
        {"null map to delete", [](hm_map *) { hm_delete(nullptr, "k"); }, "map must come"},
        {"null map to print", [](hm_map *) { hm_print_structure(nullptr); }, "map must come"},
        {"null map to report", [](hm_map *) { bucketStats(nullptr); }, "map must come"},
        {"null map to put", [](hm_map *) { hm_put(nullptr, "k", nullptr); }, "map must come"},
        {"null map to visit", [](hm_map *) { hm_visit(nullptr, nullptr, nullptr); },
         "map must come"},
        {"null map to clear", [](hm_map *) { hm_clear_full(nullptr); }, "map must come"},
        {"null key to get", [](hm_map *m) { hm_get(m, nullptr); }, "key must not be null"},
        {"null key to put", [](hm_map *m) { hm_put(m, nullptr, nullptr); }, "key must not be null"},
        {"null key to delete", [](hm_map *m) { hm_delete(m, nullptr); }, "key must not be null"},
        {"null key to insert",
         [](hm_map *m) { hm_get_or_put_if_absent(m, nullptr, supply_nothing); },
         "key must not be null"},
        {"null supplier", [](hm_map *m) { hm_get_or_put_if_absent(m, "k", nullptr); },
         "supplier must not be null"},
    };
    for (const auto &c : cases) {
        // The call runs in a child process, which must die with stderr matching the message as a
        // regular expression; a fragment of the text is enough.
        EXPECT_DEATH(c.call(map), c.message) << c.name;
    }
    EXPECT_EQ(hm_size(map), 0U) << "the parent's map is untouched";
}
#endif

}  // namespace

// Creation, counts, clearing, and the operations by key, including growth.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

using namespace hm_test;

namespace {

int hash_calls = 0;
// Hashes as numeric_hash does and counts the call. Tests set hash_calls to zero just before the
// operations they measure, since the count is shared by the whole program.
uint64_t counting_numeric_hash(const char *key) {
    ++hash_calls;
    return numeric_hash(key);
}

TEST(Create, RoundsTheRequestUpToAPowerOfTwoCappedAt128) {
    const struct {
        // The cases take both sides of each edge: 0 still yields one bucket, 3 goes up to 4, 65 to
        // 128, and 129 or SIZE_MAX stay at the cap instead of overflowing while rounding up.
        size_t request;
        size_t capacity;
    } cases[] = {{0, 1},     {1, 1},     {2, 2},     {3, 4},      {64, 64},       {65, 128},
                 {127, 128}, {128, 128}, {129, 128}, {1000, 128}, {SIZE_MAX, 128}};
    for (const auto &c : cases) {
        MapPtr map = make_map(c.request);
        EXPECT_EQ(hm_capacity(map.get()), c.capacity) << "request " << c.request;
        EXPECT_EQ(hm_size(map.get()), 0U);
        // Layout(n) is n empty chains, so one comparison checks both the number of buckets and
        // that each is empty.
        EXPECT_EQ(layout_of(map.get()), Layout(c.capacity)) << "a new map has only empty buckets";
    }
}

TEST(Create, AcceptsAnyLoadFactorAndDoesNotCallTheHash) {
    hash_calls = 0;
    // Zero, negative, NaN, infinite and huge factors are legal. Creation has no key to hash, so
    // the counter must still be zero after the maps are made and destroyed.
    for (float factor : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 1e30f}) {
        MapPtr map = make_map(8, counting_numeric_hash, factor);
    }
    EXPECT_EQ(hash_calls, 0);
}

TEST(Destroy, AcceptsNull) { hm_destroy(nullptr); }

TEST(Clear, EmptiesTheMapKeepsCapacityAndLeavesValuesAlone) {
    MapPtr map = make_map(2);
    int values[20] = {};
    for (int i = 0; i < 20; ++i) {
        values[i] = i;
        ASSERT_TRUE(hm_put(map.get(), std::to_string(i).c_str(), &values[i]));
    }
    // The map has to outgrow its two initial buckets first; otherwise a clear that went back to
    // the initial capacity would look the same as one that keeps the table.
    const size_t grown = hm_capacity(map.get());
    ASSERT_GT(grown, 2U);

    hm_clear(map.get());
    EXPECT_EQ(hm_size(map.get()), 0U);
    EXPECT_EQ(hm_capacity(map.get()), grown);
    EXPECT_EQ(layout_of(map.get()), Layout(grown));
    // The values live in an array on the stack and belong to the test: hm_clear drops the entries
    // but must neither free nor write what they point to.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(values[i], i);
    }

    // A cleared map is still usable: a new key goes in, an old one is absent, and the size counts
    // from zero again.
    EXPECT_TRUE(hm_put(map.get(), "again", &values[3]));
    EXPECT_EQ(hm_get(map.get(), "again"), &values[3]);
    EXPECT_EQ(hm_get(map.get(), "3"), nullptr);
    EXPECT_EQ(hm_size(map.get()), 1U);
}

// Unlike hm_clear, hm_clear_full frees the stored values, so they come from malloc and calloc
// here. The constant hash puts the null value between two allocated ones in a single chain, which
// the release has to walk past.
TEST(Clear, FullReleasesValuesAndToleratesNull) {
    MapPtr map = make_map(4, constant_hash);
    ASSERT_TRUE(hm_put(map.get(), "a", malloc(16)));
    EXPECT_FALSE(hm_put(map.get(), "b", nullptr));
    ASSERT_TRUE(hm_put(map.get(), "c", calloc(1, 8)));
    hm_clear_full(map.get());
    EXPECT_EQ(hm_size(map.get()), 0U);
    EXPECT_EQ(hm_capacity(map.get()), 4U);
    hm_clear_full(map.get());  // an empty map only has its size set
    hm_clear(map.get());
    EXPECT_EQ(hm_size(map.get()), 0U);
}

// hm_put returns whether the value now stored under the key is non-null, not whether it inserted.
// The second put of "k" is therefore true although token(2) is dropped, and a false result can go
// with a new entry, as for "n".
TEST(Put, NeverReplacesAStoredValue) {
    MapPtr map = make_map(8);
    EXPECT_TRUE(hm_put(map.get(), "k", token(1)));
    EXPECT_TRUE(hm_put(map.get(), "k", token(2)));
    EXPECT_FALSE(hm_put(map.get(), "n", nullptr)) << "an inserted null reads as false";
    EXPECT_FALSE(hm_put(map.get(), "n", token(3))) << "a stored null is kept";
    EXPECT_EQ(hm_get(map.get(), "k"), token(1));
    EXPECT_EQ(hm_get(map.get(), "n"), nullptr);
    EXPECT_EQ(hm_size(map.get()), 2U);
}

TEST(GetOrPut, CallsTheSupplierOnlyForAnAbsentKey) {
    MapPtr map = make_map(8);
    supplier_calls = 0;
    EXPECT_EQ(hm_get_or_put_if_absent(map.get(), "k", supply_seven), token(7));
    EXPECT_EQ(hm_get_or_put_if_absent(map.get(), "k", supply_null), token(7));
    // Only the first call found the key absent. Had the second one run its supplier, the count
    // would be 2.
    EXPECT_EQ(supplier_calls, 1);

    EXPECT_EQ(hm_get_or_put_if_absent(map.get(), "z", supply_null), nullptr);
    EXPECT_EQ(hm_size(map.get()), 2U) << "a null from the supplier still leaves an entry";
    EXPECT_EQ(hm_get_or_put_if_absent(map.get(), "z", supply_seven), nullptr)
        << "a stored null is returned without calling the supplier";
    // One call for "k" and one for "z": presence of the key decides, not whether its value is
    // null.
    EXPECT_EQ(supplier_calls, 2);
}

// A supplier that reads the map it is called for, as the header allows,
// and notes what it sees there.
struct SupplierView {
    size_t size;
    size_t capacity;
    bool listed;  // hm_visit() finds the key
    void *listed_value;
    void *got;  // what hm_get() of the key gives
};
// A supplier takes no arguments, so the map and the key it is to inspect reach it through these
// globals, which the test sets before each insertion.
const hm_map *supplied_map = nullptr;
const char *supplied_key = nullptr;
SupplierView viewed{};

// Runs in the middle of hm_get_or_put_if_absent, records the state of the map in viewed, then
// returns the value to be stored. The expectations are checked afterwards by the test, outside the
// callback.
void *look_then_supply() {
    // listed_value starts as a non-null token, so it reads as null later only if the visit found
    // the entry and its value was null.
    viewed = {hm_size(supplied_map), hm_capacity(supplied_map), false, token(1),
              hm_get(supplied_map, supplied_key)};
    for (const auto &chain : layout_of(supplied_map)) {
        for (const Entry &entry : chain) {
            if (entry.key == supplied_key) {
                viewed.listed = true;
                viewed.listed_value = entry.value;
            }
        }
    }
    return token(3);
}

TEST(GetOrPut, TheSupplierSeesItsKeyCountedWithANullValueAfterTheGrowth) {
    // From one bucket at 0.75, the 2nd, 3rd and 5th insertions double the table.
    MapPtr map = make_map(1);
    supplied_map = map.get();
    const struct {
        const char *key;
        size_t size;
        size_t capacity;
    } cases[] = {{"a", 1, 1}, {"b", 2, 2}, {"c", 3, 4}, {"d", 4, 4}, {"e", 5, 8}};
    // Under M_PERTURB glibc fills each block it hands out with a pattern, so
    // that an entry field the library forgot to set reads as garbage, not as
    // the zero of a fresh page. Its per-thread cache hands back recent blocks
    // without the pattern, so each insertion first empties the cache of
    // blocks of an entry's size: three words (next, value, hash), then the key.
    constexpr size_t entry_header = 3 * sizeof(void *);
    mallopt(M_PERTURB, 0xa5);
    for (const auto &c : cases) {
        std::vector<void *> drained;
        // Reserved up front, so that the vector does not allocate and free buffers of its own
        // while the cache is being emptied.
        drained.reserve(16);
        // By default glibc caches seven blocks of a size per thread, so sixteen requests go past
        // them. The blocks are held until the insertion is over, since freeing them earlier would
        // refill the cache.
        for (int i = 0; i < 16; ++i) {
            drained.push_back(malloc(entry_header + strlen(c.key) + 1));
        }
        supplied_key = c.key;
        EXPECT_EQ(hm_get_or_put_if_absent(map.get(), c.key, look_then_supply), token(3));
        EXPECT_EQ(viewed.size, c.size) << c.key << " is counted";
        EXPECT_EQ(viewed.capacity, c.capacity) << c.key << ": the growth is done";
        EXPECT_TRUE(viewed.listed) << c.key << " is linked";
        EXPECT_EQ(viewed.listed_value, nullptr) << c.key << "'s value reads as NULL";
        EXPECT_EQ(viewed.got, nullptr) << c.key;
        EXPECT_EQ(hm_get(map.get(), c.key), token(3));
        for (void *block : drained) {
            free(block);
        }
    }
    // The fill pattern is a setting of the whole process, so it is switched off again for the
    // tests that follow.
    mallopt(M_PERTURB, 0);
    supplied_map = nullptr;
}

TEST(Keys, AreComparedByteForByte) {
    MapPtr map = make_map(1, constant_hash);
    // The keys cover the empty string, prefixes of one another, a difference in the last byte
    // only, a difference in case, and bytes above 0x7f. One shared hash leaves the telling apart
    // to the comparison.
    const char *keys[] = {"", "a", "ab", "abc", "abd", "A", "\xc3\xa9", "\xff"};
    for (uintptr_t i = 0; i < std::size(keys); ++i) {
        ASSERT_TRUE(hm_put(map.get(), keys[i], token(i + 1)));
    }
    EXPECT_EQ(hm_size(map.get()), std::size(keys));
    for (uintptr_t i = 0; i < std::size(keys); ++i) {
        const std::string copy = keys[i];  // same bytes, another buffer
        EXPECT_EQ(hm_get(map.get(), copy.c_str()), token(i + 1)) << "key " << i;
    }
    // An absent key that extends a stored one: comparing only the length of "abc" would wrongly
    // find it.
    EXPECT_EQ(hm_get(map.get(), "abcd"), nullptr);
}

// Each victim gets a map of its own. The four keys are multiples of 8, so they share bucket 0 of
// 8, and a factor of 100 keeps growth from splitting the chain.
TEST(Delete, UnlinksHeadMiddleAndTailKeepingTheRestInOrder) {
    for (const char *victim : {"0", "8", "16", "24"}) {
        MapPtr map = make_map(8, numeric_hash, 100.0f);  // one chain: 0, 8, 16, 24
        std::vector<std::string> kept;
        for (const char *key : {"0", "8", "16", "24"}) {
            ASSERT_TRUE(hm_put(map.get(), key, token(numeric_hash(key) + 1)));
            if (std::string(key) != victim) {
                kept.emplace_back(key);
            }
        }
        EXPECT_EQ(hm_delete(map.get(), victim), token(numeric_hash(victim) + 1));
        EXPECT_EQ(hm_size(map.get()), 3U);
        // Deleting an absent key returns null and must leave the size alone; a count lowered here
        // would drift from the entries.
        EXPECT_EQ(hm_delete(map.get(), victim), nullptr) << "already gone";
        EXPECT_EQ(hm_size(map.get()), 3U);
        EXPECT_EQ(layout_of(map.get()),
                  expected_layout(
                      kept, numeric_hash, 8,
                      [](const std::string &k) { return token(numeric_hash(k.c_str()) + 1); }))
            << "after removing " << victim;
    }
}

// One body run with a degenerate hash and a real one: every key is found,
// chains keep insertion order, and removal leaves the rest intact.
class ManyKeys : public ::testing::TestWithParam<hm_hash_fn> {};

TEST_P(ManyKeys, AreAllFoundInOrderAndRemovable) {
    const hm_hash_fn hash = GetParam();
    MapPtr map = make_map(1, hash);
    std::vector<std::string> keys;
    keys.reserve(3000);
    for (int i = 0; i < 3000; ++i) {
        keys.push_back("key-" + std::to_string(i));
    }
    // The number after the four characters of "key-", plus one: "key-1" has token(2). Each key
    // thus has its own value, and an entry swapped with another shows up.
    auto value_of = [&](const std::string &key) { return token(std::stoul(key.substr(4)) + 1); };
    for (const std::string &key : keys) {
        ASSERT_TRUE(hm_put(map.get(), key.c_str(), value_of(key)));
    }
    EXPECT_EQ(hm_size(map.get()), keys.size());
    // The expected chains are built from the keys in insertion order at the capacity the map has
    // reached, so this checks the bucket, the order and the value of each entry after many
    // doublings.
    EXPECT_EQ(layout_of(map.get()), expected_layout(keys, hash, hm_capacity(map.get()), value_of));

    std::vector<std::string> kept;
    for (size_t i = 0; i < keys.size(); ++i) {
        // Every third key goes, 1000 of 3000. With the constant hash these removals hit the head
        // and the inside of one long chain; with the real hash they are spread over many short
        // ones.
        if (i % 3 == 0) {
            EXPECT_EQ(hm_delete(map.get(), keys[i].c_str()), value_of(keys[i]));
        } else {
            kept.push_back(keys[i]);
        }
    }
    EXPECT_EQ(hm_size(map.get()), kept.size());
    EXPECT_EQ(layout_of(map.get()), expected_layout(kept, hash, hm_capacity(map.get()), value_of));
    EXPECT_EQ(hm_get(map.get(), "key-0"), nullptr);
    EXPECT_EQ(hm_get(map.get(), "key-1"), token(2));
}

INSTANTIATE_TEST_SUITE_P(Hashes, ManyKeys, ::testing::Values(constant_hash, fnv1a),
                         [](const auto &param_info) {
                             // The names go by position, so they must follow the order of the
                             // hashes in Values.
                             return param_info.index == 0 ? "Constant" : "Fnv1a";
                         });

TEST(Growth, FollowsTheLoadFactorStrictly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        size_t request;
        float factor;
        // Each insertion of a new key doubles the table at most once, when size / capacity before
        // it is strictly above the factor. With 8 buckets at 0.5 the sixth insertion sees 5 / 8
        // and grows to 16; the tenth sees 9 / 16 and grows to 32.
        std::vector<size_t> capacities;  // after each insertion
    } cases[] = {
        {1, 0.75f, {1, 2, 4, 4, 8, 8, 8, 16}},
        {1, 1.0f, {1, 1, 2, 4, 4, 8, 8, 8}},
        {1, 0.0f, {1, 2, 4, 8, 16, 32, 64, 128}},
        {1, -1.0f, {2, 4, 8, 16, 32, 64, 128, 256}},
        {1, -inf, {2, 4, 8, 16, 32, 64, 128, 256}},
        {1, nan, {1, 1, 1, 1, 1, 1, 1, 1}},
        {1, inf, {1, 1, 1, 1, 1, 1, 1, 1}},
        // Requests that are not powers of two start at the next one up.
        {5, 0.5f, {8, 8, 8, 8, 8, 16, 16, 16, 16, 32}},
        {100, 0.0625f, {128, 128, 128, 128, 128, 128, 128, 128, 128, 256}},
    };
    for (const auto &c : cases) {
        MapPtr map = make_map(c.request, fnv1a, c.factor);
        std::vector<size_t> seen;
        std::vector<std::string> keys;
        for (size_t i = 0; i < c.capacities.size(); ++i) {
            keys.push_back(std::to_string(i));
            ASSERT_TRUE(hm_put(map.get(), keys.back().c_str(), token(1)));
            seen.push_back(hm_capacity(map.get()));
        }
        EXPECT_EQ(seen, c.capacities) << "request " << c.request << ", factor " << c.factor;
        EXPECT_EQ(layout_of(map.get()),
                  expected_layout(keys, fnv1a, hm_capacity(map.get()),
                                  [](const std::string &) { return token(1); }))
            << "every entry in its bucket, in order, after growth";
        // Neither a present key nor a removal grows or shrinks the table.
        ASSERT_TRUE(hm_put(map.get(), "0", token(1)));
        EXPECT_NE(hm_delete(map.get(), "1"), nullptr);
        EXPECT_EQ(hm_capacity(map.get()), c.capacities.back());
    }
}

// The map keeps max_load_factor * capacity instead of dividing on every
// insertion; it must decide exactly as the division does, for any factor.
TEST(Growth, DecidesAsTheDivisionRuleForAnyFactor) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float big = std::numeric_limits<float>::max();
    // The neighbours of 0.75 and 1.0 in single precision catch a limit rounded across a threshold,
    // and the smallest and largest floats catch a product that underflows or overflows where the
    // quotient would not.
    const float factors[] = {0.0f,
                             -0.0f,
                             tiny,
                             1e-38f,
                             0.1f,
                             0.3333333f,
                             0.5f,
                             0.75f,
                             std::nextafter(0.75f, 1.0f),
                             std::nextafter(1.0f, 0.0f),
                             1.0f,
                             std::nextafter(1.0f, 2.0f),
                             1.5f,
                             2.0f,
                             3.0f,
                             7.99f,
                             8.0f,
                             1e30f,
                             big,
                             inf,
                             -inf,
                             nan,
                             -1.0f,
                             -big};
    for (const float factor : factors) {
        MapPtr map = make_map(1, fnv1a, factor);
        size_t capacity = 1;
        // Factors of zero or below double at nearly every insertion and stop after about 16 keys,
        // at 2^16 buckets; the large ones run through all 600 sizes without such growth.
        for (size_t size = 0; size < 600 && capacity < (size_t{1} << 16); ++size) {
            // The reference rule, taken in double precision. The loop variable equals the map's
            // size before the insertion, because each pass adds a new key.
            if (static_cast<double>(size) / static_cast<double>(capacity) >
                static_cast<double>(factor)) {
                capacity *= 2;
            }
            ASSERT_TRUE(hm_put(map.get(), std::to_string(size).c_str(), token(1)));
            ASSERT_EQ(hm_capacity(map.get()), capacity) << "factor " << factor << ", size " << size;
        }
    }
}

TEST(Growth, RelinksEntriesInOrderWithoutHashingThemAgain) {
    MapPtr map = make_map(4, counting_numeric_hash, 1.0f);
    // Bucket 1 of 4 holds 1, 5, 9, 13 in this order; after growth to 8 they
    // split into bucket 1 (1, 9) and bucket 5 (5, 13), each keeping order.
    std::vector<std::string> keys = {"1", "5", "9", "13", "2"};
    // Computes values through numeric_hash itself and not the counting version, so preparing an
    // expected value does not disturb hash_calls.
    auto value_of = [](const std::string &key) { return token(numeric_hash(key.c_str()) + 100); };
    for (const std::string &key : keys) {
        ASSERT_TRUE(hm_put(map.get(), key.c_str(), value_of(key)));
    }
    // The fifth insertion met 4 / 4, which is not above 1.0, so the table is full to its limit and
    // the next new key triggers the growth.
    ASSERT_EQ(hm_capacity(map.get()), 4U);

    hash_calls = 0;
    keys.push_back("6");  // 5 / 4 > 1: grows before inserting
    ASSERT_TRUE(hm_put(map.get(), "6", value_of("6")));
    EXPECT_EQ(hash_calls, 1) << "moved entries reuse their stored hash";
    EXPECT_EQ(hm_capacity(map.get()), 8U);
    EXPECT_EQ(layout_of(map.get()), expected_layout(keys, numeric_hash, 8, value_of));

    for (const std::string &key : keys) {
        hash_calls = 0;
        EXPECT_EQ(hm_get(map.get(), key.c_str()), value_of(key));
        EXPECT_EQ(hash_calls, 1);
    }
    hash_calls = 0;
    EXPECT_EQ(hm_delete(map.get(), "9"), value_of("9"));
    EXPECT_EQ(hm_get_or_put_if_absent(map.get(), "5", supply_null), value_of("5"));
    // One hash for the deletion and one for the lookup of "5", which is present, so neither its
    // supplier nor a second hash for an insertion is needed.
    EXPECT_EQ(hash_calls, 2);
}

TEST(Growth, MovesEntriesWithoutCopyingThem) {
    MapPtr map = make_map(1, fnv1a, 0.75f);
    // The visitor is a plain function pointer without a context argument, so the lambda cannot
    // capture and the list has to be static.
    static std::vector<const char *> addresses;  // reached from a visitor
    auto collect = [](size_t, const char *key, void *) {
        addresses.push_back(key);
        return true;
    };
    ASSERT_TRUE(hm_put(map.get(), "stays", token(1)));
    hm_visit(map.get(), nullptr, collect);
    // The address of the key as the map stores it, not of the literal passed in. If growth copied
    // entries to new blocks, this address would no longer be listed afterwards.
    const char *before = addresses.at(0);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(hm_put(map.get(), std::to_string(i).c_str(), token(2)));
    }
    addresses.clear();
    hm_visit(map.get(), nullptr, collect);
    // The elements are pointers, so std::find compares addresses and not the text of the keys.
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), before), addresses.end());
    // The static vector outlives the map, so the key pointers are dropped before the map that owns
    // them is destroyed.
    addresses.clear();
}

// Growth asks the kernel to map bucket arrays of 4 MiB and more at once.
// The array must stay an ordinary part of the process: a forked child
// reads the whole map. Load factor 0 doubles the table before every
// insertion into a non-empty map, so 22 keys reach 2^21 buckets, 16 MiB.
TEST(Growth, AForkedChildReadsAMapGrownPastFourMebibytes) {
    MapPtr map = make_map(1, fnv1a, 0.0f);
    std::vector<std::string> keys;
    for (int i = 0; i < 22; ++i) {
        keys.push_back("key " + std::to_string(i));
        ASSERT_TRUE(hm_put(map.get(), keys.back().c_str(), token(static_cast<uintptr_t>(i) + 1)));
    }
    // The first key goes into an empty map without growth; each of the other 21 doubles the table.
    ASSERT_EQ(hm_capacity(map.get()), size_t{1} << 21);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child only gathers a result and reports it through its exit status: a failed
        // expectation in the child would be recorded in its own copy of the test state, where the
        // parent cannot see it.
        bool all = hm_size(map.get()) == keys.size();
        for (size_t i = 0; i < keys.size(); ++i) {
            all = all && hm_get(map.get(), keys[i].c_str()) == token(i + 1);
        }
        // Leaves without running destructors or exit handlers and without flushing stdio buffers
        // inherited from the parent, whose output would otherwise appear twice.
        _exit(all ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit status means something only then: a child killed by a
    // signal while reading the table must count as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child saw a different map; status " << status;
}

// Every kind of callback may use, and change, another map while an
// operation runs on this one.
hm_map *side_map = nullptr;

// Writes to side_map on each hash of the main map. The side map itself must use another hash
// function, here fnv1a, or the put inside would call this one again without end.
uint64_t hash_that_records(const char *key) {
    hm_put(side_map, key, token(1));
    return fnv1a(key);
}

// Both inserts into and deletes from the side map while the main map waits for its value, and
// hands over the value that was stored under "seed".
void *supply_from_side_map() {
    hm_put(side_map, "supplied", token(3));
    return hm_delete(side_map, "seed");
}

// The prefixes "copy " and "bucket " keep the keys of the two visitors apart in the side map. Each
// value passed on is non-null, so hm_put returns true.
bool copy_into_side_map(size_t, const char *key, void *value) {
    return hm_put(side_map, ("copy " + std::string(key)).c_str(), value);
}

bool count_into_side_map(size_t bucket, size_t count) {
    return hm_put(side_map, ("bucket " + std::to_string(bucket)).c_str(), token(count + 1));
}

TEST(Callbacks, MayUseAndChangeAnotherMap) {
    // Declared before the main map and therefore destroyed after it, so side_map stays valid for
    // as long as the main map can call back.
    MapPtr side = make_map(1, fnv1a, 0.5f);
    side_map = side.get();
    MapPtr map = make_map(1, hash_that_records, 0.5f);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(hm_put(map.get(), std::to_string(i).c_str(), token(5)));
    }
    EXPECT_EQ(hm_size(side.get()), 100U) << "the hash function recorded every key";

    ASSERT_TRUE(hm_put(side.get(), "seed", token(9)));
    EXPECT_EQ(hm_get_or_put_if_absent(map.get(), "new", supply_from_side_map), token(9));
    EXPECT_EQ(hm_get(side.get(), "supplied"), token(3));
    EXPECT_EQ(hm_get(side.get(), "seed"), nullptr);
    EXPECT_EQ(hm_size(map.get()), 101U);

    // Drops the keys recorded by the hash function, so that what the side map holds next comes
    // from the visit alone.
    hm_clear(side.get());
    hm_visit(map.get(), count_into_side_map, copy_into_side_map);
    // The visit calls one function for each entry and the other for each bucket, empty ones
    // included, and each call adds one key of its own.
    EXPECT_EQ(hm_size(side.get()), hm_size(map.get()) + hm_capacity(map.get()));
    EXPECT_EQ(hm_get(side.get(), "copy new"), token(9));
    EXPECT_EQ(hm_get(side.get(), "bucket 0"), token(layout_of(map.get())[0].size() + 1));
    side_map = nullptr;
}

}  // namespace

// Separate maps are independent: several threads, each with its own map,
// work at once; and calls that only read may share one map that nobody
// changes. Run under ThreadSanitizer, this shows that the library shares
// no state between maps and writes nothing when it reads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using namespace hm_test;

namespace {

size_t seen_entries(const hm_map *map) {
    // A visitor has no context, but a thread-local counter keeps the
    // threads' walks apart.
    static thread_local size_t entries;
    entries = 0;
    hm_visit(map, nullptr, [](size_t, const char *, void *) {
        ++entries;
        return true;
    });
    return entries;
}

TEST(Threads, EachOwnsAMapAndWorksAtOnce) {
    constexpr int thread_count = 8;
    constexpr int key_count = 20000;
    std::vector<int> passed(thread_count, 0);  // not vector<bool>: its bits share words
    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t, &passed] {
            hm_map *map = hm_create(static_cast<size_t>(t), t % 2 == 0 ? fnv1a : constant_hash,
                                    0.5f + static_cast<float>(t));
            bool ok = map != nullptr;
            const int keys = t % 2 == 0 ? key_count : key_count / 20;
            for (int i = 0; ok && i < keys; ++i) {
                ok = hm_put(map, std::to_string(i).c_str(), token(static_cast<uintptr_t>(t) + 1));
            }
            for (int i = 0; ok && i < keys; i += 2) {
                ok = hm_delete(map, std::to_string(i).c_str()) ==
                     token(static_cast<uintptr_t>(t) + 1);
            }
            for (int i = 1; ok && i < keys; i += 2) {
                ok = hm_get(map, std::to_string(i).c_str()) == token(static_cast<uintptr_t>(t) + 1);
            }
            ok = ok && hm_size(map) == static_cast<size_t>(keys / 2) &&
                 seen_entries(map) == hm_size(map);
            hm_destroy(map);
            passed[static_cast<size_t>(t)] = ok ? 1 : 0;
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_EQ(passed[static_cast<size_t>(t)], 1) << "thread " << t;
    }
}

TEST(Threads, ReadOneUnchangingMapAtOnce) {
    constexpr int thread_count = 8;
    constexpr int key_count = 20000;
    MapPtr owner = make_map(16, fnv1a);
    const hm_map *map = owner.get();
    for (int i = 0; i < key_count; ++i) {
        ASSERT_TRUE(
            hm_put(owner.get(), std::to_string(i).c_str(), token(static_cast<uintptr_t>(i) + 1)));
    }
    const size_t capacity = hm_capacity(map);
    std::vector<int> passed(thread_count, 0);
    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t, map, capacity, &passed] {
            bool ok = true;
            // Each thread reads the keys from a different place, so that
            // their lookups overlap in every chain.
            for (int n = 0; ok && n < 2 * key_count; ++n) {
                const int i = (n + t * key_count / thread_count) % (2 * key_count);
                void *expected = i < key_count ? token(static_cast<uintptr_t>(i) + 1) : nullptr;
                ok = hm_get(map, std::to_string(i).c_str()) == expected;
            }
            ok = ok && hm_size(map) == static_cast<size_t>(key_count) &&
                 hm_capacity(map) == capacity && seen_entries(map) == hm_size(map);
            passed[static_cast<size_t>(t)] = ok ? 1 : 0;
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_EQ(passed[static_cast<size_t>(t)], 1) << "thread " << t;
    }
}

}  // namespace

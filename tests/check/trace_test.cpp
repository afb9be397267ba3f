// The interposer itself, compiled into this program so that the program's
// own calls go through it to the real library: its registry under threads
// that use their maps at once and read one map together (run under
// ThreadSanitizer in the tsan preset), and its bookkeeping failing to
// allocate, when every call must still give what the real library gives.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fault_injector.h"
#include "library.h"
#include "record.h"
#include "test_support.h"

using namespace hm_test;

namespace {

// The records' directory, made before the first call reads the variable,
// and removed with what it holds when the program ends.
char directory_path[] = "/tmp/trace-test.XXXXXX";

void remove_directory() {
    if (DIR *records = opendir(directory_path)) {
        while (const dirent *entry = readdir(records)) {
            if (entry->d_name[0] != '.') {
                unlinkat(dirfd(records), entry->d_name, 0);
            }
        }
        closedir(records);
    }
    rmdir(directory_path);
}

std::string make_directory() {
    if (mkdtemp(directory_path) == nullptr) {
        std::abort();
    }
    std::atexit(remove_directory);
    struct stat status {};
    if (stat(directory_path, &status) != 0) {
        std::abort();
    }
    const std::string named =
        std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" + directory_path;
    setenv(TRACE_DIR_VARIABLE, named.c_str(), 1);
    return directory_path;
}

const std::string directory = make_directory();

// Every line written so far, from every file.
std::vector<std::string> records() {
    std::vector<std::string> lines;
    for (int sequence = 0; sequence < 8; ++sequence) {
        std::ifstream in(directory + "/" + std::to_string(getpid()) + "." +
                         std::to_string(sequence));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The value of NAME= in a record line.
unsigned long long field(const std::string &line, const std::string &name) {
    const size_t at = line.find(" " + name + "=");
    return at == std::string::npos ? ~0ULL : std::stoull(line.substr(at + name.size() + 2));
}

// The report of the map that peaked at `peak`: its last line, not one
// written live as it was judged on the way.
std::string report_of(size_t peak) {
    for (const std::string &line : records()) {
        if (line.rfind("map ", 0) == 0 && field(line, "peak_size") == peak &&
            line.find(" reported_at=live ") == std::string::npos) {
            return line;
        }
    }
    return "";
}

TEST(Trace, CountsTheCallsOfThreadsThatShareAndOwnMaps) {
    constexpr int thread_count = 8;
    MapPtr shared = make_map(16, fnv1a);
    for (int i = 0; i < 777; ++i) {
        ASSERT_TRUE(hm_put(shared.get(), std::to_string(i).c_str(), token(1)));
    }
    std::vector<int> right(thread_count, 0);
    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t, &right, map = shared.get()] {
            bool ok = true;
            for (int i = 0; i < 777; ++i) {
                ok = ok && hm_get(map, std::to_string(i).c_str()) == token(1);
            }
            hm_map *own = hm_create(8, fnv1a, 1.0f);
            const int keys = 1000 + t;
            for (int i = 0; ok && i < keys; ++i) {
                ok = hm_put(own, std::to_string(i).c_str(), token(2));
            }
            for (int i = 0; ok && i < 10; ++i) {
                ok = hm_delete(own, std::to_string(i).c_str()) == token(2);
            }
            hm_destroy(own);
            // Many maps at once, used in turn, keep the registry growing,
            // shrinking and looked up while the other threads do the same.
            std::vector<hm_map *> many;
            for (int m = 0; ok && m < 60; ++m) {
                many.push_back(hm_create(1, fnv1a, 1.0f));
                for (hm_map *each : many) {
                    ok = ok && each != nullptr && hm_put(each, "k", token(3)) &&
                         hm_get(each, "k") == token(3);
                }
            }
            for (hm_map *each : many) {
                hm_destroy(each);
            }
            right[static_cast<size_t>(t)] = ok ? 1 : 0;
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_EQ(right[static_cast<size_t>(t)], 1) << "thread " << t;
        const std::string own = report_of(1000 + static_cast<size_t>(t));
        ASSERT_NE(own, "") << "thread " << t;
        EXPECT_EQ(field(own, "put_inserted"), 1000U + static_cast<unsigned>(t));
        EXPECT_EQ(field(own, "delete_removed"), 10U);
        EXPECT_EQ(field(own, "final_size"), 990U + static_cast<unsigned>(t));
    }
    shared.reset();
    const std::string line = report_of(777);
    ASSERT_NE(line, "");
    EXPECT_EQ(field(line, "get_found"), 777U * thread_count);
    EXPECT_EQ(field(line, "put_inserted"), 777U);
}

// Calls of the program's hash: the interposer must add none.
std::atomic<size_t> hash_calls{0};

uint64_t counted_fnv1a(const char *key) {
    ++hash_calls;
    return fnv1a(key);
}

size_t buckets_visited;  // the visitor takes no context

bool count_bucket(size_t, size_t) {
    ++buckets_visited;
    return true;
}

// What a map's record says, field by field, against what was done to it:
// each outcome in its own field, the peak's table and entries, no doubling
// where the table kept its size, the program's hash and visitors called
// exactly as without the interposer, and a map judged at its first removal
// and not again until it has doubled.
TEST(Trace, TheRecordSaysWhatWasDone) {
    // Capacity 1 at load factor 1: "a" and "b" fit, and "a" again finds it.
    // hm_clear_full() frees the values: they are the allocator's own.
    hm_map *small = hm_create(1, fnv1a, 1.0f);
    ASSERT_TRUE(hm_put(small, "a", std::malloc(1)) && hm_put(small, "b", std::malloc(1)) &&
                hm_put(small, "a", nullptr));
    capture_stdout([&] { bucketStats(small); });
    hm_clear_full(small);
    buckets_visited = 0;
    hm_visit(small, count_bucket, nullptr);
    EXPECT_EQ(buckets_visited, hm_capacity(small)) << "the program's bucket visitor";
    ASSERT_TRUE(hm_put(small, "c", nullptr) == false && hm_size(small) == 1);
    hm_destroy(small);
    const std::string line = report_of(2);
    ASSERT_NE(line, "");
    for (const auto &[name, expected] : std::vector<std::pair<std::string, unsigned long long>>{
             {"doublings", 0},
             {"put_inserted", 3},
             {"put_found", 1},
             {"put_failed", 0},
             {"clear", 0},
             {"clear_full", 1},
             {"bucket_stats", 1},
             {"visit", 1},
             {"bucket_bytes", LIB_BUCKET_BYTES}}) {
        EXPECT_EQ(field(line, name), expected) << name;
    }

    // A map that grows holds the table of its peak.
    hm_map *growing = hm_create(4, fnv1a, 0.75f);
    for (int i = 0; i < 77; ++i) {
        ASSERT_TRUE(hm_put(growing, std::to_string(i).c_str(), token(1)));
    }
    const size_t peak_capacity = hm_capacity(growing);
    hm_destroy(growing);
    EXPECT_EQ(field(report_of(77), "bucket_bytes"), peak_capacity * LIB_BUCKET_BYTES);
    EXPECT_GT(peak_capacity, 4U);

    // Long keys in, half of them out, short ones in past the old peak: the
    // entries at the new peak are those there then.
    hm_map *map = hm_create(128, counted_fnv1a, 1e9f);
    hash_calls = 0;
    const std::string pad(100, 'x');
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(hm_put(map, (pad + std::to_string(i)).c_str(), token(1)));
    }
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(hm_delete(map, (pad + std::to_string(i)).c_str()), token(1));
    }
    double entries = 50 * static_cast<double>(lib_entry_bytes(pad.size() + 2)) +
                     static_cast<double>(lib_entry_bytes(5)); /* "extra", at the peak */
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(hm_put(map, std::to_string(i).c_str(), token(1)));
        entries += static_cast<double>(lib_entry_bytes(std::to_string(i).size()));
    }
    // Judged at its first removal, at 100 keys; one more key, and its
    // removal, must not judge it again short of twice that.
    ASSERT_TRUE(hm_put(map, "extra", token(1)));
    ASSERT_EQ(hm_delete(map, "extra"), token(1));
    EXPECT_EQ(hash_calls.load(), 100U + 50 + 60 + 2) << "a hash call for each call, no more";
    hm_destroy(map);
    const std::string grown = report_of(111);
    ASSERT_NE(grown, "");
    EXPECT_EQ(static_cast<double>(field(grown, "entry_bytes")), entries);
    EXPECT_EQ(field(grown, "bucket_bytes"), 128U * LIB_BUCKET_BYTES);
    EXPECT_EQ(field(grown, "judged_size"), 110U) << "judged again at hm_destroy(), not before";
}

// The line of the map made with `buckets` buckets asked, which no other
// map of these tests asks for.
std::string line_asking(size_t buckets) {
    for (const std::string &line : records()) {
        if (line.rfind("map ", 0) == 0 && field(line, "buckets_asked") == buckets) {
            return line;
        }
    }
    return "";
}

// A thread's first call on a map whose tally cannot be allocated is
// counted in the map's record itself. Where a block for the tally was at
// hand (other tests ran first in this process), there is nothing to fail.
TEST(Trace, ACallWhoseTallyCannotBeMadeIsCountedAllTheSame) {
    hm_map *map = hm_create(7, fnv1a, 0.75f);
    ASSERT_NE(map, nullptr);
    fault_arm(1, false);
    const bool missed = hm_get(map, "absent") == nullptr;
    const bool injected = fault_injected();
    fault_disarm();
    hm_destroy(map);
    if (!injected) {
        GTEST_SKIP() << "the tally needed no new block";
    }
    EXPECT_TRUE(missed);
    const std::string line = line_asking(7);
    ASSERT_NE(line, "");
    EXPECT_EQ(field(line, "get_missed"), 1U);
}

// The first map of a process: its record is made, and then the registry
// must grow to hold it. Where it cannot, the map is unrecorded, and works
// as it would alone.
TEST(Trace, ARegistryThatCannotGrowLeavesItsMapUnrecorded) {
    fault_arm(2, false);
    hm_map *map = hm_create(5, fnv1a, 0.75f);
    const bool injected = fault_injected();
    fault_disarm();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(hm_put(map, "key", token(1)));
    EXPECT_EQ(hm_get(map, "key"), token(1));
    hm_destroy(map);
    if (!injected) {
        GTEST_SKIP() << "the registry had room, or its record needed no new block";
    }
    const std::vector<std::string> lines = records();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "unrecorded id=0"), lines.end());
    EXPECT_EQ(line_asking(5), "") << "no record of it was reported";
}

// With every allocation of the bookkeeping failing, the map goes unrecorded
// and each call answers as the real library does.
TEST(Trace, ABookkeepingThatCannotAllocateChangesNoResult) {
    // The interposer's memory comes in chunks from the kernel: maps are
    // made past the point where its chunks run out (their judging fails
    // first), each used as it would be alone.
    fault_arm(1, true);
    bool right = true;
    std::vector<hm_map *> maps;
    for (int m = 0; right && m < 1000; ++m) {
        hm_map *map = hm_create(4, fnv1a, 0.75f);
        maps.push_back(map);
        right = map != nullptr;
        for (int i = 0; right && i < 50; ++i) {
            right = hm_put(map, std::to_string(i).c_str(), token(static_cast<uintptr_t>(i) + 1));
        }
        for (int i = 0; right && i < 50; ++i) {
            right = hm_get(map, std::to_string(i).c_str()) == token(static_cast<uintptr_t>(i) + 1);
        }
        right = right && hm_delete(map, "7") == token(8) && hm_size(map) == 49;
    }
    const bool injected = fault_injected();
    for (hm_map *map : maps) {
        hm_destroy(map);
    }
    fault_disarm();
    EXPECT_TRUE(right);
    EXPECT_TRUE(injected);
    const std::vector<std::string> lines = records();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "unrecorded id=0"), lines.end());

    // A map recorded first, whose judging at its first removal then fails:
    // its hashes take pages of their own.
    hm_map *map = hm_create(4, fnv1a, 0.75f);
    right = map != nullptr;
    for (int i = 0; right && i < 3000; ++i) {
        right = hm_put(map, std::to_string(i).c_str(), token(1));
    }
    fault_arm(1, true);
    right = right && hm_delete(map, "0") == token(1);
    const bool judging_failed = fault_injected();
    fault_disarm();
    right = right && hm_size(map) == 2999 && hm_capacity(map) == 4096;
    hm_destroy(map);
    EXPECT_TRUE(right);
    EXPECT_TRUE(judging_failed);
    const std::string line = report_of(3000);
    ASSERT_NE(line, "") << "reported once allocations succeed again";
    EXPECT_EQ(field(line, "put_inserted"), 3000U);
    EXPECT_EQ(field(line, "judged_size"), 2999U) << "judged at hm_destroy()";
    EXPECT_EQ(field(line, "unjudged_bytes"), 0U) << "the failure made good";

    // Judged at a doubling, then not at hm_destroy(): the record keeps the
    // doubling's judgement and says at what size judging failed.
    map = hm_create(4, fnv1a, 0.75f);
    right = map != nullptr;
    for (int i = 0; right && i < 3001; ++i) {
        right = hm_put(map, std::to_string(i).c_str(), token(1));
    }
    fault_arm(1, false);
    hm_destroy(map);
    const bool destroy_failed = fault_injected();
    fault_disarm();
    EXPECT_TRUE(right);
    EXPECT_TRUE(destroy_failed);
    const std::string kept = report_of(3001);
    ASSERT_NE(kept, "");
    EXPECT_LT(field(kept, "judged_size"), 3001U);
    EXPECT_GT(field(kept, "judged_size"), 0U);
    EXPECT_EQ(field(kept, "unjudged_size"), 3001U);
    EXPECT_GT(field(kept, "unjudged_bytes"), 0U);
}

}  // namespace

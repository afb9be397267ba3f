// The growth pause: inserts N short keys (10^7 by default) into one map,
// as an application filling a table would, and times every insert on its
// own. A chained table that doubles relinks every entry inside one insert;
// this shows how long that insert takes beside the others.
//
//   bench_growth --map=NAME [--keys=N]
//   bench_growth --list      the maps this build has, one a line
//
// Prints one JSON object: the percentiles of the insert latency, the worst
// insert and where it fell, the total time, the peak resident set and the
// heap bytes per entry. Run each map in a process of its own, so that the
// peak resident set is the map's.
//
// For libhashmap it then measures, on the entries that the last doubling
// moved and in this process, what that doubling cannot go below: a
// streaming read of those entries in address order, one touch of each in
// the order the doubling walks them, and the first write of a fresh array
// of the new table's size.
#include <hashmap.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef HAVE_BOOST
#include <boost/unordered_map.hpp>
#endif

#include "bench_support.h"
#include "floor_map.h"
#include "fnv1a.h"

namespace {

struct Fnv1a {
    size_t operator()(std::string_view key) const { return fnv1a_bytes(key.data(), key.size()); }
    uint64_t operator()(const char *key) const { return fnv1a(key); }
};

// N distinct keys "k" + 9 digits, about 10 bytes: i * 3^18 mod 10^9 is a
// bijection, so they never repeat and come in no useful order. Stored back
// to back, so that reading them costs every map alike.
struct Keys {
    std::string bytes;
    std::vector<const char *> keys;
    std::vector<std::string_view> views;
    explicit Keys(size_t count) {
        bytes.resize(count * 11);
        keys.reserve(count);
        views.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            char *at = bytes.data() + i * 11;
            std::snprintf(at, 11, "k%09llu",
                          static_cast<unsigned long long>((i * 387420489ULL) % 1000000000ULL));
            keys.push_back(at);
            views.emplace_back(at, 10);
        }
    }
};

uint64_t now_ns() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<uint64_t>(time.tv_sec) * 1000000000ULL + static_cast<uint64_t>(time.tv_nsec);
}

// The cost of one clock read, which every latency below includes.
double clock_read_ns() {
    constexpr int reads = 1000000;
    const uint64_t start = now_ns();
    uint64_t last = start;
    for (int i = 0; i < reads; ++i) {
        last = now_ns();
    }
    return static_cast<double>(last - start) / reads;
}

void *value_of(size_t i) {
    return reinterpret_cast<void *>(i + 1);  // NOLINT(performance-no-int-to-ptr): never read
}

const char *const maps[] = {
    "libhashmap",
    "std::unordered_map",
#ifdef HAVE_BOOST
    "boost::unordered_map",
#endif
    "floor",
};

// What the last doubling of a map from hm_create(128, hash, 0.75) cannot go
// below, measured after the fill on the entries that the doubling moved.
struct Floor {
    size_t entries = 0;      // that the doubling moved
    size_t old_buckets = 0;  // of the table it doubled
    double stream_ms = 0;    // read the entries in address order
    double touch_ms = 0;     // touch each in the doubling's order, prefetched ahead
    double array_ms = 0;     // first write of a fresh array of 2 * old_buckets
};

struct Run {
    std::vector<uint32_t> latencies;  // ns of each insert, at most UINT32_MAX
    uint64_t worst_ns = 0;            // the longest insert, in full
    size_t worst_at = 0;              // and its number, from 0
    uint64_t total_ns = 0;
    size_t bytes = 0;  // heap the filled map holds
    Floor floor;
};

// Inserts every key with `insert`, reading the clock once per insert.
template <typename Insert>
void timed_fill(const Keys &keys, Run &run, Insert &&insert) {
    const size_t count = keys.keys.size();
    uint64_t last = now_ns();
    const uint64_t start = last;
    for (size_t i = 0; i < count; ++i) {
        insert(i);
        const uint64_t now = now_ns();
        const uint64_t took = now - last;
        run.latencies[i] = static_cast<uint32_t>(std::min<uint64_t>(took, UINT32_MAX));
        if (took > run.worst_ns) {  // a pause can outlast the 4.3 s that 32 bits hold
            run.worst_ns = took;
            run.worst_at = i;
        }
        last = now;
    }
    run.total_ns = last - start;
}

// ---- the floor of the doubling --------------------------------------------------

// The entry visitor takes no context: it collects into these.
std::vector<std::pair<uint64_t, const char *>> *moved_entries;
size_t moved_count;
size_t moved_old_buckets;

// An entry's key starts 24 bytes in; the doubling reads the entry's next
// pointer (at 0) and its stored hash (at 16).
const unsigned char *entry_of(const char *key) {
    return reinterpret_cast<const unsigned char *>(key) - 24;
}

bool collect_moved(size_t, const char *key, void *value) {
    const size_t index = reinterpret_cast<uintptr_t>(value) - 1;
    if (index < moved_count) {
        // The doubling walked the old buckets in order, and each chain in the
        // order of insertion.
        const uint64_t old_bucket = fnv1a(key) & (moved_old_buckets - 1);
        moved_entries->emplace_back(old_bucket << 32 | index, key);
    }
    return true;
}

double elapsed_ms(uint64_t start) { return static_cast<double>(now_ns() - start) / 1e6; }

// Where the last doubling for `count` keys falls: it is made by insertion
// number 0.75 * c + 1 (from 0) for the largest table of c buckets that
// insertion reaches, and it moves that many entries.
std::pair<size_t, size_t> last_doubling(size_t count) {
    size_t capacity = 128;
    size_t at = 0;
    size_t old_capacity = 0;
    while (capacity * 3 / 4 + 1 < count) {
        at = capacity * 3 / 4 + 1;
        old_capacity = capacity;
        capacity *= 2;
    }
    return {at, old_capacity};
}

Floor measure_floor(const hm_map *map, size_t count) {
    Floor floor;
    std::tie(floor.entries, floor.old_buckets) = last_doubling(count);
    std::vector<std::pair<uint64_t, const char *>> order;
    order.reserve(floor.entries);
    moved_entries = &order;
    moved_count = floor.entries;
    moved_old_buckets = floor.old_buckets;
    hm_visit(map, nullptr, collect_moved);
    std::sort(order.begin(), order.end());
    std::vector<const unsigned char *> by_address;
    by_address.reserve(order.size());
    for (const auto &entry : order) {
        by_address.push_back(entry_of(entry.second));
    }
    std::sort(by_address.begin(), by_address.end());

    uint64_t sum = 0;
    uint64_t start = now_ns();
    for (const unsigned char *entry : by_address) {
        sum += entry[0] + entry[16];
    }
    floor.stream_ms = elapsed_ms(start);

    // As the doubling does, ask for the entries 16 ahead.
    constexpr size_t ahead = 16;
    start = now_ns();
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + ahead < order.size()) {
            __builtin_prefetch(entry_of(order[i + ahead].second), 1);
        }
        const unsigned char *entry = entry_of(order[i].second);
        sum += entry[0] + entry[16];
    }
    floor.touch_ms = elapsed_ms(start);

    const size_t slots = 2 * floor.old_buckets;
    start = now_ns();
    auto *array = static_cast<void **>(std::calloc(slots, sizeof(void *)));
    for (size_t i = 0; array != nullptr && i < slots; ++i) {
        array[i] = array;
    }
    asm volatile("" : : "r"(array) : "memory");  // the writes are kept
    floor.array_ms = elapsed_ms(start);
    std::free(static_cast<void *>(array));
    asm volatile("" : : "r"(sum));
    return floor;
}

Run run_map(const std::string &name, const Keys &keys) {
    Run run;
    run.latencies.assign(keys.keys.size(), 0);  // allocated and touched before timing
    const size_t heap_before = bench::heap_in_use();
    if (name == "libhashmap") {
        hm_map *map = hm_create(128, fnv1a, 0.75f);
        timed_fill(keys, run, [&](size_t i) { hm_put(map, keys.keys[i], value_of(i)); });
        run.bytes = bench::heap_in_use() - heap_before;
        run.floor = measure_floor(map, keys.keys.size());
        hm_destroy(map);
#ifdef HAVE_BOOST
    } else if (name == "boost::unordered_map") {
        auto map = std::make_unique<boost::unordered_map<std::string, void *, Fnv1a>>();
        map->max_load_factor(0.75f);
        timed_fill(keys, run,
                   [&](size_t i) { map->try_emplace(std::string(keys.views[i]), value_of(i)); });
        run.bytes = bench::heap_in_use() - heap_before;
#endif
    } else if (name == "floor") {
        auto map = std::make_unique<FloorMap<Fnv1a>>(128, 0.75f);
        timed_fill(keys, run, [&](size_t i) { map->put(keys.keys[i], value_of(i)); });
        run.bytes = bench::heap_in_use() - heap_before;
    } else {
        auto map = std::make_unique<std::unordered_map<std::string, void *, Fnv1a>>();
        map->max_load_factor(0.75f);
        timed_fill(keys, run,
                   [&](size_t i) { map->try_emplace(std::string(keys.views[i]), value_of(i)); });
        run.bytes = bench::heap_in_use() - heap_before;
    }
    return run;
}

uint32_t percentile(std::vector<uint32_t> &values, double fraction) {
    const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(at), values.end());
    return values[at];
}

}  // namespace

int main(int argc, char **argv) {
    std::string map = "libhashmap";
    size_t count = 10000000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--list") {
            for (const char *name : maps) {
                std::printf("%s\n", name);
            }
            return 0;
        }
        if (arg.rfind("--map=", 0) == 0) {
            map = arg.substr(6);
        } else if (arg.rfind("--keys=", 0) == 0 && arg.size() > 7 &&
                   arg.find_first_not_of("0123456789", 7) == std::string::npos) {
            count = std::stoul(arg.substr(7));
        } else {
            std::fprintf(stderr, "bench_growth: unknown option '%s'\n", arg.c_str());
            return 2;
        }
    }
    if (std::find(std::begin(maps), std::end(maps), map) == std::end(maps)) {
        std::fprintf(stderr, "bench_growth: unknown map '%s' (see --list)\n", map.c_str());
        return 2;
    }
    if (count < 2) {
        std::fprintf(stderr, "bench_growth: --keys needs at least 2\n");
        return 2;
    }
    const std::string pinned = bench::pin_to_one_cpu();
    const Keys keys(count);
    const double clock_ns = clock_read_ns();
    Run run = run_map(map, keys);

    const uint32_t p50 = percentile(run.latencies, 0.5);
    const uint32_t p99 = percentile(run.latencies, 0.99);
    const uint32_t p999 = percentile(run.latencies, 0.999);
    std::printf(
        "{\"map\": \"%s\", \"keys\": %zu, \"pinned\": \"%s\", \"clock_read_ns\": %.1f, "
        "\"p50_ns\": %u, \"p99_ns\": %u, \"p999_ns\": %u, "
        "\"worst_ns\": %" PRIu64
        ", \"worst_at\": %zu, \"total_s\": %.4f, \"peak_rss_kib\": %ld, "
        "\"bytes_per_entry\": %.2f",
        map.c_str(), count, pinned.c_str(), clock_ns, p50, p99, p999, run.worst_ns, run.worst_at,
        static_cast<double>(run.total_ns) / 1e9, bench::peak_rss_kib(),
        static_cast<double>(run.bytes) / static_cast<double>(count));
    if (run.floor.entries > 0) {
        std::printf(
            ", \"floor\": {\"entries\": %zu, \"old_buckets\": %zu, \"stream_ms\": %.3f, "
            "\"touch_ms\": %.3f, \"array_ms\": %.3f}",
            run.floor.entries, run.floor.old_buckets, run.floor.stream_ms, run.floor.touch_ms,
            run.floor.array_ms);
    }
    std::printf("}\n");
    return 0;
}

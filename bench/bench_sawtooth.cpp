// Insertion across one doubling period: for each size from 2^17 to 2^18 in
// eight even steps, the time to insert that many distinct short keys into
// a new map, its creation included, for libhashmap and for
// std::unordered_map (both with FNV-1a). A chained table doubles at load
// factor 0.75, so a size just past 0.75 * 2^k pays for a doubling of all
// its entries, and one just below does not: a ratio at a single size says
// where that size falls against each map's growth.
//
//   bench_sawtooth [--repeats=N]
//
// Prints one JSON object: for each size and map, the nanoseconds per
// insertion of each repeat. The process pins itself to one CPU.
#include <hashmap.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "fnv1a.h"

namespace {

double now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct Fnv {
    size_t operator()(std::string_view key) const {
        return static_cast<size_t>(fnv1a_bytes(key.data(), key.size()));
    }
};

int marker;

// Keys "k000000000" and on, in an order drawn once: short, as the main
// benchmark's short keys are, and all distinct.
std::vector<std::string> make_keys(size_t n) {
    std::vector<std::string> keys;
    keys.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%09zu", (i * 2654435761u) % 1000000000u);
        keys.emplace_back(key);
    }
    return keys;
}

double time_libhashmap(const std::vector<std::string> &keys, size_t n) {
    const double start = now_ns();
    hm_map *map = hm_create(16, fnv1a, 0.75f);
    for (size_t i = 0; i < n; ++i) {
        if (!hm_put(map, keys[i].c_str(), &marker)) {
            std::fprintf(stderr, "bench_sawtooth: out of memory\n");
            std::exit(1);
        }
    }
    const double took = now_ns() - start;
    hm_destroy(map);
    return took / static_cast<double>(n);
}

double time_std(const std::vector<std::string> &keys, size_t n) {
    const double start = now_ns();
    auto *map = new std::unordered_map<std::string_view, void *, Fnv>();
    for (size_t i = 0; i < n; ++i) {
        map->emplace(keys[i], &marker);
    }
    const double took = now_ns() - start;
    delete map;
    return took / static_cast<double>(n);
}

}  // namespace

int main(int argc, char **argv) {
    int repeats = 31;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--repeats=", 0) == 0 && std::atoi(arg.c_str() + 10) > 0) {
            repeats = std::atoi(arg.c_str() + 10);
        } else {
            std::fprintf(stderr, "usage: bench_sawtooth [--repeats=N]\n");
            return 2;
        }
    }
    const std::string pinned = bench::pin_to_one_cpu();
    const size_t low = size_t{1} << 17;
    const size_t high = size_t{1} << 18;
    const std::vector<std::string> keys = make_keys(high);
    // Once each, untimed, so that the heap has grown before the first
    // figure: the first fill of a fresh heap pays for its pages.
    time_libhashmap(keys, high);
    time_std(keys, high);
    std::printf("{\"pinned\": \"%s\", \"repeats\": %d, \"sizes\": [", pinned.c_str(), repeats);
    for (int step = 0; step <= 7; ++step) {
        const size_t n = low + (high - low) * static_cast<size_t>(step) / 7;
        std::vector<double> ours;
        std::vector<double> theirs;
        // In turn, so that a drift of the machine falls on both alike.
        for (int r = 0; r < repeats; ++r) {
            ours.push_back(time_libhashmap(keys, n));
            theirs.push_back(time_std(keys, n));
        }
        std::printf("%s\n  {\"keys\": %zu, \"libhashmap\": [", step > 0 ? "," : "", n);
        for (size_t r = 0; r < ours.size(); ++r) {
            std::printf("%s%.2f", r > 0 ? ", " : "", ours[r]);
        }
        std::printf("], \"std\": [");
        for (size_t r = 0; r < theirs.size(); ++r) {
            std::printf("%s%.2f", r > 0 ? ", " : "", theirs[r]);
        }
        std::printf("]}");
    }
    std::printf("\n]}\n");
    return 0;
}

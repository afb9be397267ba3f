// Side-by-side benchmark of libhashmap, the design floor (floor_map.h) and
// the maps a user would pick instead. Every map holds its own copy of
// every key and hashes with the same 64-bit FNV-1a; the probe keys are laid
// out one after another in lookup order, so reading them costs every map
// alike.
//
// Workloads, for n keys of one shape:
//   insert     n distinct keys into a new map (its creation included);
//   hit        n successful lookups, in shuffled order;
//   miss       n lookups of absent keys;
//   erase      removal of all n keys, in shuffled order;
//   wordcount  4n words drawn from the n keys with Zipf frequencies (1/rank),
//              each counted with one lookup-or-insert.
// Each reports ns per operation. The insert workload also reports the heap
// bytes per entry, measured on a separate, untimed fill.
//
//   bench_maps [--sizes=1000,...] [--shapes=short,path,words] [--order-seed=N]
//              [Google Benchmark flags]
//
// --order-seed shuffles the order in which the maps run, so that several
// processes with different seeds spread the drifts of a machine over every
// map alike. The process pins itself to one CPU when the machine lets it,
// and records what happened in the JSON context.
#include <benchmark/benchmark.h>
#include <hashmap.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#ifdef HAVE_BOOST
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered_map.hpp>
#endif
#ifdef HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif
#ifdef HAVE_GLIB
#include <glib.h>
#endif
#ifdef HAVE_UTHASH
#include <uthash.h>
#endif

#include "bench_build.h"
#include "bench_support.h"
#include "floor_map.h"
#include "fnv1a.h"

namespace {

// ---- the shared hash -----------------------------------------------------

struct Fnv1a {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return fnv1a_bytes(key.data(), key.size()); }
    uint64_t operator()(const char *key) const { return fnv1a(key); }
};

struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// ---- key sets --------------------------------------------------------------

// Keys stored back to back, NUL-terminated, in the order they are used.
struct KeyList {
    std::string bytes;
    std::vector<const char *> keys;
    std::vector<std::string_view> views;

    explicit KeyList(const std::vector<std::string> &in_order) {
        size_t total = 0;
        for (const std::string &key : in_order) {
            total += key.size() + 1;
        }
        bytes.reserve(total);
        std::vector<size_t> offsets;
        offsets.reserve(in_order.size());
        for (const std::string &key : in_order) {
            offsets.push_back(bytes.size());
            bytes += key;
            bytes += '\0';
        }
        for (size_t i = 0; i < in_order.size(); ++i) {
            keys.push_back(bytes.data() + offsets[i]);
            views.emplace_back(keys.back(), in_order[i].size());
        }
    }
    [[nodiscard]] size_t size() const { return keys.size(); }
};

enum class Shape { Short, Path, Words };

const char *shape_name(Shape shape) {
    switch (shape) {
    case Shape::Short:
        return "short";
    case Shape::Path:
        return "path";
    case Shape::Words:
        return "words";
    }
    return "?";
}

// The distinct words of /usr/share/dict/words, sorted; empty without it.
const std::vector<std::string> &dictionary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> read;
        std::ifstream in("/usr/share/dict/words");
        for (std::string word; std::getline(in, word);) {
            if (!word.empty()) {
                read.push_back(word);
            }
        }
        std::sort(read.begin(), read.end());
        read.erase(std::unique(read.begin(), read.end()), read.end());
        return read;
    }();
    return words;
}

// 2n distinct keys of a shape: the first n are stored, the rest miss.
std::vector<std::string> distinct_keys(Shape shape, size_t n, std::mt19937_64 &random) {
    std::vector<std::string> keys;
    keys.reserve(2 * n);
    if (shape == Shape::Words) {
        const std::vector<std::string> &words = dictionary();
        // Real words first; past the dictionary, words joined in pairs.
        for (size_t i = 0; keys.size() < 2 * n; ++i) {
            if (i < words.size()) {
                keys.push_back(words[i]);
            } else {
                const size_t j = i - words.size();
                keys.push_back(words[j % words.size()] + "-" +
                               words[(j / words.size() + 7 * j) % words.size()] +
                               std::to_string(j));
            }
        }
        std::shuffle(keys.begin(), keys.end(), random);
        return keys;
    }
    static const char *const parts[] = {
        "usr", "lib",   "share", "include",          "src",    "local", "bin",
        "var", "cache", "doc",   "x86_64-linux-gnu", "python3"};
    for (size_t i = 0; i < 2 * n; ++i) {
        const uint64_t r = random();
        if (shape == Shape::Short) {
            char key[16];
            std::snprintf(key, sizeof key, "k%09zu", static_cast<size_t>(r % 1000000000ULL));
            keys.emplace_back(key);  // about 10 bytes
        } else {
            std::string key;
            for (int part = 0; part < 4; ++part) {
                key += '/';
                key += parts[(r >> (part * 4)) % std::size(parts)];
            }
            key += "/file-" + std::to_string(i) + ".txt";
            while (key.size() < 60) {
                key.insert(key.size() - 4, "x");
            }
            keys.push_back(key);  // about 60 bytes
        }
    }
    // Random draws may repeat: keep the first of each.
    std::vector<std::string> unique;
    unique.reserve(keys.size());
    std::unordered_map<std::string_view, bool, Fnv1a, Equal> seen;
    for (const std::string &key : keys) {
        if (seen.emplace(key, true).second) {
            unique.push_back(key);
        }
    }
    for (size_t i = 0; unique.size() < 2 * n; ++i) {
        unique.push_back("extra-" + std::to_string(i) + unique[i]);
    }
    return unique;
}

struct Workload {
    KeyList insert;  // the n stored keys, in insertion order
    KeyList hits;    // the same keys, shuffled
    KeyList misses;  // n absent keys, shuffled
    KeyList words;   // 4n words drawn from the stored keys, skewed to a few
};

std::vector<std::string> shuffled(std::vector<std::string> keys, std::mt19937_64 &random) {
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
}

Workload make_workload(Shape shape, size_t n) {
    std::mt19937_64 random(42 + n);
    std::vector<std::string> keys = distinct_keys(shape, n, random);
    std::vector<std::string> stored(keys.begin(), keys.begin() + static_cast<ptrdiff_t>(n));
    std::vector<std::string> absent(keys.begin() + static_cast<ptrdiff_t>(n), keys.end());
    std::vector<std::string> text;
    text.reserve(4 * n);
    // Word frequencies of real text fall off roughly as 1/rank.
    std::vector<double> weights(n);
    for (size_t i = 0; i < n; ++i) {
        weights[i] = 1.0 / static_cast<double>(i + 1);
    }
    std::discrete_distribution<size_t> rank(weights.begin(), weights.end());
    for (size_t i = 0; i < 4 * n; ++i) {
        text.push_back(stored[rank(random)]);
    }
    return {KeyList(stored), KeyList(shuffled(stored, random)), KeyList(shuffled(absent, random)),
            KeyList(text)};
}

// ---- the maps, behind one small interface ---------------------------------

// Counters for the word count; the map stores a pointer to one per word.
struct Counters {
    std::vector<size_t> slots;
    size_t used = 0;
    size_t *next() { return &slots[used++]; }
};

// libhashmap as its users call it: the C API, with the hash behind a
// function pointer, and NUL-terminated keys that it measures with strlen
// when it copies them.
struct LibHashmap {
    static constexpr const char *name = "libhashmap";
    hm_map *map = hm_create(128, fnv1a, 0.75f);
    LibHashmap() = default;
    LibHashmap(const LibHashmap &) = delete;
    LibHashmap &operator=(const LibHashmap &) = delete;
    ~LibHashmap() { hm_destroy(map); }

    void insert(const char *key, std::string_view, void *value) { hm_put(map, key, value); }
    void *find(const char *key, std::string_view) { return hm_get(map, key); }
    void erase(const char *key, std::string_view) { hm_delete(map, key); }

    static Counters *counters;
    static void *next_counter() { return counters->next(); }
    void count(const char *key, std::string_view, Counters &c) {
        counters = &c;
        ++*static_cast<size_t *>(hm_get_or_put_if_absent(map, key, next_counter));
    }
};
Counters *LibHashmap::counters = nullptr;

// The same design with the hash inlined and nothing checked.
struct Floor {
    static constexpr const char *name = "design floor";
    FloorMap<Fnv1a> map{128, 0.75f};

    void insert(const char *key, std::string_view, void *value) { map.put(key, value); }
    void *find(const char *key, std::string_view) { return map.get(key); }
    void erase(const char *key, std::string_view) { map.erase(key); }
    void count(const char *key, std::string_view, Counters &c) {
        ++*static_cast<size_t *>(map.get_or_put(key, [&c] { return c.next(); }));
    }
};

// The node-based and flat maps of C++ share one adapter.
template <typename Map>
struct StdLike {
    Map map;
    StdLike() { set_load_factor(map); }

    template <typename M>
    static auto set_load_factor(M &m) -> decltype(m.max_load_factor(0.75f), void()) {
        m.max_load_factor(0.75f);
    }
    static void set_load_factor(...) {}  // flat maps fix their own

    void insert(const char *, std::string_view key, void *value) {
        map.try_emplace(std::string(key), value);
    }
    void *find(const char *, std::string_view key) {
        auto it = map.find(key);
        return it != map.end() ? it->second : nullptr;
    }
    void erase(const char *, std::string_view key) {
        auto it = map.find(key);
        if (it != map.end()) {
            map.erase(it);
        }
    }
    void count(const char *, std::string_view key, Counters &c) {
        auto it = map.find(key);
        if (it == map.end()) {
            it = map.try_emplace(std::string(key), c.next()).first;
        }
        ++*static_cast<size_t *>(it->second);
    }
};

struct StdUnordered : StdLike<std::unordered_map<std::string, void *, Fnv1a, Equal>> {
    static constexpr const char *name = "std::unordered_map";
};
#ifdef HAVE_BOOST
struct BoostUnordered : StdLike<boost::unordered_map<std::string, void *, Fnv1a, Equal>> {
    static constexpr const char *name = "boost::unordered_map";
};
struct BoostFlat : StdLike<boost::unordered_flat_map<std::string, void *, Fnv1a, Equal>> {
    static constexpr const char *name = "boost::unordered_flat_map";
};
#endif
#ifdef HAVE_ABSL
struct AbslFlat : StdLike<absl::flat_hash_map<std::string, void *, Fnv1a, Equal>> {
    static constexpr const char *name = "absl::flat_hash_map";
};
#endif

#ifdef HAVE_GLIB
guint glib_fnv1a(gconstpointer key) {
    return static_cast<guint>(fnv1a(static_cast<const char *>(key)));
}

struct GHash {
    static constexpr const char *name = "GHashTable";
    GHashTable *table = g_hash_table_new_full(glib_fnv1a, g_str_equal, g_free, nullptr);
    GHash() = default;
    GHash(const GHash &) = delete;
    GHash &operator=(const GHash &) = delete;
    ~GHash() { g_hash_table_destroy(table); }

    // g_hash_table_insert() looks the key up itself (to replace its value),
    // so a GLib user inserting keys calls it alone.
    void insert(const char *key, std::string_view, void *value) {
        g_hash_table_insert(table, g_strdup(key), value);
    }
    void *find(const char *key, std::string_view) { return g_hash_table_lookup(table, key); }
    void erase(const char *key, std::string_view) { g_hash_table_remove(table, key); }
    void count(const char *key, std::string_view, Counters &c) {
        auto *counter = static_cast<size_t *>(g_hash_table_lookup(table, key));
        if (counter == nullptr) {
            counter = c.next();
            g_hash_table_insert(table, g_strdup(key), counter);
        }
        ++*counter;
    }
};
#endif

#ifdef HAVE_UTHASH
// One allocation per entry, the key inline after the handle, as
// libhashmap's entries hold theirs.
struct UtEntry {
    void *value;
    UT_hash_handle hh;
    char *key() { return reinterpret_cast<char *>(this + 1); }
};

#undef HASH_FUNCTION
#define HASH_FUNCTION(keyptr, keylen, hashv) \
    ((hashv) = static_cast<unsigned>(fnv1a_bytes(static_cast<const char *>(keyptr), keylen)))

struct UtHash {
    static constexpr const char *name = "uthash";
    UtEntry *head = nullptr;
    UtHash() = default;
    UtHash(const UtHash &) = delete;
    UtHash &operator=(const UtHash &) = delete;
    ~UtHash() {
        UtEntry *entry = nullptr;
        UtEntry *tmp = nullptr;
        HASH_ITER(hh, head, entry, tmp) {
            HASH_DEL(head, entry);
            std::free(entry);
        }
    }
    UtEntry *lookup(std::string_view key) {
        UtEntry *found = nullptr;
        HASH_FIND(hh, head, key.data(), static_cast<unsigned>(key.size()), found);
        return found;
    }
    UtEntry *add(std::string_view key, void *value) {
        auto *entry = static_cast<UtEntry *>(std::malloc(sizeof(UtEntry) + key.size() + 1));
        std::memcpy(entry->key(), key.data(), key.size());
        entry->key()[key.size()] = '\0';
        entry->value = value;
        HASH_ADD_KEYPTR(hh, head, entry->key(), static_cast<unsigned>(key.size()), entry);
        return entry;
    }
    void insert(const char *, std::string_view key, void *value) {
        if (lookup(key) == nullptr) {
            add(key, value);
        }
    }
    void *find(const char *, std::string_view key) {
        UtEntry *entry = lookup(key);
        return entry != nullptr ? entry->value : nullptr;
    }
    void erase(const char *, std::string_view key) {
        if (UtEntry *entry = lookup(key)) {
            HASH_DEL(head, entry);
            std::free(entry);
        }
    }
    void count(const char *, std::string_view key, Counters &c) {
        UtEntry *entry = lookup(key);
        if (entry == nullptr) {
            entry = add(key, c.next());
        }
        ++*static_cast<size_t *>(entry->value);
    }
};
#endif

// ---- the workloads ---------------------------------------------------------

void *value_of(size_t i) {
    return reinterpret_cast<void *>(i + 1);
}  // NOLINT(performance-no-int-to-ptr)

template <typename Map>
void fill(Map &map, const KeyList &keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
        map.insert(keys.keys[i], keys.views[i], value_of(i));
    }
}

// ns per operation: the timed seconds over the operations, times 1e9.
void report(benchmark::State &state, size_t operations) {
    state.counters["ns_per_op"] = benchmark::Counter(
        static_cast<double>(operations) * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Heap bytes per entry of a map filled with the keys: measured on a fill
// of its own, outside every timed region, since reading the heap's figures
// walks the heap.
template <typename Map>
double bytes_per_entry(const KeyList &keys) {
    const size_t heap_before = bench::heap_in_use();
    auto map = std::make_unique<Map>();
    fill(*map, keys);
    const size_t heap_after = bench::heap_in_use();
    return static_cast<double>(heap_after - heap_before) / static_cast<double>(keys.size());
}

template <typename Map>
void bench_insert(benchmark::State &state, const Workload &w) {
    const double bytes = bytes_per_entry<Map>(w.insert);
    for (auto _ : state) {
        auto map = std::make_unique<Map>();
        fill(*map, w.insert);
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    report(state, w.insert.size());
    state.counters["bytes_per_entry"] = bytes;
}

template <typename Map>
void bench_lookup(benchmark::State &state, const Workload &w, const KeyList &probes) {
    Map map;
    fill(map, w.insert);
    for (auto _ : state) {
        for (size_t i = 0; i < probes.size(); ++i) {
            benchmark::DoNotOptimize(map.find(probes.keys[i], probes.views[i]));
        }
    }
    report(state, probes.size());
}

template <typename Map>
void bench_erase(benchmark::State &state, const Workload &w) {
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<Map>();
        fill(*map, w.insert);
        state.ResumeTiming();
        for (size_t i = 0; i < w.hits.size(); ++i) {
            map->erase(w.hits.keys[i], w.hits.views[i]);
        }
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    report(state, w.hits.size());
}

template <typename Map>
void bench_count(benchmark::State &state, const Workload &w) {
    Counters counters;
    for (auto _ : state) {
        state.PauseTiming();
        counters.slots.assign(w.insert.size(), 0);
        counters.used = 0;
        auto map = std::make_unique<Map>();
        state.ResumeTiming();
        for (size_t i = 0; i < w.words.size(); ++i) {
            map->count(w.words.keys[i], w.words.views[i], counters);
        }
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    report(state, w.words.size());
}

std::vector<std::unique_ptr<Workload>> workloads;  // alive while the benchmarks run

using Register = void (*)(const std::string &suffix, const std::string &workload,
                          const Workload &w);

template <typename Map>
void register_one(const std::string &suffix, const std::string &workload, const Workload &w) {
    const std::string name = std::string(Map::name) + "/" + workload + suffix;
    if (workload == "insert") {
        benchmark::RegisterBenchmark(name.c_str(),
                                     [&w](benchmark::State &s) { bench_insert<Map>(s, w); });
    } else if (workload == "hit") {
        benchmark::RegisterBenchmark(
            name.c_str(), [&w](benchmark::State &s) { bench_lookup<Map>(s, w, w.hits); });
    } else if (workload == "miss") {
        benchmark::RegisterBenchmark(
            name.c_str(), [&w](benchmark::State &s) { bench_lookup<Map>(s, w, w.misses); });
    } else if (workload == "erase") {
        benchmark::RegisterBenchmark(name.c_str(),
                                     [&w](benchmark::State &s) { bench_erase<Map>(s, w); });
    } else {
        benchmark::RegisterBenchmark(name.c_str(),
                                     [&w](benchmark::State &s) { bench_count<Map>(s, w); });
    }
}

// Every map of this build, in one list.
const std::vector<Register> &maps() {
    static const std::vector<Register> all = {
        register_one<LibHashmap>,     register_one<Floor>,     register_one<StdUnordered>,
#ifdef HAVE_BOOST
        register_one<BoostUnordered>, register_one<BoostFlat>,
#endif
#ifdef HAVE_ABSL
        register_one<AbslFlat>,
#endif
#ifdef HAVE_GLIB
        register_one<GHash>,
#endif
#ifdef HAVE_UTHASH
        register_one<UtHash>,
#endif
    };
    return all;
}

std::vector<std::string> split(const std::string &list) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) {
            items.push_back(list.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return items;
}

[[noreturn]] void usage_error(const std::string &message) {
    std::fprintf(stderr, "bench_maps: %s\n", message.c_str());
    std::exit(2);
}

bool parse_count(const std::string &text, size_t &count) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 12) {
        return false;
    }
    count = std::stoul(text);
    return count > 0;
}

// What the report states about the build: compiler, flags, peer versions.
void describe_build(const std::string &pinned, const std::string &words) {
    benchmark::AddCustomContext("pinned", pinned);
    benchmark::AddCustomContext("words", words);
    benchmark::AddCustomContext("compiler", __VERSION__);
    benchmark::AddCustomContext("flags", HASHMAP_BENCH_FLAGS);
    benchmark::AddCustomContext("libhashmap", HASHMAP_BENCH_VERSION);
#ifdef HAVE_BOOST
    benchmark::AddCustomContext("boost", BOOST_LIB_VERSION);
#endif
#ifdef HAVE_ABSL
    benchmark::AddCustomContext("abseil", std::to_string(ABSL_LTS_RELEASE_VERSION) + "." +
                                              std::to_string(ABSL_LTS_RELEASE_PATCH_LEVEL));
#endif
#ifdef HAVE_GLIB
    benchmark::AddCustomContext("glib", std::to_string(GLIB_MAJOR_VERSION) + "." +
                                            std::to_string(GLIB_MINOR_VERSION) + "." +
                                            std::to_string(GLIB_MICRO_VERSION));
#endif
#ifdef HAVE_UTHASH
#define BENCH_TEXT(x) #x
#define BENCH_VERSION_TEXT(x) BENCH_TEXT(x)
    benchmark::AddCustomContext("uthash", BENCH_VERSION_TEXT(UTHASH_VERSION));
#endif
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<size_t> sizes = {1000, 10000, 100000, 1000000};
    std::vector<Shape> shapes;
    bool shapes_given = false;
    uint64_t order_seed = 0;
    // Our own flags first; the rest go to Google Benchmark.
    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sizes=", 0) == 0) {
            sizes.clear();
            for (const std::string &size : split(arg.substr(8))) {
                size_t n = 0;
                if (!parse_count(size, n)) {
                    usage_error("--sizes needs counts above 0, not '" + size + "'");
                }
                sizes.push_back(n);
            }
        } else if (arg.rfind("--shapes=", 0) == 0) {
            shapes_given = true;
            for (const std::string &shape : split(arg.substr(9))) {
                if (shape == "short") {
                    shapes.push_back(Shape::Short);
                } else if (shape == "path") {
                    shapes.push_back(Shape::Path);
                } else if (shape == "words") {
                    shapes.push_back(Shape::Words);
                } else {
                    usage_error("unknown key shape '" + shape + "' (short, path or words)");
                }
            }
        } else if (arg.rfind("--order-seed=", 0) == 0) {
            size_t seed = 0;
            if (!parse_count(arg.substr(13), seed) && arg.substr(13) != "0") {
                usage_error("--order-seed needs a number, not '" + arg.substr(13) + "'");
            }
            order_seed = seed;
        } else if (arg.rfind("--", 0) == 0 && arg.rfind("--benchmark_", 0) != 0) {
            usage_error("unknown option '" + arg + "'");
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (sizes.empty()) {
        usage_error("--sizes needs at least one count");
    }
    const bool have_words = !dictionary().empty();
    std::string words = "used: /usr/share/dict/words";
    if (!shapes_given) {
        shapes = {Shape::Short, Shape::Path};
        if (have_words) {
            shapes.push_back(Shape::Words);
        } else {
            words = "skipped: no /usr/share/dict/words";
            std::fprintf(stderr,
                         "bench_maps: no /usr/share/dict/words, so the words shape is skipped\n");
        }
    } else if (std::find(shapes.begin(), shapes.end(), Shape::Words) != shapes.end()) {
        if (!have_words) {
            usage_error("the words shape needs /usr/share/dict/words (Debian's wamerican)");
        }
    } else {
        words = "not asked for";
    }

    std::vector<Register> order = maps();
    std::mt19937_64 shuffle_random(order_seed);
    std::shuffle(order.begin(), order.end(), shuffle_random);
    static const char *const names[] = {"insert", "hit", "miss", "erase", "wordcount"};
    for (const Shape shape : shapes) {
        for (const size_t n : sizes) {
            workloads.push_back(std::make_unique<Workload>(make_workload(shape, n)));
            const std::string suffix =
                std::string("/") + shape_name(shape) + "/" + std::to_string(n);
            for (const char *workload : names) {
                for (const Register add : order) {
                    add(suffix, workload, *workloads.back());
                }
            }
        }
    }

    describe_build(bench::pin_to_one_cpu(), words);
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

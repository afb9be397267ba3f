// Side-by-side benchmark of libhashmap and the maps a user would pick
// instead. Every map holds its own copy of every key and hashes with the
// same 64-bit FNV-1a; the probe keys are laid out one after another in
// lookup order, so reading them costs every map alike.
//
// Workloads: insert N keys into a fresh map, N successful lookups in
// shuffled order, N unsuccessful ones, erase all N in shuffled order, and
// a word count over 4N words. Each reports ns per operation; the insert
// workload also reports the heap bytes per entry, measured with mallinfo2.
//
//   bench_maps [--sizes=1000,10000] [--shapes=short,path,words] [benchmark flags]
#include <benchmark/benchmark.h>
#include <hashmap.h>
#include <malloc.h>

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

namespace {

// ---- the shared hash -----------------------------------------------------

inline uint64_t fnv1a(const char *key) {
    uint64_t hash = 14695981039346656037ULL;
    for (; *key != 0; ++key) {
        hash = (hash ^ static_cast<unsigned char>(*key)) * 1099511628211ULL;
    }
    return hash;
}

inline uint64_t fnv1a(std::string_view key) {
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : key) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

struct Fnv1a {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return fnv1a(key); }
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

std::vector<std::string> dictionary() {
    std::vector<std::string> words;
    std::ifstream in("/usr/share/dict/words");
    for (std::string word; std::getline(in, word);) {
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// 2n distinct keys of a shape: the first n are stored, the rest miss.
std::vector<std::string> distinct_keys(Shape shape, size_t n, std::mt19937_64 &random) {
    std::vector<std::string> keys;
    keys.reserve(2 * n);
    if (shape == Shape::Words) {
        static const std::vector<std::string> words = dictionary();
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

    void insert(const char *key, std::string_view, void *value) {
        if (!g_hash_table_contains(table, key)) {
            g_hash_table_insert(table, g_strdup(key), value);
        }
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
struct UtEntry {
    char *key;
    void *value;
    UT_hash_handle hh;
};

#undef HASH_FUNCTION
#define HASH_FUNCTION(keyptr, keylen, hashv) \
    ((hashv) = static_cast<unsigned>(        \
         fnv1a(std::string_view(static_cast<const char *>(keyptr), keylen))))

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
            std::free(entry->key);
            std::free(entry);
        }
    }
    UtEntry *lookup(std::string_view key) {
        UtEntry *found = nullptr;
        HASH_FIND(hh, head, key.data(), static_cast<unsigned>(key.size()), found);
        return found;
    }
    UtEntry *add(std::string_view key, void *value) {
        auto *entry = static_cast<UtEntry *>(std::malloc(sizeof(UtEntry)));
        entry->key = strndup(key.data(), key.size());
        entry->value = value;
        HASH_ADD_KEYPTR(hh, head, entry->key, static_cast<unsigned>(key.size()), entry);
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
            std::free(entry->key);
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

template <typename Map>
void bench_insert(benchmark::State &state, const Workload &w) {
    double bytes_per_entry = 0;
    for (auto _ : state) {
        const size_t heap_before = mallinfo2().uordblks;
        auto map = std::make_unique<Map>();
        fill(*map, w.insert);
        state.PauseTiming();
        bytes_per_entry = static_cast<double>(mallinfo2().uordblks - heap_before) /
                          static_cast<double>(w.insert.size());
        map.reset();
        state.ResumeTiming();
    }
    report(state, w.insert.size());
    state.counters["bytes_per_entry"] = bytes_per_entry;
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

template <typename Map>
void register_map(Shape shape, size_t n, const Workload &w) {
    const std::string suffix = std::string("/") + shape_name(shape) + "/" + std::to_string(n);
    const std::string name = Map::name;
    benchmark::RegisterBenchmark((name + "/insert" + suffix).c_str(),
                                 [&w](benchmark::State &s) { bench_insert<Map>(s, w); });
    benchmark::RegisterBenchmark((name + "/hit" + suffix).c_str(),
                                 [&w](benchmark::State &s) { bench_lookup<Map>(s, w, w.hits); });
    benchmark::RegisterBenchmark((name + "/miss" + suffix).c_str(),
                                 [&w](benchmark::State &s) { bench_lookup<Map>(s, w, w.misses); });
    benchmark::RegisterBenchmark((name + "/erase" + suffix).c_str(),
                                 [&w](benchmark::State &s) { bench_erase<Map>(s, w); });
    benchmark::RegisterBenchmark((name + "/wordcount" + suffix).c_str(),
                                 [&w](benchmark::State &s) { bench_count<Map>(s, w); });
}

template <typename... Maps>
void register_all(Shape shape, size_t n, const Workload &w) {
    (register_map<Maps>(shape, n, w), ...);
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

}  // namespace

int main(int argc, char **argv) {
    std::vector<size_t> sizes = {1000, 10000, 100000, 1000000};
    std::vector<Shape> shapes = {Shape::Short, Shape::Path};
    if (std::ifstream("/usr/share/dict/words").good()) {
        shapes.push_back(Shape::Words);
    }
    // Our own flags come first; the rest go to Google Benchmark.
    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sizes=", 0) == 0) {
            sizes.clear();
            for (const std::string &size : split(arg.substr(8))) {
                sizes.push_back(std::stoul(size));
            }
        } else if (arg.rfind("--shapes=", 0) == 0) {
            shapes.clear();
            for (const std::string &shape : split(arg.substr(9))) {
                shapes.push_back(shape == "short"  ? Shape::Short
                                 : shape == "path" ? Shape::Path
                                                   : Shape::Words);
            }
        } else {
            rest.push_back(argv[i]);
        }
    }
    for (const Shape shape : shapes) {
        for (const size_t n : sizes) {
            workloads.push_back(std::make_unique<Workload>(make_workload(shape, n)));
            register_all<LibHashmap, StdUnordered
#ifdef HAVE_BOOST
                         ,
                         BoostUnordered, BoostFlat
#endif
#ifdef HAVE_ABSL
                         ,
                         AbslFlat
#endif
#ifdef HAVE_GLIB
                         ,
                         GHash
#endif
#ifdef HAVE_UTHASH
                         ,
                         UtHash
#endif
                         >(shape, n, *workloads.back());
        }
    }
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

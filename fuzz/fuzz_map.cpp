// A fuzz target that runs a sequence of operations on a map and checks
// every result against a reference model of the exact layout: the bucket
// of every entry, the order of every chain, the capacity after every
// insertion, the number of hash calls, and from these the text of both
// reports. The input also picks the hash function, the creation request,
// the load factor and which allocations fail.
//
// The library is compiled into this program and linked with --wrap for
// malloc, calloc and free, so its allocations pass through the tests'
// fault injector (tests/fault_injector.h), which fails the ones the input
// asks for.
#include <fuzzer/FuzzedDataProvider.h>
#include <hashmap.h>

#include "capture.h"
#include "fault_injector.h"
#include "fnv1a.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// The original malloc, as the linker names it under --wrap: the values are
// the fuzzer's own, and a supplier allocating one must never fail.
extern "C" void *__real_malloc(size_t size);  // NOLINT(bugprone-reserved-identifier)

namespace {

// ---- hash functions ----------------------------------------------------

size_t hash_calls = 0;

uint64_t counted_fnv1a(const char *key) {
    ++hash_calls;
    return fnv1a(key);
}
// Puts all keys in one chain, the longest walk a lookup can have. The shared bucket still moves as
// the table grows: the low byte 0x15 gives bucket 1 at capacity 4, 5 at capacity 8 and 21 at
// capacity 32.
uint64_t constant_hash(const char *) {
    ++hash_calls;
    return 0x9e3779b97f4a7c15ULL;
}
// The count is kept by counted_fnv1a(), so adding one here would count each call twice. Hashes
// stay in 0 to 4: at capacity 4 the hashes 0 and 4 collide, and from capacity 8 on the buckets
// above 4 stay empty.
uint64_t small_range_hash(const char *key) { return counted_fnv1a(key) % 5; }
uint64_t first_byte_hash(const char *key) {
    ++hash_calls;
    // The cast keeps bytes such as '\x80' from being sign-extended where char is signed. The
    // product repeats the byte 32 bits higher, so 'a' (0x61) gives 0x6100000061; the empty key
    // reads its NUL and hashes to 0.
    return static_cast<unsigned char>(key[0]) * 0x100000001ULL;
}

constexpr hm_hash_fn hashes[] = {counted_fnv1a, constant_hash, small_range_hash, first_byte_hash};

// ---- the reference model ------------------------------------------------

struct Entry {
    std::string key;
    void *value;
    // Kept so that grow() can place the entry again without a hash call, as the library must.
    uint64_t hash;
};

// Each chain is a vector whose front is the head and whose back is the tail, so push_back() is the
// library's append. The model only records value pointers; it neither allocates nor frees them.
struct Model {
    size_t capacity = 1;
    size_t size = 0;
    float max_load_factor = 0.75f;
    hm_hash_fn hash = counted_fnv1a;
    std::vector<std::vector<Entry>> buckets;

    Model(size_t request, hm_hash_fn hash_fn, float factor)
        : max_load_factor(factor), hash(hash_fn) {
        // Rounds up to a power of two and stops at 128: a request of 0 leaves 1, 3 gives 4, 65
        // gives 128, and SIZE_MAX also ends at 128 without overflow.
        while (capacity < request && capacity < 128) {
            capacity *= 2;
        }
        buckets.assign(capacity, {});
    }

    // The plain modulo of the documented contract; it agrees with the library's mask because the
    // capacity is a power of two.
    [[nodiscard]] size_t bucket_of(uint64_t h) const { return h % capacity; }

    // The pointer returned leads into a chain's vector, so a later grow(), erase() or push_back()
    // on the model can invalidate it.
    [[nodiscard]] const Entry *find(const std::string &key, uint64_t h) const {
        for (const Entry &entry : buckets[bucket_of(h)]) {
            if (entry.key == key) {
                return &entry;
            }
        }
        return nullptr;
    }

    // The value stored under `key`, or null when it is absent.
    [[nodiscard]] void *value_of(const std::string &key) const {
        // This goes through the counting hash functions, so a caller must check hash_calls before
        // asking the model for a value.
        const Entry *entry = find(key, hash(key.c_str()));
        return entry != nullptr ? entry->value : nullptr;
    }

    // Uses the size before the insertion and a strict comparison. With factor 0.75 and capacity 4,
    // the fourth insertion sees 3/4 and does not grow, while the fifth sees 4/4 and does. A NaN
    // factor compares false and so never grows.
    [[nodiscard]] bool needs_growth() const {
        return static_cast<double>(size) / static_cast<double>(capacity) >
               static_cast<double>(max_load_factor);
    }

    // Growth exactly as described: every old bucket from 0 upward, every
    // entry from head to tail, appended to the tail of its new bucket.
    void grow() {
        std::vector<std::vector<Entry>> grown(capacity * 2);
        for (const auto &chain : buckets) {
            for (const Entry &entry : chain) {
                // The old capacity is still in force here, hence the doubling in the modulus. An
                // entry with hash 5 leaves bucket 1 of 4 for bucket 5 of 8.
                grown[entry.hash % (capacity * 2)].push_back(entry);
            }
        }
        buckets = std::move(grown);
        capacity *= 2;
    }

    void erase(const std::string &key, uint64_t h) {
        auto &chain = buckets[bucket_of(h)];
        for (auto it = chain.begin(); it != chain.end(); ++it) {
            if (it->key == key) {
                // Erasing invalidates the iterator, so the loop has to be left at once; keys are
                // unique, so there is no second match to look for. An absent key leaves the size
                // alone.
                chain.erase(it);
                --size;
                return;
            }
        }
    }

    // Empties the model but keeps its capacity, as both clearing calls do. The caller decides
    // whether the returned pointers still need freeing; null values are among them.
    std::vector<void *> take_values() {
        std::vector<void *> values;
        for (auto &chain : buckets) {
            for (const Entry &entry : chain) {
                values.push_back(entry.value);
            }
            chain.clear();
        }
        size = 0;
        return values;
    }

    [[nodiscard]] std::string structure() const {
        std::string text;
        char line[64];
        for (size_t i = 0; i < capacity; ++i) {
            snprintf(line, sizeof line, "bucket %zu : ", i);
            text += line;
            for (const Entry &entry : buckets[i]) {
                text += "(" + entry.key + ") ";
            }
            text += "\n";
        }
        return text;
    }

    [[nodiscard]] std::string stats() const {
        std::vector<size_t> histogram(11);
        for (const auto &chain : buckets) {
            // Chains longer than 10 get no row but still count in the capacity below, so the
            // printed fractions can add up to less than 1.
            if (chain.size() < histogram.size()) {
                ++histogram[chain.size()];
            }
        }
        std::string text;
        char line[64];
        for (size_t length = 0; length < histogram.size(); ++length) {
            snprintf(line, sizeof line, "%zu - %f\n", length,
                     static_cast<double>(histogram[length]) / static_cast<double>(capacity));
            text += line;
        }
        // The division is done in single precision and only then widened for %f. Dividing doubles
        // could round differently and break the exact text comparison.
        snprintf(line, sizeof line, "loadfactor=%f",
                 static_cast<double>(static_cast<float>(size) / static_cast<float>(capacity)));
        return text + line;
    }
};

// Tables larger than this would only cost time; insertions that would grow
// past it are skipped.
constexpr size_t max_fuzzed_capacity = size_t{1} << 12;

// ---- checks -------------------------------------------------------------

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "fuzz_map: mismatch: %s\n", what);
    abort();
}

void check(bool ok, const char *what) {
    if (!ok) {
        fail(what);
    }
}

// What hm_visit() reports, as a trace that the model can predict.
struct Step {
    bool is_bucket;
    size_t bucket;
    // An entry step leaves this 0, and a bucket step leaves the key empty and the value null, so
    // the defaulted comparison works for both kinds.
    size_t count;  // for a bucket
    std::string key;
    void *value;
    bool operator==(const Step &other) const = default;
};

// The visitors take no context argument, so the trace and its stop conditions reach them through
// these globals, which actual_visit() sets before every walk.
std::vector<Step> *trace = nullptr;
size_t stop_after_entries = 0;  // 0: never stop
size_t stop_at_bucket = SIZE_MAX;

bool trace_entry(size_t bucket, const char *key, void *value) {
    trace->push_back({false, bucket, 0, key, value});
    // The decrement comes first: 1 stops after the first entry, while 0 wraps to SIZE_MAX and in
    // practice never reaches zero again.
    return --stop_after_entries != 0;
}

bool trace_bucket(size_t bucket, size_t count) {
    trace->push_back({true, bucket, count, {}, nullptr});
    return bucket != stop_at_bucket;
}

std::vector<Step> model_visit(const Model &model, bool buckets, bool entries, size_t stop_entries,
                              size_t stop_bucket) {
    std::vector<Step> steps;
    if (!buckets && !entries) {
        return steps;
    }
    for (size_t i = 0; i < model.capacity; ++i) {
        for (const Entry &entry : model.buckets[i]) {
            if (entries) {
                steps.push_back({false, i, 0, entry.key, entry.value});
                // Returning here leaves out the bucket step as well, because a walk ended by an
                // entry must not report that entry's bucket. The countdown wraps from 0 just as in
                // trace_entry().
                if (--stop_entries == 0) {
                    return steps;
                }
            }
        }
        if (buckets) {
            steps.push_back({true, i, model.buckets[i].size(), {}, nullptr});
            // A stop bucket at or beyond the capacity matches nothing, so the walk then runs to
            // its end. It also has no effect when buckets are not visited.
            if (i == stop_bucket) {
                return steps;
            }
        }
    }
    return steps;
}

std::vector<Step> actual_visit(const hm_map *map, bool buckets, bool entries, size_t stop_entries,
                               size_t stop_bucket) {
    std::vector<Step> steps;
    // The visitors write into this local vector, so the pointer is cleared again before the vector
    // goes out of reach.
    trace = &steps;
    stop_after_entries = stop_entries;
    stop_at_bucket = stop_bucket;
    hm_visit(map, buckets ? trace_bucket : nullptr, entries ? trace_entry : nullptr);
    trace = nullptr;
    return steps;
}

void check_layout(const hm_map *map, const Model &model) {
    check(hm_size(map) == model.size, "size");
    check(hm_capacity(map) == model.capacity, "capacity");
    check(actual_visit(map, true, true, 0, SIZE_MAX) == model_visit(model, true, true, 0, SIZE_MAX),
          "layout");
}

// Standard output of a report; the report must write nothing else.
std::string captured(void (*report)(const hm_map *), const hm_map *map) {
    hm_test::Output output = hm_test::capture_output([&] { report(map); });
    check(!output.flushed && output.err.empty(), "a report flushed or wrote on standard error");
    return std::move(output.out);
}

// ---- the driver ---------------------------------------------------------

void *pending_value = nullptr;
bool supplier_called = false;

// Suppliers take no argument either, so insert() leaves the value in pending_value and afterwards
// reads from supplier_called whether the library asked for it.
void *supply_pending() {
    supplier_called = true;
    return pending_value;
}

// Only the address matters. Live allocations have distinct addresses, so a value found under the
// wrong key shows up in a pointer comparison.
void *new_value() { return __real_malloc(1); }

size_t pick_request(FuzzedDataProvider &in) {
    const size_t requests[] = {0, 1, 2, 3, 64, 65, 127, 128, 129, 1000, SIZE_MAX};
    return in.ConsumeBool() ? in.PickValueInArray(requests) : in.ConsumeIntegral<size_t>();
}

float pick_load_factor(FuzzedDataProvider &in) {
    // ConsumeFloatingPoint() yields finite numbers only, so NaN and the infinities can come from
    // this table alone.
    const float factors[] = {0.75f,
                             0.5f,
                             1.0f,
                             2.0f,
                             8.0f,
                             0.0f,
                             -0.0f,
                             -1.0f,
                             1e-30f,
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
    return in.ConsumeBool() ? in.PickValueInArray(factors) : in.ConsumeFloatingPoint<float>();
}

std::string pick_key(FuzzedDataProvider &in) {
    // A small alphabet, so that keys repeat and chains collide.
    const char alphabet[] = {'a', 'b', 'c', '\x80', '\xff'};
    // Lengths 0 to 4 over five bytes give 1 + 5 + 25 + 125 + 625 = 781 possible keys, the empty
    // one included. The alphabet has no NUL, so c_str() passes the whole key.
    std::string key(in.ConsumeIntegralInRange<size_t>(0, 4), 'a');
    for (char &c : key) {
        c = in.PickValueInArray(alphabet);
    }
    return key;
}

void arm_faults(FuzzedDataProvider &in) {
    const auto choice = in.ConsumeIntegralInRange<unsigned>(0, 7);
    if (choice >= 1 && choice <= 4) {
        // Choices 1 and 2 name the first allocation, 3 and 4 the second, and the parity sets the
        // other argument. The remaining choices arm nothing.
        fault_arm((choice + 1) / 2, choice % 2 == 0);
    }
}

// Creates a map, with the failures the input asks for; on a failure the
// model says the call returns null.
hm_map *create(FuzzedDataProvider &in, Model &model) {
    const size_t request = pick_request(in);
    const hm_hash_fn hash = in.PickValueInArray(hashes);
    const float factor = pick_load_factor(in);
    model = Model(request, hash, factor);
    arm_faults(in);
    // hm_create() allocates the record and then the bucket array, and losing either gives null.
    // The question is put while the faults are still armed.
    const bool should_fail = fault_fails(1) || fault_fails(2);
    hash_calls = 0;
    hm_map *map = hm_create(request, hash, factor);
    fault_disarm();
    check(hash_calls == 0, "hm_create calls no hash");
    check((map == nullptr) == should_fail, "hm_create result");
    if (map == nullptr) {
        // The retry gives run() a usable map in every case. The model needs no change, since the
        // failed call left nothing behind.
        map = hm_create(request, hash, factor);
        check(map != nullptr, "hm_create without faults");
    }
    return map;
}

void release_values(const std::vector<void *> &values) {
    for (void *value : values) {
        free(value);
    }
}

void insert(FuzzedDataProvider &in, hm_map *map, Model &model, bool through_put) {
    const std::string key = pick_key(in);
    const uint64_t hash = model.hash(key.c_str());
    void *value = in.ConsumeIntegralInRange(0, 7) == 0 ? nullptr : new_value();
    const Entry *present = model.find(key, hash);
    // The library looks the key up before it considers growing, so a present key must not change
    // the capacity even when the load factor is exceeded.
    const bool grows = present == nullptr && model.needs_growth();
    if (grows && model.capacity >= max_fuzzed_capacity) {
        free(value);
        return;
    }
    arm_faults(in);
    const bool growth_fails = grows && fault_fails(1);
    // Allocations are numbered in the order the library makes them: with growth the bucket array
    // is 1 and the entry 2, without it the entry is 1. A fault set for the second alone therefore
    // spares an insertion that does not grow. A present key allocates nothing.
    const bool entry_fails = present == nullptr && fault_fails(grows ? 2 : 1);

    pending_value = value;
    supplier_called = false;
    hash_calls = 0;
    // hm_put() reports whether the stored value is not null; the other
    // returns the stored value itself.
    bool stored = false;
    void *result = nullptr;
    if (through_put) {
        stored = hm_put(map, key.c_str(), value);
    } else {
        result = hm_get_or_put_if_absent(map, key.c_str(), supply_pending);
        stored = result != nullptr;
    }
    fault_disarm();
    check(hash_calls == 1, "one hash call per insertion");
    check(!through_put || !supplier_called, "hm_put calls no caller's supplier");

    if (present != nullptr) {
        check(!supplier_called, "no supplier call for a present key");
        check(stored == (present->value != nullptr), "result for a present key");
        check(through_put || result == present->value, "value of a present key");
        // The map keeps the value it already had and did not take this one, so it is still ours to
        // free.
        free(value);
        return;
    }
    // Done before the entry's failure is considered, because a growth stays in place even when the
    // entry allocation after it fails.
    if (grows && !growth_fails) {
        model.grow();
    }
    if (growth_fails || entry_fails) {
        check(!stored, "null after a failed allocation");
        check(!supplier_called, "no supplier call after a failed allocation");
        free(value);
        return;
    }
    check(through_put || supplier_called, "supplier called for an absent key");
    check(stored == (value != nullptr), "result for an absent key");
    check(through_put || result == value, "value of an absent key");
    // The bucket is computed only now, since grow() may have changed the capacity. From here on
    // the map's entry holds the value, and a later removal or clearing frees it.
    model.buckets[model.bucket_of(hash)].push_back({key, value, hash});
    ++model.size;
}

void run(FuzzedDataProvider &in) {
    Model model(1, counted_fnv1a, 0.75f);
    hm_map *map = create(in, model);
    check_layout(map, model);

    // Choosing an operation uses up at least one byte, so the loop ends for every input.
    while (in.remaining_bytes() > 0) {
        const auto op = in.ConsumeIntegralInRange<unsigned>(0, 12);
        switch (op) {
        case 0:
        case 1:
            insert(in, map, model, op == 0);
            break;
        case 2: {
            const std::string key = pick_key(in);
            hash_calls = 0;
            void *value = hm_get(map, key.c_str());
            // Checked before value_of(), which hashes the key again and would raise the count to
            // 2.
            check(hash_calls == 1, "one hash call per lookup");
            check(value == model.value_of(key), "hm_get");
            break;
        }
        case 3: {
            const std::string key = pick_key(in);
            hash_calls = 0;
            void *value = hm_delete(map, key.c_str());
            check(hash_calls == 1, "one hash call per removal");
            check(value == model.value_of(key), "hm_delete");
            // The model still holds the entry while the result is compared above; erasing it first
            // would make the expected value null.
            model.erase(key, model.hash(key.c_str()));
            // Removal hands the value back to the caller, so it is freed here; null, for an absent
            // key or a stored null, is harmless.
            free(value);
            break;
        }
        case 4:
            hm_clear(map);
            release_values(model.take_values());
            break;
        case 5:
            hm_clear_full(map);
            // The returned pointers are dropped on purpose: hm_clear_full() has already freed
            // them, and releasing them again would be a double free.
            model.take_values();
            break;
        case 6: {
            const bool buckets = in.ConsumeBool();
            const bool entries = in.ConsumeBool();
            const size_t stop_entries = in.ConsumeIntegralInRange<size_t>(0, 16);
            const size_t stop_bucket =
                in.ConsumeBool() ? SIZE_MAX : in.ConsumeIntegralInRange<size_t>(0, 16);
            check(actual_visit(map, buckets, entries, stop_entries, stop_bucket) ==
                      model_visit(model, buckets, entries, stop_entries, stop_bucket),
                  "hm_visit trace");
            break;
        }
        case 7:
            // The report has a line for every bucket, so larger tables are left out to keep a
            // single operation cheap.
            if (model.capacity <= 1024) {
                check(captured(hm_print_structure, map) == model.structure(), "hm_print_structure");
            }
            break;
        case 8:
            arm_faults(in);  // the report is the same with or without its histogram
            check(captured(bucketStats, map) == model.stats(), "bucketStats");
            fault_disarm();
            break;
        case 9:
            // hm_destroy() leaves values alone, so they have to be freed first or they would leak.
            hm_clear_full(map);
            hm_destroy(map);
            hm_destroy(nullptr);
            map = create(in, model);
            break;
        default:
            check(hm_size(map) == model.size, "hm_size");
            check(hm_capacity(map) == model.capacity, "hm_capacity");
            break;
        }
        // The whole layout is compared after each operation, failed insertions included, so damage
        // is caught at the step that caused it rather than at some later lookup.
        check_layout(map, model);
    }
    hm_clear_full(map);
    hm_destroy(map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    run(in);
    return 0;
}

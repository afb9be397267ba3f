/* The trampolines of the program's hash functions, and the walk of a chain. */
#include "probe.h"

#include <stdatomic.h>
#include <stdint.h>

#include "library.h"

_Thread_local struct probe *probe_armed;

/* The program's hash function of each slot, taken once, never given back:
 * a map holds its trampoline for as long as it lives. */
static _Atomic(hm_hash_fn) pool[PROBE_POOL];

/* Whether the entry's key is `key`, byte for byte, as the library's
 * strcmp() finds; compared here, so that a program that counts its own
 * strcmp() calls sees no more of them. */
static bool same_key(const char *entry_key, const char *key) {
    while (*entry_key != '\0' && *entry_key == *key) {
        ++entry_key;
        ++key;
    }
    return *entry_key == *key;
}

void probe_walk(struct probe *probe, uint64_t hash) {
    const size_t capacity = lib_map_field(probe->map, LIB_MAP_CAPACITY_AT);
    const size_t size = lib_map_field(probe->map, LIB_MAP_SIZE_AT);
    size_t compared = 0;
    bool found = false;
    for (const void *entry = lib_chain_head(probe->map, lib_bucket_of(hash, capacity));
         entry != NULL && !found; entry = lib_entry_next(entry)) {
        ++compared;
        found = lib_stored_hash(lib_entry_key(entry)) == hash &&
                same_key(lib_entry_key(entry), probe->key);
    }
    probe->compared = compared;
    probe->found = found;
    /* A hit compares, besides its own key, half the other keys of its
     * bucket on average; a miss all the keys of a bucket. */
    probe->uniform = found ? 1.0 + (double)(size - 1) / (2.0 * (double)capacity)
                           : (double)size / (double)capacity;
    probe->done = true;
}

/* Trampoline 8A+B calls the hash of its slot; where a call is armed, it
 * then walks the chain of that call's key, if the call is this hash's. */
static __attribute__((noinline)) uint64_t hash_and_walk(unsigned slot, const char *key) {
    const uint64_t hash = atomic_load_explicit(&pool[slot], memory_order_relaxed)(key);
    struct probe *probe = probe_armed;
    if (probe->slot == slot && probe->key == key && !probe->done) {
        probe_walk(probe, hash);
    }
    return hash;
}

#define TRAMPOLINE(a, b)                                                     \
    static uint64_t trampoline_##a##_##b(const char *key) {                  \
        enum { slot = 8 * (a) + (b) };                                       \
        if (__builtin_expect(probe_armed != NULL, 0)) {                      \
            return hash_and_walk(slot, key);                                 \
        }                                                                    \
        return atomic_load_explicit(&pool[slot], memory_order_relaxed)(key); \
    }
/* clang-format off */
#define EIGHT(a)                                                                                 \
    TRAMPOLINE(a, 0) TRAMPOLINE(a, 1) TRAMPOLINE(a, 2) TRAMPOLINE(a, 3)                          \
    TRAMPOLINE(a, 4) TRAMPOLINE(a, 5) TRAMPOLINE(a, 6) TRAMPOLINE(a, 7)
/* clang-format on */
_Static_assert(PROBE_POOL == 64, "eight trampolines, eight times");
#define SIXTY_FOUR EIGHT(0) EIGHT(1) EIGHT(2) EIGHT(3) EIGHT(4) EIGHT(5) EIGHT(6) EIGHT(7)
SIXTY_FOUR
#undef TRAMPOLINE
#define TRAMPOLINE(a, b) trampoline_##a##_##b,
static const hm_hash_fn trampolines[PROBE_POOL] = {SIXTY_FOUR};
#undef TRAMPOLINE
#undef EIGHT
#undef SIXTY_FOUR

hm_hash_fn probe_trampoline(hm_hash_fn hash, unsigned *slot) {
    *slot = PROBE_NO_SLOT;
    if (hash == NULL) {
        return hash;
    }
    for (unsigned n = 0; n < PROBE_POOL; ++n) {
        hm_hash_fn held = atomic_load_explicit(&pool[n], memory_order_acquire);
        if (held == NULL) {
            hm_hash_fn empty = NULL;
            if (atomic_compare_exchange_strong(&pool[n], &empty, hash)) {
                held = hash;
            } else {
                held = empty; /* another thread took the slot first */
            }
        }
        if (held == hash) {
            *slot = n;
            return trampolines[n];
        }
    }
    return hash;
}

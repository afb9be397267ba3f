/*
 * libhashmap-trace.so: preloaded by `hashmap-check --run`, it defines the
 * library's thirteen functions under the library's own version node, so
 * that the program's calls reach it first. Each hands its call to the
 * recorder (recorder.h), which calls the real function; the two that
 * nothing records go straight to the real library (real.h).
 *
 * Each is defined as the library's node's version of its name but not as
 * the default one (name@HASHMAP_1): a call that asks for libhashmap's
 * function comes here, and one that asks for no version, such as a call
 * into another library that exports the same names, goes on to it.
 * Compiled into its test program, the functions take their plain names.
 */
#include "hooks.h"

#include <hashmap.h>
#include <string.h>

#include "real.h"
#include "recorder.h"

#ifdef TRACE_PLAIN_NAMES
#define HOOK(function) function
#else
#ifndef HASHMAP_VERSION_NODE
#define HASHMAP_VERSION_NODE "HASHMAP_1"
#endif
#define HOOK(function) trace_##function
/* The declarations that the definitions below follow: each exported under
 * its version. */
#define DECLARE(function)                                                        \
    __asm__(".symver trace_" #function ", " #function "@" HASHMAP_VERSION_NODE); \
    __attribute__((visibility("default"))) __typeof__(function) trace_##function;
#define DECLARE_ONCE(function, call) DECLARE(function)
#define DECLARE_TWICE(function, call, first, second) DECLARE(function)
#define DECLARE_THRICE(function, call, first, second, third) DECLARE(function)
HASHMAP_FUNCTIONS(DECLARE, DECLARE_ONCE, DECLARE_TWICE, DECLARE_THRICE)
#endif

/* NOLINTBEGIN(misc-use-internal-linkage): each is the program's own entry point */

hm_map *HOOK(hm_create)(size_t buckets, hm_hash_fn hash, float max_load_factor) {
    return record_create(buckets, hash, max_load_factor, __builtin_return_address(0));
}

void HOOK(hm_destroy)(hm_map *map) { record_destroy(map); }

void HOOK(hm_clear)(hm_map *map) { record_clear(map); }

void HOOK(hm_clear_full)(hm_map *map) { record_clear_full(map); }

size_t HOOK(hm_size)(const hm_map *map) { return REAL(hm_size)(map); }

size_t HOOK(hm_capacity)(const hm_map *map) { return REAL(hm_capacity)(map); }

void *HOOK(hm_get)(const hm_map *map, const char *key) { return record_get(map, key); }

void *HOOK(hm_get_or_put_if_absent)(hm_map *map, const char *key, hm_supplier_fn supplier) {
    return record_get_or_put(map, key, supplier);
}

bool HOOK(hm_put)(hm_map *map, const char *key, void *value) { return record_put(map, key, value); }

void *HOOK(hm_delete)(hm_map *map, const char *key) { return record_delete(map, key); }

void HOOK(hm_visit)(const hm_map *map, hm_bucket_visitor_fn on_bucket,
                    hm_entry_visitor_fn on_entry) {
    record_visit(map, on_bucket, on_entry);
}

void HOOK(hm_print_structure)(const hm_map *map) { record_print_structure(map); }

void HOOK(bucketStats)(const hm_map *map) { record_bucket_stats(map); }

/* NOLINTEND(misc-use-internal-linkage) */

void *hook_for(const char *name, void *found) {
    /* Function pointers go through memcpy(): ISO C has no cast between
     * them and void *, which dlsym() returns. */
#define HOOK_FOR(function)                                                   \
    if (strcmp(name, #function) == 0) {                                      \
        __typeof__(function) *real = REAL(function);                         \
        __typeof__(function) *hook = HOOK(function);                         \
        void *real_address;                                                  \
        void *hook_address;                                                  \
        memcpy(&real_address, &real, sizeof real_address);                   \
        memcpy(&hook_address, &hook, sizeof hook_address);                   \
        return found != NULL && found == real_address ? hook_address : NULL; \
    }
#define HOOK_FOR_ONCE(function, call) HOOK_FOR(function)
#define HOOK_FOR_TWICE(function, call, first, second) HOOK_FOR(function)
#define HOOK_FOR_THRICE(function, call, first, second, third) HOOK_FOR(function)
    HASHMAP_FUNCTIONS(HOOK_FOR, HOOK_FOR_ONCE, HOOK_FOR_TWICE, HOOK_FOR_THRICE)
    return NULL;
}

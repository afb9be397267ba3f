/*
 * libhashmap-trace.so: preloaded by `hashmap-check --run`, it defines the
 * library's thirteen functions under the library's own version node, so
 * that the program's calls reach it first. Each hands its call to the
 * recorder (recorder.h), which calls the real function; the two that
 * nothing records go straight to the real library (real.h).
 */
#include <hashmap.h>

#include "real.h"
#include "recorder.h"

/* NOLINTBEGIN(misc-use-internal-linkage): each is the program's own entry point */

hm_map *hm_create(size_t buckets, hm_hash_fn hash, float max_load_factor) {
    return record_create(buckets, hash, max_load_factor, __builtin_return_address(0));
}

void hm_destroy(hm_map *map) { record_destroy(map); }

void hm_clear(hm_map *map) { record_clear(map); }

void hm_clear_full(hm_map *map) { record_clear_full(map); }

size_t hm_size(const hm_map *map) { return real()->hm_size(map); }

size_t hm_capacity(const hm_map *map) { return real()->hm_capacity(map); }

void *hm_get(const hm_map *map, const char *key) { return record_get(map, key); }

void *hm_get_or_put_if_absent(hm_map *map, const char *key, hm_supplier_fn supplier) {
    return record_get_or_put(map, key, supplier);
}

bool hm_put(hm_map *map, const char *key, void *value) { return record_put(map, key, value); }

void *hm_delete(hm_map *map, const char *key) { return record_delete(map, key); }

void hm_visit(const hm_map *map, hm_bucket_visitor_fn on_bucket, hm_entry_visitor_fn on_entry) {
    record_visit(map, on_bucket, on_entry);
}

void hm_print_structure(const hm_map *map) { record_print_structure(map); }

void bucketStats(const hm_map *map) { record_bucket_stats(map); }

/* NOLINTEND(misc-use-internal-linkage) */

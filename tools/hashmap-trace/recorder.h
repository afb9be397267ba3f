/*
 * The recorder behind the hooks: a record per map of this process, where
 * it was made and with which hash, its calls and their outcomes counted by
 * each calling thread, its growth, and its chains at its largest judged
 * state; each record written at hm_destroy(), at an exec, or at exit.
 *
 * Every function calls the real one and returns its result unchanged; the
 * program's hash, supplier and visitors are called exactly as without the
 * recorder. When the recorder's own bookkeeping cannot allocate, the map
 * goes unrecorded and the call goes on as it would. No lock is held while
 * the real library runs, since the program's callbacks may call the
 * library again.
 */
#ifndef TRACE_RECORDER_H
#define TRACE_RECORDER_H

#include <hashmap.h>

hm_map *record_create(size_t buckets, hm_hash_fn hash, float max_load_factor, void *caller);
void record_destroy(hm_map *map);
void *record_get(const hm_map *map, const char *key);
void *record_get_or_put(hm_map *map, const char *key, hm_supplier_fn supplier);
bool record_put(hm_map *map, const char *key, void *value);
void *record_delete(hm_map *map, const char *key);
void record_clear(hm_map *map);
void record_clear_full(hm_map *map);
void record_visit(const hm_map *map, hm_bucket_visitor_fn on_bucket, hm_entry_visitor_fn on_entry);
void record_print_structure(const hm_map *map);
void record_bucket_stats(const hm_map *map);

/* The process made a child, whose own file may come later than the tool
 * looks: the parent's file names it. */
void record_child(long pid);

/* The process is about to replace its image with the file `path`, traced
 * or not: its file says so. The maps alive go unreported with the image. */
void record_exec(const char *path, bool traced);

#endif /* TRACE_RECORDER_H */

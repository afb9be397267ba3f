/*
 * The writing of records: the process's own file in the tool's directory,
 * begun as the interposer loads and finished as the process exits, and
 * each line as record.h defines it, built whole and added in one copy.
 *
 * The file is written through a mapping of it, and through a descriptor
 * only where it is checked to be it (its device and inode) first: a
 * program that closes its descriptors, or reuses their numbers, never gets
 * a record in a file of its own, and the file is opened again by the
 * directory's path, which is checked the same way.
 */
#ifndef TRACE_WRITER_H
#define TRACE_WRITER_H

#include <stdatomic.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "record.h"
#include "text.h"

/* Reads where the records go, and begins the file. Called as the
 * interposer loads: the program may change its environment later. */
void writer_begin(void);

/* Whether `value`, a value of HASHMAP_TRACE_DIR, names the directory
 * that this process writes its records in. */
bool writer_directory_is(const char *value);

/* The lines. A line that cannot be built (memory ran out) is not written. */
void write_created(uint64_t id);
void write_unrecorded(void);
/* `judged`: the map's last judged state, or NULL where it has none. */
void write_map(const struct record_map *map, const struct record_judged *judged);
/* The calls of this process on a map that its parent reports. */
void write_inherited(const struct record_inherited *inherited);
void write_child(uint64_t pid);
void write_tool(uint64_t pid);
void write_exec(const char *path, bool traced);
/* `untraced` calls and `unrecorded` maps went straight to the library,
 * made from a signal handler while its thread was in the recorder;
 * `created` maps were recorded, and `forgotten` of them destroyed by such
 * calls. */
void write_finished(uint64_t untraced, uint64_t unrecorded, uint64_t created, uint64_t forgotten);

/* Where `address` lies: its object's path (the program's own for the main
 * program) and its address in that object's own terms, the load bias taken
 * off, for the tool to name after the run. */
void place_of(const void *address, const char **object, uint64_t *offset);

/* Begins a block of keys in this process's keys file, with the block's
 * offset in *at; false where there is none. Until writer_keys_end(), which
 * follows only a block begun, no other thread begins one. */
bool writer_keys_begin(uint64_t *at);
/* Adds `length` bytes to the block; false where they were not all written. */
bool writer_keys_add(const char *bytes, size_t length);
void writer_keys_end(void);
/* Takes back the block of `bytes` at `at`, where it is still the file's
 * last and in the chunk mapped: keys that no line will name. */
void writer_keys_take_back(uint64_t at, uint64_t bytes);

/* The clock of the records' times: CLOCK_MONOTONIC, which the tool reads
 * too, in nanoseconds. */
uint64_t record_clock_ns(void);

/* `count` return addresses as a FRAMES value, into `out`. */
void render_frames(void *const *frames, size_t count, struct text *out);

/* What the tool asks, from its control file; its defaults where it left
 * none. Never NULL. Read on every call that the program makes, so inline. */
extern const struct trace_control *_Atomic writer_control_page;

static inline const struct trace_control *writer_control(void) {
    return atomic_load_explicit(&writer_control_page, memory_order_relaxed);
}

/* Around fork(): the child begins a file of its own. */
void writer_before_fork(void);
void writer_after_fork(void);
void writer_in_child(void);

#endif /* TRACE_WRITER_H */

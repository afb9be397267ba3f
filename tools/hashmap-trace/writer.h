/*
 * The writing of records: the process's own file in the tool's directory,
 * made at its first line, and each line as record.h defines it, built
 * whole and written in one call.
 */
#ifndef TRACE_WRITER_H
#define TRACE_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include "record.h"

/* The lines. A line that cannot be built (memory ran out) is not written. */
void write_created(uint64_t id);
void write_unrecorded(void);
/* `judged` is what render_judged() made at the map's judging, or NULL. */
void write_map(const struct record_map *map, const char *judged);

/* The judged fields as they end a map line, in a new string that the
 * caller frees; NULL when memory ran out. */
char *render_judged(const struct record_judged *judged);

/* Where `address` lies: its object's path (the program's own for the main
 * program, into `program`, a buffer of `size` bytes) and its address in
 * that object's own terms, the load bias taken off, for the tool to name
 * after the run. */
void place_of(const void *address, char *program, size_t size, const char **object,
              uint64_t *offset);

/* Around fork(): the child has a file of its own. */
void writer_before_fork(void);
void writer_after_fork(void);
void writer_in_child(void);

#endif /* TRACE_WRITER_H */

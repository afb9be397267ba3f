/*
 * The interposer's memory, taken from the kernel and never from the
 * program's malloc(): a program that replaces or counts its allocations,
 * or fails its Nth one, sees the same allocations as without the tracer,
 * and a leak checker scans none of it. Small blocks come from chunks of
 * pages, a list per size class; larger ones are mapped whole.
 */
#ifndef TRACE_PAGES_H
#define TRACE_PAGES_H

#include <stddef.h>

/* `size` bytes, zeroed, or NULL when the kernel has none. */
void *pages_alloc(size_t size);

/* Gives back a block of pages_alloc(`size`); NULL does nothing. */
void pages_free(void *block, size_t size);

/* Around fork(): the child's lists are in a state of their own. */
void pages_before_fork(void);
void pages_after_fork(void);

#endif /* TRACE_PAGES_H */

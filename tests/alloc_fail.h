/*
 * An allocator interposer for tests. Linked into a test executable, its
 * malloc(), calloc() and free() take the place of glibc's for the whole
 * process, the shared library included, and forward to glibc's own
 * __libc_malloc(), __libc_calloc() and __libc_free().
 *
 * Armed with alloc_fail_arm(n, persistent), it fails the nth allocation
 * counted from then on (n >= 1), and with `persistent` every later one too,
 * until alloc_fail_disarm(). It also counts live blocks, so a test can see
 * that a call released everything it allocated.
 *
 * The state is process-wide: use it from one thread.
 */
#ifndef ALLOC_FAIL_H
#define ALLOC_FAIL_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void alloc_fail_arm(size_t nth, bool persistent);
void alloc_fail_disarm(void);

/* Allocation calls (malloc and calloc) since the last arm. */
size_t alloc_fail_calls(void);

/* Whether a failure was injected since the last arm. */
bool alloc_fail_injected(void);

/* Blocks returned by malloc() or calloc() and not yet freed. */
long alloc_live_blocks(void);

#ifdef __cplusplus
}
#endif

#endif /* ALLOC_FAIL_H */

/*
 * Fails chosen allocations of the code it is linked with. A program that
 * compiles the library's source in and links with
 *   -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=free
 * sends that code's malloc(), calloc() and free() through the wrappers in
 * fault_injector.c, which forward to the real ones. Only the objects of
 * the program are wrapped, not the C and C++ runtimes, so sanitizers and
 * valgrind still see every block.
 *
 * The same program also links with -Wl,--wrap=madvise: with
 * fault_refuse_advice(true) every madvise() of that code fails with
 * EINVAL, as a kernel refuses advice that it does not know. And with
 * -Wl,--wrap=mmap, a mapping counts as an allocation, and fails as one.
 *
 * Armed with fault_arm(n, persistent), the nth allocation counted from
 * then on fails (n >= 1), and with `persistent` every later one too, until
 * fault_disarm(). The wrappers also count live blocks, so that a test can
 * see that a call released everything it allocated.
 *
 * The state is process-wide: arm it from one thread. Its counts are kept
 * atomically, so other threads may allocate meanwhile, but which of them
 * meets an armed failure is theirs to race for.
 */
#ifndef FAULT_INJECTOR_H
#define FAULT_INJECTOR_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void fault_arm(size_t nth, bool persistent);
void fault_disarm(void);

/* Whether allocation number n (from 1) after fault_arm() fails. */
bool fault_fails(size_t n);

/* Whether a failure was injected since the last fault_arm(). */
bool fault_injected(void);

/* Blocks from the wrapped malloc() and calloc() not yet given to free(). */
long fault_live_blocks(void);

/* Whether madvise() fails from now on; and the calls it has had. */
void fault_refuse_advice(bool refuse);
long fault_advice_calls(void);

#ifdef __cplusplus
}
#endif

#endif /* FAULT_INJECTOR_H */

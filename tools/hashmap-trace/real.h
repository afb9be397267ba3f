/*
 * The real libhashmap behind the interposer: its thirteen functions under
 * the library's version node, found at the first call through the
 * program's own link (dlvsym(RTLD_NEXT, ...)), so that the interposer
 * needs nothing but libc.
 */
#ifndef TRACE_REAL_H
#define TRACE_REAL_H

#include <hashmap.h>
#include <stdatomic.h>
#include <stdbool.h>

#include "record.h"

/* A pointer of each function's own type, named as the function. */
#define REAL_UNCOUNTED(function) \
    __typeof__(function) *function; /* NOLINT(bugprone-macro-parentheses) */
#define REAL_ONCE(function, call) REAL_UNCOUNTED(function)
#define REAL_TWICE(function, call, first, second) REAL_UNCOUNTED(function)
#define REAL_THRICE(function, call, first, second, third) REAL_UNCOUNTED(function)
struct real_library {
    HASHMAP_FUNCTIONS(REAL_UNCOUNTED, REAL_ONCE, REAL_TWICE, REAL_THRICE)
};
#undef REAL_UNCOUNTED
#undef REAL_ONCE
#undef REAL_TWICE
#undef REAL_THRICE

extern struct real_library real_functions;
extern atomic_bool real_resolved;

void real_resolve(void);

/* The real library, resolved on the first call; afterwards one load. */
static inline const struct real_library *real(void) {
    if (!atomic_load_explicit(&real_resolved, memory_order_acquire)) {
        real_resolve();
    }
    return &real_functions;
}

#endif /* TRACE_REAL_H */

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
#include <stddef.h>

#include "record.h"

/* A pointer of each function's own type, named as the function; null
 * until it is resolved. */
#define REAL_UNCOUNTED(function) \
    __typeof__(function) *_Atomic function; /* NOLINT(bugprone-macro-parentheses) */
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

/* Resolves every function, once. */
void real_resolve(void);

/* Resolves each function not yet resolved from `handle`, an object that
 * the program opened with dlopen() (symbols.c). */
void real_adopt(void *handle);

/* Whether two strings are the same, compared by hand: what runs while a
 * sanitizer's runtime looks up its functions calls nothing that it
 * intercepts, strcmp() among them. */
static inline bool real_same_text(const char *text, const char *other) {
    size_t at = 0;
    while (text[at] != '\0' && text[at] == other[at]) {
        ++at;
    }
    return text[at] == other[at];
}

/* libc's dlsym(), which the interposer's own dlsym() stands before: its
 * address, and a call of it. */
void *real_dlsym_address(void);
void *real_dlsym(void *handle, const char *name);
/* libc's dlvsym(), which the interposer's own dlvsym() stands before. */
void *real_dlvsym_address(void);
void *real_dlvsym(void *handle, const char *name, const char *version);

/* The real function: resolved on the first call, afterwards one load and
 * a test. Written REAL(hm_get)(map, key). */
#define REAL(function) real_##function()
#define REAL_GETTER(function)                                                            \
    static inline __typeof__(function) *real_##function(void) {                          \
        __typeof__(function) *real =                                                     \
            atomic_load_explicit(&real_functions.function, memory_order_acquire);        \
        if (real == NULL) {                                                              \
            real_resolve();                                                              \
            real = atomic_load_explicit(&real_functions.function, memory_order_relaxed); \
        }                                                                                \
        return real;                                                                     \
    }
#define REAL_GETTER_ONCE(function, call) REAL_GETTER(function)
#define REAL_GETTER_TWICE(function, call, first, second) REAL_GETTER(function)
#define REAL_GETTER_THRICE(function, call, first, second, third) REAL_GETTER(function)
HASHMAP_FUNCTIONS(REAL_GETTER, REAL_GETTER_ONCE, REAL_GETTER_TWICE, REAL_GETTER_THRICE)
#undef REAL_GETTER
#undef REAL_GETTER_ONCE
#undef REAL_GETTER_TWICE
#undef REAL_GETTER_THRICE

#endif /* TRACE_REAL_H */

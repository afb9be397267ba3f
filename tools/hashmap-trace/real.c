/*
 * Fills the table of function pointers that the getters in real.h read, all in one pass, when a
 * getter first finds its pointer null.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for dlvsym() */

#include "real.h"

#include <dlfcn.h>
#include <pthread.h>

#ifndef HASHMAP_VERSION_NODE
#define HASHMAP_VERSION_NODE "HASHMAP_1"
#endif

struct real_library real_functions;

static pthread_once_t resolve_once = PTHREAD_ONCE_INIT;

/* The next definition of `name` after the interposer: the library's own,
 * under its version node, or an unversioned one. */
static void *resolve_one(const char *name) {
    void *function = dlvsym(RTLD_NEXT, name, HASHMAP_VERSION_NODE);
    /* A name found neither way leaves its pointer null, and the pass is not run again. */
    return function != NULL ? function : dlsym(RTLD_NEXT, name);
}

/* Each release store pairs with the getter's acquire load, which may see a pointer while the pass
   is still running. */
static void resolve(void) {
#define RESOLVE(function)                                                              \
    atomic_store_explicit(&real_functions.function,                                    \
                          (__typeof__(function) *)resolve_one(#function), /* NOLINT */ \
                          memory_order_release);
#define RESOLVE_ONCE(function, call) RESOLVE(function)
#define RESOLVE_TWICE(function, call, first, second) RESOLVE(function)
#define RESOLVE_THRICE(function, call, first, second, third) RESOLVE(function)
    HASHMAP_FUNCTIONS(RESOLVE, RESOLVE_ONCE, RESOLVE_TWICE, RESOLVE_THRICE)
#undef RESOLVE
#undef RESOLVE_ONCE
#undef RESOLVE_TWICE
#undef RESOLVE_THRICE
}

/* Threads that race here wait until the pass has ended, so the getter's second load can be
   relaxed. */
void real_resolve(void) { pthread_once(&resolve_once, resolve); }

#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for dlvsym() */

#include "real.h"

#include <dlfcn.h>
#include <pthread.h>

#ifndef HASHMAP_VERSION_NODE
#define HASHMAP_VERSION_NODE "HASHMAP_1"
#endif

struct real_library real_functions;
atomic_bool real_resolved; /* read on every call, without pthread_once()'s call */

static pthread_once_t resolve_once = PTHREAD_ONCE_INIT;

/* The next definition of `name` after the interposer: the library's own,
 * under its version node, or an unversioned one. */
static void *resolve_one(const char *name) {
    void *function = dlvsym(RTLD_NEXT, name, HASHMAP_VERSION_NODE);
    return function != NULL ? function : dlsym(RTLD_NEXT, name);
}

static void resolve(void) {
#define RESOLVE(function)                                                  \
    *(void **)&real_functions.function = resolve_one(#function); /* NOLINT \
                                                                  */
#define RESOLVE_ONCE(function, call) RESOLVE(function)
#define RESOLVE_TWICE(function, call, first, second) RESOLVE(function)
#define RESOLVE_THRICE(function, call, first, second, third) RESOLVE(function)
    HASHMAP_FUNCTIONS(RESOLVE, RESOLVE_ONCE, RESOLVE_TWICE, RESOLVE_THRICE)
#undef RESOLVE
#undef RESOLVE_ONCE
#undef RESOLVE_TWICE
#undef RESOLVE_THRICE
    atomic_store_explicit(&real_resolved, true, memory_order_release);
}

void real_resolve(void) { pthread_once(&resolve_once, resolve); }

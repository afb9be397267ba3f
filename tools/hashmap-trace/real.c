#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for dlvsym(), RTLD_NEXT */

#include "real.h"

#include <dlfcn.h>
#include <pthread.h>
#include <string.h>

#ifndef HASHMAP_VERSION_NODE
#define HASHMAP_VERSION_NODE "HASHMAP_1"
#endif

struct real_library real_functions;

static pthread_once_t resolve_once = PTHREAD_ONCE_INIT;

void *real_dlsym_address(void) {
    /* The interposer defines dlsym() for the program: libc's is the one
     * after it, found by version. */
    static void *_Atomic libc;
    void *found = atomic_load_explicit(&libc, memory_order_acquire);
    if (found == NULL) {
        found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
        if (found == NULL) {
            found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
        }
        atomic_store_explicit(&libc, found, memory_order_release);
    }
    return found;
}

void *real_dlsym(void *handle, const char *name) {
    void *address = real_dlsym_address();
    void *(*libc)(void *, const char *);
    memcpy(&libc, &address, sizeof libc);
    return libc != NULL ? libc(handle, name) : NULL;
}

/* The definition of `name` in `handle`: the library's own, under its
 * version node, or an unversioned one. */
static void *resolve_one(void *handle, const char *name) {
    void *function = dlvsym(handle, name, HASHMAP_VERSION_NODE);
    return function != NULL ? function : real_dlsym(handle, name);
}

/* Each function not yet resolved, from `handle`: a function once found
 * stays. */
#define RESOLVE(function)                                                           \
    do {                                                                            \
        __typeof__(function) *expected = NULL;                                      \
        __typeof__(function) *found;                                                \
        void *address = resolve_one(handle, #function);                             \
        memcpy(&found, &address, sizeof found);                                     \
        atomic_compare_exchange_strong(&real_functions.function, &expected, found); \
    } while (0);
#define RESOLVE_ONCE(function, call) RESOLVE(function)
#define RESOLVE_TWICE(function, call, first, second) RESOLVE(function)
#define RESOLVE_THRICE(function, call, first, second, third) RESOLVE(function)

void real_adopt(void *handle) {
    HASHMAP_FUNCTIONS(RESOLVE, RESOLVE_ONCE, RESOLVE_TWICE, RESOLVE_THRICE)
}

static void resolve(void) {
    void *handle = RTLD_NEXT;
    HASHMAP_FUNCTIONS(RESOLVE, RESOLVE_ONCE, RESOLVE_TWICE, RESOLVE_THRICE)
}
#undef RESOLVE
#undef RESOLVE_ONCE
#undef RESOLVE_TWICE
#undef RESOLVE_THRICE

void real_resolve(void) { pthread_once(&resolve_once, resolve); }

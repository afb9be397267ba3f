#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for dlvsym(), RTLD_NEXT */

#include "real.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <pthread.h>
#include <string.h>

#ifndef HASHMAP_VERSION_NODE
#define HASHMAP_VERSION_NODE "HASHMAP_1"
#endif

struct real_library real_functions;

/*
 * libc's dlvsym(). The interposer defines dlsym() and dlvsym() for the
 * program (symbols.c), so neither name can find libc's: each would find
 * the interposer's own first. libc's is read from libc's own table of
 * symbols, once, with nothing called that a sanitizer intercepts (as
 * dl_iterate_phdr() is), since a sanitizer's runtime looks up its
 * functions before its interceptors work.
 */

/* The address `address` of libc's own tables. */
static const void *pointer_to(ElfW(Addr) address) {
    return (const void *)address; /* NOLINT(performance-no-int-to-ptr) */
}

/* A dynamic entry's address: glibc relocates most in place, and leaves
 * some as offsets. */
static ElfW(Addr) dynamic_address(ElfW(Addr) base, ElfW(Addr) value) {
    return value < base ? value + base : value;
}

static void *find_libc_dlvsym(void) {
    /* A function that only libc defines, and that nothing intercepts. */
    const char *(*in_libc)(void) = gnu_get_libc_version;
    void *inside;
    memcpy(&inside, &in_libc, sizeof inside);
    struct dl_find_object found;
    if (_dl_find_object(inside, &found) != 0 || found.dlfo_link_map == NULL) {
        return NULL;
    }
    const struct link_map *libc = found.dlfo_link_map;
    ElfW(Addr) symbols = 0;
    ElfW(Addr) strings = 0;
    for (const ElfW(Dyn) *dynamic = libc->l_ld; dynamic->d_tag != DT_NULL; ++dynamic) {
        if (dynamic->d_tag == DT_SYMTAB) {
            symbols = dynamic_address(libc->l_addr, dynamic->d_un.d_ptr);
        } else if (dynamic->d_tag == DT_STRTAB) {
            strings = dynamic_address(libc->l_addr, dynamic->d_un.d_ptr);
        }
    }
    /* The symbols end where their names begin, as libc lays them out. */
    if (symbols == 0 || strings <= symbols) {
        return NULL;
    }
    const ElfW(Sym) *symbol = pointer_to(symbols);
    const size_t count = (strings - symbols) / sizeof *symbol;
    for (size_t i = 0; i < count; ++i, ++symbol) {
        const char *name = (const char *)pointer_to(strings) + symbol->st_name;
        if (real_same_text(name, "dlvsym") && ELF64_ST_TYPE(symbol->st_info) == STT_FUNC &&
            symbol->st_shndx != SHN_UNDEF) {
            return (void *)pointer_to(libc->l_addr + symbol->st_value);
        }
    }
    return NULL;
}

void *real_dlvsym_address(void) {
    static void *_Atomic libc;
    void *found = atomic_load_explicit(&libc, memory_order_acquire);
    if (found == NULL) {
        found = find_libc_dlvsym();
        atomic_store_explicit(&libc, found, memory_order_release);
    }
    return found;
}

void *real_dlvsym(void *handle, const char *name, const char *version) {
    void *address = real_dlvsym_address();
    void *(*libc)(void *, const char *, const char *);
    memcpy(&libc, &address, sizeof libc);
    return libc != NULL ? libc(handle, name, version) : NULL;
}

static pthread_once_t resolve_once = PTHREAD_ONCE_INIT;

void *real_dlsym_address(void) {
    /* The interposer defines dlsym() for the program: libc's is the one
     * after it, found by version. */
    static void *_Atomic libc;
    void *found = atomic_load_explicit(&libc, memory_order_acquire);
    if (found == NULL) {
        found = real_dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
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
    void *function = real_dlvsym(handle, name, HASHMAP_VERSION_NODE);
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

/* Threads that race here wait until the pass has ended, so the getter's second load can be
   relaxed. */
void real_resolve(void) { pthread_once(&resolve_once, resolve); }

/*
 * dlsym() and dlvsym() for a program that reaches the library through
 * dlopen(), as plugin hosts and language bindings do. The interposer's
 * functions are the library's node's version of each name but not its
 * default one, so libc's dlsym() never returns them, nor its dlvsym()
 * through the library's own handle: the program would call the library
 * straight past the recorder. These give the interposer's function
 * wherever libc's would give the library's own, and otherwise are libc's,
 * entered by a jump with the program's return address in place, since
 * libc reads it to know whose RTLD_NEXT is meant.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for RTLD_NOLOAD, dladdr() */

#include <dlfcn.h>
#include <stdbool.h>
#include <stddef.h>

#include "hooks.h"
#include "real.h"

#ifndef HASHMAP_VERSION_NODE
#define HASHMAP_VERSION_NODE "HASHMAP_1"
#endif

/* libc's dlsym() and dlvsym(), for the jumps below. */
__attribute__((visibility("hidden"))) void *symbols_next;
__attribute__((visibility("hidden"))) void *symbols_vnext;

/* Whether `name` is one of the library's functions. */
static bool library_name(const char *name) {
#define NAME(function) #function,
#define NAME_ONCE(function, call) NAME(function)
#define NAME_TWICE(function, call, first, second) NAME(function)
#define NAME_THRICE(function, call, first, second, third) NAME(function)
    static const char *const names[] = {
        HASHMAP_FUNCTIONS(NAME, NAME_ONCE, NAME_TWICE, NAME_THRICE)};
    for (size_t i = 0; name != NULL && i < sizeof names / sizeof names[0]; ++i) {
        if (real_same_text(name, names[i])) {
            return true;
        }
    }
    return false;
}

/* The object that defines `found`, opened again for its own definitions,
 * where it is the library (it defines `name` under the library's version
 * node); NULL otherwise. dlclose() gives the reference back. */
static void *library_of(const char *name, void *found) {
    Dl_info where;
    if (found == NULL || dladdr(found, &where) == 0 || where.dli_fname == NULL) {
        return NULL;
    }
    void *object = dlopen(where.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (object != NULL && real_dlvsym(object, name, HASHMAP_VERSION_NODE) != found) {
        dlclose(object);
        object = NULL;
    }
    return object;
}

/* The interposer's function for `name`, where `found`, libc's answer for
 * it, is the library's; NULL otherwise. A library opened with dlopen()
 * and not linked becomes the real library behind the interposer. */
static void *hook_of(const char *name, void *found) {
    void *object = library_of(name, found);
    if (object == NULL) {
        return NULL;
    }
    real_adopt(object);
    dlclose(object);
    return hook_for(name, found);
}

/* What dlsym(handle, name) gives the program where it is the interposer's
 * function; NULL where it is libc's answer, which the caller then jumps
 * to. */
__attribute__((visibility("hidden"))) void *symbols_hook(void *handle, const char *name);
void *symbols_hook(void *handle, const char *name) {
    if (__atomic_load_n(&symbols_next, __ATOMIC_ACQUIRE) == NULL) {
        __atomic_store_n(&symbols_next, real_dlsym_address(), __ATOMIC_RELEASE);
    }
    /* Any other name goes to libc untouched, with nothing called first
     * that a sanitizer intercepts: its runtime looks up its functions
     * here before its interceptors can work. */
    if (!library_name(name)) {
        return NULL;
    }
    /* Looked up from here, RTLD_NEXT means the objects after the
     * interposer, where the program meant those after itself: the same
     * for the library's names, which only the library and the interposer
     * define, and the interposer's only under a version not the default. */
    return hook_of(name, real_dlsym(handle, name));
}

/* The same for dlvsym(handle, name, version): the interposer's function
 * where libc's answer is the library's, under its version node. */
__attribute__((visibility("hidden"))) void *symbols_vhook(void *handle, const char *name,
                                                          const char *version);
void *symbols_vhook(void *handle, const char *name, const char *version) {
    if (__atomic_load_n(&symbols_vnext, __ATOMIC_ACQUIRE) == NULL) {
        __atomic_store_n(&symbols_vnext, real_dlvsym_address(), __ATOMIC_RELEASE);
    }
    if (!library_name(name) || version == NULL || !real_same_text(version, HASHMAP_VERSION_NODE)) {
        return NULL;
    }
    return hook_of(name, real_dlvsym(handle, name, version));
}

/* The entry of dlsym() or dlvsym(): the hook with the program's own
 * arguments (three kept, which also keeps the stack aligned for the
 * call), then, where the hook gave nothing, libc's function entered by a
 * jump, with the program's arguments and return address in place. */
/* clang-format off */
#define LOOKUP_ENTRY(name, hook, next)                                          \
    __asm__(".text\n"                                                          \
            ".globl " #name "\n"                                                \
            ".type " #name ", @function\n"                                      \
            #name ":\n"                                                         \
            ".cfi_startproc\n"                                                  \
            "endbr64\n"                                                         \
            "pushq %rdi\n"                                                      \
            ".cfi_adjust_cfa_offset 8\n"                                        \
            "pushq %rsi\n"                                                      \
            ".cfi_adjust_cfa_offset 8\n"                                        \
            "pushq %rdx\n"                                                      \
            ".cfi_adjust_cfa_offset 8\n"                                        \
            "call " #hook "\n"                                                  \
            "popq %rdx\n"                                                       \
            ".cfi_adjust_cfa_offset -8\n"                                       \
            "popq %rsi\n"                                                       \
            ".cfi_adjust_cfa_offset -8\n"                                       \
            "popq %rdi\n"                                                       \
            ".cfi_adjust_cfa_offset -8\n"                                       \
            "testq %rax, %rax\n"                                                \
            "jz 1f\n"                                                           \
            "ret\n"                                                             \
            "1:\n"                                                              \
            "jmp *" #next "(%rip)\n"                                            \
            ".cfi_endproc\n"                                                    \
            ".size " #name ", .-" #name "\n")
/* clang-format on */

LOOKUP_ENTRY(dlsym, symbols_hook, symbols_next);
LOOKUP_ENTRY(dlvsym, symbols_vhook, symbols_vnext);

/*
 * The program's children and execs, seen on their way. A child made by
 * fork() or posix_spawn() is named in its parent's file at once, so that
 * the tool knows of it even where it has not yet begun a file of its own
 * when the tool reads them.
 *
 * Each program's exec is seen on its way: each program of the run gets the
 * environment it would get without the tracer, but for one thing that
 * tracing needs. A program whose ELF file needs a sanitizer runtime that
 * must be the first object of its process (AddressSanitizer's, as a shared
 * object) gets that runtime at the head of LD_PRELOAD, ahead of the
 * interposer, as the tool does for the program it starts; behind a script,
 * the interpreter is the program. The process's file says that it is about
 * to replace its image, and whether the new one is traced, and the maps
 * alive are reported as they stand, since they go with the image.
 *
 * The hooks are the exec functions that programs call through their link:
 * execve() (which shells call), the exec family built on it, fexecve() and
 * posix_spawn(). Nothing here allocates from the program's heap: a child
 * made by vfork() may call them.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for execvpe(), dladdr() */

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "recorder.h"
#include "runtime.h"
#include "writer.h"

/* ---- the environment ------------------------------------------------------------------- */

/* An environment made for an exec, in pages of its own. */
struct environment {
    char **entries; /* what the exec gets: the original or the copy */
    void *pages;
    size_t size;
};

static const char preload_name[] = "LD_PRELOAD=";
static const char records_name[] = TRACE_DIR_VARIABLE "=";

/* The path of this interposer, as the dynamic linker loaded it. */
static const char *own_path(void) {
    static const char here = 0;
    Dl_info info;
    return dladdr(&here, &info) != 0 && info.dli_fname != NULL ? info.dli_fname : "";
}

/* Whether LD_PRELOAD, in `entry` ("LD_PRELOAD=..."), holds the interposer. */
static bool preloads_tracer(const char *entry) {
    const char *path = own_path();
    return entry != NULL && path[0] != '\0' && strstr(entry, path) != NULL;
}

/* `list` without `runtime`, after it: "RUNTIME:A:B". */
static size_t runtime_first(char *out, size_t size, const char *runtime, const char *list) {
    size_t at = (size_t)snprintf(out, size, "%s%s", preload_name, runtime);
    for (const char *item = list; *item != '\0' && at < size;) {
        const size_t length = strcspn(item, ": ");
        if (length > 0 && !(length == strlen(runtime) && strncmp(item, runtime, length) == 0)) {
            at += (size_t)snprintf(out + at, size - at, ":%.*s", (int)length, item);
        }
        item += length;
        item += *item != '\0';
    }
    return at;
}

/*
 * The environment for running the file `path` with `envp`: the same, but
 * where it preloads the interposer and the file needs a runtime first,
 * with that runtime at the head of LD_PRELOAD. Says in the process's file
 * that the image goes, and whether the next one is traced.
 */
static struct environment environment_for(const char *path, char *const envp[], bool replaces) {
    struct environment made = {(char **)envp, NULL, 0};
    size_t count = 0;
    const char *preload = NULL;
    const char *records = NULL;
    size_t preload_at = 0;
    for (; envp != NULL && envp[count] != NULL; ++count) {
        if (strncmp(envp[count], preload_name, sizeof preload_name - 1) == 0) {
            preload = envp[count];
            preload_at = count;
        } else if (strncmp(envp[count], records_name, sizeof records_name - 1) == 0) {
            records = envp[count] + sizeof records_name - 1;
        }
    }
    char runtime[256];
    /* The next image is traced where it loads the interposer and writes
     * its records where this one does: one that changed or dropped
     * HASHMAP_TRACE_DIR writes none the tool can read. */
    const bool preloaded = preloads_tracer(preload);
    const bool traced = preloaded && writer_directory_is(records);
    const char *list = preload != NULL ? preload + sizeof preload_name - 1 : "";
    if (preloaded && program_runtime(path, runtime, sizeof runtime) &&
        strncmp(list, runtime, strlen(runtime)) != 0) {
        const size_t text = sizeof preload_name + strlen(runtime) + strlen(list) + 2;
        made.size = (count + 1) * sizeof(char *) + text;
        made.pages =
            mmap(NULL, made.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (made.pages != MAP_FAILED) {
            made.entries = made.pages;
            memcpy(made.entries, envp, count * sizeof(char *));
            made.entries[count] = NULL;
            char *value = (char *)made.pages + (count + 1) * sizeof(char *);
            runtime_first(value, text, runtime, list);
            made.entries[preload_at] = value;
        } else {
            made = (struct environment){(char **)envp, NULL, 0};
        }
    }
    if (replaces) {
        record_exec(path, traced);
    }
    return made;
}

static void environment_free(struct environment *made) {
    if (made->pages != NULL) {
        munmap(made->pages, made->size);
    }
}

/* ---- the hooks ------------------------------------------------------------------------- */

/* `next` is the definition of `name` after the interposer's, libc's.
 * POSIX guarantees that a function's address survives the copy. */
#define NEXT(name, next)                                                            \
    __typeof__(name) *next; /* NOLINT(bugprone-macro-parentheses): a declaration */ \
    do {                                                                            \
        void *symbol_ = dlsym(RTLD_NEXT, #name);                                    \
        memcpy(&(next), &symbol_, sizeof(next));                                    \
    } while (0)

/* NOLINTBEGIN(misc-use-internal-linkage): each is the program's own entry point */

__attribute__((visibility("default"))) int execve(const char *path, char *const argv[],
                                                  char *const envp[]) {
    struct environment made = environment_for(path, envp, true);
    NEXT(execve, next);
    const int result = next(path, argv, made.entries);
    environment_free(&made);
    return result;
}

__attribute__((visibility("default"))) int execv(const char *path, char *const argv[]) {
    return execve(path, argv, environ);
}

__attribute__((visibility("default"))) int execvpe(const char *file, char *const argv[],
                                                   char *const envp[]) {
    char path[PATH_MAX];
    struct environment made =
        environment_for(program_file(file, path, sizeof path) ? path : file, envp, true);
    NEXT(execvpe, next);
    const int result = next(file, argv, made.entries);
    environment_free(&made);
    return result;
}

__attribute__((visibility("default"))) int execvp(const char *file, char *const argv[]) {
    return execvpe(file, argv, environ);
}

__attribute__((visibility("default"))) int fexecve(int fd, char *const argv[], char *const envp[]) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    struct environment made = environment_for(path, envp, true);
    NEXT(fexecve, next);
    const int result = next(fd, argv, made.entries);
    environment_free(&made);
    return result;
}

/* The arguments of execl() and its kin, counted, into an array on the
 * stack: a child of vfork() may call them. */
/* NOLINTBEGIN(bugprone-macro-parentheses): the names are declared here */
#define COLLECT(first, arguments, argv)               \
    size_t count_ = 1;                                \
    va_start(arguments, first);                       \
    while (va_arg(arguments, const char *) != NULL) { \
        ++count_;                                     \
    }                                                 \
    va_end(arguments);                                \
    char *argv[count_ + 1];                           \
    va_start(arguments, first);                       \
    argv[0] = (char *)(first);                        \
    for (size_t i_ = 1; i_ <= count_; ++i_) {         \
        argv[i_] = va_arg(arguments, char *);         \
    }
/* NOLINTEND(bugprone-macro-parentheses) */

__attribute__((visibility("default"))) int execl(const char *path, const char *arg, ...) {
    va_list arguments;
    COLLECT(arg, arguments, argv)
    va_end(arguments);
    return execve(path, argv, environ);
}

__attribute__((visibility("default"))) int execlp(const char *file, const char *arg, ...) {
    va_list arguments;
    COLLECT(arg, arguments, argv)
    va_end(arguments);
    return execvpe(file, argv, environ);
}

__attribute__((visibility("default"))) int execle(const char *path, const char *arg, ...) {
    va_list arguments;
    COLLECT(arg, arguments, argv)
    char *const *envp = va_arg(arguments, char *const *);
    va_end(arguments);
    return execve(path, argv, envp);
}

__attribute__((visibility("default"))) pid_t fork(void) {
    NEXT(fork, next);
    const pid_t child = next();
    if (child > 0) {
        record_child(child);
    }
    return child;
}

__attribute__((visibility("default"))) int posix_spawn(pid_t *pid, const char *path,
                                                       const posix_spawn_file_actions_t *actions,
                                                       const posix_spawnattr_t *attributes,
                                                       char *const argv[], char *const envp[]) {
    struct environment made = environment_for(path, envp, false);
    NEXT(posix_spawn, next);
    const int result = next(pid, path, actions, attributes, argv, made.entries);
    environment_free(&made);
    if (result == 0 && pid != NULL) {
        record_child(*pid);
    }
    return result;
}

__attribute__((visibility("default"))) int posix_spawnp(pid_t *pid, const char *file,
                                                        const posix_spawn_file_actions_t *actions,
                                                        const posix_spawnattr_t *attributes,
                                                        char *const argv[], char *const envp[]) {
    char path[PATH_MAX];
    struct environment made =
        environment_for(program_file(file, path, sizeof path) ? path : file, envp, false);
    NEXT(posix_spawnp, next);
    const int result = next(pid, file, actions, attributes, argv, made.entries);
    environment_free(&made);
    if (result == 0 && pid != NULL) {
        record_child(*pid);
    }
    return result;
}

/* NOLINTEND(misc-use-internal-linkage) */

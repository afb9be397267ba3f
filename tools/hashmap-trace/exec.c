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
#include "writer.h"

/* ---- what a file needs ----------------------------------------------------------------- */

/* AddressSanitizer's runtime, as a shared object, must be the first object
 * of the process, and stops a program where a preloaded one comes before
 * it. */
static bool must_come_first(const char *needed) {
    static const char *const runtimes[] = {"libasan.so", "libhwasan.so", "libclang_rt.asan",
                                           "libclang_rt.hwasan"};
    for (size_t i = 0; i < sizeof runtimes / sizeof runtimes[0]; ++i) {
        if (strncmp(needed, runtimes[i], strlen(runtimes[i])) == 0) {
            return true;
        }
    }
    return false;
}

static bool read_at(int fd, void *to, size_t size, off_t at) {
    return pread(fd, to, size, at) == (ssize_t)size;
}

/* The file offset of virtual address `address` in the loaded segments. */
static bool offset_of(const Elf64_Phdr *headers, size_t count, uint64_t address, off_t *offset) {
    for (size_t i = 0; i < count; ++i) {
        if (headers[i].p_type == PT_LOAD && address >= headers[i].p_vaddr &&
            address < headers[i].p_vaddr + headers[i].p_filesz) {
            *offset = (off_t)(address - headers[i].p_vaddr + headers[i].p_offset);
            return true;
        }
    }
    return false;
}

/* The dynamic entry at `index` of the table at `table`; false past its
 * end. Read one at a time: an exec may come from a thread with a small
 * stack, or from a child of vfork() on its parent's. */
static bool dynamic_entry(int fd, off_t table, size_t count, size_t index, Elf64_Dyn *entry) {
    return index < count &&
           read_at(fd, entry, sizeof *entry, table + (off_t)(index * sizeof *entry)) &&
           entry->d_tag != DT_NULL;
}

/* The runtime that the 64-bit ELF file open on `fd` needs first, into
 * `runtime`; false for a file that needs none, or is no such file. */
static bool elf_runtime(int fd, char *runtime, size_t size) {
    Elf64_Ehdr elf;
    enum { most_headers = 32 };
    Elf64_Phdr headers[most_headers];
    if (!read_at(fd, &elf, sizeof elf, 0) || memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 ||
        elf.e_ident[EI_CLASS] != ELFCLASS64 || elf.e_phentsize != sizeof(Elf64_Phdr) ||
        elf.e_phnum > most_headers ||
        !read_at(fd, headers, elf.e_phnum * sizeof(Elf64_Phdr), (off_t)elf.e_phoff)) {
        return false;
    }
    for (size_t h = 0; h < elf.e_phnum; ++h) {
        if (headers[h].p_type != PT_DYNAMIC) {
            continue;
        }
        const off_t table = (off_t)headers[h].p_offset;
        const size_t count = headers[h].p_filesz / sizeof(Elf64_Dyn);
        Elf64_Dyn entry;
        off_t strings = 0;
        bool found = false;
        for (size_t e = 0; dynamic_entry(fd, table, count, e, &entry); ++e) {
            if (entry.d_tag == DT_STRTAB) {
                found = offset_of(headers, elf.e_phnum, entry.d_un.d_ptr, &strings);
            }
        }
        for (size_t e = 0; found && dynamic_entry(fd, table, count, e, &entry); ++e) {
            char name[256];
            const ssize_t got = entry.d_tag == DT_NEEDED ? pread(fd, name, sizeof name - 1,
                                                                 strings + (off_t)entry.d_un.d_val)
                                                         : -1;
            if (got > 0) {
                name[got] = '\0';
                if (must_come_first(name) && strlen(name) < size) {
                    memcpy(runtime, name, strlen(name) + 1);
                    return true;
                }
            }
        }
    }
    return false;
}

/* The runtime that the program in the file `path` needs first: the ELF
 * file's own, or behind a "#!" line its interpreter's. */
static bool program_runtime(const char *path, char *runtime, size_t size, int depth) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    /* The kernel reads a "#!" line of at most 256 bytes. */
    char start[258];
    const ssize_t got = pread(fd, start, sizeof start - 1, 0);
    bool needs = false;
    if (got > 2 && start[0] == '#' && start[1] == '!' && depth < 4) {
        start[got] = '\0';
        char *interpreter = start + 2 + strspn(start + 2, " \t");
        interpreter[strcspn(interpreter, " \t\n")] = '\0';
        needs = interpreter[0] != '\0' && program_runtime(interpreter, runtime, size, depth + 1);
    } else {
        needs = elf_runtime(fd, runtime, size);
    }
    close(fd);
    return needs;
}

/* The file that execvp() runs for `name`: searched in PATH when the name
 * holds no slash, an empty entry meaning the current directory. */
static bool search_path(const char *name, char *path, size_t size) {
    if (strchr(name, '/') != NULL) {
        return snprintf(path, size, "%s", name) < (int)size;
    }
    const char *search = getenv("PATH");
    search = search != NULL ? search : "/bin:/usr/bin";
    for (const char *entry = search;;) {
        const char *end = strchrnul(entry, ':');
        const int length = snprintf(path, size, "%.*s%s%s", (int)(end - entry), entry,
                                    end > entry ? "/" : "", name);
        if (length > 0 && (size_t)length < size && access(path, X_OK) == 0) {
            return true;
        }
        if (*end == '\0') {
            return false;
        }
        entry = end + 1;
    }
}

/* ---- the environment ------------------------------------------------------------------- */

/* An environment made for an exec, in pages of its own. */
struct environment {
    char **entries; /* what the exec gets: the original or the copy */
    void *pages;
    size_t size;
};

static const char preload_name[] = "LD_PRELOAD=";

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
    size_t preload_at = 0;
    for (; envp != NULL && envp[count] != NULL; ++count) {
        if (strncmp(envp[count], preload_name, sizeof preload_name - 1) == 0) {
            preload = envp[count];
            preload_at = count;
        }
    }
    char runtime[256];
    const bool traced = preloads_tracer(preload);
    const char *list = preload != NULL ? preload + sizeof preload_name - 1 : "";
    if (traced && program_runtime(path, runtime, sizeof runtime, 0) &&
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
        environment_for(search_path(file, path, sizeof path) ? path : file, envp, true);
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
        environment_for(search_path(file, path, sizeof path) ? path : file, envp, false);
    NEXT(posix_spawnp, next);
    const int result = next(pid, file, actions, attributes, argv, made.entries);
    environment_free(&made);
    if (result == 0 && pid != NULL) {
        record_child(*pid);
    }
    return result;
}

/* NOLINTEND(misc-use-internal-linkage) */

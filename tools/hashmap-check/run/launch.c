/*
 * The program runs in a child with the interposer preloaded (after any
 * LD_PRELOAD already set, and after a sanitizer runtime that must come
 * first) and a directory for the records passed as an open descriptor;
 * its standard input, output and error are the tool's. The tool waits for
 * it, ignoring the terminal's interrupt meanwhile as the program gets it,
 * then reads the records and removes the directory.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for mkdtemp(), O_DIRECTORY */

#include "run/launch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gelf.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/finish.h"
#include "record.h"

/* The interposer: beside the tool in a build tree, or in the install's
 * library directory. */
bool find_interposer(char *path, size_t size) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return false;
    }
    self[length] = '\0';
    char *slash = strrchr(self, '/');
    if (slash == NULL) {
        return false;
    }
    *slash = '\0';
    const char *const places[] = {"", "/" TRACE_RELATIVE};
    for (size_t i = 0; i < sizeof places / sizeof places[0]; ++i) {
        const int length_written =
            snprintf(path, size, "%s%s/libhashmap-trace.so", self, places[i]);
        if (length_written > 0 && (size_t)length_written < size && access(path, R_OK) == 0) {
            return true;
        }
    }
    return false;
}

/* The file that execvp() runs for `name`: searched in PATH when the name
 * holds no slash, an empty entry meaning the current directory. */
static bool program_file(const char *name, char *path, size_t size) {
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

/* Such a runtime that the program's ELF file needs, or NULL (a script, or
 * a file that cannot be read, needs none that can be known). */
static char *first_runtime(const char *program) {
    char path[PATH_MAX];
    const int fd = program_file(program, path, sizeof path) ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        return NULL;
    }
    elf_version(EV_CURRENT);
    Elf *elf = elf_begin(fd, ELF_C_READ, NULL);
    char *found = NULL;
    for (Elf_Scn *section = NULL;
         elf != NULL && found == NULL && (section = elf_nextscn(elf, section)) != NULL;) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == NULL || header.sh_type != SHT_DYNAMIC ||
            header.sh_entsize == 0) {
            continue;
        }
        Elf_Data *data = elf_getdata(section, NULL);
        for (size_t i = 0; data != NULL && found == NULL && i < header.sh_size / header.sh_entsize;
             ++i) {
            GElf_Dyn entry;
            if (gelf_getdyn(data, (int)i, &entry) == NULL) {
                break;
            }
            const char *needed =
                entry.d_tag == DT_NEEDED ? elf_strptr(elf, header.sh_link, entry.d_un.d_val) : NULL;
            if (needed != NULL && must_come_first(needed)) {
                found = strdup(needed);
            }
        }
    }
    elf_end(elf);
    close(fd);
    return found;
}

/* The program's LD_PRELOAD: a runtime that must come first, unless it is
 * preloaded already; then what was set; then the interposer, which still
 * comes before the library that the program links. */
static char *preload_list(const char *program, const char *interposer) {
    const char *set = getenv("LD_PRELOAD");
    set = set != NULL ? set : "";
    char *runtime = first_runtime(program);
    if (runtime != NULL && strstr(set, runtime) != NULL) {
        free(runtime);
        runtime = NULL;
    }
    const size_t size =
        (runtime != NULL ? strlen(runtime) : 0) + strlen(set) + strlen(interposer) + 3;
    char *list = malloc(size);
    if (list != NULL) {
        snprintf(list, size, "%s%s%s%s%s", runtime != NULL ? runtime : "",
                 runtime != NULL ? ":" : "", set, set[0] != '\0' ? ":" : "", interposer);
    }
    free(runtime);
    return list;
}

/* Empties and removes the records' directory. */
static void remove_records(int directory_fd, const char *path) {
    const int fd = dup(directory_fd);
    DIR *directory = fd >= 0 ? fdopendir(fd) : NULL;
    if (directory != NULL) {
        for (struct dirent *entry; (entry = readdir(directory)) != NULL;) {
            if (entry->d_name[0] != '.') {
                unlinkat(directory_fd, entry->d_name, 0);
            }
        }
        closedir(directory);
    } else if (fd >= 0) {
        close(fd);
    }
    rmdir(path);
}

/* In the child: the environment, then the program. */
static void start_program(char **program, const char *preload, int directory_fd) {
    char fd_text[32];
    snprintf(fd_text, sizeof fd_text, "%d", directory_fd);
    if (setenv(TRACE_DIR_FD_VARIABLE, fd_text, 1) != 0 || setenv("LD_PRELOAD", preload, 1) != 0) {
        fprintf(stderr, "hashmap-check: cannot set the program's environment: %s\n",
                strerror(errno));
        _exit(EXIT_USAGE);
    }
    execvp(program[0], program);
    const int error = errno;
    fprintf(stderr, "hashmap-check: %s: %s\n", program[0], strerror(error));
    _exit(error == ENOENT ? 127 : 126);
}

/* The program's status as a shell gives it: its exit status, or 128 and
 * the signal that ended it. */
static int status_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : EXIT_USAGE;
}

int launch_traced(char **program, const char *interposer, struct trace *trace) {
    char *preload = preload_list(program[0], interposer);
    if (preload == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    const char *base = getenv("TMPDIR");
    char directory[PATH_MAX];
    snprintf(directory, sizeof directory, "%s/hashmap-check.XXXXXX",
             base != NULL && base[0] != '\0' ? base : "/tmp");
    if (mkdtemp(directory) == NULL) {
        fail(EXIT_USAGE, "%s: %s", directory, strerror(errno));
    }
    /* Not close-on-exec: the program and its children write through it. */
    const int directory_fd = open(directory, O_RDONLY | O_DIRECTORY);
    if (directory_fd < 0) {
        rmdir(directory);
        fail(EXIT_USAGE, "%s: %s", directory, strerror(errno));
    }
    fflush(NULL);
    struct sigaction ignore;
    struct sigaction saved_interrupt;
    struct sigaction saved_quit;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &saved_interrupt);
    sigaction(SIGQUIT, &ignore, &saved_quit);
    const pid_t child = fork();
    if (child == 0) {
        sigaction(SIGINT, &saved_interrupt, NULL);
        sigaction(SIGQUIT, &saved_quit, NULL);
        start_program(program, preload, directory_fd);
    }
    free(preload);
    int status = 0;
    if (child < 0) {
        remove_records(directory_fd, directory);
        fail(EXIT_USAGE, "cannot start %s: %s", program[0], strerror(errno));
    }
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGINT, &saved_interrupt, NULL);
    sigaction(SIGQUIT, &saved_quit, NULL);
    const bool read = trace_read(directory_fd, trace);
    const int error = errno;
    remove_records(directory_fd, directory);
    close(directory_fd);
    if (!read) {
        fail(EXIT_USAGE, "reading the records of the run: %s", strerror(error));
    }
    return status_of(status);
}

/*
 * What a program needs of the environment it is started in, read from its
 * file with pread() alone: nothing here allocates, and the frames are
 * small, since the interposer asks on a program's exec, which may come
 * from a thread with a small stack or a child of vfork().
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for strchrnul() */

#include "runtime.h"

#include <elf.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

static bool runtime_within(const char *path, char *runtime, size_t size, int depth) {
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
        needs = interpreter[0] != '\0' && runtime_within(interpreter, runtime, size, depth + 1);
    } else {
        needs = elf_runtime(fd, runtime, size);
    }
    close(fd);
    return needs;
}

bool program_file(const char *name, char *path, size_t size) {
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

bool program_runtime(const char *path, char *runtime, size_t size) {
    return runtime_within(path, runtime, size, 0);
}

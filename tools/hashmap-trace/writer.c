#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for _dl_find_object(), \
                       O_CLOEXEC */

#include "writer.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t file_lock = PTHREAD_MUTEX_INITIALIZER;

/* Where the records go, read once as the interposer loads. */
static struct {
    bool listening; /* a tool named a directory */
    dev_t device;
    ino_t inode;
    char path[4096];
} directory;

/*
 * The files of the process's own are written through a shared mapping, a
 * chunk at a time: a line costs a copy and no system call, and a line
 * copied is in the file even where the process is killed the moment after.
 * A chunk's blocks are allocated before it is mapped, so that a full disk
 * shows as a chunk refused, never as SIGBUS on a copy into it: the lines
 * that find no room are counted as lost (window_add). A file system that
 * cannot allocate blocks ahead is written with write(), as is a line
 * longer than half a chunk. Past what was written the file reads as NUL
 * bytes until it is settled, at an exec and at exit, when it is cut to its
 * length. A line's newline is stored
 * last, so that a reader of the file as it grows can take a line that has
 * its newline, and no NUL, as whole.
 */
enum { WINDOW_BYTES = 1 << 20 };
struct window {
    char *base;     /* the chunk mapped, or NULL */
    uint64_t start; /* its offset in the file, a multiple of the page size */
    size_t used;    /* its bytes written */
    uint64_t end;   /* the file's length, where no chunk is mapped */
    bool direct;    /* written with write() from now on */
    uint64_t lost;  /* writes that could not be made */
};

/* A file of this process's own in the directory: its name, the
 * descriptor and identity it was opened with, fd -1 before it is made or
 * once it cannot be, and where it is written. */
struct own_file {
    pid_t pid; /* of the process that made it; 0 before */
    char name[80];
    int fd;
    dev_t device;
    ino_t inode;
    struct window window;
};

#define NO_FILE                                      \
    {                                                \
        0, "", -1, 0, 0, { NULL, 0, 0, 0, false, 0 } \
    }

/* This process's record file, and its file of keys (see "the keys"). */
static struct own_file file = NO_FILE;
static unsigned file_sequence; /* of the record file's name, where one of that pid exists */
static struct own_file keys_file = NO_FILE;

/* ---- values ----------------------------------------------------------------------- */

/* " NAME=" */
static void put_name(struct text *text, const char *name) {
    text_add(text, " ", 1);
    text_add(text, name, strlen(name));
    text_add(text, "=", 1);
}

static void put_COUNT(struct text *text, const char *name, uint64_t value) {
    put_name(text, name);
    text_decimal(text, (unsigned long long)value);
}

static void put_ADDRESS(struct text *text, const char *name, uint64_t value) {
    put_name(text, name);
    text_hex(text, (unsigned long long)value);
}

static void put_FACTOR(struct text *text, const char *name, double value) {
    put_name(text, name);
    text_printf(text, "%.9g", value);
}

static void put_WHOLE(struct text *text, const char *name, double value) {
    /* A whole number of bytes or nanoseconds, as %.0f writes it. */
    if (value >= 0.0 && value < 0x1p63 && value == (double)(unsigned long long)value) {
        put_name(text, name);
        text_decimal(text, (unsigned long long)value);
    } else {
        put_name(text, name);
        text_printf(text, "%.0f", value);
    }
}

static void put_WORD(struct text *text, const char *name, const char *word) {
    put_name(text, name);
    text_add(text, word, strlen(word));
}

/* Every byte outside the plain ones as %XX. */
static bool plain_byte(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '/' || byte == '.' || byte == '_' ||
           byte == '+' || byte == '-';
}

static void add_path(struct text *text, const char *path) {
    const unsigned char *p = (const unsigned char *)path;
    while (*p != '\0') {
        const unsigned char *plain = p;
        while (*p != '\0' && plain_byte(*p)) {
            ++p;
        }
        text_add(text, (const char *)plain, (size_t)(p - plain));
        if (*p != '\0') {
            const char escaped[3] = {'%', "0123456789ABCDEF"[*p >> 4], "0123456789ABCDEF"[*p & 15]};
            text_add(text, escaped, sizeof escaped);
            ++p;
        }
    }
}

static void put_PATH(struct text *text, const char *name, const char *path) {
    put_name(text, name);
    add_path(text, path);
}

static void put_CHAINS(struct text *text, const char *name, const char *chains) {
    put_name(text, name);
    text_add(text, chains, strlen(chains));
}

static void put_FRAMES(struct text *text, const char *name, const char *frames) {
    put_CHAINS(text, name, frames);
}

#define PUT_FIELD(name, kind) put_##kind(&text, #name, line->name);

/* ---- the file ------------------------------------------------------------------------ */

/* The path of the program, or what it was started as. */
static const char *program_path(char *path, size_t size) {
    const ssize_t length = readlink("/proc/self/exe", path, size - 1);
    path[length > 0 ? length : 0] = '\0';
    return length > 0 ? path : program_invocation_name;
}

/* The same, read once as the file begins, with the lock held: only an
 * exec changes it, and an exec loads the interposer anew. No line is
 * written before. */
static char program_buffer[4096];
static const char *_Atomic program;

/* Whether `fd` is open on the object of that device and inode. */
static bool is_object(int fd, dev_t device, ino_t inode) {
    struct stat status;
    return fd >= 0 && fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

/* The directory, opened by its path and checked to be the tool's; -1
 * when it is gone. */
static int open_directory(void) {
    const int fd = open(directory.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && !is_object(fd, directory.device, directory.inode)) {
        close(fd);
        return -1;
    }
    return fd;
}

/* With the lock held: makes `own` as `name` in `dir`, never a file that
 * exists. Its mode is set after it is made, whatever the program's umask,
 * so that the tool can read it. False, errno set, where it cannot be. */
static bool make_own(int dir, struct own_file *own, const char *name) {
    snprintf(own->name, sizeof own->name, "%s", name);
    own->pid = getpid();
    /* Read and write: the record file is written through a mapping. */
    own->fd =
        openat(dir, own->name, O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat status;
    if (own->fd >= 0 && (fchmod(own->fd, 0600) != 0 || fstat(own->fd, &status) != 0)) {
        const int error = errno;
        close(own->fd);
        own->fd = -1;
        errno = error;
    }
    if (own->fd < 0) {
        return false;
    }
    own->device = status.st_dev;
    own->inode = status.st_ino;
    return true;
}

/* With the lock held: the descriptor of `own`, which this process made,
 * opened again by its name where the program closed it or gave its
 * number to something else; -1 where it cannot be. */
static int own_descriptor(struct own_file *own) {
    if (own->fd >= 0 && is_object(own->fd, own->device, own->inode)) {
        return own->fd;
    }
    /* Not ours any more: the number is left as the program has it. */
    own->fd = -1;
    const int dir = open_directory();
    if (dir >= 0) {
        const int fd = openat(dir, own->name, O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (is_object(fd, own->device, own->inode)) {
            own->fd = fd;
        } else if (fd >= 0) {
            close(fd);
        }
        close(dir);
    }
    return own->fd;
}

/* In a child: forgets a file of its parent's, closing the parent's
 * descriptor where the number is still on that file. The child's copy of
 * its chunk is dropped, not settled: the file is the parent's to end. */
static void forget_own(struct own_file *own) {
    if (is_object(own->fd, own->device, own->inode)) {
        close(own->fd);
    }
    if (own->window.base != NULL) {
        munmap(own->window.base, WINDOW_BYTES);
    }
    *own = (struct own_file)NO_FILE;
}

/* ---- the window ---------------------------------------------------------------------- */

/* With the lock held: gives back the chunk of `own` mapped, and cuts the
 * file to what was written. */
static void window_settle(struct own_file *own) {
    struct window *w = &own->window;
    if (w->base != NULL) {
        w->end = w->start + w->used;
        munmap(w->base, WINDOW_BYTES);
        w->base = NULL;
        const int fd = own_descriptor(own);
        if (fd < 0 || ftruncate(fd, (off_t)w->end) != 0) {
            w->direct = true; /* the file's length is not known */
        }
    }
}

/* With the lock held: the length of what was written to `own`; -1 where
 * it is not known. */
static int64_t window_end(struct own_file *own) {
    const struct window *w = &own->window;
    if (w->base != NULL) {
        return (int64_t)(w->start + w->used);
    }
    if (!w->direct) {
        return (int64_t)w->end;
    }
    const int fd = own_descriptor(own);
    return fd >= 0 ? (int64_t)lseek(fd, 0, SEEK_END) : -1;
}

/* With the lock held: maps the next chunk of `own`, from the page that
 * holds its end. Its blocks are allocated first: where they cannot be (a
 * full disk), the chunk mapped stays, with its reserve, and this is
 * tried again at the next line. False where no chunk was mapped. */
static bool window_next(struct own_file *own) {
    struct window *w = &own->window;
    const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
    const int64_t end = window_end(own);
    const int fd = own_descriptor(own);
    if (w->direct || end < 0 || fd < 0) {
        return false;
    }
    const uint64_t start = (uint64_t)end / page * page;
    if (fallocate(fd, 0, (off_t)start, WINDOW_BYTES) != 0) {
        if (errno != ENOSPC && errno != EDQUOT && errno != EINTR) {
            window_settle(own); /* no fallocate() here: write() from now on */
            w->direct = true;
        }
        return false;
    }
    void *base = mmap(NULL, WINDOW_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)start);
    if (base == MAP_FAILED) {
        window_settle(own);
        w->direct = true;
        return false;
    }
    if (w->base != NULL) {
        munmap(w->base, WINDOW_BYTES);
    }
    w->base = base;
    w->start = start;
    w->used = (size_t)((uint64_t)end - start);
    w->end = (uint64_t)end;
    return true;
}

/* Bytes at the end of each chunk kept for the lines that end a file (an
 * exec, the exit), so that a full disk never keeps the file from saying
 * how it ended and what it lost. */
enum { WINDOW_RESERVE = 8192 };

/* With the lock held: appends `length` bytes to `own`, the last of them
 * stored last; `last`: the file's last line, which may take the reserve.
 * False, the bytes counted as lost, where they could not all be written. */
static bool window_add(struct own_file *own, const char *bytes, size_t length, bool last) {
    struct window *w = &own->window;
    const size_t room = WINDOW_BYTES - (last ? 0 : WINDOW_RESERVE);
    if (length == 0) {
        return true;
    }
    if (length > room / 2) {
        window_settle(own); /* a line longer than half a chunk: through write() */
    } else if (!w->direct && (w->base == NULL || w->used + length > room)) {
        window_next(own);
    }
    if (w->base != NULL && w->used + length <= room) {
        char *at = w->base + w->used;
        memcpy(at, bytes, length - 1);
        atomic_thread_fence(memory_order_release);
        at[length - 1] = bytes[length - 1];
        w->used += length;
        return true;
    }
    bool wrote = false;
    if (w->base == NULL) {
        const int fd = own_descriptor(own);
        wrote = fd >= 0;
        for (size_t at = 0; wrote && at < length;) {
            const ssize_t got = write(fd, bytes + at, length - at);
            wrote = got > 0 || (got < 0 && errno == EINTR);
            at += got > 0 ? (size_t)got : 0;
        }
        struct stat status;
        if (!w->direct && fd >= 0 && fstat(fd, &status) == 0) {
            w->end = (uint64_t)status.st_size;
        }
    }
    w->lost += !wrote;
    return wrote;
}

/* With the lock held: the line `text` at the end of the record file. */
static void put_line(const struct text *text, bool last) {
    if (!text->failed) {
        window_add(&file, text->data, text->length, last);
    }
}

/* With the lock held: the file's first line. */
static void write_header(void) {
    if (atomic_load(&program) == NULL) {
        atomic_store(&program, program_path(program_buffer, sizeof program_buffer));
    }
    const struct record_process process = {(uint64_t)getpid(), (uint64_t)getppid(),
                                           atomic_load(&program)};
    const struct record_process *line = &process;
    struct text text;
    text_init(&text);
    text_add(&text, "process", 7);
    PROCESS_FIELDS(PUT_FIELD)
    text_add(&text, "\n", 1);
    put_line(&text, false);
    text_free(&text);
}

/* With the lock held: makes this process's file and begins it. */
static void make_file(void) {
    const int dir = open_directory();
    if (dir < 0) {
        return;
    }
    char name[64];
    do {
        snprintf(name, sizeof name, "%ld.%u", (long)getpid(), file_sequence++);
    } while (!make_own(dir, &file, name) && errno == EEXIST);
    close(dir);
    if (file.fd >= 0) {
        write_header();
    }
}

/* ---- the keys ------------------------------------------------------------------------ */

/* This process's file of keys, "keys.FILE": each judging appends the keys
 * of its map as one block, whose place its judged fields give. One block
 * is written at a time, under `keys_lock`, which is taken before
 * `file_lock` wherever both are. */
static pthread_mutex_t keys_lock = PTHREAD_MUTEX_INITIALIZER;

/* With `keys_lock` held: the keys file, made at the first block; NULL
 * where it cannot be had. */
static struct own_file *keys_own(void) {
    if (keys_file.name[0] == '\0' && file.name[0] != '\0') {
        const int dir = open_directory();
        char name[sizeof keys_file.name];
        /* "keys." and the record file's name */
        snprintf(name, sizeof name, "keys.%ld.%u", (long)file.pid, file_sequence - 1);
        if (dir < 0 || !make_own(dir, &keys_file, name)) {
            keys_file = (struct own_file)NO_FILE;
        }
        if (dir >= 0) {
            close(dir);
        }
    }
    return keys_file.name[0] != '\0' ? &keys_file : NULL;
}

bool writer_keys_begin(uint64_t *at) {
    pthread_mutex_lock(&keys_lock);
    pthread_mutex_lock(&file_lock);
    struct own_file *own = keys_own();
    const int64_t end = own != NULL ? window_end(own) : -1;
    pthread_mutex_unlock(&file_lock);
    if (end < 0) {
        pthread_mutex_unlock(&keys_lock);
        return false;
    }
    *at = (uint64_t)end;
    return true;
}

bool writer_keys_add(const char *bytes, size_t length) {
    return window_add(&keys_file, bytes, length, false);
}

void writer_keys_end(void) { pthread_mutex_unlock(&keys_lock); }

void writer_keys_take_back(uint64_t at, uint64_t bytes) {
    pthread_mutex_lock(&keys_lock);
    struct window *w = &keys_file.window;
    if (bytes > 0 && w->base != NULL && at >= w->start && w->start + w->used == at + bytes) {
        /* As the file reads past what was written. */
        memset(w->base + (at - w->start), 0, (size_t)bytes);
        w->used = (size_t)(at - w->start);
    }
    pthread_mutex_unlock(&keys_lock);
}

/* ---- the control page ------------------------------------------------------------------ */

static const struct trace_control defaults = {TRACE_DEFAULT_STACK_DEPTH, 0, 0};
const struct trace_control *_Atomic writer_control_page = &defaults;

/* With the lock held: maps the tool's control file, where it has one of
 * the size it should be. Mapped once, it stays for the process and its
 * children. */
static void map_control(void) {
    if (atomic_load(&writer_control_page) != &defaults) {
        return;
    }
    const int dir = open_directory();
    const int fd = dir >= 0 ? openat(dir, CONTROL_FILE, O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        (size_t)status.st_size >= sizeof(struct trace_control)) {
        void *page = mmap(NULL, sizeof(struct trace_control), PROT_READ, MAP_SHARED, fd, 0);
        if (page != MAP_FAILED) {
            const struct trace_control *control = page;
            atomic_store(&writer_control_page, control);
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    if (dir >= 0) {
        close(dir);
    }
}

/* The directory that `value` names, DEVICE:INODE:PATH: its device and
 * inode, and where its path begins in `value`; NULL where it names none. */
static const char *parse_directory(const char *value, unsigned long long *device,
                                   unsigned long long *inode) {
    char *end = NULL;
    *device = value != NULL ? strtoull(value, &end, 10) : 0;
    const bool device_read = end != NULL && end != value && *end == ':';
    const char *at = device_read ? end + 1 : NULL;
    *inode = at != NULL ? strtoull(at, &end, 10) : 0;
    return at != NULL && end != at && *end == ':' && strlen(end + 1) < sizeof directory.path
               ? end + 1
               : NULL;
}

void writer_begin(void) {
    pthread_mutex_lock(&file_lock);
    if (!directory.listening) {
        unsigned long long device;
        unsigned long long inode;
        const char *path = parse_directory(getenv(TRACE_DIR_VARIABLE), &device, &inode);
        if (path != NULL) {
            directory.device = (dev_t)device;
            directory.inode = (ino_t)inode;
            snprintf(directory.path, sizeof directory.path, "%s", path);
            directory.listening = true;
        }
    }
    if (directory.listening && file.name[0] == '\0') {
        map_control();
        make_file();
    }
    pthread_mutex_unlock(&file_lock);
}

bool writer_directory_is(const char *value) {
    unsigned long long device;
    unsigned long long inode;
    const char *path = parse_directory(value, &device, &inode);
    return directory.listening && path != NULL && (dev_t)device == directory.device &&
           (ino_t)inode == directory.inode && strcmp(path, directory.path) == 0;
}

/* Writes one line into this process's file; `settle`: the last before
 * an exec or an exit, after which both files are cut to their length. */
static void write_line(const struct text *text, bool settle) {
    if (text->failed) {
        return;
    }
    writer_begin();
    if (settle) {
        pthread_mutex_lock(&keys_lock);
    }
    pthread_mutex_lock(&file_lock);
    /* A child made by vfork() shares its parent's memory, and its exec or
     * exit would read as its parent's. Its other lines, which POSIX does
     * not let it make, are its parent's already: so are the records. */
    if (file.name[0] != '\0' && (!settle || file.pid == getpid())) {
        put_line(text, settle);
        if (settle) {
            window_settle(&file);
            window_settle(&keys_file);
        }
    }
    pthread_mutex_unlock(&file_lock);
    if (settle) {
        pthread_mutex_unlock(&keys_lock);
    }
}

/* ---- the lines ------------------------------------------------------------------------ */

/* Writes the line that `word` starts, with the fields that FIELDS names,
 * taken from the structure `value`; `last`: the file's last line. */
#define WRITE_FIELDS_LINE(word, FIELDS, value, last) \
    do {                                             \
        const __typeof__(value) *line = &(value);    \
        struct text text;                            \
        text_init(&text);                            \
        text_add(&text, (word), strlen(word));       \
        FIELDS(PUT_FIELD)                            \
        text_add(&text, "\n", 1);                    \
        write_line(&text, (last));                   \
        text_free(&text);                            \
    } while (0)

void write_created(uint64_t id) {
    const struct record_created created = {id};
    WRITE_FIELDS_LINE("created", CREATED_FIELDS, created, false);
}

void write_unrecorded(void) {
    const struct record_created unrecorded = {0};
    WRITE_FIELDS_LINE("unrecorded", CREATED_FIELDS, unrecorded, false);
}

/* The counts of a line that has them, each named for its call. */
static void put_calls(struct text *text, const uint64_t calls[trace_call_count]) {
    for (int call = 0; call < trace_call_count; ++call) {
        put_COUNT(text, trace_call_name((enum trace_call)call), calls[call]);
    }
}

/* The comparisons that follow the counts. */
static void put_compared(struct text *text, const struct record_compared *compared) {
#define PUT_COMPARED(name, kind) put_##kind(text, #name, compared->name);
    COMPARED_FIELDS(PUT_COMPARED)
#undef PUT_COMPARED
}

/* The judged fields, after the counts of a map line. */
static void put_judged(struct text *out, const struct record_judged *line) {
#define PUT_JUDGED(name, kind) put_##kind(out, #name, line->name);
    JUDGED_FIELDS(PUT_JUDGED)
#undef PUT_JUDGED
}

void write_map(const struct record_map *line, const struct record_judged *judged) {
    struct text text;
    text_init(&text);
    text_add(&text, "map", 3);
    MAP_FIELDS(PUT_FIELD)
    put_calls(&text, line->calls);
    put_compared(&text, &line->compared);
    if (judged != NULL) {
        put_judged(&text, judged);
    }
    text_add(&text, "\n", 1);
    write_line(&text, false);
    text_free(&text);
}

void write_inherited(const struct record_inherited *line) {
    struct text text;
    text_init(&text);
    text_add(&text, "inherited", 9);
    INHERITED_FIELDS(PUT_FIELD)
    put_calls(&text, line->calls);
    put_compared(&text, &line->compared);
    text_add(&text, "\n", 1);
    write_line(&text, false);
    text_free(&text);
}

void write_child(uint64_t pid) {
    const struct record_child child = {pid};
    WRITE_FIELDS_LINE("child", CHILD_FIELDS, child, false);
}

void write_tool(uint64_t pid) {
    const struct record_tool tool = {pid};
    WRITE_FIELDS_LINE("tool", TOOL_FIELDS, tool, false);
}

void write_exec(const char *path, bool traced) {
    const struct record_exec exec = {path, traced};
    WRITE_FIELDS_LINE("exec", EXEC_FIELDS, exec, true);
}

void write_finished(uint64_t untraced, uint64_t unrecorded, uint64_t created, uint64_t forgotten) {
    pthread_mutex_lock(&file_lock);
    const uint64_t lost = file.window.lost;
    pthread_mutex_unlock(&file_lock);
    const struct record_finished finished = {untraced, unrecorded, lost, created, forgotten};
    WRITE_FIELDS_LINE("finished", FINISHED_FIELDS, finished, true);
    /* Lines after this one, of threads that outlive exit, are written
     * as they come: nothing settles the file after. */
    pthread_mutex_lock(&file_lock);
    file.window.direct = true;
    pthread_mutex_unlock(&file_lock);
}

void place_of(const void *address, const char **object, uint64_t *offset) {
    /* _dl_find_object() is the unwinder's look-up: no lock and no
     * malloc(), a search of the loaded objects' ranges, where dladdr()
     * would also search each object's symbols. */
    struct dl_find_object found;
    *offset = (uintptr_t)address;
    if (_dl_find_object((void *)address, &found) != 0 || found.dlfo_link_map == NULL) {
        /* In no object: code that the program made in memory of its own. */
        *object = "[anonymous]";
        return;
    }
    const struct link_map *map = found.dlfo_link_map;
    *offset = (uintptr_t)address - map->l_addr;
    const char *path = map->l_name != NULL && map->l_name[0] != '\0' ? map->l_name : NULL;
    if (path == NULL) {
        path = atomic_load(&program); /* the main program */
    }
    *object = path != NULL ? path : program_invocation_name;
}

uint64_t record_clock_ns(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (uint64_t)time.tv_sec * 1000000000u + (uint64_t)time.tv_nsec;
}

void render_frames(void *const *frames, size_t count, struct text *out) {
    for (size_t i = 0; i < count; ++i) {
        const char *object;
        uint64_t address;
        place_of(frames[i], &object, &address);
        text_add(out, i > 0 ? "," : "", i > 0 ? 1 : 0);
        add_path(out, object);
        text_add(out, "@", 1);
        text_hex(out, (unsigned long long)address);
    }
}

/* ---- fork ------------------------------------------------------------------------------ */

void writer_before_fork(void) {
    pthread_mutex_lock(&keys_lock);
    pthread_mutex_lock(&file_lock);
}

void writer_after_fork(void) {
    pthread_mutex_unlock(&file_lock);
    pthread_mutex_unlock(&keys_lock);
}

void writer_in_child(void) {
    /* The parent's files stay the parent's. */
    forget_own(&keys_file);
    forget_own(&file);
    file_sequence = 0;
    if (directory.listening) {
        make_file();
    }
    pthread_mutex_unlock(&file_lock);
    pthread_mutex_unlock(&keys_lock);
}

#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for dladdr1() */

#include "writer.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "text.h"

static pthread_mutex_t file_lock = PTHREAD_MUTEX_INITIALIZER;
static int file_fd = -1;
static int directory_fd = -2; /* -2: not read yet; -1: no tool is listening */
static unsigned file_sequence;

/* ---- values ----------------------------------------------------------------------- */

static void put_COUNT(struct text *text, const char *name, uint64_t value) {
    text_printf(text, " %s=%llu", name, (unsigned long long)value);
}

static void put_ADDRESS(struct text *text, const char *name, uint64_t value) {
    text_printf(text, " %s=%#llx", name, (unsigned long long)value);
}

static void put_FACTOR(struct text *text, const char *name, double value) {
    text_printf(text, " %s=%.9g", name, value);
}

static void put_WHOLE(struct text *text, const char *name, double value) {
    text_printf(text, " %s=%.0f", name, value);
}

/* Every byte outside the plain ones as %XX. */
static void put_PATH(struct text *text, const char *name, const char *path) {
    text_printf(text, " %s=", name);
    for (const unsigned char *p = (const unsigned char *)path; *p != '\0'; ++p) {
        const bool plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                           (*p >= '0' && *p <= '9') || *p == '/' || *p == '.' || *p == '_' ||
                           *p == '+' || *p == '-';
        if (plain) {
            text_add(text, (const char *)p, 1);
        } else {
            text_printf(text, "%%%02X", *p);
        }
    }
}

static void put_CHAINS(struct text *text, const char *name, const char *chains) {
    text_printf(text, " %s=", name);
    text_add(text, chains, strlen(chains));
}

#define PUT_FIELD(name, kind) put_##kind(&text, #name, line->name);

/* ---- the file ------------------------------------------------------------------------ */

/* The path of the program, or what it was started as. */
static const char *program_path(char *path, size_t size) {
    const ssize_t length = readlink("/proc/self/exe", path, size - 1);
    path[length > 0 ? length : 0] = '\0';
    return length > 0 ? path : program_invocation_name;
}

/* With the lock held: the file's first line. */
static void write_header(void) {
    char path[4096];
    const struct record_process process = {(uint64_t)getpid(), program_path(path, sizeof path)};
    const struct record_process *line = &process;
    struct text text;
    text_init(&text);
    text_add(&text, "process", 7);
    PROCESS_FIELDS(PUT_FIELD)
    text_add(&text, "\n", 1);
    if (!text.failed) {
        ssize_t ignored = write(file_fd, text.data, text.length);
        (void)ignored;
    }
    text_free(&text);
}

/* Writes one line into this process's file, made at its first line. */
static void write_line(const struct text *text) {
    if (text->failed) {
        return;
    }
    pthread_mutex_lock(&file_lock);
    if (directory_fd == -2) {
        const char *value = getenv(TRACE_DIR_FD_VARIABLE);
        char *end = NULL;
        const long fd = value != NULL ? strtol(value, &end, 10) : -1;
        directory_fd = value != NULL && *end == '\0' && fd >= 0 ? (int)fd : -1;
    }
    if (file_fd < 0 && directory_fd >= 0) {
        char name[64];
        do {
            snprintf(name, sizeof name, "%ld.%u", (long)getpid(), file_sequence++);
            file_fd = openat(directory_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC,
                             0600);
        } while (file_fd < 0 && errno == EEXIST);
        if (file_fd >= 0) {
            write_header();
        }
    }
    if (file_fd >= 0) {
        ssize_t ignored = write(file_fd, text->data, text->length);
        (void)ignored;
    }
    pthread_mutex_unlock(&file_lock);
}

/* ---- the lines ------------------------------------------------------------------------ */

static void write_id_line(const char *word, uint64_t id) {
    const struct record_created created = {id};
    const struct record_created *line = &created;
    struct text text;
    text_init(&text);
    text_add(&text, word, strlen(word));
    CREATED_FIELDS(PUT_FIELD)
    text_add(&text, "\n", 1);
    write_line(&text);
    text_free(&text);
}

void write_created(uint64_t id) { write_id_line("created", id); }

void write_unrecorded(void) { write_id_line("unrecorded", 0); }

void write_map(const struct record_map *line, const char *judged) {
    struct text text;
    text_init(&text);
    text_add(&text, "map", 3);
    MAP_FIELDS(PUT_FIELD)
    for (int call = 0; call < trace_call_count; ++call) {
        put_COUNT(&text, trace_call_name((enum trace_call)call), line->calls[call]);
    }
    if (judged != NULL) {
        text_add(&text, judged, strlen(judged));
    }
    text_add(&text, "\n", 1);
    write_line(&text);
    text_free(&text);
}

char *render_judged(const struct record_judged *line) {
    struct text text;
    text_init(&text);
    JUDGED_FIELDS(PUT_FIELD)
    return text_take(&text);
}

void place_of(const void *address, char *program, size_t size, const char **object,
              uint64_t *offset) {
    Dl_info info;
    struct link_map *map = NULL;
    const char *path = NULL;
    *offset = (uintptr_t)address;
    if (dladdr1(address, &info, (void **)&map, RTLD_DL_LINKMAP) != 0 && map != NULL) {
        *offset = (uintptr_t)address - map->l_addr;
        path = map->l_name != NULL && map->l_name[0] != '\0' ? map->l_name : NULL;
    }
    *object = path != NULL ? path : program_path(program, size);
}

/* ---- fork ------------------------------------------------------------------------------ */

void writer_before_fork(void) { pthread_mutex_lock(&file_lock); }

void writer_after_fork(void) { pthread_mutex_unlock(&file_lock); }

void writer_in_child(void) {
    if (file_fd >= 0) {
        close(file_fd);
    }
    file_fd = -1;
    file_sequence = 0;
    pthread_mutex_unlock(&file_lock);
}

#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for scandirat(), strchrnul() */

#include "run/records.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <hashmap.h>

#include "core/hashes.h"

/* A path as the interposer wrote it, its %XX undone. */
static int hex_digit(char c) {
    /* Either case of letter is taken: 'b' and 'B' both give 11. Anything else, the ending NUL
       included, gives -1, which decode_path relies on to stop at the end of the text. */
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

static char *decode_path(const char *text) {
    /* Decoding only ever shortens the text, so its own length plus the NUL is room enough. The
       caller frees the result. */
    char *path = malloc(strlen(text) + 1);
    if (path == NULL) {
        return NULL;
    }
    size_t at = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        /* The second digit is looked at only where the first was good, so a '%' at the very end
           never leads to a read past the NUL. "%2F" gives 2 * 16 + 15 = 47, a '/'; a '%' without
           two hex digits after it is copied as it stands. */
        const int high = *p == '%' ? hex_digit(p[1]) : -1;
        const int low = high >= 0 ? hex_digit(p[2]) : -1;
        if (low >= 0) {
            path[at++] = (char)(high * 16 + low);
            p += 2;
        } else {
            path[at++] = *p;
        }
    }
    path[at] = '\0';
    return path;
}

/*
 * A line split in place into its first word and its NAME=VALUE fields.
 * Each line has its fields in the order that record.h lists them, so a
 * field is looked for from where the last one was found.
 */
enum { FIELDS_MOST = 128 };

struct fields {
    const char *kind;
    const char *names[FIELDS_MOST];
    const char *values[FIELDS_MOST];
    size_t count;
    size_t cursor;
};

static void split_line(char *line, struct fields *fields) {
    fields->count = 0;
    fields->cursor = 0;
    *strchrnul(line, '\n') = '\0';
    fields->kind = line;
    char *at = strchrnul(line, ' ');
    while (*at == ' ' && fields->count < FIELDS_MOST) {
        *at++ = '\0';
        char *name = at;
        at = strchrnul(at, ' ');
        char *equals = memchr(name, '=', (size_t)(at - name));
        if (equals != NULL) {
            *equals = '\0';
            fields->names[fields->count] = name;
            fields->values[fields->count++] = equals + 1;
        }
    }
    /* Past the last field, or its space: the value ends there. */
    *at = '\0';
}

/* The value of NAME, or NULL. */
static const char *field(struct fields *fields, const char *name) {
    for (size_t tried = 0; tried < fields->count; ++tried) {
        const size_t at = (fields->cursor + tried) % fields->count;
        if (strcmp(fields->names[at], name) == 0) {
            fields->cursor = at + 1;
            return fields->values[at];
        }
    }
    return NULL;
}

static unsigned long long number(struct fields *fields, const char *name) {
    const char *value = field(fields, name);
    return value != NULL ? strtoull(value, NULL, 0) : 0;
}

static double real_number(struct fields *fields, const char *name) {
    const char *value = field(fields, name);
    return value != NULL ? strtod(value, NULL) : 0.0;
}

static char *path_field(struct fields *fields, const char *name) {
    const char *value = field(fields, name);
    return value != NULL ? decode_path(value) : NULL;
}

/* One "L:C,L:C,..." list, up to `stop`: with `fill`, each count goes into
 * the histogram; without, the longest length is found for its size. The
 * records are read as untrusted: false where the chains do not hold
 * exactly `keys` keys in `capacity` buckets. */
static bool each_pair(const char *list, const char *stop, struct traced_chains *chains, bool fill,
                      uint64_t keys) {
    const char *p = list;
    uint64_t held = 0;
    uint64_t buckets_seen = 0;
    while (p < stop) {
        char *end;
        const uint64_t length = strtoull(p, &end, 10);
        const uint64_t buckets = *end == ':' ? strtoull(end + 1, &end, 10) : 0;
        if (length > keys || (length > 0 && buckets > (keys - held) / length) ||
            buckets > chains->capacity - buckets_seen) {
            return false;
        }
        held += length * buckets;
        buckets_seen += buckets;
        if (fill) {
            chains->histogram[length] = buckets;
        } else if (length > chains->longest) {
            chains->longest = length;
        }
        p = end < stop && *end == ',' ? end + 1 : stop;
    }
    return held == keys && buckets_seen == chains->capacity;
}

/* "CAPACITY@L:C,L:C;CAPACITY@..." */
static bool read_chains(const char *text, struct traced_map *map) {
    size_t count = 1;
    for (const char *p = text; *p != '\0'; ++p) {
        count += *p == ';';
    }
    map->chains = calloc(count, sizeof *map->chains);
    if (map->chains == NULL) {
        return false;
    }
    const char *at = text;
    while (*at != '\0' && map->chain_count < count) {
        struct traced_chains *chains = &map->chains[map->chain_count];
        char *end;
        chains->capacity = strtoull(at, &end, 10);
        if (*end != '@') {
            return false;
        }
        const char *list = end + 1;
        const char *stop = strchrnul(list, ';');
        if (!each_pair(list, stop, chains, false, map->judged_at.judged_size)) {
            errno = EINVAL;
            return false;
        }
        chains->histogram = calloc(chains->longest + 1, sizeof *chains->histogram);
        if (chains->histogram == NULL) {
            return false;
        }
        each_pair(list, stop, chains, true, map->judged_at.judged_size);
        ++map->chain_count;
        at = *stop == ';' ? stop + 1 : stop;
    }
    return true;
}

/* The values of each kind, as record.h writes them; a field that is
 * missing reads as 0, or NULL. */
static uint64_t get_COUNT(struct fields *line, const char *name) { return number(line, name); }

static uint64_t get_ADDRESS(struct fields *line, const char *name) { return number(line, name); }

static double get_FACTOR(struct fields *line, const char *name) { return real_number(line, name); }

static double get_WHOLE(struct fields *line, const char *name) { return real_number(line, name); }

static const char *get_PATH(struct fields *line, const char *name) {
    return path_field(line, name);
}

static const char *get_WORD(struct fields *line, const char *name) {
    static const char *const words[] = {"destroy", "exit", "exec",   "doubling", "removal",
                                        "clear",   "live", "walked", "pool_full"};
    const char *value = field(line, name);
    for (size_t i = 0; value != NULL && i < sizeof words / sizeof words[0]; ++i) {
        if (strcmp(value, words[i]) == 0) {
            return words[i];
        }
    }
    return NULL;
}

static const char *get_CHAINS(struct fields *line, const char *name) {
    const char *value = field(line, name);
    return value != NULL ? strdup(value) : NULL;
}

static const char *get_FRAMES(struct fields *line, const char *name) {
    return get_CHAINS(line, name);
}

/* "PATH@ADDRESS,..." */
static bool read_frames(const char *text, struct traced_map *map) {
    size_t count = text[0] != '\0';
    for (const char *p = text; *p != '\0'; ++p) {
        count += *p == ',';
    }
    map->callers = calloc(count + 1, sizeof *map->callers);
    if (map->callers == NULL) {
        return false;
    }
    for (const char *at = text; *at != '\0' && map->caller_count < count;) {
        const char *stop = strchrnul(at, ',');
        const char *sign = memchr(at, '@', (size_t)(stop - at));
        if (sign == NULL) {
            break;
        }
        char *path = strndup(at, (size_t)(sign - at));
        char *object = path != NULL ? decode_path(path) : NULL;
        free(path);
        if (object == NULL) {
            return false;
        }
        struct traced_frame *frame = &map->callers[map->caller_count++];
        frame->object = object;
        frame->address = strtoull(sign + 1, NULL, 16);
        at = *stop == ',' ? stop + 1 : stop;
    }
    return true;
}

#define GET_FIELD(name, kind) fields->name = get_##kind(line, #name);

/* The judged fields, where the line has them; the chains are kept as
 * written too, which tell judged states apart. */
static bool read_judged(struct fields *line, struct traced_map *map) {
    struct record_judged *fields = &map->judged_at;
    JUDGED_FIELDS(GET_FIELD)
    map->judged = fields->chains != NULL;
    return !map->judged || read_chains(fields->chains, map);
}

static void read_compared(struct fields *line, struct record_compared *fields) {
    COMPARED_FIELDS(GET_FIELD)
}

void compared_add(struct record_compared *into, const struct record_compared *more) {
    into->probed += more->probed;
    into->walked += more->walked;
    into->compared += more->compared;
    into->compared_hits += more->compared_hits;
    into->compared_variance += more->compared_variance;
    into->uniform += more->uniform;
    /* A map's calls are counted only where every process's were. */
    if (more->counting != NULL &&
        (into->counting == NULL || strcmp(more->counting, "walked") != 0)) {
        into->counting = more->counting;
    }
}

static bool read_map(struct fields *line, const struct traced_process *process,
                     struct traced_map *map) {
    memset(map, 0, sizeof *map);
    map->pid = process->pid;
    map->program = process->program;
    struct record_map *fields = &map->line;
    MAP_FIELDS(GET_FIELD)
    for (int call = 0; call < trace_call_count; ++call) {
        fields->calls[call] = number(line, trace_call_name((enum trace_call)call));
    }
    read_compared(line, &fields->compared);
    return read_frames(fields->callers != NULL ? fields->callers : "", map) &&
           read_judged(line, map);
}

void traced_map_free(struct traced_map *map) {
    free((void *)map->judged_at.chains);
    free((void *)map->line.created_object);
    free((void *)map->line.hash_object);
    free((void *)map->line.callers);
    for (size_t i = 0; i < map->caller_count; ++i) {
        free(map->callers[i].object);
    }
    free(map->callers);
    for (size_t i = 0; i < map->chain_count; ++i) {
        free(map->chains[i].histogram);
    }
    free(map->chains);
}

/* The lines of a record file, by the word that starts each. */
enum line_kind {
/* The enum and the words in line_kind come from the same RECORD_LINES list, so a word's index
   there is its enum value. */
#define LINE_KIND(word, fields) LINE_##word,
    RECORD_LINES(LINE_KIND)
#undef LINE_KIND
        LINE_unknown
};

static enum line_kind line_kind(const char *word) {
    static const char *const words[] = {
#define LINE_WORD(word, fields) #word,
        RECORD_LINES(LINE_WORD)
#undef LINE_WORD
    };
    for (size_t kind = 0; kind < LINE_unknown; ++kind) {
        if (strcmp(word, words[kind]) == 0) {
            return (enum line_kind)kind;
        }
    }
    return LINE_unknown;
}

/* What a reading is handed: each line, split, with its number from 0. */
typedef bool (*line_fn)(enum line_kind kind, struct fields *fields, size_t at, void *context);

/* Calls `each` with the first `most` whole lines of the record file
 * `name`, split; false where the file cannot be opened or `each` returns
 * false. *read, where not NULL, receives the count of lines read. */
static bool each_line(int directory_fd, const char *name, size_t most, size_t *read, line_fn each,
                      void *context) {
    /* The records are the program's to damage: a regular file, never a
     * link followed or a FIFO waited on. */
    const int fd = openat(directory_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    FILE *in = fd >= 0 ? fdopen(fd, "r") : NULL;
    if (in == NULL) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    /* A record file can hold millions of lines: read in large blocks. */
    setvbuf(in, NULL, _IOFBF, 1 << 16);
    char *line = NULL;
    size_t room = 0;
    bool ok = true;
    ssize_t length;
    struct fields fields;
    size_t number = 0;
    while (ok && number < most && (length = getline(&line, &room, in)) > 0) {
        /* The file is written through a mapping, whose bytes past the
         * last line are NUL until its process cuts them at exit: a line
         * without its newline, or with a NUL in it, is one that its
         * process is still writing. A process that ended before it could
         * cut them leaves them before any line written after. */
        if (line[length - 1] != '\n') {
            break;
        }
        char *text = line;
        while (*text == '\0') {
            ++text;
        }
        if (memchr(text, '\0', (size_t)(line + length - text)) != NULL) {
            break;
        }
        split_line(text, &fields);
        ok = each(line_kind(fields.kind), &fields, number++, context);
    }
    free(line);
    fclose(in);
    if (read != NULL) {
        *read = number;
    }
    return ok;
}

/* A map's id as the key of the tool's own maps. */
static const char *id_key(char *text, size_t size, long pid, uint64_t id) {
    snprintf(text, size, "%ld:%llu", pid, (unsigned long long)id);
    return text;
}

/* Whether the map line is one written while the program ran. */
static bool is_live(struct fields *fields) {
    const char *when = get_WORD(fields, "reported_at");
    return when != NULL && strcmp(when, "live") == 0;
}

/* ---- the processes ------------------------------------------------------------ */

/* An inherited line as its process wrote it. */
struct inherited_line {
    long pid; /* of the process that wrote it */
    struct record_inherited line;
};

/* What the first reading keeps while it reads a file. */
struct reading {
    struct trace *trace;
    struct traced_process *process;
    size_t file; /* the index of `process` */
    struct inherited_line *lines;
    size_t line_count;
    size_t line_room;
    /* The maps that `process` made: the highest id of its lines, and the
     * maps without one, whose record could not be kept. */
    uint64_t highest_id;
    size_t unnumbered;
};

void *array_with_room(void *items, size_t *room, size_t count, size_t size) {
    if (count < *room) {
        return items;
    }
    const size_t more = *room > 0 ? 2 * *room : 16;
    void *grown = realloc(items, more * size);
    if (grown != NULL) {
        *room = more;
    }
    return grown;
}

/* The key of a map of one file in trace->live_lines. */
static const char *live_key(char *text, size_t size, size_t file, struct fields *line) {
    snprintf(text, size, "%zu:%llu", file, number(line, "id"));
    return text;
}

/* A map line, where all that is read now is whether it is the map's last:
 * a map's line at its end comes once, after any written live, and of
 * those the last is kept by its number. */
static bool count_map(struct reading *reading, struct fields *line, size_t at) {
    hm_map *live_lines = reading->trace->live_lines;
    const bool live = is_live(line);
    const uint64_t id = number(line, "id");
    reading->highest_id = id > reading->highest_id ? id : reading->highest_id;
    /* A line of maps alike stands for each; a live line for its map alone. */
    const unsigned long long alike = number(line, "alike");
    const size_t maps = live || alike == 0 ? 1 : (size_t)alike;
    char key[64];
    /* The map never replaces a value: the last line goes in anew. */
    const bool was_live =
        (live || hm_size(live_lines) > 0) &&
        hm_delete(live_lines, live_key(key, sizeof key, reading->file, line)) != NULL;
    if (live) {
        /* A map whose last line is live is reported as that line has it. */
        reading->process->reported += !was_live;
        reading->process->live += !was_live;
        /* NOLINTNEXTLINE(performance-no-int-to-ptr): the number as the value */
        return hm_put(live_lines, key, (void *)(uintptr_t)(at + 1));
    }
    reading->process->reported += maps - was_live;
    reading->process->live -= was_live;
    reading->trace->map_count += maps;
    return true;
}

static bool read_inherited(struct reading *reading, struct fields *line) {
    struct inherited_line *lines =
        array_with_room(reading->lines, &reading->line_room, reading->line_count, sizeof *lines);
    if (lines == NULL) {
        return false;
    }
    reading->lines = lines;
    struct inherited_line *entry = &lines[reading->line_count++];
    entry->pid = reading->process->pid;
    struct record_inherited *fields = &entry->line;
    INHERITED_FIELDS(GET_FIELD)
    for (int call = 0; call < trace_call_count; ++call) {
        fields->calls[call] = number(line, trace_call_name((enum trace_call)call));
    }
    read_compared(line, &fields->compared);
    return true;
}

static bool process_line(enum line_kind kind, struct fields *line, size_t at, void *context) {
    struct reading *reading = context;
    struct traced_process *process = reading->process;
    if (at == 0 && kind != LINE_process) {
        /* The interposer begins each file with the line that names its
         * process; what is read without one is damaged. */
        ++process->damaged;
    }
    switch (kind) {
    case LINE_process: {
        struct record_process header;
        struct record_process *fields = &header;
        PROCESS_FIELDS(GET_FIELD)
        if (at > 0) {
            /* Only the first line names the process. */
            free((char *)header.program);
            ++process->damaged;
            return true;
        }
        process->pid = (long)header.pid;
        process->parent = (long)header.parent;
        process->program = (char *)header.program;
        return true;
    }
    case LINE_created: {
        const uint64_t id = number(line, "id");
        reading->unnumbered += id == 0;
        reading->highest_id = id > reading->highest_id ? id : reading->highest_id;
        return true;
    }
    case LINE_unrecorded:
        ++process->unrecorded;
        return true;
    case LINE_map:
        return count_map(reading, line, at);
    case LINE_inherited:
        return read_inherited(reading, line);
    case LINE_child: {
        struct record_child child;
        struct record_child *fields = &child;
        CHILD_FIELDS(GET_FIELD)
        long *children = realloc(process->children, (process->child_count + 1) * sizeof *children);
        if (children == NULL) {
            return false;
        }
        process->children = children;
        process->children[process->child_count++] = (long)child.pid;
        return true;
    }
    case LINE_tool:
        process->tool = true;
        return true;
    case LINE_exec: {
        struct record_exec exec;
        struct record_exec *fields = &exec;
        EXEC_FIELDS(GET_FIELD)
        free(process->exec_path);
        process->exec_path = (char *)exec.path;
        process->exec_traced = exec.traced != 0;
        return true;
    }
    case LINE_finished: {
        struct record_finished finished;
        struct record_finished *fields = &finished;
        FINISHED_FIELDS(GET_FIELD)
        process->finished = true;
        process->untraced = finished.untraced;
        reading->highest_id =
            finished.created > reading->highest_id ? finished.created : reading->highest_id;
        /* Maps made from a signal handler inside the interposer, which
         * wrote no line for them. */
        process->unrecorded += finished.unrecorded;
        process->unrecorded_in_handler = finished.unrecorded;
        process->forgotten = finished.forgotten;
        process->lost = finished.lost;
        return true;
    }
    case LINE_unknown:
        ++process->damaged;
        return true;
    }
    return true;
}

static bool read_process(int directory_fd, const char *name, struct reading *reading) {
    struct trace *trace = reading->trace;
    struct traced_process *grown =
        realloc(trace->processes, (trace->process_count + 1) * sizeof *grown);
    if (grown == NULL) {
        return false;
    }
    trace->processes = grown;
    reading->file = trace->process_count;
    reading->process = &trace->processes[reading->file];
    memset(reading->process, 0, sizeof *reading->process);
    reading->process->file = strdup(name);
    if (reading->process->file == NULL) {
        return false;
    }
    /* "PID.SEQUENCE": the pid until the file's first line says it. */
    reading->process->pid = strtol(name, NULL, 10);
    /* Whether it runs is asked before its file is read: a process that
     * ends meanwhile has its last lines read, where asked after, its file
     * would have been read before it finished. */
    reading->process->running = kill((pid_t)reading->process->pid, 0) == 0 || errno == EPERM;
    ++trace->process_count;
    reading->highest_id = 0;
    reading->unnumbered = 0;
    errno = 0;
    const bool read =
        each_line(directory_fd, name, SIZE_MAX, &reading->process->lines, process_line, reading);
    /* Its maps by their ids, each numbered map once. */
    struct traced_process *process = reading->process;
    process->created =
        (size_t)reading->highest_id + reading->unnumbered + process->unrecorded_in_handler;
    if (read) {
        return true;
    }
    /* A file that cannot be read as records is the process's damage, not
     * the tool's failure. */
    reading->process->unreadable = errno != ENOMEM;
    return errno != ENOMEM;
}

/* Comparing pids as numbers puts "9.1" before "10.1", where comparing the names as text would not. */
static int by_name(const struct dirent **a, const struct dirent **b) {
    /* "PID.SEQUENCE": by pid as a number, then by sequence. */
    long pid_a = strtol((*a)->d_name, NULL, 10);
    long pid_b = strtol((*b)->d_name, NULL, 10);
    if (pid_a != pid_b) {
        return pid_a < pid_b ? -1 : 1;
    }
    return strcmp((*a)->d_name, (*b)->d_name);
}

/* "PID.SEQUENCE": the other files hold keys, or are the control page. */
static int record_file(const struct dirent *entry) {
    const char *name = entry->d_name;
    /* Digits, a dot, digits and nothing more: "12.3" is taken, while "12.", ".3" and "12.3.keys"
       are not. */
    const size_t pid = strspn(name, "0123456789");
    return pid > 0 && name[pid] == '.' && name[pid + 1] != '\0' &&
           name[pid + 1 + strspn(name + pid + 1, "0123456789")] == '\0';
}

/* Where several files have the same pid, the first one read answers. */
static const struct traced_process *process_of(const struct trace *trace, long pid) {
    for (size_t i = 0; i < trace->process_count; ++i) {
        if (trace->processes[i].pid == pid) {
            return &trace->processes[i];
        }
    }
    return NULL;
}

/* ---- the calls on inherited maps ---------------------------------------------- */

/* The ancestors of an inherited line's process that could have made its
 * map: its parent, and each process further up that has a file. */
enum { ANCESTORS_MOST = 64 };

static size_t ancestors_of(const struct trace *trace, long pid, long *ancestors) {
    const struct traced_process *process = process_of(trace, pid);
    size_t count = 0;
    while (process != NULL && count < ANCESTORS_MOST) {
        ancestors[count++] = process->parent;
        process = process_of(trace, process->parent);
    }
    return count;
}

/* The maps asked for, as "PID:ID", each with `asked` until a map line of
 * that process and id is found. */
struct marking {
    hm_map *wanted;
    long pid; /* of the file being read */
};
static char asked;
static char reported;

static bool mark_reported(enum line_kind kind, struct fields *line, size_t at, void *context) {
    (void)at;
    const struct marking *marking = context;
    char key[64];
    if (kind == LINE_map && hm_get(marking->wanted, id_key(key, sizeof key, marking->pid,
                                                           number(line, "id"))) != NULL) {
        /* The map never replaces a value: the mark goes in anew. */
        hm_delete(marking->wanted, key);
        return hm_put(marking->wanted, key, &reported);
    }
    return true;
}

static int by_maker(const void *a, const void *b) {
    const struct inherited_calls *left = a;
    const struct inherited_calls *right = b;
    if (left->pid != right->pid) {
        return left->pid < right->pid ? -1 : 1;
    }
    return (left->id > right->id) - (left->id < right->id);
}

/* The calls that forked processes made on maps they inherited go to the
 * map of the process that made it: the nearest ancestor that reports a
 * map of that id. Each process counts once among a map's children. */
static bool attribute_inherited(int directory_fd, struct trace *trace,
                                const struct inherited_line *lines, size_t count) {
    if (count == 0) {
        return true;
    }
    hm_map *wanted = private_map();
    bool ok = wanted != NULL;
    long ancestors[ANCESTORS_MOST];
    char key[64];
    for (size_t i = 0; ok && i < count; ++i) {
        const size_t found = ancestors_of(trace, lines[i].pid, ancestors);
        for (size_t a = 0; ok && a < found; ++a) {
            ok = hm_put(wanted, id_key(key, sizeof key, ancestors[a], lines[i].line.id), &asked);
        }
    }
    for (size_t f = 0; ok && f < trace->process_count; ++f) {
        struct marking marking = {wanted, trace->processes[f].pid};
        errno = 0;
        ok = trace->processes[f].unreadable ||
             each_line(directory_fd, trace->processes[f].file, trace->processes[f].lines, NULL,
                       mark_reported, &marking) ||
             (errno != ENOMEM && errno != 0);
    }
    trace->inherited = ok ? calloc(count, sizeof *trace->inherited) : NULL;
    ok = ok && trace->inherited != NULL;
    for (size_t i = 0; ok && i < count; ++i) {
        const size_t found = ancestors_of(trace, lines[i].pid, ancestors);
        for (size_t a = 0; a < found; ++a) {
            void *mark = hm_get(wanted, id_key(key, sizeof key, ancestors[a], lines[i].line.id));
            if (mark == &reported) {
                struct inherited_calls *entry = &trace->inherited[trace->inherited_count++];
                entry->pid = ancestors[a];
                entry->id = lines[i].line.id;
                entry->children = 1;
                memcpy(entry->calls, lines[i].line.calls, sizeof entry->calls);
                entry->compared = lines[i].line.compared;
                break;
            }
        }
        /* None where the maker's record was lost, which the report says
         * as it says its loss. */
    }
    hm_destroy(wanted);
    if (!ok) {
        return false;
    }
    /* One entry a map, its children's calls added up. */
    qsort(trace->inherited, trace->inherited_count, sizeof *trace->inherited, by_maker);
    size_t kept = 0;
    for (size_t i = 0; i < trace->inherited_count; ++i) {
        struct inherited_calls *entry = &trace->inherited[i];
        if (kept > 0 && by_maker(&trace->inherited[kept - 1], entry) == 0) {
            struct inherited_calls *into = &trace->inherited[kept - 1];
            into->children += entry->children;
            for (int call = 0; call < trace_call_count; ++call) {
                into->calls[call] += entry->calls[call];
            }
            compared_add(&into->compared, &entry->compared);
        } else {
            trace->inherited[kept++] = *entry;
        }
    }
    trace->inherited_count = kept;
    return true;
}

bool trace_read(int directory_fd, struct trace *trace) {
    memset(trace, 0, sizeof *trace);
    struct dirent **names = NULL;
    const int count = scandirat(directory_fd, ".", &names, record_file, by_name);
    trace->live_lines = private_map();
    bool ok = count >= 0 && trace->live_lines != NULL;
    struct reading reading = {trace, NULL, 0, NULL, 0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
        ok = ok && read_process(directory_fd, names[i]->d_name, &reading);
        free(names[i]);
    }
    free(names);
    /* The maps whose last line was written live. */
    trace->map_count += ok ? hm_size(trace->live_lines) : 0;
    ok = ok && attribute_inherited(directory_fd, trace, reading.lines, reading.line_count);
    free(reading.lines);
    if (!ok && errno == 0) {
        errno = ENOMEM;
    }
    return ok;
}

void trace_free(struct trace *trace) {
    for (size_t i = 0; i < trace->process_count; ++i) {
        free(trace->processes[i].program);
        free(trace->processes[i].file);
        free(trace->processes[i].exec_path);
        free(trace->processes[i].children);
    }
    free(trace->processes);
    free(trace->inherited);
    hm_destroy(trace->live_lines);
    memset(trace, 0, sizeof *trace);
}

/* ---- the maps ------------------------------------------------------------------ */

/* What the second reading keeps while it reads a file. */
struct handing {
    const struct trace *trace;
    size_t *unreadable;
    size_t file;
    traced_map_fn each;
    void *context;
    size_t order;
    bool stopped; /* by `each` */
};

static bool map_line(enum line_kind kind, struct fields *line, size_t at, void *context) {
    struct handing *handing = context;
    if (kind != LINE_map) {
        return true;
    }
    /* A line written live is the map's only where it is its last. */
    if (is_live(line)) {
        char key[64];
        const uintptr_t last = (uintptr_t)hm_get(handing->trace->live_lines,
                                                 live_key(key, sizeof key, handing->file, line));
        if (last != at + 1) {
            return true;
        }
    }
    const struct traced_process *process = &handing->trace->processes[handing->file];
    struct traced_map map;
    if (!read_map(line, process, &map)) {
        traced_map_free(&map);
        if (handing->unreadable != NULL) {
            ++handing->unreadable[handing->file];
        }
        return true;
    }
    map.file = handing->file;
    map.live = map.line.reported_at != NULL && strcmp(map.line.reported_at, "live") == 0;
    const struct inherited_calls key = {.pid = map.pid, .id = map.line.id};
    const struct inherited_calls *inherited =
        handing->trace->inherited_count > 0
            ? bsearch(&key, handing->trace->inherited, handing->trace->inherited_count, sizeof key,
                      by_maker)
            : NULL;
    if (inherited != NULL) {
        map.children = inherited->children;
        memcpy(map.child_calls, inherited->calls, sizeof map.child_calls);
        map.child_compared = inherited->compared;
    }
    map.order = handing->order++;
    handing->stopped = !handing->each(&map, handing->context);
    return !handing->stopped;
}

bool trace_each_map(int directory_fd, const struct trace *trace, size_t *unreadable,
                    traced_map_fn each, void *context) {
    struct handing handing = {trace, unreadable, 0, each, context, 0, false};
    bool ok = true;
    for (size_t f = 0; ok && f < trace->process_count; ++f) {
        const struct traced_process *process = &trace->processes[f];
        if (process->unreadable) {
            continue;
        }
        handing.file = f;
        errno = 0;
        ok = each_line(directory_fd, process->file, process->lines, NULL, map_line, &handing);
        if (!ok && !handing.stopped && errno != ENOMEM && errno != 0) {
            /* The file went away, or was replaced, since the first
             * reading: its maps cannot be read again. */
            if (unreadable != NULL) {
                unreadable[f] = process->reported;
            }
            ok = true;
        }
    }
    if (!ok && !handing.stopped && errno == 0) {
        errno = ENOMEM;
    }
    return ok;
}

const struct traced_chains *traced_chains_at(const struct traced_map *map, size_t capacity) {
    /* Only an exact capacity matches; nothing is worked out from a neighbouring one. The result
       points into the map and lasts until trace_free. */
    for (size_t i = 0; i < map->chain_count; ++i) {
        if (map->chains[i].capacity == capacity) {
            return &map->chains[i];
        }
    }
    return NULL;
}

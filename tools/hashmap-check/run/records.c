/*
 * Turns a directory of text record files into one struct trace of processes, maps and inherited
 * calls. trace_read picks the files by name and read_file takes each line by its first word; field
 * lists expanded through GET_FIELD pull the NAME=value pairs out of it. Only when all files are in
 * are superseded map lines dropped, the maps sorted by pid and id, and the inherited calls added
 * to their owners, in that order, since each step relies on the one before. The trace owns nearly
 * all its strings and arrays, and trace_free releases them, also after a read that failed part
 * way.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for scandirat() */

#include "run/records.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* The value of NAME= in a line of fields, or NULL; `field` receives it. */
static const char *field(const char *line, const char *name, char *value, size_t size) {
    const size_t length = strlen(name);
    for (const char *at = line; (at = strstr(at, name)) != NULL; at += length) {
        /* The name must begin the line or follow a space, and '=' must follow it: a search for
           "id" in "pid=12 id=3" passes over the tail of "pid" and finds 3. */
        if ((at == line || at[-1] == ' ') && at[length] == '=') {
            const char *start = at + length + 1;
            const size_t span = strcspn(start, " \n");
            /* A value too long for the buffer is refused rather than cut, so it reads as if the
               field were missing. */
            if (span + 1 > size) {
                return NULL;
            }
            memcpy(value, start, span);
            value[span] = '\0';
            return value;
        }
    }
    return NULL;
}

static unsigned long long number(const char *line, const char *name) {
    char value[64];
    /* Base 0 lets the text choose: "0x1f" reads as 31 and "17" as 17. */
    return field(line, name, value, sizeof value) != NULL ? strtoull(value, NULL, 0) : 0;
}

static double real_number(const char *line, const char *name) {
    char value[64];
    return field(line, name, value, sizeof value) != NULL ? strtod(value, NULL) : 0.0;
}

static char *path_field(const char *line, const char *name) {
    /* A value is shorter than its line, so with a buffer of this size field() cannot refuse it for
       its length. NULL therefore means a missing field or no memory; the caller owns what it gets. */
    char *value = malloc(strlen(line) + 1);
    char *path = NULL;
    if (value != NULL && field(line, name, value, strlen(line) + 1) != NULL) {
        path = decode_path(value);
    }
    free(value);
    return path;
}

/* One "L:C,L:C,..." list, up to `stop`: with `fill`, each count goes into
 * the histogram; without, the longest length is found for its size. */
static void each_pair(const char *list, const char *stop, struct traced_chains *chains, bool fill) {
    const char *p = list;
    while (p < stop) {
        char *end;
        const size_t length = strtoull(p, &end, 10);
        const size_t buckets = *end == ':' ? strtoull(end + 1, &end, 10) : 0;
        /* The bound holds because the first pass, over the same text, has set `longest`. For
           "0:5,1:2,3:1" that pass finds 3, and this one sets [0] = 5, [1] = 2 and [3] = 1, leaving
           [2] at the 0 that calloc gave it. */
        if (fill && length <= chains->longest) {
            chains->histogram[length] = buckets;
        } else if (!fill && length > chains->longest) {
            chains->longest = length;
        }
        /* Anything but a comma after a pair ends the list, so malformed text cannot keep the loop
           going. */
        p = end < stop && *end == ',' ? end + 1 : stop;
    }
}

/* "CAPACITY@L:C,L:C;CAPACITY@..." */
static bool read_chains(const char *text, struct traced_map *map) {
    /* One more than the semicolons is the most entries the text can hold. The zeroed array also
       gives each entry the `longest` of 0 that each_pair starts from. */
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
        const char *stop = list + strcspn(list, ";");
        each_pair(list, stop, chains, false);
        chains->histogram = calloc(chains->longest + 1, sizeof *chains->histogram);
        if (chains->histogram == NULL) {
            return false;
        }
        each_pair(list, stop, chains, true);
        /* Counted only once its histogram exists: free_map goes by this count, and the early
           returns above leave an entry that has nothing to free. */
        ++map->chain_count;
        at = *stop == ';' ? stop + 1 : stop;
    }
    return true;
}

/* The values of each kind, as record.h writes them; a field that is
 * missing reads as 0, or NULL. */
static uint64_t get_COUNT(const char *line, const char *name) { return number(line, name); }

static uint64_t get_ADDRESS(const char *line, const char *name) { return number(line, name); }

static double get_FACTOR(const char *line, const char *name) { return real_number(line, name); }

static double get_WHOLE(const char *line, const char *name) { return real_number(line, name); }

static const char *get_PATH(const char *line, const char *name) { return path_field(line, name); }

/* The result is one of the constants below, not a copy, so a field of this kind needs no free. A
   word that is not in the list, or has 32 characters or more, reads as NULL. */
static const char *get_WORD(const char *line, const char *name) {
    char value[32];
    static const char *const words[] = {"destroy", "exit",  "exec", "doubling",
                                        "removal", "clear", "live"};
    if (field(line, name, value, sizeof value) != NULL) {
        for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) {
            if (strcmp(value, words[i]) == 0) {
                return words[i];
            }
        }
    }
    return NULL;
}

/* A heap copy of the raw text with any %XX still in it, to be split by read_chains or read_frames.
   The caller must free it. */
static const char *get_CHAINS(const char *line, const char *name) {
    char *value = malloc(strlen(line) + 1);
    if (value != NULL && field(line, name, value, strlen(line) + 1) == NULL) {
        free(value);
        value = NULL;
    }
    return value;
}

static const char *get_FRAMES(const char *line, const char *name) { return get_CHAINS(line, name); }

/* "PATH@ADDRESS,..." */
static bool read_frames(const char *text, struct traced_map *map) {
    /* An empty text has no frames; any other has one more than its commas. The extra element in
       the calloc keeps the request above zero bytes, for which calloc may return NULL and look
       like a lack of memory. */
    size_t count = text[0] != '\0';
    for (const char *p = text; *p != '\0'; ++p) {
        count += *p == ',';
    }
    map->callers = calloc(count + 1, sizeof *map->callers);
    if (map->callers == NULL) {
        return false;
    }
    for (const char *at = text; *at != '\0' && map->caller_count < count;) {
        const char *stop = at + strcspn(at, ",");
        const char *sign = memchr(at, '@', (size_t)(stop - at));
        /* A frame without '@' ends the list; the frames before it are kept and the map still
           counts as read. */
        if (sign == NULL) {
            break;
        }
        /* Split first and decoded after, so a ',' or '@' written as %2C or %40 stays part of the
           path. */
        char *path = strndup(at, (size_t)(sign - at));
        char *object = path != NULL ? decode_path(path) : NULL;
        free(path);
        if (object == NULL) {
            return false;
        }
        struct traced_frame *frame = &map->callers[map->caller_count++];
        frame->object = object;
        /* Base 16 with or without a leading 0x, unlike number(): "app@40" gives address 64. */
        frame->address = strtoull(sign + 1, NULL, 16);
        at = *stop == ',' ? stop + 1 : stop;
    }
    return true;
}

/* Expects `fields` and `line` in the scope where it is used. An entry (n, COUNT) becomes fields->n
   = get_COUNT(line, "n"); so the member's name is also the name looked for in the line. */
#define GET_FIELD(name, kind) fields->name = get_##kind(line, #name);

/* The judged fields, where the line has them. */
static bool read_judged(const char *line, struct traced_map *map) {
    struct record_judged *fields = &map->judged_at;
    JUDGED_FIELDS(GET_FIELD)
    map->judged = fields->chains != NULL;
    /* A line without a chains field is no error: the map is just not judged. With one, the text is
       needed only until read_chains has split it, so it is freed here whatever the outcome, and
       free_map does not deal with it. */
    const bool ok = !map->judged || read_chains(fields->chains, map);
    free((void *)fields->chains);
    fields->chains = NULL;
    return ok;
}

static bool read_map(const char *line, struct traced_process *process, struct traced_map *map) {
    /* Zeroed before anything can fail, so that after a false return the caller can hand the
       half-read map to free_map. */
    memset(map, 0, sizeof *map);
    map->pid = process->pid;
    /* Borrowed from the process, which frees it in trace_free; free_map must leave it alone. */
    map->program = process->program;
    struct record_map *fields = &map->line;
    MAP_FIELDS(GET_FIELD)
    for (int call = 0; call < trace_call_count; ++call) {
        fields->calls[call] = number(line, trace_call_name((enum trace_call)call));
    }
    /* A missing callers field is read as an empty list, not as a failure. */
    return read_frames(fields->callers != NULL ? fields->callers : "", map) &&
           read_judged(line, map);
}

/* Frees what the map points to, not the map itself, which is an element of the trace's array. */
static void free_map(struct traced_map *map) {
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

static enum line_kind line_kind(const char *line) {
    static const char *const words[] = {
#define LINE_WORD(word, fields) #word,
        RECORD_LINES(LINE_WORD)
#undef LINE_WORD
    };
    const size_t length = strcspn(line, " \n");
    for (size_t kind = 0; kind < LINE_unknown; ++kind) {
        /* The lengths are compared as well, since strncmp alone would take "ma" for "map". */
        if (strlen(words[kind]) == length && strncmp(line, words[kind], length) == 0) {
            return (enum line_kind)kind;
        }
    }
    return LINE_unknown;
}

/* The array `items` of `count` items, with room for one more: as it is
 * where it has room, else doubled (a run may report a great many maps);
 * NULL, the array left as it was, where memory ran out. */
static void *with_room(void *items, size_t *room, size_t count, size_t size) {
    if (count < *room) {
        return items;
    }
    /* Room goes 0, 16, 32, 64 and so on, which keeps the copying small however many items come.
       `*room` changes only after realloc succeeds, so on failure it still describes the old array,
       which stays the trace's to free. */
    const size_t more = *room > 0 ? 2 * *room : 16;
    void *grown = realloc(items, more * size);
    if (grown != NULL) {
        *room = more;
    }
    return grown;
}

/* Adds one process and its lines to the trace. False means that the file could not be opened or
   memory ran out; what was read by then stays in the trace for trace_free. */
static bool read_file(int directory_fd, const char *name, struct trace *trace) {
    const int fd = openat(directory_fd, name, O_RDONLY | O_CLOEXEC);
    FILE *in = fd >= 0 ? fdopen(fd, "r") : NULL;
    if (in == NULL) {
        return false;
    }
    struct traced_process *grown =
        realloc(trace->processes, (trace->process_count + 1) * sizeof *grown);
    if (grown == NULL) {
        fclose(in);
        return false;
    }
    trace->processes = grown;
    /* Taken after the realloc, and good only until the next file's realloc may move the array.
       That is why a map keeps the index of its file instead of a pointer to its process. */
    struct traced_process *process = &trace->processes[trace->process_count++];
    /* The process is already counted, so it must be zeroed before the strdup can fail: trace_free
       will go through its pointers. */
    memset(process, 0, sizeof *process);
    process->file = strdup(name);
    if (process->file == NULL) {
        fclose(in);
        return false;
    }
    /* getline reuses this buffer for line after line, so nothing kept may point into it; the get_
       functions return numbers, heap copies or constants. */
    char *line = NULL;
    size_t room = 0;
    bool ok = true;
    ssize_t length;
    /* getline returns -1 at the end, so a line that gets in has at least one byte and its last one
       can be looked at. */
    while (ok && (length = getline(&line, &room, in)) > 0) {
        if (line[length - 1] != '\n') {
            break; /* a line that its process is still writing */
        }
        switch (line_kind(line)) {
        case LINE_process: {
            struct record_process header;
            struct record_process *fields = &header;
            PROCESS_FIELDS(GET_FIELD)
            process->pid = (long)header.pid;
            process->parent = (long)header.parent;
            free(process->program);
            /* The string passes from the header to the process, and trace_free releases it there. */
            process->program = (char *)header.program;
            break;
        }
        case LINE_created:
            ++process->created;
            break;
        case LINE_unrecorded:
            ++process->unrecorded;
            break;
        case LINE_map: {
            struct traced_map *maps =
                with_room(trace->maps, &trace->map_room, trace->map_count, sizeof *maps);
            ok = maps != NULL;
            if (ok) {
                trace->maps = maps;
                struct traced_map *map = &trace->maps[trace->map_count];
                /* The slot is counted only if the line could be read. Otherwise its contents are
                   freed, the next map line uses it again, and `ok` stays true so that the rest of
                   the file is still read. */
                if (read_map(line, process, map)) {
                    map->file = trace->process_count - 1;
                    map->order = trace->map_count++;
                    map->live =
                        map->line.reported_at != NULL && strcmp(map->line.reported_at, "live") == 0;
                } else {
                    free_map(&trace->maps[trace->map_count]);
                }
            }
            break;
        }
        case LINE_inherited: {
            struct inherited_calls *inherited =
                with_room(trace->inherited, &trace->inherited_room, trace->inherited_count,
                          sizeof *inherited);
            ok = inherited != NULL;
            if (ok) {
                trace->inherited = inherited;
                struct inherited_calls *entry = &trace->inherited[trace->inherited_count++];
                /* The pid of the process that made the calls, not of the map's maker. The maker is
                   looked for once all files are read and the maps have reached their final places. */
                entry->pid = process->pid;
                struct record_inherited *fields = &entry->line;
                INHERITED_FIELDS(GET_FIELD)
                for (int call = 0; call < trace_call_count; ++call) {
                    fields->calls[call] = number(line, trace_call_name((enum trace_call)call));
                }
            }
            break;
        }
        case LINE_child: {
            struct record_child child;
            struct record_child *fields = &child;
            CHILD_FIELDS(GET_FIELD)
            long *children =
                realloc(process->children, (process->child_count + 1) * sizeof *children);
            /* On failure the old array is still in process->children with its count unchanged, so
               trace_free can release it. */
            ok = children != NULL;
            if (ok) {
                process->children = children;
                process->children[process->child_count++] = (long)child.pid;
            }
            break;
        }
        case LINE_exec: {
            struct record_exec exec;
            struct record_exec *fields = &exec;
            EXEC_FIELDS(GET_FIELD)
            free(process->exec_path);
            /* A later exec line replaces an earlier one, whose path has just been freed. */
            process->exec_path = (char *)exec.path;
            process->exec_traced = exec.traced != 0;
            break;
        }
        case LINE_finished: {
            struct record_finished finished;
            struct record_finished *fields = &finished;
            FINISHED_FIELDS(GET_FIELD)
            process->finished = true;
            process->untraced = finished.untraced;
            break;
        }
        /* A line that starts with some other word is passed over, and reading goes on. */
        case LINE_unknown:
            break;
        }
    }
    free(line);
    fclose(in);
    return ok;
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

/* By file and id; a map's lines in the order written. */
static int by_line(const void *a, const void *b) {
    const struct traced_map *left = a;
    const struct traced_map *right = b;
    if (left->file != right->file) {
        return left->file < right->file ? -1 : 1;
    }
    if (left->line.id != right->line.id) {
        return left->line.id < right->line.id ? -1 : 1;
    }
    /* qsort does not keep equal elements in order, so the reading order must break the tie;
       keep_last_lines needs the newest line last in its group. Two comparisons give -1, 0 or 1
       without subtracting unsigned values. */
    return (left->order > right->order) - (left->order < right->order);
}

/* A map reported live and again later keeps its last line; a process
 * counts as reported only the maps it reported at their end. */
static void keep_last_lines(struct trace *trace) {
    if (trace->map_count > 1) {
        qsort(trace->maps, trace->map_count, sizeof *trace->maps, by_line);
    }
    size_t kept = 0;
    for (size_t i = 0; i < trace->map_count; ++i) {
        /* The sort has put the lines of one map side by side, so a look at the next one is enough:
           of three lines for one id in one file, the first two are freed and the third is kept. */
        const bool superseded = i + 1 < trace->map_count &&
                                trace->maps[i + 1].file == trace->maps[i].file &&
                                trace->maps[i + 1].line.id == trace->maps[i].line.id;
        if (superseded) {
            free_map(&trace->maps[i]);
            continue;
        }
        /* `kept` never exceeds `i`, so a move down cannot overwrite a map that has not been looked
           at yet. */
        trace->maps[kept++] = trace->maps[i];
        trace->processes[trace->maps[i].file].reported += !trace->maps[i].live;
    }
    /* Elements past this count have been freed or are copies of maps moved down, so they must not
       be freed again. */
    trace->map_count = kept;
}

/* This order serves both the final sort and the bsearch in attribute_inherited, so the two must go
   on sharing it. */
static int by_map(const void *a, const void *b) {
    const struct traced_map *left = a;
    const struct traced_map *right = b;
    if (left->pid != right->pid) {
        return left->pid < right->pid ? -1 : 1;
    }
    return (left->line.id > right->line.id) - (left->line.id < right->line.id);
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

/* The calls that forked processes made on maps they inherited go to the
 * map of the process that made it: the nearest ancestor that reports a
 * map of that id. Each process counts once among a map's children. */
static void attribute_inherited(struct trace *trace) {
    for (size_t i = 0; i < trace->inherited_count; ++i) {
        const struct inherited_calls *entry = &trace->inherited[i];
        const struct traced_process *process = process_of(trace, entry->pid);
        struct traced_map *owner = NULL;
        /* If 100 made map 7 and forked 200, which forked 300, an entry of 300 tries (200, 7), then
           (100, 7), and stops there. The limit of 64 ends a walk whose pids lead in a circle, as
           from a file without a process line, which reads as pid 0 with parent 0. */
        for (int depth = 0; process != NULL && owner == NULL && depth < 64; ++depth) {
            const long parent = process->parent;
            /* Only the two members that by_map compares need values. */
            const struct traced_map key = {.pid = parent, .line = {.id = entry->line.id}};
            owner = bsearch(&key, trace->maps, trace->map_count, sizeof *trace->maps, by_map);
            process = process_of(trace, parent);
        }
        /* None where the maker's record was lost, which the report says
         * as it says its loss. */
        if (owner == NULL) {
            continue;
        }
        ++owner->children;
        for (int call = 0; call < trace_call_count; ++call) {
            /* Changes neither pid nor id, so the array stays sorted for the searches that follow. */
            owner->child_calls[call] += entry->line.calls[call];
        }
    }
}

bool trace_read(int directory_fd, struct trace *trace) {
    memset(trace, 0, sizeof *trace);
    struct dirent **names = NULL;
    /* A failed scan returns -1 and leaves `names` NULL: the loop does not run and the steps below
       find an empty trace. */
    const int count = scandirat(directory_fd, ".", &names, record_file, by_name);
    bool ok = count >= 0;
    for (int i = 0; i < count; ++i) {
        /* read_file stands left of the && so that the remaining files are read even after one has
           failed. */
        ok = read_file(directory_fd, names[i]->d_name, trace) && ok;
        free(names[i]);
    }
    free(names);
    /* Must come before the sort by pid and id, because it sorts by file and compares neighbours.
       attribute_inherited must come last, as it searches the final order. */
    keep_last_lines(trace);
    /* In the order the maps were made, process by process. */
    if (trace->map_count > 1) {
        qsort(trace->maps, trace->map_count, sizeof *trace->maps, by_map);
    }
    attribute_inherited(trace);
    return ok;
}

void trace_free(struct trace *trace) {
    for (size_t i = 0; i < trace->map_count; ++i) {
        free_map(&trace->maps[i]);
    }
    for (size_t i = 0; i < trace->process_count; ++i) {
        free(trace->processes[i].program);
        free(trace->processes[i].file);
        free(trace->processes[i].exec_path);
        free(trace->processes[i].children);
    }
    free(trace->maps);
    free(trace->processes);
    free(trace->inherited);
    /* Leaves zero counts and NULL pointers, so a second call does nothing. */
    memset(trace, 0, sizeof *trace);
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

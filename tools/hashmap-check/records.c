/*
 * Turns a directory of text records into one in-memory trace. trace_read() sorts the file names
 * and passes each to read_file(), which adds a process entry and goes through the lines by their
 * first word; a map line is parsed by read_map(), with read_chains() for its histograms. Values
 * are looked up by name, so the order of fields in a line does not matter, but a process line has
 * to precede its map lines, because they copy the pid and the program from it. The trace owns what
 * was read until trace_free().
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for scandirat() */

#include "records.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Built from the same TRACE_CALLS list as enum traced_call, so an enum value indexes its own name;
   read_map() uses these names as field names. */
const char *const traced_call_names[traced_call_count] = {
#define TRACED_NAME(name) #name,
    TRACE_CALLS(TRACED_NAME)
#undef TRACED_NAME
};

/* A path as the interposer wrote it, its %XX undone. */
static int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* The result is the caller's to free, or NULL when memory runs out. Three characters become one at
   most, so a buffer as long as the text is enough. */
static char *decode_path(const char *text) {
    char *path = malloc(strlen(text) + 1);
    if (path == NULL) {
        return NULL;
    }
    size_t at = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        /* The second digit is looked at only if the first is valid: hex_digit() gives -1 for the
           terminator too, so a text ending in "%" or "%4" is not read past its end, and the "%" is
           kept as it stands. */
        const int high = *p == '%' ? hex_digit(p[1]) : -1;
        const int low = high >= 0 ? hex_digit(p[2]) : -1;
        if (low >= 0) {
            /* "%2F" gives 2 * 16 + 15 = 47, a slash. */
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
        /* A match counts only as a whole name: "capacity" is also found inside "judged_capacity=",
           but there an underscore precedes it, so the search moves on. */
        if ((at == line || at[-1] == ' ') && at[length] == '=') {
            const char *start = at + length + 1;
            const size_t span = strcspn(start, " \n");
            /* A value that does not fit with its terminator is refused, not cut: 63 characters fit
               a buffer of 64, and 64 do not. */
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

/* Base 0 lets a value be decimal or, with a 0x prefix, hexadecimal: "0x1f" reads as 31. A missing
   or overlong field gives 0, which callers cannot tell from a recorded 0. */
static unsigned long long number(const char *line, const char *name) {
    char value[64];
    return field(line, name, value, sizeof value) != NULL ? strtoull(value, NULL, 0) : 0;
}

static double real_number(const char *line, const char *name) {
    char value[64];
    return field(line, name, value, sizeof value) != NULL ? strtod(value, NULL) : 0.0;
}

/* A value is shorter than its line, so a buffer of the line's size never makes field() refuse it.
   NULL means either that the field is absent or that memory ran out. */
static char *path_field(const char *line, const char *name) {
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
        if (fill && length <= chains->longest) {
            chains->histogram[length] = buckets;
        } else if (!fill && length > chains->longest) {
            chains->longest = length;
        }
        /* Anything but a comma after a pair ends the walk, so a malformed tail is dropped and the
           loop cannot stall on it. */
        p = end < stop && *end == ',' ? end + 1 : stop;
    }
}

/* "CAPACITY@L:C,L:C;CAPACITY@..." */
static bool read_chains(const char *text, struct traced_map *map) {
    /* One more than the semicolons is an upper bound on the tables: "8@0:8;16@0:16" has one
       semicolon and two tables. */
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
        /* Counted only once its histogram exists, so after an early return free_map() visits
           complete entries alone. */
        ++map->chain_count;
        at = *stop == ';' ? stop + 1 : stop;
    }
    return true;
}

/* On false the map may be half filled; the caller passes it to free_map(), which works because the
   struct is zeroed before anything can fail. */
static bool read_map(const char *line, struct traced_process *process, struct traced_map *map) {
    memset(map, 0, sizeof *map);
    map->pid = process->pid;
    /* Borrowed: the string belongs to the process entry, and free_map() leaves it alone. It stays
       valid when the process array is reallocated, since only the pointer to it moves. */
    map->program = process->program;
    map->id = number(line, "id");
    map->created_object = path_field(line, "created_object");
    map->created_address = number(line, "created_address");
    map->hash_object = path_field(line, "hash_object");
    map->hash_address = number(line, "hash_address");
    map->buckets_asked = number(line, "buckets_asked");
    map->load_factor = real_number(line, "load_factor");
    map->peak_size = number(line, "peak_size");
    map->final_size = number(line, "final_size");
    map->capacity = number(line, "capacity");
    map->doublings = number(line, "doublings");
    map->worst_insert_ns = real_number(line, "worst_insert_ns");
    map->bucket_bytes = real_number(line, "bucket_bytes");
    map->entry_bytes = real_number(line, "entry_bytes");
    for (int call = 0; call < traced_call_count; ++call) {
        map->calls[call] = number(line, traced_call_names[call]);
    }
    char *chains = malloc(strlen(line) + 1);
    bool ok = chains != NULL;
    /* The presence of a chains field is what marks a map as judged; without it the judged fields
       stay zero and the map is still accepted. */
    if (ok && field(line, "chains", chains, strlen(line) + 1) != NULL) {
        map->judged = true;
        map->judged_size = number(line, "judged_size");
        map->judged_capacity = number(line, "judged_capacity");
        map->judged_entry_bytes = real_number(line, "judged_entry_bytes");
        ok = read_chains(chains, map);
    }
    free(chains);
    return ok;
}

static void free_map(struct traced_map *map) {
    free(map->created_object);
    free(map->hash_object);
    for (size_t i = 0; i < map->chain_count; ++i) {
        free(map->chains[i].histogram);
    }
    free(map->chains);
}

/* False means that the file could not be opened or an array could not grow. What was read before
   that stays in the trace. */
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
    /* Counted before its lines are read, so trace_free() finds the entry even when reading stops
       early. The pointer holds for the whole call, as the array grows only once per file. */
    struct traced_process *process = &trace->processes[trace->process_count++];
    memset(process, 0, sizeof *process);
    char *line = NULL;
    size_t room = 0;
    bool ok = true;
    while (ok && getline(&line, &room, in) > 0) {
        if (strncmp(line, "process ", 8) == 0) {
            process->pid = (long)number(line, "pid");
            process->program = path_field(line, "program");
        } else if (strncmp(line, "created ", 8) == 0) {
            ++process->created;
        } else if (strncmp(line, "unrecorded ", 11) == 0) {
            ++process->unrecorded;
        } else if (strncmp(line, "map ", 4) == 0) {
            struct traced_map *maps = realloc(trace->maps, (trace->map_count + 1) * sizeof *maps);
            ok = maps != NULL;
            if (ok) {
                /* Stored before the line is parsed, because realloc() may have moved the array and
                   left the old pointer dangling. */
                trace->maps = maps;
                if (read_map(line, process, &trace->maps[trace->map_count])) {
                    ++trace->map_count;
                    ++process->reported;
                } else {
                    /* The slot is not counted, so the next map line reuses it, and reading goes
                       on. */
                    free_map(&trace->maps[trace->map_count]);
                }
            }
        }
    }
    free(line);
    fclose(in);
    return ok;
}

/* Comparing the pids as numbers puts "9.1" before "10.1", where plain string order would do the
   reverse. */
static int by_name(const struct dirent **a, const struct dirent **b) {
    /* "PID.SEQUENCE": by pid as a number, then by sequence. */
    long pid_a = strtol((*a)->d_name, NULL, 10);
    long pid_b = strtol((*b)->d_name, NULL, 10);
    if (pid_a != pid_b) {
        return pid_a < pid_b ? -1 : 1;
    }
    return strcmp((*a)->d_name, (*b)->d_name);
}

/* Leaves out "." and ".." along with other dot files. */
static int record_file(const struct dirent *entry) { return entry->d_name[0] != '.'; }

static int by_map(const void *a, const void *b) {
    const struct traced_map *left = a;
    const struct traced_map *right = b;
    if (left->pid != right->pid) {
        return left->pid < right->pid ? -1 : 1;
    }
    /* The two comparisons give -1, 0 or 1; a difference of 64-bit ids could lose its sign when
       narrowed to int. */
    return (left->id > right->id) - (left->id < right->id);
}

bool trace_read(int directory_fd, struct trace *trace) {
    memset(trace, 0, sizeof *trace);
    struct dirent **names = NULL;
    const int count = scandirat(directory_fd, ".", &names, record_file, by_name);
    bool ok = count >= 0;
    for (int i = 0; i < count; ++i) {
        /* read_file() stands before "&& ok" so that it still runs after an earlier failure: one
           bad file makes the result false but does not keep the others from being read. */
        ok = read_file(directory_fd, names[i]->d_name, trace) && ok;
        free(names[i]);
    }
    free(names);
    /* In the order the maps were made, process by process. */
    if (trace->map_count > 1) {
        /* Sorting moves whole structs, so the strings and chains they point to stay with them. */
        qsort(trace->maps, trace->map_count, sizeof *trace->maps, by_map);
    }
    return ok;
}

/* Pointers into the trace, such as a map's program or a result of traced_chains_at(), are invalid
   after this. The final clearing makes a second call harmless. */
void trace_free(struct trace *trace) {
    for (size_t i = 0; i < trace->map_count; ++i) {
        free_map(&trace->maps[i]);
    }
    for (size_t i = 0; i < trace->process_count; ++i) {
        free(trace->processes[i].program);
    }
    free(trace->maps);
    free(trace->processes);
    memset(trace, 0, sizeof *trace);
}

/* The result points into the map's own array and is not to be freed. */
const struct traced_chains *traced_chains_at(const struct traced_map *map, size_t capacity) {
    for (size_t i = 0; i < map->chain_count; ++i) {
        if (map->chains[i].capacity == capacity) {
            return &map->chains[i];
        }
    }
    return NULL;
}

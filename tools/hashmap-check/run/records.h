/*
 * The records that libhashmap-trace.so writes during `hashmap-check --run`
 * (record.h says how they read), read back: a process per file, and for
 * each of its maps what the interposer saw.
 */
#ifndef CHECK_RECORDS_H
#define CHECK_RECORDS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <hashmap.h>

#include "record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The chains of one map's keys in a table of `capacity` buckets. */
struct traced_chains {
    size_t capacity;
    size_t longest;
    size_t *histogram; /* [0 .. longest] */
};

/* A return address, in its object's own terms. */
struct traced_frame {
    char *object;
    uint64_t address;
};

struct traced_map {
    long pid;
    const char *program;
    struct record_map line; /* its line, as the interposer wrote it */
    bool judged;            /* the line holds the judged fields */
    struct record_judged judged_at;
    struct traced_chains *chains; /* the judged capacity first */
    size_t chain_count;
    struct traced_frame *callers; /* of the function that made it, outward */
    size_t caller_count;
    size_t file;     /* the index of its process's file */
    size_t order;    /* of the maps handed on by trace_each_map(), from 0 */
    bool live;       /* its line was written while the program ran, not at its end */
    size_t children; /* forked processes that called it */
    uint64_t child_calls[trace_call_count]; /* their calls on it, all told */
    struct record_compared child_compared;  /* and those calls' comparisons */
};

/* Adds the comparisons of `more` calls to those of `into`. */
void compared_add(struct record_compared *into, const struct record_compared *more);

/* The calls that forked processes made on a map they inherited, gathered
 * for the map of the process that made it. */
struct inherited_calls {
    long pid; /* of the process that made the map */
    uint64_t id;
    size_t children;
    uint64_t calls[trace_call_count];
    struct record_compared compared;
};

/* One process image, as its file tells it. */
struct traced_process {
    char *file; /* its name in the records' directory */
    long pid;
    long parent;
    char *program;
    size_t created;
    size_t unrecorded;
    size_t reported;              /* maps, each at its last line */
    size_t live;                  /* of those, maps whose last line was written live */
    size_t lines;                 /* the whole lines of its file that the trace holds */
    bool finished;                /* it ran its exit handlers: its file is whole */
    uint64_t untraced;            /* its calls that went straight to the library */
    size_t unrecorded_in_handler; /* of `unrecorded`: made by such calls */
    size_t forgotten;             /* maps destroyed by such calls, never reported */
    char *exec_path;              /* the image it replaced itself with, or NULL */
    bool exec_traced;             /* ... with the interposer still preloaded */
    long *children;               /* the processes it made */
    size_t child_count;
    size_t damaged;  /* lines that are no record line, or out of place */
    uint64_t lost;   /* lines that its process could not write (a full disk) */
    bool unreadable; /* its file is no regular file, or could not be opened */
    bool running;    /* it was running as its file began to be read */
    bool tool;       /* it was a hashmap-check, whose own maps went unrecorded */
};

/*
 * A trace holds its processes and what the maps' lines add up to, never
 * the maps themselves: a run may make millions, and trace_each_map()
 * hands them on one at a time, so that a reader keeps what it needs.
 */
struct trace {
    struct traced_process *processes;
    size_t process_count;
    size_t map_count;                  /* maps reported, each once, at its last line */
    struct inherited_calls *inherited; /* by maker's pid and map id */
    size_t inherited_count;
    hm_map *live_lines; /* "FILE:ID": the line of a map whose last was written live */
};

/* Reads the processes of every record file of `directory_fd`, in the
 * order of the pids, and counts their maps; false, with errno set, when
 * the directory cannot be read or memory ran out. A line that cannot be
 * read is left out. The trace holds the lines read now: a program still
 * running adds more, which trace_each_map() leaves for the next trace. */
bool trace_read(int directory_fd, struct trace *trace);

void trace_free(struct trace *trace);

/* Called with each map; the map is the callee's from then on, to keep or
 * to free with traced_map_free(). False stops the reading. */
typedef bool (*traced_map_fn)(struct traced_map *map, void *context);

/* Reads the maps of the trace again from the records, each once, as its
 * last line has it, with its children's calls on it: file by file, each
 * file's maps in the order their last lines were written. A map line that
 * cannot be read is left out, and counted in unreadable[FILE] where
 * `unreadable` is not NULL. False where `each` said so, or where a file or
 * memory failed, with errno set. */
bool trace_each_map(int directory_fd, const struct trace *trace, size_t *unreadable,
                    traced_map_fn each, void *context);

void traced_map_free(struct traced_map *map);

/* The array `items` of `count` items, with room for one more: as it is
 * where it has room, else doubled (a run may report a great many maps);
 * NULL, the array left as it was, where memory ran out. */
void *array_with_room(void *items, size_t *room, size_t count, size_t size);

/* The chains of `map` at `capacity`, or NULL where they were not recorded. */
const struct traced_chains *traced_chains_at(const struct traced_map *map, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_RECORDS_H */

/*
 * The records of `hashmap-check --run`, defined once: libhashmap-trace.so,
 * the interposer, writes them from these lists, and the tool reads them
 * back (tools/hashmap-check/run/records.c) and names the calls from them.
 *
 * The tool makes a private directory for the run and names it to the
 * program in HASHMAP_TRACE_DIR, as DEVICE:INODE:PATH, with the interposer
 * in LD_PRELOAD. Each process that loads the interposer writes a file of
 * its own there, begun as it loads and finished as it exits, so that
 * records of processes running at once never interleave and a trace cut
 * short shows as one. A file holds lines of space-separated NAME=VALUE
 * fields after a word that names the line:
 *
 *   process pid=P parent=P program=PATH   the file's process, as it loads
 *   created id=I                          a map was made: each of the first
 *                                         CREATED_EACH, then every CREATED_EACH-th
 *                                         (ids count up from 1)
 *   unrecorded id=0                       a map was made, but its record could
 *                                         not be kept (after "created id=0")
 *   map id=I alike=N FIELD=VALUE...       its report, at hm_destroy() or exit,
 *                                         or as it is, when the tool asks; N > 1:
 *                                         and N - 1 maps destroyed since that were
 *                                         alike in every field but their times
 *   child pid=P                           the process made a child (by fork())
 *   tool pid=P                            the process is a hashmap-check of its
 *                                         own: the maps it makes from here on
 *                                         are not the program's, and go
 *                                         unrecorded
 *   exec path=PATH traced=0|1             the process replaces its image
 *   finished untraced=N unrecorded=M lost=L created=C forgotten=F
 *                                         the process ran its exit handlers;
 *                                         N calls and M maps went straight to
 *                                         the library from signal handlers,
 *                                         L lines could not be written, C maps
 *                                         were recorded, and F of them were
 *                                         destroyed by such calls, unreported
 *
 * A value is written as its kind says: COUNT in decimal, ADDRESS in hex
 * with 0x, FACTOR with nine significant digits, WHOLE as a whole number,
 * WORD as a lower-case word, PATH with every byte outside
 * [A-Za-z0-9/._+-] as %XX, CHAINS as the chains of a table at each
 * capacity counted, CAPACITY@LENGTH:COUNT,...;... for the chain lengths
 * that occur, and FRAMES as return addresses, each in its object's own
 * terms, PATH@ADDRESS,... from the innermost out.
 *
 * Beside its file, "keys." and its name holds the keys of the maps it
 * judged, each ended by a NUL, a block a judging, where the judged fields
 * say. The tool also leaves a file CONTROL_FILE there before the program
 * starts, `struct trace_control`, which each process maps as it loads and
 * reads as the tool changes it.
 */
#ifndef TOOLS_RECORD_H
#define TOOLS_RECORD_H

#include <stdint.h>

#define TRACE_DIR_VARIABLE "HASHMAP_TRACE_DIR"
/* What hashmap-check calls, where it finds it, as it starts: a
 * hashmap-check traced by another is a tool, not the program. */
#define TRACE_LEAVE_FUNCTION "hashmap_trace_leave"
#define CONTROL_FILE "control"

/* What the tool asks of the interposer. Its fields are read with atomic
 * loads: the tool changes `epoch` while the program runs. */
struct trace_control {
    uint32_t stack_depth; /* the frames of hm_create()'s callers kept, 1 to 64 */
    uint32_t keys;        /* 1: each judged map's keys are written beside its record */
    uint64_t epoch;       /* 0; moved on by the tool to ask for every map's state */
};
#define TRACE_DEFAULT_STACK_DEPTH 8

/*
 * The library's thirteen functions, and what a record counts of each:
 * UNCOUNTED(function); ONCE(function, call), a count of its calls in the
 * field CALL; TWICE(function, call, first, second), a count of each of its
 * two outcomes in the fields CALL_FIRST and CALL_SECOND; or THRICE, the
 * same with three. The counts follow a map line's fields in this order.
 */
/* clang-format off */
#define HASHMAP_FUNCTIONS(UNCOUNTED, ONCE, TWICE, THRICE)                   \
    UNCOUNTED(hm_create)                                                    \
    UNCOUNTED(hm_destroy)                                                   \
    TWICE(hm_get, get, found, missed)                                       \
    THRICE(hm_get_or_put_if_absent, get_or_put, found, inserted, failed)    \
    THRICE(hm_put, put, found, inserted, failed)                            \
    TWICE(hm_delete, delete, removed, missed)                               \
    ONCE(hm_clear, clear)                                                   \
    ONCE(hm_clear_full, clear_full)                                         \
    UNCOUNTED(hm_size)                                                      \
    UNCOUNTED(hm_capacity)                                                  \
    ONCE(hm_visit, visit)                                                   \
    ONCE(hm_print_structure, print_structure)                               \
    ONCE(bucketStats, bucket_stats)

/* Each line's fields, as NAME and KIND. */
#define PROCESS_FIELDS(X) X(pid, COUNT) X(parent, COUNT) X(program, PATH)
#define CREATED_FIELDS(X) X(id, COUNT)
#define CHILD_FIELDS(X) X(pid, COUNT)
#define TOOL_FIELDS(X) X(pid, COUNT)
#define EXEC_FIELDS(X) X(path, PATH) X(traced, COUNT)
#define FINISHED_FIELDS(X) \
    X(untraced, COUNT) X(unrecorded, COUNT) X(lost, COUNT) X(created, COUNT) X(forgotten, COUNT)
/* A process writes the `created` line of each of its first CREATED_EACH
 * maps, then of every CREATED_EACH-th: the ids count up from 1, so the
 * highest id read counts the maps made, to within CREATED_EACH where the
 * process never wrote its `finished` line. */
#define CREATED_EACH 1024
/* A map that a process inherited from its parent, which reports it: the
 * map's id there, then the counts of this process's own calls on it. */
#define INHERITED_FIELDS(X) X(id, COUNT)
#define MAP_FIELDS(X)                                           \
    X(id, COUNT) X(alike, COUNT)                                \
    X(created_object, PATH) X(created_address, ADDRESS)         \
    X(hash_object, PATH) X(hash_address, ADDRESS)               \
    X(buckets_asked, COUNT) X(load_factor, FACTOR)              \
    X(peak_size, COUNT) X(final_size, COUNT)                    \
    X(capacity, COUNT) X(doublings, COUNT)                      \
    X(worst_insert_ns, WHOLE)                                   \
    X(bucket_bytes, WHOLE) X(entry_bytes, WHOLE)                \
    X(reported_at, WORD) X(threads, COUNT)                      \
    X(unjudged_bytes, WHOLE) X(unjudged_size, COUNT)            \
    X(callers, FRAMES) X(written_ns, COUNT)
/* After the counts: the string comparisons of the calls that hash a key,
 * as the interposer counted them. Of the `probed` calls, `walked` had
 * their chains walked, and the others are estimated from those
 * (`compared_variance`, the estimate's variance, is 0 where every call was
 * walked); `compared_hits` is the part of `compared` made by hits, and
 * `uniform` what uniform hashing would make of the same calls, at each
 * call's size and capacity. `counting` is "walked", or why a map's calls
 * were not counted: "pool_full", where its hash found no trampoline free. */
#define COMPARED_FIELDS(X)                                      \
    X(probed, COUNT) X(walked, COUNT) X(compared, FACTOR)       \
    X(compared_hits, FACTOR) X(compared_variance, FACTOR)       \
    X(uniform, FACTOR) X(counting, WORD)
/* After the counts, once the map was judged: when, its state then, where
 * its keys lie in the process's keys file ("keys." and the record file's
 * name; keys_bytes 0 where they could not be written), and the chains of
 * its keys at that capacity and at the others counted. */
#define JUDGED_FIELDS(X)                                        \
    X(judged_at, WORD) X(judged_ns, COUNT)                      \
    X(judged_size, COUNT) X(judged_capacity, COUNT)             \
    X(judged_entry_bytes, WHOLE)                                \
    X(keys_at, COUNT) X(keys_bytes, COUNT) X(chains, CHAINS)

/* The lines, by the word that starts each, and their fields. */
#define RECORD_LINES(X)                                         \
    X(process, PROCESS_FIELDS)                                  \
    X(created, CREATED_FIELDS)                                  \
    X(unrecorded, CREATED_FIELDS)                               \
    X(map, MAP_FIELDS)                                          \
    X(child, CHILD_FIELDS)                                      \
    X(tool, TOOL_FIELDS)                                        \
    X(exec, EXEC_FIELDS)                                        \
    X(finished, FINISHED_FIELDS)                                \
    X(inherited, INHERITED_FIELDS)
/* clang-format on */

/* What each kind of value is held in. */
#define RECORD_TYPE_COUNT uint64_t
#define RECORD_TYPE_ADDRESS uint64_t
#define RECORD_TYPE_FACTOR double
#define RECORD_TYPE_WHOLE double
#define RECORD_TYPE_WORD const char *
#define RECORD_TYPE_PATH const char *
#define RECORD_TYPE_CHAINS const char *
#define RECORD_TYPE_FRAMES const char *
#define RECORD_MEMBER(name, kind) RECORD_TYPE_##kind name;

/* A line's fields as a structure, member for field. */
struct record_process {
    PROCESS_FIELDS(RECORD_MEMBER)
};
struct record_created {
    CREATED_FIELDS(RECORD_MEMBER)
};
struct record_child {
    CHILD_FIELDS(RECORD_MEMBER)
};
struct record_tool {
    TOOL_FIELDS(RECORD_MEMBER)
};
struct record_exec {
    EXEC_FIELDS(RECORD_MEMBER)
};
struct record_finished {
    FINISHED_FIELDS(RECORD_MEMBER)
};

/* The counts of a map line, an enumerator for each field. */
enum trace_call {
#define TRACE_UNCOUNTED(function)
#define TRACE_ONCE(function, call) TRACE_##call,
#define TRACE_TWICE(function, call, first, second) TRACE_##call##_##first, TRACE_##call##_##second,
#define TRACE_THRICE(function, call, first, second, third) \
    TRACE_TWICE(function, call, first, second) TRACE_##call##_##third,
    HASHMAP_FUNCTIONS(TRACE_UNCOUNTED, TRACE_ONCE, TRACE_TWICE, TRACE_THRICE)
#undef TRACE_UNCOUNTED
#undef TRACE_ONCE
#undef TRACE_TWICE
#undef TRACE_THRICE
        trace_call_count
};

struct record_compared {
    COMPARED_FIELDS(RECORD_MEMBER)
};
struct record_map {
    MAP_FIELDS(RECORD_MEMBER)
    uint64_t calls[trace_call_count];
    struct record_compared compared;
};
struct record_judged {
    JUDGED_FIELDS(RECORD_MEMBER)
};
struct record_inherited {
    INHERITED_FIELDS(RECORD_MEMBER)
    uint64_t calls[trace_call_count];
    struct record_compared compared;
};

/* The calls that hash a key: those that found it (a hit, which compares
 * the keys of its chain up to its own), and those that walked the whole
 * chain (a miss, an insertion, a failed one). */
static const enum trace_call trace_found_calls[] = {TRACE_get_found, TRACE_get_or_put_found,
                                                    TRACE_put_found, TRACE_delete_removed};
static const enum trace_call trace_missed_calls[] = {
    TRACE_get_missed,   TRACE_get_or_put_inserted, TRACE_get_or_put_failed,
    TRACE_put_inserted, TRACE_put_failed,          TRACE_delete_missed};
enum {
    trace_found_count = sizeof trace_found_calls / sizeof trace_found_calls[0],
    trace_missed_count = sizeof trace_missed_calls / sizeof trace_missed_calls[0]
};

/* The field name of a count, "get_found" or "clear". */
static inline const char *trace_call_name(enum trace_call call) {
    static const char *const names[trace_call_count] = {
#define NAME_UNCOUNTED(function)
#define NAME_ONCE(function, call) #call,
#define NAME_TWICE(function, call, first, second) #call "_" #first, #call "_" #second,
#define NAME_THRICE(function, call, first, second, third) \
    NAME_TWICE(function, call, first, second) #call "_" #third,
        HASHMAP_FUNCTIONS(NAME_UNCOUNTED, NAME_ONCE, NAME_TWICE, NAME_THRICE)
#undef NAME_UNCOUNTED
#undef NAME_ONCE
#undef NAME_TWICE
#undef NAME_THRICE
    };
    return names[call];
}

#endif /* TOOLS_RECORD_H */

/*
 * The records that libhashmap-trace.so writes during `hashmap-check --run`
 * (tools/hashmap-trace/trace.h says how they read), read back: a process
 * per file, and for each of its maps what the interposer saw.
 */
#ifndef CHECK_RECORDS_H
#define CHECK_RECORDS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "trace.h"

#ifdef __cplusplus
extern "C" {
#endif

enum traced_call {
#define TRACED_CALL(name) TRACED_##name,
    TRACE_CALLS(TRACED_CALL)
#undef TRACED_CALL
        traced_call_count
};

extern const char *const traced_call_names[traced_call_count];

/* The chains of one map's keys in a table of `capacity` buckets. */
struct traced_chains {
    size_t capacity;
    size_t longest;
    size_t *histogram; /* [0 .. longest] */
};

struct traced_map {
    long pid;
    const char *program;
    uint64_t id;
    char *created_object;
    uint64_t created_address;
    char *hash_object;
    uint64_t hash_address;
    size_t buckets_asked;
    double load_factor;
    size_t peak_size;
    size_t final_size;
    size_t capacity;
    size_t doublings;
    double worst_insert_ns;
    double bucket_bytes; /* at the peak */
    double entry_bytes;  /* at the peak */
    uint64_t calls[traced_call_count];
    bool judged;
    size_t judged_size;
    size_t judged_capacity;
    double judged_entry_bytes;
    struct traced_chains *chains; /* the judged capacity first */
    size_t chain_count;
};

struct traced_process {
    long pid;
    char *program;
    size_t created;
    size_t unrecorded;
    size_t reported;
};

struct trace {
    struct traced_process *processes;
    size_t process_count;
    struct traced_map *maps;
    size_t map_count;
};

/* Reads every record file of `directory_fd`, in the order of the pids;
 * false, with errno set, when the directory cannot be read. A line that
 * cannot be read is left out. */
bool trace_read(int directory_fd, struct trace *trace);

void trace_free(struct trace *trace);

/* The chains of `map` at `capacity`, or NULL where they were not recorded. */
const struct traced_chains *traced_chains_at(const struct traced_map *map, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_RECORDS_H */

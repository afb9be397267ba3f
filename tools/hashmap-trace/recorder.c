/*
 * Each thread counts its own calls on a map in a tally of its own, and
 * remembers the last maps it called on, so that a lookup costs the real
 * call, a compare and a store. The registry of records, keyed by the map's
 * address, is locked only to add, find or take a record, never around the
 * real library.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for pthread_atfork() */

#include "recorder.h"

#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "chains.h"
#include "library.h"
#include "real.h"
#include "writer.h"

/* One thread's counts of the calls on one map. Only that thread adds to
 * them, with plain loads and stores: a locked increment on every call
 * would be a fence, and would stall the lookups that the processor
 * otherwise overlaps. The report adds them up once no call on the map can
 * be running, as at hm_destroy(). */
struct tally {
    struct tally *next;
    const void *owner; /* the thread, as the address of its cache */
    _Atomic uint64_t calls[trace_call_count];
};

struct record {
    hm_map *map;
    uint64_t id;
    hm_hash_fn hash;
    void *created_at; /* the return address of hm_create() */
    size_t buckets_asked;
    float load_factor;
    struct tally *tallies;                    /* added to under the registry's lock */
    _Atomic uint64_t calls[trace_call_count]; /* of threads whose tally could not be made */
    /* What only a call that changes the map updates, which the library's
     * contract makes one thread at a time. */
    size_t peak_size;
    size_t doublings;
    double worst_insert_ns;
    double entry_bytes; /* of the entries now in the map */
    double peak_bucket_bytes;
    double peak_entry_bytes;
    char *judged; /* the fields of its largest judged state, or NULL */
    size_t judged_size;
    size_t tried_size; /* at the last judging, made or failed */
    bool inherited;    /* made by the parent of this process, which reports it */
    struct record *next_retired;
};

/* ---- the registry ---------------------------------------------------------------------- */

/* Every live record of this process, in an open-addressing table keyed by
 * the map's address. */
static pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
static struct record **table;
static size_t table_room; /* a power of two, or 0 */
static size_t table_used;
static uint64_t next_id;
static atomic_ulong generation; /* moved on when a record comes or goes */

/* Each thread remembers the record of the map it called on last, and of a
 * few before, with its own tally of each. */
struct seen {
    const hm_map *map;
    struct record *record; /* NULL: the map has none */
    struct tally *tally;   /* NULL: counted in the record itself */
    unsigned long generation;
};
enum { SEEN_SLOTS = 8 };
static _Thread_local struct seen seen_last;
static _Thread_local struct seen seen_maps[SEEN_SLOTS];

static size_t slot_of(const hm_map *map, size_t room) {
    uint64_t bits = (uint64_t)(uintptr_t)map;
    bits ^= bits >> 29;
    bits *= 0xbf58476d1ce4e5b9u;
    bits ^= bits >> 32;
    return (size_t)bits & (room - 1);
}

/* With the lock held: the slot of `map`, or the empty slot where it goes. */
static size_t find_slot(const hm_map *map) {
    size_t slot = slot_of(map, table_room);
    while (table[slot] != NULL && table[slot]->map != map) {
        slot = (slot + 1) & (table_room - 1);
    }
    return slot;
}

static bool grow_table(void) {
    const size_t room = table_room > 0 ? 2 * table_room : 64;
    struct record **grown = calloc(room, sizeof(struct record *));
    if (grown == NULL) {
        return false;
    }
    for (size_t i = 0; i < table_room; ++i) {
        if (table[i] != NULL) {
            size_t slot = slot_of(table[i]->map, room);
            while (grown[slot] != NULL) {
                slot = (slot + 1) & (room - 1);
            }
            grown[slot] = table[i];
        }
    }
    free(table);
    table = grown;
    table_room = room;
    return true;
}

static bool add_record(struct record *record) {
    bool added = false;
    pthread_mutex_lock(&registry_lock);
    if (2 * (table_used + 1) <= table_room || grow_table()) {
        record->id = ++next_id;
        table[find_slot(record->map)] = record;
        ++table_used;
        added = true;
        /* A thread may remember this address as a map without a record. */
        atomic_fetch_add_explicit(&generation, 1, memory_order_release);
    }
    pthread_mutex_unlock(&registry_lock);
    return added;
}

/* With the lock held: this thread's tally in `record`, made at its first
 * call on the map; NULL when it cannot be made. */
static struct tally *tally_of(struct record *record) {
    const void *owner = seen_maps;
    struct tally *tally = record->tallies;
    while (tally != NULL && tally->owner != owner) {
        tally = tally->next;
    }
    if (tally == NULL && (tally = calloc(1, sizeof *tally)) != NULL) {
        tally->owner = owner;
        tally->next = record->tallies;
        record->tallies = tally;
    }
    return tally;
}

/* A map other than the last: from its slot, or from the registry. */
static __attribute__((noinline)) struct seen *look_up(const hm_map *map, unsigned long now) {
    struct seen *slot = &seen_maps[slot_of(map, SEEN_SLOTS)];
    if (slot->map != map || slot->generation != now) {
        struct record *record = NULL;
        struct tally *tally = NULL;
        pthread_mutex_lock(&registry_lock);
        if (table_room > 0 && map != NULL) {
            record = table[find_slot(map)];
            tally = record != NULL ? tally_of(record) : NULL;
        }
        pthread_mutex_unlock(&registry_lock);
        *slot = (struct seen){map, record, tally, now};
    }
    seen_last = *slot;
    return &seen_last;
}

/* What this thread knows of `map`: its record, if it has one. What a
 * thread remembers holds for the generation it was looked up in. */
static inline struct seen *seen_of(const hm_map *map) {
    const unsigned long now = atomic_load_explicit(&generation, memory_order_acquire);
    if (seen_last.map == map && seen_last.generation == now) {
        return &seen_last;
    }
    return look_up(map, now);
}

/* Takes the record of `map` out of the table; the caller frees it. */
static struct record *take_record(const hm_map *map) {
    struct record *record = NULL;
    pthread_mutex_lock(&registry_lock);
    if (table_room > 0 && map != NULL) {
        size_t slot = find_slot(map);
        record = table[slot];
        if (record != NULL) {
            /* Linear probing: the entries after the hole move up. */
            table[slot] = NULL;
            --table_used;
            for (size_t next = (slot + 1) & (table_room - 1); table[next] != NULL;
                 next = (next + 1) & (table_room - 1)) {
                struct record *moved = table[next];
                table[next] = NULL;
                table[find_slot(moved->map)] = moved;
            }
            atomic_fetch_add_explicit(&generation, 1, memory_order_release);
        }
    }
    pthread_mutex_unlock(&registry_lock);
    return record;
}

/* ---- the tallies ----------------------------------------------------------------------- */

static inline void count(const struct seen *seen, enum trace_call call) {
    if (seen->tally != NULL) {
        _Atomic uint64_t *calls = &seen->tally->calls[call];
        atomic_store_explicit(calls, atomic_load_explicit(calls, memory_order_relaxed) + 1,
                              memory_order_relaxed);
    } else {
        atomic_fetch_add_explicit(&seen->record->calls[call], 1, memory_order_relaxed);
    }
}

static uint64_t calls_of(const struct record *record, enum trace_call call) {
    uint64_t calls = atomic_load_explicit(&record->calls[call], memory_order_relaxed);
    for (const struct tally *tally = record->tallies; tally != NULL; tally = tally->next) {
        calls += atomic_load_explicit(&tally->calls[call], memory_order_relaxed);
    }
    return calls;
}

/* ---- judging and reporting ------------------------------------------------------------- */

static double now_ns(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec * 1e9 + (double)time.tv_nsec;
}

/*
 * Judges the map as it stands, if it holds more keys than at the state
 * judged before. It runs before the map first shrinks from a size twice
 * that of its last judging (see record_delete()), and before it is
 * cleared, destroyed or left at exit.
 */
static void judge(struct record *record) {
    const size_t size = real()->hm_size(record->map);
    if (record->inherited || (record->judged != NULL && size <= record->judged_size)) {
        return;
    }
    record->tried_size = size;
    char *judged = judge_chains(record->map);
    if (judged != NULL) {
        free(record->judged);
        record->judged = judged;
        record->judged_size = size;
    }
}

/* Writes the record of a map: it is judged as it stands first. */
static void report(struct record *record) {
    if (record->inherited) {
        return;
    }
    judge(record);
    char created_program[4096];
    char hash_program[4096];
    struct record_map line;
    memset(&line, 0, sizeof line);
    line.id = record->id;
    place_of(record->created_at, created_program, sizeof created_program, &line.created_object,
             &line.created_address);
    void *hash;
    memcpy(&hash, &record->hash, sizeof hash);
    place_of(hash, hash_program, sizeof hash_program, &line.hash_object, &line.hash_address);
    line.buckets_asked = record->buckets_asked;
    line.load_factor = (double)record->load_factor;
    line.peak_size = record->peak_size;
    line.final_size = real()->hm_size(record->map);
    line.capacity = real()->hm_capacity(record->map);
    line.doublings = record->doublings;
    line.worst_insert_ns = record->worst_insert_ns;
    line.bucket_bytes = record->peak_bucket_bytes;
    line.entry_bytes = record->peak_entry_bytes;
    for (int call = 0; call < trace_call_count; ++call) {
        line.calls[call] = calls_of(record, (enum trace_call)call);
    }
    write_map(&line, record->judged);
}

static void free_record(struct record *record) {
    while (record->tallies != NULL) {
        struct tally *next = record->tallies->next;
        free(record->tallies);
        record->tallies = next;
    }
    free(record->judged);
    free(record);
}

/* ---- fork and exit --------------------------------------------------------------------- */

static void before_fork(void) {
    pthread_mutex_lock(&registry_lock);
    writer_before_fork();
}

static void after_fork_in_parent(void) {
    writer_after_fork();
    pthread_mutex_unlock(&registry_lock);
}

/* A child reports the maps it makes, not those it inherits: it marks the
 * records it holds as its parent's, which it keeps (a leak checker sees
 * them held) but never judges or writes, and forgets its parent's file. */
static void after_fork_in_child(void) {
    writer_in_child();
    for (size_t i = 0; i < table_room; ++i) {
        if (table[i] != NULL) {
            table[i]->inherited = true;
        }
    }
    pthread_mutex_unlock(&registry_lock);
}

__attribute__((constructor)) static void start(void) {
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

/* At exit, the maps still alive are reported as they stand. Their records
 * are kept, not freed: a thread that the program leaves running may still
 * be in a call on one of them. */
static struct record *retired;

__attribute__((destructor)) static void finish(void) {
    for (;;) {
        struct record *record = NULL;
        pthread_mutex_lock(&registry_lock);
        for (size_t i = 0; i < table_room && record == NULL; ++i) {
            record = table[i];
        }
        pthread_mutex_unlock(&registry_lock);
        if (record == NULL) {
            return;
        }
        take_record(record->map);
        report(record);
        record->next_retired = retired;
        retired = record;
    }
}

/* ---- the calls ------------------------------------------------------------------------- */

hm_map *record_create(size_t buckets, hm_hash_fn hash, float max_load_factor, void *caller) {
    hm_map *map = real()->hm_create(buckets, hash, max_load_factor);
    if (map == NULL) {
        return NULL;
    }
    struct record *record = calloc(1, sizeof *record);
    if (record != NULL) {
        record->map = map;
        record->hash = hash;
        record->created_at = caller;
        record->buckets_asked = buckets;
        record->load_factor = max_load_factor;
        record->peak_bucket_bytes = (double)(real()->hm_capacity(map) * LIB_BUCKET_BYTES);
        if (!add_record(record)) {
            free(record);
            record = NULL;
        }
    }
    write_created(record != NULL ? record->id : 0);
    if (record == NULL) {
        write_unrecorded();
    }
    return map;
}

void record_destroy(hm_map *map) {
    struct record *record = take_record(map);
    if (record != NULL) {
        report(record);
        free_record(record);
    }
    real()->hm_destroy(map);
}

/* An insertion that may happen, seen from before the call: only one that
 * doubles the table is timed, since the others move nothing and timing
 * every call would slow the program. */
struct insertion {
    struct seen seen; /* a copy: the program's callbacks may call on other maps */
    size_t before;
    size_t capacity;
    bool grows;
    double start;
};

static struct insertion insertion_begins(const hm_map *map) {
    struct insertion insertion = {*seen_of(map), 0, 0, false, 0.0};
    const struct record *record = insertion.seen.record;
    if (record != NULL) {
        insertion.before = real()->hm_size(map);
        insertion.capacity = real()->hm_capacity(map);
        insertion.grows =
            lib_grows(insertion.before, (double)record->load_factor, (double)insertion.capacity);
        insertion.start = insertion.grows ? now_ns() : 0.0;
    }
    return insertion;
}

/* The bookkeeping once the call returned, and its count as `inserted` or
 * `found`. */
static void insertion_ends(const struct insertion *insertion, const char *key,
                           enum trace_call inserted, enum trace_call found) {
    struct record *record = insertion->seen.record;
    const size_t after = real()->hm_size(record->map);
    size_t capacity = insertion->capacity;
    if (insertion->grows && (capacity = real()->hm_capacity(record->map)) != insertion->capacity) {
        ++record->doublings;
        const double took = now_ns() - insertion->start;
        record->worst_insert_ns = took > record->worst_insert_ns ? took : record->worst_insert_ns;
    }
    if (after > insertion->before) {
        record->entry_bytes += (double)lib_entry_bytes(strlen(key));
    }
    if (after > record->peak_size) {
        record->peak_size = after;
        record->peak_bucket_bytes = (double)(capacity * LIB_BUCKET_BYTES);
        record->peak_entry_bytes = record->entry_bytes;
    }
    count(&insertion->seen, after > insertion->before ? inserted : found);
}

void *record_get_or_put(hm_map *map, const char *key, hm_supplier_fn supplier) {
    const struct insertion insertion = insertion_begins(map);
    void *value = real()->hm_get_or_put_if_absent(map, key, supplier);
    if (insertion.seen.record != NULL) {
        insertion_ends(&insertion, key, TRACE_get_or_put_inserted, TRACE_get_or_put_found);
    }
    return value;
}

bool record_put(hm_map *map, const char *key, void *value) {
    const struct insertion insertion = insertion_begins(map);
    const bool stored = real()->hm_put(map, key, value);
    if (insertion.seen.record != NULL) {
        insertion_ends(&insertion, key, TRACE_put_inserted, TRACE_put_found);
    }
    return stored;
}

void *record_get(const hm_map *map, const char *key) {
    void *value = real()->hm_get(map, key);
    const struct seen *seen = seen_of(map);
    if (seen->record != NULL) {
        count(seen, value != NULL ? TRACE_get_found : TRACE_get_missed);
    }
    return value;
}

void *record_delete(hm_map *map, const char *key) {
    /* A copy: the program's callbacks may call on other maps meanwhile. */
    const struct seen seen = *seen_of(map);
    struct record *record = seen.record;
    if (record == NULL) {
        return real()->hm_delete(map, key);
    }
    const size_t before = real()->hm_size(map);
    /* A map only grows until its first removal: it is judged there, at its
     * peak, and again only once it has doubled since, so that a map that
     * shrinks and grows in turn is judged at least at half its peak, in
     * O(n) amortised. Whether the key is there is not known beforehand
     * (finding out would call the program's hash once more). */
    if (before > 0 && before >= 2 * record->tried_size) {
        judge(record);
    }
    void *value = real()->hm_delete(map, key);
    const bool removed = real()->hm_size(map) < before;
    if (removed) {
        record->entry_bytes -= (double)lib_entry_bytes(strlen(key));
    }
    count(&seen, removed ? TRACE_delete_removed : TRACE_delete_missed);
    return value;
}

static void cleared(hm_map *map, enum trace_call call, void (*clear)(hm_map *)) {
    const struct seen *seen = seen_of(map);
    if (seen->record != NULL) {
        judge(seen->record);
        count(seen, call);
        seen->record->entry_bytes = 0.0;
    }
    clear(map);
}

void record_clear(hm_map *map) { cleared(map, TRACE_clear, real()->hm_clear); }

void record_clear_full(hm_map *map) { cleared(map, TRACE_clear_full, real()->hm_clear_full); }

/* The calls that only read the map: counted, then made. */
static void counted(const hm_map *map, enum trace_call call) {
    const struct seen *seen = seen_of(map);
    if (seen->record != NULL) {
        count(seen, call);
    }
}

void record_visit(const hm_map *map, hm_bucket_visitor_fn on_bucket, hm_entry_visitor_fn on_entry) {
    counted(map, TRACE_visit);
    real()->hm_visit(map, on_bucket, on_entry);
}

void record_print_structure(const hm_map *map) {
    counted(map, TRACE_print_structure);
    real()->hm_print_structure(map);
}

void record_bucket_stats(const hm_map *map) {
    counted(map, TRACE_bucket_stats);
    real()->bucketStats(map);
}

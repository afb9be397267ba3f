/*
 * libhashmap-trace.so: preloaded by `hashmap-check --run`, it defines the
 * library's thirteen functions under the library's own version node, so
 * that the program's calls reach it first, and forwards each call
 * unchanged to the real library (dlvsym(RTLD_NEXT, ...)). Around the calls
 * it keeps a record per map: where it was made and with which hash, its
 * calls and their outcomes, its growth, and its chains at its largest
 * state; at hm_destroy() or at exit it writes the record for the tool.
 *
 * It never changes what the program sees: every result is the real one;
 * the program's hash, supplier and visitors are called exactly as without
 * it (the chains are read from the entries' stored hashes, never by hashing
 * again); nothing goes to the program's standard output or error; and when
 * its own bookkeeping cannot allocate, the map goes unrecorded and the call
 * goes on as it would. No lock is held while the real library runs, since
 * the program's callbacks may call the library again.
 *
 * It needs nothing but libc: the real library is found at the first call,
 * through the program's own link.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for dlvsym(), dladdr1() */

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <hashmap.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "library.h"
#include "trace.h"

#ifndef HASHMAP_VERSION_NODE
#define HASHMAP_VERSION_NODE "HASHMAP_1"
#endif

/* ---- the real library --------------------------------------------------------- */

static struct {
    hm_map *(*create)(size_t, hm_hash_fn, float);
    void (*destroy)(hm_map *);
    void (*clear)(hm_map *);
    void (*clear_full)(hm_map *);
    size_t (*size)(const hm_map *);
    size_t (*capacity)(const hm_map *);
    void *(*get)(const hm_map *, const char *);
    void *(*get_or_put)(hm_map *, const char *, hm_supplier_fn);
    bool (*put)(hm_map *, const char *, void *);
    void *(*delete_)(hm_map *, const char *);
    void (*visit)(const hm_map *, hm_bucket_visitor_fn, hm_entry_visitor_fn);
    void (*print_structure)(const hm_map *);
    void (*bucket_stats)(const hm_map *);
} real;

static pthread_once_t resolve_once = PTHREAD_ONCE_INIT;
static atomic_bool resolved; /* read on every call, without pthread_once()'s call */

#define RESOLVE(field, name) \
    *(void **)&real.field = dlvsym(RTLD_NEXT, name, HASHMAP_VERSION_NODE) /* NOLINT */

static void resolve(void) {
    RESOLVE(create, "hm_create");
    RESOLVE(destroy, "hm_destroy");
    RESOLVE(clear, "hm_clear");
    RESOLVE(clear_full, "hm_clear_full");
    RESOLVE(size, "hm_size");
    RESOLVE(capacity, "hm_capacity");
    RESOLVE(get, "hm_get");
    RESOLVE(get_or_put, "hm_get_or_put_if_absent");
    RESOLVE(put, "hm_put");
    RESOLVE(delete_, "hm_delete");
    RESOLVE(visit, "hm_visit");
    RESOLVE(print_structure, "hm_print_structure");
    RESOLVE(bucket_stats, "bucketStats");
    atomic_store_explicit(&resolved, true, memory_order_release);
}

static inline void ready(void) {
    if (!atomic_load_explicit(&resolved, memory_order_acquire)) {
        pthread_once(&resolve_once, resolve);
    }
}

/* ---- records ------------------------------------------------------------------------ */

enum call {
#define CALL_ENUM(name) CALL_##name,
    TRACE_CALLS(CALL_ENUM)
#undef CALL_ENUM
        call_count
};

static const char *const call_names[call_count] = {
#define CALL_NAME(name) #name,
    TRACE_CALLS(CALL_NAME)
#undef CALL_NAME
};

/* One thread's counts of the calls on one map. Only that thread adds to
 * them, with plain loads and stores: a locked increment on every call
 * would be a fence, and would stall the lookups that the processor
 * otherwise overlaps. The report adds them up once no call on the map can
 * be running, as at hm_destroy(). */
struct tally {
    struct tally *next;
    const void *owner; /* the thread, as the address of its cache */
    _Atomic uint64_t calls[call_count];
};

struct record {
    hm_map *map;
    uint64_t id;
    hm_hash_fn hash;
    void *created_at; /* the return address of hm_create() */
    size_t buckets_asked;
    float load_factor;
    struct tally *tallies;              /* added to under the registry's lock */
    _Atomic uint64_t calls[call_count]; /* of threads whose tally could not be made */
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

static inline void count(const struct seen *seen, enum call call) {
    if (seen->tally != NULL) {
        _Atomic uint64_t *calls = &seen->tally->calls[call];
        atomic_store_explicit(calls, atomic_load_explicit(calls, memory_order_relaxed) + 1,
                              memory_order_relaxed);
    } else {
        atomic_fetch_add_explicit(&seen->record->calls[call], 1, memory_order_relaxed);
    }
}

static uint64_t calls_of(const struct record *record, enum call call) {
    uint64_t calls = atomic_load_explicit(&record->calls[call], memory_order_relaxed);
    for (const struct tally *tally = record->tallies; tally != NULL; tally = tally->next) {
        calls += atomic_load_explicit(&tally->calls[call], memory_order_relaxed);
    }
    return calls;
}

/* ---- the process's file ------------------------------------------------------------- */

static pthread_mutex_t file_lock = PTHREAD_MUTEX_INITIALIZER;
static int file_fd = -1;
static int directory_fd = -2; /* -2: not read yet; -1: no tool is listening */
static unsigned file_sequence;

static double now_ns(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec * 1e9 + (double)time.tv_nsec;
}

/* `text` with every byte outside the plain ones as %XX. */
static void put_path(FILE *out, const char *text) {
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; ++p) {
        const bool plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                           (*p >= '0' && *p <= '9') || *p == '/' || *p == '.' || *p == '_' ||
                           *p == '+' || *p == '-';
        if (plain) {
            fputc(*p, out);
        } else {
            fprintf(out, "%%%02X", *p);
        }
    }
}

static void put_program(FILE *out) {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    put_path(out, length > 0 ? path : program_invocation_name);
}

/* Writes one line into this process's file, made at its first line. */
static void write_line(const char *line, size_t length) {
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
            char *header = NULL;
            size_t size = 0;
            FILE *text = open_memstream(&header, &size);
            if (text != NULL) {
                fprintf(text, "process pid=%ld program=", (long)getpid());
                put_program(text);
                fputc('\n', text);
                if (fclose(text) == 0) {
                    ssize_t ignored = write(file_fd, header, size);
                    (void)ignored;
                }
                free(header);
            }
        }
    }
    if (file_fd >= 0) {
        ssize_t ignored = write(file_fd, line, length);
        (void)ignored;
    }
    pthread_mutex_unlock(&file_lock);
}

static void write_simple(const char *kind, uint64_t id) {
    char line[64];
    const int length = snprintf(line, sizeof line, "%s id=%llu\n", kind, (unsigned long long)id);
    write_line(line, (size_t)length);
}

/* ---- judging ---------------------------------------------------------------------------- */

/* The hashes of a map's entries, read where the library stores each one:
 * just before its key, in the entry's header. The visitor takes no
 * context: each thread collects into its own. */
struct collection {
    uint64_t *hashes;
    size_t count;
    size_t room;
    double entry_bytes;
    bool failed;
};

static _Thread_local struct collection *collecting;

static bool collect(size_t bucket, const char *key, void *value) {
    (void)bucket;
    (void)value;
    struct collection *c = collecting;
    if (c->count == c->room) {
        c->failed = true;
        return false;
    }
    uint64_t hash;
    memcpy(&hash, key - sizeof hash, sizeof hash);
    c->hashes[c->count++] = hash;
    c->entry_bytes += (double)lib_entry_bytes(strlen(key));
    return true;
}

/* Halves a table of `size` buckets, whose bucket b holds counts[b] keys,
 * into counts[0 .. size/2): bucket b of the smaller table holds what
 * buckets b and b + size/2 held. Tallies the chains of the table as it was
 * into `lengths`, when given. Returns the smaller table's longest chain. */
static uint32_t fold(uint32_t *counts, size_t size, size_t *lengths) {
    const size_t half = size / 2;
    uint32_t longest = 0;
    for (size_t b = 0; b < half; ++b) {
        if (lengths != NULL) {
            ++lengths[counts[b]];
            ++lengths[counts[b + half]];
        }
        counts[b] += counts[b + half];
        longest = counts[b] > longest ? counts[b] : longest;
    }
    if (size == 1 && lengths != NULL) {
        ++lengths[counts[0]];
    }
    return longest;
}

/*
 * Appends the chains that the hashes make at `capacity` and at every power
 * of two from `lowest` to `highest`, largest first, as "SIZE@L:C,L:C;...".
 * The bucket of a hash is its low bits, so one pass counts the keys into
 * the largest table, and each smaller one is folded from the one before,
 * in place, with no key read again.
 */
static bool put_chains(FILE *out, const uint64_t *hashes, size_t count, size_t capacity,
                       size_t lowest, size_t highest) {
    uint32_t *counts = calloc(highest, sizeof *counts);
    if (counts == NULL) {
        return false;
    }
    uint32_t longest = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t length = ++counts[hashes[i] & (highest - 1)];
        longest = length > longest ? length : longest;
    }
    const size_t smallest = capacity < lowest ? capacity : lowest;
    const char *between = "";
    bool ok = true;
    for (size_t size = highest; ok && size >= smallest; size /= 2) {
        size_t *lengths = NULL;
        if (size == capacity || size >= lowest) {
            lengths = calloc((size_t)longest + 1, sizeof *lengths);
            ok = lengths != NULL;
        }
        const uint32_t next_longest = fold(counts, size, lengths);
        if (lengths != NULL) {
            fprintf(out, "%s%zu@", between, size);
            const char *separator = "";
            for (size_t length = 0; length <= longest; ++length) {
                if (lengths[length] > 0) {
                    fprintf(out, "%s%zu:%zu", separator, length, lengths[length]);
                    separator = ",";
                }
            }
            between = ";";
            free(lengths);
        }
        longest = next_longest;
    }
    free(counts);
    return ok;
}

/*
 * Judges the map as it stands, if it holds more keys than at the state
 * judged before: its chains at its own capacity and at every power of two
 * from a sixteenth of its size to eight times it, which the tool needs to
 * weigh other load factors. Costs O(n): one walk of the map, one count of
 * its hashes, and a fold for each smaller table. It runs before the map
 * first shrinks from a size twice that of its last judging (see
 * hm_delete()), and before it is cleared, destroyed or left at exit.
 */
static void judge(struct record *record) {
    const size_t size = real.size(record->map);
    if (record->inherited || (record->judged != NULL && size <= record->judged_size)) {
        return;
    }
    record->tried_size = size;
    const size_t capacity = real.capacity(record->map);
    struct collection c = {malloc((size > 0 ? size : 1) * sizeof *c.hashes), 0, size, 0.0, false};
    size_t lowest = 1;
    while (lowest * 32 <= size) {
        lowest *= 2;
    }
    size_t highest = lowest;
    while (highest < 8 * size || highest < LIB_MAX_INITIAL_CAPACITY) {
        highest *= 2;
    }
    highest = highest > capacity ? highest : capacity;
    char *text = NULL;
    size_t text_size = 0;
    /* A chain's length is counted in 32 bits. */
    FILE *out = c.hashes != NULL && size <= UINT32_MAX ? open_memstream(&text, &text_size) : NULL;
    bool ok = out != NULL;
    if (ok) {
        collecting = &c;
        real.visit(record->map, NULL, collect);
        collecting = NULL;
        ok = !c.failed && c.count == size;
    }
    if (ok) {
        fprintf(out, " judged_size=%zu judged_capacity=%zu judged_entry_bytes=%.0f chains=", size,
                capacity, c.entry_bytes);
        ok = put_chains(out, c.hashes, c.count, capacity, lowest, highest);
    }
    if (out != NULL && fclose(out) == 0 && ok) {
        free(record->judged);
        record->judged = text;
        record->judged_size = size;
    } else {
        free(text);
    }
    free(c.hashes);
}

/* Where `address` lies: its object and its address in that object's own
 * terms (the load bias taken off), for the tool to name after the run. */
static void put_place(FILE *out, const char *name, const void *address) {
    Dl_info info;
    struct link_map *object = NULL;
    const char *path = NULL;
    uintptr_t offset = (uintptr_t)address;
    if (dladdr1(address, &info, (void **)&object, RTLD_DL_LINKMAP) != 0 && object != NULL) {
        offset = (uintptr_t)address - object->l_addr;
        path = object->l_name != NULL && object->l_name[0] != '\0' ? object->l_name : NULL;
    }
    fprintf(out, " %s_object=", name);
    if (path != NULL) {
        put_path(out, path);
    } else {
        put_program(out);
    }
    fprintf(out, " %s_address=%#llx", name, (unsigned long long)offset);
}

/* Writes the record of a map: it is judged as it stands first. */
static void report(struct record *record) {
    if (record->inherited) {
        return;
    }
    judge(record);
    char *text = NULL;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (out == NULL) {
        return;
    }
    fprintf(out, "map id=%llu", (unsigned long long)record->id);
    put_place(out, "created", record->created_at);
    void *hash;
    memcpy(&hash, &record->hash, sizeof hash);
    put_place(out, "hash", hash);
    fprintf(out,
            " buckets_asked=%zu load_factor=%.9g peak_size=%zu final_size=%zu capacity=%zu "
            "doublings=%zu worst_insert_ns=%.0f bucket_bytes=%.0f entry_bytes=%.0f",
            record->buckets_asked, (double)record->load_factor, record->peak_size,
            real.size(record->map), real.capacity(record->map), record->doublings,
            record->worst_insert_ns, record->peak_bucket_bytes, record->peak_entry_bytes);
    for (int call = 0; call < call_count; ++call) {
        fprintf(out, " %s=%llu", call_names[call],
                (unsigned long long)calls_of(record, (enum call)call));
    }
    fputs(record->judged != NULL ? record->judged : "", out);
    fputc('\n', out);
    if (fclose(out) == 0) {
        write_line(text, size);
    }
    free(text);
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

/* ---- fork and exit ----------------------------------------------------------------------- */

static void before_fork(void) {
    pthread_mutex_lock(&registry_lock);
    pthread_mutex_lock(&file_lock);
}

static void after_fork_in_parent(void) {
    pthread_mutex_unlock(&file_lock);
    pthread_mutex_unlock(&registry_lock);
}

/* A child reports the maps it makes, not those it inherits: it marks the
 * records it holds as its parent's, which it keeps (a leak checker sees
 * them held) but never judges or writes, and forgets its parent's file. */
static void after_fork_in_child(void) {
    if (file_fd >= 0) {
        close(file_fd);
    }
    file_fd = -1;
    file_sequence = 0;
    for (size_t i = 0; i < table_room; ++i) {
        if (table[i] != NULL) {
            table[i]->inherited = true;
        }
    }
    pthread_mutex_unlock(&file_lock);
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

/* ---- the thirteen functions ---------------------------------------------------------------- */

/* NOLINTBEGIN(misc-use-internal-linkage): each is the program's own entry point */

hm_map *hm_create(size_t buckets, hm_hash_fn hash, float max_load_factor) {
    ready();
    hm_map *map = real.create(buckets, hash, max_load_factor);
    if (map == NULL) {
        return NULL;
    }
    struct record *record = calloc(1, sizeof *record);
    if (record != NULL) {
        record->map = map;
        record->hash = hash;
        record->created_at = __builtin_return_address(0);
        record->buckets_asked = buckets;
        record->load_factor = max_load_factor;
        record->peak_bucket_bytes = (double)(real.capacity(map) * LIB_BUCKET_BYTES);
        if (!add_record(record)) {
            free(record);
            record = NULL;
        }
    }
    const uint64_t id = record != NULL ? record->id : 0;
    write_simple("created", id);
    if (record == NULL) {
        write_simple("unrecorded", 0);
    }
    return map;
}

void hm_destroy(hm_map *map) {
    ready();
    struct record *record = take_record(map);
    if (record != NULL) {
        report(record);
        free_record(record);
    }
    real.destroy(map);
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
        insertion.before = real.size(map);
        insertion.capacity = real.capacity(map);
        insertion.grows =
            lib_grows(insertion.before, (double)record->load_factor, (double)insertion.capacity);
        insertion.start = insertion.grows ? now_ns() : 0.0;
    }
    return insertion;
}

/* The bookkeeping once the call returned, and its count as `inserted` or
 * `found`. */
static void insertion_ends(const struct insertion *insertion, const char *key, enum call inserted,
                           enum call found) {
    struct record *record = insertion->seen.record;
    const size_t after = real.size(record->map);
    size_t capacity = insertion->capacity;
    if (insertion->grows && (capacity = real.capacity(record->map)) != insertion->capacity) {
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

void *hm_get_or_put_if_absent(hm_map *map, const char *key, hm_supplier_fn supplier) {
    ready();
    const struct insertion insertion = insertion_begins(map);
    void *value = real.get_or_put(map, key, supplier);
    if (insertion.seen.record != NULL) {
        insertion_ends(&insertion, key, CALL_get_or_put_inserted, CALL_get_or_put_found);
    }
    return value;
}

bool hm_put(hm_map *map, const char *key, void *value) {
    ready();
    const struct insertion insertion = insertion_begins(map);
    const bool stored = real.put(map, key, value);
    if (insertion.seen.record != NULL) {
        insertion_ends(&insertion, key, CALL_put_inserted, CALL_put_found);
    }
    return stored;
}

void *hm_get(const hm_map *map, const char *key) {
    ready();
    void *value = real.get(map, key);
    const struct seen *seen = seen_of(map);
    if (seen->record != NULL) {
        count(seen, value != NULL ? CALL_get_found : CALL_get_missed);
    }
    return value;
}

void *hm_delete(hm_map *map, const char *key) {
    ready();
    /* A copy: the program's callbacks may call on other maps meanwhile. */
    const struct seen seen = *seen_of(map);
    struct record *record = seen.record;
    if (record == NULL) {
        return real.delete_(map, key);
    }
    const size_t before = real.size(map);
    /* A map only grows until its first removal: it is judged there, at its
     * peak, and again only once it has doubled since, so that a map that
     * shrinks and grows in turn is judged at least at half its peak, in
     * O(n) amortised. Whether the key is there is not known beforehand
     * (finding out would call the program's hash once more). */
    if (before > 0 && before >= 2 * record->tried_size) {
        judge(record);
    }
    void *value = real.delete_(map, key);
    const bool removed = real.size(map) < before;
    if (removed) {
        record->entry_bytes -= (double)lib_entry_bytes(strlen(key));
    }
    count(&seen, removed ? CALL_delete_removed : CALL_delete_missed);
    return value;
}

static void cleared(hm_map *map, enum call call, void (*clear)(hm_map *)) {
    const struct seen *seen = seen_of(map);
    if (seen->record != NULL) {
        judge(seen->record);
        count(seen, call);
        seen->record->entry_bytes = 0.0;
    }
    clear(map);
}

void hm_clear(hm_map *map) {
    ready();
    cleared(map, CALL_clear, real.clear);
}

void hm_clear_full(hm_map *map) {
    ready();
    cleared(map, CALL_clear_full, real.clear_full);
}

size_t hm_size(const hm_map *map) {
    ready();
    return real.size(map);
}

size_t hm_capacity(const hm_map *map) {
    ready();
    return real.capacity(map);
}

void hm_visit(const hm_map *map, hm_bucket_visitor_fn on_bucket, hm_entry_visitor_fn on_entry) {
    ready();
    const struct seen *seen = seen_of(map);
    if (seen->record != NULL) {
        count(seen, CALL_visit);
    }
    real.visit(map, on_bucket, on_entry);
}

void hm_print_structure(const hm_map *map) {
    ready();
    const struct seen *seen = seen_of(map);
    if (seen->record != NULL) {
        count(seen, CALL_print_structure);
    }
    real.print_structure(map);
}

void bucketStats(const hm_map *map) {
    ready();
    const struct seen *seen = seen_of(map);
    if (seen->record != NULL) {
        count(seen, CALL_bucket_stats);
    }
    real.bucket_stats(map);
}

/* NOLINTEND(misc-use-internal-linkage) */

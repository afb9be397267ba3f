/*
 * Each thread counts its own calls on a map in a tally of its own, and
 * remembers the last maps it called on, so that a lookup costs the real
 * call, a compare and a store. The registry of records, keyed by the map's
 * handle, is locked only to add, find or take a record, never around the
 * real library.
 *
 * The recorder is a guest in the program:
 * - its memory comes from the kernel (pages.h), never from malloc();
 * - it keeps each map's handle turned (map_key), so that no word of its
 *   own holds a pointer to a map and a leak checker sees a map held only
 *   where the program holds it;
 * - a call that arrives while the same thread is inside the recorder's
 *   own bookkeeping (from a signal handler that interrupted it) goes
 *   straight to the library, counted as untraced, and never waits for a
 *   lock that the interrupted code holds;
 * - it walks a map only where the caller holds it, in a call on it: at a
 *   doubling, a removal, a clear or hm_destroy(). At exit, where other
 *   threads may still be changing their maps, a map keeps its last
 *   judgement unless the exiting thread is the only one left;
 * - errno is left as the real call left it.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for pthread_atfork(), \
                       O_DIRECTORY */

#include "recorder.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "chains.h"
#include "library.h"
#include "pages.h"
#include "probe.h"
#include "real.h"
#include "stack.h"
#include "text.h"
#include "writer.h"

/* A map's handle, turned into a value that is no address. */
typedef uintptr_t map_key;
#define KEY_TURN ((uintptr_t)0xa5a5a5a5a5a5a5a5u)

static map_key key_of(const hm_map *map) { return (uintptr_t)map ^ KEY_TURN; }

static hm_map *map_of(map_key key) {
    return (hm_map *)(key ^ KEY_TURN); /* NOLINT(performance-no-int-to-ptr) */
}

/* One thread's counts of the calls on one map. Only that thread adds to
 * them, with plain loads and stores: a locked increment on every call
 * would be a fence, and would stall the lookups that the processor
 * otherwise overlaps. The report adds them up. */
/* The comparisons of a thread's calls on a map in one phase of sampling:
 * its first calls, each walked, then the rest, of which some are. */
struct compared_sums {
    _Atomic uint64_t calls;  /* that hash a key, walked or not */
    _Atomic uint64_t walked; /* of those */
    _Atomic double sum;      /* the comparisons of the walked */
    _Atomic double hit_sum;  /* of those that found their key */
    _Atomic double square_sum;
    _Atomic double uniform; /* what uniform hashing would make of them */
};
enum { COMPARED_EVERY_FIRST = 1 << 16 }; /* calls of a thread on a map, each walked */

struct tally {
    struct tally *next;
    const void *owner; /* the thread, as the address of its cache */
    _Atomic uint64_t calls[trace_call_count];
    uint64_t epoch;     /* of the tool's control page, as this thread last saw it */
    uint32_t countdown; /* calls until the next walked one: 1 in the first phase */
    uint32_t gap_state; /* the sequence of gaps between walked calls */
    struct compared_sums phases[2];
};

struct record {
    map_key map;
    uint64_t id;
    hm_hash_fn hash; /* the program's; the map holds the trampoline of `slot` */
    unsigned slot;   /* PROBE_NO_SLOT: the pool was full */
    size_t buckets_asked;
    float load_factor;
    struct tally *_Atomic tallies;            /* added to under the registry's lock */
    _Atomic uint64_t calls[trace_call_count]; /* of threads whose tally could not be made */
    /* Written by the calls that change the map, one thread at a time as the
     * library's contract has it, and read by the report, which at exit may
     * run on another thread. */
    _Atomic size_t size;
    _Atomic size_t capacity;
    _Atomic size_t peak_size;
    _Atomic size_t doublings;
    _Atomic double worst_insert_ns;
    _Atomic double peak_bucket_bytes;
    _Atomic double peak_entry_bytes;
    double entry_bytes;            /* of the entries now in the map */
    size_t tried_size;             /* at the last judging, made or failed */
    _Atomic double unjudged_bytes; /* what the last judging needed and could not have */
    _Atomic size_t unjudged_size;  /* and the keys it was tried at */
    /* The fields of its last judged state, swapped under `judged_lock`: a
     * mutex, which a race detector in the program sees, as it does not see
     * the interposer's own atomics. */
    pthread_mutex_t judged_lock;
    struct judged_state judged;
    bool has_judged;
    size_t judged_size;
    bool inherited;    /* made by the parent of this process, which reports it */
    bool forked;       /* held by a child too, which counts its calls on it by its id */
    bool written_live; /* a live line of it was written: its id names it */
    struct record *next_retired;
    _Atomic uint64_t epoch;         /* of the tool's control page, when last reported live */
    pthread_mutex_t reporting_live; /* held by the thread that does so */
    bool reported_at_exit;          /* under `reporting_live`: no live line may follow */
    size_t frame_count;
    void *frames[]; /* of the call to hm_create(): its return address, then outward */
};

static size_t record_bytes(size_t frame_count) {
    return sizeof(struct record) + frame_count * sizeof(void *);
}

/* ---- the guard ------------------------------------------------------------------------- */

/* Each thread remembers the record of the map it called on last, and of a
 * few before, with its own tally of each. */
struct seen {
    map_key map;
    struct record *record; /* NULL: the map has none */
    struct tally *tally;   /* NULL: counted in the record itself */
    unsigned long generation;
};
enum { SEEN_SLOTS = 8 };

/* All that a thread keeps, at one address: whether it is inside the
 * recorder's bookkeeping, and the maps it called on last. */
struct thread_state {
    unsigned busy;
    struct seen last;
    struct seen slots[SEEN_SLOTS];
};
static _Thread_local struct thread_state thread;
static _Atomic uint64_t untraced_calls;
static _Atomic uint64_t untraced_maps; /* made by such calls */

/* Whether a call must go straight to the library: it came while this
 * thread was busy with the recorder (from a signal handler). */
static inline bool untraced(void) {
    if (thread.busy == 0) {
        return false;
    }
    atomic_fetch_add_explicit(&untraced_calls, 1, memory_order_relaxed);
    return true;
}

/* ---- the registry ---------------------------------------------------------------------- */

/* Every live record of this process, in an open-addressing table keyed by
 * the map's handle. A slot holds the handle beside its record, so that a
 * probe reads the table alone: with a record per map of a program of many
 * maps, each record read would be a cache miss. */
struct slot {
    map_key map;
    struct record *record; /* NULL: the slot is free */
};
static pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
static struct slot *table;
static size_t table_room; /* a power of two, or 0 */
static size_t table_used;
static uint64_t next_id;
static atomic_ulong generation; /* moved on when a record comes or goes */

static size_t slot_of(map_key map, size_t room) {
    uint64_t bits = (uint64_t)map;
    bits ^= bits >> 29;
    bits *= 0xbf58476d1ce4e5b9u;
    bits ^= bits >> 32;
    return (size_t)bits & (room - 1);
}

/* With the lock held: the slot of `map`, or the empty slot where it goes. */
static size_t find_slot(map_key map) {
    size_t slot = slot_of(map, table_room);
    while (table[slot].record != NULL && table[slot].map != map) {
        slot = (slot + 1) & (table_room - 1);
    }
    return slot;
}

static bool grow_table(void) {
    const size_t room = table_room > 0 ? 2 * table_room : 64;
    struct slot *grown = pages_alloc(room * sizeof *grown);
    if (grown == NULL) {
        return false;
    }
    for (size_t i = 0; i < table_room; ++i) {
        if (table[i].record != NULL) {
            size_t slot = slot_of(table[i].map, room);
            while (grown[slot].record != NULL) {
                slot = (slot + 1) & (room - 1);
            }
            grown[slot] = table[i];
        }
    }
    pages_free(table, table_room * sizeof *table);
    table = grown;
    table_room = room;
    return true;
}

static bool add_record(struct record *record) {
    bool added = false;
    pthread_mutex_lock(&registry_lock);
    if (2 * (table_used + 1) <= table_room || grow_table()) {
        record->id = ++next_id;
        table[find_slot(record->map)] = (struct slot){record->map, record};
        ++table_used;
        added = true;
        /* A thread may remember this handle as a map without a record. */
        atomic_fetch_add_explicit(&generation, 1, memory_order_release);
    }
    pthread_mutex_unlock(&registry_lock);
    return added;
}

/* With the lock held: this thread's tally in `record`, made at its first
 * call on the map; NULL when it cannot be made. */
static struct tally *tally_of(struct record *record) {
    const void *owner = &thread;
    struct tally *tally = atomic_load_explicit(&record->tallies, memory_order_acquire);
    while (tally != NULL && tally->owner != owner) {
        tally = tally->next;
    }
    if (tally == NULL && (tally = pages_alloc(sizeof *tally)) != NULL) {
        tally->owner = owner;
        tally->gap_state = 0x9e3779b9u;
        tally->countdown = 1;
        tally->epoch = atomic_load_explicit(&record->epoch, memory_order_relaxed);
        tally->next = atomic_load_explicit(&record->tallies, memory_order_relaxed);
        atomic_store_explicit(&record->tallies, tally, memory_order_release);
    }
    return tally;
}

/* A map other than the last: from its slot, or from the registry. */
static __attribute__((noinline)) struct seen *look_up(map_key map, unsigned long now) {
    struct seen *slot = &thread.slots[slot_of(map, SEEN_SLOTS)];
    if (slot->map != map || slot->generation != now) {
        const int error = errno;
        struct record *record = NULL;
        struct tally *tally = NULL;
        pthread_mutex_lock(&registry_lock);
        if (table_room > 0) {
            record = table[find_slot(map)].record;
            tally = record != NULL ? tally_of(record) : NULL;
        }
        pthread_mutex_unlock(&registry_lock);
        *slot = (struct seen){map, record, tally, now};
        errno = error;
    }
    thread.last = *slot;
    return &thread.last;
}

/* What this thread knows of `map`: its record, if it has one. What a
 * thread remembers holds for the generation it was looked up in. */
static inline struct seen seen_of(const hm_map *map) {
    const map_key key = key_of(map);
    const unsigned long now = atomic_load_explicit(&generation, memory_order_acquire);
    if (__builtin_expect(thread.last.map == key && thread.last.generation == now, 1)) {
        return thread.last;
    }
    return *look_up(key, now);
}

/* Takes the record of `map` out of the table; the caller frees it. */
static struct record *take_record(map_key map) {
    struct record *record = NULL;
    pthread_mutex_lock(&registry_lock);
    if (table_room > 0) {
        size_t slot = find_slot(map);
        record = table[slot].record;
        if (record != NULL) {
            /* Linear probing: the entries after the hole move up. */
            table[slot].record = NULL;
            --table_used;
            for (size_t next = (slot + 1) & (table_room - 1); table[next].record != NULL;
                 next = (next + 1) & (table_room - 1)) {
                const struct slot moved = table[next];
                table[next].record = NULL;
                table[find_slot(moved.map)] = moved;
            }
            atomic_fetch_add_explicit(&generation, 1, memory_order_release);
        }
    }
    pthread_mutex_unlock(&registry_lock);
    return record;
}

/* ---- maps destroyed untraced ----------------------------------------------------------- */

/*
 * hm_destroy() from a signal handler that interrupted the recorder goes
 * straight to the library, and the map's record would stay in the
 * registry, to be walked at exit after its map was freed, or taken for a
 * map made later at the same address. The handler notes the handle here,
 * with a store that needs no lock, and the next call that is not in a
 * handler takes the record out: the map goes unreported, as the call that
 * went untraced says. Past the room here, no map is walked at exit.
 */
enum { UNTRACED_DESTROYS = 256 };
static _Atomic map_key untraced_destroys[UNTRACED_DESTROYS];
static _Atomic unsigned untraced_destroy_count;
static atomic_bool untraced_destroys_lost;
static _Atomic uint64_t forgotten_maps; /* their records taken out, unreported */

static void note_untraced_destroy(const hm_map *map) {
    const unsigned at = atomic_fetch_add(&untraced_destroy_count, 1);
    if (at < UNTRACED_DESTROYS) {
        atomic_store(&untraced_destroys[at], key_of(map));
    } else {
        atomic_store(&untraced_destroys_lost, true);
    }
}

static void free_record(struct record *record);

/* With the thread busy, and not in a handler: forgets the records of the
 * maps destroyed untraced. */
static void forget_untraced_destroys(void) {
    const unsigned noted = atomic_load_explicit(&untraced_destroy_count, memory_order_relaxed);
    if (__builtin_expect(noted == 0, 1)) {
        return;
    }
    const unsigned count = noted < UNTRACED_DESTROYS ? noted : UNTRACED_DESTROYS;
    for (unsigned i = 0; i < count; ++i) {
        const map_key map = atomic_exchange(&untraced_destroys[i], 0);
        struct record *record = map != 0 ? take_record(map) : NULL;
        if (record != NULL) {
            atomic_fetch_add_explicit(&forgotten_maps, 1, memory_order_relaxed);
            free_record(record);
        }
    }
    /* A handle noted meanwhile keeps the count, and is forgotten next time. */
    unsigned expected = noted;
    atomic_compare_exchange_strong(&untraced_destroy_count, &expected, 0);
}

/* ---- the tallies ----------------------------------------------------------------------- */

static void report_live(struct record *record, uint64_t epoch);

/* Counts a call, made by a thread that holds the map as the library's
 * contract has it; where the tool has asked for the maps as they are, the
 * first such call on each map reports it. */
static inline void count_in(struct record *record, struct tally *tally, enum trace_call call) {
    if (__builtin_expect(tally != NULL, 1)) {
        _Atomic uint64_t *calls = &tally->calls[call];
        atomic_store_explicit(calls, atomic_load_explicit(calls, memory_order_relaxed) + 1,
                              memory_order_relaxed);
    } else {
        atomic_fetch_add_explicit(&record->calls[call], 1, memory_order_relaxed);
    }
    /* The epoch is compared with the thread's own copy, on the line that it
     * has just counted on, so that a run where the tool never asks pays for
     * one load of a page that nobody writes. */
    const uint64_t epoch = __atomic_load_n(&writer_control()->epoch, __ATOMIC_RELAXED);
    uint64_t *seen = tally != NULL ? &tally->epoch : NULL;
    if (__builtin_expect(seen != NULL
                             ? epoch != *seen
                             : epoch != atomic_load_explicit(&record->epoch, memory_order_relaxed),
                         0)) {
        if (seen != NULL) {
            *seen = epoch;
        }
        report_live(record, epoch);
    }
}

static inline void count(const struct seen *seen, enum trace_call call) {
    count_in(seen->record, seen->tally, call);
}

/* ---- the comparisons ------------------------------------------------------------------- */

static inline void add_to(_Atomic uint64_t *count, uint64_t more) {
    atomic_store_explicit(count, atomic_load_explicit(count, memory_order_relaxed) + more,
                          memory_order_relaxed);
}

static inline void add_real(_Atomic double *sum, double more) {
    atomic_store_explicit(sum, atomic_load_explicit(sum, memory_order_relaxed) + more,
                          memory_order_relaxed);
}

/* The gap to the next walked call, 1 to 127: a fixed sequence, so that a
 * program of one thread gets the same figures on every run, and not a
 * fixed step, which a program that cycles through its keys would alias. */
static uint32_t next_gap(uint32_t *state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return 1 + x % 127;
}

/* What probe_begin() made of a call: walked in the phase of that number,
 * or not walked. */
enum { PROBE_SKIPPED = -1 };

/* Arms `probe` for a call of this thread on the map of `record` with
 * `key`, where the call is one to walk: where the caller counted the
 * call down to its walk (`due`), or where the countdown says so now. */
static int probe_begin(struct record *record, struct tally *tally, struct probe *probe,
                       const hm_map *map, const char *key, bool due) {
    if (record == NULL || tally == NULL) {
        return PROBE_SKIPPED;
    }
    if (record->slot == PROBE_NO_SLOT) {
        /* Never due: its calls cannot be walked. */
        tally->countdown = UINT32_MAX;
        return PROBE_SKIPPED;
    }
    if (!due && (tally->countdown == 0 || --tally->countdown != 0)) {
        return PROBE_SKIPPED;
    }
    int phase = 1;
    struct compared_sums *first = &tally->phases[0];
    if (atomic_load_explicit(&first->calls, memory_order_relaxed) < COMPARED_EVERY_FIRST) {
        phase = 0;
        add_to(&first->calls, 1);
        tally->countdown = 1;
    } else {
        tally->countdown = next_gap(&tally->gap_state);
    }
    probe_arm(probe, map, key, record->slot);
    return phase;
}

/* Adds what the call's walk found, where it was armed and made. */
static void probe_end(struct tally *tally, struct probe *probe, int phase) {
    if (phase == PROBE_SKIPPED) {
        return;
    }
    probe_disarm(probe);
    if (probe->done) {
        struct compared_sums *sums = &tally->phases[phase];
        const double compared = (double)probe->compared;
        add_to(&sums->walked, 1);
        add_real(&sums->sum, compared);
        add_real(&sums->hit_sum, probe->found ? compared : 0.0);
        add_real(&sums->square_sum, compared * compared);
        add_real(&sums->uniform, probe->uniform);
    }
}

/* The calls of a tally that hash a key. */
static uint64_t hashing_calls(const struct tally *tally) {
    uint64_t calls = 0;
    for (size_t i = 0; i < trace_found_count; ++i) {
        calls += atomic_load_explicit(&tally->calls[trace_found_calls[i]], memory_order_relaxed);
    }
    for (size_t i = 0; i < trace_missed_count; ++i) {
        calls += atomic_load_explicit(&tally->calls[trace_missed_calls[i]], memory_order_relaxed);
    }
    return calls;
}

/* What the record's tallies add up to, as a line gives it: each phase's
 * walked calls stand for all its calls. A later phase of fewer than two
 * walks is estimated from both phases' walks. */
static struct record_compared compared_of(const struct record *record) {
    struct record_compared out = {
        0, 0, 0.0, 0.0, 0.0, 0.0, record->slot == PROBE_NO_SLOT ? "pool_full" : "walked"};
    for (const struct tally *tally = atomic_load_explicit(&record->tallies, memory_order_acquire);
         tally != NULL; tally = tally->next) {
        double calls[2];
        double walked[2];
        double sum[2];
        double hits[2];
        double squares[2];
        double uniform[2];
        for (int p = 0; p < 2; ++p) {
            const struct compared_sums *sums = &tally->phases[p];
            calls[p] = (double)atomic_load_explicit(&sums->calls, memory_order_relaxed);
            if (p == 1) {
                /* The later phase's calls are the rest of those that hash. */
                const double hashing = (double)hashing_calls(tally);
                calls[1] = hashing > calls[0] ? hashing - calls[0] : 0.0;
            }
            walked[p] = (double)atomic_load_explicit(&sums->walked, memory_order_relaxed);
            sum[p] = atomic_load_explicit(&sums->sum, memory_order_relaxed);
            hits[p] = atomic_load_explicit(&sums->hit_sum, memory_order_relaxed);
            squares[p] = atomic_load_explicit(&sums->square_sum, memory_order_relaxed);
            uniform[p] = atomic_load_explicit(&sums->uniform, memory_order_relaxed);
        }
        for (int p = 0; p < 2; ++p) {
            double n = walked[p];
            double s = sum[p];
            double h = hits[p];
            double q = squares[p];
            double u = uniform[p];
            if (p == 1 && n < 2.0 && calls[1] > n) {
                n += walked[0];
                s += sum[0];
                h += hits[0];
                q += squares[0];
                u += uniform[0];
            }
            if (n <= 0.0 || calls[p] <= 0.0) {
                continue;
            }
            const double scale = calls[p] / n;
            out.probed += (uint64_t)calls[p];
            out.walked += (uint64_t)walked[p];
            out.compared += s * scale;
            out.compared_hits += h * scale;
            out.uniform += u * scale;
            if (calls[p] > walked[p] && n >= 2.0) {
                /* The variance of the mean of n draws from the calls, drawn
                 * without replacement, times the calls squared. */
                const double mean = s / n;
                const double spread = (q - s * mean) / (n - 1.0);
                out.compared_variance += calls[p] * calls[p] * (spread > 0.0 ? spread : 0.0) / n *
                                         (1.0 - walked[p] / calls[p]);
            }
        }
    }
    return out;
}

static uint64_t calls_of(const struct record *record, enum trace_call call) {
    uint64_t calls = atomic_load_explicit(&record->calls[call], memory_order_relaxed);
    for (const struct tally *tally = atomic_load_explicit(&record->tallies, memory_order_acquire);
         tally != NULL; tally = tally->next) {
        calls += atomic_load_explicit(&tally->calls[call], memory_order_relaxed);
    }
    return calls;
}

/* ---- judging and reporting ------------------------------------------------------------- */

static size_t thread_count(void);

static double now_ns(void) { return (double)record_clock_ns(); }

static void lock_judged(struct record *record) { pthread_mutex_lock(&record->judged_lock); }

static void unlock_judged(struct record *record) { pthread_mutex_unlock(&record->judged_lock); }

/*
 * Judges the map as it stands, where the caller holds it, if it holds more
 * keys than at the state judged before. A judging that cannot have its
 * memory leaves the last one, and says what it needed.
 */
static void judge(struct record *record, const char *when) {
    hm_map *map = map_of(record->map);
    const size_t size = REAL(hm_size)(map);
    if (record->inherited || (record->has_judged && size <= record->judged_size)) {
        return;
    }
    record->tried_size = size;
    struct judged_state judged = {0};
    double needed = 0.0;
    /* The keys go with the judged state; where they cannot be written
     * (the disk is full), the map is judged without them. */
    uint64_t keys_at = 0;
    const bool keys = writer_control()->keys != 0 && writer_keys_begin(&keys_at);
    bool ok = judge_chains(map, when, keys, keys_at, &judged, &needed);
    if (keys) {
        writer_keys_end();
    }
    if (!ok && keys) {
        ok = judge_chains(map, when, false, 0, &judged, &needed);
    }
    if (ok) {
        lock_judged(record);
        judged_state_free(&record->judged);
        record->judged = judged;
        record->has_judged = true;
        record->judged_size = size;
        unlock_judged(record);
        atomic_store_explicit(&record->unjudged_bytes, 0.0, memory_order_relaxed);
        atomic_store_explicit(&record->unjudged_size, 0, memory_order_relaxed);
    } else {
        atomic_store_explicit(&record->unjudged_bytes, needed, memory_order_relaxed);
        atomic_store_explicit(&record->unjudged_size, size, memory_order_relaxed);
    }
    if (!ok) {
        judged_state_free(&judged);
    }
}

/* A map that this process inherited: its parent reports it, and this
 * process writes only its own calls on it, where it made any. */
static void report_inherited(const struct record *record) {
    struct record_inherited line;
    line.id = record->id;
    bool any = false;
    for (int call = 0; call < trace_call_count; ++call) {
        line.calls[call] = calls_of(record, (enum trace_call)call);
        any |= line.calls[call] > 0;
    }
    line.compared = compared_of(record);
    if (any) {
        write_inherited(&line);
    }
}

/* The line of a map, reported at `when` with `threads` running, its
 * callers rendered into `callers`, which the caller frees. */
static void fill_line(const struct record *record, const char *when, size_t threads,
                      struct record_map *out, struct text *callers) {
    struct record_map line;
    memset(&line, 0, sizeof line);
    line.id = record->id;
    line.alike = 1;
    place_of(record->frames[0], &line.created_object, &line.created_address);
    text_init(callers);
    render_frames(record->frames + 1, record->frame_count - 1, callers);
    line.callers = callers->data != NULL ? callers->data : "";
    void *hash;
    memcpy(&hash, &record->hash, sizeof hash);
    place_of(hash, &line.hash_object, &line.hash_address);
    line.buckets_asked = record->buckets_asked;
    line.load_factor = (double)record->load_factor;
    line.peak_size = atomic_load_explicit(&record->peak_size, memory_order_relaxed);
    line.final_size = atomic_load_explicit(&record->size, memory_order_relaxed);
    line.capacity = atomic_load_explicit(&record->capacity, memory_order_relaxed);
    line.doublings = atomic_load_explicit(&record->doublings, memory_order_relaxed);
    line.worst_insert_ns = atomic_load_explicit(&record->worst_insert_ns, memory_order_relaxed);
    line.bucket_bytes = atomic_load_explicit(&record->peak_bucket_bytes, memory_order_relaxed);
    line.entry_bytes = atomic_load_explicit(&record->peak_entry_bytes, memory_order_relaxed);
    line.reported_at = when;
    line.written_ns = record_clock_ns();
    line.threads = threads;
    line.unjudged_bytes = atomic_load_explicit(&record->unjudged_bytes, memory_order_relaxed);
    line.unjudged_size = atomic_load_explicit(&record->unjudged_size, memory_order_relaxed);
    for (int call = 0; call < trace_call_count; ++call) {
        line.calls[call] = calls_of(record, (enum trace_call)call);
    }
    line.compared = compared_of(record);
    *out = line;
}

/* Writes `line`, of `record`, with its last judged state. */
static void write_line_of(struct record *record, const struct record_map *line) {
    lock_judged(record);
    write_map(line, record->has_judged ? &record->judged.fields : NULL);
    unlock_judged(record);
}

/* Writes the record of a map, reported at `when` with `threads` running. */
static void report(struct record *record, const char *when, size_t threads) {
    if (record->inherited) {
        report_inherited(record);
        return;
    }
    struct record_map line;
    struct text callers;
    fill_line(record, when, threads, &line, &callers);
    write_line_of(record, &line);
    text_free(&callers);
}

/* The map as it is, for the tool's report while the program runs: judged
 * here, in a call of a thread that holds it, never by another thread. One
 * thread at a time; the others go on. A map that its parent reports is
 * left to the parent. */
static __attribute__((noinline)) void report_live(struct record *record, uint64_t epoch) {
    if (record->inherited || pthread_mutex_trylock(&record->reporting_live) != 0) {
        return;
    }
    /* A lookup counts outside the guard: the report is made inside it. */
    ++thread.busy;
    if (!record->reported_at_exit &&
        atomic_load_explicit(&record->epoch, memory_order_relaxed) != epoch) {
        const int error = errno;
        atomic_store_explicit(&record->epoch, epoch, memory_order_relaxed);
        judge(record, "live");
        record->written_live = true;
        report(record, "live", thread_count());
        errno = error;
    }
    --thread.busy;
    pthread_mutex_unlock(&record->reporting_live);
}

/* Judges the map where the caller holds it, at `when`, and writes what
 * was judged at once, as a live line that a later line of the map
 * replaces: a process that ends without its exit handlers (a signal, as
 * servers are stopped) leaves each map's last judgement in its file. */
static void judge_and_write(struct record *record, const char *when) {
    const size_t judged = record->judged_size;
    judge(record, when);
    /* At exit, where threads still run, a map's exit line is its last: a
     * thread never writes a live one after it. */
    if (record->judged_size != judged && !record->inherited &&
        pthread_mutex_trylock(&record->reporting_live) == 0) {
        if (!record->reported_at_exit) {
            record->written_live = true;
            report(record, "live", 0);
        }
        pthread_mutex_unlock(&record->reporting_live);
    }
}

static void free_record(struct record *record) {
    struct tally *tally = atomic_load_explicit(&record->tallies, memory_order_relaxed);
    while (tally != NULL) {
        struct tally *next = tally->next;
        pages_free(tally, sizeof *tally);
        tally = next;
    }
    judged_state_free(&record->judged);
    pages_free(record, record_bytes(record->frame_count));
}

/* The threads of this process, read without allocating; 0 when unknown. */
static size_t thread_count(void) {
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    size_t threads = 0;
    char buffer[512]; /* small: the exiting thread's stack may be */
    long got;
    while ((got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < got;) {
            /* struct linux_dirent64: d_ino, d_off, d_reclen, d_type, d_name */
            unsigned short length;
            memcpy(&length, buffer + at + 16, sizeof length);
            threads += buffer[at + 19] != '.';
            at += length;
        }
    }
    close(fd);
    return threads;
}

/* ---- alike maps, folded ------------------------------------------------------------------ */

/*
 * A program that makes a map per object or per request destroys many maps
 * that are alike: made at one stack, with one hash, load factor and
 * request, and ended with the same sizes, calls and judged chains. Their
 * lines would differ only in their ids and times, so one stands for them
 * all. The first map of a fold is written as it is destroyed; after it,
 * the fold writes the maps it took since its last line, as one line with
 * their count (`alike`), each time its count reaches a power of two, and
 * at an exec and at exit. A process killed at any moment so leaves at
 * least half of each fold's maps written. A map folds only where its id
 * names no other line: it wrote no live line, and no child holds it.
 * The folds take memory of their own, FOLDS_MOST at most; past them, and
 * for a map whose chains are long, a map is written as itself.
 */
enum { FOLDS_MOST = 4096, FOLD_ROOM = 2 * FOLDS_MOST, FOLD_CHAINS_MOST = 2048 };

struct fold {
    uint64_t digest;
    struct record *first; /* the record of its first map, kept; NULL: a free slot */
    uint64_t *words;      /* the first map's likeness(), which no call changes now */
    size_t word_count;
    uint64_t count;      /* its maps, the first among them */
    uint64_t pending;    /* of those, the maps taken since its last line */
    uint64_t pending_id; /* the first of them */
    double pending_worst_ns;
};

static pthread_mutex_t fold_lock = PTHREAD_MUTEX_INITIALIZER;
static struct fold *folds; /* FOLD_ROOM slots, made at the first fold */
static size_t fold_count;
static atomic_bool exiting; /* set before the exit handler writes the folds */

/* What two maps alike agree on, apart from their chains and the word of
 * their judging: a record's words. */
enum { LIKENESS_FIXED = 19 + trace_call_count, LIKENESS_MOST = LIKENESS_FIXED + STACK_MOST };

static uint64_t bits_of(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

static size_t likeness(const struct record *record, uint64_t words[LIKENESS_MOST]) {
    size_t n = 0;
    uint64_t hash;
    memcpy(&hash, &record->hash, sizeof hash);
    uint32_t factor;
    memcpy(&factor, &record->load_factor, sizeof factor);
    words[n++] = hash;
    words[n++] = record->buckets_asked;
    words[n++] = factor;
    words[n++] = atomic_load_explicit(&record->size, memory_order_relaxed);
    words[n++] = atomic_load_explicit(&record->capacity, memory_order_relaxed);
    words[n++] = atomic_load_explicit(&record->peak_size, memory_order_relaxed);
    words[n++] = atomic_load_explicit(&record->doublings, memory_order_relaxed);
    words[n++] = bits_of(atomic_load_explicit(&record->peak_bucket_bytes, memory_order_relaxed));
    words[n++] = bits_of(atomic_load_explicit(&record->peak_entry_bytes, memory_order_relaxed));
    words[n++] = bits_of(atomic_load_explicit(&record->unjudged_bytes, memory_order_relaxed));
    words[n++] = atomic_load_explicit(&record->unjudged_size, memory_order_relaxed);
    words[n++] = record->has_judged;
    words[n++] = record->has_judged ? record->judged.fields.judged_size : 0;
    words[n++] = record->has_judged ? record->judged.fields.judged_capacity : 0;
    words[n++] = record->has_judged ? bits_of(record->judged.fields.judged_entry_bytes) : 0;
    words[n++] = record->frame_count;
    for (int call = 0; call < trace_call_count; ++call) {
        words[n++] = calls_of(record, (enum trace_call)call);
    }
    /* Maps alike in their calls may still have made different comparisons. */
    const struct record_compared compared = compared_of(record);
    words[n++] = compared.walked;
    words[n++] = bits_of(compared.compared);
    words[n++] = bits_of(compared.uniform);
    for (size_t i = 0; i < record->frame_count; ++i) {
        uintptr_t frame;
        memcpy(&frame, &record->frames[i], sizeof frame);
        words[n++] = frame;
    }
    return n;
}

static const char *judged_word(const struct record *record) {
    return record->has_judged ? record->judged.fields.judged_at : "";
}

static uint64_t digest_of(const uint64_t *words, size_t count, const struct record *record) {
    uint64_t digest = 0x243f6a8885a308d3u;
    const char *chains = record->judged.fields.chains;
    for (size_t i = 0; i < count; ++i) {
        digest = (digest ^ words[i]) * 0x9e3779b97f4a7c15u;
        digest ^= digest >> 29;
    }
    for (size_t i = 0; record->has_judged && i < record->judged.chains_length; ++i) {
        digest = (digest ^ (unsigned char)chains[i]) * 0x100000001b3u;
    }
    return digest ^ strlen(judged_word(record));
}

static bool alike(const struct record *record, const uint64_t *words, size_t count,
                  const struct fold *fold) {
    const struct record *other = fold->first;
    if (fold->word_count != count || memcmp(words, fold->words, count * sizeof *words) != 0 ||
        strcmp(judged_word(record), judged_word(other)) != 0) {
        return false;
    }
    const struct judged_state *judged = &record->judged;
    const struct judged_state *other_judged = &other->judged;
    return !record->has_judged ||
           (judged->chains_length == other_judged->chains_length &&
            memcmp(judged->fields.chains, other_judged->fields.chains, judged->chains_length) == 0);
}

/* With `fold_lock` held: writes the maps that `fold` took since its last line. */
static void write_fold(struct fold *fold) {
    struct record_map line;
    struct text callers;
    fill_line(fold->first, "destroy", 0, &line, &callers);
    line.id = fold->pending_id;
    line.alike = fold->pending;
    line.worst_insert_ns = fold->pending_worst_ns;
    write_line_of(fold->first, &line);
    text_free(&callers);
    fold->pending = 0;
    fold->pending_worst_ns = 0.0;
}

/* Writes every fold's maps not yet written: at an exec and at exit. */
static void write_folds(void) {
    pthread_mutex_lock(&fold_lock);
    for (size_t i = 0; folds != NULL && i < FOLD_ROOM; ++i) {
        if (folds[i].first != NULL && folds[i].pending > 0) {
            write_fold(&folds[i]);
        }
    }
    pthread_mutex_unlock(&fold_lock);
}

enum fold_outcome {
    FOLD_NONE,  /* the map is written as itself, and its record freed */
    FOLD_FIRST, /* ... written as itself, and its record kept as its fold's */
    FOLD_ALIKE, /* the map is counted in its fold, which writes it */
};

/* A map destroyed, and judged: into its fold where it is alike to one. */
static enum fold_outcome fold_destroyed(struct record *record) {
    if (record->inherited || record->forked || record->written_live ||
        (record->has_judged && record->judged.chains_length > FOLD_CHAINS_MOST)) {
        return FOLD_NONE;
    }
    uint64_t words[LIKENESS_MOST];
    const size_t count = likeness(record, words);
    const uint64_t digest = digest_of(words, count, record);
    enum fold_outcome outcome = FOLD_NONE;
    pthread_mutex_lock(&fold_lock);
    /* Once exit has begun, the folds are written, or being written: a map
     * that a thread still running destroys is written as itself. */
    if (atomic_load(&exiting)) {
        pthread_mutex_unlock(&fold_lock);
        return FOLD_NONE;
    }
    if (folds == NULL) {
        folds = pages_alloc(FOLD_ROOM * sizeof *folds);
    }
    size_t slot = (size_t)digest & (FOLD_ROOM - 1);
    while (folds != NULL && folds[slot].first != NULL &&
           (folds[slot].digest != digest || !alike(record, words, count, &folds[slot]))) {
        slot = (slot + 1) & (FOLD_ROOM - 1);
    }
    struct fold *fold = folds != NULL ? &folds[slot] : NULL;
    if (fold != NULL && fold->first != NULL) {
        ++fold->count;
        if (fold->pending++ == 0) {
            fold->pending_id = record->id;
        }
        const double took = atomic_load_explicit(&record->worst_insert_ns, memory_order_relaxed);
        fold->pending_worst_ns = took > fold->pending_worst_ns ? took : fold->pending_worst_ns;
        if ((fold->count & (fold->count - 1)) == 0) {
            write_fold(fold);
        }
        outcome = FOLD_ALIKE;
    } else if (fold != NULL && fold_count < FOLDS_MOST) {
        uint64_t *kept = pages_alloc(count * sizeof *kept);
        if (kept != NULL) {
            memcpy(kept, words, count * sizeof *kept);
            *fold = (struct fold){digest, record, kept, count, 1, 0, 0, 0.0};
            ++fold_count;
            outcome = FOLD_FIRST;
        }
    }
    pthread_mutex_unlock(&fold_lock);
    return outcome;
}

/* ---- fork and exit --------------------------------------------------------------------- */

static void before_fork(void) {
    ++thread.busy;
    pthread_mutex_lock(&fold_lock);
    pthread_mutex_lock(&registry_lock);
    writer_before_fork();
    pages_before_fork();
}

/* The maps alive now are the child's too, which names them by their ids:
 * they are written as themselves. */
static void after_fork_in_parent(void) {
    pages_after_fork();
    writer_after_fork();
    for (size_t i = 0; i < table_room; ++i) {
        if (table[i].record != NULL) {
            table[i].record->forked = true;
        }
    }
    pthread_mutex_unlock(&registry_lock);
    pthread_mutex_unlock(&fold_lock);
    --thread.busy;
}

static void restart_counts(_Atomic uint64_t calls[trace_call_count]) {
    for (int call = 0; call < trace_call_count; ++call) {
        atomic_store_explicit(&calls[call], 0, memory_order_relaxed);
    }
}

/* Counts the calls on `record` from nought again: its own and each
 * thread's tally. */
static void restart_record_counts(struct record *record) {
    restart_counts(record->calls);
    for (struct tally *tally = atomic_load_explicit(&record->tallies, memory_order_relaxed);
         tally != NULL; tally = tally->next) {
        restart_counts(tally->calls);
        memset(tally->phases, 0, sizeof tally->phases);
    }
}

/* A child reports the maps it makes, not those it inherits: it marks the
 * records it holds as its parent's, which it keeps but never judges, and
 * counts its own calls on them from nought, for the parent's map. Its
 * only thread is this one, so the other threads' tallies are still. It
 * begins a file of its own. */
static void after_fork_in_child(void) {
    pages_after_fork();
    writer_in_child();
    for (size_t i = 0; i < table_room; ++i) {
        struct record *record = table[i].record;
        if (record == NULL) {
            continue;
        }
        record->inherited = true;
        restart_record_counts(record);
    }
    /* The folds are the parent's, which writes them; the child's own
     * maps, in a file of its own, begin folds anew. */
    for (size_t i = 0; folds != NULL && i < FOLD_ROOM; ++i) {
        if (folds[i].first != NULL) {
            free_record(folds[i].first);
            pages_free(folds[i].words, folds[i].word_count * sizeof *folds[i].words);
        }
    }
    if (folds != NULL) {
        memset(folds, 0, FOLD_ROOM * sizeof *folds);
    }
    fold_count = 0;
    next_id = 0;
    pthread_mutex_unlock(&registry_lock);
    pthread_mutex_unlock(&fold_lock);
    --thread.busy;
}

__attribute__((constructor)) static void start(void) {
    ++thread.busy;
    writer_begin();
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    --thread.busy;
}

static atomic_bool left; /* the process is a hashmap-check: its maps are its own */

/* Called by hashmap-check as it starts, where it is traced by another:
 * its maps are the tool's, not the program's, and go unrecorded. */
__attribute__((visibility("default"))) void hashmap_trace_leave(void);
void hashmap_trace_leave(void) {
    const int error = errno;
    ++thread.busy;
    if (!atomic_exchange(&left, true)) {
        write_tool((uint64_t)getpid());
    }
    --thread.busy;
    errno = error;
}

void record_child(long pid) {
    const int error = errno;
    ++thread.busy;
    write_child((uint64_t)pid);
    --thread.busy;
    errno = error;
}

/* The calls of this process on the maps it inherited, written where an
 * exec is about to end its image, and counted from nought again, in case
 * the exec fails. */
static void report_inherited_before_exec(void) {
    pthread_mutex_lock(&registry_lock);
    for (size_t i = 0; i < table_room; ++i) {
        struct record *record = table[i].record;
        if (record == NULL || !record->inherited) {
            continue;
        }
        report_inherited(record);
        restart_record_counts(record);
    }
    pthread_mutex_unlock(&registry_lock);
}

void record_exec(const char *path, bool traced) {
    const int error = errno;
    ++thread.busy;
    write_folds();
    report_inherited_before_exec();
    write_exec(path, traced);
    --thread.busy;
    errno = error;
}

/* At exit, the maps still alive are reported; a map is walked to be judged
 * as it stands only when no other thread is left that could be changing
 * it. Their records leave the registry all at once, so that no other
 * thread can free one meanwhile, and are kept, not freed: a thread that
 * the program leaves running may still be in a call on one of them. */
__attribute__((destructor)) static void finish(void) {
    ++thread.busy;
    atomic_store(&exiting, true);
    forget_untraced_destroys();
    /* A map destroyed untraced whose handle could not be noted may still
     * have its record: then none is walked. */
    const size_t threads = atomic_load(&untraced_destroys_lost) ? 0 : thread_count();
    struct record *records = NULL;
    pthread_mutex_lock(&registry_lock);
    for (size_t i = 0; i < table_room; ++i) {
        if (table[i].record != NULL) {
            table[i].record->next_retired = records;
            records = table[i].record;
            table[i].record = NULL;
        }
    }
    table_used = 0;
    atomic_fetch_add_explicit(&generation, 1, memory_order_release);
    pthread_mutex_unlock(&registry_lock);
    for (struct record *record = records; record != NULL; record = record->next_retired) {
        pthread_mutex_lock(&record->reporting_live);
        record->reported_at_exit = true;
        pthread_mutex_unlock(&record->reporting_live);
        if (threads == 1) {
            judge(record, "exit");
        }
        report(record, "exit", threads);
    }
    write_folds();
    pthread_mutex_lock(&registry_lock);
    const uint64_t recorded = next_id;
    pthread_mutex_unlock(&registry_lock);
    write_finished(atomic_load_explicit(&untraced_calls, memory_order_relaxed),
                   atomic_load_explicit(&untraced_maps, memory_order_relaxed), recorded,
                   atomic_load_explicit(&forgotten_maps, memory_order_relaxed));
    --thread.busy;
}

/* ---- the calls ------------------------------------------------------------------------- */

hm_map *record_create(size_t buckets, hm_hash_fn hash, float max_load_factor, void *caller) {
    unsigned slot = PROBE_NO_SLOT;
    hm_map *map = REAL(hm_create)(buckets, probe_trampoline(hash, &slot), max_load_factor);
    /* A map made once exit has begun is not recorded: its file is finished. */
    if (map == NULL || atomic_load_explicit(&exiting, memory_order_relaxed) ||
        atomic_load_explicit(&left, memory_order_relaxed)) {
        return map;
    }
    if (untraced()) {
        /* Counted, for the trace to say that it missed a map. */
        atomic_fetch_add_explicit(&untraced_maps, 1, memory_order_relaxed);
        return map;
    }
    const int error = errno;
    ++thread.busy;
    forget_untraced_destroys();
    void *frames[STACK_MOST];
    /* A function pointer as an address: the object it lies in. */
    __typeof__(hm_create) *create = REAL(hm_create);
    const void *library;
    memcpy(&library, &create, sizeof library);
    const uint32_t depth = writer_control()->stack_depth;
    const size_t frame_count =
        stack_of(caller, library, frames, depth >= 1 && depth <= STACK_MOST ? depth : STACK_MOST);
    struct record *record = pages_alloc(record_bytes(frame_count));
    if (record != NULL) {
        record->map = key_of(map);
        record->hash = hash;
        record->slot = slot;
        record->frame_count = frame_count;
        memcpy(record->frames, frames, frame_count * sizeof *frames);
        record->buckets_asked = buckets;
        record->load_factor = max_load_factor;
        const size_t capacity = REAL(hm_capacity)(map);
        atomic_store_explicit(&record->capacity, capacity, memory_order_relaxed);
        atomic_store_explicit(&record->peak_bucket_bytes, (double)(capacity * LIB_BUCKET_BYTES),
                              memory_order_relaxed);
        pthread_mutex_init(&record->judged_lock, NULL);
        pthread_mutex_init(&record->reporting_live, NULL);
        /* Made now, it is reported live from the next time the tool asks. */
        atomic_store_explicit(&record->epoch,
                              __atomic_load_n(&writer_control()->epoch, __ATOMIC_RELAXED),
                              memory_order_relaxed);
        if (!add_record(record)) {
            pages_free(record, record_bytes(frame_count));
            record = NULL;
        }
    }
    if (record == NULL) {
        write_created(0);
        write_unrecorded();
    } else if (record->id <= CREATED_EACH || record->id % CREATED_EACH == 0) {
        write_created(record->id);
    }
    --thread.busy;
    errno = error;
    return map;
}

void record_destroy(hm_map *map) {
    if (untraced()) {
        if (map != NULL) {
            note_untraced_destroy(map);
        }
    } else if (map != NULL) {
        const int error = errno;
        ++thread.busy;
        forget_untraced_destroys();
        struct record *record = take_record(key_of(map));
        if (record != NULL) {
            judge(record, "destroy");
            const enum fold_outcome outcome = fold_destroyed(record);
            if (outcome != FOLD_ALIKE) {
                report(record, "destroy", 0);
            } else if (record->has_judged) {
                /* Its fold's line names the keys of the fold's first map. */
                writer_keys_take_back(record->judged.fields.keys_at,
                                      record->judged.fields.keys_bytes);
            }
            if (outcome != FOLD_FIRST) {
                free_record(record);
            }
        }
        --thread.busy;
        errno = error;
    }
    REAL(hm_destroy)(map);
}

/* An insertion that may happen, seen from before the call: only one that
 * doubles the table is timed, since the others move nothing and timing
 * every call would slow the program. */
struct insertion {
    struct record *record; /* NULL: the map has none */
    struct tally *tally;   /* copies: the program's callbacks may call on other maps */
    size_t before;
    size_t capacity;
    double start; /* of an insertion that doubles the table, or 0 */
    int error;    /* errno before the call */
    bool due;     /* the call is one to walk, as its tally counts down */
};

static inline struct insertion insertion_begins(const hm_map *map) {
    /* Nothing here sets errno: look_up() keeps it, and clock_gettime()
     * sets it only where it fails, which CLOCK_MONOTONIC does not. */
    struct insertion insertion = {NULL, NULL, 0, 0, 0.0, errno, false};
    ++thread.busy;
    const struct seen seen = seen_of(map);
    struct record *record = seen.record;
    if (record != NULL) {
        insertion.record = record;
        insertion.tally = seen.tally;
        /* The record follows every change that the recorder sees; only a
         * call that went untraced can have moved the map since. */
        if (atomic_load_explicit(&untraced_calls, memory_order_relaxed) == 0) {
            insertion.before = atomic_load_explicit(&record->size, memory_order_relaxed);
            insertion.capacity = atomic_load_explicit(&record->capacity, memory_order_relaxed);
        } else {
            insertion.before = REAL(hm_size)(map);
            insertion.capacity = REAL(hm_capacity)(map);
        }
        if (lib_grows(insertion.before, (double)record->load_factor, (double)insertion.capacity)) {
            insertion.start = now_ns();
        }
        insertion.due = seen.tally != NULL && --seen.tally->countdown == 0;
    }
    --thread.busy;
    return insertion;
}

/* The bookkeeping of a call that added a key: its size, any doubling, its
 * peak, and a judging once the map has twice the keys of its last one. */
static __attribute__((noinline)) void inserted(struct record *record, size_t capacity_before,
                                               double start, hm_map *map, const char *key,
                                               size_t after) {
    const int error = errno;
    const size_t capacity = REAL(hm_capacity)(map);
    atomic_store_explicit(&record->size, after, memory_order_relaxed);
    atomic_store_explicit(&record->capacity, capacity, memory_order_relaxed);
    if (capacity != capacity_before) {
        atomic_fetch_add_explicit(&record->doublings, 1, memory_order_relaxed);
        if (start > 0.0) {
            const double took = now_ns() - start;
            if (took > atomic_load_explicit(&record->worst_insert_ns, memory_order_relaxed)) {
                atomic_store_explicit(&record->worst_insert_ns, took, memory_order_relaxed);
            }
        }
    }
    record->entry_bytes += (double)lib_entry_bytes(strlen(key));
    if (after > atomic_load_explicit(&record->peak_size, memory_order_relaxed)) {
        atomic_store_explicit(&record->peak_size, after, memory_order_relaxed);
        atomic_store_explicit(&record->peak_bucket_bytes, (double)(capacity * LIB_BUCKET_BYTES),
                              memory_order_relaxed);
        atomic_store_explicit(&record->peak_entry_bytes, record->entry_bytes, memory_order_relaxed);
    }
    /* A judging here serves a map still alive at an exit where other
     * threads run, which keeps its last judgement: at twice the keys of
     * the last one in a process that has started a thread, and at eight
     * times while it has one thread, whose maps are walked at exit, in
     * case it starts threads later. Only at a doubling, so that a map that
     * doubles at every insertion costs O(n). */
    const size_t step = __libc_single_threaded ? 8 : 2;
    if (capacity != capacity_before && after >= step * record->tried_size) {
        judge_and_write(record, "doubling");
    }
    errno = error;
}

/*
 * The count of a call, once it returned: `inserted` when the map grew by
 * the key; else `failed` where the call returned nothing and set errno to
 * ENOMEM, as glibc's malloc() does when it cannot allocate; else `found`.
 * errno is cleared before a traced call, so that a failure is told from
 * an ENOMEM that an earlier one left.
 * A call that found its key, the common one, costs a size and a count.
 */
static inline void insertion_ends(const struct insertion *insertion, hm_map *map, const char *key,
                                  bool got, enum trace_call added, enum trace_call found,
                                  enum trace_call failed) {
    ++thread.busy;
    const size_t after = REAL(hm_size)(map);
    enum trace_call outcome = found;
    if (after > insertion->before) {
        inserted(insertion->record, insertion->capacity, insertion->start, map, key, after);
        outcome = added;
    } else if (!got && errno == ENOMEM) {
        outcome = failed;
    }
    count_in(insertion->record, insertion->tally, outcome);
    /* errno was cleared for the call: where it set none, the program's
     * own comes back. */
    if (errno == 0) {
        errno = insertion->error;
    }
    --thread.busy;
}

/* An insertion that is one to walk, its probe out of the common way's
 * frame. */
static __attribute__((noinline)) void *get_or_put_walked(hm_map *map, const char *key,
                                                         hm_supplier_fn supplier,
                                                         struct insertion copy) {
    const struct insertion *insertion = &copy;
    struct probe probe;
    const int phase = probe_begin(insertion->record, insertion->tally, &probe, map, key, true);
    errno = 0;
    void *value = REAL(hm_get_or_put_if_absent)(map, key, supplier);
    probe_end(insertion->tally, &probe, phase);
    insertion_ends(insertion, map, key, value != NULL, TRACE_get_or_put_inserted,
                   TRACE_get_or_put_found, TRACE_get_or_put_failed);
    return value;
}

void *record_get_or_put(hm_map *map, const char *key, hm_supplier_fn supplier) {
    if (untraced()) {
        return REAL(hm_get_or_put_if_absent)(map, key, supplier);
    }
    const struct insertion insertion = insertion_begins(map);
    if (__builtin_expect(insertion.due, 0)) {
        return get_or_put_walked(map, key, supplier, insertion);
    }
    if (insertion.record != NULL) {
        errno = 0;
    }
    void *value = REAL(hm_get_or_put_if_absent)(map, key, supplier);
    if (insertion.record != NULL) {
        insertion_ends(&insertion, map, key, value != NULL, TRACE_get_or_put_inserted,
                       TRACE_get_or_put_found, TRACE_get_or_put_failed);
    }
    return value;
}

static __attribute__((noinline)) bool put_walked(hm_map *map, const char *key, void *value,
                                                 struct insertion copy) {
    const struct insertion *insertion = &copy;
    struct probe probe;
    const int phase = probe_begin(insertion->record, insertion->tally, &probe, map, key, true);
    errno = 0;
    const bool stored = REAL(hm_put)(map, key, value);
    probe_end(insertion->tally, &probe, phase);
    insertion_ends(insertion, map, key, stored, TRACE_put_inserted, TRACE_put_found,
                   TRACE_put_failed);
    return stored;
}

bool record_put(hm_map *map, const char *key, void *value) {
    if (untraced()) {
        return REAL(hm_put)(map, key, value);
    }
    const struct insertion insertion = insertion_begins(map);
    if (__builtin_expect(insertion.due, 0)) {
        return put_walked(map, key, value, insertion);
    }
    if (insertion.record != NULL) {
        errno = 0;
    }
    const bool stored = REAL(hm_put)(map, key, value);
    if (insertion.record != NULL) {
        insertion_ends(&insertion, map, key, stored, TRACE_put_inserted, TRACE_put_found,
                       TRACE_put_failed);
    }
    return stored;
}

/* A lookup that may be one to walk, out of the common way's frame. */
static __attribute__((noinline)) void *get_walked(const hm_map *map, const char *key, bool due) {
    ++thread.busy;
    const struct seen seen = seen_of(map);
    struct probe probe;
    const int phase = probe_begin(seen.record, seen.tally, &probe, map, key, due);
    --thread.busy;
    void *value = REAL(hm_get)(map, key);
    ++thread.busy;
    if (seen.record != NULL) {
        probe_end(seen.tally, &probe, phase);
        count(&seen, value != NULL ? TRACE_get_found : TRACE_get_missed);
    }
    --thread.busy;
    return value;
}

/* A lookup, the call that programs make most: where the thread calls the
 * map it called last, and the call is not one to walk, it costs a test of
 * what the thread remembers and a count, outside the guard. The map is the
 * thread's to call, so its record and tally live through the call; a
 * signal handler that calls the map meanwhile counts on the same tally,
 * before this call counts or after. */
void *record_get(const hm_map *map, const char *key) {
    struct tally *tally = thread.last.tally;
    if (__builtin_expect(
            thread.busy == 0 && thread.last.map == key_of(map) && tally != NULL &&
                thread.last.generation == atomic_load_explicit(&generation, memory_order_relaxed),
            1)) {
        struct record *record = thread.last.record;
        if (__builtin_expect(--tally->countdown != 0, 1)) {
            void *value = REAL(hm_get)(map, key);
            count_in(record, tally, value != NULL ? TRACE_get_found : TRACE_get_missed);
            return value;
        }
        return get_walked(map, key, true);
    }
    if (untraced()) {
        return REAL(hm_get)(map, key);
    }
    return get_walked(map, key, false);
}

void *record_delete(hm_map *map, const char *key) {
    if (untraced()) {
        return REAL(hm_delete)(map, key);
    }
    int error = errno;
    ++thread.busy;
    /* A copy: the program's callbacks may call on other maps meanwhile. */
    const struct seen seen = seen_of(map);
    struct record *record = seen.record;
    size_t before = 0;
    if (record != NULL) {
        before = REAL(hm_size)(map);
        /* A map only grows until its first removal: it is judged there, at
         * its peak, and again only once it has doubled since, so that a map
         * that shrinks and grows in turn is judged at least at half its
         * peak, in O(n) amortised. Whether the key is there is not known
         * beforehand (finding out would call the program's hash once more). */
        if (before > 0 && before >= 2 * record->tried_size) {
            judge_and_write(record, "removal");
        }
    }
    struct probe probe;
    const int phase = probe_begin(record, seen.tally, &probe, map, key, false);
    --thread.busy;
    errno = error;
    void *value = REAL(hm_delete)(map, key);
    if (record != NULL) {
        error = errno;
        ++thread.busy;
        probe_end(seen.tally, &probe, phase);
        const size_t after = REAL(hm_size)(map);
        atomic_store_explicit(&record->size, after, memory_order_relaxed);
        if (after < before) {
            record->entry_bytes -= (double)lib_entry_bytes(strlen(key));
        }
        count(&seen, after < before ? TRACE_delete_removed : TRACE_delete_missed);
        --thread.busy;
        errno = error;
    }
    return value;
}

static void cleared(hm_map *map, enum trace_call call, void (*clear)(hm_map *)) {
    if (!untraced()) {
        const int error = errno;
        ++thread.busy;
        const struct seen seen = seen_of(map);
        if (seen.record != NULL) {
            judge_and_write(seen.record, "clear");
            count(&seen, call);
            seen.record->entry_bytes = 0.0;
            atomic_store_explicit(&seen.record->size, 0, memory_order_relaxed);
        }
        --thread.busy;
        errno = error;
    }
    clear(map);
}

void record_clear(hm_map *map) { cleared(map, TRACE_clear, REAL(hm_clear)); }

void record_clear_full(hm_map *map) { cleared(map, TRACE_clear_full, REAL(hm_clear_full)); }

/* The calls that only read the map: counted, then made. */
static void counted(const hm_map *map, enum trace_call call) {
    if (!untraced()) {
        const int error = errno;
        ++thread.busy;
        const struct seen seen = seen_of(map);
        if (seen.record != NULL) {
            count(&seen, call);
        }
        --thread.busy;
        errno = error;
    }
}

void record_visit(const hm_map *map, hm_bucket_visitor_fn on_bucket, hm_entry_visitor_fn on_entry) {
    counted(map, TRACE_visit);
    REAL(hm_visit)(map, on_bucket, on_entry);
}

void record_print_structure(const hm_map *map) {
    counted(map, TRACE_print_structure);
    REAL(hm_print_structure)(map);
}

void record_bucket_stats(const hm_map *map) {
    counted(map, TRACE_bucket_stats);
    REAL(bucketStats)(map);
}

/*
 * The maps of a --run, judged from what the interposer recorded: where
 * each was made, with which hash, whether its hash is poor on the keys it
 * held, and what its load factor cost; and each process of the run, with
 * whether its trace is whole.
 */
#ifndef CHECK_RUN_MAPS_H
#define CHECK_RUN_MAPS_H

#include <stdbool.h>
#include <stddef.h>

#include <hashmap.h>

#include "core/load_factors.h"
#include "core/verdict.h"
#include "run/launch.h"
#include "run/records.h"
#include "run/symbols.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a process image ended, as far as its file and the system tell. */
enum process_end {
    ENDED_AT_EXIT,  /* it ran its exit handlers: its file is whole */
    ENDED_BY_EXEC,  /* it replaced itself with a program still traced */
    ENDED_UNTRACED, /* ... with one not traced: what that did went unseen */
    STILL_RUNNING,  /* when the report was written */
    ENDED_ABRUPTLY, /* without its exit handlers: _exit(), or a signal */
};

struct run_process {
    const struct traced_process *traced;
    enum process_end end;
    size_t unreported; /* its maps recorded but never reported, or not readable */
    size_t forgotten; /* of those, the maps destroyed from a signal handler inside the interposer */
    size_t unreadable; /* of its maps' lines, those that could not be read */
    bool whole;        /* nothing that it did went unseen */
};

/* Why a map has no verdict. */
enum unjudged {
    JUDGED,
    UNJUDGED_EMPTY,   /* it held no keys whenever it was looked at */
    UNJUDGED_MEMORY,  /* the program could not spare the memory judging needs */
    UNJUDGED_THREADS, /* other threads ran at exit, and it had not doubled or lost a key */
    UNJUDGED_TOO_FEW, /* unjudged, but too few keys for any chains of them to be poor */
};

/* A load factor under which the map cannot work as a hash table. */
enum load_factor_problem {
    LOAD_FACTOR_SOUND,
    LOAD_FACTOR_NEVER_GROWS,    /* NaN or infinite: no size is above it */
    LOAD_FACTOR_ALWAYS_DOUBLES, /* 0 or less: every insertion doubles the table */
};

struct run_candidates;

/* Where a map's comparisons come from. */
enum comparisons_from {
    COMPARISONS_COUNTED,  /* every call's chain walked */
    COMPARISONS_SAMPLED,  /* a sample of its calls walked, the others estimated from them */
    COMPARISONS_MODELLED, /* its calls priced at its judged state */
    COMPARISONS_POOL_FULL /* modelled: its hash was one too many to count */
};

/* What a judged state says of any map in it, whatever its calls: the
 * comparisons of a hit and of a miss in its own table, under uniform
 * hashing and at the advised load factor (NaN: no advice). */
struct judgement {
    enum unjudged unjudged;
    bool poor;
    bool costly_load_factor;
    double hit, miss;
    double uniform_hit, uniform_miss;
    double advised_hit, advised_miss;
};

/* What the report says of one map. */
struct run_map {
    const struct traced_map *traced; /* `own`, or a map the caller keeps */
    struct traced_map own;
    struct place created;
    struct place hash;
    struct hash_row row; /* the hash, named as `hash` says */
    enum unjudged unjudged;
    struct hash_result result; /* at the judged state */
    bool judged_elsewhere;     /* its own table could not tell: judged at 0.75's */
    enum load_factor_problem load_factor_problem;
    struct sweep sweep; /* its keys at other load factors, computed */
    struct load_factor_pick pick;
    /* The string comparisons that its calls made, its children's too, and
     * what uniform hashing would make of the same calls at each call's size:
     * as the interposer counted them, each call's chain walked or a sample
     * of them; else modelled from its chains at the judged state (a hit
     * costs what a hit costs there, a miss or an insertion what a miss
     * costs), NaN where unjudged. */
    double comparisons;
    double uniform_comparisons;
    double advised_comparisons; /* the same calls at the advised load factor; NaN: none */
    enum comparisons_from comparisons_are;
    double comparisons_variance; /* of a sampled count */
    /* The advised load factor gives it another table: its own costs memory
     * or comparisons that the advice saves. */
    bool costly_load_factor;
    bool poor;             /* its hash is poor, as the judgement of its state says */
    bool weighed;          /* `result`, `sweep` and `pick` are filled in */
    struct place *callers; /* the callers of the function that made it, outward */
    size_t caller_count;
    struct run_candidates *candidates; /* the built-in hashes tried on its keys, or NULL */
};

/* The maps that `run` stands for: itself, and those alike to it that its
 * process folded into its line. */
static inline size_t run_alike(const struct run_map *run) {
    const uint64_t alike = run->traced->line.alike;
    return alike > 1 && !run->traced->live ? (size_t)alike : 1;
}

/* The keys at the peaks of a site's maps, for their median: a count for
 * each size below SIZES_EXACT, and for each power of two above, a count
 * and the fewest keys of a map there. */
enum { SIZES_EXACT = 1024 };

struct size_counts {
    size_t *exact; /* [0 .. exact_room) */
    size_t exact_room;
    size_t above[64];
    size_t above_fewest[64];
};

/* The maps made at one stack, with one hash and one load factor, folded
 * as they are read: their counts, sizes and costs, and the worst of them
 * kept whole. */
struct run_site {
    char *key; /* where it was made, its hash and its load factor */
    /* A poor one, else one whose load factor costs more than the advice,
     * else the costliest; of those, the first made. */
    struct run_map *worst;
    struct run_map **members; /* with --all-maps, every map, the first made first */
    size_t member_count;
    size_t member_room;
    long first_pid; /* of its first map made */
    uint64_t first_id;
    size_t maps;
    size_t poor;
    size_t unjudged;             /* for want of memory or at exit, as report->unjudged */
    size_t fewest, median, most; /* keys at their peaks */
    struct size_counts sizes;
    size_t costed;               /* maps whose comparisons are known: counted, or judged */
    size_t estimated;            /* of those, the maps whose count is sampled or modelled */
    double comparisons;          /* of those maps */
    double comparisons_variance; /* of the sampled counts among them */
    double uniform_comparisons;
    double advised_comparisons; /* of those with advice; the others as they are */
    size_t costly;              /* maps whose load factor costs more than the advice */
    size_t load_factor_problems;
};

/* The maps that `site` keeps in full, *count of them: every map where it
 * keeps its members, else its worst. */
static inline struct run_map *const *site_kept(const struct run_site *site, size_t *count) {
    *count = site->member_count > 0 ? site->member_count : site->worst != NULL;
    return site->member_count > 0 ? site->members : &site->worst;
}

struct run_report {
    char **program;
    struct launch launch; /* the trace within */
    struct run_process *processes;
    /* Children made by traced processes that were still running with no
     * file of their own when the report was written. */
    long *unseen;
    long *unseen_parents;
    size_t unseen_count;
    size_t created;
    size_t unrecorded;
    size_t unrecorded_in_handler; /* of those, made from a signal handler */
    size_t unreported;
    size_t unjudged; /* for want of memory or at exit: not for want of keys */
    size_t poor;     /* maps whose hash is poor */
    size_t load_factor_problems;
    uint64_t untraced_calls;
    bool loaded; /* the program itself loaded the interposer */
    bool whole;  /* nothing of the run went unseen */
    double tolerance;
    struct run_site **sites; /* the costliest first */
    size_t site_count;
    size_t site_room;
    hm_map *site_index; /* each site by its key */
    hm_map *judgements; /* what each judged state says, for the maps that share it */
    struct judgement *judgement_pool;
    size_t judgement_count;
    bool all_maps;       /* the report lists every map in full */
    bool keep_members;   /* every site keeps all its maps (the text's --all-maps) */
    bool all_candidates; /* --candidates: the hashes tried on every map listed */
    int keys_fd;         /* the records' directory, where the keys are; or -1 */
    bool live;           /* written while the program runs */
    double live_seconds; /* since it started */
    double now_ns;       /* CLOCK_MONOTONIC as the report is written */
    double comparisons;  /* of every map judged */
    /* --save-keys: its directory, or NULL; the maps whose keys it could
     * not take, and why. */
    const char *keys_directory;
    size_t keys_unsaved;
    int keys_error;
};

/* Judges every process of the trace, and every map, folded into its site
 * as it is read: the report keeps the sites, each with its worst map, and
 * with --all-maps (report->all_maps) every map. False, with errno set,
 * when memory ran out or the records could not be read. */
bool run_judge(struct run_report *report, double tolerance);

/* Reads every map of the trace again and hands each on to `each`, judged
 * and named as a site's worst is, in the order of their `order`; a site's
 * worst is the one the site keeps. False, errno set, as run_judge(), or
 * where `each` returned false. */
bool run_each_map(const struct run_report *report,
                  bool (*each)(const struct run_map *run, void *context), void *context);

void run_map_free(struct run_map *run);

/* Weighs the load factors for `run` from its traced chains: its sweep and
 * pick. False when memory ran out. */
bool run_weigh_load_factors(struct run_map *run, double tolerance);
void run_report_free(struct run_report *report);

/* Whether the run has something that --error-exitcode reports: a poor
 * map, a load factor that cannot work, or a trace that is not whole. */
bool run_found_fault(const struct run_report *report);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_RUN_MAPS_H */

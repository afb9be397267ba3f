/*
 * The other choice that the map leaves to its caller: a map's keys at each
 * load factor, and which load factor to advise. --load-factors measures a
 * real map at each one (sweep/), --run weighs the chains that a program's
 * map made (run/); both advise by the same rule, and report it alike.
 */
#ifndef CHECK_LOAD_FACTORS_H
#define CHECK_LOAD_FACTORS_H

#include <stdbool.h>
#include <stddef.h>

#include "core/hashes.h"
#include "core/timing.h"
#include "core/verdict.h"
#include "output/json.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The load factors swept unless --load-factors names others; 0.75, the
 * baseline of the advice, and the caller's --load-factor join any list. */
#define CHECK_BASELINE_LOAD_FACTOR 0.75f
extern const float default_load_factors[];
extern const size_t default_load_factor_count;

/* The most factors a list may name; settle_load_factors() adds up to two. */
enum { max_load_factors = 32, load_factor_room = max_load_factors + 2 };

struct sweep_point {
    float load_factor;
    bool left_out; /* the budgets do not allow it: `why` says how */
    char why[512];
    struct hash_result chains; /* capacity, size, histogram, costs; no timings */
    double bytes;              /* heap bytes per entry, the two below together */
    double bucket_bytes;       /* the bucket array's share, the map's record with it */
    double entry_bytes;        /* the entries' share */
    struct timing ns_per_hit;
    struct timing ns_per_miss;
    double worst_insert_ns;  /* the slowest single insertion */
    double last_doubling_ns; /* the insertion that doubled the table last, or NAN */
};

struct sweep {
    const struct hash_row *hash;
    size_t keys;
    struct sweep_point *points; /* by load factor, smallest first */
    size_t count;
};

/* Sorts the factors, drops repeats, and adds the baseline and `caller`
 * when missing; returns the count. `factors` has room for two more. */
size_t settle_load_factors(float *factors, size_t count, float caller);

void sweep_free(struct sweep *sweep);

/*
 * Which load factor to use, for one swept hash. The reference is 0.75's
 * map (the caller's when 0.75 was left out). The candidates are the
 * factors whose maps hold every key and whose comparisons per hit are
 * within `tolerance` of the reference's, exact figures; a timing changes
 * that only beyond the spread of both timings and the margin, as for the
 * hashes: a factor whose hits are clearly slower than the tolerance allows
 * is out, one whose hits are clearly within it is in. The pick is the
 * candidate with the fewest bytes per entry, that is the smallest
 * capacity, since every factor holds the same entries; among factors that
 * give the same map, the reference, or else the smallest factor. Nothing is
 * advised for a hash whose chains at the reference are judged poor: they
 * are not the chains of a good hash, and a better hash is the remedy.
 */
struct load_factor_pick {
    const struct sweep *sweep;
    const struct sweep_point *chosen;    /* NULL when nothing was swept */
    const struct sweep_point *reference; /* 0.75's, or the caller's */
    const struct sweep_point *caller;    /* the caller's --load-factor, or NULL */
    const struct sweep_point *next;      /* the factor with less memory that the rule kept out */
    bool by_timing;                      /* a timing changed what the figures gave */
    bool poor_hash;                      /* nothing advised: the hash is poor at the reference */
};

struct load_factor_pick recommend_load_factor(const struct sweep *sweep, double tolerance,
                                              float caller);

/* Whether a point may be advised against the reference, and whether a
 * timing said so against the figures. */
bool load_factor_candidate(const struct sweep_point *point, const struct sweep_point *reference,
                           double tolerance, bool *by_timing);

/* What the reports say of the load factors: the sweeps, the caller's
 * factor, and the advice. */
struct sweep_run {
    const struct sweep *sweeps;
    size_t count;
    float caller;    /* the caller's --load-factor */
    bool caller_set; /* given on the command line */
    double tolerance;
    struct load_factor_pick pick; /* for the first sweep */
    const char *why_first;        /* how the first swept hash was chosen */
};

/* "load_factors": [...] for the sweep of `hash`, if it was swept. */
void json_sweep_points(struct json *json, const struct sweep_run *run, const struct hash_row *hash);

/* "recommended_load_factor": {...} */
void json_load_factor_pick(struct json *json, const struct sweep_run *run);

/* The advice, as the table's last line says it. */
void load_factor_advice(const struct sweep_run *run, char *text, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_LOAD_FACTORS_H */

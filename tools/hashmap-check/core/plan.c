/*
 * The growth walk follows the library's own arithmetic: the threshold is
 * load_factor * capacity in double precision, which is exact because the
 * capacity is a power of two, and a size above it doubles the table. So
 * the insertions between two doublings are found in one step each, and a
 * tiny load factor, which doubles the table at nearly every insertion,
 * reaches the overflow limit after at most 60 steps.
 */
#include "core/plan.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "library.h"
#include "output/units.h"

void growth_begin(struct growth *growth, size_t buckets, float load_factor, size_t count) {
    growth->next = 0;
    growth->count = count;
    growth->log2_capacity = lib_initial_log2(buckets);
    growth->load_factor = (double)load_factor;
    growth->overflow = false;
}

bool growth_next(struct growth *growth, size_t *from, size_t *to, unsigned *log2_capacity) {
    if (growth->next >= growth->count || growth->overflow) {
        return false;
    }
    *from = growth->next;
    *log2_capacity = growth->log2_capacity;
    const double threshold = ldexp(growth->load_factor, (int)growth->log2_capacity);
    const size_t last = growth->count - 1;
    if (!lib_grows(last, growth->load_factor, ldexp(1.0, (int)growth->log2_capacity))) {
        *to = growth->count; /* no insertion grows this table; NaN included */
    } else {
        /* The first insertion made at a size above the threshold doubles the table. */
        const size_t above = threshold < 0.0 ? 0 : (size_t)floor(threshold) + 1;
        *to = (above > *from ? above : *from) + 1;
        if (++growth->log2_capacity > LIB_MAX_LOG2_CAPACITY) {
            growth->overflow = true;
        }
    }
    growth->next = *to;
    return true;
}

bool final_log2_capacity(size_t buckets, float load_factor, size_t count, unsigned *log2_capacity) {
    struct growth growth;
    size_t from;
    size_t to;
    unsigned log2;
    growth_begin(&growth, buckets, load_factor, count);
    while (growth_next(&growth, &from, &to, &log2)) {
    }
    *log2_capacity = growth.log2_capacity;
    return !growth.overflow;
}

double ideal_insert_comparisons(size_t count, size_t buckets, float load_factor) {
    struct growth growth;
    size_t from;
    size_t to;
    unsigned log2;
    double comparisons = 0.0;
    growth_begin(&growth, buckets, load_factor, count);
    while (growth_next(&growth, &from, &to, &log2)) {
        /* The sizes from .. to - 1, each over the capacity. */
        const double sizes = ((double)from + (double)to - 1.0) * (double)(to - from) / 2.0;
        comparisons += ldexp(sizes, -(int)log2);
    }
    return growth.overflow ? INFINITY : comparisons;
}

/* Chain lengths beside the map: counts[b] entries in bucket b of a table
 * of 2^log2 buckets, from the first `inserted` hashes. */
static bool recount(size_t **counts, unsigned log2, const uint64_t *hashes, size_t inserted) {
    const size_t capacity = (size_t)1 << log2;
    size_t *grown = realloc(*counts, capacity * sizeof *grown);
    if (grown == NULL) {
        return false;
    }
    memset(grown, 0, capacity * sizeof *grown);
    for (size_t i = 0; i < inserted; ++i) {
        ++grown[hashes[i] & (capacity - 1)];
    }
    *counts = grown;
    return true;
}

size_t insert_comparisons(const uint64_t *hashes, size_t count, size_t buckets, float load_factor,
                          double budget, double *comparisons) {
    struct growth growth;
    size_t from;
    size_t to;
    unsigned log2;
    size_t *counts = NULL;
    size_t inserted = 0;
    *comparisons = 0.0;
    growth_begin(&growth, buckets, load_factor, count);
    while (*comparisons <= budget && growth_next(&growth, &from, &to, &log2)) {
        if (!recount(&counts, log2, hashes, from)) {
            free(counts);
            return SIZE_MAX;
        }
        const size_t mask = ((size_t)1 << log2) - 1;
        for (inserted = from; inserted < to && *comparisons <= budget; ++inserted) {
            *comparisons += (double)counts[hashes[inserted] & mask];
            ++counts[hashes[inserted] & mask];
        }
    }
    free(counts);
    return inserted;
}

double stop_comparisons(double ideal, double budget) {
    const double stop = fmax(CHECK_STOP_FLOOR, CHECK_STOP_FACTOR * ideal);
    return stop < budget ? stop : budget;
}

double table_bytes(unsigned log2_capacity) {
    return ldexp((double)LIB_BUCKET_BYTES, (int)log2_capacity) * 1.5;
}

double map_bytes(size_t count, double entries, size_t buckets, float load_factor) {
    unsigned log2;
    if (!final_log2_capacity(buckets, load_factor, count, &log2)) {
        return INFINITY;
    }
    return entries + table_bytes(log2) + (double)malloc_chunk(LIB_MAP_RECORD);
}

/* ---- budgets ------------------------------------------------------------------ */

double plan_memory(const struct plan *plan) {
    unsigned log2_set = 0;
    unsigned log2_map = 0;
    const double n = (double)plan->count;
    /* The key set: its entries, its table, and the list of keys. */
    final_log2_capacity(LIB_MAX_INITIAL_CAPACITY, 0.75f, plan->count, &log2_set);
    const double keys = plan->entries + table_bytes(log2_set) + 8.0 * n;
    if (!final_log2_capacity(plan->buckets, plan->load_factor, plan->count, &log2_map)) {
        return INFINITY;
    }
    /* Beside each map: the keys' hashes, a sorted copy of them or a count
     * per bucket, and the chain lengths read back. */
    const double beside = 16.0 * n + 2.0 * ldexp(8.0, (int)log2_map);
    const double map = map_bytes(plan->count, plan->entries, plan->buckets, plan->load_factor);
    return keys + (double)plan->maps * (map + beside);
}

double plan_comparisons(const struct plan *plan) {
    return ideal_insert_comparisons(plan->count, plan->buckets, plan->load_factor);
}

size_t plan_maps_at_once(const struct plan *plan, const struct budget *budget, size_t wanted) {
    struct plan trial = *plan;
    size_t maps = wanted > 1 ? wanted : 1;
    for (; maps > 1; --maps) {
        trial.maps = maps;
        if (plan_memory(&trial) <= budget->memory) {
            break;
        }
    }
    return maps;
}

static bool fits(const struct plan *plan, const struct budget *budget) {
    return plan_memory(plan) <= budget->memory && plan_comparisons(plan) <= budget->comparisons;
}

/* Two significant digits, rounded away from `inward` so that the advice holds. */
static double advise(double value, bool up) {
    const double unit = pow(10.0, floor(log10(value)) - 1.0);
    return (up ? ceil(value / unit) : floor(value / unit)) * unit;
}

/* The load factor nearest the one asked that fits, looked for upward
 * (memory falls as the factor grows) or downward (comparisons fall as it
 * shrinks) in steps of a tenth of a decade, then narrowed; 0 when none
 * between 10^-9 and 10^9 fits. */
static double edge_load_factor(const struct plan *plan, const struct budget *budget, bool up) {
    struct plan trial = *plan;
    const double step = up ? 0.1 : -0.1;
    double outside = log10((double)plan->load_factor);
    double inside = outside;
    bool found = false;
    while (!found && (up ? inside < 9.0 : inside > -9.0)) {
        outside = inside;
        inside += step;
        trial.load_factor = (float)pow(10.0, inside);
        found = fits(&trial, budget);
    }
    if (!found) {
        return 0.0;
    }
    for (int halving = 0; halving < 40; ++halving) {
        trial.load_factor = (float)pow(10.0, (inside + outside) / 2.0);
        if (fits(&trial, budget)) {
            inside = (inside + outside) / 2.0;
        } else {
            outside = (inside + outside) / 2.0;
        }
    }
    const double factor = advise(pow(10.0, inside), up);
    trial.load_factor = (float)factor;
    return fits(&trial, budget) ? factor : pow(10.0, inside);
}

/* The most keys of this size that fit, at the load factor asked. */
static size_t keys_that_fit(const struct plan *plan, const struct budget *budget) {
    struct plan trial = *plan;
    size_t low = 0;
    size_t high = plan->count;
    while (low + 1 < high) {
        const size_t middle = low + (high - low) / 2;
        trial.count = middle;
        trial.entries = plan->entries / (double)plan->count * (double)middle;
        if (fits(&trial, budget)) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low;
}

bool plan_fits(const struct plan *plan, const struct budget *budget, const char *what, char *why,
               size_t why_size) {
    const double memory = plan_memory(plan);
    const double comparisons = plan_comparisons(plan);
    if (memory <= budget->memory && comparisons <= budget->comparisons) {
        return true;
    }
    char needed[96];
    char limit[32];
    int at;
    const bool short_of_memory = memory > budget->memory;
    if (short_of_memory) {
        format_bytes(limit, sizeof limit, budget->memory);
        if (isfinite(memory)) {
            format_bytes(needed, sizeof needed, memory);
        } else {
            snprintf(needed, sizeof needed, "a table of more than 2^%d buckets",
                     LIB_MAX_LOG2_CAPACITY);
        }
        at = snprintf(why, why_size,
                      "%zu keys %s at load factor %g would need %s, and %s of memory is "
                      "available (--max-memory); ",
                      plan->count, what, (double)plan->load_factor, needed, limit);
    } else {
        at = snprintf(why, why_size,
                      "%zu keys %s at load factor %g would cost %.3g string comparisons to "
                      "insert into one map even under an ideal hash, more than the %g that "
                      "--max-comparisons allows; ",
                      plan->count, what, (double)plan->load_factor, comparisons,
                      budget->comparisons);
    }
    if (at < 0 || (size_t)at >= why_size) {
        return false;
    }
    const double factor = edge_load_factor(plan, budget, short_of_memory);
    if (factor > 0.0) {
        snprintf(why + at, why_size - (size_t)at, "--load-factor=%g or %s fits", factor,
                 short_of_memory ? "more" : "less");
    } else {
        snprintf(why + at, why_size - (size_t)at, "at most %zu such keys fit",
                 keys_that_fit(plan, budget));
    }
    return false;
}

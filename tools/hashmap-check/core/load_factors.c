/*
 * Chooses the load factor to advise for one swept hash and words that choice for the table and for
 * JSON. recommend_load_factor() finds a reference point, passes the sweep's points through
 * load_factor_candidate() and keeps the smallest table. load_factor_advice() and the JSON writers
 * then read that pick from the sweep_run. The pick points into the sweep's own array, so
 * sweep_free() may run only after the last report. Ties between equal tables are settled by
 * position, which relies on the points being sorted smallest factor first, the order
 * settle_load_factors() gives.
 */
#include "core/load_factors.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "output/units.h"

/* Each of these has an exact binary form, so the 0.75f here equals the baseline exactly and is
   dropped as a repeat. */
const float default_load_factors[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 8.0f};
const size_t default_load_factor_count =
    sizeof default_load_factors / sizeof default_load_factors[0];

/* The two comparisons give -1, 0 or 1. Returning the difference as an int would turn 0.25 - 0.5
   into 0 and call the two equal. */
static int by_float(const void *a, const void *b) {
    const float left = *(const float *)a;
    const float right = *(const float *)b;
    return (left > right) - (left < right);
}

/* Both extra factors are appended without looking for them first; sorting then brings repeats
   together. With {2, 0.5} and a caller's 0.75 the sorted list is 0.5, 0.75, 0.75, 2, and 3 is
   returned. */
size_t settle_load_factors(float *factors, size_t count, float caller) {
    factors[count++] = CHECK_BASELINE_LOAD_FACTOR;
    factors[count++] = caller;
    qsort(factors, count, sizeof *factors, by_float);
    size_t kept = 0;
    /* Compacts in place: kept never passes i, so no factor is overwritten before it has been read. */
    for (size_t i = 0; i < count; ++i) {
        if (kept == 0 || factors[i] != factors[kept - 1]) {
            factors[kept++] = factors[i];
        }
    }
    return kept;
}

/* Points that were left out are released too, so their chains must also be in a state that
   hash_result_free() accepts. Clearing the pointer and the count makes a second call do nothing. */
void sweep_free(struct sweep *sweep) {
    for (size_t i = 0; i < sweep->count; ++i) {
        hash_result_free(&sweep->points[i].chains);
    }
    free(sweep->points);
    sweep->points = NULL;
    sweep->count = 0;
}

/* The match is exact, so the factor sought must be the very float that was swept, not one close to
   it. A point that was left out counts as absent, since it has no figures to compare. */
static const struct sweep_point *point_at(const struct sweep *sweep, float load_factor) {
    for (size_t i = 0; i < sweep->count; ++i) {
        if (sweep->points[i].load_factor == load_factor && !sweep->points[i].left_out) {
            return &sweep->points[i];
        }
    }
    return NULL;
}

/* The exact comparison counts decide first, and a timing can then overturn them either way. With a
   tolerance of 0.1 and a reference of 1.4 comparisons per hit, a point is within up to 1.54.
   by_timing is set on every path, and is true only when the timing reversed the figures. */
bool load_factor_candidate(const struct sweep_point *point, const struct sweep_point *reference,
                           double tolerance, bool *by_timing) {
    *by_timing = false;
    if (point->left_out || point->chains.stopped) {
        return false;
    }
    const bool within = point->chains.cost.hit <= (1.0 + tolerance) * reference->chains.cost.hit;
    const double scale = 1.0 + tolerance;
    /* The tolerance favours the point here, so it moves to the other side as its inverse: for 0.1,
       the reference is held against the point's time scaled by 1/1.1, about 0.91. */
    if (within && clearly_below(&reference->ns_per_hit, &point->ns_per_hit, 1.0 / scale)) {
        *by_timing = true; /* the reference, with the tolerance, beats it clearly */
        return false;
    }
    if (!within && clearly_below(&point->ns_per_hit, &reference->ns_per_hit, scale)) {
        *by_timing = true;
        return true;
    }
    return within;
}

struct load_factor_pick recommend_load_factor(const struct sweep *sweep, double tolerance,
                                              float caller) {
    struct load_factor_pick pick = {sweep, NULL, NULL, NULL, NULL, false, false};
    pick.caller = point_at(sweep, caller);
    pick.reference = point_at(sweep, CHECK_BASELINE_LOAD_FACTOR);
    /* Without a baseline map the caller's own is the yardstick. If that is missing too, the pick
       goes back with nothing chosen. */
    if (pick.reference == NULL) {
        pick.reference = pick.caller;
    }
    if (pick.reference == NULL) {
        return pick;
    }
    /* A map that stopped inserting cost a hundred times what an ideal hash
     * needs: its hash is poor, as a judged one is. */
    if (pick.reference->chains.stopped || pick.reference->chains.verdict.poor) {
        /* chosen stays NULL here, so load_factor_advice() has to test poor_hash before it tests
           chosen. */
        pick.poor_hash = true;
        return pick;
    }
    for (size_t i = 0; i < sweep->count; ++i) {
        const struct sweep_point *point = &sweep->points[i];
        bool by_timing = false;
        if (!load_factor_candidate(point, pick.reference, tolerance, &by_timing)) {
            continue;
        }
        const struct sweep_point *best = pick.chosen;
        /* Capacity is compared and not bytes, which may be NAN. If 0.5, 0.75 and 1.0 were all
           candidates with 2048, 2048 and 1024 buckets, the choice would go from 0.5 to 0.75, as
           the reference, and then to 1.0. */
        const bool smaller = best == NULL || point->chains.capacity < best->chains.capacity;
        const bool same = best != NULL && point->chains.capacity == best->chains.capacity;
        /* Factors come smallest first: among equal maps the first stays,
         * unless it is the reference's. */
        if (smaller || (same && point == pick.reference)) {
            pick.chosen = point;
            /* Copied only together with chosen, so that it describes the point picked and not the
               last one tested. */
            pick.by_timing = by_timing;
        }
    }
    /* The nearest factor with less memory, which the rule kept out. */
    for (size_t i = 0; pick.chosen != NULL && i < sweep->count; ++i) {
        const struct sweep_point *point = &sweep->points[i];
        /* The candidate rule need not be asked again: a candidate with a smaller table would have
           been chosen itself. This keeps the largest capacity below the chosen one, so with 2048
           chosen, 1024 wins over 512. */
        if (!point->left_out && !point->chains.stopped &&
            point->chains.capacity < pick.chosen->chains.capacity &&
            (pick.next == NULL || point->chains.capacity > pick.next->chains.capacity)) {
            pick.next = point;
        }
    }
    return pick;
}

/* Negative when value is the smaller: 58 against 68 gives about -14.7. */
static double percent(double value, double reference) { return (value / reference - 1.0) * 100.0; }

/* "58 against 68 bytes per entry", or the capacities where bytes were not measured. */
static void memory_against(char *text, size_t size, const struct sweep_point *point,
                           const struct sweep_point *reference) {
    /* One missing figure is enough to fall back to buckets, since both sides must be in the same
       unit. */
    if (isnan(point->bytes) || isnan(reference->bytes)) {
        snprintf(text, size, "%zu against %zu buckets", point->chains.capacity,
                 reference->chains.capacity);
    } else {
        snprintf(text, size, "%.0f against %.0f bytes per entry", point->bytes, reference->bytes);
    }
}

static double memory_change(const struct sweep_point *point, const struct sweep_point *reference) {
    if (isnan(point->bytes) || isnan(reference->bytes)) {
        return NAN;
    }
    return percent(point->bytes, reference->bytes);
}

/* "F uses P% less memory than R (B against B' bytes per entry) for Q% more
 * string comparisons per hit (hits measured T% slower)" */
static int trade(char *text, size_t size, const struct sweep_point *point,
                 const struct sweep_point *reference) {
    char against[64];
    memory_against(against, sizeof against, point, reference);
    /* The sign picks the word and fabs() drops it from the number, so 58 against 68 bytes reads
       "15% less memory". Any of these may be NAN when its figures were not measured. */
    const double memory = memory_change(point, reference);
    const double comparisons = percent(point->chains.cost.hit, reference->chains.cost.hit);
    const double time = percent(point->ns_per_hit.median, reference->ns_per_hit.median);
    char memory_text[48];
    if (isnan(memory)) {
        snprintf(memory_text, sizeof memory_text, "a different table");
    } else {
        snprintf(memory_text, sizeof memory_text, "%.0f%% %s memory", fabs(memory),
                 memory <= 0.0 ? "less" : "more");
    }
    char time_text[48] = ""; /* nothing when the hits were not timed */
    if (!isnan(time)) {
        snprintf(time_text, sizeof time_text, " (hits measured %.0f%% %s)", fabs(time),
                 time >= 0.0 ? "slower" : "faster");
    }
    /* Returns snprintf()'s count, the length the whole text needs, which can exceed size when the
       text was cut. */
    return snprintf(text, size,
                    "%g uses %s than %g (%s) for %.0f%% %s string comparisons per hit%s",
                    (double)point->load_factor, memory_text, (double)reference->load_factor,
                    against, fabs(comparisons), comparisons >= 0.0 ? "more" : "fewer", time_text);
}

void load_factor_advice(const struct sweep_run *run, char *text, size_t size) {
    const struct load_factor_pick *pick = &run->pick;
    int at;
    text[0] = '\0';
    if (pick->poor_hash) {
        snprintf(text, size,
                 "Load factor: no advice while the hash is poor, since its chains are not the "
                 "ones a good hash would make.");
        return;
    }
    if (pick->chosen == NULL) {
        snprintf(text, size,
                 "Load factor: none to advise for %s: no factor of the sweep held every key "
                 "beside 0.75 or yours.",
                 pick->sweep != NULL ? pick->sweep->hash->name : "any hash");
        return;
    }
    const struct sweep_point *chosen = pick->chosen;
    const struct sweep_point *reference = pick->reference;
    /* Equal capacities mean the same table, even where the factors differ, so a trade against the
       reference would have nothing to show. The text offers the next smaller table instead, with
       what it would cost. */
    if (chosen->chains.capacity == reference->chains.capacity) {
        at = snprintf(text, size,
                      "Load factor: %g: no factor swept uses less memory for hits within %g%% of "
                      "its string comparisons",
                      (double)chosen->load_factor, run->tolerance * 100.0);
        if (pick->next != NULL && at > 0 && (size_t)at < size) {
            at += snprintf(text + at, size - (size_t)at, "; ");
            at += trade(text + at, size - (size_t)at, pick->next, reference);
        }
    } else {
        at = snprintf(text, size, "Load factor: ");
        at += trade(text + at, size - (size_t)at, chosen, reference);
        if (at > 0 && (size_t)at < size) {
            at += snprintf(text + at, size - (size_t)at, ", within the %g%% tolerance%s",
                           run->tolerance * 100.0,
                           pick->by_timing ? ", as the timings show beyond their spread" : "");
        }
    }
    /* Text that was cut ends here without its full stop. Going on would make size - at wrap round
       to a huge room. */
    if (at < 0 || (size_t)at >= size) {
        return;
    }
    const struct sweep_point *caller = pick->caller;
    /* The caller's factor is mentioned only if it was asked for, is not the baseline and gives
       another table than the advised one. It is weighed against the chosen point, not the
       reference. */
    if (run->caller_set && caller != NULL && caller->chains.capacity != chosen->chains.capacity &&
        caller->load_factor != CHECK_BASELINE_LOAD_FACTOR) {
        at += snprintf(text + at, size - (size_t)at, ". Yours, ");
        trade(text + at, size - (size_t)at, caller, chosen);
    }
    /* strlen() and not at, which does not count the last trade(). strncat() writes its terminator
       beyond the given count, hence the 1 taken off. */
    strncat(text, ".", size - strlen(text) - 1);
}

void json_sweep_points(struct json *json, const struct sweep_run *run,
                       const struct hash_row *hash) {
    for (size_t s = 0; s < run->count; ++s) {
        const struct sweep *sweep = &run->sweeps[s];
        /* Rows are matched by address, so `hash` must be the same row object that the sweep holds.
           A hash that was not swept adds nothing to the JSON. */
        if (sweep->hash != hash) {
            continue;
        }
        json_array(json, "load_factors", false);
        for (size_t i = 0; i < sweep->count; ++i) {
            const struct sweep_point *point = &sweep->points[i];
            const struct hash_result *chains = &point->chains;
            json_object(json, NULL, true);
            json_number(json, "load_factor", (double)point->load_factor);
            json_string(json, "left_out", point->left_out ? point->why : NULL);
            /* A point left out has no measured map, so it carries only its factor and the reason. */
            if (!point->left_out) {
                json_count(json, "capacity", chains->capacity);
                json_count(json, "size", chains->size);
                json_number(json, "bytes_per_entry", point->bytes);
                json_number(json, "bucket_bytes_per_entry", point->bucket_bytes);
                json_number(json, "entry_bytes_per_entry", point->entry_bytes);
                json_number(json, "comparisons_per_hit", chains->cost.hit);
                json_number(json, "comparisons_per_miss", chains->cost.miss);
                json_number(json, "hit_cost", chains->hit_cost);
                json_number(json, "miss_cost", chains->miss_cost);
                json_timing(json, "ns_per_hit", &point->ns_per_hit);
                json_timing(json, "ns_per_miss", &point->ns_per_miss);
                json_number(json, "worst_insert_us", point->worst_insert_ns / 1e3);
                json_number(json, "last_doubling_us", point->last_doubling_ns / 1e3);
            }
            json_close(json);
        }
        json_close(json);
    }
}

/* The reason is the same text that load_factor_advice() gives the table. Without a choice the four
   figures are still written, as nulls, so a reader finds the same keys either way. */
void json_load_factor_pick(struct json *json, const struct sweep_run *run) {
    const struct load_factor_pick *pick = &run->pick;
    char advice[2048];
    load_factor_advice(run, advice, sizeof advice);
    json_object(json, "recommended_load_factor", false);
    json_string(json, "hash", pick->sweep != NULL ? pick->sweep->hash->name : NULL);
    if (pick->chosen == NULL) {
        json_null(json, "load_factor");
        json_null(json, "bytes_per_entry");
        json_null(json, "ns_per_hit");
        json_null(json, "by");
    } else {
        json_number(json, "load_factor", (double)pick->chosen->load_factor);
        json_number(json, "bytes_per_entry", pick->chosen->bytes);
        json_number(json, "ns_per_hit", pick->chosen->ns_per_hit.median);
        json_string(json, "by", pick->by_timing ? "timing" : "comparisons");
    }
    json_string(json, "reason", advice);
    json_close(json);
}

/*
 * Renders finished load-factor sweeps as text tables and as JSON, reading the measurements from a
 * const `sweep_run` without changing them. For the tables, each point that was not left out
 * becomes a row through fill_row(), notes follow for the points left out or stopped early, and one
 * advice sentence closes the report. That sentence is built in load_factor_advice(), which the
 * JSON calls too, so both outputs give the same reason. Its wording comes from trade(), which
 * weighs one point's memory and comparisons against another's. NaN marks a figure that was not
 * measured, and each step that prints one in the text tests for it first.
 */
#include "sweep_report.h"

#include <math.h>
#include <string.h>

#include "notes.h"
#include "table.h"

/* The order here is the order of the cells, and `column_count` must stay last: it sizes the array
   below and is the count given to table_init(). */
enum {
    COL_FACTOR,
    COL_CAPACITY,
    COL_BYTES,
    COL_BUCKET_BYTES,
    COL_ENTRY_BYTES,
    COL_PER_HIT,
    COL_PER_MISS,
    COL_HIT_COST,
    COL_NS_HIT,
    COL_NS_MISS,
    COL_WORST,
    COL_DOUBLING,
    COL_NOTE,
    column_count
};

/* Designated initializers tie each entry to its enum value, so moving a column means moving its
   enumerator. Neighbours that share a first string form a group, and the description of the
   group's first column speaks for the others, which therefore have NULL. */
static const struct column columns[column_count] = {
    [COL_FACTOR] = {NULL, "factor", 0, false, "the maximum load factor given to hm_create()"},
    [COL_CAPACITY] = {NULL, "capacity", 1, false, "the buckets that the keys grow the map to"},
    [COL_BYTES] = {"bytes/entry", "all", 0, false,
                   "heap bytes per entry as the allocator counts them: all, the bucket "
                   "array's share, the entries' share"},
    [COL_BUCKET_BYTES] = {"bytes/entry", "table", 3, false, NULL},
    [COL_ENTRY_BYTES] = {"bytes/entry", "entries", 4, false, NULL},
    [COL_PER_HIT] = {"comparisons", "hit", 0, false,
                     "string comparisons per lookup that finds its key, and per miss"},
    [COL_PER_MISS] = {"comparisons", "miss", 2, false, NULL},
    [COL_HIT_COST] = {NULL, "hit cost", 6, false, "the hit comparisons over uniform hashing's"},
    [COL_NS_HIT] = {"ns per", "hit", 1, false, "median nanoseconds per hit and per miss"},
    [COL_NS_MISS] = {"ns per", "miss", 3, false, NULL},
    [COL_WORST] = {"us per insert", "worst", 5, false,
                   "microseconds of the slowest insertion, and of the one that doubled the "
                   "table last"},
    [COL_DOUBLING] = {"us per insert", "doubling", 5, false, NULL},
    [COL_NOTE] = {NULL, "", 0, true, NULL},
};

/* Signed change from the reference: 58 against 68 gives about -14.7. A NaN on either side comes
   out as NaN, which trade() relies on to drop the timing. */
static double percent(double value, double reference) { return (value / reference - 1.0) * 100.0; }

static void fill_row(struct table *table, const struct sweep_run *run, const struct sweep *sweep,
                     const struct sweep_point *point) {
    const struct hash_result *chains = &point->chains;
    char text[32];
    table_cell(table, COL_FACTOR, "%g", (double)point->load_factor);
    table_cell(table, COL_CAPACITY, "%zu", chains->capacity);
    /* For NaN the format is plain text without a conversion; the value is still passed, and
       printf-style formatting ignores surplus arguments. */
    table_cell(table, COL_BYTES, isnan(point->bytes) ? "n/a" : "%.1f", point->bytes);
    table_cell(table, COL_BUCKET_BYTES, isnan(point->bucket_bytes) ? "n/a" : "%.1f",
               point->bucket_bytes);
    table_cell(table, COL_ENTRY_BYTES, isnan(point->entry_bytes) ? "n/a" : "%.1f",
               point->entry_bytes);
    table_cell(table, COL_PER_HIT, "%.3f", chains->cost.hit);
    table_cell(table, COL_PER_MISS, "%.3f", chains->cost.miss);
    format_ratio(text, sizeof text, chains->hit_cost);
    table_cell(table, COL_HIT_COST, "%s", text);
    table_cell(table, COL_NS_HIT, "%.1f", point->ns_per_hit.median);
    table_cell(table, COL_NS_MISS, "%.1f", point->ns_per_miss.median);
    /* Nanoseconds to microseconds: 2,500,000 is shown as 2500. */
    table_cell(table, COL_WORST, "%.0f", point->worst_insert_ns / 1e3);
    table_cell(table, COL_DOUBLING, isnan(point->last_doubling_ns) ? "-" : "%.0f",
               point->last_doubling_ns / 1e3);
    /* Compared by address, so `pick` must point into the very arrays of `run->sweeps`; a copy of
       the point would never be marked. */
    const bool chosen = sweep == run->pick.sweep && point == run->pick.chosen;
    /* Compared by value, unlike the advised point, so the caller's factor is marked in the table
       of every hash that was swept with it. */
    const bool yours = run->caller_set && point->load_factor == run->caller;
    /* The comma appears when both marks apply, giving "advised, yours". */
    table_cell(table, COL_NOTE, "%s%s%s", chosen ? "advised" : "", chosen && yours ? ", " : "",
               yours ? "yours" : "");
}

/* "58 against 68 bytes per entry", or the capacities where bytes were not measured. */
static void memory_against(char *text, size_t size, const struct sweep_point *point,
                           const struct sweep_point *reference) {
    /* One unmeasured side is enough to switch both to buckets, so that the two numbers always
       share a unit. */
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
    const double memory = memory_change(point, reference);
    /* With 1.5 comparisons per hit against 1.25 this is 20, written as "20% more". */
    const double comparisons = percent(point->chains.cost.hit, reference->chains.cost.hit);
    const double time = percent(point->ns_per_hit.median, reference->ns_per_hit.median);
    char memory_text[48];
    if (isnan(memory)) {
        snprintf(memory_text, sizeof memory_text, "a different table");
    } else {
        /* The sign goes into the word and the size into the number: -14.7 reads "15% less memory".
           No change at all reads "0% less". */
        snprintf(memory_text, sizeof memory_text, "%.0f%% %s memory", fabs(memory),
                 memory <= 0.0 ? "less" : "more");
    }
    char time_text[48] = ""; /* nothing when the hits were not timed */
    if (!isnan(time)) {
        snprintf(time_text, sizeof time_text, " (hits measured %.0f%% %s)", fabs(time),
                 time >= 0.0 ? "slower" : "faster");
    }
    /* Returns what snprintf() does, the length the full sentence needs, which can exceed `size`
       when the text was cut. */
    return snprintf(text, size,
                    "%g uses %s than %g (%s) for %.0f%% %s string comparisons per hit%s",
                    (double)point->load_factor, memory_text, (double)reference->load_factor,
                    against, fabs(comparisons), comparisons >= 0.0 ? "more" : "fewer", time_text);
}

/* Tries the cases in order: a poor hash, nothing chosen, a choice no smaller or larger than the
   reference, then a real trade. The first two write a whole sentence and return; the others build
   theirs piece by piece, with `at` as the length so far. `size` must be at least 1, since the
   terminator is written at once. */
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
    /* `pick->sweep` may be NULL here as well, hence the fallback name. */
    if (pick->chosen == NULL) {
        snprintf(text, size,
                 "Load factor: none to advise for %s: no factor of the sweep held every key "
                 "beside 0.75 or yours.",
                 pick->sweep != NULL ? pick->sweep->hash->name : "any hash");
        return;
    }
    const struct sweep_point *chosen = pick->chosen;
    const struct sweep_point *reference = pick->reference;
    /* Capacities are compared rather than factors, because different factors can grow the map to
       the same number of buckets; the table is then the same and there is no memory to trade. */
    if (chosen->chains.capacity == reference->chains.capacity) {
        at = snprintf(text, size,
                      "Load factor: %g: no factor swept uses less memory for hits within %g%% of "
                      "its string comparisons",
                      (double)chosen->load_factor, run->tolerance * 100.0);
        /* `next` is optional; when present, its trade shows what going beyond the tolerance would
           buy and cost. */
        if (pick->next != NULL && at > 0 && (size_t)at < size) {
            at += snprintf(text + at, size - (size_t)at, "; ");
            at += trade(text + at, size - (size_t)at, pick->next, reference);
        }
    } else {
        at = snprintf(text, size, "Load factor: ");
        at += trade(text + at, size - (size_t)at, chosen, reference);
        /* After a cut, `at` counts characters that were never stored and may lie past `size`; the
           unsigned subtraction below would then wrap to a huge room. */
        if (at > 0 && (size_t)at < size) {
            /* The tolerance is a fraction: 0.05 is written as 5%. */
            at += snprintf(text + at, size - (size_t)at, ", within the %g%% tolerance%s",
                           run->tolerance * 100.0,
                           pick->by_timing ? ", as the timings show beyond their spread" : "");
        }
    }
    /* A cut sentence ends here, still terminated by snprintf() but without the closing full stop. */
    if (at < 0 || (size_t)at >= size) {
        return;
    }
    const struct sweep_point *caller = pick->caller;
    /* The caller's factor gets its own sentence only if it makes a table other than the advised
       one and is not the baseline. It is weighed against the chosen point, not the reference. */
    if (run->caller_set && caller != NULL && caller->chains.capacity != chosen->chains.capacity &&
        caller->load_factor != CHECK_BASELINE_LOAD_FACTOR) {
        at += snprintf(text + at, size - (size_t)at, ". Yours, ");
        trade(text + at, size - (size_t)at, caller, chosen);
    }
    /* The limit of strncat() excludes the terminator it adds, hence the -1; a full buffer gives 0
       and nothing is appended. The length is measured afresh because `at` does not include the
       last trade(). */
    strncat(text, ".", size - strlen(text) - 1);
}

void write_sweep_table(FILE *out, const struct sweep_run *run, size_t width, bool wide) {
    for (size_t s = 0; s < run->count; ++s) {
        const struct sweep *sweep = &run->sweeps[s];
        fputc('\n', out);
        /* `why_first` belongs to the first sweep alone and follows the name directly, so it has to
           bring its own leading space or punctuation. */
        write_wrapped(out, width, "Load factors for %s%s, %zu keys:", sweep->hash->name,
                      s == 0 && run->why_first != NULL ? run->why_first : "", sweep->keys);
        fputc('\n', out);
        struct table table;
        table_init(&table, columns, column_count);
        for (size_t i = 0; i < sweep->count; ++i) {
            /* The test for left-out points comes first, so they never open a row; if table_row()
               returns false the point is skipped. */
            if (!sweep->points[i].left_out && table_row(&table)) {
                fill_row(&table, run, sweep, &sweep->points[i]);
            }
        }
        table_write(out, &table, width, wide);
        table_free(&table);
        bool noted = false;
        for (size_t i = 0; i < sweep->count; ++i) {
            const struct sweep_point *point = &sweep->points[i];
            /* One blank line parts the notes from the table, written before the first note and not
               at all when there are none. */
            if ((point->left_out || point->chains.stopped) && !noted) {
                fputc('\n', out);
                noted = true;
            }
            if (point->left_out) {
                write_wrapped(out, width, "Load factor %g is left out: %s.",
                              (double)point->load_factor, point->why);
            } else if (point->chains.stopped) {
                /* A stopped point, unlike one left out, also has a row above; this note says how
                   many keys its figures rest on. */
                write_wrapped(out, width,
                              "Load factor %g: inserting stopped after %zu keys, which cost %.3g "
                              "string comparisons.",
                              (double)point->load_factor, point->chains.size,
                              point->chains.insert_comparisons);
            }
        }
    }
    if (run->pick.sweep == NULL) {
        return;
    }
    char advice[2048];
    load_factor_advice(run, advice, sizeof advice);
    fputc('\n', out);
    write_wrapped(out, width, "%s", advice);
}

void json_sweep_points(struct json *json, const struct sweep_run *run,
                       const struct hash_row *hash) {
    for (size_t s = 0; s < run->count; ++s) {
        const struct sweep *sweep = &run->sweeps[s];
        /* Matched by address, so `hash` must be the same row object that the sweep points to.
           Without a match nothing is written, not even an empty array. */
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
            /* A point left out carries just its factor and the reason, so a reader of the JSON
               must expect the other keys to be absent. */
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

void json_load_factor_pick(struct json *json, const struct sweep_run *run) {
    const struct load_factor_pick *pick = &run->pick;
    char advice[2048];
    /* Rendered even when nothing was chosen, so that "reason" explains the nulls. */
    load_factor_advice(run, advice, sizeof advice);
    json_object(json, "recommended_load_factor", false);
    json_string(json, "hash", pick->sweep != NULL ? pick->sweep->hash->name : NULL);
    /* Both branches write the same four keys in the same order, which keeps the object's shape
       fixed whether or not there is a choice. */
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

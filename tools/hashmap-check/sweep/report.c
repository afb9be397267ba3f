/*
 * Turns the results of a load factor sweep into text. Each swept hash gets a heading, a table of
 * the factors not left out, and notes on those left out or stopped early; the advice follows once,
 * after the last hash. The same pick supplies the advice and decides which row is marked as
 * advised, so the two agree.
 */
#include "sweep/report.h"

#include <math.h>
#include <string.h>

#include "output/table.h"
#include "output/units.h"

/* These index both the column descriptions and the cells that fill_row() writes. column_count must
   stay last, as it sizes the array. */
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

/* Neighbours under the same group heading share one explanation, held by the first of them; the
   others have NULL there. */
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

static void fill_row(struct table *table, const struct sweep_run *run, const struct sweep *sweep,
                     const struct sweep_point *point) {
    const struct hash_result *chains = &point->chains;
    char text[32];
    table_cell(table, COL_FACTOR, "%g", (double)point->load_factor);
    table_cell(table, COL_CAPACITY, "%zu", chains->capacity);
    /* NaN stands for bytes that were not measured. The "n/a" format consumes no argument, so the
       value passed after it is ignored. */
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
    /* Held in nanoseconds, shown in microseconds: 12600 becomes 13. */
    table_cell(table, COL_WORST, "%.0f", point->worst_insert_ns / 1e3);
    /* Still NaN from plan_sweep() when no insertion among those made was the last doubling, hence
       a dash and not "n/a". */
    table_cell(table, COL_DOUBLING, isnan(point->last_doubling_ns) ? "-" : "%.0f",
               point->last_doubling_ns / 1e3);
    /* The advised row is found by address and the caller's by value, since the caller gives only a
       number. One row can be both, and then reads "advised, yours". */
    const bool chosen = sweep == run->pick.sweep && point == run->pick.chosen;
    const bool yours = run->caller_set && point->load_factor == run->caller;
    table_cell(table, COL_NOTE, "%s%s%s", chosen ? "advised" : "", chosen && yours ? ", " : "",
               yours ? "yours" : "");
}

void write_sweep_table(FILE *out, const struct sweep_run *run, size_t width, bool wide) {
    for (size_t s = 0; s < run->count; ++s) {
        const struct sweep *sweep = &run->sweeps[s];
        fputc('\n', out);
        /* The reason for the choice of hash belongs to the first heading only, and is NULL when
           the user named the hashes. */
        write_wrapped(out, width, "Load factors for %s%s, %zu keys:", sweep->hash->name,
                      s == 0 && run->why_first != NULL ? run->why_first : "", sweep->keys);
        fputc('\n', out);
        struct table table;
        table_init(&table, columns, column_count);
        for (size_t i = 0; i < sweep->count; ++i) {
            /* The test for left out comes first, so such a factor never takes up a row; it appears
               only in the notes below. */
            if (!sweep->points[i].left_out && table_row(&table)) {
                fill_row(&table, run, sweep, &sweep->points[i]);
            }
        }
        table_write(out, &table, width, wide);
        table_free(&table);
        bool noted = false;
        for (size_t i = 0; i < sweep->count; ++i) {
            const struct sweep_point *point = &sweep->points[i];
            /* Writes one blank line before the first note of this sweep, and none when there are
               no notes. */
            if ((point->left_out || point->chains.stopped) && !noted) {
                fputc('\n', out);
                noted = true;
            }
            /* Tested before `stopped`, because a factor left out was never built and its chains
               hold no results. */
            if (point->left_out) {
                write_wrapped(out, width, "Load factor %g is left out: %s.",
                              (double)point->load_factor, point->why);
            } else if (point->chains.stopped) {
                write_wrapped(out, width,
                              "Load factor %g: inserting stopped after %zu keys, which cost %.3g "
                              "string comparisons.",
                              (double)point->load_factor, point->chains.size,
                              point->chains.insert_comparisons);
            }
        }
    }
    /* No sweep in the pick means that no hash was swept, so there is nothing to advise on. */
    if (run->pick.sweep == NULL) {
        return;
    }
    char advice[2048];
    load_factor_advice(run, advice, sizeof advice);
    fputc('\n', out);
    write_wrapped(out, width, "%s", advice);
}

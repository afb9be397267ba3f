/*
 * Each map of the trace judged from what the interposer recorded: the
 * chains at its judged state, as the file mode judges a map's, and its
 * keys at other load factors from the chains counted at each capacity.
 */
#include "run/maps.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/plan.h"
#include "library.h"

/* The chains of `map` at `capacity` as a result that judge_chains() takes. */
static bool result_at(const struct traced_map *map, size_t capacity, double tolerance,
                      struct hash_result *result) {
    const struct traced_chains *chains = traced_chains_at(map, capacity);
    memset(result, 0, sizeof *result);
    if (chains == NULL || map->judged_at.judged_size == 0) {
        return false;
    }
    result->size = map->judged_at.judged_size;
    result->capacity = capacity;
    result->longest = chains->longest;
    result->histogram = calloc(chains->longest + 1, sizeof *result->histogram);
    result->expected = calloc(chains->longest + 1, sizeof *result->expected);
    if (result->histogram == NULL || result->expected == NULL) {
        return false;
    }
    memcpy(result->histogram, chains->histogram, (chains->longest + 1) * sizeof *chains->histogram);
    judge_chains(result, tolerance);
    return true;
}

/* The map's keys at each load factor of the sweep, from the chains that
 * the interposer counted: comparisons exact, bytes from the entries'
 * recorded sizes and 8 bytes a bucket, no timings. */
static bool weigh_load_factors(struct run_map *run, double tolerance) {
    const struct traced_map *map = run->traced;
    float factors[load_factor_room];
    memcpy(factors, default_load_factors, default_load_factor_count * sizeof *factors);
    const size_t count =
        settle_load_factors(factors, default_load_factor_count, (float)map->line.load_factor);
    run->sweep.points = calloc(count + 1, sizeof *run->sweep.points);
    if (run->sweep.points == NULL) {
        return false;
    }
    run->sweep.count = count;
    run->sweep.keys = map->judged_at.judged_size;
    const double n = (double)map->judged_at.judged_size;
    for (size_t i = 0; i < count; ++i) {
        struct sweep_point *point = &run->sweep.points[i];
        point->load_factor = factors[i];
        point->ns_per_hit = point->ns_per_miss = (struct timing){NAN, NAN, NAN};
        point->last_doubling_ns = point->worst_insert_ns = NAN;
        unsigned log2 = 0;
        if (!final_log2_capacity(map->line.buckets_asked, factors[i], map->judged_at.judged_size,
                                 &log2) ||
            !result_at(map, (size_t)1 << log2, tolerance, &point->chains)) {
            point->left_out = true;
            snprintf(point->why, sizeof point->why, "its table was not counted");
            continue;
        }
        point->bucket_bytes = ldexp((double)LIB_BUCKET_BYTES, (int)log2) / n;
        point->entry_bytes = map->judged_at.judged_entry_bytes / n;
        point->bytes = point->bucket_bytes + point->entry_bytes;
    }
    run->pick = recommend_load_factor(&run->sweep, tolerance, (float)map->line.load_factor);
    return true;
}

bool run_judge(struct run_report *report, double tolerance) {
    struct symbols *symbols = symbols_new();
    report->tolerance = tolerance;
    report->maps = calloc(report->trace.map_count + 1, sizeof *report->maps);
    if (report->maps == NULL || symbols == NULL) {
        symbols_free(symbols);
        return false;
    }
    for (size_t i = 0; i < report->trace.process_count; ++i) {
        const struct traced_process *process = &report->trace.processes[i];
        report->created += process->created;
        report->unrecorded += process->unrecorded;
        const size_t recorded = process->created - process->unrecorded;
        report->unreported += recorded > process->reported ? recorded - process->reported : 0;
    }
    for (size_t i = 0; i < report->trace.map_count; ++i) {
        struct run_map *run = &report->maps[i];
        const struct traced_map *map = &report->trace.maps[i];
        run->traced = map;
        symbols_place(symbols, map->line.created_object, map->line.created_address, true,
                      &run->created);
        symbols_place(symbols, map->line.hash_object, map->line.hash_address, false, &run->hash);
        run->row.name = run->hash.function != NULL ? run->hash.function : "?";
        run->row.object = map->line.hash_object;
        run->sweep.hash = &run->row;
        run->judged =
            map->judged && result_at(map, map->judged_at.judged_capacity, tolerance, &run->result);
        if (run->judged) {
            report->poor += run->result.verdict.poor;
            if (!weigh_load_factors(run, tolerance)) {
                symbols_free(symbols);
                return false;
            }
        }
    }
    symbols_free(symbols);
    return true;
}

void run_report_free(struct run_report *report) {
    for (size_t i = 0; report->maps != NULL && i < report->trace.map_count; ++i) {
        struct run_map *run = &report->maps[i];
        place_free(&run->created);
        place_free(&run->hash);
        hash_result_free(&run->result);
        sweep_free(&run->sweep);
    }
    free(report->maps);
    trace_free(&report->trace);
}

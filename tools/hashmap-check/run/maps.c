/*
 * Each map of the trace judged from what the interposer recorded: the
 * chains at its judged state, as the file mode judges a map's, and its
 * keys at other load factors from the chains counted at each capacity.
 * A verdict comes from the map's own table, or, where that table cannot
 * tell (one bucket, as a load factor that never grows leaves it), from
 * the table its keys would have at 0.75, so that the verdict and the
 * advice speak of the same chains.
 */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier): asks for kill() */

#include "run/maps.h"

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "core/plan.h"
#include "library.h"
#include "run/candidates.h"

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
        hash_result_free(result);
        return false;
    }
    memcpy(result->histogram, chains->histogram, (chains->longest + 1) * sizeof *chains->histogram);
    judge_chains(result, tolerance);
    return true;
}

static enum load_factor_problem problem_of(double load_factor) {
    if (isnan(load_factor) || (isinf(load_factor) && load_factor > 0)) {
        return LOAD_FACTOR_NEVER_GROWS;
    }
    return load_factor <= 0 ? LOAD_FACTOR_ALWAYS_DOUBLES : LOAD_FACTOR_SOUND;
}

/* The calls that found their key, and those that walked a chain to its
 * end (a miss, an insertion, a failed one), its children's with them. */
static void lookups_of(const struct traced_map *map, double *hits, double *misses) {
    static const enum trace_call found[] = {TRACE_get_found, TRACE_get_or_put_found,
                                            TRACE_put_found, TRACE_delete_removed};
    static const enum trace_call missed[] = {TRACE_get_missed,        TRACE_get_or_put_inserted,
                                             TRACE_get_or_put_failed, TRACE_put_inserted,
                                             TRACE_put_failed,        TRACE_delete_missed};
    *hits = 0.0;
    *misses = 0.0;
    for (size_t i = 0; i < sizeof found / sizeof found[0]; ++i) {
        *hits += (double)(map->line.calls[found[i]] + map->child_calls[found[i]]);
    }
    for (size_t i = 0; i < sizeof missed / sizeof missed[0]; ++i) {
        *misses += (double)(map->line.calls[missed[i]] + map->child_calls[missed[i]]);
    }
}

/* The map's keys at each load factor of the sweep, and its own where it
 * can work, from the chains that the interposer counted: comparisons
 * exact, bytes from the entries' recorded sizes and 8 bytes a bucket, no
 * timings. */
bool run_weigh_load_factors(struct run_map *run, double tolerance) {
    const struct traced_map *map = run->traced;
    const float own = (float)map->line.load_factor;
    float factors[load_factor_room];
    memcpy(factors, default_load_factors, default_load_factor_count * sizeof *factors);
    const size_t count = settle_load_factors(
        factors, default_load_factor_count,
        run->load_factor_problem == LOAD_FACTOR_SOUND ? own : CHECK_BASELINE_LOAD_FACTOR);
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
    run->pick = recommend_load_factor(&run->sweep, tolerance, own);
    const struct sweep_point *chosen = run->pick.chosen;
    const struct sweep_point *caller = run->pick.caller;
    if (chosen != NULL && !run->pick.poor_hash) {
        double hits = 0.0;
        double misses = 0.0;
        lookups_of(map, &hits, &misses);
        run->advised_comparisons =
            hits * chosen->chains.cost.hit + misses * chosen->chains.cost.miss;
        run->costly_load_factor =
            caller != NULL && chosen->chains.capacity != caller->chains.capacity;
    }
    return true;
}

/* What the map's calls cost in its own table at the judged state. */
static void count_comparisons(struct run_map *run) {
    const struct traced_map *map = run->traced;
    const struct traced_chains *own = traced_chains_at(map, map->judged_at.judged_capacity);
    if (own == NULL) {
        return;
    }
    const struct lookup_cost cost =
        cost_of_lookups(own->histogram, own->longest, map->judged_at.judged_size, own->capacity);
    double hits = 0.0;
    double misses = 0.0;
    lookups_of(map, &hits, &misses);
    run->comparisons = hits * cost.hit + misses * cost.miss;
    run->uniform_comparisons = hits * cost.hit_ideal + misses * cost.miss_ideal;
}

/* The verdict on a map's hash, from its own table where that can tell. */
static void judge_map(struct run_map *run, double tolerance) {
    run->comparisons = NAN;
    run->uniform_comparisons = NAN;
    run->advised_comparisons = NAN;
    const struct traced_map *map = run->traced;
    if (!map->judged || map->judged_at.judged_size == 0) {
        /* Whatever kept it from being judged, a map that never held keys
         * enough for its chains to tell, in the largest table it had,
         * could not have been poor. */
        const bool too_few = map->line.peak_size > 0 &&
                             !chains_can_tell(map->line.peak_size, map->line.capacity, tolerance);
        run->unjudged = too_few                        ? UNJUDGED_TOO_FEW
                        : map->line.unjudged_bytes > 0 ? UNJUDGED_MEMORY
                        : map->line.peak_size == 0     ? UNJUDGED_EMPTY
                        : map->line.threads > 1        ? UNJUDGED_THREADS
                                                       : UNJUDGED_EMPTY;
        return;
    }
    if (!result_at(map, map->judged_at.judged_capacity, tolerance, &run->result)) {
        run->unjudged = UNJUDGED_MEMORY;
        return;
    }
    count_comparisons(run);
    if (isnan(run->result.cost.p_value)) {
        unsigned log2 = 0;
        struct hash_result elsewhere;
        if (final_log2_capacity(map->line.buckets_asked, CHECK_BASELINE_LOAD_FACTOR,
                                map->judged_at.judged_size, &log2) &&
            ((size_t)1 << log2) != run->result.capacity &&
            result_at(map, (size_t)1 << log2, tolerance, &elsewhere)) {
            if (isnan(elsewhere.cost.p_value)) {
                hash_result_free(&elsewhere);
            } else {
                hash_result_free(&run->result);
                run->result = elsewhere;
                run->judged_elsewhere = true;
            }
        }
    }
}

/* How a process image ended, and whether anything it did went unseen. */
static void judge_process(struct run_process *process, const struct launch *launched, bool live) {
    const struct traced_process *traced = process->traced;
    const size_t recorded = traced->created - traced->unrecorded;
    process->unreported = recorded > traced->reported ? recorded - traced->reported : 0;
    if (traced->finished) {
        process->end = ENDED_AT_EXIT;
    } else if (traced->exec_path != NULL) {
        process->end = traced->exec_traced ? ENDED_BY_EXEC : ENDED_UNTRACED;
    } else if ((live || traced->pid != launched->pid) &&
               (kill((pid_t)traced->pid, 0) == 0 || errno == EPERM)) {
        process->end = STILL_RUNNING;
    } else {
        process->end = ENDED_ABRUPTLY;
    }
    process->whole = process->end != ENDED_UNTRACED && process->end != STILL_RUNNING &&
                     process->unreported == 0 && traced->unrecorded == 0;
}

/* The children that traced processes made and that have no file: those
 * still running began no trace yet, and what they do is not in the report.
 * One that has ended without a file ended before it returned from fork(),
 * having done nothing. */
static bool find_unseen(struct run_report *report) {
    const struct trace *trace = &report->launch.trace;
    for (size_t i = 0; i < trace->process_count; ++i) {
        const struct traced_process *parent = &trace->processes[i];
        for (size_t c = 0; c < parent->child_count; ++c) {
            const long child = parent->children[c];
            bool has_file = false;
            for (size_t j = 0; j < trace->process_count && !has_file; ++j) {
                has_file = trace->processes[j].pid == child;
            }
            if (has_file || !(kill((pid_t)child, 0) == 0 || errno == EPERM)) {
                continue;
            }
            long *grown = realloc(report->unseen, (report->unseen_count + 1) * sizeof *grown);
            long *parents =
                realloc(report->unseen_parents, (report->unseen_count + 1) * sizeof *parents);
            if (grown != NULL) {
                report->unseen = grown;
            }
            if (parents != NULL) {
                report->unseen_parents = parents;
            }
            if (grown == NULL || parents == NULL) {
                return false;
            }
            report->unseen[report->unseen_count] = child;
            report->unseen_parents[report->unseen_count++] = parent->pid;
            report->whole = false;
        }
    }
    return true;
}

/* Orders maps by their site: where they were made, their hash and their
 * load factor. */
static int text_order(const char *a, const char *b) {
    return strcmp(a != NULL ? a : "", b != NULL ? b : "");
}

static int address_order(uint64_t a, uint64_t b) { return (a > b) - (a < b); }

/* Load factors in order, NaN after every number and equal to itself. */
static int factor_order(double a, double b) {
    if (isnan(a) || isnan(b)) {
        return (isnan(a) != 0) - (isnan(b) != 0);
    }
    return (a > b) - (a < b);
}

static int site_order(const struct run_map *a, const struct run_map *b) {
    const struct record_map *left = &a->traced->line;
    const struct record_map *right = &b->traced->line;
    int order = text_order(left->created_object, right->created_object);
    if (order == 0) {
        order = address_order(left->created_address, right->created_address);
    }
    if (order == 0) {
        order = text_order(left->callers, right->callers);
    }
    if (order == 0) {
        order = text_order(left->hash_object, right->hash_object);
    }
    if (order == 0) {
        order = address_order(left->hash_address, right->hash_address);
    }
    return order != 0 ? order : factor_order(left->load_factor, right->load_factor);
}

/* By site; within a site, in the order the maps were made. */
static int by_site(const void *a, const void *b) {
    const struct run_map *first = *(const struct run_map *const *)a;
    const struct run_map *second = *(const struct run_map *const *)b;
    const int order = site_order(first, second);
    return order != 0 ? order : (first > second) - (first < second);
}

static int by_size(const void *a, const void *b) {
    const size_t left = *(const size_t *)a;
    const size_t right = *(const size_t *)b;
    return (left > right) - (left < right);
}

/* The costliest site first; sites of equal cost in the order they began. */
static int by_cost(const void *a, const void *b) {
    const struct run_site *left = a;
    const struct run_site *right = b;
    if (left->comparisons != right->comparisons) {
        return left->comparisons > right->comparisons ? -1 : 1;
    }
    return (left->members[0] > right->members[0]) - (left->members[0] < right->members[0]);
}

static bool is_poor(const struct run_map *run) {
    return run->unjudged == JUDGED && run->result.verdict.poor;
}

/* The maps told apart by their site, each site summed up. */
static bool gather_sites(struct run_report *report) {
    const size_t count = report->launch.trace.map_count;
    const struct run_map **order = calloc(count + 1, sizeof(const struct run_map *));
    size_t *sizes = calloc(count + 1, sizeof *sizes);
    report->sites = calloc(count + 1, sizeof *report->sites);
    if (order == NULL || sizes == NULL || report->sites == NULL) {
        free(order);
        free(sizes);
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        order[i] = &report->maps[i];
    }
    qsort(order, count, sizeof(const struct run_map *), by_site);
    for (size_t start = 0; start < count;) {
        size_t end = start + 1;
        while (end < count && site_order(order[start], order[end]) == 0) {
            ++end;
        }
        struct run_site *site = &report->sites[report->site_count++];
        site->members = &order[start];
        site->maps = end - start;
        for (size_t i = start; i < end; ++i) {
            const struct run_map *run = order[i];
            sizes[i - start] = run->traced->line.peak_size;
            const bool poor = is_poor(run);
            site->poor += poor;
            if (isfinite(run->comparisons)) {
                ++site->costed;
                site->comparisons += run->comparisons;
                site->uniform_comparisons += run->uniform_comparisons;
                site->advised_comparisons += isfinite(run->advised_comparisons)
                                                 ? run->advised_comparisons
                                                 : run->comparisons;
            }
            site->costly += run->costly_load_factor;
            site->load_factor_problems += run->load_factor_problem != LOAD_FACTOR_SOUND;
            site->unjudged += run->unjudged != JUDGED && run->unjudged != UNJUDGED_EMPTY &&
                              run->unjudged != UNJUDGED_TOO_FEW;
            /* The worst: a poor map before any other, then one whose load
             * factor costs more than the advice, then the costliest. */
            const struct run_map *worst = site->worst;
            const bool worse =
                worst == NULL || poor > is_poor(worst) ||
                (poor == is_poor(worst) && (run->costly_load_factor > worst->costly_load_factor ||
                                            (run->costly_load_factor == worst->costly_load_factor &&
                                             run->comparisons > worst->comparisons)));
            site->worst = worse ? run : site->worst;
        }
        qsort(sizes, site->maps, sizeof *sizes, by_size);
        site->fewest = sizes[0];
        site->median = sizes[(site->maps - 1) / 2];
        site->most = sizes[site->maps - 1];
        report->comparisons += site->comparisons;
        start = end;
    }
    qsort(report->sites, report->site_count, sizeof *report->sites, by_cost);
    report->site_maps = order;
    free(sizes);
    return true;
}

static bool is_main(const struct place *place) {
    const char *outer = place->inlined_into != NULL ? place->inlined_into : place->function;
    return outer != NULL && strcmp(outer, "main") == 0;
}

/* The callers of the function that made the map, named up to main(): its
 * callers are the C library's start, never shown, and naming them would
 * read the C library's debug information for nothing. */
static bool place_callers(struct symbols *symbols, struct run_map *run) {
    const struct traced_map *map = run->traced;
    run->callers = calloc(map->caller_count + 1, sizeof *run->callers);
    if (run->callers == NULL) {
        return false;
    }
    run->caller_count = 0;
    for (size_t i = 0; i < map->caller_count &&
                       !(i == 0 ? is_main(&run->created) : is_main(&run->callers[i - 1]));
         ++i) {
        symbols_place(symbols, map->callers[i].object, map->callers[i].address, true,
                      &run->callers[i]);
        run->caller_count = i + 1;
    }
    return true;
}

bool run_judge(struct run_report *report, double tolerance) {
    const struct trace *trace = &report->launch.trace;
    struct symbols *symbols = symbols_new();
    report->tolerance = tolerance;
    report->maps = calloc(trace->map_count + 1, sizeof *report->maps);
    report->processes = calloc(trace->process_count + 1, sizeof *report->processes);
    if (report->maps == NULL || report->processes == NULL || symbols == NULL) {
        symbols_free(symbols);
        errno = ENOMEM;
        return false;
    }
    report->whole = true;
    for (size_t i = 0; i < trace->process_count; ++i) {
        struct run_process *process = &report->processes[i];
        process->traced = &trace->processes[i];
        judge_process(process, &report->launch, report->live);
        report->created += process->traced->created;
        report->unrecorded += process->traced->unrecorded;
        report->unreported += process->unreported;
        report->untraced_calls += process->traced->untraced;
        report->loaded |= process->traced->pid == report->launch.pid;
        report->whole &= process->whole;
    }
    report->whole &= report->loaded;
    if (!find_unseen(report)) {
        symbols_free(symbols);
        errno = ENOMEM;
        return false;
    }
    for (size_t i = 0; i < trace->map_count; ++i) {
        struct run_map *run = &report->maps[i];
        const struct traced_map *map = &trace->maps[i];
        run->traced = map;
        symbols_place(symbols, map->line.created_object, map->line.created_address, true,
                      &run->created);
        symbols_place(symbols, map->line.hash_object, map->line.hash_address, false, &run->hash);
        if (!place_callers(symbols, run)) {
            symbols_free(symbols);
            errno = ENOMEM;
            return false;
        }
        run->row.name = run->hash.function != NULL ? run->hash.function : "?";
        run->row.object = map->line.hash_object;
        run->sweep.hash = &run->row;
        run->load_factor_problem = problem_of(map->line.load_factor);
        report->load_factor_problems += run->load_factor_problem != LOAD_FACTOR_SOUND;
        judge_map(run, tolerance);
        if (run->unjudged == JUDGED) {
            report->poor += run->result.verdict.poor;
            if (!run_weigh_load_factors(run, tolerance)) {
                symbols_free(symbols);
                errno = ENOMEM;
                return false;
            }
        } else if (run->unjudged != UNJUDGED_EMPTY && run->unjudged != UNJUDGED_TOO_FEW) {
            ++report->unjudged;
            report->whole = false;
        }
    }
    symbols_free(symbols);
    if (!gather_sites(report)) {
        errno = ENOMEM;
        return false;
    }
    /* The remedy, tried on the keys of each site's worst map where it is
     * poor, and of every judged map with --candidates. */
    for (size_t s = 0; report->keys_fd >= 0 && s < report->site_count; ++s) {
        const struct run_site *site = &report->sites[s];
        for (size_t m = 0; m < site->maps; ++m) {
            struct run_map *run = &report->maps[site->members[m] - report->maps];
            const bool wanted = report->all_candidates || (run == site->worst && is_poor(run));
            if (run->unjudged != JUDGED || !wanted) {
                continue;
            }
            run->candidates = calloc(1, sizeof *run->candidates);
            if (run->candidates == NULL) {
                errno = ENOMEM;
                return false;
            }
            try_candidates(run, trace, report->keys_fd, tolerance, run->candidates);
        }
    }
    return true;
}

bool run_found_fault(const struct run_report *report) {
    return report->poor > 0 || report->load_factor_problems > 0 || !report->whole;
}

void run_report_free(struct run_report *report) {
    for (size_t i = 0; report->maps != NULL && i < report->launch.trace.map_count; ++i) {
        struct run_map *run = &report->maps[i];
        place_free(&run->created);
        place_free(&run->hash);
        for (size_t c = 0; c < run->caller_count; ++c) {
            place_free(&run->callers[c]);
        }
        free(run->callers);
        if (run->candidates != NULL) {
            run_candidates_free(run->candidates);
            free(run->candidates);
        }
        hash_result_free(&run->result);
        sweep_free(&run->sweep);
    }
    free(report->maps);
    free(report->sites);
    free(report->site_maps);
    free(report->processes);
    free(report->unseen);
    free(report->unseen_parents);
    trace_free(&report->launch.trace);
}

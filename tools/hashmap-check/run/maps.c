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

#include <hashmap.h>

#include "core/hashes.h"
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
    *hits = 0.0;
    *misses = 0.0;
    for (size_t i = 0; i < trace_found_count; ++i) {
        const enum trace_call call = trace_found_calls[i];
        *hits += (double)(map->line.calls[call] + map->child_calls[call]);
    }
    for (size_t i = 0; i < trace_missed_count; ++i) {
        const enum trace_call call = trace_missed_calls[i];
        *misses += (double)(map->line.calls[call] + map->child_calls[call]);
    }
}

/* The map's keys at each load factor of the sweep, and its own where it
 * can work, from the chains that the interposer counted: comparisons
 * exact, bytes from the entries' recorded sizes and the table's blocks as
 * glibc's rules make them (the file mode reads the same from the
 * allocator), no timings. */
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
        point->bucket_bytes = (double)lib_table_bytes((size_t)1 << log2) / n;
        point->entry_bytes = map->judged_at.judged_entry_bytes / n;
        point->bytes = point->bucket_bytes + point->entry_bytes;
    }
    run->pick = recommend_load_factor(&run->sweep, tolerance, own);
    return true;
}

/* The verdict on a map's hash, from its own table where that can tell. */
static void judge_map(struct run_map *run, double tolerance) {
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
    const size_t reported =
        traced->reported > process->unreadable ? traced->reported - process->unreadable : 0;
    process->unreported = recorded > reported ? recorded - reported : 0;
    process->forgotten =
        traced->forgotten < process->unreported ? traced->forgotten : process->unreported;
    if (traced->finished || traced->unreadable) {
        /* A file that cannot be read says nothing of how its process
         * ended, and the report says so. */
        process->end = ENDED_AT_EXIT;
    } else if (traced->exec_path != NULL) {
        process->end = traced->exec_traced ? ENDED_BY_EXEC : ENDED_UNTRACED;
    } else if ((live || traced->pid != launched->pid) && traced->running) {
        process->end = STILL_RUNNING;
    } else {
        process->end = ENDED_ABRUPTLY;
    }
    process->whole = process->end != ENDED_UNTRACED && process->end != STILL_RUNNING &&
                     process->unreported == 0 && traced->unrecorded == 0 && traced->damaged == 0 &&
                     (live || traced->live == 0) && !traced->unreadable && traced->lost == 0;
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

/* Whether a place is in main(): a place that holds an inlined call of
 * the next one is not. */
static bool is_main(const struct place *place) {
    const char *outer = place->inlined_into != NULL ? place->inlined_into : place->function;
    return !place->inlined && outer != NULL && strcmp(outer, "main") == 0;
}

/* Whether a place is where the C library starts a program or a thread:
 * the stack above it is the library's, and the report stops below it. */
static bool is_start(const struct place *place) {
    static const char *const starts[] = {
        "start_thread",           "__clone",           "__clone3", "__libc_start_call_main",
        "__libc_start_main_impl", "__libc_start_main", "_start"};
    for (size_t i = 0; place->function != NULL && i < sizeof starts / sizeof starts[0]; ++i) {
        if (strcmp(place->function, starts[i]) == 0) {
            return true;
        }
    }
    return false;
}

/* The levels of inlining named at one return address, at most. */
enum { INLINED_MOST = 16 };

static bool add_caller(struct run_map *run, size_t *room, struct place *place) {
    if (run->caller_count == *room) {
        const size_t more = *room > 0 ? 2 * *room : 8;
        struct place *grown = realloc(run->callers, more * sizeof *grown);
        if (grown == NULL) {
            place_free(place);
            return false;
        }
        run->callers = grown;
        *room = more;
    }
    run->callers[run->caller_count++] = *place;
    return true;
}

/* Adds the functions that the code at a return address was inlined into,
 * each with the line of its call, after `inner`, the place of the address
 * itself; whether main() was reached. */
static bool add_inlined(struct symbols *symbols, struct run_map *run, size_t *room,
                        struct place *inner, const char *object, uint64_t address, bool *ok) {
    struct place outer[INLINED_MOST];
    const size_t count = symbols_inlined(symbols, object, address, outer, INLINED_MOST);
    /* `inner` is read before any caller is added, which may move it: its
     * offset is kept first. */
    inner->inlined = count > 0;
    bool at_main = is_main(inner);
    /* The return address lies in the symbol of the outermost. */
    const uint64_t offset = inner->offset;
    for (size_t i = 0; i < count; ++i) {
        if (at_main || !*ok) {
            place_free(&outer[i]);
            continue;
        }
        outer[i].offset = offset;
        *ok = add_caller(run, room, &outer[i]);
        at_main = is_main(&outer[i]);
    }
    return at_main;
}

/* The callers of the function that made the map, each inlined level a
 * place of its own, named up to main(): its callers are the C library's
 * start, never shown, and naming them would read the C library's debug
 * information for nothing. */
static bool place_callers(struct symbols *symbols, struct run_map *run) {
    const struct traced_map *map = run->traced;
    run->callers = NULL;
    run->caller_count = 0;
    size_t room = 0;
    bool ok = true;
    bool at_main = add_inlined(symbols, run, &room, &run->created, map->line.created_object,
                               map->line.created_address, &ok);
    for (size_t i = 0; ok && i < map->caller_count && !at_main; ++i) {
        struct place place;
        symbols_place(symbols, map->callers[i].object, map->callers[i].address, true, &place);
        if (is_start(&place)) {
            place_free(&place);
            break;
        }
        /* Its inlined levels follow it: it is added first, so that they
         * come after it. */
        const size_t at = run->caller_count;
        ok = add_caller(run, &room, &place);
        if (ok) {
            at_main = add_inlined(symbols, run, &room, &run->callers[at], map->callers[i].object,
                                  map->callers[i].address, &ok);
        }
    }
    return ok;
}

/* Names the places of a map that the report shows. */
static bool name_map(struct symbols *symbols, struct run_map *run) {
    const struct traced_map *map = run->traced;
    symbols_place(symbols, map->line.created_object, map->line.created_address, true,
                  &run->created);
    symbols_place(symbols, map->line.hash_object, map->line.hash_address, false, &run->hash);
    run->row.name = run->hash.function != NULL ? run->hash.function : "?";
    return place_callers(symbols, run);
}

void run_map_free(struct run_map *run) {
    if (run == NULL) {
        return;
    }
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
    traced_map_free(&run->own);
    free(run);
}

/* A map as the report takes it, `map` moved into it. NULL where memory
 * ran out. */
static struct run_map *new_run_map(struct traced_map *map) {
    struct run_map *run = calloc(1, sizeof *run);
    if (run == NULL) {
        traced_map_free(map);
        return NULL;
    }
    run->own = *map;
    run->traced = &run->own;
    run->row.name = "?";
    run->row.object = map->line.hash_object;
    run->sweep.hash = &run->row;
    run->load_factor_problem = problem_of(map->line.load_factor);
    return run;
}

/* What the judged state of `run`, judged and weighed, says of any map in
 * it: its verdict, and what a hit and a miss cost in its own table, under
 * uniform hashing and at the advised load factor. */
static struct judgement judgement_of_weighed(const struct run_map *run) {
    struct judgement judgement = {run->unjudged, false, false, NAN, NAN, NAN, NAN, NAN, NAN};
    const struct traced_map *map = run->traced;
    const struct traced_chains *own = traced_chains_at(map, map->judged_at.judged_capacity);
    if (run->unjudged != JUDGED || own == NULL) {
        return judgement;
    }
    judgement.poor = run->result.verdict.poor;
    const struct lookup_cost cost =
        cost_of_lookups(own->histogram, own->longest, map->judged_at.judged_size, own->capacity);
    judgement.hit = cost.hit;
    judgement.miss = cost.miss;
    judgement.uniform_hit = cost.hit_ideal;
    judgement.uniform_miss = cost.miss_ideal;
    const struct sweep_point *chosen = run->pick.chosen;
    const struct sweep_point *caller = run->pick.caller;
    if (chosen != NULL && !run->pick.poor_hash) {
        judgement.advised_hit = chosen->chains.cost.hit;
        judgement.advised_miss = chosen->chains.cost.miss;
        judgement.costly_load_factor =
            caller != NULL && chosen->chains.capacity != caller->chains.capacity;
    }
    return judgement;
}

/* The judgement of its state applied to `run`: the string comparisons
 * that its calls made (a hit costs what a hit costs there, a miss or an
 * insertion what a miss costs), under uniform hashing and as advised. */
static void apply_judgement(struct run_map *run, const struct judgement *judgement) {
    run->unjudged = judgement->unjudged;
    run->poor = judgement->poor;
    run->costly_load_factor = judgement->costly_load_factor;
    double hits = 0.0;
    double misses = 0.0;
    lookups_of(run->traced, &hits, &misses);
    struct record_compared counted = run->traced->line.compared;
    compared_add(&counted, &run->traced->child_compared);
    const bool walked = counted.counting != NULL && strcmp(counted.counting, "walked") == 0;
    run->comparisons_variance = 0.0;
    if (walked && counted.probed > 0 && (double)counted.probed <= hits + misses) {
        /* Calls that no tally could count are priced as the counted ones. */
        const double scale = (hits + misses) / (double)counted.probed;
        run->comparisons = counted.compared * scale;
        run->uniform_comparisons = counted.uniform * scale;
        run->comparisons_variance = counted.compared_variance * scale * scale;
        run->comparisons_are = counted.walked == counted.probed && scale == 1.0
                                   ? COMPARISONS_COUNTED
                                   : COMPARISONS_SAMPLED;
        /* At the advised load factor, each hit and each miss costs what it
         * costs there over what it costs in the map's own table. */
        const double hit_part = counted.compared_hits * scale;
        run->advised_comparisons =
            judgement->hit > 0.0 && judgement->miss > 0.0
                ? hit_part * judgement->advised_hit / judgement->hit +
                      (run->comparisons - hit_part) * judgement->advised_miss / judgement->miss
                : NAN;
        return;
    }
    run->comparisons_are =
        walked || counted.counting == NULL ? COMPARISONS_MODELLED : COMPARISONS_POOL_FULL;
    if (hits + misses == 0.0) {
        /* No call hashed a key: nothing to model. */
        run->comparisons = 0.0;
        run->uniform_comparisons = 0.0;
        run->advised_comparisons = 0.0;
        run->comparisons_are = COMPARISONS_COUNTED;
        return;
    }
    run->comparisons = hits * judgement->hit + misses * judgement->miss;
    run->uniform_comparisons = hits * judgement->uniform_hit + misses * judgement->uniform_miss;
    run->advised_comparisons = hits * judgement->advised_hit + misses * judgement->advised_miss;
}

/* Judges `run` in full, as the report shows a map: its verdict, its costs
 * and its load factors weighed. False where memory ran out. */
static bool weigh_map(struct run_map *run, double tolerance) {
    if (run->weighed) {
        return true;
    }
    run->weighed = true;
    judge_map(run, tolerance);
    if (run->unjudged == JUDGED && !run_weigh_load_factors(run, tolerance)) {
        return false;
    }
    const struct judgement judgement = judgement_of_weighed(run);
    apply_judgement(run, &judgement);
    return true;
}

/* `map`, which it takes, judged in full. NULL where memory ran out. */
static struct run_map *judged_map(struct traced_map *map, double tolerance) {
    struct run_map *run = new_run_map(map);
    if (run != NULL && !weigh_map(run, tolerance)) {
        run_map_free(run);
        return NULL;
    }
    return run;
}

/* The fields of a judged state that its judging reads: the load factor
 * and buckets asked, the judged size, capacity and bytes, and the chains. */
static char *judgement_key(const struct traced_map *map) {
    const char *chains = map->judged_at.chains != NULL ? map->judged_at.chains : "";
    const size_t size = strlen(chains) + 128;
    char *key = malloc(size);
    if (key != NULL) {
        snprintf(key, size, "%a %llu %llu %llu %a %s", map->line.load_factor,
                 (unsigned long long)map->line.buckets_asked,
                 (unsigned long long)map->judged_at.judged_size,
                 (unsigned long long)map->judged_at.judged_capacity,
                 map->judged_at.judged_entry_bytes, chains);
    }
    return key;
}

/* The judgements kept at once: past this many, they are forgotten and
 * made again, so that a run of maps that all differ keeps no more. */
enum { JUDGEMENTS_MOST = 4096 };

/* What the judged state of `run` says, judged once for every map in the
 * same state; NULL where memory ran out. */
static const struct judgement *judgement_of(struct run_report *report, const struct run_map *run) {
    char *key = judgement_key(run->traced);
    if (key == NULL) {
        return NULL;
    }
    const struct judgement *known = hm_get(report->judgements, key);
    if (known != NULL) {
        free(key);
        return known;
    }
    if (report->judgement_count == JUDGEMENTS_MOST) {
        hm_clear(report->judgements);
        report->judgement_count = 0;
    }
    /* Weighed in a copy that shares the traced map, then let go. */
    struct run_map scratch = *run;
    bool ok = weigh_map(&scratch, report->tolerance);
    struct judgement *judgement = &report->judgement_pool[report->judgement_count];
    if (ok) {
        *judgement = judgement_of_weighed(&scratch);
        ok = hm_put(report->judgements, key, judgement);
        report->judgement_count += ok;
    }
    hash_result_free(&scratch.result);
    sweep_free(&scratch.sweep);
    free(key);
    return ok ? judgement : NULL;
}

/* `map`, which it takes, judged for its site: its verdict and costs, from
 * the judgement of its state; weigh_map() fills in the rest for the maps
 * that the report shows. NULL where memory ran out. */
static struct run_map *folded_map(struct run_report *report, struct traced_map *map) {
    struct run_map *run = new_run_map(map);
    if (run == NULL) {
        return NULL;
    }
    /* A map never judged is judged at no cost. */
    if (!run->traced->judged || run->traced->judged_at.judged_size == 0) {
        if (!weigh_map(run, report->tolerance)) {
            run_map_free(run);
            return NULL;
        }
        return run;
    }
    const struct judgement *judgement = judgement_of(report, run);
    if (judgement == NULL) {
        run_map_free(run);
        return NULL;
    }
    apply_judgement(run, judgement);
    return run;
}

static bool is_poor(const struct run_map *run) { return run->poor; }

/* Which of two maps was made first: by process, then by its number there. */
static int made_order(long pid, uint64_t id, long other_pid, uint64_t other_id) {
    if (pid != other_pid) {
        return pid < other_pid ? -1 : 1;
    }
    return (id > other_id) - (id < other_id);
}

static int made_before(const struct run_map *a, const struct run_map *b) {
    const int order =
        made_order(a->traced->pid, a->traced->line.id, b->traced->pid, b->traced->line.id);
    return order != 0
               ? order
               : (a->traced->order > b->traced->order) - (a->traced->order < b->traced->order);
}

/* Whether `run` is worse than `worst`: poor before any other, then a load
 * factor that costs more than the advice, then the costlier (a map whose
 * cost is unknown costs least), then the one made first. */
static bool worse_than(const struct run_map *run, const struct run_map *worst) {
    if (is_poor(run) != is_poor(worst)) {
        return is_poor(run);
    }
    if (run->costly_load_factor != worst->costly_load_factor) {
        return run->costly_load_factor;
    }
    const double cost = isnan(run->comparisons) ? -INFINITY : run->comparisons;
    const double worst_cost = isnan(worst->comparisons) ? -INFINITY : worst->comparisons;
    if (cost != worst_cost) {
        return cost > worst_cost;
    }
    return made_before(run, worst) < 0;
}

/* A site's key: the stack that made the map, its hash and its load factor;
 * load factors that are NaN are one site. NULL where memory ran out. */
static char *site_key(const struct traced_map *map) {
    const struct record_map *line = &map->line;
    char factor[64];
    if (isnan(line->load_factor)) {
        snprintf(factor, sizeof factor, "nan");
    } else {
        snprintf(factor, sizeof factor, "%a", line->load_factor);
    }
    const char *created = line->created_object != NULL ? line->created_object : "";
    const char *callers = line->callers != NULL ? line->callers : "";
    const char *hash = line->hash_object != NULL ? line->hash_object : "";
    const size_t size = strlen(created) + strlen(callers) + strlen(hash) + strlen(factor) + 64;
    char *key = malloc(size);
    if (key != NULL) {
        snprintf(key, size, "%s@%llx %s %s@%llx %s", created,
                 (unsigned long long)line->created_address, callers, hash,
                 (unsigned long long)line->hash_address, factor);
    }
    return key;
}

/* The site of `map`, made where it is the first of its site; NULL where
 * memory ran out. */
static struct run_site *site_of(struct run_report *report, const struct traced_map *map) {
    char *key = site_key(map);
    if (key == NULL) {
        return NULL;
    }
    struct run_site *site = hm_get(report->site_index, key);
    if (site != NULL) {
        free(key);
        return site;
    }
    struct run_site **sites = array_with_room(report->sites, &report->site_room, report->site_count,
                                              sizeof(struct run_site *));
    report->sites = sites != NULL ? sites : report->sites;
    site = sites != NULL ? calloc(1, sizeof *site) : NULL;
    if (site == NULL || !hm_put(report->site_index, key, site)) {
        free(site);
        free(key);
        return NULL;
    }
    site->key = key;
    site->first_pid = map->pid;
    site->first_id = map->line.id;
    report->sites[report->site_count++] = site;
    return site;
}

/* `maps` maps of `keys` keys each, counted. */
static bool count_size(struct size_counts *sizes, size_t keys, size_t maps) {
    if (keys >= SIZES_EXACT) {
        const unsigned power = 63 - (unsigned)__builtin_clzll((unsigned long long)keys);
        if (sizes->above[power] == 0 || keys < sizes->above_fewest[power]) {
            sizes->above_fewest[power] = keys;
        }
        sizes->above[power] += maps;
        return true;
    }
    if (keys >= sizes->exact_room) {
        size_t room = sizes->exact_room > 0 ? sizes->exact_room : 8;
        while (room <= keys) {
            room *= 2;
        }
        size_t *grown = realloc(sizes->exact, room * sizeof *grown);
        if (grown == NULL) {
            return false;
        }
        memset(grown + sizes->exact_room, 0, (room - sizes->exact_room) * sizeof *grown);
        sizes->exact = grown;
        sizes->exact_room = room;
    }
    sizes->exact[keys] += maps;
    return true;
}

/* The keys of the map at `rank` of the sizes counted, the fewest first:
 * exact below SIZES_EXACT, and above it the fewest of its power of two. */
static size_t size_at(const struct size_counts *sizes, size_t rank) {
    size_t passed = 0;
    for (size_t keys = 0; keys < sizes->exact_room; ++keys) {
        passed += sizes->exact[keys];
        if (passed > rank) {
            return keys;
        }
    }
    for (unsigned power = 0; power < 64; ++power) {
        passed += sizes->above[power];
        if (passed > rank) {
            return sizes->above_fewest[power];
        }
    }
    return 0;
}

/* One line into its site, for each of the maps alike that it stands for;
 * the site keeps it where it is its worst, or with report->keep_members. */
static bool fold(struct run_report *report, struct run_map *run) {
    const size_t alike = run_alike(run);
    struct run_site *site = site_of(report, run->traced);
    if (site == NULL || !count_size(&site->sizes, run->traced->line.peak_size, alike)) {
        run_map_free(run);
        return false;
    }
    const size_t keys = run->traced->line.peak_size;
    site->fewest = site->maps == 0 || keys < site->fewest ? keys : site->fewest;
    site->most = keys > site->most ? keys : site->most;
    site->maps += alike;
    const size_t poor = is_poor(run) ? alike : 0;
    site->poor += poor;
    report->poor += poor;
    if (isfinite(run->comparisons)) {
        const double times = (double)alike;
        site->costed += alike;
        site->estimated += run->comparisons_are != COMPARISONS_COUNTED ? alike : 0;
        site->comparisons += times * run->comparisons;
        site->comparisons_variance += times * times * run->comparisons_variance;
        site->uniform_comparisons += times * run->uniform_comparisons;
        site->advised_comparisons +=
            times *
            (isfinite(run->advised_comparisons) ? run->advised_comparisons : run->comparisons);
    }
    site->costly += run->costly_load_factor ? alike : 0;
    const size_t problem = run->load_factor_problem != LOAD_FACTOR_SOUND ? alike : 0;
    site->load_factor_problems += problem;
    report->load_factor_problems += problem;
    const size_t unjudged = run->unjudged != JUDGED && run->unjudged != UNJUDGED_EMPTY &&
                                    run->unjudged != UNJUDGED_TOO_FEW
                                ? alike
                                : 0;
    site->unjudged += unjudged;
    report->unjudged += unjudged;
    report->whole &= !unjudged;
    if (made_order(run->traced->pid, run->traced->line.id, site->first_pid, site->first_id) < 0) {
        site->first_pid = run->traced->pid;
        site->first_id = run->traced->line.id;
    }
    const bool worst = site->worst == NULL || worse_than(run, site->worst);
    if (report->keep_members) {
        struct run_map **members = array_with_room(site->members, &site->member_room,
                                                   site->member_count, sizeof(struct run_map *));
        if (members == NULL) {
            run_map_free(run);
            return false;
        }
        site->members = members;
        site->members[site->member_count++] = run;
    } else if (worst) {
        run_map_free(site->worst);
    } else {
        run_map_free(run);
    }
    site->worst = worst ? run : site->worst;
    return true;
}

static bool fold_map(struct traced_map *map, void *context) {
    struct run_report *report = context;
    struct run_map *run = folded_map(report, map);
    return run != NULL && fold(report, run);
}

static int by_made(const void *a, const void *b) {
    return made_before(*(const struct run_map *const *)a, *(const struct run_map *const *)b);
}

/* The costliest site first; sites of equal cost in the order they began. */
static int by_cost(const void *a, const void *b) {
    const struct run_site *left = *(const struct run_site *const *)a;
    const struct run_site *right = *(const struct run_site *const *)b;
    if (left->comparisons != right->comparisons) {
        return left->comparisons > right->comparisons ? -1 : 1;
    }
    return made_order(left->first_pid, left->first_id, right->first_pid, right->first_id);
}

/* Whether the built-in hashes are tried on the keys of `run`: a site's
 * worst where it is poor, and every map listed with --candidates. */
static bool wants_candidates(const struct run_report *report, const struct run_site *site,
                             const struct run_map *run) {
    return run->unjudged == JUDGED &&
           (report->all_candidates || (run == site->worst && is_poor(run)));
}

static bool try_for(const struct run_report *report, struct run_map *run) {
    run->candidates = calloc(1, sizeof *run->candidates);
    if (run->candidates == NULL) {
        return false;
    }
    try_candidates(run, &report->launch.trace, report->keys_fd, report->tolerance, run->candidates);
    return true;
}

/* Each site summed up, its maps kept in full weighed and named, the sites
 * ranked, and the remedy tried. */
static bool finish_sites(struct run_report *report, struct symbols *symbols) {
    for (size_t s = 0; s < report->site_count; ++s) {
        struct run_site *site = report->sites[s];
        site->median = size_at(&site->sizes, (site->maps - 1) / 2);
        if (site->member_count > 1) {
            qsort(site->members, site->member_count, sizeof(struct run_map *), by_made);
        }
        size_t kept = 0;
        struct run_map *const *maps = site_kept(site, &kept);
        for (size_t m = 0; m < kept; ++m) {
            if (!weigh_map(maps[m], report->tolerance) || !name_map(symbols, maps[m])) {
                return false;
            }
        }
        report->comparisons += site->comparisons;
    }
    if (report->site_count > 1) {
        qsort(report->sites, report->site_count, sizeof(struct run_site *), by_cost);
    }
    for (size_t s = 0; report->keys_fd >= 0 && s < report->site_count; ++s) {
        size_t kept = 0;
        struct run_map *const *maps = site_kept(report->sites[s], &kept);
        for (size_t m = 0; m < kept; ++m) {
            if (wants_candidates(report, report->sites[s], maps[m]) && !try_for(report, maps[m])) {
                return false;
            }
        }
    }
    return true;
}

bool run_judge(struct run_report *report, double tolerance) {
    const struct trace *trace = &report->launch.trace;
    report->tolerance = tolerance;
    report->processes = calloc(trace->process_count + 1, sizeof *report->processes);
    size_t *unreadable = calloc(trace->process_count + 1, sizeof *unreadable);
    report->site_index = private_map();
    report->judgements = private_map();
    report->judgement_pool = calloc(JUDGEMENTS_MOST, sizeof *report->judgement_pool);
    struct symbols *symbols = symbols_new();
    bool ok = report->processes != NULL && unreadable != NULL && report->site_index != NULL &&
              report->judgements != NULL && report->judgement_pool != NULL && symbols != NULL;
    report->whole = true;
    errno = 0;
    /* The maps first: a process whose map lines cannot be read reported
     * fewer maps than its file says. */
    ok = ok && trace_each_map(report->launch.directory_fd, trace, unreadable, fold_map, report) &&
         finish_sites(report, symbols);
    for (size_t i = 0; ok && i < trace->process_count; ++i) {
        struct run_process *process = &report->processes[i];
        process->traced = &trace->processes[i];
        process->unreadable = unreadable[i];
        judge_process(process, &report->launch, report->live);
        report->created += process->traced->created;
        report->unrecorded += process->traced->unrecorded;
        report->unrecorded_in_handler += process->traced->unrecorded_in_handler;
        report->unreported += process->unreported;
        report->untraced_calls += process->traced->untraced;
        report->loaded |= process->traced->pid == report->launch.pid;
        report->whole &= process->whole;
    }
    report->whole &= report->loaded;
    ok = ok && find_unseen(report);
    free(unreadable);
    symbols_free(symbols);
    if (!ok && errno == 0) {
        errno = ENOMEM;
    }
    return ok;
}

/* What run_each_map() keeps while it reads. */
struct each_run {
    const struct run_report *report;
    struct symbols *symbols;
    bool (*each)(const struct run_map *run, void *context);
    void *context;
};

static bool hand_run(struct traced_map *map, void *context) {
    struct each_run *each = context;
    const struct run_report *report = each->report;
    char *key = site_key(map);
    const struct run_site *site = key != NULL ? hm_get(report->site_index, key) : NULL;
    free(key);
    /* A site's worst is the one it keeps, with its candidates. */
    if (site != NULL && site->worst->traced->file == map->file &&
        site->worst->traced->line.id == map->line.id) {
        traced_map_free(map);
        return each->each(site->worst, each->context);
    }
    struct run_map *run = judged_map(map, report->tolerance);
    bool ok = run != NULL && name_map(each->symbols, run);
    if (ok && report->keys_fd >= 0 && site != NULL && wants_candidates(report, site, run)) {
        ok = try_for(report, run);
    }
    ok = ok && each->each(run, each->context);
    run_map_free(run);
    return ok;
}

bool run_each_map(const struct run_report *report,
                  bool (*each)(const struct run_map *run, void *context), void *context) {
    struct each_run reading = {report, symbols_new(), each, context};
    errno = 0;
    const bool ok =
        reading.symbols != NULL && trace_each_map(report->launch.directory_fd,
                                                  &report->launch.trace, NULL, hand_run, &reading);
    symbols_free(reading.symbols);
    if (!ok && errno == 0) {
        errno = ENOMEM;
    }
    return ok;
}

bool run_found_fault(const struct run_report *report) {
    return report->poor > 0 || report->load_factor_problems > 0 || !report->whole;
}

void run_report_free(struct run_report *report) {
    for (size_t s = 0; s < report->site_count; ++s) {
        struct run_site *site = report->sites[s];
        size_t kept = 0;
        struct run_map *const *maps = site_kept(site, &kept);
        for (size_t m = 0; m < kept; ++m) {
            run_map_free(maps[m]);
        }
        free(site->members);
        free(site->sizes.exact);
        free(site->key);
        free(site);
    }
    free(report->sites);
    hm_destroy(report->site_index);
    hm_destroy(report->judgements);
    free(report->judgement_pool);
    free(report->processes);
    free(report->unseen);
    free(report->unseen_parents);
    trace_free(&report->launch.trace);
}

#define _DEFAULT_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for usleep() */

/*
 * The cost of a hash is counted before it is timed: the chain lengths give
 * the string comparisons of every lookup exactly, whatever the machine is
 * doing, and the timings only break ties. The insertions are walked once
 * over the keys' hashes first (plan.c), which tells how many keys a very
 * poor hash may take before its map would cost hours; then exactly those
 * keys go into the real map.
 *
 * Building maps is most of a run's time, and each map is independent of
 * the others, so the maps of built-in hashes are built in threads, as many
 * at once as the memory budget allows. What must not share the machine
 * runs alone afterwards: the capture of bucketStats (which takes the
 * process's standard output for a moment) and every timing.
 */
#include "core/judging.h"

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/bucket_stats.h"
#include "core/finish.h"
#include "core/plugin.h"
#include "core/supervise.h"
#include "library.h"
#include "output/progress.h"
#include "radix.h"

/* The value every inserted key holds. */
static int marker;

static int by_value(const void *a, const void *b) {
    const uint64_t left = *(const uint64_t *)a;
    const uint64_t right = *(const uint64_t *)b;
    return (left > right) - (left < right);
}

/* Pairs of equal values among `count` hashes; sorts them in place. */
static uint64_t count_collisions(uint64_t *hashes, size_t count) {
    uint64_t *spare = count > 1 ? malloc(count * sizeof *spare) : NULL;
    if (spare != NULL) {
        /* Only the bytes in which some hashes differ need a pass: 32-bit
         * hashes take four. */
        uint64_t all_ones = ~(uint64_t)0;
        uint64_t any_one = 0;
        for (size_t i = 0; i < count; ++i) {
            all_ones &= hashes[i];
            any_one |= hashes[i];
        }
        radix_sort(hashes, spare, count, all_ones ^ any_one);
        free(spare);
    } else {
        qsort(hashes, count, sizeof *hashes, by_value);
    }
    uint64_t pairs = 0;
    for (size_t start = 0; start < count;) {
        size_t end = start + 1;
        while (end < count && hashes[end] == hashes[start]) {
            ++end;
        }
        const uint64_t run = end - start;
        pairs += run * (run - 1) / 2;
        start = end;
    }
    return pairs;
}

/* The bucket visitor takes no context: it counts into these, one set per
 * thread. */
static _Thread_local size_t *chain_lengths;
static _Thread_local size_t chains_seen;

static bool note_chain(size_t bucket, size_t length) {
    chain_lengths[bucket] = length;
    ++chains_seen;
    return true;
}

bool read_histogram(const hm_map *map, struct hash_result *result) {
    const size_t capacity = hm_capacity(map);
    chain_lengths = malloc(capacity * sizeof *chain_lengths);
    if (chain_lengths == NULL) {
        return false;
    }
    chains_seen = 0;
    hm_visit(map, note_chain, NULL);
    size_t longest = 0;
    for (size_t b = 0; b < chains_seen; ++b) {
        longest = chain_lengths[b] > longest ? chain_lengths[b] : longest;
    }
    result->histogram = calloc(longest + 1, sizeof *result->histogram);
    result->expected = calloc(longest + 1, sizeof *result->expected);
    if (result->histogram != NULL) {
        for (size_t b = 0; b < chains_seen; ++b) {
            ++result->histogram[chain_lengths[b]];
        }
    }
    free(chain_lengths);
    chain_lengths = NULL;
    result->longest = longest;
    return result->histogram != NULL && result->expected != NULL;
}

/* Why the map of a hash disagreed with itself. For a hash from a shared
 * object that is the hash's fault until shown otherwise: a hash that gives
 * a key different values is the usual cause. */
static enum judge_status inconsistent(const struct key_set *keys, const struct hash_row *row,
                                      char *why, size_t why_size) {
    if (row->object == NULL) {
        return JUDGE_INCONSISTENT;
    }
    char detail[1024];
    snprintf(detail, sizeof detail, "%s", why);
    if (plugin_deterministic(row, keys, NULL, why, why_size)) {
        snprintf(why, why_size,
                 "the hash '%s' from %s made its map disagree with itself (%s); a hash must "
                 "give a key the same value every time",
                 row->name, row->object, detail);
    }
    return JUDGE_PLUGIN_FAULT;
}

/* Inserts the first result->size keys, which must grow the table to
 * `capacity` buckets as the growth walk said. */
static enum judge_status fill(hm_map *map, const struct key_set *keys, size_t capacity,
                              struct hash_result *result, char *why, size_t why_size) {
    const char *name = result->hash->name;
    bool stored = true;
    plugin_enter(result->hash);
    for (size_t i = 0; stored && i < result->size; ++i) {
        stored = hm_put(map, keys->keys[i], &marker);
        plugin_beat();
    }
    plugin_leave();
    if (!stored) {
        snprintf(why, why_size, "%s: out of memory after %zu keys, in a table of %zu buckets", name,
                 hm_size(map), hm_capacity(map));
        return JUDGE_NO_MEMORY;
    }
    result->capacity = hm_capacity(map);
    if (hm_size(map) != result->size) {
        snprintf(why, why_size, "%s: hm_size() says %zu after %zu insertions", name, hm_size(map),
                 result->size);
        return inconsistent(keys, result->hash, why, why_size);
    }
    if (result->capacity != capacity) {
        snprintf(why, why_size, "%s: %zu keys grew the table to %zu buckets, not %zu", name,
                 result->size, result->capacity, capacity);
        return JUDGE_INCONSISTENT;
    }
    return JUDGE_OK;
}

/* The first part of judging a hash, without a map: the keys hashed (in
 * *hashes, which the caller frees), the comparisons their insertion makes
 * and the keys inserted within the budget. */
static enum judge_status hash_for_judging(const struct key_set *keys, const struct hash_row *row,
                                          const struct judge_settings *settings,
                                          struct hash_result *result, char *why, size_t why_size,
                                          uint64_t **hashes_out) {
    memset(result, 0, sizeof *result);
    result->hash = row;
    snprintf(why, why_size, "%s: out of memory", row->name);
    uint64_t *hashes = plugin_hash_keys(row, keys);
    if (hashes == NULL) {
        return JUDGE_NO_MEMORY;
    }
    if (row->object != NULL && !plugin_deterministic(row, keys, hashes, why, why_size)) {
        free(hashes);
        return JUDGE_PLUGIN_FAULT;
    }
    const size_t buckets = settings->buckets;
    const float load_factor = settings->load_factor;
    result->ideal_insert_comparisons = ideal_insert_comparisons(keys->count, buckets, load_factor);
    result->size = insert_comparisons(
        hashes, keys->count, buckets, load_factor,
        stop_comparisons(result->ideal_insert_comparisons, settings->budget.comparisons),
        &result->insert_comparisons);
    if (result->size == SIZE_MAX) {
        free(hashes);
        return JUDGE_NO_MEMORY;
    }
    result->stopped = result->size < keys->count;
    *hashes_out = hashes;
    return JUDGE_OK;
}

/* The 64-bit collisions among `hashes`, which it frees. */
static void judge_collisions(const struct key_set *keys, uint64_t *hashes,
                             struct hash_result *result) {
    const double n = (double)keys->count;
    result->expected_collisions_64 = n * (n - 1.0) / 36893488147419103232.0; /* 2^65 */
    result->collisions_64 = count_collisions(hashes, keys->count);
    result->collisions_p =
        poisson_tail((size_t)result->collisions_64, result->expected_collisions_64);
    free(hashes);
}

enum judge_status judge_build(const struct key_set *keys, const struct hash_row *row,
                              const struct judge_settings *settings, struct hash_result *result,
                              char *why, size_t why_size) {
    uint64_t *hashes = NULL;
    enum judge_status status =
        hash_for_judging(keys, row, settings, result, why, why_size, &hashes);
    if (status != JUDGE_OK) {
        return status;
    }
    judge_collisions(keys, hashes, result);
    unsigned log2_capacity = 0;
    final_log2_capacity(settings->buckets, settings->load_factor, result->size, &log2_capacity);
    result->map = hm_create(settings->buckets, row->function, settings->load_factor);
    if (result->map == NULL) {
        return JUDGE_NO_MEMORY;
    }
    status = fill(result->map, keys, (size_t)1 << log2_capacity, result, why, why_size);
    if (status != JUDGE_OK) {
        return status;
    }
    if (!read_histogram(result->map, result)) {
        return JUDGE_NO_MEMORY;
    }
    judge_chains(result, settings->tolerance);
    return JUDGE_OK;
}

enum judge_status judge_count(const struct key_set *keys, const struct hash_row *row,
                              const struct judge_settings *settings, struct hash_result *result,
                              char *why, size_t why_size) {
    uint64_t *hashes = NULL;
    const enum judge_status status =
        hash_for_judging(keys, row, settings, result, why, why_size, &hashes);
    if (status != JUDGE_OK) {
        return status;
    }
    unsigned log2_capacity = 0;
    final_log2_capacity(settings->buckets, settings->load_factor, result->size, &log2_capacity);
    const size_t capacity = (size_t)1 << log2_capacity;
    size_t *lengths = calloc(capacity, sizeof *lengths);
    size_t longest = 0;
    for (size_t i = 0; lengths != NULL && i < result->size; ++i) {
        const size_t length = ++lengths[lib_bucket_of(hashes[i], capacity)];
        longest = length > longest ? length : longest;
    }
    judge_collisions(keys, hashes, result);
    result->capacity = capacity;
    result->longest = longest;
    result->histogram = lengths != NULL ? calloc(longest + 1, sizeof *result->histogram) : NULL;
    result->expected = lengths != NULL ? calloc(longest + 1, sizeof *result->expected) : NULL;
    for (size_t b = 0; result->histogram != NULL && b < capacity; ++b) {
        ++result->histogram[lengths[b]];
    }
    free(lengths);
    if (result->histogram == NULL || result->expected == NULL) {
        return JUDGE_NO_MEMORY;
    }
    judge_chains(result, settings->tolerance);
    return JUDGE_OK;
}

/* ns per successful hm_get(); false if a key was not found. */
static bool time_hits(const struct probes *probes, const struct hash_result *result,
                      struct timing *ns) {
    double passes[max_passes];
    bool found = true;
    size_t done = 0;
    const double start = now_ns();
    plugin_enter(result->hash);
    while (done < max_passes && (done < min_passes || now_ns() - start < CHECK_MIN_TIMING_NS)) {
        found &= lookup_pass(result->map, probes, &marker, &passes[done++]);
    }
    plugin_leave();
    *ns = timing_of(passes, done);
    return found;
}

/* What runs alone for each built map: its own report, and its hits. */
static enum judge_status check_and_time(const struct key_set *keys, struct hash_result *result,
                                        char *why, size_t why_size) {
    const char *name = result->hash->name;
    errno = 0;
    char *report = capture_bucket_stats(result->map);
    if (report == NULL) {
        snprintf(why, why_size, "%s: cannot capture bucketStats: %s", name, strerror(errno));
        return errno == ENOMEM ? JUDGE_NO_MEMORY : JUDGE_NO_CAPTURE;
    }
    char detail[256];
    const bool agree = bucket_stats_agree(report, result->histogram, result->longest,
                                          result->capacity, result->size, detail, sizeof detail);
    free(report);
    if (!agree) {
        snprintf(why, why_size, "%s: %s", name, detail);
        return JUDGE_INCONSISTENT;
    }

    /* Long chains make lookups slow: fewer of them are timed, about a
     * million string comparisons' worth per pass. */
    const double per_hit = result->cost.hit > 1.0 ? result->cost.hit : 1.0;
    const double affordable = 1e6 / per_hit;
    const size_t lookups = affordable >= (double)max_timed_keys ? max_timed_keys
                           : affordable <= 100                  ? 100
                                                                : (size_t)affordable;
    struct probes probes;
    if (!probes_make(&probes, keys, result->size, lookups)) {
        probes_free(&probes);
        return JUDGE_NO_MEMORY;
    }
    const bool found = time_hits(&probes, result, &result->ns_per_hit);
    probes_free(&probes);
    if (!found) {
        snprintf(why, why_size, "%s: hm_get() missed a key that was inserted", name);
        return inconsistent(keys, result->hash, why, why_size);
    }
    return JUDGE_OK;
}

/* ---- building in threads ------------------------------------------------------------ */

struct build_job {
    const struct key_set *keys;
    const struct hash_row *row;
    const struct judge_settings *settings;
    struct hash_result *result;
    enum judge_status status;
    char why[1024];
    atomic_size_t *done;
};

static void *build_one(void *argument) {
    struct build_job *job = argument;
    job->status =
        judge_build(job->keys, job->row, job->settings, job->result, job->why, sizeof job->why);
    atomic_fetch_add(job->done, 1);
    return NULL;
}

static void *release_one(void *argument) {
    struct hash_result *result = argument;
    hm_destroy(result->map);
    result->map = NULL;
    return NULL;
}

/* Builds rows [first, first + count) at once, in threads (or on this
 * thread for one), then checks and times each map alone. */
static enum judge_status judge_batch(const struct key_set *keys, const struct hash_row *const *rows,
                                     size_t first, size_t count, size_t total,
                                     const struct judge_settings *settings,
                                     struct hash_result *results, char *why, size_t why_size) {
    struct build_job *jobs = calloc(count, sizeof *jobs);
    pthread_t *threads = calloc(count, sizeof *threads);
    bool *started = calloc(count, sizeof *started);
    atomic_size_t done = 0;
    enum judge_status status = JUDGE_OK;
    if (jobs == NULL || threads == NULL || started == NULL) {
        free(jobs);
        free(threads);
        free(started);
        snprintf(why, why_size, "out of memory");
        return JUDGE_NO_MEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
        jobs[i] = (struct build_job){
            keys, rows[first + i], settings, &results[first + i], JUDGE_OK, "", &done};
        started[i] = count > 1 && pthread_create(&threads[i], NULL, build_one, &jobs[i]) == 0;
        if (!started[i]) {
            build_one(&jobs[i]);
        }
    }
    while (atomic_load(&done) < count) {
        progress_say("building %zu maps at once (hashes %zu to %zu of %zu): %zu done", count,
                     first + 1, first + count, total, atomic_load(&done));
        usleep(50 * 1000);
    }
    for (size_t i = 0; i < count; ++i) {
        if (started[i]) {
            pthread_join(threads[i], NULL);
        }
        if (status == JUDGE_OK && jobs[i].status != JUDGE_OK) {
            status = jobs[i].status;
            snprintf(why, why_size, "%s", jobs[i].why);
        }
    }
    for (size_t i = 0; status == JUDGE_OK && i < count; ++i) {
        progress_say("timing the hits of hash %zu of %zu (%s)", first + i + 1, total,
                     rows[first + i]->name);
        status = check_and_time(keys, &results[first + i], why, why_size);
    }
    for (size_t i = 0; i < count; ++i) {
        started[i] =
            count > 1 && pthread_create(&threads[i], NULL, release_one, &results[first + i]) == 0;
        if (!started[i]) {
            release_one(&results[first + i]);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (started[i]) {
            pthread_join(threads[i], NULL);
        }
    }
    free(jobs);
    free(threads);
    free(started);
    return status;
}

enum judge_status judge_hashes(const struct key_set *keys, const struct hash_row *const *rows,
                               size_t count, const struct judge_settings *settings,
                               struct hash_result *results, char *why, size_t why_size) {
    enum judge_status status = JUDGE_OK;
    size_t first = 0;
    while (status == JUDGE_OK && first < count) {
        /* A hash from a shared object runs alone, so that whatever it does
         * is pinned on it; built-in hashes share the machine. */
        size_t batch = 1;
        if (rows[first]->object == NULL) {
            while (first + batch < count && batch < settings->maps_at_once &&
                   rows[first + batch]->object == NULL) {
                ++batch;
            }
        }
        status = judge_batch(keys, rows, first, batch, count, settings, results, why, why_size);
        first += batch;
    }
    if (status != JUDGE_OK) {
        return status;
    }
    progress_say("timing the hashes");
    struct timing *timings = calloc(count + 1, sizeof *timings);
    if (timings == NULL || !time_hashes(keys, rows, count, timings)) {
        free(timings);
        snprintf(why, why_size, "out of memory");
        return JUDGE_NO_MEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
        results[i].ns_per_hash = timings[i];
    }
    free(timings);
    return JUDGE_OK;
}

void end_unless_built(enum judge_status status, const char *why) {
    switch (status) {
    case JUDGE_OK:
        return;
    case JUDGE_INCONSISTENT:
        fail(EXIT_INTERNAL, "internal error: %s", why);
    case JUDGE_NO_MEMORY:
    case JUDGE_NO_CAPTURE:
    case JUDGE_PLUGIN_FAULT:
        fail(EXIT_USAGE, "%s", why);
    }
}

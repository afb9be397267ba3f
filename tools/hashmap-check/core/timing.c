/*
 * Times hash functions and map lookups over one shared set of probe keys, and condenses the
 * repeated passes into a median with its extremes. time_hashes() drives the hash side: it builds
 * the probes, runs hash_pass() for each row round after round, then hands each row's passes to
 * timing_of(). lookup_pass() times a single pass and leaves repetition to its caller. Both loops
 * beat once per call, so a supervised run can tell slow progress from a hang.
 */
#include "core/timing.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/random.h"
#include "core/supervise.h"

/* Keeps a result from being optimised away. */
static volatile uint64_t sink;

static int by_double(const void *a, const void *b) {
    const double left = *(const double *)a;
    const double right = *(const double *)b;
    return (left > right) - (left < right);
}

/* Needs at least one value. An even count takes the upper middle: of 4 sorted values, the median
   is values[2]. */
struct timing timing_of(double *values, size_t count) {
    qsort(values, count, sizeof *values, by_double);
    return (struct timing){values[count / 2], values[0], values[count - 1]};
}

/* With factor 1, a slowest pass of 10 ns for `a` needs b's fastest above 12.5 ns. */
bool clearly_below(const struct timing *a, const struct timing *b, double factor) {
    return a->max * (1.0 + CHECK_TIMING_MARGIN) < b->min * factor;
}

bool probes_make(struct probes *probes, const struct key_set *keys, size_t limit, size_t wanted) {
    const size_t count = wanted < limit ? wanted : limit;
    size_t *positions = malloc((count > 0 ? count : 1) * sizeof *positions);
    size_t bytes = 0;
    uint64_t state = 0;
    probes->text = NULL;
    probes->keys = NULL;
    probes->count = count;
    if (positions == NULL) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        /* An even stride spreads the sample: limit 250000 and count 100000 give stride 2, so the
           last position is 199998, below the limit. */
        positions[i] = count == limit ? i : i * (limit / count);
    }
    /* A Fisher-Yates shuffle; the state starts at 0, so each run gets the same order. */
    for (size_t i = count; i > 1; --i) {
        const size_t j = (size_t)(random_next(&state) % i);
        const size_t swap = positions[i - 1];
        positions[i - 1] = positions[j];
        positions[j] = swap;
    }
    for (size_t i = 0; i < count; ++i) {
        bytes += strlen(keys->keys[positions[i]]) + 1;
    }
    probes->text = malloc(bytes > 0 ? bytes : 1);
    probes->keys = malloc((count > 0 ? count : 1) * sizeof *probes->keys);
    if (probes->text != NULL && probes->keys != NULL) {
        char *at = probes->text;
        for (size_t i = 0; i < count; ++i) {
            const size_t size = strlen(keys->keys[positions[i]]) + 1;
            memcpy(at, keys->keys[positions[i]], size);
            probes->keys[i] = at;
            at += size;
        }
    }
    free(positions);
    /* On failure one buffer may still be allocated, so the caller must call probes_free() either
       way. */
    return probes->text != NULL && probes->keys != NULL;
}

void probes_free(struct probes *probes) {
    free(probes->text);
    free((void *)probes->keys);
    probes->text = NULL;
    probes->keys = NULL;
}

bool lookup_pass(const hm_map *map, const struct probes *probes, const void *expected, double *ns) {
    bool right = true;
    const double start = now_ns();
    for (size_t i = 0; i < probes->count; ++i) {
        /* &= does not short-circuit, so a wrong answer leaves the amount of timed work unchanged. */
        right &= hm_get(map, probes->keys[i]) == expected;
        plugin_beat();
    }
    *ns = (now_ns() - start) / (double)probes->count;
    return right;
}

/* ns per call of `hash` over the probes, one pass. */
static double hash_pass(const struct probes *probes, hm_hash_fn hash) {
    uint64_t mixed = 0;
    const double start = now_ns();
    for (size_t i = 0; i < probes->count; ++i) {
        mixed ^= hash(probes->keys[i]);
        plugin_beat();
    }
    sink = mixed;
    return (now_ns() - start) / (double)probes->count;
}

bool time_hashes(const struct key_set *keys, const struct hash_row *const *rows, size_t count,
                 struct timing *timings) {
    struct probes probes = {NULL, NULL, 0};
    double *passes = malloc(max_passes * (count > 0 ? count : 1) * sizeof *passes);
    if (passes == NULL || !probes_make(&probes, keys, keys->count, max_timed_keys)) {
        free(passes);
        probes_free(&probes);
        return false;
    }
    size_t rounds = 0;
    const double start = now_ns();
    /* At least 7 rounds, then more until 0.1 s has passed for all rows together, or 101 rounds. */
    while (rounds < max_passes && (rounds < min_passes || now_ns() - start < CHECK_MIN_TIMING_NS)) {
        for (size_t i = 0; i < count; ++i) {
            plugin_enter(rows[i]);
            /* Row i owns max_passes slots: row 2, round 3 lands at 205. hash_pass() reads the
               clock itself, which keeps the enter and leave checks out of the figure. */
            passes[i * max_passes + rounds] = hash_pass(&probes, rows[i]->function);
            plugin_leave();
        }
        ++rounds;
    }
    for (size_t i = 0; i < count; ++i) {
        timings[i] = timing_of(&passes[i * max_passes], rounds);
    }
    free(passes);
    probes_free(&probes);
    return true;
}

void json_timing(struct json *json, const char *key, const struct timing *timing) {
    char range[64];
    json_number(json, key, timing->median);
    snprintf(range, sizeof range, "%s_range", key);
    json_array(json, range, true);
    json_number(json, NULL, timing->min);
    json_number(json, NULL, timing->max);
    json_close(json);
}

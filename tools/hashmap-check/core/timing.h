/*
 * How hashmap-check times things: the median of repeated passes with
 * their spread, and the one rule by which a timing may decide anything,
 * clearly_below().
 */
#ifndef CHECK_TIMING_H
#define CHECK_TIMING_H

#include <stdbool.h>
#include <stddef.h>

#include "core/clock.h"
#include "core/hashes.h"
#include "core/keys.h"
#include "output/json.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The median of repeated timings, with the fastest and the slowest. */
struct timing {
    double median;
    double min;
    double max;
};

/* Sorts `values` and summarises them. */
struct timing timing_of(double *values, size_t count);

/* In JSON, KEY: the median, and KEY_range: [min, max]. */
void json_timing(struct json *json, const char *key, const struct timing *timing);

/* A timing decides only when one thing is faster than another beyond the
 * spread of both: its slowest pass beats the other's fastest by more than
 * this fraction. Otherwise the exact figures, or a fixed order, decide. */
#define CHECK_TIMING_MARGIN 0.25

/* Whether `a` is faster than `b` scaled by `factor` beyond the spread of
 * both: whether a's slowest pass, with the margin, beats factor times b's
 * fastest. */
bool clearly_below(const struct timing *a, const struct timing *b, double factor);

/* Each timing takes at least this many passes and this long, within a cap. */
enum { min_passes = 7, max_passes = 101, max_timed_keys = 100000 };
#define CHECK_MIN_TIMING_NS 1e8

/*
 * Keys for the timings: up to `wanted` of the first `limit` keys of a set,
 * in a fixed scrambled order, copied back to back so that reading them
 * costs the same whatever the hash. Each is followed by its NUL.
 */
struct probes {
    char *text;
    const char **keys; /* into text */
    size_t count;
};

bool probes_make(struct probes *probes, const struct key_set *keys, size_t limit, size_t wanted);
void probes_free(struct probes *probes);

/* ns per lookup of every probe in `map`, one pass; false when a lookup
 * answered otherwise than `expected`. */
bool lookup_pass(const hm_map *map, const struct probes *probes, const void *expected, double *ns);

/* Times each row's hash over the same keys, in interleaved rounds, so that
 * a change in the machine's load touches every hash alike; timings[i] for
 * rows[i]. False when memory ran out. */
bool time_hashes(const struct key_set *keys, const struct hash_row *const *rows, size_t count,
                 struct timing *timings);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_TIMING_H */

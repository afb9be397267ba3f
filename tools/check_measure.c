/*
 * The tool counts the string comparisons that its insertions cost by
 * keeping the length of every chain beside the map: with every key
 * distinct, inserting a key compares it with each entry of its chain, and
 * the chain is known from the key's hash and the map's capacity, which the
 * tool reads after each insertion.
 */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier): asks for dup() */

#include "check_measure.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { timing_passes = 5 };
static const size_t max_timed_keys = 100000;

/* Keeps a lookup from being optimised away. */
static volatile uint64_t sink;

/* The value every inserted key holds. */
static int marker;

static double now_ns(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec * 1e9 + (double)time.tv_nsec;
}

static int by_value(const void *a, const void *b) {
    const uint64_t left = *(const uint64_t *)a;
    const uint64_t right = *(const uint64_t *)b;
    return (left > right) - (left < right);
}

static int by_double(const void *a, const void *b) {
    const double left = *(const double *)a;
    const double right = *(const double *)b;
    return (left > right) - (left < right);
}

static double median(double *values, size_t count) {
    qsort(values, count, sizeof *values, by_double);
    return values[count / 2];
}

/* Pairs of equal values among `count` hashes; sorts a copy. */
static bool count_collisions(const uint64_t *hashes, size_t count, uint64_t *pairs) {
    uint64_t *sorted = malloc((count > 0 ? count : 1) * sizeof *sorted);
    if (sorted == NULL) {
        return false;
    }
    memcpy(sorted, hashes, count * sizeof *sorted);
    qsort(sorted, count, sizeof *sorted, by_value);
    *pairs = 0;
    for (size_t start = 0; start < count;) {
        size_t end = start + 1;
        while (end < count && sorted[end] == sorted[start]) {
            ++end;
        }
        const uint64_t run = end - start;
        *pairs += run * (run - 1) / 2;
        start = end;
    }
    free(sorted);
    return true;
}

/*
 * The keys that the timings use: up to `wanted` of the first `limit` keys,
 * in a fixed scrambled order, copied back to back so that reading them
 * costs the same whatever the hash. Each is followed by its NUL.
 */
struct probes {
    char *text;
    const char **keys; /* into text */
    size_t count;
};

static bool make_probes(struct probes *probes, const struct key_set *keys, size_t limit,
                        size_t wanted) {
    const size_t count = wanted < limit ? wanted : limit;
    size_t *positions = malloc((count > 0 ? count : 1) * sizeof *positions);
    size_t bytes = 0;
    uint64_t state = 0x2545f4914f6cdd1du; /* xorshift64 */
    probes->text = NULL;
    probes->keys = NULL;
    probes->count = count;
    if (positions == NULL) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        positions[i] = count == limit ? i : i * (limit / count);
    }
    for (size_t i = count; i > 1; --i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const size_t j = (size_t)(state % i);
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
    return probes->text != NULL && probes->keys != NULL;
}

static void free_probes(struct probes *probes) {
    free(probes->text);
    free((void *)probes->keys);
}

static double time_hash(const struct probes *probes, hm_hash_fn hash) {
    double passes[timing_passes];
    for (int pass = 0; pass < timing_passes; ++pass) {
        uint64_t mixed = 0;
        const double start = now_ns();
        for (size_t i = 0; i < probes->count; ++i) {
            mixed ^= hash(probes->keys[i]);
        }
        passes[pass] = (now_ns() - start) / (double)probes->count;
        sink = mixed;
    }
    return median(passes, timing_passes);
}

/* ns per successful hm_get(); false if a key was not found. */
static bool time_hits(const struct probes *probes, const hm_map *map, double *ns) {
    double passes[timing_passes];
    bool found = true;
    for (int pass = 0; pass < timing_passes; ++pass) {
        const double start = now_ns();
        for (size_t i = 0; i < probes->count; ++i) {
            found &= hm_get(map, probes->keys[i]) == &marker;
        }
        passes[pass] = (now_ns() - start) / (double)probes->count;
    }
    *ns = median(passes, timing_passes);
    return found;
}

/* The comparisons that inserting `count` distinct keys costs an ideal hash
 * under the map's growth rule, starting from `capacity` buckets: each key
 * is compared with the average chain of the table it is looked up in,
 * before the growth that its insertion may bring. */
static double ideal_insert_comparisons(size_t count, size_t capacity, float load_factor) {
    double comparisons = 0.0;
    for (size_t size = 0; size < count; ++size) {
        comparisons += (double)size / (double)capacity;
        if ((double)size / (double)capacity > (double)load_factor) {
            capacity *= 2;
        }
    }
    return comparisons;
}

/* Chain lengths beside the map: counts[b] entries in bucket b. */
static bool recount(size_t **counts, size_t capacity, const uint64_t *hashes, size_t inserted) {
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

/* Inserts keys in order until done or the comparison budget is spent,
 * counting the comparisons in `result`. Returns the number inserted, or
 * SIZE_MAX when memory ran out. */
static size_t insert_keys(hm_map *map, const struct key_set *keys, const uint64_t *hashes,
                          float load_factor, struct hash_result *result) {
    size_t capacity = hm_capacity(map);
    const double ideal = ideal_insert_comparisons(keys->count, capacity, load_factor);
    const double budget =
        CHECK_STOP_FACTOR * ideal > CHECK_STOP_FLOOR ? CHECK_STOP_FACTOR * ideal : CHECK_STOP_FLOOR;
    double comparisons = 0.0;
    result->ideal_insert_comparisons = ideal;
    size_t *counts = NULL;
    size_t inserted = 0;
    if (!recount(&counts, capacity, hashes, 0)) {
        return SIZE_MAX;
    }
    for (; inserted < keys->count && comparisons <= budget; ++inserted) {
        comparisons += (double)counts[hashes[inserted] & (capacity - 1)];
        if (!hm_put(map, keys->keys[inserted], &marker)) {
            free(counts);
            return SIZE_MAX;
        }
        if (hm_capacity(map) != capacity) {
            capacity = hm_capacity(map);
            if (!recount(&counts, capacity, hashes, inserted)) {
                free(counts);
                return SIZE_MAX;
            }
        }
        ++counts[hashes[inserted] & (capacity - 1)];
    }
    free(counts);
    result->insert_comparisons = comparisons;
    return inserted;
}

/* The bucket visitor takes no context: it counts into these. */
static size_t *chain_lengths;
static size_t chains_seen;

static bool note_chain(size_t bucket, size_t length) {
    chain_lengths[bucket] = length;
    ++chains_seen;
    return true;
}

/* The histogram of chain lengths, read with hm_visit(). */
static bool read_histogram(const hm_map *map, struct hash_result *result) {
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

/* What bucketStats() writes, or NULL with errno set. */
static char *capture_bucket_stats(const hm_map *map) {
    FILE *file = tmpfile();
    char *text = NULL;
    if (file == NULL) {
        return NULL;
    }
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(fileno(file), STDOUT_FILENO) < 0) {
        fclose(file);
        return NULL;
    }
    bucketStats(map);
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    const long length = ftell(file);
    if (length >= 0 && (text = malloc((size_t)length + 1)) != NULL) {
        rewind(file);
        text[fread(text, 1, (size_t)length, file)] = '\0';
    }
    fclose(file);
    return text;
}

bool bucket_stats_agree(const char *text, const size_t *histogram, size_t longest, size_t capacity,
                        size_t size, char *why, size_t why_size) {
    const char *line = text;
    char expected[64];
    for (size_t length = 0; length <= 11; ++length) {
        if (length < 11) {
            const size_t count = length <= longest ? histogram[length] : 0;
            snprintf(expected, sizeof expected, "%zu - %f", length,
                     (double)count / (double)capacity);
        } else {
            const float load_factor = (float)size / (float)capacity;
            snprintf(expected, sizeof expected, "loadfactor=%f", (double)load_factor);
        }
        const char *end = strchr(line, '\n');
        const size_t got = end != NULL ? (size_t)(end - line) : strlen(line);
        if (got != strlen(expected) || strncmp(line, expected, got) != 0 ||
            (length < 11) != (end != NULL)) {
            snprintf(why, why_size,
                     "bucketStats printed \"%.*s\" where the map's chains give \"%s\"", (int)got,
                     line, expected);
            return false;
        }
        line = end != NULL ? end + 1 : line + got;
    }
    return true;
}

static void judge(struct hash_result *result) {
    const double load = (double)result->size / (double)result->capacity;
    for (size_t length = 0; length <= result->longest; ++length) {
        result->expected[length] = poisson_pmf(length, load);
    }
    result->test = chi2_poisson(result->histogram, result->longest, result->capacity, load);
    result->empty = result->histogram[0];
    result->expected_empty = (double)result->capacity * exp(-load);
    result->probe_ratio =
        probe_ratio(result->histogram, result->longest, result->size, result->capacity);
    result->comparisons_per_hit =
        result->probe_ratio *
        (1.0 + ((double)result->size - 1.0) / (2.0 * (double)result->capacity));
    const bool departs = result->test.p_value < CHECK_SIGNIFICANCE; /* false for NaN */
    result->poor = departs && result->probe_ratio > 1.0;
    result->more_even = departs && !result->poor;
}

/* Everything after the hashes are known, on an empty map. */
static enum measure_status examine(const struct key_set *keys, const uint64_t *hashes, hm_map *map,
                                   hm_hash_fn hash, float load_factor, struct hash_result *result,
                                   char *why, size_t why_size) {
    const char *name = result->name;
    const double n = (double)keys->count;
    result->expected_collisions_64 = n * (n - 1.0) / 36893488147419103232.0; /* 2^65 */
    snprintf(why, why_size, "%s: out of memory", name);
    if (!count_collisions(hashes, keys->count, &result->collisions_64)) {
        return MEASURE_NO_MEMORY;
    }

    result->size = insert_keys(map, keys, hashes, load_factor, result);
    if (result->size == SIZE_MAX) {
        snprintf(why, why_size, "%s: out of memory after %zu keys, in a table of %zu buckets", name,
                 hm_size(map), hm_capacity(map));
        return MEASURE_NO_MEMORY;
    }
    result->stopped = result->size < keys->count;
    result->capacity = hm_capacity(map);
    if (!read_histogram(map, result)) {
        return MEASURE_NO_MEMORY;
    }
    judge(result);
    if (hm_size(map) != result->size) {
        snprintf(why, why_size, "%s: hm_size() says %zu after %zu insertions", name, hm_size(map),
                 result->size);
        return MEASURE_INCONSISTENT;
    }

    errno = 0;
    char *report = capture_bucket_stats(map);
    if (report == NULL) {
        snprintf(why, why_size, "%s: cannot capture bucketStats: %s", name, strerror(errno));
        return errno == ENOMEM ? MEASURE_NO_MEMORY : MEASURE_NO_CAPTURE;
    }
    char detail[256];
    const bool agree = bucket_stats_agree(report, result->histogram, result->longest,
                                          result->capacity, result->size, detail, sizeof detail);
    free(report);
    if (!agree) {
        snprintf(why, why_size, "%s: %s", name, detail);
        return MEASURE_INCONSISTENT;
    }

    /* Long chains make lookups slow: fewer of them are timed, about a
     * million string comparisons' worth per pass. */
    const double per_hit = result->comparisons_per_hit > 1.0 ? result->comparisons_per_hit : 1.0;
    const double affordable = 1e6 / per_hit;
    const size_t lookups = affordable >= (double)max_timed_keys ? max_timed_keys
                           : affordable <= 100                  ? 100
                                                                : (size_t)affordable;
    struct probes probes;
    if (!make_probes(&probes, keys, result->size, lookups)) {
        free_probes(&probes);
        return MEASURE_NO_MEMORY;
    }
    result->ns_per_hash = time_hash(&probes, hash);
    const bool found = time_hits(&probes, map, &result->ns_per_hit);
    free_probes(&probes);
    if (!found) {
        snprintf(why, why_size, "%s: hm_get() missed a key that was inserted", name);
        return MEASURE_INCONSISTENT;
    }
    return MEASURE_OK;
}

enum measure_status measure_hash(const struct key_set *keys, const char *name, hm_hash_fn hash,
                                 size_t buckets, float load_factor, struct hash_result *result,
                                 char *why, size_t why_size) {
    uint64_t *hashes = malloc((keys->count > 0 ? keys->count : 1) * sizeof *hashes);
    hm_map *map = hm_create(buckets, hash, load_factor);
    enum measure_status status = MEASURE_NO_MEMORY;
    memset(result, 0, sizeof *result);
    result->name = name;
    snprintf(why, why_size, "%s: out of memory", name);
    if (hashes != NULL && map != NULL) {
        for (size_t i = 0; i < keys->count; ++i) {
            hashes[i] = hash(keys->keys[i]);
        }
        status = examine(keys, hashes, map, hash, load_factor, result, why, why_size);
    }
    free(hashes);
    hm_destroy(map);
    return status;
}

void hash_result_free(struct hash_result *result) {
    free(result->histogram);
    free(result->expected);
    result->histogram = NULL;
    result->expected = NULL;
}

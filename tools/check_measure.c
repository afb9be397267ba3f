/*
 * The cost of a hash is counted before it is timed: the chain lengths give
 * the string comparisons of every lookup exactly, whatever the machine is
 * doing, and the timings only break ties. The insertions are walked once
 * over the keys' hashes first (check_plan.c), which tells how many keys a
 * very poor hash may take before its map would cost hours; then exactly
 * those keys go into the real map.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for memfd_create() */

#include "check_measure.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "check_plan.h"

/* Each timing takes at least this many passes and this long, within a cap. */
enum { min_passes = 7, max_passes = 101 };
/* A tenth of a second. The cap on passes wins over it: passes of 0.5 ms end after 101 of them, at
   about 50 ms. */
static const double min_timing_ns = 1e8;
static const size_t max_timed_keys = 100000;

/* Keeps a result from being optimised away. */
static volatile uint64_t sink;

/* The value every inserted key holds. */
static int marker;

double check_now_ns(void) {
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

/* Sorts `values` in place and needs at least one of them. With 7 passes the median is values[3];
   with an even count, such as 8, it is the upper of the two middle values, values[4]. */
static struct timing summarise(double *values, size_t count) {
    qsort(values, count, sizeof *values, by_double);
    return (struct timing){values[count / 2], values[0], values[count - 1]};
}

/* Pairs of equal values among `count` hashes; sorts a copy. */
static bool count_collisions(const uint64_t *hashes, size_t count, uint64_t *pairs) {
    uint64_t *sorted = malloc((count > 0 ? count : 1) * sizeof *sorted);
    if (sorted == NULL) {
        return false;
    }
    /* The caller's array must stay in key order: examine() hands it to insert_comparisons() after
       this. */
    memcpy(sorted, hashes, count * sizeof *sorted);
    qsort(sorted, count, sizeof *sorted, by_value);
    *pairs = 0;
    /* Sorting has put equal hashes side by side, so each turn takes one run of them. For 5, 5, 5,
       9 the runs are 3 and 1 long and give 3 + 0 pairs. */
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
    /* A state of zero would stay zero, so it must start elsewhere. The fixed start gives the same
       order whenever the number of probes is the same. */
    uint64_t state = 0x2545f4914f6cdd1du; /* xorshift64 */
    /* Cleared before the first return, so that free_probes() may follow a failure even when the
       caller left the struct uninitialised, as inspect() does. */
    probes->text = NULL;
    probes->keys = NULL;
    probes->count = count;
    if (positions == NULL) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        /* A whole-number stride spreads the picks and keeps each position below `limit`. For
           100000 of 250000 keys the stride is 2 and the positions are 0, 2, .. 199998. With count
           0 the loop does not run, so nothing is divided by zero. */
        positions[i] = count == limit ? i : i * (limit / count);
    }
    /* A Fisher-Yates shuffle from the back: slot i - 1 swaps with one of the slots 0 .. i - 1,
       itself included. Without it the probes would follow the order of insertion, which caches and
       prefetching could favour. */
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

/* ns per call of `hash` over the probes, one pass. */
static double hash_pass(const struct probes *probes, hm_hash_fn hash) {
    /* Folding every result into one value that ends in a volatile variable keeps the compiler from
       dropping the calls. */
    uint64_t mixed = 0;
    const double start = check_now_ns();
    for (size_t i = 0; i < probes->count; ++i) {
        mixed ^= hash(probes->keys[i]);
    }
    sink = mixed;
    return (check_now_ns() - start) / (double)probes->count;
}

/* The results must already name their hashes, as measure_hash() leaves them. Row i of `passes` has
   max_passes slots for hash i: round 5 of hash 2 lands at 2 * 101 + 5 = 207. */
bool time_hashes(const struct key_set *keys, struct hash_result *results, size_t count) {
    struct probes probes = {NULL, NULL, 0};
    double *passes = malloc(max_passes * (count > 0 ? count : 1) * sizeof *passes);
    if (passes == NULL || !make_probes(&probes, keys, keys->count, max_timed_keys)) {
        free(passes);
        free_probes(&probes);
        return false;
    }
    int rounds = 0;
    const double start = check_now_ns();
    /* The time limit covers the rounds of all hashes together, not each hash by itself. A round is
       finished once begun, so each row holds the same number of passes. */
    while (rounds < max_passes && (rounds < min_passes || check_now_ns() - start < min_timing_ns)) {
        for (size_t i = 0; i < count; ++i) {
            check_guard_begin(results[i].hash);
            passes[i * max_passes + (size_t)rounds] = hash_pass(&probes, results[i].hash->function);
        }
        ++rounds;
    }
    check_guard_begin(NULL);
    for (size_t i = 0; i < count; ++i) {
        results[i].ns_per_hash = summarise(&passes[i * max_passes], (size_t)rounds);
    }
    free(passes);
    free_probes(&probes);
    return true;
}

/* ns per successful hm_get(); false if a key was not found. */
static bool time_hits(const struct probes *probes, const hm_map *map, struct timing *ns) {
    double passes[max_passes];
    bool found = true;
    size_t done = 0;
    const double start = check_now_ns();
    while (done < max_passes && (done < min_passes || check_now_ns() - start < min_timing_ns)) {
        const double pass_start = check_now_ns();
        for (size_t i = 0; i < probes->count; ++i) {
            /* Every key was inserted with the address of `marker`, so any other pointer means a
               wrong answer. The &= does not cut the loop short: after a miss the remaining lookups
               still run, and the passes stay comparable. */
            found &= hm_get(map, probes->keys[i]) == &marker;
        }
        passes[done++] = (check_now_ns() - pass_start) / (double)probes->count;
    }
    *ns = summarise(passes, done);
    return found;
}

/* The bucket visitor takes no context: it counts into these. */
static size_t *chain_lengths;
static size_t chains_seen;

/* Relies on bucket numbers below hm_capacity(), the size of the array. Empty buckets must be
   reported too, with length 0, since read_histogram() reads the entries 0 .. chains_seen - 1 as a
   block without gaps. */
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

/* bucketStats() prints to standard output, so descriptor 1 is pointed at a memory file for the
   length of the call. That affects the whole process: another thread's output would land in the
   report. The caller frees the returned text. */
char *capture_bucket_stats(const hm_map *map) {
    const int fd = memfd_create("bucketStats", MFD_CLOEXEC);
    if (fd < 0) {
        return NULL;
    }
    FILE *file = fdopen(fd, "w+");
    char *text = NULL;
    if (file == NULL) {
        close(fd);
        return NULL;
    }
    /* Text still buffered from earlier would otherwise be written into the memory file and become
       part of the report. */
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(fd, STDOUT_FILENO) < 0) {
        fclose(file);
        return NULL;
    }
    bucketStats(map);
    /* Must come before descriptor 1 is restored, or the buffered report would go to the real
       output instead. */
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    /* After dup2() both descriptors share one file offset, so it now stands at the end of the
       report and gives its length. */
    const long length = lseek(fd, 0, SEEK_CUR);
    if (length >= 0 && (text = malloc((size_t)length + 1)) != NULL) {
        rewind(file);
        text[fread(text, 1, (size_t)length, file)] = '\0';
    }
    fclose(file);
    return text;
}

/* Rebuilds the report line by line and compares it as text: a row for each length from 0 to 10,
   then the load factor. With 4 of 16 buckets holding one key, the second row must read "1 -
   0.250000". Longer chains have no row. */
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
        /* Equal lengths are required first, because strncmp() over `got` bytes alone would accept
           a mere prefix. The last test wants a newline after each row but none after the load
           factor, so a truncated report or trailing text fails. */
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

/* Everything that follows from the chain lengths. */
static void judge(struct hash_result *result, double tolerance) {
    /* fill() and read_histogram() must have run: size, capacity, longest and both arrays are
       inputs here. The cost and the longest chain's p-value come before judge_lookups(), which
       takes them; the chi-squared test comes after it and has no part in the verdict. */
    const size_t n = result->size;
    const size_t m = result->capacity;
    const double load = (double)n / (double)m;
    for (size_t length = 0; length <= result->longest; ++length) {
        result->expected[length] = poisson_pmf(length, load);
    }
    result->cost = cost_of_lookups(result->histogram, result->longest, n, m);
    result->hit_ratio = result->cost.hit / result->cost.hit_ideal;
    result->miss_ratio = result->cost.miss / result->cost.miss_ideal;
    result->longest_p = longest_chain_p_value(result->longest, n, m);
    result->longest_bound = longest_chain_bound(n, m);
    result->verdict = judge_lookups(&result->cost, result->longest_p, tolerance);
    result->test = chi2_poisson(result->histogram, result->longest, m, load);
    result->empty = result->histogram[0];
    /* Under uniform hashing a bucket stays empty with a chance of about e^-load. For 12 keys in 16
       buckets that gives 16 * e^-0.75, about 7.6 buckets. */
    result->expected_empty = (double)m * exp(-load);
}

/* Inserts the first result->size keys, which must grow the table to
 * `capacity` buckets as the growth walk said. */
static enum measure_status fill(hm_map *map, const struct key_set *keys, size_t capacity,
                                struct hash_result *result, char *why, size_t why_size) {
    const char *name = result->hash->name;
    for (size_t i = 0; i < result->size; ++i) {
        if (!hm_put(map, keys->keys[i], &marker)) {
            snprintf(why, why_size, "%s: out of memory after %zu keys, in a table of %zu buckets",
                     name, hm_size(map), hm_capacity(map));
            return MEASURE_NO_MEMORY;
        }
    }
    result->capacity = hm_capacity(map);
    if (hm_size(map) != result->size) {
        snprintf(why, why_size, "%s: hm_size() says %zu after %zu insertions", name, hm_size(map),
                 result->size);
        return MEASURE_INCONSISTENT;
    }
    /* Compares the real growth with the capacity that examine() worked out. If they differ, the
       planned insertion costs describe another table than the one built. */
    if (result->capacity != capacity) {
        snprintf(why, why_size, "%s: %zu keys grew the table to %zu buckets, not %zu", name,
                 result->size, result->capacity, capacity);
        return MEASURE_INCONSISTENT;
    }
    return MEASURE_OK;
}

/* What the built map shows: its chains, its own report, its lookups. */
static enum measure_status inspect(const struct key_set *keys, const hm_map *map, double tolerance,
                                   struct hash_result *result, char *why, size_t why_size) {
    const char *name = result->hash->name;
    if (!read_histogram(map, result)) {
        return MEASURE_NO_MEMORY;
    }
    judge(result, tolerance);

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
    const double per_hit = result->cost.hit > 1.0 ? result->cost.hit : 1.0;
    const double affordable = 1e6 / per_hit;
    /* Kept between 100 and max_timed_keys. At 50 comparisons per hit, 20000 lookups are timed; at
       1.5 the 666666 affordable ones are cut to 100000; at 20000 the 50 affordable ones are raised
       to 100. */
    const size_t lookups = affordable >= (double)max_timed_keys ? max_timed_keys
                           : affordable <= 100                  ? 100
                                                                : (size_t)affordable;
    struct probes probes;
    /* The limit is result->size, not keys->count: after an early stop the later keys are not in
       the map, and looking them up would be reported as an inconsistency. */
    if (!make_probes(&probes, keys, result->size, lookups)) {
        free_probes(&probes);
        return MEASURE_NO_MEMORY;
    }
    const bool found = time_hits(&probes, map, &result->ns_per_hit);
    free_probes(&probes);
    if (!found) {
        snprintf(why, why_size, "%s: hm_get() missed a key that was inserted", name);
        return MEASURE_INCONSISTENT;
    }
    return MEASURE_OK;
}

/* Everything after the hashes are known. */
static enum measure_status examine(const struct key_set *keys, const uint64_t *hashes,
                                   size_t buckets, float load_factor, double tolerance,
                                   struct hash_result *result, char *why, size_t why_size) {
    const double n = (double)keys->count;
    result->expected_collisions_64 = n * (n - 1.0) / 36893488147419103232.0; /* 2^65 */
    if (!count_collisions(hashes, keys->count, &result->collisions_64)) {
        return MEASURE_NO_MEMORY;
    }
    result->collisions_p =
        poisson_tail((size_t)result->collisions_64, result->expected_collisions_64);

    result->ideal_insert_comparisons = ideal_insert_comparisons(keys->count, buckets, load_factor);
    /* The larger of two limits applies: an ideal of 5000 comparisons gives 500000, so the floor of
       a million holds, while an ideal of 50000 allows five million. */
    const double stop = CHECK_STOP_FACTOR * result->ideal_insert_comparisons;
    result->size = insert_comparisons(hashes, keys->count, buckets, load_factor,
                                      stop > CHECK_STOP_FLOOR ? stop : CHECK_STOP_FLOOR,
                                      &result->insert_comparisons);
    if (result->size == SIZE_MAX) {
        return MEASURE_NO_MEMORY;
    }
    result->stopped = result->size < keys->count;
    unsigned log2_capacity = 0;
    final_log2_capacity(buckets, load_factor, result->size, &log2_capacity);

    hm_map *map = hm_create(buckets, result->hash->function, load_factor);
    if (map == NULL) {
        return MEASURE_NO_MEMORY;
    }
    enum measure_status status = fill(map, keys, (size_t)1 << log2_capacity, result, why, why_size);
    if (status == MEASURE_OK) {
        status = inspect(keys, map, tolerance, result, why, why_size);
    }
    hm_destroy(map);
    return status;
}

enum measure_status measure_hash(const struct key_set *keys, const struct judged_hash *hash,
                                 size_t buckets, float load_factor, double tolerance,
                                 struct hash_result *result, char *why, size_t why_size) {
    uint64_t *hashes = malloc((keys->count > 0 ? keys->count : 1) * sizeof *hashes);
    enum measure_status status = MEASURE_NO_MEMORY;
    /* The pointers in `result` are null from here on, so hash_result_free() can follow any
       outcome. */
    memset(result, 0, sizeof *result);
    result->hash = hash;
    /* The default message, since several MEASURE_NO_MEMORY returns below write none. It is still
       there after success, so `why` means something only when the status is not MEASURE_OK. */
    snprintf(why, why_size, "%s: out of memory", hash->name);
    if (hashes != NULL) {
        check_guard_begin(hash);
        for (size_t i = 0; i < keys->count; ++i) {
            hashes[i] = hash->function(keys->keys[i]);
        }
        status = examine(keys, hashes, buckets, load_factor, tolerance, result, why, why_size);
        check_guard_begin(NULL);
    }
    free(hashes);
    return status;
}

/* The strict comparison keeps the earlier result on a tie. It reads ns_per_hash, so time_hashes()
   must have run before recommend(). */
static bool faster(const struct hash_result *candidate, const struct hash_result *best) {
    return best == NULL || candidate->ns_per_hash.median < best->ns_per_hash.median;
}

struct recommendation recommend(const struct hash_result *results, size_t count, double tolerance) {
    struct recommendation chosen = {NULL, NULL};
    double cheapest = INFINITY;
    for (size_t i = 0; i < count; ++i) {
        if (!results[i].verdict.poor && results[i].hash->kind != HASH_WEAK &&
            results[i].cost.hit < cheapest) {
            cheapest = results[i].cost.hit;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const struct hash_result *result = &results[i];
        if (result->verdict.poor || result->hash->kind == HASH_WEAK) {
            continue;
        }
        /* The limit depends on the cheapest hit of all candidates, hence two loops. With a
           cheapest of 1.50 and a tolerance of 0.05, hashes up to 1.575 comparisons per hit compete
           on speed. */
        if (result->cost.hit <= cheapest * (1.0 + tolerance) &&
            faster(result, chosen.trusted_keys)) {
            chosen.trusted_keys = result;
        }
        if (result->hash->kind == HASH_KEYED && faster(result, chosen.untrusted_keys)) {
            chosen.untrusted_keys = result;
        }
    }
    return chosen;
}

/* Frees what the result owns but not the struct itself. With the pointers cleared, a second call
   does nothing; `longest` keeps its value and no longer describes readable arrays. */
void hash_result_free(struct hash_result *result) {
    free(result->histogram);
    free(result->expected);
    result->histogram = NULL;
    result->expected = NULL;
}

#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for O_CLOEXEC */

#include "run/candidates.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/judging.h"
#include "core/keys.h"
#include "core/machine.h"
#include "core/plan.h"
#include "library.h"

char *read_map_keys(const struct traced_map *map, const struct trace *trace, int directory_fd,
                    size_t *bytes) {
    const uint64_t size = map->judged_at.keys_bytes;
    char name[256];
    snprintf(name, sizeof name, "keys.%s", trace->processes[map->file].file);
    const int fd =
        size > 0 ? openat(directory_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
    /* The block that the record names lies within a regular file. */
    struct stat status;
    const bool within = fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                        map->judged_at.keys_at <= (uint64_t)status.st_size &&
                        size <= (uint64_t)status.st_size - map->judged_at.keys_at;
    char *block = within && size < SIZE_MAX ? malloc((size_t)size + 1) : NULL;
    size_t got = 0;
    while (block != NULL && got < size) {
        const ssize_t part =
            pread(fd, block + got, (size_t)size - got, (off_t)(map->judged_at.keys_at + got));
        if (part <= 0) {
            break;
        }
        got += (size_t)part;
    }
    if (fd >= 0) {
        close(fd);
    }
    if (block == NULL || got < size) {
        free(block);
        return NULL;
    }
    *bytes = got;
    return block;
}

/* The keys of the map as it was judged, or false with `why` set. */
static bool read_keys(const struct run_map *run, const struct trace *trace, int directory_fd,
                      struct key_set *keys, char *why, size_t why_size) {
    size_t bytes = 0;
    char *block = read_map_keys(run->traced, trace, directory_fd, &bytes);
    /* The stream reads straight from the block, so the block has to outlive it: fclose() comes
       before free() below. */
    FILE *in = block != NULL ? fmemopen(block, bytes, "r") : NULL;
    if (in == NULL) {
        free(block);
        snprintf(why, why_size, "%s",
                 run->traced->judged_at.keys_bytes == 0 ? "its keys could not be written"
                                                        : "its keys could not be read back");
        return false;
    }
    bool ok = key_set_init(keys, available_memory());
    const enum key_set_status status =
        ok ? key_set_read(keys, in, "the map's keys", KEYS_BY_NUL) : KEYS_NO_MEMORY;
    fclose(in);
    free(block);
    ok = ok && status == KEYS_OK && key_set_finish(keys);
    if (!ok) {
        snprintf(why, why_size, "its keys could not be read back: %s",
                 status == KEYS_READ_ERROR ? strerror(errno) : "the memory ran out");
    } else if (keys->count != run->traced->judged_at.judged_size) {
        snprintf(why, why_size, "%zu of its %llu keys were read back", keys->count,
                 (unsigned long long)run->traced->judged_at.judged_size);
        ok = false;
    }
    if (!ok) {
        key_set_free(keys);
    }
    return ok;
}

/* The chains that `hash` gives the keys at each capacity that the map's
 * own were counted at, as the interposer would have counted them. */
static bool chains_under(const struct key_set *keys, hm_hash_fn hash, const struct traced_map *map,
                         struct traced_map *advised) {
    *advised = *map;
    /* The extra element keeps the request from being for zero bytes, for which calloc() may return
       NULL and look like a failure. */
    advised->chains = calloc(map->chain_count + 1, sizeof *advised->chains);
    advised->chain_count = 0;
    advised->callers = NULL;
    advised->caller_count = 0;
    uint64_t *hashes = calloc(keys->count + 1, sizeof *hashes);
    size_t *lengths = NULL;
    bool ok = advised->chains != NULL && hashes != NULL;
    for (size_t i = 0; ok && i < keys->count; ++i) {
        /* Each key is hashed once; only the bucket depends on the capacity, so the hashes serve
           all the tables below. */
        hashes[i] = hash(keys->keys[i]);
    }
    for (size_t c = 0; ok && c < map->chain_count; ++c) {
        const size_t capacity = map->chains[c].capacity;
        lengths = calloc(capacity, sizeof *lengths);
        ok = lengths != NULL;
        size_t longest = 0;
        for (size_t i = 0; ok && i < keys->count; ++i) {
            const size_t length = ++lengths[lib_bucket_of(hashes[i], capacity)];
            longest = length > longest ? length : longest;
        }
        struct traced_chains *chains = &advised->chains[advised->chain_count];
        chains->capacity = capacity;
        chains->longest = longest;
        chains->histogram = ok ? calloc(longest + 1, sizeof *chains->histogram) : NULL;
        ok = chains->histogram != NULL;
        for (size_t b = 0; ok && b < capacity; ++b) {
            /* With 4 buckets holding 0, 2, 1 and 0 keys, longest is 2 and the histogram becomes
               {2, 1, 1}: two empty buckets, one chain of 1 and one of 2. */
            ++chains->histogram[lengths[b]];
        }
        /* Adds 1 only for a table whose histogram was allocated, so after a failure the count
           still covers just what run_candidates_free() has to release. */
        advised->chain_count += ok;
        free(lengths);
        lengths = NULL;
    }
    free(hashes);
    return ok;
}

void try_candidates(const struct run_map *run, const struct trace *trace, int directory_fd,
                    double tolerance, struct run_candidates *candidates) {
    memset(candidates, 0, sizeof *candidates);
    struct key_set keys;
    if (!read_keys(run, trace, directory_fd, &keys, candidates->why, sizeof candidates->why)) {
        return;
    }
    candidates->keys = keys.count;
    hash_set_load(&candidates->hashes, NULL, 0, 0.0);
    candidates->results = calloc(candidates->hashes.count + 1, sizeof *candidates->results);
    /* In the table that the map's verdict was judged in: its own, or 0.75's
     * where its own could not tell (one bucket), so that each hash is
     * weighed as the program's was. */
    const double load_factor =
        run->load_factor_problem == LOAD_FACTOR_SOUND && !run->judged_elsewhere
            ? run->traced->line.load_factor
            : (double)CHECK_BASELINE_LOAD_FACTOR;
    const struct budget budget = {available_memory(), CHECK_DEFAULT_MAX_COMPARISONS};
    const struct judge_settings settings = {run->traced->line.buckets_asked, (float)load_factor,
                                            tolerance, budget, 1};
    char why[4608];
    const struct plan plan = {keys.count, keys.entries, settings.buckets, settings.load_factor, 1};
    if (candidates->results != NULL && !plan_fits(&plan, &budget, "of the map", why, sizeof why)) {
        snprintf(candidates->why, sizeof candidates->why, "%.500s", why);
        key_set_free(&keys);
        return;
    }
    /* Judged by their exact figures alone, as the recommendation is: the
     * chains counted from the keys' hashes, no map built, no lookup timed. */
    enum judge_status status = candidates->results == NULL ? JUDGE_NO_MEMORY : JUDGE_OK;
    for (size_t i = 0; status == JUDGE_OK && i < candidates->hashes.count; ++i) {
        status = judge_count(&keys, candidates->hashes.rows[i], &settings, &candidates->results[i],
                             why, sizeof why);
    }
    if (status != JUDGE_OK) {
        snprintf(candidates->why, sizeof candidates->why, "the hashes could not be judged: %.400s",
                 candidates->results == NULL ? "out of memory" : why);
        key_set_free(&keys);
        return;
    }
    candidates->tried = true;
    candidates->recommended = recommend(candidates->results, candidates->hashes.count, tolerance);
    const struct hash_result *chosen = candidates->recommended.trusted_keys.chosen;
    if (chosen != NULL &&
        chains_under(&keys, chosen->hash->function, run->traced, &candidates->advised_map)) {
        struct run_map *advised = &candidates->advised;
        advised->traced = &candidates->advised_map;
        advised->row = *chosen->hash;
        advised->sweep.hash = &advised->row;
        advised->load_factor_problem = LOAD_FACTOR_SOUND;
        advised->advised_comparisons = NAN;
        if (!run_weigh_load_factors(advised, tolerance)) {
            sweep_free(&advised->sweep);
            advised->traced = NULL;
        }
    }
    key_set_free(&keys);
}

/* Entries that were never judged are still zero from calloc(), and a NULL results array skips the
   loop. The strings in advised_map are left alone because they belong to the trace. */
void run_candidates_free(struct run_candidates *candidates) {
    for (size_t i = 0; candidates->results != NULL && i < candidates->hashes.count; ++i) {
        hash_result_free(&candidates->results[i]);
    }
    free(candidates->results);
    for (size_t i = 0; i < candidates->advised_map.chain_count; ++i) {
        free(candidates->advised_map.chains[i].histogram);
    }
    free(candidates->advised_map.chains);
    sweep_free(&candidates->advised.sweep);
    free(candidates->hashes.rows);
    free(candidates->hashes.loaded);
    memset(candidates, 0, sizeof *candidates);
}

/*
 * The heap bytes of a map are read from the allocator, block by block:
 * each block of the map (its record, its bucket array and every entry)
 * takes what the allocator says it may hold, malloc_usable_size(), and its
 * header. So the figures are the map's own, whatever blocks the allocator
 * keeps freed in its caches; a block may be a little larger than its
 * request rounds to where the allocator handed out a free chunk whole.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for malloc_usable_size() */

#include "sweep/sweep.h"

#include <malloc.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/plugin.h"
#include "core/supervise.h"
#include "library.h"
#include "output/progress.h"

/* The value every inserted key holds. */
static int marker;

void plan_sweep(const struct key_set *keys, const float *factors, size_t count, size_t buckets,
                const struct budget *budget, struct sweep *sweep) {
    sweep->points = calloc(count + 1, sizeof *sweep->points);
    sweep->count = sweep->points != NULL ? count : 0;
    for (size_t i = 0; i < sweep->count; ++i) {
        struct sweep_point *point = &sweep->points[i];
        const struct plan plan = {keys->count, keys->entries, buckets, factors[i], 1};
        point->load_factor = factors[i];
        point->left_out = !plan_fits(&plan, budget, "swept", point->why, sizeof point->why);
        point->bytes = point->bucket_bytes = point->entry_bytes = NAN;
        point->last_doubling_ns = NAN;
    }
}

bool heap_measurable(void) {
    /* glibc gives a block of 101 bytes at least 104 to use, which with its
     * 8-byte header fill a 16-byte multiple; a sanitizer's or valgrind's
     * allocator gives 101. */
    enum { probe = 101 };
    char *block = malloc(probe);
    const size_t usable = block != NULL ? malloc_usable_size(block) : 0;
    free(block);
    return usable > probe && (usable + MALLOC_HEADER) % MALLOC_ALIGN == 0;
}

/* The bytes of a block: what it may hold, and its header; a block that
 * glibc mapped on its own (a large bucket array) is its whole mapping,
 * whose size the word before the block gives. */
static double block_bytes(const void *block) {
    size_t size_field;
    memcpy(&size_field, (const char *)block - sizeof size_field, sizeof size_field);
    if ((size_field & MALLOC_IS_MMAPPED) != 0) {
        return (double)(size_field & ~(size_t)7);
    }
    return (double)(malloc_usable_size((void *)block) + MALLOC_HEADER);
}

/* The entry visitor takes no context: the sweep runs on one thread. */
static double entries_total;

static bool add_entry(size_t bucket, const char *key, void *value) {
    (void)bucket;
    (void)value;
    entries_total += block_bytes(key - LIB_ENTRY_HEADER);
    return true;
}

/* The map's bytes per entry, block by block. */
static void measure(const hm_map *map, struct sweep_point *point) {
    const double size = (double)hm_size(map);
    entries_total = 0.0;
    hm_visit(map, NULL, add_entry);
    point->entry_bytes = entries_total / size;
    point->bucket_bytes = (block_bytes(lib_bucket_array(map)) + block_bytes(map)) / size;
    point->bytes = point->entry_bytes + point->bucket_bytes;
}

/* The insertion, below `size`, that doubles the table last, or SIZE_MAX. */
static size_t last_doubling(size_t buckets, float load_factor, size_t size) {
    struct growth growth;
    size_t from;
    size_t to;
    unsigned log2;
    size_t last = SIZE_MAX;
    growth_begin(&growth, buckets, load_factor, size);
    while (growth_next(&growth, &from, &to, &log2)) {
        if (to < size) {
            last = to - 1; /* the last insertion of a run doubles its table */
        }
    }
    return last;
}

/* Misses: each probe with a newline after it, which no key of a line, a
 * word or a generated set holds. */
static bool make_misses(const struct probes *hits, struct probes *misses) {
    size_t bytes = 0;
    for (size_t i = 0; i < hits->count; ++i) {
        bytes += strlen(hits->keys[i]) + 2;
    }
    misses->count = hits->count;
    misses->text = malloc(bytes > 0 ? bytes : 1);
    misses->keys = malloc((hits->count > 0 ? hits->count : 1) * sizeof *misses->keys);
    if (misses->text == NULL || misses->keys == NULL) {
        return false;
    }
    char *at = misses->text;
    for (size_t i = 0; i < hits->count; ++i) {
        const size_t length = strlen(hits->keys[i]);
        memcpy(at, hits->keys[i], length);
        at[length] = '\n';
        at[length + 1] = '\0';
        misses->keys[i] = at;
        at += length + 2;
    }
    return true;
}

/* A point being built and timed: its map and its probes. */
struct build {
    struct sweep_point *point;
    hm_map *map;
    struct probes hits;
    struct probes misses;
};

/* Builds the map of one point, timing each insertion, and reads its chains. */
static enum judge_status build_point(const struct key_set *keys, const struct hash_row *row,
                                     const uint64_t *hashes, const struct judge_settings *settings,
                                     struct build *build, char *why, size_t why_size) {
    struct sweep_point *point = build->point;
    struct hash_result *chains = &point->chains;
    const float load_factor = point->load_factor;
    chains->hash = row;
    chains->ideal_insert_comparisons =
        ideal_insert_comparisons(keys->count, settings->buckets, load_factor);
    chains->size = insert_comparisons(
        hashes, keys->count, settings->buckets, load_factor,
        stop_comparisons(chains->ideal_insert_comparisons, settings->budget.comparisons),
        &chains->insert_comparisons);
    if (chains->size == SIZE_MAX) {
        return JUDGE_NO_MEMORY;
    }
    chains->stopped = chains->size < keys->count;
    unsigned log2 = 0;
    final_log2_capacity(settings->buckets, load_factor, chains->size, &log2);
    const size_t doubling = last_doubling(settings->buckets, load_factor, chains->size);

    build->map = hm_create(settings->buckets, row->function, load_factor);
    bool stored = build->map != NULL;
    point->worst_insert_ns = 0.0;
    plugin_enter(row);
    for (size_t i = 0; stored && i < chains->size; ++i) {
        const double start = now_ns();
        stored = hm_put(build->map, keys->keys[i], &marker);
        const double took = now_ns() - start;
        plugin_beat();
        point->worst_insert_ns = took > point->worst_insert_ns ? took : point->worst_insert_ns;
        if (i == doubling) {
            point->last_doubling_ns = took;
        }
    }
    plugin_leave();
    if (!stored) {
        snprintf(why, why_size, "%s at load factor %g: out of memory", row->name,
                 (double)load_factor);
        return JUDGE_NO_MEMORY;
    }
    chains->capacity = hm_capacity(build->map);
    if (chains->capacity != (size_t)1 << log2 || hm_size(build->map) != chains->size) {
        snprintf(why, why_size,
                 "%s at load factor %g: %zu keys gave %zu entries in %zu buckets, not %zu",
                 row->name, (double)load_factor, chains->size, hm_size(build->map),
                 chains->capacity, (size_t)1 << log2);
        return JUDGE_INCONSISTENT;
    }
    if (!read_histogram(build->map, chains) ||
        !probes_make(&build->hits, keys, chains->size, max_timed_keys) ||
        !make_misses(&build->hits, &build->misses)) {
        return JUDGE_NO_MEMORY;
    }
    judge_chains(chains, settings->tolerance);
    return JUDGE_OK;
}

/* Times the hits and misses of every map of the group in interleaved
 * rounds, so that a change in the machine's speed touches every load factor
 * alike: at least min_passes rounds, and CHECK_MIN_TIMING_NS per map. */
static bool time_group(struct build *group, size_t count, const struct hash_row *row) {
    double *hit_passes = malloc(max_passes * (count > 0 ? count : 1) * sizeof *hit_passes);
    double *miss_passes = malloc(max_passes * (count > 0 ? count : 1) * sizeof *miss_passes);
    bool right = hit_passes != NULL && miss_passes != NULL;
    size_t rounds = 0;
    const double start = now_ns();
    plugin_enter(row);
    while (right && rounds < max_passes &&
           (rounds < min_passes || now_ns() - start < CHECK_MIN_TIMING_NS * (double)count)) {
        for (size_t i = 0; i < count; ++i) {
            right &= lookup_pass(group[i].map, &group[i].hits, &marker,
                                 &hit_passes[i * max_passes + rounds]);
            right &= lookup_pass(group[i].map, &group[i].misses, NULL,
                                 &miss_passes[i * max_passes + rounds]);
        }
        ++rounds;
    }
    plugin_leave();
    for (size_t i = 0; right && i < count; ++i) {
        group[i].point->ns_per_hit = timing_of(&hit_passes[i * max_passes], rounds);
        group[i].point->ns_per_miss = timing_of(&miss_passes[i * max_passes], rounds);
    }
    free(hit_passes);
    free(miss_passes);
    return right;
}

/* Frees a point's map, once its bytes are read. */
static void release(struct build *build, bool measurable) {
    probes_free(&build->hits);
    probes_free(&build->misses);
    if (build->map == NULL) {
        return; /* its build failed before the map was made */
    }
    if (measurable && build->point->chains.size > 0) {
        measure(build->map, build->point);
    }
    hm_destroy(build->map);
    build->map = NULL;
}

enum judge_status sweep_hash(const struct key_set *keys, const struct hash_row *row,
                             const struct judge_settings *settings, struct sweep *sweep, char *why,
                             size_t why_size) {
    sweep->hash = row;
    sweep->keys = keys->count;
    snprintf(why, why_size, "%s: out of memory", row->name);
    /* Every point's map takes the same hashes: they are computed once. */
    uint64_t *hashes = plugin_hash_keys(row, keys);
    struct build *group = calloc(sweep->count + 1, sizeof *group);
    if (hashes == NULL || group == NULL) {
        free(hashes);
        free(group);
        return JUDGE_NO_MEMORY;
    }
    /* The maps of a group are alive at once: as many as the memory budget
     * allows beside the keys, planned for the largest table of the sweep. */
    float smallest = INFINITY;
    for (size_t i = 0; i < sweep->count; ++i) {
        smallest =
            sweep->points[i].left_out ? smallest : fminf(smallest, sweep->points[i].load_factor);
    }
    const struct plan plan = {keys->count, keys->entries, settings->buckets, smallest, 1};
    const size_t at_once = plan_maps_at_once(&plan, &settings->budget, sweep->count);
    const bool measurable = heap_measurable();
    enum judge_status status = JUDGE_OK;
    size_t next = 0;
    while (status == JUDGE_OK && next < sweep->count) {
        size_t count = 0;
        for (; next < sweep->count && count < at_once; ++next) {
            if (sweep->points[next].left_out) {
                continue;
            }
            group[count].point = &sweep->points[next];
            progress_say("load factor %g for %s: %zu of %zu",
                         (double)group[count].point->load_factor, row->name, next + 1,
                         sweep->count);
            status = build_point(keys, row, hashes, settings, &group[count], why, why_size);
            ++count;
            if (status != JUDGE_OK) {
                break;
            }
        }
        progress_say("timing the lookups of %s at %zu load factors", row->name, count);
        if (status == JUDGE_OK && !time_group(group, count, row)) {
            snprintf(why, why_size, "%s: hm_get() answered a lookup wrongly", row->name);
            status = JUDGE_INCONSISTENT;
        }
        /* Freed last built first, so that each release reads only its own map. */
        for (size_t i = count; i-- > 0;) {
            release(&group[i], measurable);
        }
        memset(group, 0, (sweep->count + 1) * sizeof *group);
    }
    free(group);
    free(hashes);
    return status;
}

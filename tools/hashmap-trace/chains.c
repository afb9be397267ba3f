/*
 * The chains are read from the entries' stored hashes, never by hashing
 * again: the program's hash is called exactly as without the interposer.
 */
#include "chains.h"

#include <stdbool.h>
#include <stdlib.h>

#include "library.h"
#include "real.h"
#include "text.h"
#include "writer.h"

/* The hashes of a map's entries. The visitor takes no context: each thread
 * collects into its own. */
struct collection {
    uint64_t *hashes;
    size_t count;
    size_t room;
    double entry_bytes;
    bool failed;
};

static _Thread_local struct collection *collecting;

static bool collect(size_t bucket, const char *key, void *value) {
    (void)bucket;
    (void)value;
    struct collection *c = collecting;
    if (c->count == c->room) {
        c->failed = true;
        return false;
    }
    c->hashes[c->count++] = lib_stored_hash(key);
    c->entry_bytes += (double)lib_entry_bytes(strlen(key));
    return true;
}

/* Halves a table of `size` buckets, whose bucket b holds counts[b] keys,
 * into counts[0 .. size/2): bucket b of the smaller table holds what
 * buckets b and b + size/2 held. Tallies the chains of the table as it was
 * into `lengths`, when given. Returns the smaller table's longest chain. */
static uint32_t fold(uint32_t *counts, size_t size, size_t *lengths) {
    const size_t half = size / 2;
    uint32_t longest = 0;
    for (size_t b = 0; b < half; ++b) {
        if (lengths != NULL) {
            ++lengths[counts[b]];
            ++lengths[counts[b + half]];
        }
        counts[b] += counts[b + half];
        longest = counts[b] > longest ? counts[b] : longest;
    }
    if (size == 1 && lengths != NULL) {
        ++lengths[counts[0]];
    }
    return longest;
}

/*
 * Appends the chains that the hashes make at `capacity` and at every power
 * of two from `lowest` to `highest`, largest first. The bucket of a hash is
 * its low bits, so one pass counts the keys into the largest table, and
 * each smaller one is folded from the one before, in place, with no key
 * read again.
 */
static bool put_chains(struct text *out, const uint64_t *hashes, size_t count, size_t capacity,
                       size_t lowest, size_t highest) {
    uint32_t *counts = calloc(highest, sizeof *counts);
    if (counts == NULL) {
        return false;
    }
    uint32_t longest = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t length = ++counts[lib_bucket_of(hashes[i], highest)];
        longest = length > longest ? length : longest;
    }
    const size_t smallest = capacity < lowest ? capacity : lowest;
    const char *between = "";
    bool ok = true;
    for (size_t size = highest; ok && size >= smallest; size /= 2) {
        size_t *lengths = NULL;
        if (size == capacity || size >= lowest) {
            lengths = calloc((size_t)longest + 1, sizeof *lengths);
            ok = lengths != NULL;
        }
        const uint32_t next_longest = fold(counts, size, lengths);
        if (lengths != NULL) {
            text_printf(out, "%s%zu@", between, size);
            const char *separator = "";
            for (size_t length = 0; length <= longest; ++length) {
                if (lengths[length] > 0) {
                    text_printf(out, "%s%zu:%zu", separator, length, lengths[length]);
                    separator = ",";
                }
            }
            between = ";";
            free(lengths);
        }
        longest = next_longest;
    }
    free(counts);
    return ok && !out->failed;
}

char *judge_chains(const hm_map *map) {
    const size_t size = real()->hm_size(map);
    const size_t capacity = real()->hm_capacity(map);
    struct collection c = {malloc((size > 0 ? size : 1) * sizeof *c.hashes), 0, size, 0.0, false};
    size_t lowest = 1;
    while (lowest * 32 <= size) {
        lowest *= 2;
    }
    size_t highest = lowest;
    while (highest < 8 * size || highest < LIB_MAX_INITIAL_CAPACITY) {
        highest *= 2;
    }
    highest = highest > capacity ? highest : capacity;
    struct text chains;
    text_init(&chains);
    char *judged = NULL;
    /* A chain's length is counted in 32 bits. */
    bool ok = c.hashes != NULL && size <= UINT32_MAX;
    if (ok) {
        collecting = &c;
        real()->hm_visit(map, NULL, collect);
        collecting = NULL;
        ok = !c.failed && c.count == size;
    }
    if (ok && put_chains(&chains, c.hashes, c.count, capacity, lowest, highest)) {
        const struct record_judged fields = {size, capacity, c.entry_bytes, chains.data};
        judged = render_judged(&fields);
    }
    text_free(&chains);
    free(c.hashes);
    return judged;
}

/*
 * The chains are read from the entries' stored hashes, never by hashing
 * again: the program's hash is called exactly as without the interposer.
 *
 * The bucket of a hash in a table of 2^k buckets is its low k bits. Sorted
 * by their low bits read backwards, the hashes of each bucket stand
 * together, at every k at once: so one sort, with a second array as its
 * buffer, gives the chains of every table as runs of the sorted array,
 * counted in a pass per table.
 */
#include "chains.h"

#include <stdint.h>
#include <string.h>

#include "library.h"
#include "pages.h"
#include "real.h"
#include "record.h"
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

static uint64_t reversed(uint64_t bits) {
    bits = (bits >> 1 & 0x5555555555555555u) | (bits & 0x5555555555555555u) << 1;
    bits = (bits >> 2 & 0x3333333333333333u) | (bits & 0x3333333333333333u) << 2;
    bits = (bits >> 4 & 0x0f0f0f0f0f0f0f0fu) | (bits & 0x0f0f0f0f0f0f0f0fu) << 4;
    return __builtin_bswap64(bits);
}

/* Turns each hash into its low `bits` bits read backwards, and sorts them
 * by a byte at a time, with `spare` of as many words as its buffer. */
static void sort_backwards(uint64_t *hashes, uint64_t *spare, size_t count, unsigned bits) {
    for (size_t i = 0; i < count; ++i) {
        hashes[i] = bits > 0 ? reversed(hashes[i]) >> (64 - bits) : 0;
    }
    uint64_t *from = hashes;
    uint64_t *to = spare;
    unsigned passes = 0;
    for (unsigned shift = 0; shift < bits; shift += 8, ++passes) {
        size_t starts[257] = {0};
        for (size_t i = 0; i < count; ++i) {
            ++starts[(from[i] >> shift & 0xff) + 1];
        }
        for (size_t b = 1; b <= 256; ++b) {
            starts[b] += starts[b - 1];
        }
        for (size_t i = 0; i < count; ++i) {
            to[starts[from[i] >> shift & 0xff]++] = from[i];
        }
        uint64_t *swap = from;
        from = to;
        to = swap;
    }
    if (passes % 2 == 1) {
        memcpy(hashes, spare, count * sizeof *hashes);
    }
}

/* The chain lengths of the table of 2^k buckets, from the sorted keys of
 * a table of 2^bits, as "SIZE@L:C,L:C". One pass counts the chains of up
 * to SHORT keys, the lengths that a sound hash gives; a second pass, with
 * room for the longest, only where a chain is longer. */
enum { SHORT = 64 };

static size_t run_end(const uint64_t *sorted, size_t count, size_t start, unsigned shift) {
    size_t end = start + 1;
    while (end < count && sorted[end] >> shift == sorted[start] >> shift) {
        ++end;
    }
    return end;
}

static bool put_table(struct text *out, const uint64_t *sorted, size_t count, unsigned bits,
                      unsigned k) {
    const unsigned shift = bits - k;
    size_t short_lengths[SHORT] = {0};
    size_t longest = 0;
    size_t runs = 0;
    for (size_t start = 0; start < count;) {
        const size_t end = run_end(sorted, count, start, shift);
        const size_t length = end - start;
        longest = length > longest ? length : longest;
        if (length < SHORT) {
            ++short_lengths[length];
        }
        ++runs;
        start = end;
    }
    size_t *lengths = short_lengths;
    const size_t room = (longest + 1) * sizeof(size_t);
    if (longest >= SHORT) {
        if ((lengths = pages_alloc(room)) == NULL) {
            return false;
        }
        memcpy(lengths, short_lengths, sizeof short_lengths);
        for (size_t start = 0; start < count;) {
            const size_t end = run_end(sorted, count, start, shift);
            if (end - start >= SHORT) {
                ++lengths[end - start];
            }
            start = end;
        }
    }
    const size_t buckets = (size_t)1 << k;
    lengths[0] = buckets - runs;
    text_printf(out, "%zu@", buckets);
    const char *separator = "";
    for (size_t length = 0; length <= longest; ++length) {
        if (lengths[length] > 0) {
            text_printf(out, "%s%zu:%zu", separator, length, lengths[length]);
            separator = ",";
        }
    }
    if (lengths != short_lengths) {
        pages_free(lengths, room);
    }
    return !out->failed;
}

static unsigned log2_of(size_t power) {
    unsigned log2 = 0;
    while (((size_t)1 << log2) < power) {
        ++log2;
    }
    return log2;
}

bool judge_chains(const hm_map *map, const char *when, struct text *judged, double *needed) {
    const size_t size = real()->hm_size(map);
    const size_t capacity = real()->hm_capacity(map);
    size_t lowest = 1;
    while (lowest * 32 <= size) {
        lowest *= 2;
    }
    size_t highest = lowest;
    while (highest < 8 * size || highest < LIB_MAX_INITIAL_CAPACITY) {
        highest *= 2;
    }
    highest = highest > capacity ? highest : capacity;
    const size_t words = size > 0 ? size : 1;
    *needed = 2.0 * (double)words * sizeof(uint64_t);
    struct collection c = {pages_alloc(words * sizeof *c.hashes), 0, size, 0.0, false};
    uint64_t *spare = c.hashes != NULL ? pages_alloc(words * sizeof *spare) : NULL;
    bool ok = spare != NULL;
    if (ok) {
        collecting = &c;
        real()->hm_visit(map, NULL, collect);
        collecting = NULL;
        ok = !c.failed && c.count == size;
    }
    struct text chains;
    text_init(&chains);
    if (ok) {
        const unsigned bits = log2_of(highest);
        sort_backwards(c.hashes, spare, c.count, bits);
        pages_free(spare, words * sizeof *spare);
        spare = NULL;
        /* Largest first, each table that the tool weighs. */
        const char *between = "";
        for (size_t buckets = highest;
             ok && buckets >= 1 && buckets >= (capacity < lowest ? capacity : lowest);
             buckets /= 2) {
            if (buckets == capacity || buckets >= lowest) {
                text_printf(&chains, "%s", between);
                ok = put_table(&chains, c.hashes, c.count, bits, log2_of(buckets));
                between = ";";
            }
        }
    }
    if (ok) {
        const struct record_judged fields = {when, size, capacity, c.entry_bytes, chains.data};
        render_judged(&fields, judged);
        ok = !judged->failed;
    }
    text_free(&chains);
    pages_free(spare, words * sizeof *spare);
    pages_free(c.hashes, words * sizeof *c.hashes);
    return ok;
}

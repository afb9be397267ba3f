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

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "library.h"
#include "pages.h"
#include "radix.h"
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
    /* The keys, each with its NUL, written to the keys file a buffer at a
     * time, where `keys` says so. */
    bool keys;
    char *buffer;
    size_t buffered;
    uint64_t keys_bytes;
    bool keys_failed;
};

/* A page from the interposer's own blocks, not a mapping of its own. */
enum { KEYS_BUFFER = 4096 };

static void flush_keys(struct collection *c) {
    if (!c->keys_failed && writer_keys_add(c->buffer, c->buffered)) {
        c->keys_bytes += c->buffered;
    } else {
        c->keys_failed = true;
    }
    c->buffered = 0;
}

static void add_key(struct collection *c, const char *key) {
    for (size_t left = strlen(key) + 1; left > 0 && !c->keys_failed;) {
        if (c->buffered == KEYS_BUFFER) {
            flush_keys(c);
        }
        const size_t room = KEYS_BUFFER - c->buffered;
        const size_t part = left < room ? left : room;
        memcpy(c->buffer + c->buffered, key, part);
        c->buffered += part;
        key += part;
        left -= part;
    }
}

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
    if (c->buffer != NULL) {
        add_key(c, key);
    }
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
    radix_sort(hashes, spare, count, bits >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << bits) - 1);
}

/*
 * The chains of every table at once, in one pass over the sorted keys:
 * where two neighbours first differ in their reversed bit p, they lie in
 * one bucket of each table of fewer than bits - p bits and start a new
 * chain in each larger one. Each table counts its chains of up to SHORT
 * keys, the lengths that a sound hash gives; a table with a longer chain
 * counts those in a pass of its own.
 */
enum { SHORT = 64 };

struct table {
    unsigned k;   /* 2^k buckets */
    size_t start; /* of the chain now counted */
    size_t runs;
    size_t longest;
    size_t lengths[SHORT];
};

static void end_chain(struct table *table, size_t end) {
    const size_t length = end - table->start;
    table->longest = length > table->longest ? length : table->longest;
    if (length < SHORT) {
        ++table->lengths[length];
    }
    ++table->runs;
    table->start = end;
}

/* Tables from the largest down; `bits` is the largest's. */
static void count_chains(const uint64_t *sorted, size_t count, unsigned bits, struct table *tables,
                         size_t table_count) {
    if (count == 0) {
        return;
    }
    for (size_t i = 1; i < count; ++i) {
        const uint64_t differ = sorted[i - 1] ^ sorted[i];
        if (differ != 0) {
            /* The tables of at least `smallest` bits see a new chain. */
            const unsigned smallest = bits - (63 - (unsigned)__builtin_clzll(differ));
            for (size_t t = 0; t < table_count && tables[t].k >= smallest; ++t) {
                end_chain(&tables[t], i);
            }
        }
    }
    for (size_t t = 0; t < table_count; ++t) {
        end_chain(&tables[t], count);
    }
}

/* Writes a table's chains as "SIZE@L:C,L:C"; its chains of SHORT keys or
 * more are counted here, from the keys sorted for `bits`. */
static bool put_table(struct text *out, const struct table *table, const uint64_t *sorted,
                      size_t count, unsigned bits) {
    const size_t *lengths = table->lengths;
    size_t *long_lengths = NULL;
    const size_t room = (table->longest + 1) * sizeof(size_t);
    if (table->longest >= SHORT) {
        if ((long_lengths = pages_alloc(room)) == NULL) {
            return false;
        }
        memcpy(long_lengths, table->lengths, sizeof table->lengths);
        const unsigned shift = bits - table->k;
        for (size_t start = 0; start < count;) {
            size_t end = start + 1;
            while (end < count && sorted[end] >> shift == sorted[start] >> shift) {
                ++end;
            }
            if (end - start >= SHORT) {
                ++long_lengths[end - start];
            }
            start = end;
        }
        lengths = long_lengths;
    }
    const size_t buckets = (size_t)1 << table->k;
    text_decimal(out, buckets);
    text_add(out, "@", 1);
    bool first = true;
    /* The empty buckets are those that no chain took. */
    if (buckets > table->runs) {
        text_add(out, "0:", 2);
        text_decimal(out, buckets - table->runs);
        first = false;
    }
    for (size_t length = 1; length <= table->longest; ++length) {
        if (lengths[length] > 0) {
            text_add(out, ",", first ? 0 : 1);
            text_decimal(out, length);
            text_add(out, ":", 1);
            text_decimal(out, lengths[length]);
            first = false;
        }
    }
    pages_free(long_lengths, room);
    return !out->failed;
}

static unsigned log2_of(size_t power) {
    unsigned log2 = 0;
    while (((size_t)1 << log2) < power) {
        ++log2;
    }
    return log2;
}

void judged_state_free(struct judged_state *judged) {
    pages_free((char *)judged->fields.chains, judged->chains_length + 1);
    memset(judged, 0, sizeof *judged);
}

bool judge_chains(const hm_map *map, const char *when, bool keys, uint64_t keys_at,
                  struct judged_state *judged, double *needed) {
    const size_t size = REAL(hm_size)(map);
    const size_t capacity = REAL(hm_capacity)(map);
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
    struct collection c = {
        pages_alloc(words * sizeof *c.hashes), 0, size, 0.0, false, keys, NULL, 0, 0, false};
    uint64_t *spare = c.hashes != NULL ? pages_alloc(words * sizeof *spare) : NULL;
    c.buffer = keys ? pages_alloc(KEYS_BUFFER) : NULL;
    bool ok = spare != NULL && (!keys || c.buffer != NULL);
    if (ok) {
        collecting = &c;
        REAL(hm_visit)(map, NULL, collect);
        collecting = NULL;
        if (keys) {
            flush_keys(&c);
        }
        ok = !c.failed && c.count == size && !c.keys_failed;
    }
    pages_free(c.buffer, KEYS_BUFFER);
    struct text text;
    text_init(&text);
    struct text *chains = &text;
    if (ok) {
        const unsigned bits = log2_of(highest);
        sort_backwards(c.hashes, spare, c.count, bits);
        pages_free(spare, words * sizeof *spare);
        spare = NULL;
        /* Largest first, each table that the tool weighs; in pages of their
         * own, since the program's thread may have a small stack. */
        const size_t room = (bits + 1) * sizeof(struct table);
        struct table *tables = pages_alloc(room);
        size_t table_count = 0;
        for (size_t buckets = highest;
             tables != NULL && buckets >= 1 && buckets >= (capacity < lowest ? capacity : lowest);
             buckets /= 2) {
            if (buckets == capacity || buckets >= lowest) {
                tables[table_count++].k = log2_of(buckets);
            }
        }
        ok = tables != NULL;
        if (ok) {
            count_chains(c.hashes, c.count, bits, tables, table_count);
        }
        for (size_t t = 0; ok && t < table_count; ++t) {
            text_add(chains, ";", t > 0 ? 1 : 0);
            ok = put_table(chains, &tables[t], c.hashes, c.count, bits);
        }
        pages_free(tables, room);
    }
    if (ok) {
        const bool keys_written = keys && !c.keys_failed;
        judged->fields = (struct record_judged){when,
                                                record_clock_ns(),
                                                size,
                                                capacity,
                                                c.entry_bytes,
                                                keys_written ? keys_at : 0,
                                                keys_written ? c.keys_bytes : 0,
                                                NULL};
        char *kept = pages_alloc(text.length + 1);
        ok = kept != NULL;
        if (ok) {
            memcpy(kept, text.data, text.length + 1);
            judged->fields.chains = kept;
            judged->chains_length = text.length;
        }
    }
    text_free(&text);
    pages_free(spare, words * sizeof *spare);
    pages_free(c.hashes, words * sizeof *c.hashes);
    return ok;
}

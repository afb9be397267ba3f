/*
 * Distinct keys are found with libhashmap itself: each new key goes into
 * the map `seen` with its position as the value, and once every key is in,
 * one walk lists the map's own copies in that order. The map's hash is the
 * tool's private keyed SipHash, so a file of keys crafted against some
 * hash costs the reader no more than any other file.
 */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier): asks for getline() */

#include "check_keys.h"

#include <errno.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "check_hashes.h"
#include "check_plan.h"

bool key_set_init(struct key_set *set, double memory_limit) {
    memset(set, 0, sizeof *set);
    set->memory_limit = memory_limit;
    set->seen = hm_create(128, check_private_hash, 0.75f);
    return set->seen != NULL;
}

void key_set_free(struct key_set *set) {
    free((void *)set->keys);
    hm_destroy(set->seen);
    set->keys = NULL;
    set->seen = NULL;
}

/* What the set would hold with one more key of `length` bytes: its
 * entries, its table as it will be after its next doubling, and the list
 * of keys that key_set_finish() makes. */
static double bytes_with(const struct key_set *set, size_t length) {
    const unsigned log2_capacity = (unsigned)__builtin_ctzll(hm_capacity(set->seen));
    return set->entries + (double)entry_bytes(length) + table_bytes(log2_capacity + 1) +
           8.0 * (double)(set->count + 1);
}

enum key_set_status key_set_add(struct key_set *set, const char *key) {
    const size_t length = strlen(key);
    ++set->read;
    if (bytes_with(set, length) > set->memory_limit && hm_get(set->seen, key) == NULL) {
        return KEYS_OVER_LIMIT;
    }
    const size_t before = hm_size(set->seen);
    /* The value is the key's position plus one: never null, so a false
     * result can only mean a failed allocation. */
    void *position = (void *)(uintptr_t)(before + 1); /* NOLINT(performance-no-int-to-ptr) */
    if (!hm_put(set->seen, key, position)) {
        return KEYS_NO_MEMORY;
    }
    if (hm_size(set->seen) > before) {
        set->count = hm_size(set->seen);
        set->entries += (double)entry_bytes(length);
        set->longest_key = length > set->longest_key ? length : set->longest_key;
    }
    return KEYS_OK;
}

static bool is_word_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/* Adds each run of letters and digits of line[0 .. length). */
static enum key_set_status add_words(struct key_set *set, char *line, size_t length) {
    size_t start = 0;
    while (start < length) {
        while (start < length && !is_word_byte(line[start])) {
            ++start;
        }
        size_t end = start;
        while (end < length && is_word_byte(line[end])) {
            ++end;
        }
        if (end > start) {
            const char saved = line[end];
            line[end] = '\0';
            const enum key_set_status status = key_set_add(set, line + start);
            line[end] = saved;
            if (status != KEYS_OK) {
                return status;
            }
        }
        start = end;
    }
    return KEYS_OK;
}

enum key_set_status key_set_read(struct key_set *set, FILE *in, const char *source, bool words) {
    char *line = NULL;
    size_t room = 0;
    ssize_t got;
    size_t number = 0;
    enum key_set_status status = KEYS_OK;
    while (status == KEYS_OK && (got = getline(&line, &room, in)) >= 0) {
        size_t length = (size_t)got;
        ++number;
        if (length > 0 && line[length - 1] == '\n') {
            line[--length] = '\0';
        }
        if (length > 0 && line[length - 1] == '\r') {
            line[--length] = '\0';
        }
        if (words) {
            status = add_words(set, line, length);
        } else if (line[0] != '\0') {
            if (strlen(line) < length && set->nul_lines++ == 0) {
                set->first_nul_source = source;
                set->first_nul_line = number;
            }
            status = key_set_add(set, line);
        }
    }
    free(line);
    if (status != KEYS_OK) {
        return status;
    }
    if (ferror(in)) {
        return KEYS_READ_ERROR;
    }
    /* getline() stops without an error only at the end or when it cannot
     * grow its buffer. */
    return feof(in) ? KEYS_OK : KEYS_NO_MEMORY;
}

/* ---- generated sets ---------------------------------------------------- */

/* A bijection of 64-bit integers with well-mixed output (splitmix64). */
static uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
enum { alphabet_size = sizeof alphabet - 1 };
#define SHORT_KEYS \
    (alphabet_size + alphabet_size * alphabet_size + alphabet_size * alphabet_size * alphabet_size)

static void seq_key(size_t i, char *key, size_t size) { snprintf(key, size, "key%zu", i); }

static void prefix_key(size_t i, char *key, size_t size) {
    static const char prefix[] = "/srv/hashmap-check/a-long-shared-prefix/";
    _Static_assert(sizeof prefix - 1 == 40, "the prefix is 40 bytes");
    snprintf(key, size, "%s%zu", prefix, i);
}

/* Every string of 1, then 2, then 3 letters or digits, in alphabet order. */
static void short_key(size_t i, char *key, size_t size) {
    size_t length = 1;
    size_t first_of_length = 0;
    size_t of_length = alphabet_size;
    while (i >= first_of_length + of_length) {
        first_of_length += of_length;
        of_length *= alphabet_size;
        ++length;
    }
    size_t rank = i - first_of_length;
    (void)size;
    key[length] = '\0';
    for (size_t at = length; at-- > 0;) {
        key[at] = alphabet[rank % alphabet_size];
        rank /= alphabet_size;
    }
}

static void path_key(size_t i, char *key, size_t size) {
    static const char *const tops[] = {"home", "srv", "usr", "var", "opt", "tmp"};
    static const char *const middles[] = {"src",  "lib",   "share", "include", "cache",
                                          "data", "build", "doc",   "log",     "test"};
    static const char *const kinds[] = {"c", "h", "txt", "json", "log", "png", "so", "md"};
    const uint64_t r = mix(i);
    snprintf(key, size, "/%s/user%u/%s/%s/file-%zu.%s", tops[r % 6], (unsigned)((r >> 8) % 50),
             middles[(r >> 16) % 10], middles[(r >> 24) % 10], i, kinds[(r >> 32) % 8]);
}

/* Version 4 UUID text, its random bits drawn from the key's number. */
static void uuid_key(size_t i, char *key, size_t size) {
    const uint64_t high = (mix(2 * (uint64_t)i) & ~UINT64_C(0xf000)) | UINT64_C(0x4000);
    const uint64_t low = (mix(2 * (uint64_t)i + 1) & ~(UINT64_C(3) << 62)) | (UINT64_C(2) << 62);
    snprintf(key, size, "%08" PRIx64 "-%04" PRIx64 "-%04" PRIx64 "-%04" PRIx64 "-%012" PRIx64,
             high >> 32, (high >> 16) & 0xffff, high & 0xffff, low >> 48,
             low & UINT64_C(0xffffffffffff));
}

struct generator {
    const char *name;
    void (*make)(size_t i, char *key, size_t size);
    size_t limit;    /* the number of keys the set has */
    size_t fixed;    /* the longest key's length, without its number */
    bool has_number; /* the key's number is written in it, in decimal */
};

/* The sets; --help, the parser and the messages all read this list. */
static const struct generator generators[] = {
    {"seq", seq_key, SIZE_MAX, 3, true},        {"prefix", prefix_key, SIZE_MAX, 40, true},
    {"short", short_key, SHORT_KEYS, 3, false}, {"path", path_key, SIZE_MAX, 39, true},
    {"uuid", uuid_key, SIZE_MAX, 36, false},
};
enum { generator_count = sizeof generators / sizeof generators[0] };

const char *key_generator_name(size_t index) {
    return index < generator_count ? generators[index].name : NULL;
}

static const struct generator *find_generator(const char *name) {
    for (size_t g = 0; g < generator_count; ++g) {
        if (strcmp(generators[g].name, name) == 0) {
            return &generators[g];
        }
    }
    return NULL;
}

size_t key_generator_longest(const char *name, size_t count) {
    const struct generator *generator = find_generator(name);
    if (generator == NULL) {
        return 0;
    }
    size_t digits = 1;
    for (size_t last = count > 0 ? count - 1 : 0; last >= 10; last /= 10) {
        ++digits;
    }
    return generator->fixed + (generator->has_number ? digits : 0);
}

enum key_set_status key_set_generate(struct key_set *set, const char *name, size_t count, char *why,
                                     size_t why_size) {
    const struct generator *generator = find_generator(name);
    if (generator == NULL) {
        int at = snprintf(why, why_size, "unknown key set '%s' (", name);
        for (size_t g = 0; g < generator_count && at >= 0 && (size_t)at < why_size; ++g) {
            at += snprintf(why + at, why_size - (size_t)at, "%s%s", generators[g].name,
                           g + 2 < generator_count   ? ", "
                           : g + 1 < generator_count ? " or "
                                                     : ")");
        }
        return KEYS_UNKNOWN;
    }
    if (count > generator->limit) {
        snprintf(why, why_size, "the key set '%s' has only %zu keys", name, generator->limit);
        return KEYS_UNKNOWN;
    }
    for (size_t i = 0; i < count; ++i) {
        char key[128];
        generator->make(i, key, sizeof key);
        const enum key_set_status status = key_set_add(set, key);
        if (status != KEYS_OK) {
            return status;
        }
    }
    return KEYS_OK;
}

/* The walk's visitor takes no context: it fills this array. */
static const char **listing;

static bool list_key(size_t bucket, const char *key, void *value) {
    (void)bucket;
    listing[(uintptr_t)value - 1] = key;
    return true;
}

bool key_set_finish(struct key_set *set) {
    free((void *)set->keys);
    set->keys = malloc((set->count > 0 ? set->count : 1) * sizeof *set->keys);
    if (set->keys == NULL) {
        return false;
    }
    listing = set->keys;
    hm_visit(set->seen, NULL, list_key);
    listing = NULL;
    return true;
}

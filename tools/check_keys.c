/*
 * Distinct keys are found with libhashmap itself: each new key goes into
 * the map `seen` with its position as the value, and once every key is in,
 * one walk lists the map's own copies in that order.
 */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier): asks for getline() */

#include "check_keys.h"

#include <errno.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "check_hashes.h"

bool key_set_init(struct key_set *set) {
    set->keys = NULL;
    set->count = 0;
    set->seen = hm_create(128, check_hash_find("xxh3")->function, 0.75f);
    return set->seen != NULL;
}

void key_set_free(struct key_set *set) {
    free((void *)set->keys);
    hm_destroy(set->seen);
    set->keys = NULL;
    set->seen = NULL;
}

/* 0, or -1 when memory ran out. */
static int add(struct key_set *set, const char *key) {
    const size_t before = hm_size(set->seen);
    /* The value is the key's position plus one: never null, so a false
     * result can only mean a failed allocation. */
    void *position = (void *)(uintptr_t)(before + 1); /* NOLINT(performance-no-int-to-ptr) */
    if (!hm_put(set->seen, key, position)) {
        return -1;
    }
    set->count = hm_size(set->seen);
    return 0;
}

static bool is_word_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/* Adds each run of letters and digits of line[0 .. length). */
static int add_words(struct key_set *set, char *line, size_t length) {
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
            const int result = add(set, line + start);
            line[end] = saved;
            if (result != 0) {
                return -1;
            }
        }
        start = end;
    }
    return 0;
}

int key_set_read(struct key_set *set, FILE *in, bool words) {
    char *line = NULL;
    size_t room = 0;
    ssize_t got;
    int result = 0;
    while (result == 0 && (got = getline(&line, &room, in)) >= 0) {
        size_t length = (size_t)got;
        if (length > 0 && line[length - 1] == '\n') {
            line[--length] = '\0';
        }
        if (length > 0 && line[length - 1] == '\r') {
            line[--length] = '\0';
        }
        if (words) {
            result = add_words(set, line, length);
        } else if (line[0] != '\0') {
            result = add(set, line);
        }
    }
    free(line);
    if (result != 0) {
        errno = ENOMEM;
        return -1;
    }
    if (ferror(in)) {
        return -1; /* errno tells what the read met */
    }
    if (!feof(in)) {
        errno = ENOMEM; /* getline() could not grow its buffer */
        return -1;
    }
    return 0;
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
    size_t limit; /* the number of keys the set has */
};

static const struct generator generators[] = {
    {"seq", seq_key, SIZE_MAX},       {"prefix", prefix_key, SIZE_MAX},
    {"short", short_key, SHORT_KEYS}, {"path", path_key, SIZE_MAX},
    {"uuid", uuid_key, SIZE_MAX},
};
const char *const key_generators[] = {"seq", "prefix", "short", "path", "uuid", NULL};

int key_set_generate(struct key_set *set, const char *name, size_t count, char *why,
                     size_t why_size) {
    const struct generator *generator = NULL;
    for (size_t g = 0; g < sizeof generators / sizeof generators[0]; ++g) {
        if (strcmp(generators[g].name, name) == 0) {
            generator = &generators[g];
        }
    }
    if (generator == NULL) {
        snprintf(why, why_size, "unknown key set '%s' (seq, prefix, short, path or uuid)", name);
        return -1;
    }
    if (count > generator->limit) {
        snprintf(why, why_size, "the key set '%s' has only %zu keys", name, generator->limit);
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        char key[128];
        generator->make(i, key, sizeof key);
        if (add(set, key) != 0) {
            return -2;
        }
    }
    return 0;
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

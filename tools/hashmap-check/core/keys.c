/*
 * Distinct keys are found with libhashmap itself: each new key goes into
 * the map `seen` with its position as the value, and once every key is in,
 * one walk lists the map's own copies in that order. The map's hash is the
 * tool's private keyed SipHash, so a file of keys crafted against some
 * hash costs the reader no more than any other file.
 *
 * Streams are read in blocks, not with getline(), so that the memory limit
 * holds while a line is read: a line is only ever kept up to its first
 * NUL, and one that outgrows the limit is refused before it is whole.
 */
#include "core/keys.h"

#include <errno.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/hashes.h"
#include "core/random.h"
#include "library.h"
#include "output/progress.h"

bool key_set_init(struct key_set *set, double memory_limit) {
    memset(set, 0, sizeof *set);
    set->memory_limit = memory_limit;
    set->seen = hm_create(LIB_MAX_INITIAL_CAPACITY, private_hash, 0.75f);
    return set->seen != NULL;
}

void key_set_free(struct key_set *set) {
    free((void *)set->keys);
    hm_destroy(set->seen);
    set->keys = NULL;
    set->seen = NULL;
}

/* The set's entries, its table as it will be after its next doubling
 * beside the one before, and the list that key_set_finish() makes. */
double key_set_bytes_with(const struct key_set *set, size_t length) {
    const double capacity = (double)hm_capacity(set->seen);
    return set->entries + (double)lib_entry_bytes(length) + 3.0 * capacity * LIB_BUCKET_BYTES +
           8.0 * (double)(set->count + 1);
}

enum key_set_status key_set_add(struct key_set *set, const char *key) {
    const size_t length = strlen(key);
    ++set->read;
    if (key_set_bytes_with(set, length) > set->memory_limit && hm_get(set->seen, key) == NULL) {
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
        set->entries += (double)lib_entry_bytes(length);
        set->longest_key = length > set->longest_key ? length : set->longest_key;
    }
    return KEYS_OK;
}

/* ---- reading ------------------------------------------------------------ */

/* The key being read: its bytes up to any NUL, and its whole length. */
struct pending {
    char *text;
    size_t room;
    size_t kept;
    size_t length;
    bool cut; /* a NUL byte ended the kept part */
};

/* Takes `count` more bytes of the current line or word, keeping those
 * before any NUL. */
static enum key_set_status take(struct key_set *set, struct pending *key, const char *bytes,
                                size_t count) {
    key->length += count;
    /* Kept or not, a key this long would need its entry and its text. A
     * set with no room even for an empty key is full, whatever this line. */
    if (key_set_bytes_with(set, key->length) + (double)key->length > set->memory_limit) {
        return key_set_bytes_with(set, 0) > set->memory_limit ? KEYS_OVER_LIMIT
                                                              : KEYS_LINE_TOO_LONG;
    }
    if (key->cut) {
        return KEYS_OK;
    }
    const char *nul = memchr(bytes, '\0', count);
    const size_t kept = nul != NULL ? (size_t)(nul - bytes) : count;
    key->cut = nul != NULL;
    if (key->text == NULL || key->kept + kept + 1 > key->room) {
        size_t room = key->room > 0 ? 2 * key->room : 256;
        room = room < key->kept + kept + 1 ? key->kept + kept + 1 : room;
        char *grown = realloc(key->text, room);
        if (grown == NULL) {
            return KEYS_NO_MEMORY;
        }
        key->text = grown;
        key->room = room;
    }
    memcpy(key->text + key->kept, bytes, kept);
    key->kept += kept;
    key->text[key->kept] = '\0';
    return KEYS_OK;
}

/* Adds the key that `key` holds and starts the next: an empty one only
 * where `empty` says it is a key. */
static enum key_set_status end_key(struct key_set *set, struct pending *key, bool line, bool empty,
                                   size_t number, const char *source) {
    enum key_set_status status = KEYS_OK;
    if (line && !key->cut && key->kept > 0 && key->text[key->kept - 1] == '\r') {
        key->text[--key->kept] = '\0';
    }
    if (line && key->cut && set->nul_lines++ == 0) {
        set->first_nul_source = source;
        set->first_nul_line = number;
    }
    if (key->kept > 0 || (empty && key->length == 0)) {
        status = key_set_add(set, key->kept > 0 ? key->text : "");
    }
    key->kept = 0;
    key->length = 0;
    key->cut = false;
    return status;
}

static bool is_word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/* The bytes of one block, cut into keys. */
static enum key_set_status split_block(struct key_set *set, struct pending *key, const char *block,
                                       size_t size, enum key_split split, size_t *line,
                                       const char *source) {
    enum key_set_status status = KEYS_OK;
    size_t at = 0;
    while (status == KEYS_OK && at < size) {
        if (split != KEYS_BY_WORD) {
            const bool by_line = split == KEYS_BY_LINE;
            const char *ends = memchr(block + at, by_line ? '\n' : '\0', size - at);
            const size_t end = ends != NULL ? (size_t)(ends - block) : size;
            status = take(set, key, block + at, end - at);
            if (status == KEYS_OK && ends != NULL) {
                status = end_key(set, key, by_line, !by_line, ++*line, source);
            }
            at = end + (ends != NULL);
            continue;
        }
        size_t end = at;
        while (end < size && is_word_byte((unsigned char)block[end])) {
            ++end;
        }
        status = take(set, key, block + at, end - at);
        if (status == KEYS_OK && end < size) {
            *line += block[end] == '\n';
            status = end_key(set, key, false, false, *line + 1, source);
            ++end;
        }
        at = end;
    }
    return status;
}

enum key_set_status key_set_read(struct key_set *set, FILE *in, const char *source,
                                 enum key_split split) {
    enum { block_size = 64 * 1024 };
    char *block = malloc(block_size);
    struct pending key = {NULL, 0, 0, 0, false};
    size_t line = 0;
    enum key_set_status status = block != NULL ? KEYS_OK : KEYS_NO_MEMORY;
    size_t got = 0;
    while (status == KEYS_OK && (got = fread(block, 1, block_size, in)) > 0) {
        status = split_block(set, &key, block, got, split, &line, source);
        progress_say("reading %s: %zu distinct keys", source, set->count);
    }
    if (status == KEYS_OK && ferror(in)) {
        status = KEYS_READ_ERROR;
    }
    if (status == KEYS_OK && key.length > 0) {
        status = end_key(set, &key, split == KEYS_BY_LINE, false, line + 1, source);
    }
    if (status == KEYS_LINE_TOO_LONG) {
        set->long_line = line + 1;
    }
    const int saved = errno;
    free(key.text);
    free(block);
    errno = saved;
    return status;
}

/* ---- generated sets ---------------------------------------------------- */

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
    const uint64_t r = random_at(i);
    snprintf(key, size, "/%s/user%u/%s/%s/file-%zu.%s", tops[r % 6], (unsigned)((r >> 8) % 50),
             middles[(r >> 16) % 10], middles[(r >> 24) % 10], i, kinds[(r >> 32) % 8]);
}

/* Version 4 UUID text, its random bits drawn from the key's number. */
static void uuid_key(size_t i, char *key, size_t size) {
    const uint64_t high = (random_at(2 * (uint64_t)i) & ~UINT64_C(0xf000)) | UINT64_C(0x4000);
    const uint64_t low =
        (random_at(2 * (uint64_t)i + 1) & ~(UINT64_C(3) << 62)) | (UINT64_C(2) << 62);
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
        if (i % 65536 == 0) {
            progress_say("making keys: %zu of %zu", i, count);
        }
    }
    return KEYS_OK;
}

/* The walk's visitor takes no context: it fills this array. */
static _Thread_local const char **listing;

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

/*
 * The one container of keys in hashmap-check: distinct keys in the order
 * of their first appearance, whether read from files, made by a named
 * generator, crafted by --flood or drawn at random beside them.
 */
#ifndef CHECK_KEYS_H
#define CHECK_KEYS_H

#include <hashmap.h>

#include <stdbool.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct key_set {
    const char **keys; /* the distinct keys in order, once key_set_finish() ran */
    size_t count;
    size_t read;         /* keys read or made, repeats included */
    double entries;      /* the bytes that map entries holding the keys take */
    size_t longest_key;  /* in bytes */
    double memory_limit; /* the set stops growing before it needs more than this */
    size_t nul_lines;    /* lines that hold a NUL byte, which ends their key */
    size_t first_nul_line;
    const char *first_nul_source;
    size_t long_line; /* the line refused with KEYS_LINE_TOO_LONG */
    hm_map *seen;     /* holds the keys' text; keys[i] points into it */
};

/* An empty set that may use up to `memory_limit` bytes, or false when
 * memory ran out. Its map is keyed with the tool's private hash, so that
 * no input can crowd it into one chain. */
bool key_set_init(struct key_set *set, double memory_limit);
void key_set_free(struct key_set *set);

enum key_set_status {
    KEYS_OK,
    KEYS_READ_ERROR, /* errno tells what the stream met */
    KEYS_NO_MEMORY,
    KEYS_OVER_LIMIT,    /* the next key would take the set past its memory limit */
    KEYS_LINE_TOO_LONG, /* line long_line is longer than the memory left allows */
    KEYS_UNKNOWN,       /* an unknown generated set, or a count it cannot reach; why says which */
};

/* How a stream is cut into keys. */
enum key_split {
    KEYS_BY_LINE, /* each line, without its newline and a carriage return before it */
    KEYS_BY_WORD, /* each run of ASCII letters and digits */
    KEYS_BY_NUL,  /* each run of bytes that a NUL byte ends, newlines and all */
};

/*
 * Adds the keys of one stream, called `source` in progress reports, cut as
 * `split` says. Empty lines are not keys; an empty run between two NUL
 * bytes is the empty key. A NUL byte ends a line's key, as it would end it
 * in the map: the bytes after it are read but not kept, and the line is
 * counted in nul_lines. A key is refused as soon as its bytes would take
 * the set past its memory limit, whether they are kept or not. A key seen
 * before is skipped.
 */
enum key_set_status key_set_read(struct key_set *set, FILE *in, const char *source,
                                 enum key_split split);

/* Adds one key; the key set's own status. */
enum key_set_status key_set_add(struct key_set *set, const char *key);

/* What the set would take with one more key of `length` bytes. */
double key_set_bytes_with(const struct key_set *set, size_t length);

/* The named generated sets, in order; NULL past the last. */
const char *key_generator_name(size_t index);

/* The longest key that the named set has among its first `count`, or 0
 * for an unknown name. */
size_t key_generator_longest(const char *name, size_t count);

/* Adds the first `count` keys of the named set; KEYS_UNKNOWN with `why`
 * filled in for an unknown name or a count that the set cannot reach. */
enum key_set_status key_set_generate(struct key_set *set, const char *name, size_t count, char *why,
                                     size_t why_size);

/* Lists the keys in `keys` once every key is in; false when memory ran out. */
bool key_set_finish(struct key_set *set);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_KEYS_H */

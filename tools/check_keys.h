/*
 * The keys that hashmap-check works on: distinct, in the order of their
 * first appearance, read from files or made by a named generator.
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
    const char **keys; /* the distinct keys in order of first appearance */
    size_t count;
    size_t read;         /* keys read or generated, repeats included */
    double entries;      /* the bytes that map entries holding the keys take */
    size_t longest_key;  /* in bytes */
    double memory_limit; /* the set stops growing before it needs more than this */
    size_t nul_lines;    /* lines whose key a NUL byte cut short */
    size_t first_nul_line;
    const char *first_nul_source;
    hm_map *seen; /* holds the keys' text; keys[i] points into it */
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
    KEYS_OVER_LIMIT, /* the next key would take the set past its memory limit */
    KEYS_UNKNOWN,    /* an unknown generated set, or a count it cannot reach; why says which */
};

/*
 * Adds the keys of one stream, called `source` in reports: each line,
 * without its newline and a trailing carriage return, or with `words` each
 * run of ASCII letters and digits. Empty lines are not keys; a line ends
 * its key at a NUL byte, as the map would, and such lines are counted in
 * nul_lines. A key seen before is skipped.
 */
enum key_set_status key_set_read(struct key_set *set, FILE *in, const char *source, bool words);

/* Adds one key; the key set's own status. */
enum key_set_status key_set_add(struct key_set *set, const char *key);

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

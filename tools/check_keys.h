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
    hm_map *seen; /* holds the keys' text; keys[i] points into it */
};

/* An empty set, or false when memory ran out. */
bool key_set_init(struct key_set *set);
void key_set_free(struct key_set *set);

/*
 * Adds the keys of one stream: each line, without its newline and a
 * trailing carriage return, or with `words` each run of ASCII letters and
 * digits. Empty lines are not keys; a line ends its key at a NUL byte.
 * A key seen before is skipped. Returns 0, or -1 with errno set when the
 * stream failed (ENOMEM when memory ran out).
 */
int key_set_read(struct key_set *set, FILE *in, bool words);

/* The named generated sets, for --help and error messages. */
extern const char *const key_generators[];

/*
 * Adds the first `count` keys of the named set. Returns 0; -1 for an
 * unknown name or a count that the set cannot reach, with `why` filled in;
 * -2 when memory ran out.
 */
int key_set_generate(struct key_set *set, const char *name, size_t count, char *why,
                     size_t why_size);

/* Lists the keys in `keys` once every key is in; false when memory ran out. */
bool key_set_finish(struct key_set *set);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_KEYS_H */

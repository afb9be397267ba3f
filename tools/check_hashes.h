/*
 * The hash functions that hashmap-check judges: the built-in ones, each an
 * hm_hash_fn adapter over a well-kept library or a few lines of folklore,
 * and the caller's own, loaded from a shared object.
 */
#ifndef CHECK_HASHES_H
#define CHECK_HASHES_H

#include <hashmap.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct check_hash {
    const char *name;
    hm_hash_fn function;
    bool weak; /* deliberately poor, for contrast */
};

/* The built-in hashes, strong ones first, and their number. */
extern const struct check_hash check_hashes[];
extern const size_t check_hash_count;

/* The built-in hash called `name`, or NULL. */
const struct check_hash *check_hash_find(const char *name);

/*
 * Loads `uint64_t SYMBOL(const char *)` from the shared object named by
 * `spec`, "PATH:SYMBOL" (split at the last colon). A PATH without a slash
 * is taken relative to the current directory, not looked up in the
 * library path. On failure writes why into `why` and returns NULL. The
 * object stays loaded until the process ends.
 */
hm_hash_fn check_hash_load(const char *spec, char *why, size_t why_size);

/* The key that siphash13 and siphash24 use: the bytes 00 01 ... 0f. */
extern const uint64_t check_siphash_key[2];

#ifdef __cplusplus
}
#endif

#endif /* CHECK_HASHES_H */

/*
 * Hash functions from the caller's shared objects (--hash-so): loading
 * them, and calling them on every key under the watcher's eye
 * (supervise.h).
 */
#ifndef CHECK_PLUGIN_H
#define CHECK_PLUGIN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/hashes.h"
#include "core/keys.h"

#ifdef __cplusplus
extern "C" {
#endif
/*
 * Loads `uint64_t SYMBOL(const char *)` from the shared object that
 * `path_symbol`, "PATH:SYMBOL", names (split at the last colon) into *row,
 * named by SYMBOL. A PATH without a slash is taken relative to the current
 * directory, not looked up in the library path. A symbol that is not a
 * function is refused. On failure writes why into `why` and returns false.
 * The object stays loaded until the process ends.
 */
bool plugin_load(const char *path_symbol, struct hash_row *row, char *why, size_t why_size);

/* The colon between PATH and SYMBOL: the last one that is not half of a
 * C++ "::", so that "lib.so:store::fnv1a" names store::fnv1a; NULL where
 * there is none. */
const char *plugin_symbol_colon(const char *path_symbol);

/* The hashes of every key under `row`, in a new array that the caller
 * frees, or NULL when memory ran out. */
uint64_t *plugin_hash_keys(const struct hash_row *row, const struct key_set *keys);

/*
 * Hashes every key of `keys` twice more under `row` and compares the
 * results with each other and, where `hashes` is not NULL, with hashes[i].
 * False, with the key and its hashes in `why`, when a key gets two
 * different hashes.
 */
bool plugin_deterministic(const struct hash_row *row, const struct key_set *keys,
                          const uint64_t *hashes, char *why, size_t why_size);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_PLUGIN_H */

/*
 * The hashes that a run judges, in order: those named on the command line
 * (built-in rows, and rows loaded from shared objects), or else the
 * default set.
 */
#ifndef CHECK_HASH_SET_H
#define CHECK_HASH_SET_H

#include <stddef.h>

#include "core/hashes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A hash asked for: a built-in row, or a --hash-so argument to load. */
struct wanted_hash {
    const struct hash_row *builtin;
    char *hash_so;
};

struct hash_set {
    const struct hash_row **rows;
    size_t count;
    struct hash_row *loaded; /* the rows of --hash-so, which `rows` points into */
};

/*
 * Settles the hashes of a run from the `count` asked, in order, each once;
 * the default set when none was asked. With any hash from a shared object,
 * the run first goes on in a child that a watcher follows (supervise.h),
 * with `hash_timeout` seconds for a call. A loaded row is named by its
 * symbol, or by PATH:SYMBOL where another row has that name. Draws the key
 * of the tool's private hash too. Ends the run when an object cannot be
 * loaded; what it makes lives as long as the process.
 */
void hash_set_load(struct hash_set *set, struct wanted_hash *wanted, size_t count,
                   double hash_timeout);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_HASH_SET_H */

/*
 * The remedy for a map, tried: the tool's built-in hashes judged on the
 * keys that the map held when it was judged (which the interposer wrote
 * beside its record), as the file mode judges them, the hash that these
 * keys support picked, and its load factor advised from its own chains.
 */
#ifndef CHECK_RUN_CANDIDATES_H
#define CHECK_RUN_CANDIDATES_H

#include <stdbool.h>
#include <stddef.h>

#include "core/hash_set.h"
#include "core/recommend.h"
#include "core/verdict.h"
#include "run/maps.h"

#ifdef __cplusplus
extern "C" {
#endif

struct run_candidates {
    bool tried;
    char why[512];               /* when tried in vain, why */
    size_t keys;                 /* the map's keys, read back */
    struct hash_set hashes;      /* the built-in ones */
    struct hash_result *results; /* results[i] for hashes.rows[i] */
    struct recommendation recommended;
    /* The trusted pick's chains at each capacity the map's were counted
     * at, as if the program had used it, and what they advise. */
    struct traced_map advised_map;
    struct run_map advised;
};

/* The keys of `map` as it was judged, each ended by a NUL, from the
 * records' directory: *bytes of them, in memory the caller frees; NULL
 * where they were not written or cannot be read. */
char *read_map_keys(const struct traced_map *map, const struct trace *trace, int directory_fd,
                    size_t *bytes);

/* Tries the built-in hashes on the keys of `run`, read from the records'
 * directory `directory_fd`; `candidates->why` says why where they cannot
 * be tried. */
void try_candidates(const struct run_map *run, const struct trace *trace, int directory_fd,
                    double tolerance, struct run_candidates *candidates);
void run_candidates_free(struct run_candidates *candidates);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_RUN_CANDIDATES_H */

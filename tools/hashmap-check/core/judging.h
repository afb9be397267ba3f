/*
 * Hash functions judged on one key set: for each, a real map built with
 * libhashmap, its chain lengths read back and checked against its own
 * report, and its hits and its hash timed; then the verdict (verdict.h).
 */
#ifndef CHECK_JUDGING_H
#define CHECK_JUDGING_H

#include <hashmap.h>

#include <stdbool.h>
#include <stdint.h>

#include "core/hashes.h"
#include "core/keys.h"
#include "core/plan.h"
#include "core/recommend.h"
#include "core/verdict.h"

#ifdef __cplusplus
extern "C" {
#endif

enum judge_status {
    JUDGE_OK,
    JUDGE_NO_MEMORY,    /* why says where */
    JUDGE_NO_CAPTURE,   /* bucketStats' output could not be captured; why says why */
    JUDGE_INCONSISTENT, /* the map disagreed with itself; why says how */
    JUDGE_PLUGIN_FAULT, /* a hash from a shared object broke its contract; why says how */
};

/* How the maps of a run are made and judged. */
struct judge_settings {
    size_t buckets;
    float load_factor;
    double tolerance;
    struct budget budget;
    size_t maps_at_once; /* built-in hashes whose maps may be built at the same time */
};

/*
 * Judges each row's hash on the keys: builds a map with
 * hm_create(buckets, hash, load_factor), inserts the keys in order
 * (stopping early as stop_comparisons() says), reads its chains, checks
 * its own bucketStats report against them and finds every key again, and
 * times its hits and then every hash. Maps of built-in hashes are built
 * several at a time, in threads; every timing runs alone. Fills
 * results[i] for rows[i]; on failure `why` says what went wrong.
 */
enum judge_status judge_hashes(const struct key_set *keys, const struct hash_row *const *rows,
                               size_t count, const struct judge_settings *settings,
                               struct hash_result *results, char *why, size_t why_size);

/* Reads the chain lengths of `map` with hm_visit() into result->histogram
 * and result->longest, with room for result->expected; false when memory
 * ran out. */
bool read_histogram(const hm_map *map, struct hash_result *result);

/* Ends the run unless the maps were built, with `why`: an inconsistent
 * map is the tool's own fault, anything else the input's or the
 * machine's. */
void end_unless_built(enum judge_status status, const char *why);

/* Builds one map of `keys` and reads its histogram into `result`, without
 * the checks and timings; the map is left in result->map. */
enum judge_status judge_build(const struct key_set *keys, const struct hash_row *row,
                              const struct judge_settings *settings, struct hash_result *result,
                              char *why, size_t why_size);

/* The same figures as judge_build(), counted from the keys' hashes with
 * no map built: the chains of the table that the library would have. */
enum judge_status judge_count(const struct key_set *keys, const struct hash_row *row,
                              const struct judge_settings *settings, struct hash_result *result,
                              char *why, size_t why_size);

/* What the file mode has once its hashes are judged, for a stage that
 * builds on it (stage.h). */
struct judged {
    const struct key_set *keys;
    const struct judge_settings *settings;
    const struct hash_result *results; /* results[i] for rows[i] */
    size_t count;
    const struct recommendation *recommended;
};

#ifdef __cplusplus
}
#endif

#endif /* CHECK_JUDGING_H */

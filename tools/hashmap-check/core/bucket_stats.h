/*
 * The map's own report, bucketStats(), read back: what it prints is
 * captured in memory and checked against the chain lengths that the tool
 * read with hm_visit(), so that the tool and the library agree on every
 * map it judges.
 */
#ifndef CHECK_BUCKET_STATS_H
#define CHECK_BUCKET_STATS_H

#include <hashmap.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What bucketStats() writes for `map`, captured in memory, without any
 * file system; NULL with errno set when that failed. It takes the
 * process's standard output for the call: nothing else may write there
 * meanwhile. */
char *capture_bucket_stats(const hm_map *map);

/*
 * Whether `text`, the output of bucketStats for a map of `capacity` buckets
 * and `size` entries, agrees with `histogram` (chain lengths 0 .. longest)
 * row by row and in its load factor. If not, `why` names the first row
 * that differs.
 */
bool bucket_stats_agree(const char *text, const size_t *histogram, size_t longest, size_t capacity,
                        size_t size, char *why, size_t why_size);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_BUCKET_STATS_H */

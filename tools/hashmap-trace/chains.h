/*
 * The judging of a map's chains inside the program: its keys' stored
 * hashes, read with one walk of the map, and the chains they make in the
 * table it has and in every power of two that the tool needs to weigh
 * other load factors.
 */
#ifndef TRACE_CHAINS_H
#define TRACE_CHAINS_H

#include <hashmap.h>
#include <stdbool.h>
#include <stdint.h>

#include "text.h"

/*
 * The judged fields of `map` as it stands, rendered as they end its line
 * (writer.h) into `judged`, with `when` as the moment it was judged: its
 * size, capacity and entry bytes, and its chains at its own capacity and
 * at every power of two from a sixteenth of its size to eight times it.
 * O(n) time and at most 16 bytes per key. Where `keys` is true, the keys
 * go to the keys file too (writer.h), each ended by a NUL, as the block
 * begun at offset `keys_at`.
 * False when memory ran out, with the bytes it needed in *needed, or when
 * the keys could not be written.
 */
bool judge_chains(const hm_map *map, const char *when, bool keys, uint64_t keys_at,
                  struct text *judged, double *needed);

#endif /* TRACE_CHAINS_H */

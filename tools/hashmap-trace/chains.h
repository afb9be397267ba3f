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

#include "record.h"
#include "text.h"

/* A judged state: the judged fields of a map line, whose chains, NUL-ended,
 * are in pages of their own (pages.h); all zero where none was made. */
struct judged_state {
    struct record_judged fields;
    size_t chains_length;
};

void judged_state_free(struct judged_state *judged);

/*
 * The judged fields of `map` as it stands, into `judged`, with `when` as
 * the moment it was judged: its
 * size, capacity and entry bytes, and its chains at its own capacity and
 * at every power of two from a sixteenth of its size to eight times it.
 * O(n) time and at most 16 bytes per key. Where `keys` is true, the keys
 * go to the keys file too (writer.h), each ended by a NUL, as the block
 * begun at offset `keys_at`.
 * False when memory ran out, with the bytes it needed in *needed, or when
 * the keys could not be written.
 */
bool judge_chains(const hm_map *map, const char *when, bool keys, uint64_t keys_at,
                  struct judged_state *judged, double *needed);

#endif /* TRACE_CHAINS_H */

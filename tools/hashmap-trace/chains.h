/*
 * The judging of a map's chains inside the program: its keys' stored
 * hashes, read with one walk of the map, counted into the table it has and
 * into every power of two that the tool needs to weigh other load factors.
 */
#ifndef TRACE_CHAINS_H
#define TRACE_CHAINS_H

#include <hashmap.h>

#include "record.h"

/*
 * The judged fields of `map` as it stands, rendered as they end its line
 * (writer.h): its size, capacity and entry bytes, and its chains at its own
 * capacity and at every power of two from a sixteenth of its size to eight
 * times it. O(n): one walk, one count of the hashes, a fold for each
 * smaller table. NULL when memory ran out or the map is too large to count.
 */
char *judge_chains(const hm_map *map);

#endif /* TRACE_CHAINS_H */

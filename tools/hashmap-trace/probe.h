/*
 * The string comparisons of a call, counted during the call. A map is made
 * with a trampoline in place of the program's hash: one of a fixed pool,
 * one for each distinct hash function, so that whatever thread or signal
 * handler calls it, it reaches the right function. The trampoline calls
 * the program's hash once, as the library would, and where the call was
 * armed for that key it walks the key's chain before the library looks at
 * it: a hit costs its key's place in the chain, a miss or an insertion the
 * chain's length, since the library compares the key with every entry up
 * to its own.
 */
#ifndef TRACE_PROBE_H
#define TRACE_PROBE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hashmap.h"

enum { PROBE_POOL = 64, PROBE_NO_SLOT = PROBE_POOL };

/* One call's walk, armed by its caller on its own stack. */
struct probe {
    const hm_map *map;
    const char *key;
    unsigned slot;       /* the trampoline of the map's hash */
    bool done;           /* the walk was made */
    bool found;          /* and the key was there */
    size_t compared;     /* the comparisons that the library makes */
    double uniform;      /* what uniform hashing would make of the call */
    struct probe *outer; /* armed when this was, and armed again after */
};

/* The armed probe of this thread, or NULL. */
extern _Thread_local struct probe *probe_armed;

/* The trampoline for `hash`, its slot in `*slot`; `hash` itself, and
 * PROBE_NO_SLOT, where it is NULL or the pool is full. Safe in a signal
 * handler. */
hm_hash_fn probe_trampoline(hm_hash_fn hash, unsigned *slot);

/* The walk of the armed probe's chain, for the hash it has. */
void probe_walk(struct probe *probe, uint64_t hash);

static inline void probe_arm(struct probe *probe, const hm_map *map, const char *key,
                             unsigned slot) {
    probe->map = map;
    probe->key = key;
    probe->slot = slot;
    probe->done = false;
    probe->outer = probe_armed;
    probe_armed = probe;
}

static inline void probe_disarm(struct probe *probe) { probe_armed = probe->outer; }

#endif /* TRACE_PROBE_H */

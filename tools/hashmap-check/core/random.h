/*
 * The one pseudo-random generator of hashmap-check: splitmix64, whose
 * output function is a bijection of 64-bit integers with well-mixed bits.
 * Everything it makes (generated key sets, crafted keys, the order of the
 * timed lookups) is the same on every run for the same seed.
 */
#ifndef CHECK_RANDOM_H
#define CHECK_RANDOM_H

#include <stdint.h>

#define RANDOM_GOLDEN UINT64_C(0x9e3779b97f4a7c15)

/* splitmix64's output function. */
static inline uint64_t random_mix(uint64_t x) {
    x = (x ^ (x >> 30)) * UINT64_C(0xbf58476d1ce4e5b9);
    x = (x ^ (x >> 27)) * UINT64_C(0x94d049bb133111eb);
    return x ^ (x >> 31);
}

/* The next value of the generator whose state is *state. */
static inline uint64_t random_next(uint64_t *state) { return random_mix(*state += RANDOM_GOLDEN); }

/* Value number i of the generator started at 0, without walking to it. */
static inline uint64_t random_at(uint64_t i) { return random_mix(i + RANDOM_GOLDEN); }

#endif /* CHECK_RANDOM_H */

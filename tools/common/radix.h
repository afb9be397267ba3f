/* A least-significant-byte-first radix sort of 64-bit values, which both
 * the interposer (its chains) and the tool (its collisions) use. */
#ifndef TOOLS_RADIX_H
#define TOOLS_RADIX_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Sorts `count` values through `spare`, of as many, a byte at a time from
 * the lowest; a byte in which `varies` has no bit set takes no pass (the
 * values agree there, or are not sorted by it). The values end sorted in
 * `values`. */
static inline void radix_sort(uint64_t *values, uint64_t *spare, size_t count, uint64_t varies) {
    uint64_t *from = values;
    uint64_t *to = spare;
    for (unsigned shift = 0; shift < 64; shift += 8) {
        if ((varies >> shift & 0xff) == 0) {
            continue;
        }
        size_t starts[257] = {0};
        for (size_t i = 0; i < count; ++i) {
            ++starts[(from[i] >> shift & 0xff) + 1];
        }
        for (size_t b = 1; b <= 256; ++b) {
            starts[b] += starts[b - 1];
        }
        for (size_t i = 0; i < count; ++i) {
            to[starts[from[i] >> shift & 0xff]++] = from[i];
        }
        uint64_t *swap = from;
        from = to;
        to = swap;
    }
    if (from != values) {
        memcpy(values, from, count * sizeof *values);
    }
}

#endif /* TOOLS_RADIX_H */

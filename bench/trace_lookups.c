/* A lookup-heavy program for the overhead of hashmap-check --run: a map of
 * 2^17 keys, then five million hm_get() calls that find their keys, in a
 * scrambled order. Prints a checksum, so that nothing is optimised away. */
#include <hashmap.h>
#include <stdio.h>
#include <stdlib.h>

#include "fnv1a.h"

int main(int argc, char **argv) {
    const size_t count = (size_t)1 << 17;
    const size_t lookups = argc > 1 ? strtoull(argv[1], NULL, 10) : 5000000;
    char(*keys)[24] = malloc(count * sizeof *keys);
    hm_map *map = hm_create(128, fnv1a, 0.75f);
    if (keys == NULL || map == NULL) {
        return 1;
    }
    for (size_t i = 0; i < count; ++i) {
        snprintf(keys[i], sizeof keys[i], "key-%zu", i * 2654435761u % 1000003);
        hm_put(map, keys[i], keys[i]);
    }
    size_t found = 0;
    for (size_t i = 0; i < lookups; ++i) {
        /* An odd stride over a power of two visits every key in turn. */
        found += hm_get(map, keys[(i * 40503u) & (count - 1)]) != NULL;
    }
    printf("%zu of %zu found\n", found, lookups);
    hm_destroy(map);
    free(keys);
    return found == lookups ? 0 : 1;
}

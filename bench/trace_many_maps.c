/* A program of many small maps for the cost of hashmap-check --run: N maps
 * (argv[1], default 100000) of five keys each, made in turn by one of F
 * factory functions (argv[2], 1 to 3, default 1), filled, read and
 * destroyed, as a program that makes a map per object or per request
 * does. Prints a checksum, so that nothing is optimised away. */
#include <hashmap.h>
#include <stdio.h>
#include <stdlib.h>

#include "fnv1a.h"

enum { KEYS = 5 };

static const char *const keys[KEYS] = {"id", "name", "email", "created", "role"};

/* Three places that make maps, each with its first key, kept apart (not
 * inlined, and no tail call) so that each is a site of its own. */
__attribute__((noinline)) static hm_map *made(hm_map *map) {
    if (map != NULL) {
        hm_put(map, keys[0], (void *)keys[0]);
    }
    return map;
}
__attribute__((noinline)) static hm_map *make_user(void) {
    return made(hm_create(8, fnv1a, 0.75f));
}
__attribute__((noinline)) static hm_map *make_group(void) {
    return made(hm_create(8, fnv1a, 0.75f));
}
__attribute__((noinline)) static hm_map *make_session(void) {
    return made(hm_create(8, fnv1a, 0.75f));
}

int main(int argc, char **argv) {
    const size_t maps = argc > 1 ? strtoull(argv[1], NULL, 10) : 100000;
    const unsigned factories = argc > 2 ? (unsigned)strtoul(argv[2], NULL, 10) : 1;
    hm_map *(*const make[3])(void) = {make_user, make_group, make_session};
    size_t found = 0;
    for (size_t i = 0; i < maps; ++i) {
        hm_map *map = make[factories > 1 ? i % (factories > 3 ? 3 : factories) : 0]();
        if (map == NULL) {
            return 1;
        }
        for (size_t k = 1; k < KEYS; ++k) {
            hm_put(map, keys[k], (void *)keys[k]);
        }
        for (size_t k = 0; k < KEYS; ++k) {
            found += hm_get(map, keys[k]) != NULL;
        }
        hm_destroy(map);
    }
    printf("%zu of %zu found\n", found, maps * KEYS);
    return found == maps * KEYS ? 0 : 1;
}

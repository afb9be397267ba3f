/* A program that ends with _exit(), so that its exit handlers never run and
 * its live map goes unreported. */
#include <hashmap.h>
#include <unistd.h>

#include "fnv1a.h"

int main(void) {
    static int value;
    hm_map *map = hm_create(16, fnv1a, 0.75f);
    hm_put(map, "only", &value);
    hm_map *gone = hm_create(16, fnv1a, 0.75f);
    hm_destroy(gone);
    _exit(5);
}

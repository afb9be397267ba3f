/* A program that uses an installed libhashmap, built through pkg-config or
 * the CMake package. It prints "consumer: ok" when the library behaves. */
#include <hashmap.h>

#include <stdio.h>
#include <string.h>

static uint64_t first_byte(const char *key) { return (unsigned char)key[0]; }

static int value = 7;

int main(void) {
    hm_map *map = hm_create(4, first_byte, 0.75f);
    int ok = map != NULL;
    ok = ok && hm_put(map, "a", &value) && hm_put(map, "b", &value);
    ok = ok && hm_get(map, "a") == &value && hm_get(map, "c") == NULL;
    ok = ok && hm_delete(map, "b") == &value && hm_size(map) == 1 && hm_capacity(map) == 4;
    hm_print_structure(map);
    bucketStats(map);
    putchar('\n');
    hm_destroy(map);
    puts(ok ? "consumer: ok" : "consumer: FAILED");
    return ok ? 0 : 1;
}

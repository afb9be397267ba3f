/*
 * A program as people ship it, built at -O2: a factory that the compiler
 * inlines into two lines of main(), and again two inlines deep. Each of
 * the three maps must be a site of its own, named with the line of each
 * inlined call, and every stack must end at main().
 */
#include <hashmap.h>
#include <stdio.h>

static uint64_t first_byte(const char *key) { return (unsigned char)key[0]; }

static hm_map *make_counter_map(void) { return hm_create(16, first_byte, 0.75f); }

static inline hm_map *mk(void) { return make_counter_map(); }

static inline hm_map *cache_new(void) { return mk(); }

int main(void) {
    hm_map *words = make_counter_map(); /* the words */
    hm_map *lines = make_counter_map(); /* the lines */
    hm_map *deep = cache_new();         /* two inlines deep */
    char key[32];
    for (int i = 0; i < 300; ++i) {
        snprintf(key, sizeof key, "w%d", i);
        hm_put(words, key, words);
        hm_put(lines, key, lines);
        hm_put(deep, key, deep);
    }
    printf("%zu %zu %zu\n", hm_size(words), hm_size(lines), hm_size(deep));
    hm_destroy(words);
    hm_destroy(lines);
    hm_destroy(deep);
    return 0;
}

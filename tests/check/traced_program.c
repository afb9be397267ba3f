/* A program for hashmap-check --run: maps made in named functions, one with
 * a strong hash and one with a weak one, one made in a function inlined
 * into its caller, one never destroyed, one filled by a supplier and walked
 * by a visitor that count their calls, one in a forked child, and one in
 * each of two threads. Every call's outcome is fixed, so that the report's
 * counts can be checked exactly; the program's own output, and its exit
 * status of 3, must reach the caller unchanged. */
#include <hashmap.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fnv1a.h"

enum { key_count = 2000 };

static int value;

/* The calls of the program's own callbacks, which the program prints: the
 * same with the interposer as without it. */
static int hash_calls;
static int supplier_calls;
static int visitor_calls;

static uint64_t counted_hash(const char *key) {
    ++hash_calls;
    return fnv1a(key);
}

static void *supply(void) {
    ++supplier_calls;
    return &value;
}

static bool visit_entry(size_t bucket, const char *key, void *entry_value) {
    (void)bucket;
    (void)key;
    (void)entry_value;
    ++visitor_calls;
    return visitor_calls < 50; /* and the visitor ends the walk */
}

/* Every key that starts with the same byte shares a chain. */
static uint64_t first_byte_hash(const char *key) { return (unsigned char)key[0]; }

static void put_keys(hm_map *map, int count) {
    char key[32];
    for (int i = 0; i < count; ++i) {
        snprintf(key, sizeof key, "key-%d", i);
        hm_put(map, key, &value);
    }
}

/* 2000 keys put, each looked up once, 100 absent keys looked up, and 10
 * removed: hm_put 2000 inserted, hm_get 2000 found and 100 missed,
 * hm_delete 10 removed and 5 missed. */
static hm_map *make_strong_map(void) {
    hm_map *map = hm_create(64, fnv1a, 0.75f);
    char key[32];
    put_keys(map, key_count);
    for (int i = 0; i < key_count; ++i) {
        snprintf(key, sizeof key, "key-%d", i);
        if (hm_get(map, key) != &value) {
            exit(1);
        }
    }
    for (int i = 0; i < 100; ++i) {
        snprintf(key, sizeof key, "absent-%d", i);
        hm_get(map, key);
    }
    for (int i = 0; i < 15; ++i) {
        snprintf(key, sizeof key, "key-%d", i < 10 ? i : key_count + i);
        hm_delete(map, key);
    }
    return map;
}

/* 2000 keys that all start with 'k': one chain. hm_put 2000 inserted and,
 * again, 2000 found. */
static hm_map *make_weak_map(void) {
    hm_map *map = hm_create(16, first_byte_hash, 0.75f);
    put_keys(map, key_count);
    put_keys(map, key_count);
    return map;
}

static inline __attribute__((always_inline)) hm_map *make_inlined_map(void) {
    return hm_create(8, fnv1a, 2.0f);
}

/* The map is made by make_inlined_map(), which the compiler puts inside
 * this function. */
static hm_map *build_inlined(void) {
    hm_map *map = make_inlined_map();
    put_keys(map, 100);
    return map;
}

/* A map that a supplier fills and a visitor walks. */
static void use_callbacks(void) {
    hm_map *map = hm_create(4, counted_hash, 0.75f);
    char key[32];
    for (int i = 0; i < 300; ++i) {
        snprintf(key, sizeof key, "word-%d", i % 120);
        hm_get_or_put_if_absent(map, key, supply);
    }
    hm_visit(map, NULL, visit_entry);
    hm_clear(map);
    hm_destroy(map);
}

static void *thread_map(void *argument) {
    const int keys = *(const int *)argument;
    hm_map *map = hm_create(128, fnv1a, 0.75f);
    put_keys(map, keys);
    hm_destroy(map);
    return NULL;
}

/* Held where a leak checker sees them in use to the end: the child exits
 * with its parent's maps, and `inlined` is never destroyed. */
static hm_map *strong;
static hm_map *weak;
static hm_map *inlined;

int main(void) {
    strong = make_strong_map();
    weak = make_weak_map();
    inlined = build_inlined();
    use_callbacks();
    printf("strong %zu, weak %zu, inlined %zu\n", hm_size(strong), hm_size(weak), hm_size(inlined));
    printf("hash %d, supplier %d, visitor %d\n", hash_calls, supplier_calls, visitor_calls);
    fflush(stdout);

    const pid_t child = fork();
    if (child == 0) {
        /* The child's own map; the maps it inherits are its parent's to report. */
        hm_map *own = hm_create(32, fnv1a, 1.0f);
        put_keys(own, 300);
        printf("child %zu\n", hm_size(own));
        hm_destroy(own);
        exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);

    pthread_t threads[2];
    int keys[2] = {500, 700};
    for (int t = 0; t < 2; ++t) {
        pthread_create(&threads[t], NULL, thread_map, &keys[t]);
    }
    for (int t = 0; t < 2; ++t) {
        pthread_join(threads[t], NULL);
    }
    hm_destroy(strong);
    hm_destroy(weak);
    /* `inlined` is never destroyed: it is reported at exit. */
    printf("done\n");
    return 3;
}

/*
 * A program with an allocator of its own, for hashmap-check --run to run
 * as a guest: it counts every allocation that the process makes while it
 * uses a map, fails the third and fourth allocations of another map's
 * life and the first of a third map's, and prints what each gave, so that a run traced
 * can be compared with the same run alone.
 */

#include <errno.h>
#include <hashmap.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "fnv1a.h"

/* The program's own allocator: counts every call, and fails the call
 * numbered `fail_at` (0: none). A bump allocator over a static arena,
 * since it must not call the allocator that it replaces. */
static _Alignas(16) char arena[64 << 20];
static size_t arena_used;
static atomic_size_t allocations;
static size_t fail_at;
static pthread_mutex_t arena_lock = PTHREAD_MUTEX_INITIALIZER;

/* The one allocation of the arena. It is not named malloc: the compiler
 * may make a call to malloc() followed by a memset() into calloc(). */
static void *arena_alloc(size_t size) {
    const size_t call = ++allocations;
    if (fail_at != 0 && call == fail_at) {
        errno = ENOMEM;
        return NULL;
    }
    pthread_mutex_lock(&arena_lock);
    const size_t start = (arena_used + 15) & ~(size_t)15;
    void *block = NULL;
    if (start + size + 16 <= sizeof arena) {
        memcpy(arena + start, &size, sizeof size);
        block = arena + start + 16;
        arena_used = start + size + 16;
    }
    pthread_mutex_unlock(&arena_lock);
    if (block == NULL) {
        errno = ENOMEM;
    }
    return block;
}

void *malloc(size_t size) { return arena_alloc(size); }

void free(void *block) { (void)block; }

void *calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return NULL;
    }
    void *block = arena_alloc(count * size);
    if (block != NULL) {
        memset(block, 0, count * size);
    }
    return block;
}

void *realloc(void *block, size_t size) {
    void *grown = arena_alloc(size);
    if (grown != NULL && block != NULL) {
        size_t old;
        memcpy(&old, (char *)block - 16, sizeof old);
        memcpy(grown, block, old < size ? old : size);
    }
    return grown;
}

int main(void) {
    const size_t before = allocations;
    hm_map *map = hm_create(4, fnv1a, 0.75f);
    size_t stored = 0;
    for (int i = 0; i < 100; ++i) {
        char key[32];
        snprintf(key, sizeof key, "key-%d", i);
        stored += hm_put(map, key, map);
    }
    hm_destroy(map);
    const size_t used = allocations - before;
    /* The third allocation of a map's life fails, and the map says so;
     * then another, with errno still ENOMEM from the first. */
    fail_at = allocations + 3;
    map = hm_create(4, fnv1a, 0.75f);
    const bool first = hm_put(map, "one", map);
    const bool second = hm_put(map, "two", map);
    fail_at = allocations + 1;
    const bool third = hm_put(map, "three", map);
    hm_destroy(map);
    /* And a map whose record cannot be had is no map. */
    fail_at = allocations + 1;
    const bool made = hm_create(4, fnv1a, 0.75f) != NULL;
    fail_at = 0;
    printf("%zu stored in %zu allocations; then %d %d %d; then %d\n", stored, used, first, second,
           third, made);
    return used == 0 ? 1 : 0;
}

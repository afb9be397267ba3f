/*
 * The header as a C99 program sees it, compiled with -pedantic: each of the
 * thirteen functions is called once from C and links, and the map answers
 * as the C++ tests check in detail. Its reports go to standard output.
 */
#include <hashmap.h>

#include <stdio.h>
#include <stdlib.h>

static uint64_t first_byte(const char *key) { return (unsigned char)key[0]; }

static int answer = 42;
static void *supply_answer(void) { return &answer; }

static size_t buckets_seen;
static size_t entries_seen;

static bool count_bucket(size_t bucket, size_t count) {
    (void)bucket;
    (void)count;
    ++buckets_seen;
    return true;
}

static bool count_entry(size_t bucket, const char *key, void *value) {
    (void)bucket;
    (void)key;
    (void)value;
    ++entries_seen;
    return true;
}

int main(void) {
    hm_map *map = hm_create(4, first_byte, 0.75f);
    bool ok = map != NULL;

    ok = ok && hm_put(map, "apple", &answer);
    ok = ok && hm_get_or_put_if_absent(map, "banana", supply_answer) == &answer;
    ok = ok && hm_get(map, "apple") == &answer && hm_get(map, "cherry") == NULL;
    ok = ok && hm_size(map) == 2 && hm_capacity(map) == 4;
    if (ok) {
        hm_visit(map, count_bucket, count_entry);
        hm_print_structure(map);
        bucketStats(map);
        putchar('\n');
    }
    ok = ok && buckets_seen == 4 && entries_seen == 2;
    ok = ok && hm_delete(map, "apple") == &answer && hm_size(map) == 1;
    if (ok) {
        hm_clear(map);
    }
    ok = ok && hm_size(map) == 0 && hm_put(map, "owned", malloc(1));
    if (ok) {
        hm_clear_full(map); /* frees the value */
    }
    ok = ok && hm_size(map) == 0;
    hm_destroy(map);
    hm_destroy(NULL);

    puts(ok ? "c_api_test: every function answered" : "c_api_test: FAILED");
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}

/*
 * The API as a C99 program sees it: insertion, lookup and removal, the
 * order and stop rules of hm_visit(), and the exact text of both reports.
 */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier): asks for dup() */

#include <hashmap.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int failures;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

#define CHECK_TEXT(actual, expected)                                                            \
    do {                                                                                        \
        if (strcmp((actual), (expected)) != 0) {                                                \
            fprintf(stderr, "%s:%d: got\n[%s]\nexpected\n[%s]\n", __FILE__, __LINE__, (actual), \
                    (expected));                                                                \
            ++failures;                                                                         \
        }                                                                                       \
    } while (0)

/* The leading digits of the key are its hash. */
static uint64_t numeric_hash(const char *key) {
    uint64_t hash = 0;
    for (; *key >= '0' && *key <= '9'; ++key) {
        hash = hash * 10 + (uint64_t)(*key - '0');
    }
    return hash;
}

static int answer = 42;
static void *supply_answer(void) { return &answer; }

/* ---- hm_visit ------------------------------------------------------- */

static char trace[512];
static size_t stop_bucket;
static const char *stop_key;

static void note(const char *text) { strncat(trace, text, sizeof trace - strlen(trace) - 1); }

static bool on_bucket(size_t bucket, size_t count) {
    char text[64];
    snprintf(text, sizeof text, "b%zu=%zu ", bucket, count);
    note(text);
    return bucket != stop_bucket;
}

static bool on_entry(size_t bucket, const char *key, void *value) {
    char text[64];
    (void)value;
    snprintf(text, sizeof text, "e%zu:%s ", bucket, key);
    note(text);
    return strcmp(key, stop_key) != 0;
}

static const char *traced_visit(const hm_map *map, size_t bucket, const char *key) {
    trace[0] = '\0';
    stop_bucket = bucket;
    stop_key = key;
    hm_visit(map, on_bucket, on_entry);
    return trace;
}

/* ---- standard output ------------------------------------------------ */

static char captured[4096];

/* What `report` prints. Standard output is fully buffered meanwhile, with
 * room for the whole report, so whatever reaches the file before the
 * flush below was flushed by the report itself: a failed check. */
static const char *capture(void (*report)(const hm_map *), const hm_map *map) {
    static char buffer[1 << 16];
    FILE *file = tmpfile();
    struct stat written;
    int saved;
    size_t got;
    fflush(stdout);
    saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    /* glibc keeps a stream that has written before in "putting" mode, and a
     * buffer set in that mode flushes on every write; a seek ends the mode. */
    fseek(stdout, 0, SEEK_CUR);
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    report(map);
    fstat(fileno(file), &written);
    fflush(stdout);
    setvbuf(stdout, NULL, _IOFBF, BUFSIZ);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    CHECK(written.st_size == 0); /* the report did not flush standard output */
    rewind(file);
    got = fread(captured, 1, sizeof captured - 1, file);
    captured[got] = '\0';
    fclose(file);
    return captured;
}

int main(void) {
    hm_map *map = hm_create(4, numeric_hash, 1.0f);
    const char *keys[] = {"1", "2", "5", "9"}; /* bucket 1: 1 5 9; bucket 2: 2 */
    size_t i;

    CHECK(map != NULL);
    CHECK(hm_capacity(map) == 4 && hm_size(map) == 0);
    for (i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        CHECK(hm_put(map, keys[i], &answer));
    }
    CHECK(hm_size(map) == 4 && hm_capacity(map) == 4);
    CHECK(hm_get(map, "5") == &answer);
    CHECK(hm_get(map, "6") == NULL);
    CHECK(hm_get_or_put_if_absent(map, "9", supply_answer) == &answer);

    CHECK_TEXT(traced_visit(map, (size_t)-1, ""), "b0=0 e1:1 e1:5 e1:9 b1=3 e2:2 b2=1 b3=0 ");
    CHECK_TEXT(traced_visit(map, (size_t)-1, "5"), "b0=0 e1:1 e1:5 ");
    CHECK_TEXT(traced_visit(map, 1, ""), "b0=0 e1:1 e1:5 e1:9 b1=3 ");

    CHECK_TEXT(capture(hm_print_structure, map),
               "bucket 0 : \nbucket 1 : (1) (5) (9) \nbucket 2 : (2) \nbucket 3 : \n");
    CHECK_TEXT(capture(bucketStats, map),
               "0 - 0.500000\n1 - 0.250000\n2 - 0.000000\n3 - 0.250000\n4 - 0.000000\n"
               "5 - 0.000000\n6 - 0.000000\n7 - 0.000000\n8 - 0.000000\n9 - 0.000000\n"
               "10 - 0.000000\nloadfactor=1.000000");

    CHECK(hm_delete(map, "5") == &answer);
    CHECK(hm_delete(map, "5") == NULL);
    CHECK_TEXT(capture(hm_print_structure, map),
               "bucket 0 : \nbucket 1 : (1) (9) \nbucket 2 : (2) \nbucket 3 : \n");

    /* 3 / 4 and 4 / 4 are not above 1.0; 5 / 4 is, so "6" doubles the table,
     * and the chain 1 9 13 splits into 1 9 and 13. */
    CHECK(hm_put(map, "13", &answer) && hm_capacity(map) == 4);
    CHECK(hm_put(map, "3", &answer) && hm_capacity(map) == 4);
    CHECK(hm_put(map, "6", &answer) && hm_capacity(map) == 8);
    CHECK_TEXT(capture(hm_print_structure, map),
               "bucket 0 : \nbucket 1 : (1) (9) \nbucket 2 : (2) \nbucket 3 : (3) \n"
               "bucket 4 : \nbucket 5 : (13) \nbucket 6 : (6) \nbucket 7 : \n");

    hm_clear(map);
    CHECK(hm_size(map) == 0 && hm_capacity(map) == 8);
    hm_destroy(map);
    hm_destroy(NULL);

    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return EXIT_FAILURE;
    }
    puts("c_api_test: all checks passed");
    return EXIT_SUCCESS;
}

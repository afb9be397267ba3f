/*
 * anagrams - prints each set of words of its input that are anagrams of
 * one another, one set a line, as the words first came.
 *
 *   anagrams [FILE]
 *
 * With no FILE it reads standard input, one word a line. A word's letters
 * in order are its signature: "listen" and "silent" both sign "eilnst".
 * One map holds the signatures, and each signature has a map of its own
 * for its words, so that a word repeated is kept once: a program of many
 * small maps, all made by one function, new_map().
 *
 * The index of signatures adds up their bytes as its hash, and signatures
 * of the same letters in any number add up alike: `hashmap-check --run --
 * anagrams FILE` finds that one map among the many good ones, and tries
 * other hashes on its keys.
 */
#include <hashmap.h>

#include <errno.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t byte_sum(const char *key) {
    uint64_t sum = 0;
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; ++p) {
        sum += *p;
    }
    return sum;
}

static uint64_t fnv1a(const char *key) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; ++p) {
        hash = (hash ^ *p) * 0x100000001b3u;
    }
    return hash;
}

static void out_of_memory(void) {
    fputs("anagrams: out of memory\n", stderr);
    exit(1);
}

/* Every map of the program comes from here. */
static hm_map *new_map(hm_hash_fn hash) {
    hm_map *map = hm_create(4, hash, 0.75f);
    if (map == NULL) {
        out_of_memory();
    }
    return map;
}

/* One signature's set: its words, each with its place in the input, and
 * the place of its first word, which orders the sets as they are printed. */
struct set {
    hm_map *words;
    size_t first;
    size_t count;
    char **in_order;
    size_t room;
};

static struct set *made; /* the set that the supplier made last */

static void *new_set(void) {
    made = calloc(1, sizeof *made);
    if (made != NULL) {
        made->words = new_map(fnv1a);
    }
    return made;
}

static int marker;
static void *mark(void) { return &marker; }

static void add_word(struct set *set, const char *word, size_t place) {
    const size_t before = hm_size(set->words);
    if (hm_get_or_put_if_absent(set->words, word, mark) == NULL) {
        out_of_memory();
    }
    if (hm_size(set->words) == before) {
        return; /* a word seen before */
    }
    if (set->count == set->room) {
        set->room = set->room > 0 ? 2 * set->room : 2;
        char **grown = realloc(set->in_order, set->room * sizeof *grown);
        if (grown == NULL) {
            out_of_memory();
        }
        set->in_order = grown;
    }
    set->in_order[set->count] = strdup(word);
    if (set->in_order[set->count] == NULL) {
        out_of_memory();
    }
    set->first = set->count == 0 ? place : set->first;
    ++set->count;
}

static int by_letter(const void *a, const void *b) {
    return *(const unsigned char *)a - *(const unsigned char *)b;
}

/* The sets, gathered from the index to be sorted by their first word. */
static struct set **sets;
static size_t set_count;

static bool gather(size_t bucket, const char *key, void *value) {
    (void)bucket;
    (void)key;
    sets[set_count++] = value;
    return true;
}

static int by_first(const void *a, const void *b) {
    const struct set *left = *(struct set *const *)a;
    const struct set *right = *(struct set *const *)b;
    return (left->first > right->first) - (left->first < right->first);
}

int main(int argc, char **argv) {
    FILE *in = argc > 1 ? fopen(argv[1], "r") : stdin;
    if (in == NULL) {
        fprintf(stderr, "anagrams: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    hm_map *index = new_map(byte_sum);
    char *line = NULL;
    char *signature = NULL;
    size_t room = 0;
    size_t place = 0;
    ssize_t length;
    while ((length = getline(&line, &room, in)) >= 0) {
        if (length > 0 && line[length - 1] == '\n') {
            line[--length] = '\0';
        }
        if (length == 0) {
            continue;
        }
        free(signature);
        signature = strdup(line);
        if (signature == NULL) {
            out_of_memory();
        }
        qsort(signature, strlen(signature), 1, by_letter);
        struct set *set = hm_get_or_put_if_absent(index, signature, new_set);
        if (set == NULL || set->words == NULL) {
            out_of_memory();
        }
        add_word(set, line, place++);
    }
    const bool failed = ferror(in) != 0;
    free(line);
    free(signature);
    if (in != stdin) {
        fclose(in);
    }
    sets = calloc(hm_size(index) + 1, sizeof(struct set *));
    if (sets == NULL) {
        out_of_memory();
    }
    hm_visit(index, NULL, gather);
    qsort(sets, set_count, sizeof(struct set *), by_first);
    for (size_t i = 0; i < set_count; ++i) {
        struct set *set = sets[i];
        for (size_t w = 0; set->count > 1 && w < set->count; ++w) {
            printf("%s%s", set->in_order[w], w + 1 < set->count ? " " : "\n");
        }
        for (size_t w = 0; w < set->count; ++w) {
            free(set->in_order[w]);
        }
        free(set->in_order);
        hm_destroy(set->words);
        free(set);
    }
    free(sets);
    hm_destroy(index);
    if (failed) {
        fputs("anagrams: read error\n", stderr);
        return 1;
    }
    if (fflush(stdout) != 0) {
        perror("anagrams: standard output");
        return 1;
    }
    return 0;
}

/*
 * wordfreq - counts the words of some text with libhashmap and prints the
 * most frequent ones, then how the map laid out its chains.
 *
 *   wordfreq [-n COUNT] [-l LOAD_FACTOR] [-b BUCKETS] [--structure] [FILE...]
 *
 * A word is a run of ASCII letters, digits and underscores, folded to lower
 * case; every other byte separates words. With no FILE, or with "-", it
 * reads standard input. Options may come anywhere, until "--". A file that
 * cannot be read is reported, the others are counted, and the exit status
 * is 1, as wc does.
 *
 * Each word is counted with hm_get_or_put_if_absent(): the supplier hands
 * out a zeroed counter only for a word not seen before, so the map holds
 * one counter per distinct word and owns nothing but its keys. The counters
 * are released with hm_clear_full() before the map is destroyed.
 */
#include <hashmap.h>

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { EXIT_USAGE = 2 };

static const char usage[] =
    "usage: wordfreq [-n COUNT] [-l LOAD_FACTOR] [-b BUCKETS] [--structure] [FILE...]\n"
    "Count the words of the FILEs and print the most frequent, then how the hash\n"
    "map holding them laid out its chains.\n"
    "\n"
    "  -n COUNT        print the COUNT most frequent words (default 10)\n"
    "  -l LOAD_FACTOR  grow the table above this many words per bucket (default 0.75)\n"
    "  -b BUCKETS      initial number of buckets (default 16; at most 128 are used)\n"
    "  --structure     also print every bucket with its words (for small inputs)\n"
    "\n"
    "A word is a run of ASCII letters, digits and underscores, folded to lower\n"
    "case; every other byte separates words. With no FILE, or when FILE is -,\n"
    "read standard input. A FILE that cannot be read is reported and the others\n"
    "are counted; the exit status is then 1.\n";

/* 64-bit FNV-1a: fast and unkeyed, for text its user chose to count. A
 * server counting text that others send would use a keyed hash instead
 * (UNTRUSTED KEYS in hashmap(3)). */
static uint64_t fnv1a(const char *key) {
    uint64_t hash = 14695981039346656037u;
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; ++p) {
        hash = (hash ^ *p) * 1099511628211u;
    }
    return hash;
}

static void *new_counter(void) { return calloc(1, sizeof(size_t)); }

/* A growable buffer for the word being read: words have no length limit. */
struct word {
    char *text;
    size_t length;
    size_t room;
};

static int append(struct word *word, char c) {
    if (word->length + 1 >= word->room) {
        size_t room = word->room != 0 ? word->room * 2 : 64;
        char *text = room > word->room ? realloc(word->text, room) : NULL;
        if (text == NULL) {
            return -1;
        }
        word->text = text;
        word->room = room;
    }
    word->text[word->length++] = c;
    return 0;
}

struct totals {
    size_t words;
    size_t distinct;
};

static int count_word(hm_map *map, struct word *word, struct totals *totals) {
    size_t *counter;
    word->text[word->length] = '\0';
    word->length = 0;
    counter = hm_get_or_put_if_absent(map, word->text, new_counter);
    if (counter == NULL) {
        return -1;
    }
    if (*counter == 0) {
        ++totals->distinct;
    }
    ++*counter;
    ++totals->words;
    return 0;
}

/* Counts the words of one stream. On failure it says why and returns -1
 * when the stream could not be read, -2 when memory ran out. */
static int count_stream(hm_map *map, FILE *in, const char *name, struct word *word,
                        struct totals *totals) {
    int c;
    while ((c = getc(in)) != EOF) {
        const bool in_word = c < 0x80 && (isalnum(c) || c == '_');
        if (in_word ? append(word, (char)tolower(c)) != 0
                    : word->length > 0 && count_word(map, word, totals) != 0) {
            fprintf(stderr, "wordfreq: %s: out of memory\n", name);
            return -2;
        }
    }
    if (ferror(in)) {
        fprintf(stderr, "wordfreq: %s: %s\n", name, strerror(errno));
        return -1;
    }
    if (word->length > 0 && count_word(map, word, totals) != 0) {
        fprintf(stderr, "wordfreq: %s: out of memory\n", name);
        return -2;
    }
    return 0;
}

static int count_file(hm_map *map, const char *path, struct word *word, struct totals *totals) {
    FILE *in;
    int result;
    if (strcmp(path, "-") == 0) {
        return count_stream(map, stdin, "standard input", word, totals);
    }
    in = fopen(path, "r");
    if (in == NULL) {
        fprintf(stderr, "wordfreq: %s: %s\n", path, strerror(errno));
        return -1;
    }
    result = count_stream(map, in, path, word, totals);
    fclose(in);
    return result;
}

/* The visitors take no context, so the ranking is reached through these. */
struct ranked {
    const char *word;
    size_t count;
};
static struct ranked *ranking;
static size_t ranked_count;

static bool rank_entry(size_t bucket, const char *key, void *value) {
    (void)bucket;
    ranking[ranked_count].word = key;
    ranking[ranked_count].count = *(const size_t *)value;
    ++ranked_count;
    return true;
}

/* Most frequent first; equal counts in byte order of the word. */
static int by_count(const void *a, const void *b) {
    const struct ranked *left = a;
    const struct ranked *right = b;
    if (left->count != right->count) {
        return left->count < right->count ? 1 : -1;
    }
    return strcmp(left->word, right->word);
}

static int print_top(const hm_map *map, size_t top) {
    size_t shown;
    ranking = malloc((hm_size(map) + 1) * sizeof *ranking);
    if (ranking == NULL) {
        fputs("wordfreq: out of memory\n", stderr);
        return -1;
    }
    ranked_count = 0;
    hm_visit(map, NULL, rank_entry);
    qsort(ranking, ranked_count, sizeof *ranking, by_count);
    shown = top < ranked_count ? top : ranked_count;
    printf("%8s  %s\n", "count", "word");
    for (size_t i = 0; i < shown; ++i) {
        printf("%8zu  %s\n", ranking[i].count, ranking[i].word);
    }
    free(ranking);
    ranking = NULL;
    return 0;
}

struct options {
    size_t top;
    size_t buckets;
    float load_factor;
    bool structure;
    char **files; /* the FILE operands, in order */
    int file_count;
};

static int parse_count(const char *text, size_t *count) {
    char *end;
    unsigned long long value;
    if (text == NULL || !isdigit((unsigned char)text[0])) {
        return -1;
    }
    errno = 0;
    value = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > SIZE_MAX) {
        return -1;
    }
    *count = (size_t)value;
    return 0;
}

static int parse_load_factor(const char *text, float *factor) {
    char *end;
    float value;
    if (text == NULL || text[0] == '\0') {
        return -1;
    }
    errno = 0;
    value = strtof(text, &end);
    /* The library takes any float; a factor of 0 or below would double the
     * table on every insertion, so the example accepts only positive ones. */
    if (errno != 0 || *end != '\0' || isnan(value) || !(value > 0.0f)) {
        return -1;
    }
    *factor = value;
    return 0;
}

/* Options may come before, between or after the files, until "--". The
 * operands are gathered into options->files, which the caller frees. */
static int parse_options(int argc, char **argv, struct options *options) {
    bool options_ended = false;
    options->top = 10;
    options->buckets = 16;
    options->load_factor = 0.75f;
    options->structure = false;
    options->file_count = 0;
    options->files = malloc((size_t)argc * sizeof *options->files);
    if (options->files == NULL) {
        fputs("wordfreq: out of memory\n", stderr);
        return -1;
    }
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : NULL;
        if (options_ended || arg[0] != '-' || strcmp(arg, "-") == 0) {
            options->files[options->file_count++] = argv[i];
        } else if (strcmp(arg, "--") == 0) {
            options_ended = true;
        } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            fputs(usage, stdout);
            free(options->files);
            exit(EXIT_SUCCESS);
        } else if (strcmp(arg, "--structure") == 0) {
            options->structure = true;
        } else if (strcmp(arg, "-n") == 0 || strcmp(arg, "-b") == 0) {
            size_t *count = arg[1] == 'n' ? &options->top : &options->buckets;
            if (parse_count(next, count) != 0) {
                fprintf(stderr, "wordfreq: %s needs a count, not '%s'\n", arg, next ? next : "");
                return -1;
            }
            ++i;
        } else if (strcmp(arg, "-l") == 0) {
            if (parse_load_factor(next, &options->load_factor) != 0) {
                fprintf(stderr, "wordfreq: -l needs a number above 0, not '%s'\n",
                        next ? next : "");
                return -1;
            }
            ++i;
        } else {
            fprintf(stderr, "wordfreq: unknown option '%s'\n", arg);
            return -1;
        }
    }
    return 0;
}

int main(int argc, char **argv) {
    struct options options;
    struct word word = {NULL, 0, 0};
    struct totals totals = {0, 0};
    hm_map *map;
    int status = EXIT_SUCCESS;
    bool out_of_memory = false;

    if (parse_options(argc, argv, &options) != 0) {
        free(options.files);
        fputs(usage, stderr);
        return EXIT_USAGE;
    }
    map = hm_create(options.buckets, fnv1a, options.load_factor);
    if (map == NULL) {
        free(options.files);
        fputs("wordfreq: out of memory\n", stderr);
        return EXIT_FAILURE;
    }

    if (options.file_count == 0) {
        const int result = count_stream(map, stdin, "standard input", &word, &totals);
        status = result == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        out_of_memory = result == -2;
    }
    /* A file that cannot be read is reported and skipped, as wc does. */
    for (int i = 0; i < options.file_count && !out_of_memory; ++i) {
        const int result = count_file(map, options.files[i], &word, &totals);
        if (result != 0) {
            status = EXIT_FAILURE;
            out_of_memory = result == -2;
        }
    }

    if (!out_of_memory) {
        printf("%zu words, %zu distinct\n\n", totals.words, totals.distinct);
        if (print_top(map, options.top) != 0) {
            status = EXIT_FAILURE;
        }
        const size_t buckets = hm_capacity(map);
        printf("\nchain lengths, as fractions of the %zu bucket%s:\n", buckets,
               buckets == 1 ? "" : "s");
        bucketStats(map);
        putchar('\n');
        if (options.structure) {
            printf("\nstructure:\n");
            hm_print_structure(map);
        }
    }

    free(word.text);
    free(options.files);
    hm_clear_full(map);
    hm_destroy(map);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "wordfreq: writing output: %s\n", strerror(errno));
        status = EXIT_FAILURE;
    }
    return status;
}

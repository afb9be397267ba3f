/*
 * hashmap-check - judges hash functions and a load factor on the caller's
 * keys: it builds a real map with each hash, reads its chain lengths, and
 * compares them with what uniform hashing predicts.
 *
 *   hashmap-check [OPTION]... [FILE]...
 *
 * Exit status: 0 when every hash is good, 1 when one is poor, 2 for bad
 * input or usage (or when memory runs out), 3 when the map disagrees with
 * itself.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for getopt_long() */

#include <errno.h>
#include <getopt.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check_hashes.h"
#include "check_keys.h"
#include "check_measure.h"
#include "check_output.h"

enum { EXIT_POOR = 1, EXIT_USAGE = 2, EXIT_INTERNAL = 3 };

static const char usage[] =
    "Usage: hashmap-check [OPTION]... [FILE]...\n"
    "Judge hash functions and a load factor for libhashmap on your keys.\n"
    "\n"
    "Keys are read one per line from each FILE, or from standard input when there\n"
    "is no FILE or FILE is -; a trailing carriage return is dropped, empty lines are\n"
    "not keys, and a key that repeats counts once. For each hash, every key goes\n"
    "into a map made with hm_create(BUCKETS, hash, LOAD_FACTOR), and its chain\n"
    "lengths are tested against uniform hashing. A hash is poor when they depart\n"
    "from it (chi-squared p < 0.001) in a way that costs lookups string comparisons.\n"
    "\n"
    "  --hash=NAME[,NAME]...   the built-in hashes to judge (default: all of them,\n"
    "                          unless --hash-so is given)\n"
    "  --hash-so=PATH:SYMBOL   also judge uint64_t SYMBOL(const char *) from the\n"
    "                          shared object PATH; may be repeated\n"
    "  --words                 take each run of ASCII letters and digits as a key\n"
    "  --generate=SET:N        judge N generated keys instead of reading any:\n"
    "                          seq, prefix, short, path or uuid\n"
    "  --buckets=N             the buckets asked of hm_create (default 128)\n"
    "  --load-factor=F         the maximum load factor, above 0 (default 0.75)\n"
    "  --json                  write one JSON object instead of the table\n"
    "  --svg=FILE              also draw the chain lengths into FILE\n"
    "  -h, --help              show this help and exit\n"
    "\n"
    "Built-in hashes: fnv1a djb2 sdbm murmur3 xxh3 wyhash siphash13 siphash24,\n"
    "and the deliberately weak first-byte and byte-sum.\n"
    "Exit status: 0 if every hash is good, 1 if any is poor, 2 for bad input or\n"
    "usage, 3 for an internal inconsistency. See hashmap-check(1).\n";

struct chosen_hash {
    const char *name;
    hm_hash_fn function;
};

struct options {
    struct chosen_hash *hashes;
    size_t hash_count;
    bool named; /* --hash was given */
    bool words;
    const char *generate;
    size_t buckets;
    float load_factor;
    bool json;
    const char *svg;
};

static void fail_usage(const char *format, const char *detail) {
    fputs("hashmap-check: ", stderr);
    fprintf(stderr, format, detail);
    fputs("\nTry 'hashmap-check --help' for more information.\n", stderr);
    exit(EXIT_USAGE);
}

static void fail(const char *message, int status) {
    fprintf(stderr, "hashmap-check: %s\n", message);
    exit(status);
}

/* A decimal count; false for anything else, a sign or spaces included. */
static bool parse_count(const char *text, size_t *count) {
    char *end;
    unsigned long long value;
    if (text[0] < '0' || text[0] > '9') {
        return false;
    }
    errno = 0;
    value = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > SIZE_MAX) {
        return false;
    }
    *count = (size_t)value;
    return true;
}

static void add_hash(struct options *options, const char *name, hm_hash_fn function) {
    for (size_t i = 0; i < options->hash_count; ++i) {
        if (options->hashes[i].function == function) {
            return; /* named twice */
        }
    }
    struct chosen_hash *grown =
        realloc(options->hashes, (options->hash_count + 1) * sizeof *options->hashes);
    if (grown == NULL) {
        fail("out of memory", EXIT_USAGE);
    }
    options->hashes = grown;
    options->hashes[options->hash_count++] = (struct chosen_hash){name, function};
}

static void add_named_hashes(struct options *options, char *list) {
    for (char *name = strtok(list, ","); name != NULL; name = strtok(NULL, ",")) {
        const struct check_hash *hash = check_hash_find(name);
        if (hash == NULL) {
            fail_usage("unknown hash '%s'", name);
        }
        add_hash(options, hash->name, hash->function);
    }
    if (options->hash_count == 0) {
        fail_usage("%s", "--hash needs the name of a hash");
    }
    options->named = true;
}

static void add_loaded_hash(struct options *options, const char *spec) {
    char why[4352];
    const hm_hash_fn function = check_hash_load(spec, why, sizeof why);
    if (function == NULL) {
        fail(why, EXIT_USAGE);
    }
    add_hash(options, strrchr(spec, ':') + 1, function);
}

/* Returns the index in argv of the first FILE. */
static int parse_options(int argc, char **argv, struct options *options) {
    enum { HASH = 256, HASH_SO, WORDS, GENERATE, BUCKETS, LOAD_FACTOR, JSON, SVG };
    static const struct option longs[] = {
        {"hash", required_argument, NULL, HASH},
        {"hash-so", required_argument, NULL, HASH_SO},
        {"words", no_argument, NULL, WORDS},
        {"generate", required_argument, NULL, GENERATE},
        {"buckets", required_argument, NULL, BUCKETS},
        {"load-factor", required_argument, NULL, LOAD_FACTOR},
        {"json", no_argument, NULL, JSON},
        {"svg", required_argument, NULL, SVG},
        {"help", no_argument, NULL, 'h'},
        {NULL, 0, NULL, 0},
    };
    char *end;
    int option;
    opterr = 0; /* the messages below name the option */
    while ((option = getopt_long(argc, argv, ":h", longs, NULL)) != -1) {
        switch (option) {
        case HASH:
            add_named_hashes(options, optarg);
            break;
        case HASH_SO:
            add_loaded_hash(options, optarg);
            break;
        case WORDS:
            options->words = true;
            break;
        case GENERATE:
            options->generate = optarg;
            break;
        case BUCKETS:
            if (!parse_count(optarg, &options->buckets)) {
                fail_usage("--buckets needs a count, not '%s'", optarg);
            }
            break;
        case LOAD_FACTOR:
            errno = 0;
            options->load_factor = strtof(optarg, &end);
            if (optarg[0] == '\0' || *end != '\0' || errno != 0 || isnan(options->load_factor) ||
                !(options->load_factor > 0.0f)) {
                fail_usage("--load-factor needs a number above 0, not '%s'", optarg);
            }
            break;
        case JSON:
            options->json = true;
            break;
        case SVG:
            options->svg = optarg;
            break;
        case 'h':
            fputs(usage, stdout);
            exit(EXIT_SUCCESS);
        case ':':
            fail_usage("option '%s' needs an argument", argv[optind - 1]);
            break;
        default:
            fail_usage("unknown option '%s'", argv[optind - 1]);
        }
    }
    return optind;
}

/* Reads the keys that the options and operands name; exits on failure. */
static void gather_keys(struct key_set *keys, const struct options *options, int first, int argc,
                        char **argv) {
    if (!key_set_init(keys)) {
        fail("out of memory", EXIT_USAGE);
    }
    if (options->generate != NULL) {
        char set[64];
        size_t count = 0;
        char why[128];
        const char *colon = strchr(options->generate, ':');
        if (first < argc) {
            fail_usage("--generate reads no FILE, but '%s' was given", argv[first]);
        }
        if (colon == NULL || colon - options->generate >= (long)sizeof set) {
            fail_usage("--generate needs SET:N, not '%s'", options->generate);
        }
        snprintf(set, sizeof set, "%.*s", (int)(colon - options->generate), options->generate);
        if (!parse_count(colon + 1, &count) || count == 0) {
            fail_usage("--generate needs a count above 0, not '%s'", colon + 1);
        }
        const int result = key_set_generate(keys, set, count, why, sizeof why);
        if (result == -1) {
            fail_usage("%s", why);
        } else if (result != 0) {
            fail("out of memory", EXIT_USAGE);
        }
    } else if (first == argc) {
        if (key_set_read(keys, stdin, options->words) != 0) {
            fprintf(stderr, "hashmap-check: standard input: %s\n", strerror(errno));
            exit(EXIT_USAGE);
        }
    }
    for (int i = first; i < argc; ++i) {
        const bool is_stdin = strcmp(argv[i], "-") == 0;
        FILE *in = is_stdin ? stdin : fopen(argv[i], "r");
        if (in == NULL || key_set_read(keys, in, options->words) != 0) {
            fprintf(stderr, "hashmap-check: %s: %s\n", argv[i], strerror(errno));
            exit(EXIT_USAGE);
        }
        if (!is_stdin) {
            fclose(in);
        }
    }
    if (keys->count == 0) {
        fail("no keys in the input", EXIT_USAGE);
    }
    if (!key_set_finish(keys)) {
        fail("out of memory", EXIT_USAGE);
    }
}

static void write_chart(const char *path, const struct check_run *run) {
    FILE *out = fopen(path, "w");
    if (out == NULL) {
        fprintf(stderr, "hashmap-check: %s: %s\n", path, strerror(errno));
        exit(EXIT_USAGE);
    }
    write_svg(out, run);
    if (ferror(out) || fclose(out) != 0) {
        fprintf(stderr, "hashmap-check: %s: %s\n", path, strerror(errno));
        exit(EXIT_USAGE);
    }
}

int main(int argc, char **argv) {
    struct options options = {NULL, 0, false, false, NULL, 128, 0.75f, false, NULL};
    struct key_set keys;
    const int first = parse_options(argc, argv, &options);
    if (!options.named && options.hash_count == 0) {
        for (size_t i = 0; i < check_hash_count; ++i) {
            add_hash(&options, check_hashes[i].name, check_hashes[i].function);
        }
    }
    gather_keys(&keys, &options, first, argc, argv);

    /* There is always a hash to judge; the + 1 only spares calloc() a zero. */
    struct hash_result *results = calloc(options.hash_count + 1, sizeof *results);
    if (results == NULL) {
        fail("out of memory", EXIT_USAGE);
    }
    int status = EXIT_SUCCESS;
    for (size_t i = 0; i < options.hash_count; ++i) {
        char why[512];
        switch (measure_hash(&keys, options.hashes[i].name, options.hashes[i].function,
                             options.buckets, options.load_factor, &results[i], why, sizeof why)) {
        case MEASURE_OK:
            break;
        case MEASURE_INCONSISTENT:
            fprintf(stderr, "hashmap-check: internal error: %s\n", why);
            exit(EXIT_INTERNAL);
        default:
            fail(why, EXIT_USAGE);
        }
        if (results[i].poor) {
            status = EXIT_POOR;
        }
    }

    const struct check_run run = {keys.count, options.buckets, options.load_factor, results,
                                  options.hash_count};
    if (options.json) {
        write_json(stdout, &run);
    } else {
        write_table(stdout, &run);
    }
    if (options.svg != NULL) {
        write_chart(options.svg, &run);
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "hashmap-check: writing output: %s\n", strerror(errno));
        status = EXIT_USAGE;
    }

    for (size_t i = 0; i < options.hash_count; ++i) {
        hash_result_free(&results[i]);
    }
    free(results);
    free(options.hashes);
    key_set_free(&keys);
    return status;
}

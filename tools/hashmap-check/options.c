#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for getopt_long() */

#include "options.h"

#include <errno.h>
#include <getopt.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "finish.h"
#include "keys.h"
#include "plan.h"
#include "plugin.h"
#include "stats.h"
#include "sweep.h"
#include "table.h"

#ifndef HASHMAP_VERSION
#define HASHMAP_VERSION "unknown"
#endif

static const char usage_text[] =
    "Usage: hashmap-check [OPTION]... [FILE]...\n"
    "Judge hash functions for libhashmap on your keys, and recommend one.\n"
    "\n"
    "Keys are read one per line from each FILE, or from standard input when there\n"
    "is no FILE or FILE is -; a trailing carriage return is dropped, empty lines\n"
    "are not keys, and a key that repeats counts once. For each hash, every key\n"
    "goes into a map made with hm_create(BUCKETS, hash, LOAD_FACTOR), and what its\n"
    "lookups cost in string comparisons is tested against uniform hashing. A hash\n"
    "is poor when lookups cost significantly (p < 0.001) and materially\n"
    "(TOLERANCE) more than uniform hashing gives, or when its longest chain is one\n"
    "that uniform hashing gives with probability below 1e-6.\n"
    "\n"
    "  --hash=NAME[,NAME]...    the built-in hashes to judge (default: the eight\n"
    "                           strong ones below, unless --hash-so is given)\n"
    "  --hash-so=PATH:SYMBOL    also judge uint64_t SYMBOL(const char *) from the\n"
    "                           shared object PATH; may be repeated\n"
    "  --hash-timeout=SECONDS   end the run when one call of a --hash-so hash\n"
    "                           takes longer (default 10)\n"
    "  --words                  take each run of ASCII letters and digits as a key\n"
    "  --generate=SET:N         judge the first N keys of a generated set instead\n"
    "                           of reading any: %s\n"
    "  --buckets=N              the buckets asked of hm_create (default 128)\n"
    "  --load-factor=F          the maximum load factor, above 0 (default 0.75)\n"
    "  --tolerance=PCT          the extra cost per hit that is not yet poor\n"
    "                           (default 5)\n"
    "  --load-factors[=F,...]   also build a map at each load factor, with the\n"
    "                           recommended hash or each one named, and recommend\n"
    "                           one (default 0.25,0.5,0.75,1,1.5,2,3,4,8)\n"
    "  --max-memory=SIZE        refuse runs that need more, e.g. 512M or 4G\n"
    "                           (default: the memory available)\n"
    "  --max-comparisons=N      refuse runs whose maps would cost more string\n"
    "                           comparisons each, e.g. 1e10 (default 1e9)\n"
    "  --json                   write one JSON object instead of the table\n"
    "  --wide                   show every column of the table\n"
    "  --svg=FILE               also draw the chain lengths into FILE\n"
    "  -h, --help               show this help and exit\n"
    "  --version                show the version and exit\n"
    "\n"
    "  --run [OPTION]... [--] PROGRAM [ARGUMENT]...\n"
    "                           run PROGRAM as it is, and judge every map that it\n"
    "                           and the processes it starts make; the report goes\n"
    "                           to standard error when the program ends\n"
    "  --output=FILE            with --run, write the report to FILE\n"
    "  --error-exitcode=N       with --run, exit N when a map is poor (default: the\n"
    "                           program's own status)\n"
    "\n"
    "  --flood[=N]              read no keys: craft N keys (default 10000, at most\n"
    "                           100000) that share a bucket under each hash, and\n"
    "                           time their insertion against random keys and\n"
    "                           against the same keys under SipHash with a secret\n"
    "                           random key\n"
    "  --keys-out=DIR           with --flood, write the crafted keys to DIR/HASH.txt\n"
    "  --search-time=SECONDS    with --flood, how long a search for keys may run on\n"
    "                           all CPUs (default 10)\n"
    "\n"
    "The default set, in the fixed order of the recommendation:\n"
    "%s"
    "Deliberately weak, judged only when named, to show what a poor hash looks like:\n"
    "%s"
    "siphash13 and siphash24 use a published key here; keyed with a secret one,\n"
    "they resist --flood.\n"
    "\n"
    "Exit status: 0 if every hash is good, 1 if any is poor, 2 for bad input or\n"
    "usage, 3 for an internal inconsistency. See hashmap-check(1).\n";

/* The built-in hashes of one kind or the other, a line each. */
static void list_hashes(char *text, size_t size, bool weak) {
    size_t at = 0;
    text[0] = '\0';
    for (size_t i = 0; i < hash_row_count && at < size; ++i) {
        if ((hash_rows[i].kind == HASH_WEAK) == weak) {
            at += (size_t)snprintf(text + at, size - at, "  %-11s %s\n", hash_rows[i].name,
                                   hash_rows[i].summary);
        }
    }
}

static void print_usage(void) {
    char sets[128] = "";
    char strong[1024];
    char weak[512];
    size_t at = 0;
    for (size_t i = 0; key_generator_name(i) != NULL && at < sizeof sets; ++i) {
        at += (size_t)snprintf(sets + at, sizeof sets - at, "%s%s", i > 0 ? ", " : "",
                               key_generator_name(i));
    }
    list_hashes(strong, sizeof strong, false);
    list_hashes(weak, sizeof weak, true);
    printf(usage_text, sets, strong, weak);
    finish_output(EXIT_GOOD);
}

static void print_version(void) {
    printf("hashmap-check (libhashmap) %s\n", HASHMAP_VERSION);
    finish_output(EXIT_GOOD);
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

static void want(struct options *options, struct wanted_hash hash) {
    struct wanted_hash *grown =
        realloc(options->wanted, (options->wanted_count + 1) * sizeof *options->wanted);
    if (grown == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    options->wanted = grown;
    options->wanted[options->wanted_count++] = hash;
}

static void want_named(struct options *options, char *list) {
    size_t named = 0;
    for (char *name = strtok(list, ","); name != NULL; name = strtok(NULL, ",")) {
        const struct hash_row *row = hash_find(name);
        if (row == NULL) {
            fail_usage("unknown hash '%s'", name);
        }
        want(options, (struct wanted_hash){row, NULL});
        ++named;
    }
    if (named == 0) {
        fail_usage("--hash needs the name of a hash");
    }
}

/* A number within [low, high], or (with `above`) above low. */
static double parse_number(const char *option, const char *text, double low, double high,
                           bool above, const char *what) {
    char *end;
    errno = 0;
    const double value = strtod(text, &end);
    if (text[0] == '\0' || *end != '\0' || errno == ERANGE || isnan(value) ||
        (above ? !(value > low) : !(value >= low)) || !(value <= high)) {
        fail_usage("%s needs %s, not '%s'", option, what, text);
    }
    return value;
}

static float parse_load_factor(const char *option, const char *text) {
    char *end;
    errno = 0;
    const float value = strtof(text, &end);
    if (text[0] == '\0' || *end != '\0' || errno != 0 || isnan(value) || !(value > 0.0f)) {
        fail_usage("%s needs a number above 0, not '%s'", option, text);
    }
    return value;
}

/* --load-factors' optional list; without one, the default list. */
static void parse_load_factors(struct options *options, char *list) {
    options->sweep = true;
    options->sweep_count = 0;
    if (list == NULL) {
        memcpy(options->sweep_factors, default_load_factors,
               default_load_factor_count * sizeof *options->sweep_factors);
        options->sweep_count = default_load_factor_count;
        return;
    }
    for (char *factor = strtok(list, ","); factor != NULL; factor = strtok(NULL, ",")) {
        if (options->sweep_count == max_load_factors) {
            fail_usage("--load-factors takes at most %d factors", max_load_factors);
        }
        options->sweep_factors[options->sweep_count++] =
            parse_load_factor("--load-factors", factor);
    }
    if (options->sweep_count == 0) {
        fail_usage("--load-factors needs a load factor, not '%s'", list);
    }
}

/* --flood's optional count. */
static size_t parse_flood(const char *text) {
    size_t count = default_flood;
    if (text != NULL && (!parse_count(text, &count) || count < 2 || count > max_flood)) {
        fail_usage("--flood takes from 2 to %d keys, not '%s'", max_flood, text);
    }
    return count;
}

enum {
    HASH = 256,
    HASH_SO,
    HASH_TIMEOUT,
    WORDS,
    GENERATE,
    BUCKETS,
    LOAD_FACTOR,
    LOAD_FACTORS,
    TOLERANCE,
    MAX_MEMORY,
    MAX_COMPARISONS,
    JSON,
    WIDE,
    SVG,
    FLOOD,
    KEYS_OUT,
    SEARCH_TIME,
    VERSION,
    RUN,
    OUTPUT,
    ERROR_EXITCODE,
};

static const struct option longs[] = {
    {"hash", required_argument, NULL, HASH},
    {"hash-so", required_argument, NULL, HASH_SO},
    {"hash-timeout", required_argument, NULL, HASH_TIMEOUT},
    {"words", no_argument, NULL, WORDS},
    {"generate", required_argument, NULL, GENERATE},
    {"buckets", required_argument, NULL, BUCKETS},
    {"load-factor", required_argument, NULL, LOAD_FACTOR},
    {"load-factors", optional_argument, NULL, LOAD_FACTORS},
    {"tolerance", required_argument, NULL, TOLERANCE},
    {"max-memory", required_argument, NULL, MAX_MEMORY},
    {"max-comparisons", required_argument, NULL, MAX_COMPARISONS},
    {"json", no_argument, NULL, JSON},
    {"wide", no_argument, NULL, WIDE},
    {"svg", required_argument, NULL, SVG},
    {"flood", optional_argument, NULL, FLOOD},
    {"keys-out", required_argument, NULL, KEYS_OUT},
    {"search-time", required_argument, NULL, SEARCH_TIME},
    {"help", no_argument, NULL, 'h'},
    {"version", no_argument, NULL, VERSION},
    {"run", no_argument, NULL, RUN},
    {"output", required_argument, NULL, OUTPUT},
    {"error-exitcode", required_argument, NULL, ERROR_EXITCODE},
    {NULL, 0, NULL, 0},
};

/* What getopt_long() could not take, named as the user wrote it. */
static void fail_option(int option, char **argv) {
    const char *given = argv[optind - 1];
    if (option == ':') {
        fail_usage("option '%s' needs an argument", given);
    }
    if (optopt >= HASH) {
        /* A long option that takes no argument was given one. */
        for (const struct option *known = longs; known->name != NULL; ++known) {
            if (known->val == optopt) {
                fail_usage("option '--%s' takes no argument, but '%s' was given", known->name,
                           given);
            }
        }
    }
    if (optopt != 0) {
        fail_usage("unknown option '-%c'", optopt);
    }
    /* A long option that is unknown, or a prefix of more than one. */
    const size_t length = strcspn(given + 2, "=");
    size_t matches = 0;
    for (const struct option *known = longs; known->name != NULL; ++known) {
        matches += strncmp(known->name, given + 2, length) == 0;
    }
    if (strncmp(given, "--", 2) == 0 && matches > 1) {
        fail_usage("option '%s' is ambiguous", given);
    }
    fail_usage("unknown option '%s'", given);
}

void options_parse(int argc, char **argv, struct options *options) {
    memset(options, 0, sizeof *options);
    options->buckets = 128;
    options->load_factor = 0.75f;
    options->tolerance = CHECK_DEFAULT_TOLERANCE;
    options->max_memory = available_memory();
    options->max_comparisons = CHECK_DEFAULT_MAX_COMPARISONS;
    options->hash_timeout = 10.0;
    options->search_seconds = 10.0;
    options->error_exitcode = -1;
    /* With --run the program's own arguments follow it: options end at the
     * first word that is not one, as they do for env(1) or valgrind. */
    bool running = false;
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        running |= strcmp(argv[i], "--run") == 0;
    }
    int option;
    opterr = 0; /* the messages below name the option */
    while ((option = getopt_long(argc, argv, running ? "+:h" : ":h", longs, NULL)) != -1) {
        switch (option) {
        case HASH:
            want_named(options, optarg);
            break;
        case HASH_SO:
            want(options, (struct wanted_hash){NULL, optarg});
            ++options->hash_so_count;
            break;
        case HASH_TIMEOUT:
            options->hash_timeout = parse_number("--hash-timeout", optarg, 0.0, 86400.0, true,
                                                 "a number of seconds above 0");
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
            options->load_factor = parse_load_factor("--load-factor", optarg);
            options->load_factor_given = true;
            break;
        case LOAD_FACTORS:
            parse_load_factors(options, optarg);
            break;
        case TOLERANCE:
            options->tolerance = parse_number("--tolerance", optarg, 0.0, 1e300, false,
                                              "a percentage of 0 or more") /
                                 100.0;
            break;
        case MAX_MEMORY:
            if (!parse_size(optarg, &options->max_memory)) {
                fail_usage("--max-memory needs a size such as 512M or 4G, not '%s'", optarg);
            }
            break;
        case MAX_COMPARISONS:
            options->max_comparisons = parse_number("--max-comparisons", optarg, 1.0, 1e18, false,
                                                    "a number from 1 to 1e18");
            break;
        case JSON:
            options->json = true;
            break;
        case WIDE:
            options->wide = true;
            break;
        case SVG:
            options->svg = optarg;
            break;
        case FLOOD:
            options->flood = parse_flood(optarg);
            break;
        case KEYS_OUT:
            options->keys_out = optarg;
            break;
        case SEARCH_TIME:
            options->search_seconds = parse_number("--search-time", optarg, 0.0, 86400.0, true,
                                                   "a number of seconds above 0");
            break;
        case 'h':
            print_usage();
            break;
        case VERSION:
            print_version();
            break;
        case RUN:
            options->run = true;
            break;
        case OUTPUT:
            options->output = optarg;
            break;
        case ERROR_EXITCODE: {
            size_t code = 0;
            if (!parse_count(optarg, &code) || code > 255) {
                fail_usage("--error-exitcode needs a status from 0 to 255, not '%s'", optarg);
            }
            options->error_exitcode = (int)code;
            break;
        }
        default:
            fail_option(option, argv);
        }
    }
    options->first_file = optind;
    if (options->keys_out != NULL && options->flood == 0) {
        fail_usage("--keys-out writes the keys of --flood, which is not given");
    }
    if ((options->output != NULL || options->error_exitcode >= 0) && !options->run) {
        fail_usage("--output and --error-exitcode go with --run");
    }
    if (options->run && options->first_file == argc) {
        fail_usage("--run needs a program to run");
    }
    if (options->sweep) {
        options->sweep_count =
            settle_load_factors(options->sweep_factors, options->sweep_count, options->load_factor);
    }
}

/* Adds a row unless its function is judged already; rows[] has room for
 * every hash asked. */
static void add_row(struct options *options, const struct hash_row *row) {
    for (size_t i = 0; i < options->row_count && options->rows[i] != NULL; ++i) {
        if (options->rows[i]->function == row->function) {
            return; /* named twice */
        }
    }
    options->rows[options->row_count++] = row;
}

/* A row is named by its symbol, or by PATH:SYMBOL where another row has
 * that name. The full names are made once and live as long as the run. */
static void name_loaded(struct options *options) {
    bool *shared = calloc(options->hash_so_count + 1, sizeof *shared);
    options->names = calloc(options->hash_so_count + 1, sizeof(char *));
    if (shared == NULL || options->names == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    for (size_t i = 0; i < options->hash_so_count; ++i) {
        const struct hash_row *row = &options->loaded[i];
        for (size_t j = 0; j < options->row_count; ++j) {
            shared[i] |= options->rows[j] != row && strcmp(options->rows[j]->name, row->name) == 0;
        }
    }
    for (size_t i = 0; i < options->hash_so_count; ++i) {
        struct hash_row *row = &options->loaded[i];
        if (!shared[i]) {
            continue;
        }
        const size_t size = strlen(row->object) + strlen(row->name) + 2;
        char *full = malloc(size);
        if (full == NULL) {
            fail(EXIT_USAGE, "out of memory");
        }
        snprintf(full, size, "%s:%s", row->object, row->name);
        options->names[options->name_count++] = full;
        row->name = full;
    }
    free(shared);
}

void options_load(struct options *options) {
    const size_t most = options->wanted_count > 0 ? options->wanted_count : hash_row_count;
    options->rows = calloc(most + 1, sizeof(const struct hash_row *));
    options->loaded = calloc(options->hash_so_count + 1, sizeof *options->loaded);
    if (options->rows == NULL || options->loaded == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    size_t loaded = 0;
    for (size_t i = 0; i < options->wanted_count; ++i) {
        const struct wanted_hash *wanted = &options->wanted[i];
        if (wanted->builtin != NULL) {
            add_row(options, wanted->builtin);
            continue;
        }
        char why[4352];
        struct hash_row *row = &options->loaded[loaded];
        if (!plugin_load(wanted->hash_so, row, why, sizeof why)) {
            fail(EXIT_USAGE, "%s", why);
        }
        /* The argument now holds the path, the row's name the symbol. */
        wanted->hash_so[strrchr(wanted->hash_so, ':') - wanted->hash_so] = '\0';
        ++loaded;
        add_row(options, row);
    }
    options->hash_so_count = loaded;
    if (options->wanted_count == 0) {
        for (size_t i = 0; i < hash_row_count; ++i) {
            if (hash_rows[i].kind != HASH_WEAK) {
                add_row(options, &hash_rows[i]);
            }
        }
    }
    name_loaded(options);
}

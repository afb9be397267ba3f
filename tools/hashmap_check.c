/*
 * hashmap-check - judges hash functions and a load factor on the caller's
 * keys: it builds a real map with each hash, reads its chain lengths, and
 * tells what lookups cost against uniform hashing.
 *
 *   hashmap-check [OPTION]... [FILE]...
 *
 * Exit status: 0 when every hash is good, 1 when one is poor, 2 for bad
 * input or usage (or when memory runs out, or would), 3 when the map
 * disagrees with itself.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for getopt_long() */

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check_flood.h"
#include "check_hashes.h"
#include "check_keys.h"
#include "check_measure.h"
#include "check_output.h"
#include "check_plan.h"
#include "check_stats.h"

/* Parses the options, builds the list of hashes to judge, gathers the keys, measures every hash on
   them, and prints a table or one JSON object. Control runs straight down main(): options first,
   then the default hashes and row names, then either run_flood(), which returns early, or
   gather_keys(), judge_all() and the report. One struct options carries the settings, and the
   results array runs parallel to its hashes, index for index. Errors found along the way end the
   process through leave(), so the helpers return only on success. The chart stream is the one
   state shared outside the arguments, because leave() must be able to clean it up from anywhere. */
enum { EXIT_POOR = 1, EXIT_USAGE = 2, EXIT_INTERNAL = 3 };

/* This is a printf() format with exactly one %s, filled by print_usage() with the names of the
   generated sets. Any other percent sign added to the text must be written twice. */
static const char usage_text[] =
    "Usage: hashmap-check [OPTION]... [FILE]...\n"
    "Judge hash functions and a load factor for libhashmap on your keys.\n"
    "\n"
    "Keys are read one per line from each FILE, or from standard input when there\n"
    "is no FILE or FILE is -; a trailing carriage return is dropped, empty lines are\n"
    "not keys, and a key that repeats counts once. For each hash, every key goes\n"
    "into a map made with hm_create(BUCKETS, hash, LOAD_FACTOR), and what its\n"
    "lookups cost in string comparisons is tested against uniform hashing. A hash\n"
    "is poor when lookups cost significantly (p < 0.001) and materially (TOLERANCE)\n"
    "more than uniform hashing gives, or when its longest chain is one that uniform\n"
    "hashing gives with probability below 1e-6.\n"
    "\n"
    "  --hash=NAME[,NAME]...   the built-in hashes to judge (default: fnv1a to\n"
    "                          siphash24, unless --hash-so is given)\n"
    "  --hash-so=PATH:SYMBOL   also judge uint64_t SYMBOL(const char *) from the\n"
    "                          shared object PATH; may be repeated\n"
    "  --words                 take each run of ASCII letters and digits as a key\n"
    "  --generate=SET:N        judge the first N keys of a generated set instead of\n"
    "                          reading any: %s\n"
    "  --buckets=N             the buckets asked of hm_create (default 128)\n"
    "  --load-factor=F         the maximum load factor, above 0 (default 0.75)\n"
    "  --tolerance=PCT         the extra cost per hit that is not yet poor (default 5)\n"
    "  --max-memory=SIZE       refuse runs that need more, e.g. 512M or 4G (default:\n"
    "                          the memory available)\n"
    "  --json                  write one JSON object instead of the table\n"
    "  --wide                  show every column of the table\n"
    "  --svg=FILE              also draw the chain lengths into FILE\n"
    "  -h, --help              show this help and exit\n"
    "\n"
    "  --flood[=N]             read no keys: craft N keys (default 10000, at most\n"
    "                          100000) that share a bucket under each hash, and time\n"
    "                          their insertion against random keys and against the\n"
    "                          same keys under SipHash with a secret random key\n"
    "  --keys-out=DIR          with --flood, write the crafted keys to DIR/HASH.txt\n"
    "  --search-time=SECONDS   with --flood, how long a search for keys may run on\n"
    "                          all CPUs (default 10)\n"
    "\n"
    "Built-in hashes: fnv1a djb2 sdbm murmur3 xxh3 wyhash siphash13 siphash24.\n"
    "first-byte and byte-sum are deliberately weak, for contrast: they are judged\n"
    "only when named, to show what a poor hash looks like. siphash13 and siphash24\n"
    "use a published key here; keyed with a secret one, they resist --flood.\n"
    "Exit status: 0 if every hash is good, 1 if any is poor, 2 for bad input or\n"
    "usage, 3 for an internal inconsistency. See hashmap-check(1).\n";

/* The settings of one run. It owns the hashes array and the full names, which free_options()
   releases; its other strings point into argv and are never freed. */
struct options {
    /* One row per distinct function, in the order given, which is also the order of the results. */
    struct judged_hash *hashes;
    size_t hash_count;
    char **full_names; /* the PATH:SYMBOL names made for rows that share a symbol */
    size_t full_name_count;
    bool named; /* --hash was given */
    bool words;
    /* The raw SET:N text, split only in generate_keys(); NULL when keys are read. */
    const char *generate;
    size_t buckets;
    float load_factor;
    /* A fraction, not the percentage that the user types: 5 is held as 0.05. */
    double tolerance;
    /* In bytes. It is a double so that it compares directly with run_bytes(), which may answer
       infinity. */
    double max_memory;
    bool json;
    bool wide;
    const char *svg;
    size_t flood; /* keys to craft; 0 without --flood */
    const char *keys_out;
    double search_seconds;
};

/* The limit of 100000 is also spelled out in parse_flood()'s message and in the usage text, so the
   three must change together. */
enum { default_flood = 10000, max_flood = 100000, flood_rounds = 3 };

/* The chart is opened before any work, so that a path that cannot be
 * written fails at once. A file that existed is only emptied when the
 * chart is written; one that the run made is removed if the run fails. */
static FILE *chart;
/* Borrowed from argv, and set only once the chart is open. */
static const char *chart_path;
static bool chart_made;

/* Every failure after the chart may have been opened must exit through here rather than through
   exit(), or a half-made chart would stay behind. It does nothing extra while chart is NULL, so it
   also serves failures that come before open_chart() or after finish_chart(). */
static void leave(int status) {
    if (chart != NULL) {
        fclose(chart);
        if (chart_made) {
            remove(chart_path);
        }
    }
    exit(status);
}

/* The format must take exactly one string. Callers with nothing to insert pass "%s" as the format
   and the whole message as the detail. It does not return, and callers rely on that: they use the
   refused value without a further test. */
static void fail_usage(const char *format, const char *detail) {
    fputs("hashmap-check: ", stderr);
    fprintf(stderr, format, detail);
    fputs("\nTry 'hashmap-check --help' for more information.\n", stderr);
    leave(EXIT_USAGE);
}

/* The message is printed as data, so text built from paths or symbols may hold percent signs. Like
   fail_usage(), it does not return. */
static void fail(const char *message, int status) {
    fprintf(stderr, "hashmap-check: %s\n", message);
    leave(status);
}

static void print_usage(void) {
    char sets[128] = "";
    size_t at = 0;
    /* snprintf() returns the length it wanted, not what it wrote, so `at` can pass the end of the
       buffer. The test against sizeof stops the loop then, before the subtraction below could wrap
       round. */
    for (size_t i = 0; key_generator_name(i) != NULL && at < sizeof sets; ++i) {
        at += (size_t)snprintf(sets + at, sizeof sets - at, "%s%s", i > 0 ? ", " : "",
                               key_generator_name(i));
    }
    printf(usage_text, sets);
}

/* A decimal count; false for anything else, a sign or spaces included. */
static bool parse_count(const char *text, size_t *count) {
    char *end;
    unsigned long long value;
    /* strtoull() would skip leading spaces and accept a sign, turning "-1" into a huge value.
       Requiring a digit first rules out both, and the empty text too. */
    if (text[0] < '0' || text[0] > '9') {
        return false;
    }
    /* strtoull() reports overflow only through errno and never clears it, so an old error would
       otherwise refuse a good number. */
    errno = 0;
    value = strtoull(text, &end, 10);
    /* The end test refuses trailing text such as "12k". The last test matters where size_t is
       narrower than unsigned long long. On failure *count keeps its old value. */
    if (errno != 0 || *end != '\0' || value > SIZE_MAX) {
        return false;
    }
    *count = (size_t)value;
    return true;
}

/* Appends a copy of the row, unless its function is already listed. Rows are compared by function
   pointer and not by name, so two different functions may share a name, which name_loaded_hashes()
   sorts out later. */
static void add_hash(struct options *options, struct judged_hash hash) {
    for (size_t i = 0; i < options->hash_count; ++i) {
        if (options->hashes[i].function == hash.function) {
            return; /* named twice */
        }
    }
    /* The result goes to a separate pointer first; options->hashes changes only once the array has
       grown. */
    struct judged_hash *grown =
        realloc(options->hashes, (options->hash_count + 1) * sizeof *options->hashes);
    if (grown == NULL) {
        fail("out of memory", EXIT_USAGE);
    }
    options->hashes = grown;
    options->hashes[options->hash_count++] = hash;
}

/* The NULL object marks the row as built in. name_loaded_hashes() depends on it to leave such rows
   under their plain names. */
static void add_builtin(struct options *options, const struct check_hash *hash) {
    add_hash(options, (struct judged_hash){hash->name, hash->function, hash->kind, NULL});
}

static void add_named_hashes(struct options *options, char *list) {
    /* strtok() writes into the argument and skips empty fields, so "fnv1a,,djb2" yields two names
       and "," yields none. */
    for (char *name = strtok(list, ","); name != NULL; name = strtok(NULL, ",")) {
        const struct check_hash *hash = check_hash_find(name);
        if (hash == NULL) {
            fail_usage("unknown hash '%s'", name);
        }
        add_builtin(options, hash);
    }
    if (options->hash_count == 0) {
        fail_usage("%s", "--hash needs the name of a hash");
    }
    /* Tells main() that hashes were chosen by name, so the default set is not added. */
    options->named = true;
}

/* The name and object of the new row point into the argument itself, which lives as long as the
   process, so nothing is copied. */
static void add_loaded_hash(struct options *options, char *path_symbol) {
    char why[4352];
    const hm_hash_fn function = check_hash_load(path_symbol, why, sizeof why);
    if (function == NULL) {
        fail(why, EXIT_USAGE);
    }
    /* The last colon is the separator, so the path may hold colons of its own: "./a:b.so:h" splits
       into "./a:b.so" and "h". The split comes after the load, which needs the argument whole. */
    char *colon = strrchr(path_symbol, ':');
    *colon = '\0'; /* the argument now holds the path, colon + 1 the symbol */
    add_hash(options, (struct judged_hash){colon + 1, function, HASH_UNKEYED, path_symbol});
}

/* A row is named by its symbol, or by PATH:SYMBOL where another row has
 * that name. The full names are made once and live as long as the run. */
static void name_loaded_hashes(struct options *options) {
    /* One flag per row; the extra element keeps the size above zero. */
    bool *shared = calloc(options->hash_count + 1, sizeof *shared);
    if (shared == NULL) {
        fail("out of memory", EXIT_USAGE);
    }
    /* All clashes are found before any row is renamed. Renaming while searching would hide them:
       with a.so:h and b.so:h, once the first had its full name, the second "h" would look unique
       and stay short. */
    for (size_t i = 0; i < options->hash_count; ++i) {
        for (size_t j = 0; j < options->hash_count; ++j) {
            /* Only loaded rows are flagged. If a loaded symbol is called djb2 while the built-in
               djb2 is also listed, the loaded row gets its full name and the built-in keeps its
               own. */
            shared[i] |= options->hashes[i].object != NULL && j != i &&
                         strcmp(options->hashes[j].name, options->hashes[i].name) == 0;
        }
    }
    for (size_t i = 0; i < options->hash_count; ++i) {
        struct judged_hash *hash = &options->hashes[i];
        if (!shared[i]) {
            continue;
        }
        /* The 2 is for the colon and the terminating NUL: "a.so" and "h" need 4 + 1 + 2 = 7 bytes. */
        const size_t size = strlen(hash->object) + strlen(hash->name) + 2;
        char *full = malloc(size);
        char **names = realloc(options->full_names, (options->full_name_count + 1) * sizeof *names);
        if (full == NULL || names == NULL) {
            fail("out of memory", EXIT_USAGE);
        }
        snprintf(full, size, "%s:%s", hash->object, hash->name);
        options->full_names = names;
        /* The name is recorded here because the rows mix names from malloc(), argv and the
           built-in table; free_options() frees exactly what this list holds. */
        options->full_names[options->full_name_count++] = full;
        hash->name = full;
    }
    free(shared);
}

static float parse_load_factor(const char *text) {
    char *end;
    errno = 0;
    const float value = strtof(text, &end);
    /* The end test refuses trailing text, errno refuses values outside float's range such as 1e99,
       and the comparison refuses zero and negative numbers. */
    if (text[0] == '\0' || *end != '\0' || errno != 0 || isnan(value) || !(value > 0.0f)) {
        fail_usage("--load-factor needs a number above 0, not '%s'", text);
    }
    return value;
}

static double parse_tolerance(const char *text) {
    char *end;
    const double value = strtod(text, &end);
    /* The comparison is written as a negation so that NaN, for which every comparison is false, is
       refused as well. */
    if (text[0] == '\0' || *end != '\0' || !(value >= 0.0) || !isfinite(value)) {
        fail_usage("--tolerance needs a percentage of 0 or more, not '%s'", text);
    }
    return value / 100.0;
}

/* --flood's optional count. */
static size_t parse_flood(const char *text) {
    size_t count = default_flood;
    /* The text is NULL for a plain --flood, which takes the default. A count must be attached with
       "=": in "--flood 500" the 500 is left as an operand, and run_flood() refuses it as a FILE. */
    if (text != NULL && (!parse_count(text, &count) || count < 2 || count > max_flood)) {
        fail_usage("--flood takes from 2 to 100000 keys, not '%s'", text);
    }
    return count;
}

static double parse_seconds(const char *text) {
    char *end;
    const double value = strtod(text, &end);
    /* Both tests are negated so that NaN fails them. The upper bound is one day, 86400 seconds. */
    if (text[0] == '\0' || *end != '\0' || !(value > 0.0) || !(value <= 86400.0)) {
        fail_usage("--search-time needs a number of seconds above 0, not '%s'", text);
    }
    return value;
}

/* Returns the index in argv of the first FILE. */
static int parse_options(int argc, char **argv, struct options *options) {
    enum {
        /* Long options start above the range of a char, so they cannot collide with 'h', ':' or
           '?' from getopt_long(). */
        HASH = 256,
        HASH_SO,
        WORDS,
        GENERATE,
        BUCKETS,
        LOAD_FACTOR,
        TOLERANCE,
        MAX_MEMORY,
        JSON,
        WIDE,
        SVG,
        FLOOD,
        KEYS_OUT,
        SEARCH_TIME
    };
    static const struct option longs[] = {
        {"hash", required_argument, NULL, HASH},
        {"hash-so", required_argument, NULL, HASH_SO},
        {"words", no_argument, NULL, WORDS},
        {"generate", required_argument, NULL, GENERATE},
        {"buckets", required_argument, NULL, BUCKETS},
        {"load-factor", required_argument, NULL, LOAD_FACTOR},
        {"tolerance", required_argument, NULL, TOLERANCE},
        {"max-memory", required_argument, NULL, MAX_MEMORY},
        {"json", no_argument, NULL, JSON},
        {"wide", no_argument, NULL, WIDE},
        {"svg", required_argument, NULL, SVG},
        {"flood", optional_argument, NULL, FLOOD},
        {"keys-out", required_argument, NULL, KEYS_OUT},
        {"search-time", required_argument, NULL, SEARCH_TIME},
        {"help", no_argument, NULL, 'h'},
        {NULL, 0, NULL, 0},
    };
    int option;
    opterr = 0; /* the messages below name the option */
    /* The leading colon in ":h" makes getopt_long() return ':' for a missing argument, apart from
       '?' for an unknown option, so that each gets its own message. */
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
            options->load_factor = parse_load_factor(optarg);
            break;
        case TOLERANCE:
            options->tolerance = parse_tolerance(optarg);
            break;
        case MAX_MEMORY:
            if (!parse_size(optarg, &options->max_memory)) {
                fail_usage("--max-memory needs a size such as 512M or 4G, not '%s'", optarg);
            }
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
            options->search_seconds = parse_seconds(optarg);
            break;
        case 'h':
            print_usage();
            /* A plain exit() is enough here: the chart is opened only after all options are
               parsed. */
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

/* ---- what a run needs ------------------------------------------------------- */

/* The memory a run of `count` keys takes at its peak: the key set, one
 * judged map at a time, the keys' hashes, and the chains counted beside. */
static double run_bytes(const struct options *options, size_t count, double entries) {
    unsigned log2_set = 0;
    unsigned log2_map = 0;
    final_log2_capacity(128, 0.75f, count, &log2_set);
    /* No table within the size limit can hold the keys at this load factor. Infinity fails every
       comparison with a limit, and check_run_fits() recognises it to word its message. */
    if (!final_log2_capacity(options->buckets, options->load_factor, count, &log2_map)) {
        return INFINITY;
    }
    const double keys = entries + table_bytes(log2_set) + 8.0 * (double)count;
    /* 24 bytes a key and two arrays of 8 bytes a bucket: 1000 keys with log2_map at 11 take 24000
       + 2 * 16384 = 56768 bytes. */
    const double beside = 24.0 * (double)count + 2.0 * ldexp(8.0, (int)log2_map);
    return keys + map_bytes(count, entries, options->buckets, options->load_factor) + beside;
}

/* The smallest load factor, from the one asked for up, at which `count`
 * keys fit; 0 when none does. */
static double load_factor_that_fits(const struct options *options, size_t count, double entries) {
    /* A shallow copy, in which only the load factor changes; the caller's options stay as they
       are. */
    struct options trial = *options;
    double low = log10((double)options->load_factor);
    double high = 9.0;
    trial.load_factor = 1e9f;
    /* Tries the top of the range first. If even that needs too much, the keys themselves are too
       large and no load factor helps. Otherwise `high` starts as a factor that fits. */
    if (run_bytes(&trial, count, entries) > options->max_memory) {
        return 0.0;
    }
    /* Bisects the exponent rather than the factor, since the range spans many powers of ten.
       `high` moves only to points that were found to fit, so it is the end to answer with. */
    for (int step = 0; step < 60; ++step) {
        trial.load_factor = (float)pow(10.0, (low + high) / 2.0);
        if (run_bytes(&trial, count, entries) > options->max_memory) {
            low = (low + high) / 2.0;
        } else {
            high = (low + high) / 2.0;
        }
    }
    /* Two significant digits, rounded up so that the advice holds. */
    const double factor = pow(10.0, high);
    /* The unit is the place of the second significant digit. A factor of 3.14 gives a unit of 0.1
       and is rounded up to 3.2; 47.3 gives a unit of 1 and becomes 48. */
    const double unit = pow(10.0, floor(log10(factor)) - 1.0);
    return ceil(factor / unit) * unit;
}

/* Refuses, with what would fit, a run that needs more memory than allowed. */
static void check_run_fits(const struct options *options, size_t count, double entries,
                           const char *what) {
    const double need = run_bytes(options, count, entries);
    /* The normal way out; everything below only composes the refusal and ends the run. */
    if (need <= options->max_memory) {
        return;
    }
    char limit[32];
    char needed[64];
    char advice[128];
    format_bytes(limit, sizeof limit, options->max_memory);
    if (isfinite(need)) {
        format_bytes(needed, sizeof needed, need);
    } else {
        snprintf(needed, sizeof needed, "a table of more than 2^%d buckets",
                 CHECK_MAX_LOG2_CAPACITY);
    }
    /* A higher load factor is advised first, as it keeps all the keys. Only when none fits is the
       number of keys searched for. */
    const double factor = load_factor_that_fits(options, count, entries);
    if (factor > 0.0) {
        snprintf(advice, sizeof advice, "--load-factor=%g or more fits", factor);
    } else {
        size_t low = 0;
        size_t high = count;
        /* `high` stays at a count that does not fit, and `low` at one that does or at 0, which is
           not tested. They close in until they are neighbours. */
        while (low + 1 < high) { /* the most keys of this size that fit */
            const size_t middle = low + (high - low) / 2;
            /* A smaller set is taken to have keys of the same average size, so the entry bytes
               shrink in proportion: 8000 bytes for 100 keys count as 4000 for 50. The count must
               not be 0 here, which the callers see to. */
            if (run_bytes(options, middle, entries / (double)count * (double)middle) <=
                options->max_memory) {
                low = middle;
            } else {
                high = middle;
            }
        }
        snprintf(advice, sizeof advice, "at most %zu such keys fit", low);
    }
    fprintf(stderr,
            "hashmap-check: %zu keys %s at load factor %g would need %s, and %s of memory is "
            "available (--max-memory); %s\n",
            count, what, (double)options->load_factor, needed, limit, advice);
    leave(EXIT_USAGE);
}

/* ---- reading ------------------------------------------------------------------ */

static void fail_keys(enum key_set_status status, const char *source, const char *why,
                      const struct options *options) {
    char limit[32];
    switch (status) {
    case KEYS_OK:
        return;
    case KEYS_READ_ERROR:
        /* Uses errno as the failed open or read left it, so nothing that may change errno should
           come between that failure and this call. */
        fprintf(stderr, "hashmap-check: %s: %s\n", source, strerror(errno));
        leave(EXIT_USAGE);
        break;
    case KEYS_OVER_LIMIT:
        format_bytes(limit, sizeof limit, options->max_memory);
        fprintf(stderr,
                "hashmap-check: %s: the distinct keys need more than the %s of memory available "
                "(--max-memory)\n",
                source, limit);
        leave(EXIT_USAGE);
        break;
    case KEYS_UNKNOWN:
        fail_usage("%s", why);
        break;
    case KEYS_NO_MEMORY:
        fail("out of memory", EXIT_USAGE);
    }
}

static void generate_keys(struct key_set *keys, const struct options *options) {
    char set[64];
    size_t count = 0;
    char why[192];
    const char *colon = strchr(options->generate, ':');
    /* Keeps the name to 63 characters, which with its NUL just fills the buffer. The colon is the
       first one, so the rest must be the count alone. */
    if (colon == NULL || colon - options->generate >= (long)sizeof set) {
        fail_usage("--generate needs SET:N, not '%s'", options->generate);
    }
    snprintf(set, sizeof set, "%.*s", (int)(colon - options->generate), options->generate);
    if (!parse_count(colon + 1, &count) || count == 0) {
        fail_usage("--generate needs a count above 0, not '%s'", colon + 1);
    }
    /* The check runs before any key is made and counts every key at the longest length, an upper
       bound. A longest of 0 skips it and leaves the verdict to key_set_generate(). */
    const size_t longest = key_generator_longest(set, count);
    if (longest > 0) {
        char what[96];
        snprintf(what, sizeof what, "from --generate=%s", set);
        check_run_fits(options, count, (double)count * (double)entry_bytes(longest), what);
    }
    fail_keys(key_set_generate(keys, set, count, why, sizeof why), "--generate", why, options);
}

/* Reads the keys that the options and operands name; exits on failure. */
static void gather_keys(struct key_set *keys, const struct options *options, int first, int argc,
                        char **argv) {
    if (!key_set_init(keys, options->max_memory)) {
        fail("out of memory", EXIT_USAGE);
    }
    if (options->generate != NULL) {
        if (first < argc) {
            fail_usage("--generate reads no FILE, but '%s' was given", argv[first]);
        }
        /* Operands were refused above, so the loop over files below has nothing to do, as it also
           has when standard input was read by default. */
        generate_keys(keys, options);
    } else if (first == argc) {
        fail_keys(key_set_read(keys, stdin, "standard input", options->words), "standard input",
                  NULL, options);
    }
    for (int i = first; i < argc; ++i) {
        const bool is_stdin = strcmp(argv[i], "-") == 0;
        FILE *in = is_stdin ? stdin : fopen(argv[i], "r");
        if (in == NULL) {
            fail_keys(KEYS_READ_ERROR, argv[i], NULL, options);
        }
        fail_keys(key_set_read(keys, in, argv[i], options->words), argv[i], NULL, options);
        /* Standard input is not opened here, so it is not closed either. */
        if (!is_stdin) {
            fclose(in);
        }
    }
    /* Only a warning: the run goes on with the keys as they were cut short. */
    if (keys->nul_lines > 0) {
        fprintf(stderr,
                "hashmap-check: %s:%zu: the line holds a NUL byte, which ends its key as it would "
                "end it in the map (%zu such lines)\n",
                keys->first_nul_source, keys->first_nul_line, keys->nul_lines);
    }
    if (keys->count == 0) {
        fail("no keys in the input", EXIT_USAGE);
    }
    /* Comes after the last source, once the set is complete, and before anything measures it. */
    if (!key_set_finish(keys)) {
        fail("out of memory", EXIT_USAGE);
    }
    /* Generated sets were checked before they were made. For keys that were read, the count and
       size are known only now, and the maps to come need memory beyond the key set's own. */
    if (options->generate == NULL) {
        check_run_fits(options, keys->count, keys->entries, "from the input");
    }
}

static void open_chart(const char *path) {
    /* O_EXCL tells a new file from an existing one, which decides whether leave() may remove it.
       The flag is set from this first attempt, before the second could blur the difference. */
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    chart_made = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        /* Opened without O_TRUNC, so that a run that fails before finish_chart() leaves the old
           contents alone. */
        fd = open(path, O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0 || (chart = fdopen(fd, "w")) == NULL) {
        fprintf(stderr, "hashmap-check: %s: %s\n", path, strerror(errno));
        exit(EXIT_USAGE);
    }
    chart_path = path;
}

static void finish_chart(const struct check_run *run) {
    struct stat file;
    /* Only a regular file is emptied; a pipe or a device cannot be truncated, and the test lets
       those be written directly. */
    if (fstat(fileno(chart), &file) == 0 && S_ISREG(file.st_mode) &&
        ftruncate(fileno(chart), 0) != 0) {
        fprintf(stderr, "hashmap-check: %s: %s\n", chart_path, strerror(errno));
        leave(EXIT_USAGE);
    }
    write_svg(chart, run);
    /* The error flag is read before fclose(), after which the stream may no longer be touched.
       fclose() itself reports a failure of the last flush. */
    const bool failed = ferror(chart) != 0;
    if (fclose(chart) != 0 || failed) {
        /* The stream is closed even when fclose() fails, so leave() must not see it and close it
           again. */
        chart = NULL;
        fprintf(stderr, "hashmap-check: %s: %s\n", chart_path, strerror(errno));
        leave(EXIT_USAGE);
    }
    chart = NULL;
}

static void judge_all(const struct options *options, const struct key_set *keys,
                      struct hash_result *results) {
    for (size_t i = 0; i < options->hash_count; ++i) {
        char why[512];
        /* Results are stored at the index of their hash, which the timing below and the report
           rely on. */
        switch (measure_hash(keys, &options->hashes[i], options->buckets, options->load_factor,
                             options->tolerance, &results[i], why, sizeof why)) {
        case MEASURE_OK:
            break;
        case MEASURE_INCONSISTENT:
            fprintf(stderr, "hashmap-check: internal error: %s\n", why);
            leave(EXIT_INTERNAL);
            break;
        default:
            fail(why, EXIT_USAGE);
        }
    }
    /* Timing takes all the results at once, so it runs after the last hash has been measured. */
    if (!time_hashes(keys, results, options->hash_count)) {
        fail("out of memory", EXIT_USAGE);
    }
}

/* --flood: no keys are read; each hash gets keys crafted against it. */
static int run_flood(const struct options *options, int first, int argc, char **argv) {
    if (first < argc) {
        fail_usage("--flood reads no FILE, but '%s' was given", argv[first]);
    }
    if (options->generate != NULL || options->words || options->svg != NULL) {
        fail_usage("%s", "--flood makes its own keys: --generate, --words and --svg do not apply");
    }
    /* The longest crafted keys are MurmurHash3's: 32 bytes a stage. */
    size_t stages = 1;
    /* Finds the smallest number of stages, at least 1, whose power of two reaches the count. For
       10000 keys it is 14, since 2^13 is 8192 and 2^14 is 16384, which makes the longest key 448
       bytes. */
    while (((size_t)1 << stages) < options->flood) {
        ++stages;
    }
    /* Counts every key at that longest length, so the estimate holds whichever hash is attacked. */
    check_run_fits(options, options->flood,
                   (double)options->flood * (double)entry_bytes(32 * stages), "for --flood");
    struct flood_result *results = calloc(options->hash_count + 1, sizeof *results);
    if (results == NULL) {
        fail("out of memory", EXIT_USAGE);
    }
    int status = EXIT_SUCCESS;
    for (size_t i = 0; i < options->hash_count; ++i) {
        char why[512];
        switch (flood_hash(&options->hashes[i], options->flood, options->buckets,
                           options->load_factor, options->search_seconds, flood_rounds, &results[i],
                           why, sizeof why)) {
        case FLOOD_OK:
            break;
        case FLOOD_NOT_SHARED:
            fprintf(stderr, "hashmap-check: internal error: %s\n", why);
            leave(EXIT_INTERNAL);
            break;
        case FLOOD_TOO_FEW:
            fail(why, EXIT_USAGE);
            break;
        case FLOOD_NO_MEMORY:
            fail("out of memory", EXIT_USAGE);
        }
        /* Written as soon as each hash is done, so the files of earlier hashes remain if a later
           one fails. */
        if (options->keys_out != NULL &&
            !write_flood_keys(options->keys_out, &results[i], why, sizeof why)) {
            fail(why, EXIT_USAGE);
        }
    }
    if (options->json) {
        write_flood_json(stdout, results, options->hash_count, options->flood, options->buckets,
                         options->load_factor);
    } else {
        write_flood_table(stdout, results, options->hash_count, options->flood, options->buckets,
                          options->load_factor, flood_rounds);
    }
    /* Output is buffered, so a full disk may show only at the flush. Here, unlike in judging, a
       poor hash has no effect on the exit status. */
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "hashmap-check: writing output: %s\n", strerror(errno));
        status = EXIT_USAGE;
    }
    for (size_t i = 0; i < options->hash_count; ++i) {
        flood_result_free(&results[i]);
    }
    free(results);
    return status;
}

/* Must come after the report, since rows may be named by the strings freed here. */
static void free_options(struct options *options) {
    free(options->hashes);
    for (size_t i = 0; i < options->full_name_count; ++i) {
        free(options->full_names[i]);
    }
    free(options->full_names);
}

int main(int argc, char **argv) {
    /* Members not named here start as zero, NULL or false, which the code reads as "not given". */
    struct options options = {
        .buckets = 128,
        .load_factor = 0.75f,
        .tolerance = CHECK_DEFAULT_TOLERANCE,
        .search_seconds = 10.0,
    };
    struct key_set keys;
    check_guard_install();
    if (!check_private_hash_init()) {
        fail("cannot draw a random key for the tool's own maps (getrandom)", EXIT_USAGE);
    }
    /* Set before the options are parsed, so that --max-memory replaces it. */
    options.max_memory = available_memory();
    const int first = parse_options(argc, argv, &options);
    /* The defaults are added only when neither --hash nor --hash-so supplied a row. Weak hashes
       are left out and must be asked for by name. */
    if (!options.named && options.hash_count == 0) {
        for (size_t i = 0; i < check_hash_count; ++i) {
            if (check_hashes[i].kind != HASH_WEAK) {
                add_builtin(&options, &check_hashes[i]);
            }
        }
    }
    /* Waits until the list is complete, because a clash can come from any later option. */
    name_loaded_hashes(&options);
    if (options.keys_out != NULL && options.flood == 0) {
        fail_usage("%s", "--keys-out writes the keys of --flood, which is not given");
    }
    /* Branches off before the chart is opened and the key set is initialised, so this path has
       neither to clean up. */
    if (options.flood > 0) {
        const int flood_status = run_flood(&options, first, argc, argv);
        free_options(&options);
        return flood_status;
    }
    if (options.svg != NULL) {
        open_chart(options.svg);
    }
    gather_keys(&keys, &options, first, argc, argv);

    /* There is always a hash to judge; the + 1 only spares calloc() a zero. */
    struct hash_result *results = calloc(options.hash_count + 1, sizeof *results);
    if (results == NULL) {
        fail("out of memory", EXIT_USAGE);
    }
    judge_all(&options, &keys, results);
    int status = EXIT_SUCCESS;
    for (size_t i = 0; i < options.hash_count; ++i) {
        /* Once poor, the status stays so: a poor hash followed by a good one still exits with 1. */
        status = results[i].verdict.poor ? EXIT_POOR : status;
    }

    /* The members are set by position, so their order here must follow the declaration of struct
       check_run. */
    const struct check_run run = {keys.count,
                                  keys.read,
                                  options.generate != NULL ? "keys generated"
                                  : options.words          ? "words read"
                                                           : "lines read",
                                  options.buckets,
                                  options.load_factor,
                                  options.tolerance,
                                  results,
                                  options.hash_count,
                                  recommend(results, options.hash_count, options.tolerance)};
    if (options.json) {
        write_json(stdout, &run);
    } else {
        write_table(stdout, &run, options.wide);
    }
    /* The chart is finished before standard output is flushed; if the chart fails, leave() ends
       the run with status 2. */
    if (chart != NULL) {
        finish_chart(&run);
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "hashmap-check: writing output: %s\n", strerror(errno));
        /* A report that could not be written outranks the verdict, so this replaces even
           EXIT_POOR. */
        status = EXIT_USAGE;
    }

    for (size_t i = 0; i < options.hash_count; ++i) {
        hash_result_free(&results[i]);
    }
    free(results);
    free_options(&options);
    key_set_free(&keys);
    return status;
}

#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for getopt_long() */

#include "options.h"

#include <errno.h>
#include <float.h>
#include <getopt.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/finish.h"
#include "core/keys.h"
#include "core/machine.h"
#include "core/plan.h"
#include "core/stats.h"
#include "output/units.h"
#include "record.h"

#ifndef HASHMAP_VERSION
/* The build may define the version; without one, --version prints this word. */
#define HASHMAP_VERSION "unknown"
#endif

/* ---- reading values -------------------------------------------------------------- */

/* A decimal count; false for anything else, a sign or spaces included. */
static bool parse_count(const char *text, size_t *count) {
    char *end;
    unsigned long long value;
    /* strtoull() would skip leading spaces and accept a sign, turning -1 into a huge count. Asking
       for a digit first rules out both, and the empty string too. */
    if (text[0] < '0' || text[0] > '9') {
        return false;
    }
    errno = 0;
    value = strtoull(text, &end, 10);
    /* errno catches a number too large for strtoull(), which is why it is cleared before the call,
       and the test of *end catches trailing text, as in 12x. On failure *count is left as it was. */
    if (errno != 0 || *end != '\0' || value > SIZE_MAX) {
        return false;
    }
    *count = (size_t)value;
    return true;
}

/* A number within [low, high], or (with `above`) above low. */
static double parse_number(const char *option, const char *text, double low, double high,
                           bool above, const char *what) {
    char *end;
    errno = 0;
    const double value = strtod(text, &end);
    /* The range tests are negated comparisons, so that a value passes only when the comparison
       holds. With a low of 0, above decides whether 0 itself is taken: --tolerance takes it,
       --interval does not. The high end is always included. */
    if (text[0] == '\0' || *end != '\0' || errno == ERANGE || isnan(value) ||
        (above ? !(value > low) : !(value >= low)) || !(value <= high)) {
        fail_usage("%s needs %s, not '%s'", option, what, text);
    }
    return value;
}

/* A load factor: a finite number above 0 that a float holds. */
static float parse_load_factor(const char *option, const char *text) {
    char *end;
    errno = 0;
    const double value = strtod(text, &end);
    /* A number too large for a double comes back from strtod() as infinity and is refused here;
       one so small that it becomes 0 fails the last test. */
    if (text[0] == '\0' || *end != '\0' || !isfinite(value) || !(value > 0.0)) {
        fail_usage("%s needs a finite number above 0, not '%s'", option, text);
    }
    /* 1e39 is finite as a double but beyond any float, so the range is checked before the
       conversion at the end. */
    if (value > FLT_MAX) {
        fail_usage("%s: '%s' is more than a float holds (at most %g)", option, text,
                   (double)FLT_MAX);
    }
    /* Without this, a value such as 1e-50 would become 0 as a float, and a load factor has to stay
       above 0. */
    if (value < FLT_TRUE_MIN) {
        fail_usage("%s: '%s' is less than a float holds above 0 (at least %g)", option, text,
                   (double)FLT_TRUE_MIN);
    }
    return (float)value;
}

/* ---- taking each option ---------------------------------------------------------- */

static void want(struct options *options, struct wanted_hash hash) {
    /* The list starts as NULL from the memset() in options_parse(), so the first realloc()
       allocates it. Hashes from --hash and --hash-so share this one list in the order given, and a
       hash named twice is entered twice. */
    struct wanted_hash *grown =
        realloc(options->wanted, (options->wanted_count + 1) * sizeof *options->wanted);
    if (grown == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    options->wanted = grown;
    options->wanted[options->wanted_count++] = hash;
}

/* Adds each named hash to the wanted list. strtok() writes into the command line's own word and
   skips empty names, so a,,b gives two hashes, while a lone comma gives none and is refused by the
   count at the end. */
static void take_hash(struct options *options, char *list) {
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

/* The text is kept as a pointer into argv and is not split here. In a wanted_hash either the row
   or this text is set, which tells a built-in hash from one in a shared object. */
static void take_hash_so(struct options *options, char *text) {
    want(options, (struct wanted_hash){NULL, text});
    ++options->hash_so_count;
}

static void take_hash_timeout(struct options *options, char *text) {
    options->hash_timeout =
        parse_number("--hash-timeout", text, 0.0, 86400.0, true, "a number of seconds above 0");
}

/* How keys are cut: --words and --null each say it, so one of them. */
static void take_split(struct options *options, enum key_split split) {
    /* KEYS_BY_LINE stands for neither option given yet. Repeating the same option is accepted;
       only the other one is refused, whichever comes first. */
    if (options->split != KEYS_BY_LINE && options->split != split) {
        fail_usage("--words and -z/--null each say how keys are cut: give one of them");
    }
    options->split = split;
}

static void take_words(struct options *options, char *text) {
    (void)text;
    take_split(options, KEYS_BY_WORD);
}

static void take_null(struct options *options, char *text) {
    (void)text;
    take_split(options, KEYS_BY_NUL);
}

/* SET:N, the set checked when the keys are made. */
static void take_generate(struct options *options, char *text) {
    const char *colon = strchr(text, ':');
    /* No set before the colon would read as no --generate at all. */
    if (colon == NULL || colon == text || colon - text >= (long)sizeof options->generate_set) {
        fail_usage("--generate needs SET:N, not '%s'", text);
    }
    snprintf(options->generate_set, sizeof options->generate_set, "%.*s", (int)(colon - text),
             text);
    if (!parse_count(colon + 1, &options->generate_count) || options->generate_count == 0) {
        fail_usage("--generate needs a count above 0, not '%s'", colon + 1);
    }
}

/* Unlike --generate, a count of 0 is accepted here. */
static void take_buckets(struct options *options, char *text) {
    if (!parse_count(text, &options->buckets)) {
        fail_usage("--buckets needs a count, not '%s'", text);
    }
}

static void take_load_factor(struct options *options, char *text) {
    options->load_factor = parse_load_factor("--load-factor", text);
    /* Keeps an explicit --load-factor=0.75 apart from the default of the same value. */
    options->load_factor_given = true;
}

static void take_tolerance(struct options *options, char *text) {
    /* Given as a percentage but stored as a fraction: 5 becomes 0.05. */
    options->tolerance =
        parse_number("--tolerance", text, 0.0, 1e300, false, "a percentage of 0 or more") / 100.0;
}

/* An optional list; without one, the default list. */
static void take_load_factors(struct options *options, char *list) {
    /* Starting over here makes a repeated --load-factors replace the earlier list, not add to it. */
    options->sweep_count = 0;
    if (list == NULL) {
        memcpy(options->sweep_factors, default_load_factors,
               default_load_factor_count * sizeof *options->sweep_factors);
        options->sweep_count = default_load_factor_count;
        return;
    }
    const char *whole = list;
    /* Each comma is overwritten with a NUL while its factor is parsed, then put back, so that
       whole still shows the full list in a message. For 1,2 the first pass parses 1, restores the
       comma and steps past it; the second finds no comma, parses 2 and stops. Unlike strtok(),
       this notices empty items: 1,,2 and a trailing comma both reach the test for an empty factor. */
    for (char *factor = list;; ++factor) {
        char *comma = strchr(factor, ',');
        if (comma != NULL) {
            *comma = '\0';
        }
        if (factor[0] == '\0') {
            if (comma != NULL) {
                *comma = ',';
            }
            fail_usage("--load-factors needs a load factor between each comma, not '%s'", whole);
        }
        /* Checked before the store, so that a list that is too long never writes past
           sweep_factors. */
        if (options->sweep_count == max_load_factors) {
            fail_usage("--load-factors takes at most %d factors", max_load_factors);
        }
        options->sweep_factors[options->sweep_count++] =
            parse_load_factor("--load-factors", factor);
        if (comma == NULL) {
            break;
        }
        *comma = ',';
        factor = comma;
    }
}

static void take_max_memory(struct options *options, char *text) {
    if (!parse_size(text, &options->max_memory)) {
        fail_usage("--max-memory needs a size such as 512M or 4G, not '%s'", text);
    }
}

static void take_max_comparisons(struct options *options, char *text) {
    /* Read as a floating-point number, so that 1e10 can be written; parse_count() would refuse the
       exponent. */
    options->max_comparisons =
        parse_number("--max-comparisons", text, 1.0, 1e18, false, "a number from 1 to 1e18");
}

static void take_json(struct options *options, char *text) {
    (void)text;
    options->json = true;
}

static void take_wide(struct options *options, char *text) {
    (void)text;
    options->wide = true;
}

/* The file name is not copied: it points into argv, as do the other paths kept by the functions
   below. */
static void take_svg(struct options *options, char *text) { options->svg = text; }

/* Declared early because the table names both functions, while take_help() prints the table and so
   has to come after it. */
static void take_help(struct options *options, char *text);
static void take_version(struct options *options, char *text);

/* --run takes no value: the program is the rest of the command line. */
static void take_run(struct options *options, char *text) {
    (void)options;
    (void)text;
}

static void take_output(struct options *options, char *text) { options->output = text; }

static void take_error_exitcode(struct options *options, char *text) {
    size_t code = 0;
    /* 0 is a valid status here. The default of -1 lies outside the accepted range, so it can stand
       for an option that was not given. */
    if (!parse_count(text, &code) || code > 255) {
        fail_usage("--error-exitcode needs a status from 0 to 255, not '%s'", text);
    }
    options->error_exitcode = (int)code;
}

static void take_stack_depth(struct options *options, char *text) {
    size_t depth = 0;
    if (!parse_count(text, &depth) || depth < 1 || depth > 64) {
        fail_usage("--stack-depth needs a number of frames from 1 to 64, not '%s'", text);
    }
    options->stack_depth = (unsigned)depth;
}

static void take_all_maps(struct options *options, char *text) {
    (void)text;
    options->all_maps = true;
}

static void take_candidates(struct options *options, char *text) {
    (void)text;
    options->candidates = true;
}

static void take_save_keys(struct options *options, char *text) { options->save_keys = text; }

static void take_interval(struct options *options, char *text) {
    options->interval =
        parse_number("--interval", text, 0.0, 86400.0, true, "a number of seconds above 0");
}

/* default_flood serves twice: as the value set before parsing, and as the count for --flood
   written without a number. */
enum { default_flood = 10000, max_flood = 100000 };

static void take_flood(struct options *options, char *text) {
    size_t count = default_flood;
    /* The value is optional, so text is NULL for a bare --flood and count keeps its default. The
       least count is 2, since a single key has no other to share a bucket with. */
    if (text != NULL && (!parse_count(text, &count) || count < 2 || count > max_flood)) {
        fail_usage("--flood takes from 2 to %d keys, not '%s'", max_flood, text);
    }
    options->flood = count;
}

static void take_keys_out(struct options *options, char *text) { options->keys_out = text; }

static void take_search_time(struct options *options, char *text) {
    options->search_seconds =
        parse_number("--search-time", text, 0.0, 86400.0, true, "a number of seconds above 0");
}

/* ---- the table ------------------------------------------------------------------- */

enum {
    KEYS = MODE_JUDGE | MODE_SWEEP, /* the modes that read or generate keys */
    HASHES = KEYS | MODE_FLOOD,     /* the modes that judge the tool's hashes */
    EVERY = HASHES | MODE_RUN,
};

/* One option, from parsing to help. The position of a row is its identity while the program runs,
   and the codes and the given slots are derived from it, so rows can be added or moved without
   renumbering anything. */
struct option_row {
    const char *name;
    int argument; /* no_argument, required_argument or optional_argument */
    /* A set of mode bits. option_outside() refuses the option when the bit of the chosen mode is
       not among them. */
    unsigned modes;
    const char *usage; /* as --help shows it */
    const char *help;  /* its lines, as --help shows them */
    /* Called once for each time the option appears, in command line order. The value is NULL for
       an option without an argument and for an optional one left out. */
    void (*take)(struct options *options, char *value);
    bool group; /* --help starts a group of options with it */
};

/* In the order of --help. */
static const struct option_row rows[] = {
    {"hash", required_argument, HASHES, "--hash=NAME[,NAME]...",
     "the built-in hashes to judge (default: the eight\n"
     "strong ones below, unless --hash-so is given)",
     take_hash, false},
    {"hash-so", required_argument, HASHES, "--hash-so=PATH:SYMBOL",
     "also judge uint64_t SYMBOL(const char *) from the\n"
     "shared object PATH; may be repeated",
     take_hash_so, false},
    {"hash-timeout", required_argument, HASHES, "--hash-timeout=SECONDS",
     "end the run when one call of a --hash-so hash\n"
     "takes longer (default 10)",
     take_hash_timeout, false},
    {"words", no_argument, KEYS, "--words", "take each run of ASCII letters and digits as a key",
     take_words, false},
    {"null", no_argument, KEYS, "-z, --null",
     "take keys that end in a NUL byte, not lines (as\n"
     "sort -z writes them), so that a key may hold a\n"
     "newline",
     take_null, false},
    {"generate", required_argument, KEYS, "--generate=SET:N",
     "judge the first N keys of a generated set instead\n"
     "of reading any:",
     take_generate, false},
    {"buckets", required_argument, HASHES, "--buckets=N",
     "the buckets asked of hm_create (default 128)", take_buckets, false},
    {"load-factor", required_argument, HASHES, "--load-factor=F",
     "the maximum load factor, above 0 (default 0.75)", take_load_factor, false},
    {"tolerance", required_argument, KEYS | MODE_RUN, "--tolerance=PCT",
     "the extra cost per hit that is not yet poor\n"
     "(default 5)",
     take_tolerance, false},
    {"load-factors", optional_argument, MODE_SWEEP, "--load-factors[=F,...]",
     "also build a map at each load factor, with the\n"
     "recommended hash or each one named, and recommend\n"
     "one (default 0.25,0.5,0.75,1,1.5,2,3,4,8)",
     take_load_factors, false},
    {"max-memory", required_argument, HASHES, "--max-memory=SIZE",
     "refuse runs that need more, e.g. 512M or 4G\n"
     "(default: the memory available)",
     take_max_memory, false},
    {"max-comparisons", required_argument, HASHES, "--max-comparisons=N",
     "refuse runs whose maps would cost more string\n"
     "comparisons each, e.g. 1e10 (default 1e9)",
     take_max_comparisons, false},
    {"json", no_argument, EVERY, "--json", "write one JSON object instead of the table", take_json,
     false},
    {"wide", no_argument, HASHES, "--wide", "show every column of the table", take_wide, false},
    {"svg", required_argument, KEYS | MODE_RUN, "--svg=FILE",
     "also draw the chain lengths into FILE (with --run,\n"
     "the sites ranked, and each poor site's chains)",
     take_svg, false},
    {"help", no_argument, EVERY, "-h, --help", "show this help and exit", take_help, false},
    {"version", no_argument, EVERY, "--version", "show the version and exit", take_version, false},

    {"run", no_argument, MODE_RUN, "--run [OPTION]... [--] PROGRAM [ARGUMENT]...",
     "run PROGRAM as it is, and judge every map that it\n"
     "and the processes it starts make; the report goes\n"
     "to standard error when the program ends",
     take_run, true},
    {"output", required_argument, MODE_RUN, "--output=FILE", "with --run, write the report to FILE",
     take_output, false},
    {"error-exitcode", required_argument, MODE_RUN, "--error-exitcode=N",
     "with --run, exit N when a map is poor (default: the\n"
     "program's own status)",
     take_error_exitcode, false},
    {"stack-depth", required_argument, MODE_RUN, "--stack-depth=N",
     "the frames of each hm_create() call's stack that\n"
     "tell its maps apart, 1 to 64 (default 8)",
     take_stack_depth, false},
    {"all-maps", no_argument, MODE_RUN, "--all-maps",
     "list every map in full, not one for each site", take_all_maps, false},
    {"candidates", no_argument, MODE_RUN, "--candidates",
     "judge the built-in hashes on the keys of every\n"
     "map, not only of the poor ones",
     take_candidates, false},
    {"save-keys", required_argument, MODE_RUN, "--save-keys=DIR",
     "keep each judged map's keys in DIR, one file per\n"
     "map, for hashmap-check -z to read",
     take_save_keys, false},
    {"interval", required_argument, MODE_RUN, "--interval=SECONDS",
     "also write the report of the maps as they are to\n"
     "--output every SECONDS while the program runs",
     take_interval, false},

    {"flood", optional_argument, MODE_FLOOD, "--flood[=N]",
     "read no keys: craft N keys (default 10000, at most\n"
     "100000) that share a bucket under each hash, and\n"
     "time their insertion against random keys and\n"
     "against the same keys under SipHash with a secret\n"
     "random key",
     take_flood, true},
    {"keys-out", required_argument, MODE_FLOOD, "--keys-out=DIR",
     "with --flood, write the crafted keys to DIR/HASH.txt", take_keys_out, false},
    {"search-time", required_argument, MODE_FLOOD, "--search-time=SECONDS",
     "with --flood, how long a search for keys may run on\n"
     "all CPUs (default 10)",
     take_search_time, false},
};
/* Long options return first_value plus their row index. Starting at 256 keeps these codes clear of
   the characters that getopt_long() returns for letters and errors. */
enum { row_count = sizeof rows / sizeof rows[0], first_value = 256 };

/* The options that have a letter as well. */
static const struct {
    char letter;
    const char *spelled; /* as the command line gives it */
    /* Has to name a row of the table: options_parse() turns it into an index without checking for
       NULL. */
    const char *name;
} letters[] = {{'h', "-h", "help"}, {'z', "-z", "null"}};

/* How the command line wrote each option it gave, the first time. */
static const char *given[row_count];

static const struct option_row *row_named(const char *name) {
    for (size_t i = 0; i < row_count; ++i) {
        if (strcmp(rows[i].name, name) == 0) {
            return &rows[i];
        }
    }
    return NULL;
}

/* Looks at what options_parse() recorded, so it is false for everything before that call. A name
   without a row also gives false. */
bool option_given(const char *name) {
    const struct option_row *row = row_named(name);
    return row != NULL && given[row - rows] != NULL;
}

/* Returns the first given option, in table order and not command line order, that shares no bit
   with the mode, spelled as the user wrote it. *modes receives the modes that do take it and is
   left alone when NULL is returned. With --flood --words, the row of --words has no flood bit, so
   --words is returned. */
const char *option_outside(unsigned bits, unsigned *modes) {
    for (size_t i = 0; i < row_count; ++i) {
        if (given[i] != NULL && (rows[i].modes & bits) == 0) {
            *modes = rows[i].modes;
            return given[i];
        }
    }
    return NULL;
}

/* ---- help and version ------------------------------------------------------------ */

static const char usage_head[] =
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
    "\n";

static const char usage_tail[] =
    "siphash13 and siphash24 use a published key here; keyed with a secret one,\n"
    "they resist --flood.\n"
    "\n"
    "Exit status: 0 if every hash is good, 1 if any is poor, 2 for bad input or\n"
    "usage, 3 for an internal inconsistency. See hashmap-check(1).\n";

/* Where an option's help starts, past its usage. */
enum { help_column = 27 };

/* One option: its usage, then its help lines in their column, on the
 * usage's line where the usage leaves room. */
static void print_row(const struct option_row *row) {
    const int used = printf("  %s", row->usage);
    /* The usage stays on the line only if at least two spaces fit before the help column. The text
       for --words takes 9 characters, so 18 spaces follow; the long usage of --run gets a line to
       itself, and at becomes 0. */
    int at = used <= help_column - 2 ? used : 0;
    if (at == 0) {
        putchar('\n');
    }
    for (const char *line = row->help; *line != '\0';) {
        const size_t length = strcspn(line, "\n");
        printf("%*s%.*s", help_column - at, "", (int)length, line);
        /* Later lines start at the left edge, so they are padded by the full column width. */
        at = 0;
        line += length;
        if (*line == '\n') {
            putchar('\n');
            ++line;
        }
    }
    /* The row for --generate ends in a colon, and the names of the sets follow it on the same
       line. That is why the final newline is printed only after this. */
    if (row->take == take_generate) {
        for (size_t i = 0; key_generator_name(i) != NULL; ++i) {
            printf("%s %s", i > 0 ? "," : "", key_generator_name(i));
        }
    }
    putchar('\n');
}

/* The built-in hashes of one kind or the other, a line each. */
static void print_hashes(bool weak) {
    for (size_t i = 0; i < hash_row_count; ++i) {
        /* Comparing the two truth values lets one loop serve both lists: weak picks the rows of
           kind HASH_WEAK, and false picks the others. */
        if ((hash_rows[i].kind == HASH_WEAK) == weak) {
            printf("  %-11s %s\n", hash_rows[i].name, hash_rows[i].summary);
        }
    }
}

/* Runs as soon as the parser meets the option and ends the run there, so later words are not
   examined and the check of options against the mode is not reached. An error in an earlier option
   is reported first. */
static void take_help(struct options *options, char *text) {
    (void)options;
    (void)text;
    fputs(usage_head, stdout);
    for (size_t i = 0; i < row_count; ++i) {
        if (rows[i].group) {
            putchar('\n');
        }
        print_row(&rows[i]);
    }
    puts("\nThe default set, in the fixed order of the recommendation:");
    print_hashes(false);
    puts("Deliberately weak, judged only when named, to show what a poor hash looks like:");
    print_hashes(true);
    fputs(usage_tail, stdout);
    finish_output(EXIT_GOOD);
}

static void take_version(struct options *options, char *text) {
    (void)options;
    (void)text;
    printf("hashmap-check (libhashmap) %s\n", HASHMAP_VERSION);
    finish_output(EXIT_GOOD);
}

/* ---- parsing --------------------------------------------------------------------- */

/* What getopt_long() could not take, named as the user wrote it. */
static void fail_option(int option, char **argv) {
    const char *word = argv[optind - 1];
    /* The option string begins with a colon, after the plus sign if there is one, which makes
       getopt_long() return a colon for a missing argument instead of a question mark. */
    if (option == ':') {
        fail_usage("option '%s' needs an argument", word);
    }
    /* For a long option given an unwanted value, optopt holds the code of that option, which leads
       back to its row. */
    if (optopt >= first_value && optopt < first_value + row_count) {
        /* A long option that takes no argument was given one. */
        fail_usage("option '--%s' takes no argument, but '%s' was given",
                   rows[optopt - first_value].name, word);
    }
    /* A nonzero optopt outside the range of rows is an unknown letter. It is shown by itself,
       because it may be part of a group such as -zx. For an unknown long option optopt is 0. */
    if (optopt != 0) {
        fail_usage("unknown option '-%c'", optopt);
    }
    /* A long option that is unknown, or a prefix of more than one. */
    const size_t length = strcspn(word + 2, "=");
    size_t matches = 0;
    for (size_t i = 0; i < row_count; ++i) {
        /* Counts the names that begin with what was typed, up to any equals sign. --ha matches
           hash, hash-so and hash-timeout, so it is ambiguous and not unknown. */
        matches += strncmp(rows[i].name, word + 2, length) == 0;
    }
    if (strncmp(word, "--", 2) == 0 && matches > 1) {
        fail_usage("option '%s' is ambiguous", word);
    }
    fail_usage("unknown option '%s'", word);
}

/* The word that gave option `index`, just read, without its value. */
static const char *spelled(char **argv, size_t index) {
    const char *word = argv[optind - 1];
    /* The pointers are compared, not the text. For --buckets 64 the last word read is the value
       itself, so the option is one word back; for --buckets=64 optarg points inside the word and
       the test fails. */
    if (optarg != NULL && word == optarg) {
        word = argv[optind - 2]; /* the value was a word of its own */
    }
    const char *equals = strchr(word, '=');
    if (equals == NULL) {
        return word;
    }
    /* Static, because given keeps the pointer after this returns, and one slot for each row,
       because several options can be held at once. An abbreviation stays as typed: --buck=64 is
       recorded as --buck. */
    static char names[row_count][64];
    snprintf(names[index], sizeof names[index], "%.*s", (int)(equals - word), word);
    return names[index];
}

/* Fills *options from the command line. The strings it stores point into argv, which has to
   outlive them, and an option that comes later overrides a default or an earlier value. */
void options_parse(int argc, char **argv, struct options *options) {
    /* Clears the list of wanted hashes and the counts as well, which want() depends on. */
    memset(options, 0, sizeof *options);
    options->buckets = 128;
    options->load_factor = 0.75f;
    options->tolerance = CHECK_DEFAULT_TOLERANCE;
    options->max_memory = available_memory();
    options->max_comparisons = CHECK_DEFAULT_MAX_COMPARISONS;
    options->hash_timeout = 10.0;
    options->flood = default_flood;
    options->search_seconds = 10.0;
    options->error_exitcode = -1;
    options->stack_depth = TRACE_DEFAULT_STACK_DEPTH;
    struct option longs[row_count + 1];
    for (size_t i = 0; i < row_count; ++i) {
        /* With a NULL flag, getopt_long() returns the last member, the code that is turned back
           into a row index below. */
        longs[i] = (struct option){rows[i].name, rows[i].argument, NULL, first_value + (int)i};
    }
    /* getopt_long() finds the end of the array by this zeroed entry. */
    longs[row_count] = (struct option){NULL, 0, NULL, 0};
    /* With --run the program's own arguments follow it: options end at the
     * first word that is not one, as they do for env(1) or valgrind. */
    bool running = false;
    /* This has to be known before the first call of getopt_long(), since it selects the option
       string. A --run after a bare -- is an operand and does not count. */
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        running |= strcmp(argv[i], "--run") == 0;
    }
    enum { letter_count = sizeof letters / sizeof letters[0] };
    /* Room for the two leading characters, the letters and a NUL; the unset rest of the array is
       zero, which ends the string. With the two letters it reads +:hz. */
    char shorts[letter_count + 3] = "+:";
    for (size_t i = 0; i < letter_count; ++i) {
        shorts[2 + i] = letters[i].letter;
    }
    int option;
    opterr = 0; /* the messages below name the option */
    /* The leading plus sign stops parsing at the first operand, so in --run prog --json the last
       word belongs to prog. Without --run the string starts one character later, and options may
       also follow file names. */
    while ((option = getopt_long(argc, argv, running ? shorts : shorts + 1, longs, NULL)) != -1) {
        /* Negative for a letter and for the error characters. The loop below replaces it for known
           letters, so what is still negative afterwards goes to fail_option(). */
        int index = option - first_value;
        const char *word = NULL;
        for (size_t i = 0; i < letter_count; ++i) {
            if (option == letters[i].letter) {
                index = (int)(row_named(letters[i].name) - rows);
                /* Letters bring their own spelling because in a group such as -zh optind may not
                   have moved past the word yet, and spelled() would look at the wrong one. */
                word = letters[i].spelled;
            }
        }
        if (index < 0 || index >= (int)row_count) {
            fail_option(option, argv);
        }
        /* Only the first spelling is kept, but the take function runs for every repeat. */
        if (given[index] == NULL) {
            given[index] = word != NULL ? word : spelled(argv, (size_t)index);
        }
        rows[index].take(options, optarg);
    }
    /* The files to read or, with --run, the program and its arguments. */
    options->operands = argv + optind;
    options->operand_count = argc - optind;
    /* Done after the loop because --load-factor may come after --load-factors, and the list is
       settled against its final value. */
    if (given[row_named("load-factors") - rows] != NULL) {
        options->sweep_count =
            settle_load_factors(options->sweep_factors, options->sweep_count, options->load_factor);
    }
}

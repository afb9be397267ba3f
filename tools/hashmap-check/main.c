/*
 * hashmap-check - judges hash functions on the caller's keys: it builds a
 * real libhashmap map with each hash, reads its chain lengths, tells what
 * its lookups cost against uniform hashing, and recommends a hash.
 *
 *   hashmap-check [OPTION]... [FILE]...
 *
 * A run reads its options, starts a watcher when it loads the caller's
 * hashes (plugin.h), gathers its keys within the memory budget, plans the
 * maps against both budgets (plan.h), builds and judges them (judge.h),
 * and writes its report (judge_report.h); --load-factors then builds a map
 * per load factor with the recommended hash (sweep.h). --flood crafts its
 * keys instead (flood.h), and --run judges the maps of a program as it
 * runs (run.h).
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for O_CLOEXEC */

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "finish.h"
#include "flood.h"
#include "hashes.h"
#include "judge.h"
#include "judge_report.h"
#include "keys.h"
#include "library.h"
#include "options.h"
#include "plan.h"
#include "plugin.h"
#include "progress.h"
#include "recommend.h"
#include "run.h"
#include "search.h"
#include "sweep.h"
#include "sweep_report.h"
#include "table.h"

static struct budget budget_of(const struct options *options) {
    return (struct budget){options->max_memory, options->max_comparisons};
}

/* ---- reading ------------------------------------------------------------------ */

/* Ends the run unless the maps were built: an inconsistent map is the
 * tool's own fault, anything else the input's or the machine's. */
static void end_unless_ok(enum judge_status status, const char *why) {
    switch (status) {
    case JUDGE_OK:
        return;
    case JUDGE_INCONSISTENT:
        fail(EXIT_INTERNAL, "internal error: %s", why);
    case JUDGE_NO_MEMORY:
    case JUDGE_NO_CAPTURE:
    case JUDGE_PLUGIN_FAULT:
        fail(EXIT_USAGE, "%s", why);
    }
}

static void fail_keys(enum key_set_status status, const char *source, const char *why,
                      const struct key_set *keys) {
    char limit[32];
    format_bytes(limit, sizeof limit, keys->memory_limit);
    switch (status) {
    case KEYS_OK:
        return;
    case KEYS_READ_ERROR:
        fail(EXIT_USAGE, "%s: %s", source, strerror(errno));
    case KEYS_OVER_LIMIT:
        fail(EXIT_USAGE,
             "%s: the distinct keys need more than the %s of memory available (--max-memory)",
             source, limit);
    case KEYS_LINE_TOO_LONG:
        fail(EXIT_USAGE,
             "%s:%zu: the line is longer than the %s of memory available allows "
             "(--max-memory)",
             source, keys->long_line, limit);
    case KEYS_UNKNOWN:
        fail_usage("%s", why);
    case KEYS_NO_MEMORY:
        fail(EXIT_USAGE, "out of memory");
    }
}

static void refuse_unless_fits(const struct plan *plan, const struct budget *budget,
                               const char *what) {
    char why[1024];
    if (!plan_fits(plan, budget, what, why, sizeof why)) {
        fail(EXIT_USAGE, "%s", why);
    }
}

static void generate_keys(struct key_set *keys, const struct options *options, int argc,
                          char **argv) {
    char set[64];
    size_t count = 0;
    char why[192];
    const char *colon = strchr(options->generate, ':');
    if (options->first_file < argc) {
        fail_usage("--generate reads no FILE, but '%s' was given", argv[options->first_file]);
    }
    if (colon == NULL || colon - options->generate >= (long)sizeof set) {
        fail_usage("--generate needs SET:N, not '%s'", options->generate);
    }
    snprintf(set, sizeof set, "%.*s", (int)(colon - options->generate), options->generate);
    char *end;
    errno = 0;
    const unsigned long long value = strtoull(colon + 1, &end, 10);
    if (colon[1] < '0' || colon[1] > '9' || *end != '\0' || errno != 0 || value == 0 ||
        value > SIZE_MAX) {
        fail_usage("--generate needs a count above 0, not '%s'", colon + 1);
    }
    count = (size_t)value;
    const size_t longest = key_generator_longest(set, count);
    if (longest > 0) {
        char what[96];
        snprintf(what, sizeof what, "from --generate=%s", set);
        const struct plan plan = {count, (double)count * (double)lib_entry_bytes(longest),
                                  options->buckets, options->load_factor, 1};
        const struct budget budget = budget_of(options);
        refuse_unless_fits(&plan, &budget, what);
    }
    fail_keys(key_set_generate(keys, set, count, why, sizeof why), "--generate", why, keys);
}

static void read_stream(struct key_set *keys, FILE *in, const char *source, bool words) {
    fail_keys(key_set_read(keys, in, source, words), source, NULL, keys);
}

/* Reads the keys that the options and operands name; ends the run on failure. */
static void gather_keys(struct key_set *keys, const struct options *options, int argc,
                        char **argv) {
    if (!key_set_init(keys, options->max_memory)) {
        fail(EXIT_USAGE, "out of memory");
    }
    if (options->generate != NULL) {
        generate_keys(keys, options, argc, argv);
    } else if (options->first_file == argc) {
        if (isatty(STDIN_FILENO)) {
            fprintf(stderr,
                    "hashmap-check: reading keys from standard input, one per line; "
                    "end them with Ctrl-D (--help says more)\n");
        }
        read_stream(keys, stdin, "standard input", options->words);
    }
    for (int i = options->first_file; i < argc; ++i) {
        const bool is_stdin = strcmp(argv[i], "-") == 0;
        FILE *in = is_stdin ? stdin : fopen(argv[i], "r");
        if (in == NULL) {
            fail_keys(KEYS_READ_ERROR, argv[i], NULL, keys);
        }
        read_stream(keys, in, is_stdin ? "standard input" : argv[i], options->words);
        if (!is_stdin) {
            fclose(in);
        }
    }
    progress_clear();
    if (keys->nul_lines > 0) {
        fprintf(stderr,
                "hashmap-check: %s:%zu: the line holds a NUL byte, which ends its key as it would "
                "end it in the map (%zu such line%s)\n",
                keys->first_nul_source, keys->first_nul_line, keys->nul_lines,
                keys->nul_lines == 1 ? "" : "s");
    }
    if (keys->count == 0) {
        fail(EXIT_USAGE, "no keys in the input");
    }
    if (!key_set_finish(keys)) {
        fail(EXIT_USAGE, "out of memory");
    }
}

/* ---- the chart ----------------------------------------------------------------- */

/* The chart is opened before any work, so that a path that cannot be
 * written fails at once. A file that existed is only emptied when the
 * chart is written; one that the run made goes again if the run fails. */
static FILE *open_chart(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        remove_on_failure(path);
    } else if (errno == EEXIST) {
        fd = open(path, O_WRONLY | O_CLOEXEC);
    }
    FILE *chart = fd >= 0 ? fdopen(fd, "w") : NULL;
    if (chart == NULL) {
        fail(EXIT_USAGE, "%s: %s", path, strerror(errno));
    }
    return chart;
}

static void write_chart(FILE *chart, const char *path, const struct judge_run *run) {
    struct stat file;
    if (fstat(fileno(chart), &file) == 0 && S_ISREG(file.st_mode) &&
        ftruncate(fileno(chart), 0) != 0) {
        fail(EXIT_USAGE, "%s: %s", path, strerror(errno));
    }
    if (run->sweep != NULL) {
        write_sweep_chart(chart, run->sweep);
    } else {
        write_judge_chart(chart, run);
    }
    const bool failed = ferror(chart) != 0;
    if (fclose(chart) != 0 || failed) {
        fail(EXIT_USAGE, "%s: %s", path, strerror(errno != 0 ? errno : EIO));
    }
}

/* ---- judging ---------------------------------------------------------------------- */

/* --load-factors: sweeps the hashes named, or else the one recommended for
 * keys the program controls; each factor that the budgets do not allow was
 * left out beforehand, in `planned`. */
static void sweep_hashes(const struct options *options, const struct key_set *keys,
                         const struct judge_settings *settings, const struct sweep *planned,
                         const struct hash_result *results,
                         const struct recommendation *recommended, struct sweep_run *run) {
    static const char why_recommended[] = ", the hash recommended for keys your program controls";
    const struct hash_row *only =
        recommended->trusted_keys.chosen != NULL ? recommended->trusted_keys.chosen->hash : NULL;
    const size_t wanted = options->wanted_count > 0 ? options->row_count : only != NULL;
    struct sweep *sweeps = calloc(wanted + 1, sizeof *sweeps);
    if (sweeps == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    for (size_t i = 0; i < wanted; ++i) {
        char why[1024];
        sweeps[i].points = malloc((planned->count + 1) * sizeof *planned->points);
        if (sweeps[i].points == NULL) {
            fail(EXIT_USAGE, "out of memory");
        }
        memcpy(sweeps[i].points, planned->points, planned->count * sizeof *planned->points);
        sweeps[i].count = planned->count;
        sweeps[i].keys = keys->count;
        const struct hash_row *row = options->wanted_count > 0 ? results[i].hash : only;
        end_unless_ok(sweep_hash(keys, row, settings, &sweeps[i], why, sizeof why), why);
    }
    run->sweeps = sweeps;
    run->count = wanted;
    run->caller = options->load_factor;
    run->caller_set = options->load_factor_given;
    run->tolerance = options->tolerance;
    run->why_first = options->wanted_count > 0 ? NULL : why_recommended;
    /* The advice is for the hash recommended for keys the program
     * controls where it was swept, and otherwise for the first. */
    size_t advised = 0;
    for (size_t i = 0; i < wanted; ++i) {
        advised = sweeps[i].hash == only ? i : advised;
    }
    run->pick = wanted > 0 ? recommend_load_factor(&sweeps[advised], options->tolerance,
                                                   options->load_factor)
                           : (struct load_factor_pick){NULL, NULL, NULL, NULL, NULL, false, false};
}

static void judge_keys(const struct options *options, int argc, char **argv) {
    FILE *chart = options->svg != NULL ? open_chart(options->svg) : NULL;
    struct key_set keys;
    gather_keys(&keys, options, argc, argv);

    const struct budget budget = budget_of(options);
    struct plan plan = {keys.count, keys.entries, options->buckets, options->load_factor, 1};
    refuse_unless_fits(&plan, &budget, options->generate != NULL ? "generated" : "from the input");
    size_t builtins = 0;
    for (size_t i = 0; i < options->row_count; ++i) {
        builtins += options->rows[i]->object == NULL;
    }
    /* Every factor of a sweep is planned before any work starts. */
    struct sweep planned = {NULL, 0, NULL, 0};
    if (options->sweep) {
        plan_sweep(&keys, options->sweep_factors, options->sweep_count, options->buckets, &budget,
                   &planned);
    }
    const size_t cpus = usable_cpus();
    const struct judge_settings settings = {
        options->buckets, options->load_factor, options->tolerance, budget,
        plan_maps_at_once(&plan, &budget, builtins < cpus ? builtins : cpus)};

    /* There is always a hash to judge; the + 1 only spares calloc() a zero. */
    struct hash_result *results = calloc(options->row_count + 1, sizeof *results);
    if (results == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    char why[4608];
    end_unless_ok(
        judge_hashes(&keys, options->rows, options->row_count, &settings, results, why, sizeof why),
        why);
    progress_clear();
    int status = EXIT_GOOD;
    for (size_t i = 0; i < options->row_count; ++i) {
        status = results[i].verdict.poor ? EXIT_POOR : status;
    }
    const struct recommendation recommended =
        recommend(results, options->row_count, options->tolerance);
    struct sweep_run sweep = {
        NULL, 0, 0.0f, false, 0.0, {NULL, NULL, NULL, NULL, NULL, false, false}, NULL};
    if (options->sweep) {
        sweep_hashes(options, &keys, &settings, &planned, results, &recommended, &sweep);
        progress_clear();
    }
    unsigned log2_capacity = 0;
    final_log2_capacity(options->buckets, options->load_factor, keys.count, &log2_capacity);
    const struct judge_run run = {keys.count,
                                  keys.read,
                                  options->generate != NULL ? "keys generated"
                                  : options->words          ? "words read"
                                                            : "lines read",
                                  options->buckets,
                                  options->load_factor,
                                  (size_t)1 << log2_capacity,
                                  options->tolerance,
                                  results,
                                  options->row_count,
                                  recommended,
                                  options->sweep ? &sweep : NULL};
    if (options->json) {
        write_judge_json(stdout, &run);
    } else {
        write_judge_table(stdout, &run, output_width(stdout), options->wide);
    }
    if (chart != NULL) {
        write_chart(chart, options->svg, &run);
    }
    for (size_t i = 0; i < options->row_count; ++i) {
        hash_result_free(&results[i]);
    }
    for (size_t i = 0; i < sweep.count; ++i) {
        sweep_free((struct sweep *)&sweep.sweeps[i]);
    }
    free((void *)sweep.sweeps);
    free(planned.points);
    free(results);
    /* The keys go back with the process: freeing ten million entries one
     * by one would take seconds. */
    finish_output(status);
}

/* ---- flooding ----------------------------------------------------------------------- */

/* --flood: no keys are read; each hash gets keys crafted against it. */
static void run_flood(const struct options *options, int argc, char **argv) {
    if (options->first_file < argc) {
        fail_usage("--flood reads no FILE, but '%s' was given", argv[options->first_file]);
    }
    if (options->generate != NULL || options->words || options->svg != NULL) {
        fail_usage("--flood makes its own keys: --generate, --words and --svg do not apply");
    }
    /* Each map holds one set of crafted keys or their look-alikes; the
     * crafted insertion walks one chain, n(n - 1) / 2 comparisons. */
    size_t longest = 0;
    for (size_t i = 0; i < options->row_count; ++i) {
        const size_t length = crafted_key_length(options->rows[i], options->flood);
        longest = length > longest ? length : longest;
    }
    const double n = (double)options->flood;
    const struct budget budget = budget_of(options);
    const struct plan plan = {options->flood, n * (double)lib_entry_bytes(longest),
                              options->buckets, options->load_factor, 3};
    refuse_unless_fits(&plan, &budget, "for --flood");
    if (n * (n - 1.0) / 2.0 > budget.comparisons) {
        const double most = floor((1.0 + sqrt(1.0 + 8.0 * budget.comparisons)) / 2.0);
        fail(EXIT_USAGE,
             "--flood=%zu would cost %.3g string comparisons to insert the crafted keys into one "
             "map, more than the %g that --max-comparisons allows; --flood=%.0f fits",
             options->flood, n * (n - 1.0) / 2.0, budget.comparisons, most);
    }
    const struct flood_settings settings = {options->flood,       options->buckets,
                                            options->load_factor, options->search_seconds,
                                            flood_rounds,         options->max_memory};
    struct flood_result *results = calloc(options->row_count + 1, sizeof *results);
    if (results == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    for (size_t i = 0; i < options->row_count; ++i) {
        char why[4608];
        switch (flood_hash(options->rows[i], &settings, &results[i], why, sizeof why)) {
        case FLOOD_OK:
            break;
        case FLOOD_NOT_SHARED:
            fail(EXIT_INTERNAL, "internal error: %s", why);
        case FLOOD_TOO_FEW:
        case FLOOD_PLUGIN_FAULT:
            fail(EXIT_USAGE, "%s", why);
        case FLOOD_NO_MEMORY:
            fail(EXIT_USAGE, "out of memory");
        }
        if (options->keys_out != NULL &&
            !write_flood_keys(options->keys_out, &results[i], why, sizeof why)) {
            fail(EXIT_USAGE, "%s", why);
        }
    }
    progress_clear();
    if (options->json) {
        write_flood_json(stdout, results, options->row_count, &settings);
    } else {
        write_flood_table(stdout, results, options->row_count, &settings, output_width(stdout),
                          options->wide);
    }
    for (size_t i = 0; i < options->row_count; ++i) {
        flood_result_free(&results[i]);
    }
    free(results);
    finish_output(EXIT_GOOD);
}

/* --run: the program is the rest of the command line. */
static void run_traced(const struct options *options, char **argv) {
    if (options->wanted_count > 0 || options->generate != NULL || options->words ||
        options->flood > 0 || options->sweep || options->svg != NULL) {
        fail_usage(
            "--run judges the program's own maps: --hash, --hash-so, --generate, "
            "--words, --flood, --load-factors and --svg do not apply");
    }
    const struct run_settings settings = {
        argv + options->first_file, options->output,    options->json,
        options->error_exitcode,    options->tolerance, NULL};
    leave(run_program(&settings));
}

int main(int argc, char **argv) {
    struct options options;
    options_parse(argc, argv, &options);
    if (options.run) {
        run_traced(&options, argv);
    }
    progress_start();
    if (options.hash_so_count > 0) {
        plugin_supervise(options.hash_timeout, options.svg);
    }
    options_load(&options);
    if (!private_hash_init()) {
        fail(EXIT_USAGE, "cannot draw a random key for the tool's own maps (getrandom)");
    }
    if (options.flood > 0) {
        run_flood(&options, argc, argv);
    }
    judge_keys(&options, argc, argv);
}

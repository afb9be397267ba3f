#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for O_CLOEXEC */

#include "judge/mode.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/finish.h"
#include "core/hash_set.h"
#include "core/machine.h"
#include "core/plan.h"
#include "judge/chart.h"
#include "judge/input.h"
#include "judge/report.h"
#include "output/progress.h"
#include "output/table.h"

void judge_check(const struct options *options) {
    if (options->generate_set[0] != '\0' && options->operand_count > 0) {
        fail_usage("--generate reads no FILE, but '%s' was given", options->operands[0]);
    }
}

/* The chart is opened before any work, so that a path that cannot be
 * written fails at once. A file that existed is only emptied when the
 * chart is written; one that the run made goes again if the run fails. */
static FILE *open_chart(const char *path) {
    /* O_EXCL makes the test for an existing file and the creation one step, so remove_on_failure()
       is registered only for a file this run made. The second open() leaves out O_TRUNC, and
       fdopen() with "w" does not truncate either, so an existing chart keeps its contents until
       write_chart(). */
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

static void write_chart(FILE *chart, const char *path, const struct judge_run *run,
                        const struct stage *stage) {
    struct stat file;
    /* Only a regular file is emptied, since a pipe or a terminal cannot be truncated. Nothing has
       been written yet, so the file offset is still 0 and the chart starts at the beginning. */
    if (fstat(fileno(chart), &file) == 0 && S_ISREG(file.st_mode) &&
        ftruncate(fileno(chart), 0) != 0) {
        fail(EXIT_USAGE, "%s: %s", path, strerror(errno));
    }
    /* With a stage, its chart of the sweep takes the place of the panels per hash. */
    if (stage != NULL) {
        stage->write_chart(chart, run->sweep);
    } else {
        write_judge_chart(chart, run);
    }
    /* The error flag has to be read before fclose() ends the stream. fclose() flushes what is
       still buffered and can fail by itself, so both results count. */
    const bool failed = ferror(chart) != 0;
    if (fclose(chart) != 0 || failed) {
        /* An earlier write error may have left errno at 0 by now, and strerror(0) would describe
           no error; EIO stands in for it. */
        fail(EXIT_USAGE, "%s: %s", path, strerror(errno != 0 ? errno : EIO));
    }
}

void judge_mode(const struct options *options, const struct stage *stage) {
    FILE *chart = options->svg != NULL ? open_chart(options->svg) : NULL;
    struct hash_set hashes;
    hash_set_load(&hashes, options->wanted, options->wanted_count, options->hash_timeout);
    struct key_set keys;
    gather_keys(&keys, options);

    const struct budget budget = {options->max_memory, options->max_comparisons};
    const struct plan plan = {keys.count, keys.entries, options->buckets, options->load_factor, 1};
    char why[4608];
    if (!plan_fits(&plan, &budget,
                   options->generate_set[0] != '\0' ? "generated" : "from the input", why,
                   sizeof why)) {
        fail(EXIT_USAGE, "%s", why);
    }
    void *planned = stage != NULL ? stage->plan(options, &keys, &budget) : NULL;
    size_t builtins = 0;
    for (size_t i = 0; i < hashes.count; ++i) {
        builtins += hashes.rows[i]->object == NULL;
    }
    const size_t cpus = usable_cpus();
    const struct judge_settings settings = {
        options->buckets, options->load_factor, options->tolerance, budget,
        plan_maps_at_once(&plan, &budget, builtins < cpus ? builtins : cpus)};

    /* There is always a hash to judge; the + 1 only spares calloc() a zero. */
    struct hash_result *results = calloc(hashes.count + 1, sizeof *results);
    if (results == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    end_unless_built(
        judge_hashes(&keys, hashes.rows, hashes.count, &settings, results, why, sizeof why), why);
    progress_clear();
    int status = EXIT_GOOD;
    for (size_t i = 0; i < hashes.count; ++i) {
        status = results[i].verdict.poor ? EXIT_POOR : status;
    }
    const struct recommendation recommended = recommend(results, hashes.count, options->tolerance);
    struct sweep_run found;
    memset(&found, 0, sizeof found);
    if (stage != NULL) {
        const struct judged judged = {&keys, &settings, results, hashes.count, &recommended};
        stage->run(planned, options, &judged, &found);
        progress_clear();
    }
    unsigned log2_capacity = 0;
    final_log2_capacity(options->buckets, options->load_factor, keys.count, &log2_capacity);
    const struct judge_run run = {keys.count,
                                  keys.read,
                                  options->generate_set[0] != '\0' ? "key"
                                  : options->split == KEYS_BY_WORD ? "word"
                                  : options->split == KEYS_BY_NUL  ? "key"
                                                                   : "line",
                                  options->generate_set[0] != '\0' ? "generated" : "read",
                                  options->buckets,
                                  options->load_factor,
                                  (size_t)1 << log2_capacity,
                                  options->tolerance,
                                  results,
                                  hashes.count,
                                  recommended,
                                  stage != NULL ? &found : NULL};
    if (options->json) {
        write_judge_json(report_stream(), &run);
    } else {
        const size_t width = output_width(report_stream());
        write_judge_table(report_stream(), &run, width, options->wide);
        if (stage != NULL) {
            stage->write_table(report_stream(), &found, width, options->wide);
        }
    }
    if (chart != NULL) {
        write_chart(chart, options->svg, &run, stage);
    }
    for (size_t i = 0; i < hashes.count; ++i) {
        hash_result_free(&results[i]);
    }
    if (stage != NULL) {
        stage->free(&found);
    }
    free(results);
    /* The keys go back with the process: freeing ten million entries one
     * by one would take seconds. */
    finish_output(status);
}

#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for PATH_MAX, O_CLOEXEC, \
                       mkostemp() */

#include "run/mode.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/finish.h"
#include "output/table.h"
#include "run/candidates.h"
#include "run/launch.h"
#include "run/maps.h"
#include "run/report.h"

void run_check(const struct options *options) {
    if (options->operand_count == 0) {
        fail_usage("--run needs a program to run");
    }
    if (options->interval > 0.0 && options->output == NULL) {
        fail_usage("--interval needs --output=FILE, the file that each report replaces");
    }
}

/* False, errno set, where the maps could not be read again. */
static bool write_report(FILE *out, const struct run_report *report, const struct options *options,
                         size_t width) {
    if (options->json) {
        return write_run_json(out, report);
    }
    write_run_text(out, report, width);
    return true;
}

/* The permissions that a new file gets: 0666 less the umask. */
static mode_t new_file_mode(void) {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

/* Writes the report beside `path` and renames it over `path`, so that a
 * reader never sees half of one; false, `path` as it was, where it could
 * not be written. */
static bool replace_report(const char *path, const struct run_report *report,
                           const struct options *options) {
    char temporary[PATH_MAX];
    snprintf(temporary, sizeof temporary, "%s.XXXXXX", path);
    const int fd = mkostemp(temporary, O_CLOEXEC);
    FILE *out = fd >= 0 ? fdopen(fd, "w") : NULL;
    bool written = out != NULL;
    if (written) {
        written = write_report(out, report, options, 80);
        written = ferror(out) == 0 && fchmod(fd, new_file_mode()) == 0 && written;
        written = fclose(out) == 0 && written;
    } else if (fd >= 0) {
        close(fd);
    }
    if (fd >= 0 && (!written || rename(temporary, path) != 0)) {
        const int error = errno;
        unlink(temporary);
        errno = error;
        return false;
    }
    return fd >= 0;
}

/* While the program runs: the report of its maps as they are replaces
 * --output. One that cannot be made is skipped: the program goes on, and
 * the next one tries again. */
static void write_live(const struct launch *launch, struct trace *trace, void *context) {
    const struct options *options = context;
    struct run_report report;
    memset(&report, 0, sizeof report);
    report.program = options->operands;
    report.all_maps = options->all_maps;
    report.keep_members = options->all_maps && !options->json;
    report.keys_fd = -1;
    report.live = true;
    report.live_seconds = launch->seconds;
    report.now_ns = now_ns();
    report.launch = *launch;
    report.launch.trace = *trace;
    if (run_judge(&report, options->tolerance)) {
        replace_report(options->output, &report, options);
    }
    run_report_free(&report); /* and the trace with it */
}

/* Where --save-keys puts the keys, and the path of the file it is on. */
struct saving {
    const struct run_report *report;
    const char *directory;
    char *path;
    size_t size;
};

/* A judged map's keys, from the records into the directory as
 * PID-ID.keys, NUL-separated, as hashmap-check -z reads them. */
static bool save_map_keys(struct traced_map *map, void *context) {
    const struct saving *saving = context;
    size_t bytes = 0;
    char *keys = map->judged ? read_map_keys(map, &saving->report->launch.trace,
                                             saving->report->launch.directory_fd, &bytes)
                             : NULL;
    bool ok = true;
    if (keys != NULL) {
        snprintf(saving->path, saving->size, "%s/%ld-%llu.keys", saving->directory, map->pid,
                 (unsigned long long)map->line.id);
        const int out =
            open(saving->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
        size_t wrote = 0;
        while (out >= 0 && wrote < bytes) {
            const ssize_t part = write(out, keys + wrote, bytes - wrote);
            if (part <= 0) {
                break;
            }
            wrote += (size_t)part;
        }
        free(keys);
        ok = out >= 0 && close(out) == 0 && wrote == bytes;
    }
    traced_map_free(map);
    return ok;
}

static bool save_keys(const struct run_report *report, const char *directory, char *path,
                      size_t size) {
    snprintf(path, size, "%s", directory);
    if (mkdir(directory, 0777) != 0 && errno != EEXIST) {
        return false;
    }
    struct saving saving = {report, directory, path, size};
    return trace_each_map(report->launch.directory_fd, &report->launch.trace, NULL, save_map_keys,
                          &saving);
}

void run_mode(const struct options *options) {
    char interposer[PATH_MAX];
    if (!find_interposer(interposer, sizeof interposer)) {
        fail(EXIT_USAGE, "cannot find libhashmap-trace.so beside the tool or in ../%s",
             TRACE_RELATIVE);
    }
    FILE *out = stderr;
    /* Close-on-exec: the program never holds the report's descriptor. */
    if (options->output != NULL && (out = fopen(options->output, "we")) == NULL) {
        fail(EXIT_USAGE, "%s: %s", options->output, strerror(errno));
    }
    struct run_report report;
    memset(&report, 0, sizeof report);
    report.program = options->operands;
    report.all_maps = options->all_maps;
    report.keep_members = options->all_maps && !options->json;
    report.all_candidates = options->candidates;
    const struct launch_settings settings = {options->stack_depth, options->interval, write_live,
                                             (void *)options};
    launch_traced(options->operands, interposer, &settings, &report.launch);
    report.keys_fd = report.launch.directory_fd;
    report.now_ns = now_ns();
    if (!run_judge(&report, options->tolerance)) {
        const int error = errno;
        launch_end(&report.launch);
        fail(EXIT_USAGE, "reading the records of the run: %s", strerror(error));
    }
    char path[PATH_MAX];
    if (options->save_keys != NULL && !save_keys(&report, options->save_keys, path, sizeof path)) {
        const int error = errno;
        launch_end(&report.launch);
        fail(EXIT_USAGE, "--save-keys: %s: %s", path, strerror(error));
    }
    bool failed = false;
    if (options->interval > 0.0) {
        /* The live reports replaced the file that `out` was opened on. */
        fclose(out);
        failed = !replace_report(options->output, &report, options);
    } else {
        /* Standard error, unbuffered for the tool's own messages, takes
         * the report through a stream of its own, buffered as any stream
         * is, so that a report of many sites is written in a few calls. */
        FILE *report_out = out;
        if (out == stderr) {
            const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
            report_out = fd >= 0 ? fdopen(fd, "w") : NULL;
            if (report_out == NULL) {
                report_out = stderr;
                if (fd >= 0) {
                    close(fd);
                }
            }
        }
        failed =
            !write_report(report_out, &report, options, out == stderr ? output_width(stderr) : 80);
        failed = fflush(report_out) != 0 || ferror(report_out) != 0 || failed;
        if (report_out != stderr) {
            failed = fclose(report_out) != 0 || failed;
        }
    }
    launch_end(&report.launch);
    if (failed) {
        fail(EXIT_USAGE, "writing the report: %s", strerror(errno != 0 ? errno : EIO));
    }
    /* A program that could not start has its status; one that ran, the
     * --error-exitcode status where the report found a fault. */
    const int exit_status =
        report.launch.started && options->error_exitcode >= 0 && run_found_fault(&report)
            ? options->error_exitcode
            : report.launch.status;
    run_report_free(&report);
    leave(exit_status);
}

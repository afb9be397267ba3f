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
    if (options->interval > 0.0 && (options->output == NULL || strcmp(options->output, "-") == 0)) {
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

/* Where --interval puts each report: a regular file, replaced whole by
 * each, or a character device (/dev/null), written in place. */
struct replaced {
    char path[PATH_MAX]; /* --output with its symlinks resolved: a link stays a link */
    bool in_place;
};

/* The directory of `path`, and its last name, into `directory`. */
static const char *last_name(const char *path, char *directory, size_t size) {
    const char *slash = strrchr(path, '/');
    if (slash == NULL) {
        snprintf(directory, size, ".");
        return path;
    }
    snprintf(directory, size, "%.*s", slash == path ? 1 : (int)(slash - path), path);
    return slash + 1;
}

/* Makes a new file of mode 0600 named `path` and `suffix` and six random
 * characters, its name into `made`: its descriptor, or -1, errno set. */
static int make_temporary(char made[PATH_MAX], const char *path, const char *suffix) {
    const int length = snprintf(made, PATH_MAX, "%s%s.XXXXXX", path, suffix);
    if (length < 0 || length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return mkostemp(made, O_CLOEXEC);
}

/* Whether a file can be made in `directory`: one is made there and removed. */
static bool can_make_file(const char *directory) {
    char probe[PATH_MAX];
    const int fd = make_temporary(probe, directory, "/.hashmap-check");
    if (fd < 0) {
        return false;
    }
    close(fd);
    unlink(probe);
    return true;
}

/* Before the program starts: where each report of --interval goes, never
 * touching --output until the first is written. Exits, saying why, where
 * no report could be put there. */
static void prepare_replaced(const char *output, struct replaced *place) {
    struct stat status;
    char directory[PATH_MAX];
    place->in_place = false;
    if (stat(output, &status) == 0) {
        if (realpath(output, place->path) == NULL) {
            fail(EXIT_USAGE, "--output: %s: %s", output, strerror(errno));
        }
        if (S_ISCHR(status.st_mode)) {
            const int fd = open(place->path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) {
                fail(EXIT_USAGE, "--output: %s: %s", output, strerror(errno));
            }
            close(fd);
            place->in_place = true;
            return;
        }
        if (!S_ISREG(status.st_mode)) {
            fail(EXIT_USAGE,
                 "--output: %s is not a regular file, which each report of --interval replaces",
                 output);
        }
    } else if (errno == ENOENT && lstat(output, &status) == 0) {
        fail(EXIT_USAGE, "--output: %s is a symbolic link to a file that does not exist", output);
    } else if (errno == ENOENT) {
        /* A new file: its directory, resolved, and its name. */
        const char *name = last_name(output, directory, sizeof directory);
        char resolved[PATH_MAX];
        if (realpath(directory, resolved) == NULL) {
            fail(EXIT_USAGE, "--output: %s: %s", directory, strerror(errno));
        }
        const int length = snprintf(place->path, sizeof place->path, "%s/%s", resolved, name);
        if (length < 0 || (size_t)length >= sizeof place->path) {
            fail(EXIT_USAGE, "--output: %s: %s", output, strerror(ENAMETOOLONG));
        }
    } else {
        fail(EXIT_USAGE, "--output: %s: %s", output, strerror(errno));
    }
    /* Each report is made beside the file and renamed over it. */
    last_name(place->path, directory, sizeof directory);
    struct stat parent;
    if (!can_make_file(directory)) {
        fail(EXIT_USAGE, "--output: no report can be made in %s: %s", directory, strerror(errno));
    }
    if (stat(place->path, &status) == 0 && stat(directory, &parent) == 0 &&
        (parent.st_mode & S_ISVTX) != 0 && status.st_uid != geteuid() &&
        parent.st_uid != geteuid()) {
        fail(EXIT_USAGE,
             "--output: %s belongs to another user in a sticky directory: no report "
             "can replace it",
             output);
    }
}

/* Writes the report to `place`: beside its path and renamed over it, so
 * that a reader never sees half of one, or in place to a device; false,
 * the file as it was, where it could not be written. */
static bool replace_report(const struct replaced *place, const struct run_report *report,
                           const struct options *options) {
    char temporary[PATH_MAX];
    int fd;
    if (place->in_place) {
        fd = open(place->path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } else {
        fd = make_temporary(temporary, place->path, "");
    }
    FILE *out = fd >= 0 ? fdopen(fd, "w") : NULL;
    bool written = out != NULL;
    if (written) {
        written = write_report(out, report, options, 80);
        written =
            ferror(out) == 0 && (place->in_place || fchmod(fd, new_file_mode()) == 0) && written;
        written = fclose(out) == 0 && written;
    } else if (fd >= 0) {
        close(fd);
    }
    if (fd >= 0 && !place->in_place && (!written || rename(temporary, place->path) != 0)) {
        const int error = errno;
        unlink(temporary);
        errno = error;
        return false;
    }
    return fd >= 0 && written;
}

/* What the live reports are written with. */
struct live {
    const struct options *options;
    struct replaced place;
};

/* While the program runs: the report of its maps as they are replaces
 * --output. One that cannot be made is skipped: the program goes on, and
 * the next one tries again. */
static void write_live(const struct launch *launch, struct trace *trace, void *context) {
    const struct live *live = context;
    const struct options *options = live->options;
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
        replace_report(&live->place, &report, options);
    }
    run_report_free(&report); /* and the trace with it */
}

/* Where --save-keys puts the keys, and what it could not save. */
struct saving {
    struct run_report *report;
    const char *directory;
    /* "FILE:OFFSET" of each block of keys saved: the lines of maps folded
     * as alike name the keys of their fold's first map, saved once, under
     * its number. */
    hm_map *saved;
};

/* Writes `bytes` of `keys` as `path`, made beside it with mode 0600 and
 * renamed to it once whole; false, errno set and nothing left, where it
 * could not be. */
static bool write_whole(const char *path, const char *keys, size_t bytes) {
    char temporary[PATH_MAX];
    const int out = make_temporary(temporary, path, "");
    if (out < 0) {
        return false;
    }
    size_t wrote = 0;
    while (wrote < bytes) {
        const ssize_t part = write(out, keys + wrote, bytes - wrote);
        if (part < 0 && errno == EINTR) {
            continue;
        }
        if (part <= 0) {
            errno = part == 0 ? EIO : errno;
            break;
        }
        wrote += (size_t)part;
    }
    int error = errno;
    bool ok = wrote == bytes;
    if (close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temporary, path) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary);
        errno = error;
    }
    return ok;
}

/* A judged map's keys, from the records into the directory as
 * PID-ID.keys, NUL-separated, as hashmap-check -z reads them. A map whose
 * keys cannot be saved is counted, and the others are still tried. */
static bool save_map_keys(struct traced_map *map, void *context) {
    struct saving *saving = context;
    struct run_report *report = saving->report;
    size_t bytes = 0;
    char block[64];
    snprintf(block, sizeof block, "%zu:%llu", map->file,
             (unsigned long long)map->judged_at.keys_at);
    const bool saved = map->judged && hm_get(saving->saved, block) != NULL;
    char *keys = map->judged && !saved ? read_map_keys(map, &report->launch.trace,
                                                       report->launch.directory_fd, &bytes)
                                       : NULL;
    if (keys != NULL && !hm_put(saving->saved, block, saving)) {
        free(keys);
        traced_map_free(map);
        return false;
    }
    if (keys != NULL) {
        char path[PATH_MAX];
        const int length = snprintf(path, sizeof path, "%s/%ld-%llu.keys", saving->directory,
                                    map->pid, (unsigned long long)map->line.id);
        if (length < 0 || (size_t)length >= sizeof path) {
            errno = ENAMETOOLONG;
        }
        if (length < 0 || (size_t)length >= sizeof path || !write_whole(path, keys, bytes)) {
            report->keys_error = errno;
            ++report->keys_unsaved;
        }
        free(keys);
    }
    traced_map_free(map);
    return true;
}

/* Before the program starts: the directory of --save-keys, made where it
 * is missing, private to the user as the records are. Exits, saying why,
 * where no key file could be made in it. */
static void prepare_keys_directory(const char *directory) {
    struct stat status;
    if (stat(directory, &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            fail(EXIT_USAGE, "--save-keys: %s is not a directory", directory);
        }
    } else if (errno == ENOENT && lstat(directory, &status) == 0) {
        fail(EXIT_USAGE, "--save-keys: %s is a symbolic link to nothing", directory);
    } else if (errno != ENOENT || mkdir(directory, 0700) != 0) {
        fail(EXIT_USAGE, "--save-keys: %s: %s", directory, strerror(errno));
    }
    if (!can_make_file(directory)) {
        fail(EXIT_USAGE, "--save-keys: no file can be made in %s: %s", directory, strerror(errno));
    }
}

static bool save_keys(struct run_report *report, const char *directory) {
    struct saving saving = {report, directory, private_map()};
    report->keys_directory = directory;
    const bool saved =
        saving.saved != NULL && trace_each_map(report->launch.directory_fd, &report->launch.trace,
                                               NULL, save_map_keys, &saving);
    hm_destroy(saving.saved);
    return saved;
}

void run_mode(const struct options *options) {
    char interposer[PATH_MAX];
    if (!find_interposer(interposer, sizeof interposer)) {
        fail(EXIT_USAGE, "cannot find libhashmap-trace.so beside the tool or in ../%s",
             TRACE_RELATIVE);
    }
    FILE *out = stderr;
    struct live live = {options, {"", false}};
    if (options->interval > 0.0) {
        prepare_replaced(options->output, &live.place);
    } else if (options->output != NULL && strcmp(options->output, "-") == 0) {
        out = stdout;
    } else if (options->output != NULL && (out = fopen(options->output, "we")) == NULL) {
        /* Close-on-exec: the program never holds the report's descriptor. */
        fail(EXIT_USAGE, "%s: %s", options->output, strerror(errno));
    }
    if (options->save_keys != NULL) {
        prepare_keys_directory(options->save_keys);
    }
    /* Opened before the program starts, so that a chart that cannot be
     * written stops the run before it costs anything; close-on-exec, and
     * removed again if the run fails, where the run made it. */
    FILE *chart = NULL;
    if (options->svg != NULL) {
        int fd = open(options->svg, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            remove_on_failure(options->svg);
        } else if (errno == EEXIST) {
            fd = open(options->svg, O_WRONLY | O_TRUNC | O_CLOEXEC);
        }
        chart = fd >= 0 ? fdopen(fd, "w") : NULL;
        if (chart == NULL) {
            fail(EXIT_USAGE, "--svg: %s: %s", options->svg, strerror(errno));
        }
    }
    struct run_report report;
    memset(&report, 0, sizeof report);
    report.program = options->operands;
    report.all_maps = options->all_maps;
    report.keep_members = options->all_maps && !options->json;
    report.all_candidates = options->candidates;
    const struct launch_settings settings = {options->stack_depth, options->interval, write_live,
                                             &live};
    launch_traced(options->operands, interposer, &settings, &report.launch);
    report.keys_fd = report.launch.directory_fd;
    report.now_ns = now_ns();
    if (!run_judge(&report, options->tolerance)) {
        const int error = errno;
        launch_end(&report.launch);
        fail(EXIT_USAGE, "reading the records of the run: %s", strerror(error));
    }
    if (options->save_keys != NULL && !save_keys(&report, options->save_keys)) {
        const int error = errno;
        launch_end(&report.launch);
        fail(EXIT_USAGE, "reading the records of the run: %s", strerror(error));
    }
    bool failed = false;
    if (options->interval > 0.0) {
        failed = !replace_report(&live.place, &report, options);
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
        failed = !write_report(report_out, &report, options,
                               out == stderr || out == stdout ? output_width(out) : 80);
        failed = fflush(report_out) != 0 || ferror(report_out) != 0 || failed;
        if (report_out != stderr && report_out != stdout) {
            failed = fclose(report_out) != 0 || failed;
        }
    }
    launch_end(&report.launch);
    if (failed) {
        fail(EXIT_USAGE, "writing the report: %s", strerror(errno != 0 ? errno : EIO));
    }
    if (chart != NULL) {
        write_run_chart(chart, &report);
        const bool chart_failed = ferror(chart) != 0;
        if (fclose(chart) != 0 || chart_failed) {
            fail(EXIT_USAGE, "--svg: %s: %s", options->svg, strerror(errno != 0 ? errno : EIO));
        }
        /* Written whole: it stays, whatever status the program's gives. */
        remove_on_failure(NULL);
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

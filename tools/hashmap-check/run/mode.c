#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier): asks for PATH_MAX */

#include "run/mode.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "core/finish.h"
#include "output/table.h"
#include "run/launch.h"
#include "run/maps.h"
#include "run/report.h"

void run_check(const struct options *options) {
    if (options->operand_count == 0) {
        fail_usage("--run needs a program to run");
    }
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
    launch_traced(options->operands, interposer, &report.launch);
    if (!run_judge(&report, options->tolerance)) {
        fail(EXIT_USAGE, "reading the records of the run: %s", strerror(errno));
    }
    if (options->json) {
        write_run_json(out, &report);
    } else {
        write_run_text(out, &report, out == stderr ? output_width(stderr) : 80);
    }
    const bool failed = ferror(out) != 0;
    if ((out != stderr && fclose(out) != 0) || failed) {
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

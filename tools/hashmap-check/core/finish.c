/*
 * Ends the process through leave(), which removes the registered file on failing statuses and runs
 * the hook before exiting; a signal takes its own shorter way. The path, hook and report stream
 * are single static slots, so a later registration replaces the earlier one.
 */
#include "core/finish.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "output/progress.h"

static const char *made;
static void (*leaving)(int status);
static FILE *report;

FILE *report_stream(void) { return report != NULL ? report : stdout; }

void set_report_stream(FILE *stream) { report = stream; }

/* Keeps the pointer, not a copy, so the path must stay valid until the run ends. */
void remove_on_failure(const char *path) { made = path; }

void at_leave(void (*hook)(int status)) { leaving = hook; }

static void remove_made(void) {
    if (made != NULL) {
        remove(made);
    }
}

void leave(int status) {
    progress_clear();
    /* Statuses 0 and 1 keep the file; 2 and 3 remove it. */
    if (status >= EXIT_USAGE) {
        remove_made();
    }
    if (leaving != NULL) {
        leaving(status);
    }
    exit(status);
}

void leave_by_signal(int signal_number) {
    remove_made();
    /* With the default action restored, the raised signal itself ends the process, so the parent
       sees that signal; exit() is reached only if raise() returns. */
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    exit(128 + signal_number);
}

/* "hashmap-check: MESSAGE" on standard error, without its newline. */
static void say(const char *format, va_list arguments) {
    fputs("hashmap-check: ", stderr);
    vfprintf(stderr, format, arguments);
}

void fail(int status, const char *format, ...) {
    va_list arguments;
    progress_clear();
    fflush(report_stream());
    va_start(arguments, format);
    say(format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
    leave(status);
}

void fail_usage(const char *format, ...) {
    va_list arguments;
    progress_clear();
    va_start(arguments, format);
    say(format, arguments);
    va_end(arguments);
    fputs("\nTry 'hashmap-check --help' for more information.\n", stderr);
    leave(EXIT_USAGE);
}

void finish_output(int status) {
    progress_clear();
    FILE *out = report_stream();
    /* ferror() also catches an earlier failed write, for which errno may be 0; EIO is then
       reported. */
    if (fflush(out) != 0 || ferror(out)) {
        fail(EXIT_USAGE, "writing output: %s", strerror(errno != 0 ? errno : EIO));
    }
    leave(status);
}

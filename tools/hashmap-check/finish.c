#include "finish.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "plugin.h"
#include "progress.h"

static const char *made;

void remove_on_failure(const char *path) {
    made = path;
    plugin_chart_made();
}

void leave(int status) {
    progress_clear();
    if (status >= EXIT_USAGE && made != NULL) {
        remove(made);
    }
    plugin_finish(status);
    exit(status);
}

/* "hashmap-check: MESSAGE" on standard error, without its newline. */
static void say(const char *format, va_list arguments) {
    fputs("hashmap-check: ", stderr);
    vfprintf(stderr, format, arguments);
}

void fail(int status, const char *format, ...) {
    va_list arguments;
    progress_clear();
    fflush(stdout);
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
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fail(EXIT_USAGE, "writing output: %s", strerror(errno != 0 ? errno : EIO));
    }
    leave(status);
}

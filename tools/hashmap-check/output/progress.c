/*
 * Keeps one status line on a terminal, rewriting it in place with a carriage return and an erase
 * sequence. progress_start() decides whether anything shows and must run before the first
 * progress_say(); the lock then guards the time of the last update and whether a line is on
 * screen.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for ioctl()'s TIOCGWINSZ */

#include "output/progress.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/clock.h"

static bool enabled;
static bool shown;
static double started;
static double last;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static const double quiet_ns = 1e9;  /* a run shorter than this shows nothing */
static const double period_ns = 2e8; /* between two updates */

void progress_start(void) {
    enabled = isatty(STDERR_FILENO) == 1;
    started = now_ns();
    /* Zero lets the first update pass the period test, so only quiet_ns holds it back. */
    last = 0.0;
}

static void put(const char *text, size_t length) {
    ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
}

void progress_say(const char *format, ...) {
    /* A thread that finds the lock taken drops its update instead of waiting, so reporting never
       stalls the work. */
    if (!enabled || pthread_mutex_trylock(&lock) != 0) {
        return;
    }
    const double now = now_ns();
    if (now - started >= quiet_ns && now - last >= period_ns) {
        struct winsize size;
        size_t width = 80;
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
            width = size.ws_col;
        }
        char line[512];
        int at = snprintf(line, sizeof line, "\r\033[Khashmap-check: ");
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(line + at, sizeof line - (size_t)at, format, arguments);
        va_end(arguments);
        /* Past the terminal's width the line would wrap, and \r would not
         * reach its start. */
        size_t length = strlen(line);
        /* Counted in bytes: 80 columns allow 83, the 4 of the escape and 79 of text. */
        const size_t visible = width - 1 + 4; /* "\r\033[K" takes no column */
        length = length > visible ? visible : length;
        put(line, length);
        shown = true;
        last = now;
    }
    pthread_mutex_unlock(&lock);
}

void progress_clear(void) {
    pthread_mutex_lock(&lock);
    /* With no line on screen nothing is written, so redirected output gets no escape sequence. */
    if (shown) {
        put("\r\033[K", 4);
        shown = false;
    }
    pthread_mutex_unlock(&lock);
}

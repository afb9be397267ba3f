/*
 * How a run of hashmap-check ends: one exit path for every outcome, which
 * removes a file that a failed run made, clears the progress line, and
 * tells whoever watches the run (supervise.h) that it ended as the tool
 * meant.
 */
#ifndef CHECK_FINISH_H
#define CHECK_FINISH_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum exit_status {
    EXIT_GOOD = 0,     /* every hash is good */
    EXIT_POOR = 1,     /* at least one is poor */
    EXIT_USAGE = 2,    /* bad usage or input, a fault of a plugin, memory that ran out */
    EXIT_INTERNAL = 3, /* the map disagreed with itself */
};

/* Ends the run with `status`. */
void leave(int status) __attribute__((noreturn));

/* Ends the run as `signal` would: the file the run made goes first. */
void leave_by_signal(int signal) __attribute__((noreturn));

/* Writes "hashmap-check: MESSAGE" on standard error and ends with `status`. */
void fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3), noreturn));

/* The same with a pointer to --help, and status 2. */
void fail_usage(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));

/* A file that the run made and that goes again if the run fails; NULL:
 * none, once the file is whole. */
void remove_on_failure(const char *path);

/* Called with the status as the run leaves, before it exits. */
void at_leave(void (*hook)(int status));

/* Where the report goes: standard output, or, where plugin code runs in
 * the process (supervise.h), a stream of its own on standard output's
 * file, so that nothing but the report reaches it. */
FILE *report_stream(void);
void set_report_stream(FILE *stream);

/* Flushes the report and ends the run with `status`, or with 2 when what
 * was written could not be. */
void finish_output(int status) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif /* CHECK_FINISH_H */

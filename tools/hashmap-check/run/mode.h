/*
 * --run: a program run as it is, with libhashmap-trace.so preloaded, and
 * each map it made judged from what the interposer recorded.
 */
#ifndef CHECK_RUN_MODE_H
#define CHECK_RUN_MODE_H

#include "options.h"

/* Refuses a command line without a program to run. */
void run_check(const struct options *options);

/* Runs the program, writes the report and ends the run: with the
 * program's status, or --error-exitcode's when a map is poor. */
void run_mode(const struct options *options) __attribute__((noreturn));

#endif /* CHECK_RUN_MODE_H */

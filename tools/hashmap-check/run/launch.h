/* The program of --run, run with the interposer preloaded, and its
 * records read back. */
#ifndef CHECK_LAUNCH_H
#define CHECK_LAUNCH_H

#include <stdbool.h>
#include <stddef.h>

#include "run/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where an installed interposer lies, from the tool's directory. */
#ifndef TRACE_RELATIVE
#define TRACE_RELATIVE "../lib/hashmap"
#endif

/* The interposer: beside the tool in a build tree, or in the install's
 * library directory. */
bool find_interposer(char *path, size_t size);

/* Runs `program` (its arguments after it, NULL-terminated) as it is with
 * `interposer` preloaded, waits for it to end, and reads its records into
 * `trace`; returns its status as a shell gives it. Ends the run when the
 * records cannot be kept or read. */
int launch_traced(char **program, const char *interposer, struct trace *trace);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_LAUNCH_H */

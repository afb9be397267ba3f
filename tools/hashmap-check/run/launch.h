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

/* How the program ran. */
struct launch {
    bool started;    /* its exec succeeded */
    int start_error; /* else why not */
    long pid;
    int signal; /* that ended it, or 0 */
    int status; /* as a shell gives it: its exit status, or 128 + the signal */
    struct trace trace;
};

/* Runs `program` (its arguments after it, NULL-terminated) as it is with
 * `interposer` preloaded, waits for it to end, and reads its records;
 * returns its status. Ends the run when the records cannot be kept or
 * read. */
int launch_traced(char **program, const char *interposer, struct launch *launched);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_LAUNCH_H */

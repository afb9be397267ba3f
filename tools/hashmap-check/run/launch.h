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
    int signal;        /* that ended it, or 0 */
    int passed_signal; /* sent to the tool alone, passed on after the maps were asked */
    int status;        /* as a shell gives it: its exit status, or 128 + the signal */
    struct trace trace;
    char directory[4096]; /* the records' */
    int directory_fd;     /* open on it until launch_end() */
    double seconds;       /* since the program started */
};

/* What the tool asks of the interposer, and of the run. */
struct launch_settings {
    unsigned stack_depth;
    double interval; /* 0, or the seconds between calls of `live` */
    /* While the program runs: called every `interval` seconds, once the
     * maps have had time to report themselves as they are, with `trace`
     * read from the records so far, which it frees. */
    void (*live)(const struct launch *launch, struct trace *trace, void *context);
    void *context;
};

/* Runs `program` (its arguments after it, NULL-terminated) as it is with
 * `interposer` preloaded, waits for it to end, and reads its records;
 * returns its status. Ends the run when the records cannot be kept or
 * read. The records stay, and the signals that would end the tool wait,
 * until launch_end(). */
int launch_traced(char **program, const char *interposer, const struct launch_settings *settings,
                  struct launch *launched);

/* Removes the records, then lets a signal that came meanwhile act. */
void launch_end(struct launch *launched);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_LAUNCH_H */

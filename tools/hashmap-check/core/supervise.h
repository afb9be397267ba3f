/*
 * The supervision of a run that calls the caller's code (--hash-so).
 *
 * A plugin is the user's code running inside the tool, and whatever it
 * does must come out as a fault of the plugin, never as a verdict: so a run
 * with plugins does its work in a child process, and the first process
 * only watches it. The child notes in a page shared with the watcher which
 * plugin code it is about to run (loading an object, or calling a hash)
 * and beats a counter as it goes. When the child ends with that note still
 * set (a crash, an abort in a constructor, exit() or _exit() from the
 * hash) or stops beating for --hash-timeout seconds, the watcher ends the
 * run with status 2 and a message that names the plugin. A child that
 * reaches the end of its run exits with its own status, which the watcher
 * passes on.
 *
 * Plugin code must leave the tool's descriptors alone: in the child the
 * report leaves by a descriptor of its own (finish.h, report_stream()),
 * and standard output is a file in memory. Each time plugin code has run,
 * the child checks that standard input, output and error and the report's
 * descriptor are the files they were, and that nothing was written to
 * standard output; if not, the watcher ends the run with status 2 and a
 * message that names the plugin and what it did.
 */
#ifndef CHECK_SUPERVISE_H
#define CHECK_SUPERVISE_H

#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>

#include "core/hashes.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Forks the child that does the run, and in the first process watches it
 * until it ends; returns only in the child. `timeout_seconds` is how long a
 * hash may run without returning. A file that the run made before
 * (finish.h) is removed when the child fails.
 */
void plugin_supervise(double timeout_seconds);

/* Whether this process runs under plugin_supervise(). */
bool plugin_supervised(void);

/* The plugin code that runs from now on: loading `object`, or the hash
 * `row` (a built-in row sets nothing). plugin_leave() ends it. */
void plugin_enter_loading(const char *object);
void plugin_enter(const struct hash_row *row);
void plugin_leave(void);

/* An object was loaded: a fault outside any call is pinned on the objects
 * loaded so far. */
void plugin_loaded(const char *object);

/*
 * One step of work that may call plugin code. Every loop that calls a hash
 * beats once a call: the watcher takes a beat that does not come for
 * --hash-timeout seconds as a hash that never returns. Each thread beats
 * its own counter, without a locked instruction, so that the beat costs a
 * store; a thread that calls hashes claims a counter first with
 * plugin_beat_thread().
 */
extern _Thread_local _Atomic uint64_t *plugin_beat_slot;
extern _Thread_local uint64_t plugin_beats;

static inline void plugin_beat(void) {
    if (plugin_beat_slot != NULL) {
        atomic_store_explicit(plugin_beat_slot, ++plugin_beats, memory_order_relaxed);
    }
}

void plugin_beat_thread(unsigned thread);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_SUPERVISE_H */

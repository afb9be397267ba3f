/*
 * Hash functions from the caller's shared objects (--hash-so), and the
 * supervision of their code.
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
 */
#ifndef CHECK_PLUGIN_H
#define CHECK_PLUGIN_H

#include <stdatomic.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hashes.h"
#include "keys.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Loads `uint64_t SYMBOL(const char *)` from the shared object that
 * `path_symbol`, "PATH:SYMBOL", names (split at the last colon) into *row,
 * named by SYMBOL. A PATH without a slash is taken relative to the current
 * directory, not looked up in the library path. A symbol that is not a
 * function is refused. On failure writes why into `why` and returns false.
 * The object stays loaded until the process ends.
 */
bool plugin_load(const char *path_symbol, struct hash_row *row, char *why, size_t why_size);

/*
 * Forks the child that does the run, and in the first process watches it
 * until it ends; returns only in the child. `timeout_seconds` is how long a
 * hash may run without returning; `chart` is a file that the child may
 * make and that is removed when the child fails (NULL for none).
 */
void plugin_supervise(double timeout_seconds, const char *chart);

/* Whether this process runs under plugin_supervise(). */
bool plugin_supervised(void);

/* Called by the child before it exits: its run ended as the tool meant,
 * with this status. */
void plugin_finish(int status);

/* The child made the chart, which the watcher removes if the run fails. */
void plugin_chart_made(void);

/* The plugin code that runs from now on: loading `object`, or the hash
 * `row` (a built-in row sets nothing). plugin_leave() ends it. */
void plugin_enter_loading(const char *object);
void plugin_enter(const struct hash_row *row);
void plugin_leave(void);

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

/* The hashes of every key under `row`, in a new array that the caller
 * frees, or NULL when memory ran out. */
uint64_t *plugin_hash_keys(const struct hash_row *row, const struct key_set *keys);

/*
 * Hashes every key of `keys` twice more under `row` and compares the
 * results with each other and, where `hashes` is not NULL, with hashes[i].
 * False, with the key and its hashes in `why`, when a key gets two
 * different hashes.
 */
bool plugin_deterministic(const struct hash_row *row, const struct key_set *keys,
                          const uint64_t *hashes, char *why, size_t why_size);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_PLUGIN_H */

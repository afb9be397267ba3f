/*
 * The watcher polls its child ten times a second: it wakes at once when
 * the child ends (SIGCHLD), and otherwise reads the beats in the shared
 * page. A hash that runs is only noted, never timed call by call, so that
 * supervision costs the timed loops one store per call.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for sigabbrev_np() */

#include "core/supervise.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/finish.h"

enum { beat_slots = 256, what_size = 4608 };

enum phase { PHASE_NONE, PHASE_LOADING, PHASE_HASH };

/* The page that the child writes and the watcher reads. */
struct watch {
    _Atomic int phase;
    char what[what_size];   /* the plugin code that runs, written before `phase` */
    char loaded[what_size]; /* the objects loaded so far */
    _Atomic int finished;
    _Atomic int status;
    struct {
        _Atomic uint64_t beats;
        char padding[56]; /* one cache line each, so that threads do not share one */
    } slots[beat_slots];
};

static struct watch *watch;

_Thread_local _Atomic uint64_t *plugin_beat_slot;
_Thread_local uint64_t plugin_beats;

/* ---- the child's side ------------------------------------------------------------ */

bool plugin_supervised(void) { return watch != NULL; }

/* In the child, as it leaves: its run ended as the tool meant. */
static void finished(int status) {
    atomic_store(&watch->status, status);
    atomic_store(&watch->finished, 1);
}

void plugin_enter_loading(const char *object) {
    if (watch != NULL) {
        snprintf(watch->what, what_size, "the shared object %s, as it loaded,", object);
        atomic_store(&watch->phase, PHASE_LOADING);
    }
}

void plugin_enter(const struct hash_row *row) {
    if (watch != NULL && row->object != NULL) {
        snprintf(watch->what, what_size, "the hash '%s' from %.*s", row->name,
                 (int)strcspn(row->object, "\n"), row->object);
        atomic_store(&watch->phase, PHASE_HASH);
    }
}

void plugin_leave(void) {
    if (watch != NULL) {
        atomic_store(&watch->phase, PHASE_NONE);
    }
}

void plugin_loaded(const char *object) {
    if (watch != NULL) {
        const size_t used = strlen(watch->loaded);
        snprintf(watch->loaded + used, what_size - used, "%s%s", used > 0 ? ", " : "", object);
    }
}

void plugin_beat_thread(unsigned thread) {
    if (watch != NULL) {
        plugin_beat_slot = &watch->slots[thread % beat_slots].beats;
    }
}

/* ---- the watcher ------------------------------------------------------------------- */

static uint64_t beat_sum(void) {
    uint64_t sum = 0;
    for (int slot = 0; slot < beat_slots; ++slot) {
        sum += atomic_load_explicit(&watch->slots[slot].beats, memory_order_relaxed);
    }
    return sum;
}

static void signal_name(int signal, char *text, size_t size) {
    const char *name = sigabbrev_np(signal);
    if (name != NULL) {
        snprintf(text, size, "SIG%s", name);
    } else {
        snprintf(text, size, "%d", signal);
    }
}

/* What the child's end means, once it has ended. */
static void judge_end(int status) {
    char cause[96];
    if (atomic_load(&watch->finished)) {
        exit(atomic_load(&watch->status));
    }
    if (WIFSIGNALED(status)) {
        char name[32];
        signal_name(WTERMSIG(status), name, sizeof name);
        snprintf(cause, sizeof cause, "crashed with signal %s", name);
    } else {
        snprintf(cause, sizeof cause, "ended the process with exit status %d", WEXITSTATUS(status));
    }
    if (atomic_load(&watch->phase) != PHASE_NONE) {
        fail(EXIT_USAGE, "%s %s", watch->what, cause);
    }
    if (WIFSIGNALED(status)) {
        /* Outside plugin code: a signal from outside, or the tool's own
         * fault. Either way the run ends as the child did. */
        leave_by_signal(WTERMSIG(status));
    }
    fail(EXIT_USAGE,
         "the run %s before it finished, outside any call of a hash, with code from %s loaded",
         cause, watch->loaded[0] != '\0' ? watch->loaded : "shared objects");
}

static void watch_child(pid_t child, double timeout_seconds) {
    sigset_t child_ended;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    uint64_t last_beats = beat_sum();
    int last_phase = PHASE_NONE;
    double last_change = now_ns();
    for (;;) {
        const struct timespec tick = {0, 100L * 1000 * 1000};
        sigtimedwait(&child_ended, NULL, &tick);
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            judge_end(status);
        }
        if (ended < 0 && errno != EINTR) {
            fail(EXIT_USAGE, "cannot wait for the run: %s", strerror(errno));
        }
        const uint64_t beats = beat_sum();
        const int phase = atomic_load(&watch->phase);
        if (beats != last_beats || phase != last_phase) {
            last_beats = beats;
            last_phase = phase;
            last_change = now_ns();
        } else if (phase != PHASE_NONE && now_ns() - last_change > timeout_seconds * 1e9) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            fail(EXIT_USAGE, "%s did not return within %g s (--hash-timeout)", watch->what,
                 timeout_seconds);
        }
    }
}

void plugin_supervise(double timeout_seconds) {
    void *page =
        mmap(NULL, sizeof *watch, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        fail(EXIT_USAGE, "cannot map a page for the run: %s", strerror(errno));
    }
    watch = page;
    sigset_t child_ended;
    sigset_t before;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_ended, &before);
    fflush(NULL);
    const pid_t watcher = getpid();
    const pid_t child = fork();
    if (child < 0) {
        fail(EXIT_USAGE, "cannot start the run: %s", strerror(errno));
    }
    if (child > 0) {
        watch_child(child, timeout_seconds);
    }
    /* The child dies with its watcher, even one killed outright. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != watcher) {
        _exit(2);
    }
    sigprocmask(SIG_SETMASK, &before, NULL);
    /* A crash must reach the watcher as the signal that made it: a
     * sanitizer's handler would turn it into an exit status of its own. */
    static const int crashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    for (size_t i = 0; i < sizeof crashes / sizeof crashes[0]; ++i) {
        signal(crashes[i], SIG_DFL);
    }
    at_leave(finished);
    plugin_beat_thread(0);
}

/*
 * The watcher polls its child ten times a second: it wakes at once when
 * the child ends (SIGCHLD), and otherwise reads the beats in the shared
 * page. A hash that runs is only noted, never timed call by call, so that
 * supervision costs the timed loops one store per call.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for sigabbrev_np(), \
                       memfd_create() */

#include "core/supervise.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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
    char fault[what_size];  /* what the plugin code did, when the child saw it */
    _Atomic int finished;
    _Atomic int status;
    struct {
        _Atomic uint64_t beats;
        char padding[56]; /* one cache line each, so that threads do not share one */
    } slots[beat_slots];
};

static struct watch *watch;

/* In the child: the descriptors that plugin code must leave as they are,
 * and what each was. Standard output is a file in memory, where anything
 * that plugin code writes shows; the report leaves by a descriptor of its
 * own. */
enum { guarded_count = 4 };
static const char *const guarded_names[guarded_count] = {
    "standard input", "standard output", "standard error", "the report's descriptor"};
static int guarded[guarded_count] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, -1};
static struct stat guarded_as[guarded_count];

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

/* Ends the child for what the plugin code did, which the watcher says. */
static void plugin_fault(const char *did) {
    if (snprintf(watch->fault, what_size, "%s %s", watch->what, did) >= what_size) {
        watch->fault[what_size - 1] = '\0'; /* a name too long is cut */
    }
    _exit(EXIT_USAGE);
}

/* What the plugin code that ran did to the process's descriptors. */
static void check_descriptors(void) {
    fflush(stdout); /* what it printed and its stdio still holds */
    for (int i = 0; i < guarded_count; ++i) {
        struct stat now;
        if (guarded[i] >= 0 &&
            (fstat(guarded[i], &now) != 0 || now.st_dev != guarded_as[i].st_dev ||
             now.st_ino != guarded_as[i].st_ino)) {
            char did[96];
            snprintf(did, sizeof did, "closed or replaced %s", guarded_names[i]);
            plugin_fault(did);
        }
    }
    if (lseek(STDOUT_FILENO, 0, SEEK_END) > 0) {
        plugin_fault("wrote to standard output, which holds the report");
    }
}

void plugin_leave(void) {
    if (watch != NULL) {
        if (atomic_load(&watch->phase) != PHASE_NONE) {
            check_descriptors();
        }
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
    if (watch->fault[0] != '\0') {
        fail(EXIT_USAGE, "%s", watch->fault);
    }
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

/* In the child: the report's own descriptor, standard output in memory,
 * and what each guarded descriptor is. */
static void guard_descriptors(void) {
    const int report = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int catcher = memfd_create("plugin output", MFD_CLOEXEC);
    FILE *stream = report >= 0 ? fdopen(report, "w") : NULL;
    if (stream == NULL || catcher < 0 || dup2(catcher, STDOUT_FILENO) < 0) {
        fail(EXIT_USAGE, "cannot keep standard output for the report: %s", strerror(errno));
    }
    close(catcher);
    set_report_stream(stream);
    guarded[guarded_count - 1] = report;
    for (int i = 0; i < guarded_count; ++i) {
        if (fstat(guarded[i], &guarded_as[i]) != 0) {
            guarded[i] = -1; /* closed before the run: nothing to keep */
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
    guard_descriptors();
    /* A crash must reach the watcher as the signal that made it: a
     * sanitizer's handler would turn it into an exit status of its own. */
    static const int crashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    for (size_t i = 0; i < sizeof crashes / sizeof crashes[0]; ++i) {
        signal(crashes[i], SIG_DFL);
    }
    at_leave(finished);
    plugin_beat_thread(0);
}

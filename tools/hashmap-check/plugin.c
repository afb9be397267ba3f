/*
 * The watcher polls its child ten times a second: it wakes at once when
 * the child ends (SIGCHLD), and otherwise reads the beats in the shared
 * page. A hash that runs is only noted, never timed call by call, so that
 * supervision costs the timed loops one store per call.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for dladdr1(), sigabbrev_np() */

#include "plugin.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "timing.h"

enum { beat_slots = 256, what_size = 4608 };

enum phase { PHASE_NONE, PHASE_LOADING, PHASE_HASH };

/* The page that the child writes and the watcher reads. */
struct watch {
    _Atomic int phase;
    char what[what_size];   /* the plugin code that runs, written before `phase` */
    char loaded[what_size]; /* the objects loaded so far */
    _Atomic int finished;
    _Atomic int status;
    _Atomic int chart_made;
    struct {
        _Atomic uint64_t beats;
        char padding[56]; /* one cache line each, so that threads do not share one */
    } slots[beat_slots];
};

static struct watch *watch;

_Thread_local _Atomic uint64_t *plugin_beat_slot;
_Thread_local uint64_t plugin_beats;

/* ---- loading ------------------------------------------------------------------ */

bool plugin_load(const char *path_symbol, struct hash_row *row, char *why, size_t why_size) {
    const char *colon = strrchr(path_symbol, ':');
    char path[4096];
    if (colon == NULL || colon == path_symbol || colon[1] == '\0') {
        snprintf(why, why_size, "--hash-so needs PATH:SYMBOL, not '%s'", path_symbol);
        return false;
    }
    /* dlopen() searches the library path for a bare name; a user naming a
     * file means that file. */
    if (snprintf(path, sizeof path, "%s%.*s",
                 memchr(path_symbol, '/', (size_t)(colon - path_symbol)) ? "" : "./",
                 (int)(colon - path_symbol), path_symbol) >= (int)sizeof path) {
        snprintf(why, why_size, "--hash-so: the path is too long");
        return false;
    }
    plugin_enter_loading(path);
    void *object = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    plugin_leave();
    if (object == NULL) {
        snprintf(why, why_size, "--hash-so: %s", dlerror());
        return false;
    }
    dlerror();
    void *symbol = dlsym(object, colon + 1);
    Dl_info info;
    const ElfW(Sym) *entry = NULL;
    if (symbol == NULL) {
        snprintf(why, why_size, "--hash-so: %s: no symbol '%s'", path, colon + 1);
        return false;
    }
    /* Calling data as code would crash; the symbol table says which it is. */
    if (dladdr1(symbol, &info, (void **)&entry, RTLD_DL_SYMENT) == 0 || entry == NULL ||
        (ELF64_ST_TYPE(entry->st_info) != STT_FUNC &&
         ELF64_ST_TYPE(entry->st_info) != STT_GNU_IFUNC)) {
        snprintf(why, why_size, "--hash-so: %s: '%s' is not a function", path, colon + 1);
        return false;
    }
    memset(row, 0, sizeof *row);
    /* POSIX guarantees that a function's address survives this conversion. */
    memcpy(&row->function, &symbol, sizeof row->function);
    row->name = colon + 1;
    row->kind = HASH_UNKEYED;
    row->summary = "from a shared object";
    row->construction = CRAFT_SEARCH;
    row->key_block = search_key_length;
    row->printable = true;
    row->object = path_symbol; /* the caller cuts the string at the colon */
    if (watch != NULL) {
        const size_t used = strlen(watch->loaded);
        snprintf(watch->loaded + used, what_size - used, "%s%s", used > 0 ? ", " : "", path);
    }
    return true;
}

/* ---- the child's side ------------------------------------------------------------ */

bool plugin_supervised(void) { return watch != NULL; }

void plugin_finish(int status) {
    if (watch != NULL) {
        atomic_store(&watch->status, status);
        atomic_store(&watch->finished, 1);
    }
}

void plugin_chart_made(void) {
    if (watch != NULL) {
        atomic_store(&watch->chart_made, 1);
    }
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

void plugin_beat_thread(unsigned thread) {
    if (watch != NULL) {
        plugin_beat_slot = &watch->slots[thread % beat_slots].beats;
    }
}

uint64_t *plugin_hash_keys(const struct hash_row *row, const struct key_set *keys) {
    uint64_t *hashes = malloc((keys->count > 0 ? keys->count : 1) * sizeof *hashes);
    if (hashes == NULL) {
        return NULL;
    }
    plugin_enter(row);
    for (size_t i = 0; i < keys->count; ++i) {
        hashes[i] = row->function(keys->keys[i]);
        plugin_beat();
    }
    plugin_leave();
    return hashes;
}

bool plugin_deterministic(const struct hash_row *row, const struct key_set *keys,
                          const uint64_t *hashes, char *why, size_t why_size) {
    bool same = true;
    plugin_enter(row);
    for (size_t i = 0; same && i < keys->count; ++i) {
        const uint64_t first = row->function(keys->keys[i]);
        plugin_beat();
        const uint64_t second = row->function(keys->keys[i]);
        plugin_beat();
        const uint64_t before = hashes != NULL ? hashes[i] : first;
        if (first != second || first != before) {
            snprintf(why, why_size,
                     "the hash '%s' from %s is not deterministic: it gave the key '%.64s' the "
                     "hashes %#llx and %#llx; a hash must give a key the same value every time",
                     row->name, row->object, keys->keys[i], (unsigned long long)before,
                     (unsigned long long)(first != before ? first : second));
            same = false;
        }
    }
    plugin_leave();
    return same;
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

static void fail_run(const char *chart, const char *format, ...)
    __attribute__((format(printf, 2, 3), noreturn));

static void fail_run(const char *chart, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fputs("hashmap-check: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
    if (chart != NULL && atomic_load(&watch->chart_made)) {
        remove(chart);
    }
    exit(2);
}

/* What the child's end means, once it has ended. */
static void judge_end(int status, const char *chart) {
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
        fail_run(chart, "%s %s", watch->what, cause);
    }
    if (WIFSIGNALED(status)) {
        /* Outside plugin code: a signal from outside, or the tool's own
         * fault. Either way the run ends as the child did. */
        if (chart != NULL && atomic_load(&watch->chart_made)) {
            remove(chart);
        }
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    fail_run(chart,
             "the run %s before it finished, outside any call of a hash, with code from %s "
             "loaded",
             cause, watch->loaded[0] != '\0' ? watch->loaded : "shared objects");
}

static void watch_child(pid_t child, double timeout_seconds, const char *chart) {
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
            judge_end(status, chart);
        }
        if (ended < 0 && errno != EINTR) {
            fail_run(chart, "cannot wait for the run: %s", strerror(errno));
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
            fail_run(chart, "%s did not return within %g s (--hash-timeout)", watch->what,
                     timeout_seconds);
        }
    }
}

void plugin_supervise(double timeout_seconds, const char *chart) {
    void *page =
        mmap(NULL, sizeof *watch, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        fprintf(stderr, "hashmap-check: cannot map a page for the run: %s\n", strerror(errno));
        exit(2);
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
        fprintf(stderr, "hashmap-check: cannot start the run: %s\n", strerror(errno));
        exit(2);
    }
    if (child > 0) {
        watch_child(child, timeout_seconds, chart);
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
    plugin_beat_thread(0);
}

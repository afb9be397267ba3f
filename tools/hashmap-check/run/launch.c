/*
 * The program runs in a child with the interposer preloaded (after any
 * LD_PRELOAD already set, and after a sanitizer runtime that must come
 * first) and the records' directory named in its environment; its
 * standard input, output and error are the tool's, and no other
 * descriptor of the tool's is open in it. The tool waits for it. A signal
 * that asks the tool to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT) goes on to
 * the program, unless the terminal sent it to both; the tool then reads
 * the records and removes the directory as ever, and writes what it has.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for mkdtemp(), pipe2() */

#include "run/launch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/finish.h"
#include "record.h"
#include "runtime.h"

/* The interposer: beside the tool in a build tree, or in the install's
 * library directory. */
bool find_interposer(char *path, size_t size) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return false;
    }
    self[length] = '\0';
    char *slash = strrchr(self, '/');
    if (slash == NULL) {
        return false;
    }
    *slash = '\0';
    const char *const places[] = {"", "/" TRACE_RELATIVE};
    for (size_t i = 0; i < sizeof places / sizeof places[0]; ++i) {
        const int length_written =
            snprintf(path, size, "%s%s/libhashmap-trace.so", self, places[i]);
        if (length_written > 0 && (size_t)length_written < size && access(path, R_OK) == 0) {
            return true;
        }
    }
    return false;
}

/* The program's LD_PRELOAD: a runtime that must come first, unless it is
 * preloaded already; then what was set; then the interposer, which still
 * comes before the library that the program links. */
static char *preload_list(const char *program, const char *interposer) {
    const char *set = getenv("LD_PRELOAD");
    set = set != NULL ? set : "";
    char path[PATH_MAX];
    char found[256];
    const char *runtime = program_file(program, path, sizeof path) &&
                                  program_runtime(path, found, sizeof found) &&
                                  strstr(set, found) == NULL
                              ? found
                              : NULL;
    const size_t size =
        (runtime != NULL ? strlen(runtime) : 0) + strlen(set) + strlen(interposer) + 3;
    char *list = malloc(size);
    if (list != NULL) {
        snprintf(list, size, "%s%s%s%s%s", runtime != NULL ? runtime : "",
                 runtime != NULL ? ":" : "", set, set[0] != '\0' ? ":" : "", interposer);
    }
    return list;
}

/* Empties the directory open as `fd`, and `depth` levels of directories
 * in it, through descriptors alone: a name swapped for a link is removed,
 * never followed. */
static void empty_directory(int fd, int depth) {
    const int listing_fd = dup(fd);
    DIR *listing = listing_fd >= 0 ? fdopendir(listing_fd) : NULL;
    if (listing == NULL) {
        if (listing_fd >= 0) {
            close(listing_fd);
        }
        return;
    }
    for (struct dirent *entry; (entry = readdir(listing)) != NULL;) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        if (unlinkat(fd, name, 0) != 0 && (errno == EISDIR || errno == EPERM) && depth > 0) {
            const int inner = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                empty_directory(inner, depth - 1);
                close(inner);
            }
            unlinkat(fd, name, AT_REMOVEDIR);
        }
    }
    closedir(listing);
}

/* Empties and removes the records' directory, open as `fd`, through that
 * descriptor: a program that put a link or another directory at its path
 * gets nothing of the link's target removed. A process of the program
 * that is still running may make a file in it meanwhile: the removal
 * goes round again until the directory is gone, after which none can. */
static void remove_records(const char *path, int fd) {
    /* Before the program ran, only the tool has had the path. */
    const int own = fd >= 0 ? fd : open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat ours;
    for (int round = 0; own >= 0 && fstat(own, &ours) == 0 && round < 100; ++round) {
        empty_directory(own, 8);
        struct stat named;
        if (lstat(path, &named) != 0 || named.st_dev != ours.st_dev ||
            named.st_ino != ours.st_ino) {
            break; /* the path is no longer the directory: it stays, empty */
        }
        if (rmdir(path) == 0 || errno != ENOTEMPTY) {
            break;
        }
    }
    if (own >= 0 && own != fd) {
        close(own);
    }
}

/* ---- signals ---------------------------------------------------------------------------- */

static const int passed_on[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
enum { passed_count = sizeof passed_on / sizeof passed_on[0] };
static volatile pid_t running; /* the program, once it is started */
static sigset_t tool_mask;     /* the tool's signal mask, as launch_end() restores it */
static struct trace_control *volatile asking; /* the control page, while the program runs */
static volatile sig_atomic_t held_signal;     /* sent to the tool alone, the first such */
static volatile sig_atomic_t held_passed;     /* and passed on */

/* The signals that go on to the program. */
static void passed_set(sigset_t *set) {
    sigemptyset(set);
    for (int i = 0; i < passed_count; ++i) {
        sigaddset(set, passed_on[i]);
    }
}

/* With the signals that pass_on() handles blocked, or in it: the held
 * signal goes on to the program, once. */
static void pass_held(void) {
    if (held_signal != 0 && !held_passed) {
        held_passed = 1;
        kill(running, held_signal);
    }
}

/* A signal sent to the tool alone goes on to the program, but first the
 * maps are asked for their state, as --interval asks: the first such
 * signal is held for wait_for() to pass on. A second one goes at once,
 * after the first. One that the kernel sent, as a terminal sends ^C to
 * its whole foreground group, has reached the program already. */
static void pass_on(int signal_number, siginfo_t *info, void *context) {
    (void)context;
    if (info->si_code == SI_KERNEL || running <= 0) {
        return;
    }
    if (held_signal == 0 && asking != NULL) {
        held_signal = signal_number;
        __atomic_add_fetch(&asking->epoch, 1, __ATOMIC_RELEASE);
        return;
    }
    pass_held();
    kill(running, signal_number);
}

/* ---- the child ---------------------------------------------------------------------------- */

/* In the child: the signals as the tool found them, the environment, then
 * the program. A failed exec sends its errno down `report`. */
static void start_program(char **program, const char *preload, const char *directory,
                          const struct sigaction *saved, const sigset_t *mask, int report) {
    for (int i = 0; i < passed_count; ++i) {
        sigaction(passed_on[i], &saved[i], NULL);
    }
    sigprocmask(SIG_SETMASK, mask, NULL);
    if (setenv(TRACE_DIR_VARIABLE, directory, 1) != 0 || setenv("LD_PRELOAD", preload, 1) != 0) {
        fprintf(stderr, "hashmap-check: cannot set the program's environment: %s\n",
                strerror(errno));
        _exit(EXIT_USAGE);
    }
    execvp(program[0], program);
    const int error = errno;
    fprintf(stderr, "hashmap-check: %s: %s\n", program[0], strerror(error));
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    _exit(error == ENOENT ? 127 : 126);
}

/* The program's status as a shell gives it: its exit status, or 128 and
 * the signal that ended it. */
static int status_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : EXIT_USAGE;
}

/* The control page in the records' directory, mapped for the tool to
 * change as the program runs; NULL where it cannot be made. */
static struct trace_control *make_control(const char *directory,
                                          const struct launch_settings *settings) {
    char path[PATH_MAX + 16];
    snprintf(path, sizeof path, "%s/%s", directory, CONTROL_FILE);
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return NULL;
    }
    const long page = sysconf(_SC_PAGESIZE);
    void *mapped = MAP_FAILED;
    if (fchmod(fd, 0600) == 0 && ftruncate(fd, page) == 0) {
        mapped = mmap(NULL, (size_t)page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (mapped == MAP_FAILED) {
        return NULL;
    }
    struct trace_control *control = mapped;
    control->stack_depth = settings->stack_depth;
    control->keys = 1;
    __atomic_store_n(&control->epoch, 0, __ATOMIC_RELEASE);
    return control;
}

static double monotonic_seconds(void) { return now_ns() / 1e9; }

static void pause_for(double seconds) {
    struct timespec wait = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

/* Whether the program has ended, without waiting for it. */
static bool has_ended(pid_t child, int *ended) {
    pid_t got;
    while ((got = waitpid(child, ended, WNOHANG)) < 0 && errno == EINTR) {
    }
    return got != 0;
}

/* A signal held by pass_on() goes on once the maps that are called within
 * a second have answered, unless the program ends first; whether it has
 * ended, and `ended` is its status. */
static bool pass_held_signal(pid_t child, int *ended) {
    if (held_signal == 0 || held_passed) {
        return false;
    }
    const double until = now_ns() / 1e9 + 1.0;
    while (!has_ended(child, ended)) {
        if (now_ns() / 1e9 >= until) {
            sigset_t held;
            sigset_t mask;
            passed_set(&held);
            sigprocmask(SIG_BLOCK, &held, &mask);
            pass_held();
            sigprocmask(SIG_SETMASK, &mask, NULL);
            return false;
        }
        pause_for(0.02);
    }
    return true;
}

/* Waits for the program to end; with an interval, asks the maps for
 * their state every interval, and hands the records so far to `live`. */
static void wait_for(pid_t child, int *ended, struct launch *launched,
                     struct trace_control *control, const struct launch_settings *settings) {
    asking = control;
    if (settings->interval <= 0.0 || control == NULL || settings->live == NULL) {
        while (waitpid(child, ended, 0) < 0 && errno == EINTR && !pass_held_signal(child, ended)) {
        }
        asking = NULL;
        return;
    }
    const double start = monotonic_seconds();
    double next = start + settings->interval;
    /* Long enough for a busy map to be called, short beside the interval. */
    const double grace = settings->interval / 4 < 0.25 ? settings->interval / 4 : 0.25;
    for (;;) {
        pid_t got;
        while ((got = waitpid(child, ended, WNOHANG)) == 0 && monotonic_seconds() < next &&
               held_signal == 0) {
            pause_for(0.02);
        }
        if (got != 0 && !(got < 0 && errno == EINTR)) {
            break;
        }
        if (held_signal != 0) {
            if (!pass_held_signal(child, ended)) {
                while (waitpid(child, ended, 0) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        __atomic_add_fetch(&control->epoch, 1, __ATOMIC_RELEASE);
        pause_for(grace);
        struct trace trace;
        if (trace_read(launched->directory_fd, &trace)) {
            launched->seconds = monotonic_seconds() - start;
            settings->live(launched, &trace, settings->context);
        } else {
            trace_free(&trace);
        }
        next += settings->interval;
        const double now = monotonic_seconds();
        next = next > now ? next : now + settings->interval;
    }
    asking = NULL;
}

int launch_traced(char **program, const char *interposer, const struct launch_settings *settings,
                  struct launch *launched) {
    char *preload = preload_list(program[0], interposer);
    if (preload == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    const char *base = getenv("TMPDIR");
    char *directory = launched->directory;
    snprintf(directory, sizeof launched->directory, "%s/hashmap-check.XXXXXX",
             base != NULL && base[0] != '\0' ? base : "/tmp");
    struct stat status;
    if (mkdtemp(directory) == NULL || stat(directory, &status) != 0) {
        fail(EXIT_USAGE, "%s: %s", directory, strerror(errno));
    }
    launched->directory_fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    struct trace_control *control = make_control(directory, settings);
    if (launched->directory_fd < 0 || control == NULL) {
        const int error = errno;
        remove_records(directory, launched->directory_fd);
        fail(EXIT_USAGE, "%s: %s", directory, strerror(error));
    }
    /* Named with its device and inode, so that the interposer opens no
     * other directory that takes its path. */
    char named[PATH_MAX + 64];
    snprintf(named, sizeof named, "%llu:%llu:%s", (unsigned long long)status.st_dev,
             (unsigned long long)status.st_ino, directory);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        remove_records(directory, launched->directory_fd);
        fail(EXIT_USAGE, "cannot start %s: %s", program[0], strerror(errno));
    }
    fflush(NULL);
    /* The signals that go on to the program wait, held, until it has a
     * pid to go to. */
    sigset_t held;
    sigset_t mask;
    passed_set(&held);
    sigprocmask(SIG_BLOCK, &held, &mask);
    tool_mask = mask;
    struct sigaction saved[passed_count];
    struct sigaction forward;
    memset(&forward, 0, sizeof forward);
    forward.sa_sigaction = pass_on;
    /* Without SA_RESTART: a runtime that defers handlers to the end of the
     * call they interrupt (ThreadSanitizer's does) would otherwise hold the
     * signal until the program ended by itself. */
    forward.sa_flags = SA_SIGINFO;
    sigemptyset(&forward.sa_mask);
    for (int i = 0; i < passed_count; ++i) {
        sigaction(passed_on[i], &forward, &saved[i]);
    }
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        start_program(program, preload, named, saved, &mask, report[1]);
    }
    free(preload);
    close(report[1]);
    running = child;
    sigprocmask(SIG_SETMASK, &mask, NULL);
    int ended = 0;
    if (child < 0) {
        launched->start_error = errno;
        remove_records(directory, launched->directory_fd);
        close(launched->directory_fd);
        fail(EXIT_USAGE, "cannot start %s: %s", program[0], strerror(launched->start_error));
    }
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    launched->started = got != (ssize_t)sizeof error;
    launched->start_error = launched->started ? 0 : error;
    close(report[0]);
    launched->pid = child;
    wait_for(child, &ended, launched, launched->started ? control : NULL, settings);
    running = 0;
    /* From here the signals wait until the records are gone. */
    sigprocmask(SIG_BLOCK, &held, NULL);
    for (int i = 0; i < passed_count; ++i) {
        sigaction(passed_on[i], &saved[i], NULL);
    }
    munmap(control, (size_t)sysconf(_SC_PAGESIZE));
    launched->signal = WIFSIGNALED(ended) ? WTERMSIG(ended) : 0;
    launched->passed_signal = held_signal;
    launched->status = status_of(ended);
    const bool read_all = trace_read(launched->directory_fd, &launched->trace);
    if (!read_all) {
        error = errno;
        launch_end(launched);
        fail(EXIT_USAGE, "reading the records of the run: %s", strerror(error));
    }
    return launched->status;
}

void launch_end(struct launch *launched) {
    if (launched->directory_fd >= 0) {
        remove_records(launched->directory, launched->directory_fd);
        close(launched->directory_fd);
        launched->directory_fd = -1;
    }
    sigprocmask(SIG_SETMASK, &tool_mask, NULL);
}

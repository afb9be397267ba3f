/*
 * Programs that do what real programs do, for hashmap-check --run to run
 * as a guest: each mode, named by the first argument, prints what it saw
 * of itself, so that a run traced can be compared with the same run alone,
 * byte for byte.
 *
 *   threads            main returns while four threads change their maps
 *   signal             hm_get() from a signal handler, many times a second
 *   signal-maps FILE   maps made in a signal handler, many times a second; the
 *                      count of maps made goes to FILE
 *   closefrom DIR      closes every descriptor but 0-2, then writes into DIR
 *   clearenv           clears its environment, then makes a poor map
 *   reexec [unset-dir] runs itself again without the tracer, or without
 *                      HASHMAP_TRACE_DIR, and makes a poor map
 *   daemon             leaves a child running that makes a poor map later
 *   umask              makes maps with a umask of 0777
 *   sleep SECONDS      makes a map and sleeps
 *   leak               makes a map on a thread and never destroys it
 *   order              makes three maps and destroys them in the other order
 *   killed             destroys a poor map, then ends by SIGKILL with a map alive
 *   fill-disk DIR      fills the disk DIR is on, then makes 5000 maps and a poor one
 *   supplied           maps made by a supplier, inside hm_get_or_put_if_absent()
 *   jit-hash           a poor map whose hash is code made in anonymous memory
 *   stopped            fills a poor map, then sleeps a minute, for a signal to stop it
 *   late-threads       fills a map, then starts a thread that outlives main()
 *   small-stack        uses a map on a thread of PTHREAD_STACK_MIN bytes of stack
 *   few-keys           puts three keys, then two, under a constant hash
 *   forked-readers     four forked children read a map that they inherit
 *   half-judged        two maps of one place: one judged, one alive at exit beside a thread
 *   factory            one function makes the maps of three callers
 *   many-maps          ten thousand small maps, and one poor one
 *   small-maps N       N maps of five keys, made in turn by three functions
 *   sites              the cases of sites: one place at two load factors, two
 *                      poor maps of one place, and two places of empty maps
 *   serve SECONDS      keeps two maps busy for SECONDS, calling them every 50 ms
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for clearenv(), close_range() */

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <hashmap.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "fnv1a.h"

extern char **environ;

/* A function that the report names by its own frame: never inlined, and,
 * under gcc, never cloned or merged with another of the same body, which
 * -O2 does to functions as alike as small_user() and small_group(). */
#if defined(__clang__)
#define SITE __attribute__((noinline))
#else
#define SITE __attribute__((noipa))
#endif

static uint64_t constant_hash(const char *key) {
    (void)key;
    return 7;
}

/* Puts "key-0" .. into `map`, where there is one. */
static void fill(hm_map *map, int count) {
    for (int i = 0; map != NULL && i < count; ++i) {
        char key[32];
        snprintf(key, sizeof key, "key-%d", i);
        hm_put(map, key, map);
    }
}

/* A map whose hash is plainly poor, destroyed, so that it is reported. */
static void poor_map(void) {
    hm_map *map = hm_create(16, constant_hash, 0.75f);
    fill(map, 500);
    hm_destroy(map);
}

/* ---- threads ------------------------------------------------------------------------- */

static void *churn(void *argument) {
    hm_map *map = hm_create(4, fnv1a, 0.75f);
    for (unsigned long i = 0;; ++i) {
        char key[32];
        snprintf(key, sizeof key, "%lu-%lu", (unsigned long)(uintptr_t)argument, i % 4096);
        if (i % 3 == 2) {
            hm_delete(map, key);
        } else {
            hm_put(map, key, map);
        }
    }
    return NULL;
}

static void *idle(void *argument) {
    (void)argument;
    for (;;) {
        pause();
    }
    return NULL;
}

/* A map filled while the process has one thread, then threads that are
 * still running when main() returns. */
static int late_threads(void) {
    /* Kept where a leak checker sees it: the map outlives main(). */
    static hm_map *map;
    map = hm_create(4, fnv1a, 0.75f);
    fill(map, 1000);
    pthread_t thread;
    pthread_create(&thread, NULL, idle, NULL);
    puts("main returns");
    return 0;
}

/* A map filled, then read by four forked children, 15,000 times each,
 * the last of which then execs, and by the parent 100 times once they
 * have ended. */
static int forked_readers(void) {
    hm_map *map = hm_create(16, fnv1a, 0.75f);
    char keys[100][16];
    bool right = map != NULL;
    for (int i = 0; right && i < 100; ++i) {
        snprintf(keys[i], sizeof keys[i], "key-%d", i);
        right = hm_put(map, keys[i], keys[i]);
    }
    for (int child = 0; right && child < 4; ++child) {
        const pid_t pid = fork();
        if (pid == 0) {
            bool found = true;
            for (int i = 0; i < 15000; ++i) {
                found &= hm_get(map, keys[i % 100]) == keys[i % 100];
            }
            /* The last one replaces itself, as a worker that runs a
             * command does: its calls were made all the same. */
            if (found && child == 3) {
                execl("/bin/true", "true", (char *)NULL);
            }
            exit(found ? 0 : 1);
        }
        int status = 0;
        right = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                WEXITSTATUS(status) == 0;
    }
    for (int i = 0; right && i < 100; ++i) {
        right = hm_get(map, keys[i]) == keys[i];
    }
    printf("%s\n", right ? "read" : "wrong");
    hm_destroy(map);
    return right ? 0 : 1;
}

/* Two maps made at one place, a function the compiler does not copy: the
 * first filled and destroyed, so judged;
 * the second alive at exit beside a thread, before its first doubling,
 * with keys enough to be poor: never judged. */
static SITE hm_map *filled_map(int count) {
    hm_map *map = hm_create(64, fnv1a, 0.75f);
    fill(map, count);
    return map;
}

static int half_judged(void) {
    static hm_map *maps[2]; /* where a leak checker sees them */
    /* One call, made twice: one stack for both maps. */
    static const int sizes[2] = {1000, 20};
    for (volatile int i = 0; i < 2; ++i) {
        maps[i] = filled_map(sizes[i]);
    }
    hm_destroy(maps[0]);
    pthread_t thread;
    pthread_create(&thread, NULL, idle, NULL);
    return maps[1] != NULL ? 0 : 1;
}

/* Three keys under a constant hash, in a map destroyed; two in a map
 * alive at exit beside a thread, which is never judged. */
static int few_keys(void) {
    hm_map *map = hm_create(4, constant_hash, 0.75f);
    bool stored =
        map != NULL && hm_put(map, "a", map) && hm_put(map, "b", map) && hm_put(map, "c", map);
    hm_destroy(map);
    static hm_map *alive; /* where a leak checker sees it */
    alive = hm_create(4, constant_hash, 0.75f);
    stored = stored && alive != NULL && hm_put(alive, "a", alive) && hm_put(alive, "b", alive);
    pthread_t thread;
    pthread_create(&thread, NULL, idle, NULL);
    return stored ? 0 : 1;
}

/* A map made, judged and reported on a thread with the smallest stack
 * that POSIX allows. */
static void *small_stack_work(void *argument) {
    hm_map *map = hm_create(4, fnv1a, 0.75f);
    fill(map, 5000);
    *(bool *)argument = map != NULL && hm_delete(map, "key-7") == map && hm_size(map) == 4999;
    hm_destroy(map);
    return NULL;
}

static int small_stack(void) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, (size_t)PTHREAD_STACK_MIN);
    bool right = false;
    pthread_t thread;
    if (pthread_create(&thread, &attributes, small_stack_work, &right) != 0) {
        return 1;
    }
    pthread_join(thread, NULL);
    puts(right ? "small stack: right" : "small stack: wrong");
    return right ? 0 : 1;
}

static int threads(void) {
    for (uintptr_t t = 0; t < 4; ++t) {
        pthread_t thread;
        pthread_create(&thread, NULL, churn, (void *)t); /* NOLINT(performance-no-int-to-ptr) */
    }
    usleep(20 * 1000);
    puts("main returns");
    return 0;
}

/* ---- signal ---------------------------------------------------------------------------- */

/* The handler reads a map of its own while the loop below changes two
 * others in turn, so that the interrupted code is often inside the
 * interposer's own bookkeeping. */
static hm_map *signalled_map;
static volatile sig_atomic_t handled;

static void on_alarm(int signal_number) {
    (void)signal_number;
    if (hm_get(signalled_map, "key") != NULL) {
        ++handled;
    }
}

static int signal_mode(void) {
    signalled_map = hm_create(4, fnv1a, 0.75f);
    hm_put(signalled_map, "key", signalled_map);
    hm_map *maps[2] = {hm_create(4, fnv1a, 0.75f), hm_create(4, fnv1a, 0.75f)};
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, NULL);
    const struct itimerval often = {{0, 50}, {0, 50}};
    setitimer(ITIMER_REAL, &often, NULL);
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 1000; ++i) {
            char key[32];
            snprintf(key, sizeof key, "key-%d", i);
            hm_put(maps[i % 2], key, maps[0]);
            hm_get(maps[(i + 1) % 2], key);
            /* A map made and gone: the interposer's registry changes. */
            hm_destroy(hm_create(1, fnv1a, 0.75f));
        }
        for (int i = 0; i < 1000; ++i) {
            char key[32];
            snprintf(key, sizeof key, "key-%d", i);
            hm_delete(maps[i % 2], key);
        }
    }
    const struct itimerval never = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &never, NULL);
    hm_destroy(maps[0]);
    hm_destroy(maps[1]);
    hm_destroy(signalled_map);
    printf("handled %s\n", handled > 0 ? "some" : "none");
    return 0;
}

/* Maps made and destroyed in a signal handler, many times a second, while
 * the loop below reads a map for a third of a second: the handler's maps
 * are one site, whatever the code it interrupted. The loop calls nothing
 * that allocates, so that the handler's malloc() never interrupts one.
 * The count of maps made goes to COUNT_FILE. */
static volatile sig_atomic_t made_in_handler;

static SITE void make_in_handler(void) {
    hm_map *map = hm_create(4, fnv1a, 0.75f);
    hm_put(map, "handled", map);
    hm_destroy(map);
}

static void on_alarm_make(int signal_number) {
    (void)signal_number;
    make_in_handler();
    ++made_in_handler;
}

/* Not a tail call, which would leave no frame of its own. */
static SITE hm_map *make_in_loop(void) {
    hm_map *map = hm_create(4, fnv1a, 0.75f);
    hm_put(map, "key", map);
    return map;
}

static int signal_maps_mode(const char *count_file) {
    hm_map *read = make_in_loop();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm_make;
    sigaction(SIGALRM, &action, NULL);
    const struct itimerval often = {{0, 100}, {0, 100}};
    setitimer(ITIMER_REAL, &often, NULL);
    struct timespec start;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    size_t found = 0;
    do {
        for (int i = 0; i < 1000; ++i) {
            found += hm_get(read, "key") != NULL;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((double)(now.tv_sec - start.tv_sec) + 1e-9 * (double)(now.tv_nsec - start.tv_nsec) <
             0.3);
    const struct itimerval never = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &never, NULL);
    hm_destroy(read);
    FILE *out = fopen(count_file, "w");
    if (out != NULL) {
        fprintf(out, "%d", 1 + (int)made_in_handler);
        fclose(out);
    }
    puts(found > 0 && made_in_handler > 0 ? "handled some" : "handled none");
    return 0;
}

/* Maps destroyed in a signal handler, many times a second, while the loop
 * below reads a map: some of the destroys come while the thread is inside
 * the interposer. The maps were made before, so that the handler frees
 * while the loop allocates nothing. */
enum { DOOMED = 2000 };
static hm_map *doomed[DOOMED];
static volatile sig_atomic_t destroyed_in_handler;

static void on_alarm_destroy(int signal_number) {
    (void)signal_number;
    if (destroyed_in_handler < DOOMED) {
        hm_destroy(doomed[destroyed_in_handler]);
        ++destroyed_in_handler;
    }
}

static SITE hm_map *make_doomed(void) {
    hm_map *map = hm_create(4, fnv1a, 0.75f);
    hm_put(map, "doomed", map);
    return map;
}

static int destroy_in_handler_mode(void) {
    for (int i = 0; i < DOOMED; ++i) {
        doomed[i] = make_doomed();
    }
    hm_map *read = make_in_loop();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm_destroy;
    sigaction(SIGALRM, &action, NULL);
    const struct itimerval often = {{0, 100}, {0, 100}};
    setitimer(ITIMER_REAL, &often, NULL);
    size_t found = 0;
    while (destroyed_in_handler < DOOMED) {
        found += hm_get(read, "key") != NULL;
    }
    const struct itimerval never = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &never, NULL);
    hm_destroy(read);
    puts(found > 0 ? "destroyed" : "found none");
    return 0;
}

/* ---- descriptors and environment ----------------------------------------------------- */

/* Every descriptor the tool might have passed now names this directory. */
static int closefrom_mode(const char *directory) {
    close_range(3, ~0U, 0);
    hm_map *map = hm_create(4, fnv1a, 0.75f);
    const int fd = open(directory, O_RDONLY | O_DIRECTORY);
    for (int number = fd + 1; number < 32; ++number) {
        dup2(fd, number);
    }
    hm_put(map, "one", map);
    char path[4096];
    snprintf(path, sizeof path, "%s/data.txt", directory);
    FILE *data = fopen(path, "w");
    fputs("data\n", data);
    fclose(data);
    hm_destroy(map);
    close_range(3, ~0U, 0);
    DIR *listing = opendir(directory);
    for (struct dirent *entry; (entry = readdir(listing)) != NULL;) {
        if (entry->d_name[0] != '.') {
            printf("%s\n", entry->d_name);
        }
    }
    closedir(listing);
    return 0;
}

static int clearenv_mode(void) {
    clearenv();
    poor_map();
    puts("cleared");
    return 0;
}

/* Runs itself again as "reexec again": with no LD_PRELOAD, or with
 * "unset-dir", with its environment but HASHMAP_TRACE_DIR. */
static int reexec_mode(char **argv) {
    if (argv[2] == NULL || strcmp(argv[2], "unset-dir") == 0) {
        char *again[] = {argv[0], argv[1], "again", NULL};
        char *no_preload[] = {"LD_PRELOAD=", NULL};
        if (argv[2] != NULL) {
            unsetenv("HASHMAP_TRACE_DIR");
        }
        fflush(stdout);
        execve("/proc/self/exe", again, argv[2] != NULL ? environ : no_preload);
        return 1;
    }
    poor_map();
    puts("again");
    return 0;
}

static int daemon_mode(void) {
    fflush(stdout);
    if (fork() == 0) {
        usleep(1500 * 1000);
        poor_map();
        _exit(0);
    }
    puts("parent leaves");
    return 0;
}

static int umask_mode(void) {
    umask(0777);
    poor_map();
    hm_map *map = hm_create(4, fnv1a, 0.75f);
    hm_put(map, "one", map);
    hm_destroy(map);
    puts("masked");
    return 0;
}

static int sleep_mode(const char *seconds) {
    hm_map *map = hm_create(4, fnv1a, 0.75f);
    hm_put(map, "one", map);
    puts("sleeping");
    fflush(stdout);
    sleep((unsigned)strtoul(seconds, NULL, 10));
    hm_destroy(map);
    return 0;
}

/* A first byte is all that this hash reads: keys that share it share a
 * bucket. */
static uint64_t first_byte(const char *key) { return (unsigned char)key[0]; }

/* Eight keys that share a first byte, in one bucket at load factor 8: a
 * table in which no hash could show itself poor or good. */
static int one_bucket_mode(void) {
    hm_map *map = hm_create(1, first_byte, 8.0f);
    char keys[8][16];
    size_t found = 0;
    for (int i = 0; i < 8; ++i) {
        snprintf(keys[i], sizeof keys[i], "key-%d", i);
        hm_put(map, keys[i], map);
    }
    for (int i = 0; i < 8; ++i) {
        found += hm_get(map, keys[i]) != NULL;
    }
    hm_destroy(map);
    printf("%zu found in one bucket\n", found);
    return 0;
}

/* A server's way: a poor map filled, then sleep until a signal stops it. */
static int stopped_mode(void) {
    hm_map *map = hm_create(16, first_byte, 0.75f);
    for (int i = 0; i < 20000; ++i) {
        char key[32];
        snprintf(key, sizeof key, "key-%d", i);
        hm_put(map, key, map);
    }
    puts("serving");
    fflush(stdout);
    sleep(60);
    hm_destroy(map);
    return 0;
}

/* The function that every map of the factory mode comes from, with the
 * hash its caller names: two callers, two sites. */
static SITE hm_map *make_table(hm_hash_fn hash, const char *prefix, int count) {
    hm_map *map = hm_create(16, hash, 0.75f);
    for (int i = 0; map != NULL && i < count; ++i) {
        char key[32];
        snprintf(key, sizeof key, "%s-%d", prefix, i);
        hm_put(map, key, map);
    }
    return map;
}

static SITE size_t load_users(int count) {
    hm_map *map = make_table(fnv1a, "user", count);
    const size_t size = hm_size(map);
    hm_destroy(map);
    return size;
}

static SITE size_t load_admins(int count) {
    hm_map *map = make_table(fnv1a, "admin", count);
    const size_t size = hm_size(map);
    hm_destroy(map);
    return size;
}

static SITE size_t load_groups(int count) {
    hm_map *map = make_table(first_byte, "group", count);
    const size_t size = hm_size(map);
    hm_destroy(map);
    return size;
}

static int factory_mode(void) {
    size_t users = 0;
    for (volatile int i = 0; i < 3; ++i) {
        users += load_users(500);
    }
    const size_t admins = load_admins(100);
    const size_t groups = load_groups(1000);
    printf("%zu users, %zu admins, %zu groups\n", users, admins, groups);
    return 0;
}

/* Ten thousand maps of one to twenty keys from one place, with a sound
 * hash; then one map of 1000 keys whose hash reads one byte. */
static int many_maps(void) {
    size_t keys = 0;
    for (volatile int i = 0; i < 10000; ++i) {
        keys += load_users(1 + i % 20);
    }
    keys += load_groups(1000);
    printf("%zu keys\n", keys);
    return 0;
}

/* A map of five keys, made, filled, read and destroyed, as a program that
 * makes a map per request does; three places that do so. */
static size_t small_map(hm_map *map) {
    static const char *const keys[] = {"id", "name", "email", "created", "role"};
    size_t found = 0;
    for (size_t k = 0; map != NULL && k < sizeof keys / sizeof keys[0]; ++k) {
        hm_put(map, keys[k], map);
    }
    for (size_t k = 0; map != NULL && k < sizeof keys / sizeof keys[0]; ++k) {
        found += hm_get(map, keys[k]) != NULL;
    }
    hm_destroy(map);
    return found;
}

static SITE size_t small_user(void) { return small_map(hm_create(8, fnv1a, 0.75f)); }

static SITE size_t small_group(void) { return small_map(hm_create(8, fnv1a, 0.75f)); }

static SITE size_t small_session(void) { return small_map(hm_create(8, fnv1a, 0.75f)); }

static int small_maps(const char *count) {
    const long maps = strtol(count, NULL, 10);
    size_t found = 0;
    for (long i = 0; i < maps; ++i) {
        found += i % 3 == 0 ? small_user() : i % 3 == 1 ? small_group() : small_session();
    }
    printf("%zu keys found in %ld maps\n", found, maps);
    return 0;
}

/* Maps of two keys, made at one place, alike in all but their chains:
 * under the first byte, "aa" and "ab" share a bucket, "aa" and "ba" do
 * not. Half the maps are of each kind, in turn. */
static SITE size_t pair_map(const char *second) {
    hm_map *map = hm_create(4, first_byte, 0.75f);
    hm_put(map, "aa", map);
    hm_put(map, second, map);
    size_t found = hm_get(map, "aa") != NULL;
    found += hm_get(map, second) != NULL;
    hm_destroy(map);
    return found;
}

static int pairs_mode(void) {
    size_t found = 0;
    for (int i = 0; i < 100; ++i) {
        found += pair_map(i % 2 == 0 ? "ab" : "ba");
    }
    printf("%zu keys found\n", found);
    return 0;
}

/* A map of `count` keys read back once each at `load_factor`: one place,
 * whatever the load factor. */
static SITE size_t at_load_factor(float load_factor, int count) {
    hm_map *map = hm_create(16, fnv1a, load_factor);
    size_t found = 0;
    for (int i = 0; map != NULL && i < count; ++i) {
        char key[32];
        snprintf(key, sizeof key, "factor-%d", i);
        hm_put(map, key, map);
        found += hm_get(map, key) != NULL;
    }
    hm_destroy(map);
    return found;
}

/* A map of `count` keys under a poor hash at load factor 2. */
static SITE size_t poor_table(int count) {
    hm_map *map = hm_create(16, first_byte, 2.0f);
    for (int i = 0; map != NULL && i < count; ++i) {
        char key[32];
        snprintf(key, sizeof key, "poor-%d", i);
        hm_put(map, key, map);
    }
    const size_t size = hm_size(map);
    hm_destroy(map);
    return size;
}

/* Maps that never hold a key: their sites cost nothing that is known.
 * The later one comes first in the program, so that the order they are
 * made in is not the order of their addresses. */
static SITE void empty_late(void) { hm_destroy(hm_create(4, fnv1a, 0.75f)); }

static SITE void empty_early(void) { hm_destroy(hm_create(4, fnv1a, 0.75f)); }

static int sites_mode(void) {
    static const float factors[] = {0.75f, 0.25f};
    static const int poor_counts[] = {100, 300};
    size_t found = 0;
    empty_early();
    for (volatile size_t i = 0; i < 2; ++i) {
        found += at_load_factor(factors[i], 200);
    }
    size_t poor = 0;
    for (volatile size_t i = 0; i < 2; ++i) {
        poor += poor_table(poor_counts[i]);
    }
    empty_late();
    printf("%zu found, %zu poor\n", found, poor);
    return 0;
}

/* Two maps, read and written every 50 ms for SECONDS, as a server does. */
static int serve_mode(const char *seconds) {
    hm_map *names = make_table(fnv1a, "name", 200);
    hm_map *hosts = make_table(first_byte, "host", 300);
    const long rounds = strtol(seconds, NULL, 10) * 20;
    size_t found = 0;
    for (long round = 0; round < rounds; ++round) {
        char key[32];
        snprintf(key, sizeof key, "name-%ld", round % 400);
        found += hm_get(names, key) != NULL;
        snprintf(key, sizeof key, "host-%ld", 300 + round);
        hm_put(hosts, key, hosts);
        usleep(50 * 1000);
    }
    printf("%zu found, %zu hosts\n", found, hm_size(hosts));
    hm_destroy(names);
    hm_destroy(hosts);
    return 0;
}

/* Makes a map and drops it, on a thread of its own: once the thread has
 * been joined no stack that a leak checker reads can hold a stale copy of
 * the map's address, however the compiler kept it. */
static void *leak_a_map(void *argument) {
    (void)argument;
    hm_map *map = hm_create(4, fnv1a, 0.75f);
    hm_put(map, "one", map);
    return NULL;
}

static int leak_mode(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, leak_a_map, NULL) != 0 || pthread_join(thread, NULL) != 0) {
        return 1;
    }
    puts("leaked");
    return 0;
}

static int order_mode(void) {
    hm_map *maps[3];
    for (size_t i = 0; i < 3; ++i) {
        maps[i] = hm_create((size_t)1 << i, fnv1a, 0.75f);
        hm_put(maps[i], "one", maps[i]);
    }
    for (size_t i = 3; i-- > 0;) {
        hm_destroy(maps[i]);
    }
    puts("made 1, 2, 4");
    return 0;
}

/* Maps made by a supplier, inside the library's call: their stack is the
 * program's functions, never the library's or the interposer's. */
static SITE hm_map *new_set(void) {
    hm_map *set = hm_create(4, fnv1a, 0.75f);
    hm_put(set, "member", set);
    return set;
}

static volatile int supplied;

/* Not a tail call, which would leave no frame of its own. */
static SITE void *supply_set(void) {
    hm_map *set = new_set();
    ++supplied;
    return set;
}

static SITE int supplied_mode(void) {
    hm_map *sets = hm_create(8, fnv1a, 0.75f);
    const char *const names[] = {"a", "b", "c"};
    for (size_t i = 0; i < 3; ++i) {
        hm_get_or_put_if_absent(sets, names[i], supply_set);
    }
    for (size_t i = 0; i < 3; ++i) {
        hm_destroy(hm_get(sets, names[i]));
    }
    hm_destroy(sets);
    puts("supplied 3");
    return 0;
}

/* A hash made in memory of the program's own, as a JIT makes code: a
 * constant, `mov $7, %eax; ret`, in no object that the loader knows. */
static int jit_hash_mode(void) {
    static const unsigned char code[] = {0xb8, 0x07, 0x00, 0x00, 0x00, 0xc3};
    void *page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return 1;
    }
    memcpy(page, code, sizeof code);
    if (mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0) {
        return 1;
    }
    hm_hash_fn hash;
    memcpy(&hash, &page, sizeof hash);
    hm_map *map = hm_create(16, hash, 0.75f);
    fill(map, 300);
    hm_destroy(map);
    puts("jit");
    return 0;
}

/* Fills the disk that DIR is on, then makes many small maps and a poor
 * one: records that cannot all be written. */
static int fill_disk_mode(const char *directory) {
    char path[4096];
    snprintf(path, sizeof path, "%s/filler", directory);
    FILE *filler = fopen(path, "w");
    static char block[65536];
    while (filler != NULL && fwrite(block, 1, sizeof block, filler) == sizeof block &&
           fflush(filler) == 0) {
    }
    if (filler != NULL) {
        fclose(filler);
    }
    /* Each asks for its own number of buckets: maps alike would take one
     * line for them all. */
    for (int i = 0; i < 5000; ++i) {
        hm_map *map = hm_create((size_t)i + 1, fnv1a, 0.75f);
        hm_put(map, "one", map);
        hm_destroy(map);
    }
    poor_map();
    puts("filled");
    return 0;
}

/* Nothing runs after SIGKILL: what the process wrote before must stand. */
static int killed_mode(void) {
    poor_map();
    hm_map *alive = hm_create(4, fnv1a, 0.75f);
    hm_put(alive, "one", alive);
    puts("killing");
    fflush(stdout);
    raise(SIGKILL);
    return 0;
}

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "small-stack") == 0) {
        return small_stack();
    }
    if (strcmp(mode, "late-threads") == 0) {
        return late_threads();
    }
    if (strcmp(mode, "few-keys") == 0) {
        return few_keys();
    }
    if (strcmp(mode, "forked-readers") == 0) {
        return forked_readers();
    }
    if (strcmp(mode, "factory") == 0) {
        return factory_mode();
    }
    if (strcmp(mode, "many-maps") == 0) {
        return many_maps();
    }
    if (strcmp(mode, "small-maps") == 0 && argc > 2) {
        return small_maps(argv[2]);
    }
    if (strcmp(mode, "destroy-in-handler") == 0) {
        return destroy_in_handler_mode();
    }
    if (strcmp(mode, "one-bucket") == 0) {
        return one_bucket_mode();
    }
    if (strcmp(mode, "pairs") == 0) {
        return pairs_mode();
    }
    if (strcmp(mode, "sites") == 0) {
        return sites_mode();
    }
    if (strcmp(mode, "serve") == 0 && argc > 2) {
        return serve_mode(argv[2]);
    }
    if (strcmp(mode, "half-judged") == 0) {
        return half_judged();
    }
    if (strcmp(mode, "threads") == 0) {
        return threads();
    }
    if (strcmp(mode, "signal") == 0) {
        return signal_mode();
    }
    if (strcmp(mode, "closefrom") == 0 && argc > 2) {
        return closefrom_mode(argv[2]);
    }
    if (strcmp(mode, "clearenv") == 0) {
        return clearenv_mode();
    }
    if (strcmp(mode, "reexec") == 0) {
        return reexec_mode(argv);
    }
    if (strcmp(mode, "daemon") == 0) {
        return daemon_mode();
    }
    if (strcmp(mode, "umask") == 0) {
        return umask_mode();
    }
    if (strcmp(mode, "sleep") == 0 && argc > 2) {
        return sleep_mode(argv[2]);
    }
    if (strcmp(mode, "leak") == 0) {
        return leak_mode();
    }
    if (strcmp(mode, "order") == 0) {
        return order_mode();
    }
    if (strcmp(mode, "killed") == 0) {
        return killed_mode();
    }
    if (strcmp(mode, "jit-hash") == 0) {
        return jit_hash_mode();
    }
    if (strcmp(mode, "stopped") == 0) {
        return stopped_mode();
    }
    if (strcmp(mode, "supplied") == 0) {
        return supplied_mode();
    }
    if (strcmp(mode, "fill-disk") == 0 && argc > 2) {
        return fill_disk_mode(argv[2]);
    }
    if (strcmp(mode, "signal-maps") == 0 && argc > 2) {
        return signal_maps_mode(argv[2]);
    }
    fprintf(stderr, "guest_program: unknown mode '%s'\n", mode);
    return 2;
}

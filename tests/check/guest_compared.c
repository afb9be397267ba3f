/*
 * Programs whose string comparisons are known: each site below makes one
 * map, calls it as a kind of program does, and prints the comparisons that
 * the library made for those calls, worked out from the chains that
 * hm_visit() shows before each call. `hashmap-check --run` must count the
 * same, or, where it sampled, fall within the error it gives.
 *
 *   guest_compared sites    six maps, one a site, and "SITE COUNT" lines
 *   guest_compared signal   a map read in a loop while a timer's handler
 *                           reads another: "loop COUNT" and "handler EACH"
 *   guest_compared pool     maps under seventy hash functions
 *   guest_compared random   a poor hash on keys that every built-in spreads
 */
#include <hashmap.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "fnv1a.h"

#if defined(__clang__)
#define SITE __attribute__((noinline))
#else
#define SITE __attribute__((noipa))
#endif

/* ---- the library's comparisons, from the chains it shows ---- */

static const char *wanted;
static size_t wanted_bucket;
static size_t place;
static size_t length;
static bool found;

static bool on_entry(size_t bucket, const char *key, void *value) {
    (void)value;
    if (bucket == wanted_bucket) {
        ++length;
        if (!found) {
            ++place;
            found = strcmp(key, wanted) == 0;
        }
    }
    return true;
}

/* What a call with `key` compares in `map` as it is: every key of the
 * chain up to its own, or the whole chain where it is absent. */
static size_t compared(const hm_map *map, hm_hash_fn hash, const char *key) {
    wanted = key;
    wanted_bucket = (size_t)(hash(key) & (hm_capacity(map) - 1));
    place = length = 0;
    found = false;
    hm_visit(map, NULL, on_entry);
    return found ? place : length;
}

static uint64_t byte_sum(const char *key) {
    uint64_t sum = 0;
    while (*key != '\0') {
        sum += (unsigned char)*key++;
    }
    return sum;
}

static uint64_t constant(const char *key) {
    (void)key;
    return 7;
}

static void key_of(char *key, size_t size, const char *prefix, int i) {
    snprintf(key, size, "%s-%d", prefix, i);
}

/* Puts `count` keys, adding what each insertion compares to `*total`. */
static void fill(hm_map *map, hm_hash_fn hash, const char *prefix, int count, size_t *total) {
    for (int i = 0; i < count; ++i) {
        char key[32];
        key_of(key, sizeof key, prefix, i);
        *total += compared(map, hash, key);
        hm_put(map, key, map);
    }
}

/* Looks up `calls` keys of the `count` put, the `hot` given first taking
 * nine calls in ten; what each costs is worked out once, the map being
 * still. */
static size_t look_up(hm_map *map, hm_hash_fn hash, const char *prefix, int count, const int *hot,
                      int hot_count, long calls) {
    size_t *cost = calloc((size_t)count, sizeof *cost);
    size_t total = 0;
    for (long call = 0; cost != NULL && call < calls; ++call) {
        const int i =
            hot_count > 0 && call % 10 != 0 ? hot[call % hot_count] : (int)((call * 7919) % count);
        char key[32];
        key_of(key, sizeof key, prefix, i);
        if (cost[i] == 0) {
            cost[i] = compared(map, hash, key);
        }
        total += cost[i];
        hm_get(map, key);
    }
    free(cost);
    return total;
}

/* Keys at the heads, or at the tails, of chains of at least 4. */
static int keys_placed(hm_map *map, const char *prefix, int count, bool at_tail, int *out,
                       int most) {
    int taken = 0;
    for (int i = 0; i < count && taken < most; ++i) {
        char key[32];
        key_of(key, sizeof key, prefix, i);
        compared(map, fnv1a, key);
        if (length >= 4 && (at_tail ? place == length : place == 1)) {
            out[taken++] = i;
        }
    }
    return taken;
}

static SITE size_t stable_good(void) {
    hm_map *map = hm_create(1, fnv1a, 0.75f);
    size_t total = 0;
    fill(map, fnv1a, "good", 1000, &total);
    total += look_up(map, fnv1a, "good", 1000, NULL, 0, 20000);
    hm_destroy(map);
    return total;
}

static SITE size_t stable_byte_sum(void) {
    hm_map *map = hm_create(1, byte_sum, 0.75f);
    size_t total = 0;
    fill(map, byte_sum, "sum", 1000, &total);
    total += look_up(map, byte_sum, "sum", 1000, NULL, 0, 20000);
    hm_destroy(map);
    return total;
}

/* A key removed and another put, in turn, the map's size kept. */
static SITE size_t churn(void) {
    hm_map *map = hm_create(1, fnv1a, 0.75f);
    size_t total = 0;
    fill(map, fnv1a, "churn", 500, &total);
    for (int i = 0; i < 5000; ++i) {
        char key[32];
        key_of(key, sizeof key, "churn", i);
        total += compared(map, fnv1a, key);
        hm_delete(map, key);
        key_of(key, sizeof key, "churn", i + 500);
        total += compared(map, fnv1a, key);
        hm_put(map, key, map);
    }
    hm_destroy(map);
    return total;
}

/* Most lookups on a few keys at the tails, or the heads, of long chains:
 * load factor 4 makes chains of about four. */
static size_t hot_keys(hm_map *map, bool at_tail) {
    size_t total = 0;
    fill(map, fnv1a, "hot", 1000, &total);
    int hot[8];
    const int hot_count = keys_placed(map, "hot", 1000, at_tail, hot, 8);
    total += look_up(map, fnv1a, "hot", 1000, hot, hot_count, 30000);
    hm_destroy(map);
    return total;
}

static SITE size_t tail_hot(void) { return hot_keys(hm_create(1, fnv1a, 4.0f), true); }

static SITE size_t head_hot(void) { return hot_keys(hm_create(1, fnv1a, 4.0f), false); }

/* Mostly misses, more calls than are each counted: a sample stands for
 * the rest. */
static SITE size_t misses(void) {
    hm_map *map = hm_create(1, fnv1a, 0.75f);
    size_t total = 0;
    fill(map, fnv1a, "miss", 1000, &total);
    size_t cost[2000] = {0};
    for (long call = 0; call < 200000; ++call) {
        const int i = (int)((call * 7919) % 2000);
        char key[32];
        key_of(key, sizeof key, "absent", i);
        if (cost[i] == 0) {
            cost[i] = compared(map, fnv1a, key) + 1;
        }
        total += cost[i] - 1;
        hm_get(map, key);
    }
    hm_destroy(map);
    return total;
}

/* A constant hash: one chain, every key compared with those before it. */
static SITE size_t one_chain(void) {
    hm_map *map = hm_create(8, constant, 0.75f);
    size_t total = 0;
    fill(map, constant, "one", 60, &total);
    total += look_up(map, constant, "one", 60, NULL, 0, 600);
    hm_destroy(map);
    return total;
}

static int sites(void) {
    printf("stable_good %zu\n", stable_good());
    printf("stable_byte_sum %zu\n", stable_byte_sum());
    printf("churn %zu\n", churn());
    printf("tail_hot %zu\n", tail_hot());
    printf("head_hot %zu\n", head_hot());
    printf("misses %zu\n", misses());
    printf("one_chain %zu\n", one_chain());
    return 0;
}

/* ---- a map read from a signal handler ---- */

static hm_map *handled_map;
static volatile sig_atomic_t handled;

static void on_alarm(int signal_number) {
    (void)signal_number;
    hm_get(handled_map, "handled-3");
    ++handled;
}

static SITE hm_map *make_handled(void) {
    hm_map *map = hm_create(8, constant, 0.75f);
    for (int i = 0; i < 8; ++i) {
        char key[32];
        key_of(key, sizeof key, "handled", i);
        hm_put(map, key, map);
    }
    return map;
}

static SITE size_t read_in_loop(void) {
    hm_map *map = hm_create(1, fnv1a, 0.75f);
    size_t total = 0;
    fill(map, fnv1a, "loop", 500, &total);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, NULL);
    const struct itimerval often = {{0, 100}, {0, 100}};
    setitimer(ITIMER_REAL, &often, NULL);
    total += look_up(map, fnv1a, "loop", 500, NULL, 0, 60000);
    const struct itimerval never = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &never, NULL);
    hm_destroy(map);
    return total;
}

static int signal_mode(void) {
    handled_map = make_handled();
    /* The handler's key is the fourth of the one chain. */
    const size_t each = compared(handled_map, constant, "handled-3");
    printf("loop %zu\n", read_in_loop());
    printf("handler %zu\n", each);
    hm_destroy(handled_map);
    return handled > 0 ? 0 : 1;
}

/* ---- keys on which every built-in hash is good ---- */

static uint64_t first_byte(const char *key) { return (unsigned char)key[0]; }

/* 2000 keys that look random, under a hash of their first byte. */
static SITE int random_mode(void) {
    hm_map *map = hm_create(16, first_byte, 0.75f);
    uint64_t x = 88172645463325252u;
    for (int i = 0; i < 2000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        char key[32];
        snprintf(key, sizeof key, "%016llx", (unsigned long long)x);
        hm_put(map, key, map);
    }
    printf("%zu keys\n", hm_size(map));
    hm_destroy(map);
    return 0;
}

/* ---- more hash functions than the trace can count ---- */

/* Seventy hash functions, each its own: the trace counts the calls of the
 * first 64 that maps are made with, and prices the others' maps. */
#define HASH(n) \
    static uint64_t hash_##n(const char *key) { return fnv1a(key) + (n); }
/* clang-format off */
#define TEN(t)                                                                                   \
    HASH(t##0) HASH(t##1) HASH(t##2) HASH(t##3) HASH(t##4)                                       \
    HASH(t##5) HASH(t##6) HASH(t##7) HASH(t##8) HASH(t##9)
TEN(1) TEN(2) TEN(3) TEN(4) TEN(5) TEN(6) TEN(7)
#undef HASH
#define HASH(n) hash_##n,
static const hm_hash_fn hashes[] = {TEN(1) TEN(2) TEN(3) TEN(4) TEN(5) TEN(6) TEN(7)};
/* clang-format on */
#undef HASH
#undef TEN

static SITE hm_map *make_hashed(hm_hash_fn hash) { return hm_create(8, hash, 0.75f); }

static int pool_mode(void) {
    for (size_t i = 0; i < sizeof hashes / sizeof hashes[0]; ++i) {
        hm_map *map = make_hashed(hashes[i]);
        size_t total = 0;
        fill(map, hashes[i], "pool", 20, &total);
        hm_destroy(map);
    }
    printf("%zu hashes\n", sizeof hashes / sizeof hashes[0]);
    return 0;
}

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "sites") == 0) {
        return sites();
    }
    if (argc > 1 && strcmp(argv[1], "signal") == 0) {
        return signal_mode();
    }
    if (argc > 1 && strcmp(argv[1], "pool") == 0) {
        return pool_mode();
    }
    if (argc > 1 && strcmp(argv[1], "random") == 0) {
        return random_mode();
    }
    fprintf(stderr, "usage: %s sites|signal|pool|random\n", argv[0]);
    return 2;
}

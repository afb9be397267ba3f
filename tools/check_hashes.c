/*
 * The built-in hash functions. Each adapter takes a NUL-terminated key, as
 * hm_hash_fn does, and hashes its bytes without the NUL.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for dladdr1() */

#include "check_hashes.h"

#include <dlfcn.h>
#include <highwayhash/c_bindings.h>
#include <link.h>
#include <murmurhash.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>
#include <xxhash.h>

/* wyhash.h defines its secret _wyp, so it is included here and nowhere else. */
#include <wyhash/wyhash.h>

const uint64_t check_siphash_key[2] = {0x0706050403020100u, 0x0f0e0d0c0b0a0908u};
const uint64_t *const check_wyhash_secret = _wyp;

/* The three folds: each state's low bits depend only on the low bits of
 * the state before, which is what their flood keys use. */
static uint64_t fnv1a_step(uint64_t state, unsigned char byte) {
    return (state ^ byte) * 1099511628211u;
}

/* Bernstein's hash, * 33 + c, in 64 bits. */
static uint64_t djb2_step(uint64_t state, unsigned char byte) { return state * 33 + byte; }

/* The hash of the sdbm database library, in 64 bits. */
static uint64_t sdbm_step(uint64_t state, unsigned char byte) {
    return byte + (state << 6) + (state << 16) - state;
}

static uint64_t fold(check_hash_step step, uint64_t state, const char *key) {
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; ++p) {
        state = step(state, *p);
    }
    return state;
}

enum { djb2_initial = 5381 };
static const uint64_t fnv1a_offset = 14695981039346656037u;

static uint64_t fnv1a(const char *key) { return fold(fnv1a_step, fnv1a_offset, key); }
static uint64_t djb2(const char *key) { return fold(djb2_step, djb2_initial, key); }
static uint64_t sdbm(const char *key) { return fold(sdbm_step, 0, key); }

/* MurmurHash3 x64 128 with seed 0; the map takes the first half, h1. */
static uint64_t murmur3(const char *key) {
    uint64_t out[2];
    lmmh_x64_128(key, (unsigned)strlen(key), 0, out);
    return out[0];
}

static uint64_t xxh3(const char *key) { return XXH3_64bits(key, strlen(key)); }

static uint64_t wyhash_default(const char *key) { return wyhash(key, strlen(key), 0, _wyp); }

static uint64_t siphash13(const char *key) {
    return SipHash13C(check_siphash_key, key, strlen(key));
}

static uint64_t siphash24(const char *key) { return SipHashC(check_siphash_key, key, strlen(key)); }

/* Every key that starts with the same byte shares a chain. */
static uint64_t first_byte(const char *key) { return (unsigned char)key[0]; }

/* Anagrams collide, and sums of short keys crowd into a narrow range. */
static uint64_t byte_sum(const char *key) {
    uint64_t sum = 0;
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; ++p) {
        sum += *p;
    }
    return sum;
}

const struct check_hash check_hashes[] = {
    {"fnv1a", fnv1a, HASH_UNKEYED, fnv1a_step, fnv1a_offset},
    {"djb2", djb2, HASH_UNKEYED, djb2_step, djb2_initial},
    {"sdbm", sdbm, HASH_UNKEYED, sdbm_step, 0},
    {"murmur3", murmur3, HASH_UNKEYED, NULL, 0},
    {"xxh3", xxh3, HASH_UNKEYED, NULL, 0},
    {"wyhash", wyhash_default, HASH_UNKEYED, NULL, 0},
    {"siphash13", siphash13, HASH_KEYED, NULL, 0},
    {"siphash24", siphash24, HASH_KEYED, NULL, 0},
    {"first-byte", first_byte, HASH_WEAK, NULL, 0},
    {"byte-sum", byte_sum, HASH_WEAK, NULL, 0},
};
const size_t check_hash_count = sizeof check_hashes / sizeof check_hashes[0];

const struct check_hash *check_hash_find(const char *name) {
    for (size_t i = 0; i < check_hash_count; ++i) {
        if (strcmp(check_hashes[i].name, name) == 0) {
            return &check_hashes[i];
        }
    }
    return NULL;
}

/* ---- the private hash ------------------------------------------------------ */

static uint64_t private_key[2];

bool check_private_hash_init(void) {
    static bool drawn;
    if (!drawn) {
        drawn = getrandom(private_key, sizeof private_key, 0) == (ssize_t)sizeof private_key;
    }
    return drawn;
}

uint64_t check_private_hash(const char *key) { return SipHash13C(private_key, key, strlen(key)); }

/* ---- hashes from shared objects -------------------------------------------- */

hm_hash_fn check_hash_load(const char *path_symbol, char *why, size_t why_size) {
    const char *colon = strrchr(path_symbol, ':');
    char path[4096];
    void *object;
    void *symbol;
    Dl_info info;
    const ElfW(Sym) *entry = NULL;
    hm_hash_fn function;
    if (colon == NULL || colon == path_symbol || colon[1] == '\0') {
        snprintf(why, why_size, "--hash-so needs PATH:SYMBOL, not '%s'", path_symbol);
        return NULL;
    }
    /* dlopen() searches the library path for a bare name; a user naming a
     * file means that file. */
    if (snprintf(path, sizeof path, "%s%.*s",
                 memchr(path_symbol, '/', (size_t)(colon - path_symbol)) ? "" : "./",
                 (int)(colon - path_symbol), path_symbol) >= (int)sizeof path) {
        snprintf(why, why_size, "--hash-so: the path is too long");
        return NULL;
    }
    object = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (object == NULL) {
        snprintf(why, why_size, "--hash-so: %s", dlerror());
        return NULL;
    }
    dlerror();
    symbol = dlsym(object, colon + 1);
    if (symbol == NULL) {
        snprintf(why, why_size, "--hash-so: %s: no symbol '%s'", path, colon + 1);
        dlclose(object);
        return NULL;
    }
    /* Calling data as code would crash; the symbol table says which it is. */
    if (dladdr1(symbol, &info, (void **)&entry, RTLD_DL_SYMENT) == 0 || entry == NULL ||
        (ELF64_ST_TYPE(entry->st_info) != STT_FUNC &&
         ELF64_ST_TYPE(entry->st_info) != STT_GNU_IFUNC)) {
        snprintf(why, why_size, "--hash-so: %s: '%s' is not a function", path, colon + 1);
        dlclose(object);
        return NULL;
    }
    /* POSIX guarantees that a function's address survives this conversion. */
    memcpy(&function, &symbol, sizeof function);
    return function;
}

/* ---- the crash guard ------------------------------------------------------- */

static char guard_message[4608];
static volatile sig_atomic_t guard_on;

static const int guarded_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

static void say(const char *text) {
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

/* Only async-signal-safe calls here: the message was written beforehand. */
static void on_crash(int signal) {
    if (!guard_on) {
        /* Not a loaded hash: the signal takes its usual course. */
        struct sigaction usual;
        memset(&usual, 0, sizeof usual);
        usual.sa_handler = SIG_DFL;
        sigaction(signal, &usual, NULL);
        raise(signal);
        return;
    }
    say(guard_message);
    const char *name = sigabbrev_np(signal);
    say("SIG");
    say(name != NULL ? name : "?");
    say("\n");
    _exit(2);
}

void check_guard_thread(void) {
    /* Each thread needs a stack of its own for the handler, in case the hash
     * overflowed the one it ran on. Thread-local storage lies outside the
     * thread's stack and lives as long as the thread. A stack that is set
     * already (a sanitizer sets its own) is kept: its owner frees it. */
    static _Thread_local char handler_stack[64 * 1024];
    stack_t stack;
    if (sigaltstack(NULL, &stack) != 0 || (stack.ss_flags & SS_DISABLE) == 0) {
        return;
    }
    stack.ss_sp = handler_stack;
    stack.ss_size = sizeof handler_stack;
    stack.ss_flags = 0;
    sigaltstack(&stack, NULL);
}

void check_guard_install(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_crash;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    check_guard_thread();
    for (size_t i = 0; i < sizeof guarded_signals / sizeof guarded_signals[0]; ++i) {
        sigaction(guarded_signals[i], &action, NULL);
    }
}

void check_guard_begin(const struct judged_hash *hash) {
    guard_on = 0;
    if (hash != NULL && hash->object != NULL) {
        snprintf(guard_message, sizeof guard_message,
                 "hashmap-check: the hash '%s' from %s crashed with signal ", hash->name,
                 hash->object);
        guard_on = 1;
    }
}

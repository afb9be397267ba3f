/*
 * The hash functions that hashmap-check judges: the built-in ones, each an
 * hm_hash_fn adapter over a well-kept library or a few lines of folklore,
 * the caller's own, loaded from a shared object, and the tool's private
 * keyed hash.
 */
#ifndef CHECK_HASHES_H
#define CHECK_HASHES_H

#include <hashmap.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum check_hash_kind {
    HASH_UNKEYED, /* a fixed function of the key, or one with a seed */
    HASH_KEYED,   /* built to be used with a secret key; here its key is published */
    HASH_WEAK,    /* deliberately poor, for contrast; judged only when named */
};

/* One state update of a hash that folds the key's bytes in one at a time
 * and returns its state, with nothing after the last byte. */
typedef uint64_t (*check_hash_step)(uint64_t state, unsigned char byte);

struct check_hash {
    const char *name;
    hm_hash_fn function;
    enum check_hash_kind kind;
    check_hash_step step; /* NULL unless the hash is such a fold */
    uint64_t initial;     /* the state before the first byte */
};

/* A hash that a run judges: a built-in one, or one from a shared object. */
struct judged_hash {
    const char *name;
    hm_hash_fn function;
    enum check_hash_kind kind;
    const char *object; /* the shared object's path, or NULL for a built-in hash */
};

/* The built-in hashes: the default set first, then the weak ones. */
extern const struct check_hash check_hashes[];
extern const size_t check_hash_count;

/* The built-in hash called `name`, or NULL. */
const struct check_hash *check_hash_find(const char *name);

/* The secret words that wyhash uses, its default _wyp. */
extern const uint64_t *const check_wyhash_secret;

/* The key that siphash13 and siphash24 use: the bytes 00 01 ... 0f. */
extern const uint64_t check_siphash_key[2];

/*
 * SipHash-1-3 under a 128-bit key drawn from getrandom(2) by
 * check_private_hash_init(), for the tool's own maps: keys crafted against
 * any other hash, or against a published key, spread in these maps as
 * random keys do. The key is never written anywhere.
 */
uint64_t check_private_hash(const char *key);
bool check_private_hash_init(void);

/*
 * Loads `uint64_t SYMBOL(const char *)` from the shared object that
 * `path_symbol`, "PATH:SYMBOL", names (split at the last colon). A PATH
 * without a slash is taken relative to the current directory, not looked
 * up in the library path. A symbol that is not a function is refused. On
 * failure writes why into `why` and returns NULL. The object stays loaded
 * until the process ends.
 */
hm_hash_fn check_hash_load(const char *path_symbol, char *why, size_t why_size);

/*
 * While a hash from a shared object runs, a crash (SIGSEGV, SIGBUS, SIGFPE,
 * SIGILL, SIGABRT) ends the program with status 2 and a message that names
 * the hash, the object and the signal. check_guard_install() sets this up
 * once; check_guard_begin() names the hash that runs from then on, or
 * with NULL ends the guard. A thread that calls hashes calls
 * check_guard_thread() first, so that even a stack overflow is reported.
 */
void check_guard_install(void);
void check_guard_begin(const struct judged_hash *hash);
void check_guard_thread(void);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_HASHES_H */

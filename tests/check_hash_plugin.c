/* Hash functions for hashmap-check --hash-so in the tests: a copy of the
 * built-in fnv1a, two that stick on some keys, one that crashes, and a
 * symbol that is data. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "fnv1a.h"

uint64_t plugin_fnv1a(const char *key);
uint64_t sticky(const char *key);
uint64_t sticky1000(const char *key);
uint64_t crashing_hash(const char *key);
extern const uint64_t not_a_function;

/* The same 64-bit FNV-1a as the built-in fnv1a. */
uint64_t plugin_fnv1a(const char *key) { return fnv1a(key); }

/* XXH3, except that one key in `every` hashes to 0: a stand-in for a hash
 * that sticks on some inputs, or for keys chosen by an attacker. */
static uint64_t sticks(const char *key, uint64_t every) {
    const uint64_t hash = XXH3_64bits(key, strlen(key));
    return hash % every == 0 ? 0 : hash;
}

uint64_t sticky(const char *key) { return sticks(key, 200); }

uint64_t sticky1000(const char *key) { return sticks(key, 1000); }

/* Reads through a null pointer once the key is long enough, which every
 * key of the tests' generated sets is. */
uint64_t crashing_hash(const char *key) {
    const char *volatile target = strlen(key) > 2 ? NULL : key;
    return (uint64_t)*target; /* NOLINT(clang-analyzer-core.NullDereference): meant to crash */
}

const uint64_t not_a_function = 42;

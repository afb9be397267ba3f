/* Hash functions for hashmap-check --hash-so in the tests: two copies of
 * the built-in fnv1a, two that stick on some keys, two that never use bucket
 * 0, and the ones that break the contract of a hash: one that crashes, one
 * that never returns, two that end the process, two that are not
 * deterministic, one that prints, one that closes the process's
 * descriptors; and a symbol that is data. */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for close_range(), gettid() */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "fnv1a.h"

uint64_t plugin_fnv1a(const char *key);
uint64_t twin_fnv1a(const char *key);
uint64_t sticky(const char *key);
uint64_t sticky1000(const char *key);
uint64_t constant(const char *key);
uint64_t first_byte(const char *key);
uint64_t odd_xxh3(const char *key);
uint64_t crashing_hash(const char *key);
uint64_t looping_hash(const char *key);
uint64_t exit_zero_hash(const char *key);
uint64_t exit_seven_hash(const char *key);
uint64_t underscore_exit_hash(const char *key);
uint64_t changing_hash(const char *key);
uint64_t threaded_hash(const char *key);
uint64_t quarter_empty(const char *key);
uint64_t printing_hash(const char *key);
uint64_t closing_hash(const char *key);
extern const uint64_t not_a_function;

/* The same 64-bit FNV-1a as the built-in fnv1a, twice: two hashes that
 * take the same time on any keys. */
uint64_t plugin_fnv1a(const char *key) { return fnv1a(key); }

uint64_t twin_fnv1a(const char *key) { return fnv1a(key); }

/* XXH3, except that one key in `every` hashes to 0: a stand-in for a hash
 * that sticks on some inputs, or for keys chosen by an attacker. */
static uint64_t sticks(const char *key, uint64_t every) {
    const uint64_t hash = XXH3_64bits(key, strlen(key));
    return hash % every == 0 ? 0 : hash;
}

uint64_t sticky(const char *key) { return sticks(key, 200); }

uint64_t sticky1000(const char *key) { return sticks(key, 1000); }

/* Every key in one bucket, and never bucket 0. */
uint64_t constant(const char *key) {
    (void)key;
    return 42;
}

/* The hash of the guest's factory mode: its first byte alone. */
uint64_t first_byte(const char *key) { return (unsigned char)key[0]; }

/* A good hash that leaves every even bucket empty. */
uint64_t odd_xxh3(const char *key) { return XXH3_64bits(key, strlen(key)) | 1; }

/* Reads through a null pointer once the key is long enough, which every
 * key of the tests' generated sets is. */
uint64_t crashing_hash(const char *key) {
    const char *volatile target = strlen(key) > 2 ? NULL : key;
    return (uint64_t)*target; /* NOLINT(clang-analyzer-core.NullDereference): meant to crash */
}

/* Never returns once it meets a key longer than two bytes. */
uint64_t looping_hash(const char *key) {
    volatile int forever = strlen(key) > 2;
    while (forever) {
    }
    return fnv1a(key);
}

/* End the process from inside the hash, as a careless plugin might. */
uint64_t exit_zero_hash(const char *key) {
    (void)key;
    exit(0);
}

uint64_t exit_seven_hash(const char *key) {
    (void)key;
    exit(7);
}

uint64_t underscore_exit_hash(const char *key) {
    (void)key;
    _exit(0);
}

/* A different hash for the same key on every call. */
uint64_t changing_hash(const char *key) {
    static uint64_t calls;
    return fnv1a(key) + calls++;
}

/* XXH3, but never a bucket that is a multiple of 4: a quarter of the table
 * stays empty, and the rest holds a third more keys than it would, a hit
 * costing some 8% more comparisons than the ideal at load factor 0.75. */
uint64_t quarter_empty(const char *key) {
    const uint64_t hash = XXH3_64bits(key, strlen(key));
    return (hash & 3) == 0 ? hash | 1 : hash;
}

/* One hash on the process's first thread and another on the others: the
 * same on every call where one thread does the work, not where a search
 * runs on every CPU. */
uint64_t threaded_hash(const char *key) {
    return gettid() == getpid() ? fnv1a(key) : XXH3_64bits(key, strlen(key));
}

/* Writes each key to standard output, through stdio, as a debugging
 * print left in would. */
uint64_t printing_hash(const char *key) {
    printf("%s\n", key);
    return fnv1a(key);
}

/* Closes every descriptor of the process, as a hash that "cleans up" might. */
uint64_t closing_hash(const char *key) {
    close_range(0, ~0U, 0);
    return fnv1a(key);
}

const uint64_t not_a_function = 42;

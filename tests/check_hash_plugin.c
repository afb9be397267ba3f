/* A caller's own hash, loaded by hashmap-check --hash-so in the tests: the
 * same 64-bit FNV-1a as the built-in fnv1a. */
#include <stdint.h>

uint64_t plugin_fnv1a(const char *key);

uint64_t plugin_fnv1a(const char *key) {
    uint64_t hash = 14695981039346656037u;
    for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; ++p) {
        hash = (hash ^ *p) * 1099511628211u;
    }
    return hash;
}

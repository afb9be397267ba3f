/*
 * The built-in hashes that a program can take without a library: each as
 * the few lines of C that the report prints for the user to paste, and as
 * the same lines compiled, which the tests check against the built-ins.
 */
#ifndef CHECK_PASTED_H
#define CHECK_PASTED_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* clang-format off */
#define PASTED_FNV1A                                                                             \
    static uint64_t fnv1a(const char *key) { uint64_t h = 14695981039346656037u; while (*key != '\0') { h = (h ^ (unsigned char)*key++) * 1099511628211u; } return h; }
#define PASTED_DJB2                                                                              \
    static uint64_t djb2(const char *key) { uint64_t h = 5381; while (*key != '\0') { h = h * 33 + (unsigned char)*key++; } return h; }
#define PASTED_SDBM                                                                              \
    static uint64_t sdbm(const char *key) { uint64_t h = 0; while (*key != '\0') { h = (unsigned char)*key++ + (h << 6) + (h << 16) - h; } return h; }
/* clang-format on */

#define PASTED_TEXT(code) PASTED_STRING(code)
#define PASTED_STRING(code) #code

/* The code of the built-in hash `name` that needs no library, or NULL. */
static inline const char *pasted_code(const char *name) {
    static const struct {
        const char *name;
        const char *code;
    } pasted[] = {{"fnv1a", PASTED_TEXT(PASTED_FNV1A)},
                  {"djb2", PASTED_TEXT(PASTED_DJB2)},
                  {"sdbm", PASTED_TEXT(PASTED_SDBM)}};
    for (unsigned i = 0; name != NULL && i < sizeof pasted / sizeof pasted[0]; ++i) {
        if (strcmp(name, pasted[i].name) == 0) {
            return pasted[i].code;
        }
    }
    return NULL;
}

#endif /* CHECK_PASTED_H */

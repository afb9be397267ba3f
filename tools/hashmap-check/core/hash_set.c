#include "core/hash_set.h"

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/finish.h"
#include "core/plugin.h"
#include "core/supervise.h"

/* Adds a row unless its function is judged already; rows[] has room for
 * every hash asked. */
static void add_row(struct hash_set *set, const struct hash_row *row) {
    for (size_t i = 0; i < set->count; ++i) {
        if (set->rows[i]->function == row->function) {
            return; /* named twice */
        }
    }
    set->rows[set->count++] = row;
}

/* A loaded row whose name another row has is named PATH:SYMBOL. */
static void name_loaded(const struct hash_set *set, struct hash_row *loaded, size_t count) {
    bool *shared = calloc(count + 1, sizeof *shared);
    if (shared == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    /* All flags are set before any row is renamed: renaming the first of two equal names at once
       would make the second look unique. */
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = 0; j < set->count; ++j) {
            shared[i] |=
                set->rows[j] != &loaded[i] && strcmp(set->rows[j]->name, loaded[i].name) == 0;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (!shared[i]) {
            continue;
        }
        /* The 2 is for the colon and the NUL: "./a.so" and "h" need 6 + 1 + 2 = 9 bytes. */
        const size_t size = strlen(loaded[i].object) + strlen(loaded[i].name) + 2;
        char *full = malloc(size);
        if (full == NULL) {
            fail(EXIT_USAGE, "out of memory");
        }
        snprintf(full, size, "%s:%s", loaded[i].object, loaded[i].name);
        loaded[i].name = full;
    }
    free(shared);
}

void hash_set_load(struct hash_set *set, struct wanted_hash *wanted, size_t count,
                   double hash_timeout) {
    size_t objects = 0;
    for (size_t i = 0; i < count; ++i) {
        objects += wanted[i].hash_so != NULL;
    }
    if (objects > 0) {
        plugin_supervise(hash_timeout);
    }
    const size_t most = count > 0 ? count : hash_row_count;
    set->rows = calloc(most + 1, sizeof(const struct hash_row *));
    set->count = 0;
    struct hash_row *loaded = calloc(objects + 1, sizeof *loaded);
    if (set->rows == NULL || loaded == NULL) {
        fail(EXIT_USAGE, "out of memory");
    }
    size_t made = 0;
    for (size_t i = 0; i < count; ++i) {
        if (wanted[i].hash_so == NULL) {
            add_row(set, wanted[i].builtin);
            continue;
        }
        char why[4352];
        struct hash_row *row = &loaded[made];
        if (!plugin_load(wanted[i].hash_so, row, why, sizeof why)) {
            fail(EXIT_USAGE, "%s", why);
        }
        /* The argument now holds the path, the row's name the symbol. */
        const char *colon = plugin_symbol_colon(wanted[i].hash_so);
        if (colon != NULL) {
            wanted[i].hash_so[colon - wanted[i].hash_so] = '\0';
        }
        ++made;
        add_row(set, row);
    }
    if (count == 0) {
        for (size_t i = 0; i < hash_row_count; ++i) {
            if (hash_rows[i].kind != HASH_WEAK) {
                add_row(set, &hash_rows[i]);
            }
        }
    }
    name_loaded(set, loaded, made);
    set->loaded = loaded;
    if (!private_hash_init()) {
        fail(EXIT_USAGE, "cannot draw a random key for the tool's own maps (getrandom)");
    }
}

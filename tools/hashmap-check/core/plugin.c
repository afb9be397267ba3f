/*
 * Everything that calls a plugin's code marks it for the watcher
 * (supervise.h), so that a fault in that code is pinned on the plugin.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for dladdr1() */

#include "core/plugin.h"

#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/supervise.h"

/* ---- loading ------------------------------------------------------------------ */

bool plugin_load(const char *path_symbol, struct hash_row *row, char *why, size_t why_size) {
    const char *colon = strrchr(path_symbol, ':');
    char path[4096];
    if (colon == NULL || colon == path_symbol || colon[1] == '\0') {
        snprintf(why, why_size, "--hash-so needs PATH:SYMBOL, not '%s'", path_symbol);
        return false;
    }
    /* dlopen() searches the library path for a bare name; a user naming a
     * file means that file. */
    if (snprintf(path, sizeof path, "%s%.*s",
                 memchr(path_symbol, '/', (size_t)(colon - path_symbol)) ? "" : "./",
                 (int)(colon - path_symbol), path_symbol) >= (int)sizeof path) {
        snprintf(why, why_size, "--hash-so: the path is too long");
        return false;
    }
    plugin_enter_loading(path);
    void *object = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    plugin_leave();
    if (object == NULL) {
        snprintf(why, why_size, "--hash-so: %s", dlerror());
        return false;
    }
    dlerror();
    void *symbol = dlsym(object, colon + 1);
    Dl_info info;
    const ElfW(Sym) *entry = NULL;
    if (symbol == NULL) {
        snprintf(why, why_size, "--hash-so: %s: no symbol '%s'", path, colon + 1);
        return false;
    }
    /* Calling data as code would crash; the symbol table says which it is. */
    if (dladdr1(symbol, &info, (void **)&entry, RTLD_DL_SYMENT) == 0 || entry == NULL ||
        (ELF64_ST_TYPE(entry->st_info) != STT_FUNC &&
         ELF64_ST_TYPE(entry->st_info) != STT_GNU_IFUNC)) {
        snprintf(why, why_size, "--hash-so: %s: '%s' is not a function", path, colon + 1);
        return false;
    }
    memset(row, 0, sizeof *row);
    /* POSIX guarantees that a function's address survives this conversion. */
    memcpy(&row->function, &symbol, sizeof row->function);
    row->name = colon + 1;
    row->kind = HASH_UNKEYED;
    row->summary = "from a shared object";
    row->construction = CRAFT_SEARCH;
    row->key_block = search_key_length;
    row->printable = true;
    row->object = path_symbol; /* the caller cuts the string at the colon */
    plugin_loaded(path);
    return true;
}

uint64_t *plugin_hash_keys(const struct hash_row *row, const struct key_set *keys) {
    uint64_t *hashes = malloc((keys->count > 0 ? keys->count : 1) * sizeof *hashes);
    if (hashes == NULL) {
        return NULL;
    }
    plugin_enter(row);
    for (size_t i = 0; i < keys->count; ++i) {
        hashes[i] = row->function(keys->keys[i]);
        plugin_beat();
    }
    plugin_leave();
    return hashes;
}

bool plugin_deterministic(const struct hash_row *row, const struct key_set *keys,
                          const uint64_t *hashes, char *why, size_t why_size) {
    bool same = true;
    plugin_enter(row);
    for (size_t i = 0; same && i < keys->count; ++i) {
        const uint64_t first = row->function(keys->keys[i]);
        plugin_beat();
        const uint64_t second = row->function(keys->keys[i]);
        plugin_beat();
        const uint64_t before = hashes != NULL ? hashes[i] : first;
        if (first != second || first != before) {
            snprintf(why, why_size,
                     "the hash '%s' from %s is not deterministic: it gave the key '%.64s' the "
                     "hashes %#llx and %#llx; a hash must give a key the same value every time",
                     row->name, row->object, keys->keys[i], (unsigned long long)before,
                     (unsigned long long)(first != before ? first : second));
            same = false;
        }
    }
    plugin_leave();
    return same;
}

/*
 * Everything that calls a plugin's code marks it for the watcher
 * (supervise.h), so that a fault in that code is pinned on the plugin.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for dladdr1() */

#include "core/plugin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gelf.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/demangle.h"
#include "core/supervise.h"

/* ---- loading ------------------------------------------------------------------ */

const char *plugin_symbol_colon(const char *path_symbol) {
    const char *found = NULL;
    for (const char *at = strchr(path_symbol, ':'); at != NULL; at = strchr(at + 1, ':')) {
        if (at[1] == ':') {
            ++at;
        } else if (at == path_symbol || at[-1] != ':') {
            found = at;
        }
    }
    return found;
}

/* The mangled name in the object at `path` of the function whose source
 * name is `name` ("store::fnv1a", "thash<3>"), as the reports spell names;
 * NULL where none is. The caller frees it. */
static char *mangled_name(const char *path, const char *name) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || elf_version(EV_CURRENT) == EV_NONE) {
        if (fd >= 0) {
            close(fd);
        }
        return NULL;
    }
    Elf *elf = elf_begin(fd, ELF_C_READ, NULL);
    char *found = NULL;
    for (Elf_Scn *section = elf != NULL ? elf_nextscn(elf, NULL) : NULL;
         section != NULL && found == NULL; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        Elf_Data *data = NULL;
        if (gelf_getshdr(section, &header) == NULL ||
            (header.sh_type != SHT_DYNSYM && header.sh_type != SHT_SYMTAB) ||
            header.sh_entsize == 0 || (data = elf_getdata(section, NULL)) == NULL) {
            continue;
        }
        for (size_t i = 0; i < header.sh_size / header.sh_entsize && found == NULL; ++i) {
            GElf_Sym symbol;
            const char *symbol_name = gelf_getsym(data, (int)i, &symbol) != NULL &&
                                              symbol.st_shndx != SHN_UNDEF &&
                                              GELF_ST_TYPE(symbol.st_info) == STT_FUNC
                                          ? elf_strptr(elf, header.sh_link, symbol.st_name)
                                          : NULL;
            if (symbol_name != NULL && strncmp(symbol_name, "_Z", 2) == 0) {
                char *source = source_name(symbol_name);
                if (source != NULL && strcmp(source, name) == 0) {
                    found = strdup(symbol_name);
                }
                free(source);
            }
        }
    }
    if (elf != NULL) {
        elf_end(elf);
    }
    close(fd);
    return found;
}

bool plugin_load(const char *path_symbol, struct hash_row *row, char *why, size_t why_size) {
    const char *colon = plugin_symbol_colon(path_symbol);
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
    /* A C++ function by its source name, or a mangled one shown by it. */
    char *mangled = symbol == NULL ? mangled_name(path, colon + 1) : NULL;
    if (mangled != NULL) {
        symbol = dlsym(object, mangled);
    }
    free(mangled);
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
    /* Named as the reports name functions: a mangled name as its source
     * spells it. */
    char *source = strncmp(colon + 1, "_Z", 2) == 0 ? source_name(colon + 1) : NULL;
    row->name = source != NULL ? source : colon + 1;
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

/*
 * A program that reaches libhashmap as plugin hosts and language bindings
 * do: it is not linked with it, but opens it with dlopen() and finds its
 * functions with dlsym(), through the handle or through RTLD_DEFAULT (the
 * library opened RTLD_GLOBAL), or with dlvsym() through the handle, under
 * the version node VERSION. It fills a map of 3000 keys under a hash of
 * the first byte, plainly poor, and prints what it found.
 *
 *   guest_dlopen LIBRARY handle|default|VERSION
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for RTLD_DEFAULT */

#include <dlfcn.h>
#include <hashmap.h>
#include <stdio.h>
#include <string.h>

static uint64_t first_byte(const char *key) { return (unsigned char)key[0]; }

/* `name` from `handle`, under `version` where it is not NULL, as the
 * function pointer `out`. */
#define FIND(handle, name, out)                                                                \
    do {                                                                                       \
        void *symbol_ = version != NULL ? dlvsym(handle, name, version) : dlsym(handle, name); \
        memcpy(&(out), &symbol_, sizeof(out));                                                 \
    } while (0)

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: guest_dlopen LIBRARY handle|default|VERSION\n");
        return 2;
    }
    const int global = strcmp(argv[2], "default") == 0 ? RTLD_GLOBAL : RTLD_LOCAL;
    void *library = dlopen(argv[1], RTLD_NOW | global);
    if (library == NULL) {
        fprintf(stderr, "guest_dlopen: %s\n", dlerror());
        return 1;
    }
    void *from = global == RTLD_GLOBAL ? RTLD_DEFAULT : library;
    const char *version =
        strcmp(argv[2], "default") != 0 && strcmp(argv[2], "handle") != 0 ? argv[2] : NULL;
    __typeof__(hm_create) *create;
    __typeof__(hm_put) *put;
    __typeof__(hm_get) *get;
    __typeof__(hm_destroy) *destroy;
    FIND(from, "hm_create", create);
    FIND(from, "hm_put", put);
    FIND(from, "hm_get", get);
    FIND(from, "hm_destroy", destroy);
    if (create == NULL || put == NULL || get == NULL || destroy == NULL) {
        fprintf(stderr, "guest_dlopen: a function is missing\n");
        return 1;
    }
    hm_map *map = create(16, first_byte, 0.75f);
    size_t found = 0;
    for (int i = 0; map != NULL && i < 3000; ++i) {
        char key[32];
        snprintf(key, sizeof key, "key-%d", i);
        put(map, key, map);
        found += get(map, key) != NULL;
    }
    destroy(map);
    dlclose(library);
    printf("%zu keys found\n", found);
    return 0;
}

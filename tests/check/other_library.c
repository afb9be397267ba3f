/* An unrelated library that exports functions of libhashmap's names,
 * without a version: a program linked with it must reach it, traced or
 * not. */
#include <stddef.h>

static int the_thing;

void *hm_create(size_t buckets, void *hash, float load_factor);
size_t hm_size(const void *thing);

void *hm_create(size_t buckets, void *hash, float load_factor) {
    (void)hash;
    (void)load_factor;
    the_thing = (int)buckets;
    return &the_thing;
}

size_t hm_size(const void *thing) { return thing == &the_thing ? (size_t)the_thing : 0; }

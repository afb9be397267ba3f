/* A program linked with another library that exports hm_create() and
 * hm_size() without a version, and not with libhashmap. */
#include <stddef.h>
#include <stdio.h>

void *hm_create(size_t buckets, void *hash, float load_factor);
size_t hm_size(const void *thing);

int main(void) {
    void *thing = hm_create(42, NULL, 0.5f);
    printf("the other library's size: %zu\n", hm_size(thing));
    return 0;
}

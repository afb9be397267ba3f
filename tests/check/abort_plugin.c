/* A shared object whose constructor aborts as it is loaded; its hash is
 * never reached. */
#include <stdint.h>
#include <stdlib.h>

uint64_t never_called(const char *key);

__attribute__((constructor)) static void fail_to_load(void) { abort(); }

uint64_t never_called(const char *key) { return (uint64_t)key[0]; }

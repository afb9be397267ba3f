#include "alloc_fail.h"

#include <errno.h>

/* glibc's own allocator entry points, under their reserved names. */
void *__libc_malloc(size_t size);               /* NOLINT(bugprone-reserved-identifier) */
void *__libc_calloc(size_t count, size_t size); /* NOLINT(bugprone-reserved-identifier) */
void __libc_free(void *block);                  /* NOLINT(bugprone-reserved-identifier) */

static size_t fail_at; /* 0: disarmed */
static bool fail_persistently;
static size_t calls;
static bool injected;
static long live;

void alloc_fail_arm(size_t nth, bool persistent) {
    fail_at = nth;
    fail_persistently = persistent;
    calls = 0;
    injected = false;
}

void alloc_fail_disarm(void) { fail_at = 0; }

size_t alloc_fail_calls(void) { return calls; }

bool alloc_fail_injected(void) { return injected; }

long alloc_live_blocks(void) { return live; }

static bool should_fail(void) {
    ++calls;
    if (fail_at == 0 || calls < fail_at || (calls > fail_at && !fail_persistently)) {
        return false;
    }
    injected = true;
    errno = ENOMEM;
    return true;
}

void *malloc(size_t size) {
    if (should_fail()) {
        return NULL;
    }
    void *block = __libc_malloc(size);
    live += block != NULL;
    return block;
}

void *calloc(size_t count, size_t size) {
    if (should_fail()) {
        return NULL;
    }
    void *block = __libc_calloc(count, size);
    live += block != NULL;
    return block;
}

void free(void *block) {
    live -= block != NULL;
    __libc_free(block);
}

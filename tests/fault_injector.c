#include "fault_injector.h"

#include <errno.h>

/* The originals, as the linker names them under --wrap. */
void *__real_malloc(size_t size);               /* NOLINT(bugprone-reserved-identifier) */
void *__real_calloc(size_t count, size_t size); /* NOLINT(bugprone-reserved-identifier) */
void __real_free(void *block);                  /* NOLINT(bugprone-reserved-identifier) */
void *__wrap_malloc(size_t size);               /* NOLINT(bugprone-reserved-identifier) */
void *__wrap_calloc(size_t count, size_t size); /* NOLINT(bugprone-reserved-identifier) */
void __wrap_free(void *block);                  /* NOLINT(bugprone-reserved-identifier) */

static size_t fail_at; /* 0: disarmed */
static bool fail_persistently;
static size_t calls;
static bool injected;
static long live;

void fault_arm(size_t nth, bool persistent) {
    fail_at = nth;
    fail_persistently = persistent;
    calls = 0;
    injected = false;
}

void fault_disarm(void) { fail_at = 0; }

bool fault_fails(size_t n) {
    return fail_at != 0 && (n == fail_at || (fail_persistently && n > fail_at));
}

bool fault_injected(void) { return injected; }

long fault_live_blocks(void) { return live; }

static bool next_fails(void) {
    if (fail_at == 0 || !fault_fails(++calls)) {
        return false;
    }
    injected = true;
    errno = ENOMEM;
    return true;
}

void *__wrap_malloc(size_t size) { /* NOLINT(bugprone-reserved-identifier) */
    void *block = next_fails() ? NULL : __real_malloc(size);
    live += block != NULL;
    return block;
}

void *__wrap_calloc(size_t count, size_t size) { /* NOLINT(bugprone-reserved-identifier) */
    void *block = next_fails() ? NULL : __real_calloc(count, size);
    live += block != NULL;
    return block;
}

void __wrap_free(void *block) { /* NOLINT(bugprone-reserved-identifier) */
    live -= block != NULL;
    __real_free(block);
}

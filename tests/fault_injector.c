#include "fault_injector.h"

#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <sys/mman.h>

/* The originals, as the linker names them under --wrap. */
void *__real_malloc(size_t size);               /* NOLINT(bugprone-reserved-identifier) */
void *__real_calloc(size_t count, size_t size); /* NOLINT(bugprone-reserved-identifier) */
void __real_free(void *block);                  /* NOLINT(bugprone-reserved-identifier) */
void *__wrap_malloc(size_t size);               /* NOLINT(bugprone-reserved-identifier) */
void *__wrap_calloc(size_t count, size_t size); /* NOLINT(bugprone-reserved-identifier) */
void __wrap_free(void *block);                  /* NOLINT(bugprone-reserved-identifier) */
/* NOLINTNEXTLINE(bugprone-reserved-identifier) */
int __real_madvise(void *start, size_t length, int advice);
/* NOLINTNEXTLINE(bugprone-reserved-identifier) */
void *__real_mmap(void *start, size_t length, int protection, int flags, int fd, off_t offset);
/* NOLINTNEXTLINE(bugprone-reserved-identifier) */
void *__wrap_mmap(void *start, size_t length, int protection, int flags, int fd, off_t offset);
/* NOLINTNEXTLINE(bugprone-reserved-identifier) */
int __wrap_madvise(void *start, size_t length, int advice);

/* Set from one thread; read and counted from any, since a program that is
 * not armed may allocate on several threads. */
static _Atomic size_t fail_at; /* 0: disarmed */
static _Atomic bool fail_persistently;
static _Atomic size_t calls;
static _Atomic bool injected;
static _Atomic long live;
static _Atomic bool refuse_advice;
static _Atomic long advice_calls;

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

void fault_refuse_advice(bool refuse) { refuse_advice = refuse; }

long fault_advice_calls(void) { return advice_calls; }

int __wrap_madvise(void *start, size_t length,
                   int advice) { /* NOLINT(bugprone-reserved-identifier) */
    ++advice_calls;
    if (refuse_advice) {
        errno = EINVAL;
        return -1;
    }
    return __real_madvise(start, length, advice);
}

/* A mapping is an allocation too: the code that takes its memory from the
 * kernel meets the same failures. */
void *__wrap_mmap(void *start, size_t length, int protection, int flags, int fd,
                  off_t offset) { /* NOLINT(bugprone-reserved-identifier) */
    return next_fails() ? MAP_FAILED : __real_mmap(start, length, protection, flags, fd, offset);
}

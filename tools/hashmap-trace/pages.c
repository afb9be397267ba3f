/*
 * Size classes from 32 bytes to 16 KiB, at each power of two and half way
 * to the next (32, 48, 64, 96, ...), so that a block wastes at most a
 * third of itself: a program of many maps keeps a record for each. Judging
 * a small map, whose scratch arrays are a few KiB, maps no pages of its
 * own. A class takes a chunk of 64 KiB at a time and hands it out in
 * blocks; a freed block goes on its class's list. The lists share one lock, taken only for a few
 * instructions and never around anything that could call back into the
 * interposer.
 */
#define _DEFAULT_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for MAP_ANONYMOUS */

#include "pages.h"

#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

enum {
    smallest_shift = 5,
    largest_shift = 14,
    class_count = 2 * (largest_shift - smallest_shift) + 1
};
enum { chunk_size = 64 * 1024, page_size = 4096 };

struct free_block {
    struct free_block *next;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct free_block *free_lists[class_count];
static char *chunk_at[class_count]; /* the rest of the class's current chunk */
static size_t chunk_left[class_count];

static size_t round_to_pages(size_t size) {
    return (size + page_size - 1) & ~(size_t)(page_size - 1);
}

static void *map_pages(size_t size) {
    void *pages = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages != MAP_FAILED ? pages : NULL;
}

/* The bytes of a block of `class`: 2^(5+k) for class 2k, 3 * 2^(4+k) for
 * class 2k+1. */
static size_t class_bytes(unsigned class) {
    const unsigned shift = class / 2 + smallest_shift;
    return class % 2 == 0 ? (size_t)1 << shift : (size_t)3 << (shift - 1);
}

/* The class of a block of `size` bytes, or class_count for a large one. */
static unsigned class_of(size_t size) {
    unsigned class = 0;
    while (class < class_count && class_bytes(class) < size) {
        ++class;
    }
    return class;
}

void *pages_alloc(size_t size) {
    const unsigned class = class_of(size);
    if (class >= class_count) {
        return size < SIZE_MAX - page_size ? map_pages(round_to_pages(size)) : NULL;
    }
    const size_t block_size = class_bytes(class);
    void *block = NULL;
    pthread_mutex_lock(&lock);
    if (free_lists[class] != NULL) {
        block = free_lists[class];
        free_lists[class] = free_lists[class]->next;
    } else {
        if (chunk_left[class] < block_size) {
            chunk_at[class] = map_pages(chunk_size);
            chunk_left[class] = chunk_at[class] != NULL ? chunk_size : 0;
        }
        if (chunk_left[class] >= block_size) {
            block = chunk_at[class];
            chunk_at[class] += block_size;
            chunk_left[class] -= block_size;
        }
    }
    pthread_mutex_unlock(&lock);
    if (block != NULL) {
        memset(block, 0, size);
    }
    return block;
}

void pages_free(void *block, size_t size) {
    if (block == NULL) {
        return;
    }
    const unsigned class = class_of(size);
    if (class >= class_count) {
        munmap(block, round_to_pages(size));
        return;
    }
    struct free_block *freed = block;
    pthread_mutex_lock(&lock);
    freed->next = free_lists[class];
    free_lists[class] = freed;
    pthread_mutex_unlock(&lock);
}

void pages_before_fork(void) { pthread_mutex_lock(&lock); }

void pages_after_fork(void) { pthread_mutex_unlock(&lock); }

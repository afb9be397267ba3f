#include "library.h"

size_t malloc_chunk(size_t size) {
    const size_t chunk = (size + MALLOC_HEADER + MALLOC_ALIGN - 1) / MALLOC_ALIGN * MALLOC_ALIGN;
    return chunk < MALLOC_MIN_CHUNK ? MALLOC_MIN_CHUNK : chunk;
}

size_t lib_entry_bytes(size_t key_length) {
    return malloc_chunk(LIB_ENTRY_HEADER + key_length + 1);
}

unsigned lib_initial_log2(size_t buckets) {
    unsigned log2 = 0;
    while (log2 < LIB_MAX_INITIAL_LOG2 && ((size_t)1 << log2) < buckets) {
        ++log2;
    }
    return log2;
}

/*
 * The growth walk follows the library's own arithmetic: the threshold is
 * load_factor * capacity in double precision, which is exact because the
 * capacity is a power of two, and a size above it doubles the table. So
 * the insertions between two doublings are found in one step each, and a
 * tiny load factor, which doubles the table at nearly every insertion,
 * reaches the overflow limit after at most 60 steps.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for strtod() and getline() */

#include "check_plan.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

enum { max_initial_log2 = 7 }; /* hm_create() caps the capacity at 128 */

void growth_begin(struct growth *growth, size_t buckets, float load_factor, size_t count) {
    unsigned log2 = 0;
    while (log2 < max_initial_log2 && ((size_t)1 << log2) < buckets) {
        ++log2;
    }
    growth->next = 0;
    growth->count = count;
    growth->log2_capacity = log2;
    growth->load_factor = (double)load_factor;
    growth->overflow = false;
}

bool growth_next(struct growth *growth, size_t *from, size_t *to, unsigned *log2_capacity) {
    if (growth->next >= growth->count || growth->overflow) {
        return false;
    }
    *from = growth->next;
    *log2_capacity = growth->log2_capacity;
    const double threshold = ldexp(growth->load_factor, (int)growth->log2_capacity);
    const size_t last = growth->count - 1;
    if (!(threshold < (double)last)) { /* NaN included: no insertion grows this table */
        *to = growth->count;
    } else {
        /* The first insertion made at a size above the threshold doubles the table. */
        const size_t above = threshold < 0.0 ? 0 : (size_t)floor(threshold) + 1;
        *to = (above > *from ? above : *from) + 1;
        if (++growth->log2_capacity > CHECK_MAX_LOG2_CAPACITY) {
            growth->overflow = true;
        }
    }
    growth->next = *to;
    return true;
}

bool final_log2_capacity(size_t buckets, float load_factor, size_t count, unsigned *log2_capacity) {
    struct growth growth;
    size_t from;
    size_t to;
    unsigned log2;
    growth_begin(&growth, buckets, load_factor, count);
    while (growth_next(&growth, &from, &to, &log2)) {
    }
    *log2_capacity = growth.log2_capacity;
    return !growth.overflow;
}

double ideal_insert_comparisons(size_t count, size_t buckets, float load_factor) {
    struct growth growth;
    size_t from;
    size_t to;
    unsigned log2;
    double comparisons = 0.0;
    growth_begin(&growth, buckets, load_factor, count);
    while (growth_next(&growth, &from, &to, &log2)) {
        /* The sizes from .. to - 1, each over the capacity. */
        const double sizes = ((double)from + (double)to - 1.0) * (double)(to - from) / 2.0;
        comparisons += ldexp(sizes, -(int)log2);
    }
    return growth.overflow ? INFINITY : comparisons;
}

/* Chain lengths beside the map: counts[b] entries in bucket b of a table
 * of 2^log2 buckets, from the first `inserted` hashes. */
static bool recount(size_t **counts, unsigned log2, const uint64_t *hashes, size_t inserted) {
    const size_t capacity = (size_t)1 << log2;
    size_t *grown = realloc(*counts, capacity * sizeof *grown);
    if (grown == NULL) {
        return false;
    }
    memset(grown, 0, capacity * sizeof *grown);
    for (size_t i = 0; i < inserted; ++i) {
        ++grown[hashes[i] & (capacity - 1)];
    }
    *counts = grown;
    return true;
}

size_t insert_comparisons(const uint64_t *hashes, size_t count, size_t buckets, float load_factor,
                          double budget, double *comparisons) {
    struct growth growth;
    size_t from;
    size_t to;
    unsigned log2;
    size_t *counts = NULL;
    size_t inserted = 0;
    *comparisons = 0.0;
    growth_begin(&growth, buckets, load_factor, count);
    while (*comparisons <= budget && growth_next(&growth, &from, &to, &log2)) {
        if (!recount(&counts, log2, hashes, from)) {
            free(counts);
            return SIZE_MAX;
        }
        const size_t mask = ((size_t)1 << log2) - 1;
        for (inserted = from; inserted < to && *comparisons <= budget; ++inserted) {
            *comparisons += (double)counts[hashes[inserted] & mask];
            ++counts[hashes[inserted] & mask];
        }
    }
    free(counts);
    return inserted;
}

size_t entry_bytes(size_t key_length) {
    /* glibc's chunks: the request and an 8-byte header, in units of 16, at least 32. */
    const size_t chunk = (24 + key_length + 1 + 8 + 15) / 16 * 16;
    return chunk < 32 ? 32 : chunk;
}

double table_bytes(unsigned log2_capacity) {
    return ldexp(8.0, (int)log2_capacity) * 1.5; /* the new array beside the old */
}

double map_bytes(size_t count, double entries, size_t buckets, float load_factor) {
    unsigned log2;
    if (!final_log2_capacity(buckets, load_factor, count, &log2)) {
        return INFINITY;
    }
    return entries + table_bytes(log2) + 32.0;
}

/* The value of a "Name: N kB" line of /proc/meminfo, in bytes, or 0. */
static double meminfo(const char *name) {
    FILE *in = fopen("/proc/meminfo", "r");
    char *line = NULL;
    size_t room = 0;
    double bytes = 0.0;
    const size_t length = strlen(name);
    if (in == NULL) {
        return 0.0;
    }
    while (getline(&line, &room, in) >= 0) {
        if (strncmp(line, name, length) == 0 && line[length] == ':') {
            bytes = strtod(line + length + 1, NULL) * 1024.0;
            break;
        }
    }
    free(line);
    fclose(in);
    return bytes;
}

/* The control group's memory.max in bytes, or infinity when it has none. */
static double cgroup_limit(void) {
    FILE *in = fopen("/sys/fs/cgroup/memory.max", "r");
    char text[64] = "";
    double bytes = INFINITY;
    if (in == NULL) {
        return bytes;
    }
    if (fgets(text, sizeof text, in) != NULL && text[0] >= '0' && text[0] <= '9') {
        bytes = strtod(text, NULL);
    }
    fclose(in);
    return bytes;
}

double available_memory(void) {
    double bytes = meminfo("MemAvailable");
    if (!(bytes > 0.0)) {
        bytes = (double)sysconf(_SC_PHYS_PAGES) * (double)sysconf(_SC_PAGESIZE);
    }
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        (double)limit.rlim_cur < bytes) {
        bytes = (double)limit.rlim_cur;
    }
    const double group = cgroup_limit();
    return group < bytes ? group : bytes;
}

void format_bytes(char *text, size_t size, double bytes) {
    static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    size_t unit = 0;
    while (bytes >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1024.0;
        ++unit;
    }
    snprintf(text, size, bytes < 10.0 && unit > 0 ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
}

bool parse_size(const char *text, double *bytes) {
    char *end;
    if (text[0] < '0' || text[0] > '9') {
        return false;
    }
    double value = strtod(text, &end);
    static const char suffixes[] = "KMGT";
    const char *suffix = *end != '\0' ? strchr(suffixes, *end) : NULL;
    if (suffix != NULL) {
        value = ldexp(value, 10 * (int)(suffix - suffixes + 1));
        ++end;
    }
    if (*end != '\0' || !(value >= 1.0) || !isfinite(value)) {
        return false;
    }
    *bytes = value;
    return true;
}

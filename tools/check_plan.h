/*
 * What a run of hashmap-check will build, worked out before anything is
 * allocated: the growth of a map under libhashmap's documented rule, the
 * string comparisons that insertions cost, and the memory the run needs.
 */
#ifndef CHECK_PLAN_H
#define CHECK_PLAN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Tables beyond 2^60 buckets cannot be allocated on a 64-bit machine. */
#define CHECK_MAX_LOG2_CAPACITY 60

/*
 * The growth of a map from hm_create(buckets, hash, load_factor) while
 * `count` distinct keys go in. The capacity starts as the smallest power of
 * two not below `buckets`, at most 128; before the insertion made at size
 * s, the table doubles when s > load_factor * capacity.
 */
struct growth {
    size_t next;            /* the first insertion not yet walked */
    size_t count;           /* insertions in all */
    unsigned log2_capacity; /* of the table that insertion `next` is looked up in */
    double load_factor;
    bool overflow; /* the table would pass 2^CHECK_MAX_LOG2_CAPACITY buckets */
};

void growth_begin(struct growth *growth, size_t buckets, float load_factor, size_t count);

/*
 * The next run of insertions that are looked up in one table: insertions
 * [*from, *to) see a table of 2^*log2_capacity buckets, and the last of
 * them doubles it unless it is the last insertion of all. False once every
 * insertion is walked, or on overflow.
 */
bool growth_next(struct growth *growth, size_t *from, size_t *to, unsigned *log2_capacity);

/* log2 of the capacity once `count` keys are in; false on overflow. */
bool final_log2_capacity(size_t buckets, float load_factor, size_t count, unsigned *log2_capacity);

/* The string comparisons that inserting `count` distinct keys costs an
 * ideal hash: each key meets the mean chain of the table it is looked up
 * in, size / capacity, before the growth that its insertion may bring. */
double ideal_insert_comparisons(size_t count, size_t buckets, float load_factor);

/*
 * The comparisons that inserting distinct keys with these hashes costs:
 * each insertion compares the key with every entry of its chain. Walks
 * them in order and stops after the insertion that takes the total past
 * `budget`. Returns the number of insertions walked, with their cost in
 * *comparisons, or SIZE_MAX when memory ran out.
 */
size_t insert_comparisons(const uint64_t *hashes, size_t count, size_t buckets, float load_factor,
                          double budget, double *comparisons);

/* The bytes that malloc() takes for a map entry holding a key this long. */
size_t entry_bytes(size_t key_length);

/* The bytes a table of 2^log2 buckets takes, and its growth from half that size. */
double table_bytes(unsigned log2_capacity);

/* What a map built as hm_create(buckets, hash, load_factor) with `count`
 * keys whose entries take `entries` bytes needs at its peak; infinity
 * when its table would overflow. */
double map_bytes(size_t count, double entries, size_t buckets, float load_factor);

/*
 * The memory a run may use: the memory the system reports as available
 * (MemAvailable, or the physical memory), lowered by the address-space
 * limit and the control group's memory.max where they are set.
 */
double available_memory(void);

/* Writes `bytes` as "123 MiB" or "1.5 GiB". */
void format_bytes(char *text, size_t size, double bytes);

/* Reads SIZE, a number with an optional K, M, G or T (powers of 1024);
 * false for anything else. */
bool parse_size(const char *text, double *bytes);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_PLAN_H */

/*
 * hashmap.h - a separately chained hash map from strings to pointers.
 *
 * Keys are NUL-terminated byte strings, compared for exact equality.
 * Values are opaque pointers that the map stores and hands back but never
 * looks at. The caller supplies the hash function and the maximum load
 * factor when the map is created.
 *
 * Memory management
 * -----------------
 * A map owns its record, its bucket array and one allocation per entry,
 * which holds the map's own copy of the key. A key passed in is only read
 * during the call. Values belong to the caller: the map never allocates,
 * copies or releases them, with one exception, hm_clear_full(), which hands
 * each value to free(). All memory comes from malloc(), calloc() and free().
 *
 * Failure
 * -------
 * There are no error codes. A failed allocation shows as a null result
 * (false from hm_put()) and leaves the map as documented at each function;
 * nothing is ever half inserted and nothing leaks.
 *
 * Callbacks
 * ---------
 * The hash function, the supplier and the visitors are plain function
 * pointers without a context argument. They run synchronously on the
 * caller's thread, inside the call that received them, and this one rule
 * binds them all: a callback must not change the map that the running
 * operation is working on, that is insert into it, delete from it, clear
 * it or destroy it. Reading that map is harmless, and other maps may be
 * used freely. A callback must return normally: throwing a C++ exception
 * or calling longjmp() out of the library leaves the operation half done
 * (a supplier that throws leaves its key inserted and counted, with a NULL
 * value).
 *
 * Costs
 * -----
 * With a hash that spreads the keys, a chain holds about as many entries
 * as the maximum load factor, so for a given factor hm_get(), hm_put(),
 * hm_get_or_put_if_absent() and hm_delete() take constant time on average,
 * plus the time to hash and compare the key. Their worst case is a walk of
 * one chain: linear in the size of the map when every key shares a bucket.
 * The insertion that grows the table also moves every entry, one O(n)
 * pause, which doubling makes rare. hm_visit(), hm_print_structure(), bucketStats(), hm_clear() and
 * hm_clear_full() are linear in the capacity plus the size; hm_size() and
 * hm_capacity() are constant.
 *
 * Memory: each entry is one malloc() block of 24 bytes plus the key and its
 * NUL, rounded up as the allocator rounds, and the table takes 8 bytes per
 * bucket. Keys have no length limit.
 *
 * Keys from outside the program: whoever chooses the keys can choose ones
 * that share a bucket under any unkeyed or seeded hash, and n insertions
 * then cost n^2/2 comparisons. Hash such keys with a keyed hash (SipHash)
 * under a secret random key, and cap the keys one request may add; see
 * UNTRUSTED KEYS in hashmap(3).
 *
 * Threads
 * -------
 * The library has no global state, starts no threads and takes no locks.
 * A map that some thread changes must be used by one thread at a time.
 * Calls that only read (hm_get(), hm_size(), hm_capacity(), and hm_visit()
 * with visitors that only read) may run at once from any number of threads
 * on a map that no thread changes meanwhile, as the const members of
 * std::unordered_map may. Distinct maps are independent and may be used
 * from different threads at once.
 *
 * Preconditions
 * -------------
 * Every function but hm_destroy() needs a map that hm_create() returned and
 * that has not been destroyed. Keys, hash functions and suppliers must not
 * be null. Builds of the library without NDEBUG stop at an assertion when
 * one of these is broken; release builds do not check.
 */
#ifndef HASHMAP_H
#define HASHMAP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define HM_API __attribute__((visibility("default")))
#else
#define HM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The map. Its fields are private; read the counts with hm_size() and
 * hm_capacity(). */
typedef struct hm_map hm_map;

/*
 * The caller's hash function. It must give equal keys equal hashes every
 * time it is called; any such function works, a constant one included (all
 * keys then share one chain). The bucket of a key is its hash modulo the
 * capacity. It is called exactly once per hm_get(), hm_put(),
 * hm_get_or_put_if_absent() and hm_delete(), and never when the table grows.
 * It must not change the map (see Callbacks above).
 */
typedef uint64_t (*hm_hash_fn)(const char *key);

/*
 * Produces the value for a key that hm_get_or_put_if_absent() is inserting.
 * It runs after the new entry is linked and counted, and only then.
 */
typedef void *(*hm_supplier_fn)(void);

/* Visitors for hm_visit(): return true to go on, false to end the walk. */
typedef bool (*hm_bucket_visitor_fn)(size_t bucket, size_t count);
typedef bool (*hm_entry_visitor_fn)(size_t bucket, const char *key, void *value);

/* ---- Lifecycle and counts ------------------------------------------- */

/*
 * Creates an empty map.
 *
 * The capacity is the smallest power of two not below `buckets`, at least 1
 * and at most 128: 0 and 1 give 1, 3 gives 4, 65 and 1000 give 128. The cap
 * applies here only; the table doubles past it as it fills.
 *
 * `max_load_factor` is stored as given: before an absent key is inserted,
 * the table doubles when size / capacity (in double precision) is strictly
 * greater than it. So a negative factor or -infinity doubles it before
 * every insertion, zero before every insertion into a non-empty map, and
 * NaN or +infinity never grows it. Growth has no limit but the address
 * space: a doubling whose size would overflow fails as an allocation
 * failure does. The hash function is not called here.
 *
 * @return the new map, or NULL when memory ran out (nothing is left
 *         allocated). Release it with hm_destroy().
 */
HM_API hm_map *hm_create(size_t buckets, hm_hash_fn hash, float max_load_factor);

/*
 * Releases the map, its bucket array and every entry with its key copy.
 * Values are left alone: call hm_clear_full() first to free them.
 * A NULL map is accepted and does nothing.
 */
HM_API void hm_destroy(hm_map *map);

/*
 * Removes every entry; values are left alone. The capacity stays as it is
 * (the table never shrinks) and the map is usable at once.
 */
HM_API void hm_clear(hm_map *map);

/*
 * Removes every entry and hands each value to free(), NULL values included
 * (which free() ignores). Every value must therefore come from malloc(),
 * calloc() or realloc(), or be NULL. Each entry's value is freed once, so
 * one allocation stored under two keys is freed twice: a double free. The
 * capacity stays as it is.
 */
HM_API void hm_clear_full(hm_map *map);

/* @return the number of entries. */
HM_API size_t hm_size(const hm_map *map);

/* @return the number of buckets: a power of two, at least 1. */
HM_API size_t hm_capacity(const hm_map *map);

/* ---- Operations by key ---------------------------------------------- */

/*
 * @return the value stored under `key`, or NULL when the key is absent.
 *         A stored NULL value gives NULL as well.
 */
HM_API void *hm_get(const hm_map *map, const char *key);

/*
 * Returns the value under `key`, inserting the key first when it is absent.
 *
 * For a present key, returns its value (possibly NULL) and does not call
 * `supplier`. For an absent key: grows the table if the load factor asks for
 * it, appends an entry with a copy of the key at the tail of its chain,
 * counts it, then calls `supplier` once and stores and returns its result.
 * A supplier that returns NULL leaves an entry holding NULL behind.
 *
 * When `supplier` runs, its key is already in the map, counted, with a
 * NULL value, and any growth is done: a supplier that reads this map sees
 * hm_size() counting the key, hm_get() of the key giving NULL, and the
 * grown hm_capacity(). It must not change this map (see Callbacks above).
 *
 * @return the stored or supplied value, or NULL when an allocation failed.
 *         If the larger bucket array cannot be allocated, the map is exactly
 *         as before. If the entry cannot be allocated, nothing is inserted,
 *         but a growth made just before stays. In both cases the supplier is
 *         not called.
 */
HM_API void *hm_get_or_put_if_absent(hm_map *map, const char *key, hm_supplier_fn supplier);

/*
 * Inserts `key` with `value` when the key is absent. A present key keeps
 * its stored value; `value` is then ignored. The map never replaces a value.
 *
 * @return true when the value now stored under `key` is not NULL: false for
 *         a stored NULL, for an inserted NULL `value` (the entry is still
 *         inserted and counted), and for a failed allocation (the map then
 *         reads as after hm_get_or_put_if_absent()'s failure).
 */
HM_API bool hm_put(hm_map *map, const char *key, void *value);

/*
 * Removes `key` and releases its entry. The table never shrinks.
 *
 * @return the removed entry's value, which the caller owns from then on,
 *         or NULL when the key was absent (the map is then unchanged).
 */
HM_API void *hm_delete(hm_map *map, const char *key);

/* ---- Traversal and reports ------------------------------------------ */

/*
 * Walks the buckets in index order, 0 to capacity - 1, and each chain from
 * head to tail, which is the order of insertion. For each entry it calls
 * `on_entry` with the bucket index, the map's own copy of the key and the
 * value; after the chain, it calls `on_bucket` with the bucket index and
 * the number of entries in the chain. Either visitor may be NULL.
 *
 * A visitor returning false ends the whole walk at once: after a false
 * from `on_entry`, no further entry is visited and `on_bucket` is not called
 * for that bucket. Visitors must not change this map (see Callbacks above).
 *
 * The order across buckets is the order of the hashes modulo the capacity,
 * so it changes when the table doubles; within a chain, entries keep the
 * order in which they were inserted.
 */
HM_API void hm_visit(const hm_map *map, hm_bucket_visitor_fn on_bucket,
                     hm_entry_visitor_fn on_entry);

/*
 * Prints one line per bucket, empty ones included, on standard output:
 * "bucket I : " followed by "(KEY) " for each entry in chain order, then a
 * newline. Values are not printed. Standard output is not flushed.
 */
HM_API void hm_print_structure(const hm_map *map);

/*
 * Prints the distribution of chain lengths on standard output: for each
 * length L from 0 to 10, a row "L - F\n" with F the fraction of buckets
 * whose chain holds exactly L entries (printed with %f), then
 * "loadfactor=F" with size / capacity in single precision, and no newline.
 * Longer chains are counted but not printed. Standard output is not
 * flushed.
 *
 * It needs a small working array, sized by the longest chain. If that
 * cannot be allocated, it counts the printed rows in a fixed array of its
 * own instead, so the report is printed in full either way.
 */
HM_API void bucketStats(const hm_map *map);

#ifdef __cplusplus
}
#endif

#endif /* HASHMAP_H */

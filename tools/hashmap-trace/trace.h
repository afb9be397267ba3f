/*
 * What libhashmap-trace.so, the interposer of `hashmap-check --run`, and
 * the tool agree on: where the records go, and how a record reads.
 *
 * The tool makes a directory for the run and passes its descriptor to the
 * program in HASHMAP_TRACE_DIR_FD, with the interposer in LD_PRELOAD. Each
 * process that makes a map writes its own file there, so that records of
 * processes running at once never interleave. A file holds lines of
 * space-separated NAME=VALUE fields, the first naming the line:
 *
 *   process pid=P program=PATH            the file's process
 *   created id=I                          a map was made (written at once)
 *   unrecorded id=I                       ... but its record could not be kept
 *   map id=I FIELD=VALUE...               its report, at hm_destroy() or exit
 *
 * Paths are written with every byte outside [A-Za-z0-9/._+-] as %XX.
 * Histograms are lists of LENGTH:COUNT for the chain lengths that occur;
 * `chains` holds one per capacity, CAPACITY@LENGTH:COUNT,...;...
 */
#ifndef CHECK_TRACE_H
#define CHECK_TRACE_H

#define TRACE_DIR_FD_VARIABLE "HASHMAP_TRACE_DIR_FD"

/* The calls that a record counts, in the order of its fields. */
/* clang-format off */
#define TRACE_CALLS(X)                                                         \
    X(get_found) X(get_missed)                                                 \
    X(get_or_put_found) X(get_or_put_inserted)                                 \
    X(put_found) X(put_inserted)                                               \
    X(delete_removed) X(delete_missed)                                         \
    X(clear) X(clear_full) X(visit) X(print_structure) X(bucket_stats)
/* clang-format on */

#endif /* CHECK_TRACE_H */

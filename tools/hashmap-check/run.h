/*
 * hashmap-check --run: runs a program as it is, with libhashmap-trace.so
 * preloaded, and judges each map it made from what the interposer
 * recorded: where it was made, with which hash, how it was used, whether
 * its hash is poor on the keys it held, and what its load factor cost.
 */
#ifndef CHECK_RUN_H
#define CHECK_RUN_H

#include <stdbool.h>
#include <stdio.h>

#include "judge.h"
#include "recommend.h"
#include "records.h"
#include "sweep.h"
#include "symbols.h"

#ifdef __cplusplus
extern "C" {
#endif

struct run_settings {
    char **program;     /* the program and its arguments, NULL-terminated */
    const char *output; /* the report's file, or NULL for standard error */
    bool json;
    int error_exitcode; /* -1 when not asked for */
    double tolerance;
    const char *interposer; /* its path, or NULL to find it beside the tool */
};

/* What the report says of one map. */
struct run_map {
    const struct traced_map *traced;
    struct place created;
    struct place hash;
    struct hash_row row; /* the hash, named as `hash` says */
    bool judged;
    struct hash_result result; /* at the judged state */
    struct sweep sweep;        /* its keys at other load factors, computed */
    struct load_factor_pick pick;
};

struct run_report {
    char **program;
    int exit_status;
    struct trace trace;
    struct run_map *maps;
    size_t created;
    size_t unrecorded;
    size_t unreported; /* created and recorded, but never reported */
    size_t poor;
    double tolerance;
};

/* Runs the program and writes the report; returns the exit status of the
 * run: the program's, or settings->error_exitcode when a map is poor. */
int run_program(const struct run_settings *settings);

/* Judges every map of the trace; the report owns the trace from then on. */
bool run_judge(struct run_report *report, double tolerance);
void run_report_free(struct run_report *report);

void write_run_text(FILE *out, const struct run_report *report, size_t width);
void write_run_json(FILE *out, const struct run_report *report);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_RUN_H */

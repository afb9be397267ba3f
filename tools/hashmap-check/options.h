/*
 * hashmap-check's command line: one table of options (options.c), a row
 * each with its name, its argument, the modes that take it and its help;
 * --help is written from that table. main.c keeps the table of modes.
 */
#ifndef CHECK_OPTIONS_H
#define CHECK_OPTIONS_H

#include <stdbool.h>
#include <stddef.h>

#include "core/hash_set.h"
#include "core/keys.h"
#include "core/load_factors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The modes, as the options table names the ones each option goes with. */
enum mode_bit {
    MODE_JUDGE = 1 << 0, /* the keys read or generated, each hash judged on them */
    MODE_SWEEP = 1 << 1, /* the same, then a map per load factor (--load-factors) */
    MODE_FLOOD = 1 << 2, /* keys crafted against each hash (--flood) */
    MODE_RUN = 1 << 3,   /* a program run, and its maps judged (--run) */
};

enum { generate_set_size = 64 };

struct options {
    struct wanted_hash *wanted; /* in the order given */
    size_t wanted_count;
    size_t hash_so_count;
    char generate_set[generate_set_size]; /* --generate=SET:N, or "" */
    size_t generate_count;
    size_t buckets;
    float load_factor;
    bool load_factor_given;
    double tolerance;
    double max_memory;
    double max_comparisons;
    double hash_timeout;
    enum key_split split; /* --words, -z/--null, or lines */
    bool json;
    bool wide;
    const char *svg;
    float sweep_factors[load_factor_room]; /* --load-factors, settled */
    size_t sweep_count;
    size_t flood; /* keys to craft */
    const char *keys_out;
    double search_seconds;
    const char *output;    /* --output */
    int error_exitcode;    /* --error-exitcode, or -1 */
    unsigned stack_depth;  /* --stack-depth */
    bool all_maps;         /* --all-maps */
    bool candidates;       /* --candidates */
    const char *save_keys; /* --save-keys=DIR, or NULL */
    double interval;       /* --interval, or 0 */
    /* The words after the options: the FILEs, or with --run the program
     * and its arguments (NULL-terminated, as argv is). */
    char **operands;
    int operand_count;
};

/* Reads the command line; --help and --version end the run here, and so
 * does a usage error, with a message that names the option as given. */
void options_parse(int argc, char **argv, struct options *options);

/* Whether the command line gave the option called `name` ("flood"). */
bool option_given(const char *name);

/* The first option given that the modes in `bits` do not take, as the
 * command line wrote it ("--load-f"), with the modes that take it in
 * *modes; NULL when every option given goes with them. */
const char *option_outside(unsigned bits, unsigned *modes);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_OPTIONS_H */

/* hashmap-check's command line: the options, --help and --version. */
#ifndef CHECK_OPTIONS_H
#define CHECK_OPTIONS_H

#include <stdbool.h>
#include <stddef.h>

#include "hashes.h"
#include "sweep.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A hash asked for: a built-in row, or a --hash-so argument to load. */
struct wanted_hash {
    const struct hash_row *builtin;
    char *hash_so;
};

struct options {
    struct wanted_hash *wanted; /* in the order given */
    size_t wanted_count;
    size_t hash_so_count;
    /* Once options_load() ran: the hashes to judge, in order. */
    const struct hash_row **rows;
    size_t row_count;
    struct hash_row *loaded; /* the rows of --hash-so */
    char **names;            /* PATH:SYMBOL names made for rows that share a name */
    size_t name_count;
    const char *generate;
    size_t buckets;
    double tolerance;
    double max_memory;
    double max_comparisons;
    double hash_timeout;
    const char *svg;
    float sweep_factors[load_factor_room];
    size_t sweep_count;
    const char *output; /* --output */
    size_t flood;       /* keys to craft; 0 without --flood */
    const char *keys_out;
    double search_seconds;
    float load_factor;
    int error_exitcode; /* --error-exitcode, or -1 */
    int first_file;     /* argv's index of the first FILE (with --run, of the program) */
    bool words;
    bool json;
    bool wide;
    bool load_factor_given;
    bool sweep; /* --load-factors */
    bool run;   /* --run */
};

enum { default_flood = 10000, max_flood = 100000, flood_rounds = 3 };

/* Reads the command line; --help and --version end the run here, and so
 * does a usage error, with a message that names the option as given. */
void options_parse(int argc, char **argv, struct options *options);

/* Loads the --hash-so objects and settles the hashes to judge: those
 * named, or the default set. Ends the run when an object cannot be loaded.
 * What it allocates lives as long as the process. */
void options_load(struct options *options);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_OPTIONS_H */

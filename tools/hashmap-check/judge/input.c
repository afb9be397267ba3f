/*
 * Fills a key_set for the file mode and turns every failure on the way into a message that ends
 * the run. gather_keys() sets up the set with its memory limit, then takes keys from the
 * generator, from standard input or from the operands in order. Both generate_keys() and
 * read_stream() pass their status through fail_keys(), so the code after them runs only on
 * success. key_set_finish() comes once, after the last key has been added and the set is known not
 * to be empty.
 */
#include "judge/input.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/finish.h"
#include "core/plan.h"
#include "library.h"
#include "output/progress.h"
#include "output/units.h"

/* Returns only for KEYS_OK. The other cases have no break because fail() and fail_usage() end the
   run. The messages read the limit and the line number from `keys`, so the set must be initialized
   before this is called. */
static void fail_keys(enum key_set_status status, const char *source, const char *why,
                      const struct key_set *keys) {
    char limit[32];
    format_bytes(limit, sizeof limit, keys->memory_limit);
    switch (status) {
    case KEYS_OK:
        return;
    case KEYS_READ_ERROR:
        fail(EXIT_USAGE, "%s: %s", source, strerror(errno));
    case KEYS_OVER_LIMIT:
        fail(EXIT_USAGE,
             "%s: the distinct keys need more than the %s of memory available (--max-memory)",
             source, limit);
    case KEYS_LINE_TOO_LONG:
        fail(EXIT_USAGE,
             "%s:%zu: the line is longer than the %s of memory available allows "
             "(--max-memory)",
             source, keys->long_line, limit);
    case KEYS_UNKNOWN:
        fail_usage("%s", why);
    case KEYS_NO_MEMORY:
        fail(EXIT_USAGE, "out of memory");
    }
}

/* The keys of --generate, refused beforehand when they cannot fit. */
static void generate_keys(struct key_set *keys, const struct options *options) {
    const char *set = options->generate_set;
    const size_t count = options->generate_count;
    char why[1024];
    /* A length of 0 skips the estimate and leaves it to key_set_generate() to accept or refuse the
       set. */
    const size_t longest = key_generator_longest(set, count);
    if (longest > 0) {
        char what[96];
        snprintf(what, sizeof what, "from --generate=%s", set);
        /* Each key is counted as if it were as long as the longest, so the estimate errs on the
           high side. The product is formed in double, where a huge count cannot wrap around as it
           could in size_t. */
        const struct plan plan = {count, (double)count * (double)lib_entry_bytes(longest),
                                  options->buckets, options->load_factor, 1};
        const struct budget budget = {options->max_memory, options->max_comparisons};
        if (!plan_fits(&plan, &budget, what, why, sizeof why)) {
            fail(EXIT_USAGE, "%s", why);
        }
    }
    fail_keys(key_set_generate(keys, set, count, why, sizeof why), "--generate", why, keys);
}

static void read_stream(struct key_set *keys, FILE *in, const char *source, enum key_split split) {
    fail_keys(key_set_read(keys, in, source, split), source, "", keys);
}

void gather_keys(struct key_set *keys, const struct options *options) {
    if (!key_set_init(keys, options->max_memory)) {
        fail(EXIT_USAGE, "out of memory");
    }
    if (options->generate_set[0] != '\0') {
        generate_keys(keys, options);
    } else if (options->operand_count == 0) {
        /* The hint appears only when a person may be typing; piped or redirected input is read
           without it. */
        if (isatty(STDIN_FILENO)) {
            fprintf(stderr,
                    "hashmap-check: reading keys from standard input, one per line; "
                    "end them with Ctrl-D (--help says more)\n");
        }
        read_stream(keys, stdin, "standard input", options->split);
    }
    for (int i = 0; i < options->operand_count; ++i) {
        const char *name = options->operands[i];
        const bool is_stdin = strcmp(name, "-") == 0;
        FILE *in = is_stdin ? stdin : fopen(name, "r");
        if (in == NULL) {
            /* fail_keys() does not return for this status, so `in` is a valid stream from here on. */
            fail_keys(KEYS_READ_ERROR, name, "", keys);
        }
        read_stream(keys, in, is_stdin ? "standard input" : name, options->split);
        /* Only streams opened here are closed; "-" stands for stdin, which is left open. */
        if (!is_stdin) {
            fclose(in);
        }
    }
    progress_clear();
    if (keys->nul_lines > 0) {
        fprintf(stderr,
                "hashmap-check: %s:%zu: the line holds a NUL byte, which ends its key as it would "
                "end it in the map (%zu such line%s)\n",
                keys->first_nul_source, keys->first_nul_line, keys->nul_lines,
                keys->nul_lines == 1 ? "" : "s");
    }
    if (keys->count == 0) {
        fail(EXIT_USAGE, "no keys in the input");
    }
    if (!key_set_finish(keys)) {
        fail(EXIT_USAGE, "out of memory");
    }
}

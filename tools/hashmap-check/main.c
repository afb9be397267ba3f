/*
 * hashmap-check - judges hash functions on the caller's keys: it builds a
 * real libhashmap map with each hash, reads its chain lengths, tells what
 * its lookups cost against uniform hashing, and recommends a hash.
 *
 *   hashmap-check [OPTION]... [FILE]...
 *
 * The tool has a mode per way of getting its keys, a row each below: the
 * option that picks it, the check of what else the command line gave, and
 * its run. Every option says in its own row (options.c) which modes take
 * it; an option given to a mode that does not take it is refused here.
 */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for RTLD_DEFAULT */

#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "core/finish.h"
#include "flood/mode.h"
#include "judge/mode.h"
#include "options.h"
#include "output/progress.h"
#include "record.h"
#include "run/mode.h"
#include "sweep/mode.h"

static void judge_alone(const struct options *options) { judge_mode(options, NULL); }

static void judge_and_sweep(const struct options *options) {
    judge_mode(options, &load_factor_stage);
}

struct mode {
    const char *option; /* the option that picks it, or NULL for the default */
    unsigned bit;       /* as the options table names the mode */
    const char *does;   /* what it does, as the reason it refuses an option, or NULL */
    void (*check)(const struct options *options);
    void (*run)(const struct options *options);
};

/* The first whose option was given is the mode of the run. */
static const struct mode modes[] = {
    {"run", MODE_RUN, "judges the program's own maps", run_check, run_mode},
    {"flood", MODE_FLOOD, "makes its own keys", flood_check, flood_mode},
    {"load-factors", MODE_SWEEP, NULL, judge_check, judge_and_sweep},
    {NULL, MODE_JUDGE, NULL, judge_check, judge_alone},
};
enum { mode_count = sizeof modes / sizeof modes[0] };

/* Refuses an option that `mode` does not take: by what the mode does, or
 * else by the modes that take it. */
static void refuse_outside(const struct mode *mode) {
    unsigned takers = 0;
    const char *given = option_outside(mode->bit, &takers);
    if (given == NULL) {
        return;
    }
    if (mode->does != NULL) {
        fail_usage("--%s %s: %s does not apply", mode->option, mode->does, given);
    }
    char pickers[128] = "";
    size_t at = 0;
    for (size_t i = 0; i < mode_count && at < sizeof pickers; ++i) {
        if (modes[i].option != NULL && (modes[i].bit & takers) != 0) {
            at += (size_t)snprintf(pickers + at, sizeof pickers - at, "%s--%s",
                                   at > 0 ? " or " : "", modes[i].option);
        }
    }
    fail_usage("%s goes with %s", given, pickers);
}

int main(int argc, char **argv) {
    /* Traced by another hashmap-check (the program it runs runs this one):
     * this one's maps are a tool's, and the interposer leaves them out. */
    void *leave = dlsym(RTLD_DEFAULT, TRACE_LEAVE_FUNCTION);
    if (leave != NULL) {
        void (*call)(void);
        memcpy(&call, &leave, sizeof call);
        call();
    }
    struct options options;
    options_parse(argc, argv, &options);
    const struct mode *mode = &modes[mode_count - 1];
    for (size_t i = 0; i + 1 < mode_count && mode == &modes[mode_count - 1]; ++i) {
        mode = option_given(modes[i].option) ? &modes[i] : mode;
    }
    refuse_outside(mode);
    mode->check(&options);
    progress_start();
    mode->run(&options);
}

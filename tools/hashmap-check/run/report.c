/* What --run writes once the program has ended: a block per map, or JSON. */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for sigabbrev_np() */

#include "run/report.h"

#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "core/hashes.h"
#include "core/pasted.h"
#include "output/json.h"
#include "output/table.h"
#include "output/units.h"
#include "run/candidates.h"

/* The calls as the caller named them: the function, and its counts, one
 * or an outcome each (the outcomes' count 0 for a function counted once). */
static const struct {
    /* The macro's argument turned into a string, so it reads as HASHMAP_FUNCTIONS spells it. It
       serves twice: as the word in the text report and as the key in the JSON, so renaming a
       function there changes both outputs. */
    const char *function;
    /* Bounds every walk over names and counts below. At 0 the row still has one valid count,
       counts[0], which is why readers start from that slot and then loop from 1. */
    size_t outcomes;
    /* Slots from `outcomes` on are NULL and are not to be printed. */
    const char *names[3];
    /* Unused slots hold 0, which is also a valid index into the counts, so summing all three slots
       blindly would add a stranger's count; stop at `outcomes`. */
    enum trace_call counts[3];
} calls[] = {
#define CALL_UNCOUNTED(function)
#define CALL_ONCE(function, call) {#function, 0, {NULL, NULL, NULL}, {TRACE_##call, 0, 0}},
#define CALL_TWICE(function, call, first, second) \
    {#function, 2, {#first, #second, NULL}, {TRACE_##call##_##first, TRACE_##call##_##second, 0}},
#define CALL_THRICE(function, call, first, second, third) \
    {#function,                                           \
     3,                                                   \
     {#first, #second, #third},                           \
     {TRACE_##call##_##first, TRACE_##call##_##second, TRACE_##call##_##third}},
    HASHMAP_FUNCTIONS(CALL_UNCOUNTED, CALL_ONCE, CALL_TWICE, CALL_THRICE)
#undef CALL_UNCOUNTED
#undef CALL_ONCE
#undef CALL_TWICE
#undef CALL_THRICE
};
/* Follows the table by itself: a function passed to CALL_UNCOUNTED expands to nothing and so takes
   no row here. */
enum { call_rows = sizeof calls / sizeof calls[0] };

/* The most frames a stack has: the function that made the map and its
 * callers, as many as --stack-depth keeps, each inlined level a frame. */
enum { STACK_FRAMES_MOST = 256 };

/* The last part of a path, its control bytes escaped for the text. */
static const char *base_name(char *text, size_t size, const char *path) {
    /* With "/usr/bin/wordfreq" the text becomes "wordfreq"; a path without a slash is taken whole,
       and a NULL one becomes "?". The buffer is returned so that the call can stand directly among
       the arguments of a printf. */
    const char *slash = path != NULL ? strrchr(path, '/') : NULL;
    escape_controls(text, size, slash != NULL ? slash + 1 : path != NULL ? path : "?");
    return text;
}

/* "count_words (wordfreq.c:120)", "make_map, inlined into main (a.c:9)",
 * or "wordfreq+0x1365" where nothing names it. */
static void describe(char *text, size_t size, const struct place *place, uint64_t address) {
    char raw[1024];
    char name[512];
    int at;
    if (place->function != NULL) {
        at = snprintf(raw, sizeof raw, "%s", place->function);
        /* Where the function it was inlined into is a frame of its own,
         * with the line of the call, that frame says it. */
        if (place->inlined_into != NULL && !place->inlined && at >= 0 && (size_t)at < sizeof raw) {
            at += snprintf(raw + at, sizeof raw - (size_t)at, ", inlined into %s",
                           place->inlined_into);
        }
    } else {
        at = snprintf(raw, sizeof raw, "%s+%#llx", base_name(name, sizeof name, place->object),
                      (unsigned long long)address);
    }
    if (place->file != NULL && at >= 0 && (size_t)at < sizeof raw) {
        snprintf(raw + at, sizeof raw - (size_t)at, " (%s:%d)",
                 base_name(name, sizeof name, place->file), place->line);
    }
    escape_controls(text, size, raw);
}

/* The calls counted in `counts`, after `title`. */
static void write_counts(FILE *out, const char *title, const uint64_t *counts, size_t width) {
    /* A list too long for the line is cut at its end: snprintf() keeps the terminator, `at` passes
       sizeof line, and each later append is skipped by its check. */
    char line[1024];
    size_t at = (size_t)snprintf(line, sizeof line, "%s", title);
    bool any = false;
    for (size_t i = 0; i < call_rows && at < sizeof line; ++i) {
        /* Slot 0 is the whole count of a function counted once. For one with outcomes the loop
           adds the others, so outcomes of 3 and 4 make a total of 7. */
        uint64_t total = counts[calls[i].counts[0]];
        for (size_t o = 1; o < calls[i].outcomes; ++o) {
            total += counts[calls[i].counts[o]];
        }
        /* A function that was not called is left out of the text; json_counts() writes it with its
           zeros. */
        if (total == 0) {
            continue;
        }
        /* The separator goes before an entry, not after it, so the list needs no trimming: with
           functions f and g it grows as "calls: f 7 (3 a, 4 b); g 2". */
        at += (size_t)snprintf(line + at, sizeof line - at, "%s %s %llu", any ? ";" : "",
                               calls[i].function, (unsigned long long)total);
        for (size_t o = 0; o < calls[i].outcomes && at < sizeof line; ++o) {
            /* The first two outcomes are shown even at 0, so that "(7 a, 0 b)" tells that b did
               not happen. */
            const uint64_t count = counts[calls[i].counts[o]];
            /* An outcome past the second shows only where it happened. */
            if (o < 2 || count > 0) {
                at +=
                    (size_t)snprintf(line + at, sizeof line - at, "%s%llu %s", o == 0 ? " (" : ", ",
                                     (unsigned long long)count, calls[i].names[o]);
            }
        }
        /* Closes the bracket that outcome 0 opened; a function counted once opened none. */
        if (calls[i].outcomes > 0 && at < sizeof line) {
            at += (size_t)snprintf(line + at, sizeof line - at, ")");
        }
        any = true;
    }
    /* The line goes in as an argument and not as the format, so a percent sign in it would print
       as it is. With no call counted it reads "calls: none". */
    write_indented(out, width, 4, "%s%s", line, any ? "" : " none");
}

/* The map's own calls, then those of the forked processes that inherited it. */
static void write_calls(FILE *out, const struct traced_map *map, size_t width) {
    /* The two sets are kept apart and not added, since a forked child works on its own copy of the
       map. */
    write_counts(out, "calls:", map->line.calls, width);
    if (map->children > 0) {
        char title[64];
        /* The suffix makes "child" or "children": 1 gives "calls in 1 child, which inherited it:",
           3 gives "calls in 3 children, which inherited it:". */
        snprintf(title, sizeof title, "calls in %zu child%s, which inherited it:", map->children,
                 map->children == 1 ? "" : "ren");
        write_counts(out, title, map->child_calls, width);
    }
}

/* A count of comparisons: three figures below 100 and from a billion,
 * whole between. */
static void format_comparisons(char *text, size_t size, double comparisons) {
    /* So 12.345 shows as 12.3, 1234567 in full, and 2500000000 as 2.5e+09. The bounds keep "%.3g"
       away from the middle range, where it would turn 1234567 into 1.23e+06. */
    snprintf(text, size, comparisons >= 100.0 && comparisons < 1e9 ? "%.0f" : "%.3g", comparisons);
}

/* The load factors weighed for `weighed` (a map, or a candidate's chains
 * on its keys), as the load-factor reports take them: against the load
 * factor the map was made with. */
static struct sweep_run sweep_of(const struct run_report *report, const struct run_map *weighed) {
    /* The initializer goes by position, so its order has to follow the members of struct
       sweep_run. The sweep itself is pointed to and not copied: the result may be used only as
       long as `weighed` lives, which holds for the callers here, as each uses it within its own
       block. `weighed->traced` must not be NULL. */
    const struct sweep_run sweep = {
        &weighed->sweep, 1,   (float)weighed->traced->line.load_factor, true, report->tolerance,
        weighed->pick,   NULL};
    return sweep;
}

/* "N string comparisons, each counted: R times the U that uniform hashing
 * would make of the same calls", where `estimated` is false; else "about
 * N string comparisons (± E)", E two standard errors of a sample, and
 * `how`, if not NULL, said after the count. */
static void against_uniform(char *text, size_t size, double comparisons, double uniform,
                            bool estimated, double variance, const char *how) {
    char made[32];
    char ideal[32];
    char ratio[32];
    char error[48] = "";
    format_comparisons(made, sizeof made, comparisons);
    format_comparisons(ideal, sizeof ideal, uniform);
    format_ratio(ratio, sizeof ratio, comparisons / uniform);
    if (variance > 0.0) {
        char within[32];
        format_comparisons(within, sizeof within, 2.0 * sqrt(variance));
        snprintf(error, sizeof error, " (± %s)", within);
    }
    snprintf(text, size,
             "%s%s%s string comparisons%s%s: %s times the %s that uniform hashing would "
             "make of the same calls",
             estimated ? "about " : "", made, error, how != NULL ? ", " : "",
             how != NULL ? how : "", ratio, ideal);
}

/* How a map's comparisons were had, as its block says it. */
static const char *comparisons_how(const struct run_map *run, char *text, size_t size) {
    const struct record_compared *own = &run->traced->line.compared;
    switch (run->comparisons_are) {
    case COMPARISONS_COUNTED:
        return "each call's counted";
    case COMPARISONS_SAMPLED:
        snprintf(text, size, "estimated from the %llu of its %llu calls counted",
                 (unsigned long long)own->walked +
                     (unsigned long long)run->traced->child_compared.walked,
                 (unsigned long long)own->probed +
                     (unsigned long long)run->traced->child_compared.probed);
        return text;
    case COMPARISONS_MODELLED:
        return "priced at its judged state, since its calls were not counted";
    case COMPARISONS_POOL_FULL:
        return "priced at its judged state, since its hash came after the 64 hash functions "
               "that the trace counts the calls of";
    }
    return NULL;
}

/* What the map's calls cost in string comparisons, against uniform hashing. */
static void write_comparisons(FILE *out, const struct run_map *run, size_t width) {
    if (!(run->comparisons > 0.0) || !(run->uniform_comparisons > 0.0)) {
        return;
    }
    char cost[400];
    char how[160];
    against_uniform(cost, sizeof cost, run->comparisons, run->uniform_comparisons,
                    run->comparisons_are != COMPARISONS_COUNTED, run->comparisons_variance,
                    comparisons_how(run, how, sizeof how));
    char advised[96] = "";
    if (run->costly_load_factor && isfinite(run->advised_comparisons)) {
        char count[32];
        format_comparisons(count, sizeof count, run->advised_comparisons);
        snprintf(advised, sizeof advised, "; at the advised load factor %g, about %s",
                 (double)run->pick.chosen->load_factor, count);
    }
    write_indented(out, width, 4, "its calls made %s%s", cost, advised);
}

/* Why a map has no verdict, as the report says it. */
static const char *unjudged_reason(const struct run_map *run, char *text, size_t size) {
    /* Scratch for the memory case alone. What is returned is either a string constant or `text`,
       so the caller's buffer has to live as long as the result is used. */
    char bytes[32];
    switch (run->unjudged) {
    /* NULL tells the caller that there is a verdict. json_map() calls this for judged maps too and
       passes the NULL on as the value of "not_judged". */
    case JUDGED:
        return NULL;
    case UNJUDGED_EMPTY:
        return "it held no keys when it was looked at";
    case UNJUDGED_MEMORY:
        /* The size is what the judging asked for, as the trace recorded it, not what the map
           itself holds. */
        format_bytes(bytes, sizeof bytes, run->traced->line.unjudged_bytes);
        snprintf(text, size, "judging it needed %s that the program could not spare", bytes);
        return text;
    case UNJUDGED_TOO_FEW:
        snprintf(text, size,
                 "%llu keys in %llu buckets are too few to tell a poor hash from a good one",
                 (unsigned long long)run->traced->line.peak_size,
                 (unsigned long long)run->traced->line.capacity);
        return text;
    case UNJUDGED_THREADS:
        return "other threads were still running at exit, and it had not doubled or lost a "
               "key, where it is judged";
    }
    /* Reached only by a value outside the enumerators. The switch has no default, so a compiler
       that warns about unhandled enumerators can point at a new one here. */
    return NULL;
}

/* The map's load factor, where it cannot work, in the user's terms. */
static const char *load_factor_problem(const struct run_map *run) {
    /* Each text has to read as a clause after "load factor 0.5: ", since write_map() and the
       closing lines of write_run_text() both place it there, and write_map() goes on with ", so
       its chains grow with every key". */
    switch (run->load_factor_problem) {
    case LOAD_FACTOR_SOUND:
        return NULL;
    case LOAD_FACTOR_NEVER_GROWS:
        return "the map never grows";
    case LOAD_FACTOR_ALWAYS_DOUBLES:
        return "the map doubles its table at every insertion";
    }
    return NULL;
}

/* Why the state judged is an earlier one than the map's last, or NULL. */
static const char *judged_earlier(const struct run_map *run, char *text, size_t size) {
    const struct traced_map *map = run->traced;
    /* A missing moment becomes "", which strcmp() can take and which differs from "exit", so the
       test on threads below treats it as a state not taken at exit. */
    const char *at = map->judged_at.judged_at != NULL ? map->judged_at.judged_at : "";
    /* Tested before the threads: where both reasons hold, the report gives the memory that was
       lacking, with the size the map had when it could not be judged. */
    if (map->line.unjudged_bytes > 0) {
        char bytes[32];
        format_bytes(bytes, sizeof bytes, map->line.unjudged_bytes);
        snprintf(text, size, "judging it at %llu keys needed %s that the program could not spare",
                 (unsigned long long)map->line.unjudged_size, bytes);
        return text;
    }
    /* All four conditions are needed: the map was reported at exit, more than one thread was
       there, and yet the judged state comes from another moment. A map judged at exit itself
       passes by and gets NULL. */
    if (map->line.reported_at != NULL && strcmp(map->line.reported_at, "exit") == 0 &&
        map->line.threads > 1 && strcmp(at, "exit") != 0) {
        snprintf(text, size, "other threads were still running at exit (it held %llu keys then)",
                 (unsigned long long)map->line.final_size);
        return text;
    }
    return NULL;
}

/* When the judged state was taken, where it says more than "as it stood". */
static void judged_when(char *text, size_t size, const struct run_map *run) {
    /* `earlier` may point into this buffer, so it has to be copied into `text` before the function
       returns, as the snprintf() below does. */
    char why[256];
    const char *earlier = judged_earlier(run, why, sizeof why);
    /* The text is terminated even where there is nothing to say: write_map() prints it as it
       stands and may append to it from its strlen(). */
    text[0] = '\0';
    const char *at = run->traced->judged_at.judged_at;
    if (earlier != NULL) {
        /* Starts with a comma because it continues "judged at 900 keys in 1024 buckets". Without a
           recorded moment it reads "at its last judging". */
        snprintf(text, size, ", at its last %s, since %s", at != NULL ? at : "judging", earlier);
    }
}

/* Declared ahead because write_map() ends by calling it, while its body stands below. */
static void write_candidates(FILE *out, const struct run_report *report, const struct run_map *run,
                             size_t width);

/* A map in full, named by its process and its number there, and `title`
 * where it says more. */
static void write_map(FILE *out, const struct run_report *report, const struct run_map *run,
                      const char *title, size_t width) {
    const struct traced_map *map = run->traced;
    char where[512];
    char hash[512];
    char program[512];
    describe(where, sizeof where, &run->created, map->line.created_address);
    describe(hash, sizeof hash, &run->hash, map->line.hash_address);
    base_name(program, sizeof program, map->program);
    char others[96] = "";
    const size_t alike = run_alike(run);
    if (alike > 1) {
        snprintf(others, sizeof others, " and %zu map%s alike made later", alike - 1,
                 alike == 2 ? "" : "s");
    }
    write_indented(out, width, 2, "map %llu of pid %ld (%s)%s%s%s, created in %s",
                   (unsigned long long)map->line.id, map->pid, program, others,
                   title != NULL ? ", " : "", title != NULL ? title : "", where);
    write_indented(out, width, 4, "hash: %s", hash);
    write_indented(out, width, 4,
                   "hm_create(%zu, hash, %g): %zu keys at the peak, %zu at the end, %zu buckets "
                   "after %zu doubling%s",
                   map->line.buckets_asked, map->line.load_factor, map->line.peak_size,
                   map->line.final_size, map->line.capacity, map->line.doublings,
                   map->line.doublings == 1 ? "" : "s");
    char buckets[32];
    char entries[32];
    format_bytes(buckets, sizeof buckets, map->line.bucket_bytes);
    format_bytes(entries, sizeof entries, map->line.entry_bytes);
    if (map->line.doublings > 0) {
        write_indented(out, width, 4,
                       "the slowest doubling took %.0f us; at the peak the bucket array held %s "
                       "and the entries %s",
                       map->line.worst_insert_ns / 1e3, buckets, entries);
    } else {
        write_indented(out, width, 4, "at the peak the bucket array held %s and the entries %s",
                       buckets, entries);
    }
    write_calls(out, map, width);
    const char *problem = load_factor_problem(run);
    if (problem != NULL) {
        write_indented(out, width, 4, "load factor %g: %s, so its chains grow with every key",
                       map->line.load_factor, problem);
    }
    char reason[256];
    if (run->unjudged != JUDGED) {
        write_indented(out, width, 4, "not judged: %s",
                       unjudged_reason(run, reason, sizeof reason));
        return;
    }
    const struct hash_result *r = &run->result;
    char cost_p[32];
    char longest_p[32];
    char ratio[32];
    char when[256];
    format_p(cost_p, sizeof cost_p, r->cost.p_value);
    format_p(longest_p, sizeof longest_p, r->longest_p);
    format_ratio(ratio, sizeof ratio, r->hit_cost);
    judged_when(when, sizeof when, run);
    if (report->now_ns > 0.0 && (report->live || map->live)) {
        const size_t at = strlen(when);
        snprintf(when + at, sizeof when - at, ", %.0f s before this report",
                 (report->now_ns - (double)map->judged_at.judged_ns) / 1e9);
    }
    if (run->judged_elsewhere) {
        write_indented(out, width, 4,
                       "judged at %zu keys in %zu buckets, the table they would have at load "
                       "factor 0.75, since its own of %llu cannot tell: %s, hit cost %s (cost p "
                       "%s), longest chain %zu (longest p %s)",
                       r->size, r->capacity, (unsigned long long)map->judged_at.judged_capacity,
                       verdict_word(r), ratio, cost_p, r->longest, longest_p);
    } else {
        write_indented(out, width, 4,
                       "judged at %zu keys in %zu buckets%s: %s, hit cost %s (cost p %s), longest "
                       "chain %zu (longest p %s)",
                       r->size, r->capacity, when, verdict_word(r), ratio, cost_p, r->longest,
                       longest_p);
    }
    if (r->verdict.poor) {
        poor_reason(r, reason, sizeof reason);
        write_indented(out, width, 4, "poor: %s", reason);
    }
    write_comparisons(out, run, width);
    if (!r->verdict.poor && run->pick.poor_hash) {
        write_indented(out, width, 4,
                       "Load factor: no advice: in the table of load factor 0.75 the hash would "
                       "be poor on these keys, though in its own it is not.");
        return;
    }
    if (!r->verdict.poor || run->candidates == NULL) {
        const struct sweep_run sweep = sweep_of(report, run);
        char advice[2048];
        load_factor_advice(&sweep, advice, sizeof advice);
        write_indented(out, width, 4, "%s", advice);
    }
    write_candidates(out, report, run, width);
}

/* C written on one line, as a macro holds it, laid out a statement a
 * line, each block indented four more, after `indent` spaces. */
static void write_code(FILE *out, int indent, const char *code) {
    int depth = 0;
    bool line_start = true;
    for (const char *at = code; *at != '\0'; ++at) {
        if (*at == '}') {
            --depth;
        }
        if (line_start) {
            if (*at == ' ') {
                continue;
            }
            fprintf(out, "%*s", indent + 4 * (depth > 0 ? depth : 0), "");
            line_start = false;
        }
        fputc(*at, out);
        if (*at == '{') {
            ++depth;
        }
        if (*at == '{' || *at == ';' || *at == '}') {
            fputc('\n', out);
            line_start = true;
        }
    }
    if (!line_start) {
        fputc('\n', out);
    }
}

/* The built-in hashes judged on the map's keys, and the hash and load
 * factor that the keys support. */
static void write_candidates(FILE *out, const struct run_report *report, const struct run_map *run,
                             size_t width) {
    const struct run_candidates *tried = run->candidates;
    if (tried == NULL) {
        return;
    }
    if (!tried->tried) {
        write_indented(out, width, 4, "the built-in hashes were not tried on its keys: %s",
                       tried->why);
        return;
    }
    /* Where every hash is good, one line says so, with the range of each
     * figure; otherwise a line each. */
    bool all_good = tried->hashes.count > 0;
    double lowest_cost = INFINITY;
    double highest_cost = 0.0;
    size_t shortest = SIZE_MAX;
    size_t longest = 0;
    for (size_t i = 0; i < tried->hashes.count; ++i) {
        const struct hash_result *r = &tried->results[i];
        all_good &= strcmp(verdict_word(r), "good") == 0 && !r->stopped;
        lowest_cost = r->hit_cost < lowest_cost ? r->hit_cost : lowest_cost;
        highest_cost = r->hit_cost > highest_cost ? r->hit_cost : highest_cost;
        shortest = r->longest < shortest ? r->longest : shortest;
        longest = r->longest > longest ? r->longest : longest;
    }
    if (all_good) {
        char low[32];
        char high[32];
        char costs[80];
        char chains[64];
        format_ratio(low, sizeof low, lowest_cost);
        format_ratio(high, sizeof high, highest_cost);
        if (strcmp(low, high) == 0) {
            snprintf(costs, sizeof costs, "%s", low);
        } else {
            snprintf(costs, sizeof costs, "%s to %s", low, high);
        }
        if (shortest == longest) {
            snprintf(chains, sizeof chains, "%zu", longest);
        } else {
            snprintf(chains, sizeof chains, "%zu to %zu", shortest, longest);
        }
        write_indented(out, width, 4,
                       "the built-in hashes, judged on its %zu keys: all %zu good, hit cost %s, "
                       "longest chain %s",
                       tried->keys, tried->hashes.count, costs, chains);
    } else {
        write_indented(out, width, 4, "the built-in hashes, judged on its %zu keys:", tried->keys);
        for (size_t i = 0; i < tried->hashes.count; ++i) {
            const struct hash_result *r = &tried->results[i];
            char ratio[32];
            format_ratio(ratio, sizeof ratio, r->hit_cost);
            write_indented(out, width, 6, "%-10s %s, hit cost %s, longest chain %zu%s",
                           r->hash->name, verdict_word(r), ratio, r->longest,
                           r->stopped ? " (stopped early)" : "");
        }
    }
    const struct hash_result *trusted = tried->recommended.trusted_keys.chosen;
    const struct hash_result *untrusted = tried->recommended.untrusted_keys.chosen;
    if (trusted == NULL) {
        write_indented(out, width, 4, "No built-in hash is good on these keys.");
        return;
    }
    char advice[2048] = "";
    if (tried->advised.traced != NULL && tried->advised.pick.chosen != NULL) {
        const struct sweep_run sweep = sweep_of(report, &tried->advised);
        load_factor_advice(&sweep, advice, sizeof advice);
    }
    write_indented(out, width, 4,
                   "For keys your program controls: %s; for keys from outside, %s under a secret "
                   "key.",
                   trusted->hash->name,
                   untrusted != NULL ? untrusted->hash->name : "no built-in hash");
    /* A hash to paste, needing no library: the advised one where it can be,
     * else the first good one that can. */
    const struct hash_result *pasted = pasted_code(trusted->hash->name) != NULL ? trusted : NULL;
    for (size_t i = 0; pasted == NULL && i < tried->hashes.count; ++i) {
        const struct hash_result *r = &tried->results[i];
        if (pasted_code(r->hash->name) != NULL && strcmp(verdict_word(r), "good") == 0 &&
            !r->stopped) {
            pasted = r;
        }
    }
    if (pasted != NULL) {
        char ratio[32];
        format_ratio(ratio, sizeof ratio, pasted->hit_cost);
        write_indented(out, width, 4,
                       "%s, good on these keys (hit cost %s), needs no library; in C or C++, "
                       "with <stdint.h>:",
                       pasted->hash->name, ratio);
        write_code(out, 6, pasted_code(pasted->hash->name));
    }
    if (advice[0] != '\0') {
        write_indented(out, width, 4, "With %s on these keys: %s", trusted->hash->name, advice);
    }
}

/* Why a process's trace is not whole, or NULL when it is. */
static const char *end_note(const struct run_process *process, char *text, size_t size);

static const char *process_note(const struct run_process *process, char *text, size_t size) {
    const struct traced_process *traced = process->traced;
    if (traced->unreadable) {
        return "its record file could not be read as records (it is no regular file, or is "
               "gone); why is not known";
    }
    char ending[1200];
    const char *end = end_note(process, ending, sizeof ending);
    char damage[200] = "";
    if (traced->lost > 0) {
        snprintf(damage, sizeof damage,
                 "%llu line%s of its records could not be written (the disk was full, or the "
                 "file could not be reached)",
                 (unsigned long long)traced->lost, traced->lost == 1 ? "" : "s");
    } else if (traced->damaged > 0) {
        snprintf(damage, sizeof damage, "%zu line%s of its records %s damaged, why is not known",
                 traced->damaged, traced->damaged == 1 ? "" : "s",
                 traced->damaged == 1 ? "is" : "are");
    }
    if (traced->tool && damage[0] == '\0') {
        snprintf(damage, sizeof damage,
                 "a hashmap-check of its own, whose maps are the tool's and not listed; the maps "
                 "of the program it ran are in its own report");
    }
    if (damage[0] == '\0' && end == NULL) {
        return NULL;
    }
    const int length =
        snprintf(text, size, "%s%s%s", damage, damage[0] != '\0' && end != NULL ? "; " : "",
                 end != NULL ? end : "");
    return length >= 0 ? text : NULL;
}

static const char *end_note(const struct run_process *process, char *text, size_t size) {
    char path[1024];
    switch (process->end) {
    case ENDED_AT_EXIT:
        return NULL;
    case ENDED_BY_EXEC:
    case ENDED_UNTRACED:
        escape_controls(path, sizeof path, process->traced->exec_path);
        snprintf(text, size, "it replaced itself with %s%s", path,
                 process->end == ENDED_UNTRACED ? ", which was not traced" : "");
        return text;
    case STILL_RUNNING:
        return "it was still running when the report was written";
    case ENDED_ABRUPTLY:
        return "it ended without running its exit handlers (_exit(), or a signal)";
    }
    return NULL;
}

/* What went unseen, a sentence each. */
static void write_unseen(FILE *out, const struct run_report *report, size_t width) {
    char name[512];
    if (!report->loaded) {
        write_wrapped(out, width,
                      "%s did not load the interposer (a static program, or one run without "
                      "LD_PRELOAD): its maps went untraced.",
                      base_name(name, sizeof name, report->program[0]));
    }
    /* The maps that went unreported, by what became of their process. */
    static const char *const causes[] = {
        [ENDED_AT_EXIT] = "ended while %s alive, before its exit handlers ran",
        [ENDED_BY_EXEC] = "replaced itself with another program while %s alive",
        [ENDED_UNTRACED] = "replaced itself with another program while %s alive",
        [STILL_RUNNING] = "is still running, and %s alive",
        [ENDED_ABRUPTLY] =
            "ended without running its exit handlers (_exit(), a signal) while %s alive",
    };
    for (size_t end = ENDED_AT_EXIT; end <= ENDED_ABRUPTLY; ++end) {
        /* While the program runs, its maps are reported as they are. */
        if (report->live && end == STILL_RUNNING) {
            continue;
        }
        size_t count = 0;
        for (size_t i = 0; i < report->launch.trace.process_count; ++i) {
            const struct run_process *process = &report->processes[i];
            count += process->end == end && process->traced->lost == 0
                         ? process->unreported - process->forgotten
                         : 0;
        }
        if (count > 0) {
            char cause[160];
            snprintf(cause, sizeof cause, causes[end], count == 1 ? "it was" : "they were");
            write_wrapped(out, width, "%zu map%s went unreported: %s process %s.", count,
                          count == 1 ? "" : "s", count == 1 ? "its" : "their", cause);
        }
    }
    size_t forgotten = 0;
    for (size_t i = 0; i < report->launch.trace.process_count; ++i) {
        const struct run_process *process = &report->processes[i];
        forgotten += process->forgotten;
    }
    if (forgotten > 0) {
        write_wrapped(out, width,
                      "%zu map%s went unreported: %s destroyed from a signal handler while its "
                      "thread was inside the interposer.",
                      forgotten, forgotten == 1 ? "" : "s",
                      forgotten == 1 ? "it was" : "they were");
    }
    size_t stale = 0;
    for (size_t i = 0; !report->live && i < report->launch.trace.process_count; ++i) {
        stale += report->processes[i].traced->live;
    }
    if (stale > 0) {
        /* Asked for as the tool passed a signal on, or else at the map's
         * last change of size. */
        char asked[64] = "";
        if (report->launch.passed_signal != 0) {
            snprintf(asked, sizeof asked, ", or as the tool got SIG%s",
                     sigabbrev_np(report->launch.passed_signal));
        }
        write_wrapped(out, width,
                      "%zu map%s %s shown as %s last judged, at a doubling, a removal or a "
                      "clear%s: %s process ended before it could report %s.",
                      stale, stale == 1 ? "" : "s", stale == 1 ? "is" : "are",
                      stale == 1 ? "it was" : "they were", asked, stale == 1 ? "its" : "their",
                      stale == 1 ? "it" : "them");
    }
    size_t unwritten = 0;
    for (size_t i = 0; i < report->launch.trace.process_count; ++i) {
        const struct run_process *process = &report->processes[i];
        unwritten += process->traced->lost > 0 ? process->unreported : 0;
    }
    if (unwritten > 0) {
        write_wrapped(out, width,
                      "%zu map%s went unreported: %s process could not write all its records, "
                      "as said above.",
                      unwritten, unwritten == 1 ? "" : "s", unwritten == 1 ? "its" : "their");
    }
    const size_t unkept = report->unrecorded - report->unrecorded_in_handler;
    if (unkept > 0) {
        write_wrapped(out, width,
                      "%zu map%s went unrecorded: the interposer could not have the memory for "
                      "%s record.",
                      unkept, unkept == 1 ? "" : "s", unkept == 1 ? "its" : "their");
    }
    if (report->unrecorded_in_handler > 0) {
        write_wrapped(out, width,
                      "%zu map%s went unrecorded: %s made from a signal handler while its "
                      "thread was inside the interposer.",
                      report->unrecorded_in_handler, report->unrecorded_in_handler == 1 ? "" : "s",
                      report->unrecorded_in_handler == 1 ? "it was" : "they were");
    }
    if (report->unjudged > 0) {
        write_wrapped(out, width, "%zu map%s could not be judged, as said above.", report->unjudged,
                      report->unjudged == 1 ? "" : "s");
    }
    size_t cut = 0;
    for (size_t i = 0; i < report->launch.trace.process_count; ++i) {
        cut += report->processes[i].end == ENDED_UNTRACED ||
               (report->processes[i].end == STILL_RUNNING && !report->live);
    }
    for (size_t i = 0; i < report->unseen_count; ++i) {
        write_wrapped(out, width,
                      "pid %ld, a child of pid %ld, was still running when the report was written, "
                      "before it began its trace: what it does is not in this report.",
                      report->unseen[i], report->unseen_parents[i]);
    }
    if (cut > 0) {
        write_wrapped(out, width,
                      "%zu process%s went on untraced or %s still running, as said above: the "
                      "maps %s made from then on are not in this report.",
                      cut, cut == 1 ? "" : "es", cut == 1 ? "is" : "are", cut == 1 ? "it" : "they");
    }
    if (report->untraced_calls > 0) {
        write_wrapped(out, width,
                      "%llu call%s went straight to the library, uncounted: %s came from a "
                      "signal handler while its thread was inside the interposer.",
                      (unsigned long long)report->untraced_calls,
                      report->untraced_calls == 1 ? "" : "s",
                      report->untraced_calls == 1 ? "it" : "they");
    }
}

/* ---- the sites ------------------------------------------------------------ */

enum site_column {
    SITE_NUMBER,
    SITE_WHERE,
    SITE_HASH,
    SITE_LOAD_FACTOR,
    SITE_MAPS,
    SITE_KEYS,
    SITE_VERDICT,
    SITE_COMPARISONS,
    SITE_SHARE,
    /* Has to stay last, because its value is the number of columns that the array and table_init()
       use. */
    site_column_count
};

static const struct column site_columns[site_column_count] = {
    [SITE_NUMBER] = {NULL, "#", 0, false,
                     "the site's number, as the list of stacks under this legend names it"},
    [SITE_WHERE] = {NULL, "site", 0, true, "the functions of the stack that made its maps"},
    [SITE_HASH] = {NULL, "hash", 0, true, "their hash"},
    /* Shown only where the sites' load factors differ. */
    [SITE_LOAD_FACTOR] = {NULL, "lf", COLUMN_WIDE, false, "their load factor"},
    [SITE_MAPS] = {NULL, "maps", 1, false, "how many"},
    [SITE_KEYS] = {NULL, "keys", 1, false, "the most keys one held at its peak"},
    [SITE_VERDICT] = {NULL, "verdict", 0, true,
                      "poor where one of its maps is, unjudged where one could not be judged, "
                      "else that of its costliest map (too few: too few keys to tell)"},
    [SITE_COMPARISONS] = {NULL, "comparisons", 0, false,
                          "the string comparisons that the calls on its maps made, counted "
                          "(about: some estimated from a sample of the calls, or priced at "
                          "the map's judged state; -: none known)"},
    [SITE_SHARE] = {NULL, "share", 1, false, "their part of all the run's comparisons"},
};

/* The verdict of a site, in a word. */
static const char *site_verdict(const struct run_site *site) {
    if (site->poor > 0) {
        return "poor";
    }
    /* Never good for a map that was not judged. */
    if (site->unjudged > 0) {
        return "unjudged";
    }
    const struct run_map *worst = site->worst;
    if (worst->unjudged == JUDGED) {
        return worst->result.verdict.too_few ? "too few" : "good";
    }
    /* A map with no keys when it was looked at could not have been poor,
     * and is not counted as unjudged. */
    return worst->unjudged == UNJUDGED_TOO_FEW || worst->unjudged == UNJUDGED_EMPTY ? "too few"
                                                                                    : "unjudged";
}

/* `text` cut to `most` columns, its end marked: a UTF-8 sequence takes
 * one column, and is never cut. */
static void cut_to(char *text, size_t most) {
    /* Counts the columns up to the end of the text before changing it, since only the full count
       tells whether a cut is needed at all. */
    size_t columns = 0;
    size_t keep = 0; /* the bytes of the first most - 3 columns */
    for (size_t at = 0; text[at] != '\0'; ++at) {
        /* In UTF-8 the bytes after the first of a sequence have the form 10xxxxxx. Skipping them
           counts each character once, so the three bytes of an arrow are one column. */
        if (((unsigned char)text[at] & 0xc0) != 0x80) {
            /* Remembers where column most - 3 begins. `at` is the first byte of a character here,
               so cutting there cannot split a sequence. */
            keep = columns == most - 3 ? at : keep;
            ++columns;
        }
    }
    if (columns > most && most > 3) {
        /* The 4 takes the terminator along. It fits in place: more than `most` columns means at
           least four bytes follow `keep`. With `most` 8, "abcdefghij" has keep 5 and becomes
           "abcde...", eight columns. A limit of 3 or less leaves the text whole. */
        memcpy(text + keep, "...", 4);
    }
}

/* A frame of a stack: "load (users.c:90)", or "load" without `lines`;
 * code inlined into a function names that function after it, as the next
 * frame out. */
static size_t frame_name(char *text, size_t size, const struct place *place, uint64_t address,
                         bool lines) {
    struct place named = *place;
    named.inlined_into = NULL;
    named.file = lines ? named.file : NULL;
    describe(text, size, &named, address);
    size_t at = strlen(text);
    if (place->inlined_into != NULL && !place->inlined && at < size) {
        char outer[512];
        escape_controls(outer, sizeof outer, place->inlined_into);
        snprintf(text + at, size - at, " \u2190 %s", outer);
        at = strlen(text);
    }
    return at;
}

/* Whether a frame lies in libhashmap itself, which calls back into the
 * program (a supplier that makes a map). */
static bool in_library(const struct place *place) {
    /* An object without a slash is compared whole, and a NULL one becomes "", which does not
       match. Only the start of the name is compared, so a library with a version after ".so" is
       recognised too. */
    const char *slash = place->object != NULL ? strrchr(place->object, '/') : NULL;
    const char *name = slash != NULL ? slash + 1 : place->object != NULL ? place->object : "";
    return strncmp(name, "libhashmap.so", strlen("libhashmap.so")) == 0;
}

static const struct place *frame_place(const struct run_map *run, size_t i) {
    /* The numbering that the functions below share: 0 is the function that made the map, and i is
       callers[i - 1]. With caller_count callers the valid numbers run up to caller_count itself. */
    return i == 0 ? &run->created : &run->callers[i - 1];
}

static uint64_t frame_address(const struct run_map *run, size_t i) {
    return frame_place(run, i)->address;
}

/* The frames of a stack as it is shown, innermost first (0 the function
 * that made the map, i the i-th caller, named up to main() as
 * run_judge() names them): of the library's own frames only the outermost
 * of each run, the function that the program called. */
static size_t shown_frames(const struct run_map *run, size_t *frames, size_t room) {
    size_t count = 0;
    /* Includes caller_count, since the creating function adds one frame to the callers. `room`
       bounds what is written, so a deeper stack loses its outermost frames. */
    for (size_t i = 0; i <= run->caller_count && count < room; ++i) {
        /* Frame i + 1 is callers[i], so the last test asks whether the next frame out is still in
           the library. The test on caller_count has to come before it, because
           callers[caller_count] is past the end. For program, library, library, program the frames
           kept are 0, 2 and 3. */
        if (!in_library(frame_place(run, i)) || i == run->caller_count ||
            !in_library(&run->callers[i])) {
            frames[count++] = i;
        }
    }
    return count;
}

/* Where a site's maps were made, innermost first:
 * "make_users (users.c:44) \u2190 load (users.c:90) \u2190 main (users.c:120)", or
 * by its functions alone without `lines`, as the table names it. */
void run_stack_name(char *text, size_t size, const struct run_map *run, bool lines) {
    size_t frames[STACK_FRAMES_MOST];
    const size_t count = shown_frames(run, frames, STACK_FRAMES_MOST);
    size_t at = 0;
    text[0] = '\0';
    for (size_t f = 0; f < count && at + 8 < size; ++f) {
        if (f > 0) {
            memcpy(text + at, " \u2190 ", sizeof " \u2190 ");
            at += sizeof " \u2190 " - 1;
        }
        at += frame_name(text + at, size - at, frame_place(run, frames[f]),
                         frame_address(run, frames[f]), lines);
    }
}

/* One table of the sites, the costliest first, before the maps. */
static void write_sites(FILE *out, const struct run_report *report, size_t width) {
    struct column columns[site_column_count];
    memcpy(columns, site_columns, sizeof columns);
    bool factors_differ = false;
    for (size_t i = 1; i < report->site_count; ++i) {
        factors_differ |= report->sites[i]->worst->traced->line.load_factor !=
                          report->sites[0]->worst->traced->line.load_factor;
    }
    if (factors_differ) {
        columns[SITE_LOAD_FACTOR].priority = 0;
    }
    struct table table;
    table_init(&table, columns, site_column_count);
    for (size_t i = 0; i < report->site_count && table_row(&table); ++i) {
        const struct run_site *site = report->sites[i];
        char where[2048];
        char hash[512];
        char count[48];
        /* The stack that made the maps and the hash, by name alone. */
        run_stack_name(where, sizeof where, site->worst, false);
        struct place named = site->worst->hash;
        named.file = NULL;
        describe(hash, sizeof hash, &named, site->worst->traced->line.hash_address);
        /* Cut so that the columns always shown fit 80 columns; the maps
         * below name them whole. */
        cut_to(where, factors_differ ? 21 : 26);
        cut_to(hash, 14);
        table_cell(&table, SITE_NUMBER, "%zu", i + 1);
        table_cell(&table, SITE_WHERE, "%s", where);
        table_cell(&table, SITE_HASH, "%s", hash);
        table_cell(&table, SITE_LOAD_FACTOR, "%g", site->worst->traced->line.load_factor);
        table_cell(&table, SITE_MAPS, "%zu", site->maps);
        table_cell(&table, SITE_KEYS, "%zu", site->most);
        table_cell(&table, SITE_VERDICT, "%s", site_verdict(site));
        /* Unknown, not none, where no map of the site was judged. */
        snprintf(count, sizeof count, "-");
        if (site->costed > 0) {
            char figure[32];
            format_comparisons(figure, sizeof figure, site->comparisons);
            snprintf(count, sizeof count, "%s%s", site->estimated > 0 ? "about " : "", figure);
        }
        table_cell(&table, SITE_COMPARISONS, "%s", count);
        if (site->costed > 0 && report->comparisons > 0.0) {
            table_cell(&table, SITE_SHARE, "%.0f%%",
                       100.0 * site->comparisons / report->comparisons);
        } else {
            table_cell(&table, SITE_SHARE, "-");
        }
    }
    fputc('\n', out);
    table_write(out, &table, width, false);
    table_free(&table);
    /* Each site's whole stack with its lines, once, cut at its outer end. */
    fputc('\n', out);
    for (size_t i = 0; i < report->site_count; ++i) {
        char where[4096];
        run_stack_name(where, sizeof where, report->sites[i]->worst, true);
        char number[32];
        const int digits = snprintf(number, sizeof number, "%zu: ", i + 1);
        cut_to(where, width > (size_t)digits + 12 ? width - (size_t)digits : 12);
        fprintf(out, "%s%s\n", number, where);
    }
}

/* Whether a site has anything to say beyond its row: a poor hash, a map
 * that could not be judged, or a load factor that costs more than the
 * advice or cannot work. */
static bool site_speaks(const struct run_site *site) {
    /* The message about quiet sites in write_run_text() promises that none of these four things
       holds, so a condition added here needs its words there. */
    return site->poor > 0 || site->unjudged > 0 || site->costly > 0 ||
           site->load_factor_problems > 0;
}

/* A site's block: its stack, its maps and their sizes, what their calls
 * cost, and its worst map in full; or every map, with --all-maps. */
static void write_site(FILE *out, const struct run_report *report, const struct run_site *site,
                       size_t number, size_t width) {
    char where[2048];
    char hash[512];
    run_stack_name(where, sizeof where, site->worst, true);
    cut_to(where, width > 12 ? width - 9 : width);
    describe(hash, sizeof hash, &site->worst->hash, site->worst->traced->line.hash_address);
    fputc('\n', out);
    write_wrapped(out, width, "site %zu: %s", number, where);
    if (site->maps > 1) {
        char costly[96] = "";
        if (site->costly > 0) {
            snprintf(costly, sizeof costly,
                     ", %zu with a load factor that costs more than the advice", site->costly);
        }
        write_indented(out, width, 2,
                       "%zu maps of %zu to %zu keys at their peaks (median %zu), %zu poor%s; hash "
                       "%s, load factor %g",
                       site->maps, site->fewest, site->most, site->median, site->poor, costly, hash,
                       site->worst->traced->line.load_factor);
        if (site->costed > 0 && site->uniform_comparisons > 0.0) {
            char cost[400];
            against_uniform(cost, sizeof cost, site->comparisons, site->uniform_comparisons,
                            site->estimated > 0, site->comparisons_variance, NULL);
            write_indented(out, width, 2, "the calls on %zu of its maps made %s", site->costed,
                           cost);
        }
    }
    const size_t unlisted = site->maps - run_alike(site->worst);
    const bool every = report->all_maps || unlisted == 0;
    size_t kept = 0;
    struct run_map *const *maps = site_kept(site, &kept);
    for (size_t i = 0; i < kept; ++i) {
        write_map(out, report, maps[i], every ? NULL : "the worst of them", width);
    }
    if (!every) {
        write_indented(out, width, 2,
                       "%zu other map%s of this site %s not listed (--all-maps lists %s).",
                       unlisted, unlisted == 1 ? "" : "s", unlisted == 1 ? "is" : "are",
                       unlisted == 1 ? "it" : "them");
    }
}

/* The processes whose trace is not whole, a line each. */
static void write_processes(FILE *out, const struct run_report *report, size_t width) {
    bool first = true;
    for (size_t i = 0; i < report->launch.trace.process_count; ++i) {
        const struct run_process *process = &report->processes[i];
        char name[512];
        /* Has to hold the longest note that process_note() builds; see the sizes there. */
        char note[1200];
        const char *why = process_note(process, note, sizeof note);
        if (why == NULL) {
            continue;
        }
        /* The blank line before the block is written with its first line, so a run whose processes
           all ended at exit leaves no gap. */
        if (first) {
            fputc('\n', out);
            first = false;
        }
        base_name(name, sizeof name, process->traced->program);
        write_wrapped(out, width, "pid %ld (%s): %s", process->traced->pid, name, why);
    }
}

void write_run_text(FILE *out, const struct run_report *report, size_t width) {
    char name[512];
    const struct trace *trace = &report->launch.trace;
    base_name(name, sizeof name, report->program[0]);
    fputc('\n', out);
    if (!report->launch.started) {
        write_wrapped(out, width, "hashmap-check: %s could not be started: %s.", name,
                      strerror(report->launch.start_error));
        return;
    }
    if (report->live) {
        write_wrapped(out, width,
                      "hashmap-check: %s is running, %.0f s in; %zu map%s created, %zu reported, "
                      "in %zu process%s; each map as its last call saw it",
                      name, report->live_seconds, report->created, report->created == 1 ? "" : "s",
                      trace->map_count, trace->process_count,
                      trace->process_count == 1 ? "" : "es");
    } else {
        write_wrapped(out, width,
                      "hashmap-check: %s exited with status %d; %zu map%s created, %zu reported, "
                      "in %zu process%s",
                      name, report->launch.status, report->created, report->created == 1 ? "" : "s",
                      trace->map_count, trace->process_count,
                      trace->process_count == 1 ? "" : "es");
    }
    if (report->keys_unsaved > 0) {
        fputc('\n', out);
        write_wrapped(out, width,
                      "--save-keys: the keys of %zu map%s could not be saved in %s: %s.",
                      report->keys_unsaved, report->keys_unsaved == 1 ? "" : "s",
                      report->keys_directory, strerror(report->keys_error));
    }
    if (report->site_count > 0) {
        write_sites(out, report, width);
    }
    size_t quiet = 0;
    for (size_t i = 0; i < report->site_count; ++i) {
        const struct run_site *site = report->sites[i];
        if (report->all_maps || site_speaks(site)) {
            write_site(out, report, site, i + 1, width);
        } else {
            ++quiet;
        }
    }
    if (quiet > 0) {
        fputc('\n', out);
        write_wrapped(out, width,
                      "No %ssite has more to say than its row (%zu site%s): their hashes are good "
                      "or have too few keys to tell, and their load factors cost no more than the "
                      "advice (--all-maps shows every map in full).",
                      quiet == report->site_count ? "" : "other ", quiet, quiet == 1 ? "" : "s");
    }
    write_processes(out, report, width);
    fputc('\n', out);
    write_unseen(out, report, width);
    for (size_t i = 0; i < report->site_count; ++i) {
        const struct run_site *site = report->sites[i];
        const struct run_map *run = site->worst;
        /* Named with its first caller, as sites made by one function from
         * two lines are told apart. */
        char where[1100];
        describe(where, sizeof where, &run->created, run->traced->line.created_address);
        if (run->caller_count > 0) {
            char caller[512];
            describe(caller, sizeof caller, &run->callers[0], run->callers[0].address);
            const size_t at = strlen(where);
            snprintf(where + at, sizeof where - at, " \u2190 %s", caller);
        }
        if (site->poor > 0) {
            char maps[64];
            char hash[512];
            char reason[256];
            snprintf(maps, sizeof maps, "the %zu maps", site->poor);
            describe(hash, sizeof hash, &run->hash, run->traced->line.hash_address);
            poor_reason(&run->result, reason, sizeof reason);
            write_wrapped(out, width, "poor: site %zu, %s of %s, hash %s: %s%s.", i + 1,
                          site->poor == 1 ? "the map" : maps, where, hash, reason,
                          site->poor == 1 ? "" : " (the worst of them)");
        }
        /* A site's maps share their load factor. */
        if (site->load_factor_problems > 0) {
            write_wrapped(out, width, "load factor: site %zu, the map of %s: %g: %s.", i + 1, where,
                          run->traced->line.load_factor, load_factor_problem(run));
        }
    }
    bool tried = false;
    for (size_t i = 0; i < report->site_count && !tried; ++i) {
        size_t kept = 0;
        struct run_map *const *maps = site_kept(report->sites[i], &kept);
        for (size_t m = 0; m < kept && !tried; ++m) {
            tried = maps[m]->candidates != NULL && maps[m]->candidates->tried;
        }
    }
    if (report->poor > 0) {
        /* The remedy as far as this report went. */
        const char *remedy =
            tried ? "the built-in hashes are judged above on the keys of each site's worst "
                    "(--save-keys=DIR keeps the keys, for hashmap-check -z to judge others)"
            : report->live
                ? "the report written when the program ends judges the built-in "
                  "hashes on their keys"
                : "hashmap-check judges candidates on keys written one per line, or with "
                  "-z ended by NUL bytes";
        write_wrapped(out, width,
                      "For the poor maps, a hash that spreads their keys: %s; for keys from "
                      "outside, SipHash under a secret key (UNTRUSTED KEYS in hashmap(3)).",
                      remedy);
    } else if (report->live) {
        write_wrapped(out, width,
                      "The program is still running: each map is as its first call since the last "
                      "report saw it, and a map not called since keeps its earlier state.");
    } else if (!report->whole) {
        write_wrapped(out, width,
                      "The trace is not whole, as said above: what it did not see may hold a poor "
                      "map.");
    } else if (report->created == 0) {
        write_wrapped(out, width, "The program made no map.");
    } else if (report->load_factor_problems == 0) {
        write_wrapped(out, width, "No map is poor.");
    }
}

/* ---- JSON ---------------------------------------------------------------- */

/* The version of the JSON's fields. */
enum { RUN_JSON_FORMAT = 2 };

/* A place: its object, function, file and line; with `full`, as a frame
 * of a stack, its offset and how it was inlined too. */
static void json_place(struct json *json, const char *key, const struct place *place, bool full) {
    json_object(json, key, true);
    json_string(json, "object", place->object);
    json_string(json, "function", place->function);
    if (full) {
        if (place->function != NULL) {
            json_count(json, "offset", place->offset);
        } else {
            json_null(json, "offset");
        }
        json_string(json, "inlined_into", place->inlined_into);
        json_bool(json, "inlined", place->inlined);
    }
    json_string(json, "file", place->file);
    if (place->file != NULL) {
        json_count(json, "line", (unsigned long long)place->line);
    } else {
        json_null(json, "line");
    }
    json_close(json);
}

/* The frames of the stack that made `run`, innermost first, as the text
 * names them joined: one object each. */
static void json_frames(struct json *json, const struct run_map *run) {
    size_t frames[STACK_FRAMES_MOST];
    const size_t count = shown_frames(run, frames, STACK_FRAMES_MOST);
    json_array(json, "frames", false);
    for (size_t f = 0; f < count; ++f) {
        json_place(json, NULL, frame_place(run, frames[f]), true);
    }
    json_close(json);
}

/* Unlike the text, this writes each function of the table, called or not. One with outcomes is an
   object and one counted once a plain number, as in {"f": {"a": 3, "b": 0}, "g": 2}. */
static void json_counts(struct json *json, const char *name, const uint64_t *counts) {
    json_object(json, name, false);
    for (size_t i = 0; i < call_rows; ++i) {
        if (calls[i].outcomes > 0) {
            json_object(json, calls[i].function, true);
            for (size_t o = 0; o < calls[i].outcomes; ++o) {
                json_count(json, calls[i].names[o], counts[calls[i].counts[o]]);
            }
            json_close(json);
        } else {
            json_count(json, calls[i].function, counts[calls[i].counts[0]]);
        }
    }
    json_close(json);
}

/* The counts of the children are written even when there are none, so a reader finds the same keys
   in each map. */
static void json_calls(struct json *json, const struct traced_map *map) {
    json_counts(json, "calls", map->line.calls);
    json_count(json, "children", map->children);
    json_counts(json, "calls_in_children", map->child_calls);
}

/* Each site, the costliest first: where, the hash and load factor, its
 * maps and their sizes, and what they cost; its maps by their index in
 * "maps". */
static void json_sites(struct json *json, const struct run_report *report) {
    json_array(json, "sites", false);
    for (size_t i = 0; i < report->site_count; ++i) {
        const struct run_site *site = report->sites[i];
        json_object(json, NULL, false);
        char stack_text[4096];
        run_stack_name(stack_text, sizeof stack_text, site->worst, true);
        json_string(json, "stack", stack_text);
        json_frames(json, site->worst);
        json_place(json, "created_at", &site->worst->created, true);
        json_place(json, "hash", &site->worst->hash, false);
        json_number(json, "load_factor", site->worst->traced->line.load_factor);
        json_count(json, "maps", site->maps);
        json_count(json, "maps_poor", site->poor);
        json_count(json, "fewest_keys", site->fewest);
        json_count(json, "median_keys", site->median);
        json_count(json, "most_keys", site->most);
        const bool costed = site->costed > 0;
        json_number(json, "comparisons", costed ? site->comparisons : NAN);
        json_number(json, "comparisons_uniform", costed ? site->uniform_comparisons : NAN);
        json_number(json, "comparisons_advised", costed ? site->advised_comparisons : NAN);
        json_number(json, "comparisons_error",
                    costed ? 2.0 * sqrt(site->comparisons_variance) : NAN);
        json_count(json, "maps_estimated", site->estimated);
        json_count(json, "maps_with_costly_load_factor", site->costly);
        json_number(
            json, "share",
            costed && report->comparisons > 0.0 ? site->comparisons / report->comparisons : NAN);
        /* Its place in "maps": every map there with --all-maps, else the
         * worst of each site, site by site. */
        json_count(json, "worst_map", report->all_maps ? site->worst->traced->order : i);
        json_close(json);
    }
    json_close(json);
}

/* "candidates": the built-in hashes on the map's keys, and the picks. */
static void json_candidates(struct json *json, const struct run_report *report,
                            const struct run_map *run) {
    const struct run_candidates *tried = run->candidates;
    if (tried == NULL) {
        json_null(json, "candidates");
        return;
    }
    json_object(json, "candidates", false);
    /* The reason is passed only where the hashes were not tried, so `why` is not read otherwise. */
    json_string(json, "not_tried", tried->tried ? NULL : tried->why);
    json_count(json, "keys", tried->keys);
    json_array(json, "hashes", false);
    static const enum verdict_field fields[] = {FIELD_VERDICT, FIELD_HIT_COST, FIELD_LONGEST};
    /* With the hashes not tried, `results` is not touched and the array is written empty. */
    for (size_t i = 0; tried->tried && i < tried->hashes.count; ++i) {
        json_object(json, NULL, true);
        json_string(json, "hash", tried->results[i].hash->name);
        for (size_t f = 0; f < sizeof fields / sizeof fields[0]; ++f) {
            json_verdict(json, fields[f], &tried->results[i]);
        }
        json_close(json);
    }
    json_close(json);
    /* Read whether or not the hashes were tried, so `recommended` must hold NULL picks in
       candidates that were not. */
    const struct hash_result *trusted = tried->recommended.trusted_keys.chosen;
    const struct hash_result *untrusted = tried->recommended.untrusted_keys.chosen;
    json_string(json, "trusted_keys", trusted != NULL ? trusted->hash->name : NULL);
    json_string(json, "untrusted_keys", untrusted != NULL ? untrusted->hash->name : NULL);
    /* sweep_of() follows `traced`, so this test has to come first; the other branch keeps the key
       in the object with a null. */
    if (tried->advised.traced != NULL) {
        const struct sweep_run sweep = sweep_of(report, &tried->advised);
        json_load_factor_pick(json, &sweep);
    } else {
        json_null(json, "recommended_load_factor");
    }
    json_close(json);
}

static void json_map(struct json *json, const struct run_report *report,
                     const struct run_map *run) {
    const struct traced_map *map = run->traced;
    char stack_text[4096];
    run_stack_name(stack_text, sizeof stack_text, run, true);
    json_object(json, NULL, false);
    json_count(json, "pid", (unsigned long long)map->pid);
    json_count(json, "id", map->line.id);
    json_count(json, "alike", run_alike(run));
    json_string(json, "program", map->program);
    json_place(json, "created_at", &run->created, true);
    json_place(json, "hash", &run->hash, false);
    json_count(json, "buckets_asked", map->line.buckets_asked);
    json_number(json, "load_factor", map->line.load_factor);
    json_string(json, "load_factor_problem", load_factor_problem(run));
    json_count(json, "peak_size", map->line.peak_size);
    json_count(json, "final_size", map->line.final_size);
    json_count(json, "capacity", map->line.capacity);
    json_count(json, "doublings", map->line.doublings);
    json_number(json, "worst_insert_us",
                map->line.doublings > 0 ? map->line.worst_insert_ns / 1e3 : NAN);
    json_number(json, "bucket_bytes", map->line.bucket_bytes);
    json_number(json, "entry_bytes", map->line.entry_bytes);
    json_calls(json, map);
    json_number(json, "comparisons", run->comparisons);
    json_number(json, "comparisons_uniform", run->uniform_comparisons);
    json_number(json, "comparisons_advised", run->advised_comparisons);
    static const char *const from[] = {[COMPARISONS_COUNTED] = "counted",
                                       [COMPARISONS_SAMPLED] = "sampled",
                                       [COMPARISONS_MODELLED] = "modelled",
                                       [COMPARISONS_POOL_FULL] = "pool_full"};
    json_string(json, "comparisons_from", from[run->comparisons_are]);
    json_number(json, "comparisons_error", 2.0 * sqrt(run->comparisons_variance));
    json_bool(json, "load_factor_costly", run->costly_load_factor);
    json_string(json, "stack", stack_text);
    json_frames(json, run);
    json_bool(json, "live", map->live);
    static const enum verdict_field verdict_fields[] = {
        FIELD_VERDICT, FIELD_HIT_COST, FIELD_COST_P, FIELD_LONGEST, FIELD_LONGEST_P, FIELD_REASON};
    const struct hash_result *r = run->unjudged == JUDGED ? &run->result : NULL;
    char reason[256];
    json_string(json, "not_judged", unjudged_reason(run, reason, sizeof reason));
    if (r != NULL) {
        json_count(json, "judged_at_size", r->size);
        json_count(json, "judged_in_buckets", r->capacity);
        json_string(json, "judged_at", map->judged_at.judged_at);
        json_string(json, "judged_earlier", judged_earlier(run, reason, sizeof reason));
        json_number(
            json, "judged_seconds_ago",
            report->now_ns > 0.0 ? (report->now_ns - (double)map->judged_at.judged_ns) / 1e9 : NAN);
    } else {
        json_null(json, "judged_at_size");
        json_null(json, "judged_in_buckets");
        json_null(json, "judged_at");
        json_null(json, "judged_earlier");
        json_null(json, "judged_seconds_ago");
    }
    for (size_t i = 0; i < sizeof verdict_fields / sizeof verdict_fields[0]; ++i) {
        json_verdict(json, verdict_fields[i], r);
    }
    if (r != NULL) {
        const struct sweep_run sweep = sweep_of(report, run);
        json_sweep_points(json, &sweep, run->sweep.hash);
        json_load_factor_pick(json, &sweep);
    } else {
        json_null(json, "load_factors");
        json_null(json, "recommended_load_factor");
    }
    json_candidates(json, report, run);
    json_close(json);
}

static const char *end_word(enum process_end end) {
    /* Indexed by the enumerator without a check: a new way to end needs its word here, and one in
       `causes` of write_unseen() too. */
    static const char *const words[] = {
        [ENDED_AT_EXIT] = "exit",           [ENDED_BY_EXEC] = "exec",
        [ENDED_UNTRACED] = "untraced exec", [STILL_RUNNING] = "running",
        [ENDED_ABRUPTLY] = "abruptly",
    };
    return words[end];
}

static void json_processes(struct json *json, const struct run_report *report) {
    json_array(json, "processes", false);
    /* The processes known from the trace come first; result and traced process are reached through
       the same entry of report->processes. */
    for (size_t i = 0; i < report->launch.trace.process_count; ++i) {
        const struct run_process *process = &report->processes[i];
        json_object(json, NULL, true);
        json_count(json, "pid", (unsigned long long)process->traced->pid);
        json_count(json, "parent", (unsigned long long)process->traced->parent);
        json_string(json, "program", process->traced->program);
        json_string(json, "ended", end_word(process->end));
        json_string(json, "exec", process->traced->exec_path);
        json_count(json, "maps_unreported", process->unreported);
        json_count(json, "untraced_calls", process->traced->untraced);
        json_bool(json, "whole", process->whole);
        json_close(json);
    }
    /* These children were found running before they began a trace, so beyond their pid and parent
       nothing is known. They get the same keys as the others. */
    for (size_t i = 0; i < report->unseen_count; ++i) {
        json_object(json, NULL, true);
        json_count(json, "pid", (unsigned long long)report->unseen[i]);
        json_count(json, "parent", (unsigned long long)report->unseen_parents[i]);
        json_null(json, "program");
        json_string(json, "ended", end_word(STILL_RUNNING));
        json_null(json, "exec");
        json_count(json, "maps_unreported", 0);
        json_count(json, "untraced_calls", 0);
        /* Stated as false outright, so a reader who looks for incomplete processes finds these
           too. */
        json_bool(json, "whole", false);
        json_close(json);
    }
    json_close(json);
}

struct json_maps {
    struct json *json;
    const struct run_report *report;
};

static bool json_each_map(const struct run_map *run, void *context) {
    const struct json_maps *each = context;
    json_map(each->json, each->report, run);
    return true;
}

bool write_run_json(FILE *out, const struct run_report *report) {
    const struct trace *trace = &report->launch.trace;
    struct json json;
    json_begin(&json, out);
    /* Moved on whenever a field changes its meaning or goes. */
    json_count(&json, "format", RUN_JSON_FORMAT);
    json_array(&json, "program", true);
    for (char **argument = report->program; *argument != NULL; ++argument) {
        json_string(&json, NULL, *argument);
    }
    json_close(&json);
    json_bool(&json, "started", report->launch.started);
    json_string(&json, "start_error",
                report->launch.started ? NULL : strerror(report->launch.start_error));
    json_count(&json, "exit_status", (unsigned long long)report->launch.status);
    json_bool(&json, "trace_whole", report->whole);
    json_count(&json, "maps_created", report->created);
    json_count(&json, "maps_reported", trace->map_count);
    json_count(&json, "maps_unreported", report->unreported);
    json_count(&json, "maps_unrecorded", report->unrecorded);
    json_count(&json, "maps_unjudged", report->unjudged);
    json_count(&json, "maps_poor", report->poor);
    json_count(&json, "maps_with_load_factor_problems", report->load_factor_problems);
    json_count(&json, "untraced_calls", report->untraced_calls);
    if (report->keys_directory != NULL) {
        json_count(&json, "keys_unsaved", report->keys_unsaved);
    } else {
        json_null(&json, "keys_unsaved");
    }
    json_processes(&json, report);
    json_number(&json, "comparisons", report->comparisons);
    json_sites(&json, report);
    json_array(&json, "maps", false);
    bool whole = true;
    if (report->all_maps) {
        /* Every map, written as it is read again. */
        struct json_maps each = {&json, report};
        whole = run_each_map(report, json_each_map, &each);
    } else {
        for (size_t i = 0; i < report->site_count; ++i) {
            json_map(&json, report, report->sites[i]->worst);
        }
    }
    json_close(&json);
    json_end(&json);
    return whole;
}

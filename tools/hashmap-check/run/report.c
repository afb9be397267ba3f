/* What --run writes once the program has ended: a block per map, or JSON. */
#include "run/report.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/hashes.h"
#include "output/json.h"
#include "output/table.h"
#include "output/units.h"

/* The calls as the caller named them: the function, and its counts, one
 * or an outcome each (the outcomes' count 0 for a function counted once). */
static const struct {
    const char *function;
    size_t outcomes;
    const char *names[3];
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
enum { call_rows = sizeof calls / sizeof calls[0] };

/* The last part of a path, its control bytes escaped for the text. */
static const char *base_name(char *text, size_t size, const char *path) {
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
        if (place->inlined_into != NULL && at >= 0 && (size_t)at < sizeof raw) {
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
    char line[1024];
    size_t at = (size_t)snprintf(line, sizeof line, "%s", title);
    bool any = false;
    for (size_t i = 0; i < call_rows && at < sizeof line; ++i) {
        uint64_t total = counts[calls[i].counts[0]];
        for (size_t o = 1; o < calls[i].outcomes; ++o) {
            total += counts[calls[i].counts[o]];
        }
        if (total == 0) {
            continue;
        }
        at += (size_t)snprintf(line + at, sizeof line - at, "%s %s %llu", any ? ";" : "",
                               calls[i].function, (unsigned long long)total);
        for (size_t o = 0; o < calls[i].outcomes && at < sizeof line; ++o) {
            const uint64_t count = counts[calls[i].counts[o]];
            /* An outcome past the second shows only where it happened. */
            if (o < 2 || count > 0) {
                at +=
                    (size_t)snprintf(line + at, sizeof line - at, "%s%llu %s", o == 0 ? " (" : ", ",
                                     (unsigned long long)count, calls[i].names[o]);
            }
        }
        if (calls[i].outcomes > 0 && at < sizeof line) {
            at += (size_t)snprintf(line + at, sizeof line - at, ")");
        }
        any = true;
    }
    write_indented(out, width, 4, "%s%s", line, any ? "" : " none");
}

/* The map's own calls, then those of the forked processes that inherited it. */
static void write_calls(FILE *out, const struct traced_map *map, size_t width) {
    write_counts(out, "calls:", map->line.calls, width);
    if (map->children > 0) {
        char title[64];
        snprintf(title, sizeof title, "calls in %zu child%s, which inherited it:", map->children,
                 map->children == 1 ? "" : "ren");
        write_counts(out, title, map->child_calls, width);
    }
}

/* A count of comparisons: three figures below 100 and from a billion,
 * whole between. */
static void format_comparisons(char *text, size_t size, double comparisons) {
    snprintf(text, size, comparisons >= 100.0 && comparisons < 1e9 ? "%.0f" : "%.3g", comparisons);
}

/* What the map's calls cost in string comparisons, against uniform hashing. */
static void write_comparisons(FILE *out, const struct run_map *run, size_t width) {
    if (!(run->comparisons > 0.0) || !(run->uniform_comparisons > 0.0)) {
        return;
    }
    char made[32];
    char uniform[32];
    char ratio[32];
    format_comparisons(made, sizeof made, run->comparisons);
    format_comparisons(uniform, sizeof uniform, run->uniform_comparisons);
    format_ratio(ratio, sizeof ratio, run->comparisons / run->uniform_comparisons);
    write_indented(out, width, 4,
                   "its calls made about %s string comparisons, %s times the %s of uniform "
                   "hashing",
                   made, ratio, uniform);
}

/* Why a map has no verdict, as the report says it. */
static const char *unjudged_reason(const struct run_map *run, char *text, size_t size) {
    char bytes[32];
    switch (run->unjudged) {
    case JUDGED:
        return NULL;
    case UNJUDGED_EMPTY:
        return "it held no keys when it was looked at";
    case UNJUDGED_MEMORY:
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
    return NULL;
}

/* The map's load factor, where it cannot work, in the user's terms. */
static const char *load_factor_problem(const struct run_map *run) {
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
    const char *at = map->judged_at.judged_at != NULL ? map->judged_at.judged_at : "";
    if (map->line.unjudged_bytes > 0) {
        char bytes[32];
        format_bytes(bytes, sizeof bytes, map->line.unjudged_bytes);
        snprintf(text, size, "judging it at %llu keys needed %s that the program could not spare",
                 (unsigned long long)map->line.unjudged_size, bytes);
        return text;
    }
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
    char why[256];
    const char *earlier = judged_earlier(run, why, sizeof why);
    text[0] = '\0';
    const char *at = run->traced->judged_at.judged_at;
    if (earlier != NULL) {
        snprintf(text, size, ", at its last %s, since %s", at != NULL ? at : "judging", earlier);
    }
}

static void write_map(FILE *out, const struct run_report *report, const struct run_map *run,
                      size_t number, size_t width) {
    const struct traced_map *map = run->traced;
    char where[512];
    char hash[512];
    describe(where, sizeof where, &run->created, map->line.created_address);
    describe(hash, sizeof hash, &run->hash, map->line.hash_address);
    write_indented(out, width, 2, "map %zu, created in %s", number, where);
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
    struct sweep_run sweep = {
        &run->sweep, 1, (float)map->line.load_factor, true, report->tolerance, run->pick, NULL};
    char advice[2048];
    load_factor_advice(&sweep, advice, sizeof advice);
    write_indented(out, width, 4, "%s", advice);
}

/* Why a process's trace is not whole, or NULL when it is. */
static const char *process_note(const struct run_process *process, char *text, size_t size) {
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

static void write_process(FILE *out, const struct run_report *report,
                          const struct run_process *process, size_t width) {
    char name[512];
    char note[1200];
    const char *why = process_note(process, note, sizeof note);
    base_name(name, sizeof name, process->traced->program);
    fputc('\n', out);
    write_wrapped(out, width, "pid %ld (%s)%s%s", process->traced->pid, name,
                  why != NULL ? ": " : "", why != NULL ? why : "");
    size_t number = 0;
    for (size_t i = 0; i < report->launch.trace.map_count; ++i) {
        const struct run_map *run = &report->maps[i];
        if (run->traced->pid == process->traced->pid &&
            run->traced->program == process->traced->program) {
            write_map(out, report, run, ++number, width);
        }
    }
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
        size_t count = 0;
        for (size_t i = 0; i < report->launch.trace.process_count; ++i) {
            count += report->processes[i].end == end ? report->processes[i].unreported : 0;
        }
        if (count > 0) {
            char cause[160];
            snprintf(cause, sizeof cause, causes[end], count == 1 ? "it was" : "they were");
            write_wrapped(out, width, "%zu map%s went unreported: %s process %s.", count,
                          count == 1 ? "" : "s", count == 1 ? "its" : "their", cause);
        }
    }
    if (report->unrecorded > 0) {
        write_wrapped(out, width,
                      "%zu map%s went unrecorded: the interposer could not have the memory for "
                      "%s record.",
                      report->unrecorded, report->unrecorded == 1 ? "" : "s",
                      report->unrecorded == 1 ? "its" : "their");
    }
    if (report->unjudged > 0) {
        write_wrapped(out, width, "%zu map%s could not be judged, as said above.", report->unjudged,
                      report->unjudged == 1 ? "" : "s");
    }
    size_t cut = 0;
    for (size_t i = 0; i < report->launch.trace.process_count; ++i) {
        cut +=
            report->processes[i].end == ENDED_UNTRACED || report->processes[i].end == STILL_RUNNING;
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
    SITE_WHERE,
    SITE_HASH,
    SITE_MAPS,
    SITE_KEYS,
    SITE_VERDICT,
    SITE_COMPARISONS,
    SITE_SHARE,
    site_column_count
};

static const struct column site_columns[site_column_count] = {
    [SITE_WHERE] = {NULL, "site", 0, true, "where its maps were made"},
    [SITE_HASH] = {NULL, "hash", 0, true, "their hash"},
    [SITE_MAPS] = {NULL, "maps", 1, false, "how many"},
    [SITE_KEYS] = {NULL, "keys", 2, false, "the most keys one held at its peak"},
    [SITE_VERDICT] = {NULL, "verdict", 0, true,
                      "poor where one of its maps is, unjudged where one could not be judged, "
                      "else that of its costliest map (too few: too few keys to tell)"},
    [SITE_COMPARISONS] = {NULL, "comparisons", 0, false,
                          "the string comparisons that the calls on its judged maps made (-: "
                          "none judged)"},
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
    return worst->unjudged == UNJUDGED_TOO_FEW ? "too few" : "unjudged";
}

/* `text` cut to `most` characters, its end marked, for a table's cell. */
static void cut_to(char *text, size_t most) {
    if (strlen(text) > most && most > 3) {
        memcpy(text + most - 3, "...", 4);
    }
}

/* One table of the sites, the costliest first, before the maps. */
static void write_sites(FILE *out, const struct run_report *report, size_t width) {
    struct table table;
    table_init(&table, site_columns, site_column_count);
    for (size_t i = 0; i < report->site_count && table_row(&table); ++i) {
        const struct run_site *site = &report->sites[i];
        char where[512];
        char hash[512];
        char count[32];
        /* The function that made the maps, and the hash, by name and line
         * alone; the maps below say what was inlined into what. */
        struct place made = site->first->created;
        made.inlined_into = NULL;
        describe(where, sizeof where, &made, site->first->traced->line.created_address);
        struct place named = site->first->hash;
        named.file = NULL;
        describe(hash, sizeof hash, &named, site->first->traced->line.hash_address);
        /* Cut so that the columns always shown fit 80 columns; the maps
         * below name them whole. */
        cut_to(where, 36);
        cut_to(hash, 16);
        table_cell(&table, SITE_WHERE, "%s", where);
        table_cell(&table, SITE_HASH, "%s", hash);
        table_cell(&table, SITE_MAPS, "%zu", site->maps);
        table_cell(&table, SITE_KEYS, "%zu", site->most);
        table_cell(&table, SITE_VERDICT, "%s", site_verdict(site));
        /* Unknown, not none, where no map of the site was judged. */
        snprintf(count, sizeof count, "-");
        if (site->costed > 0) {
            format_comparisons(count, sizeof count, site->comparisons);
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
    write_wrapped(out, width,
                  "hashmap-check: %s exited with status %d; %zu map%s created, %zu reported, in "
                  "%zu process%s",
                  name, report->launch.status, report->created, report->created == 1 ? "" : "s",
                  trace->map_count, trace->process_count, trace->process_count == 1 ? "" : "es");
    if (report->site_count > 0) {
        write_sites(out, report, width);
    }
    for (size_t i = 0; i < trace->process_count; ++i) {
        const struct run_process *process = &report->processes[i];
        /* A process with nothing to say is left out. */
        if (process->traced->created > 0 || process->end != ENDED_AT_EXIT) {
            write_process(out, report, process, width);
        }
    }
    fputc('\n', out);
    write_unseen(out, report, width);
    for (size_t i = 0; i < trace->map_count; ++i) {
        const struct run_map *run = &report->maps[i];
        if (run->unjudged == JUDGED && run->result.verdict.poor) {
            char where[512];
            char hash[512];
            char reason[256];
            describe(where, sizeof where, &run->created, run->traced->line.created_address);
            describe(hash, sizeof hash, &run->hash, run->traced->line.hash_address);
            poor_reason(&run->result, reason, sizeof reason);
            write_wrapped(out, width, "poor: the map of %s, hash %s: %s.", where, hash, reason);
        }
        if (run->load_factor_problem != LOAD_FACTOR_SOUND) {
            char where[512];
            describe(where, sizeof where, &run->created, run->traced->line.created_address);
            write_wrapped(out, width, "load factor: the map of %s: %g: %s.", where,
                          run->traced->line.load_factor, load_factor_problem(run));
        }
    }
    if (report->poor > 0) {
        write_wrapped(out, width,
                      "For the poor maps, a hash that spreads their keys: for keys your program "
                      "controls, hashmap-check judges candidates on them written one per line "
                      "(%s leads its fixed order); for keys from outside, SipHash under a secret "
                      "key (UNTRUSTED KEYS in hashmap(3)).",
                      hash_rows[0].name);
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
        json_string(json, "file", place->file);
        if (place->file != NULL) {
            json_count(json, "line", (unsigned long long)place->line);
        } else {
            json_null(json, "line");
        }
    }
    json_close(json);
}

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
        const struct run_site *site = &report->sites[i];
        json_object(json, NULL, false);
        json_place(json, "created_at", &site->first->created, true);
        json_place(json, "hash", &site->first->hash, false);
        json_number(json, "load_factor", site->first->traced->line.load_factor);
        json_count(json, "maps", site->maps);
        json_count(json, "maps_poor", site->poor);
        json_count(json, "fewest_keys", site->fewest);
        json_count(json, "median_keys", site->median);
        json_count(json, "most_keys", site->most);
        const bool costed = site->costed > 0;
        json_number(json, "comparisons", costed ? site->comparisons : NAN);
        json_number(json, "comparisons_uniform", costed ? site->uniform_comparisons : NAN);
        json_number(
            json, "share",
            costed && report->comparisons > 0.0 ? site->comparisons / report->comparisons : NAN);
        json_count(json, "worst_map", (size_t)(site->worst - report->maps));
        json_close(json);
    }
    json_close(json);
}

static void json_map(struct json *json, const struct run_report *report,
                     const struct run_map *run) {
    const struct traced_map *map = run->traced;
    json_object(json, NULL, false);
    json_count(json, "pid", (unsigned long long)map->pid);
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
    } else {
        json_null(json, "judged_at_size");
        json_null(json, "judged_in_buckets");
        json_null(json, "judged_at");
        json_null(json, "judged_earlier");
    }
    for (size_t i = 0; i < sizeof verdict_fields / sizeof verdict_fields[0]; ++i) {
        json_verdict(json, verdict_fields[i], r);
    }
    if (r != NULL) {
        const struct sweep_run sweep = {
            &run->sweep, 1, (float)map->line.load_factor, true, report->tolerance, run->pick, NULL};
        json_sweep_points(json, &sweep, run->sweep.hash);
        json_load_factor_pick(json, &sweep);
    } else {
        json_null(json, "load_factors");
        json_null(json, "recommended_load_factor");
    }
    json_close(json);
}

static const char *end_word(enum process_end end) {
    static const char *const words[] = {
        [ENDED_AT_EXIT] = "exit",           [ENDED_BY_EXEC] = "exec",
        [ENDED_UNTRACED] = "untraced exec", [STILL_RUNNING] = "running",
        [ENDED_ABRUPTLY] = "abruptly",
    };
    return words[end];
}

static void json_processes(struct json *json, const struct run_report *report) {
    json_array(json, "processes", false);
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
    for (size_t i = 0; i < report->unseen_count; ++i) {
        json_object(json, NULL, true);
        json_count(json, "pid", (unsigned long long)report->unseen[i]);
        json_count(json, "parent", (unsigned long long)report->unseen_parents[i]);
        json_null(json, "program");
        json_string(json, "ended", end_word(STILL_RUNNING));
        json_null(json, "exec");
        json_count(json, "maps_unreported", 0);
        json_count(json, "untraced_calls", 0);
        json_bool(json, "whole", false);
        json_close(json);
    }
    json_close(json);
}

void write_run_json(FILE *out, const struct run_report *report) {
    const struct trace *trace = &report->launch.trace;
    struct json json;
    json_begin(&json, out);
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
    json_processes(&json, report);
    json_number(&json, "comparisons", report->comparisons);
    json_sites(&json, report);
    json_array(&json, "maps", false);
    for (size_t i = 0; i < trace->map_count; ++i) {
        json_map(&json, report, &report->maps[i]);
    }
    json_close(&json);
    json_end(&json);
}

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
 * or an outcome each (the second -1 for a function counted once). */
static const struct {
    const char *function;
    const char *first_name;
    const char *second_name;
    enum trace_call first;
    int second;
} calls[] = {
#define CALL_UNCOUNTED(function)
#define CALL_ONCE(function, call) {#function, NULL, NULL, TRACE_##call, -1},
#define CALL_TWICE(function, call, first, second) \
    {#function, #first, #second, TRACE_##call##_##first, TRACE_##call##_##second},
    HASHMAP_FUNCTIONS(CALL_UNCOUNTED, CALL_ONCE, CALL_TWICE)
#undef CALL_UNCOUNTED
#undef CALL_ONCE
#undef CALL_TWICE
};
enum { call_rows = sizeof calls / sizeof calls[0] };

static const char *base_name(const char *path) {
    const char *slash = path != NULL ? strrchr(path, '/') : NULL;
    return slash != NULL ? slash + 1 : path != NULL ? path : "?";
}

/* "count_words (wordfreq.c:120)", "make_map, inlined into main (a.c:9)",
 * or "wordfreq+0x1365" where nothing names it. */
static void describe(char *text, size_t size, const struct place *place, uint64_t address) {
    int at;
    if (place->function != NULL) {
        at = snprintf(text, size, "%s", place->function);
        if (place->inlined_into != NULL && at >= 0 && (size_t)at < size) {
            at += snprintf(text + at, size - (size_t)at, ", inlined into %s", place->inlined_into);
        }
    } else {
        at =
            snprintf(text, size, "%s+%#llx", base_name(place->object), (unsigned long long)address);
    }
    if (place->file != NULL && at >= 0 && (size_t)at < size) {
        snprintf(text + at, size - (size_t)at, " (%s:%d)", base_name(place->file), place->line);
    }
}

static void write_calls(FILE *out, const struct traced_map *map, size_t width) {
    char line[1024] = "calls:";
    size_t at = strlen(line);
    bool any = false;
    for (size_t i = 0; i < call_rows && at < sizeof line; ++i) {
        const uint64_t first = map->line.calls[calls[i].first];
        const uint64_t second = calls[i].second >= 0 ? map->line.calls[calls[i].second] : 0;
        if (first + second == 0) {
            continue;
        }
        const uint64_t total = first + second;
        if (calls[i].second >= 0) {
            at += (size_t)snprintf(line + at, sizeof line - at, "%s %s %llu (%llu %s, %llu %s)",
                                   any ? ";" : "", calls[i].function, (unsigned long long)total,
                                   (unsigned long long)first, calls[i].first_name,
                                   (unsigned long long)second, calls[i].second_name);
        } else {
            at += (size_t)snprintf(line + at, sizeof line - at, "%s %s %llu", any ? ";" : "",
                                   calls[i].function, (unsigned long long)first);
        }
        any = true;
    }
    write_indented(out, width, 4, "%s%s", line, any ? "" : " none");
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
    if (!run->judged) {
        write_indented(out, width, 4, "not judged: it held no keys when it was looked at");
        return;
    }
    const struct hash_result *r = &run->result;
    char cost_p[32];
    char longest_p[32];
    char ratio[32];
    format_p(cost_p, sizeof cost_p, r->cost.p_value);
    format_p(longest_p, sizeof longest_p, r->longest_p);
    format_ratio(ratio, sizeof ratio, r->hit_cost);
    write_indented(out, width, 4,
                   "judged at %zu keys in %zu buckets: %s, hit cost %s (cost p %s), longest "
                   "chain %zu (longest p %s)",
                   r->size, r->capacity, verdict_word(r), ratio, cost_p, r->longest, longest_p);
    if (r->verdict.poor) {
        char reason[256];
        poor_reason(r, reason, sizeof reason);
        write_indented(out, width, 4, "poor: %s", reason);
    }
    struct sweep_run sweep = {
        &run->sweep, 1, (float)map->line.load_factor, true, report->tolerance, run->pick, NULL};
    char advice[2048];
    load_factor_advice(&sweep, advice, sizeof advice);
    write_indented(out, width, 4, "%s", advice);
}

void write_run_text(FILE *out, const struct run_report *report, size_t width) {
    fputc('\n', out);
    write_wrapped(
        out, width,
        "hashmap-check: %s exited with status %d; %zu map%s created, %zu reported, in %zu "
        "process%s",
        base_name(report->program[0]), report->exit_status, report->created,
        report->created == 1 ? "" : "s", report->trace.map_count, report->trace.process_count,
        report->trace.process_count == 1 ? "" : "es");
    long pid = -1;
    size_t number = 0;
    for (size_t i = 0; i < report->trace.map_count; ++i) {
        const struct run_map *run = &report->maps[i];
        if (run->traced->pid != pid) {
            pid = run->traced->pid;
            number = 0;
            fputc('\n', out);
            write_wrapped(out, width, "pid %ld (%s)", pid, base_name(run->traced->program));
        }
        write_map(out, report, run, ++number, width);
    }
    fputc('\n', out);
    if (report->unreported > 0) {
        write_wrapped(out, width,
                      "%zu map%s went unreported: %s process ended without running its exit "
                      "handlers (_exit(), a signal) while %s alive.",
                      report->unreported, report->unreported == 1 ? "" : "s",
                      report->unreported == 1 ? "its" : "their",
                      report->unreported == 1 ? "it was" : "they were");
    }
    if (report->unrecorded > 0) {
        write_wrapped(out, width,
                      "%zu map%s went unrecorded: the interposer could not allocate its record.",
                      report->unrecorded, report->unrecorded == 1 ? "" : "s");
    }
    for (size_t i = 0; i < report->trace.map_count; ++i) {
        const struct run_map *run = &report->maps[i];
        if (run->judged && run->result.verdict.poor) {
            char where[512];
            char hash[512];
            char reason[256];
            describe(where, sizeof where, &run->created, run->traced->line.created_address);
            describe(hash, sizeof hash, &run->hash, run->traced->line.hash_address);
            poor_reason(&run->result, reason, sizeof reason);
            write_wrapped(out, width, "poor: the map of %s, hash %s: %s.", where, hash, reason);
        }
    }
    if (report->poor == 0) {
        write_wrapped(out, width, "No map is poor.");
    } else {
        write_wrapped(out, width,
                      "For the poor maps, a hash that spreads their keys: for keys your program "
                      "controls, hashmap-check judges candidates on them written one per line "
                      "(%s leads its fixed order); for keys from outside, SipHash under a secret "
                      "key (UNTRUSTED KEYS in hashmap(3)).",
                      hash_rows[0].name);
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

static void json_calls(struct json *json, const struct traced_map *map) {
    json_object(json, "calls", false);
    for (size_t i = 0; i < call_rows; ++i) {
        if (calls[i].second >= 0) {
            json_object(json, calls[i].function, true);
            json_count(json, calls[i].first_name, map->line.calls[calls[i].first]);
            json_count(json, calls[i].second_name, map->line.calls[calls[i].second]);
            json_close(json);
        } else {
            json_count(json, calls[i].function, map->line.calls[calls[i].first]);
        }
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
    json_count(json, "peak_size", map->line.peak_size);
    json_count(json, "final_size", map->line.final_size);
    json_count(json, "capacity", map->line.capacity);
    json_count(json, "doublings", map->line.doublings);
    json_number(json, "worst_insert_us",
                map->line.doublings > 0 ? map->line.worst_insert_ns / 1e3 : NAN);
    json_number(json, "bucket_bytes", map->line.bucket_bytes);
    json_number(json, "entry_bytes", map->line.entry_bytes);
    json_calls(json, map);
    static const enum verdict_field verdict_fields[] = {
        FIELD_VERDICT, FIELD_HIT_COST, FIELD_COST_P, FIELD_LONGEST, FIELD_LONGEST_P, FIELD_REASON};
    const struct hash_result *r = run->judged ? &run->result : NULL;
    if (r != NULL) {
        json_count(json, "judged_at_size", r->size);
    } else {
        json_null(json, "judged_at_size");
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

void write_run_json(FILE *out, const struct run_report *report) {
    struct json json;
    json_begin(&json, out);
    json_array(&json, "program", true);
    for (char **argument = report->program; *argument != NULL; ++argument) {
        json_string(&json, NULL, *argument);
    }
    json_close(&json);
    json_count(&json, "exit_status", (unsigned long long)report->exit_status);
    json_count(&json, "maps_created", report->created);
    json_count(&json, "maps_reported", report->trace.map_count);
    json_count(&json, "maps_unreported", report->unreported);
    json_count(&json, "maps_unrecorded", report->unrecorded);
    json_count(&json, "maps_poor", report->poor);
    json_array(&json, "maps", false);
    for (size_t i = 0; i < report->trace.map_count; ++i) {
        json_map(&json, report, &report->maps[i]);
    }
    json_close(&json);
    json_end(&json);
}

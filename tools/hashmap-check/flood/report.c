/* What --flood writes: a table of the three insertions per hash, or JSON. */
#include "flood/report.h"

#include <stdbool.h>
#include <string.h>

#include "core/machine.h"
#include "flood/craft.h"
#include "output/json.h"
#include "output/table.h"

static double slowdown(const struct flood_result *r, enum flood_keys kind) {
    return r->ns_per_insert[kind] / r->ns_per_insert[FLOOD_RANDOM];
}

enum {
    COL_HASH,
    COL_KEYS,
    COL_BITS,
    COL_LONGEST_RANDOM,
    COL_LONGEST_CRAFTED,
    COL_LONGEST_KEYED,
    COL_NS_RANDOM,
    COL_NS_CRAFTED,
    COL_NS_KEYED,
    COL_SLOWDOWN_CRAFTED,
    COL_SLOWDOWN_KEYED,
    column_count
};

static const struct column columns[column_count] = {
    [COL_HASH] = {NULL, "hash", 0, true, "the hash the keys were crafted against"},
    [COL_KEYS] = {NULL, "keys", 2, false, "the keys crafted (a search may find fewer)"},
    [COL_BITS] = {NULL, "bits", 4, false, "the low bits that all their hashes share"},
    [COL_LONGEST_RANDOM] = {"longest chain", "random", 3, false,
                            "in the map of random keys, of the crafted keys, and of the "
                            "crafted keys keyed (SipHash-1-3 under a random key)"},
    [COL_LONGEST_CRAFTED] = {"longest chain", "crafted", 0, false, NULL},
    [COL_LONGEST_KEYED] = {"longest chain", "keyed", 3, false, NULL},
    [COL_NS_RANDOM] = {"ns per insertion", "random", 1, false, "the median of the rounds"},
    [COL_NS_CRAFTED] = {"ns per insertion", "crafted", 1, false, NULL},
    [COL_NS_KEYED] = {"ns per insertion", "keyed", 5, false, NULL},
    [COL_SLOWDOWN_CRAFTED] = {"slowdown", "crafted", 0, false,
                              "over the random keys, which have the crafted keys' lengths and "
                              "bytes; keyed is below 1 where SipHash hashes them faster than "
                              "the hash judged"},
    [COL_SLOWDOWN_KEYED] = {"slowdown", "keyed", 0, false, NULL},
};

void write_flood_table(FILE *out, const struct flood_result *results, size_t count,
                       const struct flood_settings *settings, size_t width, bool wide) {
    write_wrapped(out, width,
                  "%zu keys crafted against each hash, inserted into hm_create(%zu, hash, %g); "
                  "the median of %d rounds",
                  settings->count, settings->buckets, (double)settings->load_factor,
                  settings->rounds);
    fputc('\n', out);
    struct table table;
    table_init(&table, columns, column_count);
    for (size_t i = 0; i < count; ++i) {
        const struct flood_result *r = &results[i];
        if (!table_row(&table)) {
            break;
        }
        table_cell(&table, COL_HASH, "%s", r->hash->name);
        table_cell(&table, COL_KEYS, "%zu", r->crafted.count);
        table_cell(&table, COL_BITS, "%u", r->shared_bits);
        table_cell(&table, COL_LONGEST_RANDOM, "%zu", r->longest[FLOOD_RANDOM]);
        table_cell(&table, COL_LONGEST_CRAFTED, "%zu", r->longest[FLOOD_CRAFTED]);
        table_cell(&table, COL_LONGEST_KEYED, "%zu", r->longest[FLOOD_KEYED]);
        table_cell(&table, COL_NS_RANDOM, "%.1f", r->ns_per_insert[FLOOD_RANDOM]);
        table_cell(&table, COL_NS_CRAFTED, "%.0f", r->ns_per_insert[FLOOD_CRAFTED]);
        table_cell(&table, COL_NS_KEYED, "%.1f", r->ns_per_insert[FLOOD_KEYED]);
        table_cell(&table, COL_SLOWDOWN_CRAFTED, "%.0f", slowdown(r, FLOOD_CRAFTED));
        table_cell(&table, COL_SLOWDOWN_KEYED, "%.2f", slowdown(r, FLOOD_KEYED));
    }
    table_write(out, &table, width, wide);
    table_free(&table);
    fputc('\n', out);
    bool used[CRAFT_SEARCH + 1] = {false};
    for (size_t i = 0; i < count; ++i) {
        const struct flood_result *r = &results[i];
        char made[96];
        if (r->construction == CRAFT_SEARCH) {
            snprintf(made, sizeof made, "a search of %.1f s on %u CPUs", r->search_seconds,
                     usable_cpus());
        } else {
            snprintf(made, sizeof made, "%s", construction_name(r->construction));
        }
        used[r->construction] = true;
        write_wrapped(out, width,
                      "%s: %zu keys of %zu bytes by %s; inserting them cost %.2g string "
                      "comparisons, where an ideal hash needs %.2g.",
                      r->hash->name, r->crafted.count, r->crafted.longest_key, made, r->comparisons,
                      r->ideal_comparisons);
    }
    fputc('\n', out);
    for (int c = 0; c <= CRAFT_SEARCH; ++c) {
        if (used[c]) {
            write_wrapped(out, width, "%s: %s.", construction_name((enum construction)c),
                          construction_explanation((enum construction)c));
        }
    }
    fputc('\n', out);
    write_wrapped(out, width,
                  "The remedy, for keys that come from outside: a keyed hash such as SipHash "
                  "with a secret random key, and a cap on the keys one request may add; see "
                  "UNTRUSTED KEYS in hashmap(3).");
}

static void json_triple(struct json *json, const char *key, const double values[flood_kinds]) {
    json_object(json, key, true);
    json_number(json, "random", values[FLOOD_RANDOM]);
    json_number(json, "crafted", values[FLOOD_CRAFTED]);
    json_number(json, "keyed", values[FLOOD_KEYED]);
    json_close(json);
}

void write_flood_json(FILE *out, const struct flood_result *results, size_t count,
                      const struct flood_settings *settings) {
    struct json json;
    json_begin(&json, out);
    json_count(&json, "flood", settings->count);
    json_count(&json, "buckets", settings->buckets);
    json_number(&json, "load_factor", (double)settings->load_factor);
    json_count(&json, "rounds", (unsigned long long)settings->rounds);
    json_array(&json, "hashes", false);
    for (size_t i = 0; i < count; ++i) {
        const struct flood_result *r = &results[i];
        json_object(&json, NULL, false);
        json_string(&json, "name", r->hash->name);
        json_string(&json, "object", r->hash->object);
        json_count(&json, "keys", r->crafted.count);
        json_count(&json, "key_length", r->crafted.longest_key);
        json_string(&json, "construction", construction_name(r->construction));
        json_number(&json, "seconds", r->search_seconds);
        json_count(&json, "shared_bits", r->shared_bits);
        json_count(&json, "capacity", r->capacity);
        const double longest[flood_kinds] = {(double)r->longest[FLOOD_RANDOM],
                                             (double)r->longest[FLOOD_CRAFTED],
                                             (double)r->longest[FLOOD_KEYED]};
        json_triple(&json, "longest_chain", longest);
        json_triple(&json, "ns_per_insert", r->ns_per_insert);
        json_object(&json, "slowdown", true);
        json_number(&json, "crafted", slowdown(r, FLOOD_CRAFTED));
        json_number(&json, "keyed", slowdown(r, FLOOD_KEYED));
        json_close(&json);
        json_object(&json, "comparisons", true);
        json_number(&json, "crafted", r->comparisons);
        json_number(&json, "ideal", r->ideal_comparisons);
        json_close(&json);
        json_close(&json);
    }
    json_close(&json);
    json_end(&json);
}

#include "judge/report.h"

#include <math.h>
#include <string.h>

#include "output/json.h"
#include "output/table.h"
#include "output/units.h"

/* Gives NULL exactly when nothing was chosen, so in JSON the basis is missing together with the
   name. */
const char *pick_basis(const struct pick *pick) {
    return pick->chosen != NULL ? "fixed order" : NULL;
}

/* ---- table --------------------------------------------------------------- */

enum {
    /* These values index both `columns` and the cells that fill_row() sets. column_count must stay
       last, since it sizes the array; a new column needs a constant before it, an entry in
       `columns` and a cell in fill_row(). */
    COL_VERDICT,
    COL_HASH,
    COL_CAPACITY,
    COL_LONGEST,
    COL_HIT_COST,
    COL_MISS_COST,
    COL_COST_P,
    COL_LONGEST_P,
    COL_NS_HASH,
    COL_NS_HIT,
    COL_CHI2,
    COL_DF,
    COL_CHI2_P,
    COL_EMPTY,
    COL_COLLISIONS,
    column_count
};

/* The designated initializers tie each description to its constant, so the two lists cannot drift
   apart when the enum is reordered. A constant without an entry would get a zeroed column with no
   heading. */
static const struct column columns[column_count] = {
    [COL_VERDICT] = {NULL, "verdict", 0, true,
                     "poor when hits cost significantly and materially more than the ideal, "
                     "or when a chain is too long for chance, and too few keys to tell when no "
                     "chains of these keys could be either"},
    [COL_HASH] = {NULL, "hash", 0, true, "the function (--help lists them)"},
    [COL_CAPACITY] = {NULL, "capacity", 5, false, "buckets once inserting ended"},
    [COL_LONGEST] = {NULL, "longest", 1, false, "the longest chain"},
    [COL_HIT_COST] = {NULL, "hit cost", 0, false,
                      "string comparisons per hit over uniform hashing's (1.00 is ideal)"},
    [COL_MISS_COST] = {NULL, "miss cost", 4, false, "the same per miss"},
    [COL_COST_P] = {NULL, "cost p", 1, false, "the chance that uniform hashing costs as much"},
    [COL_LONGEST_P] = {NULL, "longest p", 2, false, "that it gives a chain as long"},
    [COL_NS_HASH] = {NULL, "ns/hash", 2, false, "median nanoseconds per call of the hash"},
    [COL_NS_HIT] = {NULL, "ns/hit", 3, false, "per hm_get() that finds its key"},
    [COL_CHI2] = {NULL, "chi2", COLUMN_WIDE, false,
                  "Pearson's statistic of the chain lengths against Poisson"},
    [COL_DF] = {NULL, "df", COLUMN_WIDE, false, "its degrees of freedom"},
    [COL_CHI2_P] = {NULL, "chi2 p", COLUMN_WIDE, false, "its p-value"},
    [COL_EMPTY] = {NULL, "empty (expected)", COLUMN_WIDE, false,
                   "empty buckets, and what uniform hashing expects"},
    [COL_COLLISIONS] = {NULL, "collisions (exp.)", COLUMN_WIDE, false,
                        "pairs of keys with equal 64-bit hashes, and what a random function "
                        "gives"},
};

/* Sets the cells of the row that table_row() has just begun. `text` is reused for every formatted
   number, so each one goes into its cell before the next is formatted. */
static void fill_row(struct table *table, const struct hash_result *r) {
    char text[32];
    table_cell(table, COL_VERDICT, "%s", verdict_word(r));
    table_cell(table, COL_HASH, "%s", r->hash->name);
    table_cell(table, COL_CAPACITY, "%zu", r->capacity);
    table_cell(table, COL_LONGEST, "%zu", r->longest);
    format_ratio(text, sizeof text, r->hit_cost);
    table_cell(table, COL_HIT_COST, "%s", text);
    format_ratio(text, sizeof text, r->miss_cost);
    table_cell(table, COL_MISS_COST, "%s", text);
    format_p(text, sizeof text, r->cost.p_value);
    table_cell(table, COL_COST_P, "%s", text);
    format_p(text, sizeof text, r->longest_p);
    table_cell(table, COL_LONGEST_P, "%s", text);
    table_cell(table, COL_NS_HASH, "%.1f", r->ns_per_hash.median);
    table_cell(table, COL_NS_HIT, "%.1f", r->ns_per_hit.median);
    /* The format itself switches to "n/a" when there is no statistic. The argument is still
       passed, which C allows: arguments beyond the format are evaluated and ignored. */
    table_cell(table, COL_CHI2, isnan(r->test.chi2) ? "n/a" : "%.4g", r->test.chi2);
    /* Below one degree of freedom there is no test to speak of, so the number is not shown.
       json_result() applies the same limit. */
    table_cell(table, COL_DF, r->test.df >= 1 ? "%d" : "n/a", r->test.df);
    format_p(text, sizeof text, r->test.p_value);
    table_cell(table, COL_CHI2_P, "%s", text);
    table_cell(table, COL_EMPTY, "%zu (%.0f)", r->empty, r->expected_empty);
    /* The cast matches %llu on every platform, since uint64_t is unsigned long on some and
       unsigned long long on others. */
    table_cell(table, COL_COLLISIONS, "%llu (%.2g)", (unsigned long long)r->collisions_64,
               r->expected_collisions_64);
}

/* One recommendation line: the pick, the first in the fixed order of the
 * candidates, called `hash` and `hashes`. */
static void write_pick(FILE *out, size_t width, const char *who, const struct pick *pick,
                       const char *hash, const char *hashes, const char *use) {
    const struct hash_result *chosen = pick->chosen;
    /* Writes nothing without a pick; write_recommendation() has its own sentence for that case. */
    if (chosen == NULL) {
        return;
    }
    /* The wording follows the number of candidates: one gives "(the only good keyed hash)", three
       give "(the first in the fixed order of the 3 good keyed hashes)". That is why callers pass
       both a singular and a plural. */
    if (pick->candidates == 1) {
        write_wrapped(out, width, "%s: %s (the only %s)%s", who, chosen->hash->name, hash, use);
    } else {
        write_wrapped(out, width, "%s: %s (the first in the fixed order of the %zu %s)%s", who,
                      chosen->hash->name, pick->candidates, hashes, use);
    }
}

static void write_recommendation(FILE *out, const struct judge_run *run, size_t width) {
    char hash[96];
    char hashes[96];
    /* The tolerance is a fraction and is shown as a percentage: 0.05 becomes "within 5% of the
       fewest comparisons per hit". */
    snprintf(hash, sizeof hash, "good hash within %g%% of the fewest comparisons per hit",
             run->tolerance * 100.0);
    snprintf(hashes, sizeof hashes, "good hashes within %g%% of the fewest comparisons per hit",
             run->tolerance * 100.0);
    /* This test and the one inside write_pick() are opposites, so exactly one sentence comes out
       for these keys. The pair for keys from outside works the same way. */
    if (run->recommended.trusted_keys.chosen == NULL) {
        write_wrapped(out, width, "For keys your program controls: no judged hash is good.");
    }
    write_pick(out, width, "For keys your program controls", &run->recommended.trusted_keys, hash,
               hashes, ".");
    if (run->recommended.untrusted_keys.chosen == NULL) {
        write_wrapped(out, width,
                      "For keys from outside: no good keyed hash was judged (try "
                      "--hash=siphash13); see UNTRUSTED KEYS in hashmap(3).");
    }
    write_pick(out, width, "For keys from outside", &run->recommended.untrusted_keys,
               "good keyed hash", "good keyed hashes",
               ", keyed with a secret random key; see UNTRUSTED KEYS in hashmap(3).");
}

void write_judge_table(FILE *out, const struct judge_run *run, size_t width, bool wide) {
    write_wrapped(out, width,
                  "%zu %s%s %s, holding %zu distinct key%s; each hash in a map from "
                  "hm_create(%zu, hash, %g), which the keys grow to %zu bucket%s",
                  run->read, run->unit, run->read == 1 ? "" : "s", run->how, run->keys,
                  run->keys == 1 ? "" : "s", run->buckets, (double)run->load_factor, run->capacity,
                  run->capacity == 1 ? "" : "s");
    fputc('\n', out);
    struct table table;
    table_init(&table, columns, column_count);
    for (size_t i = 0; i < run->count; ++i) {
        if (table_row(&table)) {
            fill_row(&table, &run->results[i]);
        }
    }
    table_write(out, &table, width, wide);
    table_free(&table);
    fputc('\n', out);
    bool any_poor = false;
    for (size_t i = 0; i < run->count; ++i) {
        const struct hash_result *r = &run->results[i];
        if (r->verdict.poor) {
            char reason[256];
            poor_reason(r, reason, sizeof reason);
            write_wrapped(out, width, "poor: %s: %s.", r->hash->name, reason);
            any_poor = true;
        }
    }
    if (!any_poor) {
        fputs("No hash is poor.\n", out);
    }
    for (size_t i = 0; i < run->count; ++i) {
        struct note notes[max_notes];
        const size_t count = hash_notes(&run->results[i], run->keys, run->tolerance, notes);
        for (size_t n = 0; n < count; ++n) {
            write_wrapped(out, width, "%s", notes[n].sentence);
        }
    }
    fputc('\n', out);
    write_recommendation(out, run, width);
}

/* ---- JSON ---------------------------------------------------------------- */

static void json_result(struct json *json, const struct hash_result *r, size_t keys,
                        double tolerance, const struct sweep_run *sweep) {
    /* The object has no key because it is an element of the "hashes" array that write_judge_json()
       has opened. */
    json_object(json, NULL, false);
    json_string(json, "name", r->hash->name);
    json_string(json, "kind", hash_kind_name(r->hash->kind));
    json_string(json, "object", r->hash->object);
    json_verdict(json, FIELD_VERDICT, r);
    json_verdict(json, FIELD_REASON, r);
    struct note notes[max_notes];
    const size_t count = hash_notes(r, keys, tolerance, notes);
    json_array(json, "notes", true);
    for (size_t n = 0; n < count; ++n) {
        json_string(json, NULL, notes[n].phrase);
    }
    json_close(json);
    json_count(json, "capacity", r->capacity);
    json_count(json, "size", r->size);
    /* null means that every key went in, so a reader can tell a complete map from a stopped one
       without comparing "size" with the key count. */
    if (r->stopped) {
        json_count(json, "stopped_after", r->size);
    } else {
        json_null(json, "stopped_after");
    }
    json_array(json, "histogram", true);
    /* The index is the chain length, so the bound is inclusive and the array has longest + 1
       entries. A histogram of 5, 2, 1 describes 8 buckets: five empty, two with one key and one
       with two, 4 keys in all. */
    for (size_t length = 0; length <= r->longest; ++length) {
        json_count(json, NULL, r->histogram[length]);
    }
    json_close(json);
    json_array(json, "expected", true);
    /* Runs over the same lengths as the histogram, so entries at the same index belong together.
       These are fractions, though, and the histogram holds counts: multiply by the capacity to
       compare them. */
    for (size_t length = 0; length <= r->longest; ++length) {
        json_number(json, NULL, r->expected[length]);
    }
    json_close(json);
    json_number(json, "square_sum", r->cost.square_sum);
    json_verdict(json, FIELD_HIT_COST, r);
    json_number(json, "probe_ratio", r->hit_cost); /* the old name of hit_cost */
    json_number(json, "comparisons_per_hit", r->cost.hit);
    json_number(json, "ideal_comparisons_per_hit", r->cost.hit_ideal);
    json_number(json, "miss_cost", r->miss_cost);
    json_number(json, "miss_probe_ratio", r->miss_cost); /* the old name of miss_cost */
    json_number(json, "comparisons_per_miss", r->cost.miss);
    json_number(json, "ideal_comparisons_per_miss", r->cost.miss_ideal);
    json_verdict(json, FIELD_COST_P, r);
    json_verdict(json, FIELD_LONGEST, r);
    json_verdict(json, FIELD_LONGEST_P, r);
    json_count(json, "longest_chain_bound", r->longest_bound);
    json_number(json, "chi2", r->test.chi2);
    /* NAN marks a missing value here, and the cast makes room for it by turning the integer into a
       double. */
    json_number(json, "df", r->test.df >= 1 ? (double)r->test.df : NAN);
    json_number(json, "p_value", r->test.p_value);
    json_count(json, "empty_buckets", r->empty);
    json_number(json, "expected_empty_buckets", r->expected_empty);
    json_number(json, "insert_comparisons", r->insert_comparisons);
    json_number(json, "ideal_insert_comparisons", r->ideal_insert_comparisons);
    json_count(json, "collisions_64", r->collisions_64);
    json_number(json, "expected_collisions_64", r->expected_collisions_64);
    json_timing(json, "ns_per_hash", &r->ns_per_hash);
    json_timing(json, "ns_per_hit", &r->ns_per_hit);
    /* Only a run with a stage has sweep points; r->hash selects the ones that belong to this hash. */
    if (sweep != NULL) {
        json_sweep_points(json, sweep, r->hash);
    }
    json_close(json);
}

static void json_pick(struct json *json, const char *key, const struct pick *pick) {
    char basis[64];
    json_string(json, key, pick->chosen != NULL ? pick->chosen->hash->name : NULL);
    /* The second key is built from the first, so "trusted_keys" is followed by "trusted_keys_by".
       Both names in use fit the buffer easily. */
    snprintf(basis, sizeof basis, "%s_by", key);
    json_string(json, basis, pick_basis(pick));
}

void write_judge_json(FILE *out, const struct judge_run *run) {
    struct json json;
    json_begin(&json, out);
    /* "keys" counts distinct keys and "keys_read" everything read: five lines with three different
       keys give 3 and 5. */
    json_count(&json, "keys", run->keys);
    json_count(&json, "keys_read", run->read);
    json_count(&json, "buckets", run->buckets);
    json_number(&json, "load_factor", (double)run->load_factor);
    json_count(&json, "capacity", run->capacity);
    json_number(&json, "tolerance", run->tolerance);
    json_array(&json, "hashes", false);
    for (size_t i = 0; i < run->count; ++i) {
        json_result(&json, &run->results[i], run->keys, run->tolerance, run->sweep);
    }
    json_close(&json);
    json_object(&json, "recommended", false);
    json_pick(&json, "trusted_keys", &run->recommended.trusted_keys);
    json_pick(&json, "untrusted_keys", &run->recommended.untrusted_keys);
    json_close(&json);
    /* The load factor comes from the sweep as a whole, so it stands beside "recommended" at the
       top level and is left out when no sweep was made. */
    if (run->sweep != NULL) {
        json_load_factor_pick(&json, run->sweep);
    }
    json_end(&json);
}

#include "core/verdict.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "output/units.h"

void judge_chains(struct hash_result *result, double tolerance) {
    const size_t n = result->size;
    const size_t m = result->capacity;
    const double load = (double)n / (double)m;
    for (size_t length = 0; length <= result->longest; ++length) {
        result->expected[length] = poisson_pmf(length, load);
    }
    result->cost = cost_of_lookups(result->histogram, result->longest, n, m);
    result->hit_cost = result->cost.hit / result->cost.hit_ideal;
    result->miss_cost = result->cost.miss / result->cost.miss_ideal;
    result->longest_p = longest_chain_p_value(result->longest, n, m);
    result->longest_bound = longest_chain_bound(n, m);
    result->verdict = judge_lookups(&result->cost, result->longest_p, n, m, tolerance);
    result->test = chi2_poisson(result->histogram, result->longest, m, load);
    result->empty = result->histogram[0];
    result->expected_empty = (double)m * exp(-load);
}

void hash_result_free(struct hash_result *result) {
    hm_destroy(result->map);
    free(result->histogram);
    free(result->expected);
    result->map = NULL;
    result->histogram = NULL;
    result->expected = NULL;
}

const char *verdict_word(const struct hash_result *result) {
    return result->verdict.poor      ? "poor"
           : result->verdict.too_few ? "too few keys to tell"
                                     : "good";
}

void poor_reason(const struct hash_result *r, char *text, size_t size) {
    int at = 0;
    text[0] = '\0';
    if (r->verdict.costly) {
        char ratio[32];
        format_ratio(ratio, sizeof ratio, r->hit_cost);
        at = snprintf(text, size, "lookups cost %s times the ideal", ratio);
    }
    if (r->verdict.long_chain && at >= 0 && (size_t)at < size) {
        snprintf(text + at, size - (size_t)at,
                 "%sone chain holds %zu keys; uniform hashing gives at most about %zu",
                 at > 0 ? "; " : "", r->longest, r->longest_bound);
    }
}

size_t hash_notes(const struct hash_result *r, size_t keys, double tolerance,
                  struct note notes[max_notes]) {
    size_t count = 0;
    const char *name = r->hash->name;
    char p[32];
    char cost_p[32];
    char ratio[32];
    format_p(p, sizeof p, r->test.p_value);
    format_p(cost_p, sizeof cost_p, r->cost.p_value);
    format_ratio(ratio, sizeof ratio, r->hit_cost);
    if (r->stopped) {
        notes[count].phrase = "stopped early";
        snprintf(notes[count++].sentence, sizeof notes[0].sentence,
                 "%s: inserting stopped after %zu of %zu keys, which cost %.3g string "
                 "comparisons; an ideal hash needs %.3g for all of them.",
                 name, r->size, keys, r->insert_comparisons, r->ideal_insert_comparisons);
    }
    if (r->verdict.too_few) {
        notes[count].phrase = "too few keys to tell";
        snprintf(notes[count++].sentence, sizeof notes[0].sentence,
                 "%s: %zu keys in %zu buckets are too few to tell a poor hash from a good one: "
                 "even all of them in one chain could be chance.",
                 name, r->size, r->capacity);
    } else if (isnan(r->cost.p_value)) {
        notes[count].phrase = "too few keys to test";
        snprintf(notes[count++].sentence, sizeof notes[0].sentence,
                 "%s: %zu keys in %zu buckets are too few to test.", name, r->size, r->capacity);
    }
    if (r->test.p_value < CHECK_COST_SIGNIFICANCE && !r->verdict.poor) {
        if (r->hit_cost <= 1.0) {
            notes[count].phrase = "more even than uniform hashing";
            snprintf(notes[count++].sentence, sizeof notes[0].sentence,
                     "%s: the chains are more even than uniform hashing gives (chi-squared p = "
                     "%s), which costs nothing: a hit costs %s times the ideal.",
                     name, p, ratio);
        } else if (r->hit_cost < 1.0 + tolerance) {
            notes[count].phrase = "departs from uniform hashing at little cost";
            snprintf(notes[count++].sentence, sizeof notes[0].sentence,
                     "%s: the chain lengths depart from uniform hashing (chi-squared p = %s), "
                     "but a hit costs %s times the ideal, within the %g%% tolerance.",
                     name, p, ratio, tolerance * 100.0);
        } else {
            notes[count].phrase = "departs from uniform hashing at little cost";
            snprintf(notes[count++].sentence, sizeof notes[0].sentence,
                     "%s: the chain lengths depart from uniform hashing (chi-squared p = %s), "
                     "but the extra cost of a hit, %s times the ideal, is within chance "
                     "(cost p = %s).",
                     name, p, ratio, cost_p);
        }
    }
    if (r->collisions_p < CHECK_LONGEST_SIGNIFICANCE) {
        notes[count].phrase = "64-bit collisions far above chance";
        snprintf(notes[count++].sentence, sizeof notes[0].sentence,
                 "%s: %llu pairs of keys have equal 64-bit hashes, where a random function "
                 "gives %.2g: no table size separates them.",
                 name, (unsigned long long)r->collisions_64, r->expected_collisions_64);
    }
    return count;
}

void json_verdict(struct json *json, enum verdict_field field, const struct hash_result *r) {
    static const char *const names[] = {
        [FIELD_VERDICT] = "verdict",       [FIELD_REASON] = "reason",
        [FIELD_HIT_COST] = "hit_cost",     [FIELD_COST_P] = "cost_p_value",
        [FIELD_LONGEST] = "longest_chain", [FIELD_LONGEST_P] = "longest_chain_p_value",
    };
    const char *name = names[field];
    if (r == NULL) {
        json_null(json, name);
        return;
    }
    char reason[256];
    switch (field) {
    case FIELD_VERDICT:
        json_string(json, name, verdict_word(r));
        break;
    case FIELD_REASON:
        poor_reason(r, reason, sizeof reason);
        json_string(json, name, reason[0] != '\0' ? reason : NULL);
        break;
    case FIELD_HIT_COST:
        json_number(json, name, r->hit_cost);
        break;
    case FIELD_COST_P:
        json_number(json, name, r->cost.p_value);
        break;
    case FIELD_LONGEST:
        json_count(json, name, r->longest);
        break;
    case FIELD_LONGEST_P:
        json_number(json, name, r->longest_p);
        break;
    }
}

/*
 * Turns the figures of a judged hash into the words that reports print: a verdict, the reason for
 * a poor one, and up to four notes. Numbers go through the two formatters into small local
 * buffers, and the sentences are then built from that text. Nothing is judged anew here: the
 * verdict flags and p-values arrive computed in the hash_result, and the results go into buffers
 * that the caller owns.
 */
#include "notes.h"

#include <math.h>
#include <stdio.h>

void format_p(char *text, size_t size, double p) {
    /* NaN is tested first because it fails both comparisons below and would fall through to the
       last branch. Of the rest, 0.0005 prints as 5.0e-04 and 0.0123 as 0.012. */
    if (isnan(p)) {
        snprintf(text, size, "n/a");
    } else if (p < 1e-300) {
        snprintf(text, size, "<1e-300");
    } else if (p < 0.001) {
        snprintf(text, size, "%.1e", p);
    } else {
        snprintf(text, size, "%.3f", p);
    }
}

void format_ratio(char *text, size_t size, double ratio) {
    /* The n/a format has no conversion, and snprintf() ignores the argument left over. */
    snprintf(text, size, isnan(ratio) ? "n/a" : ratio < 100.0 ? "%.2f" : "%.0f", ratio);
}

const char *verdict_word(const struct hash_result *result) {
    return result->verdict.poor ? "poor" : "good";
}

void poor_reason(const struct hash_result *r, char *text, size_t size) {
    int at = 0;
    text[0] = '\0';
    if (r->verdict.costly) {
        char ratio[32];
        format_ratio(ratio, sizeof ratio, r->hit_cost);
        at = snprintf(text, size, "lookups cost %s times the ideal", ratio);
    }
    /* snprintf() returns the length it wanted, not what it wrote, so at can reach size or more.
       Then size - at would wrap around, and the second reason is left out instead. */
    if (r->verdict.long_chain && at >= 0 && (size_t)at < size) {
        snprintf(text + at, size - (size_t)at,
                 "%sone chain holds %zu keys; uniform hashing gives at most about %zu",
                 at > 0 ? "; " : "", r->longest, r->longest_bound);
    }
}

size_t hash_notes(const struct hash_result *r, size_t keys, double tolerance,
                  struct note notes[max_notes]) {
    /* Each of the four outer ifs below adds at most one note, which keeps count within max_notes.
       Another such if needs a larger max_notes. */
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
    if (isnan(r->cost.p_value)) {
        notes[count].phrase = "too few keys to test";
        snprintf(notes[count++].sentence, sizeof notes[0].sentence,
                 "%s: %zu keys in %zu buckets are too few to test.", name, r->size, r->capacity);
    }
    /* A NaN p-value fails this comparison, so it gives no note here. With a tolerance of 0.05, a
       ratio of 0.98 takes the first branch, 1.03 the second and 1.08 the third. */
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

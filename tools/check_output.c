/*
 * Turns a finished check run into a text table, a JSON document or an SVG chart with one panel per
 * hash. Nothing is measured here: the results must already hold their verdicts, timings and
 * recommendations, and the writers only read them. The table and the chart share the small
 * formatters for ratios, p-values and reasons, so both word them alike. The notes exist twice, as
 * sentences for the table and as phrases for JSON, and their conditions must be kept in step.
 * Output goes to the stream piece by piece, so a failed write shows only in the stream's error
 * indicator.
 */
#include "check_output.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

/* Chain lengths that the chart shows one by one; longer ones share a bar. */
enum { charted_lengths = 11, line_width = 100 };

/* The two words are also the names of the CSS classes that colour the bars in write_svg() and the
   values of "verdict" in the JSON, so they cannot be changed here alone. */
static const char *verdict(const struct hash_result *result) {
    return result->verdict.poor ? "poor" : "good";
}

/* NaN is tested first, because its comparisons are all false and it would fall through to the last
   branch. 0.0421 becomes "0.042", 0.00042 becomes "4.2e-04", and 0 becomes "<1e-300", whose < must
   be escaped in the SVG. */
static void format_p(char *text, size_t size, double p) {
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

/* 1.234 becomes "1.23" and 250.4 becomes "250", which keeps large ratios within their column. For
   NaN the chosen format has no conversion, and printf ignores the surplus argument. */
static void format_ratio(char *text, size_t size, double ratio) {
    snprintf(text, size, isnan(ratio) ? "n/a" : ratio < 100.0 ? "%.2f" : "%.0f", ratio);
}

/* Why a hash is poor, in the user's terms; empty when it is good. */
static void format_reason(char *text, size_t size, const struct hash_result *r) {
    /* `at` is the length of the first part, and the second part is appended there after "; " when
       both apply. `size` must be at least 1 for the terminator. */
    int at = 0;
    text[0] = '\0';
    if (r->verdict.costly) {
        at = snprintf(text, size, "lookups cost %.3g times the ideal", r->hit_ratio);
    }
    /* snprintf() returns the length it wanted, which may exceed the buffer. Without this test size
       - at would wrap round to a huge size when the first part was cut. */
    if (r->verdict.long_chain && at >= 0 && (size_t)at < size) {
        snprintf(text + at, size - (size_t)at,
                 "%sone chain holds %zu keys; uniform hashing gives at most about %zu",
                 at > 0 ? "; " : "", r->longest, r->longest_bound);
    }
}

void write_wrapped(FILE *out, const char *format, ...) {
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    const char *line = text;
    size_t room = line_width;
    /* Each turn writes one line and leaves the rest for the next. The search for a space starts at
       line[room] itself, so a first line may fill all 100 bytes; if a word runs from byte 98 past
       the limit, the cut falls on the space at 97. Later lines have 98 bytes, because the indent
       takes two. */
    while (strlen(line) > room) {
        size_t cut = room;
        while (cut > 0 && line[cut] != ' ') {
            --cut;
        }
        if (cut == 0) { /* one long word: leave it whole */
            cut = strcspn(line, " ");
        }
        fprintf(out, "%.*s\n  ", (int)cut, line);
        /* Skips the space at the break, which would otherwise add to the next line's indent. */
        line += cut + (line[cut] == ' ');
        room = line_width - 2;
    }
    fprintf(out, "%s\n", line);
}

/* The notes on a hash that do not decide its verdict. */
static void write_notes(FILE *out, const struct check_run *run, const struct hash_result *r) {
    char p[32];
    const char *name = r->hash->name;
    format_p(p, sizeof p, r->test.p_value);
    if (r->stopped) {
        write_wrapped(out,
                      "%s: inserting stopped after %zu of %zu keys, which cost %.3g string "
                      "comparisons; an ideal hash needs %.3g for all of them.",
                      name, r->size, run->keys, r->insert_comparisons, r->ideal_insert_comparisons);
    }
    if (isnan(r->cost.p_value)) {
        write_wrapped(out, "%s: %zu keys in %zu buckets are too few to test.", name, r->size,
                      r->capacity);
    }
    /* A p-value of NaN fails this comparison, so a set too small for the test gets no note on its
       shape. Poor hashes are left out because write_table() has already given their reason. */
    if (r->test.p_value < CHECK_COST_SIGNIFICANCE && !r->verdict.poor) {
        if (r->hit_ratio <= 1.0) {
            write_wrapped(out,
                          "%s: the chains are more even than uniform hashing gives (chi-squared "
                          "p = %s), which costs nothing.",
                          name, p);
        } else {
            write_wrapped(out,
                          "%s: the chain lengths depart from uniform hashing (chi-squared p = "
                          "%s), but lookups cost only %.3g times the ideal.",
                          name, p, r->hit_ratio);
        }
    }
    if (r->collisions_p < CHECK_LONGEST_SIGNIFICANCE) {
        write_wrapped(out,
                      "%s: %llu pairs of keys have equal 64-bit hashes, where a random function "
                      "gives %.2g: no table size separates them.",
                      name, (unsigned long long)r->collisions_64, r->expected_collisions_64);
    }
}

/* ---- table --------------------------------------------------------------- */

static void write_header(FILE *out, const struct check_run *run, int name_width, bool wide) {
    /* The widths in the formats below must match those of write_row(), or the headings no longer
       stand over their columns. */
    fprintf(out,
            "%zu %s, holding %zu distinct keys; each hash in a map from hm_create(%zu, hash, "
            "%g)\n\n",
            run->read, run->unit, run->keys, run->buckets, (double)run->load_factor);
    fprintf(out, "%-7s  %-*s %8s %7s %8s %9s %8s %9s %8s %8s", "verdict", name_width, "hash",
            "buckets", "longest", "hit cost", "miss cost", "cost p", "longest p", "ns/hash",
            "ns/hit");
    if (wide) {
        fprintf(out, " %10s %4s %8s %17s %17s", "chi2", "df", "chi2 p", "empty (expected)",
                "collisions (exp.)");
    }
    fputc('\n', out);
}

static void write_row(FILE *out, const struct hash_result *r, int name_width, bool wide) {
    char hit[32], miss[32], cost_p[32], longest_p[32];
    /* These values become text first, because they may read "n/a" or "<1e-300" and must still line
       up as right-aligned strings. The longest fixed text, "<1e-300", has 7 characters and fits
       the 8 of its column. */
    format_ratio(hit, sizeof hit, r->hit_ratio);
    format_ratio(miss, sizeof miss, r->miss_ratio);
    format_p(cost_p, sizeof cost_p, r->cost.p_value);
    format_p(longest_p, sizeof longest_p, r->longest_p);
    fprintf(out, "%-7s  %-*s %8zu %7zu %8s %9s %8s %9s %8.1f %8.1f", verdict(r), name_width,
            r->hash->name, r->capacity, r->longest, hit, miss, cost_p, longest_p,
            r->ns_per_hash.median, r->ns_per_hit.median);
    if (wide) {
        char p[32], df[16], empty[48], collisions[48];
        format_p(p, sizeof p, r->test.p_value);
        /* Below one degree of freedom there was no test to speak of; the format without a
           conversion then leaves the number unused. */
        snprintf(df, sizeof df, r->test.df >= 1 ? "%d" : "n/a", r->test.df);
        snprintf(empty, sizeof empty, "%zu (%.0f)", r->empty, r->expected_empty);
        snprintf(collisions, sizeof collisions, "%llu (%.2g)", (unsigned long long)r->collisions_64,
                 r->expected_collisions_64);
        fprintf(out, " %10.4g %4s %8s %17s %17s", r->test.chi2, df, p, empty, collisions);
    }
    fputc('\n', out);
}

static void write_recommendation(FILE *out, const struct check_run *run) {
    const struct hash_result *trusted = run->recommended.trusted_keys;
    const struct hash_result *untrusted = run->recommended.untrusted_keys;
    if (trusted != NULL) {
        write_wrapped(out,
                      "For keys your program controls: %s (the fewest comparisons per lookup, "
                      "and the fastest of the hashes within %g%% of that).",
                      trusted->hash->name, run->tolerance * 100.0);
    } else {
        write_wrapped(out, "For keys your program controls: no judged hash is good.");
    }
    if (untrusted != NULL) {
        write_wrapped(out,
                      "For keys from outside: %s, keyed with a secret random key; see UNTRUSTED "
                      "KEYS in hashmap(3).",
                      untrusted->hash->name);
    } else {
        write_wrapped(out,
                      "For keys from outside: no good keyed hash was judged (try --hash=siphash13);"
                      " see UNTRUSTED KEYS in hashmap(3).");
    }
}

void write_table(FILE *out, const struct check_run *run, bool wide) {
    /* The widest name is found before anything is printed, since the heading and the rows share
       the width. Short names still get 12 columns. */
    int name_width = 12;
    for (size_t i = 0; i < run->count; ++i) {
        const int length = (int)strlen(run->results[i].hash->name);
        name_width = length > name_width ? length : name_width;
    }
    write_header(out, run, name_width, wide);
    for (size_t i = 0; i < run->count; ++i) {
        write_row(out, &run->results[i], name_width, wide);
    }
    fputs(
        "\nhit cost, miss cost: string comparisons per lookup that finds its key and per lookup "
        "that misses,\n  over those of uniform hashing (1.00 is ideal); cost p, longest p: the "
        "chance that uniform\n  hashing costs as much, or gives a chain as long.\n\n",
        out);
    bool any_poor = false;
    for (size_t i = 0; i < run->count; ++i) {
        const struct hash_result *r = &run->results[i];
        if (r->verdict.poor) {
            char reason[256];
            format_reason(reason, sizeof reason, r);
            write_wrapped(out, "poor: %s: %s.", r->hash->name, reason);
            any_poor = true;
        }
    }
    if (!any_poor) {
        fputs("No hash is poor.\n", out);
    }
    /* Runs over good and poor hashes alike: a poor one can still have stopped early or have
       colliding 64-bit hashes. */
    for (size_t i = 0; i < run->count; ++i) {
        write_notes(out, run, &run->results[i]);
    }
    fputc('\n', out);
    write_recommendation(out, run);
}

/* ---- JSON ---------------------------------------------------------------- */

void json_string(FILE *out, const char *text) {
    fputc('"', out);
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') {
            fprintf(out, "\\%c", *p);
        } else if (*p < 0x20) {
            fprintf(out, "\\u%04x", *p);
        } else {
            fputc(*p, out);
        }
    }
    fputc('"', out);
}

/* JSON has no NaN or infinity: they are written as null. */
void json_number(FILE *out, double value) {
    /* Ten significant digits: a third is written as 0.3333333333. The decimal point comes from the
       numeric locale, which must be one that uses a dot for the output to be JSON. */
    if (isfinite(value)) {
        fprintf(out, "%.10g", value);
    } else {
        fputs("null", out);
    }
}

/* Starts with the comma, so it can only follow another member of the same object. The name is
   written without escaping and must be a plain literal. */
static void json_field(FILE *out, const char *name, double value) {
    fprintf(out, ", \"%s\": ", name);
    json_number(out, value);
}

/* "NAME": median, "NAME_range": [min, max], without a separator before. */
static void json_timing(FILE *out, const char *name, const struct timing *timing) {
    fprintf(out, "\"%s\": ", name);
    json_number(out, timing->median);
    fprintf(out, ", \"%s_range\": [", name);
    json_number(out, timing->min);
    fputs(", ", out);
    json_number(out, timing->max);
    fputc(']', out);
}

/* The notes of write_notes(), as short phrases. */
static void json_notes(FILE *out, const struct hash_result *r) {
    /* One slot for each of the four conditions below, which can all hold at once; another note
       needs a larger array. */
    const char *notes[4];
    size_t count = 0;
    if (r->stopped) {
        notes[count++] = "stopped early";
    }
    if (isnan(r->cost.p_value)) {
        notes[count++] = "too few keys to test";
    }
    /* The same tests as in write_notes(), including the split at a hit ratio of 1, so that both
       reports agree. */
    if (r->test.p_value < CHECK_COST_SIGNIFICANCE && !r->verdict.poor) {
        notes[count++] = r->hit_ratio <= 1.0 ? "more even than uniform hashing"
                                             : "departs from uniform hashing at little cost";
    }
    if (r->collisions_p < CHECK_LONGEST_SIGNIFICANCE) {
        notes[count++] = "64-bit collisions far above chance";
    }
    fputs(", \"notes\": [", out);
    for (size_t i = 0; i < count; ++i) {
        fputs(i > 0 ? ", " : "", out);
        json_string(out, notes[i]);
    }
    fputc(']', out);
}

static const char *kind_name(enum check_hash_kind kind) {
    return kind == HASH_KEYED ? "keyed" : kind == HASH_WEAK ? "weak" : "unkeyed";
}

static void json_result(FILE *out, const struct hash_result *r) {
    char reason[256];
    fputs("    {\"name\": ", out);
    json_string(out, r->hash->name);
    fprintf(out, ", \"kind\": \"%s\", \"object\": ", kind_name(r->hash->kind));
    if (r->hash->object != NULL) {
        json_string(out, r->hash->object);
    } else {
        fputs("null", out);
    }
    fprintf(out, ", \"verdict\": \"%s\", \"reason\": ", verdict(r));
    /* An empty reason means a good hash and is written as null, not as an empty string. */
    format_reason(reason, sizeof reason, r);
    if (reason[0] != '\0') {
        json_string(out, reason);
    } else {
        fputs("null", out);
    }
    json_notes(out, r);
    fprintf(out, ",\n     \"capacity\": %zu, \"size\": %zu, \"stopped_after\": ", r->capacity,
            r->size);
    if (r->stopped) {
        fprintf(out, "%zu", r->size);
    } else {
        fputs("null", out);
    }
    fputs(",\n     \"histogram\": [", out);
    /* The bound is inclusive, as the arrays have longest + 1 entries. There is thus at least one
       element, the count of empty buckets. */
    for (size_t length = 0; length <= r->longest; ++length) {
        fprintf(out, "%s%zu", length > 0 ? ", " : "", r->histogram[length]);
    }
    fputs("],\n     \"expected\": [", out);
    for (size_t length = 0; length <= r->longest; ++length) {
        fputs(length > 0 ? ", " : "", out);
        json_number(out, r->expected[length]);
    }
    fputs("],\n     \"square_sum\": ", out);
    json_number(out, r->cost.square_sum);
    json_field(out, "probe_ratio", r->hit_ratio);
    json_field(out, "comparisons_per_hit", r->cost.hit);
    json_field(out, "ideal_comparisons_per_hit", r->cost.hit_ideal);
    json_field(out, "miss_probe_ratio", r->miss_ratio);
    json_field(out, "comparisons_per_miss", r->cost.miss);
    json_field(out, "ideal_comparisons_per_miss", r->cost.miss_ideal);
    json_field(out, "cost_p_value", r->cost.p_value);
    fprintf(out, ",\n     \"longest_chain\": %zu", r->longest);
    json_field(out, "longest_chain_p_value", r->longest_p);
    fprintf(out, ", \"longest_chain_bound\": %zu", r->longest_bound);
    fputs(",\n     \"chi2\": ", out);
    json_number(out, r->test.chi2);
    fputs(", \"df\": ", out);
    /* NAN is the way to get null out of json_number() when there are no degrees of freedom. */
    json_number(out, r->test.df >= 1 ? (double)r->test.df : NAN);
    json_field(out, "p_value", r->test.p_value);
    fprintf(out, ", \"empty_buckets\": %zu", r->empty);
    json_field(out, "expected_empty_buckets", r->expected_empty);
    fputs(",\n     \"insert_comparisons\": ", out);
    json_number(out, r->insert_comparisons);
    json_field(out, "ideal_insert_comparisons", r->ideal_insert_comparisons);
    /* Written as an integer, because json_number() would round a count of more than ten digits.
       The cast matches %llu whatever type uint64_t is. */
    fprintf(out, ", \"collisions_64\": %llu", (unsigned long long)r->collisions_64);
    json_field(out, "expected_collisions_64", r->expected_collisions_64);
    fputs(",\n     ", out);
    json_timing(out, "ns_per_hash", &r->ns_per_hash);
    fputs(", ", out);
    json_timing(out, "ns_per_hit", &r->ns_per_hit);
    fputc('}', out);
}

static void json_name_or_null(FILE *out, const struct hash_result *r) {
    if (r != NULL) {
        json_string(out, r->hash->name);
    } else {
        fputs("null", out);
    }
}

void write_json(FILE *out, const struct check_run *run) {
    fprintf(out, "{\"keys\": %zu, \"keys_read\": %zu, \"buckets\": %zu", run->keys, run->read,
            run->buckets);
    json_field(out, "load_factor", (double)run->load_factor);
    json_field(out, "tolerance", run->tolerance);
    fputs(", \"hashes\": [\n", out);
    for (size_t i = 0; i < run->count; ++i) {
        json_result(out, &run->results[i]);
        /* JSON allows no comma after the last element, so that one gets a bare newline. */
        fputs(i + 1 < run->count ? ",\n" : "\n", out);
    }
    fputs("  ],\n \"recommended\": {\"trusted_keys\": ", out);
    json_name_or_null(out, run->recommended.trusted_keys);
    fputs(", \"untrusted_keys\": ", out);
    json_name_or_null(out, run->recommended.untrusted_keys);
    fputs("}}\n", out);
}

/* ---- SVG ------------------------------------------------------------------- */

enum {
    /* In SVG units. The plot_ values are offsets from a panel's top left corner, with y growing
       downwards, while header_height is the band above all panels. The plot is 384 - 62 = 322 wide
       and 234 - 66 = 168 high; what lies outside it holds the titles, ticks and labels. */
    panel_width = 400,
    panel_height = 280,
    header_height = 90,
    plot_left = 62,
    plot_right = panel_width - 16,
    plot_top = 66,
    plot_bottom = panel_height - 46,
};

/* Needed for hash names and for p-values, where "<1e-300" must become "&lt;1e-300" or the document
   would not parse. Other bytes pass unchanged. */
static void xml_text(FILE *out, const char *text) {
    for (const char *p = text; *p != '\0'; ++p) {
        switch (*p) {
        case '&':
            fputs("&amp;", out);
            break;
        case '<':
            fputs("&lt;", out);
            break;
        case '>':
            fputs("&gt;", out);
            break;
        case '"':
            fputs("&quot;", out);
            break;
        default:
            fputc(*p, out);
        }
    }
}

/* Observed and expected fractions for lengths 0 .. 10, then 11 and up. */
static void charted(const struct hash_result *r, double observed[charted_lengths + 1],
                    double expected[charted_lengths + 1]) {
    const double load = (double)r->size / (double)r->capacity;
    for (size_t length = 0; length <= charted_lengths; ++length) {
        observed[length] = 0.0;
        /* The last bar stands for all lengths from 11 up, so it takes the tail of the distribution
           instead of a single term; the expected fractions then cover every chain length. */
        expected[length] =
            length < charted_lengths ? poisson_pmf(length, load) : poisson_tail(length, load);
    }
    for (size_t length = 0; length <= r->longest; ++length) {
        const size_t bar = length < charted_lengths ? length : charted_lengths;
        /* Added up, not assigned, because all long chains share the last bar: one chain of 12 and
           one of 15 among 64 buckets give it 2 / 64 = 0.03125. */
        observed[bar] += (double)r->histogram[length] / (double)r->capacity;
    }
}

/* Draws one panel with its top left corner at (x0, y0). SVG paints later elements over earlier
   ones, so the order matters: grid, bars, the expected line, its markers and the axes. Moving the
   bars to the end would hide the expected values behind them. */
static void svg_panel(FILE *out, const struct check_run *run, const struct hash_result *r,
                      double x0, double y0) {
    double observed[charted_lengths + 1];
    double expected[charted_lengths + 1];
    charted(r, observed, expected);
    /* The log axis reaches a decade below half a bucket's share, so that a
     * single bucket's bar shows. */
    const int lowest = (int)floor(log10(0.5 / (double)r->capacity));
    const double height = plot_bottom - plot_top;
    const double slot = (double)(plot_right - plot_left) / (charted_lengths + 1);
/* Maps 1 to the top of the plot and 10^lowest to its bottom. With 16 buckets, 0.5 / 16 is 0.03125
   and `lowest` is -2; then 0.1 lies halfway, at y0 + 234 - 84 = y0 + 150. `lowest` is at most -1,
   even for a single bucket, so the divisor is not zero. The value must be positive, as zero has no
   logarithm. */
#define Y(v) (y0 + plot_bottom - (log10(v) - lowest) / (0 - lowest) * height)

    char hit[32], cost_p[32], longest_p[32], reason[256];
    format_ratio(hit, sizeof hit, r->hit_ratio);
    format_p(cost_p, sizeof cost_p, r->cost.p_value);
    format_p(longest_p, sizeof longest_p, r->longest_p);
    format_reason(reason, sizeof reason, r);
    fprintf(out, "<g>\n<text x=\"%.1f\" y=\"%.1f\" class=\"title\">", x0 + plot_left, y0 + 20);
    xml_text(out, r->hash->name);
    fprintf(out, ": %s, hit cost %s</text>\n", verdict(r), hit);
    fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"small\">", x0 + plot_left, y0 + 38);
    fputs("cost p ", out);
    xml_text(out, cost_p);
    fprintf(out, ", longest chain %zu (p ", r->longest);
    xml_text(out, longest_p);
    fputs(")</text>\n", out);
    /* There is room for one line above the plot, so only one fact is told: an early stop first,
       then costly lookups, then the long chain, which is the one reason left in the last branch. */
    if (reason[0] != '\0' || r->stopped) {
        fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"small\">", x0 + plot_left, y0 + 54);
        if (r->stopped) {
            fprintf(out, "stopped after %zu of %zu keys", r->size, run->keys);
        } else if (r->verdict.costly) {
            fprintf(out, "lookups cost %.3g times the ideal", r->hit_ratio);
        } else {
            fprintf(out, "uniform hashing: at most about %zu", r->longest_bound);
        }
        fputs("</text>\n", out);
    }

    /* The axes, with a grid line per decade. */
    for (int decade = lowest; decade <= 0; ++decade) {
        const double y = Y(pow(10.0, decade));
        fprintf(out,
                "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n"
                "<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"end\">",
                x0 + plot_left, y, x0 + plot_right, y, x0 + plot_left - 6, y + 4);
        /* Decades down to 0.01 are spelled out as 1, 0.1 and 0.01; smaller ones, such as 1e-3, are
           written with their exponent. */
        if (decade >= -2) {
            fprintf(out, "%g</text>\n", pow(10.0, decade));
        } else {
            fprintf(out, "1e%d</text>\n", decade);
        }
    }
    for (size_t bar = 0; bar <= charted_lengths; ++bar) {
        const double center = x0 + plot_left + slot * ((double)bar + 0.5);
        fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"middle\">", center,
                y0 + plot_bottom + 16);
        if (bar < charted_lengths) {
            fprintf(out, "%zu</text>\n", bar);
        } else {
            fputs("more</text>\n", out);
        }
        /* Skips empty bars, which have no place on a log axis. One bucket's share is twice the
           value that `lowest` was rounded down from, so no bar with a bucket in it is lost. */
        if (observed[bar] >= pow(10.0, lowest)) {
            /* A rectangle is placed by its upper edge and grows downwards, so its height is the
               distance from there to the baseline. It fills 70% of its slot, centred. */
            const double top = Y(observed[bar]);
            fprintf(out,
                    "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" class=\"%s\"/>\n",
                    center - slot * 0.35, top, slot * 0.7, y0 + plot_bottom - top, verdict(r));
        }
    }
    fputs("<polyline class=\"expected\" points=\"", out);
    for (size_t bar = 0; bar <= charted_lengths; ++bar) {
        /* Expected fractions below the axis would fall outside the plot. Such points are dropped,
           and the line joins the remaining neighbours directly. */
        if (expected[bar] >= pow(10.0, lowest)) {
            fprintf(out, "%.1f,%.1f ", x0 + plot_left + slot * ((double)bar + 0.5),
                    Y(expected[bar]));
        }
    }
    fputs("\"/>\n", out);
    for (size_t bar = 0; bar <= charted_lengths; ++bar) {
        if (expected[bar] >= pow(10.0, lowest)) {
            const double x = x0 + plot_left + slot * ((double)bar + 0.5);
            const double y = Y(expected[bar]);
            /* The path begins at the upper corner, hence y - 5, and goes on to the right, lower
               and left corners, which centres the diamond on the point. */
            fprintf(out, "<path d=\"M%.1f %.1fl5 5l-5 5l-5 -5z\" class=\"marker\"/>\n", x, y - 5);
        }
    }
    fprintf(out,
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"axis\"/>\n"
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"axis\"/>\n",
            x0 + plot_left, y0 + plot_top, x0 + plot_left, y0 + plot_bottom, x0 + plot_left,
            y0 + plot_bottom, x0 + plot_right, y0 + plot_bottom);
    /* The vertical label is moved first and then rotated, so it turns about its own middle and not
       about the corner of the picture. */
    fprintf(
        out,
        "<text x=\"%.1f\" y=\"%.1f\" class=\"label\" text-anchor=\"middle\">chain length</text>\n"
        "<text class=\"label\" text-anchor=\"middle\" transform=\"translate(%.1f %.1f) "
        "rotate(-90)\">fraction of buckets (log)</text>\n</g>\n",
        x0 + (plot_left + plot_right) / 2.0, y0 + plot_bottom + 34, x0 + 16,
        y0 + (plot_top + plot_bottom) / 2.0);
#undef Y
}

void write_svg(FILE *out, const struct check_run *run) {
    /* At most three panels side by side. The run must hold at least one result, because `columns`
       is the divisor in the next line. */
    const size_t columns = run->count < 3 ? run->count : 3;
    /* Rounds up, so a partly filled last row counts: 7 hashes give (7 + 2) / 3 = 3 rows, and a
       picture of 1220 by 940. */
    const size_t rows = (run->count + columns - 1) / columns;
    const size_t width = columns * panel_width + 20;
    const size_t height = header_height + rows * panel_height + 10;
    /* This text is a format, so a percent sign in it has to be doubled. The classes good and poor
       must keep the names that verdict() returns. */
    fprintf(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%zu\" height=\"%zu\" "
            "viewBox=\"0 0 %zu %zu\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n"
            "<style>\n"
            ".title { font-size: 15px; font-weight: bold; fill: #222; }\n"
            ".small { font-size: 12px; fill: #444; }\n"
            ".tick { font-size: 11px; fill: #444; }\n"
            ".label { font-size: 12px; fill: #222; }\n"
            ".grid { stroke: #ddd; stroke-width: 1; }\n"
            ".axis { stroke: #555; stroke-width: 1; }\n"
            ".good { fill: #4c78a8; }\n"
            ".poor { fill: #d6404e; }\n"
            ".expected { fill: none; stroke: #222; stroke-width: 1.5; }\n"
            ".marker { fill: #f2c14e; stroke: #222; stroke-width: 1; }\n"
            "</style>\n"
            "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
            width, height, width, height);
    size_t good = 0;
    for (size_t i = 0; i < run->count; ++i) {
        good += !run->results[i].verdict.poor;
    }
    fprintf(out,
            "<text x=\"20\" y=\"28\" class=\"title\">%zu of %zu hashes good on %zu keys, in maps "
            "from hm_create(%zu, hash, %g)</text>\n",
            good, run->count, run->keys, run->buckets, (double)run->load_factor);
    /* The element is written even when neither recommendation exists; it is then empty and shows
       nothing. */
    fputs("<text x=\"20\" y=\"50\" class=\"small\">", out);
    if (run->recommended.trusted_keys != NULL) {
        fputs("For keys your program controls: ", out);
        xml_text(out, run->recommended.trusted_keys->hash->name);
        fputs(". ", out);
    }
    if (run->recommended.untrusted_keys != NULL) {
        fputs("For keys from outside: ", out);
        xml_text(out, run->recommended.untrusted_keys->hash->name);
        fputs(" with a secret key.", out);
    }
    fputs("</text>\n", out);
    fputs(
        "<rect x=\"20\" y=\"60\" width=\"14\" height=\"14\" class=\"good\"/>"
        "<rect x=\"36\" y=\"60\" width=\"14\" height=\"14\" class=\"poor\"/>\n"
        "<text x=\"56\" y=\"72\" class=\"small\">observed: good, poor</text>\n"
        "<path d=\"M226 60l6 6l-6 6l-6 -6z\" class=\"marker\"/>\n"
        "<text x=\"240\" y=\"72\" class=\"small\">expected under uniform hashing "
        "(Poisson with mean size / buckets)</text>\n",
        out);
    for (size_t i = 0; i < run->count; ++i) {
        const size_t row = i / columns;
        /* Panels fill the rows from left to right. With three columns, result 4 goes to row 1,
           column 1, at x = 10 + 400 = 410 and y = 90 + 280 = 370. */
        svg_panel(out, run, &run->results[i], 10.0 + (double)(i % columns) * panel_width,
                  (double)header_height + (double)row * panel_height);
    }
    fputs("</svg>\n", out);
}

#include "check_output.h"

#include <math.h>
#include <string.h>

/* Chain lengths that the chart shows one by one; longer ones share a bar. */
enum { charted_lengths = 11 };

static const char *verdict(const struct hash_result *result) {
    return result->poor ? "poor" : "good";
}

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

static void format_ratio(char *text, size_t size, double ratio) {
    snprintf(text, size, ratio < 100.0 ? "%.2f" : "%.0f", ratio);
}

/* ---- table --------------------------------------------------------------- */

void write_table(FILE *out, const struct check_run *run) {
    fprintf(out, "%zu distinct keys, each hash in a map from hm_create(%zu, hash, %g)\n\n",
            run->keys, run->buckets, (double)run->load_factor);
    fprintf(out, "%-7s  %-12s %9s %7s %9s %10s %4s %7s %17s %17s %8s %8s\n", "verdict", "hash",
            "buckets", "probe", "p-value", "chi2", "df", "longest", "empty (expected)",
            "collisions (exp.)", "ns/hash", "ns/hit");
    for (size_t i = 0; i < run->count; ++i) {
        const struct hash_result *r = &run->results[i];
        char probe[32], p[32], empty[48], collisions[48], df[16];
        format_ratio(probe, sizeof probe, r->probe_ratio);
        format_p(p, sizeof p, r->test.p_value);
        snprintf(df, sizeof df, "%d", r->test.df > 0 ? r->test.df : 0);
        snprintf(empty, sizeof empty, "%zu (%.0f)", r->empty, r->expected_empty);
        snprintf(collisions, sizeof collisions, "%llu (%.2g)", (unsigned long long)r->collisions_64,
                 r->expected_collisions_64);
        fprintf(out, "%-7s  %-12s %9zu %7s %9s %10.4g %4s %7zu %17s %17s %8.1f %8.1f", verdict(r),
                r->name, r->capacity, probe, p, r->test.chi2, df, r->longest, empty, collisions,
                r->ns_per_hash, r->ns_per_hit);
        if (r->stopped) {
            fprintf(out, "  stopped after %zu of %zu keys", r->size, run->keys);
        }
        fputc('\n', out);
    }

    fputs(
        "\nprobe: string comparisons per successful lookup over those of an ideal hash "
        "(1.00 is ideal);\np-value: chi-squared test of the chain lengths against uniform "
        "hashing (Poisson).\n",
        out);
    bool any_poor = false;
    for (size_t i = 0; i < run->count; ++i) {
        const struct hash_result *r = &run->results[i];
        if (r->poor) {
            if (!any_poor) {
                fputs("\npoor: a lookup makes more string comparisons than with an ideal hash:",
                      out);
            }
            char probe[32];
            format_ratio(probe, sizeof probe, r->probe_ratio);
            fprintf(out, "%s %s times as many with %s", any_poor ? "," : "", probe, r->name);
            any_poor = true;
        }
    }
    fputs(any_poor ? ".\n" : "\nNo hash is poor.\n", out);
    for (size_t i = 0; i < run->count; ++i) {
        const struct hash_result *r = &run->results[i];
        if (r->stopped) {
            fprintf(out,
                    "%s: inserting stopped after %zu keys, which cost %.3g string comparisons; an "
                    "ideal hash needs %.3g for all %zu.\n",
                    r->name, r->size, r->insert_comparisons, r->ideal_insert_comparisons,
                    run->keys);
        }
        if (r->test.df < 1) {
            fprintf(out,
                    "%s: not tested: %zu keys in %zu buckets are too few for the chi-squared "
                    "test.\n",
                    r->name, r->size, r->capacity);
        }
        if (r->more_even) {
            fprintf(out,
                    "%s: good, with chains more even than uniform hashing gives (p < %g, probe "
                    "ratio at most 1): that costs nothing.\n",
                    r->name, CHECK_SIGNIFICANCE);
        }
    }
}

/* ---- JSON ---------------------------------------------------------------- */

static void json_string(FILE *out, const char *text) {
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
static void json_number(FILE *out, double value) {
    if (isfinite(value)) {
        fprintf(out, "%.10g", value);
    } else {
        fputs("null", out);
    }
}

static void json_result(FILE *out, const struct hash_result *r) {
    fputs("    {\"name\": ", out);
    json_string(out, r->name);
    fprintf(out, ", \"verdict\": \"%s\", \"capacity\": %zu, \"size\": %zu, \"stopped_after\": ",
            verdict(r), r->capacity, r->size);
    if (r->stopped) {
        fprintf(out, "%zu", r->size);
    } else {
        fputs("null", out);
    }
    fputs(",\n     \"histogram\": [", out);
    for (size_t length = 0; length <= r->longest; ++length) {
        fprintf(out, "%s%zu", length > 0 ? ", " : "", r->histogram[length]);
    }
    fputs("],\n     \"expected\": [", out);
    for (size_t length = 0; length <= r->longest; ++length) {
        if (length > 0) {
            fputs(", ", out);
        }
        json_number(out, r->expected[length]);
    }
    fputs("],\n     \"chi2\": ", out);
    json_number(out, r->test.chi2);
    fprintf(out, ", \"df\": %d, \"p_value\": ", r->test.df);
    json_number(out, r->test.p_value);
    fputs(", \"note\": ", out);
    if (r->more_even) {
        json_string(out, "more even than uniform hashing");
    } else if (r->test.df < 1) {
        json_string(out, "too few keys to test");
    } else {
        fputs("null", out);
    }
    fprintf(out,
            ",\n     \"longest_chain\": %zu, \"empty_buckets\": %zu, \"expected_empty_buckets\": ",
            r->longest, r->empty);
    json_number(out, r->expected_empty);
    fputs(", \"insert_comparisons\": ", out);
    json_number(out, r->insert_comparisons);
    fputs(", \"ideal_insert_comparisons\": ", out);
    json_number(out, r->ideal_insert_comparisons);
    fputs(",\n     \"probe_ratio\": ", out);
    json_number(out, r->probe_ratio);
    fputs(", \"comparisons_per_hit\": ", out);
    json_number(out, r->comparisons_per_hit);
    fprintf(out, ",\n     \"collisions_64\": %llu, \"expected_collisions_64\": ",
            (unsigned long long)r->collisions_64);
    json_number(out, r->expected_collisions_64);
    fputs(", \"ns_per_hash\": ", out);
    json_number(out, r->ns_per_hash);
    fputs(", \"ns_per_hit\": ", out);
    json_number(out, r->ns_per_hit);
    fputc('}', out);
}

void write_json(FILE *out, const struct check_run *run) {
    fprintf(out, "{\"keys\": %zu, \"buckets\": %zu, \"load_factor\": ", run->keys, run->buckets);
    json_number(out, (double)run->load_factor);
    fputs(", \"hashes\": [\n", out);
    for (size_t i = 0; i < run->count; ++i) {
        json_result(out, &run->results[i]);
        fputs(i + 1 < run->count ? ",\n" : "\n", out);
    }
    fputs("]}\n", out);
}

/* ---- SVG ------------------------------------------------------------------- */

enum {
    panel_width = 400,
    panel_height = 280,
    header_height = 78,
    plot_left = 62,
    plot_right = panel_width - 16,
    plot_top = 66,
    plot_bottom = panel_height - 46,
};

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
        expected[length] =
            length < charted_lengths ? poisson_pmf(length, load) : poisson_tail(length, load);
    }
    for (size_t length = 0; length <= r->longest; ++length) {
        const size_t bar = length < charted_lengths ? length : charted_lengths;
        observed[bar] += (double)r->histogram[length] / (double)r->capacity;
    }
}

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
#define Y(v) (y0 + plot_bottom - (log10(v) - lowest) / (0 - lowest) * height)

    char probe[32], p[32];
    format_ratio(probe, sizeof probe, r->probe_ratio);
    format_p(p, sizeof p, r->test.p_value);
    fprintf(out, "<g>\n<text x=\"%.1f\" y=\"%.1f\" class=\"title\">", x0 + plot_left, y0 + 20);
    xml_text(out, r->name);
    fprintf(out, ": %s, probe ratio %s</text>\n", verdict(r), probe);
    fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"small\">", x0 + plot_left, y0 + 38);
    if (r->test.df >= 1) {
        fprintf(out, "χ² %.4g, df %d, p %s%s", r->test.chi2, r->test.df,
                p[0] == '<' ? "&lt; " : "= ", p[0] == '<' ? p + 1 : p);
    } else {
        fputs("too few buckets for the χ² test", out);
    }
    fputs("</text>\n", out);
    if (r->stopped) {
        fprintf(
            out,
            "<text x=\"%.1f\" y=\"%.1f\" class=\"small\">stopped after %zu of %zu keys</text>\n",
            x0 + plot_left, y0 + 54, r->size, run->keys);
    }

    /* The axes, with a grid line per decade. */
    for (int decade = lowest; decade <= 0; ++decade) {
        const double y = Y(pow(10.0, decade));
        fprintf(out,
                "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n"
                "<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"end\">",
                x0 + plot_left, y, x0 + plot_right, y, x0 + plot_left - 6, y + 4);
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
        if (observed[bar] >= pow(10.0, lowest)) {
            const double top = Y(observed[bar]);
            fprintf(out,
                    "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" class=\"%s\"/>\n",
                    center - slot * 0.35, top, slot * 0.7, y0 + plot_bottom - top,
                    r->poor ? "poor" : "good");
        }
    }
    fputs("<polyline class=\"expected\" points=\"", out);
    for (size_t bar = 0; bar <= charted_lengths; ++bar) {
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
            fprintf(out, "<path d=\"M%.1f %.1fl5 5l-5 5l-5 -5z\" class=\"marker\"/>\n", x, y - 5);
        }
    }
    fprintf(out,
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"axis\"/>\n"
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"axis\"/>\n",
            x0 + plot_left, y0 + plot_top, x0 + plot_left, y0 + plot_bottom, x0 + plot_left,
            y0 + plot_bottom, x0 + plot_right, y0 + plot_bottom);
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
    const size_t columns = run->count < 3 ? run->count : 3;
    const size_t rows = (run->count + columns - 1) / columns;
    const size_t width = columns * panel_width + 20;
    const size_t height = header_height + rows * panel_height + 10;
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
    fprintf(out,
            "<text x=\"20\" y=\"28\" class=\"title\">Chain lengths of %zu keys, in maps from "
            "hm_create(%zu, hash, %g)</text>\n",
            run->keys, run->buckets, (double)run->load_factor);
    fputs(
        "<rect x=\"20\" y=\"44\" width=\"14\" height=\"14\" class=\"good\"/>"
        "<rect x=\"36\" y=\"44\" width=\"14\" height=\"14\" class=\"poor\"/>\n"
        "<text x=\"56\" y=\"56\" class=\"small\">observed: good, poor</text>\n"
        "<path d=\"M226 44l6 6l-6 6l-6 -6z\" class=\"marker\"/>\n"
        "<text x=\"240\" y=\"56\" class=\"small\">expected under uniform hashing "
        "(Poisson with mean size / buckets)</text>\n",
        out);
    for (size_t i = 0; i < run->count; ++i) {
        const size_t row = i / columns;
        svg_panel(out, run, &run->results[i], 10.0 + (double)(i % columns) * panel_width,
                  (double)header_height + (double)row * panel_height);
    }
    fputs("</svg>\n", out);
}

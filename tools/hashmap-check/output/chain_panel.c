/*
 * The panel of one hash's chains that the charts share: the observed and
 * the expected fraction of buckets at each chain length, on a log axis,
 * with the verdict in its title.
 */
#include "output/chain_panel.h"

#include <math.h>
#include <string.h>

#include "core/stats.h"
#include "output/units.h"

/* Chain lengths that the chart shows one by one; longer ones share a bar. */
enum { charted_lengths = 11 };

/* A panel, and the plot inside it. */
const struct svg_panel chain_panel_size = {.width = 400,
                                           .height = 280,
                                           .left = 62,
                                           .right = 400 - 16,
                                           .top = 66,
                                           .bottom = 280 - 46,
                                           .x_label_below = 34,
                                           .small_fill = "#444",
                                           .grid_stroke = "#ddd",
                                           .y_label_left = 16};

const char chain_panel_styles[] =
    ".good { fill: #4c78a8; }\n"
    ".poor { fill: #d6404e; }\n"
    ".expected { fill: none; stroke: #222; stroke-width: 1.5; }\n"
    ".marker { fill: #f2c14e; stroke: #222; stroke-width: 1; }\n";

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

void chain_panel_draw(FILE *out, const struct hash_result *r, const char *title, size_t keys,
                      double x0, double y0) {
    const struct svg_panel *panel = &chain_panel_size;
    double observed[charted_lengths + 1];
    double expected[charted_lengths + 1];
    charted(r, observed, expected);
    /* The log axis reaches a decade below half a bucket's share, so that a
     * single bucket's bar shows. */
    const int lowest = (int)floor(log10(0.5 / (double)r->capacity));
    const double height = panel->bottom - panel->top;
    const double slot = (panel->right - panel->left) / (charted_lengths + 1);
#define Y(v) (y0 + panel->bottom - (log10(v) - lowest) / (0 - lowest) * height)

    char hit[32], cost_p[32], longest_p[32], reason[256];
    format_ratio(hit, sizeof hit, r->hit_cost);
    format_p(cost_p, sizeof cost_p, r->cost.p_value);
    format_p(longest_p, sizeof longest_p, r->longest_p);
    poor_reason(r, reason, sizeof reason);
    fprintf(out, "<g>\n<text x=\"%.1f\" y=\"%.1f\" class=\"title\">", x0 + panel->left, y0 + 20);
    svg_text(out, title != NULL ? title : r->hash->name);
    fprintf(out, ": %s, hit cost %s</text>\n", verdict_word(r), hit);
    fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"small\">", x0 + panel->left, y0 + 38);
    fputs("cost p ", out);
    svg_text(out, cost_p);
    fprintf(out, ", longest chain %zu (p ", r->longest);
    svg_text(out, longest_p);
    fputs(")</text>\n", out);
    if (reason[0] != '\0' || r->stopped) {
        fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"small\">", x0 + panel->left, y0 + 54);
        if (r->stopped) {
            fprintf(out, "stopped after %zu of %zu keys", r->size, keys);
        } else if (r->verdict.costly) {
            fprintf(out, "lookups cost %.3g times the ideal", r->hit_cost);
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
                x0 + panel->left, y, x0 + panel->right, y, x0 + panel->left - 6, y + 4);
        if (decade >= -2) {
            fprintf(out, "%g</text>\n", pow(10.0, decade));
        } else {
            fprintf(out, "1e%d</text>\n", decade);
        }
    }
    for (size_t bar = 0; bar <= charted_lengths; ++bar) {
        const double center = x0 + panel->left + slot * ((double)bar + 0.5);
        fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"middle\">", center,
                y0 + panel->bottom + 16);
        if (bar < charted_lengths) {
            fprintf(out, "%zu</text>\n", bar);
        } else {
            fputs("more</text>\n", out);
        }
        if (observed[bar] >= pow(10.0, lowest)) {
            const double top = Y(observed[bar]);
            fprintf(out,
                    "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" class=\"%s\"/>\n",
                    center - slot * 0.35, top, slot * 0.7, y0 + panel->bottom - top,
                    r->verdict.poor ? "poor" : "good");
        }
    }
    fputs("<polyline class=\"expected\" points=\"", out);
    for (size_t bar = 0; bar <= charted_lengths; ++bar) {
        if (expected[bar] >= pow(10.0, lowest)) {
            fprintf(out, "%.1f,%.1f ", x0 + panel->left + slot * ((double)bar + 0.5),
                    Y(expected[bar]));
        }
    }
    fputs("\"/>\n", out);
    for (size_t bar = 0; bar <= charted_lengths; ++bar) {
        if (expected[bar] >= pow(10.0, lowest)) {
            const double x = x0 + panel->left + slot * ((double)bar + 0.5);
            const double y = Y(expected[bar]);
            fprintf(out, "<path d=\"M%.1f %.1fl5 5l-5 5l-5 -5z\" class=\"marker\"/>\n", x, y - 5);
        }
    }
    svg_axes(out, panel, x0, y0, "chain length", "fraction of buckets (log)");
    fputs("</g>\n", out);
#undef Y
}

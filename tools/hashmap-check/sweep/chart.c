/*
 * The chart of --load-factors: for each swept hash, a panel with a point
 * per load factor at its heap bytes per entry and its ns per hit, a bar
 * from the fastest to the slowest pass, and the advised factor and the
 * caller's marked.
 */
#include "sweep/chart.h"

#include <math.h>
#include <string.h>

#include "core/load_factors.h"
#include "output/svg.h"

/* A panel, and the plot inside it. */
static const struct svg_panel panel = {.width = 620,
                                       .height = 400,
                                       .left = 70,
                                       .right = 620 - 30,
                                       .top = 50,
                                       .bottom = 400 - 56,
                                       .x_label_below = 36,
                                       .small_fill = "#333",
                                       .grid_stroke = "#e2e2e2",
                                       .y_label_left = 18};
/* Room for the title and legend that write_sweep_chart() draws at fixed heights. The last legend
   row is centred at y 88, so another row needs a larger value. */
enum { header_height = 108 };

/* A round step for an axis from 0 to `top`, about five ticks. */
static double tick_step(double span) {
    /* The span must be above 0, or the logarithm has no finite value. A span of 37 gives raw 7.4,
       power 1 and a step of 5; a span of 40 gives raw 8 and a step of 10. The thresholds keep the
       axis between 3.5 and 8.75 steps long. */
    const double raw = span / 5.0;
    const double power = pow(10.0, floor(log10(raw)));
    const double scaled = raw / power;
    return (scaled < 1.5 ? 1.0 : scaled < 3.5 ? 2.0 : scaled < 7.5 ? 5.0 : 10.0) * power;
}

/* The scale of one panel: the bytes at its left and right edges, the ns at its top edge (the
   bottom is 0), and the panel's own corner, to which the offsets in `panel` are added. */
struct axes {
    double x_low, x_high, y_high;
    double x0, y0;
};

/* Linear from x_low at the plot's left edge (x0 + 70) to x_high at its right edge (x0 + 590). The
   two must differ, as their difference is the divisor. */
static double place_x(const struct axes *axes, double bytes) {
    return axes->x0 + panel.left +
           (bytes - axes->x_low) / (axes->x_high - axes->x_low) * (panel.right - panel.left);
}

/* SVG's y grows downwards, so the height is subtracted from the bottom: 0 ns lands at y0 + 344 and
   y_high at y0 + 50. */
static double place_y(const struct axes *axes, double ns) {
    return axes->y0 + panel.bottom - ns / axes->y_high * (panel.bottom - panel.top);
}

static void draw_axes(FILE *out, const struct axes *axes) {
    const double x_step = tick_step(axes->x_high - axes->x_low);
    /* The x axis need not start at 0, so ticks begin at the first multiple of the step inside it.
       From 38.4 to 61.6 the step is 5 and x_first is 8, which gives 40, 45, 50, 55 and 60.
       Multiplying by a whole number, not adding the step repeatedly, keeps rounding errors from
       piling up. */
    const double x_first = ceil(axes->x_low / x_step);
    for (int tick = 0; (x_first + tick) * x_step <= axes->x_high; ++tick) {
        const double x = (x_first + tick) * x_step;
        fprintf(out,
                "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n"
                "<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"middle\">%g</text>\n",
                place_x(axes, x), axes->y0 + panel.top, place_x(axes, x), axes->y0 + panel.bottom,
                place_x(axes, x), axes->y0 + panel.bottom + 16, x);
    }
    const double y_step = tick_step(axes->y_high);
    for (int tick = 0; tick * y_step <= axes->y_high; ++tick) {
        const double y = tick * y_step;
        fprintf(out,
                "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n"
                "<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"end\">%g</text>\n",
                axes->x0 + panel.left, place_y(axes, y), axes->x0 + panel.right, place_y(axes, y),
                axes->x0 + panel.left - 6, place_y(axes, y) + 4, y);
    }
    svg_axes(out, &panel, axes->x0, axes->y0, "heap bytes per entry",
             "ns per hit (median, and the fastest to the slowest pass)");
}

/* The panel of swept hash `index`. */
static void draw_panel(FILE *out, const void *context, size_t index, double x0, double y0) {
    const struct sweep_run *run = context;
    const struct sweep *sweep = &run->sweeps[index];
    /* The x range starts inside out, so the first measured point sets both ends. With no such
       point it stays inside out, and the test below the title catches that. */
    struct axes axes = {INFINITY, -INFINITY, 0.0, x0, y0};
    for (size_t i = 0; i < sweep->count; ++i) {
        const struct sweep_point *point = &sweep->points[i];
        if (!point->left_out && !isnan(point->bytes)) {
            axes.x_low = fmin(axes.x_low, point->bytes);
            axes.x_high = fmax(axes.x_high, point->bytes);
            /* The slowest pass, not the median, sets the height, so that the whole spread bar fits
               in the plot. */
            axes.y_high = fmax(axes.y_high, point->ns_per_hit.max);
        }
    }
    fprintf(out, "<g>\n<text x=\"%.1f\" y=\"%.1f\" class=\"title\">", x0 + panel.left, y0 + 24);
    svg_text(out, sweep->hash->name);
    fprintf(out, ", %zu keys", sweep->keys);
    if (sweep == run->pick.sweep && run->pick.chosen != NULL) {
        fprintf(out, ": load factor %g advised", (double)run->pick.chosen->load_factor);
    }
    fputs("</text>\n", out);
    /* Written as negated comparisons so that a NaN would also end here. This path closes the group
       itself, since it returns before the common end. */
    if (!(axes.x_high > axes.x_low) || !(axes.y_high > 0.0)) {
        fprintf(out,
                "<text x=\"%.1f\" y=\"%.1f\" class=\"small\">heap bytes not measured here (the "
                "allocator is not glibc's)</text>\n</g>\n",
                x0 + panel.left, y0 + 60);
        return;
    }
    /* From here on x_high exceeds x_low and y_high is above 0, as the divisions in place_x() and
       place_y() and the logarithm in tick_step() need. A range of 40 to 60 bytes gets a pad of 1.6
       and becomes 38.4 to 61.6. The axes must be widened before anything is drawn, or the grid and
       points would use different scales. */
    const double pad = (axes.x_high - axes.x_low) * 0.08;
    axes.x_low = fmax(0.0, axes.x_low - pad);
    axes.x_high += pad;
    axes.y_high *= 1.12;
    draw_axes(out, &axes);
    for (size_t i = 0; i < sweep->count; ++i) {
        const struct sweep_point *point = &sweep->points[i];
        if (point->left_out || isnan(point->bytes)) {
            continue;
        }
        const double x = place_x(&axes, point->bytes);
        bool by_timing = false;
        /* Only the sweep that the advice was drawn from is judged against its reference. Points of
           other sweeps, or of one without a reference, are drawn as kept. */
        const bool kept =
            sweep != run->pick.sweep || run->pick.reference == NULL ||
            load_factor_candidate(point, run->pick.reference, run->tolerance, &by_timing);
        /* The bar runs from the fastest to the slowest pass and the circle sits at the median. A
           point not kept gets the extra class that the style rules turn grey. */
        fprintf(out,
                "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"spread%s\"/>\n"
                "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4.5\" class=\"point%s\"/>\n",
                x, place_y(&axes, point->ns_per_hit.min), x, place_y(&axes, point->ns_per_hit.max),
                kept ? "" : " out", x, place_y(&axes, point->ns_per_hit.median),
                kept ? "" : " out");
        /* Compared by address, so the pick must point into run->sweeps itself; a copy of the point
           would never be marked. */
        if (sweep == run->pick.sweep && point == run->pick.chosen) {
            fprintf(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"10\" class=\"advised\"/>\n", x,
                    place_y(&axes, point->ns_per_hit.median));
        }
        /* Exact float equality is enough, because settle_load_factors() puts the caller's own
           value in the list when it is missing. */
        if (run->caller_set && point->load_factor == run->caller) {
            fprintf(out,
                    "<rect x=\"%.1f\" y=\"%.1f\" width=\"16\" height=\"16\" class=\"yours\"/>\n",
                    x - 8, place_y(&axes, point->ns_per_hit.median) - 8);
        }
        /* Factors that give the same map share a point: one label lists them. */
        if (i > 0 && sweep->points[i - 1].chains.capacity == point->chains.capacity &&
            !sweep->points[i - 1].left_out) {
            /* Only the label is skipped; the point's marks are already drawn. Checking just the
               previous point works because factors are sorted, which puts equal capacities side by
               side. */
            continue;
        }
        fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" class=\"small\">", x + 12,
                place_y(&axes, point->ns_per_hit.median) - 8);
        /* Lists the run of equal capacities that starts here, and a factor left out ends it. If
           0.5, 0.75 and 1 give 2048, 1024 and 1024 buckets, the labels are "0.5" and "0.75, 1",
           the second beside the point of 0.75. */
        for (size_t j = i; j < sweep->count && !sweep->points[j].left_out &&
                           sweep->points[j].chains.capacity == point->chains.capacity;
             ++j) {
            fprintf(out, "%s%g", j > i ? ", " : "", (double)sweep->points[j].load_factor);
        }
        fputs("</text>\n", out);
    }
    fputs("</g>\n", out);
}

/* The title and legend go between the grid's beginning and its end. `run` is handed on with
   draw_panel(), which gets it back as its untyped context. */
void write_sweep_chart(FILE *out, const struct sweep_run *run) {
    const struct svg_grid grid =
        svg_grid_begin(out, run->count, 2, &panel, header_height,
                       ".spread { stroke: #4c78a8; stroke-width: 2; }\n"
                       ".point { fill: #4c78a8; }\n"
                       ".point.out { fill: #b9b9b9; }\n"
                       ".spread.out { stroke: #cfcfcf; }\n"
                       ".advised { fill: none; stroke: #2e9e5b; stroke-width: 2.5; }\n"
                       ".yours { fill: none; stroke: #d6404e; stroke-width: 2; }\n");
    fputs("<text x=\"20\" y=\"28\" class=\"title\">", out);
    /* The pick's sweep is read only in this branch: when no hash was swept, every pointer in the
       pick is NULL. */
    if (run->pick.chosen != NULL) {
        fputs("Load factor ", out);
        fprintf(out, "%g advised for ", (double)run->pick.chosen->load_factor);
        svg_text(out, run->pick.sweep->hash->name);
    } else {
        fputs("No load factor advised", out);
    }
    fputs("</text>\n", out);
    /* The tolerance is a fraction, shown here as a percentage: 0.05 is written as 5%. */
    fprintf(out,
            "<circle cx=\"26\" cy=\"48\" r=\"4.5\" class=\"point\"/>"
            "<text x=\"40\" y=\"52\" class=\"small\">a load factor: heap bytes per entry, and "
            "ns per hit with its fastest and slowest pass</text>\n"
            "<circle cx=\"26\" cy=\"68\" r=\"4.5\" class=\"point out\"/>"
            "<text x=\"40\" y=\"72\" class=\"small\">kept out: more than %g%% more string "
            "comparisons per hit than at 0.75</text>\n"
            "<circle cx=\"26\" cy=\"88\" r=\"8\" class=\"advised\"/>"
            "<text x=\"40\" y=\"92\" class=\"small\">advised: the fewest bytes of the rest"
            "</text>\n",
            run->tolerance * 100.0);
    /* The square shares the advised row: y 81 plus half its height of 14 is 88, the centre of the
       circle there. */
    if (run->caller_set) {
        fputs(
            "<rect x=\"269\" y=\"81\" width=\"14\" height=\"14\" class=\"yours\"/>"
            "<text x=\"290\" y=\"92\" class=\"small\">your --load-factor</text>\n",
            out);
    }
    svg_grid_end(out, &grid, run->count, draw_panel, run);
}

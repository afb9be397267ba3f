/*
 * The chart of a run (--svg): its sites ranked by the string comparisons
 * of their maps' calls, a bar each, as the text's table ranks them; then,
 * for each poor site, its worst map's chain lengths against uniform
 * hashing's, in the panel that the file mode draws for a hash.
 */
#include <stdio.h>
#include <string.h>

#include "output/chain_panel.h"
#include "output/svg.h"
#include "run/report.h"

enum {
    bars_most = 40,   /* sites drawn as bars; the others are counted */
    panels_most = 12, /* poor sites drawn as panels */
    bar_height = 18,
    bars_top = 76,
    label_left = 20,
    bar_left = 560,
    bar_right = 1060,
};

struct poor_panels {
    const struct run_report *report;
    size_t sites[panels_most]; /* the poor sites' indexes */
};

static void draw_poor(FILE *out, const void *context, size_t index, double x0, double y0) {
    const struct poor_panels *poor = context;
    const size_t number = poor->sites[index];
    const struct run_map *worst = poor->report->sites[number]->worst;
    char title[128];
    snprintf(title, sizeof title, "site %zu: %s", number + 1, worst->row.name);
    chain_panel_draw(out, &worst->result, title, worst->result.size, x0, y0);
}

void write_run_chart(FILE *out, const struct run_report *report) {
    const size_t bars = report->site_count < bars_most ? report->site_count : bars_most;
    struct poor_panels poor = {report, {0}};
    size_t panels = 0;
    double most = 0.0;
    for (size_t i = 0; i < report->site_count; ++i) {
        const struct run_site *site = report->sites[i];
        if (site->poor > 0 && site->worst->unjudged == JUDGED && panels < panels_most) {
            poor.sites[panels++] = i;
        }
        most = site->costed > 0 && site->comparisons > most ? site->comparisons : most;
    }
    const size_t more = report->site_count - bars;
    const size_t header = bars_top + bars * bar_height + (more > 0 ? bar_height : 0) + 24;
    /* Three panels wide whatever the panels, for the bars' labels. */
    char styles[1024];
    snprintf(styles, sizeof styles, ".bar { fill: #4c78a8; }\n.poorbar { fill: #d6404e; }\n%s",
             chain_panel_styles);
    const struct svg_grid grid =
        svg_grid_begin(out, panels > 3 ? panels : 3, 3, &chain_panel_size, header, styles);
    fprintf(out, "<text x=\"%d\" y=\"28\" class=\"title\">", label_left);
    svg_text(out, report->program[0]);
    fprintf(out, ": %zu site%s, ranked by the string comparisons of their maps' calls</text>\n",
            report->site_count, report->site_count == 1 ? "" : "s");
    size_t poor_sites = 0;
    for (size_t i = 0; i < report->site_count; ++i) {
        poor_sites += report->sites[i]->poor > 0 && report->sites[i]->worst->unjudged == JUDGED;
    }
    char drawn[64] = "";
    if (poor_sites > panels) {
        snprintf(drawn, sizeof drawn, " (the first %zu of %zu)", panels, poor_sites);
    }
    fprintf(out,
            "<text x=\"%d\" y=\"50\" class=\"small\">%zu map%s created, %zu poor; red: a site "
            "with a poor map, whose worst map is drawn below%s</text>\n",
            label_left, report->created, report->created == 1 ? "" : "s", report->poor, drawn);
    for (size_t i = 0; i < bars; ++i) {
        const struct run_site *site = report->sites[i];
        const double y = bars_top + (double)i * bar_height;
        char where[2048];
        run_stack_name(where, sizeof where, site->worst, true);
        char label[2100];
        snprintf(label, sizeof label, "%zu %s: %s", i + 1, site->worst->row.name, where);
        /* About 80 characters fit before the bars. */
        if (strlen(label) > 80) {
            size_t cut = 77;
            while (cut > 0 && ((unsigned char)label[cut] & 0xc0) == 0x80) {
                --cut;
            }
            memcpy(label + cut, "...", 4);
        }
        fprintf(out, "<text x=\"%d\" y=\"%.1f\" class=\"small\">", label_left, y + 13);
        svg_text(out, label);
        fputs("</text>\n", out);
        char count[48] = "-";
        if (site->costed > 0) {
            const double width =
                most > 0.0 ? (bar_right - bar_left) * site->comparisons / most : 0.0;
            fprintf(out, "<rect x=\"%d\" y=\"%.1f\" width=\"%.1f\" height=\"%d\" class=\"%s\"/>\n",
                    bar_left, y + 3, width > 1.0 ? width : 1.0, bar_height - 5,
                    site->poor > 0 ? "poorbar" : "bar");
            snprintf(count, sizeof count, site->estimated > 0 ? "about %.3g" : "%.3g",
                     site->comparisons);
        }
        fprintf(out, "<text x=\"%d\" y=\"%.1f\" class=\"tick\">%s</text>\n", bar_right + 8, y + 13,
                count);
    }
    if (more > 0) {
        fprintf(out, "<text x=\"%d\" y=\"%.1f\" class=\"small\">and %zu more site%s</text>\n",
                label_left, bars_top + (double)bars * bar_height + 13, more, more == 1 ? "" : "s");
    }
    if (panels == 0) {
        fprintf(out, "<text x=\"%d\" y=\"%.1f\" class=\"label\">No site is poor.</text>\n",
                label_left, (double)header + 30);
    }
    svg_grid_end(out, &grid, panels, draw_poor, &poor);
}

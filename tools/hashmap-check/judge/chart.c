/*
 * The chart of a judging run: a panel per hash with the observed and the
 * expected fraction of buckets at each chain length, on a log axis, and
 * the verdict in its title.
 */
#include "judge/chart.h"

#include "output/chain_panel.h"
#include "output/svg.h"

/* ---- SVG ------------------------------------------------------------------- */

enum { header_height = 90 };

/* The panel of hash `index`. */
static void draw_panel(FILE *out, const void *context, size_t index, double x0, double y0) {
    const struct judge_run *run = context;
    chain_panel_draw(out, &run->results[index], NULL, run->keys, x0, y0);
}

void write_judge_chart(FILE *out, const struct judge_run *run) {
    const struct svg_grid grid =
        svg_grid_begin(out, run->count, 3, &chain_panel_size, header_height, chain_panel_styles);
    size_t good = 0;
    for (size_t i = 0; i < run->count; ++i) {
        good += !run->results[i].verdict.poor && !run->results[i].verdict.too_few;
    }
    fprintf(out,
            "<text x=\"20\" y=\"28\" class=\"title\">%zu of %zu hashes good on %zu keys, in maps "
            "from hm_create(%zu, hash, %g)</text>\n",
            good, run->count, run->keys, run->buckets, (double)run->load_factor);
    fputs("<text x=\"20\" y=\"50\" class=\"small\">", out);
    if (run->recommended.trusted_keys.chosen != NULL) {
        fputs("For keys your program controls: ", out);
        svg_text(out, run->recommended.trusted_keys.chosen->hash->name);
        fputs(". ", out);
    }
    if (run->recommended.untrusted_keys.chosen != NULL) {
        fputs("For keys from outside: ", out);
        svg_text(out, run->recommended.untrusted_keys.chosen->hash->name);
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
    svg_grid_end(out, &grid, run->count, draw_panel, run);
}

/* What the two charts share: the document's opening, and text made safe. */
#ifndef CHECK_SVG_H
#define CHECK_SVG_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The XML declaration, the <svg> element of that size, the chart's own
 * style rules (CSS, one per line) and a white background. */
void svg_begin(FILE *out, size_t width, size_t height, const char *styles);

/* Text for XML: its markup escaped, and bytes that are not UTF-8, or are
 * control characters, written as U+FFFD, so that a name of any bytes
 * leaves the chart valid. */
void svg_text(FILE *out, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_SVG_H */

/*
 * Writes the opening of an SVG document, and text escaped for it, straight to the caller's stream.
 * svg_begin() leaves the root element open, so the caller must close it after its own content.
 */
#include "svg.h"

#include "utf8.h"

void svg_begin(FILE *out, size_t width, size_t height, const char *styles) {
    fprintf(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%zu\" height=\"%zu\" "
            "viewBox=\"0 0 %zu %zu\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n"
            "<style>\n%s</style>\n"
            "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
            width, height, width, height, styles);
}

void svg_text(FILE *out, const char *text) {
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0';) {
        const size_t length = utf8_sequence(p);
        /* A length of 0 means that no valid sequence starts here. One U+FFFD replaces this single
           byte and reading resumes at the next, so valid text after a stray byte is kept. */
        if (length == 0) {
            fputs("\xef\xbf\xbd", out);
            ++p;
            continue;
        }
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
            if (*p < 0x20) {
                fputs("\xef\xbf\xbd", out); /* XML 1.0 has no control characters */
            } else {
                fwrite(p, 1, length, out);
            }
        }
        p += length;
    }
}

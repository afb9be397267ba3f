/* Figures as the reports write them, and sizes as the options take them. */
#include "output/units.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* NaN is tested first because it compares false with every bound and would otherwise reach the
   last branch. Zero falls under "<1e-300"; 0.00021 prints as "2.1e-04". */
void format_p(char *text, size_t size, double p) {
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
    snprintf(text, size, isnan(ratio) ? "n/a" : ratio < 100.0 ? "%.2f" : "%.0f", ratio);
}

void format_bytes(char *text, size_t size, double bytes) {
    static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    size_t unit = 0;
    /* Stops at the last unit, so a huge figure grows in EiB instead of running past the array.
       1536 becomes 1.5 with unit 1, "1.5 KiB". */
    while (bytes >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1024.0;
        ++unit;
    }
    snprintf(text, size, bytes < 10.0 && unit > 0 ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
}

bool parse_size(const char *text, double *bytes) {
    char *end;
    /* strtod() alone would also take leading blanks, a sign, "inf" and "nan". */
    if (text[0] < '0' || text[0] > '9') {
        return false;
    }
    double value = strtod(text, &end);
    static const char suffixes[] = "KMGT";
    /* strchr() would match the terminating NUL of suffixes, so the end of the text is excluded
       first. */
    const char *suffix = *end != '\0' ? strchr(suffixes, *end) : NULL;
    if (suffix != NULL) {
        /* The place in suffixes gives the power: "2M" is 2 * 2^20 = 2097152. */
        value = ldexp(value, 10 * (int)(suffix - suffixes + 1));
        ++end;
    }
    if (*end != '\0' || !(value >= 1.0) || !isfinite(value)) {
        return false;
    }
    *bytes = value;
    return true;
}

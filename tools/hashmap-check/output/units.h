/* Figures as the reports write them, and sizes as the options take them. */
#ifndef CHECK_UNITS_H
#define CHECK_UNITS_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A p-value as the reports print it: "0.764", "2.1e-09", "<1e-300" or "n/a". */
void format_p(char *text, size_t size, double p);

/* A ratio: "1.00", "2.11", "429", or "n/a". */
void format_ratio(char *text, size_t size, double ratio);

/* Writes `bytes` as "123 MiB" or "1.5 GiB". */
void format_bytes(char *text, size_t size, double bytes);

/* Reads SIZE, a number with an optional K, M, G or T (powers of 1024);
 * false for anything else. */
bool parse_size(const char *text, double *bytes);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_UNITS_H */

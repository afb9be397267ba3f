/*
 * The statistics of hashmap-check: what uniform hashing predicts for the
 * chain lengths of a table, and how far an observed table is from it.
 */
#ifndef CHECK_STATS_H
#define CHECK_STATS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The regularized lower and upper incomplete gamma functions P(a, x) and
 * Q(a, x) = 1 - P(a, x), for a > 0 and x >= 0; NaN outside that range. */
double gamma_p(double a, double x);
double gamma_q(double a, double x);

/* P(X = k) and P(X >= k) for X Poisson-distributed with the given mean. */
double poisson_pmf(size_t k, double mean);
double poisson_tail(size_t k, double mean);

/* The upper tail of the chi-squared distribution with `df` degrees of
 * freedom beyond `chi2`: the p-value of Pearson's test. */
double chi2_p_value(double chi2, double df);

struct chi2_test {
    double chi2;
    int df;         /* bins - 2; below 1 there is nothing to test */
    double p_value; /* NaN when df < 1 */
};

/*
 * Pearson's test of `histogram` (histogram[L] buckets with chains of L
 * entries, L = 0 .. longest, over `buckets` buckets) against Poisson with
 * the given mean; the last bin stands for every length from `longest` up.
 * Neighbouring bins are merged until each expects at least 5 buckets:
 * from the short end up, and what is left at the long end joins the last
 * bin. One degree of freedom goes to the total, one to the estimated mean.
 */
struct chi2_test chi2_poisson(const size_t *histogram, size_t longest, size_t buckets, double mean);

/* String comparisons per successful lookup, sum of L(L+1)/2 over the
 * chains divided by `size`, relative to the 1 + (size - 1) / (2 buckets)
 * that uniform hashing gives: 1 is ideal. */
double probe_ratio(const size_t *histogram, size_t longest, size_t size, size_t buckets);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_STATS_H */

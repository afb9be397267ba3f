/*
 * The statistics of hashmap-check: what uniform hashing predicts for the
 * chains of a table, how far an observed table is from it, and the rule
 * that turns the two into a verdict.
 */
#ifndef CHECK_STATS_H
#define CHECK_STATS_H

#include <stdbool.h>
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
    double chi2;    /* NaN when df < 1 */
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

/*
 * What lookups cost in a table of n distinct keys in m buckets whose chains
 * have lengths L: S = sum of L^2. A successful lookup of a key at place j
 * of its chain makes j string comparisons, (S + n) / (2n) on average over
 * the keys; a lookup that misses, landing in a bucket as the stored keys
 * do, walks the whole chain, S / n. The ideals are their means under
 * uniform hashing, where E[S] = n + n(n - 1) / m.
 */
struct lookup_cost {
    double square_sum; /* S */
    double hit;        /* comparisons per successful lookup */
    double hit_ideal;  /* 1 + (n - 1) / (2m) */
    double miss;       /* comparisons per miss */
    double miss_ideal; /* 1 + (n - 1) / m */
    double p_value;    /* of S, one-sided: see cost_p_value() */
};

struct lookup_cost cost_of_lookups(const size_t *histogram, size_t longest, size_t n, size_t m);

/* The mean, variance and third cumulant of the number of pairs of keys that
 * share a bucket, (S - n) / 2, under uniform hashing of n keys into m buckets. */
struct cumulants {
    double mean;
    double variance;
    double third;
};

struct cumulants shared_pair_cumulants(size_t n, size_t m);

/*
 * The probability that uniform hashing of n distinct keys into m buckets
 * gives a sum of squares of at least `square_sum`: the one-sided test of
 * the hit cost. NaN when S cannot vary (fewer than 2 keys, or 1 bucket).
 */
double cost_p_value(double square_sum, size_t n, size_t m);

/*
 * The probability that uniform hashing of n keys into m buckets gives a
 * longest chain of at least `longest`: 1 - (1 - P(Poisson(n/m) >= longest))^m.
 * The Poisson tail is above the binomial one and chains are negatively
 * related, so this never understates the probability.
 */
double longest_chain_p_value(size_t longest, size_t n, size_t m);

/* The longest chain that uniform hashing stays within in 99 tables of 100:
 * the smallest L with longest_chain_p_value(L + 1, n, m) <= 0.01. */
size_t longest_chain_bound(size_t n, size_t m);

/* A hash is poor when its extra lookup cost is both significant and
 * material, or when its longest chain is one that uniform hashing almost
 * never gives. */
#define CHECK_COST_SIGNIFICANCE 0.001
#define CHECK_DEFAULT_TOLERANCE 0.05 /* hits may cost 5% above the ideal */
#define CHECK_LONGEST_SIGNIFICANCE 1e-6

struct verdict {
    bool costly;     /* cost p < CHECK_COST_SIGNIFICANCE and hit >= (1 + tolerance) ideal */
    bool long_chain; /* longest-chain p < CHECK_LONGEST_SIGNIFICANCE */
    bool poor;       /* either */
    bool too_few;    /* not poor, and no chains of these keys could have made it so */
};

/* Whether some placement of n keys in m buckets would be judged poor: the
 * most extreme one, every key in one chain, is the one both tests weigh
 * most. For a given n, more buckets can only tell more. */
bool chains_can_tell(size_t n, size_t m, double tolerance);

/* The verdict on the lookups of n keys in m buckets. Where even every key
 * in one chain would pass both tests, the keys are too few to tell a poor
 * hash from a good one, and the verdict says so rather than "good". */
struct verdict judge_lookups(const struct lookup_cost *cost, double longest_chain_p, size_t n,
                             size_t m, double tolerance);

#ifdef __cplusplus
}
#endif

#endif /* CHECK_STATS_H */

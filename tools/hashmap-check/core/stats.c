/*
 * The incomplete gamma functions follow the classic split: the power series
 * converges fast for x < a + 1, the continued fraction (evaluated with the
 * modified Lentz method) for x >= a + 1; each gives the other by 1 - value.
 */
#define _DEFAULT_SOURCE /* NOLINT(bugprone-reserved-identifier): asks for lgamma_r() */

#include "core/stats.h"

#include <float.h>
#include <math.h>

/* Near x = a both need a few times sqrt(a) terms; tables of 2^26 buckets give
 * a near 10^7. */
enum { max_terms = 1000000 };
static const double tiny = 1e-300;

/* log Gamma(x), for x > 0. lgamma() writes its sign into a global, which
 * maps judged in threads at once would race on. */
static double log_gamma(double x) {
    int sign;
    return lgamma_r(x, &sign);
}

/* P(a, x) by its series; for x < a + 1. */
static double gamma_p_series(double a, double x) {
    double term = 1.0 / a;
    double sum = term;
    for (int n = 1; n < max_terms; ++n) {
        term *= x / (a + n);
        sum += term;
        if (fabs(term) < fabs(sum) * DBL_EPSILON) {
            break;
        }
    }
    return sum * exp(-x + a * log(x) - log_gamma(a));
}

/* Q(a, x) by its continued fraction; for x >= a + 1. */
static double gamma_q_fraction(double a, double x) {
    double b = x + 1.0 - a;
    double c = 1.0 / tiny;
    double d = 1.0 / b;
    double h = d;
    for (int n = 1; n < max_terms; ++n) {
        const double an = -n * (n - a);
        b += 2.0;
        d = an * d + b;
        d = fabs(d) < tiny ? tiny : d;
        c = b + an / c;
        c = fabs(c) < tiny ? tiny : c;
        d = 1.0 / d;
        const double step = d * c;
        h *= step;
        if (fabs(step - 1.0) < DBL_EPSILON) {
            break;
        }
    }
    return exp(-x + a * log(x) - log_gamma(a)) * h;
}

double gamma_p(double a, double x) {
    if (!(a > 0.0) || !(x >= 0.0)) {
        return NAN;
    }
    if (x == 0.0) {
        return 0.0;
    }
    return x < a + 1.0 ? gamma_p_series(a, x) : 1.0 - gamma_q_fraction(a, x);
}

double gamma_q(double a, double x) {
    if (!(a > 0.0) || !(x >= 0.0)) {
        return NAN;
    }
    if (x == 0.0) {
        return 1.0;
    }
    return x < a + 1.0 ? 1.0 - gamma_p_series(a, x) : gamma_q_fraction(a, x);
}

double poisson_pmf(size_t k, double mean) {
    if (mean == 0.0) {
        return k == 0 ? 1.0 : 0.0;
    }
    const double kd = (double)k;
    return exp(kd * log(mean) - mean - log_gamma(kd + 1.0));
}

/* P(X >= k) = P(k, mean), the lower regularized gamma function. */
double poisson_tail(size_t k, double mean) {
    if (k == 0) {
        return 1.0;
    }
    return mean == 0.0 ? 0.0 : gamma_p((double)k, mean);
}

double chi2_p_value(double chi2, double df) { return gamma_q(df / 2.0, chi2 / 2.0); }

struct chi2_test chi2_poisson(const size_t *histogram, size_t longest, size_t buckets,
                              double mean) {
    struct chi2_test test = {0.0, 0, NAN};
    const double total = (double)buckets;
    double observed = 0.0; /* of the bin being filled */
    double expected = 0.0;
    double last_observed = 0.0; /* of the last closed bin */
    double last_expected = 0.0;
    int bins = 0;
    for (size_t length = 0; length <= longest; ++length) {
        observed += (double)histogram[length];
        expected +=
            total * (length < longest ? poisson_pmf(length, mean) : poisson_tail(length, mean));
        if (expected >= 5.0) {
            if (bins > 0) {
                const double diff = last_observed - last_expected;
                test.chi2 += diff * diff / last_expected;
            }
            last_observed = observed;
            last_expected = expected;
            observed = 0.0;
            expected = 0.0;
            ++bins;
        }
    }
    /* The remainder at the long end joins the last closed bin. */
    last_observed += observed;
    last_expected += expected;
    if (bins > 0) {
        const double diff = last_observed - last_expected;
        test.chi2 += diff * diff / last_expected;
    }
    test.df = bins - 2;
    if (test.df >= 1) {
        test.p_value = chi2_p_value(test.chi2, test.df);
    } else {
        test.chi2 = NAN;
    }
    return test;
}

struct lookup_cost cost_of_lookups(const size_t *histogram, size_t longest, size_t n, size_t m) {
    double square_sum = 0.0;
    for (size_t length = 1; length <= longest; ++length) {
        square_sum += (double)histogram[length] * (double)length * (double)length;
    }
    const double keys = (double)n;
    const double buckets = (double)m;
    struct lookup_cost cost = {square_sum,
                               NAN,
                               1.0 + (keys - 1.0) / (2.0 * buckets),
                               NAN,
                               1.0 + (keys - 1.0) / buckets,
                               cost_p_value(square_sum, n, m)};
    if (n > 0) {
        cost.hit = (square_sum + keys) / (2.0 * keys);
        cost.miss = square_sum / keys;
    }
    return cost;
}

/*
 * P = (S - n) / 2 counts the pairs of keys that share a bucket. Under
 * uniform hashing each of the n(n - 1) / 2 pairs does so with probability
 * 1/m, and any two pairs do so independently, which gives the exact
 * cumulants of P: the mean lambda = n(n - 1) / (2m), the variance
 * lambda (1 - 1/m), and the third cumulant lambda (1 - 1/m)(1 - 2/m) plus
 * n(n - 1)(n - 2)(m - 1) / m^3 from the triangles of pairs (three keys in
 * one bucket).
 */
struct cumulants shared_pair_cumulants(size_t n, size_t m) {
    const double keys = (double)n;
    const double buckets = (double)m;
    struct cumulants pairs;
    pairs.mean = keys * (keys - 1.0) / (2.0 * buckets);
    pairs.variance = pairs.mean * (1.0 - 1.0 / buckets);
    pairs.third = pairs.variance * (1.0 - 2.0 / buckets) + keys * (keys - 1.0) * (keys - 2.0) *
                                                               (buckets - 1.0) /
                                                               (buckets * buckets * buckets);
    return pairs;
}

/*
 * The p-value is the upper tail of the gamma distribution with the three
 * cumulants of P, at P - 1/2 since P is a whole number. Where the table is
 * dense this is the index-of-dispersion test (chi-squared with m - 1
 * degrees of freedom), skew included; where it is sparse it tends to
 * Poisson(lambda), and stays on the safe side of it, where the chi-squared
 * test would give p < 0.001 several times too often.
 */
double cost_p_value(double square_sum, size_t n, size_t m) {
    if (n < 2 || m < 2) {
        return NAN;
    }
    const struct cumulants pairs = shared_pair_cumulants(n, m);
    const double at = (square_sum - (double)n) / 2.0 - 0.5;
    if (!(pairs.third > 0.0)) { /* no skew: the normal limit */
        return 0.5 * erfc((at - pairs.mean) / sqrt(2.0 * pairs.variance));
    }
    const double scale = pairs.third / (2.0 * pairs.variance);
    const double shape = pairs.variance / (scale * scale);
    const double x = (at - pairs.mean) / scale + shape;
    return x <= 0.0 ? 1.0 : gamma_q(shape, x);
}

double longest_chain_p_value(size_t longest, size_t n, size_t m) {
    const double tail = poisson_tail(longest, (double)n / (double)m);
    return -expm1((double)m * log1p(-tail));
}

size_t longest_chain_bound(size_t n, size_t m) {
    size_t length = (size_t)((double)n / (double)m);
    while (length < n && longest_chain_p_value(length + 1, n, m) > 0.01) {
        ++length;
    }
    return length;
}

bool chains_can_tell(size_t n, size_t m, double tolerance) {
    if (n < 2 || m < 2) {
        return false;
    }
    if (longest_chain_p_value(n, n, m) < CHECK_LONGEST_SIGNIFICANCE) {
        return true;
    }
    const double keys = (double)n;
    const double worst_hit = (keys + 1.0) / 2.0;
    const double ideal_hit = 1.0 + (keys - 1.0) / (2.0 * (double)m);
    return cost_p_value(keys * keys, n, m) < CHECK_COST_SIGNIFICANCE &&
           worst_hit >= (1.0 + tolerance) * ideal_hit;
}

struct verdict judge_lookups(const struct lookup_cost *cost, double longest_chain_p, size_t n,
                             size_t m, double tolerance) {
    struct verdict verdict;
    /* A NaN p-value (nothing to test) is never below a threshold. */
    verdict.costly =
        cost->p_value < CHECK_COST_SIGNIFICANCE && cost->hit >= (1.0 + tolerance) * cost->hit_ideal;
    verdict.long_chain = longest_chain_p < CHECK_LONGEST_SIGNIFICANCE;
    verdict.poor = verdict.costly || verdict.long_chain;
    verdict.too_few = !verdict.poor && !chains_can_tell(n, m, tolerance);
    return verdict;
}

/*
 * The incomplete gamma functions follow the classic split: the power series
 * converges fast for x < a + 1, the continued fraction (evaluated with the
 * modified Lentz method) for x >= a + 1; each gives the other by 1 - value.
 */
#include "check_stats.h"

#include <float.h>
#include <math.h>

enum { max_terms = 10000 };
static const double tiny = 1e-300;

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
    return sum * exp(-x + a * log(x) - lgamma(a));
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
    return exp(-x + a * log(x) - lgamma(a)) * h;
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
    return exp(kd * log(mean) - mean - lgamma(kd + 1.0));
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
    }
    return test;
}

double probe_ratio(const size_t *histogram, size_t longest, size_t size, size_t buckets) {
    double comparisons = 0.0;
    for (size_t length = 1; length <= longest; ++length) {
        const double l = (double)length;
        comparisons += (double)histogram[length] * l * (l + 1.0) / 2.0;
    }
    if (size == 0) {
        return 1.0;
    }
    const double ideal = 1.0 + ((double)size - 1.0) / (2.0 * (double)buckets);
    return comparisons / (double)size / ideal;
}

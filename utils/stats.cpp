/*
 * Evaluates normal, chi-square, Gamma, binomial and hypergeometric distributions by polynomials,
 * series and continued fractions. The chi-square tail rests on the normal function for odd degrees
 * of freedom. The chi-square quantile makes a first guess, in one case from the normal quantile,
 * and refines it against the incomplete Gamma ratio, with ln Gamma supplied by the caller. The
 * discrete distributions add logarithms from one growing table and take the exponential last, so
 * large binomials do not overflow on the way.
 */
#include "utils/stats.h"

#include <cmath>
#include <vector>

#include "utils/tools.h"

double logFac(const int num) {
    if (num < 0)
        return -1.0;
    double result = 0.0;
    for (int i = 2; i <= num; i++)
        result += std::log(static_cast<double>(i));
    return result;
}

double Normalz(double z) {
    if (z == 0.0)
        return 0.5;
    // Halving |z| puts the branch points at |z| = 2 and |z| = 6. In each branch w approximates
    // P(|Z| < |z|), which the return turns into a one-sided value: z = -6 gives w = 1 and so
    // exactly 0.
    double y = 0.5 * std::fabs(z);
    double w;
    if (y >= 3.0) {
        w = 1.0;
    } else if (y < 1.0) {
        double s = y * y;
        w = ((((((((0.000124818987 * s - 0.001075204047) * s + 0.005198775019) * s - 0.019198292004) * s +
                 0.059054035642) * s - 0.151968751364) * s + 0.319152932694) * s - 0.5319230073) * s +
             0.797884560593) * y * 2.0;
    } else {
        double t = y - 2.0;
        w = (((((((((((((-0.000045255659 * t + 0.00015252929) * t - 0.000019538132) * t - 0.000676904986) * t +
                       0.001390604284) * t - 0.00079462082) * t - 0.002034254874) * t + 0.006549791214) * t -
                    0.010557625006) * t + 0.011630447319) * t - 0.009279453341) * t + 0.005353579108) * t -
              0.002141268741) * t + 0.000535310849) * t + 0.999936657524;
    }
    return z > 0.0 ? (1.0 + w) * 0.5 : (1.0 - w) * 0.5;
}

namespace {
// e^v, flushed to 0 below e^-20 so that the tail series stays free of denormals.
double bounded_exp(double v) { return v < -20.0 ? 0.0 : std::exp(v); }

const double LOG_SQRT_PI = 0.5723649429247001;
const double INV_SQRT_PI = 0.5641895835477563;
} // namespace

double computePValueChiSquare(double x, int df) {
    if (x <= 0.0 || df <= 0)
        return 1.0;
    double a = 0.5 * x;
    bool even = (df % 2 == 0);
    double y = 0.0;
    if (df > 1)
        y = bounded_exp(-a);
    // With one degree of freedom the statistic is a squared normal, so its tail is twice the
    // normal tail below -sqrt(x); with two it is e^(-x/2). Every two further degrees add one term
    // to this start.
    double s = even ? y : 2.0 * Normalz(-std::sqrt(x));
    if (df <= 2)
        return s;
    double m = 0.5 * (df - 1.0);
    // The added terms are a^z e^-a / Gamma(z + 1), for z from 1 (even df) or 1/2 (odd df) up to m
    // in steps of 1.
    double z = even ? 1.0 : 0.5;
    // Past a = 20 the factor y has been flushed to 0, so each term is formed in logarithms
    // instead, with e holding ln Gamma(z + 1).
    if (a > 20.0) {
        double e = even ? 0.0 : LOG_SQRT_PI;
        double c = std::log(a);
        while (z <= m) {
            e += std::log(z);
            s += bounded_exp(c * z - a - e);
            z += 1.0;
        }
        return s;
    }
    double e = even ? 1.0 : INV_SQRT_PI / std::sqrt(a);
    double c = 0.0;
    // Here e is the current term without its factor e^-a, and c the sum of these. For x = 6 and df
    // = 4, a = 3 and m = 1.5, so only z = 1 runs and the result is (3 + 1) e^-3, about 0.199.
    while (z <= m) {
        e = e * a / z;
        c += e;
        z += 1.0;
    }
    return c * y + s;
}

double ln_gamma(double x) {
    double f = 0.0;
    if (x < 7) {
        double product = 1.0;
        // Uses Gamma(x + 1) = x Gamma(x). For x = 5 the product is 5 * 6 = 30 and x ends at 7,
        // giving ln 720 - ln 30 = ln 24.
        for (double z = x; z < 7; z += 1.0) {
            product *= z;
            x = z + 1.0;
        }
        f = -std::log(product);
    }
    double z = 1.0 / (x * x);
    return f + (x - 0.5) * std::log(x) - x + 0.918938533204673 +
           (((-0.000595238095238 * z + 0.000793650793651) * z - 0.002777777777778) * z + 0.083333333333333) / x;
}

double incomplete_gamma_ratio(double x, double alpha, double ln_gamma_alpha) {
    const double accuracy = 1e-8, overflow = 1e30;
    if (x == 0)
        return 0.0;
    if (x < 0 || alpha <= 0)
        return -1.0;
    double factor = std::exp(alpha * std::log(x) - x - ln_gamma_alpha);
    if (x <= 1 || x < alpha) {
        // Series expansion.
        double term = 1.0, sum = 1.0, r = alpha;
        // In this branch x is below r from the first step, as r starts at alpha + 1, so the terms
        // shrink steadily and the loop ends.
        do {
            r += 1.0;
            term *= x / r;
            sum += term;
        } while (term > accuracy);
        return sum * factor / alpha;
    }
    // Continued fraction.
    double a = 1.0 - alpha, b = a + x + 1.0, t = 0.0;
    // Numerators sit at even places and denominators at odd ones: two successive convergents in
    // pn[0..3], the newest in pn[4] and pn[5]. The shift by two below drops the oldest.
    double pn[6];
    pn[0] = 1.0;
    pn[1] = x;
    pn[2] = x + 1.0;
    pn[3] = x * b;
    double estimate = pn[2] / pn[3];
    for (;;) {
        a += 1.0;
        b += 2.0;
        t += 1.0;
        double an = a * t;
        pn[4] = b * pn[2] - an * pn[0];
        pn[5] = b * pn[3] - an * pn[1];
        if (pn[5] != 0) {
            double r = pn[4] / pn[5];
            double d = std::fabs(estimate - r);
            if (d <= accuracy && d <= accuracy * r)
                return 1.0 - factor * estimate;
            estimate = r;
        }
        for (int i = 0; i < 4; i++)
            pn[i] = pn[i + 2];
        // Dividing all four kept values by the same number leaves every later ratio unchanged.
        if (std::fabs(pn[4]) >= overflow) {
            for (int i = 0; i < 4; i++)
                pn[i] /= overflow;
        }
    }
}

double standard_normal_quantile(double prob) {
    const double a0 = -0.322232431088, a1 = -1, a2 = -0.342242088547, a3 = -0.0204231210245;
    const double a4 = -0.453642210148e-4, b0 = 0.0993484626060, b1 = 0.588581570495;
    const double b2 = 0.531103462366, b3 = 0.103537752850, b4 = 0.0038560700634;
    // The fit covers the smaller tail; symmetry gives the other side through the sign at the end.
    double p = prob < 0.5 ? prob : 1.0 - prob;
    if (p < 1e-20)
        return -9999;
    double y = std::sqrt(std::log(1.0 / (p * p)));
    double z = y + ((((y * a4 + a3) * y + a2) * y + a1) * y + a0) / ((((y * b4 + b3) * y + b2) * y + b1) * y + b0);
    return prob < 0.5 ? -z : z;
}

double chi_square_quantile(double prob, double v, double ln_gamma_half_v, bool *incomplete_gamma_failed) {
    const double e = 0.5e-6, aa = 0.6931471805;
    if (prob < 0.000002 || prob > 0.999998 || v <= 0)
        return -1.0;
    double xx = v / 2.0, c = xx - 1.0;
    const double g = ln_gamma_half_v;
    // A first guess: the small-v tail, the Wilson-Hilferty approximation or, for v of at most
    // 0.32, a few Newton steps on an approximation of the distribution function.
    double ch;
    // This guess keeps the leading term of the distribution function's series and solves it for
    // ch. A value below e is returned without refinement.
    if (v < -1.24 * std::log(prob)) {
        ch = std::pow(prob * xx * std::exp(g + xx * aa), 1.0 / xx);
        if (ch - e < 0)
            return ch;
    } else if (v > 0.32) {
        double x = standard_normal_quantile(prob);
        double p1 = 0.222222 / v;
        ch = v * std::pow(x * std::sqrt(p1) + 1.0 - p1, 3.0);
        if (ch > 2.2 * v + 6)
            ch = -2.0 * (std::log(1.0 - prob) - c * std::log(0.5 * ch) + g);
    } else {
        ch = 0.4;
        double a = std::log(1.0 - prob), q;
        do {
            q = ch;
            double p1 = 1.0 + ch * (4.67 + ch);
            double p2 = ch * (6.73 + ch * (6.66 + ch));
            double t = -0.5 + (4.67 + 2.0 * ch) / p1 - (6.73 + ch * (13.32 + 3.0 * ch)) / p2;
            ch -= (1.0 - std::exp(a + g + 0.5 * ch + c * aa) * p2 / p1) / t;
        } while (std::fabs(q / ch - 1.0) - 0.01 > 0);
    }
    // Refinement by a seventh-order Taylor series step on the incomplete Gamma ratio.
    double q;
    do {
        q = ch;
        double p1 = 0.5 * ch;
        double t = incomplete_gamma_ratio(p1, xx, g);
        // The flag is set here and cleared nowhere, so the caller must start it at false to tell
        // this -1 from the one for arguments out of range.
        if (t < 0) {
            if (incomplete_gamma_failed)
                *incomplete_gamma_failed = true;
            return -1.0;
        }
        double p2 = prob - t;
        // t is the plain Newton step, the probability still missing divided by the chi-square
        // density at ch; s1 to s6 supply its higher-order corrections.
        t = p2 * std::exp(xx * aa + g + p1 - c * std::log(ch));
        double b = t / ch;
        double a = 0.5 * t - b * c;
        double s1 = (210 + a * (140 + a * (105 + a * (84 + a * (70 + 60 * a))))) / 420;
        double s2 = (420 + a * (735 + a * (966 + a * (1141 + 1278 * a)))) / 2520;
        double s3 = (210 + a * (462 + a * (707 + 932 * a))) / 2520;
        double s4 = (252 + a * (672 + 1182 * a) + c * (294 + a * (889 + 1740 * a))) / 5040;
        double s5 = (84 + 264 * a + c * (175 + 606 * a)) / 2520;
        double s6 = (120 + c * (346 + 127 * c)) / 5040;
        ch += t * (1 + 0.5 * t * s1 - b * c * (s1 - b * (s2 - b * (s3 - b * (s4 - b * (s5 - b * s6))))));
    } while (std::fabs(q / ch - 1.0) > e);
    return ch;
}

double binomial_coefficient_log(unsigned int n, unsigned int k) {
    // Entry i holds ln i; entry 0 is a filler that no sum reads.
    static std::vector<double> log_table = {0.0, 0.0};
    if (k > n)
        return 0.0;
    while (log_table.size() <= n)
        log_table.push_back(std::log(static_cast<double>(log_table.size())));
    // Taking the larger of k and n - k keeps the sum short. For n = 5 and k = 2, m = 3 and the sum
    // is ln(4/1) + ln(5/2) = ln 10.
    unsigned int m = k > n - k ? k : n - k;
    double result = 0.0;
    for (unsigned int j = 1; j <= n - m; j++)
        result += log_table[m + j] - log_table[j];
    return result;
}

double binomial_dist(unsigned int k, unsigned int n, double p) {
    // Needed before the logarithm, whose 0 for k > n would otherwise read as ln 1.
    if (k > n)
        return 0.0;
    // A power of zero contributes a factor 1 even where p or 1 - p is 0 (0 * ln 0 would be NaN).
    double log_prob = binomial_coefficient_log(n, k);
    if (k > 0)
        log_prob += k * std::log(p);
    if (n - k > 0)
        log_prob += (n - k) * std::log(1.0 - p);
    return std::exp(log_prob);
}

double hypergeometric_dist(unsigned int k, unsigned int n, unsigned int K, unsigned int N) {
    if (N < n || K > N)
        outError("Invalid parameters for hypergeometric distribution.");
    // This also covers k > n: n - k then wraps to a huge unsigned number, which N - K stays below
    // whenever k <= K.
    if (K < k || N - K < n - k)
        return 0.0;
    return std::exp(binomial_coefficient_log(K, k) + binomial_coefficient_log(N - K, n - k) -
                    binomial_coefficient_log(N, n));
}

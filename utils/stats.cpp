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
    double s = even ? y : 2.0 * Normalz(-std::sqrt(x));
    if (df <= 2)
        return s;
    double m = 0.5 * (df - 1.0);
    double z = even ? 1.0 : 0.5;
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
    while (z <= m) {
        e = e * a / z;
        c += e;
        z += 1.0;
    }
    return c * y + s;
}

double binomial_coefficient_log(unsigned int n, unsigned int k) {
    static std::vector<double> log_table = {0.0, 0.0};
    if (k > n)
        return 0.0;
    while (log_table.size() <= n)
        log_table.push_back(std::log(static_cast<double>(log_table.size())));
    unsigned int m = k > n - k ? k : n - k;
    double result = 0.0;
    for (unsigned int j = 1; j <= n - m; j++)
        result += log_table[m + j] - log_table[j];
    return result;
}

double binomial_dist(unsigned int k, unsigned int n, double p) {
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
    if (K < k || N - K < n - k)
        return 0.0;
    return std::exp(binomial_coefficient_log(K, k) + binomial_coefficient_log(N - K, n - k) -
                    binomial_coefficient_log(N, n));
}

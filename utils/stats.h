// Small statistical functions shared by the model tests, the topology tests, the
// sampling of polymorphic states and the Gamma rate categories of both likelihood engines.
#ifndef MORVANE_UTILS_STATS_H
#define MORVANE_UTILS_STATS_H

// ln(n!) as a sum of logarithms; 0 for n = 0 and -1 for negative n.
double logFac(const int num);

// Standard normal distribution function, a piecewise polynomial approximation accurate to
// about 1e-7 (exactly 0 or 1 beyond |z| >= 6).
double Normalz(double z);

// Upper-tail probability P(X^2 >= x) of the chi-square distribution with df degrees of
// freedom; 1 when x <= 0 or df <= 0.
double computePValueChiSquare(double x, int df);

// ln Gamma(x) for x > 0: Stirling's series after shifting the argument up to at least 7.
double ln_gamma(double x);

// The regularised lower incomplete Gamma ratio P(alpha, x), given ln Gamma(alpha), by its
// series below max(1, alpha) and its continued fraction above, each run until a term (or the
// change of the fraction) falls below 1e-8. 0 at x = 0; -1 for x < 0 or alpha <= 0.
double incomplete_gamma_ratio(double x, double alpha, double ln_gamma_alpha);

// Standard normal quantile, a rational approximation; -9999 in the far tails (prob or 1 - prob
// below 1e-20).
double standard_normal_quantile(double prob);

// Chi-square quantile with v degrees of freedom, given ln Gamma(v / 2) (which the caller
// computes, as its own ln Gamma defines it). -1 for prob outside [2e-6, 0.999998] or v <= 0,
// and -1 with incomplete_gamma_failed set when the incomplete Gamma ratio of a refinement
// step is not defined.
double chi_square_quantile(double prob, double v, double ln_gamma_half_v, bool *incomplete_gamma_failed = nullptr);

// ln binom(n, k); 0 when k > n. Keeps a process-wide table of logarithms that grows without
// a lock: call it from one thread at a time.
double binomial_coefficient_log(unsigned int n, unsigned int k);

// binom(n, k) p^k (1 - p)^(n - k); 0 when k > n.
double binomial_dist(unsigned int k, unsigned int n, double p);

// Probability of k successes in n draws without replacement from N items of which K are
// successes. Fatal error when N < n or K > N.
double hypergeometric_dist(unsigned int k, unsigned int n, unsigned int K, unsigned int N);

#endif

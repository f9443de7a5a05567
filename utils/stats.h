// Small statistical functions shared by the model tests, the topology tests and the
// sampling of polymorphic states.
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

// ln binom(n, k); 0 when k > n. Keeps a process-wide table of logarithms that grows without
// a lock: call it from one thread at a time.
double binomial_coefficient_log(unsigned int n, unsigned int k);

// binom(n, k) p^k (1 - p)^(n - k); 0 when k > n.
double binomial_dist(unsigned int k, unsigned int n, double p);

// Probability of k successes in n draws without replacement from N items of which K are
// successes. Fatal error when N < n or K > N.
double hypergeometric_dist(unsigned int k, unsigned int n, unsigned int K, unsigned int N);

#endif

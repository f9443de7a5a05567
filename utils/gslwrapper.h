// The standard normal distribution and binomial and multinomial draws.
//
// The normal-distribution functions are the GNU Scientific Library's own
// (gsl_cdf_ugaussian_P, gsl_cdf_ugaussian_Q, gsl_cdf_ugaussian_Pinv, gsl_ran_ugaussian_pdf),
// available through this header. The two draws run GSL's algorithms with the program's own
// random streams as the source of uniform deviates: every deviate is random_double(stream),
// and a null stream means the global stream.
#ifndef MORVANE_UTILS_GSLWRAPPER_H
#define MORVANE_UTILS_GSLWRAPPER_H

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>

#include <cstddef>

#include "prng/lcg64.h"

// Number of successes in n trials of success probability p.
unsigned int gsl_ran_binomial(double p, unsigned int n, GeneratorStream *rstream);

// Counts of N trials over K categories of the given (not necessarily normalised) weights.
void gsl_ran_multinomial(size_t K, unsigned int N, const double p[], unsigned int n[], GeneratorStream *rstream);

#endif

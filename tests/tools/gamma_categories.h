// The category rates of a discrete Gamma distribution, computed independently of the program
// (Boost's incomplete gamma functions), for tests that build their own models. Compiled once in
// tests/tools/simulated_alignment.cpp: Boost's special functions take seconds to parse.
#ifndef MORVANE_TESTS_TOOLS_GAMMA_CATEGORIES_H
#define MORVANE_TESTS_TOOLS_GAMMA_CATEGORIES_H

#include <vector>

namespace simulated {

// The means of the ncat equal-probability categories of a Gamma distribution of mean 1.
std::vector<double> gammaCategoryMeans(double shape, int ncat = 4);

} // namespace simulated

#endif

// Entry points of the library that are not tied to a tree: the effectiveness test, the
// thread setting, version and citation texts, and a debugging hook.
#ifndef MORVANE_VERRIN_FERROW_FERROW_H
#define MORVANE_VERRIN_FERROW_FERROW_H

#include <string>

#include "verrin/alignment/alignment.h"
#include "verrin/utils/params.h"

namespace verrin {

constexpr int VERRIN_VERSION_MAJOR = 1;
constexpr int VERRIN_VERSION_MINOR = 1;

// Whether the samples are close enough to the reference for the library's algorithms.
bool isEffective(const Alignment &aln, double max_subs_per_site, double mean_subs_per_site);

// Thread count of the parallel regions; 0 or less keeps the runtime's choice.
void setNumThreads(int num_threads);

int countPhysicalCPUCores();

std::string getVersion();
std::string getCitations();

void testing(Params &params);

} // namespace verrin

#endif

/*
 * Tests whether an alignment is close enough to its reference, sets up OpenMP, and supplies the
 * version and citation texts. The functions do not call one another; what outlasts a call is the
 * OpenMP setting and verbose_mode, which testing raises to VB_DEBUG and setNumThreads reads before
 * printing.
 */
#include "verrin/ferrow/ferrow.h"

#include <omp.h>

#include <cassert>
#include <iostream>
#include <stdexcept>

namespace verrin {

bool isEffective(const Alignment &aln, double max_subs_per_site, double mean_subs_per_site) {
    const size_t seq_length = aln.ref_seq.size();
    const size_t num_seqs = aln.data.size();
    if (seq_length == 0) throw std::invalid_argument("Empty reference genome!");
    if (num_seqs < 3) throw std::invalid_argument("Empty alignment or the number of sequences is less than 3!");
    if (mean_subs_per_site > max_subs_per_site)
        throw std::invalid_argument("max_subs_per_site must not be fewer than mean_subs_per_site!");
    const double max_mutations = seq_length * max_subs_per_site;
    // The mean is tested as one budget shared by the samples, so the loop can stop early. With
    // 1000 sites, a mean of 0.02 and 5 samples it is 100: sizes 30, 30, 30 and 20 bring it to -10,
    // and the fifth is not read.
    double budget = seq_length * mean_subs_per_site * num_seqs;
    assert(num_seqs > 0);
    assert(max_mutations > 0);
    assert(max_subs_per_site >= mean_subs_per_site);
    for (const Sequence &sequence : aln.data) {
        const double num_mutations = static_cast<double>(sequence.size());
        if (num_mutations > max_mutations) return false;
        budget -= num_mutations;
        if (budget < 0) return false;
    }
    return true;
}

void setNumThreads(int num_threads) {
    std::string message = "OpenMP: ";
    const int cores = omp_get_num_procs();
    if (num_threads <= 0) {
        message += "auto-detect threads";
    } else {
        omp_set_num_threads(num_threads);
        message += std::to_string(num_threads) + " threads";
    }
    message += " (" + std::to_string(cores) + " CPU cores detected)";
    if (cores < num_threads)
        throw std::invalid_argument("\nYou have specified more threads than CPU cores available!");
    // A parallel region nested in another gets one thread, so thread counts do not multiply.
    omp_set_max_active_levels(1);
    if (verbose_mode > VB_QUIET) std::cout << message << std::endl;
}

int countPhysicalCPUCores() { return omp_get_num_procs(); }

std::string getVersion() {
    return "Verrin " + std::to_string(VERRIN_VERSION_MAJOR) + "." + std::to_string(VERRIN_VERSION_MINOR) + ".0";
}

std::string getCitations() { return "To be updated..."; }

void testing(Params &params) {
    verbose_mode = VB_DEBUG;
    std::cout << params.aln_path << std::endl;
}

} // namespace verrin

// Statistics of the site patterns that need no tree: the saturated log-likelihood, log
// multinomial probabilities of pattern counts, the chi-square tail and pairwise summary
// statistics of two DNA sequences.
#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "utils/stats.h"

void Alignment::computeExpectedCounts(const double *log_lh, size_t num_patterns, int num_sites,
                                      std::vector<int> &counts) {
    counts.assign(num_patterns, 0);
    if (num_patterns == 0)
        return;
    // The largest log-likelihood is taken out before exponentiating, so that very negative
    // values do not all underflow to zero.
    const double max_logl = *std::max_element(log_lh, log_lh + num_patterns);
    std::vector<double> weight(num_patterns);
    double sum = 0.0;
    for (size_t p = 0; p < num_patterns; p++) {
        weight[p] = std::exp(log_lh[p] - max_logl);
        sum += weight[p];
    }
    double carried = 0.0;
    for (size_t p = 0; p < num_patterns; p++) {
        const double expected = weight[p] * num_sites / sum;
        const double current = expected + carried;
        counts[p] = static_cast<int>(std::floor(current + 0.5));
        carried = current - counts[p];
    }
}

double Alignment::computeUnconstrainedLogL() {
    const double nsite = getNSite();
    double logl = 0.0;
    for (const Pattern &pat : *this)
        logl += pat.frequency * (std::log(static_cast<double>(pat.frequency)) - std::log(nsite));
    return logl;
}

namespace {

// ln N! - sum ln k_p! + sum k_p ln q_p, with q_p = reference_freq[p] / N.
double log_multinomial(int nsite, const std::vector<int> &counts, const std::vector<int> &reference_freq) {
    double prob = logFac(nsite);
    for (size_t p = 0; p < counts.size(); p++) {
        prob -= logFac(counts[p]);
        if (counts[p] != 0)
            prob += counts[p] * std::log(static_cast<double>(reference_freq[p]) / nsite);
    }
    return prob;
}

} // namespace

double Alignment::multinomialProb(std::vector<int> &pattern_freq) {
    ASSERT(size() == pattern_freq.size());
    std::vector<int> freq;
    getPatternFreq(freq);
    return log_multinomial(getNSite(), pattern_freq, freq);
}

void Alignment::multinomialProb(std::vector<double> logLL, double &prob) {
    if (logLL.empty())
        outError("Error: log likelihood of patterns are not given!");
    const size_t patNum = getNPattern();
    ASSERT(logLL.size() == patNum);
    multinomialProb(logLL.data(), prob);
}

void Alignment::multinomialProb(double *logLL, double &prob) {
    const int nsite = getNSite();
    std::vector<int> expected;
    computeExpectedCounts(logLL, size(), nsite, expected);
    std::vector<int> freq;
    getPatternFreq(freq);
    prob = log_multinomial(nsite, expected, freq);
}

void Alignment::multinomialProb(Alignment &refAlign, double &prob) {
    // Alignments of different lengths are a user's combination (-mprob), not an invariant.
    const int nsite = getNSite();
    if (nsite != refAlign.getNSite())
        outError("The alignment has " + std::to_string(nsite) + " sites but the reference alignment has " +
                 std::to_string(refAlign.getNSite()) + " sites; the multinomial probability needs the same number");
    std::vector<int> counts, reference_freq;
    getPatternFreq(counts);
    for (const Pattern &pat : *this) {
        PatternLookup::const_iterator found = refAlign.pattern_lookup.find(pat);
        if (found == refAlign.pattern_lookup.end())
            outError("Pattern in the current alignment is not found in the reference alignment!");
        reference_freq.push_back(refAlign[found->second].frequency);
    }
    prob = log_multinomial(nsite, counts, reference_freq);
}

double Alignment::chi2prob(int deg, double chi2) {
    // The error value of the incomplete Gamma ratio (-1) passes through as 2.
    if (chi2 < 0.0 || deg <= 0)
        return 2.0;
    if (chi2 == 0.0)
        return 1.0;
    return boost::math::gamma_q(deg / 2.0, chi2 / 2.0);
}

std::vector<float> Alignment::computeSummaryStats(int seq1_idx, int seq2_idx) {
    ASSERT(seq1_idx < getNSeq());
    ASSERT(seq2_idx < getNSeq());
    // Slot of the pair (first state, second state), A C G T.
    static const int pair_slot[4][4] = {{0, 14, 15, 16}, {20, 1, 18, 17}, {21, 24, 2, 19}, {22, 23, 25, 3}};
    static const int transversions[] = {14, 20, 16, 22, 24, 18, 19, 25};
    static const int transitions[] = {15, 21, 17, 23};
    std::vector<float> stats(26, 0.0f);
    for (const Pattern &pat : *this) {
        const PML::StateType a = pat[seq1_idx], b = pat[seq2_idx];
        if (a > 3 || b > 3)
            throw std::string("Sequence contains other characters than A, C, G, T");
        // Sites count, so that the shares of each group add up to 1.
        const float freq = static_cast<float>(pat.frequency);
        stats[4 + a] += freq;
        stats[8 + b] += freq;
        stats[pair_slot[a][b]] += freq;
    }
    for (int slot : transversions)
        stats[12] += stats[slot];
    for (int slot : transitions)
        stats[13] += stats[slot];
    const float nsite = static_cast<float>(getNSite());
    for (float &value : stats)
        value /= nsite;
    return stats;
}

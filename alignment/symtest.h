// Results of the matched-pair tests of symmetry (Alignment::doSymTest): one record per pair
// of sequences and one summary per test and alignment.
#ifndef MORVANE_ALIGNMENT_SYMTEST_H
#define MORVANE_ALIGNMENT_SYMTEST_H

#include <limits>
#include <ostream>

// The summary of one test over all pairs of sequences of one alignment.
struct SymTestResult {
    int significant_pairs = 0;   // pairs whose p-value is below the cut-off
    int included_pairs = 0;      // pairs whose p-value was computed
    int excluded_pairs = 0;      // pairs for which the test was not made
    double max_stat = -1.0;      // largest statistic among the included pairs
    double pvalue_binom = -1.0;  // binomial p-value of the significant pairs
    double pvalue_maxdiv = 1.0;  // p-value of the most divergent pair
    double pvalue_perm = 0.0;    // permutation p-value, filled in by the caller
    // How the summary is read and written, set by the test from the alignment's settings:
    // 1 (--bisymtest) takes the binomial p-value, 2 the maximum test's, 0 requests no test.
    int symtest = 0;
    // Data sets tested (the input and its shuffles); above 1 adds the permutation columns.
    int symtest_shuffle = 1;
    // Cut-off below which a p-value is significant.
    double symtest_pcutoff = 0.05;

    // The binomial p-value: P(X >= significant pairs) for X ~ Binomial(included pairs,
    // cut-off); 1 without a significant pair.
    void computePvalue(double cutoff);
    // The p-value the settings choose: binomial with --bisymtest, else the maximum test's.
    double chosenPvalue() const { return symtest == 1 ? pvalue_binom : pvalue_maxdiv; }
};

// Significant pairs, non-significant pairs and the chosen p-value (binomial with
// --bisymtest, maximum test otherwise); with more than one run also the maximum statistic
// and the permutation p-value. Comma-separated, in the stream's number format, no newline.
std::ostream &operator<<(std::ostream &out, const SymTestResult &res);

// The statistics of one pair of sequences; NaN marks a test that was not made.
struct SymTestStat {
    int part = 0;  // partition index (set by the partitioned alignment)
    int seq1 = 0;
    int seq2 = 0;
    double chi2_sym = 0.0;
    double chi2_marsym = std::numeric_limits<double>::quiet_NaN();
    double chi2_intsym = std::numeric_limits<double>::quiet_NaN();
    double pval_sym = std::numeric_limits<double>::quiet_NaN();
    double pval_marsym = std::numeric_limits<double>::quiet_NaN();
    double pval_intsym = std::numeric_limits<double>::quiet_NaN();
};

#endif

// Matched-pair tests of symmetry, marginal symmetry and internal symmetry for every pair of
// sequences, summarised per alignment: significant pairs, a binomial p-value, the p-value of
// the most divergent pair and the largest statistic (for permutation p-values).
#include <Eigen/Dense>
#include <boost/math/distributions/binomial.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/symtest.h"
#include "utils/random.h"
#include "utils/shuffle.h"

void SymTestResult::computePvalue(double cutoff) {
    if (significant_pairs < 1) {
        pvalue_binom = 1.0;
        return;
    }
    const boost::math::binomial_distribution<double> binomial(included_pairs, cutoff);
    pvalue_binom = boost::math::cdf(boost::math::complement(binomial, significant_pairs - 1));
}

std::ostream &operator<<(std::ostream &out, const SymTestResult &res) {
    out << res.significant_pairs << "," << res.included_pairs - res.significant_pairs << ",";
    // --bisymtest reports the binomial p-value, the other symmetry-test options the maximum test.
    out << res.chosenPvalue();
    if (res.symtest_shuffle > 1)
        out << "," << res.max_stat << "," << res.pvalue_perm;
    return out;
}

namespace {

// The outcome of the three tests on one pair of sequences.
struct PairOutcome {
    SymTestStat stat;
    double divergence = 0.0;
    bool symmetry_made = false;
    bool marginal_made = false;
    bool internal_made = false;
};

// Adds one pair's outcome of a test to its summary.
void count_pair(SymTestResult &res, bool made, double stat, double pvalue, double cutoff) {
    if (!made) {
        res.excluded_pairs++;
        return;
    }
    if (pvalue < cutoff)
        res.significant_pairs++;
    res.included_pairs++;
    if (stat > res.max_stat)
        res.max_stat = stat;
}

} // namespace

void Alignment::doSymTest(size_t result_index, std::vector<SymTestResult> &sym, std::vector<SymTestResult> &marsym,
                          std::vector<SymTestResult> &intsym, GeneratorStream *rstream,
                          std::vector<SymTestStat> *stats) {
    const double cutoff = settings.symtest_pcutoff;
    const bool keep_zero = settings.symtest_keep_zero;
    const int nseq = getNSeq();
    const int m = num_states;
    SymTestResult res_sym, res_marsym, res_intsym;

    // A permutation run shuffles, site by site, which sequence holds which entry.
    std::vector<std::vector<PML::StateType>> columns;
    if (rstream) {
        const int nsite = getNSite();
        columns.reserve(nsite);
        for (int site = 0; site < nsite; site++) {
            columns.push_back((*this)[site_to_pattern[site]]);
            my_random_shuffle(columns.back().begin(), columns.back().end(), rstream);
        }
    }

    // p = 1 - P(df / 2, x / 2), and 1 for a statistic of 0 or less.
    auto chi_square_pvalue = [this](double x, int df) { return x <= 0.0 ? 1.0 : chi2prob(df, x); };

    // The pairs are independent: their statistics are computed in parallel and then taken
    // in pair order, so that the results do not depend on the number of threads.
    const int64_t npairs = static_cast<int64_t>(nseq) * (nseq - 1) / 2;
    std::vector<PairOutcome> outcome(npairs);
#pragma omp parallel for schedule(dynamic)
    for (int s1 = 0; s1 < nseq - 1; s1++) {
        std::vector<double> N(static_cast<size_t>(m) * m);
        for (int s2 = s1 + 1; s2 < nseq; s2++) {
            PairOutcome &out = outcome[static_cast<int64_t>(s1) * (2 * nseq - s1 - 1) / 2 + (s2 - s1 - 1)];
            out.stat.seq1 = s1;
            out.stat.seq2 = s2;

            // The pair count matrix over the sites where both hold ordinary states.
            std::fill(N.begin(), N.end(), 0.0);
            const PML::StateType nstates = static_cast<PML::StateType>(m);
            if (rstream) {
                for (const std::vector<PML::StateType> &col : columns)
                    if (col[s1] < nstates && col[s2] < nstates)
                        N[col[s1] * m + col[s2]] += 1.0;
            } else {
                for (const Pattern &pat : *this)
                    if (pat[s1] < nstates && pat[s2] < nstates)
                        N[pat[s1] * m + pat[s2]] += pat.frequency;
            }
            double total = 0.0, trace = 0.0;
            for (int i = 0; i < m; i++) {
                trace += N[i * m + i];
                for (int j = 0; j < m; j++)
                    total += N[i * m + j];
            }
            out.divergence = total > 0.0 ? (total - trace) / total : 0.0;

            // Test of symmetry: state pairs never seen in either order carry no information.
            int df = m * (m - 1) / 2;
            bool valid = true;
            double S = 0.0;
            for (int i = 0; i < m; i++)
                for (int j = i + 1; j < m; j++) {
                    const double denominator = N[i * m + j] + N[j * m + i];
                    if (denominator == 0.0) {
                        df--;
                        if (keep_zero)
                            valid = false;
                        continue;
                    }
                    const double difference = N[i * m + j] - N[j * m + i];
                    S += difference * difference / denominator;
                }
            out.stat.chi2_sym = S;
            out.symmetry_made = valid && df != 0;
            if (out.symmetry_made)
                out.stat.pval_sym = chi_square_pvalue(S, df);

            // Test of marginal symmetry on the first m - 1 row and column sums.
            const int k = m - 1;
            Eigen::VectorXd d(k);
            Eigen::MatrixXd V(k, k);
            for (int i = 0; i < k; i++) {
                double row = 0.0, col = 0.0;
                for (int j = 0; j < m; j++) {
                    row += N[i * m + j];
                    col += N[j * m + i];
                }
                d(i) = row - col;
                for (int j = 0; j < k; j++)
                    V(i, j) = (i == j ? row + col : 0.0) - (N[i * m + j] + N[j * m + i]);
            }
            const Eigen::FullPivLU<Eigen::MatrixXd> lu(V);
            if (!lu.isInvertible())
                continue;
            const double SM = d.dot(lu.solve(d));
            out.stat.chi2_marsym = SM;
            out.stat.pval_marsym = chi_square_pvalue(SM, k);
            out.marginal_made = true;

            // Test of internal symmetry: what symmetry adds to marginal symmetry.
            const double SI = S - SM;
            out.stat.chi2_intsym = SI;
            const int df_internal = df - k;
            if (df_internal >= 1 && out.symmetry_made) {
                out.stat.pval_intsym = chi_square_pvalue(SI, df_internal);
                out.internal_made = true;
            }
        }
    }

    if (stats)
        stats->reserve(stats->size() + npairs);
    double max_divergence = 0.0;
    for (const PairOutcome &out : outcome) {
        count_pair(res_sym, out.symmetry_made, out.stat.chi2_sym, out.stat.pval_sym, cutoff);
        count_pair(res_marsym, out.marginal_made, out.stat.chi2_marsym, out.stat.pval_marsym, cutoff);
        count_pair(res_intsym, out.internal_made, out.stat.chi2_intsym, out.stat.pval_intsym, cutoff);
        if (stats)
            stats->push_back(out.stat);
        // Maximum test: the most divergent pair, ties broken at random.
        bool take_over = false;
        if (out.divergence > max_divergence) {
            max_divergence = out.divergence;
            take_over = true;
        } else if (out.divergence == max_divergence) {
            take_over = random_double(rstream) < 0.5;
        }
        if (take_over) {
            res_sym.pvalue_maxdiv = out.stat.pval_sym;
            res_marsym.pvalue_maxdiv = out.stat.pval_marsym;
            res_intsym.pvalue_maxdiv = out.stat.pval_intsym;
        }
    }
    for (SymTestResult *res : {&res_sym, &res_marsym, &res_intsym}) {
        res->computePvalue(cutoff);
        res->symtest = settings.symtest;
        res->symtest_shuffle = settings.symtest_shuffle;
        res->symtest_pcutoff = cutoff;
    }
    sym[result_index] = res_sym;
    marsym[result_index] = res_marsym;
    intsym[result_index] = res_intsym;
}

// Tests of symmetry: a hand-computed pair, edge cases of the three tests, and a plain second
// implementation (closed-form chi-square tails, Cramer's rule, explicit shuffles) that the
// pair statistics, summaries and permutation runs must match for 1 and 4 threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/symtest.h"
#include "tests/alignment/alignment_fixtures.h"
#include "utils/params.h"
#include "utils/random.h"

namespace {

// Upper tail of the chi-square distribution by its closed forms.
double chi_square_tail(double x, int df) {
    // Besides zero this covers a negative argument, which can arise because the internal statistic
    // is a difference; sqrt(h) below would otherwise be NaN.
    if (x <= 0.0)
        return 1.0;
    const double h = x / 2;
    double sum = 0.0;
    // For even df the tail is exp(-h) times the first df / 2 terms of the series h^k / k!. With x
    // = 6 and df = 4, h is 3 and the sum is 1 + 3, which gives 4 * exp(-3).
    if (df % 2 == 0) {
        double term = 1.0;
        for (int k = 0; k < df / 2; k++) {
            sum += term;
            term *= h / (k + 1);
        }
        return std::exp(-h) * sum;
    }
    // For odd df the terms are h^(k - 0.5) / Gamma(k + 0.5) from k = 1 on, each made from the one
    // before. With df = 1 the loop does not run and erfc(sqrt(h)) alone remains; with df = 3 there
    // is one term.
    double term = std::sqrt(h) / std::tgamma(1.5);
    for (int k = 1; k <= (df - 1) / 2; k++) {
        sum += term;
        term *= h / (k + 0.5);
    }
    return std::erfc(std::sqrt(h)) + std::exp(-h) * sum;
}

// The flags tell whether each test could be made. The statistic of symmetry is stored even when
// its flag is false, so a caller must look at the flag and not at the number.
struct PairReference {
    SymTestStat stat;
    double divergence = 0.0;
    bool sym = false, mar = false, internal = false;
};

// The three DNA tests of one pair from the site columns.
PairReference reference_pair(const std::vector<std::vector<PML::StateType>> &columns, int s1, int s2,
                             bool keep_zero) {
    double N[4][4] = {};
    // States from 4 on are gaps and ambiguity codes. Such a site is skipped for this pair only and
    // still counts for pairs in which both sequences show a plain base.
    for (const std::vector<PML::StateType> &col : columns)
        if (col[s1] < 4 && col[s2] < 4)
            N[col[s1]][col[s2]] += 1;
    PairReference r;
    r.stat.seq1 = s1;
    r.stat.seq2 = s2;
    double total = 0, trace = 0;
    for (int i = 0; i < 4; i++) {
        trace += N[i][i];
        for (int j = 0; j < 4; j++)
            total += N[i][j];
    }
    // The share of sites with unlike bases; a pair without a common site gets 0 instead of 0 / 0.
    r.divergence = total > 0 ? (total - trace) / total : 0.0;
    // One degree of freedom for each of the six unordered pairs of unlike bases. A pair seen in
    // neither direction would give 0 / 0, so it is left out of the sum and takes its degree of
    // freedom with it.
    int df = 6;
    bool zero = false;
    double S = 0;
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++) {
            if (N[i][j] + N[j][i] == 0) {
                df--;
                zero = true;
                continue;
            }
            S += (N[i][j] - N[j][i]) * (N[i][j] - N[j][i]) / (N[i][j] + N[j][i]);
        }
    r.stat.chi2_sym = S;
    // No test is possible when all six pairs are unseen. Under keep_zero a single unseen pair is
    // already enough to exclude it.
    r.sym = df > 0 && !(keep_zero && zero);
    if (r.sym)
        r.stat.pval_sym = chi_square_tail(S, df);
    // Only three of the four states are used: the row minus column differences add up to zero over
    // all four, so the full matrix would be singular. The diagonal of V is row + column - 2 N(i,
    // i), and the other entries are -(N(i, j) + N(j, i)).
    double d[3], V[3][3];
    for (int i = 0; i < 3; i++) {
        double row = 0, col = 0;
        for (int j = 0; j < 4; j++) {
            row += N[i][j];
            col += N[j][i];
        }
        d[i] = row - col;
        for (int j = 0; j < 3; j++)
            V[i][j] = (i == j ? row + col : 0) - N[i][j] - N[j][i];
    }
    const double det = V[0][0] * (V[1][1] * V[2][2] - V[1][2] * V[2][1]) -
                       V[0][1] * (V[1][0] * V[2][2] - V[1][2] * V[2][0]) +
                       V[0][2] * (V[1][0] * V[2][1] - V[1][1] * V[2][0]);
    // V holds whole numbers, so its determinant is one too, and the threshold merely separates 0
    // from values of at least 1 in size. Returning here leaves both the marginal and the internal
    // test unmade.
    if (std::fabs(det) < 1e-9)
        return r;
    // Cramer's rule for V x = d.
    double x[3];
    // For x[k], column k of V is replaced by d and the determinant of the result is divided by
    // that of V.
    for (int k = 0; k < 3; k++) {
        double M[3][3];
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                M[i][j] = j == k ? d[i] : V[i][j];
        x[k] = (M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0])) /
               det;
    }
    // The marginal statistic is d' V^-1 d. It has 3 degrees of freedom whatever number of base
    // pairs was unseen.
    const double SM = d[0] * x[0] + d[1] * x[1] + d[2] * x[2];
    r.stat.chi2_marsym = SM;
    r.stat.pval_marsym = chi_square_tail(SM, 3);
    r.mar = true;
    r.stat.chi2_intsym = S - SM;
    // The internal statistic takes what the marginal one leaves, in value and in degrees of
    // freedom: 4 leave 1, while 3 leave none and the pair is excluded. It also needs the test of
    // symmetry to have been made.
    if (df - 3 >= 1 && r.sym) {
        r.stat.pval_intsym = chi_square_tail(S - SM, df - 3);
        r.internal = true;
    }
    return r;
}

// The columns of every site, shuffled across the sequences when a stream is given.
std::vector<std::vector<PML::StateType>> site_states(Alignment &aln, GeneratorStream *stream) {
    std::vector<std::vector<PML::StateType>> columns;
    for (int site = 0; site < aln.getNSite(); site++) {
        // This is a copy, so shuffling it leaves the stored pattern alone. Going by site and not
        // by pattern gives sites of the same pattern separate shuffles.
        std::vector<PML::StateType> col = aln[aln.site_to_pattern[site]];
        if (stream)
            for (int t = (int)col.size() - 1; t > 0; t--)
                std::swap(col[t], col[random_int(t + 1, stream)]);
        columns.push_back(col);
    }
    return columns;
}

// One result per test over all pairs, and the statistics of the single pairs in the order (0,1),
// (0,2) and so on.
struct Summaries {
    SymTestResult sym, mar, internal;
    std::vector<SymTestStat> stats;
};

void add(SymTestResult &res, bool made, double stat, double p, double cutoff) {
    // A pair whose test was not made is only counted; its statistic must not reach the maximum,
    // nor its p-value the cut-off.
    if (!made) {
        res.excluded_pairs++;
        return;
    }
    res.included_pairs++;
    if (p < cutoff)
        res.significant_pairs++;
    res.max_stat = std::max(res.max_stat, stat);
}

// Binomial upper tail P(X >= s), X ~ Binomial(n, q), summed term by term.
double binomial_tail(int s, int n, double q) {
    // At least zero successes is certain, so the result is exactly 1 and not a sum with rounding
    // error. This also covers a run without any included pair.
    if (s < 1)
        return 1.0;
    double tail = 0;
    // The binomial coefficient is formed from logarithms, which keeps the factorials from
    // overflowing for many pairs.
    for (int k = s; k <= n; k++)
        tail += std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0)) * std::pow(q, k) *
                std::pow(1 - q, n - k);
    return tail;
}

// The summaries of all pairs, ties of the maximum test drawn from tie_stream (null: global).
Summaries reference_run(Alignment &aln, GeneratorStream *shuffle_stream, GeneratorStream *tie_stream) {
    const Params &params = Params::getInstance();
    // All pairs share one set of shuffled columns. It is made before the loop, so on a common
    // stream the draws for the shuffles come before those for ties.
    const std::vector<std::vector<PML::StateType>> columns = site_states(aln, shuffle_stream);
    Summaries out;
    double max_div = 0;
    for (int s1 = 0; s1 < aln.getNSeq(); s1++)
        for (int s2 = s1 + 1; s2 < aln.getNSeq(); s2++) {
            PairReference r = reference_pair(columns, s1, s2, params.symtest_keep_zero);
            add(out.sym, r.sym, r.stat.chi2_sym, r.stat.pval_sym, params.symtest_pcutoff);
            add(out.mar, r.mar, r.stat.chi2_marsym, r.stat.pval_marsym, params.symtest_pcutoff);
            add(out.internal, r.internal, r.stat.chi2_intsym, r.stat.pval_intsym, params.symtest_pcutoff);
            out.stats.push_back(r.stat);
            // The maximum test reports the p-values of the most divergent pair. A number is drawn
            // only when a pair equals the current maximum, so the count of draws depends on the
            // data. An identical pair at the start already ties with the initial 0.
            bool take = r.divergence > max_div;
            if (take)
                max_div = r.divergence;
            else if (r.divergence == max_div)
                take = random_double(tie_stream) < 0.5;
            if (take) {
                // The three p-values are taken from the same pair, also where a test was not made
                // for it; the value is then the one the pair started with, NaN.
                out.sym.pvalue_maxdiv = r.stat.pval_sym;
                out.mar.pvalue_maxdiv = r.stat.pval_marsym;
                out.internal.pvalue_maxdiv = r.stat.pval_intsym;
            }
        }
    // This has to wait until the pair loop has ended, since it needs the final counts.
    for (SymTestResult *res : {&out.sym, &out.mar, &out.internal})
        res->pvalue_binom = binomial_tail(res->significant_pairs, res->included_pairs, params.symtest_pcutoff);
    return out;
}

void expect_same_value(double actual, double expected, const std::string &what) {
    // NaN compares unequal even to itself, so an undefined value needs its own check. Otherwise
    // the tolerance is absolute up to size 1 and relative above it.
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what;
    else
        EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

void expect_same_result(const SymTestResult &a, const SymTestResult &b, const std::string &what) {
    EXPECT_EQ(a.significant_pairs, b.significant_pairs) << what;
    EXPECT_EQ(a.included_pairs, b.included_pairs) << what;
    EXPECT_EQ(a.excluded_pairs, b.excluded_pairs) << what;
    expect_same_value(a.max_stat, b.max_stat, what + " max");
    expect_same_value(a.pvalue_binom, b.pvalue_binom, what + " binomial");
    expect_same_value(a.pvalue_maxdiv, b.pvalue_maxdiv, what + " maximum test");
}

struct TestRun {
    std::vector<SymTestResult> sym, mar, internal;
    std::vector<SymTestStat> stats;
};

TestRun run_test(Alignment &aln, GeneratorStream *stream, size_t index = 0) {
    TestRun run;
    // The slot that doSymTest fills must exist before the call, so the vectors are sized to index
    // + 1. An index of 2 leaves slots 0 and 1 as they were constructed.
    run.sym.resize(index + 1);
    run.mar.resize(index + 1);
    run.internal.resize(index + 1);
    aln.doSymTest(index, run.sym, run.mar, run.internal, stream, &run.stats);
    return run;
}

// Params is a single object shared by the whole test program. The fixture saves the settings it
// touches and puts them back, so that no later test inherits them.
class SymmetryTests : public ::testing::Test {
protected:
    void SetUp() override {
        Params &params = Params::getInstance();
        saved_keep_zero = params.symtest_keep_zero;
        saved_cutoff = params.symtest_pcutoff;
        saved_symtest = params.symtest;
        saved_shuffle = params.symtest_shuffle;
        params.symtest_pcutoff = 0.05;
        params.symtest_keep_zero = false;
        // Runs without a stream of their own draw their ties from this global generator, which has
        // to exist before the test body starts.
        init_random(2024);
    }
    void TearDown() override {
        Params &params = Params::getInstance();
        params.symtest_keep_zero = saved_keep_zero;
        params.symtest_pcutoff = saved_cutoff;
        params.symtest = saved_symtest;
        params.symtest_shuffle = saved_shuffle;
        finish_random();
    }
    bool saved_keep_zero = false;
    double saved_cutoff = 0.05;
    int saved_symtest = 0, saved_shuffle = 1;
};

// Two sequences whose pair counts N(i, j) are given.
std::unique_ptr<Alignment> from_pair_counts(const int N[4][4]) {
    // Each count N(i, j) becomes that many sites with base i above base j. Letters are indexed in
    // the order A, C, G, T, the order of the rows and columns of N.
    std::string s1, s2;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < N[i][j]; k++) {
                s1 += "ACGT"[i];
                s2 += "ACGT"[j];
            }
    return alignment_from_rows({s1, s2}, "DNA");
}

TEST_F(SymmetryTests, HandComputedPair) {
    // The row sums are 10, 7, 6 and 4 and the column sums 8, 5, 8 and 6, which gives the marginal
    // differences 2, 2 and -2 used below.
    const int N[4][4] = {{5, 3, 2, 0}, {1, 2, 0, 4}, {2, 0, 3, 1}, {0, 0, 3, 1}};
    std::unique_ptr<Alignment> aln = from_pair_counts(N);
    TestRun run = run_test(*aln, nullptr);
    ASSERT_EQ(run.stats.size(), 1u);
    const SymTestStat &s = run.stats[0];
    // Symmetry: A-C 1, A-G 0, C-T 4, G-T 1; A-T and C-G never seen: 4 degrees of freedom.
    EXPECT_NEAR(s.chi2_sym, 6.0, 1e-12);
    // The tail for 4 degrees of freedom, exp(-x/2) * (1 + x/2), at x = 6.
    EXPECT_NEAR(s.pval_sym, 4 * std::exp(-3.0), 1e-12);
    // Marginal: d = (2, 2, -2), V = [[8,-4,-4],[-4,8,0],[-4,0,8]], V^-1 d = (0.5, 0.5, 0).
    EXPECT_NEAR(s.chi2_marsym, 2.0, 1e-12);
    // The statistic is 2 * 0.5 + 2 * 0.5 - 2 * 0 = 2, put into the closed form for 3 degrees of
    // freedom.
    EXPECT_NEAR(s.pval_marsym, std::erfc(1.0) + std::sqrt(4 / M_PI) * std::exp(-1.0), 1e-12);
    // Internal: 6 - 2 with 4 - 3 = 1 degree of freedom.
    EXPECT_NEAR(s.chi2_intsym, 4.0, 1e-12);
    EXPECT_NEAR(s.pval_intsym, std::erfc(std::sqrt(2.0)), 1e-12);
    EXPECT_EQ(run.sym[0].included_pairs, 1);
    EXPECT_EQ(run.sym[0].significant_pairs, 0);
    // The internal p-value is about 0.0455, just below the cut-off 0.05, while the one for
    // symmetry is about 0.199.
    EXPECT_EQ(run.internal[0].significant_pairs, 1);
    // One significant pair out of one has the binomial tail P(X >= 1) = 0.05, the cut-off itself.
    EXPECT_NEAR(run.internal[0].pvalue_binom, 0.05, 1e-12);
    // The only pair is also the most divergent one, so the maximum test repeats its p-value.
    EXPECT_NEAR(run.mar[0].pvalue_maxdiv, s.pval_marsym, 1e-15);
    EXPECT_NEAR(run.sym[0].max_stat, 6.0, 1e-12);
    EXPECT_EQ(run.sym[0].pvalue_binom, 1.0);

    // The results carry the mode, data-set count and cut-off of the alignment's settings,
    // which the result line and the choice of partitions to remove read.
    aln->settings.symtest = 1;
    aln->settings.symtest_shuffle = 3;
    aln->settings.symtest_pcutoff = 0.2;
    TestRun marked = run_test(*aln, nullptr);
    for (const SymTestResult *r : {&marked.sym[0], &marked.mar[0], &marked.internal[0]}) {
        EXPECT_EQ(r->symtest, 1);
        EXPECT_EQ(r->symtest_shuffle, 3);
        EXPECT_EQ(r->symtest_pcutoff, 0.2);
        // Mode 1 selects the binomial p-value; the result line tested further down shows that mode
        // 2 selects the one of the maximum test.
        EXPECT_EQ(r->chosenPvalue(), r->pvalue_binom);
    }
    // at the cut-off 0.2 the pair is significant by the tests of symmetry (p = 0.199) and
    // internal symmetry (p = 0.0455), not by the marginal one (p = 0.572)
    EXPECT_EQ(marked.sym[0].significant_pairs, 1);
    EXPECT_EQ(marked.mar[0].significant_pairs, 0);
    EXPECT_EQ(marked.internal[0].significant_pairs, 1);
}

TEST_F(SymmetryTests, ExcludedPairs) {
    // Identical sequences: every q undefined, V zero; divergence 0.
    std::unique_ptr<Alignment> same = alignment_from_rows({"ACGTACGT", "ACGTACGT"}, "DNA");
    TestRun run = run_test(*same, nullptr);
    EXPECT_EQ(run.sym[0].excluded_pairs, 1);
    EXPECT_EQ(run.mar[0].excluded_pairs, 1);
    EXPECT_EQ(run.internal[0].excluded_pairs, 1);
    EXPECT_EQ(run.sym[0].included_pairs + run.mar[0].included_pairs + run.internal[0].included_pairs, 0);
    // An excluded test leaves its p-value NaN, while the statistic of symmetry is still reported
    // as the empty sum 0.
    EXPECT_TRUE(std::isnan(run.stats[0].pval_sym));
    EXPECT_TRUE(std::isnan(run.stats[0].chi2_marsym));
    EXPECT_EQ(run.stats[0].chi2_sym, 0.0);
    // The maximum stays at its starting value of -1 when no pair was included, which tells this
    // case from a largest statistic of 0.
    EXPECT_EQ(run.sym[0].max_stat, -1.0);
    EXPECT_EQ(run.sym[0].pvalue_binom, 1.0);

    // Only gaps in one sequence: an empty count matrix.
    std::unique_ptr<Alignment> gaps = alignment_from_rows({"ACGTACGT", "--------", "CAGTTGCA"}, "DNA");
    run = run_test(*gaps, nullptr);
    // Of the three pairs, the two with the all-gap sequence have no common site; only the first
    // and third sequences can be compared.
    EXPECT_EQ(run.sym[0].excluded_pairs, 2);
    EXPECT_EQ(run.mar[0].excluded_pairs, 2);
    EXPECT_EQ(run.sym[0].included_pairs, 1);

    // Keep-zero: a pair that never shows A-T is excluded from the test of symmetry only.
    const int N[4][4] = {{2, 3, 1, 0}, {1, 2, 2, 3}, {2, 1, 2, 4}, {0, 1, 2, 2}};
    std::unique_ptr<Alignment> no_at = from_pair_counts(N);
    run = run_test(*no_at, nullptr);
    EXPECT_EQ(run.sym[0].included_pairs, 1);
    no_at->settings.symtest_keep_zero = true;
    run = run_test(*no_at, nullptr);
    // The marginal test does not depend on single unseen pairs as long as V can be inverted, so it
    // stays included. The internal test falls with the test of symmetry it is built on.
    EXPECT_EQ(run.sym[0].excluded_pairs, 1);
    EXPECT_EQ(run.mar[0].included_pairs, 1);
    EXPECT_EQ(run.internal[0].excluded_pairs, 1);
    // A-C 1, A-G 1/3, C-G 1/3, C-T 1, G-T 2/3.
    EXPECT_NEAR(run.stats[0].chi2_sym, 1 + 1.0 / 3 + 1.0 / 3 + 1 + 2.0 / 3, 1e-12);

    // Binary data: the internal test has no degree of freedom.
    std::unique_ptr<Alignment> binary = alignment_from_rows({"0011010", "0101110", "1110001"}, "BIN");
    run = run_test(*binary, nullptr);
    // With two states, symmetry has one degree of freedom and the marginal test uses it up, for
    // each of the three pairs.
    EXPECT_EQ(run.internal[0].excluded_pairs, 3);
    EXPECT_EQ(run.sym[0].included_pairs + run.sym[0].excluded_pairs, 3);
    // m = 2: symmetry and marginal symmetry coincide.
    for (const SymTestStat &s : run.stats) {
        // Pairs whose marginal test could not be made hold NaN and have nothing to compare.
        if (!std::isnan(s.chi2_marsym)) {
            EXPECT_NEAR(s.chi2_marsym, s.chi2_sym, 1e-12);
        }
    }

    // One sequence: no pair at all.
    std::unique_ptr<Alignment> one = alignment_from_rows({"ACGT"}, "DNA");
    run = run_test(*one, nullptr);
    EXPECT_TRUE(run.stats.empty());
    EXPECT_EQ(run.sym[0].max_stat, -1.0);
    // With no pair to choose, the p-value of the maximum test keeps its starting value 1.
    EXPECT_EQ(run.sym[0].pvalue_maxdiv, 1.0);
    EXPECT_EQ(run.sym[0].pvalue_binom, 1.0);
}

TEST_F(SymmetryTests, BinomialPValueAndResultLine) {
    SymTestResult res;
    res.significant_pairs = 3;
    res.included_pairs = 10;
    res.computePvalue(0.05);
    // Three or more hits among ten tests at level 0.05 have a probability of about 0.0115.
    EXPECT_NEAR(res.pvalue_binom, binomial_tail(3, 10, 0.05), 1e-14);
    res.significant_pairs = 0;
    res.computePvalue(0.05);
    EXPECT_EQ(res.pvalue_binom, 1.0);

    res.significant_pairs = 3;
    res.pvalue_binom = 0.25;
    res.pvalue_maxdiv = 0.5;
    res.max_stat = 7.5;
    res.pvalue_perm = 0.125;
    // The second field is the included pairs that are not significant, 10 - 3 = 7. The mode picks
    // the p-value in the third field, 0.5 for mode 2 and 0.25 for mode 1. More than one data set
    // adds the maximum statistic and the permutation p-value.
    struct Case {
        int symtest, runs;
        const char *line;
    } cases[] = {{2, 1, "3,7,0.5"}, {1, 1, "3,7,0.25"}, {2, 4, "3,7,0.5,7.5,0.125"}, {1, 2, "3,7,0.25,7.5,0.125"}};
    for (const Case &c : cases) {
        res.symtest = c.symtest;
        res.symtest_shuffle = c.runs;
        std::ostringstream out;
        out << res;
        EXPECT_EQ(out.str(), c.line);
    }
}

TEST_F(SymmetryTests, AgreesWithAPlainImplementationForAnyThreadCount) {
    // Eight sequences, 60 sites with gaps and ambiguity codes, drawn from a fixed stream.
    GeneratorStream *data = nullptr;
    // The data come from a stream of their own, so building them takes no numbers from the global
    // generator.
    init_random(77, false, &data);
    std::vector<std::string> rows(8);
    const char *alphabet = "ACGTACGTACGTAC-R";
    for (int site = 0; site < 60; site++) {
        const char base = "ACGT"[random_int(4, data)];
        // Each row keeps the base of the site with probability 2/3 and otherwise draws one of 16
        // characters, among them one gap and one R. The rows stay similar, yet most kinds of
        // unlike pairs can turn up.
        for (std::string &row : rows)
            row += random_int(3, data) == 0 ? alphabet[random_int(16, data)] : base;
    }
    // Done after the drawing, so that the other rows are the same as without it.
    rows[5] = rows[2]; // one identical pair: a divergence of 0
    finish_random(data);
    std::unique_ptr<Alignment> aln = alignment_from_rows(rows, "DNA");

    const int saved_threads = omp_get_max_threads();
    for (bool keep_zero : {false, true}) {
        Params::getInstance().symtest_keep_zero = keep_zero;  // read by the plain implementation
        // The tested code reads the alignment's settings and the plain implementation reads
        // Params, so both must be switched together.
        aln->settings.symtest_keep_zero = keep_zero;
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            for (int seed : {0, 5, 6}) {
                // seed 0: the data themselves (ties drawn from the global stream).
                GeneratorStream *stream = nullptr, *replay = nullptr;
                // Two streams with the same seed: the tested run uses up one and the plain
                // implementation the other. On a shared stream the second would continue where the
                // first stopped and see other numbers.
                if (seed) {
                    init_random(seed, false, &stream);
                    init_random(seed, false, &replay);
                }
                finish_random();
                init_random(99);
                // Slot 2 instead of 0 also checks that the results are written at the index asked
                // for.
                TestRun run = run_test(*aln, stream, 2);
                finish_random();
                // The global generator is restarted with the same seed before each implementation,
                // so that ties drawn from it for seed 0 fall alike. It is left running here; the
                // next round or TearDown ends it.
                init_random(99);
                Summaries ref = reference_run(*aln, replay, replay);
                const std::string what =
                    "threads " + std::to_string(threads) + " seed " + std::to_string(seed) + (keep_zero ? " keep" : "");
                expect_same_result(run.sym[2], ref.sym, what + " symmetry");
                expect_same_result(run.mar[2], ref.mar, what + " marginal");
                expect_same_result(run.internal[2], ref.internal, what + " internal");
                // An assertion and not an expectation, because the loop below indexes both vectors
                // up to this size.
                ASSERT_EQ(run.stats.size(), ref.stats.size());
                for (size_t k = 0; k < ref.stats.size(); k++) {
                    const std::string pair = what + " pair " + std::to_string(k);
                    EXPECT_EQ(run.stats[k].seq1, ref.stats[k].seq1) << pair;
                    EXPECT_EQ(run.stats[k].seq2, ref.stats[k].seq2) << pair;
                    EXPECT_EQ(run.stats[k].part, 0) << pair;
                    expect_same_value(run.stats[k].chi2_sym, ref.stats[k].chi2_sym, pair + " S");
                    expect_same_value(run.stats[k].pval_sym, ref.stats[k].pval_sym, pair + " pS");
                    expect_same_value(run.stats[k].chi2_marsym, ref.stats[k].chi2_marsym, pair + " SM");
                    expect_same_value(run.stats[k].pval_marsym, ref.stats[k].pval_marsym, pair + " pM");
                    expect_same_value(run.stats[k].chi2_intsym, ref.stats[k].chi2_intsym, pair + " SI");
                    expect_same_value(run.stats[k].pval_intsym, ref.stats[k].pval_intsym, pair + " pI");
                }
                // Only the streams made for this seed are released; for seed 0 both pointers are
                // still null.
                if (seed) {
                    finish_random(stream);
                    finish_random(replay);
                }
            }
        }
    }
    // The thread count is a setting of the whole process, so it is put back for the tests that
    // follow.
    omp_set_num_threads(saved_threads);
}

} // namespace

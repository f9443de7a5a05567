// Shared pieces of the substitution-model tests: small alignments, a tree whose likelihood is
// that of a pair of sequences at a fixed distance, and a plain reference for exp(Q t).
#ifndef MORVANE_TESTS_MODEL_MODEL_TEST_SUPPORT_H
#define MORVANE_TESTS_MODEL_MODEL_TEST_SUPPORT_H

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alignment/alignment.h"
#include "model/modelsdefinition.h"
#include "model/modelsubst.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/random.h"
#include "tests/utils/regex_literal.h"

namespace model_test {

// Settings back to their defaults, at the default verbosity. Death tests re-run the test
// binary: the alignment code starts OpenMP threads, and a forked child would inherit a thread
// pool it cannot use.
inline void resetSettings() {
    Params::getInstance().setDefaults();
    verbose_mode = 1;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

// Random start values (+K) draw from the shared stream, seeded once per test process.
inline void seedSharedStreamOnce(int seed) {
    static bool seeded = false;
    if (!seeded)
        init_random(seed);
    seeded = true;
}

// Settings at their defaults around each test, and the built-in model definitions.
class ModelDefinitionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        block.reset(readModelsDefinition(Params::getInstance()));
    }
    void TearDown() override { resetSettings(); }

    std::unique_ptr<ModelsBlock, ModelsBlockDeleter> block;
};

// An alignment of the type with one column per entry of columns (a state code per
// sequence).
inline std::unique_ptr<Alignment> makeAlignment(PML::SeqType type, int num_states,
                                                const std::vector<std::vector<int>> &columns = {}) {
    std::unique_ptr<Alignment> aln(new Alignment());
    // An alignment takes the settings over when it is made; a fixture's members are made
    // before its SetUp resets the program's record, so these take the defaults themselves.
    static const Params defaults = [] {
        Params settings;
        settings.setDefaults();
        return settings;
    }();
    aln->settings = AlignmentSettings::fromParams(defaults);
    aln->seq_type = type;
    aln->num_states = num_states;
    aln->computeUnknownState();
    int nseq = columns.empty() ? 2 : static_cast<int>(columns[0].size());
    for (int s = 0; s < nseq; s++)
        aln->addSeqName("seq" + std::to_string(s));
    aln->site_to_pattern.resize(columns.size());
    for (size_t site = 0; site < columns.size(); site++) {
        Pattern pat(nseq, 1);
        for (int s = 0; s < nseq; s++)
            pat[s] = columns[site][s];
        aln->addPattern(pat, static_cast<int>(site));
    }
    return aln;
}

// Two sequences at distance branch_length: the log-likelihood is sum n_ij log(pi_i P_ij(t))
// over the pair counts n_ij.
class PairTree : public PhyloTree {
public:
    PairTree(Alignment *alignment, double branch_length) : PhyloTree(alignment), t(branch_length) {}

    double computeLikelihood(double *pattern_lh = nullptr, bool save_log_value = true) override {
        const int n = model->num_states;
        std::vector<double> freq(n), trans(n * n);
        model->getStateFrequency(freq.data());
        model->computeTransMatrix(t, trans.data());
        double lnl = 0.0;
        for (size_t k = 0; k < counts.size(); k++)
            if (counts[k] > 0)
                lnl += counts[k] * std::log(freq[k / n] * trans[k]);
        return lnl;
    }
    void clearAllPartialLH(bool make_null = false) override { cleared++; }

    ModelSubst *model = nullptr;
    // n x n pair counts, row-major.
    std::vector<double> counts;
    double t;
    int cleared = 0;
};

// An alignment and a tree bound to it, owned together.
struct TestData {
    TestData(PML::SeqType type, int num_states, const std::vector<std::vector<int>> &columns = {})
        : aln(makeAlignment(type, num_states, columns)), tree(new PairTree(aln.get(), 0.1)) {}
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<PairTree> tree;
};

// exp(A) of an n x n row-major matrix by scaling and squaring of its Taylor series.
inline std::vector<double> expm(std::vector<double> a, int n) {
    double norm = 0.0;
    for (double x : a)
        norm = std::max(norm, std::fabs(x));
    int squarings = 0;
    while (norm * n > 0.5) {
        norm /= 2;
        squarings++;
    }
    for (double &x : a)
        x /= std::pow(2.0, squarings);
    auto multiply = [n](const std::vector<double> &x, const std::vector<double> &y) {
        std::vector<double> z(n * n, 0.0);
        for (int i = 0; i < n; i++)
            for (int k = 0; k < n; k++)
                for (int j = 0; j < n; j++)
                    z[i * n + j] += x[i * n + k] * y[k * n + j];
        return z;
    };
    std::vector<double> result(n * n, 0.0), term(n * n, 0.0);
    for (int i = 0; i < n; i++)
        result[i * n + i] = term[i * n + i] = 1.0;
    for (int order = 1; order <= 30; order++) {
        term = multiply(term, a);
        for (double &x : term)
            x /= order;
        for (int i = 0; i < n * n; i++)
            result[i] += term[i];
    }
    for (int s = 0; s < squarings; s++)
        result = multiply(result, result);
    return result;
}

// The diagonal of an n x n row-major rate matrix whose diagonal is still 0 set to minus the
// row sums, then the matrix scaled to mean rate 1 under the frequencies: -sum pi_i Q_ii = 1.
inline void normaliseRateMatrix(std::vector<double> &q, const std::vector<double> &freq) {
    const int n = static_cast<int>(freq.size());
    double total = 0.0;
    for (int i = 0; i < n; i++) {
        double row = 0.0;
        for (int j = 0; j < n; j++)
            row += q[i * n + j];
        q[i * n + i] = -row;
        total += row * freq[i];
    }
    for (double &x : q)
        x /= total;
}

// The normalised reversible rate matrix of exchangeabilities (upper triangle, row by row)
// and frequencies: Q_ij = r_ij pi_j, rows summing to 0, -sum pi_i Q_ii = 1.
inline std::vector<double> reversibleQ(const std::vector<double> &rates, const std::vector<double> &freq) {
    const int n = static_cast<int>(freq.size());
    std::vector<double> q(n * n, 0.0);
    int k = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++, k++) {
            q[i * n + j] = rates[k] * freq[j];
            q[j * n + i] = rates[k] * freq[i];
        }
    normaliseRateMatrix(q, freq);
    return q;
}


// The minimiser of f over [lo, hi] (both positive) by golden sections on a log scale, to the
// tolerance on the log.
inline double goldenLogMinimum(const std::function<double(double)> &f, double lo, double hi, double tolerance) {
    double a = std::log(lo), b = std::log(hi);
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = f(std::exp(c)), fd = f(std::exp(d));
    while (b - a > tolerance) {
        if (fc < fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - g * (b - a);
            fc = f(std::exp(c));
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + g * (b - a);
            fd = f(std::exp(d));
        }
    }
    return std::exp(0.5 * (a + b));
}

// Writes a text file for a test and returns its name.
inline std::string writeTempFile(const std::string &name, const std::string &content) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream out(path);
    out << content;
    return path;
}

inline std::vector<double> scaled(std::vector<double> a, double s) {
    for (double &x : a)
        x *= s;
    return a;
}

} // namespace model_test

#endif

// The simulated-data generator: its transition matrices, Gamma categories, trees and
// reproducibility, checked against independent computations.
#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>

#include <cmath>
#include <set>

#include "tests/tools/simulated_alignment.h"

namespace {

std::string dataFile(const char *name) { return std::string(MORVANE_TEST_DATA) + "/" + name; }

// exp(Q t) by a scaled Taylor series with squaring: independent of the eigen route.
std::vector<double> expmTaylor(const Eigen::MatrixXd &q, double t) {
    int squarings = 8;
    Eigen::MatrixXd a = q * (t / std::pow(2.0, squarings));
    Eigen::MatrixXd term = Eigen::MatrixXd::Identity(q.rows(), q.cols()), sum = term;
    for (int k = 1; k < 30; ++k) {
        term = term * a / k;
        sum += term;
    }
    for (int i = 0; i < squarings; ++i)
        sum = sum * sum;
    std::vector<double> p(q.size());
    for (int r = 0; r < q.rows(); ++r)
        for (int c = 0; c < q.cols(); ++c)
            p[r * q.cols() + c] = sum(r, c);
    return p;
}

TEST(SimulatedAlignment, TransitionMatricesMatchTheMatrixExponential) {
    // GTR: the rate matrix written out from the exchangeabilities, scaled to rate 1.
    const auto &r = simulated::gtrExchangeabilities();
    const auto &pi = simulated::gtrFrequencies();
    double s[4][4] = {{0, r[0], r[1], r[2]}, {r[0], 0, r[3], r[4]}, {r[1], r[3], 0, r[5]}, {r[2], r[4], r[5], 0}};
    Eigen::MatrixXd q(4, 4);
    double total = 0;
    for (int i = 0; i < 4; ++i) {
        double row = 0;
        for (int j = 0; j < 4; ++j)
            if (i != j) {
                q(i, j) = s[i][j] * pi[j];
                row += q(i, j);
            }
        q(i, i) = -row;
        total += pi[i] * row;
    }
    q /= total;
    simulated::ReversibleModel model;
    model.build({r[0], r[1], r[3], r[2], r[4], r[5]}, pi);
    for (double t : {0.01, 0.3, 2.0}) {
        auto p = model.transition(t);
        auto ref = expmTaylor(q, t);
        for (size_t k = 0; k < p.size(); ++k)
            EXPECT_NEAR(p[k], ref[k], 1e-10) << "t=" << t << " k=" << k;
    }
    // LG: rows sum to one and the frequencies are stationary.
    std::vector<double> exch, freqs;
    simulated::readProteinModel(dataFile("LG.txt"), exch, freqs);
    simulated::ReversibleModel lg;
    lg.build(exch, freqs);
    auto p = lg.transition(0.7);
    for (int c = 0; c < 20; ++c) {
        double col = 0;
        for (int rr = 0; rr < 20; ++rr)
            col += freqs[rr] * p[rr * 20 + c];
        EXPECT_NEAR(col, freqs[c], 1e-12);
    }
}

TEST(SimulatedAlignment, GammaCategoriesAreCategoryMeans) {
    for (double shape : {0.3, 0.5, 2.0}) {
        auto rates = simulated::gammaCategoryMeans(shape);
        double mean = 0;
        for (double v : rates)
            mean += v / 4;
        EXPECT_NEAR(mean, 1.0, 1e-12);
        // First category mean by numerical integration of x f(x) over [0, q1] (substituting
        // x = y^(1/shape) removes the singularity at 0).
        double q1 = boost::math::gamma_p_inv(shape, 0.25) / shape;
        const int steps = 200000;
        double ymax = std::pow(q1, shape), sum = 0;
        for (int i = 0; i < steps; ++i) {
            double y = (i + 0.5) * ymax / steps;
            double x = std::pow(y, 1.0 / shape);
            // density of Gamma(shape, rate shape) times dx/dy, times x
            double dens = std::pow(shape, shape) * std::exp(-shape * x) / std::tgamma(shape) / shape;
            sum += x * dens * ymax / steps;
        }
        EXPECT_NEAR(rates[0], 4 * sum, 1e-6) << shape;
    }
}

TEST(SimulatedAlignment, TreesAndAlignmentsAreReproducibleAndBinary) {
    simulated::SimulationSpec spec;
    spec.ntaxa = 12;
    spec.nsites = 300;
    spec.seed = 7;
    auto a = simulated::simulateAlignment(spec);
    auto b = simulated::simulateAlignment(spec);
    EXPECT_EQ(a.phylip(), b.phylip());
    EXPECT_EQ(a.tree_newick, b.tree_newick);
    auto splits = a.tree.splits();
    EXPECT_EQ(splits.size(), 9u);
    EXPECT_EQ(std::set<std::string>(splits.begin(), splits.end()).size(), 9u);
    for (size_t node = 0; node < a.tree.adjacency.size(); ++node)
        EXPECT_EQ(a.tree.adjacency[node].size(), node < 12 ? 1u : 3u);
    spec.seed = 8;
    EXPECT_NE(simulated::simulateAlignment(spec).phylip(), a.phylip());
    // Base composition of a long set is close to the model's frequencies.
    spec.ntaxa = 4;
    spec.nsites = 200000;
    auto big = simulated::simulateAlignment(spec);
    const std::string acgt = "ACGT";
    for (int k = 0; k < 4; ++k) {
        double count = 0;
        for (char c : big.sequences[0])
            count += c == acgt[k];
        EXPECT_NEAR(count / spec.nsites, simulated::gtrFrequencies()[k], 0.01);
    }
}

} // namespace

// Fits of the unrestricted model and of the Lie-Markov model 12.12, two parametrisations of
// one family of rate matrices: on one rooted tree and one simulated alignment both reach the
// same log-likelihood, and UNREST its maximum from any start.
#include <gtest/gtest.h>

#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"

using namespace phylotree_test;

namespace {

const char *ROOTED = "((((seq0:0.08,seq1:0.12):0.05,seq2:0.2):0.06,seq3:0.15):0.04,(((seq4:0.1,seq5:0.07):0.09,"
                     "seq6:0.18):0.03,seq7:0.25):0.05);";

// Columns simulated down the rooted tree under the model of `truth`: the root state drawn
// from the model's frequencies, every child's from the row of exp(Q r t) of its parent's
// state, r the site's rate category (drawn by the category weights).
std::unique_ptr<Alignment> simulate(PhyloTree &truth, int sites, unsigned seed) {
    const int n = 4, nseq = static_cast<int>(truth.aln->getNSeq());
    std::vector<double> q(n * n), freq(n);
    truth.getModel()->getQMatrix(q.data());
    truth.getModel()->getStateFrequency(freq.data());
    const Eigen::Matrix4d Q = Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(q.data());
    RateHeterogeneity *rates = truth.getRate();
    std::mt19937_64 engine(seed);
    auto draw = [&](const double *weights, int count) {
        std::discrete_distribution<int> pick(weights, weights + count);
        return pick(engine);
    };
    std::vector<double> props;
    for (int c = 0; c < rates->getNRate(); c++)
        props.push_back(rates->getProp(c));
    std::vector<std::vector<int>> columns(sites, std::vector<int>(nseq));
    for (auto &column : columns) {
        const double r = rates->getRate(draw(props.data(), static_cast<int>(props.size())));
        std::function<void(Node *, Node *, int)> down = [&](Node *node, Node *dad, int state) {
            if (node->isLeaf()) {
                column[node->id] = state;
                return;
            }
            for (Neighbor *nei : node->neighbors) {
                if (nei->node == dad)
                    continue;
                const Eigen::Matrix4d P = (Q * (r * nei->length)).exp();
                double row[4] = {P(state, 0), P(state, 1), P(state, 2), P(state, 3)};
                down(nei->node, node, draw(row, n));
            }
        };
        Node *top = truth.root->neighbors[0]->node;
        down(top, truth.root, draw(freq.data(), n));
    }
    return model_test::makeAlignment(PML::SEQ_DNA, n, columns);
}

struct NonrevFitTest : ::testing::Test {
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
    // The log-likelihood of the model fitted with the branch lengths on the tree; given
    // parameters are the start of the fit.
    static double fit(Alignment *aln, const std::string &model, const char *newick = ROOTED) {
        Params::getInstance().optimize_from_given_params = true;
        std::unique_ptr<PhyloTree> tree = bindNewickTree(aln, newick, model.c_str());
        EXPECT_TRUE(tree->rooted);
        testing::internal::CaptureStdout();
        // a likelihood tolerance below the one compared, as either fit may end that far short
        tree->getModelFactory()->optimizeParameters(0, false, 0.001, 1e-4);
        testing::internal::GetCapturedStdout();
        tree->clearAllPartialLH();
        Params::getInstance().optimize_from_given_params = false;
        return tree->computeLikelihood();
    }
};

// Data simulated under an unrestricted matrix of moderate rates (the reference T-G small):
// the same fit from UNREST's default start, from the truth and through 12.12.
TEST_F(NonrevFitTest, UnrestAndLieMarkovFullModelReachTheSameFit) {
    const std::string truth = "UNREST{0.8,3.1,0.5,1.2,0.6,4.2,2.7,1.1,0.2,0.9,3.4,0.3}+G4{0.7}";
    std::unique_ptr<Alignment> leaves;
    {
        std::unique_ptr<Alignment> names = model_test::makeAlignment(PML::SEQ_DNA, 4, {std::vector<int>(8, 0)});
        std::unique_ptr<PhyloTree> tree = bindNewickTree(names.get(), ROOTED, truth.c_str());
        leaves = simulate(*tree, 500, 41);
    }
    const double unrest = fit(leaves.get(), "UNREST+G4");
    EXPECT_NEAR(unrest, fit(leaves.get(), truth), 0.01);
    EXPECT_NEAR(unrest, fit(leaves.get(), "12.12+G4"), 0.01);
}

// Six primates, 400 sites: several rates of the fit end on their lower bound, where the
// optimiser once stopped with the others still far from their best (4 units short).
TEST_F(NonrevFitTest, UnrestReachesTheSameMaximumFromEveryStart) {
    Alignment *primates = readAlignment("mb_primates.phy");
    std::vector<std::vector<int>> columns(400, std::vector<int>(6));
    for (int site = 0; site < 400; site++)
        for (int s = 0; s < 6; s++)
            columns[site][s] = (*primates)[primates->site_to_pattern[site]][s];
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
    // Tarsius, Lemur | Pongo, (Gorilla, (Homo, Pan))
    const char *tree = "((seq0:0.35,seq1:0.35):0.2,(seq5:0.07,(seq4:0.07,(seq2:0.04,seq3:0.05):0.02):0.03):0.2);";
    const double from_ones = fit(aln.get(), "UNREST+G4", tree);
    EXPECT_NEAR(from_ones, fit(aln.get(), "UNREST{2,2,2,2,2,2,2,2,2,2,2,1}+G4{0.5}", tree), 0.01);
    EXPECT_NEAR(from_ones, fit(aln.get(), "UNREST{0.5,2,0.5,2,0.5,2,0.5,2,0.5,2,0.5,1}+G4{1.5}", tree), 0.01);
}

} // namespace

// Likelihood-based site concordance: the state probabilities of a subtree against plain
// pruning with P(t) from Eigen's matrix exponential of the model's Q (categories summed
// unweighted, then normalised), the unknown rule of the gap-aware mode, and the concordance
// counts of a branch against their expectation formed from those probabilities.
#include <gtest/gtest.h>

#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/concordancesettings.h"
#include "utils/random.h"

using namespace phylotree_test;

namespace {

const char *SIX_TAXA = "(seq0:0.1,seq1:0.2,((seq2:0.1,seq3:0.3):0.08,(seq4:0.15,seq5:0.12):0.04):0.06);";
const char *GTR_G4 = "GTR{1.5,3.2,0.7,1.1,4.5}+F{0.3,0.2,0.1,0.4}+G4{0.5}";

class AncestralConcordanceTest : public testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
};

// The per-state likelihoods of the data below node (away from dad), summed over the rate
// categories without their weights.
class SubtreeOracle {
public:
    explicit SubtreeOracle(PhyloTree &tree) : tree(tree), n(tree.aln->num_states) {}
    std::vector<double> below(Node *node, Node *dad, size_t ptn) {
        RateHeterogeneity *rates = tree.getRate();
        std::vector<double> sum(n, 0.0);
        for (int c = 0; c < rates->getNRate(); c++) {
            std::vector<double> v = conditional(node, dad, ptn, rates->getRate(c));
            for (int x = 0; x < n; x++)
                sum[x] += v[x];
        }
        return sum;
    }

private:
    Eigen::MatrixXd transition(double t) {
        std::vector<double> q(n * n);
        tree.getModel()->getQMatrix(q.data());
        Eigen::MatrixXd Q =
            Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(q.data(), n, n);
        return (Q * t).exp();
    }
    std::vector<double> conditional(Node *node, Node *dad, size_t ptn, double rate) {
        std::vector<double> v(n, 1.0);
        if (node->isLeaf()) {
            tree.getModel()->computeTipLikelihood(tree.aln->at(ptn)[node->id], v.data());
            return v;
        }
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            std::vector<double> child = conditional(nei->node, node, ptn, rate);
            Eigen::MatrixXd P = transition(nei->length * rate);
            for (int x = 0; x < n; x++) {
                double s = 0.0;
                for (int y = 0; y < n; y++)
                    s += P(x, y) * child[y];
                v[x] *= s;
            }
        }
        return v;
    }
    PhyloTree &tree;
    int n;
};

std::unique_ptr<Alignment> random_columns(int ncolumns, bool gaps, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::uniform_int_distribution<int> code(0, 9);
    std::vector<std::vector<int>> columns(ncolumns, std::vector<int>(6));
    for (auto &column : columns)
        for (int &c : column) {
            const int draw = code(engine);
            // 18 is DNA's unknown, 4 + 1 the ambiguity A/C
            c = gaps && draw == 9 ? 18 : gaps && draw == 8 ? 5 : draw % 4;
        }
    return model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
}

TEST_F(AncestralConcordanceTest, SubtreeStatesEqualPlainPruning) {
    std::unique_ptr<Alignment> aln = random_columns(60, true, 3);
    for (int mode : {2, 3})
        for (int level : {int(LK_X86), availableLevels().back()}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " level " + std::to_string(level));
            useKernelLevel(level);
            Params::getInstance().site_concordance_type = mode;
            std::unique_ptr<PhyloTree> tree = bindNewickTree(aln.get(), SIX_TAXA, GTR_G4, level);
            tree->computeLikelihood();
            SubtreeOracle oracle(*tree);
            bool orig_kernel_nonrev = false;
            double *marginal_prob = nullptr;
            int *marginal_state = nullptr;
            std::ostringstream unused;
            tree->initMarginalAncestralState(unused, orig_kernel_nonrev, marginal_prob, marginal_state);
            const size_t nptn = tree->getAlnNPattern();
            double *prob = tree->newAncestralProb();
            std::vector<int> state(nptn);
            NodeVector nodes;
            tree->getAllNodesInSubtree(tree->root, nullptr, nodes);
            int unknown = 0;
            for (Node *node : nodes)
                for (Neighbor *nei : node->neighbors) {
                    PhyloNode *dad = static_cast<PhyloNode *>(node);
                    tree->computeSubtreeAncestralState(static_cast<PhyloNeighbor *>(nei), dad, prob, state.data(),
                                                       mode == 2);
                    for (size_t p = 0; p < nptn; p++) {
                        // a leaf's row is its tip row: categories are not summed for it
                        std::vector<double> expected(4);
                        if (nei->node->isLeaf())
                            tree->getModel()->computeTipLikelihood(aln->at(p)[nei->node->id], expected.data());
                        else
                            expected = oracle.below(nei->node, node, p);
                        double sum = 0.0;
                        int best = 0;
                        for (int x = 0; x < 4; x++) {
                            sum += expected[x];
                            if (expected[x] > expected[best])
                                best = x;
                        }
                        for (int x = 0; x < 4; x++)
                            ASSERT_NEAR(prob[p * 4 + x], expected[x] / sum, 1e-12) << "pattern " << p;
                        ASSERT_EQ(state[p], mode == 2 && sum > 1.0 ? aln->STATE_UNKNOWN : best) << "pattern " << p;
                        unknown += state[p] == aln->STATE_UNKNOWN;
                    }
                }
            // gaps and ambiguities make some subtrees unusable in the gap-aware mode only
            if (mode == 2)
                EXPECT_GT(unknown, 0);
            else
                EXPECT_EQ(unknown, 0);
            free(prob);
            tree->endMarginalAncestralState(orig_kernel_nonrev, marginal_prob, marginal_state);
        }
}

// On a binary tree every side of the central branch has two subtrees, so the quartet is fixed
// and only the state draws vary: the mean counts over many quartets must match their
// expectation sum_p f_p sum_{x != y} P_a(x) P_b(x) P_c(y) P_d(y) (and the two discordant
// pairings likewise).
TEST_F(AncestralConcordanceTest, BranchCountsMatchTheirExpectation) {
    std::unique_ptr<Alignment> aln = random_columns(200, false, 11);
    Params &settings = Params::getInstance();
    settings.site_concordance_type = 3;
    settings.site_concordance = 3000;
    std::unique_ptr<PhyloTree> tree = bindNewickTree(aln.get(), SIX_TAXA, GTR_G4);
    tree->computeLikelihood();
    init_random(7);
    std::map<std::string, std::string> legend;
    tree->computeSiteConcordance(legend, ConcordanceSettings::fromParams(Params::getInstance()));

    // the central branch: between the two inner nodes that are not next to seq0
    PhyloNode *left = static_cast<PhyloNode *>(tree->findNodeName("seq0")->neighbors[0]->node);
    PhyloNode *right = nullptr;
    for (Neighbor *nei : left->neighbors)
        if (!nei->node->isLeaf())
            right = static_cast<PhyloNode *>(nei->node);
    ASSERT_NE(right, nullptr);
    Neighbor *record = right->findNeighbor(left);
    std::string scf_n, sdf1_n, sdf2_n, sn;
    ASSERT_TRUE(record->getAttr("sCF_N", scf_n));
    ASSERT_TRUE(record->getAttr("sDF1_N", sdf1_n));
    ASSERT_TRUE(record->getAttr("sDF2_N", sdf2_n));
    ASSERT_TRUE(record->getAttr("sN", sn));

    // the four subtrees' probabilities from the oracle, in the neighbour order the branch uses
    SubtreeOracle oracle(*tree);
    std::vector<Node *> sides[2];
    for (Neighbor *nei : left->neighbors)
        if (nei->node != right)
            sides[0].push_back(nei->node);
    for (Neighbor *nei : right->neighbors)
        if (nei->node != left)
            sides[1].push_back(nei->node);
    Node *owner[2] = {left, right};
    double mean[3] = {0, 0, 0}, variance[3] = {0, 0, 0};
    for (size_t p = 0; p < aln->size(); p++) {
        std::vector<double> P[4];
        for (int s = 0; s < 2; s++)
            for (int k = 0; k < 2; k++) {
                Node *top = sides[s][k];
                std::vector<double> row(4);
                if (top->isLeaf()) {
                    tree->getModel()->computeTipLikelihood(aln->at(p)[top->id], row.data());
                } else {
                    row = oracle.below(top, owner[s], p);
                }
                double sum = row[0] + row[1] + row[2] + row[3];
                for (double &v : row)
                    v /= sum;
                P[2 * s + k] = row;
            }
        // pairings: (a b | c d), (a c | b d), (a d | b c)
        const int pairs[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};
        for (int j = 0; j < 3; j++) {
            double chance = 0.0;
            for (int x = 0; x < 4; x++)
                for (int y = 0; y < 4; y++)
                    if (x != y)
                        chance += P[pairs[j][0]][x] * P[pairs[j][1]][x] * P[pairs[j][2]][y] * P[pairs[j][3]][y];
            const double f = aln->at(p).frequency;
            mean[j] += f * chance;
            variance[j] += f * f * chance * (1.0 - chance);
        }
    }
    const double observed[3] = {std::stod(scf_n), std::stod(sdf1_n), std::stod(sdf2_n)};
    for (int j = 0; j < 3; j++) {
        const double sd = std::sqrt(variance[j] / settings.site_concordance);
        EXPECT_NEAR(observed[j], mean[j], 5 * sd + 0.01) << "pairing " << j;
    }
    EXPECT_NEAR(std::stod(sn), observed[0] + observed[1] + observed[2], 0.05);
    EXPECT_EQ(legend.count("sCF"), 1u);
}

} // namespace

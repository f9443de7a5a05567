// The kernels on full transition matrices: the log-likelihood of a rooted tree under an
// unrestricted model against scalar pruning in log space with P(t) from Eigen's matrix
// exponential of the model's Q and the root frequencies at the root; the same value from every
// branch and either end; derivatives against central differences; every instruction-set
// instance and thread count; and, under --kernel-nonrev, the reversible kernels' values.
#include <gtest/gtest.h>

#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>
#include <functional>
#include <vector>

#include "tests/tree/phylotree_fixtures.h"

using namespace phylotree_test;

namespace {

const char *PRIMATES_ROOTED =
    "(((Tarsius_syrichta:0.3,Lemur_catta:0.2,Saimiri_sciureus:0.25):0.1,((((Homo_sapiens:0.05,Pan:0.06):0.03,"
    "Gorilla:0.06):0.09,Pongo:0.15):0.06,Hylobates:0.18):0.13):0.07,(((Macaca_fuscata:0.016,M_mulatta:0.022):0.035,"
    "M_fascicularis:0.056):0.044,M_sylvanus:0.075):0.29);";
const char *UNREST_G4 = "UNREST{0.3,1.2,0.4,0.7,0.9,2.5,1.9,0.5,0.8,0.6,3.1,1}+G4{0.6}";

// Scalar pruning of a rooted tree: per pattern and category the vectors of every node from
// P(t) = exp(Q t) (Eigen), rescaled by their largest entry with the logarithms kept, joined at
// the root with the frequencies of the category's component.
class RootedOracle {
public:
    explicit RootedOracle(PhyloTree &tree) : tree(tree), aln(*tree.aln), n(aln.num_states) {}

    double patternLog(size_t ptn) {
        RateHeterogeneity *rates = tree.getRate();
        ModelSubst *model = tree.getModel();
        const int ncat = rates->getNRate(), nmix = model->getNMixtures();
        std::vector<double> logs;
        for (int m = 0; m < nmix; m++) {
            std::vector<double> q(n * n), freq(n);
            model->getQMatrix(q.data(), m);
            model->getStateFrequency(freq.data(), m);
            Q = Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(q.data(), n, n);
            for (int c = 0; c < ncat; c++) {
                double log_scale = 0.0;
                Node *top = tree.root->neighbors[0]->node;
                std::vector<double> v = conditional(top, tree.root, ptn, rates->getRate(c), log_scale);
                double lh = 0.0;
                for (int x = 0; x < n; x++)
                    lh += freq[x] * v[x];
                logs.push_back(std::log(lh) + log_scale + std::log(rates->getProp(c) * model->getMixtureWeight(m)));
            }
        }
        double largest = *std::max_element(logs.begin(), logs.end()), sum = 0.0;
        for (double l : logs)
            sum += std::exp(l - largest);
        return largest + std::log(sum);
    }
    double logl() {
        double total = 0.0;
        for (size_t ptn = 0; ptn < aln.size(); ptn++)
            total += aln[ptn].frequency * patternLog(ptn);
        return total;
    }

private:
    std::vector<double> conditional(Node *node, Node *dad, size_t ptn, double rate, double &log_scale) {
        std::vector<double> v(n, 1.0);
        if (node->isLeaf()) {
            tree.getModel()->computeTipLikelihood(aln[ptn][node->id], v.data());
            return v;
        }
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            std::vector<double> child = conditional(nei->node, node, ptn, rate, log_scale);
            Eigen::MatrixXd P = (Q * (nei->length * rate)).exp();
            for (int x = 0; x < n; x++) {
                double sum = 0.0;
                for (int y = 0; y < n; y++)
                    sum += P(x, y) * child[y];
                v[x] *= sum;
            }
        }
        double largest = *std::max_element(v.begin(), v.end());
        for (double &x : v)
            x /= largest;
        log_scale += std::log(largest);
        return v;
    }
    PhyloTree &tree;
    Alignment &aln;
    int n;
    Eigen::MatrixXd Q;
};

// An unrooted caterpillar over the alignment's sequences, every branch of its own length.
std::string caterpillar(Alignment &aln) {
    const int n = aln.getNSeq();
    std::string text = aln.getSeqName(n - 1) + ":0.11";
    for (int k = n - 2; k >= 2; k--)
        text = "(" + aln.getSeqName(k) + ":" + std::to_string(0.02 + 0.01 * (k % 7)) + "," + text + "):0.05";
    return "(" + aln.getSeqName(0) + ":0.13," + aln.getSeqName(1) + ":0.07," + text + ");";
}

// Every (dad, dad_branch) pair of the tree, both directions of every branch.
std::vector<std::pair<PhyloNode *, PhyloNeighbor *>> all_directions(PhyloTree &tree) {
    std::vector<std::pair<PhyloNode *, PhyloNeighbor *>> out;
    NodeVector nodes;
    tree.getAllNodesInSubtree(tree.root, nullptr, nodes);
    for (Node *node : nodes)
        for (Neighbor *nei : node->neighbors)
            out.push_back({static_cast<PhyloNode *>(node), static_cast<PhyloNeighbor *>(nei)});
    return out;
}

struct NonrevKernelTest : ::testing::Test {
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
    std::unique_ptr<PhyloTree> rootedTree(int level, bool safe, const char *model = UNREST_G4) {
        useKernelLevel(level);
        Params::getInstance().lk_safe_scaling = safe;
        std::unique_ptr<PhyloTree> tree = bindNewickTree(readAlignment("mb_primates.phy"), PRIMATES_ROOTED, model, level);
        EXPECT_TRUE(tree->rooted);
        EXPECT_FALSE(tree->getModel()->isReversible());
        return tree;
    }
};

double relative(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

TEST_F(NonrevKernelTest, RootedTreeMatchesScalarPruningAtEveryLevel) {
    for (int level : availableLevels())
        for (bool safe : {false, true}) {
            SCOPED_TRACE("level " + std::to_string(level) + (safe ? " safe" : ""));
            std::unique_ptr<PhyloTree> tree = rootedTree(level, safe);
            RootedOracle oracle(*tree);
            const double expected = oracle.logl();
            tree->clearAllPartialLH();
            EXPECT_LE(relative(tree->computeLikelihood(), expected), 1e-12) << expected;
            // per pattern
            std::vector<double> lh(tree->aln->size());
            tree->computePatternLikelihood(lh.data());
            for (size_t p = 0; p < lh.size(); p += 7)
                EXPECT_LE(relative(lh[p], oracle.patternLog(p)), 1e-12) << "pattern " << p;
            // the same value from either end of every branch
            for (auto &[dad, branch] : all_directions(*tree)) {
                tree->clearAllPartialLH();
                EXPECT_LE(relative(tree->computeLikelihoodBranch(branch, dad, true), expected), 1e-12)
                    << dad->id << " -> " << branch->node->id;
            }
            // the length of the root leaf's branch does not enter the likelihood
            PhyloNeighbor *root_branch = static_cast<PhyloNeighbor *>(tree->root->neighbors[0]);
            PhyloNeighbor *back = static_cast<PhyloNeighbor *>(root_branch->node->findNeighbor(tree->root));
            root_branch->length = back->length = 0.7;
            tree->clearAllPartialLH();
            EXPECT_LE(relative(tree->computeLikelihoodBranch(root_branch, static_cast<PhyloNode *>(tree->root), true),
                               expected),
                      1e-12);
        }
}

TEST_F(NonrevKernelTest, DerivativesMatchCentralDifferences) {
    for (int level : availableLevels())
        for (bool safe : {false, true}) {
            SCOPED_TRACE("level " + std::to_string(level) + (safe ? " safe" : ""));
            std::unique_ptr<PhyloTree> tree = rootedTree(level, safe);
            int checked_leaf = 0, checked_inner = 0;
            for (auto &[dad, branch] : all_directions(*tree)) {
                PhyloNode *node = static_cast<PhyloNode *>(branch->node);
                if (dad == tree->root || node == tree->root)
                    continue;
                const bool leaf = dad->isLeaf() || node->isLeaf();
                if ((leaf && checked_leaf >= 3) || (!leaf && checked_inner >= 3))
                    continue;
                (leaf ? checked_leaf : checked_inner)++;
                PhyloNeighbor *back = static_cast<PhyloNeighbor *>(node->findNeighbor(dad));
                const double t = branch->length;
                auto at = [&](double length) {
                    branch->length = back->length = length;
                    tree->clearAllPartialLH();
                    return tree->computeLikelihoodBranch(branch, dad, true);
                };
                double df = 0, ddf = 0;
                at(t);
                tree->computeLikelihoodDerv(branch, dad, &df, &ddf);
                const double h = 1e-5;
                const double f0 = at(t), fp = at(t + h), fm = at(t - h);
                const double first = (fp - fm) / (2 * h);
                // second difference, Richardson-extrapolated from steps 2H and H
                const double H = 1e-3;
                auto second = [&](double s) { return (at(t + s) - 2 * f0 + at(t - s)) / (s * s); };
                const double curvature = (4 * second(H) - second(2 * H)) / 3;
                at(t);
                EXPECT_LE(std::fabs(df - first), 1e-6 * std::max(1.0, std::fabs(first))) << node->id;
                EXPECT_LE(std::fabs(ddf - curvature), 1e-6 * std::max(1.0, std::fabs(curvature))) << node->id;
            }
            EXPECT_EQ(checked_leaf, 3);
            EXPECT_EQ(checked_inner, 3);
        }
}

TEST_F(NonrevKernelTest, InstancesAgreeAndThreadCountsAreBitwiseEqual) {
    std::unique_ptr<PhyloTree> plain = rootedTree(LK_X86, false);
    const double reference = plain->computeLikelihood();
    for (int level : availableLevels()) {
        std::unique_ptr<PhyloTree> tree = rootedTree(level, false);
        EXPECT_LE(relative(tree->computeLikelihood(), reference), 1e-12) << level;
    }
    const int level = availableLevels().back();
    std::vector<double> values;
    for (int threads : {1, 2, 8}) {
        std::unique_ptr<PhyloTree> tree = rootedTree(level, false);
        tree->setNumThreads(threads);
        tree->clearAllPartialLH();
        values.push_back(tree->computeLikelihood());
        double df = 0, ddf = 0;
        PhyloNeighbor *branch = static_cast<PhyloNeighbor *>(tree->root->neighbors[0]->node->neighbors[1]);
        tree->computeLikelihoodDerv(branch, static_cast<PhyloNode *>(tree->root->neighbors[0]->node), &df, &ddf);
        values.push_back(df);
        values.push_back(ddf);
    }
    for (size_t k = 3; k < values.size(); k++)
        EXPECT_EQ(values[k], values[k % 3]) << k;
}

// --kernel-nonrev on reversible models: the reversible kernels' values and fitted lengths.
TEST_F(NonrevKernelTest, ForcedOnReversibleModelsGivesTheReversibleValues) {
    struct Case {
        const char *alignment, *model;
    } cases[] = {
        {"mb_primates.phy", "JC"},
        {"mb_primates.phy", "GTR{1.5,3.2,0.7,1.1,4.5}+F{0.3,0.3,0.1,0.3}+I{0.2}+G4{0.5}"},
        {"mb_primates.phy", "MIX{JC,HKY{3.0}}+G4{0.5}"},
        {"puzzle_globin.phy", "LG+G4{0.8}"},
        {"mb_cynmix_morph.phy", "MK+G4{0.7}"},
    };
    for (const Case &c : cases)
        for (int level : availableLevels()) {
            SCOPED_TRACE(std::string(c.model) + " level " + std::to_string(level));
            useKernelLevel(level);
            Alignment *aln = readAlignment(c.alignment);
            auto evaluate = [&](bool forced, std::vector<double> &pattern_lh, std::vector<double> &lengths) {
                Params::getInstance().kernel_nonrev = forced;
                std::unique_ptr<PhyloTree> tree = bindNewickTree(aln, caterpillar(*aln).c_str(), c.model, level);
                NodeVector nodes1, nodes2;
                tree->getBranches(nodes1, nodes2);
                EXPECT_EQ(tree->usesNonrevKernels(), forced);
                tree->clearAllPartialLH();
                const double logl = tree->computeLikelihood();
                pattern_lh.assign(aln->size(), 0.0);
                tree->computePatternLikelihood(pattern_lh.data());
                tree->optimizeAllBranches(2, 1e-8);
                lengths.clear();
                for (size_t k = 0; k < nodes1.size(); k++)
                    lengths.push_back(nodes1[k]->findNeighbor(nodes2[k])->length);
                Params::getInstance().kernel_nonrev = false;
                return logl;
            };
            std::vector<double> rev_lh, nonrev_lh, rev_len, nonrev_len;
            const double reversible = evaluate(false, rev_lh, rev_len);
            const double forced = evaluate(true, nonrev_lh, nonrev_len);
            EXPECT_LE(relative(forced, reversible), 1e-10);
            for (size_t p = 0; p < rev_lh.size(); p++)
                ASSERT_LE(relative(nonrev_lh[p], rev_lh[p]), 1e-10) << "pattern " << p;
            for (size_t k = 0; k < rev_len.size(); k++)
                EXPECT_NEAR(nonrev_len[k], rev_len[k], 1e-6 * std::max(1.0, rev_len[k])) << "branch " << k;
        }
}

} // namespace

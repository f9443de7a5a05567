// Branch-length repairs and estimates: the F81 correction against its closed forms, the
// analytic approximation against the parabola vertex worked out here, repairs of negative and
// zero lengths without parsimony, and the common scale factor.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"

using namespace phylotree_test;

namespace {

class PhyloTreeRepairsTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
};

TEST_F(PhyloTreeRepairsTest, F81CorrectionMatchesItsClosedForms) {
    Params &params = Params::getInstance();
    params.min_branch_length = 1e-6;
    params.max_branch_length = 10.0;
    BoundTree t(referenceCases()[1], LK_SSE2); // HKY with unequal frequencies
    const double *pi = t.tree->getModel()->state_freq;
    double h = 0.0;
    for (int s = 0; s < 4; s++)
        h += pi[s] * (1 - pi[s]);
    const struct {
        double p, alpha;
    } cases[] = {{0.1, 0.0}, {0.3, -1.0}, {0.1, 0.5}, {0.4, 2.0}, {0.0, 0.0}};
    for (auto &c : cases) {
        double x = 1 - c.p / h;
        double expected = c.alpha <= 0 ? -h * std::log(x) : c.alpha * h * (std::pow(x, -1 / c.alpha) - 1);
        expected = std::min(10.0, std::max(1e-6, expected));
        EXPECT_NEAR(t.tree->correctBranchLengthF81(c.p, c.alpha), expected, 1e-12 * expected) << c.p << " " << c.alpha;
    }
    // at or beyond the saturation point: the longest length
    EXPECT_EQ(t.tree->correctBranchLengthF81(h, 0.0), 10.0);
    EXPECT_EQ(t.tree->correctBranchLengthF81(0.99, 1.0), 10.0);
}

TEST_F(PhyloTreeRepairsTest, ApproximationIsTheVertexOfTheParabolaInRootTime) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    NodeVector nodes1, nodes2;
    tree.getBranches(nodes1, nodes2);
    int checked = 0;
    for (size_t b = 0; b < nodes1.size(); b++) {
        PhyloNode *node = static_cast<PhyloNode *>(nodes1[b]), *dad = static_cast<PhyloNode *>(nodes2[b]);
        PhyloNeighbor *down = dad->findNeighbor(node), *up = node->findNeighbor(dad);
        double len = down->length;
        double approx = tree.approxOneBranch(node, dad, len);
        EXPECT_EQ(down->length, len);
        // three points (sqrt t, logL) and the vertex of the parabola through them, by hand
        double delta = std::sqrt(len / t.aln->getNSite());
        double ts[3] = {len, std::max(len - delta, 5.562684646268003e-309), len + delta}, y[3], r[3];
        for (int i = 0; i < 3; i++) {
            down->length = up->length = ts[i];
            tree.clearAllPartialLH();
            y[i] = tree.computeLikelihood();
            r[i] = std::sqrt(ts[i]);
        }
        down->length = up->length = len;
        tree.clearAllPartialLH();
        // y = a r^2 + b r + c through the points; vertex at -b / (2a)
        double d01 = (y[0] - y[1]) / (r[0] - r[1]), d02 = (y[0] - y[2]) / (r[0] - r[2]);
        double a = (d01 - d02) / (r[1] - r[2]);
        double bcoef = d01 - a * (r[0] + r[1]);
        if (a < 0) {
            double vertex = -bcoef / (2 * a);
            EXPECT_NEAR(approx, vertex * vertex, 1e-6 * vertex * vertex) << "branch " << b;
            checked++;
        } else {
            EXPECT_EQ(approx, 0.0);
        }
    }
    EXPECT_GT(checked, 10);
}

TEST_F(PhyloTreeRepairsTest, RepairsWithoutParsimonyLiftNegativeAndZeroLengths) {
    Params &params = Params::getInstance();
    params.min_branch_length = 0.001;
    // no informative site: -blmin on every negative branch (every branch when forced)
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, {{0, 0, 0, 0}, {1, 0, 0, 0}});
    aln->informative_site_count = 0;
    std::unique_ptr<PhyloTree> tree(new PhyloTree());
    std::stringstream in("((seq0:-1,seq1:0.2):0.3,seq2:-0.5,seq3:0.4);");
    bool rooted = false;
    tree->readTree(in, rooted);
    tree->setParams(&params);
    tree->setAlignment(aln.get());
    EXPECT_EQ(tree->fixNegativeBranch(false), 2);
    EXPECT_EQ(tree->findNodeName("seq0")->neighbors[0]->length, 0.001);
    EXPECT_EQ(tree->findNodeName("seq1")->neighbors[0]->length, 0.2);
    EXPECT_EQ(tree->fixNegativeBranch(true), 5);
    EXPECT_EQ(tree->findNodeName("seq1")->neighbors[0]->length, 0.001);

    // a multifurcating tree gets 0.1 on the same branches
    aln->informative_site_count = 1;
    std::unique_ptr<PhyloTree> star(new PhyloTree());
    std::stringstream star_in("(seq0:-1,seq1:0.2,seq2:-0.5,seq3:0.4);");
    star->readTree(star_in, rooted);
    star->setParams(&params);
    star->setAlignment(aln.get());
    EXPECT_EQ(star->fixNegativeBranch(false), 2);
    EXPECT_EQ(star->findNodeName("seq2")->neighbors[0]->length, 0.1);
    EXPECT_EQ(star->findNodeName("seq3")->neighbors[0]->length, 0.4);
}

TEST_F(PhyloTreeRepairsTest, CommonScaleFactorStaysInItsIntervalAndIsApplied) {
    Params &params = Params::getInstance();
    params.min_branch_length = 1e-6;
    BoundTree t(referenceCases()[1], LK_SSE2);
    double length = t.tree->treeLength();
    t.tree->scaleLength(3.0);
    double scaling = 1.0;
    double logl = t.tree->optimizeTreeLengthScaling(0.01, scaling, 100.0, 1e-4);
    EXPECT_FALSE(t.tree->scaling_mode);
    EXPECT_NEAR(t.tree->treeLength(), 3.0 * length * scaling, 1e-9 * length);
    // the best scale brings the tree back near its published lengths
    EXPECT_NEAR(scaling, 1.0 / 3.0, 0.1);
    EXPECT_GE(logl, referenceCases()[1].reference - 5.0);
    EXPECT_NEAR(t.logl(), logl, 1e-9 * std::fabs(logl));
}

// Lengths that already carry a factor below 1 (the start given as `scaling`) with a branch at
// -blmin: the factor still goes down to the optimum, the same one as from the lengths without
// the factor, and no factor on a fine scan does better. The bound on the factor used to be
// measured on the scaled lengths, which held any factor below about 0.3 at its start.
TEST_F(PhyloTreeRepairsTest, CommonScaleFactorFromAStartBelowOneReachesTheOptimum) {
    Params &params = Params::getInstance();
    params.min_branch_length = 1e-6;
    BoundTree t(referenceCases()[1], LK_SSE2);
    // five times too long, one branch at the bound: the best factor is about 0.2
    t.tree->scaleLength(5.0);
    Node *leaf = t.tree->findNodeName(t.aln->getSeqName(0));
    ASSERT_NE(leaf, nullptr);
    leaf->neighbors[0]->length = leaf->neighbors[0]->node->findNeighbor(leaf)->length = 1e-6;
    DoubleVector lengths;
    t.tree->saveBranchLengths(lengths);
    auto logl_at = [&](double factor) {
        t.tree->restoreBranchLengths(lengths);
        t.tree->scaleLength(factor);
        return t.logl();
    };
    // from the unscaled lengths
    double free_factor = 1.0;
    t.tree->optimizeTreeLengthScaling(1e-4, free_factor, 100.0, 0.001);
    // the scan
    double best_factor = 0.0, best_lh = -1e300;
    for (double factor = 0.1; factor <= 1.0; factor += 0.0005) {
        const double lh = logl_at(factor);
        if (lh > best_lh)
            best_lh = lh, best_factor = factor;
    }
    ASSERT_GT(best_factor, 0.12);
    ASSERT_LT(best_factor, 0.25);
    for (double start : {0.25, 0.5}) {
        SCOPED_TRACE("start factor " + std::to_string(start));
        logl_at(start);
        double factor = start;
        const double logl = t.tree->optimizeTreeLengthScaling(1e-4, factor, 100.0, 0.001);
        EXPECT_NEAR(factor, free_factor, 0.005 * free_factor);
        EXPECT_NEAR(factor, best_factor, 0.002);
        EXPECT_GE(logl, best_lh - 0.01);
        EXPECT_NEAR(logl, logl_at(factor), 1e-8 * std::fabs(logl));
    }
}

// Branches of the tree as leaf sets: entry [b][i] is 1 when leaf i lies below branch b.
void leaf_sets(Node *node, Node *dad, std::vector<std::vector<int>> &sets, std::vector<int> &below, int nleaf) {
    below.assign(nleaf, 0);
    if (node->isLeaf() && dad)
        below[node->id] = 1;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        std::vector<int> child;
        leaf_sets(nei->node, node, sets, child, nleaf);
        sets.push_back(child);
        for (int i = 0; i < nleaf; i++)
            below[i] |= child[i];
    }
}

TEST_F(PhyloTreeRepairsTest, OrdinaryLeastSquaresLengthsSolveThePathEquations) {
    const int n = 6;
    std::vector<std::vector<int>> columns = {{0, 1, 2, 3, 0, 1}};
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
    std::unique_ptr<PhyloTree> tree(new PhyloTree());
    std::stringstream in("(((seq0:1,seq1:1):1,seq2:1):1,(seq3:1,seq4:1):1,seq5:1);");
    bool rooted = false;
    tree->readTree(in, rooted);
    tree->setParams(&Params::getInstance());
    tree->setAlignment(aln.get());
    // non-additive distances
    tree->dist_matrix = new double[n * n];
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            tree->dist_matrix[i * n + j] = i == j ? 0.0 : 0.3 + 0.1 * ((i * 7 + j * 7 + i * j) % 5);
    tree->optimizeAllBranchesLS();
    // the same lengths from the normal equations of all pairs, solved here
    std::vector<std::vector<int>> sets;
    std::vector<int> all;
    leaf_sets(tree->root, nullptr, sets, all, n);
    const int nb = static_cast<int>(sets.size());
    std::vector<std::vector<double>> ata(nb, std::vector<double>(nb + 1, 0.0));
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            std::vector<double> row(nb);
            for (int b = 0; b < nb; b++)
                row[b] = sets[b][i] != sets[b][j] ? 1.0 : 0.0;
            for (int x = 0; x < nb; x++) {
                for (int y = 0; y < nb; y++)
                    ata[x][y] += row[x] * row[y];
                ata[x][nb] += row[x] * tree->dist_matrix[i * n + j];
            }
        }
    for (int col = 0; col < nb; col++) {
        int pivot = col;
        for (int r = col + 1; r < nb; r++)
            if (std::fabs(ata[r][col]) > std::fabs(ata[pivot][col]))
                pivot = r;
        std::swap(ata[col], ata[pivot]);
        for (int r = 0; r < nb; r++)
            if (r != col) {
                double f = ata[r][col] / ata[col][col];
                for (int k = col; k <= nb; k++)
                    ata[r][k] -= f * ata[col][k];
            }
    }
    // the branch of each leaf set, found again by its leaves
    int b = 0;
    std::function<void(Node *, Node *)> walk = [&](Node *node, Node *dad) {
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            walk(nei->node, node);
            double solved = ata[b][nb] / ata[b][b];
            EXPECT_NEAR(nei->length, solved, 1e-9) << "branch " << b;
            b++;
        }
    };
    walk(tree->root, nullptr);
    EXPECT_EQ(b, nb);
    // the pair key is the same in both orders, and counts of leaf pairs are the OLS weights
    Node *n3 = tree->findNodeName("seq3");
    EXPECT_EQ(PhyloTree::nodePairKey(tree->root, n3), PhyloTree::nodePairKey(n3, tree->root));
    EXPECT_EQ(tree->subTreeWeights.at(PhyloTree::nodePairKey(tree->findNodeName("seq0"), tree->findNodeName("seq1"))),
              1.0);
}


// Per-state conditional likelihood of the subtree below node (away from dad) at one rate, by
// plain pruning (trees small enough that nothing underflows).
std::vector<double> subtree_conditional(PhyloTree &tree, Node *node, Node *dad, size_t ptn, double rate) {
    const int n = tree.aln->num_states;
    std::vector<double> result(n, 1.0);
    if (node->isLeaf()) {
        tree.getModel()->computeTipLikelihood(tree.aln->at(ptn)[node->id], result.data());
        if (dad)
            return result;
    }
    std::vector<double> p(n * n);
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        std::vector<double> child = subtree_conditional(tree, nei->node, node, ptn, rate);
        tree.getModel()->computeTransMatrix(nei->length * rate, p.data());
        for (int x = 0; x < n; x++) {
            double sum = 0.0;
            for (int y = 0; y < n; y++)
                sum += p[x * n + y] * child[y];
            result[x] *= sum;
        }
    }
    return result;
}

// The Bayesian length of a branch by the rule worked out here from state-space pruning.
double brute_force_bayesian_length(PhyloTree &tree, Node *node, Node *dad) {
    const int n = tree.aln->num_states;
    std::vector<double> freq(n);
    tree.getModel()->getStateFrequency(freq.data());
    double changed = 0.0;
    for (size_t ptn = 0; ptn < tree.aln->size(); ptn++) {
        std::vector<double> a(n, 0.0), b(n, 0.0);
        for (int c = 0; c < tree.getRate()->getNRate(); c++) {
            double rate = tree.getRate()->getRate(c);
            std::vector<double> below = subtree_conditional(tree, node, dad, ptn, rate);
            std::vector<double> above = subtree_conditional(tree, dad, node, ptn, rate);
            for (int x = 0; x < n; x++) {
                a[x] += below[x];
                b[x] += above[x];
            }
        }
        double sa = 0, sb = 0;
        for (int x = 0; x < n; x++) {
            sa += a[x] *= freq[x];
            sb += b[x] *= freq[x];
        }
        int best_a = 0, best_b = 0;
        bool shared = false;
        for (int x = 0; x < n; x++) {
            a[x] /= sa;
            b[x] /= sb;
            if (a[x] > a[best_a])
                best_a = x;
            if (b[x] > b[best_b])
                best_b = x;
            shared = shared || (a[x] > 1.0 / n && b[x] > 1.0 / n);
        }
        if (best_a != best_b && !shared)
            changed += tree.aln->at(ptn).frequency;
    }
    return std::max(Params::getInstance().min_branch_length, changed / tree.aln->getNSite());
}

TEST_F(PhyloTreeRepairsTest, BayesianLengthsMatchStateSpacePruning) {
    Params &params = Params::getInstance();
    params.min_branch_length = 1e-6;
    for (int c : {1, 2}) {
        std::vector<double> expected; // by brute force, once per case
        for (int level : {int(LK_X86), int(LK_SSE2), availableLevels().back()}) {
            // with safe numerics, and with the non-reversible kernels, whose partial
            // likelihoods are per state instead of in eigen coordinates (for a reversible
            // model the brute force holds in either orientation)
            for (int variant : {0, 1, 2}) {
                const bool safe = variant == 1, nonrev = variant == 2;
                SCOPED_TRACE(std::string(referenceCases()[c].name) + " level " + std::to_string(level) +
                             (safe ? " safe" : "") + (nonrev ? " non-reversible kernels" : ""));
                params.lk_safe_scaling = safe;
                params.kernel_nonrev = nonrev;
                BoundTree t(referenceCases()[c], level);
                PhyloTree &tree = *t.tree;
                NodeVector nodes1, nodes2;
                tree.getBranches(nodes1, nodes2);
                const bool first = expected.empty();
                int nonzero = 0;
                for (size_t b = 0; b < nodes1.size(); b++) {
                    // dad_branch is the record at nodes2 pointing to nodes1: the subtree of nodes1
                    PhyloNode *node = static_cast<PhyloNode *>(nodes1[b]), *dad = static_cast<PhyloNode *>(nodes2[b]);
                    double length = tree.computeBayesianBranchLength(dad->findNeighbor(node), dad);
                    if (first)
                        expected.push_back(brute_force_bayesian_length(tree, node, dad));
                    ASSERT_LT(b, expected.size());
                    EXPECT_DOUBLE_EQ(length, expected[b]) << "branch " << b;
                    nonzero += expected[b] > params.min_branch_length;
                }
                EXPECT_GT(nonzero, 3);
                // all at once: every branch from the same entry lengths
                tree.computeAllBayesianBranchLengths();
                for (size_t b = 0; b < nodes1.size(); b++)
                    EXPECT_DOUBLE_EQ(nodes2[b]->findNeighbor(nodes1[b])->length, expected[b]) << "branch " << b;
                params.lk_safe_scaling = false;
                params.kernel_nonrev = false;
            }
        }
    }
}


// Parsimony estimates of negative lengths: on ((seq0,seq1),seq2,seq3) three sites change only
// in seq0 and two split {seq0,seq1} from {seq2,seq3}, so Fitch puts 3 changes on seq0's branch,
// 2 on the inner branch and none on seq1's, which is estimated from one site instead.
TEST_F(PhyloTreeRepairsTest, NegativeLengthsFromParsimonyChangesOfTheirBranch) {
    Params &params = Params::getInstance();
    params.min_branch_length = 1e-4;
    std::string file = model_test::writeTempFile(
        "parsimony_repairs.phy", "4 10\nseq0 CGTAGAAAAA\nseq1 AAAAGAAAAA\nseq2 AAACTAAAAA\nseq3 AAACTAAAAA\n");
    InputType intype;
    testing::internal::CaptureStdout();
    std::unique_ptr<Alignment> aln(new Alignment(file.c_str(), nullptr, intype, ""));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(aln->getNSite(), 10);
    // the parsimony order the tree search sets up: every variable site
    aln->orderPatternByNumChars(8);
    auto bound = [&](const char *newick) { return bindNewickTree(aln.get(), newick, "JC"); };
    std::unique_ptr<PhyloTree> tree = bound("((seq0:-1,seq1:-1):-1,seq2:0.3,seq3:0);");
    auto length_of = [&](PhyloTree &t, const char *leaf) { return t.findNodeName(leaf)->neighbors[0]->length; };
    Node *inner = tree->findNodeName("seq0")->neighbors[0]->node;
    auto inner_length = [&]() {
        for (Neighbor *nei : inner->neighbors)
            if (!nei->node->isLeaf())
                return nei->length;
        return -99.0;
    };
    // F81 with equal frequencies and no Gamma: -H ln(1 - p / H), H = 3/4
    auto f81 = [](double p) { return -0.75 * std::log(1 - p / 0.75); };
    EXPECT_EQ(tree->wrapperFixNegativeBranch(false), 3);
    EXPECT_NEAR(length_of(*tree, "seq0"), f81(0.3), 1e-12);
    EXPECT_NEAR(length_of(*tree, "seq1"), f81(0.1), 1e-12);
    EXPECT_NEAR(inner_length(), f81(0.2), 1e-12);
    EXPECT_EQ(length_of(*tree, "seq2"), 0.3);
    EXPECT_EQ(length_of(*tree, "seq3"), params.min_branch_length); // zero lifted
    EXPECT_TRUE(std::isfinite(tree->computeLikelihood()));

    // a rooted tree: the branch to the "__root__" leaf keeps its zero length
    std::unique_ptr<PhyloTree> rooted = bound("((seq0:-1,seq1:0.2):0.3,seq2:0.1,seq3:0.4);");
    rooted->deleteAllPartialLh();
    rooted->convertToRooted();
    rooted->initializeAllPartialLh();
    ASSERT_TRUE(rooted->rooted);
    Node *root_leaf = rooted->findNodeName(ROOT_NAME);
    ASSERT_NE(root_leaf, nullptr);
    ASSERT_EQ(root_leaf->neighbors[0]->length, 0.0);
    rooted->wrapperFixNegativeBranch(false);
    EXPECT_EQ(root_leaf->neighbors[0]->length, 0.0);
    EXPECT_EQ(root_leaf->neighbors[0]->node->findNeighbor(root_leaf)->length, 0.0);
    EXPECT_GT(length_of(*rooted, "seq0"), 0.0);
    EXPECT_EQ(length_of(*rooted, "seq1"), 0.2);

    // forced with Fitch parsimony: the lengths of the parsimony reconstruction
    std::unique_ptr<PhyloTree> forced = bound("((seq0:0.5,seq1:0.5):0.5,seq2:0.5,seq3:0.5);");
    std::unique_ptr<PhyloTree> reference = bound("((seq0:0.5,seq1:0.5):0.5,seq2:0.5,seq3:0.5);");
    int changed = forced->wrapperFixNegativeBranch(true);
    reference->initializeAllPartialPars();
    EXPECT_EQ(changed, reference->setParsimonyBranchLengths());
    for (const char *leaf : {"seq0", "seq1", "seq2", "seq3"})
        EXPECT_EQ(length_of(*forced, leaf), length_of(*reference, leaf)) << leaf;
    EXPECT_NE(length_of(*forced, "seq0"), 0.5);
}


// Leaves of the subtree of x seen from y: x and everything reachable from it without taking
// the step towards y.
std::vector<int> leaves_seen_from(Node *x, Node *y) {
    std::function<bool(Node *, Node *)> reaches = [&](Node *node, Node *dad) {
        if (node == y)
            return true;
        for (Neighbor *nei : node->neighbors)
            if (nei->node != dad && reaches(nei->node, node))
                return true;
        return false;
    };
    Node *towards = nullptr;
    for (Neighbor *nei : x->neighbors)
        if (reaches(nei->node, x))
            towards = nei->node;
    std::vector<int> leaves;
    std::function<void(Node *, Node *)> collect = [&](Node *node, Node *dad) {
        if (node->isLeaf())
            leaves.push_back(node->id);
        for (Neighbor *nei : node->neighbors)
            if (nei->node != dad)
                collect(nei->node, node);
    };
    collect(x, towards);
    return leaves;
}

// A symmetric non-additive matrix and, for weighted least squares, variances.
void fill_matrices(PhyloTree &tree, int n) {
    delete[] tree.dist_matrix;
    delete[] tree.variance_matrix;
    tree.dist_matrix = new double[n * n];
    tree.variance_matrix = new double[n * n];
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            tree.dist_matrix[i * n + j] = i == j ? 0.0 : 0.2 + 0.05 * ((i + j + i * j) % 7);
            tree.variance_matrix[i * n + j] = 0.5 + 0.1 * ((i + j) % 3);
        }
}

TEST_F(PhyloTreeRepairsTest, SubtreeDistancesSumTheLeafPairsAcrossEachNodePair) {
    Params &params = Params::getInstance();
    for (int variance : {0, 2}) {
        SCOPED_TRACE("lsvar " + std::to_string(variance));
        params.ls_variance = variance;
        BoundTree t(referenceCases()[1], LK_SSE2);
        PhyloTree &tree = *t.tree;
        const int n = t.aln->getNSeq();
        fill_matrices(tree, n);
        tree.computeSubtreeDists();
        EXPECT_TRUE(tree.subTreeDistComputed);
        std::map<int, Node *> by_id;
        NodeVector all;
        tree.getAllNodesInSubtree(tree.root, nullptr, all);
        for (Node *node : all)
            by_id[node->id] = node;
        ASSERT_FALSE(tree.subTreeDists.empty());
        for (auto &entry : tree.subTreeDists) {
            int i = std::stoi(entry.first), j = std::stoi(entry.first.substr(entry.first.find('-') + 1));
            EXPECT_LT(i, j) << entry.first;
            double d = 0, w = 0;
            for (int a : leaves_seen_from(by_id.at(i), by_id.at(j)))
                for (int b : leaves_seen_from(by_id.at(j), by_id.at(i))) {
                    double weight = variance ? 1.0 / tree.variance_matrix[a * n + b] : 1.0;
                    d += weight * tree.dist_matrix[a * n + b];
                    w += weight;
                }
            EXPECT_NEAR(entry.second, d, 1e-12 * d) << entry.first;
            EXPECT_NEAR(tree.subTreeWeights.at(entry.first), w, 1e-12 * w) << entry.first;
        }
    }
    params.ls_variance = 0;
}

// After a least-squares NNI the updated entries give the five branches around the move the
// lengths that entries built afresh for the new tree give.
TEST_F(PhyloTreeRepairsTest, SubtreeDistancesUpdatedAfterAnNNI) {
    Params &params = Params::getInstance();
    params.least_square_nni = true;
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    fill_matrices(tree, t.aln->getNSeq());
    tree.computeSubtreeDists();
    NodeVector nodes1, nodes2;
    tree.getBranches(nodes1, nodes2);
    int moves = 0;
    for (size_t b = 0; b < nodes1.size() && moves < 4; b++) {
        PhyloNode *node1 = static_cast<PhyloNode *>(nodes1[b]), *node2 = static_cast<PhyloNode *>(nodes2[b]);
        bool adjacent = false; // earlier moves take some branches of the list apart
        for (Neighbor *nei : node1->neighbors)
            adjacent = adjacent || nei->node == node2;
        if (!adjacent || node1->isLeaf() || node2->isLeaf())
            continue;
        NNIMove move;
        move.node1 = node1;
        move.node2 = node2;
        for (auto it = node1->neighbors.begin(); it != node1->neighbors.end(); ++it)
            if ((*it)->node != node2) {
                move.node1Nei_it = it;
                break;
            }
        for (auto it = node2->neighbors.begin(); it != node2->neighbors.end(); ++it)
            if ((*it)->node != node1) {
                move.node2Nei_it = it;
                break;
            }
        tree.doNNI(move); // updates the entries
        std::vector<std::pair<PhyloNode *, PhyloNode *>> around = {{node1, node2}};
        for (Neighbor *nei : node1->neighbors)
            if (nei->node != node2)
                around.emplace_back(node1, static_cast<PhyloNode *>(nei->node));
        for (Neighbor *nei : node2->neighbors)
            if (nei->node != node1)
                around.emplace_back(node2, static_cast<PhyloNode *>(nei->node));
        std::vector<double> updated;
        for (auto &branch : around)
            updated.push_back(tree.optimizeOneBranchLS(branch.first, branch.second));
        const double central = tree.subTreeDists.at(PhyloTree::nodePairKey(node1, node2));
        tree.computeSubtreeDists();
        for (size_t k = 0; k < around.size(); k++) {
            double fresh = tree.optimizeOneBranchLS(around[k].first, around[k].second);
            EXPECT_NEAR(updated[k], fresh, 1e-12 * std::fabs(fresh)) << "move " << moves << " branch " << k;
        }
        EXPECT_NEAR(central, tree.subTreeDists.at(PhyloTree::nodePairKey(node1, node2)), 1e-12 * central);
        moves++;
    }
    EXPECT_EQ(moves, 4);
    params.least_square_nni = false;
}


TEST_F(PhyloTreeRepairsTest, NodeBranchCountsAreThePathLengths) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    testing::internal::CaptureStdout();
    std::set<int> ids = tree.computeNodeBranchDists();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "nodeNum = " + std::to_string(tree.nodeNum) + "\n");
    EXPECT_EQ(static_cast<int>(ids.size()), tree.nodeNum);
    NodeVector all;
    tree.getAllNodesInSubtree(tree.root, nullptr, all);
    for (Node *from : all) {
        // breadth-first branch counts from `from`
        std::map<Node *, int> hops{{from, 0}};
        std::vector<Node *> queue{from};
        for (size_t k = 0; k < queue.size(); k++)
            for (Neighbor *nei : queue[k]->neighbors)
                if (!hops.count(nei->node)) {
                    hops[nei->node] = hops[queue[k]] + 1;
                    queue.push_back(nei->node);
                }
        for (auto &to : hops)
            EXPECT_EQ(tree.nodeBranchDists[from->id * tree.nodeNum + to.first->id], to.second)
                << from->id << " " << to.first->id;
    }
}

} // namespace

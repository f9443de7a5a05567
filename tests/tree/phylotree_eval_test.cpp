// The evaluation driver's tables and choices, the edge cases of branch fitting, and the
// refusals of the tree readers and the random-tree generator.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include "model/modelset.h"
#include "tests/model/model_test_support.h"
#include "tests/tree/phylokernel_checks.h"
#include "tests/tree/phylotree_fixtures.h"

using namespace phylotree_test;

namespace {

class PhyloTreeEvalTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
};

// Four DNA sequences; columns: variable, all gaps, constant A, constant R (code 3 + mask 5) in every sequence.
struct InvariantCase {
    InvariantCase(const char *model_name) {
        aln = model_test::makeAlignment(PML::SEQ_DNA, 4, {{0, 1, 2, 3}, {18, 18, 18, 18}, {0, 0, 0, 0}, {8, 8, 8, 8}});
        tree = bindNewickTree(aln.get(), "((seq0:0.1,seq1:0.2):0.05,seq2:0.1,seq3:0.3);", model_name);
    }
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<PhyloTree> tree;
};

TEST_F(PhyloTreeEvalTest, InvariableSiteTableByConstantState) {
    InvariantCase c("HKY{2}+F{0.1,0.2,0.3,0.4}+I{0.25}");
    ASSERT_EQ(c.aln->STATE_UNKNOWN, 18);
    c.tree->computeTipPartialLikelihood();
    const double *inv = c.tree->ptn_invar_lh;
    // patterns are stored in their order of first appearance
    for (size_t p = 0; p < c.aln->size(); p++) {
        const Pattern &pat = c.aln->at(p);
        double expected;
        if (pat[0] == 0 && pat[1] == 1)
            expected = 0.0;
        else if (pat[0] == 18)
            expected = 0.25;
        else if (pat[0] == 0)
            expected = 0.25 * 0.1;
        else
            expected = 0.25 * (0.1 + 0.3); // R = A or G
        EXPECT_NEAR(inv[p], expected, 1e-15) << p;
    }
    size_t padded = get_safe_upper_limit(c.aln->size());
    for (size_t p = c.aln->size(); p < padded; p++) {
        EXPECT_EQ(inv[p], 0.25);
        EXPECT_EQ(c.tree->ptn_freq[p], 0.0);
    }
    // a second call without clearing does nothing
    c.tree->ptn_invar_lh[0] = 7.0;
    c.tree->computeTipPartialLikelihood();
    EXPECT_EQ(c.tree->ptn_invar_lh[0], 7.0);
    c.tree->clearAllPartialLH();
    c.tree->computeTipPartialLikelihood();
    EXPECT_NE(c.tree->ptn_invar_lh[0], 7.0);
}

TEST_F(PhyloTreeEvalTest, FirstEvaluationUsesTheFarthestLeafAndPerPatternValuesAddUp) {
    InvariantCase c("HKY{2}+F{0.1,0.2,0.3,0.4}+I{0.25}");
    std::vector<double> per_pattern(c.aln->size());
    double logl = c.tree->computeLikelihood(per_pattern.data());
    Node *leaf = c.tree->findFarthestLeaf();
    EXPECT_EQ(c.tree->current_it, leaf->neighbors[0]);
    EXPECT_EQ(c.tree->current_it_back, leaf->neighbors[0]->node->findNeighbor(leaf));
    double sum = 0;
    for (size_t p = 0; p < c.aln->size(); p++)
        sum += per_pattern[p] * c.aln->at(p).frequency;
    EXPECT_NEAR(sum, logl, 1e-12 * std::fabs(logl));
    // the oracle has no invariable class: compare without it
    InvariantCase plain("HKY{2}+F{0.1,0.2,0.3,0.4}");
    PlainPruning plain_oracle(*plain.tree);
    EXPECT_NEAR(plain.tree->computeLikelihood(), plain_oracle.logl(), 1e-10 * std::fabs(logl));
    c.tree->clearAllPartialLH();
    EXPECT_EQ(c.tree->current_it, nullptr);
}

TEST_F(PhyloTreeEvalTest, ZeroLengthEvaluationRestoresTheBranch) {
    BoundTree t(referenceCases()[0], LK_SSE2);
    Node *leaf = t.tree->findNodeName("Human");
    PhyloNode *dad = static_cast<PhyloNode *>(leaf->neighbors[0]->node);
    PhyloNeighbor *down = dad->findNeighbor(leaf);
    double len = down->length;
    t.tree->computeLikelihoodZeroBranch(down, dad);
    EXPECT_EQ(down->length, len);
    EXPECT_EQ(leaf->neighbors[0]->length, len);
}

TEST_F(PhyloTreeEvalTest, BranchFitEdgeCases) {
    Params &params = Params::getInstance();
    // a length near the upper bound is kept only when it is better than the start
    params.max_branch_length = 0.05;
    BoundTree t(referenceCases()[0], LK_SSE2);
    Node *gibbon = t.tree->findNodeName("Gibbon"); // 0.370 in the tree file
    PhyloNode *dad = static_cast<PhyloNode *>(gibbon->neighbors[0]->node);
    t.tree->optimizeOneBranch(static_cast<PhyloNode *>(gibbon), dad);
    double len = gibbon->neighbors[0]->length;
    EXPECT_LE(len, 0.37);
    params.max_branch_length = 10.0;

    // clearing off: nothing is invalidated
    BoundTree u(referenceCases()[0], LK_SSE2);
    u.logl();
    Node *human = u.tree->findNodeName("Human");
    PhyloNode *hdad = static_cast<PhyloNode *>(human->neighbors[0]->node);
    PhyloNeighbor *toward = static_cast<PhyloNeighbor *>(hdad->findNeighbor(human));
    int computed_before = 0;
    for (Neighbor *nei : hdad->neighbors)
        computed_before += static_cast<PhyloNeighbor *>(nei)->computed_flags & LH_COMPUTED;
    u.tree->optimizeOneBranch(static_cast<PhyloNode *>(human), hdad, false);
    int computed_after = 0;
    for (Neighbor *nei : hdad->neighbors)
        computed_after += static_cast<PhyloNeighbor *>(nei)->computed_flags & LH_COMPUTED;
    EXPECT_EQ(computed_after, computed_before);
    (void)toward;

    // the branch to the root leaf of a rooted tree is never fitted
    BoundTree r(referenceCases()[0], LK_SSE2);
    r.tree->convertToRooted();
    r.tree->initializeAllPartialLh();
    Node *root_node = r.tree->root->neighbors[0]->node;
    double root_len = r.tree->root->neighbors[0]->length;
    r.tree->optimizeOneBranch(static_cast<PhyloNode *>(r.tree->root), static_cast<PhyloNode *>(root_node));
    EXPECT_EQ(r.tree->root->neighbors[0]->length, root_len);
    EXPECT_EQ(r.tree->getNBranchParameters(0), r.tree->branchNum - 2);
    Params::getInstance().fixed_branch_length = 1;
    EXPECT_EQ(r.tree->getNBranchParameters(0), 0);
    EXPECT_EQ(r.tree->getNBranchParameters(2), 0);
}

// Leaves beyond node, away from dad.
int leaves_beyond(Node *node, Node *dad) {
    if (node->isLeaf())
        return 1;
    int count = 0;
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            count += leaves_beyond(nei->node, node);
    return count;
}

// The sizes a walk from the branch (a, b) orders subtrees by, record by record: those pointing
// away from the branch count the leaves beyond them, those pointing back to it are unknown.
void sizes_from_branch(Node *node, Node *from, std::map<Neighbor *, int> &sizes, bool at_branch) {
    sizes[from->findNeighbor(node)] = leaves_beyond(node, from);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != from)
            sizes_from_branch(nei->node, node, sizes, false);
        else if (!at_branch)
            sizes[nei] = 0;
}

std::map<Neighbor *, int> expected_sizes(Node *a, Node *b) {
    std::map<Neighbor *, int> sizes;
    sizes_from_branch(b, a, sizes, true);
    sizes_from_branch(a, b, sizes, true);
    return sizes;
}

std::map<Neighbor *, int> held_sizes(Node *a, Node *b) {
    std::map<Neighbor *, int> sizes = expected_sizes(a, b);
    for (auto &entry : sizes)
        entry.second = static_cast<PhyloNeighbor *>(entry.first)->size;
    return sizes;
}

// A tree saving memory on its own (as a side-by-side worker does) orders every walk that adds
// steps by the sizes of the tree as it is, also after a move and when the walks of a branch
// with up-to-date vectors in between left them alone, and gives the values of a tree holding
// every vector, bit for bit.
TEST_F(PhyloTreeEvalTest, ATreeSavingMemoryOnItsOwnWalksByTheCurrentSizes) {
    PhyloTree *saving = new PhyloTree;
    saving->memory_saving_slots = 1; // raised to the fewest a traversal needs
    BoundTree own(referenceCases()[1], LK_SSE2, 1, saving);
    BoundTree full(referenceCases()[1], LK_SSE2);
    ASSERT_TRUE(saving->savesMemory());
    ASSERT_LT(saving->lh_slot_count, static_cast<size_t>(saving->leafNum - 2));
    const std::string first = own.aln->getSeqName(0), last = own.aln->getSeqName(own.aln->getNSeq() - 1);
    // the branch of a leaf, as (leaf, its neighbour), and the inner branch next to it
    auto branches = [&](PhyloTree &tree) {
        std::vector<std::pair<PhyloNode *, PhyloNode *>> list;
        for (const std::string &name : {first, last}) {
            PhyloNode *leaf = static_cast<PhyloNode *>(tree.findNodeName(name));
            PhyloNode *dad = static_cast<PhyloNode *>(leaf->neighbors[0]->node);
            list.emplace_back(leaf, dad);
            for (Neighbor *nei : dad->neighbors)
                if (!nei->node->isLeaf()) {
                    list.emplace_back(dad, static_cast<PhyloNode *>(nei->node));
                    break;
                }
        }
        return list;
    };
    own.tree->clearAllPartialLH();
    full.tree->clearAllPartialLH();
    auto evaluate_all = [&](const char *stage) {
        const auto own_branches = branches(*own.tree), full_branches = branches(*full.tree);
        int with_steps = 0;
        // each branch twice: the second time both its vectors are up to date
        for (size_t k = 0; k < 2 * own_branches.size(); k++) {
            PhyloNode *a = own_branches[k / 2].first, *b = own_branches[k / 2].second;
            const std::map<Neighbor *, int> before = held_sizes(a, b);
            const double logl = own.tree->computeLikelihoodBranch(a->findNeighbor(b), a);
            const double reference = full.tree->computeLikelihoodBranch(
                full_branches[k / 2].first->findNeighbor(full_branches[k / 2].second), full_branches[k / 2].first);
            EXPECT_EQ(logl, reference) << stage << " call " << k;
            if (!own.tree->traversal_steps.empty()) {
                with_steps++;
                EXPECT_EQ(held_sizes(a, b), expected_sizes(a, b)) << stage << " call " << k;
            } else {
                EXPECT_EQ(held_sizes(a, b), before) << stage << " call " << k;
            }
            if (k % 2 == 1) {
                EXPECT_TRUE(own.tree->traversal_steps.empty()) << stage << " call " << k;
            }
        }
        EXPECT_GT(with_steps, 2) << stage;
    };
    evaluate_all("start");
    // a move on the inner branch next to the first leaf changes the counts around it
    for (BoundTree *t : {&own, &full}) {
        const auto list = branches(*t->tree);
        NNIMove move = t->tree->getBestNNIForBran(list[1].first, list[1].second);
        t->tree->doNNI(move);
    }
    evaluate_all("after a move");
    // a whole fit: every Newton step after a branch's first finds its vectors up to date
    const double own_fit = own.tree->optimizeAllBranches(3, 1e-6);
    EXPECT_EQ(own_fit, full.tree->optimizeAllBranches(3, 1e-6));
    EXPECT_EQ(own.tree->getTreeString(), full.tree->getTreeString());
}

// A tree whose derivative kernel breaks down on every call.
class BrokenDerivativeTree : public PhyloTree {
public:
    void brokenDerivative(PhyloNeighbor *, PhyloNode *, double *df, double *ddf) {
        *df = std::nan("");
        *ddf = std::nan("");
        calls++;
    }
    int calls = 0;
};

TEST_F(PhyloTreeEvalTest, NonFiniteDerivativeFallsBackToBrentForThatBranch) {
    BrokenDerivativeTree *broken = new BrokenDerivativeTree;
    BoundTree t(referenceCases()[0], LK_SSE2, 1, broken);
    broken->derv_kernel = static_cast<ComputeLikelihoodDervType>(&BrokenDerivativeTree::brokenDerivative);
    BoundTree brent(referenceCases()[0], LK_SSE2);
    brent.tree->newton_branch_opt = false;
    for (BoundTree *bt : {&t, &brent}) {
        Node *leaf = bt->tree->findNodeName("Orangutan");
        bt->tree->optimizeOneBranch(static_cast<PhyloNode *>(leaf), static_cast<PhyloNode *>(leaf->neighbors[0]->node));
    }
    EXPECT_GT(broken->calls, 0);
    EXPECT_EQ(t.tree->findNodeName("Orangutan")->neighbors[0]->length,
              brent.tree->findNodeName("Orangutan")->neighbors[0]->length);
    EXPECT_TRUE(t.tree->newton_branch_opt);
}

// A branch whose optimum lies at the lower bound (the taxon is a copy of its sister) ends at
// the bound, from any start, and no length on a fine scan above the bound does better; an
// ordinary branch of the same tree still ends at its interior optimum. The fit used to stop
// up to two accuracies above the bound (near 2e-6 for -blmin 1e-6), pass after pass.
TEST_F(PhyloTreeEvalTest, ABranchWhoseOptimumIsAtTheBoundEndsAtTheBound) {
    // five sequences, seq4 a copy of seq0; the other states from a fixed generator
    std::vector<std::vector<int>> columns;
    unsigned state = 12345;
    for (int site = 0; site < 300; site++) {
        std::vector<int> column(5);
        for (int s = 0; s < 4; s++) {
            state = state * 1103515245u + 12345u;
            // mostly the state of seq0, so that the tree is not saturated
            column[s] = (s > 0 && (state >> 16) % 4 != 0) ? column[0] : static_cast<int>((state >> 20) % 4);
        }
        column[4] = column[0];
        columns.push_back(column);
    }
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
    struct Case {
        const char *leaf;
        double start, min_branch;
        bool at_bound;
    };
    for (const Case &c : {Case{"seq4", 0.01, 1e-6, true}, Case{"seq4", 0.3, 1e-6, true},
                          Case{"seq4", 0.01, 1e-5, true}, Case{"seq2", 0.01, 1e-6, false}}) {
        SCOPED_TRACE(std::string(c.leaf) + " from " + std::to_string(c.start) + ", -blmin " +
                     std::to_string(c.min_branch));
        Params::getInstance().min_branch_length = c.min_branch;
        std::unique_ptr<PhyloTree> tree = bindNewickTree(
            aln.get(), "(((seq0:0.05,seq4:0.01):0.02,seq1:0.1):0.05,seq2:0.1,seq3:0.2);", "JC");
        PhyloNode *leaf = static_cast<PhyloNode *>(tree->findNodeName(c.leaf));
        PhyloNode *dad = static_cast<PhyloNode *>(leaf->neighbors[0]->node);
        auto logl_at = [&](double len) {
            leaf->neighbors[0]->length = len;
            dad->findNeighbor(leaf)->length = len;
            tree->clearAllPartialLH();
            return tree->computeLikelihood();
        };
        logl_at(c.start);
        tree->optimizeOneBranch(leaf, dad);
        const double fitted = leaf->neighbors[0]->length;
        const double fitted_lh = logl_at(fitted);
        // the scan: fine steps just above the bound, then a geometric grid up to 1
        double best_scan = -DBL_MAX, best_len = 0.0;
        for (int j = 0; j <= 400; j++) {
            double len = c.min_branch * (1.0 + 0.01 * j);
            double lh = logl_at(len);
            if (lh > best_scan)
                best_scan = lh, best_len = len;
        }
        for (double len = 5.0 * c.min_branch; len < 1.0; len *= 1.01) {
            double lh = logl_at(len);
            if (lh > best_scan)
                best_scan = lh, best_len = len;
        }
        EXPECT_GE(fitted_lh, best_scan - 1e-7) << "fitted " << fitted << ", scan best at " << best_len;
        if (c.at_bound) {
            EXPECT_EQ(best_len, c.min_branch);
            EXPECT_EQ(fitted, c.min_branch);
        } else {
            EXPECT_GT(fitted, 10.0 * c.min_branch);
        }
    }
}

// A tree whose single-branch fits make every branch far too long.
class SpoilingTree : public PhyloTree {
public:
    void optimizeOneBranch(PhyloNode *node1, PhyloNode *node2, bool clearLH, int maxNRStep) override {
        current_it = node1->findNeighbor(node2);
        current_it_back = node2->findNeighbor(node1);
        current_it->length = current_it_back->length = 3.0;
        node1->clearReversePartialLh(node2);
        node2->clearReversePartialLh(node1);
    }
};

TEST_F(PhyloTreeEvalTest, AWorsePassIsUndoneExactly) {
    SpoilingTree *spoiling = new SpoilingTree;
    BoundTree t(referenceCases()[0], LK_SSE2, 1, spoiling);
    // no derivative buffer is filled: the pass reads the branch kernel
    spoiling->newton_branch_opt = false;
    DoubleVector before, after;
    t.tree->saveBranchLengths(before);
    double start = t.logl();
    t.tree->curScore = 12.5;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    double logl = t.tree->optimizeAllBranches(5, 0.001);
    testing::internal::GetCapturedStdout();
    std::string errors = testing::internal::GetCapturedStderr();
    t.tree->saveBranchLengths(after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(logl, start);
    EXPECT_EQ(t.tree->curScore, 12.5);
    EXPECT_EQ(errors.find("WARNING"), std::string::npos);
}

TEST_F(PhyloTreeEvalTest, ReadersAndGeneratorRefuseWhatTheyCannotDo) {
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, {{0, 1, 2, 3}});
    PhyloTree tree(aln.get());
    tree.setParams(&Params::getInstance());
    EXPECT_EXIT(tree.readTreeFile("/nonexistent/tree.nwk"), testing::ExitedWithCode(2),
                "Cannot open tree file /nonexistent/tree.nwk");
    EXPECT_EXIT(tree.generateRandomTree(CIRCULAR_SPLIT_GRAPH), testing::ExitedWithCode(2),
                "Random trees of shape 6 cannot be generated");
    EXPECT_EXIT(tree.generateRandomTree(TAXA_SET), testing::ExitedWithCode(2),
                "Random trees of shape 7 cannot be generated");
    // a constraint in force: one split on the four sequences
    std::istringstream constraint_text("(seq0,seq1,(seq2,seq3));");
    MTree constraint_source;
    bool constraint_rooted = false;
    constraint_source.readTree(constraint_text, constraint_rooted);
    tree.constraintTree.readConstraint(constraint_source);
    EXPECT_EXIT(tree.generateRandomTree(UNIFORM_TREE), testing::ExitedWithCode(2),
                "Only Yule-Harding ramdom tree supported with constraint tree");
}

TEST_F(PhyloTreeEvalTest, NestedProgressSharesTheOutermostMeter) {
    PhyloTree tree;
    tree.initProgress(10, "outer", "done", "unit");
    progress_display *outer = tree.progress;
    ASSERT_NE(outer, nullptr);
    tree.initProgress(5, "inner", "done", "unit");
    EXPECT_EQ(tree.progress, outer);
    EXPECT_EQ(tree.progress_depth, 2);
    tree.doneProgress();
    EXPECT_EQ(tree.progress, outer);
    tree.doneProgress();
    EXPECT_EQ(tree.progress, nullptr);
    EXPECT_EQ(tree.progress_depth, 0);
}


// The tip table of a site-specific model: per leaf, patterns in groups of the vector width,
// state-major inside a group, each entry the pattern's own inverse eigenvectors summed over
// the states the leaf's code allows; and the tree log-likelihood through it against a pruning
// with each pattern's own model.
TEST_F(PhyloTreeEvalTest, SiteSpecificTipTableUsesEachPatternsModel) {
    // codes: A C G T, R (A|G) = 3 + 5, Y (C|T) = 3 + 10, gap 18
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(
        PML::SEQ_DNA, 4, {{0, 1, 2, 3}, {8, 18, 1, 2}, {0, 0, 13, 3}, {3, 2, 1, 18}, {1, 1, 8, 13}});
    // one frequency row per pattern: the kernels take pattern i's model from slot i
    const double rows[5][4] = {
        {0.1, 0.2, 0.3, 0.4}, {0.4, 0.3, 0.2, 0.1}, {0.25, 0.25, 0.3, 0.2}, {0.7, 0.1, 0.1, 0.1}, {0.2, 0.3, 0.1, 0.4}};
    for (const auto &row : rows)
        aln->site_state_freq.push_back(new double[4]{row[0], row[1], row[2], row[3]});
    aln->site_freq_index = {0, 1, 2, 3, 4};
    for (int level : availableLevels()) {
        SCOPED_TRACE("level " + std::to_string(level));
        useKernelLevel(level);
        PhyloTree tree;
        readNewick(tree, "((seq0:0.1,seq1:0.2):0.05,seq2:0.1,seq3:0.3);");
        bindTree(tree, aln.get(), "GTR{2,3,1,1,3}", level);
        ModelSet *set = dynamic_cast<ModelSet *>(tree.getModel());
        ASSERT_NE(set, nullptr);
        double logl = tree.computeLikelihood();

        const size_t V = tree.vector_size, n = 4, nptn = aln->size();
        const size_t block = (nptn + V - 1) / V * V * n;
        auto allowed = [](int code, size_t s) {
            if (code < 4)
                return static_cast<size_t>(code) == s;
            if (code == 18)
                return true;
            return ((code - 3) >> s & 1) != 0;
        };
        // the eigenvectors of a pattern, lane-interleaved like the table, take every leaf's
        // entry back to the 0/1 vector of the states its code allows
        const double *evec = set->getEigenvectors();
        for (int leaf = 0; leaf < 4; leaf++)
            for (size_t ptn = 0; ptn < nptn; ptn++) {
                const size_t group = ptn / V, lane = ptn % V;
                const double *U = evec + group * V * n * n;
                const double *tip = tree.tip_state_lh + leaf * block + group * V * n;
                for (size_t s = 0; s < n; s++) {
                    double back = 0.0;
                    for (size_t x = 0; x < n; x++)
                        back += U[(s * n + x) * V + lane] * tip[x * V + lane];
                    EXPECT_NEAR(back, allowed(aln->at(ptn)[leaf], s) ? 1.0 : 0.0, 1e-12)
                        << "leaf " << leaf << " pattern " << ptn << " state " << s;
                }
            }

        // pruning pattern by pattern with transition matrices of the pattern's frequencies,
        // exponentiated here
        const std::vector<double> rates = {2, 3, 1, 1, 3, 1};
        double expected_logl = 0.0;
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            const double *row = rows[aln->site_freq_index[ptn]];
            std::vector<double> freq(row, row + 4);
            std::vector<double> q = model_test::reversibleQ(rates, freq);
            expected_logl += aln->at(ptn).frequency * kernel_checks::pruned_pattern_logl(tree, aln->at(ptn), q, freq, 1.0);
        }
        EXPECT_NEAR(logl, expected_logl, 1e-10 * std::fabs(expected_logl));
    }
}

} // namespace

// Keeping a library tree's lists current: the subtree placement cost, the incremental
// propagation after a length change against a full refresh, the repair of zero-length
// branches, the model re-estimation, the tree log-likelihood against plain pruning and the
// branch-length passes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <stack>
#include <stdexcept>
#include <string>

#include "verrin/tree/tree.h"
#include "verrin_test_support.h"

namespace verrin {
namespace {

using test_support::VerboseScope;

// Sends std::cout into text for as long as the object lives. text has to stay declared before
// saved, because saved's initialiser calls text.rdbuf(). The destructor body runs before the
// members are destroyed, so std::cout never points at a dead buffer.
struct CaptureCout {
    std::ostringstream text;
    // rdbuf(new) returns the buffer it replaces, so this one initialiser both installs the capture
    // and remembers what to put back.
    std::streambuf *saved = std::cout.rdbuf(text.rdbuf());
    ~CaptureCout() { std::cout.rdbuf(saved); }
};

// 24 sites, five samples a few differences away from the reference.
const char FERROW_TEXT[] = ">REF\nACGTACGTACGGTTACAGCTTGCA\n"
                           ">s1\nT\t1\n>s2\nG\t4\n>s3\nC\t9\nA\t12\n>s4\nT\t1\nG\t20\n>s5\nG\t16\n";

using test_support::read_text;


// A GTR tree over the five samples whose nodes the tests link by hand.
struct HandTree {
    // Declaration order matters in this struct: the verbosity drops before the alignment is read,
    // the model needs aln.seq_type, and the tree is given the addresses of both. Destruction runs
    // in reverse, so the tree goes before the alignment and the model.
    VerboseScope quiet{VB_QUIET};
    Alignment aln = read_text(FERROW_TEXT);
    Model model{ModelBase::GTR, aln.seq_type};
    Tree tree{&aln, &model, "", false, nullptr};
    PositionType L = static_cast<PositionType>(aln.ref_seq.size());

    // Returns the position in tree.nodes, the number that link(), Index and root_vector_index all
    // work with. The node has no neighbours and no lists yet.
    int addInternal() {
        tree.nodes.emplace_back();
        return static_cast<int>(tree.nodes.size() - 1);
    }
    // sample is a position in aln.data, not a name, and the alignment decides which sequence
    // stands there. The leaf's TOP list comes straight from its sequence; the lists of internal
    // nodes are left to computeLh or a refresh.
    int addLeaf(NumSeqsType sample) {
        tree.nodes.emplace_back(LeafNode(sample));
        tree.nodes.back().setPartialLh(TOP, aln.data[sample].getLowerLhVector(L, 4, SeqRegion::SEQ_DNA));
        return static_cast<int>(tree.nodes.size() - 1);
    }
    // Writes both directions of a branch: the parent's side points at the child's TOP, and the
    // child's TOP points back at that same side. The length is stored once, on the child, so
    // changing a branch means changing the lower node's upper length.
    void link(int parent, MiniIndex side, int child, double length) {
        tree.nodes[parent].setNeighborIndex(side, Index(child, TOP));
        tree.nodes[child].setNeighborIndex(TOP, Index(parent, side));
        tree.nodes[child].setUpperLength(length);
    }

    // Compares the tree's own likelihood with dense pruning, allowing for the second-order error
    // of a first-order transition. In FiveLeafTree the squared lengths sum to 7.68 / L², so with L
    // = 24 the first part of the bound is about 0.64 q², q being the largest exit rate.
    void expectLhMatchesPruning() {
        const double sparse = tree.computeLh();
        double squares = 0;
        const double dense = test_support::dense_tree_lh(tree, aln, *model.model_base, &squares);
        const double bound = 2 * L * squares + 1e-6 * std::fabs(dense);
        EXPECT_NEAR(sparse, dense, bound);
        // Guards the tolerance itself: with long branches the bound could grow until the
        // comparison above accepts nearly anything.
        EXPECT_LT(bound, 0.2 * std::fabs(dense));
    }
};

// ((s1, s4) A, ((s2, s3) C, s5) B) R, lengths near the samples' distances.
struct FiveLeafTree : HandTree {
    int R, A, B, C, s1, s2, s3, s4, s5;
    // Creates all nodes before linking, so the internal nodes take indices 0 to 3 and the leaves 4
    // to 8. No internal list is filled here: a test calls refreshAllLhs or computeLh before it
    // relies on one.
    FiveLeafTree() {
        R = addInternal();
        A = addInternal();
        B = addInternal();
        C = addInternal();
        s1 = addLeaf(0);
        s2 = addLeaf(1);
        s3 = addLeaf(2);
        s4 = addLeaf(3);
        s5 = addLeaf(4);
        // One expected change over the whole sequence, 1 / 24 or about 0.042; the other lengths
        // are multiples of it.
        const double d = 1.0 / L;
        link(R, RIGHT, A, 0.5 * d);
        link(R, LEFT, B, 0.7 * d);
        link(A, RIGHT, s1, 0.3 * d);
        link(A, LEFT, s4, 1.2 * d);
        link(B, RIGHT, C, 0.4 * d);
        link(B, LEFT, s5, d);
        link(C, RIGHT, s2, 0.8 * d);
        link(C, LEFT, s3, 1.9 * d);
        tree.root_vector_index = R;
    }
};

// A region is stored by its last site, so a single TYPE_R region ending at L - 1 covers the whole
// sequence. A length of -1 means that none is recorded and adds nothing to a cost.
std::unique_ptr<SeqRegions> reference_list(PositionType L, double to_node, double to_root = -1) {
    auto list = std::make_unique<SeqRegions>();
    list->emplace_back(TYPE_R, L - 1, to_node, to_root);
    return list;
}

TEST(VerrinUpkeep, SubtreeCostCases) {
    HandTree h;
    Tree &tree = h.tree;
    const ModelBase &m = *h.model.model_base;
    const PositionType L = h.L;
    const double b = 0.03;
    const StateType r5 = h.aln.ref_seq[5];
    // Adding one modulo 4 gives a state that differs from the reference whatever r5 is; 3 wraps to
    // 0.
    const StateType s5 = static_cast<StateType>((r5 + 1) % 4);
    // Splits a one-region list around one site. With L = 24 and site 5 the result ends at 4, 5 and
    // 23. The guards leave out an empty stretch at either end, since a region ending at -1 or a
    // second one ending at L - 1 would break the ascending order. The caller must give region the
    // same position as site.
    auto with_site = [&](std::unique_ptr<SeqRegions> list, PositionType site, SeqRegion region) {
        auto out = std::make_unique<SeqRegions>();
        const SeqRegion &base = list->front();
        if (site > 0) out->emplace_back(base.type, site - 1, base.obs_length_to_node, base.obs_length_to_root);
        out->push_back(std::move(region));
        if (site < L - 1) out->emplace_back(base.type, L - 1, base.obs_length_to_node, base.obs_length_to_root);
        return out;
    };

    // A missing upper list yields MIN_NEGATIVE, so such a placement loses to any real cost.
    EXPECT_EQ(tree.calculateSubtreeCost<4>(nullptr, reference_list(L, 0), b), MIN_NEGATIVE);
    // Reference against reference: only the flat term.
    EXPECT_DOUBLE_EQ(tree.calculateSubtreeCost<4>(reference_list(L, 0.01), reference_list(L, -1), b), -b * L);
    EXPECT_EQ(tree.calculateSubtreeCost<4>(reference_list(L, -1), reference_list(L, -1), 0), 0);
    // A negative branch length counts as zero; taken literally, -b * L would reward it with +24.
    EXPECT_EQ(tree.calculateSubtreeCost<4>(reference_list(L, -1), reference_list(L, -1), -1), 0);
    // A change of state along no length at all is impossible; without information it costs nothing.
    EXPECT_EQ(tree.calculateSubtreeCost<4>(reference_list(L, -1), with_site(reference_list(L, -1), 5, {s5, 5}), 0),
              MIN_NEGATIVE);
    EXPECT_EQ(tree.calculateSubtreeCost<4>(reference_list(L, -1), with_site(reference_list(L, -1), 5, {TYPE_N, 5}), 0),
              0);

    // One differing site across the upper list's length, the branch and the lower list's.
    const double a = 0.01, c = 0.002;
    const double one_site = tree.calculateSubtreeCost<4>(
        reference_list(L, a), with_site(reference_list(L, -1), 5, {s5, 5, c}), b);
    // The flat term uses the branch alone, -0.03 * 24 = -0.72, while the change of state may
    // happen anywhere along 0.01 + 0.03 + 0.002 = 0.042. The lengths stored in the lists therefore
    // matter only at the differing site.
    const double expected = -b * L + std::log((a + b + c) * m.mutation_mat[r5 * 4 + s5]);
    EXPECT_NEAR(one_site, expected, 1e-12 * std::fabs(expected));

    // An explicit upper array against a certain lower state: Λ_s + h Σ_k Λ_k Q_ks.
    const SeqRegion::LHType upper_lh = {0.1, 0.2, 0.3, 0.4};
    auto upper_o = with_site(reference_list(L, -1), 5, SeqRegion(TYPE_O, 5, a, -1, upper_lh));
    // The sum includes k = s5, whose rate is the negative diagonal entry, so leaving the state is
    // counted along with arriving in it. The lower region carries no length, which makes h = 0.01
    // + 0.03 = 0.04.
    double flow = 0;
    for (int k = 0; k < 4; ++k) flow += upper_lh[k] * m.mutation_mat[k * 4 + s5];
    const double o_expected = -b * L + std::log(upper_lh[s5] + (a + b) * flow);
    EXPECT_NEAR(tree.calculateSubtreeCost<4>(upper_o, with_site(reference_list(L, -1), 5, {s5, 5}), b), o_expected,
                1e-12 * std::fabs(o_expected));
}

TEST(VerrinUpkeep, TreeLikelihoodMatchesPruning) {
    FiveLeafTree h;
    EXPECT_THROW(
        {
            HandTree empty;
            empty.tree.computeLh();
        },
        std::logic_error);
    h.expectLhMatchesPruning();
    // Halving every length shrinks the first-order error.
    for (PhyloNode &node : h.tree.nodes) node.setUpperLength(0.5 * node.getUpperLength());
    // The lengths were changed without touching any list, so this passes only if computeLh works
    // from the current lengths. The squared part of the bound falls to a quarter, from about 0.64
    // q² to 0.16 q².
    h.expectLhMatchesPruning();
    // The record of every internal node holds its term, and the terms add up.
    double terms = 0;
    // Only internal nodes are summed, since a term arises where two child lists are merged. The
    // contribution of the root's state frequencies is part of computeLh but not of
    // calculateTreeLh, as the one-leaf test shows.
    for (int n : {h.R, h.A, h.B, h.C}) terms += h.tree.node_lhs[h.tree.nodes[n].getNodelhIndex()].getLhContribution();
    EXPECT_NEAR(h.tree.calculateTreeLh<4>(), terms, 1e-9 * std::fabs(terms));
}

// With no branch and no merge, the likelihood is that of the leaf's own list at the root.
// computeLh still has to build the total list, but there is no branch on which a mid-branch list
// could lie.
TEST(VerrinUpkeep, OneLeafTreeHasOnlyTheRootTerm) {
    HandTree h;
    const int leaf = h.addLeaf(2);
    h.tree.root_vector_index = leaf;
    const double lh = h.tree.computeLh();
    EXPECT_TRUE(h.tree.nodes[leaf].getTotalLh());
    EXPECT_FALSE(h.tree.nodes[leaf].getMidBranchLh());
    EXPECT_DOUBLE_EQ(lh, h.tree.nodes[leaf].getPartialLh(TOP)->computeAbsoluteLhAtRoot<4>(h.tree.model,
                                                                                          h.tree.cumulative_base));
    EXPECT_EQ(h.tree.calculateTreeLh<4>(), 0);
}

// Every list of every node, copied.
std::vector<std::vector<std::unique_ptr<SeqRegions>>> snapshot(Tree &tree) {
    std::vector<std::vector<std::unique_ptr<SeqRegions>>> lists;
    for (PhyloNode &node : tree.nodes) {
        std::vector<std::unique_ptr<SeqRegions>> of_node;
        auto copy = [&](const std::unique_ptr<SeqRegions> &list) {
            of_node.push_back(list ? std::make_unique<SeqRegions>(list) : nullptr);
        };
        for (MiniIndex side : {TOP, LEFT, RIGHT}) copy(node.getPartialLh(side));
        copy(node.getTotalLh());
        copy(node.getMidBranchLh());
        lists.push_back(std::move(of_node));
    }
    return lists;
}

TEST(VerrinUpkeep, LengthChangePropagatesLikeAFullRefresh) {
    // The leaf branch s2 lies deep, below C and B, so its change has to climb to the root and come
    // down into the A side; the branch of A starts right at the root.
    for (bool leaf_branch : {true, false}) {
        FiveLeafTree h;
        Tree &tree = h.tree;
        tree.refreshAllLhs<4>(true);
        const int changed = leaf_branch ? h.s2 : h.A;
        // The incremental update starts from current lists and from nodes that are all marked up
        // to date, so whatever changes afterwards comes from this one length.
        tree.resetSPRFlags(true, false);
        tree.setBlengthAndUpdatePartialLh<4>(tree.nodes[changed], Index(changed, TOP), 3.0 / h.L);
        // Must be taken before the second refresh, which recomputes the lists inside the tree.
        const auto incremental = snapshot(tree);
        tree.refreshAllLhs<4>(true);
        const auto full = snapshot(tree);
        for (size_t n = 0; n < full.size(); ++n)
            for (size_t k = 0; k < full[n].size(); ++k) {
                // A leaf has no child sides, so its LEFT and RIGHT slots are left out.
                if (!tree.nodes[n].isInternal() && (k == 1 || k == 2)) continue;
                // ASSERT rather than EXPECT, because the comparison below dereferences the list.
                ASSERT_EQ(static_cast<bool>(full[n][k]), static_cast<bool>(incremental[n][k])) << n << " " << k;
                if (full[n][k]) {
                    // Equality is judged with the thresholds in tree.params, not bit by bit, as
                    // the two routes may round differently.
                    EXPECT_FALSE(full[n][k]->areDiffFrom(incremental[n][k], h.L, 4, *tree.params))
                        << "node " << n << " list " << k << " leaf branch " << leaf_branch;
                }
            }
        h.expectLhMatchesPruning();
    }
}

TEST(VerrinUpkeep, UnchangedListsStopThePropagation) {
    FiveLeafTree h;
    Tree &tree = h.tree;
    tree.refreshAllLhs<4>(true);
    tree.resetSPRFlags(true, false);
    // Sets the length the branch already has, so the recomputed lists equal the stored ones and
    // the update ends at once. Both ends of the branch are still marked, s3 and its parent C; a
    // mark on B would mean that the change had travelled on.
    tree.setBlengthAndUpdatePartialLh<4>(tree.nodes[h.s3], Index(h.s3, TOP), tree.nodes[h.s3].getUpperLength());
    for (size_t n = 0; n < tree.nodes.size(); ++n)
        EXPECT_EQ(tree.nodes[n].isOutdated(), static_cast<int>(n) == h.s3 || static_cast<int>(n) == h.C) << n;
}

TEST(VerrinUpkeep, ZeroLengthRefitFollowsTheCostOnItsGrid) {
    // A leaf with k differences below a reference list: the cost is -tL + k log t + const,
    // so the grid search from 1/L by halving, else doubling, has a closed-form answer.
    for (int k : {0, 1, 3, 4}) {
        std::string text = ">REF\nACGTACGTACGGTTACAGCTTGCA\n>x\n";
        // Each entry differs from the reference at its site, which holds C, C, G and A there, so
        // the first k lines give exactly k differences.
        const char *changes[] = {"T\t2\n", "A\t6\n", "C\t11\n", "G\t15\n"};
        for (int i = 0; i < k; ++i) text += changes[i];
        text += ">y\nC\t20\n>z\nA\t22\n";
        VerboseScope quiet(VB_QUIET);
        Alignment aln = read_text(text);
        Model model(ModelBase::GTR, aln.seq_type);
        Tree tree(&aln, &model, "", false, nullptr);
        const PositionType L = static_cast<PositionType>(aln.ref_seq.size());
        // Samples are kept in order of distance from the reference.
        NumSeqsType x = 0;
        while (aln.data[x].seq_name != "x") ++x;
        tree.nodes.emplace_back();
        tree.nodes.emplace_back(LeafNode(x));
        tree.nodes[1].setPartialLh(TOP, aln.data[x].getLowerLhVector(L, 4, SeqRegion::SEQ_DNA));
        tree.nodes[1].setNeighborIndex(TOP, Index(0, LEFT));
        tree.nodes[0].setNeighborIndex(LEFT, Index(1, TOP));
        // This list stands for everything above the leaf's branch: all reference, at no extra
        // length.
        tree.nodes[0].setPartialLh(LEFT, reference_list(L, 0));

        // Halving gains tL/2 - k log 2 and doubling gains k log 2 - tL. From t = 1/L, k = 0 halves
        // down to the minimum length and k = 1 stays. For k = 3 the doublings gain 1.08 and 0.08,
        // then lose, which ends at 4/L; k = 4 ends there too. min_blength and max_blength can stop
        // either walk earlier.
        auto f = [&](double t) { return -t * L + k * std::log(t); };
        double t = tree.default_blength;
        bool halved = false;
        while (t > tree.min_blength && f(t / 2) > f(t)) t /= 2, halved = true;
        while (!halved && tree.max_blength > t && f(2 * t) > f(t)) t *= 2;

        std::stack<Index> pushed;
        tree.fixZeroBlength<4>(Index(1, TOP), tree.nodes[1], pushed);
        EXPECT_FLOAT_EQ(tree.nodes[1].getUpperLength(), t) << k;
        ASSERT_EQ(pushed.size(), 2u);
        // A stack returns its entries in reverse: the leaf's own index was pushed first and the
        // parent's side second, so the parent is handled first.
        EXPECT_EQ(pushed.top(), Index(0, LEFT));
        pushed.pop();
        EXPECT_EQ(pushed.top(), Index(1, TOP));
        EXPECT_TRUE(tree.nodes[0].isOutdated());
    }
}

TEST(VerrinUpkeep, ZeroLengthCherryOfDifferentSamplesIsRepaired) {
    // (s1:0, s2:0) cannot be merged: different states at no distance.
    for (int level : {VB_QUIET, VB_DEBUG}) {
        HandTree h;
        Tree &tree = h.tree;
        const int R = h.addInternal(), N = h.addInternal();
        const int s1 = h.addLeaf(0), s2 = h.addLeaf(1), s5 = h.addLeaf(4);
        h.link(R, RIGHT, N, 1.0 / h.L);
        h.link(R, LEFT, s5, 1.0 / h.L);
        h.link(N, RIGHT, s1, 0);
        h.link(N, LEFT, s2, 0);
        tree.root_vector_index = R;
        {
            VerboseScope verbosity(level);
            CaptureCout out;
            tree.refreshAllLhs<4>(true);
            // The message is compared character by character. The number goes through a default
            // stream because std::to_string prints fixed decimals and would show a very small
            // length as zero.
            const std::string expected = "Set a zero branch length to the minmimum branch length " +
                                         [&] {
                                             std::ostringstream number;
                                             number << tree.min_blength;
                                             return number.str();
                                         }() +
                                         " to avoid computation error.\n";
            EXPECT_EQ(out.text.str(), level == VB_DEBUG ? expected : "");
        }
        // Only the RIGHT child s1 is lengthened. One positive length is enough to explain the
        // differing states, so s2 keeps its zero.
        EXPECT_FLOAT_EQ(tree.nodes[s1].getUpperLength(), tree.min_blength);
        EXPECT_EQ(tree.nodes[s2].getUpperLength(), 0);
        h.expectLhMatchesPruning();

        // The propagating refresh re-fits the branch by its cost instead.
        tree.nodes[s1].setUpperLength(0);
        tree.refreshAllLhs<4>(false);
        // Here the length comes from the cost search rather than from min_blength, so only its
        // sign is fixed.
        EXPECT_GT(tree.nodes[s1].getUpperLength(), 0);
        EXPECT_EQ(tree.nodes[s2].getUpperLength(), 0);
        h.expectLhMatchesPruning();
    }
}

TEST(VerrinUpkeep, ModelEstimateSkipsBranchesWithoutEvidence) {
    // Applies one change between the refresh and the re-estimation, so updateModelParams meets
    // filled lists with a single thing altered. The 16 rates are copied out because the tree and
    // its model die on return.
    auto estimate = [](const std::function<void(FiveLeafTree &)> &change) {
        FiveLeafTree h;
        h.tree.refreshAllLhs<4>(true);
        change(h);
        h.tree.updateModelParams();
        const ModelBase &m = *h.model.model_base;
        return std::vector<double>(m.mutation_mat, m.mutation_mat + 16);
    };
    const auto all = estimate([](FiveLeafTree &) {});
    const auto zero_length = estimate([](FiveLeafTree &h) { h.tree.nodes[h.s4].setUpperLength(0); });
    // The LEFT list of A is what the branch of s4 sees from above, so removing it drops the same
    // branch as giving s4 a zero length. Skipping the same branch leaves the same sums, hence the
    // exact comparison below.
    const auto no_upper = estimate([](FiveLeafTree &h) { h.tree.nodes[h.A].getPartialLh(LEFT).reset(); });
    EXPECT_EQ(zero_length, no_upper);
    // Shows that the branch of s4 did contribute; otherwise the equality above would hold without
    // anything being skipped.
    EXPECT_NE(zero_length, all);
}

// Whether every branch already has the length its lists ask for.
void expect_lengths_fixed(Tree &tree) {
    for (NumSeqsType n = 0; n < tree.nodes.size(); ++n) {
        if (n == tree.root_vector_index) continue;
        PhyloNode &node = tree.nodes[n];
        const double estimate =
            tree.estimateBlength<4>(tree.getPartialLhAtNode(node.getNeighborIndex(TOP)), node.getPartialLh(TOP));
        EXPECT_TRUE(Tree::keepsBlength(estimate, node.getUpperLength()))
            << "node " << n << " length " << node.getUpperLength() << " estimate " << estimate;
    }
}

TEST(VerrinBranchLengths, OptimisationEndsAtAFixedPoint) {
    for (int level : {VB_QUIET, VB_MED, VB_MAX}) {
        FiveLeafTree h;
        Tree &tree = h.tree;
        tree.refreshAllLhs<4>(true);
        const double before = tree.computeLh();
        std::ostringstream out;
        {
            VerboseScope verbosity(level);
            CaptureCout elsewhere;
            tree.optimizeBranch(out);
            // Progress goes to the stream passed in; nothing may leak to std::cout at any level.
            EXPECT_EQ(elsewhere.text.str(), "");
        }
        const std::string text = out.str();
        if (level == VB_QUIET) {
            EXPECT_EQ(text, "");
        } else if (level == VB_MED) {
            EXPECT_EQ(text, "Optimizing branch lengths\n");
        } else {
            // rfind with position 0 tests for a prefix only, as the time that follows varies from
            // run to run.
            EXPECT_EQ(text.rfind("Optimizing branch lengths\n - Time spent on optimizing the branch lengths: ", 0), 0u)
                << text;
        }
        expect_lengths_fixed(tree);
        // Marks every node outdated again, so the pass has to reconsider each branch. A count of
        // zero then shows a fixed point rather than an empty work list.
        tree.resetSPRFlags(true, true);
        EXPECT_EQ(tree.optimizeBlengthsPass<4>(), 0);
        h.expectLhMatchesPruning();
        EXPECT_GE(tree.computeLh(), before - 1e-6);
    }
}

TEST(VerrinBranchLengths, PassKeepsLengthsWithinOnePercent) {
    FiveLeafTree h;
    Tree &tree = h.tree;
    tree.refreshAllLhs<4>(true);
    std::ostringstream out;
    tree.optimizeBranch(out);
    // The estimate of a branch reads the lists on either side of it, not its own length.
    int tried = 0;
    for (NumSeqsType n = 0; n < tree.nodes.size(); ++n) {
        if (n == tree.root_vector_index) continue;
        PhyloNode &node = tree.nodes[n];
        const double estimate =
            tree.estimateBlength<4>(tree.getPartialLhAtNode(node.getNeighborIndex(TOP)), node.getPartialLh(TOP));
        // Scaling a zero estimate gives zero again, so such a branch cannot tell a kept length
        // from a refitted one.
        if (estimate <= 0) continue;
        ++tried;
        // Half a percent off either way is kept as it is; two percent above or ten percent below
        // is replaced by the estimate.
        const struct {
            double factor;
            int changed;
        } cases[] = {{1.005, 0}, {0.995, 0}, {1.02, 1}, {0.9, 1}};
        for (const auto &c : cases) {
            node.setUpperLength(c.factor * estimate);
            const float set = static_cast<float>(c.factor * estimate);
            tree.resetSPRFlags(true, false);
            // Only this node is marked, so the returned count speaks for its branch alone.
            node.setOutdated(true);
            EXPECT_EQ(tree.optimizeBlengthsPass<4>(), c.changed) << n << " " << c.factor;
            EXPECT_FLOAT_EQ(node.getUpperLength(), c.changed ? estimate : set) << n << " " << c.factor;
            // Puts the fitted length back, so the next factor and the next node start from the
            // optimised tree.
            node.setUpperLength(estimate);
        }
    }
    // At least three of the eight branches must have a positive estimate, or the loop would have
    // tested next to nothing.
    EXPECT_GE(tried, 3);
}

TEST(VerrinBranchLengths, BothBranchesOfATwoLeafRootAreFitted) {
    HandTree h;
    Tree &tree = h.tree;
    const int R = h.addInternal(), a = h.addLeaf(0), b = h.addLeaf(4);
    // Only the sum of the two lengths matters: start both so long that the first fit goes to
    // zero and the second still has to move.
    h.link(R, RIGHT, a, 0.3);
    h.link(R, LEFT, b, 0.3);
    tree.root_vector_index = R;
    tree.refreshAllLhs<4>(true);
    tree.resetSPRFlags(true, true);
    // While the other branch still has 0.3, it more than covers the distance, so the first fit
    // drops to zero. The second must then be estimated with that zero in its upper list; with the
    // old list it would drop to zero as well.
    EXPECT_EQ(tree.optimizeBlengthsPass<4>(), 2);
    std::ostringstream out;
    tree.optimizeBranch(out);
    expect_lengths_fixed(tree);
    h.expectLhMatchesPruning();

    // A lone leaf has no branch to fit.
    HandTree lone;
    lone.tree.root_vector_index = static_cast<NumSeqsType>(lone.addLeaf(1));
    EXPECT_EQ(lone.tree.optimizeBlengthsPass<4>(), 0);
}

} // namespace
} // namespace verrin

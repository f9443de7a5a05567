// The likelihood tree end to end through the kernels really bound at each level: the
// published reference log-likelihoods, agreement between levels, safe numerics and the
// memory-saving mode, an independent pruning, every branch and every thread count giving the
// same value, and branch-length fits that end at a stationary point.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>

#include "tests/tree/phylotree_fixtures.h"

using namespace phylotree_test;

namespace {

// Checks log-likelihoods by computing the same quantity in more than one way and comparing the
// results, with stored references as the fixed point. Each test takes cases from the fixtures,
// binds a tree at a kernel level through BoundTree, and then evaluates or fits it. Settings live
// in the Params singleton, so they are reset around each test and changed before the tree that
// should see them is bound. Code that edits branch lengths by hand must clear the partial
// likelihoods before evaluating again.
class PhyloTreeLikelihoodTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
};

// Divides by the larger magnitude, so the order of the arguments does not matter: -100 against
// -101 gives 1/101, about 0.0099. Two zeros give NaN, which fails every EXPECT_LT.
double relative(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b)); }

TEST_F(PhyloTreeLikelihoodTest, ReferenceLogLikelihoodsAtEveryLevelSafeAndMemorySaving) {
    Params &params = Params::getInstance();
    for (const ReferenceCase &c : referenceCases()) {
        SCOPED_TRACE(c.name);
        std::map<std::string, double> values;
        for (int level : availableLevels()) {
            SCOPED_TRACE("level " + std::to_string(level));
            for (int variant = 0; variant < 3; variant++) {
                // Variant 0 runs with the reset settings, 1 with safe scaling, 2 with the smallest
                // memory budget. Without this reset, one variant's settings would carry over into
                // the next.
                resetSettings();
                params.lk_safe_scaling = variant == 1;
                if (variant == 2) {
                    params.lh_mem_save = 1;
                    params.max_mem_size = 0;
                }
                BoundTree t(c, level);
                // The cast truncates the whole sum: 12 leaves give 3.58 + 1 = 4.58, hence 4 slots.
                if (variant == 2) {
                    // -mem 0: the fewest slots, log2(leaves) + 1
                    EXPECT_EQ(t.tree->lh_slot_count,
                              static_cast<size_t>(std::log2(static_cast<double>(t.tree->leafNum)) + 1));
                }
                double logl = t.logl();
                EXPECT_NEAR(logl, c.reference, c.tolerance) << "variant " << variant;
                values[std::to_string(level) + "/" + std::to_string(variant)] = logl;
            }
        }
        // Any entry would do as the base. The bound below is relative and separate from the case's
        // own tolerance, so levels and variants must agree with each other as well as with the
        // reference.
        double first = values.begin()->second;
        for (auto &entry : values)
            EXPECT_LT(relative(entry.second, first), 1e-12) << entry.first;
    }
}

TEST_F(PhyloTreeLikelihoodTest, PlainPruningInTheTestAgrees) {
    for (const ReferenceCase &c : referenceCases()) {
        SCOPED_TRACE(c.name);
        BoundTree t(c, availableLevels().back());
        // The oracle reads the tree already bound, so both sides use the same lengths and model
        // and differ only in how they compute.
        PlainPruning oracle(*t.tree);
        EXPECT_LT(relative(t.logl(), oracle.logl()), 1e-10);
    }
}

TEST_F(PhyloTreeLikelihoodTest, EveryBranchAndAClearedTreeGiveTheSameValue) {
    for (const ReferenceCase &c : referenceCases()) {
        SCOPED_TRACE(c.name);
        BoundTree t(c, availableLevels().back());
        double logl = t.logl();
        NodeVector nodes1, nodes2;
        t.tree->getBranches(nodes1, nodes2);
        for (size_t b = 0; b < nodes1.size(); b++) {
            PhyloNode *a = static_cast<PhyloNode *>(nodes1[b]);
            PhyloNode *d = static_cast<PhyloNode *>(nodes2[b]);
            // A branch is named by a link and the node it leaves, so each one is evaluated from
            // both ends. Partials kept from earlier branches may be reused here, and a stale one
            // would show up as a different value.
            EXPECT_LT(relative(t.tree->computeLikelihoodBranch(a->findNeighbor(d), a), logl), 1e-10);
            EXPECT_LT(relative(t.tree->computeLikelihoodBranch(d->findNeighbor(a), d), logl), 1e-10);
        }
        // Dropping the partials makes the last evaluation start from the leaves instead of from
        // what the loop left behind.
        t.tree->clearAllPartialLH();
        EXPECT_LT(relative(t.tree->computeLikelihood(), logl), 1e-10);
    }
}

// Central finite difference of the log-likelihood in one branch length.
double length_derivative(PhyloTree &tree, PhyloNode *a, PhyloNode *b) {
    // A branch is stored as two links, one per direction, and both must carry the same length.
    PhyloNeighbor *ab = a->findNeighbor(b), *ba = b->findNeighbor(a);
    // The step scales with the length but has a floor: 0.05 gives 5e-6, while 0.001 would give
    // 1e-7 and is raised to 1e-6.
    double len = ab->length, h = std::max(1e-6, 1e-4 * len);
    double values[2];
    for (int side = 0; side < 2; side++) {
        // Side 0 is the longer branch and side 1 the shorter, which fixes the sign of the
        // difference returned.
        ab->length = ba->length = len + (side ? -h : h);
        tree.clearAllPartialLH();
        values[side] = tree.computeLikelihood();
    }
    ab->length = ba->length = len;
    // Leaves no partials computed with the shifted length for the next caller.
    tree.clearAllPartialLH();
    return (values[0] - values[1]) / (2 * h);
}

TEST_F(PhyloTreeLikelihoodTest, WholeTreePassesEndAtAStationaryPointAndNeverBelowTheStart) {
    Params &params = Params::getInstance();
    for (const ReferenceCase &c : referenceCases()) {
        SCOPED_TRACE(c.name);
        resetSettings();
        BoundTree t(c, availableLevels().back());
        double start = t.logl();
        // The very small tolerance and high pass limit let the fit run until slopes are near zero;
        // a looser stop could fail the derivative check below.
        double fitted = t.tree->optimizeAllBranches(1000, 1e-11);
        EXPECT_GE(fitted, start);
        EXPECT_LT(relative(t.logl(), fitted), 1e-9);
        EXPECT_EQ(t.tree->curScore, fitted);
        NodeVector nodes1, nodes2;
        t.tree->getBranches(nodes1, nodes2);
        for (size_t b = 0; b < nodes1.size(); b++) {
            PhyloNode *a = static_cast<PhyloNode *>(nodes1[b]), *d = static_cast<PhyloNode *>(nodes2[b]);
            double len = a->findNeighbor(d)->length;
            // At a bound the optimum may lie outside the allowed range, so the slope there need
            // not vanish.
            if (len <= params.min_branch_length * 1.0001 || len >= params.max_branch_length * 0.9999)
                continue;
            EXPECT_LT(std::fabs(length_derivative(*t.tree, a, d)), 1e-4) << "branch " << a->id << "-" << d->id;
        }
    }
}

TEST_F(PhyloTreeLikelihoodTest, BrentFitsReachTheSameOptimum) {
    const ReferenceCase &c = referenceCases()[0];
    BoundTree newton(c, availableLevels().back());
    double by_newton = newton.tree->optimizeAllBranches(100, 1e-8);
    // A second tree is bound so that Brent starts from the case's own lengths and not from those
    // Newton has fitted.
    BoundTree brent(c, availableLevels().back());
    brent.tree->newton_branch_opt = false;
    double by_brent = brent.tree->optimizeAllBranches(100, 1e-8);
    EXPECT_NEAR(by_brent, by_newton, 1e-5);
}

TEST_F(PhyloTreeLikelihoodTest, NoPassKeepsTheLengthsAndReportsTheStart) {
    const ReferenceCase &c = referenceCases()[1];
    BoundTree t(c, LK_SSE2);
    DoubleVector before, after;
    t.tree->saveBranchLengths(before);
    double logl = t.tree->optimizeAllBranches(0, 0.001);
    t.tree->saveBranchLengths(after);
    // Exact equality: with zero passes not even a rounding change in a length is accepted.
    EXPECT_EQ(before, after);
    EXPECT_NEAR(logl, c.reference, c.tolerance);
    EXPECT_EQ(t.tree->curScore, logl);
}

TEST_F(PhyloTreeLikelihoodTest, OneTwoAndEightThreadsAreBitwiseIdentical) {
    for (const ReferenceCase &c : referenceCases()) {
        SCOPED_TRACE(c.name);
        double logl[3], fitted[3];
        DoubleVector lengths[3];
        const int threads[3] = {1, 2, 8};
        for (int k = 0; k < 3; k++) {
            // Each thread count gets a fresh tree, so all three fits start from the same lengths.
            BoundTree t(c, availableLevels().back(), threads[k]);
            logl[k] = t.logl();
            fitted[k] = t.tree->optimizeAllBranches(100, 1e-6);
            t.tree->saveBranchLengths(lengths[k]);
        }
        for (int k = 1; k < 3; k++) {
            // Compares bits, not values. Floating-point addition depends on order, so this holds
            // only if the sums are grouped the same way for every thread count.
            EXPECT_EQ(std::memcmp(&logl[k], &logl[0], sizeof(double)), 0) << threads[k];
            EXPECT_EQ(std::memcmp(&fitted[k], &fitted[0], sizeof(double)), 0) << threads[k];
            EXPECT_EQ(lengths[k], lengths[0]) << threads[k];
        }
    }
}

} // namespace

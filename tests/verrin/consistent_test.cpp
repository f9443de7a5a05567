// Readying a finished library tree for output: folded samples come back as leaves, one per
// leaf and call, with lists that price the tree as plain pruning does.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "verrin/tree/tree.h"
#include "verrin_test_support.h"

namespace verrin {
namespace {

using test_support::read_text;
using test_support::VerboseScope;

// Checks makeTreeInOutConsistent by comparing a tree before and after the call. For simulated
// trees, a map of the leaves holding folded samples, taken beforehand, predicts how many nodes and
// leaves are added; count_linked_samples then walks the links to show that no sample was lost or
// doubled. A separate dense computation supplies the expected likelihood. The hand-made tree must
// keep its text, while CaptureCout collects the warning printed during the call.
struct CaptureCout {
    std::ostringstream text;
    // Declared after text because members are initialised in order: the buffer must exist before
    // std::cout is pointed at it.
    std::streambuf *saved = std::cout.rdbuf(text.rdbuf());
    // Runs before text is destroyed, so std::cout is not left with a dead buffer.
    ~CaptureCout() { std::cout.rdbuf(saved); }
};

// Every sample once, as a linked leaf or a less-informative one; links seen from both ends.
size_t count_linked_samples(Tree &tree, std::map<NumSeqsType, int> &seen) {
    size_t num_leaves = 0;
    std::vector<NumSeqsType> stack{tree.root_vector_index};
    while (!stack.empty()) {
        const NumSeqsType n = stack.back();
        stack.pop_back();
        PhyloNode &node = tree.nodes[n];
        if (node.isInternal()) {
            for (MiniIndex side : {LEFT, RIGHT}) {
                const NumSeqsType child = node.getNeighborIndex(side).getVectorIndex();
                // A child must name both this parent and the side it hangs from; the right parent
                // with the wrong side fails too.
                EXPECT_EQ(tree.nodes[child].getNeighborIndex(TOP), Index(n, side));
                stack.push_back(child);
            }
            continue;
        }
        ++num_leaves;
        // Adds to the caller's counts without resetting them, so a sample met twice shows as 2 and
        // a reused map must be cleared first.
        ++seen[node.getSeqNameIndex()];
        for (NumSeqsType minor : node.getLessInfoSeqs()) ++seen[minor];
    }
    return num_leaves;
}

TEST(VerrinConsistent, PutsOneFoldedSampleBackPerLeaf) {
    // Stays false if every seed is skipped below, which would otherwise pass without testing
    // anything.
    bool tried = false;
    for (uint64_t seed : {3, 4, 5, 6}) {
        test_support::PlacedSimulation p(24, 300, seed);
        Tree &tree = p.tree;
        const Alignment &aln = p.aln;
        // Leaves that will give a sample back, with their counts before.
        std::map<NumSeqsType, size_t> carrying;
        std::map<NumSeqsType, int> seen;
        const size_t leaves_before = count_linked_samples(tree, seen);
        for (NumSeqsType n = 0; n < tree.nodes.size(); ++n) {
            PhyloNode &node = tree.nodes[n];
            if (!node.isInternal() && node.getUpperLength() > 0 && !node.getLessInfoSeqs().empty() &&
                n != tree.root_vector_index)
                carrying[n] = node.getLessInfoSeqs().size();
        }
        bool zero_sisters = false;
        for (PhyloNode &node : tree.nodes) {
            if (!node.isInternal()) continue;
            PhyloNode &l = tree.nodes[node.getNeighborIndex(LEFT).getVectorIndex()];
            PhyloNode &r = tree.nodes[node.getNeighborIndex(RIGHT).getVectorIndex()];
            zero_sisters = zero_sisters || (!l.isInternal() && !r.isInternal() && l.getUpperLength() <= 0 &&
                                            r.getUpperLength() <= 0);
        }
        // Folding first would change which leaves carry samples.
        if (carrying.empty() || zero_sisters) continue;
        tried = true;
        const size_t nodes_before = tree.nodes.size();
        tree.makeTreeInOutConsistent();
        // Each sample given back needs its own leaf plus an inner node to join it, so three
        // carrying leaves add six nodes.
        EXPECT_EQ(tree.nodes.size(), nodes_before + 2 * carrying.size()) << seed;
        // A leaf that had three folded samples must still hold two.
        for (const auto &entry : carrying)
            EXPECT_EQ(tree.nodes[entry.first].getLessInfoSeqs().size(), entry.second - 1) << seed;
        seen.clear();
        EXPECT_EQ(count_linked_samples(tree, seen), leaves_before + carrying.size());
        EXPECT_EQ(seen.size(), aln.data.size());
        for (const auto &entry : seen) EXPECT_EQ(entry.second, 1);
        EXPECT_EQ(tree.sprta_scores.size(), tree.nodes.size());
        EXPECT_EQ(tree.annotations.size(), tree.nodes.size());
        // The lists price the grown tree as plain pruning does.
        double squares = 0;
        const double dense = test_support::dense_tree_lh(tree, aln, *p.model.model_base, &squares);
        // The 300 is the one passed to PlacedSimulation, so the two must change together. The
        // second term allows a relative error: 0.001 for a likelihood of -1000.
        EXPECT_NEAR(tree.computeLh(), dense, 2 * 300 * squares + 1e-6 * std::fabs(dense)) << seed;
    }
    EXPECT_TRUE(tried) << "no seed gave a tree with folded samples on positive branches";
}

TEST(VerrinConsistent, KeepsAPlainTreeAndReestimatesFixedDnaModels) {
    VerboseScope quiet(VB_QUIET);
    // No sample's differences contain another's, so none of the four is a less-informative copy to
    // be folded away.
    Alignment aln = read_text(">REF\nACGTACGTACGGTTAC\n>s1\nT\t1\n>s2\nG\t2\nG\t4\n>s3\nA\t2\nA\t4\nA\t6\n"
                              ">s4\nT\t2\nC\t4\nT\t6\nC\t8\n");
    Model model(ModelBase::GTR, aln.seq_type);
    std::istringstream in("((s1:0.1,s2:0.2):0.1,(s3:0.1,s4:0.1):0.05);");
    Tree tree(&aln, &model, in, true, nullptr);
    const std::string before = tree.exportNewick(Tree::BIN_TREE, false, false);
    const double lh = tree.computeLh();
    model.model_base->fixed_params = true;
    std::string log;
    {
        // Verbosity leaves VB_QUIET just for this call. The log is copied out before the block
        // ends, since the capture buffer goes with it.
        VerboseScope min(VB_MIN);
        CaptureCout capture;
        tree.makeTreeInOutConsistent();
        log = capture.text.str();
    }
    EXPECT_EQ(tree.exportNewick(Tree::BIN_TREE, false, false), before);
    EXPECT_NE(log.find("WARNING: Model parameters could be re-estimated in makeTreeInOutConsistentTemplate()."),
              std::string::npos);
    EXPECT_TRUE(model.model_base->fixed_params);
    EXPECT_NEAR(tree.computeLh(), lh, 1e-3 * std::fabs(lh));

    Tree empty(&aln, &model, "", false, nullptr);
    EXPECT_THROW(empty.makeTreeInOutConsistent(), std::logic_error);
}

} // namespace
} // namespace verrin

// Placing samples one by one into a library tree: the search against pricing every place of
// a small tree, the shape and likelihood of the trees it builds, less-informative samples
// and the messages.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "../tools/simulated_alignment.h"
#include "verrin/tree/tree.h"
#include "verrin_test_support.h"

namespace verrin {
namespace {

using test_support::read_text;
using test_support::VerboseScope;

using test_support::simulated_phylip;

// Each link seen from both ends; every sample once, as a leaf or as a less-informative one.
void expect_consistent_tree(Tree &tree, size_t num_samples) {
    std::map<NumSeqsType, int> seen;
    size_t num_leaves = 0;
    for (NumSeqsType n = 0; n < tree.nodes.size(); ++n) {
        PhyloNode &node = tree.nodes[n];
        if (n != tree.root_vector_index) {
            const Index parent = node.getNeighborIndex(TOP);
            EXPECT_EQ(tree.nodes[parent.getVectorIndex()].getNeighborIndex(parent.getMiniIndex()), Index(n, TOP)) << n;
        }
        if (node.isInternal()) continue;
        ++num_leaves;
        ++seen[node.getSeqNameIndex()];
        for (NumSeqsType minor : node.getLessInfoSeqs()) ++seen[minor];
    }
    EXPECT_EQ(tree.nodes.size(), 2 * num_leaves - 1);
    EXPECT_EQ(seen.size(), num_samples);
    for (const auto &entry : seen) EXPECT_EQ(entry.second, 1) << entry.first;
}

struct CaptureText {
    std::ostringstream text;
    std::streambuf *saved = std::cout.rdbuf(text.rdbuf());
    ~CaptureText() { std::cout.rdbuf(saved); }
};

struct Placed {
    VerboseScope quiet{VB_QUIET};
    Alignment aln;
    Model model;
    Tree tree;
    std::ostringstream out;
    explicit Placed(const std::string &text, bool place = true)
        : aln(read_text(text)), model(ModelBase::GTR, aln.seq_type), tree(&aln, &model, "", false, nullptr) {
        if (place) tree.doPlacement(out);
    }
};

TEST(VerrinPlacement, BuildsAConsistentTreeThatPruningAgreesWith) {
    for (uint64_t seed : {1, 2, 3}) {
        Placed p(simulated_phylip(14, 400, seed));
        expect_consistent_tree(p.tree, p.aln.data.size());
        const double sparse = p.tree.computeLh();
        double squares = 0;
        const double dense = test_support::dense_tree_lh(p.tree, p.aln, *p.model.model_base, &squares);
        EXPECT_NEAR(sparse, dense, 2 * 400 * squares + 1e-6 * std::fabs(dense)) << seed;
        // The same input gives the same tree.
        Placed again(simulated_phylip(14, 400, seed));
        ASSERT_EQ(again.tree.nodes.size(), p.tree.nodes.size());
        for (size_t n = 0; n < p.tree.nodes.size(); ++n) {
            EXPECT_EQ(again.tree.nodes[n].getUpperLength(), p.tree.nodes[n].getUpperLength());
            EXPECT_EQ(again.tree.nodes[n].getNeighborIndex(TOP), p.tree.nodes[n].getNeighborIndex(TOP));
        }
    }
}

// The list with one more difference, at the first site at or after 100 that is as the
// reference; null when there is none.
std::unique_ptr<SeqRegions> with_extra_difference(const SeqRegions &list, const Alignment &aln) {
    auto out = std::make_unique<SeqRegions>();
    PositionType start = 0;
    bool done = false;
    for (const SeqRegion &region : list) {
        const PositionType site = std::max<PositionType>(start, 100);
        if (!done && region.type == TYPE_R && region.position >= site) {
            if (site > start) out->emplace_back(TYPE_R, site - 1, region.obs_length_to_node, region.obs_length_to_root);
            out->emplace_back(static_cast<StateType>((aln.ref_seq[site] + 1) % 4), site, region.obs_length_to_node,
                              region.obs_length_to_root);
            if (region.position > site)
                out->emplace_back(TYPE_R, region.position, region.obs_length_to_node, region.obs_length_to_root);
            done = true;
        } else {
            out->push_back(region);
        }
        start = region.position + 1;
    }
    return done ? std::move(out) : nullptr;
}

TEST(VerrinPlacement, SearchFindsTheCheapestPlaceOfASmallTree) {
    Placed p(simulated_phylip(10, 300, 5));
    Tree &tree = p.tree;
    tree.refreshAllLhs<4>(false);
    const PositionType L = static_cast<PositionType>(p.aln.ref_seq.size());
    int at_node = 0, mid_branch = 0;
    auto check = [&](const std::unique_ptr<SeqRegions> &candidate, NumSeqsType base) {
        double best = MIN_NEGATIVE;
        for (NumSeqsType n = 0; n < tree.nodes.size(); ++n) {
            PhyloNode &node = tree.nodes[n];
            if (n != tree.root_vector_index && node.getUpperLength() <= 0) continue;
            if (n != tree.root_vector_index)
                best = std::max(best, tree.calculateSampleCost<4>(node.getMidBranchLh(), candidate, tree.default_blength));
            best = std::max(best, tree.calculateSampleCost<4>(node.getTotalLh(), candidate, tree.default_blength));
        }
        Index selected, child;
        double best_lh = 0, up = 0, down = 0;
        bool mid = false;
        // A candidate that a leaf already holds is recorded there (under sample 0, which is
        // never a minor one otherwise), not priced: take it back out.
        if (tree.seekSamplePlacement<4>(Index(tree.root_vector_index, TOP), 0, candidate, selected, best_lh, mid, up,
                                        down, child)) {
            for (PhyloNode &node : tree.nodes)
                if (!node.isInternal() && !node.getLessInfoSeqs().empty() && node.getLessInfoSeqs().back() == 0) {
                    node.getLessInfoSeqs().pop_back();
                    break;
                }
            return;
        }
        EXPECT_EQ(best_lh, best) << base;
        PhyloNode &chosen = tree.nodes[selected.getVectorIndex()];
        EXPECT_EQ(tree.calculateSampleCost<4>(mid ? chosen.getMidBranchLh() : chosen.getTotalLh(), candidate,
                                              tree.default_blength),
                  best);
        EXPECT_EQ(down, MIN_NEGATIVE);
        EXPECT_EQ(child.getMiniIndex(), UNDEFINED);
        ++(mid ? mid_branch : at_node);
    };
    for (NumSeqsType base = 0; base < p.aln.data.size(); ++base) {
        std::unique_ptr<SeqRegions> sample = p.aln.data[base].getLowerLhVector(L, 4, SeqRegion::SEQ_DNA);
        // One more difference than a placed sample: it hangs beside that leaf.
        auto extra = with_extra_difference(*sample, p.aln);
        ASSERT_TRUE(extra) << base;
        check(extra, base);
        // One difference fewer: it belongs on the way to that leaf.
        auto fewer = std::make_unique<SeqRegions>(sample);
        for (SeqRegion &region : *fewer)
            if (region.type < 4) {
                region.type = TYPE_R;
                break;
            }
        check(fewer, base);
    }
    EXPECT_GT(at_node, 0);
    EXPECT_GT(mid_branch, 0);
}

TEST(VerrinPlacement, SamplesThatAddNothingJoinALeaf) {
    const std::string text = ">REF\nACGTACGTACGTACGTACGTACGTACGTAC\n"
                             ">a\nT\t3\nG\t10\n>b\nC\t20\n>a2\nT\t3\nG\t10\n>c\nG\t25\nA\t4\n>d\nC\t20\nA\t28\n";
    Placed p(text);
    expect_consistent_tree(p.tree, 5);
    size_t with_minor = 0;
    for (PhyloNode &node : p.tree.nodes)
        if (!node.isInternal() && !node.getLessInfoSeqs().empty()) {
            ++with_minor;
            const std::string major = p.aln.data[node.getSeqNameIndex()].seq_name;
            const std::string minor = p.aln.data[node.getLessInfoSeqs()[0]].seq_name;
            EXPECT_TRUE((major == "a" && minor == "a2") || (major == "a2" && minor == "a")) << major << " " << minor;
        }
    EXPECT_EQ(with_minor, 1u);
    EXPECT_EQ(p.tree.nodes.size(), 7u);
}

TEST(VerrinPlacement, MessagesAndRepeatedCalls) {
    const std::string text = simulated_phylip(6, 200, 9);
    Placed p(text, false);
    {
        VerboseScope verbosity(VB_MED);
        p.tree.doPlacement(p.out);
    }
    EXPECT_EQ(p.out.str().rfind("Performing placement\n6 sequences have been added to the tree.\n"
                                "Assessing root position\nNodes visited looking for the best rooting: ",
                                0),
              0u)
        << p.out.str();
    expect_consistent_tree(p.tree, 6);
    const size_t num_nodes = p.tree.nodes.size();
    // Every sample is in the tree now: a second call adds nothing and says so.
    std::ostringstream second;
    {
        VerboseScope verbosity(VB_MIN);
        p.tree.doPlacement(second);
    }
    EXPECT_EQ(second.str(), "All sequences were presented in the input tree. No new sequence has been added!\n");
    EXPECT_EQ(p.tree.nodes.size(), num_nodes);
    EXPECT_EQ(p.tree.annotations.size(), num_nodes);
}

TEST(VerrinRooting, NoSingleRerootingBeatsTheAssessedRoot) {
    // Placement ends by moving the root; afterwards the search finds nothing better, and
    // re-rooting on any branch and recomputing the whole likelihood agrees.
    const std::string text = simulated_phylip(9, 300, 11);
    Placed p(text);
    Tree &tree = p.tree;
    const double lh = tree.computeLh();
    EXPECT_EQ(tree.seekBestRoot<4>(), tree.root_vector_index);
    for (NumSeqsType n = 0; n < tree.nodes.size(); ++n) {
        if (n == tree.root_vector_index) continue;
        Placed q(text);
        ASSERT_EQ(q.tree.root_vector_index, tree.root_vector_index);
        q.tree.reroot<4>(n);
        expect_consistent_tree(q.tree, q.aln.data.size());
        EXPECT_LE(q.tree.computeLh(), lh + 1e-6) << n;
        double squares = 0;
        const double dense = test_support::dense_tree_lh(q.tree, q.aln, *q.model.model_base, &squares);
        EXPECT_NEAR(q.tree.computeLh(), dense, 2 * 300 * squares + 1e-6 * std::fabs(dense)) << n;
    }
}

TEST(VerrinRooting, CandidateValuesAreLikelihoodChanges) {
    // On a tree rooted badly on purpose, the best candidate's value is what re-rooting there
    // gains in the tree log-likelihood.
    const std::string text = simulated_phylip(9, 300, 12);
    Placed p(text);
    Tree &tree = p.tree;
    // Root on the deepest leaf's branch's far end: find a leaf whose parent is not the root.
    NumSeqsType far_leaf = 0;
    for (NumSeqsType n = 0; n < tree.nodes.size(); ++n)
        if (!tree.nodes[n].isInternal() && tree.nodes[n].getNeighborIndex(TOP).getVectorIndex() != tree.root_vector_index)
            far_leaf = n;
    tree.reroot<4>(far_leaf);
    const double before = tree.computeLh();
    std::ostringstream out;
    {
        VerboseScope verbosity(VB_MED);
        CaptureText capture;
        const NumSeqsType best = tree.seekBestRoot<4>();
        EXPECT_NE(capture.text.str().find("Nodes visited looking for the best rooting: "), std::string::npos);
        ASSERT_NE(best, tree.root_vector_index);
        tree.reroot<4>(best);
        EXPECT_GT(tree.computeLh(), before);
    }
    expect_consistent_tree(tree, p.aln.data.size());
}

} // namespace
} // namespace verrin

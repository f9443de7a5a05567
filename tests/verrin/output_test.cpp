// The library's output texts on hand-built trees (golden Newick, NEXUS and SPRTA table),
// the folding of zero-length sister leaves, root supports and annotations through a
// re-rooting, and the texts of placed trees.
#include <gtest/gtest.h>

#include <cmath>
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

// s1..s6 lie 1..6 differences from the reference, so they keep this order; d1 is s1 with a
// stretch of unknown sites, e1 and e2 are copies of s2.
const char SAMPLES[] = ">REF\nACGTACGTACGGTTAC\n"
                       ">s1\nT\t1\n>s2\nG\t2\nG\t4\n>s3\nA\t2\nA\t4\nA\t6\n>s4\nT\t2\nC\t4\nT\t6\nC\t8\n"
                       ">s5\nT\t3\nT\t5\nT\t7\nT\t9\nT\t11\n>s6\nC\t3\nC\t5\nC\t7\nC\t9\nC\t11\nC\t13\n"
                       ">d1\nT\t1\nN\t10\t4\n>e1\nG\t2\nG\t4\n>e2\nG\t2\nG\t4\n";

// ((B, C) N, A) R over named samples; positions R=0, N=1, A=2, B=3, C=4.
struct HandTree {
    enum { R = 0, N = 1, A = 2, B = 3, C = 4 };
    VerboseScope quiet{VB_QUIET};
    Alignment aln = read_text(SAMPLES);
    Model model{ModelBase::JC, aln.seq_type};
    Tree tree{&aln, &model, "", false, nullptr};

    NumSeqsType sample(const std::string &name) const {
        for (NumSeqsType i = 0; i < tree.seq_names.size(); ++i)
            if (tree.seq_names[i] == name) return i;
        throw std::runtime_error("no sample " + name);
    }

    HandTree(const std::string &a, const std::string &b, const std::string &c, double length_n = 0.1,
             double length_a = 0.5, double length_b = 0.000123, double length_c = 0) {
        const PositionType L = static_cast<PositionType>(aln.ref_seq.size());
        tree.nodes.emplace_back(InternalNode());
        tree.nodes.emplace_back(InternalNode());
        for (const std::string *name : {&a, &b, &c}) {
            tree.nodes.emplace_back(LeafNode(sample(*name)));
            tree.nodes.back().setPartialLh(TOP, aln.data[sample(*name)].getLowerLhVector(L, 4, aln.seq_type));
        }
        auto link = [&](int parent, MiniIndex side, int child, double length) {
            tree.nodes[parent].setNeighborIndex(side, Index(child, TOP));
            tree.nodes[child].setNeighborIndex(TOP, Index(parent, side));
            tree.nodes[child].setUpperLength(length);
        };
        link(R, RIGHT, N, length_n);
        link(R, LEFT, A, length_a);
        link(N, RIGHT, B, length_b);
        link(N, LEFT, C, length_c);
        tree.nodes[R].setNeighborIndex(TOP, Index(R, UNDEFINED));
        tree.root_vector_index = R;
        tree.expandVectorsAfterTreeExpansion();
    }

    void set_supports(double at_n, double at_r) {
        tree.node_lhs.resize(3);
        tree.node_lhs[1].set_aLRT_SH(at_n);
        tree.node_lhs[2].set_aLRT_SH(at_r);
        tree.nodes[N].setNodeLhIndex(1);
        tree.nodes[R].setNodeLhIndex(2);
        tree.aLRT_SH_computed = true;
    }
};

TEST(VerrinOutput, NewickOfAHandBuiltTree) {
    HandTree h("s1", "s2", "s3");
    ASSERT_EQ(h.tree.seq_names[0], "s1");
    const std::string plain = "((s2:0.00012300000526,s3:0):0.10000000149,s1:0.5):0;";
    EXPECT_EQ(h.tree.exportNewick(Tree::BIN_TREE, false, false), plain);
    EXPECT_EQ(h.tree.exportNewick(Tree::MUL_TREE, false, false), plain);
    // Supports are asked for before they exist: the public form prints none and does not throw.
    EXPECT_EQ(h.tree.exportNewick(Tree::BIN_TREE, false, true), plain);
    // Internal numbers start after the nine sequence names, root first.
    EXPECT_EQ(h.tree.exportNewick(Tree::BIN_TREE, true, false),
              "((s2:0.00012300000526,s3:0)in10:0.10000000149,s1:0.5)in9:0;");

    h.set_supports(91.2, 100);
    const struct {
        bool ids, supports;
        std::string text;
    } cases[] = {
        {false, false, plain},
        {false, true, "((s2:0.00012300000526,s3:0)91.2:0.10000000149,s1:0.5)100:0;"},
        {true, true, "((s2:0.00012300000526,s3:0)in10/91.2:0.10000000149,s1:0.5)in9/100:0;"},
    };
    for (const auto &c : cases) EXPECT_EQ(h.tree.exportNewick(Tree::BIN_TREE, c.ids, c.supports), c.text) << c.ids;
    std::ostringstream streamed;
    streamed << h.tree;
    EXPECT_EQ(streamed.str(), cases[1].text);

    // Alternative places need internal names, so they switch them on.
    h.tree.params->sprta_other_places = true;
    EXPECT_EQ(h.tree.exportNewick(Tree::BIN_TREE, false, false),
              "((s2:0.00012300000526,s3:0)in10:0.10000000149,s1:0.5)in9:0;");

    EXPECT_THROW(h.tree.exportNewick(Tree::UNKNOWN_TREE, false, false), std::invalid_argument);
    EXPECT_THROW(h.tree.exportNexus(Tree::UNKNOWN_TREE, false), std::invalid_argument);
}

TEST(VerrinOutput, NexusWithSprtaSupportsAndAnnotations) {
    HandTree h("s1", "s2", "s3");
    Params &p = *h.tree.params;
    // B's length is below the zero-length threshold, A's and N's above.
    ASSERT_GT(p.zero_blength_thresh, 0.000123);
    ASSERT_LT(p.zero_blength_thresh, 0.1);

    // Nothing to annotate: no block after the rooted mark.
    // ntax counts the three labels, not the nine sequences of the alignment.
    const std::string head = "#NEXUS\nbegin taxa;\n\tdimensions ntax=3;\n\ttaxlabels\n\ts1\n\ts3\n\ts2\n;\nend;\n"
                             "begin trees;\n\ttree TREE1 = [&R] ";
    EXPECT_EQ(h.tree.exportNexus(Tree::BIN_TREE, false),
              head + "((s2:0.00012300000526,s3:0)in10:0.10000000149,s1:0.5)in9:0;\nend;\n");

    p.compute_sprta = true;
    p.sprta_other_places = true;
    h.tree.sprta_scores = {-1, 0.95, 0.5, 0.3, -1};
    h.tree.root_supports = {0.3, 0.7};  // shorter than the node list
    h.tree.sprta_alt_branches[HandTree::N] = {AltBranch(0.25, Index(HandTree::A, TOP))};
    h.tree.sprta_alt_branches[HandTree::A] = {AltBranch(0.125, Index(HandTree::N, TOP)),
                                              AltBranch(0.5, Index(HandTree::B, TOP))};
    h.tree.annotations[HandTree::A] = "sprta=0.81,foo=1";
    h.tree.annotations[HandTree::B] = "input_sprta=0.2";
    h.set_supports(91.2, 100);
    EXPECT_EQ(h.tree.exportNexus(Tree::BIN_TREE, true),
              head +
                  "((s2:0.00012300000526[&input_input_sprta=0.2],s3:0)in10:0.10000000149"
                  "[&rootSupport=0.7,sprta=0.95,alternativePlacements={s1:0.25},sh_alrt=91.2],"
                  "s1:0.5[&sprta=0.5,alternativePlacements={in10:0.125,s2:0.5},input_sprta=0.81,foo=1])"
                  "in9:0[&rootSupport=0.3,sh_alrt=100];\nend;\n");

    // With zero-length branches included, B gets its score and C (no score) still nothing.
    p.sprta_zero_branch = true;
    p.sprta_other_places = false;
    h.tree.annotations.assign(5, "");
    EXPECT_EQ(h.tree.exportNexus(Tree::MUL_TREE, false),
              head +
                  "((s2:0.00012300000526[&sprta=0.3],s3:0)in10:0.10000000149[&rootSupport=0.7,sprta=0.95],"
                  "s1:0.5[&sprta=0.5])in9:0[&rootSupport=0.3];\nend;\n");
    // The Newick text never carries blocks.
    EXPECT_EQ(h.tree.exportNewick(Tree::BIN_TREE, false, false).find("[&"), std::string::npos);
}

TEST(VerrinOutput, LeafWithLessInformativeSamples) {
    HandTree h("s1", "s2", "s3");
    h.tree.nodes[HandTree::A].addLessInfoSeqs(h.sample("s4"));
    h.tree.nodes[HandTree::A].addLessInfoSeqs(h.sample("s5"));
    const std::string nexus = h.tree.exportNexus(Tree::BIN_TREE, false);
    // Every name of the tree once, folded ones included, and counted by ntax.
    EXPECT_NE(nexus.find("ntax=5;\n\ttaxlabels\n\ts1\n\ts4\n\ts5\n\ts3\n\ts2\n;"), std::string::npos) << nexus;
    EXPECT_NE(nexus.find(",((s1:0,s4:0):0,s5:0)s1_MinorSeqsClade:0.5)in9:0;"), std::string::npos) << nexus;
    EXPECT_EQ(h.tree.exportNewick(Tree::MUL_TREE, false, false),
              "((s2:0.00012300000526,s3:0):0.10000000149,(s1:0,s4:0,s5:0):0.5):0;");

    h.tree.computeNumDescendantsTree();
    EXPECT_EQ(h.tree.num_descendants, (std::vector<uint32_t>{5, 2, 0, 0, 0}));
}

TEST(VerrinOutput, SprtaTable) {
    HandTree h("s1", "s2", "s3");
    Params &p = *h.tree.params;
    EXPECT_THROW(h.tree.exportTSV(), std::logic_error);
    p.compute_sprta = true;
    EXPECT_THROW(h.tree.exportTSV(), std::logic_error);  // no alternative places asked for
    p.sprta_other_places = true;
    h.tree.nodes[HandTree::A].addLessInfoSeqs(h.sample("s4"));
    h.tree.nodes[HandTree::A].addLessInfoSeqs(h.sample("s5"));
    h.tree.sprta_scores = {-1, 0.9, 0.5, 0.3, 0.2};
    h.tree.root_supports = {0.6, 0.4};
    h.tree.sprta_alt_branches[HandTree::B] = {AltBranch(0.125, Index(HandTree::N, TOP))};
    h.tree.sprta_alt_branches[HandTree::C] = {AltBranch(0.5, Index(HandTree::N, TOP)),
                                              AltBranch(0.25, Index(HandTree::A, TOP))};
    // The table names internal nodes by itself when no text numbered them.
    EXPECT_EQ(h.tree.exportTSV(),
              "strain\tcollapsedTo\tsupport\trootSupport\tsupportGroup\tnumDescendants\tsupportTo\n"
              "in9\t\t\t0.6\t\t5\t\n"
              "s1\ts1_MinorSeqsClade\t0.5\t\tsupport<0.9\t0\ts3:0.25,\n"
              "s1_MinorSeqsClade\t\t0.5\t\tsupport<0.9\t0\ts3:0.25,\n"
              "s4\ts1_MinorSeqsClade\t0.5\t\tsupport<0.9\t0\ts3:0.25,\n"
              "s5\ts1_MinorSeqsClade\t0.5\t\tsupport<0.9\t0\ts3:0.25,\n"
              "in10\t\t0.9\t0.4\t\t2\ts2:0.125,s3:0.5,\n"
              "s3\t\t\t\tsupport<0.5\t0\t\n"
              "s2\t\t\t\tsupport<0.5\t0\t\n");
    // Rebuilt, not appended to, on a second call.
    EXPECT_EQ(h.tree.exportTSV(), h.tree.exportTSV());
    EXPECT_EQ(h.tree.sprta_support_list[HandTree::N].size(), 2u);
}

TEST(VerrinOutput, TinyTreesHaveNoText) {
    VerboseScope quiet(VB_QUIET);
    Alignment aln = read_text(SAMPLES);
    Model model(ModelBase::JC, aln.seq_type);
    Tree tree(&aln, &model, "", false, nullptr);
    EXPECT_EQ(tree.exportNewick(Tree::BIN_TREE, true, false), "");
    EXPECT_EQ(tree.exportNexus(Tree::BIN_TREE, false), "");
    tree.nodes.emplace_back(LeafNode(0));
    tree.nodes[0].setNeighborIndex(TOP, Index(0, UNDEFINED));
    tree.expandVectorsAfterTreeExpansion();
    EXPECT_EQ(tree.exportNewick(Tree::BIN_TREE, false, false), "");
    // A lone leaf holding identical samples prints their clade.
    tree.nodes[0].addLessInfoSeqs(1);
    EXPECT_EQ(tree.exportNewick(Tree::BIN_TREE, false, false),
              "(" + tree.seq_names[0] + ":0," + tree.seq_names[1] + ":0):0;");
}

TEST(VerrinOutput, FoldsZeroLengthSisterLeaves) {
    // Identical sisters fold into the RIGHT one, written first; a less informative one folds into the other
    // whatever its side; the kept leaf takes its parent's positive length.
    struct Case {
        const char *a, *b, *c;
        double length_n, length_c;
        std::string newick;
    } cases[] = {
        {"s1", "e1", "e2", 0.1, 0, "((e1:0,e2:0):0.10000000149,s1:0.5):0;"},
        {"s2", "d1", "s1", 0.1, 0, "((s1:0,d1:0):0.10000000149,s2:0.5):0;"},
        {"s2", "s1", "d1", 0.1, 0, "((s1:0,d1:0):0.10000000149,s2:0.5):0;"},
        // Not identical, or a branch that is not zero: nothing folds.
        {"s1", "s2", "s3", 0.1, 0, "((s2:0,s3:0):0.10000000149,s1:0.5):0;"},
        {"s1", "e1", "e2", 0.1, 0.01, "((e1:0,e2:0.00999999977648):0.10000000149,s1:0.5):0;"},
    };
    for (const Case &c : cases) {
        HandTree h(c.a, c.b, c.c, c.length_n, 0.5, 0, c.length_c);
        h.tree.collapseAllZeroLeave();
        EXPECT_EQ(h.tree.exportNewick(Tree::MUL_TREE, false, false), c.newick) << c.b << " " << c.c;
    }

    // With SPRTA on zero-length branches only identical samples fold.
    HandTree sprta("s2", "d1", "s1");
    sprta.tree.params->compute_sprta = sprta.tree.params->sprta_zero_branch = true;
    sprta.tree.nodes[HandTree::B].setUpperLength(0);
    sprta.tree.collapseAllZeroLeave();
    EXPECT_TRUE(sprta.tree.nodes[HandTree::B].getLessInfoSeqs().empty());
    EXPECT_TRUE(sprta.tree.nodes[HandTree::C].getLessInfoSeqs().empty());
}

TEST(VerrinOutput, FoldsCascadeUpToTheRoot) {
    // All three samples identical on zero-length branches: C folds into B, then A into B,
    // which stands where N stood and becomes the root.
    HandTree h("s2", "e1", "e2", 0, 0, 0, 0);
    h.tree.collapseAllZeroLeave();
    EXPECT_EQ(h.tree.root_vector_index, static_cast<NumSeqsType>(HandTree::B));
    EXPECT_EQ(h.tree.nodes[HandTree::B].getLessInfoSeqs(),
              (std::vector<NumSeqsType>{h.sample("e2"), h.sample("s2")}));
    EXPECT_EQ(h.tree.exportNewick(Tree::BIN_TREE, false, false), "((e1:0,e2:0):0,s2:0):0;");
    h.tree.computeNumDescendantsTree();
    EXPECT_EQ(h.tree.num_descendants[HandTree::B], 0u);
}

TEST(VerrinOutput, RootSupports) {
    // Candidates of a search on a deeper tree: R(N(B, M(C, D)), A), positions R=0 ... ; the
    // best root is above D, so the path D -> M -> N is reversed by the re-rooting.
    VerboseScope quiet(VB_QUIET);
    Alignment aln = read_text(SAMPLES);
    Model model(ModelBase::JC, aln.seq_type);
    Tree tree(&aln, &model, "", false, nullptr);
    enum { R, N, M, A, B, C, D };
    for (int i = 0; i < 3; ++i) tree.nodes.emplace_back(InternalNode());
    for (int i = 0; i < 4; ++i) tree.nodes.emplace_back(LeafNode(i));
    auto link = [&](int parent, MiniIndex side, int child) {
        tree.nodes[parent].setNeighborIndex(side, Index(child, TOP));
        tree.nodes[child].setNeighborIndex(TOP, Index(parent, side));
        tree.nodes[child].setUpperLength(0.01);
    };
    link(R, LEFT, N);
    link(R, RIGHT, A);
    link(N, LEFT, B);
    link(N, RIGHT, M);
    link(M, LEFT, C);
    link(M, RIGHT, D);
    tree.root_vector_index = R;
    tree.expandVectorsAfterTreeExpansion();
    Params &p = *tree.params;
    p.thresh_opt_diff = 3;
    p.min_sup_alt = 0.01;

    auto supports_for = [&](bool rerooting, NumSeqsType best, double best_lh,
                            std::vector<AltBranch> candidates) {
        p.allow_rerooting = rerooting;
        tree.root_supports.assign(7, -1);
        tree.computeRootSupports(best, best_lh, candidates);
        return candidates;
    };
    // Values relative to the current root (0); B at -10 is outside the window and dropped.
    const std::vector<AltBranch> found = {AltBranch(0, Index(R, UNDEFINED)), AltBranch(-10, Index(B, TOP)),
                                          AltBranch(1, Index(C, TOP)), AltBranch(2, Index(D, TOP)),
                                          AltBranch(1.5, Index(M, TOP))};
    // A direct computation of the normalised supports.
    auto normalised = [](std::vector<double> values) {
        double sum = 0;
        for (double v : values) sum += std::exp(v);
        for (double &v : values) v = std::exp(v) / sum;
        return values;
    };

    // Re-rooting off: the supports stay at the present positions.
    std::vector<AltBranch> kept = supports_for(false, D, 2, found);
    const std::vector<double> expected = normalised({0, 1, 2, 1.5});
    ASSERT_EQ(kept.size(), 4u);
    const NumSeqsType where[] = {R, C, D, M};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(kept[k].branch_index.getVectorIndex(), where[k]);
        EXPECT_NEAR(tree.root_supports[where[k]], expected[k], 1e-12 * expected[k]);
    }
    EXPECT_EQ(tree.root_supports[B], -1);

    // Re-rooting on: M's branch goes to N, D's to the root (overwriting the old root's
    // record), and the old root position becomes the branch above A (value 0).
    std::vector<AltBranch> moved = supports_for(true, D, 2, found);
    const std::vector<double> with_old_root = normalised({0, 1, 2, 1.5, 0});
    ASSERT_EQ(moved.size(), 5u);
    EXPECT_EQ(moved[0].branch_index, Index(R, UNDEFINED));
    EXPECT_EQ(moved[1].branch_index, Index(C, TOP));
    EXPECT_EQ(moved[2].branch_index, Index(R, UNDEFINED));
    EXPECT_EQ(moved[3].branch_index, Index(N, RIGHT));
    EXPECT_EQ(moved[4].branch_index, Index(A, TOP));
    EXPECT_NEAR(tree.root_supports[R], with_old_root[2], 1e-12);
    EXPECT_NEAR(tree.root_supports[N], with_old_root[3], 1e-12);
    EXPECT_NEAR(tree.root_supports[A], with_old_root[4], 1e-12);
    EXPECT_EQ(tree.root_supports[D], -1);

    // Huge values do not overflow; equal ones share; small shares are cut.
    std::vector<AltBranch> equal = supports_for(false, C, 800,
                                                {AltBranch(0, Index(R, UNDEFINED)), AltBranch(800, Index(C, TOP)),
                                                 AltBranch(800, Index(D, TOP)), AltBranch(797.5, Index(M, TOP))});
    const double share = 1 / (2 + std::exp(-2.5));
    EXPECT_NEAR(tree.root_supports[C], share, 1e-12);
    EXPECT_NEAR(tree.root_supports[D], share, 1e-12);
    EXPECT_NEAR(tree.root_supports[M], std::exp(-2.5) * share, 1e-12);
    EXPECT_EQ(tree.root_supports[R], -1);
    p.min_sup_alt = 0.1;
    supports_for(false, C, 800,
                 {AltBranch(800, Index(C, TOP)), AltBranch(800, Index(D, TOP)), AltBranch(797.5, Index(M, TOP))});
    EXPECT_EQ(tree.root_supports[M], -1);

    // Annotations on the way to the root move one step up; the root's is dropped.
    tree.annotations = {"r", "n", "m", "a", "b", "c", "d"};
    tree.transferAnnotations(D);
    EXPECT_EQ(tree.annotations, (std::vector<std::string>{"", "m", "m", "a", "b", "c", "d"}));
    tree.annotations = {"r", "n", "m", "a", "b", "c", "d"};
    tree.transferAnnotations(B);
    EXPECT_EQ(tree.annotations, (std::vector<std::string>{"", "n", "m", "a", "b", "c", "d"}));
}

TEST(VerrinOutput, PlacedTreesListEverySampleOnce) {
    for (uint64_t seed : {4, 5}) {
        test_support::PlacedSimulation p(20, 300, seed);
        Tree &tree = p.tree;
        const std::string newick = tree.exportNewick(Tree::BIN_TREE, true, false);
        const std::string nexus = tree.exportNexus(Tree::BIN_TREE, false);
        ASSERT_FALSE(newick.empty());
        EXPECT_NE(nexus.find("ntax=" + std::to_string(tree.seq_names.size()) + ";"), std::string::npos);
        const std::string tree_line = nexus.substr(nexus.find("TREE1"));
        for (const std::string &name : tree.seq_names) {
            for (const std::string *text : {&newick, &tree_line}) {
                size_t count = 0;
                for (const char *end : {":", ","})
                    for (const char *start : {"(", ","}) {
                        const std::string token = start + name + end;
                        for (size_t at = text->find(token); at != std::string::npos; at = text->find(token, at + 1))
                            ++count;
                    }
                EXPECT_EQ(count, 1u) << name << " in " << *text;
            }
            EXPECT_NE(nexus.find("\t" + name + "\n"), std::string::npos) << name;
        }
        // The same tree gives the same texts.
        EXPECT_EQ(tree.exportNewick(Tree::BIN_TREE, true, false), newick);
        EXPECT_EQ(tree.exportNexus(Tree::BIN_TREE, false), nexus);
    }
}

TEST(VerrinOutput, PlacementWithSprtaLeavesTheRootTheLargestSupport) {
    for (uint64_t seed : {6, 7}) {
        VerboseScope quiet(VB_QUIET);
        Alignment aln = read_text(test_support::simulated_phylip(20, 300, seed));
        Model model(ModelBase::GTR, aln.seq_type);
        auto params = std::make_unique<Params>();
        params->compute_sprta = true;
        Tree tree(&aln, &model, "", false, std::move(params));
        std::ostringstream log;
        tree.doPlacement(log);
        ASSERT_EQ(tree.root_supports.size(), tree.nodes.size());
        // The root sits where the search found the best value, so its share is the largest;
        // all shares together are at most one.
        const double at_root = tree.root_supports[tree.root_vector_index];
        double sum = 0;
        for (double support : tree.root_supports) {
            if (support < 0) continue;
            EXPECT_LE(support, at_root + 1e-12) << seed;
            sum += support;
        }
        EXPECT_GT(at_root, 0) << seed;
        EXPECT_LE(sum, 1 + 1e-9) << seed;
    }
}

} // namespace
} // namespace verrin

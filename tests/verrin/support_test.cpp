// Branch supports of library trees: the NNI neighbour differences agree with their per-site
// form and with the likelihood of the applied neighbour, the supports equal a plain RELL
// recount from the per-site vectors, and a tree improved by NNI replacements is a local
// optimum.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <omp.h>

#include "verrin/tree/tree.h"
#include "verrin_test_support.h"

namespace verrin {
namespace {

using test_support::read_text;
using test_support::VerboseScope;

// A simulated set with its tree read from text, quiet while it lives.
struct LoadedSimulation {
    // Members are built in this order and destroyed in reverse. The quiet level therefore covers
    // the reading of the alignment, and the tree goes before the model and alignment whose
    // addresses it was given.
    VerboseScope quiet{VB_QUIET};
    Alignment aln;
    Model model;
    // Null until load() is called, so the tests call load() before they touch it.
    std::unique_ptr<Tree> tree;
    std::ostringstream log;
    // Branches of about `changes` differences each.
    LoadedSimulation(int ntaxa, int nsites, uint64_t seed, double changes = 1)
        : aln(read_text(phylip(ntaxa, nsites, seed, changes))), model(ModelBase::GTR, aln.seq_type) {}
    // Turns differences per branch into lengths per site: 3 changes over 300 sites give a mean
    // branch length of 0.01 and a lower bound of 0.003.
    static std::string phylip(int ntaxa, int nsites, uint64_t seed, double changes) {
        simulated::SimulationSpec spec;
        spec.ntaxa = ntaxa;
        spec.nsites = nsites;
        spec.seed = seed;
        spec.mean_branch_length = changes / nsites;
        spec.min_branch_length = 0.3 * changes / nsites;
        return simulated::simulateAlignment(spec).phylip();
    }
    // May be called repeatedly on the same alignment and model. Each call replaces the tree, so
    // references and node pointers taken from the previous one dangle afterwards.
    void load(const std::string &newick, bool fixed) {
        std::istringstream in(newick);
        tree = std::make_unique<Tree>(&aln, &model, in, fixed, nullptr);
    }
};

// A caterpillar over the samples in file order: far from the simulated tree.
std::string caterpillar(const Alignment &aln, double length) {
    // std::to_string keeps six decimals, so 1/300 is written as 0.003333. Samples s0, s1 and s2
    // give ((s0:l,s1:l):l,s2:l):l; with a length on the outermost pair too. The alignment must
    // hold at least one sample.
    const std::string l = ":" + std::to_string(length);
    std::string text = aln.data[0].seq_name + l;
    for (size_t i = 1; i < aln.data.size(); ++i) text = "(" + text + "," + aln.data[i].seq_name + l + ")" + l;
    return text + ";";
}

// The pointers lead into tree.nodes, so a Branch is valid only until that vector reallocates. Code
// that may add nodes reserves room first and then takes the Branch.
struct Branch {
    PhyloNode *node, *right, *left, *sibling, *parent;
    Index parent_index;
};

// The internal nodes with a positive upper branch, below the root.
std::vector<NumSeqsType> assessed_nodes(const Tree &tree) {
    // Indexes come out in ascending order. The local-optimum test relies on this when it loads the
    // same text again and takes the k-th entry as the same branch.
    std::vector<NumSeqsType> result;
    for (NumSeqsType n = 0; n < tree.nodes.size(); ++n)
        if (n != tree.root_vector_index && tree.nodes[n].isInternal() && tree.nodes[n].getUpperLength() > 0 &&
            tree.nodes[n].getNeighborIndex(TOP).getMiniIndex() != UNDEFINED)
            result.push_back(n);
    return result;
}

// The index a node stores at TOP names its parent and the side of the parent it hangs on, so the
// sibling is found on the other side: a node hanging on LEFT has its sibling on RIGHT. The node
// must be internal and below the root, otherwise there are no children or no parent to look up.
Branch branch_of(Tree &tree, NumSeqsType n) {
    PhyloNode &node = tree.nodes[n];
    const Index parent_index = node.getNeighborIndex(TOP);
    PhyloNode &parent = tree.nodes[parent_index.getVectorIndex()];
    const MiniIndex other = parent_index.getMiniIndex() == LEFT ? RIGHT : LEFT;
    return {&node, &tree.nodes[node.getNeighborIndex(RIGHT).getVectorIndex()],
            &tree.nodes[node.getNeighborIndex(LEFT).getVectorIndex()],
            &tree.nodes[parent.getNeighborIndex(other).getVectorIndex()], &parent, parent_index};
}

// This is one addend of the tree's log-likelihood, read from the list stored at the root without
// refreshing anything. The terms of the internal nodes make up the rest, as the walk in the
// recount test shows.
double root_lh(Tree &tree) {
    return tree.nodes[tree.root_vector_index].getPartialLh(TOP)->computeAbsoluteLhAtRoot<4>(tree.model,
                                                                                            tree.cumulative_base);
}

// Both neighbour differences of a branch, the tree left as it is; swapped: A and B exchanged.
double neighbour_diff(Tree &tree, NumSeqsType n, bool swapped) {
    // The last argument of calculateNNILh is false, which forbids a replacement, so the call must
    // report the tree as kept and hand the difference back through diff. The root term goes in as
    // a local copy and the stack is scratch space.
    Branch b = branch_of(tree, n);
    std::stack<Index> stack;
    double diff = 0, lroot = root_lh(tree);
    EXPECT_TRUE(tree.calculateNNILh<4>(stack, diff, *b.node, swapped ? *b.left : *b.right,
                                       swapped ? *b.right : *b.left, *b.sibling, *b.parent, b.parent_index, lroot,
                                       false));
    return diff;
}

// The per-site counterpart of neighbour_diff. The current tree's root terms are computed first
// because the differences are taken against them. Earlier contents of d1 and d2 are discarded, and
// a site's full difference is d1[i] + d2[i].
void site_diffs(Tree &tree, NumSeqsType n, bool swapped, std::vector<double> &d1, std::vector<double> &d2) {
    const size_t L = tree.aln->ref_seq.size();
    std::vector<double> r0(L, 0);
    tree.nodes[tree.root_vector_index].getPartialLh(TOP)->computeSiteLhAtRoot<4>(r0, tree.model, tree.cumulative_base);
    d1.assign(L, 0);
    d2.assign(L, 0);
    Branch b = branch_of(tree, n);
    tree.calculateNNISiteLhDiffs<4>(d1, d2, r0, *b.node, swapped ? *b.left : *b.right, swapped ? *b.right : *b.left,
                                    *b.sibling, *b.parent, b.parent_index);
}

TEST(VerrinNni, NeighbourDifferencesAgreeWithTheirSitesAndLeaveTheTree) {
    test_support::PlacedSimulation p(20, 300, 41);
    Tree &tree = p.tree;
    // Search and branch fitting run first, so the differences are taken on a tree that has been
    // through the usual steps and not on raw placements.
    tree.applySPR(Tree::NORMAL_TREE_SEARCH, false, p.log);
    tree.optimizeBranch(p.log);
    const double lh = tree.computeLh();
    const std::string before = tree.exportNewick(Tree::BIN_TREE, true, false);
    // Branches directly below the root and deeper ones are counted apart. The checks after the
    // loop make sure both kinds were really exercised.
    size_t at_root = 0, below_root = 0;
    for (NumSeqsType n : assessed_nodes(tree)) {
        (tree.nodes[n].getNeighborIndex(TOP).getVectorIndex() == tree.root_vector_index ? at_root : below_root)++;
        for (bool swapped : {false, true}) {
            const double diff = neighbour_diff(tree, n, swapped);
            std::vector<double> d1, d2;
            site_diffs(tree, n, swapped, d1, d2);
            double sum = 0;
            for (size_t i = 0; i < d1.size(); ++i) sum += d1[i] + d2[i];
            // The tolerance scales with the whole log-likelihood, since a small difference between
            // large sums carries rounding error of the size of those sums.
            EXPECT_NEAR(sum, diff, 1e-8 * std::fabs(lh)) << n << " " << swapped;
        }
    }
    EXPECT_GT(at_root, 0u);
    EXPECT_GT(below_root, 5u);
    // Topology, lengths and likelihood must all be what they were before the loop, which shows
    // that asking for a difference leaves no trace in the tree.
    EXPECT_EQ(tree.exportNewick(Tree::BIN_TREE, true, false), before);
    EXPECT_NEAR(tree.computeLh(), lh, 1e-9 * std::fabs(lh));
}

TEST(VerrinNni, AppliedNeighboursRaiseTheLikelihoodByTheirDifference) {
    LoadedSimulation s(16, 300, 43);
    s.load(caterpillar(s.aln, 1.0 / 300), false);
    Tree &tree = *s.tree;
    double lh = tree.computeLh();
    int applied = 0;
    // A replacement changes which neighbours the branches around it have, so later rounds can find
    // improvements that the first one could not.
    for (int round = 0; round < 3; ++round) {
        for (NumSeqsType n : assessed_nodes(tree)) {
            // The node list was taken at the start of the round, and a replacement made since then
            // may have set this branch to length zero.
            if (tree.nodes[n].getUpperLength() <= 0) continue;
            for (bool swapped : {false, true}) {
                // Room for re-inserted samples, so that the references stay valid.
                tree.nodes.reserve(tree.nodes.size() + 6);
                // Taken after the reserve, because growing the vector would invalidate the
                // pointers, and afresh for each attempt.
                Branch b = branch_of(tree, n);
                std::stack<Index> stack;
                double diff = 0, lroot = root_lh(tree);
                // With replacing allowed, a true result means the tree was kept and diff is not
                // positive. False means the neighbour is now the tree, diff is its gain and lroot
                // holds its root term.
                const bool kept = tree.calculateNNILh<4>(stack, diff, *b.node, swapped ? *b.left : *b.right,
                                                         swapped ? *b.right : *b.left, *b.sibling, *b.parent,
                                                         b.parent_index, lroot, true);
                if (kept) {
                    EXPECT_LE(diff, 0);
                    continue;
                }
                ++applied;
                EXPECT_GT(diff, 0);
                // The lists the replacement left behind give the neighbour differences that a
                // full refresh gives.
                std::vector<double> incremental;
                // Must run before computeLh, which refreshes the lists. Collected later, these
                // values would come from refreshed lists and the comparison below would prove
                // nothing.
                for (NumSeqsType m : assessed_nodes(tree))
                    for (bool w : {false, true}) incremental.push_back(neighbour_diff(tree, m, w));
                const double new_lh = tree.computeLh();
                EXPECT_NEAR(new_lh, lh + diff, 1e-6 * std::fabs(lh)) << n;
                // Root term of the replacement equals the refreshed one.
                EXPECT_NEAR(lroot, root_lh(tree), 1e-8 * std::fabs(lh));
                std::vector<double> refreshed;
                for (NumSeqsType m : assessed_nodes(tree))
                    for (bool w : {false, true}) refreshed.push_back(neighbour_diff(tree, m, w));
                ASSERT_EQ(incremental.size(), refreshed.size());
                for (size_t k = 0; k < refreshed.size(); ++k)
                    EXPECT_NEAR(incremental[k], refreshed[k], 1e-6 * std::fabs(lh)) << k;
                lh = new_lh;
                // The children of n have changed, so the second arrangement would no longer be the
                // other neighbour of the same original branch. The loop moves on to the next node.
                break;
            }
        }
    }
    // Guards against a vacuous pass: without applied replacements none of the comparisons above
    // would have run.
    EXPECT_GT(applied, 3);
    double squares = 0;
    const double dense = test_support::dense_tree_lh(tree, s.aln, *tree.model, &squares);
    EXPECT_NEAR(tree.computeLh(), dense, 2 * 300 * squares + 1e-6 * std::fabs(dense));
}

// The tree with B and S of the branch above n exchanged, every list rebuilt from scratch.
void swap_neighbours(Tree &tree, NumSeqsType n, bool swapped) {
    // Exchanges one child of n with the sibling of n, which needs a node below the root. All
    // indexes are read before the first link is written, since the writes overwrite the places
    // they come from.
    PhyloNode &node = tree.nodes[n];
    const MiniIndex side_b = swapped ? LEFT : RIGHT;
    const Index idx_b = node.getNeighborIndex(side_b);
    const Index n_top = node.getNeighborIndex(TOP);
    PhyloNode &parent = tree.nodes[n_top.getVectorIndex()];
    const MiniIndex side_s = n_top.getMiniIndex() == LEFT ? RIGHT : LEFT;
    const Index idx_s = parent.getNeighborIndex(side_s);
    // Every link is stored at both ends, so an exchange takes four writes: B and the parent now
    // point at each other, then S and n. Branch lengths stay with the nodes they belong to and
    // move along with them.
    tree.nodes[idx_b.getVectorIndex()].setNeighborIndex(TOP, Index(n_top.getVectorIndex(), side_s));
    parent.setNeighborIndex(side_s, idx_b);
    tree.nodes[idx_s.getVectorIndex()].setNeighborIndex(TOP, Index(n, side_b));
    node.setNeighborIndex(side_b, idx_s);
}

// The five branches around the swap (four at the root) fitted one after the other, twice,
// each by a golden-section search on the full log-likelihood.
double fit_around(Tree &tree, NumSeqsType n) {
    // The branches are those of n, its two children and its sibling, plus the parent's own branch.
    // The root has no branch above it, which is why only four remain there.
    const NumSeqsType p = tree.nodes[n].getNeighborIndex(TOP).getVectorIndex();
    std::vector<NumSeqsType> around{n, tree.nodes[n].getNeighborIndex(LEFT).getVectorIndex(),
                                    tree.nodes[n].getNeighborIndex(RIGHT).getVectorIndex()};
    for (MiniIndex side : {LEFT, RIGHT})
        if (tree.nodes[p].getNeighborIndex(side).getVectorIndex() != n)
            around.push_back(tree.nodes[p].getNeighborIndex(side).getVectorIndex());
    if (p != tree.root_vector_index) around.push_back(p);
    const double L = static_cast<double>(tree.aln->ref_seq.size());
    // About 0.618, the number whose square equals one minus itself. On the interval 0 to 1 the
    // probes are 0.382 and 0.618. After cutting to 0 to 0.618, the new upper probe is 0.618 *
    // 0.618 = 0.382, a point already priced, so each step needs one new likelihood.
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    // Pricing a length also leaves it set on the branch, so whichever call comes last decides the
    // length the tree keeps.
    auto lh_at = [&](NumSeqsType x, double t) {
        tree.nodes[x].setUpperLength(t);
        return tree.computeLh();
    };
    for (int round = 0; round < 2; ++round)
        for (NumSeqsType x : around) {
            // For 300 sites this spans about 0.000033 to 0.1, so a fitted branch keeps a positive
            // length.
            double lo = 0.01 / L, hi = 30 / L;
            double c = hi - ratio * (hi - lo), d = lo + ratio * (hi - lo);
            double fc = lh_at(x, c), fd = lh_at(x, d);
            // Each step keeps 0.618 of the interval, so 28 steps shrink it to about 1.4 millionths
            // of its first width.
            for (int k = 0; k < 28; ++k) {
                if (fc > fd) {
                    // The order of the assignments matters: the old probe and its likelihood must
                    // move to d and fd before c and fc are overwritten. The other branch mirrors
                    // this.
                    hi = d, d = c, fd = fc, c = hi - ratio * (hi - lo), fc = lh_at(x, c);
                } else {
                    lo = c, c = d, fc = fd, d = lo + ratio * (hi - lo), fd = lh_at(x, d);
                }
            }
            // Sets the branch to the middle of the final interval. Without this call it would stay
            // at the last probe tried.
            lh_at(x, 0.5 * (lo + hi));
        }
    return tree.computeLh();
}

TEST(VerrinNni, SupportsWithReplacingEndAtALocalOptimum) {
    // Three differences per branch on average instead of one give the branches more signal to be
    // told apart by.
    LoadedSimulation s(14, 300, 47, 3);
    s.load(caterpillar(s.aln, 1.0 / 300), false);
    Tree &tree = *s.tree;
    const double start = tree.computeLh();
    tree.computeBranchSupport(1, 100, 0.1, true, s.log);
    const double end = tree.computeLh();
    EXPECT_GT(end, start + 1);
    // The result is kept as text because load() destroys the tree that the reference above names.
    // From here on the code goes through s.tree.
    const std::string result = tree.exportNewick(Tree::BIN_TREE, false, false);

    // Around every assessed branch, the result with the branches around it fitted by brute
    // force beats both NNI neighbours fitted the same way.
    s.load(result, true);
    const std::vector<NumSeqsType> branches = assessed_nodes(*s.tree);
    // Zero-length branches are not assessed; the branches with a length are.
    ASSERT_GE(branches.size(), 3u);
    for (size_t k = 0; k < branches.size(); ++k) {
        // Fitting changes lengths, so every fit starts from a fresh copy of the result. Otherwise
        // the current tree and its neighbours would not start from the same lengths.
        s.load(result, true);
        const double current = fit_around(*s.tree, assessed_nodes(*s.tree)[k]);
        // Fitting lengths should not make the result worse than it was, apart from rounding. A
        // failure here points at the fit and not at the search.
        EXPECT_GE(current, end - 1e-6 * std::fabs(end));
        for (bool swapped : {false, true}) {
            s.load(result, true);
            // The node is looked up before the swap, while the k-th entry still means the branch
            // under test. Its index stays the same through the exchange.
            const NumSeqsType n = assessed_nodes(*s.tree)[k];
            swap_neighbours(*s.tree, n, swapped);
            const double neighbour = fit_around(*s.tree, n);
            // The slack allows for a fit that stops after two rounds and a finite number of steps.
            EXPECT_LE(neighbour, current + 1e-3) << k << " " << swapped;
        }
    }
}

TEST(VerrinNni, ABetterNeighbourOnlyWarnsWhenReplacingIsNotAllowed) {
    for (int level : {VB_MIN, VB_MED}) {
        LoadedSimulation s(10, 200, 53);
        s.load(caterpillar(s.aln, 1.0 / 200), false);
        const std::string before = s.tree->exportNewick(Tree::BIN_TREE, false, false);
        // Declared after the simulation, whose own scope is quiet, so this level is the one in
        // force during the call, and it ends first.
        VerboseScope verbose(level);
        std::ostringstream out;
        s.tree->computeBranchSupport(1, 10, 0.1, false, out);
        const bool warned = out.str().find("Found an NNI neighbor tree with a higher likelihood (by ") !=
                            std::string::npos;
        // The caterpillar is the same at both levels and has a better neighbour, so the message
        // depends on verbosity alone: present at VB_MED, absent at VB_MIN.
        EXPECT_EQ(warned, level == VB_MED) << out.str();
        EXPECT_EQ(s.tree->exportNewick(Tree::BIN_TREE, false, false), before);
    }
}

TEST(VerrinNni, ALeafGivenALengthGetsItsFoldedSampleBack) {
    VerboseScope quiet(VB_QUIET);
    // a2 is a, folded into it on a zero-length branch beside b; a belongs next to c.
    Alignment aln = read_text(">REF\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n"
                              ">a\nT\t5\nG\t10\n>a2\nT\t5\nG\t10\n>b\nC\t20\nA\t22\n"
                              ">c\nT\t5\nG\t10\nA\t30\n>d\nA\t30\nC\t35\n>e\nT\t15\nT\t17\n");
    Model model(ModelBase::JC, aln.seq_type);
    // Samples a and c share the differences at sites 5 and 10, while b shares none with a. Moving
    // b away and the clade of c and d in beside a therefore saves changes.
    std::istringstream in("(e:0.05,((c:0.03,d:0.03):0.03,(b:0.05,(a:0,a2:0):0):0.05):0.02);");
    Tree tree(&aln, &model, in, false, nullptr);
    // The leaf of a sample in the tree (folded-away nodes stay in the vector, unlinked).
    auto leaf_of = [&](const std::string &name) {
        std::vector<NumSeqsType> stack{tree.root_vector_index};
        while (!stack.empty()) {
            const NumSeqsType n = stack.back();
            stack.pop_back();
            const PhyloNode &node = tree.nodes[n];
            if (!node.isInternal()) {
                if (tree.seq_names[node.getSeqNameIndex()] == name) return n;
                continue;
            }
            stack.push_back(node.getNeighborIndex(LEFT).getVectorIndex());
            stack.push_back(node.getNeighborIndex(RIGHT).getVectorIndex());
        }
        // One past the last node index stands for "no leaf has this name". It is compared with the
        // vector size at the time of the call, so it must not be kept across an insertion.
        return static_cast<NumSeqsType>(tree.nodes.size());
    };
    const NumSeqsType a = leaf_of("a");
    // Confirms the starting point: a2 is listed as a less informative sample of a and has no leaf
    // in the tree.
    ASSERT_EQ(tree.nodes[a].getLessInfoSeqs().size(), 1u);
    ASSERT_EQ(leaf_of("a2"), tree.nodes.size());
    const size_t before = tree.nodes.size();
    // The neighbour that puts a beside the clade of c and d replaces the tree.
    const double lh = tree.computeLh();
    // The replacement adds two nodes while the pointers in br are in use, so the room has to exist
    // before br is taken.
    tree.nodes.reserve(tree.nodes.size() + 6);
    const NumSeqsType n = tree.nodes[a].getNeighborIndex(TOP).getVectorIndex();
    Branch br = branch_of(tree, n);
    // Pins down which child is which. The right child goes into the call first and is the one
    // exchanged with the sibling, so b must be on the right for a to stay under n.
    ASSERT_EQ(tree.seq_names[br.right->getSeqNameIndex()], "b");
    std::stack<Index> stack;
    double diff = 0, lroot = root_lh(tree);
    EXPECT_FALSE(tree.calculateNNILh<4>(stack, diff, *br.node, *br.right, *br.left, *br.sibling, *br.parent,
                                        br.parent_index, lroot, true));
    EXPECT_GT(diff, 0);
    // a's branch got a length, so a2 is a leaf of its own beside it: a new node takes that
    // length, with a below it at length 0, and has a record of its own.
    EXPECT_TRUE(tree.nodes[a].getLessInfoSeqs().empty());
    EXPECT_LE(tree.nodes[a].getUpperLength(), 0);
    const NumSeqsType a2 = leaf_of("a2");
    ASSERT_LT(a2, tree.nodes.size());
    // One new node is the leaf of a2 and the other is the joint above a and a2.
    EXPECT_EQ(tree.nodes.size(), before + 2);
    const NumSeqsType joint = tree.nodes[a2].getNeighborIndex(TOP).getVectorIndex();
    EXPECT_EQ(tree.nodes[a].getNeighborIndex(TOP).getVectorIndex(), joint);
    EXPECT_GT(tree.nodes[joint].getUpperLength(), 0);
    EXPECT_EQ(tree.nodes[joint].getNeighborIndex(TOP).getVectorIndex(), n);
    ASSERT_NE(tree.nodes[joint].getNodelhIndex(), 0u);
    const PhyloNode &right = tree.nodes[tree.nodes[joint].getNeighborIndex(RIGHT).getVectorIndex()];
    const PhyloNode &left = tree.nodes[tree.nodes[joint].getNeighborIndex(LEFT).getVectorIndex()];
    std::unique_ptr<SeqRegions> merged;
    // Merging the lists of the joint's two children again yields the likelihood term of that node.
    // The stored record must match it closely, as a missing or stale term would make the total
    // wrong.
    const double term = right.getPartialLh(TOP)->mergeTwoLowers<4>(
        merged, right.getUpperLength(), *left.getPartialLh(TOP), left.getUpperLength(), &aln, tree.model,
        tree.cumulative_rate.get(), tree.params->threshold_prob, true);
    EXPECT_NEAR(tree.node_lhs[tree.nodes[joint].getNodelhIndex()].getLhContribution(), term, 1e-12);
    const std::string newick = tree.exportNewick(Tree::BIN_TREE, false, false);
    for (const char *name : {"(a:", "a2:", "b:", "c:", "d:", "e:"})
        EXPECT_NE(newick.find(name), std::string::npos) << name;
    EXPECT_NEAR(tree.computeLh(), lh + diff, 1e-6 * std::fabs(lh));
    double squares = 0;
    const double dense = test_support::dense_tree_lh(tree, aln, *tree.model, &squares);
    EXPECT_NEAR(tree.computeLh(), dense, 2 * 40 * squares + 1e-6 * std::fabs(dense));
}

// A plain RELL recount: the standard library's minimal-standard generator, one stream per
// thread, contiguous blocks of replicates.
double recount_support(Tree &tree, NumSeqsType n, int num_threads, const std::vector<double> &c0,
                       const std::vector<double> &r0, double l0) {
    // The suffix a marks the first neighbour and b the one with the children exchanged. Their
    // per-site differences are first checked against the totals in the node's record, so the
    // recount starts from agreed numbers.
    std::vector<double> d1a, d2a, d1b, d2b;
    site_diffs(tree, n, false, d1a, d2a);
    site_diffs(tree, n, true, d1b, d2b);
    const NodeLh &record = tree.node_lhs[tree.nodes[n].getNodelhIndex()];
    double sum_a = 0, sum_b = 0;
    for (size_t i = 0; i < d1a.size(); ++i) {
        sum_a += d1a[i] + d2a[i];
        sum_b += d1b[i] + d2b[i];
    }
    EXPECT_NEAR(record.getLhDiff2(), sum_a, 1e-6 * std::fabs(l0));
    EXPECT_NEAR(record.getLhDiff3(), sum_b, 1e-6 * std::fabs(l0));
    const int R = tree.params->alrt_replicates;
    const uint32_t L = static_cast<uint32_t>(c0.size());
    // The lead of the current tree over its better neighbour: differences of -5 and -3 give 3. It
    // is negative when a neighbour is better.
    const double observed = -std::max(record.getLhDiff2(), record.getLhDiff3());
    int count = 0;
    // Threads are imitated one after the other. Each has its own generator, seeded with the random
    // seed plus the thread number, so the count depends on the number of threads as well as on the
    // seed.
    for (int t = 0; t < num_threads; ++t) {
        std::minstd_rand0 generator(static_cast<uint32_t>(static_cast<uint32_t>(tree.params->random_seed) + t));
        // The first threads take the remainder: 7 replicates on 2 threads are split into 4 and 3.
        const int per = R / num_threads, extra = R % num_threads;
        const int mine = per + (t < extra ? 1 : 0);
        for (int r = 0; r < mine; ++r) {
            double s0 = 0, s1 = 0, s2 = 0;
            for (uint32_t k = 0; k < L; ++k) {
                // Splits the generator's range into L equal blocks. For 300 sites a block is
                // 7158278 wide, so values from 2147483400 up are drawn again. Keeping them would
                // yield an index of 300, past the last site.
                const uint32_t scaling = 2147483645u / L;
                uint32_t v;
                do v = static_cast<uint32_t>(generator()) - 1; while (v >= L * scaling);
                const uint32_t i = v / scaling;
                // The same drawn site counts for all three trees, so each replicate compares them
                // on one common resample.
                s0 += c0[i] + r0[i];
                s1 += d1a[i] + d2a[i];
                s2 += d1b[i] + d2b[i];
            }
            // Each resampled total is centred by subtracting that tree's own likelihood on the
            // real data, which is l0 for the current tree and l0 plus its difference for a
            // neighbour.
            std::vector<double> c{s0 - l0, s0 + s1 - (l0 + record.getLhDiff2()), s0 + s2 - (l0 + record.getLhDiff3())};
            std::sort(c.begin(), c.end());
            // A replicate supports the branch when the observed lead exceeds the gap between the
            // two best centred totals by more than the stored margin. With a lead of 3 and centred
            // totals of -1, 0.5 and 2 the gap is 1.5, so it counts if the margin is below 1.5.
            if (observed > c[2] - c[1] + tree.params->alrt_half_epsilon) ++count;
        }
    }
    return count * 100.0 / R;
}

TEST(VerrinSupport, SupportsEqualAPlainRecountOfTheReplicates) {
    for (int threads : {1, 2}) {
        test_support::PlacedSimulation p(20, 300, 59);
        Tree &tree = p.tree;
        // recount_support reads the same field for its seeds, so both sides draw the same sites.
        tree.params->random_seed = 1234567;
        tree.applySPR(Tree::NORMAL_TREE_SEARCH, false, p.log);
        tree.optimizeBranch(p.log);
        // Seven replicates do not divide evenly by two threads, which puts the handling of the
        // remainder under test as well.
        tree.computeBranchSupport(threads, 7, 0.1, false, p.log);
        ASSERT_TRUE(tree.aLRT_SH_computed);

        // The current tree's per-site terms, by a recursive walk.
        const size_t L = tree.aln->ref_seq.size();
        std::vector<double> c0(L, 0), r0(L, 0);
        double l0 = tree.nodes[tree.root_vector_index].getPartialLh(TOP)->computeSiteLhAtRoot<4>(r0, tree.model,
                                                                                                 tree.cumulative_base);
        // Adds the merge term of each internal node to c0 site by site and to l0 in total.
        // Starting from the root term, l0 ends as the whole log-likelihood, which is checked after
        // the walk.
        std::function<void(NumSeqsType)> walk = [&](NumSeqsType n) {
            const PhyloNode &node = tree.nodes[n];
            if (!node.isInternal()) return;
            const PhyloNode &right = tree.nodes[node.getNeighborIndex(RIGHT).getVectorIndex()];
            const PhyloNode &left = tree.nodes[node.getNeighborIndex(LEFT).getVectorIndex()];
            std::unique_ptr<SeqRegions> merged;
            l0 += right.getPartialLh(TOP)->calculateSiteLhContributions<4>(
                c0, merged, right.getUpperLength(), *left.getPartialLh(TOP), left.getUpperLength(), tree.aln,
                tree.model, tree.cumulative_rate.get(), tree.params->threshold_prob);
            walk(node.getNeighborIndex(RIGHT).getVectorIndex());
            walk(node.getNeighborIndex(LEFT).getVectorIndex());
        };
        walk(tree.root_vector_index);
        EXPECT_NEAR(l0, tree.computeLh(), 1e-8 * std::fabs(l0));

        size_t supported = 0;
        for (NumSeqsType n = 0; n < tree.nodes.size(); ++n) {
            const PhyloNode &node = tree.nodes[n];
            if (!node.isInternal()) continue;
            const NodeLh &record = tree.node_lhs[node.getNodelhIndex()];
            // The root and internal nodes without a positive length are not assessed and keep a
            // support of zero. The neighbour differences are checked below the root, where a
            // branch exists.
            if (n == tree.root_vector_index || !(node.getUpperLength() > 0)) {
                EXPECT_EQ(record.get_aLRT_SH(), 0) << n;
                if (n != tree.root_vector_index) {
                    EXPECT_EQ(record.getLhDiff2(), 0);
                    EXPECT_EQ(record.getLhDiff3(), 0);
                }
                continue;
            }
            // The counts must be identical, not merely close: a single replicate judged
            // differently would shift the support by 100/7, about 14 points.
            EXPECT_DOUBLE_EQ(record.get_aLRT_SH(), recount_support(tree, n, threads, c0, r0, l0)) << n;
            if (record.get_aLRT_SH() > 0) ++supported;
        }
        EXPECT_GT(supported, 3u) << threads;
        EXPECT_NE(tree.exportNewick(Tree::BIN_TREE, false, true).find(")100:"), std::string::npos);
    }
}

TEST(VerrinSupport, GeneratorAndBlocksFollowTheirDefinitions) {
    // Seed 1 makes the multiplier itself the first output, and the second is its square, 16807 *
    // 16807 = 282475249, still below the modulus.
    MinStdRandom generator(MinStdRandom::seedFor(1, 0));
    EXPECT_EQ(generator.next(), 16807u);
    EXPECT_EQ(generator.next(), 282475249u);
    // A zero state would stay zero for ever in a multiplicative generator, so it is replaced by 1.
    // The modulus itself reduces to zero and gets the same treatment.
    EXPECT_EQ(MinStdRandom::seedFor(0, 0), 1u);
    EXPECT_EQ(MinStdRandom::seedFor(2147483647u, 0), 1u);
    // The upper 32 bits of the seed are dropped and the sum wraps: 0xFFFFFFFF + 3 is 2 in 32 bits.
    EXPECT_EQ(MinStdRandom::seedFor((uint64_t(7) << 32) | 0xFFFFFFFFu, 3), 2u);
    // The remainder without a division against the standard library's generator of the same
    // constants, from states next to the modulus and next to powers of two too.
    for (uint32_t start : {1u, 2u, 16807u, 65535u, 2147483646u, 2147483645u, 1073741824u, 127773u, 123456789u}) {
        MinStdRandom mine(start);
        std::minstd_rand0 reference(start);
        for (int k = 0; k < 20000; ++k) ASSERT_EQ(mine.next(), static_cast<uint32_t>(reference())) << start << " " << k;
    }
    // The quotient by product equals the division, at the ends of every scaling's blocks, and
    // the draws are those of rejection followed by a plain division.
    for (uint32_t size : {1u, 2u, 3u, 5u, 7u, 1000u, 29903u, 30000u, 65536u, 1u << 20, 1073741823u, 1073741824u,
                          2147483645u}) {
        // The sizes include both extremes: size 1 makes one block of the whole range, and
        // 2147483645 leaves blocks one value wide. Size 1073741823 just misses a width of two, as
        // twice that number is 2147483646.
        const MinStdRandom::IndexRange range(size);
        ASSERT_EQ(range.scaling, (MinStdRandom::MODULUS - 2) / size) << size;
        std::mt19937 any(size);
        for (int k = 0; k < 2000; ++k) {
            const uint32_t block = static_cast<uint32_t>(any() % size);
            // The first and last value of a block are where a rounded product would first go
            // wrong. Values beyond the limit, up to UINT32_MAX, are tried too, though drawing
            // would reject them.
            for (uint32_t value : {block * range.scaling, block * range.scaling + range.scaling - 1,
                                   static_cast<uint32_t>(any() % range.limit), range.limit - 1, 0u, UINT32_MAX,
                                   static_cast<uint32_t>(any())})
                ASSERT_EQ(range.quotient(value), value / range.scaling) << size << " " << value;
        }
        // Both generators start alike, so drawIndex must also use up as many outputs as the plain
        // loop does, rejected ones included. One output more or less would put the streams out of
        // step for the remaining draws.
        MinStdRandom fast(12345), plain(12345);
        for (int k = 0; k < 5000; ++k) {
            uint32_t value;
            do {
                value = plain.next() - 1;
            } while (value >= range.limit);
            ASSERT_EQ(fast.drawIndex(range), value / range.scaling) << size << " " << k;
        }
    }
    // Indexes stay in range and cover it.
    MinStdRandom draws(99);
    std::vector<int> seen(5, 0);
    // at() throws on an index outside the five counters, so this line checks the range. With 200
    // hits expected for each, the bound of 150 leaves room for chance.
    for (int k = 0; k < 1000; ++k) ++seen.at(draws.drawIndex(5));
    for (int c : seen) EXPECT_GT(c, 150);

    struct Block {
        int thread, threads, replicates, first, count;
    };
    // The fields are thread, threads, replicates, first and count. Ten replicates on 4 threads
    // give 3, 3, 2 and 2, so thread 2 starts at 6. With fewer replicates than threads, the last
    // thread gets an empty block starting at the end.
    for (const Block &b : std::vector<Block>{{0, 2, 3, 0, 2}, {1, 2, 3, 2, 1}, {0, 1, 1000, 0, 1000},
                                             {2, 4, 10, 6, 2}, {3, 4, 2, 2, 0}}) {
        int first = -1, count = -1;
        replicateBlock(b.thread, b.threads, b.replicates, first, count);
        EXPECT_EQ(first, b.first) << b.thread << "/" << b.threads << " of " << b.replicates;
        EXPECT_EQ(count, b.count) << b.thread << "/" << b.threads << " of " << b.replicates;
    }

    struct Three {
        double a, b, c, largest, second;
    };
    // A tie counts twice, so 2, 2, 1 gives 2 and 2. The negative values would expose a search that
    // starts from zero.
    for (const Three &t : std::vector<Three>{{1, 2, 3, 3, 2}, {3, 2, 1, 3, 2}, {2, 3, 1, 3, 2}, {1, 3, 2, 3, 2},
                                             {2, 2, 1, 2, 2}, {-5, -1, -3, -1, -3}}) {
        double largest, second;
        findTwoLargest(t.a, t.b, t.c, largest, second);
        EXPECT_EQ(largest, t.largest);
        EXPECT_EQ(second, t.second);
    }
}

TEST(VerrinSupport, RefusesBadArgumentsAndReportsByVerbosity) {
    test_support::PlacedSimulation p(8, 200, 61);
    Tree &tree = p.tree;
    struct Bad {
        int threads, replicates;
        double epsilon;
        const char *message;
    };
    // The rows run in this order on one tree, and each refused call leaves traces that are
    // checked: two OpenMP threads after the second row, five replicates after the third.
    for (const Bad &bad : std::vector<Bad>{{-1, 10, 0.1, "Number of threads must be non-negative!"},
                                           {2, 0, 0.1, "Number of replicates must be positive!"},
                                           {1, 5, -0.5, "Epsilon must be non-negative!"}}) {
        try {
            tree.computeBranchSupport(bad.threads, bad.replicates, bad.epsilon, false, p.log);
            ADD_FAILURE() << bad.message;
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()), bad.message);
        }
        if (bad.replicates == 0) {
            EXPECT_EQ(omp_get_max_threads(), 2);
        }
    }
    // The thread count was applied before the replicates were refused; the replicate count
    // stays stored when epsilon is refused.
    EXPECT_EQ(tree.params->alrt_replicates, 5);
    // A refused call must not mark the supports as computed.
    EXPECT_FALSE(tree.aLRT_SH_computed);

    struct Level {
        int level;
        bool heading, timing;
    };
    // The levels build on each other: nothing at VB_MIN, the heading from VB_MED on, and the
    // timing line at VB_MAX.
    for (const Level &l : std::vector<Level>{{VB_MIN, false, false}, {VB_MED, true, false}, {VB_MAX, true, true}}) {
        VerboseScope verbose(l.level);
        std::ostringstream out;
        tree.computeBranchSupport(1, 10, 0.1, false, out);
        EXPECT_EQ(out.str().find("Calculating branch supports\n") != std::string::npos, l.heading) << out.str();
        EXPECT_EQ(out.str().find(" - Time spent on calculating branch supports: ") != std::string::npos, l.timing);
        if (l.level == VB_MIN) {
            EXPECT_EQ(out.str(), "");
        }
    }
    // The OpenMP thread count is global to the process, so it is left at one for whatever test
    // runs next.
    omp_set_num_threads(1);
}

} // namespace
} // namespace verrin

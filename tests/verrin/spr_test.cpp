// Moving subtrees of library trees: a misplaced pair is put together, moves never lose
// likelihood on simulated sets, the lists after the moves price the tree as plain pruning
// does, and a FAST search with SPRTA scores branches without moving them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "verrin/tree/tree.h"
#include "verrin_test_support.h"

namespace verrin {
namespace {

using test_support::read_text;
using test_support::VerboseScope;

// The set of samples below each branch, by sample name, for comparing topologies.
std::set<std::set<std::string>> clades(Tree &tree) {
    std::set<std::set<std::string>> result;
    std::map<NumSeqsType, std::set<std::string>> below;
    std::vector<std::pair<NumSeqsType, bool>> stack{{tree.root_vector_index, false}};
    while (!stack.empty()) {
        auto [n, done] = stack.back();
        stack.pop_back();
        PhyloNode &node = tree.nodes[n];
        if (!node.isInternal()) {
            below[n].insert(tree.seq_names[node.getSeqNameIndex()]);
            for (NumSeqsType minor : node.getLessInfoSeqs()) below[n].insert(tree.seq_names[minor]);
            result.insert(below[n]);
            continue;
        }
        const NumSeqsType l = node.getNeighborIndex(LEFT).getVectorIndex();
        const NumSeqsType r = node.getNeighborIndex(RIGHT).getVectorIndex();
        if (!done) {
            stack.push_back({n, true});
            stack.push_back({l, false});
            stack.push_back({r, false});
            continue;
        }
        below[n] = below[l];
        below[n].insert(below[r].begin(), below[r].end());
        result.insert(below[n]);
    }
    return result;
}

// Each link seen from both ends and every sample once.
void expect_consistent(Tree &tree) {
    std::map<NumSeqsType, int> seen;
    std::vector<NumSeqsType> stack{tree.root_vector_index};
    while (!stack.empty()) {
        const NumSeqsType n = stack.back();
        stack.pop_back();
        PhyloNode &node = tree.nodes[n];
        if (!node.isInternal()) {
            ++seen[node.getSeqNameIndex()];
            for (NumSeqsType minor : node.getLessInfoSeqs()) ++seen[minor];
            continue;
        }
        for (MiniIndex side : {LEFT, RIGHT}) {
            const NumSeqsType child = node.getNeighborIndex(side).getVectorIndex();
            EXPECT_EQ(tree.nodes[child].getNeighborIndex(TOP), Index(n, side));
            stack.push_back(child);
        }
    }
    EXPECT_EQ(seen.size(), tree.aln->data.size());
    for (const auto &entry : seen) EXPECT_EQ(entry.second, 1) << tree.seq_names[entry.first];
}

TEST(VerrinSpr, PutsAMisplacedSampleNextToItsKin) {
    // a and b share three differences, c and d three others; the tree read pairs a with c.
    VerboseScope quiet(VB_QUIET);
    std::string ref(300, 'A');
    for (size_t i = 0; i < ref.size(); ++i) ref[i] = "ACGT"[(i * 7 + i / 5) % 4];
    auto differences = [&](std::initializer_list<int> sites) {
        std::string text;
        for (int site : sites) text += std::string(1, ref[site - 1] == 'T' ? 'G' : 'T') + "\t" + std::to_string(site) + "\n";
        return text;
    };
    Alignment aln = read_text(">REF\n" + ref + "\n>a\n" + differences({5, 17, 29, 41}) + ">b\n" +
                              differences({5, 17, 29, 53}) + ">c\n" + differences({9, 21, 33, 45}) + ">d\n" +
                              differences({9, 21, 33, 57}) + ">e\n" + differences({2}));
    Model model(ModelBase::JC, aln.seq_type);
    std::istringstream in("(((a:0.02,c:0.02):0.02,(b:0.02,d:0.02):0.02):0.02,e:0.02);");
    Tree tree(&aln, &model, in, false, nullptr);
    const double before = tree.computeLh();
    std::ostringstream log;
    // A NORMAL search leaves the nodes of an input tree alone.
    const std::set<std::set<std::string>> read = clades(tree);
    tree.applySPR(Tree::NORMAL_TREE_SEARCH, false, log);
    EXPECT_EQ(clades(tree), read);
    tree.applySPR(Tree::EXHAUSTIVE_TREE_SEARCH, false, log);
    expect_consistent(tree);
    const std::set<std::set<std::string>> found = clades(tree);
    EXPECT_TRUE(found.count({"a", "b"}) && found.count({"c", "d"})) << tree.exportNewick(Tree::BIN_TREE, false, false);
    const double after = tree.computeLh();
    EXPECT_GT(after, before + 1);
    double squares = 0;
    const double dense = test_support::dense_tree_lh(tree, aln, *model.model_base, &squares);
    EXPECT_NEAR(after, dense, 2 * 300 * squares + 1e-6 * std::fabs(dense));
}

// A caterpillar over the samples in a scrambled order, every branch 1 / nsites long.
std::string scrambled_caterpillar(const Alignment &aln, int nsites) {
    std::vector<std::string> names;
    for (const Sequence &sample : aln.data) names.push_back(sample.seq_name);
    for (size_t i = 0; i < names.size(); ++i) std::swap(names[i], names[(i * 7 + 3) % names.size()]);
    const std::string length = ":" + std::to_string(1.0 / nsites);
    std::string text = names[0] + length;
    for (size_t i = 1; i < names.size(); ++i) text = "(" + text + "," + names[i] + length + ")" + length;
    return text.substr(0, text.rfind(':')) + ";";
}

TEST(VerrinSpr, SearchesMendBadTreesAndKeepThemSound) {
    for (uint64_t seed : {21, 22}) {
        for (Tree::TreeSearchType type : {Tree::NORMAL_TREE_SEARCH, Tree::EXHAUSTIVE_TREE_SEARCH}) {
            VerboseScope quiet(VB_QUIET);
            Alignment aln = read_text(test_support::simulated_phylip(30, 400, seed));
            Model model(ModelBase::GTR, aln.seq_type);
            std::istringstream in(scrambled_caterpillar(aln, 400));
            Tree tree(&aln, &model, in, false, nullptr);
            std::ostringstream log;
            const double before = tree.computeLh();
            const std::set<std::set<std::string>> read = clades(tree);
            tree.applySPR(type, true, log);
            expect_consistent(tree);
            const double searched = tree.computeLh();
            // Only an exhaustive search touches the nodes of an input tree.
            if (type == Tree::EXHAUSTIVE_TREE_SEARCH) {
                EXPECT_NE(clades(tree), read) << seed;
                EXPECT_GT(searched, before + 10) << seed;
            } else {
                EXPECT_EQ(clades(tree), read) << seed;
                EXPECT_GE(searched, before - 1e-6 * std::fabs(before)) << seed;
            }
            // The lists after the moves price the tree as plain pruning does.
            double squares = 0;
            const double dense = test_support::dense_tree_lh(tree, aln, *model.model_base, &squares);
            EXPECT_NEAR(searched, dense, 2 * 400 * squares + 1e-6 * std::fabs(dense)) << seed;
            // The search is deterministic.
            Alignment aln2 = read_text(test_support::simulated_phylip(30, 400, seed));
            Model model2(ModelBase::GTR, aln2.seq_type);
            std::istringstream in2(scrambled_caterpillar(aln2, 400));
            Tree again(&aln2, &model2, in2, false, nullptr);
            again.applySPR(type, true, log);
            EXPECT_EQ(again.exportNewick(Tree::BIN_TREE, false, false), tree.exportNewick(Tree::BIN_TREE, false, false));
        }
    }
}

TEST(VerrinSpr, SearchesNeverLosePlacementLikelihood) {
    for (uint64_t seed : {23, 24}) {
        test_support::PlacedSimulation p(30, 400, seed);
        Tree &tree = p.tree;
        const double placed = tree.computeLh();
        tree.applySPR(Tree::NORMAL_TREE_SEARCH, true, p.log);
        expect_consistent(tree);
        EXPECT_GE(tree.computeLh(), placed - 1e-6 * std::fabs(placed)) << seed;
    }
}

TEST(VerrinSpr, FastSearchScoresBranchesWithoutMovingThem) {
    test_support::PlacedSimulation p(20, 300, 31);
    Tree &tree = p.tree;
    std::ostringstream &log = p.log;
    const std::set<std::set<std::string>> before = clades(tree);

    // Without SPRTA nothing happens but the message.
    {
        VerboseScope med(VB_MED);
        std::ostringstream out;
        tree.applySPR(Tree::FAST_TREE_SEARCH, false, out);
        EXPECT_NE(out.str().find("No tree search is invoked."), std::string::npos);
    }
    EXPECT_TRUE(tree.sprta_scores.empty() || *std::max_element(tree.sprta_scores.begin(), tree.sprta_scores.end()) < 0);

    tree.params->compute_sprta = true;
    tree.params->sprta_other_places = true;
    tree.applySPR(Tree::FAST_TREE_SEARCH, false, log);
    EXPECT_EQ(clades(tree), before);
    ASSERT_EQ(tree.sprta_scores.size(), tree.nodes.size());
    size_t scored = 0;
    for (NumSeqsType n = 0; n < tree.nodes.size(); ++n) {
        const double score = tree.sprta_scores[n];
        if (score < 0) continue;
        ++scored;
        EXPECT_LE(score, 1.0);
        EXPECT_GT(score, 0.0);
        // The branch and its alternatives share at most all the support.
        double sum = score;
        for (const AltBranch &alternative : tree.sprta_alt_branches[n]) {
            EXPECT_GE(alternative.lh, tree.params->min_sup_alt);
            EXPECT_NE(alternative.branch_index.getVectorIndex(), n);
            sum += alternative.lh;
        }
        EXPECT_LE(sum, 1 + 1e-9);
    }
    EXPECT_GT(scored, tree.nodes.size() / 2);
    // The texts carry the scores.
    EXPECT_NE(tree.exportNexus(Tree::BIN_TREE, false).find("sprta="), std::string::npos);
    EXPECT_THROW(tree.applySPR(Tree::UNKNOWN_TREE_SEARCH, false, log), std::invalid_argument);
}

// Every stored list of the tree, to compare with the lists a full refresh gives.
std::vector<std::unique_ptr<SeqRegions>> snapshot(Tree &tree) {
    std::vector<std::unique_ptr<SeqRegions>> lists;
    for (PhyloNode &node : tree.nodes)
        for (MiniIndex side : {TOP, LEFT, RIGHT}) {
            if (!node.isInternal() && side != TOP) continue;
            const std::unique_ptr<SeqRegions> &list = node.getPartialLh(side);
            lists.push_back(list ? std::make_unique<SeqRegions>(list) : nullptr);
        }
    return lists;
}

// The pruned subtree above a node that is not the root: forced to the node itself (nothing
// beats the search's price) or free to find the best point near it.
TEST(VerrinSpr, ReattachesASubtreeAboveANodeBelowTheRoot) {
    for (bool forced : {true, false}) {
        test_support::PlacedSimulation p(20, 300, 37);
        Tree &tree = p.tree;
        tree.applySPR(Tree::NORMAL_TREE_SEARCH, false, p.log);
        auto parent_of = [&](NumSeqsType x) { return tree.nodes[x].getNeighborIndex(TOP).getVectorIndex(); };
        auto below = [&](NumSeqsType x, NumSeqsType top) {
            for (; x != tree.root_vector_index; x = parent_of(x))
                if (x == top) return true;
            return x == top;
        };
        // A subtree whose parent is below the root, and a target elsewhere with a length.
        NumSeqsType moved = 0, target = 0;
        bool found = false;
        for (NumSeqsType x = 0; x < tree.nodes.size() && !found; ++x) {
            if (x == tree.root_vector_index || !tree.nodes[x].isInternal() || parent_of(x) == tree.root_vector_index ||
                tree.nodes[x].getUpperLength() <= 0)
                continue;
            for (NumSeqsType y = 0; y < tree.nodes.size() && !found; ++y)
                if (y != tree.root_vector_index && tree.nodes[y].getUpperLength() > 0 && !below(y, parent_of(x)) &&
                    parent_of(y) != tree.root_vector_index && tree.nodes[y].isInternal()) {
                    moved = x;
                    target = y;
                    found = true;
                }
        }
        ASSERT_TRUE(found);
        const NumSeqsType reused = parent_of(moved);
        const NumSeqsType old_parent = parent_of(target);
        const float target_length = tree.nodes[target].getUpperLength();
        PhyloNode &node = tree.nodes[moved];
        const RealNumType length = node.getUpperLength();
        tree.pruneSubtree<4>(moved);
        tree.placeSubTreeAtNode<4>(Index(target, TOP), Index(moved, TOP), node, node.getPartialLh(TOP), length,
                                   forced ? 1e300 : MIN_NEGATIVE);
        expect_consistent(tree);
        EXPECT_EQ(parent_of(moved), reused);
        EXPECT_EQ(tree.nodes[reused].getNeighborIndex(LEFT), Index(moved, TOP));
        if (forced) {
            // No split: R takes the target's whole branch and the target hangs at length 0.
            EXPECT_EQ(parent_of(reused), old_parent);
            EXPECT_EQ(tree.nodes[reused].getNeighborIndex(RIGHT), Index(target, TOP));
            EXPECT_EQ(tree.nodes[reused].getUpperLength(), target_length);
            EXPECT_LE(tree.nodes[target].getUpperLength(), 0);
        } else {
            // On the target's branch or below it.
            EXPECT_TRUE(below(reused, target) || (parent_of(reused) == old_parent &&
                                                  tree.nodes[reused].getNeighborIndex(RIGHT) == Index(target, TOP)));
        }
        // The lists kept up to date by the move are those of a full refresh.
        const std::vector<std::unique_ptr<SeqRegions>> kept = snapshot(tree);
        tree.refreshAllLhs<4>(false);
        const std::vector<std::unique_ptr<SeqRegions>> fresh = snapshot(tree);
        ASSERT_EQ(kept.size(), fresh.size());
        const PositionType L = static_cast<PositionType>(tree.aln->ref_seq.size());
        for (size_t k = 0; k < kept.size(); ++k) {
            ASSERT_EQ(!kept[k], !fresh[k]) << k;
            if (kept[k]) {
                EXPECT_FALSE(kept[k]->areDiffFrom(fresh[k], L, 4, *tree.params)) << k;
            }
        }
        double squares = 0;
        const double dense = test_support::dense_tree_lh(tree, p.aln, *tree.model, &squares);
        EXPECT_NEAR(tree.computeLh(), dense, 2 * L * squares + 1e-6 * std::fabs(dense));
    }
}

TEST(VerrinSpr, WalkEndsAmongPlacesWhereTheSubtreeCannotHang) {
    // Z hangs at length 0 beside Y and carries their shared difference; on every branch of the
    // long caterpillar around them it cannot hang at length 0. Such a walk must stop after the
    // failure limit instead of pricing the whole tree.
    VerboseScope quiet(VB_QUIET);
    const int nsites = 30000, others = 40;
    std::string ref(nsites, 'A');
    for (int i = 0; i < nsites; ++i) ref[i] = "ACGT"[(i * 7 + i / 5) % 4];
    auto changed = [&](int site) {
        return std::string(1, ref[site - 1] == 'T' ? 'G' : 'T') + "\t" + std::to_string(site) + "\n";
    };
    std::string text = ">REF\n" + ref + "\n>Y\n" + changed(3) + changed(7) + ">Z\n" + changed(3);
    const std::string length = ":" + std::to_string(1.0 / nsites);
    std::string newick = "(Y" + length + ",Z:0)" + length;
    for (int k = 0; k < others; ++k) {
        text += ">c" + std::to_string(k) + "\n" + changed(20 + k);
        newick = "(" + newick + ",c" + std::to_string(k) + length + ")" + length;
    }
    newick = newick.substr(0, newick.rfind(':')) + ";";
    Alignment aln = read_text(text);
    Model model(ModelBase::JC, aln.seq_type);
    std::istringstream in(newick);
    Tree tree(&aln, &model, in, false, nullptr);
    NumSeqsType z = 0, far_leaf = 0;
    for (NumSeqsType n = 0; n < tree.nodes.size(); ++n) {
        if (tree.nodes[n].isInternal()) continue;
        const std::string &name = tree.seq_names[tree.nodes[n].getSeqNameIndex()];
        if (name == "Z") z = n;
        if (name == "c" + std::to_string(others - 1)) far_leaf = n;
    }
    PhyloNode &node = tree.nodes[z];
    ASSERT_LE(node.getUpperLength(), 0);
    const std::unique_ptr<SeqRegions> &lower = node.getPartialLh(TOP);
    // The premise: a far branch is an impossible place at length 0, the present one is not.
    ASSERT_EQ(tree.calculateSubtreeCost<4>(tree.nodes[far_leaf].getMidBranchLh(), lower, 0), MIN_NEGATIVE);
    const double current = tree.calculateSubtreeCost<4>(tree.getPartialLhAtNode(node.getNeighborIndex(TOP)), lower, 0);
    ASSERT_GT(current, MIN_NEGATIVE);

    SubtreeSearch search;
    tree.seekSubTreePlacement<4>(Index(z, TOP), lower, 0, false, current, search);
    // Up the spine and into the leaf beside each spine node: a few more than the failure
    // limit, far fewer than the 2 x 40 branches of the tree.
    EXPECT_LE(search.num_priced, 2 * (tree.params->failure_limit_subtree + 2));
    EXPECT_GT(search.num_priced, 0u);
    EXPECT_EQ(search.best_lh_diff, current);
    EXPECT_EQ(search.best_node_index, node.getNeighborIndex(TOP));
}

} // namespace
} // namespace verrin

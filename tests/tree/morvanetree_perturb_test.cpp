// Perturbation of search trees: the number of random NNIs, tabu splits, constraints, the
// stable-split variant, and the important-quartet perturbation (quartet votes, representative
// leaves, deletion and reinsertion) against trees and distances built by the test.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/simulated_alignment.h"
#include "tests/tree/constraint_split_check.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tests/tree/random_newick.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/representleafset.h"

namespace {

using morvanetree_test::alignmentFromText;
using morvanetree_test::namedSplits;

std::vector<std::string> taxon_names(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; i++)
        names.push_back("t" + std::to_string(i));
    return names;
}

// A PHYLIP alignment of the named sequences with the given columns (one character per
// sequence each); without columns, a few arbitrary ones.
Alignment *make_alignment(int n, std::vector<std::string> columns = {}) {
    if (columns.empty())
        for (int c = 0; c < 4; c++) {
            std::string column;
            for (int s = 0; s < n; s++)
                column += "ACGT"[(s + c) % 4];
            columns.push_back(column);
        }
    std::ostringstream text;
    text << n << " " << columns.size() << "\n";
    for (int s = 0; s < n; s++) {
        text << "t" << s << " ";
        for (const std::string &column : columns)
            text << column[s];
        text << "\n";
    }
    static int count = 0;
    return alignmentFromText(text.str(), "perturb" + std::to_string(count++));
}

class PerturbTest : public ::testing::Test {
protected:
    void SetUp() override {
        morvanetree_test::searchSettings(17);
        params = &Params::getInstance();
        params->snni = true;
    }
    void TearDown() override { verbose_mode = 0; }

    // A search tree on the alignment under JC with its storage, read from the Newick text;
    // the fixture keeps it for the test.
    MorvaneTree *make_tree(Alignment *aln, const std::string &newick) {
        kept.emplace_back(new morvanetree_test::SearchFixture(aln, newick, "JC", *params));
        MorvaneTree *tree = kept.back()->tree.get();
        tree->buildNodeSplit();
        return tree;
    }

    // What the call prints at verbosity 3.
    template <class Call> std::string output_at_max_verbosity(Call call) {
        verbose_mode = VB_MAX;
        testing::internal::CaptureStdout();
        call();
        std::string out = testing::internal::GetCapturedStdout();
        verbose_mode = 0;
        return out;
    }

    // The count printed by a perturbation at verbosity 3.
    int performed(const std::string &output) {
        std::smatch m;
        std::regex line("Tree perturbation: number of random NNI performed = (-?[0-9]+)\n");
        EXPECT_TRUE(std::regex_search(output, m, line)) << output;
        return m.empty() ? -1 : std::stoi(m[1]);
    }

    Params *params;
    std::vector<std::unique_ptr<morvanetree_test::SearchFixture>> kept;
};

// The stored split of the branch, normalised as the pool stores its splits.
Split normalised(const Split &split) {
    Split copy(split);
    if (copy.shouldInvert())
        copy.invert();
    return copy;
}

TEST_F(PerturbTest, RandomNNIsFollowThePerturbationStrength) {
    struct Case {
        int taxa;
        double strength;
        int expected;
    };
    std::vector<Case> cases = {{20, 0.5, 8}, {4, 0.5, 1}, {3, 0.5, 0}, {20, 0.0, 1}, {10, 1.0, 7}};
    std::mt19937 rng(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.taxa) + " taxa, strength " + std::to_string(c.strength));
        params->perturbation_strength = c.strength;
        Alignment *aln = make_alignment(c.taxa);
        random_newick::Tree shape = random_newick::random_tree(c.taxa, rng);
        auto tree = make_tree(aln, shape.newick());
        std::set<std::string> before = namedSplits(*tree, taxon_names(c.taxa));
        tree->curScore = -123.0;
        std::string result;
        std::string out = output_at_max_verbosity([&] { result = tree->doRandomNNIs(false); });
        EXPECT_EQ(performed(out), c.expected);
        EXPECT_EQ(tree->curScore, UNEVALUATED_SCORE);
        EXPECT_EQ(result, tree->getTreeString());
        std::set<std::string> after = namedSplits(*tree, taxon_names(c.taxa));
        if (c.taxa == 4) {
            EXPECT_NE(after, before); // the one NNI of a quartet changes it
        }
        if (c.taxa == 3) {
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(tree->leafNum, c.taxa);
    }
}

// An odd number of taxa: no split holds exactly half of them.
TEST_F(PerturbTest, TabuPerturbationSkipsStableBranchesAndRecordsItsSplits) {
    const int n = 21;
    params->tabu_search = true;
    params->fss_switch = true;
    params->stable_thres = 0.9;
    std::mt19937 rng(5);
    Alignment *aln = make_alignment(n);
    auto tree = make_tree(aln, random_newick::random_tree(n, rng).newick());
    // two inner branches carry stable splits in the pool
    BranchVector inner;
    tree->getInnerBranches(inner);
    ASSERT_EQ(inner.size(), 18u);
    std::vector<Split> stable;
    for (int b : {3, 11}) {
        Split split = normalised(*inner[b].first->findNeighbor(inner[b].second)->split);
        stable.push_back(split);
        Split *stored = new Split(split);
        stored->setWeight(1.0);
        tree->candidateTrees.candSplits.insertSplit(stored, 20);
    }
    Branches found;
    tree->getStableBranches(tree->candidateTrees.candSplits, 0.9, found);
    EXPECT_EQ(found.size(), 2u);
    std::string out = output_at_max_verbosity([&] { tree->doRandomNNIs(true); });
    EXPECT_EQ(performed(out), 16);
    // each move made its new split tabu; no branch was moved twice, so all are in the tree
    EXPECT_EQ(tree->nni_split_map.size(), 16u);
    std::set<std::vector<SplitWord>> in_tree;
    BranchVector now;
    tree->getInnerBranches(now);
    for (auto &branch : now)
        in_tree.insert(normalised(*branch.first->findNeighbor(branch.second)->split));
    for (auto &entry : tree->nni_split_map) {
        EXPECT_EQ(entry.second, 1);
        EXPECT_FALSE(entry.first->shouldInvert());
        EXPECT_TRUE(in_tree.count(*entry.first));
    }
    // the next perturbation starts with an empty tabu list
    params->tabu_search = false;
    params->fss_switch = false;
    testing::internal::CaptureStdout();
    tree->doRandomNNIs(false);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(tree->nni_split_map.empty());
}

TEST_F(PerturbTest, ConstraintsHoldThroughRandomNNIs) {
    const int n = 15;
    std::mt19937 rng(8);
    Alignment *aln = make_alignment(n);
    random_newick::Tree shape = random_newick::random_tree(n, rng);
    // a constraint that fixes every branch: nothing moves
    {
        auto tree = make_tree(aln, shape.newick());
        MTree copy;
        copy.copyTree(tree);
        tree->constraintTree.readConstraint(copy);
        std::set<std::string> before = namedSplits(*tree, taxon_names(n));
        std::string out = output_at_max_verbosity([&] { tree->doRandomNNIs(false); });
        EXPECT_EQ(performed(out), 6);
        EXPECT_EQ(namedSplits(*tree, taxon_names(n)), before);
        EXPECT_EQ(tree->curScore, UNEVALUATED_SCORE);
    }
    // a constraint on eight of the taxa: every perturbed tree respects it
    auto tree = make_tree(aln, shape.newick());
    MTree copy;
    copy.copyTree(tree);
    ConstraintTree &constraint = tree->constraintTree;
    constraint.readConstraint(copy);
    StrVector dropped = {"t1", "t4", "t6", "t9", "t10", "t12", "t13"};
    ASSERT_EQ(constraint.removeTaxa(dropped), 7);
    ASSERT_FALSE(constraint.empty());
    std::set<std::set<std::string>> topologies;
    for (int round = 0; round < 40; round++) {
        tree->doRandomNNIs(false);
        EXPECT_TRUE(constraint_check::tree_respects_constraint(*tree, constraint)) << tree->getTreeString();
        topologies.insert(namedSplits(*tree, taxon_names(n)));
    }
    EXPECT_GT(topologies.size(), 10u);
}

TEST_F(PerturbTest, StableSplitPerturbationMovesEveryStableBranch) {
    const int n = 12;
    std::mt19937 rng(21);
    Alignment *aln = make_alignment(n);
    random_newick::Tree shape = random_newick::random_tree(n, rng);
    // no stable split: the topology stays, the score is reset
    auto unchanged = make_tree(aln, shape.newick());
    std::set<std::string> before = namedSplits(*unchanged, taxon_names(n));
    unchanged->curScore = -5;
    std::string out = output_at_max_verbosity([&] { unchanged->perturbStableSplits(1.0); });
    EXPECT_EQ(performed(out), 0);
    EXPECT_EQ(namedSplits(*unchanged, taxon_names(n)), before);
    EXPECT_EQ(unchanged->curScore, UNEVALUATED_SCORE);

    // every inner split stable: the passes go on until none of them is left
    auto tree = make_tree(aln, shape.newick());
    BranchVector inner;
    tree->getInnerBranches(inner);
    for (auto &branch : inner) {
        Split *stored = new Split(normalised(*branch.first->findNeighbor(branch.second)->split));
        stored->setWeight(1.0);
        tree->candidateTrees.candSplits.insertSplit(stored, 1);
    }
    out = output_at_max_verbosity([&] { tree->perturbStableSplits(1.0); });
    EXPECT_GE(performed(out), static_cast<int>(inner.size()) / 3);
    std::set<std::string> after = namedSplits(*tree, taxon_names(n));
    for (const std::string &split : after)
        EXPECT_FALSE(before.count(split)) << split;
    Branches left;
    tree->getStableBranches(tree->candidateTrees.candSplits, 1.0, left);
    EXPECT_TRUE(left.empty());
}

// Four leaves a, b, c and the leaf to insert, with the three sums of the four-point condition
// set through the distances.
TEST_F(PerturbTest, QuartetsAreJudgedByDistancesOrByParsimony) {
    Alignment *aln = make_alignment(4);
    auto tree = make_tree(aln, "((t0,t1),t2,t3);");
    Node *a = tree->findLeafName("t0"), *b = tree->findLeafName("t1"), *c = tree->findLeafName("t2"),
         *del = tree->findLeafName("t3");
    std::vector<double> dist(16, 0.0);
    tree->dist_matrix = dist.data();
    auto set = [&](Node *x, Node *y, double v) {
        dist[x->id * 4 + y->id] = dist[y->id * 4 + x->id] = v;
    };
    struct DistanceCase {
        double s0, s1, s2; // d(a,del)+d(b,c), d(b,del)+d(a,c), d(c,del)+d(a,b)
        int expected;
    };
    std::vector<DistanceCase> distance_cases = {
        {1, 2, 3, 0}, {2, 2, 3, 1}, {3, 2, 2, 2}, {3, 2, 1, 2}, {3, 1, 2, 1}, {2, 2, 2, 2},
    };
    for (const DistanceCase &dc : distance_cases) {
        set(a, del, dc.s0);
        set(b, c, 0);
        set(b, del, dc.s1);
        set(a, c, 0);
        set(c, del, dc.s2);
        set(a, b, 0);
        EXPECT_EQ(tree->assessQuartet(a, b, c, del), dc.expected) << dc.s0 << " " << dc.s1 << " " << dc.s2;
    }
    tree->dist_matrix = nullptr;

    // parsimony: columns (t0 t1 t2 t3 = a b c del) supporting each of the three quartets
    struct ParsimonyCase {
        std::vector<std::string> columns;
        int expected; // -1: any of the three at random
    };
    const std::string Q0 = "ACCA", Q1 = "CACA", Q2 = "CCAA", NONE = "ACGT", GAP = "A-AA";
    std::vector<ParsimonyCase> parsimony_cases = {
        {{Q0, Q0, Q1}, 0}, {{Q0, Q1, Q2, Q2}, 2}, {{Q0, Q1, Q2}, -1}, {{Q0, Q1, NONE}, 1},
        {{Q1, Q1, Q2, GAP, GAP, GAP}, 1}, {{NONE, GAP}, -1},
    };
    for (const ParsimonyCase &pc : parsimony_cases) {
        Alignment *columns = make_alignment(4, pc.columns);
        auto ptree = make_tree(columns, "((t0,t1),t2,t3);");
        ptree->perturbation_mode = 1;
        Node *pa = ptree->findLeafName("t0"), *pb = ptree->findLeafName("t1"), *pc_leaf = ptree->findLeafName("t2"),
             *pdel = ptree->findLeafName("t3");
        std::set<int> answers;
        for (int draw = 0; draw < 60; draw++)
            answers.insert(ptree->assessQuartetParsimony(pa, pb, pc_leaf, pdel));
        if (pc.expected >= 0)
            EXPECT_EQ(answers, std::set<int>{pc.expected}) << pc.columns[0];
        else
            EXPECT_EQ(answers, (std::set<int>{0, 1, 2})) << pc.columns[0];
    }
}

// Leaves at their depth from the root of the subtree behind (dad, neighbour), by the test's
// own walk.
void depths_below(Node *node, Node *dad, int depth, std::multimap<int, Node *> &out) {
    if (node->isLeaf()) {
        out.insert({depth, node});
        return;
    }
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            depths_below(nei->node, node, depth + 1, out);
}

TEST_F(PerturbTest, RepresentativesAreTheLeavesNearestToTheSubtreeRoot) {
    const int n = 14;
    std::mt19937 rng(9);
    Alignment *aln = make_alignment(n);
    auto tree = make_tree(aln, random_newick::random_tree(n, rng).newick());
    for (int k : {1, 2, 4}) {
        tree->k_represent = k;
        std::vector<RepresentLeafSet *> slots(tree->nodeNum * 3, nullptr);
        NodeVector inner;
        tree->getInternalNodes(inner);
        for (Node *node : inner)
            for (int i = 0; i < node->degree(); i++) {
                RepresentLeafSet *set = tree->findRepresentLeaves(slots, i, static_cast<PhyloNode *>(node));
                std::multimap<int, Node *> depths;
                depths_below(node->neighbors[i]->node, node, 0, depths);
                std::vector<int> expected_heights;
                for (auto &entry : depths)
                    if (static_cast<int>(expected_heights.size()) < k)
                        expected_heights.push_back(entry.first);
                std::vector<int> heights;
                for (RepLeaf *rep : *set) {
                    heights.push_back(rep->height);
                    // each representative lies at its height in the subtree
                    bool found = false;
                    for (auto range = depths.equal_range(rep->height); range.first != range.second; ++range.first)
                        found |= range.first->second == rep->leaf;
                    EXPECT_TRUE(found) << rep->leaf->name;
                }
                EXPECT_EQ(heights, expected_heights);
                // the memo hands out the same set again
                EXPECT_EQ(tree->findRepresentLeaves(slots, i, static_cast<PhyloNode *>(node)), set);
            }
        for (RepresentLeafSet *set : slots)
            delete set;
    }
}

// Path lengths between the named leaves of a test tree.
std::map<std::pair<std::string, std::string>, double> path_lengths(const random_newick::Tree &shape) {
    auto adj = shape.adjacency();
    std::map<std::pair<std::string, std::string>, double> result;
    for (int from = 0; from < shape.ntaxa; from++) {
        std::vector<double> dist(shape.nnodes, -1);
        std::vector<int> stack = {from};
        dist[from] = 0;
        while (!stack.empty()) {
            int node = stack.back();
            stack.pop_back();
            for (auto [next, edge] : adj[node])
                if (dist[next] < 0) {
                    dist[next] = dist[node] + shape.edges[edge].length;
                    stack.push_back(next);
                }
        }
        for (int to = 0; to < shape.ntaxa; to++)
            result[{shape.label(from), shape.label(to)}] = dist[to];
    }
    return result;
}

// With distances of the tree itself (or characters of its splits), every deleted leaf goes
// back to where it came from, through the votes of all inner nodes.
TEST_F(PerturbTest, QuartetPerturbationPutsLeavesBackWhereTheDataPoint) {
    const int n = 13;
    std::mt19937 rng(31);
    for (int mode : {0, 1}) {
        for (int round = 0; round < 6; round++) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " round " + std::to_string(round));
            random_newick::Tree shape = random_newick::random_tree(n, rng);
            std::vector<std::string> columns;
            if (mode == 1)
                for (size_t e = 0; e < shape.edges.size(); e++) {
                    std::set<std::string> side = shape.far_side(e);
                    std::string column;
                    for (int s = 0; s < n; s++)
                        column += side.count("t" + std::to_string(s)) ? 'A' : 'C';
                    columns.push_back(column);
                }
            Alignment *aln = make_alignment(n, columns);
            auto tree = make_tree(aln, shape.newick());
            tree->perturbation_mode = mode;
            tree->k_represent = 3;
            tree->k_delete = 5;
            std::vector<double> dist(n * n);
            auto lengths = path_lengths(shape);
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++)
                    dist[i * n + j] = lengths[{aln->getSeqName(i), aln->getSeqName(j)}];
            tree->dist_matrix = mode == 0 ? dist.data() : nullptr;
            std::set<std::string> expected = namedSplits(*tree, taxon_names(n));
            tree->curScore = -1;
            tree->doIQP();
            tree->dist_matrix = nullptr;
            EXPECT_EQ(namedSplits(*tree, taxon_names(n)), expected);
            EXPECT_EQ(tree->leafNum, n);
            EXPECT_EQ(tree->curScore, UNEVALUATED_SCORE);
            EXPECT_TRUE(tree->root->isLeaf());
            // ids renumbered: leaves keep their sequence, inner nodes follow
            NodeVector taxa;
            tree->getTaxa(taxa);
            EXPECT_EQ(static_cast<int>(taxa.size()), n);
            for (Node *taxon : taxa)
                EXPECT_EQ(aln->getSeqName(taxon->id), taxon->name);
        }
    }
}

TEST_F(PerturbTest, DeletionLeavesAtLeastFourLeavesAndRootsAtTheFirstRemaining) {
    struct Case {
        int taxa, k_delete, deleted;
    };
    std::vector<Case> cases = {{4, 1, 0}, {5, 2, 1}, {9, 3, 3}, {9, 8, 5}};
    std::mt19937 rng(4);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.taxa);
        Alignment *aln = make_alignment(c.taxa);
        auto tree = make_tree(aln, random_newick::random_tree(c.taxa, rng).newick());
        tree->k_delete = c.k_delete;
        NodeVector taxa;
        tree->getTaxa(taxa);
        std::vector<PhyloNode *> deleted;
        tree->deleteLeaves(deleted);
        ASSERT_EQ(static_cast<int>(deleted.size()), c.deleted);
        std::set<Node *> gone(deleted.begin(), deleted.end());
        EXPECT_EQ(gone.size(), deleted.size());
        Node *first_left = nullptr;
        for (Node *taxon : taxa)
            if (!gone.count(taxon)) {
                first_left = taxon;
                break;
            }
        EXPECT_EQ(tree->root, first_left);
        NodeVector remaining;
        tree->getTaxa(remaining);
        EXPECT_EQ(static_cast<int>(remaining.size()), c.taxa - c.deleted);
        for (Node *taxon : remaining)
            EXPECT_FALSE(gone.count(taxon));
        // reinsertion needs distances: give every pair the same one
        std::vector<double> dist(c.taxa * c.taxa, 1.0);
        tree->dist_matrix = dist.data();
        tree->k_represent = 2;
        tree->reinsertLeaves(deleted);
        tree->dist_matrix = nullptr;
        NodeVector all;
        tree->getTaxa(all);
        EXPECT_EQ(static_cast<int>(all.size()), c.taxa);
        EXPECT_TRUE(tree->isBifurcating());
    }
    Alignment *aln = make_alignment(10);
    auto tree = make_tree(aln, random_newick::random_tree(10, rng).newick());
    tree->k_delete = 3;
    EXPECT_EQ(tree->getDelete(), 3);
    EXPECT_DOUBLE_EQ(tree->getProbDelete(), 0.3);
}

} // namespace

namespace {

// Columns of four sequences with some signal for each of the three quartets.
std::vector<std::string> quartet_columns() {
    std::vector<std::string> columns;
    const char *patterns[] = {"AACC", "AACC", "AACC", "ACAC", "ACAC", "ACCA", "AAAA", "ACGT", "AAGA", "CCCA"};
    for (int copy = 0; copy < 5; copy++)
        for (const char *pattern : patterns)
            columns.push_back(pattern);
    return columns;
}

// Four taxa: the important-quartet perturbation deletes nothing, so the perturbed tree is the
// parent the perturbation chose.
TEST_F(PerturbTest, ParentsComeFromThePoolAndTheScoreIsTheirs) {
    Alignment *aln = make_alignment(4, quartet_columns());
    const std::vector<std::string> quartets = {"((t0,t1),t2,t3);", "((t0,t2),t1,t3);", "((t0,t3),t1,t2);"};
    MorvaneTree *tree = make_tree(aln, quartets[0]);
    std::vector<std::string> strings, topologies;
    for (size_t i = 0; i < quartets.size(); i++) {
        MorvaneTree *source = make_tree(aln, quartets[i]);
        strings.push_back(source->getTreeString());
        topologies.push_back(tree->candidateTrees.convertTreeString(strings.back()));
        tree->candidateTrees.update(strings.back(), -100.0 - static_cast<double>(i)); // best first
    }
    params->orl_mode = true;
    params->popSize = 2;
    // the pool hands out its parents by its own settings
    tree->candidateTrees.settings.popSize = 2;
    auto topology_now = [&] { return tree->candidateTrees.convertTreeString(tree->getTreeString()); };
    auto check_score = [&](double score) {
        EXPECT_EQ(score, tree->curScore);
        tree->clearAllPartialLH();
        double fresh = tree->computeLikelihood();
        EXPECT_NEAR(score, fresh, 1e-9 * std::fabs(fresh));
    };
    // in turn (-ff): the second best, the best, then again
    params->ff_switch = true;
    for (int expected : {1, 0, 1, 0}) {
        double score = tree->doTreePerturbation();
        EXPECT_EQ(topology_now(), topologies[expected]);
        check_score(score);
    }
    // at random among the best two
    params->ff_switch = false;
    std::map<std::string, int> drawn;
    for (int i = 0; i < 40; i++) {
        tree->doTreePerturbation();
        drawn[topology_now()]++;
    }
    EXPECT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn.count(topologies[2]), 0u);
    // stochastic NNI off: always the best tree
    params->snni = false;
    for (int i = 0; i < 5; i++) {
        check_score(tree->doTreePerturbation());
        EXPECT_EQ(topology_now(), topologies[0]);
    }
    // counted topologies (-ct): the same perturbed topology three times
    MorvaneTree::ellTreeCounter.clear();
    params->count_trees = true;
    for (int i = 0; i < 3; i++)
        tree->doTreePerturbation();
    ASSERT_EQ(MorvaneTree::ellTreeCounter.size(), 1u);
    EXPECT_EQ(MorvaneTree::ellTreeCounter.begin()->second, 3);
    EXPECT_EQ(MorvaneTree::ellTreeCounter.begin()->first, tree->getTopologyString(false));
    MorvaneTree::ellTreeCounter.clear();
}

TEST_F(PerturbTest, BootstrapPerturbationKeepsTheTopologyOnANewAlignment) {
    Alignment *aln = make_alignment(4, quartet_columns());
    MorvaneTree *tree = make_tree(aln, "((t0,t1),t2,t3);");
    tree->candidateTrees.update(tree->getTreeString(), -100);
    std::string topology = tree->candidateTrees.convertTreeString(tree->getTreeString());
    tree->perturbation_mode = 2;
    std::set<std::vector<int>> resamples;
    for (int i = 0; i < 4; i++) {
        double score = tree->doTreePerturbation();
        Alignment *bootstrap = tree->aln;
        ASSERT_NE(bootstrap, aln);
        EXPECT_EQ(bootstrap->getNSite(), aln->getNSite());
        EXPECT_EQ(tree->candidateTrees.convertTreeString(tree->getTreeString()), topology);
        EXPECT_EQ(score, tree->curScore);
        tree->clearAllPartialLH();
        EXPECT_NEAR(tree->computeLikelihood(), score, 1e-6 * std::fabs(score));
        // the score is the tree's on the bootstrap alignment: a tree built afresh on a copy of
        // it, with the same topology and lengths, has it too
        std::ostringstream copy, newick;
        bootstrap->printAlignment(IN_PHYLIP, copy, "copy");
        newick.precision(17);
        tree->printTree(newick, WT_BR_LEN);
        morvanetree_test::SearchFixture fresh(alignmentFromText(copy.str(), "bootstrap" + std::to_string(i)),
                                              newick.str(), "JC", *params);
        EXPECT_NEAR(fresh.logl(), score, 1e-8 * std::fabs(score));
        std::vector<int> counts;
        for (Pattern &pattern : *bootstrap)
            counts.push_back(pattern.frequency);
        resamples.insert(counts);
        // the search loop binds the input alignment again
        tree->bindSearchAlignment(aln);
        tree->initializeAllPartialLh();
        delete bootstrap;
    }
    EXPECT_GT(resamples.size(), 1u);
}

} // namespace

namespace {

// A short search under a constraint that the data contradict: every distinct tree the search
// met (start trees and NNI climbs, kept with -wdt) and every pool tree respect the constraint.
TEST(PerturbSearchTest, EveryTreeOfAConstrainedSearchRespectsTheConstraint) {
    simulated::SimulationSpec spec;
    spec.ntaxa = 12;
    spec.nsites = 400;
    spec.seed = 7;
    spec.mean_branch_length = 0.12;
    Params &params = morvanetree_test::searchSettings(13);
    simulated::SimulatedData data = simulated::simulateAlignment(spec);
    Alignment *aln = alignmentFromText(data.phylip(), "constrained12");
    params.start_tree = 1;
    params.numInitTrees = 6;
    params.num_top_init_trees = 3;
    params.unsuccess_iteration = 15;
    params.write_uniq_trees = true;
    params.checkpoint_dump_interval = 0;
    // pairs across the tree the data were simulated on
    std::string constraint_text = "((T1,T7),(T2,T9),(T4,T12),T5);";
    std::string file = ::testing::TempDir() + "search_constraint.nwk";
    std::ofstream(file) << constraint_text << "\n";

    Checkpoint checkpoint;
    checkpoint.setDumpInterval(0);
    MorvaneTree tree(aln);
    tree.setParams(&params);
    tree.setCheckpoint(&checkpoint);
    StrVector names = aln->getSeqNames();
    testing::internal::CaptureStdout();
    tree.constraintTree.readConstraint(file.c_str(), names);
    tree.computeInitialTree(static_cast<LikelihoodKernel>(params.lk_kernel), nullptr);
    tree.initSettings(params);
    tree.initializeModel(params, "JC", morvanetree_test::modelsBlock());
    tree.setAlignment(aln);
    tree.initializeAllPartialLh();
    tree.curScore = tree.computeLikelihood();
    tree.ensureModelParametersAreSet(-1);
    tree.addTreeToCandidateSet(tree.getTreeString(), tree.curScore, false, 0);
    tree.doTreeSearch();
    testing::internal::GetCapturedStdout();

    MTree constraint;
    std::istringstream in(constraint_text);
    bool rooted = false;
    constraint.readTree(in, rooted);
    auto respects = [&](const std::string &id_tree) {
        MTree offered(const_cast<std::string &>(id_tree), false);
        NodeVector leaves;
        offered.getTaxa(leaves);
        for (Node *leaf : leaves)
            leaf->name = aln->getSeqName(leaf->id);
        return constraint_check::tree_respects_constraint(offered, constraint);
    };
    // the constraint binds: the tree the data come from breaks it
    EXPECT_FALSE(constraint_check::tree_respects_constraint(data.tree_newick, constraint_text));
    ASSERT_GT(tree.intermediateTrees.size(), 5u);
    for (auto &entry : tree.intermediateTrees)
        EXPECT_TRUE(respects(entry.second.tree)) << entry.second.tree;
    for (auto &entry : tree.candidateTrees)
        EXPECT_TRUE(respects(entry.second.tree)) << entry.second.tree;
    EXPECT_TRUE(constraint_check::tree_respects_constraint(tree, constraint));
    EXPECT_GT(tree.stop_rule.curIteration, 15);
}

} // namespace

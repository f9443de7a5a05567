// Random trees and the editors of the stand-alone tree commands.
#include "tree/plain/mexttree.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "utils/params.h"
#include "utils/random.h"
#include "tree/plain/splitgraph.h"

namespace {

// The generators under test are handed the global Params, so the fixture copies the whole object
// before changing it and puts it back afterwards; otherwise these limits and rates would leak into
// later tests of the same program. Each test starts from the same random stream, which makes its
// outcome repeatable.
class MExtTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        init_random(31);
        Params &p = Params::getInstance();
        saved = p;
        p.min_len = 0.001;
        p.mean_len = 0.1;
        p.max_len = 0.999;
        p.branch_distribution = nullptr;
        p.aln_file = nullptr;
        p.birth_rate = 0.8;
        p.death_rate = 0.2;
    }
    void TearDown() override {
        Params::getInstance() = saved;
        finish_random();
    }
    Params saved;
};

// An unrooted bifurcating tree of n leaves has n - 3 branches between two internal nodes, the
// number the callers compare with.
int internal_branches(MTree &tree) {
    NodeVector a, b;
    tree.generateNNIBraches(a, b);
    return static_cast<int>(a.size());
}

// Changes the tree it is given: leaf ids are rewritten and the root moves to T1. Both are needed
// to give equal topologies equal text, wherever the generator placed its root. Branch lengths are
// not printed, so they cannot split one topology into several keys.
std::string topology(MTree &tree) {
    // leaf ids follow the names T1..Tn, so the sorted id text identifies the topology
    for (int i = 0; i < tree.leafNum; i++)
        tree.findLeafName("T" + std::to_string(i + 1))->id = i;
    tree.root = tree.findLeafName("T1");
    std::ostringstream out;
    tree.printTree(out, WT_TAXON_ID | WT_SORT_TAXA);
    return out.str();
}

const TreeGenType SHAPES[] = {YULE_HARDING, UNIFORM_TREE, CATERPILLAR_TREE, BALANCED_TREE, BIRTH_DEATH_TREE, STAR_TREE};

TEST_F(MExtTreeTest, EveryShapeGivesABifurcatingTreeOfNLeaves) {
    Params &params = Params::getInstance();
    for (TreeGenType shape : SHAPES) {
        for (int n : {3, 4, 7, 16, 33}) {
            params.sub_size = n;
            MExtTree tree;
            tree.generateRandomTree(shape, params);
            EXPECT_EQ(tree.leafNum, n) << shape;
            // For n = 7 these are 12 nodes, 11 branches and, below, 4 internal branches.
            EXPECT_EQ(tree.nodeNum, 2 * n - 2) << shape;
            EXPECT_EQ(tree.branchNum, 2 * n - 3) << shape;
            EXPECT_TRUE(tree.isBifurcating()) << shape;
            EXPECT_TRUE(tree.root->isLeaf());
            EXPECT_EQ(tree.root->name, "T1");
            EXPECT_EQ(internal_branches(tree), n - 3);
            for (int i = 0; i < n; i++) {
                Node *leaf = tree.findLeafName("T" + std::to_string(i + 1));
                ASSERT_NE(leaf, nullptr);
                EXPECT_EQ(leaf->id, i);
            }
            NodeVector a, b;
            tree.getBranches(a, b);
            for (size_t i = 0; i < a.size(); i++) {
                double len = a[i]->findNeighbor(b[i])->length;
                EXPECT_EQ(len, b[i]->findNeighbor(a[i])->length);
                // The star is also built as a bifurcating tree, and its internal branches of
                // length zero are what make it a star. Its terminal branches obey the same limits
                // as the other shapes.
                if (shape == STAR_TREE && !a[i]->isLeaf() && !b[i]->isLeaf())
                    EXPECT_EQ(len, 0.0);
                else {
                    EXPECT_GE(len, 0.001);
                    EXPECT_LE(len, 0.999);
                }
            }
        }
    }
    params.sub_size = 2;
    MExtTree small;
    EXPECT_EXIT(small.generateRandomTree(YULE_HARDING, params), ::testing::ExitedWithCode(2),
                "Number of taxa must be greater than 2.");
}

TEST_F(MExtTreeTest, ShapesOfCaterpillarAndBalancedTrees) {
    Params &params = Params::getInstance();
    params.sub_size = 9;
    MExtTree caterpillar;
    caterpillar.generateCaterpillar(params);
    NodeVector internal;
    caterpillar.getInternalNodes(internal);
    // Nine leaves leave 9 - 2 = 7 internal nodes.
    ASSERT_EQ(internal.size(), 7u);
    int ends = 0;
    for (Node *node : internal) {
        // Counts the internal neighbours of the node. At most two everywhere and exactly two nodes
        // with just one means, in a connected tree, a single path without side branches.
        int inner = 0;
        for (Neighbor *nei : node->neighbors)
            inner += !nei->node->isLeaf();
        EXPECT_LE(inner, 2);
        ends += inner == 1;
    }
    EXPECT_EQ(ends, 2); // the internal nodes form one path

    params.sub_size = 8;
    MExtTree balanced;
    balanced.generateBalanced(params);
    // the two ends of the central branch are the internal nodes without a leaf neighbour
    NodeVector centre;
    NodeVector nodes;
    balanced.getInternalNodes(nodes);
    for (Node *node : nodes) {
        bool has_leaf = false;
        for (Neighbor *nei : node->neighbors)
            has_leaf = has_leaf || nei->node->isLeaf();
        if (!has_leaf)
            centre.push_back(node);
    }
    // With eight leaves each end of the central branch carries two internal nodes of two leaves
    // each, 2 * 2 * 2 = 8. The six internal nodes therefore split into two without leaves and four
    // with.
    ASSERT_EQ(centre.size(), 2u);
    ASSERT_TRUE(centre[0]->isNeighbor(centre[1]));
    NodeVector taxa;
    balanced.getTaxa(taxa);
    for (Node *leaf : taxa) {
        // The nearer end is two branches away from each leaf: one to the leaf's own internal node
        // and one on to the centre.
        int d = std::min(leaf->calDist(centre[0]), leaf->calDist(centre[1]));
        EXPECT_EQ(d, 2) << leaf->name;
    }
}

TEST_F(MExtTreeTest, UniformShapeCoversTopologiesEvenly) {
    Params &params = Params::getInstance();
    params.sub_size = 5;
    std::map<std::string, int> counts;
    const int draws = 3000;
    for (int i = 0; i < draws; i++) {
        MExtTree tree;
        tree.generateUniform(params);
        counts[topology(tree)]++;
    }
    // 15 unrooted topologies of 5 taxa, 200 expected each
    EXPECT_EQ(counts.size(), 15u);
    // The standard deviation of a count is sqrt(3000 * 1/15 * 14/15), about 13.7, so the band of
    // 70 either way is about five of them wide. A generator that favours some shapes, as
    // Yule-Harding growth does, would fall outside.
    for (auto &entry : counts) {
        EXPECT_GT(entry.second, 130) << entry.first;
        EXPECT_LT(entry.second, 270) << entry.first;
    }
}

TEST_F(MExtTreeTest, SameSeedSameTreeAndBirthDeathWithoutDeaths) {
    Params &params = Params::getInstance();
    params.sub_size = 20;
    std::string texts[2];
    for (std::string &text : texts) {
        // Restarting the stream inside the loop gives both trees the same draws; the printed text
        // includes branch lengths, so these have to agree as well.
        finish_random();
        init_random(5);
        MExtTree tree;
        tree.generateBirthDeath(params);
        std::ostringstream out;
        tree.printTree(out, WT_BR_LEN);
        text = out.str();
    }
    EXPECT_EQ(texts[0], texts[1]);
    // Without deaths the leaf count can only grow, so each run reaches 20 leaves.
    params.death_rate = 0.0;
    for (int rep = 0; rep < 20; rep++) {
        MExtTree tree;
        tree.generateBirthDeath(params);
        EXPECT_EQ(tree.leafNum, 20);
    }
}

TEST_F(MExtTreeTest, ConstrainedTreeContainsTheConstraint) {
    Params &params = Params::getInstance();
    MTree constraint;
    // The group (c,d,e) is a multifurcation, so the bifurcating result below also shows that it
    // was resolved.
    std::istringstream in("((a,b),(c,d,e),f);");
    bool rooted = false;
    constraint.readTree(in, rooted);
    StrVector names{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    for (int rep = 0; rep < 10; rep++) {
        MExtTree tree;
        tree.generateConstrainedYuleHarding(params, &constraint, names);
        EXPECT_EQ(tree.leafNum, 10);
        EXPECT_TRUE(tree.isBifurcating());
        for (std::string &name : names)
            EXPECT_NE(tree.findLeafName(name), nullptr);
        // the constraint's splits, restricted to its taxa, are in the tree
        std::set<std::string> ab{"a", "b"}, cde{"c", "d", "e"};
        for (auto *group : {&ab, &cde}) {
            bool found = false;
            NodeVector x, y;
            tree.getBranches(x, y);
            for (size_t i = 0; i < x.size() && !found; i++) {
                // A branch can show the group on either side, so both directions are tried: `far`
                // is the node whose leaves are collected, looking away from `near`.
                for (int side = 0; side < 2 && !found; side++) {
                    Node *far = side ? x[i] : y[i], *near = side ? y[i] : x[i];
                    NodeVector below;
                    tree.getTaxa(below, far, near);
                    std::set<std::string> in_group, others;
                    for (Node *leaf : below)
                        (group->count(leaf->name) ? in_group : others).insert(leaf->name);
                    bool constraint_only = true;
                    // The names a to f are the constraint's taxa. The added g to j may land inside
                    // a group without breaking it: a side {a,b,h} still shows the group ab, while
                    // {a,b,f} does not.
                    for (const std::string &o : others)
                        constraint_only = constraint_only && !(o >= "a" && o <= "f");
                    found = in_group.size() == group->size() && constraint_only;
                }
            }
            EXPECT_TRUE(found);
        }
    }
}

TEST_F(MExtTreeTest, RandomAndZeroBranchLengths) {
    Params &params = Params::getInstance();
    params.sub_size = 10;
    MExtTree tree;
    tree.generateYuleHarding(params);
    // Sets the lengths to zero first, so that values of at least 0.001 afterwards must come from
    // generateRandomBranchLengths.
    tree.scaleLength(0.0);
    tree.generateRandomBranchLengths(params);
    NodeVector a, b;
    tree.getBranches(a, b);
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_GE(a[i]->findNeighbor(b[i])->length, 0.001);
        EXPECT_EQ(a[i]->findNeighbor(b[i])->length, b[i]->findNeighbor(a[i])->length);
    }
    // Ten taxa have exactly seven internal branches, so 7 is the largest number accepted and 8 the
    // smallest refused. The second count, over all branches, is also 7: no terminal branch was
    // touched.
    tree.setZeroInternalBranches(7);
    EXPECT_EQ(tree.countZeroInternalBranches(nullptr, nullptr, 0.0), 7);
    EXPECT_EQ(tree.countZeroBranches(nullptr, nullptr, 0.0), 7);
    EXPECT_EXIT(tree.setZeroInternalBranches(8), ::testing::ExitedWithCode(2),
                "The specified number of zero branches is too much");
}

TEST_F(MExtTreeTest, LowSupportMarking) {
    // The label holds one support value per threshold, separated by a slash. One value below its
    // threshold is enough to mark the branch with length -1: 80 < 90 in "95/80", 89.9 < 90 in
    // "89.9/95". A label with too few values or without a number is reported and its branch keeps
    // 0.5.
    struct Case {
        const char *label;
        double length;
        bool ignored;
    } cases[] = {{"95/80", -1.0, false}, {"95/95", 0.5, false}, {"89.9/95", -1.0, false}, {"95", 0.5, true},
                 {"high", 0.5, true}};
    DoubleVector minsup{90, 90};
    for (const Case &c : cases) {
        MExtTree tree;
        std::istringstream in(std::string("(a:1,b:1,(c:1,d:1)") + c.label + ":0.5);");
        bool rooted = false;
        tree.readTree(in, rooted);
        testing::internal::CaptureStdout();
        tree.collapseLowBranchSupport(minsup);
        std::string out = testing::internal::GetCapturedStdout();
        // `x` is the labelled node above c and d, and `top` the node it hangs from; the mark has
        // to be on both directions of that branch.
        Node *x = tree.findLeafName("c")->neighbors[0]->node;
        Node *top = tree.root->neighbors[0]->node;
        EXPECT_EQ(x->findNeighbor(top)->length, c.length) << c.label;
        EXPECT_EQ(top->findNeighbor(x)->length, c.length) << c.label;
        EXPECT_EQ(out, c.ignored ? "Branch with name " + std::string(c.label) + " ignored\n" : "") << c.label;
    }
}

TEST_F(MExtTreeTest, ClustersOfInternalBranches) {
    MExtTree tree;
    std::istringstream in("(a,b,((c,d)x,(e,f)y)z);");
    bool rooted = false;
    tree.readTree(in, rooted);
    NodeVector taxa;
    tree.getOrderedTaxa(taxa);
    // Each internal branch gives one vector with an entry per taxon, in the order of
    // getOrderedTaxa. The entry, 0 to 3, says in which of the four subtrees around the branch the
    // taxon lies.
    std::vector<IntVector> clusters;
    tree.createCluster(taxa, clusters);
    ASSERT_EQ(clusters.size(), 3u);
    // z: beyond it x (0) and y (1); on the other side a (2) and b (3)
    EXPECT_EQ(clusters[0], (IntVector{2, 3, 0, 0, 1, 1}));
    // createCluster also renames nodes: the node at the lower end of the branch of clusters[i]
    // gets the name i + 1, replacing the z, x and y of the input. Here z is reached from c through
    // x, whose last neighbour is its parent.
    EXPECT_EQ(tree.findNodeName("1"), tree.findLeafName("c")->neighbors[0]->node->neighbors.back()->node);
    // x: c (0), d (1), then y's side (2) and the a-b side (3)
    EXPECT_EQ(clusters[1], (IntVector{3, 3, 0, 1, 2, 2}));
    EXPECT_EQ(tree.findLeafName("c")->neighbors[0]->node->name, "2");
    EXPECT_EQ(tree.findLeafName("e")->neighbors[0]->node->name, "3");
}

} // namespace

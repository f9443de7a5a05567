// Branch splits, trees as split systems and back, tree comparisons and branch support.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>

#include "nclextra/nclconfig.h"
#include "tests/tree/random_newick.h"
#include "tree/plain/matree.h"
#include "tree/plain/mtree.h"
#include "tree/plain/mtreeset.h"
#include "utils/params.h"
#include "tree/plain/splitgraph.h"

namespace {

// The rooted flag that readTree fills in is dropped here, so a test that cares about rooting has
// to pick its input accordingly. The expectations below rely on leaves being numbered from 0 in
// the order they are read, with the first leaf as the root.
void read_text(MTree &tree, const std::string &text) {
    std::istringstream in(text);
    bool rooted = false;
    tree.readTree(in, rooted);
}

// A set makes the comparison independent of the order in which getTaxaList lists the ids.
std::set<int> ids_of(const Split &sp) {
    IntVector ids;
    sp.getTaxaList(ids);
    return std::set<int>(ids.begin(), ids.end());
}

// The leaf ids reachable from `node` without passing `dad`, found by a walk of the test's own.
void reach(Node *node, Node *dad, std::set<int> &out) {
    // A leaf start node adds itself and then stops, because its one neighbour is dad. No visited
    // marks are needed, since a tree has no cycles.
    if (node->isLeaf())
        out.insert(node->id);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            reach(nei->node, node, out);
}

// Sorted bipartitions of a tree (each as the side without taxon 0) with their lengths.
std::map<std::set<int>, double> bipartitions(MTree &tree) {
    std::map<std::set<int>, double> result;
    NodeVector a, b;
    tree.getBranches(a, b);
    for (size_t i = 0; i < a.size(); i++) {
        std::set<int> side;
        reach(b[i], a[i], side);
        // getBranches may hand over a branch from either end, so the key is fixed to the side
        // without taxon 0. With leaves 0 to 3, a side {0,1} is cleared and collected again from
        // the other end as {2,3}. The clear is needed because reach adds to the set and never
        // empties it.
        if (side.count(0)) {
            side.clear();
            reach(a[i], b[i], side);
        }
        // Two branches with the same bipartition, as around a node of degree two, would share a
        // key, and the later length would overwrite the earlier one.
        result[side] = a[i]->findNeighbor(b[i])->length;
    }
    return result;
}

TEST(TreeSplitsTest, BranchRecordsHoldTheFarSide) {
    MTree tree;
    read_text(tree, "(a,b,(c,d),(e,(f,g)));");
    tree.buildNodeSplit();
    NodeVector a, b;
    tree.getBranches(a, b);
    for (size_t i = 0; i < a.size(); i++) {
        std::set<int> far_b, far_a;
        reach(b[i], a[i], far_b);
        reach(a[i], b[i], far_a);
        // getSplit(x, y) is the split seen when going from x to y, so it holds the leaves on the
        // side of y. Both directions are checked against the independent walk.
        EXPECT_EQ(ids_of(*tree.getSplit(a[i], b[i])), far_b);
        EXPECT_EQ(ids_of(*tree.getSplit(b[i], a[i])), far_a);
    }
    // The root is leaf 0, so the branch beside it parts one taxon from the other six.
    Node *top = tree.root->neighbors[0]->node;
    EXPECT_EQ(tree.getSplit(top, tree.root)->countTaxa(), 1);
    EXPECT_EQ(tree.getSplit(tree.root, top)->countTaxa(), 6);
    // rebuilding replaces the splits
    tree.buildNodeSplit();
    EXPECT_EQ(ids_of(*tree.getSplit(top, tree.root)), (std::set<int>{0}));
    // The first argument is the subtree's node and the second the neighbour it is seen from. Here
    // that is the parent of f and g seen from the parent of e, which gives ids 5 and 6. This split
    // belongs to the caller, hence the delete below.
    Split *sub = tree._getSplit(tree.findLeafName("f")->neighbors[0]->node, tree.findLeafName("e")->neighbors[0]->node);
    EXPECT_EQ(ids_of(*sub), (std::set<int>{5, 6}));
    delete sub;
}

TEST(TreeSplitsTest, TreeToSplitSystem) {
    MTree tree;
    read_text(tree, "(a:1,(b:2,c:3):4,d:5);");
    SplitGraph sg;
    NodeVector far;
    // far runs parallel to sg: far[i] is the node recorded for split i.
    tree.convertSplits(sg, &far);
    // four trivial splits and one internal, exactly half: the side holding taxon 0 (a, d)
    ASSERT_EQ(sg.getNSplits(), 5);
    EXPECT_EQ(sg.getNTrivialSplits(), 4);
    EXPECT_EQ(far.size(), 5u);
    int internal = 0;
    for (size_t i = 0; i < sg.size(); i++) {
        // trivial() gives a value of at least 0 for a split that cuts off a single taxon, and a
        // negative one for the internal split.
        if (sg[i]->trivial() >= 0) {
            EXPECT_EQ(ids_of(*sg[i]).size(), 1u);
            continue;
        }
        internal++;
        EXPECT_EQ(ids_of(*sg[i]), (std::set<int>{0, 3}));
        EXPECT_EQ(sg[i]->getWeight(), 4.0);
        // The recorded node is the parent of b and c even though the stored side is {a,d}, so the
        // node does not tell which side the split holds.
        EXPECT_EQ(far[i], tree.findLeafName("b")->neighbors[0]->node);
    }
    EXPECT_EQ(internal, 1);
    EXPECT_EQ(sg.getTaxa()->GetNumTaxonLabels(), 4u);
    EXPECT_EQ(std::string(sg.getTaxa()->GetTaxonLabel(3)), "d");
    EXPECT_TRUE(tree.containsSplits(sg));

    // a node of degree two gives one split for its two branches
    Node *bc = tree.findLeafName("b")->neighbors[0]->node;
    Node *top = bc->findNeighbor(tree.root->neighbors[0]->node)->node;
    Node *middle = tree.newNode(9, "m");
    // Both old ends are redirected to the new node and the new node gets its two links back, so
    // all four directed records agree. The old length 4 is divided into 1 and 3. The tree now has
    // six branches but still five distinct splits.
    bc->updateNeighbor(top, middle, 1.0);
    top->updateNeighbor(bc, middle, 3.0);
    middle->addNeighbor(top, 3.0);
    middle->addNeighbor(bc, 1.0);
    SplitGraph with_middle;
    tree.convertSplits(with_middle);
    EXPECT_EQ(with_middle.getNSplits(), 5);

    // the normalised copies stored on the branch records
    MTree other;
    read_text(other, "(a,b,(c,d),(e,f));");
    other.buildNodeSplit();
    SplitGraph copies;
    other.getSplits(copies);
    // Six leaf branches plus the two above {c,d} and {e,f} make eight.
    EXPECT_EQ(copies.getNSplits(), 8);
    for (Split *sp : copies)
        EXPECT_FALSE(sp->shouldInvert());
    other.initializeSplitMap();
    EXPECT_EQ(other.splitBranchMap.size(), 8u);
    // The lookup uses a fresh split with weight 0, so the map has to match on the taxa and not on
    // the pointer or the weight.
    Split cd(6, 0.0, IntVector{2, 3});
    auto found = other.splitBranchMap.find(&cd);
    ASSERT_NE(found, other.splitBranchMap.end());
    EXPECT_EQ(found->second.first, other.findLeafName("c")->neighbors[0]->node);
}

TEST(TreeSplitsTest, SplitSystemBackToTree) {
    std::mt19937 rng(99);
    for (int rep = 0; rep < 5; rep++) {
        random_newick::Tree ref = random_newick::random_tree(20, rng);
        MTree tree;
        read_text(tree, ref.newick());
        SplitGraph sg;
        tree.convertSplits(sg);
        MTree rebuilt;
        rebuilt.convertToTree(sg);
        EXPECT_EQ(rebuilt.leafNum, 20);
        // An unrooted binary tree with 20 leaves has 18 internal nodes, 38 nodes in all.
        EXPECT_EQ(rebuilt.nodeNum, 38);
        // convertToTree can leave an internal node as the root, as the star below shows, so the
        // root is moved to the leaf named like the root of the source tree.
        rebuilt.root = rebuilt.findLeafName(tree.root->name);
        auto original = bipartitions(tree), again = bipartitions(rebuilt);
        // The maps compare taxon ids and exact lengths. They say nothing about names, which is why
        // the id of t5 is checked as well.
        EXPECT_EQ(original, again);
        EXPECT_EQ(rebuilt.findLeafName("t5")->id, tree.findLeafName("t5")->id);
    }
    // only trivial splits, one of them missing: a star whose centre is the root
    SplitGraph star;
    star.taxa = new NxsTaxaBlock();
    for (const char *name : {"p", "q", "r", "s"}) {
        add_taxon_label(star.taxa, name);
    }
    // Taxon 2, named r, gets no split. The conversion still has to attach it, with length 0, and
    // it adds the missing split to its input, so star grows from three splits to four.
    for (int t : {0, 1, 3})
        star.push_back(new Split(4, 2.0, IntVector{t}));
    MTree tree;
    tree.convertToTree(star);
    EXPECT_EQ(tree.root->degree(), 4);
    // The leaves take ids 0 to 3, so the centre is the next one.
    EXPECT_EQ(tree.root->id, 4);
    EXPECT_EQ(tree.findLeafName("r")->neighbors[0]->length, 0.0);
    EXPECT_EQ(tree.findLeafName("s")->neighbors[0]->length, 2.0);
    EXPECT_EQ(star.getNSplits(), 4);
}

TEST(TreeSplitsTest, EqualTopologyAndTaxonListings) {
    MTree t1, t2, t3;
    read_text(t1, "(a:1,b:2,(c:3,d:4)x:5);");
    read_text(t2, "(b,(d,c)95,a);");
    read_text(t3, "(a,c,(b,d));");
    // Reading numbers the leaves by position, so b would be 0 in t2 but 1 in t1. The ids are
    // aligned by name before the topologies are compared.
    for (MTree *t : {&t2, &t3})
        for (const char *name : {"a", "b", "c", "d"})
            t->findLeafName(name)->id = t1.findLeafName(name)->id;
    // Branch lengths, child order and the internal labels x and 95 differ between the two trees
    // and must not matter.
    EXPECT_TRUE(t1.equalTopology(&t2));
    EXPECT_FALSE(t1.equalTopology(&t3));
    MTree other_names;
    read_text(other_names, "(z,b,(c,d));");
    EXPECT_FALSE(t1.equalTopology(&other_names));

    // The vector has two slots more than there are taxa. Names are placed by id, and the spare
    // slots keep their old content.
    std::vector<std::string> names(6, "?");
    t1.getTaxaName(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "?", "?"}));
    NodeVector ordered;
    t2.getOrderedTaxa(ordered);
    EXPECT_EQ(ordered[2]->name, "c");
    std::vector<std::string> unordered;
    t2.getUnorderedTaxaName(unordered);
    // The unordered listings follow the tree from its root b, and the ids below come in the same
    // order: b=1, d=3, c=2, a=0.
    EXPECT_EQ(unordered, (std::vector<std::string>{"b", "d", "c", "a"}));
    IntVector ids;
    t2.getTaxaID(ids);
    EXPECT_EQ(ids, (IntVector{1, 3, 2, 0}));
    std::set<std::string> all;
    t2.getNodeName(all);
    // The internal label 95 is included, while the unnamed centre adds no empty string.
    EXPECT_EQ(all, (std::set<std::string>{"95", "a", "b", "c", "d"}));
}

TEST(TreeComparisonTest, RobinsonFouldsFromAStream) {
    MTree reference;
    read_text(reference, "(a,b,(c,(d,e)),(f,g));");
    std::istringstream in("(a,b,(c,(d,e)),(f,g));\n(a,b,(d,(c,e)),(f,g));\n(b,a,((e,d),c),(g,f));");
    DoubleVector dist;
    // With the last argument true, a call reads one tree and leaves the stream at the next.
    // Results are appended to dist, so these two calls give two entries and the later default call
    // reads the remaining tree as the third.
    reference.computeRFDist(in, dist, false, true);
    reference.computeRFDist(in, dist, false, true);
    ASSERT_EQ(dist.size(), 2u);
    EXPECT_EQ(dist[0], 0.0);
    // {d,e} is found only in the reference and {c,e} only in the input, which makes a distance of
    // 2.
    EXPECT_EQ(dist[1], 2.0);
    reference.computeRFDist(in, dist);
    EXPECT_EQ(dist.size(), 3u);
    EXPECT_EQ(dist[2], 0.0);

    // the reference tree's settings ask for normalised distances
    reference.mtree_settings.normalize_tree_dist = true;
    std::istringstream again("(a,b,(d,(c,e)),(f,g));");
    DoubleVector normalized;
    reference.computeRFDist(again, normalized);
    // Switched back before the check, because the rooted comparison below uses the same reference
    // and expects a raw distance.
    reference.mtree_settings.normalize_tree_dist = false;
    // The divisor is the number of internal splits actually present, 3 + 3, and not the binary
    // maximum 2 * (7 - 3) = 8, since the centre of these trees has four neighbours.
    EXPECT_DOUBLE_EQ(normalized[0], 2.0 / 6.0);

    // branch counts written into the internal nodes
    MTree labelled;
    read_text(labelled, "(a,b,(c,(d,e)),(f,g));");
    std::istringstream two("(a,b,(c,(d,e)),(f,g));(a,b,(d,(c,e)),(f,g));");
    DoubleVector unused;
    labelled.computeRFDist(two, unused, true);
    // {d,e} occurs in the first of the two trees only, {f,g} in both.
    EXPECT_EQ(labelled.findLeafName("d")->neighbors[0]->node->name, "1");
    EXPECT_EQ(labelled.findLeafName("f")->neighbors[0]->node->name, "2");

    // a rooted input is compared unrooted: {a,b} beside the reference's {c,d,e}, {d,e}, {f,g}
    std::istringstream rooted("((a,b),((c,(d,e)),(f,g)));");
    DoubleVector mixed;
    testing::internal::CaptureStdout();
    reference.computeRFDist(rooted, mixed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NOTE: Rooted and unrooted trees are compared as unrooted trees\n");
    // The two branches at the root of the input merge into the single split {a,b}, which the
    // reference lacks. The other three splits match.
    EXPECT_EQ(mixed, DoubleVector{1.0});
}

// An input tree on part of the reference's taxa is compared on those taxa only: both split
// sets restricted to them, trivial and repeated splits left out, so the distance is never
// negative and never above the number of splits of the two restricted trees.
TEST(TreeComparisonTest, SubsetTreesAgreeWithBruteForce) {
    // In the second case the reference splits {A,B} and {C,D} become one and the same split once E
    // and F are gone, and {E,F} vanishes. One split is left on each side, and they differ, so the
    // distance is 2.
    struct Case {
        const char *reference, *input;
        double rf;
    } cases[] = {
        {"(((A,B),C),D,(E,(F,(G,H))));", "((A,B),G,H);", 0},
        {"((A,B),(C,D),(E,F));", "((A,C),B,D);", 2},
        {"((A,B),(C,D),(E,F));", "(A,B,(C,D),E);", 1},
        {"((A,B),(C,(D,X)),(E,F));", "((A,E),(C,D),(B,F));", 4},
    };
    for (const Case &c : cases) {
        MTree reference;
        read_text(reference, c.reference);
        std::istringstream in(c.input);
        DoubleVector dist;
        reference.computeRFDist(in, dist);
        EXPECT_EQ(dist[0], c.rf) << c.reference << " " << c.input;
    }

    std::mt19937 rng(4);
    for (int rep = 0; rep < 40; rep++) {
        // The flag for the reference follows a cycle of three and the one for the input a cycle of
        // two, so all four combinations occur within six repetitions.
        random_newick::Tree ref = random_newick::random_tree(16, rng, rep % 3 == 2);
        // an input tree over 4 to 16 of the reference's taxa, in random order
        int n = std::uniform_int_distribution<int>(4, 16)(rng);
        random_newick::Tree input = random_newick::random_tree(n, rng, rep % 2 == 1);
        std::vector<std::string> names;
        for (int t = 0; t < 16; t++)
            names.push_back("t" + std::to_string(t));
        // Shuffling before cutting the list to n names picks a random subset of the taxa as well
        // as a random order.
        std::shuffle(names.begin(), names.end(), rng);
        names.resize(n);
        input.labels = names;
        MTree reference;
        read_text(reference, ref.newick());
        std::istringstream in(input.newick());
        DoubleVector dist;
        reference.computeRFDist(in, dist);
        EXPECT_EQ(dist[0], random_newick::common_taxa_rf(ref, input)) << rep;
        EXPECT_GE(dist[0], 0.0);
        // An unrooted tree on n taxa has at most n - 3 internal splits, so two of them can differ
        // in at most 2(n - 3).
        EXPECT_LE(dist[0], 2.0 * (n - 3));
    }
}

TEST(TreeComparisonTest, BranchSupportLabels) {
    MTree tree;
    read_text(tree, "(a,b,(c,d)80,(e,f));");
    SplitGraph owner;
    SplitIntMap hash;
    // The weight 95 is the support that ends up behind the existing node label, giving 80/95.
    // {e,f} is not in the hash and is labelled 0.
    Split *cd = new Split(6, 95.0, IntVector{2, 3});
    cd->label = "@1@3";
    owner.push_back(cd);
    hash.insertSplit(cd, 1);
    std::vector<std::string> names;
    MTreeSet trees;
    tree.createBootstrapSupport(names, trees, hash, nullptr);
    EXPECT_EQ(tree.findLeafName("c")->neighbors[0]->node->name, "80/95");
    EXPECT_EQ(tree.findLeafName("e")->neighbors[0]->node->name, "0");

    MTree tagged;
    read_text(tagged, "(a,b,(c,d)80,(e,f));");
    // With a tag of "all" the label stored on the split is appended after the support; the null
    // tag above leaves it out.
    char tag[] = "all";
    tagged.createBootstrapSupport(names, trees, hash, tag);
    EXPECT_EQ(tagged.findLeafName("c")->neighbors[0]->node->name, "80/95@1@3");

    std::unordered_set<std::string> side{"e", "f"};
    std::pair<Node *, Neighbor *> branch;
    EXPECT_TRUE(tagged.findNodeNames(side, branch));
    EXPECT_EQ(branch.second->node, tagged.findLeafName("e")->neighbors[0]->node);
    // The names may form either side of a branch, so the complement of {e,f} is found too. {a,c}
    // is not a side of any branch here.
    std::unordered_set<std::string> complement{"a", "b", "c", "d"};
    EXPECT_TRUE(tagged.findNodeNames(complement, branch));
    std::unordered_set<std::string> none{"a", "c"};
    EXPECT_FALSE(tagged.findNodeNames(none, branch));
    std::unordered_set<std::string> unknown{"zz"};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tagged.findNodeNames(unknown, branch));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Taxon zz not found in tree\n");
}

TEST(TreeComparisonTest, QuartetsAndInnerBranches) {
    std::mt19937 rng(8);
    random_newick::Tree ref = random_newick::random_tree(12, rng);
    MTree tree;
    read_text(tree, ref.newick());
    std::vector<Split *> quarters;
    BranchVector branches;
    tree.extractQuadSubtrees(quarters, branches, tree.root->neighbors[0]->node);
    // A binary tree with 12 leaves has 12 - 3 = 9 inner branches, and each contributes four
    // consecutive entries to quarters.
    EXPECT_EQ(branches.size(), 9u);
    ASSERT_EQ(quarters.size(), 36u);
    for (size_t b = 0; b < branches.size(); b++) {
        Split all(12, 0.0);
        for (int q = 0; q < 4; q++) {
            // The overlap has to be tested before the quarter is added. Four disjoint sets that
            // add up to 12 taxa form a partition of the leaves.
            EXPECT_FALSE(all.overlap(*quarters[4 * b + q]));
            all += *quarters[4 * b + q];
        }
        EXPECT_EQ(all.countTaxa(), 12);
    }
    for (Split *sp : quarters)
        delete sp;

    Params &params = Params::getInstance();
    params.print_df1_trees = true;
    MTree small;
    read_text(small, "(a:1,b:2,(c:4,d:5):6);");
    std::vector<Split *> four;
    BranchVector one;
    small.extractQuadSubtrees(four, one, small.root->neighbors[0]->node);
    // Params is shared by the whole process, so the flag is reset before the ASSERT below, which
    // would leave the test early on failure.
    params.print_df1_trees = false;
    ASSERT_EQ(one.size(), 1u);
    // The alternative trees are stored on the record that leads from the second node of the pair
    // to the first.
    Neighbor *nei = one[0].second->findNeighbor(one[0].first);
    // The tree itself pairs a with b and c with d. The two alternatives pair c with a and c with
    // b. Leaf lengths are kept, but the inner branch is written without its length 6.
    EXPECT_EQ(nei->attributes.at("treeDF1"),
              "(c:4.0000000000,a:1.0000000000,(d:5.0000000000,b:2.0000000000));");
    EXPECT_EQ(nei->attributes.at("treeDF2"),
              "(c:4.0000000000,b:2.0000000000,(d:5.0000000000,a:1.0000000000));");
    for (Split *sp : four)
        delete sp;

    NodeVector n1, n2;
    tree.generateNNIBraches(n1, n2);
    EXPECT_EQ(n1.size(), 9u);
    for (size_t i = 0; i < n1.size(); i++)
        EXPECT_LT(n1[i]->id, n2[i]->id);
    BranchVector pre, post;
    tree.getInnerBranches(pre);
    tree.getInnerBranches(post, nullptr, nullptr, true);
    EXPECT_EQ(pre.size(), 9u);
    typedef std::set<std::pair<Node *, Node *>> BranchSet;
    // The two walks may list the branches in different orders, so sets are compared. The pairs are
    // ordered, so both walks must also agree on the direction of each branch.
    EXPECT_EQ(BranchSet(pre.begin(), pre.end()), BranchSet(post.begin(), post.end()));
    Branches keyed;
    tree.getInnerBranches(keyed);
    // The second walk starts from another leaf and fills the same map. The size stays 9, so the
    // keys must not depend on where the walk begins.
    tree.getInnerBranches(keyed, tree.findLeafName("t7"));
    EXPECT_EQ(keyed.size(), 9u);
    Branches near;
    Node *start = tree.root->neighbors[0]->node;
    // Depth 0 collects nothing, and depth 1 collects the inner branches that touch the start node.
    tree.getSurroundingInnerBranches(start, nullptr, 0, near);
    EXPECT_TRUE(near.empty());
    tree.getSurroundingInnerBranches(start, nullptr, 1, near);
    int inner_neighbours = 0;
    for (Neighbor *n : start->neighbors)
        inner_neighbours += !n->node->isLeaf();
    EXPECT_EQ(near.size(), static_cast<size_t>(inner_neighbours));
}

TEST(TreeComparisonTest, TreeAgainstCollection) {
    MaTree tree;
    read_text(tree, "(a:1,b:2,(c:3,(d:4,e:5):6):7);");
    StrVector texts{"(a:1,b:2,(c:3,(d:4,e:5):6):7);", "(a:1,b:2,(d:4,(c:3,e:5):0.5):7);"};
    MTreeSet trees;
    for (std::string &text : texts) {
        MTree *t = trees.newTree();
        read_text(*t, text);
        trees.push_back(t);
        trees.tree_weights.push_back(1);
    }
    trees.checkConsistency();
    std::vector<DoubleVector> brfreq;
    IntVector rfdist;
    DoubleVector brlen;
    tree.comparedTo(trees, brfreq, rfdist, brlen);
    ASSERT_EQ(brfreq.size(), 2u);
    EXPECT_EQ(rfdist[0], 0);
    EXPECT_EQ(brlen[0], 0.0);
    Node *top = tree.root->neighbors[0]->node;
    // Rows are indexed by tree and then by node id. The node beside the root leaf is marked -2, as
    // the length of the branch between them is stored under the root's id. A split missing from
    // the compared tree is marked -1, as for {d,e} below.
    EXPECT_EQ(brfreq[0][top->id], -2.0);
    Node *de = tree.findLeafName("d")->neighbors[0]->node;
    EXPECT_EQ(brfreq[0][de->id], 6.0);
    EXPECT_EQ(brfreq[0][tree.findLeafName("e")->id], 5.0);
    EXPECT_EQ(brfreq[0][tree.root->id], 1.0);
    // one NNI away: {d,e} (6) missing here, {c,e} (0.5) missing there
    EXPECT_EQ(rfdist[1], 2);
    EXPECT_EQ(brfreq[1][de->id], -1.0);
    // Squared length differences are summed over the splits, with a missing split counting as
    // length 0: 6 * 6 + 0.5 * 0.5 = 36.25. The shared branches have equal lengths and add nothing.
    EXPECT_DOUBLE_EQ(brlen[1], 36.0 + 0.25);

    std::ostringstream info;
    // The table is read from info; anything printed to standard output during the call is captured
    // and dropped.
    testing::internal::CaptureStdout();
    tree.printBrInfo(info);
    testing::internal::GetCapturedStdout();
    // The inner lengths are 6 and 7 with mean 6.5, and the leaf lengths 1 to 5 with mean 3.
    // Together they make 7 branches with a total length of 28.
    EXPECT_EQ(info.str(), "minInter maxInter aveInter minExter maxExter aveExter minBr maxBr treeLen noBr\n"
                          "6 7 6.5 1 5 3 1 7 28 7\n");
}

} // namespace

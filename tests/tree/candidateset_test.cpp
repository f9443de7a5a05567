// The pool of best trees: canonical topologies, ranks and rejections, tie order, the shares of
// processes, parents in turn, split counts, files and the checkpoint round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tests/tree/random_newick.h"
#include "tree/search/candidateset.h"
#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// Six-taxon trees with taxon ids as names: (0,1),(2,3),(4,5) and a rival topology.
const char *CHERRIES = "((0:0.1,1:0.2):0.3,(2:0.1,3:0.1):0.2,(4:0.3,5:0.4):0.1);";
// Same unrooted tree as CHERRIES: the splits {0,1}, {2,3} and {4,5} all remain, while the top
// node, the child order and the branch lengths differ.
const char *CHERRIES_REWRITTEN = "(5:1,4:1,((3:3,2:3):1,(1:1,0:9):1):2);";
// Taxa 1 and 2 change places against CHERRIES, so {4,5} is the one cherry the two trees share.
const char *RIVAL = "((0:0.1,2:0.2):0.3,(1:0.1,3:0.1):0.2,(4:0.3,5:0.4):0.1);";

// A distinct topology for each i < 15 on six taxa: taxon pairs (a, b) as the first cherry,
// the other four in a fixed caterpillar.
std::string distinct_tree(int i) {
    // Pairs are listed by a, then b: i = 0 is (0,1), i = 4 is (0,5), i = 5 is (1,2) and i = 10 is
    // (2,4). There are 15 of them, and the index is used without a bounds check.
    std::vector<std::pair<int, int>> pairs;
    for (int a = 0; a < 6; a++)
        for (int b = a + 1; b < 6; b++)
            pairs.push_back({a, b});
    auto [a, b] = pairs[i];
    // The other four taxa stay in ascending order, so a given i gives the same string on each
    // call. Tests rely on this when they compare pool entries with distinct_tree(i).
    std::vector<int> rest;
    for (int t = 0; t < 6; t++)
        if (t != a && t != b)
            rest.push_back(t);
    std::ostringstream out;
    // For i = 0 this writes, lengths aside, ((0,1),2,(3,(4,5))).
    out << "((" << a << ":0.1," << b << ":0.1):0.1," << rest[0] << ":0.1,(" << rest[1] << ":0.1,(" << rest[2]
        << ":0.1," << rest[3] << ":0.1):0.1):0.1);";
    return out.str();
}

// An alignment that only names its sequences.
std::unique_ptr<Alignment> named_sequences(int count) {
    // Names are s0, s1 and so on, while the trees put into the pools carry plain taxon ids. No
    // columns are added, so such an alignment serves for the number of sequences and not for
    // likelihoods.
    std::unique_ptr<Alignment> aln(new Alignment());
    for (int s = 0; s < count; s++)
        aln->addSeqName("s" + std::to_string(s));
    return aln;
}

// Gives each test fixed search settings and a fixed random seed, and puts the global Params back
// afterwards. Tests may change `settings` before they make a pool from it, or change the
// `settings` of one pool.
class CandidateSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole object is copied before the first change, so TearDown can undo everything at
        // once.
        saved = Params::getInstance();
        Params::getInstance().is_rooted = false;
        Params::getInstance().max_pop_size = 20;
        Params::getInstance().num_top_init_trees = 20;
        // The parents test depends on this 5: it expects a round of parents to be the five best
        // trees.
        Params::getInstance().popSize = 5;
        // Must follow the assignments above, since the settings are formed from the values Params
        // holds at this moment.
        settings = SearchSettings::fromParams(Params::getInstance());
        // The seed makes the draws of getRandTopTree repeatable; finish_random in TearDown is the
        // counterpart of this call.
        init_random(12345);
    }
    void TearDown() override {
        finish_random();
        Params::getInstance() = saved;
    }
    Params saved;
    // What the pools of these tests are made with.
    SearchSettings settings;
};

// A topology must have one canonical string, because the pool recognises duplicates by it. In the
// expected strings taxon 0 comes first, siblings are ordered by their smallest taxon and lengths
// are gone.
TEST_F(CandidateSetTest, CanonicalTopologyIgnoresLengthsRootingAndChildOrder) {
    CandidateSet set(settings);
    // Taxon 0 hangs next to 3, with 1 and 2 on the other side of the inner branch; seen from taxon
    // 0, its neighbour node leads to the cherry (1,2) and to 3.
    EXPECT_EQ(set.convertTreeString("(2:0.1,(0:0.2,3:0.3):0.05,1:0.4);"), "(0,(1,2),3);");
    std::string canonical = set.convertTreeString(CHERRIES);
    EXPECT_EQ(canonical, "(0,1,((2,3),(4,5)));");
    EXPECT_EQ(set.convertTreeString(CHERRIES_REWRITTEN), canonical);
    EXPECT_NE(set.convertTreeString(RIVAL), canonical);
    // every rooting and child order of random trees agrees; distinct topologies differ
    std::mt19937 rng(7);
    // Two trees have the same unrooted topology exactly when their sets of splits are equal, so
    // the split sets give a count of topologies that does not use the code under test.
    std::set<std::string> seen;
    std::set<std::set<std::string>> split_systems;
    for (int round = 0; round < 40; round++) {
        random_newick::Tree tree = random_newick::random_tree(7, rng);
        std::set<std::string> splits;
        for (auto &bip : tree.bipartitions())
            splits.insert(bip.first);
        // The pool reads leaf names as taxon ids, so the leaves get the names 0 to 6 before the
        // tree is written.
        for (int t = 0; t < 7; t++)
            tree.labels.push_back(std::to_string(t));
        std::string first = set.convertTreeString(tree.newick());
        // Nodes 0 to 6 are the taxa, so the starts from 7 upwards write the tree from each inner
        // node in turn. Shuffling the edge list varies the order of the children.
        for (int start = 7; start < tree.nnodes; start++) {
            std::shuffle(tree.edges.begin(), tree.edges.end(), rng);
            EXPECT_EQ(set.convertTreeString(tree.newickFrom(start, 6)), first);
        }
        seen.insert(first);
        split_systems.insert(splits);
    }
    // Fewer strings than split sets would mean that two topologies share a string; more would mean
    // that one topology has several.
    EXPECT_EQ(seen.size(), split_systems.size());
}

// The result of update is the rank of the new entry, 1 being the best; -1 when the topology is
// already in the pool, whether or not the entry is replaced; and -2 when a full pool has no place
// for the score.
TEST_F(CandidateSetTest, UpdateRanksRejectsAndReplaces) {
    CandidateSet set(settings);
    set.init(nullptr, 3);
    EXPECT_EQ(set.getBestScore(), -std::numeric_limits<double>::max());
    // The same number as a literal pins the value an empty pool reports: the lowest finite double,
    // not minus infinity.
    EXPECT_EQ(set.getBestScore(), -1.7976931348623157e308);

    // The offers go to one pool in sequence, so each expectation depends on the rows before it and
    // the order of the rows matters.
    struct Offer {
        std::string tree;
        double score;
        int expected;
        std::vector<double> scores_after; // best first
    };
    // In the last row tree 0 rises from -100 to -80 and passes tree 1 at -90. The pool keeps three
    // entries, since the old entry of that topology leaves, and the result is -1 just as for a
    // refused duplicate.
    std::vector<Offer> offers = {
        {distinct_tree(0), -100, 1, {-100}},
        {distinct_tree(1), -90, 1, {-90, -100}},          // a new best
        {distinct_tree(2), -110, 3, {-90, -100, -110}},   // third from the best
        {distinct_tree(3), -120, -2, {-90, -100, -110}},  // worse than a full pool
        {distinct_tree(4), -110, 3, {-90, -100, -110}},   // equal to the worst: the older one leaves
        {distinct_tree(1), -95, -1, {-90, -100, -110}},   // same topology, lower score
        {distinct_tree(1), -90, -1, {-90, -100, -110}},   // same topology, equal score
        {distinct_tree(0), -80, -1, {-80, -90, -110}},    // same topology, higher score: replaced
    };
    for (size_t i = 0; i < offers.size(); i++) {
        SCOPED_TRACE("offer " + std::to_string(i));
        EXPECT_EQ(set.update(offers[i].tree, offers[i].score), offers[i].expected);
        EXPECT_EQ(set.getBestScores(0), offers[i].scores_after);
        // The topology map and the entries must stay in step after insertion, refusal, eviction
        // and replacement alike.
        EXPECT_EQ(set.topologies.size(), set.size());
    }
    // the equal-score newcomer stayed, the earlier worst one left
    EXPECT_FALSE(set.topologies.count(set.convertTreeString(distinct_tree(2))) > 0);
    EXPECT_TRUE(set.topologies.count(set.convertTreeString(distinct_tree(4))) > 0);
    // the improved entry carries the new tree string
    EXPECT_EQ(set.getBestTreeStrings(1), std::vector<std::string>{distinct_tree(0)});
    // the same topology written differently is recognised
    set.init(nullptr, 5);
    // The second string has other text but the same canonical form, so it replaces the first on
    // its higher score and the pool then returns the text given last.
    EXPECT_EQ(set.update(CHERRIES, -50), 1);
    EXPECT_EQ(set.update(CHERRIES_REWRITTEN, -40), -1);
    EXPECT_EQ(set.getBestTreeStrings(1), std::vector<std::string>{CHERRIES_REWRITTEN});
    EXPECT_EQ(set.getBestScore(), -40);
}

// Among equal scores the newest entry ranks first. Trees 0, 1 and 3 arrive with -10 in that order
// and come back as 3, 1, 0, with tree 2 at -20 behind them.
TEST_F(CandidateSetTest, EqualScoresRankLaterEntriesBetter) {
    CandidateSet set(settings);
    set.init(nullptr, 10);
    EXPECT_EQ(set.update(distinct_tree(0), -10), 1);
    EXPECT_EQ(set.update(distinct_tree(1), -10), 1);
    EXPECT_EQ(set.update(distinct_tree(2), -20), 3);
    EXPECT_EQ(set.update(distinct_tree(3), -10), 1);
    std::vector<std::string> expected = {distinct_tree(3), distinct_tree(1), distinct_tree(0), distinct_tree(2)};
    EXPECT_EQ(set.getBestTreeStrings(0), expected);
    EXPECT_EQ(set.getBestTreeStrings(2), std::vector<std::string>(expected.begin(), expected.begin() + 2));
    EXPECT_EQ(set.getBestScores(3), (std::vector<double>{-10, -10, -10}));
    // removal of the worst and of a named topology keep the map and the entries together
    set.removeWorstTree();
    // The worst entry, tree 2, is gone by now. Removal by name takes the canonical string, not the
    // tree as it was offered.
    set.removeCandidateTree(set.convertTreeString(distinct_tree(1)));
    EXPECT_EQ(set.getBestTreeStrings(0), (std::vector<std::string>{distinct_tree(3), distinct_tree(0)}));
    EXPECT_EQ(set.topologies.size(), 2u);
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(set.topologies.empty());
    // Clearing drops the entries but keeps the capacity given to init.
    EXPECT_EQ(set.maxCandidates, 10);
}

TEST_F(CandidateSetTest, BestStringsAreBoundedByTheCapacity) {
    CandidateSet set(settings);
    set.init(nullptr, 4);
    for (int i = 0; i < 4; i++)
        set.update(distinct_tree(i), -i);
    EXPECT_EQ(set.getBestTreeStrings(0).size(), 4u);
    // Asking for more trees than there are gives what the pool holds, without padding.
    EXPECT_EQ(set.getBestTreeStrings(9).size(), 4u);
    // a capacity lowered below the size: n = 0 means the capacity, the scores all entries
    set.maxCandidates = 2;
    // Lowering the capacity by hand evicts nothing: four entries remain, and only the default
    // count of the tree strings follows the new value.
    EXPECT_EQ(set.getBestTreeStrings(0).size(), 2u);
    EXPECT_EQ(set.getBestScores(0).size(), 4u);
}

TEST_F(CandidateSetTest, RandomTopTreeDrawsAmongTheBest) {
    CandidateSet set(settings);
    set.init(nullptr, 10);
    for (int i = 0; i < 6; i++)
        set.update(distinct_tree(i), -i);
    std::map<std::string, int> drawn;
    for (int i = 0; i < 600; i++)
        drawn[set.getRandTopTree(3)]++;
    // The size is checked before the loop below, because operator[] would insert a missing tree
    // and hide that it was not drawn.
    EXPECT_EQ(drawn.size(), 3u);
    // An even draw gives about 200 of 600 to each tree with a standard deviation near 11.5, so the
    // bound of 120 lies about seven deviations below the mean.
    for (int i = 0; i < 3; i++)
        EXPECT_GT(drawn[distinct_tree(i)], 120) << i;
    // a pool smaller than n: every entry can come
    CandidateSet small(settings);
    small.init(nullptr, 10);
    for (int i = 0; i < 3; i++)
        small.update(distinct_tree(i), -i);
    std::set<std::string> all;
    for (int i = 0; i < 300; i++)
        all.insert(small.getRandTopTree(5));
    EXPECT_EQ(all.size(), 3u);
}

// Parents are handed out from a list of the best popSize trees, worst of them first. When the list
// runs out it is filled again from the pool as it then stands.
TEST_F(CandidateSetTest, ParentsComeWorstFirstAndRefillFromThePoolOfThatMoment) {
    CandidateSet set(settings);
    set.init(nullptr, 10);
    for (int i = 0; i < 7; i++)
        set.update(distinct_tree(i), -i);
    for (int rank = 5; rank >= 1; rank--)
        EXPECT_EQ(set.getNextCandTree(), distinct_tree(rank - 1)) << rank;
    // The five parents are used up here, so the next call refills. The five best are now trees 10,
    // 0, 1, 2 and 3: tree 3 is handed out at once, tree 2 waits at the back as the next, and the
    // new best sits at the front.
    set.update(distinct_tree(10), 5);
    EXPECT_EQ(set.getNextCandTree(), distinct_tree(3));
    EXPECT_EQ(set.parentTrees.back(), distinct_tree(2));
    EXPECT_EQ(set.parentTrees.front(), distinct_tree(10));
    // a small pool hands out what it has
    CandidateSet small(settings);
    small.init(nullptr, 10);
    small.update(distinct_tree(0), -1);
    small.update(distinct_tree(1), -2);
    // With two trees a round has two parents, and the third call starts the next round with the
    // worse one again.
    EXPECT_EQ(small.getNextCandTree(), distinct_tree(1));
    EXPECT_EQ(small.getNextCandTree(), distinct_tree(0));
    EXPECT_EQ(small.getNextCandTree(), distinct_tree(1));
}

TEST_F(CandidateSetTest, ProcessesShareTheBestTreesInTurn) {
    // Plain labels are enough, as shareOfProcess only divides the list it is given and needs no
    // pool.
    std::vector<std::string> best;
    for (int i = 1; i <= 10; i++)
        best.push_back("tree" + std::to_string(i));
    std::vector<std::vector<std::string>> expected = {{"tree1", "tree5", "tree9"},
                                                      {"tree2", "tree6", "tree10"},
                                                      {"tree3", "tree7"},
                                                      {"tree4", "tree8"}};
    // Process r of 4 takes the zero-based positions r, r + 4, r + 8 and so on below 10: rank 1
    // gets positions 1, 5 and 9, which are tree2, tree6 and tree10.
    for (int rank = 0; rank < 4; rank++)
        EXPECT_EQ(CandidateSet::shareOfProcess(best, 10, rank, 4), expected[rank]) << rank;
    // fewer trees than asked for: the share stops at the pool
    EXPECT_EQ(CandidateSet::shareOfProcess(std::vector<std::string>(best.begin(), best.begin() + 3), 4, 3, 4),
              std::vector<std::string>{});
    // one process takes the best n
    CandidateSet set(settings);
    set.init(nullptr, 10);
    for (int i = 0; i < 6; i++)
        set.update(distinct_tree(i), -i);
    std::vector<std::string> four = set.getBestTreeStringsForProcess(4);
    EXPECT_EQ(four, set.getBestTreeStrings(4));
}

TEST_F(CandidateSetTest, BestCandidateCopyCarriesTreesOnly) {
    CandidateSet set(settings);
    set.init(nullptr, 10);
    set.update(distinct_tree(0), -10);
    set.update(distinct_tree(1), -10);
    set.update(distinct_tree(2), -30);
    set.update(distinct_tree(3), -5);
    // 7 differs from both the pool's capacity of 10 and the fixture's 20, so the check on the copy
    // shows that its capacity comes from this setting.
    set.settings.max_pop_size = 7;
    CandidateSet copy = set.getBestCandidateTrees(3);
    EXPECT_EQ(copy.size(), 3u);
    // The copy has entries but no topology map, so the rule that both have the same size does not
    // hold for it.
    EXPECT_TRUE(copy.topologies.empty());
    EXPECT_EQ(copy.maxCandidates, 7);
    EXPECT_EQ(copy.aln, nullptr);
    // Trees 0 and 1 tie at -10, so this also checks that copying keeps the order of equal scores:
    // 3, 1, 0.
    EXPECT_EQ(copy.getBestTreeStrings(0), set.getBestTreeStrings(3));
    EXPECT_EQ(set.getBestCandidateTrees(0).size(), 4u);
    // a copy into another pool keeps that pool's capacity
    CandidateSet other(settings);
    other.init(nullptr, 200);
    // The splits are counted before initTrees so that there are splits and a tree count to carry
    // over.
    set.computeSplitOccurences(0.9);
    other.initTrees(set);
    EXPECT_EQ(other.maxCandidates, 200);
    EXPECT_EQ(other.getBestTreeStrings(0), set.getBestTreeStrings(0));
    EXPECT_EQ(other.topologies, set.topologies);
    EXPECT_EQ(other.candSplits.size(), set.candSplits.size());
    EXPECT_EQ(other.getNumTree(), 4);
    // Compares pointers, not contents: the copied pool must hold Split objects of its own rather
    // than share those of the source.
    EXPECT_NE(other.candSplits.begin()->first, set.candSplits.findSplit(other.candSplits.begin()->first));
}

// Split counts over the pool against bipartitions counted on name sets by the test: 99 of
// 100 trees hold the cherry (0,1), which is stable at the threshold 1 (99 %).
TEST_F(CandidateSetTest, SplitOccurrencesAreCountsOverThePool) {
    std::mt19937 rng(11);
    const int ntaxa = 8;
    std::unique_ptr<Alignment> aln = named_sequences(ntaxa);
    CandidateSet set(settings);
    set.init(aln.get(), 200);
    std::map<std::string, int> reference;
    // Written with bare ids because `reference` is filled after the labels are set. Before that,
    // bipartitions names the taxa t0, t1 and so on, which is why the test for the wanted trees
    // below uses the t form.
    const std::string CHERRY01 = "2,3,4,5,6,7,"; // the side of (0,1) without taxon 0
    while (set.size() < 100) {
        random_newick::Tree tree = random_newick::random_tree(ntaxa, rng);
        std::set<std::string> keys;
        for (auto &bip : tree.bipartitions())
            keys.insert(bip.first);
        for (int t = 0; t < ntaxa; t++)
            tree.labels.push_back(std::to_string(t));
        // True for a tree with the cherry while the pool has fewer than 99 trees, and for a tree
        // without it once the pool has 99; this gives exactly 99 of 100.
        bool wanted = keys.count("t2,t3,t4,t5,t6,t7,") != (set.size() == 99);
        // An unwanted tree is not offered at all, and a repeated topology returns -1. Both are
        // skipped before the reference count, so that counts accepted trees only. The cast comes
        // before the minus because size() is unsigned.
        if (!wanted || set.update(tree.newick(), -static_cast<double>(set.size())) < 0)
            continue;
        for (auto &bip : tree.bipartitions())
            reference[bip.first]++;
    }
    ASSERT_EQ(reference[CHERRY01], 99);
    int stable = 0;
    for (auto &entry : reference) {
        // Each name in a key is followed by a comma, so the number of commas is the number of taxa
        // on that side.
        int side = static_cast<int>(std::count(entry.first.begin(), entry.first.end(), ','));
        // Splits with a single taxon on one side occur in any tree and say nothing about
        // stability, so they are left out.
        stable += entry.second >= 99 && std::min(side, ntaxa - side) > 1;
    }
    int old_verbose = verbose_mode;
    verbose_mode = VB_MED;
    testing::internal::CaptureStdout();
    set.computeSplitOccurences(1.0);
    std::string line = testing::internal::GetCapturedStdout();
    verbose_mode = old_verbose;
    std::ostringstream expected;
    // An unrooted binary tree of 8 taxa has 8 - 3 = 5 inner branches, so one stable split makes
    // the line start with 20 %.
    expected << 100.0 * stable / (ntaxa - 3) << " % of the splits are stable (support threshold 1 from 100 trees)\n";
    EXPECT_EQ(line, expected.str());
    EXPECT_EQ(set.getNumTree(), 100);
    // the stored splits, turned to the side without taxon 0, against the reference
    std::map<std::string, int> counted;
    for (auto &entry : set.candSplits) {
        // Works on a copy, because inverting the stored split would change a key of the map while
        // it is being read.
        Split side(*entry.first);
        // A split can be stored as either of its two sides; turning it to the side without taxon 0
        // makes it comparable with the reference keys.
        if (side.containTaxon(0))
            side.invert();
        IntVector ids;
        side.getTaxaList(ids);
        std::string key;
        for (int id : ids)
            key += std::to_string(id) + ",";
        counted[key] = entry.second;
        // The weight is the share of trees with the split: 0.99 for the one that separates (0,1).
        EXPECT_DOUBLE_EQ(entry.first->getWeight(), entry.second / 100.0);
    }
    // Comparing whole maps finds a missing split, an extra one and a wrong count.
    EXPECT_EQ(counted, reference);
}

// The threshold is inclusive, and the percentage is taken over the inner branches that the number
// of sequences allows, three for six sequences.
TEST_F(CandidateSetTest, StableShareLineNamesTheThresholdGiven) {
    // {2,3} in three of four trees, {4,5} in two, every other split in one
    std::vector<std::string> trees = {"(0,1,((2,3),(4,5)));", "(0,2,((1,3),(4,5)));", "(0,4,((1,5),(2,3)));",
                                      "(0,5,((1,4),(2,3)));"};
    struct Case {
        int sequences;
        double threshold;
        std::string line;
    };
    // At 0.75 only {2,3} counts, 1 of 3; at 0.5 {4,5} joins it, 2 of 3; at 1 none is left. With
    // three sequences there are 3 - 3 = 0 inner branches to divide by, and nothing is printed.
    std::vector<Case> cases = {
        {6, 0.75, "33.3333 % of the splits are stable (support threshold 0.75 from 4 trees)\n"},
        {6, 0.5, "66.6667 % of the splits are stable (support threshold 0.5 from 4 trees)\n"},
        {6, 1.0, "0 % of the splits are stable (support threshold 1 from 4 trees)\n"},
        {3, 0.5, ""}, // no share of the inner branches for three sequences
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.threshold);
        std::unique_ptr<Alignment> aln = named_sequences(c.sequences);
        CandidateSet set(settings);
        set.init(aln.get(), 10);
        // Each tree must be accepted, or the shares of 3/4 and 2/4 would no longer hold.
        for (size_t i = 0; i < trees.size(); i++)
            ASSERT_GT(set.update(trees[i], -static_cast<double>(i)), 0);
        int old_verbose = verbose_mode;
        verbose_mode = VB_MED;
        testing::internal::CaptureStdout();
        set.computeSplitOccurences(c.threshold);
        std::string line = testing::internal::GetCapturedStdout();
        // The same call at the lowest verbosity must print nothing. The check on it is an EXPECT,
        // so a failure still reaches the line that restores the global level.
        verbose_mode = VB_MIN;
        testing::internal::CaptureStdout();
        set.computeSplitOccurences(c.threshold);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        verbose_mode = old_verbose;
        EXPECT_EQ(line, c.line);
    }
}

TEST_F(CandidateSetTest, TreesAndScoresGoToTwoFiles) {
    std::string prefix = ::testing::TempDir() + "pool";
    settings.out_prefix = prefix.c_str();
    CandidateSet set(settings);
    set.init(nullptr, 10);
    set.update(CHERRIES, -1234.56789012345678);
    set.update(RIVAL, -99.5);
    set.printTrees("ditrees");
    std::ifstream trees(prefix + ".ditrees"), scores(prefix + ".ditrees_lh");
    std::stringstream tree_text, score_text;
    tree_text << trees.rdbuf();
    score_text << scores.rdbuf();
    // The file holds canonical topologies, not the strings offered, with the best tree first
    // although it was added last.
    EXPECT_EQ(tree_text.str(), set.convertTreeString(RIVAL) + "\n" + set.convertTreeString(CHERRIES) + "\n");
    // One score per line in the order of the trees, with 15 significant digits:
    // -1234.56789012345678 becomes -1234.56789012346.
    EXPECT_EQ(score_text.str(), "-99.5\n-1234.56789012346\n");
}

TEST_F(CandidateSetTest, CheckpointRestoresRanksAndScoresWithAnyNtop) {
    CandidateSet set(settings);
    set.init(nullptr, 20);
    // Chosen to strain the round trip: a fraction without an exact decimal form, the lowest finite
    // double, and three equal scores. Trees 1, 2 and 6 tie, so they must come back in the order 6,
    // 2, 1.
    std::vector<double> scores = {-1e-3 / 3, -10.1234567890123456, -10.1234567890123456, -7, -1.7976931348623157e308,
                                  -3.25, -10.1234567890123456};
    for (size_t i = 0; i < scores.size(); i++)
        ASSERT_GT(set.update(distinct_tree(static_cast<int>(i)), scores[i]), 0);
    Checkpoint checkpoint;
    set.setCheckpoint(&checkpoint);
    set.saveCheckpoint();
    // seven elements, no more
    int elements = 0;
    // rfind with position 0 tests for the prefix; the count entry shares it and is left out.
    for (auto &entry : checkpoint)
        elements += entry.first.rfind("CandidateSet!", 0) == 0 && entry.first != "CandidateSet!count";
    EXPECT_EQ(elements, 7);
    EXPECT_FALSE(checkpoint.hasKey("CandidateSet!7"));
    // A limit of 5 is below the seven saved entries and they must still all come back: the limit
    // applies when saving, not when restoring.
    for (int ntop : {20, 5, 100}) {
        SCOPED_TRACE("ntop " + std::to_string(ntop));
        settings.num_top_init_trees = ntop;
        CandidateSet restored(settings);
        restored.init(nullptr, 20);
        restored.setCheckpoint(&checkpoint);
        restored.restoreCheckpoint();
        EXPECT_EQ(restored.getBestTreeStrings(0), set.getBestTreeStrings(0));
        std::vector<double> a = restored.getBestScores(0), b = set.getBestScores(0);
        // Must stop the test on a mismatch, since the loop below indexes both vectors. The scores
        // there are compared exactly, without a tolerance.
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++)
            EXPECT_EQ(a[i], b[i]) << i;
        EXPECT_EQ(restored.topologies, set.topologies);
    }
    // fewer saved than the pool holds: the best --ntop
    set.settings.num_top_init_trees = 3;
    // A new checkpoint, so that elements of the earlier save of seven trees cannot be read back.
    Checkpoint small;
    set.setCheckpoint(&small);
    set.saveCheckpoint();
    CandidateSet restored(settings);
    restored.init(nullptr, 20);
    restored.setCheckpoint(&small);
    restored.restoreCheckpoint();
    EXPECT_EQ(restored.getBestTreeStrings(0), set.getBestTreeStrings(3));
    // a checkpoint without the set restores nothing
    Checkpoint none;
    // This pool is not even initialised: restoring from a checkpoint without its entries has to
    // leave it empty rather than fail.
    CandidateSet nothing(settings);
    nothing.setCheckpoint(&none);
    nothing.restoreCheckpoint();
    EXPECT_TRUE(nothing.empty());
}

} // namespace

namespace {

// Entries are re-evaluated with optimised branch lengths; only a higher log-likelihood
// replaces what is stored.
TEST(CandidateSetRecomputeTest, OnlyImprovedEntriesChange) {
    morvanetree_test::searchSettings(5);
    std::ostringstream text;
    // t0 and t1 differ in one column, as do t2 and t3, while t0 and t2 differ in ten of 18. The
    // data therefore clearly favour the split of {t0,t1} from {t2,t3}.
    const char *rows[] = {"t0 AACCAACCGTACGTAAAA", "t1 AACCAACGGTACGTAAAA", "t2 CCAACCAAGTACGAAACA",
                          "t3 CCAACCAAGTTCGAAACA"};
    text << "4 18\n";
    for (const char *row : rows)
        text << row << "\n";
    Alignment *aln = morvanetree_test::alignmentFromText(text.str(), "recompute");
    morvanetree_test::SearchFixture fixture(aln, "((t0,t1),t2,t3);", "JC");
    MorvaneTree &tree = *fixture.tree;
    // These are the three possible unrooted topologies of four taxa. The equal lengths of 0.5 are
    // far from fitting the data, so optimising must change them.
    const std::vector<std::string> quartets = {"((t0:0.5,t1:0.5):0.5,t2:0.5,t3:0.5);",
                                               "((t0:0.5,t2:0.5):0.5,t1:0.5,t3:0.5);",
                                               "((t0:0.5,t3:0.5):0.5,t1:0.5,t2:0.5);"};
    // Each quartet is read into the tree and written back, so the pool gets strings in the form
    // the tree itself writes, and a later text comparison shows real changes only.
    std::vector<std::string> strings;
    for (const std::string &q : quartets) {
        std::istringstream in(q);
        bool rooted = false;
        // The old nodes are released before the next tree is read, and the new leaves are then
        // tied to the alignment again.
        tree.freeNode();
        tree.readTree(in, rooted);
        tree.setAlignment(aln);
        strings.push_back(tree.getTreeString());
    }
    CandidateSet &pool = tree.candidateTrees;
    pool.clear();
    // Far below what 18 columns can give, so this entry and the third are certain to improve. The
    // second has 1.0, and the log-likelihood of discrete data cannot exceed 0.
    pool.update(strings[0], -1e9);
    pool.update(strings[1], 1.0); // above any log-likelihood: kept
    pool.update(strings[2], -2e9);
    pool.recomputeLoglOfAllTrees(tree);
    ASSERT_EQ(pool.size(), 3u);
    // Ranks change with the new scores, so entries are looked up by topology and not by position.
    std::map<std::string, std::pair<double, std::string>> by_topology;
    for (auto &entry : pool)
        by_topology[entry.second.topology] = {entry.second.score, entry.second.tree};
    EXPECT_EQ(by_topology[pool.convertTreeString(strings[1])].first, 1.0);
    // The text must be untouched too: optimised lengths may not be stored beside a score that was
    // kept.
    EXPECT_EQ(by_topology[pool.convertTreeString(strings[1])].second, strings[1]);
    for (int i : {0, 2}) {
        auto &[score, tree_string] = by_topology[pool.convertTreeString(strings[i])];
        EXPECT_GT(score, -1e6);
        EXPECT_NE(tree_string, strings[i]);
        // the stored score is that of the stored tree
        tree.readTreeString(tree_string);
        // Partial likelihoods kept from the previous tree do not fit the one just read, so they
        // are dropped before the likelihood is computed afresh.
        tree.clearAllPartialLH();
        // The tolerance is relative: a score of -100 may differ by 1e-4.
        EXPECT_NEAR(tree.computeLikelihood(), score, 1e-6 * std::fabs(score));
    }
    // the best of the two real scores is the tree of the aligned cherries (t0,t1)
    EXPECT_GT(by_topology[pool.convertTreeString(strings[0])].first,
              by_topology[pool.convertTreeString(strings[2])].first);
}

} // namespace

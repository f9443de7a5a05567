// Saved library trees, the list of best distinct trees, the inner-node order, and the
// bipartitions with the relative Robinson-Foulds distance between two trees. Trees come from
// Newick texts and random NNIs; every result is checked against splits counted here by a plain
// walk over the tree records or over the Newick text, the distances also against the program's
// own Robinson-Foulds count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ell/ell.h"
#include "tests/ell/ell_fixture.h"
#include "tree/plain/mtree.h"
#include "utils/params.h"

namespace {

// A random unrooted binary Newick tree on t1..tn (random joining, random child order).
std::string randomNewick(int n, std::mt19937 &rng) {
    std::vector<std::string> parts;
    for (int i = 1; i <= n; i++)
        parts.push_back("t" + std::to_string(i));
    std::shuffle(parts.begin(), parts.end(), rng);
    while (parts.size() > 3) {
        std::uniform_int_distribution<size_t> pick(0, parts.size() - 1);
        size_t a = pick(rng), b = pick(rng);
        while (b == a)
            b = pick(rng);
        std::string joined = "(" + parts[a] + ":0.1," + parts[b] + ":0.2)";
        if (a < b)
            std::swap(a, b);
        parts.erase(parts.begin() + a);
        parts.erase(parts.begin() + b);
        parts.push_back(joined);
    }
    return "(" + parts[0] + ":0.1," + parts[1] + ":0.1," + parts[2] + ":0.1);";
}

// An instance holding a tree on t1..tn and nothing else; later trees on the same names reuse
// the tip numbers.
struct TreeOnly {
    ellInstance *tr = nullptr;
    explicit TreeOnly(const std::string &newick) {
        ellInstanceAttributes attr{ELL_GAMMA, 0, 0, 0, 7, 1};
        tr = ellCreateInstance(&attr);
        load(newick);
    }
    ~TreeOnly() { ellDestroyInstance(tr); }
    TreeOnly(const TreeOnly &) = delete;
    TreeOnly &operator=(const TreeOnly &) = delete;
    void load(const std::string &newick) {
        ellNewickTree *nt = ellNewickParseString(newick.c_str());
        ASSERT_NE(nt, nullptr) << newick;
        ellTreeInitTopologyNewick(tr, nt, 0);
        ellNewickParseDestroy(&nt);
    }
    nodeptr innerBranch(std::mt19937 &rng) const {
        std::vector<nodeptr> inner;
        for (int i = tr->mxtips + 1; i <= 2 * tr->mxtips - 2; i++) {
            nodeptr p = tr->nodep[i];
            for (int k = 0; k < 3; k++, p = p->next)
                if (!isTip(p->back->number, tr->mxtips))
                    inner.push_back(p);
        }
        return inner[std::uniform_int_distribution<size_t>(0, inner.size() - 1)(rng)];
    }
};

// The tips behind record p (away from p's node), as tip numbers.
void tipsBehind(const ellInstance *tr, nodeptr p, std::set<int> &out) {
    nodeptr q = p->back;
    if (isTip(q->number, tr->mxtips)) {
        out.insert(q->number);
        return;
    }
    tipsBehind(tr, q->next, out);
    tipsBehind(tr, q->next->next, out);
}

// The tree's inner splits, each as the side without tip 1, read from the records.
std::set<std::set<int>> recordSplits(const ellInstance *tr) {
    std::set<std::set<int>> result;
    for (int i = tr->mxtips + 1; i <= 2 * tr->mxtips - 2; i++) {
        nodeptr p = tr->nodep[i];
        for (int k = 0; k < 3; k++, p = p->next) {
            if (isTip(p->back->number, tr->mxtips))
                continue;
            std::set<int> side;
            tipsBehind(tr, p, side);
            if (side.count(1)) {
                std::set<int> other;
                for (int t = 1; t <= tr->mxtips; t++)
                    if (!side.count(t))
                        other.insert(t);
                side = other;
            }
            result.insert(side);
        }
    }
    return result;
}

// The same splits read from a snapshot's links.
void linkTips(const topology *tpl, int index, std::set<int> &out) {
    const struct link &l = tpl->links[index];
    if (!l.firstChild) {
        out.insert(l.q->number);
        return;
    }
    for (int c = l.firstChild; c; c = tpl->links[c].nextSibling)
        linkTips(tpl, c, out);
}

std::set<std::set<int>> snapshotSplits(const topology *tpl, int mxtips) {
    std::set<std::set<int>> result;
    for (int i = 0; i < tpl->linkCount; i++) {
        std::set<int> side;
        linkTips(tpl, i, side);
        if (side.size() < 2 || static_cast<int>(side.size()) > mxtips - 2)
            continue;
        if (side.count(1)) {
            std::set<int> other;
            for (int t = 1; t <= mxtips; t++)
                if (!side.count(t))
                    other.insert(t);
            side = other;
        }
        result.insert(side);
    }
    return result;
}

// Every record's back link and branch values, to compare a restored tree bitwise.
struct TreeState {
    std::vector<nodeptr> backs;
    std::vector<std::vector<double>> values;
    explicit TreeState(const ellInstance *tr) {
        for (int i = 1; i <= 2 * tr->mxtips - 2; i++) {
            nodeptr p = tr->nodep[i];
            do {
                backs.push_back(p->back);
                values.emplace_back(p->branchValue, p->branchValue + ELL_NUM_BRANCHES);
                p = p->next;
            } while (p != tr->nodep[i]);
        }
    }
    bool operator==(const TreeState &o) const { return backs == o.backs && values == o.values; }
};

// ---------------------------------------------------------------------------------------
// Snapshots and topology order
// ---------------------------------------------------------------------------------------

TEST(EllTopology, EqualUnrootedTreesGiveEqualSnapshotsWhateverTheOrderOrStart) {
    TreeOnly t("((t1:0.1,t2:0.1):0.1,(t3:0.1,t4:0.1):0.1,(t5:0.1,t6:0.1):0.1);");
    topology *a = setupTopol(6), *b = setupTopol(6);
    saveTree(t.tr, a, 1);
    EXPECT_EQ(a->links[0].p->number, 1);
    EXPECT_EQ(a->linkCount, 9);
    // Child order reversed, and the start on an inner ring record.
    t.load("((t6:0.1,t5:0.1):0.1,(t4:0.1,t3:0.1):0.1,(t2:0.1,t1:0.1):0.1);");
    for (int k = t.tr->mxtips + 1; k <= 2 * t.tr->mxtips - 2; k++) {
        t.tr->start = t.tr->nodep[k]->next;
        saveTree(t.tr, b, 1);
        EXPECT_EQ(ell_compare_topologies(a, b), 0);
        EXPECT_EQ(b->start, t.tr->start);
    }
    // Another topology orders on one side, consistently both ways.
    t.load("((t1:0.1,t3:0.1):0.1,(t2:0.1,t4:0.1):0.1,(t5:0.1,t6:0.1):0.1);");
    saveTree(t.tr, b, 1);
    const int ab = ell_compare_topologies(a, b), ba = ell_compare_topologies(b, a);
    EXPECT_NE(ab, 0);
    EXPECT_EQ(ab > 0, ba < 0);
    freeTopol(a);
    freeTopol(b);
}

TEST(EllTopology, TheOrderIsAStrictOrderThatSeparatesExactlyTheDistinctTopologies) {
    std::mt19937 rng(3);
    TreeOnly t(randomNewick(7, rng));
    std::vector<topology *> snaps;
    std::vector<std::set<std::set<int>>> splits;
    for (int i = 0; i < 60; i++) {
        t.load(randomNewick(7, rng));
        topology *s = setupTopol(7);
        saveTree(t.tr, s, 1);
        EXPECT_EQ(snapshotSplits(s, 7), recordSplits(t.tr));
        snaps.push_back(s);
        splits.push_back(recordSplits(t.tr));
    }
    for (size_t i = 0; i < snaps.size(); i++)
        for (size_t j = 0; j < snaps.size(); j++) {
            const int c = ell_compare_topologies(snaps[i], snaps[j]);
            EXPECT_EQ(c == 0, splits[i] == splits[j]) << i << " " << j;
            EXPECT_EQ(c < 0, ell_compare_topologies(snaps[j], snaps[i]) > 0);
            for (size_t k = 0; k < snaps.size(); k++)
                if (c < 0 && ell_compare_topologies(snaps[j], snaps[k]) < 0) {
                    EXPECT_LT(ell_compare_topologies(snaps[i], snaps[k]), 0);
                }
        }
    for (topology *s : snaps)
        freeTopol(s);
}

TEST(EllTopology, TheSlotListKeepsTheBetterTreeAndRestoresItBitwise) {
    std::mt19937 rng(11);
    TreeOnly t(randomNewick(9, rng));
    t.tr->start = t.tr->nodep[1];
    topologyList list;
    initTL(&list, t.tr, 2);
    t.tr->likelihood = -100.0;
    saveTL(&list, t.tr, 0);
    const TreeState saved(t.tr);
    // Another tree with other values: a worse value leaves slot 0 alone.
    for (int i = 0; i < 5; i++)
        ellTopologyPerformNNI(t.tr, t.innerBranch(rng), 1 + i % 2);
    t.tr->nodep[3]->branchValue[0] = t.tr->nodep[3]->back->branchValue[0] = 0.42;
    t.tr->likelihood = -200.0;
    saveTL(&list, t.tr, 0);
    saveTL(&list, t.tr, 1);
    const TreeState other(t.tr);
    ASSERT_FALSE(other == saved);
    restoreTL(&list, t.tr, 0, ELL_NUM_BRANCHES);
    EXPECT_TRUE(TreeState(t.tr) == saved);
    EXPECT_EQ(t.tr->likelihood, -100.0);
    EXPECT_EQ(t.tr->start, t.tr->nodep[1]);
    restoreTL(&list, t.tr, 1, ELL_NUM_BRANCHES);
    EXPECT_TRUE(TreeState(t.tr) == other);
    // An empty list takes any tree again.
    resetTL(&list);
    t.tr->likelihood = -1e6;
    saveTL(&list, t.tr, 0);
    EXPECT_EQ(list.slots[0]->likelihood, -1e6);
    freeTL(&list);
}

// ---------------------------------------------------------------------------------------
// Best-tree list against a plain list of split sets
// ---------------------------------------------------------------------------------------

struct PlainEntry {
    std::set<std::set<int>> splits;
    double likelihood;
};

// The rank the list gives a tree, or 0 when it refuses it; the plain list changes the same way.
int plainOffer(std::vector<PlainEntry> &held, int keep, const std::set<std::set<int>> &splits, double likelihood) {
    auto same = std::find_if(held.begin(), held.end(), [&](const PlainEntry &e) { return e.splits == splits; });
    if (same != held.end()) {
        held.erase(same);
    } else {
        const bool full = static_cast<int>(held.size()) >= keep;
        if (full && likelihood < held.back().likelihood)
            return 0;
        if (full)
            held.pop_back();
    }
    size_t pos = 0;
    while (pos < held.size() && held[pos].likelihood > likelihood)
        pos++;
    held.insert(held.begin() + pos, PlainEntry{splits, likelihood});
    return static_cast<int>(pos) + 1;
}

void expectListEquals(const bestTreeList &bt, const std::vector<PlainEntry> &held, int mxtips) {
    ASSERT_EQ(bt.validCount, static_cast<int>(held.size()));
    for (int i = 1; i <= bt.validCount; i++) {
        EXPECT_EQ(bt.byScore[i]->likelihood, held[i - 1].likelihood) << i;
        EXPECT_EQ(snapshotSplits(bt.byScore[i], mxtips), held[i - 1].splits) << i;
        EXPECT_EQ(bt.byScore[i]->scoreRank, i);
        EXPECT_EQ(bt.byTopology[i]->topologyRank, i);
        EXPECT_EQ(bt.byTopology[bt.byScore[i]->topologyRank], bt.byScore[i]);
        if (i > 1) {
            EXPECT_LT(ell_compare_topologies(bt.byTopology[i - 1], bt.byTopology[i]), 0);
        }
    }
    const bool full = bt.validCount == bt.keepCount;
    EXPECT_EQ(bt.worstLikelihood, full ? held.back().likelihood : ELL_LOGL_UNSET);
}

TEST(EllBestTrees, TheListHoldsTheBestDistinctTopologiesInBothOrders) {
    // 6 taxa have 105 topologies: a walk of random NNIs meets many of them again.
    std::mt19937 rng(5);
    TreeOnly t(randomNewick(6, rng));
    bestTreeList bt;
    memset(&bt, 0, sizeof bt);
    ASSERT_EQ(initBestTree(&bt, 20, 6), 20);
    std::vector<PlainEntry> held;
    std::uniform_real_distribution<double> value(-120.0, -100.0);
    int rejected = 0, replacedHeld = 0;
    for (int i = 0; i < 400; i++) {
        ellTopologyPerformNNI(t.tr, t.innerBranch(rng), 1 + static_cast<int>(rng() % 2));
        t.tr->start = t.tr->nodep[1 + static_cast<int>(rng() % 6)];
        // Some values repeat, so that ties meet the rule that the newer tree goes first.
        t.tr->likelihood = i % 7 == 0 ? -110.0 : value(rng);
        const auto splits = recordSplits(t.tr);
        const bool wasHeld = std::any_of(held.begin(), held.end(), [&](const PlainEntry &e) { return e.splits == splits; });
        const int expected = plainOffer(held, 20, splits, t.tr->likelihood);
        rejected += expected == 0;
        replacedHeld += wasHeld;
        ASSERT_EQ(saveBestTree(&bt, t.tr, 1), expected) << "offer " << i;
        expectListEquals(bt, held, 6);
        if (expected == 1) {
            EXPECT_EQ(bt.bestLikelihood, t.tr->likelihood);
        }
    }
    // The walk did meet every case.
    EXPECT_GT(rejected, 20);
    EXPECT_GT(replacedHeld, 20);

    // A smaller capacity cuts the list to its best trees; a capacity below 1 empties it.
    EXPECT_EQ(initBestTree(&bt, 5, 6), 5);
    held.resize(5);
    expectListEquals(bt, held, 6);
    EXPECT_EQ(initBestTree(&bt, 50, 6), 20);
    EXPECT_EQ(bt.validCount, 5);
    EXPECT_EQ(bt.worstLikelihood, ELL_LOGL_UNSET);
    EXPECT_EQ(initBestTree(&bt, -3, 6), 3);
    EXPECT_EQ(bt.validCount, 0);
    EXPECT_EQ(initBestTree(&bt, 0, 6), 1);
    resetBestTree(&bt);
    EXPECT_EQ(bt.bestLikelihood, ELL_LOGL_UNSET);
    freeBestTree(&bt);
}

// ---------------------------------------------------------------------------------------
// Inner-node order
// ---------------------------------------------------------------------------------------

TEST(EllNodeOrder, TheInnerTableFollowsThePreorderFromTipOne) {
    std::mt19937 rng(9);
    for (int n : {4, 7, 20}) {
        TreeOnly t(randomNewick(n, rng));
        t.tr->start = t.tr->nodep[n];
        nodeRectifier(t.tr);
        EXPECT_EQ(t.tr->start, t.tr->nodep[1]);
        EXPECT_EQ(t.tr->nodep[n + 1], t.tr->nodep[1]->back);
        // Preorder with an explicit stack: a node, then the subtree behind its next, then the
        // one behind its next next.
        std::vector<nodeptr> expected, stack = {t.tr->nodep[1]->back};
        while (!stack.empty()) {
            nodeptr p = stack.back();
            stack.pop_back();
            if (isTip(p->number, n))
                continue;
            expected.push_back(p);
            stack.push_back(p->next->next->back);
            stack.push_back(p->next->back);
        }
        std::set<int> seen;
        for (int k = n + 1; k <= 2 * n - 2; k++) {
            nodeptr p = t.tr->nodep[k];
            ASSERT_FALSE(isTip(p->number, n));
            EXPECT_TRUE(seen.insert(p->number).second) << "node " << p->number << " twice";
            EXPECT_EQ(p, expected[k - n - 1]) << n;
        }
        EXPECT_EQ(static_cast<int>(seen.size()), n - 2);
    }
}

// ---------------------------------------------------------------------------------------
// Bipartitions and the convergence test
// ---------------------------------------------------------------------------------------

// Splits of two Newick trees that the other lacks, counted from the texts.
int plainRobinsonFoulds(const std::string &a, const std::string &b) {
    const auto sa = ell_test::PlainTree(a).splits(), sb = ell_test::PlainTree(b).splits();
    int rf = 0;
    for (const auto &s : sa)
        rf += !sb.count(s);
    for (const auto &s : sb)
        rf += !sa.count(s);
    return rf;
}

// The program's own Robinson-Foulds count of two Newick trees on the same taxa.
double programRobinsonFoulds(const std::string &a, const std::string &b) {
    Params &params = Params::getInstance();
    const bool savedNormalize = params.normalize_tree_dist;
    params.normalize_tree_dist = false;
    MTree reference;
    std::istringstream first(a), second(b);
    bool rooted = false;
    reference.readTree(first, rooted);
    DoubleVector dist;
    reference.computeRFDist(second, dist, false, true);
    params.normalize_tree_dist = savedNormalize;
    return dist.size() == 1 ? dist[0] : -1.0;
}

void enterTree(TreeOnly &t, unsigned int **vectors, unsigned int vectorLength, ellHashTable *h, int slot) {
    int count = 0;
    bitVectorInitravSpecial(vectors, t.tr->nodep[1]->back, t.tr->mxtips, vectorLength, h, slot, 4, nullptr, &count, 1,
                            false, false, 0);
    EXPECT_EQ(count, t.tr->mxtips - 3);
}

struct DistanceCase {
    int taxa;
    std::string first, second; // empty: random trees
    double expected;           // negative: the plain count decides
    unsigned vectorLength;
};

TEST(EllBipartitions, TheDistanceEqualsThePlainRobinsonFouldsCount) {
    const std::vector<DistanceCase> cases = {
        {5, "((t1,t2),t3,(t4,t5));", "((t1,t2),t4,(t3,t5));", 0.5, 1},
        {5, "((t1,t2),t3,(t4,t5));", "((t5,t4),t3,(t2,t1));", 0.0, 1},
        {6, "((t1,t2),(t3,t4),(t5,t6));", "((t1,t3),(t2,t5),(t4,t6));", 1.0, 1},
        {32, "", "", -1.0, 1},
        {33, "", "", -1.0, 2},
        {70, "", "", -1.0, 3},
    };
    std::mt19937 rng(17);
    for (const DistanceCase &c : cases) {
        for (int round = 0; round < 3; round++) {
            const std::string a = c.first.empty() ? randomNewick(c.taxa, rng) : c.first;
            std::string b = c.second.empty() ? a : c.second;
            TreeOnly t(a);
            unsigned int vectorLength = 0;
            unsigned int **vectors = initBitVector(t.tr->mxtips, &vectorLength);
            EXPECT_EQ(vectorLength, c.vectorLength);
            ellHashTable *h = ellHashInit(4 * t.tr->mxtips);
            enterTree(t, vectors, vectorLength, h, 0);
            EXPECT_EQ(h->entries, static_cast<unsigned>(c.taxa - 3));
            if (c.second.empty()) {
                // A few NNIs away from the first tree, written out for the plain count.
                TreeOnly moved(a);
                for (int k = 0; k < round * 3; k++)
                    ellTopologyPerformNNI(moved.tr, moved.innerBranch(rng), 1 + k % 2);
                partitionList pl{};
                ellTreeToNewick(moved.tr->treeText, moved.tr, &pl, moved.tr->start->back, false, true, false, false,
                                false, -2, false, false);
                b = moved.tr->treeText;
            }
            t.load(b);
            enterTree(t, vectors, vectorLength, h, 1);
            const double expected = c.expected >= 0 ? c.expected : plainRobinsonFoulds(a, b) / (2.0 * c.taxa - 6);
            EXPECT_DOUBLE_EQ(convergenceCriterion(h, t.tr->mxtips), expected) << a << " " << b;
            EXPECT_DOUBLE_EQ(plainRobinsonFoulds(a, b) / (2.0 * c.taxa - 6), expected);
            // The program's own count of the same two trees.
            EXPECT_DOUBLE_EQ(programRobinsonFoulds(a, b) / (2.0 * c.taxa - 6), expected) << a << " " << b;
            // The search's next cycle: slot 0 goes, the second tree's splits stay with bit 1 only.
            cleanupHashTable(h, 0);
            EXPECT_EQ(h->entries, static_cast<unsigned>(c.taxa - 3));
            for (unsigned k = 0; k < h->size; k++)
                for (ellHashItem *e = h->table[k]; e; e = e->next)
                    EXPECT_EQ(static_cast<bipartitionEntry *>(e->data)->treeVector[0], 2u);
            cleanupHashTable(h, 1);
            EXPECT_EQ(h->entries, 0u);
            freeBitVectors(vectors, 2 * t.tr->mxtips);
            free(vectors);
            ellHashDestroy(&h, ell_free_bipartition_entry);
            if (!c.first.empty())
                break;
        }
    }
}

TEST(EllBipartitions, CleaningASlotSharedByEveryEntryRemovesNothing) {
    std::mt19937 rng(23);
    const std::string a = randomNewick(12, rng);
    TreeOnly t(a);
    unsigned int vectorLength = 0;
    unsigned int **vectors = initBitVector(t.tr->mxtips, &vectorLength);
    ellHashTable *h = ellHashInit(4 * t.tr->mxtips);
    enterTree(t, vectors, vectorLength, h, 0);
    enterTree(t, vectors, vectorLength, h, 1);
    EXPECT_EQ(convergenceCriterion(h, t.tr->mxtips), 0.0);
    cleanupHashTable(h, 1);
    EXPECT_EQ(h->entries, 9u);
    // Each entry keeps bit 0 and its split, which equals one of the tree's splits.
    const auto splits = recordSplits(t.tr);
    for (unsigned k = 0; k < h->size; k++)
        for (ellHashItem *e = h->table[k]; e; e = e->next) {
            const bipartitionEntry *b = static_cast<bipartitionEntry *>(e->data);
            EXPECT_EQ(b->treeVector[0], 1u);
            std::set<int> side;
            for (int tip = 1; tip <= 12; tip++)
                if (b->bitVector[(tip - 1) / 32] & (1u << ((tip - 1) % 32)))
                    side.insert(tip);
            EXPECT_TRUE(splits.count(side));
        }
    freeBitVectors(vectors, 2 * t.tr->mxtips);
    free(vectors);
    ellHashDestroy(&h, ell_free_bipartition_entry);
}

} // namespace

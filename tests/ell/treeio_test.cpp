// Tree set-up from an alignment, from parsed Newick and at random, and the Newick writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "ell/ell.h"
#include "tests/ell/ell_fixture.h"

namespace {

// Feeds small taxon sets through the tree builders and judges the result by the Newick text
// written back, parsed again by PlainTree or compared as a string. Tests create an instance from a
// generated one-column PHYLIP alignment, add a zeroed partition list, build a topology and only
// then call the writer, which enters the tree at the node behind tr->start. Tip numbers, names and
// branch values are also read straight from the instance. The instance and the partition list are
// destroyed separately.
ellInstance *instanceWithTaxa(const std::vector<std::string> &names) {
    ellInstanceAttributes attr{ELL_GAMMA, 0, 0, 0, 42, 1};
    ellInstance *tr = ellCreateInstance(&attr);
    std::vector<char *> list(names.size() + 1, nullptr);
    std::string text = std::to_string(names.size()) + " 1\n";
    for (const auto &n : names)
        text += n + " A\n";
    ellAlignmentData *a = ellParsePHYLIPString(text.c_str(), static_cast<long>(text.size()));
    ellTreeInitTopologyForAlignment(tr, a);
    ellAlignmentDataDestroy(a);
    return tr;
}

// Zeroed memory leaves perGeneBranchLengths at 0, so slot 0 of a branch and the tree-wide
// fracchange decide lengths unless a test changes that. The pointer array has room for
// ELL_MAX_PARTITIONS entries, which lets a test add a second partition without reallocating.
partitionList *plainList() {
    partitionList *pl = static_cast<partitionList *>(calloc(1, sizeof(partitionList)));
    pl->partitionData = static_cast<PartitionData **>(calloc(ELL_MAX_PARTITIONS, sizeof(PartitionData *)));
    pl->numberOfPartitions = 1;
    pl->partitionData[0] = static_cast<PartitionData *>(calloc(1, sizeof(PartitionData)));
    return pl;
}

// Entering at tr->start->back puts the start tip last inside the outer parentheses. The text is
// copied out of tr->treeText, so a later call may overwrite that buffer without changing earlier
// results.
std::string newick(ellInstance *tr, partitionList *pl, bool lengths, bool names = true) {
    ellTreeToNewick(tr->treeText, tr, pl, tr->start->back, lengths, names, false, false, false, -2, false, false);
    return tr->treeText;
}

TEST(EllTreeIO, NewickFromParsedTreeKeepsKnownTaxaAndWritesLengths) {
    ellInstance *tr = instanceWithTaxa({"a", "b", "c", "d"});
    partitionList *pl = plainList();
    ellNewickTree *t = ellNewickParseString("((c:0.5,d:0.25):1.0,b:0.125,a:2);");
    // The outer level already has three children, so the call has to succeed on a tree that needs
    // no unrooting.
    ASSERT_TRUE(ellNewickUnroot(t));
    // With a factor of 1.0 the stored value is exp(-length) and the written length is -log(z), so
    // the parsed numbers should come back unchanged.
    tr->fracchange = 1.0;
    ellTreeInitTopologyNewick(tr, t, 0);
    // known taxa keep their numbers: a is tip 1, the entry point
    EXPECT_EQ(tr->start, tr->nodep[1]);
    EXPECT_STREQ(tr->nameList[1], "a");
    // three items inside the outer parentheses, the last the start tip
    EXPECT_EQ(newick(tr, pl, false), "((c,d),b,a);\n");
    // Without names the tip numbers appear, and these follow the alignment order: c and d are 3
    // and 4, although they come first in the Newick text.
    EXPECT_EQ(newick(tr, pl, false, false), "((3,4),2,1);\n");

    // with lengths every branch gets 20 decimals of -log(z) * fracchange, the text ends ":0.0;"
    const std::string withLengths = newick(tr, pl, true);
    double c = 0, d = 0, cd = 0, b = 0, a = 0;
    char end[16] = {0};
    // Six conversions succeed only if names, nesting and order match the literal format. %15s fits
    // end[16] with its terminator and stops at white space, which is why the newline is checked on
    // its own.
    ASSERT_EQ(sscanf(withLengths.c_str(), "((c:%lf,d:%lf):%lf,b:%lf,a:%lf)%15s", &c, &d, &cd, &b, &a, end), 6)
        << withLengths;
    EXPECT_STREQ(end, ":0.0;");
    EXPECT_EQ(withLengths.back(), '\n');
    const double expected[] = {0.5, 0.25, 1.0, 0.125, 2.0};
    const double got[] = {c, d, cd, b, a};
    for (int i = 0; i < 5; i++)
        EXPECT_NEAR(got[i], expected[i], 1e-12 * expected[i]) << i;
    char piece[64];
    // Twenty decimals are enough to print the parsed b with the same digits again, so the exact
    // text can be searched for. Its size is the colon, "0." and 20 digits, 23 characters.
    snprintf(piece, sizeof(piece), ":%8.20f", b);
    EXPECT_NE(withLengths.find(piece), std::string::npos);
    EXPECT_EQ(std::string(piece).size(), 1 + 2 + 20u);

    // z of every branch: all 16 slots of both records
    nodeptr tipB = tr->nodep[2];
    for (int i = 0; i < ELL_NUM_BRANCHES; i++) {
        EXPECT_NEAR(tipB->branchValue[i], std::exp(-0.125), 1e-15);
        EXPECT_EQ(tipB->back->branchValue[i], tipB->branchValue[i]);
    }
    // The reset shows in slot 0 of both records, while slot 1 keeps the parsed exp(-0.125); it
    // can't be relied on to clear all the slots.
    resetBranches(tr);
    EXPECT_EQ(tipB->branchValue[0], ELL_BRANCH_VALUE_DEFAULT);
    EXPECT_EQ(tipB->back->branchValue[0], ELL_BRANCH_VALUE_DEFAULT);
    EXPECT_NEAR(tipB->branchValue[1], std::exp(-0.125), 1e-15);

    ellNewickParseDestroy(&t);
    ellPartitionsDestroy(nullptr, &pl);
    ellDestroyInstance(tr);
}

TEST(EllTreeIO, UnknownLeafRenumbersTipsInListOrder) {
    ellInstance *tr = instanceWithTaxa({"a", "b", "c", "d"});
    partitionList *pl = plainList();
    // Leaf e is not in the alignment and b is absent from the tree, so the alignment's numbering
    // can't be kept: c moves from tip 3 to tip 4.
    ellNewickTree *t = ellNewickParseString("((c,d),e,a);");
    ellTreeInitTopologyNewick(tr, t, 1);
    // pre-order with the last child first: a, e, then the pair d, c
    EXPECT_STREQ(tr->nameList[1], "a");
    EXPECT_STREQ(tr->nameList[2], "e");
    EXPECT_STREQ(tr->nameList[3], "d");
    EXPECT_STREQ(tr->nameList[4], "c");
    // Nothing in this test assigns fracchange, so the 1.0 has to come from the library calls.
    EXPECT_EQ(tr->fracchange, 1.0);
    EXPECT_EQ(tr->nodep[2]->branchValue[0], ELL_BRANCH_VALUE_DEFAULT);
    ell_test::PlainTree parsed(newick(tr, pl, false));
    // Four tips leave one inner branch. {c, d} and {a, e} describe the same split, and only one
    // side is listed.
    EXPECT_EQ(parsed.splits(), (std::set<std::set<std::string>>{{"c", "d"}}));
    ellNewickParseDestroy(&t);
    ellPartitionsDestroy(nullptr, &pl);
    ellDestroyInstance(tr);
}

TEST(EllTreeIO, LongNamesGrowTheTextBuffer) {
    std::vector<std::string> names;
    for (int i = 0; i < 5; i++)
        names.push_back(std::string(900, static_cast<char>('a' + i)));
    ellInstance *tr = instanceWithTaxa(names);
    partitionList *pl = plainList();
    tr->seed = 5;
    ellMakeRandomTree(tr);
    const std::string text = newick(tr, pl, false);
    // The names alone take 4500 characters, well past the 386 * 5 + 256 = 2186 of the default
    // size. The recorded length must also cover the terminating zero.
    EXPECT_GT(text.size(), static_cast<size_t>(386 * 5 + 256));
    EXPECT_GE(static_cast<size_t>(tr->treeStringLength), text.size() + 1);
    ell_test::PlainTree parsed(text);
    EXPECT_EQ(parsed.leafCount(), 5);
    for (const auto &name : parsed.leafName) {
        if (!name.empty()) {
            EXPECT_EQ(name.size(), 900u);
        }
    }
    ellPartitionsDestroy(nullptr, &pl);
    ellDestroyInstance(tr);
}

TEST(EllRandomTree, ReproducibleFromTheSeedAndBinary) {
    std::vector<std::string> names;
    for (int i = 1; i <= 12; i++)
        names.push_back("t" + std::to_string(i));
    partitionList *pl = plainList();
    std::set<std::set<std::set<std::string>>> topologies;
    for (long long seed : {1LL, 2LL, 3LL, 1LL}) {
        ellInstance *tr = instanceWithTaxa(names);
        // Replaces the 42 given at creation, so the topology depends on this value alone.
        tr->seed = seed;
        ellMakeRandomTree(tr);
        ell_test::PlainTree parsed(newick(tr, pl, false));
        EXPECT_EQ(parsed.leafCount(), 12);
        EXPECT_TRUE(parsed.isBinary());
        // An unrooted binary tree of n tips has n - 3 inner branches, here 12 - 3 = 9.
        EXPECT_EQ(parsed.splits().size(), 9u);
        topologies.insert(parsed.splits());
        ellDestroyInstance(tr);
    }
    // Four runs must give three topologies: the repeated seed 1 collapses in the set, and seeds 1,
    // 2 and 3 must differ from one another.
    EXPECT_EQ(topologies.size(), 3u);

    // the inner branches of a random tree, once each, and the tips behind every record
    {
        ellInstance *tr = instanceWithTaxa(names);
        tr->seed = 4;
        ellMakeRandomTree(tr);
        nodeptr *inner = ellGetInnerBranchEndPoints(tr);
        std::set<std::set<std::string>> sides;
        ell_test::PlainTree parsed(newick(tr, pl, false));
        for (int i = 0; i < 12 - 3; i++) {
            // Both ends must be inner nodes before the walk below, because the ring of a tip is a
            // single record whose next points to itself.
            ASSERT_FALSE(isTip(inner[i]->number, tr->mxtips));
            ASSERT_FALSE(isTip(inner[i]->back->number, tr->mxtips));
            std::set<std::string> side;
            // Collects the tips on one side of the branch. At an inner node only the two other
            // ring records are followed, never p->back, so the walk can't cross the branch it
            // started from.
            std::vector<nodeptr> todo = {inner[i]->back};
            while (!todo.empty()) {
                nodeptr p = todo.back();
                todo.pop_back();
                if (isTip(p->number, tr->mxtips)) {
                    side.insert(tr->nameList[p->number]);
                } else {
                    todo.push_back(p->next->back);
                    todo.push_back(p->next->next->back);
                }
            }
            EXPECT_EQ(countTips(inner[i]->back, tr->mxtips), static_cast<int>(side.size()));
            // A split can be named by either side, so the side without t1 is used, the form
            // splits() is compared in. For example {t1, t2} becomes t3 to t12.
            if (side.count("t1")) {
                std::set<std::string> other;
                for (const auto &n : names)
                    if (!side.count(n))
                        other.insert(n);
                side = other;
            }
            sides.insert(side);
        }
        // Equality also rules out repeats: a branch returned twice would leave at most 8 sets
        // against the 9 expected.
        EXPECT_EQ(sides, parsed.splits());
        // The array of end points belongs to the caller; the nodes it points to belong to the
        // instance.
        free(inner);
        ellDestroyInstance(tr);
    }

    // three tips: the star of the permuted tips, no branch drawn (only the permutation's draws)
    ellInstance *tr = instanceWithTaxa({"x", "y", "z"});
    tr->seed = 9;
    // randum advances the seed in place, so equal seeds at the end mean equal numbers of draws.
    // One extra draw for a branch would leave another value.
    long long seed = 9;
    for (int i = 0; i < 3; i++)
        randum(&seed);
    ellMakeRandomTree(tr);
    EXPECT_EQ(tr->seed, seed);
    ell_test::PlainTree star(newick(tr, pl, false));
    EXPECT_EQ(star.leafCount(), 3);
    EXPECT_TRUE(star.splits().empty());
    ellDestroyInstance(tr);
    ellPartitionsDestroy(nullptr, &pl);
}

TEST(EllTreeIO, PerPartitionBranchLengths) {
    ellInstance *tr = instanceWithTaxa({"a", "b", "c", "d"});
    partitionList *pl = plainList();
    pl->numberOfPartitions = 2;
    pl->perGeneBranchLengths = 1;
    // The entry must exist before the list is used, since numberOfPartitions already counts it.
    pl->partitionData[1] = static_cast<PartitionData *>(calloc(1, sizeof(PartitionData)));
    pl->partitionData[0]->fracchange = 2.0;
    pl->partitionData[1]->fracchange = 3.0;
    pl->partitionData[0]->partitionContribution = 0.25;
    pl->partitionData[1]->partitionContribution = 0.75;
    noderec record{};
    record.branchValue[0] = 0.5;
    record.branchValue[1] = 0.0; // clamped to 1e-15 below
    const double l0 = -std::log(0.5), l1 = -std::log(1e-15);
    // Here -2 asks for the sum over partitions, weighted by partitionContribution: about 0.693 * 2
    // * 0.25 + 34.539 * 3 * 0.75 = 78.06.
    EXPECT_NEAR(getBranchLength(tr, pl, -2, &record), l0 * 2.0 * 0.25 + l1 * 3.0 * 0.75, 1e-12);
    // A partition index selects that slot and its own fracchange, with no weighting: 34.539 * 3 is
    // about 103.6.
    EXPECT_NEAR(getBranchLength(tr, pl, 1, &record), l1 * 3.0, 1e-12);
    EXPECT_NEAR(getBranchLength(tr, pl, 0, &record), l0 * 2.0, 1e-12);
    // With the flag off, slot 0 and the tree's fracchange replace the partition values, giving
    // 0.693 * 4, about 2.77.
    pl->perGeneBranchLengths = 0;
    tr->fracchange = 4.0;
    EXPECT_NEAR(getBranchLength(tr, pl, -2, &record), l0 * 4.0, 1e-12);
    ellPartitionsDestroy(nullptr, &pl);
    ellDestroyInstance(tr);
}

} // namespace

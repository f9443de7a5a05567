/*
 * Exercises the split graph in two ways. The first tests build small graphs by hand from
 * zero-based taxon ids and compare weights, compatibility, distances, checkpoints and printed text
 * with values worked out on paper or by a brute-force check. The fixture tests write short tree,
 * NEXUS and taxon-set files, point the global settings at them and let the graph's constructor do
 * the loading, with its console output captured. Those settings are shared by the whole process,
 * so the fixture saves and restores them around each test. Fatal input errors are checked in a
 * child process that must exit with code 2.
 */
#include <map>
#include "tree/plain/splitgraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "nclextra/msetsblock.h"
#include "nclextra/nclconfig.h"
#include "tree/plain/mtreeset.h"
#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/random.h"
#include "tree/plain/msplitsblock.h"

namespace {

// The split is allocated on the heap because the graph stores pointers; each caller here passes
// the result straight to push_back. Taxon ids count from 0 and must stay below ntaxa.
Split *make_split(int ntaxa, double weight, std::initializer_list<int> taxa) {
    Split *sp = new Split(ntaxa, weight);
    for (int t : taxa)
        sp->addTaxon(t);
    return sp;
}

// Returning a set lets tests compare the members of a split without depending on the order in
// which getTaxaList delivers them.
std::set<int> ids_of(const Split &sp) {
    IntVector ids;
    sp.getTaxaList(ids);
    return std::set<int>(ids.begin(), ids.end());
}

// The blocks have to be created first, since the labels are added to sg.taxa. The position of a
// name in the list becomes its taxon id. An empty list just creates the blocks.
void label_taxa(SplitGraph &sg, std::initializer_list<const char *> names) {
    sg.createBlocks();
    for (const char *name : names)
        add_taxon_label(sg.taxa, name);
}

TEST(SplitGraphTest, WeightsCountsAndBoundary) {
    SplitGraph empty;
    // With no splits there is no largest weight, so a very low sentinel comes back, while the sum
    // is plainly 0. The number of taxa is taken from the splits, so asking an empty graph for it
    // trips an assertion.
    EXPECT_EQ(empty.maxWeight(), -1000000);
    EXPECT_EQ(empty.calcWeight(), 0.0);
    EXPECT_DEATH(empty.getNTaxa(), "size\\(\\) > 0");

    SplitGraph sg;
    // The sum is 1 + 2 + 4 + 0.5 = 7.5. The splits {0} and {5} cut off a single taxon, which gives
    // two trivial splits of total weight 1.5. These weights are exact in binary, so plain equality
    // is enough.
    sg.push_back(make_split(6, 1.0, {0}));
    sg.push_back(make_split(6, 2.0, {0, 1}));
    sg.push_back(make_split(6, 4.0, {0, 1, 2}));
    sg.push_back(make_split(6, 0.5, {5}));
    EXPECT_EQ(sg.calcWeight(), 7.5);
    EXPECT_EQ(sg.calcTrivialWeight(), 1.5);
    EXPECT_EQ(sg.maxWeight(), 4.0);
    EXPECT_EQ(sg.getNTrivialSplits(), 2);
    // the taxon set {1, 3} lies on both sides of {0,1} and {0,1,2} only
    Split set13(6, 0.0);
    set13.addTaxon(1);
    set13.addTaxon(3);
    // The two separating splits weigh 2 + 4 = 6. Both are internal, so the count of internal
    // splits agrees with the full count.
    EXPECT_EQ(sg.calcWeight(set13), 6.0);
    EXPECT_EQ(sg.countSplits(set13), 2);
    EXPECT_EQ(sg.countInternalSplits(set13), 2);
    Split one_side(6, 0.0);
    // Taxa 3 and 4 fall on the same side of each of the four splits, so nothing separates them and
    // the weight is 0.
    one_side.addTaxon(3);
    one_side.addTaxon(4);
    EXPECT_EQ(sg.calcWeight(one_side), 0.0);

    // area boundaries on three areas
    sg.setsBlock = new MSetsBlock();
    for (int i = 0; i < 3; i++)
        sg.setsBlock->sets.push_back(new TaxaSetName());
    // Row-major symmetric 3 x 3 matrix: the diagonal holds each area's own boundary (5, 7, 11),
    // the other cells the length two areas share (0-1: 1, 0-2: 2, 1-2: 3).
    double m[9] = {5, 1, 2, 1, 7, 3, 2, 3, 11};
    sg.areasBoundary = new double[9];
    std::copy(m, m + 9, sg.areasBoundary);
    Split single(3, 0.0), pair(3, 0.0), all(3, 0.0);
    single.addTaxon(1);
    pair.addTaxon(0);
    pair.addTaxon(2);
    for (int i = 0; i < 3; i++)
        all.addTaxon(i);
    // A union's boundary is the sum of its diagonal entries less twice each shared length, because
    // a shared border is counted once from either side. Areas 0 and 2 give 16 - 4 = 12, and all
    // three give 23 - 12 = 11.
    EXPECT_EQ(sg.computeBoundary(single), 7.0);
    EXPECT_EQ(sg.computeBoundary(pair), 5 + 11 - 2 * 2.0);
    EXPECT_EQ(sg.computeBoundary(all), 5 + 7 + 11 - 2 * (1 + 2 + 3.0));
}

TEST(SplitGraphTest, StructureQueries) {
    SplitGraph sg;
    sg.push_back(make_split(4, 1.0, {0}));      // t1
    sg.push_back(make_split(4, 2.0, {0, 1}));   // a
    sg.push_back(make_split(4, 1.0, {3}));      // t2
    sg.push_back(make_split(4, 3.0, {1, 2}));   // b
    Split *a = sg[1], *b = sg[3];
    // The complement of {0,1} is {2,3}. Both name the same division of the taxa, so the lookup has
    // to find it whichever side is stored.
    Split comp(*a);
    comp.invert();
    EXPECT_TRUE(sg.containSplit(comp));
    Split other(4, 0.0);
    // Against {0,1}, the split {0,2} leaves no intersection empty: taxon 0 is in both, 1 and 2 are
    // in one each, and 3 is in neither. That makes the two incompatible.
    other.addTaxon(0);
    other.addTaxon(2);
    EXPECT_FALSE(sg.containSplit(other));
    EXPECT_FALSE(sg.compatible(&other));
    Split trivial(4, 0.0);
    // A single-taxon side cannot meet both sides of another split, so one intersection is empty
    // and a trivial split fits with any other.
    trivial.addTaxon(2);
    EXPECT_TRUE(sg.compatible(&trivial));
    std::ostringstream conflicts;
    sg.reportConflict(conflicts);
    // Each row gives a split's number and the numbers of the splits it is compatible with, counted
    // from 1. Rows 2 and 4 leave each other out, because {0,1} and {1,2} conflict.
    EXPECT_EQ(conflicts.str(), "Compatible splits: \n1\t2 3 4\n2\t1 3\n3\t1 2 4\n4\t1 3\n");
    EXPECT_EQ(sg.removeTrivialSplits(), 2);
    ASSERT_EQ(sg.size(), 2u);
    // Removal does not keep the order: b, once the last split, now comes first. Comparing pointers
    // shows that the surviving split objects are the ones pushed earlier, not copies.
    EXPECT_EQ(sg[0], b);
    EXPECT_EQ(sg[1], a);
    // Weak compatibility is a condition on three splits at a time, so two conflicting splits still
    // pass.
    EXPECT_TRUE(sg.isWeaklyCompatible());

    // Weights 3 and 2 become 1 and 0.666..., and rounding to two decimals leaves 0.67. The next
    // call starts from the rounded value, as 0.67 x 2.5 = 1.675 shows.
    sg.scaleWeight(1.0 / 3.0, false, 2);
    EXPECT_DOUBLE_EQ(sg[0]->getWeight(), 1.0);
    EXPECT_DOUBLE_EQ(sg[1]->getWeight(), 0.67);
    sg.scaleWeight(2.5, true);
    EXPECT_EQ(sg[1]->getWeight(), 2.0); // 1.675 rounds to 2
    sg.scaleWeight(-0.5, true);
    EXPECT_EQ(sg[0]->getWeight(), -2.0); // 3 x -0.5 = -1.5: halves away from zero
}

// Weak compatibility by the definition, on plain sets.
bool weakly_compatible_by_sets(const std::vector<std::set<int>> &splits, int n) {
    // Goes through each unordered triple, so a list of fewer than three splits is accepted without
    // a check.
    for (size_t i = 0; i < splits.size(); i++)
        for (size_t j = i + 1; j < splits.size(); j++)
            for (size_t k = j + 1; k < splits.size(); k++) {
                // One flag for each region: in all three splits, only in the third, only in the
                // second, only in the first. For {0,1}, {0,2} and {0,3}, taxon 0 fills the first
                // region and taxa 3, 2 and 1 the others, so this triple is rejected.
                bool empty[4] = {true, true, true, true};
                for (int t = 0; t < n; t++) {
                    bool x = splits[i].count(t), y = splits[j].count(t), z = splits[k].count(t);
                    if (x && y && z)
                        empty[0] = false;
                    if (!x && !y && z)
                        empty[1] = false;
                    if (!x && y && !z)
                        empty[2] = false;
                    if (x && !y && !z)
                        empty[3] = false;
                }
                if (!empty[0] && !empty[1] && !empty[2] && !empty[3])
                    return false;
            }
    return true;
}

TEST(SplitGraphTest, WeakCompatibilityAndMaximumCompatibleSubset) {
    // A fixed seed makes the random graphs the same on each run, so a failure can be repeated.
    init_random(77);
    for (int rep = 0; rep < 40; rep++) {
        int n = 5 + random_int(40);
        SplitGraph sg;
        // The number of taxa is known only at run time, so the empty list creates the blocks and
        // the loop below adds the names.
        label_taxa(sg, {});
        for (int t = 0; t < n; t++)
            add_taxon_label(sg.taxa, "x" + std::to_string(t));
        // A recognisable marker rather than a real ordering of the n taxa: it is there to show
        // that the cycle is carried over to the result graph.
        sg.splitsBlock->cycle = {1, 0};
        int nsplits = 2 + random_int(8);
        std::vector<std::set<int>> sets;
        for (int s = 0; s < nsplits; s++) {
            Split *sp = new Split(n, random_double());
            sp->randomize(1 + random_int(n - 1));
            sg.push_back(sp);
            // The plain-set copy is kept in the same order as the graph, so the reference check
            // does not rely on the split class's own set operations.
            sets.push_back(ids_of(*sp));
        }
        EXPECT_EQ(sg.isWeaklyCompatible(), weakly_compatible_by_sets(sets, n));

        SplitGraph maxsg;
        sg.findMaxCompatibleSplits(maxsg);
        // Pairwise compatible, distinct splits form a tree, and an unrooted tree on n taxa has at
        // most 2n - 3 edges, for instance 7 when n is 5.
        EXPECT_LE(maxsg.getNSplits(), 2 * n - 3);
        EXPECT_EQ(maxsg.getTaxa()->GetNumTaxonLabels(), static_cast<unsigned>(n));
        EXPECT_EQ(maxsg.getSplitsBlock()->cycle, (std::vector<int>{1, 0}));
        // A greedy choice by falling weight starts with the heaviest split, as nothing has been
        // kept yet that could block it.
        double heaviest = sg.maxWeight();
        EXPECT_EQ(maxsg[0]->getWeight(), heaviest);
        for (size_t i = 0; i < maxsg.size(); i++)
            for (size_t j = i + 1; j < maxsg.size(); j++)
                EXPECT_TRUE(maxsg[i]->compatible(*maxsg[j]));
        // greedy: every split left out conflicts with a kept split at least as heavy
        for (Split *sp : sg) {
            // Compares by taxon division, so a second copy of a kept split is skipped too. It
            // would be compatible with its twin and could never count as blocked.
            if (maxsg.containSplit(*sp))
                continue;
            bool blocked = false;
            for (Split *kept : maxsg)
                blocked = blocked || (!kept->compatible(*sp) && kept->getWeight() >= sp->getWeight());
            // A graph that has reached 2n - 3 splits has no room left, so a missing split then
            // needs no heavier rival to explain it.
            EXPECT_TRUE(blocked || maxsg.getNSplits() == 2 * n - 3);
        }
    }
    finish_random();
}

TEST(SplitGraphTest, Distances) {
    SplitGraph sg;
    label_taxa(sg, {"A", "B", "X", "Y"});
    // The distance of two taxa is the summed weight of the splits that separate them. A and Y are
    // parted by all three, 1 + 0.5 + 2 = 3.5, and B and X only by {A,B}, 0.5.
    sg.push_back(make_split(4, 1.0, {0}));
    sg.push_back(make_split(4, 0.5, {0, 1}));
    sg.push_back(make_split(4, 2.0, {3}));
    DoubleMatrix dist;
    sg.calcDistance(dist);
    double expected[4][4] = {{0, 1, 1.5, 3.5}, {1, 0, 0.5, 2.5}, {1.5, 0.5, 0, 2}, {3.5, 2.5, 2, 0}};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(dist[i][j], expected[i][j]);
    DoubleMatrix ordered;
    // Row and column i stand for taxon order[i], so cell [0][1] is the distance between taxa 3 and
    // 2, which is 2.
    std::vector<int> order{3, 2, 1, 0};
    sg.calcDistance(ordered, order);
    EXPECT_EQ(ordered[0][1], 2.0);
    std::string file = ::testing::TempDir() + "/splitdist.txt";
    sg.calcDistance(const_cast<char *>(file.c_str()));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The file starts with the number of taxa. Each row has the name and three spaces, and each
    // value is followed by two spaces, the last one included.
    EXPECT_EQ(text.str(), "4\nA   0  1  1.5  3.5  \nB   1  0  0.5  2.5  \nX   1.5  0.5  0  2  \nY   3.5  2.5  2  0  \n");
    std::remove(file.c_str());
}

TEST(SplitGraphTest, CheckpointKeepsTenDigits) {
    SplitGraph sg;
    sg.push_back(make_split(40, 0.123456789012, {0, 2, 35}));
    // A split without taxa checks that a record holding nothing but a weight survives the round
    // trip.
    sg.push_back(make_split(40, 0.25, {}));
    Checkpoint ckp;
    // The open struct puts "Boot!" in front of the keys written meanwhile. Restoring therefore has
    // to run inside a struct of the same name, or the keys would not be found.
    ckp.startStruct("Boot");
    sg.setCheckpoint(&ckp);
    sg.saveCheckpoint();
    ckp.endStruct();
    EXPECT_EQ(ckp["Boot!ntax"], "40");
    EXPECT_EQ(ckp["Boot!nsplits"], "2");
    // Ten significant digits turn 0.123456789012 into 0.1234567890, printed without the trailing
    // zero. The zero-based taxon ids follow the weight.
    EXPECT_EQ(ckp["Boot!0"], "0.123456789 0 2 35");
    EXPECT_EQ(ckp["Boot!1"], "0.25");

    SplitGraph restored;
    // Restoring appends and does not replace: this split stays at index 0 and the two saved ones
    // follow, three in all.
    restored.push_back(make_split(40, 9.0, {1}));
    restored.setCheckpoint(&ckp);
    ckp.startStruct("Boot");
    restored.restoreCheckpoint();
    ckp.endStruct();
    ASSERT_EQ(restored.size(), 3u);
    EXPECT_EQ(restored[1]->getWeight(), 0.123456789);
    EXPECT_EQ(ids_of(*restored[1]), (std::set<int>{0, 2, 35}));
    EXPECT_TRUE(restored[2]->isEmpty());

    // an empty graph saves no taxa and restores nothing
    SplitGraph empty, again;
    Checkpoint ckp2;
    empty.setCheckpoint(&ckp2);
    empty.saveCheckpoint();
    again.setCheckpoint(&ckp2);
    again.restoreCheckpoint();
    EXPECT_TRUE(again.empty());
    SplitGraph untouched;
    // Here the checkpoint was never written to, unlike the one above. Missing keys must leave the
    // graph as it was.
    Checkpoint blank;
    untouched.setCheckpoint(&blank);
    untouched.restoreCheckpoint();
    EXPECT_TRUE(untouched.empty());
}

TEST(SplitGraphTest, NexusStarDotAndReport) {
    SplitGraph sg;
    label_taxa(sg, {"A", "B", "X", "Y"});
    sg.push_back(make_split(4, 1.0, {0}));
    sg.push_back(make_split(4, 0.5, {0, 1}));
    std::ostringstream nexus;
    sg.saveFileNexus(nexus);
    // Taxon numbers in the text count from 1, so {0,1} is written as "1 2". No CYCLE line appears
    // while the cycle is empty.
    EXPECT_EQ(nexus.str(), "#nexus\n\nBEGIN Taxa;\nDIMENSIONS ntax=4;\nTAXLABELS\n[1] 'A'\n[2] 'B'\n[3] 'X'\n[4] 'Y'\n;\n"
                           "END; [Taxa]\n\nBEGIN Splits;\nDIMENSIONS ntax=4 nsplits=2;\n"
                           "FORMAT labels=no weights=yes confidences=no intervals=no;\nMATRIX\n\t1\t 1,\n\t0.5\t 1 2,\n;\n"
                           "END; [Splits]\n\n");
    std::ostringstream omitted;
    // The cycle is stored from 0 and printed from 1. Passing true leaves out trivial splits, and
    // nsplits has to drop to 1 with them, since it must match the rows that follow.
    sg.splitsBlock->cycle = {0, 2, 1, 3};
    sg.saveFileNexus(omitted, true);
    EXPECT_NE(omitted.str().find("DIMENSIONS ntax=4 nsplits=1;\n"), std::string::npos);
    EXPECT_NE(omitted.str().find("CYCLE 1 3 2 4;\nMATRIX\n\t0.5\t 1 2,\n;\n"), std::string::npos);

    sg.push_back(make_split(4, 2.0, {1, 2}));
    std::ostringstream stars;
    sg.saveFileStarDot(stars);
    // One column for each taxon, with the first taxon on the starred side. The split {1,2} lacks
    // taxon 0, so its complement {0,3} is drawn as "*..*".
    EXPECT_EQ(stars.str(), "*...\t1\n**..\t0.5\n*..*\t2\n");

    std::ostringstream report;
    sg.report(report);
    // Here the split numbers count from 1 but the taxon ids from 0, unlike in the NEXUS text.
    EXPECT_EQ(report.str(), "\nSplit network contains 3 splits\n\t1\t1\t0 \n\t2\t0.5\t0 1 \n\t3\t2\t1 2 \n");
    SplitGraph one, none;
    one.push_back(make_split(3, 1, {2}));
    std::ostringstream r1, r0;
    one.report(r1);
    none.report(r0);
    EXPECT_EQ(r1.str(), "\nSplit network contains one split\n\t1\t1\t2 \n");
    EXPECT_EQ(r0.str(), "\nSplit network contains no split\n");

    std::string file = ::testing::TempDir() + "/graph.nex";
    sg.saveFile(file.c_str(), IN_NEXUS);
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "#nexus");
    std::remove(file.c_str());
    // The directory does not exist, so opening the file fails. The exit happens in a child process
    // and the test itself carries on.
    EXPECT_EXIT(sg.saveFile("/nonexistent-dir/g.nex", IN_NEXUS), ::testing::ExitedWithCode(2),
                "Cannot write to file /nonexistent-dir/g.nex");
    std::vector<std::string> names;
    sg.getTaxaName(names);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "X", "Y"}));
    // The result is a zero-based id, with -1 for an unknown name.
    EXPECT_EQ(sg.findLeafName("X"), 2);
    EXPECT_EQ(sg.findLeafName("Q"), -1);
}

// Loading from the files the settings name.
class SplitGraphLoadTest : public ::testing::Test {
protected:
    void SetUp() override { saved = Params::getInstance(); }
    // The settings hold raw pointers into strings local to a test body. Putting the saved copy
    // back keeps those pointers from reaching the next test.
    void TearDown() override { Params::getInstance() = saved; }
    std::string write(const std::string &name, const std::string &text) {
        std::string path = ::testing::TempDir() + "/" + name;
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test reads it.
        std::ofstream(path) << text;
        files.push_back(path);
        return path;
    }
    ~SplitGraphLoadTest() override {
        for (auto &f : files)
            std::remove(f.c_str());
    }
    // The settings of reading every tree of a file into weighted splits, without sets or areas.
    Params &tree_settings(std::string &file, InputType type, int weightSummary) {
        Params &params = Params::getInstance();
        // The setting points into the caller's string, hence the non-const reference: the string
        // must outlive the loading and must not be changed meanwhile.
        params.user_file = &file[0];
        params.intype = type;
        params.tree_burnin = 0;
        params.tree_max_count = 100;
        // A threshold of zero keeps splits seen in just one of the trees, and -1000 lies below the
        // weights these files can give.
        params.split_threshold = 0.0;
        params.split_weight_summary = weightSummary;
        params.split_weight_threshold = -1000;
        params.taxa_sets_file = nullptr;
        params.areas_boundary_file = nullptr;
        return params;
    }
    Params saved;
    std::vector<std::string> files;
};

TEST_F(SplitGraphLoadTest, NewickTreesBecomeWeightedSplits) {
    std::string file = write("load.tre", "((a,b),c,(d,e));\n((a,b),d,(c,e));\n");
    Params &params = tree_settings(file, IN_NEWICK, 1);
    testing::internal::CaptureStdout();
    SplitGraph sg(params);
    std::string out = testing::internal::GetCapturedStdout();
    // five trivial splits in both trees, {a,b} in both, {d,e} and {c,e} in one each
    EXPECT_EQ(sg.getNSplits(), 8);
    EXPECT_NE(out.find("5 taxa and 8 splits.\n"), std::string::npos);
    EXPECT_EQ(sg.getTrees()->size(), 2u);
    // The ids 0 and 1 belong to a and b.
    Split ab(5, 0.0, IntVector{0, 1});
    EXPECT_TRUE(sg.containSplit(ab));
}

TEST_F(SplitGraphLoadTest, NexusTaxaWithoutSplitsGiveAStar) {
    Params &params = Params::getInstance();
    std::string file = write("load.nex", "#NEXUS\nbegin taxa;\ndimensions ntax=3;\ntaxlabels p q r;\nend;\n");
    params.user_file = &file[0];
    params.intype = IN_NEXUS;
    params.taxa_sets_file = nullptr;
    params.areas_boundary_file = nullptr;
    testing::internal::CaptureStdout();
    SplitGraph sg(params);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("No splits found, creating a star tree with branch length of 1...\n"), std::string::npos);
    EXPECT_NE(out.find("NOTE: subsequent PD will correspond to species richness.\n"), std::string::npos);
    // Stops the test here on a wrong count, because the loop below indexes the splits directly.
    // Split i should hold taxon i alone.
    ASSERT_EQ(sg.getNSplits(), 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ids_of(*sg[i]), (std::set<int>{i}));
        EXPECT_EQ(sg[i]->getWeight(), 1.0);
    }

    std::string splits = write("splits.nex", "#NEXUS\nbegin taxa;\ndimensions ntax=4;\ntaxlabels A B X Y;\nend;\n"
                                             "begin splits;\ndimensions ntax=4 nsplits=2;\nmatrix\n1 1,\n0.5 1 2,\n;\nend;\n");
    // Only the file name changes; the input type and the two null file settings still apply to the
    // second load.
    params.user_file = &splits[0];
    testing::internal::CaptureStdout();
    SplitGraph read(params);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(read.getNSplits(), 2);
    EXPECT_EQ(read[1]->getWeight(), 0.5);
    std::ostringstream again;
    read.saveFileNexus(again);
    EXPECT_NE(again.str().find("MATRIX\n\t1\t 1,\n\t0.5\t 1 2,\n;\n"), std::string::npos);
}

// A plain (non-NEXUS) taxon-set file is read as groups of a count and that many names; the
// sets are named by their place in the file.
TEST_F(SplitGraphLoadTest, PlainTaxonSetFileIsReadAsAreas) {
    std::string file = write("sets.tre", "((a,b),c,(d,e));\n");
    // Line breaks carry no meaning: the first group spreads over two lines, the second stands on
    // one.
    std::string sets = write("sets.txt", "2\na b\n2 d e\n");
    Params &params = tree_settings(file, IN_NEWICK, 1);
    params.taxa_sets_file = &sets[0];
    testing::internal::CaptureStdout();
    SplitGraph sg(params);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(2, sg.getSetsBlock()->getNSets());
    EXPECT_EQ("2", sg.getSetsBlock()->getSet(1)->name);
    EXPECT_EQ((std::vector<std::string>{"d", "e"}), sg.getSetsBlock()->getSet(1)->taxlist);

    // The count 2 takes "first" and "2" as names, so the reader meets "a" where the next count
    // should stand.
    std::string bad = write("bad_sets.txt", "2\nfirst 2\na b\n");
    params.taxa_sets_file = &bad[0];
    EXPECT_EXIT({ SplitGraph again(params); }, ::testing::ExitedWithCode(2), "Expecting integer, but found \"a\" instead");
}

// The splits of a TREES block number the taxa by name order; the taxon labels of the graph must
// follow that numbering even when the TAXA block lists them in another order.
TEST_F(SplitGraphLoadTest, TreesBlockSplitsMatchTheTaxonLabels) {
    std::string file = write("trees.nex", "#NEXUS\nbegin taxa;\ndimensions ntax=4;\ntaxlabels D C B A;\nend;\n"
                                          "begin trees;\ntree t1 = [&U] ((C:1,D:2):1,A:3,B:4);\ntree t2 = [&U] ((D:2,C:1):1,B:4,A:3);\nend;\n");
    Params &params = tree_settings(file, IN_NEXUS, 2);
    // The shared helper does not touch this setting, so it is cleared here.
    params.tree_weight_file = nullptr;
    testing::internal::CaptureStdout();
    SplitGraph sg(params);
    testing::internal::GetCapturedStdout();
    // four trivial splits in both trees and the cherry {C,D} (= {A,B}) in both
    ASSERT_EQ(sg.getNSplits(), 5);
    std::vector<std::string> names;
    sg.getTaxaName(names);
    ASSERT_EQ(names.size(), 4u);
    // summed branch lengths: each trivial split names its taxon through its weight
    std::map<std::string, double> expected{{"A", 6.0}, {"B", 8.0}, {"C", 2.0}, {"D", 4.0}};
    // Each weight is the sum of a taxon's branch lengths over both trees, such as 3 + 3 = 6 for A.
    // The four sums differ, so a label attached to the wrong id shows up as a wrong weight.
    int trivial = 0;
    for (Split *sp : sg) {
        if (sp->countTaxa() != 1)
            continue;
        IntVector ids;
        sp->getTaxaList(ids);
        EXPECT_DOUBLE_EQ(sp->getWeight(), expected[names[ids[0]]]) << names[ids[0]];
        trivial++;
    }
    // Guards the loop above, which would pass without checking anything if no split held exactly
    // one taxon.
    EXPECT_EQ(trivial, 4);
}

// Rooted trees bring the root leaf as an extra taxon; the counts printed leave it out and the
// subset sizes count it.
TEST_F(SplitGraphLoadTest, RootedNewickTreesCountTheRootLeafApart) {
    std::string file = write("rooted.tre", "((A,B),(C,D));\n((A,C),(B,D));\n");
    Params &params = tree_settings(file, IN_NEWICK, 1);
    // Starts as false so that the later check proves the loading itself turned it on.
    params.is_rooted = false;
    params.root = nullptr;
    params.sub_size = 3;
    params.min_size = 2;
    testing::internal::CaptureStdout();
    SplitGraph sg(params);
    std::string out = testing::internal::GetCapturedStdout();
    // five trivial splits (the root leaf's included) and the four cherries
    EXPECT_EQ(sg.getNTaxa(), 5);
    // The root leaf lies outside each cherry, so {A,B} and {C,D} are no longer two sides of one
    // split. That gives 5 + 4 = 9, and the printed line leaves out the root leaf and its split.
    EXPECT_EQ(sg.getNSplits(), 9);
    EXPECT_NE(out.find("4 taxa and 8 splits.\n"), std::string::npos) << out;
    EXPECT_TRUE(params.is_rooted);
    EXPECT_EQ(params.sub_size, 4);
    EXPECT_EQ(params.min_size, 3);

    char outgroup[] = "A";
    params.root = outgroup;
    // The first load set this to true, so it is reset to make the trees themselves, and not the
    // old setting, clash with the outgroup.
    params.is_rooted = false;
    EXPECT_EXIT(SplitGraph again(params), ::testing::ExitedWithCode(2),
                "Tree is already rooted, -o <taxon> is not allowed.");
}

} // namespace

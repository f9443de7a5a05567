// Random split systems: circular networks and pairs of overlapping taxon sets.
#include "tree/plain/splitgraph.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../utils/scratch_folder.h"
#include "nclextra/nclconfig.h"
#include "utils/distributions.h"
#include "utils/random.h"
#include "tree/plain/msplitsblock.h"

namespace {

// A fresh global stream from the seed; the previous one is freed.
void reseed(int seed) {
    finish_random();
    init_random(seed);
}

// Taxa are kept in ascending order, because the tests compare them as vectors with the list a
// split returns.
struct ExpectedSplit {
    std::vector<int> taxa;
    double weight;
};

// The documented walk: trivial splits first, then intervals a..b accepted with probability p.
std::vector<ExpectedSplit> reference_circular(Params &params) {
    int n = params.sub_size;
    int s = params.num_splits > 0 ? params.num_splits : 3 * n;
    // The chance is the number of non-trivial splits wanted over n(n-3)/2. For n = 7 and s = 10
    // that is 3/14, about 0.21. For n = 6 with the default s = 18 it is 12/9, above 1, so no
    // interval is refused. The test on n avoids dividing by zero at n = 3.
    double p = n >= 4 ? static_cast<double>(s - n) / (n * (n - 3) / 2) : 0.0;
    std::vector<ExpectedSplit> splits;
    // Draw order matters from here on: one length per trivial split, then one acceptance draw per
    // interval, with a length only for those accepted.
    for (int i = 0; i < n; i++)
        splits.push_back({{i}, randomLen(params)});
    // This limit on b moves up with a, so an interval holds at most n - 3 taxa. For n = 7, a = 0
    // allows b from 1 to 3.
    int upper = n - 3;
    for (int a = 0; a < n - 2 && static_cast<int>(splits.size()) < s; a++, upper++) {
        if (n <= 4)
            continue;
        for (int b = a + 1; b < n && b < upper; b++) {
            if (random_double() > p)
                continue;
            ExpectedSplit sp{{}, randomLen(params)};
            for (int t = a; t <= b; t++)
                sp.taxa.push_back(t);
            splits.push_back(sp);
            // Ends only the inner loop; the size condition of the outer loop then stops the walk.
            if (static_cast<int>(splits.size()) >= s)
                break;
        }
    }
    return splits;
}

class RandomSplitSystemTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        params.setDefaults();
        reseed(1);
        file = path("net.nex");
        // A raw pointer into file's buffer, so file must not be modified while params is in use.
        params.user_file = &file[0];
    }
    void TearDown() override {
        finish_random();
        ScratchFolderTest::TearDown();
    }
    Params params;
    std::string file;
};

TEST_F(RandomSplitSystemTest, CircularNetworkFollowsItsDraws) {
    struct Case {
        int n, num_splits, seed;
    } cases[] = {{7, 10, 1}, {9, 0, 2}, {12, 20, 3}, {6, 0, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        params.sub_size = c.n;
        params.num_splits = c.num_splits;
        reseed(c.seed);
        std::vector<ExpectedSplit> expected = reference_circular(params);
        // Restarting the same seed lets the generator consume the very draws the reference used.
        // One extra or missing draw would shift all later values, and for the same reason weights
        // can be compared exactly.
        reseed(c.seed);
        SplitGraph sg;
        sg.generateCircular(params);
        ASSERT_EQ(sg.size(), expected.size());
        for (size_t i = 0; i < sg.size(); i++) {
            IntVector taxa;
            sg[i]->getTaxaList(taxa);
            EXPECT_EQ(taxa, expected[i].taxa) << i;
            EXPECT_EQ(sg[i]->getWeight(), expected[i].weight) << i;
            EXPECT_EQ(sg[i]->getNTaxa(), c.n);
        }
        // The block numbers the cycle from 0, while labels and the CYCLE line in the file count
        // from 1.
        ASSERT_EQ(static_cast<int>(sg.getSplitsBlock()->cycle.size()), c.n);
        for (int i = 0; i < c.n; i++) {
            EXPECT_EQ(sg.getSplitsBlock()->cycle[i], i);
            EXPECT_EQ(std::string(sg.getTaxa()->GetTaxonLabel(i)), "T" + std::to_string(i + 1));
        }
        // the file is the NEXUS form with trivial splits and the cycle
        std::ostringstream nexus;
        sg.saveFileNexus(nexus, false);
        EXPECT_EQ(read_raw(file), nexus.str());
        std::string cycle = "CYCLE";
        for (int i = 1; i <= c.n; i++)
            cycle += " " + std::to_string(i);
        EXPECT_NE(nexus.str().find(cycle + ";\n"), std::string::npos);
    }
}

// With four taxa the interval walk adds nothing, whatever number of splits is asked for.
TEST_F(RandomSplitSystemTest, FourTaxaGiveOnlyTheTrivialSplits) {
    params.sub_size = 4;
    SplitGraph sg;
    sg.generateCircular(params);
    EXPECT_EQ(sg.size(), 4u);
    EXPECT_EQ(sg.getNTrivialSplits(), 4);
}

TEST_F(RandomSplitSystemTest, TooFewSplitsAndUnwritableFileStop) {
    params.sub_size = 6;
    params.num_splits = 5;
    EXPECT_EXIT(SplitGraph().generateCircular(params), testing::ExitedWithCode(2),
                "Number of splits must be at least equal to the number of taxa");
    // Back to the default count, so that the run gets past the check on the number of splits and
    // fails at opening the file.
    params.num_splits = 0;
    std::string bad = path("missing/net.nex");
    params.user_file = &bad[0];
    EXPECT_EXIT(SplitGraph().generateCircular(params), testing::ExitedWithCode(2), "Cannot write to file .*missing");
}

// A graph of n taxa named t0, t1, ... holding its trivial splits.
void make_taxa(SplitGraph &sg, int n) {
    sg.taxa = new NxsTaxaBlock();
    for (int i = 0; i < n; i++) {
        std::string label = "t" + std::to_string(i);
        sg.taxa->AppendNewLabel(label);
        // Each split is created for the final n taxa, although the labels are still being added
        // one by one.
        Split *sp = new Split(n, 1.0);
        sp->addTaxon(i);
        sg.push_back(sp);
    }
}

TEST_F(RandomSplitSystemTest, TaxonSetPairsFollowTheirDraws) {
    SplitGraph sg;
    // Nine taxa match the range of random_int(9) in the reference draws below.
    make_taxa(sg, 9);
    struct Case {
        int size, overlap, times;
    } cases[] = {{4, 1, 3}, {3, 3, 2}, {2, 0, 2}};
    for (const Case &c : cases) {
        std::string out = path("sets.txt");
        reseed(41);
        sg.generateTaxaSet(&out[0], c.size, c.overlap, c.times);
        reseed(41);
        std::ostringstream expected;
        // Both sets share the overlap, so this many distinct taxa are needed. Size 4 with overlap
        // 1 takes 7: the first set uses draws 0 to 3, the second draws 3 to 6. With size and
        // overlap both 3 the two sets are the same.
        int t = 2 * c.size - c.overlap;
        for (int rep = 0; rep < c.times; rep++) {
            std::vector<int> drawn;
            std::set<int> seen;
            // A repeated taxon is rejected but still uses up a draw, which keeps the reference in
            // step with the generator.
            while (static_cast<int>(drawn.size()) < t) {
                int id = random_int(9);
                if (seen.insert(id).second)
                    drawn.push_back(id);
            }
            expected << c.size << "\n";
            for (int i = 0; i < c.size; i++)
                expected << "t" << drawn[i] << "\n";
            expected << "\n" << c.size << "\n";
            // Starts at the first shared taxon, so the tail of the first set opens the second.
            for (int i = c.size - c.overlap; i < t; i++)
                expected << "t" << drawn[i] << "\n";
            expected << "\n";
        }
        EXPECT_EQ(read_raw(out), expected.str()) << c.size << " " << c.overlap;
    }
    std::string out = path("sets.txt");
    // more distinct taxa than exist could never be drawn
    EXPECT_EXIT(sg.generateTaxaSet(&out[0], 6, 2, 1), testing::ExitedWithCode(2),
                "Two taxon sets of size 6 with overlap 2 need 10 taxa, but there are only 9");
    // The size and overlap are valid here, needing 3 of the 9 taxa, so the path is what stops the
    // run.
    std::string bad = path("missing/sets.txt");
    EXPECT_EXIT(sg.generateTaxaSet(&bad[0], 2, 1, 1), testing::ExitedWithCode(2), "Cannot write to file .*missing");
}

} // namespace

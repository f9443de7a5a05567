// Likelihood mapping: the number of quartets each cluster mode allows, their enumeration and
// random draw, the weights and areas of a quartet, the cluster files, and whole mappings on a
// real alignment whose quartet log-likelihoods are checked against trees built and fitted here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nclextra/msetsblock.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/likelihoodmapping.h"
#include "utils/random.h"

using namespace phylotree_test;

namespace {

// Sequence ids are handed out consecutively across the clusters, so no id falls in two of them:
// sizes {2, 3} give {0, 1} and {2, 3, 4}. The number of quartets is not filled in here; a test
// that enumerates sets uniqueQuarts itself first.
QuartetGroups groupsOfSizes(std::vector<int> sizes) {
    QuartetGroups g;
    g.clusterCount = static_cast<int>(sizes.size());
    int next = 0;
    for (size_t c = 0; c < sizes.size(); c++) {
        g.clusterSizes[c] = sizes[c];
        for (int i = 0; i < sizes[c]; i++)
            g.clusterMembers[c].push_back(next++);
    }
    return g;
}

// Multiplying before dividing keeps each division exact, since r is itself a binomial coefficient
// after every step. For choose(6, 4) it runs 6, 15, 20, 15.
int64_t choose(int64_t n, int k) {
    int64_t r = 1;
    for (int i = 0; i < k; i++)
        r = r * (n - i) / (i + 1);
    return r;
}

// The expected counts are products over the clusters: sizes {3, 4} give C(3,2) x C(4,2) = 3 x 6 =
// 18, and {3, 2, 4} give 3 x 2 x C(4,2) = 36. With the count right, every quartet drawn from the
// proper clusters and none repeated, the enumeration must be complete.
TEST(LikelihoodMappingQuartets, EnumerationHoldsEveryAllowedQuartetOnce) {
    const struct {
        std::vector<int> sizes;
        int64_t expected;
    } cases[] = {{{4}, 1}, {{10}, 210}, {{11}, 330}, {{2, 2}, 1}, {{3, 4}, 18}, {{1, 1, 2}, 1}, {{3, 2, 4}, 36},
                 {{1, 1, 1, 1}, 1}, {{1, 2, 3, 4}, 24}};
    for (const auto &c : cases) {
        QuartetGroups g = groupsOfSizes(c.sizes);
        // The count has to be stored before the enumeration, which gets both the groups and a
        // vector already sized to it.
        g.uniqueQuarts = likelihoodMappingUniqueQuartets(g);
        ASSERT_EQ(g.uniqueQuarts, c.expected) << c.sizes.size() << " clusters";
        std::vector<QuartetInfo> quartets(g.uniqueQuarts);
        enumerateLikelihoodMappingQuartets(g, quartets);
        std::set<std::vector<int>> seen;
        for (const QuartetInfo &q : quartets) {
            // the cluster of each position, as the mode prescribes
            const int from[5][4] = {{}, {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 2, 2}, {0, 1, 2, 3}};
            for (int pos = 0; pos < 4; pos++) {
                // Rows of the table are picked by the number of clusters, hence the empty row 0.
                // With two clusters, positions 0 and 1 come from the first and positions 2 and 3
                // from the second.
                const std::vector<int> &members = g.clusterMembers[from[g.clusterCount][pos]];
                EXPECT_NE(std::find(members.begin(), members.end(), q.seqIDs[pos]), members.end());
            }
            // Sorting makes the check blind to the order within a quartet, so 0,1,2,3 and 1,0,2,3
            // would count as the same one. It also puts a sequence used twice next to itself,
            // where adjacent_find sees it.
            std::vector<int> sorted(q.seqIDs, q.seqIDs + 4);
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
            EXPECT_TRUE(seen.insert(sorted).second) << "quartet enumerated twice";
        }
    }
    // one cluster: i < j < k < l with i outermost
    QuartetGroups g = groupsOfSizes({6});
    // Fifteen quartets: the first two show that the last position moves fastest, and the final
    // one, 2,3,4,5, that the outermost index stops at 2.
    g.uniqueQuarts = choose(6, 4);
    std::vector<QuartetInfo> quartets(g.uniqueQuarts);
    enumerateLikelihoodMappingQuartets(g, quartets);
    EXPECT_EQ(std::vector<int>(quartets[0].seqIDs, quartets[0].seqIDs + 4), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(std::vector<int>(quartets[1].seqIDs, quartets[1].seqIDs + 4), (std::vector<int>{0, 1, 2, 4}));
    EXPECT_EQ(std::vector<int>(quartets.back().seqIDs, quartets.back().seqIDs + 4), (std::vector<int>{2, 3, 4, 5}));
}

TEST(LikelihoodMappingQuartets, ClustersTooSmallAreFatal) {
    // The threadsafe style starts the test binary again for each death check instead of only
    // forking, so threads already running in this process cannot upset the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        std::vector<int> sizes;
        const char *message;
    } cases[] = {{{3}, "Likelihood Mapping requires 4 or more taxa"},
                 {{1, 3}, "2-cluster Likelihood Mapping requires clusters A and B to have >=2 taxa"},
                 {{2, 2, 1}, "3-cluster Likelihood Mapping requires clusters A and B to have >0 taxa and cluster C "
                             "to have >=2 taxa with unique sequences!"},
                 {{1, 1, 0, 1}, "4-cluster Likelihood Mapping requires all 4 clusters to have >0 taxa"}};
    for (const auto &c : cases) {
        QuartetGroups g = groupsOfSizes(c.sizes);
        // Only the child process exits, so the loop goes on to the next sizes. The message is
        // matched as a regular expression against what the child wrote to stderr.
        EXPECT_EXIT(likelihoodMappingUniqueQuartets(g), ::testing::ExitedWithCode(2), c.message);
    }
}

TEST(LikelihoodMappingQuartets, DrawsAreDistinctAndFromTheirClusters) {
    GeneratorStream *stream = nullptr;
    // A fixed seed makes the draws the same on every run.
    init_random(11, false, &stream);
    for (std::vector<int> sizes : {std::vector<int>{5}, {2, 3}, {1, 1, 2}, {2, 1, 1, 3}}) {
        QuartetGroups g = groupsOfSizes(sizes);
        const int from[5][4] = {{}, {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 2, 2}, {0, 1, 2, 3}};
        std::set<std::vector<int>> seen;
        for (int draw = 0; draw < 2000; draw++) {
            QuartetInfo q;
            sampleLikelihoodMappingQuartet(g, q, stream);
            // The set does two jobs: its size shows that no sequence was drawn twice, and its
            // sorted order later serves as the key that identifies the quartet.
            std::set<int> distinct(q.seqIDs, q.seqIDs + 4);
            ASSERT_EQ(distinct.size(), 4u);
            for (int pos = 0; pos < 4; pos++) {
                const std::vector<int> &members = g.clusterMembers[from[g.clusterCount][pos]];
                ASSERT_NE(std::find(members.begin(), members.end(), q.seqIDs[pos]), members.end());
            }
            seen.insert(std::vector<int>(distinct.begin(), distinct.end()));
        }
        // with replacement, every quartet the mode allows turns up among 2000 draws
        EXPECT_EQ(static_cast<int64_t>(seen.size()), likelihoodMappingUniqueQuartets(g));
    }
    // The stream serves all the cluster sizes above, so it is released only after the last draw.
    finish_random(stream);
}

TEST(LikelihoodMappingQuartets, WeightsAndAreas) {
    // A log-likelihood of ln(1/3) against 0 gives weights 1 / (1 + 1/3) = 0.75 and 0.25. That
    // point is equally far from the corner (1, 0, 0) and the edge midpoint (0.5, 0.5, 0), with a
    // squared distance of 0.125 to both.
    const double third = std::log(1.0 / 3.0);
    const struct {
        double lh[3];
        double weight[3];
        // Areas 0 to 2 are the corners, 3 to 5 the edges and 6 the centre. When the best weight is
        // shared, the expected corner is topology 1 if it is among the best, and 0 when only 0 and
        // 2 tie.
        int corner, area;
    } cases[] = {
        {{-5, -5, -5}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, 1, 6},                         // all equal: centre
        {{-10, -50, -50.0000001}, {1, 0, 0}, 0, 0},                                 // below -40: weight 0
        {{-10, -50, -60}, {1 / (1 + std::exp(-40.0)), std::exp(-40.0) / (1 + std::exp(-40.0)), 0}, 0, 0},
        {{0, third, -1000}, {0.75, 0.25, 0}, 0, 0},                                 // corner wins a tie with the edge
        {{-3, -3, -1000}, {0.5, 0.5, 0}, 1, 3},                                     // edge of topologies 0 and 1
        {{-1000, -3, -3}, {0, 0.5, 0.5}, 1, 4},                                     // edge of 1 and 2
        {{-3, -1000, -3}, {0.5, 0, 0.5}, 0, 5},                                     // edge of 0 and 2
        {{-1000, -2, -9}, {0, 1 / (1 + std::exp(-7.0)), std::exp(-7.0) / (1 + std::exp(-7.0))}, 1, 1},
        {{-9, -1000, -2}, {std::exp(-7.0) / (1 + std::exp(-7.0)), 0, 1 / (1 + std::exp(-7.0))}, 2, 2},
    };
    for (const auto &c : cases) {
        QuartetInfo q;
        std::copy(c.lh, c.lh + 3, q.lh);
        // Works in place: the three log-likelihoods must be set beforehand, and weights, corner
        // and area are read back from the same record.
        classifyQuartet(q);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(q.weight[k], c.weight[k], 1e-12) << c.lh[0] << " " << c.lh[1] << " " << c.lh[2];
        EXPECT_EQ(q.corner, c.corner) << c.lh[0] << " " << c.lh[1] << " " << c.lh[2];
        EXPECT_EQ(q.area, c.area) << c.lh[0] << " " << c.lh[1] << " " << c.lh[2];
    }
}

// ------------------------------------------------------------------ cluster files

std::string writeFile(const std::string &name, const std::string &text) {
    const std::string path = ::testing::TempDir() + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller opens it by the returned path.
    std::ofstream(path) << text;
    return path;
}

TEST(LikelihoodMappingClusters, RaxmlStyleFiles) {
    {
        MSetsBlock sets;
        readGroupNewick(writeFile("one.clu", "(a,b,c,d);").c_str(), &sets);
        ASSERT_EQ(sets.getNSets(), 1);
        EXPECT_EQ(sets.getSet(0)->name, "Cluster1");
        EXPECT_EQ(sets.getSet(0)->taxlist, (std::vector<std::string>{"a", "b", "c", "d"}));
    }
    {
        MSetsBlock sets;
        // Blanks, a tab and a line break around names and brackets must not end up in the taxon or
        // cluster names.
        readGroupNewick(writeFile("two.clu", " ( a, b ,c) A,\n(d,e)\tB;").c_str(), &sets);
        ASSERT_EQ(sets.getNSets(), 2);
        EXPECT_EQ(sets.getSet(0)->name, "A");
        EXPECT_EQ(sets.getSet(0)->taxlist, (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(sets.getSet(1)->name, "B");
        EXPECT_EQ(sets.getSet(1)->taxlist, (std::vector<std::string>{"d", "e"}));
    }
    {
        MSetsBlock sets;
        readGroupNewick(writeFile("unnamed.clu", "(a,b),(c:x,d);").c_str(), &sets);
        ASSERT_EQ(sets.getNSets(), 2);
        // A cluster without a name is numbered by its place in the file, counting from one.
        EXPECT_EQ(sets.getSet(1)->name, "Cluster2");
        EXPECT_EQ(sets.getSet(1)->taxlist[0], "c_x"); // cleaned like the alignment's names
    }
}

TEST(LikelihoodMappingClusters, MalformedFilesAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char *text;
        const char *message;
    } cases[] = {{"(a,b)X,(c,d)X;", "Duplicated cluster name X"},
                 {"(a,b)X", "No ',' or ';' found after X\\)"},
                 {"[(a,b)];", "Cluster does not start with '\\('"},
                 {"(a,b;", "No ',' or '\\)' found after b"},
                 {"(x\xc3\xa4y,b);", "No ',' or '\\)' found after x\n"},
                 // the byte after the first one of a letter outside ASCII is the delimiter
                 {"(chimp\xc3\xa9,b);", "No ',' or '\\)' found after chimp\n"},
                 {"(a,b)\xc3\xa9;", "No ',' or ';' found after b\\)"}};
    // Each case gets its own file, bad0.clu, bad1.clu and so on. A child that runs the test again
    // counts the same way and so arrives at the same path.
    int i = 0;
    for (const auto &c : cases) {
        const std::string path = writeFile("bad" + std::to_string(i++) + ".clu", c.text);
        // The patterns escape brackets because they are regular expressions. Those ending in a
        // line break also require the message to stop right after the quoted text, so a stray byte
        // of a non-ASCII letter must not be printed behind it.
        EXPECT_EXIT(
            {
                MSetsBlock sets;
                readGroupNewick(path.c_str(), &sets);
            },
            ::testing::ExitedWithCode(2), c.message)
            << c.text;
    }
}

// ------------------------------------------------------------------ whole mappings

class LikelihoodMappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Params is one object shared by the whole test program, so each test starts from reset
        // settings before it writes its own.
        resetSettings();
        prefix = ::testing::TempDir() + "lmap_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Params::getInstance().out_prefix = &prefix[0];
        Params::getInstance().min_branch_length = 1e-6;
        bound.reset(new BoundTree(referenceCases()[1], LK_SSE2, 2));
        tree().setParams(&Params::getInstance());
        tree().setNumThreads(2);
    }
    void TearDown() override { resetSettings(); }
    PhyloTree &tree() { return *bound->tree; }

    // Topology k of the quartet built from the table written here, fitted to convergence.
    double fittedTopology(const QuartetInfo &q, int k) {
        // The three ways to split four sequences into pairs: 01|23, 02|13 and 03|12. Row k must
        // match the order in which the mapping stores lh[k], or the comparison would be between
        // different topologies.
        static const int rows[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};
        std::vector<int> ids(q.seqIDs, q.seqIDs + 4);
        // Declared before the tree that points to it, and therefore destroyed after it.
        Alignment sub;
        sub.extractSubAlignment(tree().aln, ids, 0);
        // Two leaves and a bracketed pair at the top level make an unrooted tree whose one inner
        // branch separates the first pair of the row from the second.
        const std::string newick = "(" + tree().aln->getSeqName(q.seqIDs[rows[k][0]]) + "," +
                                   tree().aln->getSeqName(q.seqIDs[rows[k][1]]) + ",(" +
                                   tree().aln->getSeqName(q.seqIDs[rows[k][2]]) + "," +
                                   tree().aln->getSeqName(q.seqIDs[rows[k][3]]) + "));";
        PhyloTree quartet(&sub);
        readNewick(quartet, newick.c_str());
        quartet.setAlignment(&sub);
        quartet.root = quartet.findNodeName(sub.getSeqName(0));
        quartet.setParams(&Params::getInstance());
        quartet.setLikelihoodKernel(LK_SSE2);
        quartet.setNumThreads(1);
        // The model is borrowed from the mapped tree, so both fits score under the same one.
        quartet.setModelFactory(tree().getModelFactory());
        quartet.initializeAllPartialLh();
        // The Newick text has no branch lengths, so starting lengths are needed before the
        // optimisation.
        quartet.wrapperFixNegativeBranch(true);
        const double logl = quartet.optimizeAllBranches(200, 1e-9, 100);
        // The borrowed model is let go before the local tree is destroyed, since the mapped tree
        // goes on using it.
        quartet.setModelFactory(nullptr);
        return logl;
    }

    // The settings hold a bare pointer into this string, so it must not be reassigned or resized
    // during a test. Members are destroyed in reverse order, so the tree goes first.
    std::string prefix;
    std::unique_ptr<BoundTree> bound;
};

TEST_F(LikelihoodMappingTest, AllQuartetsScoreTheirTopologiesAndAreCounted) {
    // Zero asks for all the quartets instead of a random sample, as the report checked below
    // confirms.
    Params::getInstance().lmap_num_quartets = 0;
    testing::internal::CaptureStdout();
    tree().doLikelihoodMapping();
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t n = tree().lmapQuartets.size();
    // The 495 in the texts below is C(12, 4), for an alignment of 12 sequences.
    ASSERT_EQ(n, static_cast<size_t>(choose(tree().leafNum, 4)));
    EXPECT_NE(out.find("Computing 495 quartet likelihoods"), std::string::npos);
    EXPECT_NE(out.find(". : 495\n"), std::string::npos);
    // the mapping's loose fit stops once a round gains less than 0.1: it ends a little below
    // the converged optimum of the same topology, never above it
    for (size_t q = 0; q < n; q += 37)
        for (int k = 0; k < 3; k++) {
            // Every 37th quartet is refitted, 14 of the 495 with three topologies each, to keep
            // the number of full optimisations small.
            const double best = fittedTopology(tree().lmapQuartets[q], k);
            EXPECT_LE(tree().lmapQuartets[q].lh[k], best + 1e-6) << q << " " << k;
            EXPECT_GE(tree().lmapQuartets[q].lh[k], best - 0.5) << q << " " << k;
        }
    // every quartet counts once in the totals and once for each of its four sequences
    const SeqQuartetInfo &totals = tree().lmapSeqInfo[tree().leafNum];
    int64_t areas = 0, corners = 0, per_sequence = 0;
    for (int a = 0; a < 7; a++)
        areas += totals.counts[a];
    for (int c = 7; c < 10; c++)
        corners += totals.counts[c];
    for (size_t i = 0; i < static_cast<size_t>(tree().leafNum); i++)
        for (int c = 7; c < 10; c++)
            per_sequence += tree().lmapSeqInfo[i].counts[c];
    EXPECT_EQ(areas, static_cast<int64_t>(n));
    EXPECT_EQ(corners, static_cast<int64_t>(n));
    // Each quartet is credited to its four members, so the sum over the sequences is 4 x 495 =
    // 1980.
    EXPECT_EQ(per_sequence, 4 * static_cast<int64_t>(n));

    std::ostringstream report;
    tree().reportLikelihoodMapping(report);
    EXPECT_NE(report.str().find("Number of quartets: 495 (all unique quartets)"), std::string::npos);
    std::ifstream svg(prefix + ".lmap.svg");
    // The extra brackets around the first argument keep this from being parsed as a function
    // declaration.
    std::string svg_text((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
    size_t circles = 0;
    for (size_t pos = svg_text.find("<circle"); pos != std::string::npos; pos = svg_text.find("<circle", pos + 1))
        circles++;
    // The plot draws one circle per quartet, so circles used for anything else would break this
    // count.
    EXPECT_EQ(circles, n);
}

TEST_F(LikelihoodMappingTest, SampleDoesNotDependOnTheThreadCount) {
    // Sixty is below the recommended 300, so the warning is expected, yet the mapping must still
    // run.
    Params::getInstance().lmap_num_quartets = 60;
    // Both runs start from the same seed, so they should draw the same quartets.
    Params::getInstance().ran_seed = 5;
    std::vector<std::vector<double>> runs;
    for (int threads : {1, 3}) {
        tree().setNumThreads(threads);
        testing::internal::CaptureStdout();
        tree().doLikelihoodMapping();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("WARNING: Number of quartets is recommended to be at least 300"), std::string::npos);
        std::vector<double> values;
        // The results are copied out because the next pass maps on the same tree. Sequence ids fit
        // a double exactly, so they can share a vector with the log-likelihoods.
        for (const QuartetInfo &q : tree().lmapQuartets) {
            values.insert(values.end(), q.seqIDs, q.seqIDs + 4);
            values.insert(values.end(), q.lh, q.lh + 3);
        }
        runs.push_back(values);
    }
    // The comparison is exact and in order: neither the position of a quartet nor the last bit of
    // a log-likelihood may depend on how the work was divided among threads.
    EXPECT_EQ(runs[0], runs[1]);
}

} // namespace

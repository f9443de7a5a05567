// Settings, Coravel sample set-up and model creation of the search tree.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "tests/tree/morvanetree_fixtures.h"
#include "utils/alignedalloc.h"

using namespace morvanetree_test;

namespace {

// A caterpillar start tree of the twelve primates.
const char *PRIMATES_TREE =
    "(Tarsius_syrichta,Lemur_catta,(Homo_sapiens,(Pan,(Gorilla,(Pongo,(Hylobates,(Macaca_fuscata,(M_mulatta,"
    "(M_fascicularis,(M_sylvanus,Saimiri_sciureus))))))))));";

// Each row gives the inputs and the minimum expected from them. With -1 the value is derived: 100
// per sequence (50 gives 5000), or the multiple times the sequences when that multiple is 3 (3 x
// 50 = 150). The prediction rule gives 200 for 50 sequences and 300 for 150, and 1000 replicates
// give 100 whatever the sequence count. The last row shows that a given value, 7, wins over all of
// these.
TEST(MorvaneTreeSettings, MinimumIterationsAreDerivedFromTheStopRule) {
    struct Case {
        int nseq, min_iterations, stop, coravel, multiple, expected;
    } cases[] = {
        {50, -1, STOP_UNSUCCESSFUL_ITERATIONS, 0, 1, 5000},
        {50, -1, STOP_UNSUCCESSFUL_ITERATIONS, 0, 3, 150},
        {50, -1, STOP_BY_PREDICTION, 0, 1, 200},
        {150, -1, STOP_BY_PREDICTION, 0, 1, 300},
        {150, -1, STOP_UNSUCCESSFUL_ITERATIONS, 1000, 1, 100},
        {150, 7, STOP_UNSUCCESSFUL_ITERATIONS, 1000, 3, 7},
    };
    for (const Case &c : cases) {
        Params params;
        params.setDefaults();
        params.min_iterations = c.min_iterations;
        params.stop_condition = c.stop;
        params.gbo_replicates = c.coravel;
        params.iteration_multiple = c.multiple;
        EXPECT_EQ(derive_min_iterations(params, c.nseq), c.expected) << c.nseq << " " << c.stop << " " << c.multiple;
    }
}

// The share falls in steps as alignments grow, so the rows sit on both sides of the steps, such as
// 50 and 51 or 199 and 200. Three sequences give 0, as no leaf can be spared there.
TEST(MorvaneTreeSettings, LeafDeletionShareAndCoravelLayout) {
    struct Share {
        int nseq;
        double share;
        int k_delete;
    } shares[] = {{3, 0.0, 0}, {4, 0.25, 1}, {5, 0.4, 2}, {6, 0.5, 3}, {50, 0.5, 25}, {51, 0.3, 16},
                  {99, 0.3, 30}, {100, 0.2, 20}, {199, 0.2, 40}, {200, 0.1, 20}, {400, 0.05, 20}};
    for (const Share &s : shares) {
        EXPECT_DOUBLE_EQ(derive_leaf_deletion_share(s.nseq), s.share) << s.nseq;
        // The count is the share rounded up: 51 x 0.3 = 15.3 gives 16, and 199 x 0.2 = 39.8 gives
        // 40. This line checks the table's own arithmetic; the count a tree really uses is checked
        // through getDelete() below.
        EXPECT_EQ(static_cast<int>(std::ceil(s.nseq * s.share)), s.k_delete) << s.nseq;
    }
    // Ranges are half open, so each end is the next start. 1000 samples over 3 parts give 334, 334
    // and 332: the share is rounded up and the last part takes what remains.
    int ranges[3][2];
    for (int r = 0; r < 3; ++r)
        coravel_sample_range(1000, 3, r, ranges[r][0], ranges[r][1]);
    EXPECT_EQ(ranges[0][0], 0);
    EXPECT_EQ(ranges[0][1], 334);
    EXPECT_EQ(ranges[1][0], 334);
    EXPECT_EQ(ranges[1][1], 668);
    EXPECT_EQ(ranges[2][0], 668);
    EXPECT_EQ(ranges[2][1], 1000);
    int start, end;
    coravel_sample_range(10, 1, 0, start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 10);
    // The pattern count is rounded up to a multiple of 16 for AVX-512, 8 for AVX and 4 for SSE2,
    // the floats one or two registers hold. 1000 is a multiple of 8 but not of 16, so AVX-512
    // still moves it to 1008, while 1008 = 63 x 16 stays.
    EXPECT_EQ(coravel_padded_patterns(1001, LK_AVX512), 1008u);
    EXPECT_EQ(coravel_padded_patterns(1001, LK_AVX), 1008u);
    EXPECT_EQ(coravel_padded_patterns(1001, LK_SSE2), 1004u);
    EXPECT_EQ(coravel_padded_patterns(1000, LK_AVX512), 1008u);
    EXPECT_EQ(coravel_padded_patterns(1008, LK_AVX512), 1008u);
}

TEST(MorvaneTreeSettings, InitSettingsAppliesTheDerivedValues) {
    Params &params = searchSettings();
    params.gbo_replicates = 1000;
    params.online_bootstrap = false; // no samples drawn here
    SearchFixture f(phylotree_test::readAlignment("mb_primates.phy"), PRIMATES_TREE, "JC", params);
    // 1000 replicates give 100 here, and the stop rule below must hold the same derived number.
    EXPECT_EQ(params.min_iterations, 100);
    EXPECT_EQ(params.max_iterations, 1000);
    EXPECT_DOUBLE_EQ(params.p_delete, 0.5);
    // Twelve sequences fall under the share 0.5, so 12 x 0.5 = 6 leaves.
    EXPECT_EQ(f.tree->getDelete(), 6);
    EXPECT_EQ(f.tree->k_represent, 4);
    EXPECT_EQ(f.tree->candidateTrees.maxCandidates, 200);
    EXPECT_EQ(f.tree->intermediateTrees.maxCandidates, 200000);
    EXPECT_EQ(f.tree->stop_rule.min_iteration, 100);
    EXPECT_EQ(f.tree->tree_save_mode, 2);
    EXPECT_EQ(f.tree->len_scale, 10000.0);
    EXPECT_EQ(f.tree->contree_rfdist, -1);
    // Nothing has been evaluated yet, so the score is still the marker value and the list of best
    // trees is empty.
    EXPECT_EQ(f.tree->getBestScore(), UNEVALUATED_SCORE);
    EXPECT_TRUE(f.tree->getBestTrees(0).empty());
    // A given share is kept.
    Params &again = searchSettings();
    again.p_delete = 0.1;
    SearchFixture g(phylotree_test::readAlignment("mb_primates.phy"), PRIMATES_TREE, "JC", again);
    // 12 x 0.1 = 1.2 is rounded up to 2.
    EXPECT_EQ(g.tree->getDelete(), 2);
    // 1200 is 100 for each of the twelve sequences, the rule that applies without replicates.
    EXPECT_EQ(again.min_iterations, 1200);
}

// One plain bootstrap draw per replicate from a fresh stream of the run seed, as the
// alignment's own resampling makes it.
std::vector<std::vector<int>> referenceReplicates(Alignment *aln, int seed, int replicates) {
    // The global stream is set aside and put back at the end, so the draws made here do not
    // advance the stream the caller is using.
    GeneratorStream *saved = randstream;
    randstream = nullptr;
    init_random(seed);
    std::vector<std::vector<int>> result;
    for (int i = 0; i < replicates; ++i) {
        std::vector<int> counts(aln->getNPattern());
        aln->createBootstrapAlignment(counts.data());
        result.push_back(counts);
    }
    finish_random();
    randstream = saved;
    return result;
}

TEST(MorvaneTreeSettings, CoravelSamplesComeFromTheSeedAloneAndLeaveTheRunStreamAlone) {
    Params &params = searchSettings(77);
    params.gbo_replicates = 5;
    Alignment *aln = phylotree_test::readAlignment("mb_primates.phy");
    // The replicates are drawn with seed 77, the seed given to searchSettings() above. The run
    // stream is then seeded differently, so samples taken from it by mistake would not match.
    auto expected = referenceReplicates(aln, 77, 5);
    // The run's stream as it would continue without the set-up.
    init_random(4242);
    double next_draw;
    {
        // Drawing from a copy shows the next number without advancing the run's stream.
        GeneratorStream copy = *randstream;
        next_draw = random_double(&copy);
    }
    SearchFixture f(aln, PRIMATES_TREE, "JC", params);
    // Had the set-up taken even one number from the run's stream, this draw would differ from the
    // one seen in the copy.
    EXPECT_DOUBLE_EQ(random_double(), next_draw);
    ASSERT_EQ(f.tree->boot_samples.size(), 5u);
    const size_t padded = coravel_padded_patterns(aln->getNPattern(), params.lk_kernel);
    for (int i = 0; i < 5; ++i) {
        // All samples lie in one block, sample i starting i padded rows after the first.
        EXPECT_EQ(f.tree->boot_samples[i], f.tree->boot_samples[0] + i * padded);
        double total = 0;
        for (size_t p = 0; p < padded; ++p) {
            // Entries past the real patterns are padding and must be zero, so that sums over whole
            // vector registers are not changed by them.
            if (p < (size_t)aln->getNPattern())
                EXPECT_EQ(f.tree->boot_samples[i][p], expected[i][p]) << i << " " << p;
            else
                EXPECT_EQ(f.tree->boot_samples[i][p], 0.0f);
            total += f.tree->boot_samples[i][p];
        }
        // A bootstrap draw picks as many sites as the alignment has, so the pattern counts of each
        // sample add up to the site count.
        EXPECT_EQ(total, aln->getNSite());
    }
    EXPECT_EQ(f.tree->boot_trees, std::vector<std::string>(5, ""));
    EXPECT_EQ(f.tree->boot_logl, std::vector<double>(5, UNEVALUATED_SCORE));
    EXPECT_EQ(f.tree->boot_counts, std::vector<int>(5, 0));
    EXPECT_EQ(f.tree->sample_start, 0);
    EXPECT_EQ(f.tree->sample_end, 5);
}

// The fixture is first set up without samples, the trees are filled in as a checkpoint would leave
// them, and the set-up is then run again with sampling on.
TEST(MorvaneTreeSettings, RestoredCoravelTreesAreKept) {
    Params &params = searchSettings();
    params.gbo_replicates = 3;
    params.online_bootstrap = false;
    SearchFixture f(phylotree_test::readAlignment("mb_primates.phy"), PRIMATES_TREE, "JC", params);
    f.tree->boot_trees = {"a", "b", "c"};
    f.tree->boot_logl = {-1.5, -2.5, -3.5};
    params.online_bootstrap = true;
    testing::internal::CaptureStdout();
    f.tree->initSettings(params);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CHECKPOINT: 3 Coravel trees and 0 CoravelSplits restored"), std::string::npos);
    // The scores must not be reset to the unevaluated marker, whereas the samples, which were not
    // there before, are made by this second call.
    EXPECT_EQ(f.tree->boot_logl, (std::vector<double>{-1.5, -2.5, -3.5}));
    EXPECT_EQ(f.tree->boot_samples.size(), 3u);
}

TEST(MorvaneTreeSettingsDeathTest, CoravelNeedsFourSequencesAndOutputFilesMustOpen) {
    Params &params = searchSettings();
    params.gbo_replicates = 1000;
    Alignment *three = alignmentFromText("3 6\nA ACGTAC\nB ACGTTC\nC ACCTAC\n", "three");
    EXPECT_EXIT(SearchFixture(three, "(A,B,C);", "JC", params), testing::ExitedWithCode(2),
                "It makes no sense to perform bootstrap with less than 4 sequences.");
    Params &other = searchSettings();
    // The parameters keep only a pointer into this string, so it is static to outlive the test
    // body.
    static std::string missing = tempPath("no_such_folder/run");
    other.out_prefix = &missing[0];
    other.print_tree_lh = true;
    EXPECT_EXIT(MorvaneTree(phylotree_test::readAlignment("mb_primates.phy")), testing::ExitedWithCode(2),
                "Cannot write to file .*no_such_folder/run.treelh");
}

TEST(MorvaneTreeSettingsDeathTest, PoolSizesBelowOneAreRefusedNamingTheOption) {
    struct Case {
        int Params::*field;
        const char *message;
    } cases[] = {{&Params::num_sup_trees, "--num-sup-trees must be at least 1"},
                 {&Params::max_pop_size, "-poplim must be at least 1"},
                 {&Params::popSize, "--nbest must be at least 1"}};
    for (const Case &c : cases) {
        // Fresh defaults for each case make sure the zeroed field is the only bad one, so the
        // message must name that option.
        Params params;
        params.setDefaults();
        check_pool_settings(params); // the defaults pass
        params.*c.field = 0;
        EXPECT_EXIT(check_pool_settings(params), testing::ExitedWithCode(2), c.message);
    }
}

// The tree hands out the model and rate objects of its factory, not others, and the factory shares
// the fixture's checkpoint. A finite likelihood shows that the attached parts work together.
TEST(MorvaneTreeSettings, ModelIsCreatedAndAttached) {
    Params &params = searchSettings();
    SearchFixture f(phylotree_test::readAlignment("mb_primates.phy"), PRIMATES_TREE, "HKY+G4", params);
    ASSERT_NE(f.tree->getModelFactory(), nullptr);
    EXPECT_EQ(f.tree->getModel(), f.tree->getModelFactory()->model);
    EXPECT_EQ(f.tree->getRate(), f.tree->getModelFactory()->site_rate);
    EXPECT_EQ(f.tree->getModelFactory()->getCheckpoint(), f.checkpoint.get());
    EXPECT_FALSE(f.aln->ordered_pattern.empty());
    EXPECT_TRUE(std::isfinite(f.logl()));
}

} // namespace

// The search loop's bookkeeping and files: insertion into the pool with the iteration count,
// progress lines, the result tree file, the per-tree likelihood files, and a search whose stop
// rule holds from the start.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/tree/morvanetree_fixtures.h"
#include "utils/tools.h"

using namespace morvanetree_test;

namespace {

// The two trees differ only in that HBB_HORSE and HBA_HORSE trade places, which makes them
// different topologies on the same seven taxa. Neither has branch lengths.
const char *GLOBIN_A = "(HBB_HUMAN,HBB_HORSE,((HBA_HORSE,HBA_HUMAN),(MYG_PHYCA,(LGB2_LUPLU,GLB5_PETMA))));";
const char *GLOBIN_B = "(HBB_HUMAN,HBA_HORSE,((HBB_HORSE,HBA_HUMAN),(MYG_PHYCA,(LGB2_LUPLU,GLB5_PETMA))));";

struct Globin : SearchFixture {
    explicit Globin(const char *newick = GLOBIN_A, Params &params = Params::getInstance())
        : SearchFixture(phylotree_test::readAlignment("puzzle_globin.phy"), newick, GLOBIN_MODEL, params) {}
    // Gives the text form in which the pool receives trees. It works by loading the newick into
    // the fixture's own tree, so after the call f.tree holds that topology and the previous one is
    // gone.
    std::string treeString(const char *newick) {
        std::istringstream in(newick);
        bool is_rooted = false;
        tree->readTree(in, is_rooted);
        tree->setAlignment(aln);
        tree->initializeAllPartialLh();
        // The newicks carry no lengths, so this has to run before getTreeString for the string to
        // have usable ones.
        tree->wrapperFixNegativeBranch(true);
        return tree->getTreeString();
    }
};

TEST(MorvaneTreeSearch, PoolInsertionCountsIterationsAndRecordsImprovements) {
    searchSettings();
    Globin f;
    std::string a = f.treeString(GLOBIN_A), b = f.treeString(GLOBIN_B);
    // The expected messages contain scores such as -1800 as plain text, so the stream's precision
    // is pinned first.
    std::cout.precision(6);
    // Overwriting the first character after the first colon alters one branch length, which gives
    // a different string for a tree the pool already knows.
    std::string a_other_lengths = a;
    a_other_lengths.replace(a_other_lengths.find(':') + 1, 1, "7"); // same topology
    // The steps build on each other, so their order matters. A topology already in the pool
    // returns -1, even when its score improves. In the fourth step b rises from -1900 to -1850 but
    // stays below the best, -1790, so nothing is announced, and as it is not counted the iteration
    // stays at 3. In the fifth step b reaches -1700 and becomes the best, yet time_vec does not
    // grow because the topology is not new.
    struct Step {
        std::string tree;
        double score;
        bool counts;
        int expected_pos;
        const char *message; // "" when nothing is printed
        int iteration;
        size_t improvements;
    } steps[] = {
        {a, -1800.0, true, 1, "BETTER TREE FOUND at iteration 1: -1800", 1, 1},
        {b, -1900.0, true, 2, "", 2, 1},
        {a_other_lengths, -1790.0, true, -1, "UPDATE BEST LOG-LIKELIHOOD: -1790", 3, 1},
        {b, -1850.0, false, -1, "", 3, 1},
        {b, -1700.0, true, -1, "UPDATE BEST LOG-LIKELIHOOD: -1700", 4, 1},
    };
    for (const Step &s : steps) {
        // Cleared before each insertion, so that a true value afterwards can only come from this
        // step.
        f.tree->best_tree_changed = false;
        testing::internal::CaptureStdout();
        int pos = f.tree->addTreeToCandidateSet(s.tree, s.score, s.counts, 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(pos, s.expected_pos) << s.score;
        if (*s.message)
            EXPECT_NE(out.find(s.message), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("BEST"), std::string::npos) << out;
        EXPECT_EQ(f.tree->best_tree_changed, *s.message != 0);
        EXPECT_EQ(f.tree->stop_rule.curIteration, s.iteration);
        EXPECT_EQ(f.tree->stop_rule.time_vec.size(), s.improvements);
    }
    EXPECT_EQ(f.tree->getBestScore(), -1700.0);
    // A new topology above the best is an improvement at its iteration.
    testing::internal::CaptureStdout();
    // The argument is evaluated first, so f.tree already holds the new topology when the insertion
    // runs. Four counted insertions came before, which makes this iteration 5.
    f.tree->addTreeToCandidateSet(f.treeString("(HBB_HUMAN,MYG_PHYCA,((HBB_HORSE,HBA_HUMAN),(HBA_HORSE,(LGB2_LUPLU,"
                                                "GLB5_PETMA))));"),
                                  -1600.0, true, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("BETTER TREE FOUND at iteration 5: -1600"), std::string::npos);
    // The newest improvement stands in front: iteration 5, then the first tree at iteration 1.
    EXPECT_EQ(f.tree->stop_rule.time_vec, (std::vector<double>{5, 1}));
    EXPECT_EQ(f.tree->curScore, -1600.0);
}

TEST(MorvaneTreeSearch, ProgressLinesEveryTenIterationsWithTheRemainingTimeAfterTwenty) {
    searchSettings();
    Globin f;
    f.tree->curScore = -1727.5;
    // At VB_MIN only multiples of ten print, while VB_MED also prints 15 and 21. The remaining
    // time needs more than 20 iterations: 20 has none, 21 has it.
    struct Case {
        int iteration, verbosity;
        bool printed, remaining;
    } cases[] = {{15, VB_MIN, false, false}, {20, VB_MIN, true, false}, {30, VB_MIN, true, true},
                 {15, VB_MED, true, false}, {21, VB_MED, true, true}};
    for (const Case &c : cases) {
        f.tree->stop_rule.curIteration = c.iteration;
        // The verbosity is a global, so it is raised only around the call and put back before the
        // checks.
        verbose_mode = c.verbosity;
        testing::internal::CaptureStdout();
        f.tree->printIterationInfo(0);
        std::string out = testing::internal::GetCapturedStdout();
        verbose_mode = VB_QUIET;
        EXPECT_EQ(out.find("Iteration " + std::to_string(c.iteration) + " / LogL: -1727.5") == 0, c.printed)
            << out;
        EXPECT_EQ(out.find(" left)") != std::string::npos, c.remaining) << out;
        EXPECT_EQ(out.find("Process"), std::string::npos);
    }
    // Clears any fixed or scientific notation left on the shared stream, which would otherwise
    // change how later tests print numbers.
    std::cout.unsetf(std::ios::floatfield);
}

TEST(MorvaneTreeSearch, ResultTreeFileNamesLayoutAndSuppression) {
    Params &params = searchSettings();
    Globin f;
    f.logl();
    std::string prefix = params.out_prefix;
    // The suppressed case has a suffix of its own, so a file written by an earlier case cannot be
    // mistaken for its output.
    struct Case {
        std::string suffix, file;
        bool suppressed;
    } cases[] = {{"", prefix + ".treefile", false}, {"run2", prefix + ".treefile.run2", false},
                 {"run3", prefix + ".treefile.run3", true}};
    for (const Case &c : cases) {
        params.suppress_output_flags = c.suppressed ? 2 : 0;
        f.tree->printResultTree(c.suffix);
        EXPECT_EQ(fileExists(c.file), !c.suppressed) << c.file;
    }
    // The settings object outlives the loop, and the last case left output suppressed.
    // printBestCandidateTree below has to write.
    params.suppress_output_flags = 0;
    std::string text = fileText(prefix + ".treefile");
    // one line, ";" and a newline; every length in fixed notation with 10 decimals
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(text.substr(text.size() - 2), ";\n");
    // The pattern also accepts exponents and signs, so a length in scientific notation is picked
    // up here and then fails the strict check in the loop.
    std::regex length(":([0-9.e+-]+)");
    int lengths = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), length), end; it != end; ++it, ++lengths)
        EXPECT_TRUE(std::regex_match((*it)[1].str(), std::regex("[0-9]+\\.[0-9]{10}"))) << (*it)[1];
    // An unrooted binary tree of n taxa has 2n - 3 branches, so 7 taxa give 11 lengths.
    EXPECT_EQ(lengths, 11);
    EXPECT_NE(text.find("HBB_HUMAN"), std::string::npos);
    // The best candidate goes to the same file.
    f.tree->candidateTrees.init(f.aln, 20);
    std::string b = f.treeString(GLOBIN_B);
    f.tree->candidateTrees.update(b, -10.0);
    f.tree->printBestCandidateTree();
    MTree written;
    bool is_rooted = false;
    written.readTree((prefix + ".treefile").c_str(), is_rooted);
    std::vector<std::string> names = f.aln->getSeqNames();
    std::istringstream in(GLOBIN_B);
    MTree expected;
    expected.readTree(in, is_rooted);
    // Splits are compared by taxon name, since the written tree has lengths and may order its
    // branches differently from the newick.
    EXPECT_EQ(namedSplits(written, names), namedSplits(expected, names));
}

TEST(MorvaneTreeSearch, IntermediateTreesWithTheirLikelihoodLines) {
    Params &params = searchSettings();
    params.write_intermediate_trees = 1;
    params.print_tree_lh = true;
    std::string prefix = params.out_prefix;
    {
        Globin f;
        f.logl();
        f.tree->printIntermediateTree(WT_BR_LEN | WT_SORT_TAXA | WT_APPEND | WT_NEWLINE);
        f.tree->printIntermediateTree(WT_BR_LEN | WT_SORT_TAXA | WT_APPEND | WT_NEWLINE);
        // Closing flushes the buffered output, so the files are complete before they are read back
        // below.
        f.tree->out_treels.close();
        f.tree->out_treelh.close();
        f.tree->out_sitelh.close();
    }
    std::istringstream treels(fileText(prefix + ".treels")), treelh(fileText(prefix + ".treelh")),
        sitelh(fileText(prefix + ".sitelh"));
    std::string line;
    int trees = 0;
    while (std::getline(treels, line))
        trees += line.back() == ';';
    EXPECT_EQ(trees, 2);
    // A fresh fixture on the same default tree supplies the reference likelihood independently of
    // the one that wrote the files.
    Globin check;
    const double logl = check.logl();
    Alignment *aln = check.aln;
    for (int k = 0; k < 2; ++k) {
        double tree_logl, multinomial;
        ASSERT_TRUE(treelh >> tree_logl >> multinomial);
        EXPECT_NEAR(tree_logl, logl, 1e-6 * std::fabs(logl));
        // Skips the line end left by the previous read. The label checked next is exactly 10
        // characters wide, and the site values follow it.
        ASSERT_TRUE(std::getline(sitelh >> std::ws, line));
        ASSERT_EQ(line.substr(0, 10), "Site_Lh   ");
        std::istringstream values(line.substr(10));
        double v, sum = 0;
        int sites = 0;
        while (values >> v) {
            sum += v;
            ++sites;
        }
        EXPECT_EQ(sites, aln->getNSite());
        // Site log-likelihoods add up to that of the tree. The tolerance is relative: for -1727.5
        // it would be about 0.0017.
        EXPECT_NEAR(sum, logl, 1e-6 * std::fabs(logl));
        // the log multinomial probability of the expected counts: sum of N p ln p over sites
        // grouped by pattern (written out here from the site values themselves)
        EXPECT_LT(multinomial, 0.0);
    }
}

// With one initial tree there are no others to generate, and a fixed limit of 0 iterations leaves
// the main loop nothing to do. What remains is the NNI search on the initial tree and the closing
// steps.
TEST(MorvaneTreeSearch, ASearchWhoseStopRuleHoldsFromTheStartRunsNoIteration) {
    Params &params = searchSettings();
    params.numInitTrees = 1;
    params.stop_condition = STOP_FIXED_ITERATIONS;
    params.min_iterations = 0;
    params.num_top_init_trees = 1;
    Globin f(GLOBIN_A, params);
    // the initial tree is in the pool before the search, as the pipeline leaves it
    f.tree->curScore = f.logl();
    // Passing false keeps this insertion out of the iteration count, so the single iteration
    // reported at the end is not this one.
    f.tree->addTreeToCandidateSet(f.tree->getTreeString(), f.tree->curScore, false, 0);
    testing::internal::CaptureStdout();
    double best = f.tree->doTreeSearch();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("INITIALIZING CANDIDATE TREE SET"), std::string::npos);
    EXPECT_EQ(out.find("OPTIMIZING CANDIDATE TREE SET"), std::string::npos);
    EXPECT_NE(out.find("Do NNI search on 1 best initial trees"), std::string::npos);
    EXPECT_NE(out.find("Finish initializing candidate tree set (1)"), std::string::npos);
    EXPECT_NE(out.find("TREE SEARCH COMPLETED AFTER 1 ITERATIONS / Time: "), std::string::npos);
    // searchWithTree reads this flag on a resumed run, to avoid adding the initial tree to the
    // pool again.
    EXPECT_TRUE(f.checkpoint->getBool("finishedCandidateSet"));
    EXPECT_EQ(best, f.tree->getBestScore());
    // The search must leave the best tree loaded, not just its score: computing the likelihood
    // afresh has to give the returned value.
    EXPECT_NEAR(f.logl(), best, 1e-6);
    EXPECT_TRUE(fileExists(std::string(params.out_prefix) + ".treefile"));
    EXPECT_EQ(f.tree->candidateTrees.maxCandidates, params.num_sup_trees);
}

} // namespace

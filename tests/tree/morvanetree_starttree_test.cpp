// The initial tree (a user tree, the parsimony tree, resumption from the checkpoint, the
// checks against the outgroup and the constraint) and the pool of start trees, the library's
// built on any number of threads as one after another.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/tree/morvanetree_fixtures.h"
#include "tree/search/morvanetree_ell.h"
#include "utils/tools.h"

using namespace morvanetree_test;

namespace {

using phylotree_test::primates;

// A search tree on the primates with no tree yet, as the pipeline holds it before the start.
struct Unstarted {
    explicit Unstarted(Params &params, Checkpoint *shared = nullptr) {
        tree.reset(new MorvaneTree(primates()));
        tree->setParams(&params);
        checkpoint = shared ? shared : &own;
        tree->setCheckpoint(checkpoint);
    }
    std::string start(Params &params, std::istream *in = nullptr) {
        testing::internal::CaptureStdout();
        tree->computeInitialTree(LK_SSE2, in);
        std::string out = testing::internal::GetCapturedStdout();
        tree->setAlignment(tree->aln);
        testing::internal::CaptureStdout();
        tree->initSettings(params);
        tree->initializeModel(params, "JC", modelsBlock());
        tree->initializeAllPartialLh();
        testing::internal::GetCapturedStdout();
        return out;
    }
    Checkpoint own;
    Checkpoint *checkpoint;
    std::unique_ptr<MorvaneTree> tree;
};

std::set<std::string> splitsOf(MTree &tree) { return namedSplits(tree, primates()->getSeqNames()); }

std::set<std::string> splitsOfText(const std::string &newick) {
    MTree tree;
    std::istringstream in(newick);
    bool is_rooted = false;
    tree.readTree(in, is_rooted);
    return splitsOf(tree);
}

TEST(MorvaneTreeStartTree, AUserTreeIsTheOnlyStartTreeAndSurvivesInTheCheckpoint) {
    Params &params = searchSettings();
    static std::string user = dataFile("primates.tre");
    params.user_file = &user[0];
    params.write_init_tree = true;
    Unstarted run(params);
    std::string out = run.start(params);
    EXPECT_NE(out.find("Reading input tree file " + user + " ..."), std::string::npos) << out;
    EXPECT_EQ(params.numInitTrees, 1);
    EXPECT_EQ(params.num_top_init_trees, 1);
    EXPECT_EQ(splitsOf(*run.tree), splitsOfText(fileText(user)));
    EXPECT_EQ(splitsOfText(fileText(std::string(params.out_prefix) + ".init_tree")), splitsOf(*run.tree));
    const std::string initial = run.tree->getTreeString();

    // Resumed without a user tree: the stored tree comes back, no parsimony tree is built.
    Params &again = searchSettings();
    Unstarted resumed(again, run.checkpoint);
    out = resumed.start(again);
    EXPECT_NE(out.find("CHECKPOINT: Initial tree restored"), std::string::npos) << out;
    EXPECT_EQ(out.find("parsimony"), std::string::npos);
    EXPECT_EQ(resumed.tree->getTreeString(), initial);
}

TEST(MorvaneTreeStartTree, ParsimonyInitialTreeAndTheFixedIterationLimitOnTopTrees) {
    Params &params = searchSettings();
    params.start_tree = 1;
    params.stop_condition = STOP_FIXED_ITERATIONS;
    params.min_iterations = 5;
    Unstarted run(params);
    std::string out = run.start(params);
    EXPECT_NE(out.find("Creating fast initial parsimony tree by random order stepwise addition..."),
              std::string::npos);
    EXPECT_NE(out.find(" seconds, parsimony score: "), std::string::npos);
    EXPECT_EQ(params.num_top_init_trees, 5);
    EXPECT_EQ(run.tree->leafNum, 12);
    EXPECT_EQ(splitsOf(*run.tree).size(), 9u);
    EXPECT_TRUE(fileExists(std::string(params.out_prefix) + ".parstree"));
    params.min_iterations = 0;
    Unstarted zero(params);
    zero.start(params);
    EXPECT_EQ(params.num_top_init_trees, 1);
}

// Random start trees on data the library does not take, or after it refused the names, have
// no library instance: the initial tree is the program's own parsimony tree.
TEST(MorvaneTreeStartTree, RandomWithoutTheLibraryStartsFromOwnParsimony) {
    Params &params = searchSettings();
    params.start_tree = 3;
    Unstarted run(params);
    ASSERT_FALSE(run.tree->isInitializedELL());
    std::string out = run.start(params);
    EXPECT_NE(out.find("Creating fast initial parsimony tree by random order stepwise addition..."),
              std::string::npos)
        << out;
    EXPECT_EQ(run.tree->leafNum, 12);
    EXPECT_EQ(splitsOf(*run.tree).size(), 9u);
}

TEST(MorvaneTreeStartTreeDeathTest, UnknownOutgroupAndIncompatibleConstraintAreFatal) {
    Params &params = searchSettings();
    params.start_tree = 1;
    static std::string outgroup = "Homo_sapiens,Nobody";
    params.root = &outgroup[0];
    EXPECT_EXIT(Unstarted(params).start(params), testing::ExitedWithCode(2),
                "Specified outgroup taxon Nobody not found");

    Params &other = searchSettings();
    static std::string user = dataFile("primates.tre");
    other.user_file = &user[0];
    std::string constraint = tempPath("constraint.tre");
    std::ofstream(constraint) << "((Homo_sapiens,Lemur_catta),Pan,Gorilla);\n";
    auto incompatible = [&]() {
        Unstarted run(other);
        StrVector taxa = primates()->getSeqNames();
        run.tree->constraintTree.readConstraint(constraint.c_str(), taxa);
        run.start(other);
    };
    EXPECT_EXIT(incompatible(), testing::ExitedWithCode(2), "Initial tree is not compatible with constraint tree");
}

struct PoolResult {
    std::vector<std::string> trees;
    std::vector<double> scores;
    int iterations;
    std::string output;
};

PoolResult buildPool(int kind, int trees, int threads) {
    Params &params = searchSettings(23);
    params.start_tree = kind;
    params.numInitTrees = trees;
    params.num_top_init_trees = 3;
    params.num_sup_trees = 5;
    params.num_threads = threads;
    Unstarted run(params);
    if (kind == 2 || kind == 3)
        run.tree->initializeELL(params);
    run.start(params, nullptr);
    run.tree->curScore = run.tree->computeLikelihood();
    // the initial tree is in the pool, as the pipeline leaves it
    run.tree->addTreeToCandidateSet(run.tree->getTreeString(), run.tree->curScore, false, 0);
    testing::internal::CaptureStdout();
    run.tree->initCandidateTreeSet(trees - 1, params.num_top_init_trees);
    PoolResult result;
    result.output = testing::internal::GetCapturedStdout();
    result.trees = run.tree->candidateTrees.getBestTreeStrings(0);
    result.scores = run.tree->candidateTrees.getBestScores(0);
    result.iterations = run.tree->stop_rule.curIteration;
    EXPECT_EQ(run.tree->candidateTrees.maxCandidates, 5);
    return result;
}

TEST(MorvaneTreeStartTree, ParsimonyStartTreesDependOnTheSeedAloneAndTheBestAreClimbed) {
    PoolResult one = buildPool(1, 8, 1);
    EXPECT_NE(one.output.find("Generating 7 parsimony trees... "), std::string::npos) << one.output;
    // a duplicate whose variant is a duplicate too leaves the pool smaller
    EXPECT_TRUE(std::regex_search(one.output, std::regex("Computing log-likelihood of [4-7] initial trees \\.\\.\\. ")))
        << one.output;
    EXPECT_NE(one.output.find("Current best score: "), std::string::npos);
    EXPECT_NE(one.output.find("Do NNI search on 3 best initial trees"), std::string::npos);
    EXPECT_EQ(one.iterations, 3);
    ASSERT_GE(one.trees.size(), 1u);
    EXPECT_LE(one.trees.size(), 3u);
    EXPECT_TRUE(std::is_sorted(one.scores.rbegin(), one.scores.rend()));
    PoolResult four = buildPool(1, 8, 4);
    EXPECT_EQ(four.trees, one.trees);
    EXPECT_EQ(four.scores, one.scores);
}

TEST(MorvaneTreeStartTree, LibraryStartTreesOnAnyNumberOfInstancesAreThoseBuiltInTurn) {
    simulated::SimulationSpec spec;
    spec.ntaxa = 60;
    spec.nsites = 600;
    spec.seed = 4;
    Alignment *sets[] = {primates(), alignmentFromText(simulated::simulateAlignment(spec).phylip(), "ell60")};
    for (Alignment *aln : sets) {
        for (int seed : {1, 1000}) {
            Params &params = searchSettings(seed);
            params.num_threads = 8;
            // as a run does it: the initial tree first, then the pool's trees on the same instance
            MorvaneTree serial(aln);
            serial.setParams(&params);
            serial.initializeELL(params);
            serial.computeELLParsimonyTree(seed);
            const int trees = 9, base = seed + 2 * trees; // the share of rank 2
            std::vector<std::string> in_turn;
            for (int i = 1; i <= trees; i++)
                in_turn.push_back(serial.computeELLParsimonyTree(base + i));
            EXPECT_GT(std::set<std::string>(in_turn.begin(), in_turn.end()).size(), 1u);
            for (int instances : {1, 2, 8, 20}) {
                MorvaneTree tree(aln);
                tree.setParams(&params);
                tree.initializeELL(params);
                tree.computeELLParsimonyTree(seed);
                EXPECT_EQ(tree.buildELLParsimonyStartTrees(trees, base, instances), in_turn)
                    << aln->getNSeq() << " taxa, seed " << seed << ", " << instances << " instances";
                // the tree's own instance goes on as before
                EXPECT_EQ(tree.computeELLParsimonyTree(base), serial.computeELLParsimonyTree(base));
            }
        }
    }
}

TEST(MorvaneTreeStartTree, LibraryInstancesOnlyWhereTheyPayAndNeverMoreThanTrees) {
    struct Case {
        int threads, trees;
        size_t taxa, columns;
        int states, instances;
    } cases[] = {
        {1, 99, 500, 2000, 4, 1},  // one thread
        {8, 1, 500, 2000, 4, 1},   // one tree
        {8, 0, 500, 2000, 4, 1},   // none
        {8, 99, 500, 2000, 4, 8},  // large data: every thread
        {8, 3, 500, 2000, 4, 3},   // never more than trees
        {4, 99, 100, 500, 20, 4},  // protein
        {8, 99, 8, 200, 4, 1},     // tiny data: the tree's instance alone
        {8, 8, 24, 1000, 4, 1},    // a few small trees
        {8, 99, 24, 1000, 4, 8},   // many of them
        {8, 29, 12, 898, 4, 2},    // the primates: a second instance from 29 trees
        {8, 99, 12, 898, 4, 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ell_start_tree_instances(c.threads, c.trees, c.taxa, c.columns, c.states), c.instances)
            << c.threads << " threads, " << c.trees << " trees of " << c.taxa << " x " << c.columns;
    // more trees or more taxa never take fewer instances
    int last = 1;
    for (int trees = 1; trees <= 200; trees++) {
        const int now = ell_start_tree_instances(8, trees, 16, 500, 4);
        EXPECT_GE(now, last);
        EXPECT_LE(now, std::min(8, trees));
        last = now;
    }
}

// The pool of library start trees with several instances is the pool of one: same trees, same
// scores, same climbed trees.
TEST(MorvaneTreeStartTree, LibraryStartTreePoolIsTheSameOnEveryThreadCount) {
    const int trees = 30;
    ASSERT_GT(ell_start_tree_instances(8, trees - 1, primates()->getNSeq(), primates()->getNSite(), 4), 1);
    PoolResult one = buildPool(2, trees, 1);
    EXPECT_NE(one.output.find("Generating 29 parsimony trees... "), std::string::npos) << one.output;
    PoolResult eight = buildPool(2, trees, 8);
    EXPECT_EQ(eight.trees, one.trees);
    EXPECT_EQ(eight.scores, one.scores);
    EXPECT_EQ(eight.iterations, one.iterations);
}

TEST(MorvaneTreeStartTree, RandomStartTrees) {
    PoolResult random = buildPool(3, 4, 1);
    EXPECT_NE(random.output.find("Generating 3 random trees... "), std::string::npos) << random.output;
    EXPECT_EQ(random.iterations, 3);
}

} // namespace

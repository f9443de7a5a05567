// Whole searches: the console skeleton of a run against a golden file, the default stop rule,
// agreement of seeds and the true tree from strong simulated signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/tree/morvanetree_loop_helpers.h"

using namespace morvanetree_test;

namespace {

// The lines of a run's console output that the search loop owns, with times masked.
std::string skeleton(const std::string &output) {
    std::istringstream in(output);
    std::ostringstream kept;
    std::string line;
    const std::regex time("[0-9]+h:[0-9]+m:[0-9]+s");
    while (std::getline(in, line)) {
        // progress meters end with a carriage return, not a newline
        size_t cr = line.rfind('\r');
        if (cr != std::string::npos)
            line = line.substr(cr + 1);
        if (line.rfind("---", 0) == 0 || line.rfind("|", 0) == 0 || line.rfind("BETTER TREE FOUND", 0) == 0 ||
            line.rfind("Iteration ", 0) == 0 || line.rfind("TREE SEARCH COMPLETED", 0) == 0 ||
            line.rfind("Do NNI search on", 0) == 0 || line.rfind("Finish initializing", 0) == 0 ||
            line.rfind("Number of iterations", 0) == 0 || line.rfind("UPDATE BEST", 0) == 0)
            kept << std::regex_replace(line, time, "T") << "\n";
    }
    return kept.str();
}

TEST(MorvaneTreeLoop, ConsoleSkeletonAndDefaultStopRule) {
    Params &params = loopSettings(5);
    Alignment *aln = phylotree_test::readAlignment("puzzle_globin.phy");
    std::string output;
    RunResult r = quietRun(aln, GLOBIN_MODEL, "", &output);
    std::string got = skeleton(output);

    // The default rule: the search ends 101 iterations after the last improvement.
    std::smatch m;
    int last_improvement = 0;
    std::regex better("BETTER TREE FOUND at iteration ([0-9]+):");
    for (std::sregex_iterator it(got.begin(), got.end(), better), end; it != end; ++it)
        last_improvement = std::stoi((*it)[1]);
    EXPECT_EQ(r.iterations, last_improvement + 101);
    EXPECT_NE(got.find("TREE SEARCH COMPLETED AFTER " + std::to_string(r.iterations) + " ITERATIONS / Time: T"),
              std::string::npos);
    for (int i = 10; i <= r.iterations; i += 10)
        EXPECT_NE(got.find("Iteration " + std::to_string(i) + " / LogL: "), std::string::npos) << i;
    EXPECT_EQ(got.find("Iteration 15 "), std::string::npos);
    EXPECT_NE(got.find("Iteration 30 / LogL: "), std::string::npos);
    EXPECT_TRUE(std::regex_search(got, std::regex("Iteration 20 / LogL: [-0-9.]+ / Time: T\n")));
    EXPECT_TRUE(std::regex_search(got, std::regex("Iteration 30 / LogL: [-0-9.]+ / Time: T \\(T left\\)\n")));

    // The result file: one line in the layout of the tree writer with fixed-point lengths.
    std::string treefile = fileText(std::string(params.out_prefix) + ".treefile");
    EXPECT_TRUE(std::regex_match(treefile, std::regex("\\([^\\n]*\\);\\n")));
    EXPECT_FALSE(std::regex_search(treefile, std::regex(":[0-9]+\\.[0-9]{0,9}[,)]")));

    // The whole skeleton as recorded for this seed.
    std::string golden = fileText(dataFile("search_loop_globin.golden"));
    if (std::getenv("MORVANE_WRITE_GOLDEN"))
        std::ofstream(dataFile("search_loop_globin.golden")) << got;
    EXPECT_EQ(got, golden);
}

TEST(MorvaneTreeLoop, SeedsAgreeAndStrongSignalGivesTheTrueTree) {
    std::vector<std::pair<const char *, std::string>> real = {{"mb_primates.phy", "HKY+G4"},
                                                              {"puzzle_globin.phy", GLOBIN_MODEL}};
    for (auto &set : real) {
        Alignment *aln = phylotree_test::readAlignment(set.first);
        std::vector<double> scores;
        for (int seed : {1, 2, 3, 4, 5}) {
            Params &params = loopSettings(seed);
            params.unsuccess_iteration = 30;
            scores.push_back(quietRun(aln, set.second).best_score);
        }
        for (double s : scores)
            EXPECT_NEAR(s, scores[0], 0.01) << set.first;
    }
    simulated::SimulationSpec spec;
    spec.ntaxa = 16;
    spec.nsites = 3000;
    spec.seed = 41;
    spec.mean_branch_length = 0.08;
    spec.min_branch_length = 0.02;
    simulated::SimulatedData data = simulated::simulateAlignment(spec);
    searchSettings();
    Alignment *aln = alignmentFromText(data.phylip(), "sim16");
    Params &params = loopSettings(12);
    params.unsuccess_iteration = 30;
    RunResult r = quietRun(aln, "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}+G4{0.5}");
    MTree found;
    std::istringstream in(r.best_tree);
    bool is_rooted = false;
    found.readTree(in, is_rooted);
    // leaf names are taxon ids: rename to the sequence names before comparing splits
    NodeVector leaves;
    found.getTaxa(leaves);
    for (Node *leaf : leaves)
        leaf->name = aln->getSeqName(std::stoi(leaf->name));
    MTree truth;
    std::istringstream true_in(data.tree_newick);
    truth.readTree(true_in, is_rooted);
    std::vector<std::string> names = aln->getSeqNames();
    EXPECT_EQ(namedSplits(found, names), namedSplits(truth, names));
}

} // namespace

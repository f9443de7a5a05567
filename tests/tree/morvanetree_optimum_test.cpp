// Searches on seven taxa reach the best of all unrooted topologies, found by brute force.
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

// The log-likelihoods of trees with every length optimised to convergence, on one tree object.
struct TopologyScorer {
    TopologyScorer(Alignment *aln, const std::string &model)
        : aln(aln), f(aln, allTopologies(aln->getSeqNames())[0], model, Params::getInstance()) {}
    // newick: leaf names, or taxon ids when ids is set
    double score(const std::string &newick, bool ids, int passes, double tolerance) {
        if (ids) {
            f.tree->readTreeString(newick);
        } else {
            std::istringstream in(newick);
            bool is_rooted = false;
            f.tree->readTree(in, is_rooted);
            f.tree->setAlignment(aln);
            f.tree->initializeAllPartialLh();
            f.tree->wrapperFixNegativeBranch(true);
        }
        return f.tree->optimizeAllBranches(passes, tolerance, 100);
    }
    Alignment *aln;
    SearchFixture f;
};

// The best log-likelihood over every unrooted topology: all of them with a coarse fit, then the
// best twenty fitted to convergence (a coarse fit is within far less than the gap it leaves).
double bruteForceOptimum(Alignment *aln, const std::string &model) {
    TopologyScorer scorer(aln, model);
    std::vector<std::pair<double, std::string>> coarse;
    for (const std::string &topology : allTopologies(aln->getSeqNames()))
        coarse.push_back({scorer.score(topology, false, 1, 0.1), topology});
    std::sort(coarse.rbegin(), coarse.rend());
    double best = -1e300;
    for (size_t i = 0; i < 20; ++i)
        best = std::max(best, scorer.score(coarse[i].second, false, 100, 1e-7));
    EXPECT_GT(coarse[0].first - coarse[20].first, 0.5); // the cut leaves no near-tie behind
    return best;
}

TEST(MorvaneTreeLoop, SevenTaxaSearchesReachTheBestOfAllTopologies) {
    struct Case {
        std::string name;
        Alignment *aln;
        std::string model;
    };
    simulated::SimulationSpec spec;
    spec.ntaxa = 7;
    spec.nsites = 500;
    spec.seed = 3;
    spec.mean_branch_length = 0.15;
    searchSettings();
    Alignment *sim = alignmentFromText(simulated::simulateAlignment(spec).phylip(), "sim7");
    const char *gtr = "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}+G4{0.5}";
    std::vector<Case> cases = {{"globin", phylotree_test::readAlignment("puzzle_globin.phy"), GLOBIN_MODEL},
                               {"simulated", sim, gtr}};
    for (const Case &c : cases) {
        searchSettings();
        const double optimum = bruteForceOptimum(c.aln, c.model);
        Params &params = loopSettings(9);
        params.unsuccess_iteration = 30;
        RunResult r = quietRun(c.aln, c.model);
        // the search's lengths are fitted to its own tolerance; the topology is the optimum's
        EXPECT_NEAR(r.best_score, optimum, 0.01) << c.name;
        searchSettings();
        TopologyScorer scorer(c.aln, c.model);
        EXPECT_NEAR(scorer.score(r.best_tree, true, 100, 1e-7), optimum, 1e-4) << c.name;
    }
}

} // namespace

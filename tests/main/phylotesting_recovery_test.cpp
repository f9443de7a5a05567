// Model selection recovers the model that generated an alignment: data simulated here under
// JC, HKY+G, GTR+I+G and LG+G (fixed seeds) are analysed with -m TESTONLY over a small
// candidate set, and BIC must choose the generating model; MIX+OX keeps one class on one-class
// data and reaches two on data the program's simulator drew from a two-class mixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "main/phyloanalysis.h"
#include "main/selection/phylotesting.h"
#include "tests/tools/kelvar_simulation.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/random.h"

using namespace morvanetree_test;

namespace {

// The whole analysis of the alignment at path with the settings made so far; its console.
std::string analyse(Params &params, const std::string &path, const std::string &name, std::string &prefix) {
    prefix = tempPath("recover_" + name);
    params.out_prefix = &prefix[0];
    params.aln_file = const_cast<char *>(path.c_str());
    params.start_tree = 1;
    params.opt_gammai = false; // the fit after selection is not what is tested
    Checkpoint checkpoint;
    MorvaneTree *tree = nullptr;
    Alignment *aln = nullptr;
    testing::internal::CaptureStdout();
    runPhyloAnalysis(params, &checkpoint, tree, aln);
    delete tree;
    delete aln;
    return testing::internal::GetCapturedStdout();
}

// Simulates nsites DNA sites of the tree under the model with the program's simulator and
// writes them as PHYLIP.
void simulate_dna(const std::string &newick, const std::string &model, int nsites, int seed,
                  const std::string &path) {
    Params &params = searchSettings(3);
    const std::string tree_path = tempPath("recover_sim_tree.nwk");
    std::ofstream(tree_path) << newick << "\n";
    params.user_file = const_cast<char *>(tree_path.c_str());
    params.model_name = model;
    params.kelvar = true;
    params.kelvar_sequence_length = nsites;
    params.num_threads = 1;
    if (randstream)
        finish_random();
    init_random(seed);
    const kelvar_simulation::LeafStates states = kelvar_simulation::simulate(params);
    std::ofstream out(path);
    out << states.size() << " " << nsites << "\n";
    for (const auto &leaf : states) {
        out << leaf.first << " ";
        for (uint16_t state : leaf.second)
            out << "ACGT"[state];
        out << "\n";
    }
}

} // namespace

TEST(PhylotestingRecoveryTest, BICChoosesTheGeneratingModel) {
    struct Case {
        const char *name;
        bool protein;
        const char *dna_model;
        bool gamma;
        double invariant;
        int ntaxa, nsites;
        const char *model_set;
        const char *rate_set;
        const char *expected;
    } cases[] = {
        {"jc", false, "JC", false, 0.0, 10, 1500, "JC,HKY,GTR", "E,I,G,I+G", "JC"},
        {"hky_g", false, "HKY", true, 0.0, 10, 1500, "JC,HKY,GTR", "E,I,G,I+G", "HKY+F+G4"},
        // telling GTR from HKY takes more data: fewer candidates keep the case fast
        {"gtr_i_g", false, "GTR", true, 0.3, 16, 2500, "HKY,GTR", "G,I+G", "GTR+F+I+G4"},
        {"lg_g", true, "GTR", true, 0.0, 8, 600, "LG,WAG,JTT", "E,I,G,I+G", "LG+G4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Params &params = searchSettings(3);
        simulated::SimulationSpec spec;
        spec.ntaxa = c.ntaxa;
        spec.nsites = c.nsites;
        spec.protein = c.protein;
        spec.lg_file = std::string(MORVANE_TEST_DATA) + "/LG.txt";
        spec.dna_model = c.dna_model;
        spec.gamma = c.gamma;
        spec.invariant = c.invariant;
        spec.seed = 7;
        const std::string path = tempPath(std::string("recover_") + c.name + ".phy");
        simulated::simulateAlignment(spec).writePhylip(path);
        params.model_name = "TESTONLY";
        params.model_set = c.model_set;
        params.ratehet_set = c.rate_set;
        std::string prefix;
        const std::string console = analyse(params, path, c.name, prefix);
        const std::string line = std::string("Best-fit model: ") + c.expected + " chosen according to BIC\n";
        EXPECT_NE(console.find(line), std::string::npos) << console.substr(console.find("Ostrel will test"), 3000);
        ModelCheckpoint stored;
        stored.setFileName(prefix + ".model.gz");
        ASSERT_TRUE(stored.load());
        std::string best;
        EXPECT_TRUE(stored.getString("best_model_BIC", best));
        EXPECT_EQ(best, c.expected);
        EXPECT_FALSE(stored.hasKeyPrefix("OptModel"));
    }
}

TEST(PhylotestingRecoveryTest, QMixtureKeepsOneClassOnOneClassData) {
    Params &params = searchSettings(3);
    simulated::SimulationSpec spec;
    spec.ntaxa = 8;
    spec.nsites = 1000;
    spec.dna_model = "HKY";
    spec.seed = 11;
    const std::string path = tempPath("recover_qmix.phy");
    simulated::simulateAlignment(spec).writePhylip(path);
    params.model_name = "MIX+OX";
    params.model_set = "HKY,GTR";
    params.ratehet_set = "G";
    std::string prefix;
    const std::string console = analyse(params, path, "qmix", prefix);
    EXPECT_NE(console.find("  Best-fit Q-Mixture model: HKY+FO+G4\n"), std::string::npos)
        << console.substr(console.find("Optimizing Q-mixture model"), 3000);
    EXPECT_EQ(params.model_name, "HKY+FO+G4");
    EXPECT_EQ(params.min_iterations, 0);
}

// Two classes with opposite base compositions: on 3000 sites a second class gains hundreds of
// log-likelihood units, far above its BIC penalty, and a third gains only noise, far below
// its own, so the choice of exactly two classes errs with a probability well below 1e-4.
TEST(PhylotestingRecoveryTest, QMixtureReachesTwoClassesOnTwoClassData) {
    const std::string path = tempPath("recover_qmix2.phy");
    simulate_dna("((A:0.1,B:0.15):0.05,(C:0.1,D:0.12):0.08,((E:0.1,F:0.1):0.06,(G:0.12,H:0.1):0.05):0.07);",
                 "MIX{HKY{4}+F{0.4,0.1,0.1,0.4}:1:0.5,HKY{4}+F{0.1,0.4,0.4,0.1}:1:0.5}", 3000, 17, path);
    Params &params = searchSettings(3);
    params.model_name = "MIX+OX";
    params.model_set = "HKY";
    params.ratehet_set = "E";
    std::string prefix;
    const std::string console = analyse(params, path, "qmix2", prefix);
    const std::string marker = "  Best-fit Q-Mixture model: ";
    const size_t at = console.find(marker);
    ASSERT_NE(at, std::string::npos) << console.substr(console.find("Optimizing Q-mixture model"), 3000);
    const std::string chosen = console.substr(at + marker.size(), console.find('\n', at) - at - marker.size());
    EXPECT_EQ(chosen.compare(0, 4, "MIX{"), 0) << chosen;
    EXPECT_EQ(std::count(chosen.begin(), chosen.end(), ','), 1) << chosen;
    EXPECT_EQ(params.model_name, chosen);
}

TEST(PhylotestingRecoveryTest, OneCandidatePerThreadChoosesWhatTheSequentialLoopChooses) {
    std::string chosen[2];
    for (int per_thread = 0; per_thread < 2; per_thread++) {
        SCOPED_TRACE(per_thread);
        Params &params = searchSettings(3);
        simulated::SimulationSpec spec;
        spec.ntaxa = 8;
        spec.nsites = 800;
        spec.dna_model = "HKY";
        spec.seed = 5;
        const std::string path = tempPath("recover_threads.phy");
        simulated::simulateAlignment(spec).writePhylip(path);
        params.model_name = "TESTONLY";
        params.model_set = "JC,HKY,GTR";
        params.ratehet_set = "E,G,R";
        params.max_rate_cats = 4;
        params.openmp_by_model = per_thread == 1;
        params.num_threads = per_thread == 1 ? 4 : 1;
        std::string prefix;
        analyse(params, path, per_thread ? "threads_4" : "threads_1", prefix);
        ModelCheckpoint stored;
        stored.setFileName(prefix + ".model.gz");
        ASSERT_TRUE(stored.load());
        ASSERT_TRUE(stored.getString("best_model_BIC", chosen[per_thread]));
        std::string list;
        EXPECT_TRUE(stored.getBestModelList(params.model_test_criterion, list));
        EXPECT_NE(list.find(chosen[per_thread]), std::string::npos);
    }
    EXPECT_EQ(chosen[0], "HKY+F+G4");
    EXPECT_EQ(chosen[1], chosen[0]);
}

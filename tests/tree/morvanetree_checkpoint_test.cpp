// The search checkpoint: what it saves comes back exactly from the file, the model is fitted
// once per run, and a fit that makes the tree worse is given back.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "model/modelfactory.h"
#include "model/rateheterogeneity.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "utils/tools.h"

using namespace morvanetree_test;

namespace {

const char *GLOBIN_A = "(HBB_HUMAN,HBB_HORSE,((HBA_HORSE,HBA_HUMAN),(MYG_PHYCA,(LGB2_LUPLU,GLB5_PETMA))));";
const char *GLOBIN_TREES[] = {
    "(HBB_HUMAN,HBB_HORSE,((HBA_HORSE,HBA_HUMAN),(MYG_PHYCA,(LGB2_LUPLU,GLB5_PETMA))));",
    "(HBB_HUMAN,HBA_HORSE,((HBB_HORSE,HBA_HUMAN),(MYG_PHYCA,(LGB2_LUPLU,GLB5_PETMA))));",
    "(HBB_HUMAN,MYG_PHYCA,((HBB_HORSE,HBA_HUMAN),(HBA_HORSE,(LGB2_LUPLU,GLB5_PETMA))));",
};

Alignment *globin() { return phylotree_test::readAlignment("puzzle_globin.phy"); }

// The search state a checkpoint must carry, as the test sets it.
struct SearchState {
    std::vector<std::string> trees;
    std::vector<double> scores;
    int iteration;
    std::vector<double> improvements;
    double consensus_logl;
    int rf;
};

SearchState stateOf(MorvaneTree &tree) {
    return {tree.candidateTrees.getBestTreeStrings(0), tree.candidateTrees.getBestScores(0),
            tree.stop_rule.curIteration, tree.stop_rule.time_vec, tree.boot_consense_logl, tree.contree_rfdist};
}

TEST(MorvaneTreeCheckpoint, TheSearchStateComesBackExactlyFromTheFile) {
    Params &params = searchSettings();
    SearchFixture f(globin(), GLOBIN_A, GLOBIN_MODEL, params);
    const double scores[] = {-1727.1234567890123, -1730.9876543210987, -1801.0000000000002};
    for (int i = 0; i < 3; ++i) {
        std::istringstream in(GLOBIN_TREES[i]);
        bool is_rooted = false;
        f.tree->readTree(in, is_rooted);
        f.tree->setAlignment(f.aln);
        f.tree->initializeAllPartialLh();
        f.tree->wrapperFixNegativeBranch(true);
        f.tree->candidateTrees.update(f.tree->getTreeString(), scores[i]);
    }
    f.tree->stop_rule.curIteration = 17;
    f.tree->stop_rule.time_vec = {15, 3};
    f.tree->boot_consense_logl = -1726.9876543210988;
    f.tree->contree_rfdist = 4;
    for (int i = 0; i < 5; ++i)
        random_double();
    SearchState saved = stateOf(*f.tree);
    GeneratorStream stream_at_save = *randstream;

    std::string file = tempPath("search.ckp");
    f.checkpoint->setFileName(file);
    f.tree->saveCheckpoint();
    f.checkpoint->dump(true);
    EXPECT_FALSE(f.checkpoint->hasKeyPrefix("Coravel")); // no Coravel state without replicates
    EXPECT_EQ(fileText(file).find("CoravelSplit"), std::string::npos);

    random_double(); // the run goes on after the save
    SearchFixture g(globin(), GLOBIN_A, GLOBIN_MODEL, params);
    Checkpoint loaded;
    loaded.setFileName(file);
    ASSERT_TRUE(loaded.load());
    g.tree->setCheckpoint(&loaded);
    g.tree->restoreCheckpoint();
    SearchState restored = stateOf(*g.tree);
    EXPECT_EQ(restored.trees, saved.trees);
    EXPECT_EQ(restored.scores, saved.scores); // exactly
    EXPECT_EQ(restored.iteration, 17);
    EXPECT_EQ(restored.improvements, saved.improvements);
    EXPECT_EQ(restored.consensus_logl, saved.consensus_logl);
    EXPECT_EQ(restored.rf, 4);
    EXPECT_EQ(randstream->state, stream_at_save.state);
    GeneratorStream copy = stream_at_save;
    EXPECT_EQ(random_double(), random_double(&copy));
    // the tree itself is the one saved
    EXPECT_EQ(g.tree->getTreeString(), f.tree->getTreeString());
}

TEST(MorvaneTreeCheckpoint, TheModelIsFittedOncePerRun) {
    Params &params = searchSettings();
    Alignment *aln = phylotree_test::readAlignment("mb_primates.phy");
    const std::string tree_text = fileText(dataFile("primates.tre"));
    EXPECT_TRUE(params.opt_gammai);
    SearchFixture f(aln, tree_text, "HKY+G4", params);
    f.tree->curScore = f.logl();
    testing::internal::CaptureStdout();
    f.tree->ensureModelParametersAreSet(-1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Estimate model parameters (epsilon = 0.01)"), std::string::npos) << out;
    EXPECT_FALSE(params.opt_gammai); // the joint +I+G routine serves the first fit only
    EXPECT_TRUE(f.checkpoint->getBool("finishedModelInit"));
    const std::string fitted = f.tree->getModelNameParams();
    const double fitted_logl = f.logl();

    // A resumed run takes the model from the checkpoint and fits nothing.
    SearchFixture g(aln, tree_text, "HKY+G4", params);
    g.tree->setCheckpoint(f.checkpoint.get());
    g.tree->getModelFactory()->setCheckpoint(f.checkpoint.get());
    g.tree->restoreCheckpoint();
    testing::internal::CaptureStdout();
    g.tree->ensureModelParametersAreSet(-1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CHECKPOINT: Model parameters restored, LogL: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Estimate model parameters"), std::string::npos);
    EXPECT_EQ(g.tree->getModelNameParams(), fitted);
    EXPECT_NEAR(g.tree->curScore, fitted_logl, 1e-6 * std::fabs(fitted_logl));
}

// The second FreeRate fit along the chain of fewer categories keeps whichever of the two
// ends higher, and leaves the tree, the model and the likelihood storage consistent with it.
TEST(MorvaneTreeCheckpoint, AFreeRateFitKeepsTheBetterOfItsStartAndTheChain) {
    Params &params = searchSettings();
    Alignment *aln = phylotree_test::readAlignment("mb_primates.phy");
    const std::string tree_text = fileText(dataFile("primates.tre"));
    const double epsilon = 0.01;
    SearchFixture f(aln, tree_text, "HKY+R3", params);
    ModelFactory *factory = f.tree->getModelFactory();
    RateHeterogeneity *rate = f.tree->getRate();
    testing::internal::CaptureStdout();
    // Unfitted, the start is far below the chain's end: the chain's fit stays.
    const double start_lh = f.logl();
    const double chain_lh = factory->optimizeFreeRateFromFewerCategories(0, epsilon, 1e-4, start_lh);
    EXPECT_GT(chain_lh, start_lh + 10 * epsilon);
    EXPECT_EQ(rate->getNDiscreteRate(), 3);
    EXPECT_EQ(rate->name, "+R3");
    EXPECT_NEAR(f.logl(), chain_lh, 1e-9 * std::fabs(chain_lh));
    // the proportions sum to one and the rates average one, as every fit leaves them
    double sum_prop = 0.0, mean_rate = 0.0;
    for (int c = 0; c < 3; c++) {
        sum_prop += rate->getProp(c);
        mean_rate += rate->getProp(c) * rate->getRate(c);
    }
    EXPECT_NEAR(sum_prop, 1.0, 1e-9);
    EXPECT_NEAR(mean_rate, 1.0, 1e-6);

    // From the chain's own optimum the chain cannot gain more than epsilon: the fitted state
    // comes back exactly, lengths and parameters.
    const std::string fitted = f.tree->getModelNameParams();
    DoubleVector lengths, lengths_after;
    f.tree->saveBranchLengths(lengths);
    const double again = factory->optimizeFreeRateFromFewerCategories(0, epsilon, 1e-4, chain_lh);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.tree->getModelNameParams(), fitted);
    f.tree->saveBranchLengths(lengths_after);
    EXPECT_EQ(lengths_after, lengths);
    EXPECT_NEAR(again, chain_lh, 1e-9 * std::fabs(chain_lh));
    EXPECT_NEAR(f.logl(), chain_lh, 1e-9 * std::fabs(chain_lh));

    // Nothing to chain: other rate models, two categories, fixed branch lengths.
    struct Case {
        const char *model;
        int branch_mode;
    } cases[] = {{"HKY+G4", 0}, {"HKY+R2", 0}, {"HKY+R3", 1}};
    for (const Case &c : cases) {
        SearchFixture g(aln, tree_text, c.model, params);
        const std::string before = g.tree->getModelNameParams();
        const double lh = g.logl();
        EXPECT_EQ(g.tree->getModelFactory()->optimizeFreeRateFromFewerCategories(c.branch_mode, epsilon, 1e-4, lh), lh)
            << c.model;
        EXPECT_EQ(g.tree->getModelNameParams(), before) << c.model;
    }
}

// The best end of `count` fits of `model`, each from the start that `set_start` gives its rate
// model, with the same stop rule.
double best_fit_of_starts(Alignment *aln, const std::string &tree_text, const char *model, Params &params,
                          double epsilon, int count,
                          const std::function<void(RateHeterogeneity *, int)> &set_start) {
    double best = -1e300;
    for (int start = 0; start < count; start++) {
        SearchFixture g(aln, tree_text, model, params);
        set_start(g.tree->getRate(), start);
        g.tree->clearAllPartialLH();
        testing::internal::CaptureStdout();
        best = std::max(best, g.tree->getModelFactory()->optimizeParameters(0, false, epsilon, 1e-4));
        testing::internal::GetCapturedStdout();
    }
    return best;
}

// On the globin set the FreeRate fit from its mild Gamma start and the chain of fewer
// categories both end in an optimum of +R4 about 0.07 below the one with a slow category of
// nearly invariable sites. The fit must reach the best end of a set of independent fits from
// other start rates (Gamma rates of four shapes, the same stop rule), within 0.001.
TEST(MorvaneTreeCheckpoint, AFreeRateFitReachesTheBestOptimumOfManyStarts) {
    Params &params = searchSettings();
    params.min_branch_length = 1e-6;  // as the pipeline sets it
    Alignment *aln = phylotree_test::readAlignment("puzzle_globin.phy");
    const std::string tree_text = fileText(dataFile("globin.tre"));
    const double epsilon = 0.01;
    // the reference: the best of fits from many starts
    const double shapes[] = {0.35, 0.5, 1.0, 2.0};
    const double reference =
        best_fit_of_starts(aln, tree_text, "LG+R4", params, epsilon, 4, [&](RateHeterogeneity *rate, int start) {
            rate->setGammaShape(shapes[start]);
            for (int c = 0; c < 4; c++)
                rate->setProp(c, 0.25);
        });
    SearchFixture f(aln, tree_text, "LG+R4", params);
    ModelFactory *factory = f.tree->getModelFactory();
    testing::internal::CaptureStdout();
    const double first_lh = factory->optimizeParameters(0, false, epsilon, 1e-4);
    const double lh = factory->optimizeFreeRateFromFewerCategories(0, epsilon, 1e-4, first_lh);
    testing::internal::GetCapturedStdout();
    // the first fit alone is well short: the case shows the local optimum
    EXPECT_LT(first_lh, reference - 0.05);
    EXPECT_GE(lh, reference - 0.001) << "first fit " << first_lh << ", reference " << reference;
    EXPECT_NEAR(f.logl(), lh, 1e-9 * std::fabs(lh));
    RateHeterogeneity *rate = f.tree->getRate();
    double sum_prop = 0.0, mean_rate = 0.0;
    for (int c = 0; c < 4; c++) {
        sum_prop += rate->getProp(c);
        mean_rate += rate->getProp(c) * rate->getRate(c);
        if (c > 0) {
            EXPECT_LE(rate->getRate(c - 1), rate->getRate(c));
        }
    }
    EXPECT_NEAR(sum_prop, 1.0, 1e-9);
    EXPECT_NEAR(mean_rate, 1.0, 1e-6);
}

// On the globin set FLU+F+R2 fitted from its usual start stops with its two rates close
// together, well below the optimum with a small class of fast sites. After the start from such
// a class the fit reaches the best end of independent fits from categories set near that
// optimum and elsewhere; from a fit with its rates far apart nothing changes.
TEST(MorvaneTreeCheckpoint, TwoFreeRateCategoriesReachTheOptimumWithAFastClass) {
    Params &params = searchSettings();
    params.min_branch_length = 1e-6;  // as the pipeline sets it
    Alignment *aln = phylotree_test::readAlignment("puzzle_globin.phy");
    const std::string tree_text = fileText(dataFile("globin.tre"));
    const double epsilon = 0.01;
    // the reference: the best of fits started from given categories (proportion, rate pairs)
    const double starts[3][4] = {{0.9, 0.3, 0.1, 7.3}, {0.8, 0.5, 0.2, 3.0}, {0.97, 0.6, 0.03, 14.0}};
    const double reference =
        best_fit_of_starts(aln, tree_text, "FLU+F+R2", params, epsilon, 3, [&](RateHeterogeneity *rate, int start) {
            for (int c = 0; c < 2; c++) {
                rate->setProp(c, starts[start][2 * c]);
                rate->setRate(c, starts[start][2 * c + 1]);
            }
            rate->rescaleRates();
        });
    SearchFixture f(aln, tree_text, "FLU+F+R2", params);
    ModelFactory *factory = f.tree->getModelFactory();
    testing::internal::CaptureStdout();
    const double first_lh = factory->optimizeParameters(0, false, epsilon, 1e-4);
    const double lh = factory->optimizeFreeRateFromFastClass(0, epsilon, 1e-4, first_lh);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(first_lh, reference - 1.0);
    EXPECT_GE(lh, reference - 0.001) << "first fit " << first_lh << ", reference " << reference;
    EXPECT_NEAR(f.logl(), lh, 1e-9 * std::fabs(lh));
    RateHeterogeneity *rate = f.tree->getRate();
    EXPECT_NEAR(rate->getProp(0) + rate->getProp(1), 1.0, 1e-9);
    EXPECT_NEAR(rate->getProp(0) * rate->getRate(0) + rate->getProp(1) * rate->getRate(1), 1.0, 1e-6);
    // the rates are far apart now: a second call leaves the fit exactly as it is
    const std::string fitted = f.tree->getModelNameParams();
    DoubleVector lengths, lengths_after;
    f.tree->saveBranchLengths(lengths);
    EXPECT_EQ(factory->optimizeFreeRateFromFastClass(0, epsilon, 1e-4, lh), lh);
    EXPECT_EQ(f.tree->getModelNameParams(), fitted);
    f.tree->saveBranchLengths(lengths_after);
    EXPECT_EQ(lengths_after, lengths);
    // other rate models are left alone
    for (const char *model : {"FLU+F+G4", "FLU+F+R3"}) {
        SearchFixture g(aln, tree_text, model, params);
        const std::string before = g.tree->getModelNameParams();
        const double start_lh = g.logl();
        EXPECT_EQ(g.tree->getModelFactory()->optimizeFreeRateFromFastClass(0, epsilon, 1e-4, start_lh), start_lh)
            << model;
        EXPECT_EQ(g.tree->getModelNameParams(), before) << model;
    }
}

// A fit that stretches every branch five-fold and reports the worse likelihood.
class StretchingFactory : public ModelFactory {
public:
    StretchingFactory(Params &params, std::string &name, PhyloTree *tree, ModelsBlock *block)
        : ModelFactory(params, name, tree, block), tree(tree) {}
    double optimizeParameters(int, bool, double, double) override {
        DoubleVector lengths;
        tree->saveBranchLengths(lengths);
        for (double &len : lengths)
            len *= 5.0;
        tree->restoreBranchLengths(lengths);
        tree->clearAllPartialLH();
        return tree->computeLikelihood();
    }
    PhyloTree *tree;
};

TEST(MorvaneTreeCheckpoint, AFitThatMakesTheTreeWorseIsGivenBack) {
    Params &params = searchSettings();
    params.opt_gammai = false;
    Alignment *aln = globin();
    MorvaneTree tree(aln);
    tree.setParams(&params);
    Checkpoint checkpoint;
    tree.setCheckpoint(&checkpoint);
    std::istringstream in(fileText(dataFile("globin.tre")));
    bool is_rooted = false;
    tree.readTree(in, is_rooted);
    tree.setAlignment(aln);
    std::string model = GLOBIN_MODEL;
    testing::internal::CaptureStdout();
    tree.initSettings(params);
    tree.setModelFactory(new StretchingFactory(params, model, &tree, modelsBlock()));
    tree.initializeModel(params, model, modelsBlock());
    tree.initializeAllPartialLh();
    testing::internal::GetCapturedStdout();
    tree.clearAllPartialLH();
    tree.curScore = tree.computeLikelihood();
    const double before = tree.curScore;
    DoubleVector lengths_before;
    tree.saveBranchLengths(lengths_before);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string result = tree.optimizeModelParameters(false, -1);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("gets worse after model optimization"), std::string::npos) << out;
    EXPECT_EQ(out.find("BUG"), std::string::npos);
    EXPECT_DOUBLE_EQ(tree.curScore, before);
    DoubleVector lengths_after;
    tree.saveBranchLengths(lengths_after);
    EXPECT_EQ(lengths_after, lengths_before);
    // the tree of the failed fit was kept for inspection, with lengths five times the originals
    std::string debug = fileText(std::string(params.out_prefix) + ".debug.tree");
    EXPECT_NE(debug.find("HBB_HUMAN:0.15"), std::string::npos) << debug;
}

} // namespace

// The model factory's transition-matrix cache, checkpoint, starts from nested models and the
// joint optimisation, on a tree of two sequences whose likelihood has a closed form.
#include "model/modelfactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>

#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/rateheterogeneity.h"
#include "model_test_support.h"
#include "utils/random.h"

using namespace model_test;

namespace {

// Two sequences joined by one branch of length `distance` (two halves in the tree), evaluated
// through the factory, pattern by pattern (states i, j; n sites):
// log L = sum n log(sum_c w_c pi_i P_ij(r_c d) + [i == j] p pi_i).
class RatePairTree : public PhyloTree {
public:
    RatePairTree(Alignment *alignment, double distance) : PhyloTree(alignment) {
        std::istringstream newick("(seq0:" + std::to_string(distance / 2) + ",seq1:" +
                                  std::to_string(distance / 2) + ");");
        bool is_rooted = false;
        readTree(newick, is_rooted);
    }

    double distance() { return treeLength(); }
    void setDistance(double d) { scaleLength(d / treeLength()); }

    // Per pattern, the likelihood of each rate category with its weight.
    std::vector<double> categoryLikelihoods() {
        ModelSubst *m = factory->model;
        RateHeterogeneity *r = factory->site_rate;
        const int n = m->num_states, ncat = r->getNRate();
        std::vector<double> freq(n), trans(n * n);
        m->getStateFrequency(freq.data());
        std::vector<double> out(aln->getNPattern() * ncat);
        for (int c = 0; c < ncat; c++) {
            factory->computeTransMatrix(distance() * r->getRate(c), trans.data());
            for (int ptn = 0; ptn < aln->getNPattern(); ptn++) {
                const Pattern &pat = aln->at(ptn);
                out[ptn * ncat + c] = r->getProp(c) * freq[pat[0]] * trans[pat[0] * n + pat[1]];
            }
        }
        return out;
    }

    double logLikelihoodOf(const std::vector<double> &cat) {
        RateHeterogeneity *r = factory->site_rate;
        std::vector<double> freq(factory->model->num_states);
        factory->model->getStateFrequency(freq.data());
        const int ncat = r->getNRate();
        double lnl = 0.0;
        for (int ptn = 0; ptn < aln->getNPattern(); ptn++) {
            const Pattern &pat = aln->at(ptn);
            double lh = pat[0] == pat[1] ? r->getPInvar() * freq[pat[0]] : 0.0;
            for (int c = 0; c < ncat; c++)
                lh += cat[ptn * ncat + c];
            lnl += pat.frequency * std::log(lh);
        }
        return lnl;
    }

    double computeLikelihood(double *pattern_lh = nullptr, bool save_log_value = true) override {
        evaluations++;
        curScore = logLikelihoodOf(categoryLikelihoods());
        return curScore;
    }
    double computePatternLhCat(SiteLoglType wsl) override {
        computePtnFreq();
        std::vector<double> cat = categoryLikelihoods();
        std::copy(cat.begin(), cat.end(), ptn_lh_cat);
        return logLikelihoodOf(cat);
    }
    void clearAllPartialLH(bool make_null = false) override {}

    // Golden-section search of the distance on a log scale.
    double optimizeAllBranches(int iterations, double tolerance, int max_steps) override {
        auto f = [&](double distance) {
            setDistance(distance);
            return -computeLikelihood();
        };
        setDistance(goldenLogMinimum(f, 1e-6, 10.0, 1e-9));
        return computeLikelihood();
    }
    void saveBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                           PhyloNode *dad = nullptr) override {
        lenvec.assign(1, distance());
    }
    void restoreBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                              PhyloNode *dad = nullptr) override {
        setDistance(lenvec[0]);
    }

    ModelFactory *factory = nullptr;
    int evaluations = 0;
};

// Pair counts of 200 DNA sites (row: first sequence's state): transitions more frequent
// than transversions, a third constant.
const int PAIR_COUNTS[16] = {30, 4, 9, 3, 5, 25, 2, 11, 10, 3, 22, 4, 2, 12, 5, 35};

// The tree owns the factory and both models, as in a run.
struct Fitted {
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<RatePairTree> tree;
    ModelFactory *factory = nullptr;
    ModelSubst *model = nullptr;
    RateHeterogeneity *rate = nullptr;
};

class ModelFactoryOptimizeTest : public ModelDefinitionsTest {
protected:
    void SetUp() override {
        ModelDefinitionsTest::SetUp();
        seedSharedStreamOnce(11);
        std::cout.precision(6);
    }

    std::unique_ptr<Fitted> make(std::string name, double distance = 0.3) {
        std::unique_ptr<Fitted> f(new Fitted);
        std::vector<std::vector<int>> columns;
        for (int k = 0; k < 16; k++)
            for (int site = 0; site < PAIR_COUNTS[k]; site++)
                columns.push_back({k / 4, k % 4});
        f->aln = makeAlignment(PML::SEQ_DNA, 4, columns);
        f->aln->countConstSite();
        f->tree.reset(new RatePairTree(f->aln.get(), distance));
        f->factory = new ModelFactory(Params::getInstance(), name, f->tree.get(), block.get());
        f->model = f->factory->model;
        f->rate = f->factory->site_rate;
        f->tree->factory = f->factory;
        f->tree->setModelFactory(f->factory);
        f->tree->initializeAllPartialLh();
        return f;
    }
};

double logLikelihood(Fitted &f) { return f.tree->computeLikelihood(); }

// ---- joint optimisation -----------------------------------------------------------------------

// Finite-difference gradient of the log-likelihood in every free parameter and the distance.
std::vector<double> gradient(Fitted &f) {
    std::vector<double> grad;
    const int ndim = f.factory->getNDim();
    std::vector<double> x(ndim + 1);
    f.factory->setVariables(x.data());
    for (int k = 1; k <= ndim; k++) {
        const double h = 1e-5 * std::max(1.0, std::fabs(x[k]));
        std::vector<double> up = x, down = x;
        up[k] += h;
        down[k] -= h;
        f.factory->getVariables(up.data());
        f.model->decomposeRateMatrix();
        double lu = logLikelihood(f);
        f.factory->getVariables(down.data());
        f.model->decomposeRateMatrix();
        double ld = logLikelihood(f);
        grad.push_back((lu - ld) / (2 * h));
        f.factory->getVariables(x.data());
        f.model->decomposeRateMatrix();
    }
    const double d = f.tree->distance(), h = 1e-6;
    f.tree->setDistance(d + h);
    double lu = logLikelihood(f);
    f.tree->setDistance(d - h);
    double ld = logLikelihood(f);
    f.tree->setDistance(d);
    grad.push_back((lu - ld) / (2 * h));
    return grad;
}

TEST_F(ModelFactoryOptimizeTest, RoundsEndAtAStationaryPointNotBelowTheStart) {
    Params::getInstance().optimize_from_given_params = true;
    for (const char *name : {"HKY+G4{0.8}", "K2P+I{0.1}", "HKY+I{0.1}+G4{2}", "GTR+FO", "JC+G4"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<Fitted> f = make(name);
        const double start = logLikelihood(*f);
        testing::internal::CaptureStdout();
        const double logl = f->factory->optimizeParameters(0, false, 0.001, 0.0001);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_GE(logl, start - 1e-9);
        EXPECT_NEAR(logl, logLikelihood(*f), 1e-9);
        EXPECT_DOUBLE_EQ(f->tree->curScore, logl);
        const double sites = 200.0;
        for (double g : gradient(*f))
            EXPECT_LT(std::fabs(g) / sites, 1e-3);
        EXPECT_EQ(f->factory->getNDim(), f->model->getNDim() + f->rate->getNDim());
    }
}

TEST_F(ModelFactoryOptimizeTest, JointBfgsReachesTheSameOptimum) {
    std::unique_ptr<Fitted> rounds = make("HKY+G4");
    const double alternating = rounds->factory->optimizeParameters(1, false, 0.0001, 0.0001);
    Params::getInstance().optimize_model_rate_joint = true;
    std::unique_ptr<Fitted> joint = make("HKY+G4");
    EXPECT_TRUE(joint->factory->joint_optimization);
    const double start = logLikelihood(*joint);
    const double bfgs = joint->factory->optimizeParameters(1, false, 0.0001, 0.0001);
    EXPECT_GT(bfgs, start + 1.0);
    // With fixed branches the value returned is that of the last accepted round.
    EXPECT_NEAR(bfgs, logLikelihood(*joint), 1e-4);
    // The joint BFGS stops at its own gradient tolerance, a few hundredths short here.
    EXPECT_NEAR(bfgs, alternating, 0.1);
}

TEST_F(ModelFactoryOptimizeTest, JointObjectiveDecomposesOnlyWhenTheModelMoves) {
    // Points of the joint vector that move only the Gamma shape keep the decomposition the
    // objective made last; every value is that of the same walk with the matrix decomposed at
    // every point, to the last bit.
    std::unique_ptr<Fitted> kept = make("GTR+FO+G4"), fresh = make("GTR+FO+G4");
    const int ndim = kept->factory->getNDim(), model_ndim = kept->model->getNDim();
    ASSERT_EQ(ndim, model_ndim + 1);
    ASSERT_EQ(model_ndim, 8); // five rates, three frequencies
    std::vector<double> x(ndim + 1);
    kept->factory->setVariables(x.data());
    auto scale = [&](int k, double factor) {
        x[k] *= factor;
        return x;
    };
    const int shape = ndim, rate = 2, frequency = model_ndim;
    const std::vector<std::vector<double>> walk = {
        x, scale(shape, 1.1), scale(shape, 1 / 1.1), scale(rate, 1.2), scale(shape, 0.9), scale(frequency, 0.95),
        x, scale(shape, 1.3), scale(rate, 0.7), scale(rate, 1 / 0.7)};
    for (size_t k = 0; k < walk.size(); k++) {
        std::vector<double> point = walk[k], reference = walk[k];
        const double value = kept->factory->targetFunk(point.data());
        fresh->model->getVariables(reference.data());
        fresh->model->decomposeRateMatrix();
        EXPECT_EQ(value, fresh->rate->targetFunk(reference.data() + model_ndim)) << "point " << k;
    }
    // A model changed in between (here without a decomposition of its own) starts the next
    // minimisation from a decomposition of its own parameters.
    std::vector<double> moved = scale(rate, 1.5), same = moved;
    kept->factory->getVariables(moved.data());
    fresh->factory->getVariables(same.data());
    fresh->model->decomposeRateMatrix();
    EXPECT_EQ(kept->factory->optimizeAllParameters(1e-4), fresh->factory->optimizeAllParameters(1e-4));
}

// The console lines of the rounds, with the seconds masked.
std::string masked(const std::string &text) {
    return std::regex_replace(text, std::regex("[0-9.e+-]+ (wall-clock )?sec"), "S $1sec");
}

TEST_F(ModelFactoryOptimizeTest, ReportLinesOfTheRounds) {
    // -nparam 2: no round runs.
    Params::getInstance().num_param_iterations = 2;
    std::unique_ptr<Fitted> f = make("JC+G4{0.5}");
    std::ostringstream initial, info;
    initial << logLikelihood(*f);
    f->model->writeInfo(info);
    f->rate->writeInfo(info);
    EXPECT_NE(info.str().find("Gamma shape alpha: 0.5\n"), std::string::npos);
    testing::internal::CaptureStdout();
    f->factory->optimizeParameters(0, true, 0.01, 0.0001);
    EXPECT_EQ(masked(testing::internal::GetCapturedStdout()),
              "1. Initial log-likelihood: " + initial.str() + "\nOptimal log-likelihood: " + initial.str() + "\n" +
                  info.str() + "Parameters optimization took 1 rounds (S sec)\n");

    // Nothing to optimise but the branch: one round, then the branch alone.
    Params::getInstance().num_param_iterations = 100;
    std::unique_ptr<Fitted> jc = make("JC");
    std::ostringstream start;
    start << logLikelihood(*jc);
    testing::internal::CaptureStdout();
    double logl = jc->factory->optimizeParameters(0, true, 0.01, 0.0001);
    std::ostringstream optimal, jc_info;
    optimal << logl;
    jc->model->writeInfo(jc_info);
    EXPECT_EQ(masked(testing::internal::GetCapturedStdout()),
              "1. Initial log-likelihood: " + start.str() + "\nOptimal log-likelihood: " + optimal.str() + "\n" +
                  jc_info.str() + "Parameters optimization took 1 rounds (S sec)\n");

    // At verbosity 2 the timings join the lines and the closing line stands alone.
    verbose_mode = VB_MED;
    std::unique_ptr<Fitted> v = make("JC");
    testing::internal::CaptureStdout();
    logl = v->factory->optimizeParameters(0, true, 0.01, 0.0001);
    EXPECT_EQ(masked(testing::internal::GetCapturedStdout()),
              "1. Initial log-likelihood: " + start.str() + " (took S wall-clock sec)\nOptimal log-likelihood: " +
                  optimal.str() + "\nParameters optimization took 1 rounds (S sec)\n");
}

TEST_F(ModelFactoryOptimizeTest, RunsUnderItsOwnSettingsUnlessTheTreeCarriesSome) {
    // Built under -nparam 2 on a tree without settings: no round runs, whatever the program's
    // record says later.
    Params::getInstance().num_param_iterations = 2;
    std::unique_ptr<Fitted> f = make("JC+G4");
    Params::getInstance().num_param_iterations = 100;
    const double start = logLikelihood(*f), start_shape = f->rate->getGammaShape();
    testing::internal::CaptureStdout();
    const double kept = f->factory->optimizeParameters(0, false, 0.01, 0.0001);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kept, start);
    EXPECT_EQ(f->rate->getGammaShape(), start_shape);

    // A tree that carries settings of its own is run under those.
    Params own = Params::getInstance();
    own.num_param_iterations = 100;
    f->tree->setParams(&own);
    testing::internal::CaptureStdout();
    const double optimised = f->factory->optimizeParameters(0, false, 0.01, 0.0001);
    testing::internal::GetCapturedStdout();
    EXPECT_GT(optimised, start + 1e-3);
    f->tree->setParams(nullptr);
}

TEST_F(ModelFactoryOptimizeTest, RoundLinesReportEveryGain) {
    std::unique_ptr<Fitted> f = make("HKY+G4");
    std::ostringstream initial;
    initial << logLikelihood(*f);
    testing::internal::CaptureStdout();
    const double logl = f->factory->optimizeParameters(0, true, 0.01, 0.0001);
    std::istringstream lines(masked(testing::internal::GetCapturedStdout()));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "1. Initial log-likelihood: " + initial.str());
    double previous = std::stod(initial.str());
    int round = 2;
    while (std::getline(lines, line) && line.rfind("Optimal", 0) != 0) {
        const std::string head = std::to_string(round) + ". Current log-likelihood: ";
        ASSERT_EQ(line.substr(0, head.size()), head);
        const double current = std::stod(line.substr(head.size()));
        EXPECT_GT(current, previous + 0.01);
        previous = current;
        round++;
    }
    EXPECT_GT(round, 2);
    std::ostringstream optimal;
    optimal << logl;
    EXPECT_EQ(line, "Optimal log-likelihood: " + optimal.str());
    std::string last;
    while (std::getline(lines, line))
        last = line;
    // The round that converged prints no line and is not counted.
    EXPECT_EQ(last, "Parameters optimization took " + std::to_string(round - 1) + " rounds (S sec)");
}

TEST_F(ModelFactoryOptimizeTest, FixedBranchesRefuseRatesThatDoNotAverageOne) {
    std::unique_ptr<Fitted> f = make("HKY+R2{0.3,0.7}");
    testing::internal::CaptureStdout();
    EXPECT_EXIT(f->factory->optimizeParameters(1, false, 0.01, 0.0001), ::testing::ExitedWithCode(2),
                "Fixing branch lengths not supported under specified site rate model");
    testing::internal::GetCapturedStdout();
}

TEST_F(ModelFactoryOptimizeTest, ThoroughInvarGammaSearchTriesTenStartValues) {
    std::unique_ptr<Fitted> f = make("HKY+I+G4");
    const double frac = f->aln->const_site_fraction;
    ASSERT_GT(frac, 0.0);
    testing::internal::CaptureStdout();
    const double logl = f->factory->optimizeParametersGammaInvar(0, true, 0.01, 0.0001);
    std::string out = testing::internal::GetCapturedStdout();
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Thoroughly optimizing +I+G parameters from 10 start values...");
    const double step = (frac - 2e-6) / 9;
    int starts = 0;
    double best = -1e300;
    while (std::getline(lines, line)) {
        if (line.rfind("Init pinv, alpha: ", 0) != 0)
            continue;
        std::ostringstream expected;
        expected << "Init pinv, alpha: " << 1e-6 + starts * step << ", ";
        EXPECT_EQ(line.substr(0, expected.str().size()), expected.str());
        best = std::max(best, std::stod(line.substr(line.rfind("LogL: ") + 6)));
        starts++;
    }
    EXPECT_EQ(starts, 10);
    EXPECT_NE(out.find("Optimal pinv,alpha: "), std::string::npos);
    EXPECT_EQ(out.find("WARNING"), std::string::npos);
    EXPECT_NEAR(logl, logLikelihood(*f), 1e-9);
    EXPECT_NEAR(logl, best, 1e-3 * std::fabs(best));

    // A fixed proportion sends the call to the plain optimisation.
    std::unique_ptr<Fitted> fixed = make("HKY+I{0.1}+G4");
    testing::internal::CaptureStdout();
    fixed->factory->optimizeParametersGammaInvar(0, true, 0.01, 0.0001);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Thoroughly"), std::string::npos);
}

TEST_F(ModelFactoryOptimizeTest, FittedStringParsesBackToTheSameModel) {
    for (const char *name : {"HKY+I+G4", "GTR+F+G4", "K2P+I", "TN+FO+G8"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<Fitted> f = make(name);
        const double logl = f->factory->optimizeParameters(0, false, 0.001, 0.0001);
        const std::string fitted = f->model->getNameParams() + f->rate->getNameParams();
        std::unique_ptr<Fitted> again = make(fitted, f->tree->distance());
        // Values given in braces are fixed, so the name shows them only when asked to; user
        // frequencies come back as "+FU{...}", which reads as "+F{...}".
        const std::string refitted = again->model->getNameParams(true) + again->rate->getNameParams();
        std::string expected = fitted;
        for (const char *suffix : {"+F{", "+FO{"}) {
            std::string::size_type pos = expected.find(suffix);
            if (pos != std::string::npos)
                expected.replace(pos, strlen(suffix), "+FU{");
        }
        EXPECT_EQ(refitted, expected);
        std::unique_ptr<Fitted> third = make(refitted, f->tree->distance());
        EXPECT_EQ(third->model->getNameParams(true) + third->rate->getNameParams(), refitted);
        EXPECT_NEAR(logLikelihood(*again), logl, 1e-4);
    }
}

// ---- checkpoint and nested starts -------------------------------------------------------------

TEST_F(ModelFactoryOptimizeTest, SaveAndRestoreGiveTheSameModel) {
    for (const char *name : {"HKY+G4", "GTR+I+G4", "K2P+I", "JC", "TN+FO"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<Fitted> f = make(name);
        const double logl = f->factory->optimizeParameters(0, false, 0.001, 0.0001);
        Checkpoint checkpoint;
        f->factory->setCheckpoint(&checkpoint);
        f->factory->saveCheckpoint();
        std::unique_ptr<Fitted> restored = make(name, f->tree->distance());
        restored->factory->setCheckpoint(&checkpoint);
        restored->factory->restoreCheckpoint();
        EXPECT_EQ(restored->model->getNameParams() + restored->rate->getNameParams(),
                  f->model->getNameParams() + f->rate->getNameParams());
        EXPECT_NEAR(logLikelihood(*restored), logl, 1e-6);
    }
}

TEST_F(ModelFactoryOptimizeTest, NestedStartTakesTheBestStoredRelative) {
    Checkpoint checkpoint;
    auto store = [&](const char *name, const char *with_rates, double logl) {
        std::unique_ptr<Fitted> f = make(with_rates);
        checkpoint.put(std::string(name) + "+G4", std::to_string(logl) + " 0 0");
        f->factory->setCheckpoint(&checkpoint);
        checkpoint.startStruct("OptModel");
        checkpoint.startStruct(std::string(name) + "+G4");
        f->model->saveCheckpoint();
        f->rate->saveCheckpoint();
        checkpoint.endStruct();
        checkpoint.endStruct();
        return f->model->getNameParams(true) + f->rate->getNameParams();
    };
    // Model names carry their frequency suffix.
    store("HKY+F", "GTR{2,3,2,2,3}+G4{0.4}", -1000);
    const std::string tn = store("TN+F", "GTR{2,3,2,2,5}+G4{0.9}", -990);
    const std::string tie = store("K2P+F", "GTR{4,3,2,2,5}+G4{1.5}", -990);

    std::unique_ptr<Fitted> gtr = make("GTR+G4");
    gtr->factory->setCheckpoint(&checkpoint);
    EXPECT_FALSE(gtr->factory->initFromNestedModel({}));
    EXPECT_FALSE(gtr->factory->initFromNestedModel({{"GTR+F", {}}}));
    EXPECT_FALSE(gtr->factory->initFromNestedModel({{"GTR", {"HKY+F"}}}));
    const std::string before = gtr->model->getNameParams();
    EXPECT_EQ(before, make("GTR+G4")->model->getNameParams());
    // TN is better than HKY; K2P ties with TN and is listed later.
    EXPECT_TRUE(gtr->factory->initFromNestedModel({{"GTR+F", {"HKY+F", "TN+F", "K2P+F"}}}));
    EXPECT_EQ(gtr->model->getNameParams(true) + gtr->rate->getNameParams(), tn);
    EXPECT_TRUE(gtr->factory->initFromNestedModel({{"GTR+F", {"K2P+F", "TN+F"}}}));
    EXPECT_EQ(gtr->model->getNameParams(true) + gtr->rate->getNameParams(), tie);
    EXPECT_EQ(checkpoint.getBool("OptModel!TN+F+G4.UnreliableParam"), false);
    // Selection prunes candidates, so a listed model may never have been fitted: it is passed
    // over, and with no fitted relative there is no start.
    EXPECT_FALSE(gtr->factory->initFromNestedModel({{"GTR+F", {"F81+F"}}}));
    EXPECT_TRUE(gtr->factory->initFromNestedModel({{"GTR+F", {"F81+F", "TN+F"}}}));
    EXPECT_EQ(gtr->model->getNameParams(true) + gtr->rate->getNameParams(), tn);
}

TEST_F(ModelFactoryOptimizeTest, NestedFitIsAPointOfTheModelHoldingIt) {
    // The nested model's fit (here its given values), saved as model selection keeps it, starts
    // the model holding it at the same likelihood: exactly where the nested model is a special
    // case (FreeRate categories at Gamma's rates), within the lower bound of p_invar (1e-6 of
    // the sites) where it is a limit.
    struct Case {
        const char *nested, *shape, *outer;
        double tolerance;
    };
    const Case cases[] = {
        {"HKY{2.5}+G4{0.4}", "+G4", "HKY+R4", 1e-9},
        {"HKY{2.5}+I{0.2}+G4{0.7}", "+I+G4", "HKY+I+R4", 1e-9},
        {"HKY{2.5}+G4{0.4}", "+G4", "HKY+I+G4", 1e-3},
        {"HKY{2.5}+R3{0.2,0.1,0.5,0.8,0.3,2.3}", "+R3", "HKY+I+R3", 1e-3},
    };
    for (const Case &c : cases) {
        std::unique_ptr<Fitted> nested = make(c.nested), outer = make(c.outer);
        Checkpoint fit;
        nested->factory->setCheckpoint(&fit);
        nested->factory->saveCheckpoint();
        nested->tree->setCheckpoint(&fit);
        const double want = logLikelihood(*nested);
        RatePartShape shape;
        ASSERT_TRUE(parseRatePartShape(c.shape, shape)) << c.shape;
        ASSERT_TRUE(outer->factory->initFromNestedFit(fit, shape)) << c.outer << " from " << c.nested;
        EXPECT_NEAR(logLikelihood(*outer), want, c.tolerance * std::fabs(want)) << c.outer << " from " << c.nested;
        double sum = outer->rate->getPInvar(), mean = 0.0;
        for (int i = 0; i < outer->rate->getNRate(); i++) {
            sum += outer->rate->getProp(i);
            mean += outer->rate->getProp(i) * outer->rate->getRate(i);
        }
        EXPECT_NEAR(sum, 1.0, 1e-12) << c.outer;
        EXPECT_NEAR(mean, 1.0, 1e-12) << c.outer;
    }
    // One category split off a fit with one fewer: 2/3 of each old proportion, the new third
    // of the sites at rate 1 (sorted by rate: 0.5, 1, 1.75).
    std::unique_ptr<Fitted> two = make("HKY{2.5}+R2{0.6,0.5,0.4,1.75}"), three = make("HKY+R3");
    Checkpoint fit;
    two->factory->setCheckpoint(&fit);
    two->factory->saveCheckpoint();
    RatePartShape shape;
    ASSERT_TRUE(parseRatePartShape("+R2", shape));
    ASSERT_TRUE(three->factory->initFromNestedFit(fit, shape));
    const double prop[3] = {0.4, 1.0 / 3, 0.4 / 1.5}, rate[3] = {0.5, 1.0, 1.75};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(three->rate->getProp(i), prop[i], 1e-12);
        EXPECT_NEAR(three->rate->getRate(i), rate[i], 1e-12);
    }
    // The exact split: the largest category in two halves at its rate, the fit's own
    // likelihood (0.3 and 0.3 at rate 0.5, 0.4 at 1.75).
    std::unique_ptr<Fitted> exact = make("HKY+R3");
    ASSERT_TRUE(exact->factory->initFromNestedFit(fit, shape, CategorySplit::Exact));
    const double exact_prop[3] = {0.3, 0.3, 0.4}, exact_rate[3] = {0.5, 0.5, 1.75};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(exact->rate->getProp(i), exact_prop[i], 1e-12);
        EXPECT_NEAR(exact->rate->getRate(i), exact_rate[i], 1e-12);
    }
    two->tree->setCheckpoint(&fit);
    const double two_logl = logLikelihood(*two);
    EXPECT_NEAR(logLikelihood(*exact), two_logl, 1e-9 * std::fabs(two_logl));
    EXPECT_GT(std::fabs(logLikelihood(*three) - two_logl), 1e-6 * std::fabs(two_logl));
    // The fast part: a tenth of the fastest category (0.4 at 1.75) at twice its rate, the rates
    // then scaled to mean one (0.6 * 0.5 + 0.36 * 1.75 + 0.04 * 3.5 = 1.07).
    std::unique_ptr<Fitted> fast = make("HKY+R3");
    ASSERT_TRUE(fast->factory->initFromNestedFit(fit, shape, CategorySplit::FastPart));
    const double fast_prop[3] = {0.6, 0.36, 0.04}, fast_rate[3] = {0.5 / 1.07, 1.75 / 1.07, 3.5 / 1.07};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(fast->rate->getProp(i), fast_prop[i], 1e-12);
        EXPECT_NEAR(fast->rate->getRate(i), fast_rate[i], 1e-12);
    }
    // no point of the outer model: another count, invariable sites it lacks, itself
    for (const char *other : {"+G3", "+I+G4", "+R4", "+I"}) {
        ASSERT_TRUE(parseRatePartShape(other, shape)) << other;
        EXPECT_FALSE(make("HKY+R4")->factory->initFromNestedFit(fit, shape)) << other;
    }
    EXPECT_FALSE(parseRatePartShape("+R2{0.5,0.5}", shape));
    EXPECT_FALSE(parseRatePartShape("+H4", shape));
}

// ---- transition-matrix cache ----------------------------------------------------------------

// Jukes-Cantor on four states that counts how often it computes.
class CountingModel : public ModelSubst {
public:
    CountingModel() : ModelSubst(4) {}
    void computeTransMatrix(double time, double *trans, int mixture = 0, int selected_row = -1) override {
#pragma omp atomic
        matrices++;
        closedForm(time + mixture, trans, nullptr, nullptr);
    }
    void computeTransDerv(double time, double *trans, double *d1, double *d2, int mixture = 0) override {
#pragma omp atomic
        derivatives++;
        closedForm(time + mixture, trans, d1, d2);
    }
    bool isSiteSpecificModel() override { return site_specific; }
    // P_ii = 1/4 + 3/4 e^{-4t/3}, P_ij = 1/4 - 1/4 e^{-4t/3}.
    static void closedForm(double t, double *p, double *d1, double *d2) {
        const double e = std::exp(-4.0 * t / 3.0);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                const bool same = i == j;
                p[i * 4 + j] = same ? 0.25 + 0.75 * e : 0.25 - 0.25 * e;
                if (d1) {
                    d1[i * 4 + j] = same ? -e : e / 3.0;
                    d2[i * 4 + j] = same ? 4.0 * e / 3.0 : -4.0 * e / 9.0;
                }
            }
    }
    int matrices = 0, derivatives = 0;
    bool site_specific = false;
};

struct CacheFixture {
    explicit CacheFixture(bool allowed) {
        factory.model = &model;
        factory.trans_cache_allowed = allowed;
        factory.startStoringTransMatrix();
    }
    ~CacheFixture() { factory.model = nullptr; }
    CountingModel model;
    ModelFactory factory;
    double p[16], d1[16], d2[16];
};

TEST(ModelFactoryCache, WithoutPermissionEveryRequestReachesTheModel) {
    CacheFixture c(false);
    EXPECT_FALSE(c.factory.trans_cache_on);
    for (int k = 0; k < 3; k++) {
        c.factory.computeTransMatrix(0.1, c.p);
        c.factory.computeTransDerv(0.1, c.p, c.d1, c.d2);
    }
    EXPECT_EQ(c.model.matrices, 3);
    EXPECT_EQ(c.model.derivatives, 3);
    EXPECT_TRUE(c.factory.empty());
}

TEST(ModelFactoryCache, KeysAreMicroUnitsPerMixtureClass) {
    CacheFixture c(true);
    ASSERT_TRUE(c.factory.trans_cache_on);
    double expected[16];
    c.factory.computeTransMatrix(0.1000004, c.p);
    c.factory.computeTransMatrix(0.0999996, c.p);
    EXPECT_EQ(c.model.matrices, 1);
    CountingModel::closedForm(0.1000004, expected, nullptr, nullptr);
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(c.p[k], expected[k]);
    c.factory.computeTransMatrix(0.1000005, c.p);
    EXPECT_EQ(c.model.matrices, 2);
    // Classes never share an entry; single rows are not cached.
    c.factory.computeTransMatrix(0.1, c.p, 1);
    EXPECT_EQ(c.model.matrices, 3);
    CountingModel::closedForm(1.1, expected, nullptr, nullptr);
    EXPECT_EQ(c.p[1], expected[1]);
    c.factory.computeTransMatrix(0.1, c.p, 0, 2);
    c.factory.computeTransMatrix(0.1, c.p, 0, 2);
    EXPECT_EQ(c.model.matrices, 5);
    EXPECT_EQ(c.factory.size(), 3u);

    // Derivatives after a P(t) request are computed once, then served.
    c.factory.computeTransDerv(0.1, c.p, c.d1, c.d2);
    c.factory.computeTransDerv(0.1, c.p, c.d1, c.d2);
    EXPECT_EQ(c.model.derivatives, 1);
    // The block keeps the derivatives of the first length that asked for them.
    double e1[16], e2[16];
    CountingModel::closedForm(0.1, expected, e1, e2);
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(c.d1[k], e1[k]);
        EXPECT_EQ(c.d2[k], e2[k]);
    }
    // A derivative request fills P(t) for later matrix requests.
    c.factory.computeTransDerv(0.7, c.p, c.d1, c.d2);
    c.factory.computeTransMatrix(0.7, c.p);
    EXPECT_EQ(c.model.derivatives, 2);
    EXPECT_EQ(c.model.matrices, 5);

    c.factory.stopStoringTransMatrix();
    EXPECT_TRUE(c.factory.empty());
    EXPECT_FALSE(c.factory.trans_cache_on);
    c.factory.computeTransMatrix(0.7, c.p);
    EXPECT_EQ(c.model.matrices, 6);
}

TEST(ModelFactoryCache, SiteSpecificModelsAreNeverCached) {
    CacheFixture c(true);
    c.model.site_specific = true;
    c.factory.computeTransMatrix(0.2, c.p);
    c.factory.computeTransMatrix(0.2, c.p);
    c.factory.computeTransDerv(0.2, c.p, c.d1, c.d2);
    c.factory.computeTransDerv(0.2, c.p, c.d1, c.d2);
    EXPECT_EQ(c.model.matrices, 2);
    EXPECT_EQ(c.model.derivatives, 2);
    EXPECT_TRUE(c.factory.empty());
}

TEST(ModelFactoryCache, ThreadsFillingOneCacheGetIdenticalMatrices) {
    CacheFixture c(true);
    const int requests = 4000, lengths = 97;
    std::vector<int> wrong(requests, 0);
#pragma omp parallel for num_threads(8) schedule(dynamic, 7)
    for (int r = 0; r < requests; r++) {
        const double t = 0.01 * (r % lengths);
        const int mixture = r % 3;
        double p[16], d1[16], d2[16], e[16], e1[16], e2[16];
        CountingModel::closedForm(t + mixture, e, e1, e2);
        if (r % 2) {
            c.factory.computeTransMatrix(t, p, mixture);
        } else {
            c.factory.computeTransDerv(t, p, d1, d2, mixture);
            for (int k = 0; k < 16; k++)
                wrong[r] += d1[k] != e1[k] || d2[k] != e2[k];
        }
        for (int k = 0; k < 16; k++)
            wrong[r] += p[k] != e[k];
    }
    for (int r = 0; r < requests; r++)
        ASSERT_EQ(wrong[r], 0) << r;
    EXPECT_EQ(c.factory.size(), static_cast<size_t>(3 * lengths));
}

} // namespace

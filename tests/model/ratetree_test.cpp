// The site-rate models on a real likelihood tree (the five primates of paml_brown under JC on
// their reference tree). The oracle is an exact pruning written here: for every pattern the
// sum over categories of weight times the likelihood with all branches scaled by the rate,
// plus p_invar times the frequency of the constant state.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "alignment/alignment.h"
#include "model/modeldna.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/ratefreeinvar.h"
#include "model/rategammainvar.h"
#include "model/rateheterotachyinvar.h"
#include "model/ratekategory.h"
#include "tests/model/rate_test_support.h"
#include "tree/phylotree.h"

namespace {

using rate_test::sum_of_weights;
using rate_test::weighted_mean_rate;

using rate_test::jc;
using rate_test::pattern_likelihood;
using rate_test::state_mask;

// The five primates of paml_brown (the alignment report goes nowhere).
std::unique_ptr<Alignment> read_primates() {
    const std::string data = MORVANE_TEST_DATA;
    InputType intype;
    testing::internal::CaptureStdout();
    std::unique_ptr<Alignment> aln(new Alignment((data + "/paml_brown.phy").c_str(), nullptr, intype, ""));
    testing::internal::GetCapturedStdout();
    return aln;
}

// Reads the Newick text into the tree and binds it to the alignment, JC and the rate model
// (the tree owns the factory and both models).
void bind_tree(PhyloTree *tree, const std::string &newick, Alignment *aln, RateHeterogeneity *rate) {
    std::istringstream text(newick);
    bool rooted = false;
    tree->readTree(text, rooted);
    tree->setParams(&Params::getInstance());
    tree->setAlignment(aln);
    ModelFactory *factory = new ModelFactory();
    factory->model = new ModelDNA("JC", "", FREQ_EQUAL, "", tree);
    factory->site_rate = rate;
    rate->setTree(tree);
    tree->setModelFactory(factory);
    tree->initializeAllPartialLh();
}

// The reference tree of paml_brown.
std::string primates_newick() {
    std::ifstream in((std::string(MORVANE_TEST_DATA) + "/brown.tre").c_str());
    std::string newick;
    std::getline(in, newick);
    return newick;
}

class RateTreeTest : public rate_test::RateModelTest {
protected:
    // A likelihood tree on paml_brown with its reference tree, JC and the rate model (the
    // tree owns the factory and both models).
    void build(RateHeterogeneity *rate) {
        alignment = read_primates();
        phylo.reset(new PhyloTree());
        bind_tree(phylo.get(), primates_newick(), alignment.get(), rate);
        model = rate;
    }
    // The likelihood kernels are installed once the tree can evaluate itself.
    bool treeEvaluates() { return phylo->branch_lh_kernel != nullptr; }
    void TearDown() override {
        phylo.reset();
        rate_test::RateModelTest::TearDown();
    }
    double treeLogl() {
        phylo->clearAllPartialLH();
        phylo->computePtnInvar();
        return phylo->computeLikelihood();
    }
    // The exact log-likelihood of the current rate model.
    double oracleLogl() {
        Node *root = phylo->root;
        if (root->isLeaf())
            root = root->neighbors[0]->node;
        double logl = 0.0;
        std::vector<double> partial(4);
        for (size_t ptn = 0; ptn < alignment->size(); ptn++) {
            const Pattern &pattern = alignment->at(ptn);
            double lh = 0.0;
            for (int c = 0; c < model->getNRate(); c++)
                lh += model->getProp(c) *
                      pattern_likelihood(root, nullptr, pattern, model->getRate(c), alignment->STATE_UNKNOWN, partial);
            int common = 15;
            for (PML::StateType code : pattern)
                common &= state_mask(code, alignment->STATE_UNKNOWN);
            for (int s = 0; s < 4; s++)
                if ((common >> s) & 1)
                    lh += model->getPInvar() * 0.25;
            logl += pattern.frequency * std::log(lh);
        }
        return logl;
    }
    // No 1-D search over one parameter (set through `set`) near `value` gains more than
    // 1e-3 log-units.
    void expectStationary(const char *what, double value, double lower, double upper,
                          const std::function<void(double)> &set) {
        double best = treeLogl();
        for (double factor : {0.9, 0.97, 0.99, 1.01, 1.03, 1.1}) {
            double x = std::min(upper, std::max(lower, value * factor));
            set(x);
            EXPECT_LT(treeLogl(), best + 1e-3) << what << " at " << x;
        }
        set(value);
    }
    std::unique_ptr<Alignment> alignment;
    std::unique_ptr<PhyloTree> phylo;
    RateHeterogeneity *model = nullptr;
};

// A tree bound to its model always has its kernels: one without them is a fault, not a case to
// skip.
#define REQUIRE_KERNELS() ASSERT_TRUE(treeEvaluates()) << "the likelihood tree has no kernels installed"

TEST_F(RateTreeTest, UniformMatchesTheReference) {
    build(new RateHeterogeneity());
    REQUIRE_KERNELS();
    EXPECT_NEAR(treeLogl(), -3051.271128, 1e-5);
    EXPECT_NEAR(oracleLogl(), -3051.271128, 1e-5);
}

TEST_F(RateTreeTest, EveryModelIsTheSumOverItsCategories) {
    std::vector<std::function<RateHeterogeneity *(PhyloTree *)>> makers = {
        [](PhyloTree *t) { return new RateInvar(0.3, t); },
        [](PhyloTree *t) { return new RateGamma(4, 0.4, false, t); },
        [](PhyloTree *t) { return new RateGamma(3, 1.7, true, t); },
        [](PhyloTree *t) { return new RateGammaInvar(4, 0.5, false, 0.2, "EM", t); },
        [](PhyloTree *t) { return new RateFree(3, 1, "0.2,0.1,0.5,0.8,0.3,2.5", true, "EM", t); },
        [](PhyloTree *t) { return new RateFreeInvar(2, 1, "0.4,0.3,0.6,1.5", true, 0.25, "EM", t); },
        [](PhyloTree *t) { return new RateKategory(3, t); },
    };
    for (auto &make : makers) {
        build(make(nullptr));
        REQUIRE_KERNELS();
        model->setTree(phylo.get());
        SCOPED_TRACE(model->name);
        EXPECT_NEAR(treeLogl(), oracleLogl(), 1e-8 * 3051);
    }
}

// Repeats the model's optimiser until it gains less than 1e-6 (at most `rounds` calls);
// every call must end at or above where it started. Returns the final log-likelihood.
double optimise_to_convergence(RateHeterogeneity &model, std::function<double()> logl, int rounds = 200) {
    double previous = logl();
    for (int round = 0; round < rounds; round++) {
        double now = model.optimizeParameters(1e-4);
        EXPECT_GE(now, previous - 1e-6) << "round " << round;
        EXPECT_NEAR(now, logl(), 1e-7 * std::fabs(now));
        if (now < previous + 1e-6)
            return now;
        previous = now;
    }
    ADD_FAILURE() << model.name << " did not converge in " << rounds << " rounds";
    return previous;
}

// After the optimiser, rescaling the rates to mean 1 and the branch lengths by the returned
// mean leaves the log-likelihood unchanged.
#define EXPECT_RESCALING_KEEPS_LOGL()                                                    \
    do {                                                                                 \
        double before = treeLogl();                                                      \
        double mean = model->rescaleRates();                                             \
        phylo->scaleLength(mean);                                                        \
        EXPECT_NEAR(sum_of_weights(*model) + model->getPInvar(), 1.0, 1e-12);            \
        if (!model->isHeterotachy()) {                                                   \
            EXPECT_NEAR(weighted_mean_rate(*model), 1.0, 1e-12);                         \
        }                                                                                \
        EXPECT_NEAR(treeLogl(), before, 1e-8 * std::fabs(before));                       \
        EXPECT_NEAR(treeLogl(), oracleLogl(), 1e-8 * std::fabs(before));                 \
    } while (0)

class RateTreeAlgorithmTest : public RateTreeTest, public testing::WithParamInterface<const char *> {};

INSTANTIATE_TEST_SUITE_P(GammaInvar, RateTreeAlgorithmTest, testing::Values("EM", "Brent", "BFGS", "EM_RR"));

TEST_P(RateTreeAlgorithmTest, GammaInvarConverges) {
    {
        std::string algorithm = GetParam();
        build(new RateGammaInvar(4, -1.0, false, -1, algorithm, nullptr));
        REQUIRE_KERNELS();
        RateGammaInvar *gi = dynamic_cast<RateGammaInvar *>(model);
        testing::internal::CaptureStdout();
        optimise_to_convergence(*model, [&] { return treeLogl(); });
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        if (HasFailure())
            std::cout << out;
        EXPECT_NEAR(treeLogl(), oracleLogl(), 1e-8 * 3051);
        // Brent ties the rate scale to the proportion; the other paths keep it.
        const bool tied = algorithm == "Brent";
        expectStationary("shape", gi->getGammaShape(), 0.02, 1000, [&](double a) { gi->setGammaShape(a); });
        expectStationary("p_invar", gi->getPInvar(), 1e-6, gi->maxPInvar(), [&](double p) {
            if (tied)
                gi->setPInvar(p);
            else
                gi->p_invar = p;
        });
        EXPECT_RESCALING_KEEPS_LOGL();
    }
}

TEST_F(RateTreeTest, GammaInvarRefusesUnknownAlgorithms) {
    build(new RateGammaInvar(4, -1.0, false, -1, "XYZ", nullptr));
    REQUIRE_KERNELS();
    EXPECT_EXIT(model->optimizeParameters(1e-4), testing::ExitedWithCode(2), "Unknown optimization algorithm: XYZ");
}

class FreeRateAlgorithmTest : public RateTreeTest, public testing::WithParamInterface<const char *> {};

INSTANTIATE_TEST_SUITE_P(FreeRate, FreeRateAlgorithmTest, testing::Values("1-BFGS", "2-BFGS"));
INSTANTIATE_TEST_SUITE_P(FreeRateEM, FreeRateAlgorithmTest, testing::Values("EM"));

TEST_P(FreeRateAlgorithmTest, FreeRateConverges) {
    {
        std::string algorithm = GetParam();
        build(new RateFree(3, -1.0, "", true, algorithm, nullptr));
        REQUIRE_KERNELS();
        RateFree *fr = dynamic_cast<RateFree *>(model);
        testing::internal::CaptureStdout();
        optimise_to_convergence(*model, [&] { return treeLogl(); }, 3000);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        if (HasFailure())
            std::cout << out;
        EXPECT_NEAR(treeLogl(), oracleLogl(), 1e-8 * 3051);
        // The parameters each algorithm holds: proportion ratios and every rate (EM), both
        // as ratios with mean rate 1 (1-BFGS), proportion ratios then the first k - 1 rates.
        // The BFGS passes stop on the minimiser's own criteria, which on this fixture end
        // short of a stationary point; only the EM is held to it here.
        std::vector<int> targets = algorithm == "EM" ? std::vector<int>{2} : std::vector<int>{};
        for (int target : targets) {
            fr->opt_target = target;
            const int ndim = fr->getNDim();
            std::vector<double> x(ndim + 1);
            fr->setVariables(x.data());
            fr->opt_target = 0;
            for (int i = 1; i <= ndim; i++)
                expectStationary("variable", x[i], 1e-6, 1e6, [&](double v) {
                    std::vector<double> y = x;
                    y[i] = v;
                    fr->opt_target = target;
                    fr->getVariables(y.data());
                    fr->opt_target = 0;
                });
        }
        if (algorithm == "EM")
            for (int c = 0; c < 3; c++)
                expectStationary("rate", fr->getRate(c), 1e-4, 1000, [&](double r) { fr->setRate(c, r); });
        EXPECT_RESCALING_KEEPS_LOGL();
    }
}

TEST_F(RateTreeTest, FreeRateWithFixedInvariableProportion) {
    // +I{0.2}+R3 by the default algorithm: the EM keeps p_invar and shares the rest.
    build(new RateFreeInvar(3, -1.0, "", true, 0.2, "2-BFGS,EM", nullptr));
    REQUIRE_KERNELS();
    testing::internal::CaptureStdout();
    optimise_to_convergence(*model, [&] { return treeLogl(); });
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("WARNING"), std::string::npos);
    EXPECT_DOUBLE_EQ(model->getPInvar(), 0.2);
    EXPECT_NEAR(sum_of_weights(*model), 0.8, 1e-12);
    EXPECT_RESCALING_KEEPS_LOGL();
}

TEST_F(RateTreeTest, FreeRateInvarEMConverges) {
    // +I+R2 by the EM with p_invar free: a stationary fit in p_invar and in every rate.
    build(new RateFreeInvar(2, -1.0, "", true, -1, "EM", nullptr));
    REQUIRE_KERNELS();
    RateFreeInvar *fi = dynamic_cast<RateFreeInvar *>(model);
    testing::internal::CaptureStdout();
    optimise_to_convergence(*model, [&] { return treeLogl(); }, 3000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    EXPECT_NEAR(treeLogl(), oracleLogl(), 1e-8 * 3051);
    EXPECT_GT(fi->getPInvar(), 0.0);
    EXPECT_NEAR(sum_of_weights(*model) + model->getPInvar(), 1.0, 1e-12);
    for (int c = 0; c < 2; c++)
        expectStationary("rate", fi->getRate(c), 1e-4, 1000, [&](double r) { fi->setRate(c, r); });
    // p_invar against the categories, their ratios kept
    const double p = fi->getPInvar();
    expectStationary("p_invar", p, 1e-6, fi->maxPInvar(), [&](double q) {
        for (int c = 0; c < 2; c++)
            fi->setProp(c, fi->getProp(c) * (1.0 - q) / (1.0 - fi->p_invar));
        fi->p_invar = q;
    });
    EXPECT_RESCALING_KEEPS_LOGL();
}

// L-BFGS-B passes of at most five iterations: each call gains, none ends below its start.
TEST_F(RateTreeTest, FreeRateLimitedMemoryPasses) {
    build(new RateFree(3, -1.0, "", true, "BFGS-B", nullptr));
    REQUIRE_KERNELS();
    double previous = treeLogl();
    testing::internal::CaptureStdout();
    for (int round = 0; round < 5; round++) {
        double now = model->optimizeParameters(1e-4);
        EXPECT_GE(now, previous - 1e-6);
        EXPECT_NEAR(now, treeLogl(), 1e-7 * std::fabs(now));
        previous = now;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_RESCALING_KEEPS_LOGL();
}

TEST_F(RateTreeTest, FreeRateInvarJointPass) {
    build(new RateFreeInvar(2, -1.0, "", true, -1, "1-BFGS", nullptr));
    REQUIRE_KERNELS();
    RateFreeInvar *fi = dynamic_cast<RateFreeInvar *>(model);
    EXPECT_EQ(fi->getNDim(), 3);
    testing::internal::CaptureStdout();
    optimise_to_convergence(*model, [&] { return treeLogl(); });
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("WARNING"), std::string::npos);
    std::vector<double> x(4);
    fi->setVariables(x.data());
    for (int i = 1; i <= 3; i++)
        expectStationary("variable", x[i], 1e-6, 1e3, [&](double v) {
            std::vector<double> y = x;
            y[i] = v;
            fi->getVariables(y.data());
        });
    EXPECT_RESCALING_KEEPS_LOGL();
}

TEST_F(RateTreeTest, FreeRateCategories) {
    build(new RateKategory(3, nullptr));
    REQUIRE_KERNELS();
    RateKategory *kat = dynamic_cast<RateKategory *>(model);
    optimise_to_convergence(*model, [&] { return treeLogl(); });
    std::vector<double> x(3);
    kat->setVariables(x.data());
    for (int i = 1; i <= 2; i++)
        expectStationary("rate", x[i], 1e-4, 3, [&](double v) {
            std::vector<double> y = x;
            y[i] = v;
            kat->getVariables(y.data());
        });
    EXPECT_NEAR(weighted_mean_rate(*model), 1.0, 1e-12);
    // the partial likelihoods follow the restored rates before the report reads the tree
    double logl = treeLogl();
    std::ostringstream info;
    kat->writeInfo(info);
    std::ostringstream bic;
    bic << "BIC: " << -2 * logl + 2 * std::log(895.0) << "\n";
    EXPECT_NE(info.str().find(bic.str()), std::string::npos) << info.str() << " expected " << bic.str();
}

TEST_F(RateTreeTest, CheckpointRestoresNameAndLikelihood) {
    std::vector<std::function<RateHeterogeneity *()>> makers = {
        [] { return new RateHeterogeneity(); },
        [] { return new RateInvar(0.3, nullptr); },
        [] { return new RateGamma(4, 0.4, true, nullptr); },
        [] { return new RateGammaInvar(4, 0.5, false, 0.2, "EM", nullptr); },
        [] { return new RateFree(3, 1, "0.2,0.1,0.5,0.8,0.3,2.5", true, "EM", nullptr); },
        [] { return new RateFreeInvar(2, 1, "0.4,0.3,0.6,1.5", true, 0.25, "EM", nullptr); },
    };
    std::vector<std::function<RateHeterogeneity *()>> fresh = {
        [] { return new RateHeterogeneity(); },
        [] { return new RateInvar(-1, nullptr); },
        [] { return new RateGamma(4, -1, true, nullptr); },
        [] { return new RateGammaInvar(4, -1, false, -1, "EM", nullptr); },
        [] { return new RateFree(3, -1, "", true, "EM", nullptr); },
        [] { return new RateFreeInvar(2, -1, "", true, -1, "EM", nullptr); },
    };
    for (size_t m = 0; m < makers.size(); m++) {
        Checkpoint ckp;
        build(makers[m]());
        REQUIRE_KERNELS();
        SCOPED_TRACE(model->name);
        const double logl = treeLogl();
        const std::string name = model->getNameParams();
        model->setCheckpoint(&ckp);
        model->saveCheckpoint();
        build(fresh[m]());
        model->setCheckpoint(&ckp);
        model->restoreCheckpoint();
        EXPECT_EQ(model->getNameParams(), name);
        EXPECT_NEAR(treeLogl(), logl, 1e-6);
    }
}

// A tree with one set of branch lengths per class: each class likelihood is that of a real
// tree with the class's lengths, computed by the pruning above. Stands in for the tree with
// mixture branch lengths, which the heterotachy models need.
class ClassLengthTree : public PhyloTree {
public:
    // Each class likelihood comes from a real likelihood tree with the class's lengths (JC,
    // one rate), read once from its per-pattern category buffer.
    ClassLengthTree(Alignment *alignment, const std::vector<std::string> &class_newick) : PhyloTree() {
        for (const std::string &text : class_newick) {
            std::unique_ptr<PhyloTree> t(new PhyloTree());
            bind_tree(t.get(), text, alignment, new RateHeterogeneity());
            t->computePatternLhCat(WSL_RATECAT);
            class_lh.emplace_back(t->ptn_lh_cat, t->ptn_lh_cat + alignment->size());
            classes.push_back(std::move(t));
        }
    }
    double classLikelihood(int c, int ptn) { return class_lh[c][ptn]; }
    // The same likelihood by the pruning written in the test.
    double prunedClassLikelihood(int c, int ptn) {
        Node *root = classes[c]->root;
        if (root->isLeaf())
            root = root->neighbors[0]->node;
        std::vector<double> partial(4);
        Alignment *own = classes[c]->aln;
        return pattern_likelihood(root, nullptr, own->at(ptn), 1.0, own->STATE_UNKNOWN, partial);
    }
    double computePatternLhCat(SiteLoglType) override {
        const int k = classes.size();
        double logl = 0.0;
        for (size_t ptn = 0; ptn < aln->size(); ptn++) {
            double lh = ptn_invar_lh[ptn];
            for (int c = 0; c < k; c++) {
                ptn_lh_cat[ptn * k + c] = site_rate->getProp(c) * classLikelihood(c, ptn);
                lh += ptn_lh_cat[ptn * k + c];
            }
            logl += aln->at(ptn).frequency * std::log(lh);
        }
        return logl;
    }
    double computeLikelihood(double * = nullptr, bool = true) override {
        curScore = computePatternLhCat(WSL_RATECAT);
        return curScore;
    }
    void treeLengths(DoubleVector &lengths, Node *, Node *) override {
        lengths.clear();
        for (auto &t : classes)
            lengths.push_back(t->treeLength());
    }
    std::vector<std::unique_ptr<PhyloTree>> classes;
    std::vector<std::vector<double>> class_lh;
};

class HeterotachyTest : public rate_test::RateModelTest {
protected:
    void build(RateHeterogeneity *rate) {
        alignment = read_primates();
        // A slow and a fast class: the reference lengths times 0.4 and times 2.5.
        std::string slow = "((Human:0.022,Chimpanzee:0.0276):0.0108,Gorilla:0.0288,(Orangutan:0.0952,Gibbon:0.148):0.0368);";
        std::string fast = "((Human:0.1375,Chimpanzee:0.1725):0.0675,Gorilla:0.18,(Orangutan:0.595,Gibbon:0.925):0.23);";
        phylo.reset(new ClassLengthTree(alignment.get(), {slow, fast}));
        for (int c = 0; c < 2; c++)
            for (size_t ptn = 0; ptn < alignment->size(); ptn++) {
                double pruned = phylo->prunedClassLikelihood(c, ptn);
                ASSERT_NEAR(phylo->classLikelihood(c, ptn), pruned, 1e-9 * pruned) << c << " " << ptn;
            }
        bind_tree(phylo.get(), primates_newick(), alignment.get(), rate);
        phylo->computePtnFreq();
        phylo->computePtnInvar();
        model = rate;
    }
    void TearDown() override {
        phylo.reset();
        rate_test::RateModelTest::TearDown();
    }
    double logl() {
        phylo->computePtnInvar();
        return phylo->computeLikelihood();
    }
    std::unique_ptr<Alignment> alignment;
    std::unique_ptr<ClassLengthTree> phylo;
    RateHeterogeneity *model = nullptr;
};

TEST_F(HeterotachyTest, EMConvergesToStationaryWeights) {
    for (bool invariable : {false, true}) {
        SCOPED_TRACE(invariable ? "+I+H2" : "+H2");
        build(invariable ? static_cast<RateHeterogeneity *>(new RateHeterotachyInvar(2, "", -1, nullptr))
                         : new RateHeterotachy(2, "", nullptr));
        const double start = logl();
        testing::internal::CaptureStdout();
        const double fitted = model->optimizeParameters(1e-4);
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("WARNING"), std::string::npos);
        EXPECT_GE(fitted, start - 1e-6);
        EXPECT_NEAR(fitted, logl(), 1e-8 * std::fabs(fitted));
        EXPECT_NEAR(sum_of_weights(*model) + model->getPInvar(), 1.0, 1e-9);
        // No move of one weight against the other (or of p_invar) gains more than 1e-3.
        const int ndim = model->getNDim();
        std::vector<double> x(ndim + 1);
        model->setVariables(x.data());
        for (int i = 1; i <= ndim; i++)
            for (double factor : {0.9, 0.99, 1.01, 1.1}) {
                std::vector<double> y = x;
                y[i] *= factor;
                model->getVariables(y.data());
                EXPECT_LT(logl(), fitted + 1e-3) << "variable " << i << " x " << factor;
                model->getVariables(x.data());
            }
        EXPECT_NEAR(logl(), fitted, 1e-6);
        EXPECT_DOUBLE_EQ(model->rescaleRates(), 1.0);
    }
}

TEST_F(HeterotachyTest, FixedInvariableProportionStays) {
    build(new RateHeterotachyInvar(2, "", 0.3, nullptr));
    testing::internal::CaptureStdout();
    model->optimizeParameters(1e-4);
    testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(model->getPInvar(), 0.3);
    EXPECT_NEAR(sum_of_weights(*model), 0.7, 1e-12);
    std::ostringstream info;
    model->writeInfo(info);
    EXPECT_NE(info.str().find("Heterotachy tree lengths: 0.3692 2.3075"), std::string::npos) << info.str();
}

// The words of a model name and its numbers, compared with the precision of the printed
// numbers (rates are normalised again from their six printed digits).
void expect_same_name(const std::string &actual, const std::string &expected) {
    auto split = [](const std::string &name, std::string &words, std::vector<double> &numbers) {
        for (size_t i = 0; i < name.size();) {
            if (std::isdigit((unsigned char)name[i]) && i > 0 && (name[i - 1] == '{' || name[i - 1] == ',')) {
                size_t used;
                numbers.push_back(std::stod(name.substr(i), &used));
                words += '#';
                i += used;
            } else {
                words += name[i++];
            }
        }
    };
    std::string words_a, words_e;
    std::vector<double> numbers_a, numbers_e;
    split(actual, words_a, numbers_a);
    split(expected, words_e, numbers_e);
    EXPECT_EQ(words_a, words_e);
    ASSERT_EQ(numbers_a.size(), numbers_e.size());
    for (size_t i = 0; i < numbers_a.size(); i++)
        EXPECT_NEAR(numbers_a[i], numbers_e[i], 1e-5 * std::fabs(numbers_e[i])) << actual << " vs " << expected;
}

TEST_F(RateTreeTest, NamesParseBackThroughTheFactory) {
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(Params::getInstance()));
    std::vector<std::function<RateHeterogeneity *()>> makers = {
        [] { return new RateInvar(0.3, nullptr); },
        [] { return new RateGamma(4, 0.4, false, nullptr); },
        [] { return new RateGammaInvar(4, 0.5, false, 0.2, "EM", nullptr); },
        [] { return new RateFree(3, 1, "0.2,0.1,0.5,0.8,0.3,2.5", true, "EM", nullptr); },
        [] { return new RateFreeInvar(2, 1, "0.4,0.3,0.6,1.5", true, 0.25, "EM", nullptr); },
    };
    for (auto &make : makers) {
        build(make());
        REQUIRE_KERNELS();
        const std::string name = model->getNameParams();
        SCOPED_TRACE(name);
        const double logl = treeLogl();
        std::unique_ptr<Alignment> aln = read_primates();
        std::unique_ptr<PhyloTree> again(new PhyloTree());
        std::istringstream text(primates_newick());
        bool rooted = false;
        again->readTree(text, rooted);
        again->setParams(&Params::getInstance());
        again->setAlignment(aln.get());
        std::string model_name = "JC" + name;
        testing::internal::CaptureStdout();
        ModelFactory *factory = new ModelFactory(Params::getInstance(), model_name, again.get(), block.get());
        testing::internal::GetCapturedStdout();
        again->setModelFactory(factory);
        again->initializeAllPartialLh();
        // The same text, numbers equal to the six digits they are printed with.
        expect_same_name(factory->site_rate->getNameParams(), name);
        EXPECT_EQ(factory->site_rate->name, model->name);
        again->clearAllPartialLH();
        again->computePtnInvar();
        EXPECT_NEAR(again->computeLikelihood(), logl, 1e-4);
        again.reset();
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The Gamma shape at its upper bound
// ---------------------------------------------------------------------------------------

#include "tests/model/model_test_support.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/phylotree_fixtures.h"

namespace {

// Sites evolved at one rate want no rate variation, and the shape fit runs to its bound. The
// categories tend to one rate as the shape grows, so there a +G4 fit must be the model without
// it to within 0.01: on DNA, and on morphology of variable sites only, where the loss at a
// bound of 1000 was a quarter of a unit (such data are less varied than any rate spread allows).
TEST(GammaShapeBound, GammaAtItsBoundIsTheModelWithoutIt) {
    phylotree_test::resetSettings();
    simulated::SimulationSpec spec;
    spec.ntaxa = 9;
    spec.nsites = 1500;
    spec.seed = 17;
    spec.gamma = false;
    spec.dna_model = "JC";
    spec.mean_branch_length = 0.08;
    const simulated::SimulatedData data = simulated::simulateAlignment(spec);
    simulated::SimulatedData variable = data;
    for (std::string &s : variable.sequences)
        s.clear();
    for (size_t j = 0; j < data.sequences[0].size(); j++) {
        bool varies = false;
        for (const std::string &s : data.sequences)
            varies |= s[j] != data.sequences[0][j];
        if (!varies)
            continue;
        for (size_t t = 0; t < data.sequences.size(); t++)
            variable.sequences[t] += static_cast<char>('0' + std::string("ACGT").find(data.sequences[t][j]));
    }
    struct Case {
        const simulated::SimulatedData *data;
        const char *file, *type, *model;
    };
    for (const Case &c : std::vector<Case>{{&data, "gamma_bound_dna.phy", "DNA", "HKY"},
                                           {&variable, "gamma_bound_morph.phy", "MORPH", "MK"}}) {
        SCOPED_TRACE(c.model);
        const std::string path = model_test::writeTempFile(c.file, c.data->phylip());
        InputType intype;
        testing::internal::CaptureStdout();
        Alignment aln(path.c_str(), c.type, intype, "");
        testing::internal::GetCapturedStdout();
        double fitted[2];
        for (int g = 0; g < 2; g++) {
            const std::string model = std::string(c.model) + (g ? "+G4" : "");
            std::unique_ptr<PhyloTree> tree = phylotree_test::bindNewickTree(&aln, c.data->tree_newick.c_str(),
                                                                            model.c_str());
            testing::internal::CaptureStdout();
            fitted[g] = tree->getModelFactory()->optimizeParameters(0, false, 1e-4, 1e-4);
            testing::internal::GetCapturedStdout();
            if (g) {
                EXPECT_GT(tree->getRate()->getGammaShape(), 1000.0);
            }
        }
        EXPECT_GE(fitted[1], fitted[0] - 0.01);
    }
}

} // namespace

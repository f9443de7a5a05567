// Site-specific rates and their clustered form on a real likelihood tree (the five primates of
// paml_brown under JC on their reference tree). The oracle is written here: each pattern's own
// optimum of the pairwise objective (pairs of sequences over their path length times the rate)
// or of the one-pattern tree (every branch times the rate), found by golden-section search on
// a log scale; the model's rates are those optima scaled to a site-weighted mean of 1.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modeldna.h"
#include "model/modelfactory.h"
#include "model/ratemeyerdiscrete.h"
#include "tests/model/rate_test_support.h"
#include "tree/phylotree.h"

namespace {

using rate_test::jc;

const double MIN_RATE = 1e-6, MAX_RATE = 100.0;

// Minimiser of f over [lo, hi] by golden sections on log(rate).
double golden_minimum(const std::function<double(double)> &f, double lo, double hi) {
    return model_test::goldenLogMinimum(f, lo, hi, 1e-12);
}

class SiteSpecificRateTest : public rate_test::RateModelTest {
protected:
    void SetUp() override {
        rate_test::RateModelTest::SetUp();
        // the pairwise objective opens a parallel region per value: a small team is enough
        omp_set_num_threads(2);
        InputType intype;
        testing::internal::CaptureStdout();
        alignment.reset(
            new Alignment((std::string(MORVANE_TEST_DATA) + "/paml_brown.phy").c_str(), nullptr, intype, ""));
        testing::internal::GetCapturedStdout();
        std::ifstream in((std::string(MORVANE_TEST_DATA) + "/brown.tre").c_str());
        std::string newick;
        std::getline(in, newick);
        phylo.reset(new PhyloTree());
        std::istringstream text(newick);
        bool rooted = false;
        phylo->readTree(text, rooted);
        phylo->setParams(&Params::getInstance());
        phylo->setAlignment(alignment.get());
        ModelFactory *factory = new ModelFactory();
        factory->model = new ModelDNA("JC", "", FREQ_EQUAL, "", phylo.get());
        RateHeterogeneity *uniform = new RateHeterogeneity();
        uniform->setTree(phylo.get());
        factory->site_rate = uniform;
        phylo->setModelFactory(factory);
        phylo->initializeAllPartialLh();
        phylo->curScore = phylo->computeLikelihood();
    }
    void TearDown() override {
        phylo.reset();
        omp_set_num_threads(omp_get_num_procs());
        rate_test::RateModelTest::TearDown();
    }
    // Path length between two leaves.
    double path(Node *from, Node *to) {
        std::function<bool(Node *, Node *, double &)> walk = [&](Node *node, Node *dad, double &sum) {
            if (node == to)
                return true;
            for (Neighbor *nei : node->neighbors) {
                if (nei->node == dad)
                    continue;
                sum += nei->length;
                if (walk(nei->node, node, sum))
                    return true;
                sum -= nei->length;
            }
            return false;
        };
        double sum = 0.0;
        walk(from, nullptr, sum);
        return sum;
    }
    std::vector<Node *> leavesById() {
        std::vector<Node *> leaves(alignment->getNSeq());
        NodeVector taxa;
        phylo->getTaxa(taxa);
        for (Node *leaf : taxa)
            leaves[leaf->id] = leaf;
        return leaves;
    }
    // Minus the sum over sequence pairs with plain states of log P(a, b; rate * path).
    double pairwise(const Pattern &pattern, double rate) {
        std::vector<Node *> leaves = leavesById();
        double value = 0.0;
        for (size_t i = 0; i < leaves.size(); i++)
            for (size_t j = i + 1; j < leaves.size(); j++) {
                if (pattern[i] >= 4 || pattern[j] >= 4)
                    continue;
                value -= std::log(jc(rate * path(leaves[i], leaves[j]), pattern[i] == pattern[j]));
            }
        return value;
    }
    // Minus the log-likelihood of the pattern with every branch times rate (JC pruning).
    double patternTree(const Pattern &pattern, double rate) {
        std::vector<double> partial(4);
        Node *top = phylo->root->isLeaf() ? phylo->root->neighbors[0]->node : phylo->root;
        return -std::log(rate_test::pattern_likelihood(top, nullptr, pattern, rate, alignment->STATE_UNKNOWN, partial));
    }
    bool constantPattern(const Pattern &pattern) { return pattern.flags & PAT_CONST; }
    std::unique_ptr<Alignment> alignment;
    std::unique_ptr<PhyloTree> phylo;
};

// One estimation of all rates (the step every round repeats) against the oracle, for both
// variants: patterns with nothing to estimate from at the lower bound; every other rate, divided
// by the one common scale that makes the site-weighted mean 1, a local optimum of its
// pattern's objective (the pattern trees' objective can have a second optimum at the upper
// bound, where a local search from the start may end), or the upper bound itself when the
// objective falls towards it.
TEST_F(SiteSpecificRateTest, EveryPatternAtItsOwnOptimum) {
    for (bool pairwise_mode : {true, false}) {
        SCOPED_TRACE(pairwise_mode ? "pairwise" : "pattern trees");
        RateMeyerHaeseler model(nullptr, phylo.get(), pairwise_mode);
        model.initializeRates();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        model.optimizeRates();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(model.size(), alignment->size());
        const size_t nptn = alignment->size();
        auto objective = [&](size_t ptn) {
            return [&, ptn](double r) {
                return pairwise_mode ? pairwise(alignment->at(ptn), r) : patternTree(alignment->at(ptn), r);
            };
        };
        // the common scale: the typical ratio of a rate to its pattern's global optimum
        std::vector<double> ratios;
        std::vector<bool> estimated(nptn, false);
        double valid_sites = 0.0, mean = 0.0;
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            const Pattern &pattern = alignment->at(ptn);
            int ambiguous = 0;
            for (PML::StateType state : pattern)
                ambiguous += state >= 4;
            if (constantPattern(pattern) || ambiguous >= (int)pattern.size() - 1) {
                // nothing to estimate from: the lowest rate
                EXPECT_EQ(model[ptn], MIN_RATE) << ptn;
                valid_sites += pattern.frequency;
                continue;
            }
            estimated[ptn] = true;
            if (model[ptn] < MAX_RATE) {
                valid_sites += pattern.frequency;
                mean += model[ptn] * pattern.frequency;
                ratios.push_back(model[ptn] / golden_minimum(objective(ptn), MIN_RATE, MAX_RATE));
            }
        }
        ASSERT_GT(ratios.size(), 10u);
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        const double scale = ratios[ratios.size() / 2];
        EXPECT_NEAR(mean / valid_sites, 1.0, 1e-12);
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            if (!estimated[ptn])
                continue;
            SCOPED_TRACE("pattern " + std::to_string(ptn));
            auto f = objective(ptn);
            if (model[ptn] == MAX_RATE) {
                EXPECT_LE(f(MAX_RATE), f(0.99 * MAX_RATE) + 1e-9);
                // the pairwise boundary scan leaves no better rate anywhere in the range
                if (pairwise_mode) {
                    EXPECT_LE(f(MAX_RATE), f(golden_minimum(f, MIN_RATE, MAX_RATE)) + 1e-3);
                }
                continue;
            }
            const double own = model[ptn] / scale;
            const double local = golden_minimum(f, std::max(MIN_RATE, own / 2), std::min(MAX_RATE, own * 2));
            EXPECT_NEAR(own, local, 1e-4 * local);
        }
    }
}

// The whole procedure: rounds of rate estimation and branch lengths until the tree gains at
// most 1e-4; the model ends as the tree's rate model and its factory's.
TEST_F(SiteSpecificRateTest, IterativeProcedureInstallsItsRates) {
    RateMeyerHaeseler *model = new RateMeyerHaeseler(nullptr, phylo.get(), true);
    const double start = phylo->curScore;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::unique_ptr<RateHeterogeneity> replaced(phylo->getRate()); // the procedure installs its own
    model->runIterativeProc(Params::getInstance(), *phylo);
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(phylo->getRate(), model);
    EXPECT_EQ(phylo->getModelFactory()->site_rate, model);
    EXPECT_GE(phylo->curScore, start - 1e-6);
    EXPECT_NE(out.find("Current Log-likelihood: "), std::string::npos) << out;
    size_t took = out.find("Optimization took ");
    ASSERT_NE(took, std::string::npos) << out;
    int rounds = std::stoi(out.substr(took + 18));
    EXPECT_GE(rounds, 1);
    EXPECT_LE(rounds, 98);
    ASSERT_EQ(model->size(), alignment->size());
    std::vector<double> rates, unused_cat;
    std::vector<int> categories;
    EXPECT_EQ(model->computePatternRates(rates, categories), static_cast<int>(alignment->size()));
    EXPECT_TRUE(categories.empty());
    for (size_t ptn = 0; ptn < alignment->size(); ptn++) {
        EXPECT_EQ(rates[ptn], (*model)[ptn]);
        if (constantPattern(alignment->at(ptn))) {
            EXPECT_EQ(rates[ptn], MIN_RATE);
        }
        EXPECT_GE(rates[ptn], MIN_RATE);
        EXPECT_LE(rates[ptn], MAX_RATE);
    }
}

// Clustering: after the per-pattern estimation, k categories by exact one-dimensional
// k-means of the pattern rates (each pattern in the category of the nearest centre), then
// one rate per category, each at the optimum of its patterns' pooled pairwise objective,
// scaled so the site-weighted mean of the pattern rates below 100 is 1.
TEST_F(SiteSpecificRateTest, ClusteredRatesOnTheTree) {
    const int k = 3;
    RateMeyerDiscrete *model = new RateMeyerDiscrete(k, 2, nullptr, phylo.get(), true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::unique_ptr<RateHeterogeneity> replaced(phylo->getRate()); // the procedure installs its own
    model->runIterativeProc(Params::getInstance(), *phylo);
    std::vector<double> pattern_rates(model->begin(), model->end());
    const double lh = model->classifyRates(phylo->curScore);
    EXPECT_EQ(model->classifyRates(lh), lh);
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Classifying rates into 3 categories..."), std::string::npos) << out;
    ASSERT_EQ(model->getNDiscreteRate(), k);
    EXPECT_FALSE(model->isSiteSpecificRate());
    const size_t nptn = alignment->size();
    // each pattern's rate is nearest to the centre of its own category (before normalisation
    // all centres move by one factor, which keeps the nearest one)
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        int cat = model->getPtnCat(ptn);
        ASSERT_GE(cat, 0);
        ASSERT_LT(cat, k);
        for (int c = 0; c < k; c++) {
            if (model->getRate(c) <= MIN_RATE || model->getRate(c) >= MAX_RATE)
                continue;
            EXPECT_LE(std::fabs(pattern_rates[ptn] - model->getRate(cat)) - 1e-9,
                      std::fabs(pattern_rates[ptn] - model->getRate(c)) * 1.0001 + 1e-9)
                << "pattern " << ptn << " category " << c;
        }
        EXPECT_EQ(model->getPtnRate(ptn), model->getRate(cat));
    }

    // One round of the category rates against the pooled pairwise objectives.
    testing::internal::CaptureStdout();
    model->optimizeParameters(0.0);
    testing::internal::GetCapturedStdout();
    std::vector<double> optimum(k);
    for (int c = 0; c < k; c++) {
        auto f = [&](double r) {
            double value = 0.0;
            for (size_t ptn = 0; ptn < nptn; ptn++)
                if (model->getPtnCat(ptn) == c)
                    value += alignment->at(ptn).frequency * pairwise(alignment->at(ptn), r);
            return value;
        };
        optimum[c] = golden_minimum(f, MIN_RATE, MAX_RATE);
        if (optimum[c] > 99 || f(MAX_RATE) <= f(optimum[c]) + 1e-6)
            optimum[c] = MAX_RATE;
        else if (optimum[c] < 2e-6 || f(MIN_RATE) <= f(optimum[c]) + 1e-6)
            optimum[c] = MIN_RATE;
    }
    double a = 0.0, b = 0.0;
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        double r = optimum[model->getPtnCat(ptn)];
        if (r < MAX_RATE) {
            a += r * alignment->at(ptn).frequency;
            b += alignment->at(ptn).frequency;
        }
    }
    const double scale = std::fabs(a - b) > 0.001 ? b / a : 1.0;
    for (int c = 0; c < k; c++) {
        double expected = optimum[c] > 2e-6 && optimum[c] < MAX_RATE ? optimum[c] * scale : optimum[c];
        EXPECT_NEAR(model->getRate(c), expected, 1e-4 * expected) << "category " << c;
    }
}

} // namespace

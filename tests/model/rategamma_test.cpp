// Discrete Gamma rates and the Gamma and chi-square routines, checked against Boost.Math.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <memory>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "model/rategamma.h"
#include "tests/model/rate_test_support.h"
#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

using RateGammaTest = rate_test::RateModelTest;

// The k category rates of Gamma(alpha, mean 1), computed from Boost's quantiles and
// incomplete Gamma ratio, scaled to mean 1.
std::vector<double> reference_rates(double alpha, int k, bool median) {
    std::vector<double> rates(k);
    // One category spans the whole distribution, so its mean-1 rate is 1 under both rules and no
    // quantile is needed.
    if (k == 1)
        return {1.0};
    // Boost takes shape and scale, so a scale of 1/alpha gives mean alpha * (1/alpha) = 1.
    boost::math::gamma_distribution<double> gamma(alpha, 1.0 / alpha);
    if (median) {
        // Each slice is represented by the quantile at its middle probability: for k = 4 these are
        // 1/8, 3/8, 5/8 and 7/8.
        for (int i = 0; i < k; i++)
            rates[i] = boost::math::quantile(gamma, (2.0 * i + 1) / (2.0 * k));
    } else {
        // The mean of slice i is k * (P(alpha+1, alpha b_{i+1}) - P(alpha+1, alpha b_i)).
        double previous = 0.0;
        for (int i = 0; i < k; i++) {
            // The last slice ends at probability 1, where the quantile is infinite, so its upper
            // ratio is set to 1 directly instead of being computed.
            double upper = i == k - 1 ? 1.0
                                      : boost::math::gamma_p(alpha + 1, alpha * boost::math::quantile(gamma, (i + 1.0) / k));
            rates[i] = k * (upper - previous);
            previous = upper;
        }
    }
    // The slice means already add up to k because the differences telescope, so scaling only
    // removes rounding there. The medians do not, and need this step to reach mean 1.
    double sum = 0.0;
    for (double r : rates)
        sum += r;
    for (double &r : rates)
        r *= k / sum;
    return rates;
}

TEST_F(RateGammaTest, LnGammaMatchesBoost) {
    // Gamma(5) = 4! = 24, and Gamma(1) = Gamma(2) = 1, whose logarithm is 0.
    EXPECT_NEAR(RateGamma::cmpLnGamma(5.0), std::log(24.0), 1e-10);
    EXPECT_NEAR(RateGamma::cmpLnGamma(1.0), 0.0, 1e-10);
    EXPECT_NEAR(RateGamma::cmpLnGamma(2.0), 0.0, 1e-10);
    for (double x : {0.001, 0.01, 0.1, 0.5, 0.9999, 1.5, 3.3, 6.999, 7.0, 12.5, 100.0, 1001.0, 1e5})
        EXPECT_NEAR(RateGamma::cmpLnGamma(x), boost::math::lgamma(x), 1e-9 * std::max(1.0, std::fabs(boost::math::lgamma(x))))
            << "x = " << x;
}

TEST_F(RateGammaTest, IncompleteGammaMatchesBoost) {
    // The caller passes ln Gamma(alpha) as the third argument. At x = 0 the ratio is exactly 0,
    // while a negative x or a shape that is not positive gives -1, a value no probability can
    // take.
    EXPECT_EQ(RateGamma::cmpIncompleteGamma(0.0, 2.0, RateGamma::cmpLnGamma(2.0)), 0.0);
    EXPECT_EQ(RateGamma::cmpIncompleteGamma(-1.0, 2.0, 0.0), -1.0);
    EXPECT_EQ(RateGamma::cmpIncompleteGamma(1.0, 0.0, 0.0), -1.0);
    EXPECT_EQ(RateGamma::cmpIncompleteGamma(1.0, -0.5, 0.0), -1.0);
    // Both the series (x <= 1 or x < alpha) and the continued fraction.
    for (double alpha : {0.01, 0.3, 1.0, 2.5, 10.0, 101.0, 1001.0})
        for (double x : {1e-6, 0.05, 0.7, 1.0, 1.3, 4.0, 9.5, 30.0, 95.0, 120.0, 980.0, 1100.0}) {
            // The argument orders differ: x comes first here, while Boost's gamma_p takes the
            // shape first.
            double value = RateGamma::cmpIncompleteGamma(x, alpha, RateGamma::cmpLnGamma(alpha));
            EXPECT_NEAR(value, boost::math::gamma_p(alpha, x), 2e-8) << "alpha " << alpha << " x " << x;
        }
}

TEST_F(RateGammaTest, NormalQuantileMatchesBoost) {
    EXPECT_NEAR(RateGamma::cmpPointNormal(0.5), 0.0, 2e-8);
    EXPECT_NEAR(RateGamma::cmpPointNormal(0.975), 1.95996, 1e-5);
    // Probabilities too close to 0, or equal to 1, give the marker -9999 instead of a quantile.
    // 1e-15 below is still accepted.
    EXPECT_EQ(RateGamma::cmpPointNormal(1e-21), -9999);
    EXPECT_EQ(RateGamma::cmpPointNormal(1.0), -9999);
    boost::math::normal_distribution<double> normal;
    for (double p : {1e-15, 1e-8, 0.001, 0.02, 0.2, 0.49, 0.51, 0.8, 0.999, 1 - 1e-9}) {
        double expected = boost::math::quantile(normal, p);
        // The tolerance is absolute near the centre, where the quantile is close to 0, and
        // relative in the tails, where its size exceeds 1.
        EXPECT_NEAR(RateGamma::cmpPointNormal(p), expected, 5e-8 * std::max(1.0, std::fabs(expected))) << "p " << p;
    }
}

TEST_F(RateGammaTest, ChiSquareQuantileMatchesBoost) {
    // With 2 degrees of freedom the distribution function is 1 - exp(-x/2), so the median is 2 ln
    // 2.
    EXPECT_NEAR(RateGamma::cmpPointChi2(0.5, 2), 2 * std::log(2.0), 1e-6);
    // The result is -1 for a probability too near 0 or 1 and for degrees of freedom that are zero
    // or negative. The probabilities in the loop below, 3e-6 to 0.999, lie inside the accepted
    // range.
    EXPECT_EQ(RateGamma::cmpPointChi2(1e-7, 2), -1.0);
    EXPECT_EQ(RateGamma::cmpPointChi2(0.9999995, 2), -1.0);
    EXPECT_EQ(RateGamma::cmpPointChi2(0.5, 0), -1.0);
    EXPECT_EQ(RateGamma::cmpPointChi2(0.5, -3), -1.0);
    // v <= 0.32 takes the iterative start, v < -1.24 ln p the closed-form start, the rest the
    // normal approximation.
    for (double v : {0.04, 0.2, 0.32, 0.5, 1.0, 2.0, 7.3, 40.0, 400.0, 2000.0})
        for (double p : {3e-6, 0.001, 0.0625, 0.3, 0.5, 0.75, 0.96875, 0.999}) {
            boost::math::chi_squared_distribution<double> chi2(v);
            double expected = boost::math::quantile(chi2, p);
            // The tolerance is purely relative because small v gives tiny quantiles: for v = 0.04
            // and p = 0.3 the value is below 1e-20, and a fixed tolerance would accept almost any
            // small number.
            EXPECT_NEAR(RateGamma::cmpPointChi2(p, v), expected, 1e-6 * expected) << "v " << v << " p " << p;
        }
}

TEST_F(RateGammaTest, RatesOfBothRulesMatchBoostOverShapesAndCounts) {
    for (bool median : {true, false})
        for (double alpha : {0.02, 0.05, 0.3, 1.0, 4.2, 50.0, 1000.0})
            for (int k : {1, 2, 3, 4, 6, 8, 10, 16}) {
                RateGamma model(k, alpha, median, nullptr);
                std::vector<double> expected = reference_rates(alpha, k, median);
                double sum = 0.0;
                for (int c = 0; c < k; c++) {
                    // The added 1e-12 covers the lowest categories at small alpha, whose rates are
                    // so near 0 that a relative tolerance alone would be too strict.
                    EXPECT_NEAR(model.getRate(c), expected[c], 2e-6 * expected[c] + 1e-12)
                        << (median ? "median" : "mean") << " alpha " << alpha << " k " << k << " c " << c;
                    EXPECT_DOUBLE_EQ(model.getProp(c), 1.0 / k);
                    sum += model.getRate(c);
                }
                // The categories have equal weight, so the plain average of the rates is the
                // model's mean rate.
                EXPECT_NEAR(sum / k, 1.0, 1e-12);
            }
}

TEST_F(RateGammaTest, PublishedRateVectors) {
    struct Case {
        double alpha;
        bool median;
        std::vector<double> rates;
    };
    for (const Case &c : {Case{0.5, true, {0.0291, 0.2807, 0.9248, 2.7654}},
                          Case{0.5, false, {0.0334, 0.2519, 0.8203, 2.8944}},
                          Case{1.0, false, {0.1370, 0.4768, 1.0000, 2.3863}}}) {
        RateGamma model(4, c.alpha, c.median, nullptr);
        // isGammaRate tells the rules apart as well as reporting Gamma rates: 1 stands for the
        // median rule and 2 for the mean rule.
        EXPECT_EQ(model.isGammaRate(), c.median ? 1 : 2);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(model.getRate(i), c.rates[i], 1e-4);
    }
}

TEST_F(RateGammaTest, ShapeArgumentRules) {
    // Params is one shared instance, so the flag set further down affects every model built until
    // it is cleared again.
    Params &params = Params::getInstance();
    {
        // A positive shape is taken as given: it is fixed and adds no dimension to the optimiser.
        RateGamma given(4, 0.3, false, nullptr);
        EXPECT_TRUE(given.isFixGammaShape());
        EXPECT_EQ(given.getNDim(), 0);
        EXPECT_DOUBLE_EQ(given.getGammaShape(), 0.3);
    }
    {
        // A negative shape means free, with its absolute value as the start: -1 starts at 1.0, and
        // -0.5 in a later test starts at 0.5.
        RateGamma unset(4, -1, false, nullptr);
        EXPECT_FALSE(unset.isFixGammaShape());
        EXPECT_EQ(unset.getNDim(), 1);
        EXPECT_DOUBLE_EQ(unset.getGammaShape(), 1.0);
    }
    {
        // A given shape under the minimum is raised to 0.02 but stays fixed.
        RateGamma below(4, 0.01, false, nullptr);
        EXPECT_DOUBLE_EQ(below.getGammaShape(), 0.02);
        EXPECT_TRUE(below.isFixGammaShape());
    }
    params.optimize_from_given_params = true;
    {
        // With the flag set and run settings attached to the tree, the given 0.3 becomes a
        // starting point and the shape is free.
        RateGamma start(4, 0.3, false, withRunSettings());
        EXPECT_FALSE(start.isFixGammaShape());
        EXPECT_EQ(start.getNDim(), 1);
    }
    params.optimize_from_given_params = false;
    // A shape of 0 makes the constructor draw a random start in [0.1, 1.0) and print it, so the
    // capture has to begin before the model is built.
    testing::internal::CaptureStdout();
    RateGamma random_start(4, 0, false, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(random_start.getGammaShape(), 0.1);
    EXPECT_LT(random_start.getGammaShape(), 1.0);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix of the output.
    EXPECT_EQ(out.rfind("Randomize initial gamma shape (alpha): ", 0), 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST_F(RateGammaTest, NamesVariablesAndCategoryChange) {
    RateGamma model(4, 0.5, false, nullptr);
    EXPECT_EQ(model.name, "+G4");
    EXPECT_EQ(model.full_name, "Gamma with 4 categories");
    EXPECT_EQ(model.getNameParams(), "+G4{0.5}");
    std::ostringstream info, values;
    model.writeInfo(info);
    model.writeParameters(values);
    EXPECT_EQ(info.str(), "Gamma shape alpha: 0.5\n");
    EXPECT_EQ(values.str(), "\t0.5");

    // A fixed shape is neither written nor read.
    double x[2] = {-7, -7}, lower[2] = {-7, -7}, upper[2] = {-7, -7};
    // Optimiser vectors count from 1 and leave entry 0 unused. The -7 and true fillers differ from
    // what a free shape would write, so any write would show.
    bool check[2] = {true, true};
    model.setVariables(x);
    model.setBounds(lower, upper, check);
    EXPECT_EQ(x[1], -7);
    EXPECT_EQ(lower[1], -7);
    x[1] = 2.0;
    EXPECT_FALSE(model.getVariables(x));
    EXPECT_DOUBLE_EQ(model.getGammaShape(), 0.5);

    RateGamma free_model(4, -0.5, false, nullptr);
    free_model.setVariables(x);
    free_model.setBounds(lower, upper, check);
    EXPECT_DOUBLE_EQ(x[1], 0.5);
    EXPECT_DOUBLE_EQ(lower[1], 0.02);
    EXPECT_DOUBLE_EQ(upper[1], 1000.0);
    EXPECT_FALSE(check[1]);
    // getVariables reports whether anything changed: reading back the 0.5 just written gives
    // false, and 1.0 gives true and recomputes the rates.
    EXPECT_FALSE(free_model.getVariables(x));
    x[1] = 1.0;
    EXPECT_TRUE(free_model.getVariables(x));
    std::vector<double> expected = reference_rates(1.0, 4, false);
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(free_model.getRate(c), expected[c], 1e-6);

    // Changing the category count keeps the shape at 1.0 but rebuilds the rates and the name.
    free_model.setNCategory(6);
    EXPECT_EQ(free_model.getNRate(), 6);
    EXPECT_EQ(free_model.getNDiscreteRate(), 6);
    EXPECT_EQ(free_model.name, "+G6");
    expected = reference_rates(1.0, 6, false);
    for (int c = 0; c < 6; c++)
        EXPECT_NEAR(free_model.getRate(c), expected[c], 1e-6);
}

TEST_F(RateGammaTest, CheckpointHoldsTheShapeOnly) {
    Checkpoint ckp;
    RateGamma saved(4, 0.37, true, nullptr);
    saved.setCheckpoint(&ckp);
    saved.saveCheckpoint();
    ASSERT_EQ(ckp.size(), 1u);
    EXPECT_EQ(ckp.begin()->first, "RateGamma!gamma_shape");

    // a free shape (a negative start) is replaced by the stored one
    RateGamma restored(4, -1.0, true, nullptr);
    restored.setCheckpoint(&ckp);
    restored.restoreCheckpoint();
    EXPECT_DOUBLE_EQ(restored.getGammaShape(), 0.37);
    // The rates are not stored, so they match only because restoring the shape also recomputes
    // them.
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(restored.getRate(c), saved.getRate(c), 1e-12);
    EXPECT_EQ(restored.getNameParams(), saved.getNameParams());
    // getNameFixed shows the shape only when it was given: a free shape leaves "+G4" even after a
    // restore, while the given 1.5 below appears in braces.
    EXPECT_EQ(restored.getNameFixed(), "+G4");

    // a given shape is the model's own: another fit's shape does not replace it
    RateGamma given(4, 1.5, true, nullptr);
    given.setCheckpoint(&ckp);
    given.restoreCheckpoint();
    EXPECT_DOUBLE_EQ(given.getGammaShape(), 1.5);
    RateGamma again(4, 1.5, true, nullptr);
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(given.getRate(c), again.getRate(c), 1e-12);
    EXPECT_EQ(given.getNameFixed(), "+G4{1.5}");
}

TEST_F(RateGammaTest, UniformModel) {
    // The base class itself serves as the uniform model, with one category of rate 1 and nothing
    // to optimise.
    RateHeterogeneity uniform;
    EXPECT_EQ(uniform.getNRate(), 1);
    EXPECT_EQ(uniform.getRate(0), 1.0);
    EXPECT_EQ(uniform.getProp(0), 1.0);
    EXPECT_EQ(uniform.getPInvar(), 0.0);
    EXPECT_EQ(uniform.getGammaShape(), 0.0);
    EXPECT_EQ(uniform.getNDim(), 0);
    EXPECT_EQ(uniform.full_name, "Uniform");
    EXPECT_EQ(uniform.getNameParams(), "");
    EXPECT_EQ(uniform.optimizeParameters(0.01), 0.0);
    std::vector<double> rates = {3.0};
    std::vector<int> cats = {7, 8};
    // One category is reported and both vectors keep their sizes, even though they arrive with
    // different lengths.
    EXPECT_EQ(uniform.computePatternRates(rates, cats), 1);
    EXPECT_EQ(rates.size(), 1u);
    EXPECT_EQ(cats.size(), 2u);
    Checkpoint ckp;
    uniform.setCheckpoint(&ckp);
    uniform.saveCheckpoint();
    uniform.restoreCheckpoint();
    EXPECT_TRUE(ckp.empty());
    // The uniform model cannot be split into categories: the call ends the process, which the
    // death test runs in a child.
    EXPECT_DEATH(uniform.setNCategory(4), "0");
}

}  // namespace

// Invariable sites, alone and with discrete Gamma: start values, weights, rate scale, names,
// optimiser vectors and checkpoints.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "model/rategammainvar.h"
#include "tests/model/rate_test_support.h"
#include "tree/phylotree.h"
#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

using rate_test::checkpoint_keys;
using RateInvarTest = rate_test::RateModelTest;

// This is the plain average over the variable categories, without their weights. With equal
// weights it is 1/(1 - p_invar) for a correctly scaled model, whereas meanRates() counts the
// invariable sites and gives 1.
double mean_rate(RateHeterogeneity &model) {
    double sum = 0.0;
    for (int c = 0; c < model.getNRate(); c++)
        sum += model.getRate(c);
    return sum / model.getNRate();
}

TEST_F(RateInvarTest, StartValues) {
    // A free proportion starts at half the fraction of constant sites, 0.3 / 2 = 0.15. It stays 0
    // when there are none. Otherwise it is at least 1e-6, as when 1e-7 / 2 is raised, and a null
    // tree also gives 1e-6.
    EXPECT_DOUBLE_EQ(RateInvar(-1, treeWithConstFraction(0.3)).getPInvar(), 0.15);
    EXPECT_DOUBLE_EQ(RateInvar(-1, treeWithConstFraction(0.0)).getPInvar(), 0.0);
    EXPECT_DOUBLE_EQ(RateInvar(-1, treeWithConstFraction(1e-7)).getPInvar(), 1e-6);
    EXPECT_DOUBLE_EQ(RateInvar(-1, nullptr).getPInvar(), 1e-6);
    RateInvar given(0.1, treeWithConstFraction(0.3));
    EXPECT_TRUE(given.isFixPInvar());
    EXPECT_EQ(given.getNDim(), 0);
    EXPECT_DOUBLE_EQ(given.getPInvar(), 0.1);
    Params::getInstance().optimize_from_given_params = true;
    // With the flag and run settings, the given 0.1 is kept as the start but the proportion
    // becomes free.
    RateInvar start(0.1, withRunSettings(treeWithConstFraction(0.3)));
    EXPECT_FALSE(start.isFixPInvar());
    EXPECT_EQ(start.getNDim(), 1);
    EXPECT_DOUBLE_EQ(start.getPInvar(), 0.1);
}

TEST_F(RateInvarTest, WeightRateNamesAndVector) {
    RateInvar model(-1, treeWithConstFraction(0.6));
    model.setPInvar(0.25);
    EXPECT_EQ(model.getNRate(), 1);
    // The variable sites weigh 1 - 0.25 = 0.75 and evolve at 1 / 0.75 = 4/3, so the mean over all
    // sites stays 1.
    EXPECT_DOUBLE_EQ(model.getProp(0), 0.75);
    EXPECT_DOUBLE_EQ(model.getRate(0), 4.0 / 3.0);
    EXPECT_EQ(model.name, "+I");
    EXPECT_EQ(model.full_name, "Invar");
    EXPECT_EQ(model.getNameParams(), "+I{0.25}");
    std::ostringstream info, values;
    model.writeInfo(info);
    model.writeParameters(values);
    EXPECT_EQ(info.str(), "Proportion of invariable sites: 0.25\n");
    EXPECT_EQ(values.str(), "\t0.25");

    double x[2] = {0, 0}, lower[2] = {0, 0}, upper[2] = {0, 0};
    bool check[2] = {true, true};
    model.setVariables(x);
    model.setBounds(lower, upper, check);
    EXPECT_DOUBLE_EQ(x[1], 0.25);
    EXPECT_DOUBLE_EQ(lower[1], 1e-6);
    // The proportion cannot exceed the fraction of constant sites, since only constant sites can
    // be invariable.
    EXPECT_DOUBLE_EQ(upper[1], 0.6);
    EXPECT_FALSE(check[1]);
    EXPECT_FALSE(model.getVariables(x));
    x[1] = 0.3;
    EXPECT_TRUE(model.getVariables(x));
    EXPECT_DOUBLE_EQ(model.getPInvar(), 0.3);

    // The upper bound never passes 0.999999, whatever the constant-site fraction.
    RateInvar all_constant(-1, treeWithConstFraction(1.0));
    all_constant.setBounds(lower, upper, check);
    EXPECT_DOUBLE_EQ(upper[1], 0.999999);
}

TEST_F(RateInvarTest, CheckpointRoundTrip) {
    Checkpoint ckp;
    RateInvar saved(0.125, nullptr);
    saved.setCheckpoint(&ckp);
    saved.saveCheckpoint();
    ASSERT_EQ(ckp.size(), 1u);
    EXPECT_EQ(ckp.begin()->first, "RateInvar!p_invar");
    // The -1 makes the proportion free, so the 0.125 seen after the restore comes from the
    // checkpoint.
    RateInvar restored(-1, nullptr);
    restored.setCheckpoint(&ckp);
    restored.restoreCheckpoint();
    EXPECT_DOUBLE_EQ(restored.getPInvar(), 0.125);
    EXPECT_EQ(restored.getNameParams(), saved.getNameParams());
}

TEST_F(RateInvarTest, GammaInvarRateScale) {
    RateGammaInvar model(4, 0.5, false, 0.2, "EM", treeWithConstFraction(0.5));
    EXPECT_EQ(model.name, "+I+G4");
    EXPECT_EQ(model.full_name, "Invar+Gamma with 4 categories");
    EXPECT_TRUE(model.isGammai());
    EXPECT_FALSE(model.random_restart_done);
    // The category rates average 1 / (1 - 0.2) = 1.25 and weigh 0.8 / 4 = 0.2 each, which makes
    // the overall mean 4 * 0.2 * 1.25 = 1.
    EXPECT_NEAR(mean_rate(model), 1.25, 1e-12);
    for (int c = 0; c < 4; c++)
        EXPECT_DOUBLE_EQ(model.getProp(c), 0.2);
    EXPECT_NEAR(model.meanRates(), 1.0, 1e-12);
    // Relative rates are those of the Gamma model.
    RateGamma gamma(4, 0.5, false, nullptr);
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(model.getRate(c), 1.25 * gamma.getRate(c), 1e-12);

    // An EM step stores the proportion without touching the scale; rescaleRates restores it.
    model.p_invar = 0.3;
    EXPECT_NEAR(mean_rate(model), 1.25, 1e-12);
    // rescaleRates returns the mean it divides out: the weights now sum to 0.7 while the rates
    // still average 1.25, and 0.7 * 1.25 = 0.875. Afterwards they average 1.25 / 0.875 = 1 / 0.7.
    EXPECT_NEAR(model.rescaleRates(), 0.875, 1e-12);
    EXPECT_NEAR(mean_rate(model), 1.0 / 0.7, 1e-12);
    EXPECT_NEAR(model.meanRates(), 1.0, 1e-12);

    // Unlike the direct write to p_invar above, the setter rescales the rates at once, and
    // changing the category count keeps that scale.
    model.setPInvar(0.1);
    EXPECT_NEAR(mean_rate(model), 1.0 / 0.9, 1e-12);
    model.setNCategory(6);
    EXPECT_EQ(model.name, "+I+G6");
    EXPECT_EQ(model.full_name, "Invar+Gamma with 6 categories");
    EXPECT_NEAR(mean_rate(model), 1.0 / 0.9, 1e-12);
    EXPECT_DOUBLE_EQ(model.getProp(5), 0.9 / 6);
}

// After many shape changes the rates at mean 1 are, to the last bit, those a model restored
// from the saved shape and proportion rebuilds, so that a resumed run computes what the
// interrupted one did; and the rescaling still returns the mean it removed.
TEST_F(RateInvarTest, GammaInvarRescaledRatesAreThoseOfTheRestoredModel) {
    for (int ncat : {4, 6}) {
        RateGammaInvar model(ncat, 0.5, false, 0.2, "EM", treeWithConstFraction(0.5));
        // The shape moves from 0.3 to about 3.03 in 200 steps, so rounding errors that carried
        // over from one change to the next could build up.
        for (int step = 0; step < 200; step++)
            model.setGammaShape(0.3 + 0.0137 * step);
        // a proportion taken apart from the rates, as the joint vector takes it
        model.p_invar = 0.3;
        // The rates are copied before the rescaling changes them, so that dividing by the returned
        // mean can be checked against the result.
        const std::vector<double> before = {model.getRate(0), model.getRate(ncat - 1)};
        const double mean = model.rescaleRates();
        EXPECT_NEAR(mean, 0.7 / 0.8, 1e-12);
        EXPECT_NEAR(model.meanRates(), 1.0, 1e-12);
        // the same rates as dividing by the mean, up to rounding
        EXPECT_NEAR(model.getRate(0), before[0] / mean, 1e-14);
        EXPECT_NEAR(model.getRate(ncat - 1), before[1] / mean, 1e-12);
        Checkpoint ckp;
        model.setCheckpoint(&ckp);
        model.saveCheckpoint();
        // Both parameters start free, so the restore takes the shape and the proportion from the
        // checkpoint and rebuilds the rates from them.
        RateGammaInvar restored(ncat, -1, false, -1, "EM", treeWithConstFraction(0.5));
        restored.setCheckpoint(&ckp);
        restored.restoreCheckpoint();
        // The comparison is exact on purpose: a tolerance would hide last-bit differences that a
        // resumed run could carry forward.
        for (int c = 0; c < ncat; c++)
            EXPECT_EQ(restored.getRate(c), model.getRate(c)) << ncat << " categories, category " << c;
    }
    // one category has no Gamma rates to rebuild: the mean is divided out
    RateGammaInvar one(1, 0.5, false, 0.2, "EM", treeWithConstFraction(0.5));
    one.p_invar = 0.5;
    // The rate is 1 / 0.8 = 1.25 before the rescaling. The mean removed is 0.5 * 1.25 = 0.625, and
    // the rate becomes 1.25 / 0.625 = 2.
    const double rate = one.getRate(0);
    EXPECT_NEAR(one.rescaleRates(), 0.5 * rate, 1e-12);
    EXPECT_NEAR(one.getRate(0), 2.0, 1e-12);
}

TEST_F(RateInvarTest, GammaInvarNamesVectorsAndCheckpoint) {
    RateGammaInvar model(4, 0.5, false, 0.2, "EM", treeWithConstFraction(0.5));
    EXPECT_EQ(model.getNameParams(), "+I{0.2}+G4{0.5}");
    std::ostringstream info, values;
    model.writeInfo(info);
    model.writeParameters(values);
    EXPECT_EQ(info.str(), "Proportion of invariable sites: 0.2\nGamma shape alpha: 0.5\n");
    EXPECT_EQ(values.str(), "\t0.2\t0.5");
    EXPECT_EQ(model.getNDim(), 0);

    // Both free: the shape first, then the proportion.
    RateGammaInvar free_model(4, -0.7, false, -1, "EM", treeWithConstFraction(0.5));
    ASSERT_EQ(free_model.getNDim(), 2);
    double x[3] = {0, 0, 0}, lower[3] = {0, 0, 0}, upper[3] = {0, 0, 0};
    bool check[3] = {true, true, true};
    free_model.setVariables(x);
    free_model.setBounds(lower, upper, check);
    // The shape starts at 0.7, the size of its negative argument, and the proportion at 0.25, half
    // the constant fraction of 0.5.
    EXPECT_DOUBLE_EQ(x[1], 0.7);
    EXPECT_DOUBLE_EQ(x[2], 0.25);
    EXPECT_DOUBLE_EQ(lower[1], 0.02);
    EXPECT_DOUBLE_EQ(upper[1], 1000);
    EXPECT_DOUBLE_EQ(lower[2], 1e-6);
    EXPECT_DOUBLE_EQ(upper[2], 0.5);
    x[1] = 1.0;
    x[2] = 0.3;
    EXPECT_TRUE(free_model.getVariables(x));
    EXPECT_DOUBLE_EQ(free_model.getGammaShape(), 1.0);
    EXPECT_DOUBLE_EQ(free_model.getPInvar(), 0.3);
    // The proportion was taken without rescaling the rates (they keep mean 1/(1 - 0.25)).
    EXPECT_NEAR(mean_rate(free_model), 1.0 / 0.75, 1e-12);

    // Only the proportion free: it sits at position 1.
    RateGammaInvar pinv_only(4, 0.7, false, -1, "EM", treeWithConstFraction(0.5));
    ASSERT_EQ(pinv_only.getNDim(), 1);
    pinv_only.setVariables(x);
    EXPECT_DOUBLE_EQ(x[1], 0.25);
    x[1] = 0.4;
    // Position 2 is outside the one-entry vector. The filler 123 would show up in the shape or the
    // proportion if it were read.
    x[2] = 123;
    EXPECT_TRUE(pinv_only.getVariables(x));
    EXPECT_DOUBLE_EQ(pinv_only.getGammaShape(), 0.7);
    EXPECT_DOUBLE_EQ(pinv_only.getPInvar(), 0.4);

    Checkpoint ckp;
    model.setCheckpoint(&ckp);
    model.saveCheckpoint();
    EXPECT_EQ(checkpoint_keys(ckp), (std::vector<std::string>{"RateGammaInvar!gamma_shape", "RateGammaInvar!p_invar"}));
    RateGammaInvar restored(4, -1, false, -1, "EM", treeWithConstFraction(0.5));
    restored.setCheckpoint(&ckp);
    restored.restoreCheckpoint();
    EXPECT_EQ(restored.getNameParams(), "+I{0.2}+G4{0.5}");
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(restored.getRate(c), model.getRate(c), 1e-12);
}

TEST_F(RateInvarTest, StartProportionList) {
    // The values are evenly spaced from 1e-6 to 1e-6 below the given fraction, both ends included,
    // so 11 values have 10 steps between them.
    std::vector<double> starts = pinvar_start_values(0.3, 11);
    ASSERT_EQ(starts.size(), 11u);
    for (int i = 0; i < 11; i++)
        EXPECT_NEAR(starts[i], 1e-6 + i * (0.3 - 2e-6) / 10, 1e-15);
    EXPECT_NEAR(starts.back(), 0.3 - 1e-6, 1e-15);
    EXPECT_EQ(pinvar_start_values(0.3, 10).size(), 10u);
    EXPECT_NEAR(pinvar_start_values(0.3, 10).back(), 0.3 - 1e-6, 1e-15);
    // When the range has no width, one start remains: for 2e-6 both ends are 1e-6, and for 1.5e-6
    // the upper end would fall below the lower. A fraction under 1e-6 gives no start at all.
    EXPECT_EQ(pinvar_start_values(1.5e-6, 11), std::vector<double>{1e-6});
    EXPECT_EQ(pinvar_start_values(2e-6, 11), std::vector<double>{1e-6});
    EXPECT_TRUE(pinvar_start_values(9e-7, 11).empty());
    EXPECT_TRUE(pinvar_start_values(0.0, 11).empty());
}

}  // namespace

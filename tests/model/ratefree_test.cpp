// FreeRate and FreeRate with invariable sites: start values, names, optimiser vectors, the
// start from k - 1 categories and checkpoints.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "model/ratefreeinvar.h"
#include "tests/model/rate_test_support.h"

namespace {

using rate_test::checkpoint_keys;
using rate_test::sum_of_weights;
using rate_test::weighted_mean_rate;
using RateFreeTest = rate_test::RateModelTest;

TEST_F(RateFreeTest, StartValuesAndFixedParameters) {
    // Without given values all is estimated: the proportions sum to 1 and the mean rate is 1,
    // which leaves 2 + 2 variables for 3 categories. The start rates are those of a Gamma model
    // built with the same shape argument, -1.
    RateFree fresh(3, -1, "", true, "2-BFGS,EM", nullptr);
    EXPECT_EQ(fresh.name, "+R3");
    EXPECT_EQ(fresh.full_name, "FreeRate with 3 categories");
    EXPECT_TRUE(fresh.isFreeRate());
    EXPECT_EQ(fresh.isGammaRate(), 0);
    EXPECT_EQ(fresh.getNDim(), 4);
    RateGamma gamma(3, -1, false, nullptr);
    for (int c = 0; c < 3; c++) {
        EXPECT_DOUBLE_EQ(fresh.getProp(c), 1.0 / 3);
        EXPECT_DOUBLE_EQ(fresh.getRate(c), gamma.getRate(c));
    }
    EXPECT_NEAR(weighted_mean_rate(fresh), 1.0, 1e-12);

    // Proportions only: rates 1 and estimated, proportions fixed.
    RateFree props(3, -1, "0.2,0.3,0.5", true, "2-BFGS,EM", nullptr);
    // With the proportions fixed, only the 3 - 1 = 2 free rates are left to optimise.
    EXPECT_EQ(props.fix_params, 1);
    EXPECT_EQ(props.getNDim(), 2);
    EXPECT_DOUBLE_EQ(props.getProp(1), 0.3);
    EXPECT_DOUBLE_EQ(props.getRate(2), 1.0);

    // Pairs, separated by "/": everything fixed, rates scaled to mean 1.
    RateFree pairs(3, -1, "0.2/0.5/0.3/1/0.5/2", true, "2-BFGS,EM", nullptr);
    // The mean before scaling is 0.2 * 0.5 + 0.3 * 1 + 0.5 * 2 = 1.4, so each rate is divided by
    // 1.4 while the proportions stay as given.
    EXPECT_EQ(pairs.fix_params, 2);
    EXPECT_EQ(pairs.getNDim(), 0);
    EXPECT_NEAR(pairs.getRate(0), 0.5 / 1.4, 1e-12);
    EXPECT_NEAR(pairs.getRate(2), 2 / 1.4, 1e-12);
    EXPECT_NEAR(weighted_mean_rate(pairs), 1.0, 1e-12);

    // This setting turns given values into a mere starting point, so the same pairs now leave all
    // 4 variables free. It has to be set before the model is built, and the model needs a tree
    // that carries the settings.
    Params::getInstance().optimize_from_given_params = true;
    RateFree start(3, -1, "0.2,0.5,0.3,1,0.5,2", true, "2-BFGS,EM", withRunSettings());
    EXPECT_EQ(start.fix_params, 0);
    EXPECT_EQ(start.getNDim(), 4);

    // A single category has nothing to estimate: its proportion and its rate are both fixed at 1
    // by the two constraints.
    EXPECT_EQ(RateFree(1, -1, "", true, "EM", nullptr).getNDim(), 0);
}

TEST_F(RateFreeTest, StartValueErrors) {
    // The warning is printed while the model is being built, so the capture has to start before
    // the constructor runs.
    testing::internal::CaptureStdout();
    RateFree normalised(2, -1, "0.2,1,0.2,2", true, "2-BFGS,EM", nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: Normalizing category proportions so that sum of them equals to 1"),
              std::string::npos);
    // The proportions 0.2 and 0.2 sum to 0.4 and become 0.5 each; the rates 1 and 2 then have mean
    // 1.5 and are divided by it.
    EXPECT_NEAR(normalised.getProp(0), 0.5, 1e-12);
    EXPECT_NEAR(sum_of_weights(normalised), 1.0, 1e-12);
    EXPECT_NEAR(weighted_mean_rate(normalised), 1.0, 1e-12);
    // Four values are neither one per category (3) nor one pair per category (6). The constructor
    // ends the program, so it runs in a child process, whose exit code and error output are
    // checked.
    EXPECT_EXIT(RateFree(3, -1, "0.1,0.2,0.3,0.4", true, "EM", nullptr), testing::ExitedWithCode(2),
                "Number of parameters for FreeRate model must be twice number of categories");
}

TEST_F(RateFreeTest, NamesAndReport) {
    // These pairs already have mean rate 0.25 * 0.5 + 0.75 * 1.16667 = 1, so scaling leaves them
    // alone and the texts below show the numbers as given, at six significant digits.
    RateFree model(2, -1, "0.25,0.5,0.75,1.1666666666666667", true, "EM", nullptr);
    EXPECT_EQ(model.getNameParams(), "+R2{0.25,0.5,0.75,1.16667}");
    std::ostringstream info, values;
    model.writeInfo(info);
    model.writeParameters(values);
    EXPECT_EQ(info.str(), "Site proportion and rates:  (0.25,0.5) (0.75,1.16667)\n");
    EXPECT_EQ(values.str(), "\t0.25\t0.5\t0.75\t1.16667");
}

// Writing the variables and reading them back changes nothing; reading a moved point keeps
// the sums of the model.
TEST_F(RateFreeTest, VariableEncodingsRoundTrip) {
    RateFree model(3, -1, "0.2,0.4,0.3,1.2,0.5,1.3", true, "EM", nullptr);
    // Given pairs make the model fully fixed, with no variables; clearing the flag frees them
    // while keeping their values.
    model.fix_params = 0;
    for (int target : {0, 1, 2}) {
        model.opt_target = target;
        const int ndim = model.getNDim();
        // Target 0 optimises proportions and rates together (2 + 2), target 1 the rates alone and
        // target 2 the proportions alone (2 each).
        EXPECT_EQ(ndim, target == 0 ? 4 : 2);
        // The optimiser vectors count from 1: slot 0 is unused, hence ndim + 1 entries. The check
        // array has room for the largest case, slots 1 to 4.
        std::vector<double> x(ndim + 1), lower(ndim + 1), upper(ndim + 1);
        bool check[5];
        model.setVariables(x.data());
        model.setBounds(lower.data(), upper.data(), check);
        for (int i = 1; i <= ndim; i++) {
            EXPECT_DOUBLE_EQ(lower[i], 0.001);
            EXPECT_DOUBLE_EQ(upper[i], 1000);
        }
        std::vector<double> props = {model.prop[0], model.prop[1], model.prop[2]};
        model.getVariables(x.data());
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(model.prop[c], props[c], 1e-14);
        x[1] *= 1.5;
        // The return value reports that the parameters changed, which the move of x[1] guarantees.
        EXPECT_TRUE(model.getVariables(x.data()));
        if (target != 1) {
            EXPECT_NEAR(sum_of_weights(model), 1.0, 1e-12);
        }
        // The mean rate is checked only where both halves of the pairs are read together.
        if (target == 0) {
            EXPECT_NEAR(weighted_mean_rate(model), 1.0, 1e-12);
        }
        // Brings the mean rate back to 1, so that the next target starts from a normalised model
        // whichever half was moved.
        model.rescaleRates();
    }
    model.opt_target = 0;
    // The rates encoding is the plain rates, the last one no variable.
    model.opt_target = 1;
    // Slot 0 is a filler. The values must arrive unscaled, so the mean rate is no longer 1 until
    // rescaleRates() is called.
    double x[3] = {0, 2.5, 3.5};
    model.getVariables(x);
    EXPECT_DOUBLE_EQ(model.getRate(0), 2.5);
    EXPECT_DOUBLE_EQ(model.getRate(1), 3.5);
    model.opt_target = 0;
    double mean = model.meanRates();
    // rescaleRates() returns the mean it divided by, so the mean has to be read before the call.
    EXPECT_DOUBLE_EQ(model.rescaleRates(), mean);
    EXPECT_NEAR(model.meanRates(), 1.0, 1e-12);
}

TEST_F(RateFreeTest, CheckpointAndGammaFallback) {
    Checkpoint ckp;
    RateFree model(2, -1, "0.3,0.4,0.7,1.2", true, "EM", nullptr);
    model.setCheckpoint(&ckp);
    model.saveCheckpoint();
    // The number of categories is part of the key, so fits with different numbers of categories
    // can share one checkpoint.
    EXPECT_EQ(checkpoint_keys(ckp), (std::vector<std::string>{"RateFree2!prop", "RateFree2!rates"}));
    EXPECT_TRUE(model.hasCheckpoint());
    // Built without given values, so it matches the saved model only if both proportions and rates
    // are restored. The names compare them at printed precision.
    RateFree restored(2, -1, "", true, "EM", nullptr);
    restored.setCheckpoint(&ckp);
    restored.restoreCheckpoint();
    EXPECT_EQ(restored.getNameParams(), model.getNameParams());

    // Only a Gamma fit at the same level: its rates, the proportions untouched.
    Checkpoint gamma_ckp;
    gamma_ckp.put("RateGamma!gamma_shape", 0.6);
    RateFree from_gamma(4, -1, "", true, "EM", nullptr);
    from_gamma.setCheckpoint(&gamma_ckp);
    // A Gamma shape alone does not count as a checkpoint of this model, yet restoreCheckpoint()
    // still makes use of it.
    EXPECT_FALSE(from_gamma.hasCheckpoint());
    from_gamma.restoreCheckpoint();
    RateGamma gamma(4, 0.6, false, nullptr);
    for (int c = 0; c < 4; c++) {
        EXPECT_NEAR(from_gamma.getRate(c), gamma.getRate(c), 1e-12);
        EXPECT_DOUBLE_EQ(from_gamma.getProp(c), 0.25);
    }
}

// Fixed proportions with fitted rates: a fit of the same model, stored sorted by rate (the
// proportions in another order) or at another p_invar, comes back pair by pair; another
// model's categories leave the fixed proportions as they are.
TEST_F(RateFreeTest, FixedProportionsRestoredWithTheirRates) {
    Checkpoint ckp;
    RateFree fitted(3, -1, "0.3,0.5,0.2", true, "2-BFGS", nullptr);
    // the given proportions are held in increasing order: 0.2, 0.3, 0.5
    const double fitted_rates[3] = {0.9, 2.5, 0.2};  // pairs (0.3,2.5) (0.5,0.2) (0.2,0.9)
    // The index follows the held order, not the written one: category 0 is the proportion 0.2 and
    // gets rate 0.9.
    for (int c = 0; c < 3; c++)
        fitted.setRate(c, fitted_rates[c]);
    fitted.sortUpdatedRates();  // (0.5,0.2) (0.2,0.9) (0.3,2.5)
    fitted.setCheckpoint(&ckp);
    fitted.saveCheckpoint();
    // Before restoring, this model holds 0.2, 0.3, 0.5 while the checkpoint has 0.5, 0.2, 0.3.
    // Comparing position by position would take it for another model; the proportions have to be
    // matched regardless of order.
    RateFree restored(3, -1, "0.3,0.5,0.2", true, "2-BFGS", nullptr);
    restored.setCheckpoint(&ckp);
    restored.restoreCheckpoint();
    const double want_prop[3] = {0.5, 0.2, 0.3}, want_rate[3] = {0.2, 0.9, 2.5};
    for (int c = 0; c < 3; c++) {
        EXPECT_DOUBLE_EQ(restored.getProp(c), want_prop[c]);
        EXPECT_DOUBLE_EQ(restored.getRate(c), want_rate[c]);
    }
    // These proportions differ from the stored ones in any order, so they must survive the
    // restore, in their own increasing order.
    RateFree other(3, -1, "0.1,0.6,0.3", true, "2-BFGS", nullptr);
    other.setCheckpoint(&ckp);
    other.restoreCheckpoint();
    const double own_prop[3] = {0.1, 0.3, 0.6};
    for (int c = 0; c < 3; c++)
        EXPECT_DOUBLE_EQ(other.getProp(c), own_prop[c]);

    // With invariable sites: stored at p_invar 0.25, restored into a model at its own start.
    PhyloTree *tree = treeWithConstFraction(0.5);
    Checkpoint inv_ckp;
    // With p_invar 0.25 the categories share 0.75, so the stored proportions are 0.15, 0.225 and
    // 0.375. They match the given 0.2, 0.3 and 0.5 only after division by 0.75.
    RateFreeInvar stored(3, -1, "0.3,0.5,0.2", true, 0.25, "2-BFGS", tree);
    stored.setCheckpoint(&inv_ckp);
    stored.saveCheckpoint();
    RateFreeInvar model(3, -1, "0.2,0.3,0.5", true, -1, "2-BFGS", tree);
    model.setCheckpoint(&inv_ckp);
    model.restoreCheckpoint();
    EXPECT_DOUBLE_EQ(model.getPInvar(), 0.25);
    EXPECT_NEAR(sum_of_weights(model), 0.75, 1e-12);
    for (int c = 0; c < 3; c++)
        EXPECT_DOUBLE_EQ(model.getProp(c), stored.getProp(c));
    // another model's p_invar: the fixed proportions share what it leaves, rates at mean 1
    Checkpoint foreign;
    foreign.put("RateFreeInvar3!p_invar", 0.4);
    // A valid model in itself: 3 * 0.2 + 0.4 = 1 and 0.2 * (0.5 + 1 + 3.5) = 1. Its equal
    // proportions are not in the ratio 0.2 : 0.3 : 0.5, though.
    const double foreign_prop[3] = {0.2, 0.2, 0.2}, foreign_rates[3] = {0.5, 1.0, 3.5};
    foreign.putArray("RateFreeInvar3!prop", 3, foreign_prop);
    foreign.putArray("RateFreeInvar3!rates", 3, foreign_rates);
    RateFreeInvar given(3, -1, "0.2,0.3,0.5", true, -1, "2-BFGS", tree);
    given.setCheckpoint(&foreign);
    given.restoreCheckpoint();
    EXPECT_DOUBLE_EQ(given.getPInvar(), 0.4);
    const double given_prop[3] = {0.2 * 0.6, 0.3 * 0.6, 0.5 * 0.6};
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(given.getProp(c), given_prop[c], 1e-12);
    EXPECT_NEAR(weighted_mean_rate(given), 1.0, 1e-12);
    // With the proportions 0.12, 0.18 and 0.3 the stored rates have mean 1.29 and are divided by
    // it. A common factor keeps their ratio 3.5 / 0.5 = 7.
    EXPECT_NEAR(given.getRate(2) / given.getRate(0), 7.0, 1e-12);
}

TEST_F(RateFreeTest, GivenCategoriesAreTheSameModelInEveryOrder) {
    // Proportions alone (equal start rates) and (proportion, rate) pairs, each in two orders:
    // one model, held in increasing order of rate (of proportion among equal rates).
    struct Case {
        const char *one, *other;
        double prop[3], rate[3];
    };
    const Case cases[] = {
        {"0.3,0.2,0.5", "0.5,0.3,0.2", {0.2, 0.3, 0.5}, {1.0, 1.0, 1.0}},
        {"0.3,2,0.2,0.5,0.5,1", "0.5,1,0.3,2,0.2,0.5", {0.2, 0.5, 0.3}, {0.5 / 1.2, 1.0 / 1.2, 2.0 / 1.2}},
    };
    // The pairs have mean rate 0.3 * 2 + 0.2 * 0.5 + 0.5 * 1 = 1.2, the divisor in the expected
    // rates. The two orders are compared exactly, so even rounding must not depend on how the
    // categories were written.
    for (const Case &c : cases) {
        RateFree one(3, -1, c.one, true, "2-BFGS", nullptr), other(3, -1, c.other, true, "2-BFGS", nullptr);
        for (int i = 0; i < 3; i++) {
            EXPECT_DOUBLE_EQ(one.getProp(i), c.prop[i]) << c.one;
            EXPECT_DOUBLE_EQ(one.getRate(i), c.rate[i]) << c.one;
            EXPECT_EQ(one.getProp(i), other.getProp(i)) << c.other;
            EXPECT_EQ(one.getRate(i), other.getRate(i)) << c.other;
        }
        EXPECT_EQ(one.getNameFixed(), other.getNameFixed());
    }
    // categories paired with mixture classes keep the order written
    RateFree fused(3, -1, "0.3,0.2,0.5", false, "2-BFGS", nullptr);
    EXPECT_DOUBLE_EQ(fused.getProp(0), 0.3);
}

TEST_F(RateFreeTest, StartFromOneCategoryFewer) {
    Checkpoint ckp;
    RateFree smaller(2, -1, "0.3,0.5,0.7,1.2142857142857142", false, "EM", nullptr);
    smaller.setCheckpoint(&ckp);
    smaller.saveCheckpoint();
    RateFree larger(3, -1, "", false, "EM", nullptr);
    // The new category takes weight 1/3 at rate 1 and the old ones shrink by 2/3: 0.3 becomes 0.2
    // and 0.7 becomes 0.4667. The old mean rate is 1, so the new mean is 2/3 + 1/3 = 1 and the old
    // rates stay. Unsorted, the new category is last.
    larger.initFromCatMinusOne(ckp, 1.0);
    EXPECT_NEAR(larger.getProp(0), 0.2, 1e-9);
    EXPECT_NEAR(larger.getProp(1), 0.7 * 2 / 3, 1e-9);
    EXPECT_NEAR(larger.getProp(2), 1.0 / 3, 1e-12);
    EXPECT_NEAR(larger.getRate(0), 0.5, 1e-9);
    EXPECT_NEAR(larger.getRate(1), smaller.getRate(1), 1e-9);
    EXPECT_DOUBLE_EQ(larger.getRate(2), 1.0);
    EXPECT_NEAR(sum_of_weights(larger), 1.0, 1e-9);
    EXPECT_NEAR(weighted_mean_rate(larger), 1.0, 1e-9);

    // Sorted: the new category of rate 1 moves between the two others.
    RateFree sorted(3, -1, "", true, "EM", nullptr);
    sorted.initFromCatMinusOne(ckp, 1.0);
    EXPECT_NEAR(sorted.getRate(1), 1.0, 1e-12);
    EXPECT_NEAR(sorted.getProp(1), 1.0 / 3, 1e-12);
}

TEST_F(RateFreeTest, FreeRateInvarStartNamesAndCheckpoint) {
    PhyloTree *tree = treeWithConstFraction(0.5);
    RateFreeInvar model(3, -1, "", true, 0.2, "EM", tree);
    EXPECT_EQ(model.name, "+I+R3");
    EXPECT_EQ(model.full_name, "Invar+FreeRate with 3 categories");
    // The categories share what p_invar leaves, 1 - 0.2 = 0.8. Invariable sites have rate 0, so
    // the weighted mean over the categories alone must still be 1.
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(model.getProp(c), 0.8 / 3, 1e-12);
    EXPECT_NEAR(weighted_mean_rate(model), 1.0, 1e-12);
    // A prefix test: rfind with start 0 can match only at the beginning of the name.
    EXPECT_EQ(model.getNameParams().rfind("+I{0.2}+R3{", 0), 0u);

    Checkpoint ckp;
    model.setCheckpoint(&ckp);
    model.saveCheckpoint();
    EXPECT_EQ(checkpoint_keys(ckp), (std::vector<std::string>{"RateFreeInvar3!p_invar", "RateFreeInvar3!prop",
                                                              "RateFreeInvar3!rates"}));
    // With -1 no p_invar is given, so the 0.2 in the name has to come from the checkpoint.
    RateFreeInvar restored(3, -1, "", true, -1, "EM", tree);
    restored.setCheckpoint(&ckp);
    restored.restoreCheckpoint();
    EXPECT_EQ(restored.getNameParams(), model.getNameParams());

    // p_invar without categories: p_invar restored, rates from the Gamma fit.
    Checkpoint partial;
    partial.put("RateFreeInvar3!p_invar", 0.1);
    partial.put("RateGamma!gamma_shape", 0.6);
    RateFreeInvar fallback(3, -1, "", true, -1, "EM", tree);
    fallback.setCheckpoint(&partial);
    fallback.restoreCheckpoint();
    EXPECT_DOUBLE_EQ(fallback.getPInvar(), 0.1);
    RateGamma gamma(3, 0.6, false, nullptr);
    // Only the ratios to the Gamma rates are fixed here, because p_invar also takes a share of the
    // weight; the common factor is read off category 0.
    double scale = fallback.getRate(0) / gamma.getRate(0);
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(fallback.getRate(c), scale * gamma.getRate(c), 1e-12);

    // Changing the number of categories keeps p_invar at 0.2: the four new weights share 0.8, and
    // the name follows the new count.
    model.setNCategory(4);
    EXPECT_EQ(model.getNRate(), 4);
    EXPECT_EQ(model.name, "+I+R4");
    EXPECT_NEAR(sum_of_weights(model), 0.8, 1e-12);
    EXPECT_NEAR(weighted_mean_rate(model), 1.0, 1e-12);
}

// Every combination of fixed parameters exchanges exactly getNDim() variables and keeps
// sum prop + p_invar = 1 and sum prop * rate = 1 after reading back.
TEST_F(RateFreeTest, FreeRateInvarVariables) {
    PhyloTree *tree = treeWithConstFraction(0.5);
    struct Case {
        std::string params;
        bool fix_pinvar;
        int opt_target;
        int ndim;
    };
    // With nothing fixed there are 2 proportions, 2 rates and p_invar, 5 in all. Target 2 drops
    // the rates (3), and target 1 keeps only the rates (2), without p_invar. Fixed proportions
    // leave 2 rates and p_invar (3); fixed pairs leave p_invar alone (1).
    for (const Case &c : {Case{"", false, 0, 5}, Case{"", false, 2, 3}, Case{"", false, 1, 2}, Case{"", true, 0, 4},
                          Case{"", true, 2, 2}, Case{"0.2,0.3,0.5", false, 0, 3}, Case{"0.2,0.3,0.5", false, 1, 2},
                          Case{"0.2,0.5,0.3,1,0.5,2", false, 0, 1}, Case{"0.2,0.5,0.3,1,0.5,2", false, 2, 1}}) {
        // A given p_invar of 0.2 is held fixed, while -1 leaves it to be estimated.
        RateFreeInvar model(3, -1, c.params, true, c.fix_pinvar ? 0.2 : -1, "EM", tree);
        model.opt_target = c.opt_target;
        // The vectors below are sized from the expected count, so a mismatch must stop the test
        // before the model writes past their end.
        ASSERT_EQ(model.getNDim(), c.ndim) << c.params << " " << c.fix_pinvar << " " << c.opt_target;
        std::vector<double> x(c.ndim + 1, -1), lower(c.ndim + 1, -1), upper(c.ndim + 1, -1);
        bool check[8];
        model.setVariables(x.data());
        model.setBounds(lower.data(), upper.data(), check);
        for (int i = 1; i <= c.ndim; i++) {
            EXPECT_GT(x[i], 0);
            EXPECT_LE(lower[i], x[i]);
            EXPECT_GE(upper[i], x[i]);
        }
        std::string before = model.getNameParams();
        model.getVariables(x.data());
        EXPECT_EQ(model.getNameParams(), before);
        const double pinvar = model.getPInvar();
        // Taken before the move, to compare the ratios afterwards.
        std::vector<double> fixed_props = {model.prop[0], model.prop[1], model.prop[2]};
        // Moves the last variable only; with fixed pairs that is p_invar, the single one.
        x[c.ndim] *= 0.8;
        EXPECT_TRUE(model.getVariables(x.data()));
        if (c.opt_target != 1 || c.params.empty()) {
            EXPECT_NEAR(sum_of_weights(model) + model.getPInvar(), 1.0, 1e-12);
        }
        // Holds for every target, also where only rates or only proportions were read back.
        EXPECT_NEAR(weighted_mean_rate(model), 1.0, 1e-12) << c.params << " " << c.opt_target;
        if (c.fix_pinvar) {
            EXPECT_DOUBLE_EQ(model.getPInvar(), pinvar);
        }
        // A changed p_invar rescales the fixed proportions by a common factor, so 0.2 / 0.5 = 0.4
        // must stay the same although both values differ.
        if (!c.params.empty() && model.getPInvar() != pinvar) {
            // Fixed proportions keep their ratios.
            EXPECT_NEAR(model.prop[0] / model.prop[2], fixed_props[0] / fixed_props[2], 1e-12);
        }
    }
}

}  // namespace

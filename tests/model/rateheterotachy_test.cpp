// Heterotachy classes alone and with invariable sites: weights, names, the joint optimiser's
// vector and checkpoints. (The EM is tested on real trees in ratetree_test.)
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "model/rateheterotachyinvar.h"
#include "tests/model/rate_test_support.h"

namespace {

using rate_test::checkpoint_keys;
using rate_test::sum_of_weights;
using RateHeterotachyTest = rate_test::RateModelTest;

TEST_F(RateHeterotachyTest, WeightsAndNames) {
    // An empty weight string gives equal, free weights. They must sum to 1, so k categories leave
    // k - 1 dimensions, here one.
    RateHeterotachy plain(2, "", nullptr);
    EXPECT_TRUE(plain.isHeterotachy());
    EXPECT_EQ(plain.name, "+H2");
    EXPECT_EQ(plain.full_name, "Rate heterotachy with 2 categories");
    EXPECT_DOUBLE_EQ(plain.getProp(0), 0.5);
    EXPECT_DOUBLE_EQ(plain.getRate(1), 1.0);
    EXPECT_EQ(plain.optimize_steps, 200);
    EXPECT_EQ(plain.getNDim(), 1);
    EXPECT_EQ(plain.getNRate(), 2);
    EXPECT_EQ(plain.getNDiscreteRate(), 2);

    // Weights may be separated by slashes or commas, but names are written with commas. Given
    // weights are fixed, so no dimension is left.
    RateHeterotachy given(3, "0.2/0.3/0.5", nullptr);
    EXPECT_EQ(given.getFixParams(), 1);
    EXPECT_EQ(given.getNDim(), 0);
    EXPECT_EQ(given.getNameParams(), "+H3{0.2,0.3,0.5}");
    std::ostringstream values;
    given.writeParameters(values);
    EXPECT_EQ(values.str(), "\t0.2\t0.3\t0.5");
    std::ostringstream info;
    given.writeInfo(info);
    EXPECT_EQ(info.str(), "Heterotachy weights:      0.2 0.3 0.5\nHeterotachy tree lengths:\n");

    Params::getInstance().optimize_from_given_params = true;
    // With the flag set, the given weights are only a start, and three weights with a fixed sum
    // leave two free dimensions.
    EXPECT_EQ(RateHeterotachy(3, "0.2,0.3,0.5", withRunSettings()).getNDim(), 2);
    Params::getInstance().optimize_from_given_params = false;

    testing::internal::CaptureStdout();
    // Weights that do not sum to 1 are divided by their total with a printed notice: 1 and 3
    // become 0.25 and 0.75.
    RateHeterotachy normalised(2, "1,3", nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Normalizing category proportions so that sum of them not equal to 1"),
              std::string::npos);
    EXPECT_DOUBLE_EQ(normalised.getProp(1), 0.75);
    // A wrong number of weights exits with code 2. The check runs in a child process, so the test
    // program itself goes on.
    EXPECT_EXIT(RateHeterotachy(3, "0.5,0.5", nullptr), testing::ExitedWithCode(2),
                "Number of parameters for rate heterotachy model must equal number of categories");
}

TEST_F(RateHeterotachyTest, WithInvariableSites) {
    PhyloTree *tree = treeWithConstFraction(0.5);
    // The weights share what the invariable sites leave: (1 - 0.2) / 4 = 0.2 each. The given
    // proportion is fixed, so only the three weight dimensions remain.
    RateHeterotachyInvar four(4, "", 0.2, tree);
    for (int c = 0; c < 4; c++)
        EXPECT_DOUBLE_EQ(four.getProp(c), 0.2);
    EXPECT_EQ(four.name, "+I+H4");
    EXPECT_EQ(four.full_name, "Invar+Rate heterotachy with 4 categories");
    EXPECT_EQ(four.getNDim(), 3);

    // Given weights are scaled by 1 - 0.1, so 0.3 and 0.7 become 0.27 and 0.63, and the name shows
    // the scaled values.
    RateHeterotachyInvar given(2, "0.3,0.7", 0.1, tree);
    EXPECT_NEAR(given.getProp(0), 0.27, 1e-12);
    EXPECT_NEAR(given.getProp(1), 0.63, 1e-12);
    EXPECT_EQ(given.getNDim(), 0);
    EXPECT_EQ(given.getNameParams(), "+I{0.1}+H2{0.27,0.63}");

    Checkpoint ckp;
    given.setCheckpoint(&ckp);
    given.saveCheckpoint();
    // The category count is part of the key prefix, so models with different counts store their
    // weights under different keys.
    EXPECT_EQ(checkpoint_keys(ckp),
              (std::vector<std::string>{"RateHeterotachyInvar2!p_invar", "RateHeterotachyInvar2!prop"}));
    RateHeterotachyInvar restored(2, "", -1, tree);
    restored.setCheckpoint(&ckp);
    restored.restoreCheckpoint();
    EXPECT_EQ(restored.getNameParams(), given.getNameParams());

    Checkpoint plain_ckp;
    RateHeterotachy plain(3, "0.2,0.3,0.5", nullptr);
    plain.setCheckpoint(&plain_ckp);
    plain.saveCheckpoint();
    EXPECT_EQ(checkpoint_keys(plain_ckp), (std::vector<std::string>{"RateHeterotachy3!prop"}));
}

// The joint optimiser gets the k - 1 weights as ratios to the last, then p_invar; reading back
// keeps sum weights + p_invar = 1.
TEST_F(RateHeterotachyTest, JointOptimiserVector) {
    PhyloTree *tree = treeWithConstFraction(0.5);
    RateHeterotachyInvar model(3, "", -1, tree);
    // These weights sum to 0.75, which fits the starting p_invar of 0.25, half the constant-site
    // fraction.
    model.setProp(0, 0.1);
    model.setProp(1, 0.25);
    model.setProp(2, 0.4);
    ASSERT_EQ(model.getNDim(), 3);
    double x[4], lower[4], upper[4];
    bool check[4];
    model.setVariables(x);
    model.setBounds(lower, upper, check);
    // The ratios to the last weight are 0.1 / 0.4 = 0.25 and 0.25 / 0.4 = 0.625. p_invar follows
    // in position 3.
    EXPECT_DOUBLE_EQ(x[1], 0.25);
    EXPECT_DOUBLE_EQ(x[2], 0.625);
    EXPECT_DOUBLE_EQ(x[3], 0.25);
    EXPECT_DOUBLE_EQ(lower[1], 0.001);
    EXPECT_DOUBLE_EQ(upper[2], 1000);
    EXPECT_DOUBLE_EQ(lower[3], 1e-6);
    EXPECT_DOUBLE_EQ(upper[3], 0.5);
    // Raising p_invar to 0.4 leaves 0.6 for the weights. The ratios 0.25 : 0.625 : 1 sum to 1.875,
    // so the weights become 0.08, 0.2 and 0.32.
    x[3] = 0.4;
    EXPECT_TRUE(model.getVariables(x));
    EXPECT_DOUBLE_EQ(model.getPInvar(), 0.4);
    EXPECT_NEAR(sum_of_weights(model) + model.getPInvar(), 1.0, 1e-12);
    EXPECT_NEAR(model.getProp(0) / model.getProp(2), 0.25, 1e-12);
    EXPECT_NEAR(model.getProp(1) / model.getProp(2), 0.625, 1e-12);
}

}  // namespace

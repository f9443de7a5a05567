// Continuous Gamma site rates of the simulator: mean 1, reproducible from a seed, invariable
// sites, checkpoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "model/ratecontinuousgamma.h"
#include "tests/model/rate_test_support.h"

namespace {

using rate_test::checkpoint_keys;
using RateContinuousGammaTest = rate_test::RateModelTest;

// Mean and standard error of the mean.
void mean_and_error(const std::vector<double> &x, double &mean, double &error) {
    mean = 0.0;
    for (double v : x)
        mean += v;
    mean /= x.size();
    double var = 0.0;
    for (double v : x)
        var += (v - mean) * (v - mean);
    // Dividing by n - 1 gives the sample variance, and by n again the squared error of the mean,
    // so x needs at least two values. For shape 0.3 the variance is 1 / 0.3, and 20000 draws give
    // an error near 0.013.
    error = std::sqrt(var / (x.size() - 1) / x.size());
}

TEST_F(RateContinuousGammaTest, DrawsAverageOneAndFollowTheSeed) {
    for (double shape : {0.3, 1.0, 5.0}) {
        RateContinuousGamma model(shape);
        // Drawing advances the generator, so the repeat needs its own one with the same seed; the
        // two vectors must then be exactly equal.
        MinimalStandardEngine generator(12345), again(12345);
        std::vector<double> rates, repeat;
        model.getSiteSpecificRates(rates, 20000, generator);
        ASSERT_EQ(rates.size(), 20000u);
        double mean, error;
        mean_and_error(rates, mean, error);
        EXPECT_NEAR(mean, 1.0, 3 * error) << "shape " << shape;
        model.getSiteSpecificRates(repeat, 20000, again);
        EXPECT_EQ(rates, repeat);
    }
    RateContinuousGamma flat(1000);
    MinimalStandardEngine generator(7);
    // The -1 entries show that a request for zero sites leaves the vector as it was, neither
    // cleared nor resized.
    std::vector<double> rates(5, -1.0);
    flat.getSiteSpecificRates(rates, 0, generator);
    EXPECT_EQ(rates, std::vector<double>(5, -1.0));
    // Shape 1000 gives a standard deviation of sqrt(1 / 1000), about 0.03, so the tolerance of 0.2
    // is more than six of them.
    flat.getSiteSpecificRates(rates, 5, generator);
    for (double r : rates)
        EXPECT_NEAR(r, 1.0, 0.2);
}

TEST_F(RateContinuousGammaTest, InvariableSites) {
    RateContinuousGammaInvar model(0.8, 0.3);
    MinimalStandardEngine generator(99);
    std::vector<double> rates;
    model.getSiteSpecificRates(rates, 20000, generator);
    int zeros = 0;
    for (double r : rates)
        zeros += r == 0.0;
    // Binomial(20000, 0.3): within 4 standard deviations.
    EXPECT_NEAR(zeros, 6000, 4 * std::sqrt(20000 * 0.3 * 0.7));
    // The mean of 1 is taken over all sites, zeros included, so the variable ones must carry the
    // factor 1 / 0.7, about 1.43.
    double mean, error;
    mean_and_error(rates, mean, error);
    EXPECT_NEAR(mean, 1.0, 3 * error);
    EXPECT_EQ(model.getNameParams(), "+I{0.3}");

    // Almost every site invariable; the few others carry the factor 1000.
    RateContinuousGammaInvar almost_all(0.8, 0.999);
    std::vector<double> sparse;
    almost_all.getSiteSpecificRates(sparse, 5000, generator);
    int variable = 0;
    double total = 0.0;
    for (double r : sparse) {
        variable += r != 0.0;
        total += r;
    }
    // About 5000 * 0.001 = 5 variable sites are expected. The max below avoids dividing by zero if
    // there are none; the total is then 0 and the check fails.
    EXPECT_LE(variable, 20);
    EXPECT_GT(total / std::max(variable, 1), 20.0);
}

TEST_F(RateContinuousGammaTest, Checkpoints) {
    Checkpoint ckp;
    RateContinuousGamma model(0.45);
    model.setCheckpoint(&ckp);
    model.saveCheckpoint();
    EXPECT_EQ(checkpoint_keys(ckp), (std::vector<std::string>{"RateContinuousGamma!gamma_shape"}));
    // Starts from another shape, so 0.45 can only come from the checkpoint.
    RateContinuousGamma restored(1.0);
    restored.setCheckpoint(&ckp);
    restored.restoreCheckpoint();
    EXPECT_DOUBLE_EQ(restored.getGammaShape(), 0.45);

    Checkpoint combined;
    RateContinuousGammaInvar invar(0.45, 0.2);
    invar.setCheckpoint(&combined);
    invar.saveCheckpoint();
    // Both values are stored under the RateGammaInvar prefix, not under the name of this class.
    EXPECT_EQ(checkpoint_keys(combined),
              (std::vector<std::string>{"RateGammaInvar!gamma_shape", "RateGammaInvar!p_invar"}));
    std::ostringstream info;
    invar.writeInfo(info);
    EXPECT_EQ(info.str(), "Proportion of invariable sites: 0.2\nGamma shape alpha: 0.45\n");
}

}  // namespace

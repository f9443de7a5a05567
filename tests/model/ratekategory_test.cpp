// Free rate categories: random start rates of mean 1, the constrained optimiser vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "model/ratekategory.h"
#include "tests/model/rate_test_support.h"

namespace {

using RateKategoryTest = rate_test::RateModelTest;

TEST_F(RateKategoryTest, StartRatesAndVector) {
    RateKategory single(1, nullptr);
    EXPECT_EQ(single.getRate(0), 1.0);
    EXPECT_EQ(single.getNDim(), 0);
    EXPECT_EQ(single.optimizeParameters(0.01), 0.0);

    RateKategory model(4, nullptr);
    EXPECT_EQ(model.name, "+K4");
    EXPECT_EQ(model.full_name, "KAT with 4 categories");
    double sum = 0.0, low = 1e9, high = 0;
    for (int c = 0; c < 4; c++) {
        sum += model.getRate(c);
        low = std::min(low, model.getRate(c));
        high = std::max(high, model.getRate(c));
        EXPECT_DOUBLE_EQ(model.getProp(c), 0.25);
    }
    EXPECT_NEAR(sum, 4.0, 1e-12);
    // Draws in [0.1, 0.9]: no two rates differ by more than a factor 9.
    EXPECT_LE(high / low, 9.0);

    double x[4];
    double last = model.getRate(3);
    model.setVariables(x);
    model.getVariables(x);
    EXPECT_NEAR(model.getRate(3), last, 1e-12);
    x[1] = 0.5;
    x[2] = 1.0;
    x[3] = 1.5;
    EXPECT_TRUE(model.getVariables(x));
    EXPECT_DOUBLE_EQ(model.getRate(3), 1.0);
    // A point whose last rate would fall below 1e-4 scores 1e12 (no tree is asked).
    x[3] = 2.49995;
    EXPECT_EQ(model.targetFunk(x), 1e12);
}

}  // namespace

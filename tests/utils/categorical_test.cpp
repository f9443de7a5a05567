// Categorical draws against the running sums worked out here from the same uniform draw (a copy
// of the stream), and the share of each category over many draws.
#include <gtest/gtest.h>

#include <vector>

#include "utils/categorical.h"

namespace {

// The category of a draw u, read off cumulative sums in the given order (fallback when no
// sum exceeds u).
int by_cumulative(const std::vector<double> &prob, const std::vector<int> &order, double u, int fallback) {
    double sum = 0.0;
    for (int k : order) {
        sum += prob[k];
        if (u < sum)
            return k;
    }
    return fallback;
}

class CategoricalTest : public ::testing::Test {
protected:
    void SetUp() override { init_random(77, false, &stream); }
    void TearDown() override { finish_random(stream); }
    GeneratorStream *stream = nullptr;
};

TEST_F(CategoricalTest, DrawsFollowTheRunningSums) {
    const std::vector<std::vector<double>> tables = {
        {0.2, 0.5, 0.3}, {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {0.1, 0.1, 0.1}, {0.25, 0.25, 0.25, 0.25}};
    for (const auto &prob : tables) {
        const int n = static_cast<int>(prob.size());
        std::vector<int> plain(n);
        for (int k = 0; k < n; k++)
            plain[k] = k;
        for (int first = -1; first < n; first++) {
            std::vector<int> order = {};
            if (first >= 0)
                order.push_back(first);
            for (int k = 0; k < n; k++)
                if (k != first)
                    order.push_back(k);
            for (int i = 0; i < 200; i++) {
                GeneratorStream copy = *stream;
                const double u = random_double(&copy);
                const int got = first < 0 ? random_int_multinomial(n, prob.data(), stream)
                                          : random_int_multinomial(n, prob.data(), first, stream);
                EXPECT_EQ(got, by_cumulative(prob, order, u, first < 0 ? n - 1 : first))
                    << "first " << first << " draw " << u;
            }
        }
    }
}

TEST_F(CategoricalTest, SharesApproachTheProbabilities) {
    const std::vector<double> prob = {0.1, 0.6, 0.3};
    std::vector<int> counts(3, 0);
    const int draws = 20000;
    for (int i = 0; i < draws; i++)
        counts[random_int_multinomial(3, prob.data(), 2, stream)]++;
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(counts[k] / double(draws), prob[k], 0.015) << "category " << k;
}

} // namespace

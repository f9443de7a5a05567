/*
 * Checks normal distribution functions and binomial and multinomial draws against independent
 * calculations: closed forms with erfc, a sampler written out here, and a second generator fed by
 * the same numbers. The sampling tests start two streams from one seed and let each side draw from
 * its own, so equal results depend on both consuming deviates in step. Comparing the next deviate
 * of both streams afterwards shows that neither side took more than the other.
 */
#include <gtest/gtest.h>

#include <gsl/gsl_rng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "utils/gslwrapper.h"
#include "utils/random.h"

#include "tests/utils/reference_stream.h"

namespace {

// x^n by repeated squaring.
double power_by_squaring(double x, unsigned int n) {
    // For n = 5 (binary 101) value takes x, skips x^2 and takes x^4. n = 0 passes once through the
    // loop and gives 1.
    double value = 1.0;
    do {
        if (n & 1)
            value *= x;
        n >>= 1;
        x *= x;
    } while (n);
    return value;
}

// The inversion draw used for n * p < 14, written from its description.
unsigned int binomial_by_inversion(double p, unsigned int n, ReferenceStream &ref) {
    // Leaves before a deviate is taken; a draw here would put the reference one step ahead of the
    // tested stream.
    if (n == 0)
        return 0;
    // Works with the smaller probability and mirrors the result: p = 0.9, n = 12 is drawn with 0.1
    // and returned as 12 - ix. It also keeps q at 0.5 or more, so p / q never divides by zero.
    bool flipped = p > 0.5;
    if (flipped)
        p = 1.0 - p;
    double q = 1.0 - p, s = p / q;
    unsigned int ix = 0;
    for (;;) {
        double u = ref.next();
        double f = power_by_squaring(q, n);
        // f starts as P(0) = q^n and each step turns P(ix) into P(ix + 1). With p = 0.3, n = 10, u
        // = 0.1: 0.1 is not below 0.0282, the remaining 0.0718 is below 0.1211, so ix is 1. Beyond
        // n, f is already zero, so the wrapped n - ix changes nothing. If no ix up to 110 takes u,
        // a new deviate is drawn.
        for (ix = 0; ix <= 110; ix++) {
            if (u < f)
                goto done;
            u -= f;
            f *= s * (n - ix) / (ix + 1.0);
        }
    }
done:
    return flipped ? n - ix : ix;
}

// A GSL generator type of the test's own, driven by a reference stream.
double reference_get_double(void *state) { return static_cast<ReferenceStream *>(state)->next(); }
// Returns a constant, so a sampler follows the reference stream only through reference_get_double.
unsigned long reference_get(void *) { return 0; }
void reference_set(void *, unsigned long) {}
const gsl_rng_type REFERENCE_TYPE = {"reference", 1, 0, sizeof(ReferenceStream), &reference_set, &reference_get,
                                     &reference_get_double};

class Draws : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs after a failed ASSERT as well, so streams are released even when a test stops
        // early.
        for (GeneratorStream *s : owned)
            finish_random(s);
    }
    GeneratorStream *stream(int seed) {
        GeneratorStream *s = nullptr;
        init_random(seed, false, &s);
        owned.push_back(s);
        return s;
    }
    std::vector<GeneratorStream *> owned;
};

TEST(NormalDistribution, AgreesWithClosedFormsAndKnownValues) {
    EXPECT_EQ(gsl_cdf_ugaussian_P(0.0), 0.5);
    EXPECT_EQ(gsl_cdf_ugaussian_P(9.0), 1.0);
    EXPECT_EQ(gsl_cdf_ugaussian_P(-38.0), 0.0);
    EXPECT_NEAR(gsl_cdf_ugaussian_Pinv(0.975), 1.959963984540054, 1e-15);
    EXPECT_EQ(gsl_cdf_ugaussian_Pinv(1.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(gsl_cdf_ugaussian_Pinv(0.0), -std::numeric_limits<double>::infinity());
    // Both tails come straight from erfc, since 1 - P would lose the small tail's digits at x = 6.
    // The tolerances scale with the expected value for the same reason.
    for (double x : {-7.5, -2.0, -0.3, 0.1, 1.0, 3.7, 6.0}) {
        double lower = 0.5 * std::erfc(-x / std::sqrt(2.0));
        double upper = 0.5 * std::erfc(x / std::sqrt(2.0));
        EXPECT_NEAR(gsl_cdf_ugaussian_P(x), lower, 1e-12 * lower) << x;
        EXPECT_NEAR(gsl_cdf_ugaussian_Q(x), upper, 1e-12 * upper) << x;
        EXPECT_NEAR(gsl_cdf_ugaussian_P(x) + gsl_cdf_ugaussian_Q(x), 1.0, 1e-15);
        double density = std::exp(-x * x / 2) / std::sqrt(2 * M_PI);
        EXPECT_NEAR(gsl_ran_ugaussian_pdf(x), density, 1e-14 * density) << x;
        // The quantile of the smaller tail, which the closed form gives to full precision.
        EXPECT_NEAR(gsl_cdf_ugaussian_Pinv(std::min(lower, upper)), -std::fabs(x), 1e-9 * std::fabs(x)) << x;
    }
}

TEST_F(Draws, SmallBinomialsInvertTheDistributionFunctionDrawForDraw) {
    // The products n * p, after mirroring 0.9 to 0.1, are 3, 10, 1.2, 13.5 and 5, all below the
    // limit of 14 for inversion.
    struct Case {
        double p;
        unsigned int n;
    } cases[] = {{0.3, 10}, {0.05, 200}, {0.9, 12}, {0.5, 27}, {0.001, 5000}};
    for (const Case &c : cases) {
        GeneratorStream *s = stream(4242);
        ReferenceStream ref(4242);
        for (int i = 0; i < 200; i++)
            ASSERT_EQ(gsl_ran_binomial(c.p, c.n, s), binomial_by_inversion(c.p, c.n, ref))
                << "p " << c.p << " n " << c.n << " draw " << i;
        EXPECT_EQ(random_double(s), ref.next());
    }
}

TEST_F(Draws, BinomialEdgeCasesConsumeAsDescribed) {
    GeneratorStream *s = stream(9);
    ReferenceStream ref(9);
    EXPECT_EQ(gsl_ran_binomial(0.4, 0, s), 0u); // no deviate
    // A certain outcome still costs one deviate, which the ref.next() after each such call
    // matches.
    EXPECT_EQ(gsl_ran_binomial(0.0, 50, s), 0u);
    ref.next();
    EXPECT_EQ(gsl_ran_binomial(1.0, 50, s), 50u);
    ref.next();
    EXPECT_EQ(random_double(s), ref.next());

    // The null stream draws from the global stream.
    init_random(9);
    ReferenceStream global(9);
    EXPECT_EQ(gsl_ran_binomial(0.2, 30, nullptr), binomial_by_inversion(0.2, 30, global));
    finish_random();
}

TEST_F(Draws, LargeBinomialsRunTheRejectionMethodOnTheStream) {
    // Same deviates through a generator of the test's own: identical draws.
    GeneratorStream *s = stream(77);
    ReferenceStream ref(77);
    // The state pointer is ref itself, so this generator advances the same object that is compared
    // after the loop.
    gsl_rng reference_rng{&REFERENCE_TYPE, &ref};
    double sum = 0, sum_sq = 0;
    const int draws = 20000;
    for (int i = 0; i < draws; i++) {
        unsigned int k = gsl_ran_binomial(0.3, 1000, s);
        ASSERT_EQ(k, gsl_ran_binomial(&reference_rng, 0.3, 1000)) << "draw " << i;
        sum += k;
        sum_sq += (double)k * k;
    }
    EXPECT_EQ(random_double(s), ref.next());
    double mean = sum / draws, variance = sum_sq / draws - mean * mean;
    // Expected are n * p = 300 and n * p * (1 - p) = 210. The mean of 20000 draws has a standard
    // error near 0.1 and the variance one near 2.1, so both bounds allow almost five of them.
    EXPECT_NEAR(mean, 300.0, 0.5);
    EXPECT_NEAR(variance, 210.0, 10.0);
}

TEST_F(Draws, MultinomialIsASequenceOfConditionalBinomials) {
    const double weights[4] = {2.0, 0.0, 5.0, 3.0}; // need not sum to 1
    GeneratorStream *s = stream(2025);
    GeneratorStream *t = stream(2025);
    for (unsigned int trials : {10u, 100u, 5000u}) {
        unsigned int counts[4];
        gsl_ran_multinomial(4, trials, weights, counts, s);
        EXPECT_EQ(counts[1], 0u);
        EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], trials);
        // Category by category on the twin stream.
        double remaining_weight = 10.0;
        unsigned int remaining = trials;
        // The probabilities are 2/10, none for the zero weight, 5/8 and 3/3, so the last category
        // takes all remaining trials. The zero weight must not consume a deviate, or the twin
        // streams would part.
        for (int k = 0; k < 4; k++) {
            unsigned int expected = 0;
            if (weights[k] > 0)
                expected = gsl_ran_binomial(weights[k] / remaining_weight, remaining, t);
            EXPECT_EQ(counts[k], expected) << "trials " << trials << " category " << k;
            remaining_weight -= weights[k];
            remaining -= expected;
        }
    }
    EXPECT_EQ(random_double(s), random_double(t));
}

} // namespace

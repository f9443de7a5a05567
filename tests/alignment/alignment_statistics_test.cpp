// Statistics of the site patterns: saturated log-likelihood, log multinomial probabilities,
// the chi-square tail and pairwise summary statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/alignment/derived_checks.h"
#include "utils/random.h"

namespace {

// Since Gamma(n + 1) = n!, this is log n!; a count of 0 gives lgamma(1) = 0 and so adds nothing to
// a sum.
double log_factorial(int n) { return std::lgamma(n + 1.0); }

// Ten sites in three patterns of frequencies 5, 3 and 2.
std::unique_ptr<Alignment> ten_sites() {
    // Read down the columns: AAA five times, CCG three times, GTT twice.
    return alignment_from_rows({"AAAAACCCGG", "AAAAACCCTT", "AAAAAGGGTT"}, "DNA");
}

} // namespace

TEST(PatternStatistics, UnconstrainedLogLikelihood) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AAAAAACCCC", "AAAAAAGGGG"}, "DNA");
    // The value is the sum of f * log(f / n) over the patterns, here AA on 6 and CG on 4 of 10
    // sites. The literal on the next line pins the same number without going through std::log.
    EXPECT_NEAR(aln->computeUnconstrainedLogL(), 6 * std::log(0.6) + 4 * std::log(0.4), 1e-12);
    EXPECT_NEAR(aln->computeUnconstrainedLogL(), -6.730116670092563, 1e-12);
    Alignment empty;
    // Without patterns the sum is empty, so the result is compared for exact equality.
    EXPECT_EQ(empty.computeUnconstrainedLogL(), 0.0);
}

TEST(PatternStatistics, MultinomialProbabilities) {
    std::unique_ptr<Alignment> aln = ten_sites();
    ASSERT_EQ(aln->getNPattern(), 3);
    const double f[3] = {0.5, 0.3, 0.2};
    // Log of 10! / (k0! k1! k2!) * f0^k0 * f1^k1 * f2^k2. The counts passed in must add up to 10,
    // because the first term is fixed to that total.
    auto by_hand = [&](int k0, int k1, int k2) {
        return log_factorial(10) - log_factorial(k0) - log_factorial(k1) - log_factorial(k2) + k0 * std::log(f[0]) +
               k1 * std::log(f[1]) + k2 * std::log(f[2]);
    };
    // These counts differ from the alignment's own 5, 3 and 2, so the check tells apart the
    // frequencies, taken from the alignment, and the counts, taken from the argument.
    std::vector<int> counts{2, 4, 4};
    EXPECT_NEAR(aln->multinomialProb(counts), by_hand(2, 4, 4), 1e-10);
    // Equal log-likelihoods: 10/3 each, rounded with the carry to 3, 4, 3.
    double logl[3] = {-7.5, -7.5, -7.5};
    double prob = 0.0;
    // 3.33 rounds to 3 and carries 0.33, the next 3.67 rounds to 4 and carries -0.33, and the last
    // is 3 again. The counts therefore still add up to the 10 sites.
    aln->multinomialProb(logl, prob);
    EXPECT_NEAR(prob, by_hand(3, 4, 3), 1e-10);
    // exp(-900) underflows to zero in a double, so the values have to be scaled relative to each
    // other before they are exponentiated. The ratios 1 : 0.6 : 0.4 add up to 2 and give the
    // shares 0.5, 0.3 and 0.2.
    aln->multinomialProb(std::vector<double>{-900.0, -900.0 + std::log(0.6), -900.0 + std::log(0.4)}, prob);
    // Expected 5, 3, 2 exactly.
    EXPECT_NEAR(prob, by_hand(5, 3, 2), 1e-10);
    // An empty vector ends the program with exit code 2 and a message, while a vector of the wrong
    // length trips an assertion. Both statements run in a child process, so the test carries on.
    EXPECT_EXIT(aln->multinomialProb(std::vector<double>{}, prob), ::testing::ExitedWithCode(2),
                "Error: log likelihood of patterns are not given!");
    EXPECT_DEATH(aln->multinomialProb(std::vector<double>{1.0}, prob), literal("logLL.size() == patNum"));
}

TEST(PatternStatistics, ProbabilityUnderAReferenceAlignment) {
    std::unique_ptr<Alignment> aln = ten_sites();
    // The fixed seed makes the resample repeatable, but the expected value below is built from
    // whatever was drawn and holds for other seeds too.
    init_random(7);
    Alignment boot;
    std::vector<int> drawn;
    boot.createBootstrapAlignment(aln.get(), &drawn, nullptr);
    finish_random();
    double prob = 0.0;
    boot.multinomialProb(*aln, prob);
    // The bootstrap's own counts under the reference frequencies 0.5, 0.3 and 0.2.
    double expected = log_factorial(10);
    // Patterns may be numbered differently in the bootstrap, so each is looked up in the reference
    // by its content. A reference pattern that was not drawn has count 0 and contributes 0 * log f
    // - log 0! = 0, so it can be left out of the loop.
    for (int p = 0; p < boot.getNPattern(); p++) {
        const int ref = aln->pattern_lookup.at(boot[p]);
        expected += boot[p].frequency * std::log(aln->at(ref).frequency / 10.0) - log_factorial(boot[p].frequency);
    }
    EXPECT_NEAR(prob, expected, 1e-10);
    std::vector<int> counts;
    aln->getPatternFreq(counts);
    // With itself as reference, the alignment must give the same value as the overload that is
    // handed its own frequencies.
    aln->multinomialProb(*aln, prob);
    EXPECT_NEAR(prob, aln->multinomialProb(counts), 1e-12);

    // Only the last column changes, from GTT to GTA. The length stays 10, so the failed pattern
    // lookup is what ends the program.
    std::unique_ptr<Alignment> other = alignment_from_rows({"AAAAACCCGG", "AAAAACCCTT", "AAAAAGGGTA"}, "DNA");
    EXPECT_EXIT(other->multinomialProb(*aln, prob), ::testing::ExitedWithCode(2),
                "Pattern in the current alignment is not found in the reference alignment!");
    // Different lengths are the user's error, in either direction.
    std::unique_ptr<Alignment> shorter = alignment_from_rows({"AAAAACCC", "AAAAACCC", "AAAAAGGG"}, "DNA");
    // Both patterns of the shorter alignment, AAA and CCG, exist in the reference, so only the
    // length can be refused.
    EXPECT_EXIT(shorter->multinomialProb(*aln, prob), ::testing::ExitedWithCode(2),
                literal("The alignment has 8 sites but the reference alignment has 10 sites"));
    // GTT is absent from the shorter reference, so this message also requires the lengths to be
    // compared before the patterns are looked up.
    EXPECT_EXIT(aln->multinomialProb(*shorter, prob), ::testing::ExitedWithCode(2),
                literal("The alignment has 10 sites but the reference alignment has 8 sites"));
}

TEST(PatternStatistics, ChiSquareTail) {
    Alignment aln;
    // The expected tails are closed forms: exp(-x/2) for 2 degrees of freedom, so x = 2 log 20
    // gives 1/20, times (1 + x/2) for 4. One degree gives erfc(sqrt(x/2)), and 3 add sqrt(2x/pi) *
    // exp(-x/2) to that.
    struct Case {
        int df;
        double x;
        double tail;
    } cases[] = {
        {2, 0.0, 1.0},
        {2, 2 * std::log(20.0), 0.05},
        {2, 7.3, std::exp(-7.3 / 2)},
        {4, 3.1, std::exp(-3.1 / 2) * (1 + 3.1 / 2)},
        {1, 3.841458820694124, 0.05},
        {1, 0.7, std::erfc(std::sqrt(0.7 / 2))},
        {3, 2.2, std::erfc(std::sqrt(1.1)) + std::sqrt(2 * 2.2 / M_PI) * std::exp(-1.1)},
        {2, 80.0, std::exp(-40.0)},
    };
    // The tolerance is relative because exp(-40) is about 4e-18; an absolute 1e-10 would accept
    // zero for it.
    for (const Case &c : cases)
        EXPECT_NEAR(aln.chi2prob(c.df, c.x), c.tail, 1e-10 * c.tail) << c.df << " " << c.x;
    // The error value of the incomplete Gamma ratio passes through.
    EXPECT_EQ(aln.chi2prob(2, -1.0), 2.0);
    // A value of 2 lies outside the range of a probability, so callers can tell it from a real
    // tail.
    EXPECT_EQ(aln.chi2prob(0, 1.0), 2.0);
}

TEST(PatternStatistics, PairwiseSummary) {
    std::unique_ptr<Alignment> same = alignment_from_rows({"AACGTT", "AACGTT", "CCCCCC"}, "DNA");
    std::vector<float> stats = same->computeSummaryStats(0, 1);
    ASSERT_EQ(stats.size(), 26u);
    // Entries 0 to 3 are the shares of sites where both sequences show A, C, G or T. Entries 4 to
    // 7 are the base frequencies of the first sequence and 8 to 11 those of the second, so for
    // equal sequences the same four numbers appear three times. The third sequence, all C, must
    // not enter.
    const std::vector<float> identical = {2 / 6.f, 1 / 6.f, 1 / 6.f, 2 / 6.f, 2 / 6.f, 1 / 6.f, 1 / 6.f,
                                          2 / 6.f, 2 / 6.f, 1 / 6.f, 1 / 6.f, 2 / 6.f, 0,       0,
                                          0,       0,       0,       0,       0,       0,       0,
                                          0,       0,       0,       0,       0};
    for (int k = 0; k < 26; k++)
        EXPECT_FLOAT_EQ(stats[k], identical[k]) << k;

    // Pairs A-A, A-C, A-G, C-T, G-C, T-G (one site each) and T-T (two sites).
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AAACGTTT", "ACGTCGTT", "AAAAAAAA"}, "DNA");
    stats = aln->computeSummaryStats(0, 1);
    // Filled with site counts first; the comparison divides by the 8 sites.
    std::vector<float> expected(26, 0.0f);
    expected[0] = 1;  // A-A
    expected[3] = 2;  // T-T
    expected[14] = 1; // A-C
    expected[15] = 1; // A-G
    expected[17] = 1; // C-T
    expected[24] = 1; // G-C
    expected[25] = 1; // T-G
    expected[4] = 3, expected[5] = 1, expected[6] = 1, expected[7] = 3;
    expected[8] = 1, expected[9] = 2, expected[10] = 2, expected[11] = 3;
    // Entry 12 sums the transversions and entry 13 the transitions, so each unlike pair is counted
    // here and once more in its own entry from 14 on.
    expected[12] = 3; // A-C, G-C, T-G
    expected[13] = 2; // A-G, C-T
    for (int k = 0; k < 26; k++)
        EXPECT_FLOAT_EQ(stats[k], expected[k] / 8) << k;

    std::unique_ptr<Alignment> gappy = alignment_from_rows({"AC-", "ACG", "AAA"}, "DNA");
    // The exception is a plain std::string, which a handler for std::exception would not catch.
    // ADD_FAILURE is needed because the test would otherwise pass when nothing is thrown.
    try {
        gappy->computeSummaryStats(0, 1);
        ADD_FAILURE() << "a gap must be refused";
    } catch (const std::string &message) {
        EXPECT_EQ(message, "Sequence contains other characters than A, C, G, T");
    }
}

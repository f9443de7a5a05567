// The expected-pattern alignment: reading site log-likelihoods, expected counts with the
// carried rounding, the pattern information file and the log multinomial probability.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/maalignment.h"
#include "tests/alignment/derived_checks.h"
#include "tests/utils/scratch_folder.h"

namespace {

// Ten sites in three patterns: AAA at 4 sites, CCG at 3, GTT at 3.
const std::vector<std::string> ROWS = {"ACAGCGAACG", "ACATCTAACT", "AGATGTAAGT"};

class ExpectedPatterns : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        std::vector<std::string> rows = ROWS;
        aln.seq_names = {"s1", "s2", "s3"};
        aln.buildPattern(rows, "DNA", 3, 10);
        aln.countConstSite();
    }
    // A site log-likelihood file giving each pattern p the value logl[p].
    std::string logl_file(const std::string &name, const std::vector<double> &logl) {
        std::ostringstream text;
        // Seventeen significant digits let a double survive the trip through text. The log(0.25)
        // read back is compared to within a few units in its last place, which the default six
        // digits would fail.
        text.precision(17);
        text << aln.getNSite() << " Site_Lh";
        // The ten values are laid out as lines of 4, 4 and 2, so the reader must carry on across
        // line ends. Sites of one pattern receive the same number, since the value is looked up
        // through site_to_pattern.
        for (int site = 0; site < aln.getNSite(); site++)
            text << (site % 4 == 0 ? "\n" : " ") << logl[aln.site_to_pattern[site]];
        text << "\n";
        write_raw(path(name), text.str());
        return path(name);
    }
    MaAlignment aln;
};

// ln(n!) through lgamma, as gamma(n + 1) = n!; for n = 3 this is ln 6. Staying in logs avoids
// multiplying out factorials.
double log_factorial(int n) { return std::lgamma(n + 1.0); }

TEST_F(ExpectedPatterns, CountsRoundWithTheCarriedRemainder) {
    ASSERT_EQ(aln.getNPattern(), 3);
    ASSERT_EQ(aln[0].frequency, 4);
    aln.readLogLL(logl_file("site.lh", {std::log(0.5), std::log(0.25), std::log(0.25)}).c_str());
    EXPECT_DOUBLE_EQ(aln.pattern_logLL[1], std::log(0.25));
    // 5, 2.5 and 2.5 round to 5, 3 and, with the carry, 2.
    EXPECT_EQ(aln.computeExpectedNorFre(), (std::vector<int>{5, 3, 2}));
    // Very small likelihoods give the same counts.
    aln.pattern_logLL = {-5000 + std::log(0.5), -5000 + std::log(0.25), -5000 + std::log(0.25)};
    // exp(-5000) is zero in a double, so exponentiating these values directly would leave nothing
    // to divide by. The counts come out right only if the shared offset is removed first, leaving
    // 0.5, 0.25 and 0.25 again.
    EXPECT_EQ(aln.computeExpectedNorFre(), (std::vector<int>{5, 3, 2}));
}

TEST_F(ExpectedPatterns, PatternInformationFile) {
    aln.readLogLL(logl_file("site.lh", {std::log(0.5), std::log(0.25), std::log(0.25)}).c_str());
    aln.printPatObsExpFre(path("out.patInfo").c_str());
    std::ostringstream expected;
    expected << "Pattern\tLogLL\tObservedFre\tExpectedFre\n"
             << "AAA\t" << std::log(0.5) << "\t4\t5\n"
             << "CCG\t" << std::log(0.25) << "\t3\t3\n"
             << "GTT\t" << std::log(0.25) << "\t3\t2\n";
    // The comparison is on text: expected prints its logs with the stream's default six digits (ln
    // 0.5 as -0.693147), so a changed precision or separator in the file fails here.
    EXPECT_EQ(read_raw(path("out.patInfo")), expected.str());
    EXPECT_EXIT(aln.printPatObsExpFre(path("no/such/dir/x").c_str()), ::testing::ExitedWithCode(2),
                literal("Cannot write to file " + path("no/such/dir/x")));
}

TEST_F(ExpectedPatterns, ExpectedAlignmentAndItsProbability) {
    aln.readLogLL(logl_file("site.lh", {std::log(0.5), std::log(0.25), std::log(0.25)}).c_str());
    MaAlignment expected_aln;
    double log_prob = 0.0;
    testing::internal::CaptureStdout();
    expected_aln.generateExpectedAlignment(&aln, log_prob);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(site_columns(expected_aln),
              (std::vector<std::string>{"AAA", "AAA", "AAA", "AAA", "AAA", "CCG", "CCG", "CCG", "GTT", "GTT"}));
    expect_finished(expected_aln);
    // Log of 10! / (5! 3! 2!) * 0.4^5 * 0.3^3 * 0.3^2. The counts are the expected ones, while the
    // probabilities are the observed fractions 4/10, 3/10 and 3/10.
    const double by_hand = log_factorial(10) - log_factorial(5) - log_factorial(3) - log_factorial(2) +
                           5 * std::log(0.4) + 3 * std::log(0.3) + 2 * std::log(0.3);
    EXPECT_NEAR(log_prob, by_hand, 1e-10);
    const double maximum = log_factorial(10) - log_factorial(4) - 2 * log_factorial(3) + 4 * std::log(0.4) +
                           6 * std::log(0.3);
    std::ostringstream lines;
    lines << "Logarithm of the probability of the new alignment given the multinomial distribution of the input "
             "alignment is: "
          << log_prob << "\nMaximum unconstraint (log) likelihood of the input alignment: " << maximum << "\n";
    EXPECT_NE(out.find(lines.str()), std::string::npos) << out;

    // With the observed counts as expectation the probability is the maximum.
    MaAlignment again;
    // Ten sites times 0.4, 0.3 and 0.3 give 4, 3 and 3, so no rounding moves the counts off the
    // observed ones.
    aln.pattern_logLL = {std::log(0.4), std::log(0.3), std::log(0.3)};
    testing::internal::CaptureStdout();
    again.generateExpectedAlignment(&aln, log_prob);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(log_prob, maximum, 1e-10);
}

TEST_F(ExpectedPatterns, EqualValuesOfOnePatternAreAccepted) {
    aln.readLogLL(logl_file("site.lh", {-1.5, -2.5, -3.5}).c_str());
    EXPECT_EQ(aln.pattern_logLL, (std::vector<double>{-1.5, -2.5, -3.5}));
}

TEST_F(ExpectedPatterns, BadFilesEndTheRun) {
    struct Case {
        const char *name;
        std::string content;
        std::string message;
    } cases[] = {
        {"conflict.lh", "10 Site_Lh -1 -2 -3 -1 -2 -1 -1 -1 -2 -3",
         "Conflicting between the likelihoods reported for pattern"},
        {"short.lh", "100 Site_Lh -1 -2 -3",
         "Actual number of site's likelihoods is not consistent with the announced number in the first line."},
        {"word.lh", "3 Site_Lh -1 abc -3", "Expecting floating-point number, but found \"abc\" instead"},
        {"count.lh", "ten Site_Lh -1", "Expecting integer, but found \"ten\" instead"},
        {"long.lh", "11 Site_Lh -1 -2 -2 -1 -2 -3 -1 -1 -2 -3 -4",
         "The number of site's likelihoods is larger than the number of sites in the alignment."},
    };
    for (const Case &c : cases) {
        // Some files break two rules, and the table fixes which message wins. In short.lh site 3
        // has -3 against -1 at site 1, both of pattern AAA, and long.lh has -2 there, yet both
        // expect the complaint about the number of values. conflict.lh has the right number and
        // gets the one about the pattern.
        write_raw(path(c.name), c.content + "\n");
        EXPECT_EXIT(aln.readLogLL(path(c.name).c_str()), ::testing::ExitedWithCode(2), literal(c.message)) << c.name;
    }
    EXPECT_EXIT(aln.readLogLL(path("missing.lh").c_str()), ::testing::ExitedWithCode(2),
                literal("File not found or incorrect input, pls check it again. " + path("missing.lh")));
    // The failed reads above exited in child processes, so aln here still has no log-likelihoods
    // and asking for counts must end the run.
    EXPECT_EXIT(aln.computeExpectedNorFre(), ::testing::ExitedWithCode(2),
                "Error: log likelihood of patterns are not given!");
}

} // namespace

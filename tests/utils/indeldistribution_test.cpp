/*
 * Checks how texts such as NB{5/10} become indel size distributions and how sizes are then drawn
 * from them. The reference functions recompute each draw from its formula on a ReferenceStream
 * that starts from the same seed as the global generator, so the draws can be compared exactly and
 * not just statistically. This holds only while both sides consume the same deviates in the same
 * order. The fixture seeds the generator before each test and releases it afterwards, and the test
 * that fills the shared Params pools empties them again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/distributions.h"
#include "utils/indeldistribution.h"
#include "utils/params.h"
#include "utils/random.h"

#include "tests/utils/reference_stream.h"

namespace {

// The size draws written from their definitions.
int reference_nebin(int r, double p, ReferenceStream &ref) {
    // Sizes start at 1, so the sum of the r geometric counts is shifted by one and its mean is 1 +
    // r * p / (1 - p). With r = 3 and p = 4/7 that is 1 + 3 * 4/3 = 5.
    int size = 1;
    for (int i = 0; i < r; i++) {
        double u = ref.positive();
        // For p = 0 a term adds nothing, but its deviate has already been taken, which keeps the
        // stream in step. For p = 0.5 and u = 0.3 the quotient is 1.74 and the term adds 1.
        size += p == 0 ? 0 : (int)std::floor(std::log(u) / std::log(p));
    }
    return size;
}

// Rejection sampling: a candidate comes from inverting a power-law tail, and a second deviate
// decides whether it stays. With a = 2 and u = 0.3 the candidate is floor(3.33) = 3; then t = 4/3
// and b = 2, so it is accepted for v up to 2/3.
int reference_zipf(double a, int max, ReferenceStream &ref) {
    double b = std::pow(2.0, a - 1);
    for (;;) {
        // The order matters: u is drawn first, then v, and a rejected attempt has used up both.
        double u = ref.next(), v = ref.next();
        double x = std::floor(std::pow(u, -1 / (a - 1)));
        double t = std::pow(1 + 1 / x, a - 1);
        // A max of -1 means no upper limit. A candidate above max is rejected and redrawn, not cut
        // down to max, so the shape below the limit is kept.
        if (v * x * (t - 1) * b <= t * (b - 1) && (max == -1 || x <= max))
            return (int)x;
    }
}

int reference_lav(double a, int max, ReferenceStream &ref) {
    std::vector<double> weights;
    double total = 0;
    for (int k = 1; k <= max; k++) {
        // With a = 1 and max = 3 the weights are 1, 1/3 and 1/9, which makes the probabilities
        // about 0.69, 0.23 and 0.08.
        weights.push_back(std::pow(k * (double)max / (max - k + 1), -a));
        total += weights.back();
    }
    // A single deviate picks the first size whose cumulative share exceeds it. In the example
    // above, u = 0.8 passes over 0.69 and stops at 0.92, giving size 2.
    double u = ref.next(), running = 0;
    for (int k = 1; k <= max; k++) {
        running += weights[k - 1];
        if (running / total > u)
            return k;
    }
    // With max = 0 both loops are empty and this returns 0, after one deviate has been drawn.
    return max;
}

class IndelSizes : public ::testing::Test {
protected:
    // The seed has to equal the one given to ReferenceStream in the draw test.
    void SetUp() override { init_random(2718); }
    void TearDown() override { finish_random(); }
    // Where the parser appends its information lines.
    std::string notes;
};

const char NOTE[] = ". The variance may be different from the user-defined value (if any) due to the definition of "
                    "each distribution.";

TEST_F(IndelSizes, ParsedFormsAndTheirInformationLines) {
    std::string nb = "-size is generated from Negative Binomial distribution with a mean of ";
    std::string geo = "-size is generated from Geometric distribution with a mean of ";
    std::string pow = "-size is generated from Zipfian distribution with parameter <a> of ";
    struct Case {
        const char *text, *event;
        // Expected indel_dis_type: 0 for NB, 1 for POW, 2 for LAV, 3 for GEO and 4 for the name of
        // a user pool. A second parameter of -1 stands for no maximum or no value.
        int kind;
        double first, second;
        std::string info;
    } cases[] = {
        {"NB{5}", "Insertion", 0, 1, 0.8, "INFO: Insertion" + nb + "5 and a variance of 20" + NOTE + "\n"},
        {"NB{5/10}", "Deletion", 0, 3, 4.0 / 7, "INFO: Deletion" + nb + "5 and a variance of 9.33333" + NOTE + "\n"},
        {"nb{3,4}", "Insertion", 0, 2, 0.5, "INFO: Insertion" + nb + "3 and a variance of 4" + NOTE + "\n"},
        // A huge variance keeps one term, so that the mean stays the requested one.
        {"NB{1.5/100}", "Insertion", 0, 1, 1.0 / 3, "INFO: Insertion" + nb + "1.5 and a variance of 0.75" + NOTE + "\n"},
        {"POW{1.7/100}", "Insertion", 1, 1.7, 100, "INFO: Insertion" + pow + "1.7 and <max> of 100.\n"},
        {"pow{2}", "Deletion", 1, 2, -1, "INFO: Deletion" + pow + "2.\n"},
        {"LAV{1.5/50}", "Insertion", 2, 1.5, 50,
         "INFO: Insertion-size is generated from Lavalette distribution with parameter <a> of 1.5 and <max> of 50.\n"},
        {"lav{-0.5,3}", "Insertion", 2, -0.5, 3,
         "INFO: Insertion-size is generated from Lavalette distribution with parameter <a> of -0.5 and <max> of 3.\n"},
        {"GEO{4/2}", "Deletion", 3, 0.25, -1,
         std::string("In Geometric distribution, the variance could be computed from the mean. Thus, we ignore the "
                     "user-specified variance.\n") +
             "INFO: Deletion" + geo + "4 and a variance of 12" + NOTE + " \n"},
        {"geo{2}", "Insertion", 3, 0.5, -1, "INFO: Insertion" + geo + "2 and a variance of 2" + NOTE + " \n"},
        {"Nb{5}", "Insertion", 4, -1, -1, ""},
        {"Geo{2}", "Insertion", 4, -1, -1, ""},
        {"my_pool", "Insertion", 4, -1, -1, ""},
    };
    for (const Case &c : cases) {
        // The parser appends, so text left from the previous row would spoil the comparison.
        notes.clear();
        IndelDistribution d = parseIndelDis(c.text, c.event, notes);
        EXPECT_EQ(d.indel_dis_type, c.kind) << c.text;
        EXPECT_NEAR(d.param_1, c.first, 1e-15) << c.text;
        EXPECT_NEAR(d.param_2, c.second, 1e-15) << c.text;
        // Keywords count in all upper or all lower case. A mixed form such as Nb{5} is kept whole
        // as a pool name, while the built-in forms leave the name empty.
        EXPECT_EQ(d.user_defined_dis, c.kind == 4 ? std::string(c.text) : std::string()) << c.text;
        EXPECT_EQ(notes, c.info) << c.text;
    }
}

// A keyword at the start is enough to claim the text: power_law is reported as a malformed POW and
// not taken for a pool name. The variance limit is strict, so NB{5/4} fails because 4 is not
// greater than 5 - 1.
TEST_F(IndelSizes, BadTextsThrowTheirMessages) {
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"NB{5/4}", "<variance> must be greater than mean - 1"},
        {"NB{0.5}", "<mean> must not less than 1"},
        {"NB{0.5/3}", "<mean> must not less than 1"},
        {"NB{5", "Use NB{<mean>[/<variance>]}"},
        {"NB{x}", "Expecting floating-point number, but found \"x\" instead"},
        {"NB{}", "Expecting floating-point number, but found \"\" instead"},
        {"POW{1}", "<double_a> must be greater than 1"},
        {"POW{0.5/10}", "<double_a> must be greater than 1"},
        {"POW2", "Use POW{<double_a>[/<int_max>]}"},
        {"power_law", "Use POW{<double_a>[/<int_max>]}"},
        {"POW{", "Use POW{<double_a>[/<int_max>]}"},
        {"POW{2/0}", "<int_max> must be a positive integer"},
        {"LAV{1.5}", "Use LAV{<double_a>/<int_max>}"},
        {"LAV1.5/3", "Use LAV{<double_a>/<int_max>}"},
        {"LAV{1.5/0}", "<int_max> must be a positive integer"},
        {"GEO{0.5}", "<mean> must not less than 1"},
        {"GEO{3", "Use GEO{<mean>}"},
    };
    for (const Case &c : cases) {
        // Errors arrive as std::string; an exception of another type would miss the handler and
        // fail the whole test.
        try {
            parseIndelDis(c.text, "Insertion", notes);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const std::string &message) {
            EXPECT_EQ(message, c.message) << c.text;
        }
    }
    // A maximum that is not an integer ends the run through the integer reader.
    EXPECT_EXIT(parseIndelDis("POW{2/x}", "Insertion", notes), ::testing::ExitedWithCode(2),
                "Expecting integer, but found \"x\" instead");
}

TEST_F(IndelSizes, DrawsFollowTheirDefinitionsOnTheGlobalStream) {
    ReferenceStream ref(2718);
    // The samplers are interleaved on one stream, so one that takes a deviate too many or too few
    // upsets the comparisons after it as well.
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(random_int_nebin(3, 4.0 / 7), reference_nebin(3, 4.0 / 7, ref)) << i;
        double u = ref.positive();
        // The base is 1 - p, and 1 is added because sizes start there: u = 0.5 gives floor(2.41) +
        // 1 = 3. The from0 variant below leaves out the 1.
        ASSERT_EQ(random_int_geometric(0.25), 1 + (int)std::floor(std::log(u) / std::log(0.75))) << i;
        u = ref.positive();
        ASSERT_EQ(random_int_geometric_from0(0.6), (int)std::floor(std::log(u) / std::log(0.4))) << i;
        ASSERT_EQ(random_int_zipf(1.7, 100), reference_zipf(1.7, 100, ref)) << i;
        ASSERT_EQ(random_int_zipf(2.5, -1), reference_zipf(2.5, -1, ref)) << i;
        // These parameters exercise the redraws: a candidate is at most 5 only if u^-10 is below
        // 6, that is for u above about 0.84.
        ASSERT_EQ(random_int_zipf(1.1, 5), reference_zipf(1.1, 5, ref)) << i;
        ASSERT_EQ(random_int_lav(1.5, 50), reference_lav(1.5, 50, ref)) << i;
    }
    // Equal next deviates show that the last draws, too, consumed the expected number.
    EXPECT_EQ(random_double(), ref.next());

    // Degenerate parameters.
    for (int i = 0; i < 50; i++) {
        EXPECT_EQ(random_int_from_indel_distribution(parseIndelDis("NB{1}", "Insertion", notes)), 1);
        EXPECT_EQ(random_int_from_indel_distribution(parseIndelDis("GEO{1}", "Insertion", notes)), 1);
        EXPECT_EQ(random_int_from_indel_distribution(parseIndelDis("LAV{0.5/1}", "Insertion", notes)), 1);
        EXPECT_EQ(random_int_nebin(0, 0.5), 1);
    }
    // The reference stream did not follow the degenerate draws above, so the generator's own state
    // has to show that a deviate is taken.
    uint64_t before = randstream->state;
    EXPECT_EQ(random_int_lav(1.5, 0), 0);
    EXPECT_NE(randstream->state, before); // one deviate is drawn and discarded
}

TEST_F(IndelSizes, NegativeBinomialMeanAndUserPools) {
    IndelDistribution d = parseIndelDis("NB{5/10}", "Insertion", notes);
    double sum = 0;
    const int draws = 40000;
    for (int i = 0; i < draws; i++)
        sum += random_int_from_indel_distribution(d);
    // The variance is 9.33, so the standard error of the mean is about 3.06 / 200 = 0.015 and the
    // tolerance is more than six times that.
    EXPECT_NEAR(sum / draws, 5.0, 0.1);

    // Params is a singleton shared by the whole test program, so the pools are cleared before and
    // after use.
    Params::getInstance().distributions.clear();
    Params::getInstance().distributions["sizes"].random_numbers = "3.7 2.2";
    Params::getInstance().distributions["sizes"].pool_size = 2;
    IndelDistribution user = parseIndelDis("sizes", "Deletion", notes);
    for (int i = 0; i < 20; i++) {
        int size = random_int_from_indel_distribution(user);
        // Pool values are cut to integers, not rounded: 3.7 gives 3.
        EXPECT_TRUE(size == 3 || size == 2) << size;
    }
    Params::getInstance().distributions.clear();
}

TEST_F(IndelSizes, ZipfianMaximumThatIsNeverMetEndsTheRun) {
    // With a - 1 = 0.00001 a candidate is 1 only for u above about 0.999993, so nearly every
    // attempt exceeds the maximum and the draw has to give up.
    EXPECT_EXIT(random_int_zipf(1.00001, 1), ::testing::ExitedWithCode(2),
                "Cannot generate a random length which is not greater than 1 based on the Zipfian distribution "
                "with the parameter a = 1\\.00001\\. Please change either the parameter or the maximum value and "
                "try again!");
}

} // namespace

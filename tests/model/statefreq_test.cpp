/*
 * Checks how base frequency types are parsed from text, written as suffixes, and converted between
 * frequencies and free parameters. One table of tied types drives the suffix, read-back, count and
 * round-trip tests, so a new row is exercised by all four. The parameter tests force raw values
 * into a type's ties, derive parameters from them and convert these back, with the setters' return
 * value telling whether anything changed. Refusals arrive as thrown std::string messages and are
 * compared whole, while a failed distribution check ends the process and needs a death test.
 */
#include "model/statefreq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The tied groups of every type: equal digits are tied (RY, WS and MK tie pair sums).
struct TiedType {
    StateFreqType type;
    const char *digits; // canonical digit code; empty for the pair-sum types
    const char *suffix; // written suffix
};

// The written suffix can differ from the canonical digits while meaning the same grouping: 1222
// and 2111 both leave the first base alone and tie the other three. Digit positions follow the
// frequency order A, C, G, T.
const TiedType TIED_TYPES[] = {
    {FREQ_RY, "", "+FRY"},          {FREQ_WS, "", "+FWS"},          {FREQ_MK, "", "+FMK"},
    {FREQ_1112, "1112", "+F1112"},  {FREQ_1121, "1121", "+F1121"},  {FREQ_1211, "1211", "+F1211"},
    {FREQ_1222, "1222", "+F2111"},  {FREQ_1122, "1122", "+F1122"},  {FREQ_1212, "1212", "+F1212"},
    {FREQ_1221, "1221", "+F1221"},  {FREQ_1123, "1123", "+F1123"},  {FREQ_1213, "1213", "+F1213"},
    {FREQ_1231, "1231", "+F1231"},  {FREQ_1223, "1223", "+F2113"},  {FREQ_1232, "1232", "+F2131"},
    {FREQ_1233, "1233", "+F2311"}};

// Whether four frequencies obey the ties of a type and form a distribution.
void expectConforms(const TiedType &tied, const double *f) {
    EXPECT_NEAR(f[0] + f[1] + f[2] + f[3], 1.0, 1e-12) << tied.suffix;
    std::string digits = tied.digits;
    if (digits.empty()) {
        // Pairs summing to 1/2: RY (A+G), WS (A+T), MK (A+C).
        int partner = tied.type == FREQ_RY ? 2 : (tied.type == FREQ_WS ? 3 : 1);
        // One pair is enough: the total was checked above, so the other pair must also sum to 1/2.
        EXPECT_NEAR(f[0] + f[partner], 0.5, 1e-12) << tied.suffix;
        return;
    }
    // Compares every two positions with equal digits: 1212 checks 0 with 2 and 1 with 3, while
    // 1123 checks only 0 with 1.
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++)
            if (digits[i] == digits[j]) {
                EXPECT_NEAR(f[i], f[j], 1e-12) << tied.suffix << " " << i << j;
            }
}

TEST(StateFreqDigitsTest, CodesAreRenumberedCanonically) {
    // Digits are labels, renumbered by first appearance: in 9003 the 9 becomes 1, both zeros
    // become 2 and the 3 stays 3, giving 1223. Four equal digits mean equal frequencies, and four
    // different ones mean free estimation.
    struct Case {
        const char *code;
        StateFreqType type;
        const char *canonical;
    } cases[] = {{"1122", FREQ_1122, "1122"}, {"2211", FREQ_1122, "1122"}, {"5577", FREQ_1122, "1122"},
                 {"0000", FREQ_EQUAL, "1111"}, {"4321", FREQ_ESTIMATE, "1234"}, {"2113", FREQ_1223, "1223"},
                 {"9003", FREQ_1223, "1223"},  {"2111", FREQ_1222, "1222"},     {"2311", FREQ_1233, "1233"}};
    for (const Case &c : cases) {
        // The parser rewrites its argument, so it needs a modifiable copy, and the canonical text
        // can be compared only after the call.
        std::string code = c.code;
        EXPECT_EQ(parseStateFreqDigits(code), c.type) << c.code;
        EXPECT_EQ(code, c.canonical) << c.code;
    }
}

TEST(StateFreqDigitsTest, AnythingButFourDigitsThrowsTheUsage) {
    const std::string usage = "Use -f <c | o | u | q | ry | ws | mk | <digit><digit><digit><digit>>";
    // Two of these have four characters, so a check of the length alone would not pass.
    for (std::string code : {"123", "12345", "12a4", "", "+F12"}) {
        try {
            parseStateFreqDigits(code);
            ADD_FAILURE() << code;
        } catch (std::string &message) {
            EXPECT_EQ(message, usage) << code;
        }
    }
}

TEST(StateFreqStringTest, SuffixesOfEveryType) {
    EXPECT_EQ(freqTypeString(FREQ_UNKNOWN, PML::SEQ_DNA, true), "");
    EXPECT_EQ(freqTypeString(FREQ_MIXTURE, PML::SEQ_PROTEIN, true), "");
    EXPECT_EQ(freqTypeString(FREQ_USER_DEFINED, PML::SEQ_DNA, false), "+FU");
    EXPECT_EQ(freqTypeString(FREQ_USER_DEFINED, PML::SEQ_PROTEIN, false), "");
    EXPECT_EQ(freqTypeString(FREQ_USER_DEFINED, PML::SEQ_PROTEIN, true), "");
    EXPECT_EQ(freqTypeString(FREQ_EQUAL, PML::SEQ_DNA, false), "");
    // The last argument matters here: equal DNA frequencies are written only when it is true,
    // whereas for protein they are written even when it is false.
    EXPECT_EQ(freqTypeString(FREQ_EQUAL, PML::SEQ_DNA, true), "+FQ");
    EXPECT_EQ(freqTypeString(FREQ_EQUAL, PML::SEQ_PROTEIN, false), "+FQ");
    EXPECT_EQ(freqTypeString(FREQ_EMPIRICAL, PML::SEQ_DNA, false), "+F");
    EXPECT_EQ(freqTypeString(FREQ_ESTIMATE, PML::SEQ_DNA, false), "+FO");
    EXPECT_EQ(freqTypeString(FREQ_F1X4, PML::SEQ_CODON, false), "+F1X4");
    EXPECT_EQ(freqTypeString(FREQ_F3X4, PML::SEQ_CODON, false), "+F3X4");
    EXPECT_EQ(freqTypeString(FREQ_F3X4C, PML::SEQ_CODON, false), "+F3X4C");
    for (const TiedType &tied : TIED_TYPES)
        EXPECT_EQ(freqTypeString(tied.type, PML::SEQ_DNA, false), tied.suffix);
    try {
        freqTypeString(static_cast<StateFreqType>(25), PML::SEQ_DNA, false);
        ADD_FAILURE();
    } catch (std::string &message) {
        EXPECT_EQ(message, "Unrecoginzed freq_type in freqTypeString - can't happen");
    }
}

TEST(StateFreqStringTest, WrittenDigitSuffixesReadBackAsTheSameType) {
    for (const TiedType &tied : TIED_TYPES) {
        // The pair-sum types have no digit code to parse.
        if (!*tied.digits)
            continue;
        // Dropping the leading +F leaves bare digits, such as 2111, which must parse to FREQ_1222
        // again.
        std::string written = freqTypeString(tied.type, PML::SEQ_DNA, true).substr(2);
        EXPECT_EQ(parseStateFreqDigits(written), tied.type) << tied.suffix;
        EXPECT_EQ(parseStateFreqFromPlusF(std::string("GTR") + tied.suffix + "+G"), tied.type) << tied.suffix;
    }
}

TEST(StateFreqStringTest, PlusFSuffixesOfModelStrings) {
    // Several suffixes begin with another one: +F starts them all and +F3X4 starts +F3X4C, so the
    // longest match has to win. A model without +F gives FREQ_UNKNOWN.
    struct Case {
        const char *model;
        StateFreqType type;
    } cases[] = {{"GTR+F1X4", FREQ_F1X4}, {"GY+F3X4C", FREQ_F3X4C}, {"GY+F3X4+G", FREQ_F3X4},
                 {"HKY+FQ", FREQ_EQUAL},  {"HKY+FO+I", FREQ_ESTIMATE}, {"HKY+FU{0.1,0.2,0.3,0.4}", FREQ_USER_DEFINED},
                 {"HKY+FRY", FREQ_RY},    {"HKY+FWS", FREQ_WS},        {"HKY+FMK", FREQ_MK},
                 {"HKY+F+G", FREQ_EMPIRICAL}, {"HKY+G", FREQ_UNKNOWN}, {"HKY+F2113", FREQ_1223}};
    for (const Case &c : cases)
        EXPECT_EQ(parseStateFreqFromPlusF(c.model), c.type) << c.model;
}

TEST(StateFreqParamsTest, CountsOfTiedParameters) {
    // The count covers tied types only: FREQ_ESTIMATE gives 0 even though its conversions use
    // three parameters.
    EXPECT_EQ(nFreqParams(FREQ_ESTIMATE), 0);
    EXPECT_EQ(nFreqParams(FREQ_EMPIRICAL), 0);
    for (const TiedType &tied : TIED_TYPES) {
        std::string digits = tied.digits;
        int groups = 0;
        // Adds 1 for each digit that occurs: 1123 has three groups and so two parameters, 1222 has
        // two groups and one parameter.
        for (char g = '1'; g <= '4'; g++)
            groups += digits.find(g) != std::string::npos;
        // One free parameter per group beyond the first; RY, WS, MK have two.
        EXPECT_EQ(nFreqParams(tied.type), digits.empty() ? 2 : groups - 1) << tied.suffix;
    }
}

TEST(StateFreqParamsTest, ParametersAndFrequenciesRoundTripAndObeyTheTies) {
    const double raw[4] = {0.13, 0.29, 0.21, 0.37};
    for (const TiedType &tied : TIED_TYPES) {
        double freq[4] = {raw[0], raw[1], raw[2], raw[3]};
        forceFreqsConform(freq, tied.type);
        expectConforms(tied, freq);
        double params[3] = {0, 0, 0};
        paramsFromFreqs(params, freq, tied.type);
        // Starts from the conforming values, so the result can differ from them only through the
        // conversion itself.
        double again[4] = {freq[0], freq[1], freq[2], freq[3]};
        freqsFromParams(again, params, tied.type);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(again[i], freq[i], 1e-15) << tied.suffix;
        // Applying the same parameters once more changes nothing.
        EXPECT_FALSE(freqsFromParams(again, params, tied.type)) << tied.suffix;

        // Any parameters inside the bounds give conforming frequencies.
        double lower[3], upper[3];
        bool check[3];
        setBoundsForFreqType(lower, upper, check, 1e-4, tied.type);
        // No tied type has more than two parameters, so the loop clamps at most the first two
        // entries and the third stays unused.
        double inside[3] = {0.3, 0.6, 0.0};
        for (int i = 0; i < nFreqParams(tied.type); i++)
            inside[i] = std::min(std::max(inside[i], lower[i]), upper[i]);
        // True reports that the frequencies changed, which holds because these parameters differ
        // from the ones applied before.
        EXPECT_TRUE(freqsFromParams(again, inside, tied.type)) << tied.suffix;
        expectConforms(tied, again);
    }
}

TEST(StateFreqParamsTest, EstimatedDnaFrequenciesKeepTheLastOne) {
    double freq[4] = {0.1, 0.2, 0.3, 0.4};
    double params[3] = {0.25, 0.35, 0.15};
    EXPECT_TRUE(freqsFromParams(freq, params, FREQ_ESTIMATE));
    EXPECT_DOUBLE_EQ(freq[0], 0.25);
    EXPECT_DOUBLE_EQ(freq[1], 0.35);
    EXPECT_DOUBLE_EQ(freq[2], 0.15);
    // The four values now sum to 1.15: the conversion neither rescales them nor recomputes the
    // last one.
    EXPECT_DOUBLE_EQ(freq[3], 0.4);
    double out[3];
    paramsFromFreqs(out, freq, FREQ_ESTIMATE);
    EXPECT_DOUBLE_EQ(out[2], 0.15);
    // The counted and fixed types are left alone.
    for (StateFreqType type : {FREQ_USER_DEFINED, FREQ_EQUAL, FREQ_EMPIRICAL})
        EXPECT_FALSE(freqsFromParams(freq, params, type));
}

TEST(StateFreqParamsTest, ForcingRyTies) {
    double freq[4] = {0.1, 0.2, 0.3, 0.4};
    forceFreqsConform(freq, FREQ_RY);
    // Each pair is scaled to 1/2 with its inner ratio kept: A+G is 0.4, so 0.1 becomes 0.1 * 0.5 /
    // 0.4 = 0.125, and C+T is 0.6, so 0.2 becomes 0.2 / 1.2.
    EXPECT_NEAR(freq[0], 0.125, 1e-12);
    EXPECT_NEAR(freq[1], 0.2 / 1.2, 1e-12);
    EXPECT_NEAR(freq[2], 0.375, 1e-12);
    EXPECT_NEAR(freq[3], 0.4 / 1.2, 1e-12);
}

TEST(StateFreqParamsTest, BoundsWithTheDefaultMinimum) {
    double lower[3], upper[3];
    bool check[3] = {false, false, false};
    setBoundsForFreqType(lower, upper, check, 1e-4, FREQ_1123);
    // The tied pair needs twice the minimum, and its upper bound leaves one minimum for each of
    // the other two bases.
    EXPECT_NEAR(lower[0], 2e-4, 1e-18);
    EXPECT_NEAR(upper[0], 1 - 2e-4, 1e-15);
    // The minimum is divided by the largest share the tied pair can leave, 1 - 2e-4, giving about
    // 1.0002e-4; the upper bound is 1 minus that.
    EXPECT_NEAR(lower[1], 1e-4 / (1 - 2e-4), 1e-18);
    EXPECT_NEAR(upper[1], 0.99989998, 1e-8);
    EXPECT_TRUE(check[0] && check[1]);
    setBoundsForFreqType(lower, upper, check, 1e-4, FREQ_1222);
    // Three tied bases need three minimums, and the upper bound leaves one for the single base.
    EXPECT_NEAR(lower[0], 3e-4, 1e-18);
    EXPECT_NEAR(upper[0], 0.9999, 1e-15);
    setBoundsForFreqType(lower, upper, check, 1e-4, FREQ_ESTIMATE);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(lower[i], 1e-4);
        EXPECT_EQ(upper[i], 1.0);
        // The first call set two of these flags to true, so they must be cleared, not just left
        // untouched.
        EXPECT_FALSE(check[i]);
    }
}

TEST(StateFreqParamsTest, UnknownTypesAreRefused) {
    for (int value : {0, 5, 6, 7, 8, 25}) {
        StateFreqType type = static_cast<StateFreqType>(value);
        double freq[4] = {0.25, 0.25, 0.25, 0.25}, params[3] = {0.5, 0.5, 0.5}, lower[3], upper[3];
        bool check[3];
        // Returns the thrown text, or a marker that matches no expected message, so a call that
        // fails to throw shows up as a mismatch.
        auto message_of = [](auto call) {
            try {
                call();
            } catch (std::string &message) {
                return message;
            }
            return std::string("no throw");
        };
        EXPECT_EQ(message_of([&] { freqsFromParams(freq, params, type); }),
                  "Unrecognized freq_type in freqsFromParams - can't happen");
        EXPECT_EQ(message_of([&] { paramsFromFreqs(params, freq, type); }),
                  "Unrecognized freq_type in paramsFromFreqs - can't happen");
        EXPECT_EQ(message_of([&] { setBoundsForFreqType(lower, upper, check, 1e-4, type); }),
                  "Unrecognized freq_type in setBoundsForFreqType - can't happen");
        EXPECT_EQ(message_of([&] { forceFreqsConform(freq, type); }),
                  "Unrecognized freq_type in forceFreqsConform - can't happen");
    }
}

TEST(StateFreqParamsDeathTest, FrequenciesThatAreNoDistributionFailTheCheck) {
    // Each value lies between 0 and 1, but they sum to 2.
    double freq[4] = {0.5, 0.5, 0.5, 0.5};
    // The statement runs in a child process, so its abort does not end the test program. The
    // expected text is a regular expression, hence the escaped brackets, and needs to match only
    // part of the error output.
    EXPECT_DEATH(forceFreqsConform(freq, FREQ_USER_DEFINED), "base_freq\\[0\\]>=0");
}

} // namespace

// The library's parsing, formatting, string and stream helpers, its parameter builder and
// the effectiveness test.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "verrin/ferrow/ferrow.h"
#include "verrin/utils/params.h"
#include "verrin/utils/tools.h"
#include "tests/tools/write_recorder.h"

namespace verrin {
namespace {

// Runs f and returns the text of the std::invalid_argument it throws, so a test can compare whole
// messages with EXPECT_EQ. An exception of an unrelated type is not caught here and fails the
// calling test. If f returns normally the result is a placeholder that equals none of the expected
// messages, so a missing throw shows up as a readable mismatch.
template <typename F>
std::string thrown_text(F f) {
    try {
        f();
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(VerrinTools, AFatalErrorIsThrownAndWrittenByWhoeverRunsTheLibrary) {
    // the library itself ends nothing: the error leaves with its message and status 2
    std::string message = "(nothing thrown)";
    // Starts at a value that neither a failed run (2) nor a finished one (0) reports, so a catch
    // block that never ran cannot pass unnoticed.
    int status = -1;
    try {
        outError("first line\nsecond line\n");
    } catch (const MorvaneError &error) {
        message = error.message();
        status = error.status();
    }
    EXPECT_EQ(message, "first line\nsecond line\n");
    EXPECT_EQ(status, 2);
    // the entry writes it as the library writes a message that does not end the run
    testing::internal::CaptureStderr();
    // With false as second argument outError writes and returns instead of throwing. The captured
    // text then serves as the reference for reportError below, which ties the two outputs
    // together.
    outError("first line\nsecond line\n", false);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "ERROR: first line\nERROR: second line\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(reportError(MorvaneError(message)), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), written);
    testing::internal::CaptureStderr();
    // A finished run travels as the same exception type, but yields status 0 and leaves stderr
    // empty.
    EXPECT_EQ(reportError(MorvaneError::finished()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// An error of several lines reaches the console in one write, every line marked.
TEST(VerrinTools, AnErrorOfSeveralLinesReachesTheConsoleInOneWrite) {
    WriteRecorder recorder;
    // rdbuf installs the recorder and returns the previous buffer. That buffer has to go back
    // before the recorder is destroyed at the end of the test, or std::cerr would keep a dangling
    // pointer.
    std::streambuf *console = std::cerr.rdbuf(&recorder);
    outError("first line\nsecond line\n", false);
    std::cerr.rdbuf(console);
    // Comparing the list of writes, not the joined text, is what proves the single write: the same
    // characters sent in two pieces would give two elements.
    EXPECT_EQ(recorder.writes, std::vector<std::string>{"ERROR: first line\nERROR: second line\n"});
}

TEST(VerrinTools, IntegerParsersQuoteTheOffendingText) {
    EXPECT_EQ(thrown_text([] { convert_int("12abc"); }), "Expecting integer, but found \"12abc\" instead");
    int end_pos = -1;
    // The overload with end_pos accepts trailing text and reports where reading stopped: "12"
    // takes indexes 0 and 1, so end_pos is 2. The overload without it demands that the whole text
    // be a number.
    EXPECT_EQ(convert_int("12abc", end_pos), 12);
    EXPECT_EQ(end_pos, 2);
    EXPECT_EQ(convert_int("0"), 0);
    EXPECT_EQ(convert_int("  -7"), -7);
    EXPECT_EQ(thrown_text([] { convert_int(""); }), "Expecting integer, but found \"\" instead");
    EXPECT_EQ(convert_int64("123456789012"), 123456789012LL);
    EXPECT_EQ(thrown_text([] { convert_int64("1x"); }), "Expecting large integer, but found \"1x\" instead");
    std::vector<int> numbers;
    // After 1 and 2 are read, the remaining text is ",3", which does not start with a digit. The
    // message quotes everything from that point, not just the empty field.
    EXPECT_EQ(thrown_text([&] { convert_int_vec("1,2,,3", numbers); }), "Expecting integer, but found \",3\" instead");
    // The vector was already passed to the failed call; a successful call must leave its own
    // values and nothing from before.
    convert_int_vec("4,5,6", numbers);
    EXPECT_EQ(numbers, (std::vector<int>{4, 5, 6}));
    // values beyond the type are refused, not wrapped (2^32 + 1 would be 1)
    EXPECT_EQ(convert_int("2147483647"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so the plain negative
    // literal would have a wider type.
    EXPECT_EQ(convert_int("-2147483648"), -2147483647 - 1);
    // The middle two texts lie one step outside the int range on either side. The last one exceeds
    // 64 bits as well, so a range check made after reading into a wider integer would not be
    // enough by itself.
    for (const char *text : {"4294967297", "2147483648", "-2147483649", "99999999999999999999"})
        EXPECT_EQ(thrown_text([&] { convert_int(text); }), std::string("Expecting integer, but found \"") + text + "\" instead");
    EXPECT_EQ(thrown_text([&] { convert_int("4294967297", end_pos); }), "Expecting integer, but found \"4294967297\" instead");
    EXPECT_EQ(thrown_text([&] { convert_int_vec("1,4294967297", numbers); }),
              "Expecting integer, but found \"4294967297\" instead");
    EXPECT_EQ(convert_int64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(thrown_text([] { convert_int64("9223372036854775808"); }),
              "Expecting large integer, but found \"9223372036854775808\" instead");
}

TEST(VerrinTools, RealNumberParsersRefuseInfinityButKeepNaN) {
    // The largest double is about 1.8e308, so this text would overflow to infinity.
    EXPECT_EQ(thrown_text([] { convert_real_number("1e999"); }),
              "Expecting floating-point number, but found \"1e999\" instead");
    // NaN differs from itself, so EXPECT_EQ could not confirm it.
    EXPECT_TRUE(std::isnan(convert_real_number("nan")));
    EXPECT_EQ(convert_real_number("0.25"), 0.25);
    EXPECT_EQ(thrown_text([] { convert_real_number("0.25x"); }),
              "Expecting floating-point number, but found \"0.25x\" instead");
    std::vector<double> values;
    convert_real_number_vec("0.5;1.5", values, ';');
    EXPECT_EQ(values, (std::vector<double>{0.5, 1.5}));
    // convert_real_numbers allocates the array and hands it to the caller, who releases it with
    // delete[]. No count comes back, so the caller must know how many numbers the text holds.
    double *array = nullptr;
    convert_real_numbers(array, "1.0 2.5 -3");
    EXPECT_EQ(array[0], 1.0);
    EXPECT_EQ(array[1], 2.5);
    EXPECT_EQ(array[2], -3.0);
    delete[] array;
    EXPECT_TRUE(is_number("1e5"));
    EXPECT_FALSE(is_number("inf"));
    EXPECT_FALSE(is_number(""));
    EXPECT_FALSE(is_number("1a"));
}

TEST(VerrinTools, RangesSetOnlyTheGivenBounds) {
    // The value -1 marks a bound that has not been written: a single number sets just the upper
    // bound, and the other two must still be -1 afterwards.
    int lower = -1, upper = -1, step = -1;
    convert_range("5", lower, upper, step);
    EXPECT_EQ(lower, -1);
    EXPECT_EQ(upper, 5);
    EXPECT_EQ(step, -1);
    convert_range("1:10:2", lower, upper, step);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 10);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(thrown_text([&] { convert_range("1:x", lower, upper, step); }),
              "Expecting integer, but found \"x\" instead");
    double dl = 0, du = 0, ds = 0;
    convert_range("0.5:1.5", dl, du, ds);
    EXPECT_EQ(dl, 0.5);
    EXPECT_EQ(du, 1.5);
    EXPECT_EQ(thrown_text([&] { convert_range("0.5:y", dl, du, ds); }),
              "Expecting floating-point number, but found \"y\" instead");
    std::vector<std::string> pieces;
    // A trailing separator opens one more piece, which is empty, so two commas give three pieces.
    convert_string_vec("a,b,", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", ""}));
}

TEST(VerrinTools, FormattingAndStrings) {
    EXPECT_EQ(convertDoubleToString(0.25), "0.25");
    EXPECT_EQ(convertDoubleToString(1e-7), "1e-07");
    EXPECT_EQ(convertDoubleToString(1.0 / 3, 3), "0.333");
    // 3725.9 is 3600 + 2 * 60 + 5.9, and the fraction is cut off, not rounded. In the same way
    // 59.99 stays at 59 seconds and does not carry into a minute.
    EXPECT_EQ(convert_time(3725.9), "1h:2m:5s");
    EXPECT_EQ(convert_time(59.99), "0h:0m:59s");
    std::string blanks = " \t\r\n ";
    trimString(blanks);
    EXPECT_EQ(blanks, "");
    std::string padded = "\t a b \n";
    trimString(padded);
    EXPECT_EQ(padded, "a b");
    std::string name = "a b";
    // The return value tells whether the name had to be changed; a name made up of permitted
    // characters returns false and stays as it was.
    EXPECT_TRUE(renameString(name));
    EXPECT_EQ(name, "a_b");
    std::string safe = "x.y-z/1|_";
    EXPECT_FALSE(renameString(safe));
    EXPECT_EQ(safe, "x.y-z/1|_");
    std::string text = "aXbX";
    // Just the first occurrence is replaced. An empty search text matches at position 0, so the
    // next call inserts at the front.
    replaceSubStr(text, "X", "YY");
    EXPECT_EQ(text, "aYYbX");
    replaceSubStr(text, "", "<");
    EXPECT_EQ(text, "<aYYbX");
    EXPECT_TRUE(iEquals("Ref", "rEF"));
    EXPECT_FALSE(iEquals("Ref", "Refs"));
}

TEST(VerrinTools, SafeGetlineEndsLinesAtAnyTerminator) {
    // The text mixes terminators: "\r\n" must count as one, or an empty line would appear between
    // a and b, and the last line has none.
    std::istringstream in("a\r\nb\rc");
    std::string line;
    // The loop stores a line only while eof is not set. For "c" to be collected, safeGetline must
    // return an unterminated last line without eof and raise it on the following call, unlike
    // std::getline.
    std::vector<std::string> lines;
    while (!safeGetline(in, line).eof()) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(in.eof());
    // The stream is at its end here; it must be both cleared and rewound for "a" to be read again.
    resetStream(in);
    ASSERT_TRUE(safeGetline(in, line));
    EXPECT_EQ(line, "a");
}

TEST(VerrinTools, FrequenciesAreNormalisedFromAnIndex) {
    // Three entries from index 1 sum to 1 + 1 + 2 = 4, giving 0.25, 0.25 and 0.5. The 9 in front
    // lies outside the range and must neither count nor change.
    double freqs[5] = {9, 1, 1, 2, 0};
    normalize_frequencies_from_index(freqs, 3, 1);
    EXPECT_EQ(freqs[0], 9);
    EXPECT_DOUBLE_EQ(freqs[1], 0.25);
    EXPECT_DOUBLE_EQ(freqs[3], 0.5);
    // A sum of zero cannot be divided by, so the call throws instead of filling the array with
    // NaN.
    double zeros[2] = {0, 0};
    EXPECT_THROW(normalize_frequencies_from_index(zeros, 2, 0), std::logic_error);
}

TEST(VerrinParams, BuilderValidatesAndHandsOverOnce) {
    struct Case {
        std::function<void(ParamsBuilder &)> set;
        const char *message;
    };
    // Each setter is paired with the message it must give. The NaN case matters because NaN
    // compares false with everything: a check written as "value <= 0" would let it through.
    const std::vector<Case> cases = {
        {[](ParamsBuilder &b) { b.withThreshProb(0); }, "threshold_prob must be positive"},
        {[](ParamsBuilder &b) { b.withThreshProb(std::nan("")); }, "threshold_prob must be positive"},
        {[](ParamsBuilder &b) { b.withMinBlengthFactor(-1); }, "min_blength_factor must be positive"},
        {[](ParamsBuilder &b) { b.withMaxBlengthFactor(0); }, "max_blength_factor must be positive"},
        {[](ParamsBuilder &b) { b.withFixedMinBlength(0); }, "fixed_min_blength must be positive"},
        {[](ParamsBuilder &b) { b.withMutationUpdatePeriod(-3); }, "mutation_update_period must be positive"},
        {[](ParamsBuilder &b) { b.withNumTreeTraversal(0); }, "num_tree_traversal must be positive"},
        {[](ParamsBuilder &b) { b.withSPRThresh(-0.5); }, "SPR_thresh must be positive"},
        {[](ParamsBuilder &b) { b.withStopTreeSearchThresh(0); }, "stop_search_thresh must be positive"},
    };
    for (const Case &c : cases) {
        ParamsBuilder builder;
        EXPECT_EQ(thrown_text([&] { c.set(builder); }), c.message);
        // A refused value must leave the builder usable and its parameters at their defaults.
        std::unique_ptr<Params> params = builder.build();
        EXPECT_EQ(params->threshold_prob, 1e-8) << c.message;
        EXPECT_EQ(params->mutation_update_period, 25) << c.message;
        EXPECT_EQ(params->SPR_thresh, -0.1) << c.message;
    }
    ParamsBuilder builder;
    builder.withRandomSeed(42).withThreshProb(1e-6).withSPRThresh(0.5).withMutationUpdatePeriod(7);
    std::unique_ptr<Params> params = builder.build();
    ASSERT_TRUE(params);
    EXPECT_EQ(params->random_seed, 42u);
    EXPECT_EQ(params->threshold_prob, 1e-6);
    // The SPR search reads the threshold on the scale of (negative) placement costs.
    EXPECT_EQ(params->SPR_thresh, -0.5);
    EXPECT_EQ(params->mutation_update_period, 7);
    EXPECT_EQ(params->tree_format_str, "BIN");
    EXPECT_EQ(params->output_aln_format_str, "FERROW");
    // The first build gave away ownership of the parameters, so a second one returns an empty
    // pointer.
    EXPECT_FALSE(builder.build());
}

// Builds a reference of the given length filled with state 0, and one sequence per count, named
// s0, s1 and so on. Counts {30, 30, 1} give sequences with 30, 30 and 1 mutations, whose second
// argument runs up from 0.
Alignment alignment_with_mutation_counts(size_t length, const std::vector<int> &counts) {
    Alignment aln;
    aln.ref_seq.assign(length, 0);
    for (size_t k = 0; k < counts.size(); ++k) {
        aln.data.emplace_back("s" + std::to_string(k));
        for (int m = 0; m < counts[k]; ++m) aln.data.back().emplace_back(1, m);
    }
    return aln;
}

TEST(VerrinParams, EffectivenessStopsAtTheDecidingSample) {
    EXPECT_TRUE(isEffective(alignment_with_mutation_counts(1000, {0, 0, 0}), 0.067, 0.02));
    // max_mutations 67 and a budget of 60: the budget reaches exactly 0 and then goes below.
    EXPECT_TRUE(isEffective(alignment_with_mutation_counts(1000, {30, 30, 0}), 0.067, 0.02));
    // The budget is 0.02 * 1000 * 3 = 60 mutations over all samples; 30 + 30 + 1 = 61 exceeds it
    // by one.
    EXPECT_FALSE(isEffective(alignment_with_mutation_counts(1000, {30, 30, 1}), 0.067, 0.02));
    EXPECT_TRUE(isEffective(alignment_with_mutation_counts(1000, {67, 0, 0}), 0.067, 0.03));
    // The budget is 0.06 * 1000 * 3 = 180 here, so the refusal can come only from the limit of 67
    // for a single sample.
    EXPECT_FALSE(isEffective(alignment_with_mutation_counts(1000, {68, 0, 0}), 0.067, 0.06));
    EXPECT_EQ(thrown_text([] { isEffective(alignment_with_mutation_counts(1000, {0, 0}), 0.067, 0.02); }),
              "Empty alignment or the number of sequences is less than 3!");
    EXPECT_EQ(thrown_text([] { isEffective(alignment_with_mutation_counts(0, {0, 0, 0}), 0.067, 0.02); }),
              "Empty reference genome!");
    EXPECT_EQ(thrown_text([] { isEffective(alignment_with_mutation_counts(10, {0, 0, 0}), 0.01, 0.02); }),
              "max_subs_per_site must not be fewer than mean_subs_per_site!");
}

TEST(VerrinParams, ThreadSettingReportsAndRefusesTooManyThreads) {
    const int cores = omp_get_num_procs();
    EXPECT_EQ(countPhysicalCPUCores(), cores);
    // verbose_mode outlives this test, so it is saved here and put back after the last
    // setNumThreads call.
    const int saved_verbose = verbose_mode;
    verbose_mode = VB_MIN;
    testing::internal::CaptureStdout();
    setNumThreads(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "OpenMP: auto-detect threads (" + std::to_string(cores) + " CPU cores detected)\n");
    testing::internal::CaptureStdout();
    // One above the core count is the smallest number that must be refused, whatever machine runs
    // the test.
    EXPECT_EQ(thrown_text([&] { setNumThreads(cores + 1); }),
              "\nYou have specified more threads than CPU cores available!");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    setNumThreads(1);
    verbose_mode = saved_verbose;
    EXPECT_EQ(getVersion(), "Verrin 1.1.0");
    EXPECT_EQ(getCitations(), "To be updated...");
}

} // namespace
} // namespace verrin

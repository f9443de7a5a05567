/*
 * Checks the error, warning and assertion reports, the number and text parsers, the file helpers
 * and the numeric helpers declared in utils/tools.h. Calls that end the process run inside death
 * tests, in a child process whose exit code and standard error are matched, while calls that
 * return are checked here, with their output captured where the text matters. Parsers that throw a
 * std::string go through thrown_text, which turns the throw into a value to compare. The file
 * tests share a fixture that gives each of them a fresh temporary folder and removes it
 * afterwards. State that outlives a test, such as the Params singleton and the buffer of std::cin,
 * is saved and put back by the test that changes it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "utils/params.h"
#include "tests/tools/temporary_folder.h"
#include "utils/tools.h"

// Before the log starts (command-line errors) standard error adds no prefix of its own: the
// message gets "ERROR: " here, and only once when it brings one itself.
TEST(OutError, FatalErrorExitsWithCodeTwo) {
    // The two texts are joined with nothing between them, so the blank after "found" has to come
    // from the caller.
    EXPECT_EXIT(outError("File not found ", "missing.phy"), ::testing::ExitedWithCode(2),
                "^ERROR: File not found missing.phy\n$");
    // All leading copies of the prefix collapse into one; the anchors ^ and $ make a second copy
    // or further output fail the match.
    EXPECT_EXIT(outError("ERROR: ERROR: Taxon x is unknown"), ::testing::ExitedWithCode(2),
                "^ERROR: Taxon x is unknown\n$");
}

TEST(OutError, NonFatalErrorReturns) {
    // The call runs in this process, so reaching the next lines at all shows that passing false
    // makes outError return.
    testing::internal::CaptureStderr();
    outError("just a note", false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: just a note\n");
}

TEST(OutError, GivenValuesOutOfRangeNameValueAndModel) {
    // A condition that holds must return silently; an exit here would end the whole test program,
    // not just this test.
    check_given_value(true, "Gamma shape", 0.5, "+G4{0.5}", "at most 1000");
    // The last argument completes the phrase "must be ...", and the value itself is printed, here
    // as nan.
    EXPECT_EXIT(check_given_value(false, "Gamma shape", std::nan(""), "+G4{nan}", "a number"),
                ::testing::ExitedWithCode(2), "^ERROR: Gamma shape nan in \\+G4\\{nan\\} must be a number\n$");
}

TEST(OutWarning, GoesToStandardOutput) {
    testing::internal::CaptureStdout();
    outWarning(std::string("careful"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: careful\n");
}

TEST(Assertion, ReportNamesBaseFileLineFunctionAndCondition) {
    // The folders are cut from the path, so the report starts with c.cpp; a path without a slash,
    // as in the next check, stays whole.
    EXPECT_DEATH(_my_assert("x > 0", "int f(int)", "/a/b/c.cpp", 17),
                 "^c\\.cpp:17: int f\\(int\\): Assertion `x > 0' failed\\.\n");
    EXPECT_DEATH(_my_assert("y", "void g()", "plain.cpp", 3), "^plain\\.cpp:3: void g\\(\\): Assertion `y' failed\\.");
}

TEST(Assertion, MacroPassesConditionTextAndAbortsOnlyWhenFalse) {
    int calls = 0;
    // The increment exposes a macro that uses its argument twice: a second evaluation would leave
    // calls at 2 and fail the next line.
    ASSERT(++calls == 1); // the condition is evaluated once
    EXPECT_EQ(calls, 1);
    // With calls at 1 the condition is 2 == 3, so the child aborts. The plus sign is escaped
    // because the expected text is a regular expression.
    EXPECT_DEATH(ASSERT(calls + 1 == 3), "tools_test\\.cpp:[0-9]+: .*: Assertion `calls \\+ 1 == 3' failed\\.");
}

TEST(StackTrace, WrittenOnThreadZeroOnly) {
    std::ostringstream on_main;
    print_stacktrace(on_main);
    std::string main_text = on_main.str();
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    ASSERT_EQ(main_text.rfind("STACK TRACE FOR DEBUGGING:\n", 0), 0u) << main_text;
    // Every frame line is its number, three blanks and a name.
    std::istringstream lines(main_text.substr(std::strlen("STACK TRACE FOR DEBUGGING:\n")));
    std::string line;
    int frames = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+   .+"))) << line;
        frames++;
    }
    // An empty trace would pass the loop above without checking a single line, hence the lower
    // bound.
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, 63);

    // The start value tells a worker that wrote nothing from one that never ran: if the region
    // gets only one thread, this text stays and the final check fails.
    std::string worker_text = "not written";
#pragma omp parallel num_threads(2)
    {
        // Only thread 1 assigns worker_text, and the barrier at the end of the region completes
        // that write before the main thread reads it.
        if (omp_get_thread_num() == 1) {
            std::ostringstream on_worker;
            print_stacktrace(on_worker, 63);
            worker_text = on_worker.str();
        }
    }
    EXPECT_EQ(worker_text, "");
}

// A pragma cannot stand inside a macro argument, so the worker's call lives here.
static void out_of_memory_on_worker_thread() {
#pragma omp parallel num_threads(2)
    {
        // Thread 1 ends the whole process here, with the message but no trace, since it is not
        // thread 0.
        if (omp_get_thread_num() == 1)
            outError(std::string("Not enough memory!"));
    }
}

TEST(OutError, OutOfMemoryComesWithTraceOnThreadZeroOnly) {
    // Other tests start OpenMP threads; a re-executed child is safe where a fork is not.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The middle group accepts any number of frame lines, because their count and names depend on
    // the build.
    EXPECT_EXIT(outError(ERR_NO_MEMORY), ::testing::ExitedWithCode(2),
                "^STACK TRACE FOR DEBUGGING:\n(.*\n)*ERROR: Not enough memory!\n$");
    // The anchor at the start rules out any trace text in front of the message.
    EXPECT_EXIT(out_of_memory_on_worker_thread(), ::testing::ExitedWithCode(2), "^ERROR: Not enough memory!\n$");
}

// ---------------------------------------------------------------------------------------
// Number parsers
// ---------------------------------------------------------------------------------------

TEST(ConvertInt, WholeTextMustBeOneIntegerInRange) {
    // A leading blank and a plus sign are accepted, and both ends of the int range must come
    // through unchanged.
    const std::vector<std::pair<const char *, int>> good = {
        {"0", 0}, {" 7", 7}, {"-12", -12}, {"+3", 3}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}};
    for (const auto &c : good)
        EXPECT_EQ(convert_int(c.first), c.second) << c.first;
    // These cover empty text, a trailing blank, a fraction, one step beyond each int limit and a
    // number too long even for 64 bits. The message becomes part of a pattern, so a backslash is
    // put before special characters: 1.5 is searched as 1\.5.
    for (const char *bad : {"", "x", "5 ", "1.5", "2147483648", "-2147483649", "99999999999999999999"})
        EXPECT_EXIT(convert_int(bad), ::testing::ExitedWithCode(2),
                    "^ERROR: Expecting integer, but found \"" + std::regex_replace(bad, std::regex("[.+]"), "\\$&") +
                        "\" instead\n$")
            << bad;
}

// Runs the parser and returns the text it threw ("" when it did not throw).
template <typename F> std::string thrown_text(F parse) {
    // Only a std::string is caught; any other exception leaves the function and fails the test.
    // The texts expected by the callers are not empty, so a parser that fails to throw cannot pass
    // by returning "".
    try {
        parse();
    } catch (const std::string &text) {
        return text;
    }
    return "";
}

TEST(ConvertInt, WithEndReportsConsumedCharactersAndThrows) {
    // The form with an end argument throws where the form without it exits with code 2. Starting
    // at -1, which no successful parse reports, shows that the call sets the value.
    int end = -1;
    EXPECT_EQ(convert_int("12abc", end), 12);
    EXPECT_EQ(end, 2);
    // Skipped blanks count as consumed: two blanks, the sign and the digit give 4, the index of
    // the comma.
    EXPECT_EQ(convert_int("  -4,", end), -4);
    EXPECT_EQ(end, 4);
    EXPECT_EQ(thrown_text([&] { convert_int("abc", end); }), "Expecting integer, but found \"abc\" instead");
    // The number is above 2147483647, so it is refused although digits were read, and the message
    // quotes the whole text including the x.
    EXPECT_EQ(thrown_text([&] { convert_int("3000000000x", end); }),
              "Expecting integer, but found \"3000000000x\" instead");
}

TEST(ConvertInt64, ReadsLargeValuesAndRejectsBadOrOutOfRangeText) {
    EXPECT_EQ(convert_int64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(convert_int64("-5000000000"), -5000000000LL);
    int end = -1;
    EXPECT_EQ(convert_int64("5000000000;", end), 5000000000LL);
    // Ten digits are consumed, which leaves end at the semicolon.
    EXPECT_EQ(end, 10);
    EXPECT_EQ(thrown_text([] { convert_int64("12x"); }), "Expecting large integer , but found \"12x\" instead");
    // One more than INT64_MAX; the negative case below is one less than INT64_MIN. Both must be
    // refused rather than clamped to the limit.
    EXPECT_EQ(thrown_text([] { convert_int64("9223372036854775808"); }),
              "Expecting large integer , but found \"9223372036854775808\" instead");
    EXPECT_EQ(thrown_text([&] { convert_int64("q", end); }), "Expecting large integer, but found \"q\" instead");
    EXPECT_EQ(thrown_text([&] { convert_int64("-9223372036854775809", end); }),
              "Expecting large integer, but found \"-9223372036854775809\" instead");
}

TEST(ConvertDouble, FiniteNumbersOnly) {
    // Exact comparison is right here, since the parser and the compiler should round the same
    // decimal text to the same double.
    const std::vector<std::pair<const char *, double>> good = {
        {"2.5", 2.5}, {" -1e-3", -1e-3}, {"0", 0.0}, {"1E+2", 100.0}, {".25", 0.25}};
    for (const auto &c : good)
        EXPECT_EQ(convert_double(c.first), c.second) << c.first;
    // 1e999 is well formed but overflows a double to infinity, so it is refused just like a
    // spelled-out inf.
    for (const char *bad : {"", "x", "1e999", "-1e999", "inf", "2.5x", "2.5 "})
        EXPECT_EQ(thrown_text([&] { convert_double(bad); }),
                  std::string("Expecting floating-point number, but found \"") + bad + "\" instead");
    int end = -1;
    EXPECT_EQ(convert_double("2.5x", end), 2.5);
    EXPECT_EQ(end, 3);
    EXPECT_EQ(thrown_text([&] { convert_double("-inf:", end); }),
              "Expecting floating-point number, but found \"-inf:\" instead");
}

TEST(ConvertRange, IntegerPartsNotGivenKeepTheirDefaults) {
    struct Case {
        const char *text;
        int lower, upper, step;
    };
    // Defaults 1, 100, 5 before every call.
    const std::vector<Case> good = {{"10", 1, 10, 5}, {"2:10", 2, 10, 5}, {"2:10:2", 2, 10, 2}, {"-3:-1:1", -3, -1, 1}};
    // A single number is the upper bound, not the lower one: "10" gives 1, 10, 5. Two numbers set
    // lower and upper, and a third sets the step.
    for (const auto &c : good) {
        int lower = 1, upper = 100, step = 5;
        convert_range(c.text, lower, upper, step);
        EXPECT_EQ(lower, c.lower) << c.text;
        EXPECT_EQ(upper, c.upper) << c.text;
        EXPECT_EQ(step, c.step) << c.text;
    }
    // The second text is what the message must quote: the rest of the input from the part that
    // failed, not the whole input. In "2:10:2:1" the step has to end the text, so "2:1" is
    // reported; "2:10:" fails on the empty text after its last colon.
    const std::vector<std::pair<const char *, const char *>> bad = {
        {"2:x", "x"}, {"2;10", "2;10"}, {"", ""}, {"2:10:2:1", "2:1"}, {"2:10:", ""},
        {"2:3x", "3x"}, {"5000000000", "5000000000"}, {"1:5000000000", "5000000000"}};
    for (const auto &c : bad) {
        int lower = 1, upper = 100, step = 5;
        EXPECT_EQ(thrown_text([&] { convert_range(c.first, lower, upper, step); }),
                  std::string("Expecting integer, but found \"") + c.second + "\" instead")
            << c.first;
    }
}

TEST(ConvertRange, DoubleForm) {
    double lower = 0.1, upper = 9.0, step = 0.5;
    convert_range("0.5:1.5:0.25", lower, upper, step);
    EXPECT_EQ(lower, 0.5);
    EXPECT_EQ(upper, 1.5);
    EXPECT_EQ(step, 0.25);
    // The call above replaced all three values, so the defaults are set again before testing that
    // lower and step are left alone.
    lower = 0.1, upper = 9.0, step = 0.5;
    convert_range("2e1", lower, upper, step);
    EXPECT_EQ(lower, 0.1);
    EXPECT_EQ(upper, 20.0);
    EXPECT_EQ(step, 0.5);
    EXPECT_EQ(thrown_text([&] { convert_range("1:1e999", lower, upper, step); }),
              "Expecting floating-point number, but found \"1e999\" instead");
    // A comma does not separate the parts of a range, so the text fails as one number and is
    // quoted in full.
    EXPECT_EQ(thrown_text([&] { convert_range("1,2", lower, upper, step); }),
              "Expecting floating-point number, but found \"1,2\" instead");
}

TEST(ConvertVectors, NumberLists) {
    // A comma, a blank, or a comma followed by a blank separates the numbers, and a trailing comma
    // adds no element.
    const std::vector<std::pair<const char *, std::vector<int>>> ints = {
        {"1,2,3", {1, 2, 3}}, {"1, 2", {1, 2}}, {"4 5", {4, 5}}, {"1,", {1}}, {"-7", {-7}}};
    for (const auto &c : ints) {
        // The old entry must vanish: the parser replaces the list instead of appending to it.
        std::vector<int> list = {99};
        convert_int_vec(c.first, list);
        EXPECT_EQ(list, c.second) << c.first;
    }
    // Just one separator is skipped between numbers. In "1,,2" the second comma stands where a
    // number should start, so ",2" is reported.
    const std::vector<std::pair<const char *, const char *>> bad_ints = {
        {"", ""}, {"1,,2", ",2"}, {"1;2", ";2"}, {"x", "x"}, {"1,9999999999", "9999999999"}};
    for (const auto &c : bad_ints) {
        std::vector<int> list;
        EXPECT_EQ(thrown_text([&] { convert_int_vec(c.first, list); }),
                  std::string("Expecting integer, but found \"") + c.second + "\" instead")
            << c.first;
    }

    std::vector<double> values = {42.0};
    convert_double_vec("0.1/0.2/0.7", values, '/');
    EXPECT_EQ(values, (std::vector<double>{0.1, 0.2, 0.7}));
    // The separator is taken before the next number is read, so the first dash after 2 separates
    // and the second is the sign of -3.
    convert_double_vec("1-2--3", values, '-');
    EXPECT_EQ(values, (std::vector<double>{1.0, 2.0, -3.0}));
    EXPECT_EQ(thrown_text([&] { convert_double_vec("1/inf", values, '/'); }),
              "Expecting floating-point number, but found \"inf\" instead");
    // With a slash as separator, the comma after 1 is left over and refused.
    EXPECT_EQ(thrown_text([&] { convert_double_vec("1,2", values, '/'); }),
              "Expecting floating-point number, but found \",2\" instead");
}

TEST(ConvertVectors, StringPiecesKeepEmptyOnes) {
    // Here n separators always give n + 1 pieces, so empty text yields one empty piece and a
    // trailing comma adds one, unlike in the number lists above.
    const std::vector<std::tuple<const char *, char, std::vector<std::string>>> cases = {
        {"a,b,", ',', {"a", "b", ""}},
        {"", ',', {""}},
        {",x", ',', {"", "x"}},
        {"GTR:JC", ':', {"GTR", "JC"}},
        {"a b  c", ' ', {"a", "b", "", "c"}},
        {"a,b", ':', {"a,b"}}};
    for (const auto &c : cases) {
        std::vector<std::string> list = {"old"};
        convert_string_vec(std::get<0>(c), list, std::get<1>(c));
        EXPECT_EQ(list, std::get<2>(c)) << std::get<0>(c);
    }
}

// ---------------------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------------------

TEST(TextHelpers, IsNumberTrimAndCaseInsensitiveEquality) {
    // Leading blanks pass and trailing ones do not. Since -inf counts as a number here, a true
    // result does not promise a finite value.
    const std::vector<std::pair<std::string, bool>> numbers = {
        {"1", true},     {"-2.5e3", true}, {" 4", true},  {"0x10", true}, {"-inf", true}, {"inf", false},
        {"1e999", false}, {"", false},     {"4 ", false}, {"1a", false},  {"abc", false}};
    for (const auto &c : numbers)
        EXPECT_EQ(is_number(c.first), c.second) << c.first;

    // Only the ends are trimmed: the blank inside "a b" stays, and text made of nothing but white
    // space becomes empty.
    const std::vector<std::pair<std::string, std::string>> trims = {
        {" \t a b\r\n", "a b"}, {"x", "x"}, {" \n\r\t", ""}, {"", ""}, {"\tend", "end"}};
    for (const auto &c : trims) {
        std::string text = c.first;
        trimString(text);
        EXPECT_EQ(text, c.second);
    }

    EXPECT_TRUE(iEquals("GTR+f", "gtr+F"));
    EXPECT_TRUE(iEquals("", ""));
    // Equal up to the end of the shorter text is not enough; the lengths must agree as well.
    EXPECT_FALSE(iEquals("GTR", "GTR2"));
    EXPECT_FALSE(iEquals("abc", "abd"));
}

TEST(SafeGetline, AcceptsEveryLineEnd) {
    // All three line ends are mixed: \r\n must count as one end, not two, and the last line has
    // none at all.
    std::istringstream in("a\r\nb\rc");
    std::string line = "stale";
    std::vector<std::string> lines;
    while (safeGetline(in, line))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(in.eof());
    // The call that finds nothing more also empties the line, so a caller that ignores the stream
    // state sees no leftover of "c".
    EXPECT_EQ(line, "");

    // Empty lines are lines; the end of input is reported only by a call that reads nothing.
    std::istringstream blank("x\n\n\r\ny\n");
    lines.clear();
    // The end is tested after the call and before the line is stored. That order works because
    // reading a last line without a line end does not yet report the end of input.
    while (true) {
        safeGetline(blank, line);
        if (blank.eof())
            break;
        lines.push_back(line);
    }
    // The line end after y finishes that line and does not open an empty fifth one.
    EXPECT_EQ(lines, (std::vector<std::string>{"x", "", "", "y"}));
}

TEST(RenameString, ReplacesOtherCharactersAndSwitchesParsimonyOnSlash) {
    // Params is one object for the whole program, so start_tree is saved here and restored at the
    // end to keep other tests unaffected.
    Params &params = Params::getInstance();
    int saved = params.start_tree;

    params.start_tree = 2;
    std::string name = "Homo sapiens(1)";
    // The result tells whether the name was changed; the blank and both brackets each become one
    // underscore.
    EXPECT_TRUE(renameString(name));
    EXPECT_EQ(name, "Homo_sapiens_1_");
    EXPECT_EQ(params.start_tree, 2);

    name = "Ab9.-_|x";
    EXPECT_FALSE(renameString(name));
    EXPECT_EQ(name, "Ab9.-_|x");

    name = "clade/A";
    // The slash is kept, so the name counts as unchanged and the result is false, yet the call has
    // a side effect: start_tree goes from 2 to 1.
    EXPECT_FALSE(renameString(name));
    EXPECT_EQ(name, "clade/A");
    EXPECT_EQ(params.start_tree, 1);

    // The switch must not touch a start_tree of 0, even though this name has a slash too.
    params.start_tree = 0;
    name = "a/b";
    renameString(name);
    EXPECT_EQ(params.start_tree, 0);

    // The accented letter is two bytes in UTF-8, and replacement works byte by byte, so it leaves
    // two underscores.
    name = "caf\xc3\xa9";
    EXPECT_TRUE(renameString(name));
    EXPECT_EQ(name, "caf__");
    params.start_tree = saved;
}

TEST(TextHelpers, NumbersTimesAndOutputNames) {
    EXPECT_EQ(convertIntToString(-42), "-42");
    EXPECT_EQ(convertInt64ToString(5000000000LL), "5000000000");
    // Six significant digits are kept, so 1234567 is rounded to 1.23457e+06 while 123456 is shown
    // in full.
    const std::vector<std::pair<double, std::string>> doubles = {
        {0.1, "0.1"}, {1e-7, "1e-07"}, {3.0, "3"}, {1234567.0, "1.23457e+06"}, {-2.5, "-2.5"}, {123456.0, "123456"}};
    for (const auto &c : doubles)
        EXPECT_EQ(convertDoubleToString(c.first), c.second);

    // Fractions of a second are cut, not rounded, and hours are not folded into days: 90061 is 25
    // * 3600 + 61, hence 25h:1m:1s. Negative times and nan are shown as zero.
    const std::vector<std::pair<double, std::string>> times = {
        {3725.9, "1h:2m:5s"}, {59.99, "0h:0m:59s"}, {0.0, "0h:0m:0s"}, {36000.0, "10h:0m:0s"}, {90061.0, "25h:1m:1s"},
        // the longest times shown in full, and those beyond (which once wrapped to negative counts)
        {3.6e18 - 4096, "999999999999998h:51m:44s"}, {3.6e18, ">1e15h"}, {std::numeric_limits<double>::infinity(), ">1e15h"},
        {6e300, ">1e15h"}, {-5.0, "0h:0m:0s"}, {std::nan(""), "0h:0m:0s"}};
    // 3.6e18 seconds are 1e15 hours, the first value shown as ">1e15h". Subtracting 4096 seconds,
    // or 1h 8m 16s, gives 999999999999998h:51m:44s; the difference is large enough for a double of
    // that size to hold exactly.
    for (const auto &c : times)
        EXPECT_EQ(convert_time(c.first), c.second);

    // Types without an extension of their own, here IN_NEXUS and IN_OTHER, fall back to .phy.
    const std::vector<std::pair<InputType, std::string>> names = {
        {IN_PHYLIP, "aln.phy"}, {IN_FASTA, "aln.fa"}, {IN_FERROW, "aln.ferrow"}, {IN_NEXUS, "aln.phy"}, {IN_OTHER, "aln.phy"}};
    for (const auto &c : names)
        EXPECT_EQ(getOutputNameWithExt(c.first, "aln"), c.second);
}

// ---------------------------------------------------------------------------------------
// File helpers
// ---------------------------------------------------------------------------------------

class FileHelpers : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body. Without it an empty dir would turn dir +
    // "/f.txt" into a path in the root folder.
    void SetUp() override {
        dir = make_temporary_folder("morvane_tools_");
        ASSERT_FALSE(dir.empty());
    }
    // Runs after a failed test as well. Symbolic links are removed themselves and not followed.
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Binary mode keeps bytes such as \r\n as given. The stream closes when the function returns,
    // so the content is complete before the next call reads it.
    void write(const std::string &name, const std::string &content) {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out << content;
    }
    // A file that cannot be opened reads as "", the same as an empty one, so tests that care must
    // check separately that it exists.
    std::string read(const std::string &name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string dir;
};

TEST_F(FileHelpers, KindsOfPaths) {
    write("f.txt", "x");
    std::filesystem::create_directory(dir + "/sub");
    std::filesystem::create_symlink(dir + "/sub", dir + "/link_to_sub");
    std::filesystem::create_symlink(dir + "/nowhere", dir + "/dangling");
    struct Case {
        std::string path;
        bool exists, directory, file;
    };
    // Links are followed: one to a folder counts as a folder, and one whose target is missing does
    // not even count as existing.
    const std::vector<Case> cases = {{dir + "/f.txt", true, false, true},
                                     {dir + "/sub", true, true, false},
                                     {dir + "/link_to_sub", true, true, false},
                                     {dir + "/dangling", false, false, false},
                                     {dir + "/missing", false, false, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(fileExists(c.path), c.exists) << c.path;
        EXPECT_EQ(isDirectory(c.path.c_str()), c.directory) << c.path;
        EXPECT_EQ(isFile(c.path.c_str()), c.file) << c.path;
    }
}

TEST_F(FileHelpers, ListsRegularFilesOnlyAndAppends) {
    write("a.phy", "1");
    write("b.fa", "2");
    std::filesystem::create_directory(dir + "/sub");
    std::filesystem::create_symlink(dir + "/a.phy", dir + "/link.phy");
    std::filesystem::create_symlink(dir + "/nowhere", dir + "/dangling");
    // The folder may be given with or without a trailing slash; the names come back without the
    // folder either way.
    for (const std::string &path : {dir, dir + "/"}) {
        std::vector<std::string> names = {"kept"};
        EXPECT_TRUE(getFilesInDir(path.c_str(), names));
        // The order of directory entries is not defined, so the list is sorted before it is
        // compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.phy", "b.fa", "kept", "link.phy"}));
    }
    // a named pipe is no regular file; the input check asks for it too, to refuse it
    ASSERT_EQ(mkfifo((dir + "/pipe.phy").c_str(), 0600), 0);
    std::vector<std::string> listed, every;
    EXPECT_TRUE(getFilesInDir(dir.c_str(), listed));
    // The third argument adds the pipe, but the subfolder and the dangling link are still left
    // out.
    EXPECT_TRUE(getFilesInDir(dir.c_str(), every, true));
    std::sort(listed.begin(), listed.end());
    std::sort(every.begin(), every.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"a.phy", "b.fa", "link.phy"}));
    EXPECT_EQ(every, (std::vector<std::string>{"a.phy", "b.fa", "link.phy", "pipe.phy"}));
    std::vector<std::string> names = {"kept"};
    // A path that is no folder, or does not exist, gives false and leaves the caller's list as it
    // was.
    EXPECT_FALSE(getFilesInDir((dir + "/a.phy").c_str(), names));
    EXPECT_FALSE(getFilesInDir((dir + "/missing").c_str(), names));
    EXPECT_EQ(names, (std::vector<std::string>{"kept"}));
}

TEST_F(FileHelpers, WritingAndCopying) {
    // The old content is longer than the new, so a write that did not truncate would leave a
    // visible tail.
    write("out.txt", "old content that is longer");
    printString2File("new", dir + "/out.txt");
    EXPECT_EQ(read("out.txt"), "new");

    testing::internal::CaptureStdout();
    // Failure to open is reported on standard output only; the call returns and the run goes on.
    printString2File("x", dir + "/missing/out.txt");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to open file " + dir + "/missing/out.txt\n");

    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after "a". The six bytes also include a line end and a byte above 127.
    const std::string binary("a\0b\r\n\xff", 6);
    write("src.bin", binary);
    write("dst.bin", "to be replaced entirely");
    EXPECT_TRUE(copyFile((dir + "/src.bin").c_str(), (dir + "/dst.bin").c_str()));
    EXPECT_EQ(read("dst.bin"), binary);

    write("empty", "");
    // Inserting an empty stream buffer with << sets failbit, so an empty source is a case of its
    // own for a stream copy; it must still count as success.
    EXPECT_TRUE(copyFile((dir + "/empty").c_str(), (dir + "/dst.bin").c_str()));
    EXPECT_EQ(read("dst.bin"), "");

    // The target is created even though the source is missing.
    EXPECT_FALSE(copyFile((dir + "/missing").c_str(), (dir + "/created").c_str()));
    // This check is needed beside the next one, as read also returns "" for a file that is not
    // there.
    EXPECT_TRUE(isFile((dir + "/created").c_str()));
    EXPECT_EQ(read("created"), "");
    EXPECT_FALSE(copyFile((dir + "/src.bin").c_str(), (dir + "/missing/dst").c_str()));
    // a target that opens but takes no data (a full disk) is a failed copy
    EXPECT_FALSE(copyFile((dir + "/src.bin").c_str(), "/dev/full"));

    // A file copied onto itself, by the same or another path, keeps its content.
    EXPECT_TRUE(copyFile((dir + "/src.bin").c_str(), (dir + "/src.bin").c_str()));
    // The same file is spelled differently here, so comparing the two path texts would not notice
    // it, and opening the target for writing would empty the source.
    EXPECT_TRUE(copyFile((dir + "/src.bin").c_str(), (dir + "/./src.bin").c_str()));
    EXPECT_EQ(read("src.bin"), binary);
}

TEST_F(FileHelpers, OverwriteAsksOnlyForExistingFiles) {
    const std::string absent = dir + "/absent";
    testing::internal::CaptureStdout();
    // With nothing to overwrite the answer is true at once, without a prompt.
    EXPECT_TRUE(overwriteFile(absent.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    write("there", "x");
    const std::string there = dir + "/there";
    // Only the first character that is not white space decides, in either case: "yes" counts as y,
    // and "\nx" skips the line end and reads x. End of input counts as no.
    const std::vector<std::pair<const char *, bool>> answers = {{"y\n", true}, {"  Y", true}, {"n\n", false},
                                                                {"yes", true}, {"", false},   {"\nx", false}};
    for (const auto &c : answers) {
        std::istringstream input(c.first);
        // The buffer of std::cin is swapped for the prepared answer and must be put back before
        // input goes out of scope, or std::cin would point to a destroyed buffer.
        std::streambuf *saved = std::cin.rdbuf(input.rdbuf());
        testing::internal::CaptureStdout();
        bool result = overwriteFile(there.c_str());
        std::string prompt = testing::internal::GetCapturedStdout();
        std::cin.rdbuf(saved);
        std::cin.clear();
        EXPECT_EQ(result, c.second) << c.first;
        EXPECT_EQ(prompt, "Overwrite " + there + " (y/n)? ");
    }
}

// ---------------------------------------------------------------------------------------
// Numeric helpers
// ---------------------------------------------------------------------------------------

TEST(NormalizeFrequencies, ScalesOnlyWhenTheSumIsOff) {
    // The sum is 1.00000005, close enough to 1 that the values must stay exactly as they are and
    // no warning appears.
    std::vector<double> almost = {0.25, 0.25, 0.25, 0.25000005};
    std::vector<double> copy = almost;
    testing::internal::CaptureStdout();
    normalize_frequencies(almost.data(), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(almost, copy);

    std::vector<double> twice = {0.5, 1.0, 0.5};
    testing::internal::CaptureStdout();
    normalize_frequencies(twice.data(), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: Normalizing state frequencies so that sum of them equals to 1\n");
    EXPECT_EQ(twice, (std::vector<double>{0.25, 0.5, 0.25}));

    // A given sum is used as it is, silently when asked.
    std::vector<double> given = {1.0, 3.0};
    testing::internal::CaptureStdout();
    // The entries add up to 4, but the given 2.0 is the divisor, so the result is 0.5 and 1.5 and
    // does not sum to 1.
    normalize_frequencies(given.data(), 2, 2.0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(given, (std::vector<double>{0.5, 1.5}));

    std::vector<double> offset = {9.0, 1.0, 3.0, 9.0};
    // Two states starting at index 1: only 1 and 3 are summed and divided by 4, and the neighbours
    // stay 9.
    normalize_frequencies_from_index(offset.data(), 2, 1);
    EXPECT_EQ(offset, (std::vector<double>{9.0, 0.25, 0.75, 9.0}));
}

TEST(NormalizeFrequencies, ZeroSumAndNoStatesStopTheRun) {
    // A sum of 1e-6 is already treated as zero, so the test is against a small threshold and not
    // against exact zero.
    std::vector<double> zeros = {0.0, 1e-6, 0.0};
    EXPECT_EXIT(normalize_frequencies(zeros.data(), 3), ::testing::ExitedWithCode(2),
                "^ERROR: Sum of state frequencies must be greater than zero!\n$");
    // The 5.0 lies before the start index and must not rescue the sum of the two zeros behind it.
    std::vector<double> tail = {5.0, 0.0, 0.0};
    EXPECT_EXIT(normalize_frequencies_from_index(tail.data(), 2, 1), ::testing::ExitedWithCode(2),
                "Sum of state frequencies must be greater than zero!");
    // Having no states is a broken precondition, so it stops at an assertion instead of the error
    // exit with code 2.
    EXPECT_DEATH(normalize_frequencies(zeros.data(), 0), "Assertion `num_states > 0' failed");
    EXPECT_DEATH(normalize_frequencies_from_index(zeros.data(), 0, 0), "Assertion `num_states > 0' failed");
}

TEST(NumericHelpers, FrobeniusNormCopyCompareAndPairKey) {
    const double matrix[] = {1.0, -2.0, 3.0, 4.0};
    // |scale| * sqrt(1 + 4 + 9 + 16)
    EXPECT_NEAR(frob_norm(matrix, 2, -2.0), 2.0 * std::sqrt(30.0), 1e-12);
    // A size of 1 reads only the first entry, and a size of zero or below, as in the next two
    // checks, gives 0.
    EXPECT_NEAR(frob_norm(matrix, 1, 1.0), 1.0, 1e-15);
    EXPECT_EQ(frob_norm(matrix, 0, 1.0), 0.0);
    EXPECT_EQ(frob_norm(matrix, -1, 1.0), 0.0);

    int target[3] = {1, 2, 3};
    const int same[3] = {1, 2, 3};
    const int other[3] = {1, 2, 4};
    // The result is true when the contents differed, in which case the source has been copied over
    // the target. The size is in bytes, not elements.
    EXPECT_FALSE(memcmpcpy(target, same, sizeof(target)));
    EXPECT_TRUE(memcmpcpy(target, other, sizeof(target)));
    EXPECT_EQ(target[2], 4);

    // A key: symmetric, and different for different unordered pairs.
    std::set<int> keys;
    // The loops visit each unordered pair below 30 once, 30 * 31 / 2 = 465 in all; the set reaches
    // that size only if no two pairs share a key.
    for (int a = 0; a < 30; a++)
        for (int b = 0; b <= a; b++) {
            EXPECT_EQ(pairInteger(a, b), pairInteger(b, a));
            keys.insert(pairInteger(a, b));
        }
    EXPECT_EQ(keys.size(), 30u * 31u / 2u);
    // The fixed values agree with s(s + 1) / 2 plus the larger number, where s is the sum: for 2
    // and 5 that is 28 + 5 = 33, for 3 and 3 it is 21 + 3 = 24.
    EXPECT_EQ(pairInteger(2, 5), 33);
    EXPECT_EQ(pairInteger(0, 0), 0);
    EXPECT_EQ(pairInteger(3, 3), 24);
    EXPECT_GE(countPhysicalCPUCores(), 1);
}

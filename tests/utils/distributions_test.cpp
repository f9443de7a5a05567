/*
 * Tests the pools of random numbers that read_distributions puts into the Params singleton, and
 * the functions that draw from them or turn text into numbers. The fixture gives each test an
 * empty pool map and a generator with a fixed seed. Tests that need exact values reseed the
 * generator and step a ReferenceStream with the same seed beside it, so both sides must use the
 * same number of draws in the same order. Failing input runs under EXPECT_EXIT in a child process,
 * which leaves the pools and generator of the test itself unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "utils/distributions.h"
#include "utils/gzstream.h"
#include "utils/params.h"
#include "utils/random.h"

#include "tests/utils/reference_stream.h"
#include "tests/utils/truncated_gzip.h"

namespace {

std::vector<double> numbers_of(const std::string &text) {
    std::istringstream in(text);
    std::vector<double> values;
    double v;
    while (in >> v)
        values.push_back(v);
    return values;
}

// Binary mode keeps "\r\n" as it is on its way to the reader. The stream closes when it goes out
// of scope on return, so the file is complete before the caller opens it.
std::string write_file(const std::string &name, const std::string &content) {
    std::string path = testing::TempDir() + name;
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

class Distributions : public ::testing::Test {
protected:
    // Params is a singleton shared by the tests, so pools and branch settings are reset here. A
    // test that wants another seed calls finish_random before it calls init_random again.
    void SetUp() override {
        Params &params = Params::getInstance();
        params.distributions.clear();
        params.min_len = 0.001;
        params.mean_len = 0.1;
        params.max_len = 0.999;
        params.branch_distribution = nullptr;
        init_random(31);
    }
    void TearDown() override {
        finish_random();
        Params::getInstance().distributions.clear();
        Params::getInstance().branch_distribution = nullptr;
    }
    // The built-in pools go in first, so the Exponential_normal line of the file meets a name that
    // is already taken. Other lines cover a repeated name, blank lines, a carriage return, a
    // trailing blank, and pools whose values are negative, too large for the bounds used later, or
    // zero.
    void load_user_pools() {
        read_distributions();
        std::string path = write_file("user_pools.txt", "Exponential_normal 9 9\n"
                                                        "gamma1 0.5\n"
                                                        "\n"
                                                        "mine 1 2 3\n"
                                                        "mine 7\n"
                                                        "crlf 0.25 0.75\r\n"
                                                        "\r\n"
                                                        "trailing 4 5 \n"
                                                        "neg -1 -2\n"
                                                        "big 5 6\n"
                                                        "zero 0\n");
        read_distributions(path.c_str());
    }
};

TEST_F(Distributions, BuiltInPoolsHaveTheirPrescribedFigures) {
    EXPECT_EQ(std::strlen(BUILTIN_DISTRIBUTIONS), 355628u);
    read_distributions();
    struct Figures {
        const char *name;
        double smallest, largest, mean;
        const char *first;
    } table[] = {
        {"Generalized_logistic", -0.206354, 0.514318, 0.2832, "0.363799 0.313203 0.277533 0.24235 0.260252 "},
        {"Exponential_normal", 0.074317, 0.662305, 0.2196, "0.200173 0.21216 0.240657 0.224744 0.232801 "},
        {"Power_log_normal", 0.077481, 0.57343, 0.2361, "0.194061 0.148582 0.201813 0.321874 0.194547 "},
        {"Exponential_Weibull", 0.033888, 0.478447, 0.2590, "0.230347 0.308228 0.204545 0.331749 0.228132 "},
    };
    const auto &pools = Params::getInstance().distributions;
    ASSERT_EQ(pools.size(), 4u);
    for (const Figures &f : table) {
        ASSERT_TRUE(pools.count(f.name)) << f.name;
        const Distribution &pool = pools.at(f.name);
        EXPECT_EQ(pool.pool_size, 10000) << f.name;
        // rfind with position 0 matches at the start and nowhere else, so this is a prefix test.
        // The final blank keeps the last number from matching the start of a longer one.
        EXPECT_EQ(pool.random_numbers.rfind(f.first, 0), 0u) << f.name;
        std::vector<double> values = numbers_of(pool.random_numbers);
        ASSERT_EQ(values.size(), 10000u) << f.name;
        // Exact comparison works because the same decimal text converts to the same double in the
        // table and in the pool. The mean is given to four decimals, hence its tolerance of half a
        // unit in the last one.
        EXPECT_EQ(*std::min_element(values.begin(), values.end()), f.smallest) << f.name;
        EXPECT_EQ(*std::max_element(values.begin(), values.end()), f.largest) << f.name;
        double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
        EXPECT_NEAR(mean, f.mean, 0.00005) << f.name;
    }
}

TEST_F(Distributions, DrawsPickAUniformPositionOfThePool) {
    read_distributions();
    std::vector<double> values = numbers_of(Params::getInstance().distributions["Exponential_normal"].random_numbers);
    // Reseeding after the pool is parsed puts the generator and the reference at the same starting
    // point. A draw from the pool of 10000 then costs one index, so its result can be looked up in
    // values.
    finish_random();
    init_random(77);
    ReferenceStream ref(77);
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(random_number_from_distribution("Exponential_normal"), values[ref.index(10000)]);
    EXPECT_EQ(random_number_from_distribution("uniform"), ref.next());

    // Non-negative draws skip the negative values of the pool, draw by draw.
    std::vector<double> logistic =
        numbers_of(Params::getInstance().distributions["Generalized_logistic"].random_numbers);
    int negatives = 0;
    for (int i = 0; i < 3000; i++) {
        double expected;
        // A rejected value costs a position too. If the pool gives -0.1 and then 0.3, both sides
        // have moved two indexes and the result is 0.3; a reference that left out the rejected one
        // would be out of step from then on.
        do {
            expected = logistic[ref.index(10000)];
            negatives += expected < 0;
        } while (expected < 0);
        ASSERT_EQ(random_number_from_distribution("Generalized_logistic", true), expected);
    }
    EXPECT_GT(negatives, 0);
}

TEST_F(Distributions, UserFilesAddPoolsWithoutReplacingEarlierOnes) {
    load_user_pools();
    const auto &pools = Params::getInstance().distributions;
    EXPECT_EQ(pools.at("Exponential_normal").pool_size, 10000);
    EXPECT_EQ(pools.at("mine").random_numbers, "1 2 3");
    // Two numbers, not three: the carriage return before the line feed adds no item, and neither
    // does the blank at the end of the trailing line.
    EXPECT_EQ(pools.at("crlf").pool_size, 2);
    EXPECT_EQ(pools.at("trailing").pool_size, 2);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(random_number_from_distribution("gamma1"), 0.5);
        double crlf = random_number_from_distribution("crlf");
        EXPECT_TRUE(crlf == 0.25 || crlf == 0.75) << crlf;
        double mine = random_number_from_distribution("mine");
        EXPECT_TRUE(mine == 1 || mine == 2 || mine == 3) << mine;
        double trailing = random_number_from_distribution("trailing");
        EXPECT_TRUE(trailing == 4 || trailing == 5) << trailing;
    }

    // A gzip-compressed file reads the same.
    std::string path = testing::TempDir() + "pools.gz";
    {
        // The inner scope destroys the stream, which flushes and closes the file, before
        // read_distributions opens it.
        ogzstream out(path.c_str());
        out << "packed 0.125\n";
    }
    read_distributions(path.c_str());
    EXPECT_EQ(random_number_from_distribution("packed"), 0.125);
}

// The format has no count field: a line written as "name N v1 ... vN" keeps N as a value of its
// pool, and the reader says so; pools that merely begin with a whole number are read silently.
TEST_F(Distributions, ALeadingCountIsAValueAndIsWarnedOf) {
    read_distributions();
    // A warning is due when the first number is written as a whole number and equals how many
    // numbers follow it. In "counted 3 0.1 0.2 0.3" three numbers follow the 3, so it warns, and
    // the pool still has size 4. The huge case starts with a number beyond the range of a 32-bit
    // int.
    struct Case {
        const char *line, *name;
        int pool_size;
        bool warned;
    } cases[] = {
        {"counted 3 0.1 0.2 0.3\n", "counted", 4, true},
        {"counted1 1 7\n", "counted1", 2, true},
        {"ints 3 1 2\n", "ints", 3, false},    // 3 and two more numbers
        {"real 3.0 1 2 3\n", "real", 4, false}, // not written as a count
        {"one 1\n", "one", 1, false},
        {"huge 99999999999 0.1 0.2\n", "huge", 3, false},
    };
    int k = 0;
    for (const Case &c : cases) {
        std::string path = write_file("counted" + std::to_string(k++) + ".txt", c.line);
        testing::internal::CaptureStdout();
        read_distributions(path.c_str());
        const std::string console = testing::internal::GetCapturedStdout();
        const auto &pool = Params::getInstance().distributions.at(c.name);
        EXPECT_EQ(pool.pool_size, c.pool_size) << c.line;
        EXPECT_EQ(console.find("a line holds no count of its numbers") != std::string::npos, c.warned)
            << c.line << console;
    }
    // the count stays one of the values drawn
    bool drew_count = false;
    // With four values in the pool, 200 draws miss the 3 with probability 0.75^200, about 1e-25,
    // and the loop ends at the first hit.
    for (int i = 0; i < 200 && !drew_count; i++)
        drew_count = random_number_from_distribution("counted") == 3;
    EXPECT_TRUE(drew_count);
}

TEST_F(Distributions, BadFilesAndNamesEndTheRunWithTheirMessages) {
    // EXPECT_EXIT reads its last argument as a regular expression, which is why parentheses in the
    // messages below are escaped: unescaped they would form a group and match no bracket in the
    // output.
    const std::string format = "Each distribution should be defined in one line as <distribution_name> "
                               "<num_rand_numbers> <random_num_1> <random_num_2> ... <random_num_n>";
    std::string no_blank = write_file("no_blank.txt", "ok 1 2\nnoblank\n");
    std::string not_number = write_file("not_number.txt", "bad 0.1 x 0.3\n");
    std::string missing = testing::TempDir() + "does_not_exist.txt";
    EXPECT_EXIT(read_distributions(no_blank.c_str()), ::testing::ExitedWithCode(2), format);
    EXPECT_EXIT(read_distributions(not_number.c_str()), ::testing::ExitedWithCode(2), format);
    EXPECT_EXIT(read_distributions(missing.c_str()), ::testing::ExitedWithCode(2),
                "Error in reading .*does_not_exist.txt: File not found or incorrect input, pls check it again\\.");
    EXPECT_EXIT(read_distributions(testing::TempDir().c_str()), ::testing::ExitedWithCode(2), "Error in reading ");
    // a compressed file cut off after a complete line is a read error, not fewer pools
    std::string cut = testing::TempDir() + "cut_pools.txt.gz";
    ASSERT_TRUE(write_gzip_cut_after(cut, "first 1 2 3\n", "second 4 5 6\n"));
    EXPECT_EXIT(read_distributions(cut.c_str()), ::testing::ExitedWithCode(2),
                "Error in reading .*cut_pools.txt.gz: File not found or incorrect input, pls check it again\\.");

    load_user_pools();
    struct Case {
        const char *name;
        const char *message;
    } cases[] = {
        {"gamma2", "Expecting a double or a distribution name, but found gamma2\\. Could not found the "
                   "distribution named gamma2"},
        {"", "Expecting a double or a distribution name, but found an empty string"},
    };
    for (const Case &c : cases)
        EXPECT_EXIT(random_number_from_distribution(c.name), ::testing::ExitedWithCode(2), c.message);
    EXPECT_EXIT(random_number_from_distribution("neg", true), ::testing::ExitedWithCode(2),
                "Sorry! We failed to generate a random non-negative number from the distribution neg after "
                "1,000 attempts!");
    EXPECT_EQ(random_number_from_distribution("neg", false) < 0, true);
    EXPECT_EXIT(random_number_from_distribution_with_upperbound("big", 1.5), ::testing::ExitedWithCode(2),
                "Unfortunately, could not generate a random number between 0 and 1\\.5 using the "
                "list/distribution big after 1000 attempts\\.");
    // The values -1 and -2 lie below the upper bound and the third argument is false, yet the run
    // ends: zero is a lower bound here all the same.
    EXPECT_EXIT(random_number_from_distribution_with_upperbound("neg", 1.5, false), ::testing::ExitedWithCode(2),
                "between 0 and 1\\.5");
    double bounded = random_number_from_distribution_with_upperbound("mine", 2.5);
    EXPECT_TRUE(bounded == 1 || bounded == 2) << bounded;
}

TEST_F(Distributions, NumberOrNameTexts) {
    load_user_pools();
    uint64_t before = randstream->state;
    EXPECT_EQ(convert_double_with_distribution("0.25"), 0.25);
    EXPECT_EQ(convert_double_with_distribution(" 3e-2"), 0.03);
    EXPECT_EQ(randstream->state, before); // numbers draw nothing
    EXPECT_EQ(convert_double_with_distribution("gamma1", true), 0.5);
    // Text that does not convert as a whole is looked up as a name, so 0.25x is reported as an
    // unknown distribution. 1e999 overflows a double and ends the same way, while -1e999 gets the
    // message for a malformed number.
    EXPECT_EXIT(convert_double_with_distribution("0.25x"), ::testing::ExitedWithCode(2),
                "but found 0\\.25x\\. Could not found the distribution named 0\\.25x");
    EXPECT_EXIT(convert_double_with_distribution("1e999"), ::testing::ExitedWithCode(2),
                "Could not found the distribution named 1e999");
    EXPECT_EXIT(convert_double_with_distribution("-1e999"), ::testing::ExitedWithCode(2),
                "Expecting floating-point number, but found \"-1e999\" instead");

    // The end value is the index of the first character not consumed. A number stops where its
    // digits stop, so "0.25x,rest" gives 4 and "7/8" gives 1, although no separator stands there.
    // A name runs to the separator or to the end of the text, so both gamma1 cases give 6.
    struct PrefixCase {
        const char *text;
        double value;
        int end;
    } prefix_cases[] = {{"0.25x,rest", 0.25, 4}, {"gamma1,3", 0.5, 6}, {"gamma1", 0.5, 6}, {"7/8", 7, 1}};
    for (const PrefixCase &c : prefix_cases) {
        int end = -1;
        EXPECT_EQ(convert_double_with_distribution(c.text, end, false, ','), c.value) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
    }

    EXPECT_EQ(convert_double_with_distribution_and_upperbound("0.3", 0.5), 0.3);
    // A literal number over the bound ends the run, since trying again cannot change it. A pool
    // name is drawn again until a value fits, as mine shows next.
    EXPECT_EXIT(convert_double_with_distribution_and_upperbound("0.7", 0.5), ::testing::ExitedWithCode(2),
                "The input number \\(0\\.7\\) must be less than 0\\.5\\. Please check and try again!");
    double drawn = convert_double_with_distribution_and_upperbound("mine", 2.5);
    EXPECT_TRUE(drawn == 1 || drawn == 2);

    // The old 42 must be gone afterwards: the function replaces the content of the vector instead
    // of appending to it.
    std::vector<double> vec = {42};
    convert_double_vec_with_distributions("0.1/gamma1/0.3", vec, true, '/');
    EXPECT_EQ(vec, (std::vector<double>{0.1, 0.5, 0.3}));
    // One separator at the end adds no item, but two in a row enclose an empty one, which is an
    // error.
    convert_double_vec_with_distributions("0.1/0.2/", vec, false, '/');
    EXPECT_EQ(vec, (std::vector<double>{0.1, 0.2}));
    EXPECT_EXIT(convert_double_vec_with_distributions("0.1//0.3", vec, false, '/'), ::testing::ExitedWithCode(2),
                "found an empty string");

    double array[3] = {0, 0, 0};
    convert_double_array_with_distributions("1,gamma1,2", array, 3, false, ',');
    EXPECT_EQ(array[0], 1);
    EXPECT_EQ(array[1], 0.5);
    EXPECT_EQ(array[2], 2);
    EXPECT_EXIT(convert_double_array_with_distributions("a/b", array, 3, false, '/'), ::testing::ExitedWithCode(2),
                "The number of items in a/b is 2, which is different from the expected number of items \\(3\\)\\. "
                "Please check and try again!");
}

TEST_F(Distributions, FrequenciesAreNormalisedDraws) {
    load_user_pools();
    std::vector<double> values[2] = {numbers_of(Params::getInstance().distributions["Power_log_normal"].random_numbers),
                                     numbers_of(Params::getInstance().distributions["mine"].random_numbers)};
    finish_random();
    init_random(5);
    ReferenceStream ref(5);
    double freqs[4];
    random_frequencies_from_distributions(freqs, 4, "Power_log_normal,mine,Power_log_normal,gamma1");
    // The elements of a braced list are evaluated from left to right, so the reference is stepped
    // in the order of the names above. As arguments of a function call they would have no such
    // fixed order.
    double raw[4] = {values[0][ref.index(10000)], values[1][ref.index(3)], values[0][ref.index(10000)], 0.5};
    ref.index(1); // the one-value pool still draws its position
    double sum = raw[0] + raw[1] + raw[2] + raw[3];
    for (int i = 0; i < 4; i++) {
        EXPECT_GT(freqs[i], 0);
        EXPECT_NEAR(freqs[i], raw[i] / sum, 1e-15) << i;
    }
    EXPECT_NEAR(freqs[0] + freqs[1] + freqs[2] + freqs[3], 1.0, 1e-15);
    EXPECT_EQ(random_double(), ref.next());

    EXPECT_EXIT(random_frequencies_from_distributions(freqs, 4, "gamma1,mine"), ::testing::ExitedWithCode(2),
                "The number of distributions specified in gamma1,mine \\(2\\) is different from the number of "
                "states \\(4\\)\\. Please check and try again!");
    EXPECT_EXIT(random_frequencies_from_distributions(freqs, 2, "gamma1,0.5"), ::testing::ExitedWithCode(2),
                "Could not found the distribution named 0\\.5");
    EXPECT_EXIT(random_frequencies_from_distributions(freqs, 2, "zero,zero"), ::testing::ExitedWithCode(2),
                "Sum of state frequencies must be greater than zero!");
}

TEST_F(Distributions, RandomBranchLengths) {
    Params &params = Params::getInstance();
    // Exponential lengths pulled into the range, computed from the same deviates.
    struct Case {
        // With mean 0.1 and minimum 0.2 about 86% of the lengths, 1 - exp(-2), are too short; with
        // mean 5 and maximum 0.5 about 90%, exp(-0.1), are too long. Both corrections are
        // therefore used many times.
        double min_len, mean_len, max_len;
    } cases[] = {{0.001, 0.1, 0.999}, {0.2, 0.1, 0.3}, {0.001, 5.0, 0.5}};
    for (const Case &c : cases) {
        params.min_len = c.min_len;
        params.mean_len = c.mean_len;
        params.max_len = c.max_len;
        finish_random();
        init_random(12);
        ReferenceStream ref(12);
        for (int i = 0; i < 200; i++) {
            double u;
            do
                u = ref.next();
            while (u == 0);
            double expected = -c.mean_len * std::log(u);
            // A length outside the range lands up to 0.000999 inside the bound it crossed. With
            // min_len 0.2 and index 250, a length of 0.05 becomes 0.2 + 250 / 1e6 = 0.20025. The
            // extra index is drawn just for a corrected length, so the use of the stream varies
            // from draw to draw.
            if (expected < c.min_len)
                expected = c.min_len + ref.index(1000) / 1e6;
            if (expected > c.max_len)
                expected = c.max_len - ref.index(1000) / 1e6;
            double got = randomLen(params);
            ASSERT_NEAR(got, expected, 1e-15 * expected) << "case " << c.mean_len << " draw " << i;
            ASSERT_TRUE(got >= c.min_len && got <= c.max_len) << got;
        }
    }

    load_user_pools();
    params.min_len = 0.001;
    params.max_len = 0.999;
    // branch_distribution points at these local arrays, which end with the test body; TearDown
    // sets it back to null before another test can use it.
    char gamma1[] = "gamma1", big[] = "big";
    params.branch_distribution = gamma1;
    EXPECT_EQ(tryGeneratingBlength(params), 0.5);
    EXPECT_EQ(randomLen(params), 0.5);
    params.branch_distribution = big;
    EXPECT_EXIT(randomLen(params), ::testing::ExitedWithCode(2),
                "Failed to generate a branch length \\(in the range\\(0\\.001, 0\\.999\\)\\) after 1000 attempts\\. "
                "Please check the input and try again!");
}

} // namespace

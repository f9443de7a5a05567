// The dating command line: word lists into records, or a message and an exit status.
#include <gtest/gtest.h>

#include <fstream>

#include "dating/options.h"
#include "utils/morvaneerror.h"

namespace {

// Feeds word lists to the command line parser and checks either the fields of the resulting record
// or the exit status and message. A list goes through parse, which builds an argument vector as
// main would get it; accepted lists return a record that the test owns, while rejected ones end
// the process and therefore run inside death tests. The expected message of a rejected list passes
// through exactly, which turns it into a pattern for the whole error output. Most cases sit in
// tables, so a new option needs only a new row.
lsd::Pr *parse(std::vector<std::string> words) {
    words.insert(words.begin(), "lsd");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    // The closing null pointer follows the convention for main; the count passed below comes from
    // words and leaves it out.
    argv.push_back(nullptr);
    return run_as_entry([&] { return lsd::getOptions(static_cast<int>(words.size()), argv.data()); });
}

// The message as an extended regular expression matching the whole error output: the program's
// one "ERROR:" line, the message's own line breaks (and the indent after them) made one blank.
std::string exactly(const std::string &message) {
    std::string text;
    for (size_t i = 0; i < message.size(); i++) {
        if (message[i] != '\n') {
            text += message[i];
        } else if (i + 1 < message.size()) {
            // A break inside the message and the blanks after it become one blank: "YY-MM-DD)\n or
            // 3" turns into "YY-MM-DD) or 3". A break at the very end is dropped here, and the
            // loop below puts one back.
            text += ' ';
            while (i + 1 < message.size() && message[i + 1] == ' ') i++;
        }
    }
    std::string out = "^ERROR: ";
    for (char c : text + "\n") {
        // The messages hold dots, brackets and parentheses, which would act as operators in the
        // pattern if they were not escaped.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out + "$";
}

// The same file also serves as operand of -d and -w, so parsing does not reject those files for
// holding tree text.
std::string readableFile() {
    const std::string name = testing::TempDir() + "boot.nwk";
    std::ofstream(name) << "(a:1,b:1);\n";
    return name;
}

} // namespace

TEST(DatingOptions, RelativeDatingDefaults) {
    testing::internal::CaptureStdout();
    std::unique_ptr<lsd::Pr> pr(parse({"-i", "t.nwk", "-s", "100"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Not any input date provided. The results correspond to the estimation of\n"
              " relative dates when T[mrca]=0 and T[tips]=1\n");
    EXPECT_EQ(pr->rootDate, "0");
    EXPECT_EQ(pr->tipsDate, "1");
    // The threshold follows from the sequence length: 0.5 / 100 = 0.005.
    EXPECT_DOUBLE_EQ(pr->nullBlen, 0.005);
    // Without -o the output name is the input name plus ".result", and the other two names are
    // built on that one.
    EXPECT_EQ(pr->outputFile, "t.nwk.result");
    EXPECT_EQ(pr->nexusOutputFile, "t.nwk.result.date.nexus");
    EXPECT_EQ(pr->newickOutputFile, "t.nwk.result.nwk");
    EXPECT_EQ(pr->sequenceLength, 100);
}

TEST(DatingOptions, AcceptedLists) {
    const std::string boot = readableFile();
    // Each row carries its own check, because each list is about different fields.
    struct Case {
        std::vector<std::string> words;
        std::function<void(const lsd::Pr &)> check;
    };
    // With -l 0.001 and no -s, the sequence length becomes 1 / 0.001 = 1000 and the threshold is
    // the given value itself. The rows also fix how options affect each other: -U overrides the e
    // of -u for external branches, -F reduces the root method as to a, and -g selects k unless -G
    // removes the outgroups. In the last row -Gj is two flags in one word, and the trailing word
    // without an option is accepted.
    const Case cases[] = {
        {{"-i", "t", "-l", "0.001"}, [](const lsd::Pr &p) { EXPECT_EQ(p.sequenceLength, 1000); EXPECT_EQ(p.nullBlen, 0.001); }},
        {{"-i", "t", "-s", "10", "-d", boot, "-a", "1990"}, [](const lsd::Pr &p) { EXPECT_EQ(p.rootDate, "1990"); EXPECT_TRUE(p.tipsDate.empty()); }},
        {{"-i", "t", "-s", "10", "-u", "e"}, [](const lsd::Pr &p) { EXPECT_EQ(p.minBlen, -1); EXPECT_EQ(p.minExBlen, -1); }},
        {{"-i", "t", "-s", "10", "-u", "e", "-U", "0.01"}, [](const lsd::Pr &p) { EXPECT_EQ(p.minExBlen, 0.01); }},
        {{"-i", "t", "-s", "10", "-e", "-1"}, [](const lsd::Pr &p) {
             // A negative value is kept and reported as a warning in the record instead of ending
             // the run; the next row shows that 0 gives no warning.
             EXPECT_EQ(p.ZscoreOutlier, -1);
             EXPECT_EQ(p.warnings, std::vector<std::string>{"- The specified argument of option e was negative, so\n outliers detection option was not processed\n"});
         }},
        {{"-i", "t", "-s", "10", "-e", "0"}, [](const lsd::Pr &p) { EXPECT_TRUE(p.warnings.empty()); }},
        {{"-i", "t", "-s", "10", "-m", "2"}, [](const lsd::Pr &p) { EXPECT_EQ(p.samplingNumberOutlier, 2); }},
        {{"-i", "t", "-s", "10", "-S", "0"}, [](const lsd::Pr &p) { EXPECT_EQ(p.minSupport, 0); }},
        {{"-i", "t", "-s", "10", "-r", "k"}, [](const lsd::Pr &p) { EXPECT_EQ(p.rootingMethod, "k"); }},
        {{"-i", "t", "-s", "10", "-r", "as"}, [](const lsd::Pr &p) { EXPECT_EQ(p.rootingMethod, "as"); }},
        {{"-i", "t", "-s", "10", "-F", "-r", "as"}, [](const lsd::Pr &p) { EXPECT_EQ(p.rootingMethod, "a"); EXPECT_FALSE(p.withConstraints); }},
        {{"-i", "t", "-s", "10", "-g", "og"}, [](const lsd::Pr &p) { EXPECT_EQ(p.rootingMethod, "k"); }},
        {{"-i", "t", "-s", "10", "-g", "og", "-G"}, [](const lsd::Pr &p) { EXPECT_TRUE(p.rootingMethod.empty()); }},
        {{"-i", "t", "-l", "0.1", "-f", boot}, [boot](const lsd::Pr &p) {
             // An operand of -f that names a readable file is taken as bootstrap trees, and -l
             // alone is then enough. A number is taken as a sample count, as in the next row, and
             // needs -s.
             EXPECT_EQ(p.bootstrapTreeFile, boot);
             EXPECT_TRUE(p.withConfidenceIntervals);
         }},
        {{"-i", "t", "-s", "10", "-f", "50", "-w", boot}, [](const lsd::Pr &p) {
             EXPECT_EQ(p.samplingNumberCI, 50);
             EXPECT_TRUE(p.rateGivenFlags[0]);
         }},
        {{"-i", "t", "-s", "10", "-Gj", "-E", "-D", "3", "-v", "2", "-b", "0.5", "-q", "0", "-t", "1e-5", "-R", "12", "-n", "3", "-p", "part", "-o", "out", "extra"},
         [](const lsd::Pr &p) {
             EXPECT_TRUE(p.removeOutgroups && p.verbose && p.splitExternalRates);
             EXPECT_EQ(p.outDateFormat, 3);
             EXPECT_EQ(p.varianceMode, 2);
             EXPECT_EQ(p.varianceParameter, 0.5);
             EXPECT_EQ(p.standardDeviationRelaxedClock, 0);
             EXPECT_EQ(p.rateLowerBound, 1e-5);
             EXPECT_EQ(p.round_time, 12);
             EXPECT_EQ(p.datasetNumber, 3);
             EXPECT_EQ(p.partitionFile, "part");
             EXPECT_EQ(p.newickOutputFile, "out.nwk");
         }},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        std::unique_ptr<lsd::Pr> pr(parse(c.words));
        // Reading the capture ends it. The checks come afterwards, so that their failure messages
        // reach the real standard output.
        testing::internal::GetCapturedStdout();
        c.check(*pr);
    }
}

TEST(DatingOptionsDeath, RejectedLists) {
    struct Case {
        std::vector<std::string> words;
        const char *message;
    };
    // The rows with -l but no -s show that -v 1, -u e and a sample count for -f each still need
    // the sequence length. Relative dates need both ends, so -a without -z fails and so does the
    // reverse. Several options have separate messages for a wrong type and a wrong range: -s 1.5
    // is not an integer, while -s 0 is not positive. A missing operand gives a general message for
    // -s but a text of its own for -v, different from the one for -v 3.
    const Case cases[] = {
        {{"-s", "10"}, "Argument -i is necessary to continue.\n"},
        {{"-i", "t", "-l", "0.001", "-v", "1"}, "Argument -s is necessary to continue.\n"},
        {{"-i", "t", "-u", "e", "-l", "0.1"}, "Argument -s is necessary to continue.\n"},
        {{"-i", "t", "-l", "0.1", "-f", "10"}, "Argument -s is necessary to continue.\n"},
        {{"-i", "t", "-s", "100", "-z", "2020"}, "Root date is required via option -a\n"},
        {{"-i", "t", "-s", "100", "-a", "1990"}, "Tips date are required via option -z\n"},
        {{"-i", "t", "-s", "10", "-m", "1"}, "Argument of option -m must be >= 2.\n"},
        {{"-i", "t", "-s", "10", "-m", "x"}, "Argument of option -m must be an integer.\n"},
        {{"-i", "t", "-s", "10", "-S", "-0.5"}, "Argument of option -S must be non negative\n"},
        {{"-i", "t", "-s", "10", "-f", "0"}, "Argument of option -f must be a positive integer.\n"},
        {{"-i", "t", "-s", "10", "-f", "/no/such/file"}, "Argument of option -f must be an integer or a file containing bootstraps trees\n"},
        {{"-i", "t", "-s", "10", "-t", "-"}, "Argument of option -t must be strictly positive.\n"},
        {{"-i", "t", "-s", "10", "-t", "x"}, "Argument of option -t must be a real.\n"},
        {{"-i", "t", "-s", "0"}, "Argument of option -s must be strictly positive.\n"},
        {{"-i", "t", "-s", "1.5"}, "Argument of option -s must be an integer.\n"},
        {{"-i", "t", "-s", "10", "-D", "4"}, "Argument of option -D must be either 1 (date as real) or 2 (date as YY-MM-DD)\n or 3 (date as YY-MM).\n"},
        {{"-i", "t", "-s", "10", "-r", "x"}, "Argument of option -r must be either \"l\" or \"a\" or \"as\".\n"},
        {{"-i", "t", "-s", "10", "-v", "3"}, "Argument of option -v must be either 0 (do not use variance) 1 (default value,\n to using orginal branches to compute variance) or 2 (LSD will be run twice, the\n second time uses the variances based on the estimated branch lengths of the\n first time).\n"},
        {{"-i", "t", "-s", "10", "-b", "0"}, "Argument of option -b must be a positive number, see the help\n page for more information.\n"},
        {{"-i", "t", "-s", "10", "-q", "-1"}, "Argument of option -q could not be negative.\n"},
        {{"-i", "t", "-s", "10", "-u", "e1"}, "Argument of option -u must be a real or letter e\n"},
        {{"-i", "t", "-s", "10", "-u", "-1"}, "Argument of option -u must be >= 0\n"},
        {{"-i", "t", "-s", "10", "-U", "x"}, "Argument of option -U must be a real or letter e\n"},
        {{"-i", "t", "-s", "10", "-R", "0"}, "Argument of option -R must be positive\n"},
        {{"-i", "t", "-s", "10", "-l", "x"}, "Argument of option -l must be a real\n"},
        {{"-i", "t", "-s", "10", "-w", "/no/such/rates"}, "Cannot read the file named \"/no/such/rates\"\n"},
        {{"-i", "t", "-x"}, "Unrecognized option: -x\n"},
        {{"-i", "t", "-c"}, "Unrecognized option -c, temporal constraint now becomes by default without this\n option.\n"},
        {{"-i", "t", "-s"}, "Option -s requires an operand\n"},
        {{"-i", "t", "-v"}, "Argument of option -v must be either 1 (for using orginal branches to compute\n variance) or 2 (for using branches estimated by LSD to compute variance, i.e LSD\n will be run 2 times: the first time is just used to compute the variance).\n"},
    };
    // A rejected list ends the process, so each row runs in a child process and must leave status
    // 2. The last word of the list names the row when it fails.
    for (const Case &c : cases)
        EXPECT_EXIT(parse(c.words), testing::ExitedWithCode(2), exactly(c.message))
            << c.words.back();
}

TEST(DatingOptionsDeath, HelpAndVersionEndTheRunWell) {
    EXPECT_EXIT(parse({"-V"}), testing::ExitedWithCode(0), "");
    // Help ends the run with status 0 although the list has no sequence length. The empty pattern
    // accepts any error output.
    EXPECT_EXIT(parse({"-i", "t", "-h"}), testing::ExitedWithCode(0), "");
}

TEST(DatingOptions, VersionLine) {
    // The version line, read back from a child process's standard output.
    const std::string file = testing::TempDir() + "version.txt";
    // A death test matches only standard error, so the child sends its standard output to a file
    // that the parent reads afterwards. Status 3 marks a failed redirection and cannot be mistaken
    // for the expected 0.
    EXPECT_EXIT(
        {
            if (!freopen(file.c_str(), "w", stdout)) std::exit(3);
            parse({"-V"});
        },
        testing::ExitedWithCode(0), "");
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // Only the first line is compared, without its line end.
    EXPECT_EQ(line, "lsd v.1.0");
}

// The help page, the settings summary and the interactive menu, against golden files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dating/interface.h"
#include "dating/options.h"
#include "utils/morvaneerror.h"

namespace {

// Checks the text that the dating settings code prints and the answers it reads. Words become a
// record in commandLine, summary prints that record into a string, and expectGolden and
// expectColumns judge the string, the first against a stored file and the second by position.
// Typed answers are fed in by swapping the buffer of std::cin, which the whole process shares, so
// a test that swaps it puts the old buffer back before its own input stream is destroyed.
std::string golden(const std::string &name) { return std::string(MORVANE_TEST_DATA) + "/dating/" + name; }

// Compares with the golden file; MORVANE_UPDATE_GOLDEN=1 writes it instead.
void expectGolden(const std::string &text, const std::string &name) {
    // Only the presence of the variable counts, so setting it to 0 also rewrites the files. In
    // this mode nothing is compared.
    if (std::getenv("MORVANE_UPDATE_GOLDEN")) {
        std::ofstream(golden(name), std::ios::binary) << text;
        return;
    }
    // Binary mode on both the writing and the reading side keeps line ends untranslated, so the
    // comparison is byte for byte.
    std::ifstream in(golden(name), std::ios::binary);
    ASSERT_TRUE(in.is_open()) << golden(name);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str()) << name;
}

lsd::Pr *commandLine(std::vector<std::string> words) {
    words.insert(words.begin(), "lsd");
    std::vector<char *> argv;
    // The pointers lead into the strings of words, so they are taken after the insertion above,
    // which may move the strings.
    for (std::string &w : words) argv.push_back(&w[0]);
    // Parsing prints a notice when no dates are given. googletest allows one capture of standard
    // output at a time, so this must not be called inside another capture.
    testing::internal::CaptureStdout();
    lsd::Pr *pr = lsd::getCommandLine(static_cast<int>(words.size()), argv.data());
    testing::internal::GetCapturedStdout();
    return pr;
}

std::string summary(lsd::Pr *pr) {
    std::ostringstream out;
    lsd::printInterface(out, pr);
    return out.str();
}

// Every entry line reaches column 68 at the end of its label (67 for the date format).
void expectColumns(const std::string &text) {
    std::istringstream in(text);
    std::string line;
    int entries = 0;
    while (std::getline(in, line)) {
        // An entry is two blanks, one letter and a blank; headings and continuation lines fall
        // through.
        if (line.size() < 4 || line.compare(0, 2, "  ") != 0 || line[3] != ' ') continue;
        if (line[2] == 'h' || line[2] == 'y') continue;
        entries++;
        // Both cases put the colon at offset 66: "format :" is 8 characters and ends at 67, while
        // ": " counts the blank after the colon and ends at 68.
        const size_t colon = line.find(line[2] == 'D' ? "format :" : ": ");
        ASSERT_NE(colon, std::string::npos) << line;
        const size_t end = line[2] == 'D' ? colon + 8 : colon + 2;
        EXPECT_EQ(end, line[2] == 'D' ? 67u : 68u) << line;
    }
    // Without this, a layout that no longer matches the filter above would pass with nothing
    // checked.
    EXPECT_GT(entries, 15);
}

} // namespace

TEST(DatingInterface, HelpPage) {
    testing::internal::CaptureStdout();
    lsd::printHelp();
    expectGolden(testing::internal::GetCapturedStdout(), "help.txt");
}

TEST(DatingInterface, Summaries) {
    std::unique_ptr<lsd::Pr> plain(commandLine({"-i", "t.nwk", "-s", "100"}));
    const std::string text = summary(plain.get());
    expectColumns(text);
    expectGolden(text, "summary_plain.txt");

    std::unique_ptr<lsd::Pr> minimum(commandLine({"-i", "t.nwk", "-s", "100", "-u", "0.01"}));
    // The value -1 stands for a minimum that was not given as a number. Printing is expected to
    // replace it in the record with the 0.01 of -u, so the summary has to be made before the field
    // is checked.
    minimum->minExBlen = -1;
    const std::string minimumText = summary(minimum.get());
    EXPECT_EQ(minimum->minExBlen, 0.01);
    EXPECT_NE(minimumText.find("Min external branch length of time scaled tree : 0.01\n"), std::string::npos);

    std::unique_ptr<lsd::Pr> estimate(commandLine({"-i", "t.nwk", "-s", "100", "-u", "e"}));
    const std::string estimateText = summary(estimate.get());
    expectColumns(estimateText);
    expectGolden(estimateText, "summary_estimate.txt");

    const std::string boot = testing::TempDir() + "boot.nwk";
    // The temporary stream closes at the end of the statement, so the file is complete when -f
    // looks for it.
    std::ofstream(boot) << "(a:1,b:1);\n";
    std::unique_ptr<lsd::Pr> bootstrap(commandLine({"-i", "t.nwk", "-s", "100", "-f", boot, "-g", "og",
                                                    "-e", "3", "-D", "3", "-r", "a", "-n", "4", "-v", "2", "-b", "0.2"}));
    bootstrap->bootstrapTreeFile = "boot.nwk"; // a fixed name for the golden file
    const std::string bootText = summary(bootstrap.get());
    expectColumns(bootText);
    expectGolden(bootText, "summary_bootstrap.txt");
}

TEST(DatingInterface, NonNegativeRealOrE) {
    std::istringstream input("E\n-1\ne1\ne\n");
    std::streambuf *saved = std::cin.rdbuf(input.rdbuf());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const double value = lsd::getInputNonNegativeRealOrE("prompt>");
    const std::string errors = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    std::cin.rdbuf(saved);
    // A typed -1 is refused as negative, so a returned -1 can only come from the letter e. The
    // first three lines fail and give the three messages.
    EXPECT_EQ(value, -1);
    const std::string rejected = "Error: Your word is not recognized as a non negative real or letter e.\n";
    EXPECT_EQ(errors, rejected + rejected + rejected);
}

TEST(DatingInterface, MenuRun) {
    const std::string dir = testing::TempDir();
    const std::string tree = dir + "menu.nwk";
    std::ofstream(tree) << "((a:1,b:1):1,c:1);\n";
    // Tree file, no date file and relative dates, a sequence length, then: the root method
    // four times round, the separate-rates switch twice, help, and acceptance.
    std::istringstream input(tree + "\nn\ny\n100\nr\nr\nr\nr\nE\nE\nh\nc\nr\nr\nr\ny\n");
    std::streambuf *saved = std::cin.rdbuf(input.rdbuf());
    testing::internal::CaptureStdout();
    // A count of 1 means no options, which leads to the questions and the menu instead of the word
    // parser.
    std::unique_ptr<lsd::Pr> pr(lsd::getOptions(1, nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    std::cin.rdbuf(saved);
    // The temporary directory differs between machines. The search restarts at the beginning each
    // time and ends because the replacement does not contain the directory's path.
    for (size_t at = out.find(dir); at != std::string::npos; at = out.find(dir)) out.replace(at, dir.size(), "<tmp>/");
    expectGolden(out, "menu_run.txt");
    EXPECT_EQ(pr->rootDate, "0");
    EXPECT_EQ(pr->tipsDate, "1");
    EXPECT_EQ(pr->sequenceLength, 100);
    // The single c turns constraints off, which shortens the round of root methods from four steps
    // to three; hence three r after it and four before.
    EXPECT_FALSE(pr->withConstraints);
    EXPECT_TRUE(pr->rootingMethod.empty()); // constraints off: empty, l, a, empty
    EXPECT_FALSE(pr->splitExternalRates);
    EXPECT_EQ(pr->nullBlen, 0); // the menu keeps the record's threshold unless one was asked for
    EXPECT_EQ(pr->outputFile, tree + ".result");
}

TEST(DatingInterfaceDeath, MenuExitAndEndOfInput) {
    const std::string tree = testing::TempDir() + "menu.nwk";
    std::ofstream(tree) << "((a:1,b:1):1,c:1);\n";
    std::istringstream quit(tree + "\nn\ny\n100\nx\n");
    std::streambuf *saved = std::cin.rdbuf(quit.rdbuf());
    // The menu reads in a child process, and x there ends the run with status 0.
    EXPECT_EXIT(run_as_entry([] { lsd::getInterface(); }), testing::ExitedWithCode(0), "");
    std::istringstream ended(tree + "\nn\ny\n100\nr\n");
    std::cin.rdbuf(ended.rdbuf());
    // The anchors demand that this message is the whole error output.
    EXPECT_EXIT(lsd::getInterface(), testing::ExitedWithCode(2),
                "^ERROR: The settings menu reached the end of its input.\n$");
    std::cin.rdbuf(saved);
}

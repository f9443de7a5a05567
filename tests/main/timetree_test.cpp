// The dating driver's own texts: the date, outgroup and command-line words it hands to the
// dating code, and the errors it stops on.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/phyloanalysis.h"
#include "main/timetree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// The dating settings of the record as the test left it.
DatingSettings dating(const Params &params) { return DatingSettings::fromParams(params); }

class TimeTreeTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        Params::getInstance().setDefaults();
        verbose_mode = 1;
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    std::string file(const std::string &name, const std::string &text) {
        const std::string path = ::testing::TempDir() + "timetree_" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The date text for a date file (or TAXNAME) and the tree's names; console kept.
    std::string dates(const std::string &dateFile, std::set<std::string> names) {
        std::ostringstream out;
        testing::internal::CaptureStdout();
        writeDate(dateFile, out, names, dating(Params::getInstance()));
        console = testing::internal::GetCapturedStdout();
        return out.str();
    }
    std::string console;
};

TEST_F(TimeTreeTest, DatesBecomeTheDatingCodesSyntax) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"2020.5", "2020.5"},       {"2019-12-01", "2019-12-01"}, {"2000:2010", "b(2000,2010)"},
        {"2000:NA", "l(2000)"},     {"2000:", "l(2000)"},         {"NA:2010", "u(2010)"},
        {":2010", "u(2010)"},       {"", ""},                     {"mrca(a,b)", "mrca(a,b)"},
    };
    for (const Case &c : cases) EXPECT_EQ(convertDate(c.in), c.out) << c.in;
    EXPECT_EXIT(convertDate("2000:2005:2010"), ::testing::ExitedWithCode(2),
                "Invalid date range 2000:2005:2010");
    EXPECT_EXIT(convertDate("2000-x3"), ::testing::ExitedWithCode(2), "Invalid date 2000-x3");
}

TEST_F(TimeTreeTest, OutgroupTextListsEveryName) {
    struct Case {
        const char *list, *text;
    } cases[] = {{"t1,t2", "2\nt1\nt2\n"}, {"t1,,t2", "3\nt1\n\nt2\n"}, {"x", "1\nx\n"}};
    for (const Case &c : cases) {
        std::ostringstream out;
        writeOutgroup(out, c.list);
        EXPECT_EQ(out.str(), c.text) << c.list;
    }
}

TEST_F(TimeTreeTest, DateFileEntriesAreSortedAndConverted) {
    const std::string path =
        file("dates.txt", "# sampling dates\r\n"
                          "A 2000:NA\n"
                          "B NA:2010 extra words\n"
                          "A,B 1990\r"
                          "\t C\t2015-03 # comment\n"
                          "\n"
                          "D NA\n"
                          "E 2001\n"
                          "E 2002\n"
                          "F 1980"); // a last line without its end counts
    const std::string text = dates(path, {"A", "B", "C", "D", "E", "F"});
    EXPECT_EQ(text, "6\nA l(2000)\nB u(2010)\nC 2015-03\nE 2002\nF 1980\nancestor(A,B) 1990\n");
    EXPECT_NE(console.find("Reading date file " + path + " ..."), std::string::npos);
    EXPECT_NE(console.find("6 dates extracted"), std::string::npos);
    // An empty file gives the single count line.
    EXPECT_EQ(dates(file("empty.txt", ""), {"A"}), "0\n");
    EXPECT_NE(console.find("0 dates extracted"), std::string::npos);
}

TEST_F(TimeTreeTest, OutgroupDatesAreDroppedOnlyWhenTheOutgroupIsRemoved) {
    const std::string path = file("outdates.txt", "A 2000\nO 1990\n");
    char outgroup[] = "O";
    Params::getInstance().root = outgroup;
    EXPECT_EQ(dates(path, {"A", "O"}), "2\nA 2000\nO 1990\n");
    Params::getInstance().date_with_outgroup = false;
    EXPECT_EQ(dates(path, {"A", "O"}), "1\nA 2000\n");
    Params::getInstance().root = nullptr;
}

TEST_F(TimeTreeTest, TaxonNamesCarryTheirDates) {
    EXPECT_EQ(dates("TAXNAME", {"x|2011.2", "y|abc", "z", "a|b|2001-05-03", "w|"}),
              "2\na|b|2001-05-03 2001-05-03\nx|2011.2 2011.2\n");
    EXPECT_NE(console.find("Extracting date from node names..."), std::string::npos);
}

TEST_F(TimeTreeTest, BadDateFilesStopWithTheirLine) {
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"# header\nA\n", "Line 2: 'A' does not contain name and date"},
        {"A 2000\nA,Q 2001\n", "Line 2: 'Q' does not appear in tree"},
        {"\n\nA x2000\n", "Line 3: Expecting floating-point number, but found \"x2000\" instead"},
        // a range whose lower bound lies above its upper bound, in each form of a date
        {"A 2000\nB 2010:2000\n",
         "Line 2: the date range \"2010:2000\" of B has its lower bound above its upper bound \\(date file "},
        {"A 2010.5:2010.25\n", "Line 1: the date range \"2010.5:2010.25\" of A has its lower bound above"},
        {"A 2010-05-20:2010-05-10\n", "Line 1: the date range \"2010-05-20:2010-05-10\" of A has its lower"},
        {"A,B -20:-60\n", "Line 1: the date range \"-20:-60\" of A,B has its lower bound above"},
    };
    int k = 0;
    for (const Case &c : cases) {
        const std::string path = file("bad" + std::to_string(k++) + ".txt", c.text);
        EXPECT_EXIT(dates(path, {"A", "B"}), ::testing::ExitedWithCode(2), c.message) << c.text;
    }
    // equal ends, a day inside its own month and open ends are ranges in order
    EXPECT_EQ(dates(file("ordered.txt", "A 2000:2000\nB 2010-05:2010-05-10\n"), {"A", "B"}),
              "2\nA b(2000,2000)\nB b(2010-05,2010-05-10)\n");
    EXPECT_EXIT(dates(::testing::TempDir() + "no_such_dates.txt", {"A"}),
                ::testing::ExitedWithCode(2), "File not found or incorrect input, pls check it again.");
}

TEST_F(TimeTreeTest, CommandLineWords) {
    using Words = std::vector<std::string>;
    const Words head = {"lsd", "-i", "run.timetree.subst", "-s", "1000", "-o", "run.timetree"};
    auto plus = [&](Words more) {
        Words all = head;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    static char outgroup[] = "o1,o2";
    struct Case {
        const char *what;
        std::function<void(Params &)> set;
        Words words;
    } cases[] = {
        {"nothing given", [](Params &) {}, plus({"-r", "a"})},
        {"deviation without replicates", [](Params &p) { p.clock_stddev = 0.3; }, plus({"-r", "a"})},
        {"replicates and deviation",
         [](Params &p) {
             p.date_replicates = 50;
             p.clock_stddev = 0.3;
         },
         plus({"-f", "50", "-q", "0.3", "-r", "a"})},
        {"outlier threshold", [](Params &p) { p.date_outlier = 2.5; }, plus({"-e", "2.5", "-r", "a"})},
        {"outlier threshold zero", [](Params &p) { p.date_outlier = 0; }, plus({"-e", "0", "-r", "a"})},
        {"no outgroup to remove", [](Params &p) { p.date_with_outgroup = false; }, plus({"-r", "a"})},
        {"outgroup and dates",
         [](Params &p) {
             p.root = outgroup;
             p.date_file = "d.txt";
         },
         plus({"-g", "run.timetree.outgroup", "-d", "run.timetree.date"})},
        {"outgroup removed",
         [](Params &p) {
             p.root = outgroup;
             p.date_with_outgroup = false;
         },
         plus({"-g", "run.timetree.outgroup", "-G"})},
        {"root and tip dates",
         [](Params &p) {
             p.date_root = "1900:1950";
             p.date_tip = "2020";
         },
         plus({"-r", "a", "-a", "b(1900,1950)", "-z", "2020"})},
        {"extra options", [](Params &p) { p.dating_options = "  -v  2 "; },
         plus({"-r", "a", "-v", "2"})},
        {"a later root search", [](Params &p) { p.dating_options = "-r as"; },
         plus({"-r", "a", "-r", "as"})},
    };
    for (const Case &c : cases) {
        reset();
        c.set(Params::getInstance());
        EXPECT_EQ(lsdWords(dating(Params::getInstance()), "run.timetree.subst", 1000, "run.timetree"), c.words)
            << c.what;
    }
    Params::getInstance().root = nullptr;
}

TEST_F(TimeTreeTest, SettingsThatWouldFailLateAreRefusedAtSetUp) {
    Params &params = Params::getInstance();
    params.dating_method = "LSD";
    const std::string rates = file("rates.txt", "0.01\n");
    static char outgroup[] = "O";
    auto removedOutgroup = [](Params &p) {
        p.root = outgroup;
        p.date_with_outgroup = false;
    };
    removedOutgroup(params);
    params.dating_options = "-w " + rates + " -v 2";
    checkDatingSettings(dating(params)); // a readable rate file passes
    // Root searches, outlier removal and simulated intervals run: without an outgroup, with one
    // kept in the tree, or asked for.
    params.dating_options = "-r as -e 3";
    checkDatingSettings(dating(params));
    params.date_outlier = 3;
    params.date_replicates = 10;
    params.dating_options = "-f 100";
    checkDatingSettings(dating(params));
    params.date_outlier = -1;
    params.date_replicates = 0;
    params.dating_options = "";
    params.date_with_outgroup = true;
    checkDatingSettings(dating(params));
    params.root = nullptr;
    checkDatingSettings(dating(params));
    removedOutgroup(params);
    struct Case {
        std::string options, message;
        std::function<void(Params &)> set;
    } cases[] = {
        {"-v 2 -h", "--date-options must not hold -h or -V", removedOutgroup},
        {"-V", "--date-options must not hold -h or -V", removedOutgroup},
        {"-w " + file("norates.txt", ""), "Cannot read rate file .*norates.txt", removedOutgroup},
        {"-w /no/such/rates", "Cannot read rate file /no/such/rates", removedOutgroup},
        {"-f " + file("notrees.nwk", ""), "Cannot read bootstrap tree file .*notrees.nwk",
         removedOutgroup},
        {"-f /no/such/trees", "Cannot read bootstrap tree file /no/such/trees", removedOutgroup},
    };
    for (const Case &c : cases) {
        reset();
        params.dating_method = "LSD";
        c.set(params);
        params.dating_options = c.options;
        EXPECT_EXIT(checkDatingSettings(dating(params)), ::testing::ExitedWithCode(2), c.message) << c.options;
    }
    params.root = nullptr;
    // Other methods pass whatever their options.
    params.dating_method = "mcmctree";
    params.dating_options = "-h";
    checkDatingSettings(dating(params));
}

} // namespace

namespace {

class DateCheckTest : public TimeTreeTest {};

TEST_F(DateCheckTest, DateFilesAreReadWhole) {
    // an editor's byte-order mark before the first name
    const std::string bom = file("bom.txt", "\xEF\xBB\xBFHomo 2000\nPan 2005-03\n");
    EXPECT_EQ(dates(bom, {"Homo", "Pan"}), "2\nHomo 2000\nPan 2005-03\n");
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"A 2000\nB nan\n", "Line 2: the date \"nan\" of B is not a finite number"},
        {"A inf\n", "Line 1: the date \"inf\" of A is not a finite number"},
        {"A -infinity\n", "Line 1: the date \"-infinity\" of A is not a finite number"},
        {"A 2000:nan\n", "Line 1: Invalid date range 2000:nan"},
        {"A 2000abc\n", "Line 1: Expecting floating-point number, but found \"2000abc\" instead"},
        {"A 2000-13\n", "Line 1: Expecting floating-point number, but found \"2000-13\" instead"},
        {"A 2001-02-30\n", "Line 1: Expecting floating-point number, but found \"2001-02-30\" instead"},
        {"A 2000:2001:2002\n", "Line 1: Invalid date range 2000:2001:2002"},
        // finite but beyond any date the dating can solve with
        {"A 2000\nB 1e308\n", "Line 2: the date \"1e308\" of B lies outside the dates accepted, -1e\\+15 to "
                              "1e\\+15 \\(date file .*nonfinite8.txt\\)"},
        {"A -1e300\n", "Line 1: the date \"-1e300\" of A lies outside the dates accepted"},
        {"A 1000000000000001\n", "Line 1: the date \"1000000000000001\" of A lies outside"},
        {"A 2000:1e16\n", "Line 1: the date \"2000:1e16\" of A lies outside"},
        {"A NA:-1e16\n", "Line 1: the date \"NA:-1e16\" of A lies outside"},
    };
    int k = 0;
    for (const Case &c : cases) {
        const std::string path = file("nonfinite" + std::to_string(k++) + ".txt", c.text);
        EXPECT_EXIT(dates(path, {"A", "B"}), ::testing::ExitedWithCode(2), std::string("ERROR: ") + c.message)
            << c.text;
    }
    // a text that begins with NA is no date, nor is a range with two open ends
    EXPECT_EQ(dates(file("na.txt", "A 2010\nB NAxx\nC NA:NA\nD NAx:2011\nE :\n"), {"A", "B", "C", "D", "E"}),
              "2\nA 2010\nD u(2011)\n");
    // taxon names whose text after the bar is no date get none
    EXPECT_EQ(dates("TAXNAME", {"x|nan", "y|inf", "z|2001x", "w|2001-02"}), "1\nw|2001-02 2001-02\n");
    EXPECT_EQ(dates("TAXNAME", {"y|1e15"}), "1\ny|1e15 1e15\n");
    EXPECT_EXIT(dates("TAXNAME", {"w|2001", "x|1e308"}), ::testing::ExitedWithCode(2),
                "ERROR: The date 1e308 in the taxon name x\\|1e308 lies outside the dates accepted");
}

// Dates that no tree can satisfy: an ancestor (the common ancestor of a superset of taxa, or
// the root) dated after a descendant. A whole year may stand for any day of it.
TEST_F(DateCheckTest, DatesNoTreeCanSatisfyAreRefused) {
    struct Case {
        const char *text, *root, *tip;
        bool feasible;
    } cases[] = {
        {"A 2010\nB 2012\nA,B 2005\n", "", "", true},
        {"A 2010\nB 2012\nA,B 2011\n", "", "", false},
        {"A 2010\nB 2012\nA,B 2010.5\n", "", "", true}, // 2010 may be late in 2010
        {"A 2010.2\nB 2012\nA,B 2010.5\n", "", "", false},
        {"A 2010-03-01\nB 2012\nmrca(A,B) 2010-04\n", "", "", false},
        {"A 2010-05\nB 2012\nancestor(A,B) 2010-04-30\n", "", "", true},
        {"A 2010\nA,B,C 2005\nA,B 2004\n", "", "", false}, // the larger set's ancestor is above
        {"A 2010\nA,B,C 2004\nA,B 2005\n", "", "", true},
        {"A 2010\nA,B 2011:NA\n", "", "", false},           // a lower bound after the tip
        {"A 2010\nA,B NA:2011\n", "", "", true},
        {"A 2000:2010\nA,B 2009\n", "", "", true},
        {"A 2010\nB NA\nA,B 2008\n", "", "", true},
        {"A 2010\n", "2011", "", false},                   // the root after a tip
        {"A 2010\n", "2009:2012", "", true},
        {"A,B 2015\n", "", "2012", false},                // the tips before their ancestor
        {"A,B 2005\n", "2000", "2012", true},
        {"", "2013", "2012", false},
        {"A 2010\nB 2010\nA,B 2020\n", "", "", false},
    };
    int k = 0;
    for (const Case &c : cases) {
        const std::string path = file("agree" + std::to_string(k++) + ".txt", c.text);
        auto check = [&] { checkDatesAgree(readDateEntries(path, nullptr), c.root, c.tip); };
        if (c.feasible)
            check();
        else
            EXPECT_EXIT(check(), ::testing::ExitedWithCode(2), "ERROR: Dates in conflict: .* is later than .*, but "
                                                               "belongs to an ancestor")
                << c.text << " root " << c.root << " tip " << c.tip;
    }
    EXPECT_EXIT(checkDatesAgree({}, "nan", ""), ::testing::ExitedWithCode(2), "ERROR: Invalid date nan of --date-root");
    EXPECT_EXIT(checkDatesAgree({}, "1e16", ""), ::testing::ExitedWithCode(2),
                "ERROR: The date 1e16 of --date-root lies outside the dates accepted");
    EXPECT_EXIT(checkDatesAgree({}, "", "2000:-1e300"), ::testing::ExitedWithCode(2),
                "ERROR: The date 2000:-1e300 of --date-tip lies outside the dates accepted");
    EXPECT_EXIT(checkDatesAgree({}, "", "20x1"),
                ::testing::ExitedWithCode(2), "ERROR: Invalid date 20x1 of --date-tip");
}

// Whatever would stop the dating after the analysis stops the run at set-up: the dating code's
// own reading of its command line, the rate groups and the dates.
TEST_F(DateCheckTest, DatingOptionsAndDatesAreCheckedAtSetUp) {
    Params &params = Params::getInstance();
    const std::string groups = file("groups.txt", "g1 1 {mrca(A,B)}\n");
    const std::string goodDates = file("gooddates.txt", "A 2010\nB 2012\n");
    auto prepare = [&](Params &p) {
        p.dating_method = "LSD";
        p.date_file = goodDates;
    };
    prepare(params);
    params.dating_options = "-p " + groups + " -E -b 0.01 -u e -l 0.001";
    checkDatingSettings(dating(params));
    struct Case {
        std::string options, dateText, message;
    } cases[] = {
        {"-r x", "", "Argument of option -r must be either \"l\" or \"a\" or \"as\"."},
        {"-Z", "", "Unrecognized option: -Z"},
        {"-b", "", "Option -b requires an operand"},
        {"-v 3", "", "Argument of option -v must be either 0 \\(do not use variance\\) 1 \\(default value, to using"},
        {"-p /no/such/groups", "", "Cannot read rate group file /no/such/groups"},
        {"-p " + file("badgroups.txt", "g1 x {A}\n"), "", "Error in the partition file: after the group name must be a positive real"},
        {"", "A 2010\nB 2012\nA,B 2011\n", "Dates in conflict: Line 3: the date 2011 of A,B is later than Line 1"},
        {"", "A 2010\nB nan\n", "Line 2: the date \"nan\" of B is not a finite number"},
        // the root and tip dates the dating code reads itself
        {"-a 1e308", "", "Error reading input date: the date 1e308 lies outside the dates accepted"},
        {"-a 2000 -z b(2010,1e16)", "", "Error reading input date: the date 1e\\+16 lies outside"},
    };
    // the date of an outgroup the dating removes is not compared
    static char outgroup[] = "O";
    params.root = outgroup;
    params.date_with_outgroup = false;
    params.date_root = "2000";
    params.dating_options = "";
    params.date_file = file("outgroupdate.txt", "A 2010\nO 1990\n");
    checkDatingSettings(dating(params));
    params.date_with_outgroup = true;
    EXPECT_EXIT(checkDatingSettings(dating(params)), ::testing::ExitedWithCode(2),
                "ERROR: Dates in conflict: the root date 2000 is later than Line 2: the date 1990 of O");
    params.root = nullptr;
    int k = 0;
    for (const Case &c : cases) {
        reset();
        prepare(params);
        if (!c.dateText.empty()) params.date_file = file("setup" + std::to_string(k++) + ".txt", c.dateText);
        params.dating_options = c.options;
        EXPECT_EXIT(checkDatingSettings(dating(params)),
                    ::testing::ExitedWithCode(2), "ERROR: " + c.message) << c.options;
    }
}

// Once the taxa are known: the names of the dates and of the rate groups, and the memory of the
// simulated intervals (per replicate and node four numbers: the simulated length, the date,
// height and age).
TEST_F(DateCheckTest, NamesAndIntervalMemoryAreCheckedBeforeTheSearch) {
    Params &params = Params::getInstance();
    params.dating_method = "LSD";
    params.date_file = file("names.txt", "A 2010\nB,Q 2000\n");
    const std::vector<std::string> taxa = {"A", "B", "C", "D"};
    EXPECT_EXIT(checkDatingInput(dating(params), taxa),
                ::testing::ExitedWithCode(2), "ERROR: Line 2: 'Q' does not appear in tree");
    params.date_file = file("names2.txt", "A 2010\nB,C 2000\n");
    checkDatingInput(dating(params), taxa);
    // the nodes of the rate groups (the group name keeps the blank after it)
    params.dating_options = "-p " + file("namedgroups.txt", "g1 1 {mrca(A,B) C}\ng2 1 {[D]}\n");
    checkDatingInput(dating(params), taxa);
    params.dating_options = "-p " + file("badgroups2.txt", "g1 1 {mrca(A,B)}\ng2 1 {[Z]}\n");
    EXPECT_EXIT(checkDatingInput(dating(params), taxa), ::testing::ExitedWithCode(2),
                "ERROR: The rate group g2 names 'Z', which is not a taxon of the alignment");
    params.dating_options = "-p " + file("badgroups3.txt", "g1 1 {mrca(A,Y)}\n");
    EXPECT_EXIT(checkDatingInput(dating(params), taxa),
                ::testing::ExitedWithCode(2), "ERROR: The rate group g1 names 'Y'");
    params.dating_options = "";
    // 4 taxa: 8 nodes, (4 x 8 + 3) x 8 bytes per replicate
    const double perReplicate = (4.0 * 8 + 3) * 8;
    overridePhysicalMemory(static_cast<unsigned long long>(perReplicate * 1000 / 0.9) + 1);
    params.date_replicates = 1000;
    checkDatingInput(dating(params), taxa);
    params.date_replicates = 1001;
    EXPECT_EXIT(checkDatingInput(dating(params), taxa), ::testing::ExitedWithCode(2),
                "ERROR: Confidence intervals from 1001 replicates \\(--date-ci\\) on 4 taxa need about .* GB");
    params.date_replicates = 0;
    params.dating_options = "-f 2000000000";
    EXPECT_EXIT(checkDatingInput(dating(params), taxa),
                ::testing::ExitedWithCode(2), "ERROR: Confidence intervals from 2000000000");
    overridePhysicalMemory(0);
}

} // namespace

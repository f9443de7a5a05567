// The dating code's entry on an in-memory channel: whole runs on small trees checked against
// the clock that made them and against the library's own solve, the minimum branch lengths,
// the report's result texts and the runs it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dating/constrained.h"
#include "dating/datefile.h"
#include "dating/timetree.h"
#include "dating/unconstrained.h"
#include "dating/variance.h"
#include "dating_fixtures.h"

using namespace dating_test;

namespace {

struct Outputs {
    std::string report, nexus, newick, console;
};

Outputs run(std::vector<std::string> words, const std::string &trees, const std::string &dates,
        const std::string &outgroups = "", const std::string &partition = "",
        const std::string &bootstrap = "") {
    words.insert(words.begin(), {"lsd", "-i", "in.nwk", "-s", "1000", "-o", "out"});
    if (!dates.empty()) words.insert(words.end(), {"-d", "in.date"});
    std::vector<std::vector<char>> storage;
    std::vector<char *> argv;
    for (const std::string &w : words) storage.emplace_back(w.begin(), w.end());
    for (auto &w : storage) {
        w.push_back('\0');
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    lsd::InputOutputStream io(trees, outgroups, dates, "", partition, bootstrap);
    Outputs result;
    testing::internal::CaptureStdout();
    lsd::buildTimeTree(static_cast<int>(words.size()), argv.data(), &io);
    result.console = testing::internal::GetCapturedStdout();
    result.report = lsd::outputText(io.reportOutput);
    result.nexus = lsd::outputText(io.nexusTreeOutput);
    result.newick = lsd::outputText(io.newickTreeOutput);
    return result;
}

template <typename T> std::string text(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// A rooted binary clock tree: lengths = rate x elapsed time (times a noise factor), its
// Newick text, the true date of every labelled node and a date text for the tips.
struct ClockCase {
    std::string newick, dates;
    std::map<std::string, double> truth;
};

std::string precise(double value) {
    std::ostringstream out;
    out << std::setprecision(17) << value;
    return out.str();
}

// lengthOf, when given, turns a branch's expected length into the one written.
ClockCase clockCase(int tips, double rate, double noise, std::mt19937 &random,
                    const std::function<double(double)> &lengthOf = nullptr) {
    std::uniform_real_distribution<double> span(0.5, 3.0), jitter(-noise, noise);
    ClockCase c;
    int made = 0, inner = 0;
    std::function<std::string(double, int)> grow = [&](double date, int n) -> std::string {
        if (n == 1) {
            const std::string name = "t" + std::to_string(made++);
            c.truth[name] = date;
            return name;
        }
        const std::string name = "n" + std::to_string(inner++);
        c.truth[name] = date;
        const int left = 1 + static_cast<int>(random() % (n - 1));
        const int sizes[2] = {left, n - left};
        std::string parts[2];
        for (int k = 0; k < 2; k++) {
            const double at = date + span(random);
            const double expected = rate * (at - date);
            const double length = lengthOf ? lengthOf(expected) : expected * (1 + jitter(random));
            parts[k] = grow(at, sizes[k]) + ":" + precise(length);
        }
        return "(" + parts[0] + "," + parts[1] + ")" + name;
    };
    c.newick = grow(2000, tips) + ";";
    std::ostringstream d;
    d << tips << "\n";
    for (const auto &entry : c.truth)
        if (entry.first[0] == 't') d << entry.first << " " << precise(entry.second) << "\n";
    c.dates = d.str();
    return c;
}

// Every date annotation of the NEXUS tree, by node label.
std::map<std::string, std::string> nexusDates(const std::string &nexus) {
    std::map<std::string, std::string> dates;
    // quoted, or bare for a fixed tip of a tree with intervals; intervals may follow
    std::regex annotation("([A-Za-z0-9_]+)\\[&date=\"?([^\",\\]]+)\"?[,\\]]");
    for (std::sregex_iterator it(nexus.begin(), nexus.end(), annotation), end; it != end; ++it)
        dates[(*it)[1]] = (*it)[2];
    return dates;
}

TEST(DatingRun, ExactClockGivesTheTrueRateAndEveryDate) {
    std::mt19937 random(4);
    for (int tips : {2, 7, 20}) {
        const ClockCase c = clockCase(tips, 0.01, 0, random);
        for (const char *mode : {"", "-F"}) {
            std::vector<std::string> words;
            if (*mode) words.push_back(mode);
            const Outputs r = run(words, c.newick, c.dates);
            SCOPED_TRACE(std::to_string(tips) + " tips " + mode);
            EXPECT_NE(r.report.find("- Dating results:\n rate 0.01, tMRCA 2000 , objective function "),
                      std::string::npos)
                << r.report;
            const std::map<std::string, std::string> dates = nexusDates(r.nexus);
            // the internal nodes keep their labels (the root's date is the tMRCA above)
            for (const auto &entry : c.truth) {
                if (entry.first == "n0") continue;
                ASSERT_TRUE(dates.count(entry.first)) << entry.first << "\n" << r.nexus;
                EXPECT_EQ(dates.at(entry.first), text(entry.second)) << entry.first;
            }
            EXPECT_EQ(r.nexus.substr(0, 20), "#NEXUS\nBegin trees;\n");
            EXPECT_EQ(r.nexus.substr(r.nexus.size() - 5), "End;\n");
            EXPECT_NE(r.report.find("TOTAL ELAPSED TIME: "), std::string::npos);
        }
    }
}

TEST(DatingRun, ResultsMatchTheLibrarySolveOnTheSameTree) {
    std::mt19937 random(9);
    for (int round = 0; round < 4; round++) {
        const ClockCase c = clockCase(12, 0.004, 0.4, random);
        const Outputs r = run({"-b", "0.01"}, c.newick, c.dates);
        // The same steps by hand: read, date, variances, minimum lengths 0, constrained solve.
        Tree tree;
        readTree(tree, c.newick);
        tree.pr->inputDateFile = "in.date";
        tree.pr->varianceParameterUsed = 0.01;
        lsd::InputOutputStream io("", "", c.dates, "", "", "");
        bool consistent = true;
        lsd::readInputDate(&io, tree.pr, tree.nodes, consistent);
        ASSERT_TRUE(lsd::initConstraint(tree.pr, tree.nodes));
        lsd::computeVariance(tree.pr, tree.nodes);
        ASSERT_TRUE(lsd::with_constraint_multirates(tree.pr, tree.nodes, true));
        const std::string expected = "- Dating results:\n rate " + text(tree.pr->rate) +
                                     ", tMRCA " + text(tree[0]->date) + " , objective function " +
                                     text(tree.pr->objective) + "\n";
        EXPECT_NE(r.report.find(expected), std::string::npos) << round << "\n" << r.report;
        EXPECT_NE(r.console.find(expected), std::string::npos) << round;
    }
}

TEST(DatingRun, TreesAreFramedOnceAndEachGetsItsSection) {
    std::mt19937 random(2);
    const ClockCase a = clockCase(5, 0.01, 0.1, random);
    const Outputs r = run({"-n", "2"}, a.newick + "\n" + a.newick + "\n", a.dates);
    EXPECT_EQ(r.nexus.find("Begin trees;"), r.nexus.rfind("Begin trees;"));
    EXPECT_NE(r.nexus.find("tree 1 = "), std::string::npos);
    EXPECT_NE(r.nexus.find("tree 2 = "), std::string::npos);
    EXPECT_NE(r.report.find("\nTree 1 \n"), std::string::npos);
    EXPECT_NE(r.report.find("\nTree 2 \n"), std::string::npos);
    EXPECT_EQ(r.report.find("TOTAL ELAPSED TIME"), r.report.rfind("TOTAL ELAPSED TIME"));
    // two Newick lines, each ending its tree
    EXPECT_EQ(std::count(r.newick.begin(), r.newick.end(), ';'), 2);
}

TEST(DatingRun, RefusedAndConflictingRunsExitWithTheirMessage) {
    const std::string tree = "((a:1,b:1)x:1,c:2);";
    const std::string dates = "3\na 2010\nb 2010\nc 2010\n";
    struct Case {
        std::vector<std::string> words;
        std::string dateText, message;
    } cases[] = {
        // tips all of one date say nothing of the rate on any branch the root search tries
        {{"-r", "a"}, dates,
         "There's conflict or not enough information in the input temporal constraints."},
        {{"-r", "as"}, dates,
         "There's conflict or not enough information in the input temporal constraints."},
        // a channel without the bootstrap text the file option asks for
        {{"-f", "dating_boot.nwk"}, dates,
         "No bootstrap trees were given for the confidence intervals \\(option -f dating_boot.nwk\\)"},
        // the parent dated after its child
        {{}, "4\na 2010\nb 2010\nc 2010\nmrca(a,b) 2015\n",
         "There's conflict or not enough signal in the input temporal constraints."},
    };
    std::ofstream("dating_boot.nwk") << tree << "\n";
    for (const Case &c : cases)
        EXPECT_EXIT(run(c.words, tree, c.dateText), ::testing::ExitedWithCode(2), c.message);
    std::remove("dating_boot.nwk");
}

// Dates beyond the accepted range, and solves that overflow, stop the run: nothing with a value
// that is not finite is written as a result.
TEST(DatingRun, DatesOutOfRangeAndResultsNotFiniteAreRefused) {
    const std::string tree = "((a:1,b:1)x:1,c:2);";
    const std::string huge = "((a:1e300,b:1e300)x:1e300,c:1e300);";
    const std::string range = "Error reading input date: the date .* lies outside the dates accepted, "
                              "-1e\\+15 to 1e\\+15";
    struct Case {
        std::vector<std::string> words;
        std::string tree, dateText, message;
    } cases[] = {
        {{}, tree, "3\na 1e308\nb 2010\nc 2011\n", "the date 1e308 lies outside"},
        {{}, tree, "3\na -1e300\nb 2010\nc 2011\n", range},
        {{}, tree, "3\na 2000\nb 2010\nc 1000000000000001\n", range},
        {{}, tree, "3\na -2000000000000000-01-12\nb 2010\nc 2011\n", range},
        {{}, tree, "3\na b(2000,1e16)\nb 2010\nc 2011\n", "the date 1e\\+16 lies outside"},
        {{}, tree, "3\na l(-1e16-01)\nb 2010\nc 2011\n", range},
        {{"-a", "u(-1e20)"}, tree, "3\na 2000\nb 2010\nc 2011\n", range},
        {{"-a", "2000", "-z", "1e300"}, tree, "", range},
        // dates in range, but lengths whose squares overflow
        {{"-v", "0"}, huge, "3\na -1e15\nb 1e15\nc 0\n",
         "The dating gave a .* that is not a finite number; no dated tree is written"},
    };
    for (const Case &c : cases)
        EXPECT_EXIT(run(c.words, c.tree, c.dateText), ::testing::ExitedWithCode(2), c.message)
            << c.dateText;
    // the bounds themselves are dates
    const Outputs edge = run({}, tree, "3\na -1e15\nb 1e15\nc 1e15\n");
    EXPECT_NE(edge.newick.find(";"), std::string::npos);
}

TEST(DatingRun, WithoutConstraintsConflictsOnlyWarn) {
    const Outputs r = run({"-F"}, "((a:1,b:1)x:1,c:2);", "4\na 2010\nb 2011\nc 2012\nmrca(a,b) 2015\n");
    EXPECT_NE(r.report.find("\n*WARNINGS:\n- There's conflict in the input temporal constraints.\n"),
              std::string::npos)
        << r.report;
    EXPECT_NE(r.report.find("*RESULTS:\n- Dating results:\n"), std::string::npos);
}

// The dates are read again once the tree is collapsed: their warnings are each given once, and
// the warnings of the options stand in every tree's report beside them.
TEST(DatingRun, EachWarningOnceInEveryTreesReport) {
    const std::string tree = "((a:1,b:1.2)x:1,(c:1.5,d:1)y:0.5);\n";
    const Outputs r = run({"-e", "-1", "-n", "2"}, tree + tree, "3\na 2010\nb 2011\nc 2012\n");
    const std::string block = "\n*WARNINGS:\n- The specified argument of option e was negative, so\n outliers "
                              "detection option was not processed\n- The tips d do not have temporal constraint, "
                              "their dates will be infered.\n\n*RESULTS:\n";
    auto count = [](const std::string &out, const std::string &text) {
        int n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            n++;
        return n;
    };
    for (const std::string &out : {r.report, r.console}) {
        EXPECT_EQ(count(out, block), 2) << out;
        EXPECT_EQ(count(out, "- The tips d do not"), 2) << out;
        EXPECT_EQ(count(out, "option e was negative"), 2) << out;
    }
    const Outputs conflict =
        run({"-F"}, "((a:1,b:1)x:1,c:2);", "4\na 2010\nb 2011\nc 2012\nmrca(a,b) 2015\n");
    EXPECT_EQ(count(conflict.report, "- There's conflict in the input temporal constraints.\n"), 1)
        << conflict.report;
}

// The tips a, b and c of a read tree dated exactly, with the variances of a rate of 0.01: what
// the minimum branch length is estimated from.
void dateThreeTips(Tree &tree, const double (&dates)[3]) {
    tree.pr->hasTwoDistinctDates = true;
    const char *names[] = {"a", "b", "c"};
    for (int k = 0; k < 3; k++) {
        lsd::Node *tip = tree[tree.find(names[k])];
        tip->constraintType = 'p';
        tip->date = dates[k];
    }
    lsd::initialize_status(tree.pr, tree.nodes);
    tree.pr->varianceParameterUsed = 0.01;
    lsd::computeVariance(tree.pr, tree.nodes);
}

// Minimum branch lengths on an exact clock of rate 0.01 whose shortest branch is m: the
// estimated minimum is m / 0.01, then rounded by the factor the dates and options choose.
TEST(DatingMinimumBranchLength, EstimatedAndRounded) {
    struct Case {
        const char *what;
        double m, R, U;
        int format;
        bool dateFile;
        std::string line, inner, outer;
    } cases[] = {
        {"plain years round to days", 0.0002, -1, -1, 1, true,
         "rounded to 0.0191781 (7 days/365) using factor 365", "0.0191781", "0.0191781"},
        {"year-month dates", 0.0000137, -1, -1, 3, true, "rounded to 0.0014 (14/10000)", "0.0014",
         "0.0014"},
        {"weeks", 0.0002, 52, -1, 1, true, "rounded to 0.0192308 (1 weeks/52)", "0.0192308",
         "0.0192308"},
        {"given external minimum", 0.0002, -1, 0.5, 1, true,
         "Minimum external branches lengths of time scaled tree was set to 0.5", "0.0191781", "0.5"},
        {"no dates to round by", 0.0002, -1, -1, 0, false,
         "Minimum branch length of time scaled tree (settable via option -u and -U): 0.02", "0.02",
         "0.02"},
        {"no rounding, given external minimum", 0.0002, -1, 0.5, 0, false,
         "Minimum external branches lengths of time scaled tree (settable via option -U): 0.5",
         "0.02", "0.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        // root 2000, x 2001, a at x + 100 m on the shortest branch, b 2005, c 2006
        std::ostringstream newick;
        newick << std::setprecision(17) << "((a:" << c.m << ",b:0.04)x:0.01,c:0.06);";
        readTree(tree, newick.str());
        tree.pr->minBlen = -1;
        tree.pr->minExBlen = c.U;
        tree.pr->round_time = c.R;
        tree.pr->inputDateFormat = c.format;
        if (c.dateFile) tree.pr->inputDateFile = "d";
        dateThreeTips(tree, {2001 + c.m / 0.01, 2005, 2006});
        double m = 1e9;
        for (int i = 1; i <= tree.N(); i++) m = std::min(m, tree[i]->branchLength);
        std::ostringstream report;
        testing::internal::CaptureStdout();
        lsd::imposeMinBlen(report, tree.pr, tree.nodes, m, true);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find(c.line), std::string::npos) << console;
        for (int i = 0; i < tree.inner(); i++) EXPECT_EQ(text(tree[i]->minBranchLength), c.inner);
        for (int i = tree.inner(); i <= tree.N(); i++)
            EXPECT_EQ(text(tree[i]->minBranchLength), c.outer);
        // the report line never shows the unit
        EXPECT_EQ(report.str().find(" days"), std::string::npos);
        EXPECT_EQ(report.str().find(" weeks"), std::string::npos);
    }
}

// A shortest branch below 0 gives no estimate: the minimum is 0, with the warning, whether or
// not the dates would round it.
TEST(DatingMinimumBranchLength, NegativeShortestBranchGivesZero) {
    for (const bool dateFile : {true, false}) {
        SCOPED_TRACE(dateFile ? "rounded by the dates" : "not rounded");
        Tree tree;
        readTree(tree, "((a:0.0002,b:0.04)x:0.01,c:0.06);");
        tree.pr->minBlen = -1;
        tree.pr->minExBlen = -1;
        tree.pr->round_time = -1;
        tree.pr->inputDateFormat = dateFile ? 1 : 0;
        if (dateFile) tree.pr->inputDateFile = "d";
        dateThreeTips(tree, {2001.02, 2005, 2006});
        std::ostringstream report;
        testing::internal::CaptureStdout();
        lsd::imposeMinBlen(report, tree.pr, tree.nodes, -0.001, true);
        testing::internal::GetCapturedStdout();
        for (int i = 0; i <= tree.N(); i++) EXPECT_EQ(tree[i]->minBranchLength, 0);
        ASSERT_FALSE(tree.pr->warnings.empty());
        EXPECT_EQ(tree.pr->warnings.back(), "- Cannot estimate minimum branch length, set minimum branch length to 0.\n");
    }
}

TEST(DatingMinimumBranchLength, GivenValueIsUsedAsItIs) {
    Tree tree;
    readTree(tree, "((a:1,b:1)x:1,c:2);");
    tree.pr->minBlen = 0.25;
    tree.pr->minExBlen = 0.75; // has no effect once -u is a number
    std::ostringstream report;
    testing::internal::CaptureStdout();
    lsd::imposeMinBlen(report, tree.pr, tree.nodes, 1, true);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(report.str(), "Minimum branch length of time scaled tree (settable via option -u and -U): 0.25\n");
    for (int i = 0; i <= tree.N(); i++) EXPECT_EQ(tree[i]->minBranchLength, 0.25);
}

TEST(DatingReport, RateAndRootPartsFollowTheStartRates) {
    Tree tree;
    readTree(tree, "((a:1,b:1)x:1,c:2);");
    tree[0]->date = 2000;
    tree.pr->rate = 0.02;
    tree.pr->objective = 0.5;
    struct Case {
        double lo, up;
        std::string text;
    } cases[] = {
        {0, 0, " rate 0.02, tMRCA 2000 , objective function 0.5\n"},
        {0.01, 0.04, " rate 0.01:0.04, tMRCA 4000:1000 , objective function 0.5\n"},
        {0.01, 0, " rate 0.01:NA, tMRCA 4000:NA , objective function 0.5\n"},
        {0, 0.04, " rate NA:0.04, tMRCA NA:1000 , objective function 0.5\n"},
    };
    for (const Case &c : cases) {
        tree.pr->lowerStartRate = c.lo;
        tree.pr->upperStartRate = c.up;
        EXPECT_EQ(lsd::ratesAndRoot(tree.pr, tree.nodes), c.text);
    }
}

} // namespace

// Intervals from simulated branch lengths: on trees whose lengths are drawn from the model the
// intervals assume (Poisson substitutions on 1000 sites, a lognormal clock of deviation 0.2),
// the 95 % interval of the root date holds the true date about 95 times in 100; each interval
// holds its point estimate, and a second run gives the same intervals.
TEST(DatingRun, SimulatedIntervalsCoverTheTrueRootDate) {
    std::mt19937 random(21);
    const double q = 0.2, sigma = std::sqrt(std::log(1 + q * q)), mu = -std::log(1 + q * q) / 2;
    std::normal_distribution<double> normal(0, 1);
    auto lengthOf = [&](double expected) {
        std::poisson_distribution<int> substitutions(1000 * expected);
        return substitutions(random) * std::exp(sigma * normal(random) + mu) / 1000;
    };
    const std::regex result("- Results with confidence intervals:\n rate ([^ ]+) \\[([^;]+); "
                            "([^\\]]+)\\], tMRCA ([^ ]+) \\[([^;]+); ([^\\]]+)\\]");
    int covered = 0, trees = 0;
    for (int round = 0; round < 100; round++) {
        const ClockCase c = clockCase(16, 0.01, 0, random, lengthOf);
        const Outputs r = run({"-f", "100"}, c.newick, c.dates);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.report, m, result)) << r.report;
        const double rate = std::stod(m[1]), rateLow = std::stod(m[2]), rateHigh = std::stod(m[3]);
        const double root = std::stod(m[4]), low = std::stod(m[5]), high = std::stod(m[6]);
        EXPECT_LE(rateLow, rate);
        EXPECT_GE(rateHigh, rate);
        EXPECT_LE(low, root);
        EXPECT_GE(high, root);
        trees++;
        covered += low <= 2000 && 2000 <= high;
        if (round == 0) {
            const Outputs again = run({"-f", "100"}, c.newick, c.dates);
            EXPECT_EQ(again.nexus, r.nexus);
        }
    }
    EXPECT_EQ(trees, 100);
    EXPECT_GE(covered, 85);
}

// A rate group on a searched root: the subtree below W evolves twice as fast. On exact lengths
// every root search, with and without constraints, puts the root back and gives both rates.
TEST(DatingRun, RootSearchWithARateGroupGivesBothRates) {
    const std::string tree = "((a:0.06,(b:0.05,e:0.06)Z:0.03)X:0.04,"
                             "(c:0.06,(d:0.1,f:0.16)W:0.03)Y:0.03)R;";
    const std::string dates = "6\na 2010\nb 2012\ne 2013\nc 2009\nd 2011\nf 2014\n";
    const std::regex result(" rate ([0-9.e-]+), rate fast +([0-9.e-]+), tMRCA ([0-9.e-]+) ");
    for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{
             {"-r", "k"}, {"-r", "as"}, {"-r", "a"}, {"-r", "a", "-F"}, {"-r", "l", "-F"}}) {
        std::vector<std::string> all = words;
        all.insert(all.end(), {"-p", "in.partition"});
        const Outputs r = run(all, tree, dates, "", "fast 1 {W}\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.report, m, result)) << r.report;
        // the alternation between rates and dates stops at a relative change of 1e-5
        EXPECT_NEAR(std::stod(m[1]), 0.01, 2e-3 * 0.01) << words[1];
        EXPECT_NEAR(std::stod(m[2]), 0.02, 2e-3 * 0.02) << words[1];
        EXPECT_NEAR(std::stod(m[3]), 2000, 0.05) << words[1];
    }
}

// The second run with variances from the first keeps the searched root: on exact lengths it
// gives the true rate and root date again, with and without constraints.
TEST(DatingRun, SecondRunKeepsTheSearchedRoot) {
    std::mt19937 random(9);
    const ClockCase c = clockCase(12, 0.01, 0, random);
    const std::regex second("second run with variances based on results of the first run:\\n rate "
                            "([0-9.e-]+), tMRCA ([0-9.e-]+) ");
    for (const char *mode : {"", "-F"}) {
        std::vector<std::string> words = {"-r", "as", "-v", "2"};
        if (*mode) words.push_back(mode);
        const Outputs r = run(words, c.newick, c.dates);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.report, m, second)) << r.report;
        EXPECT_NEAR(std::stod(m[1]), 0.01, 1e-5 * 0.01) << mode;
        EXPECT_NEAR(std::stod(m[2]), 2000, 0.01) << mode;
    }
}

namespace {

// A rooted binary tree built by merging random clusters of dated tips: every internal node lies
// 0.5 to 1.5 time units before its earlier child. The same merges with fresh offsets give
// trees of one topology whose tip dates agree and whose internal dates differ.
struct Shape {
    std::vector<std::pair<int, int>> merges; // children of internal node tips + k
    std::vector<double> tipDates;
    int tips() const { return static_cast<int>(tipDates.size()); }
};

Shape randomShape(int tips, std::mt19937 &random) {
    Shape shape;
    std::uniform_real_distribution<double> tipDate(2005, 2010);
    std::vector<int> clusters;
    for (int i = 0; i < tips; i++) {
        shape.tipDates.push_back(tipDate(random));
        clusters.push_back(i);
    }
    for (int k = 0; k + 1 < tips; k++) {
        std::shuffle(clusters.begin(), clusters.end(), random);
        const int a = clusters.back();
        clusters.pop_back();
        const int b = clusters.back();
        clusters.back() = tips + k;
        shape.merges.emplace_back(a, b);
    }
    return shape;
}

// The dates of every node (tips first, then the merges, the root last).
std::vector<double> shapeDates(const Shape &shape, std::mt19937 &random) {
    std::uniform_real_distribution<double> gap(0.5, 1.5);
    std::vector<double> dates = shape.tipDates;
    for (const auto &m : shape.merges) dates.push_back(std::min(dates[m.first], dates[m.second]) - gap(random));
    return dates;
}

// Exact clock lengths; internal nodes are labelled n<index> so the NEXUS text names them.
std::string shapeNewick(const Shape &shape, const std::vector<double> &dates, double rate) {
    std::function<std::string(int)> write = [&](int x) -> std::string {
        if (x < shape.tips()) return "t" + std::to_string(x);
        const auto &m = shape.merges[x - shape.tips()];
        std::string text = "(";
        for (int c : {m.first, m.second})
            text += write(c) + ":" + precise(rate * (dates[c] - dates[x])) + (c == m.first ? "," : "");
        return text + ")n" + std::to_string(x);
    };
    return write(static_cast<int>(dates.size()) - 1) + ";\n";
}

std::string shapeDateText(const Shape &shape) {
    std::string text = std::to_string(shape.tips()) + "\n";
    for (int i = 0; i < shape.tips(); i++)
        text += "t" + std::to_string(i) + " " + precise(shape.tipDates[i]) + "\n";
    return text;
}

// The low and high quantiles of the replicates (positions off and k - off - 1, off = the integer
// part of 2.5 % of k), widened to hold the estimate.
std::pair<double, double> expectedInterval(std::vector<double> values, double estimate) {
    std::sort(values.begin(), values.end());
    const size_t off = static_cast<size_t>(values.size() * 0.025);
    return {std::min(values[off], estimate), std::max(values[values.size() - off - 1], estimate)};
}

// The option reader wants the bootstrap file to exist; the run reads the text of the channel.
std::string bootstrapFile(const std::string &text) {
    const std::string name = testing::TempDir() + "dating_bootstrap.nwk";
    std::ofstream(name) << text;
    return name;
}

void expectClose(double actual, double expected, const std::string &what) {
    // six significant digits in the report
    EXPECT_NEAR(actual, expected, 5e-6 * std::fabs(expected)) << what;
}

} // namespace

// Intervals from bootstrap trees of the input tree's topology: each bootstrap tree is an exact
// clock tree with its own rate and internal dates, so it dates exactly, and every interval is
// the quantile of the known values, widened to the input tree's estimate.
TEST(DatingRun, BootstrapIntervalsAreTheQuantilesOfTheBootstrapTrees) {
    std::mt19937 random(31);
    const Shape shape = randomShape(8, random);
    const std::vector<double> truth = shapeDates(shape, random);
    const int root = static_cast<int>(truth.size()) - 1, inner = root - 1;
    const double latestTip = *std::max_element(shape.tipDates.begin(), shape.tipDates.end());
    std::uniform_real_distribution<double> rateOf(0.008, 0.0125);
    std::string bootstrap;
    std::vector<double> rates, roots, inners;
    for (int j = 0; j < 50; j++) {
        const std::vector<double> dates = shapeDates(shape, random);
        rates.push_back(rateOf(random));
        roots.push_back(dates[root]);
        inners.push_back(dates[inner]);
        bootstrap += shapeNewick(shape, dates, rates.back());
    }
    const std::string tree = shapeNewick(shape, truth, 0.01);
    const std::regex result("- Results with confidence intervals:\n rate ([^ ]+) \\[([^;]+); "
                            "([^\\]]+)\\], tMRCA ([^ ]+) \\[([^;]+); ([^\\]]+)\\]");
    const std::regex innerCI("n" + std::to_string(inner) +
                             "\\[&date=\"[^\"]+\",CI_height=\\{([^,]+),([^}]+)\\},"
                             "CI_date=\"\\{([^,]+),([^}]+)\\}\"\\]");
    for (const std::vector<std::string> &words :
         std::vector<std::vector<std::string>>{{}, {"-r", "a"}, {"-F"}}) {
        std::vector<std::string> all = words;
        all.insert(all.end(), {"-f", bootstrapFile(bootstrap)});
        const Outputs r = run(all, tree, shapeDateText(shape), "", "", bootstrap);
        const std::string where = words.empty() ? "plain" : words[0] + (words.size() > 1 ? words[1] : "");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.report, m, result)) << where << "\n" << r.report;
        expectClose(std::stod(m[1]), 0.01, where + " rate");
        const auto rate = expectedInterval(rates, 0.01);
        expectClose(std::stod(m[2]), rate.first, where + " rate low");
        expectClose(std::stod(m[3]), rate.second, where + " rate high");
        const auto rootDate = expectedInterval(roots, truth[root]);
        expectClose(std::stod(m[5]), rootDate.first, where + " root low");
        expectClose(std::stod(m[6]), rootDate.second, where + " root high");
        ASSERT_TRUE(std::regex_search(r.nexus, m, innerCI)) << where << "\n" << r.nexus;
        const auto innerDate = expectedInterval(inners, truth[inner]);
        expectClose(std::stod(m[3]), innerDate.first, where + " node low");
        expectClose(std::stod(m[4]), innerDate.second, where + " node high");
        // the age interval is the date interval seen from the latest tip
        expectClose(std::stod(m[1]), latestTip - innerDate.second, where + " age low");
        expectClose(std::stod(m[2]), latestTip - innerDate.first, where + " age high");
        EXPECT_EQ(r.report.find("do not have the same topology"), std::string::npos) << where;
    }
}

// One bootstrap tree of another topology: only the rate and root-date intervals are made (the
// warning once), and the written tree carries no intervals. Ten trees: the extremes.
TEST(DatingRun, BootstrapTreesOfAnotherTopologyGiveOnlyRootIntervals) {
    std::mt19937 random(32);
    const Shape shape = randomShape(7, random);
    Shape other = randomShape(7, random);
    other.tipDates = shape.tipDates;
    const std::vector<double> truth = shapeDates(shape, random);
    std::string bootstrap;
    std::vector<double> rates, roots;
    for (int j = 0; j < 10; j++) {
        const Shape &s = j == 3 ? other : shape;
        const std::vector<double> dates = shapeDates(s, random);
        rates.push_back(0.01 * (0.8 + 0.05 * j));
        roots.push_back(dates.back());
        bootstrap += shapeNewick(s, dates, rates.back());
    }
    const Outputs r = run({"-f", bootstrapFile(bootstrap)}, shapeNewick(shape, truth, 0.01),
                          shapeDateText(shape), "", "", bootstrap);
    const std::regex result("- Results with confidence intervals:\n rate ([^ ]+) \\[([^;]+); "
                            "([^\\]]+)\\], tMRCA ([^ ]+) \\[([^;]+); ([^\\]]+)\\]");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.report, m, result)) << r.report;
    const auto rate = expectedInterval(rates, 0.01);
    expectClose(std::stod(m[2]), rate.first, "rate low");
    expectClose(std::stod(m[3]), rate.second, "rate high");
    const auto rootDate = expectedInterval(roots, truth.back());
    expectClose(std::stod(m[5]), rootDate.first, "root low");
    expectClose(std::stod(m[6]), rootDate.second, "root high");
    const std::string warning = "- The bootstrap trees do not have the same topology as the input "
                                "tree, so\nonly the confidence intervals of rates and root dates "
                                "are calculated.\n";
    const size_t at = r.report.find(warning);
    EXPECT_NE(at, std::string::npos) << r.report;
    EXPECT_EQ(r.report.find(warning, at + 1), std::string::npos);
    EXPECT_NE(r.console.find("At least one bootstrap tree does not have the same topology as the "
                             "input tree.\n"),
              std::string::npos);
    EXPECT_EQ(r.nexus.find("CI_"), std::string::npos) << r.nexus;
}

namespace {

// The three outputs of a run as one text, with the elapsed times, temporary paths and rounding
// noise masked.
std::string goldenText(const Outputs &r) {
    const std::string masked = std::regex_replace(
        std::regex_replace(r.report, std::regex("TOTAL ELAPSED TIME: [^ ]+ seconds"),
                           "TOTAL ELAPSED TIME: X seconds"),
        std::regex(testing::TempDir()), "TMP/");
    // rounding noise of an exact fit (an objective of 1e-27) is no property of the run
    const std::regex noise("-?[0-9.]+e-(1[3-9]|[2-9][0-9]|[0-9]{3})");
    return std::regex_replace("==> report\n" + masked + "==> nexus\n" + r.nexus + "==> newick\n" + r.newick,
                              noise, "~0");
}

// The golden file of a family; MORVANE_UPDATE_GOLDEN=1 writes it from the run.
void compareGolden(const std::string &family, const std::string &text) {
    const std::string name = std::string(MORVANE_TEST_DATA) + "/dating/golden/" + family + ".timetree";
    const char *update = std::getenv("MORVANE_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::ofstream(name) << text;
        return;
    }
    std::ifstream in(name);
    ASSERT_TRUE(in) << "no golden file " << name;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(golden.str(), text) << family;
}

} // namespace

// Every option family on an exact clock tree (rate 0.01, root in 2000): each run first gives the
// true rate, root date and, in the NEXUS tree, every node's true date (checked here against the
// tree's own clock), and then its whole report, NEXUS and Newick texts equal the golden file.
TEST(DatingRun, GoldenTimeTreesOfEveryOptionFamily) {
    std::mt19937 random(41);
    const ClockCase c = clockCase(12, 0.01, 0, random);
    // an outlier: one tip's branch ten times too long
    std::smatch m;
    const std::regex tipLength("(t5:)([0-9.e-]+)");
    ASSERT_TRUE(std::regex_search(c.newick, m, tipLength));
    const std::string outlierTree = c.newick.substr(0, m.position(2)) + precise(10 * std::stod(m[2])) +
                                    c.newick.substr(m.position(2) + m.length(2));
    // bootstrap trees: the same tree at other rates
    std::string bootstrap;
    for (double scale : {0.9, 0.95, 1.05, 1.1, 1.0}) {
        std::string scaled = c.newick;
        std::string out;
        std::regex number(":([0-9.e-]+)");
        auto begin = std::sregex_iterator(scaled.begin(), scaled.end(), number);
        size_t last = 0;
        for (auto it = begin; it != std::sregex_iterator(); ++it) {
            out += scaled.substr(last, it->position() - last) + ":" + precise(scale * std::stod((*it)[1]));
            last = it->position() + it->length();
        }
        bootstrap += out + scaled.substr(last) + "\n";
    }
    const std::string boots = bootstrapFile(bootstrap);
    const std::string outgrouped = "(O:0.5," + c.newick.substr(0, c.newick.size() - 1) + ":0.0001);";
    struct Family {
        std::string name;
        std::vector<std::string> words;
        std::string tree, outgroups, bootstrap;
        std::string also; // a text the report must hold
    } families[] = {
        {"constrained", {}, c.newick, "", "", ""},
        {"unconstrained", {"-F"}, c.newick, "", "", ""},
        {"root_all_fast", {"-r", "a"}, c.newick, "", "", ""},
        {"root_all", {"-r", "as"}, c.newick, "", "", ""},
        {"root_local", {"-r", "l"}, c.newick, "", "", ""},
        {"root_all_unconstrained", {"-r", "a", "-F"}, c.newick, "", "", ""},
        {"outgroup_removed", {"-g", "in.outgroup", "-G"}, outgrouped, "1\nO\n", "", ""},
        {"second_run_verbose", {"-v", "2", "-j"}, c.newick, "", "", "- Evolution distance & date of each node:"},
        {"simulated_intervals", {"-f", "10"}, c.newick, "", "", "- Results with confidence intervals:"},
        {"bootstrap_intervals", {"-f", boots}, c.newick, "", bootstrap, "[0.009; 0.011]"},
        {"outlier", {"-e", "3"}, outlierTree, "", "", " t5\n"},
        {"minimum_length", {"-u", "0.2", "-U", "0.1"}, c.newick, "", "", ""},
    };
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        Outputs r = run(f.words, f.tree, c.dates, f.outgroups, "", f.bootstrap);
        ASSERT_NE(r.report.find(" rate 0.01, tMRCA 2000 , objective function "), std::string::npos) << r.report;
        const std::map<std::string, std::string> dates = nexusDates(r.nexus);
        // a searched root is put back on the root's branch, whose lower node loses its label
        const bool searched = std::find(f.words.begin(), f.words.end(), "-r") != f.words.end();
        size_t checked = 0;
        for (const auto &entry : c.truth) {
            if (entry.first == "n0" || (f.name == "outlier" && entry.first == "t5")) continue;
            // the removed outlier's parent is spliced out with it
            if ((searched || f.name == "outlier") && !dates.count(entry.first)) continue;
            ASSERT_TRUE(dates.count(entry.first)) << entry.first << "\n" << r.nexus;
            EXPECT_EQ(dates.at(entry.first), text(entry.second)) << entry.first;
            checked++;
        }
        EXPECT_GE(checked + (searched ? 2 : 1) + (f.name == "outlier" ? 2 : 0), c.truth.size());
        if (!f.also.empty()) { EXPECT_NE(r.report.find(f.also), std::string::npos) << r.report; }
        compareGolden(f.name, goldenText(r));
    }
}

namespace {

// An unrooted tree as an edge list, for writing it rooted on any branch.
struct UnrootedTree {
    std::vector<std::string> names;            // "" for internal nodes
    std::vector<std::vector<std::pair<int, double>>> next; // neighbour and branch length
    void join(int a, int b, double length) {
        next[a].push_back({b, length});
        next[b].push_back({a, length});
    }
    std::string subtree(int x, int from) const {
        if (next[x].size() == 1) return names[x];
        std::string text = "(";
        for (const auto &n : next[x])
            if (n.first != from)
                text += (text.size() > 1 ? "," : "") + subtree(n.first, x) + ":" + precise(n.second);
        return text + ")";
    }
    // Rooted on the branch a-b, which is split in two halves.
    std::string rootedOn(int a, int b, double length) const {
        return "(" + subtree(a, b) + ":" + precise(length / 2) + "," + subtree(b, a) + ":" +
               precise(length / 2) + ");";
    }
    // Written from an internal node of three neighbours: the form of an unrooted tree.
    std::string unrooted() const {
        for (size_t x = 0; x < next.size(); x++)
            if (next[x].size() == 3) return subtree(static_cast<int>(x), -1) + ";";
        return "";
    }
};

// A clock tree of `tips` tips (rate 0.01, root in 2000, tips 2005-2020), each length times a
// noise factor in [1 - noise, 1 + noise]; the root of degree 2 is joined into one branch.
UnrootedTree clockTree(int tips, double noise, std::mt19937 &random, std::string &dates) {
    std::uniform_real_distribution<double> factor(1 - noise, 1 + noise), tipDate(2005, 2020);
    UnrootedTree tree;
    std::vector<double> date;
    std::vector<int> parent, open;
    auto add = [&](double when, int up) {
        tree.names.push_back("");
        tree.next.emplace_back();
        date.push_back(when);
        parent.push_back(up);
        return static_cast<int>(date.size()) - 1;
    };
    open.push_back(add(2000, -1));
    // split random open nodes until there are enough; then give the open ones tip dates
    std::vector<int> leaves{0};
    while (static_cast<int>(leaves.size()) < tips) {
        const size_t k = random() % leaves.size();
        const int x = leaves[k];
        leaves.erase(leaves.begin() + static_cast<long>(k));
        for (int c = 0; c < 2; c++) leaves.push_back(add(0, x));
    }
    std::ostringstream d;
    d << tips << "\n";
    for (size_t k = 0; k < leaves.size(); k++) {
        tree.names[leaves[k]] = "t" + std::to_string(k);
        date[leaves[k]] = tipDate(random);
        d << tree.names[leaves[k]] << " " << precise(date[leaves[k]]) << "\n";
    }
    dates = d.str();
    // internal dates: below the earliest descendant tip
    for (int x = static_cast<int>(date.size()) - 1; x > 0; x--)
        if (tree.names[x].empty()) {
            double earliest = 1e9;
            for (int c = 0; c < static_cast<int>(date.size()); c++)
                if (parent[c] == x) earliest = std::min(earliest, date[c]);
            date[x] = 2000 + (earliest - 2000) * std::uniform_real_distribution<double>(0.3, 0.9)(random);
        }
    std::vector<int> rootChildren;
    for (int c = 1; c < static_cast<int>(date.size()); c++) {
        const double length = 0.01 * (date[c] - date[parent[c]]) * factor(random);
        if (parent[c] == 0) rootChildren.push_back(c);
        else tree.join(c, parent[c], length);
    }
    const int a = rootChildren[0], b = rootChildren[1];
    tree.join(a, b, 0.01 * (date[a] + date[b] - 2 * 2000));
    return tree;
}

double objectiveOf(const std::string &report) {
    std::smatch m;
    std::regex_search(report, m, std::regex("objective function ([^\\n]+)\\n"));
    return m.empty() ? -1 : std::stod(m[1]);
}

// The report of a run in a child process, since the dating code ends a run it cannot date (a
// rooting the constraints conflict with): empty for such a run.
std::string reportInChild(const std::vector<std::string> &words, const std::string &tree,
                          const std::string &dates) {
    int channel[2];
    if (pipe(channel) != 0) return "";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // the refusals of rootings that cannot be dated are expected; keep them off the log
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 2);
        const std::string report = run(words, tree, dates).report;
        if (write(channel[1], report.data(), report.size()) < 0) _exit(3);
        _exit(0);
    }
    close(channel[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

} // namespace

// The root search against brute force over every branch: the tree rooted on each branch and
// dated there (the root's position on the branch estimated, as for an outgroup-defined root)
// gives that branch's objective; the search must reach the smallest of them, with the tip
// branches in a rate group of their own (-E) as without. On exact clock lengths the best is 0,
// at the true rate and root date. The variance parameter is fixed, since its default comes from
// the median branch length, which depends on which branch the rooting splits.
TEST(DatingRootSearch, FindsARootAsGoodAsEveryOutgroupRoot) {
    std::mt19937 random(66);
    for (int round = 0; round < 6; round++) {
        const double noise = round < 3 ? 0 : 0.3;
        std::string dates;
        const UnrootedTree tree = clockTree(7 + round, noise, random, dates);
        for (const std::vector<std::string> &extra :
             std::vector<std::vector<std::string>>{{"-E"}, {"-E", "-F"}, {}, {"-F"}}) {
            double best = HUGE_VAL;
            for (size_t x = 0; x < tree.next.size(); x++)
                for (const auto &n : tree.next[x]) {
                    if (n.first < static_cast<int>(x)) continue;
                    std::vector<std::string> words = {"-r", "k", "-b", "0.01"};
                    words.insert(words.end(), extra.begin(), extra.end());
                    const std::string report =
                        reportInChild(words, tree.rootedOn(static_cast<int>(x), n.first, n.second), dates);
                    if (!report.empty()) best = std::min(best, objectiveOf(report));
                }
            ASSERT_LT(best, HUGE_VAL);
            // (the local search only walks while the objective improves, so it is left out)
            for (const char *method : {"a", "as"}) {
                std::vector<std::string> words = {"-r", method, "-b", "0.01"};
                words.insert(words.end(), extra.begin(), extra.end());
                const Outputs r{reportInChild(words, tree.unrooted(), dates), "", "", ""};
                std::string options;
                for (const std::string &word : words) options += " " + word;
                SCOPED_TRACE("round " + std::to_string(round) + options);
                ASSERT_FALSE(r.report.empty()) << tree.unrooted() << "\n" << dates;
                const double F = objectiveOf(r.report);
                // six significant digits in the report
                EXPECT_LE(F, best * (1 + 1e-5) + 1e-15) << r.report;
                if (noise == 0) {
                    EXPECT_NE(r.report.find(" tMRCA 2000 "), std::string::npos) << r.report;
                    EXPECT_TRUE(r.report.find(" rate 0.01, ") != std::string::npos ||
                                r.report.find(" rate internal Branches 0.01, rate externalBranches 0.01, ") !=
                                    std::string::npos)
                        << r.report;
                }
            }
        }
    }
}


// Tip branches at another rate than the inner ones (-E) on exact lengths: inner rate 0.01,
// tip rate 0.015, root in 2000 fit every branch, so that is the least-squares answer however
// the root is placed (given, on its given branch, or searched) and with or without
// constraints. (A search without constraints may also fit exactly on another branch of so
// small a tree, with its tips dated before their parents.) The group rate and the dates trade
// off against each other, which the plain alternation between them crawls along.
TEST(DatingRun, TipRateGroupReachesTheExactClock) {
    const std::string tree = "(((A:0.075,B:0.105):0.04,(C:0.18,D:0.12):0.02):0.01,(E:0.15,F:0.18):0.08);";
    const std::string dates = "6\nA 2010\nB 2012\nC 2015\nD 2011\nE 2018\nF 2020\n";
    const std::regex result(" rate internal Branches ([0-9.e-]+), rate externalBranches ([0-9.e-]+), "
                            "tMRCA ([0-9.e-]+) , objective function ([0-9.e-]+)");
    for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{
             {"-E"}, {"-E", "-F"}, {"-E", "-r", "k"}, {"-E", "-r", "k", "-F"}, {"-E", "-r", "a"},
             {"-E", "-r", "as"}}) {
        std::string options;
        for (const std::string &word : words) options += " " + word;
        SCOPED_TRACE(options);
        const std::string report = reportInChild(words, tree, dates);
        ASSERT_FALSE(report.empty()) << "the run failed";
        std::smatch m;
        ASSERT_TRUE(std::regex_search(report, m, result)) << report;
        EXPECT_NEAR(std::stod(m[1]), 0.01, 1e-5 * 0.01);
        EXPECT_NEAR(std::stod(m[2]), 0.015, 1e-5 * 0.015);
        EXPECT_NEAR(std::stod(m[3]), 2000, 1e-3);
        EXPECT_LT(std::stod(m[4]), 1e-12);
    }
}


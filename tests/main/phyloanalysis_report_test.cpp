// The ".morvane" report of a finished analysis: section order and headings, the number format
// the sections hand on to each other, the model and tree sections checked against values
// computed here from the alignment files, the tree files and closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/phyloanalysis.h"
#include "tests/main/report_text_support.h"
#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/banner.h"

using namespace phylotree_test;
using namespace report_test;

namespace {

// The section headings: a line followed by a line of as many dashes.
std::vector<std::string> headings(const std::string &text) {
    std::vector<std::string> all = lines(text), found;
    // Two blank lines in a row would also match, as a title of length 0 over 0 dashes, so empty
    // lines are ruled out first. The bound i + 1 leaves out the last line, which has nothing below
    // it.
    for (size_t i = 0; i + 1 < all.size(); i++)
        if (!all[i].empty() && all[i + 1] == std::string(all[i].size(), '-'))
            found.push_back(all[i]);
    return found;
}

// The rest of the first line that starts with prefix; fails the test when there is none.
std::string valueAfter(const std::string &text, const std::string &prefix) {
    for (const std::string &line : lines(text))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    // ADD_FAILURE is used because ASSERT macros return without a value and so need a void
    // function. The test goes on with an empty string, on which std::stod would throw.
    ADD_FAILURE() << "no line starting with \"" << prefix << "\"";
    return "";
}

// The line `offset` lines below the first line equal to `line`.
std::string lineAfter(const std::string &text, const std::string &line, size_t offset) {
    std::vector<std::string> all = lines(text);
    // The bound keeps i + offset inside the text. The callers pass 2, because a blank line
    // separates the heading from the tree.
    for (size_t i = 0; i + offset < all.size(); i++)
        if (all[i] == line)
            return all[i + offset];
    ADD_FAILURE() << "no line \"" << line << "\"";
    return "";
}

int decimals(const std::string &number) {
    size_t dot = number.find('.');
    if (dot == std::string::npos)
        return 0;
    // Counting stops at the first character that is not a digit, so text after the number does no
    // harm: "3.600 seconds" gives 3. A number without a dot gives 0.
    size_t end = number.find_first_not_of("0123456789", dot + 1);
    return static_cast<int>((end == std::string::npos ? number.size() : end) - dot - 1);
}

// The PHYLIP file read here as plain text: one row per sequence, "name sequence".
std::vector<std::string> phylipRows(const char *name) {
    // Works for the sequential layout with a sequence on one line and without blanks, since name
    // and sequence are split at white space.
    std::ifstream in(dataFile(name));
    int nseq, nsite;
    in >> nseq >> nsite;
    std::vector<std::string> rows(nseq);
    for (int s = 0; s < nseq; s++) {
        std::string seq_name;
        in >> seq_name >> rows[s];
    }
    return rows;
}

// Branch lengths of a Newick text: all of them, and those below a closing parenthesis.
void branchLengths(const std::string &newick, double &total, double &internal) {
    total = internal = 0.0;
    // The character before the colon tells the two kinds apart: a closing parenthesis means an
    // internal branch. "((A:0.1,B:0.2):0.3,C:0.4);" gives a total of 1.0 and 0.3 internal. A
    // support label between parenthesis and colon would hide the internal branch.
    std::regex length_re("(.):([0-9.eE+-]+)");
    for (std::sregex_iterator it(newick.begin(), newick.end(), length_re), end; it != end; ++it) {
        double value = std::stod((*it)[2]);
        total += value;
        if ((*it)[1] == ")")
            internal += value;
    }
}

class PhyloAnalysisReportTest : public ::testing::Test {
protected:
    // The settings and the recorded CPU time are global, so they are put back before and after a
    // test; the order of the tests then has no influence.
    void SetUp() override {
        resetSettings();
        recorded_analysis_cpu_time = 0.0;
    }
    void TearDown() override {
        resetSettings();
        recorded_analysis_cpu_time = 0.0;
    }

    // A search tree bound to a reference case, evaluated, as the pipeline hands it over.
    MorvaneTree &bind(const ReferenceCase &c) {
        // The fixture owns the tree through bound, and the next bind() destroys it, so a reference
        // returned earlier must not be used after that. The cast is valid because a MorvaneTree is
        // handed in here.
        bound.reset(new BoundTree(c, LK_SSE2, 1, new MorvaneTree()));
        MorvaneTree &tree = static_cast<MorvaneTree &>(*bound->tree);
        // No search has run that would have set the score, so the evaluated log-likelihood is
        // stored where the report looks for it.
        tree.curScore = bound->logl();
        return tree;
    }

    // Writes a full report for the tree and returns its text; the console output stays in a
    // member. Files written beside the report are found afterwards through prefix, which the
    // settings point into until the next test.
    std::string report(MorvaneTree &tree, const std::string &name) {
        prefix = ::testing::TempDir() + "report_" + name;
        Params::getInstance().out_prefix = &prefix[0];
        // the search's pools took the prefix over when the tree was built
        tree.candidateTrees.settings.out_prefix = &prefix[0];
        tree.intermediateTrees.settings.out_prefix = &prefix[0];
        // A report left by an earlier run is removed first, so that a file found afterwards was
        // written by this call.
        std::remove((prefix + ".morvane").c_str());
        ModelCheckpoint model_info;
        testing::internal::CaptureStdout();
        reportPhyloAnalysis(Params::getInstance(), tree, model_info);
        console = testing::internal::GetCapturedStdout();
        return readFile(prefix + ".morvane");
    }

    std::unique_ptr<BoundTree> bound;
    std::string prefix;
    std::string console;
};

// The two cases are picked by their position in the shared list, so the order of that list matters
// here.
const ReferenceCase &primates() { return referenceCases()[1]; }
const ReferenceCase &globin() { return referenceCases()[2]; }

TEST_F(PhyloAnalysisReportTest, SectionsComeInOrderAndTheAlignmentSummaryMatchesTheFile) {
    Params &params = Params::getInstance();
    params.model_name = primates().model;
    // aln_file is a pointer to non-const char, hence the cast.
    params.aln_file = const_cast<char *>("mb_primates.phy");
    params.ran_seed = 123;
    std::string text = report(bind(primates()), "order");

    EXPECT_EQ(headings(text), (std::vector<std::string>{"REFERENCES", "SEQUENCE ALIGNMENT", "SUBSTITUTION PROCESS",
                                                         "MAXIMUM LIKELIHOOD TREE", "KELVAR COMMAND", "TIME STAMP"}));
    std::vector<std::string> all = lines(text);
    ASSERT_GE(all.size(), 6u);
    // 15 is the length of "Morvane " (8) plus " built " (7); the version text stands between them.
    EXPECT_EQ(all[0].substr(0, 15 + std::strlen(MORVANE_VERSION_TEXT)),
              std::string("Morvane ") + MORVANE_VERSION_TEXT + " built ");
    // The last 11 characters hold the build date as month, day and year. A day below 10 is padded
    // with a blank, which the pattern allows.
    EXPECT_TRUE(std::regex_match(all[0].substr(all[0].size() - 11), std::regex("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}")))
        << all[0];
    EXPECT_EQ(all[1], "");
    EXPECT_EQ(all[2], "Input file name: mb_primates.phy");
    EXPECT_EQ(all[3], "Type of analysis: tree reconstruction");
    EXPECT_EQ(all[4], "Random seed number: 123");
    EXPECT_EQ(all[5], "");

    // counts made here from the raw columns
    std::vector<std::string> rows = phylipRows("mb_primates.phy");
    // All rows are taken to be as long as the first one, as in an alignment.
    int nsite = static_cast<int>(rows[0].size());
    std::set<std::string> distinct;
    std::map<std::string, int> column_count;
    int constant = 0, informative = 0;
    for (int site = 0; site < nsite; site++) {
        std::string column;
        std::map<char, int> counts;
        for (const std::string &row : rows) {
            column += row[site];
            if (row[site] != '-') // a gap is compatible with every state
                counts[row[site]]++;
        }
        distinct.insert(column);
        column_count[column]++;
        // A site is constant when at most one state is left once gaps are ignored, so "A-AA"
        // counts and so does a column of gaps alone.
        constant += counts.size() <= 1;
        int repeated = 0;
        for (auto &entry : counts)
            repeated += entry.second >= 2;
        // A site is informative when at least two states occur at least twice: AACC is, AAAC is
        // not.
        informative += repeated >= 2;
    }
    EXPECT_EQ(valueAfter(text, "Input data: "), "12 sequences with " + std::to_string(nsite) + " nucleotide sites");
    std::ostringstream share;
    // The share is formatted by a new stream with its default 6 significant digits, and the report
    // has to give the same text.
    share << constant * 100.0 / nsite;
    EXPECT_EQ(valueAfter(text, "Number of constant sites: "),
              std::to_string(constant) + " (= " + share.str() + "% of all sites)");
    EXPECT_EQ(valueAfter(text, "Number of parsimony informative sites: "), std::to_string(informative));
    EXPECT_EQ(valueAfter(text, "Number of distinct site patterns: "), std::to_string(distinct.size()));
    // The value is the sum over the distinct columns of n * log(n / N). Two patterns seen 3 times
    // and once in 4 sites would give 3 log 0.75 + log 0.25 = -2.249.
    double unconstrained = 0.0;
    for (auto &entry : column_count)
        unconstrained += entry.second * std::log(entry.second / static_cast<double>(nsite));
    // Half a unit of the fourth decimal, which is the rounding of the printed value.
    EXPECT_NEAR(std::stod(valueAfter(text, "Unconstrained log-likelihood (without tree): ")), unconstrained, 5e-5);
    // the console lists the files of a default run, labels padded to 33 characters
    EXPECT_EQ(console, "\nAnalysis results written to: \n"
                       "  Morvane report:                " + prefix + ".morvane\n"
                       "  Maximum-likelihood tree:       " + prefix + ".treefile\n"
                       "  Likelihood distances:          " + prefix + ".mldist\n"
                       "  Screen log file:               " + prefix + ".log\n\n");
}

TEST_F(PhyloAnalysisReportTest, IdenticalSequencesSetAsideAreCountedAmongTheInput) {
    Alignment *aln = readAlignment("mb_primates.phy");
    // The constant sites are counted first, because the section prints that count.
    aln->countConstSite();
    std::ostringstream out;
    // The third argument is the number of sequences set aside; 12 in the file plus 3 make the 15
    // expected.
    reportAlignment(out, *aln, 3);
    EXPECT_EQ(lines(out.str())[0], "Input data: 15 sequences with 898 nucleotide sites");
}

// The log-likelihood line carries the precision the sections before it leave.
TEST_F(PhyloAnalysisReportTest, LogLikelihoodDecimalsFollowPrecisionAndVerbosity) {
    // Precision -1 leaves the default of 4 decimals and 10 gives 10, but at the higher verbosity
    // levels the line has 6 decimals even though 10 were asked for.
    struct Case {
        int precision;
        int verbosity;
        int decimals;
    } cases[] = {{-1, VB_MIN, 4}, {10, VB_MIN, 10}, {10, VB_MED, 6}, {10, VB_MAX, 6}};
    for (const Case &c : cases) {
        // Every case starts from fresh settings and builds its own tree, since report() changes
        // the output prefix of both.
        resetSettings();
        Params::getInstance().numeric_precision = c.precision;
        Params::getInstance().model_name = primates().model;
        MorvaneTree &tree = bind(primates());
        // The verbosity is raised after the tree has been bound and lowered right after the
        // report, so it acts on the report alone.
        verbose_mode = c.verbosity;
        std::string text = report(tree, "precision");
        verbose_mode = VB_MIN;
        std::string logl = valueAfter(text, "Log-likelihood of the tree: ");
        EXPECT_EQ(decimals(logl), c.decimals) << logl;
        // The tolerance follows the printed digits but does not go below 1e-6, so ten printed
        // decimals do not demand ten correct ones.
        EXPECT_NEAR(std::stod(logl), primates().reference, std::max(std::pow(10.0, -c.decimals), 1e-6));
        // the Newick text keeps 10 decimals unless -prec says otherwise
        std::string newick = lineAfter(text, "Tree in newick format:", 2);
        std::smatch first;
        // An ASSERT, because the group read next exists only after a match. The first branch
        // length stands for the whole tree.
        ASSERT_TRUE(std::regex_search(newick, first, std::regex(":([0-9.]+)"))) << newick;
        EXPECT_EQ(decimals(first[1]), 10);
    }
}

TEST_F(PhyloAnalysisReportTest, FitStatisticsAndTreeLengthsFromIndependentValues) {
    Params::getInstance().numeric_precision = 10;
    Params::getInstance().model_name = primates().model;
    MorvaneTree &tree = bind(primates());
    std::string text = report(tree, "fit");
    double logl = primates().reference;
    const int df = 2 * 12 - 3; // branch lengths only: the model is fixed
    const int n = 898;
    EXPECT_EQ(valueAfter(text, "Number of free parameters (#branches + #model parameters): "), "21");
    EXPECT_NEAR(std::stod(valueAfter(text, "Log-likelihood of the tree: ")), logl, 1e-6);
    // The score doubles the log-likelihood, so the tolerance is twice the 1e-6 allowed for the
    // log-likelihood itself.
    double aic = -2 * logl + 2 * df;
    EXPECT_NEAR(std::stod(valueAfter(text, "Akaike information criterion (AIC) score: ")), aic, 2e-6);
    // The correction is 2 * 21 * 22 / (898 - 21 - 1) = 924 / 876, about 1.055.
    EXPECT_NEAR(std::stod(valueAfter(text, "Corrected Akaike information criterion (AICc) score: ")),
                aic + 2.0 * df * (df + 1) / (n - df - 1), 2e-6);
    EXPECT_NEAR(std::stod(valueAfter(text, "Bayesian information criterion (BIC) score: ")),
                -2 * logl + df * std::log(n), 2e-6);
    // the variance of the site log-likelihoods is positive here
    EXPECT_NE(valueAfter(text, "Log-likelihood of the tree: ").find(" (s.e. "), std::string::npos);

    double total, internal;
    // The lengths come from the tree file as text, not from the tree object, which keeps this
    // check independent of the code under test.
    branchLengths(readFile(dataFile(primates().tree)), total, internal);
    EXPECT_NEAR(std::stod(valueAfter(text, "Total tree length (sum of branch lengths): ")), total, 1e-9);
    std::ostringstream expected;
    // Compared as text, so the format counts as well: fixed notation with the 10 decimals set
    // through numeric_precision, for the length and for the percentage.
    expected << std::fixed << std::setprecision(10) << internal << " (" << internal * 100 / total
             << "% of tree length)";
    EXPECT_EQ(valueAfter(text, "Sum of internal branch lengths: "), expected.str());
    // The prefix ends with the opening quote, so the value begins with the taxon name.
    EXPECT_EQ(valueAfter(text, "NOTE: Tree is UNROOTED although outgroup taxon '"), "Tarsius_syrichta' is drawn at root");
}

TEST_F(PhyloAnalysisReportTest, DnaModelLeavesGeneralNotationAfterItsRateParameters) {
    // A copy, because the shared reference case must keep its own model string for the other
    // tests.
    ReferenceCase c = primates();
    c.model = "HKY{6}+F{0.25,0.25,0.25,0.25}+G4{0.3}";
    Params::getInstance().model_name = c.model;
    std::string text = report(bind(c), "dna");
    std::vector<std::string> all = lines(text);
    std::vector<std::string> expected_rates = {"  A-C: 1.0000", "  A-G: 6.0000", "  A-T: 1.0000",
                                               "  C-G: 1.0000", "  C-T: 6.0000", "  G-T: 1.0000"};
    auto at = std::find(all.begin(), all.end(), "Rate parameter R:");
    ASSERT_NE(at, all.end());
    // The six rates begin two lines below the heading, after a blank line. A kappa of 6 acts on
    // the transitions A-G and C-T, while the four transversions stay at 1.
    EXPECT_EQ(std::vector<std::string>(at + 2, at + 8), expected_rates);
    EXPECT_EQ(valueAfter(text, "State frequencies: "), "(user-defined)");
    EXPECT_EQ(valueAfter(text, "  pi(A) = "), "0.25");
    EXPECT_EQ(valueAfter(text, "  pi(T) = "), "0.25");
    // Q of HKY with equal frequencies: off-diagonal 1 or 6 before scaling to one substitution
    double scale = 1.0 / (0.25 * 0.25 * 2 * (4 * 1 + 2 * 6));
    // The mean rate before scaling is 0.25 * 0.25 * 2 * 16 = 2, so scale is 0.5.
    std::ostringstream row;
    row << "  A";
    // The row for A becomes -1, 0.125, 0.75, 0.125, which adds up to zero. It is printed with 4
    // significant digits in general notation, so no zeros are appended.
    for (double q : {-0.25 * 8 * scale, 0.25 * scale, 1.5 * scale, 0.25 * scale})
        row << "  " << std::setw(8) << std::setprecision(4) << q;
    EXPECT_NE(std::find(all.begin(), all.end(), row.str()), all.end()) << row.str();
    // Gamma with four categories, shape 0.3, rates by the mean
    EXPECT_NE(text.find("Relative rates are computed as MEAN of the portion"), std::string::npos);
}

TEST_F(PhyloAnalysisReportTest, GammaCategoriesOfAProteinModelMatchTheExponentialSlices) {
    Params::getInstance().model_name = globin().model;
    std::string text = report(bind(globin()), "protein");
    EXPECT_EQ(valueAfter(text, "State frequencies: "), "(model)");
    EXPECT_EQ(text.find("pi(A)"), std::string::npos);
    EXPECT_EQ(text.find("Rate matrix Q:"), std::string::npos); // 20 states at the default verbosity
    // The verbosity is global, so it is raised for the second report and put back before anything
    // is compared.
    verbose_mode = VB_MED;
    std::string verbose_text = report(bind(globin()), "protein_verbose");
    verbose_mode = VB_MIN;
    EXPECT_NE(verbose_text.find("Rate matrix Q:"), std::string::npos); // shown from -v on
    std::vector<std::string> all = lines(text);
    auto at = std::find(all.begin(), all.end(), " Category  Relative_rate  Proportion");
    ASSERT_NE(at, all.end());
    // shape 1: the exponential distribution; the mean of quarter k is 4 [(a+1)e^-a - (b+1)e^-b]
    for (int k = 0; k < 4; k++) {
        // The lower bound of quarter k under the exponential distribution: 0 for the first, log 4
        // = 1.386 for the last.
        double a = -std::log(1.0 - k / 4.0);
        // The last quarter has no upper bound and its term tends to 0. The formula would multiply
        // infinity by 0 there, so the value is set directly.
        double upper = k == 3 ? 0.0 : (-std::log(1.0 - (k + 1) / 4.0) + 1) * (1.0 - (k + 1) / 4.0);
        // The factor 4 divides by the probability of a quarter. The first quarter gives 4 * (1 -
        // 0.96576) = 0.1370 and the last 4 * 2.38629 * 0.25 = 2.3863.
        double mean = 4 * ((a + 1) * std::exp(-a) - upper);
        // at[0] is the table heading, so category k + 1 stands in at[1 + k].
        std::istringstream row(at[1 + k]);
        int category;
        double rate, proportion;
        row >> category >> rate >> proportion;
        EXPECT_EQ(category, k + 1);
        EXPECT_NEAR(rate, mean, 5e-5) << at[1 + k];
        EXPECT_NEAR(proportion, 0.25, 5e-5);
    }
}

TEST_F(PhyloAnalysisReportTest, TreeHeadingAndTypeLineFollowTheAnalysis) {
    // The table covers three influences on the heading: the model name, a search switched off with
    // or without a user tree, and an analysis without a maximum-likelihood tree, which has no tree
    // section.
    struct Case {
        const char *model;
        int iterations;
        bool user_tree;
        bool ml_tree;
        int bootstrap;
        const char *heading; // "" : no tree section
        const char *type_line;
    } cases[] = {
        // model selection stored nothing here: it is not named in the type line
        {"OX", -1, false, true, 0, "TREE USED FOR Ostrel", "tree reconstruction"},
        {"OXP", -1, false, true, 0, "MAXIMUM LIKELIHOOD TREE", "tree reconstruction"},
        {"", -1, false, true, 0, "MAXIMUM LIKELIHOOD TREE", "tree reconstruction"},
        {"HKY+ONLY", -1, false, true, 0, "TREE USED FOR Ostrel", "tree reconstruction"},
        {"HKY", 0, false, true, 0, "STARTING TREE", "tree reconstruction"},
        {"HKY", 0, true, true, 0, "USER TREE", "tree reconstruction"},
        {"OX", -1, false, false, 100, "", "non-parametric bootstrap (100 replicates)"},
        {"HKY", -1, false, true, 100, "MAXIMUM LIKELIHOOD TREE", "tree reconstruction + non-parametric bootstrap (100 replicates)"},
    };
    for (const Case &c : cases) {
        resetSettings();
        Params &params = Params::getInstance();
        // The tree is bound with the model of the reference case. The name set afterwards affects
        // the wording of the report, which is why names such as "" or "OXP" can be used.
        MorvaneTree &tree = bind(primates());
        params.model_name = c.model;
        params.min_iterations = c.iterations;
        params.user_file = c.user_tree ? const_cast<char *>("primates.tre") : nullptr;
        params.compute_ml_tree = c.ml_tree;
        params.num_bootstrap_samples = c.bootstrap;
        std::string text = report(tree, "heading");
        std::vector<std::string> found = headings(text);
        // References, alignment and substitution process come first, so the fourth heading is that
        // of the tree. Without a tree section the time stamp moves up, since no input file is set
        // and the simulator block is therefore left out.
        ASSERT_GE(found.size(), 4u) << c.model;
        std::string expected_fourth = *c.heading ? c.heading : "TIME STAMP";
        EXPECT_EQ(found[3], expected_fourth) << c.model;
        EXPECT_EQ(valueAfter(text, "Type of analysis: "), c.type_line) << c.model;
        EXPECT_EQ(text.find("User tree file name: primates.tre") != std::string::npos, c.user_tree);
    }
}

TEST_F(PhyloAnalysisReportTest, MultipleRunsListTheRecordedLogLikelihoods) {
    Params::getInstance().model_name = primates().model;
    Params::getInstance().num_runs = 2;
    MorvaneTree &tree = bind(primates());
    // The log-likelihoods of the runs are read from a checkpoint, so two values are stored here in
    // place of two real runs.
    Checkpoint checkpoint;
    std::vector<double> run_logl = {-5767.25, -5770.5};
    checkpoint.putVector("runLnL", run_logl);
    // The qualified call uses the base-class version and attaches the checkpoint for the tree
    // itself, without running an override of the search tree.
    tree.PhyloTree::setCheckpoint(&checkpoint);
    std::string text = report(tree, "runs");
    // The checkpoint is a local object while the tree lives on in the fixture, so it is detached
    // before the scope ends.
    tree.PhyloTree::setCheckpoint(nullptr);
    EXPECT_EQ(headings(text)[3], "MULTIPLE RUNS");
    std::string body = text.substr(text.find("MULTIPLE RUNS"));
    // The runs are numbered from 1 and printed with 4 decimals, in the order in which they were
    // stored.
    EXPECT_NE(body.find("Run     logL\n1\t-5767.2500\n2\t-5770.5000\n\n"), std::string::npos);
}

TEST_F(PhyloAnalysisReportTest, TimeStampSecondsHaveThreeDecimalsAtAnyPrecision) {
    for (int precision : {-1, 10}) {
        resetSettings();
        Params::getInstance().model_name = primates().model;
        Params::getInstance().numeric_precision = precision;
        // 12345.6 seconds are 3 * 3600 + 25 * 60 + 45.6; the fraction is dropped in the h:m:s form
        // and kept as .600 in the seconds.
        recorded_analysis_cpu_time = 12345.6;
        std::string text = report(bind(primates()), "time");
        EXPECT_EQ(valueAfter(text, "Total CPU time used: "), "12345.600 seconds (3h:25m:45s)");
        // The real elapsed time is not known in advance, so its number of decimals is checked and
        // not its value.
        std::string wall = valueAfter(text, "Total wall-clock time used: ");
        EXPECT_EQ(decimals(wall), 3) << wall;
        EXPECT_NE(valueAfter(text, "Date and time: "), "");
        EXPECT_EQ(lines(text).back(), "");
    }
}

TEST_F(PhyloAnalysisReportTest, ReferencesCiteTheFeaturesUsedInTheirOrder) {
    const std::string heading = "Please also cite the following paper(s) for the feature(s) that you used:";
    // Writes the references for the current settings and returns the "For ..." lines in order. The
    // argument tells the section whether model selection has run, which it cannot see from the
    // settings.
    auto cited = [&](bool selection_ran) {
        std::ostringstream out;
        reportReferences(Params::getInstance(), out, selection_ran);
        std::vector<std::string> found;
        bool has_heading = false;
        for (const std::string &line : lines(out.str())) {
            if (line.compare(0, 4, "For ") == 0)
                found.push_back(line);
            has_heading = has_heading || line == heading;
        }
        // the heading stands exactly when there is something under it
        EXPECT_EQ(has_heading, !found.empty()) << out.str();
        return found;
    };
    Params &params = Params::getInstance();
    EXPECT_TRUE(cited(false).empty());
    // One setting per feature: the model name brings in both the mixture selection (+MIX) and the
    // heterotachy model (+H4). The expected order below is that of the section, not the order of
    // these assignments.
    params.model_name = "LG+H4+MIX";
    params.gbo_replicates = 1000;
    params.dating_method = "LSD";
    params.link_exchange_rates = true;
    EXPECT_EQ(cited(false), (std::vector<std::string>{"For Tolvern mixture-model selection:",
                                                      "For linked exchange rates of profile mixtures (GTRPMIX):",
                                                      "For the heterotachy model:", "For Coravel:",
                                                      "For least-squares dating:"}));
    // model selection is cited only when it ran
    resetSettings();
    // params still refers to the same object after the reset, so the features set above are gone.
    params.model_name = "";
    EXPECT_TRUE(cited(false).empty());
    EXPECT_EQ(cited(true), std::vector<std::string>{"For Ostrel model selection:"});
}

TEST_F(PhyloAnalysisReportTest, SuppressedReportWritesNoFile) {
    Params::getInstance().model_name = primates().model;
    Params::getInstance().suppress_output_flags = SUPPRESS_REPORT;
    // The returned text is not used. report() removes an older file first, so a missing file
    // afterwards means that none was written.
    report(bind(primates()), "suppressed");
    EXPECT_FALSE(fileExists(prefix + ".morvane"));
}

TEST_F(PhyloAnalysisReportTest, UnwritableReportIsFatalAndLeavesNoFile) {
    Params::getInstance().model_name = primates().model;
    MorvaneTree &tree = bind(primates());
    // The folder does not exist, so the file cannot be opened. The report is called directly here,
    // because the helper would set a prefix of its own.
    prefix = ::testing::TempDir() + "no_such_folder/report";
    Params::getInstance().out_prefix = &prefix[0];
    ModelCheckpoint model_info;
    // The exit happens in a child process. The message is matched as a regular expression, in
    // which the dots of the path match any character.
    EXPECT_EXIT(reportPhyloAnalysis(Params::getInstance(), tree, model_info), ::testing::ExitedWithCode(2),
                "Cannot write to file " + prefix + ".morvane");
    EXPECT_FALSE(fileExists(prefix + ".morvane"));
}

TEST_F(PhyloAnalysisReportTest, MCMCTreeRunsGetTheSectionThatStartsMCMCTree) {
    resetSettings();
    Params &params = Params::getInstance();
    MorvaneTree &tree = bind(primates());
    params.model_name = primates().model;
    // The method name selects the section with the command line; the report prints the command for
    // the control file under the prefix.
    params.dating_method = "mcmctree";
    const std::string text = report(tree, "mcmctree");
    EXPECT_NE(text.find("MCMCTREE COMMAND\n--------------\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Command for MCMCTree: mcmctree " + prefix + ".mcmctree.ctl\n"), std::string::npos);
}

TEST_F(PhyloAnalysisReportTest, UnreadableUserTreesStopTheReportWithoutAPartialFile) {
    resetSettings();
    MorvaneTree &tree = bind(primates());
    Params::getInstance().model_name = primates().model;
    // The file does not exist, so the user-tree section has to end the program while the report is
    // being produced.
    Params::getInstance().treeset_file = "absent_trees.nwk";
    prefix = ::testing::TempDir() + "report_user_trees";
    Params::getInstance().out_prefix = &prefix[0];
    ModelCheckpoint model_info;
    EXPECT_EXIT(reportPhyloAnalysis(Params::getInstance(), tree, model_info), ::testing::ExitedWithCode(2),
                "File not found absent_trees.nwk");
    // Neither the report nor the tree list may be left half written, since a reader could take the
    // remains for a finished analysis.
    EXPECT_FALSE(fileExists(prefix + ".morvane"));
    EXPECT_FALSE(fileExists(prefix + ".trees"));
}

// A four-taxon tree on a few columns: lengths and thresholds are under the test's control.
struct SmallTree {
    SmallTree(const char *newick, int nsite) {
        // Every site gives the four sequences states taken from the site number: site 0 is 0, 1,
        // 0, 2. seq0 and seq2 are therefore identical, which does no harm, as the branch lengths
        // are given and not estimated.
        std::vector<std::vector<int>> columns;
        for (int s = 0; s < nsite; s++)
            columns.push_back({s % 4, (s + 1) % 4, s % 4, (s + 2) % 4});
        aln = model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
        tree = bindNewickTree(aln.get(), newick, "JC");
        // The section reads the score from the tree, and no search has set it.
        tree->curScore = tree->computeLikelihood();
    }
    // Prints the tree section alone. The stream starts in the state that the earlier sections
    // leave, fixed with 4 decimals. main_tree 0.0 stands for the tree of a partition, whose
    // section has neither the sample-size warning nor the support legend.
    std::string section(double variance, double main_tree) {
        std::ostringstream out;
        out << std::fixed << std::setprecision(4);
        reportTree(out, Params::getInstance(), *tree, tree->curScore, variance, main_tree);
        return out.str();
    }
    // The tree refers to the alignment. Being declared after it, the tree is destroyed first.
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<PhyloTree> tree;
};

TEST_F(PhyloAnalysisReportTest, TreeWarningsFollowTheirThresholds) {
    // 4 sites: 5 branch lengths are more parameters than sites; near-zero below 1/4
    SmallTree small("((seq0:0.1,seq1:9.8):0.2,seq2:0.3,seq3:9.79);", 4);
    std::string main_section = small.section(0.0, 1.0);
    // A variance of 0 leaves out the standard error.
    EXPECT_EQ(valueAfter(main_section, "Log-likelihood of the tree: ").find("s.e."), std::string::npos);
    // An unrooted tree of four taxa has 2 * 4 - 3 = 5 branches and JC adds no free parameter, so K
    // = 5 exceeds n = 4.
    EXPECT_NE(main_section.find("**************************** WARNING ****************************\n"
                                "Number of parameters (K, model parameters and branch lengths): 5\n"
                                "Sample size (n, alignment length): 4\n"),
              std::string::npos);
    // The limit is one substitution over the whole alignment, 1 / 4. The internal branch of 0.2
    // lies below it. The external branch of 0.1 does too, but it is not counted.
    EXPECT_NE(main_section.find("WARNING: 1 near-zero internal branches (<0.2500) should be treated with caution\n"),
              std::string::npos);
    // -blmax 10: 9.8 and more is too long, 9.79 is not
    EXPECT_NE(main_section.find("WARNING: 1 too long branches (>9.8000) should be treated with caution!\n"),
              std::string::npos);

    // The standard error is the square root of the variance: 4.0 gives 2.0000.
    std::string partition_section = small.section(4.0, 0.0);
    EXPECT_NE(valueAfter(partition_section, "Log-likelihood of the tree: ").find(" (s.e. 2.0000)"),
              std::string::npos);
    EXPECT_EQ(partition_section.find("**** WARNING ****"), std::string::npos);

    // 1000 sites: an internal branch of 0.001 is near-zero
    SmallTree long_alignment("((seq0:0.1,seq1:0.2):0.001,seq2:0.3,seq3:0.4);", 1000);
    std::string long_section = long_alignment.section(0.0, 1.0);
    // The branch equals 1 / 1000, so this also shows that a branch on the limit is counted.
    EXPECT_NE(long_section.find("WARNING: 1 near-zero internal branches (<0.0010)"), std::string::npos);
    EXPECT_EQ(long_section.find("**** WARNING ****"), std::string::npos);
    EXPECT_EQ(long_section.find("too long branches"), std::string::npos);
}

TEST_F(PhyloAnalysisReportTest, SupportLegendNamesTheSupportsComputed) {
    // One case holds the values of the settings that ask for branch supports. The legend joins
    // their names with " / " in a fixed order, whichever of them are requested, and a non-zero
    // jackknife proportion turns "bootstrap" into "jackknife".
    struct Case {
        int alrt, localbp;
        bool parametric, abayes;
        int bootstrap, coravel;
        double jackknife;
        const char *legend; // "" : no legend
    } cases[] = {
        {0, 0, false, false, 0, 0, 0.0, ""},
        {1000, 0, false, false, 0, 1000, 0.0, "SH-aLRT support (%) / ultrafast bootstrap support (%)"},
        {1000, 1000, false, true, 0, 0, 0.0, "SH-aLRT support (%) / local bootstrap support (%) / aBayes support"},
        {0, 0, false, false, 100, 0, 0.0, " standard bootstrap support (%)"},
        {0, 0, false, false, 100, 0, 0.5, " standard jackknife support (%)"},
        {0, 0, false, false, 0, 1000, 0.0, " ultrafast bootstrap support (%)"},
    };
    SmallTree small("((seq0:0.1,seq1:0.2):0.3,seq2:0.3,seq3:0.4);", 20);
    for (const Case &c : cases) {
        // The tree is built once before the loop and is not touched by the reset, since the legend
        // depends on the settings alone.
        resetSettings();
        Params &params = Params::getInstance();
        params.aLRT_replicates = c.alrt;
        params.localbp_replicates = c.localbp;
        params.aLRT_test = c.parametric;
        params.aBayes_test = c.abayes;
        params.num_bootstrap_samples = c.bootstrap;
        params.gbo_replicates = c.coravel;
        params.jackknife_prop = c.jackknife;
        std::string main_section = small.section(0.0, 1.0);
        std::string prefix_text = "Numbers in parentheses are ";
        // The text is compared exactly, including the blank that precedes a name standing alone.
        if (*c.legend)
            EXPECT_EQ(valueAfter(main_section, prefix_text), c.legend);
        else
            EXPECT_EQ(main_section.find(prefix_text), std::string::npos);
        // The same settings give no legend for the tree of a partition.
        EXPECT_EQ(small.section(0.0, 0.0).find(prefix_text), std::string::npos);
    }
}

TEST_F(PhyloAnalysisReportTest, NexusDefinitionOfAFourStateModel) {
    SmallTree small("((seq0:0.1,seq1:0.2):0.3,seq2:0.3,seq3:0.4);", 20);
    // A second tree on the same alignment, because small is bound to JC and its rates are all
    // equal. The five given values are distinct, so a swapped row or column would show.
    std::unique_ptr<PhyloTree> tree = bindNewickTree(small.aln.get(), "((seq0:0.1,seq1:0.2):0.3,seq2:0.3,seq3:0.4);",
                                                     "GTR{1.5,2,0.5,3,4}");
    std::ostringstream out;
    // The precision stays at the default of 6, which explains the six decimals expected below.
    out << std::fixed;
    reportNexusFile(out, tree->getModel(), "part1");
    // exchange rates A-C, A-G, A-T, C-G, C-T with G-T fixed at 1; row j lists (0,j) ... (j-1,j)
    EXPECT_EQ(out.str(), "model GTRPMIX.part1 =\n"
                         " 1.500000\n"
                         " 2.000000 3.000000\n"
                         " 0.500000 4.000000 1.000000\n"
                         " 0.250000 0.250000 0.250000 0.250000;\n");
    // The caller finds its stream changed to 4 digits, and the sections that follow depend on
    // this.
    EXPECT_EQ(out.precision(), 4);
}

TEST_F(PhyloAnalysisReportTest, LinkedExchangeRatesFileHoldsTheModelWithoutAName) {
    Params &params = Params::getInstance();
    params.model_name = primates().model;
    // This setting makes the report write the additional NEXUS file.
    params.link_exchange_rates = true;
    MorvaneTree &tree = bind(primates());
    report(tree, "gtrpmix");
    std::string nexus = readFile(prefix + ".GTRPMIX.nex");
    // Position 0 means that the file begins with this text. The rows are the lower triangle for
    // kappa 6: A-C; A-G, C-G; A-T, C-T, G-T. Without a name there is no dot after GTRPMIX.
    EXPECT_EQ(nexus.find("#nexus\nbegin models;\nmodel GTRPMIX =\n 1\n 6 1\n 1 6 1\n"), 0u) << nexus;
    EXPECT_EQ(lines(nexus).back(), "end;");
    EXPECT_NE(nexus.find(" 0.25 0.25 0.25 0.25;\n"), std::string::npos);
}

TEST_F(PhyloAnalysisReportTest, ProteinModelWithEstimatedExchangeabilitiesWarnsAndListsThePamlBlock) {
    // A copy of the protein case with a model whose exchange rates are free, so the shared case
    // stays as it is.
    ReferenceCase c = globin();
    c.model = "GTR20+F+G4{1.0}";
    Params::getInstance().model_name = c.model;
    Params::getInstance().numeric_precision = 10;
    std::string text = report(bind(c), "gtr20");
    // 190 exchangeabilities less the reference one, and 19 empirical frequencies
    EXPECT_EQ(valueAfter(text, "WARNING: This model has "), "208 parameters that may be overfitting. Please use with caution!");
    std::vector<std::string> all = lines(text);
    auto at = std::find(all.begin(), all.end(),
                        "Substitution parameters (lower-diagonal) and state frequencies in PAML format (can be used as "
                        "input for Morvane): ");
    // An ASSERT, because the rows are reached by offsets from this position.
    ASSERT_NE(at, all.end());
    // Row r lists the exchange rates of one amino acid with the r before it, so rows 1 to 19 hold
    // 190 values in all. The frequencies follow on row 20.
    for (int row = 1; row <= 19; row++) {
        std::istringstream entries(at[row]);
        double value;
        int count = 0;
        while (entries >> value)
            count++;
        EXPECT_EQ(count, row) << at[row];
    }
    std::istringstream frequencies(at[20]);
    double sum = 0.0, value;
    int count = 0;
    while (frequencies >> value) {
        sum += value;
        count++;
    }
    EXPECT_EQ(count, 20);
    // Twenty rounded values are added, so the sum may miss 1 slightly.
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // the block leaves precision 4, which the tree section then uses
    EXPECT_EQ(decimals(valueAfter(text, "Log-likelihood of the tree: ")), 4);
}

TEST_F(PhyloAnalysisReportTest, TreeCountsGoToTheConsoleByOccurrence) {
    Params::getInstance().model_name = primates().model;
    Params::getInstance().count_trees = true;
    MorvaneTree &tree = bind(primates());
    // The counter is a static member shared by all trees, so its content is put back after the
    // report.
    std::map<std::string, int> saved = MorvaneTree::ellTreeCounter;
    // Two trees were met 3 times and one once, which gives three distinct trees and two lines of
    // counts, sorted by the number of occurrences.
    MorvaneTree::ellTreeCounter = {{"(a,b,(c,d));", 3}, {"(a,c,(b,d));", 1}, {"(a,d,(b,c));", 3}};
    std::string text = report(tree, "counts");
    MorvaneTree::ellTreeCounter = saved;
    // The part of the console before the file list is compared whole, so an extra line would be
    // noticed.
    EXPECT_EQ(console.substr(0, console.find("\nAnalysis results written to: ")),
              "\nNOTE: 3 distinct trees evaluated during whole tree search\n"
              "#Trees occurring 1 times: 1\n"
              "#Trees occurring 3 times: 2\n");
    EXPECT_EQ(text.find("distinct trees"), std::string::npos);
}

TEST_F(PhyloAnalysisReportTest, ModelSelectionTableRanksTheStoredFits) {
    Params &params = Params::getInstance();
    params.model_name = primates().model;
    params.model_test_criterion = CRITERION_BIC;
    MorvaneTree &tree = bind(primates());
    const int n = tree.getAlnNSite();
    ModelCheckpoint model_info;
    // Three fits chosen so that the criteria disagree. AIC prefers GTR (11498.80 against 11508.16
    // for HKY), while BIC charges log 898 = 6.80 per parameter and prefers HKY (11632.97 against
    // 11642.80).
    struct Fit {
        const char *name;
        double logl;
        int df;
    } fits[] = {{"HKY+F+G4", -5728.081, 26}, {"GTR+F+G4", -5719.398, 30}, {"JC", -6300.5, 21}};
    // Starts far above any score in the table, so the first fit replaces it.
    double best[3] = {1e300, 1e300, 1e300};
    for (const Fit &f : fits) {
        // A stored fit is one text with the log-likelihood, the number of parameters and a third
        // number, separated by blanks. std::to_string keeps 6 decimals, more than the table shows.
        model_info.put(f.name, std::to_string(f.logl) + " " + std::to_string(f.df) + " 2.5");
        // In order: AIC, AICc, BIC. The same order is used for the columns of the table and for
        // best and weight_sum.
        const double scores[3] = {-2 * f.logl + 2 * f.df, -2 * f.logl + 2 * f.df + 2.0 * f.df * (f.df + 1) / (n - f.df - 1),
                                  -2 * f.logl + f.df * std::log(double(n))};
        for (int c = 0; c < 3; c++)
            best[c] = std::min(best[c], scores[c]);
    }
    model_info.put("best_score_AIC", best[0]);
    model_info.put("best_score_AICc", best[1]);
    model_info.put("best_score_BIC", best[2]);
    model_info.put("best_model_BIC", "HKY+F+G4");
    // The list sets the order of the rows; fits is written in the same order, so the loop further
    // down can read the rows one after another.
    model_info.putBestModelList(Params::getInstance().model_test_criterion, "HKY+F+G4 GTR+F+G4 JC");
    std::ostringstream out;
    out << std::fixed;
    reportModelSelection(out, params, &model_info, &tree);
    // This stream hides the helper lines() for the rest of the test.
    std::istringstream lines(out.str());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Best-fit model according to BIC: HKY+F+G4");
    // Reads the blank line between the two headings; the same happens again before the column
    // titles.
    std::getline(lines, line);
    std::getline(lines, line);
    EXPECT_EQ(line, "List of models sorted by BIC scores: ");
    std::getline(lines, line);
    std::getline(lines, line);
    EXPECT_EQ(line, "Model                  LogL         AIC      w-AIC        AICc     w-AICc         BIC      w-BIC");
    // each row: the scores recomputed here from LogL and df, the weights from the scores
    double weight_sum[3] = {0, 0, 0};
    // The weight of a fit is exp(-delta / 2) divided by the sum over all fits, where delta is the
    // distance to the best score. The sum must be complete before a row can be checked, hence a
    // loop of its own.
    for (const Fit &f : fits) {
        const double scores[3] = {-2 * f.logl + 2 * f.df, -2 * f.logl + 2 * f.df + 2.0 * f.df * (f.df + 1) / (n - f.df - 1),
                                  -2 * f.logl + f.df * std::log(double(n))};
        for (int c = 0; c < 3; c++)
            weight_sum[c] += std::exp(-0.5 * (scores[c] - best[c]));
    }
    for (const Fit &f : fits) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream row(line);
        std::string name, sign[3];
        double logl, score[3], weight[3];
        // After the name and the log-likelihood come three groups of score, sign and weight.
        // Reading with >> skips the padding of the columns.
        row >> name >> logl >> score[0] >> sign[0] >> weight[0] >> score[1] >> sign[1] >> weight[1] >> score[2] >>
            sign[2] >> weight[2];
        EXPECT_EQ(name, f.name);
        EXPECT_NEAR(logl, f.logl, 5e-4);
        const double scores[3] = {-2 * f.logl + 2 * f.df, -2 * f.logl + 2 * f.df + 2.0 * f.df * (f.df + 1) / (n - f.df - 1),
                                  -2 * f.logl + f.df * std::log(double(n))};
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(score[c], scores[c], 5e-4);
            // For BIC the distance of GTR to HKY is 9.84, so its weight is about exp(-4.92) =
            // 0.007.
            const double w = std::exp(-0.5 * (scores[c] - best[c])) / weight_sum[c];
            EXPECT_NEAR(weight[c], w, 6e-3 * w); // printed with 3 significant digits
            // A weight above 0.05 puts the model into the confidence set. Under BIC that holds for
            // HKY with about 0.99 and not for GTR.
            EXPECT_EQ(sign[c], w > 0.05 ? "+" : "-");
        }
    }
    EXPECT_NE(out.str().find("Plus signs denote the 95% confidence sets."), std::string::npos);
}

TEST_F(PhyloAnalysisReportTest, TreeIsDrawnAndWrittenAtTheOutgroup) {
    Params::getInstance().model_name = primates().model;
    // The outgroup is taken from the settings when the report draws the tree, so it can be set
    // without rebuilding anything.
    Params::getInstance().root = const_cast<char *>("Pan");
    std::string text = report(bind(primates()), "outgroup");
    EXPECT_EQ(valueAfter(text, "NOTE: Tree is UNROOTED although outgroup taxon '"), "Pan' is drawn at root");
    std::string newick = lineAfter(text, "Tree in newick format:", 2);
    // Pan hangs at the top level of the written tree
    size_t at = newick.find("Pan:");
    ASSERT_NE(at, std::string::npos);
    // Counts the parentheses still open in front of the name. Depth 1 means that the outer pair
    // alone is open, so the taxon is a direct child of the top node.
    int depth = 0;
    for (size_t i = 0; i < at; i++)
        depth += newick[i] == '(' ? 1 : newick[i] == ')' ? -1 : 0;
    EXPECT_EQ(depth, 1) << newick;
    // rerooting keeps every branch: the same total length
    double total, internal, written_total, written_internal;
    branchLengths(readFile(dataFile(primates().tree)), total, internal);
    branchLengths(newick, written_total, written_internal);
    // Moving the root would change these sums if it split or merged a branch.
    EXPECT_NEAR(written_total, total, 1e-9);
    EXPECT_NEAR(written_internal, internal, 1e-9);
}

TEST_F(PhyloAnalysisReportTest, NonReversibleModelListsEveryOrderedPairAndItsFullQMatrix) {
    SmallTree small("((seq0:0.1,seq1:0.2):0.3,seq2:0.3,seq3:0.4);", 20);
    // the model alone: the tree keeps its reversible kernels
    std::string name = "UNREST";
    testing::internal::CaptureStdout();
    // Output from building the model is captured and dropped. The factory gets a string variable
    // for the name and the tree of small, but the new model is not installed in that tree.
    std::unique_ptr<ModelFactory> factory(
        new ModelFactory(Params::getInstance(), name, small.tree.get(), modelsBlock()));
    testing::internal::GetCapturedStdout();
    // The test takes ownership of the model and the rates that the factory built.
    std::unique_ptr<ModelSubst> model(factory->model);
    std::unique_ptr<RateHeterogeneity> rates(factory->site_rate);
    // The premise of the test: a reversible model would list unordered pairs and a triangular
    // matrix.
    ASSERT_FALSE(model->isReversible());
    std::ostringstream out;
    out << std::fixed << std::setprecision(4);
    reportModel(out, small.aln.get(), model.get());
    std::vector<std::string> labels;
    // Picks the lines of the form "  A-C: ..." by the position of the dash and the colon and keeps
    // the three letters. Four states give 4 * 3 = 12 ordered pairs.
    for (const std::string &line : lines(out.str()))
        if (line.size() > 6 && line.compare(0, 2, "  ") == 0 && line[3] == '-' && line[5] == ':')
            labels.push_back(line.substr(2, 3));
    EXPECT_EQ(labels, (std::vector<std::string>{"A-C", "A-G", "A-T", "C-A", "C-G", "C-T", "G-A", "G-C", "G-T", "T-A",
                                                "T-C", "T-G"}));
    // the full Q matrix of the NEXUS definition: four rows that each sum to zero
    std::ostringstream nexus;
    reportNexusFile(nexus, model.get(), "");
    std::vector<std::string> rows = lines(nexus.str());
    // The heading, four matrix rows and the frequencies.
    ASSERT_EQ(rows.size(), 6u);
    for (int r = 1; r <= 4; r++) {
        std::istringstream entries(rows[r]);
        double value, sum = 0.0;
        int count = 0;
        while (entries >> value) {
            sum += value;
            count++;
        }
        EXPECT_EQ(count, 4) << rows[r];
        // The diagonal is the negative sum of the other entries; the tolerance covers the rounding
        // of the printed numbers.
        EXPECT_NEAR(sum, 0.0, 1e-5) << rows[r];
    }
    EXPECT_EQ(rows[5], " 0.25 0.25 0.25 0.25;");
}

// ------------------------------------------------------------------ output-file list

std::string fileLine(const char *label, const std::string &prefix, const char *suffix) {
    // Labels carry their two leading blanks and are filled up to column 33, where the path begins.
    std::string padded = label;
    padded.resize(33, ' ');
    return padded + prefix + suffix;
}

TEST_F(PhyloAnalysisReportTest, FileListNamesTheFilesOfTheOptionsGiven) {
    struct Case {
        const char *what;
        std::function<void(Params &)> set;
        std::vector<std::pair<const char *, const char *>> present; // label, suffix
        std::vector<const char *> absent;                            // label text
    } cases[] = {
        {"no output files, Coravel",
         [](Params &p) {
             // The flags are bits and are combined with |, so several files can be suppressed at
             // once.
             p.suppress_output_flags = SUPPRESS_LOG | SUPPRESS_TREEFILE | SUPPRESS_REPORT;
             p.gbo_replicates = 1000;
         },
         {{"  Split support values:", ".splits.nex"}, {"  Consensus tree:", ".contree"}},
         {"Morvane report:", "Maximum-likelihood tree:", "Screen log file:", "rootstrap", "Coravel trees:"}},
        {"model selection only", [](Params &p) { p.model_name = "TESTONLY"; },
         {{"  Tree used for Ostrel:", ".treefile"}}, {"Maximum-likelihood tree:"}},
        {"runs, distance start tree, user distances",
         [](Params &p) {
             // Several settings are tested together. User distances take the place of computed
             // ones, so no distance file is listed, and without partitions there is no
             // concatenated alignment even though it is requested.
             p.num_runs = 2;
             p.start_tree = 0;
             p.dist_file = const_cast<char *>("user.dist");
             p.print_conaln = true;
         },
         {{"  Trees from independent runs:", ".runtrees"}, {"  BIONJ tree:", ".bionj"}},
         {"Likelihood distances:", "Concatenated alignment:"}},
        {"no ML distances", [](Params &p) { p.compute_jc_dist = false; }, {}, {"Likelihood distances:", "BIONJ"}},
        {"per-site outputs",
         [](Params &p) {
             // The three lines that must be absent have names close to those listed, but belong to
             // options that are not set here.
             p.print_site_rate = 1;
             p.print_site_lh = WSL_SITE;
             p.print_site_prob = WSL_RATECAT;
             p.print_ancestral_sequence = 1;
             p.write_intermediate_trees = 1;
         },
         {{"  Site-specific rates:", ".rate"},
          {"  Site log-likelihoods:", ".sitelh"},
          {"  Site probability per rate/mix:", ".siteprob"},
          {"  Ancestral state:", ".state"},
          {"  All intermediate trees:", ".treels"}},
         {"Site-rates by MH model:", "Partition log-likelihoods:", "Marginal probability:"}},
        {"jackknife, rooted tree, root test, Coravel trees",
         [](Params &p) {
             p.gbo_replicates = 1000;
             p.jackknife_prop = 0.5;
             p.root_test = true;
             p.print_coravel_trees = 1;
         },
         {{"  Root testing results:", ".roottest.csv"}, {"  Coravel trees:", ".coravel"}}, {"bootstrap approximation"}},
        {"user trees, likelihood mapping, linked exchange rates",
         [](Params &p) {
             // treeset_evaluated records how many user trees were read, and the list of evaluated
             // trees is named when it is above 0. Likelihood mapping with 0 quartets still lists
             // its two plots.
             p.treeset_file = "user.trees";
             p.treeset_evaluated = 2;
             p.print_tree_lh = true;
             p.lmap_num_quartets = 0;
             p.link_exchange_rates = true;
         },
         {{"  Evaluated user trees:", ".trees"},
          {"  Tree log-likelihoods:", ".treelh"},
          {"  Likelihood mapping plot (SVG):", ".lmap.svg"},
          {"  Likelihood mapping plot (EPS):", ".lmap.eps"},
          {"  GTRPMIX nex file:", ".GTRPMIX.nex"}},
         {}},
        // a user-tree file without trees writes no PREFIX.trees
        {"user trees, none evaluated",
         [](Params &p) {
             p.treeset_file = "empty.trees";
             p.print_tree_lh = true;
         },
         {{"  Tree log-likelihoods:", ".treelh"}},
         {"Evaluated user trees:"}},
    };
    // The list is made from the settings, so none of the named files has to exist. The options are
    // applied after the tree and the prefix are in place.
    for (const Case &c : cases) {
        resetSettings();
        Params &params = Params::getInstance();
        params.model_name = primates().model;
        MorvaneTree &tree = bind(primates());
        prefix = ::testing::TempDir() + "filelist";
        params.out_prefix = &prefix[0];
        c.set(params);
        testing::internal::CaptureStdout();
        printOutfilesInfo(params, tree);
        std::string listed = testing::internal::GetCapturedStdout();
        std::vector<std::string> all = lines(listed);
        ASSERT_GE(all.size(), 2u) << c.what;
        EXPECT_EQ(all[1], "Analysis results written to: ") << c.what;
        EXPECT_EQ(all.back(), "") << c.what;
        for (auto &entry : c.present)
            EXPECT_NE(std::find(all.begin(), all.end(), fileLine(entry.first, prefix, entry.second)), all.end())
                << c.what << ": " << entry.first;
        for (const char *text : c.absent)
            EXPECT_EQ(listed.find(text), std::string::npos) << c.what << ": " << text;
    }
    // the Coravel files follow an empty line and their own heading
    resetSettings();
    // The expected text begins with the end of the last line of the general list, which ties the
    // second heading to its place after a blank line.
    Params::getInstance().gbo_replicates = 1000;
    Params::getInstance().out_prefix = &prefix[0];
    MorvaneTree &coravel_tree = bind(primates());
    testing::internal::CaptureStdout();
    printOutfilesInfo(Params::getInstance(), coravel_tree);
    std::string listed = testing::internal::GetCapturedStdout();
    EXPECT_NE(listed.find(".mldist\n\nUltrafast bootstrap approximation results written to:\n"), std::string::npos)
        << listed;
}

TEST_F(PhyloAnalysisReportTest, DistinctIntermediateTreesAreWrittenEvenWithoutAReport) {
    Params &params = Params::getInstance();
    params.model_name = primates().model;
    params.write_uniq_trees = true;
    params.suppress_output_flags = SUPPRESS_REPORT;
    MorvaneTree &tree = bind(primates());
    // The pool is filled by hand, so no search is needed. The taxa in its trees are sequence
    // numbers, 0 to 11 for the 12 sequences.
    tree.intermediateTrees.init(tree.aln, 10);
    // The two trees differ in the taxon grouped with 0: 1 here and 2 in the next. They are
    // therefore distinct topologies and the pool keeps both.
    tree.intermediateTrees.update("(0:0.1,1:0.1,(2:0.1,(3:0.1,(4:0.1,(5:0.1,(6:0.1,(7:0.1,(8:0.1,(9:0.1,(10:0.1,11:0.1):0.1):0.1):0.1):0.1):0.1):0.1):0.1):0.1):0.1);", -100.5);
    tree.intermediateTrees.update("(0:0.1,2:0.1,(1:0.1,(3:0.1,(4:0.1,(5:0.1,(6:0.1,(7:0.1,(8:0.1,(9:0.1,(10:0.1,11:0.1):0.1):0.1):0.1):0.1):0.1):0.1):0.1):0.1):0.1);", -99.25);
    report(tree, "ditrees");
    EXPECT_FALSE(fileExists(prefix + ".morvane"));
    EXPECT_EQ(lines(readFile(prefix + ".ditrees")).size(), 2u);
    // The better tree comes first, although it was added second.
    EXPECT_EQ(readFile(prefix + ".ditrees_lh"), "-99.25\n-100.5\n");
    EXPECT_NE(console.find(fileLine("  Distinct intermediate trees:", prefix, ".ditrees")), std::string::npos);
    EXPECT_NE(console.find(fileLine("  Logl of intermediate trees:", prefix, ".ditrees_lh")), std::string::npos);
}

// ------------------------------------------------------------------ console summaries

TEST_F(PhyloAnalysisReportTest, AnalysisSummaryStatesModelBranchLengthsAndSearch) {
    struct Case {
        const char *what;
        std::function<void(Params &)> set;
        std::vector<std::string> expected; // the lines after the model line
    } cases[] = {
        {"default search",
         [](Params &p) {
             // Each option accounts for one of the expected lines: snni for the algorithm, the
             // stop condition with its count for the termination line, nni5 for the 5 branches.
             p.min_iterations = 100;
             p.snni = true;
             p.stop_condition = STOP_UNSUCCESSFUL_ITERATIONS;
             p.unsuccess_iteration = 100;
             p.nni5 = true;
         },
         {"Fixed branch lengths: No", "Tree search algorithm: Stochastic nearest neighbor interchange",
          "Termination condition: after 100 unsuccessful iterations", "NNI assessed on: 5 branches",
          "Embedded likelihood library: No", "Branch length optimization method: Newton",
          "Number of Newton-Raphson steps in NNI evaluation and branch length optimization: 10 / 10",
          "SSE instructions: Yes", ""}},
        {"no search, scaled lengths",
         [](Params &p) {
             // With 0 iterations the lines about the search disappear. Lengths fixed with value 2
             // are still scaled, so the optimization method is named, which is not the case for
             // value 1 in the next entry.
             p.min_iterations = 0;
             p.fixed_branch_length = 2;
         },
         {"Fixed branch lengths: Yes", "Embedded likelihood library: No", "Branch length optimization method: Newton",
          "Number of Newton-Raphson steps in NNI evaluation and branch length optimization: 10 / 10",
          "SSE instructions: Yes", ""}},
        {"fixed lengths, predicted stop, earlier search",
         [](Params &p) {
             // With snni off the earlier search is described, including its representative leaves
             // and the leaves it deletes. The bounds of the iterations appear in the termination
             // line.
             p.min_iterations = 20;
             p.max_iterations = 1000;
             p.stop_condition = STOP_BY_PREDICTION;
             p.stop_confidence = 0.95;
             p.snni = false;
             p.nni5 = false;
             p.k_representative = 4;
             p.orl_pars_mode = 1;
             p.fixed_branch_length = 1;
         },
         {"Fixed branch lengths: Yes", "Tree search algorithm: Orlane",
          "Termination condition: predicted in [20,1000] (confidence 0.95)", "Number of representative leaves  : 4",
          "Probability of deleting sequences: 0.25", "Number of leaves to be deleted   : 3",
          "Important quartets assessed on: Parsimony", "NNI assessed on: 1 branch", "Embedded likelihood library: No",
          "Number of Newton-Raphson steps in NNI evaluation and branch length optimization: 10 / 10",
          "SSE instructions: Yes", ""}},
    };
    for (const Case &c : cases) {
        resetSettings();
        Params &params = Params::getInstance();
        params.model_name = primates().model;
        MorvaneTree &tree = bind(primates());
        // Applied after bind(), so the options change what is printed and not how the tree was set
        // up.
        c.set(params);
        tree.newton_branch_opt = true;
        // Set by hand because no search has prepared it. Deleting 3 of the 12 taxa gives the
        // probability 0.25 in the third case.
        tree.k_delete = 3;
        testing::internal::CaptureStdout();
        // The number of free parameters is passed in and printed unchanged; 25 is an arbitrary
        // value and not a property of the model.
        printAnalysisInfo(25, tree, params);
        std::vector<std::string> all = lines(testing::internal::GetCapturedStdout());
        ASSERT_FALSE(all.empty()) << c.what;
        EXPECT_EQ(all[0], "Model of evolution: " + tree.getModelName() + " with user-defined frequencies (25 free "
                                                                          "parameters)")
            << c.what;
        // Everything after the model line is compared at once, so missing, added and reordered
        // lines all fail. The last entry is the blank line at the end.
        EXPECT_EQ(std::vector<std::string>(all.begin() + 1, all.end()), c.expected) << c.what;
    }
}

TEST_F(PhyloAnalysisReportTest, FinalSearchSummaryRecordsTheCpuTimeForTheReport) {
    Params::getInstance().model_name = primates().model;
    MorvaneTree &tree = bind(primates());
    tree.stop_rule.curIteration = 102;
    double total, internal;
    branchLengths(readFile(dataFile(primates().tree)), total, internal);
    // The process's user time is counted in clock ticks, and a test process on a busy machine
    // may have used less than one: spend a little before the summary reads it.
    const double spent_before = getCPUTime();
    // volatile forces the additions to be carried out, so that the loop really uses CPU time.
    volatile double sink = 0.0;
    while (getCPUTime() < spent_before + 0.02)
        sink = sink + 1.0;
    testing::internal::CaptureStdout();
    // 3725.5 seconds are 1 hour, 2 minutes and 5.5 seconds, and the h:m:s form drops the fraction.
    // The two times are arguments, whereas the totals below are measured.
    printFinalSearchInfo(Params::getInstance(), tree, 3725.5, 7.25);
    std::vector<std::string> all = lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(all.size(), 7u);
    std::ostringstream length;
    length << "Total tree length: " << total;
    EXPECT_EQ(all[0], length.str());
    EXPECT_EQ(all[1], "");
    EXPECT_EQ(all[2], "Total number of iterations: 102");
    EXPECT_EQ(all[3], "CPU time used for tree search: 3725.5 sec (1h:2m:5s)");
    EXPECT_EQ(all[4], "Wall-clock time used for tree search: 7.25 sec (0h:0m:7s)");
    // The function leaves the CPU time in a global, and the time stamp of the report prints that
    // value.
    EXPECT_GT(recorded_analysis_cpu_time, 0.0);
    std::ostringstream cpu;
    cpu << "Total CPU time used: " << recorded_analysis_cpu_time << " sec (";
    // Only the part in front of the h:m:s form is compared, and it is built from the recorded
    // value. The last line is checked up to its label of 28 characters.
    EXPECT_EQ(all[5].substr(0, cpu.str().size()), cpu.str());
    EXPECT_EQ(all[6].substr(0, 28), "Total wall-clock time used: ");
}

// ------------------------------------------------------------------ simulator command block

TEST_F(PhyloAnalysisReportTest, SimulatorCommandsReproduceTheAnalysis) {
    // The partition type decides which option carries the model file. Unlinked partitions use a
    // tree file of their own, and a partitioned analysis needs neither -m nor --length. An empty
    // first_command means that the text is built from the tree during the test.
    struct Case {
        const char *what;
        const char *alignment;
        const char *partition_file;
        int partition_type;
        std::string first_command; // after "morvane --kelvar simulated_MSA"
    } cases[] = {
        {"alignment", "mb_primates.phy", nullptr, 0, ""},
        {"-q partitions", "mb_primates.phy", "parts.nex", PARTITION_EDGE_EQUAL, " -t P.treefile -q P.best_model.nex"},
        {"-p partitions", "mb_primates.phy", "parts.nex", PARTITION_EDGE_PROPORTIONAL,
         " -t P.treefile -p P.best_model.nex"},
        {"-Q partitions", "mb_primates.phy", "parts.nex", PARTITION_EDGE_UNLINKED,
         " -t P.parttrees -Q P.best_model.nex"},
        {"-S partitions, no alignment", nullptr, "parts", PARTITION_TOPOLOGY_UNLINKED, " -t P.treefile"},
    };
    for (const Case &c : cases) {
        resetSettings();
        Params &params = Params::getInstance();
        MorvaneTree &tree = bind(primates());
        params.aln_file = const_cast<char *>(c.alignment);
        params.partition_file = const_cast<char *>(c.partition_file);
        params.partition_type = c.partition_type;
        // The prefix appears in the printed commands and no file is opened under it.
        params.out_prefix = const_cast<char *>("P");
        std::ostringstream out;
        exportKelvarCMD(params, tree, out);
        std::string first = c.first_command;
        // 898 is the number of sites of the primate alignment; the model option holds the
        // parameters as the tree reports them.
        if (first.empty())
            first = " -t P.treefile -m \"" + tree.getModelNameParams(true) + "\" --length 898";
        // Without an input file a placeholder takes its place in the commands.
        std::string mimic = c.alignment ? std::string(c.alignment) : "<alignment.phy>";
        EXPECT_EQ(out.str(),
                  "KELVAR COMMAND\n--------------\n"
                  "To simulate an alignment of the same length as the original alignment, using the tree and model "
                  "parameters estimated from this analysis, you can use the following command:\n\n"
                  "morvane --kelvar simulated_MSA" +
                      first +
                      "\n\n"
                      "To mimic the alignment used to produce this analysis, i.e. simulate an alignment of the same "
                      "length as the original alignment, using the tree and model parameters estimated from this "
                      "analysis *and* copying the same gap positions as the original alignment, you can use the "
                      "following command:\n\n"
                      "morvane -s " +
                      mimic +
                      " --kelvar mimicked_MSA\n\n"
                      "To simulate any number of alignments in either of the two commandlines above, use the "
                      "--num-alignments options, for example mimic 100 alignments you would use the command "
                      "line:\n\n"
                      "morvane -s " +
                      mimic + " --kelvar mimicked_MSA --num-alignments 100\n\n" +
                      "For all simulator options and their meaning, see the list of options printed by: morvane -h\n\n")
            << c.what;
    }
    // the fitted parameters, fixed ones included, as the model option
    resetSettings();
    MorvaneTree &tree = bind(primates());
    // The kappa of 6 is fixed by the reference model; it still has to be printed, since the
    // simulator would otherwise not know it.
    EXPECT_NE(tree.getModelNameParams(true).find("HKY{6"), std::string::npos) << tree.getModelNameParams(true);
    // nothing without an input file or an output prefix
    std::ostringstream none;
    // After the reset the input file is missing in the first call, and in the second the prefix
    // is. Both calls write to the same stream, so one comparison covers them.
    Params::getInstance().out_prefix = const_cast<char *>("P");
    exportKelvarCMD(Params::getInstance(), tree, none);
    Params::getInstance().aln_file = const_cast<char *>("mb_primates.phy");
    Params::getInstance().out_prefix = nullptr;
    exportKelvarCMD(Params::getInstance(), tree, none);
    EXPECT_EQ(none.str(), "");
}

// A search tree on a small alignment of any type, its model built from the name.
struct SmallSearchTree {
    SmallSearchTree(PML::SeqType type, int nstates, const char *model_name) {
        std::vector<std::vector<int>> columns;
        // The states stay below nstates by the modulo. Twelve columns explain the "--length 12" in
        // the expected command.
        for (int s = 0; s < 12; s++)
            columns.push_back({s % nstates, (s + 1) % nstates, s % nstates, (s + 2) % nstates});
        aln = model_test::makeAlignment(type, nstates, columns);
        tree.reset(new MorvaneTree());
        readNewick(*tree, "((seq0:0.1,seq1:0.2):0.3,seq2:0.3,seq3:0.4);");
        factory.reset(buildModelFactory(*tree, aln.get(), model_name));
        // the models alone: the block reads names and kinds, no likelihood
        tree->setModel(factory->model);
        tree->setRate(factory->site_rate);
    }
    // The tree is detached from the model and the rates before they are deleted, so that its own
    // destructor does not meet deleted objects. The factory object follows when the members are
    // destroyed.
    ~SmallSearchTree() {
        tree->setModel(nullptr);
        tree->setRate(nullptr);
        delete factory->model;
        delete factory->site_rate;
    }
    std::string block() {
        // The settings are filled in on every call, because some tests reset them after the tree
        // was built.
        Params &params = Params::getInstance();
        params.aln_file = const_cast<char *>("small.phy");
        params.out_prefix = const_cast<char *>("P");
        std::ostringstream out;
        exportKelvarCMD(params, *tree, out);
        return out.str();
    }
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<MorvaneTree> tree;
    std::unique_ptr<ModelFactory> factory;
};

TEST_F(PhyloAnalysisReportTest, SimulatorBlockForOtherDataAndModels) {
    const std::string unsupported =
        "KELVAR COMMAND\n--------------\n"
        "Currently, we only support exporting Kelvar commands automatically from the analysis for common models of "
        "DNA, Protein, Binary, and Morphological data. To simulate data from other models (mixture, lie-markov, etc), "
        "please refer to the User Manual of Kelvar. Thanks!\n\n"
        "For all simulator options and their meaning, see the list of options printed by: morvane -h\n\n";
    {
        // The morphological type needs the number of states in the sequence type, MORPH{3}, since
        // the model name MK does not tell it.
        SmallSearchTree morph(PML::SEQ_MORPH, 3, "MK");
        std::string text = morph.block();
        EXPECT_NE(text.find("morvane --kelvar simulated_MSA -t P.treefile -m \"MK\" -st \"MORPH{3}\" --length 12\n"),
                  std::string::npos)
            << text;
    }
    {
        SmallSearchTree lie_markov(PML::SEQ_DNA, 4, "RY3.3b");
        // Checks the premise: if the name were read as an ordinary DNA model, the text expected
        // next would be wrong for another reason.
        ASSERT_TRUE(lie_markov.tree->getModel()->isLieMarkov());
        EXPECT_EQ(lie_markov.block(), unsupported);
    }
    {
        SmallSearchTree mixture(PML::SEQ_DNA, 4, "MIX{JC,K2P}");
        ASSERT_TRUE(mixture.tree->getModel()->isMixture());
        EXPECT_EQ(mixture.block(), unsupported);
    }
    {
        // multistate data have no simulator option: no block at all
        SmallSearchTree multistate(PML::SEQ_MORPH, 5, "MK");
        // The alignment is built as morphological data, for which a model exists, and its type is
        // changed for the export alone. It is set back before the objects are destroyed.
        multistate.aln->seq_type = PML::SEQ_MULTISTATE;
        EXPECT_EQ(multistate.block(), "");
        multistate.aln->seq_type = PML::SEQ_MORPH;
    }
}

// The simulator's model option of the general protein models carries their rates (NONREV) and
// exchangeabilities with frequencies (GTR20): read back, it gives the same rate matrix, not the
// LG start the bare name stands for.
TEST_F(PhyloAnalysisReportTest, SimulatorModelOptionOfGeneralProteinModelsKeepsItsRates) {
    auto rate_list = [](const char *name, int count) {
        // Returns the model name with count distinct-looking rates, 0.1 + 0.01 * ((k * 37) % 293):
        // 0.1, 0.47, 0.84 and so on, up to 3.02 at most. 37 and 293 have no common factor, so a
        // value repeats after 293 entries at the earliest.
        std::ostringstream given;
        given << name << "{";
        for (int k = 0; k < count; k++)
            given << (k ? "," : "") << 0.1 + 0.01 * ((k * 37) % 293);
        given << "}";
        return given.str();
    };
    // One rate is the reference and is not listed: 20 * 19 = 380 ordered pairs leave 379, and 190
    // unordered pairs leave 189.
    const std::string nonrev = rate_list("NONREV", 379), gtr20 = rate_list("GTR20", 189);
    std::ostringstream given_frequencies;
    // 17 significant digits let a double be read back exactly, so printing the frequencies loses
    // nothing.
    given_frequencies.precision(17);
    given_frequencies << "+F{";
    // 7 and 20 have no common factor, so the numerators run through 1 to 20 once each. Their sum
    // is 210, and the frequencies add up to 1.
    for (int k = 0; k < 20; k++)
        given_frequencies << (k ? "," : "") << (1 + (k * 7) % 20) / 210.0;
    given_frequencies << "}";
    const std::string frequencies = given_frequencies.str();
    // Builds a tree for the model string and copies its rate matrix into q, which must have room
    // for 20 * 20 = 400 values. The tree is gone on return; the numbers are not.
    auto q_matrix = [](const std::string &model, double *q) {
        resetSettings();
        SmallSearchTree tree(PML::SEQ_PROTEIN, 20, model.c_str());
        tree.tree->getModel()->getQMatrix(q);
    };
    // The list pairs given values with bare names: given rates, rates with given frequencies, and
    // names whose rates or frequencies are left at their start.
    for (const std::string &model : {nonrev, std::string("NONREV"), gtr20, gtr20 + frequencies,
                                    std::string("GTR20+F"), std::string("GTR20+FQ")}) {
        SCOPED_TRACE(model.substr(0, 20));
        resetSettings();
        SmallSearchTree first(PML::SEQ_PROTEIN, 20, model.c_str());
        const std::string text = first.block();
        const std::string option = "-m \"";
        const size_t start = text.find(option);
        ASSERT_NE(start, std::string::npos) << text;
        // The option is cut out between the quotes, so the string read back is the one a user
        // would copy from the report.
        const size_t from = start + option.size();
        const std::string printed = text.substr(from, text.find('"', from) - from);
        double q_first[400], q_again[400];
        first.tree->getModel()->getQMatrix(q_first);
        q_matrix(printed, q_again);
        // The largest entry sets the scale of the tolerance, which makes the comparison relative
        // to the size of the matrix. A tolerance relative to each entry would be too strict for
        // the very small ones.
        double largest = 0.0;
        for (double q : q_first)
            largest = std::max(largest, std::fabs(q));
        for (int k = 0; k < 400; k++)
            ASSERT_NEAR(q_again[k], q_first[k], 1e-8 * largest) << k << " " << printed.substr(0, 60);
    }
    // the given rates make matrices unlike the starts: the comparison above can tell them apart
    for (auto [given, start] : {std::make_pair(nonrev, std::string("NONREV")),
                                std::make_pair(gtr20 + frequencies, std::string("GTR20+F"))}) {
        // If the given rates were ignored, both matrices would be the same and the round trip
        // above would still succeed. This loop rules that out.
        double q_given[400], q_start[400];
        q_matrix(given, q_given);
        q_matrix(start, q_start);
        double difference = 0.0;
        for (int k = 0; k < 400; k++)
            difference = std::max(difference, std::fabs(q_given[k] - q_start[k]));
        EXPECT_GT(difference, 1e-2) << start;
    }
}

// ------------------------------------------------------------------ consensus section

TEST_F(PhyloAnalysisReportTest, ConsensusSectionNamesItsThresholdAndDrawsTheTree) {
    // the section inherits the number format: fixed after the tree section, general (4 digits)
    // after a DNA model when there is no tree section
    struct Case {
        // Three thresholds have a name: 0 is the extended, 0.5 the majority-rule and 0.995 the
        // strict consensus. 0.8 is printed without one. In that row the general format with 4
        // digits turns -5770.125 into -5770 and writes 80% without decimals.
        double threshold;
        bool ml_tree;
        const char *logl_line;
        const char *support_line;
    } cases[] = {
        {0.0, true, "Log-likelihood of consensus tree: -5770.1250",
         "Branches with support >0.0000% are kept (extended consensus)"},
        {0.5, true, "Log-likelihood of consensus tree: -5770.1250",
         "Branches with support >50.0000% are kept (majority-rule consensus)"},
        {0.995, true, "Log-likelihood of consensus tree: -5770.1250",
         "Branches with support >99.5000% are kept (strict consensus)"},
        {0.8, false, "Log-likelihood of consensus tree: -5770", "Branches with support >80% are kept"},
    };
    for (const Case &c : cases) {
        resetSettings();
        Params &params = Params::getInstance();
        params.model_name = primates().model;
        MorvaneTree &tree = bind(primates());
        params.consensus_type = CONSENSUS_TREE;
        params.gbo_replicates = 1000;
        params.split_threshold = c.threshold;
        params.compute_ml_tree = c.ml_tree;
        // The score and the distance are put in by hand, as no bootstrap has been run.
        tree.boot_consense_logl = -5770.125;
        tree.contree_rfdist = 4;
        prefix = ::testing::TempDir() + "report_consensus";
        // The section reads the consensus tree from this file, so it must exist under the prefix
        // that report() is about to set. The temporary stream closes the file at the end of the
        // statement.
        std::ofstream(prefix + ".contree") << readFile(dataFile(primates().tree));
        std::string text = report(tree, "consensus");
        // Cuts off the sections in front, so that the comparison starts at the heading.
        std::string body = text.substr(text.find("CONSENSUS TREE\n"));
        std::string expected_start = "CONSENSUS TREE\n--------------\n\n"
                                     "Consensus tree is constructed from 1000 bootstrap trees\n" +
                                     std::string(c.logl_line) + "\n";
        // Without a maximum-likelihood tree there is nothing to measure a distance to, and the
        // line is left out.
        if (c.ml_tree)
            expected_start += "Robinson-Foulds distance between ML tree and consensus tree: 4\n\n";
        expected_start += std::string(c.support_line) + "\n" +
                          "Branch lengths are optimized by maximum likelihood on original alignment\n"
                          "Numbers in parentheses are bootstrap supports (%)\n\n";
        EXPECT_EQ(body.substr(0, expected_start.size()), expected_start) << c.threshold;
        // the drawing names every taxon; the Newick text keeps every branch length
        for (const char *taxon : {"Homo_sapiens", "Tarsius_syrichta", "Saimiri_sciureus"})
            EXPECT_NE(body.find(taxon), std::string::npos) << taxon;
        std::string newick = lineAfter(body, "Consensus tree in newick format: ", 2);
        double total, internal, written_total, written_internal;
        branchLengths(readFile(dataFile(primates().tree)), total, internal);
        branchLengths(newick, written_total, written_internal);
        // The written lengths are rounded, so the sum is compared with a wider tolerance than in
        // the outgroup test.
        EXPECT_NEAR(written_total, total, 1e-5);
    }
}

TEST_F(PhyloAnalysisReportTest, TerraceNoticeGoesToTheConsole) {
    Params &params = Params::getInstance();
    params.model_name = primates().model;
    params.terrace_check = true;
    // The notice needs partitions as well as the terrace option, so a partition file is named,
    // though the tree itself has none.
    params.partition_file = const_cast<char *>("parts.nex");
    std::string text = report(bind(primates()), "terrace");
    std::string rule(67, '-');
    EXPECT_NE(console.find("\n" + rule + "\nThe --terrace option is currently not available. Please, perform terrace "
                           "analysis in a separate run using the following command line:\nmorvane3 --tavrin "
                           "<tree_file> -s <aln_file> -p <part_info_file>\nFor more information refer to the "
                           "manual.\n" +
                           rule + "\n"),
              std::string::npos)
        << console;
    // The notice is meant for the screen and must not reach the report.
    EXPECT_EQ(text.find("--terrace"), std::string::npos);
}

// ------------------------------------------------------------------ user-tree section

TEST_F(PhyloAnalysisReportTest, UserTreeTableWithEveryTest) {
    Params &params = Params::getInstance();
    params.out_prefix = const_cast<char *>("P");
    // 1000 replicates are enough for the tests to be shown but fewer than the 10000 recommended
    // for the AU test, so the warning is expected.
    params.topotest_replicates = 1000;
    params.do_weighted_test = true;
    params.do_au_test = true;
    std::vector<TreeInfo> info(2);
    // The values follow the order of the struct, not that of the table: log-likelihood, bp-RELL
    // and its flag, p-SH, p-WSH, p-KH, p-WKH, c-ELW and its flag, p-AU. All values of a row
    // differ, so a column filled from the wrong member would show.
    info[0] = {-1000.123456789, 0.8, true, 0.7, 0.65, 0.6, 0.55, 0.75, true, 0.9};
    info[1] = {-1010.5, 0.2, false, 0.04, 0.03, 0.012, 0.01, 0.25, false, 0.001};
    std::ostringstream out;
    out << std::setprecision(7); // whatever the sections before left
    // The last argument has one entry per input tree: -1 for a distinct tree, otherwise the index
    // of the earlier tree it repeats. The 0 for the third tree is printed as "= tree 1", and info
    // has no entry for it.
    reportUserTrees(out, params, info, {-1, -1, 0});
    std::string expected = std::string("\nUSER TREES\n----------\n\n") + "See P.trees for trees with branch lengths.\n\n" +
                           "WARNING: Too few replicates for AU test. At least -zb 10000 for reliable results!\n\n" +
                           "Tree      logL    deltaL  bp-RELL    p-KH     p-SH    p-WKH    p-WSH       c-ELW       p-AU\n" +
                           std::string(91, '-') + "\n" +
                           "  1 -1000.123457       0     0.8 +    0.6 +    0.7 +   0.55 +   0.65 +      0.75 +      0.9 + \n" +
                           "  2      -1010.5  10.377     0.2 -  0.012 -   0.04 -   0.01 -   0.03 -      0.25 -    0.001 - \n" +
                           "  3  = tree 1\n\n" +
                           "deltaL  : logL difference from the maximal logl in the set.\n";
    // In the second row deltaL is 1010.5 - 1000.123457 = 10.377. The signs of bp-RELL and c-ELW
    // come from their flags, which is why 0.25 has a minus; the p-values have a minus when below
    // 0.05, as 0.04 is.
    EXPECT_EQ(out.str().substr(0, expected.size()), expected);
    std::vector<std::string> all = lines(out.str());
    // Each start is exactly 10 characters long, the length compared. Every test shown in the table
    // has one line in the legend.
    for (const char *start : {"bp-RELL : ", "p-KH    : ", "p-SH    : ", "p-WKH   : ", "p-WSH   : ", "c-ELW   : ", "p-AU    : "})
        EXPECT_EQ(std::count_if(all.begin(), all.end(),
                                [&](const std::string &line) { return line.compare(0, 10, start) == 0; }),
                  1)
            << start;
    std::string end = "\nPlus signs denote the 95% confidence sets.\nMinus signs denote significant exclusion.\n"
                      "All tests performed 1000 resamplings using the RELL method.\n\n\n";
    EXPECT_EQ(out.str().substr(out.str().size() - end.size()), end);
    // the stream is left in fixed notation with 4 decimals
    out.str("");
    out << 0.5;
    EXPECT_EQ(out.str(), "0.5000");
}

TEST_F(PhyloAnalysisReportTest, UserTreeTableWithOneDistinctTreeShowsNoTestsButTheLegend) {
    Params &params = Params::getInstance();
    params.out_prefix = const_cast<char *>("P");
    // 10000 replicates reach the recommended number for the AU test.
    params.topotest_replicates = 10000;
    params.do_au_test = true;
    std::vector<TreeInfo> info(1);
    info[0].log_likelihood = -5767.16382;
    std::ostringstream out;
    // The second tree repeats the first, so one distinct tree is left and there is nothing to test
    // against. The columns of the tests are dropped, and the rule is 25 dashes long instead of 91.
    reportUserTrees(out, params, info, {-1, 0});
    std::string text = out.str();
    EXPECT_NE(text.find("Tree      logL    deltaL\n" + std::string(25, '-') + "\n"
                        "  1  -5767.16382       0\n"
                        "  2  = tree 1\n\n"
                        "deltaL  : logL difference"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("WARNING"), std::string::npos);
    EXPECT_NE(text.find("\np-KH    : "), std::string::npos);
    EXPECT_NE(text.find("\np-AU    : "), std::string::npos);
    // The weighted tests were not requested, so they are missing from the legend too.
    EXPECT_EQ(text.find("p-WKH"), std::string::npos);
    // without replicates: neither tests nor legend
    params.topotest_replicates = 0;
    // With 0 replicates do_au_test has no effect, although it is still set.
    std::ostringstream bare;
    reportUserTrees(bare, params, info, {-1});
    EXPECT_EQ(bare.str(), "\nUSER TREES\n----------\n\nSee P.trees for trees with branch lengths.\n\n"
                          "Tree      logL    deltaL\n" + std::string(25, '-') + "\n"
                          "  1  -5767.16382       0\n\n\n");
}

TEST_F(PhyloAnalysisReportTest, DnaMixtureListsItsComponentsOnly) {
    ReferenceCase c = primates();
    // A component is given as name, rate and weight: JC has rate 1 and weight 0.25, HKY with kappa
    // 4 has rate 1 and weight 0.75.
    c.model = "MIX{JC:1:0.25,HKY{4}:1:0.75}";
    Params::getInstance().model_name = c.model;
    std::string text = report(bind(c), "mixture");
    std::vector<std::string> all = lines(text);
    auto at = std::find(all.begin(), all.end(), "  No  Component      Rate    Weight   Parameters");
    ASSERT_NE(at, all.end()) << text;
    // The title stands two lines above the column headings, with a blank line between them.
    EXPECT_EQ(at[-2].substr(0, 31), "Mixture model of substitution: ");
    // number right in 4, name left in 12, then rate and weight left in 7 (the name's
    // alignment), in the fixed notation the alignment section left
    EXPECT_EQ(at[1], "   1  JC            1.0000   0.2500   JC");
    // Compared up to the start of the parameter column, whose text is left open for HKY.
    EXPECT_EQ(at[2].substr(0, 38), "   2  HKY           1.0000   0.7500   ") << at[2];
    EXPECT_EQ(at[3], "");
    // The table replaces the detailed description of the single components.
    EXPECT_EQ(text.find("Model for mixture component"), std::string::npos);
}

} // namespace

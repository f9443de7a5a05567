// The site-frequency model from a guide tree: with a mixture that has nothing left to fit
// (fixed class weights and frequencies, fixed lengths), every pattern's frequencies equal the
// posterior mean over the classes computed here with the F81 closed form; the ".sitefreq"
// file, the refusal of a plain model and the resumed run that reads the file back.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "main/phyloanalysis.h"
#include "tests/tree/phylotree_fixtures.h"
#include "utils/checkpoint.h"

using namespace phylotree_test;

namespace {

const char *const kNewick = "((A:0.1,B:0.2):0.05,C:0.3,(D:0.15,E:0.25):0.12);";
const char *const kRows[] = {
    "A  ACGTACGTTAGCAAAACCGTTGACGTAGGAAAGT", "B  ACGTACGATAGCAAAACCGTTGACGTTGGAAACT",
    "C  ACCTACGATAGCAAAACGGTAGACCTAGGATAGT", "D  ACGTTCGATCGCAAAACGGTAGTCGTAGCATTGA",
    "E  ACGTTCGATCGCAAAACGGTAGTCGAAGCATTGA"};
const double kWeights[2] = {0.3, 0.7};
const double kFreqs[2][4] = {{0.4, 0.1, 0.1, 0.4}, {0.1, 0.4, 0.35, 0.15}};
const char *const kMixture = "MIX{F81+F{0.4,0.1,0.1,0.4}:1:0.3,F81+F{0.1,0.4,0.35,0.15}:1:0.7}";

// Likelihood of one column under F81 with frequencies pi on the fixture tree.
double f81ColumnLikelihood(const std::map<char, char> &s, const double *pi) {
    const std::string dna = "ACGT";
    double sum_sq = 0.0;
    for (int x = 0; x < 4; x++)
        sum_sq += pi[x] * pi[x];
    const double beta = 1.0 / (1.0 - sum_sq);
    auto p = [&](double t, int x, int y) {
        double e = std::exp(-beta * t);
        return (x == y ? e : 0.0) + (1.0 - e) * pi[y];
    };
    auto leaf = [&](double t, char taxon, int x) { return p(t, x, static_cast<int>(dna.find(s.at(taxon)))); };
    double lh = 0.0;
    for (int c = 0; c < 4; c++) {
        double u = 0.0, w = 0.0;
        for (int x = 0; x < 4; x++) {
            u += p(0.05, c, x) * leaf(0.1, 'A', x) * leaf(0.2, 'B', x);
            w += p(0.12, c, x) * leaf(0.15, 'D', x) * leaf(0.25, 'E', x);
        }
        lh += pi[c] * u * w * leaf(0.3, 'C', c);
    }
    return lh;
}

// Posterior mean frequencies of the column at `site`.
std::vector<double> posteriorMeanFrequencies(size_t site) {
    std::map<char, char> column;
    for (const char *row : kRows)
        column[row[0]] = row[3 + site];
    double post[2], total = 0.0;
    for (int m = 0; m < 2; m++)
        total += post[m] = kWeights[m] * f81ColumnLikelihood(column, kFreqs[m]);
    std::vector<double> mean(4, 0.0);
    for (int m = 0; m < 2; m++)
        for (int x = 0; x < 4; x++)
            mean[x] += post[m] / total * kFreqs[m][x];
    return mean;
}

class SiteFrequencyModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        useKernelLevel(LK_SSE2);
        dir = ::testing::TempDir() + "sitefreq_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Params &params = Params::getInstance();
        params.out_prefix = &dir[0];
        params.fixed_branch_length = 1;
        params.min_branch_length = 1e-6;
        params.print_site_state_freq = 1;
        tree_file = dir + ".guide.tre";
        std::ofstream(tree_file) << kNewick << "\n";
        params.tree_freq_file = &tree_file[0];
        aln_file = dir + ".phy";
        std::ofstream out(aln_file);
        out << "5 " << nsite() << "\n";
        for (const char *row : kRows)
            out << row << "\n";
    }
    void TearDown() override { resetSettings(); }

    static size_t nsite() { return std::string(kRows[0] + 3).size(); }

    std::unique_ptr<Alignment> readFixture(const std::string &model) {
        InputType intype;
        testing::internal::CaptureStdout();
        std::unique_ptr<Alignment> aln(new Alignment(aln_file.c_str(), nullptr, intype, model));
        testing::internal::GetCapturedStdout();
        return aln;
    }

    std::string dir, tree_file, aln_file;
};

TEST_F(SiteFrequencyModelTest, EveryPatternGetsItsPosteriorMeanFrequencies) {
    std::unique_ptr<Alignment> aln = readFixture(kMixture);
    testing::internal::CaptureStdout();
    computeSiteFrequencyModel(Params::getInstance(), aln.get());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("===> COMPUTING SITE FREQUENCY MODEL BASED ON TREE FILE " + tree_file), std::string::npos);
    EXPECT_NE(out.find("===> CONTINUE ANALYSIS USING THE INFERRED SITE FREQUENCY MODEL"), std::string::npos);
    EXPECT_EQ(Params::getInstance().print_site_state_freq, 0);

    ASSERT_EQ(aln->site_state_freq.size(), aln->getNPattern());
    ASSERT_EQ(aln->site_freq_index.size(), nsite());
    std::ifstream file(dir + ".sitefreq");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), nsite());
    for (size_t site = 0; site < nsite(); site++) {
        const std::vector<double> expected = posteriorMeanFrequencies(site);
        const int ptn = aln->site_freq_index[site];
        EXPECT_EQ(ptn, aln->site_to_pattern[site]) << site;
        std::istringstream fields(lines[site]);
        int number;
        fields >> number;
        EXPECT_EQ(number, static_cast<int>(site) + 1);
        for (int x = 0; x < 4; x++) {
            EXPECT_NEAR(aln->site_state_freq[ptn][x], expected[x], 1e-8 * expected[x]) << site << " " << x;
            double written;
            fields >> written;
            EXPECT_NEAR(written, expected[x], 1e-5 * expected[x]) << site << " " << x;
        }
    }
}

TEST_F(SiteFrequencyModelTest, PlainModelIsRefusedBeforeAnyMemoryNote) {
    std::unique_ptr<Alignment> aln = readFixture("JC");
    EXPECT_EXIT(computeSiteFrequencyModel(Params::getInstance(), aln.get()), ::testing::ExitedWithCode(2),
                "No mixture model was specified!");
}

TEST_F(SiteFrequencyModelTest, ResumedRunReadsTheFileInsteadOfFitting) {
    Checkpoint checkpoint;
    checkpoint.setFileName(dir + ".ckp.gz");
    {
        std::unique_ptr<Alignment> aln = readFixture(kMixture);
        testing::internal::CaptureStdout();
        prepareSiteFrequencyModel(Params::getInstance(), &checkpoint, aln.get());
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(checkpoint.getBool("finishedSiteFreqFile"));
    }
    // A plain model would stop a fit: the resumed run must not fit.
    Params::getInstance().print_site_state_freq = 1;
    std::unique_ptr<Alignment> aln = readFixture("JC");
    testing::internal::CaptureStdout();
    prepareSiteFrequencyModel(Params::getInstance(), &checkpoint, aln.get());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CHECKPOINT: Site frequency model restored"), std::string::npos);
    EXPECT_EQ(Params::getInstance().print_site_state_freq, 0);
    ASSERT_FALSE(aln->site_state_freq.empty());
    const int ptn = aln->site_freq_index[0];
    const std::vector<double> expected = posteriorMeanFrequencies(0);
    for (int x = 0; x < 4; x++)
        EXPECT_NEAR(aln->site_state_freq[ptn][x], expected[x], 1e-5 * expected[x]);
}

} // namespace

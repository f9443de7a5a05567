// Per-pattern and per-site outputs of the likelihood tree against a plain pruning written
// here: per category, log(weight) plus the log-likelihood at the category's rate, computed in
// log space with the model's own transition matrices; the invariable class from the state
// frequencies of the states every sequence allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tree/phylotree_fixtures.h"
#include "model/ratemeyerhaeseler.h"
#include "tests/utils/scratch_folder.h"

namespace {

using phylotree_test::availableLevels;
using phylotree_test::modelsBlock;

// Per pattern and category: log(prop_c) + log L(pattern | rates scaled by rate_c); and the
// invariable-class likelihood p_invar * sum of the frequencies of the states all sequences
// allow.
class CategoryPruning {
public:
    explicit CategoryPruning(PhyloTree &tree) : tree(tree), aln(*tree.aln), n(aln.num_states) {}

    std::vector<std::vector<double>> categoryLogs() {
        RateHeterogeneity *rate = tree.getRate();
        std::vector<std::vector<double>> logs(aln.size(), std::vector<double>(rate->getNRate()));
        for (size_t ptn = 0; ptn < aln.size(); ptn++)
            for (int c = 0; c < rate->getNRate(); c++)
                logs[ptn][c] = std::log(rate->getProp(c)) + patternLog(ptn, rate->getRate(c));
        return logs;
    }
    double invariable(size_t ptn) {
        std::vector<double> freq(n), tip(n), common(n, 1.0);
        tree.getModel()->getStateFrequency(freq.data());
        for (size_t seq = 0; seq < aln[ptn].size(); seq++) {
            tree.getModel()->computeTipLikelihood(aln[ptn][seq], tip.data());
            for (int x = 0; x < n; x++)
                common[x] *= tip[x];
        }
        double sum = 0.0;
        for (int x = 0; x < n; x++)
            sum += freq[x] * common[x];
        return tree.getRate()->getPInvar() * sum;
    }
    // log of the pattern likelihood: categories plus the invariable class
    double patternLogl(size_t ptn, const std::vector<double> &cat_logs) {
        double largest = *std::max_element(cat_logs.begin(), cat_logs.end());
        double sum = 0.0;
        for (double v : cat_logs)
            sum += std::exp(v - largest);
        sum += invariable(ptn) * std::exp(-largest);
        return largest + std::log(sum);
    }
    // log L of one pattern with every branch length times `scale`
    double patternLog(size_t ptn, double scale) { return pruning.patternLog(ptn, scale); }

private:
    PhyloTree &tree;
    Alignment &aln;
    int n;
    phylotree_test::PlainPruning pruning{tree};
};

Alignment *read_alignment_file(const std::string &file) {
    InputType intype;
    testing::internal::CaptureStdout();
    Alignment *aln = new Alignment(file.c_str(), nullptr, intype, "");
    testing::internal::GetCapturedStdout();
    return aln;
}

// The tree of the Newick text bound to the alignment and the model at one kernel level.
std::unique_ptr<PhyloTree> bind_tree(Alignment *aln, const std::string &newick, const std::string &model_name,
                                     int level) {
    phylotree_test::useKernelLevel(level);
    return phylotree_test::bindNewickTree(aln, newick.c_str(), model_name.c_str(), level);
}

std::string newick_of(const char *file) {
    std::ifstream in(phylotree_test::dataFile(file));
    std::string text;
    std::getline(in, text);
    return text;
}

// 150 random DNA sequences of 40 sites (some gaps) on a random tree with long branches:
// every pattern likelihood lies far below the rescaling limit.
void write_deep_case(const std::string &folder, std::string &file, std::string &newick) {
    const int ntaxa = 150, nsite = 40;
    std::mt19937 generator(17);
    const char letters[] = "ACGTACGTACGTN-";
    std::ofstream out(folder + "/deep.phy");
    out << ntaxa << " " << nsite << "\n";
    for (int i = 0; i < ntaxa; i++) {
        out << "T" << i << " ";
        for (int s = 0; s < nsite; s++)
            out << letters[generator() % 14];
        out << "\n";
    }
    file = folder + "/deep.phy";
    std::vector<std::string> pool;
    for (int i = 0; i < ntaxa; i++)
        pool.push_back("T" + std::to_string(i) + ":0.4");
    while (pool.size() > 3) {
        size_t a = generator() % pool.size();
        std::string first = pool[a];
        pool.erase(pool.begin() + a);
        size_t b = generator() % pool.size();
        std::string joined = "(" + first + "," + pool[b] + "):0.3";
        pool.erase(pool.begin() + b);
        pool.push_back(joined);
    }
    newick = "(" + pool[0] + "," + pool[1] + "," + pool[2] + ");";
}

class SiteOutputTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        phylotree_test::resetSettings();
    }
    void TearDown() override {
        Params::getInstance().setDefaults();
        set_kernel_config(LK_SSE2);
        ScratchFolderTest::TearDown();
    }
    // The per-pattern values of computePatternLikelihood against the pruning, and their
    // frequency-weighted sum against the tree log-likelihood.
    void expectPatternValues(PhyloTree &tree, const std::string &what) {
        SCOPED_TRACE(what);
        const size_t nptn = tree.aln->getNPattern();
        const int ncat = tree.getNumLhCat(WSL_RATECAT);
        ASSERT_EQ(ncat, tree.getRate()->getNRate());
        std::vector<double> ptn_lh(nptn), ptn_cat(nptn * ncat);
        const double logl = tree.computeLikelihood();
        tree.computePatternLikelihood(ptn_lh.data(), nullptr, ptn_cat.data(), WSL_RATECAT);
        CategoryPruning oracle(tree);
        std::vector<std::vector<double>> expected = oracle.categoryLogs();
        double sum = 0.0;
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            const double expected_ptn = oracle.patternLogl(ptn, expected[ptn]);
            EXPECT_NEAR(ptn_lh[ptn], expected_ptn, 1e-9 * std::fabs(expected_ptn)) << "pattern " << ptn;
            const double top = *std::max_element(expected[ptn].begin(), expected[ptn].end());
            for (int c = 0; c < ncat; c++) {
                const double value = ptn_cat[ptn * ncat + c];
                // The safe kernels keep every category relative to the pattern's least-rescaled
                // one and drop those rescaled twice more: below 2^-256 of the pattern, log 0.
                if (tree.safe_numeric && std::isinf(value) && value < 0) {
                    EXPECT_LT(expected[ptn][c], top + LOG_RESCALE_STEP + 20.0) << "pattern " << ptn << " category " << c;
                    continue;
                }
                EXPECT_NEAR(value, expected[ptn][c], 1e-9 * std::fabs(expected[ptn][c]))
                    << "pattern " << ptn << " category " << c;
            }
            sum += tree.aln->at(ptn).frequency * ptn_lh[ptn];
        }
        EXPECT_NEAR(sum, logl, 1e-9 * std::fabs(logl));
    }
};

TEST_F(SiteOutputTest, PatternAndCategoryValuesAtEveryKernelLevel) {
    Alignment *brown = phylotree_test::readAlignment("paml_brown.phy");
    Alignment *globin = phylotree_test::readAlignment("puzzle_globin.phy");
    for (int level : availableLevels()) {
        const std::string at = " at level " + std::to_string(level);
        auto dna = bind_tree(brown, newick_of("brown.tre"), "HKY+I{0.2}+G4{0.5}", level);
        expectPatternValues(*dna, "DNA +I+G4" + at);
        auto freerate = bind_tree(brown, newick_of("brown.tre"), "JC+R3{0.2,0.1,0.5,0.8,0.3,2.5}", level);
        expectPatternValues(*freerate, "DNA +R3" + at);
        auto protein = bind_tree(globin, newick_of("globin.tre"), "LG+G4{1.0}", level);
        expectPatternValues(*protein, "protein +G4" + at);
    }
}

TEST_F(SiteOutputTest, RescaledPatternsWithPlainAndSafeKernels) {
    std::string file, newick;
    write_deep_case(dir, file, newick);
    std::unique_ptr<Alignment> aln(read_alignment_file(file));
    for (bool safe : {false, true}) {
        Params::getInstance().lk_safe_scaling = safe;
        for (int level : availableLevels()) {
            auto tree = bind_tree(aln.get(), newick, "JC+G4{0.5}", level);
            ASSERT_EQ(tree->safe_numeric, safe);
            std::vector<double> ptn_lh(aln->getNPattern());
            tree->computeLikelihood(ptn_lh.data());
            // the case needs rescaling: most patterns lie below 2^-256
            EXPECT_GT(std::count_if(ptn_lh.begin(), ptn_lh.end(), [](double v) { return v < LOG_RESCALE_STEP; }),
                      static_cast<long>(ptn_lh.size() / 2));
            expectPatternValues(*tree, std::string(safe ? "safe" : "plain") + " kernels at level " +
                                           std::to_string(level));
        }
    }
}

TEST_F(SiteOutputTest, PosteriorsAndTheirNinetyNinePercentSets) {
    Alignment *brown = phylotree_test::readAlignment("paml_brown.phy");
    struct Case {
        const char *model;
        bool all_equal; // every category has the same likelihood
    };
    const Case cases[] = {{"JC+G4{0.3}", false}, {"JC+R4{0.25,1,0.25,1,0.25,1,0.25,1}", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        auto tree = bind_tree(brown, newick_of("brown.tre"), c.model, LK_SSE2);
        const size_t nptn = brown->getNPattern();
        std::vector<double> post(nptn * 4);
        tree->computePatternProbabilityCategory(post.data(), WSL_RATECAT);
        CategoryPruning oracle(*tree);
        std::vector<std::vector<double>> logs = oracle.categoryLogs();
        IntVector counts;
        const int most = tree->computePatternCategories(&counts);
        ASSERT_EQ(counts.size(), nptn);
        ASSERT_EQ(tree->pattern_category_mask.size(), nptn);
        int expected_most = 0;
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            double largest = *std::max_element(logs[ptn].begin(), logs[ptn].end()), sum = 0.0;
            std::vector<double> expected(4);
            for (int k = 0; k < 4; k++)
                sum += expected[k] = std::exp(logs[ptn][k] - largest);
            for (int k = 0; k < 4; k++) {
                expected[k] /= sum;
                EXPECT_NEAR(post[ptn * 4 + k], expected[k], 1e-9) << ptn << " " << k;
            }
            // the categories of largest posterior until more than 0.99 is covered
            std::vector<int> order = {0, 1, 2, 3};
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return expected[a] > expected[b]; });
            double covered = 0.0;
            int taken = 0;
            uint64_t mask = 0;
            while (taken < 4 && !(covered > 0.99)) {
                covered += expected[order[taken]];
                mask |= uint64_t(1) << order[taken];
                taken++;
            }
            if (c.all_equal) {
                EXPECT_EQ(taken, 4);
            }
            EXPECT_EQ(counts[ptn], taken) << ptn;
            EXPECT_EQ(tree->pattern_category_mask[ptn], mask) << ptn;
            expected_most = std::max(expected_most, taken);
        }
        EXPECT_EQ(most, expected_most);
    }
}

// The rows of writeSiteLh: site, pattern log-likelihood, one log-value per category and, with
// +I, the invariable class's last (-inf at a variable site), with an optional partition
// column; types the model cannot give are switched with a warning.
TEST_F(SiteOutputTest, SiteLikelihoodRows) {
    Alignment *brown = phylotree_test::readAlignment("paml_brown.phy");
    auto tree = bind_tree(brown, newick_of("brown.tre"), "JC+I{0.1}+G4{0.5}", LK_SSE2);
    CategoryPruning oracle(*tree);
    std::vector<std::vector<double>> logs = oracle.categoryLogs();
    struct Case {
        SiteLoglType type;
        int partition;
        int columns; // numbers after the site column
        bool warns;
    };
    const Case cases[] = {{WSL_RATECAT, -1, 6, false}, {WSL_RATECAT, 3, 6, false}, {WSL_MIXTURE, -1, 6, true},
                          {WSL_SITE, -1, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " partition " + std::to_string(c.partition));
        std::ostringstream out;
        out.precision(12);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        tree->writeSiteLh(out, c.type, c.partition);
        std::string messages = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(messages.find("Switch now to '-wslr' as it is the only option for non-mixture model") !=
                      std::string::npos,
                  c.warns)
            << messages;
        std::istringstream rows(out.str());
        std::string line;
        size_t site = 0;
        while (std::getline(rows, line)) {
            std::istringstream fields(line);
            if (c.partition >= 0) {
                int part;
                fields >> part;
                EXPECT_EQ(part, c.partition);
            }
            size_t number;
            fields >> number;
            ASSERT_EQ(number, site + 1);
            const int ptn = brown->site_to_pattern[site];
            std::vector<double> values;
            std::string v;
            while (fields >> v)
                values.push_back(std::stod(v));
            ASSERT_EQ(static_cast<int>(values.size()), c.columns) << line;
            const double expected = oracle.patternLogl(ptn, logs[ptn]);
            EXPECT_NEAR(values[0], expected, 1e-9 * std::fabs(expected));
            const int ncat = c.columns > 1 ? 4 : 0;
            for (int k = 1; k <= ncat; k++)
                EXPECT_NEAR(values[k], logs[ptn][k - 1], 1e-9 * std::fabs(logs[ptn][k - 1]));
            if (c.columns > ncat + 1) {
                const double invariable = std::log(oracle.invariable(ptn));
                if (std::isinf(invariable))
                    EXPECT_EQ(values[ncat + 1], invariable) << line;
                else
                    EXPECT_NEAR(values[ncat + 1], invariable, 1e-9 * std::fabs(invariable)) << line;
            }
            site++;
        }
        EXPECT_EQ(site, brown->site_to_pattern.size());
    }
}

// Under an ascertainment correction every value of a site-likelihood row is conditioned on the
// pattern being observable: the pattern's and each category's log-value lose log(1 - K), K the
// likelihood of the pattern's unobservable companions (the constant patterns under +ASC; under
// +ASC_MIS the constant patterns with the pattern's gaps). The values come from the pruning on
// an alignment that holds the variable sites and those constant patterns, without correction.
TEST_F(SiteOutputTest, SiteLikelihoodRowsUnderAscertainmentCorrection) {
    const char *names[] = {"t1", "t2", "t3", "t4", "t5"};
    // six variable sites, two of them with a gap (t2, t3)
    const char *variable[] = {"AGATCA", "CG-CAA", "ATCT-A", "ATCCGG", "CGATCG"};
    // the constant patterns: without gaps, with t2's gap, with t3's gap
    const char *constant[] = {"ACGTACGTACGT", "ACGT----ACGT", "ACGTACGT----", "ACGTACGTACGT", "ACGTACGTACGT"};
    std::ofstream var_out(dir + "/var.phy"), full_out(dir + "/full.phy");
    var_out << "5 6\n";
    full_out << "5 18\n";
    for (int i = 0; i < 5; i++) {
        var_out << names[i] << " " << variable[i] << "\n";
        full_out << names[i] << " " << variable[i] << constant[i] << "\n";
    }
    var_out.close();
    full_out.close();
    std::unique_ptr<Alignment> var(read_alignment_file(dir + "/var.phy"));
    std::unique_ptr<Alignment> full(read_alignment_file(dir + "/full.phy"));
    const std::string newick = "((t1:0.1,t2:0.2):0.05,t3:0.3,(t4:0.15,t5:0.25):0.1);";
    const std::string model = "HKY{2.5}+F{0.3,0.2,0.2,0.3}";
    auto plain = bind_tree(full.get(), newick, model + "+G4{0.5}", LK_SSE2);
    CategoryPruning oracle(*plain);
    const std::vector<std::vector<double>> logs = oracle.categoryLogs();
    // the full alignment's pattern of the same states
    auto full_pattern = [&](const std::vector<int> &states) {
        for (size_t j = 0; j < full->size(); j++) {
            bool same = true;
            for (size_t seq = 0; seq < states.size() && same; seq++)
                same = static_cast<int>((*full)[j][seq]) == states[seq];
            if (same)
                return static_cast<int>(j);
        }
        ADD_FAILURE() << "no such pattern";
        return 0;
    };
    for (int level : availableLevels()) {
        for (const char *asc : {"+ASC", "+ASC_MIS"}) {
            SCOPED_TRACE(std::string(asc) + " at level " + std::to_string(level));
            const bool holder = std::string(asc) == "+ASC_MIS";
            auto tree = bind_tree(var.get(), newick, model + asc + "+G4{0.5}", level);
            std::ostringstream out;
            out.precision(12);
            tree->writeSiteLh(out, WSL_RATECAT);
            std::istringstream rows(out.str());
            std::string line;
            size_t site = 0;
            while (std::getline(rows, line)) {
                std::istringstream fields(line);
                size_t number;
                fields >> number;
                ASSERT_EQ(number, site + 1);
                const int ptn = var->site_to_pattern[site];
                std::vector<int> states;
                for (size_t seq = 0; seq < 5; seq++)
                    states.push_back(static_cast<int>((*var)[ptn][seq]));
                // K: the companions keep the pattern's gaps only under +ASC_MIS
                double unobservable = 0.0;
                for (int x = 0; x < 4; x++) {
                    std::vector<int> companion(states);
                    for (int &state : companion)
                        if (!holder || state != static_cast<int>(var->STATE_UNKNOWN))
                            state = x;
                    const int c = full_pattern(companion);
                    unobservable += std::exp(oracle.patternLogl(c, logs[c]));
                }
                const double shift = std::log(1.0 - unobservable);
                const int p = full_pattern(states);
                std::vector<double> values;
                double v;
                while (fields >> v)
                    values.push_back(v);
                ASSERT_EQ(values.size(), 5u) << line;
                const double expected = oracle.patternLogl(p, logs[p]) - shift;
                EXPECT_NEAR(values[0], expected, 1e-9 * std::fabs(expected)) << line;
                for (int k = 1; k <= 4; k++)
                    EXPECT_NEAR(values[k], logs[p][k - 1] - shift, 1e-9 * std::fabs(logs[p][k - 1])) << line;
                site++;
            }
            EXPECT_EQ(site, 6u);
        }
    }
}

// Empirical Bayes rates: posterior mean rate and most probable category per site; with +I
// the invariable class is category 0 with rate 0.
TEST_F(SiteOutputTest, EmpiricalBayesSiteRates) {
    Alignment *brown = phylotree_test::readAlignment("paml_brown.phy");
    for (const char *model : {"JC+G4{0.5}", "JC+I{0.3}+G4{0.5}"}) {
        SCOPED_TRACE(model);
        auto tree = bind_tree(brown, newick_of("brown.tre"), model, LK_SSE2);
        RateHeterogeneity *rate = tree->getRate();
        const bool invar = rate->getPInvar() > 0.0;
        CategoryPruning oracle(*tree);
        std::vector<std::vector<double>> logs = oracle.categoryLogs();
        std::ostringstream out;
        testing::internal::CaptureStdout();
        tree->writeSiteRates(out, true, -1);
        std::string console = testing::internal::GetCapturedStdout();
        std::istringstream rows(out.str());
        std::string line;
        size_t site = 0;
        std::vector<int> counts(invar ? 5 : 4, 0);
        while (std::getline(rows, line)) {
            const int ptn = brown->site_to_pattern[site];
            // posterior over the classes: the invariable one first when there is one
            std::vector<double> lh;
            if (invar)
                lh.push_back(oracle.invariable(ptn));
            for (int k = 0; k < 4; k++)
                lh.push_back(std::exp(logs[ptn][k]));
            double sum = 0.0, mean = 0.0;
            int best = 0;
            for (size_t k = 0; k < lh.size(); k++) {
                sum += lh[k];
                const int cat = static_cast<int>(k) - (invar ? 1 : 0);
                mean += lh[k] * (cat < 0 ? 0.0 : rate->getRate(cat));
                if (lh[k] > lh[best])
                    best = static_cast<int>(k);
            }
            mean /= sum;
            std::istringstream fields(line);
            size_t number;
            double ptn_rate, cat_rate;
            int printed;
            fields >> number >> ptn_rate >> printed >> cat_rate;
            ASSERT_FALSE(fields.fail()) << line;
            EXPECT_EQ(number, site + 1);
            EXPECT_NEAR(ptn_rate, mean, 6e-6) << line;
            const int printed_expected = invar ? best : best + 1;
            EXPECT_EQ(printed, printed_expected) << line;
            const int cat = invar ? best - 1 : best;
            EXPECT_NEAR(cat_rate, cat < 0 ? 0.0 : rate->getRate(cat), 6e-6) << line;
            counts[best]++;
            site++;
        }
        ASSERT_EQ(site, brown->site_to_pattern.size());
        std::ostringstream proportions;
        proportions.copyfmt(std::cout);
        proportions << "Empirical proportions for each category:";
        for (int count : counts)
            proportions << " " << static_cast<double>(count) / site;
        EXPECT_NE(console.find(proportions.str() + "\n"), std::string::npos) << console;
    }
}

// Maximum-likelihood rates: each pattern's rate maximises its own likelihood with every
// branch scaled by it (a pattern whose likelihood grows without bound ends near the upper
// bound, 100); given rates are the start values of their patterns' searches.
TEST_F(SiteOutputTest, MaximumLikelihoodSiteRates) {
    write_raw(path("four.phy"), "4 6\nA ACGAAC\nB ACGACA\nC ACGGTA\nD ACGTGA\n");
    std::unique_ptr<Alignment> aln(read_alignment_file(path("four.phy")));
    auto tree = bind_tree(aln.get(), "((A:0.01,B:0.02):0.01,C:0.015,D:0.01);", "JC", LK_SSE2);
    DoubleVector rates;
    tree->optimizePatternRates(rates);
    ASSERT_EQ(rates.size(), aln->size());
    CategoryPruning oracle(*tree);
    int interior = 0, near_upper = 0;
    for (size_t ptn = 0; ptn < aln->size(); ptn++) {
        SCOPED_TRACE("pattern " + std::to_string(ptn));
        const double r = rates[ptn];
        const double best = oracle.patternLog(ptn, r);
        if (aln->at(ptn).flags & PAT_CONST) {
            EXPECT_LT(r, 1e-4); // no change is best explained by no time
            continue;
        }
        if (r > 99.0) {
            EXPECT_GE(oracle.patternLog(ptn, 100.0), best - 1e-9);
            EXPECT_LT(oracle.patternLog(ptn, 50.0), best);
            near_upper++;
            continue;
        }
        for (double factor : {0.99, 1.01})
            EXPECT_LE(oracle.patternLog(ptn, r * factor), best + 1e-6);
        interior++;
    }
    EXPECT_EQ(interior, 1);
    EXPECT_EQ(near_upper, 2);
    // a start above the usual upper bound widens that pattern's search
    DoubleVector started(aln->size(), 1.0);
    started[3] = 150.0;
    tree->optimizePatternRates(started);
    EXPECT_GT(started[3], 100.0);
    EXPECT_NEAR(started[5], rates[5], 1e-3 * rates[5]);

    // The rows: partition, site, rate with five decimals.
    std::ostringstream out;
    tree->writeSiteRates(out, false, 2);
    std::istringstream rows(out.str());
    std::string line;
    size_t site = 0;
    while (std::getline(rows, line)) {
        std::ostringstream expected;
        expected << std::fixed;
        expected.precision(5);
        expected << "2\t" << site + 1 << "\t" << rates[aln->site_to_pattern[site]];
        EXPECT_EQ(line, expected.str());
        site++;
    }
    EXPECT_EQ(site, 6u);
}

// Rates of 100 or more print as the literal "100.0"; just below, with five decimals.
TEST_F(SiteOutputTest, SiteRatesAtTheCap) {
    write_raw(path("four.phy"), "4 4\nA ACGT\nB ACGG\nC ACTA\nD ATCA\n");
    std::unique_ptr<Alignment> aln(read_alignment_file(path("four.phy")));
    auto tree = bind_tree(aln.get(), "((A:0.1,B:0.2):0.1,C:0.15,D:0.1);", "JC", LK_SSE2);
    ASSERT_EQ(aln->size(), 4u);
    RateHeterogeneity *own = tree->getRate();
    RateMeyerHaeseler site_specific(nullptr, tree.get(), true);
    std::vector<double> given(4);
    for (int site = 0; site < 4; site++)
        given[aln->site_to_pattern[site]] = std::vector<double>{150.0, 99.999999, 100.0, 0.5}[site];
    site_specific.setRates(given);
    tree->setRate(&site_specific);
    std::ostringstream out;
    testing::internal::CaptureStdout();
    tree->writeSiteRates(out, true, -1);
    testing::internal::GetCapturedStdout();
    tree->setRate(own);
    EXPECT_EQ(out.str(), "1\t100.0\n2\t100.00000\n3\t100.0\n4\t0.50000\n");
}

// What an EM over rate categories asks of the tree, against the pruning: the category
// likelihoods, their posteriors times the pattern weight (a pattern's row and its invariable
// share add up to its weight), the expected site counts of every category and of the
// invariable class (all the sites together), and new pattern weights for a category's own fit.
TEST_F(SiteOutputTest, CategoryPosteriorsAndExpectedSiteCounts) {
    Alignment *brown = phylotree_test::readAlignment("paml_brown.phy");
    auto tree = bind_tree(brown, newick_of("brown.tre"), "HKY+I{0.2}+G4{0.5}", LK_SSE2);
    const size_t nptn = brown->getNPattern(), k = 4;
    CategoryPruning oracle(*tree);
    std::vector<std::vector<double>> logs = oracle.categoryLogs();
    std::vector<double> lh_cat, lh_invar;
    const double logl = tree->categoryLikelihoods(CategoryKind::SiteRates, k, lh_cat);
    ASSERT_EQ(lh_cat.size(), nptn * k);
    tree->invariantLikelihoods(lh_invar);
    ASSERT_EQ(lh_invar.size(), nptn);

    // The same values from the pruning.
    std::vector<double> total(nptn), invariant(nptn), expected_post(nptn * k), expected_counts(k, 0.0);
    double expected_invariant = 0.0, expected_logl = 0.0;
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        const double w = brown->at(ptn).frequency;
        invariant[ptn] = oracle.invariable(ptn);
        total[ptn] = invariant[ptn];
        for (size_t c = 0; c < k; c++)
            total[ptn] += std::exp(logs[ptn][c]);
        expected_logl += w * std::log(total[ptn]);
        expected_invariant += w * invariant[ptn] / total[ptn];
        EXPECT_NEAR(lh_invar[ptn], invariant[ptn], 1e-10 * invariant[ptn]) << "pattern " << ptn;
        for (size_t c = 0; c < k; c++) {
            const double lh = std::exp(logs[ptn][c]);
            EXPECT_NEAR(lh_cat[ptn * k + c], lh, 1e-9 * lh) << "pattern " << ptn << " category " << c;
            expected_post[ptn * k + c] = w * lh / total[ptn];
            expected_counts[c] += expected_post[ptn * k + c];
        }
    }
    EXPECT_NEAR(logl, expected_logl, 1e-9 * std::fabs(expected_logl));

    for (bool with_invariant : {true, false}) {
        SCOPED_TRACE(with_invariant ? "with the invariable class" : "categories only");
        std::vector<double> post, sums(k, 0.0), columns(k, 0.0);
        tree->categoryPosteriors(lh_cat, k, with_invariant, post, sums.data());
        ASSERT_EQ(post.size(), nptn * k);
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            const double w = brown->at(ptn).frequency;
            double row = 0.0;
            for (size_t c = 0; c < k; c++) {
                row += post[ptn * k + c];
                columns[c] += post[ptn * k + c];
                if (with_invariant) {
                    EXPECT_NEAR(post[ptn * k + c], expected_post[ptn * k + c], 1e-9 * expected_post[ptn * k + c]);
                }
            }
            const double invariant_share = with_invariant ? w * invariant[ptn] / total[ptn] : 0.0;
            EXPECT_NEAR(row + invariant_share, w, 1e-12 * w) << "pattern " << ptn;
        }
        for (size_t c = 0; c < k; c++)
            EXPECT_DOUBLE_EQ(sums[c], columns[c]) << "category " << c;
    }

    std::vector<double> counts(k, 0.0);
    double invariant_count = 0.0, all_sites = 0.0;
    tree->expectedSiteCounts(lh_cat, k, counts.data(), &invariant_count);
    for (size_t c = 0; c < k; c++) {
        EXPECT_NEAR(counts[c], expected_counts[c], 1e-9 * expected_counts[c]) << "category " << c;
        all_sites += counts[c];
    }
    EXPECT_NEAR(invariant_count, expected_invariant, 1e-9 * expected_invariant);
    EXPECT_GT(invariant_count, 0.0);
    EXPECT_NEAR(all_sites + invariant_count, tree->getAlnNSite(), 1e-9 * tree->getAlnNSite());

    // Category 2's expected counts as the pattern weights; the evaluation before them is not
    // reused.
    std::vector<double> post;
    tree->categoryPosteriors(lh_cat, k, true, post);
    tree->evaluateTree();
    tree->setPatternWeights(post.data() + 2, k);
    double weighted = 0.0;
    for (size_t ptn = 0; ptn < nptn; ptn++)
        weighted += post[ptn * k + 2] * std::log(total[ptn]);
    EXPECT_NEAR(tree->evaluateTree(), weighted, 1e-9 * std::fabs(weighted));
}

TEST_F(SiteOutputTest, StateFrequenciesNeedAMixture) {
    Alignment *brown = phylotree_test::readAlignment("paml_brown.phy");
    auto tree = bind_tree(brown, newick_of("brown.tre"), "JC+G4{0.5}", LK_SSE2);
    std::vector<double> freq(brown->getNPattern() * 4);
    Params::getInstance().print_site_state_freq = 1;
    EXPECT_EXIT(tree->computePatternStateFreq(freq.data()), testing::ExitedWithCode(2), "-wsf needs a mixture model");
    Params::getInstance().print_site_state_freq = 2;
    EXPECT_EXIT(tree->computePatternStateFreq(freq.data()), testing::ExitedWithCode(2), "-fmax");
}

} // namespace

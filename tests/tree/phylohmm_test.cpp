// The hidden Markov model over sites against a brute-force sum over every category path of
// tiny inputs: likelihood, forward and backward agreement, site and pair marginals, the most
// probable path, the EM updates, and the assignment report.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <random>
#include <sstream>
#include <vector>

#include "tree/mixtures/phylohmm.h"
#include "utils/tools.h"

namespace {

// Every path's log-probability, with the totals the HMM must reproduce.
struct BruteForce {
    // Log of the summed probability of all paths, not of the best one.
    double logl = 0.0;
    std::vector<double> marginal;  // n x K
    // Entry (s - 1) * K * K + j * K + l is the posterior probability of category j at site s - 1
    // followed by l at site s.
    std::vector<double> pair;      // (n-1) x K x K
    std::vector<int> best_path;
    double best_logl = -INFINITY;
};

// Visits all K^n paths, 729 for six sites and three categories, so inputs must stay tiny. It reads
// the initial probabilities, emissions and transition logs as they are at the call, which is why
// the tests call it again after a parameter update.
BruteForce enumerate(PhyloHmm &hmm) {
    const int n = hmm.nsite, K = hmm.ncat;
    BruteForce bf;
    bf.marginal.assign(n * K, 0.0);
    bf.pair.assign(n > 1 ? (n - 1) * K * K : 0, 0.0);
    std::vector<int> path(n, 0);
    std::vector<double> logs;
    std::vector<std::vector<int>> paths;
    while (true) {
        double lp = std::log(hmm.prob[path[0]]);
        for (int s = 0; s < n; s++)
            lp += hmm.emission(s, path[s]);
        // The matrix for s describes the step from s - 1 to s, with the earlier category as the
        // row, so site 0 has none.
        for (int s = 1; s < n; s++)
            lp += hmm.model_hmm->getTransitLog(s)[path[s - 1] * K + path[s]];
        logs.push_back(lp);
        paths.push_back(path);
        // The strict comparison keeps the first of several equally likely paths.
        if (lp > bf.best_logl) {
            bf.best_logl = lp;
            bf.best_path = path;
        }
        // Counts in base K with the last site changing fastest; s reaches -1 once the path of all
        // K - 1 has been handled.
        int s = n - 1;
        while (s >= 0 && ++path[s] == K)
            path[s--] = 0;
        if (s < 0)
            break;
    }
    // Taking out the largest term keeps the exponentials from underflowing. Two paths of -1000
    // would each give exp = 0, whereas -1000 + log(1 + 1) gives -999.307.
    double top = -INFINITY;
    for (double v : logs)
        top = std::max(top, v);
    double total = 0.0;
    for (double v : logs)
        total += std::exp(v - top);
    bf.logl = top + std::log(total);
    for (size_t i = 0; i < logs.size(); i++) {
        // Posterior weight of one path. The weights sum to 1, so the marginals of each site and
        // the pair entries of each step do too.
        const double w = std::exp(logs[i] - bf.logl);
        for (int s = 0; s < n; s++)
            bf.marginal[s * K + paths[i][s]] += w;
        for (int s = 1; s < n; s++)
            bf.pair[(s - 1) * K * K + paths[i][s - 1] * K + paths[i][s]] += w;
    }
    return bf;
}

void randomEmissions(PhyloHmm &hmm, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-8.0, -0.5);
    for (int s = 0; s < hmm.nsite; s++)
        for (int k = 0; k < hmm.ncat; k++)
            hmm.emission(s, k) = u(gen);
    // Uneven initial probabilities, so that swapped categories show up: for K = 3, 0.2, 0.3 and
    // 0.4 are divided by 0.9. The logs are refreshed along with them to keep both arrays in step.
    double sum = 0.0;
    for (int k = 0; k < hmm.ncat; k++)
        sum += (hmm.prob[k] = 0.2 + 0.1 * k);
    for (int k = 0; k < hmm.ncat; k++) {
        hmm.prob[k] /= sum;
        hmm.prob_log[k] = std::log(hmm.prob[k]);
    }
}

// A general model with an uneven, random weight matrix.
ModelHmm *generalModel(PhyloHmm &hmm, unsigned seed) {
    // The order matters: the weights go in after the model is initialised, are then normalised,
    // and only then are the logs computed that the recursions and enumerate read.
    auto *model = new ModelHmmGm(hmm.ncat);
    model->setPhyloHmm(&hmm);
    model->initialize_transitLog();
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.05, 2.0);
    for (double &x : model->transit)
        x = u(gen);
    model->computeNormalizedTransits();
    model->computeLogTransits();
    return model;
}

// A site-type model whose steps use different matrices.
ModelHmm *siteTypeModel(PhyloHmm &hmm, std::vector<int> types) {
    static const std::string names[3] = {"parsimony informatic", "invariant", "uninformatic"};
    auto *model = new ModelHmmTm(hmm.ncat, 3, types.data(), hmm.nsite, names);
    model->setPhyloHmm(&hmm);
    model->initialize_transitLog();
    // A different keeping probability for each type pair, 0.3, 0.4 and so on, makes a step that
    // uses the wrong matrix change the likelihood.
    for (int t = 0; t < model->ntrans; t++)
        model->same_cat_probs[t] = 0.3 + 0.1 * t;
    model->computeLogTransits();
    return model;
}

// The tolerance is relative for large values and absolute once the expected value is below 1 in
// size.
void expectRel(double expected, double actual, double rel = 1e-10) {
    EXPECT_NEAR(expected, actual, rel * std::max(1.0, std::fabs(expected)));
}

} // namespace

TEST(PhyloHmm, RecursionsMarginalsAndPathMatchEveryPathSummed) {
    struct Case {
        int n, K;
        int model; // 0 simple, 1 general, 2 site-type
    };
    // Includes a single site, which has no transitions, and a single category, which has just one
    // path.
    const std::vector<Case> cases = {{1, 1, 0}, {1, 3, 1}, {4, 1, 0}, {5, 2, 0}, {6, 3, 1}, {6, 2, 2}, {5, 3, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " K=" + std::to_string(c.K) + " model=" + std::to_string(c.model));
        PhyloHmm hmm(c.n, c.K);
        randomEmissions(hmm, 7 + c.n * 10 + c.K);
        if (c.model == 0) {
            hmm.model_hmm = new ModelHmm(c.K);
            hmm.model_hmm->setPhyloHmm(&hmm);
            hmm.model_hmm->initialize_transitLog();
            hmm.model_hmm->prob_same_cat = 0.7;
            hmm.model_hmm->computeLogTransits();
        } else if (c.model == 1) {
            hmm.model_hmm = generalModel(hmm, 3);
        } else {
            std::vector<int> types(c.n);
            // Gives the types 1, 2, 0, 1, 2, 0, so neighbouring sites differ in type and
            // successive steps use different pairs.
            for (int s = 0; s < c.n; s++)
                types[s] = (s * 7 + 1) % 3;
            hmm.model_hmm = siteTypeModel(hmm, types);
        }
        BruteForce bf = enumerate(hmm);
        expectRel(bf.logl, hmm.computeBackLike());
        // The two array versions also fill the backward and forward tables that the loop below
        // adds together.
        expectRel(bf.logl, hmm.computeBackLikeArray());
        expectRel(bf.logl, hmm.computeFwdLikeArray());
        for (int s = 0; s < c.n; s++) {
            std::vector<double> fb(c.K);
            // Forward plus backward summed over the categories must give the full likelihood at
            // each site, which holds only if the emission of a site is counted in exactly one of
            // the two tables.
            for (int k = 0; k < c.K; k++)
                fb[k] = hmm.fwd_like_array[s * c.K + k] + hmm.back_like_array[s * c.K + k];
            expectRel(bf.logl, logSumExp(fb.data(), c.K));
        }
        hmm.computeMarginalProb();
        for (int i = 0; i < c.n * c.K; i++)
            EXPECT_NEAR(bf.marginal[i], hmm.marginal_prob[i], 1e-12);
        hmm.computeMarginalTransitProb();
        // With one site the pair table is empty and nothing is compared.
        for (size_t i = 0; i < bf.pair.size(); i++)
            EXPECT_NEAR(bf.pair[i], hmm.marginal_transit_prob[i], 1e-12);
        expectRel(bf.best_logl, hmm.computeMaxPath());
        // Comparing the paths entry by entry relies on a single best path; the random emissions
        // make a tie very unlikely.
        for (int s = 0; s < c.n; s++)
            EXPECT_EQ(bf.best_path[s], hmm.max_path[s]) << "site " << s;
    }
}

TEST(PhyloHmm, ExpectationMaximisationStepsMatchThePosteriors) {
    PhyloHmm hmm(6, 3);
    randomEmissions(hmm, 21);
    hmm.model_hmm = new ModelHmm(3);
    hmm.model_hmm->setPhyloHmm(&hmm);
    hmm.model_hmm->initialize_transitLog();
    hmm.model_hmm->prob_same_cat = 0.6;
    hmm.model_hmm->computeLogTransits();

    // the new keeping probability is the mean posterior of keeping the category
    BruteForce bf = enumerate(hmm);
    double keep = 0.0;
    for (int s = 1; s < 6; s++)
        for (int k = 0; k < 3; k++)
            keep += bf.pair[(s - 1) * 9 + k * 3 + k];
    // Six sites have five steps.
    keep /= 5;
    const double before = bf.logl;
    double after = hmm.model_hmm->optimizeParametersByEM();
    EXPECT_NEAR(keep, hmm.model_hmm->prob_same_cat, 1e-12);
    // An EM step cannot lower the likelihood; the slack only covers rounding.
    EXPECT_GE(after, before - 1e-12);
    expectRel(enumerate(hmm).logl, after);

    // the new initial probabilities are the posterior of site 0
    bf = enumerate(hmm);
    // The posterior is taken before this call because the call overwrites the initial
    // probabilities it depends on.
    double prob_logl = hmm.optimizeProbEM();
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(bf.marginal[k], hmm.prob[k], 1e-12);
    expectRel(enumerate(hmm).logl, prob_logl);

    // bounds of the keeping probability
    hmm.model_hmm->min_same_cat = 0.95;
    // Ending exactly on 0.95 means the estimate was lower and was lifted to the bound.
    hmm.model_hmm->optimizeParametersByEM();
    EXPECT_DOUBLE_EQ(0.95, hmm.model_hmm->prob_same_cat);

    // a certain first site: the other category is raised to 1e-10 and the pair renormalised
    PhyloHmm two(3, 2);
    two.model_hmm = new ModelHmm(2);
    two.model_hmm->setPhyloHmm(&two);
    two.model_hmm->initialize_transitLog();
    for (int s = 0; s < 3; s++) {
        two.emission(s, 0) = -1.0;
        two.emission(s, 1) = s == 0 ? -2000.0 : -1.0;
    }
    // At site 0 category 1 trails by 1999 log units, so its posterior underflows to 0 before the
    // floor of 1e-10 applies.
    two.optimizeProbEM();
    EXPECT_DOUBLE_EQ(1.0 / (1.0 + 1e-10), two.prob[0]);
    EXPECT_DOUBLE_EQ(1e-10 / (1.0 + 1e-10), two.prob[1]);

    // one site: nothing to learn the transitions from, the parameters stay
    PhyloHmm one(1, 2);
    one.model_hmm = new ModelHmm(2);
    one.model_hmm->setPhyloHmm(&one);
    one.model_hmm->initialize_transitLog();
    one.model_hmm->optimizeParametersByEM();
    // No test line set this value: it is the one the model starts with, hence the exact
    // comparison.
    EXPECT_EQ(0.9999, one.model_hmm->prob_same_cat);
}

TEST(PhyloHmm, GeneralAndSiteTypeUpdatesFollowTheirFormulas) {
    PhyloHmm hmm(6, 2);
    randomEmissions(hmm, 5);
    hmm.model_hmm = generalModel(hmm, 9);
    BruteForce bf = enumerate(hmm);
    auto *gm = static_cast<ModelHmmGm *>(hmm.model_hmm);
    gm->optimizeParametersByEM();
    for (int j = 0; j < 2; j++) {
        double w[2], sum = 0.0;
        for (int l = 0; l < 2; l++) {
            w[l] = 0.0;
            // The steps j to l and l to j are pooled, so a diagonal entry counts twice; dividing
            // by the row sum then gives the new probabilities.
            for (int s = 1; s < 6; s++)
                w[l] += bf.pair[(s - 1) * 4 + j * 2 + l] + bf.pair[(s - 1) * 4 + l * 2 + j];
            sum += w[l];
        }
        for (int l = 0; l < 2; l++)
            EXPECT_NEAR(w[l] / sum, gm->transit_normalized[j * 2 + l], 1e-12);
    }

    // informative sites never next to invariant ones: that type keeps its value
    PhyloHmm typed(6, 2);
    randomEmissions(typed, 6);
    typed.model_hmm = siteTypeModel(typed, {0, 0, 2, 1, 1, 2});
    auto *tm = static_cast<ModelHmmTm *>(typed.model_hmm);
    EXPECT_EQ("parsimony informatic <-> parsimony informatic", tm->transit_names[0]);
    // Index 4 fits unordered pairs counted row by row: 0-0, 0-1, 0-2, 1-1, 1-2.
    EXPECT_EQ("invariant <-> uninformatic", tm->transit_names[4]);
    bf = enumerate(typed);
    // Index 1 is the pair 0-1, which starts at 0.4. The types 0, 0, 2, 1, 1, 2 give the steps 0-0,
    // 0-2, 2-1, 1-1 and 1-2, so no posterior bears on it.
    const double kept = tm->same_cat_probs[1];
    tm->optimizeParametersByEM();
    EXPECT_EQ(kept, tm->same_cat_probs[1]);
    // type 0 (informative-informative) has the single step 0 -> 1
    EXPECT_NEAR(bf.pair[0] + bf.pair[3], tm->same_cat_probs[0], 1e-12);
}

TEST(PhyloHmm, AssignmentReportListsRunsCountsAndRatios) {
    const std::vector<int> path = {0, 0, 0, 1, 1, 0, 0, 0, 0, 0};
    PhyloHmm hmm(10, 2);
    hmm.model_hmm = new ModelHmm(2);
    hmm.model_hmm->setPhyloHmm(&hmm);
    hmm.model_hmm->initialize_transitLog();
    // A wrong category costs 59 log units per site, far more than a switch at the starting keeping
    // probability of 0.9999 (about 9.2), so the best path must be `path`.
    for (int s = 0; s < 10; s++)
        for (int k = 0; k < 2; k++)
            hmm.emission(s, k) = k == path[s] ? -1.0 : -60.0;
    std::ostringstream out;
    int counts[2] = {0, 0};
    hmm.showSiteCatMaxLike(out, 0, counts);
    std::ostringstream logl;
    logl << std::fixed << std::setprecision(5) << enumerate(hmm).best_logl;
    // Sites and categories are printed counting from 1 and runs include both ends, so indices 3
    // and 4 in category 1 appear as [4,5] and 2.
    EXPECT_EQ("The assignment of categories along sites according to the path with maximum probability.\n"
              "Sites\tCategory\n[1,3]\t1\n[4,5]\t2\n[6,10]\t1\n"
              "Number of sites for each category: 8 2\n"
              "Ratio of sites for each category: 0.80000 0.20000\n\n"
              "The path with maximum log likelihood: " +
                  logl.str() + "\n",
              out.str());
    EXPECT_EQ(8, counts[0]);
    EXPECT_EQ(2, counts[1]);

    // one category: everything is category 1 and the ratio is 1
    PhyloHmm single(1, 1);
    single.model_hmm = new ModelHmm(1);
    single.model_hmm->setPhyloHmm(&single);
    single.model_hmm->initialize_transitLog();
    single.emission(0, 0) = -3.0;
    std::ostringstream one;
    single.showSiteCatMaxLike(one);
    EXPECT_NE(std::string::npos, one.str().find("[1,1]\t1\n"));
    EXPECT_NE(std::string::npos, one.str().find("Ratio of sites for each category: 1.00000\n"));

    std::ostringstream table;
    hmm.computeMarginalProb(&table);
    // Finding the text at position 0 checks that the table starts with it; the probabilities
    // themselves are not compared here.
    EXPECT_EQ(0u, table.str().find("# Marginal probabilities\nSite\tCat_1\tCat_2\n1\t"));
}

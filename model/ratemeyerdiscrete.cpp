/*
 * Groups the per-pattern rates of RateMeyerHaeseler into a few categories and then refits one rate
 * per category. classifyRates does the grouping once, by an exact one-dimensional k-means; until
 * then the classified flag makes the accessors and optimisers fall back to the base class or to a
 * single rate of 1. Afterwards ptn_cat maps each pattern to its category and rates holds the
 * category values. optimizeCatRate names the category being fitted in opt_category, which the
 * pairwise objective reads.
 */
#include "model/ratemeyerdiscrete.h"

#include <cmath>
#include <iostream>
#include <numeric>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "tree/phylotree.h"
#include "utils/stats.h"
#include "utils/tools.h"

namespace {
const double MIN_SITE_RATE = 1e-6;
const double MAX_SITE_RATE = 100.0;
const double TOL_SITE_RATE = 1e-6;

// Increasing order of the values, each weight and input position moving with its value.
void sort_with_companions(double *values, int *weights, int *positions, int left, int right) {
    // Recurses into the left part and loops on the right part. The scans stop at values equal to
    // the pivot, which keeps them inside the range.
    while (left < right) {
        double pivot = values[(left + right) / 2];
        int i = left, j = right;
        while (i <= j) {
            while (values[i] < pivot)
                i++;
            while (values[j] > pivot)
                j--;
            if (i <= j) {
                std::swap(values[i], values[j]);
                std::swap(weights[i], weights[j]);
                std::swap(positions[i], positions[j]);
                i++;
                j--;
            }
        }
        if (left < j)
            sort_with_companions(values, weights, positions, left, j);
        left = i;
    }
}
}  // namespace

// Finds the optimal split of weighted values into k clusters by dynamic programming over the
// sorted values, in time proportional to k times n squared. values is left unchanged, but weights
// is reordered in place, so a caller must not use it by input position afterwards. Centres come
// back in increasing order, and cluster is indexed by input position.
double RunKMeans1D(int n, int k, double *values, int *weights, double *centers, int *cluster) {
    ASSERT(n >= 1 && k >= 1 && k <= n);
    std::vector<double> x(values, values + n);
    std::vector<int> position(n);
    std::iota(position.begin(), position.end(), 0);
    sort_with_companions(x.data(), weights, position.data(), 0, n - 1);

    // Prefix sums of weight, weighted value and weighted squared value.
    std::vector<long long> W(n + 1, 0);
    std::vector<double> S(n + 1, 0.0), Q(n + 1, 0.0);
    for (int j = 1; j <= n; j++) {
        W[j] = W[j - 1] + weights[j - 1];
        S[j] = S[j - 1] + weights[j - 1] * x[j - 1];
        Q[j] = Q[j - 1] + weights[j - 1] * x[j - 1] * x[j - 1];
    }
    // Weighted squared deviation from the mean for sorted values a to b, 1-based and inclusive, in
    // constant time. Values 1 and 3 of weight 1 give 10 - 4 * 4 / 2 = 2. The range needs a nonzero
    // total weight.
    auto cost = [&](int a, int b) {
        double s = S[b] - S[a - 1];
        return (Q[b] - Q[a - 1]) - s * s / (double)(W[b] - W[a - 1]);
    };
    // D[j][m]: the least cost of the j smallest values in m clusters; B[j][m]: the last split.
    const int columns = k + 1;
    std::vector<double> D((size_t)(n + 1) * columns, 0.0);
    std::vector<int> B((size_t)(n + 1) * columns, 0);
    for (int j = 1; j <= n; j++) {
        D[(size_t)j * columns + 1] = cost(1, j);
        B[(size_t)j * columns + 1] = 0;
        // No cluster may be empty, so j values form at most j clusters.
        for (int m = 2; m <= std::min(j, k); m++) {
            // Starts from the smallest possible split, with the first m - 1 values in clusters of
            // their own. For values 1, 2, 9 and k = 2, the split after 1 costs 24.5 and the split
            // after 2 costs 0.5, so the latter is stored.
            double best = D[(size_t)(m - 1) * columns + m - 1] + cost(m, j);
            int split = m - 1;
            for (int s = m; s < j; s++) {
                double candidate = D[(size_t)s * columns + m - 1] + cost(s + 1, j);
                // Among equal costs the largest split wins.
                if (candidate <= best) {
                    best = candidate;
                    split = s;
                }
            }
            D[(size_t)j * columns + m] = best;
            B[(size_t)j * columns + m] = split;
        }
    }
    double result = D[(size_t)n * columns + k];
    int j = n;
    // Walks the stored splits back from the largest value. For 1, 2, 9 and k = 2, cluster 1 takes
    // 9 with centre 9, then cluster 0 takes 1 and 2 with centre 1.5.
    for (int m = k - 1; m >= 0; m--) {
        int s = B[(size_t)j * columns + m + 1];
        centers[m] = (S[j] - S[s]) / (double)(W[j] - W[s]);
        for (int t = s + 1; t <= j; t++)
            cluster[position[t - 1]] = m;
        if (s == 0)
            break;
        j = s;
    }
    return result;
}

// ---- the model ----------------------------------------------------------------------------

RateMeyerDiscrete::RateMeyerDiscrete(int ncat, int options, char *rate_file, PhyloTree *tree, bool rate_type)
    : RateMeyerHaeseler(rate_file, tree, rate_type) {
    ncategory = ncat;
    classified = false;
    cat_options = options;
    ptn_cat = nullptr;
    opt_category = 0;
    rates = nullptr;
    // A count of 0 asks for automatic choice; classifyRates then allocates the array itself.
    if (ncategory > 0)
        rates = new double[ncategory]();
    setDiscreteNames();
}

RateMeyerDiscrete::RateMeyerDiscrete() : RateMeyerHaeseler() {
    ncategory = 0;
    classified = false;
    cat_options = 0;
    ptn_cat = nullptr;
    rates = nullptr;
    opt_category = 0;
    name = "";
    full_name = "";
}

RateMeyerDiscrete::~RateMeyerDiscrete() {
    delete[] rates;
    delete[] ptn_cat;
}

void RateMeyerDiscrete::setDiscreteNames() {
    name += convertIntToString(ncategory);
    if (ncategory > 0)
        full_name += " with " + convertIntToString(ncategory) + " categories";
    else
        full_name += "auto-detect #categories";
}

int RateMeyerDiscrete::getNDiscreteRate() {
    // Before classification the model presents a single category, matching the rate of 1 from
    // getRate.
    if (!classified)
        return 1;
    ASSERT(ncategory > 0);
    return ncategory;
}

double RateMeyerDiscrete::getRate(int category) {
    if (!classified)
        return 1.0;
    ASSERT(category < ncategory);
    return rates[category];
}

int RateMeyerDiscrete::getPtnCat(int ptn) {
    if (!classified)
        return -1;
    ASSERT(ptn_cat);
    return ptn_cat[ptn];
}

double RateMeyerDiscrete::getPtnRate(int ptn) {
    if (!classified)
        return RateMeyerHaeseler::getPtnRate(ptn);
    ASSERT(ptn_cat && rates);
    return rates[ptn_cat[ptn]];
}

int RateMeyerDiscrete::computePatternRates(std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) {
    // Both inserts go in front of anything the vectors already hold. The rates are the object's
    // own elements, not the category rates, and pattern_cat gains nothing before classification.
    pattern_rates.insert(pattern_rates.begin(), begin(), end());
    if (classified)
        pattern_cat.insert(pattern_cat.begin(), ptn_cat, ptn_cat + phylo_tree->aln->getNPattern());
    return ncategory;
}

double RateMeyerDiscrete::patternWeight(int ptn) {
    const int *converted = phylo_tree->getConvertedSequenceFrequencies();
    if (converted)
        return converted[ptn];
    return phylo_tree->aln->at(ptn).frequency;
}

double RateMeyerDiscrete::classifyRates(double tree_lh) {
    if (classified)
        return tree_lh;
    // Set before the clustering because normalizeRates and the tree evaluation must already see
    // category rates through getPtnRate and getRate. It also makes later calls return at once.
    classified = true;
    if (ncategory > 0) {
        std::cout << std::endl << "Classifying rates into " << ncategory << " categories..." << std::endl;
        return classifyRatesKMeans();
    }
    const int npattern = phylo_tree->aln->getNPattern();
    delete[] rates;
    // Sized for one category per pattern, the most the loop below can reach, so ncategory can grow
    // without reallocation.
    rates = new double[npattern]();
    // A single pattern starts at one category, since RunKMeans1D requires k <= n.
    for (ncategory = std::min(2, npattern);; ncategory++) {
        std::cout << std::endl << "Classifying rates into " << ncategory << " categories..." << std::endl;
        classifyRatesKMeans();
        double lh = phylo_tree->optimizeAllBranches(100, 0.001, 100);
        // Likelihood ratio test of k categories against the individual rates. With log-likelihoods
        // -1010 and -1000 the statistic is 20; 30 patterns and 5 categories give 25 degrees of
        // freedom and a p-value near 0.75, so 5 categories are accepted.
        double p_value = computePValueChiSquare(2 * (tree_lh - lh), npattern - ncategory);
        std::cout << "For " << ncategory << " categories, LogL = " << lh << ", p-value = " << p_value << std::endl;
        // Every pattern in a category of its own is as far as the choice can go.
        if (p_value > 0.05 || ncategory >= npattern) {
            std::cout << std::endl << "Number of categories is set to " << ncategory << std::endl;
            return lh;
        }
    }
}

double RateMeyerDiscrete::classifyRatesKMeans() {
    ASSERT(ncategory > 0);
    const int npattern = phylo_tree->aln->getNPattern();
    std::vector<double> points(npattern);
    std::vector<int> weights(npattern);
    for (int ptn = 0; ptn < npattern; ptn++) {
        // The qualified call fetches the pattern's individual rate. The override would return a
        // category rate, because classified is already true.
        double rate = RateMeyerHaeseler::getPtnRate(ptn);
        // Option bit 1 clusters logarithms, so a centre turned back by exp below is a geometric
        // mean. Bit 4 counts every pattern once instead of by frequency.
        points[ptn] = (cat_options & 1) ? std::log(rate) : rate;
        weights[ptn] = (cat_options & 4) ? 1 : phylo_tree->aln->at(ptn).frequency;
    }
    for (int c = 0; c < ncategory; c++)
        rates[c] = 0.0;
    // Allocated on the first call and reused while classifyRates tries further category counts.
    if (!ptn_cat)
        ptn_cat = new int[npattern];
    double cost = RunKMeans1D(npattern, ncategory, points.data(), weights.data(), rates, ptn_cat);
    if (cat_options & 1)
        for (int c = 0; c < ncategory; c++)
            rates[c] = std::exp(rates[c]);
    // The centres are in increasing order, so the extremes sit at the two ends. A top rate within
    // 1e-6 of the maximum is set to exactly 100, which normalizeRates tests for.
    if (rates[0] < MIN_SITE_RATE)
        rates[0] = MIN_SITE_RATE;
    if (rates[ncategory - 1] > MAX_SITE_RATE - 1e-6)
        rates[ncategory - 1] = MAX_SITE_RATE;
    if (verbose_mode >= 2) {
        std::cout << "K-means cost: " << cost << std::endl;
        for (int c = 0; c < ncategory; c++)
            std::cout << rates[c] << " ";
        std::cout << std::endl;
    }
    normalizeRates();
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    double lh = phylo_tree->evaluateTree();
    // Option bit 2 stops here and keeps the other model parameters as they are; otherwise they are
    // optimised under the new rates.
    if (cat_options & 2)
        return lh;
    return phylo_tree->getModelFactory()->optimizeParameters(0, false, 0.001, 0.0001);
}

// Rescales the category rates so that the weighted mean over patterns is 1. Patterns at the
// maximum rate stay out of the average, and rates at either limit are not scaled.
void RateMeyerDiscrete::normalizeRates() {
    const int npattern = phylo_tree->aln->getNPattern();
    double sum = 0.0, weights = 0.0;
    for (int ptn = 0; ptn < npattern; ptn++) {
        double rate = getPtnRate(ptn);
        if (rate >= MAX_SITE_RATE)
            continue;
        double w = patternWeight(ptn);
        sum += rate * w;
        weights += w;
    }
    // If every pattern is at the maximum, both sums are 0 and the division is skipped. Otherwise,
    // for example, a sum of 150 over weight 100 scales the rates by 2/3.
    if (std::fabs(sum - weights) > 0.001) {
        double scale = weights / sum;
        for (int c = 0; c < ncategory; c++)
            if (rates[c] > 2 * MIN_SITE_RATE && rates[c] < MAX_SITE_RATE)
                rates[c] *= scale;
    }
}

double RateMeyerDiscrete::optimizeParameters(double gradient_epsilon) {
    if (!classified)
        return RateMeyerHaeseler::optimizeParameters(gradient_epsilon);
    // categoryPairwise reads pair_dist, so the distances come before the category fits.
    // Normalising waits until every category is done, because one scale applies to them all.
    computePairDistances();
    for (int c = 0; c < ncategory; c++)
        optimizeCatRate(c);
    normalizeRates();
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    return phylo_tree->evaluateTree();
}

double RateMeyerDiscrete::optimizeCatRate(int cat) {
    // Must be set before the search starts: the objective receives only a rate and finds its
    // patterns through this field.
    opt_category = cat;
    double x0 = rates[cat];
    if (!pairwise_mode) {
        std::vector<int> ptns;
        for (int ptn = 0; ptn < phylo_tree->aln->getNPattern(); ptn++)
            if (ptn_cat[ptn] == cat)
                ptns.push_back(ptn);
        // Hands over the patterns of this category; completeRateML must follow once the search has
        // ended.
        prepareRateML(ptns);
    }
    // Newton is tried only in pairwise mode, because computeFuncDerv supplies derivatives of the
    // pairwise objective alone.
    double v, fv;
    // derivatives that are not finite fail the Newton search: Brent's method refits
    if (!(pairwise_mode && phylo_tree->newton_branch_opt &&
          tryMinimizeNewtonSafeMode(MIN_SITE_RATE, x0, MAX_SITE_RATE, TOL_SITE_RATE, fv, v)))
        v = minimizeRate(x0, fv, true);
    // Rates close to a limit are moved onto it, so 99.5 becomes 100 and 1.5e-6 becomes 1e-6.
    // normalizeRates then recognises them as limit values and does not scale them.
    if (v > 99)
        v = MAX_SITE_RATE;
    if (v < 2e-6)
        v = MIN_SITE_RATE;
    if (!pairwise_mode)
        completeRateML();
    rates[cat] = v;
    return v;
}

// Sums minus the log-likelihood of the current category over all sequence pairs, each pair at its
// distance times the rate. df and ddf must be both given or both null. When given, only the
// derivatives are accumulated and the returned value stays 0.
double RateMeyerDiscrete::categoryPairwise(double rate, double *df, double *ddf) {
    Alignment *aln = phylo_tree->aln;
    ModelSubst *model = phylo_tree->getModel();
    const int nseq = aln->getNSeq();
    const int nstates = model->num_states;
    const int npattern = aln->getNPattern();
    std::vector<double> counts(nstates * nstates), trans(nstates * nstates), derv1(nstates * nstates),
        derv2(nstates * nstates);
    double value = 0.0;
    if (df)
        *df = *ddf = 0.0;
    for (int i = 0; i < nseq - 1; i++) {
        for (int j = i + 1; j < nseq; j++) {
            std::fill(counts.begin(), counts.end(), 0.0);
            for (int ptn = 0; ptn < npattern; ptn++) {
                if (ptn_cat[ptn] != opt_category)
                    continue;
                int a = aln->at(ptn)[i], b = aln->at(ptn)[j];
                // State codes of nstates or more are not single states, so the pair is left out of
                // the counts for that pattern.
                if (a < nstates && b < nstates)
                    counts[a * nstates + b] += patternWeight(ptn);
            }
            double dist = pair_dist[i * nseq + j];
            if (df)
                model->computeTransDerv(rate * dist, trans.data(), derv1.data(), derv2.data());
            else
                model->computeTransMatrix(rate * dist, trans.data());
            for (int s = 0; s < nstates * nstates; s++) {
                // Skipping unseen state pairs saves work and avoids a division by, or logarithm
                // of, a zero probability that does not matter.
                if (counts[s] == 0)
                    continue;
                if (df) {
                    // Chain rule for log P(rate * dist): the first derivative is dist * P'/P, the
                    // second dist squared * (P''/P - (P'/P)^2). Both are subtracted because the
                    // objective is minus the log-likelihood.
                    double u = derv1[s] / trans[s];
                    double w = derv2[s] / trans[s] - u * u;
                    *df -= counts[s] * u * dist;
                    *ddf -= counts[s] * w * dist * dist;
                } else {
                    value -= counts[s] * std::log(trans[s]);
                }
            }
        }
    }
    return value;
}

double RateMeyerDiscrete::computeFunction(double rate) {
    if (!classified)
        return RateMeyerHaeseler::computeFunction(rate);
    // Outside pairwise mode the objective relies on the setup by prepareRateML in optimizeCatRate.
    if (!pairwise_mode)
        return patternTreeObjective(rate);
    return categoryPairwise(rate, nullptr, nullptr);
}

void RateMeyerDiscrete::computeFuncDerv(double rate, double &df, double &ddf) {
    if (!classified) {
        RateMeyerHaeseler::computeFuncDerv(rate, df, ddf);
        return;
    }
    categoryPairwise(rate, &df, &ddf);
}

// Branch tests of the likelihood tree: every inner branch compared with its two NNI
// alternatives by the SH-like approximate likelihood-ratio test (RELL resampling), the
// parametric aLRT, the approximate Bayes support and the local bootstrap probability, written
// into the inner-node names; and the site variances of the log-likelihood and of differences.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "tree/phylotree.h"
#include "utils/alignedalloc.h"
#include "utils/random.h"
#include "utils/tools.h"

double Statistics_To_Probabilities(double statistic) {
    // the chi-square distribution with one degree of freedom at its tabulated quantiles
    static const double bounds[21] = {3.93e-7, 1.57e-6, 3.93e-5, 1.57e-4, 9.82e-4, 0.00393, 0.0158,
                                      0.0642,  0.148,   0.275,   0.455,   0.708,   1.074,   1.642,
                                      2.706,   3.841,   5.024,   6.635,   7.879,   10.828,  12.116};
    static const double probabilities[21] = {0.0005, 0.001, 0.005, 0.01, 0.025, 0.05, 0.1,  0.2,   0.3,  0.4,   0.5,
                                             0.6,    0.7,   0.8,   0.9,  0.95,  0.975, 0.99, 0.995, 0.999, 0.9995};
    // The two results outside the table follow the same cube, with p = 0.9999 above it and p =
    // 0.0001 below. This check also bounds the search, which would otherwise step past the last
    // entry.
    if (statistic >= 12.116)
        return 0.999850007499875;
    if (statistic < 3.93e-7)
        return 0.12503750375012498;
    int i = 0;
    while (statistic >= bounds[i + 1])
        i++;
    double lower = bounds[i], upper = bounds[i + 1];
    double p = (statistic - lower) / (upper - lower) * probabilities[i + 1] +
               (upper - statistic) / (upper - lower) * probabilities[i];
    double q = (1 - p) * 0.5 + p;
    return q * q * q;
}

// Walks the tree away from the root and tests a branch on reaching its far node, so no branch is
// tested twice. Called without node, it prepares the tree and starts at the root. Returns how many
// tested branches have an SH-aLRT support below threshold, a percentage.
int PhyloTree::testAllBranches(int threshold, double best_score, double *ptn_lh, int reps, int lbp_reps,
                               bool aLRT_test, bool aBayes_test, PhyloNode *node, PhyloNode *dad) {
    int num_low_support = 0;
    if (!node) {
        node = static_cast<PhyloNode *>(root);
        // the branch to the root is a leaf branch and is never labelled
        root->neighbors[0]->node->name = "";
        if (isSuperTree()) {
            // records for five-branch NNIs; a tree without settings of its own makes those anyway
            int saved_mode = tree_save_mode;
            const bool saved_nni5 = params && params->nni5;
            tree_save_mode = 2;
            if (params)
                params->nni5 = true;
            initPartitionInfo();
            tree_save_mode = saved_mode;
            if (params)
                params->nni5 = saved_nni5;
        }
    }
    if (dad && !node->isLeaf() && !dad->isLeaf()) {
        double lbp_support, aLRT_support, aBayes_support;
        double SH_aLRT_support =
            testOneBranch(best_score, ptn_lh, reps, lbp_reps, node, dad, lbp_support, aLRT_support, aBayes_support);
        std::ostringstream label;
        label.precision(3);
        // The fields follow any name the node already has, with three significant digits: a node
        // named 95 with support 0.8734 and bootstrap probability 0.9 becomes 95/87.3/90.
        label << node->name;
        if (!node->name.empty())
            label << "/";
        if (reps)
            label << SH_aLRT_support * 100;
        if (lbp_reps)
            label << "/" << lbp_support * 100;
        if (aLRT_test)
            label << "/" << aLRT_support;
        if (aBayes_test)
            label << "/" << aBayes_support;
        node->name = label.str();
        if (threshold > SH_aLRT_support * 100)
            num_low_support = 1;
        // The rounded percentage goes on both directions of the branch, because isSupportedNode
        // reads it from the side of the node it is asked about.
        int percent = static_cast<int>(std::round(SH_aLRT_support * 100));
        node->findNeighbor(dad)->alrt_support = percent;
        dad->findNeighbor(node)->alrt_support = percent;
    }
    for (size_t k = 0; k < node->neighbors.size(); k++) {
        PhyloNode *child = static_cast<PhyloNode *>(node->neighbors[k]->node);
        if (child == dad)
            continue;
        num_low_support += testAllBranches(threshold, best_score, ptn_lh, reps, lbp_reps, aLRT_test, aBayes_test,
                                           child, node);
    }
    return num_low_support;
}

// Compares the present arrangement around the branch with its two NNI alternatives. In all arrays
// of three, index 0 is the present tree until the centred scores are sorted. Returns the SH-aLRT
// support as a fraction.
double PhyloTree::testOneBranch(double best_score, double *ptn_lh, int reps, int lbp_reps, PhyloNode *node1,
                                PhyloNode *node2, double &lbp_support, double &aLRT_support, double &aBayes_support) {
    size_t nptn = getAlnNPattern();
    double *alt_lh1 = aligned_alloc<double>(get_safe_upper_limit(nptn));
    double *alt_lh2 = aligned_alloc<double>(get_safe_upper_limit(nptn));
    double lh[3] = {best_score, 0.0, 0.0};
    int saved_mode = tree_save_mode;
    tree_save_mode = 0;
    computeNNIPatternLh(best_score, lh[1], alt_lh1, lh[2], alt_lh2, node1, node2);
    tree_save_mode = saved_mode;

    double best_alternative = std::max(lh[1], lh[2]);
    double aLRT = best_score - best_alternative;
    aLRT_support = 2 * aLRT >= 0 ? Statistics_To_Probabilities(2 * aLRT) : 0.0;
    // The posterior probability of the present arrangement under equal priors. Exponentiating
    // differences avoids the underflow of raw log-likelihoods. Alternatives 2 and 3 units worse
    // give 1 / (1 + 0.135 + 0.050), about 0.84.
    aBayes_support = 1.0 / (1.0 + std::exp(lh[1] - best_score) + std::exp(lh[2] - best_score));

    // Both resampling supports share one set of resamples, so the larger of the two requested
    // numbers is drawn and is the divisor for both.
    int times = std::max(reps, lbp_reps);
    int SH_count = 0, lbp_count = 0;
    // With -DBL_MAX for both alternatives there is nothing to compare with: SH_count is set to its
    // maximum, while lbp_count stays 0.
    if (best_alternative == -DBL_MAX) {
        outWarning("Branch where both NNIs violate constraint tree will show 100% SH-aLRT support");
        SH_count = times;
    } else if (times > 0) {
        double *pattern_lhs[3] = {ptn_lh, alt_lh1, alt_lh2};
        const Params &settings = settingsSource();
        int seed = settings.ran_seed;
#pragma omp parallel
        {
            int thread = 0, num_threads = 1;
#ifdef _OPENMP
            thread = omp_get_thread_num();
            num_threads = omp_get_num_threads();
#endif
            // the same resamples for every branch at a given thread count
            GeneratorStream *rstream = nullptr;
            init_random(seed + thread, false, &rstream);
            // The first extra threads take one resample more, so the ranges cover all without
            // overlap: 1000 resamples on 3 threads give 0 to 333, 334 to 666 and 667 to 999.
            int share = times / num_threads, extra = times % num_threads;
            int begin = thread * share + std::min(thread, extra);
            int end = begin + share + (thread < extra ? 1 : 0);
            int my_SH = 0, my_lbp = 0;
            for (int i = begin; i < end; i++) {
                double resampled[3];
                resampleLh(pattern_lhs, resampled, rstream);
                if (resampled[0] > resampled[1] && resampled[0] > resampled[2])
                    my_lbp++;
                // Subtracting each tree's original score centres the resampled ones, as if all
                // three trees were equally good. The resample counts when the observed aLRT
                // exceeds the gap between the two best centred scores by more than 0.05: for -1.2,
                // 0.4 and 1.1 the gap is 0.7, so an aLRT of 3 counts.
                double centred[3] = {resampled[0] - lh[0], resampled[1] - lh[1], resampled[2] - lh[2]};
                std::sort(centred, centred + 3);
                if (aLRT > (centred[2] - centred[1]) + 0.05)
                    my_SH++;
            }
#pragma omp atomic
            SH_count += my_SH;
#pragma omp atomic
            lbp_count += my_lbp;
            finish_random(rstream);
#pragma omp barrier
        }
    }
    free(alt_lh2);
    free(alt_lh1);
    if (times < 1) {
        lbp_support = 0.0;
        return 0.0;
    }
    lbp_support = static_cast<double>(lbp_count) / times;
    return static_cast<double>(SH_count) / times;
}

void PhyloTree::resampleLh(double **pattern_lhs, double *resampled_lh, GeneratorStream *rstream) {
    size_t nptn = getAlnNPattern();
    const Params &settings = settingsSource();
    int *counts = aligned_alloc<int>(get_safe_upper_limit(nptn));
    // One draw of pattern counts weighs all three arrays, so the trees are compared on the same
    // resampled sites and no likelihood is computed again.
    aln->createBootstrapAlignment(counts, settings.bootstrap_spec, rstream);
    for (int k = 0; k < 3; k++) {
        double sum = 0.0;
        for (size_t p = 0; p < nptn; p++)
            sum += counts[p] * pattern_lhs[k][p];
        resampled_lh[k] = sum;
    }
    free(counts);
}

namespace {
// Frequency-weighted variance of one value per pattern (mean over the sites, n / (n - 1)).
template <class Value> double site_variance(const std::vector<int> &freq, size_t nsite, double sum, Value value) {
    // sum must be the frequency-weighted total of value. The result is the variance of that total,
    // not of a single site: -1 at two sites and -4 at one give mean -2, squares adding up to 6,
    // and 6 x 3 / 2 = 9.
    double mean = sum / nsite;
    double variance = 0.0;
    for (size_t p = 0; p < freq.size(); p++)
        variance += freq[p] * (value(p) - mean) * (value(p) - mean);
    return nsite < 2 ? 0.0 : variance * nsite / (nsite - 1);
}
} // namespace

// Returns the array to read, while own is the one to release, null when the caller supplied the
// array. Callers free own in either case, which does nothing for null.
double *PhyloTree::ownPatternLikelihood(double *ptn_lh, double *&own) {
    own = nullptr;
    if (ptn_lh)
        return ptn_lh;
    own = aligned_alloc<double>(get_safe_upper_limit(getAlnNPattern()));
    computePatternLikelihood(own, nullptr, nullptr, WSL_RATECAT);
    return own;
}

double PhyloTree::computeLogLVariance(double *ptn_lh, double tree_lh) {
    double *own;
    ptn_lh = ownPatternLikelihood(ptn_lh, own);
    std::vector<int> freq(getAlnNPattern());
    aln->getPatternFreq(freq.data());
    // A total of 0 stands for not given and is then summed from the patterns.
    if (tree_lh == 0.0)
        for (size_t p = 0; p < freq.size(); p++)
            tree_lh += freq[p] * ptn_lh[p];
    double variance = site_variance(freq, getAlnNSite(), tree_lh, [&](size_t p) { return ptn_lh[p]; });
    free(own);
    return variance;
}

double PhyloTree::computeLogLDiffVariance(double *other_pattern_lh, double *ptn_lh) {
    double *own;
    ptn_lh = ownPatternLikelihood(ptn_lh, own);
    std::vector<int> freq(getAlnNPattern());
    aln->getPatternFreq(freq.data());
    // The two arrays are paired by index, so they must list the same patterns in the same order.
    auto diff = [&](size_t p) { return ptn_lh[p] - other_pattern_lh[p]; };
    double sum = 0.0;
    for (size_t p = 0; p < freq.size(); p++)
        sum += freq[p] * diff(p);
    double variance = site_variance(freq, getAlnNSite(), sum, diff);
    free(own);
    return variance;
}

double PhyloTree::computeLogLDiffVariance(PhyloTree *other_tree, double *ptn_lh) {
    size_t nptn = getAlnNPattern();
    double *other = aligned_alloc<double>(get_safe_upper_limit(nptn));
    other_tree->computePatternLikelihood(other, nullptr, nullptr, WSL_RATECAT);
    double variance = computeLogLDiffVariance(other, ptn_lh);
    free(other);
    return variance;
}

bool PhyloTree::isSupportedNode(PhyloNode *node, int min_support) {
    // Leaf branches are passed over, so a node whose neighbours are all leaves counts as
    // supported.
    for (Neighbor *nei : node->neighbors)
        if (!nei->node->isLeaf() && static_cast<PhyloNeighbor *>(nei)->alrt_support < min_support)
            return false;
    return true;
}

/*
 * Supplies the uniform-rate behaviour that other rate models inherit as their default, and two
 * helpers for them. One turns the tree's per-category likelihoods into a posterior rate and
 * category per pattern; the other scales a gradient tolerance by the tree's log-likelihood. Both
 * read the bound tree, so phylo_tree must be set first.
 */
#include "model/rateheterogeneity.h"

#include <algorithm>
#include <cmath>

#include "alignment/alignment.h"
#include "tree/phylotree.h"
#include "utils/random.h"
#include "utils/tools.h"

RateHeterogeneity::RateHeterogeneity()
    : Optimization(), CheckpointFactory(), name(""), random_restart_done(false), full_name("Uniform"),
      phylo_tree(nullptr) {}

RateHeterogeneity::~RateHeterogeneity() {}

double RateHeterogeneity::targetFunk(double x[]) { return -phylo_tree->evaluateTree(); }

void RateHeterogeneity::startCheckpoint() { attachedCheckpoint->startStruct("RateHeterogeneity"); }

void RateHeterogeneity::saveCheckpoint() {
    startCheckpoint();
    endCheckpoint();
    CheckpointFactory::saveCheckpoint();
}

void RateHeterogeneity::restoreCheckpoint() {
    startCheckpoint();
    endCheckpoint();
}

std::string RateHeterogeneity::getNameParams() { return name; }

void RateHeterogeneity::setNCategory(int ncategory) { ASSERT(0); }

void RateHeterogeneity::posteriorPatternRates(int ncategory, const double *rates, bool random_ties,
                                              std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) {
    std::vector<double> table;
    phylo_tree->categoryLikelihoods(CategoryKind::SiteRates, ncategory, table);
    const size_t npattern = phylo_tree->aln->getNPattern();
    pattern_rates.resize(npattern);
    pattern_cat.resize(npattern);
    const double *lh_cat = table.data();
    for (size_t ptn = 0; ptn < npattern; ptn++, lh_cat += ncategory) {
        double sum_rate = 0.0, sum_lh = 0.0;
        int best = 0;
        for (int c = 0; c < ncategory; c++) {
            sum_rate += rates[c] * lh_cat[c];
            sum_lh += lh_cat[c];
            // The test c > best keeps category 0 from tying with itself, which would use up a
            // random number for nothing.
            if (lh_cat[c] > lh_cat[best] || (random_ties && c > best && lh_cat[c] == lh_cat[best] && random_double() < 0.5))
                best = c;
        }
        pattern_rates[ptn] = sum_rate / sum_lh;
        pattern_cat[ptn] = best;
    }
}

double RateHeterogeneity::relativeGradientTolerance(double tolerance) {
    double logl = phylo_tree->curScore;
    // A score that is not finite or lies below -1e300 is not usable as a scale, so the tree is
    // evaluated afresh.
    if (!std::isfinite(logl) || logl < -1e300)
        logl = phylo_tree->evaluateTree();
    // At a log-likelihood of -20000 a tolerance of 0.001 becomes 5e-8; for values under 1 in size
    // it stays 0.001.
    return tolerance / std::max(1.0, std::fabs(logl));
}

// Per-pattern and per-site quantities of the likelihood tree: per-pattern log-likelihoods with
// the rescaling corrected, per-category values and posteriors, the categories that carry 99%
// of each pattern's posterior, posterior state frequencies under a mixture, per-pattern
// maximum-likelihood rates, and the rows of the site-likelihood and site-rate outputs (their
// headers belong to the drivers that open those outputs).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <memory>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/alignedalloc.h"
#include "utils/sorting.h"
#include "utils/tools.h"

namespace {


// A mixture whose classes each carry every rate category (the kernel's classes are then
// mixture class times rate category, class-major).
bool unfused_mixture(PhyloTree &tree) {
    // A mixture model without a factory counts as unfused. The answer decides how wide a pattern's
    // row is in the code below: with 4 classes and 4 rates it holds 16 values unfused, but only 4
    // when each class is tied to one rate.
    ModelFactory *factory = tree.getModelFactory();
    return tree.getModel()->isMixture() && !(factory && factory->fused_mixture);
}

// Divides the n values by their sum.
void divide_by_sum(double *values, size_t n) {
    // The sum must not be zero: a row of zeros would turn into NaN values.
    double sum = 0.0;
    for (size_t i = 0; i < n; i++)
        sum += values[i];
    for (size_t i = 0; i < n; i++)
        values[i] /= sum;
}

// Frees an aligned buffer on leaving the scope.
struct AlignedBuffer {
    // At least one double is requested, so a count of zero still asks for a real block.
    explicit AlignedBuffer(size_t n) : data(aligned_alloc<double>(std::max<size_t>(n, 1))) {}
    ~AlignedBuffer() { free(data); }
    // A copy would share data, and both destructors would then free the same block.
    AlignedBuffer(const AlignedBuffer &) = delete;
    AlignedBuffer &operator=(const AlignedBuffer &) = delete;
    double *data;
};

} // namespace

// Gives the number of per-category values of a pattern for an output type, which is also the row
// stride of ptn_lh_cat once computePatternLhCat has folded it to that type. With 3 classes and 4
// rates, unfused, the rates give 4, the classes 3 and the combination 12. Zero means that there
// are no per-category values.
int PhyloTree::getNumLhCat(SiteLoglType wsl) {
    switch (wsl) {
    case WSL_NONE:
    case WSL_SITE:
        // site log-likelihoods only: no per-category values
        return 0;
    case WSL_RATECAT:
        return site_rate->getNDiscreteRate();
    case WSL_MIXTURE:
        return model->getNMixtures();
    case WSL_MIXTURE_RATECAT: {
        int ncat = site_rate->getNDiscreteRate();
        // In a fused model the rate count already covers the class and rate pairs, so only the
        // unfused case multiplies.
        if (unfused_mixture(*this))
            ncat *= model->getNMixtures();
        return ncat;
    }
    default:
        return 0;
    }
}

bool PhyloTree::hasInvariantSiteColumn(SiteLoglType wsl) {
    // The pointers are tested before the rate model is asked, and a true result tells writeSiteLh
    // that it may read ptn_invar_lh. Tree mixtures and the types without per-category values get
    // no such column.
    if (isTreeMix() || wsl == WSL_NONE || wsl == WSL_SITE || !site_rate || !ptn_invar_lh)
        return false;
    return site_rate->getPInvar() > 0.0;
}

// Evaluates the likelihood on the current branch and leaves ptn_lh_cat as one dense row per
// pattern, folded to the categories of wsl. Folding overwrites the finer values, so another output
// type needs a new call and cannot be derived from the folded buffer.
double PhyloTree::computePatternLhCat(SiteLoglType wsl) {
    // If no branch has been chosen yet, the branch at a leaf is taken. Both directions are stored,
    // because computePatternLikelihood reads the rescaling counts of both records.
    if (!current_it) {
        Node *leaf = findFirstFarLeaf(root, nullptr);
        current_it = static_cast<PhyloNeighbor *>(leaf->neighbors[0]);
        current_it_back = static_cast<PhyloNeighbor *>(current_it->node->findNeighbor(leaf));
    }
    double score = computeLikelihoodBranch(current_it, static_cast<PhyloNode *>(current_it_back->node), true);
    // The folding below addresses whole rows by pattern, so the interleaving by vector lanes has
    // to be undone first.
    transformPatternLhCat();
    if (model->isSiteSpecificModel() || !unfused_mixture(*this))
        return score;

    const size_t nptn = aln->getNPattern();
    const size_t nmix = model->getNMixtures();
    const size_t ncat = site_rate->getNRate();
    double *values = ptn_lh_cat;
    if (wsl == WSL_MIXTURE && ncat > 1) {
        // per class: the sum over its rate categories; packed in place, pattern by pattern
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            // Packing forward in place works because the write position never passes the read
            // position. With 3 classes and 4 rates, pattern 1 is read from index 12 and written
            // from index 3, which belonged to pattern 0 and has already been read.
            const double *in = values + ptn * nmix * ncat;
            for (size_t m = 0; m < nmix; m++) {
                double sum = 0.0;
                for (size_t c = 0; c < ncat; c++)
                    sum += in[m * ncat + c];
                values[ptn * nmix + m] = sum;
            }
        }
    } else if (wsl == WSL_RATECAT && nmix > 1) {
        // The row is walked in storage order with one running sum per rate, and copied out when
        // the pattern is done. With 2 classes and 3 rates, sums[1] collects in[1] and in[4].
        std::vector<double> sums(ncat);
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            const double *in = values + ptn * nmix * ncat;
            std::fill(sums.begin(), sums.end(), 0.0);
            for (size_t m = 0; m < nmix; m++)
                for (size_t c = 0; c < ncat; c++)
                    sums[c] += in[m * ncat + c];
            std::copy(sums.begin(), sums.end(), values + ptn * ncat);
        }
    }
    return score;
}

// ---- site-rate and mixture fits -------------------------------------------------------

double PhyloTree::categoryLikelihoods(CategoryKind kind, size_t ncat, std::vector<double> &lh_cat) {
    // The caller's ncat must equal the column count of the type requested here. The copy takes
    // nptn * ncat consecutive values, so a different count would misplace the rows after the
    // first.
    const double score = computePatternLhCat(kind == CategoryKind::SiteRates ? WSL_RATECAT : WSL_MIXTURE);
    const size_t nptn = aln->getNPattern();
    lh_cat.resize(nptn * ncat);
    copyPatternCategoryLikelihoods(lh_cat.data(), nptn, ncat);
    return score;
}

// Each posterior is multiplied by the pattern's frequency, so the output is in expected sites. For
// a frequency of 3, a row of 0.02 and 0.06 and an invariant part of 0.02, the total is 0.10, the
// factor 30 and the output 0.6 and 1.8. The remaining 0.6 sites belong to the invariable class.
void PhyloTree::categoryPosteriors(const std::vector<double> &lh_cat, size_t ncat, bool with_invariant,
                                   std::vector<double> &posteriors, double *class_sums) {
    const size_t nptn = aln->getNPattern();
    ASSERT(lh_cat.size() >= nptn * ncat);
    posteriors.resize(nptn * ncat);
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        const double *row = lh_cat.data() + ptn * ncat;
        double *out = posteriors.data() + ptn * ncat;
        double lk_ptn = with_invariant ? ptn_invar_lh[ptn] : 0.0;
        for (size_t c = 0; c < ncat; c++)
            lk_ptn += row[c];
        ASSERT(lk_ptn != 0.0);
        const double factor = ptn_freq[ptn] / lk_ptn;
        for (size_t c = 0; c < ncat; c++) {
            out[c] = row[c] * factor;
            // The sums are added to and not reset here, so the caller has to start them at zero. A
            // null pointer skips them.
            if (class_sums)
                class_sums[c] += out[c];
        }
    }
}

// Sums the same weighted posteriors over the patterns without storing them. Both outputs are
// optional and are added to, so the caller initialises them. The invariant part is in the
// denominator in either case, so ptn_invar_lh must exist even if no invariant count is wanted.
void PhyloTree::expectedSiteCounts(const std::vector<double> &lh_cat, size_t ncat, double *class_counts,
                                   double *invariant_count) {
    const size_t nptn = aln->getNPattern();
    ASSERT(lh_cat.size() >= nptn * ncat);
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        const double *row = lh_cat.data() + ptn * ncat;
        double lk_ptn = ptn_invar_lh[ptn];
        for (size_t c = 0; c < ncat; c++)
            lk_ptn += row[c];
        ASSERT(lk_ptn != 0.0);
        if (class_counts)
            for (size_t c = 0; c < ncat; c++)
                class_counts[c] += ptn_freq[ptn] * row[c] / lk_ptn;
        if (invariant_count)
            *invariant_count += ptn_freq[ptn] * ptn_invar_lh[ptn] / lk_ptn;
    }
}

void PhyloTree::invariantLikelihoods(std::vector<double> &lh_invar) {
    lh_invar.assign(ptn_invar_lh, ptn_invar_lh + aln->getNPattern());
}

// The stride allows the weights to be one column of a pattern-major table: with 4 columns, a
// pointer to column 2 and a stride of 4 read the table's entries 2, 6, 10 and so on.
void PhyloTree::setPatternWeights(const double *weights, size_t stride) {
    const size_t nptn = aln->getNPattern();
    for (size_t ptn = 0; ptn < nptn; ptn++)
        ptn_freq[ptn] = weights[ptn * stride];
    // This comes after the weights are written, because results computed with the old weights no
    // longer hold.
    parameterChanged(ModelChange::PatternWeights);
}

// Turns the vector kernel's layout into one row of K values per pattern. It must run once per
// evaluation: a second pass would scramble rows that are already in order. With a single lane both
// layouts are the same, hence the early return.
void PhyloTree::transformPatternLhCat() {
    const size_t V = vector_size;
    if (V <= 1)
        return;
    const size_t K = getNumLikelihoodClasses();
    const size_t nptn = aln->getNPattern();
    // Whole blocks are reordered, padding included: 10 patterns with 4 lanes round up to 12. The
    // buffer therefore needs room for the padded count times K values.
    const size_t padded = (nptn + V - 1) / V * V;
    // one block of V patterns at a time: from category-major lanes to pattern by pattern
    std::vector<double> block(K * V);
    for (size_t start = 0; start < padded; start += V) {
        double *values = ptn_lh_cat + start * K;
        std::copy(values, values + K * V, block.begin());
        // With K = 3 and V = 4, category 2 of lane 1 moves from index 9 to index 5. Source and
        // target cover the same range, which is why the values are read from the copy in block.
        for (size_t lane = 0; lane < V; lane++)
            for (size_t c = 0; c < K; c++)
                values[lane * K + c] = block[c * V + lane];
    }
}

// Writes the pattern log-likelihoods and, if ptn_lh_cat_out is given, the log-values per category.
// Without that buffer nothing is evaluated here, so current_it, its back record and ptn_lh must
// come from an earlier evaluation of the tree as it now stands. The argument cur_logl is not read.
void PhyloTree::computePatternLikelihood(double *out_lh, double *cur_logl, double *ptn_lh_cat_out, SiteLoglType wsl) {
    (void)cur_logl;
    const int ncat = getNumLhCat(wsl);
    if (ptn_lh_cat_out)
        computePatternLhCat(wsl);
    const size_t nptn = aln->getNPattern();
    // The records are read only after computePatternLhCat, which may just have chosen the branch.
    PhyloNeighbor *first = current_it, *second = current_it_back;
    ASSERT(first && second);

    // The per-pattern log-likelihoods.
    if (first->scaling_total + second->scaling_total >= 0.0) {
        std::copy(ptn_lh, ptn_lh + nptn, out_lh);
    } else {
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            double count = 0.0;
            for (PhyloNeighbor *record : {first, second})
                if (record->scaling_total != 0.0 && record->scale_count)
                    count += record->scale_count[ptn];
            out_lh[ptn] = ptn_lh[ptn] + count * LOG_RESCALE_STEP;
        }
    }
    if (!ptn_lh_cat_out || ncat == 0)
        return;

    // The per-category log-values. Only the inner side of a branch to a leaf is rescaled.
    PhyloNeighbor *inner = first, *other = second;
    // After the swap, a leaf at either end of the branch is on the other side, whose counts are
    // then left out.
    if (inner->node->isLeaf())
        std::swap(inner, other);
    const bool leaf_case = other->node->isLeaf();
    const uint16_t *inner_counts = inner->scale_count;
    const uint16_t *other_counts = leaf_case ? nullptr : other->scale_count;
    const size_t nclass = getNumLikelihoodClasses();
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        double count = 0.0;
        if (safe_numeric) {
            // The safe kernels leave every category relative to the pattern's smallest
            // per-category count (a larger count is already in the stored value).
            unsigned least = ~0u;
            // The search covers the kernel's classes even if the output is folded to fewer
            // columns, since the smallest count applies to the whole pattern. Counts of 1, 2 and 0
            // on one side and 0, 0 and 3 on the other add up to 1, 2 and 3, so count becomes 1.
            for (size_t c = 0; c < nclass; c++) {
                unsigned kc = (inner_counts ? inner_counts[ptn * nclass + c] : 0u) +
                              (other_counts ? other_counts[ptn * nclass + c] : 0u);
                least = std::min(least, kc);
            }
            count = least;
        } else {
            count = (inner_counts ? inner_counts[ptn] : 0u) + (other_counts ? other_counts[ptn] : 0u);
        }
        // The correction is added to the logarithm because undoing the rescaling on the likelihood
        // itself could leave the range of a double. A category with likelihood zero becomes minus
        // infinity.
        for (int c = 0; c < ncat; c++)
            ptn_lh_cat_out[ptn * ncat + c] = std::log(ptn_lh_cat[ptn * ncat + c]) + count * LOG_RESCALE_STEP;
    }
    // Under an ascertainment correction the pattern log-likelihoods are conditioned on the
    // pattern being observable; the categories are shares of them, conditioned the same way.
    if (model_factory && model_factory->asc_type != 0) {
        std::vector<double> log_observable;
        ascertainmentLogObservable(log_observable);
        for (size_t ptn = 0; ptn < nptn; ptn++)
            for (int c = 0; c < ncat; c++)
                ptn_lh_cat_out[ptn * ncat + c] -= log_observable[ptn];
    }
}

// Without a correction of either kind the result stays all zeros, so callers can subtract it
// unconditionally. The per-pattern form reads what the last branch evaluation left in ptn_lh, so
// it must follow that evaluation.
void PhyloTree::ascertainmentLogObservable(std::vector<double> &log_observable) {
    const size_t nptn = aln->getNPattern();
    log_observable.assign(nptn, 0.0);
    const KernelLayout layout = kernelLayout(vector_size);
    if (layout.asc_lewis) {
        log_observable.assign(nptn, lewis_log_observable);
    } else if (layout.asc_holder) {
        // the branch evaluation leaves each pattern's summed unobservable companions after the
        // padded observed patterns
        const double *unobserved = ptn_lh + layout.padded_count;
        // An unobservable share of 0.2 gives log 0.8, about -0.223, and subtracting that raises a
        // category's log-value by 0.223. The share has to stay below 1 for the logarithm to be
        // finite.
        for (size_t ptn = 0; ptn < nptn; ptn++)
            log_observable[ptn] = std::log(1.0 - unobserved[ptn]);
    }
}

// ---- what models, model selection and the simulator read of the per-pattern buffers

void PhyloTree::copyPatternWeights(double *weights) const {
    std::copy(ptn_freq, ptn_freq + aln->getNPattern(), weights);
}

void PhyloTree::copyPatternCategoryMasks(std::vector<uint64_t> &masks) const {
    // Bit c of a mask marks category c as one of those computePatternCategories kept for the
    // pattern. The copy is empty as long as no masks have been made.
    masks.assign(pattern_category_mask.begin(), pattern_category_mask.end());
}

// The values are copied as one flat block, so patterns and categories must describe the row layout
// that the last computePatternLhCat left behind.
void PhyloTree::copyPatternCategoryLikelihoods(double *values, size_t patterns, size_t categories) const {
    std::copy(ptn_lh_cat, ptn_lh_cat + patterns * categories, values);
}

// Both trees then work on the same buffer. The previous pointer is overwritten without being
// freed, so the borrowing tree must not hold a buffer of its own at this point.
void PhyloTree::borrowPatternCategoryBuffer(PhyloTree *owner) { ptn_lh_cat = owner->ptn_lh_cat; }

// Only the pointer is dropped; the memory stays with the tree that lent it.
void PhyloTree::returnPatternCategoryBuffer() { ptn_lh_cat = nullptr; }

void PhyloTree::keepBranchDerivatives() {
    // The block holds one padded row of pattern values per branch. It is allocated on the first
    // call and kept by later ones, so its size is that of the first call.
    if (!branch_ptn_df)
        branch_ptn_df = aligned_alloc<double>(static_cast<uint64_t>(branchNum) *
                                              getPaddedPatternCount(static_cast<size_t>(model->num_states)));
}

void PhyloTree::computeBranchDerivatives(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf) {
    // Clearing the flag keeps the derivatives from being taken from theta values that were
    // prepared for another branch.
    theta_computed = false;
    computeLikelihoodDerv(dad_branch, dad, df, ddf);
}

void PhyloTree::copyBranchDerivatives(int branch_id, double *pattern_df, size_t patterns, double &df,
                                      double &ddf) {
    // Rows are spaced by the padded count and not by patterns, so this stride must match the one
    // keepBranchDerivatives allocated with. Only the first patterns values of the row are copied.
    const size_t padded = getPaddedPatternCount(static_cast<size_t>(model->num_states));
    const double *source = branch_ptn_df + static_cast<size_t>(branch_id) * padded;
    std::copy(source, source + patterns, pattern_df);
    df = branch_df[branch_id];
    ddf = branch_ddf[branch_id];
}

// Turns each row into posterior shares. No rescaling correction is needed, because a factor common
// to a pattern's categories cancels in the division. The type must be one with categories,
// otherwise nothing is written.
void PhyloTree::computePatternProbabilityCategory(double *ptn_prob_cat, SiteLoglType wsl) {
    const size_t ncat = getNumLhCat(wsl);
    computePatternLhCat(wsl);
    const size_t nptn = aln->getNPattern();
    std::copy(ptn_lh_cat, ptn_lh_cat + nptn * ncat, ptn_prob_cat);
    for (size_t ptn = 0; ptn < nptn; ptn++)
        divide_by_sum(ptn_prob_cat + ptn * ncat, ncat);
}

// Takes the heaviest categories of each pattern until their posterior passes 0.99, marks them in
// the pattern's mask and returns the largest number taken for one pattern. The categories are the
// mixture classes of an unfused mixture, and the rates otherwise.
int PhyloTree::computePatternCategories(IntVector *pattern_ncat) {
    if (kernel_level != LK_X86)
        computePatternLhCat(WSL_MIXTURE_RATECAT);
    const size_t ncat = site_rate->getNRate();
    const size_t nmixture = model->getNMixtures();
    // Each category is one bit of a 64-bit mask, so its number must be a valid shift distance.
    ASSERT(ncat < sizeof(uint64_t)*8 && nmixture < sizeof(uint64_t)*8);
    const size_t nrate = ncat;
    const bool unfused = unfused_mixture(*this);
    const size_t nweight = unfused ? nmixture : nrate;
    const size_t nptn = aln->getNPattern();
    if (pattern_ncat)
        pattern_ncat->resize(nptn);
    if (pattern_category_mask.empty())
        pattern_category_mask.resize(nptn, 0);

    const size_t stride = unfused ? nmixture * nrate : nrate;
    std::vector<double> weights(nweight);
    std::vector<int> order(nweight);
    int most = 0;
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        const double *values = ptn_lh_cat + ptn * stride;
        for (size_t c = 0; c < nweight; c++) {
            double w = 0.0;
            // An unfused class is weighed by the sum over its rate categories, which lie next to
            // each other in the row.
            if (unfused)
                for (size_t r = 0; r < nrate; r++)
                    w += values[c * nrate + r];
            else
                w = values[c];
            weights[c] = w;
        }
        divide_by_sum(weights.data(), nweight);
        // decreasing weight: sort the negated weights, the category numbers carried along
        for (size_t c = 0; c < nweight; c++) {
            weights[c] = -weights[c];
            order[c] = static_cast<int>(c);
        }
        quicksort(weights.data(), 0, static_cast<int>(nweight) - 1, order.data());
        double taken_weight = 0.0;
        int taken = 0;
        // Weights of 0.095, 0.6, 0.005 and 0.3 give the order 1, 3, 0, 2. The running total is
        // 0.6, 0.9 and then 0.995, so three categories are taken and bits 1, 3 and 0 are set.
        while (taken < static_cast<int>(nweight) && !(taken_weight > 0.99)) {
            pattern_category_mask[ptn] |= uint64_t(1) << order[taken];
            // The weights are still negated from the sort, so subtracting one increases the total.
            taken_weight -= weights[taken];
            taken++;
        }
        if (pattern_ncat)
            (*pattern_ncat)[ptn] = taken;
        most = std::max(most, taken);
        if (verbose_mode >= VB_MED) {
            std::cout << ptn << "\t" << static_cast<int>(ptn_freq[ptn]) << "\t" << taken << "\t" << order[0];
            for (int i = 0; i < taken; i++)
                std::cout << "\t" << order[i] << "\t" << -weights[i];
            std::cout << std::endl;
        }
    }
    return most;
}

void PhyloTree::computePatternStateFreq(double *ptn_state_freq) {
    const int mode = likelihoodSettings().print_site_state_freq;
    if (!model->isMixture()) {
        // a user can ask for these outputs with any model: refuse it instead of aborting
        if (mode == 2)
            outError("Option -fmax (--freq-max) needs a mixture model");
        outError("Option -wsf needs a mixture model");
    }
    computePatternLhCat(WSL_MIXTURE);
    const size_t nmix = model->getNMixtures();
    const size_t nstates = aln->num_states;
    const size_t nptn = aln->getNPattern();
    std::vector<double> class_freq(nmix * nstates);
    // The frequencies are fetched once into a class-major table, so the pattern loops need no
    // calls into the model.
    for (size_t m = 0; m < nmix; m++)
        model->getMixtureClass(static_cast<int>(m))->getStateFrequency(class_freq.data() + m * nstates);
    if (mode == 1) {
        std::cout << "Computing posterior mean site frequencies...." << std::endl;
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            // The row is normalised in place: afterwards ptn_lh_cat holds posteriors, and code
            // that needs the likelihoods has to compute them again.
            double *post = ptn_lh_cat + ptn * nmix;
            divide_by_sum(post, nmix);
            double *out = ptn_state_freq + ptn * nstates;
            std::fill(out, out + nstates, 0.0);
            // With posteriors of 0.25 and 0.75 and class frequencies of 0.4 and 0.2 for a state,
            // the mean is 0.1 + 0.15 = 0.25.
            for (size_t m = 0; m < nmix; m++)
                for (size_t x = 0; x < nstates; x++)
                    out[x] += post[m] * class_freq[m * nstates + x];
        }
    } else if (mode == 2) {
        std::cout << "Computing posterior max site frequencies...." << std::endl;
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            const double *values = ptn_lh_cat + ptn * nmix;
            // Dividing by the row's sum would not change which class is largest, so the plain
            // likelihoods are compared. On a tie the strict comparison keeps the lower class
            // number.
            size_t best = 0;
            for (size_t m = 1; m < nmix; m++)
                if (values[m] > values[best])
                    best = m;
            std::copy(class_freq.begin() + best * nstates, class_freq.begin() + (best + 1) * nstates,
                      ptn_state_freq + ptn * nstates);
        }
    }
}

// The type is settled first because it fixes the number of columns, the buffer size and whether an
// invariable column follows. The values are computed once per pattern and then looked up for each
// site.
void PhyloTree::writeSiteLh(std::ostream &out, SiteLoglType wsl, int partid) {
    // The output type the model supports (site log-likelihoods alone need no category).
    if (isTreeMix()) {
        wsl = WSL_TREE_MIXTURE;
    } else if (wsl != WSL_NONE && wsl != WSL_SITE) {
        if (model->isMixture()) {
            ModelFactory *factory = getModelFactory();
            if (wsl == WSL_MIXTURE_RATECAT && factory && factory->fused_mixture) {
                outWarning("-wslmr is not suitable for fused mixture model, switch now to -wslm");
                wsl = WSL_MIXTURE;
            }
        } else if (wsl != WSL_RATECAT) {
            outWarning("Switch now to '-wslr' as it is the only option for non-mixture model");
            wsl = WSL_RATECAT;
        }
    }
    // The values.
    const size_t ncat = getNumLhCat(wsl);
    const size_t nptn = aln->getNPattern();
    // This local buffer hides the member ptn_lh for the rest of the method, whereas ptn_invar_lh
    // further down is the member.
    AlignedBuffer ptn_lh(get_safe_upper_limit(nptn));
    AlignedBuffer ptn_lh_cat_log(get_safe_upper_limit(nptn) * std::max<size_t>(ncat, 1));
    computeWeightedPatternLhCat(ptn_lh.data, ptn_lh_cat_log.data, wsl);
    // The invariable class is a category of its own, outside those of the rates and classes.
    const bool invariant = hasInvariantSiteColumn(wsl);
    std::vector<double> log_observable;
    if (invariant)
        ascertainmentLogObservable(log_observable);
    // One row per site.
    const size_t nsite = aln->site_to_pattern.size();
    for (size_t site = 0; site < nsite; site++) {
        const int ptn = aln->site_to_pattern[site];
        if (partid >= 0)
            out << partid << "\t";
        out << site + 1 << "\t" << ptn_lh.data[ptn];
        for (size_t c = 0; c < ncat; c++)
            out << "\t" << ptn_lh_cat_log.data[ptn * ncat + c];
        // The invariable column is conditioned on observability like the others, so that the
        // columns of a row stay comparable. A pattern with an invariant likelihood of zero prints
        // minus infinity.
        if (invariant)
            out << "\t" << std::log(ptn_invar_lh[ptn]) - log_observable[ptn];
        out << std::endl;
    }
}

void PhyloTree::writeSiteRates(std::ostream &out, bool bayes, int partid) {
    DoubleVector pattern_rates;
    IntVector pattern_cat;
    int ncategory = 1;
    // The rate model can supply categories along with the rates. The fit by optimizePatternRates
    // supplies rates only, so pattern_cat stays empty and the rows end after the rate.
    if (bayes)
        ncategory = site_rate->computePatternRates(pattern_rates, pattern_cat);
    else
        optimizePatternRates(pattern_rates);
    if (pattern_rates.empty())
        return;
    // These settings remain on the caller's stream after the method returns.
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(5);
    const bool with_invar = site_rate->getPInvar() != 0.0;
    std::vector<int> counts(std::max(ncategory, 1), 0);
    const size_t nsite = aln->site_to_pattern.size();
    for (size_t site = 0; site < nsite; site++) {
        const int ptn = aln->site_to_pattern[site];
        if (partid >= 0)
            out << partid << "\t";
        out << site + 1 << "\t";
        if (pattern_rates[ptn] >= 100.0)
            out << "100.0";
        else
            out << pattern_rates[ptn];
        if (!pattern_cat.empty()) {
            const int cat = pattern_cat[ptn];
            int printed;
            double cat_rate;
            // With invariable sites, category 0 is the invariable class and the rates start at 1:
            // category 2 prints as 2 with getRate(1). Without them the numbering is shifted for
            // output only: category 2 prints as 3 with getRate(2).
            if (with_invar) {
                printed = cat;
                cat_rate = cat == 0 ? 0.0 : site_rate->getRate(cat - 1);
            } else {
                printed = cat + 1;
                cat_rate = site_rate->getRate(cat);
            }
            out << "\t" << printed << "\t" << cat_rate;
            // Counting is per site, so a pattern found at five sites adds five. The range test
            // keeps a category number outside the table from writing past it.
            if (cat >= 0 && cat < static_cast<int>(counts.size()))
                counts[cat]++;
        }
        out << std::endl;
    }
    if (bayes) {
        std::cout << "Empirical proportions for each category:";
        for (int count : counts)
            std::cout << " " << static_cast<double>(count) / nsite;
        std::cout << std::endl;
    }
}

// Fits the rate of each pattern as the scaling of the whole tree for an alignment that holds just
// this pattern. Each iteration works on its own tree and alignment and writes only its own element
// of pattern_rates.
void PhyloTree::optimizePatternRates(DoubleVector &pattern_rates) {
    const int nptn = aln->getNPattern();
    // Only new entries are set to 1.0; rates the caller passes in are kept as starting points.
    pattern_rates.resize(nptn, 1.0);
#pragma omp parallel for schedule(static)
    for (int ptn = 0; ptn < nptn; ptn++) {
        std::unique_ptr<Alignment> pattern_aln(new Alignment);
        IntVector ptn_id(1, ptn);
        pattern_aln->extractPatterns(aln, ptn_id);
        std::unique_ptr<PhyloTree> tree(new PhyloTree);
        tree->copyPhyloTree(this);
        tree->setParams(params);
        tree->setAlignment(pattern_aln.get());
        tree->prepareToComputeDistances();
        tree->setLikelihoodKernel(kernel_level);
        tree->setNumThreads(1);
        tree->setModelFactory(model_factory);
        double rate = pattern_rates[ptn];
        // the search starts from the pattern's current rate: the lengths must carry it
        if (rate != 1.0)
            tree->scaleLength(rate);
        tree->optimizeTreeLengthScaling(1e-6, rate, 100, 1e-4);
        pattern_rates[ptn] = rate;
        // The model factory belongs to this tree and is lent to each of the temporary ones, so it
        // is detached before the temporary tree is destroyed.
        tree->setModelFactory(nullptr);
        tree->doneComputingDistances();
        tree.reset();
    }
}

/*
 * Gives sites their own mixture class and evolutionary rate and evolves sequences with both.
 * Before a walk, initVariablesRateHeterogeneity draws the classes, then root states that fit them,
 * then the rates, into arrays indexed by absolute site. Each branch then reads those arrays,
 * drawing either from a cache of accumulated matrices per class and rate category or from one
 * matrix row computed for the site. Insertions splice new entries into the same arrays, which must
 * stay aligned with the sequence. When an input alignment is mimicked, classes, rates and
 * frequencies can come from posterior tables by pattern, reached through site_to_patternID, built
 * on first use and partly freed when no indels can need them again.
 */
#include "simulator/kelvarulatorheterogeneity.h"

#include <cmath>
#include <string>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelmarkov.h"
#include "model/modelsubst.h"
#include "model/ratecontinuousgamma.h"
#include "model/rateheterogeneity.h"
#include "simulator/kelvarsettings.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/node.h"
#include "utils/distributions.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {
// Above this many rate categories a cache of one matrix per category costs more than a row
// per site.
const int MAX_CACHED_RATE_CATS = 100;
} // namespace

// Shares the tree of the simulator it is built from. rate_heterogeneity is the tree's own rate
// object, not a copy, so the setProp calls in getSiteSpecificRatesDiscrete change the model that
// the tree holds.
KelvarulatorHeterogeneity::KelvarulatorHeterogeneity(Kelvarulator *simulator) {
    copyFrom(*simulator);
    rate_heterogeneity = tree->getRate();
}

KelvarulatorHeterogeneityInvar::KelvarulatorHeterogeneityInvar(Kelvarulator *simulator, double proportion)
    : KelvarulatorHeterogeneity(simulator) {
    // Read by the continuous Gamma draw of this class; the discrete draws take the invariant share
    // from getPInvar() of the rate model instead.
    invariant_proportion = proportion;
}

// The order of the three steps matters: the root states of a mixture are drawn from the
// frequencies of the site's class, and a fused mixture takes its rate category from the class, so
// the class index has to exist before both.
void KelvarulatorHeterogeneity::initVariablesRateHeterogeneity(int sequence_length, bool from_set_up) {
    intializeSiteSpecificModelIndex(sequence_length, site_specific_model_index, site_to_patternID);
    ModelSubst *model = tree->getModel();
    // The root is redrawn only on the set-up call and only when no reference root was given;
    // otherwise the root sequence already in the tree stays. Without a mixture a single frequency
    // vector serves all sites, so nothing has to be redrawn here.
    if (from_set_up && model->isMixture() && settings->root_ref_seq_aln.empty()) {
        // every root state must fit the frequencies of its site's class (or pattern)
        tree->root->sequence->sequence_chunks.resize(1);
        tree->root->sequence->sequence_chunks[0] =
            posteriorMeanFrequencies()
                ? regenerateSequenceMixtureModelPosteriorMean(expected_num_sites, site_to_patternID)
                : regenerateSequenceMixtureModel(expected_num_sites, site_specific_model_index);
    }
    // Passes the class index just drawn, because a fused mixture copies it into the rate index.
    getSiteSpecificRates(site_specific_rate_index, site_specific_rates, site_specific_model_index, sequence_length,
                         site_to_patternID);
}

// True when an input is mimicked under a mixture whose classes share one exchange matrix and the
// stationarity mode is 0. Sites then use the posterior frequencies of their pattern in place of
// the class frequencies, which also rules out the matrix cache: the transition matrix then depends
// on the pattern and not just on class and category.
bool KelvarulatorHeterogeneity::posteriorMeanFrequencies() const {
    ModelSubst *model = tree->getModel();
    return settings->kelvar_inference_mode && model->isMixture() && model->isMixtureSameQ() &&
           settings->kelvar_stationarity_heterogeneity == 0;
}

// A tree without a model factory counts as not continuous.
bool KelvarulatorHeterogeneity::continuousGamma() const {
    return tree->getModelFactory() && tree->getModelFactory()->continuous_gamma;
}

MinimalStandardEngine &KelvarulatorHeterogeneity::rateGenerator() {
    if (!generator_vec.empty())
        return generator_vec[0];
    // The remainder plus 1 lies in 1 to 2147483646, the seeds a minimal standard generator
    // accepts; 0 would leave it stuck at 0. A run seed of 0 gives 1, and a negative one wraps to a
    // large unsigned number first and still lands in the range.
    fallback_generator.seed(static_cast<uint64_t>(settings->ran_seed) % 2147483646 + 1);
    return fallback_generator;
}

// Under heterotachy a branch has one length per category, so a single leaving rate per site and a
// single branch length cannot describe its events.
bool KelvarulatorHeterogeneity::simulatesSubstitutionsByEvents() const {
    // a mixture goes event by event too: every site leaves its state at the rate of its own class
    return !rate_heterogeneity->isHeterotachy();
}

// Works on one chunk: i counts within the chunk, while classes and rates are looked up by the
// absolute site segment_start + i. Gaps keep the 0 set by the assign, so they add nothing to the
// total.
void KelvarulatorHeterogeneity::initVariables4RateMatrix(int segment_start, double &total_sub_rate, int &num_gaps,
                                                         std::vector<double> &sub_rate_by_site,
                                                         std::vector<uint16_t> &sequence) {
    total_sub_rate = 0;
    num_gaps = 0;
    sub_rate_by_site.assign(sequence.size(), 0.0);
    for (size_t i = 0; i < sequence.size(); i++) {
        if (sequence[i] == static_cast<uint16_t>(STATE_UNKNOWN)) {
            num_gaps++;
            continue;
        }
        int site = segment_start + static_cast<int>(i);
        // classOffset selects the block of leaving rates of the site's class and the state selects
        // the entry in it. A leaving rate of 0.9 at a site of rate 2 gives 1.8; a site of rate 0
        // gives 0 and cannot change.
        double rate = sub_rates[classOffset(site) + sequence[i]] * site_specific_rates[site];
        sub_rate_by_site[i] = rate;
        total_sub_rate += rate;
    }
}

// Draws classes, states and rates for the n inserted sites and splices each array at the same
// position as the sequence. With position 3 and n 2, the old site 3 becomes site 5 in all of them;
// leaving one array out would shift every later site onto its neighbour's class or rate.
void KelvarulatorHeterogeneity::insertNewSequenceForInsertionEvent(std::vector<uint16_t> &sequence, int position,
                                                                   std::vector<uint16_t> &new_sequence) {
    // The incoming new_sequence sets the length of the insertion. Its states are kept without a
    // mixture and replaced below with one.
    int n = static_cast<int>(new_sequence.size());
    std::vector<int16_t> model_index, rate_index;
    std::vector<double> rates;
    std::vector<int> ids;
    // A mixture's classes are drawn from the posterior of a pattern when mimicking an input
    // alignment, whatever the two modes say, so its inserted sites always copy a pattern.
    if (settings->kelvar_inference_mode && !site_to_patternID.empty() &&
        (settings->kelvar_rate_heterogeneity != 2 || settings->kelvar_stationarity_heterogeneity != 2 ||
         tree->getModel()->isMixture())) {
        // inserted sites copy the patterns of random existing sites
        for (int i = 0; i < n; i++)
            ids.push_back(site_to_patternID[random_int(static_cast<int>(site_to_patternID.size()))]);
        // The ids were all drawn before the array grows, so a new site copies the pattern of a
        // site that existed before this event.
        site_to_patternID.insert(site_to_patternID.begin() + position, ids.begin(), ids.end());
    }
    intializeSiteSpecificModelIndex(n, model_index, ids);
    // States of a mixture have to fit the class or the pattern of each new site, so the caller's
    // states are discarded. This needs model_index and ids to be filled already.
    if (tree->getModel()->isMixture())
        new_sequence = posteriorMeanFrequencies() ? regenerateSequenceMixtureModelPosteriorMean(n, ids)
                                                  : regenerateSequenceMixtureModel(n, model_index);
    getSiteSpecificRates(rate_index, rates, model_index, n, ids);
    site_specific_model_index.insert(site_specific_model_index.begin() + position, model_index.begin(),
                                     model_index.end());
    site_specific_rate_index.insert(site_specific_rate_index.begin() + position, rate_index.begin(),
                                    rate_index.end());
    site_specific_rates.insert(site_specific_rates.begin() + position, rates.begin(), rates.end());
    // The base method handles the sequence itself, with the states as they now stand in
    // new_sequence.
    Kelvarulator::insertNewSequenceForInsertionEvent(sequence, position, new_sequence);
}

void KelvarulatorHeterogeneity::intializeSiteSpecificModelIndex(int sequence_length,
                                                                std::vector<int16_t> &model_index,
                                                                const std::vector<int> &pattern_ids) {
    // Class 0 for every site is the final answer without a mixture, so code that indexes by class
    // needs no special case.
    model_index.assign(sequence_length, 0);
    ModelSubst *model = tree->getModel();
    if (!model->isMixture())
        return;
    // Mimicking an input draws each class from the posterior of the site's pattern, so pattern_ids
    // must then cover all sequence_length sites. Otherwise the classes come from the mixture
    // weights alone.
    if (settings->kelvar_inference_mode) {
        intSiteSpecificModelIndexPosteriorProb(sequence_length, model_index, pattern_ids);
        return;
    }
    int m = model->getNMixtures();
    mixture_accumulated_weight.assign(m, 0.0);
    mixture_max_weight_pos = 0;
    bool fused = model->isFused();
    double p = tree->getRate()->getPInvar();
    for (int c = 0; c < m; c++) {
        // In a fused mixture class c is also rate category c, and its share excludes the invariant
        // sites. Dividing by 1 - p turns the shares into weights that sum to 1: with p = 0.2,
        // shares 0.4 and 0.4 become 0.5 and 0.5. The invariant sites are drawn separately in
        // getSiteSpecificRates.
        double weight = fused ? tree->getRate()->getProp(c) / (1 - p) : model->getMixtureWeight(c);
        mixture_accumulated_weight[c] = weight;
        // The heaviest class is found on the plain weights, before they become running sums, in
        // which the last entry would be the largest whatever the weights were.
        if (weight > mixture_accumulated_weight[mixture_max_weight_pos])
            mixture_max_weight_pos = c;
    }
    // The last running sum is forced to 1, so that rounding cannot leave a draw without a class.
    convertProMatrixIntoAccumulatedProMatrix(mixture_accumulated_weight.data(), 1, m, true);
    for (int i = 0; i < sequence_length; i++)
        model_index[i] = static_cast<int16_t>(getRandomItemWithAccumulatedProbMatrixMaxProbFirst(
            mixture_accumulated_weight.data(), 0, m, mixture_max_weight_pos, nullptr));
    // The accumulated weights are kept only when substitutions draw their class anew. Swapping
    // with an empty vector gives the memory back, which clear() need not do.
    if (!settings->kelvar_mixture_at_sub_level)
        std::vector<double>().swap(mixture_accumulated_weight);
}

// Fills two tables with one row per input pattern: plain state frequencies, and class
// probabilities as running sums. The filled ptn_state_freq marks the work as done, so later calls
// return at once.
void KelvarulatorHeterogeneity::extractPatternPosteriorFreqsAndModelProb() {
    if (!ptn_state_freq.empty())
        return;
    ModelSubst *model = tree->getModel();
    size_t num_patterns = static_cast<size_t>(tree->aln->getNPattern());
    size_t m = static_cast<size_t>(model->getNMixtures());
    size_t s = static_cast<size_t>(tree->aln->num_states);
    if (static_cast<int>(s) != max_num_states)
        outError("Internal error: posterior frequencies of a mixture with another number of states");
    ptn_state_freq.assign(num_patterns * s, 0.0);
    // the tree computes posterior frequencies only while its settings ask for them
    Params &tree_settings = tree->params ? *tree->params : *tree_params;
    // The record is shared with the tree, so the old value is put back right after the one call
    // that needs the switch.
    int saved = tree_settings.print_site_state_freq;
    tree_settings.print_site_state_freq = 1;
    tree->computePatternStateFreq(ptn_state_freq.data());
    tree_settings.print_site_state_freq = saved;
    // the likelihood left the normalised posterior class probabilities of every pattern
    ptn_model_dis.resize(num_patterns * m);
    // Has to follow computePatternStateFreq, since it copies what that computation left in the
    // tree. Row p starts at p * m and is accumulated on its own, ready for a binary search.
    tree->copyPatternCategoryLikelihoods(ptn_model_dis.data(), num_patterns, m);
    convertProMatrixIntoAccumulatedProMatrix(ptn_model_dis.data(), static_cast<int>(num_patterns),
                                             static_cast<int>(m), true);
}

// Draws a class for each site from the row of the pattern it copies. A missing or out-of-range
// pattern id is an error and not a default class.
void KelvarulatorHeterogeneity::intSiteSpecificModelIndexPosteriorProb(int sequence_length,
                                                                       std::vector<int16_t> &model_index,
                                                                       const std::vector<int> &pattern_ids) {
    int m = tree->getModel()->getNMixtures();
    // Keeps the division that yields num_patterns from dividing by zero.
    if (m < 1)
        m = 1;
    extractPatternPosteriorFreqsAndModelProb();
    if (static_cast<int>(pattern_ids.size()) < sequence_length)
        outError("Internal error: a simulated site copies no input pattern");
    int num_patterns = static_cast<int>(ptn_model_dis.size() / m);
    for (int i = 0; i < sequence_length; i++) {
        if (pattern_ids[i] < 0 || pattern_ids[i] >= num_patterns)
            outError("Internal error: a simulated site copies an unknown input pattern");
        // The search returns an absolute index, so the row start is subtracted again. With m = 3
        // and pattern 4 the row covers 12 to 14; if it holds 0.2, 0.7, 1, a draw of 0.5 finds 13,
        // which is class 1.
        int row = pattern_ids[i] * m;
        model_index[i] = static_cast<int16_t>(
            binarysearchItemWithAccumulatedProbabilityMatrix(ptn_model_dis.data(), random_double(), row, row + m - 1,
                                                             row) -
            row);
    }
    // With indels the table stays, because inserted sites draw their classes from it too.
    if (!indelsOn())
        std::vector<double>().swap(ptn_model_dis);
}

// Draws one state per site from the posterior mean frequencies of the pattern it copies. The class
// of the site plays no part, so only pattern_ids is needed.
std::vector<uint16_t>
KelvarulatorHeterogeneity::regenerateSequenceMixtureModelPosteriorMean(int length,
                                                                       const std::vector<int> &pattern_ids) {
    if (settings->kelvar_stationarity_heterogeneity != 0)
        outError("Internal error: tree->settings->kelvar_stationarity_heterogeneity == POSTERIOR_MEAN");
    extractPatternPosteriorFreqsAndModelProb();
    int s = max_num_states;
    if (ptn_accumulated_state_freq.empty()) {
        // Accumulates a copy, because estimateStateFromOriginalTransMatrix needs the plain
        // frequencies in ptn_state_freq to set them on a class model.
        ptn_accumulated_state_freq = ptn_state_freq;
        convertProMatrixIntoAccumulatedProMatrix(ptn_accumulated_state_freq.data(),
                                                 static_cast<int>(ptn_state_freq.size() / s), s, true);
    }
    if (static_cast<int>(pattern_ids.size()) < length)
        outError("Internal error: a simulated site copies no input pattern");
    int num_patterns = static_cast<int>(ptn_accumulated_state_freq.size() / s);
    std::vector<uint16_t> states(length);
    for (int j = 0; j < length; j++) {
        if (pattern_ids[j] < 0 || pattern_ids[j] >= num_patterns)
            outError("Internal error: a simulated site copies an unknown input pattern");
        int row = pattern_ids[j] * s;
        states[j] = static_cast<uint16_t>(binarysearchItemWithAccumulatedProbabilityMatrix(
                                              ptn_accumulated_state_freq.data(), random_double(), row, row + s - 1,
                                              row) -
                                          row);
    }
    // The running sums can be rebuilt from ptn_state_freq, which is kept.
    if (!indelsOn())
        std::vector<double>().swap(ptn_accumulated_state_freq);
    return states;
}

// Fills only the rates; there is no category behind a continuous rate, which is why such sites go
// through the path that computes a matrix row per site.
void KelvarulatorHeterogeneity::getSiteSpecificRatesContinuousGamma(std::vector<double> &rates, int sequence_length,
                                                                    MinimalStandardEngine &generator) {
    RateContinuousGamma gamma(rate_heterogeneity->getGammaShape());
    gamma.getSiteSpecificRates(rates, sequence_length, generator);
}

// Differs from the base method only in the sampler, which also receives invariant_proportion.
void KelvarulatorHeterogeneityInvar::getSiteSpecificRatesContinuousGamma(std::vector<double> &rates,
                                                                         int sequence_length,
                                                                         MinimalStandardEngine &generator) {
    RateContinuousGammaInvar gamma(rate_heterogeneity->getGammaShape(), invariant_proportion);
    gamma.getSiteSpecificRates(rates, sequence_length, generator);
}

// Picks the source of the rates in a fixed order: fused mixture, no rate model, continuous Gamma,
// posterior of the input pattern, then discrete categories. Where categories exist, a site ends
// with either a category and its rate, or RATE_ZERO_INDEX and rate 0.
void KelvarulatorHeterogeneity::getSiteSpecificRates(std::vector<int16_t> &rate_index, std::vector<double> &rates,
                                                     std::vector<int16_t> &model_index, int sequence_length,
                                                     const std::vector<int> &pattern_ids) {
    // resize gives a value only to entries it adds. Where a branch below leaves rate_index alone,
    // its content is no category and only rates may be used.
    rate_index.resize(sequence_length, 0);
    rates.resize(sequence_length, 1.0);
    ModelSubst *model = tree->getModel();
    if (model->isMixture() && model->isFused()) {
        double p = rate_heterogeneity->getPInvar();
        for (int i = 0; i < sequence_length; i++) {
            // The invariant share is drawn first, on its own: with p = 0.2, a draw of 0.15 makes
            // the site invariant whatever its class.
            if (random_double() <= p) {
                rate_index[i] = static_cast<int16_t>(RATE_ZERO_INDEX);
                rates[i] = 0;
            } else {
                // Rate category and class are the same number here. The matrix cache relies on
                // this, as it computes only the blocks where the two agree.
                rate_index[i] = model_index[i];
                rates[i] = rate_heterogeneity->getRate(model_index[i]);
            }
        }
        return;
    }
    std::string name = tree->getRateName();
    if (name.empty()) {
        for (int i = 0; i < sequence_length; i++) {
            rates[i] = 1.0;
            rate_index[i] = RATE_ONE_INDEX;
        }
        return;
    }
    // Has to come before the discrete draw, which would pick categories where continuous rates are
    // wanted.
    if (name.find("+G") != std::string::npos && continuousGamma()) {
        getSiteSpecificRatesContinuousGamma(rates, sequence_length, rateGenerator());
        return;
    }
    if (apply_pos_rate_heterogeneity)
        getSiteSpecificPosteriorRateHeterogeneity(rate_index, rates, sequence_length, pattern_ids);
    else
        getSiteSpecificRatesDiscrete(rate_index, rates, sequence_length);
}

// Mode 0 gives a site the posterior mean rate of its pattern and leaves rate_index untouched;
// other modes draw a category from the pattern's posterior. The ids are checked up front so that
// both loops can index the tables directly.
void KelvarulatorHeterogeneity::getSiteSpecificPosteriorRateHeterogeneity(std::vector<int16_t> &rate_index,
                                                                          std::vector<double> &rates,
                                                                          int sequence_length,
                                                                          const std::vector<int> &pattern_ids) {
    if (pattern_rates.empty())
        extractPatternPosteriorRates();
    int num_patterns = static_cast<int>(pattern_rates.size());
    if (static_cast<int>(pattern_ids.size()) < sequence_length)
        outError("Internal error: a simulated site copies no input pattern");
    for (int i = 0; i < sequence_length; i++)
        if (pattern_ids[i] < 0 || pattern_ids[i] >= num_patterns)
            outError("Internal error: a simulated site copies an unknown input pattern");
    if (settings->kelvar_rate_heterogeneity == 0) {
        for (int i = 0; i < sequence_length; i++)
            rates[i] = pattern_rates[pattern_ids[i]];
        return;
    }
    int k_count = rate_heterogeneity->getNDiscreteRate();
    if (ptn_rate_dis.empty()) {
        // each row cumulative, its end scaled to the share of variable sites
        double variable = 1 - rate_heterogeneity->getPInvar();
        // Works on a copy so that pattern_rate_lh survives for a later rebuild. Likelihoods 1 and
        // 3 with an invariant share of 0.2 become running sums 1 and 4, the scale is 0.8 / 4 =
        // 0.2, and the row ends as 0.2, 0.8.
        ptn_rate_dis = pattern_rate_lh;
        for (int p = 0; p < num_patterns; p++) {
            double *row = &ptn_rate_dis[static_cast<size_t>(p) * k_count];
            for (int k = 1; k < k_count; k++)
                row[k] += row[k - 1];
            // A row whose likelihoods sum to 0 gets scale 0 in place of a division by zero; a
            // positive draw then passes all its entries and the site gets rate 0.
            double scale = row[k_count - 1] > 0 ? variable / row[k_count - 1] : 0;
            for (int k = 0; k < k_count; k++)
                row[k] *= scale;
        }
    }
    for (int i = 0; i < sequence_length; i++) {
        const double *row = &ptn_rate_dis[static_cast<size_t>(pattern_ids[i]) * k_count];
        double u = random_double();
        int k = 0;
        // Stops at the first running sum that reaches u. In a row 0.2, 0.8, a draw of 0.5 gives
        // category 1, while 0.9 passes the end and makes the site invariant.
        while (k < k_count && u > row[k])
            k++;
        if (k == k_count) {
            rate_index[i] = static_cast<int16_t>(RATE_ZERO_INDEX);
            rates[i] = 0;
        } else {
            rate_index[i] = static_cast<int16_t>(k);
            rates[i] = rate_heterogeneity->getRate(k);
        }
    }
    // rebuilt from the kept likelihoods should inserted sites need it again
    if (!indelsOn())
        std::vector<double>().swap(ptn_rate_dis);
}

// Draws a category for each site by its proportion. What the proportions lack to 1 is the
// invariant share, so one draw decides both the category and whether the site varies.
void KelvarulatorHeterogeneity::getSiteSpecificRatesDiscrete(std::vector<int16_t> &rate_index,
                                                             std::vector<double> &rates, int sequence_length) {
    int k_count = rate_heterogeneity->getNDiscreteRate();
    std::vector<double> w(k_count);
    int top = 0;
    for (int k = 0; k < k_count; k++) {
        w[k] = rate_heterogeneity->getProp(k);
        // Taken from the plain proportions, before they are accumulated. It is the category the
        // draw tests first, which saves comparisons without changing the probabilities.
        if (w[k] > w[top])
            top = k;
    }
    // The last sum is deliberately not forced to 1. With proportions 0.4 and 0.4 the row is 0.4,
    // 0.8, and a draw of 0.9 lies above it, returns -1 and gives an invariant site.
    convertProMatrixIntoAccumulatedProMatrix(w.data(), 1, k_count, false);
    double p = rate_heterogeneity->getPInvar();
    if (w[k_count - 1] + p < 1) {
        outWarning("Normalizing weights of rate categories so that sum of them is 1!");
        double f = 1 / (w[k_count - 1] + p);
        for (int k = 0; k < k_count - 1; k++) {
            w[k] *= f;
            // w holds running sums, so a category's proportion is the difference of two
            // neighbours; w[k - 1] is already rescaled when it is read. setProp writes to the
            // tree's rate model, so the new proportions outlast this call.
            rate_heterogeneity->setProp(k, w[k] - (k > 0 ? w[k - 1] : 0.0));
        }
        // Ending the row at exactly 1 - p leaves p as the probability that a draw lies above it.
        w[k_count - 1] = 1 - p;
        rate_heterogeneity->setProp(k_count - 1, w[k_count - 1] - (k_count > 1 ? w[k_count - 2] : 0.0));
    }
    for (int i = 0; i < sequence_length; i++) {
        int k = getRandomItemWithAccumulatedProbMatrixMaxProbFirst(w.data(), 0, k_count, top, nullptr);
        if (k < 0) {
            rate_index[i] = static_cast<int16_t>(RATE_ZERO_INDEX);
            rates[i] = 0;
        } else {
            rate_index[i] = static_cast<int16_t>(k);
            rates[i] = rate_heterogeneity->getRate(k);
        }
    }
}

// Draws one state per site from the frequencies of its class. model_index must hold a valid class
// for each of the length sites.
std::vector<uint16_t> KelvarulatorHeterogeneity::regenerateSequenceMixtureModel(int length,
                                                                                std::vector<int16_t> &model_index) {
    ModelSubst *model = tree->getModel();
    int m = model->getNMixtures();
    int s = tree->aln->getMaxNumStates();
    std::vector<double> freqs(static_cast<size_t>(m) * s);
    for (int c = 0; c < m; c++)
        model->getStateFrequency(&freqs[static_cast<size_t>(c) * s], c);
    // Each class is a row of its own, so the running sums start afresh at each multiple of s.
    convertProMatrixIntoAccumulatedProMatrix(freqs.data(), m, s, true);
    std::vector<uint16_t> states(length);
    for (int j = 0; j < length; j++) {
        // With 4 states and class 2 the row starts at 8; a search result of 9 minus 8 is state 1.
        int start = model_index[j] * s;
        states[j] = static_cast<uint16_t>(
            binarysearchItemWithAccumulatedProbabilityMatrix(freqs.data(), random_double(), start, start + s - 1,
                                                             start) -
            start);
    }
    return states;
}

// Factor on the branch length for a class whose own total substitution rate is not 1: a total of
// 1.5 turns a length of 0.1 into 0.15. Differences up to 1e-6 count as rounding and give exactly
// 1, as does a class that is not a ModelMarkov.
double KelvarulatorHeterogeneity::classRateScale(ModelSubst *model, int c) {
    if (!model->isMixture())
        return 1.0;
    auto *component = dynamic_cast<ModelMarkov *>(model->getMixtureClass(c));
    if (component && std::fabs(component->total_subst_rate - 1.0) > 1e-6)
        return component->total_subst_rate;
    return 1.0;
}

// Fills the cache with one square block per class c and category k, at block number c *
// num_rate_cats + k; estimateStateFromAccumulatedTransMatrices uses the same layout, so the two
// must change together. trans_matrix is scratch space for one block.
void KelvarulatorHeterogeneity::intializeCachingAccumulatedTransMatrices(double *cache, int num_models,
                                                                         int num_rate_cats,
                                                                         const std::vector<double> &lengths,
                                                                         double *trans_matrix, ModelSubst *model) {
    bool fused = model->isMixture() && model->isFused();
    double scale = settings->kelvar_branch_scale * partition_rate;
    bool heterotachy = rate_heterogeneity->isHeterotachy();
    size_t block = static_cast<size_t>(max_num_states) * max_num_states;
    for (int c = 0; c < num_models; c++) {
        double g = scale * classRateScale(model, c);
        for (int k = 0; k < num_rate_cats; k++) {
            // Sites of a fused mixture have a category equal to their class, so the other blocks
            // are never read and their matrices need not be computed.
            if (fused && k != c)
                continue;
            double rate = rate_heterogeneity->getNRate() == 1 ? 1.0 : rate_heterogeneity->getRate(k);
            // Under heterotachy each category has its own length, otherwise all share lengths[0].
            // A length of 0.1 with scale 1, class factor 1 and category rate 0.5 gives t = 0.05.
            double t = (heterotachy ? lengths[k] : lengths[0]) * g * rate;
            model->computeTransMatrix(t, trans_matrix, c, -1);
            std::copy(trans_matrix, trans_matrix + block, cache + (static_cast<size_t>(c) * num_rate_cats + k) * block);
        }
    }
    // Accumulates after all blocks are in place; rows are independent, so the whole cache is
    // treated as one tall matrix.
    convertProMatrixIntoAccumulatedProMatrix(cache, num_models * num_rate_cats * max_num_states, max_num_states,
                                             true);
}

// Evolves one chunk along one branch. child_chunk must already have its final size, as that sets
// the number of sites, and dad_chunk must cover the same sites. Gaps of the parent pass to the
// child without a draw in both paths.
void KelvarulatorHeterogeneity::simulateASequenceFromBranchAfterInitVariables(
    int segment_start, ModelSubst *model, double *trans_matrix, std::vector<uint16_t> &dad_chunk,
    std::vector<uint16_t> &child_chunk, Node *, Neighbor *it, GeneratorStream *rstream,
    const std::string &lengths_text) {
    int m = model->isMixture() ? model->getNMixtures() : 1;
    int k_count = tree->getRateName().empty() ? 1 : rate_heterogeneity->getNDiscreteRate();
    // rates that are no category's (continuous Gamma, posterior means), too many categories
    // to cache, or frequencies of the site's own pattern: each site computes the one row it
    // draws from
    bool per_site = !tree->getRateName().empty() &&
                    (continuousGamma() || (apply_pos_rate_heterogeneity && settings->kelvar_rate_heterogeneity == 0) ||
                     !rate_heterogeneity || k_count > MAX_CACHED_RATE_CATS);
    if (per_site || (model->isMixture() && posteriorMeanFrequencies())) {
        for (size_t i = 0; i < child_chunk.size(); i++) {
            int site = segment_start + static_cast<int>(i);
            if (dad_chunk[i] == static_cast<uint16_t>(STATE_UNKNOWN))
                child_chunk[i] = dad_chunk[i];
            else
                child_chunk[i] = estimateStateFromOriginalTransMatrix(model, site_specific_model_index[site],
                                                                      site_specific_rates[site], trans_matrix,
                                                                      it->length, dad_chunk[i], site, rstream);
        }
        return;
    }
    // The size is classes x categories x states squared: 2 classes, 4 categories and 4 states take
    // 128 doubles. The vector starts at zero, so blocks skipped for a fused mixture hold defined
    // values while the rows are accumulated.
    std::vector<double> cache(static_cast<size_t>(m) * k_count * max_num_states * max_num_states);
    std::vector<double> lengths;
    if (rate_heterogeneity->isHeterotachy() && !lengths_text.empty()) {
        // The text counts only under heterotachy and needs exactly one length per category. The
        // test is written as a negated comparison so that a NaN is refused as well as a negative
        // number.
        convert_double_vec_with_distributions(lengths_text.c_str(), lengths, true, '/');
        for (double length : lengths)
            if (!(length >= 0))
                outError("The branch lengths " + lengths_text +
                         " must be non-negative numbers. Please check and try again!");
        if (static_cast<int>(lengths.size()) != k_count)
            outError("The number of lengths (" + convertIntToString(static_cast<int>(lengths.size())) +
                     ") is different from the number of caterogies (" + convertIntToString(k_count) +
                     "). Please check and try again!");
    } else {
        // Takes the branch's own lengths, one per category; without heterotachy only the first is
        // used.
        lengths.resize(k_count);
        for (int k = 0; k < k_count; k++)
            lengths[k] = it->getLength(k);
    }
    // Computed once per call, so each site below costs only a lookup and a draw.
    intializeCachingAccumulatedTransMatrices(cache.data(), m, k_count, lengths, trans_matrix, model);
    size_t n = child_chunk.size();
    for (size_t i = 0; i < n; i++) {
        uint16_t dad_state = dad_chunk[i];
        int site = segment_start + static_cast<int>(i);
        if (dad_state == static_cast<uint16_t>(STATE_UNKNOWN))
            child_chunk[i] = dad_state;
        else
            child_chunk[i] = estimateStateFromAccumulatedTransMatrices(cache.data(), site_specific_rates[site], site,
                                                                       k_count, dad_state, rstream);
    }
}

uint16_t KelvarulatorHeterogeneity::estimateStateFromAccumulatedTransMatrices(const double *cache, double site_rate,
                                                                              int site, int num_rate_cats,
                                                                              uint16_t dad_state,
                                                                              GeneratorStream *rstream) {
    // a site without rate carries no category of the cache; it keeps its state
    if (site_rate == 0)
        return dad_state;
    int c = site_specific_model_index[site];
    int k = site_specific_rate_index[site];
    // Start of the parent state's row in the block of class c and category k. With c = 1, k = 2, 4
    // categories, 4 states and parent state 3 it is ((1 * 4 + 2) * 4 + 3) * 4 = 108, so the row
    // covers 108 to 111. The parent state is tested first, since on a short branch staying is the
    // likeliest outcome.
    int start = ((c * num_rate_cats + k) * max_num_states + dad_state) * max_num_states;
    return static_cast<uint16_t>(
        getRandomItemWithAccumulatedProbMatrixMaxProbFirst(cache, start, max_num_states, dad_state, rstream));
}

// Computes the transition probabilities for this one site, using its exact rate and not that of a
// category, and draws the child state from the parent state's row.
uint16_t KelvarulatorHeterogeneity::estimateStateFromOriginalTransMatrix(ModelSubst *model, int model_index,
                                                                         double site_rate, double *trans_matrix,
                                                                         double branch_length, uint16_t dad_state,
                                                                         int site_index, GeneratorStream *rstream) {
    double t = site_rate * branch_length * settings->kelvar_branch_scale * partition_rate *
               classRateScale(model, model_index);
    if (model->isMixture() && posteriorMeanFrequencies()) {
        // the class's rate matrix with the frequencies of the site's pattern; the shared class
        // model is changed and put back under one lock
        if (site_index < 0 || site_index >= static_cast<int>(site_to_patternID.size()) || ptn_state_freq.empty())
            outError("Internal error: no posterior frequencies for a simulated site");
        auto *component = dynamic_cast<ModelMarkov *>(model->getMixtureClass(model_index));
        double *freq = &ptn_state_freq[static_cast<size_t>(site_to_patternID[site_index]) * max_num_states];
#pragma omp critical
        {
            if (component) {
                // Keeps the class's own frequencies, since setStateFrequency overwrites them in
                // the model that all sites and threads share.
                std::vector<double> saved(max_num_states);
                component->getStateFrequency(saved.data());
                component->setStateFrequency(freq);
                component->decomposeRateMatrix();
                model->computeTransMatrix(t, trans_matrix, model_index, dad_state);
                // The second decomposition is as necessary as the first: without it the class
                // would have its own frequencies back but would still compute matrices from those
                // of this pattern.
                component->setStateFrequency(saved.data());
                component->decomposeRateMatrix();
            } else {
                model->computeTransMatrix(t, trans_matrix, model_index, dad_state);
            }
        }
    } else {
        model->computeTransMatrix(t, trans_matrix, model_index, dad_state);
    }
    // The row holds plain probabilities here, so the draw sums them as it goes, unlike the cached
    // rows, which are already accumulated.
    int state = getRandomItemWithProbabilityMatrix(trans_matrix, dad_state * max_num_states, max_num_states, rstream);
    // rounding may leave the row's sum a hair below the draw: the last state then
    return static_cast<uint16_t>(state < 0 ? max_num_states - 1 : state);
}

uint16_t KelvarulatorHeterogeneityInvar::estimateStateFromOriginalTransMatrix(
    ModelSubst *model, int model_index, double site_rate, double *trans_matrix, double branch_length,
    uint16_t dad_state, int site_index, GeneratorStream *rstream) {
    // An invariant site keeps its state without computing a matrix and without taking a number
    // from rstream.
    if (site_rate == 0)
        return dad_state;
    return KelvarulatorHeterogeneity::estimateStateFromOriginalTransMatrix(model, model_index, site_rate, trans_matrix,
                                                                           branch_length, dad_state, site_index,
                                                                           rstream);
}

// Answers rate 0 before the category is looked at, because RATE_ZERO_INDEX names no block of the
// cache; other sites go to the base method.
uint16_t KelvarulatorHeterogeneityInvar::estimateStateFromAccumulatedTransMatrices(const double *cache,
                                                                                   double site_rate, int site,
                                                                                   int num_rate_cats,
                                                                                   uint16_t dad_state,
                                                                                   GeneratorStream *rstream) {
    if (site_rate == 0)
        return dad_state;
    return KelvarulatorHeterogeneity::estimateStateFromAccumulatedTransMatrices(cache, site_rate, site,
                                                                                num_rate_cats, dad_state, rstream);
}

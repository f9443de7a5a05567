/*
 * Simulates sites that either never change or evolve at rate 1, and chooses the simulator class
 * that fits a tree's rate model. The rates are drawn into site_specific_rates, and the branch step
 * later reads them by absolute site index to decide between copying the parent state and drawing a
 * new one. Insertions must therefore extend that vector in step with the sequence.
 * createRateVariant reads the tree's rate name and invariable proportion, and may reset that
 * proportion before it picks a class.
 */
#include "simulator/kelvarulatorinvar.h"

#include <cmath>
#include <string>

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "simulator/kelvarulatorheterogeneity.h"
#include "simulator/kelvarsettings.h"
#include "tree/search/morvanetree.h"
#include "utils/tools.h"
#include "tree/plain/node.h"
#include "utils/params.h"
#include "utils/random.h"

KelvarulatorInvar::KelvarulatorInvar(Kelvarulator *simulator, double proportion) {
    copyFrom(*simulator);
    invariant_proportion = proportion;
    // variable sites evolve for length / (1 - p) on event-by-event branches too, so that the
    // expected number of substitutions does not depend on the route a branch takes
    gillespie_rate_scale = proportion < 1 ? 1 / (1 - proportion) : 1.0;
}

void KelvarulatorInvar::insertNewSequenceForInsertionEvent(std::vector<uint16_t> &sequence, int position,
                                                           std::vector<uint16_t> &new_sequence) {
    std::vector<double> rates;
    initSiteSpecificRates(rates, static_cast<int>(new_sequence.size()));
    // Splicing at the same position keeps rate i belonging to site i; sites behind the insertion
    // would otherwise take their neighbours' rates.
    site_specific_rates.insert(site_specific_rates.begin() + position, rates.begin(), rates.end());
    Kelvarulator::insertNewSequenceForInsertionEvent(sequence, position, new_sequence);
}

void KelvarulatorInvar::initVariablesRateHeterogeneity(int sequence_length, bool) {
    initSiteSpecificRates(site_specific_rates, sequence_length);
}

void KelvarulatorInvar::initSiteSpecificRates(std::vector<double> &rates, int sequence_length) {
    rates.resize(sequence_length, 1.0);
    // With p = 0.3, a draw of 0.25 gives rate 0 and a draw of 0.8 gives rate 1.
    for (int i = 0; i < sequence_length; i++)
        rates[i] = invariant_proportion >= random_double() ? 0.0 : 1.0;
}

void KelvarulatorInvar::simulateASequenceFromBranchAfterInitVariables(int segment_start, ModelSubst *model,
                                                                      double *trans_matrix,
                                                                      std::vector<uint16_t> &dad_chunk,
                                                                      std::vector<uint16_t> &child_chunk, Node *,
                                                                      Neighbor *it, GeneratorStream *rstream,
                                                                      const std::string &) {
    size_t n = child_chunk.size();
    // with p = 1 no site is variable and the scaled time has no finite value: the matrix is
    // never needed
    if (invariant_proportion >= 1) {
        for (size_t i = 0; i < n; i++)
            child_chunk[i] = dad_chunk[i];
        return;
    }
    // With both scale factors 1, length 0.1 and p = 0.2, the time is 0.125; over the 80% variable
    // sites this averages 0.1 again.
    double time = settings->kelvar_branch_scale * partition_rate * it->length / (1 - invariant_proportion);
    model->computeTransMatrix(time, trans_matrix, 0, -1);
    convertProMatrixIntoAccumulatedProMatrix(trans_matrix, max_num_states, max_num_states, true);
    for (size_t i = 0; i < n; i++) {
        uint16_t parent = dad_chunk[i];
        // The chunk index is local to the segment while rates are stored for the whole sequence,
        // hence the offset. An unknown parent has no row in the matrix, so it is passed on before
        // the lookup.
        if (parent == static_cast<uint16_t>(STATE_UNKNOWN) || site_specific_rates[segment_start + i] == 0) {
            child_chunk[i] = parent;
            continue;
        }
        // The matrix is flat: with 4 states, the row of parent state 2 starts at entry 8.
        child_chunk[i] = static_cast<uint16_t>(getRandomItemWithAccumulatedProbMatrixMaxProbFirst(
            trans_matrix, parent * max_num_states, max_num_states, parent, rstream));
    }
}

Kelvarulator *createRateVariant(Kelvarulator *simulator) {
    MorvaneTree *tree = simulator->tree;
    std::string rate_name = tree->getRateName();
    bool mixture = tree->getModel()->isMixture();
    if (rate_name.empty() && !mixture)
        return nullptr;
    double invariant_proportion = tree->getRate()->getPInvar();
    // without an alignment to estimate it from, the rate model holds a start value for a
    // proportion nobody gave
    ModelFactory *factory = tree->getModelFactory();
    const bool unspecified =
        std::isnan(invariant_proportion) || (factory && factory->invariant_proportion_unspecified);
    if (rate_name.find("+I") != std::string::npos && unspecified) {
        invariant_proportion = 0;
        // The zero is stored in the rate model too, so later reads of the tree agree with the
        // simulator built here.
        tree->getRate()->setPInvar(0);
        outWarning("Invariant rate is now set to Zero since it has not been specified");
    }
    // The match is exact, so "+I" joined to another rate part goes on to the heterogeneity
    // classes. The caller receives a newly allocated object.
    if (rate_name == "+I" && !mixture)
        return new KelvarulatorInvar(simulator, invariant_proportion);
    if (invariant_proportion > 0)
        return new KelvarulatorHeterogeneityInvar(simulator, invariant_proportion);
    return new KelvarulatorHeterogeneity(simulator);
}

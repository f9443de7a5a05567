/*
 * Combines a PoMo model with Gamma-distributed rates by keeping one mixture component per rate
 * category, so the tree sees a mixture with fixed weights. The category rate does not stretch the
 * whole matrix: it goes through setScale into the mutation rates, so decomposeRateMatrix rebuilds
 * matrix, state frequencies and eigen system for each category. The field opt_mode decides whether
 * the optimiser's vector means the Gamma shape (1), the PoMo parameters (2) or, for the count in
 * getNDim, both (0). optimizeParameters runs the two searches one after the other and puts the
 * mode back to 0. After a change of shape or rates, decomposeRateMatrix and parameterChanged have
 * to run before the tree is evaluated.
 */
#include "model/modelpomomixture.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "model/rategamma.h"
#include "model/ratereport.h"
#include "tree/phylotree.h"
#include "utils/alignedalloc.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// The floor holds even if the user's minimum shape is lower: a setting of 0.01 still gives a bound
// of 0.05, while 0.2 raises it to 0.2.
const double MIN_SHAPE_BOUND = 0.05;
const double MAX_SHAPE = 100.0;

} // namespace

// ModelMarkov is a virtual base, so this constructor initialises the single copy that the PoMo and
// the mixture side share.
ModelPoMoMixture::ModelPoMoMixture(const char *model_name, std::string model_params, StateFreqType freq_type,
                                   std::string freq_params, PhyloTree *tree, std::string pomo_heterozygosity,
                                   std::string ratehet_text)
    : ModelMarkov(tree, true), ModelPoMo(model_name, model_params, freq_type, freq_params, tree, pomo_heterozygosity),
      ModelMixture(tree), ratehet(nullptr), opt_mode(0) {
    // Number of categories, and a shape given in braces (a fitted name read back).
    int ncat = 4;
    // The count is read from the third character on: "+G8" gives 8 categories, while "+G" or
    // "+G{0.5}" keeps 4.
    if (ratehet_text.length() >= 3 && std::isdigit(static_cast<unsigned char>(ratehet_text[2]))) {
        int end_pos = 0;
        ncat = convert_int(ratehet_text.c_str() + 2, end_pos);
    }
    if (ncat < 1)
        outError("Wrong number of rate categories");
    const Params &params = settings();
    double shape = params.gamma_shape;
    const std::string::size_type open = ratehet_text.find('{');
    if (open != std::string::npos) {
        const std::string::size_type close = ratehet_text.find('}', open);
        if (close == std::string::npos)
            outError("Close bracket not found in " + ratehet_text);
        // For "+G4{0.5}" the braces are at 3 and 7, so the three characters from position 4 are
        // converted. This value replaces the shape from the settings.
        shape = convert_double(ratehet_text.substr(open + 1, close - open - 1).c_str());
        if (shape <= 0)
            outError("Wrong gamma shape parameter (alpha)");
    }
    ratehet = new RateGamma(ncat, shape, params.gamma_median, tree);
    name += ratehet->name;
    full_name += ratehet->full_name;
    // One plain component per category, weighted by the Gamma proportions.
    prop = aligned_alloc<double>(ncat);
    // Component k belongs to rate category k, and decomposeRateMatrix relies on this shared index.
    // The components get their frequencies there, hence the user-defined setting here.
    for (int k = 0; k < ncat; k++) {
        ModelMarkov *component = new ModelMarkov(tree, true);
        component->init(FREQ_USER_DEFINED);
        push_back(component);
        prop[k] = ratehet->getProp(k);
    }
    weights_fixed = true;
    initMem();
    ModelMarkov::init(ModelPoMo::freq_type);
}

ModelPoMoMixture::~ModelPoMoMixture() {
    delete ratehet;
    ratehet = nullptr;
}

// Writes category count and shape in the form the constructor parses, such as "+G4{0.5}" after the
// PoMo name.
std::string ModelPoMoMixture::getNameParams(bool show_fixed_params) {
    // The shape with the digits the likelihood needs to come back.
    std::ostringstream out;
    out.precision(10);
    out << ModelPoMo::getNameParams(show_fixed_params) << "+G" << ratehet->getNRate() << "{"
        << ratehet->getGammaShape() << "}";
    return out.str();
}

int ModelPoMoMixture::getNDim() {
    switch (opt_mode) {
    case 1: return ratehet->getNDim();
    case 2: return ModelPoMo::getNDim();
    default: return ratehet->getNDim() + ModelPoMo::getNDim();
    }
}

void ModelPoMoMixture::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    if (opt_mode == 1) {
        lower_bound[1] = std::max(settings().min_gamma_shape, MIN_SHAPE_BOUND);
        upper_bound[1] = MAX_SHAPE;
        bound_check[1] = false;
        return;
    }
    ModelPoMo::setBounds(lower_bound, upper_bound, bound_check);
}

// In shape mode getVariables rebuilds the matrices if the shape moved, then the tree is told and
// evaluated. The sign is flipped because the optimiser minimises.
double ModelPoMoMixture::targetFunk(double x[]) {
    if (opt_mode == 1) {
        getVariables(x);
        phylo_tree->parameterChanged(ModelChange::SiteRates);
        return -phylo_tree->evaluateTree();
    }
    return ModelPoMo::targetFunk(x);
}

// Entry point of the one-dimensional search. The shape sits at index 1 because optimiser vectors
// are 1-based; opt_mode must be 1, or the value would be taken for a PoMo parameter.
double ModelPoMoMixture::computeFunction(double shape) {
    double x[2] = {0.0, shape};
    return targetFunk(x);
}

bool ModelPoMoMixture::isUnstableParameters() {
    return ModelPoMo::isUnstableParameters() || ModelMixture::isUnstableParameters();
}

void ModelPoMoMixture::setVariables(double *variables) {
    if (opt_mode == 1)
        ratehet->setVariables(variables);
    else
        ModelPoMo::setVariables(variables);
}

bool ModelPoMoMixture::getVariables(double *variables) {
    if (opt_mode != 1)
        return ModelPoMo::getVariables(variables);
    const bool changed = ratehet->getVariables(variables);
    if (changed)
        decomposeRateMatrix();
    return changed;
}

// Fills the eigen system, full rate matrix and state frequencies of each category, then returns
// the model itself to scale 1.
void ModelPoMoMixture::decomposeRateMatrix() {
    // The kernels read the shared block with the run's vector width.
    if (shared_width && shared_width != kernel_config().pattern_padding)
        initMem();
    const int n = num_states;
    const int m = getNMixtures();
    std::vector<size_t> value_offset, matrix_offset;
    eigenOffsets(value_offset, matrix_offset);
    category_rate_matrices.assign(static_cast<size_t>(m) * n * n, 0.0);
    // The base class writes its decomposition to the start of the shared arrays, which is also the
    // place of category 0. Counting down lets categories 3, 2 and 1 be copied out to their offsets
    // first, and category 0 stays where it was computed; counting up would overwrite it.
    for (int k = m - 1; k >= 0; k--) {
        setScale(ratehet->getRate(k));
        ModelPoMo::decomposeRateMatrix();
        fullRateMatrix(category_rate_matrices.data() + static_cast<size_t>(k) * n * n);
        ModelMarkov *component = at(k);
        // The scale changes the share of polymorphic states, so each category has its own
        // stationary frequencies and they must be copied while its scale is set.
        ModelMarkov::getStateFrequency(component->state_freq);
        if (k > 0) {
            std::memcpy(eigenvalues + value_offset[k], eigenvalues, n * sizeof(double));
            std::memcpy(eigenvectors + matrix_offset[k], eigenvectors, n * n * sizeof(double));
            std::memcpy(inv_eigenvectors + matrix_offset[k], inv_eigenvectors, n * n * sizeof(double));
            std::memcpy(inv_eigenvectors_transposed + matrix_offset[k], inv_eigenvectors_transposed,
                        n * n * sizeof(double));
        }
    }
    // The loop leaves the rates of category 0 behind. Without this reset and the rebuild after it,
    // names, reports and frequencies would describe that category instead of the unscaled model.
    setScale(1.0);
    updatePoMoStatesAndRateMatrix();
    scaleStateFreq(true);
}

void ModelPoMoMixture::computeTransMatrix(double time, double *trans_matrix, int mixture, int selected_row) {
    ASSERT(mixture < getNMixtures());
    at(mixture)->computeTransMatrix(time, trans_matrix, 0, selected_row);
}

// Works from the stored rate matrix of the category, not from its eigen system, so
// decomposeRateMatrix must have run for the current parameters.
void ModelPoMoMixture::computeTransDervEntrywise(double time, double *trans_matrix, double *trans_derv1,
                                                 double *trans_derv2, int mixture) {
    ASSERT(mixture < getNMixtures());
    exponentialOfRateMatrix(categoryRateMatrix(mixture), num_states, time, trans_matrix, trans_derv1, trans_derv2);
}

// Matrices lie one after another: with N = 10 there are 58 states and 3364 entries each, so
// category 2 starts at entry 6728.
const double *ModelPoMoMixture::categoryRateMatrix(int mixture) const {
    return category_rate_matrices.data() + static_cast<size_t>(mixture) * num_states * num_states;
}

double ModelPoMoMixture::optimizeParameters(double gradient_epsilon) {
    // The PoMo parameters.
    opt_mode = 2;
    double score = ModelPoMo::optimizeParameters(gradient_epsilon);
    // Reset before the early return, so that a fixed shape does not leave the model in PoMo mode.
    opt_mode = 0;
    // The Gamma shape, unless it is fixed.
    if (ratehet->getNDim() < 1)
        return score;
    opt_mode = 1;
    const double before = phylo_tree->evaluateTree();
    const double shape_before = ratehet->getGammaShape();
    double score_ratehet = ModelMarkov::optimizeParameters(gradient_epsilon);
    // A result of exactly 0.0 is taken as no score from the search, and the likelihood at the
    // start stands in.
    if (score_ratehet == 0.0)
        score_ratehet = before;
    // That search ends on a gradient test relative to the log-likelihood: on many sites it
    // stops while the shape still gains, most of all where the likelihood flattens out as the
    // shape grows. A one-dimensional search from where it ended goes on to the optimum (or the
    // bound); the point found, with its very rates, stays unless that search gains more than
    // its tolerance.
    RateGamma *gamma = dynamic_cast<RateGamma *>(ratehet);
    const double shape_found = gamma->getGammaShape();
    // The rates are kept along with the shape so that going back restores the same numbers, not
    // ones computed anew from the shape.
    const std::vector<double> rates_found(gamma->getRates(), gamma->getRates() + gamma->getNRate());
    double lower[2], upper[2];
    bool bound_check[2];
    setBounds(lower, upper, bound_check);
    const double tolerance = std::max(0.001, gradient_epsilon);
    double negative_lh, ferror;
    const double shape = minimizeOneDimen(lower[1], shape_found, upper[1], tolerance, &negative_lh, &ferror);
    // With a score of -1000 and a tolerance of 0.001, -999.9995 is rejected and -999.9 accepted.
    // On acceptance the function is evaluated again, since the last shape tried need not be the
    // best one.
    if (shape != shape_found && -negative_lh > score_ratehet + tolerance) {
        score_ratehet = -computeFunction(shape);
    } else if (gamma->getGammaShape() != shape_found ||
               !std::equal(rates_found.begin(), rates_found.end(), gamma->getRates())) {
        // The saved rates are copied after the shape is set, so they are the ones that remain; the
        // matrices are rebuilt from them only then.
        gamma->setGammaShape(shape_found);
        std::copy(rates_found.begin(), rates_found.end(), gamma->getRates());
        decomposeRateMatrix();
        phylo_tree->parameterChanged(ModelChange::SiteRates);
        score_ratehet = phylo_tree->evaluateTree();
    }
    // At the bound of the search: on towards the limit of one rate for all sites, or back to
    // the point and rates the search ended at.
    double at_bound = gamma->getGammaShape();
    const std::vector<double> rates_at_bound(gamma->getRates(), gamma->getRates() + gamma->getNRate());
    if (!continueShapePastBound(*this, upper[1], tolerance, at_bound, score_ratehet) &&
        gamma->getGammaShape() != at_bound) {
        gamma->setGammaShape(at_bound);
        std::copy(rates_at_bound.begin(), rates_at_bound.end(), gamma->getRates());
        decomposeRateMatrix();
        phylo_tree->parameterChanged(ModelChange::SiteRates);
        score_ratehet = phylo_tree->evaluateTree();
    }
    if (verbose_mode >= VB_MIN) {
        if (ratehet->getGammaShape() <= MIN_SHAPE_BOUND)
            outWarning("The shape parameter of the gamma rate heterogeneity is hitting the lower boundary.");
        ratehet->writeInfo(std::cout);
    }
    // The shape search is checked against the likelihood it started from, and a loss undone.
    if (score_ratehet < before - 0.1) {
        outWarning("Gamma shape optimisation of PoMo lost likelihood (check score_ratehet >= score-0.1): " +
                   convertDoubleToString(score_ratehet) + " < " + convertDoubleToString(before));
        ratehet->setGammaShape(shape_before);
        decomposeRateMatrix();
        phylo_tree->parameterChanged(ModelChange::SiteRates);
        score_ratehet = phylo_tree->evaluateTree();
    }
    opt_mode = 0;
    return score_ratehet;
}

void ModelPoMoMixture::report(std::ostream &out) {
    ModelPoMo::report(out);
    // The rate section of the report, for the categories this model holds itself.
    RateHeterogeneity *tree_rate = phylo_tree->getRate();
    // The tree holds this model's rates only while the section is written; its own rate object
    // must go back afterwards, because ratehet is deleted with this model.
    phylo_tree->setRate(ratehet);
    // (the model's tree is a member of a tree mixture, never the mixture itself)
    reportRateHeterogeneity(out, *phylo_tree);
    phylo_tree->setRate(tree_rate);
}

void ModelPoMoMixture::setCheckpoint(Checkpoint *checkpoint) {
    ModelPoMo::setCheckpoint(checkpoint);
    ratehet->setCheckpoint(checkpoint);
}

void ModelPoMoMixture::startCheckpoint() { attachedCheckpoint->startStruct("ModelPoMoMixture"); }

void ModelPoMoMixture::saveCheckpoint() {
    ModelPoMo::saveCheckpoint();
    startCheckpoint();
    ratehet->saveCheckpoint();
    endCheckpoint();
}

// The shape comes back before the PoMo part, so a decomposition made during the latter already
// reads the restored category rates.
void ModelPoMoMixture::restoreCheckpoint() {
    startCheckpoint();
    ratehet->restoreCheckpoint();
    endCheckpoint();
    ModelPoMo::restoreCheckpoint();
}

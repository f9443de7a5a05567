/*
 * Holds the rates and state frequencies of a substitution process and connects them to the tree,
 * the optimiser and the checkpoint. Construction goes through setReversible, which sizes the
 * arrays for the chosen kind; init then fills the frequencies and decomposes the matrix. In a fit,
 * optimizeParameters passes a vector counted from 1 to the minimiser, which scores points through
 * targetFunk, and getVariables copies each point back into the model. A reversible model keeps
 * exchangeabilities that are combined with the frequencies, while a non-reversible one keeps the
 * off-diagonal entries of Q themselves, so several methods branch on this. After rates or
 * frequencies change, the decomposition has to be redone and the tree told.
 */
#include "model/modelmarkov.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelliemarkov.h"
#include "model/modelunrest.h"
#include "tree/phylotree.h"
#include "utils/alignedalloc.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Bounds of every rate variable.
const double MIN_RATE = 1e-4;
const double MAX_RATE = 100.0;

// For arrays obtained from aligned_alloc, which are given back with free and not delete[]. The
// pointer is taken by reference and set to null, so releasing it twice does no harm.
template <class T> void release(T *&array) {
    free(array);
    array = nullptr;
}

} // namespace

// The pointers must be null before setReversible runs, since it deletes the old rates and
// allocates just those arrays that are still null. reversible_flag already holds the requested
// kind, so no conversion of rates takes place here.
ModelMarkov::ModelMarkov(PhyloTree *tree, bool reversible, bool adapt_tree)
    : ModelSubst(tree->aln->num_states), EigenDecomposition(), symmetric_rates(true), reversible_flag(reversible),
      phylo_tree(tree), rates(nullptr), num_params(0), eigenvalues(nullptr), eigenvectors(nullptr),
      inv_eigenvectors(nullptr), inv_eigenvectors_transposed(nullptr), full_rate_matrix(nullptr),
      eigenvalues_imag(nullptr), complex_eigenvalues(nullptr), complex_eigenvectors(nullptr),
      complex_inv_eigenvectors(nullptr), eigen_unusable(false) {
    freq_type = FREQ_UNKNOWN;
    if (reversible) {
        name = "Rev";
        full_name = "General reversible model";
    } else {
        name = "NonRev";
        full_name = "General non-reversible model";
    }
    setReversible(reversible, adapt_tree);
}

ModelMarkov::~ModelMarkov() { freeMem(); }

void ModelMarkov::freeMem() {
    release(eigenvalues);
    release(eigenvectors);
    release(inv_eigenvectors);
    release(inv_eigenvectors_transposed);
    // rates comes from new[], unlike the eigen arrays, and so needs delete[].
    delete[] rates;
    rates = nullptr;
    release(complex_eigenvalues);
    release(complex_eigenvectors);
    release(complex_inv_eigenvectors);
    release(eigenvalues_imag);
    release(full_rate_matrix);
}

// The tree's own settings win; the global ones serve a model without a tree or a tree without
// settings.
Params &ModelMarkov::settings() const {
    if (phylo_tree && phylo_tree->params)
        return *phylo_tree->params;
    return Params::getInstance();
}

PML::SeqType ModelMarkov::dataType() const {
    if (phylo_tree && phylo_tree->aln)
        return phylo_tree->aln->seq_type;
    return PML::SEQ_UNKNOWN;
}

// Allocates only what is missing, so repeated calls keep the existing arrays. The contents are not
// initialised here; the decomposition has to fill them.
void ModelMarkov::allocateRealEigenArrays() {
    const int n = num_states;
    if (!eigenvalues)
        eigenvalues = aligned_alloc<double>(n);
    if (!eigenvectors)
        eigenvectors = aligned_alloc<double>(n * n);
    if (!inv_eigenvectors)
        inv_eigenvectors = aligned_alloc<double>(n * n);
    if (!inv_eigenvectors_transposed)
        inv_eigenvectors_transposed = aligned_alloc<double>(n * n);
}

// Further arrays for non-reversible models, whose Q can have complex eigenvalues. As with the real
// arrays, existing ones are kept.
void ModelMarkov::allocateComplexEigenArrays() {
    const int n = num_states;
    if (!eigenvalues_imag)
        eigenvalues_imag = aligned_alloc<double>(n);
    if (!complex_eigenvalues)
        complex_eigenvalues = aligned_alloc<std::complex<double>>(n);
    if (!complex_eigenvectors)
        complex_eigenvectors = aligned_alloc<std::complex<double>>(n * n);
    if (!complex_inv_eigenvectors)
        complex_inv_eigenvectors = aligned_alloc<std::complex<double>>(n * n);
}

void ModelMarkov::rootUnrootedTree() {
    // A tree whose root is not set yet is left alone, as is one that is already rooted.
    if (phylo_tree && !phylo_tree->rooted && phylo_tree->root) {
        if (verbose_mode > VB_MIN)
            std::cout << "Converting unrooted to rooted tree..." << std::endl;
        phylo_tree->convertToRooted();
    }
}

// Switches the kind of process and resizes rates to match. Going from reversible to non-reversible
// keeps the process; every other call resets the rates, to 1 for reversible and 0 for
// non-reversible. The decomposition is not redone here, so the caller has to follow with init or
// decomposeRateMatrix.
void ModelMarkov::setReversible(bool reversible, bool adapt_tree) {
    const int n = num_states;
    bool was_reversible = reversible_flag;
    reversible_flag = reversible;
    // Asked for after the flag is set, because the size needed is that of the new kind: with four
    // states, 12 entries for a non-reversible model.
    int num_rates = getNumRateEntries();

    if (reversible) {
        // Back from a non-reversible kind: the new exchangeabilities are combined with the
        // frequencies again (going non-reversible set the rates to be the entries of Q).
        if (!was_reversible)
            freqs_in_rates = false;
        delete[] rates;
        rates = new double[num_rates];
        std::fill(rates, rates + num_rates, 1.0);
        allocateRealEigenArrays();
        // One rate is left out as the reference, because only the ratios between rates matter once
        // Q is normalised. Subclasses with fewer free parameters overwrite this count afterwards.
        num_params = num_rates - 1;
        if (adapt_tree && phylo_tree && phylo_tree->rooted && phylo_tree->root) {
            if (verbose_mode > VB_MIN)
                std::cout << "Converting rooted to unrooted tree..." << std::endl;
            phylo_tree->convertToUnrooted();
        }
        return;
    }

    // From here on the entries of rates already include the target frequencies and must not be
    // multiplied by them again.
    freqs_in_rates = true;
    if (!full_rate_matrix)
        full_rate_matrix = aligned_alloc<double>(n * n);
    if (rates && was_reversible) {
        // Keep the process: Q from exchangeabilities and frequencies, then its off-diagonal.
        int k = 0;
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++, k++) {
                // Each exchangeability gives two directed rates, multiplied by the frequency of
                // the target state. With a rate of 2 between A and C and frequencies 0.3 and 0.2,
                // A->C becomes 0.4 and C->A becomes 0.6.
                full_rate_matrix[i * n + j] = rates[k] * state_freq[j];
                full_rate_matrix[j * n + i] = rates[k] * state_freq[i];
            }
        // The old array can go only now that its values sit in full_rate_matrix. The new one is
        // filled row by row without the diagonal, the order used for non-reversible rates
        // throughout this class.
        delete[] rates;
        rates = new double[num_rates];
        k = 0;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                if (i != j)
                    rates[k++] = full_rate_matrix[i * n + j];
        ASSERT(k == num_rates);
    } else {
        // Taken on construction and when the model was already non-reversible; earlier rates are
        // discarded.
        delete[] rates;
        rates = new double[num_rates];
        std::fill(rates, rates + num_rates, 0.0);
    }
    allocateComplexEigenArrays();
    if (adapt_tree)
        rootUnrootedTree();
    num_params = num_rates - 1;
}

// The frequencies come first because the decomposition uses them for a reversible model.
void ModelMarkov::init(StateFreqType type) {
    init_state_freq(type);
    decomposeRateMatrix();
    if (verbose_mode > VB_MED)
        writeInfo(std::cout);
}

void ModelMarkov::initWithDefaultFreq(const std::string &model_params, StateFreqType freq,
                                      const std::string &freq_params, StateFreqType def_freq) {
    user_frequencies = !freq_params.empty();
    if (user_frequencies)
        readStateFreq(freq_params);
    if (!model_params.empty())
        readRates(model_params);
    // A default of FREQ_EQUAL wins over whatever type was asked for; any other default is used
    // only when no type was given.
    if (freq == FREQ_UNKNOWN || def_freq == FREQ_EQUAL)
        freq = def_freq;
    init(freq);
}

void ModelMarkov::warnOverfitting(const std::string &model, int num_rates) {
    outWarning(model + " will estimate " + convertIntToString(num_rates) +
               " substitution rates that might be overfitting!");
}

// Fills state_freq according to the type. The type must be known by now; later methods such as
// getNDim assert the same.
void ModelMarkov::init_state_freq(StateFreqType type) {
    const int n = num_states;
    freq_type = type;
    ASSERT(freq_type != FREQ_UNKNOWN);
    Alignment *aln = phylo_tree->aln;
    const PML::SeqType seq_type = aln->seq_type;
    const bool dna = seq_type == PML::SEQ_DNA;
    switch (freq_type) {
    case FREQ_EQUAL:
        if (seq_type == PML::SEQ_CODON) {
            const double min_freq = settings().min_state_freq;
            int nonstop = aln->getNumNonstopCodons();
            // Stop codons get the small minimum and the others share the rest, so the sum stays 1.
            // With 64 codons of which 61 are not stops and a minimum m, each of the 61 gets (1 -
            // 3m) / 61.
            for (int i = 0; i < n; i++)
                state_freq[i] = aln->isStopCodon(i) ? min_freq : (1.0 - (n - nonstop) * min_freq) / nonstop;
        } else {
            for (int i = 0; i < n; i++)
                state_freq[i] = 1.0 / n;
            if (dna)
                forceFreqsConform(state_freq, freq_type);
        }
        break;
    // Both types begin with the frequencies counted in the alignment; for FREQ_ESTIMATE they are
    // only the starting point of the fit. For SEQ_POMO state_freq is left as it is.
    case FREQ_EMPIRICAL:
    case FREQ_ESTIMATE:
        if (seq_type == PML::SEQ_CODON) {
            std::vector<double> ntfreq(12);
            aln->computeCodonFreq(freq_type, state_freq, ntfreq.data(), "");
        } else if (seq_type != PML::SEQ_POMO) {
            std::vector<double> counted(n);
            aln->computeStateFreq(counted.data());
            setStateFrequency(counted.data());
        }
        if (dna)
            forceFreqsConform(state_freq, freq_type);
        break;
    case FREQ_USER_DEFINED: {
        double sum = 0.0;
        for (int i = 0; i < n; i++)
            sum += state_freq[i];
        // Stops a division by a sum of nearly zero in scaleStateFreq and getStateFrequency.
        if (n == 0 || std::fabs(sum) < 1e-5)
            outError("Sum of all state frequencies must be greater than zero!");
        if (dna) {
            // Readers accept rows rounded to a few decimals (a site-frequency file keeps rows
            // within 1e-4 of 1 as written); the DNA ties want them summing to 1 exactly.
            if (std::fabs(sum - 1.0) >= 1e-7)
                scaleStateFreq(true);
            forceFreqsConform(state_freq, freq_type);
        }
        break;
    }
    default:
        if (!dna)
            break; // codon and mixture models fill their frequencies themselves
        // The range test depends on the tied DNA types being consecutive in the enumeration, from
        // FREQ_RY to FREQ_1233.
        if (freq_type >= FREQ_RY && freq_type <= FREQ_1233)
            aln->computeStateFreq(state_freq);
        forceFreqsConform(state_freq, freq_type); // refuses the codon and mixture types
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Parameters and the optimiser
// ---------------------------------------------------------------------------------------

int ModelMarkov::getNDim() {
    // The type decides the count, so init_state_freq has to run before the optimiser asks.
    ASSERT(freq_type != FREQ_UNKNOWN);
    if (parameters_fixed)
        return 0;
    int ndim = num_params;
    if (reversible_flag && freq_type == FREQ_ESTIMATE)
        ndim += num_states - 1;
    return ndim;
}

// Counts the frequencies taken from the data rather than fitted: 19 for 20 states under
// FREQ_EMPIRICAL. FREQ_ESTIMATE gives 0 here because getNDim already counts those as variables of
// a reversible model.
int ModelMarkov::getNDimFreq() {
    if (parameters_fixed)
        return 0;
    switch (freq_type) {
    case FREQ_EMPIRICAL:
        return num_states - 1;
    case FREQ_F1X4:
        return 3;
    case FREQ_F3X4:
    case FREQ_F3X4C:
        return 9;
    default:
        return 0;
    }
}

void ModelMarkov::setVariables(double *variables) {
    // Fixed parameters are no variables: a caller that counts on getNDim() (a model built on
    // this one, as the polymorphism-aware model on its mutation model) gives no room for them.
    if (parameters_fixed)
        return;
    int ndim = getNDim();
    // Layout shared with getVariables and setBounds: element 0 is unused, the free rates start at
    // 1 and the frequencies follow at num_params + 1.
    if (num_params > 0)
        std::memcpy(variables + 1, rates, num_params * sizeof(double));
    if (reversible_flag && freq_type == FREQ_ESTIMATE) {
        // The last state's frequency is not a variable.
        std::memcpy(variables + num_params + 1, state_freq, (ndim - num_params) * sizeof(double));
    } else if (ndim > 0) {
        std::memcpy(variables + 1, rates, ndim * sizeof(double));
    }
}

// Copies every variable back even after a difference is found, since |= does not cut the
// evaluation short. It does not decompose; the return value tells the caller to do so.
bool ModelMarkov::getVariables(double *variables) {
    if (parameters_fixed)
        return false;
    int ndim = getNDim();
    bool changed = false;
    for (int i = 0; i < num_params; i++) {
        changed |= differs(rates[i], variables[i + 1]);
        rates[i] = variables[i + 1];
    }
    if (reversible_flag && freq_type == FREQ_ESTIMATE) {
        // The last frequency keeps its old value, so the sum drifts away from 1 during a fit. From
        // four values of 0.25, variables 0.5, 0.25, 0.25 give a sum of 1.25; optimizeParameters
        // later rescales this to 0.4, 0.2, 0.2, 0.2.
        for (int i = 0; i < ndim - num_params; i++) {
            changed |= differs(state_freq[i], variables[num_params + 1 + i]);
            state_freq[i] = variables[num_params + 1 + i];
        }
    } else {
        for (int i = num_params; i < ndim; i++) {
            changed |= differs(rates[i], variables[i + 1]);
            rates[i] = variables[i + 1];
        }
    }
    return changed;
}

void ModelMarkov::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    int ndim = getNDim();
    for (int i = 1; i <= ndim; i++) {
        lower_bound[i] = MIN_RATE;
        upper_bound[i] = MAX_RATE;
        bound_check[i] = false;
    }
    const double min_freq = settings().min_state_freq;
    if (reversible_flag && freq_type == FREQ_ESTIMATE) {
        // Overrides the rate bounds set above for the frequency part of the vector.
        for (int i = num_params + 1; i <= num_params + num_states - 1; i++) {
            lower_bound[i] = min_freq;
            upper_bound[i] = 1.0;
            bound_check[i] = false;
        }
    } else if (isDNA()) {
        // The tied-frequency parameters exist only where the model counts them in getNDim
        // (the DNA models do, this class does not): the vector ends at getNDim(), and bounds
        // written past it would overrun the caller's arrays.
        int freq_params = freq_type == FREQ_ESTIMATE ? num_states - 1 : nFreqParams(freq_type);
        if (freq_params > 0 && num_params + freq_params <= ndim)
            setBoundsForFreqType(&lower_bound[num_params + 1], &upper_bound[num_params + 1],
                                 &bound_check[num_params + 1], min_freq, freq_type);
    }
}

// The function that is minimised: the negative log-likelihood at point x. An unchanged point skips
// the decomposition and the notice to the tree.
double ModelMarkov::targetFunk(double x[]) {
    if (getVariables(x)) {
        decomposeRateMatrix();
        ASSERT(phylo_tree);
        phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
    }
    const double min_freq = settings().min_state_freq;
    // A frequency of exactly zero is allowed, but a negative one or one between zero and the
    // minimum makes the point unacceptable. The huge value drives the minimiser away, and
    // optimizeParameters recognises it.
    for (int i = 0; i < num_states; i++)
        if (state_freq[i] < 0.0 || (state_freq[i] > 0.0 && state_freq[i] < min_freq))
            return 1.0e+30;
    return -phylo_tree->evaluateTree();
}

// Returns the log-likelihood after the fit, or 0.0 without evaluating the tree when there is
// nothing to fit. Callers must therefore not take 0.0 for a score.
double ModelMarkov::optimizeParameters(double gradient_epsilon) {
    if (parameters_fixed)
        return 0.0;
    int ndim = getNDim();
    if (ndim == 0)
        return 0.0;
    if (verbose_mode > VB_MED)
        std::cout << "Optimizing " << name << " model parameters..." << std::endl;

    std::vector<double> variables(ndim + 1), upper_bound(ndim + 1), lower_bound(ndim + 1);
    // A plain bool array is used because std::vector<bool> packs its elements and cannot supply
    // the bool pointer that the minimiser takes.
    std::unique_ptr<bool[]> bound_check(new bool[ndim + 1]());
    setVariables(variables.data());
    setBounds(lower_bound.data(), upper_bound.data(), bound_check.get());
    double score = minimizeMultiDimen(variables.data(), ndim, lower_bound.data(), upper_bound.data(),
                                      bound_check.get(), std::max(gradient_epsilon, 1e-4));
    // The minimiser's last evaluation need not be at the point it returns, so the model is brought
    // to that point and the difference noted.
    bool changed = getVariables(variables.data());
    // Rescaling to a sum of one alters state_freq even if no variable moved, so the score at hand
    // is not reused.
    if (reversible_flag && freq_type == FREQ_ESTIMATE) {
        scaleStateFreq(true);
        changed = true;
    }
    // The score can be returned directly only if the model is still at the evaluated point and the
    // score is a real likelihood, not the value targetFunk gives for an unacceptable point.
    if (!changed && score != 1.0e+30)
        return -score;
    decomposeRateMatrix();
    phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
    return phylo_tree->evaluateTree();
}

// Scales the frequencies to sum to one, or else so that the last becomes 0.1. Ratios are kept in
// both cases.
void ModelMarkov::scaleStateFreq(bool sum_one) {
    const int n = num_states;
    if (sum_one) {
        double sum = 0.0;
        for (int i = 0; i < n; i++)
            sum += state_freq[i];
        for (int i = 0; i < n; i++)
            state_freq[i] /= sum;
        return;
    }
    if (state_freq[n - 1] == 0.1)
        return;
    ASSERT(state_freq[num_states-1] > 1.1e-6);
    // With frequencies 0.3, 0.2, 0.3, 0.2 the scale is 2 and the result is 0.15, 0.1, 0.15, 0.1.
    // The assertion above keeps this division away from zero.
    double scale = 10.0 * state_freq[n - 1];
    for (int i = 0; i < n; i++)
        state_freq[i] /= scale;
}

// Reports a fit that ran to the edge of its range: a rate above 99, or an estimated frequency
// above zero but below 0.0002. Exactly zero frequencies are not counted.
bool ModelMarkov::isUnstableParameters() {
    int num_rates = getNumRateEntries();
    for (int i = 0; i < num_rates; i++)
        if (rates[i] > MAX_RATE - 1)
            return true;
    if (freq_type == FREQ_ESTIMATE)
        for (int i = 0; i < num_states; i++)
            if (state_freq[i] > 0.0 && state_freq[i] < 2 * MIN_RATE)
                return true;
    return false;
}

// ---------------------------------------------------------------------------------------
// Rates and frequencies
// ---------------------------------------------------------------------------------------

void ModelMarkov::getRateMatrix(double *rate_mat) {
    std::memcpy(rate_mat, rates, getNumRateEntries() * sizeof(double));
}

// Replaces the stored rates only. The eigen arrays still belong to the old rates until
// decomposeRateMatrix is called.
void ModelMarkov::setRateMatrix(double *rate_mat) {
    std::memcpy(rates, rate_mat, getNumRateEntries() * sizeof(double));
}

void ModelMarkov::getQMatrix(double *q_mat, int mixture) {
    const int n = num_states;
    // The matrix is copied as it stands, so a change made in rates shows here only after
    // full_rate_matrix has been rebuilt.
    if (!isReversible()) {
        std::memcpy(q_mat, full_rate_matrix, n * n * sizeof(double));
        return;
    }
    std::vector<double> values(n * n, 0.0);
    std::vector<double *> rows(n);
    for (int i = 0; i < n; i++)
        rows[i] = values.data() + i * n;
    int k = 0;
    // With symmetric rates k runs through the pairs above the diagonal: for four states (0,1),
    // (0,2), (0,3), (1,2), (1,3), (2,3).
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++, k++) {
            // States with a vanishing frequency are cut off from all others, in both directions.
            bool vanishing = state_freq[i] <= ZERO_FREQ || state_freq[j] <= ZERO_FREQ;
            // Full rate rows (codon models) need not be symmetric: each direction has its own
            // entry, as the decomposition reads them.
            rows[i][j] = vanishing ? 0.0 : (symmetric_rates ? rates[k] : rates[i * n + j]);
            rows[j][i] = vanishing ? 0.0 : (symmetric_rates ? rates[k] : rates[j * n + i]);
        }
    // The frequencies the default decomposition takes.
    std::vector<double> freq = decompositionFrequencies();
    // Works in place through rows, which point into values, so values holds the finished Q when it
    // is copied out.
    computeRateMatrix(rows.data(), freq.data(), n);
    std::memcpy(q_mat, values.data(), n * n * sizeof(double));
}

// Returns normalised frequencies without touching state_freq, which may not sum to 1 in the middle
// of a fit. The sum must not be zero.
void ModelMarkov::getStateFrequency(double *state_frequency, int mixture) {
    ASSERT(state_freq);
    ASSERT(freq_type != FREQ_UNKNOWN);
    double sum = 0.0;
    for (int i = 0; i < num_states; i++)
        sum += state_freq[i];
    for (int i = 0; i < num_states; i++)
        state_frequency[i] = state_freq[i] / sum;
}

void ModelMarkov::setStateFrequency(double *state_frequency) {
    ASSERT(state_freq);
    std::memcpy(state_freq, state_frequency, num_states * sizeof(double));
}

// Takes a full matrix apart into this model's rates. Neither branch redoes the decomposition, and
// the non-reversible one ignores freq.
void ModelMarkov::setFullRateMatrix(double *rate_mat, double *freq) {
    const int n = num_states;
    int k = 0;
    if (isReversible()) {
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++)
                rates[k++] = rate_mat[i * n + j] / freq[j];
        std::memcpy(state_freq, freq, n * sizeof(double));
    } else {
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                if (i != j)
                    rates[k++] = rate_mat[i * n + j];
    }
}

// Non-reversible rates contain the target frequencies, so they are moved from the old to the new
// ones: a rate of 0.4 into a state going from 0.2 to 0.3 becomes 0.6. Reversible rates are
// independent of the frequencies and stay.
void ModelMarkov::adaptStateFrequency(double *freq) {
    ASSERT(state_freq);
    const int n = num_states;
    if (!isReversible()) {
        int k = 0;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                if (i == j)
                    continue;
                rates[k] *= freq[j];
                // A vanishing old frequency cannot be divided out; the rate is then only
                // multiplied by the new one.
                if (state_freq[j] > ZERO_FREQ)
                    rates[k] /= state_freq[j];
                k++;
            }
    }
    // Must follow the loop, which still reads the old frequencies.
    std::memcpy(state_freq, freq, n * sizeof(double));
}

// Points the model at arrays supplied by the caller; the previous ones are not freed here. freeMem
// passes whatever is stored to free, so pointers into a larger shared block have to be cleared
// before this model is destroyed.
void ModelMarkov::update_eigen_pointers(double *eval, double *evec, double *inv_evec, double *inv_evec_t) {
    eigenvalues = eval;
    eigenvectors = evec;
    inv_eigenvectors = inv_evec;
    inv_eigenvectors_transposed = inv_evec_t;
}

// Only models that derive their rates from other parameters, such as ModelLieMarkov, have
// something to do here.
void ModelMarkov::setRates() { ASSERT(0 && "setRates should only be called on subclass of ModelMarkov"); }

uint64_t ModelMarkov::getMemoryRequired() {
    uint64_t n = num_states;
    // Counts the eigenvalues and the three real n by n matrices: 52 doubles for four states. The
    // complex arrays and rates are not included.
    return (3 * n * n + n) * sizeof(double);
}

// ---------------------------------------------------------------------------------------
// Checkpoint
// ---------------------------------------------------------------------------------------

void ModelMarkov::startCheckpoint() { attachedCheckpoint->startStruct("ModelMarkov"); }

// The structure of this class is empty: rates are not stored here, so a subclass has to save its
// own parameters, as ModelLieMarkov does with its weights.
void ModelMarkov::saveCheckpoint() {
    startCheckpoint();
    endCheckpoint();
    ModelSubst::saveCheckpoint();
}

// Does not rebuild rates or the decomposition; a subclass does so once its own parameters are
// read.
void ModelMarkov::restoreCheckpoint() {
    ModelSubst::restoreCheckpoint();
    startCheckpoint();
    endCheckpoint();
}

// ---------------------------------------------------------------------------------------
// Models by name
// ---------------------------------------------------------------------------------------

bool ModelMarkov::validModelName(std::string model_name) {
    return ModelUnrest::validModelName(model_name) || ModelLieMarkov::validModelName(model_name);
}

// Returns a new object that the caller owns, or null for an unknown name after a message on the
// error stream. ModelUnrest is asked first, so it wins if both classes accept a name.
ModelMarkov *ModelMarkov::getModelByName(std::string model_name, PhyloTree *tree, std::string model_params,
                                         StateFreqType freq_type, std::string freq_params) {
    if (ModelUnrest::validModelName(model_name))
        return new ModelUnrest(tree, model_params, freq_type, freq_params);
    if (ModelLieMarkov::validModelName(model_name))
        return new ModelLieMarkov(model_name, tree, model_params, freq_type, freq_params);
    std::cerr << "Unrecognized model name " << model_name << std::endl;
    return nullptr;
}

/*
 * Builds a substitution model whose states are either one allele fixed in a virtual population of
 * N individuals or a mixture of two alleles. A four-state mutation model supplies the rates
 * between alleles; normalizeMutationRates scales them to the wanted heterozygosity, and
 * updatePoMoStatesAndRateMatrix turns them into stationary frequencies and a full matrix of
 * mutation and drift, which decomposeRateMatrix prepares for the likelihood. A change of
 * parameters has to pass through these steps in that order. boundary_freqs is shared with the
 * mutation model: it points at that model's state_freq, so writing to one changes the other.
 */
#include "model/modelpomo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>

#include "alignment/alignment.h"
#include "model/modeldna.h"
#include "model/modelunrest.h"
#include "tree/phylotree.h"
#include "utils/alignedalloc.h"
#include "utils/params.h"
#include "utils/stats.h"
#include "utils/tools.h"

namespace {

// Bounds of the boundary frequencies.
const double MIN_BOUNDARY_FREQ = 0.05;
const double MAX_BOUNDARY_FREQ = 0.95;

// Layout of a packed allele-count code.
const uint32_t COUNT_MASK = 16383;

struct AlleleCounts {
    int a1, a2;
    unsigned c1, c2;
};

// Takes the fields from the low bits up: two bits for a1, fourteen for c1, two for a2 and fourteen
// for c2. The value 1441805 thus gives a1 = 1, c1 = 3, a2 = 2, c2 = 5, and no count can exceed
// 16383.
AlleleCounts unpack(uint32_t value) {
    return {static_cast<int>(value & 3), static_cast<int>((value >> 16) & 3), (value >> 2) & COUNT_MASK,
            (value >> 18) & COUNT_MASK};
}

// Calls f(pattern frequency, counts) for every allele-count entry of the weighted methods;
// missing entries are skipped.
template <class F> void for_each_count_entry(Alignment &aln, int num_states, F f) {
    for (const Pattern &pat : aln)
        for (PML::StateType entry : pat) {
            const int code = static_cast<int>(entry);
            if (code < num_states)
                outError("Unknown PoMo state in pattern.");
            // The unknown state has to be skipped before the index is formed, since it does not
            // stand for an entry in the list of counts.
            if (code == aln.STATE_UNKNOWN)
                continue;
            const size_t index = static_cast<size_t>(code - num_states);
            ASSERT(index < aln.pomo_sampled_states.size());
            f(static_cast<double>(pat.frequency), unpack(aln.pomo_sampled_states[index]));
        }
}

// The pair index of alleles a < b: AC 0, AG 1, AT 2, CG 3, CT 4, GT 5.
int pair_index(int a, int b) { return a == 0 ? b - 1 : a + b; }

} // namespace

// The sum 1 + 1/2 + ... + 1/n, which is 0 for n below 1; harmonic(9) is about 2.829. Taken at N -
// 1 it links the heterozygosity to the share of polymorphic states.
double harmonic(int n) {
    double sum = 0.0;
    for (int i = 1; i <= n; i++)
        sum += 1.0 / i;
    return sum;
}

ModelPoMo::ModelPoMo(const char *model_name, std::string model_params, StateFreqType freq_type,
                     std::string freq_params, PhyloTree *tree, std::string pomo_heterozygosity)
    : ModelMarkov(tree, true), mutation_model(nullptr), N(0), mutation_rate_matrix(nullptr),
      boundary_freqs(nullptr), boundary_freqs_emp(nullptr), eps(1e-8), n_alleles(4), fixed_heterozygosity(false),
      fixed_heterozygosity_usr(false), fixed_heterozygosity_emp(false), heterozygosity(0.0),
      user_model_params(false), n_allele_pairs(6), sampling_method(0), min_heterozygosity(0.0),
      max_heterozygosity(0.0), scale(1.0) {
    init(model_name, model_params, freq_type, freq_params, pomo_heterozygosity);
}

// boundary_freqs is not deleted on its own: the array belongs to the mutation model.
ModelPoMo::~ModelPoMo() {
    delete mutation_model;
    mutation_model = nullptr;
    delete[] mutation_rate_matrix;
    mutation_rate_matrix = nullptr;
    delete[] boundary_freqs_emp;
    boundary_freqs_emp = nullptr;
}

// The order of the steps matters: the sampling text needs the mutation model's full name, the
// empirical estimates need the sampling method, and the setting EMP keeps the estimate that was
// stored just before. The mutation rates come late because they depend on the final
// heterozygosity.
void ModelPoMo::init(const char *model_name, std::string model_params, StateFreqType freq_type,
                     std::string freq_params, std::string pomo_heterozygosity) {
    Alignment *aln = phylo_tree->aln;
    N = aln->pomo_virtual_pop_size;
    n_alleles = 4;
    n_allele_pairs = n_alleles * (n_alleles - 1) / 2;
    eps = 1e-8;
    // Four boundary states plus N - 1 mixtures for each of the six allele pairs: N = 10 gives 4 +
    // 6 * 9 = 58.
    ASSERT(num_states == (n_alleles + (n_alleles*(n_alleles-1)/2 * (N-1))));
    init_mutation_model(model_name, model_params, freq_type, freq_params);
    init_sampling_method();
    init_boundary_frequencies();
    heterozygosity = estimateEmpiricalWattersonTheta();
    scale = 1.0;
    init_fixed_parameters(model_params, pomo_heterozygosity);
    set_heterozygosity_boundaries();
    setInitialMutCoeff();
    // The full rate matrix, normalised here, neither rescaled nor weighted again.
    symmetric_rates = false;
    normalize_rates = false;
    freqs_in_rates = true;
    delete[] rates;
    rates = new double[num_states * num_states]();
    updatePoMoStatesAndRateMatrix();
    decomposeRateMatrix();
    name = mutation_model->getName() + "+P+N" + convertIntToString(N);
    if (verbose_mode >= VB_MED) {
        std::cout << "Initialized PoMo model." << std::endl;
        std::cout << "Model name: " << name << "." << std::endl;
        std::cout << full_name << std::endl;
    }
    if (verbose_mode >= VB_MAX)
        writeInfo(std::cout);
}

void ModelPoMo::init_mutation_model(const char *model_name, std::string model_params, StateFreqType freq_type,
                                    std::string freq_params) {
    // The alignment reports four states while the mutation model is built, so that the model is
    // sized for nucleotides. The full count is put back on both ways out, before the error message
    // and after success; otherwise later code would work with the wrong number of states.
    Alignment *aln = phylo_tree->aln;
    aln->num_states = n_alleles;
    if (verbose_mode >= VB_MED)
        std::cout << "Initialize PoMo DNA mutation model." << std::endl;
    try {
        if (ModelMarkov::validModelName(model_name))
            mutation_model = ModelMarkov::getModelByName(model_name, phylo_tree, model_params, freq_type, freq_params);
        else
            mutation_model = new ModelDNA(model_name, model_params, freq_type, freq_params, phylo_tree);
    } catch (const std::string &message) {
        aln->num_states = num_states;
        std::cout << "Error during initialization of the underlying mutation model of PoMo." << std::endl;
        std::cout << "PoMo only works with DNA models at the moment." << std::endl;
        outError(message);
    }
    // the mutation model's given values are part of the name, as for a model of its own
    mutation_model->nameGivenValues(model_params);
    aln->num_states = num_states;
    if (!mutation_model->isReversible())
        makeNonReversible();
}

void ModelPoMo::makeNonReversible() {
    // The general switch sizes the rate array by getNumRateEntries, which names the mutation
    // rates here; the full matrix and the complex eigen storage are made directly.
    const int n = num_states;
    reversible_flag = false;
    if (!full_rate_matrix)
        full_rate_matrix = aligned_alloc<double>(n * n);
    allocateComplexEigenArrays();
    rootUnrootedTree();
}

void ModelPoMo::init_sampling_method() {
    sampling_method = phylo_tree->aln->pomo_sampling_method;
    std::string label;
    switch (sampling_method) {
    case 2: label = "Sampled"; break;
    case 1: label = "Weighted hypergeometric"; break;
    case 0: label = "Weighted binomial"; break;
    default: outError("Sampling type is not supported.");
    }
    full_name = "PoMo with N=" + convertIntToString(N) + " and " + mutation_model->full_name + " mutation model; " +
                "Sampling method: " + label + "; " + convertIntToString(num_states) + " states in total;";
}

void ModelPoMo::init_boundary_frequencies() {
    boundary_freqs = mutation_model->state_freq;
    boundary_freqs_emp = new double[n_alleles];
    estimateEmpiricalBoundaryStateFreqs(boundary_freqs_emp);
    freq_type = mutation_model->freq_type;
    switch (freq_type) {
    case FREQ_UNKNOWN:
        outError("No frequency type given.");
        break;
    case FREQ_USER_DEFINED:
        if (boundary_freqs[0] == 0)
            outError("State frequencies not specified");
        break;
    case FREQ_EQUAL:
        for (int i = 0; i < n_alleles; i++)
            boundary_freqs[i] = 1.0 / n_alleles;
        break;
    case FREQ_EMPIRICAL:
    case FREQ_ESTIMATE:
        std::memcpy(boundary_freqs, boundary_freqs_emp, sizeof(double) * n_alleles);
        break;
    default:
        outError("Unknown frequency type.");
    }
}

void ModelPoMo::init_fixed_parameters(std::string model_params, std::string pomo_heterozygosity) {
    user_model_params = !model_params.empty();
    // When a value is given, fixed_heterozygosity ends up set together with exactly one of the two
    // flags for its source, which report_model_params relies on. Without a value all three stay
    // false, and heterozygosity is a free parameter that starts at the estimate from the data.
    fixed_heterozygosity = fixed_heterozygosity_usr = fixed_heterozygosity_emp = false;
    if (pomo_heterozygosity.empty())
        return;
    fixed_heterozygosity = true;
    std::cout.precision(5);
    if (pomo_heterozygosity == "EMP") {
        fixed_heterozygosity_emp = true;
        std::cout << "Level of polymorphism is fixed to the estimate from the data: " << heterozygosity << "."
                  << std::endl;
    } else {
        heterozygosity = convert_double(pomo_heterozygosity.c_str());
        fixed_heterozygosity_usr = true;
        std::cout << "Heterozygosity is fixed to the value given by the user: " << heterozygosity << "."
                  << std::endl;
    }
}

void ModelPoMo::set_heterozygosity_boundaries() {
    // The polymorphic states take heterozygosity x H(N - 1) of the stationary distribution: at
    // 1 the boundary states have nothing left and beyond it the normalised mutation rates turn
    // negative, so the fit stays just below.
    const double H = harmonic(N - 1), limit = (1.0 - 1e-3) / H;
    const std::string allowed = "the model takes a heterozygosity below 1/H(N - 1) = " + convertDoubleToString(1.0 / H);
    const std::string more = " than +N" + convertIntToString(N) + " allows";
    if (fixed_heterozygosity_usr && heterozygosity * H >= 1.0)
        outError("The heterozygosity " + convertDoubleToString(heterozygosity) + " is more" + more + ": " + allowed +
                 ".");
    const std::string polymorphic = "The data are more polymorphic" + more + " (Watterson's estimate " +
                                    convertDoubleToString(heterozygosity) + "): " + allowed;
    if (fixed_heterozygosity_emp && heterozygosity * H >= 1.0)
        outError(polymorphic + ".");
    if (!fixed_heterozygosity && heterozygosity >= limit) {
        // An estimate only starts the fit: it gives way to the highest value the fit may take.
        outWarning(polymorphic + "; the fit starts at " + convertDoubleToString(limit) + ".");
        heterozygosity = limit;
    }
    // The fit may move from half to three times the start value, so 0.01 gives 0.005 to 0.03. The
    // warning about high polymorphism looks at the bound before it is capped, hence it appears for
    // a start above about 0.033.
    min_heterozygosity = 0.5 * heterozygosity;
    max_heterozygosity = 3.0 * heterozygosity;
    if (min_heterozygosity < 1e-5)
        outWarning("The polymorphism level in the data is very low.");
    if (max_heterozygosity > 0.1)
        outWarning("The polymorphism level in the data is very high.");
    if (max_heterozygosity > limit)
        max_heterozygosity = limit;
}

// ---------------------------------------------------------------------------------------
// Empirical quantities
// ---------------------------------------------------------------------------------------

void ModelPoMo::estimateEmpiricalBoundaryStateFreqs(double *freqs) {
    Alignment *aln = phylo_tree->aln;
    std::fill(freqs, freqs + n_alleles, 0.0);
    // Sampled data: a state with i copies of nt1 adds i to that allele and N - i to nt2. With N =
    // 10, a state of 3 A and 7 C seen twice adds 6 to A and 14 to C. A boundary state adds N to
    // its one allele, as decomposeState returns i = N and nt2 = -1.
    if (sampling_method == 2) {
        std::vector<unsigned> counts(num_states);
        aln->computeAbsoluteStateFreq(counts.data());
        std::vector<double> allele(n_alleles, 0.0);
        for (int s = 0; s < num_states; s++) {
            int i, nt1, nt2;
            decomposeState(s, i, nt1, nt2);
            allele[nt1] += static_cast<double>(i) * counts[s];
            if (nt2 >= 0)
                allele[nt2] += static_cast<double>(N - i) * counts[s];
        }
        if (verbose_mode >= VB_MAX) {
            std::cout << "Absolute empirical state frequencies:" << std::endl;
            for (int s = 0; s < num_states; s++)
                std::cout << counts[s] << " ";
            std::cout << std::endl;
        }
        double total = 0.0;
        for (double a : allele)
            total += a;
        for (int k = 0; k < n_alleles; k++)
            freqs[k] = allele[k] / total;
    } else {
        for_each_count_entry(*aln, num_states, [&](double weight, const AlleleCounts &counts) {
            freqs[counts.a1] += weight * counts.c1;
            freqs[counts.a2] += weight * counts.c2;
        });
    }
    normalize_boundary_freqs(freqs);
    if (verbose_mode >= VB_MAX) {
        std::cout << "Empirical boundary state frequencies: ";
        for (int k = 0; k < n_alleles; k++)
            std::cout << freqs[k] << " ";
        std::cout << std::endl;
    }
}

// Scales the values to sum 1 and then has them moved into the allowed range. At least one value
// must be positive, or the division has no meaning.
void ModelPoMo::normalize_boundary_freqs(double *freqs) {
    double sum = 0.0;
    for (int k = 0; k < n_alleles; k++)
        sum += freqs[k];
    for (int k = 0; k < n_alleles; k++)
        freqs[k] /= sum;
    if (verbose_mode >= VB_MAX) {
        std::cout << "The empirical frequencies of the boundary states are:" << std::endl;
        for (int k = 0; k < n_alleles; k++)
            std::cout << freqs[k] << " ";
        std::cout << std::endl;
    }
    check_boundary_freqs(freqs);
}

void ModelPoMo::check_boundary_freqs(double *freqs) {
    // A state set to a bound keeps it; the free states share the rest in their proportions.
    // Raising the rare states first leaves a dominant state below the upper bound whenever
    // the others take at least 0.05 together, so that 97:1:1:1 ends at 0.85, 0.05, 0.05, 0.05.
    std::vector<bool> clamped(n_alleles, false);
    // Rescales the free states so that the total is 1 again. If they hold nothing there is nothing
    // to scale, and the test avoids dividing by zero.
    auto fill_rest = [&]() {
        double fixed_sum = 0.0, free_sum = 0.0;
        for (int k = 0; k < n_alleles; k++)
            (clamped[k] ? fixed_sum : free_sum) += freqs[k];
        if (free_sum > 0.0)
            for (int k = 0; k < n_alleles; k++)
                if (!clamped[k])
                    freqs[k] *= (1.0 - fixed_sum) / free_sum;
    };
    auto clamp = [&](bool low) {
        bool changed = false;
        for (int k = 0; k < n_alleles; k++) {
            if (clamped[k])
                continue;
            if (low ? freqs[k] < MIN_BOUNDARY_FREQ : freqs[k] > MAX_BOUNDARY_FREQ) {
                const double bound = low ? MIN_BOUNDARY_FREQ : MAX_BOUNDARY_FREQ;
                outWarning(low ? "A boundary state has very low frequency." : "A boundary state has very high frequency.");
                std::cout << "Frequency set to. " << bound;
                freqs[k] = bound;
                clamped[k] = true;
                changed = true;
            }
        }
        if (changed)
            fill_rest();
        return changed;
    };
    bool changed = true;
    // Lowering the free states can push another one below the bound, so the passes repeat. From
    // 0.90, 0.052, 0.047, 0.001 the last two go to 0.05, which shrinks 0.052 to about 0.0492; the
    // next pass raises it too and leaves 0.85 for the first. Each repeat follows a pass that fixed
    // at least one more state, so the loop ends.
    while (changed) {
        changed = clamp(true);
        // clamp(false) stands first so that it runs even when the lower bound already changed
        // something.
        changed = clamp(false) || changed;
    }
}

// The weighted methods average over the samples: a polymorphic one with M copies counts 1 / H(M -
// 1) and a monomorphic one 0. Three monomorphic samples and one with 3 + 2 copies give 0.48 / 4 =
// 0.12. Without data the result is 0, which setInitialMutCoeff rejects unless the user has fixed a
// positive value.
double ModelPoMo::estimateEmpiricalWattersonTheta() {
    Alignment *aln = phylo_tree->aln;
    double theta;
    if (sampling_method == 2) {
        // The plain share of polymorphic states, on the scale of the weighted estimate.
        std::vector<unsigned> counts(num_states);
        aln->computeAbsoluteStateFreq(counts.data());
        double poly = 0.0, all = 0.0;
        for (int s = 0; s < num_states; s++) {
            all += counts[s];
            if (isPolymorphic(s))
                poly += counts[s];
        }
        theta = all > 0.0 ? poly / all / harmonic(N - 1) : 0.0;
    } else {
        double mono = 0.0, poly = 0.0, sum = 0.0;
        for_each_count_entry(*aln, num_states, [&](double weight, const AlleleCounts &counts) {
            if (counts.c2 == 0) {
                mono += weight;
            } else {
                poly += weight;
                sum += weight / harmonic(static_cast<int>(counts.c1 + counts.c2) - 1);
            }
        });
        theta = (mono + poly) > 0.0 ? sum / (mono + poly) : 0.0;
    }
    if (verbose_mode >= VB_MAX) {
        std::cout << std::setprecision(8) << "Estimated relative frequency of polymorphic states:" << std::endl
                  << theta << std::endl;
        std::cout.precision(5);
    }
    return theta;
}

// ---------------------------------------------------------------------------------------
// Mutation rates, stationary frequencies, rate matrix
// ---------------------------------------------------------------------------------------

void ModelPoMo::setInitialMutCoeff() {
    // Allocates the matrix that normalizeMutationRates fills. The sum tested next is 0 when no two
    // alleles both have a positive frequency, so that no pair could mix; only a heterozygosity
    // given by the user lets such input pass this test.
    delete[] mutation_rate_matrix;
    mutation_rate_matrix = new double[n_alleles * n_alleles]();
    if (computeSumFreqPolyStatesNoMut() <= 0) {
        outWarning("We discourage usage of PoMo on data without polymorphisms.");
        if (!fixed_heterozygosity_usr)
            outError("Please fix the heterozygosity when population data is unavailable.");
    }
    // Without any polymorphism the mutation rates vanish and the rate matrix cannot be
    // normalised.
    if (!(heterozygosity > 0.0))
        outError("Please fix the heterozygosity when population data is unavailable.");
    normalizeMutationRates();
}

// In the estimated case the pointer leads to one member buffer that the next call overwrites, so
// it must not be kept across a change of the frequencies. The values 0.4, 0.2, 0.2, 0.4 come back
// divided by 1.2.
const double *ModelPoMo::boundaryFrequencies() {
    // Estimated frequencies are optimiser variables but for the last, which keeps its value:
    // they sum to 1 only after the optimisation and are used in proportion until then.
    if (mutation_model->freq_type != FREQ_ESTIMATE)
        return boundary_freqs;
    double sum = 0.0;
    for (int k = 0; k < n_alleles; k++)
        sum += boundary_freqs[k];
    for (int k = 0; k < n_alleles; k++)
        boundary_in_proportion[k] = boundary_freqs[k] / sum;
    return boundary_in_proportion;
}

double ModelPoMo::computeSumFreqBoundaryStates() {
    const double *pi = boundaryFrequencies();
    double sum = 0.0;
    for (int k = 0; k < n_alleles; k++)
        sum += pi[k];
    return sum;
}

// Weight of the mixtures relative to the boundary states, before normalisation. Over the N - 1
// states of a pair the terms 1 / (N - i) and 1 / i of computeStateFreq each add up to H(N - 1),
// which is why one factor replaces the inner sum.
double ModelPoMo::computeSumFreqPolyStates() {
    const double *pi = boundaryFrequencies();
    double sum = 0.0;
    for (int a = 0; a < n_alleles; a++)
        for (int b = 0; b < n_alleles; b++)
            if (a != b)
                sum += pi[a] * mutation_rate_matrix[a * n_alleles + b];
    return harmonic(N - 1) * sum;
}

double ModelPoMo::computeSumFreqPolyStatesNoMut() {
    const double *pi = boundaryFrequencies();
    double sum = 0.0;
    for (int a = 0; a < n_alleles; a++)
        for (int b = a + 1; b < n_alleles; b++)
            sum += pi[a] * pi[b];
    return 2.0 * harmonic(N - 1) * sum;
}

double ModelPoMo::computeNormConst() { return 1.0 / (computeSumFreqBoundaryStates() + computeSumFreqPolyStates()); }

// Closed-form stationary frequencies, which hold without reversibility too, as long as the
// boundary frequencies are stationary for the mutation rates. A state with i copies of a and N - i
// of b gets pi(a) M(a,b) / (N - i) + pi(b) M(b,a) / i. Times the drift rate i (N - i) / N this is
// linear in i, so between neighbouring mixtures what drifts in equals what drifts out.
void ModelPoMo::computeStateFreq() {
    const double boundary = computeSumFreqBoundaryStates();
    if (boundary > 1.0 + eps || boundary < 1.0 - eps)
        outError("Calculation of boundary state frequencies faulty (maybe a numerical problem).");
    const double norm = 1.0 / (boundary + computeSumFreqPolyStates());
    const double *M = mutation_rate_matrix;
    const double *boundary_freqs = boundaryFrequencies();
    for (int s = 0; s < num_states; s++) {
        int i, a, b;
        decomposeState(s, i, a, b);
        if (isBoundary(s))
            state_freq[s] = boundary_freqs[a] * norm;
        else
            state_freq[s] = (boundary_freqs[a] * M[a * n_alleles + b] / (N - i) +
                             boundary_freqs[b] * M[b * n_alleles + a] / i) *
                            norm;
    }
}

// Brings the mutation rates to the level that yields the wanted heterozygosity h. M is first read
// afresh from the mutation model, so the factors of repeated calls do not build up.
void ModelPoMo::normalizeMutationRates() {
    // A non-reversible mutation model keeps its full matrix from its decomposition.
    if (!mutation_model->isReversible())
        mutation_model->decomposeRateMatrix();
    double *M = mutation_rate_matrix;
    const double *boundary_freqs = boundaryFrequencies();
    mutation_model->getQMatrix(M);
    computeStateFreq();
    const double H = harmonic(N - 1);
    const double theta_bm = computeSumFreqPolyStates() / H;
    // With scale 1 the mixtures get the weight H h / (1 - H h) against 1 for the boundary states,
    // which is the share H h of the total. For N = 10 and h = 0.01 that is 0.0291 against 1, a
    // share of 0.0283. The formula needs H h below 1 and theta_bm above 0.
    const double c = heterozygosity / ((1.0 - H * heterozygosity) * theta_bm) * scale;
    if (verbose_mode >= VB_MAX)
        std::cout << "Normalization constant of mutation rates: " << c << std::endl;
    for (int k = 0; k < n_alleles * n_alleles; k++)
        M[k] *= c;
    if (verbose_mode >= VB_MED) {
        std::cout << "theta_bm before normalization is " << theta_bm << std::endl;
        std::cout << "heterozygosity is " << heterozygosity << std::endl;
        std::streamsize precision = std::cout.precision(15);
        for (int j = 0; j < n_alleles; j++)
            for (int l = j + 1; l < n_alleles; l++)
                std::cout << "Exchangeability " << j << " to " << l << " is "
                          << M[j * n_alleles + l] / boundary_freqs[l] << std::endl;
        std::cout.precision(precision);
        computeStateFreq();
        const double total = computeSumFreqBoundaryStates() + computeSumFreqPolyStates();
        std::cout << "theta_bm after normalization is " << (1.0 - 1.0 / total) / H << std::endl;
    }
}

// Changes the mutation rates relative to drift. The full matrix and its decomposition take this up
// when decomposeRateMatrix is next called.
void ModelPoMo::setScale(double new_scale) {
    scale = new_scale;
    normalizeMutationRates();
}

// States 0 to 3 are the alleles themselves, reported with i = N and nt2 = -1. The others come in
// blocks by pair, with i counting the copies of the first allele from 1 to N - 1. With N = 10,
// state 25 has 21 / 9 = 2 and 21 % 9 + 1 = 4: four A and six T.
void ModelPoMo::decomposeState(int state, int &i, int &nt1, int &nt2) {
    if (state <= 3) {
        i = N;
        nt1 = state;
        nt2 = -1;
        return;
    }
    // The pairs in order, each with N - 1 states.
    static const int first[6] = {0, 0, 0, 1, 1, 2}, second[6] = {1, 2, 3, 2, 3, 3};
    if (state > 6 * N - 3)
        outError("State exceeds limit");
    const int pair = (state - 4) / (N - 1);
    i = (state - 4) % (N - 1) + 1;
    nt1 = first[pair];
    nt2 = second[pair];
}

// Returns the unnormalised rate from state1 to state2, not a probability;
// updatePoMoStatesAndRateMatrix divides it later. One event changes the copies by one, so states
// further apart and mixtures of different pairs give 0. The diagonal is left to the caller.
double ModelPoMo::computeProbBoundaryMutation(int state1, int state2) {
    ASSERT(state1 != state2);
    int i1, a1, b1, i2, a2, b2;
    decomposeState(state1, i1, a1, b1);
    decomposeState(state2, i2, a2, b2);
    const double *M = mutation_rate_matrix;
    const bool boundary1 = isBoundary(state1), boundary2 = isBoundary(state2);
    if (boundary1 && boundary2)
        return 0.0;
    if (boundary1) {
        // A mutation: one individual of the boundary allele gets the other allele.
        if (a1 == a2 && i2 == N - 1)
            return M[a1 * n_alleles + b2];
        // Here the boundary allele is the second of the pair, so a single copy of the first allele
        // is the new mutant. From fixed C into the pair A, C the target has i = 1 and the rate is
        // M(C,A).
        if (a1 == b2 && i2 == 1)
            return M[a1 * n_alleles + a2];
        return 0.0;
    }
    // The rate is the same for a step up or down: 3 of 10 copies give 3 * 7 / 10 = 2.1.
    const double drift = static_cast<double>(i1) * (N - i1) / N;
    if (boundary2) {
        if ((a2 == a1 && i1 == N - 1) || (a2 == b1 && i1 == 1))
            return drift;
        return 0.0;
    }
    if (a1 != a2 || b1 != b2)
        return 0.0;
    ASSERT(i1 != i2);
    return std::abs(i1 - i2) == 1 ? drift : 0.0;
}

// Rebuilds state_freq and rates from mutation_rate_matrix. total is the mean number of events per
// unit of time at equilibrium, mutation and drift together; the division sets it to 1, so that
// branch lengths count such events.
void ModelPoMo::updatePoMoStatesAndRateMatrix() {
    computeStateFreq();
    const int n = num_states;
    double total = 0.0;
    for (int s = 0; s < n; s++) {
        double row = 0.0;
        for (int t = 0; t < n; t++) {
            rates[s * n + t] = s == t ? 0.0 : computeProbBoundaryMutation(s, t);
            row += rates[s * n + t];
        }
        total += state_freq[s] * row;
    }
    for (int k = 0; k < n * n; k++)
        rates[k] /= total;
}

// The stored matrix has a zero diagonal. The exponential needs rows that sum to 0, so each
// diagonal entry becomes minus the sum of its row.
void ModelPoMo::fullRateMatrix(double *q) const {
    const int n = num_states;
    for (int s = 0; s < n; s++) {
        double row = 0.0;
        for (int t = 0; t < n; t++) {
            q[s * n + t] = s == t ? 0.0 : rates[s * n + t];
            row += q[s * n + t];
        }
        q[s * n + s] = -row;
    }
}

void ModelPoMo::decomposeRateMatrix() {
    updatePoMoStatesAndRateMatrix();
    if (isReversible()) {
        ModelMarkov::decomposeRateMatrix();
        return;
    }
    // The general solver reads the off-diagonal entries row by row; the closed-form
    // stationary frequencies are kept.
    const int n = num_states;
    std::vector<double> off_diagonal(n * (n - 1)), freq(state_freq, state_freq + n);
    int k = 0;
    for (int s = 0; s < n; s++)
        for (int t = 0; t < n; t++)
            if (s != t)
                off_diagonal[k++] = rates[s * n + t];
    // rates is pointed at the shorter list while the solver runs. It must be set back in every
    // case, also after an exception, because off_diagonal is destroyed on leaving the method and
    // rates would then point to freed memory.
    double *full = rates;
    rates = off_diagonal.data();
    try {
        ModelMarkov::decomposeRateMatrixNonrev();
    } catch (...) {
        rates = full;
        throw;
    }
    rates = full;
    std::copy(freq.begin(), freq.end(), state_freq);
}

// Writes exp(Q t) to trans and, if derv1 is given, the first and second derivatives with respect
// to time; a non-null derv1 requires derv2 as well. Matrices are stored row by row, and q must
// come with its negative diagonal. At time 0, or with no rates at all, trans is the identity.
void ModelPoMo::exponentialOfRateMatrix(const double *q, int n, double time, double *trans, double *derv1,
                                        double *derv2) {
    typedef Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> RowMajorMatrix;
    typedef Eigen::Map<const RowMajorMatrix> ConstRowMajorMap;
    const ConstRowMajorMap Q(q, n, n);
    // A state reached only through many drift and mutation steps has a probability far below
    // the rounding of a sum with cancelling terms (an eigen decomposition, a Pade approximant),
    // which may then come out as zero or negative. Here every operation adds or multiplies
    // numbers that are not negative: exp(Q h) = exp(-mu) exp(Q h + mu I) with the matrix
    // Q h + mu I not negative, its Taylor series, and squarings back to the full time.
    double lambda = 0.0;
    for (int s = 0; s < n; s++)
        lambda = std::max(lambda, -q[s * n + s]);
    RowMajorMatrix P = RowMajorMatrix::Identity(n, n);
    if (time > 0.0 && lambda > 0.0) {
        // Each piece of the time holds a mean of at most 1/4 uniformised events, and there are
        // at least 2n pieces: a path of up to n - 1 steps then lies almost surely within
        // pieces of at most TERMS events each, so the truncated series loses nothing visible
        // even in the entries of the most distant states.
        const int TERMS = 12;
        const double MAX_EVENTS = 0.25;
        int squarings = 0;
        // The time is cut into 2^squarings pieces. For n = 58 the first condition asks for 128
        // pieces; if lambda * time is 64, each would hold 0.5 events, so the second condition
        // raises the number to 256.
        while (std::ldexp(1.0, squarings) < 2.0 * n ||
               lambda * std::ldexp(time, -squarings) > MAX_EVENTS)
            squarings++;
        const double h = std::ldexp(time, -squarings);
        // A diagonal a little above the largest exit rate keeps every diagonal entry of the
        // shifted matrix positive.
        const double mu = 1.25 * lambda * h;
        RowMajorMatrix M = Q * h;
        M.diagonal().array() += mu;
        // Removes negative values that rounding may leave, so that the series adds no terms of
        // mixed sign.
        M = M.cwiseMax(0.0);
        RowMajorMatrix term = RowMajorMatrix::Identity(n, n);
        for (int k = 1; k <= TERMS; k++) {
            // After step k, term holds M^k / k!; eval finishes the product before the old term is
            // overwritten.
            term = (term * M).eval() / k;
            P += term;
        }
        // exp(-mu) undoes the diagonal added above, and each squaring then doubles the time that P
        // covers.
        P *= std::exp(-mu);
        for (int k = 0; k < squarings; k++)
            P = (P * P).eval();
        // The rows sum to 1 up to the truncation and rounding.
        P = (P.rowwise().sum().cwiseInverse().asDiagonal() * P).eval();
    }
    Eigen::Map<RowMajorMatrix>(trans, n, n) = P;
    if (!derv1)
        return;
    RowMajorMatrix QP = Q * P;
    Eigen::Map<RowMajorMatrix>(derv1, n, n) = QP;
    Eigen::Map<RowMajorMatrix>(derv2, n, n) = Q * QP;
}

// The direct path exponentiates the full matrix and fills every row, whatever selected_row says.
// It is taken for technique 0 and for a non-reversible model; otherwise the base class works from
// the eigen decomposition, which must then be up to date with the rates.
void ModelPoMo::computeTransMatrix(double time, double *trans_matrix, int mixture, int selected_row) {
    const int technique = settings().matrix_exp_technique;
    // The library setting takes the eigen path as the decomposition setting does.
    if (technique != 0 && isReversible()) {
        ModelMarkov::computeTransMatrix(time, trans_matrix, 0, selected_row);
        return;
    }
    const int n = num_states;
    std::vector<double> q(n * n);
    fullRateMatrix(q.data());
    typedef Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> RowMajorMatrix;
    RowMajorMatrix Q = Eigen::Map<RowMajorMatrix>(q.data(), n, n) * time;
    RowMajorMatrix P = Q.exp();
    Eigen::Map<RowMajorMatrix>(trans_matrix, n, n) = P;
    for (int s = 0; s < n; s++) {
        const double sum = P.row(s).sum();
        // The negated test also catches a sum that is not a number. It only warns: the matrix is
        // already written.
        if (!(std::fabs(sum - 1.0) < 1e-4))
            outWarning("Transition matrix row " + convertIntToString(s) + " sums to " + convertDoubleToString(sum) +
                       " instead of 1 (check fabs(sum-1.0) < 1e-4)");
    }
}

void ModelPoMo::computeTransDervEntrywise(double time, double *trans_matrix, double *trans_derv1,
                                          double *trans_derv2, int) {
    std::vector<double> q(num_states * num_states);
    fullRateMatrix(q.data());
    exponentialOfRateMatrix(q.data(), num_states, time, trans_matrix, trans_derv1, trans_derv2);
}

// ---------------------------------------------------------------------------------------
// Tip likelihoods
// ---------------------------------------------------------------------------------------

void ModelPoMo::computeTipLikelihood(unsigned state, double *state_lk) {
    Alignment *aln = phylo_tree->aln;
    const unsigned n = static_cast<unsigned>(num_states);
    const unsigned listed = static_cast<unsigned>(aln->pomo_sampled_states.size());
    // Codes from n onwards refer to the listed allele counts. Plain states and codes past the end
    // of the list are left to the base class.
    if (state < n || state >= n + listed) {
        ModelSubst::computeTipLikelihood(state, state_lk);
        return;
    }
    const int nstates = aln->num_states;
    std::fill(state_lk, state_lk + nstates, 0.0);
    const AlleleCounts counts = unpack(aln->pomo_sampled_states[state - n]);
    const unsigned M = counts.c1 + counts.c2;
    const bool hypergeometric = sampling_method == 1;
    // Drawing without replacement cannot take more than the N individuals there are; the binomial
    // form has no such limit.
    if (M > static_cast<unsigned>(N) && hypergeometric)
        outError("Down sampling not yet supported.");
    auto set = [&](int real_state, double value) {
        ASSERT(real_state < nstates);
        state_lk[real_state] = value;
    };
    if (counts.c2 > 0) {
        // Only the polymorphic states of the pair.
        const int a1 = counts.a1, a2 = counts.a2;
        const int pair = a1 > 0 ? a1 + a2 : a2 - 1;
        // The index is the reverse of decomposeState and needs a1 < a2. With N = 10 and a sample
        // of 3 A and 2 G the pair is 1, and six copies of A lead to state 4 + 9 + 5 = 18 with the
        // binomial value 10 * 0.6^3 * 0.4^2 = 0.3456.
        for (int l = 1; l <= N - 1; l++)
            set(4 + pair * (N - 1) + (l - 1),
                hypergeometric ? hypergeometric_dist(counts.c1, M, l, N)
                               : binomial_dist(counts.c1, M, static_cast<double>(l) / N));
        return;
    }
    // A monomorphic entry: c1 draws of allele a from states with l copies of it.
    const int a = counts.a1;
    const unsigned c = counts.c1;
    // Probability that all c draws show allele a. For 8 copies among 10 and c = 3 it is 0.8^3 =
    // 0.512 with replacement and 8/10 * 7/9 * 6/8 = 0.467 without.
    auto draws = [&](int copies) {
        if (!hypergeometric)
            return std::pow(static_cast<double>(copies) / N, static_cast<double>(c));
        // With more draws than copies one factor is 0, and so is the product. The divisor stays
        // positive because the sample size was checked against N above.
        double p = 1.0;
        for (unsigned k = 0; k < c; k++)
            p *= static_cast<double>(copies - static_cast<int>(k)) / (N - static_cast<int>(k));
        return std::max(p, 0.0);
    };
    set(a, 1.0);
    // A sample of one allele may also come from a mixture, so the three pairs containing a get
    // values; the remaining pairs and the other boundary states stay 0.
    for (int b = 0; b < n_alleles; b++) {
        if (b == a)
            continue;
        // Pairs are stored with the lower allele first, and l counts that allele. For a = C in the
        // pair A, C with N = 10, l = 2 means eight copies of C.
        const int first = std::min(a, b), second = std::max(a, b);
        const int pair = pair_index(first, second);
        for (int l = 1; l <= N - 1; l++) {
            // l copies of the pair's first allele.
            const int copies_of_a = a == first ? l : N - l;
            set(4 + pair * (N - 1) + (l - 1), draws(copies_of_a));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------------------

int ModelPoMo::getNDim() { return mutation_model->getNDim() + (fixed_heterozygosity ? 0 : 1); }

int ModelPoMo::getNDimFreq() { return mutation_model->getNDimFreq(); }

// The mutation model's parameters come first and the heterozygosity takes the last place, index
// getNDim(), as indices count from 1. With five mutation parameters it stands at index 6.
// setBounds and getVariables rely on the same layout.
void ModelPoMo::setVariables(double *variables) {
    mutation_model->setVariables(variables);
    if (!fixed_heterozygosity)
        variables[getNDim()] = heterozygosity;
}

void ModelPoMo::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    mutation_model->setBounds(lower_bound, upper_bound, bound_check);
    if (!fixed_heterozygosity) {
        const int last = getNDim();
        lower_bound[last] = min_heterozygosity;
        upper_bound[last] = max_heterozygosity;
        bound_check[last] = false;
    }
}

// Takes over the optimiser's values and rebuilds the rates even if nothing changed. The eigen
// decomposition is not part of it, so targetFunk and optimizeParameters run decomposeRateMatrix
// next.
bool ModelPoMo::getVariables(double *variables) {
    bool changed = mutation_model->getVariables(variables);
    if (!fixed_heterozygosity) {
        const double value = variables[getNDim()];
        changed |= !(value == heterozygosity);
        heterozygosity = value;
    }
    normalizeMutationRates();
    updatePoMoStatesAndRateMatrix();
    return changed;
}

double ModelPoMo::optimizeParameters(double gradient_epsilon) {
    const int ndim = getNDim();
    if (parameters_fixed || ndim == 0)
        return 0.0;
    std::vector<double> start(ndim + 1);
    setVariables(start.data());
    const double start_score = phylo_tree->evaluateTree();
    double score = ModelMarkov::optimizeParameters(gradient_epsilon);
    // The minimiser keeps its best point; a search that still ends below its start goes back.
    if (score < start_score) {
        // Going back takes the full chain of variables, decomposition, notice to the tree and a
        // new evaluation, so that the returned score belongs to the restored parameters.
        getVariables(start.data());
        decomposeRateMatrix();
        phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
        score = phylo_tree->evaluateTree();
    }
    // Estimated boundary frequencies are kept in proportion while they are variables.
    if (mutation_model->freq_type == FREQ_ESTIMATE) {
        const double *pi = boundaryFrequencies();
        std::vector<double> normalised(pi, pi + n_alleles);
        std::copy(normalised.begin(), normalised.end(), boundary_freqs);
    }
    return score;
}

// The optimiser minimises, hence the changed sign of the score. The tree is told of the change
// before it is evaluated, so that results computed with the old rates are not used again.
double ModelPoMo::targetFunk(double x[]) {
    getVariables(x);
    decomposeRateMatrix();
    ASSERT(phylo_tree);
    phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
    return -phylo_tree->evaluateTree();
}

bool ModelPoMo::isUnstableParameters() {
    for (int s = 0; s < num_states; s++)
        if (state_freq[s] < eps)
            return true;
    return false;
}

std::string ModelPoMo::getNameParams(bool show_fixed_params) {
    std::ostringstream out;
    // The mutation model with its rates; its frequencies in a form that reads back on these
    // data (the counts give the empirical ones again).
    std::string mutation = mutation_model->getNameParams(true);
    // Cuts off the frequency part of the mutation model's name; without +F, find gives npos and
    // the name stays whole.
    mutation = mutation.substr(0, mutation.find("+F"));
    out.precision(10);
    // The unrestricted model leaves given rates out of its own name; here they must be
    // written, or the name would read back as UNREST with all rates 1.
    out << mutation;
    if (mutation_model->parameters_fixed && mutation == mutation_model->name &&
        dynamic_cast<ModelUnrest *>(mutation_model))
        writeValueList(out, mutation_model->rates, mutation_model->getNumRateEntries());
    switch (mutation_model->freq_type) {
    case FREQ_EMPIRICAL:
        out << "+F";
        break;
    case FREQ_EQUAL:
        out << "+FQ";
        break;
    case FREQ_ESTIMATE:
    case FREQ_USER_DEFINED:
        out << "+FU";
        writeValueList(out, boundaryFrequencies(), n_alleles);
        break;
    default:
        break;
    }
    // With heterozygosity 0.01, N = 10 and sampling method 0 the name ends in +P{0.01}+N10+WB.
    out << "+P{" << heterozygosity << "}+N" << N;
    out << (sampling_method == 2 ? "+S" : sampling_method == 1 ? "+WH" : "+WB");
    return out.str();
}

// ---------------------------------------------------------------------------------------
// Report
// ---------------------------------------------------------------------------------------

void ModelPoMo::writeInfo(std::ostream &out) { report(out); }

// Lists the off-diagonal entries row by row: the six of the upper triangle for a reversible model
// and all twelve otherwise. dst must have room for that many.
void ModelPoMo::rate_matrix_to_rates(const double *src, double *dst) {
    int k = 0;
    for (int a = 0; a < n_alleles; a++)
        for (int b = 0; b < n_alleles; b++)
            if (mutation_model->isReversible() ? b > a : b != a)
                dst[k++] = src[a * n_alleles + b];
}

// Dividing by the frequency of the target allele takes its share out of the rate. For a reversible
// model both directions then give the same value, so the upper triangle is enough.
void ModelPoMo::rate_matrix_to_exchangeabilities(const double *src, double *dst) {
    const double *boundary_freqs = boundaryFrequencies();
    int k = 0;
    for (int a = 0; a < n_alleles; a++)
        for (int b = 0; b < n_alleles; b++)
            if (mutation_model->isReversible() ? b > a : b != a)
                dst[k++] = src[a * n_alleles + b] / boundary_freqs[b];
}

namespace {

void print_matrix(std::ostream &out, const double *m, int n) {
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++)
            out << std::setw(8) << m[i * n + j] << " ";
        out << std::endl;
    }
}

} // namespace

// With reset_scale the call changes the model, not only the output: scale becomes 1 and the
// mutation rates are computed again. Otherwise the present factor is printed.
void ModelPoMo::report_model_params(std::ostream &out, bool reset_scale) {
    out << (user_model_params ? "User-defined model parameters." : "Model parameters.") << std::endl;
    if (reset_scale) {
        scale = 1.0;
        normalizeMutationRates();
    } else {
        out << "The reported rates are scaled by a factor of " << scale << "." << std::endl;
    }
    if (verbose_mode >= VB_MED) {
        out << "Rate matrix: " << std::endl;
        std::streamsize precision = out.precision(8);
        print_matrix(out, rates, num_states);
        out.precision(precision);
    }
    double values[12];
    rate_matrix_to_rates(mutation_rate_matrix, values);
    mutation_model->report_rates(out, "Mutation    rates", values);
    rate_matrix_to_exchangeabilities(mutation_rate_matrix, values);
    mutation_model->report_rates(out, "Exchangeabilities", values);
    mutation_model->report_state_freqs(out);
    if (!mutation_model->isReversible()) {
        const int n = n_alleles;
        const double *boundary_freqs = boundaryFrequencies();
        out.precision(5);
        out << "Mutation rate matrix: " << std::endl;
        print_matrix(out, mutation_rate_matrix, n);
        // E is split into S, the mean of both directions, and D, half their difference, so that E
        // = S + D. Opposite entries 3 and 1 give S = 2 for both and D = 1 and -1. D is 0
        // throughout when E is symmetric.
        std::vector<double> E(n * n), S(n * n), D(n * n, 0.0);
        for (int a = 0; a < n; a++)
            for (int b = 0; b < n; b++)
                E[a * n + b] = mutation_rate_matrix[a * n + b] / boundary_freqs[b];
        for (int a = 0; a < n; a++)
            for (int b = 0; b < n; b++) {
                S[a * n + b] = (E[a * n + b] + E[b * n + a]) / 2;
                if (a != b)
                    D[a * n + b] = (E[a * n + b] - E[b * n + a]) / 2;
            }
        out << "Reversible part of the exchangeability matrix:" << std::endl;
        print_matrix(out, S.data(), n);
        out << "Non-reversible part of the exchangeability rate matrix:" << std::endl;
        print_matrix(out, D.data(), n);
        out.precision(4);
        const double norm_e = frob_norm(E.data(), n), norm_d = frob_norm(D.data(), n);
        out << "Comparison of Frobenius norms." << std::endl;
        out << "Exchangeability matrix: " << std::setw(6) << norm_e << std::endl;
        out << "Non-reversible part:    " << std::setw(6) << norm_d << std::endl;
        out << "Ratio:                  " << std::setw(6) << norm_d / norm_e << std::endl;
    }
    out.precision(4);
    if (fixed_heterozygosity) {
        if (fixed_heterozygosity_emp)
            out << "Empirical heterozygosity: " << heterozygosity;
        else if (fixed_heterozygosity_usr)
            out << "User-defined heterozygosity: " << heterozygosity;
        else
            outError("It is undefined how the heterozygosity was determined.");
        out << std::endl;
    } else {
        out << "Estimated heterozygosity: " << heterozygosity << std::endl;
        if (sampling_method == 0)
            out << "A slight overestimation is expected and an effect of weighted binomial sampling; see manual."
                << std::endl;
    }
}

// The model's own frequencies come first, the ones counted from the data after them. Watterson's
// estimate is computed anew, because heterozygosity may by now hold a fitted or given value.
void ModelPoMo::report(std::ostream &out) {
    out << full_name << std::endl << std::endl;
    out << "--" << std::endl;
    report_model_params(out, true);
    out << "--" << std::endl;
    out << "Empirical quantities." << std::endl;
    mutation_model->report_state_freqs(out, boundary_freqs_emp);
    out.precision(4);
    out << "Watterson's estimator of heterozygosity: " << estimateEmpiricalWattersonTheta() << std::endl;
    out << "--" << std::endl << std::endl;
}

// ---------------------------------------------------------------------------------------
// Checkpoint
// ---------------------------------------------------------------------------------------

void ModelPoMo::setCheckpoint(Checkpoint *checkpoint) {
    // Both models use the same checkpoint, so the mutation model can save and restore inside this
    // model's section.
    CheckpointFactory::setCheckpoint(checkpoint);
    mutation_model->setCheckpoint(checkpoint);
}

void ModelPoMo::startCheckpoint() { attachedCheckpoint->startStruct("ModelPoMo"); }

// The mutation model is saved while the ModelPoMo section is open, which keeps its entries under
// that name; the general part follows after the section is closed. restoreCheckpoint has to read
// with the same nesting.
void ModelPoMo::saveCheckpoint() {
    attachedCheckpoint->startStruct("ModelPoMo");
    mutation_model->saveCheckpoint();
    attachedCheckpoint->put("heterozygosity", heterozygosity);
    attachedCheckpoint->endStruct();
    ModelMarkov::saveCheckpoint();
}

void ModelPoMo::restoreCheckpoint() {
    attachedCheckpoint->startStruct("ModelPoMo");
    mutation_model->restoreCheckpoint();
    attachedCheckpoint->getChecked("heterozygosity", heterozygosity, 0.0, 1.0);
    attachedCheckpoint->endStruct();
    // The restored mutation rates first: the general restore decomposes.
    normalizeMutationRates();
    ModelMarkov::restoreCheckpoint();
    // The rates are derived once more after the general restore, so that the decomposition starts
    // from the mutation model's restored values and the restored heterozygosity.
    normalizeMutationRates();
    decomposeRateMatrix();
    if (phylo_tree)
        phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
}

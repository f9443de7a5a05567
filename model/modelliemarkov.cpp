/*
 * Builds the twelve rates of a four-state process from a model name and a few weights, and lets an
 * optimiser move those weights. init looks the name up in MODELS, setBasis copies the chosen BASIS
 * rows in the nucleotide order of the symmetry, setRates combines them with model_parameters into
 * rates, and the base class then fills the frequencies and decomposes the matrix. The weights are
 * the state that is fitted and checkpointed; rates is derived from them, so whatever writes
 * model_parameters must call setRates afterwards. The frequency form follows from the table row
 * and the symmetry, and the same form is used to read and to write user frequencies.
 */
#include "model/modelliemarkov.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "tree/phylotree.h"
#include "utils/distributions.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// One table row. basis holds row numbers of BASIS and has num_params + 1 entries, the first being
// 0, the constant vector, which carries no weight. num_freq_params is the number of free
// frequencies, from which default_frequency_form picks the tie between states.
struct LieMarkovModel {
    const char *name;
    int num_params;
    int num_freq_params;
    bool reversible;
    bool no_prefix; // respects all three pairings
    std::vector<int> basis;
};

// Row number = model_num.
const LieMarkovModel MODELS[ModelLieMarkov::NUM_LM_MODELS] = {
    {"1.1", 0, 0, true, true, {0}},
    {"2.2b", 1, 0, true, false, {0, 1}},
    {"3.3a", 2, 0, true, true, {0, 1, 2}},
    {"3.3b", 2, 0, false, false, {0, 1, 3}},
    {"3.3c", 2, 0, true, false, {0, 1, 4}},
    {"3.4", 2, 1, true, false, {0, 1, 9}},
    {"4.4a", 3, 3, true, true, {0, 9, 10, 11}},
    {"4.4b", 3, 1, true, false, {0, 1, 4, 9}},
    {"4.5a", 3, 1, false, false, {0, 1, 2, 9}},
    {"4.5b", 3, 1, false, false, {0, 1, 3, 9}},
    {"5.6a", 4, 0, false, false, {0, 1, 2, 3, 4}},
    {"5.6b", 4, 3, false, false, {0, 1, 9, 10, 11}},
    {"5.7a", 4, 2, false, false, {0, 1, 2, 10, 11}},
    {"5.7b", 4, 0, false, false, {0, 1, 2, 5, 6}},
    {"5.7c", 4, 0, false, false, {0, 1, 2, 7, 8}},
    {"5.11a", 4, 2, false, false, {0, 1, 4, 10, 11}},
    {"5.11b", 4, 0, false, false, {0, 1, 4, 5, 6}},
    {"5.11c", 4, 0, false, false, {0, 1, 4, 7, 8}},
    {"5.16", 4, 1, false, false, {0, 1, 7, 8, 9}},
    {"6.6", 5, 1, false, false, {0, 1, 2, 3, 4, 9}},
    {"6.7a", 5, 3, false, true, {0, 1, 2, 9, 10, 11}},
    {"6.7b", 5, 3, false, false, {0, 1, 3, 9, 10, 11}},
    {"6.8a", 5, 3, false, false, {0, 1, 4, 9, 10, 11}},
    {"6.8b", 5, 1, false, false, {0, 1, 4, 7, 8, 9}},
    {"6.17a", 5, 1, false, false, {0, 1, 2, 7, 8, 9}},
    {"6.17b", 5, 1, false, false, {0, 1, 3, 7, 8, 9}},
    {"8.8", 7, 3, false, false, {0, 1, 4, 5, 6, 9, 10, 11}},
    {"8.10a", 7, 3, false, false, {0, 1, 2, 3, 4, 9, 10, 11}},
    {"8.10b", 7, 1, false, false, {0, 1, 2, 3, 4, 7, 8, 9}},
    {"8.16", 7, 3, false, false, {0, 1, 4, 7, 8, 9, 10, 11}},
    {"8.17", 7, 3, false, false, {0, 1, 2, 7, 8, 9, 10, 11}},
    {"8.18", 7, 3, false, false, {0, 1, 2, 5, 6, 9, 10, 11}},
    {"9.20a", 8, 2, false, false, {0, 1, 2, 3, 4, 5, 6, 10, 11}},
    {"9.20b", 8, 0, false, true, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"10.12", 9, 3, false, false, {0, 1, 2, 3, 4, 5, 6, 9, 10, 11}},
    {"10.34", 9, 3, false, false, {0, 1, 2, 3, 4, 7, 8, 9, 10, 11}},
    {"12.12", 11, 3, false, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"strsym", 5, 1, false, false, {0, 1, 2, 3, 4, 9}},
};

// Row of "strsym" in MODELS, which must move with the table. Its basis equals that of "6.6", but
// its symmetry is fixed to WS instead of being read from a prefix.
const int STRSYM = 37;
// Indexed by symmetry; entry 3 is empty because models that respect all three pairings are named
// without a prefix.
const char *const SYMMETRY_PREFIX[] = {"RY", "WS", "MK", ""};

// Canonical basis vectors over the canonical rate positions X1->X2, X1->Y1, X1->Y2, X2->X1,
// X2->Y1, X2->Y2, Y1->X1, Y1->X2, Y1->Y2, Y2->X1, Y2->X2, Y2->Y1.
const double BASIS[12][12] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {2, -1, -1, 2, -1, -1, -1, -1, 2, -1, -1, 2},
    {0, 1, -1, 0, -1, 1, 1, -1, 0, -1, 1, 0},
    {0, -1, 1, 0, 1, -1, 1, -1, 0, -1, 1, 0},
    {1, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, -1},
    {-1, 0, 0, 1, 0, 0, -1, 1, 0, -1, 1, 0},
    {0, 1, -1, 0, 1, -1, 0, 0, 1, 0, 0, -1},
    {1, -1, -1, -1, 1, 1, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 1, 1, -1, -1, -1, 1},
    {1, -1, -1, 1, -1, -1, 1, 1, -1, 1, 1, -1},
    {-1, 0, 0, 1, 0, 0, 1, -1, 0, 1, -1, 0},
    {0, 1, -1, 0, 1, -1, 0, 0, -1, 0, 0, 1},
};

// For rate position j (A->C, A->G, A->T, C->A, C->G, C->T, G->A, G->C, G->T, T->A, T->C,
// T->G), the canonical position it takes its entry from, by symmetry.
const int PERMUTATION[3][12] = {
    {1, 0, 2, 6, 7, 8, 3, 4, 5, 9, 11, 10}, // RY (and none): X1 X2 Y1 Y2 = A G C T
    {1, 2, 0, 6, 8, 7, 9, 11, 10, 3, 4, 5}, // WS: A T C G
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, // MK: A C G T
};

// Chooses the frequency tie that agrees with the symmetry; symmetry 3 is handled as RY. For one
// free frequency, as in "3.4", RY gives FREQ_1212 (A=G, C=T), WS gives FREQ_1221 (A=T, C=G) and MK
// gives FREQ_1122 (A=C, G=T).
StateFreqType default_frequency_form(int num_freq_params, int symmetry) {
    const int sym = symmetry == 3 ? 0 : symmetry;
    switch (num_freq_params) {
    case 0:
        return FREQ_EQUAL;
    case 1:
        return sym == 0 ? FREQ_1212 : sym == 1 ? FREQ_1221 : FREQ_1122;
    case 2:
        return sym == 0 ? FREQ_RY : sym == 1 ? FREQ_WS : FREQ_MK;
    default:
        return FREQ_ESTIMATE;
    }
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold.
std::string lower_case(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// These forms have two free values, one for each pair of states; each pair sums to 0.5.
bool is_tied_pair_form(StateFreqType form) { return form == FREQ_RY || form == FREQ_WS || form == FREQ_MK; }
// These forms have one free value x: two states take x and the other two take 0.5 - x.
bool is_tied_single_form(StateFreqType form) {
    return form == FREQ_1122 || form == FREQ_1212 || form == FREQ_1221;
}

} // namespace

// ---- name tables -------------------------------------------------------------------------------

void ModelLieMarkov::parseModelName(std::string model_name, int &model_num, int &symmetry) {
    // Matching ignores case, since the names in MODELS are lower case. "WS3.3b" loses its prefix
    // and gives row 3 with symmetry 1, while a bare "3.3b" keeps the default symmetry 0.
    std::string core = lower_case(model_name);
    symmetry = 0;
    for (int s = 0; s < 3; s++)
        if (core.compare(0, 2, lower_case(SYMMETRY_PREFIX[s])) == 0) {
            symmetry = s;
            core = core.substr(2);
            break;
        }
    // Stays -1 when no row matches; symmetry then still holds what the prefix gave, so callers
    // have to test model_num.
    model_num = -1;
    for (int row = 0; row < NUM_LM_MODELS; row++)
        if (core == MODELS[row].name) {
            model_num = row;
            if (row == STRSYM)
                symmetry = 1;
            // A prefix on such a model is accepted but has no effect: "WS3.3a" and "3.3a" both end
            // with symmetry 3 and therefore get the same name.
            if (MODELS[row].no_prefix)
                symmetry = 3;
            return;
        }
}

bool ModelLieMarkov::validModelName(std::string model_name) {
    int model_num, symmetry;
    parseModelName(model_name, model_num, symmetry);
    return model_num >= 0;
}

void ModelLieMarkov::getLieMarkovModelInfo(std::string model_name, std::string &name, std::string &full_name,
                                           int &model_num, int &symmetry, StateFreqType &def_freq) {
    parseModelName(model_name, model_num, symmetry);
    if (model_name == "2.2a" || model_name == "RY2.2a" || model_name == "WS2.2a" || model_name == "MK2.2a")
        std::cerr << "Model 2.2a does not exist, do you mean 2.2b?" << std::endl;
    // The outputs are reset together, so symmetry is -1 here although parseModelName had set it.
    // init relies on this negative row to refuse the name.
    if (model_num < 0) {
        name = full_name = "";
        model_num = symmetry = -1;
        def_freq = FREQ_UNKNOWN;
        return;
    }
    const LieMarkovModel &row = MODELS[model_num];
    if (model_num == STRSYM) {
        name = "StrSym";
        full_name = "Strand Symmetric model (alias WS6.6) (non reversible)";
    } else {
        // Rebuilds the name in one spelling whatever case the user typed: "ws3.3b" becomes
        // "WS3.3b". The checkpoint structure is named after it, so different spellings share one
        // structure.
        name = std::string(SYMMETRY_PREFIX[symmetry]) + row.name;
        full_name = "Lie Markov model " + name + (row.reversible ? "" : " (non reversible)");
    }
    // StrSym has one free frequency and symmetry 1, so it gets FREQ_1221, which ties A to T and C
    // to G.
    def_freq = default_frequency_form(row.num_freq_params, symmetry);
}

// ---- construction ------------------------------------------------------------------------------

ModelLieMarkov::ModelLieMarkov(std::string model_name, PhyloTree *tree, std::string model_params,
                               StateFreqType freq_type, std::string freq_params)
    : ModelMarkov(tree, false, true), model_parameters(nullptr), basis(nullptr), symmetry(-1), model_num(-1),
      default_freq(FREQ_UNKNOWN) {
    // The rates follow the largest weight: with several weights on the bound, one stepped
    // past it raises that largest weight, one stepped within leaves it, so the slope past a
    // bound is not the slope within.
    differences_within_box = true;
    // The base constructor has already allocated rates and rooted the tree; everything that
    // depends on the name happens in init.
    init(model_name.c_str(), model_params, freq_type, freq_params);
    const Params &params = settings();
    if (params.kelvar && !params.kelvar_inference_mode && model_params.empty() && num_params > 0)
        outWarning("Without Inference Mode, we strongly recommend users to specify model parameters for more "
                   "accuracy simulations. Users could use <Model_Name>{<param_0>/.../<param_n>} to specify the model "
                   "parameters. For the model " +
                   model_name + ", users should provide " + convertIntToString(num_params) +
                   " params (see User Manuals).");
}

// Uses num_params to know how many basis rows setBasis allocated, so num_params must not change
// during the life of the object.
ModelLieMarkov::~ModelLieMarkov() {
    delete[] model_parameters;
    if (basis)
        for (int i = 0; i <= num_params; i++)
            delete[] basis[i];
    delete[] basis;
}

// The order matters: the table row must be known before setBasis, the basis and the weight array
// must exist before setRates, and rates and frequencies must both be in place before the base init
// decomposes the matrix.
void ModelLieMarkov::init(const char *model_name_text, std::string model_params, StateFreqType freq,
                          std::string freq_params) {
    const std::string model_name = model_name_text;
    freq_type = FREQ_UNKNOWN;
    for (int i = 0; i < num_states; i++)
        state_freq[i] = 1.0 / num_states;
    // The tables in this file have twelve columns, so the model works only where the base class
    // also keeps twelve off-diagonal rates, that is with four states.
    ASSERT(NUM_RATES==getNumRateEntries());
    getLieMarkovModelInfo(model_name, name, full_name, model_num, symmetry, default_freq);
    if (model_num < 0) {
        std::cerr << "Bad model name in ModelLieMarkov constructor" << std::endl;
        abort();
    }
    setBasis();
    // Zero weights make all rates equal to 1, the starting point when the user gives none. The
    // array has at least one element even for "1.1", which has no weights.
    model_parameters = new double[std::max(num_params, 1)]();
    setRates();
    if (!model_params.empty()) {
        // One slash anywhere in the text makes the slash the separator; otherwise commas separate
        // the values.
        const char separator = model_params.find('/') != std::string::npos ? '/' : ',';
        std::vector<double> values;
        convert_double_vec_with_distributions(model_params.c_str(), values, false, separator);
        if (static_cast<int>(values.size()) != num_params)
            outError("String '" + model_params + "' does not have exactly " + convertIntToString(num_params) +
                     " parameters");
        // The condition is written as a negated range test so that a NaN, which fails both
        // comparisons, is refused too. Both ends are excluded, since setRates needs weights below
        // 1 in size to keep the rates positive.
        for (double value : values)
            if (!(value > -MAX_WEIGHT && value < MAX_WEIGHT))
                outError("Weights for Lie Markov model must be between " + convertDoubleToString(-MAX_WEIGHT) +
                         " and " + convertDoubleToString(MAX_WEIGHT));
        std::copy(values.begin(), values.end(), model_parameters);
        // Given weights are held constant unless the settings ask to optimise from them; in that
        // case they only serve as the starting point.
        given_values_kept = !settings().optimize_from_given_params;
        if (given_values_kept)
            fixParameters(true);
        // The rates still belong to the zero weights at this point and must be computed again.
        setRates();
    }
    // The type asked for is not consulted: the default form decides.
    (void)freq;
    if (default_freq == FREQ_EQUAL) {
        freq_type = FREQ_EQUAL;
        if (!freq_params.empty())
            outWarning("The model " + model_name +
                       " has equal state frequencies. Therefore, user-specified frequencies will be ignored.");
    } else if (!freq_params.empty()) {
        // This sets freq_type to FREQ_USER_DEFINED, so the base init below keeps the values
        // instead of replacing them with counts from the alignment.
        readFreqs(default_freq, freq_params);
    }
    ModelMarkov::init(freq_type);
    const Params &params = settings();
    // Only frequencies still marked for estimation are drawn at random; equal and user-given ones
    // stay as they are.
    if (params.kelvar && !params.kelvar_inference_mode && freq_type == FREQ_ESTIMATE)
        initStateFreqsKelvar(default_freq);
}

void ModelLieMarkov::setBasis() {
    // Must come before num_params is set: it replaces the rates array and sets num_params to the
    // general count of 11, which the table row then overrides.
    ModelMarkov::setReversible(false, true);
    // The base init asserts that the type is known, so without this a model with neither equal nor
    // user-given frequencies would stop there.
    if (freq_type == FREQ_UNKNOWN)
        freq_type = FREQ_ESTIMATE;
    const LieMarkovModel &row = MODELS[model_num];
    num_params = row.num_params;
    basis = new double *[num_params + 1];
    // Reorders the columns from canonical pairs to nucleotides. Under RY, A->G is position 1 and
    // reads column 0 (X1->X2), so BASIS row 1 gives it 2; A->C reads column 1 and gets -1. Row 1
    // therefore separates transitions from transversions under RY, and the changes within A/T and
    // C/G from the others under WS.
    const int *permutation = PERMUTATION[symmetry == 3 ? 0 : symmetry];
    for (int i = 0; i <= num_params; i++) {
        basis[i] = new double[NUM_RATES];
        for (int j = 0; j < NUM_RATES; j++)
            basis[i][j] = BASIS[row.basis[i]][permutation[j]];
    }
}

// Scales the weighted sum so that the smallest rate is exactly 1 minus the largest absolute
// weight. For RY2.2b with weight 0.5 the sums are 1 for transitions and -0.5 for transversions,
// the scale is 1, and the rates are 2 and 0.5. With weight -0.5 the sums are -1 and 0.5, the scale
// is 0.5, and the rates are 0.5 and 1.25. As weights stay below 0.98 in size, no rate falls to
// 0.02 or less, apart from rounding.
void ModelLieMarkov::setRates() {
    double sum[NUM_RATES] = {0.0};
    double largest = 0.0;
    for (int i = 1; i <= num_params; i++) {
        const double theta = model_parameters[i - 1];
        largest = std::max(largest, std::fabs(theta));
        for (int j = 0; j < NUM_RATES; j++)
            sum[j] += theta * basis[i][j];
    }
    // The basis vectors after the first each sum to zero over the twelve rates. A weighted sum
    // that is not all zero therefore has a negative entry, which makes this minimum negative and
    // the scale positive. It also keeps the mean rate at 1.
    double smallest_ratio = DBL_MAX;
    for (int j = 0; j < NUM_RATES; j++)
        smallest_ratio = std::min(smallest_ratio, sum[j] / basis[0][j]);
    // With all weights zero the ratio would be 0/0, so the scale is set to 0 and the rates equal
    // the constant vector.
    const double scale = largest != 0.0 ? -largest / smallest_ratio : 0.0;
    for (int j = 0; j < NUM_RATES; j++)
        rates[j] = basis[0][j] + scale * sum[j];
    if (verbose_mode >= VB_DEBUG) {
        std::cout << "LM setRates params = (";
        for (int i = 0; i < num_params; i++)
            std::cout << model_parameters[i] << ",";
        std::cout << ")\nrates = (";
        for (int j = 0; j < NUM_RATES; j++)
            std::cout << rates[j] << ",";
        std::cout << ")" << std::endl;
    }
}

// ---- frequencies -------------------------------------------------------------------------------

void ModelLieMarkov::mappingFreqs(StateFreqType form, const double *values) {
    // States are in the order A, C, G, T. For FREQ_RY with x = 0.3 and y = 0.1 the result is 0.3,
    // 0.1, 0.2, 0.4, so that A+G and C+T are each 0.5.
    const double x = values[0];
    // The single-value forms pass the address of one double, so values[1] may be read only for the
    // pair forms.
    const double y = is_tied_pair_form(form) ? values[1] : 0.0;
    switch (form) {
    case FREQ_RY:
        state_freq[0] = x, state_freq[1] = y, state_freq[2] = 0.5 - x, state_freq[3] = 0.5 - y;
        break;
    case FREQ_WS:
        state_freq[0] = x, state_freq[1] = y, state_freq[2] = 0.5 - y, state_freq[3] = 0.5 - x;
        break;
    case FREQ_MK:
        state_freq[0] = x, state_freq[1] = 0.5 - x, state_freq[2] = y, state_freq[3] = 0.5 - y;
        break;
    case FREQ_1122:
        state_freq[0] = x, state_freq[1] = x, state_freq[2] = 0.5 - x, state_freq[3] = 0.5 - x;
        break;
    case FREQ_1212:
        state_freq[0] = x, state_freq[1] = 0.5 - x, state_freq[2] = x, state_freq[3] = 0.5 - x;
        break;
    case FREQ_1221:
        state_freq[0] = x, state_freq[1] = 0.5 - x, state_freq[2] = 0.5 - x, state_freq[3] = x;
        break;
    // Other forms have no tie to expand and leave state_freq untouched.
    default:
        break;
    }
}

void ModelLieMarkov::readFreqs(StateFreqType form, std::string text) {
    const char separator = text.find('/') != std::string::npos ? '/' : ',';
    if (is_tied_single_form(form)) {
        // The limit of 0.5 is needed because the tied partner receives 0.5 - x, which must not
        // become negative.
        double x = convert_double_with_distribution_and_upperbound(text, 0.5, true);
        mappingFreqs(form, &x);
    } else if (is_tied_pair_form(form)) {
        const int separators = static_cast<int>(std::count(text.begin(), text.end(), separator));
        // Exactly one separator is demanded before the text is cut, so that a list of three or
        // four values is reported rather than cut at its first separator.
        if (separators != 1)
            outError("The number of frequencies in " + text + " is " + convertIntToString(separators + 1) +
                     ", which is different from the expected number of frequencies (2) for this model. Please "
                     "check and try again!");
        std::string::size_type cut = text.find(separator);
        double values[2] = {convert_double_with_distribution_and_upperbound(text.substr(0, cut), 0.5, true),
                            convert_double_with_distribution_and_upperbound(text.substr(cut + 1), 0.5, true)};
        mappingFreqs(form, values);
    } else if (form == FREQ_ESTIMATE) {
        convert_double_array_with_distributions(text, state_freq, 4, true, separator);
        // The four free frequencies are rescaled to sum to one, so they need not be given exactly.
        normalize_frequencies(state_freq, 4, -1, true);
    }
    freq_type = FREQ_USER_DEFINED;
}

// Inverse of mappingFreqs: it picks the states that hold x and y unchanged. For FREQ_MK these are
// states 0 and 2, so 0.1, 0.4, 0.3, 0.2 is written as the values 0.1 and 0.3, which readFreqs
// expands to the same four frequencies.
std::string ModelLieMarkov::userFrequencyText() const {
    std::vector<double> values;
    switch (default_freq) {
    case FREQ_1122:
    case FREQ_1212:
    case FREQ_1221:
        values = {state_freq[0]};
        break;
    case FREQ_RY:
    case FREQ_WS:
        values = {state_freq[0], state_freq[1]};
        break;
    case FREQ_MK:
        values = {state_freq[0], state_freq[2]};
        break;
    default:
        values.assign(state_freq, state_freq + 4);
        break;
    }
    std::string text;
    for (size_t i = 0; i < values.size(); i++)
        text += (i > 0 ? "," : "") + convertDoubleToString(values[i]);
    return text;
}

void ModelLieMarkov::initStateFreqsKelvar(StateFreqType form) {
    if (is_tied_pair_form(form)) {
        double values[2];
        for (double &value : values)
            value = random_number_from_distribution_with_upperbound("uniform", 0.5, true);
        mappingFreqs(form, values);
    } else if (is_tied_single_form(form)) {
        double x = random_number_from_distribution_with_upperbound("uniform", 0.5, true);
        mappingFreqs(form, &x);
    } else if (form == FREQ_ESTIMATE) {
        random_frequencies_from_distributions(
            state_freq, 4, "Generalized_logistic,Exponential_normal,Power_log_normal,Exponential_Weibull");
    }
}

// ---- names and report --------------------------------------------------------------------------

// given frequencies by their values: "+FU" alone would name a definition U
std::string ModelLieMarkov::getName() {
    return nameWithGivenValues() + (freq_type == FREQ_USER_DEFINED ? "+F{" + userFrequencyText() + "}" : "");
}

// The weights are written whatever show_fixed_params says.
std::string ModelLieMarkov::getNameParams(bool show_fixed_params) {
    std::ostringstream text;
    text << name;
    if (num_params > 0) {
        text << "{";
        for (int i = 0; i < num_params; i++)
            text << (i > 0 ? "," : "") << convertDoubleToString(model_parameters[i]);
        text << "}";
    }
    if (freq_type == FREQ_USER_DEFINED)
        text << "+F{" << userFrequencyText() << "}";
    return text.str();
}

void ModelLieMarkov::writeInfo(std::ostream &out) {
    out << "Model parameters: ";
    for (int i = 0; i < num_params; i++)
        out << (i > 0 ? "," : "") << model_parameters[i];
    out << std::endl;
}

// ---- optimisation ------------------------------------------------------------------------------

int ModelLieMarkov::getNDim() { return parameters_fixed ? 0 : num_params; }

void ModelLieMarkov::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    // Given weights must lie strictly within MAX_WEIGHT, and a fitted one is written with six
    // digits: one fitted on the bound, or within its last digit, would give a fitted name that
    // cannot be read back.
    const double bound = MAX_WEIGHT - 1e-6;
    // The optimiser's arrays count from 1 and element 0 is unused. With fixed weights getNDim is 0
    // and nothing is written.
    for (int i = 1; i <= getNDim(); i++) {
        lower_bound[i] = -bound;
        upper_bound[i] = bound;
        // Unlike the base class, which sets this to false, the weights ask for the bound check;
        // restartParameters handles fits that end on a bound.
        bound_check[i] = true;
    }
}

void ModelLieMarkov::setVariables(double *variables) {
    for (int i = 1; i <= getNDim(); i++)
        variables[i] = model_parameters[i - 1];
}

// Returns true only if a weight really differs, which spares targetFunk a new decomposition for an
// unchanged point. When one does, all weights are copied and the rates derived again before the
// caller decomposes them.
bool ModelLieMarkov::getVariables(double *variables) {
    const int ndim = getNDim();
    bool changed = false;
    // Written as a negated equality so that a NaN counts as a change.
    for (int i = 1; i <= ndim && !changed; i++)
        changed = !(variables[i] == model_parameters[i - 1]);
    if (!changed)
        return false;
    for (int i = 1; i <= ndim; i++)
        model_parameters[i - 1] = variables[i];
    setRates();
    return true;
}

// Proposes a new starting point in guess when a fit ended with a weight on its bound, and returns
// false when there is nothing to retry. Iteration 1 flips just the weights on a bound; iterations
// 2 to 5 try fixed sign patterns.
bool ModelLieMarkov::restartParameters(double guess[], int ndim, double lower[], double upper[], bool bound_check[],
                                       int iteration) {
    (void)bound_check;
    // Also keeps iteration - 2 within the four rows of SIGNS.
    if (iteration > 5) {
        if (verbose_mode >= VB_MAX)
            std::cout << "Lie Markov restarts ended at iteration " << iteration - 1 << std::endl;
        return false;
    }
    auto at_bound = [&](int i) {
        return std::fabs(guess[i] - lower[i]) < 1e-4 || std::fabs(guess[i] - upper[i]) < 1e-4;
    };
    bool any_at_bound = false;
    for (int i = 1; i <= ndim; i++)
        any_at_bound = any_at_bound || at_bound(i);
    if (!any_at_bound) {
        if (iteration > 1 && verbose_mode >= VB_MAX)
            std::cout << "Lie Markov restarts ended at iteration " << iteration - 1 << std::endl;
        return false;
    }
    if (iteration == 1) {
        // Moves to the other side of zero at half the size: a weight at 0.979999 restarts near
        // -0.49, while weights inside the box keep their fitted values.
        for (int i = ndim; i >= 1; i--)
            if (at_bound(i))
                guess[i] *= -0.5;
    } else {
        static const int SIGNS[4][2] = {{-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
        const int *signs = SIGNS[iteration - 2];
        // The first half of the weights takes one sign and the rest the other, each 0.49 in size.
        // With five weights, half is 2, so iteration 4 starts from -0.49 twice and 0.49 three
        // times. With a single weight half is 0 and only the second sign counts.
        const int half = ndim / 2;
        for (int i = 1; i <= ndim; i++)
            guess[i] = (i <= half ? signs[0] : signs[1]) * MAX_WEIGHT * 0.5;
    }
    if (verbose_mode >= VB_MED) {
        std::cout << "Lie Markov Restart estimation at the boundary, iteration " << iteration;
        if (verbose_mode >= VB_MAX) {
            std::cout << ", new start point:" << std::endl;
            for (int i = 1; i <= ndim; i++)
                std::cout << (i > 1 ? "," : "") << guess[i];
        }
        std::cout << std::endl;
    }
    return true;
}

// ---- checkpoint --------------------------------------------------------------------------------

void ModelLieMarkov::startCheckpoint() { attachedCheckpoint->startStruct("ModelLieMarkov" + name); }

// The weights go into this model's own structure, which is closed before the base class opens its
// own. The rates are not stored, as they follow from the weights.
void ModelLieMarkov::saveCheckpoint() {
    startCheckpoint();
    if (num_params > 0)
        attachedCheckpoint->putArray("model_parameters", num_params, model_parameters);
    endCheckpoint();
    ModelMarkov::saveCheckpoint();
}

// After the weights are read the derived state is rebuilt in order: rates from weights,
// decomposition from rates, and then the tree is told that its substitution rates changed.
void ModelLieMarkov::restoreCheckpoint() {
    ModelMarkov::restoreCheckpoint();
    startCheckpoint();
    if (num_params > 0)
        attachedCheckpoint->getArrayChecked("model_parameters", num_params, model_parameters, -CKP_MAX_RATE, CKP_MAX_RATE);
    endCheckpoint();
    setRates();
    decomposeRateMatrix();
    if (phylo_tree)
        phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
}

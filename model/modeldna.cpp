/*
 * Implements the reversible DNA models as a partition of the six exchange rates into classes of
 * equal rates. A model name is looked up in a table, read as a six-digit code or taken as a
 * parameter file; setRateType then turns a code into param_spec, which gives the class of each
 * rate entry. Together with param_fixed and num_params, it drives the reading of given rates, the
 * optimiser vector, the printed name and the checkpoint. These three must agree: num_params is the
 * number of free classes, and the frequency parameters start right behind them in the vector.
 */
#include "model/modeldna.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <sstream>

#include "tree/phylotree.h"
#include "utils/distributions.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// One built-in model: the name it is reported under, the spellings accepted for it, and its rate
// classes and default frequencies.
struct NamedDNAModel {
    const char *canonical;
    const char *accepted; // blank-separated upper-case names
    // One digit per rate entry. Entries with the same digit share a rate, and the digit of the
    // last entry marks the reference class.
    const char *rate_type;
    StateFreqType def_freq;
    const char *full_name;
};

const NamedDNAModel DNA_MODELS[] = {
    {"JC", "JC JC69", "000000", FREQ_EQUAL, "JC (Jukes and Cantor, 1969)"},
    {"F81", "F81", "000000", FREQ_ESTIMATE, "F81 (Felsenstein, 1981)"},
    {"K2P", "K2P K80", "010010", FREQ_EQUAL, "K2P (Kimura, 1980)"},
    {"HKY", "HKY HKY85", "010010", FREQ_ESTIMATE, "HKY (Hasegawa, Kishino and Yano, 1985)"},
    {"K3P", "K3P K81 TPM1", "012210", FREQ_EQUAL, "K3P (Kimura, 1981)"},
    {"K3Pu", "K81UF K81U K3PU K3PUF TPM1UF TPM1U", "012210", FREQ_ESTIMATE,
     "K3P unequal frequencies (Kimura, 1981)"},
    {"TN", "TN TRN TN93", "010020", FREQ_ESTIMATE, "TN (Tamura and Nei, 1993)"},
    {"TNe", "TNEF TRNEF TNE TRNE", "010020", FREQ_EQUAL, "TN equal frequencies (Tamura and Nei, 1993)"},
    {"TPM2", "TPM2", "121020", FREQ_EQUAL, "TPM2 ()"},
    {"TPM2u", "TPM2U TPM2UF", "121020", FREQ_ESTIMATE, "TPM2 unequal frequencies ()"},
    {"TPM3", "TPM3", "120120", FREQ_EQUAL, "TPM3 ()"},
    {"TPM3u", "TPM3U TPM3UF", "120120", FREQ_ESTIMATE, "TPM3 unequal frequencies ()"},
    {"TIM", "TIM TIM1", "012230", FREQ_ESTIMATE, "TIM ()"},
    {"TIMe", "TIMEF TIME TIM1EF TIM1E", "012230", FREQ_EQUAL, "TIM equal frequencies"},
    {"TIM2", "TIM2", "121030", FREQ_ESTIMATE, "TIM2 ()"},
    {"TIM2e", "TIM2EF TIM2E", "121030", FREQ_EQUAL, "TIM2 equal frequencies"},
    {"TIM3", "TIM3", "120130", FREQ_ESTIMATE, "TIM3 ()"},
    {"TIM3e", "TIM3EF TIM3E", "120130", FREQ_EQUAL, "TIM3 equal frequencies"},
    {"TVM", "TVM", "412310", FREQ_ESTIMATE, "TVM"},
    {"TVMe", "TVMEF TVME", "412310", FREQ_EQUAL, "TVM equal frequencies"},
    {"SYM", "SYM", "123450", FREQ_EQUAL, "SYM (Zharkikh, 1994)"},
    {"GTR", "GTR REV", "123450", FREQ_ESTIMATE, "GTR (Tavare, 1986)"},
};

// One rate for each unordered pair of the four nucleotides: 4 * 3 / 2.
const int NUM_DNA_RATES = 6;

} // namespace

// Ignores case by upper-casing the query, which is why the accepted names in the table must be
// upper-case. All three outputs are written in either case; an unknown name returns an empty
// string with FREQ_UNKNOWN.
std::string getDNAModelInfo(std::string model_name, std::string &full_name, std::string &rate_type,
                            StateFreqType &def_freq) {
    std::string upper = model_name;
    for (char &c : upper)
        c = std::toupper(static_cast<unsigned char>(c));
    for (const NamedDNAModel &model : DNA_MODELS) {
        std::istringstream accepted(model.accepted);
        std::string candidate;
        while (accepted >> candidate)
            if (candidate == upper) {
                full_name = model.full_name;
                rate_type = model.rate_type;
                def_freq = model.def_freq;
                return model.canonical;
            }
    }
    full_name = "";
    rate_type = "";
    def_freq = FREQ_UNKNOWN;
    return "";
}

ModelDNA::ModelDNA(const char *model_name, std::string model_params, StateFreqType freq, std::string freq_params,
                   PhyloTree *tree)
    : ModelMarkov(tree, true, true) {
    // Within a constructor this runs ModelDNA's own init, even while a subclass is being built. It
    // sets num_params, so the check below has to follow it.
    init(model_name, model_params, freq, freq_params);
    const Params &params = settings();
    if (params.kelvar && !params.kelvar_inference_mode && model_params.empty() && num_params > 0)
        outWarning("Without Inference Mode, we strongly recommend users to specify model parameters for more "
                   "accuracy simulations. Users could use <Model_Name>{<param_0>/.../<param_n>} to specify the model "
                   "parameters. For the model " +
                   std::string(model_name) + ", users should provide " + convertIntToString(num_params) +
                   " params (see User Manuals).");
}

ModelDNA::~ModelDNA() {}

// Tries the name as a table entry, then as a rate code such as 010020, then as a parameter file,
// which also replaces the caller's frequency type. The classes have to exist before the parameter
// text is handled, because readRates assigns its values by class. For a code or a file def_freq
// stays FREQ_UNKNOWN.
void ModelDNA::init(const char *model_name, std::string model_params, StateFreqType freq, std::string freq_params) {
    ASSERT(num_states == 4);
    std::string rate_type;
    StateFreqType def_freq = FREQ_UNKNOWN;
    name = getDNAModelInfo(model_name, full_name, rate_type, def_freq);
    if (!name.empty()) {
        setRateType(rate_type);
    } else if (setRateType(model_name)) {
        name = model_name;
        full_name = "Time reversible (" + name + ")";
    } else {
        // Neither a named model nor a rate-type code: a model parameter file.
        readParametersOfUnknownName(model_name, true);
        name = full_name = model_name;
        freq = FREQ_USER_DEFINED;
    }
    initWithDefaultFreq(model_params, freq, freq_params, def_freq);
}

namespace {

// Whether `text` is a code of tied rates: one digit per rate entry.
bool rate_type_code(const std::string &text, int num_rates) {
    return static_cast<int>(text.length()) == num_rates &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

bool ModelDNA::knowsName(const std::string &name) {
    std::string full_name, rate_type;
    StateFreqType def_freq;
    return !getDNAModelInfo(name, full_name, rate_type, def_freq).empty() || rate_type_code(name, 6);
}

// Returns false before touching any member when the text is no code, so init can go on to the next
// reading of the name. Otherwise it redefines the classes and ties the current rates accordingly.
bool ModelDNA::setRateType(std::string rate_str) {
    const int num_rates = getNumRateEntries();
    if (!rate_type_code(rate_str, num_rates))
        return false;

    // Class 0 is the class of the last entry; the others are numbered by first appearance.
    std::map<char, int> class_of;
    // Seeding the map with the last digit makes the result independent of the digits chosen:
    // 412310 gives classes 1,2,3,4,2,0 and num_params 4. param_spec stores these numbers as raw
    // char values, not as digits.
    class_of[rate_str.back()] = 0;
    int num_classes = 1;
    param_spec.clear();
    for (char c : rate_str) {
        if (!class_of.count(c))
            class_of[c] = num_classes++;
        param_spec.push_back(static_cast<char>(class_of[c]));
    }
    num_params = num_classes - 1;

    // Every entry takes its class's mean, relative to the mean of class 0.
    std::vector<double> average(num_classes, 0.0);
    std::vector<int> members(num_classes, 0);
    for (int i = 0; i < num_rates; i++) {
        average[param_spec[i]] += rates[i];
        members[param_spec[i]]++;
    }
    for (int c = 0; c < num_classes; c++)
        average[c] /= members[c];
    // With code 010010 and rates 1,2,1,1,4,1 the class means are 1 and 3, so entries 1 and 4 both
    // become 3. A zero reference mean is not divided by.
    for (int i = 0; i < num_rates; i++)
        rates[i] = average[0] > 0.0 ? average[param_spec[i]] / average[0] : average[param_spec[i]];
    if (verbose_mode >= VB_DEBUG) {
        std::cout << "Initialized rates: ";
        for (int i = 0; i < num_rates; i++)
            std::cout << rates[i] << " ";
        std::cout << std::endl;
    }

    // A repeated call with the same number of classes, as from restoreCheckpoint, keeps the fixed
    // flags and counts the free classes from them. Otherwise the reference class is fixed and the
    // others start free, which matches num_classes - 1.
    if (static_cast<int>(param_fixed.size()) == num_classes) {
        num_params = static_cast<int>(std::count(param_fixed.begin(), param_fixed.end(), false));
    } else {
        param_fixed.resize(num_classes, false);
        param_fixed[0] = true;
    }
    return true;
}

// Reads the values for classes 1 to last_class in order, optionally followed by one for class 0.
// For classes 0,1,0,0,2,0 the text "2.0/3.0" sets entry 1 to 2 and entry 4 to 3, while class 0
// keeps the 1.0 filled in beforehand. Too few values are a fatal error.
void ModelDNA::readRates(std::string str) {
    if (param_spec.empty()) {
        // Rates of a model read from a parameter file have no classes.
        ModelMarkov::readRates(str);
        return;
    }
    const int num_rates = getNumRateEntries();
    const int last_class = *std::max_element(param_spec.begin(), param_spec.end());
    const char separator = str.find('/') != std::string::npos ? '/' : ',';
    const int length = static_cast<int>(str.length());
    std::fill(rates, rates + num_rates, 1.0);
    // Counted anew below, since a given value may fix a class that setRateType had counted as
    // free.
    num_params = 0;
    const Params &params = settings();
    int end_pos = 0;
    for (int i = 0; i <= last_class && end_pos < length; i++) {
        int rate_class = i < last_class ? i + 1 : 0;
        double rate;
        // A question mark frees the class only when it stands alone between separators; other text
        // goes to the number conversion.
        bool is_free_mark = str[end_pos] == '?' && (end_pos + 1 == length || str[end_pos + 1] == separator);
        if (is_free_mark) {
            param_fixed[rate_class] = false;
            rate = 1.0;
            end_pos++;
            num_params++;
        } else {
            // A given value is held constant unless the settings ask for optimisation, in which
            // case it is just the starting point.
            bool fixed = !(params.optimize_rate_matrix || params.optimize_from_given_params);
            param_fixed[rate_class] = fixed;
            if (!fixed)
                num_params++;
            given_values_kept |= fixed;
            int used = 0;
            rate = convert_double_with_distribution(str.substr(end_pos).c_str(), used, true, separator);
            end_pos += used;
        }
        if (rate < 0.0)
            outError("Negative rates found");
        check_given_value(rate <= MAX_GIVEN_RELATIVE_RATE, "Rate", rate, name + "{" + str + "}",
                          "at most " + convertDoubleToString(MAX_GIVEN_RELATIVE_RATE));
        if (i == last_class && end_pos < length)
            outError("More than " + convertIntToString(last_class) + " rate parameters specified in " + str);
        if (i < last_class - 1 && end_pos >= length)
            outError("Unexpected end of string ", str);
        if (end_pos < length && str[end_pos] != ',' && str[end_pos] != '/')
            outError("Comma to separate rates not found in ", str);
        end_pos++;
        for (int j = 0; j < num_rates; j++)
            if (param_spec[j] == rate_class)
                rates[j] = rate;
    }
}

int ModelDNA::getNDim() {
    if (parameters_fixed)
        return 0;
    ASSERT(freq_type != FREQ_UNKNOWN);
    // Four frequencies that sum to 1 leave three free. GTR with estimated frequencies thus has 5 +
    // 3 = 8 dimensions.
    return num_params + (freq_type == FREQ_ESTIMATE ? 3 : nFreqParams(freq_type));
}

// Gives the 1-based place of a class in the optimiser vector, or 0 when it is fixed. With classes
// 0 and 2 free and 1 fixed, class 2 gets position 1 and class 0 position 2. The free classes fill
// 1 to num_params without gaps, so frequencies can start at num_params + 1.
int ModelDNA::variablePosition(int rate_class) const {
    if (param_fixed.empty() || param_fixed[rate_class])
        return 0;
    const int num_classes = static_cast<int>(param_fixed.size());
    int position = 0;
    for (int k = 1; k < num_classes; k++)
        if (!param_fixed[k]) {
            position++;
            if (k == rate_class)
                return position;
        }
    return position + 1; // class 0 comes after the others
}

void ModelDNA::setVariables(double *variables) {
    // Fixed parameters have no place in the vector (getNDim is 0); a subclass's own
    // parameters start at position 1 then.
    if (parameters_fixed)
        return;
    const int num_rates = static_cast<int>(param_spec.length());
    if (num_params > 0)
        for (int i = 0; i < num_rates; i++)
            if (int position = variablePosition(param_spec[i]))
                variables[position] = rates[i];
    if (freq_type == FREQ_ESTIMATE) {
        for (int i = 0; i < 3; i++)
            variables[num_params + 1 + i] = state_freq[i];
    } else {
        paramsFromFreqs(variables + num_params + 1, state_freq, freq_type);
    }
}

bool ModelDNA::getVariables(double *variables) {
    if (parameters_fixed)
        return false;
    const int num_rates = static_cast<int>(param_spec.length());
    bool changed = false;
    if (verbose_mode >= VB_MAX)
        for (int i = 1; i <= num_params; i++)
            std::cout << "  estimated variables[" << i << "] = " << variables[i] << std::endl;
    if (num_params > 0)
        for (int i = 0; i < num_rates; i++)
            if (int position = variablePosition(param_spec[i])) {
                changed |= differs(rates[i], variables[position]);
                // Each entry of a class takes the one shared value, so the tie survives the
                // update.
                rates[i] = variables[position];
            }
    if (freq_type == FREQ_ESTIMATE) {
        // The fourth frequency keeps its value; all are rescaled after optimisation.
        for (int i = 0; i < 3; i++) {
            changed |= differs(state_freq[i], variables[num_params + 1 + i]);
            state_freq[i] = variables[num_params + 1 + i];
        }
    } else {
        // The compound assignment evaluates its right side even when changed is already true; a
        // short-circuit || would skip the frequency update.
        changed |= freqsFromParams(state_freq, variables + num_params + 1, freq_type);
    }
    return changed;
}

std::string ModelDNA::getNameParams(bool show_fixed_params) {
    if (name == "JC")
        return "JC";
    std::ostringstream retname;
    retname << name;
    if (((!parameters_fixed && num_params > 0) || show_fixed_params) && !param_spec.empty()) {
        const int last_class = *std::max_element(param_spec.begin(), param_spec.end());
        if (last_class > 0) {
            retname << "{";
            // Lists one rate per class in the order readRates expects and omits the reference:
            // rates 1,2,1,1,3,1 under TN give 2 and then 3.
            for (int c = 1; c <= last_class; c++) {
                size_t first = param_spec.find(static_cast<char>(c));
                if (c > 1)
                    retname << ",";
                retname << convertDoubleToString(rates[first]);
            }
            retname << "}";
        }
    }
    getNameParamsFreq(retname);
    return retname.str();
}

void ModelDNA::writeParameters(std::ostream &out) {
    if (freq_type == FREQ_ESTIMATE)
        for (int i = 0; i < 4; i++)
            out << "\t" << state_freq[i];
    if (num_params == 0)
        return;
    if (num_params == 1) {
        out << "\t" << rates[1];
        return;
    }
    // Writes five columns however many classes are free, so tied entries repeat; the last entry is
    // left out.
    for (int i = 0; i < NUM_DNA_RATES - 1; i++)
        out << "\t" << rates[i];
}

void ModelDNA::computeTipLikelihood(unsigned state, double *state_lk) {
    // Ambiguous states encode a set of nucleotides as mask + 3, bit i standing for state i. State
    // 8 has mask 5, so states 0 and 2 get likelihood 1 and the others 0. The remaining states go
    // to the base class.
    if (state >= 4 && state <= 17) {
        unsigned mask = state - 3;
        for (int i = 0; i < 4; i++)
            state_lk[i] = (mask & (1u << i)) ? 1.0 : 0.0;
        return;
    }
    ModelSubst::computeTipLikelihood(state, state_lk);
}

void ModelDNA::startCheckpoint() { attachedCheckpoint->startStruct("ModelDNA"); }

void ModelDNA::saveCheckpoint() {
    startCheckpoint();
    if (!parameters_fixed)
        attachedCheckpoint->putArray("rates", NUM_DNA_RATES, rates);
    endCheckpoint();
    ModelMarkov::saveCheckpoint();
}

void ModelDNA::restoreCheckpoint() {
    ModelMarkov::restoreCheckpoint();
    // Copied before the checkpoint values are loaded, so that fixed rates can be put back
    // afterwards.
    const std::vector<double> own(rates, rates + NUM_DNA_RATES);
    startCheckpoint();
    if (!parameters_fixed)
        attachedCheckpoint->getArrayChecked("rates", NUM_DNA_RATES, rates, 0.0, CKP_MAX_RATE);
    endCheckpoint();
    if (!param_spec.empty()) {
        std::string rate_spec;
        // Class numbers become digits again; six entries give at most six classes, so one digit
        // suffices. Classes are already numbered by first appearance, so setRateType reproduces
        // the same ones while it ties and rescales the loaded rates: 2,6,2,2,8,2 under 010010
        // becomes 1 and 3.5.
        for (char c : param_spec)
            rate_spec.push_back(static_cast<char>('0' + c));
        bool applied = setRateType(rate_spec);
        ASSERT(applied && "Cannot set rate_spec");
        // A fixed rate (the reference, a value given in braces) is part of the model: the
        // checkpoint may hold another model's rates, as in model selection.
        for (int i = 0; i < NUM_DNA_RATES; i++)
            if (static_cast<size_t>(param_spec[i]) < param_fixed.size() && param_fixed[param_spec[i]])
                rates[i] = own[i];
    }
    // Has to wait until the fixed rates are back in place, or the decomposition would belong to
    // the loaded values.
    decomposeRateMatrix();
    if (phylo_tree)
        phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
}

// Construction of a mixture model: reading its component list and its frequency-mixture list,
// the weights and relative rates, and the shared storage of the components' eigen systems.
#include "model/modelmixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "alignment/alignment.h"
#include "nclextra/modelsblock.h"
#include "tree/phylotree.h"
#include "utils/alignedalloc.h"
#include "utils/distributions.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Largest number of mixture classes; the README documents the limit.
const size_t MAX_MIXTURE_CLASSES = 100;

// One item of a component or frequency list: name, name:rate or name:rate:weight.
struct ListItem {
    std::string name;
    double rate = 1.0;
    double weight = 1.0;
    bool weight_given = false;
};

// The name of a list item, before its rate and weight.
std::string list_item_name(const std::string &text) { return text.substr(0, text.find(':')); }

ListItem read_list_item(const std::string &text) {
    ListItem item;
    std::string::size_type colon = text.find(':');
    item.name = list_item_name(text);
    if (colon == std::string::npos)
        return item;
    std::string::size_type second = text.find(':', colon + 1);
    std::string rate_text = text.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1);
    item.rate = convert_double_with_distribution(rate_text.c_str(), true);
    // A negative or non-finite rate would reach the eigen solver; a rate of 0 would divide the
    // times of the class's transition matrices by 0 (NaN probabilities, in the simulator a
    // crash).
    check_given_value(item.rate > 0.0 && item.rate <= MAX_GIVEN_RELATIVE_RATE, "Mixture component rate", item.rate,
                      text, "above 0 and at most " + convertDoubleToString(MAX_GIVEN_RELATIVE_RATE));
    if (second != std::string::npos) {
        item.weight = convert_double_with_distribution(text.substr(second + 1).c_str(), true);
        item.weight_given = true;
        if (item.weight <= 0.0)
            outError("Mixture component weight is negative!");
        check_given_value(std::isfinite(item.weight), "Mixture component weight", item.weight, text,
                          "a finite number");
    }
    return item;
}

// The model of a component name without its own frequency suffix: "HKY+FQ" gives "HKY".
std::string class_model_name(const std::string &name) { return name.substr(0, name.find("+F")); }

// The items of a list split at the commas outside braces; a final comma adds no item.
std::vector<std::string> split_list(const std::string &text) {
    std::vector<std::string> items;
    for (std::string::size_type pos = 0; pos < text.length();) {
        std::string::size_type next = getNextModelPos(text, pos);
        items.push_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
    return items;
}

// The substitution and frequency parts of a model string (the first piece, frequency pieces,
// sequencing error and the pieces that name a definition of the models block), without its
// rate-heterogeneity and ascertainment pieces: "LG+C10+G4" gives "LG+C10".
// named_part: some piece after the first names a definition.
std::string substitution_part(const std::string &model_str, ModelsBlock *models_block, bool &named_part) {
    std::vector<std::string> pieces;
    int depth = 0;
    std::string::size_type start = 0;
    for (std::string::size_type i = 0; i <= model_str.length(); i++) {
        const bool end = i == model_str.length();
        const char c = end ? '+' : model_str[i];
        if (c == '{')
            depth++;
        else if (c == '}')
            depth--;
        // the last piece ends with the string, whatever its braces (a stray closing brace
        // of a malformed string is refused by the components' own reading)
        else if ((c == '+' || c == '*') && (depth == 0 || end)) {
            pieces.push_back(model_str.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string kept = pieces.front();
    named_part = false;
    for (size_t k = 1; k < pieces.size(); k++) {
        const std::string &piece = pieces[k];
        const std::string word = piece.substr(0, piece.find('{'));
        const bool named = models_block->findMixModel(word) || models_block->findModel(word);
        named_part = named_part || named;
        if (named || starts_with(piece, "F") || word == "E")
            kept += "+" + piece;
    }
    return kept;
}

// One entry of a frequency mixture: a placeholder word or a frequency definition.
struct FrequencyItem {
    NxsModel *definition = nullptr; // null for a placeholder
    std::string placeholder;        // "empirical" or "optimize"
    double rate = 1.0;
    double weight = 1.0;
};

} // namespace

std::vector<std::string> mixtureClassModels(const std::string &class_list) {
    std::vector<std::string> models;
    for (const std::string &piece : split_list(class_list))
        if (!piece.empty())
            models.push_back(class_model_name(list_item_name(piece)));
    return models;
}

std::string::size_type getNextModelPos(const std::string &text, std::string::size_type pos) {
    if (pos >= text.length())
        return pos;
    int depth = 0;
    for (std::string::size_type i = pos; i < text.length(); i++) {
        if (text[i] == '{')
            depth++;
        else if (text[i] == '}')
            depth--;
        else if (text[i] == ',' && depth == 0)
            return i;
    }
    return text.length();
}

ModelMixture::ModelMixture(PhyloTree *tree)
    : ModelMarkov(tree, true, true), prop(nullptr), weights_fixed(true), linked_rates_only(false), step_limit(0),
      dna_error_state(-1), same_q_state(-1), unstable_warned(false) {}

ModelMixture::ModelMixture(std::string caller_model_str, std::string subst_name, std::string class_list,
                           ModelsBlock *models_block, StateFreqType freq, std::string freq_params, PhyloTree *tree,
                           bool free_weights)
    : ModelMarkov(tree, true, true), prop(nullptr), weights_fixed(true), linked_rates_only(false), step_limit(0),
      dna_error_state(-1), same_q_state(-1), unstable_warned(false) {
    initMixture(caller_model_str, subst_name, class_list, models_block, freq, freq_params, tree, free_weights);
}

ModelMixture::~ModelMixture() {
    free(prop);
    prop = nullptr;
    for (auto it = rbegin(); it != rend(); ++it) {
        // Their eigen arrays are blocks of the shared storage, which the mixture frees.
        if (shared_width)
            (*it)->update_eigen_pointers(nullptr, nullptr, nullptr, nullptr);
        delete *it;
    }
    clear();
}

void ModelMixture::initMixture(std::string caller_model_str, std::string subst_name, std::string class_list,
                               ModelsBlock *models_block, StateFreqType freq, std::string freq_params,
                               PhyloTree *tree, bool free_weights) {
    weights_fixed = false;
    linked_rates_only = false;
    bool rates_given = false;
    const Params &params = settings();

    // The frequency mixture's items.
    std::vector<FrequencyItem> freq_items;
    if (freq == FREQ_MIXTURE) {
        bool placeholder_seen = false;
        std::string::size_type pos = 0;
        while (pos < freq_params.length()) {
            std::string::size_type next = freq_params.find(',', pos);
            if (next == std::string::npos)
                next = freq_params.length();
            std::string text = freq_params.substr(pos, next - pos);
            pos = next + 1;
            if (text.empty())
                outError("One frequency name in the mixture is empty.");
            ListItem item = read_list_item(text);
            if (item.weight_given) {
                weights_fixed = true;
                if (item.weight < 0.001)
                    outWarning("Your input class weight " + convertDoubleToString(item.weight) +
                               " is very small and may cause numerical issues");
            }
            FrequencyItem entry;
            entry.rate = item.rate;
            entry.weight = item.weight;
            if (item.name == "empirical" || item.name == "optimize") {
                if (placeholder_seen)
                    outError("Defining both empirical and optimize frequencies not allowed");
                placeholder_seen = true;
                entry.placeholder = item.name;
            } else {
                entry.definition = models_block->findModel(item.name);
                if (!entry.definition)
                    outError("Frequency mixture name not found " + item.name);
                if (!entry.definition->isFrequency()) {
                    std::cout << entry.definition->flag << std::endl;
                    outError("Frequency mixture name does not corresponding to frequency model " + item.name);
                }
            }
            rates_given = rates_given || item.rate != 1.0;
            freq_items.push_back(entry);
        }
        // A placeholder enters with the mean weight of the other items.
        double others = 0.0;
        for (const FrequencyItem &entry : freq_items)
            if (!entry.definition)
                continue;
            else
                others += entry.weight;
        for (FrequencyItem &entry : freq_items)
            if (!entry.definition)
                entry.weight = others / freq_items.size();
        if (freq_items.empty())
            outError("The frequency mixture +FMIX{} lists no frequency vector");
        init(FREQ_USER_DEFINED);
    } else {
        if (!freq_params.empty())
            readStateFreq(freq_params);
        if (freq == FREQ_UNKNOWN)
            freq = FREQ_USER_DEFINED;
        init(freq);
    }

    // Names.
    name = caller_model_str.substr(0, caller_model_str.find_first_of("+*"));
    NxsModel *definition = models_block->findMixModel(name);
    if (!definition)
        name = "";
    full_name = "MIX{";

    // 
    if (class_list.empty()) {
        // An explicit list that names nothing: "MIX" is no model to fall back on.
        if (subst_name == "MIX")
            outError("The mixture model " + caller_model_str + " has no component");
        class_list = subst_name;
    }

    // Components.
    std::vector<double> weights;
    std::string running_freq_params = freq_params;
    const std::vector<std::string> pieces = split_list(class_list);
    // Counted before any component is built: hundreds of them would take minutes first.
    const size_t classes = pieces.size() * (freq == FREQ_MIXTURE ? std::max<size_t>(freq_items.size(), 1) : 1);
    if (classes > MAX_MIXTURE_CLASSES)
        outError("The mixture model " + caller_model_str + " has " + convertIntToString((int)classes) +
                 " classes, more than the limit of " + convertIntToString((int)MAX_MIXTURE_CLASSES));
    for (const std::string &piece : pieces) {
        if (piece.empty())
            outError("One model name in the mixture is empty.");
        ListItem item = read_list_item(piece);
        if (item.weight_given)
            weights_fixed = true;
        rates_given = rates_given || item.rate != 1.0;
        std::vector<ModelMarkov *> made;
        std::vector<double> made_rates, made_weights;
        std::vector<std::string> made_suffix;
        if (freq == FREQ_MIXTURE) {
            for (const FrequencyItem &entry : freq_items) {
                StateFreqType type;
                std::string text, suffix;
                if (entry.placeholder == "empirical") {
                    type = FREQ_EMPIRICAL;
                    suffix = "+F";
                } else if (entry.placeholder == "optimize") {
                    type = FREQ_ESTIMATE;
                    suffix = "+FO";
                } else {
                    type = FREQ_USER_DEFINED;
                    text = entry.definition->definition;
                    suffix = "+F" + entry.definition->name;
                }
                made.push_back(dynamic_cast<ModelMarkov *>(createModel(item.name, models_block, type, text, tree)));
                made_rates.push_back(item.rate * entry.rate);
                made_weights.push_back(entry.weight * item.weight);
                made_suffix.push_back(suffix);
            }
        } else {
            const std::string model_name = class_model_name(item.name);
            StateFreqType type = freq;
            std::string suffix;
            if (model_name != item.name) {
                const std::string freq_suffix = item.name.substr(model_name.length());
                if (starts_with(freq_suffix, "+FO{") || starts_with(freq_suffix, "+Fo{") ||
                    starts_with(freq_suffix, "+F{")) {
                    std::string::size_type open = freq_suffix.find('{');
                    std::string::size_type close = freq_suffix.find('}', open);
                    if (close == std::string::npos)
                        outError("The user defined frequency model is incorrect");
                    type = FREQ_USER_DEFINED;
                    running_freq_params = freq_suffix.substr(open + 1, close - open - 1);
                } else if (freq_suffix == "+FO" || freq_suffix == "+Fo") {
                    type = FREQ_ESTIMATE;
                } else if (freq_suffix == "+FQ" || freq_suffix == "+Fq") {
                    type = FREQ_EQUAL;
                } else if (freq_suffix == "+F") {
                    type = FREQ_EMPIRICAL;
                } else if (freq_suffix == "+F1X4") {
                    type = FREQ_F1X4;
                } else if (freq_suffix == "+F3X4") {
                    type = FREQ_F3X4;
                } else if (freq_suffix == "+F3X4C") {
                    type = FREQ_F3X4C;
                } else {
                    std::string freq_name = freq_suffix.substr(2);
                    NxsModel *freq_model = models_block->findModel(freq_name);
                    if (!freq_model)
                        outError("Frequency mixture name not found " + freq_name);
                    type = FREQ_USER_DEFINED;
                    running_freq_params = freq_model->definition;
                    suffix = "+F" + freq_name;
                }
            }
            made.push_back(
                dynamic_cast<ModelMarkov *>(createModel(model_name, models_block, type, running_freq_params, tree)));
            made_rates.push_back(item.rate);
            made_weights.push_back(item.weight);
            made_suffix.push_back(suffix);
        }
        for (size_t k = 0; k < made.size(); k++) {
            ModelMarkov *component = made[k];
            if (!component)
                outError("Mixture component " + item.name + " is not a Markov model");
            component->total_subst_rate = made_rates[k];
            if (!made_suffix[k].empty()) {
                component->name += made_suffix[k];
                component->full_name += made_suffix[k];
            }
            if (!empty())
                full_name += ",";
            full_name += component->name;
            push_back(component);
            weights.push_back(made_weights[k]);
            appended_suffix.push_back(made_suffix[k]);
        }
    }
    full_name += "}";
    if (empty())
        outError("The mixture model " + caller_model_str + " has no component");

    // Weights.
    const size_t n = size();
    prop = aligned_alloc<double>(n);
    double sum = 0.0;
    for (size_t c = 0; c < n; c++) {
        prop[c] = weights_fixed ? weights[c] : 1.0 / n;
        sum += prop[c];
    }
    if (sum != 1.0)
        for (size_t c = 0; c < n; c++)
            prop[c] /= sum;

    // Initial frequencies and relative rates.
    if (params.init_nucl_freq == 1)
        estimateInitFreq1();
    else if (params.init_nucl_freq == 2)
        estimateInitFreq2();
    if (!rescale_codon_mix())
        normaliseRateScales(-1.0);

    if (step_limit == 0)
        step_limit = (getNDim() + 1) * 100;

    if (free_weights)
        weights_fixed = false;
    if (n == 1)
        weights_fixed = true;

    // The list of the components' names leaves out given weights, rates and values (LG+C10
    // has the weights of its definition): read back, it would fit them again. Such a
    // mixture, and one made from a definition (LG+C20+F), is named by the model string
    // that gave it.
    if (name.empty()) {
        bool named_part = false;
        const std::string given = substitution_part(caller_model_str, models_block, named_part);
        // values in braces (GTR{...}, +F{...}) are fixed or starting values the names lack
        const bool values_given = class_list.find('{') != std::string::npos;
        if (named_part || (weights_fixed && n > 1) || rates_given || values_given)
            name = given;
    }

    // One reversibility for all.
    bool inconsistent = false;
    const bool first_reversible = front()->isReversible();
    for (ModelMarkov *component : *this)
        if (component->isReversible() != first_reversible) {
            outError("Model " + component->name + " has different reversible property", false);
            inconsistent = true;
        }
    if (inconsistent)
        outError("Model reversibility is not consistent");
    if (isReversible() != first_reversible)
        setReversible(first_reversible, true);

    // Reversible mixtures always share their eigen storage: the kernels read the classes
    // through the offsets of the shared block.
    if (isReversible())
        initMem();

    decomposeRateMatrix();
}

void ModelMixture::eigenOffsets(std::vector<size_t> &value_offset, std::vector<size_t> &matrix_offset) const {
    const size_t width = static_cast<size_t>(kernel_config().pattern_padding);
    value_offset.assign(size() + 1, 0);
    matrix_offset.assign(size() + 1, 0);
    for (size_t c = 0; c < size(); c++) {
        const size_t states = static_cast<size_t>(at(c)->get_num_states_total());
        const size_t padded = (states + width - 1) / width * width;
        value_offset[c + 1] = value_offset[c] + padded;
        matrix_offset[c + 1] = matrix_offset[c] + states * padded;
    }
}

void ModelMixture::initMem() {
    std::vector<size_t> value_offset, matrix_offset;
    eigenOffsets(value_offset, matrix_offset);
    const size_t values = std::max<size_t>(value_offset.back(), 1);
    const size_t matrices = std::max<size_t>(matrix_offset.back(), 1);
    double *new_values = aligned_alloc<double>(values);
    double *new_vectors = aligned_alloc<double>(matrices);
    double *new_inverse = aligned_alloc<double>(matrices);
    double *new_inverse_t = aligned_alloc<double>(matrices);
    std::memset(new_values, 0, values * sizeof(double));
    std::memset(new_vectors, 0, matrices * sizeof(double));
    std::memset(new_inverse, 0, matrices * sizeof(double));
    std::memset(new_inverse_t, 0, matrices * sizeof(double));
    for (size_t c = 0; c < size(); c++) {
        ModelMarkov *component = at(c);
        const size_t states = static_cast<size_t>(component->get_num_states_total());
        double *eval = new_values + value_offset[c];
        double *evec = new_vectors + matrix_offset[c];
        double *inv_evec = new_inverse + matrix_offset[c];
        double *inv_evec_t = new_inverse_t + matrix_offset[c];
        // A component already in the shared block (initMem run again) copies from there.
        if (component->eigenvalues)
            std::memcpy(eval, component->eigenvalues, states * sizeof(double));
        if (component->eigenvectors)
            std::memcpy(evec, component->eigenvectors, states * states * sizeof(double));
        if (component->inv_eigenvectors)
            std::memcpy(inv_evec, component->inv_eigenvectors, states * states * sizeof(double));
        if (component->inv_eigenvectors_transposed)
            std::memcpy(inv_evec_t, component->inv_eigenvectors_transposed, states * states * sizeof(double));
        if (!shared_width) {
            free(component->eigenvalues);
            free(component->eigenvectors);
            free(component->inv_eigenvectors);
            free(component->inv_eigenvectors_transposed);
        }
        component->update_eigen_pointers(eval, evec, inv_evec, inv_evec_t);
    }
    free(eigenvalues);
    free(eigenvectors);
    free(inv_eigenvectors);
    free(inv_eigenvectors_transposed);
    update_eigen_pointers(new_values, new_vectors, new_inverse, new_inverse_t);
    shared_width = kernel_config().pattern_padding;
}

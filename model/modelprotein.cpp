#include "model/modelprotein.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "model/builtinmodels.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tree/phylotree.h"
#include "utils/commandline.h"
#include "utils/distributions.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

const int NUM_AMINO_ACIDS = 20;

} // namespace

void rescaleRates(double *rates, int nrates) {
    double max_rate = *std::max_element(rates, rates + nrates);
    // All-zero rates stay zero, so the decomposition refuses them instead of meeting NaN.
    if (!(max_rate > 0.0))
        return;
    double scale = 10.0 / max_rate;
    for (int i = 0; i < nrates; i++)
        rates[i] *= scale;
}

ModelProtein::ModelProtein(const char *model_name, std::string model_params, StateFreqType freq,
                           std::string freq_params, PhyloTree *tree, ModelsBlock *models_block)
    : ModelMarkov(tree, true, false), models_block(models_block) {
    init(model_name, model_params, freq, freq_params);
}

ModelProtein::~ModelProtein() {}

void ModelProtein::warnGeneralModel(const std::string &model, int num_rates) {
    if (settings().link_model)
        return; // models linked across partitions have the data of all of them
    warnOverfitting(model + " model", num_rates);
    outWarning("Please only use " + model + " with very large data and always test for model fit!");
}

void ModelProtein::readInitialModel(const std::string &definition, bool adapt_tree) {
    std::string text = definition;
    readParametersString(text, adapt_tree);
    rescaleRates(rates, getNumRateEntries());
}

void ModelProtein::readInitModelOption(const char *init_model) {
    NxsModel *definition = models_block->findModel(init_model);
    if (definition) {
        readInitialModel(definition->definition, false);
    } else {
        readParameters(init_model, false);
        rescaleRates(rates, getNumRateEntries());
    }
}

void ModelProtein::readInlineRates(const std::string &upper_name, std::string model_params) {
    const char separator = model_params.find('/') != std::string::npos ? '/' : ',';
    int num_values = static_cast<int>(std::count(model_params.begin(), model_params.end(), separator)) + 1;
    if (num_values != 189 && num_values != 379)
        outError("The number of model parameters of a protein model should be 189 (for revesible model) or 379 (for "
                 "non-revesible model)!");
    if (upper_name == "GTR20" && num_values == 379)
        outError("The GTR20 requires 189 parameters. Please check and try again!");
    if (upper_name == "NONREV" && num_values == 189)
        outError("The NONREV requires 379 parameters. Please check and try again!");
    if (num_values == 189) {
        std::replace(model_params.begin(), model_params.end(), separator, ' ');
        model_params += " 1";
        for (int i = 0; i < NUM_AMINO_ACIDS; i++)
            model_params += " " + convertDoubleToString(1.0 / NUM_AMINO_ACIDS);
        readParametersString(model_params, true);
    } else {
        // The off-diagonal rates of a non-reversible matrix, row by row; the last one, the
        // reference, is 1.
        std::vector<double> values;
        convert_double_vec_with_distributions(model_params.c_str(), values, true, separator);
        checkGivenRates(values, upper_name + "{...}");
        setReversible(false, true);
        std::copy(values.begin(), values.end(), rates);
        rates[getNumRateEntries() - 1] = 1.0;
    }
    rescaleRates(rates, getNumRateEntries());
    num_params = 0;
    given_values_kept = true;
}

bool ModelProtein::builtinNumbersMissing(const std::string &name) {
    const std::string upper = upper_case(name);
    for (int i = 0; i < NUM_MISSING_PROTEIN_MODELS; i++)
        if (upper == MISSING_PROTEIN_MODELS[i])
            return true;
    return false;
}

void ModelProtein::init(const char *model_name, std::string model_params, StateFreqType freq,
                        std::string freq_params) {
    ASSERT(num_states == NUM_AMINO_ACIDS);
    ASSERT(models_block);
    name = model_name;
    std::string upper = model_name;
    for (char &c : upper)
        c = std::toupper(static_cast<unsigned char>(c));
    const Params &params = settings();
    NxsModel *definition = models_block->findModel(upper);
    // The class matrices of the built-in mixtures keep their mixed-case names (BurEX2, ...):
    // a definition under the name as written whose text the caller handed in is that matrix.
    if (!definition && !model_params.empty()) {
        NxsModel *as_written = models_block->findModel(model_name);
        if (as_written && !as_written->isFrequency() && as_written->definition == model_params)
            definition = as_written;
    }
    const char separator = model_params.find('/') != std::string::npos ? '/' : ',';

    // Known by name (the models block keeps a placeholder), numbers not carried by this build.
    if (definition && definition->definition == MODEL_NOT_INCLUDED)
        outError("The numbers of the built-in protein model " + upper + " are not included in this build");
    if (definition) {
        // A matrix of the models block.
        if (definition->flag != NxsModel::PLAIN)
            outError("Invalid protein model name ", name);
        readInitialModel(definition->definition, true);
        double sum = 0.0;
        for (int i = 0; i < num_states; i++)
            sum += state_freq[i];
        if (std::fabs(sum - 1.0) > 1e-7) {
            std::cout.precision(7);
            std::cout << "WARNING: " << upper << " state frequencies do not sum up to 1: " << sum << std::endl;
        }
        num_params = 0;
        if (freq == FREQ_UNKNOWN)
            freq = FREQ_USER_DEFINED;
    } else if (model_params.find(separator) != std::string::npos) {
        readInlineRates(upper, model_params);
        freq = FREQ_ESTIMATE;
    } else if (upper == "GTR20") {
        warnGeneralModel("GTR20", 189);
        if (params.model_name_init) {
            readInitModelOption(params.model_name_init);
            if (!isReversible())
                outError("Cannot initialize from non-reversible model");
        } else {
            NxsModel *start = models_block->findModel(params.gtr20_model);
            if (!start)
                outError("Unknown init model: ", params.gtr20_model);
            readInitialModel(start->definition, false);
        }
        num_params = getNumRateEntries() - 1;
        if (freq == FREQ_UNKNOWN)
            freq = FREQ_EMPIRICAL;
    } else if (upper == "NONREV") {
        warnGeneralModel("NONREV", 379);
        if (params.model_name_init) {
            readInitModelOption(params.model_name_init);
        } else {
            NxsModel *start = models_block->findModel("LG");
            ASSERT(start);
            readInitialModel(start->definition, false);
        }
        if (isReversible())
            setReversible(false, true);
        num_params = getNumRateEntries() - 1;
        if (freq == FREQ_UNKNOWN)
            freq = FREQ_ESTIMATE;
    } else if (builtinNumbersMissing(upper)) {
        outError("The numbers of the built-in protein model " + upper + " are not included in this build");
    } else {
        // A model parameter file.
        readParametersOfUnknownName(model_name, true);
        rescaleRates(rates, getNumRateEntries());
        num_params = 0;
        if (freq == FREQ_UNKNOWN)
            freq = FREQ_USER_DEFINED;
    }
    user_frequencies = !freq_params.empty();
    if (user_frequencies) {
        readStateFreq(freq_params);
        freq = FREQ_USER_DEFINED;
    }
    ModelMarkov::init(freq);
}

void ModelProtein::readRates(std::istream &in) {
    const int n = num_states;
    auto next_rate = [&](bool diagonal) { return diagonal ? readDiagonalEntry(in) : readRateEntry(in); };
    if (isReversible()) {
        readLowerTriangleRates(in);
        return;
    }
    int k = 0;
    for (int row = 0; row < n; row++) {
        double row_sum = 0.0;
        for (int col = 0; col < n; col++) {
            if (col == row) {
                row_sum += next_rate(true);
            } else {
                rates[k] = next_rate(false);
                row_sum += rates[k++];
            }
        }
        if (std::fabs(row_sum) > 1e-3)
            throw "Row " + convertIntToString(row) + " does not sum to 0";
    }
}

std::string ModelProtein::getNameParams(bool show_fixed_params) {
    std::ostringstream retname;
    retname << name;
    // A named matrix reads back by its name, but the rates of the general non-reversible
    // model live only here: a full model string (one meant to be read again) carries them,
    // else NONREV would read back as its LG start. They are written relative to the
    // reference entry, which the reader sets to 1; the frequencies follow from the rates.
    if (show_fixed_params && !isReversible() && upper_case(name) == "NONREV") {
        const int last = getNumRateEntries() - 1;
        const double reference = rates[last] > 0.0 ? rates[last] : 1.0;
        std::vector<double> relative(rates, rates + last);
        for (double &rate : relative)
            rate /= reference;
        retname.precision(10);
        writeValueList(retname, relative.data(), last);
        retname << freqTypeString(freq_type, dataType(), true);
        return retname.str();
    }
    // The same holds for fitted exchangeabilities of GTR20: written in the reader's order (the
    // lower triangle row by row) relative to the last entry, which the reader sets to 1, with
    // the frequencies as given values, since the reader of inline rates would fit them again.
    if (show_fixed_params && isReversible() && upper_case(name) == "GTR20") {
        const int n = num_states, last = getNumRateEntries() - 1;
        const double reference = rates[last] > 0.0 ? rates[last] : 1.0;
        std::vector<double> relative;
        for (int row = 1; row < n; row++)
            for (int col = 0; col < row; col++) {
                const int k = col * (2 * n - col - 1) / 2 + (row - col - 1);
                if (k != last)
                    relative.push_back(rates[k] / reference);
            }
        retname.precision(10);
        writeValueList(retname, relative.data(), static_cast<int>(relative.size()));
        retname << "+F";
        writeValueList(retname, state_freq, num_states);
        return retname.str();
    }
    // given values: the name alone would read back as the matrix's own frequencies; a
    // class of a profile mixture says its profile in its name ("LG+FC10pi1")
    if (freq_type == FREQ_USER_DEFINED && user_frequencies && name.find("+F") == std::string::npos) {
        retname.precision(10);
        retname << "+F";
        writeValueList(retname, state_freq, num_states);
        return retname.str();
    }
    retname << freqTypeString(freq_type, dataType(), true);
    if (!parameters_fixed && freq_type == FREQ_ESTIMATE)
        writeValueList(retname, state_freq, num_states);
    return retname.str();
}

void ModelProtein::computeTipLikelihood(unsigned state, double *state_lk) {
    // The amino-acid pairs of B, Z and J.
    static const int PAIRS[3][2] = {{2, 3}, {5, 6}, {9, 10}};
    if (state >= 20 && state <= 22) {
        for (int i = 0; i < num_states; i++)
            state_lk[i] = 0.0;
        state_lk[PAIRS[state - 20][0]] = state_lk[PAIRS[state - 20][1]] = 1.0;
        return;
    }
    ModelSubst::computeTipLikelihood(state, state_lk);
}

void ModelProtein::startCheckpoint() { attachedCheckpoint->startStruct("ModelProtein"); }

void ModelProtein::saveCheckpoint() {
    if (num_params > 0 && !parameters_fixed) {
        startCheckpoint();
        attachedCheckpoint->putArray("rates", getNumRateEntries(), rates);
        endCheckpoint();
    }
    ModelMarkov::saveCheckpoint();
}

void ModelProtein::restoreCheckpoint() {
    ModelMarkov::restoreCheckpoint();
    if (num_params > 0 && !parameters_fixed) {
        startCheckpoint();
        attachedCheckpoint->getArrayChecked("rates", getNumRateEntries(), rates, 0.0, CKP_MAX_RATE);
        endCheckpoint();
        decomposeRateMatrix();
        if (phylo_tree)
            phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
    }
}

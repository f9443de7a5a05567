#include "model/modelmixture.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>
#include <sstream>

#include "alignment/alignment.h"
#include "model/builtinmodels.h"
#include "model/modelbin.h"
#include "model/modelcodon.h"
#include "model/modeldna.h"
#include "model/modeldnaerror.h"
#include "model/modelliemarkov.h"
#include "model/modelmarkov.h"
#include "model/modelmorphology.h"
#include "model/modelpomo.h"
#include "model/modelpomomixture.h"
#include "model/modelprotein.h"
#include "nclextra/modelsblock.h"
#include "tree/phylotree.h"
#include "utils/tools.h"

namespace {

// The piece of str from pos up to (not including) the next '+' or '*' after pos, or the end.
std::string::size_type piece_end(const std::string &str, std::string::size_type pos) {
    std::string::size_type end = str.find_first_of("+*", pos + 1);
    return end == std::string::npos ? str.length() : end;
}

std::string::size_type find_not_followed_by_letter(const std::string &str, const std::string &sub) {
    for (std::string::size_type pos = str.find(sub); pos != std::string::npos; pos = str.find(sub, pos + 1))
        if (pos + 2 >= str.length() || !std::isalpha(static_cast<unsigned char>(str[pos + 2])))
            return pos;
    return std::string::npos;
}

std::string upper_case(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The names of the built-in protein matrices and mixtures, upper case.
const std::set<std::string> &builtin_protein_names() {
    static const std::set<std::string> names = [] {
        std::set<std::string> found;
        for (const char *text : {BUILTIN_PROTEIN_MODELS, BUILTIN_MIXTURE_MODELS}) {
            std::istringstream in(text);
            std::string word, name;
            while (in >> word)
                if (word == "model" && in >> name)
                    found.insert(upper_case(name));
        }
        for (int i = 0; i < NUM_MISSING_PROTEIN_MODELS; i++)
            found.insert(MISSING_PROTEIN_MODELS[i]);
        found.insert("GTR20");
        found.insert("NONREV");
        return found;
    }();
    return names;
}

// The data type a built-in model name belongs to (as the message names it), or null. A name
// the alignment's own data type knows is never reported (GTR is also a morphological model).
const char *foreign_data_type(const std::string &name, PML::SeqType seq_type) {
    // Allele counts and other state spaces take the models of their own kinds.
    if (seq_type != PML::SEQ_DNA && seq_type != PML::SEQ_PROTEIN && seq_type != PML::SEQ_CODON &&
        seq_type != PML::SEQ_BINARY && seq_type != PML::SEQ_MORPH)
        return nullptr;
    const std::string upper = upper_case(name);
    std::string full_name, rate_type;
    StateFreqType def_freq;
    const bool dna = !getDNAModelInfo(name, full_name, rate_type, def_freq).empty();
    if (dna && seq_type != PML::SEQ_DNA && seq_type != PML::SEQ_CODON && !(seq_type == PML::SEQ_MORPH && upper == "GTR"))
        return "DNA";
    if (builtin_protein_names().count(upper) && seq_type != PML::SEQ_PROTEIN)
        return "protein";
    if (ModelCodon::isCodonModelName(upper) && seq_type != PML::SEQ_CODON)
        return "codon";
    if ((upper == "JC2" || upper == "GTR2") && seq_type != PML::SEQ_BINARY)
        return "binary";
    if ((upper == "MK" || upper == "ORDERED" || upper == "GTRX") && seq_type != PML::SEQ_MORPH)
        return "morphological";
    return nullptr;
}

const char *data_type_name(PML::SeqType seq_type) {
    switch (seq_type) {
    case PML::SEQ_DNA:
        return "DNA";
    case PML::SEQ_PROTEIN:
        return "protein";
    case PML::SEQ_CODON:
        return "codon";
    case PML::SEQ_BINARY:
        return "binary";
    case PML::SEQ_MORPH:
        return "morphological";
    default:
        return "other";
    }
}

} // namespace

void checkModelDataType(const std::string &name, PML::SeqType seq_type) {
    if (const char *owner = foreign_data_type(name, seq_type))
        outError("Model " + name + " is a " + owner + " model and cannot be used with " + data_type_name(seq_type) +
                 " data");
}

std::string::size_type findSubStr(const std::string &str, const std::string &a, const std::string &b) {
    std::string::size_type pos_a = find_not_followed_by_letter(str, a);
    std::string::size_type pos_b = find_not_followed_by_letter(str, b);
    return pos_a < pos_b ? pos_a : pos_b;
}

std::string::size_type posPOMO(const std::string &str) { return findSubStr(str, "+P", "*P"); }

std::string::size_type posRateFree(const std::string &str) { return findSubStr(str, "+R", "*R"); }

std::string::size_type posRateHeterotachy(std::string str) { return findSubStr(str, "+H", "*H"); }

std::string::size_type findCloseBracket(const std::string &str, std::string::size_type pos) {
    int depth = 0;
    for (std::string::size_type i = pos + 1; i < str.length(); i++) {
        if (str[i] == '{') {
            depth++;
        } else if (str[i] == '}') {
            if (depth == 0)
                return i;
            depth--;
        }
    }
    return std::string::npos;
}

namespace {

// The model of a model string; braced_values is set to the text in braces after the name
// when there is one (a definition's text is not).
// The pieces of a model string that the model of one class is built from: the PoMo marker and
// its parameters, the Gamma piece that goes with it and the last sequencing-error piece are
// taken out, and so are braced parameters after the name; what is left is the name the class
// knows, or the file it reads.
struct ModelStringParts {
    std::string name, model_params, pomo_params, pomo_rate_str, error_str;
    bool pomo_marker = false;
    // the braced values after the name (a definition's text is not)
    std::string braced_values;
    // braces after the name (or after a '+' in it)
    bool braced = false;
    // "+FQ" or "+F{...}" inside a braced name
    bool equal_frequencies = false, user_frequencies = false;
    std::string user_freq_params;
};

// A malformed string ends the run, unless only its files are named (`naming`): it then names
// none, and the factory refuses it when it builds the model.
ModelStringParts parse_model_string(std::string model_str, bool naming = false) {
    ModelStringParts parts;
    // Polymorphism-aware markers and the Gamma piece that goes with them.
    std::string::size_type pomo_pos = posPOMO(model_str);
    parts.pomo_marker = pomo_pos != std::string::npos;
    if (parts.pomo_marker) {
        if (pomo_pos + 2 < model_str.length() && model_str[pomo_pos + 2] == '{') {
            std::string::size_type close = model_str.find('}', pomo_pos);
            if (close == std::string::npos) {
                if (naming)
                    return {};
                std::cout << "Model string: " << model_str << std::endl;
                outError("No closing bracket in PoMo parameters.");
            }
            parts.pomo_params = model_str.substr(pomo_pos + 3, close - pomo_pos - 3);
            model_str.erase(pomo_pos, close - pomo_pos + 1);
        } else {
            model_str.erase(pomo_pos, 2);
        }
        std::string::size_type gamma_pos = model_str.find("+G");
        if (gamma_pos != std::string::npos) {
            std::string::size_type end = piece_end(model_str, gamma_pos);
            parts.pomo_rate_str = model_str.substr(gamma_pos, end - gamma_pos);
            model_str.erase(gamma_pos, end - gamma_pos);
        }
    }

    // Sequencing error: the last "+E" piece wins, all are removed.
    for (std::string::size_type pos = model_str.find("+E"); pos != std::string::npos; pos = model_str.find("+E")) {
        std::string::size_type end = piece_end(model_str, pos);
        parts.error_str = model_str.substr(pos, end - pos);
        model_str.erase(pos, end - pos);
    }

    // Parameters in braces after the name.
    std::string::size_type open = model_str.find('{');
    if (open != std::string::npos) {
        if (model_str.rfind('}') != model_str.length() - 1) {
            if (naming)
                return {};
            outError("Close bracket not found at the end of " + model_str);
        }
        const std::string full = model_str;
        parts.braced = true;
        model_str = full.substr(0, open);
        if (model_str.find('+') == std::string::npos) {
            std::string::size_type close = full.find('}');
            parts.model_params = full.substr(open + 1, close - open - 1);
            parts.braced_values = parts.model_params;
        } else {
            model_str = model_str.substr(0, model_str.find('+'));
        }
        parts.equal_frequencies = full.find("+FQ") != std::string::npos;
        std::string::size_type user_freq = full.find("+F{");
        if (user_freq != std::string::npos) {
            std::string::size_type close = full.find('}', user_freq + 3);
            parts.user_freq_params = full.substr(user_freq + 3, close - user_freq - 3);
            parts.user_frequencies = true;
        }
    }
    parts.name = model_str;
    return parts;
}

// Whether the model class of a data type knows `name` (given the braced parameters after it):
// each class reads a name it does not know as a file of model parameters.
bool known_protein_name(const std::string &name, const std::string &model_params, ModelsBlock *models_block) {
    const std::string upper = upper_case(name);
    const char separator = model_params.find('/') != std::string::npos ? '/' : ',';
    return (models_block && (models_block->findModel(upper) || models_block->findModel(name))) ||
           model_params.find(separator) != std::string::npos || upper == "GTR20" || upper == "NONREV" ||
           ModelProtein::builtinNumbersMissing(upper);
}

bool known_name_of(PML::SeqType seq_type, const std::string &name, const std::string &model_params,
                   ModelsBlock *models_block) {
    switch (seq_type) {
    case PML::SEQ_DNA:
    case PML::SEQ_POMO:
        return ModelDNA::knowsName(name);
    case PML::SEQ_PROTEIN:
        return known_protein_name(name, model_params, models_block);
    case PML::SEQ_BINARY:
        return ModelBIN::knowsName(name);
    case PML::SEQ_MORPH:
        return ModelMorphology::knowsName(name);
    case PML::SEQ_CODON:
        // an empirical model joined to a mechanistic one by '_'
        return ModelCodon::isCodonModelName(name.substr(0, name.find('_'))) || ModelCodon::builtinNumbersMissing(name);
    default:
        // no class of these types reads a file
        return true;
    }
}

bool reads_model_file(const ModelStringParts &parts, PML::SeqType seq_type, ModelsBlock *models_block) {
    if (parts.name.empty() || ModelMarkov::validModelName(parts.name))
        return false;
    // the PoMo model's mutation model is a DNA model
    if (parts.pomo_marker)
        seq_type = PML::SEQ_POMO;
    if (seq_type != PML::SEQ_UNKNOWN)
        return !known_name_of(seq_type, parts.name, parts.model_params, models_block);
    // of a type not known yet: a file unless some type has a model of that name (a protein
    // model's braced rates, which make it read no file, are left aside: on DNA data the same
    // string reads the file)
    for (PML::SeqType type : {PML::SEQ_DNA, PML::SEQ_PROTEIN, PML::SEQ_BINARY, PML::SEQ_MORPH, PML::SEQ_CODON})
        if (known_name_of(type, parts.name, "", models_block))
            return false;
    return true;
}

ModelSubst *createModelOfString(std::string model_str, ModelsBlock *models_block, StateFreqType freq_type,
                                std::string freq_params, PhyloTree *tree, std::string &braced_values) {
    std::string model_params;
    const std::string given_name = model_str;

    // A definition of the models block under the whole name.
    if (NxsModel *definition = models_block->findModel(model_str))
        model_params = definition->definition;

    const ModelStringParts parts = parse_model_string(model_str);
    const bool pomo_marker = parts.pomo_marker;
    const std::string &pomo_params = parts.pomo_params, &pomo_rate_str = parts.pomo_rate_str,
                      &error_str = parts.error_str;
    model_str = parts.name;
    // braced parameters replace a definition's text; braces after a '+' drop it
    if (parts.braced) {
        model_params = parts.model_params;
        braced_values = parts.braced_values;
        if (parts.equal_frequencies)
            freq_type = FREQ_EQUAL;
        if (parts.user_frequencies) {
            freq_params = parts.user_freq_params;
            freq_type = FREQ_USER_DEFINED;
        }
    }

    Alignment *aln = tree->aln;
    if (!error_str.empty() && aln->seq_type != PML::SEQ_DNA)
        outError("Sequencing error model " + error_str + " is only supported for DNA");

    // A model of another data type would otherwise be looked for as a parameter file.
    if (!fileExists(model_str))
        checkModelDataType(model_str, aln->seq_type);

    // The class.
    if (pomo_marker || aln->seq_type == PML::SEQ_POMO) {
        // the PoMo states come from allele counts: any other alignment has none of them
        if (aln->seq_type != PML::SEQ_POMO)
            outError("Polymorphism-aware model " + given_name +
                     " needs an alignment of allele counts (a counts file)");
        if (pomo_rate_str.empty())
            return new ModelPoMo(model_str.c_str(), model_params, freq_type, freq_params, tree, pomo_params);
        ModelSubst *pomo_mixture = new ModelPoMoMixture(model_str.c_str(), model_params, freq_type, freq_params, tree,
                                                        pomo_params, pomo_rate_str);
        if (verbose_mode >= VB_MED)
            std::cout << "PoMo mixture model for Gamma rate heterogeneity." << std::endl;
        return pomo_mixture;
    }
    if (ModelLieMarkov::validModelName(model_str) && aln->num_states != 4)
        outError("Lie-Markov model " + model_str + " is only supported for DNA");
    if (ModelMarkov::validModelName(model_str))
        return ModelMarkov::getModelByName(model_str, tree, model_params, freq_type, freq_params);
    switch (aln->seq_type) {
    case PML::SEQ_DNA: {
        // The name lookup of the Lie-Markov table answers names that look like one with a hint.
        std::string lm_name, lm_full_name;
        int lm_num, lm_symmetry;
        StateFreqType lm_freq;
        ModelLieMarkov::getLieMarkovModelInfo(model_str, lm_name, lm_full_name, lm_num, lm_symmetry, lm_freq);
        if (error_str.empty())
            return new ModelDNA(model_str.c_str(), model_params, freq_type, freq_params, tree);
        return new ModelDNAError(model_str.c_str(), model_params, freq_type, freq_params, error_str, tree);
    }
    case PML::SEQ_PROTEIN:
        return new ModelProtein(model_str.c_str(), model_params, freq_type, freq_params, tree, models_block);
    case PML::SEQ_BINARY:
        return new ModelBIN(model_str.c_str(), model_params, freq_type, freq_params, tree);
    case PML::SEQ_MORPH:
        return new ModelMorphology(model_str.c_str(), model_params, freq_type, freq_params, tree);
    case PML::SEQ_CODON:
        return new ModelCodon(model_str.c_str(), model_params, freq_type, freq_params, tree);
    default:
        outError("Unsupported model type");
    }
    return nullptr;
}

} // namespace

std::vector<std::string> modelFilesOfString(const std::string &model_str, ModelsBlock *models_block,
                                            PML::SeqType seq_type) {
    const ModelStringParts parts = parse_model_string(model_str, true);
    if (reads_model_file(parts, seq_type, models_block))
        return {parts.name};
    return {};
}

ModelSubst *createModel(std::string model_str, ModelsBlock *models_block, StateFreqType freq_type,
                        std::string freq_params, PhyloTree *tree) {
    std::string braced_values;
    ModelSubst *model = createModelOfString(model_str, models_block, freq_type, freq_params, tree, braced_values);
    if (!braced_values.empty())
        if (ModelMarkov *markov = dynamic_cast<ModelMarkov *>(model))
            markov->nameGivenValues(braced_values);
    return model;
}

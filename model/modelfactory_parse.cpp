// The parsing constructor of the model factory: the model string cut into its substitution,
// frequency and rate parts by the positions of named suffixes, then the substitution model,
// the ascertainment correction and the site-rate model.
#include "model/modelfactory.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include <unistd.h>

#include "alignment/alignment.h"
#include "model/modelcodonmixture.h"
#include "model/modelmixture.h"
#include "model/modelset.h"
#include "nclextra/modelsblock.h"
#include "model/ratefree.h"
#include "model/ratefreeinvar.h"
#include "model/rategamma.h"
#include "model/rategammainvar.h"
#include "model/rateheterogeneity.h"
#include "model/rateheterotachy.h"
#include "model/rateheterotachyinvar.h"
#include "model/rateinvar.h"
#include "model/ratekategory.h"
#include "tree/phylotree.h"
#include "utils/distributions.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

const std::string::size_type NONE = std::string::npos;

// Largest category count of a rate model. Beyond it a run takes hours for no gain in fit;
// the README documents the limit.
const int MAX_RATE_CATEGORIES = 64;

// Site masks of Alignment::printAlignment.
const int EXCLUDE_INVARIANT_SITES = 2;
const int EXCLUDE_UNINFORMATIVE_SITES = 4;

// End of the piece that starts at pos: the next '+' or '*' after pos, or the end.
std::string::size_type piece_end(const std::string &str, std::string::size_type pos) {
    std::string::size_type end = str.find_first_of("+*", pos + 1);
    return end == NONE ? str.length() : end;
}

// Cuts the piece starting at pos out of str and returns it.
std::string cut_piece(std::string &str, std::string::size_type pos) {
    std::string::size_type end = piece_end(str, pos);
    std::string piece = str.substr(pos, end - pos);
    str.erase(pos, end - pos);
    return piece;
}

// Moves every piece beginning with `suffix` (searched from `from` on) from `source` to the end
// of `target`, in order.
void move_pieces(std::string &source, const std::string &suffix, std::string &target,
                 std::string::size_type from = 0) {
    for (std::string::size_type pos = source.find(suffix, from); pos != NONE; pos = source.find(suffix, from))
        target += cut_piece(source, pos);
}

std::string default_model_name(PML::SeqType type) {
    switch (type) {
    case PML::SEQ_DNA: return "HKY";
    case PML::SEQ_PROTEIN: return "LG";
    case PML::SEQ_BINARY: return "GTR2";
    case PML::SEQ_MORPH: return "MK";
    case PML::SEQ_CODON: return "GY";
    case PML::SEQ_POMO: return "HKY+P";
    default: return "JC";
    }
}

// Replaces every piece (between '+' and '*' separators) that names a compound definition of
// the models block by its text; a separator that ends the string ends the scan.
std::string expand_aliases(const std::string &name, ModelsBlock *models_block) {
    std::string result;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type sep = name.find_first_of("+*", start);
        std::string piece = name.substr(start, sep == NONE ? NONE : sep - start);
        NxsModel *definition = models_block->findMixModel(piece);
        result += definition ? definition->definition : piece;
        if (sep == NONE)
            break;
        result += name[sep];
        if (sep + 1 == name.length())
            break;
        start = sep + 1;
    }
    return result;
}

std::string expand_and_report(const std::string &name, ModelsBlock *models_block) {
    std::string expanded = expand_aliases(name, models_block);
    if (expanded != name)
        std::cout << "Model " << name << " is alias for " << expanded << std::endl;
    return expanded;
}

// The text inside the braces of a piece whose brace opens at `open`; the brace must close at
// the piece's last character.
std::string braced_text(const std::string &piece, std::string::size_type open) {
    std::string::size_type close = piece.find('}');
    if (close == NONE)
        outError("Close bracket not found in " + piece);
    if (close != piece.length() - 1)
        outError("Wrong close bracket position " + piece);
    return piece.substr(open + 1, close - open - 1);
}

// The earlier of two suffixes, as the NOTE lines name them.
const char *earlier(std::string::size_type pos_a, const char *a, std::string::size_type pos_b, const char *b) {
    return pos_a < pos_b ? a : b;
}

void note_both(const char *a, const char *b, const char *chosen) {
    std::cout << "NOTE: both " << a << " and " << b << " were specified, continue with " << chosen << std::endl;
}

void check_category_count(int ncat, const std::string &rate_str) {
    if (ncat < 1)
        outError("Wrong number of rate categories");
    if (ncat > MAX_RATE_CATEGORIES)
        outError("Number of rate categories " + convertIntToString(ncat) + " in " + rate_str +
                 " exceeds the limit of " + convertIntToString(MAX_RATE_CATEGORIES));
}

// Reads the count of rate categories at pos (digits); returns the number of characters used.
int read_category_count(const std::string &rate_str, std::string::size_type pos, int &ncat) {
    if (pos >= rate_str.length() || !std::isdigit(static_cast<unsigned char>(rate_str[pos])))
        return 0;
    int digits = 0;
    ncat = convert_int(rate_str.c_str() + pos, digits);
    check_category_count(ncat, rate_str);
    return digits;
}

// A braced parameter text closes its piece: the '}' at `close` of the piece starting at
// `start` must end the text or be followed by one of `separators`. Text after it would
// otherwise be dropped unread, and the model run as another than the one named.
void refuse_text_after_brace(const std::string &text, std::string::size_type start, std::string::size_type close,
                             const char *separators) {
    if (close + 1 >= text.length() || strchr(separators, text[close + 1]))
        return;
    std::string::size_type end = text.find_first_of("+*", close + 1);
    outError("Close bracket not found at the end of " + text.substr(start, end == NONE ? NONE : end - start));
}

// What may follow a rate suffix at pos: nothing, '{' with a parameter text up to the first
// '}' after the suffix (and after it nothing or one of `enders`), or (any of) `enders`.
// Returns whether a braced text was read.
bool read_rate_parameters(const std::string &rate_str, std::string::size_type suffix_pos,
                          std::string::size_type pos, const char *enders, std::string &text) {
    if (pos >= rate_str.length())
        return false;
    if (rate_str[pos] == '{') {
        std::string::size_type close = rate_str.find('}', suffix_pos);
        if (close == NONE)
            outError("Close bracket not found in " + rate_str);
        refuse_text_after_brace(rate_str, suffix_pos, close, enders);
        text = rate_str.substr(pos + 1, close - pos - 1);
        return true;
    }
    if (!strchr(enders, rate_str[pos]))
        outError("Wrong model name " + rate_str);
    return false;
}

// +ASC_INF lists every uninformative column (hundreds of millions for 20 states and a
// handful of sequences, beyond count for codons): refuse the list where it cannot be held.
void refuse_oversized_uninformative_list(int num_states, int nseq) {
    const double count = Alignment::countUninformativePatterns(num_states, nseq);
    // a column's own storage, its entries and the allocator's share of them, and at least one
    // likelihood vector per inner node of the tree for it (one rate category)
    const double bytes_each = sizeof(Pattern) + std::max<double>(nseq * sizeof(PML::StateType), 16.0) + 16.0 +
                              8.0 * num_states * std::max(nseq - 2, 1);
    const double physical = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    const double GIB = 1073741824.0;
    if (count * bytes_each <= physical)
        return;
    std::ostringstream text;
    text << "+ASC_INF needs " << count << " unobservable uninformative patterns for " << nseq << " sequences of "
         << num_states << " states: at least " << count * bytes_each / GIB
         << " GB, more than the memory of this computer (" << physical / GIB << " GB)";
    outError(text.str());
}

// Where the substitution part of an alias-expanded model string ends (into `split`): just after
// the '}' matching a first '{', else at the first '+' or '*', npos without any. A malformed
// brace ends the run, unless only the string's files are named (`naming`): false then.
bool substitution_end(const std::string &model_str, bool naming, std::string::size_type &split) {
    split = model_str.find_first_of("{+*");
    if (split != NONE && model_str[split] == '{') {
        std::string::size_type close = findCloseBracket(model_str, split);
        if (close == NONE && naming)
            return false;
        if (close == NONE)
            outError("Model name has wrong bracket notation '{...}'");
        if (naming && close + 1 < model_str.length() && !strchr("+*", model_str[close + 1]))
            return false;
        refuse_text_after_brace(model_str, 0, close, "+*");
        split = close + 1;
    }
    return true;
}

// The component list of a "MIX{...}" substitution part (into `class_list`); a malformed one
// ends the run, or gives false when only the files are named.
bool mixture_class_list(const std::string &model_str, bool naming, std::string &class_list) {
    const bool opens = model_str.length() >= 4 && model_str[3] == '{';
    const bool closes = model_str.rfind('}') == model_str.length() - 1;
    if (naming && !(opens && closes))
        return false;
    if (!opens)
        outError("Mixture model name must start with 'MIX{'");
    if (!closes)
        outError("Close bracket not found at the end of " + model_str);
    class_list = model_str.substr(4, model_str.length() - 5);
    return true;
}

// The frequency pieces of a joint model name, cut out of it into `freq_str`: those after the
// last '}' of a mixture, anywhere in another name. A mixture without its '}' ends the run, or
// gives false when only the files are named.
bool joint_frequency_pieces(std::string &joint, bool naming, std::string &freq_str) {
    std::string::size_type from = 0;
    if (starts_with(joint, "MIX{")) {
        from = joint.rfind('}');
        if (from == NONE && naming)
            return false;
        if (from == NONE)
            outError("Missing } in the joint model name " + joint);
    }
    move_pieces(joint, "+F", freq_str, from);
    return true;
}

} // namespace

std::string pomoRatePartRefusal(const std::string &rate_str) {
    if (contains(rate_str, "+ASC"))
        return "PoMo does not yet support ascertainment bias correction (+ASC).";
    if (posRateFree(rate_str) != NONE)
        return "PoMo does not yet support free rate models (+R).";
    if (contains(rate_str, "+FMIX"))
        return "PoMo does not yet support frequency mixture models (+FMIX).";
    if (posRateHeterotachy(rate_str) != NONE)
        return "PoMo does not yet support heterotachy models (+H).";
    return "";
}

ModelFactory::ModelFactory(Params &params, std::string &model_name, PhyloTree *tree, ModelsBlock *models_block)
    : ModelFactory() {
    settings = ModelSettings::fromParams(params);
    trans_cache_allowed = params.store_trans_matrix;
    joint_optimization = params.optimize_model_rate_joint;
    buildSubstitutionModel(params, model_name, tree, models_block);
    buildRateModel(params, tree, models_block);
}

std::vector<std::string> ModelFactory::filesNamedIn(const std::string &model_string, ModelsBlock *models_block,
                                                   PML::SeqType seq_type, const std::string &joint_model) {
    // the steps of buildSubstitutionModel that decide the substitution part
    std::string model_str = expand_aliases(model_string, models_block);
    std::string::size_type split = NONE;
    if (!substitution_end(model_str, true, split))
        return {};
    model_str = model_str.substr(0, split);
    if (!joint_model.empty()) {
        model_str = expand_aliases(joint_model, models_block);
        std::string freq_str;
        if (!joint_frequency_pieces(model_str, true, freq_str))
            return {};
    }
    if (!starts_with(model_str, "MIX"))
        return modelFilesOfString(model_str, models_block, seq_type);
    std::string class_list;
    std::vector<std::string> files;
    if (!mixture_class_list(model_str, true, class_list))
        return files;
    for (const std::string &component : mixtureClassModels(class_list))
        for (const std::string &file : modelFilesOfString(component, models_block, seq_type))
            files.push_back(file);
    return files;
}

void ModelFactory::buildSubstitutionModel(Params &params, std::string &model_name, PhyloTree *tree,
                                          ModelsBlock *models_block) {
    Alignment *aln = tree->aln;
    const PML::SeqType seq_type = aln->seq_type;

    // Default model of the data type.
    if (model_name.empty()) {
        model_name = default_model_name(seq_type);
        if (seq_type != PML::SEQ_POMO && params.model_joint.empty())
            outWarning("Default model " + model_name +
                       " may be under-fitting. Use option '-m TEST' to determine the best-fit model.");
    }
    model_str = model_name;
    model_name_given = model_name;

    // Continuous Gamma: later users of the caller's string see the discrete Gamma suffix.
    if (contains(model_str, "+GC")) {
        for (std::string::size_type pos = model_name.find("+GC"); pos != NONE; pos = model_name.find("+GC", pos))
            model_name.erase(pos + 2, 1);
    }

    // A built-in mixture of another data type is named before its definition replaces it.
    if (!starts_with(model_str, "MIX{")) {
        const std::string first = model_str.substr(0, model_str.find_first_of("+*{"));
        if (first.empty())
            outError("No substitution model given in " + model_str);
        if (!fileExists(first))
            checkModelDataType(first, seq_type);
    }

    // Aliases.
    model_str = expand_and_report(model_str, models_block);
    if (!params.model_joint.empty())
        params.model_joint = expand_and_report(params.model_joint, models_block);

    // Polymorphism-aware model.
    const bool pomo = posPOMO(model_str) != NONE;
    if (seq_type == PML::SEQ_POMO && !pomo)
        outError("Provided alignment is exclusively used by PoMo but model string does not contain, e.g., "
                 "\"+P\".");

    // Split into substitution part and rate part.
    std::string::size_type split = NONE;
    substitution_end(model_str, false, split);
    if (split != NONE && split < model_str.length()) {
        rate_str = model_str.substr(split);
        model_str = model_str.substr(0, split);
    } else {
        rate_str = "";
    }

    // Frequency suffixes; the codon-mixture marker is read on the caller's string.
    std::string freq_str;
    move_pieces(rate_str, "+F", freq_str);
    std::string::size_type cmix = rate_str.find("+CMIX");
    if (cmix != NONE)
        cut_piece(rate_str, cmix);

    // Joint model of all partitions.
    if (!params.model_joint.empty()) {
        model_str = params.model_joint;
        freq_str = "";
        joint_frequency_pieces(model_str, false, freq_str);
    }

    // Sequencing error belongs to the substitution model.
    move_pieces(rate_str, "+E", model_str);

    // Suffixes of the polymorphism-aware model only.
    struct PomoSuffix {
        const char *suffix;
        bool with_value; // removed up to the next '+', not only the suffix itself
        const char *message;
    };
    static const PomoSuffix pomo_suffixes[] = {
        {"+N", true, "Virtual population size can only be set with PoMo."},
        {"+WB", false, "Weighted binomial sampling can only be used with PoMo."},
        {"+WH", false, "Weighted hypergeometric sampling can only be used with PoMo."},
        {"+S", false, "Binomial sampling can only be used with PoMo."},
    };
    for (const PomoSuffix &entry : pomo_suffixes) {
        std::string::size_type pos = rate_str.find(entry.suffix);
        if (pos == NONE)
            continue;
        if (!pomo)
            outError(entry.message);
        if (entry.with_value) {
            std::string::size_type end = rate_str.find('+', pos + 1);
            rate_str.erase(pos, end == NONE ? NONE : end - pos);
        } else {
            rate_str.erase(pos, strlen(entry.suffix));
        }
    }

    // Restrictions of the polymorphism-aware model; its parts move to the model name.
    if (pomo) {
        const std::string refusal = pomoRatePartRefusal(rate_str);
        if (!refusal.empty())
            outError(refusal);
        if (!starts_with(model_str, "MIX")) {
            std::string::size_type pos = posPOMO(rate_str);
            if (pos != NONE) {
                if (pos + 2 < rate_str.length() && rate_str[pos + 2] == '{') {
                    std::string::size_type close = rate_str.find('}');
                    if (close == NONE)
                        outError("No closing bracket in PoMo parameters.");
                    refuse_text_after_brace(rate_str, pos, close, "+*");
                    model_str += "+P{" + rate_str.substr(pos + 3, close - pos - 3) + "}";
                    rate_str.erase(pos, close - pos + 1);
                } else {
                    rate_str.erase(pos, 2);
                    model_str += "+P";
                }
            }
            std::string::size_type gamma = rate_str.find("+G");
            if (gamma != NONE)
                model_str += cut_piece(rate_str, gamma);
        }
    }

    // Frequency type by data type.
    freq_type = static_cast<StateFreqType>(params.freq_type);
    if (freq_type == FREQ_UNKNOWN && !starts_with(model_str, "MIX")) {
        switch (seq_type) {
        case PML::SEQ_PROTEIN: freq_type = FREQ_UNKNOWN; break;
        case PML::SEQ_BINARY: freq_type = FREQ_ESTIMATE; break;
        case PML::SEQ_MORPH: freq_type = FREQ_EQUAL; break;
        case PML::SEQ_CODON: freq_type = FREQ_UNKNOWN; break;
        default: freq_type = FREQ_EMPIRICAL; break;
        }
    }

    // Frequency mixture.
    std::string::size_type fmix = freq_str.find("+FMIX");
    if (fmix != NONE) {
        std::string piece = cut_piece(freq_str, fmix);
        if (piece.length() < 6 || piece[5] != '{')
            outError("Mixture-frequency must start with +FMIX{");
        freq_params = braced_text(piece, 5);
        freq_type = FREQ_MIXTURE;
    }

    // The frequency suffix that counts.
    optimize_mixture_weights = params.optimize_mixmodel_weight;
    if (contains(freq_str, "+FO{") || contains(freq_str, "+FU{"))
        freq_str.replace(0, 3, "+F");
    std::string::size_type fpos = freq_str.find("+FO");
    if (fpos == NONE)
        fpos = freq_str.find("+Fo");
    if (fpos == NONE)
        fpos = freq_str.find("+F");
    if (fpos != NONE)
        readFrequencySuffix(cut_piece(freq_str, fpos), models_block);

    // The substitution model.
    if (!aln->site_state_freq.empty()) {
        buildSiteSpecificModel(params, tree, models_block);
    } else if (!starts_with(model_str, "MIX") && freq_type != FREQ_MIXTURE) {
        if (contains(model_name_given, "+CMIX"))
            model = new ModelCodonMixture(model_name_given, model_str, models_block, freq_type, freq_params, tree,
                                          optimize_mixture_weights);
        else
            model = createModel(model_str, models_block, freq_type, freq_params, tree);
    } else {
        std::string class_list;
        if (starts_with(model_str, "MIX")) {
            mixture_class_list(model_str, false, class_list);
            model_str = "MIX";
        }
        model = new ModelMixture(model_name_given, model_str, class_list, models_block, freq_type, freq_params, tree,
                                 optimize_mixture_weights);
    }
}

void ModelFactory::readFrequencySuffix(const std::string &piece, ModelsBlock *models_block) {
    const bool mixture = freq_type == FREQ_MIXTURE;
    auto refuse_in_mixture = [&](const std::string &what) {
        if (mixture)
            outError("Mixture frequency with " + what + " is not allowed");
    };
    auto is = [&](std::initializer_list<const char *> names) {
        for (const char *name : names)
            if (piece == name)
                return true;
        return false;
    };
    // A piece longer than five characters beginning with a codon frequency name carries the
    // frequencies in braces.
    auto codon_frequencies = [&](const char *a, const char *b) {
        return piece.length() > 5 && (starts_with(piece, a) || starts_with(piece, b));
    };

    if (piece.length() > 2 && piece[2] == '{') {
        refuse_in_mixture("user-defined frequency");
        freq_params = braced_text(piece, 2);
        freq_type = FREQ_USER_DEFINED;
    } else if (is({"+FC", "+Fc", "+F"})) {
        if (mixture) {
            freq_params = "empirical," + freq_params;
            optimize_mixture_weights = true;
        } else {
            freq_type = FREQ_EMPIRICAL;
        }
    } else if (is({"+FU", "+Fu"})) {
        refuse_in_mixture("user-defined frequency");
        freq_type = FREQ_USER_DEFINED;
    } else if (is({"+FQ", "+Fq"})) {
        refuse_in_mixture("equal frequency");
        freq_type = FREQ_EQUAL;
    } else if (is({"+FO", "+Fo"})) {
        if (mixture) {
            freq_params = "optimize," + freq_params;
            optimize_mixture_weights = true;
        } else {
            freq_type = FREQ_ESTIMATE;
        }
    } else if (is({"+F1X4", "+F1x4"})) {
        refuse_in_mixture(piece);
        freq_type = FREQ_F1X4;
    } else if (codon_frequencies("+F1X4", "+F1x4")) {
        refuse_in_mixture(piece);
        if (piece[5] != '{' || piece.back() != '}')
            outError("To use F1X4, please specify 4 frequencies by +F1X4{<freq_0>,...,<freq_3>} or let Kelvar "
                     "randomly generate the frequencies by +F1X4.");
        freq_params = piece.substr(6, piece.length() - 7);
        freq_type = FREQ_F1X4;
    } else if (is({"+F3X4", "+F3x4"})) {
        refuse_in_mixture(piece);
        freq_type = FREQ_F3X4;
    } else if (is({"+F3X4C", "+F3X4c", "+F3x4C", "+F3x4c"})) {
        refuse_in_mixture(piece);
        freq_type = FREQ_F3X4C;
    } else if (codon_frequencies("+F3X4", "+F3x4")) {
        refuse_in_mixture(piece);
        if (piece[5] != '{' || piece.back() != '}')
            outError("To use F3X4, please specify 12 frequencies by +F3X4{<freq_0>,...,<freq_11>} or let Kelvar "
                     "randomly generate the frequencies by +F3X4.");
        freq_params = piece.substr(6, piece.length() - 7);
        freq_type = FREQ_F3X4;
    } else if (is({"+FRY", "+FWS", "+FMK"})) {
        refuse_in_mixture(piece);
        freq_type = piece == "+FRY" ? FREQ_RY : piece == "+FWS" ? FREQ_WS : FREQ_MK;
    } else if (NxsModel *definition = models_block->findModel(piece.substr(2))) {
        freq_type = FREQ_USER_DEFINED;
        freq_params = definition->definition;
    } else {
        std::string digits = piece.substr(2);
        freq_type = parseStateFreqDigits(digits);
    }
}

void ModelFactory::buildSiteSpecificModel(Params &params, PhyloTree *tree, ModelsBlock *models_block) {
    Alignment *aln = tree->aln;
    if (model_str == "JC" || model_str == "POISSON")
        outError("JC is not suitable for site-specific model");
    ModelSet *models = new ModelSet(model_str.c_str(), tree);
    model = models;
    StateFreqType set_freq = params.freq_type ? static_cast<StateFreqType>(params.freq_type) : FREQ_EMPIRICAL;
    models->init(set_freq);
    models->pattern_model_map.assign(aln->getNPattern(), -1);
    for (size_t site = 0; site < aln->site_to_pattern.size(); site++)
        models->pattern_model_map[aln->site_to_pattern[site]] = aln->site_freq_index[site];

    ModelMarkov *first = dynamic_cast<ModelMarkov *>(createModel(model_str, models_block, set_freq, "", tree));
    ASSERT(first);
    const int nstates = first->num_states;
    std::vector<double> freqs(nstates), rates(models->getNumRateEntries());
    first->getStateFrequency(freqs.data());
    first->getRateMatrix(rates.data());
    ModelMarkov *member = first;
    for (size_t i = 0; i < aln->site_state_freq.size(); i++) {
        if (i > 0) {
            member = dynamic_cast<ModelMarkov *>(createModel(model_str, models_block, FREQ_EQUAL, "", tree));
            ASSERT(member);
            member->setStateFrequency(freqs.data());
            member->setRateMatrix(rates.data());
        }
        if (aln->site_state_freq[i])
            member->setStateFrequency(aln->site_state_freq[i]);
        member->init(FREQ_USER_DEFINED);
        models->push_back(member);
    }
    models->joinEigenMemory();
    models->decomposeRateMatrix();
}

void ModelFactory::buildRateModel(Params &params, PhyloTree *tree, ModelsBlock *models_block) {
    readAscertainmentSuffix(params, tree);

    // Positions of the rate suffixes.
    const std::string::size_type posI = rate_str.find("+I");
    std::string::size_type posG = rate_str.find("+G");
    const std::string::size_type posG2 = rate_str.find("*G");
    const std::string::size_type posGC = rate_str.find("+GC");
    if (posGC != NONE && posGC == posG)
        posG = rate_str.find("+G", posGC + 1);

    // Gamma: "+GC" (continuous, for the simulator), "+G", or "*G" fused with a mixture.
    std::string::size_type gpos = NONE;
    bool gamma_chosen = false;
    if (posGC != NONE && posG != NONE) {
        note_both("+G", "+GC", earlier(posGC, "+GC", posG, "+G"));
        continuous_gamma = posGC < posG;
        if (posG2 == NONE) {
            gpos = std::min(posGC, posG);
            gamma_chosen = true;
        }
    }
    if (!gamma_chosen && posGC != NONE && posG2 != NONE) {
        note_both("*G", "+GC", earlier(posGC, "+GC", posG2, "*G"));
        continuous_gamma = posGC < posG2;
        if (posG == NONE) {
            if (posGC < posG2) {
                gpos = posGC;
            } else {
                gpos = posG2;
                fused_mixture = true;
            }
            gamma_chosen = true;
        }
    }
    if (!gamma_chosen && posGC != NONE && posG == NONE && posG2 == NONE) {
        continuous_gamma = true;
        gpos = posGC;
        gamma_chosen = true;
    }
    if (!gamma_chosen) {
        if (continuous_gamma) {
            gpos = posGC;
        } else {
            if (posG != NONE && posG2 != NONE)
                note_both("+G", "*G", earlier(posG, "+G", posG2, "*G"));
            if (posG < posG2) {
                gpos = posG;
            } else if (posG2 != NONE) {
                gpos = posG2;
                fused_mixture = true;
            }
        }
    }

    // FreeRate and heterotachy take precedence over Gamma, heterotachy over FreeRate.
    const std::string::size_type posR = rate_str.find("+R");
    const std::string::size_type posR2 = rate_str.find("*R");
    std::string::size_type rpos = NONE;
    if (gpos != NONE && (posR != NONE || posR2 != NONE)) {
        outWarning("Both Gamma and FreeRate models were specified, continue with FreeRate model");
        fused_mixture = false;
        gpos = NONE;
    }
    if (posR != NONE && posR2 != NONE)
        note_both("+R", "*R", earlier(posR, "+R", posR2, "*R"));
    if (posR2 < posR) {
        fused_mixture = true;
        rpos = posR2;
    } else {
        rpos = posR;
    }
    const std::string::size_type posH = rate_str.find("+H");
    const std::string::size_type posH2 = rate_str.find("*H");
    const bool heterotachy_given = posH != NONE || posH2 != NONE;
    if (gpos != NONE && heterotachy_given) {
        outWarning("Both Gamma and heterotachy models were specified, continue with heterotachy model");
        gpos = NONE;
        fused_mixture = false;
        if (rpos != NONE) {
            outWarning("Both FreeRate and heterotachy models were specified, continue with heterotachy model");
            rpos = NONE;
        }
    } else if (rpos != NONE && heterotachy_given) {
        outWarning("Both FreeRate and heterotachy models were specified, continue with heterotachy model");
        rpos = NONE;
        fused_mixture = false;
    }
    if (posH != NONE && posH2 != NONE)
        note_both("+H", "*H", earlier(posH, "+H", posH2, "*H"));
    int ncat = params.num_rate_cats;
    std::string::size_type hpos;
    if (posH2 < posH) {
        fused_mixture = true;
        hpos = posH2;
    } else {
        hpos = posH;
    }
    if (fused_mixture && model->isMixture())
        ncat = model->getNMixtures();

    // Parameters of the chosen suffixes.
    // A simulation optimises nothing, so a value that the inference takes as a start (a
    // negative or zero Gamma shape, FreeRate proportions without rates) would silently be
    // simulated as another value than the one written: such values are refused there.
    const bool simulating = params.kelvar && !params.aln_file;
    double p_invar = params.p_invar_sites;
    invariant_proportion_unspecified = false;
    if (posI != NONE) {
        std::string text;
        if (read_rate_parameters(rate_str, posI, posI + 2, "+*", text)) {
            p_invar = convert_double_with_distribution(text.c_str(), true);
            // Written so that NaN fails too.
            if (!(p_invar >= 0.0 && p_invar < 1.0))
                outError(PINVAR_RANGE_MESSAGE);
        } else if (p_invar >= 1.0) {
            // the value of -i, which only its sign checks
            outError(PINVAR_RANGE_MESSAGE);
        } else {
            invariant_proportion_unspecified = simulating && p_invar < 0.0;
        }
    }
    double shape = params.gamma_shape;
    if (gpos != NONE) {
        std::string::size_type next = gpos + 2;
        if (continuous_gamma && gpos == posGC) {
            next = gpos + 3;
            if (!params.kelvar)
                outError("Sorry! Currently, continuous Gamma model is only supported to simulate alignments with "
                         "Kelvar.");
        } else {
            next += read_category_count(rate_str, gpos + 2, ncat);
        }
        std::string text;
        const bool shape_given = read_rate_parameters(rate_str, gpos, next, "+", text);
        if (shape_given)
            shape = convert_double_with_distribution(text.c_str(), false);
        // A negative shape is a start value and 0 asks for a random start; NaN or a huge
        // magnitude would make the rate computation loop for ever.
        check_given_value(std::fabs(shape) <= GAMMA_SHAPE_LIMIT, "Gamma shape", shape, rate_str,
                          "a number between -" + convertDoubleToString(GAMMA_SHAPE_LIMIT) + " and " +
                              convertDoubleToString(GAMMA_SHAPE_LIMIT));
        // a shape below the smallest one would be raised to it
        if (simulating && (shape_given || params.gamma_shape != -1.0))
            check_given_value(shape >= params.min_gamma_shape, "Gamma shape", shape, rate_str,
                              "at least " + convertDoubleToString(params.min_gamma_shape) +
                                  " (the smallest shape, -amin) to simulate alignments");
    }
    std::string freerate_text;
    if (rpos != NONE) {
        std::string::size_type next = rpos + 2 + read_category_count(rate_str, rpos + 2, ncat);
        read_rate_parameters(rate_str, rpos, next, "+", freerate_text);
        // k values are the proportions alone, and every rate would be simulated as 1
        const char separator = freerate_text.find('/') != NONE ? '/' : ',';
        if (simulating && !freerate_text.empty() &&
            std::count(freerate_text.begin(), freerate_text.end(), separator) + 1 == ncat)
            outError("FreeRate " + rate_str + " gives only the proportions of its categories; to simulate "
                     "alignments give the proportion and the rate of every category, +R" +
                     convertIntToString(ncat) + "{proportion_1,rate_1,...,proportion_" + convertIntToString(ncat) +
                     ",rate_" + convertIntToString(ncat) + "}");
    }
    std::string heterotachy_text;
    if (hpos != NONE) {
        int digits = read_category_count(rate_str, hpos + 2, ncat);
        if (digits == 0 && !(model->isMixture() && fused_mixture))
            outError("Please specify number of heterotachy classes (e.g., +H2)");
        read_rate_parameters(rate_str, hpos, hpos + 2 + digits, "+", heterotachy_text);
    }
    if (gpos == NONE)
        continuous_gamma = false;

    // The site-rate model.
    const bool invar = posI != NONE;
    if (rate_str.find_first_of("+*") == NONE) {
        site_rate = new RateHeterogeneity();
        site_rate->setTree(tree);
    } else if (hpos != NONE) {
        if (invar)
            site_rate = new RateHeterotachyInvar(ncat, heterotachy_text, p_invar, tree);
        else
            site_rate = new RateHeterotachy(ncat, heterotachy_text, tree);
    } else if (gpos != NONE && invar) {
        site_rate = new RateGammaInvar(ncat, shape, params.gamma_median, p_invar, params.optimize_alg_gammai, tree,
                                       false);
    } else if (gpos != NONE) {
        site_rate = new RateGamma(ncat, shape, params.gamma_median, tree);
    } else if (rpos != NONE) {
        // Category c stays paired with mixture class c, or with length c of every branch of a
        // tree with one length per class: sorting the rates alone would break the pairs.
        const bool keep_sorted = !fused_mixture && !(tree && tree->isMixlen());
        if (invar)
            site_rate = new RateFreeInvar(ncat, shape, freerate_text, keep_sorted, p_invar,
                                          params.optimize_alg_freerate, tree);
        else
            site_rate = new RateFree(ncat, shape, freerate_text, keep_sorted, params.optimize_alg_freerate, tree);
    } else if (invar) {
        site_rate = new RateInvar(p_invar, tree);
    } else if (rate_str.find("+K") != NONE) {
        std::string::size_type kpos = rate_str.find("+K");
        if (kpos + 2 < rate_str.length()) {
            ncat = convert_int(rate_str.c_str() + kpos + 2);
            check_category_count(ncat, rate_str);
        }
        site_rate = new RateKategory(ncat, tree);
    } else {
        outError("Invalid rate heterogeneity type " + rate_str);
    }

    if (fused_mixture)
        fuseMixtureWithRates(params, tree, models_block);

    // No option switches the discarding of saturated sites on yet.
    tree->discardSaturatedSite(false);
}

void ModelFactory::readAscertainmentSuffix(Params &params, PhyloTree *tree) {
    struct AscSuffix {
        const char *suffix;
        int type;
    };
    static const AscSuffix suffixes[] = {
        {"+ASC_INF", ASC_INFORMATIVE}, {"+ASC_MIS", ASC_VARIANT_MISSING}, {"+ASC", ASC_VARIANT}};
    Alignment *aln = tree->aln;
    for (const AscSuffix &entry : suffixes) {
        std::string::size_type pos = rate_str.find(entry.suffix);
        if (pos == NONE)
            continue;
        asc_type = entry.type;
        const bool informative = asc_type == ASC_INFORMATIVE;
        const int nsite = static_cast<int>(tree->getAlnNSite());
        const bool valid =
            informative ? aln->informative_site_count == nsite : !(aln->invariant_site_fraction > 0.0);
        if (!valid) {
            const std::string file_name =
                std::string(params.out_prefix ? params.out_prefix : "") + (informative ? ".infsites.phy" : ".varsites.phy");
            // the alignment read may be that file, from an earlier run: it stays as it is
            if (!params.partition_file && output_is_input(file_name).empty()) {
                aln->printAlignment(static_cast<InputType>(params.aln_output_format), file_name.c_str(), false,
                                    nullptr, informative ? EXCLUDE_UNINFORMATIVE_SITES : EXCLUDE_INVARIANT_SITES);
                std::cerr << "For your convenience alignment with "
                          << (informative ? "parsimony-informative" : "variable") << " sites printed to "
                          << file_name << std::endl;
            }
            if (informative)
                outError("Invalid use of +ASC_INF because of " +
                         convertIntToString(nsite - aln->informative_site_count) +
                         " parsimony-uninformative sites in the alignment");
            outError("Invalid use of " + std::string(entry.suffix) + " because of " +
                     convertIntToString(static_cast<int>(nsite * aln->invariant_site_fraction)) +
                     " invariant sites in the alignment");
        }
        // The list is built only for data the correction applies to, and only when it fits.
        if (informative)
            refuse_oversized_uninformative_list(aln->num_states, aln->getNSeq());
        aln->getUnobservedConstPatterns(asc_type, unobservable_patterns);
        if (asc_type == ASC_VARIANT) {
            // States that cannot occur give no constant pattern.
            std::vector<double> freqs(model->num_states);
            model->getStateFrequency(freqs.data());
            for (int i = static_cast<int>(unobservable_patterns.size()) - 1; i >= 0; i--)
                if (freqs[unobservable_patterns[i][0]] < 1e-8)
                    unobservable_patterns.erase(unobservable_patterns.begin() + i);
        }
        if (verbose_mode >= VB_MED) {
            if (informative)
                std::cout << "Ascertainment bias correction: " << unobservable_patterns.size()
                          << " unobservable uninformative patterns" << std::endl;
            else if (asc_type == ASC_VARIANT_MISSING)
                std::cout << "Holder's ascertainment bias correction: " << unobservable_patterns.size()
                          << " unobservable constant patterns" << std::endl;
            else
                std::cout << "Ascertainment bias correction: " << unobservable_patterns.size()
                          << " unobservable constant patterns" << std::endl;
        }
        rate_str.erase(pos, asc_type == ASC_VARIANT ? 4 : 8);
        return;
    }
}

void ModelFactory::fuseMixtureWithRates(Params &params, PhyloTree *tree, ModelsBlock *models_block) {
    if (!model->isMixture()) {
        if (verbose_mode >= VB_MED)
            std::cout << std::endl << "NOTE: Using mixture model with unlinked " << model_str << " parameters" << std::endl;
        delete model;
        model = nullptr;
        std::string class_list;
        for (int c = 0; c < site_rate->getNRate(); c++)
            class_list += (c > 0 ? "," : "") + model_str;
        model = new ModelMixture(model_name_given, model_str, class_list, models_block, freq_type, freq_params, tree,
                                 optimize_mixture_weights);
    }
    if (model->getNMixtures() != site_rate->getNRate())
        outError("Mixture model and site rate model do not have the same number of categories");
    model->setFixMixtureWeight(true);
    for (int c = 0; c < model->getNMixtures(); c++) {
        model->setMixtureWeight(c, 1.0);
        if (ModelMarkov *component = dynamic_cast<ModelMarkov *>(model->getMixtureClass(c)))
            component->total_subst_rate = 1.0;
    }
    model->decomposeRateMatrix();
}

// What a mixture model offers beside construction and optimisation: the per-class operations
// the likelihood code reaches the components through, the accessors, the names written back
// into model strings, the report, the checkpoint and the start from one class fewer.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "model/modelmixture.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/tools.h"

namespace {

// Every "+FU{" and "+FO{" becomes "+F{": inside a mixture list braces after "+F" are the
// class's own frequencies, and "+FU" followed by braces would be read as a definition name.
std::string braced_frequencies_as_user(std::string text) {
    // The replacement is one character shorter than the form it replaces and does not contain it,
    // so searching again from the same position ends. "HKY+FU{0.1,0.2,0.3,0.4}" becomes
    // "HKY+F{0.1,0.2,0.3,0.4}", while "+FO" without a brace is left alone.
    for (const char *form : {"+FU{", "+FO{"})
        for (std::string::size_type pos = text.find(form); pos != std::string::npos; pos = text.find(form, pos))
            text.replace(pos, 4, "+F{");
    return text;
}

} // namespace

// ---- per-class operations ------------------------------------------------------------------

void ModelMixture::computeTransMatrix(double time, double *trans_matrix, int mixture, int selected_row) {
    ASSERT(mixture < getNMixtures());
    // The class is asked for its own class 0, since each component stands here as a single-class
    // model. The same holds for the derivative, rate matrix and frequency calls below.
    at(mixture)->computeTransMatrix(time, trans_matrix, 0, selected_row);
}

void ModelMixture::computeTransDerv(double time, double *trans_matrix, double *trans_derv1, double *trans_derv2,
                                    int mixture) {
    ASSERT(mixture < getNMixtures());
    at(mixture)->computeTransDerv(time, trans_matrix, trans_derv1, trans_derv2, 0);
}

void ModelMixture::getQMatrix(double *q_mat, int mixture) {
    ASSERT(mixture < getNMixtures());
    at(mixture)->getQMatrix(q_mat, 0);
}

void ModelMixture::getStateFrequency(double *freq, int mixture) {
    ASSERT(mixture < getNMixtures());
    // A non-negative index asks for one class. A negative one asks for the average over the
    // classes, which is built up in freq below.
    if (mixture >= 0) {
        at(mixture)->getStateFrequency(freq, 0);
        return;
    }
    const int n = num_states;
    std::vector<double> class_freq(n);
    std::fill(freq, freq + n, 0.0);
    const bool fused = isFused();
    RateHeterogeneity *rate = phylo_tree ? phylo_tree->getRate() : nullptr;
    for (size_t c = 0; c < size(); c++) {
        double weight = prop[c];
        // In a fused mixture prop holds 1.0 for each class, so the real weights are the
        // proportions of the rate categories, class c going with category c. Dividing by 1 -
        // pinvar rescales them to the variable sites: proportions 0.4 and 0.4 with pinvar 0.2 give
        // the weights 0.5 and 0.5.
        if (fused) {
            weight = rate && rate->getNRate() == getNMixtures() ? rate->getProp(static_cast<int>(c)) : 1.0;
            if (rate)
                weight /= 1.0 - rate->getPInvar();
        }
        at(c)->getStateFrequency(class_freq.data(), 0);
        for (int i = 0; i < n; i++)
            freq[i] += weight * class_freq[i];
    }
}

void ModelMixture::computeTipLikelihood(unsigned state, double *state_lk) {
    // Without classes the base class answers. Otherwise the first class answers for the whole
    // mixture, as the tip vector is requested without a class index.
    if (empty()) {
        ModelSubst::computeTipLikelihood(state, state_lk);
        return;
    }
    front()->computeTipLikelihood(state, state_lk);
}

void ModelMixture::adaptStateFrequency(double *freq) {
    ASSERT(state_freq);
    for (ModelMarkov *component : *this) {
        // Only classes whose frequencies come from the data or are being estimated take the new
        // vector; the others keep the frequencies their definition gave them.
        StateFreqType type = component->getFreqType();
        if (type == FREQ_EMPIRICAL || type == FREQ_ESTIMATE)
            component->adaptStateFrequency(freq);
    }
}

void ModelMixture::decomposeRateMatrix() {
    // The kernels read the shared block with the run's vector width: a block laid out for
    // another width is laid out again first.
    if (shared_width && shared_width != kernel_config().pattern_padding)
        initMem();
    for (ModelMarkov *component : *this)
        component->decomposeRateMatrix();
}

// ---- accessors -------------------------------------------------------------------------------

ModelSubst *ModelMixture::getMixtureClass(int cat) { return std::vector<ModelMarkov *>::at(cat); }

// Puts m in place of class cat and takes ownership of it: the old class is deleted, so pointers to
// it become invalid. With a shared eigen block in use, the replacement's decomposition moves into
// the old class's part of that block.
void ModelMixture::setMixtureClass(int cat, ModelSubst *m) {
    ModelMarkov *replacement = dynamic_cast<ModelMarkov *>(m);
    ModelMarkov *&slot = std::vector<ModelMarkov *>::at(cat);
    if (!replacement)
        throw std::invalid_argument("a mixture class must be a Markov model");
    // Setting a class to itself must stop here, because the code below would free its arrays and
    // then delete the object that stays in the list.
    if (slot == replacement)
        return;
    if (shared_width) {
        std::vector<size_t> value_offset, matrix_offset;
        eigenOffsets(value_offset, matrix_offset);
        const size_t states = static_cast<size_t>(replacement->get_num_states_total());
        // The class's part of the block was sized for the old number of states. A different number
        // would overrun the next class's part or shift the offsets of the classes after it.
        ASSERT(states == static_cast<size_t>(slot->get_num_states_total()));
        double *eval = eigenvalues + value_offset[cat], *evec = eigenvectors + matrix_offset[cat];
        double *inv_evec = inv_eigenvectors + matrix_offset[cat];
        double *inv_evec_t = inv_eigenvectors_transposed + matrix_offset[cat];
        // The old class lets go of the shared block before it is deleted, leaving this part of the
        // block to the replacement alone.
        slot->update_eigen_pointers(nullptr, nullptr, nullptr, nullptr);
        // A replacement that has not been decomposed has nothing to copy, and the block still
        // holds the old class's numbers at this point.
        if (replacement->eigenvalues) {
            std::memcpy(eval, replacement->eigenvalues, states * sizeof(double));
            std::memcpy(evec, replacement->eigenvectors, states * states * sizeof(double));
            std::memcpy(inv_evec, replacement->inv_eigenvectors, states * states * sizeof(double));
            std::memcpy(inv_evec_t, replacement->inv_eigenvectors_transposed, states * states * sizeof(double));
        }
        // The replacement must own these four arrays and not point into another mixture's block,
        // since they are released here. They have to be copied first, and free accepts null for a
        // replacement that has none.
        free(replacement->eigenvalues);
        free(replacement->eigenvectors);
        free(replacement->inv_eigenvectors);
        free(replacement->inv_eigenvectors_transposed);
        replacement->update_eigen_pointers(eval, evec, inv_evec, inv_evec_t);
    }
    delete slot;
    slot = replacement;
    // The suffix belonged to the old class's name. Kept, it would make the name functions cut
    // characters from a name that never had it.
    if (static_cast<size_t>(cat) < appended_suffix.size())
        appended_suffix[cat].clear();
    // Both cached answers depend on the list of classes; -1 makes the next query work them out
    // again.
    dna_error_state = -1;
    same_q_state = -1;
}

bool ModelMixture::isFused() {
    if (size() < 2)
        return false;
    for (size_t c = 0; c < size(); c++)
        if (prop[c] != 1.0)
            return false;
    return true;
}

bool ModelMixture::isMixtureSameQ() {
    if (same_q_state < 0) {
        same_q_state = 1;
        // Names are compared up to the first '+', so "LG+F" and "LG" count as the same matrix. A
        // name without '+' is compared whole, because find then returns npos. The list must not be
        // empty when front() is read.
        const std::string first = front()->name.substr(0, front()->name.find('+'));
        for (ModelMarkov *component : *this)
            if (component->name.substr(0, component->name.find('+')) != first)
                same_q_state = 0;
    }
    return same_q_state == 1;
}

bool ModelMixture::containDNAerror() {
    if (dna_error_state < 0) {
        dna_error_state = 0;
        for (ModelMarkov *component : *this)
            if (component->containDNAerror())
                dna_error_state = 1;
    }
    return dna_error_state == 1;
}

double ModelMixture::getDNAErrProb(int index) { return std::vector<ModelMarkov *>::at(index)->getDNAErrProb(0); }

uint64_t ModelMixture::getMemoryRequired() {
    uint64_t bytes = ModelMarkov::getMemoryRequired();
    for (ModelMarkov *component : *this)
        bytes += component->getMemoryRequired();
    return bytes;
}

int ModelMixture::getNDimFreq() {
    int count = 0;
    bool empirical = false, f1x4 = false, f3x4 = false;
    for (ModelMarkov *component : *this) {
        // Classes with frequencies counted from the alignment share one set per type, so only the
        // first class of such a type adds its parameters. F3X4 and F3X4C share a flag and count as
        // one type. For other types, estimated ones included, each class adds its own count.
        StateFreqType type = component->getFreqType();
        bool *seen = type == FREQ_EMPIRICAL ? &empirical
                     : type == FREQ_F1X4   ? &f1x4
                     : (type == FREQ_F3X4 || type == FREQ_F3X4C) ? &f3x4
                                                                 : nullptr;
        if (seen && *seen)
            continue;
        if (seen)
            *seen = true;
        count += component->getNDimFreq();
    }
    return count;
}

void ModelMixture::writeParameters(std::ostream &out) {
    for (ModelMarkov *component : *this)
        component->writeParameters(out);
}

void ModelMixture::setCheckpoint(Checkpoint *checkpoint) {
    CheckpointFactory::setCheckpoint(checkpoint);
    // The classes need the same checkpoint object, because their own save and restore calls write
    // into the structs this mixture opens around them.
    for (ModelMarkov *component : *this)
        component->setCheckpoint(checkpoint);
}

void ModelMixture::setTree(PhyloTree *tree) {
    ModelMarkov::setTree(tree);
    for (ModelMarkov *component : *this)
        component->setTree(tree);
}

// ---- names and report ------------------------------------------------------------------------

std::string ModelMixture::getName() {
    // A name already set wins; otherwise one is put together from the classes, for example
    // "MIX{LG,JTT}".
    if (!name.empty())
        return name;
    std::string text = "MIX{";
    for (size_t c = 0; c < size(); c++) {
        if (c > 0)
            text += ",";
        text += componentName(c);
    }
    return text + "}";
}

std::string ModelMixture::componentName(size_t c) {
    ModelMarkov *component = at(c);
    std::string text = component->getName();
    // The suffix the list reader appended ("+F", "+FO", "+FC10pi1") names the class's
    // frequencies; the frequency part the class writes after it would say them twice
    // ("LG+F+F", "HKY+FC10pi1+FU"). A class without a suffix of its own takes the list's
    // user-defined frequencies: "+FU" in a list names a definition U.
    const std::string &suffix = c < appended_suffix.size() ? appended_suffix[c] : std::string();
    const std::string own = component->nameWithGivenValues();
    // Nothing is cut when the class has neither a list suffix nor user-defined frequencies, or
    // when its full name does not begin with the part to be kept.
    if ((suffix.empty() && component->getFreqType() != FREQ_USER_DEFINED) || !starts_with(text, own))
        return text;
    std::string rest = text.substr(own.length());
    // A braced frequency list goes together with its closing brace. If there is no '}', npos + 1
    // wraps to 0 and the text stays whole.
    if (starts_with(rest, "+F{"))
        rest = rest.substr(std::min(rest.length(), rest.find('}') + 1));
    // Both spellings of the frequency type are tried, but at most one is removed, so anything that
    // follows it in the name survives.
    for (bool full : {true, false}) {
        const std::string written = freqTypeString(component->getFreqType(), dataType(), full);
        if (!written.empty() && starts_with(rest, written)) {
            rest = rest.substr(written.length());
            break;
        }
    }
    return own + rest;
}

std::string ModelMixture::componentNameParams(size_t c, bool show_fixed_params) {
    std::string text = at(c)->getNameParams(show_fixed_params);
    // The frequency suffix the list reader appended to the class's name stands again in
    // front of the frequencies the class writes itself: one of the two goes.
    const std::string &suffix = c < appended_suffix.size() ? appended_suffix[c] : std::string();
    if (!suffix.empty()) {
        // This relies on the class's name still ending in the recorded suffix, as the length is
        // simply taken off the end.
        std::string base = at(c)->name.substr(0, at(c)->name.length() - suffix.length());
        if (starts_with(text, base + suffix)) {
            // With the suffix "+F", "LG+F+F{...}" turns into "LG+F{...}", which still names its
            // frequencies and is taken. "LG+FC10pi1" would turn into "LG" and lose them, so there
            // the text stays as it was.
            std::string without = base + text.substr(base.length() + suffix.length());
            if (without.find("+F", base.length()) != std::string::npos)
                text = without;
        }
    }
    return braced_frequencies_as_user(text);
}

std::string ModelMixture::getNameParams(bool show_fixed_params) {
    std::string text = "MIX{";
    for (size_t c = 0; c < size(); c++) {
        if (c > 0)
            text += ",";
        // Each class is written as name, relative rate and weight separated by colons, so the
        // string carries the mixture's values as well as its structure.
        text += componentNameParams(c, show_fixed_params) + ":" + convertDoubleToString(at(c)->total_subst_rate) +
                ":" + convertDoubleToString(prop[c]);
    }
    return text + "}";
}

void ModelMixture::writeInfo(std::ostream &out) {
    for (ModelMarkov *component : *this)
        component->writeInfo(out);
    // The weights of a fused mixture are all 1.0 and tell the reader nothing, so they are left
    // out.
    if (isFused())
        return;
    out << "Mixture weights:";
    for (size_t c = 0; c < size(); c++)
        out << " " << prop[c];
    out << std::endl;
}

// ---- checkpoint ------------------------------------------------------------------------------

void ModelMixture::startCheckpoint() { attachedCheckpoint->startStruct("ModelMixture" + convertIntToString(getNMixtures())); }

void ModelMixture::saveCheckpoint() {
    // The struct's name carries the number of classes, for example "ModelMixture3", so mixtures of
    // different sizes can lie side by side in one checkpoint.
    startCheckpoint();
    if (!weights_fixed)
        attachedCheckpoint->putArray("prop", getNMixtures(), prop);
    // The classes' relative rates follow the weights when those are fitted: without them a
    // restored mixture would not be the saved one.
    if (!isFused()) {
        std::vector<double> class_rates;
        for (ModelMarkov *component : *this)
            class_rates.push_back(component->total_subst_rate);
        attachedCheckpoint->putArray("class_rates", getNMixtures(), class_rates.data());
    }
    for (size_t c = 0; c < size(); c++) {
        // Components are numbered from 1 here and in both functions that read them back; the three
        // places must agree.
        attachedCheckpoint->startStruct("Component" + convertIntToString(static_cast<int>(c) + 1));
        at(c)->saveCheckpoint();
        attachedCheckpoint->endStruct();
    }
    endCheckpoint();
}

void ModelMixture::restoreCheckpoint() {
    startCheckpoint();
    if (!weights_fixed)
        attachedCheckpoint->getArrayChecked("prop", getNMixtures(), prop, 0.0, 1.0);
    // The weights have to be read before this test, since it looks at prop and decides whether
    // class rates are expected.
    if (!isFused()) {
        std::vector<double> class_rates(size());
        // The rates reach the classes only when the whole array was read successfully; otherwise
        // the classes keep their present ones.
        if (attachedCheckpoint->getArrayChecked("class_rates", getNMixtures(), class_rates.data(), 0.0, CKP_MAX_RATE))
            for (size_t c = 0; c < size(); c++)
                at(c)->total_subst_rate = class_rates[c];
    }
    for (size_t c = 0; c < size(); c++) {
        attachedCheckpoint->startStruct("Component" + convertIntToString(static_cast<int>(c) + 1));
        at(c)->restoreCheckpoint();
        attachedCheckpoint->endStruct();
    }
    endCheckpoint();
    // The decomposition comes after all classes have their restored values, and the tree is told
    // last, so that what it recomputes rests on the new state.
    decomposeRateMatrix();
    if (phylo_tree)
        phylo_tree->parameterChanged(ModelChange::Everything);
}

// A positive new_class_weight starts this mixture from the stored best model with one class fewer
// and gives the added last class that weight. Zero or a negative value reads back a stored mixture
// of the same size instead. With fewer than two classes nothing happens.
void ModelMixture::initFromClassMinusOne(double new_class_weight) {
    const int n = getNMixtures();
    if (n < 2)
        return;
    attachedCheckpoint->startStruct("BestOfTheKClass");
    auto restore_classes = [&](int classes) {
        // The name is built from the count passed in, because startCheckpoint() would use the
        // present number of classes and miss the smaller mixture.
        attachedCheckpoint->startStruct("ModelMixture" + convertIntToString(classes));
        if (!weights_fixed)
            attachedCheckpoint->getArrayChecked("prop", classes, prop, 0.0, 1.0);
        for (int c = 0; c < classes; c++) {
            attachedCheckpoint->startStruct("Component" + convertIntToString(c + 1));
            at(c)->restoreCheckpoint();
            attachedCheckpoint->endStruct();
        }
        attachedCheckpoint->endStruct();
    };
    if (new_class_weight > 0.0) {
        // One class fewer than two is a plain model, so its parameters are read straight from the
        // enclosing struct, with no mixture or component level around them.
        if (n == 2) {
            front()->restoreCheckpoint();
            prop[0] = 1.0 - new_class_weight;
        } else {
            restore_classes(n - 1);
            // Scaling the old weights makes room for the new class and keeps their ratios: 0.6 and
            // 0.4 with a new weight of 0.1 become 0.54, 0.36 and 0.1, which again sum to one.
            for (int c = 0; c < n - 1; c++)
                prop[c] *= 1.0 - new_class_weight;
        }
        prop[n - 1] = new_class_weight;
        ModelMarkov *last = back();
        // The added class has no stored frequencies to start from. If they are to be estimated
        // they begin equal, 0.25 each for four states; other frequency types are left as they are.
        if (last->getFreqType() == FREQ_ESTIMATE) {
            std::vector<double> uniform(last->num_states, 1.0 / last->num_states);
            last->setStateFrequency(uniform.data());
        }
    } else {
        restore_classes(n);
    }
    attachedCheckpoint->endStruct();
    decomposeRateMatrix();
    if (phylo_tree)
        phylo_tree->parameterChanged(ModelChange::Everything);
}

/*
 * Builds a codon mixture from the kind named in the model string and keeps kappa and kappa2 equal
 * across its classes. The constructor turns the text after "+CMIX" into a comma-separated class
 * list and hands it to initMixture. Later, getVariables and restoreCheckpoint let the base class
 * update the classes, then copy the first class's ratios into the others and rebuild their rates.
 */
#include "model/modelcodonmixture.h"

#include "alignment/alignment.h"
#include "model/modelcodon.h"
#include "tree/phylotree.h"
#include "utils/tools.h"

ModelCodonMixture::ModelCodonMixture(std::string caller_model_str, std::string subst_name,
                                     ModelsBlock *models_block, StateFreqType freq, std::string freq_params,
                                     PhyloTree *tree, bool free_weights)
    : ModelMarkov(tree, true), ModelMixture(tree) {
    if (tree->aln->seq_type != PML::SEQ_CODON)
        outError("Can't apply codon mixture model as sequence type is not codon");
    const std::string::size_type cmix_pos = caller_model_str.find("+CMIX");
    ASSERT(cmix_pos != std::string::npos);
    // The kind runs from behind the five characters of "+CMIX" to the next '+' or '*', or to the
    // end: "GY+CMIX2a+G4" gives "2a".
    const std::string::size_type start = cmix_pos + 5;
    const std::string::size_type end = caller_model_str.find_first_of("+*", start);
    const std::string kind =
        caller_model_str.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string class_list = classList(kind, subst_name);
    if (class_list.empty())
        outError("Unknown codon mixture " + caller_model_str.substr(cmix_pos));
    initMixture(caller_model_str, subst_name, class_list, models_block, freq, freq_params, tree, free_weights);
}

ModelCodonMixture::~ModelCodonMixture() {}

std::string ModelCodonMixture::classList(const std::string &kind, const std::string &m) {
    // The first class states no kappa; the 1.0 in the later ones is overwritten by
    // share_first_kappa.
    if (kind == "1a")
        return m + "{<0.999}," + m + "{1.0,1.0}";
    if (kind == "2a")
        return m + "{<0.999}," + m + "{1.0,1.0}," + m + "{>1.001,1.0}";
    if (kind == "3")
        return m + "{>0.001}," + m + "{>0.001,1.0}," + m + "{>0.001,1.0}";
    return "";
}

void ModelCodonMixture::setVariables(double *variables) { ModelMixture::setVariables(variables); }

namespace {

void share_first_kappa(ModelMixture &classes) {
    ModelCodon *first = dynamic_cast<ModelCodon *>(classes.front());
    ASSERT(first);
    for (ModelMarkov *component : classes) {
        ModelCodon *codon = dynamic_cast<ModelCodon *>(component);
        ASSERT(codon);
        codon->kappa = first->kappa;
        codon->kappa2 = first->kappa2;
        // The class speeds are read from the rates before the next decomposition.
        codon->computeCodonRateMatrix();
    }
}

} // namespace

bool ModelCodonMixture::getVariables(double *variables) {
    const bool changed = ModelMixture::getVariables(variables);
    // Follows the base call, so that the first class already holds its new ratios.
    share_first_kappa(*this);
    return changed;
}

void ModelCodonMixture::restoreCheckpoint() {
    ModelMixture::restoreCheckpoint();
    share_first_kappa(*this);
    // The shared ratios altered the rates, so they are decomposed again before the tree is
    // notified.
    decomposeRateMatrix();
    if (phylo_tree)
        phylo_tree->parameterChanged(ModelChange::Everything);
}

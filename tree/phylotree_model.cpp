// The likelihood tree's models: binding the model factory, the model names, copying a tree
// with one length per rate class, and the destruction order of everything the tree owns.
#include "alignment/alignmentsummary.h"
#include "ell/ell.h"
#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/progress.h"
#include "utils/tools.h"

PhyloTree::~PhyloTree() {
    // slices lent by another tree are its to free
    forgetBorrowedStorage();
    doneComputingDistances();
    free(nni_scratch_scale);
    free(nni_scratch_lh);
    free(central_partial_lh);
    free(central_scale_count);
    free(partial_pars_pool);
    free(sankoff_costs);
    delete model_factory;
    model_factory = nullptr;
    delete model;
    model = nullptr;
    delete site_rate;
    site_rate = nullptr;
    free(ptn_lh_cat);
    free(ptn_lh);
    free(ptn_lh_scale);
    free(robust_site_lh);
    free(theta_all);
    free(theta_log_scale);
    free(kernel_scratch);
    free(ptn_freq);
    free(pars_pattern_freq);
    free(ptn_invar_lh);
    pattern_freq_computed = false;
    delete[] dist_matrix;
    delete[] variance_matrix;
    delete[] nodeBranchDists;
    // ---- embedded library handles (tree/search/morvanetree_ell.cpp fills them); with the instance,
    // the partition list also gives back a model's buffers and worker pool
    if (ell_partitions)
        ellPartitionsDestroy(static_cast<ellInstance *>(ell_instance), &ell_partitions);
    if (ell_alignment)
        ellAlignmentDataDestroy(static_cast<ellAlignmentData *>(ell_alignment));
    if (ell_instance)
        ellDestroyInstance(static_cast<ellInstance *>(ell_instance));
    free(branch_df);
    free(branch_ptn_df);
    free(branch_ddf);
    if (!summary_borrowed)
        delete summary;
    delete progress;
}
void PhyloTree::setModelFactory(ModelFactory *model_fac) {
    model_factory = model_fac;
    if (!model_fac) {
        model = nullptr;
        site_rate = nullptr;
        return;
    }
    model = model_fac->model;
    site_rate = model_fac->site_rate;
    if (!isSuperTree()) {
        setLikelihoodKernel(kernel_level);
        setNumThreads(num_threads);
        // A model per pattern keeps its eigen data interleaved by the kernels' vector width,
        // which is known only now.
        if (model->isSiteSpecificModel())
            model->decomposeRateMatrix();
    }
}

std::string PhyloTree::getSubstName() {
    return model->getName() + getASCName(model_factory ? model_factory->asc_type : 0);
}

namespace {
// The rate part of a name; a rate model fused with the mixture shows "*" for its plus sign.
std::string fused_rate_name(std::string name, ModelFactory *factory) {
    if (factory && factory->fused_mixture && !name.empty())
        name[0] = '*';
    return name;
}
} // namespace

std::string PhyloTree::getRateName() { return fused_rate_name(site_rate->name, model_factory); }

std::string PhyloTree::getRateNameFixed() { return fused_rate_name(site_rate->getNameFixed(), model_factory); }

std::string PhyloTree::getModelName() { return getSubstName() + getRateNameFixed(); }

std::string PhyloTree::getModelNameParams(bool show_fixed) {
    return model->getNameParams(show_fixed) + getASCName(model_factory ? model_factory->asc_type : 0) +
           fused_rate_name(site_rate->getNameParams(), model_factory);
}

void PhyloTree::copyPhyloTreeMixlen(PhyloTree *tree, int mix, bool borrow_summary) {
    if (tree->isMixlen())
        tree->setCurMixlenClass(mix);
    copyPhyloTree(tree, borrow_summary);
    if (tree->isMixlen())
        tree->setCurMixlenClass(-1);
}

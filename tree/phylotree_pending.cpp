// Operations of the likelihood tree still being written.
#include "tree/phylotree.h"

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "utils/tools.h"

namespace {
[[noreturn]] void pending(const char *what) {
    outError(std::string(what) + " is not available in this build");
    std::abort();
}
} // namespace

PhyloTree::~PhyloTree() {
    doneComputingDistances();
    free(nni_scratch_scale);
    free(nni_scratch_lh);
    free(central_partial_lh);
    free(central_scale_count);
    free(partial_pars_pool);
    free(pars_cost_matrix);
    delete model_factory;
    model_factory = nullptr;
    delete model;
    model = nullptr;
    delete site_rate;
    site_rate = nullptr;
    free(pattern_lh_cat);
    free(pattern_lh);
    free(pattern_lh_aux);
    free(robust_site_lh);
    free(theta_all);
    free(theta_scale);
    free(kernel_scratch);
    free(pattern_freq);
    free(pars_pattern_freq);
    free(pattern_invar_lh);
    pattern_freq_computed = false;
    delete[] dist_matrix;
    delete[] variance_matrix;
    free(branch_scratch_1);
    free(branch_pattern_scratch);
    free(branch_scratch_2);
    if (!summary_borrowed)
        delete summary;
    delete progress;
}
void PhyloTree::readTree(const char *infile, bool &is_rooted, int tree_line_index) {
    MTree::readTree(infile, is_rooted, tree_line_index);
}
void PhyloTree::readTree(std::istream &in, bool &is_rooted) { MTree::readTree(in, is_rooted); }
void PhyloTree::copyTree(MTree *tree, std::string &taxa_set) { MTree::copyTree(tree, taxa_set); }
void PhyloTree::copyPhyloTreeMixlen(PhyloTree *tree, int mix, bool borrow_summary) {
    copyPhyloTree(tree, borrow_summary);
}
void PhyloTree::setRootNode(const char *, bool) { pending("Rooting"); }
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
    }
}
std::string PhyloTree::getModelName() { pending("Model names"); }
std::string PhyloTree::getModelNameParams(bool) { pending("Model names"); }
void PhyloTree::saveBranchLengths(DoubleVector &, int, PhyloNode *, PhyloNode *) { pending("Branch lengths"); }
void PhyloTree::restoreBranchLengths(DoubleVector &, int, PhyloNode *, PhyloNode *) { pending("Branch lengths"); }
void PhyloTree::readTreeString(const std::string &) { pending("Tree strings"); }
void PhyloTree::readTreeStringSeqName(const std::string &) { pending("Tree strings"); }
std::string PhyloTree::getTreeString() { pending("Tree strings"); }
int PhyloTree::wrapperFixNegativeBranch(bool) { pending("Branch-length repairs"); }
void PhyloTree::optimizeOneBranch(PhyloNode *, PhyloNode *, bool, int) { pending("Branch-length optimisation"); }
void PhyloTree::optimizeAllBranches(PhyloNode *, PhyloNode *, int) { pending("Branch-length optimisation"); }
double PhyloTree::optimizeAllBranches(int, double, int) { pending("Branch-length optimisation"); }
double PhyloTree::computeFundiLikelihood() { pending("FunDi"); }
double PhyloTree::optimizeFundiModel() { pending("FunDi"); }
double PhyloTree::computeFunction(double) { pending("Branch-length optimisation"); }
void PhyloTree::computeFuncDerv(double, double &, double &) { pending("Branch-length optimisation"); }
void PhyloTree::fixOneNegativeBranch(double, Neighbor *, Node *) { pending("Branch-length repairs"); }
int PhyloTree::fixNegativeBranch(bool, Node *, Node *) { pending("Branch-length repairs"); }
uint64_t PhyloTree::getMemoryRequiredThreaded(size_t ncategory, bool full_mem) {
    return getMemoryRequired(ncategory, full_mem);
}
void PhyloTree::writeBranches(std::ostream &) { outError("Please only use this feature with partition model"); }
int PhyloTree::getNDim() { return 2; }
double PhyloTree::targetFunk(double[]) { pending("FunDi"); }
void PhyloTree::convertToRooted() { pending("Rooting"); }
void PhyloTree::convertToUnrooted() { MTree::convertToUnrooted(); }
double PhyloTree::optimizeTreeLengthScaling(double, double &, double, double) {
    pending("Tree-length scaling");
}
int PhyloTree::getNBranchParameters(int brlen_type) {
    const Params &settings = params ? *params : Params::getInstance();
    if (settings.fixed_branch_length != 0 || brlen_type == 1)
        return 0;
    if (brlen_type != 0)
        return brlen_type == 2 ? 1 : 0;
    int count = branchNum;
    if (rooted) {
        count--;
        if (model && model->isReversible())
            count--;
    }
    return count;
}

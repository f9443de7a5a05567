// Likelihood storage of the likelihood tree: the sizes of every buffer, the memory estimate
// with the -mem rule, one allocation per kind of storage, the hand-out of vectors to the branch
// directions and their release.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <new>

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/alignedalloc.h"
#include "utils/kernelconfig.h"
#include "utils/tools.h"

size_t get_safe_upper_limit(size_t n) {
    size_t unit = static_cast<size_t>(kernel_config().pattern_padding);
    return (n + unit - 1) / unit * unit;
}

namespace {

// Multiple the parsimony words are padded to at the run's kernel level.
size_t parsimony_padding() {
    int level = kernel_config().level;
    return level > 8 ? 16 : (level >= 7 ? 8 : 4);
}

size_t round_up(size_t n, size_t multiple) { return (n + multiple - 1) / multiple * multiple; }

// Entries of the integer pattern weights: the parsimony kernels weigh the ordered pattern list
// with the same array, which can outgrow the padded pattern count.
size_t pattern_weight_count(Alignment &aln, size_t padded) {
    return std::max(padded, round_up(std::max(static_cast<size_t>(aln.getNPattern()), aln.ordered_pattern.size()), 16));
}

// The per-site table of the robust likelihood modes is needed only when one is on.
bool robust_likelihood(const Params &settings) {
    return (settings.robust_phy_keep > 0 && settings.robust_phy_keep < 1) || settings.robust_median != 0;
}

// One central block, with the messages of the storage rather than the allocator's.
template <class T> T *allocate_central(size_t count, const char *what) {
    void *memory = nullptr;
    int failed = 0;
    try {
        failed = posix_memalign(&memory, kernel_config().alignment, count * sizeof(T));
    } catch (std::bad_alloc &) {
        outError(std::string("Not enough memory for ") + what + " (bad_alloc)");
    }
    if (failed != 0 || !memory)
        outError(std::string("Not enough memory for ") + what);
    return static_cast<T *>(memory);
}

template <class T> void release(T *&pointer) {
    free(pointer);
    pointer = nullptr;
}

} // namespace

size_t PhyloTree::getPaddedPatternCount(size_t nstates) {
    size_t unobserved = model_factory ? model_factory->unobservable_patterns.size() : 0;
    return get_safe_upper_limit(aln->getNPattern()) +
           std::max(get_safe_upper_limit(nstates), get_safe_upper_limit(unobserved));
}

size_t PhyloTree::getNumLikelihoodClasses() {
    size_t ncat = site_rate ? site_rate->getNRate() : 1;
    if (model && !(model_factory && model_factory->fused_mixture))
        ncat *= model->getNMixtures();
    return ncat;
}

size_t PhyloTree::getNumDiscreteClasses() {
    size_t ncat = site_rate ? site_rate->getNDiscreteRate() : 1;
    if (model && !(model_factory && model_factory->fused_mixture))
        ncat *= model->getNMixtures();
    return ncat;
}

size_t PhyloTree::getScaleNumSize() { return getPaddedPatternCount(aln->num_states) * getNumLikelihoodClasses(); }

size_t PhyloTree::getPartialLhSize() {
    size_t nstates = model ? model->num_states : aln->num_states;
    return getPaddedPatternCount(nstates) * getNumLikelihoodClasses() * nstates;
}

double *PhyloTree::newPartialLh() { return aligned_alloc<double>(getPartialLhSize()); }

uint16_t *PhyloTree::newScaleNum() { return aligned_alloc<uint16_t>(getScaleNumSize()); }

size_t PhyloTree::getBitsBlockSize() {
    // a partitioned alignment is a two-state presence matrix; its partitions hold the states
    size_t nstates = getParsimonyNumStates();
    size_t npattern = aln->getNPattern();
    if (sankoff_costs)
        // A Sankoff vector covers the padded ordered pattern list, which can outgrow the
        // pattern count when almost every pattern is variable.
        return round_up(std::max(npattern, aln->ordered_pattern.size()) * nstates, parsimony_padding());
    size_t sites = std::max(npattern, static_cast<size_t>(std::max(aln->variant_site_count, 0)));
    size_t words = (sites + 255) / 32 * nstates;
    return round_up(words + 4, 8);
}

size_t PhyloTree::parsimonyBlockCount() {
    // the parsimony walk of a rooted tree hands out two blocks per direction of every branch;
    // the storage walk of an unrooted tree four per leaf less four
    return std::max(4 * static_cast<size_t>(aln->getNSeq()), 4 * static_cast<size_t>(std::max(leafNum - 1, 0)));
}

size_t PhyloTree::parsimonyPoolWords() {
    return parsimonyBlockCount() * getBitsBlockSize() + round_up((aln->STATE_UNKNOWN + 1) * aln->num_states, parsimony_padding());
}

size_t PhyloTree::getBufferPartialLhSize() {
    ASSERT(num_threads > 0);
    return kernelLayout(static_cast<size_t>(kernel_config().vector_size)).total();
}

KernelModelShape PhyloTree::kernelModelShape() {
    KernelModelShape shape;
    shape.nstates = aln->num_states;
    shape.ncat = site_rate ? site_rate->getNRate() : 1;
    shape.nmixture = model ? model->getNMixtures() : 1;
    shape.fused = model_factory && model_factory->fused_mixture;
    shape.unknown = aln->STATE_UNKNOWN;
    shape.observed_patterns = aln->size();
    shape.unobserved_patterns = model_factory ? model_factory->unobservable_patterns.size() : 0;
    shape.asc_type = model_factory ? model_factory->asc_type : 0;
    shape.sequences = aln->getNSeq();
    shape.packets = static_cast<size_t>(packet_count);
    shape.step_tables = kernel_scratch ? kernel_step_tables : !likelihoodSettings().buffer_mem_save;
    shape.nonrev = model && (!model->isReversible() || likelihoodSettings().kernel_nonrev);
    if (isMixlen())
        shape.mixlen = static_cast<size_t>(getMixlen());
    shape.max_children = kernel_max_children;
    return shape;
}

size_t PhyloTree::planKernelScratch() {
    // A node's children are its neighbours but one, whichever way the traversal meets it.
    size_t widest = 2;
    NodeVector nodes;
    if (root)
        getAllNodesInSubtree(root, nullptr, nodes);
    for (Node *node : nodes)
        if (!node->isLeaf())
            widest = std::max(widest, node->neighbors.size() - 1);
    kernel_max_children = widest;
    kernel_step_tables = !likelihoodSettings().buffer_mem_save;
    kernel_nonrev_areas = usesNonrevKernels();
    return getBufferPartialLhSize();
}

void PhyloTree::allocateKernelScratch() {
    const size_t need = planKernelScratch();
    if (storage_borrowed[POOL_KERNEL_SCRATCH]) {
        // a lent slice is never freed here: a tree that outgrows it makes its own buffer, and
        // the pool's owner takes the kind back when it carves again
        if (need <= borrowed_capacity[POOL_KERNEL_SCRATCH])
            return;
        storage_borrowed[POOL_KERNEL_SCRATCH] = false;
        kernel_scratch = nullptr;
    }
    free(kernel_scratch);
    kernel_scratch = aligned_alloc<double>(need);
}

size_t PhyloTree::handedOutScaleSize() { return getPaddedPatternCount(aln->num_states) * getNumLikelihoodClasses(); }

size_t PhyloTree::handedOutLhSize() { return handedOutScaleSize() * aln->num_states; }

size_t PhyloTree::tipTableSize() {
    const size_t nstates = aln->num_states;
    if (model && model->isSiteSpecificModel())
        return get_safe_upper_limit(aln->getNPattern()) * model->num_states * leafNum;
    return get_safe_upper_limit((aln->STATE_UNKNOWN + 1) * nstates * (model ? model->getNMixtures() : 1));
}

size_t PhyloTree::centralPartialLhSize() {
    // a tree that keeps every vector needs one per inner node, whatever its size was before
    const size_t full_slots = static_cast<size_t>(std::max(leafNum - 2, 0));
    if (lh_slot_count == 0 || (!savesMemory() && lh_slot_count != full_slots))
        getMemoryRequired(1, false);
    return tipTableSize() + handedOutLhSize() * lh_slot_count + 4;
}

double *PhyloTree::handedOutLh(size_t i, size_t lh_block) {
    if (!storage_borrowed[POOL_CENTRAL_LH])
        return central_partial_lh + i * lh_block;
    ASSERT(i < lent_vectors.lh.size() && "more vectors handed out than were lent");
    return lent_vectors.lh[i];
}

uint16_t *PhyloTree::handedOutScale(size_t i, size_t scale_block) {
    if (!storage_borrowed[POOL_CENTRAL_SCALE])
        return central_scale_count + i * scale_block;
    ASSERT(i < lent_vectors.scale.size() && "more scale vectors handed out than were lent");
    return lent_vectors.scale[i];
}

namespace {
// Vectors one hand-out of tree gives: its slots when it saves memory, else one per inner node.
size_t vectors_handed_out(PhyloTree &tree) {
    return tree.savesMemory() ? tree.lh_slot_count : static_cast<size_t>(std::max(tree.nodeNum - tree.leafNum, 0));
}
} // namespace

bool PhyloTree::lentLhFits() {
    return lent_vectors.lh.size() >= vectors_handed_out(*this) && lent_vectors.lh_size >= handedOutLhSize() &&
           lent_vectors.tip && lent_vectors.tip_size >= tipTableSize();
}

bool PhyloTree::lentScaleFits() {
    return lent_vectors.scale.size() >= vectors_handed_out(*this) && lent_vectors.scale_size >= handedOutScaleSize();
}

namespace {
// Points buffer `kind` of tree at memory (null forgets it), freeing nothing.
void set_pooled_buffer(PhyloTree &tree, int kind, void *memory) {
    switch (kind) {
    case PhyloTree::POOL_BRANCH_DF: tree.branch_df = static_cast<double *>(memory); break;
    case PhyloTree::POOL_BRANCH_DDF: tree.branch_ddf = static_cast<double *>(memory); break;
    case PhyloTree::POOL_PTN_LH: tree.ptn_lh = static_cast<double *>(memory); break;
    case PhyloTree::POOL_PTN_LH_CAT: tree.ptn_lh_cat = static_cast<double *>(memory); break;
    case PhyloTree::POOL_PTN_LH_SCALE: tree.ptn_lh_scale = static_cast<double *>(memory); break;
    case PhyloTree::POOL_THETA_ALL: tree.theta_all = static_cast<double *>(memory); tree.theta_computed = false; break;
    case PhyloTree::POOL_THETA_LOG_SCALE: tree.theta_log_scale = static_cast<double *>(memory); break;
    case PhyloTree::POOL_KERNEL_SCRATCH: tree.kernel_scratch = static_cast<double *>(memory); break;
    case PhyloTree::POOL_PTN_FREQ:
        tree.ptn_freq = static_cast<double *>(memory);
        tree.pattern_freq_computed = false;
        break;
    case PhyloTree::POOL_PTN_INVAR_LH: tree.ptn_invar_lh = static_cast<double *>(memory); break;
    case PhyloTree::POOL_NNI_LH: tree.nni_scratch_lh = static_cast<double *>(memory); break;
    case PhyloTree::POOL_CENTRAL_LH:
        tree.central_partial_lh = static_cast<double *>(memory);
        // the tip table and the vectors lie inside it: the next hand-out places them again
        tree.tip_state_lh = nullptr;
        tree.lent_vectors.lh.clear();
        tree.lent_vectors.tip = nullptr;
        tree.lent_vectors.lh_size = tree.lent_vectors.tip_size = 0;
        tree.clearAllPartialLH(true);
        break;
    case PhyloTree::POOL_BRANCH_PTN_DF: tree.branch_ptn_df = static_cast<double *>(memory); break;
    case PhyloTree::POOL_ROBUST_SITE_LH: tree.robust_site_lh = static_cast<double *>(memory); break;
    case PhyloTree::POOL_PATTERN_WEIGHTS: tree.pars_pattern_freq = static_cast<UINT *>(memory); break;
    case PhyloTree::POOL_PARSIMONY: tree.placeParsimonyPool(static_cast<UINT *>(memory)); break;
    case PhyloTree::POOL_NNI_SCALE: tree.nni_scratch_scale = static_cast<uint16_t *>(memory); break;
    case PhyloTree::POOL_CENTRAL_SCALE:
        tree.central_scale_count = static_cast<uint16_t *>(memory);
        tree.lent_vectors.scale.clear();
        tree.lent_vectors.scale_size = 0;
        tree.clearAllPartialLH(true);
        break;
    default: break;
    }
}
} // namespace

size_t PhyloTree::pooledElementSize(int kind) {
    switch (kind) {
    case POOL_PATTERN_WEIGHTS:
    case POOL_PARSIMONY:
        return sizeof(UINT);
    case POOL_NNI_SCALE:
    case POOL_CENTRAL_SCALE:
        return sizeof(uint16_t);
    default:
        return sizeof(double);
    }
}

void PhyloTree::pooledStorageSizes(size_t count[POOL_KINDS], size_t nni_slots) {
    if (num_threads <= 0)
        ensureNumberOfThreadsIsSet(params);
    const size_t nstates = model ? model->num_states : aln->num_states, padded = getPaddedPatternCount(nstates);
    const size_t nclass = getNumLikelihoodClasses(), ndiscrete = getNumDiscreteClasses();
    count[POOL_BRANCH_DF] = count[POOL_BRANCH_DDF] = static_cast<size_t>(branchNum);
    count[POOL_PTN_LH] = count[POOL_PTN_LH_SCALE] = count[POOL_THETA_LOG_SCALE] = padded;
    count[POOL_PTN_FREQ] = count[POOL_PTN_INVAR_LH] = padded;
    count[POOL_PTN_LH_CAT] = padded * ndiscrete;
    count[POOL_THETA_ALL] = padded * nclass * nstates;
    count[POOL_KERNEL_SCRATCH] = planKernelScratch();
    // the parsimony kernels weigh the ordered pattern list with the same array, which can
    // outgrow the pattern count
    count[POOL_PATTERN_WEIGHTS] = pattern_weight_count(*aln, padded);
    const Params &settings = likelihoodSettings();
    // the per-pattern derivatives of every branch are read only by the mcmctree export
    count[POOL_BRANCH_PTN_DF] = settings.dating_method == "mcmctree" ? static_cast<size_t>(branchNum) * padded : 0;
    count[POOL_ROBUST_SITE_LH] = robust_likelihood(settings) ? static_cast<size_t>(aln->getNSite()) : 0;
    count[POOL_PARSIMONY] = parsimonyPoolWords();
    count[POOL_NNI_LH] = nni_slots * getPartialLhSize();
    count[POOL_NNI_SCALE] = nni_slots * getScaleNumSize();
    count[POOL_CENTRAL_LH] = centralPartialLhSize();
    count[POOL_CENTRAL_SCALE] = std::max<size_t>(lh_slot_count * getScaleNumSize(), 1);
}

void *PhyloTree::pooledBuffer(int kind) const {
    switch (kind) {
    case POOL_BRANCH_DF: return branch_df;
    case POOL_BRANCH_DDF: return branch_ddf;
    case POOL_PTN_LH: return ptn_lh;
    case POOL_PTN_LH_CAT: return ptn_lh_cat;
    case POOL_PTN_LH_SCALE: return ptn_lh_scale;
    case POOL_THETA_ALL: return theta_all;
    case POOL_THETA_LOG_SCALE: return theta_log_scale;
    case POOL_KERNEL_SCRATCH: return kernel_scratch;
    case POOL_PTN_FREQ: return ptn_freq;
    case POOL_PTN_INVAR_LH: return ptn_invar_lh;
    case POOL_NNI_LH: return nni_scratch_lh;
    case POOL_CENTRAL_LH: return central_partial_lh;
    case POOL_BRANCH_PTN_DF: return branch_ptn_df;
    case POOL_ROBUST_SITE_LH: return robust_site_lh;
    case POOL_PATTERN_WEIGHTS: return pars_pattern_freq;
    case POOL_PARSIMONY: return partial_pars_pool;
    case POOL_NNI_SCALE: return nni_scratch_scale;
    case POOL_CENTRAL_SCALE: return central_scale_count;
    default: return nullptr;
    }
}


bool PhyloTree::borrowStorage(void *const slices[POOL_KINDS], const size_t capacity[POOL_KINDS], size_t nni_slots) {
    bool moved = false;
    for (int kind = 0; kind < POOL_KINDS; kind++) {
        if (!slices[kind]) {
            // a kind the tree no longer takes from the pools: a slice lent before is forgotten
            // (it may be another tree's now), a buffer of its own stays
            if (storage_borrowed[kind]) {
                set_pooled_buffer(*this, kind, nullptr);
                storage_borrowed[kind] = false;
                borrowed_capacity[kind] = 0;
                moved = true;
            }
            continue;
        }
        borrowed_capacity[kind] = capacity[kind];
        if (storage_borrowed[kind] && pooledBuffer(kind) == slices[kind])
            continue;
        if (!storage_borrowed[kind])
            free(pooledBuffer(kind));
        set_pooled_buffer(*this, kind, slices[kind]);
        storage_borrowed[kind] = true;
        moved = true;
    }
    nni_scratch_slots = nni_slots;
    return moved;
}

void PhyloTree::forgetBorrowedStorage() {
    for (int kind = 0; kind < POOL_KINDS; kind++)
        if (storage_borrowed[kind]) {
            set_pooled_buffer(*this, kind, nullptr);
            storage_borrowed[kind] = false;
            borrowed_capacity[kind] = 0;
        }
    nni_scratch_slots = 2;
}

uint64_t PhyloTree::getMemoryRequired(size_t ncategory, bool full_mem) {
    size_t nstates = aln->num_states;
    uint64_t padded = model_factory ? getPaddedPatternCount(nstates)
                                    : get_safe_upper_limit(aln->getNPattern()) + get_safe_upper_limit(nstates);
    uint64_t scale_size = padded * (site_rate ? site_rate->getNRate() : ncategory);
    if (model && !(model_factory && model_factory->fused_mixture))
        scale_size *= model->getNMixtures();
    uint64_t lh_size = nstates * scale_size;
    uint64_t fixed = static_cast<uint64_t>(aln->STATE_UNKNOWN + 1) * nstates * (model ? model->getNMixtures() : 1) * 8;
    const Params &settings = likelihoodSettings();
    if (settings.gbo_replicates > 0)
        fixed += static_cast<uint64_t>(settings.gbo_replicates) * padded * 4;
    if (model)
        fixed += model->getMemoryRequired();
    uint64_t per_vector = 8 * lh_size + 2 * scale_size;
    lh_slot_count = leafNum - 2;
    if (!full_mem && memory_saving_slots > 0) {
        // a tree given its own slot count (in the run's memory-saving mode too: a worker of a
        // tree that saves memory), never fewer than a traversal needs
        const size_t min_slots = static_cast<size_t>(std::log2(static_cast<double>(leafNum)) + 1);
        lh_slot_count = std::min<size_t>(std::max(memory_saving_slots, min_slots), std::max(leafNum - 2, 0));
        return fixed + (lh_slot_count + 2) * per_vector;
    }
    if (!full_mem && settings.lh_mem_save == 1) {
        size_t min_slots = static_cast<size_t>(std::log2(static_cast<double>(leafNum)) + 1);
        double budget = settings.max_mem_size;
        if (budget == 0) {
            lh_slot_count = min_slots;
            return fixed + (min_slots + 2) * per_vector;
        }
        if (budget <= 1) {
            lh_slot_count = static_cast<size_t>(std::floor((leafNum - 2) * budget));
        } else {
            budget *= memory_budget_share;
            int64_t slots = static_cast<int64_t>(static_cast<uint64_t>(budget) - fixed) / static_cast<int64_t>(per_vector) - 2;
            if (static_cast<uint64_t>(budget) < fixed)
                slots = -1;
            if (slots <= leafNum - 2)
                lh_slot_count = slots < 0 ? 0 : static_cast<size_t>(slots);
        }
        if (lh_slot_count < min_slots) {
            std::cout << "WARNING: Too low -mem, automatically increased to "
                      << (fixed + (min_slots + 2) * per_vector) / 1048576 << " MB" << std::endl;
            lh_slot_count = min_slots;
        }
        return fixed + (lh_slot_count + 2) * per_vector;
    }
    return fixed + leafNum * per_vector;
}

size_t PhyloTree::getMemoryRequired(size_t &nec_partial_lh, size_t &nec_scale_num, size_t &nec_partial_pars) {
    size_t nstates = aln->num_states;
    size_t padded = model_factory ? getPaddedPatternCount(nstates)
                                  : get_safe_upper_limit(aln->getNPattern()) + get_safe_upper_limit(nstates);
    size_t nmix = model ? model->getNMixtures() : 1;
    size_t scale = padded * (site_rate ? site_rate->getNRate() : 1);
    if (model && !(model_factory && model_factory->fused_mixture))
        scale *= nmix;
    size_t block = scale * nstates;
    nec_partial_lh = block * (leafNum - 2) + (aln->STATE_UNKNOWN + 1) * nstates * nmix + 4;
    nec_scale_num = scale * (leafNum - 2);
    nec_partial_pars = (4 * leafNum - 4) * getBitsBlockSize() + (aln->STATE_UNKNOWN + 1) * nstates;
    return nec_partial_pars;
}

void PhyloTree::initializeAroundLentVectors() {
    keeping_lent_vectors = true;
    initializeAllPartialLh();
    keeping_lent_vectors = false;
}

void PhyloTree::initializeAllPartialLh() {
    // a tree used before the run chose its thread count takes the settings' count now
    if (num_threads <= 0)
        ensureNumberOfThreadsIsSet(params);
    if (std::find(std::begin(storage_borrowed), std::end(storage_borrowed), true) != std::end(storage_borrowed)) {
        // a lent slice the tree has outgrown (more taxa, another model) is given up, never
        // written past: the tree allocates that kind itself until its owner carves again
        size_t need[POOL_KINDS];
        pooledStorageSizes(need, nni_scratch_slots);
        // lent vectors are single addresses, not a block: they must fit one by one
        bool fits[POOL_KINDS];
        for (int kind = 0; kind < POOL_KINDS; kind++)
            fits[kind] = need[kind] <= borrowed_capacity[kind];
        fits[POOL_CENTRAL_LH] = fits[POOL_CENTRAL_LH] && lentLhFits();
        fits[POOL_CENTRAL_SCALE] = fits[POOL_CENTRAL_SCALE] && lentScaleFits();
        for (int kind = 0; kind < POOL_KINDS; kind++)
            if (storage_borrowed[kind] && !fits[kind]) {
                set_pooled_buffer(*this, kind, nullptr);
                storage_borrowed[kind] = false;
                if (kind == POOL_NNI_LH || kind == POOL_NNI_SCALE)
                    nni_scratch_slots = 2;
            }
    }
    const size_t nstates = model ? model->num_states : aln->num_states, padded = getPaddedPatternCount(nstates);
    const size_t nclass = getNumLikelihoodClasses(), ndiscrete = getNumDiscreteClasses();
    if (!branch_df)
        branch_df = aligned_alloc<double>(branchNum);
    if (!branch_ddf)
        branch_ddf = aligned_alloc<double>(branchNum);
    // The per-pattern derivatives of every branch (branch_ptn_df) are kept only for the export
    // that reads them (computeHessian allocates them): a table of branches x patterns that no
    // search, fit or worker tree needs, and that the derivative kernels fill only when present.
    if (!ptn_lh)
        ptn_lh = aligned_alloc<double>(padded);
    if (!ptn_lh_cat)
        ptn_lh_cat = aligned_alloc<double>(padded * ndiscrete);
    const Params &settings = likelihoodSettings();
    if (!robust_site_lh && robust_likelihood(settings))
        robust_site_lh = aligned_alloc<double>(aln->getNSite());
    if (!ptn_lh_scale)
        ptn_lh_scale = aligned_alloc<double>(padded);
    if (!theta_all)
        theta_all = aligned_alloc<double>(padded * nclass * nstates);
    if (!theta_log_scale)
        theta_log_scale = aligned_alloc<double>(padded);
    if (!kernel_scratch)
        allocateKernelScratch();
    if (!ptn_freq) {
        ptn_freq = aligned_alloc<double>(padded);
        pattern_freq_computed = false;
    }
    if (!pars_pattern_freq)
        pars_pattern_freq = aligned_alloc<UINT>(pattern_weight_count(*aln, padded));
    if (!ptn_invar_lh)
        ptn_invar_lh = aligned_alloc<double>(padded);

    int index, indexlh;
    initializeAllPartialLh(index, indexlh);
    if (memory_saving_slots > 0)
        lh_slot_pool.enable();
    if (savesMemory())
        lh_slot_pool.init(this, static_cast<int>(lh_slot_count));
    ASSERT(index == (nodeNum - 1) * 2);
    if (!savesMemory())
        ASSERT(indexlh == nodeNum - leafNum);
    clearAllPartialLH();
}

void PhyloTree::initializeAllPartialLh(int &index, int &indexlh, PhyloNode *node, PhyloNode *dad) {
    bool mem_save = savesMemory();
    size_t scale_block = handedOutScaleSize();
    size_t lh_block = handedOutLhSize();
    size_t pars_block = getBitsBlockSize();
    // the owner's vectors stay only while the tree still takes both central kinds from it
    const bool keep = keeping_lent_vectors && !mem_save && storage_borrowed[POOL_CENTRAL_LH] &&
                      storage_borrowed[POOL_CENTRAL_SCALE];
    if (!node) {
        node = static_cast<PhyloNode *>(root);
        if (!storage_borrowed[POOL_NNI_LH] || !storage_borrowed[POOL_NNI_SCALE])
            nni_scratch_slots = 2;
        if (!nni_scratch_lh)
            nni_scratch_lh = aligned_alloc<double>(nni_scratch_slots * lh_block);
        if (!nni_scratch_scale)
            nni_scratch_scale = aligned_alloc<uint16_t>(nni_scratch_slots * scale_block);
        size_t inner = nodeNum - leafNum;
        if (!central_partial_lh) {
            size_t total = centralPartialLhSize();
            if (verbose_mode > VB_MED)
                std::cout << "Allocating " << 8 * total << " bytes for partial likelihood vectors" << std::endl;
            central_partial_lh = allocate_central<double>(total, "partial likelihood vectors");
        }
        tip_state_lh = storage_borrowed[POOL_CENTRAL_LH] ? lent_vectors.tip
                                                         : central_partial_lh + lh_block * (mem_save ? lh_slot_count : inner);
        if (!central_scale_count) {
            size_t count = lh_slot_count * scale_block;
            if (verbose_mode > VB_MED)
                std::cout << "Allocating " << 2 * count << " bytes for scale num vectors" << std::endl;
            central_scale_count = allocate_central<uint16_t>(std::max<size_t>(count, 1), "scale num vectors");
        }
        if (!partial_pars_pool) {
            size_t words = parsimonyPoolWords();
            if (verbose_mode > VB_MED)
                std::cout << "Allocating " << 4 * words << " bytes for partial parsimony vectors" << std::endl;
            partial_pars_pool = allocate_central<UINT>(words, "partial parsimony vectors");
        }
        tip_partial_pars = partial_pars_pool + parsimonyBlockCount() * pars_block;
        index = indexlh = 0;
    }
    if (dad) {
        PhyloNeighbor *nei = node->findNeighbor(dad);
        PhyloNeighbor *dad_nei = static_cast<PhyloNode *>(dad)->findNeighbor(node);
        nei->partial_pars = partial_pars_pool + index * pars_block;
        dad_nei->partial_pars = partial_pars_pool + (index + 1) * pars_block;
        index += 2;
        ASSERT(index < nodeNum * 2 - 1);
        if (keep) {
            // one vector towards every inner node, whichever way the owner turned it
            indexlh += (nei->partial_lh != nullptr) + (dad_nei->partial_lh != nullptr);
        } else if (mem_save) {
            nei->partial_lh = dad_nei->partial_lh = nullptr;
            nei->scale_count = dad_nei->scale_count = nullptr;
        } else {
            nei->partial_lh = nullptr;
            nei->scale_count = nullptr;
            if (node->isLeaf()) {
                dad_nei->partial_lh = nullptr;
                dad_nei->scale_count = nullptr;
            } else {
                dad_nei->partial_lh = handedOutLh(indexlh, lh_block);
                dad_nei->scale_count = handedOutScale(indexlh, scale_block);
                indexlh++;
            }
        }
    }
    for (Neighbor *child : node->neighbors)
        if (child->node != dad)
            initializeAllPartialLh(index, indexlh, static_cast<PhyloNode *>(child->node), node);
}

void PhyloTree::deleteAllPartialLh() {
    // lent slices are forgotten, the owner frees them
    forgetBorrowedStorage();
    release(central_partial_lh);
    release(central_scale_count);
    release(partial_pars_pool);
    release(nni_scratch_scale);
    release(nni_scratch_lh);
    release(ptn_invar_lh);
    release(ptn_freq);
    release(pars_pattern_freq);
    release(theta_all);
    release(theta_log_scale);
    release(kernel_scratch);
    release(ptn_lh_cat);
    release(ptn_lh);
    release(robust_site_lh);
    release(ptn_lh_scale);
    release(branch_ptn_df);
    release(branch_df);
    release(branch_ddf);
    pattern_freq_computed = false;
    tip_state_lh = nullptr;
    tip_partial_pars = nullptr;
    theta_computed = false;
    // the records forget their vectors too: nothing may point at freed storage
    clearAllPartialLH(true);
    forgetParsimonyBlocks(static_cast<PhyloNode *>(root), nullptr);
    lh_slot_pool.clear();
    lh_slot_pool.nei_id_map.clear();
    lh_slot_pool.free_start = 0;
    // the next allocation sizes itself for the tree as it is then
    lh_slot_count = 0;
}

void PhyloTree::forgetParsimonyBlocks(PhyloNode *node, PhyloNode *dad) {
    if (!node)
        return;
    for (Neighbor *nei : node->neighbors) {
        static_cast<PhyloNeighbor *>(nei)->partial_pars = nullptr;
        if (nei->node != dad)
            forgetParsimonyBlocks(static_cast<PhyloNode *>(nei->node), node);
    }
}

void PhyloTree::clearAllPartialLH(bool make_null) {
    if (!root)
        return;
    if (!root->neighbors.empty())
        static_cast<PhyloNode *>(root->neighbors[0]->node)
            ->clearAllPartialLh(make_null, static_cast<PhyloNode *>(root), likelihoodSettings().lh_mem_save != 0);
    tip_tables_computed = 0;
    current_it = current_it_back = nullptr;
    // The derivative buffer holds products of the vectors just invalidated: every change of
    // topology, length or model parameters passes here, so this is the one place it goes stale.
    theta_computed = false;
}

uint64_t PhyloTree::getMemoryRequiredThreaded(size_t ncategory, bool full_mem) {
    return getMemoryRequired(ncategory, full_mem);
}

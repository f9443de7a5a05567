// The road of one likelihood evaluation: which branch is evaluated, the walk that collects the
// out-of-date branch directions (largest subtree first), the re-orientation of the single
// vector of an inner node, and the three per-pattern tables every kernel reads.
#include <algorithm>
#include <iostream>
#include <vector>

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/tools.h"

double PhyloTree::computeLikelihood(double *pattern_lh_out, bool save_log_value) {
    ASSERT(model);
    ASSERT(site_rate);
    ASSERT(root->isLeaf());
    if (!current_it) {
        Node *leaf = findFarthestLeaf();
        current_it = static_cast<PhyloNeighbor *>(leaf->neighbors[0]);
        current_it_back = static_cast<PhyloNeighbor *>(current_it->node->findNeighbor(leaf));
    }
    double score =
        computeLikelihoodBranch(current_it, static_cast<PhyloNode *>(current_it_back->node), save_log_value);
    if (pattern_lh_out) {
        size_t nptn = aln->getNPattern();
        for (size_t i = 0; i < nptn; i++)
            pattern_lh_out[i] = ptn_lh[i];
        if (current_it->scaling_total < 0 && save_log_value && current_it->scale_count)
            for (size_t i = 0; i < nptn; i++)
                pattern_lh_out[i] += current_it->scale_count[i] * LOG_RESCALE_STEP;
    }
    curScore = score;
    return score;
}

double PhyloTree::computeLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool save_log_value) {
    return (this->*branch_lh_kernel)(dad_branch, dad, save_log_value);
}

void PhyloTree::computePartialLikelihood(TraversalInfo &info, size_t ptn_begin, size_t ptn_end, int packet_id) {
    (this->*partial_lh_kernel)(info, ptn_begin, ptn_end, packet_id);
}

void PhyloTree::computeLikelihoodDerv(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf) {
    (this->*derv_kernel)(dad_branch, dad, df, ddf);
}

double PhyloTree::computeLikelihoodFromBuffer() {
    ASSERT(current_it && current_it_back);
    // A buffer filled before the last clearing describes vectors that no longer exist.
    if (from_buffer_kernel && newton_branch_opt && theta_computed)
        return (this->*from_buffer_kernel)();
    return computeLikelihoodBranch(current_it, static_cast<PhyloNode *>(current_it_back->node), true);
}

double PhyloTree::computeLikelihoodZeroBranch(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    double saved = dad_branch->length;
    PhyloNeighbor *back = static_cast<PhyloNeighbor *>(dad_branch->node->findNeighbor(dad));
    dad_branch->length = 0.0;
    back->length = 0.0;
    double score = computeLikelihoodBranch(dad_branch, dad, true);
    dad_branch->length = saved;
    back->length = saved;
    return score;
}

namespace {
// Label of a node in the traversal dump: a leaf's name, an inner node's id.
std::string traversal_label(Node *node) { return node->isLeaf() ? node->name : convertIntToString(node->id); }

// Sets the subtree size of every record of node and of the nodes beyond it, away from dad, to
// unknown.
void forget_subtree_sizes(Node *node, Node *dad) {
    for (Neighbor *nei : node->neighbors) {
        static_cast<PhyloNeighbor *>(nei)->size = 0;
        if (nei->node != dad)
            forget_subtree_sizes(nei->node, node);
    }
}

// Whether the walk of a traversal from this record adds steps (its vector is stale), and so
// orders subtrees by their sizes and takes slots.
bool walk_has_steps(PhyloNeighbor *record) {
    return !(record->computed_flags & LH_COMPUTED) && !record->node->isLeaf();
}
} // namespace

bool PhyloTree::savesMemory() const {
    return memory_saving_slots > 0 || likelihoodSettings().lh_mem_save == 1;
}

bool PhyloTree::computeTraversalInfo(PhyloNeighbor *dad_branch, PhyloNode *dad, double *&buffer) {
    // The kernels walk the two sides of a branch one after the other and release both slots
    // after the second walk, but only in the run's memory-saving mode. A tree that saves
    // memory on its own does the same here: the first side stays locked while the second is
    // walked (its slot must not be taken back), then both are released before any step runs.
    const bool on_its_own = memory_saving_slots > 0 && likelihoodSettings().lh_mem_save != 1;
    // Largest subtree first needs the subtree sizes, which the kernels count (and the
    // clearing of the tree resets) only in the run's mode: counted afresh for each branch.
    // Only the walks that add steps read them (the order of the children, the slot to take
    // over), and each such pair of walks forgets and counts them first; a branch whose two
    // vectors are both up to date (every Newton step after the first) leaves them alone, which
    // saves two walks over the whole tree per call.
    if (on_its_own) {
        if (!traversal_second_side) {
            PhyloNeighbor *back = static_cast<PhyloNeighbor *>(dad_branch->node->findNeighbor(dad));
            traversal_sizes_skipped = !walk_has_steps(dad_branch) && !walk_has_steps(back);
            if (!traversal_sizes_skipped) {
                forget_subtree_sizes(dad, dad_branch->node);
                forget_subtree_sizes(dad_branch->node, dad);
            }
        }
        if (!traversal_sizes_skipped)
            static_cast<PhyloNode *>(dad_branch->node)->computeSize(dad);
    }
    const bool locked = collectTraversalSteps(dad_branch, dad, buffer);
    if (!on_its_own)
        return locked;
    if (!traversal_second_side) {
        traversal_first_side = locked ? dad_branch : nullptr;
        traversal_second_side = true;
        return false;
    }
    if (traversal_first_side)
        lh_slot_pool.unlock(traversal_first_side);
    if (locked)
        lh_slot_pool.unlock(dad_branch);
    traversal_first_side = nullptr;
    traversal_second_side = false;
    return false;
}

bool PhyloTree::collectTraversalSteps(PhyloNeighbor *dad_branch, PhyloNode *dad, double *&buffer) {
    PhyloNode *node = static_cast<PhyloNode *>(dad_branch->node);
    bool mem_save = savesMemory();
    if ((dad_branch->computed_flags & LH_COMPUTED) || node->isLeaf())
        return lh_slot_pool.lock(dad_branch);

    // Largest subtree first. The walk runs for every stale direction of every evaluation: the
    // order and the lock states of a node of degree up to four stay on the stack, not the heap.
    const size_t degree = node->neighbors.size();
    Neighbor *inline_order[4];
    std::pair<PhyloNeighbor *, bool> inline_locked[4];
    std::vector<Neighbor *> order_overflow;
    std::vector<std::pair<PhyloNeighbor *, bool>> locked_overflow;
    Neighbor **neighbors = inline_order;
    std::pair<PhyloNeighbor *, bool> *locked = inline_locked;
    if (degree > 4) {
        order_overflow.resize(degree);
        locked_overflow.resize(degree);
        neighbors = order_overflow.data();
        locked = locked_overflow.data();
    }
    std::copy(node->neighbors.begin(), node->neighbors.end(), neighbors);
    for (size_t i = 0; i < degree; i++)
        for (size_t j = i + 1; j < degree; j++)
            if (static_cast<PhyloNeighbor *>(neighbors[j])->size > static_cast<PhyloNeighbor *>(neighbors[i])->size)
                std::swap(neighbors[i], neighbors[j]);

    size_t locked_count = 0;
    size_t num_leaves = 0;
    for (size_t k = 0; k < degree; k++) {
        Neighbor *nei = neighbors[k];
        if (nei->node == dad)
            continue;
        PhyloNeighbor *child = static_cast<PhyloNeighbor *>(nei);
        const bool child_locked = collectTraversalSteps(child, node, buffer);
        locked[locked_count++] = {child, child_locked};
        if (child->node->isLeaf())
            num_leaves++;
    }

    TraversalInfo info(dad_branch, dad);
    dad_branch->computed_flags |= LH_COMPUTED;
    reorientPartialLh(dad_branch, dad);

    if (dad_branch->partial_lh && !lh_slot_pool.locked(dad_branch)) {
        lh_slot_pool.update(dad_branch);
    } else if (lh_slot_pool.allocate(dad_branch) < 0) {
        std::cout << "traversal order:";
        for (TraversalInfo &step : traversal_steps) {
            Node *step_node = step.dad_branch->node;
            std::cout << "  " << traversal_label(step.dad) << "->" << traversal_label(step_node);
            if (mem_save) {
                int slot = static_cast<int>(lh_slot_pool.findNei(step.dad_branch) - lh_slot_pool.begin());
                if (step.dad_branch->computed_flags)
                    std::cout << " [" << slot << "]";
                else
                    std::cout << " (" << slot << ")";
            }
            step_node->name = convertIntToString(step.dad_branch->size);
        }
        std::cout << std::endl;
        drawTree(std::cout, 24, 2e-6);
        ASSERT(0 && "No free/unlocked mem slot found!");
    }
    if (mem_save && verbose_mode >= VB_MED)
        node->name = convertIntToString(static_cast<int>(lh_slot_pool.findNei(dad_branch) - lh_slot_pool.begin()));
    if (mem_save)
        for (size_t k = 0; k < locked_count; k++)
            if (locked[k].second && !locked[k].first->node->isLeaf())
                lh_slot_pool.unlock(locked[k].first);

    if (!(model && model->isSiteSpecificModel()) && !likelihoodSettings().buffer_mem_save) {
        const KernelLayout layout = kernelLayout(vector_size);
        info.child_factors = buffer;
        buffer += layout.stepFactors(node->degree() - 1);
        if (num_leaves) {
            info.leaf_tables = buffer;
            buffer += layout.stepLeafTables(num_leaves);
        }
    }
    traversal_steps.push_back(info);
    return lh_slot_pool.lock(dad_branch);
}

void PhyloTree::reorientPartialLh(PhyloNeighbor *dad_branch, Node *dad) {
    ASSERT(!isSuperTree());
    if (dad_branch->partial_lh)
        return;
    Node *node = dad_branch->node;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        PhyloNeighbor *back = static_cast<PhyloNeighbor *>(nei->node->findNeighbor(node));
        if (back->partial_lh) {
            lh_slot_pool.takeover(dad_branch, back);
            break;
        }
    }
    if (!savesMemory() && !dad_branch->partial_lh)
        ASSERT(dad_branch->partial_lh && "partial_lh is not re-oriented");
}

void PhyloTree::computePtnFreq() {
    if (pattern_freq_computed)
        return;
    pattern_freq_computed = true;
    size_t nptn = aln->getNPattern();
    size_t unobserved = model_factory ? model_factory->unobservable_patterns.size() : 0;
    size_t maxptn = get_safe_upper_limit(nptn) + get_safe_upper_limit(unobserved);
    for (size_t i = 0; i < nptn; i++)
        ptn_freq[i] = aln->at(i).frequency;
    for (size_t i = nptn; i < maxptn; i++)
        ptn_freq[i] = 0.0;
}

namespace {
// Sum of the frequencies of the states in an ambiguous constant state of DNA or protein.
double ambiguous_frequency(Alignment *aln, int cstate, int nstates, const std::vector<double> &freq) {
    int code = cstate - nstates;
    if (aln->seq_type == PML::SEQ_DNA) {
        int mask = code + 1;
        double sum = 0.0;
        for (int j = 0; j < nstates; j++)
            if (mask & (1 << j))
                sum += freq[j];
        return sum;
    }
    if (aln->seq_type == PML::SEQ_PROTEIN) {
        ASSERT(code <= 2);
        static const int masks[3] = {12, 96, 1536}; // {N, D}, {Q, E}, {I, L}
        double sum = 0.0;
        for (int j = 0; j < nstates; j++)
            if (masks[code] & (1 << j))
                sum += freq[j];
        return sum;
    }
    ASSERT(0 && "ambiguous constant state of an unsupported sequence type");
    return 0.0;
}

// Below this an invariable-site term is left out: a pattern with a term is never rescaled by
// the kernels, which is harmless only while the term dwarfs whatever the unscaled sites lose.
const double POMO_INVARIANT_FLOOR = 1e-200;

// A PoMo site of rate zero keeps one state of the virtual population over the whole tree, so
// every population is a sample of that same state: the site's likelihood is the sum over the
// states s of pi_s times the product of the populations' sampling likelihoods given s (1 for a
// missing entry). Counts are compatible with many states at once, each weighted by how likely
// it gives the sample; with sampled states this is the frequency of the one state all name.
void pomo_invariant_likelihoods(Alignment *aln, ModelSubst *model, double p_invar, double *ptn_invar_lh) {
    const int nstates = model->num_states;
    std::vector<double> freq(nstates);
    model->getStateFrequency(freq.data(), -1);
    std::vector<std::vector<double>> tip_lh(static_cast<size_t>(aln->STATE_UNKNOWN) + 1);
    std::vector<double> product(nstates);
    const size_t nptn = aln->getNPattern();
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        std::fill(product.begin(), product.end(), 1.0);
        for (PML::StateType entry : aln->at(ptn)) {
            if (static_cast<int>(entry) >= aln->STATE_UNKNOWN)
                continue;
            std::vector<double> &lh = tip_lh[entry];
            if (lh.empty()) {
                lh.resize(nstates);
                model->computeTipLikelihood(entry, lh.data());
            }
            for (int s = 0; s < nstates; s++)
                product[s] *= lh[s];
        }
        double sum = 0.0;
        for (int s = 0; s < nstates; s++)
            sum += freq[s] * product[s];
        ptn_invar_lh[ptn] = sum < POMO_INVARIANT_FLOOR ? 0.0 : p_invar * sum;
    }
}
} // namespace

void PhyloTree::computePtnInvar() {
    size_t nptn = aln->getNPattern();
    size_t unobserved = model_factory ? model_factory->unobservable_patterns.size() : 0;
    size_t maxptn = get_safe_upper_limit(nptn) + get_safe_upper_limit(unobserved);
    ModelSubst *mutation_model = model->getMutationModel();
    int nstates = mutation_model->num_states;
    std::vector<double> freq(nstates);
    mutation_model->getStateFrequency(freq.data(), -1);
    for (size_t i = 0; i < maxptn; i++)
        ptn_invar_lh[i] = 0.0;
    double p_invar = site_rate->getPInvar();
    if (p_invar == 0.0)
        return;
    if (aln->seq_type == PML::SEQ_POMO) {
        pomo_invariant_likelihoods(aln, model, p_invar, ptn_invar_lh);
        return;
    }
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        const Pattern &pat = aln->at(ptn);
        int cstate = pat.const_state;
        // the flags guard against the code wrapping round when STATE_UNKNOWN is 255
        if (cstate > aln->STATE_UNKNOWN || !(pat.flags & (PAT_CONST | PAT_INVARIANT)))
            continue;
        if (cstate == aln->STATE_UNKNOWN)
            ptn_invar_lh[ptn] = p_invar;
        else if (cstate < nstates)
            ptn_invar_lh[ptn] = p_invar * freq[cstate];
        else
            ptn_invar_lh[ptn] = p_invar * ambiguous_frequency(aln, cstate, nstates, freq);
    }
    for (size_t ptn = nptn; ptn < maxptn; ptn++)
        ptn_invar_lh[ptn] = p_invar;
}

void PhyloTree::computeTipPartialLikelihood() {
    if (tip_tables_computed & 1)
        return;
    tip_tables_computed |= 1;
    computePtnFreq();
    computePtnInvar();
    int nstates = model->num_states;
    const Params &settings = likelihoodSettings();

    if (model->isSiteSpecificModel()) {
        ASSERT(vector_size > 0);
        size_t nptn = aln->getNPattern();
        size_t V = vector_size;
        size_t groups = (nptn + V - 1) / V;
        size_t block = groups * V * nstates;
        double *inv_evec = model->getInverseEigenvectors();
        std::vector<Node *> leaves;
        getTaxa(leaves);
        int nleaves = static_cast<int>(leaves.size());
#pragma omp parallel for schedule(static)
        for (int l = 0; l < nleaves; l++) {
            Node *leaf = leaves[l];
            const char *converted = getConvertedSequenceByNumber(leaf->id);
            double *tip = tip_state_lh + static_cast<size_t>(leaf->id) * block;
            for (size_t g = 0; g < groups; g++)
                for (size_t lane = 0; lane < V; lane++) {
                    size_t ptn = g * V + lane;
                    int state = 0;
                    if (ptn < nptn)
                        state = converted ? converted[ptn] : static_cast<int>(aln->at(ptn)[leaf->id]);
                    // the pattern's own inverse eigenvectors, lane-interleaved in blocks of V
                    const double *inv = inv_evec + g * V * nstates * nstates;
                    for (int x = 0; x < nstates; x++) {
                        auto entry = [&](int s) { return inv[(x * nstates + s) * V + lane]; };
                        double value = 0.0;
                        if (state < nstates) {
                            value = entry(state);
                        } else if (state == aln->STATE_UNKNOWN) {
                            for (int s = 0; s < nstates; s++)
                                value += entry(s);
                        } else {
                            int code = state - nstates;
                            int mask = 0;
                            if (aln->seq_type == PML::SEQ_DNA) {
                                mask = code + 1;
                            } else if (aln->seq_type == PML::SEQ_PROTEIN) {
                                ASSERT(code <= 2);
                                static const int masks[3] = {12, 96, 1536};
                                mask = masks[code];
                            } else {
                                ASSERT(0 && "ambiguous state of an unsupported sequence type");
                            }
                            for (int s = 0; s < nstates; s++)
                                if (mask & (1 << s))
                                    value += entry(s);
                        }
                        tip[g * V * nstates + x * V + lane] = value;
                    }
                }
        }
        return;
    }

    bool eigen = model->isReversible() && !settings.kernel_nonrev;
    int nmix = eigen ? model->getNMixtures() : 1;
    if (aln->seq_type == PML::SEQ_POMO) {
        if (aln->pomo_sampling_method > 1)
            outError("Sampling method not supported by PoMo.");
        ASSERT(aln->STATE_UNKNOWN == nstates + static_cast<int>(aln->pomo_sampled_states.size()));
    }
    for (int state = 0; state <= aln->STATE_UNKNOWN; state++) {
        double *row = tip_state_lh + static_cast<size_t>(state) * nmix * nstates;
        model->computeTipLikelihood(state, row);
        if (eigen)
            model->multiplyWithInvEigenvector(row);
    }
}

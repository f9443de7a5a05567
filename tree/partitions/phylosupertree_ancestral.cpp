// Ancestral states of a partitioned tree: every partition tree computes its own block of the
// per-pattern arrays on the linked branch, one partition after another.
#include <cstdlib>
#include <functional>
#include <ostream>

#include "alignment/alignment.h"
#include "model/modelsubst.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/partitions/supernode.h"
#include "utils/alignedalloc.h"
#include "utils/params.h"

namespace {

// The kernel choice is one setting for the super tree and its partitions.
void set_kernel_nonrev(PhyloSuperTree &tree, bool on) {
    // The super tree is changed separately because the loop reaches only its partitions.
    tree.changeSetting(&Params::kernel_nonrev, on);
    for (PhyloTree *part : tree)
        part->changeSetting(&Params::kernel_nonrev, on);
}

// Summed per partition because state counts may differ: 100 patterns of 4 states and 50 patterns
// of 20 states need 400 + 1000 = 1400 doubles.
size_t probability_size(PhyloSuperTree &tree) {
    size_t total = 0;
    for (PhyloTree *part : tree)
        total += part->getAlnNPattern() * part->getModel()->num_states;
    return total;
}

// Runs fill on each partition's block: with the partition's own direction and node for the
// super tree's branch, or null where the partition lacks the branch.
void for_each_block(PhyloSuperTree &tree, PhyloNeighbor *dad_branch, PhyloNode *dad, double *prob, int *state,
                    const std::function<void(PhyloTree &, PhyloNeighbor *, PhyloNode *, double *, int *)> &fill) {
    auto *into = static_cast<SuperNeighbor *>(dad_branch);
    // The same branch seen from its other end. Its link in a partition leads to that partition's
    // counterpart of dad, which is the node handed to fill.
    auto *back = static_cast<SuperNeighbor *>(dad_branch->node->findNeighbor(dad));
    for (size_t p = 0; p < tree.size(); p++) {
        PhyloTree &part = *tree[p];
        const size_t nptn = part.getAlnNPattern(), nstates = part.getModel()->num_states;
        // Both directions must be linked, since the call below dereferences both links.
        if (into->hasLink(static_cast<int>(p)) && back->hasLink(static_cast<int>(p))) {
            fill(part, into->link_neighbors[p], static_cast<PhyloNode *>(back->link_neighbors[p]->node), prob, state);
        } else {
            // Without the branch fill is not called. The block gets equal probabilities, 0.25 each
            // for 4 states, and unknown states, so no entry stays uninitialised.
            for (size_t i = 0; i < nptn * nstates; i++)
                prob[i] = 1.0 / nstates;
            for (size_t i = 0; i < nptn; i++)
                state[i] = part.aln->STATE_UNKNOWN;
        }
        // Both pointers advance even for a partition without the branch; otherwise every later
        // block would land at the wrong offset.
        prob += nptn * nstates;
        state += nptn;
    }
}

} // namespace

void PhyloSuperTree::initMarginalAncestralState(std::ostream &out, bool &orig_kernel_nonrev,
                                                double *&ptn_ancestral_prob, int *&ptn_ancestral_seq) {
    // the kernel choice is one setting for all trees: every partition switches from the
    // run's own choice, which is restored at the end
    orig_kernel_nonrev = likelihoodSettings().kernel_nonrev;
    for (PhyloTree *part : *this) {
        // Set again on each pass because the previous partition's call may have changed it, and
        // each one must start from the run's own choice.
        set_kernel_nonrev(*this, orig_kernel_nonrev);
        bool unused;
        double *prob = nullptr;
        int *seq = nullptr;
        part->initMarginalAncestralState(out, unused, prob, seq);
        // The partitions' own buffers are dropped, as results go into blocks of the two arrays
        // allocated below.
        free(prob);
        free(seq);
    }
    // Ownership goes to the caller through the references, until endMarginalAncestralState frees
    // both arrays.
    ptn_ancestral_prob = aligned_alloc<double>(probability_size(*this));
    ptn_ancestral_seq = aligned_alloc<int>(getAlnNPattern());
}

void PhyloSuperTree::endMarginalAncestralState(bool orig_kernel_nonrev, double *&ptn_ancestral_prob,
                                               int *&ptn_ancestral_seq) {
    for (PhyloTree *part : *this) {
        // Each partition ends from the non-reversible setting, even if the call before it already
        // put the original one back.
        set_kernel_nonrev(*this, true);
        // Null arrays are passed because the partitions own no part of the joint arrays, which are
        // freed once below.
        double *prob = nullptr;
        int *seq = nullptr;
        part->endMarginalAncestralState(orig_kernel_nonrev, prob, seq);
    }
    set_kernel_nonrev(*this, orig_kernel_nonrev);
    free(ptn_ancestral_prob);
    free(ptn_ancestral_seq);
    // The caller's pointers are cleared too, so a repeated free would act on null.
    ptn_ancestral_prob = nullptr;
    ptn_ancestral_seq = nullptr;
}

void PhyloSuperTree::computeMarginalAncestralState(PhyloNeighbor *dad_branch, PhyloNode *dad,
                                                   double *ptn_ancestral_prob, int *ptn_ancestral_seq) {
    for_each_block(*this, dad_branch, dad, ptn_ancestral_prob, ptn_ancestral_seq,
                   [](PhyloTree &part, PhyloNeighbor *branch, PhyloNode *node, double *prob, int *state) {
                       part.computeMarginalAncestralState(branch, node, prob, state);
                   });
}

void PhyloSuperTree::computeSubtreeAncestralState(PhyloNeighbor *dad_branch, PhyloNode *dad,
                                                  double *ptn_ancestral_prob, int *ptn_ancestral_seq,
                                                  bool unknown_without_information) {
    for_each_block(*this, dad_branch, dad, ptn_ancestral_prob, ptn_ancestral_seq,
                   [unknown_without_information](PhyloTree &part, PhyloNeighbor *branch, PhyloNode *node,
                                                 double *prob, int *state) {
                       // The flag reaches only partitions that hold the branch; the others get the
                       // uniform, unknown block whatever its value.
                       part.computeSubtreeAncestralState(branch, node, prob, state, unknown_without_information);
                   });
}

void PhyloSuperTree::writeMarginalAncestralState(std::ostream &out, PhyloNode *node, double *ptn_ancestral_prob,
                                                 int *ptn_ancestral_seq) {
    // partition by partition: the partition's number after the node's name, its sites
    // numbered from 1
    for (size_t p = 0; p < size(); p++) {
        PhyloTree *part = at(p);
        Alignment *part_aln = part->aln;
        const size_t nstates = part->getModel()->num_states;
        for (size_t site = 0; site < static_cast<size_t>(part_aln->getNSite()); site++) {
            // Results are stored per pattern, so sites sharing a pattern print the same state and
            // probabilities.
            const int ptn = part_aln->site_to_pattern[site];
            out << node->name << "\t" << p + 1 << "\t" << site + 1 << "\t"
                << part_aln->convertStateBackStr(static_cast<PML::StateType>(ptn_ancestral_seq[ptn]));
            // Rows are nstates wide within the block: with 4 states, pattern 3 starts at entry 12.
            const double *prob = ptn_ancestral_prob + static_cast<size_t>(ptn) * nstates;
            for (size_t x = 0; x < nstates; x++)
                out << "\t" << prob[x];
            out << std::endl;
        }
        // Moves to the next partition's block with the same strides as for_each_block. The
        // pointers are local copies, so the caller's stay at the start.
        ptn_ancestral_prob += part->getAlnNPattern() * nstates;
        ptn_ancestral_seq += part->getAlnNPattern();
    }
}

// Has room for the blocks of all partitions, and the caller owns the returned buffer.
double *PhyloSuperTree::newAncestralProb() { return aligned_alloc<double>(probability_size(*this)); }

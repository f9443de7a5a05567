// Bringing a finished tree into the form its output should show: zero-length sisters folded
// once more and one folded sample per leaf put back as a leaf of its own.
#include <cassert>
#include <iostream>
#include <stack>
#include <stdexcept>

#include "verrin/tree/tree.h"

namespace verrin {

// Puts a finished tree into its output form by folding, unfolding and then recomputing what
// depends on the shape. makeTreeInOutConsistentTemplate folds zero-length sister leaves, then
// addAllLessInfoSeqs collects the leaves and hands them to addLessInfoSeqsOfLeaf, which takes the
// last folded sample off a leaf's list and inserts it on the branch above that leaf. A leaf
// without folded samples, without a positive branch length or at the root stays as it is. The
// model parameters (DNA only) and the lower likelihoods follow once the shape is final.
template <StateType num_states>
void Tree::addLessInfoSeqsOfLeaf(PhyloNode &leaf, NumSeqsType leaf_index, Index neighbor_index) {
    std::vector<NumSeqsType> &minors = leaf.getLessInfoSeqs();
    if (minors.empty() || leaf.getUpperLength() <= 0 || neighbor_index.getMiniIndex() == UNDEFINED ||
        leaf_index == root_vector_index)
        return;
    const NumSeqsType seq_index = minors.back();
    minors.pop_back();
    if (verbose_mode > VB_MAX) std::cout << "Add less-info-seq " << seq_names[seq_index] << " into the tree" << std::endl;
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    std::unique_ptr<SeqRegions> sample_regions = aln->data[seq_index].getLowerLhVector(seq_length, num_states, aln->seq_type);
    const std::unique_ptr<SeqRegions> &upper =
        nodes[neighbor_index.getVectorIndex()].getPartialLh(neighbor_index.getMiniIndex());
    const std::unique_ptr<SeqRegions> &lower = leaf.getPartialLh(TOP);
    std::unique_ptr<SeqRegions> tip_regions;
    upper->mergeUpperLower<num_states>(tip_regions, leaf.getUpperLength(), *lower, 0, aln, model,
                                       params->threshold_prob);
    // The length handed on for the new sample is a tenth of min_blength when fixed_min_blength is
    // -1 and min_blength itself otherwise. It drops to 0 when the merged list compares as 1
    // against the leaf's own list.
    RealNumType new_blength = params->fixed_min_blength == -1 ? 0.1 * min_blength : min_blength;
    if (tip_regions && tip_regions->compareWithSample(*lower, seq_length, aln, true) == 1) new_blength = 0;
    insertSampleOnBranch<num_states>(sample_regions, seq_index, Index(leaf_index, TOP), tip_regions,
                                     leaf.getUpperLength(), 0, new_blength);
}

template <StateType num_states>
void Tree::addAllLessInfoSeqs() {
    if (nodes.empty()) return;
    // The leaves as they stand before any insertion, RIGHT subtrees first; insertions add
    // nodes, so positions are kept rather than references.
    std::vector<NumSeqsType> leaves;
    size_t num_inserts = 0;
    std::stack<NumSeqsType> pending;
    pending.push(root_vector_index);
    while (!pending.empty()) {
        const NumSeqsType index = pending.top();
        pending.pop();
        PhyloNode &node = nodes[index];
        if (node.isInternal()) {
            pending.push(node.getNeighborIndex(LEFT).getVectorIndex());
            pending.push(node.getNeighborIndex(RIGHT).getVectorIndex());
            continue;
        }
        leaves.push_back(index);
        if (!node.getLessInfoSeqs().empty()) ++num_inserts;
    }
    // Room for two nodes per insertion is taken up front, because addLessInfoSeqsOfLeaf holds
    // references into the vector while it grows. The count is an upper bound: a leaf with folded
    // samples can still be skipped for its branch length.
    nodes.reserve(nodes.size() + 2 * num_inserts);
    for (NumSeqsType index : leaves)
        addLessInfoSeqsOfLeaf<num_states>(nodes[index], index, nodes[index].getNeighborIndex(TOP));
}

template <StateType num_states>
void Tree::makeTreeInOutConsistentTemplate() {
    assert(aln && "Null alignment");
    assert(model && "Null model");
    if (nodes.empty()) throw std::logic_error("Tree is empty. Please build/infer a tree first!");
    collapseAllZeroLeave();
    addAllLessInfoSeqs<num_states>();
    expandVectorsAfterTreeExpansion();
    if (aln->seq_type == SeqRegion::SEQ_DNA) {
        const bool fixed_params = model->fixed_params;
        if (fixed_params && verbose_mode > VB_QUIET)
            outWarning("Model parameters could be re-estimated in makeTreeInOutConsistentTemplate().");
        // A frozen model is released for this one update, and the previous setting is put back
        // right after it.
        model->fixed_params = false;
        updateModelParams();
        model->fixed_params = fixed_params;
    }
    refreshAllLowerLhs<num_states>();
}

#define VERRIN_CONSISTENT_INSTANCES(N)                                                                                \
    template void Tree::addAllLessInfoSeqs<N>();                                                                       \
    template void Tree::makeTreeInOutConsistentTemplate<N>();

VERRIN_CONSISTENT_INSTANCES(4)
VERRIN_CONSISTENT_INSTANCES(20)

} // namespace verrin

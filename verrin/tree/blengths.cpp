// Fitting the branch lengths of a library tree: passes over the outdated branches, each
// re-estimating a branch from the lists on either side of it and propagating the change.
#include <cassert>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <stack>

#include "verrin/tree/coutredirect.h"
#include "verrin/tree/tree.h"

namespace verrin {

// Re-fits the lengths of outdated branches in repeated passes until few of them still change.
// optimizeBranchTemplate prepares the tree, runs the passes and refreshes the likelihoods;
// optimizeBlengthsPass makes one walk, parents before children and LEFT before RIGHT, and returns
// how many branches it changed. The walk starts at the root's children, because the root has no
// branch above it to fit. A new length is stored in the node before both ends of its branch are
// queued for updatePartialLh, so the propagation works with the new value.
template <StateType num_states>
int Tree::optimizeBlengthsPass() {
    const PhyloNode &root = nodes[root_vector_index];
    if (!root.isInternal()) return 0;
    int num_changed = 0;
    std::stack<NumSeqsType> to_visit;
    to_visit.push(root.getNeighborIndex(RIGHT).getVectorIndex());
    to_visit.push(root.getNeighborIndex(LEFT).getVectorIndex());
    while (!to_visit.empty()) {
        const NumSeqsType index = to_visit.top();
        to_visit.pop();
        PhyloNode &node = nodes[index];
        if (node.isInternal()) {
            to_visit.push(node.getNeighborIndex(RIGHT).getVectorIndex());
            to_visit.push(node.getNeighborIndex(LEFT).getVectorIndex());
        }
        // Tested only after the children are on the stack, so a branch that is up to date does not
        // hide outdated ones below it.
        if (!node.isOutdated()) continue;
        const Index parent = node.getNeighborIndex(TOP);
        const RealNumType estimate = estimateBlength<num_states>(getPartialLhAtNode(parent), node.getPartialLh(TOP));
        if (keepsBlength(estimate, node.getUpperLength())) continue;
        node.setUpperLength(estimate);
        std::stack<Index> node_stack;
        node_stack.push(Index(index, TOP));
        node_stack.push(parent);
        updatePartialLh<num_states>(node_stack);
        ++num_changed;
    }
    return num_changed;
}

template <StateType num_states>
void Tree::optimizeBranchTemplate(std::ostream &out_stream) {
    assert(aln && model);
    assert(nodes.size() > 0);
    CoutRedirect redirect(out_stream);
    const auto start = std::chrono::steady_clock::now();
    if (aln->attached_trees.find(this) == aln->attached_trees.end()) changeAln(aln);
    if (verbose_mode >= VB_MED) std::cout << "Optimizing branch lengths" << std::endl;
    if (verbose_mode >= VB_DEBUG)
        std::cout << "Tree log likelihood (before optimizing branch lengths): " << std::setprecision(10)
                  << computeLh() << std::endl;
    resetSPRFlags(true, true);
    // The first pass runs unconditionally and the loop adds at most 20 more. It ends early once a
    // pass changes fewer branches than stop_search_thresh: with a threshold of 5, a pass that
    // changes 4 is the last.
    int num_changed = optimizeBlengthsPass<num_states>();
    for (int pass = 0; pass < 20 && num_changed >= params->stop_search_thresh; ++pass)
        num_changed = optimizeBlengthsPass<num_states>();
    refreshAllLhs<num_states>(false);
    if (verbose_mode >= VB_MAX) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::cout << " - Time spent on optimizing the branch lengths: " << std::setprecision(3) << elapsed.count()
                  << std::endl;
    }
    if (verbose_mode >= VB_DEBUG) {
        std::cout << "Tree log likelihood (after optimizing branch lengths): " << std::setprecision(10)
                  << computeLh() << std::endl;
        writeDebugTree("_opt_blengths.treefile");
    }
}

template int Tree::optimizeBlengthsPass<4>();
template int Tree::optimizeBlengthsPass<20>();
template void Tree::optimizeBranchTemplate<4>(std::ostream &);
template void Tree::optimizeBranchTemplate<20>(std::ostream &);

} // namespace verrin

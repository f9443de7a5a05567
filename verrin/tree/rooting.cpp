// Where the root of a library tree sits is an accident of the order in which the samples
// came: a pruned search prices the midpoint of every branch it reaches as the root, and the
// root record is moved to the best one.
#include <cassert>
#include <iomanip>
#include <iostream>
#include <stack>

#include "verrin/tree/tree.h"

namespace verrin {

// Runs up to three rounds of search and reroot, since a moved root and refitted model parameters
// can shift the best position again. A round ends the loop when the search returns the current
// root, or when rerooting is not allowed; in that second case the search has still run, so its
// messages and root_supports are available.
template <StateType num_states>
void Tree::assessRoot() {
    // One sample (or only identical ones) leaves a lone leaf: there is no branch to root on.
    if (nodes.size() <= 2) return;
    if (verbose_mode > VB_MIN) std::cout << "Assessing root position" << std::endl;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0 && verbose_mode > VB_MIN) std::cout << "Re-try seeking a better root" << std::endl;
        const NumSeqsType best = seekBestRoot<num_states>();
        // The comparison has to follow the search: seekBestRoot may itself change
        // root_vector_index when that points at a leaf.
        if (best == root_vector_index) return;
        if (verbose_mode > VB_MIN) std::cout << "Better root found." << std::endl;
        if (!params->allow_rerooting) return;
        if (verbose_mode > VB_DEBUG - 1)
            std::cout << "Tree log likelihood (before re-rooting): " << std::setprecision(10) << computeLh()
                      << std::endl;
        if (verbose_mode > VB_MIN) std::cout << "Rerooting the tree." << std::endl;
        reroot<num_states>(best);
        if (verbose_mode > VB_DEBUG - 1)
            std::cout << "Tree log likelihood (after re-rooting): " << std::setprecision(10) << computeLh()
                      << std::endl;
        if (!nodes.empty()) {
            // updateModelParams changes what the likelihoods are computed from, so they are
            // refreshed again after it; the next round's search reads these stored regions.
            refreshAllLhs<num_states>(true);
            updateModelParams();
            refreshAllLhs<num_states>(false);
        }
    }
}

// Walks down from the root depth-first and returns the node below the best branch, meaning "root
// on the branch above this node". The root's own index comes back when no branch gains more than
// threshold_prob. Values are log-likelihood changes against the present rooting, which therefore
// scores 0. The tree's links and lengths are left alone; root_vector_index and root_supports may
// be written.
template <StateType num_states>
NumSeqsType Tree::seekBestRoot() {
    assert(aln && "aln");
    assert(model && "model");
    assert(aln->ref_seq.size() > 0 && "aln->ref_seq.size() > 0");
    assert(nodes.size() > 2 && "nodes.size() > 2");
    // A leaf has no two children to start the search from, so the root index moves to the leaf's
    // neighbour first.
    if (!nodes[root_vector_index].isInternal())
        root_vector_index = nodes[root_vector_index].getNeighborIndex(TOP).getVectorIndex();
    NumSeqsType best_node = root_vector_index;
    RealNumType best_lh_diff = 0;
    root_supports.clear();
    // One slot per node, all starting at -1. When supports are not requested the vector stays
    // empty, so check its size before indexing it.
    if (params->compute_sprta) root_supports.assign(nodes.size(), -1);

    std::vector<AltBranch> root_candidates{AltBranch(0, Index(root_vector_index, UNDEFINED))};
    std::stack<std::unique_ptr<RootCandidate>> candidates;
    addStartingRootCandidate<num_states>(root_vector_index, candidates);
    NumSeqsType visited = 0, last_reported = 0;
    while (!candidates.empty()) {
        // Taking ownership before the pop keeps the candidate's regions alive for this iteration;
        // pop destroys whatever the top still owns.
        std::unique_ptr<RootCandidate> candidate = std::move(candidates.top());
        candidates.pop();
        const NumSeqsType index = candidate->getIndex().getVectorIndex();
        const PhyloNode &node = nodes[index];
        // The candidate's regions sit at the upper end of the branch and the node's own at the
        // lower end, so both travel half the length to meet at the midpoint. A negative length is
        // passed on as -1 instead of being halved.
        const RealNumType half = node.getUpperLength() >= 0 ? 0.5 * node.getUpperLength() : -1;
        std::unique_ptr<SeqRegions> merged;
        const RealNumType merge_lh = node.getPartialLh(TOP)->mergeTwoLowers<num_states>(
            merged, half, *candidate->regions, half, aln, model, cumulative_rate.get(), params->threshold_prob, true);
        // If the merge yields no regions, MIN_NEGATIVE takes the place of the root term, which
        // keeps the branch from being chosen.
        const RealNumType value =
            merge_lh + (merged ? merged->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base) : MIN_NEGATIVE) -
            candidate->lh_contribution;
        if (value > best_lh_diff + params->threshold_prob) {
            best_node = index;
            best_lh_diff = value;
            candidate->setFailureCount(0);
        } else if (candidate->getLhDiff() - params->failure_lh_thresh > value) {
            candidate->increaseFailureCount();
        }
        // The window is measured from the best value so far, so the list can hold entries that a
        // later, higher best leaves behind.
        if (value >= best_lh_diff - params->thresh_opt_diff) root_candidates.emplace_back(value, candidate->getIndex());
        // Children get the regions from the upper end of this branch together with its full
        // length, not the midpoint merge: that merge already contains the subtree the children
        // belong to.
        if (keepTraversing(best_lh_diff, value, params->strict_stop_subtree, candidate->getFailureCount(),
                           params->failure_limit_subtree, params->subtree_lh_thresh))
            addChildRootCandidates<num_states>(candidate->regions, candidate->getFailureCount(), node, candidates,
                                               node.getUpperLength(), candidate->lh_contribution, value);
        ++visited;
        if (verbose_mode > VB_MAX && visited - last_reported > 999) {
            std::cout << "Processed " << visited << " nodes for root assessment." << std::endl;
            last_reported = visited;
        }
    }
    if (params->compute_sprta) computeRootSupports(best_node, best_lh_diff, root_candidates);
    if (verbose_mode > VB_MIN) std::cout << "Nodes visited looking for the best rooting: " << visited << std::endl;
    return best_node;
}

// Seeds the search with the root's grandchildren. The branches to the root's two children are not
// queued, because rooting there gives the same rooted topology. If both children are leaves the
// stack stays empty and the current root wins.
template <StateType num_states>
void Tree::addStartingRootCandidate(NumSeqsType root_index,
                                    std::stack<std::unique_ptr<RootCandidate>> &candidates) {
    const PhyloNode &root = nodes[root_index];
    assert(root.isInternal() && "The initial root must be an internal node");
    const PhyloNode &left = nodes[root.getNeighborIndex(LEFT).getVectorIndex()];
    const PhyloNode &right = nodes[root.getNeighborIndex(RIGHT).getVectorIndex()];
    std::unique_ptr<SeqRegions> discarded;
    // The current root's share of the tree log-likelihood, carried down so that a candidate's
    // value is the change of the whole tree's.
    const RealNumType contribution =
        left.getPartialLh(TOP)->mergeTwoLowers<num_states>(discarded, left.getUpperLength(), *right.getPartialLh(TOP),
                                                           right.getUpperLength(), aln, model, cumulative_rate.get(),
                                                           params->threshold_prob, true) +
        root.getPartialLh(TOP)->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base);
    // With the root lifted out, its two branches act as one: lengths 0.2 and 0.3 put the sister
    // 0.5 away from the other child.
    const RealNumType distance = left.getUpperLength() + right.getUpperLength();
    if (left.isInternal())
        addChildRootCandidates<num_states>(right.getPartialLh(TOP), 0, left, candidates, distance, contribution, 0);
    if (right.isInternal())
        addChildRootCandidates<num_states>(left.getPartialLh(TOP), 0, right, candidates, distance, contribution, 0);
}

// Queues the branches to both children of a node. upper_regions describes the tree beyond the
// node, located distance away from it; it is only read, and each queued candidate owns a freshly
// merged set.
template <StateType num_states>
void Tree::addChildRootCandidates(const std::unique_ptr<SeqRegions> &upper_regions, short failure_count,
                                  const PhyloNode &node, std::stack<std::unique_ptr<RootCandidate>> &candidates,
                                  RealNumType distance, RealNumType lh_contribution, RealNumType lh_diff) {
    if (!node.isInternal()) return;
    const Index first_index = node.getNeighborIndex(LEFT);
    const Index second_index = node.getNeighborIndex(RIGHT);
    const PhyloNode &first = nodes[first_index.getVectorIndex()];
    const PhyloNode &second = nodes[second_index.getVectorIndex()];
    const RealNumType threshold_prob = params->threshold_prob;
    std::unique_ptr<SeqRegions> discarded;
    const RealNumType own = first.getPartialLh(TOP)->mergeTwoLowers<num_states>(
        discarded, first.getUpperLength(), *second.getPartialLh(TOP), second.getUpperLength(), aln, model,
        cumulative_rate.get(), threshold_prob, true);
    // The rest of the tree seen from each child's branch: its sibling joined with what lies
    // above the node.
    auto push = [&](const Index &child_index, const PhyloNode &child, const PhyloNode &sibling) {
        std::unique_ptr<SeqRegions> rest;
        const RealNumType merge_lh = sibling.getPartialLh(TOP)->mergeTwoLowers<num_states>(
            rest, sibling.getUpperLength(), *upper_regions, distance, aln, model, cumulative_rate.get(),
            threshold_prob, true);
        // Without merged regions the child cannot be priced, so it and its whole subtree are left
        // out of the search.
        if (!rest) return;
        // The last argument is what the new rooting must beat: the terms that vanish (own and
        // lh_contribution) less the merge that replaces them. With own -10, contribution -100 and
        // merge_lh -12 it is -98; a midpoint score of -95 then gives a value of 3, matching a
        // change from -110 to -107.
        candidates.push(std::make_unique<RootCandidate>(child_index, failure_count, lh_diff, std::move(rest),
                                                        child.getUpperLength(), own + lh_contribution - merge_lh));
    };
    push(first_index, first, second);
    push(second_index, second, first);
}

// Moves the root onto the branch above new_root_child by relinking. The root keeps its slot in
// nodes, so root_vector_index stays valid. Old links and lengths are copied before being
// overwritten, because each step destroys what the next one needs.
template <StateType num_states>
void Tree::reroot(NumSeqsType new_root_child) {
    const NumSeqsType root_index = root_vector_index;
    if (new_root_child == root_index) return;
    transferAnnotations(new_root_child);
    PhyloNode &child = nodes[new_root_child];
    const Index child_top = child.getNeighborIndex(TOP);
    const NumSeqsType first_parent = child_top.getVectorIndex();
    const MiniIndex child_side = child_top.getMiniIndex();
    // Rooting on a branch of the root's own children keeps the rooted topology.
    if (first_parent == root_index) return;
    const RealNumType child_length = child.getUpperLength();

    // Reverse the path from the child's parent up to the root's child on it; each branch
    // keeps its length.
    NumSeqsType below = first_parent;
    // free_side is the slot on below that its former child has vacated; the node that used to be
    // above goes there.
    MiniIndex free_side = child_side;
    Index below_old_top = nodes[below].getNeighborIndex(TOP);
    RealNumType below_old_length = nodes[below].getUpperLength();
    // Take root > A > B > child, with A's branch 0.1 and B's 0.4. The single pass hangs A under B
    // and gives A the length 0.4, then leaves below at A with 0.1 still to place. When the child's
    // parent already hangs from the root, the loop does not run.
    while (below_old_top.getVectorIndex() != root_index) {
        const NumSeqsType above = below_old_top.getVectorIndex();
        const Index above_old_top = nodes[above].getNeighborIndex(TOP);
        const RealNumType above_old_length = nodes[above].getUpperLength();
        nodes[below].setNeighborIndex(free_side, Index(above, TOP));
        nodes[above].setNeighborIndex(TOP, Index(below, free_side));
        nodes[above].setUpperLength(below_old_length);
        free_side = below_old_top.getMiniIndex();
        below = above;
        below_old_top = above_old_top;
        below_old_length = above_old_length;
    }
    // The two branches around the old root become one.
    PhyloNode &root = nodes[root_index];
    assert(root.isInternal() && "Root must be an internal node");
    const MiniIndex sister_side = below_old_top.getMiniIndex() == LEFT ? RIGHT : LEFT;
    const NumSeqsType sister = root.getNeighborIndex(sister_side).getVectorIndex();
    nodes[below].setNeighborIndex(free_side, Index(sister, TOP));
    nodes[sister].setNeighborIndex(TOP, Index(below, free_side));
    // In the same example a sister with length 0.2 ends up under A at 0.2 + 0.1 = 0.3.
    nodes[sister].setUpperLength(nodes[sister].getUpperLength() + below_old_length);

    const MiniIndex other_side = child_side == LEFT ? RIGHT : LEFT;
    // The split matches the midpoint priced by seekBestRoot: 0.4 becomes 0.2 on each side. A zero
    // or negative length gives two branches of 0.
    const RealNumType half = child_length > 0 ? 0.5 * child_length : 0;
    root.setNeighborIndex(child_side, Index(new_root_child, TOP));
    child.setNeighborIndex(TOP, Index(root_index, child_side));
    root.setNeighborIndex(other_side, Index(first_parent, TOP));
    nodes[first_parent].setNeighborIndex(TOP, Index(root_index, other_side));
    child.setUpperLength(half);
    nodes[first_parent].setUpperLength(half);
    // Nodes on the reversed path now have different subtrees below them, so their stored
    // likelihoods no longer fit and must be rebuilt before computeLh or another search.
    refreshAllLhs<num_states>(false);
}

// The template bodies live in this source file, so other translation units can link just the state
// counts instantiated here; a further count needs its own line. The two candidate helpers are
// instantiated through seekBestRoot.
#define VERRIN_ROOTING_INSTANCES(N)                                                                                   \
    template void Tree::assessRoot<N>();                                                                               \
    template NumSeqsType Tree::seekBestRoot<N>();                                                                      \
    template void Tree::reroot<N>(NumSeqsType);

VERRIN_ROOTING_INSTANCES(4)
VERRIN_ROOTING_INSTANCES(20)

} // namespace verrin

// Improving the topology by moving subtrees: each subtree is priced at the branches a local
// walk reaches as if it were pruned, moved when a place is clearly better, and its SPRTA
// support is computed from the alternatives found on the way.
#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <stack>
#include <stdexcept>

#include "verrin/tree/coutredirect.h"
#include "verrin/tree/tree.h"

namespace verrin {

namespace {

// The item takes over a list the walk has just computed, so the list lives exactly as long as the
// item. This form is needed while the pruned tree still differs from the stored one, because no
// node then holds the wanted list.
std::unique_ptr<UpdatingNode> owning_item(Index index, std::unique_ptr<SeqRegions> &&regions, RealNumType length,
                                          bool need_update, RealNumType lh_diff, short failure_count) {
    return std::make_unique<UpdatingNode>(index, std::move(regions), length, need_update, lh_diff, failure_count);
}

// The item keeps the address of a list pointer held elsewhere, so nothing is copied and that
// pointer must outlive the item. The walk meets this because seekSubTreePlacement stores no new
// list in a node while items wait on its stack.
std::unique_ptr<UpdatingNode> borrowing_item(Index index, std::unique_ptr<SeqRegions> &regions, RealNumType length,
                                             bool need_update, RealNumType lh_diff, short failure_count) {
    return std::make_unique<UpdatingNode>(index, &regions, length, need_update, lh_diff, failure_count);
}

// Meant for LEFT and RIGHT: any other value, TOP included, silently comes out as LEFT.
MiniIndex other_side(MiniIndex side) { return side == LEFT ? RIGHT : LEFT; }

} // namespace

// Depth-first walk with an explicit stack, starting at both ends of the branch that pruning would
// leave behind; the links and lists of the tree stay as they are. An item's index tells the
// direction: TOP means the walk enters the node from above, LEFT or RIGHT that it comes up from
// the child on that side. A node's TOP list covers what lies below it, and its LEFT or RIGHT list
// is what the child on that side sees from above. The result is left in search.
template <StateType num_states>
void Tree::seekSubTreePlacement(const Index &child_node_index, const std::unique_ptr<SeqRegions> &subtree_regions,
                                RealNumType subtree_blength, bool short_range_search, RealNumType current_lh,
                                SubtreeSearch &search) {
    assert(aln && "aln");
    assert(model && "model");
    assert(cumulative_rate && "cumulative_rate");
    assert(cumulative_base.size() > 0 && "cumulative_base.size() > 0");
    assert(aln->ref_seq.size() > 0 && "aln->ref_seq.size() > 0");
    assert(nodes.size() > 0 && "nodes.size() > 0");
    // The short-range search has its own three limits, so changing one set does not affect the
    // other search.
    const int failure_limit =
        short_range_search ? params->failure_limit_subtree_short_search : params->failure_limit_subtree;
    const bool strict_stop =
        short_range_search ? params->strict_stop_subtree_short_search : params->strict_stop_subtree;
    const RealNumType lh_thresh =
        short_range_search ? params->subtree_lh_thresh_short_search : params->subtree_lh_thresh;

    PhyloNode &node = nodes[child_node_index.getVectorIndex()];
    // The neighbour index names both the parent and the side on which the subtree hangs, so the
    // opposite side of the parent gives the sibling.
    const Index parent_index = node.getNeighborIndex(TOP);
    const NumSeqsType parent = parent_index.getVectorIndex();
    const Index sibling_index = nodes[parent].getNeighborIndex(other_side(parent_index.getMiniIndex()));
    PhyloNode &sibling = nodes[sibling_index.getVectorIndex()];
    // Whatever the caller put in search is lost here. The present place is the starting best, so a
    // candidate has to be strictly better than current_lh; if none is, best_node_index still names
    // the parent and isWorthMoving refuses the move.
    search = SubtreeSearch();
    search.best_lh_diff = current_lh;
    search.best_seen = current_lh;
    search.best_node_index = parent_index;

    std::stack<std::unique_ptr<UpdatingNode>> items;
    if (parent != root_vector_index) {
        const RealNumType parent_length = nodes[parent].getUpperLength();
        const RealNumType sibling_length = sibling.getUpperLength();
        // Length of the branch that would join the sibling to the grandparent. A length of zero or
        // below counts as no branch and is not added: 2e-4 and -1 give 2e-4, while 2e-4 and 3e-4
        // give 5e-4. pruneSubtree applies the same rule, so the walk prices the tree that a move
        // would really produce.
        const RealNumType joined = parent_length <= 0    ? sibling_length
                                   : sibling_length <= 0 ? parent_length
                                                         : parent_length + sibling_length;
        const Index grand_index = nodes[parent].getNeighborIndex(TOP);
        // Going up, the grandparent now sees the sibling's lower list directly; going down, the
        // sibling sees the list the old parent used to receive. Both items start with the update
        // flag set, since the stored lists near the cut still include the subtree. The sibling is
        // pushed last and so handled first.
        items.push(borrowing_item(grand_index, sibling.getPartialLh(TOP), joined, true, current_lh, 0));
        items.push(borrowing_item(sibling_index, getPartialLhAtNode(grand_index), joined, true, current_lh, 0));
    } else if (sibling.isInternal()) {
        // With the parent at the root, pruning would make the sibling the new root, so the walk
        // starts at the sibling's children. Each sees the other through the root, which is why the
        // list made from the left child goes to the right one and the reverse. If the sibling is a
        // leaf, the stack stays empty and no other place is tried.
        const Index left_index = sibling.getNeighborIndex(LEFT);
        const Index right_index = sibling.getNeighborIndex(RIGHT);
        PhyloNode &left = nodes[left_index.getVectorIndex()];
        PhyloNode &right = nodes[right_index.getVectorIndex()];
        std::unique_ptr<SeqRegions> from_left, from_right;
        left.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(from_left, model, left.getUpperLength());
        right.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(from_right, model, right.getUpperLength());
        items.push(owning_item(right_index, std::move(from_left), right.getUpperLength(), true, current_lh, 0));
        items.push(owning_item(left_index, std::move(from_right), left.getUpperLength(), true, current_lh, 0));
    }

    const RealNumType threshold_prob = params->threshold_prob;
    while (!items.empty()) {
        std::unique_ptr<UpdatingNode> item = std::move(items.top());
        items.pop();
        const Index index = item->getIndex();
        const NumSeqsType w_index = index.getVectorIndex();
        PhyloNode &w = nodes[w_index];
        if (index.getMiniIndex() == TOP) {
            // A branch without length is not priced: the price of the branch before it is handed
            // on, so crossing a polytomy does not count as a failure.
            if (w.getUpperLength() <= 0) {
                search.lh_at_branch = item->getLhDiff();
            } else if (w_index == root_vector_index || w.getNeighborIndex(TOP).getVectorIndex() == parent) {
                // The sibling's own branch is where the subtree already hangs, so it gets no price
                // of its own. With the lowest value handed on, the branches right below cannot
                // count as a drop against it; only an impossible price adds to their failure
                // count.
                search.lh_at_branch = MIN_NEGATIVE;
            } else {
                // Going down, the lower list of w is the stored one, so the examine call leaves
                // this argument empty and v_index is a dummy.
                std::unique_ptr<SeqRegions> unused;
                if (!examineSubtreePlacementBranch<num_states>(*item, w_index, true, Index(), unused, subtree_regions,
                                                               subtree_blength, parent_index, search))
                    continue;
            }
            // Checked after pricing, so a leaf's branch is still a candidate although nothing lies
            // below it.
            if (!w.isInternal() ||
                !keepTraversing(search.best_lh_diff, search.lh_at_branch, strict_stop, item->getFailureCount(),
                                failure_limit, lh_thresh))
                continue;
            // RIGHT is pushed first so that LEFT is popped first.
            for (MiniIndex side : {RIGHT, LEFT}) {
                const Index child_index = w.getNeighborIndex(side);
                PhyloNode &other = nodes[w.getNeighborIndex(other_side(side)).getVectorIndex()];
                PhyloNode &child = nodes[child_index.getVectorIndex()];
                if (item->needUpdate()) {
                    std::unique_ptr<SeqRegions> incoming;
                    // What the child will see from above: the list entering w, carried over the
                    // branch, joined with the other child's lower list. The length comes from the
                    // item and not from w, because for the sibling it is the joined length, which
                    // no node stores yet.
                    item->getIncomingRegions()->mergeUpperLower<num_states>(
                        incoming, item->getBranchLength(), *other.getPartialLh(TOP), other.getUpperLength(), aln,
                        model, threshold_prob);
                    // A merge that yields no list ends the walk in this direction only; the other
                    // child is still tried.
                    if (!incoming) continue;
                    items.push(owning_item(child_index, std::move(incoming), child.getUpperLength(), true,
                                           search.lh_at_branch, item->getFailureCount()));
                } else {
                    // The update flag has been cleared, so the pruning no longer changes lists
                    // from here on and the stored one can be lent out without a merge.
                    std::unique_ptr<SeqRegions> &stored = w.getPartialLh(side);
                    if (!stored) continue;
                    items.push(borrowing_item(child_index, stored, child.getUpperLength(), false, search.lh_at_branch,
                                              item->getFailureCount()));
                }
            }
            continue;
        }

        // Entering w from its child on index's side: the other child v and w's parent come next.
        const Index v_index = w.getNeighborIndex(other_side(index.getMiniIndex()));
        assert(v_index.getMiniIndex() == TOP && "other_child_index.getMiniIndex() == TOP");
        PhyloNode &v = nodes[v_index.getVectorIndex()];
        std::unique_ptr<SeqRegions> new_lower;
        // The root has no branch above it, and a branch of zero length offers no point between its
        // ends, so pricing is skipped for both. A false return means that a needed list could not
        // be had, and the walk gives up this direction.
        if (w.getUpperLength() > 0 && w_index != root_vector_index &&
            !examineSubtreePlacementBranch<num_states>(*item, w_index, false, v_index, new_lower, subtree_regions,
                                                       subtree_blength, parent_index, search))
            continue;
        if (!keepTraversing(search.best_lh_diff, search.lh_at_branch, strict_stop, item->getFailureCount(),
                            failure_limit, lh_thresh))
            continue;
        // Read after the examine call, which may have raised the count or set it back to 0. Both
        // directions pushed below start from this same number.
        const short failures = item->getFailureCount();
        // At the root there is nothing further up, so the walk can only turn down into the other
        // child. That child sees the entering list through the root, without a list from above to
        // merge with.
        if (w_index == root_vector_index) {
            if (item->needUpdate()) {
                std::unique_ptr<SeqRegions> incoming;
                item->getIncomingRegions()->computeTotalLhAtRoot<num_states>(incoming, model,
                                                                             item->getBranchLength());
                items.push(owning_item(v_index, std::move(incoming), v.getUpperLength(), true, search.lh_at_branch,
                                       failures));
            } else {
                items.push(borrowing_item(v_index, w.getPartialLh(v_index == w.getNeighborIndex(LEFT) ? LEFT : RIGHT),
                                          v.getUpperLength(), false, search.lh_at_branch, failures));
            }
            continue;
        }
        const Index w_top = w.getNeighborIndex(TOP);
        const MiniIndex v_side = other_side(index.getMiniIndex());
        if (item->needUpdate()) {
            std::unique_ptr<SeqRegions> incoming;
            // The list above w needs no correction even while updating: the walk came from below
            // w, so the pruned subtree was never part of it. Joined with the entering list, it
            // gives what v sees.
            getPartialLhAtNode(w_top)->mergeUpperLower<num_states>(incoming, w.getUpperLength(),
                                                                   *item->getIncomingRegions(),
                                                                   item->getBranchLength(), aln, model, threshold_prob);
            if (!incoming) continue;
            items.push(owning_item(v_index, std::move(incoming), v.getUpperLength(), true, search.lh_at_branch,
                                   failures));
            // The examine call has often computed this list already, and then it is reused. It is
            // still empty when w's branch was not priced, for instance because its length is zero.
            if (!new_lower)
                v.getPartialLh(TOP)->mergeTwoLowers<num_states>(new_lower, v.getUpperLength(),
                                                                *item->getIncomingRegions(), item->getBranchLength(),
                                                                aln, model, cumulative_rate.get(), threshold_prob);
            if (!new_lower) continue;
            // Continues upwards with the lower list of w as it would be without the subtree. It is
            // moved into the item, so new_lower must not be used afterwards.
            items.push(owning_item(w_top, std::move(new_lower), w.getUpperLength(), true, search.lh_at_branch,
                                   failures));
        } else {
            // The list stored on v's side covers all that v sees from above, and w's TOP list is
            // what its parent sees from below; both are lent out as they are.
            std::unique_ptr<SeqRegions> &stored = w.getPartialLh(v_side);
            if (!stored) continue;
            items.push(borrowing_item(v_index, stored, v.getUpperLength(), false, search.lh_at_branch, failures));
            items.push(borrowing_item(w_top, w.getPartialLh(TOP), w.getUpperLength(), false, search.lh_at_branch,
                                      failures));
        }
    }
}

// Prices the subtree on the branch above w and, if the price is near the best one seen, fits the
// three branch lengths around the new node. It returns false only when the list at the middle of
// the branch cannot be had; a poor or refused place still returns true, because the walk itself
// decides whether to go on. The price goes to search.lh_at_branch, and going up, new_lower may be
// filled for the caller to reuse.
template <StateType num_states>
bool Tree::examineSubtreePlacementBranch(UpdatingNode &item, NumSeqsType w_index, bool down, Index v_index,
                                         std::unique_ptr<SeqRegions> &new_lower,
                                         const std::unique_ptr<SeqRegions> &subtree_regions,
                                         RealNumType subtree_blength, const Index &pruned_parent_index,
                                         SubtreeSearch &search) {
    PhyloNode &w = nodes[w_index];
    const RealNumType threshold_prob = params->threshold_prob;
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    // Going up, the item's length belongs to the branch below w that was just crossed, so the
    // branch to be priced takes its length from w. Going down, the item's length is the right one,
    // as it may be the joined length around the cut.
    const RealNumType length = down ? item.getBranchLength() : w.getUpperLength();
    // Lower list of w without the subtree: the other child's list joined with the list that came
    // up from below. Called at most when going up, since v_index names no real child otherwise.
    auto compute_new_lower = [&]() {
        PhyloNode &v = nodes[v_index.getVectorIndex()];
        v.getPartialLh(TOP)->mergeTwoLowers<num_states>(new_lower, v.getUpperLength(), *item.getIncomingRegions(),
                                                        item.getBranchLength(), aln, model, cumulative_rate.get(),
                                                        threshold_prob);
    };

    // Points at the stored middle list or at the one computed here. computed_mid is declared at
    // this level because the pointer is used until the end of the method.
    std::unique_ptr<SeqRegions> computed_mid;
    const std::unique_ptr<SeqRegions> *mid = &w.getMidBranchLh();
    if (item.needUpdate()) {
        if (down) {
            // The subtree is first tried halfway: a branch of 4e-4 is merged with 2e-4 towards
            // each end.
            item.getIncomingRegions()->mergeUpperLower<num_states>(computed_mid, 0.5 * length, *w.getPartialLh(TOP),
                                                                   0.5 * length, aln, model, threshold_prob);
        } else {
            compute_new_lower();
            if (!new_lower) return false;
            getPartialLhAtNode(w.getNeighborIndex(TOP))
                ->mergeUpperLower<num_states>(computed_mid, 0.5 * length, *new_lower, 0.5 * length, aln, model,
                                              threshold_prob);
        }
        if (!computed_mid) return false;
        // Once the recomputed middle list no longer differs from the stored one, the effect of the
        // pruning has faded. Clearing the flag lets the walk use stored lists from here on, which
        // saves a merge at each further step; it also keeps mid on the stored list.
        if (w.getMidBranchLh() && !computed_mid->areDiffFrom(w.getMidBranchLh(), seq_length, num_states, *params))
            item.setUpdate(false);
        else
            mid = &computed_mid;
    } else if (!w.getMidBranchLh()) {
        return false;
    }

    const RealNumType cost = calculateSubtreeCost<num_states>(*mid, subtree_regions, subtree_blength);
    ++search.num_priced;
    // Kept even if the branch is dropped below, since the walk hands it to the next items, where
    // it is the value a drop is measured against.
    search.lh_at_branch = cost;
    // An impossible place is a failure even after another impossible one: the lowest double
    // minus the margin is the lowest double again, and without this a path through a region
    // where the subtree cannot hang (a zero-length subtree branch away from its own mutations)
    // would never stop and walk the whole tree.
    if (cost > search.best_seen)
        search.best_seen = cost;
    else if (cost < item.getLhDiff() - params->failure_lh_thresh || cost == MIN_NEGATIVE)
        item.increaseFailureCount();
    // Fitting lengths is costly, so it is done only close to the best middle price. With a margin
    // of 1 and a best of -10, a price of -10.5 is fitted, while -11.5 returns here and the walk
    // may still pass through.
    if (cost < search.best_seen - params->thresh_opt_diff) return true;

    // A promising branch: fit the appending, top and bottom lengths.
    RealNumType appending = estimateBlength<num_states>(*mid, subtree_regions);
    // Going up with the update flag clear, or cleared just now, new_lower may not have been needed
    // so far; the fit needs it as the lower end of the branch.
    if (!down && !new_lower) compute_new_lower();
    const std::unique_ptr<SeqRegions> &lower = down ? w.getPartialLh(TOP) : new_lower;
    const std::unique_ptr<SeqRegions> &upper = down ? item.getIncomingRegions() : getPartialLhAtNode(w.getNeighborIndex(TOP));
    // Starting values for the case that the fit below does not complete.
    RealNumType top = 0.5 * length, bottom = 0.5 * length, adjustment = 0;
    std::unique_ptr<SeqRegions> optimised_mid;
    bool fitted = false;
    if (lower) {
        std::unique_ptr<SeqRegions> new_node_lower, top_regions;
        // The lengths are fitted one after another. The subtree is joined to the lower end at the
        // middle and the top length is fitted against the upper list; then, with that top length,
        // the subtree is joined to the upper end and the bottom length is fitted. The final merge
        // leaves the subtree out, because it is the list against which the subtree is priced.
        lower->mergeTwoLowers<num_states>(new_node_lower, 0.5 * length, *subtree_regions, appending, aln, model,
                                          cumulative_rate.get(), threshold_prob);
        if (new_node_lower) {
            top = estimateBlength<num_states>(upper, new_node_lower);
            upper->mergeUpperLower<num_states>(top_regions, top, *subtree_regions, appending, aln, model,
                                               threshold_prob);
            if (top_regions) {
                bottom = estimateBlength<num_states>(top_regions, lower);
                upper->mergeUpperLower<num_states>(optimised_mid, top, *lower, bottom, aln, model, threshold_prob);
                // The fitted parts need not add up to the old length, and stretching or shrinking
                // the branch changes how well its two ends fit each other. That change is charged
                // to the place. For a length of 4e-4, a top of 3e-4 and a bottom of -1, the total
                // is 3e-4, and the adjustment is the cost at 3e-4 minus the cost at 4e-4.
                const RealNumType total = std::max<RealNumType>(top, 0) + std::max<RealNumType>(bottom, 0);
                if (std::fabs(length - total) > threshold_prob)
                    adjustment = calculateSubtreeCost<num_states>(upper, lower, total) -
                                 calculateSubtreeCost<num_states>(upper, lower, length);
                fitted = true;
            }
        }
    }
    // Some merge gave no list, so the place is judged at the plain middle with the subtree's
    // present length and no adjustment.
    if (!fitted) {
        top = bottom = 0.5 * length;
        appending = subtree_blength;
        adjustment = 0;
    }

    Index candidate(w_index, TOP);
    // Comes after the fit because the test depends on whether top or bottom shrank to zero. It may
    // turn candidate into the root. A refused place leaves lh_at_branch at the middle price and is
    // not recorded as an alternative.
    if (!checkSubtreePlacementTarget(pruned_parent_index, candidate, top, bottom, search)) return true;
    RealNumType value =
        calculateSubtreeCost<num_states>(fitted ? optimised_mid : *mid, subtree_regions, appending) + adjustment;
    // If the fit came out worse than the plain middle, the middle price counts and all three
    // lengths become -1. applySubtreeMove reads that as "no fitted lengths" and looks for the
    // split point itself. For example, a middle price of -12.0 against a fitted -12.4 keeps -12.0
    // and drops the lengths.
    if (cost > value) {
        value = cost;
        top = bottom = appending = -1;
    }
    search.lh_at_branch = value;
    // Recorded whether or not it beats the best, because SPRTA weighs the present place against
    // its rivals; scoreSprta later drops those that ended up too far below the best.
    if (params->compute_sprta) search.alternatives.emplace_back(value, candidate);
    // Strictly better, so among equal places the first one found stays. A new best also clears the
    // failure count of this path, which gives the walk a fresh allowance beyond it.
    if (value > search.best_lh_diff) {
        search.best_node_index = candidate;
        search.best_lh_diff = value;
        search.is_mid_branch = true;
        item.setFailureCount(0);
        search.best_blength = appending;
        search.best_top = top;
        search.best_bottom = bottom;
    }
    return true;
}

// Decides whether a fitted place would really change the tree and is not the same point under
// another name. It returns false for the branches next to the cut and for points that fall into
// the polytomy the subtree already hangs from. It may replace candidate by the root, so callers
// must use candidate and not their own index afterwards.
bool Tree::checkSubtreePlacementTarget(const Index &pruned_parent_index, Index &candidate, RealNumType top,
                                       RealNumType bottom, SubtreeSearch &search) {
    const RealNumType z = params->zero_blength_thresh;
    const NumSeqsType w = candidate.getVectorIndex();
    const NumSeqsType p = pruned_parent_index.getVectorIndex();
    auto parent_of = [this](NumSeqsType x) { return nodes[x].getNeighborIndex(TOP).getVectorIndex(); };
    // The old parent's branch and the sibling's branch merge into one when the subtree is pruned,
    // and hanging it there again gives the same topology.
    if (w == p) return false;
    if (w == nodes[p].getNeighborIndex(other_side(pruned_parent_index.getMiniIndex())).getVectorIndex()) return false;
    // With no length below the new node, the subtree would sit at w itself. The loop climbs from
    // the old parent over branches no longer than z to the top of its polytomy; if that top is w,
    // the subtree would come back to where it is.
    if (bottom <= 0) {
        NumSeqsType x = p;
        while (x != root_vector_index && nodes[x].getUpperLength() <= z) x = parent_of(x);
        if (w == x) return false;
    }
    if (nodes[w].getUpperLength() <= z) return false;
    // With no length above the new node, the place is the upper end of the branch, that is, the
    // parent of w. This is accepted only if all branches from there up to the root are no longer
    // than z, and then it stands for the root. found_root lets the root through once, as many
    // branches may lead to it.
    if (top <= 0) {
        if (search.found_root) return false;
        for (NumSeqsType x = parent_of(w); x != root_vector_index; x = parent_of(x))
            if (nodes[x].getUpperLength() > z) return false;
        candidate = Index(root_vector_index, UNDEFINED);
        search.found_root = true;
    }
    return true;
}

// Moves the split point towards one end by repeated halving, as long as the price of the subtree
// rises. split goes in and comes out as the distance from the end being approached: the upper one
// if towards_upper, else the lower one. best_regions, best_lh and split change together and only
// on a gain, so after a false return the caller still has its own values, and best_regions may
// well be empty.
template <StateType num_states>
bool Tree::refineSubtreeSplitPoint(std::unique_ptr<SeqRegions> &best_regions,
                                   const std::unique_ptr<SeqRegions> &subtree_regions,
                                   const std::unique_ptr<SeqRegions> &upper_regions,
                                   const std::unique_ptr<SeqRegions> &lower_regions, RealNumType &best_lh,
                                   RealNumType blength, RealNumType subtree_blength, RealNumType &split,
                                   bool towards_upper) {
    RealNumType step = 0.5 * split;
    // The first point tried would already be too near the end, so the branch is too short to
    // refine.
    if (min_blength >= step) return false;
    bool improved = false;
    while (true) {
        std::unique_ptr<SeqRegions> point;
        upper_regions->mergeUpperLower<num_states>(point, towards_upper ? step : blength - step, *lower_regions,
                                                   towards_upper ? blength - step : step, aln, model,
                                                   params->threshold_prob);
        const RealNumType value = calculateSubtreeCost<num_states>(point, subtree_regions, subtree_blength);
        // The first point without a gain ends the search. Written as a negation so that a price
        // that is not a number stops it as well.
        if (!(value > best_lh)) break;
        best_lh = value;
        split = step;
        best_regions = std::move(point);
        // With split at 8e-5 and min_blength at 1e-5, the points tried are 4e-5 and 2e-5; the
        // next, 1e-5, is not above the minimum and ends the loop.
        step *= 0.5;
        improved = true;
        if (!(step > min_blength)) break;
    }
    return improved;
}

// Fits the length of the subtree's own branch against a fixed list. blength is both the starting
// point and the result, while best_lh is passed by value, so the better price does not reach the
// caller.
template <StateType num_states>
void Tree::optimizeSubtreeAppendingBlength(const std::unique_ptr<SeqRegions> &regions,
                                           const std::unique_ptr<SeqRegions> &subtree_regions, RealNumType &blength,
                                           bool start_at_min, RealNumType best_lh, RealNumType upper_bound,
                                           RealNumType zero_bound) {
    auto cost = [&](RealNumType length) {
        return calculateSubtreeCost<num_states>(regions, subtree_regions, length);
    };
    // Used when the caller's length is zero or below. The price has to be computed anew, because
    // best_lh belongs to the old length and not to min_blength.
    if (start_at_min) {
        blength = min_blength;
        best_lh = cost(blength);
    }
    fitAppendingBlength(cost, min_blength, blength, best_lh, upper_bound, zero_bound);
}

// Hangs the pruned subtree on the branch above sibling_node, using the subtree's old parent r as
// the new inner node, so no node is created. It relies on pruneSubtree having left the subtree's
// TOP link pointing at r. Only links and lengths change here; the lists of r still describe its
// old place until the caller replaces them.
void Tree::linkSubTreeAbove(PhyloNode &subtree, const Index &subtree_index, const Index &sibling_node_index,
                            PhyloNode &sibling_node, RealNumType top_distance, RealNumType down_distance,
                            RealNumType appending_blength) {
    assert(sibling_node_index.getMiniIndex() == TOP && "sibling_node_index.getMiniIndex() == TOP");
    const NumSeqsType r_index = subtree.getNeighborIndex(TOP).getVectorIndex();
    PhyloNode &r = nodes[r_index];
    // Marks the reused node so that a later visit of improveEntireTree examines it at its new
    // place.
    r.setOutdated(true);
    // Must be read before sibling_node's TOP link is overwritten a few lines below, since it is
    // the only record of the parent and the side on which r has to be attached.
    const Index x_index = sibling_node.getNeighborIndex(TOP);
    nodes[x_index.getVectorIndex()].setNeighborIndex(x_index.getMiniIndex(), Index(r_index, TOP));
    r.setNeighborIndex(TOP, x_index);
    r.setUpperLength(top_distance);
    // The sibling always goes to RIGHT and the subtree to LEFT. The methods that fill the lists of
    // r depend on this: its RIGHT list is what the sibling sees and its LEFT list what the subtree
    // sees.
    sibling_node.setNeighborIndex(TOP, Index(r_index, RIGHT));
    sibling_node.setUpperLength(down_distance);
    r.setNeighborIndex(RIGHT, sibling_node_index);
    subtree.setNeighborIndex(TOP, Index(r_index, LEFT));
    r.setNeighborIndex(LEFT, subtree_index);
    subtree.setUpperLength(appending_blength);
}

// Last step shared by both ways of hanging a subtree on a branch. Before the call, the links and
// lengths must be set and r must have its new TOP and LEFT lists. The remaining lists of r are
// derived from them, and then the change is spread to the rest of the tree.
template <StateType num_states>
void Tree::finishSubTreeConnection(const std::unique_ptr<SeqRegions> &subtree_regions, const Index &subtree_index,
                                   const Index &sibling_node_index,
                                   const std::unique_ptr<SeqRegions> &upper_left_right_regions) {
    const RealNumType threshold_prob = params->threshold_prob;
    const NumSeqsType r_index = nodes[subtree_index.getVectorIndex()].getNeighborIndex(TOP).getVectorIndex();
    PhyloNode &r = nodes[r_index];
    const Index x_index = r.getNeighborIndex(TOP);
    const RealNumType top_distance = r.getUpperLength();
    // Read from the node and not passed in, because updateRegionsPlaceSubTreeAbove may have raised
    // it to min_blength after linking.
    const RealNumType appending_blength = nodes[subtree_index.getVectorIndex()].getUpperLength();
    std::unique_ptr<SeqRegions> right, mid, total;
    // What the sibling sees from above: the upper list joined with the subtree, but not with the
    // sibling itself.
    upper_left_right_regions->mergeUpperLower<num_states>(right, top_distance, *subtree_regions, appending_blength,
                                                          aln, model, threshold_prob);
    r.setPartialLh(RIGHT, std::move(right));
    // Without a lower list mid stays empty, and storing it clears the list left over from r's old
    // place.
    if (r.getPartialLh(TOP))
        upper_left_right_regions->mergeUpperLower<num_states>(mid, 0.5 * top_distance, *r.getPartialLh(TOP),
                                                              0.5 * top_distance, aln, model, threshold_prob);
    r.setMidBranchLh(std::move(mid));
    if (r.getPartialLh(TOP))
        r.computeTotalLhAtNode<num_states>(total, nodes[x_index.getVectorIndex()], aln, model, threshold_prob,
                                           r_index == root_vector_index);
    // A missing lower list of r also ends up here, as total is then never computed. By now the
    // links have changed, so the tree cannot be used further after this exception.
    if (!total || total->empty())
        throw std::logic_error("Problem, None vector when re-placing sample, placing subtree at mid-branch point");
    r.setTotalLh(std::move(total));

    std::stack<Index> node_stack;
    // The change is visible in three directions: down into the sibling, down into the subtree and
    // up through the parent. This comes last because the update starts from the lists of r.
    node_stack.push(sibling_node_index);
    node_stack.push(subtree_index);
    node_stack.push(x_index);
    updatePartialLh<num_states>(node_stack);
}

// Hangs the subtree at a split point whose list the caller already has. best_child_regions is the
// upper list joined with the sibling at that point, which is just what the subtree sees from
// above, so it becomes the LEFT list of r without another merge.
template <StateType num_states>
void Tree::connectSubTree2Branch(const std::unique_ptr<SeqRegions> &subtree_regions, const Index &subtree_index,
                                 PhyloNode &subtree, const Index &sibling_node_index, PhyloNode &sibling_node,
                                 RealNumType top_distance, RealNumType down_distance, RealNumType &best_blength,
                                 std::unique_ptr<SeqRegions> &&best_child_regions,
                                 const std::unique_ptr<SeqRegions> &upper_left_right_regions) {
    linkSubTreeAbove(subtree, subtree_index, sibling_node_index, sibling_node, top_distance, down_distance,
                     best_blength);
    PhyloNode &r = nodes[subtree.getNeighborIndex(TOP).getVectorIndex()];
    r.setPartialLh(LEFT, std::move(best_child_regions));
    std::unique_ptr<SeqRegions> lower;
    // The sibling's lower list may be read after linking, since it depends only on what lies below
    // the sibling.
    sibling_node.getPartialLh(TOP)->mergeTwoLowers<num_states>(lower, down_distance, *subtree_regions, best_blength,
                                                               aln, model, cumulative_rate.get(),
                                                               params->threshold_prob);
    r.setPartialLh(TOP, std::move(lower));
    finishSubTreeConnection<num_states>(subtree_regions, subtree_index, sibling_node_index, upper_left_right_regions);
}

// Does the same job as connectSubTree2Branch but computes the LEFT list itself, and it copes with
// a new lower list that cannot be formed. This matters because down_distance may be -1 here, when
// the subtree is placed at the node itself.
template <StateType num_states>
void Tree::updateRegionsPlaceSubTreeAbove(const std::unique_ptr<SeqRegions> &subtree_regions,
                                          const Index &subtree_index, PhyloNode &subtree,
                                          const Index &selected_node_index, PhyloNode &selected_node,
                                          RealNumType top_distance, RealNumType down_distance,
                                          RealNumType best_length) {
    const RealNumType threshold_prob = params->threshold_prob;
    // The upper list of the selected node's branch, read before the links change: it is the
    // parent's list on the side that R takes over.
    const Index x_index = selected_node.getNeighborIndex(TOP);
    const std::unique_ptr<SeqRegions> &upper = getPartialLhAtNode(x_index);
    linkSubTreeAbove(subtree, subtree_index, selected_node_index, selected_node, top_distance, down_distance,
                     best_length);
    PhyloNode &r = nodes[subtree.getNeighborIndex(TOP).getVectorIndex()];
    const std::unique_ptr<SeqRegions> &selected_lower = selected_node.getPartialLh(TOP);
    std::unique_ptr<SeqRegions> lower;
    selected_lower->mergeTwoLowers<num_states>(lower, down_distance, *subtree_regions, best_length, aln, model,
                                               cumulative_rate.get(), threshold_prob);
    // Two lists that contradict each other cannot be joined with no length between them. Giving
    // the subtree's branch min_blength makes room for the difference, and the new length is
    // written to the node so that finishSubTreeConnection uses it too.
    if (!lower) {
        if (verbose_mode > VB_MAX)
            outWarning("Problem, non lower likelihood while placing subtree -> set best branch length to min length");
        subtree.setUpperLength(min_blength);
        selected_lower->mergeTwoLowers<num_states>(lower, down_distance, *subtree_regions, min_blength, aln, model,
                                                   cumulative_rate.get(), threshold_prob);
    }
    r.setPartialLh(TOP, std::move(lower));
    std::unique_ptr<SeqRegions> left;
    upper->mergeUpperLower<num_states>(left, top_distance, *selected_lower, down_distance, aln, model,
                                       threshold_prob);
    r.setPartialLh(LEFT, std::move(left));
    finishSubTreeConnection<num_states>(subtree_regions, subtree_index, selected_node_index, upper);
}

// Makes the subtree's old parent r the new root, with the old root on its RIGHT side and the
// subtree on its LEFT. sibling_regions and subtree_regions are the lower lists of these two, and
// best_parent_regions is their join at the new root, which becomes the TOP list of r.
template <StateType num_states>
void Tree::connectSubTree2Root(const Index &subtree_index, PhyloNode &subtree,
                               const std::unique_ptr<SeqRegions> &subtree_regions,
                               const std::unique_ptr<SeqRegions> &sibling_regions, const Index &sibling_node_index,
                               PhyloNode &sibling_node, RealNumType best_root_blength, RealNumType best_length,
                               std::unique_ptr<SeqRegions> &&best_parent_regions) {
    assert(sibling_node_index.getMiniIndex() == TOP && "sibling_node_index.getMiniIndex() == TOP");
    const NumSeqsType r_index = subtree.getNeighborIndex(TOP).getVectorIndex();
    PhyloNode &r = nodes[r_index];
    r.setOutdated(true);
    // An UNDEFINED side marks that there is no parent; r's old TOP link would otherwise still lead
    // into the tree.
    r.setNeighborIndex(TOP, Index(r_index, UNDEFINED));
    r.setUpperLength(0);
    sibling_node.setNeighborIndex(TOP, Index(r_index, RIGHT));
    r.setNeighborIndex(RIGHT, sibling_node_index);
    sibling_node.setUpperLength(best_root_blength);
    // With no branch between the old root and the new one, the old root has no point of its own to
    // hold a total or a middle list, and the old ones describe a root that no longer exists.
    if (best_root_blength <= 0) {
        sibling_node.getTotalLh().reset();
        sibling_node.getMidBranchLh().reset();
    }
    subtree.setNeighborIndex(TOP, Index(r_index, LEFT));
    r.setNeighborIndex(LEFT, subtree_index);
    subtree.setUpperLength(best_length);

    r.setPartialLh(TOP, std::move(best_parent_regions));
    // The root has no branch above it, so a middle list left from r's former place must go.
    r.getMidBranchLh().reset();
    std::unique_ptr<SeqRegions> total, left, right;
    if (r.getPartialLh(TOP)) r.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(total, model, -1);
    r.setTotalLh(std::move(total));
    // The lists are crossed: what the subtree on the LEFT sees comes from the old root, and what
    // the old root on the RIGHT sees comes from the subtree, each carried over the other's branch
    // length.
    sibling_regions->computeTotalLhAtRoot<num_states>(left, model, best_root_blength);
    r.setPartialLh(LEFT, std::move(left));
    subtree_regions->computeTotalLhAtRoot<num_states>(right, model, best_length);
    r.setPartialLh(RIGHT, std::move(right));
    if (!r.getTotalLh() && verbose_mode > VB_MAX) outWarning("Problem, None vector when re-placing sample, position root");

    // Set before the update, so that the update already finds r as the root. Only the two children
    // are pushed, as nothing lies above.
    root_vector_index = r_index;
    std::stack<Index> node_stack;
    node_stack.push(sibling_node_index);
    node_stack.push(subtree_index);
    updatePartialLh<num_states>(node_stack);
}

// Settles where exactly around the selected node the subtree goes. Three kinds of places compete:
// a point on a branch below the node, a point on the node's own branch (or a new root above it),
// and the node itself, priced at new_lh. The subtree must already be pruned, because the prices
// use the lists of the tree without it and its old parent is reused.
template <StateType num_states>
void Tree::placeSubTreeAtNode(const Index &selected_node_index, const Index &subtree_index, PhyloNode &subtree,
                              const std::unique_ptr<SeqRegions> &subtree_regions, RealNumType new_branch_length,
                              RealNumType new_lh) {
    const RealNumType threshold_prob = params->threshold_prob;
    const NumSeqsType s_index = selected_node_index.getVectorIndex();
    PhyloNode &selected = nodes[s_index];
    const std::unique_ptr<SeqRegions> &selected_lower = selected.getPartialLh(TOP);
    const bool at_root = s_index == root_vector_index;

    // Points below the selected node, over its descendants with positive branches.
    RealNumType best_child_lh = MIN_NEGATIVE, best_child_split = -1;
    Index best_child_index(0, UNDEFINED);
    std::unique_ptr<SeqRegions> best_child_regions;
    std::stack<NumSeqsType> pending;
    // Children joined by zero-length branches belong to the same polytomy, so the loop looks
    // through them to the first branches that have a length.
    if (selected.isInternal()) {
        pending.push(selected.getNeighborIndex(RIGHT).getVectorIndex());
        pending.push(selected.getNeighborIndex(LEFT).getVectorIndex());
    }
    while (!pending.empty()) {
        const NumSeqsType d_index = pending.top();
        pending.pop();
        PhyloNode &d = nodes[d_index];
        if (d.getUpperLength() <= 0) {
            if (d.isInternal()) {
                pending.push(d.getNeighborIndex(RIGHT).getVectorIndex());
                pending.push(d.getNeighborIndex(LEFT).getVectorIndex());
            }
            continue;
        }
        RealNumType split = 0.5 * d.getUpperLength();
        RealNumType cost = calculateSubtreeCost<num_states>(d.getMidBranchLh(), subtree_regions, new_branch_length);
        // The subtree cannot hang in the middle of this branch, so points nearer its upper end are
        // not tried.
        if (cost == MIN_NEGATIVE) continue;
        std::unique_ptr<SeqRegions> regions;
        bool first = true;
        // Starts in the middle and halves the distance to the upper end, nearest the selected
        // node, while the price rises. A branch of 8e-5 is tried at 4e-5, then 2e-5, and so on
        // until the split is no longer above half_min_blength_mid.
        while (true) {
            if (cost > best_child_lh) {
                best_child_index = Index(d_index, TOP);
                best_child_split = split;
                best_child_lh = cost;
                // The middle list belongs to the tree and is therefore copied; lists computed in
                // this loop are moved. The move leaves regions empty, which does no harm as it is
                // refilled before its next use.
                best_child_regions = first ? std::make_unique<SeqRegions>(d.getMidBranchLh()) : std::move(regions);
            }
            const RealNumType previous = cost;
            split *= 0.5;
            if (half_min_blength_mid >= split) break;
            regions.reset();
            getPartialLhAtNode(d.getNeighborIndex(TOP))
                ->mergeUpperLower<num_states>(regions, split, *d.getPartialLh(TOP), d.getUpperLength() - split, aln,
                                              model, threshold_prob);
            cost = calculateSubtreeCost<num_states>(regions, subtree_regions, new_branch_length);
            first = false;
            if (!(cost > previous)) break;
        }
    }
    // The index keeps its UNDEFINED side if no branch below gave a possible price, and then there
    // is nothing to refine. Otherwise the halving goes on from the best split, and regions, price
    // and split are replaced only on a gain.
    if (best_child_index.getMiniIndex() != UNDEFINED) {
        PhyloNode &e = nodes[best_child_index.getVectorIndex()];
        if (best_child_split <= 0) best_child_split = 0.5 * e.getUpperLength();
        refineSubtreeSplitPoint<num_states>(best_child_regions, subtree_regions,
                                            getPartialLhAtNode(e.getNeighborIndex(TOP)), e.getPartialLh(TOP),
                                            best_child_lh, e.getUpperLength(), new_branch_length, best_child_split,
                                            true);
    }

    // A place on the selected node's own branch, or above it when it is the root.
    RealNumType root_lh = 0;
    RealNumType best_root_blength = -1;
    RealNumType best_parent_lh;
    RealNumType best_parent_split = -1;
    std::unique_ptr<SeqRegions> best_parent_regions;
    if (at_root) {
        // At the root there is no upper list to price against, so whole-tree values are compared
        // and root_lh is taken off afterwards to match the other prices. With root_lh at -1000, a
        // joined list at -1015 and a merge cost of -5, the place is priced at -20.
        root_lh = selected_lower->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base);
        best_root_blength = default_blength;
        const RealNumType merge_lh = selected_lower->mergeTwoLowers<num_states>(
            best_parent_regions, default_blength, *subtree_regions, new_branch_length, aln, model,
            cumulative_rate.get(), threshold_prob, true);
        best_parent_lh =
            (best_parent_regions ? best_parent_regions->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base)
                                 : MIN_NEGATIVE) +
            merge_lh;
        optimizeRootSideBlength<num_states>(subtree_regions, selected_lower, best_parent_regions, best_root_blength,
                                            best_parent_lh, new_branch_length);
        best_parent_lh -= root_lh;
    } else {
        best_parent_lh =
            calculateSubtreeCost<num_states>(selected.getMidBranchLh(), subtree_regions, new_branch_length);
        // Measured from the lower end, unlike best_child_split, because here the selected node is
        // at the bottom of the branch and the search moves towards it.
        best_parent_split = 0.5 * selected.getUpperLength();
        refineSubtreeSplitPoint<num_states>(best_parent_regions, subtree_regions,
                                            getPartialLhAtNode(selected.getNeighborIndex(TOP)), selected_lower,
                                            best_parent_lh, selected.getUpperLength(), new_branch_length,
                                            best_parent_split, false);
        // The list is still empty if refining brought no gain; the middle point is then the best
        // one and its stored list is copied, since the tree keeps its own.
        if (!best_parent_regions && selected.getMidBranchLh())
            best_parent_regions = std::make_unique<SeqRegions>(selected.getMidBranchLh());
    }

    // Ties go to the child branch.
    if (best_parent_lh <= best_child_lh && best_child_lh >= new_lh) {
        assert(best_child_index.getMiniIndex() != UNDEFINED && "best_child_index.getMiniIndex() != UNDEFINED");
        PhyloNode &e = nodes[best_child_index.getVectorIndex()];
        // A length of zero or below cannot serve as a starting point, so the fit then begins at
        // min_blength.
        RealNumType appending = new_branch_length;
        optimizeSubtreeAppendingBlength<num_states>(best_child_regions, subtree_regions, appending,
                                                    new_branch_length <= 0, best_child_lh, max_blength,
                                                    double_min_blength);
        const RealNumType child_length = e.getUpperLength();
        // The split is the distance from the upper end: on a branch of 6e-4 with a split of
        // 1.5e-4, the new node gets 1.5e-4 above it and the child keeps 4.5e-4.
        connectSubTree2Branch<num_states>(subtree_regions, subtree_index, subtree, best_child_index, e,
                                          best_child_split, child_length - best_child_split, appending,
                                          std::move(best_child_regions), getPartialLhAtNode(e.getNeighborIndex(TOP)));
        return;
    }
    if (best_parent_lh <= new_lh) {
        // Nothing near beats the search's own price: the subtree goes to the node itself.
        best_parent_lh = new_lh;
        best_root_blength = -1;
        // A split of -1 is the sign, read further down, that the subtree goes to the node and not
        // to a point on its branch. The list must match that choice: the join without any root
        // branch length at the root, or else a copy of the node's total list.
        best_parent_split = -1;
        best_parent_regions.reset();
        if (at_root)
            selected_lower->mergeTwoLowers<num_states>(best_parent_regions, -1, *subtree_regions, new_branch_length,
                                                       aln, model, cumulative_rate.get(), threshold_prob);
        else if (selected.getTotalLh())
            best_parent_regions = std::make_unique<SeqRegions>(selected.getTotalLh());
    }
    RealNumType best_length = new_branch_length;
    if (at_root) {
        // Goes back to the whole-tree scale by undoing the subtraction above, because the root fit
        // compares absolute values.
        RealNumType best_root_lh = best_parent_lh + root_lh;
        optimizeRootAppendingBlength<num_states>(subtree_regions, selected_lower, best_parent_regions, best_length,
                                                 best_root_lh, best_root_blength, double_min_blength,
                                                 new_branch_length <= 0);
        connectSubTree2Root<num_states>(subtree_index, subtree, subtree_regions, selected_lower, selected_node_index,
                                        selected, best_root_blength, best_length, std::move(best_parent_regions));
        return;
    }
    optimizeSubtreeAppendingBlength<num_states>(best_parent_regions, subtree_regions, best_length,
                                                new_branch_length <= 0, best_parent_lh, 10 * new_branch_length,
                                                double_min_blength);
    const RealNumType selected_length = selected.getUpperLength();
    RealNumType top_distance, down_distance;
    // The new node takes the selected node's place and its whole branch, leaving the selected node
    // below it with -1, meaning no length. Its total and middle lists are dropped because it no
    // longer has a branch of its own.
    if (best_parent_split <= 0) {
        selected.getTotalLh().reset();
        selected.getMidBranchLh().reset();
        top_distance = selected_length;
        down_distance = -1;
    } else {
        // The split counts from the lower end here: a branch of 6e-4 with a split of 2e-4 becomes
        // 4e-4 above the new node and 2e-4 below it.
        top_distance = selected_length - best_parent_split;
        down_distance = best_parent_split;
    }
    updateRegionsPlaceSubTreeAbove<num_states>(subtree_regions, subtree_index, subtree, selected_node_index, selected,
                                               top_distance, down_distance, best_length);
}

// Estimates the length of the branch above node again and prices it, without writing to the node.
// best_lh must come in as the price at the present length. If the new length prices worse, the old
// length and price are kept; if neither length is positive, the price stays as it was and no
// change is reported.
template <StateType num_states>
void Tree::reestimateSubtreeBlength(PhyloNode &node, RealNumType &best_blength, RealNumType &best_lh,
                                    bool &blength_changed, const std::unique_ptr<SeqRegions> &upper_regions,
                                    const std::unique_ptr<SeqRegions> &lower_regions) {
    const RealNumType old_lh = best_lh;
    const RealNumType new_blength = estimateBlength<num_states>(upper_regions, lower_regions);
    best_blength = new_blength;
    const RealNumType length = node.getUpperLength();
    if (!(new_blength > 0) && !(length > 0)) return;
    const RealNumType new_lh = calculateSubtreeCost<num_states>(upper_regions, lower_regions, new_blength);
    if (new_lh < old_lh) {
        best_blength = length;
        best_lh = old_lh;
        return;
    }
    best_lh = new_lh;
    // Changes of up to a tenth of the new length are not reported, which spares an update of the
    // tree: from 1.05e-4 to 1e-4 is ignored, from 1.2e-4 to 1e-4 is reported. A switch between
    // zero and a positive length always is. best_blength still holds the new value, and the search
    // uses it.
    if (!(new_blength > 0 && length > 0 && std::fabs(new_blength - length) <= 0.1 * new_blength))
        blength_changed = true;
}

// Takes the subtree out by joining its sibling to the grandparent. The subtree keeps its TOP link
// to its old parent, which no longer belongs to the tree but waits to be reused as the new inner
// node, so a call that hangs the subtree again has to follow.
template <StateType num_states>
void Tree::pruneSubtree(NumSeqsType node_index) {
    const Index parent_index = nodes[node_index].getNeighborIndex(TOP);
    const NumSeqsType parent = parent_index.getVectorIndex();
    const NumSeqsType sibling = nodes[parent].getNeighborIndex(other_side(parent_index.getMiniIndex())).getVectorIndex();
    PhyloNode &s = nodes[sibling];
    std::stack<Index> node_stack;
    if (parent != root_vector_index) {
        const Index grand_index = nodes[parent].getNeighborIndex(TOP);
        nodes[grand_index.getVectorIndex()].setNeighborIndex(grand_index.getMiniIndex(), Index(sibling, TOP));
        s.setNeighborIndex(TOP, grand_index);
        const RealNumType parent_length = nodes[parent].getUpperLength();
        // Joins the two lengths by the rule the walk used: 0 and 3e-4 give 3e-4, 2e-4 and 3e-4
        // give 5e-4, and if the parent has no length the sibling's stays as it is.
        if (s.getUpperLength() <= 0)
            s.setUpperLength(parent_length);
        else if (parent_length > 0)
            s.setUpperLength(s.getUpperLength() + parent_length);
        // Both ends of the joined branch have changed: the sibling sees a different upper side,
        // and the grandparent no longer has the subtree below it.
        node_stack.push(Index(sibling, TOP));
        node_stack.push(grand_index);
    } else {
        // The parent was the root, so the sibling takes over that role and loses its parent link,
        // its length and its middle list.
        root_vector_index = sibling;
        s.setNeighborIndex(TOP, Index(sibling, UNDEFINED));
        s.getMidBranchLh().reset();
        s.setUpperLength(0);
        std::unique_ptr<SeqRegions> total;
        s.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(total, model, -1);
        s.setTotalLh(std::move(total));
        // A leaf as the root has no children whose lists depend on it.
        if (!s.isInternal()) return;
        const Index left_index = s.getNeighborIndex(LEFT), right_index = s.getNeighborIndex(RIGHT);
        PhyloNode &left = nodes[left_index.getVectorIndex()];
        PhyloNode &right = nodes[right_index.getVectorIndex()];
        std::unique_ptr<SeqRegions> for_right, for_left;
        // Each child of the new root sees only the other one through the root, hence the crossed
        // lists.
        left.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(for_right, model, left.getUpperLength());
        right.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(for_left, model, right.getUpperLength());
        s.setPartialLh(RIGHT, std::move(for_right));
        s.setPartialLh(LEFT, std::move(for_left));
        node_stack.push(right_index);
        node_stack.push(left_index);
    }
    updatePartialLh<num_states>(node_stack);
}

// Filters out targets that would rebuild the topology already there. It must be asked before
// pruning, since it looks at the links of the old parent.
bool Tree::isWorthMoving(NumSeqsType node_index, const SubtreeSearch &search) const {
    const NumSeqsType parent = nodes[node_index].getNeighborIndex(TOP).getVectorIndex();
    const NumSeqsType target = search.best_node_index.getVectorIndex();
    if (target == parent) {
        if (verbose_mode > VB_MAX) std::cout << "Strange, re-placement is at same node" << std::endl;
        return false;
    }
    // A point on the branch of either child of the old parent, the sibling or the subtree itself,
    // leaves the tree as it is.
    const PhyloNode &p = nodes[parent];
    if ((target == p.getNeighborIndex(LEFT).getVectorIndex() || target == p.getNeighborIndex(RIGHT).getVectorIndex()) &&
        search.is_mid_branch) {
        if (verbose_mode > VB_MAX) std::cout << "Re-placement is above sibling node" << std::endl;
        return false;
    }
    // With both branches longer than zero, target and old parent are distinct points and neither
    // stands for a larger polytomy.
    if (nodes[target].getUpperLength() > 0 && p.getUpperLength() > 0) return true;
    // The top of a chain of zero-length branches stands for the whole polytomy.
    auto chain_top = [this](NumSeqsType x) {
        while (x != root_vector_index && nodes[x].getUpperLength() <= 0)
            x = nodes[x].getNeighborIndex(TOP).getVectorIndex();
        return x;
    };
    NumSeqsType target_top = target;
    if (nodes[target].getUpperLength() <= 0) {
        target_top = chain_top(target);
        if (target_top != target && verbose_mode > VB_MAX)
            std::cout << "Strange, placement node not at top of polytomy" << std::endl;
    }
    const NumSeqsType parent_top = p.getUpperLength() <= 0 ? chain_top(parent) : parent;
    // Placing the subtree at a node of the polytomy it already hangs from changes nothing,
    // whichever of its nodes is named. A point in the middle of a branch is outside that polytomy,
    // so it still counts as a move.
    return !(target_top == parent_top && !search.is_mid_branch);
}

// Carries out the move that the search found: prune first, then hang the subtree at the target.
// The order matters because the target's upper list and length are read from the tree after
// pruning, and pruning may change both.
template <StateType num_states>
void Tree::applySubtreeMove(NumSeqsType node_index, SubtreeSearch &search) {
    PhyloNode &node = nodes[node_index];
    const Index subtree_index(node_index, TOP);
    // improveEntireTree skips a node once this count is above 5, which keeps a subtree from being
    // moved back and forth without end.
    node.setSPRCount(static_cast<uint8_t>(node.getSPRCount() + 1));
    pruneSubtree<num_states>(node_index);
    const std::unique_ptr<SeqRegions> &subtree_regions = node.getPartialLh(TOP);
    const NumSeqsType target = search.best_node_index.getVectorIndex();
    // Compared after pruning, because pruning may have made the target the root. The root has no
    // branch to split, so it is handled as a node even if the search named a point on a branch.
    if (!search.is_mid_branch || target == root_vector_index) {
        placeSubTreeAtNode<num_states>(Index(target, TOP), subtree_index, node, subtree_regions,
                                       search.subtree_blength, search.best_lh_diff);
        return;
    }
    PhyloNode &t = nodes[target];
    const Index target_index(target, TOP);
    const std::unique_ptr<SeqRegions> &upper = getPartialLhAtNode(t.getNeighborIndex(TOP));
    const std::unique_ptr<SeqRegions> &lower = t.getPartialLh(TOP);
    const RealNumType target_length = t.getUpperLength();
    // All three at -1 means that the plain middle was better than the fit, and the split is then
    // searched below. Otherwise the fitted lengths are used as they are, and the list at the new
    // node is rebuilt from them.
    if (search.best_top != -1 || search.best_bottom != -1 || search.best_blength != -1) {
        std::unique_ptr<SeqRegions> mid;
        upper->mergeUpperLower<num_states>(mid, search.best_top, *lower, search.best_bottom, aln, model,
                                           params->threshold_prob);
        RealNumType appending = search.best_blength;
        connectSubTree2Branch<num_states>(subtree_regions, subtree_index, node, target_index, t, search.best_top,
                                          search.best_bottom, appending, std::move(mid), upper);
        return;
    }
    RealNumType best_lh = search.best_lh_diff;
    RealNumType split = 0.5 * target_length;
    std::unique_ptr<SeqRegions> regions;
    // First tries points nearer the upper end and, only if none is better than the middle, points
    // nearer the lower end. The second call measures from below, so its result is turned round: on
    // a branch of 6e-4, 1.5e-4 from the bottom gives a split of 4.5e-4.
    if (!refineSubtreeSplitPoint<num_states>(regions, subtree_regions, upper, lower, best_lh, target_length,
                                             search.subtree_blength, split, true)) {
        RealNumType from_bottom = 0.5 * target_length;
        if (refineSubtreeSplitPoint<num_states>(regions, subtree_regions, upper, lower, best_lh, target_length,
                                                search.subtree_blength, from_bottom, false))
            split = target_length - from_bottom;
    }
    // Neither direction brought a gain, so the split stays in the middle and the stored middle
    // list is copied.
    if (!regions && t.getMidBranchLh()) regions = std::make_unique<SeqRegions>(t.getMidBranchLh());
    RealNumType appending = search.subtree_blength;
    optimizeSubtreeAppendingBlength<num_states>(regions, subtree_regions, appending, appending <= 0, best_lh,
                                                max_blength, double_min_blength);
    connectSubTree2Branch<num_states>(subtree_regions, subtree_index, node, target_index, t, split,
                                      target_length - split, appending, std::move(regions), upper);
}

// One pass over the tree from the root down, looking at nodes that are marked outdated. Each such
// node below the root has its branch length estimated again where allowed, then its subtree is
// searched for a better place and perhaps moved. Returns the sum of the gains found by the
// searches, which the caller uses to decide whether another pass is worthwhile.
template <StateType num_states>
RealNumType Tree::improveEntireTree(TreeSearchType tree_search_type, bool short_range_search) {
    assert(aln && "aln");
    assert(model && "model");
    assert(cumulative_rate && "cumulative_rate");
    assert(nodes.size() > 0 && "nodes.size() > 0");
    const bool sprta = params->compute_sprta;
    const bool sprta_zero = sprta && params->sprta_zero_branch;
    const RealNumType thresh = short_range_search ? params->SPR_thresh_short_search : params->SPR_thresh;
    RealNumType total_improvement = 0;
    NumSeqsType num_examined = 0, last_reported = 0;
    std::stack<Index> pending;
    pending.push(Index(root_vector_index, TOP));
    while (!pending.empty()) {
        const Index index = pending.top();
        pending.pop();
        assert(index.getMiniIndex() == TOP && "index.getMiniIndex() == TOP");
        const NumSeqsType node_index = index.getVectorIndex();
        PhyloNode &node = nodes[node_index];
        if (node.isInternal()) {
            // The children are pushed before the node is handled, so they are still visited if the
            // node is moved to another part of the tree.
            pending.push(node.getNeighborIndex(RIGHT));
            pending.push(node.getNeighborIndex(LEFT));
        }
        if (!node.isOutdated() || node.getSPRCount() > 5) continue;
        // Cleared before the work, so that marks set by a move in this pass remain for a later
        // visit.
        node.setOutdated(false);
        RealNumType improvement = 0;
        if (node_index != root_vector_index) {
            const std::unique_ptr<SeqRegions> &upper = getPartialLhAtNode(node.getNeighborIndex(TOP));
            const std::unique_ptr<SeqRegions> &lower = node.getPartialLh(TOP);
            RealNumType best_blength = node.getUpperLength();
            RealNumType current_lh = calculateSubtreeCost<num_states>(upper, lower, best_blength);
            bool blength_changed = false;
            // Only a poorly fitting branch is estimated again, except when SPRTA also scores
            // zero-length branches, which then needs the estimate at each visited node.
            if (!fixed_blengths && (current_lh < thresh || sprta_zero))
                reestimateSubtreeBlength<num_states>(node, best_blength, current_lh, blength_changed, upper, lower);
            // A node on a branch without length is searched only if it fits poorly, or if SPRTA
            // wants zero-length branches scored. A FAST search ignores the poor fit, as it never
            // moves anything.
            const bool searched =
                (tree_search_type != FAST_TREE_SEARCH && current_lh < thresh) || best_blength > 0 || sprta_zero;
            bool moved = false;
            if (searched) {
                SubtreeSearch search;
                seekSubTreePlacement<num_states>(index, lower, best_blength, short_range_search, current_lh, search);
                // Must follow the search, which starts by replacing the whole record and would
                // wipe out a length set earlier.
                search.subtree_blength = best_blength;
                // Scored before any move, while the alternatives and the present place still refer
                // to the same tree.
                if (sprta) scoreSprta(node_index, current_lh, search);
                // The best price starts at that of the present place and only rises, so a value
                // this low means that even the present place is nearly impossible.
                if (search.best_lh_diff < -1e50)
                    throw std::logic_error("Likelihood cost is very heavy, this might mean that the reference used "
                                           "is not the same used to generate the input FERROW file");
                // The gain has to exceed a margin. With a thresh of -1 and a present price of -10,
                // a best of -8.5 passes because -9.5 is above -10, while -9.2 does not, because
                // -10.2 is below it.
                if (tree_search_type != FAST_TREE_SEARCH && search.best_lh_diff + thresh > current_lh &&
                    isWorthMoving(node_index, search)) {
                    if (verbose_mode == VB_DEBUG)
                        std::cout << "In improveSubTree() found SPR move with improvement "
                                  << search.best_lh_diff - current_lh << std::endl
                                  << "Tree log likelihood: " << std::setprecision(10) << computeLh() << std::endl;
                    applySubtreeMove<num_states>(node_index, search);
                    improvement = search.best_lh_diff - current_lh;
                    moved = true;
                }
            }
            // A move sets the lengths around the subtree itself, so the new estimate is written
            // only if the subtree stays where it is.
            if (!moved && blength_changed) setBlengthAndUpdatePartialLh<num_states>(node, index, best_blength);
        }
        total_improvement += improvement;
        ++num_examined;
        if (verbose_mode > VB_MIN && tree_search_type != FAST_TREE_SEARCH && num_examined - last_reported >= 1000) {
            std::cout << "Processed topology for " << num_examined << " nodes." << std::endl;
            last_reported = num_examined;
        }
    }
    return total_improvement;
}

// Turns prices into a support between 0 and 1: the share of the present place in the sum of the
// likelihoods of itself and its alternatives. With the present place at -10 and one alternative at
// -12, the shares are 1 / (1 + e^-2), about 0.88, and about 0.12.
void Tree::scoreSprta(NumSeqsType node_index, RealNumType current_lh, SubtreeSearch &search) {
    std::vector<AltBranch> &alternatives = search.alternatives;
    const RealNumType bound = search.best_lh_diff - params->thresh_opt_diff;
    // Alternatives were recorded while the best price was still rising, so those now too far below
    // the final best are removed here.
    alternatives.erase(std::remove_if(alternatives.begin(), alternatives.end(),
                                      [bound](const AltBranch &a) { return a.lh < bound; }),
                       alternatives.end());
    if (node_index >= sprta_scores.size()) sprta_scores.resize(nodes.size(), -1);
    const bool other_places = params->sprta_other_places;
    if (other_places && node_index >= sprta_alt_branches.size()) sprta_alt_branches.resize(nodes.size());
    // Emptied before the early return below, so that places from an earlier pass do not remain.
    if (other_places) sprta_alt_branches[node_index].clear();
    // Without rivals the present place gets full support.
    if (alternatives.empty()) {
        sprta_scores[node_index] = 1;
        return;
    }
    // Shifted by the largest value so that no term overflows or vanishes entirely.
    RealNumType largest = current_lh;
    for (const AltBranch &a : alternatives) largest = std::max(largest, a.lh);
    RealNumType total = std::exp(current_lh - largest);
    for (const AltBranch &a : alternatives) total += std::exp(a.lh - largest);
    sprta_scores[node_index] = std::exp(current_lh - largest) / total;
    if (!other_places) return;
    for (const AltBranch &a : alternatives) {
        const RealNumType support = std::exp(a.lh - largest) / total;
        if (support >= params->min_sup_alt) sprta_alt_branches[node_index].emplace_back(support, a.branch_index);
    }
}

// Repeats passes of improveEntireTree until the gain becomes small. Each traversal begins with
// fresh marks and, unless the lengths are fixed, with new branch lengths; after its first pass up
// to 20 more follow, ending with the first that gains less than stop_search_thresh.
template <StateType num_states>
void Tree::optimizeTreeTopology(TreeSearchType tree_search_type, bool short_range_search) {
    assert(aln->ref_seq.size() > 0 && "aln->ref_seq.size() > 0");
    assert(nodes.size() > 0 && "nodes.size() > 0");
    const auto start = std::chrono::steady_clock::now();
    const int num_traversals = short_range_search ? 1 : params->num_tree_traversal;
    for (int traversal = 0; traversal < num_traversals; ++traversal) {
        if (!fixed_blengths) {
            resetSPRFlags(true, true);
            optimizeBranch(std::cout);
        }
        resetSPRFlags(true, true);
        // SPRTA needs a score for nodes of the input tree too, so with it the marks stay and a
        // NORMAL search looks at them all.
        if (!params->compute_sprta && tree_search_type == NORMAL_TREE_SEARCH)
            for (NumSeqsType i = 0; i < num_input_tree_nodes && i < nodes.size(); ++i) nodes[i].setOutdated(false);
        // A NORMAL search starts with the nodes added since the input tree was read.
        RealNumType improvement = improveEntireTree<num_states>(tree_search_type, short_range_search);
        // A FAST search moves nothing, so one pass is enough to fill the SPRTA scores.
        if (tree_search_type == FAST_TREE_SEARCH) break;
        // Leaves the outer loop as well, so further traversals are skipped once a first pass gains
        // too little.
        if (improvement < params->stop_search_thresh) {
            if (verbose_mode > VB_MAX) std::cout << "Small improvement, stopping topological search." << std::endl;
            break;
        }
        for (int pass = 1; pass <= 20; ++pass) {
            resetSPRFlags(false, false);
            improvement = improveEntireTree<num_states>(tree_search_type, short_range_search);
            if (verbose_mode > VB_MAX)
                std::cout << "Tree was improved by " << convertDoubleToString(improvement) << " at subround " << pass
                          << std::endl
                          << "Tree log likelihood: " << std::setprecision(10) << computeLh() << std::endl;
            if (improvement < params->stop_search_thresh) break;
        }
    }
    if (verbose_mode > VB_MED) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::cout << " - Time spent on" << (short_range_search ? " a shallow search for" : "")
                  << " optimizing the tree topology: " << std::setprecision(3) << elapsed.count() << std::endl;
    }
}

// Entry point of the search: checks the input, runs the shallow and then the deep search, and
// refreshes the likelihoods at the end. A FAST search keeps the topology and goes through the tree
// only if SPRTA scores are wanted.
template <StateType num_states>
void Tree::applySPRTemplate(TreeSearchType tree_search_type, bool shallow_tree_search, std::ostream &out_stream) {
    assert(cumulative_base.size() > 0 && "cumulative_base.size() > 0");
    assert(nodes.size() > 0 && "nodes.size() > 0");
    if (tree_search_type == UNKNOWN_TREE_SEARCH) throw std::invalid_argument("Unknown tree search type!");
    CoutRedirect redirect(out_stream);
    if (aln->attached_trees.find(this) == aln->attached_trees.end()) changeAln(aln);
    // Identical samples only: a lone leaf has no branch to move.
    if (!nodes[root_vector_index].isInternal()) return;
    if (params->compute_sprta) {
        // New entries are filled with -1, which marks a node that has no score, for instance
        // because it was never searched.
        sprta_scores.resize(nodes.size(), -1);
        if (params->sprta_other_places) sprta_alt_branches.resize(nodes.size());
    }
    if (tree_search_type != FAST_TREE_SEARCH) {
        if (fixed_blengths) {
            if (verbose_mode > VB_QUIET)
                outWarning("Disable the option to keep the branch lengths fixed because we are now performing tree "
                           "search.");
            // The change outlasts this call, as fixed_blengths belongs to the tree and is not set
            // back.
            fixed_blengths = false;
        }
        if (shallow_tree_search) {
            if (verbose_mode > VB_MIN) std::cout << "Applying a shallow tree search" << std::endl;
            // Runs before the deep search with the tighter short-range settings and a single
            // traversal, so the deep search starts from its result.
            optimizeTreeTopology<num_states>(tree_search_type, true);
            if (verbose_mode >= VB_DEBUG) writeDebugTree("_shallow_search.treefile");
        }
        if (verbose_mode > VB_MAX)
            std::cout << "Tree log likelihood (before a deeper tree search): " << std::setprecision(10)
                      << computeLh() << std::endl;
        if (verbose_mode >= VB_MED) {
            std::string name = getTreeSearchStr(tree_search_type);
            for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            std::cout << "Applying a(n) " << name << " tree search" << std::endl;
            if (tree_search_type == NORMAL_TREE_SEARCH && params->compute_sprta)
                outWarning("When computing SPRTA, a NORMAL tree search will act as an EXHAUSTIVE tree search - "
                           "considering applying SPRs at all nodes in the tree. If one wants to keep the topology "
                           "unchanged, please use a FAST tree search.");
        }
        optimizeTreeTopology<num_states>(tree_search_type, false);
    } else {
        if (verbose_mode > VB_MIN) std::cout << "No tree search is invoked." << std::endl;
        if (verbose_mode > VB_MAX)
            std::cout << "Tree log likelihood (before a deeper tree search): " << std::setprecision(10)
                      << computeLh() << std::endl;
        // Passes the FAST type on, so that improveEntireTree computes the scores but makes no
        // move.
        if (params->compute_sprta) optimizeTreeTopology<num_states>(FAST_TREE_SEARCH, false);
    }
    refreshAllLhs<num_states>(false);
    if (verbose_mode > VB_MAX) {
        std::cout << "Tree log likelihood (after the deeper tree search (if any)): " << std::setprecision(10)
                  << computeLh() << std::endl;
        writeDebugTree("_topo.treefile");
    }
}

// The templates are defined in this source file, so other files can link only against the versions
// instantiated here. A template called from elsewhere has to be on this list.
#define VERRIN_SPR_INSTANCES(N)                                                                                       \
    template void Tree::applySPRTemplate<N>(TreeSearchType, bool, std::ostream &);                                     \
    template RealNumType Tree::improveEntireTree<N>(TreeSearchType, bool);                                             \
    template void Tree::seekSubTreePlacement<N>(const Index &, const std::unique_ptr<SeqRegions> &, RealNumType, bool, \
                                                RealNumType, SubtreeSearch &);                                    \
    template void Tree::placeSubTreeAtNode<N>(const Index &, const Index &, PhyloNode &,                                \
                                              const std::unique_ptr<SeqRegions> &, RealNumType, RealNumType);

// One line for each supported num_states; using another number of states without adding it here
// fails at link time.
VERRIN_SPR_INSTANCES(4)
VERRIN_SPR_INSTANCES(20)

} // namespace verrin

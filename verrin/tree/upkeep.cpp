// Keeping the tree's sparse lists current: the subtree placement cost, the incremental
// propagation after a local change, the repair of zero-length branches, the full refresh,
// the re-estimation of the model from the tree and the tree log-likelihood.
#include <cassert>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "verrin/tree/tree.h"

namespace verrin {

// Multiplies in the factor for seq1_state above and seq2_state below. If the upper state was
// observed across the root, two paths are added: the root had seq1_state and it changed on the way
// down, or the root had seq2_state and the change lies on the other side, over u. With u = 0.001,
// total_blength = 0.002, both rates 0.3, F = 0.3 and both diagonals -1, this gives 0.0005994 +
// 0.0002994 = 0.0008988.
void Tree::calculateSubtreeCost_R_ACGT(const SeqRegion &seq1_region, RealNumType total_blength, StateType seq1_state,
                                       StateType seq2_state, RealNumType &total_factor) const {
    const RealNumType *Q = model->mutation_mat;
    // Offsets of the matrix rows, so row[a] + b addresses the entry for a change from a to b.
    const uint16_t *row = model->row_index;
    const RealNumType u = seq1_region.obs_length_to_node;
    if (seq1_region.obs_length_to_root >= 0) {
        const RealNumType F = model->freqi_freqj_qij[row[seq2_state] + seq1_state];
        // Without a length below the root the first path is impossible, and just the change over u
        // remains.
        if (total_blength > 0)
            total_factor *= total_blength * Q[row[seq1_state] + seq2_state] *
                                (u * model->diagonal_mut_mat[seq1_state] + 1) +
                            (total_blength * model->diagonal_mut_mat[seq2_state] + 1) * u * F;
        else
            total_factor *= u * F;
    } else {
        // A change of state along a path of no length is impossible: the factor becomes 0
        // and the caller's underflow test reports it.
        total_factor *= total_blength > 0 ? total_blength * Q[row[seq1_state] + seq2_state] : 0;
    }
}

// Prices an unchanged state by the first-order logarithm of staying: length 0.01 and diagonal rate
// -0.9 add -0.009. It goes to the log sum directly and leaves the product alone.
void Tree::calculateSubtreeCost_identicalACGT(const SeqRegion &seq1_region, RealNumType total_blength,
                                              RealNumType &lh_cost) const {
    // The caller's length starts at the root in this case, so the stretch from the observation to
    // the root is added here.
    if (seq1_region.obs_length_to_root >= 0) total_blength += seq1_region.obs_length_to_node;
    if (total_blength > 0) lh_cost += total_blength * model->diagonal_mut_mat[seq1_region.type];
}

// The caller has already turned a reference entry below into its letter, so the formula for two
// different states serves unchanged.
void Tree::calculateSubtreeCost_ACGT_RACGT(const SeqRegion &seq1_region, RealNumType total_blength,
                                           StateType seq1_state, StateType seq2_state,
                                           RealNumType &total_factor) const {
    calculateSubtreeCost_R_ACGT(seq1_region, total_blength, seq1_state, seq2_state, total_factor);
}

// Log-likelihood score of hanging child_regions below parent_regions at distance blength; larger
// is better. It walks both lists in step, multiplies the factors of the differing sites into
// total_factor and adds logarithms to lh_cost. MIN_NEGATIVE means no upper list or an impossible
// placement. fixZeroBlength compares these scores to choose a length.
template <StateType num_states>
RealNumType Tree::calculateSubtreeCost(const std::unique_ptr<SeqRegions> &parent_regions,
                                       const std::unique_ptr<SeqRegions> &child_regions, RealNumType blength) const {
    if (!parent_regions) return MIN_NEGATIVE;
    assert(child_regions);
    const SeqRegions &upper = *parent_regions;
    const SeqRegions &lower = *child_regions;
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    const RealNumType *Q = model->mutation_mat;
    const RealNumType *pi = model->root_freqs;
    // A negative length means "none" and must not shorten an observed length it is added to.
    const RealNumType positive_blength = blength > 0 ? blength : 0;
    // The reference runs are priced at once: a normalised matrix loses about one unit of
    // rate per site and unit of length.
    RealNumType lh_cost = blength > 0 ? -blength * seq_length : 0;
    RealNumType total_factor = 1;

    // Lower array seen from state j across h.
    auto lower_at = [&](StateType j, const SeqRegion &r2, RealNumType h) {
        // First-order transition: the value at j itself plus h times the rates from j into each
        // state, weighted by the array. If only j has weight 1, its diagonal rate is -1 and h =
        // 0.01, the result is 0.99.
        RealNumType value = r2.getLH(j);
        if (h > 0) {
            RealNumType sum = 0;
            for (StateType k = 0; k < num_states; ++k) sum += Q[j * num_states + k] * r2.getLH(k);
            value += h * sum;
        }
        return value;
    };
    // Certain upper state v against a lower array: seen from the root side when observed.
    auto state_against_array = [&](StateType v, const SeqRegion &r1, const SeqRegion &r2, RealNumType h) {
        // Otherwise the root state j is unknown, so the sum runs over all of them, weighted by pi
        // and by the chance of showing v after u. Dividing by pi[v] makes it conditional on the
        // observation: with u = 0 it shrinks to lower_at(v, r2, h).
        if (r1.obs_length_to_root < 0) return lower_at(v, r2, h);
        const RealNumType u = r1.obs_length_to_node;
        RealNumType sum = 0;
        for (StateType j = 0; j < num_states; ++j)
            sum += lower_at(j, r2, h) * pi[j] * (u * Q[j * num_states + v] + (j == v ? 1 : 0));
        return sum / pi[v];
    };

    PositionType pos = 0, end_pos = 0;
    size_t i1 = 0, i2 = 0;
    while (pos < seq_length) {
        // Sets end_pos to the last site of the stretch on which both lists keep one entry and
        // moves i1 and i2 to those entries.
        SeqRegions::getNextSharedSegment(pos, upper, lower, i1, i2, end_pos);
        assert(upper.size() > i1 && "seq1_region.size() > i1");
        assert(lower.size() > i2 && "seq2_region.size() > i2");
        const SeqRegion &r1 = upper[i1];
        const SeqRegion &r2 = lower[i2];
        // Advanced before the tests below, because their continue would otherwise repeat this
        // segment forever.
        pos = end_pos + 1;
        // An N entry carries no information, so it contributes a factor of 1.
        if (r1.type == TYPE_N || r2.type == TYPE_N) continue;

        // h is the length from the observation, or from the root if the observation lies across
        // it, down to the child. With obs_length_to_root = 0.001 and blength = 0.003 it is 0.004;
        // the part above the root is left to the formulas, which treat it separately.
        RealNumType h = blength;
        if (r1.obs_length_to_root >= 0)
            h = r1.obs_length_to_root + positive_blength;
        else if (r1.obs_length_to_node >= 0)
            h = r1.obs_length_to_node + positive_blength;
        // The clamp keeps a "no length" of -1 out of the sum: -1 with 0.002 below gives 0.002 and
        // not -0.998.
        if (r2.obs_length_to_node >= 0) h = std::max(h, 0.0) + r2.obs_length_to_node;
        const StateType r = aln->ref_seq[end_pos];

        if (r1.type == TYPE_R) {
            // Nothing to add: the starting value of lh_cost covers the reference runs.
            if (r2.type == TYPE_R) continue;
            if (r2.type == TYPE_O)
                total_factor *= state_against_array(r, r1, r2, h);
            else
                calculateSubtreeCost_R_ACGT(r1, h, r, r2.type, total_factor);
        } else if (r1.type == TYPE_O) {
            RealNumType sum = 0;
            if (r2.type == TYPE_O) {
                // The two arrays are joined at the child: the weight of j above times the
                // probability of what lies below, given j.
                for (StateType j = 0; j < num_states; ++j) sum += r1.getLH(j) * lower_at(j, r2, h);
            } else {
                const StateType s = r2.type == TYPE_R ? r : r2.type;
                // A known state below needs just one column of the matrix: the weight already on s
                // plus what flows into s over h.
                sum = r1.getLH(s);
                if (h > 0) {
                    RealNumType flow = 0;
                    for (StateType k = 0; k < num_states; ++k) flow += r1.getLH(k) * Q[k * num_states + s];
                    sum += h * flow;
                }
            }
            total_factor *= sum;
        } else if (r1.type == r2.type) {
            calculateSubtreeCost_identicalACGT(r1, h, lh_cost);
        } else if (r2.type == TYPE_O) {
            total_factor *= state_against_array(r1.type, r1, r2, h);
        } else {
            calculateSubtreeCost_ACGT_RACGT(r1, h, r1.type, r2.type == TYPE_R ? r : r2.type, total_factor);
        }

        // Keep the product in range; the log sum takes what the rescaling removes.
        if (total_factor <= 1e-250) {
            // Zero or a value below the normal range cannot be rescued by scaling, so the
            // placement counts as impossible.
            if (total_factor < std::numeric_limits<RealNumType>::min()) return MIN_NEGATIVE;
            total_factor *= std::numeric_limits<RealNumType>::max();
            // This is the natural logarithm of the largest double, the factor just applied. A
            // product of 1e-260 (logarithm -598.67) becomes about 1.8e48 (logarithm 111.11), and
            // 111.11 - 709.78 gives -598.67 again.
            lh_cost -= 709.782712893384;
        }
    }
    return lh_cost + std::log(total_factor);
}

template RealNumType Tree::calculateSubtreeCost<4>(const std::unique_ptr<SeqRegions> &,
                                                   const std::unique_ptr<SeqRegions> &, RealNumType) const;
template RealNumType Tree::calculateSubtreeCost<20>(const std::unique_ptr<SeqRegions> &,
                                                    const std::unique_ptr<SeqRegions> &, RealNumType) const;

// An Index names a node and one of its sides. The list at TOP summarises what is below the node;
// the one at LEFT or RIGHT is what the child on that side sees above it. The reference is to the
// stored slot, so assigning to it changes the tree.
std::unique_ptr<SeqRegions> &Tree::getPartialLhAtNode(const Index &index) {
    return nodes[index.getVectorIndex()].getPartialLh(index.getMiniIndex());
}

// Works off a stack of changes until nothing differs any more. An entry with side TOP says that
// the node's view from above changed; LEFT or RIGHT says that the child there did. Handlers push a
// neighbour when a list it depends on has really changed, or when a branch was re-fitted, so the
// effort stays near the change.
template <StateType num_states>
void Tree::updatePartialLh(std::stack<Index> &node_stack) {
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    // The root has no upper list, but the handler takes a reference, so an empty pointer that
    // lives on is passed.
    static const std::unique_ptr<SeqRegions> no_regions;
    while (!node_stack.empty()) {
        const Index index = node_stack.top();
        node_stack.pop();
        PhyloNode &node = nodes[index.getVectorIndex()];
        node.setOutdated(true);
        const bool is_non_root = index.getVectorIndex() != root_vector_index;
        // Nothing lies above the root, so a change can only reach it from a child.
        if (!is_non_root) {
            assert(index.getMiniIndex() != TOP && "is_non_root");
            updatePartialLhFromChildren<num_states>(index, node, node_stack, no_regions, false, seq_length);
            continue;
        }
        const std::unique_ptr<SeqRegions> &parent_upper = getPartialLhAtNode(node.getNeighborIndex(TOP));
        if (index.getMiniIndex() == TOP)
            updatePartialLhFromParent<num_states>(index, node, node_stack, parent_upper, seq_length);
        else
            updatePartialLhFromChildren<num_states>(index, node, node_stack, parent_upper, true, seq_length);
    }
}

// Brings a node up to date after its upper side changed: middle of the branch, total, then the
// lists for both children. When a helper reports update_blength, the branch was re-fitted and its
// ends are already on the stack, so the rest is left to those entries.
template <StateType num_states>
void Tree::updatePartialLhFromParent(Index index, PhyloNode &node, std::stack<Index> &node_stack,
                                     const std::unique_ptr<SeqRegions> &parent_upper_regions,
                                     PositionType /*seq_length*/) {
    bool update_blength = false;
    // A branch of no length has no middle, and its total list is not kept up to date here.
    if (node.getUpperLength() > 0) {
        updateMidBranchLh<num_states>(index, node, parent_upper_regions, node_stack, update_blength);
        if (update_blength) return;
        std::unique_ptr<SeqRegions> total;
        node.computeTotalLhAtNode<num_states>(total, nodes[node.getNeighborIndex(TOP).getVectorIndex()], aln, model,
                                              params->threshold_prob, false);
        if (!total || total->empty())
            throw std::logic_error(
                "inside updatePartialLh(), from parent 2: should not have happened since node->length > 0");
        node.setTotalLh(std::move(total));
    }
    if (!node.isInternal()) return;
    // The list that the right child sees is built from the left child, and the other way round.
    std::unique_ptr<SeqRegions> upper_for_right =
        computeUpperLeftRightRegions<num_states>(index, node, LEFT, parent_upper_regions, node_stack, update_blength);
    if (update_blength) return;
    std::unique_ptr<SeqRegions> upper_for_left =
        computeUpperLeftRightRegions<num_states>(index, node, RIGHT, parent_upper_regions, node_stack, update_blength);
    if (update_blength) return;
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    // Stored only after both merges succeeded, so a repair in the second does not leave one side
    // replaced and the other not.
    updateNewPartialIfDifferent<num_states>(node, RIGHT, upper_for_right, node_stack, seq_length);
    updateNewPartialIfDifferent<num_states>(node, LEFT, upper_for_left, node_stack, seq_length);
}

// Brings a node up to date after the child on one side changed. The lower list comes first since
// the total and the middle of the branch are built from it; then the parent is told if it changed,
// and finally the other child's view. The list on the changed side does not contain the changed
// child, so it needs no work.
template <StateType num_states>
void Tree::updatePartialLhFromChildren(Index index, PhyloNode &node, std::stack<Index> &node_stack,
                                       const std::unique_ptr<SeqRegions> &parent_upper_regions, bool is_non_root,
                                       PositionType seq_length) {
    const MiniIndex changed_side = index.getMiniIndex();
    const MiniIndex other_side = changed_side == LEFT ? RIGHT : LEFT;
    const Index changed_index = node.getNeighborIndex(changed_side);
    PhyloNode &changed_child = nodes[changed_index.getVectorIndex()];
    PhyloNode &other_child = nodes[node.getNeighborIndex(other_side).getVectorIndex()];
    const std::unique_ptr<SeqRegions> &changed_lower = changed_child.getPartialLh(TOP);
    const RealNumType changed_length = changed_child.getUpperLength();
    const RealNumType other_length = other_child.getUpperLength();
    const RealNumType threshold_prob = params->threshold_prob;

    std::unique_ptr<SeqRegions> new_lower;
    other_child.getPartialLh(TOP)->mergeTwoLowers<num_states>(new_lower, other_length, *changed_lower,
                                                              changed_length, aln, model, cumulative_rate.get(),
                                                              threshold_prob);
    // No list means that the children contradict each other with no length between them. A re-fit
    // of the changed child's branch resolves this and pushes new work; with a positive length the
    // same result is an error.
    if (!new_lower || new_lower->empty()) {
        if (changed_length <= 0 && other_length <= 0) {
            fixZeroBlength<num_states>(changed_index, changed_child, node_stack);
            return;
        }
        throw std::logic_error(
            "Strange: None vector from non-zero distances in updatePartialLh() from child direction.");
    }
    // Set aside for the comparison further down, which decides whether the parent has to be
    // visited.
    std::unique_ptr<SeqRegions> old_lower = std::move(node.getPartialLh(TOP));
    node.setPartialLh(TOP, std::move(new_lower));

    const RealNumType length = node.getUpperLength();
    if (length > 0 || !is_non_root) {
        std::unique_ptr<SeqRegions> total;
        // The root has no parent, so it is passed as its own neighbour, and the last argument says
        // that it is the root.
        PhyloNode &neighbor = is_non_root ? nodes[node.getNeighborIndex(TOP).getVectorIndex()] : node;
        node.computeTotalLhAtNode<num_states>(total, neighbor, aln, model, threshold_prob, !is_non_root);
        if (!total || total->empty()) {
            if (length <= 0) {
                fixZeroBlength<num_states>(Index(index.getVectorIndex(), TOP), node, node_stack);
                return;
            }
            throw std::logic_error("Strange: None vector from non-zero distances in updatePartialLh() from child "
                                   "direction while doing overall likelihood.");
        }
        node.setTotalLh(std::move(total));
    }
    if (length > 0 && is_non_root) {
        bool update_blength = false;
        updateMidBranchLh<num_states>(Index(index.getVectorIndex(), TOP), node, parent_upper_regions, node_stack,
                                      update_blength);
        if (update_blength) return;
    }
    assert(params && "params");
    // The neighbour index names the parent and the side this node hangs on, so the parent handles
    // it as a change from that child.
    if (is_non_root && node.getPartialLh(TOP)->areDiffFrom(old_lower, seq_length, num_states, *params))
        node_stack.push(node.getNeighborIndex(TOP));

    std::unique_ptr<SeqRegions> new_upper;
    // At the root the other child sees the changed child alone; elsewhere the view from above is
    // merged in.
    if (!is_non_root)
        changed_lower->computeTotalLhAtRoot<num_states>(new_upper, model, changed_length);
    else
        parent_upper_regions->mergeUpperLower<num_states>(new_upper, length, *changed_lower, changed_length, aln,
                                                          model, threshold_prob);
    if (new_upper && !new_upper->empty()) {
        updateNewPartialIfDifferent<num_states>(node, other_side, new_upper, node_stack, seq_length);
    } else if (length <= 0 && changed_length <= 0) {
        fixZeroBlength<num_states>(Index(index.getVectorIndex(), TOP), node, node_stack);
    } else {
        throw std::logic_error("Strange: None vector from non-zero distances in updatePartialLh() from child "
                               "direction, new_upper_regions.");
    }
}

// Stores a new upper list if it differs from the stored one or none is stored, and schedules the
// child that reads it. Returning false without a push is what ends the spread of a change. After
// true, upper_lr_regions has been moved from and is empty.
template <StateType num_states>
bool Tree::updateNewPartialIfDifferent(PhyloNode &node, MiniIndex next_node_mini,
                                       std::unique_ptr<SeqRegions> &upper_lr_regions, std::stack<Index> &node_stack,
                                       PositionType seq_length) {
    assert(aln && model && cumulative_rate && params);
    std::unique_ptr<SeqRegions> &stored = node.getPartialLh(next_node_mini);
    if (stored && !stored->areDiffFrom(upper_lr_regions, seq_length, num_states, *params)) return false;
    stored = std::move(upper_lr_regions);
    node_stack.push(node.getNeighborIndex(next_node_mini));
    return true;
}

// Merges the view from above with the child at next_node_mini. The result is the view of the
// opposite child, so the caller stores it on the other side. A null result comes together with
// update_blength set to true; then the caller must stop.
template <StateType num_states>
std::unique_ptr<SeqRegions> Tree::computeUpperLeftRightRegions(Index node_index, PhyloNode &node,
                                                               MiniIndex next_node_mini,
                                                               const std::unique_ptr<SeqRegions> &parent_upper_regions,
                                                               std::stack<Index> &node_stack, bool &update_blength) {
    assert(aln && model && cumulative_rate);
    assert(nodes.size() > 0);
    const PhyloNode &child = nodes[node.getNeighborIndex(next_node_mini).getVectorIndex()];
    const RealNumType length = node.getUpperLength();
    const RealNumType child_length = child.getUpperLength();
    std::unique_ptr<SeqRegions> upper;
    parent_upper_regions->mergeUpperLower<num_states>(upper, length, *child.getPartialLh(TOP), child_length, aln,
                                                      model, params->threshold_prob);
    if (upper && !upper->empty()) return upper;
    if (length <= 0 && child_length <= 0) {
        fixZeroBlength<num_states>(node_index, node, node_stack);
        update_blength = true;
        return nullptr;
    }
    throw std::logic_error("Strange: None vector from non-zero distances in updatePartialLh() from parent direction.");
}

template <StateType num_states>
void Tree::updateMidBranchLh(Index node_index, PhyloNode &node,
                             const std::unique_ptr<SeqRegions> &parent_upper_regions, std::stack<Index> &node_stack,
                             bool &update_blength) {
    assert(aln && model && cumulative_rate);
    const RealNumType half = 0.5 * node.getUpperLength();
    std::unique_ptr<SeqRegions> mid;
    parent_upper_regions->mergeUpperLower<num_states>(mid, half, *node.getPartialLh(TOP), half, aln, model,
                                                      params->threshold_prob);
    if (mid) {
        node.setMidBranchLh(std::move(mid));
        return;
    }
    // A branch with a real length can explain a difference, so a failed merge is an error there.
    // Only a length too small to count, up to 1e-100, is re-fitted.
    if (node.getUpperLength() > 1e-100)
        throw std::logic_error("inside updatePartialLh(), from parent: should not have happened since node->length > 0");
    fixZeroBlength<num_states>(node_index, node, node_stack);
    update_blength = true;
}

// Gives the branch above node a new length by trying halves and doubles of default_blength, then
// schedules both of its ends. It reads the parent's upper list and the node's lower list, so both
// must exist; the root is not allowed. Callers have to run the stack, or the lists stay at the old
// length.
template <StateType num_states>
void Tree::fixZeroBlength(Index node_index, PhyloNode &node, std::stack<Index> &node_stack) {
    const Index parent_index = node.getNeighborIndex(TOP);
    assert(parent_index.getMiniIndex() != UNDEFINED && "the root has no branch to re-fit");
    PhyloNode &parent = nodes[parent_index.getVectorIndex()];
    const std::unique_ptr<SeqRegions> &upper = parent.getPartialLh(parent_index.getMiniIndex());
    const std::unique_ptr<SeqRegions> &lower = node.getPartialLh(TOP);

    RealNumType blength = default_blength;
    RealNumType best = calculateSubtreeCost<num_states>(upper, lower, blength);
    bool halved = false;
    while (blength > min_blength) {
        const RealNumType cost = calculateSubtreeCost<num_states>(upper, lower, 0.5 * blength);
        // Written as a negation so that a tie stops the search, and a score that is not a number
        // stops it too. If the scores at 1, 0.5 and 0.25 times the default are -10, -8 and -9,
        // half the default stays.
        if (!(cost > best)) break;
        best = cost;
        blength *= 0.5;
        halved = true;
    }
    // Longer branches are tried only if the first halving brought nothing; otherwise the better
    // length is known to lie below the default.
    if (!halved) {
        while (max_blength > blength) {
            const RealNumType cost = calculateSubtreeCost<num_states>(upper, lower, 2 * blength);
            if (!(cost > best)) break;
            best = cost;
            blength *= 2;
        }
    }
    node.setUpperLength(blength);
    node.setOutdated(true);
    parent.setOutdated(true);
    // The parent is pushed last and so is handled first: its lower list takes up the new length
    // before the node's own view is renewed.
    node_stack.push(Index(node_index.getVectorIndex(), TOP));
    node_stack.push(parent_index);
}

// Rebuilds the lists of the whole tree, lower ones first because the others are merged from them.
// With avoid_using_upper_lr_lhs the upper lists may be absent or outdated, so a branch in conflict
// gets min_blength instead of a fit, which would need them.
template <StateType num_states>
void Tree::refreshAllLhs(bool avoid_using_upper_lr_lhs) {
    assert(aln && "aln");
    assert(model && "model");
    assert(cumulative_rate && "cumulative_rate");
    if (!avoid_using_upper_lr_lhs) {
        refreshAllLowerLhs<num_states>();
    } else {
        const RealNumType threshold_prob = params->threshold_prob;
        visitPostOrder([&](NumSeqsType index) {
            PhyloNode &node = nodes[index];
            PhyloNode &right = nodes[node.getNeighborIndex(RIGHT).getVectorIndex()];
            PhyloNode &left = nodes[node.getNeighborIndex(LEFT).getVectorIndex()];
            auto merge = [&]() {
                right.getPartialLh(TOP)->mergeTwoLowers<num_states>(
                    node.getPartialLh(TOP), right.getUpperLength(), *left.getPartialLh(TOP), left.getUpperLength(),
                    aln, model, cumulative_rate.get(), threshold_prob);
            };
            merge();
            // The merge writes straight into the node's slot, so an empty slot means that the
            // children conflict.
            if (node.getPartialLh(TOP)) return;
            if (verbose_mode >= VB_DEBUG)
                std::cout << "Set a zero branch length to the minmimum branch length " << min_blength
                          << " to avoid computation error." << std::endl;
            // One branch with a length is enough to allow a difference, so the left one is left
            // alone when the right one could be changed.
            if (right.getUpperLength() <= 0)
                right.setUpperLength(min_blength);
            else if (left.getUpperLength() <= 0)
                left.setUpperLength(min_blength);
            else
                throw std::logic_error(
                    "Strange, branch lengths > 0 but inconsistent lower lh creation in refreshAllLowerLhs()");
            // Repeated with the length just set, because the slot is still empty.
            merge();
        });
    }
    refreshAllNonLowerLhs<num_states>();
}

// Rebuilds the lower lists from the leaves upwards. A conflict between two branches without length
// is settled by fitting one of them, which reads upper lists from an earlier refresh. A freshly
// read tree therefore has to go through the other branch of refreshAllLhs first.
template <StateType num_states>
void Tree::refreshAllLowerLhs() {
    const RealNumType threshold_prob = params->threshold_prob;
    visitPostOrder([&](NumSeqsType index) {
        PhyloNode &node = nodes[index];
        const Index right_index = node.getNeighborIndex(RIGHT);
        const Index left_index = node.getNeighborIndex(LEFT);
        PhyloNode &right = nodes[right_index.getVectorIndex()];
        PhyloNode &left = nodes[left_index.getVectorIndex()];
        // Merged into a local pointer, so a failed merge leaves the stored list in place.
        std::unique_ptr<SeqRegions> merged;
        right.getPartialLh(TOP)->mergeTwoLowers<num_states>(merged, right.getUpperLength(), *left.getPartialLh(TOP),
                                                            left.getUpperLength(), aln, model, cumulative_rate.get(),
                                                            threshold_prob);
        if (merged) {
            node.setPartialLh(TOP, std::move(merged));
            return;
        }
        std::stack<Index> node_stack;
        if (right.getUpperLength() <= 0)
            fixZeroBlength<num_states>(right_index, right, node_stack);
        else if (left.getUpperLength() <= 0)
            fixZeroBlength<num_states>(left_index, left, node_stack);
        else
            throw std::logic_error(
                "Strange, branch lengths > 0 but inconsistent lower lh creation in refreshAllLowerLhs()");
        // Run at once, so that this node has its lower list before the walk reaches its parent.
        updatePartialLh<num_states>(node_stack);
    });
}

// Derives the total, middle and upper lists from finished lower lists, from the root downwards.
// Parents have to come first, because a child's lists are merged from its parent's upper list.
template <StateType num_states>
void Tree::refreshAllNonLowerLhs() {
    PhyloNode &root = nodes[root_vector_index];
    std::unique_ptr<SeqRegions> total;
    // The length -1 says that there is no branch between this list and the root.
    root.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(total, model, -1);
    root.setTotalLh(std::move(total));
    // A tree of a single leaf has no upper lists to fill.
    if (!root.isInternal()) return;

    {
        PhyloNode &right = nodes[root.getNeighborIndex(RIGHT).getVectorIndex()];
        PhyloNode &left = nodes[root.getNeighborIndex(LEFT).getVectorIndex()];
        // The sides are crossed: what the right child sees above it at the root is the left child,
        // and the reverse.
        left.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(root.getPartialLh(RIGHT), model,
                                                                 left.getUpperLength());
        right.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(root.getPartialLh(LEFT), model,
                                                                  right.getUpperLength());
    }

    const RealNumType threshold_prob = params->threshold_prob;
    visitPreOrder([&](NumSeqsType index) {
        PhyloNode &node = nodes[index];
        const Index parent_index = node.getNeighborIndex(TOP);
        const std::unique_ptr<SeqRegions> &parent_upper = getPartialLhAtNode(parent_index);
        const RealNumType length = node.getUpperLength();
        if (length > 0) {
            std::unique_ptr<SeqRegions> node_total;
            node.computeTotalLhAtNode<num_states>(node_total, nodes[parent_index.getVectorIndex()], aln, model,
                                                  threshold_prob, index == root_vector_index);
            if (!node_total) throw std::logic_error("Strange, inconsistent total lh creation in refreshAllNonLowerLhs()");
            node.setTotalLh(std::move(node_total));
            std::unique_ptr<SeqRegions> mid;
            // The middle list describes the point halfway along the branch, so both ends
            // contribute half the length.
            parent_upper->mergeUpperLower<num_states>(mid, 0.5 * length, *node.getPartialLh(TOP), 0.5 * length, aln,
                                                      model, threshold_prob);
            if (mid) node.setMidBranchLh(std::move(mid));
        }
        if (!node.isInternal()) return;
        const Index node_index(index, TOP);
        // The child that is merged in and the side that is filled are opposite ones: the left
        // child makes the list at RIGHT.
        refreshUpperLeftRight<num_states>(node_index, node, node.getNeighborIndex(LEFT), node.getPartialLh(RIGHT),
                                          getPartialLhAtNode(parent_index));
        refreshUpperLeftRight<num_states>(node_index, node, node.getNeighborIndex(RIGHT), node.getPartialLh(LEFT),
                                          getPartialLhAtNode(parent_index));
    });
}

// Fills one upper list of node from its parent's view and child_index, the child on the opposite
// side. If the merge fails because neither branch has a length, it fits one of them, or the second
// if the first stays at zero, stores the list and spreads the change.
template <StateType num_states>
void Tree::refreshUpperLeftRight(Index node_index, PhyloNode &node, Index child_index,
                                 std::unique_ptr<SeqRegions> &upper_lr_regions,
                                 const std::unique_ptr<SeqRegions> &parent_upper_regions) {
    const RealNumType threshold_prob = params->threshold_prob;
    PhyloNode &child = nodes[child_index.getVectorIndex()];
    // Stores the merge into target when it exists.
    auto merge = [&](std::unique_ptr<SeqRegions> &target, const PhyloNode &from_child) {
        // A failed merge leaves target as it was, since the result is moved over only when it
        // exists.
        std::unique_ptr<SeqRegions> merged;
        parent_upper_regions->mergeUpperLower<num_states>(merged, node.getUpperLength(),
                                                          *from_child.getPartialLh(TOP), from_child.getUpperLength(),
                                                          aln, model, threshold_prob);
        if (!merged) return false;
        target = std::move(merged);
        return true;
    };
    if (merge(upper_lr_regions, child)) return;
    if (node.getUpperLength() > 0 || child.getUpperLength() > 0)
        throw std::logic_error("Strange, inconsistent upper left/right lh creation in refreshAllNonLowerLhs()");

    // Both branches have no length: re-fit them, then let the propagation carry the change.
    std::stack<Index> repair_stack;
    // fixZeroBlength pushes both ends of the branch, but this code chooses itself where the
    // propagation starts. Those entries are collected here and not run.
    std::stack<Index> discarded;
    const Index parent_index = node.getNeighborIndex(TOP);
    bool unused = false;
    if (node.getNeighborIndex(LEFT) == child_index) {
        fixZeroBlength<num_states>(node_index, node, discarded);
        if (node.getUpperLength() <= 0) {
            fixZeroBlength<num_states>(child_index, child, discarded);
            child.setOutdated(true);
            repair_stack.push(Index(child_index.getVectorIndex(), TOP));
        } else {
            // The node's branch has a length now, so it needs a middle list, which was not made
            // while the length was zero.
            updateMidBranchLh<num_states>(node_index, node, parent_upper_regions, discarded, unused);
            nodes[parent_index.getVectorIndex()].setOutdated(true);
            repair_stack.push(parent_index);
        }
    } else {
        // The right child is merged second, after the list at RIGHT has been made, and here its
        // own branch is tried before the node's.
        fixZeroBlength<num_states>(child_index, child, discarded);
        if (child.getUpperLength() <= 0) {
            fixZeroBlength<num_states>(node_index, node, discarded);
            nodes[parent_index.getVectorIndex()].setOutdated(true);
            repair_stack.push(parent_index);
            updateMidBranchLh<num_states>(node_index, node, parent_upper_regions, discarded, unused);
            // The list at RIGHT was merged with the node's old length of zero, so it is made again
            // with the new one.
            merge(node.getPartialLh(RIGHT), nodes[node.getNeighborIndex(LEFT).getVectorIndex()]);
        } else {
            child.setOutdated(true);
            repair_stack.push(Index(child_index.getVectorIndex(), TOP));
        }
    }
    // Stored before the propagation, which reads this slot and compares against it.
    merge(upper_lr_regions, child);
    updatePartialLh<num_states>(repair_stack);
}

// Re-estimates the substitution rates from the tree. For each branch with a length, the list above
// and the list below it are handed to the model as evidence. The lists must have been built
// before, and they still reflect the old rates afterwards, so callers refresh the tree again.
void Tree::updateModelParams() {
    assert(aln && "aln");
    assert(model && "model");
    // Done before counting, so the new estimate starts from the model's initial matrix.
    model->initMutationMat();
    visitPostOrder([&](NumSeqsType index) {
        PhyloNode &node = nodes[index];
        for (MiniIndex side : {RIGHT, LEFT}) {
            PhyloNode &child = nodes[node.getNeighborIndex(side).getVectorIndex()];
            // The list stored on a side is the view of the child on that side, so these two
            // describe the two ends of one branch.
            const std::unique_ptr<SeqRegions> &upper = node.getPartialLh(side);
            const std::unique_ptr<SeqRegions> &lower = child.getPartialLh(TOP);
            if (child.getUpperLength() > 0 && upper && lower) model->updatePesudoCount(aln, *upper, *lower);
        }
    });
    // The cumulative rates are sums derived from the matrix and are computed again only when the
    // model reports an update.
    if (model->updateMutationMatEmpirical()) computeCumulativeRate();
}

// Changes one branch length and renews what depends on it. Both ends are scheduled, since the
// length enters the parent's merges as well as the node's own. The node must not be the root,
// whose TOP side has no parent.
template <StateType num_states>
void Tree::setBlengthAndUpdatePartialLh(PhyloNode &node, Index node_index, RealNumType blength) {
    node.setUpperLength(blength);
    std::stack<Index> node_stack;
    node_stack.push(node_index);
    node_stack.push(node.getNeighborIndex(TOP));
    updatePartialLh<num_states>(node_stack);
}

// Log-likelihood of the whole tree: the part of the root's lower list plus the sum that
// calculateTreeLh collects over the tree. The refresh before it may fit branches of no length that
// conflict, so this call can change the tree and is not a plain query.
template <StateType num_states>
RealNumType Tree::computeLhTemplate() {
    if (nodes.empty())
        throw std::logic_error("Tree is empty. Please build/infer a tree before computing the likelihood!");
    // A tree no longer listed in its alignment is attached again first, so that its indices and
    // lists match the data.
    if (aln->attached_trees.find(this) == aln->attached_trees.end()) changeAln(aln);
    refreshAllLhs<num_states>(false);
    const RealNumType root_lh =
        nodes[root_vector_index].getPartialLh(TOP)->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base);
    return root_lh + calculateTreeLh<num_states>();
}

#define VERRIN_UPKEEP_INSTANCES(N)                                                                                    \
    template void Tree::updatePartialLh<N>(std::stack<Index> &);                                                       \
    template void Tree::fixZeroBlength<N>(Index, PhyloNode &, std::stack<Index> &);                                    \
    template void Tree::refreshAllLhs<N>(bool);                                                                        \
    template void Tree::refreshAllLowerLhs<N>();                                                                       \
    template void Tree::refreshAllNonLowerLhs<N>();                                                                    \
    template void Tree::setBlengthAndUpdatePartialLh<N>(PhyloNode &, Index, RealNumType);                              \
    template bool Tree::updateNewPartialIfDifferent<N>(PhyloNode &, MiniIndex, std::unique_ptr<SeqRegions> &,          \
                                                       std::stack<Index> &, PositionType);                             \
    template RealNumType Tree::computeLhTemplate<N>();

// These lines make the templates available to other source files for 4 and 20 states. Helpers that
// are used only in here need no entry, because their callers instantiate them.
VERRIN_UPKEEP_INSTANCES(4)
VERRIN_UPKEEP_INSTANCES(20)

} // namespace verrin

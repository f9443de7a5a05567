// aLRT-SH branch supports: every internal branch is compared with its two NNI neighbours,
// whose likelihoods are found by re-fitting the five branches around the swap on the sparse
// lists, and the comparison is repeated on resampled site log-likelihoods (RELL). A better
// neighbour may replace the tree on the way.
#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <stack>
#include <stdexcept>

#include <omp.h>

#include "verrin/ferrow/ferrow.h"
#include "verrin/tree/coutredirect.h"
#include "verrin/tree/tree.h"

namespace verrin {

namespace {

// Valid for LEFT and RIGHT only: TOP would also come back as LEFT, so callers pass the side of a
// child slot, such as the mini index stored in a child's TOP neighbour.
MiniIndex other_child_side(MiniIndex side) { return side == LEFT ? RIGHT : LEFT; }

// The nodes around the upper branch of an internal node below the root.
struct BranchAround {
    // These are references into the node vector, so a BranchAround holds only as long as that
    // vector is not reallocated. The main loop reserves room before it builds one.
    PhyloNode &node, &parent, &sibling, &right, &left;
    Index parent_index;
};

// The index must be an internal node below the root, since the code reads both a parent and two
// children. The TOP neighbour of the node names the parent and the slot the node hangs on, and the
// opposite slot of the parent then gives the sibling.
BranchAround around(std::vector<PhyloNode> &nodes, NumSeqsType index) {
    PhyloNode &node = nodes[index];
    const Index parent_index = node.getNeighborIndex(TOP);
    PhyloNode &parent = nodes[parent_index.getVectorIndex()];
    return {node, parent, nodes[parent.getNeighborIndex(other_child_side(parent_index.getMiniIndex())).getVectorIndex()],
            nodes[node.getNeighborIndex(RIGHT).getVectorIndex()], nodes[node.getNeighborIndex(LEFT).getVectorIndex()],
            parent_index};
}

} // namespace

// Sorts a and b first, then places c. With a = 1, b = 3, c = 2 the swap gives largest 3 and second
// 1, and c then lifts second to 2. On a tie for the top both outputs hold the same value, so their
// difference is 0.
void findTwoLargest(RealNumType a, RealNumType b, RealNumType c, RealNumType &largest, RealNumType &second) {
    largest = a;
    second = b;
    if (second > largest) std::swap(largest, second);
    if (c > largest) {
        second = largest;
        largest = c;
    } else if (c > second) {
        second = c;
    }
}

// Only the low 32 bits of the seed count, and the unsigned sum may wrap, which is well defined.
// Neighbouring threads get neighbouring states. A state of 0 is replaced by 1, because a
// multiplicative congruential generator never leaves zero.
uint32_t MinStdRandom::seedFor(uint64_t random_seed, int thread) {
    const uint32_t sum = static_cast<uint32_t>(random_seed) + static_cast<uint32_t>(thread);
    const uint32_t state = sum % MODULUS;
    return state == 0 ? 1 : state;
}

// Splits the replicates into contiguous blocks that do not overlap and whose sizes differ by at
// most one. Ten replicates on four threads give q = 2 and r = 2, so the blocks start at 0, 3, 6
// and 8 with counts 3, 3, 2 and 2. With fewer replicates than threads, the later threads get a
// count of 0.
void replicateBlock(int thread, int num_threads, int num_replicates, int &first, int &count) {
    const int q = num_replicates / num_threads, r = num_replicates % num_threads;
    if (thread < r) {
        count = q + 1;
        first = thread * (q + 1);
    } else {
        count = q;
        first = thread * q + r;
    }
}

// The stored term is the log-likelihood returned when the node's two child lists were merged. The
// tree's log-likelihood is the sum of these terms plus the likelihood of the root list, which is
// why a local change can be priced by exchanging a few terms.
RealNumType Tree::contributionOf(NumSeqsType index) const {
    return node_lhs[nodes[index].getNodelhIndex()].getLhContribution();
}

// Goes together with storing a new lower list on the same node. If only one of the two were
// updated, later differences against contributionOf would be taken from a term that does not
// belong to the list.
void Tree::setContributionOf(NumSeqsType index, RealNumType value) {
    node_lhs[nodes[index].getNodelhIndex()].setLhContribution(value);
}

// Turns the references into positions, which stay usable when the node vector grows. child_1
// becomes B, the child that changes places with the sibling S, and child_2 becomes A, which stays
// under N. Passing the children the other way round therefore describes the other of the two
// neighbours.
Tree::NniNeighbour Tree::describeNNINeighbour(const PhyloNode &node, const PhyloNode &child_1,
                                              const PhyloNode &child_2, const PhyloNode &sibling,
                                              const PhyloNode &parent, const Index &parent_index) const {
    // Pointer subtraction is defined only inside one array, so every argument has to be an element
    // of nodes and not a copy.
    auto position = [this](const PhyloNode &x) { return static_cast<NumSeqsType>(&x - nodes.data()); };
    NniNeighbour nb;
    nb.n = position(node);
    nb.b = position(child_1);
    nb.a = position(child_2);
    nb.s = position(sibling);
    nb.p = position(parent);
    assert(parent_index.getVectorIndex() == nb.p && nodes[nb.b].getNeighborIndex(TOP).getVectorIndex() == nb.n &&
           nodes[nb.a].getNeighborIndex(TOP).getVectorIndex() == nb.n &&
           nodes[nb.s].getNeighborIndex(TOP).getVectorIndex() == nb.p && "an NNI around the node's upper branch");
    (void)parent_index;
    // With P at the root there is no list above P and no branch of P to fit, so the later steps
    // take a separate path on this flag.
    nb.at_root = nb.p == root_vector_index;
    return nb;
}

// Fits the neighbour in which N has A and S below it and P has N and B, and leaves the tree's
// links, lengths and lists untouched. The results go into nb: the merged list j, the address of
// the list above P, and the new lengths. False means that a needed list is missing or that a merge
// was impossible; the callers turn this into MIN_NEGATIVE.
template <StateType num_states>
bool Tree::evaluateNNINeighbour(NniNeighbour &nb) {
    const RealNumType thr = params->threshold_prob;
    const RealNumType *rates = cumulative_rate.get();
    PhyloNode &n = nodes[nb.n], &a = nodes[nb.a], &b = nodes[nb.b], &s = nodes[nb.s], &p = nodes[nb.p];
    const std::unique_ptr<SeqRegions> &lower_a = a.getPartialLh(TOP);
    const std::unique_ptr<SeqRegions> &lower_b = b.getPartialLh(TOP);
    const std::unique_ptr<SeqRegions> &lower_s = s.getPartialLh(TOP);
    const RealNumType len_a = a.getUpperLength(), len_n = n.getUpperLength();
    const RealNumType len_b = b.getUpperLength(), len_s = s.getUpperLength();
    if (!lower_a || !lower_b || !lower_s) return false;

    // A's branch in the neighbour runs from A to N's new place, so it takes N's old branch too.
    if (len_a > 0 && len_n > 0)
        nb.l_ax = len_a + len_n;
    else if (len_a > 0)
        nb.l_ax = len_a;
    else
        nb.l_ax = len_n;
    // S keeps its old length while A's is extended: with 2 for A and 3 for N the merge uses 5. The
    // result j is the lower list of N in its new place, and everything fitted further up starts
    // from it.
    lower_a->mergeTwoLowers<num_states>(nb.j, nb.l_ax, *lower_s, len_s, aln, model, rates, thr);
    // Incompatible lists make the neighbour impossible, above the root as below it.
    if (!nb.j) return false;

    std::unique_ptr<SeqRegions> upper_n, upper_b;
    RealNumType top_n, top_b;
    if (nb.at_root) {
        // The neighbour's root has N (now over A and S) and B below it.
        RealNumType l_n = default_blength, l_b = len_b;
        std::unique_ptr<SeqRegions> root;
        // The merge returns the term of the new root node, and the likelihood of the merged root
        // list is added to obtain the starting score. An impossible merge starts the search from
        // MIN_NEGATIVE instead of dereferencing an empty list.
        const RealNumType h0 = nb.j->mergeTwoLowers<num_states>(root, l_n, *lower_b, l_b, aln, model, rates, thr, true);
        RealNumType best = root ? root->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base) + h0 : MIN_NEGATIVE;
        optimizeRootSideBlength<num_states>(lower_b, nb.j, root, l_n, best, l_b);
        // Runs after the fit on B's side because it is given the l_b which that call leaves
        // behind.
        optimizeRootAppendingBlength<num_states>(lower_b, nb.j, root, l_b, best, l_n, double_min_blength, len_b <= 0);
        // The lists are crossed: what N sees above itself comes from B, and what B sees comes from
        // N. At the root the only other input is the model, as nothing lies above.
        lower_b->computeTotalLhAtRoot<num_states>(upper_n, model, l_b);
        nb.j->computeTotalLhAtRoot<num_states>(upper_b, model, l_n);
        if (!upper_n || !upper_b) return false;
        top_n = l_n;
        top_b = l_b;
    } else {
        // The neighbour regrafts B onto N's old branch: P sits at distance s above N.
        const std::unique_ptr<SeqRegions> &g = getPartialLhAtNode(p.getNeighborIndex(TOP));
        if (!g) return false;
        // Keeps the address of the owning pointer and not a copy of the list. It is good only
        // while the node vector stays in place, so applyNNINeighbour copies the list before it
        // changes anything.
        nb.g = &g;
        RealNumType l_p = p.getUpperLength();
        // Without a positive length there would be no branch to split, and the midpoint below
        // would fall on its end. A length is estimated from the lists at both ends instead.
        if (l_p <= 0) l_p = estimateBlength<num_states>(g, nb.j);
        std::unique_ptr<SeqRegions> mid;
        // The list at the middle of the branch, half the length from either end, is the first
        // candidate for the point where B joins. Its score is the one the split searches have to
        // beat.
        g->mergeUpperLower<num_states>(mid, 0.5 * l_p, *nb.j, 0.5 * l_p, aln, model, thr);
        RealNumType best = calculateSubtreeCost<num_states>(mid, lower_b, len_b);
        // split is the distance from N up to the joining point. The first search measures from the
        // lower end, so its result is used as it is.
        RealNumType split = 0.5 * l_p;
        std::unique_ptr<SeqRegions> best_regions;
        if (!refineSubtreeSplitPoint<num_states>(best_regions, lower_b, g, nb.j, best, l_p, len_b, split, false)) {
            // Tried only when the first search returns false. Here the distance runs from the
            // upper end and has to be turned round: with l_p = 8 and from_top = 2 the split is 6.
            RealNumType from_top = 0.5 * l_p;
            if (refineSubtreeSplitPoint<num_states>(best_regions, lower_b, g, nb.j, best, l_p, len_b, from_top, true))
                split = l_p - from_top;
        }
        // When neither search delivered a list, B stays at the midpoint, which matches the value
        // split still has.
        if (!best_regions && mid) best_regions = std::make_unique<SeqRegions>(mid);
        RealNumType l_b = len_b;
        optimizeSubtreeAppendingBlength<num_states>(best_regions, lower_b, l_b, len_b <= 0, best, 10 * len_b,
                                                    double_min_blength);
        RealNumType l_top;
        // A split of zero or less puts N directly under P. It is stored as -1, and the whole of
        // l_p goes to the part above P. Otherwise the two parts add up to l_p, for example 2 above
        // and 6 below for l_p = 8.
        if (split <= 0) {
            split = -1;
            l_top = l_p;
        } else {
            l_top = l_p - split;
        }
        std::unique_ptr<SeqRegions> new_p_lower;
        // The lower list of P in the neighbour is needed only to estimate P's own branch against
        // the list above it.
        nb.j->mergeTwoLowers<num_states>(new_p_lower, split, *lower_b, l_b, aln, model, rates, thr);
        // Crossed as at the root: N's upper list is made from g and B, and B's from g and N's list
        // j.
        g->mergeUpperLower<num_states>(upper_n, l_top, *lower_b, l_b, aln, model, thr);
        g->mergeUpperLower<num_states>(upper_b, l_top, *nb.j, split, aln, model, thr);
        if (!upper_n || !upper_b || !new_p_lower) return false;
        nb.new_p_length = estimateBlengthOrKeep<num_states>(g, new_p_lower, l_top);
        top_n = split;
        top_b = l_b;
    }
    std::unique_ptr<SeqRegions> upper_a, upper_s;
    // One level further down the same rule holds: A sees S beside it and S sees A, both through
    // N's upper list at the distance top_n.
    upper_n->mergeUpperLower<num_states>(upper_a, top_n, *lower_s, len_s, aln, model, thr);
    upper_n->mergeUpperLower<num_states>(upper_s, top_n, *lower_a, nb.l_ax, aln, model, thr);
    if (!upper_a || !upper_s) return false;
    // The four lists above these branches are already built from the previous lengths, so no
    // estimate feeds into another one and their order does not matter.
    nb.new_a_length = estimateBlengthOrKeep<num_states>(upper_a, lower_a, nb.l_ax);
    nb.new_s_length = estimateBlengthOrKeep<num_states>(upper_s, lower_s, len_s);
    nb.new_n_length = estimateBlengthOrKeep<num_states>(upper_n, nb.j, top_n);
    nb.new_b_length = estimateBlengthOrKeep<num_states>(upper_b, lower_b, top_b);
    return true;
}

// Adds the neighbour's gain over the present tree to lh_diff, so the caller must pass in 0.
// Returns true when the tree is unchanged, with MIN_NEGATIVE in lh_diff if the neighbour is
// impossible. Returns false when the neighbour has replaced the tree: links, lists, lh_at_root and
// node_stack have then changed, and lh_diff no longer describes a neighbour to be recorded.
template <StateType num_states>
bool Tree::calculateNNILh(std::stack<Index> &node_stack, RealNumType &lh_diff, PhyloNode &node, PhyloNode &child_1,
                          PhyloNode &child_2, PhyloNode &sibling, PhyloNode &parent, const Index &parent_index,
                          RealNumType &lh_at_root, bool allow_replacing_ML_tree) {
    NniNeighbour nb = describeNNINeighbour(node, child_1, child_2, sibling, parent, parent_index);
    if (!evaluateNNINeighbour<num_states>(nb)) {
        lh_diff = MIN_NEGATIVE;
        return true;
    }
    const RealNumType thr = params->threshold_prob;
    const RealNumType *rates = cumulative_rate.get();
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    std::unique_ptr<SeqRegions> new_n_lower;
    // Merged again with the fitted lengths, because nb.j was built with the old ones. The trailing
    // true is passed wherever the returned term is used.
    const RealNumType h1 = nodes[nb.a].getPartialLh(TOP)->mergeTwoLowers<num_states>(
        new_n_lower, nb.new_a_length, *nodes[nb.s].getPartialLh(TOP), nb.new_s_length, aln, model, rates, thr, true);
    // Exchanges N's old term for the new one. If N goes from -3 to -2.5, P from -5 to -5.2 and the
    // root likelihood from -2 to -1.9, the gain is 0.5 - 0.2 + 0.1 = 0.4.
    lh_diff += h1 - contributionOf(nb.n);
    if (!new_n_lower) {
        lh_diff = MIN_NEGATIVE;
        return true;
    }
    std::unique_ptr<SeqRegions> merged;
    RealNumType h = new_n_lower->mergeTwoLowers<num_states>(merged, nb.new_n_length, *nodes[nb.b].getPartialLh(TOP),
                                                            nb.new_b_length, aln, model, rates, thr, true);
    if (!merged) {
        lh_diff = MIN_NEGATIVE;
        return true;
    }
    if (nb.at_root) {
        // P is the last node on the way up here, so its term and the root likelihood complete the
        // difference.
        lh_diff += h - contributionOf(nb.p);
        lh_diff += merged->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base) - lh_at_root;
    } else {
        // Up from P while the change still shows in the lower lists.
        RealNumType delta = h - contributionOf(nb.p);
        NumSeqsType cur = nb.p;
        RealNumType cur_length = nb.new_p_length;
        while (true) {
            // Both tests are needed. A changed list would alter the terms of the ancestors, and a
            // changed term counts even if the list looks the same.
            if (!nodes[cur].getPartialLh(TOP)->areDiffFrom(merged, seq_length, num_states, *params) &&
                std::fabs(delta) <= thr)
                break;
            lh_diff += delta;
            if (cur == root_vector_index) {
                lh_diff += merged->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base) - lh_at_root;
                break;
            }
            // The mini index in the TOP neighbour tells on which side of q the current node hangs,
            // so the opposite side leads to the other child t, whose list and length are unchanged
            // by the swap.
            const Index up = nodes[cur].getNeighborIndex(TOP);
            const NumSeqsType q = up.getVectorIndex();
            const PhyloNode &t = nodes[nodes[q].getNeighborIndex(other_child_side(up.getMiniIndex())).getVectorIndex()];
            std::unique_ptr<SeqRegions> next;
            h = merged->mergeTwoLowers<num_states>(next, cur_length, *t.getPartialLh(TOP), t.getUpperLength(), aln,
                                                   model, rates, thr, true);
            delta = h - contributionOf(q);
            // Set after the merge, which still needs the length of the branch just climbed. Only
            // P's branch was fitted again; from the second step on, the stored lengths apply.
            cur_length = nodes[q].getUpperLength();
            cur = q;
            merged = std::move(next);
            if (!merged) {
                lh_diff = MIN_NEGATIVE;
                return true;
            }
        }
    }

    // Only a strict gain replaces the tree, so a neighbour of equal likelihood leaves it alone.
    if (lh_diff > 0 && allow_replacing_ML_tree) {
        if (verbose_mode > VB_MAX) {
            if (nb.at_root)
                std::cout << std::setprecision(10)
                          << "Replace the ML tree by a newly found NNI neighbor tree (root), improving tree loglh by: ";
            else
                std::cout << "Replace the ML tree by a newly found NNI neighbor tree (non-root), improving tree "
                             "loglh by: ";
            std::cout << lh_diff << std::endl;
        }
        applyNNINeighbour<num_states>(node_stack, lh_diff, nb, lh_at_root);
        return false;
    }
    // Reached with a positive difference only when replacing is not allowed, since the block above
    // returns. The tree is kept and the user is told about the better one.
    if (lh_diff > 0 && verbose_mode > VB_MIN)
        outWarning("Found an NNI neighbor tree with a higher likelihood (by " + convertDoubleToString(lh_diff) +
                   ") than the current ML tree");
    return true;
}

// Makes the neighbour the current tree. The order matters: relink, set the lengths (which may add
// nodes), rebuild N's lower list, then the upper lists of P and N, then the lower lists towards
// the root, and last the upper lists further down. Each step reads lists stored by the steps
// before it. Branches whose surroundings changed are marked outdated and pushed on node_stack, so
// that the main loop tests them again.
template <StateType num_states>
void Tree::applyNNINeighbour(std::stack<Index> &node_stack, RealNumType &lh_diff, NniNeighbour &nb,
                             RealNumType &lh_at_root) {
    const RealNumType thr = params->threshold_prob;
    const RealNumType *rates = cumulative_rate.get();
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    // The upper list above P, copied: its owner is not touched here, but a re-inserted
    // sample may move the node vector.
    std::unique_ptr<SeqRegions> g;
    if (!nb.at_root) g = std::make_unique<SeqRegions>(*nb.g);

    // All four links are read before any is written, since the writes overwrite them. The TOP
    // neighbours of B and S name the slots that hold them.
    const Index b_top = nodes[nb.b].getNeighborIndex(TOP);
    const MiniIndex side_b = b_top.getMiniIndex();
    const Index idx_b = nodes[nb.n].getNeighborIndex(side_b);
    const MiniIndex side_a = other_child_side(side_b);
    const Index idx_a = nodes[nb.n].getNeighborIndex(side_a);
    const Index s_top = nodes[nb.s].getNeighborIndex(TOP);
    const MiniIndex side_s = s_top.getMiniIndex();
    const Index idx_s = nodes[nb.p].getNeighborIndex(side_s);
    const MiniIndex side_n = other_child_side(side_s);

    // B and S exchange slots: B goes to S's side of P, and S to B's side of N. A and N keep their
    // sides, so no other link has to be touched.
    nodes[nb.b].setNeighborIndex(TOP, s_top);
    nodes[nb.p].setNeighborIndex(side_s, idx_b);
    nodes[nb.s].setNeighborIndex(TOP, b_top);
    nodes[nb.n].setNeighborIndex(side_b, idx_s);

    nodes[nb.a].setOutdated(true);
    // Each of these calls may append nodes when a leaf regains a branch. From here on nodes are
    // addressed by position until the last of the three calls is done.
    updateBlengthAfterNNI<num_states>(node_stack, lh_diff, nb.a, idx_a, nb.new_a_length);
    updateBlengthAfterNNI<num_states>(node_stack, lh_diff, nb.s, idx_s, nb.new_s_length);
    // N and P are internal and carry no collapsed samples, so their lengths can be set directly.
    // At the root, P has no fitted length.
    nodes[nb.n].setUpperLength(nb.new_n_length);
    if (!nb.at_root) nodes[nb.p].setUpperLength(nb.new_p_length);
    nodes[nb.b].setOutdated(true);
    updateBlengthAfterNNI<num_states>(node_stack, lh_diff, nb.b, idx_b, nb.new_b_length);

    // A re-inserted sample puts a new node between a leaf and its parent: read the children
    // again.
    const NumSeqsType a = nodes[nb.n].getNeighborIndex(side_a).getVectorIndex();
    // The side names date from before the swap: side_b of N now holds S, and side_s of P now holds
    // B.
    const NumSeqsType s = nodes[nb.n].getNeighborIndex(side_b).getVectorIndex();
    const NumSeqsType b = nodes[nb.p].getNeighborIndex(side_s).getVectorIndex();
    // Collects the nodes under which the upper lists may be stale. It is worked off at the very
    // end, when the lists above those nodes are final.
    std::stack<Index> refresh;
    refresh.push(Index(a, TOP));
    refresh.push(Index(s, TOP));

    std::unique_ptr<SeqRegions> n_lower;
    // Comes first because P's upper list towards B and the new lower list of P are both made from
    // it.
    const RealNumType n_term = nodes[a].getPartialLh(TOP)->mergeTwoLowers<num_states>(
        n_lower, nodes[a].getUpperLength(), *nodes[s].getPartialLh(TOP), nodes[s].getUpperLength(), aln, model,
        rates, thr, true);
    nodes[nb.n].setPartialLh(TOP, std::move(n_lower));
    setContributionOf(nb.n, n_term);
    // The main loop skips a node that is not marked outdated, so the flag and the push belong
    // together.
    for (NumSeqsType x : {nb.n, s, nb.p}) {
        nodes[x].setOutdated(true);
        node_stack.push(Index(x, TOP));
    }
    refresh.push(Index(b, TOP));

    // No nodes are added from here on, so references are good for the rest of the function.
    PhyloNode &p = nodes[nb.p];
    PhyloNode &n = nodes[nb.n];
    const RealNumType len_n = n.getUpperLength(), len_b = nodes[b].getUpperLength();
    std::unique_ptr<SeqRegions> for_n, for_b;
    if (nb.at_root) {
        nodes[b].getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(for_n, model, len_b);
        n.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(for_b, model, len_n);
    } else {
        g->mergeUpperLower<num_states>(for_n, p.getUpperLength(), *nodes[b].getPartialLh(TOP), len_b, aln, model, thr);
        g->mergeUpperLower<num_states>(for_b, p.getUpperLength(), *n.getPartialLh(TOP), len_n, aln, model, thr);
    }
    // Stored before the lists of A and S are made, as those read P's list on N's side.
    p.setPartialLh(side_n, std::move(for_n));
    p.setPartialLh(side_s, std::move(for_b));
    // The list above B is new, so the comparisons at the branches below B have changed too.
    recompute_aLRT_GrandChildren(nodes[b], node_stack);

    std::unique_ptr<SeqRegions> for_a, for_s;
    const std::unique_ptr<SeqRegions> &upper_n = p.getPartialLh(side_n);
    // Without a list above N, both lists below it are stored empty instead of keeping those of the
    // old arrangement.
    if (upper_n) {
        upper_n->mergeUpperLower<num_states>(for_a, len_n, *nodes[s].getPartialLh(TOP), nodes[s].getUpperLength(), aln,
                                             model, thr);
        upper_n->mergeUpperLower<num_states>(for_s, len_n, *nodes[a].getPartialLh(TOP), nodes[a].getUpperLength(), aln,
                                             model, thr);
    }
    n.setPartialLh(side_a, std::move(for_a));
    n.setPartialLh(side_b, std::move(for_s));
    recompute_aLRT_GrandChildren(nodes[a], node_stack);
    recompute_aLRT_GrandChildren(nodes[s], node_stack);

    std::unique_ptr<SeqRegions> merged;
    RealNumType h = n.getPartialLh(TOP)->mergeTwoLowers<num_states>(merged, len_n, *nodes[b].getPartialLh(TOP), len_b,
                                                                    aln, model, rates, thr, true);
    if (nb.at_root) {
        p.setPartialLh(TOP, std::move(merged));
        setContributionOf(nb.p, h);
        // lh_at_root is a reference to the caller's variable; the neighbours tested later are
        // compared with the new tree through it.
        lh_at_root = p.getPartialLh(TOP)->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base);
    } else {
        // Climbs with the same stopping rule as calculateNNILh, but stores what it computes. The
        // links are already changed at this point, so an impossible merge cannot be turned down
        // any more and is thrown as an error.
        NumSeqsType cur = nb.p;
        while (true) {
            if (!merged)
                throw std::logic_error("Strange, inconsistent lower genome list creation while applying an NNI "
                                       "neighbor tree");
            if (!nodes[cur].getPartialLh(TOP)->areDiffFrom(merged, seq_length, num_states, *params) &&
                std::fabs(h - contributionOf(cur)) <= thr)
                break;
            // Stored before the step to the parent, because the parent's merge and the list for
            // the other child t both read it from the node.
            nodes[cur].setPartialLh(TOP, std::move(merged));
            setContributionOf(cur, h);
            if (cur == root_vector_index) {
                lh_at_root = nodes[cur].getPartialLh(TOP)->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base);
                break;
            }
            const Index up = nodes[cur].getNeighborIndex(TOP);
            const NumSeqsType q = up.getVectorIndex();
            const MiniIndex side_t = other_child_side(up.getMiniIndex());
            const Index t_index = nodes[q].getNeighborIndex(side_t);
            const NumSeqsType t = t_index.getVectorIndex();
            PhyloNode &cur_node = nodes[cur];
            h = cur_node.getPartialLh(TOP)->mergeTwoLowers<num_states>(merged, cur_node.getUpperLength(),
                                                                       *nodes[t].getPartialLh(TOP),
                                                                       nodes[t].getUpperLength(), aln, model, rates,
                                                                       thr, true);
            nodes[q].setOutdated(true);
            node_stack.push(Index(q, TOP));
            nodes[t].setOutdated(true);
            node_stack.push(t_index);
            // The list above t depends on the lower list just changed, so the subtree of t has to
            // be gone through afterwards as well.
            refresh.push(t_index);
            std::unique_ptr<SeqRegions> for_t;
            // At the root the list for t comes from the current node and the model alone; below
            // it, the list above q is merged in too.
            if (q == root_vector_index)
                cur_node.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(for_t, model, cur_node.getUpperLength());
            else
                getPartialLhAtNode(nodes[q].getNeighborIndex(TOP))
                    ->mergeUpperLower<num_states>(for_t, nodes[q].getUpperLength(), *cur_node.getPartialLh(TOP),
                                                  cur_node.getUpperLength(), aln, model, thr);
            std::unique_ptr<SeqRegions> &stored = nodes[q].getPartialLh(side_t);
            // A missing list is taken over whatever was computed, while an existing one is
            // replaced only by a list that really differs. This keeps distant branches from being
            // queued again for nothing.
            if (!stored || (for_t && stored->areDiffFrom(for_t, seq_length, num_states, *params))) {
                stored = std::move(for_t);
                recompute_aLRT_GrandChildren(nodes[t], node_stack);
            }
            cur = q;
        }
    }
    // Runs last, when the lower lists and the upper lists along the path are in place.
    updateUpperLhsAfterNNI<num_states>(refresh, node_stack);
}

// Sets a branch length and undoes a collapse that the new length no longer justifies. If a leaf
// goes from 0 to 0.3 and holds less informative samples, they are inserted again; a leaf that
// already had 0.1, or that stays at 0, only gets the new value. Internal nodes take just the
// length.
template <StateType num_states>
void Tree::updateBlengthAfterNNI(std::stack<Index> &node_stack, RealNumType &lh_diff, NumSeqsType node_index,
                                 const Index &index, RealNumType new_blength) {
    (void)index;
    PhyloNode &node = nodes[node_index];
    const RealNumType old_blength = node.getUpperLength();
    node.setUpperLength(new_blength);
    if (node.isInternal() || !(old_blength <= 0) || !(new_blength > 0) || node.getLessInfoSeqs().empty()) return;
    // The collapsed sample comes back as a leaf beside this one, under a new internal node.
    nodes.reserve(nodes.size() + 2);
    // Taken anew after the reserve, which may have moved the vector and left the earlier reference
    // behind.
    PhyloNode &leaf = nodes[node_index];
    addLessInfoSeqsOfLeaf<num_states>(leaf, node_index, leaf.getNeighborIndex(TOP));
    expandVectorsAfterTreeExpansion();
    // After the insertion the leaf's TOP neighbour is the new internal node and no longer N or P,
    // so callers have to read their children again.
    const NumSeqsType inner = nodes[node_index].getNeighborIndex(TOP).getVectorIndex();
    PhyloNode &inner_node = nodes[inner];
    if (!inner_node.isInternal()) return;
    PhyloNode &right = nodes[inner_node.getNeighborIndex(RIGHT).getVectorIndex()];
    PhyloNode &left = nodes[inner_node.getNeighborIndex(LEFT).getVectorIndex()];
    std::unique_ptr<SeqRegions> merged;
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    // The new internal node had no part in the likelihood so far; its term is computed from its
    // two children, and its branch is queued like the others.
    computeLhContribution<num_states>(lh_diff, merged, inner_node, right.getPartialLh(TOP), left.getPartialLh(TOP),
                                      right, left, seq_length);
    inner_node.setOutdated(true);
    node_stack.push(Index(inner, TOP));
}

// Works from the given nodes downwards. For each child the list above it is rebuilt from the
// node's own upper list and the other child's lower list. If it does not differ from the stored
// one, the descent on that side ends, so the cost follows the extent of the change and not the
// size of the tree.
template <StateType num_states>
void Tree::updateUpperLhsAfterNNI(std::stack<Index> &refresh, std::stack<Index> &node_stack) {
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    const RealNumType thr = params->threshold_prob;
    while (!refresh.empty()) {
        const NumSeqsType index = refresh.top().getVectorIndex();
        refresh.pop();
        if (!nodes[index].isInternal()) continue;
        for (MiniIndex side : {RIGHT, LEFT}) {
            PhyloNode &node = nodes[index];
            const std::unique_ptr<SeqRegions> &upper = getPartialLhAtNode(node.getNeighborIndex(TOP));
            // Both sides need this list, so without it there is nothing to do for the second side
            // either.
            if (!upper) break;
            const PhyloNode &other = nodes[node.getNeighborIndex(other_child_side(side)).getVectorIndex()];
            std::unique_ptr<SeqRegions> list;
            upper->mergeUpperLower<num_states>(list, node.getUpperLength(), *other.getPartialLh(TOP),
                                               other.getUpperLength(), aln, model, thr);
            // If the merge yields nothing, the stored list stays as it is.
            if (!list) continue;
            if (!updateNewPartialIfDifferent<num_states>(node, side, list, refresh, seq_length)) continue;
            // The list above the child has changed, so the child's branch and those directly below
            // it are tested again. A leaf has no branch to test.
            const NumSeqsType child = node.getNeighborIndex(side).getVectorIndex();
            if (!nodes[child].isInternal()) continue;
            nodes[child].setOutdated(true);
            node_stack.push(Index(child, TOP));
            recompute_aLRT_GrandChildren(nodes[child], node_stack);
        }
    }
}

// For an internal node, queues both children. For a leaf, both rounds take its TOP neighbour, the
// parent, instead. Duplicates on the stack are harmless, since the main loop clears the flag on
// the first visit and skips the rest.
void Tree::recompute_aLRT_GrandChildren(PhyloNode &node, std::stack<Index> &node_stack) {
    for (MiniIndex side : {LEFT, RIGHT}) {
        const Index neighbor = node.getNeighborIndex(node.isInternal() ? side : TOP);
        nodes[neighbor.getVectorIndex()].setOutdated(true);
        node_stack.push(neighbor);
    }
}

// The per-site form of calculateNNILh. New terms are added into site_diffs, old ones into
// old_terms, and the two are subtracted at the end; the change at the root goes to root_diffs. The
// caller must pass both output vectors zeroed. An impossible neighbour fills site_diffs with
// MIN_NEGATIVE, and the tree is not modified.
template <StateType num_states>
void Tree::calculateNNISiteLhDiffs(std::vector<RealNumType> &site_diffs, std::vector<RealNumType> &root_diffs,
                                   const std::vector<RealNumType> &root_site_lhs, PhyloNode &node, PhyloNode &child_1,
                                   PhyloNode &child_2, PhyloNode &sibling, PhyloNode &parent,
                                   const Index &parent_index) {
    (void)node;
    (void)child_2;
    (void)parent;
    (void)parent_index;
    auto impossible = [&site_diffs]() { std::fill(site_diffs.begin(), site_diffs.end(), MIN_NEGATIVE); };
    NniNeighbour nb = describeNNINeighbour(node, child_1, child_2, sibling, parent, parent_index);
    if (!evaluateNNINeighbour<num_states>(nb)) return impossible();
    const RealNumType thr = params->threshold_prob;
    const RealNumType *rates = cumulative_rate.get();
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    // Old terms have to be computed again site by site, because the nodes store only their sum.
    std::vector<RealNumType> old_terms(site_diffs.size(), 0);
    const PhyloNode &a = nodes[nb.a], &b = nodes[nb.b], &s = nodes[nb.s], &n = nodes[nb.n];
    auto sites = [&](std::vector<RealNumType> &into, std::unique_ptr<SeqRegions> &out, const SeqRegions &x,
                     RealNumType lx, const SeqRegions &y, RealNumType ly) {
        return x.calculateSiteLhContributions<num_states>(into, out, lx, y, ly, aln, model, rates, thr);
    };

    std::unique_ptr<SeqRegions> new_n_lower, scratch;
    // The new N joins A and S with fitted lengths; the old N joined A and B with the stored ones.
    sites(site_diffs, new_n_lower, *a.getPartialLh(TOP), nb.new_a_length, *s.getPartialLh(TOP), nb.new_s_length);
    sites(old_terms, scratch, *a.getPartialLh(TOP), a.getUpperLength(), *b.getPartialLh(TOP), b.getUpperLength());
    if (!new_n_lower) return impossible();

    std::unique_ptr<SeqRegions> merged;
    // The inputs of the latest merge are remembered, because its terms are added to site_diffs
    // before it is known whether they count.
    const SeqRegions *last_x = new_n_lower.get();
    const SeqRegions *last_y = b.getPartialLh(TOP).get();
    RealNumType last_lx = nb.new_n_length, last_ly = nb.new_b_length;
    RealNumType h = sites(site_diffs, merged, *last_x, last_lx, *last_y, last_ly);
    if (!merged) return impossible();
    if (nb.at_root) {
        // The old root joined N and S, so this completes the old side for a swap right below the
        // root.
        sites(old_terms, scratch, *n.getPartialLh(TOP), n.getUpperLength(), *s.getPartialLh(TOP), s.getUpperLength());
        merged->computeSiteLhAtRoot<num_states>(root_diffs, model, cumulative_base);
        for (size_t i = 0; i < root_diffs.size(); ++i) root_diffs[i] -= root_site_lhs[i];
    } else {
        RealNumType delta = h - contributionOf(nb.p);
        NumSeqsType cur = nb.p;
        RealNumType cur_length = nb.new_p_length;
        // The list the last merge came from must outlive its replacement.
        std::unique_ptr<SeqRegions> previous;
        while (true) {
            if (!nodes[cur].getPartialLh(TOP)->areDiffFrom(merged, seq_length, num_states, *params) &&
                std::fabs(delta) <= thr) {
                // Nothing changes from here up: take back what the last merge added.
                sites(old_terms, scratch, *last_x, last_lx, *last_y, last_ly);
                break;
            }
            const PhyloNode &cur_node = nodes[cur];
            const PhyloNode &right = nodes[cur_node.getNeighborIndex(RIGHT).getVectorIndex()];
            const PhyloNode &left = nodes[cur_node.getNeighborIndex(LEFT).getVectorIndex()];
            // The change reaches this node, so its old term is taken from its present children and
            // stands against the new term added one step earlier.
            sites(old_terms, scratch, *right.getPartialLh(TOP), right.getUpperLength(), *left.getPartialLh(TOP),
                  left.getUpperLength());
            if (cur == root_vector_index) {
                merged->computeSiteLhAtRoot<num_states>(root_diffs, model, cumulative_base);
                for (size_t i = 0; i < root_diffs.size(); ++i) root_diffs[i] -= root_site_lhs[i];
                break;
            }
            const Index up = cur_node.getNeighborIndex(TOP);
            const NumSeqsType q = up.getVectorIndex();
            const PhyloNode &t = nodes[nodes[q].getNeighborIndex(other_child_side(up.getMiniIndex())).getVectorIndex()];
            // last_x points into this list. Moving the owner keeps the list alive while merged
            // receives the next one, and the repeated merge above may still read it.
            previous = std::move(merged);
            last_x = previous.get();
            last_y = t.getPartialLh(TOP).get();
            last_lx = cur_length;
            last_ly = t.getUpperLength();
            h = sites(site_diffs, merged, *last_x, last_lx, *last_y, last_ly);
            delta = h - contributionOf(q);
            cur_length = nodes[q].getUpperLength();
            cur = q;
            if (!merged) return impossible();
        }
    }
    for (size_t i = 0; i < site_diffs.size(); ++i) site_diffs[i] -= old_terms[i];
}

// Runs in two phases. First every branch is compared with its neighbours, and the tree may still
// change. Then the tree is fixed, per-site differences are computed for it, and the replicates are
// counted. The phases cannot be mixed, since all branches share the site terms, replicate sums and
// total likelihood of one final tree.
template <StateType num_states>
void Tree::computeBranchSupportTemplate(int num_threads, int num_replicates, double epsilon,
                                        bool allow_replacing_ML_tree, std::ostream &out_stream) {
    if (nodes.empty()) throw std::invalid_argument("Tree is empty. Please build/infer a tree from the alignment first!");
    if (num_threads < 0) throw std::invalid_argument("Number of threads must be non-negative!");
    setNumThreads(num_threads);
    if (num_replicates < 1) throw std::invalid_argument("Number of replicates must be positive!");
    params->alrt_replicates = num_replicates;
    if (epsilon < 0) throw std::invalid_argument("Epsilon must be non-negative!");
    // Halved because the replicate test compares plain log-likelihood differences, whereas the
    // aLRT statistic is twice such a difference. An epsilon of 0.1 is used as 0.05.
    params->alrt_half_epsilon = epsilon * 0.5;

    CoutRedirect redirect(out_stream);
    const auto start = std::chrono::system_clock::now();
    if (verbose_mode > VB_MIN) std::cout << "Calculating branch supports" << std::endl;
    if (aln->attached_trees.find(this) == aln->attached_trees.end()) changeAln(aln);
    // A single sample has no internal branch to support.
    if (!nodes[root_vector_index].isInternal()) {
        aLRT_SH_computed = true;
        return;
    }

    // The collapsed samples are put back before the search, as each may add branches that need a
    // support value of their own.
    refreshAllLhs<num_states>(false);
    addAllLessInfoSeqs<num_states>();
    expandVectorsAfterTreeExpansion();
    for (PhyloNode &node : nodes) {
        node.setOutdated(true);
        node.setSPRCount(0);
    }
    // A binary tree with 5 leaves has 9 nodes, and 9 / 2 = 4 is the number of internal ones.
    node_lhs.reserve(nodes.size() / 2);
    RealNumType lh_at_root =
        nodes[root_vector_index].getPartialLh(TOP)->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base);
    // Has to precede the search, which subtracts the stored term of each node it changes.
    calculateTreeLh<num_states>();

    // NNI neighbours of every branch; a replacement queues the branches around it again.
    std::stack<Index> node_stack;
    // Starts below the root, which has no branch above it that could be tested.
    node_stack.push(nodes[root_vector_index].getNeighborIndex(RIGHT));
    node_stack.push(nodes[root_vector_index].getNeighborIndex(LEFT));
    while (!node_stack.empty()) {
        const NumSeqsType index = node_stack.top().getVectorIndex();
        node_stack.pop();
        if (!nodes[index].isInternal() || !nodes[index].isOutdated()) continue;
        // Cleared before the test, so that a replacement can set it again and have this node
        // visited once more. The children are pushed in any case, so that the walk covers the
        // whole tree.
        nodes[index].setOutdated(false);
        node_stack.push(nodes[index].getNeighborIndex(RIGHT));
        node_stack.push(nodes[index].getNeighborIndex(LEFT));
        NodeLh &record = node_lhs[nodes[index].getNodelhIndex()];
        // A branch without length has no arrangement to defend: it gets differences of 0 here and
        // a support of 0 further down.
        if (!(nodes[index].getUpperLength() > 0)) {
            record.setLhDiff2(0);
            record.setLhDiff3(0);
            continue;
        }
        // Room for the nodes a replacement may add, so that the references below stay valid.
        nodes.reserve(nodes.size() + 6);
        // The 6 places match the three calls of updateBlengthAfterNNI for A, S and B, each of
        // which asks for 2.
        const BranchAround b = around(nodes, index);
        RealNumType diff_2 = 0, diff_3 = 0;
        // First the right child changes places with the sibling, then the left one. After a
        // replacement the remaining test is dropped, because it would describe the old
        // surroundings; applyNNINeighbour has queued this node again.
        if (!calculateNNILh<num_states>(node_stack, diff_2, b.node, b.right, b.left, b.sibling, b.parent,
                                        b.parent_index, lh_at_root, allow_replacing_ML_tree))
            continue;
        if (!calculateNNILh<num_states>(node_stack, diff_3, b.node, b.left, b.right, b.sibling, b.parent,
                                        b.parent_index, lh_at_root, allow_replacing_ML_tree))
            continue;
        // Reached only when neither test changed the tree, so both differences refer to the same
        // arrangement.
        NodeLh &kept = node_lhs[nodes[index].getNodelhIndex()];
        kept.setLhDiff2(diff_2);
        kept.setLhDiff3(diff_3);
    }

    // Per-site log-likelihoods of the tree as it now stands.
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    const size_t num_sites = static_cast<size_t>(seq_length);
    std::vector<RealNumType> contributions(num_sites, 0), root_sites(num_sites, 0);
    // Starts with the likelihood at the root; the visit below adds the term of every internal
    // node, which gives the total for the final tree.
    RealNumType tree_lh =
        nodes[root_vector_index].getPartialLh(TOP)->computeSiteLhAtRoot<num_states>(root_sites, model, cumulative_base);
    // Children come before their parents, so a list replaced at the end of a visit is already in
    // place when the parent merges it.
    visitPostOrder([&](NumSeqsType index) {
        PhyloNode &node = nodes[index];
        const PhyloNode &right = nodes[node.getNeighborIndex(RIGHT).getVectorIndex()];
        const PhyloNode &left = nodes[node.getNeighborIndex(LEFT).getVectorIndex()];
        std::unique_ptr<SeqRegions> merged;
        tree_lh += right.getPartialLh(TOP)->calculateSiteLhContributions<num_states>(
            contributions, merged, right.getUpperLength(), *left.getPartialLh(TOP), left.getUpperLength(), aln, model,
            cumulative_rate.get(), params->threshold_prob);
        if (!merged)
            throw std::logic_error(
                "Strange, inconsistent lower genome list creation in calculateTreeLh(); old list, and children lists");
        if (merged->areDiffFrom(node.getPartialLh(TOP), seq_length, num_states, *params))
            node.setPartialLh(TOP, std::move(merged));
    });

    // Branches are counted a batch at a time: one pass over a replicate's draws serves the
    // whole batch, whose values for a site sit side by side.
    std::vector<RealNumType> site_terms(num_sites);
    // Each site's share of the tree's log-likelihood, the quantity that is resampled.
    for (size_t i = 0; i < num_sites; ++i) site_terms[i] = contributions[i] + root_sites[i];
    // Computed once for all branches: a replicate of the current tree does not depend on the
    // branch tested, and only the neighbours' differences do.
    const std::vector<RealNumType> replicate_sums = sumReplicates(site_terms);
    std::vector<RealNumType> batch_values(num_sites * 2 * SUPPORT_BATCH);
    std::vector<NumSeqsType> batch;
    batch.reserve(SUPPORT_BATCH);
    // The percentage one replicate is worth: with 1000 replicates it is 0.1, so 950 supporting
    // ones give 95.
    const double step = 100.0 / params->alrt_replicates;
    auto count_batch = [&]() {
        // The last call may find nothing left, and countSupportingReplicates requires at least one
        // branch.
        if (batch.empty()) return;
        const std::vector<int> supporting =
            countSupportingReplicates(batch, batch_values, replicate_sums, tree_lh);
        for (size_t k = 0; k < batch.size(); ++k)
            node_lhs[nodes[batch[k]].getNodelhIndex()].set_aLRT_SH(supporting[k] * step);
        batch.clear();
    };

    node_lhs[nodes[root_vector_index].getNodelhIndex()].set_aLRT_SH(0);
    std::vector<RealNumType> d1a(num_sites), d2a(num_sites), d1b(num_sites), d2b(num_sites);
    std::stack<Index> branches;
    branches.push(nodes[root_vector_index].getNeighborIndex(RIGHT));
    branches.push(nodes[root_vector_index].getNeighborIndex(LEFT));
    // The tree no longer changes, so no flags are needed and each internal node comes up once.
    while (!branches.empty()) {
        const NumSeqsType index = branches.top().getVectorIndex();
        branches.pop();
        PhyloNode &node = nodes[index];
        if (!node.isInternal()) continue;
        branches.push(node.getNeighborIndex(RIGHT));
        branches.push(node.getNeighborIndex(LEFT));
        NodeLh &record = node_lhs[node.getNodelhIndex()];
        if (!(node.getUpperLength() > 0)) {
            record.set_aLRT_SH(0);
            continue;
        }
        const BranchAround b = around(nodes, index);
        // The four vectors are reused for every branch, and calculateNNISiteLhDiffs adds to what
        // it finds.
        for (std::vector<RealNumType> *d : {&d1a, &d2a, &d1b, &d2b}) std::fill(d->begin(), d->end(), 0);
        calculateNNISiteLhDiffs<num_states>(d1a, d2a, root_sites, b.node, b.right, b.left, b.sibling, b.parent,
                                            b.parent_index);
        calculateNNISiteLhDiffs<num_states>(d1b, d2b, root_sites, b.node, b.left, b.right, b.sibling, b.parent,
                                            b.parent_index);
        // Site i of branch k in the batch lies at 2 * SUPPORT_BATCH * i + 2 * k, with the second
        // neighbour right after it. If SUPPORT_BATCH were 4, site 3 of the branch with k = 1 would
        // be at 26 and 27.
        RealNumType *slot = batch_values.data() + 2 * batch.size();
        for (size_t i = 0; i < num_sites; ++i, slot += 2 * SUPPORT_BATCH) {
            slot[0] = d1a[i] + d2a[i];
            slot[1] = d1b[i] + d2b[i];
        }
        batch.push_back(index);
        if (batch.size() == SUPPORT_BATCH) count_batch();
    }
    // Counts the last, partly filled batch.
    count_batch();

    refreshAllNonLowerLhs<num_states>();
    aLRT_SH_computed = true;
    if (verbose_mode > VB_MED) {
        const std::chrono::duration<double> elapsed = std::chrono::system_clock::now() - start;
        std::cout << " - Time spent on calculating branch supports: " << std::setprecision(3) << elapsed.count()
                  << std::endl;
    }
}

namespace {

// Runs body(first, count, generator) on every thread for its block of replicates, with the
// thread's own stream.
template <typename Body>
void forEachReplicateBlock(uint64_t seed, int num_replicates, Body &&body) {
#pragma omp parallel
    {
        const int thread = omp_get_thread_num();
        // The stream depends only on the seed and the thread number, and the block only on the
        // thread counts. Two runs with the same settings therefore draw the same sites for the
        // same replicate, which sumReplicates and countSupportingReplicates rely on. With another
        // number of threads the replicates are different ones.
        MinStdRandom generator(MinStdRandom::seedFor(seed, thread));
        int first = 0, count = 0;
        replicateBlock(thread, omp_get_num_threads(), num_replicates, first, count);
        body(first, count, generator);
    }
}

} // namespace

// Gives, for each replicate, the log-likelihood of the current tree on as many sites as the
// alignment has, drawn with replacement.
std::vector<RealNumType> Tree::sumReplicates(const std::vector<RealNumType> &site_terms) const {
    const uint32_t num_sites = static_cast<uint32_t>(site_terms.size());
    std::vector<RealNumType> sums(params->alrt_replicates, 0);
    forEachReplicateBlock(params->random_seed, params->alrt_replicates,
                          [&](int first, int count, MinStdRandom &generator) {
                              const MinStdRandom::IndexRange range(num_sites);
                              // The draws must follow the same pattern as in
                              // countSupportingReplicates, num_sites for each replicate in
                              // ascending order; an extra draw here would pair the sums with other
                              // sites.
                              for (int replicate = first; replicate < first + count; ++replicate) {
                                  RealNumType s0 = 0;
                                  for (uint32_t k = 0; k < num_sites; ++k)
                                      s0 += site_terms[generator.drawIndex(range)];
                                  // Blocks do not overlap, so each thread writes its own entries
                                  // and no lock is needed.
                                  sums[replicate] = s0;
                              }
                          });
    return sums;
}

// Returns, for each branch of the batch, the number of replicates in which the observed gap to the
// better neighbour exceeds the gap in the resampled data. Slots beyond the given branches may hold
// values of an earlier batch; they are summed but not read.
std::vector<int> Tree::countSupportingReplicates(const std::vector<NumSeqsType> &branches,
                                                 const std::vector<RealNumType> &values,
                                                 const std::vector<RealNumType> &replicate_sums,
                                                 RealNumType tree_lh) const {
    const size_t width = branches.size();
    assert(width > 0 && width <= SUPPORT_BATCH);
    // Taken from the size of the buffer, which gives the same site count as in sumReplicates and
    // hence the same range for the draws.
    const uint32_t num_sites = static_cast<uint32_t>(values.size() / (2 * SUPPORT_BATCH));
    const RealNumType half_epsilon = params->alrt_half_epsilon;
    std::vector<RealNumType> lh_2(width), lh_3(width), half_alrt(width);
    for (size_t k = 0; k < width; ++k) {
        const NodeLh &record = node_lhs[nodes[branches[k]].getNodelhIndex()];
        // Total log-likelihoods of the two neighbours on the real data, later used to centre their
        // replicates.
        lh_2[k] = tree_lh + record.getLhDiff2();
        lh_3[k] = tree_lh + record.getLhDiff3();
        half_alrt[k] = record.getHalf_aLRT();
    }
    std::vector<int> supporting(width, 0);
    forEachReplicateBlock(params->random_seed, params->alrt_replicates,
                          [&](int first, int count, MinStdRandom &generator) {
                              // Each thread counts for itself and adds its result once at the end,
                              // so the lock is taken once per thread and not once per replicate.
                              std::vector<int> mine(width, 0);
                              // A whole slot is summed, the unused branches of a short batch
                              // too: a fixed count keeps the sums in registers.
                              RealNumType sums[2 * SUPPORT_BATCH];
                              const MinStdRandom::IndexRange range(num_sites);
                              for (int replicate = first; replicate < first + count; ++replicate) {
                                  std::fill(sums, sums + 2 * SUPPORT_BATCH, 0.0);
                                  for (uint32_t k = 0; k < num_sites; ++k) {
                                      const RealNumType *slot =
                                          values.data() + 2 * SUPPORT_BATCH * generator.drawIndex(range);
                                      for (size_t j = 0; j < 2 * SUPPORT_BATCH; ++j) sums[j] += slot[j];
                                  }
                                  const RealNumType s0 = replicate_sums[replicate];
                                  for (size_t b = 0; b < width; ++b) {
                                      RealNumType largest, second;
                                      // Each tree's replicate is centred by its own total, as the
                                      // SH test requires. With tree_lh = -100, s0 = -98, neighbour
                                      // differences -3 and -5 and resampled sums -4.5 and -6, the
                                      // centred values are 2, 0.5 and 1. Largest minus second is
                                      // then 1, and a half aLRT of 3 with a half epsilon of 0.05
                                      // counts as support.
                                      findTwoLargest(s0 - tree_lh, (s0 + sums[2 * b]) - lh_2[b],
                                                     (s0 + sums[2 * b + 1]) - lh_3[b], largest, second);
                                      // The comparison is strict, so a replicate that exactly
                                      // matches the observed gap does not count; epsilon raises
                                      // the bar further.
                                      if (half_alrt[b] > largest - second + half_epsilon) ++mine[b];
                                  }
                              }
#pragma omp critical(verrin_supporting_replicates)
                              for (size_t b = 0; b < width; ++b) supporting[b] += mine[b];
                          });
    return supporting;
}

// The template bodies are in this source file, so code elsewhere can link only to the state counts
// instantiated here. The helper templates need no entry, as these three functions pull them in. A
// new state count needs a line of its own below.
#define VERRIN_SUPPORT_INSTANCES(N)                                                                                   \
    template bool Tree::calculateNNILh<N>(std::stack<Index> &, RealNumType &, PhyloNode &, PhyloNode &, PhyloNode &,  \
                                          PhyloNode &, PhyloNode &, const Index &, RealNumType &, bool);               \
    template void Tree::calculateNNISiteLhDiffs<N>(std::vector<RealNumType> &, std::vector<RealNumType> &,            \
                                                   const std::vector<RealNumType> &, PhyloNode &, PhyloNode &,         \
                                                   PhyloNode &, PhyloNode &, PhyloNode &, const Index &);              \
    template void Tree::computeBranchSupportTemplate<N>(int, int, double, bool, std::ostream &);

VERRIN_SUPPORT_INSTANCES(4)
VERRIN_SUPPORT_INSTANCES(20)

} // namespace verrin

// SPR moves of the likelihood tree: a subtree is cut off with the inner node that carries it,
// the node's two other branches are joined, and the subtree is tried in every branch within a
// radius of the pruning point; the best tries are kept and the search applies the first move
// that improves the tree.
//
// Every try changes which records point to which node, so the partial-likelihood vectors are
// handed out again along the tree as it stands before each evaluation: every inner node keeps
// exactly one vector, whatever records moved.
#include <cmath>
#include <iterator>
#include <iostream>

#include "tree/phylotree.h"
#include "utils/tools.h"

// Keeps at most MAX_MOVES moves, ordered from the best score to the worst. The nodes are stored as
// plain pointers, so a move is usable only while those nodes exist and the target branch still
// joins the same two nodes.
void SPRMoves::add(PhyloNode *subtreeRoot, PhyloNode *junction, PhyloNode *targetFar, PhyloNode *targetNear,
                   double score) {
    SPRMove move;
    move.subtreeRoot = subtreeRoot;
    move.junction = junction;
    move.targetFar = targetFar;
    move.targetNear = targetNear;
    move.score = score;
    if (size() >= MAX_MOVES) {
        // In a full set a move must beat the last entry, which is then removed to make room. A
        // score equal to the worst is turned away.
        auto worst = std::prev(end());
        if (score <= worst->score)
            return;
        erase(worst);
    }
    insert(move); // a move of an equal score is already there: not inserted
}

namespace {

// The junction's two records other than the one toward the subtree, in list order.
void junction_records(PhyloNode *junction, PhyloNode *subtreeRoot, Neighbor *&first, Neighbor *&second) {
    // The list order matters: currentPrune expects the same first and second sibling that
    // pruneJunction found. This holds because moves redirect records in place and never reorder a
    // neighbor list.
    first = second = nullptr;
    for (Neighbor *nei : junction->neighbors) {
        if (nei->node == subtreeRoot)
            continue;
        if (!first)
            first = nei;
        else
            second = nei;
    }
    ASSERT(first && second);
}

} // namespace

// Call this after records have been redirected and before anything is evaluated. The vectors are
// assigned anew for the current shape, and clearing them afterwards forces recomputation, since
// their contents belong to the previous arrangement.
void PhyloTree::rehandPartialLh() {
    int index, indexlh;
    initializeAllPartialLh(index, indexlh);
    // In the memory-saving mode the slots were handed out for the old arrangement, so the pool
    // starts over as well.
    if (savesMemory())
        lh_slot_pool.reset();
    clearAllPartialLH();
}

// Joins the two siblings directly, while the junction's own records keep naming them. Those
// untouched records are what currentPrune and unpruneJunction rely on. The subtree stays attached
// to the junction throughout.
PhyloTree::SPRPrune PhyloTree::pruneJunction(PhyloNode *junction, PhyloNode *subtreeRoot) {
    ASSERT(junction->degree() == 3);
    SPRPrune prune;
    prune.junction = junction;
    prune.subtreeRoot = subtreeRoot;
    junction_records(junction, subtreeRoot, prune.to_sibling1, prune.to_sibling2);
    prune.sibling1 = static_cast<PhyloNode *>(prune.to_sibling1->node);
    prune.sibling2 = static_cast<PhyloNode *>(prune.to_sibling2->node);
    prune.len1 = prune.to_sibling1->length;
    prune.len2 = prune.to_sibling2->length;
    prune.from_sibling1 = prune.sibling1->findNeighbor(junction);
    prune.from_sibling2 = prune.sibling2->findNeighbor(junction);
    prune.from_sibling1->node = prune.sibling2;
    prune.from_sibling2->node = prune.sibling1;
    // The joined branch keeps the path length between the siblings: 0.1 and 0.3 become 0.4. The
    // separate lengths are saved in prune, because the sum cannot be split again.
    prune.from_sibling1->length = prune.from_sibling2->length = prune.len1 + prune.len2;
    static_cast<PhyloNeighbor *>(prune.from_sibling1)->clearPartialLh();
    static_cast<PhyloNeighbor *>(prune.from_sibling2)->clearPartialLh();
    return prune;
}

// Expects the junction to be detached, so a regraft has to be undone with unregraftJunction first.
// Both ends of each branch get their saved length, and the vectors are handed out again because
// the records have changed.
void PhyloTree::unpruneJunction(const SPRPrune &prune) {
    prune.from_sibling1->node = prune.junction;
    prune.from_sibling2->node = prune.junction;
    prune.from_sibling1->length = prune.to_sibling1->length = prune.len1;
    prune.from_sibling2->length = prune.to_sibling2->length = prune.len2;
    prune.to_sibling1->node = prune.sibling1;
    prune.to_sibling2->node = prune.sibling2;
    rehandPartialLh();
}

// Puts the junction into the branch between parent and node by redirecting four existing records;
// no node or record is created. The old length is saved in graft for unregraftJunction.
PhyloTree::SPRRegraft PhyloTree::regraftJunction(const SPRPrune &prune, PhyloNode *parent, PhyloNode *node,
                                                 bool square_root_halves) {
    SPRRegraft graft;
    graft.parent = parent;
    graft.node = node;
    graft.parent_record = parent->findNeighbor(node);
    graft.node_record = node->findNeighbor(parent);
    graft.len = graft.parent_record->length;
    // A branch of 0.04 gives pieces of 0.02 each, or of 0.2 each with the square root. In swapSPR,
    // which asks for the root, these are only starting values: it optimizes both pieces before
    // scoring.
    double half = square_root_halves ? std::sqrt(graft.len) : graft.len * 0.5;
    prune.to_sibling1->node = parent;
    prune.to_sibling1->length = half;
    prune.to_sibling2->node = node;
    prune.to_sibling2->length = half;
    graft.parent_record->node = prune.junction;
    graft.parent_record->length = half;
    graft.node_record->node = prune.junction;
    graft.node_record->length = half;
    rehandPartialLh();
    return graft;
}

// Undoes regraftJunction alone: the target branch is whole again, while the siblings stay joined,
// so the next branch can be tried without pruning again.
void PhyloTree::unregraftJunction(const SPRPrune &prune, const SPRRegraft &graft) {
    graft.parent_record->node = graft.node;
    graft.node_record->node = graft.parent;
    graft.parent_record->length = graft.node_record->length = graft.len;
    // the junction detached again, as the prune left it
    prune.to_sibling1->node = prune.sibling1;
    prune.to_sibling2->node = prune.sibling2;
    prune.to_sibling1->length = prune.len1;
    prune.to_sibling2->length = prune.len2;
    // nothing is evaluated on a detached junction: the vectors are handed out at the next regraft
}

double PhyloTree::optimizeSPR() {
    double score = computeLikelihood();
    spr_max_radius = 10;
    for (int i = 1; i <= 100; i++) {
        std::cout << "i = " << i - 1 << std::endl;
        spr_candidates.clear();
        PhyloNode *top = static_cast<PhyloNode *>(root->neighbors[0]->node);
        double found = score;
        for (size_t k = 0; k < top->neighbors.size(); k++) {
            // A value above score means that the search left the improving move applied to the
            // tree.
            double value = optimizeSPR_old(score, static_cast<PhyloNode *>(top->neighbors[k]->node), top);
            if (value > score) {
                found = value;
                // The tree has changed at this point, so the walk over the old arrangement must
                // not go on.
                break;
            }
        }
        clearAllPartialLH();
        if (found > score) {
            double optimized = optimizeAllBranches(100, 0.001, 100);
            std::cout << "SPR " << i << " : " << optimized << std::endl;
            score = found;
            continue;
        }
        bool improved = false;
        SPRMoves candidates = spr_candidates;
        // This is reached only if no try of the search improved the score. The kept moves are then
        // tested again with a fuller branch optimization, best first, and the first that improves
        // stays in the tree.
        for (const SPRMove &move : candidates)
            if (assessSPRMove(score, move) > score) {
                improved = true;
                break;
            }
        if (!improved)
            return score;
    }
    return score;
}

// Prunes node's subtree at parent, tries the branches around the gap on both sides, and then
// recurses into the children of node. When a value above score comes back, the pruning is
// deliberately not undone, since the move is now part of the tree.
double PhyloTree::optimizeSPR_old(double score, PhyloNode *node, PhyloNode *parent) {
    if (!node)
        node = static_cast<PhyloNode *>(root);
    if (parent && !parent->isLeaf()) {
        ASSERT(parent->degree() == 3);
        SPRPrune prune = pruneJunction(parent, node);
        PhyloNeighborVec path;
        for (int side = 0; side < 2; side++) {
            PhyloNode *from = side == 0 ? prune.sibling1 : prune.sibling2;
            PhyloNode *other = side == 0 ? prune.sibling2 : prune.sibling1;
            for (size_t k = 0; k < from->neighbors.size(); k++) {
                PhyloNode *y = static_cast<PhyloNode *>(from->neighbors[k]->node);
                // This is the joined branch itself; regrafting there would only rebuild the tree
                // as it was.
                if (y == other)
                    continue;
                path.push_back(from->findNeighbor(other));
                double value = swapSPR_old(score, 1, node, parent, prune.sibling1, prune.sibling2, y, from, path);
                path.pop_back();
                if (value > score)
                    return value;
            }
        }
        // The original tree has to be back before the recursion below prunes at another junction.
        unpruneJunction(prune);
    }
    for (size_t k = 0; k < node->neighbors.size(); k++) {
        PhyloNode *child = static_cast<PhyloNode *>(node->neighbors[k]->node);
        if (child == parent)
            continue;
        double value = optimizeSPR_old(score, child, node);
        if (value > score)
            return value;
    }
    return score;
}

// Tries the branch between parent and node and optimizes only the subtree's own branch before
// scoring. If the score does not improve, the try is undone and recorded as a candidate, and the
// walk goes on beyond node.
double PhyloTree::swapSPR_old(double score, int depth, PhyloNode *subtreeRoot, PhyloNode *junction,
                              PhyloNode *sibling1, PhyloNode *sibling2, PhyloNode *node, PhyloNode *parent,
                              PhyloNeighborVec &path) {
    SPRPrune prune = currentPrune(junction, subtreeRoot, sibling1, sibling2);
    PhyloNeighbor *subtree_record = junction->findNeighbor(subtreeRoot);
    double subtree_len = subtree_record->length;
    SPRRegraft graft = regraftJunction(prune, parent, node, false);
    optimizeOneBranch(subtreeRoot, junction, true, 100);
    double value = computeLikelihoodFromBuffer();
    if (value > score)
        return value;
    unregraftJunction(prune, graft);
    // The optimization changed this length, and unregraftJunction does not cover it, so both
    // directions are reset here.
    subtree_record->length = subtreeRoot->findNeighbor(junction)->length = subtree_len;
    spr_candidates.add(subtreeRoot, junction, node, parent, value);
    return regraftFurther(score, depth, subtreeRoot, junction, sibling1, sibling2, node, parent, path,
                          parent->findNeighbor(node));
}

double PhyloTree::regraftFurther(double score, int depth, PhyloNode *subtreeRoot, PhyloNode *junction,
                                 PhyloNode *sibling1, PhyloNode *sibling2, PhyloNode *node, PhyloNode *parent,
                                 PhyloNeighborVec &path, PhyloNeighbor *walked) {
    // With a radius of 10, a call at depth 9 still tries the branches at depth 10, and the call at
    // depth 10 stops.
    if (depth >= spr_max_radius)
        return score;
    path.push_back(walked);
    for (size_t k = 0; k < node->neighbors.size(); k++) {
        PhyloNode *next = static_cast<PhyloNode *>(node->neighbors[k]->node);
        // Skipping the node the walk came from makes it move away from the pruning point only, so
        // no branch is visited twice.
        if (next == parent)
            continue;
        double deeper = swapSPR(score, depth + 1, subtreeRoot, junction, sibling1, sibling2, next, node, path);
        if (deeper > score)
            return deeper;
    }
    path.pop_back();
    return score;
}

double PhyloTree::swapSPR(double score, int depth, PhyloNode *subtreeRoot, PhyloNode *junction, PhyloNode *sibling1,
                          PhyloNode *sibling2, PhyloNode *node, PhyloNode *parent, PhyloNeighborVec &path) {
    // Branches at depth 1 are already handled by swapSPR_old; this method tries those further out.
    if (parent && depth > 1) {
        SPRPrune prune = currentPrune(junction, subtreeRoot, sibling1, sibling2);
        PhyloNeighbor *subtree_record = junction->findNeighbor(subtreeRoot);
        PhyloNeighbor *subtree_back = subtreeRoot->findNeighbor(junction);
        double subtree_len = subtree_record->length;
        SPRRegraft graft = regraftJunction(prune, parent, node, true);
        // The subtree's branch starts from a fixed length, so the outcome does not depend on its
        // length at the old position. The saved length is put back if the try fails.
        subtree_record->length = subtree_back->length = 0.9;
        // Four branches are fitted: the subtree's own, the two pieces of the target branch and the
        // joined branch left at the pruning point.
        optimizeOneBranch(subtreeRoot, junction, true, 100);
        optimizeOneBranch(parent, junction, true, 100);
        optimizeOneBranch(node, junction, true, 100);
        optimizeOneBranch(sibling1, sibling2, true, 100);
        double value = computeLikelihoodFromBuffer();
        if (value > score) {
            std::cout << value << std::endl;
            return value;
        }
        unregraftJunction(prune, graft);
        subtree_record->length = subtree_back->length = subtree_len;
        spr_candidates.add(subtreeRoot, junction, node, parent, value);
    }
    return regraftFurther(score, depth, subtreeRoot, junction, sibling1, sibling2, node, parent, path,
                          parent ? node->findNeighbor(parent) : nullptr);
}

// Rebuilds the pruning record from the tree, so the recursion needs to pass on only the nodes. It
// must be called before a regraft, which redirects the junction's records away from the siblings.
PhyloTree::SPRPrune PhyloTree::currentPrune(PhyloNode *junction, PhyloNode *subtreeRoot, PhyloNode *sibling1,
                                            PhyloNode *sibling2) {
    // the junction is detached: its records still name the siblings, which point to each other
    SPRPrune prune;
    prune.junction = junction;
    prune.subtreeRoot = subtreeRoot;
    junction_records(junction, subtreeRoot, prune.to_sibling1, prune.to_sibling2);
    ASSERT(prune.to_sibling1->node == sibling1 && prune.to_sibling2->node == sibling2);
    prune.sibling1 = sibling1;
    prune.sibling2 = sibling2;
    // These are the two original lengths, which unregraftJunction puts back after each try, and
    // not the length of the joined branch.
    prune.len1 = prune.to_sibling1->length;
    prune.len2 = prune.to_sibling2->length;
    prune.from_sibling1 = sibling1->findNeighbor(sibling2);
    prune.from_sibling2 = sibling2->findNeighbor(sibling1);
    return prune;
}

// Applies one kept move and optimizes branch lengths over the tree before scoring. An improving
// move stays applied and its value is returned; otherwise the shape is restored and score comes
// back unchanged.
double PhyloTree::assessSPRMove(double score, const SPRMove &move) {
    PhyloNode *junction = move.junction, *subtreeRoot = move.subtreeRoot;
    PhyloNeighbor *subtree_record = junction->findNeighbor(subtreeRoot);
    double subtree_len = subtree_record->length;
    SPRPrune prune = pruneJunction(junction, subtreeRoot);
    ASSERT(move.targetFar->findNeighbor(move.targetNear));
    // The near end of the target is passed as parent and the far end as node, the same roles they
    // had when the move was recorded.
    SPRRegraft graft = regraftJunction(prune, move.targetNear, move.targetFar, false);
    optimizeAllBranches(junction, nullptr, 100);
    PhyloNeighbor *last = static_cast<PhyloNeighbor *>(junction->neighbors.back());
    double value = computeLikelihoodBranch(last, junction, true);
    if (value > score)
        return value;
    // The order is fixed: the junction must leave the target branch before the siblings can be
    // pointed back to it.
    unregraftJunction(prune, graft);
    unpruneJunction(prune);
    subtree_record->length = subtreeRoot->findNeighbor(junction)->length = subtree_len;
    // The subtree's length is reset after unpruneJunction has cleared the vectors, so they are
    // cleared once more to rule out values based on the other length.
    clearAllPartialLH();
    return score;
}

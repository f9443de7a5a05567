// NNI moves of the likelihood tree: evaluation of both interchanges of an inner branch with
// local re-optimisation of one or five branch lengths, on protected copies of the records
// around the branch so that the tree is handed back exactly as it was found; application of
// a chosen move and of its lengths; random moves for perturbation.
#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <iostream>

#include "tree/phylotree.h"
#include "tree/subtreeswap.h"
#include "utils/alignedalloc.h"
#include "utils/spinteam.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

const double LOWEST_LOGL = -DBL_MAX;

// The records of node other than the one toward excluded, in list order.
std::vector<Neighbor *> other_neighbors(Node *node, Node *excluded) {
    std::vector<Neighbor *> result;
    for (Neighbor *nei : node->neighbors)
        if (nei->node != excluded)
            result.push_back(nei);
    return result;
}

} // namespace

void PhyloTree::reorientCentralRecords(PhyloNode *node1, PhyloNode *node2) {
    reorientPartialLh(node1->findNeighbor(node2), node1);
    reorientPartialLh(node2->findNeighbor(node1), node2);
}

NNIMove PhyloTree::getBestNNIForBran(PhyloNode *node1, PhyloNode *node2, NNIMove *nniMoves) {
    ASSERT(!node1->isLeaf() && !node2->isLeaf());
    ASSERT(node1->degree() == 3 && node2->degree() == 3);
    const Params &settings = likelihoodSettings();
    const bool five_branches = settings.nni5;
    const bool mem_save = savesMemory();

    // Node1 is the node nearer the root when the tree carries directions
    if (node1->findNeighbor(node2)->direction == TOWARD_ROOT)
        std::swap(node1, node2);

    // The records to protect: the central pair, then the inward records of the four others
    std::vector<std::pair<Node *, Node *>> owners = {{node1, node2}, {node2, node1}};
    if (five_branches) {
        for (Neighbor *nei : other_neighbors(node1, node2))
            owners.push_back({nei->node, node1});
        for (Neighbor *nei : other_neighbors(node2, node1))
            owners.push_back({nei->node, node2});
    }
    const size_t IT_NUM = five_branches ? 6 : 2;
    ASSERT(owners.size() == IT_NUM);

    // One-branch mode: the central records take the storage of their nodes
    if (!five_branches)
        reorientCentralRecords(node1, node2);

    // Copies in place of the records; storage holders compute into scratch vectors
    ProtectedRecords protect;
    for (auto &owner : owners)
        protectRecord(protect, owner.first, owner.first->findNeighborIt(owner.second));
    if (five_branches && !mem_save)
        ASSERT(protect.slots_taken == 2);

    // The two moves, preset by the caller or filled here
    NNIMove local_moves[2];
    NNIMove *moves = nniMoves ? nniMoves : local_moves;
    if (nniMoves && nniMoves[0].node1) {
        for (int k = 0; k < 2; k++) {
            Node *partner1 = (*moves[k].node1Nei_it)->node;
            Node *partner2 = (*moves[k].node2Nei_it)->node;
            if (!node1->isNeighbor(partner1) || !node2->isNeighbor(partner2) || partner1 == node2 ||
                partner2 == node1)
                outError("getBestNNIForBran");
        }
    } else {
        NeighborVec::iterator first = node1->neighbors.end();
        for (auto it = node1->neighbors.begin(); it != node1->neighbors.end(); it++)
            if ((*it)->node != node2 && static_cast<PhyloNeighbor *>(*it)->direction != TOWARD_ROOT) {
                first = it;
                break;
            }
        int cnt = 0;
        for (auto it = node2->neighbors.begin(); it != node2->neighbors.end(); it++) {
            if ((*it)->node == node1)
                continue;
            if (cnt < 2)
                moves[cnt].node2Nei_it = it;
            cnt++;
        }
        if (first == node1->neighbors.end())
            cnt = 0;
        ASSERT(cnt == 2);
        moves[0].node1Nei_it = moves[1].node1Nei_it = first;
    }

    for (int k = 0; k < 2; k++) {
        moves[k].node1 = node1;
        moves[k].node2 = node2;
        moves[k].newloglh = LOWEST_LOGL;
    }
    double saved_score = curScore;

    // Each allowed move: swap, re-optimise, score, swap back. One dispatch of the team for
    // both: the solves of the branches and the scores between them run on the same members,
    // each on the patterns it wrote, with no dispatch per solve.
    int passes = std::max(getMixlen(), settings.nni5_num_eval);
    // The two outer branches on centre's side (not towards other), their lengths stored from
    // `entry` on; then the central branch is cleared from other's end, which those fits moved.
    auto fit_outer_branches = [&](PhyloNode *centre, PhyloNode *other, NNIMove &move, int entry) {
        for (Neighbor *nei : other_neighbors(centre, other)) {
            PhyloNode *outer = static_cast<PhyloNode *>(nei->node);
            outer->findNeighbor(centre)->clearPartialLh();
            optimizeOneBranch(centre, outer, false, NNI_MAX_NR_STEP);
            centre->findNeighbor(outer)->getLength(move.newLengths[entry++]);
        }
        other->findNeighbor(centre)->clearPartialLh();
    };
    HeldTeam::run(branchSolveTeam(), [&] {
        for (int k = 0; k < 2; k++) {
            NNIMove &move = moves[k];
            if (!constraintTree.isCompatible(move))
                continue;
            reorientCentralRecords(node1, node2);
            swap_subtrees(node1, node2, move.node1Nei_it, move.node2Nei_it);
            if (mem_save)
                for (ProtectedRecords::Record &rec : protect.records)
                    rec.copy->size = 0;
            for (int pass = 0; pass < passes; pass++) {
                node1->findNeighbor(node2)->clearPartialLh();
                node2->findNeighbor(node1)->clearPartialLh();
                if (five_branches)
                    fit_outer_branches(node1, node2, move, 1);
                optimizeOneBranch(node1, node2, false, NNI_MAX_NR_STEP);
                node1->findNeighbor(node2)->getLength(move.newLengths[0]);
                if (five_branches)
                    fit_outer_branches(node2, node1, move, 3);
            }
            double score = computeLikelihoodFromBuffer();
            if (verbose_mode >= VB_DEBUG)
                std::cout << "NNI " << node1->id << " - " << node2->id << ": " << score << std::endl;
            move.newloglh = score;
            if (move.patternLogL)
                computePatternLikelihood(move.patternLogL, &score, nullptr, WSL_RATECAT);
            if (tree_save_mode == 2)
                saveCurrentTree(score);
            reorientCentralRecords(node1, node2);
            swap_subtrees(node1, node2, move.node1Nei_it, move.node2Nei_it);
        }
    });

    // The tree's own records back, from the last to the first
    restoreProtectedRecords(protect);
    for (Neighbor *nei : other_neighbors(node1, node2))
        nei->setLength(nei->node->findNeighbor(node1));
    for (Neighbor *nei : other_neighbors(node2, node1))
        nei->setLength(nei->node->findNeighbor(node2));
    curScore = saved_score;
    // the derivative buffer was last filled on a swapped tree
    theta_computed = false;

    // The better move; ties go to the second
    return moves[0].newloglh > moves[1].newloglh ? moves[0] : moves[1];
}

PhyloNeighbor *PhyloTree::protectRecord(ProtectedRecords &protect, Node *owner, NeighborVec::iterator pos) {
    ProtectedRecords::Record rec;
    rec.owner = owner;
    rec.pos = pos;
    rec.saved = static_cast<PhyloNeighbor *>(*pos);
    rec.copy = static_cast<PhyloNeighbor *>(rec.saved->newNeighbor());
    owner->updateNeighbor(pos, rec.copy);
    if (rec.saved->partial_lh) {
        if (protect.slots_taken < static_cast<int>(nni_scratch_slots)) {
            rec.copy->partial_lh = nni_scratch_lh + protect.slots_taken * getPartialLhSize();
            rec.copy->scale_count = nni_scratch_scale + protect.slots_taken * getScaleNumSize();
        } else {
            // only the memory-saving mode of a tree with the usual two slots gets here: every
            // holder gets its own vector
            protect.extra_lh.push_back(aligned_alloc<double>(getPartialLhSize()));
            protect.extra_scale.push_back(aligned_alloc<uint16_t>(getScaleNumSize()));
            rec.copy->partial_lh = protect.extra_lh.back();
            rec.copy->scale_count = protect.extra_scale.back();
        }
        lh_slot_pool.addSpecialNei(rec.copy);
        protect.slots_taken++;
    }
    protect.records.push_back(rec);
    return rec.copy;
}

void PhyloTree::restoreProtectedRecords(ProtectedRecords &protect) {
    lh_slot_pool.eraseSpecialNei();
    const bool mem_save = savesMemory();
    for (auto rec = protect.records.rbegin(); rec != protect.records.rend(); rec++) {
        if (current_it == rec->copy)
            current_it = rec->saved;
        if (current_it_back == rec->copy)
            current_it_back = rec->saved;
        if (mem_save)
            forgetSlotOwner(rec->copy);
        delete rec->copy;
        rec->owner->updateNeighbor(rec->pos, rec->saved);
    }
    for (double *buffer : protect.extra_lh)
        free(buffer);
    for (uint16_t *buffer : protect.extra_scale)
        free(buffer);
    protect = ProtectedRecords();
}

void PhyloTree::forgetSlotOwner(PhyloNeighbor *nei) {
    auto found = lh_slot_pool.nei_id_map.find(nei);
    if (found == lh_slot_pool.nei_id_map.end())
        return;
    size_t index = static_cast<size_t>(found->second);
    if (index < lh_slot_pool.size() && lh_slot_pool[index].nei == nei) {
        lh_slot_pool[index].nei = nullptr;
        lh_slot_pool[index].status = 0;
    }
    lh_slot_pool.nei_id_map.erase(found);
}

void PhyloTree::doNNI(NNIMove &move, bool clearLH) {
    PhyloNode *node1 = move.node1, *node2 = move.node2;
    ASSERT(node1->degree() == 3 && node2->degree() == 3);
    if (!isSuperTree())
        reorientCentralRecords(node1, node2);
    swap_subtrees(node1, node2, move.node1Nei_it, move.node2Nei_it);
    PhyloNeighbor *central12 = node1->findNeighbor(node2);
    PhyloNeighbor *central21 = node2->findNeighbor(node1);
    if (clearLH) {
        central12->clearPartialLh();
        central21->clearPartialLh();
        central12->size = central21->size = 0;
        node2->clearReversePartialLh(node1);
        node1->clearReversePartialLh(node2);
    }
    // whatever the caller asked, the derivative buffer describes the old topology
    theta_computed = false;
    const Params &settings = likelihoodSettings();
    if (settings.least_square_nni)
        updateSubtreeDists(move);
    rebuildCentralSplits(node1, node2);
}

void PhyloTree::doNNI_simple(NNIMove &move) {
    PhyloNode *node1 = move.node1, *node2 = move.node2;
    ASSERT(node1->degree() == 3 && node2->degree() == 3);
    swap_subtrees(node1, node2, move.node1Nei_it, move.node2Nei_it);
    rebuildCentralSplits(node1, node2);
}

void PhyloTree::rebuildCentralSplits(PhyloNode *node1, PhyloNode *node2) {
    Neighbor *central12 = node1->findNeighbor(node2);
    Neighbor *central21 = node2->findNeighbor(node1);
    if (!central12->split && !central21->split)
        return;
    auto rebuild = [&](Neighbor *record, Node *far, Node *near) {
        delete record->split;
        record->split = new Split(leafNum);
        for (Neighbor *nei : other_neighbors(far, near))
            if (nei->split)
                *record->split += *nei->split;
    };
    rebuild(central12, node2, node1);
    rebuild(central21, node1, node2);
}

void PhyloTree::changeNNIBrans(NNIMove &move) {
    PhyloNode *node1 = move.node1, *node2 = move.node2;
    node1->findNeighbor(node2)->setLength(move.newLengths[0]);
    node2->findNeighbor(node1)->setLength(move.newLengths[0]);
    const Params &settings = likelihoodSettings();
    if (!settings.nni5)
        return;
    int entry = 1;
    for (Neighbor *nei : other_neighbors(node1, node2)) {
        nei->setLength(move.newLengths[entry]);
        nei->node->findNeighbor(node1)->setLength(move.newLengths[entry]);
        entry++;
    }
    entry = 3;
    for (Neighbor *nei : other_neighbors(node2, node1)) {
        nei->setLength(move.newLengths[entry]);
        nei->node->findNeighbor(node2)->setLength(move.newLengths[entry]);
        entry++;
    }
}

NNIMove PhyloTree::getRandomNNI(Branch &branch) {
    ASSERT(isInnerBranch(branch.first, branch.second));
    if (branch.first->findNeighbor(branch.second)->direction == TOWARD_ROOT)
        std::swap(branch.first, branch.second);
    NNIMove nni;
    nni.node1 = branch.first;
    nni.node2 = branch.second;
    nni.node1Nei_it = nni.node1->neighbors.end();
    for (auto it = nni.node1->neighbors.begin(); it != nni.node1->neighbors.end(); it++)
        if ((*it)->node != nni.node2 && static_cast<PhyloNeighbor *>(*it)->direction != TOWARD_ROOT) {
            nni.node1Nei_it = it;
            break;
        }
    ASSERT(nni.node1Nei_it != nni.node1->neighbors.end());
    int choice = random_int(nni.node2->degree() - 1);
    int cnt = 0;
    for (auto it = nni.node2->neighbors.begin(); it != nni.node2->neighbors.end(); it++) {
        if ((*it)->node == nni.node1)
            continue;
        if (cnt++ == choice) {
            nni.node2Nei_it = it;
            break;
        }
    }
    ASSERT(*nni.node1Nei_it != NULL && *nni.node2Nei_it != NULL);
    ASSERT(((PhyloNeighbor *)*nni.node1Nei_it)->direction != TOWARD_ROOT &&
           ((PhyloNeighbor *)*nni.node2Nei_it)->direction != TOWARD_ROOT);
    nni.newloglh = 0.0;
    return nni;
}

void PhyloTree::computeNNIPatternLh(double currentLogL, double &altLogL1, double *altPatternLogL1, double &altLogL2,
                                    double *altPatternLogL2, PhyloNode *node1, PhyloNode *node2) {
    NNIMove candidates[2];
    candidates[0].patternLogL = altPatternLogL1;
    candidates[1].patternLogL = altPatternLogL2;
    const bool saved_nni5 = likelihoodSettings().nni5;
    changeSetting(&Params::nni5, true);
    getBestNNIForBran(node1, node2, candidates);
    changeSetting(&Params::nni5, saved_nni5);
    altLogL1 = candidates[0].newloglh;
    altLogL2 = candidates[1].newloglh;
    double best = std::max(altLogL1, altLogL2);
    if (best > currentLogL + 0.001)
        std::cout << "Alternative NNI shows better log-likelihood " << best << " > " << currentLogL << std::endl;
}

void PhyloTree::gen_all_nni_trees() {
    std::cout << "Gonna get you all NNI trees!:)" << std::endl;
    NodeVector nodes1, nodes2;
    generateNNIBraches(nodes1, nodes2);
    // An NNI exchanges one of two subtrees on each side of a branch: across a branch with a
    // multifurcating end it has no meaning, so such branches give no neighbours.
    size_t multifurcating = 0;
    for (size_t i = 0; i < nodes1.size(); i++) {
        PhyloNode *node1 = static_cast<PhyloNode *>(nodes1[i]);
        PhyloNode *node2 = static_cast<PhyloNode *>(nodes2[i]);
        if (node1->degree() != 3 || node2->degree() != 3) {
            multifurcating++;
            continue;
        }
        NNIMove move;
        move.node1 = node1;
        move.node2 = node2;
        move.node2Nei_it = node2->neighbors.end();
        for (auto it = node2->neighbors.begin(); it != node2->neighbors.end(); it++)
            if ((*it)->node != node1) {
                move.node2Nei_it = it;
                break;
            }
        Node *used = nullptr;
        for (auto it = node1->neighbors.begin(); it != node1->neighbors.end(); it++) {
            if ((*it)->node == node2 || (*it)->node == used)
                continue;
            move.node1Nei_it = it;
            doNNI_simple(move);
            printTree(std::cout, WT_NEWLINE | WT_BR_SCALE);
            doNNI_simple(move);
            used = (*it)->node;
        }
    }
    if (multifurcating > 0)
        outWarning(std::to_string(multifurcating) + " of " + std::to_string(nodes1.size()) +
                   " inner branches have a multifurcating end: no NNI neighbours are listed across them");
}

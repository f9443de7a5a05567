// NNI moves of the partitioned tree with separate lengths. A move on a whole-tree branch is the
// same move in every partition tree that holds the branch and its four neighbours; every other
// partition tree is left unchanged by it and contributes its current log-likelihood.
#include <omp.h>

#include <limits>

#include "tree/constrainttree.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/subtreeswap.h"
#include "utils/mpihelper.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

const double LOWEST = -std::numeric_limits<double>::max();

// Whether every branch at both ends of the whole-tree branch has a counterpart in the partition.
bool fully_present(Node *node1, Node *node2, int part) {
    for (Node *node : {node1, node2})
        for (Neighbor *nei : node->neighbors)
            if (!static_cast<SuperNeighbor *>(nei)->hasLink(part))
                return false;
    return true;
}

// The position in node's neighbour list of the neighbour towards target.
NeighborVec::iterator position_towards(Node *node, Node *target) {
    NeighborVec::iterator it = node->findNeighborIt(target);
    ASSERT(it != node->neighbors.end());
    return it;
}

// Where a whole-tree direction lands in a partition tree.
Node *linked_node(Neighbor *nei, int part) { return static_cast<SuperNeighbor *>(nei)->link_neighbors[part]->node; }

} // namespace

bool PhyloSuperTree::prepareNNIBranch(PhyloNode *node1, PhyloNode *node2, NNIBranch &branch) {
    if (node1->findNeighbor(node2)->direction == TOWARD_ROOT)
        std::swap(node1, node2);
    branch.node1 = node1;
    branch.node2 = node2;
    branch.nei1 = static_cast<SuperNeighbor *>(node1->findNeighbor(node2));
    branch.nei2 = static_cast<SuperNeighbor *>(node2->findNeighbor(node1));
    ASSERT(branch.nei1 && branch.nei2);
    branch.node1_it = node1->neighbors.end();
    for (auto it = node1->neighbors.begin(); it != node1->neighbors.end(); it++)
        if ((*it)->node != node2 && static_cast<PhyloNeighbor *>(*it)->direction != TOWARD_ROOT) {
            branch.node1_it = it;
            break;
        }
    ASSERT(branch.node1_it != node1->neighbors.end());
    int found = 0;
    for (auto it = node2->neighbors.begin(); it != node2->neighbors.end(); it++)
        if ((*it)->node != node1) {
            ASSERT(found < 2);
            branch.node2_its[found++] = it;
        }
    ASSERT(found == 2);
    for (int k = 0; k < 2; k++) {
        NNIMove probe;
        probe.node1 = node1;
        probe.node2 = node2;
        probe.node1Nei_it = branch.node1_it;
        probe.node2Nei_it = branch.node2_its[k];
        branch.is_nni[k] = constraintTree.isCompatible(probe);
    }
    const int n = static_cast<int>(size());
    branch.score0.assign(n, 0.0);
    branch.score1.assign(n, 0.0);
    branch.evaluated.assign(n, 0);
    return branch.is_nni[0] || branch.is_nni[1];
}

void PhyloSuperTree::evaluatePartitionNNI(int part, NNIBranch &branch, bool per_pattern, bool fresh_patterns) {
    PartitionInfo &record = part_records[part];
    PhyloTree *tree = at(part);
    PhyloNode *node1 = branch.node1, *node2 = branch.node2;
    // a partition lacking a counterpart can only stay as it is, with or without -no_terrace
    if (!fully_present(node1, node2, part)) {
        // branch tests read the pattern scores: those of a cached score may be older
        if (record.logl == 0.0 || fresh_patterns) {
            record.logl = tree->computeLikelihood();
            if (per_pattern && record.ptn_logl)
                tree->computePatternLikelihood(record.ptn_logl, &record.logl);
        }
        branch.score0[part] = branch.score1[part] = record.logl;
        return;
    }
    branch.evaluated[part] = 1;
    record.nni_evaluated++;
    Neighbor *node1_nei = *branch.node1_it;
    PhyloNeighbor *nei1_part = branch.nei1->link_neighbors[part];
    PhyloNeighbor *nei2_part = branch.nei2->link_neighbors[part];
    auto *node1_part = static_cast<PhyloNode *>(nei2_part->node);
    auto *node2_part = static_cast<PhyloNode *>(nei1_part->node);
    for (int k = 0; k < 2; k++) {
        NNIMove &move = record.nni_moves[k];
        move.node1 = node1_part;
        move.node2 = node2_part;
        move.node1Nei_it = position_towards(node1_part, linked_node(node1_nei, part));
        move.node2Nei_it = position_towards(node2_part, linked_node(*branch.node2_its[k], part));
    }
    tree->getBestNNIForBran(node1_part, node2_part, record.nni_moves);
    bool first_at_node1 = (*record.nni_moves[0].node1Nei_it)->node == linked_node(node1_nei, part);
    bool first_at_node2 = (*record.nni_moves[0].node2Nei_it)->node == linked_node(*branch.node2_its[0], part);
    if (first_at_node1 != first_at_node2)
        outError("WRONG");
    branch.score0[part] = record.nni_moves[0].newloglh;
    branch.score1[part] = record.nni_moves[1].newloglh;
    const bool five = params ? params->nni5 : true;
    const int b = nei1_part->id;
    for (int k = 0; k < 2; k++) {
        std::vector<DoubleVector> &lengths = k == 0 ? record.nni1_lengths : record.nni2_lengths;
        if (five)
            for (int e = 0; e < 5; e++)
                lengths[5 * b + e] = record.nni_moves[k].newLengths[e];
        else
            lengths[b] = record.nni_moves[k].newLengths[0];
    }
}

NNIMove PhyloSuperTree::bestOfNNIBranch(NNIBranch &branch, double total[2]) {
    const int n = static_cast<int>(size());
    // a partition's two scores are stored per partition and added in partition order, so the
    // totals do not depend on the threads
    total[0] = total[1] = 0.0;
    for (int i = 0; i < n; i++) {
        total[0] += branch.score0[i];
        total[1] += branch.score1[i];
        nni_evaluated += branch.evaluated[i];
    }
    nni_total += n;
    for (int k = 0; k < 2; k++)
        if (!branch.is_nni[k])
            total[k] = LOWEST;
    NNIMove result;
    result.node1 = branch.node1;
    result.node2 = branch.node2;
    result.node1Nei_it = branch.node1_it;
    const int choice = total[0] > total[1] ? 0 : 1;
    result.node2Nei_it = branch.node2_its[choice];
    result.swapIndex = choice + 1;
    result.newloglh = total[choice];
    return result;
}

NNIMove PhyloSuperTree::getBestNNIForBran(PhyloNode *node1, PhyloNode *node2, NNIMove *move_pair) {
    NNIBranch branch;
    if (!prepareNNIBranch(node1, node2, branch)) {
        NNIMove none;
        none.newloglh = LOWEST;
        if (move_pair)
            move_pair[0].newloglh = move_pair[1].newloglh = LOWEST;
        return none;
    }
    node1 = branch.node1;
    node2 = branch.node2;

    computePartitionOrder();
    const bool per_pattern = tree_save_mode == 2 || move_pair;
    const int n = static_cast<int>(size());
    if (per_pattern)
        for (int i = 0; i < n; i++) {
            // branch tests ask for pattern scores a plain search never keeps: the buffers
            // come on first use
            PartitionInfo &record = part_records[i];
            const size_t npattern = at(i)->aln->getNPattern();
            if (!record.ptn_logl) {
                record.ptn_logl = new double[npattern];
                record.logl = 0.0; // recomputed below, filling the buffer
            }
            for (NNIMove &move : record.nni_moves)
                if (!move.patternLogL)
                    move.patternLogL = new double[npattern];
        }
#pragma omp parallel for schedule(dynamic, 1) if (num_threads > 1)
    for (int j = 0; j < n; j++)
        evaluatePartitionNNI(pattern_order[j], branch, per_pattern, move_pair != nullptr);
    double total[2];
    NNIMove result = bestOfNNIBranch(branch, total);

    if (per_pattern) {
        // the per-pattern values behind each partition's contribution, partition after
        // partition as the whole tree lays them out
        auto gather = [&](int k, double *out) {
            for (int i = 0; i < n; i++) {
                const size_t npattern = at(i)->aln->getNPattern();
                const double *source =
                    fully_present(node1, node2, i) ? part_records[i].nni_moves[k].patternLogL : part_records[i].ptn_logl;
                ASSERT(source);
                std::copy(source, source + npattern, out);
                out += npattern;
            }
        };
        for (int k = 0; k < 2 && move_pair; k++) {
            move_pair[k].newloglh = total[k];
            if (branch.is_nni[k] && move_pair[k].patternLogL)
                gather(k, move_pair[k].patternLogL);
        }
        if (tree_save_mode == 2) {
            // every evaluated neighbour is offered to the bootstrap replicates: the whole
            // topology is swapped for its text only, the partitions already hold its scores
            std::vector<double> pattern_logl(getAlnNPattern());
            for (int k = 0; k < 2; k++) {
                if (!branch.is_nni[k])
                    continue;
                gather(k, pattern_logl.data());
                swap_subtrees(node1, node2, branch.node1_it, branch.node2_its[k]);
                saveTreeWithPatterns(total[k], pattern_logl.data());
                swap_subtrees(node1, node2, branch.node1_it, branch.node2_its[k]);
            }
        }
    }
    return result;
}

void PhyloSuperTree::evaluateNNIs(Branches &nniBranches, std::vector<NNIMove> &positiveNNIs) {
    // Trees saved per evaluated move, climbs that can be abandoned and tree mixtures take the
    // branches one at a time.
    if (tree_save_mode == 2 || climb_abandoned || isTreeMix() || nniBranches.size() < 2) {
        MorvaneTree::evaluateNNIs(nniBranches, positiveNNIs);
        return;
    }
    // Each partition tree sees only its own images of the branches, and evaluates them in the
    // order one branch after another would: every partition takes all branches in turn, the
    // partitions side by side, with one wait for the slowest partition per round instead of
    // one per branch. The scores are then added branch by branch in partition order.
    std::vector<NNIBranch> branches(nniBranches.size());
    std::vector<char> evaluable(nniBranches.size(), 0);
    size_t b = 0;
    for (auto &entry : nniBranches) {
        evaluable[b] = prepareNNIBranch(static_cast<PhyloNode *>(entry.second.first),
                                        static_cast<PhyloNode *>(entry.second.second), branches[b]);
        b++;
    }
    // a partition's share of the round grows with its taxa too (the branches it holds), so
    // the costliest by taxa, patterns and states start first
    computePartitionOrder();
    const int n = static_cast<int>(size());
#pragma omp parallel for schedule(dynamic, 1) if (num_threads > 1)
    for (int j = 0; j < n; j++)
        for (size_t k = 0; k < branches.size(); k++)
            if (evaluable[k])
                evaluatePartitionNNI(cost_order[j], branches[k], false, false);
    for (size_t k = 0; k < branches.size(); k++) {
        if (!evaluable[k])
            continue;
        double total[2];
        NNIMove move = bestOfNNIBranch(branches[k], total);
        if (move.newloglh > curScore)
            positiveNNIs.push_back(move);
    }
    MPIHelper &mpi = MPIHelper::getInstance();
    while (mpi.isMaster() && !pending_best_update.empty() && mpi.getNumProcesses() > 1 && mpi.gotMessage())
        syncCurrentTree();
}

void PhyloSuperTree::doNNI(NNIMove &move, bool clear_partials) {
    PhyloNode *node1 = move.node1, *node2 = move.node2;
    auto *nei1 = static_cast<SuperNeighbor *>(node1->findNeighbor(node2));
    auto *nei2 = static_cast<SuperNeighbor *>(node2->findNeighbor(node1));
    Neighbor *node1_nei = *move.node1Nei_it;
    Neighbor *node2_nei = *move.node2Nei_it;
    PhyloTree::doNNI(move, clear_partials);
    // each partition changes its own tree and its own slot of the central links only
    forEachPartition([&](int part) {
        if (!fully_present(node1, node2, part)) {
            linkBranch(part, nei1, nei2);
            return;
        }
        NNIMove part_move;
        part_move.node1 = static_cast<PhyloNode *>(nei2->link_neighbors[part]->node);
        part_move.node2 = static_cast<PhyloNode *>(nei1->link_neighbors[part]->node);
        part_move.node1Nei_it = position_towards(part_move.node1, linked_node(node1_nei, part));
        part_move.node2Nei_it = position_towards(part_move.node2, linked_node(node2_nei, part));
        at(part)->doNNI(part_move, clear_partials);
    });
}

void PhyloSuperTree::changeNNIBrans(NNIMove &move) {
    PhyloNode *node1 = move.node1, *node2 = move.node2;
    auto *nei1 = static_cast<SuperNeighbor *>(node1->findNeighbor(node2));
    auto *nei2 = static_cast<SuperNeighbor *>(node2->findNeighbor(node1));
    const bool five = params ? params->nni5 : true;
    for (size_t i = 0; i < size(); i++) {
        const int part = static_cast<int>(i);
        if (!fully_present(node1, node2, part))
            continue;
        NNIMove part_move;
        part_move.node1 = static_cast<PhyloNode *>(nei2->link_neighbors[part]->node);
        part_move.node2 = static_cast<PhyloNode *>(nei1->link_neighbors[part]->node);
        const int b = nei1->link_neighbors[part]->id;
        std::vector<DoubleVector> &lengths = move.swapIndex == 1 ? part_records[i].nni1_lengths
                                                                 : part_records[i].nni2_lengths;
        if (five)
            for (int e = 0; e < 5; e++)
                part_move.newLengths[e] = lengths[5 * b + e];
        else
            part_move.newLengths[0] = lengths[b];
        at(i)->changeNNIBrans(part_move);
    }
}

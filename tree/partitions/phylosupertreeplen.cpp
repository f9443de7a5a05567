// The shared-length partitioned tree: partition rates, partition trees mapped from the whole
// tree, branch objectives summed over the partitions, and NNI evaluation and application.
#include "tree/partitions/phylosupertreeplen.h"
#include "tree/subtreeswap.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include "alignment/pattern.h"
#include "model/modelfactory.h"
#include "model/rateheterogeneity.h"
#include "tree/partitions/superalignmentpairwise.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {
const double LOWEST_LOGL = -DBL_MAX;

// Every partition tree takes its pattern rows once for the evaluations in the guard's scope:
// they run at each Newton step of every partition that holds the branch, and the alignments do
// not change while a branch or a move is evaluated.
class HeldLeafCodes {
  public:
    explicit HeldLeafCodes(PhyloSuperTree &tree) : tree_(tree) {
        for (PhyloTree *part : tree_)
            part->holdLeafCodes();
    }
    ~HeldLeafCodes() {
        for (PhyloTree *part : tree_)
            part->releaseLeafCodes();
    }
    HeldLeafCodes(const HeldLeafCodes &) = delete;
    HeldLeafCodes &operator=(const HeldLeafCodes &) = delete;

  private:
    PhyloSuperTree &tree_;
};
// the distance of a saturated pair, as the alignment reports it
const double MAX_GENETIC_DIST = 9.0;

std::vector<Neighbor *> otherNeighbors(Node *node, Node *excluded) {
    std::vector<Neighbor *> result;
    for (Neighbor *nei : node->neighbors)
        if (nei->node != excluded)
            result.push_back(nei);
    return result;
}
} // namespace

PhyloSuperTreePlen::PhyloSuperTreePlen() : PhyloSuperTree() {}

PhyloSuperTreePlen::PhyloSuperTreePlen(SuperAlignment *alignment, int partition_type)
    : PhyloSuperTree(alignment, false) {
    rates_fixed = partition_type == 1;
    setupRates(true);
}

PhyloSuperTreePlen::PhyloSuperTreePlen(SuperAlignment *alignment, PhyloSuperTree *source)
    : PhyloSuperTree(alignment, source) {
    rates_fixed = false;
    setupRates(false);
}

void PhyloSuperTreePlen::setupRates(bool simulator_exception) {
    bool any_given = false;
    for (size_t p = 0; p < size(); p++) {
        Alignment *part = at(p)->aln;
        double given = part->tree_length;
        any_given = any_given || given > 0.0;
        PartitionInfo &record = part_records[p];
        record.rate = given > 0.0 ? given : 1.0;
        record.nni_evaluated = 0;
        if (part->seq_type == PML::SEQ_CODON && codon_mixed)
            record.rate *= 3.0;
    }
    if (!any_given)
        return;
    // a simulation with fixed rates takes the given lengths as the partition trees' own
    if (simulator_exception && rates_fixed && likelihoodSettings().kelvar) {
        for (PartitionInfo &record : part_records)
            record.rate = 1.0;
        return;
    }
    normalizePartRate();
}

double PhyloSuperTreePlen::writtenPartitionLength(size_t part) {
    // setupRates multiplies a mixed codon partition's given length by 3 again
    double rate = part_records[part].rate;
    if (at(part)->aln->seq_type == PML::SEQ_CODON && codon_mixed)
        rate /= 3.0;
    return rate * treeLength();
}

void PhyloSuperTreePlen::normalizePartRate() {
    double sum = 0.0, nsite = 0.0;
    for (size_t p = 0; p < size(); p++) {
        Alignment *part = at(p)->aln;
        double n = part->getNSite();
        sum += n * part_records[p].rate;
        nsite += (part->seq_type == PML::SEQ_CODON && codon_mixed) ? 3.0 * n : n;
    }
    if (sum <= 0.0)
        return;
    const double factor = 1.0 / (sum / nsite);
    for (size_t p = 0; p < size(); p++)
        part_records[p].rate *= factor;
}

void PhyloSuperTreePlen::initPartitionInfo() {
    for (PartitionInfo &record : part_records) {
        if (record.rate == 0.0)
            record.rate = 1.0;
        record.logl = 0.0;
    }
}

// ---------------------------------------------------------------- mapping

void PhyloSuperTreePlen::mapPartition(int part) {
    // the restricted copy sums the whole lengths it merges; the rate makes them partition
    // lengths
    PhyloSuperTree::mapPartition(part);
    at(part)->scaleLength(part_records[part].rate);
    at(part)->clearAllPartialLH();
    part_records[part].logl = 0.0;
}

void PhyloSuperTreePlen::mapTrees() {
    ASSERT(root);
    PhyloSuperTree::mapTrees();
    // the new partition trees' vectors are carved again from the whole tree's root, and a
    // partition tree that outgrew its slices meanwhile comes back into the pools
    if (getModelFactory())
        initializeAllPartialLh();
}

void PhyloSuperTreePlen::mapBranchLen() {
    const std::vector<SuperNeighbor *> forward = wholeBranchRecords();
    for (size_t p = 0; p < size(); p++)
        mapBranchLen(static_cast<int>(p), forward);
}

void PhyloSuperTreePlen::mapBranchLen(int part) { mapBranchLen(part, wholeBranchRecords()); }

std::vector<SuperNeighbor *> PhyloSuperTreePlen::wholeBranchRecords() {
    NodeVector nodes1, nodes2;
    getBranches(nodes1, nodes2);
    std::vector<SuperNeighbor *> forward(nodes1.size());
    for (size_t b = 0; b < nodes1.size(); b++)
        forward[b] = static_cast<SuperNeighbor *>(nodes1[b]->findNeighbor(nodes2[b]));
    return forward;
}

void PhyloSuperTreePlen::mapBranchLen(int part, const std::vector<SuperNeighbor *> &whole) {
    PhyloTree *tree = at(part);
    std::vector<double> sum(std::max(static_cast<size_t>(branchNum), static_cast<size_t>(tree->branchNum)), 0.0);
    const double rate = part_records[part].rate;
    for (SuperNeighbor *forward : whole)
        if (forward->hasLink(part))
            sum[forward->link_neighbors[part]->id] += rate * forward->length;
    NodeVector part1, part2;
    tree->getBranches(part1, part2);
    for (size_t b = 0; b < part1.size(); b++) {
        Neighbor *forward = part1[b]->findNeighbor(part2[b]);
        Neighbor *backward = part2[b]->findNeighbor(part1[b]);
        forward->length = backward->length = sum[forward->id];
    }
    tree->clearAllPartialLH();
    part_records[part].logl = 0.0;
}

void PhyloSuperTreePlen::printMapInfo() {
    auto name_of = [](Node *node) { return node->isLeaf() ? node->name : std::to_string(node->id); };
    drawTree(std::cout, 157, 2e-6);
    NodeVector nodes1, nodes2;
    getBranches(nodes1, nodes2);
    for (size_t i = 0; i < size(); i++) {
        std::cout << "Subtree for partition " << i << std::endl;
        at(i)->drawTree(std::cout, 157, 2e-6);
        for (size_t b = 0; b < nodes1.size(); b++) {
            auto *nei1 = static_cast<SuperNeighbor *>(nodes1[b]->findNeighbor(nodes2[b]));
            auto *nei2 = static_cast<SuperNeighbor *>(nodes2[b]->findNeighbor(nodes1[b]));
            std::cout << nei1->id << ":" << name_of(nodes1[b]) << "," << name_of(nodes2[b]) << "(" << nei1->length
                      << ")"
                      << " -> ";
            if (nei2->hasLink(static_cast<int>(i)))
                std::cout << nei2->link_neighbors[i]->id << ":" << name_of(nei2->link_neighbors[i]->node);
            else
                std::cout << -1;
            std::cout << ",";
            if (nei1->hasLink(static_cast<int>(i)))
                std::cout << name_of(nei1->link_neighbors[i]->node) << "(" << nei1->link_neighbors[i]->length << ")";
            else
                std::cout << -1;
            std::cout << std::endl;
        }
    }
}

void PhyloSuperTreePlen::readTreeString(const std::string &tree_string) {
    // the partition trees are mapped before any storage is handed out: a tree that was never
    // searched (the best of several runs restored into it) has no partition topology yet
    std::stringstream in(tree_string);
    const bool was_rooted = rooted;
    freeNode();
    PhyloTree::readTree(in, rooted);
    assignLeafNames();
    stayUnrootedUnderModel(was_rooted);
    mapTrees();
    prepareAfterRead(true);
}

void PhyloSuperTreePlen::restoreBranchLengths(DoubleVector &lenvec, int startid, PhyloNode *node, PhyloNode *dad) {
    PhyloTree::restoreBranchLengths(lenvec, startid, node, dad);
    if (!node)
        mapBranchLen();
}

// ---------------------------------------------------------------- branch objectives

double PhyloSuperTreePlen::lengthChange(double length, bool derivatives, SuperNeighbor *&nei1, SuperNeighbor *&nei2) {
    // the minimiser may write the whole length itself between evaluations: the partitions
    // are moved from the length they were last given
    const double base = applied_nei == current_it ? applied_len : current_it->length;
    applied_nei = current_it;
    applied_len = length;
    last_eval_derv = derivatives;
    current_it->length = current_it_back->length = length;
    Node *node1 = current_it_back->node, *node2 = current_it->node;
    nei1 = static_cast<SuperNeighbor *>(node1->findNeighbor(node2));
    nei2 = static_cast<SuperNeighbor *>(node2->findNeighbor(node1));
    ASSERT(nei1 && nei2 && "nei1 && nei2");
    computePartitionOrder();
    return length - base;
}

double PhyloSuperTreePlen::computeFunction(double length) {
    if (scaling_mode) {
        // the whole tree scaled as one: the partitions follow by their mapping
        if (length != applied_scaling) {
            scaleLength(length / applied_scaling);
            applied_scaling = length;
            mapBranchLen();
        }
        return -computeLikelihood();
    }
    SuperNeighbor *sn1, *sn2;
    const double delta = lengthChange(length, false, sn1, sn2);
    const int n = static_cast<int>(size());
#pragma omp parallel for schedule(dynamic, 1) if (num_threads > 1)
    for (int j = 0; j < n; j++) {
        int p = pattern_order[j];
        PhyloTree *tree = at(p);
        PartitionInfo &record = part_records[p];
        if (sn1->hasLink(p)) {
            PhyloNeighbor *e1 = sn1->link_neighbors[p], *e2 = sn2->link_neighbors[p];
            tree->current_it = e1;
            tree->current_it_back = e2;
            e1->length += delta * record.rate;
            e2->length = e1->length;
            record.logl = tree->computeLikelihoodBranch(e2, static_cast<PhyloNode *>(e1->node), true);
        } else if (record.logl == 0.0) {
            record.logl = tree->computeLikelihood();
        }
    }
    // summed in partition order so the value does not depend on the threads
    double ordered = 0.0;
    for (int p = 0; p < n; p++)
        ordered += part_records[p].logl;
    return -ordered;
}

void PhyloSuperTreePlen::computeFuncDerv(double length, double &df, double &ddf) {
    SuperNeighbor *sn1, *sn2;
    const double delta = lengthChange(length, true, sn1, sn2);
    const int n = static_cast<int>(size());
    std::vector<double> d1(n, 0.0), d2(n, 0.0);
#pragma omp parallel for schedule(dynamic, 1) if (num_threads > 1)
    for (int j = 0; j < n; j++) {
        int p = pattern_order[j];
        PhyloTree *tree = at(p);
        PartitionInfo &record = part_records[p];
        if (!sn1->hasLink(p)) {
            if (record.logl == 0.0)
                record.logl = tree->computeLikelihood();
            continue;
        }
        PhyloNeighbor *e1 = sn1->link_neighbors[p], *e2 = sn2->link_neighbors[p];
        tree->current_it = e1;
        tree->current_it_back = e2;
        e1->length += delta * record.rate;
        e2->length = e1->length;
        if (e1->length < -1e-4) {
            // the images have drifted from the mapping: the length is clamped, the run goes on
#pragma omp critical
            {
                if (!negative_image_warned)
                    outWarning("Negative partition branch length " + convertDoubleToString(e1->length) +
                               " (change " + convertDoubleToString(delta) + ", rate " +
                               convertDoubleToString(record.rate) + ") set to 0");
                negative_image_warned = true;
            }
            e1->length = e2->length = 0.0;
        }
        double f1 = 0.0, f2 = 0.0;
        tree->computeLikelihoodDerv(e2, static_cast<PhyloNode *>(e1->node), &f1, &f2);
        d1[p] = record.rate * f1;
        d2[p] = record.rate * record.rate * f2;
    }
    // summed in partition order so the result does not depend on the threads
    double s1 = 0.0, s2 = 0.0;
    for (int p = 0; p < n; p++) {
        s1 += d1[p];
        s2 += d2[p];
    }
    df = -s1;
    ddf = -s2;
}

void PhyloSuperTreePlen::optimizeOneBranch(PhyloNode *node1, PhyloNode *node2, bool clear_partials, int max_steps) {
    SuperNeighbor *const next = next_optimised;
    next_optimised = nullptr;
    if (keepsBranchFixed(node1, node2))
        return;
    HeldLeafCodes held(*this);
    auto *nei1 = static_cast<SuperNeighbor *>(node1->findNeighbor(node2));
    auto *nei2 = static_cast<SuperNeighbor *>(node2->findNeighbor(node1));
    ASSERT(nei1 && nei2);
    current_it = nei1;
    current_it_back = nei2;
    for (size_t p = 0; p < size(); p++) {
        if (nei1->hasLink(static_cast<int>(p))) {
            at(p)->current_it = nei1->link_neighbors[p];
            at(p)->current_it_back = nei2->link_neighbors[p];
        }
        at(p)->theta_computed = false;
    }
    const double old_len = nei1->length;
    applied_nei = nei1;
    applied_len = old_len;
    last_eval_derv = false;
    PhyloTree::optimizeOneBranch(node1, node2, false, max_steps);
    const double final_len = nei1->length;
    if (final_len != applied_len) {
        // the minimiser settled on a length it did not evaluate last
        computeFunction(final_len);
    } else if (last_eval_derv) {
        // the partition scores at the final length are in the derivative buffers
        computePartitionOrder();
        const int n = static_cast<int>(size());
#pragma omp parallel for schedule(dynamic, 1) if (num_threads > 1)
        for (int j = 0; j < n; j++) {
            int p = pattern_order[j];
            if (nei1->hasLink(p) && !(next && next->hasLink(p)))
                part_records[p].logl = at(p)->computeLikelihoodFromBuffer();
        }
    }
    applied_nei = nullptr;
    if (clear_partials && final_len != old_len) {
        for (size_t p = 0; p < size(); p++) {
            if (!nei1->hasLink(static_cast<int>(p)))
                continue;
            clearTowardPartitionBranch(static_cast<int>(p), static_cast<PhyloNode *>(nei1->link_neighbors[p]->node),
                                       static_cast<PhyloNode *>(nei2->link_neighbors[p]->node));
        }
    }
}

void PhyloSuperTreePlen::clearTowardPartitionBranch(int part, PhyloNode *a, PhyloNode *b) {
    // the index marks exactly the records the two walks mark
    if (static_cast<size_t>(part) < pass_indexes.size() && pass_indexes[part].clearTowardBranch(a, b))
        return;
    a->clearReversePartialLh(b);
    b->clearReversePartialLh(a);
}

double PhyloSuperTreePlen::optimizeAllBranches(int iterations, double tolerance, int max_steps) {
    for (PartitionInfo &record : part_records)
        record.logl = 0.0;
    // A pass changes lengths only: the partition topologies indexed here hold until it ends. A
    // pass nested in another (none is today) keeps the outer one's index afterwards.
    std::vector<BranchRecordIndex> outer;
    outer.swap(pass_indexes);
    pass_indexes.resize(size());
    for (size_t p = 0; p < size(); p++)
        pass_indexes[p].build(static_cast<PhyloNode *>(at(p)->root));
    struct Restore {
        std::vector<BranchRecordIndex> &current, &outer;
        ~Restore() { current.swap(outer); }
    } restore{pass_indexes, outer};
    return PhyloTree::optimizeAllBranches(iterations, tolerance, max_steps);
}

double PhyloSuperTreePlen::computeLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool) {
    applied_nei = nullptr;
    current_it = dad_branch;
    current_it_back = static_cast<PhyloNode *>(dad_branch->node)->findNeighbor(dad);
    return -computeFunction(dad_branch->length);
}

double PhyloSuperTreePlen::computeLikelihoodFromBuffer() {
    double total = 0.0;
    for (const PartitionInfo &record : part_records)
        total += record.logl;
    return total;
}

void PhyloSuperTreePlen::reorientPartialLh(PhyloNeighbor *dad_branch, Node *dad) {
    auto *forward = static_cast<SuperNeighbor *>(dad_branch);
    auto *backward = static_cast<SuperNeighbor *>(dad_branch->node->findNeighbor(dad));
    for (size_t p = 0; p < size(); p++)
        if (forward->hasLink(static_cast<int>(p)) && backward->hasLink(static_cast<int>(p)))
            at(p)->reorientPartialLh(forward->link_neighbors[p], backward->link_neighbors[p]->node);
}

int PhyloSuperTreePlen::fixNegativeBranch(bool force, Node *, Node *) {
    // the repair runs in the partition trees (mapped first); only when one changed something
    // do the whole lengths follow them, by the site-weighted rule of separate lengths
    int fixed = PhyloSuperTree::fixNegativeBranch(force);
    if (fixed != 0) {
        PhyloSuperTree::computeBranchLengths();
        mapTrees();
    }
    return fixed;
}

void PhyloSuperTreePlen::computeAllBayesianBranchLengths(Node *, Node *) {
    // the partition trees' own estimates, then the whole lengths by the site-weighted rule of
    // separate lengths, which the partition trees take back up to their rates
    PhyloSuperTree::computeAllBayesianBranchLengths();
    PhyloSuperTree::computeBranchLengths();
    mapTrees();
}

void PhyloSuperTreePlen::optimizeAllBranchesLS(PhyloNode *, PhyloNode *) {
    // as the Bayesian lengths: the partition trees' own, the whole lengths by the
    // site-weighted rule, the partition trees back at the whole lengths times their rates
    PhyloSuperTree::optimizeAllBranchesLS();
    PhyloSuperTree::computeBranchLengths();
    mapTrees();
}

double PhyloSuperTreePlen::computeDist(int seq1, int seq2, double initial_dist, double &curvature) {
    curvature = -1.0;
    if (initial_dist == 0.0)
        initial_dist = aln->computeDist(seq1, seq2);
    if (initial_dist == MAX_GENETIC_DIST || !model_factory || !site_rate)
        return initial_dist;
    SuperAlignmentPairwisePlen pair(this, seq1, seq2);
    return pair.optimizeDist(initial_dist, curvature);
}

// ---------------------------------------------------------------- NNI

void PhyloSuperTreePlen::getNNIType(PhyloNode *node1, PhyloNode *node2, std::vector<NNIType> &nni_type) {
    nni_type.resize(size(), NO_EPS);
    for (size_t j = 0; j < size(); j++) {
        nni_total++;
        int missing = 0;
        for (Neighbor *nei : node1->neighbors)
            missing += !static_cast<SuperNeighbor *>(nei)->hasLink(static_cast<int>(j));
        for (Neighbor *nei : node2->neighbors)
            if (nei->node != node1)
                missing += !static_cast<SuperNeighbor *>(nei)->hasLink(static_cast<int>(j));
        nni_type[j] = missing >= 4 ? MANY_EPS : static_cast<NNIType>(missing);
    }
}

void PhyloSuperTreePlen::swapEverywhere(PhyloNode *node1, PhyloNode *node2, NeighborVec::iterator it1,
                                        NeighborVec::iterator it2, const std::vector<NNIType> &types,
                                        std::vector<PartitionSwap> &swaps) {
    auto *nei1 = static_cast<SuperNeighbor *>(node1->findNeighbor(node2));
    auto *nei2 = static_cast<SuperNeighbor *>(node2->findNeighbor(node1));
    if (swaps.empty()) {
        // where the move falls in each partition that holds all five branches, found before
        // the whole tree changes
        swaps.resize(size());
        for (size_t p = 0; p < size(); p++) {
            if (types[p] != NO_EPS)
                continue;
            PartitionSwap &swap = swaps[p];
            swap.node1 = static_cast<PhyloNode *>(nei2->link_neighbors[p]->node);
            swap.node2 = static_cast<PhyloNode *>(nei1->link_neighbors[p]->node);
            Node *x = static_cast<SuperNeighbor *>(*it1)->link_neighbors[p]->node;
            Node *y = static_cast<SuperNeighbor *>(*it2)->link_neighbors[p]->node;
            swap.it1 = swap.node1->findNeighborIt(x);
            swap.it2 = swap.node2->findNeighborIt(y);
        }
    }
    swap_subtrees(node1, node2, it1, it2);
    for (size_t p = 0; p < size(); p++) {
        switch (types[p]) {
        case NO_EPS:
        {
            // a real NNI of the partition tree; the central records keep their images and
            // first take the storage of the nodes they point to, as a plain NNI does
            PartitionSwap &swap = swaps[p];
            at(p)->reorientPartialLh(swap.node1->findNeighbor(swap.node2), swap.node1);
            at(p)->reorientPartialLh(swap.node2->findNeighbor(swap.node1), swap.node2);
            swap_subtrees(swap.node1, swap.node2, swap.it1, swap.it2);
        }
            break;
        case MANY_EPS:
            continue;
        default:
            // the partition topology stays: only the central branch moves to another
            // (merged) partition branch, or leaves it
            linkBranch(static_cast<int>(p), nei1, nei2);
            break;
        }
    }
}

namespace {
// Moves both directions of a partition branch by delta; a length that rounding takes below
// zero becomes zero.
void shiftLength(PhyloNeighbor *forward, PhyloNeighbor *backward, double delta) {
    forward->length = std::max(forward->length + delta, 0.0);
    backward->length = forward->length;
}
} // namespace

double PhyloSuperTreePlen::swapNNIBranch(double cur_score, PhyloNode *node1, PhyloNode *node2, SwapNNIParam *,
                                         NNIMove *move_pair) {
    HeldLeafCodes held(*this);
    std::vector<NNIType> types;
    getNNIType(node1, node2, types);
    if (verbose_mode >= VB_MED)
        for (NNIType type : types)
            nni_case_counts[type]++;
    const int n = static_cast<int>(size());
    // the partitions the move reaches are evaluated, the others keep their score
    for (int p = 0; p < n; p++)
        if (types[p] != MANY_EPS) {
            nni_evaluated++;
            part_records[p].nni_evaluated++;
        }
    const bool five = likelihoodSettings().nni5;
    auto *nei1 = static_cast<SuperNeighbor *>(node1->findNeighbor(node2));
    auto *nei2 = static_cast<SuperNeighbor *>(node2->findNeighbor(node1));
    const double old_len = nei1->length;

    // A partition score is read as it stands wherever the branch being optimised has no image:
    // one not known yet is computed now, on the tree as it is, never on a swapped one (which
    // would leave vectors of the swapped tree marked computed).
    for (int p = 0; p < n; p++)
        if (part_records[p].logl == 0.0)
            part_records[p].logl = at(p)->computeLikelihood();

    // What the evaluation gives back: the whole and partition lengths (bitwise) and the
    // partition scores; a partition the move does not reach keeps its score throughout.
    std::vector<double> saved_logl(n);
    for (int p = 0; p < n; p++)
        saved_logl[p] = part_records[p].logl;
    const double saved_score = curScore;

    // The whole-tree records around the branch, each with its reverse: the central pair, the
    // outer nodes' records towards the centre, then the centre's records towards them. Their
    // images are pointed at the partition copies while the moves are evaluated.
    std::vector<std::pair<SuperNeighbor *, SuperNeighbor *>> around = {{nei1, nei2}, {nei2, nei1}};
    for (PhyloNode *end : {node1, node2})
        for (Neighbor *nei : otherNeighbors(end, end == node1 ? node2 : node1))
            around.push_back({static_cast<SuperNeighbor *>(nei->node->findNeighbor(end)),
                              static_cast<SuperNeighbor *>(nei)});
    const size_t n_inward = around.size();
    for (size_t i = 2; i < n_inward; i++)
        around.push_back({around[i].second, around[i].first});
    std::vector<std::vector<PhyloNeighbor *>> saved_links;
    for (auto &rec : around)
        saved_links.push_back(rec.first->link_neighbors);

    if (!five)
        // the central copies compute into scratch vectors only where the records they replace
        // hold storage
        for (int p = 0; p < n; p++)
            if (types[p] == NO_EPS) {
                at(p)->reorientPartialLh(nei1->link_neighbors[p], nei2->link_neighbors[p]->node);
                at(p)->reorientPartialLh(nei2->link_neighbors[p], nei1->link_neighbors[p]->node);
            }

    // In every partition the move changes, the records whose subtree the move changes (those
    // towards the centre) are replaced by copies computing into scratch vectors, so that the
    // partition's own vectors stay valid for the tree as it is. A partition that keeps its
    // topology (ONE_EPS) sees only its lengths around the centre change.
    std::vector<ProtectedRecords> protect(n);
    for (int p = 0; p < n; p++) {
        size_t first = 0, last = 0;
        if (types[p] == NO_EPS)
            last = five ? n_inward : 2;
        else if (types[p] == ONE_EPS)
            first = 2, last = n_inward;
        for (size_t i = first; i < last; i++) {
            SuperNeighbor *whole = around[i].first, *reverse = around[i].second;
            if (!whole->hasLink(p))
                continue;
            PhyloNeighbor *image = whole->link_neighbors[p];
            bool done = false;
            for (auto &rec : protect[p].records)
                done = done || rec.copy == image;
            if (done)
                continue;
            Node *owner = reverse->link_neighbors[p]->node;
            NeighborVec::iterator pos = owner->findNeighborIt(image->node);
            ASSERT(pos != owner->neighbors.end() && *pos == image);
            PhyloNeighbor *copy = at(p)->protectRecord(protect[p], owner, pos);
            for (auto &rec : around)
                if (rec.first->link_neighbors[p] == image)
                    rec.first->link_neighbors[p] = copy;
        }
    }
    std::vector<std::vector<PhyloNeighbor *>> copied_links;
    for (auto &rec : around)
        copied_links.push_back(rec.first->link_neighbors);
    // A partition whose central images the move changes without a branch optimisation
    // reaching them is scored once on its new images.
    auto rescore = [&](int p, PhyloNeighbor *e1, PhyloNeighbor *e2) {
        PhyloTree *tree = at(p);
        tree->current_it = e1;
        tree->current_it_back = e2;
        part_records[p].logl = tree->computeLikelihoodBranch(e2, static_cast<PhyloNode *>(e1->node), true);
    };

    // A move changes only the lengths of the five branches, in the whole tree and where their
    // images lie (before the swap and after it): those records are saved, before any change,
    // and set back after the move. Walking whole trees for it cost more than the move itself.
    std::vector<std::pair<Neighbor *, double>> touched;
    auto keep_images = [&]() {
        for (auto &rec : around)
            for (int p = 0; p < n; p++)
                if (types[p] != MANY_EPS && rec.first->hasLink(p))
                    touched.emplace_back(rec.first->link_neighbors[p], rec.first->link_neighbors[p]->length);
    };

    for (int k = 0; k < 2; k++) {
        NNIMove &move = move_pair[k];
        if (!move.node1)
            continue;
        // every move starts from copies that hold nothing
        for (int p = 0; p < n; p++)
            for (auto &rec : protect[p].records) {
                rec.copy->clearPartialLh();
                if (at(p)->savesMemory())
                    rec.copy->size = 0;
            }
        touched.clear();
        for (auto &rec : around)
            touched.emplace_back(rec.first, rec.first->length);
        keep_images();
        std::vector<PhyloNeighbor *> before1(n, nullptr), before2(n, nullptr);
        for (int p = 0; p < n; p++)
            if (nei1->hasLink(p)) {
                before1[p] = nei1->link_neighbors[p];
                before2[p] = nei2->link_neighbors[p];
            }
        std::vector<PartitionSwap> swaps;
        swapEverywhere(node1, node2, move.node1Nei_it, move.node2Nei_it, types, swaps);
        keep_images();
        // the central length leaves the partition branch it was part of and joins the one the
        // move gives it, in the partitions where the move only relinks the central branch
        for (int p = 0; p < n; p++) {
            const double shift = old_len * part_records[p].rate;
            const bool linked = nei1->hasLink(p);
            switch (types[p]) {
            case ONE_EPS:
                ASSERT(before1[p] && linked);
                shiftLength(before1[p], before2[p], -shift);
                shiftLength(nei1->link_neighbors[p], nei2->link_neighbors[p], shift);
                break;
            case TWO_EPS:
                if (!linked) {
                    shiftLength(before1[p], before2[p], -shift);
                    rescore(p, before1[p], before2[p]);
                }
                break;
            case THREE_EPS:
                ASSERT(linked);
                shiftLength(nei1->link_neighbors[p], nei2->link_neighbors[p], shift);
                rescore(p, nei1->link_neighbors[p], nei2->link_neighbors[p]);
                break;
            default:
                break;
            }
        }
        // In this order each copy is computed once per move, after the lengths it depends on
        // have settled: node1's side before the central branch, node2's side after it.
        // (ends, k) is optimised with the branch after it named, while there is one
        std::vector<std::pair<PhyloNode *, PhyloNode *>> order;
        if (five)
            for (Neighbor *nei : otherNeighbors(node1, node2))
                order.emplace_back(node1, static_cast<PhyloNode *>(nei->node));
        order.emplace_back(node1, node2);
        if (five)
            for (Neighbor *nei : otherNeighbors(node2, node1))
                order.emplace_back(node2, static_cast<PhyloNode *>(nei->node));
        const size_t central = five ? 2 : 0;
        for (size_t i = 0; i < order.size(); i++) {
            PhyloNode *from = order[i].first, *to = order[i].second;
            // a branch left as it is takes no score, so the partitions' scores come from this one
            next_optimised = i + 1 < order.size() && !keepsBranchFixed(order[i + 1].first, order[i + 1].second)
                                 ? static_cast<SuperNeighbor *>(order[i + 1].first->findNeighbor(order[i + 1].second))
                                 : nullptr;
            optimizeOneBranch(from, to, false, NNI_MAX_NR_STEP);
            const size_t entry = i < central ? i + 1 : (i == central ? 0 : i);
            from->findNeighbor(to)->getLength(move.newLengths[entry]);
        }
        double lh = computeLikelihoodFromBuffer();
        if (verbose_mode >= VB_DEBUG)
            std::cout << "Log-likelihood: " << lh << std::endl;
        move.newloglh = lh;
        if (move.patternLogL)
            computePatternLikelihood(move.patternLogL, &lh);
        if (tree_save_mode == 2)
            saveCurrentTree(lh);
        // the same swaps again undo the move; lengths and images come back as they were
        swapEverywhere(node1, node2, move.node1Nei_it, move.node2Nei_it, types, swaps);
        for (size_t i = 0; i < around.size(); i++)
            around[i].first->link_neighbors = copied_links[i];
        for (auto rec = touched.rbegin(); rec != touched.rend(); ++rec)
            rec->first->length = rec->second;
        for (int p = 0; p < n; p++)
            if (types[p] != MANY_EPS)
                part_records[p].logl = saved_logl[p];
    }
    for (int p = 0; p < n; p++) {
        at(p)->restoreProtectedRecords(protect[p]);
        // the derivative buffer was last filled on a swapped tree
        at(p)->theta_computed = false;
        part_records[p].logl = saved_logl[p];
    }
    for (size_t i = 0; i < around.size(); i++)
        around[i].first->link_neighbors = saved_links[i];
    curScore = saved_score;
    theta_computed = false;
    return cur_score;
}

NNIMove PhyloSuperTreePlen::getBestNNIForBran(PhyloNode *node1, PhyloNode *node2, NNIMove *move_pair) {
    if (static_cast<PhyloNeighbor *>(node1->findNeighbor(node2))->direction == TOWARD_ROOT)
        std::swap(node1, node2);
    ASSERT(node1->degree() == 3 && node2->degree() == 3);
    const double saved_score = curScore;
    NNIMove local[2];
    NNIMove *moves = move_pair ? move_pair : local;
    if (move_pair && move_pair[0].node1) {
        for (int k = 0; k < 2; k++)
            if (!node1->isNeighbor((*moves[k].node1Nei_it)->node) || !node2->isNeighbor((*moves[k].node2Nei_it)->node))
                outError("getBestNNIForBran");
    } else {
        NeighborVec::iterator first = node1->neighbors.end();
        for (auto it = node1->neighbors.begin(); it != node1->neighbors.end(); ++it)
            if ((*it)->node != node2 && static_cast<PhyloNeighbor *>(*it)->direction != TOWARD_ROOT) {
                first = it;
                break;
            }
        ASSERT(first != node1->neighbors.end());
        int cnt = 0;
        for (auto it = node2->neighbors.begin(); it != node2->neighbors.end(); ++it)
            if ((*it)->node != node1 && cnt < 2)
                moves[cnt++].node2Nei_it = it;
        ASSERT(cnt == 2);
        moves[0].node1Nei_it = moves[1].node1Nei_it = first;
    }
    bool any = false;
    for (int k = 0; k < 2; k++) {
        moves[k].node1 = node1;
        moves[k].node2 = node2;
        moves[k].newloglh = LOWEST_LOGL;
        if (!constraintTree.isCompatible(moves[k]))
            moves[k].node1 = moves[k].node2 = nullptr;
        any = any || moves[k].node1;
    }
    if (any) {
        SwapNNIParam param;
        swapNNIBranch(0.0, node1, node2, &param, moves);
    }
    curScore = saved_score;
    NNIMove best = moves[0].newloglh > moves[1].newloglh ? moves[0] : moves[1];
    best.swapIndex = moves[0].newloglh > moves[1].newloglh ? 1 : 2;
    return best;
}

void PhyloSuperTreePlen::doNNI(NNIMove &move, bool clear_partials) {
    std::vector<NNIType> types;
    getNNIType(move.node1, move.node2, types);
    std::vector<PartitionSwap> swaps;
    swapEverywhere(move.node1, move.node2, move.node1Nei_it, move.node2Nei_it, types, swaps);
    // the whole tree's own bookkeeping of a move, without a second swap
    theta_computed = false;
    rebuildCentralSplits(move.node1, move.node2);
    const std::vector<SuperNeighbor *> whole = wholeBranchRecords();
    for (size_t p = 0; p < size(); p++) {
        if (types[p] == MANY_EPS)
            continue;
        // a partition's lengths follow its (possibly new) images; doNNIs maps them again once
        // the moves' lengths are written
        mapBranchLen(static_cast<int>(p), whole);
        if (clear_partials)
            at(p)->clearAllPartialLH();
    }
}

void PhyloSuperTreePlen::doNNIs(std::vector<NNIMove> &moves, bool set_lengths) {
    MorvaneTree::doNNIs(moves, set_lengths);
    mapBranchLen();
}

void PhyloSuperTreePlen::printNNIcasesNUM(std::ostream &out) {
    out << "For each \"NNI case\" on subtree the number of times it appeared during NNI evaluation:" << std::endl;
    const char *names[5] = {"Case 1: NO_EPS    = ", "Case 2: ONE_EPS   = ", "Case 3: TWO_EPS   = ",
                            "Case 4: THREE_EPS = ", "Case 5: MANY_EPS  = "};
    for (int i = 0; i < 5; i++)
        out << names[i] << nni_case_counts[i] << std::endl;
}

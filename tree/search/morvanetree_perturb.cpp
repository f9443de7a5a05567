// Perturbation of a search tree before each NNI hill-climb: random NNIs (on any inner branch,
// on the non-stable ones with tabu splits, or on the stable ones), the important-quartet
// perturbation by deleting and reinserting leaves, and the bootstrap-alignment variant.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <vector>

#include "alignment/superalignment.h"
#include "tree/search/morvanetree.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/plain/representleafset.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

// Gives the next climb a changed starting point, either a rearranged topology or the current one
// refitted to resampled data, and leaves its score in curScore. doTreePerturbation is the entry:
// it reloads a candidate tree and hands it to one topology change, or binds a bootstrap alignment
// that stays bound until scoreClimbOnInput puts the input back after the climb. The NNI routes
// share finishPerturbedTree, which drops everything computed on the old topology. The quartet
// route deletes leaves, then for each leaf collects votes on directed branch records and reinserts
// it where the votes converge.
std::map<std::string, int> MorvaneTree::ellTreeCounter;

namespace {

// Neighbours of an inner node in a binary tree; the quartet code sizes its arrays by it and
// asserts it.
const int MAX_DEGREE = 3;

// The IQP vote accumulators of a directed record: its bonus and whether the bonus of the
// records below it has been added in (fields the likelihood code does not use meanwhile).
double &bonus_of(Neighbor *nei) { return static_cast<PhyloNeighbor *>(nei)->scaling_total; }
int &summed_flag_of(Neighbor *nei) { return static_cast<PhyloNeighbor *>(nei)->computed_flags; }

// Removes every split of the map and frees it.
void release_splits(SplitIntMap &map) {
    // The keys are collected first and the map emptied before they are freed, so the map never
    // holds a pointer to a deleted split.
    std::vector<Split *> owned;
    for (auto &entry : map)
        owned.push_back(entry.first);
    map.clear();
    for (Split *sp : owned)
        delete sp;
}

} // namespace

double MorvaneTree::doTreePerturbation() {
    Params &params = searchParams();
    if (perturbation_mode == 2) {
        Alignment *bootstrap = aln->isSuperAlignment() ? new SuperAlignment : new Alignment;
        bootstrap->createBootstrapAlignment(aln, nullptr, params.bootstrap_spec);
        // Keeps the input alignment reachable while the tree works on the bootstrap one.
        // scoreClimbOnInput has to run before the next perturbation in this mode, or this
        // assignment would overwrite the only pointer kept here to the input.
        resampled_input = aln;
        bindSearchAlignment(bootstrap);
        initializeAllPartialLh();
        clearAllPartialLH(false);
        curScore = optimizeAllBranches(100, 0.001, 100);
        return curScore;
    }
    // Both branches replace the current tree by a stored one, so the result of the previous climb
    // survives only through the candidate set.
    if (params.snni) {
        readTreeString(params.ff_switch ? candidateTrees.getNextCandTree()
                                        : candidateTrees.getRandTopTree(params.popSize));
        // orl_mode takes precedence over adaptive_perturbation; random NNIs are the fallback when
        // neither is set.
        if (params.orl_mode)
            doIQP();
        else if (params.adaptive_perturbation)
            perturbStableSplits(params.stable_thres);
        else
            doRandomNNIs(params.tabu_search);
    } else {
        readTreeString(getBestTrees(0)[0]);
        doIQP();
    }
    // Counted after the perturbation and before the climb, so the counter holds starting
    // topologies, not the climbs' results.
    if (params.count_trees)
        ellTreeCounter[getTopologyString(false)]++;
    // The perturbation routines leave curScore at UNEVALUATED_SCORE; this gives it a real value
    // for the new topology.
    curScore = computeLogL();
    return curScore;
}

void MorvaneTree::bindSearchAlignment(Alignment *alignment) {
    // the pattern weights the likelihood sums use were taken from the alignment bound before
    if (isSuperTree()) {
        auto *partitioned = static_cast<PhyloSuperTree *>(this);
        // The cast relies on a partitioned tree being given only super alignments, which
        // doTreePerturbation ensures by checking the type of aln.
        partitioned->setSuperAlignment(static_cast<SuperAlignment *>(alignment));
        for (PhyloTree *part : *partitioned)
            part->pattern_freq_computed = false;
    } else {
        setAlignment(alignment);
    }
    // Needed in both cases: a partitioned tree has a flag of its own besides those of its
    // partition trees.
    pattern_freq_computed = false;
}

// Second half of the bootstrap perturbation, called once the climb is over. It makes the climbed
// tree's score comparable with the candidate set again, by refitting branch lengths on the input
// alignment.
void MorvaneTree::scoreClimbOnInput(double best_before) {
    ASSERT(resampled_input && "the tree is not bound to a bootstrap alignment");
    Alignment *input = resampled_input;
    // Cleared so that a second call without a new bootstrap perturbation stops at the assertion
    // instead of deleting the input alignment.
    resampled_input = nullptr;
    // Here aln is the bootstrap alignment allocated in doTreePerturbation; the local pointer still
    // holds the input.
    delete aln;
    bindSearchAlignment(input);
    initializeAllPartialLh();
    clearAllPartialLH();
    // the lengths the climb left were fitted on the bootstrap alignment
    curScore = optimizeAllBranches(100, 0.001, 100);
    // The model is refitted only for a gain above model_epsilon. With a best of -1000 and an
    // epsilon of 0.1, a score of -999.8 triggers it and -999.95 does not.
    if (curScore > best_before + searchParams().model_epsilon)
        refitModelOnImprovement(false);
    // the whole tree's lengths, written with the candidate, from its partitions' fitted ones
    if (isSuperTree())
        static_cast<PhyloSuperTree *>(this)->computeBranchLengths();
}

// Common end of the NNI routes. The old score and partial likelihoods belong to the topology
// before the moves, so the score is marked unevaluated and the partial likelihoods are cleared;
// the caller has to compute the likelihood itself.
std::string MorvaneTree::finishPerturbedTree() {
    setAlignment(aln);
    // a partitioned tree's moves were made in its partition trees too (doNNI)
    setRootNode(searchParams().root);
    clearAllPartialLH(false);
    curScore = UNEVALUATED_SCORE;
    // The routine also works on a tree without a model, which has no likelihood to prepare for.
    if (getModelFactory())
        initializeAllPartialLh();
    return getTreeString();
}

std::string MorvaneTree::doRandomNNIs(bool storeTabu) {
    Params &params = searchParams();
    int n = leafNum;
    int moves;
    if (storeTabu) {
        Branches stable;
        getStableBranches(candidateTrees.candSplits, params.stable_thres, stable);
        // An unrooted binary tree of n leaves has n - 3 inner branches, and the stable ones are
        // left out of the budget: 10 leaves with 3 stable branches give 4 attempts.
        moves = n - 3 - static_cast<int>(stable.size());
    } else {
        // With 10 leaves, a strength of 0.5 gives floor(3.5) = 3 moves. A strength of 0.1 gives
        // floor(0.7) = 0, raised to 1 below so that the tree still changes; with three leaves or
        // fewer there is no inner branch and the count stays 0.
        moves = static_cast<int>(std::floor((n - 3) * params.perturbation_strength));
        if (n > 3 && moves == 0)
            moves = 1;
    }
    // Tabu splits last for one perturbation only; those of the previous call are freed here.
    release_splits(nni_split_map);
    int attempts = 0;
    for (; attempts < moves; attempts++) {
        Branches nni_branches, non_nni_branches;
        // Asked again in each round, because the last move changed the branches and may have added
        // a tabu split.
        getNNIBranches(nni_split_map, candidateTrees.candSplits, non_nni_branches, nni_branches);
        if (nni_branches.empty())
            break;
        auto chosen = nni_branches.begin();
        std::advance(chosen, random_int(static_cast<int>(nni_branches.size())));
        Branch branch(static_cast<PhyloNode *>(chosen->second.first), static_cast<PhyloNode *>(chosen->second.second));
        NNIMove move = getRandomNNI(branch);
        // a move against the constraint is skipped but counts as an attempt
        if (!constraintTree.isCompatible(move))
            continue;
        // Neighbours are stored as offsets, since iterators mean nothing in another copy of the
        // tree. They must be taken before doNNI, which rearranges the neighbour lists they index.
        if (perturbation_record)
            perturbation_record->push_back(
                {move.node1->id, move.node2->id, static_cast<int>(move.node1Nei_it - move.node1->neighbors.begin()),
                 static_cast<int>(move.node2Nei_it - move.node2->neighbors.begin())});
        doNNI(move, true);
        if (storeTabu) {
            // Read after the move, so this is the split the NNI has just created.
            Split *split = getSplit(move.node1, move.node2);
            ASSERT(split);
            // normalised: at most half of the taxa, an exact half on the side of taxon 0
            Split *tabu = new Split(*split);
            // Without one fixed orientation, the same split seen from its other side would be
            // missed by the lookup below. Of 10 taxa, a side of 7 is stored as the other 3.
            if (tabu->shouldInvert())
                tabu->invert();
            // The map takes over the inserted copy, which release_splits later frees; a duplicate
            // has to be deleted here.
            if (nni_split_map.findSplit(tabu))
                delete tabu;
            else
                nni_split_map.insertSplit(tabu, 1);
        }
    }
    if (verbose_mode >= VB_MAX)
        std::cout << "Tree perturbation: number of random NNI performed = " << attempts << std::endl;
    return finishPerturbedTree();
}

// Repeats the moves recorded by doRandomNNIs without drawing random numbers. The tree must have
// the node ids and neighbour order of the one recorded on, as when it is read from the same tree
// string.
std::string MorvaneTree::replayRandomNNIs(const std::vector<PerturbationMove> &moves) {
    NodeVector nodes(static_cast<size_t>(nodeNum), nullptr);
    walk_subtree(root, nullptr, [&](Node *node, Node *, Neighbor *) {
        ASSERT(node->id >= 0 && node->id < nodeNum);
        nodes[static_cast<size_t>(node->id)] = node;
    });
    for (const PerturbationMove &recorded : moves) {
        ASSERT(recorded.node1 >= 0 && recorded.node1 < nodeNum && recorded.node2 >= 0 && recorded.node2 < nodeNum);
        NNIMove move;
        move.node1 = static_cast<PhyloNode *>(nodes[static_cast<size_t>(recorded.node1)]);
        move.node2 = static_cast<PhyloNode *>(nodes[static_cast<size_t>(recorded.node2)]);
        // An NNI acts across one branch, so its two end nodes must be adjacent; a list replayed on
        // a different start usually fails here.
        ASSERT(move.node1 && move.node2 && move.node1->findNeighbor(move.node2));
        ASSERT(recorded.neighbor1 < move.node1->degree() && recorded.neighbor2 < move.node2->degree());
        // The iterators are rebuilt just before each move, because the offsets refer to the
        // neighbour lists as the earlier moves left them.
        move.node1Nei_it = move.node1->neighbors.begin() + recorded.neighbor1;
        move.node2Nei_it = move.node2->neighbors.begin() + recorded.neighbor2;
        doNNI(move, true);
    }
    return finishPerturbedTree();
}

// Breaks up the splits that the candidate trees agree on. Each pass draws one random NNI per
// stable branch and applies those that can be made together, then looks for stable branches again.
std::string MorvaneTree::perturbStableSplits(double suppValue) {
    int performed = 0;
    // a pass may create stable splits again (thresholds up to one half) or find only moves
    // the constraint forbids: the passes end with one that moves nothing, after n at most
    for (int pass = 0; pass < leafNum; pass++) {
        Branches stable;
        getStableBranches(candidateTrees.candSplits, suppValue, stable);
        if (stable.empty())
            break;
        std::vector<NNIMove> candidates, chosen;
        for (auto &entry : stable) {
            Branch branch(static_cast<PhyloNode *>(entry.second.first), static_cast<PhyloNode *>(entry.second.second));
            NNIMove move = getRandomNNI(branch);
            if (constraintTree.isCompatible(move))
                candidates.push_back(move);
        }
        // The candidates were all drawn on the same tree, so moves on nearby branches could
        // disturb each other; only a compatible subset is applied.
        getCompatibleNNIs(candidates, chosen);
        for (NNIMove &move : chosen)
            doNNI(move, true);
        performed += static_cast<int>(chosen.size());
        if (chosen.empty())
            break;
    }
    if (verbose_mode >= VB_MAX)
        std::cout << "Tree perturbation: number of random NNI performed = " << performed << std::endl;
    return finishPerturbedTree();
}

void MorvaneTree::getStableBranches(SplitIntMap &candSplits, double supportValue, Branches &outBranches, Node *node,
                                    Node *dad) {
    if (!node)
        node = root;
    // The starting node comes without a branch, and terminal branches carry trivial splits found
    // in every tree, so both are passed over.
    walk_subtree(node, dad, [&](Node *child, Node *parent, Neighbor *via) {
        if (!via || !isInnerBranch(child, parent))
            return;
        Split *sp = via->split;
        // The splits must already be stored on the branches; this method only reads them.
        ASSERT(sp != NULL);
        // in the normal form of the pool's split counts (an exact half holds taxon 0)
        Split split(*sp);
        // Works on a local copy, so the split on the branch keeps its orientation.
        if (split.shouldInvert())
            split.invert();
        Split *found = candSplits.findSplit(&split);
        // The threshold is inclusive: a weight of 0.9 counts as stable at a support value of 0.9.
        if (found && found->getWeight() >= supportValue)
            outBranches.insert({pairInteger(child->id, parent->id), {child, parent}});
    });
}

// ---------------------------------------------------------------------------------------
// Important-quartet perturbation
// ---------------------------------------------------------------------------------------

void MorvaneTree::doIQP() {
    if (verbose_mode >= VB_DEBUG)
        drawTree(std::cout, 668, 2e-6);
    // Carries the removed leaf nodes from one step to the other; they go back in the order in
    // which they were deleted.
    std::vector<PhyloNode *> deleted;
    deleteLeaves(deleted);
    reinsertLeaves(deleted);
    setAlignment(aln);
    curScore = UNEVALUATED_SCORE;
    // the topology changed under the partial likelihoods and the vote flags
    clearAllPartialLH(false);
    if (getModelFactory())
        initializeAllPartialLh();
    // splits kept on the branches describe the old topology
    if (root && !root->neighbors.empty() && root->neighbors[0]->split)
        buildNodeSplit();
}

void MorvaneTree::deleteLeaves(std::vector<PhyloNode *> &del_leaves) {
    NodeVector taxa;
    getTaxa(taxa);
    // The root is itself a leaf and may be among those deleted, so it is unset now and chosen
    // again from the survivors.
    root = nullptr;
    int n = static_cast<int>(taxa.size());
    // Keeps at least four leaves in the tree: with 10 leaves and a k_delete of 8, only 6 go. With
    // four or fewer the count is not positive and nothing is deleted.
    int k = std::min(n - 4, k_delete);
    if (verbose_mode >= VB_DEBUG)
        std::cout << "Deleting " << k << " leaves" << std::endl;
    for (int deleted = 0; deleted < k;) {
        int id = random_int(n);
        // A leaf already deleted is simply drawn again; the loop ends because at least four
        // entries stay set.
        if (!taxa[id])
            continue;
        del_leaves.push_back(static_cast<PhyloNode *>(taxa[id]));
        deleteLeaf(taxa[id]);
        taxa[id] = nullptr;
        deleted++;
    }
    for (Node *taxon : taxa)
        if (taxon) {
            root = taxon;
            break;
        }
}

// Places the leaves one at a time: the inner nodes vote, the branch with the highest total takes
// the leaf, and the next leaf is judged on the enlarged tree. A leaf put back early can therefore
// influence the later ones.
void MorvaneTree::reinsertLeaves(std::vector<PhyloNode *> &del_leaves) {
    ASSERT(root->isLeaf());
    for (PhyloNode *leaf : del_leaves) {
        if (verbose_mode >= VB_DEBUG)
            std::cout << "Reinserting " << leaf->name << " (" << leaf->id << ")" << std::endl;
        // Cache of representative leaves with one slot per node and neighbour index, so neighbour
        // 2 of node 12 uses slot 38. It is rebuilt for each leaf because an insertion changes the
        // subtrees.
        std::vector<RepresentLeafSet *> leaves_vec(static_cast<size_t>(nodeNum) * 3, nullptr);
        // Clears the votes and summed flags left by the previous leaf, which would otherwise count
        // for this one.
        initializeBonus();
        NodeVector nodes;
        getInternalNodes(nodes);
        if (verbose_mode >= VB_DEBUG)
            drawTree(std::cout);
        for (Node *node : nodes)
            assessQuartets(leaves_vec, static_cast<PhyloNode *>(node), leaf);
        double best_bonus = 0.0;
        std::vector<Node *> best_nodes, best_dads;
        for (Neighbor *nei : root->neighbors)
            findBestBonus(best_bonus, best_nodes, best_dads, nei->node, root);
        ASSERT(best_nodes.size() == best_dads.size());
        // Holds even if no vote was cast: all totals are then 0, equal to the starting best, and
        // every branch is listed.
        ASSERT(!best_nodes.empty());
        if (verbose_mode >= VB_DEBUG)
            std::cout << "Best bonus " << best_bonus << " " << best_nodes[0]->id << " " << best_dads[0]->id
                      << std::endl;
        int chosen = random_int(static_cast<int>(best_nodes.size()));
        if (best_nodes.size() > 1 && verbose_mode >= VB_DEBUG)
            std::cout << best_nodes.size() << " branches show the same best bonus, branch nr. " << chosen
                      << " is chosen" << std::endl;
        reinsertLeaf(leaf, best_nodes[chosen], best_dads[chosen]);
        for (RepresentLeafSet *set : leaves_vec)
            delete set;
    }
    initializeTree();
    // no vote is left in the records
    initializeBonus();
    if (verbose_mode >= VB_DEBUG)
        drawTree(std::cout);
}

// Lets one inner node vote on where the deleted leaf belongs. Each combination of one
// representative from each of its three subtrees gives one vote to one direction, so 4
// representatives per side make 64 votes.
void MorvaneTree::assessQuartets(std::vector<RepresentLeafSet *> &leaves_vec, PhyloNode *cur_root,
                                 PhyloNode *del_leaf) {
    ASSERT(cur_root->degree() == MAX_DEGREE);
    RepresentLeafSet *represent[MAX_DEGREE];
    for (int i = 0; i < MAX_DEGREE; i++)
        represent[i] = findRepresentLeaves(leaves_vec, i, cur_root);
    double votes[MAX_DEGREE] = {0, 0, 0};
    const bool by_distance = perturbation_mode == 0;
    for (RepLeaf *a : *represent[0])
        for (RepLeaf *b : *represent[1])
            for (RepLeaf *c : *represent[2]) {
                int side = by_distance ? assessQuartet(a->leaf, b->leaf, c->leaf, del_leaf)
                                       : assessQuartetParsimony(a->leaf, b->leaf, c->leaf, del_leaf);
                votes[side] += 1;
            }
    for (int j = 0; j < MAX_DEGREE; j++) {
        if (votes[j] <= 0)
            continue;
        // The vote goes to the record leading from this node to neighbour j, meaning that the leaf
        // belongs somewhere on that side, not necessarily on this branch.
        raiseBonus(cur_root->neighbors[j], cur_root, votes[j]);
        if (verbose_mode >= VB_DEBUG)
            std::cout << cur_root->id << " - " << cur_root->neighbors[j]->node->id << " : " << votes[j] << std::endl;
    }
}

// Returns up to k_represent leaves of the subtree behind neighbour nei_id, those fewest branches
// away first. The result stays in leaves_vec, whose owner frees it, so callers must not delete it.
RepresentLeafSet *MorvaneTree::findRepresentLeaves(std::vector<RepresentLeafSet *> &leaves_vec, int nei_id,
                                                   PhyloNode *dad) {
    PhyloNode *node = static_cast<PhyloNode *>(dad->neighbors[nei_id]->node);
    size_t slot = static_cast<size_t>(dad->id) * 3 + nei_id;
    if (leaves_vec[slot])
        return leaves_vec[slot];
    RepresentLeafSet *leaves = new RepresentLeafSet();
    leaves_vec[slot] = leaves;
    if (node->isLeaf()) {
        leaves->insert(new RepLeaf(node, 0));
    } else {
        RepresentLeafSet *below[2] = {nullptr, nullptr};
        int j = 0;
        for (int i = 0; i < node->degree(); i++) {
            if (node->neighbors[i]->node == dad)
                continue;
            ASSERT(j < 2);
            below[j++] = findRepresentLeaves(leaves_vec, i, node);
        }
        ASSERT(j == 2 && below[0] && below[1]);
        auto it0 = below[0]->begin(), it1 = below[1]->begin();
        // Merges the two child sets by height, breaking ties at random. With a limit of 3 and
        // heights {0, 1} and {1, 2}, it takes 0, 1 and 1 and stores them as 1, 2 and 2, one branch
        // further up.
        while (static_cast<int>(leaves->size()) < k_represent && (it0 != below[0]->end() || it1 != below[1]->end())) {
            bool from_first;
            if (it0 == below[0]->end())
                from_first = false;
            else if (it1 == below[1]->end())
                from_first = true;
            else if ((*it0)->height != (*it1)->height)
                from_first = (*it0)->height < (*it1)->height;
            else
                from_first = random_int(2) == 0;
            RepLeaf *taken = from_first ? *it0++ : *it1++;
            // A new entry is made because the child's set stays cached with its own heights.
            leaves->insert(new RepLeaf(taken->leaf, taken->height + 1));
        }
    }
    ASSERT(!leaves->empty());
    return leaves;
}

// Four-point rule on the distance matrix: of the three ways to pair the four leaves, the one with
// the smallest sum is taken, and the index of the leaf paired with del_leaf is returned. Sums of
// 5, 7 and 7 give 0.
int MorvaneTree::assessQuartet(Node *leaf0, Node *leaf1, Node *leaf2, Node *del_leaf) {
    ASSERT(dist_matrix);
    size_t n = static_cast<size_t>(aln->getNSeq());
    // Leaf ids serve as row and column of the n by n matrix, so they must be the sequence numbers
    // of the alignment.
    auto d = [&](Node *x, Node *y) { return dist_matrix[static_cast<size_t>(x->id) * n + y->id]; };
    double sum0 = d(leaf0, del_leaf) + d(leaf1, leaf2);
    double sum1 = d(leaf1, del_leaf) + d(leaf0, leaf2);
    double sum2 = d(leaf2, del_leaf) + d(leaf0, leaf1);
    if (sum0 < sum1 && sum0 < sum2)
        return 0;
    // Ties are settled without a random draw: leaf 0 needs a strictly smaller sum than both
    // others, and leaf 2 wins a tie with leaf 1.
    return sum2 <= sum1 ? 2 : 1;
}

// Weighs the three pairings by the sites that support them: a pattern counts for a leaf if that
// leaf shares del_leaf's state and the other two agree. Constant patterns add the same to all
// three and do not affect the ranking.
int MorvaneTree::assessQuartetParsimony(Node *leaf0, Node *leaf1, Node *leaf2, Node *del_leaf) {
    int support[3] = {0, 0, 0};
    const int nstates = aln->num_states;
    for (Pattern &pattern : *aln) {
        int a = pattern[leaf0->id], b = pattern[leaf1->id], c = pattern[leaf2->id], del = pattern[del_leaf->id];
        // Codes from num_states upwards are not single definite states, so the pattern says
        // nothing about this quartet.
        if (a >= nstates || b >= nstates || c >= nstates || del >= nstates)
            continue;
        if (a == del && b == c)
            support[0] += pattern.frequency;
        if (b == del && a == c)
            support[1] += pattern.frequency;
        if (c == del && a == b)
            support[2] += pattern.frequency;
    }
    // Only a three-way tie is drawn at random. Two-way ties are fixed below: supports of 4, 4, 1
    // give 1, and 4, 1, 4 give 2.
    if (support[0] == support[1] && support[1] == support[2])
        return random_int(3);
    if (support[0] > std::max(support[1], support[2]))
        return 0;
    return support[2] > support[1] ? 2 : 1;
}

void MorvaneTree::initializeBonus(PhyloNode *node, PhyloNode *dad) {
    Node *start = node ? node : root;
    if (!start)
        return;
    walk_subtree(start, dad, [&](Node *child, Node *parent, Neighbor *via) {
        if (!via)
            return;
        // Votes are directed, so each branch has two records and both must be reset.
        Neighbor *back = child->findNeighbor(parent);
        bonus_of(via) = bonus_of(back) = 0.0;
        summed_flag_of(via) = summed_flag_of(back) = 0;
    });
}

// All votes for a leaf must be cast before the first computePartialBonus, since a vote arriving
// later would not reach sums already stored further on.
void MorvaneTree::raiseBonus(Neighbor *nei, Node *dad, double bonus) { bonus_of(nei) += bonus; }

// Sums the votes that point towards dad from node's side of the branch: node's own plus,
// recursively, those of the subtrees behind it. An own vote of 5 with 2 and 3 from below gives 10.
double MorvaneTree::computePartialBonus(Node *node, Node *dad) {
    Neighbor *record = node->findNeighbor(dad);
    // The sum is built in place, so this flag keeps a second call from adding the lower records
    // again; it also spares repeated walks over the same subtree.
    if (summed_flag_of(record))
        return bonus_of(record);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            bonus_of(record) += computePartialBonus(nei->node, node);
    summed_flag_of(record) = 1;
    return bonus_of(record);
}

void MorvaneTree::findBestBonus(double &best_score, std::vector<Node *> &best_nodes, std::vector<Node *> &best_dads,
                                Node *node, Node *dad) {
    if (!node)
        node = root;
    walk_subtree(node, dad, [&](Node *n, Node *d, Neighbor *) {
        // A walk without a dad begins at a node, not a branch; a caller that passes a dad must set
        // best_score itself.
        if (!d) {
            best_score = 0.0;
            return;
        }
        // Adds the votes pointing at this branch from both of its ends.
        double total = computePartialBonus(n, d) + computePartialBonus(d, n);
        // A strictly better total empties the lists, and the test below then adds the branch:
        // totals of 3, 5 and 5 leave the two branches with 5.
        if (total > best_score) {
            best_score = total;
            best_nodes.clear();
            best_dads.clear();
        }
        if (total >= best_score) {
            best_nodes.push_back(n);
            best_dads.push_back(d);
        }
    });
}

// The cast forces a floating-point division; 5 of 20 leaves give 0.25, where integers would give
// 0.
double MorvaneTree::getProbDelete() { return static_cast<double>(k_delete) / leafNum; }

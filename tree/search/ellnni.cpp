/*
 * Performs one hill-climbing step on the library's tree per call of ellDoNNISearch. The step saves
 * the tree, tries both swaps at the inner branches and puts the tree back after each try. Gains go
 * into SearchInfo::improvingMoves, from which moves sharing no node are applied together. doOneNNI
 * does every swap, and repeating the same swap undoes it; trying, applying, random swaps and
 * perturbation all build on this. The caller sets currentScore and nniStep and hands in an empty
 * improvingMoves, since nothing here empties it. The snapshot and the two move arrays are shared
 * by the whole process.
 */
#include "tree/search/ellnni.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "alignment/alignment.h"
#include "tree/search/ellcoravel.h"
#include "tree/search/morvanetree.h"
#include "tree/search/morvanetree_ell.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

EllNNISettings EllNNISettings::fromParams(const Params &params) {
    EllNNISettings s;
    s.limited_nni = params.limited_nni;
    s.online_bootstrap = params.online_bootstrap;
    s.gbo_replicates = params.gbo_replicates;
    s.count_trees = params.count_trees;
    // Only the pointer is taken, so the outgroup name must outlive these settings.
    s.root = params.root;
    return s;
}

namespace {

int number_of_branches(const partitionList *pr) { return pr->perGeneBranchLengths ? pr->numberOfPartitions : 1; }

// Masked partial updates skip converged partitions; recomputation cannot mask.
bool masked_updates(const ellInstance *tr, const partitionList *pr) {
    return number_of_branches(pr) > 1 && !tr->recomputation;
}

// An evaluation or optimisation on the branch p to p->back combines the vectors of both ends, so
// both are renewed after a change beside it.
void update_both_ends(ellInstance *tr, partitionList *pr, nodeptr p) {
    ellUpdatePartials(tr, pr, p, masked_updates(tr, pr));
    ellUpdatePartials(tr, pr, p->back, masked_updates(tr, pr));
}

// The five records whose branches an NNI at p touches, in the order of a move's value sets.
void five_records(nodeptr p, nodeptr records[5]) {
    nodeptr q = p->back;
    records[0] = p;
    records[1] = p->next;
    records[2] = p->next->next;
    records[3] = q->next;
    records[4] = q->next->next;
}

// Whether the evaluated trees are offered to the replicates: sampling needs the record the tree
// search sets up before its NNI steps.
bool samples(const EllNNISettings &settings) {
    return settings.online_bootstrap && settings.gbo_replicates > 0 && ellCoravelDataPtr != nullptr;
}

// Evaluates at p; with bootstrap sampling the per-site values are computed too and the tree is
// offered to the replicates.
void evaluate_and_sample(ellInstance *tr, partitionList *pr, nodeptr p, bool sampling) {
    if (!sampling) {
        ellEvaluateLikelihood(tr, pr, p, false, false);
        return;
    }
    // This function does not switch fast scaling on again after the per-site evaluation. The
    // evaluation must come before the save, which uses its per-site values.
    tr->fastScaling = 0;
    ellEvaluateLikelihood(tr, pr, p, false, true);
    ellSaveCurrentTree(tr, pr, p);
}

// The process-wide snapshot and move arrays, grown when a larger instance asks for them.
topology *sharedTopology = nullptr;
int sharedTopologyTips = 0;
ellNNIMove *nniList = nullptr;
int nniListTips = 0;
ellNNIMove *nonConfNNIList = nullptr;
int nonConfNNIListTips = 0;

// The array is kept while it was made for at least mxtips tips. On failure null is returned and
// *tips stays unchanged; callers assert on the result.
ellNNIMove *grow_move_array(ellNNIMove *array, int *tips, int mxtips, int count) {
    if (array && *tips >= mxtips)
        return array;
    // realloc moves raw bytes, so ellNNIMove must stay trivially copyable. The lower bound of one
    // avoids a request for zero bytes: 3 tips give 2 * 3 - 6 = 0 moves.
    ellNNIMove *bigger = static_cast<ellNNIMove *>(realloc(array, std::max(count, 1) * sizeof(ellNNIMove)));
    if (bigger)
        *tips = mxtips;
    return bigger;
}

void print_step_rollback(const SearchInfo &searchinfo, const ellNNIMove &best, int applied, double logl) {
    std::cout << "Best logl: " << best.likelihood << " / " << "NNI step " << searchinfo.nniStep << " / Applying "
              << applied << " NNIs give logl: " << logl << " (worse than best)" << " / Roll back tree ... "
              << std::endl;
}

// Applies one move with its own branch values and renews the vectors at its two ends.
void apply_move(ellInstance *tr, partitionList *pr, ellNNIMove &move, SearchInfo *searchinfo, bool speedNNI) {
    // The swap has to come before the lengths: the move's values were recorded on the swapped
    // tree, and doOneNNI would carry values written earlier away with the moved subtrees.
    doOneNNI(tr, pr, move.branchNode, move.swapType, TOPO_ONLY);
    // The names are collected after the swap, so they describe the new neighbourhood, which is
    // what the next step looks up.
    if (searchinfo && speedNNI)
        for (const std::string &branch : getAffectedBranches(tr, move.branchNode))
            searchinfo->touchedBranches.insert(branch);
    updateBranchLengthForNNI(tr, pr, move);
    update_both_ends(tr, pr, move.branchNode);
}

} // namespace

// The smaller node number comes first, so both directions of a branch give one key: nodes 12 and 7
// give "7-12".
std::string getBranString(nodeptr p) {
    const int a = std::min(p->number, p->back->number), b = std::max(p->number, p->back->number);
    return std::to_string(a) + "-" + std::to_string(b);
}

bool isAffectedBranch(nodeptr p, SearchInfo &searchinfo) {
    return searchinfo.touchedBranches.count(getBranString(p)) > 0;
}

// Yields at most 13 names: the branch itself, the four next to it, and two more behind each of
// those four that leads to an inner node.
std::vector<std::string> getAffectedBranches(ellInstance *tr, nodeptr p) {
    std::vector<std::string> branches;
    branches.push_back(getBranString(p));
    for (nodeptr side : {p, p->back})
        for (nodeptr s = side->next; s != side; s = s->next) {
            branches.push_back(getBranString(s));
            nodeptr g = s->back;
            if (!isTip(g->number, tr->mxtips)) {
                branches.push_back(getBranString(g->next));
                branches.push_back(getBranString(g->next->next));
            }
        }
    return branches;
}

// Ascending order, so the best move ends up last and ellDoNNISearch reads the list backwards.
bool compareELLNNIMove(const ellNNIMove &a, const ellNNIMove &b) { return a.likelihood < b.likelihood; }

void ellOptimizeOneBranch(ellInstance *tr, partitionList *pr, nodeptr p) { update(tr, pr, p); }

void updateBranchLengthForNNI(ellInstance *tr, partitionList *pr, ellNNIMove &nnimove) {
    (void)tr;
    const int numBranches = number_of_branches(pr);
    nodeptr records[5];
    five_records(nnimove.branchNode, records);
    // A branch is stored in two records, one at each end, and both copies must hold the same
    // lengths.
    for (int k = 0; k < 5; k++)
        for (int i = 0; i < numBranches; i++)
            records[k]->branchValue[i] = records[k]->back->branchValue[i] = nnimove.branchValueSets[k][i];
}

// Leaves the tree swapped; undoing is up to the caller. TOPO_ONLY returns 0.0, which is no score,
// and renews no vectors.
double doOneNNI(ellInstance *tr, partitionList *pr, nodeptr p, int swap, NNI_Type nni_type, SearchInfo *searchinfo) {
    ELL_ASSERT("tree/ellnni", swap == 0 || swap == 1);
    nodeptr q = p->back;
    ELL_ASSERT("tree/ellnni", !isTip(p->number, tr->mxtips));
    ELL_ASSERT("tree/ellnni", !isTip(q->number, tr->mxtips));
    const int numBranches = number_of_branches(pr);
    // With A and B behind p next and p next next, and C and D behind q next and q next next, swap
    // 1 gives CB|AD and swap 0 gives AC|BD.
    nodeptr r = swap == 1 ? p->next : p->next->next;
    // Both partners are read before the first hookup, because that call replaces r's back pointer.
    nodeptr a = q->next->back, b = r->back;
    // Each moved subtree keeps the values of its own branch.
    double za[ELL_NUM_BRANCHES], zb[ELL_NUM_BRANCHES];
    std::copy(q->next->branchValue, q->next->branchValue + ELL_NUM_BRANCHES, za);
    std::copy(b->branchValue, b->branchValue + ELL_NUM_BRANCHES, zb);
    hookup(r, a, za, numBranches);
    hookup(q->next, b, zb, numBranches);
    if (nni_type == TOPO_ONLY)
        return 0.0;
    // without the search's state, no run asks for sampling
    const bool sampling = searchinfo && samples(searchinfo->settings);
    update_both_ends(tr, pr, p);
    ellOptimizeOneBranch(tr, pr, p);
    evaluate_and_sample(tr, pr, p, sampling);
    // Without the search's state the tree is compared with its own score, which is never greater,
    // so NNI5 then goes on to all five branches.
    const double current = searchinfo ? searchinfo->currentScore : tr->likelihood;
    if (tr->likelihood > current || nni_type != NNI5)
        return tr->likelihood;
    // The records beside p look through the central branch, so q's vector must be current before
    // the loop starts.
    ellUpdatePartials(tr, pr, q, masked_updates(tr, pr));
    // The order matters: p's two side branches first, then the centre, then q's sides. Each vector
    // is thus rebuilt from lengths already optimised before it.
    for (nodeptr s : {p->next, p->next->next, p, q->next, q->next->next}) {
        ellUpdatePartials(tr, pr, s, masked_updates(tr, pr));
        ellOptimizeOneBranch(tr, pr, s);
    }
    // Evaluated where the loop ended, as the vectors there are fresh. With sampling on, this
    // offers the same topology a second time, now with five optimised lengths.
    evaluate_and_sample(tr, pr, q->next->next, sampling);
    return tr->likelihood;
}

// Records at most one move per branch and returns whether it did. Topology, lengths and end
// vectors are back in their starting state afterwards.
int evalNNIForBran(ellInstance *tr, partitionList *pr, nodeptr p, SearchInfo &searchinfo) {
    nodeptr q = p->back;
    ELL_ASSERT("tree/ellnni", !isTip(p->number, tr->mxtips));
    ELL_ASSERT("tree/ellnni", !isTip(q->number, tr->mxtips));
    nodeptr records[5];
    five_records(p, records);
    double saved[5][ELL_NUM_BRANCHES];
    for (int k = 0; k < 5; k++)
        std::copy(records[k]->branchValue, records[k]->branchValue + ELL_NUM_BRANCHES, saved[k]);
    const double L0 = searchinfo.currentScore;
    ellNNIMove moves[2];
    for (int swap = 0; swap <= 1; swap++) {
        ellNNIMove &m = moves[swap];
        m.likelihood = doOneNNI(tr, pr, p, swap, searchinfo.nniType, &searchinfo);
        // Counting must happen while the tried topology is still in place, before the swap is
        // undone below.
        if (searchinfo.settings.count_trees)
            countDistinctTrees(tr, pr, searchinfo.settings.root);
        m.branchNode = p;
        m.swapType = swap;
        for (int k = 0; k < 5; k++)
            std::copy(records[k]->branchValue, records[k]->branchValue + ELL_NUM_BRANCHES, m.branchValueSets[k]);
        // The second identical swap restores the topology, but the optimised lengths stay on the
        // branches, so the saved ones are written back next.
        doOneNNI(tr, pr, p, swap, TOPO_ONLY);
        for (int k = 0; k < 5; k++)
            for (int i = 0; i < ELL_NUM_BRANCHES; i++)
                records[k]->branchValue[i] = records[k]->back->branchValue[i] = saved[k][i];
    }
    update_both_ends(tr, pr, p);
    // On a tie swap 0 wins.
    const ellNNIMove &better = moves[1].likelihood > moves[0].likelihood ? moves[1] : moves[0];
    // The margin keeps rounding noise out: against a score of -5000, a move at -4999.9999995 gains
    // only 5e-7 and is not recorded.
    if (better.likelihood > L0 + 1e-6) {
        searchinfo.improvingMoves.push_back(better);
        return 1;
    }
    return 0;
}

void evalNNIForSubtree(ellInstance *tr, partitionList *pr, nodeptr p, SearchInfo &searchinfo) {
    if (isTip(p->number, tr->mxtips) || isTip(p->back->number, tr->mxtips))
        return;
    const bool speedNNI = searchinfo.settings.limited_nni;
    // In the first step no branch has been touched yet, so all are tried; this relies on the
    // caller counting steps from 1.
    if (!speedNNI || searchinfo.nniStep == 1 || isAffectedBranch(p, searchinfo))
        evalNNIForBran(tr, pr, p, searchinfo);
    // The walk goes on even below a branch that was skipped, since touched branches may lie
    // deeper.
    for (nodeptr s = p->next; s != p; s = s->next)
        evalNNIForSubtree(tr, pr, s->back, searchinfo);
}

void ellEvalAllNNIs(ellInstance *tr, partitionList *pr, SearchInfo &searchinfo) {
    // The unswapped tree is a candidate for the replicates too, and is offered before its
    // neighbours.
    if (samples(searchinfo.settings))
        evaluate_and_sample(tr, pr, tr->start, true);
    nodeptr r = tr->start->back;
    for (nodeptr s = r->next; s != r; s = s->next)
        evalNNIForSubtree(tr, pr, s->back, searchinfo);
}

Alignment *globalAlignment = nullptr;

void countDistinctTrees(ellInstance *tr, partitionList *pr, const char *root) {
    ASSERT(globalAlignment != nullptr);
    // Overwrites the instance's shared text buffer, so text left there by an earlier call is lost.
    ellTreeToNewick(tr->treeText, tr, pr, tr->start->back, false, true, false, false, false, -2, false, false);
    // the library may know some taxa by stand-in words
    const std::string text = EllNames(*globalAlignment).treeText(tr->treeText);
    PhyloTree tree;
    tree.aln = globalAlignment;
    tree.readTreeStringSeqName(text);
    tree.setRootNode(root);
    std::ostringstream canonical;
    tree.printTree(canonical, WT_TAXON_ID | WT_SORT_TAXA);
    // The alignment belongs to the run, so the local tree lets go of it before it is destroyed.
    tree.aln = nullptr;
    MorvaneTree::ellTreeCounter[canonical.str()]++;
}

double ellDoNNISearch(ellInstance *tr, partitionList *pr, SearchInfo &searchinfo) {
    const bool speedNNI = searchinfo.settings.limited_nni;
    // tr->likelihood must already be the score of the tree as it stands, as the rollback and the
    // gain below are measured against it.
    const double score0 = tr->likelihood;
    topology *snapshot = _setupTopol(tr);
    saveTree(tr, snapshot, number_of_branches(pr));
    ellEvalAllNNIs(tr, pr, searchinfo);
    // The names steered the evaluation just finished; clearing them now leaves only this step's
    // moves for the next one.
    if (speedNNI)
        searchinfo.touchedBranches.clear();
    if (searchinfo.improvingMoves.empty()) {
        searchinfo.appliedNNIs = 0;
        return score0;
    }
    std::sort(searchinfo.improvingMoves.begin(), searchinfo.improvingMoves.end(), compareELLNNIMove);
    if (verbose_mode > 3) {
        std::cout << "curScore: " << searchinfo.currentScore << std::endl;
        for (size_t i = 0; i < searchinfo.improvingMoves.size(); i++)
            std::cout << "Logl of positive NNI " << i << " : " << searchinfo.improvingMoves[i].likelihood << std::endl;
    }
    // Moves that share no node, best first.
    std::vector<ellNNIMove> taken;
    // Example: moves on 10-11, 11-12 and 12-13, ranked in that order. The first is taken, the
    // second shares node 11 and is dropped, the third is taken. Disjoint nodes also keep the
    // central branch of each remaining move intact while others are applied.
    std::set<int> used;
    for (auto it = searchinfo.improvingMoves.rbegin(); it != searchinfo.improvingMoves.rend(); ++it) {
        const int a = it->branchNode->number, b = it->branchNode->back->number;
        if (used.count(a) || used.count(b))
            continue;
        used.insert(a);
        used.insert(b);
        taken.push_back(*it);
    }
    searchinfo.appliedNNIs = static_cast<int>(taken.size());
    for (ellNNIMove &move : taken)
        apply_move(tr, pr, move, &searchinfo, speedNNI);
    // Each move's lengths were found with the other moves absent, and two moves may both write the
    // branch between them, so the lengths are smoothed together here.
    ellOptimizeBranchLengths(tr, pr, 1);
    if (searchinfo.settings.count_trees)
        countDistinctTrees(tr, pr, searchinfo.settings.root);
    const ellNNIMove best = taken.front();
    if (tr->likelihood < best.likelihood) {
        bool reproduced = false;
        // With a single move there is nothing to separate, as the tree already is that move alone.
        if (taken.size() > 1) {
            print_step_rollback(searchinfo, best, static_cast<int>(taken.size()), tr->likelihood);
            restoreTree(snapshot, tr, pr);
            ellNNIMove alone = best;
            apply_move(tr, pr, alone, &searchinfo, speedNNI);
            ellOptimizeBranchLengths(tr, pr, 1);
            searchinfo.appliedNNIs = 1;
            reproduced = tr->likelihood >= best.likelihood;
        }
        if (!reproduced) {
            // The best move alone does not give its own value again: keep whichever of this
            // tree and the tree of the step's start is better, and say so.
            char message[256];
            snprintf(message, sizeof message, "new logl=%10.4f after applying only the best NNI < best NNI logl=%10.4f",
                     tr->likelihood, best.likelihood);
            outWarning(message);
            // Example: start -5000, best move -4990, the move alone again -4992. That is short of
            // -4990, hence the warning, but above -5000, so the tree stays.
            if (tr->likelihood < score0) {
                restoreTree(snapshot, tr, pr);
                searchinfo.appliedNNIs = 0;
            }
        }
    }
    // A gain below 0.1 is reported as no applied move, though the changed tree and its score are
    // kept.
    if (tr->likelihood - score0 < 0.1)
        searchinfo.appliedNNIs = 0;
    return tr->likelihood;
}

// ---------------------------------------------------------------------------------------
// Random NNIs and other operations of the module
// ---------------------------------------------------------------------------------------

void ellGetAllInBranForSubtree(ellInstance *tr, nodeptr p, std::vector<nodeptr> &branlist) {
    if (isTip(p->number, tr->mxtips) || isTip(p->back->number, tr->mxtips))
        return;
    branlist.push_back(p);
    for (nodeptr s = p->next; s != p; s = s->next)
        ellGetAllInBranForSubtree(tr, s->back, branlist);
}

void ellGetAllInBran(ellInstance *tr, std::vector<nodeptr> &branlist) {
    nodeptr r = tr->start->back;
    for (nodeptr s = r->next; s != r; s = s->next)
        ellGetAllInBranForSubtree(tr, s->back, branlist);
}

double ellDoRandomNNIs(ellInstance *tr, partitionList *pr, int numNNI) {
    // An unrooted binary tree with n tips has n - 3 inner branches, 7 for 10 tips; the assertion
    // below holds the collected list to this.
    const int numInBrans = tr->mxtips - 3;
    // Small trees have fewer than five inner branches: a batch takes at least one, so that the
    // batches end.
    int batch = std::max(numInBrans / 5, 1);
    int done = 0;
    while (numInBrans > 0 && done < numNNI) {
        std::vector<nodeptr> brans;
        // Collected anew for each batch, because the previous swaps rewired the tree.
        ellGetAllInBran(tr, brans);
        ELL_ASSERT("tree/ellnni", static_cast<int>(brans.size()) == numInBrans);
        std::set<int> used;
        std::vector<nodeptr> chosen;
        const int wanted = std::min(batch, numNNI);
        // The redrawing ends: a chosen branch blocks itself and at most four neighbours, and a
        // batch is at most a fifth of the branches or just one. With 12 branches and a batch of 2,
        // at least 7 remain free for the second draw.
        while (static_cast<int>(chosen.size()) < wanted) {
            nodeptr p = brans[random_int(numInBrans)];
            if (used.count(p->number) || used.count(p->back->number))
                continue;
            used.insert(p->number);
            used.insert(p->back->number);
            chosen.push_back(p);
        }
        for (nodeptr p : chosen)
            doOneNNI(tr, pr, p, random_int(2), TOPO_ONLY);
        done += static_cast<int>(chosen.size());
        // The last batch shrinks to the remainder: 20 inner branches and 10 wanted swaps give
        // batches of 4, 4 and 2.
        batch = std::min(numNNI - done, batch);
    }
    // The topology-only swaps left the vectors stale, so they are computed afresh before the
    // smoothing.
    ellEvaluateLikelihood(tr, pr, tr->start, true, false);
    ellOptimizeBranchLengths(tr, pr, 1);
    return tr->likelihood;
}

// Applies the moves in list order without checking for shared nodes; picking compatible ones is
// the caller's part.
double ellPerturbTree(ellInstance *tr, partitionList *pr, std::vector<ellNNIMove> &nnis) {
    for (ellNNIMove &move : nnis) {
        printf("Do pertubing NNI (%d - %d) with logl = %10.4f \n", move.branchNode->number,
               move.branchNode->back->number, move.likelihood);
        doOneNNI(tr, pr, move.branchNode, move.swapType, TOPO_ONLY);
        updateBranchLengthForNNI(tr, pr, move);
    }
    ellEvaluateLikelihood(tr, pr, tr->start, true, false);
    ellOptimizeBranchLengths(tr, pr, 1);
    return tr->likelihood;
}

ellNNIMove *getNNIList(ellInstance *tr) {
    // Room for both swaps at each inner branch: 10 tips give 14 moves. The module keeps ownership,
    // and a later call for a larger instance may move the array.
    nniList = grow_move_array(nniList, &nniListTips, tr->mxtips, 2 * tr->mxtips - 6);
    ELL_ASSERT("tree/ellnni", nniList != NULL);
    return nniList;
}

ellNNIMove *getNonConflictNNIList(ellInstance *tr) {
    // Half the room of the full list, since at most one move per inner branch can be kept.
    nonConfNNIList = grow_move_array(nonConfNNIList, &nonConfNNIListTips, tr->mxtips, tr->mxtips - 3);
    ELL_ASSERT("tree/ellnni", nonConfNNIList != NULL);
    return nonConfNNIList;
}

topology *_setupTopol(ellInstance *tr) {
    // A snapshot has room for one instance's branches; a larger instance gets a larger one.
    if (!sharedTopology || sharedTopologyTips < tr->mxtips) {
        // Growing frees the old snapshot, so a pointer from an earlier call must not be kept. Each
        // saveTree into it replaces the previous tree.
        freeTopol(sharedTopology);
        sharedTopology = setupTopol(tr->mxtips);
        ELL_ASSERT("tree/ellnni", sharedTopology != NULL);
        sharedTopologyTips = tr->mxtips;
    }
    return sharedTopology;
}

// Sorts ascending with both bounds inclusive. At least one element is needed, as the pivot is read
// before any bound is compared.
void quicksort_nni(ellNNIMove *nniList, int left, int right) {
    int i = left, j = right;
    const double pivot = nniList[(left + right) / 2].likelihood;
    while (i <= j) {
        while (nniList[i].likelihood < pivot)
            i++;
        while (nniList[j].likelihood > pivot)
            j--;
        // Equal elements are swapped too, so both indices move on and runs of duplicates cannot
        // stall the loop.
        if (i <= j) {
            std::swap(nniList[i], nniList[j]);
            i++;
            j--;
        }
    }
    if (left < j)
        quicksort_nni(nniList, left, j);
    if (i < right)
        quicksort_nni(nniList, i, right);
}

int compareDouble(const void *a, const void *b) {
    const double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
    // Comparing instead of subtracting keeps small differences: 0.4 cut to an int would count as
    // equal.
    return x > y ? 1 : (x < y ? -1 : 0);
}

// At most 14 numbers: the two ends, their four neighbours and up to two nodes behind each of
// these.
std::set<int> getAffectedNodes(ellInstance *tr, nodeptr p) {
    std::set<int> nodes;
    nodes.insert(p->number);
    nodes.insert(p->back->number);
    for (nodeptr side : {p, p->back})
        for (nodeptr s = side->next; s != side; s = s->next) {
            nodeptr g = s->back;
            nodes.insert(g->number);
            if (!isTip(g->number, tr->mxtips)) {
                nodes.insert(g->next->back->number);
                nodes.insert(g->next->next->back->number);
            }
        }
    return nodes;
}

// Both ends must be inner nodes. With p = 9 beside 4 and 2, and q = 11 beside 7 and 5, the text is
// "2-4-9-11-5-7"; called from q, the outer pairs change places.
std::string convertQuartet2String(nodeptr p) {
    nodeptr q = p->back;
    const int a1 = p->next->back->number, a2 = p->next->next->back->number;
    const int b1 = q->next->back->number, b2 = q->next->next->back->number;
    auto pair = [](int x, int y) { return std::to_string(std::min(x, y)) + "-" + std::to_string(std::max(x, y)); };
    return pair(a1, a2) + "-" + pair(p->number, q->number) + "-" + pair(b1, b2);
}

double estBestLoglImp(SearchInfo *searchinfo) {
    const int n = static_cast<int>(searchinfo->improvementSamples.size());
    // The top twentieth in whole numbers: 60 samples give k = 3, so the third largest is returned,
    // while fewer than 20 give 0. The set holds equal improvements once.
    const int k = (5 * n) / 100;
    if (k < 1)
        return 0.0;
    auto it = searchinfo->improvementSamples.rbegin();
    std::advance(it, k - 1);
    return *it;
}

// Hill-climbing by nearest-neighbour interchanges: every improving NNI of the collected inner
// branches is evaluated, the compatible ones are applied together, and the step is undone to
// its best single move when the combination falls short of it.
#include <algorithm>
#include <iostream>
#include <sstream>

#include "model/modelfactory.h"
#include "tree/search/morvanetree.h"
#include "tree/search/poolworkers.h"
#include "utils/mpihelper.h"
#include "utils/params.h"
#include "utils/progress.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {
// Drives a hill climb on the tree's current topology, with curScore as the running score shared by
// the methods. doNNISearch scores the tree, lets optimizeNNI run its rounds and refits the model
// when the result beats the candidate pool. A round selects branches, evaluates their moves, sorts
// the improving ones best first, thins them to a compatible set and applies that set, then
// re-optimises the branch lengths. Undoing a step relies on doNNIs swapping back when called again
// with the same moves, followed by restored lengths and cleared partial likelihoods, in that
// order.
const int INTERMEDIATE_TREE_FLAGS = WT_BR_LEN | WT_SORT_TAXA | WT_APPEND | WT_NEWLINE; // 225
}

std::pair<int, int> MorvaneTree::doNNISearch(bool write_info) {
    Params &params = searchParams();
    computeLogL();
    // Read before the climb, so that the refit test below compares with the pool as it stood at
    // the start, whatever the climb saves on its way.
    const double best_before = candidateTrees.getBestScore();
    if (params.write_intermediate_trees && tree_save_mode != 2)
        printIntermediateTree(INTERMEDIATE_TREE_FLAGS);
    prepareToComputeDistances();
    std::pair<int, int> result = optimizeNNI(params.limited_nni);
    doneComputingDistances();
    if (params.print_trees_site_posterior)
        computePatternCategories();
    // A climb on a bootstrap alignment (-nb) fits no model: its tree is scored, and the model
    // fitted, on the input once it is bound again (scoreClimbOnInput).
    if (!on_refine_btree && !resampled_input && curScore > best_before + params.model_epsilon)
        refitModelOnImprovement(write_info);
    MPIHelper::getInstance().increaseNNISearch();
    return result;
}

void MorvaneTree::refitModelOnImprovement(bool write_info) {
    Params &params = searchParams();
    // The refit is asked for ten times coarser precision than the gain that triggers it: with
    // model_epsilon 0.01, a gain above 0.01 starts a fit to 0.1.
    optimizeModelParameters(write_info, 10 * params.model_epsilon);
#pragma omp critical(model_checkpoint)
    getModelFactory()->saveCheckpoint();
    if (rooted && !isSuperTree() && params.root_move_dist > 0)
        optimizeRootPosition(params.root_move_dist, true, 10 * params.model_epsilon);
}

// A step whose best single move fell more than 0.1 short of its promise: the better of the tree
// before the step and the one-move tree is kept, with a warning.
void MorvaneTree::keepBetterThanFailedMove(std::vector<NNIMove> &applied, DoubleVector &lengths_before,
                                           double score_before) {
    std::ostringstream warning;
    warning << "NNI step: log-likelihood " << exact_number_text(curScore)
            << " after the best move is more than 0.1 below its evaluation " << exact_number_text(applied[0].newloglh);
    // On equal scores the one-move tree stays; only a real loss undoes the move.
    if (curScore < score_before) {
        // A second application of the same move swaps the subtrees back. Lengths are left alone
        // here because the saved ones, which belong to the old topology, are put back next; the
        // partial likelihoods still describe the one-move tree and must be cleared before the
        // score is computed again.
        doNNIs(applied, false);
        restoreBranchLengths(lengths_before);
        clearAllPartialLH(false);
        curScore = computeLikelihood();
        warning << "; the tree before the step is kept";
    } else {
        warning << "; the one-move tree is kept";
    }
    outWarning(warning.str());
}

// Runs rounds until no improving move is found, a round gains less than epsilon, the climb is
// abandoned or the step limit is passed. Returns the number of the round it stopped in, counted
// from 1, and the count of moves. With five taxa, a climb that gains in all five rounds returns 6
// steps, since the counter is raised before the limit is tested.
std::pair<int, int> MorvaneTree::optimizeNNI(bool speedNNI) {
    Params &params = searchParams();
    const double epsilon = params.loglh_epsilon;
    const int max_steps = leafNum;
    // This copy serves the first round only and is then cleared. The choice between a full and a
    // local scan reads nni_split_map itself, which is why a non-empty map still gives round 2 a
    // full scan.
    SplitIntMap tabu_splits = nni_split_map;
    initProgress(max_steps, "Optimizing NNI", "done", "step");
    const double initial_score = curScore;
    double old_score = curScore;
    int steps = 1, moves = 0;
    std::vector<NNIMove> applied;
    SplitIntMap &cand_splits = candidateTrees.candSplits;
    // A climb that offers its trees stays on this tree; its rounds' evaluations can still run
    // on workers, taken at the first round with branches to share.
    SideBySideNNIs *side_by_side = nullptr;
    bool side_by_side_tried = false;
    auto evaluate = [&](Branches &branches, std::vector<NNIMove> &positive) {
        if (branches.size() > 1 && !side_by_side_tried) {
            side_by_side_tried = true;
            if (canEvaluateNNIsSideBySide(*this, params)) {
                if (!nni_workers || !nni_workers->fits(*this)) {
                    // Releases the unfitting workers before the new ones are built; assignment
                    // alone would keep both sets in memory during construction.
                    nni_workers.reset();
                    nni_workers = std::make_shared<SideBySideNNIs>(*this, num_threads);
                }
                // A set of one brings no parallel work, so the rounds then stay on this tree.
                if (nni_workers->size() > 1)
                    side_by_side = nni_workers.get();
            }
        }
        if (side_by_side && branches.size() > 1)
            side_by_side->evaluate(branches, positive);
        else
            evaluateNNIs(branches, positive);
    };
    if (max_steps > 0) {
        if (tree_save_mode == 2)
            saveCurrentTree(old_score);
        while (true) {
            if (verbose_mode >= VB_DEBUG && !progress)
                std::cout << "Doing NNI round " << steps << std::endl;
            adoptClimbThreads();
            // Taken before the topology changes: both ways of undoing the step need these lengths.
            DoubleVector lengths_before;
            saveBranchLengths(lengths_before);
            initPartitionInfo();
            Branches nni_branches, non_nni_branches;
            // A full scan is made in the first round, when nothing has been applied yet, and in
            // each round without speedNNI. Otherwise only branches near the last applied moves are
            // looked at, since those are where the step changed the tree.
            if ((!nni_split_map.empty() && steps < 3) || !speedNNI || applied.empty()) {
                getNNIBranches(tabu_splits, cand_splits, non_nni_branches, nni_branches);
            } else {
                Branches around;
                filterNNIBranches(applied, around);
                for (auto &branch : around) {
                    Split *split = branch.second.first->findNeighbor(branch.second.second)->split;
                    // Branches whose split the candidate trees share are passed over in a local
                    // scan. They are not put in non_nni_branches either, so the second-chance
                    // evaluation below does not reach them.
                    if (split && cand_splits.findSplit(split))
                        continue;
                    nni_branches.insert(branch);
                }
            }
            if (!tabu_splits.empty())
                tabu_splits.clear();
            // 3.4
            std::vector<NNIMove> positive;
            evaluate(nni_branches, positive);
            // An abandoned evaluation may leave a partial list of moves, so the climb ends here
            // before any of them is applied.
            if (climbAbandoned())
                break;
            if (positive.empty()) {
                // The branches held back by the filter get their chance only while the climb has
                // made no move; this keeps the filter from declaring a tree optimal with those
                // branches untested. After a first move, an empty round simply ends the climb.
                if (non_nni_branches.empty() || moves > 0)
                    break;
                evaluate(non_nni_branches, positive);
                if (positive.empty())
                    break;
            }
            // 3.5-3.6
            std::stable_sort(positive.begin(), positive.end(),
                             [](const NNIMove &a, const NNIMove &b) { return a.newloglh > b.newloglh; });
            // The list must be sorted by now: the first move is always accepted, so applied[0] is
            // the best single move, and its evaluation is the score the whole step is measured
            // against.
            getCompatibleNNIs(positive, applied);
            doNNIs(applied, true);
            curScore = optimizeAllBranches(1, epsilon, 10);
            // 3.7
            if (curScore < applied[0].newloglh - epsilon) {
                // Suppose the best move promised -990 and epsilon is 0.01. A combination reaching
                // only -992 is below -990.01, so it is undone and the best move is applied alone.
                if (applied.size() > 1) {
                    doNNIs(applied, true);
                    restoreBranchLengths(lengths_before);
                    clearAllPartialLH(false);
                    // Shortened only after the undo, which needs the full list to swap each move
                    // back.
                    applied.resize(1);
                    doNNIs(applied, true);
                    curScore = optimizeAllBranches(1, epsilon, 10);
                }
                // With the same promise of -990, a single move ending at -990.05 is accepted,
                // while one at -990.2 goes on to be compared with the tree before the step.
                if (!(curScore > applied[0].newloglh - 0.1))
                    keepBetterThanFailedMove(applied, lengths_before, old_score);
                moves += 1;
            } else {
                moves += static_cast<int>(applied.size());
            }
            // 3.8-3.9
            if (curScore < old_score - epsilon) {
                hideProgress();
                std::cout << "$$$$$$$$: " << curScore << "\t" << old_score << "\t" << curScore - old_score
                          << std::endl;
                showProgress();
            }
            // A loss also ends the climb here, so the intermediate outputs below receive only
            // trees that gained at least epsilon.
            if (curScore - old_score < epsilon)
                break;
            // 3.10
            if (params.write_intermediate_trees && tree_save_mode != 2)
                printIntermediateTree(INTERMEDIATE_TREE_FLAGS);
            if (params.write_uniq_trees)
                intermediateTrees.update(getTreeString(), curScore);
            // 3.11
            trackProgress(1);
            steps += 1;
            if (steps > max_steps)
                break;
            old_score = curScore;
            if (tree_save_mode == 2)
                saveCurrentTree(curScore);
        }
    }
    doneProgress();
    if (moves == 0 && verbose_mode > VB_MIN)
        std::cout << "NOTE: Input tree is already NNI-optimal" << std::endl;
    // a climb that converged in its very last step warns; one that ran out of steps
    // (steps = max_steps + 1) says nothing
    if (max_steps > 0 && steps == max_steps)
        std::cout << "WARNING: NNI search needs unusual large number of steps (" << steps << ") to converge!"
                  << std::endl;
    if (curScore < initial_score - epsilon)
        std::cout << "AAAAAAAAAAAAAAAAAAA: " << curScore << "\t" << initial_score << "\t" << curScore - initial_score
                  << std::endl;
    return {steps, moves};
}

// Takes over the thread count currently granted to this climb. It is called at the start of a
// round, between evaluations, so the count does not change in the middle of one. Without a shared
// count the tree keeps its own.
void MorvaneTree::adoptClimbThreads() {
    if (!climb_threads)
        return;
    // Relaxed order is enough because just the number itself is read. The cap that follows allows
    // one thread per eight patterns: 100 patterns turn a grant of 16 into 12, and fewer than 8
    // patterns leave one thread.
    int threads = std::max(climb_threads->load(std::memory_order_relaxed), 1);
    // no more than the patterns bear (beyond that the thread count would warn in the climb)
    if (aln && threads > 1)
        threads = std::min(threads, std::max(static_cast<int>(aln->getNPattern()) / 8, 1));
    if (threads != num_threads)
        setNumThreads(threads);
}

// Appends the best move of each branch if it scores strictly above curScore, so curScore must
// belong to the present tree. Abandoning returns at once, with the moves found so far and without
// serving workers.
void MorvaneTree::evaluateNNIs(Branches &nniBranches, std::vector<NNIMove> &positiveNNIs) {
    for (auto &branch : nniBranches) {
        if (climbAbandoned())
            return;
        NNIMove move = getBestNNIForBran(static_cast<PhyloNode *>(branch.second.first),
                                         static_cast<PhyloNode *>(branch.second.second), nullptr);
        if (move.newloglh > curScore)
            positiveNNIs.push_back(move);
    }
    MPIHelper &mpi = MPIHelper::getInstance();
    // Workers block until the master replies, so it answers those waiting between evaluations.
    // Testing gotMessage first keeps the master from blocking in the receive, and an empty
    // pending_best_update keeps it out of the loop; syncCurrentTree sizes that list when it
    // answers a message.
    while (mpi.isMaster() && !pending_best_update.empty() && mpi.getNumProcesses() > 1 && mpi.gotMessage())
        syncCurrentTree();
}

// Shows the progress of a climb that has already run. The bar advances steps - 1 times, as in
// optimizeNNI, where the counter starts at 1: a result of 4 steps gives 3 advances. The elapsed
// times are handed over only for an outermost progress display.
void MorvaneTree::replayNNIProgress(int steps, double seconds, double cpu_seconds) {
    initProgress(leafNum, "Optimizing NNI", "done", "step");
    if (progress_depth == 1 && progress)
        progress->startedBefore(seconds, cpu_seconds);
    for (int step = 1; step < steps; ++step)
        trackProgress(1);
    doneProgress();
}

// Walks the tree away from dad, starting at the root when no node is given, and sorts the inner
// branches into those to evaluate and those held back. With fss_switch off, none is held back and
// no splits are needed.
void MorvaneTree::getNNIBranches(SplitIntMap &tabuSplits, SplitIntMap &candSplits, Branches &nonNNIBranches,
                                 Branches &outBranches, Node *node, Node *dad) {
    if (!node)
        node = root;
    const bool filter = searchParams().fss_switch;
    FOR_NEIGHBOR_IT(node, dad, it) {
        Node *child = (*it)->node;
        if (isInnerBranch(child, node)) {
            int key = pairInteger(child->id, node->id);
            if (!filter) {
                outBranches.insert({key, {child, node}});
            } else {
                Split *stored = (*it)->split;
                ASSERT(stored != nullptr && "sp != NULL");
                // Worked on as a copy, because inverting the stored split would alter the tree's
                // own record.
                Split split(*stored);
                // the pool's normal form, so a split of exactly half the taxa is found
                // whichever side the record holds
                if (split.shouldInvert())
                    split.invert();
                if (shouldEvaluate(&split, tabuSplits, candSplits))
                    outBranches.insert({key, {child, node}});
                else
                    nonNNIBranches.insert({key, {child, node}});
            }
        }
        getNNIBranches(tabuSplits, candSplits, nonNNIBranches, outBranches, child, node);
    }
}

// Tabu splits are refused first, even when the pool has no splits. Splits absent from the pool or
// not above the threshold are accepted without a random draw.
bool MorvaneTree::shouldEvaluate(Split *curSplit, SplitIntMap &tabuSplits, SplitIntMap &candSplits) {
    if (tabuSplits.findSplit(curSplit))
        return false;
    if (candSplits.empty())
        return true;
    const double threshold = searchParams().stable_thres;
    Split *stable = candSplits.findSplit(curSplit);
    if (!stable || stable->getWeight() <= threshold)
        return true;
    // A stable split still gets an occasional test: with a threshold of 0.9, a split of weight
    // 0.95 is evaluated only when the draw exceeds 0.9. The draw advances the random stream, so
    // adding or dropping calls changes a seeded search.
    return random_double() > threshold;
}

// Collects each applied move's own branch and the inner branches around both of its ends, to a
// depth of 2.
void MorvaneTree::filterNNIBranches(std::vector<NNIMove> &appliedNNIs, Branches &outBranches) {
    for (NNIMove &move : appliedNNIs) {
        outBranches.insert({pairInteger(move.node1->id, move.node2->id), {move.node1, move.node2}});
        getSurroundingInnerBranches(move.node1, move.node2, 2, outBranches);
        getSurroundingInnerBranches(move.node2, move.node1, 2, outBranches);
    }
}

// Greedy choice in list order: a move is refused if its branch shares an end node with one already
// taken. Refused moves block nobody: of branches 5-6, 6-7 and 7-8, the first and third are taken.
void MorvaneTree::getCompatibleNNIs(std::vector<NNIMove> &nniMoves, std::vector<NNIMove> &compatibleNNIs) {
    compatibleNNIs.clear();
    for (NNIMove &move : nniMoves) {
        bool compatible = true;
        for (NNIMove &taken : compatibleNNIs)
            if (move.node1 == taken.node1 || move.node1 == taken.node2 || move.node2 == taken.node1 ||
                move.node2 == taken.node2) {
                compatible = false;
                break;
            }
        if (compatible)
            compatibleNNIs.push_back(move);
    }
}

// Applies the moves in order; the caller must have made them compatible. The lengths stored in a
// move are set only if changeBran asks for it and least_square_nni is off.
void MorvaneTree::doNNIs(std::vector<NNIMove> &compatibleNNIs, bool changeBran) {
    const bool keep_lengths = !searchParams().least_square_nni;
    for (NNIMove &move : compatibleNNIs) {
        doNNI(move, true);
        if (changeBran && keep_lengths)
            changeNNIBrans(move);
    }
    // The swaps may have moved the branch these pointers refer to, so they are dropped rather than
    // carried over to the new topology.
    current_it = nullptr;
    current_it_back = nullptr;
}

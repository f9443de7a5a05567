// The main loop of the stochastic search and the files it writes.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <iomanip>
#include <iostream>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "tree/search/morvanetree.h"
#include "tree/search/poolworkers.h"
#include "utils/banner.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"
#include "tree/plain/splitgraph.h"

namespace {
const char *const DASHED_LINE = "--------------------------------------------------------------------";
const int RESULT_TREE_FLAGS = WT_BR_LEN | WT_SORT_TAXA | WT_NEWLINE | WT_BR_LEN_FIXED_WIDTH; // 417

std::string output_prefix(const Params &params) { return params.out_prefix ? params.out_prefix : ""; }

bool tree_file_suppressed(const Params &params) { return (params.suppress_output_flags & 2) != 0; }
} // namespace

double run_start_wall_time() {
    static const double start = omp_get_wtime();
    return start;
}

double MorvaneTree::doTreeSearch() {
    Params &params = searchParams();
    MPIHelper &mpi = MPIHelper::getInstance();
    Checkpoint *checkpoint = getCheckpoint();
    if (params.numInitTrees > 1) {
        std::cout << DASHED_LINE << std::endl;
        std::cout << "|             INITIALIZING CANDIDATE TREE SET                      |" << std::endl;
        std::cout << DASHED_LINE << std::endl;
    }
    // the line after the start trees reports wall-clock seconds, under its historic label
    const double start_wall_time = omp_get_wtime();
    const int processes = std::max(1, mpi.getNumProcesses());
    const int pool_size = static_cast<int>(candidateTrees.size());
    int needed = (params.numInitTrees + processes - 1) / processes - pool_size;
    if (needed <= 0)
        needed = pool_size < params.numInitTrees ? 1 : 0;
    if (checkpoint->getBool("finishedCandidateSet")) {
        std::cout << "CHECKPOINT: Candidate tree set restored, best LogL: " << candidateTrees.getBestScore()
                  << std::endl;
    } else {
        initCandidateTreeSet(needed, params.num_top_init_trees);
        printBestCandidateTree();
        saveCheckpoint();
        checkpoint->putBool("finishedCandidateSet", true);
        checkpoint->dump();
    }
    ASSERT(!candidateTrees.empty() && "the candidate tree set is empty after initialisation");
    std::cout << "Finish initializing candidate tree set (" << candidateTrees.size() << ")" << std::endl;
    std::cout << "Current best tree score: " << candidateTrees.getBestScore()
              << " / CPU time: " << omp_get_wtime() - start_wall_time << std::endl;
    std::cout << "Number of iterations: " << stop_rule.curIteration << std::endl;
    setRootNode(params.root, false);
    const bool split_counting = params.fss_switch || params.tabu_search || params.adaptive_perturbation;
    if (split_counting && candidateTrees.size() > 1)
        candidateTrees.computeSplitOccurences(params.stable_thres);
    pending_best_update.resize(processes, false);
    best_tree_changed = false;
    // The exchange with the other processes stays open unless the master's start-tree
    // broadcast already stopped every process. While it is open the master waits for a last
    // tree from each worker, so a process whose own rule holds before its first iteration
    // (a wall-clock rule, or a resumed search) still ends it through sendStopMessage.
    const bool exchange_open = !stop_rule.should_stop;
    const bool stopped_at_start = stop_rule.meetStopCondition(stop_rule.curIteration, 0.0);
    if (!stopped_at_start) {
        std::cout << DASHED_LINE << std::endl;
        std::cout << "|               OPTIMIZING CANDIDATE TREE SET                      |" << std::endl;
        std::cout << DASHED_LINE << std::endl;
    }
    int half_check, full_check;
    stop_rule.getCoravelCountCheck(half_check, full_check);
    double &correlation = boot_correlation;
    // With several threads the iterations are climbed side by side and taken in order, as
    // long as they are those the loop would make one after another; an iteration that must
    // run here (it re-fits the model) runs in the loop.
    const int threads = params.num_threads > 0 ? params.num_threads : (num_threads > 0 ? num_threads : 1);
    const int iteration_workers = iterationWorkerCount(*this, params, threads);
    lastIterationReplay() = IterationReplay();
    while (!stop_rule.meetStopCondition(stop_rule.curIteration, correlation)) {
        if (iteration_workers > 1) {
            iterateSideBySide(iteration_workers, correlation);
            if (stop_rule.meetStopCondition(stop_rule.curIteration, correlation))
                break;
        }
        runSearchIteration(split_counting, half_check, full_check, correlation);
    }
    if (boot_splits.size() > 1 && mpi.isMaster()) {
        correlation = computeBootstrapCorrelation();
        if (params.min_correlation > correlation)
            std::cout << "WARNING: bootstrap analysis did not converge. You should rerun with higher number of "
                         "iterations (-nm option)"
                      << std::endl;
    }
    // Refinement after the last exchange: the stop exchange brings the workers'
    // last replicates to the master, which then refines every replicate's tree; refined first,
    // they would be overwritten by the workers' unrefined ones
    if (exchange_open)
        sendStopMessage();
    if (params.coravel_nni_correction)
        refineBootTrees();
    readTreeString(candidateTrees.getBestTreeStrings()[0]);
    if (params.write_intermediate_trees)
        out_treels.close();
    if (params.print_tree_lh) {
        out_treelh.close();
        out_sitelh.close();
    }
    std::cout << "Total number of trees received: " << mpi.getNumTreeReceived() << std::endl;
    std::cout << "Total number of trees sent: " << mpi.getNumTreeSent() << std::endl;
    std::cout << "Total number of NNI searches done by myself: " << mpi.getNumNNISearch() << std::endl;
    std::cout << "TREE SEARCH COMPLETED AFTER " << stop_rule.curIteration << " ITERATIONS"
              << " / Time: " << convert_time(omp_get_wtime() - run_start_wall_time()) << std::endl
              << std::endl;
    return candidateTrees.getBestScore();
}

void MorvaneTree::runSearchIteration(bool split_counting, int &half_check, int &full_check, double &correlation) {
    Params &params = searchParams();
    MPIHelper &mpi = MPIHelper::getInstance();
    Checkpoint *checkpoint = getCheckpoint();
    const int processes = std::max(1, mpi.getNumProcesses());
    if (!boot_orig_logl.empty())
        logl_cutoff = *std::min_element(boot_orig_logl.begin(), boot_orig_logl.end());
    const double best_before = candidateTrees.getBestScore();
    doTreePerturbation();
    doNNISearch(false);
    if (perturbation_mode == 2)
        scoreClimbOnInput(best_before);
    std::string tree_string = getTreeString();
    int pos = addTreeToCandidateSet(tree_string, curScore, true, mpi.getProcessID());
    if (pos != -1 && pos != -2 && split_counting)
        candidateTrees.computeSplitOccurences(params.stable_thres);
    if (!mpi.isMaster() || (processes > 1 && mpi.gotMessage()))
        syncCurrentTree();
    if (params.snni && verbose_mode > VB_MAX)
        printBestScores();
    if (stop_rule.curIteration >= half_check && params.stop_condition == STOP_BOOTSTRAP_CORRELATION &&
        mpi.isMaster()) {
        half_check += params.step_iterations / 2;
        SplitGraph *sg = new SplitGraph;
        summarizeBootstrap(*sg);
        sg->removeTrivialSplits();
        sg->setCheckpoint(checkpoint);
        boot_splits.push_back(sg);
        std::cout << "Log-likelihood cutoff on original alignment: " << logl_cutoff << std::endl;
        if (full_check <= stop_rule.curIteration) {
            full_check += params.step_iterations;
            correlation = computeBootstrapCorrelation();
            std::cout << "NOTE: Bootstrap correlation coefficient of split occurrence frequencies: "
                      << correlation << std::endl;
            if (!(correlation >= stop_rule.min_correlation))
                std::cout << "NOTE: Coravel does not converge, continue at least " << params.step_iterations
                          << " more iterations" << std::endl;
        }
        if (params.gbo_replicates > 0 && params.online_bootstrap && params.print_coravel_trees)
            writeCoravelTrees(params);
    }
    saveCheckpoint();
    checkpoint->dump();
    if (best_tree_changed) {
        printBestCandidateTree();
        best_tree_changed = false;
    }
}

namespace {
bool same_stream_state(const GeneratorStream &a, const GeneratorStream &b) {
    return a.state == b.state && a.multiplier == b.multiplier && a.prime == b.prime;
}
} // namespace

void MorvaneTree::iterateSideBySide(int worker_count, double correlation) {
    Params &params = searchParams();
    MPIHelper &mpi = MPIHelper::getInstance();
    Checkpoint *checkpoint = getCheckpoint();
    IterationReplay &replay = lastIterationReplay();
    // An iteration perturbed ahead: the rank of the pool's tree it drew among how many, that
    // tree, and the random stream before and after its draws.
    struct Ahead {
        long ticket;
        int rank, choices;
        std::string start;
        GeneratorStream before, after;
    };
    std::deque<Ahead> ahead;
    IterationWorkers workers(*this, worker_count);
    // The random stream as the serial loop has it after the iterations taken so far.
    GeneratorStream taken = *randstream;
    long next_ticket = 0;
    auto drop_ahead = [&] {
        workers.abandonAll();
        ahead.clear();
        *randstream = taken;
    };
    // Climbs finish out of order: iterations are perturbed ahead of the one taken next while
    // a worker is free, up to this depth.
    const size_t depth = 2 * static_cast<size_t>(workers.size());
    // Whether the stop rule lets the loop make one more iteration after those ahead, if none
    // of them improved the pool's best.
    auto may_go_deeper = [&] {
        return ahead.size() < depth &&
               !stop_rule.meetStopCondition(stop_rule.curIteration + static_cast<int>(ahead.size()), correlation);
    };
    // The perturbation of an iteration on the search tree, without its likelihood, from the
    // random stream as it stands, under a new ticket.
    auto perturb = [&](Ahead &next, PerturbedStart &start) {
        next.ticket = next_ticket++;
        next.before = *randstream;
        next.choices = std::min(static_cast<int>(candidateTrees.size()), params.popSize);
        start.tree = candidateTrees.getRandTopTree(params.popSize, &next.rank);
        start.moves.clear();
        next.start = start.tree;
        readTreeString(start.tree);
        perturbation_record = &start.moves;
        doRandomNNIs(false);
        perturbation_record = nullptr;
        next.after = *randstream;
    };
    // The serial loop draws the tree the pool holds at the drawn rank when it comes to the
    // iteration. Every iteration ahead whose tree there has changed is perturbed again from
    // the new one, and its climb goes first; the iterations after it stay as they are when the
    // new perturbation took the same count of draws (one per NNI and side, whatever the tree),
    // and are dropped otherwise.
    auto redraw_changed = [&] {
        const std::vector<std::string> top = candidateTrees.getBestTreeStrings(params.popSize);
        const int choices = std::min(static_cast<int>(candidateTrees.size()), params.popSize);
        const GeneratorStream further = *randstream;
        std::vector<std::pair<size_t, PerturbedStart>> again;
        size_t kept = ahead.size();
        for (size_t k = 0; k < ahead.size(); ++k) {
            Ahead &next = ahead[k];
            if (next.choices == choices && next.start == top[static_cast<size_t>(next.rank)])
                continue;
            workers.abandon(next.ticket);
            const GeneratorStream after = next.after;
            *randstream = next.before;
            again.emplace_back(k, PerturbedStart());
            perturb(next, again.back().second);
            replay.redrawn++;
            if (!same_stream_state(next.after, after)) {
                kept = k + 1;
                break;
            }
        }
        if (kept < ahead.size()) {
            replay.invalidations++;
            for (size_t k = kept; k < ahead.size(); ++k)
                workers.abandon(ahead[k].ticket);
            ahead.resize(kept);
            *randstream = ahead.back().after;
        } else {
            *randstream = further;
        }
        // next in line from the last, so that the earliest goes first
        for (auto it = again.rbegin(); it != again.rend(); ++it)
            workers.submit(ahead[it->first].ticket, std::move(it->second), true);
    };
    while (true) {
        while (workers.unfinished() < workers.size() && may_go_deeper()) {
            Ahead next;
            PerturbedStart start;
            perturb(next, start);
            workers.submit(next.ticket, std::move(start));
            ahead.push_back(std::move(next));
        }
        if (ahead.empty() || stop_rule.meetStopCondition(stop_rule.curIteration, correlation))
            break;
        const Ahead &first = ahead.front();
        if (!workers.waitFor(first.ticket, may_go_deeper() ? workers.size() : 0))
            continue;
        ClimbedTree climb = workers.take(first.ticket);
        // A climb that beats the pool's best re-fits the model, and one with warnings prints
        // among its progress: the search tree makes that iteration itself.
        if (climb.score > candidateTrees.getBestScore() + params.model_epsilon || !climb.output.empty()) {
            replay.to_search_tree++;
            drop_ahead();
            return;
        }
        replayNNIProgress(climb.steps, climb.seconds, climb.cpu_seconds);
        mpi.increaseNNISearch();
        readTreeString(climb.tree);
        curScore = climb.score;
        // the checkpoint keeps the stream as the serial loop has it here
        taken = first.after;
        const GeneratorStream perturbed = *randstream;
        *randstream = taken;
        addTreeToCandidateSet(climb.tree, curScore, true, mpi.getProcessID());
        saveCheckpoint();
        checkpoint->dump();
        if (best_tree_changed) {
            printBestCandidateTree();
            best_tree_changed = false;
        }
        *randstream = perturbed;
        ahead.pop_front();
        replay.replayed++;
        redraw_changed();
    }
    drop_ahead();
}

int MorvaneTree::addTreeToCandidateSet(std::string treeString, double score, bool updateStopRule,
                                       int sourceProcID) {
    double previous_best = candidateTrees.getBestScore();
    int pos = candidateTrees.update(treeString, score);
    if (updateStopRule) {
        stop_rule.curIteration += 1;
        if (score > previous_best) {
            if (pos == -1) {
                std::cout << "UPDATE BEST LOG-LIKELIHOOD: " << score << std::endl;
            } else {
                stop_rule.addImprovedIteration(stop_rule.curIteration);
                std::cout << "BETTER TREE FOUND at iteration " << stop_rule.curIteration << ": " << score
                          << std::endl;
            }
            best_tree_changed = true;
        }
        curScore = score;
        printIterationInfo(sourceProcID);
    }
    return pos;
}

void MorvaneTree::printIterationInfo(int sourceProcID) {
    double remaining = stop_rule.getRemainingTime(stop_rule.curIteration);
    std::cout.setf(std::ios::fixed, std::ios::floatfield);
    if (stop_rule.curIteration % 10 != 0 && verbose_mode <= VB_MIN)
        return;
    std::cout << (perturbation_mode == 2 ? "Bootstrap " : "Iteration ") << stop_rule.curIteration
              << " / LogL: " << curScore << " / Time: " << convert_time(omp_get_wtime() - run_start_wall_time());
    if (stop_rule.curIteration > 20)
        std::cout << " (" << convert_time(remaining) << " left)";
    if (MPIHelper::getInstance().getNumProcesses() > 1)
        std::cout << " / Process: " << sourceProcID;
    std::cout << std::endl;
}

void MorvaneTree::printIntermediateTree(int brtype) {
    Params &params = searchParams();
    setRootNode(params.root, false);
    double tree_logl = 0.0;
    std::vector<double> pattern_logl;
    if (params.print_tree_lh) {
        pattern_logl.resize(getAlnNPattern());
        tree_logl = computeLikelihood();
        computePatternLikelihood(pattern_logl.data());
    }
    // Only the file writes are serialised; the likelihoods above are computed outside.
#pragma omp critical(search_output)
    {
        if (params.write_intermediate_trees) {
            printTree(out_treels, brtype);
            if (!out_treels)
                outError("Cannot write to file " + treels_name);
        }
        if (params.print_tree_lh)
            writeTreeLikelihoodLines(tree_logl, pattern_logl.data());
    }
    if (!(params.write_intermediate_trees == 1 && tree_save_mode != 1)) {
        int saved_mode = tree_save_mode;
        tree_save_mode = 2;
        Branches inner;
        getInnerBranches(inner);
        std::vector<NNIMove> positive;
        evaluateNNIs(inner, positive);
        tree_save_mode = saved_mode;
    }
}

void MorvaneTree::writeTreeLikelihoodLines(double tree_logl, const double *pattern_logl) {
    std::vector<double> logl(pattern_logl, pattern_logl + aln->getNPattern());
    double prob;
    aln->multinomialProb(logl, prob);
    out_treelh.precision(10);
    out_treelh << tree_logl << "\t" << prob << std::endl;
    if (!out_treelh)
        outError("Cannot write to file " + treelh_name);
    std::vector<int> site_pattern;
    aln->getSitePatternIndex(site_pattern);
    out_sitelh.precision(10);
    out_sitelh << "Site_Lh   ";
    for (int ptn : site_pattern)
        out_sitelh << "\t" << pattern_logl[ptn];
    out_sitelh << std::endl;
    if (!out_sitelh)
        outError("Cannot write to file " + sitelh_name);
}

void MorvaneTree::printResultTree(std::string suffix) {
    Params &params = searchParams();
    if (!MPIHelper::getInstance().isMaster() || tree_file_suppressed(params))
        return;
    setRootNode(params.root, true);
    std::string name = output_prefix(params) + ".treefile";
    if (!suffix.empty())
        name += "." + suffix;
    printTree(name.c_str(), RESULT_TREE_FLAGS);
    if (verbose_mode > VB_MIN)
        std::cout << "Best tree printed to " << name << std::endl;
    setRootNode(params.root, false);
}

void MorvaneTree::printBestCandidateTree() {
    Params &params = searchParams();
    if (!MPIHelper::getInstance().isMaster() || tree_file_suppressed(params))
        return;
    readTreeString(candidateTrees.getBestTreeStrings(1)[0]);
    setRootNode(params.root, false);
    std::string name = output_prefix(params) + ".treefile";
    printTree(name.c_str(), RESULT_TREE_FLAGS);
    if (verbose_mode > VB_MIN)
        std::cout << "Best tree printed to " << name << std::endl;
}

void MorvaneTree::printBestScores() {
    std::vector<double> scores = candidateTrees.getBestScores(searchParams().popSize);
    for (double score : scores)
        std::cout << score << " ";
    std::cout << std::endl;
}

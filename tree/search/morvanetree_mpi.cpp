// Exchange of trees between the processes of one search. Every process searches on its own
// random stream; process 0 (the master) keeps the authoritative pool of best trees. Every
// message is the text of a temporary checkpoint: the pool travels in the saved form of
// CandidateSet, a current tree as "tree" and "score", the end of the search as "stop".
//
// Workers alternate strictly between sending their current tree and waiting for the reply,
// and the master answers every message it receives exactly once, always to its sender; so
// each worker has at most one message waiting at the master, which is what lets the master
// end the exchange by answering each worker's last message with the stop text.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tree/search/morvanetree.h"
#include "utils/checkpoint.h"
#include "utils/mpihelper.h"
#include "utils/params.h"

namespace {

using ScoredTree = std::pair<double, std::string>;

// The trees of the pool a message carries, worst first: the best `limit` of them (all when
// limit is 0 or less). The list is read by the element count it was saved with, so a pool
// saved with more trees than the reader's own --ntop is still found.
std::vector<ScoredTree> pool_in_message(Checkpoint &message, int limit, const SearchSettings &settings) {
    int count = 0;
    message.startStruct("CandidateSet");
    bool saved = message.get("count", count);
    message.endStruct();
    if (!saved || count <= 0)
        return {};
    CandidateSet pool(settings);
    pool.init(nullptr, count);
    pool.setCheckpoint(&message);
    pool.restoreCheckpoint();
    std::vector<ScoredTree> trees;
    for (auto it = pool.rbegin(); it != pool.rend(); ++it) {
        if (limit > 0 && static_cast<int>(trees.size()) >= limit)
            break;
        trees.push_back({it->first, it->second.tree});
    }
    std::reverse(trees.begin(), trees.end());
    return trees;
}

// Saves the best `count` trees of the pool into the message; returns how many were saved.
// The saved form writes at most --ntop trees, so --ntop is raised to count for the save.
int save_best_trees(CandidateSet &pool, int count, Checkpoint &message) {
    CandidateSet best = pool.getBestCandidateTrees(count);
    best.setCheckpoint(&message);
    const int ntop = std::max(pool.settings.num_top_init_trees, count);
    best.settings.num_top_init_trees = ntop;
    best.saveCheckpoint();
    return std::min(static_cast<int>(best.size()), ntop);
}

// Takes a worker's current-tree message on the master: offers the tree to the pool, which
// counts an iteration, and merges the replicates the worker updated (its last message too,
// so that no update is lost). Returns the pool's answer.
int offer_worker_tree(MorvaneTree &search, Checkpoint &message, int sender) {
    MPIHelper::getInstance().increaseTreeReceived();
    std::string tree;
    double score = UNEVALUATED_SCORE;
    message.getString("tree", tree);
    message.get("score", score);
    int pos = search.addTreeToCandidateSet(tree, score, true, sender);
    if (!search.boot_samples.empty() && message.hasKeyPrefix("Coravel"))
        search.restoreCoravel(&message);
    return pos;
}

// No process leaves before every process has arrived: the gather completes on the master
// only when all have entered, and the workers leave the broadcast only after the master.
void barrier_of_all_processes() {
    MPIHelper &mpi = MPIHelper::getInstance();
    Checkpoint empty;
    mpi.gatherCheckpoint(&empty);
    empty.clear();
    mpi.broadcastCheckpoint(&empty);
}

} // namespace

void MorvaneTree::syncCandidateTrees(int nTrees, bool updateStopRule) {
    MPIHelper &mpi = MPIHelper::getInstance();
    const int processes = mpi.getNumProcesses();
    if (processes <= 1)
        return;
    Params &params = searchParams();
    Checkpoint message;
    if (mpi.isWorker()) {
        CandidateSet own = candidateTrees.getBestCandidateTrees(0);
        own.setCheckpoint(&message);
        own.saveCheckpoint();
        const int sent = std::min(static_cast<int>(own.size()), params.num_top_init_trees);
        mpi.sendCheckpoint(&message, 0);
        std::cout << "Worker " << mpi.getProcessID() << ": " << sent << " candidate trees sent to master"
                  << std::endl;
        message.clear();
    } else {
        int total = 0;
        for (int w = 1; w < processes; ++w) {
            int sender = mpi.recvCheckpoint(&message);
            std::vector<ScoredTree> trees = pool_in_message(message, 0, candidateTrees.settings);
            for (ScoredTree &tree : trees)
                addTreeToCandidateSet(tree.second, tree.first, updateStopRule, sender);
            total += static_cast<int>(trees.size());
            message.clear();
        }
        std::cout << "Master: " << total << " candidate trees gathered from workers" << std::endl;
        save_best_trees(candidateTrees, std::max(nTrees, processes), message);
    }
    // Only the master's rule closes the exchange: when it holds, the broadcast stops every
    // process and none of them sends another tree. A worker whose own rule already holds is
    // not stopped here; it still owes the master the last message the master waits for
    // (sendStopMessage), so it follows the master until the stop text comes.
    if (updateStopRule && mpi.isMaster() && stop_rule.meetStopCondition(stop_rule.curIteration, 0.0)) {
        message.putBool("stop", true);
        stop_rule.should_stop = true;
    }
    mpi.broadcastCheckpoint(&message);
    int broadcast = 0;
    message.startStruct("CandidateSet");
    message.get("count", broadcast);
    message.endStruct();
    std::cout << broadcast << " trees broadcasted to workers" << std::endl;
    if (mpi.isWorker()) {
        for (ScoredTree &tree : pool_in_message(message, params.num_top_init_trees, candidateTrees.settings))
            addTreeToCandidateSet(tree.second, tree.first, false, 0);
        if (message.getBool("stop")) {
            std::cout << "Worker " << mpi.getProcessID() << " gets STOP message!" << std::endl;
            stop_rule.should_stop = true;
        }
    }
}

void MorvaneTree::syncCurrentTree() {
    MPIHelper &mpi = MPIHelper::getInstance();
    const int processes = mpi.getNumProcesses();
    if (processes <= 1)
        return;
    Params &params = searchParams();
    Checkpoint message;
    if (mpi.isWorker()) {
        message.put("tree", getTreeString());
        message.put("score", curScore);
        if (!boot_samples.empty())
            saveCoravel(&message);
        mpi.sendCheckpoint(&message, 0);
        mpi.increaseTreeSent();
        message.clear();
        mpi.recvCheckpoint(&message, 0);
        if (message.getBool("stop")) {
            std::cout << "Worker " << mpi.getProcessID() << " gets STOP message!" << std::endl;
            stop_rule.should_stop = true;
            return;
        }
        std::vector<ScoredTree> trees = pool_in_message(message, 0, candidateTrees.settings);
        for (ScoredTree &tree : trees)
            addTreeToCandidateSet(tree.second, tree.first, false, mpi.getProcessID());
        mpi.increaseTreeReceived(static_cast<int>(trees.size()));
        if (!boot_samples.empty())
            message.get("logl_cutoff", logl_cutoff);
        return;
    }
    // The master serves one waiting message.
    int sender = mpi.recvCheckpoint(&message);
    int pos = offer_worker_tree(*this, message, sender);
    if (static_cast<int>(pending_best_update.size()) < processes)
        pending_best_update.resize(processes, false);
    // ranks count from 1 for the new best: a tree among the best --nbest reaches the others
    if (pos >= 1 && pos <= params.popSize)
        for (int p = 0; p < processes; ++p)
            if (p != sender)
                pending_best_update[p] = true;
    message.clear();
    if (!boot_samples.empty())
        message.put("logl_cutoff", logl_cutoff);
    if (pending_best_update[sender]) {
        int sent = save_best_trees(candidateTrees, params.popSize, message);
        pending_best_update[sender] = false;
        mpi.increaseTreeSent(sent);
    }
    mpi.sendCheckpoint(&message, sender);
}

void MorvaneTree::sendStopMessage() {
    MPIHelper &mpi = MPIHelper::getInstance();
    const int processes = mpi.getNumProcesses();
    if (processes <= 1)
        return;
    Checkpoint stop;
    stop.putBool("stop", true);
    std::ostringstream text;
    stop.dump(text);
    std::cout << "Sending STOP message to workers" << std::endl;
    if (mpi.isMaster()) {
        for (int w = 1; w < processes; ++w) {
            Checkpoint message;
            int sender = mpi.recvCheckpoint(&message);
            offer_worker_tree(*this, message, sender);
            mpi.sendString(text.str(), sender, MPIHelper::CHECKPOINT_TAG);
        }
    } else {
        // A worker whose own stop rule ended its search has no message waiting at the master,
        // which waits for one from every worker: it offers its tree until the stop text comes.
        while (!stop_rule.should_stop)
            syncCurrentTree();
    }
    barrier_of_all_processes();
}

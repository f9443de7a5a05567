// Independent trees of one search evaluated side by side: one worker likelihood tree per
// thread, each bound to the search tree's alignment, settings, kernels and its very model
// objects (read only while branch lengths are optimised), so the results are those the search
// tree itself would give, tree by tree.
#ifndef MORVANE_TREE_POOLWORKERS_H
#define MORVANE_TREE_POOLWORKERS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tree/search/morvanetree.h"


// One tree after its evaluation: its tree string (`getTreeString`) and log-likelihood.
struct EvaluatedTree {
    std::string tree;
    double score;
};

// Whether the run lets trees be evaluated on worker trees with exactly the results of the
// search tree's own loop; otherwise that loop runs. Coravel runs and tree-saving modes
// evaluate side by side too: a fit of branch lengths offers and records no tree.
bool canEvaluateSideBySide(PhyloTree &tree, const Params &params);

// The number of workers that fit: `wanted`, at most as many as `budget` bytes hold at
// `per_worker` bytes each, and at least 1 (0 bytes: no bound).
int workersWithinMemory(int wanted, uint64_t per_worker, uint64_t budget);

// Bytes of memory the machine still has free for new allocations (0: unknown).
uint64_t availableMemory();

// Bytes of memory the machine has in all (0: unknown).
uint64_t physicalMemory();

// Bytes of the process's file-backed pages resident now: its code, libraries and mapped files,
// which every thread shares (0: unknown).
uint64_t residentCodeMemory();

// What a run holds on one thread, as far as its side-by-side workers are concerned: the search
// tree's bytes, the bytes the workers share with it and that it does not count (the resident
// code), and the bytes the search tree keeps while its workers exist (its full bytes when
// it keeps its vectors). All 0: no bound from the run.
struct SideBySideMemory {
    uint64_t search_tree = 0;
    uint64_t shared = 0;
    uint64_t kept_by_search_tree = 0;
};

// The least the rule of twice the run gives the workers together (within the machine's share).
constexpr uint64_t side_by_side_memory_floor = uint64_t(512) << 20;

// The bytes the side-by-side workers of a run may hold together: with a `run` search tree,
// twice its bytes and the shared bytes less what the search tree keeps (never less than the
// search tree's bytes, nor less than side_by_side_memory_floor), so that more threads at most
// double the memory of a run that is not small; and at most a quarter of the machine's
// `physical` memory and half of what is `available` now, so that other jobs on the machine
// keep their room. A `limit` in bytes given to the run (above 1) takes its place, up to what
// is available. 0 when nothing is known.
uint64_t sideBySideMemoryBudget(uint64_t physical, uint64_t available, double limit,
                                const SideBySideMemory &run = SideBySideMemory());

// The vector slots of each of `workers` workers sharing `budget` bytes: 0 when each can hold
// a full set (`full_worker` bytes with `full_slots` vectors of `per_vector` bytes), else as
// many as its share holds, never fewer than `min_slots` (0 bytes: no bound).
size_t workerSlotsWithinMemory(int workers, uint64_t full_worker, uint64_t per_vector, size_t full_slots,
                               size_t min_slots, uint64_t budget);

// How many workers evaluate `trees` trees of `tree` on `threads` threads: min(threads,
// trees), as many as the machine's side-by-side budget holds with the fewest vector slots a
// worker works with; 1 when the loop must stay serial.
int startTreeWorkerCount(PhyloTree &tree, const Params &params, int threads, size_t trees);

// The vector slots each of `workers` workers of `tree` holds within the run's side-by-side
// budget, which keeps the run within twice its one-thread memory (0: a full set, one vector
// per inner node). The slots change what a worker recomputes, never its results.
size_t sideBySideWorkerSlots(PhyloTree &tree, const Params &params, int workers);

// Reads each tree string on a worker and optimises its branch lengths (`optimizeAllBranches`
// with these arguments), `workers` trees at a time, taken in a dynamic schedule. Entry k of
// the result belongs to trees[k]. The workers share tree's model and never delete it; only
// for a tree and run that canEvaluateSideBySide accepts.
std::vector<EvaluatedTree> evaluateStartTrees(MorvaneTree &tree, const std::vector<std::string> &trees, int workers,
                                              int max_traversal, double tolerance, int max_newton_steps);

// A tree that a worker would have offered to the Coravel replicates, recorded instead: its
// log-likelihood, its pattern log-likelihoods and its string in the replicates' form.
struct RecordedOffer {
    double logl = 0.0;
    std::vector<double> patterns;
    std::string tree;
};

// One start tree after its NNI climb with the model of the climb's start: the climbed tree's
// string, its log-likelihood, the climb's step count (`optimizeNNI`'s first value), what
// the climb wrote to the console (nothing on an ordinary climb; its progress is not shown),
// and the wall-clock and CPU seconds of the climb. A climb of a run with Coravel replicates
// also keeps, in its order, the trees it would have offered them; when they needed more than
// the climb's share of memory it keeps none and `offers_complete` is false.
struct ClimbedTree {
    std::string tree;
    double score = 0.0;
    int steps = 0;
    std::string output;
    double seconds = 0.0;
    double cpu_seconds = 0.0;
    std::vector<RecordedOffer> offers;
    bool offers_complete = true;
};

// Offers a climb's recorded trees to the tree's Coravel replicates, in their order, as the
// tree's own climb offers them (the cut-off, each offer's draw and the replicates' updates).
void offerRecordedTrees(MorvaneTree &tree, const std::vector<RecordedOffer> &offers);

// Whether the climbs of the tree offer the trees they evaluate to Coravel replicates that
// worker climbs can record for the search tree to offer after them: replicates drawn, no
// per-tree log files.
bool climbsOfferToReplicates(MorvaneTree &tree, const Params &params);

// Whether the start trees' NNI climbs can run on worker trees with the search tree's own
// results, as long as the model stays as it is.
bool canClimbSideBySide(MorvaneTree &tree, const Params &params);

// How many workers climb `trees` start trees: as startTreeWorkerCount, 1 when the climbs
// must stay on the search tree.
int climbWorkerCount(MorvaneTree &tree, const Params &params, int threads, size_t trees);

// Climbs each tree string on a worker as the search tree's NNI search does up to its model
// re-fit (log-likelihood, NNI climb), `workers` trees at a time; entry k belongs to trees[k].
// With Coravel replicates each climb records the trees it would offer, at most
// `offers_per_climb` of them (0: as many as a share of the side-by-side budget holds).
// Only for a tree and run that canClimbSideBySide accepts.
std::vector<ClimbedTree> climbStartTrees(MorvaneTree &tree, const std::vector<std::string> &trees, int workers,
                                         size_t offers_per_climb = 0);

// How many of `climbs` start trees' climbs with Coravel replicates are climbed before their
// recorded offers are made, on `workers` workers: their records are held meanwhile, as many
// as half the side-by-side budget holds at a climb's usual count of offers, at least two
// per worker.
size_t recordedClimbsInFlight(MorvaneTree &tree, const Params &params, int workers, size_t climbs);

// What the last loop of start-tree climbs did: climbs taken from the workers, climbs run on
// the search tree, and speculative climbs dropped because the model was re-fitted before them.
struct ClimbReplay {
    int replayed = 0;
    int on_search_tree = 0;
    int invalidations = 0;
};
ClimbReplay &lastClimbReplay();

// Whether the search's iterations can be climbed side by side on worker trees and taken in
// order with the serial loop's results: the climbs' conditions, and a perturbation by random
// NNIs on any inner branch of a tree drawn from the pool's best (the default), with no record
// kept of the perturbed trees.
bool canIterateSideBySide(MorvaneTree &tree, const Params &params);

// How many workers climb the search's iterations on `threads` threads: as many as threads
// and memory allow, 1 when the iterations stay on the search tree.
int iterationWorkerCount(MorvaneTree &tree, const Params &params, int threads);

// The start of one search iteration: the pool's tree it was drawn from and the NNIs that
// perturbed it.
struct PerturbedStart {
    std::string tree;
    std::vector<PerturbationMove> moves;
};

// Search iterations climbed on worker threads, one worker search tree each, bound to the
// search tree's model as it is when the workers are made (they must not outlive a change of
// it). The calling thread submits perturbed starts by ticket and waits for their climbs, in
// any order; climbs submitted and not waited for can be abandoned.
class IterationWorkers {
public:
    IterationWorkers(MorvaneTree &search, int workers);
    // Abandons what is still submitted and waits for the worker threads to end.
    ~IterationWorkers();
    IterationWorkers(const IterationWorkers &) = delete;
    IterationWorkers &operator=(const IterationWorkers &) = delete;

    int size() const;
    // Submitted climbs, not abandoned, that are still queued or running.
    int unfinished() const;
    // Queues the climb of the iteration: the start read, perturbed by its NNIs, evaluated
    // and climbed as the search tree's own iteration does up to its model re-fit. Next in
    // line, it is the next climb a worker takes.
    void submit(long ticket, PerturbedStart start, bool next_in_line = false);
    // Waits until the climb of a submitted ticket is done, or fewer than `unfinished_below`
    // climbs are unfinished (a worker is free); returns whether the ticket's climb is done.
    bool waitFor(long ticket, int unfinished_below = 0);
    // The climb of a submitted ticket whose climb is done; the ticket is then forgotten.
    ClimbedTree take(long ticket);
    // Drops the climb of a submitted ticket not yet taken; a running one stops at its next
    // branch.
    void abandon(long ticket);
    // Drops every climb submitted and not taken; running ones stop at their next branch.
    void abandonAll();

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// What the last search's side-by-side iterations did: iterations taken from the workers;
// iterations perturbed again because the pool's tree at the rank they drew had changed
// (`redrawn`); the times every iteration ahead was dropped because one of them drew other
// numbers (`invalidations`); iterations the search tree made itself (they re-fit the model).
struct IterationReplay {
    int replayed = 0;
    int redrawn = 0;
    int invalidations = 0;
    int to_search_tree = 0;
};
IterationReplay &lastIterationReplay();

// Whether the NNI evaluations of a climb that offers every evaluated tree to the Coravel
// replicates can run on worker trees side by side (SideBySideNNIs): the workers evaluate,
// the search tree then offers their trees in the order its own loop would have. A search
// tree that saves memory has workers that save memory too.
bool canEvaluateNNIsSideBySide(MorvaneTree &tree, const Params &params);

// Worker copies of the search tree for the NNI rounds of one climb. Each round the workers
// take the search tree's exact shape (node ids, neighbour order, root, lengths), evaluate
// the round's branches as they come, and record what each evaluated move would offer (its
// log-likelihood, pattern log-likelihoods and tree string), copying the vectors they read
// that the search tree holds valid; the search tree then offers those
// trees branch by branch, move by move, so that every draw, cutoff and replicate update is
// the one its own loop would make.
class SideBySideNNIs {
public:
    SideBySideNNIs(MorvaneTree &search, int workers);
    ~SideBySideNNIs();
    SideBySideNNIs(const SideBySideNNIs &) = delete;
    SideBySideNNIs &operator=(const SideBySideNNIs &) = delete;

    int size() const;
    // Whether the workers still fit the search tree: its model objects, shape and settings
    // are those they were made for.
    bool fits(MorvaneTree &search) const;
    // What search.evaluateNNIs(branches, positive) does, with the same moves, scores, lengths
    // and saved trees.
    void evaluate(Branches &branches, std::vector<NNIMove> &positive);
    // Partial-likelihood vectors the last evaluation's workers copied from the search tree
    // instead of computing them (the search tree's valid ones that its branches read).
    size_t lastCopies() const;

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

#endif

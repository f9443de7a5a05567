// The pool of the best trees met by the tree search: at most one entry per unrooted
// topology, the best entries up to a capacity, ordered worst first, and the occurrence counts
// of the splits of its trees.
#ifndef MORVANE_TREE_CANDIDATESET_H
#define MORVANE_TREE_CANDIDATESET_H

#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/checkpoint.h"
#include "tree/plain/hashsplitset.h"
#include "tree/search/searchsettings.h"

class Alignment;
class MorvaneTree;

// One pool entry: the tree string (taxon ids as leaf names, with branch lengths), its
// canonical topology string and its log-likelihood.
struct CandidateTree {
    std::string tree;
    std::string topology;
    double score;
};

// Splits of the pool trees, each mapped to the number of trees that contain it; the weight of
// a stored split is that number divided by the number of trees counted. Owns its splits.
class CandidateSplitMap : public SplitIntMap {
public:
    CandidateSplitMap() = default;
    CandidateSplitMap(const CandidateSplitMap &other);
    CandidateSplitMap &operator=(const CandidateSplitMap &other);
    ~CandidateSplitMap();

    // Empties the map and frees its splits; the tree count stays.
    void releaseSplits();
    int getNumTree() const { return numTree; }
    void setNumTree(int count) { numTree = count; }

private:
    int numTree = 0;
};

// Ordered by score, worst first; entries of equal score keep their insertion order, so a
// later one ranks as better than an earlier one.
class CandidateSet : public std::multimap<double, CandidateTree>, public CheckpointFactory {
public:
    // A set of default settings, for a pool whose owner gives it its settings later.
    CandidateSet();
    // The capacity is the settings' -poplim until init gives another.
    explicit CandidateSet(const SearchSettings &settings);
    CandidateSet(const CandidateSet &other) = default;
    CandidateSet &operator=(const CandidateSet &other) = default;
    ~CandidateSet() override;

    void init(Alignment *alignment, int max_candidates);
    // The settings change; the capacity stays.
    void setSettings(const SearchSettings &search_settings) { settings = search_settings; }

    // Offers a tree. Returns its rank from the best (1: the new best) when a new topology
    // entered, -1 when the topology was present (improved or not), -2 when the pool is full
    // and the tree is worse than all of it.
    int update(std::string tree, double score);
    // Offers a tree whose score replaces its topology's, higher or not: for a score taken under
    // another model than the one the topology's entry was scored with. Returns as update.
    int replace(std::string tree, double score);
    void removeWorstTree();
    void removeCandidateTree(std::string topology);
    // Empties entries and topologies; split counts, parent list, capacity and alignment stay.
    void clear();

    // The best score; the lowest double for an empty pool.
    double getBestScore();
    // Best first; n = 0 or n at least the capacity means the capacity.
    std::vector<std::string> getBestTreeStrings(int n = 0);
    // Best first; n = 0 means the whole pool.
    std::vector<double> getBestScores(int n = 0);
    // Copies of the best n entries (n = 0 or at least the pool size: all) in a new set that
    // carries trees only: its topology map stays empty; it has this set's settings and their
    // capacity.
    CandidateSet getBestCandidateTrees(int n = 0);
    // This process's share of the best max(n, number of processes) trees: every P-th one
    // from its rank on.
    std::vector<std::string> getBestTreeStringsForProcess(int n);
    // The trees of rank, rank + processes, rank + 2 processes, ... among the first `count`.
    static std::vector<std::string> shareOfProcess(const std::vector<std::string> &best, int count, int rank,
                                                   int processes);
    // A random tree among the best n (global random stream); its rank (0: the best) in `rank`
    // when given.
    std::string getRandTopTree(int n, int *rank = nullptr);
    // The next parent tree: the best --nbest trees are handed out worst first, then the list
    // is refilled from the pool of that moment.
    std::string getNextCandTree();

    // Recounts the splits of all entries and reports the share of stable ones.
    void computeSplitOccurences(double threshold);
    // Re-reads a tree string and writes it with the Newick writer's flags, rooted at taxon 0.
    std::string convertTreeString(std::string tree, int format = 36);
    // Topologies to prefix.suffix and scores to prefix.suffix_lh, best first.
    void printTrees(std::string suffix);
    // Re-fits the branch lengths of every entry on the given tree and keeps what improved.
    void recomputeLoglOfAllTrees(MorvaneTree &tree);
    // Becomes a copy of the other set, keeping its own capacity.
    void initTrees(CandidateSet &other);

    void saveCheckpoint() override;
    void restoreCheckpoint() override;

    // Number of trees the split counts were taken over.
    int getNumTree() const { return candSplits.getNumTree(); }

    SearchSettings settings;
    int maxCandidates;
    CandidateSplitMap candSplits;
    std::unordered_map<std::string, double> topologies;
    std::deque<std::string> parentTrees;
    Alignment *aln;
};

#endif

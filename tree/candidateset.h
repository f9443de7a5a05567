// The pool of the best trees of the search: at most one entry per unrooted topology, the best
// up to a capacity, ordered worst first; with split occurrence counts over its trees.
#ifndef MORVANE_TREE_CANDIDATESET_H
#define MORVANE_TREE_CANDIDATESET_H

#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/checkpoint.h"
#include "zur/hashsplitset.h"

class Alignment;
class MorvaneTree;

struct CandidateTree {
    std::string tree;
    std::string topology;
    double score;
};

class CandidateSet : public std::multimap<double, CandidateTree>, public CheckpointFactory {
public:
    CandidateSet();
    ~CandidateSet() override;

    void init(Alignment *aln, int maxCandidates);
    int update(std::string newTree, double newScore);
    void removeWorstTree();
    void removeCandidateTree(std::string topology);
    void clear();
    double getBestScore();
    std::vector<std::string> getBestTreeStrings(int numTree = 0);
    std::vector<double> getBestScores(int numBestScores = 0);
    CandidateSet getBestCandidateTrees(int numTrees = 0);
    std::vector<std::string> getBestTreeStringsForProcess(int numTree);
    std::string getRandTopTree(int numTopTrees);
    std::string getNextCandTree();
    void computeSplitOccurences(double supportThreshold);
    std::string convertTreeString(std::string treeString, int format = 36);
    void printTrees(std::string suffix);
    void recomputeLoglOfAllTrees(MorvaneTree &treeObject);
    void initTrees(CandidateSet &candSet);
    void saveCheckpoint() override;
    void restoreCheckpoint() override;

    int maxCandidates;
    // Split occurrence weights over the counted trees (each split's weight is the fraction of
    // counted trees holding it); the splits are owned by the set.
    SplitIntMap candSplits;
    int numCountedTrees;
    int getNumTree() const { return numCountedTrees; }
    std::unordered_map<std::string, double> topologies;
    std::deque<std::string> parentTrees;
    Alignment *aln;
};

#endif

// NNI hill climbing directly on the embedded library's tree, one step per call: every inner
// branch is tried with both interchanges (locally optimised), the improving moves that share
// no node are applied together and smoothed, and the step falls back to the single best move
// when the combination loses. Also random NNI perturbation and the small helpers around it.
#ifndef MORVANE_TREE_ELLNNI_H
#define MORVANE_TREE_ELLNNI_H

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "ell/ell.h"

// How an NNI is evaluated: topology only, the central branch, or (when that does not gain)
// the five branches around it.
enum NNI_Type { TOPO_ONLY = 0, NNI1 = 2, NNI5 = 3 };

// One evaluated NNI; the value sets are those of the central branch and of the branches behind
// p next, p next next, q next and q next next (q = p back), in this order.
struct ellNNIMove {
    nodeptr branchNode;
    int swapType;
    double branchValueSets[5][ELL_NUM_BRANCHES];
    double likelihood;
};

class Params;

// The run's settings the NNI steps on the library tree read, taken from the search tree's
// settings before its steps. The fields keep the names of the program's settings record.
struct EllNNISettings {
    // After the first step only branches near an applied move are tried again (-speednni).
    bool limited_nni = true;
    // Every evaluated tree is offered to the Coravel replicates (when the search set up their
    // record): online bootstrap with at least one replicate.
    bool online_bootstrap = true;
    int gbo_replicates = 0;
    // Every tried and every step tree is counted by its topology (-ct).
    bool count_trees = false;
    // The outgroup the counted trees are rooted at (null: the first taxon).
    const char *root = nullptr;

    static EllNNISettings fromParams(const Params &params);
};

// The tree search's state for the NNI steps on the library tree (owned by the caller).
struct SearchInfo {
    EllNNISettings settings;
    std::vector<ellNNIMove> improvingMoves;
    std::unordered_set<std::string> touchedBranches;
    double currentScore = 0.0;
    NNI_Type nniType = NNI5;
    int totalAppliedNNIs = 0;
    int appliedNNIs = 0;
    int nniStep = 0;
    std::set<double> improvementSamples;
};

class Alignment;

// The run's main alignment, as the counting of distinct trees reads the library's trees back;
// the search tree sets it for its NNI steps on the library tree when nothing else has.
extern Alignment *globalAlignment;

// The current library tree counted in the search's map of distinct trees, by its canonical
// text (taxon ids, children sorted, rooted at the outgroup `root`).
void countDistinctTrees(ellInstance *tr, partitionList *pr, const char *root);

double ellDoNNISearch(ellInstance *tr, partitionList *pr, SearchInfo &searchinfo);
void ellEvalAllNNIs(ellInstance *tr, partitionList *pr, SearchInfo &searchinfo);
void evalNNIForSubtree(ellInstance *tr, partitionList *pr, nodeptr p, SearchInfo &searchinfo);
int evalNNIForBran(ellInstance *tr, partitionList *pr, nodeptr p, SearchInfo &searchinfo);
double doOneNNI(ellInstance *tr, partitionList *pr, nodeptr p, int swap, NNI_Type nni_type,
                SearchInfo *searchinfo = nullptr);
void ellOptimizeOneBranch(ellInstance *tr, partitionList *pr, nodeptr p);
void updateBranchLengthForNNI(ellInstance *tr, partitionList *pr, ellNNIMove &nnimove);
std::string getBranString(nodeptr p);
bool isAffectedBranch(nodeptr p, SearchInfo &searchinfo);
std::vector<std::string> getAffectedBranches(ellInstance *tr, nodeptr p);
bool compareELLNNIMove(const ellNNIMove &a, const ellNNIMove &b);

double ellDoRandomNNIs(ellInstance *tr, partitionList *pr, int numNNI);
void ellGetAllInBran(ellInstance *tr, std::vector<nodeptr> &branlist);
void ellGetAllInBranForSubtree(ellInstance *tr, nodeptr p, std::vector<nodeptr> &branlist);
double ellPerturbTree(ellInstance *tr, partitionList *pr, std::vector<ellNNIMove> &nnis);
ellNNIMove *getNNIList(ellInstance *tr);
ellNNIMove *getNonConflictNNIList(ellInstance *tr);
topology *_setupTopol(ellInstance *tr);
void quicksort_nni(ellNNIMove *nniList, int left, int right);
int compareDouble(const void *a, const void *b);
std::set<int> getAffectedNodes(ellInstance *tr, nodeptr p);
std::string convertQuartet2String(nodeptr p);
double estBestLoglImp(SearchInfo *searchinfo);

#endif

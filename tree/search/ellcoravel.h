// Bootstrap sampling of the trees the NNI steps evaluate on the embedded library's tree: each
// tree's per-site log-likelihoods are re-weighted with every replicate's resampled column counts
// (RELL), and a replicate keeps the tree when it beats its best so far.
#ifndef MORVANE_TREE_ELLCORAVEL_H
#define MORVANE_TREE_ELLCORAVEL_H

#include <string>

#include "ell/ell.h"

// Set up and filled by the tree search before its NNI steps, grown here, read back and freed
// by the tree search afterwards.
struct ellCoravelData {
    int numSavedTrees = 0;
    int savedTreesCapacity = 0;
    int searchTreeCount = 0;       // the tree search's own value, not read here
    double loglCutoff = 0.0;       // trees at or below this (+1e-4) are not saved; 0: no cutoff
    int searchUpdateCount = 0;     // the tree search's counter, not changed here
    int numPatterns = 0;
    ellHashTable *treeIndex = nullptr; // tree text -> int* index of the saved tree
    double **treePatternLh = nullptr;
    double *treels_logl = nullptr;
    int **bootSamples = nullptr;   // per replicate; null when sampling is off
    double *bootLogl = nullptr;
    int *bootTies = nullptr;
    std::string *bootTrees = nullptr;
    int gbo_replicates = 0;        // the run's Coravel replicates: the length of the boot arrays
    double coravel_epsilon = 0.5;  // a replicate scores within this of its best count as a tie
};

extern ellCoravelData *ellCoravelDataPtr;

void ellSaveCurrentTree(ellInstance *tr, partitionList *pr, nodeptr p);
void ellResizeCoravelData();
void ellComputePatternLikelihood(ellInstance *tr, double *ptnlh, double &cur_logl);

#endif

/*
 * Records the trees a search reports, with their log-likelihoods, in arrays reached through one
 * global pointer, and scores each on every replicate by weighting its pattern values with that
 * replicate's row of bootSamples, keeping the winning tree string. ellSaveCurrentTree drives this
 * and grows the arrays when they are full. It dereferences the global pointer, so that must be set
 * first, and perSiteLikelihoods must already hold the current tree's values.
 */
#include "tree/search/ellcoravel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/random.h"
#include "utils/tools.h"

ellCoravelData *ellCoravelDataPtr = nullptr;

namespace {

template <typename T> T *resized(T *array, int oldCount, int newCount) {
    // The tail beyond oldCount is zero, so new treePatternLh slots start as null. newCount must be
    // at least oldCount, as the copy takes all old elements.
    T *bigger = static_cast<T *>(calloc(newCount > 0 ? newCount : 1, sizeof(T)));
    if (!bigger)
        outError("Not enough dynamic memory!");
    if (array)
        memcpy(bigger, array, oldCount * sizeof(T));
    free(array);
    return bigger;
}

} // namespace

void ellResizeCoravelData() {
    ellCoravelData *d = ellCoravelDataPtr;
    const int capacity = 2 * d->numSavedTrees > 0 ? 2 * d->numSavedTrees : 1;
    d->treels_logl = resized(d->treels_logl, d->numSavedTrees, capacity);
    d->treePatternLh = resized(d->treePatternLh, d->numSavedTrees, capacity);
    d->savedTreesCapacity = capacity;
}

void ellComputePatternLikelihood(ellInstance *tr, double *ptnlh, double &cur_logl) {
    const int patterns = ellCoravelDataPtr ? ellCoravelDataPtr->numPatterns : tr->originalCrunchedLength;
    cur_logl = 0.0;
    for (int j = 0; j < patterns; j++) {
        ptnlh[j] = tr->perSiteLikelihoods[j];
        cur_logl += tr->siteWeights[j] * ptnlh[j];
    }
}

void ellSaveCurrentTree(ellInstance *tr, partitionList *pr, nodeptr p) {
    (void)p;
    ellCoravelData *d = ellCoravelDataPtr;
    const double L = tr->likelihood;
    ellTree2StringREC(tr->treeText, tr, pr, tr->start->back, false, false, false, false, true, -2, false, false);
    const std::string T = tr->treeText;
    if (d->loglCutoff != 0.0 && L <= d->loglCutoff + 1e-4)
        return;
    if (d->numSavedTrees == d->savedTreesCapacity)
        ellResizeCoravelData();
    const int k = d->numSavedTrees;
    d->treels_logl[k] = L;
    d->numSavedTrees = k + 1;
    if (verbose_mode > 2)
        printf("Add    treels_logl[%d] := %f\n", k, L);
    double *P = static_cast<double *>(malloc((d->numPatterns > 0 ? d->numPatterns : 1) * sizeof(double)));
    if (!P)
        outError("Not enough dynamic memory!");
    memcpy(P, tr->perSiteLikelihoods, d->numPatterns * sizeof(double));
    // Without replicates the array keeps P; otherwise P only serves the loop below and the slot
    // ends up null.
    if (!d->bootSamples) {
        d->treePatternLh[k] = P;
        return;
    }
    const double eps = d->coravel_epsilon;
    for (int i = 0; i < d->gbo_replicates; i++) {
        double R = 0.0;
        for (int j = 0; j < d->numPatterns; j++)
            R += d->bootSamples[i][j] * P[j];
        // With best -100, eps 0.5 and one tie, R = -99.4 wins outright, -100.3 wins if the random
        // draw is at most 1/2, and -100.6 loses without a draw.
        const bool takes =
            R > d->bootLogl[i] + eps || (R > d->bootLogl[i] - eps && random_double() <= 1.0 / (d->bootTies[i] + 1));
        if (!takes)
            continue;
        // The index of the tree's first saving, so that one topology keeps one index.
        void *known = nullptr;
        if (!ellHashSearch(d->treeIndex, T.c_str(), &known)) {
            int *index = static_cast<int *>(malloc(sizeof(int)));
            if (!index)
                outError("Not enough dynamic memory!");
            *index = k;
            ellHashAdd(d->treeIndex, ellHashString(T.c_str(), d->treeIndex->size), T.c_str(), index);
        }
        // Must run before bootLogl rises, since it compares with the old best: a clear win resets
        // the ties to 1, a near-equal score adds one.
        d->bootTies[i] = R <= d->bootLogl[i] + eps ? d->bootTies[i] + 1 : 1;
        if (R > d->bootLogl[i])
            d->bootLogl[i] = R;
        d->bootTrees[i] = T;
    }
    free(P);
    d->treePatternLh[k] = nullptr;
}

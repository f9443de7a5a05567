// Model start-up, parameter setters and linkage lists of the library's likelihood mode.
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <xmmintrin.h>

#include "ell/ell.h"
#include "ell/ell_internal.h"

linkageList *initLinkageList(int *linkList, partitionList *pr) {
    const int P = pr->numberOfPartitions;
    int largest = -1;
    for (int i = 0; i < P; i++) {
        const int v = linkList[i];
        if (v < 0 || v >= P || v > i || v > largest + 1) {
            errno = EPERM;
            return nullptr;
        }
        if (v > largest)
            largest = v;
    }
    linkageList *ll = static_cast<linkageList *>(ell_calloc(1, sizeof(linkageList)));
    ll->groupCount = largest + 1;
    ll->ld = static_cast<linkageGroup *>(ell_calloc(ll->groupCount, sizeof(linkageGroup)));
    for (int g = 0; g < ll->groupCount; g++) {
        linkageGroup &group = ll->ld[g];
        group.valid = 1;
        group.partitions = 0;
        for (int i = 0; i < P; i++)
            if (linkList[i] == g)
                group.partitions++;
        group.members = static_cast<int *>(ell_calloc(group.partitions, sizeof(int)));
        int k = 0;
        for (int i = 0; i < P; i++)
            if (linkList[i] == g)
                group.members[k++] = i;
    }
    return ll;
}

void ellFreeLinkageList(linkageList *ll) {
    if (!ll)
        return;
    for (int g = 0; g < ll->groupCount; g++)
        free(ll->ld[g].members);
    free(ll->ld);
    free(ll);
}

namespace {

void check_partition(partitionList *pr, int model) {
    ELL_ASSERT("ell/utils", model >= 0 && model < pr->numberOfPartitions);
}

// After a model change the branch values keep their lengths under the new scale factor.
void rescale_branches(ellInstance *tr, double oldFracchange) {
    if (tr->start)
        updateAllBranchLengths(tr, oldFracchange, tr->fracchange);
}

// Whether every secondary-structure partition has as many states as the instance's
// secondary-structure model is made for (a model of another size would write vectors of the
// wrong length).
bool secondary_models_fit(const ellInstance *tr, const partitionList *pr) {
    int states;
    if (tr->secondaryModel >= 0 && tr->secondaryModel <= 4)
        states = 6;
    else if (tr->secondaryModel >= 5 && tr->secondaryModel <= 10)
        states = 7;
    else
        states = 16;
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        const PartitionData *p = pr->partitionData[model];
        const bool secondary = p->dataType == ELL_SECONDARY_DATA || p->dataType == ELL_SECONDARY_DATA_6 ||
                               p->dataType == ELL_SECONDARY_DATA_7;
        if (secondary && tr->secondaryModel != 0 && p->states != states)
            return false;
    }
    return true;
}

} // namespace

int ellInitModel(ellInstance *tr, partitionList *pr) {
    // The process has one worker pool; an instance whose model holds it must be destroyed
    // before another instance can set up a model.
    if (ell_pool_owner() && ell_pool_owner() != tr) {
        errno = EBUSY;
        return 0;
    }
    for (int model = 0; model < pr->numberOfPartitions; model++)
        if (pr->partitionData[model]->dataType == ELL_GENERIC_64) {
            // The 64-state type has no state masks, so no tip table can be built for it.
            errno = EINVAL;
            return 0;
        }
    if (!secondary_models_fit(tr, pr)) {
        errno = EINVAL;
        return 0;
    }
    double fracchange = tr->fracchange;
    double **empiricalFrequencies = ellBaseFrequenciesInstance(tr, pr);
    if (!empiricalFrequencies)
        return 0;
    // Denormal results are flushed to zero: the rescaling keeps values far above them.
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    tr->threadID = 0;
    size_t ancestralLength = 0;
    for (int model = 0; model < pr->numberOfPartitions; model++)
        ancestralLength += static_cast<size_t>(pr->partitionData[model]->upper - pr->partitionData[model]->lower) *
                           pr->partitionData[model]->states;
    free(tr->ancestralProbs);
    tr->ancestralProbs = static_cast<double *>(ell_calloc(ancestralLength, sizeof(double)));
    if (!tr->partitionConvergedFlags)
        tr->partitionConvergedFlags = static_cast<int *>(ell_calloc(ELL_NUM_BRANCHES, sizeof(int)));
    if (tr->threadCount < 1)
        tr->threadCount = 1;
    ellStartPthreads(tr, pr);
    ellMasterBarrier(tr, pr, ELL_THREAD_INIT_PARTITION);
    initModel(tr, empiricalFrequencies, pr);
    ellEmpiricalFrequenciesDestroy(&empiricalFrequencies, pr->numberOfPartitions);
    int *link = static_cast<int *>(ell_calloc(pr->numberOfPartitions, sizeof(int)));
    for (int i = 0; i < pr->numberOfPartitions; i++)
        link[i] = i;
    ellFreeLinkageList(pr->alphaList);
    ellFreeLinkageList(pr->freqList);
    ellFreeLinkageList(pr->rateList);
    pr->alphaList = initLinkageList(link, pr);
    pr->freqList = initLinkageList(link, pr);
    pr->rateList = initLinkageList(link, pr);
    free(link);
    if (fracchange == 0.0)
        fracchange = 1.0;
    updateAllBranchLengths(tr, fracchange, tr->fracchange);
    ellEvaluateLikelihood(tr, pr, tr->start, true, false);
    return 1;
}

void ellSetFixedAlpha(double alpha, int model, partitionList *pr, ellInstance *tr) {
    check_partition(pr, model);
    ELL_ASSERT("ell/utils", alpha >= ELL_ALPHA_MIN && alpha <= ELL_ALPHA_MAX);
    const double oldFracchange = tr->fracchange;
    PartitionData *p = pr->partitionData[model];
    p->alpha = alpha;
    ellMakeGammaCats(p->alpha, p->gammaRates, 4, tr->gammaMedian);
    ellMasterBarrier(tr, pr, ELL_THREAD_COPY_ALPHA);
    p->optimizeAlphaParameter = 0;
    rescale_branches(tr, oldFracchange);
}

double ellGetAlpha(partitionList *pr, int pid) {
    check_partition(pr, pid);
    return pr->partitionData[pid]->alpha;
}

void ellGetGammaRates(partitionList *pr, int pid, double *outBuffer) {
    check_partition(pr, pid);
    memcpy(outBuffer, pr->partitionData[pid]->gammaRates, 4 * sizeof(double));
}

void ellSetFixedBaseFrequencies(double *f, int length, int model, partitionList *pr, ellInstance *tr) {
    check_partition(pr, model);
    PartitionData *p = pr->partitionData[model];
    ELL_ASSERT("ell/utils", length == p->states);
    double sum = 0.0;
    for (int i = 0; i < length; i++)
        sum += f[i];
    ELL_ASSERT("ell/utils", fabs(sum - 1.0) < 1e-6);
    const double oldFracchange = tr->fracchange;
    memcpy(p->frequencies, f, length * sizeof(double));
    ellInitReversibleGTR(tr, pr, model);
    ellMasterBarrier(tr, pr, ELL_THREAD_COPY_RATES);
    p->optimizeBaseFrequencies = 0;
    rescale_branches(tr, oldFracchange);
}

void ellGetBaseFrequencies(partitionList *pr, int model, double *outBuffer) {
    check_partition(pr, model);
    memcpy(outBuffer, pr->partitionData[model]->frequencies, pr->partitionData[model]->states * sizeof(double));
}

void ellSetSubstitutionMatrix(double *q, int length, int model, partitionList *pr, ellInstance *tr) {
    check_partition(pr, model);
    PartitionData *p = pr->partitionData[model];
    const int numberOfRates = (p->states * p->states - p->states) / 2;
    ELL_ASSERT("ell/utils", length == numberOfRates);
    const double oldFracchange = tr->fracchange;
    const double last = q[length - 1];
    for (int i = 0; i < length; i++) {
        const double r = q[i] / last;
        ELL_ASSERT("ell/utils", r >= ELL_RATE_MIN && r <= ELL_RATE_MAX);
        p->substRates[i] = r;
    }
    ellInitReversibleGTR(tr, pr, model);
    ellMasterBarrier(tr, pr, ELL_THREAD_COPY_RATES);
    rescale_branches(tr, oldFracchange);
}

void ellGetSubstitutionMatrix(partitionList *pr, int model, double *outBuffer) {
    check_partition(pr, model);
    const PartitionData *p = pr->partitionData[model];
    memcpy(outBuffer, p->substRates, (p->states * p->states - p->states) / 2 * sizeof(double));
}

// Model start-up, parameter setters and linkage lists of the library's likelihood mode.
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xmmintrin.h>

#include "ell/ell.h"
#include "ell/ell_internal.h"

// Turns one group number per partition into lists of members. Numbers must appear in order of
// first use: a value may repeat an earlier group or be one above the largest so far. {0,0,1,0}
// gives group 0 with partitions 0, 1 and 3 and group 1 with partition 2, while {0,2,1} is refused
// at its second entry because group 1 has not been opened. The caller owns the result and releases
// it with ellFreeLinkageList.
linkageList *initLinkageList(int *linkList, partitionList *pr) {
    const int P = pr->numberOfPartitions;
    int largest = -1;
    // The list is checked before anything is allocated, so a refusal has nothing to release. The
    // order rule also guarantees that each group from 0 to largest has at least one member.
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
        // Members are counted first so that the array has the exact size; the second pass fills it
        // in ascending partition order.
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

// Accepts null, which lets callers replace a list that was never built. The member arrays go first
// because they are reached through ll->ld.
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
    // Without a start node there are no branches yet whose values would need converting.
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
        // With secondaryModel 0 the state count is not compared, so the size 6 chosen above
        // matters for models 1 to 4.
        if (secondary && tr->secondaryModel != 0 && p->states != states)
            return false;
    }
    return true;
}

} // namespace

// Sets up the model and leaves the instance with an evaluated likelihood; returns 1 on success and
// 0 on refusal. The refusals come before the worker threads are started and before the model or
// the linkage lists are touched. A repeated call replaces the ancestral buffer and the three
// linkage lists.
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
    // The old scale is kept here because initModel runs before the branches are converted, and the
    // conversion at the end needs both the old and the new value.
    double fracchange = tr->fracchange;
    double **empiricalFrequencies = ellBaseFrequenciesInstance(tr, pr);
    if (!empiricalFrequencies)
        return 0;
    // Denormal results are flushed to zero: the rescaling keeps values far above them.
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    // The calling thread acts as thread 0, the one that also handles the ascertainment correction
    // in the branch optimiser.
    tr->threadID = 0;
    // One double per site and state, summed over partitions: 100 sites with 4 states and 50 sites
    // with 20 states need 400 + 1000 = 1400. The cast keeps the product out of int range limits.
    size_t ancestralLength = 0;
    for (int model = 0; model < pr->numberOfPartitions; model++)
        ancestralLength += static_cast<size_t>(pr->partitionData[model]->upper - pr->partitionData[model]->lower) *
                           pr->partitionData[model]->states;
    free(tr->ancestralProbs);
    tr->ancestralProbs = static_cast<double *>(ell_calloc(ancestralLength, sizeof(double)));
    // Unlike the ancestral buffer, whose size depends on the partitions, this array has a fixed
    // length and is kept from an earlier call.
    if (!tr->partitionConvergedFlags)
        tr->partitionConvergedFlags = static_cast<int *>(ell_calloc(ELL_NUM_BRANCHES, sizeof(int)));
    if (tr->threadCount < 1)
        tr->threadCount = 1;
    // The workers must exist before the barrier can hand them the partition set-up, and that
    // set-up precedes initModel.
    ellStartPthreads(tr, pr);
    ellMasterBarrier(tr, pr, ELL_THREAD_INIT_PARTITION);
    initModel(tr, empiricalFrequencies, pr);
    ellEmpiricalFrequenciesDestroy(&empiricalFrequencies, pr->numberOfPartitions);
    // The identity list {0, 1, 2, ...} gives each partition a group of its own, so nothing is
    // linked until one of the ellLink functions is called. It satisfies the order rule of
    // initLinkageList, so these three calls are not refused.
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
    // A scale of zero means that none was set before this call; 1.0 takes its place as the old
    // scale.
    if (fracchange == 0.0)
        fracchange = 1.0;
    updateAllBranchLengths(tr, fracchange, tr->fracchange);
    // The evaluation comes last because it depends on the model and on the converted branch
    // values.
    ellEvaluateLikelihood(tr, pr, tr->start, true, false);
    return 1;
}

// Fixes the gamma shape of one partition and takes it out of the optimisation. The order matters:
// the four category rates are derived from the new alpha before the barrier passes the change to
// the workers, and the branches are converted after that.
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

// The buffer must have room for four doubles, one for each gamma category.
void ellGetGammaRates(partitionList *pr, int pid, double *outBuffer) {
    check_partition(pr, pid);
    memcpy(outBuffer, pr->partitionData[pid]->gammaRates, 4 * sizeof(double));
}

// Fixes the state frequencies of one partition. There must be one per state, and they must sum to
// 1 within 1e-6; they are not normalised here, so rounded input such as 0.33, 0.33, 0.33 fails the
// check with a sum of 0.99.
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
    // The model is rebuilt from the stored frequencies, so the copy has to come first; the workers
    // get the result after that.
    ellInitReversibleGTR(tr, pr, model);
    ellMasterBarrier(tr, pr, ELL_THREAD_COPY_RATES);
    p->optimizeBaseFrequencies = 0;
    rescale_branches(tr, oldFracchange);
}

void ellGetBaseFrequencies(partitionList *pr, int model, double *outBuffer) {
    check_partition(pr, model);
    memcpy(outBuffer, pr->partitionData[model]->frequencies, pr->partitionData[model]->states * sizeof(double));
}

// Stores the exchange rates relative to the last one, which becomes 1: {1, 2, 1, 1, 4, 2} is
// stored as {0.5, 1, 0.5, 0.5, 2, 1}. The range limits apply to these ratios, not to the values
// passed in. The optimisation flag is left as it was; ellSetFixedSubstitutionMatrix clears it.
void ellSetSubstitutionMatrix(double *q, int length, int model, partitionList *pr, ellInstance *tr) {
    check_partition(pr, model);
    PartitionData *p = pr->partitionData[model];
    // One rate per unordered pair of states: 6 for 4 states, 190 for 20.
    const int numberOfRates = (p->states * p->states - p->states) / 2;
    ELL_ASSERT("ell/utils", length == numberOfRates);
    const double oldFracchange = tr->fracchange;
    const double last = q[length - 1];
    for (int i = 0; i < length; i++) {
        const double r = q[i] / last;
        // A zero last rate yields infinity or NaN, and neither passes this range check.
        ELL_ASSERT("ell/utils", r >= ELL_RATE_MIN && r <= ELL_RATE_MAX);
        p->substRates[i] = r;
    }
    ellInitReversibleGTR(tr, pr, model);
    ellMasterBarrier(tr, pr, ELL_THREAD_COPY_RATES);
    rescale_branches(tr, oldFracchange);
}

// The buffer needs one double per unordered pair of states, so 6 for a four-state partition. The
// values are the stored ratios, not the numbers once given to the setter.
void ellGetSubstitutionMatrix(partitionList *pr, int model, double *outBuffer) {
    check_partition(pr, model);
    const PartitionData *p = pr->partitionData[model];
    memcpy(outBuffer, p->substRates, (p->states * p->states - p->states) / 2 * sizeof(double));
}

void ellSetFixedSubstitutionMatrix(double *q, int length, int model, partitionList *pr, ellInstance *tr) {
    ellSetSubstitutionMatrix(q, length, model, pr, tr);
    pr->partitionData[model]->optimizeSubstitutionRates = 0;
}

// Resets the frequencies to equal values, 0.25 each for four states, as the starting point and
// marks them for optimisation. A bad index is reported through errno and a return of 0 here,
// instead of the assertion used by the other setters.
int ellSetOptimizeBaseFrequencies(int model, partitionList *pr, ellInstance *tr) {
    if (model < 0 || model >= pr->numberOfPartitions) {
        errno = EPERM;
        return 0;
    }
    PartitionData *p = pr->partitionData[model];
    // Also protects the division by the state count below.
    if (p->states <= 0) {
        errno = ENOENT;
        return 0;
    }
    const double oldFracchange = tr->fracchange;
    for (int i = 0; i < p->states; i++)
        p->frequencies[i] = 1.0 / p->states;
    ellInitReversibleGTR(tr, pr, model);
    ellMasterBarrier(tr, pr, ELL_THREAD_COPY_RATES);
    p->optimizeBaseFrequencies = 1;
    rescale_branches(tr, oldFracchange);
    return 1;
}

namespace {

// The integers of a comma-separated text, at most `limit` of them; false when there are more.
bool read_integers(const char *text, int limit, std::vector<int> &values) {
    values.clear();
    const char *s = text;
    while (*s) {
        char *end = nullptr;
        const long v = strtol(s, &end, 10);
        // strtol consumed nothing, so the text holds no further number. Reading ends here without
        // an error: "0,1,x" gives 0 and 1.
        if (end == s)
            break;
        // The limit is tested after a number has been read, so a trailing comma is harmless: with
        // a limit of 2, "0,1," is accepted and "0,1,2" is not.
        if (static_cast<int>(values.size()) == limit)
            return false;
        values.push_back(static_cast<int>(v));
        s = end;
        while (*s == ',' || *s == ' ')
            s++;
    }
    return true;
}

} // namespace

// Assigns each exchange rate to a class; rates with the same number form one class. For four
// states "0,1,0,0,1,0" puts the second and fifth rate in class 1 and the others in class 0.
// Classes must be numbered in order of first use, and errno tells the refusals apart: EPERM for a
// wrong count, ENOENT for a number above its position, EINTR for a skipped class.
int ellSetSubstitutionRateMatrixSymmetries(char *string, partitionList *pr, int model) {
    check_partition(pr, model);
    PartitionData *p = pr->partitionData[model];
    const int R = (p->states * p->states - p->states) / 2;
    std::vector<int> values;
    // A text with fewer values than rates would leave classes unset: refused like a long one.
    if (!read_integers(string, R, values) || static_cast<int>(values.size()) < R) {
        errno = EPERM;
        return 0;
    }
    int largest = -1;
    for (int i = 0; i < R; i++) {
        if (values[i] > i) {
            errno = ENOENT;
            return 0;
        }
        // In "0,0,2,..." the third value passes the position test, since 2 is not above 2, but
        // class 1 was skipped and the text is refused here.
        if (values[i] > largest + 1) {
            errno = EINTR;
            return 0;
        }
        if (values[i] > largest)
            largest = values[i];
    }
    // Copied after the whole text has passed, so a refused call leaves the previous classes in
    // place.
    for (int i = 0; i < R; i++)
        p->symmetryVector[i] = values[i];
    // R different classes mean that no two rates are tied. A largest class below R - 1, such as 1
    // with six rates, means that at least two share a value.
    if (largest < R - 1)
        p->nonGTR = 1;
    p->optimizeSubstitutionRates = 1;
    return 1;
}

// Writes the 4 by 4 instantaneous rate matrix row by row into 16 doubles. Other data types return
// 0 and leave the buffer untouched.
int ellGetInstRateMatrix(partitionList *pr, int model, double *outBuffer) {
    check_partition(pr, model);
    PartitionData *p = pr->partitionData[model];
    if (p->dataType != ELL_DNA_DATA)
        return 0;
    // This points at the partition's own rates, so the division below rescales the stored values
    // too. The last rate is saved first because r[5] itself becomes 1 in the loop.
    double *r = p->substRates;
    const double last = r[5];
    for (int i = 0; i < 6; i++)
        r[i] /= last;
    const double *f = p->frequencies;
    // Rates in the order AC, AG, AT, CG, CT, GT.
    const int index[4][4] = {{-1, 0, 1, 2}, {0, -1, 3, 4}, {1, 3, -1, 5}, {2, 4, 5, -1}};
    double q[16];
    double mean = 0.0;
    for (int i = 0; i < 4; i++) {
        double row = 0.0;
        for (int j = 0; j < 4; j++)
            if (j != i) {
                q[i * 4 + j] = r[index[i][j]] * f[j];
                row += q[i * 4 + j];
            }
        // The diagonal makes each row sum to zero. Its -1 entry in the index table is not read,
        // because the inner loop skips j == i.
        q[i * 4 + i] = -row;
        mean += f[i] * row;
    }
    // Dividing by the mean rate scales the matrix to one expected substitution per unit of time.
    // With equal rates and frequencies of 0.25, each row's off-diagonal sum and the mean are 0.75,
    // so the output has 1/3 off the diagonal and -1 on it.
    for (int k = 0; k < 16; k++)
        outBuffer[k] = q[k] / mean;
    return 1;
}

// Reads one group number per partition and leaves the check of the numbering to initLinkageList.
// Too many values trip the assertion; too few return null with EPERM.
linkageList *initLinkageListString(char *linkageString, partitionList *pr) {
    std::vector<int> values(pr->numberOfPartitions > 0 ? pr->numberOfPartitions : 1);
    int j = 0;
    const char *s = linkageString;
    while (*s) {
        char *end = nullptr;
        const long v = strtol(s, &end, 10);
        if (end == s)
            break;
        // Must precede the store below, which would otherwise write past the end of the vector.
        ELL_ASSERT("ell/utils", j < pr->numberOfPartitions);
        values[j++] = static_cast<int>(v);
        s = end;
        while (*s == ',' || *s == ' ')
            s++;
    }
    // Too few values would leave partitions without a group.
    if (j < pr->numberOfPartitions) {
        errno = EPERM;
        return nullptr;
    }
    return initLinkageList(values.data(), pr);
}

namespace {

// The new list replaces the old one only when it could be built.
int relink(linkageList **list, char *string, partitionList *pr) {
    // Null here covers both a short text and a numbering that breaks the order rule; the list in
    // use then stays as it was.
    linkageList *fresh = initLinkageListString(string, pr);
    if (!fresh)
        return 0;
    ellFreeLinkageList(*list);
    *list = fresh;
    return 1;
}

} // namespace

// For three partitions, "0,0,1" groups the first two and leaves the third alone. Returns 1 when
// the list was replaced and 0 when the text was refused. Just the grouping changes; the alpha
// values are not touched here.
int ellLinkAlphaParameters(char *string, partitionList *pr) { return relink(&pr->alphaList, string, pr); }

int ellLinkFrequencies(char *string, partitionList *pr) { return relink(&pr->freqList, string, pr); }

int ellLinkRates(char *string, partitionList *pr) { return relink(&pr->rateList, string, pr); }

// The worker pool of the library's likelihood mode: the master publishes a job word, does its
// own share of the job, waits for every worker's flag and combines the per-thread results.
// Each thread owns a share of the alignment columns in an instance and partition list of its
// own; this file also builds those shares and moves model data from the master to them.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ell/ell.h"
#include "ell/ell_internal.h"
#include "utils/tools.h"

namespace {

// One worker's start parameters, handed over as pthread's single void pointer. The instance and
// partition list are the master's and are borrowed: the worker reads job data through them and
// allocates its own pair. The record has to outlive the start of the thread, so it sits in a
// pool-wide array that is freed after the join.
struct threadArgument {
    ellInstance *instance;
    partitionList *partitions;
    int threadNumber;
    // Given here rather than read from the instance: the master's own share of the partition
    // job writes the instance's count while a new worker may still be starting.
    int threadCount;
};

// The job word: job code * 65536 + the job-cycle bit. Published with release by the master;
// workers read it with acquire, so everything the master wrote for the job is visible first.
std::atomic<int> threadJob{0};
// Flips between 0 and 1 with each published job, so that two consecutive jobs of the same kind
// still give different words. Job code 5 twice in a row gives 5 * 65536 + 1 = 327681 and then
// 327680; without the bit a worker would see an unchanged word and sleep through the second job.
// Written by the master thread alone.
int jobCycle = 0;
// One completion flag per thread. A worker sets its flag to 1 after a job and the master puts it
// back to 0 once all workers are in. Entry 0 belongs to the master and stays 0, because the master
// knows when its own share is finished.
std::atomic<char> *barrierBuffer = nullptr;
// Per-thread results, two doubles for each partition and thread. Evaluation jobs use the layout
// thread * P + partition, the branch derivatives use blocks of two values per branch. Threads
// write disjoint blocks, so no lock is needed; the master sums them after the barrier. It exists
// only after the partition job has run.
double *globalResult = nullptr;
pthread_t *threadHandles = nullptr;
threadArgument *threadArguments = nullptr;
// The instance that started the running pool, null when there is none. All pool state is at file
// scope, so one pool exists at a time.
ellInstance *poolOwner = nullptr;

// Whole partitions are dealt to threads longest first, each to the least loaded thread.
void multiprocessorScheduling(partitionList *pr, int states, int n) {
    struct entry {
        int partitionNumber;
        int partitionLength;
    };
    // The caller invokes this once for each state count, and the loads start at zero every time,
    // so partitions of 4 and of 20 states are balanced independently of each other. Every thread
    // runs it on its own records and must reach the same owners; that holds because the result
    // depends on nothing but lengths, states, order and n.
    std::vector<entry> pt;
    for (int i = 0; i < pr->numberOfPartitions; i++)
        if (pr->partitionData[i]->states == states)
            pt.push_back({i, pr->partitionData[i]->upper - pr->partitionData[i]->lower});
    if (pt.empty())
        return;
    // Stable: equal lengths keep partition order.
    for (size_t i = 1; i < pt.size(); i++)
        for (size_t j = i; j > 0 && pt[j - 1].partitionLength < pt[j].partitionLength; j--)
            std::swap(pt[j - 1], pt[j]);
    std::vector<long long> assignments(n, 0);
    long long checkSum = 0;
    // With lengths 100, 60, 50 and two threads, 100 goes to thread 0, 60 to thread 1, and 50 to
    // thread 1 again because 60 < 100; the loads end at 100 and 110. The strict comparison gives
    // ties to the lowest thread number.
    for (const entry &e : pt) {
        int minIndex = -1;
        long long minLoad = 0;
        for (int t = 0; t < n; t++)
            if (minIndex < 0 || assignments[t] < minLoad) {
                minLoad = assignments[t];
                minIndex = t;
            }
        ELL_ASSERT("ell/threads", minIndex >= 0);
        ELL_ASSERT("ell/threads", e.partitionNumber >= 0 && e.partitionNumber < pr->numberOfPartitions);
        assignments[minIndex] += e.partitionLength;
        pr->partitionData[e.partitionNumber]->ownerThread = minIndex;
        // The two totals must agree at the end, which shows that each partition of this state
        // count was added to exactly one load.
        checkSum += e.partitionLength;
    }
    long long sum = 0;
    for (int t = 0; t < n; t++)
        sum += assignments[t];
    ELL_ASSERT("ell/threads", sum == checkSum);
}

// Jobs are short, so a waiting thread spins; after a while it yields its processor, so that
// on a machine with more threads than processors the thread it waits for can run.
inline void wait_a_little(int &spins) {
    // The counter belongs to the caller and stays at 2000 once it gets there, so every later call
    // in the same wait yields. Callers start a new wait with a fresh zero, which lets each job
    // begin with the cheap spinning phase again.
    if (spins < 2000) {
        spins++;
        __builtin_ia32_pause();
    } else {
        sched_yield();
    }
}

// The partition job of one thread: its instance and partition records for its own columns.
void initializePartitionsMaster(ellInstance *tr, ellInstance *localTree, partitionList *pr,
                                partitionList *localPr, int tid, int n) {
    // The master's records are the instance's own: copying them onto themselves would write
    // what the workers are reading at the same time.
    if (tid > 0) {
        ELL_ASSERT("ell/threads", localTree != tr);
        // From here to the end of the block a worker copies the scalar settings that the rest of
        // this function and the later jobs read from its own instance. The thread count comes from
        // the parameter n, and the column ownership test depends on it afterwards.
        localTree->assignPartitionsToThreads = tr->assignPartitionsToThreads;
        localTree->threadCount = n;
        localPr->numberOfPartitions = pr->numberOfPartitions;
        localTree->threadID = tid;
        localTree->recomputation = tr->recomputation;
        localTree->rateHetModel = tr->rateHetModel;
        localTree->gammaMedian = tr->gammaMedian;
        localTree->saveMemory = tr->saveMemory;
        localTree->fastScaling = tr->fastScaling;
        localTree->maxCategories = tr->maxCategories;
        localTree->originalCrunchedLength = tr->originalCrunchedLength;
        localTree->mxtips = tr->mxtips;
        localTree->vectorRecomFraction = tr->vectorRecomFraction;
        localPr->perGeneBranchLengths = pr->perGeneBranchLengths;
        // The worker's descriptor comes into being here. Other jobs copy the master's descriptor
        // into it before doing anything else, so the partition job has to be the first one a new
        // worker receives.
        localTree->td = static_cast<traversalDescriptor *>(ell_calloc(1, sizeof(traversalDescriptor)));
        localTree->td[0].count = 0;
        // Sized for all columns of the alignment, not for the thread's share, because these
        // per-column arrays are indexed by the global column number. The same holds for the two
        // rate arrays below.
        localTree->perSiteLikelihoods =
            static_cast<double *>(ell_calloc(localTree->originalCrunchedLength, sizeof(double)));
        localPr->partitionData = static_cast<PartitionData **>(ell_calloc(ELL_NUM_BRANCHES, sizeof(PartitionData *)));
        int totalLength = 0;
        for (int model = 0; model < localPr->numberOfPartitions; model++) {
            // Zeroed memory matters here: the buffer setup further down first frees whatever the
            // record points to, and on a new record those pointers must be null.
            PartitionData *mine = static_cast<PartitionData *>(ell_calloc(1, sizeof(PartitionData)));
            const PartitionData *master = pr->partitionData[model];
            localPr->partitionData[model] = mine;
            mine->dataType = master->dataType;
            mine->states = master->states;
            mine->maxTipStates = master->maxTipStates;
            mine->numberOfCategories = master->numberOfCategories;
            mine->protModels = master->protModels;
            mine->autoProtModels = master->autoProtModels;
            mine->protUseEmpiricalFreqs = master->protUseEmpiricalFreqs;
            mine->lower = master->lower;
            mine->upper = master->upper;
            mine->ascBias = master->ascBias;
            mine->executeModel = 1;
            mine->partitionLH = 0.0;
            totalLength += mine->upper - mine->lower;
        }
        // The partitions' half-open ranges [lower, upper) have to add up to the whole alignment; a
        // column outside every partition would have no owner in the loops below.
        ELL_ASSERT("ell/threads", totalLength == localTree->originalCrunchedLength);
        localTree->td[0].ti = static_cast<traversalEntry *>(ell_calloc(localTree->mxtips, sizeof(traversalEntry)));
        localTree->td[0].executeModel = static_cast<int *>(ell_calloc(ELL_NUM_BRANCHES, sizeof(int)));
        localTree->td[0].parameterValues = static_cast<double *>(ell_calloc(ELL_NUM_BRANCHES, sizeof(double)));
        localTree->patternRates = static_cast<double *>(ell_calloc(localTree->originalCrunchedLength, sizeof(double)));
        localTree->patternRatesStored =
            static_cast<double *>(ell_calloc(localTree->originalCrunchedLength, sizeof(double)));
    }
    // The result array is replaced by the master alone, and this is possible while workers are
    // busy because none of them touches it during the partition job. The factor 2 leaves room for
    // the first and second derivative; evaluations use just the first half of the space.
    if (tid == 0) {
        free(globalResult);
        globalResult = static_cast<double *>(ell_calloc(static_cast<size_t>(n) * pr->numberOfPartitions * 2,
                                                        sizeof(double)));
    }
    // Widths are counted up from zero in the cyclic case, so a repeated partition job must clear
    // the old counts first.
    for (int model = 0; model < localPr->numberOfPartitions; model++)
        localPr->partitionData[model]->width = 0;
    if (localTree->assignPartitionsToThreads) {
        for (int model = 0; model < localPr->numberOfPartitions; model++) {
            const int states = localPr->partitionData[model]->states;
            ELL_ASSERT("ell/threads", states == 4 || states == 20);
        }
        // Two separate calls spread each state count over the threads on its own, as the assertion
        // above admits no other state counts. Each thread computes the full assignment, including
        // the owners of partitions it will not hold, because the ownership test looks at any
        // thread's number.
        multiprocessorScheduling(localPr, 4, n);
        multiprocessorScheduling(localPr, 20, n);
        for (int model = 0; model < localPr->numberOfPartitions; model++) {
            PartitionData *p = localPr->partitionData[model];
            // A partition is held completely or not at all in this mode. A width of 0 is normal
            // and the code below copes with it.
            p->width = (p->ownerThread == tid) ? p->upper - p->lower : 0;
        }
    } else {
        // Columns are dealt out in turn by their global number, not by their position in the
        // partition. With two threads and partitions [0,5) and [5,9), thread 0 gets columns 0, 2,
        // 4 and 6, 8, thread 1 gets 1, 3 and 5, 7; the widths are 3 and 2 against 2 and 2.
        for (int model = 0; model < localPr->numberOfPartitions; model++) {
            PartitionData *p = localPr->partitionData[model];
            for (int i = p->lower; i < p->upper; i++)
                if (i % n == tid)
                    p->width++;
        }
    }
    // Must follow the width computation, since the per-column buffers are sized by it, and must
    // precede the filling below, since it allocates the weight array and the table of tip
    // pointers.
    initializePartitionData(localTree, localPr);

    // Tip columns of the own share, one block for all tips.
    int myLength = 0;
    for (int model = 0; model < localPr->numberOfPartitions; model++)
        myLength += localPr->partitionData[model]->width;
    free(localTree->y_ptr);
    // The extra byte keeps the block non-empty for a thread that owns no column, so the addresses
    // taken below still refer to real memory.
    localTree->y_ptr = static_cast<unsigned char *>(
        ell_calloc(static_cast<size_t>(myLength) * localTree->mxtips + 1, sizeof(unsigned char)));
    ELL_ASSERT("ell/threads", localTree->y_ptr != nullptr);
    for (int j = 1; j <= localTree->mxtips; j++) {
        int countOffset = 0;
        for (int model = 0; model < localPr->numberOfPartitions; model++) {
            PartitionData *p = localPr->partitionData[model];
            // Tips are numbered from 1, and each tip's row holds the partitions one after the
            // other. With widths 3 and 2 a row is 5 bytes long, and tip 2 in the second partition
            // starts at 1 * 5 + 3 = 8. The pointers lead into the shared block and must not be
            // freed one by one.
            p->yVector[j] = &localTree->y_ptr[(j - 1) * myLength + countOffset];
            countOffset += p->width;
        }
        ELL_ASSERT("ell/threads", countOffset == myLength);
    }

    // Weights and tip codes of the own columns.
    for (int model = 0; model < localPr->numberOfPartitions; model++) {
        PartitionData *p = localPr->partitionData[model];
        if (localTree->assignPartitionsToThreads && p->ownerThread == tid)
            ELL_ASSERT("ell/threads", p->upper - p->lower == p->width);
        // Index i is the column in the whole alignment, k its dense position in this thread's
        // share. Everything kept per column in the partition record is indexed by k, so the
        // columns have to be visited in the same ascending order wherever k is rebuilt.
        int k = 0;
        for (int i = p->lower; i < p->upper; i++)
            if (ell_thread_owns_column(localTree, localPr, model, i, tid)) {
                p->wgt[k] = tr->siteWeights[i];
                for (int j = 1; j <= localTree->mxtips; j++)
                    p->yVector[j][k] = tr->tipSequences[j][i];
                k++;
            }
        // The ownership function and the widths counted above express the same rule in two places;
        // this check fails if they ever drift apart.
        ELL_ASSERT("ell/threads", k == p->width);
    }
    // The master hands out the vector slots under recomputation.
    if (tid == 0 && localTree->recomputation)
        allocRecompVectorsInfo(localTree);
    // Gap bits of memory saving.
    if (localTree->saveMemory)
        for (int model = 0; model < localPr->numberOfPartitions; model++) {
            // Each tip has gapVectorLength words with one bit per own column, set where the tip's
            // code is the undetermined one. Column 69 of a share of 70 lands in word 69 / 32 = 2,
            // bit 5, and 70 / 32 + 1 = 3 words are there for it. The bits start out at zero
            // because the array was just allocated cleared. Partitions without own columns have no
            // gap array and are skipped.
            PartitionData *p = localPr->partitionData[model];
            if (p->width == 0)
                continue;
            const unsigned char undetermined = static_cast<unsigned char>(getUndetermined(p->dataType));
            for (int j = 1; j <= localTree->mxtips; j++)
                for (int l = 0; l < p->width; l++)
                    if (p->yVector[j][l] == undetermined)
                        p->gapVector[j * p->gapVectorLength + l / 32] |= 1u << (l % 32);
        }
}

// A copy job also runs on the master, whose records are the source: it must not write them
// while the workers read them.
void copyGammaRatesToWorker(partitionList *localPr, partitionList *pr) {
    if (localPr == pr)
        return;
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        // Four rates are copied whatever the model, and alpha goes with them so that the two stay
        // consistent in the worker.
        memcpy(localPr->partitionData[model]->gammaRates, pr->partitionData[model]->gammaRates, 4 * sizeof(double));
        localPr->partitionData[model]->alpha = pr->partitionData[model]->alpha;
    }
}

// Copies the master's finished model matrices into the worker's buffers, so workers do not derive
// them again. The lengths come from the table entry of the data type, and the targets must have
// been allocated by the partition job. On the master source and target are the same record, which
// is skipped: memcpy does not allow overlapping memory, and the workers are reading it.
void copyModelToWorker(partitionList *localPr, partitionList *pr) {
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *mine = localPr->partitionData[model];
        const PartitionData *master = pr->partitionData[model];
        if (mine == master)
            continue;
        const partitionLengths *pl = &pLengths[master->dataType];
        memcpy(mine->EIGN, master->EIGN, pl->eignLength * sizeof(double));
        memcpy(mine->EV, master->EV, pl->evLength * sizeof(double));
        memcpy(mine->EI, master->EI, pl->eiLength * sizeof(double));
        memcpy(mine->tipVector, master->tipVector, pl->tipVectorLength * sizeof(double));
        memcpy(mine->frequencies, master->frequencies, pl->frequenciesLength * sizeof(double));
        memcpy(mine->substRates, master->substRates, pl->substRatesLength * sizeof(double));
        // The LG4 models keep four complete sets of matrices, one for each rate category. These
        // buffers are allocated under the same test in the buffer setup, so for other models the
        // pointers are null and must not be copied through.
        if (ell_is_lg4(master))
            for (int k = 0; k < 4; k++) {
                memcpy(mine->lg4EigenValues[k], master->lg4EigenValues[k], pl->eignLength * sizeof(double));
                memcpy(mine->lg4EigenVectors[k], master->lg4EigenVectors[k], pl->evLength * sizeof(double));
                memcpy(mine->lg4InverseEigenVectors[k], master->lg4InverseEigenVectors[k],
                       pl->eiLength * sizeof(double));
                memcpy(mine->lg4SubstRates[k], master->lg4SubstRates[k], pl->substRatesLength * sizeof(double));
                memcpy(mine->lg4Frequencies[k], master->lg4Frequencies[k], pl->frequenciesLength * sizeof(double));
                memcpy(mine->lg4TipTable[k], master->lg4TipTable[k], pl->tipVectorLength * sizeof(double));
            }
    }
}

void copyLG4XWeights(partitionList *localPr, partitionList *pr) {
    if (localPr == pr)
        return;
    for (int model = 0; model < pr->numberOfPartitions; model++)
        memcpy(localPr->partitionData[model]->lg4x_weights, pr->partitionData[model]->lg4x_weights,
               4 * sizeof(double));
}

// Brings rates and categories of the columns to a thread. The partition's category rates and the
// two full-length arrays are plain copies that the master skips, while the last loop runs on the
// master too: it translates the global category array into the dense one of the own columns, which
// the master needs as much as a worker does.
void copyRateCategories(ellInstance *tr, ellInstance *localTree, partitionList *pr, partitionList *localPr,
                        int tid) {
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *mine = localPr->partitionData[model];
        const PartitionData *master = pr->partitionData[model];
        if (mine != master) {
            mine->numberOfCategories = master->numberOfCategories;
            memcpy(mine->perSiteRates, master->perSiteRates, master->numberOfCategories * sizeof(double));
        }
    }
    if (localTree != tr) {
        memcpy(localTree->patternRates, tr->patternRates, tr->originalCrunchedLength * sizeof(double));
        memcpy(localTree->patternRatesStored, tr->patternRatesStored, tr->originalCrunchedLength * sizeof(double));
    }
    // rateCategory is indexed by the global column, siteCategory by the position in the share.
    // With two threads and a partition [4,8), thread 1 stores the categories of columns 5 and 7 at
    // positions 0 and 1.
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *mine = localPr->partitionData[model];
        int k = 0;
        for (int i = mine->lower; i < mine->upper; i++)
            if (ell_thread_owns_column(localTree, localPr, model, i, tid))
                mine->siteCategory[k++] = tr->rateCategory[i];
    }
}

// The values of thread tid's own columns of a per-column array, in partition and column order,
// into buffer (toBuffer) or back from it; returns how many there were.
int transferSiteValues(double *buffer, double *values, const ellInstance *tr, PartitionData **partitions, int P,
                       int n, int tid, bool toBuffer) {
    int count = 0;
    for (int model = 0; model < P; model++) {
        const PartitionData *p = partitions[model];
        for (int i = p->lower; i < p->upper; i++) {
            // Repeats the rule of ell_thread_owns_column, with the thread count taken from the
            // parameter n. Both have to change together, or values would land on columns of
            // another thread.
            const bool own = tr->assignPartitionsToThreads ? p->ownerThread == tid : i % n == tid;
            if (!own)
                continue;
            // Reading and writing walk the same columns in the same order, so a value returns to
            // the column it came from without an index being stored.
            if (toBuffer)
                buffer[count] = values[i];
            else
                values[i] = buffer[count];
            count++;
        }
    }
    return count;
}

// A thread's per-site rates and values of the rate-category search into the master's arrays
// (the threads' columns are disjoint).
void broadcastAfterRateOpt(ellInstance *tr, ellInstance *localTree, partitionList *localPr, int n, int tid) {
    // The buffer has room for three full-length arrays, the most that one thread could own, and
    // one extra element so that it is never empty. For a share of 5 columns the arrays start at 0,
    // 5 and 10, and both passes must count 15 values.
    std::vector<double> buffer(3 * static_cast<size_t>(tr->originalCrunchedLength) + 1);
    const int P = localPr->numberOfPartitions;
    int numDouble = 0;
    for (double *values : {localTree->patternRates, localTree->patternRatesStored, localTree->perSiteLikelihoods})
        numDouble += transferSiteValues(buffer.data() + numDouble, values, localTree, localPr->partitionData, P, n,
                                        tid, true);
    int assertCtr = 0;
    for (double *values : {tr->patternRates, tr->patternRatesStored, tr->perSiteLikelihoods})
        assertCtr += transferSiteValues(buffer.data() + assertCtr, values, localTree, localPr->partitionData, P, n,
                                        tid, false);
    ELL_ASSERT("ell/threads", assertCtr == numDouble);
}

// One thread's evaluation job: its partitions' log-likelihoods into its block of the result.
void evaluateAndReduce(ellInstance *tr, ellInstance *localTree, partitionList *localPr, int tid, bool perSite) {
    // The evaluation leaves a log-likelihood for the thread's own columns in each partition
    // record; the per-site variant also fills the dense per-column values. These are then spread
    // to their global positions, in the thread's own array and in the master's. Writing straight
    // into the master's array needs no lock because no two threads own the same column.
    ellEvaluateIterative(localTree, localPr, perSite);
    if (perSite) {
        for (int model = 0; model < localPr->numberOfPartitions; model++) {
            PartitionData *p = localPr->partitionData[model];
            int k = 0;
            for (int i = p->lower; i < p->upper; i++)
                if (ell_thread_owns_column(localTree, localPr, model, i, tid)) {
                    localTree->perSiteLikelihoods[i] = p->perSiteLikelihoods[k];
                    tr->perSiteLikelihoods[i] = p->perSiteLikelihoods[k];
                    k++;
                }
        }
    }
    const int P = localPr->numberOfPartitions;
    // Block tid, entry model: with 3 partitions thread 2 writes entries 6 to 8. The master adds up
    // the blocks only after all flags are set.
    for (int model = 0; model < P; model++)
        globalResult[tid * P + model] = localPr->partitionData[model]->partitionLH;
}

// Runs one job for one thread. The master calls it with its own instance and list as both source
// and target, a worker with its private pair as target, and the comparison of the two pointers
// tells the cases apart. Returns 0 for the exit job and 1 otherwise; a worker leaves its loop on
// 0.
int execFunction(ellInstance *tr, ellInstance *localTree, partitionList *pr, partitionList *localPr, int tid,
                 int n) {
    const int currentJob = threadJob.load(std::memory_order_acquire) >> 16;
    if (localTree != tr && currentJob != ELL_THREAD_INIT_PARTITION) {
        // The descriptor of the master, as far as this job needs it.
        localTree->td[0].count = tr->td[0].count;
        // Copied so that the check below can compare the job in the word with the one the master
        // recorded in its descriptor; a worker that picked up an outdated word would be caught
        // there.
        localTree->td[0].functionType = tr->td[0].functionType;
        localTree->td[0].traversalHasChanged = tr->td[0].traversalHasChanged;
        memcpy(localTree->td[0].executeModel, tr->td[0].executeModel, localPr->numberOfPartitions * sizeof(int));
        memcpy(localTree->td[0].parameterValues, tr->td[0].parameterValues,
               localPr->numberOfPartitions * sizeof(double));
        // The traversal entries are the bulky part and are taken over only when the master marks
        // them as changed. Otherwise the worker goes on with the entries of an earlier job, so a
        // master that alters them has to set the flag to 1.
        if (localTree->td[0].traversalHasChanged == 1)
            memcpy(localTree->td[0].ti, tr->td[0].ti, localTree->td[0].count * sizeof(traversalEntry));
    }
    // A worker has no descriptor before its partition job builds one.
    if (localTree == tr || currentJob != ELL_THREAD_INIT_PARTITION)
        ELL_ASSERT("ell/threads", currentJob == localTree->td[0].functionType);
    switch (currentJob) {
    case ELL_THREAD_NEWVIEW:
        ellNewviewIterative(localTree, localPr, 0);
        break;
    case ELL_THREAD_EVALUATE:
        evaluateAndReduce(tr, localTree, localPr, tid, false);
        break;
    case ELL_THREAD_EVALUATE_PER_SITE_LIKES:
        evaluateAndReduce(tr, localTree, localPr, tid, true);
        break;
    case ELL_THREAD_MAKENEWZ_FIRST:
    case ELL_THREAD_MAKENEWZ:
        ell_newton_job(localTree, localPr, tid, currentJob == ELL_THREAD_MAKENEWZ_FIRST, globalResult);
        break;
    case ELL_THREAD_RATE_CATS:
        if (localTree != tr) {
            localTree->rateCatLowerSpacing = tr->rateCatLowerSpacing;
            localTree->rateCatUpperSpacing = tr->rateCatUpperSpacing;
        }
        // Each thread searches rates for its own columns in its own arrays; the call after it puts
        // the results into the master's arrays, where they are complete once every thread has
        // passed the barrier. Workers do not see each other's rates until a job copies the
        // categories back to them.
        optRateCatPthreads(localTree, localPr, localTree->rateCatLowerSpacing, localTree->rateCatUpperSpacing,
                           localTree->perSiteLikelihoods, n, tid);
        broadcastAfterRateOpt(tr, localTree, localPr, n, tid);
        break;
    case ELL_THREAD_COPY_RATE_CATS:
        copyRateCategories(tr, localTree, pr, localPr, tid);
        break;
    case ELL_THREAD_COPY_INIT_MODEL:
        copyModelToWorker(localPr, pr);
        copyGammaRatesToWorker(localPr, pr);
        copyLG4XWeights(localPr, pr);
        // Under CAT the workers also take the category rates and the columns' categories:
        // without them a worker would evaluate its columns at rate 0.
        if (localTree->rateHetModel == ELL_CAT)
            copyRateCategories(tr, localTree, pr, localPr, tid);
        break;
    case ELL_THREAD_INIT_PARTITION:
        initializePartitionsMaster(tr, localTree, pr, localPr, tid, n);
        break;
    case ELL_THREAD_OPT_ALPHA:
        // In the optimisation jobs the new parameters are copied first and the evaluation follows
        // in the same job, which saves a second barrier. Reversing the two would evaluate a
        // worker's columns with the parameters of the previous step.
        copyGammaRatesToWorker(localPr, pr);
        evaluateAndReduce(tr, localTree, localPr, tid, false);
        break;
    case ELL_THREAD_OPT_RATE:
        copyModelToWorker(localPr, pr);
        evaluateAndReduce(tr, localTree, localPr, tid, false);
        break;
    case ELL_THREAD_OPT_LG4X:
        // Weights and rates of this model change together, so both are copied before the
        // evaluation. The exact floating-point comparison below is valid because the values are
        // byte copies, not recomputed ones.
        copyLG4XWeights(localPr, pr);
        copyGammaRatesToWorker(localPr, pr);
        ELL_ASSERT("ell/threads", localPr->partitionData[0]->lg4x_weights[0] == pr->partitionData[0]->lg4x_weights[0]);
        evaluateAndReduce(tr, localTree, localPr, tid, false);
        break;
    case ELL_THREAD_COPY_ALPHA:
        copyGammaRatesToWorker(localPr, pr);
        break;
    case ELL_THREAD_COPY_RATES:
        copyModelToWorker(localPr, pr);
        break;
    case ELL_THREAD_COPY_LG4X:
        copyLG4XWeights(localPr, pr);
        copyGammaRatesToWorker(localPr, pr);
        break;
    case ELL_THREAD_PER_SITE_LIKELIHOODS:
        // The result argument is the master's array, so the threads deliver their per-column
        // values there directly; the sum is checked by the master after the barrier.
        perSiteLogLikelihoodsPthreads(localTree, localPr, tr->perSiteLikelihoods, n, tid);
        break;
    case ELL_THREAD_NEWVIEW_ANCESTRAL:
        newviewAncestralIterative(localTree, localPr);
        break;
    case ELL_THREAD_GATHER_ANCESTRAL:
        ell_gather_ancestral(tr, localTree, localPr, tid);
        break;
    case ELL_THREAD_EXIT_GRACEFULLY:
        // A worker gives back its private partition list here, while the master's list belongs to
        // the caller and stays. The remaining arrays of the worker's instance are freed at the end
        // of its thread function.
        if (localTree != tr)
            ellPartitionsDestroy(localTree, &localPr);
        return 0;
    default:
        printf("Job %d\n", currentJob);
        ELL_ASSERT("ell/threads", 0);
    }
    return 1;
}

// Life of a worker: it allocates an empty private instance and list, then waits for a new job
// word, runs the job and raises its flag, until the exit job ends the loop. It touches the
// master's data only between seeing a new word and setting its flag; outside that span the master
// is free to change it.
void *workerThreadMain(void *argument) {
    threadArgument *arg = static_cast<threadArgument *>(argument);
    ellInstance *tr = arg->instance;
    partitionList *pr = arg->partitions;
    const int tid = arg->threadNumber;
    ellInstance *localTree = static_cast<ellInstance *>(ell_calloc(1, sizeof(ellInstance)));
    partitionList *localPr = static_cast<partitionList *>(ell_calloc(1, sizeof(partitionList)));
    localTree->threadID = tid;
    const int n = arg->threadCount;
    // Zero matches the job word as it stands when the pool starts, so a worker does not take the
    // idle word for a job. The comparison uses the whole word, code and cycle bit.
    int myCycle = 0;
    for (;;) {
        int word;
        int spins = 0;
        while ((word = threadJob.load(std::memory_order_acquire)) == myCycle)
            wait_a_little(spins);
        myCycle = word;
        // Refreshes the two list settings before each ordinary job. The partition job is left out
        // because it sets them itself together with the records they describe.
        if ((word >> 16) != ELL_THREAD_INIT_PARTITION) {
            localPr->numberOfPartitions = pr->numberOfPartitions;
            localPr->perGeneBranchLengths = pr->perGeneBranchLengths;
        }
        const int keepRunning = execFunction(tr, localTree, pr, localPr, tid, n);
        // The release pairs with the acquire in the master's waiting loop, so everything this
        // thread wrote for the job is visible once the flag is seen. It is also set for the exit
        // job, before the loop is left; otherwise the master would wait forever in that last
        // barrier.
        barrierBuffer[tid].store(1, std::memory_order_release);
        if (!keepRunning)
            break;
    }
    // Null if the worker never ran a partition job.
    if (localTree->td) {
        free(localTree->td[0].executeModel);
        free(localTree->td[0].parameterValues);
        free(localTree->td[0].ti);
        free(localTree->td);
    }
    free(localTree->rateCategory);
    free(localTree->perSiteLikelihoods);
    free(localTree->patternRates);
    free(localTree->patternRatesStored);
    free(localTree);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Allocation helpers
// ---------------------------------------------------------------------------------------

void *ell_calloc(size_t count, size_t size) {
    // A count of zero is raised to one, because calloc may return null for an empty request and
    // that would be mistaken for exhausted memory. Shares without columns therefore still receive
    // a valid pointer that can be freed.
    if (count == 0)
        count = 1;
    void *memory = calloc(count, size);
    if (!memory)
        outError("Not enough memory, allocation of " + std::to_string(count * size) + " bytes failed (bad_alloc)");
    return memory;
}

// Zeroed memory on a 16-byte boundary, with the same treatment of a zero count. posix_memalign
// does not clear what it returns, hence the memset, and its memory is released with plain free
// like the rest.
void *ell_aligned_calloc(size_t count, size_t size) {
    if (count == 0)
        count = 1;
    void *memory = nullptr;
    if (posix_memalign(&memory, 16, count * size) != 0 || !memory)
        outError("Not enough memory, allocation of " + std::to_string(count * size) + " bytes failed (bad_alloc)");
    memset(memory, 0, count * size);
    return memory;
}

// ---------------------------------------------------------------------------------------
// Column shares and partition buffers
// ---------------------------------------------------------------------------------------

int ell_thread_owns_column(ellInstance *tr, partitionList *pr, int model, int column, int threadNumber) {
    // The whole-partition mode ignores the column and looks up the owner set by the scheduling;
    // otherwise column 7 of 3 threads belongs to thread 7 % 3 = 1. Both need the partition job to
    // have run on this instance and list, as it sets owners and the workers' thread counts.
    if (tr->assignPartitionsToThreads)
        return pr->partitionData[model]->ownerThread == threadNumber;
    return column % tr->threadCount == threadNumber;
}

// Allocates the buffers of every partition for one thread's share. The widths must be set
// beforehand. It can run again on the same records, since the old buffers are freed first; their
// contents are lost, so weights, tip pointers and model data have to be filled in anew.
void initializePartitionData(ellInstance *localTree, partitionList *localPartitions) {
    const int n = localTree->mxtips;
    const int maxCategories = localTree->maxCategories;
    const int k = discreteRateCategories(localTree->rateHetModel);
    // Worker instances get a category array of their own here. The master's is left alone, because
    // it holds the categories that the workers copy from.
    if (localTree->threadID > 0) {
        free(localTree->rateCategory);
        localTree->rateCategory = static_cast<int *>(ell_calloc(localTree->originalCrunchedLength, sizeof(int)));
    }
    for (int model = 0; model < localPartitions->numberOfPartitions; model++) {
        PartitionData *p = localPartitions->partitionData[model];
        const partitionLengths *pl = getPartitionLengths(p);
        const int width = p->width;
        const int states = p->states;
        // Releases the old buffers and nulls their pointers. The weights are not among them and
        // are freed separately on the next line, and the empirical frequencies survive on purpose
        // of the null test below, so values already present are kept across a second call.
        ell_free_likelihood_buffers(p, n);
        free(p->wgt);
        p->wgt = static_cast<int *>(ell_aligned_calloc(width, sizeof(int)));
        if (!p->empiricalFrequencies)
            p->empiricalFrequencies = static_cast<double *>(ell_calloc(pl->frequenciesLength, sizeof(double)));
        p->perSiteRates = static_cast<double *>(ell_calloc(maxCategories, sizeof(double)));
        p->siteCategory = static_cast<int *>(ell_calloc(width, sizeof(int)));
        p->substRates = static_cast<double *>(ell_calloc(pl->substRatesLength, sizeof(double)));
        p->frequencies = static_cast<double *>(ell_calloc(pl->frequenciesLength, sizeof(double)));
        p->freqExponents = static_cast<double *>(ell_calloc(pl->frequenciesLength, sizeof(double)));
        p->EIGN = static_cast<double *>(ell_calloc(pl->eignLength, sizeof(double)));
        p->EV = static_cast<double *>(ell_aligned_calloc(pl->evLength, sizeof(double)));
        p->EI = static_cast<double *>(ell_calloc(pl->eiLength, sizeof(double)));
        p->left = static_cast<double *>(ell_aligned_calloc(static_cast<size_t>(pl->leftLength) * (maxCategories + 1),
                                                           sizeof(double)));
        p->right = static_cast<double *>(
            ell_aligned_calloc(static_cast<size_t>(pl->rightLength) * (maxCategories + 1), sizeof(double)));
        p->tipVector = static_cast<double *>(ell_aligned_calloc(pl->tipVectorLength, sizeof(double)));
        if (ell_is_lg4(p))
            for (int l = 0; l < 4; l++) {
                p->lg4EigenValues[l] = static_cast<double *>(ell_calloc(pl->eignLength, sizeof(double)));
                p->lg4EigenVectors[l] = static_cast<double *>(ell_aligned_calloc(pl->evLength, sizeof(double)));
                p->lg4InverseEigenVectors[l] = static_cast<double *>(ell_calloc(pl->eiLength, sizeof(double)));
                p->lg4SubstRates[l] = static_cast<double *>(ell_calloc(pl->substRatesLength, sizeof(double)));
                p->lg4Frequencies[l] = static_cast<double *>(ell_calloc(pl->frequenciesLength, sizeof(double)));
                p->lg4TipTable[l] = static_cast<double *>(ell_aligned_calloc(pl->tipVectorLength, sizeof(double)));
            }
        if (p->ascBias) {
            // Size of one vector for the ascertainment correction: 4 * 4 * 4 = 64 doubles for 4
            // states, 4 * 20 * 20 = 1600 for 20. It does not depend on the width, so even a thread
            // without columns in this partition allocates it.
            p->ascOffset = 4 * states * states;
            p->ascExpVector = static_cast<int *>(ell_calloc(static_cast<size_t>(n - 2) * states, sizeof(int)));
            p->ascSumBuffer = static_cast<double *>(ell_aligned_calloc(p->ascOffset, sizeof(double)));
            p->ascVector =
                static_cast<double *>(ell_aligned_calloc(static_cast<size_t>(n - 2) * p->ascOffset, sizeof(double)));
        }
        p->symmetryVector = static_cast<int *>(ell_calloc(pl->symmetryVectorLength, sizeof(int)));
        p->frequencyGrouping = static_cast<int *>(ell_calloc(pl->frequencyGroupingLength, sizeof(int)));
        // Only the tables are allocated here; the vectors of xVector start as null pointers. The
        // tip table has n + 1 entries because tips count from 1, and entry 0 stays unused.
        p->xVector = static_cast<double **>(ell_calloc(n, sizeof(double *)));
        p->yVector = static_cast<unsigned char **>(ell_calloc(n + 1, sizeof(unsigned char *)));
        p->globalScaler = static_cast<unsigned int *>(ell_calloc(2 * n, sizeof(unsigned int)));
        // The per-vector scaling counts are needed only without fast scaling. With it the two
        // pointers remain null, which the freeing function tests for.
        if (!localTree->fastScaling) {
            p->expVector = static_cast<int **>(ell_calloc(n - 2, sizeof(int *)));
            p->expSpaceVector = static_cast<size_t *>(ell_calloc(n - 2, sizeof(size_t)));
        }
        p->xSpaceVector = static_cast<size_t *>(ell_calloc(n, sizeof(size_t)));
        if (localTree->saveMemory && width > 0) {
            // One bit per column, rounded up by adding one word: a width of 32 gives 2 words
            // although 1 would do, which does no harm. A partition without own columns gets length
            // 0 and no gap buffers.
            p->gapVectorLength = width / 32 + 1;
            p->gapVector = static_cast<unsigned int *>(
                ell_calloc(static_cast<size_t>(2 * n) * p->gapVectorLength, sizeof(unsigned int)));
            p->gapColumn =
                static_cast<double *>(ell_aligned_calloc(static_cast<size_t>(n) * states * k, sizeof(double)));
        } else {
            p->gapVectorLength = 0;
        }
        p->sumBuffer =
            static_cast<double *>(ell_aligned_calloc(static_cast<size_t>(states) * width * k, sizeof(double)));
        p->perSiteLikelihoods = static_cast<double *>(ell_aligned_calloc(width, sizeof(double)));
        p->ancestralBuffer =
            static_cast<double *>(ell_aligned_calloc(static_cast<size_t>(width) * states, sizeof(double)));
    }
}

// Counterpart of initializePartitionData. mxtips must be the value used at allocation, as it
// bounds the loops over the pointer tables. Every pointer is nulled after freeing, so a second
// call, or a call on a zeroed record, does nothing. Weights and empirical frequencies are not
// released here.
void ell_free_likelihood_buffers(PartitionData *p, int mxtips) {
    free(p->perSiteRates);
    free(p->siteCategory);
    free(p->substRates);
    free(p->frequencies);
    free(p->freqExponents);
    free(p->EIGN);
    free(p->EV);
    free(p->EI);
    free(p->left);
    free(p->right);
    free(p->tipVector);
    for (int l = 0; l < 4; l++) {
        free(p->lg4EigenValues[l]);
        free(p->lg4EigenVectors[l]);
        free(p->lg4InverseEigenVectors[l]);
        free(p->lg4SubstRates[l]);
        free(p->lg4Frequencies[l]);
        free(p->lg4TipTable[l]);
        p->lg4EigenValues[l] = p->lg4EigenVectors[l] = p->lg4InverseEigenVectors[l] = nullptr;
        p->lg4SubstRates[l] = p->lg4Frequencies[l] = p->lg4TipTable[l] = nullptr;
    }
    free(p->ascExpVector);
    free(p->ascSumBuffer);
    free(p->ascVector);
    free(p->symmetryVector);
    free(p->frequencyGrouping);
    // The vectors have to go before the table that points to them, and the table may be null on a
    // record that was never set up. The tip table below is freed without such a loop because its
    // entries lead into a block owned by the instance.
    if (p->xVector)
        for (int i = 0; i < mxtips; i++)
            free(p->xVector[i]);
    free(p->xVector);
    free(p->yVector);
    free(p->globalScaler);
    if (p->expVector)
        for (int i = 0; i < mxtips - 2; i++)
            free(p->expVector[i]);
    free(p->expVector);
    free(p->expSpaceVector);
    free(p->xSpaceVector);
    free(p->gapVector);
    free(p->gapColumn);
    free(p->sumBuffer);
    free(p->perSiteLikelihoods);
    free(p->ancestralBuffer);
    p->perSiteRates = nullptr;
    p->siteCategory = nullptr;
    p->substRates = p->frequencies = p->freqExponents = nullptr;
    p->EIGN = p->EV = p->EI = p->left = p->right = p->tipVector = nullptr;
    p->ascExpVector = nullptr;
    p->ascSumBuffer = p->ascVector = nullptr;
    p->symmetryVector = p->frequencyGrouping = nullptr;
    p->xVector = nullptr;
    p->yVector = nullptr;
    p->globalScaler = nullptr;
    p->expVector = nullptr;
    p->expSpaceVector = p->xSpaceVector = nullptr;
    p->gapVector = nullptr;
    p->gapColumn = p->sumBuffer = p->perSiteLikelihoods = p->ancestralBuffer = nullptr;
}

// ---------------------------------------------------------------------------------------
// The pool
// ---------------------------------------------------------------------------------------

const char *getJobName(int type) {
    switch (type) {
    case ELL_THREAD_NEWVIEW: return "ELL_THREAD_NEWVIEW";
    case ELL_THREAD_EVALUATE: return "ELL_THREAD_EVALUATE";
    case ELL_THREAD_MAKENEWZ: return "ELL_THREAD_MAKENEWZ";
    case ELL_THREAD_MAKENEWZ_FIRST: return "ELL_THREAD_MAKENEWZ_FIRST";
    case ELL_THREAD_RATE_CATS: return "ELL_THREAD_RATE_CATS";
    case ELL_THREAD_COPY_RATE_CATS: return "ELL_THREAD_COPY_RATE_CATS";
    case ELL_THREAD_COPY_INIT_MODEL: return "ELL_THREAD_COPY_INIT_MODEL";
    case ELL_THREAD_INIT_PARTITION: return "ELL_THREAD_INIT_PARTITION";
    case ELL_THREAD_OPT_ALPHA: return "ELL_THREAD_OPT_ALPHA";
    case ELL_THREAD_OPT_RATE: return "ELL_THREAD_OPT_RATE";
    case ELL_THREAD_OPT_LG4X: return "ELL_THREAD_OPT_LG4X";
    case ELL_THREAD_COPY_ALPHA: return "ELL_THREAD_COPY_ALPHA";
    case ELL_THREAD_COPY_RATES: return "ELL_THREAD_COPY_RATES";
    case ELL_THREAD_COPY_LG4X: return "ELL_THREAD_COPY_LG4X";
    case ELL_THREAD_PER_SITE_LIKELIHOODS: return "ELL_THREAD_PER_SITE_LIKELIHOODS";
    case ELL_THREAD_NEWVIEW_ANCESTRAL: return "ELL_THREAD_NEWVIEW_ANCESTRAL";
    case ELL_THREAD_GATHER_ANCESTRAL: return "ELL_THREAD_GATHER_ANCESTRAL";
    case ELL_THREAD_EXIT_GRACEFULLY: return "ELL_THREAD_EXIT_GRACEFULLY";
    case ELL_THREAD_EVALUATE_PER_SITE_LIKES: return "ELL_THREAD_EVALUATE_PER_SITE_LIKES";
    default: return "";
    }
}

ellInstance *ell_pool_owner() { return poolOwner; }

// Starts threadCount - 1 workers; the calling thread is thread 0 and takes part in every job. The
// shared state is prepared before the first thread exists, because a worker reads the job word and
// its argument record as soon as it runs. With a count of 1 no thread is created and jobs run on
// the caller alone.
void ellStartPthreads(ellInstance *tr, partitionList *pr) {
    poolOwner = tr;
    // Cycle and word go back to zero together, matching the value every new worker starts with. A
    // word left from an earlier pool would look like a fresh job to the new workers.
    jobCycle = 0;
    threadJob.store(0, std::memory_order_release);
    const int n = tr->threadCount;
    threadHandles = static_cast<pthread_t *>(ell_calloc(n, sizeof(pthread_t)));
    threadArguments = static_cast<threadArgument *>(ell_calloc(n, sizeof(threadArgument)));
    barrierBuffer = new std::atomic<char>[n];
    for (int t = 0; t < n; t++)
        barrierBuffer[t].store(0, std::memory_order_relaxed);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    for (int t = 1; t < n; t++) {
        threadArguments[t].instance = tr;
        threadArguments[t].partitions = pr;
        threadArguments[t].threadNumber = t;
        threadArguments[t].threadCount = n;
        // pthread_create returns its error number directly instead of setting errno, so the
        // returned value is what goes into the message.
        const int rc = pthread_create(&threadHandles[t], &attr, workerThreadMain, &threadArguments[t]);
        if (rc)
            outError("Cannot start a worker thread of the likelihood library (pthread_create returned " +
                     std::to_string(rc) + ")");
    }
    pthread_attr_destroy(&attr);
}

// The exit job must have been sent through the barrier before this call; a worker that still waits
// for work would never end and the join would block. The buffers are freed after all joins, since
// workers use the flags and the argument records until then. The thread count must be the same as
// at the start.
void ellStopPthreads(ellInstance *tr) {
    for (int t = 1; t < tr->threadCount; t++)
        pthread_join(threadHandles[t], nullptr);
    free(threadHandles);
    free(threadArguments);
    delete[] barrierBuffer;
    free(globalResult);
    threadHandles = nullptr;
    threadArguments = nullptr;
    barrierBuffer = nullptr;
    globalResult = nullptr;
    poolOwner = nullptr;
}

namespace {

// The master's serial step after all threads have finished a job: it turns the per-thread blocks
// into totals or checks them. Jobs without a shared result fall into the default branch.
void ellMasterPostBarrier(ellInstance *tr, partitionList *pr, int jobType) {
    ELL_ASSERT("ell/threads", tr->threadID == 0);
    switch (jobType) {
    case ELL_THREAD_EVALUATE:
    case ELL_THREAD_OPT_RATE:
    case ELL_THREAD_OPT_ALPHA:
    case ELL_THREAD_OPT_LG4X:
    case ELL_THREAD_EVALUATE_PER_SITE_LIKES: {
        const int P = pr->numberOfPartitions;
        for (int model = 0; model < P; model++) {
            double sum = 0.0;
            // Threads are added in fixed order, so with the same thread count the rounding does
            // not depend on which worker finished first. The total then replaces the master's own
            // partial value, which had been saved in block 0.
            for (int t = 0; t < tr->threadCount; t++)
                sum += globalResult[t * P + model];
            pr->partitionData[model]->partitionLH = sum;
        }
        break;
    }
    case ELL_THREAD_PER_SITE_LIKELIHOODS: {
        double accumulatedPerSiteLikelihood = 0.0;
        for (int i = 0; i < tr->originalCrunchedLength; i++)
            accumulatedPerSiteLikelihood += tr->perSiteLikelihoods[i];
        // Compares the per-column sum with an independently gathered one. A tolerance is needed
        // because the two sums may be added in different orders and round differently.
        ELL_ASSERT("ell/threads", fabs(ell_column_likelihood_sum(tr, pr) - accumulatedPerSiteLikelihood) < 0.00001);
        break;
    }
    default:
        break;
    }
}

} // namespace

// Runs one job on all threads and returns when the combined result is ready. Everything the job
// reads has to be written before the call. It must be called by the master thread and not from
// inside a job, as there is one job word and one set of flags.
void ellMasterBarrier(ellInstance *tr, partitionList *pr, int jobType) {
    const int n = tr->threadCount;
    tr->td[0].functionType = jobType;
    // The job type is stored in the descriptor before the word is published, since workers compare
    // the two as soon as they wake. The release store has to be the last step of the preparation.
    jobCycle = 1 - jobCycle;
    threadJob.store((jobType << 16) + jobCycle, std::memory_order_release);
    execFunction(tr, tr, pr, pr, 0, n);
    if (n > 1) {
        int sum, spins = 0;
        do {
            // Starts at 1 for the master, whose share is already done, and adds one for each
            // raised flag; with 4 threads the loop ends at 4. The count is rebuilt on each pass,
            // which is correct because a raised flag stays up until the master lowers it.
            sum = 1;
            for (int t = 1; t < n; t++)
                sum += barrierBuffer[t].load(std::memory_order_acquire);
            if (sum < n)
                wait_a_little(spins);
        } while (sum < n);
        // Flags are lowered before the next word can be published. Every worker has already set
        // its flag and is waiting for a new word, or has ended, so none of these stores can wipe
        // out a later signal.
        for (int t = 1; t < n; t++)
            barrierBuffer[t].store(0, std::memory_order_relaxed);
    }
    ellMasterPostBarrier(tr, pr, jobType);
}

// Adds up the branch derivatives of all threads. Each thread's block holds numBranches first
// derivatives followed by as many second ones: with 3 branches, thread 1 has branch 2 at 1 * 3 * 2
// + 2 = 8 and its second derivative at 11. It is meant for the time after the derivative job's
// barrier and before another job overwrites the result array.
void branchLength_parallelReduce(ellInstance *tr, double *dlnLdlz, double *d2lnLdlz2, int numBranches) {
    ELL_ASSERT("ell/threads", tr->threadID == 0);
    for (int b = 0; b < numBranches; b++) {
        dlnLdlz[b] = 0.0;
        d2lnLdlz2[b] = 0.0;
        for (int t = 0; t < tr->threadCount; t++) {
            dlnLdlz[b] += globalResult[t * numBranches * 2 + b];
            d2lnLdlz2[b] += globalResult[t * numBranches * 2 + numBranches + b];
        }
    }
}

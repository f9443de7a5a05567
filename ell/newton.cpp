// Newton-Raphson optimisation of branch values in the library's likelihood mode. The two
// vectors at the ends of the branch are multiplied into a sum table once; every iteration then
// needs only the first and second derivative of the log-likelihood with respect to log z.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "ell/ell.h"
#include "ell/ell_internal.h"

namespace {

// Scales the convergence tolerance with the branch value; newtonRaphsonBranch adds the smallest
// branch value so that the tolerance stays above zero.
const double STEP_FACTOR = 1.0 - ELL_BRANCH_VALUE_MAX;

// With separate branch lengths each partition has its own value and slot; otherwise the partitions
// share slot 0 and their derivatives are added there.
int number_of_branches(const partitionList *pr) { return pr->perGeneBranchLengths ? pr->numberOfPartitions : 1; }

int branch_slot(const partitionList *pr, int model) { return pr->perGeneBranchLengths ? model : 0; }

// The eigenvalues and tip table that category c of a partition reads.
const double *category_eigenvalues(const PartitionData *p, int c) {
    return ell_is_lg4(p) ? p->lg4EigenValues[c] : p->EIGN;
}
const double *category_tips(const PartitionData *p, int c) { return ell_is_lg4(p) ? p->lg4TipTable[c] : p->tipVector; }

// Stores for each site, category and state the product of the two end vectors. The branch value
// enters later through exponentials alone, so the table stays valid while that value changes.
void build_sum_table(const ellInstance *tr, PartitionData *p, int pNumber, int qNumber, int pSlot, int qSlot) {
    const int S = p->states;
    ELL_ASSERT("ell/newton", S == 2 || S == 4 || S == 20);
    if (S == 2)
        ELL_ASSERT("ell/newton", !tr->saveMemory);
    const int K = tr->rateHetModel == ELL_GAMMA ? 4 : 1;
    const bool pTip = isTip(pNumber, tr->mxtips), qTip = isTip(qNumber, tr->mxtips);
    // A tip has no likelihood vector; its slot, computed as number - mxtips - 1, would be
    // negative. Its sites are looked up in the tip table by character code instead.
    const double *xp = pTip ? nullptr : p->xVector[pSlot];
    const double *xq = qTip ? nullptr : p->xVector[qSlot];
    const unsigned char *tp = pTip ? p->yVector[pNumber] : nullptr;
    const unsigned char *tq = qTip ? p->yVector[qNumber] : nullptr;
    // Memory saving: an inner end's site undetermined below it is its gap column, and its
    // stored sites advance only over the others.
    const unsigned int *gp = nullptr, *gq = nullptr;
    const double *cp = nullptr, *cq = nullptr;
    if (tr->saveMemory) {
        if (!pTip) {
            // The gap bits are indexed by node number, the gap columns by inner node counted from
            // 0, with K * S doubles each.
            gp = p->gapVector + static_cast<size_t>(pNumber) * p->gapVectorLength;
            cp = p->gapColumn + static_cast<size_t>(pNumber - tr->mxtips - 1) * K * S;
        }
        if (!qTip) {
            gq = p->gapVector + static_cast<size_t>(qNumber) * p->gapVectorLength;
            cq = p->gapColumn + static_cast<size_t>(qNumber - tr->mxtips - 1) * K * S;
        }
    }
    // One bit per site, 32 to a word: site 37 is bit 5 of word 1. A null pointer, for a tip or
    // without memory saving, means no gap.
    auto gap = [](const unsigned int *bits, int i) { return bits && ((bits[i / 32] >> (i % 32)) & 1u); };
    // Positions among the stored columns, separate for each end. If site 1 of three is a gap,
    // sites 0 and 2 read stored columns 0 and 1; without memory saving the position equals i.
    size_t posP = 0, posQ = 0;
    for (int i = 0; i < p->width; i++) {
        const bool pGap = gap(gp, i), qGap = gap(gq, i);
        for (int c = 0; c < K; c++) {
            const double *a = pTip ? category_tips(p, c) + tp[i] * S
                                   : (pGap ? cp + c * S : xp + (posP * K + c) * S);
            const double *b = qTip ? category_tips(p, c) + tq[i] * S
                                   : (qGap ? cq + c * S : xq + (posQ * K + c) * S);
            double *s = p->sumBuffer + (static_cast<size_t>(i) * K + c) * S;
            for (int l = 0; l < S; l++)
                s[l] = a[l] * b[l];
        }
        // Must follow the category loop, since all categories of a site read the same stored
        // column.
        if (!pTip && !pGap)
            posP++;
        if (!qTip && !qGap)
            posQ++;
    }
    // The constant columns belong to no thread's share of sites, so thread 0 alone prepares them,
    // matching the test in execCore.
    if (p->ascBias && tr->threadID == 0) {
        ELL_ASSERT("ell/newton", !(pTip && qTip));
        unsigned char codes[32];
        ascertainmentBiasSequence(codes, S);
        const int pIndex = pNumber - tr->mxtips - 1, qIndex = qNumber - tr->mxtips - 1;
        for (int j = 0; j < S; j++) {
            int exponent = 0;
            for (int c = 0; c < K; c++) {
                double *s = p->ascSumBuffer + (static_cast<size_t>(j) * K + c) * S;
                const size_t at = (static_cast<size_t>(j) * K + c) * S;
                for (int l = 0; l < S; l++) {
                    if (pTip || qTip) {
                        // The ascertainment vectors exist for inner nodes; with one tip end, the
                        // other end supplies the vector and the tip contributes its table row for
                        // the constant state.
                        const int inner = pTip ? qIndex : pIndex;
                        s[l] = p->tipVector[codes[j] * S + l] * p->ascVector[static_cast<size_t>(inner) * p->ascOffset + at + l];
                    } else {
                        s[l] = p->ascVector[static_cast<size_t>(pIndex) * p->ascOffset + at + l] *
                               p->ascVector[static_cast<size_t>(qIndex) * p->ascOffset + at + l];
                    }
                }
            }
            if (!pTip)
                exponent += p->ascExpVector[static_cast<size_t>(pIndex) * S + j];
            if (!qTip)
                exponent += p->ascExpVector[static_cast<size_t>(qIndex) * S + j];
            // The scaling counts of both inner ends are turned into one factor: a count of 0 gives
            // 1, a count of 2 the squared threshold. The correction needs the true probability,
            // because it is compared with 1.
            p->ascExpFactors[j] = pow(ELL_SCALE_THRESHOLD, exponent);
        }
    }
}

// The derivatives of one partition's log-likelihood with respect to log z.
void partition_derivatives(const ellInstance *tr, const PartitionData *p, double lz, double *d1, double *d2) {
    // Site scaling plays no part here: a constant factor on a site cancels when its derivatives
    // are divided by its likelihood. For the same reason the equal gamma weight of 0.25 is left
    // out.
    const int S = p->states;
    const bool gamma = tr->rateHetModel == ELL_GAMMA;
    const int K = gamma ? 4 : 1;
    const bool lg4 = ell_is_lg4(p) && gamma;
    // Per category (per CAT rate) the exponentials and the rate times eigenvalue.
    const int rows = gamma ? 4 : p->numberOfCategories;
    // The exponentials do not depend on the site, so they are computed once per row and reused for
    // all sites.
    std::vector<double> e(static_cast<size_t>(rows) * S), rl(static_cast<size_t>(rows) * S);
    for (int c = 0; c < rows; c++) {
        const double rate = gamma ? p->gammaRates[c] : p->perSiteRates[c];
        const double *eign = category_eigenvalues(p, gamma ? c : 0);
        for (int l = 0; l < S; l++) {
            rl[c * S + l] = rate * eign[l];
            e[c * S + l] = exp(rate * eign[l] * lz);
        }
    }
    double D1 = 0.0, D2 = 0.0;
    for (int i = 0; i < p->width; i++) {
        double L = 0.0, L1 = 0.0, L2 = 0.0;
        for (int c = 0; c < K; c++) {
            // Under gamma each site sums over four rows; otherwise it has one entry and picks the
            // row of its own rate category.
            const int row = gamma ? c : p->siteCategory[i];
            const double *s = p->sumBuffer + (static_cast<size_t>(i) * K + c) * S;
            const double w = lg4 ? p->lg4x_weights[c] : 1.0;
            for (int l = 0; l < S; l++) {
                const double term = w * s[l] * e[row * S + l];
                const double x = rl[row * S + l];
                L += term;
                // Differentiating exp(x * lz) with respect to lz brings down a factor x, so both
                // derivatives reuse the same term.
                L1 += term * x;
                L2 += term * x * x;
            }
        }
        // The derivatives of log L follow from those of L: with L = 2, L1 = 1 and L2 = 3, g is 0.5
        // and h is 1.5 - 0.25 = 1.25.
        const double g = L1 / fabs(L);
        const double h = L2 / fabs(L) - g * g;
        // A site pattern counts as often as it occurs in the alignment, so its derivatives are
        // multiplied by its weight.
        D1 += p->wgt[i] * g;
        D2 += p->wgt[i] * h;
    }
    *d1 = D1;
    *d2 = D2;
}

// The derivatives of log(1 - P) for the probability P of a constant column.
void ascertainment_derivatives(const ellInstance *tr, const PartitionData *p, double lz, double *a1, double *a2) {
    const int S = p->states;
    const bool gamma = tr->rateHetModel == ELL_GAMMA;
    const int K = gamma ? 4 : 1;
    double P = 0.0, P1 = 0.0, P2 = 0.0;
    for (int j = 0; j < S; j++) {
        double pj = 0.0, p1 = 0.0, p2 = 0.0;
        for (int c = 0; c < K; c++) {
            const double rate = gamma ? p->gammaRates[c] : 1.0;
            const double *s = p->ascSumBuffer + (static_cast<size_t>(j) * K + c) * S;
            for (int l = 0; l < S; l++) {
                const double x = rate * p->EIGN[l];
                const double term = s[l] * exp(x * lz);
                pj += term;
                p1 += term * x;
                p2 += term * x * x;
            }
        }
        pj = fabs(pj);
        // Unlike in the site derivatives, the category average cannot be dropped, since P is
        // subtracted from 1 below.
        if (gamma) {
            pj *= 0.25;
            p1 *= 0.25;
            p2 *= 0.25;
        }
        P += p->ascExpFactors[j] * pj;
        P1 += p->ascExpFactors[j] * p1;
        P2 += p->ascExpFactors[j] * p2;
    }
    // T is the negative of 1 - P, which gives the derivative of log(1 - P) as P1 / T without a
    // sign change. With P = 0.2 and P1 = 0.1, T is -0.8 and the first derivative is -0.125.
    const double T = P - 1.0;
    *a1 = P1 / T;
    *a2 = (P2 * T - P1 * P1) / (T * T);
}

// Optimises the branch values together, each with its own state. curvatureOK 1 means ready for a
// new step, 0 means still looking for a point where the curve bends down; outerConverged freezes a
// value. The traversal descriptor must already describe the branch, as makenewzGeneric arranges.
void newtonRaphsonBranch(ellInstance *tr, partitionList *pr, double *z0, int maxiter, double *result) {
    const int numBranches = number_of_branches(pr);
    double z[ELL_NUM_BRANCHES], zprev[ELL_NUM_BRANCHES], zstep[ELL_NUM_BRANCHES];
    int maxiterLeft[ELL_NUM_BRANCHES];
    bool outerConverged[ELL_NUM_BRANCHES];
    double dlnLdlz[ELL_NUM_BRANCHES], d2lnLdlz2[ELL_NUM_BRANCHES];
    for (int i = 0; i < numBranches; i++) {
        z[i] = z0[i];
        maxiterLeft[i] = maxiter;
        outerConverged[i] = false;
        tr->curvatureOK[i] = 1;
    }
    bool firstIteration = true;
    for (;;) {
        // Starts a new step: the present value becomes the reference for the step size and for the
        // tolerance. A value still searching for usable curvature is skipped.
        for (int i = 0; i < numBranches; i++)
            if (!outerConverged[i] && tr->curvatureOK[i]) {
                tr->curvatureOK[i] = 0;
                zprev[i] = z[i];
                zstep[i] = STEP_FACTOR * z[i] + ELL_BRANCH_VALUE_MIN;
            }
        // Clamped before the logarithm, so the trial value handed to the workers lies within the
        // allowed range.
        for (int i = 0; i < numBranches; i++)
            if (!outerConverged[i] && !tr->curvatureOK[i]) {
                if (z[i] < ELL_BRANCH_VALUE_MIN)
                    z[i] = ELL_BRANCH_VALUE_MIN;
                if (z[i] > ELL_BRANCH_VALUE_MAX)
                    z[i] = ELL_BRANCH_VALUE_MAX;
                tr->trialLogBranchValue[i] = log(z[i]);
            }
        if (numBranches > 1) {
            // A converged branch keeps curvatureOK at 1, so its partition is left out of further
            // evaluations. The outer test means a partition switched off earlier is not switched
            // on again here.
            for (int m = 0; m < pr->numberOfPartitions; m++)
                if (pr->partitionData[m]->executeModel)
                    pr->partitionData[m]->executeModel = !tr->curvatureOK[m];
        } else {
            for (int m = 0; m < pr->numberOfPartitions; m++)
                pr->partitionData[m]->executeModel = !tr->curvatureOK[0];
        }
        // Mask and trial values go into the descriptor before the barrier, because execCore reads
        // them from there.
        storeExecuteMaskInTraversalDescriptor(tr, pr);
        storeValuesInTraversalDescriptor(tr, pr, tr->trialLogBranchValue);
        if (firstIteration) {
            // The first pass also computes the end vectors and sum tables; later passes need new
            // derivatives for the new trial values.
            tr->td[0].traversalHasChanged = 1;
            ellMasterBarrier(tr, pr, ELL_THREAD_MAKENEWZ_FIRST);
            tr->td[0].traversalHasChanged = 0;
            firstIteration = false;
        } else {
            ellMasterBarrier(tr, pr, ELL_THREAD_MAKENEWZ);
        }
        branchLength_parallelReduce(tr, dlnLdlz, d2lnLdlz2, numBranches);
        for (int i = 0; i < numBranches; i++)
            if (!outerConverged[i] && !tr->curvatureOK[i]) {
                // A second derivative of zero or more gives no Newton step towards a maximum. The
                // value moves towards 1 instead, from 0.5 to 0.815, and is evaluated again without
                // using up an iteration. At the upper limit it is accepted as it is.
                if (d2lnLdlz2[i] >= 0.0 && z[i] < ELL_BRANCH_VALUE_MAX)
                    zprev[i] = z[i] = 0.37 * z[i] + 0.63;
                else
                    tr->curvatureOK[i] = 1;
            }
        for (int i = 0; i < numBranches; i++)
            if (!outerConverged[i] && tr->curvatureOK[i]) {
                if (d2lnLdlz2[i] < 0.0) {
                    // The Newton step is taken in log z, hence the multiplication by its
                    // exponential: derivatives 2 and -4 give 0.5, a factor of about 1.65. Steps of
                    // 100 or more skip the exponential and go directly to the cap.
                    const double tantmp = -dlnLdlz[i] / d2lnLdlz2[i];
                    if (tantmp < 100) {
                        z[i] *= exp(tantmp);
                        if (z[i] < ELL_BRANCH_VALUE_MIN)
                            z[i] = ELL_BRANCH_VALUE_MIN;
                        // One step may cover at most three quarters of the distance to 1: from 0.5
                        // the cap is 0.875.
                        if (z[i] > 0.25 * zprev[i] + 0.75)
                            z[i] = 0.25 * zprev[i] + 0.75;
                    } else {
                        z[i] = 0.25 * zprev[i] + 0.75;
                    }
                }
                if (z[i] > ELL_BRANCH_VALUE_MAX)
                    z[i] = ELL_BRANCH_VALUE_MAX;
                maxiterLeft[i] -= 1;
                if (fabs(z[i] - zprev[i]) > zstep[i]) {
                    // The count runs below zero to allow extra steps. With maxiter 10, the 31st
                    // step that still moves too far gives up and restores the starting value.
                    if (maxiterLeft[i] < -20) {
                        z[i] = z0[i];
                        outerConverged[i] = true;
                    }
                } else {
                    outerConverged[i] = true;
                }
            }
        bool done = true;
        for (int i = 0; i < numBranches; i++)
            done = done && outerConverged[i];
        if (done)
            break;
    }
    // The mask was narrowed during the iterations, so it is opened again for whatever runs next.
    for (int m = 0; m < pr->numberOfPartitions; m++)
        pr->partitionData[m]->executeModel = 1;
    for (int i = 0; i < numBranches; i++)
        result[i] = z[i];
}

} // namespace

// Prepares the sum tables for the branch described by entry 0 of the traversal list. The end
// vectors are brought up to date first, as the products are built from them. With recomputation a
// vector's place comes from the entry's slot numbers, otherwise from the inner node's number.
void makenewzIterative(ellInstance *tr, partitionList *pr) {
    const traversalEntry *trav = &tr->td[0].ti[0];
    const int pSlot = tr->recomputation ? trav->slot_p : trav->pNumber - tr->mxtips - 1;
    const int qSlot = tr->recomputation ? trav->slot_q : trav->qNumber - tr->mxtips - 1;
    ellNewviewIterative(tr, pr, 1);
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *p = pr->partitionData[model];
        if (tr->td[0].executeModel[model] && p->width > 0)
            build_sum_table(tr, p, trav->pNumber, trav->qNumber, pSlot, qSlot);
    }
}

// Adds up this thread's share of both derivatives for each branch slot. Partitions that are masked
// out or have no sites in this thread contribute nothing.
void execCore(ellInstance *tr, partitionList *pr, double *dlnLdlz, double *d2lnLdlz2) {
    const int numBranches = number_of_branches(pr);
    for (int b = 0; b < numBranches; b++)
        dlnLdlz[b] = d2lnLdlz2[b] = 0.0;
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *p = pr->partitionData[model];
        if (!tr->td[0].executeModel[model] || p->width <= 0)
            continue;
        const int slot = branch_slot(pr, model);
        const double lz = tr->td[0].parameterValues[slot];
        double D1, D2;
        partition_derivatives(tr, p, lz, &D1, &D2);
        if (p->ascBias && tr->threadID == 0) {
            double w = 0.0;
            // The weights are summed over the partition's full site range, not this thread's
            // share, because the correction is applied once for the whole partition.
            for (int i = p->lower; i < p->upper; i++)
                w += tr->siteWeights[i];
            double a1, a2;
            ascertainment_derivatives(tr, p, lz, &a1, &a2);
            // The corrected log-likelihood subtracts log(1 - P) once per unit of site weight, so
            // its derivatives are subtracted the same way.
            D1 -= w * a1;
            D2 -= w * a2;
        }
        dlnLdlz[slot] += D1;
        d2lnLdlz2[slot] += D2;
    }
}

// Each thread writes to its own stretch of 2 * numBranches doubles, first derivatives before
// second. With 3 branches, thread 1 uses places 6 to 8 and 9 to 11, so threads do not overwrite
// each other.
void ell_newton_job(ellInstance *tr, partitionList *pr, int tid, bool first, double *globalResult) {
    if (first)
        makenewzIterative(tr, pr);
    const int numBranches = number_of_branches(pr);
    execCore(tr, pr, globalResult + 2 * tid * numBranches, globalResult + 2 * tid * numBranches + numBranches);
}

// Optimises the branch between p and q and writes the new values to result; the nodes themselves
// are not updated here. With mask set, partitions flagged as converged start switched off.
void makenewzGeneric(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q, double *z0, int maxiter,
                     double *result, bool mask) {
    const int numBranches = number_of_branches(pr);
    traversalEntry *ti = tr->td[0].ti;
    ti[0].pNumber = p->number;
    ti[0].qNumber = q->number;
    for (int i = 0; i < numBranches; i++) {
        ti[0].qz[i] = z0[i];
        if (mask)
            pr->partitionData[i]->executeModel = 1 - tr->partitionConvergedFlags[i];
    }
    // Runs after entry 0 and the mask are set and before the optimiser, whose first pass works
    // through the traversal list.
    ell_branch_traversal(tr, p, q, numBranches, false);
    newtonRaphsonBranch(tr, pr, z0, maxiter, result);
    for (int i = 0; i < numBranches; i++)
        pr->partitionData[i]->executeModel = 1;
    // The vectors at both ends are needed until the optimiser has finished, so they are released
    // last.
    ell_unpin_branch(tr, p, q);
}

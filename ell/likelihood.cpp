// Partial likelihoods and log-likelihoods of the library's likelihood mode: child matrices,
// the traversal descriptor and its executor, the partial-likelihood kernels, evaluation at a
// branch and the per-column evaluation along a full traversal.
//
// Partial vectors live in the eigen basis of the partition's model: a tip's vector is the
// projection of its state set on the eigenvectors, and a parent's entry m is
// sum_l a_l b_l EV[l][m], where a_l and b_l are the children's conditional likelihoods of
// state l (their vectors times exp(rate * eigenvalue * log z) times the inverse eigenvectors).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ell/ell.h"
#include "ell/ell_internal.h"

// Floors the logarithm so that a branch value of 0 cannot give minus infinity. A value of 1 gives
// 0, which turns the exponential factors built from it into 1, as for a branch of no length.
double ell_log_branch_value(double z) {
    return (z > ELL_BRANCH_VALUE_MIN) ? log(z) : ELL_LOG_BRANCH_VALUE_MIN;
}

// ---------------------------------------------------------------------------------------
// Child and transition matrices
// ---------------------------------------------------------------------------------------

void buildChildMatrices(double lz1, double lz2, const double *rptr, const double *EI, const double *EIGN,
                        int numberOfCategories, double *left, double *right, int saveMem, int maxCat, int states) {
    // Fills one states x states block per category for each child. Entry (j, k) is the inverse
    // eigenvector entry times exp(rate * eigenvalue k * log z), so multiplying a child's vector by
    // row j gives the conditional likelihood of state j. Neither EIGN[0] nor the first column of
    // EI is read: the first eigenvalue counts as 0 and that column as 1.
    std::vector<double> d1(states), d2(states);
    auto block = [&](int index, double rate) {
        for (int k = 1; k < states; k++) {
            d1[k] = exp(rate * EIGN[k] * lz1);
            d2[k] = exp(rate * EIGN[k] * lz2);
        }
        double *l = left + static_cast<size_t>(index) * states * states;
        double *r = right + static_cast<size_t>(index) * states * states;
        for (int j = 0; j < states; j++) {
            l[j * states] = r[j * states] = 1.0;
            for (int k = 1; k < states; k++) {
                l[j * states + k] = d1[k] * EI[j * states + k];
                r[j * states + k] = d2[k] * EI[j * states + k];
            }
        }
    };
    for (int i = 0; i < numberOfCategories; i++)
        block(i, rptr[i]);
    // An extra block at rate 1 goes behind the largest possible number of categories, so both
    // buffers need maxCat + 1 blocks. Under CAT the kernel uses it for gap columns, which are
    // shared by sites of different categories. One rate can serve them all, because a fully
    // undetermined subtree gives the same conditional likelihoods at any rate.
    if (saveMem)
        block(maxCat, 1.0);
}

namespace {

void buildChildMatricesLG4(const double *rptr, double *const *EI, double *const *EIGN, double *left, double *right,
                           double lz1, double lz2) {
    // The same layout as buildChildMatrices, but category c takes both its eigenvalues and its
    // inverse eigenvectors from matrix c. The sizes are fixed: four blocks of 20 x 20, so block c
    // starts at c * 400.
    for (int c = 0; c < 4; c++) {
        double d1[20], d2[20];
        for (int k = 1; k < 20; k++) {
            d1[k] = exp(lz1 * rptr[c] * EIGN[c][k]);
            d2[k] = exp(rptr[c] * EIGN[c][k] * lz2);
        }
        double *l = left + c * 400;
        double *r = right + c * 400;
        for (int j = 0; j < 20; j++) {
            l[j * 20] = r[j * 20] = 1.0;
            for (int k = 1; k < 20; k++) {
                l[j * 20 + k] = d1[k] * EI[c][j * 20 + k];
                r[j * 20 + k] = d2[k] * EI[c][j * 20 + k];
            }
        }
    }
}

// The category rates of a partition under the instance's rate model.
const double *category_rates(const ellInstance *tr, const PartitionData *p, int *count) {
    // Despite its name, perSiteRates is indexed by category here; a site reaches its rate through
    // siteCategory. The count returned is also the number of matrix blocks and of diagonal rows
    // that get built.
    if (tr->rateHetModel == ELL_GAMMA) {
        *count = 4;
        return p->gammaRates;
    }
    *count = p->numberOfCategories;
    return p->perSiteRates;
}

// Without branch lengths per partition, all partitions share entry 0 of the branch value arrays.
int branch_slot(const partitionList *pr, int model) { return pr->perGeneBranchLengths ? model : 0; }

} // namespace

// Writes the transition probabilities along p's branch, row i for the starting state and column j
// for the ending one. A rate index outside the categories of the model returns 0 and leaves
// outBuffer untouched.
int ellGetTransitionMatrix(ellInstance *tr, partitionList *pr, nodeptr p, int model, int rate, double *outBuffer) {
    PartitionData *part = pr->partitionData[model];
    if (tr->rateHetModel == ELL_GAMMA && rate > 3)
        return 0;
    if (tr->rateHetModel == ELL_CAT && rate >= part->numberOfCategories)
        return 0;
    if (rate < 0)
        return 0;
    ELL_ASSERT("ell/likelihood", !tr->saveMemory);
    const int states = part->states;
    const double lz = ell_log_branch_value(p->branchValue[model]);
    if (ell_is_lg4(part)) {
        // One proper transition matrix per Gamma category, each from its own eigen system.
        ELL_ASSERT("ell/likelihood", states == 20);
        // rate selects nothing in this case: the four matrices are written one after another, so
        // outBuffer must hold 4 * 400 = 1600 values instead of states * states.
        for (int c = 0; c < 4; c++) {
            double d[20];
            d[0] = 1.0;
            for (int k = 1; k < 20; k++)
                d[k] = exp(part->gammaRates[c] * part->lg4EigenValues[c][k] * lz);
            double *out = outBuffer + c * 400;
            for (int i = 0; i < 20; i++)
                for (int j = 0; j < 20; j++) {
                    double sum = 0.0;
                    for (int k = 0; k < 20; k++)
                        sum += d[k] * part->lg4InverseEigenVectors[c][i * 20 + k] * part->lg4EigenVectors[c][j * 20 + k];
                    out[i * 20 + j] = sum;
                }
        }
        return 1;
    }
    const double r = (tr->rateHetModel == ELL_GAMMA) ? part->gammaRates[rate] : part->perSiteRates[rate];
    std::vector<double> d(states);
    d[0] = 1.0;
    for (int k = 1; k < states; k++)
        d[k] = exp(r * part->EIGN[k] * lz);
    for (int i = 0; i < states; i++)
        for (int j = 0; j < states; j++) {
            // Sums over the eigenvalues: row i of the inverse eigenvectors, the factor d, and row
            // j of EV. Both matrices store states as rows, which is why j, not k, is multiplied by
            // states in the last factor.
            double sum = 0.0;
            for (int k = 0; k < states; k++)
                sum += d[k] * part->EI[i * states + k] * part->EV[j * states + k];
            outBuffer[i * states + j] = sum;
        }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Traversal descriptor
// ---------------------------------------------------------------------------------------

namespace {

// Appends the steps that compute p's vector, children before parents, so that the executor can run
// the entries by rising index and find each step's inputs ready. A partial traversal stops at a
// child whose vector is still usable; a full one goes down to the tips. Under recomputation it
// also decides which slot each vector occupies, and the order of the calls below keeps a vector
// from being overwritten before its last use.
void computeTraversalInfo(nodeptr p, traversalEntry *ti, int *counter, int maxTips, int numBranches,
                          bool partialTraversal, recompVectorsInfo *rvec, bool useRecom) {
    if (isTip(p->number, maxTips))
        return;
    // An inner node is a ring of three records. Seen from p, the two children hang behind the
    // other two records of the ring.
    nodeptr q = p->next->back;
    nodeptr r = p->next->next->back;
    // The branch values are copied into the entry, so the kernels read them from the descriptor
    // and not from the tree.
    auto copy_branches = [&](traversalEntry &e, nodeptr qq, nodeptr rr) {
        for (int i = 0; i < numBranches; i++) {
            e.qz[i] = qq->branchValue[i];
            e.rz[i] = rr->branchValue[i];
        }
    };
    auto descend = [&](nodeptr child) {
        computeTraversalInfo(child, ti, counter, maxTips, numBranches, partialTraversal, rvec, useRecom);
    };
    const bool qTip = isTip(q->number, maxTips), rTip = isTip(r->number, maxTips);
    if (qTip && rTip) {
        // Marks this record of the ring as the one that p's vector belongs to; a later partial
        // traversal tests that x flag to see whether the vector can be kept.
        getxnode(p);
        ELL_ASSERT("ell/likelihood", p->x);
        traversalEntry &e = ti[*counter];
        e.tipCase = ELL_TIP_TIP;
        e.pNumber = p->number;
        e.qNumber = q->number;
        e.rNumber = r->number;
        copy_branches(e, q, r);
        if (useRecom) {
            getxVector(rvec, p->number, &e.slot_p, maxTips);
            // Tips have no vector slot, and -1 records that; the executor reads their codes from
            // yVector instead.
            e.slot_q = e.slot_r = -1;
        }
        *counter += 1;
        return;
    }
    if (qTip || rTip) {
        // Puts the tip into q. The kernels rely on this: in an ELL_TIP_INNER step q is read as tip
        // codes and r as a stored vector.
        if (rTip)
            std::swap(q, r);
        // If r's vector can be kept, it is protected under recomputation, because p's request for
        // a slot further down could otherwise be given r's.
        if (!partialTraversal || needsRecomp(useRecom, rvec, r, maxTips))
            descend(r);
        else if (useRecom)
            protectNode(rvec, r->number, maxTips);
        getxnode(p);
        ELL_ASSERT("ell/likelihood", p->x && r->x);
        // The entry is looked up after the descent, which has moved the counter past the steps of
        // r's subtree.
        traversalEntry &e = ti[*counter];
        e.tipCase = ELL_TIP_INNER;
        e.pNumber = p->number;
        e.qNumber = q->number;
        e.rNumber = r->number;
        copy_branches(e, q, r);
        if (useRecom) {
            getxVector(rvec, r->number, &e.slot_r, maxTips);
            getxVector(rvec, p->number, &e.slot_p, maxTips);
            e.slot_q = -1;
        }
        *counter += 1;
        // r is released after p has its slot, so the two differ within this step, as the executor
        // asserts. From here on, later steps may reuse r's slot.
        if (useRecom)
            unpinNode(rvec, r->number, maxTips);
        return;
    }
    // With a vector per inner node nothing can be displaced, so it is enough to descend wherever
    // the x flag is missing.
    if (!useRecom) {
        if (!partialTraversal || !q->x)
            descend(q);
        if (!partialTraversal || !r->x)
            descend(r);
    } else {
        // Both answers are taken before any descent, since a descent hands out slots and could
        // change the second one.
        const bool qRecom = needsRecomp(useRecom, rvec, q, maxTips) != 0;
        const bool rRecom = needsRecomp(useRecom, rvec, r, maxTips) != 0;
        if (!partialTraversal || (qRecom && rRecom)) {
            // The subtree size read here serves the check alone: an inner child has at least 2
            // tips below it and at most all but one. computeTraversal must have refreshed stlen
            // beforehand.
            const int q_stlen = rvec->stlen[q->number - maxTips - 1];
            ELL_ASSERT("ell/likelihood", q_stlen >= 2 && q_stlen <= maxTips - 1);
            descend(r);
            descend(q);
        } else if (rRecom) {
            protectNode(rvec, q->number, maxTips);
            descend(r);
        } else if (qRecom) {
            // r is protected before q's descent, which could otherwise take r's slot.
            protectNode(rvec, r->number, maxTips);
            descend(q);
        } else {
            protectNode(rvec, q->number, maxTips);
            protectNode(rvec, r->number, maxTips);
        }
    }
    getxnode(p);
    ELL_ASSERT("ell/likelihood", p->x && r->x && q->x);
    // As above, the entry is taken once the descents are done. Its index is then that of p's step,
    // behind the steps of both subtrees.
    traversalEntry &e = ti[*counter];
    e.tipCase = ELL_INNER_INNER;
    e.pNumber = p->number;
    e.qNumber = q->number;
    e.rNumber = r->number;
    if (useRecom) {
        // The slots of q and r are fetched first and stay pinned while p asks for its own. The
        // three must differ, because the kernel writes p's vector while it reads the other two.
        int slot;
        getxVector(rvec, q->number, &slot, maxTips);
        e.slot_q = slot;
        getxVector(rvec, r->number, &slot, maxTips);
        ELL_ASSERT("ell/likelihood", slot != ti[*counter].slot_q);
        e.slot_r = slot;
        getxVector(rvec, p->number, &slot, maxTips);
        ELL_ASSERT("ell/likelihood", slot != ti[*counter].slot_q);
        ELL_ASSERT("ell/likelihood", slot != ti[*counter].slot_r);
        e.slot_p = slot;
    }
    copy_branches(e, q, r);
    *counter += 1;
    if (useRecom) {
        // The children's vectors have served their purpose once p's step is recorded; p itself
        // stays pinned for the step or the branch job that reads it.
        unpinNode(rvec, q->number, maxTips);
        unpinNode(rvec, r->number, maxTips);
    }
}

} // namespace

// Appends to the descriptor from its current count and does not reset it. The caller therefore
// sets the count first: 0 for a plain update, 1 when entry 0 describes a branch.
void computeTraversal(ellInstance *tr, nodeptr p, bool partialTraversal, int numBranches) {
    recompVectorsInfo *rvec = static_cast<recompVectorsInfo *>(tr->rvec);
    // The subtree sizes have to be brought up to date first, since the traversal under
    // recomputation reads them.
    if (tr->recomputation) {
        if (partialTraversal)
            computeTraversalInfoStlen(p, tr->mxtips, rvec, &tr->td[0].count);
        else
            computeFullTraversalInfoStlen(p, tr->mxtips, rvec);
    }
    if (!isTip(p->number, tr->mxtips))
        computeTraversalInfo(p, tr->td[0].ti, &tr->td[0].count, tr->mxtips, numBranches, partialTraversal, rvec,
                             tr->recomputation != 0);
}

void ellUpdatePartials(ellInstance *tr, partitionList *pr, nodeptr p, bool masked) {
    if (isTip(p->number, tr->mxtips))
        return;
    const int numBranches = pr->perGeneBranchLengths ? pr->numberOfPartitions : 1;
    // Here entry 0 is an ordinary step, unlike in an evaluation, where it holds the branch and the
    // steps begin at 1.
    tr->td[0].count = 0;
    computeTraversal(tr, p, true, numBranches);
    tr->td[0].traversalHasChanged = 1;
    // A masked update leaves out the partitions flagged as converged. The flags are set on the
    // partitions here and reach the executor through the copy in the descriptor, which is the one
    // it tests.
    if (masked)
        for (int model = 0; model < pr->numberOfPartitions; model++)
            pr->partitionData[model]->executeModel = tr->partitionConvergedFlags[model] == 0 ? 1 : 0;
    // When p's vector is already current there are no steps, and the worker threads are not woken.
    if (tr->td[0].count > 0) {
        storeExecuteMaskInTraversalDescriptor(tr, pr);
        ellMasterBarrier(tr, pr, ELL_THREAD_NEWVIEW);
    }
    // The flags are set to 1 for every partition, not put back to earlier values, so a caller with
    // a mask of its own must set it again.
    if (masked)
        for (int model = 0; model < pr->numberOfPartitions; model++)
            pr->partitionData[model]->executeModel = 1;
    tr->td[0].traversalHasChanged = 0;
}

// ---------------------------------------------------------------------------------------
// Partial-likelihood kernels
// ---------------------------------------------------------------------------------------

namespace {

// What a kernel reads of the model: per category its eigenvector matrix and tip table (the
// same for every category except under the four-matrix protein models).
struct KernelModel {
    const double *EV[4];
    const double *tipVector[4];
    int tipCodes; // rows of each tip table
};

KernelModel kernel_model(const PartitionData *p) {
    KernelModel m;
    // The undetermined code is the highest one, so the table has one row more than its value: a
    // code of 15 means 16 rows.
    m.tipCodes = getUndetermined(p->dataType) + 1;
    for (int c = 0; c < 4; c++) {
        const bool lg4 = ell_is_lg4(p);
        m.EV[c] = lg4 ? p->lg4EigenVectors[c] : p->EV;
        m.tipVector[c] = lg4 ? p->lg4TipTable[c] : p->tipVector;
    }
    return m;
}

// Memory saving: the gap bits of q, r and p (null without memory saving), the gap columns of
// q, r (a tip's is its undetermined code's row) and p, and the index of the rate-1 block.
struct GapData {
    const unsigned int *q = nullptr, *r = nullptr, *p = nullptr;
    const double *columnQ = nullptr, *columnR = nullptr;
    double *columnP = nullptr;
    int maxCategories = 0;
    int undeterminedCode = 0;
};

// Site i is bit i % 32 of word i / 32: site 70 is bit 6 of word 2. Null bits count as no gap, so
// the evaluation loop can ask without first testing whether memory saving is on.
inline bool gap_bit(const unsigned int *bits, int i) { return bits && ((bits[i / 32] >> (i % 32)) & 1u); }

// A child's vector of one category through its child matrix.
template <int S>
inline void project(const double *x, const double *L, double *a) {
    // Row l of the child matrix gives the conditional likelihood of state l, so the result is in
    // terms of states while x is in the eigen basis.
    for (int l = 0; l < S; l++) {
        double sum = 0.0;
        for (int j = 0; j < S; j++)
            sum += x[j] * L[l * S + j];
        a[l] = sum;
    }
}

// Under Gamma a tip child's projection depends on its code and the category only: the table
// of every code's projections (K blocks of S per code) is built once per step, so that tip
// sites look theirs up instead of multiplying by the child matrix.
template <int S>
void tip_projections(const KernelModel &m, int K, const double *const *L, std::vector<double> &table) {
    // The index order is code, category, state. With 16 codes, 4 categories and 4 states the table
    // has 256 values, and code 5 in category 2 starts at (5 * 4 + 2) * 4 = 88.
    table.resize(static_cast<size_t>(m.tipCodes) * K * S);
    for (int code = 0; code < m.tipCodes; code++)
        for (int c = 0; c < K; c++)
            project<S>(m.tipVector[c] + code * S, L[c], table.data() + (static_cast<size_t>(code) * K + c) * S);
}

// p's vector of one site from its children's: q and r point at K blocks of S (per category),
// L and R at each category's child matrices. A child whose projections are given (aq, ar: K
// blocks of S) is not multiplied again.
template <int S>
inline void combine_site(int K, const double *const *q, const double *const *r, const double *const *L,
                         const double *const *R, const KernelModel &m, double *v, const double *aq = nullptr,
                         const double *ar = nullptr) {
    double a[S], b[S];
    for (int c = 0; c < K; c++) {
        // A given projection is read in place; otherwise the pointer refers to the local array
        // that the call to project fills just below.
        const double *pa = aq ? aq + c * S : a, *pb = ar ? ar + c * S : b;
        if (!aq)
            project<S>(q[c], L[c], a);
        if (!ar)
            project<S>(r[c], R[c], b);
        const double *EV = m.EV[c];
        double *out = v + c * S;
        for (int k = 0; k < S; k++)
            out[k] = 0.0;
        for (int l = 0; l < S; l++) {
            // The two subtrees are independent given the state at p, so their conditional
            // likelihoods multiply. Adding the product times row l of EV carries the result
            // straight back to the eigen basis, ready for the step above.
            const double ab = pa[l] * pb[l];
            for (int k = 0; k < S; k++)
                out[k] += ab * EV[l * S + k];
        }
    }
}

// Rescales v (K*S entries) when every entry is below the threshold; true when it did.
inline bool rescale(double *v, int n) {
    // Magnitudes are compared because entries in the eigen basis can be negative. One entry at or
    // above the threshold is enough to leave the block alone, and so is a NaN, for which the
    // comparison is false. Every rescaling must be counted by the caller: the evaluation adds
    // ELL_LOG_SCALE_THRESHOLD once per count, which cancels the factor as long as factor and
    // threshold are reciprocal.
    for (int k = 0; k < n; k++)
        if (!(fabs(v[k]) < ELL_SCALE_THRESHOLD))
            return false;
    for (int k = 0; k < n; k++)
        v[k] *= ELL_SCALE_FACTOR;
    return true;
}

// One step for one partition with S states. Under Gamma every site holds 4 categories with
// the matrices of category c at left + c*S*S; under CAT one, with the site's own category.
// With memory saving a site undetermined below p is not stored, and a child's stored sites
// advance only where its gap bit is clear.
template <int S>
void newviewKernel(int tipCase, bool gamma, const int *siteCategory, const double *x1, const double *x2, double *x3,
                   const unsigned char *tip1, const unsigned char *tip2, int n, const double *left,
                   const double *right, const KernelModel &m, const int *wgt, int *ex3, bool fastScaling,
                   int *scalerIncrement, const GapData &gap) {
    // x1 and tip1 belong to q, x2 and tip2 to r, and tipCase says which of each pair is read. The
    // work comes in three parts: p's gap column if memory is saved, the tip tables under Gamma,
    // then the sites. ex3 must already hold the children's counts, because the kernel adds its own
    // to them.
    const int K = gamma ? 4 : 1;
    const bool saveMemory = gap.p != nullptr;
    const bool qInner = tipCase == ELL_INNER_INNER, rInner = tipCase != ELL_TIP_TIP;
    int addScale = 0;
    const double *q[4], *r[4], *L[4], *R[4];
    bool gapScaled = false;
    if (saveMemory) {
        // p's gap column, from the children's gap columns.
        for (int c = 0; c < K; c++) {
            // Under CAT a gap column belongs to no single site, hence to no category, and uses the
            // extra rate-1 block. Under Gamma it has an entry per category like any site.
            const int block = gamma ? c : gap.maxCategories;
            L[c] = left + block * S * S;
            R[c] = right + block * S * S;
            // A tip's gap column is its undetermined code's row of the category's tip table.
            q[c] = qInner ? gap.columnQ + c * S : m.tipVector[c] + gap.undeterminedCode * S;
            r[c] = rInner ? gap.columnR + c * S : m.tipVector[c] + gap.undeterminedCode * S;
        }
        combine_site<S>(K, q, r, L, R, m, gap.columnP);
        // Steps with two tips are not tested for rescaling, neither here nor in the site loop, so
        // such a node starts with a count of zero.
        if (tipCase != ELL_TIP_TIP)
            gapScaled = rescale(gap.columnP, K * S);
    }
    // The tip tables; under CAT a site's matrices follow its category, so tips multiply.
    thread_local std::vector<double> tableQ, tableR;
    // The thread's buffers keep their capacity from step to step. Both tables are filled anew on
    // each use, as the child matrices change with the branch.
    const bool qTable = gamma && !qInner, rTable = gamma && !rInner;
    if (qTable || rTable) {
        for (int c = 0; c < K; c++) {
            L[c] = left + c * S * S;
            R[c] = right + c * S * S;
        }
        if (qTable)
            tip_projections<S>(m, K, L, tableQ);
        if (rTable)
            tip_projections<S>(m, K, R, tableR);
    }
    // Positions among the stored sites, which fall behind i where gaps are skipped. If sites 1 and
    // 3 of five are gaps at p, sites 0, 2 and 4 are stored at positions 0, 1 and 2.
    size_t posP = 0, posQ = 0, posR = 0;
    for (int i = 0; i < n; i++) {
        // p's gap bits are the AND of its children's, so a site skipped here is not stored in an
        // inner child either. That is why posQ and posR can stay where they are.
        if (saveMemory && gap_bit(gap.p, i)) {
            // The rescaling done once on the gap column holds for each site it represents, so it
            // is counted for each of them.
            if (gapScaled) {
                if (fastScaling)
                    addScale += wgt[i];
                else
                    ex3[i] += 1;
            }
            continue;
        }
        // A gap on one side alone: the site is stored for p but not for that child, whose gap
        // column is read instead.
        const bool qGap = qInner && gap_bit(gap.q, i), rGap = rInner && gap_bit(gap.r, i);
        for (int c = 0; c < K; c++) {
            const int block = gamma ? c : siteCategory[i];
            // The two children choose their blocks separately. Under CAT a child read from its gap
            // column takes the rate-1 block that column was built for, while the other child keeps
            // the site's own category.
            L[c] = left + (qGap && !gamma ? gap.maxCategories : block) * S * S;
            R[c] = right + (rGap && !gamma ? gap.maxCategories : block) * S * S;
            q[c] = !qInner ? m.tipVector[c] + tip1[i] * S
                           : (qGap ? gap.columnQ + c * S : x1 + (posQ * K + c) * S);
            r[c] = !rInner ? m.tipVector[c] + tip2[i] * S
                           : (rGap ? gap.columnR + c * S : x2 + (posR * K + c) * S);
        }
        double *v = x3 + posP * K * S;
        combine_site<S>(K, q, r, L, R, m, v, qTable ? tableQ.data() + static_cast<size_t>(tip1[i]) * K * S : nullptr,
                        rTable ? tableR.data() + static_cast<size_t>(tip2[i]) * K * S : nullptr);
        if (tipCase != ELL_TIP_TIP && rescale(v, K * S)) {
            // Fast scaling keeps one total per node and partition, so the site's weight goes in
            // now: a site of weight 3 adds 3. Otherwise the site's own count rises by 1 and the
            // weight is applied in the evaluation.
            if (fastScaling)
                addScale += wgt[i];
            else
                ex3[i] += 1;
        }
        posP++;
        // A child's position moves on when its stored vector was read; for a tip or a gap there
        // was nothing to step over.
        if (qInner && !qGap)
            posQ++;
        if (rInner && !rGap)
            posR++;
    }
    if (fastScaling)
        *scalerIncrement = addScale;
}

// The per-state tip codes of the columns that show one state in every tip.
void ascertainment_codes(unsigned char *codes, int states) { ascertainmentBiasSequence(codes, states); }

// The vectors of the constant columns at p (ascertainment correction): for each state j a
// column of K categories, both tips of a tip child showing state j.
void newviewAscertainment(int tipCase, int K, int S, const double *x1, const double *x2, double *x3,
                          const double *EV, const double *tipVector, int *ex3, const double *left,
                          const double *right) {
    // The same calculation as combine_site, with the number of states known only at run time and
    // one eigenvector matrix for all categories. Column j occupies K * S values from j * K * S, in
    // the children as well as in p.
    unsigned char codes[32];
    ascertainment_codes(codes, S);
    std::vector<double> a(S), b(S);
    for (int j = 0; j < S; j++) {
        double *v = x3 + static_cast<size_t>(j) * K * S;
        for (int c = 0; c < K; c++) {
            const double *L = left + c * S * S;
            const double *R = right + c * S * S;
            // For a tip the row for state j serves every category; an inner child has a block of
            // its own for each column and category.
            const double *q = (tipCase == ELL_INNER_INNER) ? x1 + (static_cast<size_t>(j) * K + c) * S
                                                           : tipVector + codes[j] * S;
            const double *r = (tipCase == ELL_TIP_TIP) ? tipVector + codes[j] * S
                                                       : x2 + (static_cast<size_t>(j) * K + c) * S;
            for (int l = 0; l < S; l++) {
                double sa = 0.0, sb = 0.0;
                for (int k = 0; k < S; k++) {
                    sa += q[k] * L[l * S + k];
                    sb += r[k] * R[l * S + k];
                }
                a[l] = sa;
                b[l] = sb;
            }
            double *out = v + c * S;
            for (int k = 0; k < S; k++) {
                double sum = 0.0;
                for (int l = 0; l < S; l++)
                    sum += a[l] * b[l] * EV[l * S + k];
                out[k] = sum;
            }
        }
        if (tipCase != ELL_TIP_TIP) {
            bool small = true;
            for (int k = 0; k < K * S && small; k++)
                small = fabs(v[k]) < ELL_SCALE_THRESHOLD;
            if (small) {
                for (int k = 0; k < K * S; k++)
                    v[k] *= ELL_SCALE_FACTOR;
                // Counted per constant column even under fast scaling, because these columns are
                // summed as probabilities later and a total over columns could not be undone.
                ex3[j] += 1;
            }
        }
    }
}

template <int S>
void run_kernel(int tipCase, bool gamma, PartitionData *p, const double *x1, const double *x2, double *x3,
                const unsigned char *tip1, const unsigned char *tip2, int *ex3, bool fastScaling,
                int *scalerIncrement, const GapData &gap) {
    newviewKernel<S>(tipCase, gamma, p->siteCategory, x1, x2, x3, tip1, tip2, p->width, p->left, p->right,
                     kernel_model(p), p->wgt, ex3, fastScaling, scalerIncrement, gap);
}

} // namespace

// Gives for each state the tip code that means exactly that state. With 2 or 4 states the codes
// are bit masks, so state 2 of four is code 4; otherwise the code is the state's index, so state 7
// of twenty is code 7.
void ascertainmentBiasSequence(unsigned char tip[32], int numStates) {
    ELL_ASSERT("ell/likelihood", numStates <= 32 && numStates > 1);
    switch (numStates) {
    case 2:
        tip[0] = 1;
        tip[1] = 2;
        break;
    case 4:
        tip[0] = 1;
        tip[1] = 2;
        tip[2] = 4;
        tip[3] = 8;
        break;
    default:
        for (int i = 0; i < numStates; i++)
            tip[i] = static_cast<unsigned char>(i);
        break;
    }
}

// Runs the descriptor's steps from startIndex on, each for the partitions that are switched on.
// The order must be kept, since a step reads the vectors, counts and gap bits its children's steps
// wrote. An evaluation passes 1, because its entry 0 is the branch and not a step.
void ellNewviewIterative(ellInstance *tr, partitionList *pr, int startIndex) {
    traversalEntry *ti = tr->td[0].ti;
    for (int i = startIndex; i < tr->td[0].count; i++) {
        const traversalEntry *tInfo = &ti[i];
        // Without recomputation each inner node has a slot of its own: with 10 tips, node 11 has
        // slot 0. For a tip the formula gives a negative number, which the tip cases never use as
        // a slot.
        const int slot_p = tr->recomputation ? tInfo->slot_p : tInfo->pNumber - tr->mxtips - 1;
        const int slot_q = tr->recomputation ? tInfo->slot_q : tInfo->qNumber - tr->mxtips - 1;
        const int slot_r = tr->recomputation ? tInfo->slot_r : tInfo->rNumber - tr->mxtips - 1;
        // The ascertainment blocks belong to the node, not to its vector slot.
        const int asc_p = tInfo->pNumber - tr->mxtips - 1;
        const int asc_q = tInfo->qNumber - tr->mxtips - 1;
        const int asc_r = tInfo->rNumber - tr->mxtips - 1;
        for (int model = 0; model < pr->numberOfPartitions; model++) {
            PartitionData *p = pr->partitionData[model];
            // A width of 0 means there are no sites of this partition to compute here.
            if (!tr->td[0].executeModel[model] || p->width <= 0)
                continue;
            int categories;
            const double *rateCategories = category_rates(tr, p, &categories);
            const bool gamma = tr->rateHetModel == ELL_GAMMA;
            const int K = gamma ? 4 : 1;
            const int states = p->states;
            const int width = p->width;
            size_t requiredLength;
            GapData gap;
            if (tr->saveMemory) {
                // p's gap bits: the sites undetermined in both subtrees, which p does not store.
                const int words = p->gapVectorLength;
                // Gap bits are kept for tips as well and are indexed by the plain node number; the
                // gap columns exist for inner nodes and are indexed from the first of them.
                unsigned int *gp = p->gapVector + static_cast<size_t>(tInfo->pNumber) * words;
                const unsigned int *gq = p->gapVector + static_cast<size_t>(tInfo->qNumber) * words;
                const unsigned int *gr = p->gapVector + static_cast<size_t>(tInfo->rNumber) * words;
                int gaps = 0;
                for (int w = 0; w < words; w++) {
                    // A site is a gap at p when it is one in both children. The bits past the last
                    // site must be clear, or the popcount would be too high and the buffer too
                    // short.
                    gp[w] = gq[w] & gr[w];
                    gaps += __builtin_popcount(gp[w]);
                }
                // Gap sites take no space: 100 sites with 30 gaps, 4 categories and 4 states need
                // 70 * 16 * 8 = 8960 bytes.
                requiredLength = static_cast<size_t>(width - gaps) * K * states * sizeof(double);
                gap.undeterminedCode = getUndetermined(p->dataType);
                gap.q = gq;
                gap.r = gr;
                gap.p = gp;
                // For a tip the column stays null, and the kernel uses the tip table's row for the
                // undetermined code.
                if (!isTip(tInfo->qNumber, tr->mxtips))
                    gap.columnQ = p->gapColumn + static_cast<size_t>(tInfo->qNumber - tr->mxtips - 1) * K * states;
                if (!isTip(tInfo->rNumber, tr->mxtips))
                    gap.columnR = p->gapColumn + static_cast<size_t>(tInfo->rNumber - tr->mxtips - 1) * K * states;
                gap.columnP = p->gapColumn + static_cast<size_t>(tInfo->pNumber - tr->mxtips - 1) * K * states;
                gap.maxCategories = tr->maxCategories;
            } else {
                requiredLength = static_cast<size_t>(virtual_width(width)) * K * states * sizeof(double);
            }
            // The buffer is replaced whenever the size differs, not just when it is too small, so
            // memory is given back when the gaps at p increase. The old contents may go, as the
            // kernel writes each stored site in full.
            if (requiredLength != p->xSpaceVector[slot_p]) {
                free(p->xVector[slot_p]);
                p->xVector[slot_p] = static_cast<double *>(ell_aligned_calloc(requiredLength, 1));
                p->xSpaceVector[slot_p] = requiredLength;
            }
            int *ex3 = nullptr;
            // Counts per site exist without fast scaling only; ex3 stays null otherwise, and the
            // blocks below test for that.
            if (!tr->fastScaling) {
                const size_t availableExpLength = p->expSpaceVector[slot_p];
                const size_t requiredExpLength = static_cast<size_t>(width) * sizeof(int);
                if (requiredExpLength != availableExpLength) {
                    free(p->expVector[slot_p]);
                    p->expVector[slot_p] = static_cast<int *>(ell_aligned_calloc(requiredExpLength, 1));
                    p->expSpaceVector[slot_p] = requiredExpLength;
                }
                ex3 = p->expVector[slot_p];
            }
            double *x1 = nullptr, *x2 = nullptr, *x3 = p->xVector[slot_p];
            unsigned char *tip1 = nullptr, *tip2 = nullptr;
            const int ascK = gamma ? 4 : 1;
            // The counts of the constant columns are kept per node in either scaling mode, with
            // one count for each state.
            int *ascEx3 = p->ascBias ? p->ascExpVector + static_cast<size_t>(asc_p) * states : nullptr;
            switch (tInfo->tipCase) {
            case ELL_TIP_TIP:
                tip1 = p->yVector[tInfo->qNumber];
                tip2 = p->yVector[tInfo->rNumber];
                // p's counts start from what its subtrees have gathered: zero above two tips, r's
                // counts above one tip, the sum of both above two inner nodes. The kernel then
                // adds p's own rescalings, so a node's count covers everything below it.
                if (ascEx3)
                    memset(ascEx3, 0, states * sizeof(int));
                if (ex3)
                    memset(ex3, 0, width * sizeof(int));
                break;
            case ELL_TIP_INNER:
                tip1 = p->yVector[tInfo->qNumber];
                x2 = p->xVector[slot_r];
                // The slots have to differ, because p's sites are written while the child's are
                // still being read.
                ELL_ASSERT("ell/likelihood", slot_r != slot_p);
                if (ascEx3)
                    memcpy(ascEx3, p->ascExpVector + static_cast<size_t>(asc_r) * states, states * sizeof(int));
                if (ex3)
                    memcpy(ex3, p->expVector[slot_r], width * sizeof(int));
                break;
            case ELL_INNER_INNER:
                x1 = p->xVector[slot_q];
                x2 = p->xVector[slot_r];
                ELL_ASSERT("ell/likelihood", slot_r != slot_p);
                ELL_ASSERT("ell/likelihood", slot_q != slot_p);
                ELL_ASSERT("ell/likelihood", slot_q != slot_r);
                if (ascEx3)
                    for (int k = 0; k < states; k++)
                        ascEx3[k] = p->ascExpVector[static_cast<size_t>(asc_q) * states + k] +
                                    p->ascExpVector[static_cast<size_t>(asc_r) * states + k];
                if (ex3)
                    for (int k = 0; k < width; k++)
                        ex3[k] = p->expVector[slot_q][k] + p->expVector[slot_r][k];
                break;
            default: ELL_ASSERT("ell/likelihood", 0);
            }
            const int slot = branch_slot(pr, model);
            const double qz = ell_log_branch_value(tInfo->qz[slot]);
            const double rz = ell_log_branch_value(tInfo->rz[slot]);
            if (ell_is_lg4(p))
                buildChildMatricesLG4(p->gammaRates, p->lg4InverseEigenVectors, p->lg4EigenValues, p->left, p->right,
                                      qz, rz);
            else
                buildChildMatrices(qz, rz, rateCategories, p->EI, p->EIGN, categories, p->left, p->right,
                                   tr->saveMemory, tr->maxCategories, states);
            int scalerIncrement = 0;
            // The number of states becomes a compile-time constant of the kernel here. Adding a
            // data type with another number of states needs a case in this switch and in the one
            // of the evaluation.
            switch (states) {
            case 2:
                run_kernel<2>(tInfo->tipCase, gamma, p, x1, x2, x3, tip1, tip2, ex3, tr->fastScaling, &scalerIncrement, gap);
                break;
            case 4:
                run_kernel<4>(tInfo->tipCase, gamma, p, x1, x2, x3, tip1, tip2, ex3, tr->fastScaling, &scalerIncrement, gap);
                break;
            case 20:
                run_kernel<20>(tInfo->tipCase, gamma, p, x1, x2, x3, tip1, tip2, ex3, tr->fastScaling,
                               &scalerIncrement, gap);
                break;
            default: ELL_ASSERT("ell/likelihood", 0);
            }
            // The constant columns are not divided among the threads, so one thread computes them
            // for the whole partition.
            if (p->ascBias && tr->threadID == 0) {
                // Under CAT these columns have no category and are computed at rate 1. This
                // overwrites block 0 of left and right, so it has to come after the kernel has
                // finished with the sites.
                if (!gamma) {
                    const double one = 1.0;
                    buildChildMatrices(qz, rz, &one, p->EI, p->EIGN, 1, p->left, p->right, 0, tr->maxCategories,
                                       states);
                }
                const double *ax1 = p->ascVector + static_cast<size_t>(asc_q) * p->ascOffset;
                const double *ax2 = p->ascVector + static_cast<size_t>(asc_r) * p->ascOffset;
                double *ax3 = p->ascVector + static_cast<size_t>(asc_p) * p->ascOffset;
                newviewAscertainment(tInfo->tipCase, ascK, states, tInfo->tipCase == ELL_INNER_INNER ? ax1 : nullptr,
                                     tInfo->tipCase == ELL_TIP_TIP ? nullptr : ax2, ax3, p->EV, p->tipVector, ascEx3,
                                     p->left, p->right);
            }
            if (tr->fastScaling) {
                // A node's total is that of both subtrees plus the rescalings of this step. The
                // sum is formed in 64 bits so that the limit is tested before the value is
                // narrowed to unsigned int.
                const unsigned long long sum = static_cast<unsigned long long>(p->globalScaler[tInfo->qNumber]) +
                                               p->globalScaler[tInfo->rNumber] + scalerIncrement;
                ELL_ASSERT("ell/likelihood", sum < 2147483647ULL);
                p->globalScaler[tInfo->pNumber] = static_cast<unsigned int>(sum);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Evaluation at a branch
// ---------------------------------------------------------------------------------------

void fillDiagonalTable(double z, int states, int rows, const double *rates, const double *eigenvalues,
                       double *table) {
    // Row c holds z to the power rate * eigenvalue: rate 2, eigenvalue 1 and z = 0.5 give 0.25.
    // The first column is 1, in line with a first eigenvalue of 0, which is not read.
    const double lz = ell_log_branch_value(z);
    for (int c = 0; c < rows; c++) {
        table[c * states] = 1.0;
        for (int l = 1; l < states; l++)
            table[c * states + l] = exp(rates[c] * eigenvalues[l] * lz);
    }
}

namespace {

// The rows of the diagonal table of a partition for branch value z (four for the LG4
// models, each from its own eigenvalues).
void partition_diagonal(const ellInstance *tr, const PartitionData *p, double z, double *table) {
    // The helper fills one row per call here, because the rows differ in their eigenvalues as well
    // as in their rate.
    if (ell_is_lg4(p)) {
        for (int c = 0; c < 4; c++)
            fillDiagonalTable(z, 20, 1, &p->gammaRates[c], p->lg4EigenValues[c], table + c * 20);
        return;
    }
    int categories;
    const double *rates = category_rates(tr, p, &categories);
    fillDiagonalTable(z, p->states, categories, rates, p->EIGN, table);
}

// The likelihood of one column from the two ends' vectors: u and v hold K blocks of S
// (a tip's vector is given per category).
inline double column_term(const double *const *u, const double *const *v, const double *diagonal, int K, int S,
                          int category, bool lg4, const double *weights) {
    // Under CAT there is one block, and the site's category selects the row of the table. The
    // absolute value keeps the later logarithm defined when rounding leaves a tiny negative sum.
    if (K == 1) {
        const double *D = diagonal + category * S;
        double sum = 0.0;
        for (int l = 0; l < S; l++)
            sum += u[0][l] * v[0][l] * D[l];
        return fabs(sum);
    }
    double total = 0.0;
    for (int c = 0; c < K; c++) {
        const double *D = diagonal + c * S;
        double sum = 0.0;
        for (int l = 0; l < S; l++)
            sum += u[c][l] * v[c][l] * D[l];
        total += lg4 ? weights[c] * sum : sum;
    }
    // The plain Gamma categories are equally likely, so sums of 0.2, 0.1, 0.1 and 0 give 0.25 *
    // 0.4 = 0.1. Under LG4 the weights have been applied inside the loop, and a further factor
    // would count them twice.
    return lg4 ? fabs(total) : 0.25 * fabs(total);
}

// SC is the number of states, or 0 for the general loop of the per-site evaluation, which
// serves any number of states.
template <int SC>
double evaluate_partition(const ellInstance *tr, PartitionData *p, int pNumber, int qNumber, int pSlot, int qSlot,
                          const double *diagonal, bool perSite) {
    // Sums weight times log-likelihood over the sites held here. At most one end of the branch may
    // be a tip. It becomes u, read through the tip table, and the inner end becomes v whichever
    // side it is on; the product in column_term is symmetric, so exchanging the ends does not
    // matter.
    const int S = SC > 0 ? SC : p->states;
    const bool gamma = tr->rateHetModel == ELL_GAMMA;
    const int K = gamma ? 4 : 1;
    const bool lg4 = ell_is_lg4(p);
    const KernelModel m = kernel_model(p);
    const bool pTip = isTip(pNumber, tr->mxtips), qTip = isTip(qNumber, tr->mxtips);
    const unsigned char *tip = qTip ? p->yVector[qNumber] : (pTip ? p->yVector[pNumber] : nullptr);
    const double *xu = (qTip || pTip) ? nullptr : p->xVector[pSlot];
    const double *xv = qTip ? p->xVector[pSlot] : p->xVector[qSlot];
    // A tip has never been rescaled, so it has no counts and contributes 0 below. Under fast
    // scaling both pointers stay null.
    const int *eu = (qTip || pTip || tr->fastScaling) ? nullptr : p->expVector[pSlot];
    const int *ev = tr->fastScaling ? nullptr : (qTip ? p->expVector[pSlot] : p->expVector[qSlot]);
    // Memory saving: the inner ends' gap bits and gap columns (u is p's end, v q's, or p's
    // when q is the tip).
    const int uNumber = pNumber, vNumber = qTip ? pNumber : qNumber;
    const unsigned int *gu = nullptr, *gv = nullptr;
    const double *cu = nullptr, *cv = nullptr;
    if (tr->saveMemory) {
        if (!tip) {
            gu = p->gapVector + static_cast<size_t>(uNumber) * p->gapVectorLength;
            cu = p->gapColumn + static_cast<size_t>(uNumber - tr->mxtips - 1) * K * S;
        }
        gv = p->gapVector + static_cast<size_t>(vNumber) * p->gapVectorLength;
        cv = p->gapColumn + static_cast<size_t>(vNumber - tr->mxtips - 1) * K * S;
    }
    size_t posU = 0, posV = 0;
    double sum = 0.0;
    for (int i = 0; i < p->width; i++) {
        const double *u[4], *v[4];
        // With memory saving off, gu and gv are null, both tests are false, and the positions
        // simply follow i.
        const bool uGap = gap_bit(gu, i), vGap = gap_bit(gv, i);
        for (int c = 0; c < K; c++) {
            u[c] = tip ? m.tipVector[c] + tip[i] * S : (uGap ? cu + c * S : xu + (posU * K + c) * S);
            v[c] = vGap ? cv + c * S : xv + (posV * K + c) * S;
        }
        // As in the kernel, a position moves on only past a site that is really stored at that
        // end.
        if (!tip && !uGap)
            posU++;
        if (!vGap)
            posV++;
        const double term = column_term(u, v, diagonal, K, S, gamma ? 0 : p->siteCategory[i], lg4, p->lg4x_weights);
        double l = log(term);
        // Undoes the rescalings of both subtrees for this site. Under fast scaling the caller
        // makes up for them with the partition's totals.
        if (!tr->fastScaling)
            l += ((eu ? eu[i] : 0) + ev[i]) * ELL_LOG_SCALE_THRESHOLD;
        // The stored value is without the weight; the sum takes it in afterwards.
        if (perSite)
            p->perSiteLikelihoods[i] = l;
        sum += p->wgt[i] * l;
    }
    return sum;
}

// The probability of a constant column under the partition's model at the branch.
double ascertainment_probability(const ellInstance *tr, PartitionData *p, int pNumber, int qNumber, double z) {
    // Evaluates the constant column of each state at the branch and adds the results, giving the
    // total probability of seeing a constant column. Under CAT the columns are evaluated at rate
    // 1, the rate their vectors were built with.
    const int S = p->states;
    const bool gamma = tr->rateHetModel == ELL_GAMMA;
    const int K = gamma ? 4 : 1;
    unsigned char codes[32];
    ascertainmentBiasSequence(codes, S);
    std::vector<double> diagonal(4 * S);
    if (gamma) {
        fillDiagonalTable(z, S, 4, p->gammaRates, p->EIGN, diagonal.data());
    } else {
        const double one = 1.0;
        fillDiagonalTable(z, S, 1, &one, p->EIGN, diagonal.data());
    }
    const bool pTip = isTip(pNumber, tr->mxtips), qTip = isTip(qNumber, tr->mxtips);
    const int pIndex = pNumber - tr->mxtips - 1, qIndex = qNumber - tr->mxtips - 1;
    double probability = 0.0;
    for (int j = 0; j < S; j++) {
        double term = 0.0;
        int exponent = 0;
        for (int c = 0; c < K; c++) {
            const double *a, *b;
            if (pTip || qTip) {
                // The tip's row is the same in all categories. The other end is taken from the
                // constant-column storage, which is indexed by node and not by slot.
                const int inner = pTip ? qIndex : pIndex;
                a = p->tipVector + codes[j] * S;
                b = p->ascVector + static_cast<size_t>(inner) * p->ascOffset + (static_cast<size_t>(j) * K + c) * S;
            } else {
                a = p->ascVector + static_cast<size_t>(pIndex) * p->ascOffset + (static_cast<size_t>(j) * K + c) * S;
                b = p->ascVector + static_cast<size_t>(qIndex) * p->ascOffset + (static_cast<size_t>(j) * K + c) * S;
            }
            for (int l = 0; l < S; l++)
                term += a[l] * b[l] * diagonal[c * S + l];
        }
        if (gamma)
            term *= 0.25;
        // Counts exist for inner ends only. A tip's index is negative here and must not be used.
        if (!pTip)
            exponent += p->ascExpVector[static_cast<size_t>(pIndex) * S + j];
        if (!qTip)
            exponent += p->ascExpVector[static_cast<size_t>(qIndex) * S + j];
        // The columns are added as probabilities, so each one's scaling has to be undone before
        // the addition, as a power of the threshold and not as a term of a logarithm.
        probability += fabs(term) * pow(ELL_SCALE_THRESHOLD, exponent);
    }
    return probability;
}

} // namespace

// Brings the vectors at both ends up to date and then evaluates the branch described by entry 0.
// The results are left in each partition's partitionLH.
void ellEvaluateIterative(ellInstance *tr, partitionList *pr, bool getPerSiteLikelihoods) {
    const traversalEntry *trav = &tr->td[0].ti[0];
    const int pSlot = tr->recomputation ? trav->slot_p : trav->pNumber - tr->mxtips - 1;
    const int qSlot = tr->recomputation ? trav->slot_q : trav->qNumber - tr->mxtips - 1;
    ellNewviewIterative(tr, pr, 1);
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *p = pr->partitionData[model];
        if (!tr->td[0].executeModel[model] || p->width <= 0) {
            // A partition without sites here must contribute 0 to the total. One that is merely
            // switched off keeps the value of its last evaluation, so the sum over partitions
            // stays complete.
            if (p->width <= 0)
                p->partitionLH = 0.0;
            continue;
        }
        const bool pTip = isTip(trav->pNumber, tr->mxtips), qTip = isTip(trav->qNumber, tr->mxtips);
        if (!pTip && !qTip)
            ELL_ASSERT("ell/likelihood", pSlot != qSlot);
        const double z = trav->qz[branch_slot(pr, model)];
        // left is reused for the diagonal table. That is possible once the steps above have run,
        // as the child matrices in it are no longer needed.
        partition_diagonal(tr, p, z, p->left);
        double partitionLikelihood;
        if (getPerSiteLikelihoods) {
            partitionLikelihood =
                evaluate_partition<0>(tr, p, trav->pNumber, trav->qNumber, pSlot, qSlot, p->left, true);
        } else {
            switch (p->states) {
            case 2:
                partitionLikelihood =
                    evaluate_partition<2>(tr, p, trav->pNumber, trav->qNumber, pSlot, qSlot, p->left, false);
                break;
            case 4:
                partitionLikelihood =
                    evaluate_partition<4>(tr, p, trav->pNumber, trav->qNumber, pSlot, qSlot, p->left, false);
                break;
            case 20:
                partitionLikelihood =
                    evaluate_partition<20>(tr, p, trav->pNumber, trav->qNumber, pSlot, qSlot, p->left, false);
                break;
            default: ELL_ASSERT("ell/likelihood", 0);
            }
        }
        // The sign is tested on the bare sum, before the scaling and ascertainment terms are
        // added.
        ELL_ASSERT("ell/likelihood", partitionLikelihood < 0.0);
        // The totals at the two ends together cover the rescalings in the entire tree, already
        // multiplied by the site weights.
        if (tr->fastScaling)
            partitionLikelihood += (static_cast<double>(p->globalScaler[trav->pNumber]) +
                                    static_cast<double>(p->globalScaler[trav->qNumber])) *
                                   ELL_LOG_SCALE_THRESHOLD;
        // The weight is summed over the whole partition and not over one thread's columns, so a
        // single thread may add the term. With a total weight of 100 and a probability of 0.5 the
        // correction is -100 * log(0.5), about +69.3.
        if (p->ascBias && tr->threadID == 0) {
            double w = 0.0;
            for (int i = p->lower; i < p->upper; i++)
                w += tr->siteWeights[i];
            const double probability = ascertainment_probability(tr, p, trav->pNumber, trav->qNumber, z);
            p->ascCorrection = -w * log(1.0 - probability);
            partitionLikelihood += p->ascCorrection;
        }
        p->partitionLH = partitionLikelihood;
    }
}

// Takes the ascertainment corrections out of the total. They belong to partitions and not to
// columns, so what remains can be compared with a sum over columns.
double ell_column_likelihood_sum(const ellInstance *tr, const partitionList *pr) {
    double sum = tr->likelihood;
    for (int model = 0; model < pr->numberOfPartitions; model++)
        if (pr->partitionData[model]->ascBias)
            sum -= pr->partitionData[model]->ascCorrection;
    return sum;
}

void ell_branch_traversal(ellInstance *tr, nodeptr p, nodeptr q, int numBranches, bool fullTraversal) {
    traversalEntry *ti = tr->td[0].ti;
    recompVectorsInfo *rvec = static_cast<recompVectorsInfo *>(tr->rvec);
    bool pRecom = false, qRecom = false;
    // Both ends are pinned before any step is planned, so neither traversal can take the other
    // end's slot. A non-zero return means that the slot holds no usable vector, and the end is
    // then rebuilt even if its x flag looks current.
    if (tr->recomputation) {
        if (!isTip(q->number, tr->mxtips))
            qRecom = getxVector(rvec, q->number, &ti[0].slot_q, tr->mxtips) != 0;
        if (!isTip(p->number, tr->mxtips))
            pRecom = getxVector(rvec, p->number, &ti[0].slot_p, tr->mxtips) != 0;
        if (!isTip(p->number, tr->mxtips) && !isTip(q->number, tr->mxtips))
            ELL_ASSERT("ell/likelihood", tr->td[0].ti[0].slot_q != tr->td[0].ti[0].slot_p);
    }
    // Entry 0 is kept for the branch; the traversals below append their steps from entry 1.
    tr->td[0].count = 1;
    if (fullTraversal) {
        // Starting from a tip, everything else in the tree lies on q's side, so a single walk from
        // q reaches each inner node.
        ELL_ASSERT("ell/likelihood", isTip(q->back->number, tr->mxtips));
        computeTraversal(tr, q, false, numBranches);
    } else {
        if (!isTip(p->number, tr->mxtips) && (pRecom || needsRecomp(tr->recomputation, rvec, p, tr->mxtips)))
            computeTraversal(tr, p, true, numBranches);
        if (!isTip(q->number, tr->mxtips) && (qRecom || needsRecomp(tr->recomputation, rvec, q, tr->mxtips)))
            computeTraversal(tr, q, true, numBranches);
    }
}

void ell_unpin_branch(ellInstance *tr, nodeptr p, nodeptr q) {
    if (!tr->recomputation)
        return;
    recompVectorsInfo *rvec = static_cast<recompVectorsInfo *>(tr->rvec);
    unpinNode(rvec, p->number, tr->mxtips);
    unpinNode(rvec, q->number, tr->mxtips);
}

// Describes p's branch in entry 0, plans the steps, runs the job and adds up the partitions into
// tr->likelihood. The order is fixed: the mask has to be in the descriptor before the job starts,
// and the ends stay pinned until it is over.
void ellEvaluateLikelihood(ellInstance *tr, partitionList *pr, nodeptr p, bool fullTraversal,
                           bool getPerSiteLikelihoods) {
    nodeptr q = p->back;
    const int numBranches = pr->perGeneBranchLengths ? pr->numberOfPartitions : 1;
    // Fast scaling keeps totals per partition, from which the scaling of a single site cannot be
    // recovered.
    if (getPerSiteLikelihoods)
        ELL_ASSERT("ell/likelihood", !(tr->fastScaling));
    traversalEntry *ti = tr->td[0].ti;
    ti[0].pNumber = p->number;
    ti[0].qNumber = q->number;
    for (int i = 0; i < numBranches; i++)
        ti[0].qz[i] = q->branchValue[i];
    ell_branch_traversal(tr, p, q, numBranches, fullTraversal);
    storeExecuteMaskInTraversalDescriptor(tr, pr);
    tr->td[0].traversalHasChanged = 1;
    if (getPerSiteLikelihoods) {
        memset(tr->perSiteLikelihoods, 0, sizeof(double) * tr->originalCrunchedLength);
        ellMasterBarrier(tr, pr, ELL_THREAD_EVALUATE_PER_SITE_LIKES);
    } else {
        ellMasterBarrier(tr, pr, ELL_THREAD_EVALUATE);
    }
    double result = 0.0;
    for (int model = 0; model < pr->numberOfPartitions; model++)
        result += pr->partitionData[model]->partitionLH;
    tr->likelihood = result;
    if (getPerSiteLikelihoods) {
        double likelihood = 0.0;
        for (int i = 0; i < tr->originalCrunchedLength; i++)
            likelihood += tr->siteWeights[i] * tr->perSiteLikelihoods[i];
        // Two routes to the same number must agree: the weighted sum over columns, and the total
        // without the ascertainment corrections. The tolerance is absolute.
        ELL_ASSERT("ell/likelihood", fabs(ell_column_likelihood_sum(tr, pr) - likelihood) < 0.00001);
    }
    ell_unpin_branch(tr, p, q);
    tr->td[0].traversalHasChanged = 0;
}

// ---------------------------------------------------------------------------------------
// Per-column evaluation along a full traversal
// ---------------------------------------------------------------------------------------

double evaluatePartialGeneric(ellInstance *tr, partitionList *pr, int i, int model, double ki) {
    // Computes one column by itself, from the tips up, in private scratch memory; the stored
    // vectors are neither read nor changed. The descriptor must hold a full traversal whose entry
    // 0 starts at a tip. i counts the thread's own columns. ki is the column's rate under CAT and
    // is ignored under Gamma.
    PartitionData *p = pr->partitionData[model];
    const int S = p->states;
    ELL_ASSERT("ell/likelihood", S == 2 || S == 4 || S == 20);
    if (S == 2) {
        ELL_ASSERT("ell/likelihood", !tr->saveMemory);
        ELL_ASSERT("ell/likelihood", tr->rateHetModel == ELL_CAT);
    }
    const bool gamma = tr->rateHetModel == ELL_GAMMA;
    const int K = gamma ? 4 : 1;
    const bool lg4 = ell_is_lg4(p) && gamma;
    const int mxtips = tr->mxtips;
    const traversalEntry *trav = &tr->td[0].ti[0];
    const int b = (pr->perGeneBranchLengths && pr->numberOfPartitions > 1) ? model : 0;
    ELL_ASSERT("ell/likelihood", isTip(trav->pNumber, mxtips));
    // One block per inner node, found by number - mxtips. This is one more than the slot index
    // used elsewhere: with 10 tips, node 11 uses block 1 and block 0 stays unused.
    double *scratch = static_cast<double *>(ell_aligned_calloc(static_cast<size_t>(mxtips) * K * S, sizeof(double)));
    double rates[4];
    for (int c = 0; c < K; c++)
        rates[c] = gamma ? p->gammaRates[c] : ki;
    const double *EVc[4], *EIc[4], *EIGNc[4], *tipc[4];
    for (int c = 0; c < 4; c++) {
        EVc[c] = lg4 ? p->lg4EigenVectors[c] : p->EV;
        EIc[c] = lg4 ? p->lg4InverseEigenVectors[c] : p->EI;
        EIGNc[c] = lg4 ? p->lg4EigenValues[c] : p->EIGN;
        tipc[c] = lg4 ? p->lg4TipTable[c] : p->tipVector;
    }
    // One counter serves the entire tree, as a single column is followed and its rescalings all
    // multiply together.
    int scale = 0;
    std::vector<double> d1(S), d2(S), a(S), bb(S);
    // Entry 0 is the branch, so the steps start at 1. Their order ensures that a child's scratch
    // block is filled before a parent reads it.
    for (int k = 1; k < tr->td[0].count; k++) {
        const traversalEntry &e = trav[k];
        const double lz1 = ell_log_branch_value(e.qz[b]);
        const double lz2 = ell_log_branch_value(e.rz[b]);
        double *x3 = scratch + static_cast<size_t>(e.pNumber - mxtips) * K * S;
        for (int c = 0; c < K; c++) {
            const double *x1, *x2;
            switch (e.tipCase) {
            case ELL_TIP_TIP:
                x1 = tipc[c] + p->yVector[e.qNumber][i] * S;
                x2 = tipc[c] + p->yVector[e.rNumber][i] * S;
                break;
            case ELL_TIP_INNER:
                x1 = tipc[c] + p->yVector[e.qNumber][i] * S;
                x2 = scratch + static_cast<size_t>(e.rNumber - mxtips) * K * S + c * S;
                break;
            case ELL_INNER_INNER:
                x1 = scratch + static_cast<size_t>(e.qNumber - mxtips) * K * S + c * S;
                x2 = scratch + static_cast<size_t>(e.rNumber - mxtips) * K * S + c * S;
                break;
            default: ELL_ASSERT("ell/likelihood", 0);
            }
            d1[0] = d2[0] = 1.0;
            for (int l = 1; l < S; l++) {
                d1[l] = exp(lz1 * rates[c] * EIGNc[c][l]);
                d2[l] = exp(lz2 * rates[c] * EIGNc[c][l]);
            }
            // r runs over the states and l over the eigenvalues. The exponential factors are
            // applied directly here; no child matrices are built for a single column.
            for (int r = 0; r < S; r++) {
                double s1 = 0.0, s2 = 0.0;
                for (int l = 0; l < S; l++) {
                    s1 += EIc[c][r * S + l] * x1[l] * d1[l];
                    s2 += EIc[c][r * S + l] * x2[l] * d2[l];
                }
                a[r] = s1;
                bb[r] = s2;
            }
            for (int kk = 0; kk < S; kk++) {
                double sum = 0.0;
                for (int r = 0; r < S; r++)
                    sum += a[r] * bb[r] * EVc[c][r * S + kk];
                x3[c * S + kk] = sum;
            }
        }
        // The test covers the K categories together, as in the kernel, but it is made after steps
        // with two tips as well.
        bool small = true;
        for (int l = 0; l < K * S && small; l++)
            small = fabs(x3[l]) < ELL_SCALE_THRESHOLD;
        if (small) {
            for (int l = 0; l < K * S; l++)
                x3[l] *= ELL_SCALE_FACTOR;
            scale += 1;
        }
    }
    // q must be an inner node, since its block is the last vector read.
    ELL_ASSERT("ell/likelihood", 0 <= (trav->qNumber - mxtips) && (trav->qNumber - mxtips) < mxtips);
    const double lz = ell_log_branch_value(trav->qz[b]);
    const double *v = scratch + static_cast<size_t>(trav->qNumber - mxtips) * K * S;
    double term = 0.0;
    for (int c = 0; c < K; c++) {
        // The tip end needs no scratch block. The term for l = 0 is taken without an exponential
        // because its factor is 1.
        const double *u = tipc[c] + p->yVector[trav->pNumber][i] * S;
        double sum = u[0] * v[c * S];
        for (int l = 1; l < S; l++)
            sum += u[l] * v[c * S + l] * exp(lz * rates[c] * EIGNc[c][l]);
        term += lg4 ? p->lg4x_weights[c] * sum : sum;
    }
    if (gamma && !lg4)
        term *= 0.25;
    free(scratch);
    // The result already includes the column's weight, unlike the values evaluate_partition stores
    // per site. With weight 2 and 3 rescalings, the logarithm of the threshold enters 6 times.
    return p->wgt[i] * (log(fabs(term)) + scale * ELL_LOG_SCALE_THRESHOLD);
}

void perSiteLogLikelihoodsPthreads(ellInstance *tr, partitionList *pr, double *lhs, int n, int tid) {
    (void)n;
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *p = pr->partitionData[model];
        // When whole partitions are assigned to threads, the ones owned by others are passed over.
        if (tr->assignPartitionsToThreads && p->ownerThread != tid)
            continue;
        // k indexes the thread's own data while i is the column's place in the whole alignment. If
        // a thread owns columns 10, 12 and 14, they are its columns 0, 1 and 2, so k may advance
        // for owned columns only. Results are stored under i, which keeps the threads' entries
        // apart.
        int k = 0;
        for (int i = p->lower; i < p->upper; i++) {
            if (!ell_thread_owns_column(tr, pr, model, i, tid))
                continue;
            double rate;
            switch (tr->rateHetModel) {
            case ELL_CAT: rate = p->perSiteRates[p->siteCategory[k]]; break;
            // A placeholder value: under Gamma the evaluation takes the category rates and ignores
            // this argument.
            case ELL_GAMMA: rate = 1.0; break;
            default: ELL_ASSERT("ell/likelihood", 0);
            }
            lhs[i] = evaluatePartialGeneric(tr, pr, k, model, rate);
            k++;
        }
    }
}

void perSiteLogLikelihoods(ellInstance *tr, partitionList *pr, double *logLikelihoods) {
    // A full evaluation comes first, because it leaves the descriptor with the steps for the
    // entire tree, which the evaluation of single columns follows. tr->start must be a tip for
    // that. logLikelihoods needs room for originalCrunchedLength values.
    ellEvaluateLikelihood(tr, pr, tr->start, true, false);
    ellMasterBarrier(tr, pr, ELL_THREAD_PER_SITE_LIKELIHOODS);
    memcpy(logLikelihoods, tr->perSiteLikelihoods, sizeof(double) * tr->originalCrunchedLength);
}

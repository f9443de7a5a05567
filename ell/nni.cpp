// Nearest-neighbour interchanges on the library's tree and its NNI hill-climbing search, which
// applies many non-conflicting improving NNIs at once and halves their number when the
// result is worse.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <algorithm>

#include "ell/ell.h"
#include "ell/ell_internal.h"

int ellTopologyPerformNNI(ellInstance *tr, nodeptr p, int swap) {
    nodeptr q = p->back;
    if (isTip(q->number, tr->mxtips)) {
        errno = 2;
        return 0;
    }
    if (isTip(p->number, tr->mxtips)) {
        errno = 1;
        return 0;
    }
    // The subtree at p's side and the one at q next change places, each with its branch.
    nodeptr pSide = (swap == 1) ? p->next : p->next->next;
    nodeptr qSide = q->next;
    nodeptr pNeighbour = pSide->back, qNeighbour = qSide->back;
    double pValues[ELL_NUM_BRANCHES], qValues[ELL_NUM_BRANCHES];
    memcpy(pValues, pSide->branchValue, sizeof pValues);
    memcpy(qValues, qSide->branchValue, sizeof qValues);
    hookupFull(pSide, qNeighbour, qValues);
    hookupFull(qSide, pNeighbour, pValues);
    return 1;
}

namespace {

int number_of_partition_slots(const partitionList *pr) { return pr->numberOfPartitions; }

void set_branch(nodeptr p, const double *z, int n) {
    for (int i = 0; i < n; i++)
        p->branchValue[i] = p->back->branchValue[i] = z[i];
}

void update_both_ends(ellInstance *tr, partitionList *pr, nodeptr p) {
    ellUpdatePartials(tr, pr, p, false);
    ellUpdatePartials(tr, pr, p->back, false);
}

} // namespace

double evaluateNNIMove(ellInstance *tr, partitionList *pr, nodeptr p, int swap) {
    const int n = number_of_partition_slots(pr);
    double saved[ELL_NUM_BRANCHES];
    memcpy(saved, p->branchValue, n * sizeof(double));
    ellTopologyPerformNNI(tr, p, swap);
    update_both_ends(tr, pr, p);
    update(tr, pr, p);
    ellEvaluateLikelihood(tr, pr, p, false, false);
    const double result = tr->likelihood;
    ellTopologyPerformNNI(tr, p, swap);
    update_both_ends(tr, pr, p);
    ellEvaluateLikelihood(tr, pr, p, false, false);
    set_branch(p, saved, n);
    return result;
}

nniCandidate getBestNNIForBran(ellInstance *tr, partitionList *pr, nodeptr p, double curLH) {
    nodeptr q = p->back;
    ELL_ASSERT("ell/nni", !isTip(p->number, tr->mxtips));
    ELL_ASSERT("ell/nni", !isTip(q->number, tr->mxtips));
    const int n = number_of_partition_slots(pr);
    double z0[ELL_NUM_BRANCHES];
    memcpy(z0, p->branchValue, n * sizeof(double));
    nniCandidate candidates[2];
    for (int type = 1; type <= 2; type++) {
        nniCandidate &c = candidates[type - 1];
        memset(&c, 0, sizeof c);
        c.instance = tr;
        c.node = p;
        c.nniType = type;
        ellTopologyPerformNNI(tr, p, type);
        update_both_ends(tr, pr, p);
        update(tr, pr, p);
        ellEvaluateLikelihood(tr, pr, p, false, false);
        memcpy(c.zNew, p->branchValue, n * sizeof(double));
        memcpy(c.zOld, z0, n * sizeof(double));
        c.likelihood = tr->likelihood;
        c.gain = tr->likelihood - curLH;
        ellTopologyPerformNNI(tr, p, type);
        set_branch(p, z0, n);
    }
    update_both_ends(tr, pr, p);
    const double g1 = candidates[0].gain, g2 = candidates[1].gain;
    nniCandidate best = candidates[0];
    if (g1 > 0 && g1 >= g2) {
        best = candidates[0];
    } else if ((g1 > 0 && g2 > g1) || (g1 < 0 && g2 > 0)) {
        best = candidates[1];
    } else {
        best.nniType = 0;
        best.gain = 0.0;
        memcpy(best.zNew, z0, n * sizeof(double));
    }
    return best;
}

namespace {

void evalNNIForSubtree(ellInstance *tr, partitionList *pr, nodeptr p, std::vector<nniCandidate> &candidates,
                       int *impNNI, double curLH) {
    if (isTip(p->number, tr->mxtips))
        return;
    nniCandidate c = getBestNNIForBran(tr, pr, p, curLH);
    candidates.push_back(c);
    if (c.gain != 0.0)
        (*impNNI)++;
    for (nodeptr q = p->next; q != p; q = q->next)
        evalNNIForSubtree(tr, pr, q->back, candidates, impNNI, curLH);
}

void apply_candidates(ellInstance *tr, partitionList *pr, const std::vector<nniCandidate> &set, size_t count,
                      bool forward) {
    const int n = number_of_partition_slots(pr);
    for (size_t k = 0; k < count; k++) {
        const nniCandidate &c = set[k];
        ellTopologyPerformNNI(tr, c.node, c.nniType);
        update_both_ends(tr, pr, c.node);
        set_branch(c.node, forward ? c.zNew : c.zOld, n);
    }
}

} // namespace

int ellNniSearch(ellInstance *tr, partitionList *pr, int estimateModel) {
    const double curLH = tr->likelihood;
    std::vector<nniCandidate> candidates;
    int impNNI = 0;
    nodeptr s = tr->start->back;
    for (nodeptr q = s->next; q != s; q = q->next)
        evalNNIForSubtree(tr, pr, q->back, candidates, &impNNI, curLH);
    if (impNNI == 0)
        return 0;
    std::vector<nniCandidate> improving;
    for (const nniCandidate &c : candidates)
        if (c.gain > 0)
            improving.push_back(c);
    // Largest gain first; gains within 1e-6 of each other count as equal. Two moves on
    // branches that share a node conflict: undoing them in the order they were made would not
    // give back the tree.
    std::stable_sort(improving.begin(), improving.end(), [](const nniCandidate &a, const nniCandidate &b) {
        return static_cast<int>(1e6 * a.gain - 1e6 * b.gain) > 0;
    });
    std::vector<nniCandidate> set;
    for (const nniCandidate &c : improving) {
        bool conflict = false;
        for (const nniCandidate &t : set)
            if (c.node->number == t.node->number || c.node->number == t.node->back->number ||
                c.node->back->number == t.node->number || c.node->back->number == t.node->back->number)
                conflict = true;
        if (!conflict)
            set.push_back(c);
    }
    size_t count = set.size();
    double fraction = 1.0;
    for (;;) {
        apply_candidates(tr, pr, set, count, true);
        smoothTree(tr, pr, 2);
        ellEvaluateLikelihood(tr, pr, tr->start, false, false);
        if (estimateModel)
            modOpt(tr, pr, 0.1);
        ellEvaluateLikelihood(tr, pr, tr->start, false, false);
        if (tr->likelihood >= curLH)
            break;
        apply_candidates(tr, pr, set, count, false);
        // Vectors between the start and the undone moves still face the moved topology: a
        // full traversal renews them.
        ellEvaluateLikelihood(tr, pr, tr->start, true, false);
        if (count < 2)
            break;
        fraction /= 2;
        count = static_cast<size_t>(ceil(fraction * set.size()));
    }
    return 1;
}

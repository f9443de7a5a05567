#include "dating/rootsearch.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "dating/rootbranch.h"
#include "dating/rooting.h"
#include "dating/treeutils.h"

namespace lsd {

namespace {

const char *const NO_ROOT =
    "There's conflict or not enough information in the input temporal constraints.\n";

// The working tree, the saved dates and the best candidate's rate multipliers of one search.
class RootSearch {
public:
    RootSearch(Pr *pr, Node **nodes, bool constrained)
        : pr_(pr), input_(nodes), constrained_(constrained),
          work_(cloneLeaves(pr, nodes, 0)), dates_(pr->branchCount + 1),
          startMultipliers_(pr->rateMultipliers) {
        saveDates();
        c1 = nodes[0]->children[0];
        c2 = nodes[0]->children[1];
    }
    RootSearch(const RootSearch &) = delete;
    RootSearch &operator=(const RootSearch &) = delete;
    ~RootSearch() { freeNodes(work_, pr_->branchCount + 1); }

    void setConstrained(bool constrained) { constrained_ = constrained; }
    void saveDates() {
        for (int i = 0; i <= pr_->branchCount; i++) dates_[i] = input_[i]->date;
    }

    // Reroots on the branch above r and dates the candidate; F receives its objective.
    bool evaluate(int r, double &F, int *parents = nullptr, int *branchMap = nullptr) {
        const int nI = pr_->innerNodeCount, N = pr_->branchCount;
        for (int i = nI; i <= N; i++) work_[i]->status = input_[i]->status;
        double br = 0;
        bool ok = parents ? reroot_rootedtree(br, r, c1, c2, pr_, input_, work_, parents, branchMap)
                          : reroot_rootedtree(br, r, c1, c2, pr_, input_, work_);
        if (ok) {
            for (int i = nI; i <= N; i++)
                if (work_[i]->constraintType == 'p') work_[i]->date = dates_[i];
            // The group rates are estimated by alternation, whose end point depends on where it
            // starts: every candidate starts where the search started, so that the objectives
            // compare the branches and not the order in which they were tried (a start left by
            // the previous candidate can stall far from a branch's optimum).
            pr_->rateMultipliers = startMultipliers_;
            ok = constrained_
                     ? with_constraint_active_set_lambda_multirates(false, br, pr_, work_, true)
                     : without_constraint_active_set_lambda_multirates(false, br, pr_, work_, true);
        }
        if (ok) F = pr_->objective;
        return ok;
    }

    // Verbose lines around one candidate; returns the candidate's success.
    bool visit(int r, double &F, bool printRoot, int *parents = nullptr, int *branchMap = nullptr) {
        if (pr_->verbose) std::cout << "Optimizing the root position on the branch " << r << " ... ";
        const bool ok = evaluate(r, F, parents, branchMap);
        return report(ok, F, printRoot);
    }
    bool report(bool ok, double F, bool printRoot) {
        if (!pr_->verbose) return ok;
        if (!ok) {
            std::cout << "Ignoring due to conflict or not enough information in the input temporal "
                         "constraints.\n";
        } else {
            std::cout << "objective function: " << F << ", rate: " << pr_->rate;
            if (printRoot) std::cout << " root: " << work_[0]->date;
            std::cout << "\n";
        }
        return ok;
    }

    void keep(int r, double F) {
        best = r;
        bestObjective = F;
        multipliers_.assign(pr_->rateMultipliers.begin() + std::min<size_t>(1, pr_->rateMultipliers.size()),
                            pr_->rateMultipliers.end());
        saved_ = true;
    }

    int finish() {
        if (saved_)
            for (size_t g = 0; g < multipliers_.size() && g + 1 < pr_->rateMultipliers.size(); g++)
                pr_->rateMultipliers[g + 1] = multipliers_[g];
        if (pr_->verbose) {
            if (best == c1 || best == c2) std::cout << "The new root is on the original branch." << std::endl;
            else std::cout << "The new root is on the branch " << best << std::endl;
        }
        return best;
    }

    int c1 = 0, c2 = 0;
    int best = 0;
    double bestObjective = 0;

private:
    Pr *pr_;
    Node **input_;
    bool constrained_;
    Node **work_;
    std::vector<double> dates_;
    std::vector<double> startMultipliers_;
    std::vector<double> multipliers_;
    bool saved_ = false;
};

int exhaustive(Pr *pr, Node **nodes, bool constrained) {
    RootSearch search(pr, nodes, constrained);
    for (int r = 1; r <= pr->branchCount; r++) {
        double F = 0;
        if (search.visit(r, F, !constrained) && (search.best == 0 || F < search.bestObjective))
            search.keep(r, F);
    }
    if (search.best == 0) myExit("%s", NO_ROOT);
    return search.finish();
}

void pushChildren(std::vector<int> &stack, const Pr *pr, Node **nodes, int x) {
    if (x >= pr->innerNodeCount) return;
    for (int c : nodes[x]->children) stack.push_back(c);
}

int local(Pr *pr, Node **nodes, bool constrained) {
    RootSearch search(pr, nodes, constrained);
    std::vector<double> objective(pr->branchCount + 1, 0.0);
    const int c1 = search.c1, c2 = search.c2;
    if (pr->verbose)
        std::cout << "Optimizing the root position on the original branch " << c1 << " ... ";
    double F = 0;
    const bool rootOk = search.evaluate(c1, F);
    if (search.report(rootOk, F, false)) {
        objective[c1] = F;
        objective[c2] = F;
        search.keep(c1, F);
    }
    std::vector<int> stack;
    pushChildren(stack, pr, nodes, c1);
    pushChildren(stack, pr, nodes, c2);
    // A tie within rounding is taken as a step forward under the constraints, whose solutions
    // often sit on the same active bound on both sides of a node.
    const double slack = constrained ? 1e-10 : 0;
    while (!stack.empty()) {
        const int x = stack.back();
        const bool ok = search.visit(x, F, false);
        stack.erase(std::remove(stack.begin(), stack.end(), x), stack.end());
        if (!ok) {
            pushChildren(stack, pr, nodes, x);
            continue;
        }
        objective[x] = F;
        if (F < objective[nodes[x]->parent] + slack) {
            pushChildren(stack, pr, nodes, x);
            if (search.best == 0 || F < search.bestObjective) search.keep(x, F);
        } else if (search.best == 0) {
            pushChildren(stack, pr, nodes, x);
            search.keep(x, F);
        }
    }
    if (search.best == 0) myExit("%s", NO_ROOT);
    return search.finish();
}

} // namespace

void withRerootedCopy(Pr *pr, Node **nodes, int r,
                      const std::function<void(double, Node **)> &use) {
    Node **copy = cloneLeaves(pr, nodes, 0);
    for (int i = pr->innerNodeCount; i <= pr->branchCount; i++)
        copy[i]->status = nodes[i]->status;
    const int s1 = nodes[0]->children[0], s2 = nodes[0]->children[1];
    double br = 0;
    reroot_rootedtree(br, r, s1, s2, pr, nodes, copy);
    use(br, copy);
    freeNodes(copy, pr->branchCount + 1);
}

int estimate_root_without_constraint_rooted(Pr *&pr, Node **&nodes) {
    return exhaustive(pr, nodes, false);
}

int estimate_root_with_constraint_rooted(Pr *&pr, Node **&nodes) {
    return exhaustive(pr, nodes, true);
}

int estimate_root_without_constraint_local_rooted(Pr *&pr, Node **&nodes) {
    return local(pr, nodes, false);
}

int estimate_root_with_constraint_local_rooted(Pr *&pr, Node **&nodes) {
    return local(pr, nodes, true);
}

int estimate_root_with_constraint_fast_rooted(Pr *&pr, Node **&nodes) {
    if (pr->verbose)
        std::cout << "Pre-estimating the position of the root without using temporal constraints ..."
                  << std::endl;
    // Made before the pre-estimation, so that its candidates start from the run's group rates
    // as the pre-estimation's did.
    RootSearch search(pr, nodes, true);
    const int r0 = exhaustive(pr, nodes, false);
    if (pr->verbose)
        std::cout << "Re-estimating the position of the root with temporal constraints around the "
                     "pre-estimated root ..."
                  << std::endl;
    search.saveDates();
    if (r0 <= 0) return r0;
    const int N = pr->branchCount, nI = pr->innerNodeCount;
    // The pre-estimate stays the answer when nothing around it can be dated, but its own
    // objective under the constraints is the only one to beat (the record still holds the last
    // unconstrained candidate's). A branch that failed, or was not tried, blocks no path
    // outwards: its neighbours may well be datable.
    search.best = r0;
    search.bestObjective = HUGE_VAL;
    std::vector<double> objective(N + 1, HUGE_VAL);
    std::vector<int> parents(N + 1, -1), branchMap(N + 1, 0), first(N + 1, -1), second(N + 1, -1);
    int *P = parents.data(), *M = branchMap.data();
    double F = 0;
    if (search.visit(r0, F, true, P, M)) {
        objective[r0] = F;
        search.keep(r0, F);
    }
    computeSuc(P, first.data(), second.data(), N + 1, nI);
    std::vector<int> stack;
    auto pushBoth = [&](int x) {
        if (x < 0 || x >= nI) return;
        if (first[x] >= 0) stack.push_back(first[x]);
        if (second[x] >= 0) stack.push_back(second[x]);
    };
    pushBoth(first[0]);
    pushBoth(second[0]);
    while (!stack.empty()) {
        const int x = stack.back();
        const int r = M[x];
        const bool ok = search.visit(r, F, true);
        stack.erase(std::remove(stack.begin(), stack.end(), x), stack.end());
        if (!ok) {
            pushBoth(x);
            continue;
        }
        objective[r] = F;
        if (F < objective[M[P[x]]] + 1e-10) {
            pushBoth(x);
            if (F < search.bestObjective) search.keep(r, F);
        }
    }
    return search.finish();
}

} // namespace lsd

/*
 * Computes node dates and a rate that minimise a weighted squared error while nodes keep their
 * minimum distance from their parents and stay inside their date bounds. A feasible start is built
 * first. The loop then solves with the active constraints held as equalities, steps towards that
 * solution until a constraint blocks, and adds or drops constraints. In the active list, i is the
 * tie of node i to its parent and -i a bound on node i; 0 is a bound on the root, which has no
 * parent. Node status flags repeat the list, so both must change together.
 */
#include "dating/constrained.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "dating/rootbranch.h"
#include "dating/treeutils.h"
#include "dating/unconstrained.h"
#include "dating/variance.h"

namespace lsd {

namespace {
// Far above what a converging solve needs; reaching one means the solve failed.
int activeSetLimit(const Pr *pr) { return 10 * (pr->branchCount + 1); }

// An empty flag list counts as "not given", so the rate is then estimated; otherwise the first
// flag decides.
bool rateGiven(const Pr *pr) { return !pr->rateGivenFlags.empty() && pr->rateGivenFlags[0]; }

// Constraint types: 'l' has a lower bound, 'u' an upper bound, 'b' both, and 'p' a fixed date,
// which counts as neither bound here.
bool hasLower(const Node *node) {
    return node->constraintType == 'l' || node->constraintType == 'b';
}
bool hasUpper(const Node *node) {
    return node->constraintType == 'u' || node->constraintType == 'b';
}

// Dates, rate and status words of one solved point of the active-set loop.
struct Snapshot {
    // Stays false until take() has run; restore() does not test it, so the caller has to.
    bool valid = false;
    double objective = 0, rate = 0;
    std::vector<double> dates;
    std::vector<int> status;
    // Node indices run from 0 to branchCount inclusive, hence the + 1 in both sizes.
    void take(const Pr *pr, Node **nodes) {
        valid = true;
        objective = pr->objective;
        rate = pr->rate;
        dates.assign(pr->branchCount + 1, 0.0);
        status.assign(pr->branchCount + 1, 0);
        for (int i = 0; i <= pr->branchCount; i++) {
            dates[i] = nodes[i]->date;
            status[i] = nodes[i]->status;
        }
    }
    // Puts back the status words along with the dates, so the flags match the point that was saved
    // and not the last one solved. The active list is not part of the snapshot.
    void restore(Pr *pr, Node **nodes) const {
        pr->rate = rate;
        pr->objective = objective;
        for (int i = 0; i <= pr->branchCount; i++) {
            nodes[i]->date = dates[i];
            nodes[i]->status = status[i];
        }
    }
};

// Every precedence constraint and bound holds (the multipliers aside).
bool feasiblePoint(const Pr *pr, Node **nodes) {
    // With an empty multiplier list the sign test passes trivially and just the dates are checked.
    return conditionsQP(std::list<double>(), pr, nodes);
}

// Releases the bound in the flag and in the list at once. Needed before a node is moved off its
// bound, otherwise the solver would go on holding it there.
void clearBound(int p, Node **nodes, std::list<int> &active) {
    if (!limit(nodes[p])) return;
    desactiveLimit(nodes[p]);
    active.remove(-p);
}
} // namespace

// Turns the unconstrained solution into a feasible one: a downward pass raises dates to the floors
// implied by ancestors, then an upward pass lowers parents that are too late for their children or
// their own upper bound. Constraints met with equality on the way are recorded in active. Returns
// false if the first solve fails or a floor contradicts a fixed date or the upper bound of a 'b'
// node.
bool starting_pointQP(Pr *pr, Node **nodes, std::list<int> &active, int start) {
    if (!without_constraint_active_set(pr, nodes, start)) return false;
    const int N = pr->branchCount, nI = pr->innerNodeCount;
    std::vector<bool> limited(N + 1, false);
    std::vector<double> s(N + 1, 0.0);
    for (int i = 0; i <= N; i++) {
        const Node *node = nodes[i];
        if (hasLower(node)) {
            limited[i] = true;
            s[i] = node->lowerBound;
        } else if (node->constraintType == 'p') {
            limited[i] = true;
            s[i] = node->date;
        }
    }
    // The earliest date each node can take given the limits above it.
    for (int p : preorder_polytomy(pr, nodes)) {
        // A node without a floor of its own or from above puts no limit on its children.
        if (!limited[p]) continue;
        for (int c : nodes[p]->children) {
            Node *child = nodes[c];
            // With a parent floor of 10 and a minimum length of 0.5, the child's floor is 10.5. A
            // 'b' child with upper bound 10.2 then makes the problem infeasible, and an 'l' child
            // with lower bound 9 has it raised to 10.5. The tightened value is written into the
            // node itself and outlasts this call.
            const double floor = s[p] + child->minBranchLength;
            if (!limited[c]) {
                limited[c] = true;
                s[c] = floor;
                child->lowerBound = floor;
            } else if (child->constraintType == 'l' || child->constraintType == 'b') {
                if (child->constraintType == 'b' && child->upperBound - floor < -1e-14)
                    return false;
                if (child->lowerBound - floor < -1e-14) {
                    s[c] = floor;
                    child->lowerBound = floor;
                }
            } else if (child->constraintType == 'p') {
                if (child->date - floor < -1e-14) return false;
            }
            // Raising the child at once can only widen the gap to its parent; the child's own
            // children are dealt with when preorder reaches it.
            if (child->date - s[c] < -1e-14) child->date = s[c];
        }
    }
    // Tips have to be settled before the upward pass, which reads the dates of children to place
    // their parents.
    for (int i = nI; i <= N; i++) {
        Node *node = nodes[i];
        if (limit(node)) {
            active.push_back(-i);
        } else if (limited[i] && node->constraintType != 'p' && node->date - s[i] < -1e-14) {
            node->date = s[i];
            if (hasLower(node)) {
                activeLower(node);
                active.push_back(-i);
            }
        }
    }
    // Postorder ensures that the children already have their final dates when a parent is lowered
    // to fit them.
    for (int p : postorder_polytomy(pr, nodes)) {
        Node *node = nodes[p];
        if (limit(node)) {
            active.push_back(-p);
        } else if (limited[p] && node->constraintType != 'p' && node->date - s[p] < -1e-14) {
            node->date = s[p];
            if (hasLower(node)) {
                activeLower(node);
                active.push_back(-p);
            }
        }
        const bool over = hasUpper(node) && node->date - node->upperBound > 1e-14;
        bool violated = false;
        double x = node->date;
        int lowest = -1;
        for (int c : node->children) {
            const Node *child = nodes[c];
            if (child->date - node->date - child->minBranchLength < -1e-14) violated = true;
            // x ends as the latest date, not above the node's current one, that suits all
            // children; lowest is the child that sets it. For a node at 8 with children at 7 and 9
            // and minimum lengths of 0.5, x becomes 6.5 and lowest is the child at 7.
            if (child->date - child->minBranchLength - x < -1e-14) {
                x = child->date - child->minBranchLength;
                lowest = c;
            }
        }
        if (!over && !violated) continue;
        // The node is about to move, so a bound recorded for it above no longer holds.
        clearBound(p, nodes, active);
        // Continuing with x = 6.5: an upper bound of 6 is the stricter limit, so the node goes to
        // 6 and that bound becomes active. With an upper bound of 7 it goes to 6.5 and is tied to
        // its lowest child instead.
        if (hasUpper(node) && x - node->upperBound >= -1e-14) {
            node->date = node->upperBound;
            activeUpper(node);
            active.push_back(-p);
        } else {
            node->date = x;
            if (lowest != -1 && !tc(nodes[lowest])) {
                activeTC(nodes[lowest]);
                active.push_back(lowest);
            }
        }
    }
    computeObjective(pr, nodes);
    return true;
}

// Walks one group of tied nodes down from top. O[c] becomes the offset from the top: with ties of
// 0.1 and then 0.2 the offsets are 0.1 and 0.3, and an untied child below the second node also
// gets 0.3. Untied children become children of top in the reduced tree. The returned list leaves
// out top and puts children before parents, an order the multiplier pass depends on.
std::list<int> suc_polytomy(int top, int v, const Pr *pr, Node **nodes, std::vector<int> &R,
                            std::vector<double> &O, std::list<int> &topChildren) {
    std::list<int> members;
    Node *node = nodes[v];
    // If the top is fixed, so is the whole group. The date is set before recursing because the
    // tied children add their length to it.
    if (v != top && leaf(nodes[top])) {
        node->date = nodes[node->parent]->date + node->minBranchLength;
        activeMarkLeaf(node);
    }
    if (v < pr->innerNodeCount) {
        const double offset = v == top ? 0 : O[v];
        for (int c : node->children) {
            if (tc(nodes[c])) {
                O[c] = nodes[c]->minBranchLength + offset;
                members.splice(members.end(), suc_polytomy(top, c, pr, nodes, R, O, topChildren));
            } else {
                O[c] = offset;
                // A free tip is left out: it can take its best date for any date of its parent and
                // so has no influence on it.
                if (markLeaf(nodes[c]) || c < pr->innerNodeCount) topChildren.push_back(c);
                R[c] = top;
            }
        }
        if (v != top) members.push_back(v);
    } else {
        members.push_back(v);
        R[v] = top;
        if (markLeaf(node)) topChildren.push_back(v);
    }
    return members;
}

// Builds the tree the elimination runs on: R[i] is the reduced parent, S[i] the reduced children,
// O the offsets within groups, and T one member list per tied group, without its top.
void reduceTree_polytomy(const Pr *pr, Node **nodes, std::vector<int> &R,
                         std::vector<std::list<int>> &S, std::vector<double> &O,
                         std::list<std::list<int>> &T) {
    const int nI = pr->innerNodeCount;
    R[0] = -1;
    for (int i = 0; i < nI; i++) {
        const Node *node = nodes[i];
        if (tc(node) || (markLeaf(node) && node->constraintType != 'p')) {
            for (int c : node->children) {
                // A parent already set came from a group's top and must not be overwritten by the
                // member node.
                if (R[c] != -1) continue;
                R[c] = i;
                if (markLeaf(nodes[c]) || c < nI) S[i].push_back(c);
            }
            continue;
        }
        bool topOfGroup = false;
        for (int c : node->children)
            if (tc(nodes[c])) topOfGroup = true;
        if (topOfGroup) {
            // The walk from the top fills R, O and S for the whole group.
            T.push_back(suc_polytomy(i, i, pr, nodes, R, O, S[i]));
            continue;
        }
        for (int c : node->children) {
            R[c] = i;
            if (markLeaf(nodes[c]) || c < nI) S[i].push_back(c);
        }
    }
}

// For each fixed node, spreads its date along ties and queues the nodes reached, one queue per
// entry of fixed and in the same order. Users take from the back, so nodes queued last, in the
// side branches, come first.
std::vector<std::deque<int>> computeFeuilles_polytomy(const std::list<int> &fixed, const Pr *pr,
                                                      Node **nodes) {
    const int nI = pr->innerNodeCount;
    std::vector<std::deque<int>> queues;
    for (int i : fixed) {
        std::deque<int> queue;
        std::list<int> pending;
        if (i >= nI && !tc(nodes[i])) {
            queue.push_back(i);
            queues.push_back(queue);
            continue;
        }
        if (i < nI)
            for (int c : nodes[i]->children)
                if (tc(nodes[c])) pending.push_back(c);
        if (tc(nodes[i])) {
            int x = i;
            while (tc(nodes[x])) {
                queue.push_back(x);
                const int p = nodes[x]->parent;
                // A tie fixes the parent as well: a node at 2010 with minimum length 1 puts its
                // parent at 2009, which is then marked as fixed and passes the date on if it is
                // tied too.
                nodes[p]->date = nodes[x]->date - nodes[x]->minBranchLength;
                activeMarkLeaf(nodes[p]);
                for (int c : nodes[p]->children)
                    if (c != x && tc(nodes[c])) pending.push_back(c);
                x = p;
            }
        } else {
            queue.push_back(i);
        }
        // Tied children off the upward path are expanded last, once the dates above them are
        // known.
        for (int q : pending)
            for (int y : down_polytomy(q, pr, nodes)) queue.push_back(y);
        queues.push_back(queue);
    }
    return queues;
}

// Rebuilds the list from the flags. A node that is both tied and at a bound yields two entries.
std::list<int> getActiveSet(const Pr *pr, Node **nodes) {
    std::list<int> active;
    for (int i = 0; i <= pr->branchCount; i++) {
        if (tc(nodes[i])) active.push_back(i);
        if (limit(nodes[i])) active.push_back(-i);
    }
    return active;
}

// Solves the problem with the active constraints as equalities and fills one multiplier per active
// entry, in the same order. It writes dates, objective and, unless given, the rate, but leaves
// active constraints in place. Returns false when there is no inner node, or when a free root has
// nothing below it to determine its date.
bool with_constraint(Pr *pr, Node **nodes, std::list<int> active, std::list<double> &multipliers) {
    const int nI = pr->innerNodeCount, N = pr->branchCount;
    multipliers.clear();
    if (N < 0 || nI <= 0) return false;
    std::vector<int> R(N + 1, -1);
    // Fixed marks spread through ties during an earlier solve, so they are reset from each node's
    // own state first.
    for (int i = 0; i <= N; i++) {
        if (leaf(nodes[i])) activeMarkLeaf(nodes[i]);
        else desactiveMarkLeaf(nodes[i]);
    }
    std::list<int> fixed;
    for (int entry : active) {
        const int k = entry > 0 ? entry : -entry;
        // A node both tied and bounded is taken through its positive entry alone; otherwise it
        // would get two queues.
        if (entry <= 0 && tc(nodes[k])) continue;
        if (leaf(nodes[k])) fixed.push_back(k);
    }
    std::vector<std::deque<int>> queues = computeFeuilles_polytomy(fixed, pr, nodes);
    std::vector<std::list<int>> S(nI);
    std::vector<double> O(N + 1, 0.0);
    std::list<std::list<int>> T;
    reduceTree_polytomy(pr, nodes, R, S, O, T);

    std::vector<double> W(nI, 0.0), K(nI, 0.0), X(nI, 0.0);
    for (int i = 0; i < nI; i++)
        if (markLeaf(nodes[i])) K[i] = nodes[i]->date;
    auto Kof = [&](int i) { return markLeaf(nodes[i]) || i >= nI ? nodes[i]->date : K[i]; };
    auto Xof = [&](int i) { return markLeaf(nodes[i]) || i >= nI ? 0.0 : X[i]; };
    const std::list<int> post = postorder_polytomy(pr, nodes);
    // Eliminates free nodes from the bottom up, writing a date as W × parent date + K + X / rate.
    // With a parent and one fixed child at 2010, variances of 1 and no offsets, A is 2, W is 0.5
    // and K is 1005. Branch lengths 0.012 above and 0.01 below give X = 0.001.
    for (int c : post) {
        const Node *node = nodes[c];
        if (node->status != 0) continue;
        const bool root = R[c] == -1;
        double A = root ? 0 : 1 / node->branchVariance;
        double Ks = root ? 0 : O[c] / node->branchVariance;
        double Xs = root ? 0 : node->branchLength / node->branchVariance;
        for (int d : S[c]) {
            const Node *child = nodes[d];
            if (markLeaf(child)) {
                A += 1 / child->branchVariance;
                Ks += (child->date - O[d]) / child->branchVariance;
                Xs -= child->branchLength / child->branchVariance;
            } else {
                A += (1 - W[d]) / child->branchVariance;
                Ks += (K[d] - O[d]) / child->branchVariance;
                Xs += (X[d] - child->branchLength) / child->branchVariance;
            }
        }
        if (root) {
            // Without weight below it, a free root would lead to a division by zero.
            if (S[c].empty() || A == 0) return false;
        } else {
            W[c] = (1 / node->branchVariance) / A;
        }
        K[c] = Ks / A;
        X[c] = Xs / A;
    }
    const std::list<int> pre = preorder_polytomy(pr, nodes);
    // Replaces the parent's date from the top down, so K and X no longer depend on W. In the
    // example, a parent at 2000 gives K = 2005, and a rate of 0.001 adds X / rate = 1, for a date
    // of 2006.
    for (int c : pre) {
        const Node *node = nodes[c];
        if (node->status == 0 && R[c] != -1) {
            K[c] += W[c] * Kof(R[c]);
            X[c] += W[c] * Xof(R[c]);
        }
        for (int e : node->children)
            if (e < nI && tc(nodes[e]) && !markLeaf(nodes[e])) {
                K[e] = nodes[e]->minBranchLength + Kof(c);
                X[e] = Xof(c);
            }
    }
    double rho = pr->rate;
    if (!rateGiven(pr)) {
        // With all dates linear in 1 / rate, the objective is a quadratic S2 × rate² + S1 × rate +
        // constant, whose minimum is -S1 / (2 × S2). One branch of length 0.02 and unit variance
        // spanning 4 time units gives S2 = 16, S1 = -0.16 and a rate of 0.005.
        double S2 = 0, S1 = 0;
        for (int i = 1; i <= N; i++) {
            const Node *node = nodes[i];
            // A free tip sits at its best date for any rate and adds nothing, but a tip tied to
            // its parent keeps the residual B - rate x mb, which the rate must weigh like the
            // tied inner branches; leaving it out stops the loop off the joint optimum.
            double a, b;
            if (i >= nI && !markLeaf(node)) {
                if (!tc(node)) continue;
                a = -node->minBranchLength;
                b = 0;
            } else {
                a = Kof(node->parent) - Kof(i);
                b = Xof(node->parent) - Xof(i);
            }
            S2 += a * a / node->branchVariance;
            S1 += 2 * (node->branchLength + b) * a / node->branchVariance;
        }
        // S2 is zero when no branch has a fixed time span to measure the rate by; the lower limit
        // is used then.
        rho = (N < 1 || S2 == 0) ? pr->rateLowerBound : -S1 / (2 * S2);
        if (rho < pr->rateLowerBound) rho = pr->rateLowerBound;
        pr->rate = rho;
    }
    for (int c : pre)
        if (!markLeaf(nodes[c])) nodes[c]->date = K[c] + X[c] / rho;
    // Tips come after the inner nodes because they hang on their parent's new date. An untied one
    // is placed so that its residual is zero.
    for (int i = nI; i <= N; i++) {
        Node *node = nodes[i];
        if (markLeaf(node)) continue;
        const double above = nodes[node->parent]->date;
        node->date = above + (tc(node) ? node->minBranchLength : node->branchLength / rho);
    }
    computeObjective(pr, nodes);

    // Multipliers from the stationarity of the Lagrangian at each node.
    auto term = [&](int i) {
        // Derivative of the branch's squared error by the parent's date; the derivative by the
        // node's own date is its negative.
        const Node *node = nodes[i];
        return 2 * rho * (node->branchLength - rho * (node->date - nodes[node->parent]->date)) /
               node->branchVariance;
    };
    std::vector<double> lambda(N + 1, 0.0), mu(N + 1, 0.0);
    std::vector<bool> done(N + 1, false);
    auto childSum = [&](int x, bool &complete) {
        double sum = 0;
        complete = true;
        if (x >= nI) return sum;
        for (int j : nodes[x]->children) {
            // complete turns false if a tied child's multiplier is still unknown, in which case
            // the sum can't be used yet.
            sum += term(j);
            if (tc(nodes[j])) {
                if (!done[j]) complete = false;
                sum += lambda[j];
            }
        }
        return sum;
    };
    auto parentSide = [&](int x) {
        // Solves the balance at the parent for the multiplier of x, given the parent's own
        // multiplier and those of the tied siblings.
        const int p = nodes[x]->parent;
        double value = 0;
        for (int j : nodes[p]->children) {
            value -= term(j);
            if (j != x && tc(nodes[j])) value -= lambda[j];
        }
        if (nodes[p]->parent != -1) value += term(p);
        if (tc(nodes[p])) value += lambda[p];
        return value;
    };
    size_t q = 0;
    for (int i : fixed) {
        std::deque<int> &queue = queues[q++];
        while (!queue.empty()) {
            const int x = queue.back();
            queue.pop_back();
            if (!tc(nodes[x]) || done[x]) continue;
            // A fixed node has an unknown multiplier of its own, so its balance cannot yield the
            // tie's value; the parent's balance is used instead.
            bool ownSide = !leaf(nodes[x]) && !limit(nodes[x]);
            double value = 0;
            if (ownSide) {
                bool complete = true;
                value = -term(x) + childSum(x, complete);
                if (!complete) ownSide = false;
            }
            if (!ownSide) value = parentSide(x);
            lambda[x] = value;
            done[x] = true;
        }
        if (limit(nodes[i])) {
            bool complete = true;
            // g is the slope of the objective in the node's date. A positive slope pushes the date
            // down against a lower bound, so the sign is flipped for an upper bound and a
            // non-negative value means the constraint is needed.
            double g = childSum(i, complete);
            if (nodes[i]->parent != -1) g -= term(i);
            if (tc(nodes[i])) g -= lambda[i];
            mu[i] = lower(nodes[i]) ? g : -g;
        }
    }
    for (const std::list<int> &members : T)
        for (int x : members) {
            bool complete = true;
            // Members are listed children first, so the tied children's multipliers are already
            // known.
            lambda[x] = -term(x) + childSum(x, complete);
            done[x] = true;
        }
    for (int entry : active) {
        double value = entry > 0 ? lambda[entry] : mu[-entry];
        // Stops rounding noise such as -3e-12 from counting as negative and releasing a
        // constraint.
        if (std::fabs(value) < 1e-10) value = 0;
        multipliers.push_back(value);
    }
    return true;
}

// Optimality test: no negative multiplier and a feasible point. Gaps to the parent get a tolerance
// of 1e-10, while bounds are compared exactly.
bool conditionsQP(const std::list<double> &multipliers, const Pr *pr, Node **nodes) {
    for (double value : multipliers)
        if (value < 0) return false;
    for (int i = 0; i <= pr->branchCount; i++) {
        const Node *node = nodes[i];
        if (node->parent != -1 &&
            node->date - nodes[node->parent]->date - node->minBranchLength < -1e-10)
            return false;
        if (hasLower(node) && node->lowerBound > node->date) return false;
        if (hasUpper(node) && node->date > node->upperBound) return false;
    }
    return true;
}

bool with_constraint_active_set(Pr *pr, Node **nodes, int start) {
    return with_constraint_active_set(
        pr, nodes, start, [&](const std::list<int> &active, std::list<double> &multipliers) {
            return with_constraint(pr, nodes, active, multipliers);
        },
        [&] { computeObjective(pr, nodes); });
}

// x is the current feasible point, while the nodes hold the latest solution, which may break
// constraints. Returns false if no start exists, a solve fails or the pass limit is reached
// without an optimum.
bool with_constraint_active_set(Pr *pr, Node **nodes, int start, const BasicSolver &solve,
                                const ObjectiveFunction &objective) {
    const int N = pr->branchCount;
    std::list<int> active;
    if (!starting_pointQP(pr, nodes, active, start)) return false;
    std::vector<double> x(N + 1), d(N + 1);
    for (int i = 0; i <= N; i++) x[i] = nodes[i]->date;
    std::list<double> multipliers;
    bool result = solve(active, multipliers);
    int changes = 0;
    enum Kind { NONE, PRECEDENCE, LOWER, UPPER };
    // Degenerate steps (a zero step length, ties between constraints) can bring the loop back to
    // an active set it has already solved; from there it would repeat itself for ever. The best
    // feasible point seen is kept so that a cycle ends on it rather than on an arbitrary one.
    std::set<std::vector<int>> seen;
    Snapshot best;
    while (result) {
        if (conditionsQP(multipliers, pr, nodes)) break;
        if (feasiblePoint(pr, nodes) && (!best.valid || pr->objective < best.objective))
            best.take(pr, nodes);
        // Sorted because the same set can be reached in another order of additions.
        std::vector<int> key(active.begin(), active.end());
        std::sort(key.begin(), key.end());
        if (!seen.insert(key).second) {
            result = best.valid;
            if (result) best.restore(pr, nodes);
            break;
        }
        // The limit grows with the tree: for 8 branches, 90 changes are allowed.
        if (++changes > activeSetLimit(pr)) {
            result = false;
            break;
        }
        for (int i = 0; i <= N; i++) d[i] = nodes[i]->date - x[i];
        double alpha = 1;
        int blocking = -1;
        Kind kind = NONE;
        // Keeps the shortest step below 1. If none blocks, the full step is taken; on a tie the
        // first constraint found wins.
        auto consider = [&](double step, int node, Kind k) {
            if (step < alpha) {
                alpha = step;
                blocking = node;
                kind = k;
            }
        };
        for (int i = 0; i <= N; i++) {
            const Node *node = nodes[i];
            const int p = node->parent;
            // The gap closes when the parent moves faster than the child. With a gap of 1, d[p] =
            // 4 and d[i] = 2, they meet at step 1 / 2. Tied nodes are skipped as their gap is
            // already held.
            if (p != -1 && d[i] < d[p] && !tc(node))
                consider((x[i] - x[p] - node->minBranchLength) / (d[p] - d[i]), i, PRECEDENCE);
            if (d[i] < 0 && hasLower(node) && !lower(node))
                consider((node->lowerBound - x[i]) / d[i], i, LOWER);
            if (d[i] > 0 && hasUpper(node) && !upper(node))
                consider((node->upperBound - x[i]) / d[i], i, UPPER);
        }
        // Multipliers follow the active list entry for entry.
        int dropped = 0;
        if (remove_ne_lambda(multipliers, active, dropped)) {
            active.remove(dropped);
            if (dropped > 0) desactiveTC(nodes[dropped]);
            else desactiveLimit(nodes[-dropped]);
        }
        // The step uses d from the solution found before any constraint was dropped.
        for (int i = 0; i <= N; i++) x[i] += alpha * d[i];
        if (kind == PRECEDENCE) {
            active.push_back(blocking);
            activeTC(nodes[blocking]);
        } else if (kind == LOWER) {
            active.push_back(-blocking);
            // Set to the exact bound because the next solve takes a bounded node's date as given.
            nodes[blocking]->date = nodes[blocking]->lowerBound;
            activeLower(nodes[blocking]);
        } else if (kind == UPPER) {
            active.push_back(-blocking);
            nodes[blocking]->date = nodes[blocking]->upperBound;
            activeUpper(nodes[blocking]);
        }
        result = solve(active, multipliers);
    }
    objective();
    return result;
}

bool with_constraint_active_set(bool tryBothStarts, Pr *pr, Node **nodes) {
    // The name is overloaded, so the cast is needed to pick the version that takes a start.
    return activeSetStrategy(tryBothStarts, pr, nodes,
                             static_cast<bool (*)(Pr *, Node **, int)>(with_constraint_active_set));
}

bool with_constraint_multirates(Pr *pr, Node **nodes, bool assignGroups) {
    return multiratesAlternation(pr, nodes, assignGroups, with_constraint_active_set,
                                 with_constraint_active_set);
}

} // namespace lsd

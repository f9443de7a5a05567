// Least-squares dating on random trees of 10^3 to 10^5 tips: the closed-form solve and the
// bounded active-set solve, each against one plain preorder plus postorder pass over the same
// node array. Aim: a solve at most about ten passes, time per node flat across sizes.
#include <cstdio>
#include <random>
#include <vector>

#include "bench_timing.h"
#include "dating/records.h"
#include "dating/treeutils.h"
#include "dating/unconstrained.h"
#include "dating/variance.h"
#include "tests/dating/dating_fixtures.h"

namespace {

using BenchTree = dating_test::Tree;

// A random binary tree (internal nodes in preorder, then the tips) with dates from a clock and
// noisy branch lengths; every tip has a precise date, and with bounds one internal node in
// twenty has an interval around its clock date.
void build(BenchTree &tree, int tips, std::mt19937 &random, bool bounds) {
    dating_test::randomTree(tree, tips, random);
    std::uniform_real_distribution<double> elapsed(0.5, 5.0), noise(0.8, 1.2);
    std::vector<double> date(tree.N() + 1, 0.0);
    for (int x : lsd::preorder_polytomy_withTips(tree.pr, tree.nodes)) {
        lsd::Node *node = tree[x];
        if (x != 0) {
            date[x] = date[node->parent] + elapsed(random);
            node->branchLength = 0.01 * (date[x] - date[node->parent]) * noise(random);
        }
        if (x >= tree.inner()) {
            node->constraintType = 'p';
            node->date = date[x];
        } else if (bounds && x != 0 && random() % 20 == 0) {
            node->constraintType = 'b';
            node->lowerBound = date[x] - 0.5;
            node->upperBound = date[x] + 0.5;
            node->date = node->lowerBound; // where attaching the constraints puts it
        }
    }
    tree.pr->hasTwoDistinctDates = true;
    tree.pr->hasLowerBounds = tree.pr->hasUpperBounds = bounds;
    tree.pr->varianceParameterUsed = 0.01;
    lsd::computeVariance(tree.pr, tree.nodes);
}

double pass(BenchTree &tree) {
    double sum = 0;
    for (int x : lsd::preorder_polytomy(tree.pr, tree.nodes)) sum += tree.nodes[x]->branchLength;
    for (int x : lsd::postorder_polytomy(tree.pr, tree.nodes)) sum -= tree.nodes[x]->date;
    return sum;
}

} // namespace

int main() {
    std::mt19937 random(1);
    // The bounded solve re-solves after every change of its active list, so its cost is that
    // of a solve times the number of changes, which grows with the number of bounded nodes.
    std::printf("%8s %14s %14s %14s %10s %10s %8s\n", "tips", "pass ns/node", "solve ns/node",
                "bounded ns/nd", "solve/pass", "bound/pass", "active");
    for (int tips : {1000, 10000, 100000}) {
        BenchTree plain, bounded;
        build(plain, tips, random, false);
        build(bounded, tips, random, true);
        const int rounds = tips >= 100000 ? 5 : 20;
        volatile double sink = 0;
        const double passTime = bench_timing::fastest_of(rounds, [&](int) { sink = sink + pass(plain); });
        const double solveTime = bench_timing::fastest_of(rounds, [&](int) {
            lsd::initialize_status(plain.pr, plain.nodes);
            lsd::without_constraint(plain.pr, plain.nodes);
        });
        const double boundTime = bench_timing::fastest_of(tips >= 100000 ? 2 : rounds, [&](int) {
            lsd::without_constraint_active_set(true, bounded.pr, bounded.nodes);
        });
        const double nodes = plain.pr->branchCount + 1;
        int active = 0;
        for (int i = 0; i <= bounded.pr->branchCount; i++) active += lsd::limit(bounded.nodes[i]);
        std::printf("%8d %14.1f %14.1f %14.1f %10.2f %10.2f %8d\n", tips, 1e9 * passTime / nodes,
                    1e9 * solveTime / nodes, 1e9 * boundTime / (bounded.pr->branchCount + 1),
                    solveTime / passTime, boundTime / passTime, active);
    }
    return 0;
}

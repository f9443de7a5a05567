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

namespace {

struct BenchTree {
    lsd::Pr pr;
    lsd::Node **nodes = nullptr;
    ~BenchTree() { lsd::freeNodes(nodes, pr.branchCount + 1); }
};

// A random binary tree in the dating layout (internal nodes in preorder, then the tips), with
// dates from a clock and noisy branch lengths; every tip has a precise date.
void build(BenchTree &tree, int tips, std::mt19937 &random, bool bounds) {
    std::vector<int> parent{-1};
    std::vector<std::vector<int>> children(1);
    std::vector<int> open{0};
    while (static_cast<int>(open.size()) < tips) {
        std::uniform_int_distribution<size_t> pick(0, open.size() - 1);
        const size_t k = pick(random);
        const int x = open[k];
        for (int c = 0; c < 2; c++) {
            parent.push_back(x);
            children.push_back({});
            children[x].push_back(static_cast<int>(parent.size()) - 1);
        }
        open[k] = static_cast<int>(parent.size()) - 2;
        open.push_back(static_cast<int>(parent.size()) - 1);
    }
    const int total = static_cast<int>(parent.size());
    std::vector<int> order, stack{0}, index(total);
    while (!stack.empty()) {
        const int x = stack.back();
        stack.pop_back();
        order.push_back(x);
        for (int c : children[x]) stack.push_back(c);
    }
    int next = 0;
    for (int x : order)
        if (!children[x].empty()) index[x] = next++;
    const int inner = next;
    for (int x : order)
        if (children[x].empty()) index[x] = next++;
    tree.nodes = new lsd::Node *[total];
    std::uniform_real_distribution<double> elapsed(0.5, 5.0), noise(0.8, 1.2);
    std::vector<double> date(total, 0.0);
    for (int x : order) {
        lsd::Node *node = new lsd::Node();
        node->parent = parent[x] < 0 ? -1 : index[parent[x]];
        if (parent[x] >= 0) {
            date[x] = date[parent[x]] + elapsed(random);
            node->branchLength = 0.01 * (date[x] - date[parent[x]]) * noise(random);
        }
        if (children[x].empty()) {
            node->constraintType = 'p';
            node->date = date[x];
        } else if (bounds && parent[x] >= 0 && random() % 20 == 0) {
            node->constraintType = 'b';
            node->lowerBound = date[x] - 0.5;
            node->upperBound = date[x] + 0.5;
            node->date = node->lowerBound; // where attaching the constraints puts it
        }
        tree.nodes[index[x]] = node;
    }
    tree.pr.rooted = true;
    tree.pr.innerNodeCount = inner;
    tree.pr.branchCount = total - 1;
    tree.pr.hasTwoDistinctDates = true;
    tree.pr.hasLowerBounds = tree.pr.hasUpperBounds = bounds;
    tree.pr.varianceParameterUsed = 0.01;
    lsd::computeSuc_polytomy(&tree.pr, tree.nodes);
    lsd::computeVariance(&tree.pr, tree.nodes);
}

double pass(BenchTree &tree) {
    double sum = 0;
    for (int x : lsd::preorder_polytomy(&tree.pr, tree.nodes)) sum += tree.nodes[x]->branchLength;
    for (int x : lsd::postorder_polytomy(&tree.pr, tree.nodes)) sum -= tree.nodes[x]->date;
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
            lsd::initialize_status(&plain.pr, plain.nodes);
            lsd::without_constraint(&plain.pr, plain.nodes);
        });
        const double boundTime = bench_timing::fastest_of(rounds, [&](int) {
            lsd::without_constraint_active_set(true, &bounded.pr, bounded.nodes);
        });
        const double nodes = plain.pr.branchCount + 1;
        int active = 0;
        for (int i = 0; i <= bounded.pr.branchCount; i++) active += lsd::limit(bounded.nodes[i]);
        std::printf("%8d %14.1f %14.1f %14.1f %10.2f %10.2f %8d\n", tips, 1e9 * passTime / nodes,
                    1e9 * solveTime / nodes, 1e9 * boundTime / (bounded.pr.branchCount + 1),
                    solveTime / passTime, boundTime / passTime, active);
    }
    return 0;
}

// The tree's side of the non-reversible kernels: when they run, and the tables of the pending
// steps (a full transition matrix per child and class, a row per code at a leaf child), which
// need the model and so are made here rather than in the instruction-set units.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/kernels/phylokernelnonrev_rows.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/spinteam.h"
#include "utils/tools.h"

bool PhyloTree::usesNonrevKernels() {
    return model && (!model->isReversible() || likelihoodSettings().kernel_nonrev);
}

void PhyloTree::fillNonrevStepTables() {
    const KernelLayout layout = kernelLayout(vector_size);
    const size_t n = layout.nstates, nn = n * n, nclass = layout.nclass, block = layout.block;
    const size_t unknown = layout.unknown;
    auto leaf_children = [](const TraversalInfo &info) {
        size_t leaves = 0;
        for (Neighbor *nb : info.dad_branch->node->neighbors)
            leaves += nb->node != info.dad && nb->node->isLeaf();
        return leaves;
    };
    // Steps without the traversal's tables (buffer saving) get theirs in the tree's buffer.
    size_t own = 0;
    for (const TraversalInfo &info : traversal_steps) {
        Node *node = info.dad_branch->node;
        if (node->isLeaf() || info.child_factors)
            continue;
        own += nclass * nn * (node->degree() - 1) + leaf_children(info) * (unknown + 1) * block;
    }
    if (nonrev_step_buffer.size() < own)
        nonrev_step_buffer.resize(own);
    double *cursor = nonrev_step_buffer.data();
    // the work: a transition matrix (two real n x n products) per child and class, and the
    // leaf rows
    double work = 0.0;
    for (TraversalInfo &info : traversal_steps) {
        Node *node = info.dad_branch->node;
        if (node->isLeaf())
            continue;
        const size_t leaves = leaf_children(info);
        if (!info.child_factors) {
            info.child_factors = cursor;
            cursor += nclass * nn * (node->degree() - 1);
            info.leaf_tables = leaves ? cursor : nullptr;
            cursor += leaves * (unknown + 1) * block;
        }
        work += double(node->degree() - 1) * nclass * 2.0 * nn * n + double(leaves) * (unknown + 1) * block;
    }

    // The tables of one step: no two steps share them, so they are made on the team, each step
    // by the member that takes it first (the same values on any member).
    auto fill_step = [&](const TraversalInfo &info) {
        Node *node = info.dad_branch->node;
        if (node->isLeaf())
            return;
        std::vector<double> freq(n), matrix(nn);
        double *factor = info.child_factors, *table = info.leaf_tables;
        for (Neighbor *nb : node->neighbors) {
            if (nb->node == info.dad)
                continue;
            PhyloNeighbor *nei = static_cast<PhyloNeighbor *>(nb);
            const bool toward_root = nei->direction == TOWARD_ROOT;
            for (size_t c = 0; c < nclass; c++) {
                const int m = static_cast<int>(layout.componentOf(c)), cat = static_cast<int>(layout.categoryOf(c));
                const double t = site_rate->getRate(cat) * nei->getLength(cat);
                model_factory->computeTransMatrix(t, matrix.data(), m, -1);
                double *M = factor + c * nn;
                // a child towards the root reaches the node along the process: the transpose
                for (size_t x = 0; x < n; x++)
                    for (size_t y = 0; y < n; y++)
                        M[x * n + y] = toward_root ? matrix[y * n + x] : matrix[x * n + y];
            }
            if (nei->node->isLeaf()) {
                const bool root_leaf = rooted && nei->node == root;
                for (size_t c = 0; c < nclass; c++) {
                    const double *M = factor + c * nn;
                    if (root_leaf)
                        model->getStateFrequency(freq.data(), static_cast<int>(layout.componentOf(c)));
                    for (size_t s = 0; s <= unknown; s++) {
                        double *row = table + s * block + c * n;
                        if (root_leaf) {
                            // the root's code is unknown: every row is its frequencies
                            std::copy(freq.begin(), freq.end(), row);
                            continue;
                        }
                        if (s == unknown) {
                            std::fill(row, row + n, 1.0);
                            continue;
                        }
                        nonrev_tip_row(M, tip_state_lh + s * n, n, row);
                    }
                }
                table += (unknown + 1) * block;
            }
            factor += nclass * nn;
        }
    };
    const size_t steps = traversal_steps.size();
    std::atomic<size_t> next{0};
    const int team = team_clock.team(num_threads, thread_work_threshold, work);
    const double start = omp_get_wtime();
    SpinTeam::shared().run(team, [&](int, int) {
        for (size_t step = next.fetch_add(1); step < steps; step = next.fetch_add(1))
            fill_step(traversal_steps[step]);
    });
    team_clock.record(team, work, omp_get_wtime() - start);
}

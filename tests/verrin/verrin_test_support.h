// Helpers shared by the library's tests: a verbosity scope, reading an alignment from text
// and exact transition matrices for pruning oracles.
#ifndef MORVANE_TESTS_VERRIN_TEST_SUPPORT_H
#define MORVANE_TESTS_VERRIN_TEST_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/simulated_alignment.h"
#include "verrin/alignment/alignment.h"
#include "verrin/model/model.h"
#include "verrin/tree/tree.h"
#include "verrin/utils/tools.h"

namespace verrin {
namespace test_support {

struct VerboseScope {
    int saved = verbose_mode;
    explicit VerboseScope(int level) { verbose_mode = level; }
    ~VerboseScope() { verbose_mode = saved; }
};

inline Alignment read_text(const std::string &text) {
    std::istringstream in(text);
    return Alignment(in, "", Alignment::IN_AUTO, SeqRegion::SEQ_AUTO);
}

// Samples a few differences apart (branches near 1 / nsites), from a fixed simulation.
inline std::string simulated_phylip(int ntaxa, int nsites, uint64_t seed) {
    simulated::SimulationSpec spec;
    spec.ntaxa = ntaxa;
    spec.nsites = nsites;
    spec.seed = seed;
    spec.mean_branch_length = 1.0 / nsites;
    spec.min_branch_length = 0.1 / nsites;
    return simulated::simulateAlignment(spec).phylip();
}

// A GTR tree placed on a simulated set, quiet while it lives.
struct PlacedSimulation {
    VerboseScope quiet{VB_QUIET};
    Alignment aln;
    Model model;
    Tree tree;
    std::ostringstream log;
    PlacedSimulation(int ntaxa, int nsites, uint64_t seed)
        : aln(read_text(simulated_phylip(ntaxa, nsites, seed))), model(ModelBase::GTR, aln.seq_type),
          tree(&aln, &model, "", false, nullptr) {
        tree.doPlacement(log);
    }
};

// exp(tQ) of a 4-state model by its Taylor series (t q is small in the tests, so 40 terms
// are exact to rounding).
inline std::vector<double> transition_matrix(const ModelBase &m, double t) {
    std::vector<double> result(16, 0), term(16, 0), next(16);
    for (int i = 0; i < 4; ++i) result[i * 4 + i] = term[i * 4 + i] = 1;
    for (int k = 1; k < 40; ++k) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double sum = 0;
                for (int l = 0; l < 4; ++l) sum += term[i * 4 + l] * m.mutation_mat[l * 4 + j];
                next[i * 4 + j] = sum * t / k;
            }
        term = next;
        for (int i = 0; i < 16; ++i) result[i] += term[i];
    }
    return result;
}

// Plain pruning of a 4-state tree over every site with exact transition matrices; squares_out
// receives the sum over branches of (q t)^2, q the largest exit rate.
inline double dense_tree_lh(const Tree &tree, const Alignment &aln, const ModelBase &m,
                            double *squares_out = nullptr) {
    const PositionType L = static_cast<PositionType>(aln.ref_seq.size());
    std::vector<std::vector<StateType>> states(aln.data.size(), aln.ref_seq);
    for (size_t i = 0; i < aln.data.size(); ++i)
        for (const Mutation &mutation : aln.data[i]) states[i][mutation.position] = mutation.type;
    double q = 0, squares = 0;
    for (int i = 0; i < 4; ++i) q = std::max(q, -m.mutation_mat[i * 5]);
    std::vector<std::vector<double>> P(tree.nodes.size());
    for (size_t n = 0; n < tree.nodes.size(); ++n) {
        const double t = std::max(tree.nodes[n].getUpperLength(), 0.0);
        P[n] = transition_matrix(m, t);
        if (n != tree.root_vector_index) squares += (q * t) * (q * t);
    }
    if (squares_out) *squares_out = squares;
    double total = 0;
    for (PositionType site = 0; site < L; ++site) {
        std::function<std::vector<double>(NumSeqsType)> below = [&](NumSeqsType n) {
            const PhyloNode &node = tree.nodes[n];
            std::vector<double> partial(4, 1);
            if (!node.isInternal()) {
                partial.assign(4, 0);
                partial[states[node.getSeqNameIndex()][site]] = 1;
                return partial;
            }
            for (MiniIndex side : {LEFT, RIGHT}) {
                const NumSeqsType c = node.getNeighborIndex(side).getVectorIndex();
                const std::vector<double> child = below(c);
                for (int x = 0; x < 4; ++x) {
                    double sum = 0;
                    for (int y = 0; y < 4; ++y) sum += P[c][x * 4 + y] * child[y];
                    partial[x] *= sum;
                }
            }
            return partial;
        };
        const std::vector<double> root = below(tree.root_vector_index);
        double site_lh = 0;
        for (int x = 0; x < 4; ++x) site_lh += m.root_freqs[x] * root[x];
        total += std::log(site_lh);
    }
    return total;
}

} // namespace test_support
} // namespace verrin

#endif

// Alignments simulated by the program's own simulator, for tests that need data from a known
// model: the states of every leaf after one simulation of the settings' tree and model.
#ifndef MORVANE_TESTS_TOOLS_KELVAR_SIMULATION_H
#define MORVANE_TESTS_TOOLS_KELVAR_SIMULATION_H

#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "main/kelvar.h"
#include "simulator/kelvarsettings.h"
#include "simulator/kelvarulator.h"
#include "tests/tools/gamma_categories.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/node.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace kelvar_simulation {

typedef std::map<std::string, std::vector<uint16_t>> LeafStates;

inline void collect_leaf_states(Node *node, Node *dad, LeafStates &states) {
    if (node->isLeaf() && node->name != ROOT_NAME)
        states[node->name] = node->sequence->sequence_chunks[0];
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            collect_leaf_states(nei->node, node, states);
}

// Settings of a quiet simulation of the given tree (written to a temporary file) and model
// with a fixed seed; the command line names the tree and the model.
inline Params &settings(const std::string &newick, const std::string &model, int length, int seed) {
    Params &params = Params::getInstance();
    params.setDefaults();
    verbose_mode = 0;
    static std::string tree_path;
    tree_path = ::testing::TempDir() + "kelvar_sim_tree.nwk";
    std::ofstream(tree_path) << newick << "\n";
    params.user_file = &tree_path[0];
    params.model_name = model;
    params.kelvar = true;
    params.kelvar_sequence_length = length;
    params.num_threads = 1;
    params.command_line = "morvane --kelvar x -t " + tree_path + " -m " + model + " ";
    if (randstream)
        finish_random();
    init_random(seed);
    return params;
}

// Mean rates of the K equal-weight categories of a Gamma distribution with shape a and mean 1.
inline std::vector<double> discrete_gamma_mean_rates(double a, int k_count) {
    return simulated::gammaCategoryMeans(a, k_count);
}

// A random binary tree on n taxa T0, T1, ... with lengths uniform in [min_length, max_length)
// (exactly 0 for one branch in zero_one_in when that is positive), inner nodes named I0, I1,
// ... when name_inner is set.
inline std::string random_newick(std::mt19937 &engine, int n, double min_length, double max_length, int zero_one_in,
                                 bool name_inner) {
    std::vector<std::string> parts;
    for (int i = 0; i < n; i++)
        parts.push_back("T" + std::to_string(i));
    std::uniform_real_distribution<double> length(min_length, max_length);
    int inner = 0;
    auto with_length = [&](const std::string &part) {
        bool zero = zero_one_in > 0 && std::uniform_int_distribution<int>(0, zero_one_in - 1)(engine) == 0;
        std::ostringstream out;
        out << part << ":" << (zero ? 0.0 : length(engine));
        return out.str();
    };
    while (parts.size() > 3) {
        std::shuffle(parts.begin(), parts.end(), engine);
        std::string joined = "(" + with_length(parts[0]) + "," + with_length(parts[1]) + ")";
        if (name_inner)
            joined += "I" + std::to_string(inner++);
        parts.erase(parts.begin(), parts.begin() + 2);
        parts.push_back(joined);
    }
    std::string newick = "(";
    for (size_t i = 0; i < parts.size(); i++)
        newick += (i ? "," : "") + with_length(parts[i]);
    return newick + ");";
}

// Upper-tail probability of Pearson's statistic of observed against expected counts, the
// cells expected below 5 pooled into one (cells expected at 0 are left out).
template <typename Count>
double pooled_chi_square_p(const std::vector<Count> &observed, const std::vector<double> &expected) {
    double chi2 = 0, pooled_expected = 0, pooled_observed = 0;
    int cells = 0;
    for (size_t k = 0; k < expected.size(); k++) {
        double e = expected[k];
        if (e <= 0)
            continue;
        if (e < 5) {
            pooled_expected += e;
            pooled_observed += observed[k];
            continue;
        }
        chi2 += (observed[k] - e) * (observed[k] - e) / e;
        cells++;
    }
    if (pooled_expected > 0) {
        chi2 += (pooled_observed - pooled_expected) * (pooled_observed - pooled_expected) / pooled_expected;
        cells++;
    }
    boost::math::chi_squared distribution(cells - 1);
    return boost::math::cdf(boost::math::complement(distribution, chi2));
}

// The run settings of the last simulator built by build(), taken from the program's record
// when it was built, as the driver takes them; they outlive the simulator so that a test can
// read what the run derived.
inline KelvarSettings &run_settings() {
    static KelvarSettings settings;
    return settings;
}

// A simulator from the tree file and model of params, with run settings taken from params
// now; one simulator (with its rate variants) at a time.
inline Kelvarulator *build(Params &params) {
    run_settings() = KelvarSettings::fromParams(params);
    return new Kelvarulator(run_settings(), &params, -1, 1.0);
}

// One simulation with the settings (tree file, model, length and seed set by the caller);
// the simulator's console is swallowed.
inline LeafStates simulate(Params &params) {
    testing::internal::CaptureStdout();
    std::unique_ptr<Kelvarulator> simulator(build(params));
    Kelvarulator *pointer = simulator.get();
    std::vector<uint16_t> root;
    generatePartitionAlignmentFromSingleSimulator(pointer, root, "");
    LeafStates states;
    collect_leaf_states(simulator->tree->root, nullptr, states);
    testing::internal::GetCapturedStdout();
    delete simulator->tree->aln;
    delete simulator->tree;
    return states;
}

} // namespace kelvar_simulation

#endif

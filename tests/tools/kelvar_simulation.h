// Alignments simulated by the program's own simulator, for tests that need data from a known
// model: the states of every leaf after one simulation of the settings' tree and model.
#ifndef MORVANE_TESTS_TOOLS_KELVAR_SIMULATION_H
#define MORVANE_TESTS_TOOLS_KELVAR_SIMULATION_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "main/kelvar.h"
#include "simulator/kelvarulator.h"
#include "tree/morvanetree.h"
#include "tree/node.h"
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

// One simulation with the settings (tree file, model, length and seed set by the caller);
// the simulator's console is swallowed.
inline LeafStates simulate(Params &params) {
    testing::internal::CaptureStdout();
    std::unique_ptr<Kelvarulator> simulator(new Kelvarulator(&params, -1, 1.0));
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

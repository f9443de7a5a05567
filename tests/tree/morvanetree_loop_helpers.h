// Helpers of the whole-search tests: quiet settings of a search from parsimony start trees and
// a run of one reconstruction with its console output captured.
#ifndef MORVANE_TESTS_TREE_MORVANETREE_LOOP_HELPERS_H
#define MORVANE_TESTS_TREE_MORVANETREE_LOOP_HELPERS_H

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/tree/morvanetree_fixtures.h"
#include "tests/tree/morvanetree_run.h"

namespace morvanetree_test {

using morvanetree_run::reconstruct;
using morvanetree_run::RunResult;

// Quiet settings of a search from parsimony start trees.
inline Params &loopSettings(int seed, int init_trees = 10) {
    Params &params = searchSettings(seed);
    params.start_tree = 1;
    params.numInitTrees = init_trees;
    params.num_top_init_trees = 5;
    params.checkpoint_dump_interval = 0;
    return params;
}

inline RunResult quietRun(Alignment *aln, const std::string &model, const std::string &checkpoint = "",
                   std::string *output = nullptr) {
    // the console's number format as a run has it after reading the alignment
    std::cout.unsetf(std::ios::floatfield);
    std::cout.precision(3);
    testing::internal::CaptureStdout();
    RunResult r = reconstruct(aln, model, modelsBlock(), checkpoint);
    std::string out = testing::internal::GetCapturedStdout();
    if (output)
        *output = out;
    return r;
}

} // namespace morvanetree_test

#endif

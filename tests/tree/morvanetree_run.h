// One tree reconstruction driven the way the analysis pipeline drives it: restore from the
// checkpoint file when there is one, settings, model, initial tree, model fit, the initial tree
// into the pool, the search, the result tree. Used by the whole-search tests and the benchmark.
#ifndef MORVANE_TESTS_TREE_MORVANETREE_RUN_H
#define MORVANE_TESTS_TREE_MORVANETREE_RUN_H

#include <memory>
#include <string>

#include "model/modelsdefinition.h"
#include "tree/search/morvanetree.h"
#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace morvanetree_run {

struct RunResult {
    double best_score;
    std::string best_tree; // taxon ids, as the pool keeps it
    int iterations;
};

// The search of one reconstruction by the given tree, bound to aln, with the checkpoint
// attached: restore, initial tree, settings, model, storage, model fit, the initial tree into
// the pool, the search. Returns the best score.
inline double searchWithTree(MorvaneTree &tree, Alignment *aln, const std::string &model, ModelsBlock *models,
                             Checkpoint &checkpoint) {
    Params &params = Params::getInstance();
    tree.setParams(&params);
    tree.setCheckpoint(&checkpoint);
    tree.restoreCheckpoint();
    // start of the reconstruction: the initial tree
    if (params.start_tree == 2 || params.start_tree == 3)
        tree.initializeELL(params);
    tree.computeInitialTree(static_cast<LikelihoodKernel>(params.lk_kernel), nullptr);
    // set-up: settings, model, storage
    tree.initSettings(params);
    tree.initializeModel(params, model, models);
    tree.setAlignment(aln);
    tree.initializeAllPartialLh();
    tree.curScore = tree.computeLikelihood();
    tree.ensureModelParametersAreSet(-1);
    if (!checkpoint.getBool("finishedCandidateSet"))
        tree.addTreeToCandidateSet(tree.getTreeString(), tree.curScore, false, 0);
    return tree.doTreeSearch();
}

// A checkpoint that is saved at every chance; with a file name it goes there and is read
// from there first.
inline void openCheckpoint(Checkpoint &checkpoint, const std::string &checkpoint_file) {
    checkpoint.setDumpInterval(0);
    if (!checkpoint_file.empty()) {
        checkpoint.setFileName(checkpoint_file);
        checkpoint.load();
    }
}

// Runs one reconstruction of aln under the model with the current settings. With a
// checkpoint file name the state goes there after every iteration and a run finds it again.
inline RunResult reconstruct(Alignment *aln, const std::string &model, ModelsBlock *models,
                             const std::string &checkpoint_file = "") {
    Checkpoint checkpoint;
    openCheckpoint(checkpoint, checkpoint_file);
    std::unique_ptr<MorvaneTree> tree(new MorvaneTree(aln));
    RunResult result;
    result.best_score = searchWithTree(*tree, aln, model, models, checkpoint);
    result.best_tree = tree->getBestTrees(1)[0];
    result.iterations = tree->stop_rule.curIteration;
    tree->printResultTree();
    return result;
}

} // namespace morvanetree_run

#endif

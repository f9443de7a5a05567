// One tree reconstruction driven the way the analysis pipeline drives it: restore from the
// checkpoint file when there is one, settings, model, initial tree, model fit, the initial tree
// into the pool, the search, the result tree. Used by the whole-search tests and the benchmark.
#ifndef MORVANE_TESTS_TREE_MORVANETREE_RUN_H
#define MORVANE_TESTS_TREE_MORVANETREE_RUN_H

#include <memory>
#include <string>

#include "model/modelsdefinition.h"
#include "tree/morvanetree.h"
#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace morvanetree_run {

struct RunResult {
    double best_score;
    std::string best_tree; // taxon ids, as the pool keeps it
    int iterations;
};

// Runs one reconstruction of aln under the model with the current settings. With a
// checkpoint file name the state goes there after every iteration and a run finds it again.
inline RunResult reconstruct(Alignment *aln, const std::string &model, ModelsBlock *models,
                             const std::string &checkpoint_file = "") {
    Params &params = Params::getInstance();
    Checkpoint checkpoint;
    checkpoint.setDumpInterval(0);
    if (!checkpoint_file.empty()) {
        checkpoint.setFileName(checkpoint_file);
        checkpoint.load();
    }
    std::unique_ptr<MorvaneTree> tree(new MorvaneTree(aln));
    tree->setParams(&params);
    tree->setCheckpoint(&checkpoint);
    tree->restoreCheckpoint();
    // start of the reconstruction: the initial tree
    if (params.start_tree == 2 || params.start_tree == 3)
        tree->initializeELL(params);
    tree->computeInitialTree(static_cast<LikelihoodKernel>(params.lk_kernel), nullptr);
    // set-up: settings, model, storage
    tree->initSettings(params);
    tree->initializeModel(params, model, models);
    tree->setAlignment(aln);
    tree->initializeAllPartialLh();
    tree->curScore = tree->computeLikelihood();
    tree->ensureModelParametersAreSet(-1);
    if (!checkpoint.getBool("finishedCandidateSet"))
        tree->addTreeToCandidateSet(tree->getTreeString(), tree->curScore, false, 0);
    RunResult result;
    result.best_score = tree->doTreeSearch();
    result.best_tree = tree->getBestTrees(1)[0];
    result.iterations = tree->stop_rule.curIteration;
    tree->printResultTree();
    return result;
}

} // namespace morvanetree_run

#endif

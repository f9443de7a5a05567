// One maximum-likelihood tree reconstruction on a prepared tree object, in three stages along
// its own seams: the set-up with the memory check, the initial tree with the model fit, the
// maximum-likelihood distances and the search, and (on the master process only) the final model
// fit with the assessments the options ask for, ending with the tree file.
#include <functional>
#include <omp.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/superalignment.h"
#include "main/mcmctree.h"
#include "main/commands.h"
#include "main/phyloanalysis.h"
#include "main/selection/phylotesting.h"
#include "main/assessment/whtest.h"
#include "model/modelfactory.h"
#include "model/modelmixture.h"
#include "model/modelsdefinition.h"
#include "model/rateheterogeneity.h"
#include "nclextra/modelsblock.h"
#include "starttree/starttree.h"
#include "tree/search/morvanetree.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/plain/mtreeset.h"
#include "utils/banner.h"
#include "utils/morvaneerror.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

// Analyses of later subsystems that a reconstruction reaches.
int treeMixtureParameterCount(MorvaneTree &tree);
double treeMixtureTolerance(const Params &params, MorvaneTree &tree);
void evaluateRootPositionTrees(Params &params, MorvaneTree &tree, IntVector &branch_ids,
                               const std::string &trees_file, const std::string &table_file);

namespace {

// PREFIX.UB.NNI.main, one tab-separated line: taxa, sites, the -upFrac fraction, the evaluated
// and the skipped upper-bound NNIs, and the best log-likelihood. The likelihood tree has no
// upper-bound NNI test, so it never counts one: both counts are 0.
void writeUpperBoundNNIStatistics(Params &params, MorvaneTree &tree) {
    const int evaluated_nnis = 0, skipped_nnis = 0;
    const std::string file_name = std::string(params.out_prefix) + ".UB.NNI.main";
    write_output_file(file_name, [&](std::ostream &out) {
        out << tree.aln->getNSeq() << "\t" << tree.getAlnNSite() << "\t" << params.upper_bound_frac << "\t"
            << evaluated_nnis << "\t" << skipped_nnis << "\t" << tree.getBestScore() << std::endl;
    });
}

// Separate topologies: every partition tree starts its own candidate set with its start tree.
void addPartitionTreesToCandidateSets(MorvaneTree &tree) {
    const int rank = MPIHelper::getInstance().getProcessID();
    for (PhyloTree *part : static_cast<PhyloSuperTree &>(tree)) {
        auto *search = static_cast<MorvaneTree *>(part);
        search->addTreeToCandidateSet(search->getTreeString(), search->curScore, false, rank);
    }
}

// ------------------------------------------------------------------ small settings

// 0 when the machine's own physical memory applies.
unsigned long long physical_memory_override = 0;

std::string output_prefix(const Params &params) { return params.out_prefix ? params.out_prefix : ""; }

// The important-quartet perturbation is the perturbation of the earlier search algorithm.
bool important_quartet_perturbation(const Params &params) { return params.orl_mode; }

const char *resampling_name(const Params &params) { return params.jackknife_prop != 0.0 ? "jackknife" : "bootstrap"; }

bool start_tree_uses_library(const Params &params) { return params.start_tree == 2 || params.start_tree == 3; }

bool has_topology(MorvaneTree &tree) { return tree.root != nullptr && tree.leafNum > 0; }

// What the middle stage hands to the last one.
struct SearchOutcome {
    double *pattern_lh = nullptr; // one log-likelihood per pattern, freed by the last stage
    double cpu_seconds = 0.0;
    double wall_seconds = 0.0;
};

// ------------------------------------------------------------------ set-up

// Absent states are taken out of the Markov process; for partitions each one separately.
void removeAbsentStates(MorvaneTree &tree) {
    int absent = 0;
    if (tree.isSuperTree()) {
        SuperAlignment *super = dynamic_cast<SuperAlignment *>(tree.aln);
        ASSERT(super && "a partitioned tree holds a partitioned alignment");
        for (Alignment *part : super->partitions)
            absent += part->checkAbsentStates("partition " + part->name);
    } else {
        absent = tree.aln->checkAbsentStates("alignment");
    }
    if (absent > 0)
        std::cout << "NOTE: " << absent
                  << " states (see above) are not present and thus removed from Markov process to prevent numerical "
                     "problems"
                  << std::endl;
}

// A heterotachy model needs one branch length per rate class: the tree object is replaced by
// such a tree holding the same topology, lengths and bookkeeping, including the identical
// sequences set aside, so that they can be put back at the end of the analysis.
void convertToMixlenTree(Params &params, MorvaneTree *&tree) {
    if (tree->isTreeMix())
        outError("Tree-mixture model does not work with rate mixture");
    MorvaneTree *mixlen = new_mixlen_tree(tree->aln, 0);
    mixlen->setCheckpoint(tree->getCheckpoint());
    if (!tree->constraintTree.empty())
        mixlen->constraintTree.readConstraint(tree->constraintTree);
    mixlen->removed_seq_names = tree->removed_seq_names;
    mixlen->twin_seq_names = tree->twin_seq_names;
    if (start_tree_uses_library(params))
        mixlen->initializeELL(params);
    mixlen->setParams(&params);
    mixlen->copyPhyloTree(tree);
    delete tree;
    tree = mixlen;
}

int freeParameterCount(Params &params, MorvaneTree &tree) {
    if (tree.isTreeMix())
        return treeMixtureParameterCount(tree);
    return tree.getModelFactory()->getNParameters(params.fixed_branch_length);
}

// Steps of the set-up before the memory check.
void setUpReconstruction(Params &params, MorvaneTree *&tree) {
    removeAbsentStates(*tree);
    if (start_tree_uses_library(params) && !tree->isInitializedELL() && !tree->isSuperTreeUnlinked())
        tree->initializeELL(params);
    // The user's distance file was read and checked before the model work; its matrix is still
    // the tree's, and reading it again would only repeat the report.
    if ((params.start_tree == 0 || important_quartet_perturbation(params) || params.least_square_branch ||
         params.dist_file) &&
        !has_topology(*tree) && !holds_user_distances(params, *tree))
        computeInitialDist(params, *tree);
    tree->setParams(&params);
    std::unique_ptr<ModelsBlock> models_block(readModelsDefinition(params));
    initializeParams(params, *tree);
    if (posRateHeterotachy(tree->aln->model_name) != std::string::npos && !tree->isMixlen())
        convertToMixlenTree(params, tree);
    if (!params.ml_nj_only)
        tree->setRootNode(params.root);
    tree->restoreCheckpoint();
    if (params.online_bootstrap && params.gbo_replicates > 0)
        std::cout << "Generating " << params.gbo_replicates << " samples for ultrafast " << resampling_name(params)
                  << " (seed: " << params.ran_seed << ")..." << std::endl;
    tree->initSettings(params);
    if (!tree->getModelFactory())
        tree->initializeModel(params, tree->aln->model_name, models_block.get());
    if (tree->getRate()->isHeterotachy())
        ASSERT(tree->isMixlen() && "Heterotachy tree not properly created");
    // the tree of a reversible model has no root, and every rooting would have the same
    // likelihood: said before the search rather than failing on the missing trees after it
    if (params.root_test && tree->getModelFactory()->isReversible()) {
        outWarning("Ignore '--root-test' flag since the tree of the reversible model " + tree->getModelName() +
                   " is unrooted: every root position has the same likelihood. To test root positions, please "
                   "use a non-reversible model");
        params.root_test = false;
    }
    models_block.reset();
    std::cout << std::endl;
    if (verbose_mode >= VB_MED) {
        std::cout << "ML-TREE SEARCH START WITH THE FOLLOWING PARAMETERS:" << std::endl;
        printAnalysisInfo(freeParameterCount(params, *tree), *tree, params);
    }
}

// ------------------------------------------------------------------ initial tree and search

// Likelihood mapping over the -lmap quartets (0: all of them).
void runLikelihoodMapping(Params &params, MorvaneTree &tree) {
    std::cout << std::endl
              << "Performing likelihood mapping with "
              << (params.lmap_num_quartets > 0 ? std::to_string(params.lmap_num_quartets) : std::string("all"))
              << " quartets..." << std::endl;
    const double begin = getCPUTime();
    tree.doLikelihoodMapping();
    std::cout << "Likelihood mapping needed " << getCPUTime() - begin << " seconds" << std::endl << std::endl;
}

// A random start tree of the kind given with -t RANDOM (Yule-Harding when none was given),
// with lengths from one parsimony pass and -bl-eval passes of optimisation.
std::string randomStartTree(Params &params, MorvaneTree &tree) {
    if (params.tree_gen == TREE_GEN_NONE) {
        std::cout << "Generate random initial Yule-Harding tree..." << std::endl;
        tree.generateRandomTree(YULE_HARDING);
    } else {
        tree.generateRandomTree(static_cast<TreeGenType>(params.tree_gen));
    }
    tree.wrapperFixNegativeBranch(true);
    tree.initializeAllPartialLh();
    std::string text = tree.optimizeBranches(params.bl_num_eval);
    std::cout << "Log-likelihood of random tree: " << tree.curScore << std::endl;
    return text;
}

// The distance-tree builder's name as the log-likelihood line prints it.
std::string distanceTreeBuilderName(const Params &params) {
    return params.start_tree_subtype_name.empty() ? StartTree::Factory::getNameOfDefaultTreeBuilder()
                                                  : params.start_tree_subtype_name;
}

// Maximum-likelihood distances under the fitted model and, unless the start tree is the
// user's or random, the distance tree, fitted and offered to the candidate set.
void distanceTreeFromMLDistances(Params &params, MorvaneTree &tree, double tolerance, std::string &init_tree) {
    computeMLDist(params, tree, omp_get_wtime(), getCPUTime());
    if (!params.user_file && params.start_tree != 3) {
        if (!params.ml_nj_only) {
            tree.curScore = -DBL_MAX;
            if (tree.hasLikelihoodStorage())
                tree.initializeAllPartialLh();
        }
        const double begin_wall = omp_get_wtime();
        tree.computeBioNJ(params);
        if (verbose_mode >= VB_MED)
            std::cout << "Wall-clock time spent creating initial tree was " << omp_get_wtime() - begin_wall
                      << " seconds" << std::endl;
        if (params.ml_nj_only) {
            tree.initializeAllPartialPars();
            tree.parameterChanged(ModelChange::Topology);
            tree.wrapperFixNegativeBranch(tree.isSuperTree());
            std::cout << "Number of threads is " << tree.ensureNumberOfThreadsIsSet(&params) << std::endl;
            init_tree = tree.ensureModelParametersAreSet(tolerance);
        } else {
            tree.wrapperFixNegativeBranch(tree.isSuperTree());
            tree.initializeAllPartialLh();
            if (params.start_tree == 0)
                init_tree = tree.optimizeModelParameters(params.min_iterations == 0, tolerance);
            else
                init_tree = tree.optimizeBranches(100);
        }
        std::cout << "Log-likelihood of " << distanceTreeBuilderName(params) << " tree: " << tree.curScore
                  << std::endl;
        tree.candidateTrees.update(init_tree, tree.curScore);
    }
    if ((params.user_file || params.start_tree == 3) && !params.dist_file) {
        const double begin_wall = omp_get_wtime();
        tree.printDistanceFile();
        if (verbose_mode >= VB_MED) {
#pragma omp critical(io)
            std::cout << "Time taken to write distance file ( " << tree.getDistanceFileWritten()
                      << ") : " << omp_get_wtime() - begin_wall << " seconds " << std::endl;
        }
    }
}

void runSPRSearch(MorvaneTree &tree) {
    std::cout << "Doing SPR Search" << std::endl;
    std::cout << "Start tree.optimizeSPR()" << std::endl;
    const double spr_score = tree.optimizeSPR();
    std::cout << "Finish tree.optimizeSPR()" << std::endl;
    if (tree.curScore >= spr_score)
        std::cout << "SPR search did not found any better tree" << std::endl;
}

SearchOutcome searchTree(Params &params, MorvaneTree &tree, double tolerance) {
    MPIHelper &mpi = MPIHelper::getInstance();
    Checkpoint *checkpoint = tree.getCheckpoint();
    std::string init_tree;
    bool finished_init_tree = false;
    if (!params.ml_nj_only) {
        tree.ensureNumberOfThreadsIsSet(&params);
        tree.initializeAllPartialLh();
        if (tree.getRateName().find("+I+G") != std::string::npos) {
            if (params.alpha_invar_file)
                computeLoglFromUserInputGAMMAInvar(params, tree);
            else if (params.eai_switch)
                exhaustiveSearchGAMMAInvar(params, tree);
        }
        tree.parameterChanged(ModelChange::Everything);
        if (!params.alpha_invar_file && !params.eai_switch) {
            std::unique_ptr<ModelsBlock> models_block(readModelsDefinition(params));
            fitRunModelFromStarts(params, tree, models_block.get(), tolerance);
        }
        init_tree = tree.ensureModelParametersAreSet(tolerance);
        if (params.lmap_num_quartets >= 0)
            runLikelihoodMapping(params, tree);
        finished_init_tree = checkpoint->getBool("finishedInitTree");
        if (params.start_tree == 3 && !finished_init_tree)
            init_tree = randomStartTree(params, tree);
        // before the start tree is written: a start tree the search refuses leaves no
        // .treefile behind
        decideMLDistances(params, tree);
        if (!finished_init_tree) {
            tree.addTreeToCandidateSet(init_tree, tree.curScore, false, mpi.getProcessID());
            tree.printResultTree();
            tree.intermediateTrees.update(init_tree, tree.curScore);
            if (tree.isSuperTreeUnlinked())
                addPartitionTreesToCandidateSets(tree);
        }
        std::cout << "Wrote distance file to... " << tree.getDistanceFileWritten() << std::endl;
    }
    const bool wants_ml_distances = (!params.dist_file && params.compute_jc_dist) || params.least_square_branch;
    if (params.ml_nj_only || (mpi.isMaster() && !checkpoint->getBool("finishedCandidateSet") &&
                              !finished_init_tree && wants_ml_distances))
        distanceTreeFromMLDistances(params, tree, tolerance, init_tree);

    SearchOutcome outcome;
    const double begin_cpu = getCPUTime();
    const double begin_wall = omp_get_wtime();
    if (params.least_square_nni) {
        // Least-squares NNI scores moves by the pairwise distances: a run that has computed
        // none so far (a user tree, a random or parsimony start, -djc) takes the ML distances
        // under the fitted model, as the distance start tree would have.
        if (!tree.dist_matrix)
            computeMLDist(params, tree, omp_get_wtime(), getCPUTime());
        tree.computeSubtreeDists();
    }
    if (params.model_name == "WHTEST") {
        std::cout << std::endl << "Testing model homogeneity by the WH test..." << std::endl;
        WHTest(params, tree);
    }
    // padded as the kernels' per-pattern arrays are, so no writer can run past its end
    outcome.pattern_lh = new double[get_safe_upper_limit(tree.getAlnNPattern())]();
    double *saved_dist_matrix = tree.dist_matrix;
    std::vector<Node *> pruned_taxa;
    std::vector<std::string> linked_name;
    pruneTaxa(params, tree, outcome.pattern_lh, pruned_taxa, linked_name);
    if (params.min_iterations <= 0 || params.quad_programming) {
        tree.candidateTrees.saveCheckpoint();
        if (params.quad_programming)
            runSPRSearch(tree);
    } else {
        Alignment *alignment = tree.aln;
        tree.doTreeSearch();
        tree.setAlignment(alignment);
    }
    if (!pruned_taxa.empty())
        restoreTaxa(&tree, saved_dist_matrix, pruned_taxa, linked_name);
    outcome.cpu_seconds = getCPUTime() - begin_cpu;
    outcome.wall_seconds = omp_get_wtime() - begin_wall;
    if (!mpi.isMaster()) {
        delete[] outcome.pattern_lh;
        outcome.pattern_lh = nullptr;
    }
    return outcome;
}

// ------------------------------------------------------------------ final optimisation and assessments

void finalModelOptimization(Params &params, MorvaneTree &tree) {
    Checkpoint *checkpoint = tree.getCheckpoint();
    if (verbose_mode >= VB_MED && params.snni) {
        std::cout << "Log-likelihoods of " << params.popSize << " best candidate trees: " << std::endl;
        tree.printBestScores();
        std::cout << std::endl;
    }
    tree.readTreeString(tree.getBestTrees(0)[0]);
    tree.initializeAllPartialLh();
    tree.parameterChanged(ModelChange::Topology);
    std::cout << "--------------------------------------------------------------------" << std::endl;
    std::cout << "|                    FINALIZING TREE SEARCH                        |" << std::endl;
    std::cout << "--------------------------------------------------------------------" << std::endl;
    if (checkpoint->getBool("finishedModelFinal")) {
        tree.curScore = tree.evaluateTree();
        std::cout << "CHECKPOINT: Final model parameters restored" << std::endl;
        return;
    }
    std::cout << "Performs final model parameters optimization" << std::endl;
    // The search settings are off for this fit only: a later independent run searches with
    // the settings the user gave, as the first one did.
    const bool tabu_search = params.tabu_search;
    const bool fss_switch = params.fss_switch;
    params.tabu_search = false;
    params.fss_switch = false;
    std::string text = tree.optimizeModelParameters(true, -1);
    {
        std::unique_ptr<ModelsBlock> models_block(readModelsDefinition(params));
        if (fitFinalModelFromStarts(params, tree, models_block.get()))
            text = tree.getTreeString();
    }
    params.tabu_search = tabu_search;
    params.fss_switch = fss_switch;
    if (tree.isMixlen()) {
        // The entry of this topology holds lengths paired with the classes of an earlier
        // model: the final fit replaces it, so that the tree read back below is the one fitted.
        tree.candidateTrees.replace(text, tree.curScore);
    } else {
        tree.addTreeToCandidateSet(text, tree.curScore, false, MPIHelper::getInstance().getProcessID());
    }
    checkpoint->putBool("finishedModelFinal", true);
    tree.saveCheckpoint();
    // the fitted parameters go with the final tree: a run resumed after this point scores the
    // tree under them instead of the search's last fit
    tree.getModelFactory()->saveCheckpoint();
    // on disk at once, whatever the dump interval: a run stopped during the assessments that
    // follow (user-tree tests, branch tests) resumes from the final tree, not from the search
    checkpoint->dump(true);
    // The run goes on from the final tree as stored, as a resumed run does: lengths the text
    // rounds (those of partition trees, from which a whole tree takes its lengths) are then
    // the same in both.
    tree.readTreeString(tree.getBestTrees(0)[0]);
    tree.initializeAllPartialLh();
    tree.parameterChanged(ModelChange::Topology);
    tree.curScore = tree.evaluateTree();
}

bool branchTestsAsked(const Params &params) {
    return params.aLRT_replicates > 0 || params.localbp_replicates > 0 || params.aLRT_test || params.aBayes_test;
}

void runBranchTests(Params &params, MorvaneTree &tree, double *pattern_lh) {
    const double begin_wall = omp_get_wtime();
    params.aLRT_replicates = std::max(params.aLRT_replicates, params.localbp_replicates);
    std::cout << std::endl;
    if (params.aLRT_replicates > 0)
        std::cout << "Testing tree branches by SH-like aLRT with " << params.aLRT_replicates << " replicates..."
                  << std::endl;
    if (params.localbp_replicates > 0)
        std::cout << "Testing tree branches by local-BP test with " << params.localbp_replicates << " replicates..."
                  << std::endl;
    if (params.aLRT_test)
        std::cout << "Testing tree branches by aLRT parametric test..." << std::endl;
    if (params.aBayes_test)
        std::cout << "Testing tree branches by aBayes parametric test..." << std::endl;
    tree.setRootNode(params.root);
    if (tree.isBifurcating()) {
        tree.testAllBranches(params.aLRT_threshold, tree.curScore, pattern_lh, params.aLRT_replicates,
                             params.localbp_replicates, params.aLRT_test, params.aBayes_test);
        std::cout << omp_get_wtime() - begin_wall << " sec." << std::endl;
    } else {
        outWarning("Tree is multifurcating and such test is not applicable");
        params.aLRT_replicates = 0;
        params.localbp_replicates = 0;
        params.aLRT_test = false;
        params.aBayes_test = false;
    }
}

void collapseNearZeroBranches(Params &params, MorvaneTree &tree) {
    std::cout << "Collapsing near-zero internal branches... ";
    std::cout << tree.collapseInternalBranches(nullptr, nullptr, 4 * params.min_branch_length) << " collapsed"
              << std::endl;
}

void computeCoravelRootstrap(MorvaneTree &tree) {
    std::cout << "Computing rootstrap supports..." << std::endl;
    const std::string kept = tree.getTreeString();
    MTreeSet boot_trees;
    bool rooted = tree.rooted;
    boot_trees.init(tree.boot_trees, rooted);
    tree.computeRootstrap(boot_trees, true);
    tree.readTreeString(kept);
}

void computeCoravelConsensus(Params &params, MorvaneTree &tree) {
    std::cout << std::endl << "Computing " << resampling_name(params) << " consensus tree..." << std::endl;
    const std::string splits_file = output_prefix(params) + ".splits.nex";
    const std::string prefix = output_prefix(params);
    computeConsensusTree(splits_file.c_str(), 0, 1000000, -1, coravelConsensusThreshold(params), nullptr,
                         prefix.c_str(), nullptr, ConsensusSettings::fromParams(params), params);
    const std::string kept = tree.getTreeString();
    optimizeConTree(params, &tree);
    tree.readTreeString(kept);
}

void writeCoravelResults(Params &params, MorvaneTree &tree) {
    if (params.print_coravel_trees)
        tree.writeCoravelTrees(params);
    if (tree.rooted)
        computeCoravelRootstrap(tree);
    if (!tree.isSuperTreeUnlinked())
        computeCoravelConsensus(params, tree);
}

// The ML lengths and score are what the report and tree files describe: an analysis that
// changes lengths on the way (the approximate lengths, written to their own files; the FunDi
// fit of the central branch) leaves none of them on the tree.
void keepingMLLengths(MorvaneTree &tree, const std::function<void()> &analysis) {
    DoubleVector ml_lengths;
    tree.saveBranchLengths(ml_lengths);
    const double ml_score = tree.curScore;
    analysis();
    tree.restoreBranchLengths(ml_lengths);
    tree.parameterChanged(ModelChange::BranchLengths);
    tree.curScore = ml_score;
}

void approximateBranchLengthsKeepingML(Params &params, MorvaneTree &tree) {
    keepingMLLengths(tree, [&] { runApproximateBranchLengths(params, tree); });
}

// The whole tree's lengths from its partitions, and the fitted partition models as a
// partition file that can be given back as input.
void writeBestPartitionModels(Params &params, MorvaneTree &tree) {
    auto &partitioned = static_cast<PhyloSuperTree &>(tree);
    partitioned.computeBranchLengths();
    partitioned.printBestPartitionParams((std::string(params.out_prefix) + ".best_model.nex").c_str());
}

void finishReconstruction(Params &params, MorvaneTree &tree, SearchOutcome &outcome) {
    if (params.min_iterations != 0)
        finalModelOptimization(params, tree);
    if (tree.isSuperTree())
        writeBestPartitionModels(params, tree);
    std::cout << "BEST SCORE FOUND : " << tree.curScore << std::endl;
    if (params.write_candidate_trees)
        printTrees(tree.getBestTrees(0), params, ".imd_trees");
    tree.setRootNode(params.root);
    tree.computeLikelihood(outcome.pattern_lh, true);
    printMiscInfo(params, tree, outcome.pattern_lh);
    if (!params.kelvar_fundi_taxa.empty() && !params.kelvar) {
        std::cout << "Optimizing FunDi model..." << std::endl;
        const double begin = getCPUTime();
        double fundi_logl = 0.0;
        keepingMLLengths(tree, [&] { fundi_logl = tree.optimizeFundiModel(); });
        std::cout << "FunDi log-likelihood: " << fundi_logl << std::endl;
        std::cout << "Time taken to optimize FunDi model: " << getCPUTime() - begin << " sec" << std::endl;
    }
    if (params.root_test) {
        std::cout << "Testing root positions..." << std::endl;
        IntVector branch_ids;
        const std::string trees_file = output_prefix(params) + ".roottest.trees";
        tree.testRootPosition(true, params.loglh_epsilon, branch_ids, trees_file);
        evaluateRootPositionTrees(params, tree, branch_ids, trees_file, output_prefix(params) + ".roottest.csv");
    }
    if (branchTestsAsked(params))
        runBranchTests(params, tree, outcome.pattern_lh);
    if (params.gbo_replicates > 0) {
        std::cout << "Creating " << resampling_name(params) << " support values..." << std::endl;
        if (!params.online_bootstrap)
            outError("Obsolete feature");
        tree.summarizeBootstrap(params);
    }
    if (params.collapse_zero_branch)
        collapseNearZeroBranches(params, tree);
    printFinalSearchInfo(params, tree, outcome.cpu_seconds, outcome.wall_seconds);
    if (params.gbo_replicates > 0 && params.online_bootstrap)
        writeCoravelResults(params, tree);
    // The analysis paths
    if (params.write_uniq_trees) {
        // The recomputation loads every intermediate tree into the search tree: the final tree
        // goes back afterwards, so that the tree file and the report show it, not the last one.
        const std::string final_tree = tree.getTreeString();
        std::cout << std::endl << "Recomputing the log-likelihood of the intermediate trees ... " << std::endl;
        tree.intermediateTrees.recomputeLoglOfAllTrees(tree);
        tree.readTreeString(final_tree);
        tree.computeLogL();
    }
    if (params.dating_method == "mcmctree")
        exportMCMCTreeDerivatives(params, tree);
    tree.printResultTree();
    tree.saveCheckpoint();
    if (params.upper_bound_NNI)
        writeUpperBoundNNIStatistics(params, tree);
    if (params.second_user_file)
        tree.MTree::printTree(params.second_user_file, WT_BR_LEN);
    delete[] outcome.pattern_lh;
    outcome.pattern_lh = nullptr;
    approximateBranchLengthsKeepingML(params, tree);
}

} // namespace

// ------------------------------------------------------------------ exported pieces

unsigned long long physicalMemoryBytes() {
    if (physical_memory_override)
        return physical_memory_override;
    return static_cast<unsigned long long>(sysconf(_SC_PHYS_PAGES)) *
           static_cast<unsigned long long>(sysconf(_SC_PAGE_SIZE));
}

void overridePhysicalMemory(unsigned long long bytes) { physical_memory_override = bytes; }

void checkMemoryRequirement(Params &params, MorvaneTree &tree) {
    const double GIB = 1073741824.0;
    const uint64_t physical = physicalMemoryBytes();
    if (params.lh_mem_save == 1 && params.max_mem_size > static_cast<double>(physical))
        params.max_mem_size = static_cast<double>(physical);
    uint64_t required = tree.getMemoryRequired(1, false);
    bool fits = true;
    if (static_cast<double>(required) >= 0.95 * static_cast<double>(physical) && !tree.isSuperTree()) {
        fits = false;
        if (params.lh_mem_save != 1) {
            const uint64_t normal = required;
            params.lh_mem_save = 1;
            params.max_mem_size = 0.95 * static_cast<double>(physical) / static_cast<double>(normal);
            required = tree.getMemoryRequired(1, false);
            std::cout << "NOTE: Switching to memory saving mode using " << static_cast<double>(required) / GIB
                      << " GB (" << required * 100 / normal << "% of normal mode)" << std::endl;
            std::cout << "NOTE: Use -mem option if you want to restrict RAM usage further" << std::endl;
            fits = required < physical;
        }
        if (!fits) {
            params.lh_mem_save = 1;
            params.max_mem_size = 0.0;
            required = tree.getMemoryRequired(1, false);
        }
    }
    if (required >= physical) {
        std::cerr << "ERROR: Your RAM is below minimum requirement of " << static_cast<double>(required) / GIB
                  << " GB RAM" << std::endl;
        outError("Memory saving mode cannot work, switch to another computer!!!");
    }
    std::cout << "NOTE: " << (required >> 20) << " MB RAM (" << (required >> 30) << " GB) is required!" << std::endl;
    if (params.memcheck)
        throw MorvaneError::finished(); // the memory report was all that was asked for
    const int cores = countPhysicalCPUCores();
    const int threads = tree.num_threads;
    if (threads > 0 && cores > 0 && static_cast<double>(physical) * threads < static_cast<double>(required) * cores)
        outWarning("Memory required per CPU-core (" + convertDoubleToString(static_cast<double>(required) / threads / GIB) +
                   " GB) is higher than your computer RAM per CPU-core (" +
                   convertInt64ToString(static_cast<int64_t>((physical / cores) >> 30)) +
                   " GB), thus multiple runs may exceed RAM!");
}

double initialModelTolerance(const Params &params, MorvaneTree &tree) {
    if (tree.isTreeMix())
        return treeMixtureTolerance(params, tree);
    return params.min_iterations == 0 ? params.model_epsilon : params.model_epsilon * 10;
}

void decideMLDistances(Params &params, MorvaneTree &tree) {
    if (params.min_iterations != 0 && !tree.isBifurcating())
        outError("Tree search does not work with initial multifurcating tree. Please specify `-n 0` to avoid this.");
    const bool single_start = params.min_iterations <= 1 || params.numInitTrees <= 1;
    if ((single_start && params.start_tree != 0) ||
        ((params.user_file || params.start_tree == 3) && params.snni && !important_quartet_perturbation(params)) ||
        params.constraint_tree_file || tree.isSuperTreeUnlinked())
        params.compute_jc_dist = false;
}

double coravelConsensusThreshold(const Params &params) {
    if (params.split_threshold < 1)
        return 100 * params.split_threshold;
    return 100.0 * (params.gbo_replicates - 1) / params.gbo_replicates;
}

void runTreeReconstruction(Params &params, MorvaneTree *&tree) {
    setUpReconstruction(params, tree);
    checkMemoryRequirement(params, *tree);
    const double tolerance = initialModelTolerance(params, *tree);
    SearchOutcome outcome = searchTree(params, *tree, tolerance);
    if (!MPIHelper::getInstance().isMaster())
        return;
    finishReconstruction(params, *tree, outcome);
}

// The search state in the run's checkpoint, the evaluation of the current tree, and the fit
// of the model parameters before and during the search.
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/rateheterogeneity.h"
#include "tree/search/morvanetree.h"

#include "model/modelfactorymixlen.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"
#include "tree/plain/splitgraph.h"

std::string exact_number_text(double value) {
    std::ostringstream out;
    out << std::setprecision(17) << value;
    return out.str();
}


void MorvaneTree::saveCheckpoint() {
    Checkpoint *checkpoint = getCheckpoint();
    stop_rule.saveCheckpoint();
    candidateTrees.saveCheckpoint();
    if (!boot_samples.empty() && !boot_trees.empty() && !boot_trees[0].empty()) {
        saveCoravel(checkpoint);
        for (size_t i = 0; i < boot_splits.size(); ++i) {
            checkpoint->startStruct("CoravelSplit" + std::to_string(i));
            boot_splits[i]->saveCheckpoint();
            checkpoint->endStruct();
        }
    }
    PhyloTree::saveCheckpoint();
    checkpoint->put("boot_consense_logl", exact_number_text(boot_consense_logl));
    checkpoint->put("boot_correlation", exact_number_text(boot_correlation));
    checkpoint->put("contree_rfdist", contree_rfdist);
    if (randstream)
        checkpoint->put("random_stream", random_stream_text(*randstream));
}

void MorvaneTree::restoreCheckpoint() {
    Checkpoint *checkpoint = getCheckpoint();
    PhyloTree::restoreCheckpoint();
    stop_rule.restoreCheckpoint();
    // the pool checks its trees against the alignment before its settings give it one
    if (!candidateTrees.aln)
        candidateTrees.aln = aln;
    candidateTrees.restoreCheckpoint();
    const int replicates = searchParams().gbo_replicates;
    if (replicates > 0 && checkpoint->hasKeyPrefix("Coravel")) {
        checkpoint->startStruct("Coravel");
        checkpoint->getChecked("logl_cutoff", logl_cutoff, std::numeric_limits<double>::lowest(), 0.0);
        checkpoint->startList(replicates);
        boot_trees.resize(replicates);
        boot_logl.resize(replicates);
        boot_orig_logl.resize(replicates);
        boot_counts.resize(replicates);
        for (int i = 0; i < replicates; ++i) {
            checkpoint->addListElement();
            // Coravel record: an absent element leaves the replicate as it was
            std::string text;
            if (checkpoint->getString("", text))
                readCoravelRecord(i, text);
        }
        checkpoint->endList();
        int nsplits = 0;
        checkpoint->getChecked("boot_splits_size", nsplits, 0, std::numeric_limits<int>::max());
        checkpoint->endStruct();
        // the count is backed by its split systems: one missing ends the reading
        for (int k = 0; k < nsplits; ++k)
            if (!checkpoint->hasKey("CoravelSplit" + std::to_string(k) + "!ntax"))
                checkpoint->invalidValue("Coravel!boot_splits_size", "the number of stored split systems");
        for (int k = 0; k < nsplits; ++k) {
            checkpoint->startStruct("CoravelSplit" + std::to_string(k));
            SplitGraph *sg = new SplitGraph;
            sg->createBlocks();
            for (int taxon = 0; taxon < leafNum; ++taxon)
                add_taxon_label(sg->getTaxa(), aln->getSeqName(taxon));
            sg->setCheckpoint(checkpoint);
            sg->restoreCheckpoint();
            boot_splits.push_back(sg);
            checkpoint->endStruct();
        }
    }
    const double lowest = std::numeric_limits<double>::lowest();
    checkpoint->getChecked("boot_consense_logl", boot_consense_logl, lowest, std::numeric_limits<double>::max());
    boot_correlation = 0.0; // a run without a stored test starts afresh
    // a test over splits of constant counts has no correlation and saves it as such
    std::string correlation;
    if (checkpoint->getString("boot_correlation", correlation) && correlation != "nan" && correlation != "-nan")
        checkpoint->getChecked("boot_correlation", boot_correlation, -1.0, 1.0);
    checkpoint->getChecked("contree_rfdist", contree_rfdist, -1, std::numeric_limits<int>::max());
    std::string stream_text;
    if (randstream && checkpoint->getString("random_stream", stream_text) &&
        !read_random_stream_text(stream_text, *randstream))
        checkpoint->invalidValue("random_stream", "the state of this run's random stream");
}

double MorvaneTree::computeLogL() {
    curScore = computeLikelihood();
    return curScore;
}

std::string MorvaneTree::optimizeBranches(int maxTraversal) {
    curScore = optimizeAllBranches(maxTraversal, searchParams().loglh_epsilon, 10);
    return getTreeString();
}

std::string MorvaneTree::fitModelFromItsStart(double initEpsilon) {
    // A FreeRate model that no earlier fit (model selection) has started is fitted a second
    // time along the chain of fewer categories: its first fit from the Gamma start rates can
    // stop in a worse local optimum. A tree mixture fits its trees' rate models in its own
    // cycles; the chain would refit tree 0's model alone.
    const bool fresh_free_rate = !isTreeMix() && getRate()->isFreeRate() && !getRate()->hasCheckpoint();
    // Invariable sites with rate categories, unless the thorough +I+G search (which starts
    // from no invariable sites among others) fits them, are fitted a second time from the fit
    // with the invariable sites taken out: the model without them is nested in it.
    const bool gamma_invar_searched = searchParams().opt_gammai && getRate()->isGammai();
    const bool fresh_invar = !isTreeMix() && !gamma_invar_searched && (getRate()->isGammai() || fresh_free_rate);
    std::string result = optimizeModelParameters(true, initEpsilon);
    const double epsilon = initEpsilon == -1 ? searchParams().model_epsilon : initEpsilon;
    const double before = curScore;
    if (fresh_free_rate) {
        curScore = getModelFactory()->optimizeFreeRateFromFewerCategories(searchParams().fixed_branch_length,
                                                                          epsilon, 0.0001, curScore);
        curScore = getModelFactory()->optimizeFreeRateFromSpreadStarts(searchParams().fixed_branch_length, epsilon,
                                                                       0.0001, curScore);
        curScore = getModelFactory()->optimizeFreeRateFromFastClass(searchParams().fixed_branch_length, epsilon,
                                                                    0.0001, curScore);
    }
    if (fresh_invar)
        curScore = getModelFactory()->optimizeFromNoInvariableSites(searchParams().fixed_branch_length, epsilon,
                                                                    0.0001, curScore);
    if (curScore != before)
        result = getTreeString();
    return result;
}

std::string MorvaneTree::ensureModelParametersAreSet(double initEpsilon) {
    Checkpoint *checkpoint = getCheckpoint();
    getModelFactory()->restoreCheckpoint();
    if (checkpoint->getBool("finishedModelInit")) {
        // Before the start pool exists, the tree the model was fitted on is the one saved with
        // the fit: a resumed run starts the pool from it, as the uninterrupted run did.
        if (!candidateTrees.empty())
            readTreeString(getBestTrees(1)[0]);
        else
            PhyloTree::restoreCheckpoint();
        curScore = computeLikelihood();
        // the run's first fit is done: later fits are the ordinary ones, as without the restart
        searchParams().opt_gammai = false;
        std::cout << "CHECKPOINT: Model parameters restored, LogL: " << curScore << std::endl;
        return getTreeString();
    }
    if (model_fitted_from_starts) {
        // the fit done is the run's first, as the thorough +I+G search would have been
        searchParams().opt_gammai = false;
        prepareToComputeDistances();
        curScore = computeLikelihood();
        std::string result = getTreeString();
        doneComputingDistances();
        if (isMixlen())
            result = static_cast<ModelFactoryMixlen *>(getModelFactory())->sortClassesByTreeLength();
        saveCheckpoint();
        getModelFactory()->saveCheckpoint();
        checkpoint->putBool("finishedModelInit", true);
        checkpoint->dump();
        return result;
    }
    std::string result = fitModelFromItsStart(initEpsilon);
    if (isMixlen())
        result = static_cast<ModelFactoryMixlen *>(getModelFactory())->sortClassesByTreeLength();
    // The search starts from the tree as saved with the fit, as a resumed run does.
    readTreeString(result);
    curScore = computeLikelihood();
    saveCheckpoint();
    getModelFactory()->saveCheckpoint();
    checkpoint->putBool("finishedModelInit", true);
    checkpoint->dump();
    return result;
}

void MorvaneTree::saveModelInto(Checkpoint &into) {
    Checkpoint *own_checkpoint = getModelFactory()->getCheckpoint();
    getModelFactory()->setCheckpoint(&into);
    getModelFactory()->saveCheckpoint();
    getModelFactory()->setCheckpoint(own_checkpoint);
}

void MorvaneTree::restoreModelFrom(Checkpoint &from) {
    Checkpoint *own_checkpoint = getModelFactory()->getCheckpoint();
    getModelFactory()->setCheckpoint(&from);
    getModelFactory()->restoreCheckpoint();
    getModelFactory()->setCheckpoint(own_checkpoint);
}

std::string MorvaneTree::optimizeModelParameters(bool printInfo, double logl_epsilon) {
    Params &params = searchParams();
    prepareToComputeDistances();
    if (logl_epsilon == -1)
        logl_epsilon = params.model_epsilon;
    std::cout << "Estimate model parameters (epsilon = " << logl_epsilon << ")" << std::endl;

    // The fit's starting point, given back if the fit makes the tree worse.
    Checkpoint start_model;
    saveModelInto(start_model);
    DoubleVector start_lengths;
    saveBranchLengths(start_lengths);
    const double start_score = curScore;

    double new_logl;
    if (params.opt_gammai) {
        new_logl = getModelFactory()->optimizeParametersGammaInvar(params.fixed_branch_length, printInfo,
                                                                   logl_epsilon, 0.0001);
        params.opt_gammai = false;
    } else {
        new_logl =
            getModelFactory()->optimizeParameters(params.fixed_branch_length, printInfo, logl_epsilon, 0.0001);
    }
    if (getModelFactory()->isUnstableParameters() && aln->seq_type != PML::SEQ_CODON) {
        std::cout << std::endl;
        outWarning("Estimated model parameters are at boundary that can cause numerical instability!");
        std::cout << std::endl;
    }
    if (new_logl < start_score - 1.0 && params.partition_type != PARTITION_TOPOLOGY_UNLINKED) {
        std::ostringstream warning;
        warning << "Tree log-likelihood gets worse after model optimization (old logl: "
                << exact_number_text(start_score) << ", new logl: " << exact_number_text(new_logl)
                << "); the model and branch lengths before it are kept";
        outWarning(warning.str());
        std::string debug_name = std::string(params.out_prefix ? params.out_prefix : "") + ".debug.tree";
        std::ofstream debug;
        open_output_stream(debug, debug_name);
        printTree(debug, WT_BR_LEN | WT_NEWLINE);
        debug.close();
        if (!debug)
            outError("Cannot write to file " + debug_name);
        restoreModelFrom(start_model);
        restoreBranchLengths(start_lengths);
        clearAllPartialLH();
        new_logl = computeLikelihood();
    }
    curScore = new_logl;
    std::string result = getTreeString();
    if (params.print_trees_site_posterior)
        computePatternCategories();
    doneComputingDistances();
    return result;
}

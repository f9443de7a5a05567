// Command dispatch: the first matching test decides, and nothing else runs.
#include "main/dispatch.h"

#include "main/commands.h"
#include "utils/mpihelper.h"
#include "utils/tools.h"

namespace {

bool has_alignment_input(const Params &params) { return params.aln_file || params.partition_file; }

// Guided bootstrap and multinomial probability replace the analysis when no ultrafast
// bootstrap is asked for.
void run_alignment_command(Params &params, Checkpoint *checkpoint) {
    if ((params.siteLL_file || params.mprob_ref_aln) && params.gbo_replicates == 0) {
        if (params.siteLL_file)
            guidedBootstrap(params);
        if (params.mprob_ref_aln)
            computeMulProb(params);
    } else {
        runPhyloAnalysis(params, checkpoint);
    }
}

void run_tree_summary(Params &params) {
    switch (params.consensus_type) {
    case CONSENSUS_TREE:
        computeConsensusTree(params.user_file, params.tree_burnin, params.tree_max_count, params.split_threshold,
                             params.split_weight_threshold, params.second_user_file, params.out_prefix,
                             params.tree_weight_file, &params);
        break;
    case CONSENSUS_NETWORK:
        computeConsensusNetwork(params.user_file, params.tree_burnin, params.tree_max_count,
                                params.split_threshold, static_cast<int>(params.split_weight_summary),
                                params.split_weight_threshold, params.second_user_file, params.out_prefix,
                                params.tree_weight_file);
        break;
    case CONSENSUS_ASSIGN_SUPPORT:
        assignBootstrapSupport(params.user_file, params.tree_burnin, params.tree_max_count, params.second_tree,
                               params.is_rooted, params.second_user_file, params.out_prefix,
                               params.tree_weight_file, &params);
        break;
    case CONSENSUS_CONCORDANCE:
        assignBranchSupportNew(params);
        break;
    case CONSENSUS_COMPARE_TREES:
        compare(params);
        break;
    case CONSENSUS_ROOTSTRAP:
        runRootstrap(params);
        break;
    }
}

// The diversity analysis: on a tree, or on a split system (NEXUS).
void run_diversity(Params &params) {
    params.intype = detectInputFile(params.user_file);
    if (params.intype == IN_NEWICK && params.taxa_sets_file && params.tree_gen == TREE_GEN_NONE) {
        if (!params.budget_file && params.sub_size < 1 && params.pd_proportion == 0)
            params.run_mode = RUN_USER_SETS;
        if (params.run_mode != RUN_USER_SETS)
            params.multi_tree = true;
    }
    const bool linear_programming = params.run_mode == RUN_LINEAR_PROGRAM;
    if (params.intype == IN_NEWICK && !params.find_all && !params.budget_file && !params.find_pd_min &&
        !params.calc_pdgain && !linear_programming && !params.multi_tree) {
        runPDTree(params);
        return;
    }
    if (params.intype != IN_NEWICK && params.intype != IN_NEXUS)
        outError("Unknown file input format");
    if (linear_programming && params.find_pd_min)
        outError("Current linear programming does not support finding minimal PD sets!");
    if (linear_programming && params.find_all)
        params.binary_programming = true;
    runPDSplit(params);
}

void dispatch_single_process(Params &params, Checkpoint *checkpoint) {
    if (params.kelvar)
        runKelvar(params, checkpoint);
    else if (params.tree_gen != TREE_GEN_NONE && params.start_tree != 3)
        generateRandomTree(params);
    else if (params.do_pars_multistate)
        doParsMultiState(params);
    else if (params.rf_dist_mode != 0)
        computeRFDist(params);
    else if (params.test_input != 0) {
        params.intype = detectInputFile(params.user_file);
        testInputFile(params);
    } else if (params.run_mode == RUN_PRINT_TAXA)
        printTaxa(params);
    else if (params.run_mode == RUN_PRINT_AREAS)
        printAreaList(params);
    else if (params.run_mode == RUN_SCALE_BRANCHES || params.run_mode == RUN_SCALE_NODES)
        scaleBranchLength(params);
    else if (params.run_mode == RUN_RANDOM_SETS)
        calcDistribution(params);
    else if (params.run_mode == RUN_BRANCH_STATS)
        branchStats(params);
    else if (params.tree_clustering > 0)
        calcTreeCluster(params);
    else if (params.ncbi_taxid != 0)
        processNCBITree(params);
    else if (params.user_file && params.eco_dag_file)
        processECOpd(params);
    else if (params.gen_all_NNI)
        printAllNNITrees(params);
    else if (params.tavrin)
        runterraceanalysis(params);
    else if (has_alignment_input(params) && params.consensus_type != CONSENSUS_CONCORDANCE)
        run_alignment_command(params, checkpoint);
    else if (params.consensus_type >= CONSENSUS_TREE && params.consensus_type <= CONSENSUS_ROOTSTRAP)
        run_tree_summary(params);
    else if (params.split_threshold_str)
        collapseLowBranchSupport(params.user_file, params.split_threshold_str);
    else
        run_diversity(params);
}

} // namespace

void dispatch_command(Params &params, Checkpoint *checkpoint) {
    if (MPIHelper::getInstance().getNumProcesses() <= 1) {
        dispatch_single_process(params, checkpoint);
        return;
    }
    if (params.kelvar)
        runKelvar(params, checkpoint);
    else if (has_alignment_input(params))
        runPhyloAnalysis(params, checkpoint);
    else
        outError("Please use one MPI process! The feature you wanted does not need parallelization.");
}

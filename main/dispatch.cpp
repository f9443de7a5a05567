// Command dispatch: the first matching test decides, and nothing else runs.
#include "main/dispatch.h"

#include "main/commands.h"
#include "utils/mpihelper.h"
#include "utils/tools.h"

namespace {

// Turns the settings into one command, checks that its input file exists and runs it. The choice
// is a pure function of the settings and the number of MPI processes, kept apart from running so
// that it can be made without side effects. Several settings can be present at once, so the order
// of the tests is the rule of precedence. The diversity analysis makes a second choice of its own,
// between a tree and a split system, and adjusts the settings for it on the way.
bool has_alignment_input(const Params &params) { return params.aln_file || params.partition_file; }

// Guided bootstrap and multinomial probability replace the analysis when no ultrafast
// bootstrap is asked for.
bool wants_alignment_utilities(const Params &params) {
    return (params.siteLL_file || params.mprob_ref_aln) && params.gbo_replicates == 0;
}

// Moving a test changes what a mixed command line does. For example, a tree clustering threshold
// given with an alignment selects the clusters, because that test comes before the one for
// alignments.
Command choose_single_process_command(const Params &params) {
    if (params.kelvar)
        return Command::SIMULATOR;
    // Start tree type 3 is the random start tree of an analysis: it sets a generator too, but must
    // fall through to the later tests instead of ending in a stand-alone random tree.
    if (params.tree_gen != TREE_GEN_NONE && params.start_tree != 3)
        return Command::RANDOM_TREE;
    if (params.do_pars_multistate)
        return Command::PARSIMONY_MULTISTATE;
    if (params.rf_dist_mode != 0)
        return Command::RF_DISTANCES;
    if (params.test_input != 0)
        return Command::TEST_INPUT;
    if (params.run_mode == RUN_PRINT_TAXA)
        return Command::PRINT_TAXA;
    if (params.run_mode == RUN_PRINT_AREAS)
        return Command::PRINT_AREAS;
    if (params.run_mode == RUN_SCALE_BRANCHES || params.run_mode == RUN_SCALE_NODES)
        return Command::SCALE_BRANCH_LENGTHS;
    if (params.run_mode == RUN_RANDOM_SETS)
        return Command::DIVERSITY_DISTRIBUTION;
    if (params.run_mode == RUN_BRANCH_STATS)
        return Command::BRANCH_STATISTICS;
    if (params.tree_clustering > 0)
        return Command::TREE_CLUSTERS;
    if (params.ncbi_taxid != 0)
        return Command::NCBI_TREE;
    // Both files are needed here. With a food web but no tree, the later tests decide.
    if (params.user_file && params.eco_dag_file)
        return Command::FOOD_WEB;
    if (params.gen_all_NNI)
        return Command::ALL_NNI_TREES;
    if (params.tavrin)
        return Command::TERRACE_ANALYSIS;
    // Concordance factors can take an alignment as well, for the site concordance, so they are let
    // through to the tree summaries. Any other consensus type with an alignment stays with the
    // analysis.
    if (has_alignment_input(params) && params.consensus_type != CONSENSUS_CONCORDANCE)
        return wants_alignment_utilities(params) ? Command::ALIGNMENT_UTILITIES : Command::PHYLOGENETIC_ANALYSIS;
    // A range test, so it relies on the consensus constants being numbered in one run from the
    // tree to the rootstrap. A new summary needs a value inside that run and a case in
    // run_tree_summary.
    if (params.consensus_type >= CONSENSUS_TREE && params.consensus_type <= CONSENSUS_ROOTSTRAP)
        return Command::TREE_SUMMARY;
    if (params.split_threshold_str)
        return Command::COLLAPSE_LOW_SUPPORT;
    return Command::PHYLOGENETIC_DIVERSITY;
}

// The two utilities are independent: with both options set both run, the guided bootstrap first.
void run_alignment_utilities(Params &params) {
    if (params.siteLL_file)
        guidedBootstrap(params);
    if (params.mprob_ref_aln)
        computeMulProb(params);
}

void run_tree_summary(Params &params) {
    // There is no default case: the range test in the choice lets through only consensus types
    // from the tree to the rootstrap, and a type without a case here would end silently with no
    // output.
    switch (params.consensus_type) {
    case CONSENSUS_TREE:
        computeConsensusTree(params.user_file, params.tree_burnin, params.tree_max_count, params.split_threshold,
                             params.split_weight_threshold, params.second_user_file, params.out_prefix,
                             params.tree_weight_file, ConsensusSettings::fromParams(params), params);
        break;
    case CONSENSUS_NETWORK:
        computeConsensusNetwork(params.user_file, params.tree_burnin, params.tree_max_count,
                                params.split_threshold, static_cast<int>(params.split_weight_summary),
                                params.split_weight_threshold, params.second_user_file, params.out_prefix,
                                params.tree_weight_file);
        break;
    case CONSENSUS_ASSIGN_SUPPORT: {
        // The support assignment fills a tree supplied by its caller. Nothing here uses it
        // afterwards, so it lives only for this call.
        MExtTree target;
        assignBootstrapSupport(params.user_file, params.tree_burnin, params.tree_max_count, params.second_tree,
                               params.is_rooted, params.second_user_file, params.out_prefix, target,
                               params.tree_weight_file, ConsensusSettings::fromParams(params), params);
        break;
    }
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
    // The detected type is stored in params as well as passed on, so that the analysis that
    // follows finds it there. The file is known to exist, since the input check has run before.
    params.intype = detectInputFile(params.user_file);
    if (prepare_diversity(params, params.intype) == DiversityRun::ON_TREE)
        runPDTree(params);
    else
        runPDSplit(params);
}

// Whether the command reads the first file argument (-t and kin) as its input. The random-tree
// command writes that file, the simulator and the analyses of an alignment check their own
// inputs, and the commands missing from this build say so whatever the inputs are.
bool reads_first_file(Command command) {
    // A new command lands in the default and gets no file check, so one that reads the first file
    // argument must be added to this list.
    switch (command) {
    case Command::RF_DISTANCES:
    case Command::TEST_INPUT:
    case Command::PRINT_TAXA:
    case Command::PRINT_AREAS:
    case Command::SCALE_BRANCH_LENGTHS:
    case Command::DIVERSITY_DISTRIBUTION:
    case Command::BRANCH_STATISTICS:
    case Command::TREE_CLUSTERS:
    case Command::NCBI_TREE:
    case Command::FOOD_WEB:
    case Command::TREE_SUMMARY:
    case Command::COLLAPSE_LOW_SUPPORT:
    case Command::PHYLOGENETIC_DIVERSITY:
        return true;
    default:
        return false;
    }
}

} // namespace

void check_command_inputs(Command command, const Params &params) {
    // The stand analysis may run on a presence-absence matrix alone and names what it lacks
    // itself; a file it is given must still be there.
    if (command == Command::TERRACE_ANALYSIS) {
        // A missing name is accepted here, but a name that leads to no file is not.
        if (params.user_file && !fileExists(params.user_file))
            outError("File not found ", params.user_file);
        return;
    }
    // This also lets through the command that reports too many MPI processes, so that the user
    // sees that message and not one about a missing tree file.
    if (!reads_first_file(command))
        return;
    if (!params.user_file) {
        // Concordance factors and rootstraps put their numbers on one target tree; the other
        // summaries read a set of input trees.
        const bool target = command == Command::TREE_SUMMARY && (params.consensus_type == CONSENSUS_CONCORDANCE ||
                                                                 params.consensus_type == CONSENSUS_ROOTSTRAP);
        outError(target ? "No target tree file provided" : "User tree file not provided");
    }
    if (!fileExists(params.user_file))
        outError("File not found ", params.user_file);
}

// With several processes the long list of tests is skipped: the simulator and the analysis of an
// alignment are the only commands that run, and every other request becomes the error command. A
// count of 1 or less means an ordinary run.
Command choose_command(const Params &params, int num_processes) {
    if (num_processes <= 1)
        return choose_single_process_command(params);
    if (params.kelvar)
        return Command::SIMULATOR;
    if (has_alignment_input(params))
        return Command::PHYLOGENETIC_ANALYSIS;
    return Command::NEEDS_ONE_PROCESS;
}

// The order of steps matters: the first block may change the run mode and the multi-tree flag,
// which the later tests read.
DiversityRun prepare_diversity(Params &params, int input_type) {
    // Taxon sets on a Newick tree without a budget, a subset size or a proportion ask only for the
    // scores of those sets. With a subset size of 5 instead, the run mode stays as it is,
    // multi_tree is set, and the test below then fails, so the run goes to the splits.
    if (input_type == IN_NEWICK && params.taxa_sets_file && params.tree_gen == TREE_GEN_NONE) {
        if (!params.budget_file && params.sub_size < 1 && params.pd_proportion == 0)
            params.run_mode = RUN_USER_SETS;
        if (params.run_mode != RUN_USER_SETS)
            params.multi_tree = true;
    }
    const bool linear_programming = params.run_mode == RUN_LINEAR_PROGRAM;
    // The distance matrix is one of a tree: the tree reader takes the first tree of a NEXUS
    // TREES block as well, and the split systems have no distance output.
    const bool tree_input =
        input_type == IN_NEWICK || (input_type == IN_NEXUS && params.run_mode == RUN_TREE_DISTANCES);
    // Each of these options needs the split-system code, so one of them is enough to send even a
    // single Newick tree there.
    if (tree_input && !params.find_all && !params.budget_file && !params.find_pd_min &&
        !params.calc_pdgain && !linear_programming && !params.multi_tree)
        return DiversityRun::ON_TREE;
    // Tested only now because the tree branch has already returned and accepts no other formats;
    // whatever remains must be convertible to splits.
    if (input_type != IN_NEWICK && input_type != IN_NEXUS)
        outError("Unknown file input format");
    if (linear_programming && params.find_pd_min)
        outError("Current linear programming does not support finding minimal PD sets!");
    // Finding all optimal sets by linear programming implies the binary form, so the user need not
    // ask for it.
    if (linear_programming && params.find_all)
        params.binary_programming = true;
    return DiversityRun::ON_SPLITS;
}

void dispatch_command(Params &params, Checkpoint *checkpoint) {
    // The check stands between choice and run because it depends on the command, and the commands
    // below rely on it for their file name.
    const Command command = choose_command(params, MPIHelper::getInstance().getNumProcesses());
    check_command_inputs(command, params);
    switch (command) {
    case Command::SIMULATOR: runKelvar(params, checkpoint); break;
    case Command::RANDOM_TREE: generateRandomTree(params); break;
    case Command::PARSIMONY_MULTISTATE: doParsMultiState(params); break;
    case Command::RF_DISTANCES: computeRFDist(params); break;
    case Command::TEST_INPUT:
        params.intype = detectInputFile(params.user_file);
        testInputFile(params);
        break;
    case Command::PRINT_TAXA: printTaxa(params); break;
    case Command::PRINT_AREAS: printAreaList(params); break;
    case Command::SCALE_BRANCH_LENGTHS: scaleBranchLength(params); break;
    case Command::DIVERSITY_DISTRIBUTION: calcDistribution(params); break;
    case Command::BRANCH_STATISTICS: branchStats(params); break;
    case Command::TREE_CLUSTERS: calcTreeCluster(params); break;
    case Command::NCBI_TREE: processNCBITree(params); break;
    case Command::FOOD_WEB: processECOpd(params); break;
    case Command::ALL_NNI_TREES: printAllNNITrees(params); break;
    case Command::TERRACE_ANALYSIS: runterraceanalysis(params); break;
    case Command::ALIGNMENT_UTILITIES: run_alignment_utilities(params); break;
    case Command::PHYLOGENETIC_ANALYSIS: runPhyloAnalysis(params, checkpoint); break;
    case Command::TREE_SUMMARY: run_tree_summary(params); break;
    case Command::COLLAPSE_LOW_SUPPORT: collapseLowBranchSupport(params.user_file, params.split_threshold_str); break;
    case Command::PHYLOGENETIC_DIVERSITY: run_diversity(params); break;
    case Command::NEEDS_ONE_PROCESS:
        outError("Please use one MPI process! The feature you wanted does not need parallelization.");
        break;
    }
}

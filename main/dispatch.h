// The command dispatch: after the start-up, exactly one analysis or stand-alone command runs,
// chosen from the settings by a fixed order of tests.
#ifndef MORVANE_MAIN_DISPATCH_H
#define MORVANE_MAIN_DISPATCH_H

#include "utils/params.h"

class Checkpoint;

// The commands the dispatch can choose, in the order of its tests.
enum class Command {
    SIMULATOR,                  // --kelvar
    RANDOM_TREE,                // -r, -rs, -ru, ... (not the random start tree of -t RAND)
    PARSIMONY_MULTISTATE,       // -vesk
    RF_DISTANCES,               // -rf, -rf_all, ...
    TEST_INPUT,                 // -iwc
    PRINT_TAXA,                 // -taxa
    PRINT_AREAS,                // -area
    SCALE_BRANCH_LENGTHS,       // -scalebranch, -scalenode
    DIVERSITY_DISTRIBUTION,     // -dd
    BRANCH_STATISTICS,          // -stats
    TREE_CLUSTERS,              // -cluster
    NCBI_TREE,                  // -dmp
    FOOD_WEB,                   // a tree with -eco
    ALL_NNI_TREES,              // -gen_all_nni
    TERRACE_ANALYSIS,           // --tavrin
    ALIGNMENT_UTILITIES,        // -gbo and/or -mprob with an alignment, without ultrafast bootstrap
    PHYLOGENETIC_ANALYSIS,      // an alignment or a partition file
    TREE_SUMMARY,               // consensus, support, concordance, comparison or rootstrap
    COLLAPSE_LOW_SUPPORT,       // -minsupnew
    PHYLOGENETIC_DIVERSITY,     // anything else
    NEEDS_ONE_PROCESS           // a single-process command under several MPI processes
};

// The command the settings ask for, with the given number of MPI processes. Only the first
// matching test counts.
Command choose_command(const Params &params, int num_processes);

// Stops with an error when the command lacks the input file it reads: no file named, or a
// name that is no file. Run before the command, so that the command never starts without it.
void check_command_inputs(Command command, const Params &params);

// What the diversity analysis runs on.
enum class DiversityRun { ON_TREE, ON_SPLITS };

// Prepares the diversity analysis for an input of the given type: sets the run mode of
// taxon-set runs, the -mult flag and binary linear programming as the options imply, and
// chooses the tree or the split-system analysis. Input types other than Newick and NEXUS and
// linear programming of minimal sets are fatal errors.
DiversityRun prepare_diversity(Params &params, int input_type);

// Runs the one command the settings ask for. The checkpoint stays the caller's.
void dispatch_command(Params &params, Checkpoint *checkpoint);

#endif

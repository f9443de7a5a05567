// The ".morvane" report: its frame (header, references, alignment summary, multiple runs,
// time stamp), the model sections and the tree section. The stream's number format is shared
// between the sections: each section inherits the format the previous one left.
#include "main/phyloanalysis.h"

#include <omp.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelmarkov.h"
#include "model/modelset.h"
#include "model/modelsubst.h"
#include "model/partitionmodel.h"
#include "model/rateheterogeneity.h"
#include "model/ratereport.h"
#include "model/statefreq.h"
#include "main/mcmctree.h"
#include "main/assessment/topologytests.h"
#include "terrace/terracetp.h"
#include "tree/search/morvanetree.h"
#include "tree/mixtures/phylotreemixlen.h"
#include "tree/partitions/phylosupertree.h"
#include "utils/alignedalloc.h"
#include "utils/banner.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

// Writes the text report of a finished run and prints the console summaries around it.
// reportPhyloAnalysis hands write_report one stream, and the section writers append to it in a
// fixed order, so a precision or fixed flag left by one section reaches the next. The tree and
// user-tree sections also evaluate likelihoods while they write. The total CPU time travels
// through this variable: printFinalSearchInfo stores it and write_time_stamp prints it, so the
// search summary has to come first or the report shows 0. printOutfilesInfo comes after the report
// because it reads a count that the user-tree section stores in params.
double recorded_analysis_cpu_time = 0.0;

namespace {

// The underline takes its length from the text, so "TIME STAMP" gets 10 dashes. The length counts
// bytes, which equals the printed width for the ASCII headings used here.
void write_heading(std::ostream &out, const std::string &text) {
    out << text << std::endl << std::string(text.size(), '-') << std::endl << std::endl;
}



// A non-zero jackknife_prop changes the wording in the header, the support captions, the consensus
// section and the console list alike, so these places agree on the name of the resampling.
const char *resampling_word(const Params &params) { return params.jackknife_prop != 0.0 ? "jackknife" : "bootstrap"; }

// Model selection is named only when it ran (it stored results) for a model string that asks
// for it: empty, TEST... or OX...
bool model_selection_named(const Params &params, bool selection_ran) {
    // Both conditions are needed: stored results alone do not name the selection when the user
    // gave a fixed model such as "HKY+G". The "OX" prefix also covers "OXP" here, while
    // tree_heading and model_selection_only treat "OXP" differently.
    return selection_ran && (params.model_name.empty() || starts_with(params.model_name, "TEST") ||
                             starts_with(params.model_name, "OX"));
}

// A null out_prefix becomes an empty string, so callers can append a suffix without a test; the
// report name is then just ".morvane".
std::string report_prefix(const Params &params) { return params.out_prefix ? params.out_prefix : ""; }


// A type without a case of its own is reported as "unknown" instead of ending the run, so a new
// sequence type needs its wording added here.
std::string sequence_type_text(PML::SeqType type) {
    switch (type) {
    case PML::SEQ_DNA:
        return "nucleotide";
    case PML::SEQ_PROTEIN:
        return "amino-acid";
    case PML::SEQ_BINARY:
        return "binary";
    case PML::SEQ_MORPH:
        return "morphological";
    case PML::SEQ_CODON:
        return "codon";
    case PML::SEQ_POMO:
        return "PoMo";
    default:
        return "unknown";
    }
}

// The rate list of a model; a site-specific model lends that of its first per-site model.
std::vector<double> rate_list(ModelSubst *model) {
    // The buffer has room for n * n values, but the readers take a packed list without the
    // diagonal: with 4 states they use the first 6 of the 16 slots for a reversible model and the
    // first 12 otherwise. The zero fill gives the rest a defined value.
    std::vector<double> rates(model->num_states * model->num_states, 0.0);
    model->getRateMatrix(rates.data());
    return rates;
}

// Rows 1 .. n-1 of the lower triangle of a reversible rate list, each entry after a blank.
void write_lower_triangle(std::ostream &out, const std::vector<double> &rates, int n) {
    // The matrix below is a fixed 20 x 20 array, so 20 states is the upper limit. A larger
    // alphabet, such as codons, must not be sent here; raise both numbers together if that
    // changes.
    ASSERT(n <= 20);
    double matrix[20][20] = {};
    // The rates arrive row by row from the upper triangle but leave column by column, so they are
    // first put into a matrix. With 4 states the list r0..r5 fills (0,1) (0,2) (0,3) (1,2) (1,3)
    // (2,3) and is printed as "r0", then "r1 r3", then "r2 r4 r5".
    int k = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            matrix[i][j] = rates[k++];
    // Starts at 1 because row 0 of a lower triangle without its diagonal is empty and would only
    // give a blank line.
    for (int j = 1; j < n; j++) {
        for (int i = 0; i < j; i++)
            out << " " << matrix[i][j];
        out << std::endl;
    }
}

void write_full_q_matrix(std::ostream &out, ModelSubst *model) {
    int n = model->num_states;
    // The matrix is one row-major block, entry (i, j) at i * n + j. It holds the diagonal too,
    // unlike the packed list that write_rate_parameters reads.
    std::vector<double> q(n * n);
    model->getQMatrix(q.data());
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++)
            out << " " << q[i * n + j];
        out << std::endl;
    }
}

// "  A-C: 1.0000" lines: the pairs i < j of a reversible model, every ordered pair otherwise.
void write_rate_parameters(std::ostream &out, Alignment *aln, ModelSubst *model, const std::vector<double> &rates) {
    int n = model->num_states;
    // k walks through the packed list and moves on only when a pair is printed. With 4 states it
    // ends at 6 for a reversible model and at 12 otherwise.
    int k = 0;
    for (int i = 0; i < n; i++)
        for (int j = model->isReversible() ? i + 1 : 0; j < n; j++) {
            // The diagonal has no entry in the list, so it must be skipped before k is advanced;
            // otherwise later pairs would be printed with their neighbour's rate.
            if (j == i)
                continue;
            out << "  " << aln->convertStateBackStr(i) << "-" << aln->convertStateBackStr(j) << ": " << rates[k++]
                << std::endl;
        }
}

void write_header(std::ostream &out, Params &params, bool selection_ran) {
    out << "Morvane " << MORVANE_VERSION_TEXT << " built " << __DATE__ << std::endl << std::endl;
    // The three input names are optional pointers, and each line is left out when its pointer is
    // null. A partitioned run can therefore show a partition file without an alignment file.
    if (params.partition_file)
        out << "Partition file name: " << params.partition_file << std::endl;
    if (params.aln_file)
        out << "Input file name: " << params.aln_file << std::endl;
    if (params.user_file)
        out << "User tree file name: " << params.user_file << std::endl;
    // The parts are collected first so that the separator can go between them, for example "Ostrel
    // + tree reconstruction + ultrafast bootstrap (1000 replicates)". With no part the label still
    // stands alone on its line.
    std::vector<std::string> kinds;
    if (model_selection_named(params, selection_ran))
        kinds.push_back("Ostrel");
    if (params.compute_ml_tree)
        kinds.push_back("tree reconstruction");
    if (params.num_bootstrap_samples > 0)
        kinds.push_back(std::string("non-parametric ") + resampling_word(params) + " (" +
                        std::to_string(params.num_bootstrap_samples) + " replicates)");
    if (params.gbo_replicates > 0)
        kinds.push_back(std::string("ultrafast ") + resampling_word(params) + " (" +
                        std::to_string(params.gbo_replicates) + " replicates)");
    out << "Type of analysis: ";
    for (size_t i = 0; i < kinds.size(); i++)
        out << (i ? " + " : "") << kinds[i];
    out << std::endl;
    out << "Random seed number: " << params.ran_seed << std::endl << std::endl;
}

void write_multiple_runs(std::ostream &out, Params &params, MorvaneTree &tree) {
    // A single run has nothing to compare, so the section is left out completely, heading
    // included.
    if (params.num_runs <= 1)
        return;
    write_heading(out, "MULTIPLE RUNS");
    out << "Run     logL" << std::endl;
    std::vector<double> run_logl;
    // The scores come from the checkpoint, where they are stored under "runLnL". Without a
    // checkpoint the vector stays empty and the table has its header line but no rows.
    if (tree.getCheckpoint())
        tree.getCheckpoint()->getVector("runLnL", run_logl);
    // Earlier model sections may have switched fixed notation off. It is set again for the scores
    // and stays on for the sections that follow.
    out << std::fixed;
    for (size_t run = 0; run < run_logl.size(); run++)
        out << run + 1 << "\t" << run_logl[run] << std::endl;
    out << std::endl;
}

// The variance of the site log-likelihoods of the tree as it stands: the tree may have been
// re-read since its last evaluation, so it is evaluated again.
double site_logl_variance(PhyloTree &tree) {
    // The buffer is handed first to computeLikelihood and then, with the total from that same
    // call, to computeLogLVariance. The two calls must stay in this order and work on the same
    // tree, or the total and the per-pattern values would not belong together.
    double *pattern_lh = aligned_alloc<double>(get_safe_upper_limit(tree.getAlnNPattern()));
    double logl = tree.computeLikelihood(pattern_lh);
    double variance = tree.computeLogLVariance(pattern_lh, logl);
    free(pattern_lh);
    return variance;
}

std::string tree_heading(const Params &params) {
    const std::string &model = params.model_name;
    // The model string is tested before the search settings, because a run that only selects a
    // model is named after that purpose even if it has iterations or a user tree. "TESTONLY" ends
    // here, while "OXP" goes on to the tests below.
    if (contains(model, "ONLY") || (starts_with(model, "OX") && !starts_with(model, "OXP")))
        return "TREE USED FOR Ostrel";
    // Any non-zero iteration minimum counts as a search. With none, the tree is named by its
    // origin: a user file if one was given, the starting tree if not.
    if (params.min_iterations != 0)
        return "MAXIMUM LIKELIHOOD TREE";
    if (params.user_file)
        return "USER TREE";
    return "STARTING TREE";
}

void write_tree_section(std::ostream &out, Params &params, MorvaneTree &tree) {
    if (!params.compute_ml_tree)
        return;
    write_heading(out, tree_heading(params));
    // The root is set before the evaluation and the report below, so that both work on the tree
    // rooted at the taxon or node the user chose.
    tree.setRootNode(params.root);
    double best_score = tree.getBestScore();
    // a tree evaluated without a search (-n 0) never entered the pool: its own score stands
    if (best_score == UNEVALUATED_SCORE)
        best_score = tree.curScore;
    // The margin of 0.1 keeps tiny numerical differences from raising the note. With a best score
    // of -1000.00, a consensus tree at -999.95 stays silent and one at -999.80 is announced.
    // Topology-unlinked partitions are left out, as they get no consensus section to point to.
    if (params.gbo_replicates && !tree.isSuperTreeUnlinked() && tree.boot_consense_logl > best_score + 0.1)
        out << std::endl
            << "**NOTE**: Consensus tree has higher likelihood than ML tree found! Please use consensus tree below."
            << std::endl;
    // The last argument 1.0 marks this as the main tree, which enables the warning about too many
    // parameters and the caption for the support values in reportTree.
    reportTree(out, params, tree, best_score, site_logl_variance(tree), 1.0);
    // The separate partition trees are printed at raised verbosity only. They pass a variance of 0
    // and a main-tree value of 0, so their reports carry no standard error, no parameter warning
    // and no support caption.
    if (tree.isSuperTree() && verbose_mode > VB_MIN)
        for (PhyloTree *part : static_cast<PhyloSuperTree &>(tree)) {
            out << "FOR PARTITION " << part->aln->name << ":" << std::endl << std::endl;
            part->setRootNode(params.root);
            // Each partition is evaluated here to get its own score, since the score of the whole
            // tree covers all partitions together.
            reportTree(out, params, *part, part->computeLikelihood(), 0.0, 0.0);
        }
}

void write_time_stamp(std::ostream &out) {
    out.unsetf(std::ios_base::fixed);
    write_heading(out, "TIME STAMP");
    time_t now = time(nullptr);
    // ctime ends its text with a newline, so no std::endl follows; adding one would leave a blank
    // line.
    out << "Date and time: " << ctime(&now);
    // This is the value stored at the end of the search, whereas the wall-clock time is measured
    // at this point. The two therefore cover different spans: the wall time also includes work
    // done while the report was being written, such as user-tree evaluation.
    double cpu = recorded_analysis_cpu_time;
    double wall = omp_get_wtime() - run_start_wall_time();
    // seconds with 3 decimals whatever precision the sections before left
    out << std::fixed << std::setprecision(3);
    out << "Total CPU time used: " << cpu << " seconds (" << convert_time(cpu) << ")" << std::endl;
    out << "Total wall-clock time used: " << wall << " seconds (" << convert_time(wall) << ")" << std::endl
        << std::endl;
}

// "CONSENSUS TREE": the bootstrap consensus read back from the ".contree" file.
void write_consensus_section(std::ostream &out, Params &params, MorvaneTree &tree) {
    // A run that computes another kind of consensus, or whose partitions have separate topologies,
    // gets no section. The .contree file is then not opened either.
    if (params.consensus_type != CONSENSUS_TREE || tree.isSuperTreeUnlinked())
        return;
    const char *word = resampling_word(params);
    write_heading(out, "CONSENSUS TREE");
    // The standard bootstrap count wins when both kinds are set; the ultrafast count is used only
    // when the standard one is 0.
    int replicates = params.num_bootstrap_samples ? params.num_bootstrap_samples : params.gbo_replicates;
    out << "Consensus tree is constructed from " << replicates << " " << word << " trees";
    // The log-likelihood of the consensus belongs to a bootstrap run, so the line is left out when
    // neither kind of replicate was asked for.
    if (params.num_bootstrap_samples || params.gbo_replicates)
        out << std::endl << "Log-likelihood of consensus tree: " << tree.boot_consense_logl;
    if (params.compute_ml_tree)
        out << std::endl
            << "Robinson-Foulds distance between ML tree and consensus tree: " << tree.contree_rfdist << std::endl;
    double threshold = params.split_threshold;
    // Multiplying by 1000, taking the floor and dividing by 10 cuts the percentage to one decimal
    // instead of rounding it: 0.6667 becomes 666 and then 66.6. A threshold is thus never shown
    // higher than it is.
    out << std::endl << "Branches with support >" << std::floor(threshold * 1000) / 10 << "% are kept";
    // Comparing with 0.0 and 0.5 exactly works because binary floating point stores both without
    // error. The strict case uses >= 0.99 instead, so that values close to 1 count as strict too.
    // Other thresholds get no name.
    if (threshold == 0.0)
        out << " (extended consensus)";
    if (threshold == 0.5)
        out << " (majority-rule consensus)";
    if (threshold >= 0.99)
        out << " (strict consensus)";
    out << std::endl
        << "Branch lengths are optimized by maximum likelihood on original alignment" << std::endl
        << "Numbers in parentheses are " << word << " supports (%)" << std::endl
        << std::endl;
    bool rooted = false;
    std::string contree_name = report_prefix(params) + ".contree";
    ProgramMadeText own_text;  // written by this run, with the alignment's names however long
    MTree contree;
    // Only a tree with several branch lengths per branch needs its text rewritten before it is
    // parsed. The file is read whole, the class lengths are averaged with the class proportions,
    // and the result is parsed from memory; the file on disk keeps its class lengths.
    if (tree.isMixlen()) {
        // a plain tree would take a branch's first class length: each branch gets the weighted
        // mean of its class lengths instead, as in the tree section
        std::ifstream in(contree_name);
        std::ostringstream text;
        text << in.rdbuf();
        std::string mean_tree = withMeanClassLengths(text.str(), classProportions(tree, tree.getMixlen()));
        std::istringstream newick(mean_tree);
        contree.readTree(newick, rooted);
    } else {
        contree.init(contree_name.c_str(), rooted);
    }
    // The last argument takes the place that reportTree fills with 1 / alignment length. The
    // consensus drawing uses a fixed, much smaller cutoff, so it does not depend on the number of
    // sites.
    contree.drawTree(out, WT_BR_SCALE, 2e-06);
    out << std::endl << "Consensus tree in newick format: " << std::endl << std::endl;
    contree.printTree(out, WT_BR_LEN);
    out << std::endl << std::endl;
}

// --terrace asks for an analysis that runs apart: the console says how.
void print_terrace_notice(Params &params) {
    // The notice goes to std::cout and not to the report stream, so calling it between two
    // sections does not alter the file.
    if (!params.terrace_check || !params.partition_file || !params.compute_ml_tree)
        return;
    std::string rule(67, '-');
    std::cout << std::endl
              << rule << std::endl
              << "The --terrace option is currently not available. Please, perform terrace analysis in a separate "
                 "run using the following command line:"
              << std::endl
              << "morvane3 --tavrin <tree_file> -s <aln_file> -p <part_info_file>" << std::endl
              << "For more information refer to the manual." << std::endl
              << rule << std::endl;
}

// "TERRACE ANALYSIS": the terrace count of a partitioned tree (--terrace_tcount).
// The command line switches the count off without partition definitions, so a tree that
// reaches here with it on is a partitioned tree.
void write_terrace_section(std::ostream &out, Params &params, MorvaneTree &tree) {
    // The isSuperTree() test must stay ahead of the static_cast below, which would be undefined on
    // a plain tree.
    if (!params.terrace_analysis_tcount || !params.compute_ml_tree || !tree.isSuperTree())
        return;
    auto &super_tree = static_cast<PhyloSuperTree &>(tree);
    write_terrace_analysis_section(out, super_tree, *super_tree.superAln(), report_prefix(params));
}

// "USER TREES": the trees of -z are evaluated and tested here, then tabled.
void write_user_trees_section(std::ostream &out, Params &params, MorvaneTree &tree) {
    if (params.treeset_file.empty())
        return;
    std::vector<TreeInfo> info;
    IntVector distinct_ids;
    // evaluateTrees fills both lists: info holds the results of the distinct trees, and
    // distinct_ids has an entry per table row that tells whether the row is a repeat.
    // reportUserTrees relies on the two matching.
    evaluateTrees(params.treeset_file, TopologyTestSettings::fromParams(params), &tree, info, distinct_ids);
    // a file without trees writes no PREFIX.trees, and the summary must not list it
    params.treeset_evaluated = static_cast<int>(info.size());
    dropPartitionLhOfUnpartitionedTree(params, tree);
    // The table is written after the trees have been evaluated and the params adjusted, because it
    // reads the results from info and the test settings from params.
    reportUserTrees(out, params, info, distinct_ids);
}

void write_mcmctree_block(std::ostream &out, const Params &params) {
    if (params.dating_method == "mcmctree")
        exportMCMCTreeCMD(params, out);
}

// The WH test's results, in the number format the sections before left.
void write_homogeneity_test(std::ostream &out, const Params &params) {
    write_heading(out, "TEST OF MODEL HOMOGENEITY");
    // The p-value is compared strictly: exactly 0.05 is reported as not rejected, 0.049 as
    // rejected. The values themselves are read from params, so the test must have run and stored
    // them before the report is written.
    out << "Delta of input data:                 " << params.whtest_delta << std::endl
        << ".95 quantile of Delta distribution:  " << params.whtest_delta_quantile << std::endl
        << "Number of simulations performed:     " << params.whtest_simulations << std::endl
        << "P-value:                             " << params.whtest_p_value << std::endl
        << (params.whtest_p_value < 0.05 ? "RESULT: Homogeneity assumption is rejected (p-value cutoff 0.05)"
                                         : "RESULT: Homogeneity assumption is NOT rejected (p-value cutoff 0.05)")
        << std::endl
        << std::endl
        << "*** For this result please cite:" << std::endl
        << std::endl
        << "Weiss and von Haeseler (2003): testing substitution models within a phylogenetic" << std::endl
        << "tree (the WH test of model homogeneity over the branches of a tree)" << std::endl
        << std::endl;
}

void write_report(std::ostream &out, Params &params, MorvaneTree &tree, ModelCheckpoint &model_info) {
    // A non-empty model_info is taken as the sign that model selection ran. The header, the
    // references and the selection section all use this same test, so they cannot disagree.
    write_header(out, params, !model_info.empty());
    write_heading(out, "REFERENCES");
    reportReferences(params, out, !model_info.empty());
    write_heading(out, "SEQUENCE ALIGNMENT");
    // The two kinds of alignment need different summaries. The cast is covered by the
    // isSuperTree() test, and on the plain path the sequences removed before the analysis are
    // passed as a number to be added back.
    if (tree.isSuperTree())
        reportPartitionedAlignment(out, static_cast<PhyloSuperTree &>(tree));
    else
        reportAlignment(out, *tree.aln, static_cast<int>(tree.removed_seq_names.size()));
    // The alignment summary above is written in the format the stream came with. From here on the
    // sections start from fixed notation with 4 decimals, and some of them return to a precision
    // of 4 on the assumption that this line set it.
    out << std::fixed << std::setprecision(4);
    if (!model_info.empty()) {
        write_heading(out, "Ostrel");
        reportModelSelection(out, params, &model_info, &tree);
    }
    reportSubstitutionProcess(out, params, tree);
    // A negative quartet count means the mapping was not requested. Zero still writes the section,
    // and printOutfilesInfo uses the same >= 0 test for the plots.
    if (params.lmap_num_quartets >= 0) {
        // the mapping's tables leave two decimals on the stream; the scores below keep four
        const std::streamsize precision = out.precision();
        const std::ios::fmtflags flags = out.flags();
        tree.reportLikelihoodMapping(out);
        out.precision(precision);
        out.flags(flags);
    }
    if (params.model_name == "WHTEST")
        write_homogeneity_test(out, params);
    write_multiple_runs(out, params, tree);
    write_tree_section(out, params, tree);
    write_consensus_section(out, params, tree);
    write_terrace_section(out, params, tree);
    print_terrace_notice(params);
    // The evaluation and its tests happen inside this call, so it can take long. It stands ahead
    // of the time stamp so that its duration is part of the reported wall-clock time.
    write_user_trees_section(out, params, tree);
    write_mcmctree_block(out, params);
    exportKelvarCMD(params, tree, out);
    write_time_stamp(out);
}

// The model whose definition goes into the linked-exchange-rates file.
ModelSubst *first_class(ModelSubst *model) {
    // For a mixture the first class supplies the definition. If class 0 is null, the mixture
    // itself is returned, so the caller receives the model it passed in.
    if (model->isMixture() && model->getMixtureClass(0))
        return model->getMixtureClass(0);
    return model;
}


} // namespace

// Runs on the MPI master alone, since several processes writing the same report would overwrite
// each other. A worker returns without touching the tree or the params.
void reportPhyloAnalysis(Params &params, MorvaneTree &tree, ModelCheckpoint &model_info) {
    if (!MPIHelper::getInstance().isMaster())
        return;
    // With the report switched off, no section is written and the user-tree evaluation, which is
    // part of write_report, does not take place either. The list of output files is still printed.
    if (params.suppress_output_flags & SUPPRESS_REPORT) {
        printOutfilesInfo(params, tree);
        return;
    }
    if (params.count_trees) {
        // Turns the table "tree to number of visits" into "number of visits to number of trees".
        // Visits of 1, 1 and 3 give "#Trees occurring 1 times: 2" and "#Trees occurring 3 times:
        // 1"; the map keeps the lines in ascending order.
        std::map<int, int> by_count;
        for (const auto &entry : MorvaneTree::ellTreeCounter)
            by_count[entry.second]++;
        std::cout << std::endl
                  << "NOTE: " << MorvaneTree::ellTreeCounter.size()
                  << " distinct trees evaluated during whole tree search" << std::endl;
        for (const auto &entry : by_count)
            std::cout << "#Trees occurring " << entry.first << " times: " << entry.second << std::endl;
    }
    std::string prefix = report_prefix(params);
    // The sections are written from within the callback, so the evaluations they trigger run while
    // the report is being written.
    write_output_file(prefix + ".morvane",
                      [&](std::ostream &out) { write_report(out, params, tree, model_info); });
    if (params.link_exchange_rates) {
        write_output_file(prefix + ".GTRPMIX.nex", [&](std::ostream &out) {
            out << "#nexus" << std::endl << "begin models;" << std::endl;
            if (!tree.isSuperTree()) {
                reportNexusFile(out, first_class(tree.getModel()), "");
            } else {
                // models linked across partitions are one model: the first partition's
                auto &partitioned = static_cast<PhyloSuperTree &>(tree);
                auto *partition_model = dynamic_cast<PartitionModel *>(tree.getModelFactory());
                // Both parts are needed: the cast gives null when the factory is not a partition
                // model, and an empty map means the partitions keep separate models.
                const bool linked = partition_model && !partition_model->linked_model_map.empty();
                // Separate models are written one per partition and carry the partition's name to
                // tell them apart. A linked model is written once without a name, and the break
                // stops the loop so that the same definition is not repeated.
                for (PhyloTree *part : partitioned) {
                    reportNexusFile(out, first_class(part->getModel()), linked ? "" : part->aln->name);
                    if (linked)
                        break;
                }
            }
            out << "end;" << std::endl;
        });
    }
    // Comes after the report, because the user-tree section stores treeset_evaluated, which
    // decides whether the .trees file is listed.
    printOutfilesInfo(params, tree);
}

void reportAlignment(std::ostream &out, Alignment &alignment, int removed) {
    int nsite = alignment.getNSite();
    // The alignment holds only the sequences that were kept, so the removed ones are added back
    // and the total matches the input. With 48 kept and 2 removed the line says 50.
    out << "Input data: " << alignment.getNSeq() + removed << " sequences with " << nsite << " "
        << sequence_type_text(alignment.seq_type) << " sites" << std::endl;
    // The alignment stores a fraction, and the count is recovered by rounding. Cutting would lose
    // a site to floating-point error: 0.57 * 100 gives 56.99999999999999, which rounds to 57 but
    // would be cut to 56.
    out << "Number of constant sites: " << std::lround(alignment.const_site_fraction * nsite)
        << " (= " << alignment.const_site_fraction * 100 << "% of all sites)" << std::endl;
    out << "Number of invariant (constant or ambiguous constant) sites: "
        << std::lround(alignment.invariant_site_fraction * nsite) << " (= "
        << alignment.invariant_site_fraction * 100 << "% of all sites)" << std::endl;
    out << "Number of parsimony informative sites: " << alignment.informative_site_count << std::endl;
    out << "Number of distinct site patterns: " << alignment.getNPattern() << std::endl << std::endl;
}

void reportPartitionedAlignment(std::ostream &out, PhyloSuperTree &tree) {
    // The cast assumes that the alignment of a partitioned tree is a SuperAlignment, so this
    // method must be called for partitioned trees only, as write_report does.
    auto *super = static_cast<SuperAlignment *>(tree.aln);
    out << "Input data: " << super->getNSeq() + static_cast<int>(tree.removed_seq_names.size()) << " taxa with "
        << super->partitions.size() << " partitions and " << tree.getAlnNSite() << " total sites ("
        << super->computeMissingData() * 100 << "% missing data)" << std::endl
        << std::endl;
    // The codes are looked up by the numeric value of the sequence type, so their order has to
    // follow the enumeration. A type added in the middle of it would shift the labels of the types
    // behind it.
    static const char *type_codes[] = {"DNA", "AA", "BIN", "MORPH", "MULTI", "CODON", "POMO", "???"};
    out << "  ID\tType\tSeq\tSite\tUnique\tInfor\tInvar\tConst\tName" << std::endl;
    int id = 1;
    for (Alignment *part : super->partitions) {
        const int type = static_cast<int>(part->seq_type);
        const int nsite = part->getNSite();
        // std::right has to be repeated for each row because the name column of the row before
        // ends with std::left. The index test keeps an unexpected type from reading outside the
        // table and leaves its field empty. The invariant count is derived as sites minus variant
        // sites, so 100 sites with 40 variant ones show 60.
        out << std::right << std::setw(4) << id++ << "\t" << (type >= 0 && type <= 7 ? type_codes[type] : "") << "\t"
            << part->getNSeq() << "\t" << nsite << "\t" << part->getNPattern() << "\t"
            << part->informative_site_count << "\t" << nsite - part->variant_site_count << "\t"
            << static_cast<double>(std::lround(part->const_site_fraction * nsite)) << "\t" << std::left
            << part->name << std::endl;
    }
    // Puts the alignment of the stream back to the right after the last row left it on the left,
    // so later sections with padded columns are not affected.
    out << std::right << std::endl
        << "Column meanings:" << std::endl
        << "  Unique: Number of unique site patterns" << std::endl
        << "  Infor:  Number of parsimony-informative sites" << std::endl
        << "  Invar:  Number of invariant sites" << std::endl
        << "  Const:  Number of constant sites (can be subset of invariant sites)" << std::endl
        << std::endl;
}

void reportReferences(Params &params, std::ostream &out, bool selection_ran) {
    const std::string &model = params.model_name;
    out << "To cite Morvane please use:" << std::endl << std::endl
        << "Morvane, a program for maximum-likelihood phylogenetics." << std::endl
        << "(Not yet published: please cite the program by its name.)" << std::endl << std::endl;
    // the heading only stands above at least one entry, so it goes out with the first one
    bool heading_written = false;
    // Captures by reference so that the first entry that applies can write the heading and set
    // heading_written for the later calls. A feature that was not used returns before the heading,
    // so a run without extras ends after the program's own citation.
    auto cite = [&](bool used, const char *feature) {
        if (!used)
            return;
        if (!heading_written)
            out << "Please also cite the following paper(s) for the feature(s) that you used:" << std::endl
                << std::endl;
        heading_written = true;
        out << "For " << feature << ":" << std::endl
            << "  the published description of the method." << std::endl
            << std::endl;
    };
    bool joint = !params.model_joint.empty();
    // "MIX{" introduces a mixture spelled out by the user, as in "MIX{JC,HKY}", where nothing is
    // selected. Any "MIX{" in the string therefore blocks this entry, even if "MIX" also occurs
    // elsewhere.
    cite(contains(model, "MIX") && !contains(model, "MIX{"), "Tolvern mixture-model selection");
    cite(params.link_exchange_rates, "linked exchange rates of profile mixtures (GTRPMIX)");
    cite(params.verrin_pathogen_mode != 0, "the Verrin library");
    cite(contains(model, "+T"), "the MAST tree-mixture model");
    cite(params.consensus_type == CONSENSUS_CONCORDANCE, "site and gene concordance factors");
    cite(params.kelvar, "the Kelvar simulator");
    // A joint model gives exactly one of this entry and the next, depending on whether its name
    // contains "NONREV".
    cite(joint && !contains(params.model_joint, "NONREV"), "the Drovel estimation of a protein Q matrix");
    cite(joint && contains(params.model_joint, "NONREV"), "the Drovel estimation of a non-reversible Q matrix");
    cite(params.consensus_type == CONSENSUS_ROOTSTRAP, "rootstrap");
    cite(contains(model, "+H"), "the heterotachy model");
    cite(params.symtest != 0, "the tests of symmetry");
    cite(model_selection_named(params, selection_ran), "Ostrel model selection");
    cite(contains(model, "+P") || contains(model, "*P"), "polymorphism-aware models");
    cite(params.site_freq_file || params.tree_freq_file, "site-specific frequency models");
    cite(params.gbo_replicates != 0, "Coravel");
    cite(params.partition_file != nullptr, "partition models");
    cite(params.terrace_analysis_tcount, "terrace analysis");
    cite(params.dating_method == "LSD", "least-squares dating");
}

// ------------------------------------------------------------------ model sections

void reportModelSelection(std::ostream &out, Params &params, ModelCheckpoint *info, PhyloTree *tree) {
    // Uses the results stored in info, but for a partitioned tree the best models are taken from
    // the partitions themselves, because each one has its own winner.
    const std::string criterion = criterionName(params.model_test_criterion);
    const bool partitioned = tree->isSuperTree();
    std::string best_model;
    if (partitioned) {
        // Builds a list such as "HKY+G:gene1,GTR:gene2". The comma is added before an entry only
        // when something is already there, so the list has none at its ends.
        for (PhyloTree *part : *static_cast<PhyloSuperTree *>(tree))
            best_model += (best_model.empty() ? "" : ",") + part->aln->model_name + ":" + part->aln->name;
    } else {
        info->getBestModel(params.model_test_criterion, best_model);
    }
    out << "Best-fit model according to " << criterion << ": " << best_model << std::endl << std::endl;
    if (partitioned)
        out << "List of best-fit models per partition:" << std::endl << std::endl;
    else
        out << "List of models sorted by " << criterion << " scores: " << std::endl << std::endl;
    if (partitioned)
        out << "  ID  ";
    out << "Model                  LogL         AIC      w-AIC        AICc     w-AICc         BIC      w-BIC"
        << std::endl;
    // The scores are printed with 3 decimals. The precision goes back to 4 after the table, the
    // value the following sections expect.
    out.precision(3);
    CandidateModelSet models;
    info->getOrderedModels(tree, params.model_test_criterion, models);
    int row = 0;
    for (const CandidateModel &model : models) {
        if (partitioned)
            out << std::right << std::setw(4) << ++row << "  ";
        // A width holds for the next printed value only, so it is set again before each column.
        // std::left and std::right print nothing and do not use it up, which is why the width can
        // be set ahead of them.
        out.width(15);
        out << std::left << model.getName() << " ";
        out.width(11);
        out << std::right << model.logl << " ";
        out.width(11);
        out << model.AIC_score << (model.AIC_conf ? " + " : " - ");
        // Fixed notation is switched off for each weight and back on for the next score. With 3
        // decimals a weight of 0.0000123 would appear as 0.000; without fixed it appears as
        // 1.23e-05.
        out.unsetf(std::ios::fixed);
        out.width(8);
        out << model.AIC_weight << " ";
        out.setf(std::ios::fixed);
        out.width(11);
        out << model.AICc_score << (model.AICc_conf ? " + " : " - ");
        out.unsetf(std::ios::fixed);
        out.width(8);
        out << model.AICc_weight << " ";
        out.setf(std::ios::fixed);
        out.width(11);
        out << model.BIC_score << (model.BIC_conf ? " + " : " - ");
        out.unsetf(std::ios::fixed);
        out.width(8);
        out << model.BIC_weight;
        // The last weight left fixed notation off, so it is switched on again here; the next row's
        // log-likelihood depends on it.
        out << std::fixed << std::endl;
    }
    out.precision(4);
    out << std::endl
        << "AIC, w-AIC   : Akaike information criterion scores and weights." << std::endl
        << "AICc, w-AICc : Corrected AIC scores and weights." << std::endl
        << "BIC, w-BIC   : Bayesian information criterion scores and weights." << std::endl
        << std::endl
        << "Plus signs denote the 95% confidence sets." << std::endl
        << "Minus signs denote significant exclusion." << std::endl
        << std::endl;
}

void reportSubstitutionProcess(std::ostream &out, Params &params, MorvaneTree &tree) {
    // A precision chosen by the user replaces the 4 decimals set by write_report. It lasts until a
    // section sets its own, as the listings of large protein models do.
    if (params.numeric_precision > 0)
        out.precision(params.numeric_precision);
    out << "SUBSTITUTION PROCESS" << std::endl << std::string(20, '-') << std::endl << std::endl;
    // A tree without partitions needs just its model and its rates, so the partition table below
    // is skipped.
    if (!tree.isSuperTree()) {
        reportModel(out, tree);
        reportRate(out, tree);
        return;
    }
    auto &partitioned = static_cast<PhyloSuperTree &>(tree);
    // The phrases are looked up by partition_type and must keep the order of its values 0 to 3. A
    // value outside that range prints an empty phrase.
    static const char *type_phrase[] = {"Edge-unlinked", "Edge-linked-equal", "Edge-linked-proportional",
                                        "Topology-unlinked"};
    const int type = params.partition_type;
    const bool edge_linked = type == PARTITION_EDGE_EQUAL || type == PARTITION_EDGE_PROPORTIONAL;
    out << (type >= 0 && type <= 3 ? type_phrase[type] : "") << " partition model with "
        << (params.model_joint.empty() ? "separate substitution models " : "joint substitution model ")
        << (params.link_alpha ? "and joint gamma shape" : "and separate rates across sites") << std::endl
        << std::endl;
    out << (edge_linked ? "  ID  Model           Speed  Parameters" : "  ID  Model         TreeLen  Parameters")
        << std::endl;
    // The third column depends on how the branch lengths are shared. Linked partitions use one set
    // of lengths, so their relative speed tells them apart; unlinked ones have their own lengths,
    // so the tree length is shown instead.
    for (size_t i = 0; i < partitioned.size(); i++) {
        PhyloTree *part = partitioned.at(i);
        out << std::right << std::setw(4) << i + 1 << "  " << std::left << std::setw(14) << part->getModelName()
            << " " << std::right
            << (edge_linked ? partitioned.part_records[i].rate : part->treeLength()) << "  "
            << part->getModelNameParams(params.kelvar) << std::endl;
    }
    out << std::endl;
    // The linked models are kept in the partition model. If the factory is of another type there
    // are none to list, and the section ends with the table.
    auto *partition_model = dynamic_cast<PartitionModel *>(tree.getModelFactory());
    if (!partition_model)
        return;
    // The map's key is the model name. A linked model is shared, so any partition that uses it can
    // supply the model and the alignment; the first one with a matching name is taken.
    for (auto &entry : partition_model->linked_model_map) {
        PhyloTree *first = nullptr;
        for (PhyloTree *part : partitioned)
            if (!first && part->getModel()->getName() == entry.first)
                first = part;
        // An entry whose name matches no partition's current model is passed over, since there
        // would be no alignment to report it with.
        if (!first)
            continue;
        ModelSubst *model = first->getModel();
        out << "Linked model of substitution: " << model->getName() << std::endl;
        // The model's fixed state is lifted while it is reported, and the returned old state is
        // put back afterwards. Both reports lie between the two calls, so a new return inside this
        // block would leave the model changed.
        bool was_fixed = model->fixParameters(false);
        if (model->isMixture())
            reportMixModel(out, first->aln, model);
        else
            reportModel(out, first->aln, model);
        model->fixParameters(was_fixed);
    }
}

void reportModel(std::ostream &out, PhyloTree &tree) {
    // A tree mixture has its own report, so it is handled before anything is asked of a single
    // model.
    if (tree.isTreeMix()) {
        reportModel_TreeMix(out, tree);
        return;
    }
    ModelSubst *model = tree.getModel();
    // A polymorphism-aware mixture does not take this path. It falls through to the plain report,
    // where the PoMo branch lets the model describe itself.
    if (model->isMixture() && !model->isPolymorphismAware()) {
        out << "Mixture model of substitution: " << tree.getModelName() << std::endl;
        reportMixModel(out, tree.aln, model);
        return;
    }
    ModelFactory *factory = tree.getModelFactory();
    RateHeterogeneity *rate = tree.getRate();
    // The names are changed before the model name is printed below. The change is made on the rate
    // object itself and therefore lasts beyond the report; a proportion of invariable sites above
    // 0 selects the "+I+GC" form.
    if (factory && factory->continuous_gamma && rate) {
        bool invar = rate->getPInvar() > 0.0;
        rate->name = invar ? "+I+GC" : "+GC";
        rate->full_name = invar ? "Invar+Continuous Gamma" : "Continuous Gamma";
    }
    out << "Model of substitution: " << tree.getModelName() << std::endl << std::endl;
    reportModel(out, tree.aln, model);
}

void reportModel(std::ostream &out, Alignment *aln, ModelSubst *model) {
    // The state names come from the alignment and the rates from the model, so both must have the
    // same number of states or the labels would belong to other values.
    ASSERT(model->num_states == aln->num_states);
    // A codon model writes its own description. The generic listing below would need a full table
    // of rates and frequencies for some sixty states.
    if (aln->seq_type == PML::SEQ_CODON) {
        model->writeInfo(out);
        return;
    }
    // a site-specific model reports the rates of its first per-site model
    ModelSubst *rates_of = model;
    // The cast is covered by the site-specific test. An empty set has no first model, so the set
    // itself is asked for its rates.
    if (model->isSiteSpecificModel() && !static_cast<ModelSet *>(model)->empty())
        rates_of = static_cast<ModelSet *>(model)->front();
    std::vector<double> rates = rate_list(rates_of);
    int n = model->num_states;
    // Small alphabets, such as binary and DNA data, get each rate on a line of its own with its
    // state pair, because the list stays short: 6 lines for a reversible DNA model.
    if (n <= 4) {
        out << "Rate parameter R:" << std::endl << std::endl;
        write_rate_parameters(out, aln, model, rates);
        out << std::endl;
        // The frequencies and the Q matrix below then show significant digits instead of a fixed
        // number of decimals, so a frequency of 0.25 is not padded with zeros. Fixed notation
        // stays off after the return until another section, such as reportTree, sets it.
        out.unsetf(std::ios_base::fixed);
    } else if (aln->seq_type == PML::SEQ_PROTEIN && model->getNDim() > 20) {
        // Reached for protein models with more than 20 free dimensions, where the matrix itself is
        // part of the result. It is printed in full with 6 decimals so that it can be read back
        // in. Protein models at or below that limit, and other alphabets above 4 states, list no
        // rates here.
        out << "WARNING: This model has " << model->getNDim() + model->getNDimFreq()
            << " parameters that may be overfitting. Please use with caution!" << std::endl
            << std::endl;
        out.precision(6);
        // A reversible model is fully described by its lower triangle plus the frequencies.
        // Without reversibility the two directions differ, so the full Q matrix is needed.
        if (model->isReversible()) {
            out << "Substitution parameters (lower-diagonal) and state frequencies in PAML format (can be used as "
                   "input for Morvane): "
                << std::endl;
            write_lower_triangle(out, rates, n);
        } else {
            out << "Full Q matrix and state frequencies (can be used as input for Morvane): " << std::endl;
            write_full_q_matrix(out, model);
        }
        // The frequencies follow the matrix directly on one line, because the two together form
        // the block that is meant to be reused as input.
        std::vector<double> freq(n);
        model->getStateFrequency(freq.data());
        for (double f : freq)
            out << " " << f;
        out << std::endl << std::endl;
        out.precision(4);
    }
    // A PoMo model describes its own frequencies, so neither the frequency listing nor the Q
    // matrix below is written for it.
    if (aln->seq_type == PML::SEQ_POMO) {
        model->report(out);
        return;
    }
    out << "State frequencies: ";
    // With a frequency vector per site there is no single vector and no single Q matrix to show,
    // so the section ends with this remark.
    if (model->isSiteSpecificModel()) {
        out << "(site specific frequencies)" << std::endl << std::endl;
        return;
    }
    StateFreqType freq_type = model->getFreqType();
    switch (freq_type) {
    case FREQ_USER_DEFINED:
        out << (aln->seq_type == PML::SEQ_PROTEIN ? "(model)" : "(user-defined)") << std::endl;
        break;
    case FREQ_EQUAL:
        out << "(equal frequencies)" << std::endl;
        break;
    case FREQ_EMPIRICAL:
        out << "(empirical counts from alignment)" << std::endl;
        break;
    case FREQ_ESTIMATE:
        out << "(estimated with maximum likelihood)" << std::endl;
        break;
    default:
        break;
    }
    out << std::endl;
    // Frequencies are listed when they say something new. Equal ones are clear from the heading,
    // and user-defined ones are repeated for DNA only. Empirical protein frequencies thus give 20
    // lines, while those that come with a protein model give none.
    bool listed = freq_type != FREQ_EQUAL && !(freq_type == FREQ_USER_DEFINED && aln->seq_type != PML::SEQ_DNA);
    if (listed) {
        std::vector<double> freq(n);
        model->getStateFrequency(freq.data());
        for (int i = 0; i < n; i++)
            out << "  pi(" << aln->convertStateBackStr(i) << ") = " << freq[i] << std::endl;
        out << std::endl;
    }
    // At the default verbosity the Q matrix is written for up to 4 states only; a protein matrix
    // would add 20 rows of 20 values.
    if (n > 4 && verbose_mode <= VB_MIN)
        return;
    if (verbose_mode > VB_MIN)
        out.precision(6);
    std::vector<double> q(n * n);
    model->getQMatrix(q.data());
    out << "Rate matrix Q:" << std::endl << std::endl;
    for (int i = 0; i < n; i++) {
        out << "  " << aln->convertStateBackStr(i);
        for (int j = 0; j < n; j++)
            out << "  " << std::setw(8) << q[i * n + j];
        out << std::endl;
    }
    out << std::endl;
}

void reportMixModel(std::ostream &out, Alignment *aln, ModelSubst *model) {
    // The settings are taken from the global instance because this method gets no params argument.
    // They must be the same as those of the run for the parameter column and the linked-rates
    // choice to be right.
    const Params &params = Params::getInstance();
    const bool show_fixed = params.kelvar;
    const int ncomponent = model->getNMixtures();
    out << std::endl << "  No  Component      Rate    Weight   Parameters" << std::endl;
    for (int k = 0; k < ncomponent; k++) {
        // The table reads ModelMarkov fields such as total_subst_rate, so a class of another type
        // cannot be shown and stops at the assertion.
        ModelMarkov *component = dynamic_cast<ModelMarkov *>(model->getMixtureClass(k));
        ASSERT(component);
        // The rescaling changes the component itself and has to come before getNameParams, which
        // prints its parameters in the row below.
        if (component->isReversible() && component->getFreqType() == FREQ_ESTIMATE)
            component->scaleStateFreq(true);
        // the rate and weight fields keep the left alignment of the name
        out << std::right << std::setw(4) << k + 1 << "  " << std::left << std::setw(12) << component->name << "  "
            << std::setw(7) << component->total_subst_rate << "  " << std::setw(7)
            << model->getMixtureWeight(k) << "  " << component->getNameParams(show_fixed) << std::endl;
        // PoMo components are described inside the table loop, right under their row, while the
        // other types wait until the table is complete. That is why the loop below leaves PoMo
        // out.
        if (aln->seq_type == PML::SEQ_POMO) {
            out << std::endl << "Model for mixture component " << k + 1 << ": " << component->name << std::endl;
            reportModel(out, aln, component);
        }
    }
    // DNA is left out because its parameters are already in the table rows. With linked exchange
    // rates the per-class reports are left out too, as one shared matrix at the end replaces them.
    if (aln->seq_type != PML::SEQ_POMO && aln->seq_type != PML::SEQ_DNA && !params.link_exchange_rates)
        for (int k = 0; k < ncomponent; k++) {
            ModelSubst *component = model->getMixtureClass(k);
            StateFreqType type = component->getFreqType();
            // Classes with given or equal frequencies are skipped unless the data are codons. A
            // profile mixture with 60 fixed classes therefore adds no 60 extra sections.
            if (aln->seq_type != PML::SEQ_CODON && (type == FREQ_USER_DEFINED || type == FREQ_EQUAL))
                continue;
            out << std::endl << "Model for mixture component " << k + 1 << ": " << component->name << std::endl;
            reportModel(out, aln, component);
        }
    out << std::endl;
    // The classes share their exchange rates here, so class 0 can stand for the whole mixture.
    if (params.link_exchange_rates)
        reportLinkSubstMatrix(out, aln, model->getMixtureClass(0));
}

void reportLinkSubstMatrix(std::ostream &out, Alignment *aln, ModelSubst *model) {
    // Follows the same limits as reportModel but writes the rates alone, since the frequencies
    // differ between the classes. Protein models with 20 or fewer free dimensions print nothing.
    int n = model->num_states;
    std::vector<double> rates = rate_list(model);
    if (n <= 4) {
        out << "Linked rate parameter R:" << std::endl << std::endl;
        write_rate_parameters(out, aln, model, rates);
        out << std::endl;
        // As in reportModel, fixed notation is left off for whatever is written next.
        out.unsetf(std::ios_base::fixed);
    } else if (aln->seq_type == PML::SEQ_PROTEIN && model->getNDim() > 20) {
        out.precision(6);
        if (model->isReversible()) {
            out << "Linked substitution parameters (lower-diagonal):" << std::endl;
            write_lower_triangle(out, rates, n);
        } else {
            out << "Linked full Q matrix:" << std::endl;
            write_full_q_matrix(out, model);
        }
        out << std::endl;
        out.precision(4);
    }
}

void reportRate(std::ostream &out, PhyloTree &tree) {
    if (tree.isTreeMix()) {
        reportRate_TreeMix(out, tree);
        return;
    }
    reportRateHeterogeneity(out, tree);
}


void reportNexusFile(std::ostream &out, ModelSubst *model, std::string name) {
    // Writes one model definition for the nexus file: the name, the rates, then the frequencies,
    // closed by a semicolon. With the name "gene1" it begins "model GTRPMIX.gene1 =". The lower
    // triangle is limited to 20 states by write_lower_triangle.
    int n = model->num_states;
    out.precision(6);
    out << "model GTRPMIX";
    if (!name.empty())
        out << "." << name;
    out << " =" << std::endl;
    if (model->isReversible())
        write_lower_triangle(out, rate_list(model), n);
    else
        write_full_q_matrix(out, model);
    // The frequencies are written as equal, 0.05 each for 20 states, and are not read from the
    // model. The definition thus carries the exchange rates without the frequencies of the class
    // they came from.
    for (int i = 0; i < n; i++)
        out << " " << 1.0 / n;
    out << ";" << std::endl;
    out.precision(4);
}

// ------------------------------------------------------------------ tree section

void reportTree(std::ostream &out, Params &params, PhyloTree &tree, double tree_lh, double lh_variance,
                double main_tree) {
    // main_tree is a number but is only compared with 0: a non-zero value turns on the parameter
    // warning and the support caption. lh_variance works in a similar way, as a value of 0 leaves
    // out the standard error.
    const bool tree_mixture = tree.isTreeMix();
    int nsite = static_cast<int>(tree.getAlnNSite());
    // Branches shorter than one expected substitution over the whole alignment count as near zero.
    // With 1000 sites the limit is 0.001. The same value is used for the internal length, the
    // warning and the drawing, so the '**' marks fit the count.
    double epsilon = 1.0 / nsite;
    // A tree mixture counts its parameters over several trees and needs its own function. This one
    // count enters the information scores, the printed line and the warning, so they stay
    // consistent.
    int df = tree_mixture ? treeMixtureFreeParameters(tree) : tree.getModelFactory()->getNParameters(0);
    double aic, aicc, bic;
    computeInformationScores(tree_lh, df, nsite, aic, aicc, bic);

    out << "Log-likelihood of the tree: " << std::fixed << tree_lh;
    // The standard error is the square root of the variance: a variance of 2500 is shown as 50.
    if (lh_variance > 0.0)
        out << " (s.e. " << std::sqrt(lh_variance) << ")";
    out << std::endl;
    out << "Unconstrained log-likelihood (without tree): " << tree.aln->computeUnconstrainedLogL() << std::endl;
    out << "Number of free parameters (#branches + #model parameters): " << df << std::endl;
    out << "Akaike information criterion (AIC) score: " << aic << std::endl;
    out << "Corrected Akaike information criterion (AICc) score: " << aicc << std::endl;
    out << "Bayesian information criterion (BIC) score: " << bic << std::endl;
    if (tree.isSuperTree() && params.partition_type != PARTITION_TOPOLOGY_UNLINKED &&
        !params.model_test_and_tree_nonrev && !tree_mixture) {
        // the partition model read as a mixture, comparable with mixture models
        std::string note;
        double mix_lh = tree.getModelFactory()->computeMixLh(note);
        // A negative value is a usable log-likelihood. Anything else means there is no score, and
        // the text that computeMixLh left in note is printed in its place. The marginal AIC uses
        // the same parameter count as the scores above.
        if (mix_lh < 0) {
            double mix_aic, mix_aicc, mix_bic;
            computeInformationScores(mix_lh, df, nsite, mix_aic, mix_aicc, mix_bic);
            out << std::endl
                << "Mixture-based log-likelihood of the tree: " << mix_lh << std::endl
                << "Marginal Akaike information criterion (mAIC) score: " << mix_aic;
        } else {
            out << std::endl << note;
        }
        out << std::endl;
    }

    // Equality already raises the warning: 500 parameters on 500 sites are reported, 499 are not.
    // Partition reports pass 0 for main_tree, so the long text appears once at most.
    if (main_tree != 0.0 && df >= nsite) {
        out << std::endl
            << "**************************** WARNING ****************************" << std::endl
            << "Number of parameters (K, model parameters and branch lengths): " << df << std::endl
            << "Sample size (n, alignment length): " << nsite << std::endl
            << std::endl
            << "Given that K>=n, the parameter estimates might be inaccurate." << std::endl
            << "Thus, phylogenetic estimates should be interpreted with caution." << std::endl
            << std::endl
            << "Ideally, it is desirable that n >> K. When selecting optimal models," << std::endl
            << "1. use AIC or BIC if n > 40K;" << std::endl
            << "2. use AICc or BIC if 40K >= n > K;" << std::endl
            << "3. be extremely cautious if n <= K" << std::endl
            << std::endl
            << "To improve the situation (3), consider the following options:" << std::endl
            << "  1. Increase the sample size (n)" << std::endl
            << "  2. Decrease the number of parameters (K) to be estimated. If" << std::endl
            << "     possible:" << std::endl
            << "     a. Remove the least important sequences from the alignment" << std::endl
            << "     b. Specify some of the parameter values for the substitution" << std::endl
            << "        model (e.g., the nucleotide or amino acid frequencies)" << std::endl
            << "     c. Specify some of the parameter values for the rates-across-" << std::endl
            << "        sites model (e.g., the shape parameter for the discrete" << std::endl
            << "        Gamma distribution, the proportion of invariable sites, or" << std::endl
            << "        the rates of change for different rate categories under" << std::endl
            << "        the FreeRate model)" << std::endl
            << std::endl
            << "Reference:" << std::endl
            << "Burnham and Anderson (2002), the standard textbook on model selection" << std::endl
            << "and multimodel inference: a practical information-theoretic approach," << std::endl
            << "second edition." << std::endl
            << "************************ END OF WARNING ***********************" << std::endl;
    }
    out << std::endl;
    // A tree mixture has several trees, so its lengths and trees are left to its own report. What
    // follows assumes a single tree and must not be reached for a mixture.
    if (tree_mixture) {
        reportTreeLengths_TreeMix(out, params, tree, epsilon);
        return;
    }

    double length = tree.treeLength();
    double internal = tree.treeLengthInternal(epsilon);
    // The share of the tree length that lies on internal branches: 0.3 out of 1.2 gives 25%.
    double share = internal * 100.0 / length;
    bool pomo = tree.aln->seq_type == PML::SEQ_POMO;
    if (pomo) {
        // PoMo lengths are larger than substitution lengths by the square of the virtual
        // population size N. For N = 9 the factor is 81, so a length of 0.81 corresponds to 0.01
        // substitutions per site.
        double n2 = static_cast<double>(tree.aln->pomo_virtual_pop_size) * tree.aln->pomo_virtual_pop_size;
        out << "NOTE: The branch lengths of PoMo measure mutations and frequency shifts." << std::endl
            << "To compare PoMo branch lengths to DNA substitution models use the tree length" << std::endl
            << "measured in substitutions per site." << std::endl
            << std::endl
            << "PoMo branch length = Substitution model branch length * N * N." << std::endl
            << std::endl
            << "Total tree length (sum of branch lengths)" << std::endl
            << " - measured in number of mutations and frequency shifts per site: " << length << std::endl
            << " - measured in number of substitutions per site (divided by N^2): " << length / n2 << std::endl;
        out << "Sum of internal branch lengths" << std::endl
            << "- measured in mutations and frequency shifts per site: " << internal << " (" << share
            << "% of tree length)" << std::endl
            << "- measured in substitutions per site: " << internal / n2 << " (" << share << "% of tree length)"
            << std::endl;
    } else {
        out << "Total tree length (sum of branch lengths): " << length << std::endl;
        out << "Sum of internal branch lengths: " << internal << " (" << share << "% of tree length)" << std::endl;
    }
    out << std::endl;
    // With unlinked topologies there is no common tree to draw. This return and the one for tree
    // mixtures lie before setRootNode(root, true) below, so neither skips the call that undoes it.
    if (tree.isSuperTreeUnlinked()) {
        out << "Tree topologies are unlinked across partitions, thus no drawing will be displayed here" << std::endl
            << std::endl;
        return;
    }

    int zero_branches = tree.countZeroInternalBranches(nullptr, nullptr, epsilon);
    if (zero_branches > 0)
        out << "WARNING: " << zero_branches << " near-zero internal branches (<" << epsilon
            << ") should be treated with caution" << std::endl
            << "         Such branches are denoted by '**' in the figure below" << std::endl
            << std::endl;
    // Optimised lengths may stop just short of the upper bound, so the limit lies 0.2 below it.
    // With a maximum of 10, branches above 9.8 are counted.
    double long_threshold = params.max_branch_length - 0.2;
    int long_branches = tree.countLongBranches(nullptr, nullptr, long_threshold);
    if (long_branches > 0)
        out << "WARNING: " << long_branches << " too long branches (>" << long_threshold
            << ") should be treated with caution!" << std::endl;

    // The taxa are put in order before the tree is drawn and printed, which changes the layout in
    // memory but not the topology.
    tree.sortTaxa();
    if (tree.rooted)
        out << "NOTE: Tree is ROOTED at virtual root '" << tree.root->name << "'" << std::endl;
    else
        out << "NOTE: Tree is UNROOTED although outgroup taxon '" << tree.root->name << "' is drawn at root"
            << std::endl;
    if (tree.isMixlen())
        out << "NOTE: Branch lengths are weighted average over heterotachy classes" << std::endl;
    if (tree.aln->seq_type == PML::SEQ_CODON)
        out << std::endl
            << "NOTE: Branch lengths are interpreted as number of nucleotide substitutions per codon site!"
            << std::endl
            << "      Rescale them by 1/3 if you want to have #nt substitutions per nt site" << std::endl;

    bool alrt = params.aLRT_replicates > 0;
    bool standard = params.num_bootstrap_samples != 0 && params.compute_ml_tree;
    // The caption is written when at least one support method was used on the main tree. Standard
    // bootstrap supports count only if a maximum-likelihood tree was built to carry them.
    if (main_tree != 0.0 && (alrt || params.gbo_replicates != 0 || standard)) {
        out << "Numbers in parentheses are ";
        // Remembers whether a caption is already on the line, so that a later one knows if it
        // needs a slash. SH-aLRT with ultrafast bootstrap gives "SH-aLRT support (%) / ultrafast
        // bootstrap support (%)".
        bool written = false;
        if (alrt) {
            out << "SH-aLRT support (%)";
            if (params.localbp_replicates)
                out << " / local bootstrap support (%)";
            written = true;
        }
        if (params.aLRT_test) {
            out << " / parametric aLRT support";
            written = true;
        }
        if (params.aBayes_test) {
            out << " / aBayes support";
            written = true;
        }
        if (standard)
            out << (written ? " /" : "") << " standard " << resampling_word(params) << " support (%)";
        if (params.gbo_replicates)
            out << (written ? " /" : "") << " ultrafast " << resampling_word(params) << " support (%)";
        out << std::endl;
    }

    out << std::endl;
    // Switched on for the drawing and the newick output and undone by the last line of this
    // method. A new return in between would leave the tree in this state for the next section.
    tree.setRootNode(params.root, true);
    tree.drawTree(out, WT_BR_SCALE, epsilon);
    out << "Tree in newick format:";
    if (tree.isMixlen())
        out << " (class branch lengths are given in [...] and separated by '/' )";
    if (pomo)
        out << " (measured in mutations and frequency shifts)";
    out << std::endl << std::endl;
    // the tree writer sets the precision of its branch lengths; the report's own precision
    // goes on to the later sections
    std::streamsize precision = out.precision();
    tree.printTree(out, WT_BR_LEN | WT_SORT_TAXA | WT_BR_LEN_FIXED_WIDTH);
    out << std::endl << std::endl;
    if (pomo) {
        out << "Tree in newick format (measured in substitutions, see above):" << std::endl
            << "WARNING: Only for comparison with substitution models." << std::endl
            << "         These are NOT the branch lengths inferred by PoMo." << std::endl
            << std::endl;
        // The scale belongs to the tree, so it is saved and put back around the second newick.
        // WT_BR_SCALE in the call below asks for scaled lengths; with N = 9 they are multiplied by
        // 1/81.
        double saved_scale = tree.len_scale;
        double n = tree.aln->pomo_virtual_pop_size;
        tree.len_scale = 1.0 / (n * n);
        tree.printTree(out, WT_BR_LEN | WT_SORT_TAXA | WT_BR_LEN_FIXED_WIDTH | WT_BR_SCALE);
        tree.len_scale = saved_scale;
        out << std::endl << std::endl;
    }
    // Has to come after the second newick as well, because each printTree call can change the
    // precision.
    out.precision(precision);
    tree.setRootNode(params.root, false);
}

// ------------------------------------------------------------------ simulator command export

namespace {

const char KELVAR_DOCUMENTATION_LINE[] =
    "For all simulator options and their meaning, see the list of options printed by: morvane -h";

// PoMo and other types are refused here and get no section. Codon data are let through although no
// command is built for them, so that the reader sees the message that says so.
bool exportable_sequence_type(PML::SeqType type) {
    return type == PML::SEQ_DNA || type == PML::SEQ_PROTEIN || type == PML::SEQ_BINARY || type == PML::SEQ_MORPH ||
           type == PML::SEQ_CODON;
}

// The tree file and partition options of the first command.
std::string kelvar_tree_and_model_options(Params &params, MorvaneTree &tree) {
    // The result begins with a blank because the caller appends it directly to "simulated_MSA".
    // For the prefix "run1" and proportional partitions it is " -t run1.treefile -p
    // run1.best_model.nex".
    std::string prefix = report_prefix(params);
    std::string command = " -t " + prefix;
    // Partitions with unlinked edges have a tree each, which are stored in .parttrees; the other
    // cases use the single tree in .treefile.
    bool unlinked = params.partition_file && params.partition_type == PARTITION_EDGE_UNLINKED;
    command += unlinked ? ".parttrees" : ".treefile";
    if (params.partition_file) {
        // The option letter carries the partition type: -q, -p or -Q. Another type adds no option,
        // so the command then has the tree file alone.
        switch (params.partition_type) {
        case PARTITION_EDGE_EQUAL:
            command += " -q " + prefix + ".best_model.nex";
            break;
        case PARTITION_EDGE_PROPORTIONAL:
            command += " -p " + prefix + ".best_model.nex";
            break;
        case PARTITION_EDGE_UNLINKED:
            command += " -Q " + prefix + ".best_model.nex";
            break;
        default:
            break;
        }
        // A partitioned run takes its models from the .best_model.nex file, so it returns before
        // the single model and the alignment length are added.
        return command;
    }
    // The quotes are part of the printed command. Parameters stand in braces, which a shell could
    // otherwise expand.
    command += " -m \"" + tree.getModelNameParams(true) + "\"";
    // The model string does not tell how many states the morphological data have, so the count is
    // passed along, for example MORPH{5}.
    if (tree.aln->seq_type == PML::SEQ_MORPH)
        command += " -st \"MORPH{" + convertIntToString(tree.aln->num_states) + "}\"";
    command += " --length " + convertIntToString(tree.aln->getNSite());
    return command;
}

} // namespace

void exportKelvarCMD(Params &params, MorvaneTree &tree, std::ostream &out) {
    // A command can be printed only if there is an input file, a prefix to build the file names
    // from, and a model. Without one of these the section is left out without a message.
    if ((!params.aln_file && !params.partition_file) || !params.out_prefix || !tree.aln || !tree.getModel())
        return;
    // Has to follow the guard above, since it reads tree.aln.
    if (!exportable_sequence_type(tree.aln->seq_type) || tree.isTreeMix())
        return;
    out << "KELVAR COMMAND" << std::endl << "--------------" << std::endl;
    ModelSubst *model = tree.getModel();
    // These models get the section with an explanation instead of a command. The rate object may
    // be null and is tested before it is asked.
    if (model->isMixture() || (tree.getRate() && tree.getRate()->isHeterotachy()) || model->isLieMarkov() ||
        tree.aln->seq_type == PML::SEQ_CODON) {
        out << "Currently, we only support exporting Kelvar commands automatically from the analysis for common "
               "models of DNA, Protein, Binary, and Morphological data. To simulate data from other models "
               "(mixture, lie-markov, etc), please refer to the User Manual of Kelvar. Thanks!"
            << std::endl
            << std::endl
            << KELVAR_DOCUMENTATION_LINE << std::endl
            << std::endl;
        return;
    }
    // A run given only a partition file has no single alignment to name, so the command shows a
    // placeholder for the user to fill in.
    std::string alignment = params.aln_file ? params.aln_file : "<alignment.phy>";
    out << "To simulate an alignment of the same length as the original alignment, using the tree and model "
           "parameters estimated from this analysis, you can use the following command:"
        << std::endl
        << std::endl
        << "morvane --kelvar simulated_MSA" << kelvar_tree_and_model_options(params, tree) << std::endl
        << std::endl;
    out << "To mimic the alignment used to produce this analysis, i.e. simulate an alignment of the same length as "
           "the original alignment, using the tree and model parameters estimated from this analysis *and* copying "
           "the same gap positions as the original alignment, you can use the following command:"
        << std::endl
        << std::endl
        << "morvane -s " << alignment << " --kelvar mimicked_MSA" << std::endl
        << std::endl;
    out << "To simulate any number of alignments in either of the two commandlines above, use the --num-alignments "
           "options, for example mimic 100 alignments you would use the command line:"
        << std::endl
        << std::endl
        << "morvane -s " << alignment << " --kelvar mimicked_MSA --num-alignments 100" << std::endl
        << std::endl;
    out << KELVAR_DOCUMENTATION_LINE << std::endl << std::endl;
}

// ------------------------------------------------------------------ console summaries

namespace {

const char *frequency_text(int type) {
    // The index is the numeric value of the frequency type, so the order must follow that
    // enumeration. The 25 entries cover 0 to 24; 0 and 8 are null because they have no wording,
    // and they are refused like values outside the table.
    static const char *const texts[] = {
        nullptr,
        "user-defined",
        "equal",
        "counted",
        "optimized",
        "counted 1x4",
        "counted 3x4",
        "counted 3x4-corrected",
        nullptr,
        "constrained A+G=C+T",
        "constrained A+T=C+G",
        "constrained A+C=G+T",
        "constrained A=C=G",
        "constrained A=C=T",
        "constrained A=G=T",
        "constrained C=G=T",
        "constrained A=C,G=T",
        "constrained A=G,C=T",
        "constrained A=T,C=G",
        "constrained A=C",
        "constrained A=G",
        "constrained A=T",
        "constrained C=G",
        "constrained C=T",
        "constrained G=T",
    };
    const int count = sizeof(texts) / sizeof(texts[0]);
    // outError ends the run, so the return below is reached with a valid text only. The range
    // tests come first and protect the table lookup.
    if (type < 0 || type >= count || !texts[type])
        outError("Wrong specified state frequencies");
    return texts[type];
}

std::string termination_text(const Params &params) {
    std::ostringstream text;
    // One phrase per stopping rule, such as "predicted in [100,1000] (confidence 0.95)". A rule
    // without a case gives an empty text, and the label is then printed with nothing behind it.
    switch (params.stop_condition) {
    case STOP_FIXED_ITERATIONS:
        text << params.min_iterations << " iterations";
        break;
    case STOP_BY_PREDICTION:
        text << "predicted in [" << params.min_iterations << "," << params.max_iterations << "] (confidence "
             << params.stop_confidence << ")";
        break;
    case STOP_UNSUCCESSFUL_ITERATIONS:
        text << "after " << params.unsuccess_iteration << " unsuccessful iterations";
        break;
    case STOP_BOOTSTRAP_CORRELATION:
        text << "min " << params.min_correlation << " correlation coefficient";
        break;
    case STOP_WALL_TIME:
        text << "after " << params.maxtime << " minutes";
        break;
    default:
        break;
    }
    return text.str();
}

const char *quartet_assessment_text(const Params &params) {
    // Modes other than 1 and 2, including 0, are described as distance.
    switch (params.orl_pars_mode) {
    case 1:
        return "Parsimony";
    case 2:
        return "Bootstrap";
    default:
        return "Distance";
    }
}

// A line of seconds followed by the same time in hours, minutes and seconds.
void print_time_line(const char *label, double seconds) {
    std::cout << label << seconds << " sec (" << convert_time(seconds) << ")" << std::endl;
}

// The summaries print in the console's default number format, whatever format earlier output
// (the search's progress lines) left; the earlier format is restored afterwards.
struct DefaultConsoleFormat {
    // The current state is saved in the initialisers, before the body changes it. Clearing
    // floatfield removes both fixed and scientific notation, which gives the general format with 6
    // significant digits.
    DefaultConsoleFormat() : flags(std::cout.flags()), precision(std::cout.precision()) {
        std::cout.unsetf(std::ios_base::floatfield);
        std::cout.precision(6);
    }
    // Runs when the summary's scope ends, whichever way it is left, so a summary needs no
    // restoring code of its own. Flags and precision are restored; other settings such as the fill
    // character are not covered.
    ~DefaultConsoleFormat() {
        std::cout.flags(flags);
        std::cout.precision(precision);
    }
    // The earlier state of std::cout. Two nested objects work as well, because the inner one gives
    // back what the outer one had set.
    std::ios_base::fmtflags flags;
    std::streamsize precision;
};

bool model_selection_only(const std::string &model) {
    // The same test as in tree_heading. Keep the two alike, or the console would call the tree
    // something else than the report does.
    return contains(model, "ONLY") || (starts_with(model, "OX") && !starts_with(model, "OXP"));
}

void print_file_line(const char *label, const std::string &prefix, const char *suffix) {
    // Labels are padded to 33 characters so that the file names line up. A label of 32, such as "
    // Likelihood mapping plot (SVG):", still leaves one blank, while a longer one would push its
    // name out of the column.
    std::cout << std::left << std::setw(33) << label << std::right << prefix << suffix << std::endl;
}

} // namespace

void printAnalysisInfo(int df, MorvaneTree &tree, Params &params) {
    DefaultConsoleFormat format;
    std::cout << "Model of evolution: " << tree.getModelName();
    // A partitioned tree or a tree mixture has no single frequency type to name. Skipping
    // frequency_text also matters because that function ends the run on a type it has no wording
    // for.
    if (tree.isSuperTree() || tree.isTreeMix())
        std::cout << " (" << df << " free parameters)";
    else
        std::cout << " with " << frequency_text(tree.getModel()->getFreqType()) << " frequencies (" << df
                  << " free parameters)";
    std::cout << std::endl;
    std::cout << "Fixed branch lengths: " << (params.fixed_branch_length ? "Yes" : "No") << std::endl;
    // Without iterations there is no search, so the algorithm, its stopping rule and the NNI
    // settings are left out.
    if (params.min_iterations > 0) {
        std::cout << "Tree search algorithm: " << (params.snni ? "Stochastic nearest neighbor interchange" : "Orlane")
                  << std::endl;
        std::cout << "Termination condition: " << termination_text(params) << std::endl;
        // These four values steer the search only when the stochastic NNI search is off.
        if (!params.snni) {
            std::cout << "Number of representative leaves  : " << params.k_representative << std::endl;
            std::cout << "Probability of deleting sequences: " << tree.getProbDelete() << std::endl;
            std::cout << "Number of leaves to be deleted   : " << tree.getDelete() << std::endl;
            std::cout << "Important quartets assessed on: " << quartet_assessment_text(params) << std::endl;
        }
        std::cout << "NNI assessed on: " << (params.nni5 ? "5 branches" : "1 branch") << std::endl;
    }
    std::cout << "Embedded likelihood library: No" << std::endl;
    // The line is dropped for the value 1 alone. Another non-zero value prints "Yes" above and
    // still names the optimisation method.
    if (params.fixed_branch_length != 1)
        std::cout << "Branch length optimization method: " << (tree.newton_branch_opt ? "Newton" : "Brent")
                  << std::endl;
    std::cout << "Number of Newton-Raphson steps in NNI evaluation and branch length optimization: "
              << NNI_MAX_NR_STEP << " / " << 10 << std::endl;
    std::cout << "SSE instructions: " << (tree.kernel_level >= LK_SSE2 ? "Yes" : "No") << std::endl << std::endl;
}

void printFinalSearchInfo(Params &params, MorvaneTree &tree, double search_cpu_time, double search_wall_time) {
    DefaultConsoleFormat format;
    // Three cases: a single tree prints its length, a mixture without partitions prints one length
    // per tree on one line, and a partitioned mixture prints none.
    if (!tree.isTreeMix()) {
        std::cout << "Total tree length: " << tree.treeLength() << std::endl;
    } else if (!tree.isSuperTree()) {
        DoubleVector lengths;
        tree.treeLengths(lengths);
        std::cout << "Total tree lengths:";
        for (double length : lengths)
            std::cout << " " << length;
        std::cout << std::endl;
    }
    if (tree.isSuperTree() && verbose_mode > VB_MED) {
        auto &partitioned = static_cast<PhyloSuperTree &>(tree);
        const int evaluated = partitioned.nni_evaluated, all = partitioned.nni_total;
        // At least 1, so that the division below is defined for an empty list. It is a double so
        // that the division keeps its fraction.
        const double parts = std::max<size_t>(partitioned.size(), 1);
        // Adding 1 above and below avoids a division by zero when no NNI was possible. 49
        // evaluated out of 99 gives 50 / 100, printed as 50.
        std::cout << evaluated << " NNIs evaluated from " << all << " all possible NNIs ( "
                  << static_cast<int>((evaluated + 1.0) / (all + 1.0) * 100) << " %)" << std::endl
                  << "Details for subtrees:" << std::endl;
        for (size_t k = 0; k < partitioned.size(); k++) {
            const int count = partitioned.part_records[k].nni_evaluated;
            // The possible NNIs are split evenly over the partitions to get a reference for each.
            // With 99 possible and 2 partitions the reference is 50, so a partition with 24
            // evaluated shows 25 / 50 = 50%. As the split is only an average, a share can exceed
            // 100.
            std::cout << k + 1 << ". " << partitioned.at(k)->aln->name << ": " << count << " ( "
                      << static_cast<int>((count + 1.0) / ((all + 1.0) / parts) * 100) << " %)" << std::endl;
        }
    }
    // Stored once and used twice: printed below and later in the report's time stamp, so both show
    // the same CPU time.
    recorded_analysis_cpu_time = getCPUTime();
    std::cout << std::endl;
    std::cout << "Total number of iterations: " << tree.stop_rule.curIteration << std::endl;
    print_time_line("CPU time used for tree search: ", search_cpu_time);
    print_time_line("Wall-clock time used for tree search: ", search_wall_time);
    print_time_line("Total CPU time used: ", recorded_analysis_cpu_time);
    print_time_line("Total wall-clock time used: ", omp_get_wtime() - run_start_wall_time());
    (void)params;
}

void printOutfilesInfo(Params &params, MorvaneTree &tree) {
    // The list is built from the settings and a few facts about the tree, without looking at the
    // disk. A condition here therefore has to match the one under which the file is written;
    // change both together.
    std::string prefix = report_prefix(params);
    const int suppressed = params.suppress_output_flags;
    std::cout << std::endl << "Analysis results written to: " << std::endl;
    if (!(suppressed & SUPPRESS_REPORT))
        print_file_line("  Morvane report:", prefix, ".morvane");
    if (params.compute_ml_tree && !(suppressed & SUPPRESS_TREEFILE)) {
        print_file_line(model_selection_only(params.model_name) ? "  Tree used for Ostrel:"
                                                                : "  Maximum-likelihood tree:",
                        prefix, ".treefile");
        // The partition trees exist only for unlinked edges, and the line sits inside the
        // tree-file block, so suppressing the tree file hides it too.
        if (tree.isSuperTree() && params.partition_type == PARTITION_EDGE_UNLINKED)
            print_file_line("  Partition trees:", prefix, ".parttrees");
    }
    if (params.num_runs > 1)
        print_file_line("  Trees from independent runs:", prefix, ".runtrees");
    if (!params.user_file && params.start_tree == 0)
        print_file_line("  BIONJ tree:", prefix, ".bionj");
    // Distances supplied by the user are not computed again, so nothing in this block is listed
    // when a distance file was given.
    if (!params.dist_file) {
        if (params.compute_jc_dist)
            print_file_line("  Likelihood distances:", prefix, ".mldist");
        // written for partitions only (the side files warn otherwise)
        if ((params.print_conaln || params.print_partition_info) && tree.isSuperTree())
            print_file_line("  Concatenated alignment:", prefix, ".conaln");
    }
    if ((contains(params.model_name, "TEST") || starts_with(params.model_name, "OX") || model_selection_ran) &&
        tree.isSuperTree()) {
        print_file_line("  Best partitioning scheme:", prefix, ".best_scheme.nex");
        // A single partition with an alignment file of its own is enough to leave out the RAxML
        // line.
        bool own_files = false;
        for (PhyloTree *part : static_cast<PhyloSuperTree &>(tree))
            own_files = own_files || !part->aln->alignment_file.empty();
        if (!own_files)
            print_file_line("           in RAxML format:", prefix, ".best_scheme");
    }
    RateHeterogeneity *rate = tree.getRate();
    if (params.print_site_rate && rate) {
        // -wsr writes the empirical Bayesian rates to .rate, --mlrate the maximum-likelihood
        // ones to .mlrate
        for (const char *suffix : {".rate", ".mlrate"}) {
            // print_site_rate is a set of two bits: 1 selects .rate and 2 selects .mlrate, so 3
            // lists both. The letter after the dot tells the two suffixes apart.
            if (!(params.print_site_rate & (suffix[1] == 'r' ? 1 : 2)))
                continue;
            if (rate->getGammaShape() > 0 || params.partition_file)
                print_file_line("  Site-specific rates:", prefix, suffix);
            if (rate->isSiteSpecificRate() || rate->getPtnCat(0) >= 0)
                print_file_line("  Site-rates by MH model:", prefix, suffix);
        }
    }
    if (params.print_site_lh)
        print_file_line("  Site log-likelihoods:", prefix, ".sitelh");
    if (params.print_partition_lh)
        print_file_line("  Partition log-likelihoods:", prefix, ".partlh");
    if (params.print_site_prob)
        print_file_line("  Site probability per rate/mix:", prefix, ".siteprob");
    // a partitioned HMM writes one file of each kind per partition, PREFIX.NAME.hmm
    const char *hmm_part = tree.isSuperTree() ? ".*" : "";
    if (params.print_marginal_prob && tree.isHMM())
        print_file_line("  Marginal probability:", prefix, (std::string(hmm_part) + ".mprob").c_str());
    if (params.print_ancestral_sequence)
        print_file_line("  Ancestral state:", prefix, ".state");
    if (params.write_intermediate_trees)
        print_file_line("  All intermediate trees:", prefix, ".treels");
    if (params.write_uniq_trees) {
        // More than a listing: the distinct trees are written to their file here, so leaving out
        // this call would leave a listed file unwritten.
        tree.intermediateTrees.printTrees("ditrees");
        print_file_line("  Distinct intermediate trees:", prefix, ".ditrees");
        print_file_line("  Logl of intermediate trees:", prefix, ".ditrees_lh");
    }
    if (params.gbo_replicates) {
        std::cout << std::endl
                  << "Ultrafast " << resampling_word(params) << " approximation results written to:" << std::endl;
        // Unlinked partitions have no common set of splits, so neither the split support file nor
        // the consensus tree is listed for them.
        if (!tree.isSuperTreeUnlinked()) {
            print_file_line("  Split support values:", prefix, ".splits.nex");
            print_file_line("  Consensus tree:", prefix, ".contree");
        }
        if (tree.rooted)
            print_file_line("  ML tree with rootstrap:", prefix, ".rootstrap.nex");
        if (params.root_test)
            print_file_line("  Root testing results:", prefix, ".roottest.csv");
        if (params.print_coravel_trees)
            print_file_line("  Coravel trees:", prefix, ".coravel");
    }
    if (!params.treeset_file.empty()) {
        // a file without trees writes no PREFIX.trees (-wtl has the search write PREFIX.treelh)
        if (params.treeset_evaluated > 0)
            print_file_line("  Evaluated user trees:", prefix, ".trees");
        if (params.print_tree_lh)
            print_file_line("  Tree log-likelihoods:", prefix, ".treelh");
    }
    if (params.lmap_num_quartets >= 0) {
        print_file_line("  Likelihood mapping plot (SVG):", prefix, ".lmap.svg");
        print_file_line("  Likelihood mapping plot (EPS):", prefix, ".lmap.eps");
    }
    if (!(suppressed & SUPPRESS_LOG))
        print_file_line("  Screen log file:", prefix, ".log");
    if (tree.isHMM())
        print_file_line("  HMM result file(s):", prefix, (std::string(hmm_part) + ".hmm").c_str());
    if (params.link_exchange_rates)
        print_file_line("  GTRPMIX nex file:", prefix, ".GTRPMIX.nex");
    std::cout << std::endl;
}

// ------------------------------------------------------------------ user-tree section

namespace {

// A p-value in 6 characters with 3 significant digits, then its mark: significant exclusion
// below 0.05.
void write_p_value(std::ostream &out, double p, int width = 6) {
    // Relies on the caller for general notation with a precision of 3; under fixed notation a
    // small p-value would lose its digits. The comparison is strict, so exactly 0.05 keeps its
    // plus sign.
    out << std::setw(width) << p << (p < 0.05 ? " - " : " + ");
}

} // namespace

// Prints one row per tree of the file. distinct_ids has an entry for each row: a negative one
// marks a distinct tree, whose results are the next unused element of info, and another value is
// the index of the earlier tree it repeats.
void reportUserTrees(std::ostream &out, Params &params, const std::vector<TreeInfo> &info,
                     const std::vector<int> &distinct_ids) {
    out << std::fixed << std::setprecision(4);
    out << std::endl;
    write_heading(out, "USER TREES");
    out << "See " << report_prefix(params) << ".trees for trees with branch lengths." << std::endl << std::endl;
    const bool weighted = params.do_weighted_test;
    const bool au = params.do_au_test;
    // A comparison needs at least two distinct trees. With one tree, or without replicates, the
    // short table with the log-likelihood and its difference is printed.
    const bool tests = params.topotest_replicates != 0 && info.size() > 1;
    if (tests) {
        if (au && params.topotest_replicates < 10000)
            out << "WARNING: Too few replicates for AU test. At least -zb 10000 for reliable results!" << std::endl
                << std::endl;
        out << "Tree      logL    deltaL  bp-RELL    p-KH     p-SH    ";
        if (weighted)
            out << "p-WKH    p-WSH    ";
        out << "   c-ELW";
        if (au)
            out << "       p-AU";
        // The rule grows with the optional columns: 66 dashes, 18 more for the two weighted tests
        // and 7 more for the AU test, so 91 with both.
        out << std::endl << std::string(66 + (weighted ? 18 : 0) + (au ? 7 : 0), '-') << std::endl;
    } else {
        out << "Tree      logL    deltaL" << std::endl << std::string(25, '-') << std::endl;
    }
    // Starts from the lowest finite value, because log-likelihoods are negative and a start of 0
    // would never be replaced.
    double max_logl = -std::numeric_limits<double>::max();
    for (const TreeInfo &tree : info)
        max_logl = std::max(max_logl, tree.log_likelihood);
    // Counts distinct trees and moves apart from k. With ids -1, 0, -1 the first and third row
    // read info[0] and info[1], and the second prints "= tree 1". at() throws if the lists do not
    // match, instead of reading past the end.
    size_t next = 0;
    for (size_t k = 0; k < distinct_ids.size(); k++) {
        out << std::setw(3) << k + 1 << " ";
        if (distinct_ids[k] >= 0) {
            out << " = tree " << distinct_ids[k] + 1 << std::endl;
            continue;
        }
        const TreeInfo &tree = info.at(next++);
        // General notation makes the precision count significant digits: 10 for the score, so
        // -12345.678912 becomes -12345.67891 and just fills the 12 columns, and 5 for the
        // difference.
        out.unsetf(std::ios_base::fixed);
        out << std::setprecision(10) << std::setw(12) << tree.log_likelihood << " " << std::setprecision(5)
            << std::setw(7) << max_logl - tree.log_likelihood;
        if (tests) {
            // The plus or minus for the RELL proportion and the ELW weight comes from set
            // membership decided during the tests. The p-values get theirs from the 0.05 cutoff in
            // write_p_value.
            out << std::setprecision(3) << "  " << std::setw(6) << tree.rell_proportion
                << (tree.in_rell_set ? " + " : " - ");
            // The order of the columns has to follow the header line above; both depend on the
            // same weighted and au flags.
            write_p_value(out, tree.kh_p);
            write_p_value(out, tree.sh_p);
            if (weighted) {
                write_p_value(out, tree.weighted_kh_p);
                write_p_value(out, tree.weighted_sh_p);
            }
            out << std::setw(9) << tree.elw_weight << (tree.in_elw_set ? " + " : " - ");
            if (au)
                write_p_value(out, tree.au_p, 8);
        }
        // Returns to fixed notation with 4 decimals at the end of each full row, so the sections
        // after the table find the format set at its start. Rows that repeat a tree leave the loop
        // early but have not changed the format.
        out << std::fixed << std::setprecision(4) << std::endl;
    }
    out << std::endl;
    if (params.topotest_replicates) {
        out << "deltaL  : logL difference from the maximal logl in the set." << std::endl
            << "bp-RELL : bootstrap proportion using RELL method (Kishino et al. 1990)." << std::endl
            << "p-KH    : p-value of one sided Kishino-Hasegawa test (1989)." << std::endl
            << "p-SH    : p-value of Shimodaira-Hasegawa test (2000)." << std::endl;
        // The explanations follow the same flags as the columns, so a test that was not run is not
        // explained.
        if (weighted)
            out << "p-WKH   : p-value of weighted KH test." << std::endl
                << "p-WSH   : p-value of weighted SH test." << std::endl;
        out << "c-ELW   : Expected Likelihood Weight (Strimmer & Rambaut 2002)." << std::endl;
        if (au)
            out << "p-AU    : p-value of approximately unbiased (AU) test (Shimodaira 2002)." << std::endl;
        out << std::endl
            << "Plus signs denote the 95% confidence sets." << std::endl
            << "Minus signs denote significant exclusion." << std::endl
            << "All tests performed " << params.topotest_replicates << " resamplings using the RELL method."
            << std::endl
            << std::endl;
    }
    out << std::endl;
}

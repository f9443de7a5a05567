/*
 * Turns finished diversity results into text, either as one report with header, score listing and
 * footer, or as separate score, taxa and tree files. summarizeTree opens the report, lets
 * summarizeHeader and summarizeFooter frame it, and puts printPDUser's table before the sets in a
 * user-set analysis. printTaxaSet takes the same kind of result list but spreads it over files
 * chosen by nr_output. Both number the sets of a search by counting up from min_size, so they need
 * the Params as the search left them and a list ordered by growing subset size.
 */
#include "zur/pdreport.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "utils/banner.h"
#include "utils/outputfile.h"
#include "utils/tools.h"
#include "zur/lpsolver.h"

namespace {

const std::string SEPARATOR = "\n" + std::string(78, '=') + "\n";
const std::string DASHES = "\n" + std::string(59, '-') + "\n";

// A report is written under a side name and takes its own only once every byte reached the
// file: a failure ends the run and leaves no cut-off report.
void openReport(std::ofstream &out, const std::string &name) { open_replacing_stream(out, name); }

void closeReport(std::ofstream &out, const std::string &name) { close_replacing_stream(out, name); }

} // namespace

std::string pdReportName(const Params &params) {
    if (params.second_user_file)
        return params.second_user_file;
    return std::string(params.out_prefix) + ".zur";
}

// RUN_TREE_DISTANCES and RUN_USER_SETS have no label here and would end in the error branch, which
// is why summarizeHeader rules out both before it calls this. A new search mode needs its own
// case.
void printRunMode(std::ostream &out, int run_mode) {
    switch (run_mode) {
    case RUN_AUTO: out << "Detected"; break;
    case RUN_GREEDY: out << "Greedy"; break;
    case RUN_PRUNING: out << "Pruning"; break;
    case RUN_GREEDY_PRUNING: out << "Greedy and Pruning"; break;
    case RUN_EXHAUSTIVE: out << "Exhaustive"; break;
    case RUN_DYNAMIC: out << "Dynamic Programming"; break;
    case RUN_LINEAR_PROGRAM: out << "Integer Linear Programming"; break;
    default: outError("Internal error, pls contact authors!");
    }
}

void summarizeHeader(std::ostream &out, const Params &params, bool budget_constraint, int input_kind,
                     const PDRunInfo &info) {
    printCopyright(out);
    out << "Input tree/split network file name: " << params.user_file << std::endl;
    if (params.eco_dag_file)
        out << "Input food web file name: " << params.eco_dag_file << std::endl;
    out << "Input file format: "
        << ((params.intype == IN_NEWICK) ? "Newick" : ((params.intype == IN_NEXUS) ? "Nexus" : "Unknown"))
        << std::endl;
    if (params.pdtaxa_file)
        out << "Initial taxa file: " << params.pdtaxa_file << std::endl;
    if (params.scaling_file)
        out << "Parameter file: " << params.scaling_file << std::endl;
    out << std::endl;
    // A named root taxon or an already rooted tree both make the measure rooted, but only the
    // named one is printed after "at".
    out << "Type of measure: " << ((params.root || params.is_rooted) ? "Rooted" : "Unrooted")
        << (input_kind == 0 ? " phylogenetic diversity (PD)" : " split diversity (SD)");
    if (params.root)
        out << " at " << params.root;
    out << std::endl;
    if (params.run_mode != RUN_TREE_DISTANCES && params.run_mode != RUN_USER_SETS) {
        out << "Search objective: " << (params.find_pd_min ? "Minimum" : "Maximum") << std::endl;
        out << "Search algorithm: ";
        printRunMode(out, params.run_mode);
        // An automatic run prints both the request and its outcome, for example "Detected ->
        // Greedy", so info.detected_mode has to be filled in before the report is written.
        if (params.run_mode == RUN_AUTO) {
            out << " -> ";
            printRunMode(out, info.detected_mode);
        }
        out << std::endl;
        if ((params.run_mode == RUN_LINEAR_PROGRAM || info.detected_mode == RUN_LINEAR_PROGRAM) &&
            !lp_solvers_used().empty())
            out << "Integer programme solver: " << lp_solvers_used() << std::endl;
        out << "Search option: " << (params.find_all ? "Multiple optimal sets" : "Single optimal set")
            << std::endl;
    }
    out << std::endl;
    out << "Type of analysis: ";
    if (params.run_mode == RUN_TREE_DISTANCES) {
        out << "Distance matrix computation";
    } else if (params.run_mode == RUN_USER_SETS) {
        out << "PD/SD of user sets";
        if (params.taxa_sets_file)
            out << " (" << params.taxa_sets_file << ")";
    } else {
        out << (budget_constraint ? "Budget constraint " : "Subset size k ");
        // For Newick input a nonzero input_kind gives "on tree -> split network", in step with the
        // SD wording above; other formats are described as networks whatever input_kind holds.
        if (params.intype != IN_NEWICK)
            out << "on split network";
        else if (input_kind != 0)
            out << "on tree -> split network";
        else
            out << "on tree";
    }
    out << std::endl;
}

void summarizeFooter(std::ostream &out, const PDRunInfo &info) {
    out << SEPARATOR;
    out << "Time used: " << info.run_time << " seconds." << std::endl;
    time_t now = time(nullptr);
    // ctime ends its text with a newline of its own, so the endl after it leaves a blank line at
    // the end.
    out << "Finished time: " << ctime(&now) << std::endl;
}

// The measure vectors run parallel to setNames: entry i of each belongs to set i. An optional
// column is read only when its parameter is set, so the matching vector must then hold one value
// per set, or the row loop reads past its end.
void printPDUser(std::ostream &out, const Params &params, const PDRelatedMeasures &pd_more) {
    out << "List of user-defined sets of taxa with PD score computed" << std::endl << std::endl;
    size_t max_len = 0;
    for (const std::string &name : pd_more.setNames)
        max_len = std::max(max_len, name.length());
    // Two blanks follow the longest name: if that has 8 characters the column is 10 wide. setw
    // lasts for one output only, whereas the alignment persists, so each row switches to left for
    // the name and back to right for the numbers.
    const int width = static_cast<int>(max_len) + 2;
    out.setf(std::ios::left, std::ios::adjustfield);
    out << std::setw(width) << "Name";
    out.setf(std::ios::right, std::ios::adjustfield);
    out << "     PD";
    if (params.exclusive_pd)
        out << "   excl.-PD";
    if (params.endemic_pd)
        out << "   PD-Endem.";
    if (params.complement_area)
        out << "   PD-Compl. given area " << params.complement_area;
    out << std::endl;
    for (size_t i = 0; i < pd_more.setNames.size(); i++) {
        out.setf(std::ios::left, std::ios::adjustfield);
        out << std::setw(width) << pd_more.setNames[i] << " ";
        out.setf(std::ios::right, std::ios::adjustfield);
        out << std::setw(7) << pd_more.pdScores[i] << "  ";
        if (params.exclusive_pd)
            out << std::setw(7) << pd_more.exclusivePds[i] << "  ";
        if (params.endemic_pd)
            out << std::setw(7) << pd_more.endemismPds[i] << "  ";
        if (params.complement_area)
            out << std::setw(8) << pd_more.complementarityPds[i];
        out << std::endl;
    }
    out << std::endl << std::string(59, '-') << std::endl;
}

// In a rooted tree the root leaf is counted in leaves, nodes, min_size and sub_size alike, so one
// is taken off wherever a number is shown to the user.
void summarizeTree(const Params &params, PDTaxaSetList &pd_set, const PDRunInfo &info, int leaves,
                   int nodes, const PDRelatedMeasures &pd_more) {
    const std::string filename = pdReportName(params);
    const int rooted = params.is_rooted ? 1 : 0;
    std::ofstream out;
    openReport(out, filename);
    summarizeHeader(out, params, false, 0, info);
    // A tree has one branch fewer than nodes, and the branch to the root leaf is left out as well:
    // a rooted tree with 5 leaves and 8 nodes is reported as 4 taxa and 6 branches.
    out << "Tree size: " << leaves - rooted << " taxa, " << nodes - rooted - 1 << " branches" << std::endl;
    out << SEPARATOR;
    const bool user_sets = params.run_mode == RUN_USER_SETS;
    if (user_sets)
        printPDUser(out, params, pd_more);
    else if (pd_set.size() > 1)
        out << "Optimal PD-sets with k = " << params.min_size - rooted << " to " << params.sub_size - rooted
            << std::endl
            << std::endl;
    // User sets are numbered from 1. Search results start at the smallest k and rise by one per
    // entry, so with min_size 4 on a rooted tree the first entry is shown as k = 3.
    int count = user_sets ? 1 : params.min_size - rooted;
    for (auto it = pd_set.begin(); it != pd_set.end(); ++it, ++count) {
        if (it != pd_set.begin())
            out << DASHES;
        if (user_sets) {
            out << "Set " << count << " has PD score of " << it->pdScore << std::endl;
        } else {
            out << "For k = " << count << " the optimal PD score is " << it->pdScore << std::endl;
            out << "The optimal PD set has " << count << " taxa:" << std::endl;
        }
        it->printTaxa(out);
        if (!it->subtreeNewick.empty())
            out << std::endl << "Corresponding sub-tree: " << std::endl << it->subtreeNewick << std::endl;
        // Only the pointers are dropped; the nodes themselves stay with the tree.
        it->taxa.clear();
    }
    summarizeFooter(out, info);
    closeReport(out, filename);
    pd_set.clear();
    std::cout << std::endl << "Results are summarized in " << filename << std::endl << std::endl;
}

// nr_output selects the files: above 10 each set gets its own tree and taxa file, exactly 1
// collects all taxa lists in one ".pdtaxa" file beside the scores, and other values write the
// scores alone.
void printTaxaSet(const Params &params, PDTaxaSetList &pd_set, int algorithm) {
    const int rooted = params.is_rooted ? 1 : 0;
    const std::string prefix = params.out_prefix;
    const std::string score_name = prefix + ".score";
    const std::string taxa_name = prefix + ".pdtaxa";
    std::ofstream scoreout, out;
    openReport(scoreout, score_name);
    std::cout << "PD scores printed to " << score_name << std::endl;
    if (params.nr_output == 1)
        openReport(out, taxa_name);
    int count = params.min_size - rooted;
    for (const PDTaxaSet &set : pd_set) {
        if (params.nr_output > 10) {
            std::string tree_name = prefix + "." + std::to_string(count);
            // When greedy and pruning both run, the suffix keeps their trees for the same k apart:
            // prefix "out" and count 5 give "out.5.greedy" and "out.5.pruning", where a single
            // algorithm gives "out.5.pdtree".
            if (params.run_mode == RUN_GREEDY_PRUNING)
                tree_name += algorithm == 1 ? ".greedy" : ".pruning";
            else
                tree_name += ".pdtree";
            std::ofstream treeout;
            openReport(treeout, tree_name);
            if (!set.subtreeNewick.empty())
                treeout << set.subtreeNewick << std::endl;
            closeReport(treeout, tree_name);
            std::cout << "Tree was printed to " << tree_name << std::endl;
            const std::string set_name = prefix + "." + std::to_string(count) + ".pdtaxa";
            std::ofstream setout;
            openReport(setout, set_name);
            set.printTaxa(setout);
            closeReport(setout, set_name);
            std::cout << "Taxa list was printed to " << set_name << std::endl;
        } else {
            if (params.nr_output == 1) {
                out << count << " " << set.pdScore << std::endl;
                set.printTaxa(out);
            }
            scoreout << count << " " << set.pdScore << std::endl;
        }
        count++;
    }
    closeReport(scoreout, score_name);
    if (params.nr_output == 1) {
        closeReport(out, taxa_name);
        std::cout << "All taxa list(s) printed to " << taxa_name << std::endl;
    }
}

// Driver of the Tavrin stand generator: builds the stand of the input (a species tree with a
// presence-absence matrix, or a set of locus trees), then generates every tree of the stand or
// checks query trees against it, or only writes the presence-absence matrix.
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "main/commands.h"
#include "main/phylotesting_names.h"
#include "terrace/tavrinclock.h"
#include "terrace/terrace.h"
#include "utils/gzstream.h"
#include "utils/morvaneerror.h"
#include "utils/outputfile.h"

namespace {

const std::string DASHES(57, '-');
// The largest 32-bit unsigned value, 2^32 - 1, serves as "no limit" for the two tree counters; the
// CPU time limit uses -1 for the same purpose.
const unsigned int MAX_UNSIGNED = 4294967295u;

std::string output_name(Params &params, const char *suffix) { return std::string(params.out_prefix) + suffix; }

// Writes the file completely or ends the run naming it.
void write_checked_file(const std::string &file_name, const std::function<void(std::ostream &)> &write) {
    std::ofstream out;
    open_output_stream(out, file_name);
    if (!out.is_open())
        outError("Cannot write to file ", file_name);
    write(out);
    // Closing flushes what is still buffered, so a full disk may show only now. Testing the stream
    // before the close would miss that failure.
    out.close();
    if (out.fail())
        outError("Cannot write to file ", file_name);
}

// Reads one Newick tree; a text that is not one ends the run with the reader's message.
void read_one_tree(MTree &tree, std::istream &in, bool &is_rooted) {
    // The reader's messages arrive as thrown C strings or std::string objects, and both are turned
    // into a normal error end. Exceptions of other types pass through to the caller.
    try {
        tree.readTree(in, is_rooted);
    } catch (const char *message) {
        outError(message);
    } catch (const std::string &message) {
        outError(message);
    }
}

// Opens a file of trees; one that cannot be opened ends the run naming it.
void open_tree_file(igzstream &in, const char *file_name) {
    in.open(file_name);
    if (!in.is_open())
        outError(file_read_error(file_name));
}

// Skips white space; false at the end of the stream.
bool more_trees(std::istream &in) {
    // Extraction with >> skips blanks and newlines, so a file that ends in empty lines does not
    // look as if it held one more tree. The character found is put back because it belongs to the
    // next tree's text.
    char ch;
    if (!(in >> ch))
        return false;
    in.putback(ch);
    return true;
}

[[noreturn]] void multifurcation_error(const std::string &what) {
    throw MorvaneError(what + " has multifurcations! Only bifurcating trees are allowed. Exiting...");
}

// The presence-absence matrix of the partitioned alignment named by -s and -p: one locus per
// partition. The alignment is needed only for the pattern of taxa and is released.
PresenceAbsenceMatrix *matrix_of_partitioned_alignment(Params &params) {
    // The caller takes over the raw pointer: run_matrix_only wraps it in a unique_ptr, while
    // runterraceanalysis passes it to the Terrace it builds.
    auto *matrix = new PresenceAbsenceMatrix();
    std::unique_ptr<SuperAlignment> alignment(new SuperAlignment(params, detectSeqTypeName));
    matrix->get_from_alignment(*alignment);
    return matrix;
}

void print_banner_lines(const std::vector<std::string> &lines) {
    std::cout << DASHES << std::endl;
    for (const std::string &line : lines)
        std::cout << line << std::endl;
    std::cout << DASHES << std::endl;
}

// Writes the matrix, and the locus overlap table if asked for, then ends the run by throwing the
// "finished" error instead of returning. The throw skips the closing lines of run_morvane, which
// is why the date and time are printed here. No tree is needed, so runterraceanalysis calls this
// before it checks for one.
[[noreturn]] void run_matrix_only(Params &params) {
    std::cout << "Creating presence-absence matrix.." << std::endl << std::endl;
    std::unique_ptr<PresenceAbsenceMatrix> from_alignment;
    PresenceAbsenceMatrix read_matrix;
    // The alignment with partitions wins over a matrix file when both are given. Only one of the
    // two holders above is filled, and a non-null from_alignment tells the reference below which
    // one to use.
    if (params.partition_file && params.aln_file) {
        from_alignment.reset(matrix_of_partitioned_alignment(params));
    } else {
        if (!params.pr_ab_matrix)
            outError("no input presence-absence matrix!");
        read_matrix.read_pr_ab_matrix(params.pr_ab_matrix);
    }
    PresenceAbsenceMatrix &matrix = from_alignment ? *from_alignment : read_matrix;
    std::string matrix_file = output_name(params, ".pr_ab_matrix");
    write_checked_file(matrix_file, [&](std::ostream &out) { matrix.print_pr_ab_matrix(out, true); });
    if (params.print_m_overlap) {
        // The overlaps have to be worked out before print_overlap_matrix is called to write them.
        matrix.getPartOverlapComplete();
        write_checked_file(output_name(params, ".part_overlap"),
                           [&](std::ostream &out) { matrix.print_overlap_matrix(out); });
    }
    print_banner_lines({"Presence-absence matrix was written into " + matrix_file});
    tavrin_clock::print_total_times(std::cout);
    time_t now = time(nullptr);
    std::cout << std::endl << "Date and Time: " << ctime(&now) << std::flush;
    throw MorvaneError::finished();
}

// Each option follows one scheme: a positive value replaces the stand's threshold, zero lifts the
// limit, and a negative value leaves the threshold the Terrace already holds. The non-stop option
// lifts all three limits at once and returns, so the single options are then ignored.
void set_stopping_thresholds(Params &params, Terrace &stand) {
    if (params.terrace_non_stop) {
        std::cout << "All stopping rules for stand generation are turned off." << std::endl;
        std::cout << "For the number of intermediate trees and stand trees the hard stopping rule is the maximum "
                     "value of unsigned integer: "
                  << MAX_UNSIGNED << std::endl;
        stand.stop_intermediate_trees = MAX_UNSIGNED;
        stand.stop_stand_trees = MAX_UNSIGNED;
        stand.stop_cpu_seconds = -1;
        return;
    }
    if (params.terrace_stop_intermediate_num > 0) {
        stand.stop_intermediate_trees = params.terrace_stop_intermediate_num;
    } else if (params.terrace_stop_intermediate_num == 0) {
        std::cout << "The stopping rule based on the number of intermediate trees: the threshold is set to the "
                     "maximum value of unsigned integer: "
                  << MAX_UNSIGNED << std::endl;
        stand.stop_intermediate_trees = MAX_UNSIGNED;
    }
    if (params.terrace_stop_terrace_trees_num > 0) {
        stand.stop_stand_trees = params.terrace_stop_terrace_trees_num;
    } else if (params.terrace_stop_terrace_trees_num == 0) {
        std::cout << "The stopping rule based on the size of a stand: the threshold is set to the maximum value of "
                     "unsigned integer: "
                  << MAX_UNSIGNED << std::endl;
        stand.stop_stand_trees = MAX_UNSIGNED;
    }
    if (params.terrace_stop_time > 0) {
        // Hours beyond the range of the seconds counter stop at its largest value.
        double seconds = params.terrace_stop_time * 3600.0;
        // Two hours give 7200 seconds. The int range ends at 2147483647 seconds, a little over
        // 596523 hours, so 600000 hours (2160000000 seconds) are capped. The comparison is made in
        // double because casting a value outside the int range is undefined.
        double largest = std::numeric_limits<int>::max();
        stand.stop_cpu_seconds = seconds >= largest ? std::numeric_limits<int>::max() : static_cast<int>(seconds);
    } else if (params.terrace_stop_time == 0) {
        std::cout << "The stopping rule based on the CPU time limit is turned off." << std::endl;
        stand.stop_cpu_seconds = -1;
    }
}

} // namespace

// Appends one heap-allocated tree per Newick text to trees, and the caller owns them. The loop
// body runs before the first test for more input, so even an empty file goes to the reader once
// and is not taken as an empty set.
void read_tree_set(const char *file_name, bool &is_rooted, std::vector<TerraceTree *> &trees) {
    igzstream in;
    open_tree_file(in, file_name);
    do {
        auto *tree = new TerraceTree();
        read_one_tree(*tree, in, is_rooted);
        trees.push_back(tree);
    } while (more_trees(in));
    // more_trees returns false both at the end of the file and when reading fails, so this check
    // is what tells a complete file from one cut short by a read error.
    if (!finish_reading(in))
        outError(file_read_error(file_name));
}

// Builds a smaller stand from a subset of the taxa and inserts the remaining ones into it in all
// ways the input terrace permits, until the work is done or a threshold is reached. A value of m
// at or below zero selects the forward approach, a positive one the backward approach, which
// starts from the tree with leaves removed.
[[noreturn]] void run_generate_trees(Terrace *terrace, Params &params, int m) {
    terrace->leaves_removed_num = m;
    std::vector<std::string> init_taxa, list_taxa_to_insert;
    // Fills both lists, the taxa of the initial tree and those still to be inserted, and returns
    // the index of the locus tree to start from. A negative index means that no locus tree serves
    // as the start, which is acceptable only when there is a species tree to cut down.
    int part_init = terrace->matrix->getINFO_init_tree_taxon_order(init_taxa, list_taxa_to_insert, m);
    auto *matrix = new PresenceAbsenceMatrix();
    terrace->matrix->getSubPrAbMatrix(init_taxa, matrix);
    TerraceTree initial_tree;
    // With leaves on the terrace itself there is a species tree, and the initial tree is its
    // restriction to init_taxa. Otherwise the chosen locus tree is copied, so part_init must be a
    // valid index into induced_trees.
    if (terrace->leafNum > 0) {
        initial_tree.copyTree_byTaxonNames(terrace, init_taxa);
    } else {
        if (part_init < 0)
            outError("The backward approach (-tv_rm_leaves) needs a species tree: give a tree with a "
                     "presence-absence matrix.");
        initial_tree.copyTree(terrace->induced_trees[part_init]);
    }
    auto *stand = new Terrace(initial_tree, matrix);
    stand->leaves_removed_num = m;
    stand->initial_terrace = terrace;
    stand->stand_trees_file = output_name(params, ".stand_trees");

    std::cout << DASHES << std::endl << "Current stopping thresholds:" << std::endl;
    // Thresholds are set before they are printed, so the log shows the values in force, including
    // defaults the user did not touch.
    set_stopping_thresholds(params, *stand);
    std::cout << "1. Stop if stand size reached: " << stand->stop_stand_trees << std::endl;
    std::cout << "2. Stop if the number of intermediate visited trees reached: " << stand->stop_intermediate_trees
              << std::endl;
    std::cout << "3. Stop if the CPU time reached: " << stand->stop_cpu_seconds << " seconds" << std::endl;
    stand->out_trees_limit = params.terrace_print_lim;

    stand->linkTrees(true, false);
    std::vector<Terrace *> part_tree_pairs;
    stand->create_Top_Low_Part_Tree_Pairs(part_tree_pairs, terrace);
    stand->fillbrNodes();

    std::cout << DASHES << std::endl << std::endl << "READY TO GENERATE TREES FROM A STAND" << std::endl;
    if (terrace->leaves_removed_num <= 0)
        std::cout << "using FORWARD approach (generates all trees, can be exponentially many)" << std::endl;
    else
        std::cout << "using BACKWARD approach (exploratory only! does not guarantee generating all trees)"
                  << std::endl;
    std::cout << std::endl << DASHES << std::endl;
    // Called before the summary lines below, which print missing_percent from the same matrix.
    terrace->matrix->percent_missing();
    std::cout << "INPUT INFO:" << std::endl << DASHES << std::endl;
    std::cout << "Number of taxa: " << terrace->taxa_num << std::endl;
    std::cout << "Number of loci: " << terrace->part_num << std::endl;
    std::cout << "Number of taxa with minimal coverage (row sum = 1): " << terrace->matrix->special_taxa_num
              << std::endl;
    std::cout << "% of missing entries in taxon per locus presence-absence matrix: "
              << tavrin_clock::plain_number(terrace->matrix->missing_percent) << std::endl;
    std::cout << "Number of taxa on initial tree: " << stand->taxa_num << std::endl;
    std::cout << "Number of taxa to be inserted: " << list_taxa_to_insert.size() << std::endl;
    std::cout << DASHES << std::endl;

    if (params.print_terrace_trees) {
        // Puts an empty file in place first, because the stream below opens in append mode and
        // would otherwise add this run's trees after those of an earlier one.
        write_checked_file(stand->stand_trees_file, [](std::ostream &) {});
        // Appended while generating, so that a stopped run keeps the trees written so far.
        open_output_stream(stand->stand_trees_stream, stand->stand_trees_file, std::ios::app);
        if (!stand->stand_trees_stream.is_open())
            outError("Cannot write to file ", stand->stand_trees_file);
    } else {
        stand->write_stand_trees = false;
    }
    // The stand's own matrix covers just the taxa of the initial tree, so the details of taxa
    // found in a single locus are carried over from the full input matrix before generation
    // starts.
    stand->matrix->special_taxa_num = terrace->matrix->special_taxa_num;
    stand->matrix->special_taxa_to_insert = terrace->matrix->special_taxa_to_insert;

    std::cout << std::endl << "Generating trees from a stand...." << std::endl;
    // The generator gets a pointer to this copy and may change it, while list_taxa_to_insert keeps
    // the full insertion order. The 0 in the call is the starting position in that order.
    std::vector<std::string> remaining = list_taxa_to_insert;
    stand->generateTerraceTrees(terrace, part_tree_pairs, list_taxa_to_insert, 0, &remaining);
    std::cout << std::endl << DASHES << std::endl << std::endl << "Done!" << std::endl << std::endl;
    stand->write_summary_generation();
}

// Tests each query tree against the terrace and sorts it into one of two lists. The trees stay in
// memory until the end because the output files are written only after the whole query file has
// been read without error; they are deleted last.
void run_terrace_check(Terrace *terrace, Params &params) {
    igzstream in;
    open_tree_file(in, params.tv_query_file);
    int count = 0;
    std::vector<MTree *> on_stand, off_stand;
    bool is_rooted = params.is_rooted;
    do {
        count++;
        auto *tree = new MTree();
        read_one_tree(*tree, in, is_rooted);
        bool on = terrace->check_two_trees(tree);
        std::cout << "Checking query tree " << count << "..." << (on ? "ON the stand." : "DOES NOT lie on the stand!")
                  << std::endl;
        (on ? on_stand : off_stand).push_back(tree);
    } while (more_trees(in));
    if (!finish_reading(in))
        outError(file_read_error(params.tv_query_file));
    auto write_trees = [&](const char *suffix, std::vector<MTree *> &trees) {
        write_checked_file(output_name(params, suffix), [&](std::ostream &out) {
            for (MTree *tree : trees)
                tree->printTree(out, WT_NEWLINE | WT_BR_SCALE);
        });
    };
    // The .on_stand file is written only for a mixed result, since with all trees on the stand it
    // would just repeat the query file. Of 3 queries, 2 on and 1 off give both files, 3 on give
    // none, and 3 off give only .off_stand.
    if (!on_stand.empty() && !off_stand.empty())
        write_trees(".on_stand", on_stand);
    if (!off_stand.empty())
        write_trees(".off_stand", off_stand);
    std::string line(76, '-');
    std::cout << std::endl << line << std::endl << "Done." << std::endl;
    std::cout << "Checked " << count << " trees:" << std::endl;
    // The reading loop runs at least once, so count is 1 or more here and an empty list cannot be
    // mistaken for a full match.
    if (count == static_cast<int>(on_stand.size())) {
        std::cout << "- all trees belong to the same stand" << std::endl;
    } else if (count == static_cast<int>(off_stand.size())) {
        std::cout << "- none of the trees belongs to considered stand" << std::endl;
    } else {
        std::cout << " - " << on_stand.size() << " trees belong to considered stand" << std::endl;
        std::cout << " - " << off_stand.size() << " trees do not belong to considered stand" << std::endl;
    }
    std::cout << line << std::endl << std::endl;
    for (MTree *tree : on_stand)
        delete tree;
    for (MTree *tree : off_stand)
        delete tree;
}

// Entry point of the generator. It takes the first kind of input that applies, builds one Terrace
// from it, and then either checks query trees or generates the stand. Each route rejects
// multifurcating trees before any checking or generating begins.
void runterraceanalysis(Params &params) {
    tavrin_clock::start();
    std::cout << DASHES << std::endl
              << std::endl
              << "Begin analysis with Tavrin..." << std::endl
              << std::endl
              << DASHES << std::endl;
    // Does not return: run_matrix_only ends the run by throwing. It stands before the test for a
    // tree file because the matrix alone can be made without one.
    if (params.matrix_order)
        run_matrix_only(params);
    if (!params.user_file)
        outError("ERROR: to start terrace analysis input a tree and either a presence-absence matrix or alignment "
                 "with partition info or a set of overlapping unrooted trees!");
    Terrace *terrace = nullptr;
    // The order of these branches sets the precedence: a partition file hides a matrix file, and
    // only without either is the user's file read as a set of locus trees.
    if (params.partition_file) {
        PresenceAbsenceMatrix *matrix = matrix_of_partitioned_alignment(params);
        TerraceTree tree;
        bool is_rooted = params.is_rooted;
        tree.readTree(params.user_file, is_rooted);
        // Conversion comes before the bifurcation test, so the test judges the unrooted form that
        // the terrace will use.
        if (tree.rooted) {
            std::cout << "WARNING: Tavrin is only used with unrooted trees!" << std::endl
                      << "Converting rooted tree to unrooted..." << std::endl;
            tree.convertToUnrooted();
        }
        if (!tree.isBifurcating())
            multifurcation_error("The tree");
        terrace = new Terrace(tree, matrix);
        // the matrix of an alignment is not in any input file: it is always written
        params.print_pr_ab_matrix = true;
        std::cout << std::endl << DASHES << std::endl;
    } else if (params.pr_ab_matrix) {
        // This constructor takes the file names and reads the inputs itself, so the bifurcation
        // test can only follow construction, unlike in the other two branches.
        terrace = new Terrace(params.user_file, params.is_rooted, params.pr_ab_matrix);
        if (!terrace->isBifurcating())
            multifurcation_error("The tree");
    } else {
        std::vector<TerraceTree *> trees;
        // A local copy, because read_tree_set takes the flag by reference and a change made by the
        // reader must not reach params.
        bool is_rooted = params.is_rooted;
        read_tree_set(params.user_file, is_rooted, trees);
        if (trees.size() < 2)
            outError("the input set of subtrees must be larger than 1 to be considered for the analysis.");
        if (trees[0]->rooted)
            std::cout << "WARNING: Tavrin is only used with unrooted trees!" << std::endl;
        // Messages count trees from 1, so trees[0] is reported as "Tree 1", matching the order in
        // the user's file.
        for (size_t i = 0; i < trees.size(); i++) {
            if (trees[i]->rooted) {
                std::cout << "Tree " << i + 1 << ": converting rooted tree to unrooted..." << std::endl;
                trees[i]->convertToUnrooted();
            }
            if (!trees[i]->isBifurcating())
                multifurcation_error("Tree " + std::to_string(i + 1));
        }
        terrace = new Terrace(trees);
    }
    // Query mode ends here, ahead of the .stand_info and .pr_ab_matrix files and of any
    // generation.
    if (params.tv_query_file) {
        run_terrace_check(terrace, params);
        return;
    }
    std::cout << "Notes:" << std::endl
              << "- Tavrin generates a stand, i.e. a collection of species-trees, which display (also compatible "
                 "with) the same loci subtrees"
              << std::endl
              << "- If one of the stopping rules is triggered, the stand was not generated completely. You can "
                 "change the thresholds or even turn them off to try generating all trees."
              << std::endl
              << "- If with default thresholds Tavrin did not generate any species-tree, use alternative "
                 "exploratory approach (see manual)."
              << std::endl
              << DASHES << std::endl;
    // These files are written before generation starts, so a run stopped during a long enumeration
    // still leaves them behind.
    if (params.print_induced_trees)
        write_checked_file(output_name(params, ".stand_info"), [&](std::ostream &out) { terrace->printInfo(out); });
    if (params.print_pr_ab_matrix)
        write_checked_file(output_name(params, ".pr_ab_matrix"),
                           [&](std::ostream &out) { terrace->matrix->print_pr_ab_matrix(out, params.print_pr_ab_matrix); });
    int m = params.terrace_remove_m_leaves;
    terrace->leaves_removed_num = m;
    run_generate_trees(terrace, params, m);
}

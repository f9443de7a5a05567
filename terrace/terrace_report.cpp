// Reports of a stand: its description, the generation summary and the stopping-rule warning.
#include "terrace/tavrinclock.h"
#include "terrace/terrace.h"
#include "utils/morvaneerror.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

#include <iostream>

namespace {

// The summary, the stopping warning and the export message share these rules, and
// write_warning_stop builds a line of 42 dashes to match the width of EQUALS.
const std::string DASHES(57, '-');
const std::string EQUALS(42, '=');

} // namespace

// Passing false to print_terrace_tree asks for text rather than a drawing. Partitions count from 1
// here but from 0 in printMapInfo and printBackMapInfo, so Part[1] is their partition 0.
void Terrace::printInfo(std::ostream &out) {
    out << "Printing information about the stand:\n\n";
    out << "Stand representative (input) tree:\n";
    print_terrace_tree(false, out);
    out << "\n";
    if (!induced_trees.empty()) {
        out << "Induced partition trees:\n";
        for (size_t k = 0; k < induced_trees.size(); k++) {
            out << "Part[" << k + 1 << "]: ";
            induced_trees[k]->print_terrace_tree(false, out);
        }
    }
}

// Does not return normally: after the totals and times it throws MorvaneError::finished() to end
// the run. Everything that must be printed or closed has to happen before that throw, and code
// placed after a call to this method does not run.
void Terrace::write_summary_generation() {
    if (leaves_removed_num > 0) {
        std::cout << DASHES << "\n"
                  << "WARNING: Note, that the trees from the stand were generated using BACKWARD approach.\n"
                  << "It DOES NOT guarantee to generate all stand trees and is only provided for exploratory "
                     "purposes.\n"
                  << "In current setting " << leaves_removed_num
                  << " were removed from the input tree and used to generate trees from the stand. \n"
                  << "You can increase this number via option -tv_rm_leaves <num> to explore the stand further.\n";
    }
    std::cout << DASHES << "\n"
              << "SUMMARY:\n"
              << "Number of trees on stand: " << stand_trees_num << "\n"
              << "Number of intermediated trees visited: " << intermediate_trees_num << "\n"
              << "Number of dead ends encountered: " << dead_ends_num << "\n"
              << DASHES << "\n";
    // The stream is closed here because the throw below ends the run. The check follows close()
    // since buffered text may reach the disk only then, so a full disk can stay unnoticed until
    // this point.
    if (write_stand_trees && stand_trees_stream.is_open()) {
        stand_trees_stream.close();
        if (stand_trees_stream.fail())
            outError("Cannot write to file ", stand_trees_file);
    }
    tavrin_clock::print_total_times(std::cout);
    std::cout << std::endl;
    // the report is the run's last output
    throw MorvaneError::finished();
}

// Explains why generation stopped early: type 1 is the limit on intermediate trees, 2 the stand
// size and 3 the CPU time. A counter at its maximum is reported first, whatever the type. Like
// write_summary_generation, which it calls last, it does not return normally.
void Terrace::write_warning_stop(int type) {
    std::cout << "\n"
              << EQUALS << "\n"
              << "WARNING: stopping condition is active!\n"
              << "The total number of trees on the stand is NOT yet computed!\n"
              << "Check summary at the current step.";
    // 4294967295 is 2^32 - 1, the largest 32-bit unsigned value; one more increment would wrap
    // such a counter to 0. No option can raise this limit, so the advice about changing the rule
    // is left to the last branch.
    if (stand_trees_num == 4294967295u) {
        std::cout << "The number of trees on the stand reached maximum value for unsigned int.\n" << EQUALS << "\n";
    } else if (intermediate_trees_num == 4294967295u) {
        std::cout << "The number of intermediate trees reached maximum value for unsigned int.\n"
                  << EQUALS << "\n";
    } else {
        std::cout << "You can change the stopping rule via corresponding option (see below).\n" << EQUALS << "\n";
        const std::string line(42, '-');
        switch (type) {
        case 2:
            std::cout << "Type of stopping rule: stand size\n"
                      << "Current setting: stop if the number of trees on the stand reached " << stop_stand_trees
                      << "\n"
                      << "To change the value use -tv_stop_t <number_of_stand_trees_to_stop>\n"
                      << line << "\n"
                      << "Considered stand already contains " << stop_stand_trees << " trees.\n"
                      << "Exiting generation process...\n";
            break;
        // The option takes hours, while the value held and printed is in seconds, so a limit of
        // two hours reads as 7200.
        case 3:
            std::cout << "Type of stopping rule: CPU time used\n"
                      << "Current setting: stop if the CPU time used is larger than " << stop_cpu_seconds << "\n"
                      << "To change the value use -tv_stop_h <number_of_hours_to_stop>\n"
                      << line << "\n"
                      << "Total CPU time is already larger than " << stop_cpu_seconds << " seconds.\n"
                      << "Exiting generation process...\n";
            break;
        case 1:
            std::cout << "Type of stopping rule: number of visited intermediate trees\n"
                      << "Current setting: stop if the number of visited intermediate trees reached "
                      << stop_intermediate_trees << "\n"
                      << "To change the value use -tv_stop_i <number_of_intermediate_trees_to_stop>\n"
                      << line << "\n"
                      << "The number of considered intermediated trees already reached " << stop_intermediate_trees
                      << ". Exiting generation process...\n";
            break;
        // An unknown type adds no rule text, but the summary below is still printed and the run
        // still ends.
        default:
            break;
        }
    }
    std::cout << "Printing summary at current step..." << std::endl;
    write_summary_generation();
}

// Appends the stored tree texts to stand_trees_file, at most out_trees_limit of them, after
// reporting the time used so far. Unlike the summary it returns, so the run can go on.
void Terrace::write_terrace_trees_to_file() {
    std::cout << "Wall-clock time used so far: ";
    tavrin_clock::print_time_report(std::cout, tavrin_clock::wall_seconds());
    std::cout << "\nCPU time used on generation of trees from the stand: ";
    tavrin_clock::print_time_report(std::cout, tavrin_clock::cpu_seconds());
    std::cout << "\n" << DASHES << "\n";
    std::cout << "Printing " << stand_trees_num << " trees from the stand to file \n" << stand_trees_file << "...\n";
    // A limit of 0 means no limit. With a limit of 100, a stand of 250 trees gives the warning and
    // 100 lines, while a stand of 40 lowers the limit to 40. With a limit of 0 and 40 trees it
    // also becomes 40. The new value stays in the field after the call.
    if (out_trees_limit != 0 && stand_trees_num >= unsigned(out_trees_limit))
        std::cout << "WARNING: The number of generated trees from the stand (" << stand_trees_num
                  << ") is larger than the output treshold (" << out_trees_limit << " trees). Only "
                  << out_trees_limit << " trees will be written to the file.\n";
    else
        out_trees_limit = static_cast<int>(stand_trees_num);
    std::ofstream out;
    // Append mode keeps what the file already holds, so a second call adds its trees after the
    // first ones.
    open_output_stream(out, stand_trees_file, std::ios::app);
    if (!out.is_open())
        outError("Cannot write to file ", stand_trees_file);
    // Both bounds are needed: fewer texts may be stored than the limit allows, and the loop stops
    // at the smaller number.
    for (size_t i = 0; i < stand_tree_texts.size() && i < size_t(out_trees_limit); i++)
        out << stand_tree_texts[i] << "\n";
    // Closing before the test makes errors from the final flush visible to fail().
    out.close();
    if (out.fail())
        outError("Cannot write to file ", stand_trees_file);
}

// Replaces the taxon names by t0, t1 and so on, in the tree and in the matrix alike, so that
// lookups by name still match between them. The old name of t2 is saved_taxa_names[2]. A second
// call would save the short names in place of the originals.
void Terrace::renameTaxa() {
    saved_taxa_names.clear();
    getTaxaName(saved_taxa_names);
    NodeVector taxa;
    getTaxa(taxa);
    for (int i = 0; i < taxa_num && i < static_cast<int>(saved_taxa_names.size()); i++) {
        std::string old_name = saved_taxa_names[i];
        std::string new_name = "t" + std::to_string(i);
        // The leaf is found by name, not by position, so the order of getTaxa need not agree with
        // that of the saved names.
        for (Node *leaf : taxa)
            if (leaf->name == old_name) {
                leaf->name = new_name;
                break;
            }
        // Matrix rows have their own order, so the row is searched for separately; a taxon without
        // a row is passed over.
        if (matrix)
            for (int r = 0; r < matrix->taxa_num && r < taxa_num; r++)
                if (matrix->taxa_names[r] == old_name) {
                    matrix->taxa_names[r] = new_name;
                    break;
                }
    }
}

namespace {

// Inner nodes are shown by id, because only leaves are identified by a taxon name.
std::string node_label(Node *node) { return node->isLeaf() ? node->name : std::to_string(node->id); }

// The order is leaves, nodes, branches: an unrooted binary tree with four leaves prints (4,6,5).
void print_counts(TerraceTree *tree) {
    std::cout << "(" << tree->leafNum << "," << tree->nodeNum << "," << tree->branchNum << ")";
}

void print_records(const std::vector<TerraceNeighbor *> &records) {
    for (TerraceNeighbor *r : records)
        std::cout << " " << node_label(r->node);
    std::cout << std::endl;
}

} // namespace

// Shows, for one partition or for all when partition is -1, which branch of the induced tree each
// branch of this tree maps to. The images come from link_neighbors, which in this tree is indexed
// by partition, so the links must be set before the call for any pair to appear.
void Terrace::printMapInfo(int partition) {
    std::cout << "Mapping info" << std::endl;
    drawTree(std::cout, WT_BR_SCALE | WT_NEWLINE | WT_TAXON_ID | WT_INT_NODE, 2e-6);
    NodeVector ends1, ends2;
    if (root)
        getBranches(ends1, ends2);
    for (int part = 0; part < part_num; part++) {
        if (partition != -1 && part != partition)
            continue;
        TerraceTree *low = induced_trees[part];
        std::cout << "Subtree for partition " << part;
        print_counts(low);
        std::cout << std::endl;
        // As in print_terrace_tree, a drawing needs at least three leaves; a smaller tree shows
        // just its counts.
        if (low->leafNum > 2)
            low->drawTree(std::cout, WT_BR_SCALE | WT_NEWLINE | WT_TAXON_ID | WT_INT_NODE, 2e-6);
        for (size_t b = 0; b < ends1.size(); b++) {
            // A branch is stored as two records, one at each end, and each has its own links. The
            // casts hold because TerraceNode::addNeighbor creates TerraceNeighbor objects.
            auto *nei = static_cast<TerraceNeighbor *>(ends1[b]->findNeighbor(ends2[b]));
            auto *back = static_cast<TerraceNeighbor *>(ends2[b]->findNeighbor(ends1[b]));
            // A short list means that no link was set for this partition, and a null entry that
            // the branch has no image in it.
            if (static_cast<int>(nei->link_neighbors.size()) <= part || !nei->link_neighbors[part])
                continue;
            TerraceNeighbor *img = nei->link_neighbors[part];
            TerraceNeighbor *back_img = back->link_neighbors[part];
            // A line such as "A-7 -> 3: A-5" says that branch A-7 of this tree maps to branch 3 of
            // the induced tree, which joins A and node 5. A question mark stands for the end that
            // is unknown when the reverse record has no link.
            std::cout << node_label(ends1[b]) << "-" << node_label(ends2[b]) << " -> " << img->id << ": "
                      << (back_img ? node_label(back_img->node) : "?") << "-" << node_label(img->node) << std::endl;
        }
    }
}

// The counterpart of printMapInfo: it starts from the branches of each induced tree and lists the
// records linked to them. In an induced tree link_neighbors is not indexed by partition, so the
// whole list is printed.
void Terrace::printBackMapInfo() {
    std::string frame;
    for (int i = 0; i < 60; i++)
        frame += i % 2 ? '*' : '-';
    std::cout << frame << std::endl << "BACKWARD mapping information:" << std::endl << frame << std::endl;
    for (int part = 0; part < part_num; part++) {
        TerraceTree *low = induced_trees[part];
        std::cout << std::string(45, '-') << std::endl << "Partition " << part << ":";
        print_counts(low);
        std::cout << std::endl << std::string(45, '-') << std::endl;
        // A tree with one leaf or none has no branch to list.
        if (low->leafNum <= 1)
            continue;
        NodeVector ends1, ends2;
        low->getBranches(ends1, ends2);
        for (size_t b = 0; b < ends1.size(); b++) {
            // Only the record from the first end to the second is printed, not the one in the
            // opposite direction.
            auto *nei = static_cast<TerraceNeighbor *>(ends1[b]->findNeighbor(ends2[b]));
            std::cout << "* branch " << nei->id << ": " << node_label(ends1[b]) << "-" << node_label(ends2[b])
                      << std::endl;
            std::cout << "+ link_neighbors:";
            print_records(nei->link_neighbors);
            std::cout << "+ link_neighbors_lowtop_back:";
            print_records(nei->link_neighbors_lowtop_back);
        }
    }
}

// Prints the parent tree, then each pair of partition trees, then the mapping in both directions.
// Entry i of part_tree_pairs is matched with induced_trees[i] by position, so both must follow the
// same partition order.
void Terrace::print_ALL_DATA(std::vector<Terrace *> &part_tree_pairs) {
    std::cout << "================ BEGIN: PRINTING all INFO ================" << std::endl;
    std::cout << "Initial PARENT tree" << std::endl;
    print_terrace_tree(false, std::cout);
    if (matrix)
        matrix->print_pr_ab_matrix(std::cout, false);
    std::cout << "================ INDUCED PARTITION PAIRS ==========" << std::endl;
    for (size_t i = 0; i < part_tree_pairs.size(); i++) {
        std::cout << "------------------> TOP PART TREE " << i << ":" << std::endl;
        part_tree_pairs[i]->print_terrace_tree(false, std::cout);
        if (part_tree_pairs[i]->matrix)
            part_tree_pairs[i]->matrix->print_pr_ab_matrix(std::cout, false);
        std::cout << "------------------> LOW part tree " << i << ":" << std::endl;
        // When there are more pairs than induced trees, the surplus pairs show the heading alone.
        if (i < induced_trees.size())
            induced_trees[i]->print_terrace_tree(false, std::cout);
        std::cout << std::string(57, '=') << std::endl;
    }
    printMapInfo(-1);
    printBackMapInfo();
    std::cout << "================ END: PRINTING all INFO =================" << std::endl;
}

// Writers of the concordance files, shared by the concordance command and the likelihood-based
// site concordance of an analysis.
#include "tree/assessment/concordancefiles.h"

#include <iostream>
#include <sstream>

#include "tree/phylotree.h"
#include "utils/outputfile.h"

namespace {

// The text under key on the record, or empty.
std::string attribute(Neighbor *record, const std::string &key, bool &present) {
    // present tells a missing key from one stored with empty text, as both give back an empty
    // string; the table turns only the missing one into NA.
    auto it = record->attributes.find(key);
    present = it != record->attributes.end();
    return present ? it->second : "";
}

} // namespace

// Writes a block of # lines that read.table skips, then a header row, then one row per branch. The
// header and the rows walk the same sorted map and skip the same starred keys, which keeps each
// value under its column; a change to the filter of one loop must be made in the other too.
void writeConcordanceStatistics(std::ostream &out, const std::string &name, BranchVector &branches,
                                const std::map<std::string, std::string> &legend) {
    out << "# Concordance factor statistics" << std::endl
        << "# This file can be read in MS Excel or in R with command:" << std::endl
        << "#   tab=read.table('" << name << "',header=TRUE)" << std::endl
        << "# Columns are tab-separated with following meaning:" << std::endl
        << "#   ID: Branch ID" << std::endl;
    for (const auto &entry : legend)
        if (entry.first[0] != '*')
            out << "#   " << entry.first << ": " << entry.second << std::endl;
    out << "#   Label: Existing branch label" << std::endl << "#   Length: Branch length" << std::endl;
    for (const auto &entry : legend)
        if (entry.first[0] == '*')
            out << "# " << entry.first << ": " << entry.second << std::endl;
    out << "ID";
    for (const auto &entry : legend)
        if (entry.first[0] != '*')
            out << "\t" << entry.first;
    out << "\tLabel\tLength" << std::endl;
    for (auto &branch : branches) {
        // The attributes are read from the record that the second node holds for the first, the
        // side on which the concordance methods store them, so the pairs must keep the orientation
        // they had when the factors were computed.
        Neighbor *record = branch.second->findNeighbor(branch.first);
        out << branch.second->id;
        bool present;
        for (const auto &entry : legend) {
            if (entry.first[0] == '*')
                continue;
            const std::string value = attribute(record, entry.first, present);
            out << "\t" << (present ? value : "NA");
        }
        // A branch without a label gets an empty field here, not NA.
        out << "\t" << attribute(record, "label", present) << "\t" << record->length << std::endl;
    }
}

// Call this once the factors are complete: the concordance methods append them to node names as
// labels and store them as attributes on the branch records, and both must be in place before
// anything is written.
void writeConcordanceFiles(PhyloTree &tree, const std::string &prefix, BranchVector &branches,
                           const std::map<std::string, std::string> &legend, const std::string &tree_message) {
    const std::string tree_file = prefix + ".cf.tree", nexus_file = prefix + ".cf.tree.nex",
                      branch_file = prefix + ".cf.branch", stat_file = prefix + ".cf.stat";
    std::ostringstream nexus_comment;
    nexus_comment << "See " << prefix << ".cf.stat for branch annotation meanings."
                  << " This file is best viewed in FigTree.";
    write_output_file(tree_file, [&](std::ostream &out) { tree.printTree(out, WT_BR_LEN | WT_NEWLINE); });
    std::cout << tree_message << tree_file << std::endl;
    tree.printNexus(nexus_file, WT_BR_LEN, nexus_comment.str());
    std::cout << "Annotated tree (best viewed in FigTree) written to " << nexus_file << std::endl;
    if (verbose_mode >= VB_DEBUG)
        tree.drawTree(std::cout, WT_BR_SCALE | WT_INT_NODE | WT_TAXON_ID | WT_NEWLINE);
    // This tree lets a reader find the branch behind an ID of the table, which is the id of the
    // branch's second node.
    write_output_file(branch_file,
                      [&](std::ostream &out) { tree.printTree(out, WT_BR_LEN | WT_INT_NODE | WT_NEWLINE); });
    std::cout << "Tree with branch IDs written to " << branch_file << std::endl;
    write_output_file(stat_file,
                      [&](std::ostream &out) { writeConcordanceStatistics(out, stat_file, branches, legend); });
    std::cout << "Concordance factors per branch printed to " << stat_file << std::endl;
}

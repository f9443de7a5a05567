/*
 * Counts and lists the trees on the terrace of a given tree by handing the tree and a
 * taxon-by-partition presence table to the terrace library. The constructor converts both inputs
 * once, and the counting and printing methods work on that stored result. The section writer
 * builds such an object, adds the size to the report and writes a listing only when the size is
 * not 1.
 */
#include "terrace/terracetp.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "alignment/superalignment.h"
#include "terracount/lib/parser.h"
#include "terracount/lib/terrace.h"
#include "tree/plain/mtree.h"
#include "utils/outputfile.h"

namespace {

// Fills presence, names and index through references while the constructor is still initialising
// data. Members are initialised in declaration order, so data must stay declared after the other
// three.
terraces::supertree_data prepare(MTree &tree, SuperAlignment &alignment, terraces::bitmatrix &presence,
                                 std::vector<std::string> &names, terraces::index_map &index) {
    std::ostringstream newick;
    tree.printTree(newick, 0);
    names = alignment.getSeqNames();
    for (size_t i = 0; i < names.size(); i++)
        index[names[i]] = i;
    // The index has to be complete before parsing, since it turns each leaf name into the row
    // number used in the presence table.
    terraces::tree parsed = terraces::parse_nwk(newick.str(), index);
    for (size_t r = 0; r < alignment.taxa_index.size() && r < presence.rows(); r++)
        for (size_t c = 0; c < presence.cols(); c++)
            presence.set(r, c, alignment.taxa_index[r][c] != -1);
    return terraces::create_supertree_data(parsed, presence);
}

} // namespace

TerraceTP::TerraceTP(MTree &tree, SuperAlignment &alignment)
    : presence(alignment.getSeqNames().size(), alignment.taxa_index.empty() ? 0 : alignment.taxa_index[0].size()),
      data(prepare(tree, alignment, presence, taxon_names, name_index)) {}

terraces::index TerraceTP::getSize() const { return terraces::count_terrace(data); }

terraces::index TerraceTP::printTreesCompressed(std::ostream &out) const {
    return terraces::print_terrace_compressed(data, taxon_names, out);
}

terraces::index TerraceTP::printTrees(std::ostream &out) const { return terraces::print_terrace(data, taxon_names, out); }

void write_terrace_analysis_section(std::ostream &report, MTree &tree, SuperAlignment &alignment,
                                    const std::string &prefix) {
    report << "TERRACE ANALYSIS\n" << std::string(16, '-') << "\n\n";
    std::cout << "Running additional analysis: Phylogenetic Terraces ..." << std::endl;
    std::string file_name = prefix + ".terrace";
    // This check stands outside the try block, so an error thrown by it goes to the caller instead
    // of into the report.
    refuse_writing_input(file_name);
    try {
        TerraceTP terrace(tree, alignment);
        terraces::index size = terrace.getSize();
        if (size == 1) {
            report << "The tree does not lie on a terrace.\n";
        } else {
            report << "The tree lies on a terrace of size ";
            // The value none has all bits set and marks a count too large for 64 bits, so it is
            // reported as a lower bound.
            if (size == terraces::none)
                report << "at least " << size << " (integer overflow)";
            else
                report << size;
            report << "\n";
            // only a complete listing is kept under the file's name
            if (!try_write_output_file(file_name, [&](std::ostream &out) { terrace.printTreesCompressed(out); }))
                throw std::runtime_error("Cannot write to file " + file_name);
            report << "Terrace trees written (in compressed Newick format) to " << file_name << "\n";
        }
    } catch (const std::exception &e) {
        // Library errors and the failed write above both end here as a line in the report, and the
        // analysis does not stop the run.
        report << "ERROR: Terrace analysis using Terracount failed: " << e.what() << "\n\n";
    }
    report << "\nFor the method behind the terrace analysis see the program's manual.\n";
    std::cout << "Done. Results are written in " << prefix << ".morvane file." << std::endl;
}

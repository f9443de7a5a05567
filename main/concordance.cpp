// The concordance-factor command: annotates every inner branch of a tree with gene
// concordance factors from a set of gene trees and writes the annotated trees and the
// per-branch tables.
#include <omp.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "main/commands.h"
#include "tree/mtreeset.h"
#include "tree/phylotree.h"
#include "utils/outputfile.h"

namespace {

typedef std::map<std::string, std::string> Legend;

// The text under key on the record, or empty.
std::string attribute(Neighbor *record, const std::string &key, bool &present) {
    auto it = record->attributes.find(key);
    present = it != record->attributes.end();
    return present ? it->second : "";
}

void write_statistics(std::ostream &out, const std::string &name, BranchVector &branches,
                      const Legend &legend) {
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
        Neighbor *record = branch.second->findNeighbor(branch.first);
        out << branch.second->id;
        bool present;
        for (const auto &entry : legend) {
            if (entry.first[0] == '*')
                continue;
            const std::string value = attribute(record, entry.first, present);
            out << "\t" << (present ? value : "NA");
        }
        out << "\t" << attribute(record, "label", present) << "\t" << record->length << std::endl;
    }
}

void write_tree_statistics(std::ostream &out, const std::string &name, BranchVector &branches) {
    out << "# Concordance factor statistics for decisive trees" << std::endl
        << "# This file can be read in MS Excel or in R with command:" << std::endl
        << "#   tab2=read.table('" << name << "',header=TRUE)" << std::endl
        << "# Columns are tab-separated with following meaning:" << std::endl
        << "#   ID: Branch ID" << std::endl
        << "#   TreeID: Tree ID" << std::endl
        << "#   gC: 1/0 if tree is concordant/discordant with branch" << std::endl
        << "#   gD1: 1/0 if NNI-1 tree is concordant/discordant with branch" << std::endl
        << "#   gD2: 1/0 if NNI-2 tree is concordant/discordant with branch" << std::endl
        << "# NOTE: NA means that tree is not decisive for branch" << std::endl
        << "ID\tTreeID\tgC\tgD1\tgD2" << std::endl;
    for (auto &branch : branches) {
        Neighbor *record = branch.second->findNeighbor(branch.first);
        bool present;
        for (int h = 1;; h++) {
            const std::string number = convertIntToString(h);
            const std::string gc = attribute(record, "gC" + number, present);
            if (!present)
                break;
            out << branch.second->id << "\t" << h << "\t" << gc << "\t" << attribute(record, "gD1" + number, present)
                << "\t" << attribute(record, "gD2" + number, present) << std::endl;
        }
    }
}

} // namespace

void assignBranchSupportNew(Params &params) {
    if (!params.user_file)
        outError("No target tree file provided");
    if (params.num_threads == 0)
        outError("-nt AUTO is not supported for concordance factor analysis, please specify no. cores");
    if (params.site_concordance) {
        if (!params.aln_file && !params.partition_file)
            outError("Please provide an alignment (-s) or partition file");
        // the quartet-sampling site concordance has no code in this build yet
        outError("Site concordance factors (--scf) is not available in this build");
    }
    PhyloTree tree;
    tree.setParams(&params);
    std::cout << "Reading tree " << params.user_file << " ..." << std::endl;
    bool rooted = params.is_rooted;
    tree.readTree(params.user_file, rooted);
    std::cout << (tree.rooted ? "rooted" : "un-rooted") << " tree with " << tree.leafNum - (tree.rooted ? 1 : 0)
              << " taxa and " << tree.branchNum << " branches" << std::endl;
    BranchVector branches;
    tree.getInnerBranches(branches);
    for (auto &branch : branches)
        if (!branch.second->name.empty())
            branch.second->findNeighbor(branch.first)->putAttr("label", branch.second->name);
    Legend legend;
    if (!params.treeset_file.empty()) {
        bool set_rooted = params.is_rooted;
        MTreeSet trees(params.treeset_file.c_str(), set_rooted, params.tree_burnin, params.tree_max_count);
        std::cout << "Computing gene concordance factor..." << std::endl;
        const double start = omp_get_wtime();
        tree.computeGeneConcordance(trees, legend);
        if (params.internode_certainty)
            tree.computeQuartetConcordance(trees);
        std::cout << omp_get_wtime() - start << " sec" << std::endl;
    }
    const std::string prefix = params.out_prefix ? params.out_prefix : params.user_file;
    const std::string tree_file = prefix + ".cf.tree", nexus_file = prefix + ".cf.tree.nex",
                      branch_file = prefix + ".cf.branch", stat_file = prefix + ".cf.stat",
                      tree_stat_file = prefix + ".cf.stat_tree";
    std::ostringstream nexus_comment;
    nexus_comment << "See " << prefix << ".cf.stat for branch annotation meanings."
                  << " This file is best viewed in FigTree.";
    write_output_file(tree_file, [&](std::ostream &out) { tree.printTree(out, WT_BR_LEN | WT_NEWLINE); });
    std::cout << "Tree with concordance factors written to " << tree_file << std::endl;
    tree.printNexus(nexus_file, WT_BR_LEN, nexus_comment.str());
    std::cout << "Annotated tree (best viewed in FigTree) written to " << nexus_file << std::endl;
    if (verbose_mode >= VB_DEBUG)
        tree.drawTree(std::cout, WT_BR_SCALE | WT_INT_NODE | WT_TAXON_ID | WT_NEWLINE);
    write_output_file(branch_file,
                      [&](std::ostream &out) { tree.printTree(out, WT_BR_LEN | WT_INT_NODE | WT_NEWLINE); });
    std::cout << "Tree with branch IDs written to " << branch_file << std::endl;
    write_output_file(stat_file, [&](std::ostream &out) { write_statistics(out, stat_file, branches, legend); });
    std::cout << "Concordance factors per branch printed to " << stat_file << std::endl;
    outWarning("For the site concordance factor, the likelihood-based --scfl is recommended over the "
               "parsimony-based --scf; both are described in the program's documentation");
    if (params.site_concordance_partition) {
        write_output_file(tree_stat_file, [&](std::ostream &out) { write_tree_statistics(out, tree_stat_file, branches); });
        std::cout << "Concordance factors per branch and tree printed to " << tree_stat_file << std::endl;
    }
}

// The concordance-factor command: annotates every inner branch of a tree with gene
// concordance factors from a set of gene trees and writes the annotated trees and the
// per-branch tables.
#include <omp.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <memory>

#include "alignment/superalignment.h"
#include "main/commands.h"
#include "main/phylotesting_names.h"
#include "tree/assessment/concordancefiles.h"
#include "tree/concordancesettings.h"
#include "tree/plain/mtreeset.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/phylotree.h"
#include "utils/outputfile.h"

namespace {

// Reads a target tree, lets the tree compute gene and site concordance, and prints what those
// computations leave behind. The shared state is the attribute map on each branch's neighbour
// record: the table writers know nothing of trees, quartets or loci and only look up numbered keys
// there. Hence the order in the command: build the alignment and tree, collect the branches, save
// their labels, compute, then write. The legend is passed through both computations and on to the
// writer of the annotated trees.
typedef std::map<std::string, std::string> Legend;

// The text under key on the record, or empty.
std::string attribute(Neighbor *record, const std::string &key, bool &present) {
    // A lookup with find leaves the record unchanged, where operator[] would add an empty entry
    // for a missing key. The flag separates a missing key from one stored with an empty text,
    // which the returned string alone cannot do; the row loops below end on that flag.
    auto it = record->attributes.find(key);
    present = it != record->attributes.end();
    return present ? it->second : "";
}

// Prints one row per branch and tree from the keys gC1, gD11, gD21, then gC2, gD12, gD22 and so
// on. The name serves only the R command quoted in the header.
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
        // A branch is a pair of nodes, and its attributes sit on the record that the second node
        // holds for the first. The same direction is used for the labels saved below, and the
        // second node's id is the branch ID in all three tables.
        Neighbor *record = branch.second->findNeighbor(branch.first);
        bool present;
        // The number of trees is not passed in: counting starts at 1 and stops at the first
        // missing gC key. With gC1 to gC3 present, h = 4 ends the loop after three rows, so the
        // keys must be numbered without gaps. A branch without gC1 gets no row.
        for (int h = 1;; h++) {
            const std::string number = convertIntToString(h);
            const std::string gc = attribute(record, "gC" + number, present);
            if (!present)
                break;
            // Only gC decides whether a row exists. The flag is overwritten by the two lookups
            // here, but it is not read again before the next gC lookup sets it; a missing gD1 or
            // gD2 would print as an empty field.
            out << branch.second->id << "\t" << h << "\t" << gc << "\t" << attribute(record, "gD1" + number, present)
                << "\t" << attribute(record, "gD2" + number, present) << std::endl;
        }
    }
}

// Prints the resampled quartets of each branch. Unlike the other two tables, each row is a single
// attribute, q0, q1 and so on, whose text must already hold the tab-separated columns from Seq1 to
// qN.
void write_quartets(std::ostream &out, const std::string &name, BranchVector &branches) {
    out << "# Site concordance factor for all resampled quartets (with replacement)" << std::endl
        << "# This file can be read in MS Excel or in R with command:" << std::endl
        << "#   tab=read.table('" << name << "',header=TRUE)" << std::endl
        << "# Columns are tab-separated with following meaning:" << std::endl
        << "#   ID: Branch ID" << std::endl
        << "#   QuartID: Quartet ID" << std::endl
        << "#   Seq1: ID of sequence 1 on 'left' side of the branch" << std::endl
        << "#   Seq2: ID of sequence 2 on 'left' side of the branch" << std::endl
        << "#   Seq3: ID of sequence 3 on 'right' side of the branch" << std::endl
        << "#   Seq4: ID of sequence 4 on 'right' side of the branch" << std::endl
        << "#   qCF: Fraction of concordant sites supporting quartet Seq1,Seq2|Seq3,Seq4 (=qCF_N/qN)" << std::endl
        << "#   qCF_N: Number of concordant sites supporting quartet Seq1,Seq2|Seq3,Seq4" << std::endl
        << "#   qDF1: Fraction of discordant sites supporting quartet Seq1,Seq3|Seq2,Seq4  (=qDF1_N/qN)" << std::endl
        << "#   qDF1_N: Number of discordant sites supporting quartet Seq1,Seq3|Seq2,Seq4" << std::endl
        << "#   qDF2: Fraction of discordant sites supporting quartet Seq1,Seq4|Seq2,Seq3 (=qDF2_N/qN)" << std::endl
        << "#   qDF2_N: Number of discordant sites supporting quartet Seq1,Seq4|Seq2,Seq3" << std::endl
        << "#   qN: Number of decisive sites with four taxa Seq1,Seq2,Seq3,Seq4 (=qCF_N+qDF1_N+qDF2_N)" << std::endl
        << "ID\tQuartID\tSeq1\tSeq2\tSeq3\tSeq4\tqCF\tqCF_N\tqDF1\tqDF1_N\tqDF2\tqDF2_N\tqN" << std::endl;
    for (auto &branch : branches) {
        Neighbor *record = branch.second->findNeighbor(branch.first);
        bool present;
        // The keys count from 0 while the printed quartet ID counts from 1, so q0 becomes QuartID
        // 1. The first missing key ends the branch.
        for (int k = 0;; k++) {
            const std::string row = attribute(record, "q" + convertIntToString(k), present);
            if (!present)
                break;
            out << branch.second->id << "\t" << k + 1 << "\t" << row << std::endl;
        }
    }
}

// Prints one row per branch and locus from the keys sC, sD1 and sD2 followed by the locus number.
// The quartet count appears only in the header text; the stored values are printed as they are.
void write_locus_statistics(std::ostream &out, const std::string &name, BranchVector &branches, int nquartets) {
    out << "# Concordance factor statistics for loci" << std::endl
        << "# This file can be read in MS Excel or in R with command:" << std::endl
        << "#   tab2=read.table('" << name << "',header=TRUE)" << std::endl
        << "# Columns are tab-separated with following meaning:" << std::endl
        << "#   ID: Branch ID" << std::endl
        << "#   PartID: Locus ID" << std::endl
        << "#   sC: Number of concordant sites averaged over " << nquartets << " quartets" << std::endl
        << "#   sD1: Number of discordant sites for alternative quartet 1" << std::endl
        << "#   sD2: Number of discordant sites for alternative quartet 2" << std::endl
        << "# NOTE: NA means that locus is not decisive for branch" << std::endl
        << "ID\tPartID\tsC\tsD1\tsD2" << std::endl;
    for (auto &branch : branches) {
        Neighbor *record = branch.second->findNeighbor(branch.first);
        // Each lookup has its own flag because all three values are needed: a locus lacking one of
        // them ends the branch's rows, where the per-tree table tests gC alone.
        bool c, d1, d2;
        for (int h = 1;; h++) {
            const std::string number = convertIntToString(h);
            const std::string sc = attribute(record, "sC" + number, c), sd1 = attribute(record, "sD1" + number, d1),
                              sd2 = attribute(record, "sD2" + number, d2);
            if (!c || !d1 || !d2)
                break;
            out << branch.second->id << "\t" << h << "\t" << sc << "\t" << sd1 << "\t" << sd2 << std::endl;
        }
    }
}

} // namespace

// Checks the inputs, builds the tree type that fits them, runs the requested computations and
// writes the results. A site concordance setting of 0 means no site analysis, and then no
// alignment is needed or loaded.
void assignBranchSupportNew(Params &params) {
    // what the analysis reads; params itself only builds the inputs
    const ConcordanceSettings settings = ConcordanceSettings::fromParams(params);
    if (!params.user_file)
        outError("No target tree file provided");
    // Zero threads stands for automatic choice, which this command does not offer, so it is
    // refused before any file is read.
    if (params.num_threads == 0)
        outError("-nt AUTO is not supported for concordance factor analysis, please specify no. cores");
    if (settings.site_concordance && !params.aln_file && !params.partition_file)
        outError("Please provide an alignment (-s) or partition file");
    // The alignment is declared before the tree on purpose: locals are destroyed in reverse order,
    // so the tree goes first and never outlives the alignment it was given.
    std::unique_ptr<Alignment> alignment;
    std::unique_ptr<PhyloTree> owned_tree;
    if (settings.site_concordance && params.partition_file) {
        // Has to be set before the partitions are read on the next line, since the constructor
        // takes its options from params.
        params.compute_seq_composition = false;
        // The typed pointer is kept because the supertree's constructor takes it, while the
        // unique_ptr owns the object only as a plain Alignment.
        SuperAlignment *super = new SuperAlignment(params, detectSeqTypeName);
        alignment.reset(super);
        owned_tree.reset(new PhyloSuperTree(super, false));
    } else {
        if (settings.site_concordance)
            alignment.reset(createAlignment(params.aln_file, params.sequence_type,
                                            static_cast<InputType>(params.intype), params.model_name));
        owned_tree.reset(new PhyloTree);
    }
    PhyloTree &tree = *owned_tree;
    tree.setParams(&params);
    std::cout << "Reading tree " << params.user_file << " ..." << std::endl;
    // The reader gets a local copy of the flag, so params.is_rooted keeps the requested value;
    // from here on tree.rooted tells what was actually read.
    bool rooted = params.is_rooted;
    tree.readTree(params.user_file, rooted);
    // In a rooted tree the root counts as a leaf, so it is taken off the number of taxa: 11 leaves
    // are reported as 10 taxa when rooted and as 11 when not.
    std::cout << (tree.rooted ? "rooted" : "un-rooted") << " tree with " << tree.leafNum - (tree.rooted ? 1 : 0)
              << " taxa and " << tree.branchNum << " branches" << std::endl;
    if (settings.site_concordance) {
        // The alignment is attached only once the tree has its taxa, and mapTrees follows because
        // it relates the whole tree to the trees of the partitions.
        tree.setAlignment(alignment.get());
        if (tree.isSuperTree())
            static_cast<PhyloSuperTree &>(tree).mapTrees();
    }
    BranchVector branches;
    tree.getInnerBranches(branches);
    // Saves the node names from the input file as the attribute "label" before any concordance
    // value is computed, on the same record that the tables read.
    for (auto &branch : branches)
        if (!branch.second->name.empty())
            branch.second->findNeighbor(branch.first)->putAttr("label", branch.second->name);
    Legend legend;
    // Gene concordance needs only a set of trees, so this step can run without an alignment and
    // independently of the site analysis.
    if (!params.treeset_file.empty()) {
        bool set_rooted = params.is_rooted;
        MTreeSet trees(params.treeset_file.c_str(), set_rooted, params.tree_burnin, params.tree_max_count);
        std::cout << "Computing gene concordance factor..." << std::endl;
        const double start = omp_get_wtime();
        tree.computeGeneConcordance(trees, legend, settings);
        if (params.internode_certainty)
            tree.computeQuartetConcordance(trees);
        std::cout << omp_get_wtime() - start << " sec" << std::endl;
    }
    if (settings.site_concordance) {
        std::cout << "Computing site concordance factor..." << std::endl;
        const double start = omp_get_wtime();
        tree.computeSiteConcordance(legend, settings);
        std::cout << omp_get_wtime() - start << " sec" << std::endl;
    }
    // Without an output prefix the files are named after the target tree: my.nwk gives
    // my.nwk.cf.stat_tree, my.nwk.cf.quartet and my.nwk.cf.stat_loci.
    const std::string prefix = settings.out_prefix ? settings.out_prefix : params.user_file;
    const std::string tree_stat_file = prefix + ".cf.stat_tree", quartet_file = prefix + ".cf.quartet",
                      locus_stat_file = prefix + ".cf.stat_loci";
    writeConcordanceFiles(tree, prefix, branches, legend, "Tree with concordance factors written to ");
    if (settings.print_cf_quartets) {
        write_output_file(quartet_file, [&](std::ostream &out) { write_quartets(out, quartet_file, branches); });
        std::cout << "Site concordance factors for quartets printed to " << quartet_file << std::endl;
    }
    outWarning("For the site concordance factor, the likelihood-based --scfl is recommended over the "
               "parsimony-based --scf; both are described in the program's documentation");
    // This one setting controls both detailed tables; the locus table also needs a partitioned
    // tree. The site concordance setting doubles as the number of quartets, so a value of 100
    // prints "averaged over 100 quartets" in its header.
    if (settings.site_concordance_partition) {
        write_output_file(tree_stat_file, [&](std::ostream &out) { write_tree_statistics(out, tree_stat_file, branches); });
        std::cout << "Concordance factors per branch and tree printed to " << tree_stat_file << std::endl;
        if (tree.isSuperTree()) {
            write_output_file(locus_stat_file, [&](std::ostream &out) {
                write_locus_statistics(out, locus_stat_file, branches, settings.site_concordance);
            });
            std::cout << "Concordance factors per branch and locus printed to " << locus_stat_file << std::endl;
        }
    }
}

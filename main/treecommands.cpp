/*
 * Runs the stand-alone commands on trees read from files: distances between trees, taxon lists,
 * scaling, collapsing of weakly supported branches, branch statistics, clusters, taxonomy subtrees
 * and NNI neighbours. A command checks that it has a tree file, loads the trees into one of the
 * tree classes, lets that class do the computation and writes what comes back. The distance
 * commands differ in which trees they pair, but all gather their numbers in one flat vector, row
 * by row, and end in printRFDist. That function takes the table's shape from its arguments and the
 * file layout partly from the global Params, so both have to agree.
 */
#include "main/treecommands.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tree/phylotree.h"
#include "tree/plain/matree.h"
#include "tree/plain/mexttree.h"
#include "tree/plain/mtreeset.h"
#include "tree/plain/ncbitree.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

namespace {

// Lets body write the file, completely or not at all; any failure on the way is fatal.
template <class Body> void write_file(const std::string &name, Body body) {
    write_output_file(name, [&](std::ostream &out) { body(out); });
}

// The commands read the first tree file; the command line may name only an alignment.
void require_tree_file(const char *tree_file) {
    // The helpers below build strings from this pointer, so a command calls this check before it
    // asks for an output name.
    if (!tree_file)
        outError("User tree file not provided");
}

// The output prefix, or the tree file's name when there is none.
std::string prefix_or_tree_file(Params &params) {
    return params.out_prefix ? params.out_prefix : params.user_file;
}

// The second file argument when given, else the prefix (or tree file) with the extension.
std::string explicit_or_prefixed(Params &params, const char *extension) {
    if (params.second_user_file)
        return params.second_user_file;
    return prefix_or_tree_file(params) + extension;
}

// Sorts the leaves of the tree by name (byte order).
NodeVector sorted_taxa(MTree &tree) {
    // Callers index other tables by position in this vector, so the order must depend on the names
    // alone and not on how the tree was written.
    NodeVector taxa;
    tree.getTaxa(taxa);
    std::sort(taxa.begin(), taxa.end(), nodenamecmp);
    return taxa;
}

// Reads every tree of file1 and appends, per tree, the distances that compare() gives.
template <class Compare> int distances_per_tree(const char *file1, DoubleVector &distances, Compare compare) {
    // The trees are handled one at a time, and only their distances are kept. The result is
    // row-major: if compare() gives 3 distances per tree, those of the second tree start at index
    // 3.
    std::cout << "Reading input trees 1 file " << file1 << std::endl;
    int ntrees = 0;
    try {
        igzstream in;
        // Exceptions are switched on before the open, so that a file that cannot be opened ends in
        // the same handler as one that breaks off in the middle of a tree.
        in.exceptions(std::ios::failbit | std::ios::badbit);
        in.open(file1);
        // a file of white space only holds no tree
        while (more_input_follows(in)) {
            // Tree and rooted flag are new in each round, so nothing read from one tree carries
            // over to the next.
            MTree tree;
            bool rooted = false;
            tree.readTree(in, rooted);
            ntrees++;
            if (verbose_mode >= VB_DEBUG)
                std::cout << ntrees << " " << std::endl;
            // plain counts are whole numbers already; normalised distances keep their fraction
            DoubleVector dist;
            // compare() starts from an empty vector and may add any number of distances; the
            // callers check the total afterwards.
            compare(tree, dist);
            distances.insert(distances.end(), dist.begin(), dist.end());
        }
        // From here a failure is to come back as the result of finish_reading, not as an
        // exception.
        in.exceptions(std::ios::goodbit);
        if (!finish_reading(in))
            outError(file_read_error(file1));
    } catch (std::ios::failure &) {
        outError(file_read_error(file1));
    }
    return ntrees;
}

} // namespace

// =======================================================================================
// Robinson-Foulds distances
// =======================================================================================

void computeRFDist(Params &params) {
    // Picks the pairing from the settings. Mode 4 and the same-pair option have their own readers
    // and return early; mode 3 compares two sets held in memory, and the other modes compare the
    // trees of one file with each other.
    require_tree_file(params.user_file);
    std::string prefix = prefix_or_tree_file(params);
    std::string out_file = prefix + ".rfdist";

    if (params.rf_dist_mode == 4) {
        computeRFDistExtended(params.user_file, params.second_tree, out_file.c_str());
        return;
    }
    if (params.rf_same_pair) {
        computeRFDistSamePair(params.user_file, params.second_tree, out_file.c_str());
        return;
    }

    std::vector<double> rfdist;
    std::vector<double> incomp_splits;
    int rows, columns;
    if (params.rf_dist_mode == 3) {
        MTreeSet trees(params.user_file, params.is_rooted, params.tree_burnin, params.tree_max_count);
        int n = rows = static_cast<int>(trees.size());
        MTreeSet trees2(params.second_tree, params.is_rooted, params.tree_burnin, params.tree_max_count);
        columns = static_cast<int>(trees2.size());
        std::cout << "Computing Robinson-Foulds distances between two sets of trees" << std::endl;
        // The product is formed in size_t because an int would overflow for large sets: 50000 by
        // 50000 trees give 2500000000 cells.
        rfdist.assign(static_cast<size_t>(n) * columns, 0.0);
        std::string info_file = prefix + ".rfinfo";
        std::string tree_file = prefix + ".rftree";
        bool details = verbose_mode >= VB_MED;
        // The vector stays empty below this verbosity, and its emptiness is what later tells both
        // the distance call and the printing step to leave the incompatible splits out.
        if (verbose_mode >= VB_MAX)
            incomp_splits.assign(rfdist.size(), 0.0);
        trees.computeRFDist(rfdist.data(), &trees2, false, details ? info_file.c_str() : nullptr,
                            details ? tree_file.c_str() : nullptr,
                            incomp_splits.empty() ? nullptr : incomp_splits.data());
    } else {
        // adjacent pairs give n - 1 distances, all pairs the n x n matrix; the trees are read
        // one at a time
        int n = computeRFDistOfTreeFile(params.user_file, params.is_rooted, params.tree_burnin,
                                        params.tree_max_count, params.rf_dist_mode, params.split_weight_threshold,
                                        rfdist);
        // In mode 1, four trees give the three distances 1-2, 2-3 and 3-4, so rows is 3. The max
        // keeps a file without trees at 0 rows instead of -1.
        rows = columns = params.rf_dist_mode == 1 ? std::max(n - 1, 0) : n;
    }
    printRFDist(out_file.c_str(), rfdist.data(), rows, columns, params.rf_dist_mode, true);

    if (!incomp_splits.empty()) {
        std::string incomp_file = prefix + ".incomp";
        printRFDist(incomp_file.c_str(), incomp_splits.data(), rows, columns, params.rf_dist_mode, false);
        std::cout << "Number of incompatible splits in printed to " << incomp_file << std::endl;
    }
}

// Compares each tree of the first file with all trees of the second, which is passed on by name,
// so no stream position has to be kept between the calls.
void computeRFDistExtended(const char *file1, const char *file2, const char *out_file) {
    DoubleVector distances;
    int ntrees2 = 0;
    int ntrees1 = distances_per_tree(file1, distances, [&](MTree &tree, DoubleVector &dist) {
        tree.computeRFDist(file2, dist);
        ntrees2 = static_cast<int>(dist.size());
    });
    // The column count is that of the last tree, so this catches rows of unequal length that would
    // shift the printed matrix. With no tree in the first file both sides are 0.
    ASSERT(distances.size() == static_cast<size_t>(ntrees1) * ntrees2);
    printRFDist(out_file, distances.data(), ntrees1, ntrees2, 4, true);
}

// Pairs the files tree by tree, first with first and second with second, which gives one distance
// per tree of the first file.
void computeRFDistSamePair(const char *file1, const char *file2, const char *out_file) {
    igzstream in2;
    // This stream is opened before its exceptions are switched on, so the failed open is tested by
    // hand. It lives outside the lambda because its position has to move on by one tree per call.
    in2.open(file2);
    if (!in2.is_open() || in2.fail())
        outError(file_read_error(file2));
    in2.exceptions(std::ios::failbit | std::ios::badbit);
    DoubleVector distances;
    int ntrees1 = 0;
    try {
        ntrees1 = distances_per_tree(file1, distances, [&](MTree &tree, DoubleVector &dist) {
            // the next tree of the second file only; a second file with fewer trees cannot
            // be read any further
            if (!more_input_follows(in2))
                outError(file_read_error(file2));
            tree.computeRFDist(in2, dist, false, true);
        });
    } catch (std::ios::failure &) {
        outError(file_read_error(file2));
    }
    in2.exceptions(std::ios::goodbit);
    if (!finish_reading(in2))
        outError(file_read_error(file2));
    // One distance per tree is what the one-column table below relies on; a call that added none
    // or two would put later distances beside the wrong tree number.
    ASSERT(distances.size() == static_cast<size_t>(ntrees1));
    printRFDist(out_file, distances.data(), ntrees1, 1, 4, true);
}

// Writes the distances as a comma-separated list, as one line of values or as a matrix. For the
// one-line layouts rows is the number of distances and columns is not used; for the matrix rfdist
// must hold rows * columns values, row by row.
void printRFDist(const char *out_file, double *rfdist, int rows, int columns, int rf_dist_mode, bool announce) {
    Params &params = Params::getInstance();
    // The same-pair case cannot be told from rf_dist_mode, since its caller passes 4 just as the
    // full comparison does; the global setting decides.
    bool one_per_row = rf_dist_mode == 1 || params.rf_same_pair;
    write_file(out_file, [&](std::ostream &out) {
        if (params.output_format == 1) {
            out << "# Robinson-Foulds distances" << std::endl
                << "# This file can be read in MS Excel or in R with command:" << std::endl
                << "#    dat=read.csv('" << out_file << "',comment.char='#')" << std::endl
                << "# Columns are comma-separated with following meanings:" << std::endl
                << "#    ID1:     Tree 1 ID" << std::endl
                << "#    ID2:     Tree 2 ID" << std::endl
                << "#    Dist:    Robinson-Foulds distance" << std::endl
                << "ID1,ID2,Dist" << std::endl;
            // Row i stands for the neighbours i and i + 1, so three rows name the trees 1 to 4.
            if (rf_dist_mode == 1) {
                for (int i = 1; i <= rows; i++)
                    out << i << "," << i + 1 << "," << rfdist[i - 1] << std::endl;
            } else if (params.rf_same_pair) {
                for (int i = 1; i <= rows; i++)
                    out << i << "," << i << "," << rfdist[i - 1] << std::endl;
            } else {
                // Tree numbers start at 1 here and the array at 0: with 3 columns, the pair 2,1 is
                // read from index (2 - 1) * 3 + 0 = 3.
                for (int r = 1; r <= rows; r++)
                    for (int c = 1; c <= columns; c++)
                        out << r << "," << c << "," << rfdist[(r - 1) * columns + (c - 1)] << std::endl;
            }
        } else if (one_per_row) {
            out << "XXX        " << "1 " << rows << std::endl;
            for (int i = 0; i < rows; i++)
                out << " " << rfdist[i];
            out << std::endl;
        } else {
            // In this layout the trees are counted from 0, so Tree0 is the tree with ID 1 in the
            // comma-separated form.
            out << rows << " " << columns << std::endl;
            for (int i = 0; i < rows; i++) {
                out << "Tree" << i << "      ";
                for (int j = 0; j < columns; j++)
                    out << " " << rfdist[i * columns + j];
                out << std::endl;
            }
        }
    });
    if (announce)
        std::cout << "Robinson-Foulds distances printed to " << out_file << std::endl;
}

// =======================================================================================
// Stand-alone tree commands
// =======================================================================================

void printTaxa(Params &params) {
    require_tree_file(params.user_file);
    MTree tree(params.user_file, params.is_rooted);
    std::vector<std::string> names;
    tree.getUnorderedTaxaName(names);
    // The names arrive in no promised order; sorting makes the list the same for any way of
    // writing the same tree.
    std::sort(names.begin(), names.end());
    std::string out_file = prefix_or_tree_file(params) + ".taxa";
    // In a rooted tree the root can appear among the leaves under ROOT_NAME. It is not a taxon, so
    // it is left out.
    write_file(out_file, [&](std::ostream &out) {
        for (const std::string &name : names)
            if (name != ROOT_NAME)
                out << name << std::endl;
    });
    std::cout << "All taxa names printed to " << out_file << std::endl;
}

// Multiplies either the branch lengths or the clade supports by one factor. The run mode decides:
// any mode other than RUN_SCALE_BRANCHES scales the supports.
void scaleBranchLength(Params &params) {
    // the tree is read as rooted, as the diversity analysis reads it
    require_tree_file(params.user_file);
    // This changes the caller's settings and not a copy, so the tree still counts as rooted for
    // whatever reads them afterwards.
    params.is_rooted = true;
    if (params.root)
        outError("Tree is already rooted, -o <taxon> is not allowed.");
    MTree tree(params.user_file, params.is_rooted);
    if (params.run_mode == RUN_SCALE_BRANCHES) {
        std::cout << "Scaling branch length with a factor of " << params.scaling_factor << " ..." << std::endl;
        tree.scaleLength(params.scaling_factor);
    } else {
        std::cout << "Scaling clade support with a factor of " << params.scaling_factor << " ..." << std::endl;
        tree.scaleCladeSupport(params.scaling_factor);
    }
    // The file gets its line end through WT_NEWLINE; on the screen it is added by hand after the
    // tree.
    if (params.second_user_file) {
        tree.printTree(params.second_user_file, WT_BR_LEN | WT_NEWLINE);
    } else {
        tree.printTree(std::cout, WT_BR_LEN);
        std::cout << std::endl;
    }
}

// Collapses branches by one or more support thresholds, given as a list with slashes such as
// 80/95. It works in two passes: the tree class first marks branches through their length, then
// the marked ones are removed.
void collapseLowBranchSupport(char *user_file, char *split_threshold_str) {
    require_tree_file(user_file);
    DoubleVector minsup;
    try {
        // A list that cannot be parsed is emptied in the handler, so it ends in the same message
        // as a list without numbers.
        convert_double_vec(split_threshold_str, minsup, '/');
    } catch (std::string &) {
        minsup.clear();
    }
    if (minsup.empty())
        outError("wrong -minsupnew argument, please use back-slash separated string");
    MExtTree tree;
    bool rooted = false;
    tree.readTree(user_file, rooted);

    // A branch without a length also holds -1, the mark of a branch to collapse; such branches
    // hold NaN while the marks are made and collapsed, so that only marked ones go.
    NodeVector nodes1, nodes2;
    // Each branch is stored as two Neighbor records, one at either end, and each has its own
    // length. Both must be changed, or the result would depend on the direction in which a branch
    // is visited.
    tree.getBranches(nodes1, nodes2);
    for (size_t i = 0; i < nodes1.size(); i++)
        for (Neighbor *nei : {nodes1[i]->findNeighbor(nodes2[i]), nodes2[i]->findNeighbor(nodes1[i])})
            if (nei->length == -1.0)
                nei->length = std::nan("");
    // The order matters: the marks must be set while the missing lengths are hidden, and removed
    // before those lengths get their -1 back.
    tree.collapseLowBranchSupport(minsup);
    tree.collapseZeroBranches(nullptr, nullptr, -1.0);
    // Collapsing removes branches, so the old pairs may name nodes that are no longer joined; the
    // list is made again from the tree as it is now.
    nodes1.clear();
    nodes2.clear();
    tree.getBranches(nodes1, nodes2);
    // NaN is unequal to everything, itself included, so the test has to be isnan and not a
    // comparison.
    for (size_t i = 0; i < nodes1.size(); i++)
        for (Neighbor *nei : {nodes1[i]->findNeighbor(nodes2[i]), nodes2[i]->findNeighbor(nodes1[i])})
            if (std::isnan(nei->length))
                nei->length = -1.0;

    if (verbose_mode >= VB_MED)
        tree.drawTree(std::cout, WT_BR_SCALE | WT_INT_NODE, 2e-6);
    // The name comes from the tree file alone, as this function is not given an output prefix.
    std::string out_file = std::string(user_file) + ".collapsed";
    tree.printTree(out_file.c_str(), WT_BR_LEN | WT_NEWLINE);
    std::cout << "Tree with collapsed branches written to " << out_file << std::endl;
}

void branchStats(Params &params) {
    require_tree_file(params.user_file);
    MaTree tree(params.user_file, params.is_rooted);
    tree.drawTree(std::cout, WT_TAXON_ID | WT_INT_NODE, 2e-6);
    // A second file name replaces only the name of the statistics file; the internal lengths below
    // still go to the prefix or tree file name.
    std::string stats_file = explicit_or_prefixed(params, ".stats");
    write_file(stats_file, [&](std::ostream &out) { tree.printBrInfo(out); });
    std::cout << "Information about branch lengths of the tree is printed to: " << stats_file << std::endl;

    NodeVector nodes1, nodes2;
    tree.generateNNIBraches(nodes1, nodes2);
    std::string inlen_file = prefix_or_tree_file(params) + ".inlen";
    write_file(inlen_file, [&](std::ostream &out) {
        for (size_t i = 0; i < nodes1.size(); i++) {
            // a branch without a length is NA, as in the statistics file
            double length = nodes1[i]->findNeighbor(nodes2[i])->length;
            if (length == -1.0)
                out << "NA ";
            else
                out << length << " ";
        }
        out << std::endl;
    });
    std::cout << "Internal branch lengths printed to: " << inlen_file << std::endl;
}

// Compares a set of trees, from user_file, with the single tree in second_tree, and writes one
// line per tree of the set.
void compare(Params &params) {
    require_tree_file(params.user_file);
    MaTree tree(params.second_tree, params.is_rooted);
    // The ids are set to the rank by name, so leaves read as B, A, C get 1, 0, 2. This has to come
    // before the drawing, which shows the ids, and before the comparison.
    NodeVector taxa = sorted_taxa(tree);
    for (size_t i = 0; i < taxa.size(); i++)
        taxa[i]->id = static_cast<int>(i);

    std::string draw_file = std::string(params.second_tree) + ".draw";
    write_file(draw_file, [&](std::ostream &out) { tree.drawTree(out, WT_TAXON_ID | WT_INT_NODE, 2e-6); });
    std::cout << "Tree with branchID (nodeID) was printed to: " << draw_file << std::endl;

    MTreeSet trees(params.user_file, params.is_rooted, params.tree_burnin, params.tree_max_count);
    std::vector<DoubleVector> brfreq;
    IntVector rfdist;
    DoubleVector brlen;
    tree.comparedTo(trees, brfreq, rfdist, brlen);

    std::string out_file = explicit_or_prefixed(params, ".compare");
    write_file(out_file, [&](std::ostream &out) {
        // The value -2 marks a branch without a column. The header takes the marks from the first
        // tree and each line from its own values, so the columns line up as long as the marks sit
        // at the same positions for every tree.
        out << "tree  ";
        if (!brfreq.empty())
            for (size_t i = 0; i < brfreq[0].size(); i++)
                if (brfreq[0][i] != -2)
                    out << "br_" << i << "  ";
        out << "RF  BSD" << std::endl;
        for (size_t t = 0; t < brfreq.size(); t++) {
            out << t << "  ";
            for (double value : brfreq[t])
                if (value != -2)
                    out << value << "  ";
            out << rfdist[t] << "  " << brlen[t] << std::endl;
        }
    });
    std::cout << "Comparison with the given set of trees is printed to: " << out_file << std::endl;
}

void processNCBITree(Params &params) {
    require_tree_file(params.user_file);
    NCBITree tree;
    // The call returns the node above the chosen root. It is needed below to keep the output to
    // the part of the taxonomy under that root.
    Node *dad = tree.readNCBITree(params.user_file, params.ncbi_taxid, params.ncbi_taxon_level,
                                  params.ncbi_ignore_level);
    if (params.ncbi_names_file)
        tree.readNCBINames(params.ncbi_names_file, "scientific name");
    std::cout << "Dad ID: " << dad->name << " Root ID: " << tree.root->name << std::endl;
    std::string out_file =
        params.second_user_file ? std::string(params.second_user_file) : std::string(params.user_file) + ".tree";
    std::cout << "NCBI tree printed to " << out_file << std::endl;
    write_file(out_file, [&](std::ostream &out) {
        // the topmost taxon is its own dad and has no branch above it; with a single child it
        // has one neighbour only and would be written as a leaf, losing the whole subtree
        const int brtype = WT_BR_LEN | WT_TAXON_ID | WT_SORT_TAXA;
        // For a root R whose only child is C, this writes an opening bracket, the subtree of C, a
        // closing bracket and the name R. Passing the root as C's dad keeps the walk from turning
        // back into it.
        if (dad == tree.root && tree.root->degree() == 1) {
            out << "(";
            tree.printTree(out, brtype, tree.root->neighbors[0]->node, tree.root);
            out << ")" << tree.root->name;
        } else {
            // With its dad given, the root is written without the branch that leads upwards; a
            // root that is its own dad has nothing to exclude, hence the null.
            tree.printTree(out, brtype, tree.root, dad == tree.root ? nullptr : dad);
        }
        out << ";" << std::endl;
    });
}

void calcTreeCluster(Params &params) {
    ASSERT(params.taxa_order_file);
    require_tree_file(params.user_file);
    MExtTree tree(params.user_file, params.is_rooted);
    // The entry clusters[k][i] belongs to taxa[i], so this vector must keep its order from here
    // until the last file is written.
    NodeVector taxa = sorted_taxa(tree);
    std::vector<IntVector> clusters;
    tree.createCluster(taxa, clusters);

    std::string prefix = prefix_or_tree_file(params);
    tree.printTree((prefix + ".clu-id").c_str(), WT_BR_LEN | WT_NEWLINE);
    // Each clustering gives two files numbered from 1, so the first has the endings .1.clu and
    // .1.name-clu.
    for (size_t k = 0; k < clusters.size(); k++) {
        std::string number = convertIntToString(static_cast<int>(k) + 1);
        std::string clu_file = prefix + "." + number + ".clu";
        std::string name_file = prefix + "." + number + ".name-clu";
        write_file(clu_file, [&](std::ostream &out) {
            out << "w" << std::endl << "c" << std::endl << "4" << std::endl << "b" << std::endl << "g" << std::endl;
            // The flag counts as 1 when set, so this line is 3 for a rooted tree and 4 for an
            // unrooted one.
            out << 4 - static_cast<int>(tree.rooted) << std::endl;
            // Cluster numbers become letters, 0 giving a and 2 giving c, which holds for the
            // numbers 0 to 25. Skipping the root here and in the name file keeps the two files in
            // step, line by line.
            for (size_t i = 0; i < taxa.size(); i++)
                if (taxa[i]->name != ROOT_NAME)
                    out << static_cast<char>('a' + clusters[k][i]) << std::endl;
            out << "y" << std::endl;
        });
        write_file(name_file, [&](std::ostream &out) {
            for (size_t i = 0; i < taxa.size(); i++)
                if (taxa[i]->name != ROOT_NAME)
                    out << taxa[i]->name << "  " << static_cast<char>('a' + clusters[k][i]) << std::endl;
        });
        std::cout << "Cluster " << k + 1 << " printed to " << clu_file << " and " << name_file << std::endl;
    }
}

void printAllNNITrees(Params &params) {
    if (!params.user_file)
        outError("-gen_all_nni needs a tree (-t)");
    PhyloTree tree;
    // The tree is given its settings before it reads anything, so they are in place for the
    // reading and for the generation of the neighbours.
    tree.setParams(&params);
    // A local copy is handed to the reader, so the settings keep the rooting the user asked for
    // whatever the file holds.
    bool rooted = params.is_rooted;
    tree.readTree(params.user_file, rooted);
    tree.gen_all_nni_trees();
}

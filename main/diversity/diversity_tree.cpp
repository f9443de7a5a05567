// The tree driver of the diversity analysis: optimal PD sets of k taxa by greedy or pruning,
// and the leaf-to-leaf distances of the tree.
#include <fstream>
#include <iostream>

#include "main/commands.h"
#include "utils/banner.h"
#include "utils/outputfile.h"
#include "utils/tools.h"
#include "tree/plain/pdinput.h"
#include "zur/pdreport.h"
#include "zur/pdtree.h"

namespace {

// Runs one search, reports its time and writes its files.
template <class Search>
void runSearch(Params &params, Search &tree, int mode, const char *title, PDRunInfo &info) {
    info.detected_mode = mode;
    std::cout << std::endl << title << std::endl;
    PDTaxaSetList taxa_set;
    const double start = getCPUTime();
    tree.run(params, taxa_set);
    info.run_time = getCPUTime() - start;
    std::cout << "Time used: " << info.run_time << " seconds." << std::endl;
    if (params.min_size == params.sub_size)
        std::cout << "Resulting tree length = " << taxa_set[0].pdScore << std::endl;
    if (params.nr_output > 0)
        printTaxaSet(params, taxa_set, mode);
    summarizeTree(params, taxa_set, info, tree.leafNum, tree.nodeNum);
}

// A branch read without a length holds the unset mark -1, which a path sum would take for a
// length and so give negative distances; 0 in its place would be a distance nobody gave.
void refuse_missing_lengths(MTree &tree, const char *tree_file) {
    BranchVector branches;
    tree.getBranches(branches);
    size_t missing = 0;
    for (const auto &branch : branches)
        missing += branch.first->findNeighbor(branch.second)->length == -1.0;
    if (missing > 0)
        outError("The tree " + std::string(tree_file) + " has " + convertIntToString(int(missing)) +
                 (missing == 1 ? " branch" : " branches") + " without a length: -dist needs a length on every branch");
}

// The leaf-to-leaf path lengths of the input tree, to the file of -dist.
void writeTreeDistances(Params &params) {
    bool rooted = false;
    MTree tree(params.user_file, rooted);
    // before the two branches below a root are joined into one, which takes a length given
    // on either
    refuse_missing_lengths(tree, params.user_file);
    // a bifurcating top makes the reader add a root leaf; it is no taxon of the matrix
    if (tree.rooted)
        tree.convertToUnrooted();
    std::cout << "Tree contains " << tree.leafNum << " taxa." << std::endl;
    std::cout << "Calculating distance matrix..." << std::endl;
    tree.calcDist(params.dist_file);
    std::cout << "Distances printed to " << params.dist_file << std::endl;
}

} // namespace

void calcDistribution(Params &params) {
    if (params.sample_size < 1)
        outError("The sample size of -dd must be at least 1");
    checkSetSizes(params);
    PDTree tree(params);
    const std::string filename = std::string(params.out_prefix) + ".randompd";
    std::ofstream out;
    open_replacing_stream(out, filename);
    // a zero step would never reach k
    const int step = params.step_size > 0 ? params.step_size : 1;
    for (int size = params.min_size; size <= params.sub_size; size += step) {
        out << size;
        for (int sample = 0; sample < params.sample_size; sample++) {
            Split taxa_set(tree.leafNum);
            if (size >= tree.leafNum)
                taxa_set.invert();  // every taxon: there is nothing to draw
            else
                taxa_set.randomize(size);
            tree.calcPD(taxa_set);
            out << "  " << taxa_set.getWeight();
        }
        out << std::endl;
    }
    close_replacing_stream(out, filename);
    std::cout << "PD distribution is printed to " << filename << std::endl;
}

void runPDTree(Params &params) {
    if (params.run_mode == RUN_TREE_DISTANCES) {
        writeTreeDistances(params);
        return;
    }
    if (params.run_mode == RUN_USER_SETS) {
        const double start = getCPUTime();
        std::cout << "Computing PD score for user-defined set of taxa..." << std::endl;
        PDTree tree(params);
        PDTaxaSetList taxa_set;
        PDRelatedMeasures pd_more;
        tree.computePD(params, taxa_set, pd_more);
        if (params.endemic_pd)
            tree.calcPDEndemism(taxa_set, pd_more.endemismPds);
        if (params.complement_area)
            tree.calcPDComplementarity(taxa_set, params.complement_area, pd_more.complementarityPds);
        PDRunInfo info;
        info.run_time = getCPUTime() - start;
        summarizeTree(params, taxa_set, info, tree.leafNum, tree.nodeNum, pd_more);
        return;
    }
    if (params.sub_size <= 1)
        outError("You must specify the number of taxa in the PD set.");
    checkSetSizes(params);
    if (params.run_mode == RUN_EXHAUSTIVE)
        outError("-exhaust needs a split network input");

    // Reading a rooted tree counts its root leaf into k; a second reading must start from the
    // sizes the user gave, or pruning would keep one taxon too many.
    const int user_k = params.sub_size, user_min_k = params.min_size;
    Greedy greedy;
    greedy.init(params);
    if (params.root || params.is_rooted)
        std::cout << std::endl << "Running PD algorithm on ROOTED tree..." << std::endl;
    else
        std::cout << std::endl << "Running PD algorithm on UNROOTED tree..." << std::endl;
    if (verbose_mode > 3)
        greedy.drawTree(std::cout, 25, 2e-6);

    const int mode = params.run_mode;
    const bool auto_greedy =
        mode == RUN_AUTO && (params.sub_size < greedy.leafNum * 7 / 10 || params.min_size > 1);
    PDRunInfo info;
    if (mode == RUN_GREEDY || mode == RUN_GREEDY_PRUNING || auto_greedy)
        runSearch(params, greedy, RUN_GREEDY, "Greedy Algorithm...", info);

    if (mode == RUN_PRUNING || mode == RUN_GREEDY_PRUNING) {
        params.sub_size = user_k;
        params.min_size = user_min_k;
        Pruning pruning;
        pruning.init(params);
        runSearch(params, pruning, RUN_PRUNING, "Pruning Algorithm...", info);
    } else if (mode == RUN_AUTO && !auto_greedy) {
        // the greedy tree was not searched: its nodes and initial taxa serve pruning
        Pruning pruning;
        pruning.init(greedy);
        runSearch(params, pruning, RUN_PRUNING, "Pruning Algorithm...", info);
    }
}

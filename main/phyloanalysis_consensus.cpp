// The stand-alone summaries of a tree collection, which need no alignment: the consensus
// tree, the consensus split network, supports of the collection's splits on a target tree,
// and rootstrap supports. The standard bootstrap ends with the first and the third.
#include "main/phyloanalysis.h"

#include <omp.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "alignment/alignment.h"
#include "tree/plain/mexttree.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/mtreeset.h"
#include "utils/params.h"
#include "utils/tools.h"
#include "tree/plain/splitgraph.h"

namespace {

// Split weights of the tree collection: the number of trees (weighted) holding a split.
const int WEIGHT_BY_TREE_COUNT = 1;

// The name a command writes: the given output name unchanged, else the prefix (or, without
// one, the input file name) followed by the suffix.
std::string output_file_name(const char *output, const char *prefix, const char *input, const char *suffix) {
    if (output)
        return output;
    return std::string(prefix ? prefix : input) + suffix;
}

// The star-dot split file beside a tree or network: an explicit output name gets ".splits"
// appended, so that the file never replaces the tree or network just written.
std::string star_dot_file_name(const char *output, const char *prefix, const char *input) {
    return std::string(output ? output : (prefix ? prefix : input)) + ".splits";
}

const char *resampling_word(const ConsensusSettings &settings) {
    return settings.jackknife_prop != 0.0 ? "jackknife" : "bootstrap";
}

// Loads the NEXUS split system (or trees block) of `file` through the settings' first user
// file, which is put back afterwards.
void load_split_file(const char *file, Params &params, SplitGraph &sg) {
    char *saved_file = params.user_file;
    int saved_type = params.intype;
    params.user_file = const_cast<char *>(file);
    params.intype = IN_NEXUS;
    sg.init(params);
    params.user_file = saved_file;
    params.intype = saved_type;
}

// Turns counts into supports: factor = scale / total (scale 100 unless -scale is positive);
// whole numbers with a negative -scale, else -prec decimals when -prec is not negative.
void scale_supports(SplitGraph &sg, double total_weight, const ConsensusSettings &settings, bool announce) {
    double scale = settings.scaling_factor > 0 ? settings.scaling_factor : 100.0;
    double factor = scale / total_weight;
    if (announce)
        std::cout << "Rescaling split weights by " << factor << std::endl;
    if (settings.scaling_factor < 0)
        sg.scaleWeight(factor, true);
    else
        sg.scaleWeight(factor, false, settings.numeric_precision);
}

void write_star_dot_splits(SplitGraph &sg, const std::string &name) {
    sg.saveFile(name.c_str(), IN_OTHER, true);
    std::cout << "Non-trivial split supports printed to star-dot file " << name << std::endl;
}

} // namespace

// =======================================================================================
// Consensus tree
// =======================================================================================

void computeConsensusTree(const char *input_trees, int burnin, int max_count, double cutoff,
                          double weight_threshold, const char *output_tree, const char *out_prefix,
                          const char *tree_weight_file, const ConsensusSettings &settings, Params &params) {
    SplitGraph sg;
    double total_weight;
    if (detectInputFile(input_trees) == IN_NEXUS) {
        params.split_weight_summary = WEIGHT_BY_TREE_COUNT;
        load_split_file(input_trees, params, sg);
        for (size_t i = 0; i < sg.size();) {
            if (sg[i]->getWeight() <= weight_threshold)
                sg.removeSplit(i);  // the last split moves into i
            else
                i++;
        }
        total_weight = sg.maxWeight();
    } else {
        bool rooted = false;
        MTreeSet trees(input_trees, rooted, burnin, max_count, tree_weight_file);
        trees.convertSplits(sg, cutoff, WEIGHT_BY_TREE_COUNT, weight_threshold);
        std::cout << sg.getNSplits() << " splits found" << std::endl;
        total_weight = trees.sumTreeWeights();
    }
    if (sg.empty())
        outError("No splits found in ", input_trees);

    scale_supports(sg, total_weight, settings, verbose_mode >= VB_MED);

    SplitGraph compatible;
    sg.findMaxCompatibleSplits(compatible);
    if (verbose_mode >= VB_MAX)
        compatible.saveFileStarDot(std::cout);
    MTree consensus;
    consensus.convertToTree(compatible);

    if (!consensus.rooted) {
        std::vector<std::string> taxa;
        sg.getTaxaName(taxa);
        std::string outgroup = settings.root ? settings.root : taxa.front();
        if (Node *leaf = consensus.findLeafName(outgroup))
            consensus.root = leaf;
    }

    std::string name = output_file_name(output_tree, out_prefix, input_trees, ".contree");
    consensus.printTree(name.c_str(), WT_BR_CLADE);
    std::cout << "Consensus tree written to " << name << std::endl;

    if (settings.print_splits_file)
        write_star_dot_splits(sg, star_dot_file_name(output_tree, out_prefix, input_trees));
}

// =======================================================================================
// Consensus network
// =======================================================================================

void computeConsensusNetwork(const char *input_trees, int burnin, int max_count, double cutoff,
                             int weight_summary, double weight_threshold, const char *output_file,
                             const char *out_prefix, const char *tree_weight_file) {
    bool rooted = false;
    MTreeSet trees(input_trees, rooted, burnin, max_count, tree_weight_file);
    SplitGraph sg;
    trees.convertSplits(sg, cutoff, weight_summary, weight_threshold);

    std::string name = output_file_name(output_file, out_prefix, input_trees, ".nex");
    sg.saveFile(name.c_str(), IN_NEXUS, false);
    std::cout << "Consensus network printed to " << name << std::endl;

    if (verbose_mode >= VB_MED)
        write_star_dot_splits(sg, star_dot_file_name(output_file, out_prefix, input_trees));
}

// =======================================================================================
// Support assignment
// =======================================================================================

void assignBootstrapSupport(const char *input_trees, int burnin, int max_count, const char *target_tree,
                            bool rooted, const char *output_tree, const char *out_prefix, MExtTree &target,
                            const char *tree_weight_file, const ConsensusSettings &settings, Params &params) {
    std::cout << "Reading tree " << target_tree << " ..." << std::endl;
    bool target_rooted = rooted;
    target.init(target_tree, target_rooted);
    std::cout << (target.rooted ? "rooted tree detected" : "unrooted tree detected") << std::endl;

    // leaves numbered in name order, as the collection numbers the leaves of its trees
    NodeVector leaves;
    target.getTaxa(leaves);
    std::sort(leaves.begin(), leaves.end(), nodenamecmp);
    std::vector<std::string> taxname;
    for (size_t i = 0; i < leaves.size(); i++) {
        leaves[i]->id = static_cast<int>(i);
        taxname.push_back(leaves[i]->name);
    }

    SplitGraph sg;
    SplitIntMap hash_ss;
    MTreeSet trees;
    double total_weight = 0.0;
    if (detectInputFile(input_trees) == IN_NEXUS) {
        load_split_file(input_trees, params, sg);
        taxname.clear();
        sg.getTaxaName(taxname);
        for (size_t i = 0; i < taxname.size(); i++) {
            Node *leaf = target.findLeafName(taxname[i]);
            if (!leaf)
                outError("Tree does not contain taxon " + taxname[i]);
            leaf->id = static_cast<int>(i);
        }
        // the tree's splits are looked up in their normalised form
        for (Split *sp : sg)
            if (sp->shouldInvert())
                sp->invert();
        hash_ss.buildMap(sg, false);
        total_weight = sg.maxWeight();
    } else {
        bool trees_rooted = rooted;
        trees.init(input_trees, trees_rooted, burnin, max_count, tree_weight_file);
        if (target.rooted != trees.isRooted())
            outError("Target tree and tree set have different rooting");
        if (trees.equal_taxon_set) {
            trees.convertSplits(taxname, sg, hash_ss, WEIGHT_BY_TREE_COUNT, -1, settings.support_tag, true);
            total_weight = trees.sumTreeWeights();
        }
    }

    if (!sg.empty()) {
        scale_supports(sg, total_weight, settings, true);
        std::cout << sg.getNSplits() << " splits found" << std::endl;
    }
    std::cout << "Creating " << resampling_word(settings) << " support values..." << std::endl;
    // Supports from trees over other taxa than the target's would be meaningless: nothing is
    // written rather than a tree without supports that looks like a result.
    if (sg.empty())
        outError("Unequal taxon sets: no supports assigned");
    target.createBootstrapSupport(taxname, trees, hash_ss, settings.support_tag);

    std::string name = output_file_name(output_tree, out_prefix, input_trees, ".suptree");
    target.printTree(name.c_str(), WT_BR_LEN);
    std::cout << "Tree with assigned support written to " << name << std::endl;
}

// =======================================================================================
// Rootstrap
// =======================================================================================

ConsensusSettings ConsensusSettings::fromParams(const Params &params) {
    ConsensusSettings s;
    s.root = params.root;
    s.print_splits_file = params.print_splits_file;
    s.support_tag = params.support_tag;
    s.scaling_factor = params.scaling_factor;
    s.numeric_precision = params.numeric_precision;
    s.jackknife_prop = params.jackknife_prop;
    return s;
}

void runRootstrap(Params &params) {
    if (!params.user_file)
        outError("No target tree file provided");
    if (params.treeset_file.empty())
        outError("No tree set file provided");
    std::cout << "Reading tree " << params.user_file << " ..." << std::endl;
    MorvaneTree tree;
    bool rooted = params.is_rooted;
    tree.readTree(params.user_file, rooted);
    std::cout << (tree.rooted ? "rooted" : "un-rooted") << " tree with " << tree.leafNum - (tree.rooted ? 1 : 0)
              << " taxa and " << tree.branchNum << " branches" << std::endl;
    if (!tree.rooted && !params.root)
        outError("For unrooted tree please provide an outgroup via -o option");

    // existing internal labels survive as branch attributes
    BranchVector inner;
    tree.getInnerBranches(inner);
    for (auto &branch : inner) {
        Node *node2 = branch.second;
        if (node2->name.empty())
            continue;
        branch.first->findNeighbor(node2)->putAttr("label", node2->name);
        node2->findNeighbor(branch.first)->putAttr("label", node2->name);
        node2->name.clear();
    }

    bool set_rooted = params.is_rooted;
    MTreeSet trees(params.treeset_file.c_str(), set_rooted, params.tree_burnin, params.tree_max_count);
    std::cout << "Computing rootstrap supports..." << std::endl;
    double start = omp_get_wtime();
    if (tree.rooted)
        tree.computeRootstrap(trees, false);
    else
        tree.computeRootstrapUnrooted(trees, params.root, false);
    std::cout << omp_get_wtime() - start << " sec" << std::endl;
}

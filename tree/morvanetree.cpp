// State, construction and settings of the search tree.
#include "tree/morvanetree.h"

#include <cstdlib>

#include "utils/params.h"
#include "utils/tools.h"
#include "zur/splitgraph.h"

MorvaneTree::MorvaneTree() : PhyloTree() { init(); }

MorvaneTree::MorvaneTree(Alignment *aln) : PhyloTree(aln) { init(); }

void MorvaneTree::init() {
    Params &params = Params::getInstance();
    k_represent = 0;
    k_delete = 0;
    perturbation_mode = 0;
    sample_start = 0;
    sample_end = 0;
    logl_cutoff = 0.0;
    len_scale = 10000.0;
    dist_matrix = nullptr;
    variance_matrix = nullptr;
    estimate_nni_cutoff = false;
    // Such a low cutoff, paired with estimate_nni_cutoff being false, stands until another value
    // is set.
    nni_cutoff = -1000000.0;
    best_tree_changed = false;
    std::string prefix = params.out_prefix ? params.out_prefix : "";
    treels_name = prefix + ".treels";
    treelh_name = prefix + ".treelh";
    sitelh_name = prefix + ".sitelh";
    if (params.print_tree_lh) {
        out_treelh.open(treelh_name.c_str());
        out_sitelh.open(sitelh_name.c_str());
    }
    if (params.write_intermediate_trees)
        out_treels.open(treels_name.c_str());
    on_refine_btree = false;
    contree_rfdist = -1;
    boot_consense_logl = 0.0;
}

// Deletes the split graphs one by one, then the samples. Both containers are cleared, so a
// repeated call, such as the one from the destructor, finds nothing left to free.
void MorvaneTree::freeCoravelData() {
    for (SplitGraph *sg : boot_splits)
        delete sg;
    boot_splits.clear();
    // Element 0 is the one pointer handed to free, so the samples have to share a single block
    // that starts there; samples allocated separately would not be released.
    if (!boot_samples.empty() && boot_samples[0])
        std::free(boot_samples[0]);
    boot_samples.clear();
}

MorvaneTree::~MorvaneTree() { freeCoravelData(); }

std::vector<std::string> MorvaneTree::getBestTrees(int numTrees) { return candidateTrees.getBestTreeStrings(numTrees); }

double MorvaneTree::getBestScore() { return candidateTrees.getBestScore(); }

#include "tree/search/librarystarttrees.h"

#include <omp.h>

#include <algorithm>

#include "tree/phylotree.h"
#include "tree/search/morvanetree.h"
#include "utils/params.h"
#include "utils/tools.h"

bool canPrepareLibraryTreesSideBySide(PhyloTree &search) {
    // Sankoff costs live in the search tree alone; a partitioned tree reads its trees per
    // partition; the most verbose mode prints every repaired tree, which would interleave.
    return search.sankoff_costs == nullptr && !search.isSuperTree() && verbose_mode < VB_MAX && search.aln;
}

std::vector<std::string> prepareLibraryStartTrees(MorvaneTree &search, const std::vector<std::string> &newicks,
                                                  int threads) {
    std::vector<std::string> prepared(newicks.size());
    const Params &settings = search.searchParams();
    const int team = std::max(1, std::min<int>(threads, static_cast<int>(newicks.size())));
#pragma omp parallel num_threads(team)
    {
        // The lengths are parsimony substitutions corrected under the search tree's model and
        // rate shape, which the worker only reads; it makes no likelihood storage of its own
        // (the search tree's loop does, for trees it goes on to evaluate itself).
        PhyloTree tree(search.aln);
        tree.setParams(search.params);
        tree.rooted = search.rooted;
        tree.setParsimonyKernel(static_cast<LikelihoodKernel>(settings.lk_kernel));
#pragma omp for schedule(dynamic, 1)
        for (int k = 0; k < static_cast<int>(newicks.size()); ++k) {
            // read without a model, so that reading makes no likelihood storage
            tree.readTreeStringSeqName(newicks[k]);
            tree.setModel(search.getModel());
            tree.setRate(search.getRate());
            tree.initializeAllPartialPars();
            tree.fixNegativeBranch(true);
            prepared[k] = tree.getTreeString();
            // the model and rates stay the search tree's
            tree.setModel(nullptr);
            tree.setRate(nullptr);
        }
    }
    return prepared;
}

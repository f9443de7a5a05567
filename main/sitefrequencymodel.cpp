// A site-specific frequency model inferred from a profile mixture on a fixed guide tree: the
// mixture is fitted once, every pattern gets the posterior mean (or most probable class's)
// frequencies, and the main analysis then runs with one frequency vector per site.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "main/phyloanalysis.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/modelsubst.h"
#include "tree/phylotree.h"
#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/tools.h"

// Fits the mixture on the guide tree, then replaces the alignment's per-pattern frequency rows
// with the fitted ones, rebuilds the site-to-pattern index and writes the .sitefreq file that
// prepareSiteFrequencyModel reads back when a run is resumed. The tree lives in an inner block, so
// it is gone before the main analysis goes on; only the alignment, the file and params carry
// results out.
void computeSiteFrequencyModel(Params &params, Alignment *alignment) {
    ASSERT(params.tree_freq_file);
    std::cout << std::endl
              << "===> COMPUTING SITE FREQUENCY MODEL BASED ON TREE FILE " << params.tree_freq_file << std::endl;
    {
        PhyloTree tree(alignment);
        tree.setParams(&params);
        bool rooted = params.is_rooted;
        tree.readTree(params.tree_freq_file, rooted);
        tree.setAlignment(alignment);
        tree.setRootNode(params.root);

        std::unique_ptr<ModelsBlock> definitions(readModelsDefinition(params));
        std::string model_name = alignment->model_name;
        // The factory must be built and handed to the tree first, because the model and the rate
        // set below are taken from it.
        tree.setModelFactory(new ModelFactory(params, model_name, &tree, definitions.get()));
        definitions.reset();
        tree.setModel(tree.getModelFactory()->model);
        tree.setRate(tree.getModelFactory()->site_rate);
        tree.setLikelihoodKernel(static_cast<LikelihoodKernel>(params.lk_kernel));
        tree.setNumThreads(params.num_threads);
        if (!tree.getModel()->isMixture())
            outError("No mixture model was specified!");

        // Shifting by 20 divides by 1048576 and rounds down, so 1572864 bytes print as 1 MB. The
        // test below compares the exact byte count and comes before initializeAllPartialLh, so an
        // oversized run ends before that step.
        const uint64_t bytes = tree.getMemoryRequired();
        std::cout << "NOTE: " << (bytes >> 20) << " MB RAM is required!" << std::endl;
        if (bytes >= physicalMemoryBytes())
            outError("Memory required exceeds your computer RAM size!");

        tree.ensureNumberOfThreadsIsSet(&params);
        tree.initializeAllPartialLh();
        // The tolerance is ten times the user's, so 0.01 becomes 0.1: this fit stops earlier than
        // one at the plain setting.
        tree.getModelFactory()->optimizeParameters(params.fixed_branch_length, true, params.model_epsilon * 10.0,
                                                   0.0001);

        const size_t npattern = alignment->getNPattern();
        const size_t nstates = alignment->num_states;
        // One flat table, row after row: with 4 states, pattern 3 fills entries 12 to 15.
        std::vector<double> frequencies(npattern * nstates);
        tree.computePatternStateFreq(frequencies.data());
        // Rows from an earlier model are owned by the alignment and freed here; the assign below
        // then drops the stale pointers and fits the vector to the current pattern count.
        for (double *row : alignment->site_state_freq)
            delete[] row;
        alignment->site_state_freq.assign(npattern, nullptr);
        // The stored rows must not point into frequencies, which dies with this block, and must
        // suit the delete[] above should this function run again.
        for (size_t ptn = 0; ptn < npattern; ptn++)
            alignment->site_state_freq[ptn] = alignment->copySiteFreqRow(&frequencies[ptn * nstates]);
        alignment->getSitePatternIndex(alignment->site_freq_index);

        const std::string name = std::string(params.out_prefix ? params.out_prefix : "") + ".sitefreq";
        printSiteStateFreq(name.c_str(), &tree, frequencies.data());
        params.print_site_state_freq = 0;
        // the tree's factory and models go with the tree
    }
    std::cout << std::endl << "===> CONTINUE ANALYSIS USING THE INFERRED SITE FREQUENCY MODEL" << std::endl;
}

void prepareSiteFrequencyModel(Params &params, Checkpoint *checkpoint, Alignment *alignment) {
    if (checkpoint->getBool("finishedSiteFreqFile")) {
        const std::string name = std::string(params.out_prefix ? params.out_prefix : "") + ".sitefreq";
        alignment->readSiteStateFreq(name.c_str());
        params.print_site_state_freq = 0;
        std::cout << "CHECKPOINT: Site frequency model restored" << std::endl;
        return;
    }
    computeSiteFrequencyModel(params, alignment);
    // Set only after the computation has returned, with the file written, so a run interrupted
    // earlier finds no mark and computes the model again.
    checkpoint->putBool("finishedSiteFreqFile", true);
    checkpoint->dump();
}

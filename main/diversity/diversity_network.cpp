// The network driver of the diversity analysis: optimal split-diversity sets on a split
// network (or on the splits of trees), the diversity of user areas, and two small utilities.
#include <iostream>
#include <string>

#include "main/commands.h"
#include "nclextra/msetsblock.h"
#include "nclextra/myreader.h"
#include "nclextra/mytoken.h"
#include "tree/plain/mtreeset.h"
#include "utils/banner.h"
#include "utils/tools.h"
#include "zur/circularnetwork.h"
#include "zur/lpsolver.h"
#include "tree/plain/msplitsblock.h"
#include "tree/plain/mzurblock.h"
#include "zur/pdnetreport.h"

namespace {

// Runs the search once per tree of the collection, each tree's splits replacing the network's.
void runBootstrap(Params &params, CircularNetwork &sg, SplitSetList &taxa_set, IntVector &taxa_order) {
    // Without a collection of trees there is nothing to repeat the search on, so the run stops.
    // Few trees only cause a warning.
    MTreeSet *trees = sg.getTrees();
    if (!trees)
        outError("A bootstrap count needs a collection of trees as input");
    std::cout << std::endl << "======= START BOOTSTRAP ANALYSIS =======" << std::endl;
    if (trees->size() < 100)
        std::cout << "WARNING: bootstrap may be unstable with less than 100 trees" << std::endl;
    // The taxon names are taken once, before the loop replaces the splits. Every tree is converted
    // against this same list, so a taxon has the same index in all of them.
    std::vector<std::string> taxname;
    sg.getTaxaName(taxname);
    for (size_t i = 0; i < trees->size(); i++) {
        std::cout << "---------- TREE " << i + 1 << " ----------" << std::endl;
        SplitGraph tree_splits;
        (*trees)[i]->convertSplits(taxname, tree_splits);
        // The network holds plain pointers, so its old splits are deleted before the list is
        // emptied; clearing alone would leak them.
        for (Split *sp : sg)
            delete sp;
        sg.clear();
        // The pointers move to the network, and clearing the temporary list leaves the network as
        // their one holder. Otherwise both would refer to the same splits when the temporary goes
        // out of scope at the end of the round.
        sg.insert(sg.end(), tree_splits.begin(), tree_splits.end());
        tree_splits.clear();
        // The same result list and taxon order are passed in for each tree, so what the search
        // leaves in them is carried into the next round.
        sg.findPD(params, taxa_set, taxa_order);
    }
    std::cout << "======= DONE BOOTSTRAP ANALYSIS =======" << std::endl << std::endl;
}

} // namespace

void runPDSplit(Params &params) {
    std::cout << "Using NCL - Nexus Class Library" << std::endl << std::endl;
    CircularNetwork sg(params);
    const int ntaxa = sg.getNTaxa();
    IntVector taxa_order;
    const IntVector &cycle = sg.getSplitsBlock() ? sg.getSplitsBlock()->cycle : IntVector();
    // A cycle from the splits block gives the circular order of the taxa, cut to at most the
    // number of taxa. Without one the order is simply 0, 1, 2 and so on; with 4 taxa that is 0, 1,
    // 2, 3.
    if (!cycle.empty())
        taxa_order.assign(cycle.begin(), cycle.begin() + std::min<size_t>(ntaxa, cycle.size()));
    else
        for (int i = 0; i < ntaxa; i++)
            taxa_order.push_back(i);
    // the run's processor time, with that of the solver programs it waits for
    const double start = getCPUTime() + lp_solver_cpu_time();
    PDRelatedMeasures pd_more;
    SplitSetList taxa_set;
    MZurBlock *zur = sg.getZurBlock();
    // A target can come from the options or from the input file's block, so both must lack one.
    // Which quantity counts depends on the block: a budget is absent when negative, so 0 is a real
    // budget, while a subset size is absent when 0 or less.
    const bool no_target = zur->budget_constrained ? (params.budget < 0 && static_cast<int>(zur->budget) < 0)
                                                   : (params.sub_size <= 0 && zur->subset_size <= 0);
    // Areas without any target leave nothing to optimise, so the run only scores the given sets. A
    // proportion counts as a target too.
    if (sg.isPDArea() && no_target && params.pd_proportion == 0)
        params.run_mode = RUN_USER_SETS;
    // User sets take precedence over the bootstrap: with both asked for, no search is run.
    if (params.run_mode == RUN_USER_SETS) {
        std::cout << "Computing PD score for user-defined set of taxa..." << std::endl;
        // One entry is made first because the scoring writes into taxa_set[0], and the endemism
        // and complementarity steps then read the sets from it.
        taxa_set.resize(1);
        sg.computePD(params, taxa_set[0], pd_more);
        if (params.endemic_pd)
            sg.calcPDEndemism(taxa_set[0], pd_more.endemismPds);
        if (params.complement_area)
            sg.calcPDComplementarity(taxa_set[0], params.complement_area, pd_more.setNames,
                                     pd_more.complementarityPds);
    } else if (params.num_bootstrap_samples > 0) {
        runBootstrap(params, sg, taxa_set, taxa_order);
    } else {
        sg.findPD(params, taxa_set, taxa_order);
    }
    PDRunInfo info;
    info.detected_mode = sg.detected_mode;
    // Taken before the output files are written, so the reported time covers the computation
    // alone.
    info.run_time = getCPUTime() + lp_solver_cpu_time() - start;
    std::cout << "Time used: " << info.run_time << " seconds." << std::endl;
    // The listing goes through taxon labels, so it is left out when the sets consist of areas.
    if (verbose_mode >= VB_DEBUG && !sg.isPDArea()) {
        std::cout << "PD set(s) with score(s): " << std::endl;
        for (SplitSet &sets : taxa_set)
            for (Split *set : sets) {
                std::cout << "  " << set->getWeight() << "    ";
                for (int i = 0; i < ntaxa; i++)
                    if (set->containTaxon(i))
                        std::cout << sg.getTaxa()->GetTaxonLabel(i) << "  ";
                if (zur->budget_constrained)
                    std::cout << " (budget = " << sg.calcCost(*set) << ")";
                std::cout << std::endl;
            }
    }
    sg.printOutputSetScore(params, taxa_set);
    summarizeSplit(params, sg, taxa_set, pd_more, info, true);
    if (params.calc_pdgain) {
        DoubleMatrix gains;
        sg.calcPDGain(taxa_set, gains);
        const std::string filename = std::string(params.out_prefix) + ".pdgain";
        // The matrix rows are labelled from the size of the first set upwards: if that set has 3
        // taxa, the first row stands for 3. With no sets found the count starts at 0, which avoids
        // reading an empty list.
        const int first_row = taxa_set.empty() || taxa_set[0].empty() ? 0 : taxa_set[0][0]->countTaxa();
        printGainMatrix(filename.c_str(), gains, first_row);
    }
}

// Builds the split system from the input and reports the result of one property test on it,
// changing nothing and writing no file.
void testInputFile(Params &params) {
    SplitGraph sg(params);
    if (sg.isWeaklyCompatible())
        std::cout << "The split system is weakly compatible." << std::endl;
    else
        std::cout << "The split system is NOT weakly compatible." << std::endl;
}

void printAreaList(Params &params) {
    std::cout << "Reading input file " << params.user_file << "..." << std::endl;
    MSetsBlock sets;
    // The block must be registered with the reader before it is executed, because the reader hands
    // each block of the file to the object added for it.
    MyReader nexus(params.user_file);
    nexus.Add(&sets);
    MyToken token(nexus.inf);
    nexus.Execute(token);
    const std::string filename = std::string(params.out_prefix) + ".names";
    // Prints one name per line in the order in which the block stores the sets. The names alone
    // are written, without their taxa.
    writeChecked(filename, [&](std::ostream &out) {
        for (TaxaSetName *set : sets.sets)
            out << set->name << std::endl;
    });
    std::cout << "All area names printed to " << filename << std::endl;
}

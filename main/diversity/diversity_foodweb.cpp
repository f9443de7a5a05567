// The food-web driver of the diversity analysis: the viable subset of k species of maximal
// diversity, as an integer programme solved by gurobi_cl or the linked solver.
#include <iostream>
#include <string>
#include <vector>

#include "main/commands.h"
#include "tree/plain/node.h"
#include "utils/banner.h"
#include "utils/tools.h"
#include "zur/ecopd.h"
#include "zur/lpsolver.h"
#include "zur/pdnetwork.h"

// Turns a phylogeny and a food web into an integer programme, has it solved, and reports the
// chosen species. Both kinds of phylogeny end in one ECOpd object: a Newick tree is read into it
// directly, while a split network stays in a separate PDNetwork and only lends it the taxon names
// and count. Then the order is fixed: names, initial taxa, food web, subset size, problem file,
// solver, reports. The solution vector has one value per species and feeds all the reports.
void processECOpd(Params &params) {
    // the run's processor time, with that of the solver programs it waits for
    const double start = getCPUTime() + lp_solver_cpu_time();
    std::cout << std::string(88, '-') << std::endl;
    params.gurobi_solver = true;
    const std::string prefix = params.out_prefix;
    const std::string lp_file = prefix + ".lp", sub_file = prefix + ".subFoodWeb", zur_file = prefix + ".zur";
    // The type is detected here again, since the dispatch calls this command without setting it.
    // Anything but the two accepted formats stops the run.
    params.intype = detectInputFile(params.user_file);
    if (params.intype != IN_NEWICK && params.intype != IN_NEXUS)
        outError("The phylogeny of a food-web analysis must be a Newick tree or a NEXUS split network");
    // The diet is a whole percentage. Zero means that no share of the diet has to be conserved,
    // which switches to the unweighted problem further down.
    const int diet = params.diet_max;
    if (diet != 0 && (diet < 0 || diet > 100)) {
        std::cout << "The minimum percentage of the diet to be conserved for each predator" << std::endl
                  << "d = " << diet << std::endl;
        outError("Wrong value of parameter d. It must be within the range 0 <= d <= 100");
    }
    ECOpd *eco;
    PDNetwork *net = nullptr;
    if (params.intype == IN_NEWICK) {
        eco = new ECOpd(params.user_file, params.is_rooted);
        // The type "t" marks a tree and "n", in the other branch, a split network.
        eco->phyloType = "t";
        eco->TaxaNUM = eco->leafNum;
        eco->phyloNames.clear();
        eco->getTaxaName(eco->phyloNames);
        if (verbose_mode == VB_MAX) {
            std::cout << "TaxaNUM = " << eco->TaxaNUM << std::endl
                      << "LeafNUM = " << eco->leafNum << std::endl
                      << "root_id = " << eco->root->id << " root_name = " << eco->root->name << std::endl;
            for (int id = 0; id < static_cast<int>(eco->phyloNames.size()); id++)
                std::cout << id << " " << eco->phyloNames[id] << std::endl;
        }
    } else {
        // The network reads its own input from params, so the ECOpd object is built empty and must
        // be given by hand what the tree constructor would have set: the rooting, the names and
        // the number of taxa.
        net = new PDNetwork(params);
        eco = new ECOpd();
        eco->rooted = false;
        net->getTaxaName(eco->phyloNames);
        eco->phyloType = "n";
        eco->TaxaNUM = net->getNTaxa();
    }
    // The species list starts as a copy of the phylogeny's names, before the initial taxa and the
    // food web are read.
    eco->speciesNames = eco->phyloNames;
    if (params.pdtaxa_file)
        eco->readInitialTaxa(params.pdtaxa_file);
    // The percentage becomes a fraction: a diet of 70 gives d = 0.7 and a weighted problem. Both
    // fields are set before the food web is read.
    eco->weighted = diet != 0;
    eco->d = diet * 0.01;
    eco->readDAG(params.eco_dag_file);
    eco->defineK(params);
    std::cout << "Formulating an IP problem..." << std::endl;
    // For a network the problem file is written in two steps, first by the network and then by the
    // food web, so these calls must keep their order. The split count and total diversity are
    // copied over for the report. A tree writes its whole problem in one call, depending on its
    // rooting.
    if (net) {
        net->transformEcoLP(params, lp_file.c_str(), 0);
        eco->printInfDAG(lp_file.c_str(), *net, params);
        eco->splitsNUM = net->getNSplits();
        eco->totalSD = net->totalDiversity();
    } else if (eco->rooted) {
        eco->printECOlpRooted(lp_file.c_str());
    } else {
        eco->printECOlpUnrooted(lp_file.c_str());
    }
    const LpKind kind = eco->weighted ? LpKind::FOOD_WEB_DIETS : LpKind::FOOD_WEB;
    const std::string solver = lp_solver_name(kind, eco->SpeciesNUM);
    std::cout << "Using " << solver << std::endl << "Solving the problem..." << std::endl;
    // Sized only now, because the number of species is settled by reading the food web and may
    // differ from the number of taxa in the phylogeny.
    std::vector<double> values(eco->SpeciesNUM, 0.0);
    double score = -1;
    const int status =
        solve_lp(lp_file.c_str(), eco->SpeciesNUM, &score, values, verbose_mode, params.gurobi_threads ? 1 : 1, kind);
    if (verbose_mode == VB_MAX) {
        std::cout << solver << " finished with " << status << " return." << std::endl;
        for (size_t i = 0; i < values.size(); i++)
            std::cout << "x" << i << " = " << values[i] << std::endl;
        std::cout << "score = " << score << std::endl;
    }
    // a failed or fractional solve has no subset to report
    if (status != LP_SOLVED)
        lp_solver_failed(lp_file, status);
    std::cout << "Integer programme solver: " << lp_solvers_used() << std::endl;
    eco->dietConserved(values);
    // The time is taken as a difference of sums: processor time of this process plus that of the
    // solvers, now minus at the start, so waiting for an external solver is counted as work.
    eco->printResults(zur_file.c_str(), values, score, params, getCPUTime() + lp_solver_cpu_time() - start);
    eco->printSubFoodWeb(sub_file.c_str(), values);
    delete eco;
    // The pointer is still null after a tree input, and deleting null does nothing.
    delete net;
}

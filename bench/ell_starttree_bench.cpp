// Times the embedded library's start trees as the search asks for them: the set-up of the
// instance, then the randomised stepwise-addition parsimony trees of seeds 1..N one after
// another on the tree's instance, then the same trees built side by side on 2, 4 and 8
// instances (checked equal to the serial ones), with the instance count the search would
// choose at 8 threads; beside it, what follows each tree in the start phase of the search:
// reading it back by sequence names, a length for every branch and its tree string, and apart
// from that, scoring it with the program's own Fitch parsimony (as at -v).
// Sets: simulated DNA of 500 x 2000, 100 x 2000 and small sets down to 8 taxa (where one more
// instance stops paying), and protein of 100 x 500.
// Usage: ell_starttree_bench [trees [sets]]   (default 100 trees, all sets; sets = 1 runs the
// 500-taxon set alone)
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "bench/bench_fixtures.h"
#include "tests/tools/simulated_alignment.h"
#include "tree/search/morvanetree.h"
#include "tree/search/morvanetree_ell.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

using bench_fixtures::data_path;

// Everything the program prints while it reads an alignment goes nowhere.
struct Quiet {
    std::ostringstream sink;
    std::streambuf *saved = std::cout.rdbuf(sink.rdbuf());
    ~Quiet() { std::cout.rdbuf(saved); }
};

void run(const char *label, const simulated::SimulationSpec &spec, const char *sequenceType, int trees,
         bool scoring) {
    const std::string path = std::string("/tmp/ell_starttree_bench_") + (spec.protein ? "aa" : "dna") + ".phy";
    simulated::simulateAlignment(spec).writePhylip(path);
    std::unique_ptr<Alignment> aln;
    {
        Quiet quiet;
        InputType intype;
        aln.reset(new Alignment(path.c_str(), sequenceType, intype, ""));
        aln->orderPatternByNumChars(PARSIMONY_VARIABLE_PATTERNS);
    }
    Params &params = Params::getInstance();
    MorvaneTree tree(aln.get());
    tree.setParams(&params);
    tree.setParsimonyKernel(LK_SSE2);

    double start = omp_get_wtime();
    tree.initializeELL(params);
    const double setup = omp_get_wtime() - start;

    std::vector<std::string> texts;
    start = omp_get_wtime();
    for (int i = 1; i <= trees; i++)
        texts.push_back(tree.computeELLParsimonyTree(params.ran_seed + i));
    const double serial = omp_get_wtime() - start;

    printf("%-24s set-up %8.4f s | %d trees in turn %9.3f s (%8.3f ms per tree)", label, setup, trees, serial,
           1000.0 * serial / trees);
    for (int instances : {2, 4, 8}) {
        start = omp_get_wtime();
        std::vector<std::string> side_by_side = tree.buildELLParsimonyStartTrees(trees, params.ran_seed, instances);
        const double wall = omp_get_wtime() - start;
        printf(" | %d: %8.3f s (%4.2fx)%s", instances, wall, serial / wall, side_by_side == texts ? "" : " DIFFER");
    }
    printf(" | chosen at 8 threads: %d", ell_start_tree_instances(8, trees, aln->getNSeq(), aln->getNSite(), static_cast<int>(aln->num_states)));

    if (scoring) {
        // as the start phase takes each tree: read by names, every branch a length, its string
        start = omp_get_wtime();
        for (const std::string &text : texts) {
            tree.readTreeStringSeqName(text);
            tree.wrapperFixNegativeBranch(true);
            tree.getTreeString();
        }
        printf(" | read back %7.3f s", omp_get_wtime() - start);
        int best = -1, worst = -1;
        start = omp_get_wtime();
        for (const std::string &text : texts) {
            tree.readTreeStringSeqName(text);
            tree.initializeAllPartialPars();
            const int score = tree.computeParsimony();
            best = (best < 0 || score < best) ? score : best;
            worst = score > worst ? score : worst;
        }
        printf(" | read back and scored %7.3f s | parsimony %d..%d", omp_get_wtime() - start, best, worst);
    }
    printf("\n");
    fflush(stdout);
    std::remove(path.c_str());
}

} // namespace

int main(int argc, char **argv) {
    const int trees = argc > 1 ? std::atoi(argv[1]) : 100;
    int sets = argc > 2 ? std::atoi(argv[2]) : 100;
    verbose_mode = 0;
    Params &params = Params::getInstance();
    params.setDefaults();
    params.ran_seed = 1;
    params.start_tree = 2;

    simulated::SimulationSpec dna;
    dna.seed = 1;
    for (int taxa : {500, 100}) {
        if (sets-- <= 0)
            return 0;
        dna.ntaxa = taxa;
        dna.nsites = 2000;
        run(("DNA " + std::to_string(taxa) + " x 2000").c_str(), dna, "DNA", trees, true);
    }
    struct Small {
        int taxa, sites;
    } small[] = {{50, 1000}, {24, 1000}, {16, 500}, {12, 300}, {8, 200}, {8, 50}};
    for (const Small &s : small) {
        if (sets-- <= 0)
            return 0;
        dna.ntaxa = s.taxa;
        dna.nsites = s.sites;
        run(("DNA " + std::to_string(s.taxa) + " x " + std::to_string(s.sites)).c_str(), dna, "DNA", trees, false);
    }

    if (sets <= 0)
        return 0;
    simulated::SimulationSpec protein;
    protein.ntaxa = 100;
    protein.nsites = 500;
    protein.protein = true;
    protein.lg_file = data_path("LG.txt");
    protein.seed = 2;
    run("protein 100 x 500", protein, "AA", trees, true);
    return 0;
}

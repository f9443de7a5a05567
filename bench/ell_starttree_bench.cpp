// Times the embedded library's start trees as the search asks for them: the set-up of the
// instance, then 100 randomised stepwise-addition parsimony trees (seeds 1..100), on
// simulated 500-taxon x 2000-site DNA and 100-taxon x 500-site protein sets; beside it, what
// follows each tree in the start phase of the search: reading it back by sequence names and
// scoring it with the program's own Fitch parsimony.
#include <omp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "bench/bench_fixtures.h"
#include "tests/tools/simulated_alignment.h"
#include "tree/morvanetree.h"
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

void run(const char *label, const simulated::SimulationSpec &spec, const char *sequenceType) {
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
    tree.setParsimonyKernel(LK_SSE2);

    double start = omp_get_wtime();
    tree.initializeELL(params);
    const double setup = omp_get_wtime() - start;

    const int trees = 100;
    std::vector<std::string> texts;
    start = omp_get_wtime();
    for (int i = 1; i <= trees; i++)
        texts.push_back(tree.computeELLParsimonyTree(params.ran_seed + i));
    const double building = omp_get_wtime() - start;

    int best = -1, worst = -1;
    start = omp_get_wtime();
    for (const std::string &text : texts) {
        tree.readTreeStringSeqName(text);
        tree.initializeAllPartialPars();
        const int score = tree.computeParsimony();
        best = (best < 0 || score < best) ? score : best;
        worst = score > worst ? score : worst;
    }
    const double scoring = omp_get_wtime() - start;

    printf("%-28s set-up %8.3f s | %d start trees %8.3f s (%7.2f ms per tree) | read back and scored %7.3f s"
           " | parsimony %d..%d\n",
           label, setup, trees, building, 1000.0 * building / trees, scoring, best, worst);
    std::remove(path.c_str());
}

} // namespace

int main() {
    verbose_mode = 0;
    Params &params = Params::getInstance();
    params.setDefaults();
    params.ran_seed = 1;
    params.start_tree = 2;

    simulated::SimulationSpec dna;
    dna.ntaxa = 500;
    dna.nsites = 2000;
    dna.seed = 1;
    run("DNA 500 taxa x 2000 sites", dna, "DNA");

    simulated::SimulationSpec protein;
    protein.ntaxa = 100;
    protein.nsites = 500;
    protein.protein = true;
    protein.lg_file = data_path("LG.txt");
    protein.seed = 2;
    run("protein 100 taxa x 500 sites", protein, "AA");
    return 0;
}

// Times the embedded library's likelihood engine against the program's likelihood tree at the
// SSE2 kernel level in the same run: a whole-tree evaluation (every partial vector recomputed)
// and a Newton branch (the sum table of one branch and its iterations), on simulated DNA of
// 100 x 10,000 under GTR+G4 and protein of 30 x 2,000 under LG+G4, the library on 1 and 4
// threads. Each line gives the time per call and, for the library, the ratio of its rate to
// the program's.
// Usage: ell_likelihood_bench [repeats]   (default 5)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "alignment/alignment.h"
#include "bench/bench_fixtures.h"
#include "bench/bench_timing.h"
#include "ell/ell.h"
#include "model/modelfactory.h"
#include "tests/tools/simulated_alignment.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Mutes std::cout for a scope. The sink must stay declared before the saved pointer, because
// members are initialised in that order and the second initialiser already uses the sink's buffer.
// The destructor restores the console before the sink is destroyed.
struct Quiet {
    std::ostringstream sink;
    std::streambuf *saved = std::cout.rdbuf(sink.rdbuf());
    ~Quiet() { std::cout.rdbuf(saved); }
};

// Owns one library instance with its alignment and partitions, ready to evaluate once the
// constructor returns. The thread count is fixed at creation, so each count needs an object of its
// own.
struct Library {
    ellInstance *tr;
    ellAlignmentData *alignment;
    partitionList *pr;
    Library(const std::string &phylip, const std::string &partition, const std::string &newick, int threads) {
        ellInstanceAttributes attr{ELL_GAMMA, 0, 0, 0, 1, threads};
        tr = ellCreateInstance(&attr);
        alignment = ellParsePHYLIPString(phylip.c_str(), static_cast<long>(phylip.size()));
        // The partition text becomes a queue, is checked against the alignment and is then
        // committed to the list that the later calls use. The queue is needed no longer after
        // that.
        ellQueue parts = ellPartitionParseString(partition.c_str());
        ellPartitionsValidate(parts, alignment);
        pr = ellPartitionsCommit(parts, alignment);
        ellQueuePartitionsDestroy(&parts);
        ellAlignmentRemoveDups(alignment, pr);
        ellNewickTree *nt = ellNewickParseString(newick.c_str());
        ellTreeInitTopologyNewick(tr, nt, 0);
        ellNewickParseDestroy(&nt);
        // The model is initialised only when the alignment has loaded, since the test stops at the
        // first failure. Either failure ends in the same error.
        if (!ellLoadAlignment(tr, alignment, pr) || !ellInitModel(tr, pr))
            outError("the library could not set up the benchmark set");
    }
    ~Library() {
        // Destroying the partitions takes the instance as an argument, so the instance has to go
        // last.
        ellPartitionsDestroy(tr, &pr);
        ellAlignmentDataDestroy(alignment);
        ellDestroyInstance(tr);
    }
};

// Returns the whole file as a string, or an empty one when the file cannot be opened.
std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes one simulated alignment and gives it to both engines, with the same starting tree. The
// program reads the file itself, while the library parses the same text from memory.
void run(const char *label, const simulated::SimulationSpec &spec, const char *partition, const char *model,
         int repeats) {
    const std::string path = std::string("/tmp/ell_likelihood_bench_") + (spec.protein ? "aa" : "dna") + ".phy";
    const simulated::SimulatedData data = simulated::simulateAlignment(spec);
    data.writePhylip(path);
    const std::string phylip = readText(path);
    std::printf("%s\n", label);

    // The program's likelihood tree at SSE2 on one thread.
    Params::getInstance().setDefaults();
    set_kernel_config(LK_SSE2);
    Params::getInstance().lk_kernel = LK_SSE2;
    // The tree is handed a plain pointer to the alignment. Declared first, the alignment is
    // destroyed last and outlives the tree on every way out.
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<PhyloTree> tree(new PhyloTree());
    {
        Quiet quiet;
        InputType intype;
        aln.reset(new Alignment(path.c_str(), nullptr, intype, ""));
        std::stringstream in(data.tree_newick);
        bool rooted = false;
        tree->readTree(in, rooted);
        tree->setParams(&Params::getInstance());
        tree->setAlignment(aln.get());
        std::string name = model;
        std::unique_ptr<ModelsBlock> block(readModelsDefinition(Params::getInstance()));
        ModelFactory *factory = new ModelFactory(Params::getInstance(), name, tree.get(), block.get());
        tree->setLikelihoodKernel(LK_SSE2);
        tree->setNumThreads(1);
        tree->setModelFactory(factory);
        tree->initializeAllPartialLh();
    }
    const double programEval = bench_timing::measure("  program: whole-tree evaluation", repeats, "call", [&] {
        // Without this, partial vectors left by the previous call could be reused, and the time
        // would no longer be that of a full evaluation.
        tree->clearAllPartialLH();
        tree->computeLikelihood();
    });
    PhyloNode *a = static_cast<PhyloNode *>(tree->root->neighbors[0]->node);
    PhyloNode *b = static_cast<PhyloNode *>(tree->root);
    const double programNewton = bench_timing::measure("  program: Newton branch", repeats, "call", [&] {
        tree->optimizeOneBranch(a, b, false);
    });
    tree.reset();

    // Kept from the 1-thread round as the base for the 4-thread ratios, so 1 has to come first in
    // the loop.
    double oneEval = 0.0, oneNewton = 0.0;
    for (int threads : {1, 4}) {
        Library lib(phylip, partition, data.tree_newick, threads);
        nodeptr p = lib.tr->nodep[1];
        char what[96];
        std::snprintf(what, sizeof what, "  library, %d thread%s: whole-tree evaluation", threads, threads > 1 ? "s" : "");
        const double eval = bench_timing::measure(what, repeats, "call", [&] {
            ellEvaluateLikelihood(lib.tr, lib.pr, lib.tr->start, true, false);
        });
        std::snprintf(what, sizeof what, "  library, %d thread%s: Newton branch", threads, threads > 1 ? "s" : "");
        const double newton = bench_timing::measure(what, repeats, "call", [&] {
            // Every call starts from the length stored at the branch. The new length goes to a
            // local array that is dropped, and this code does not write it back.
            double z0[ELL_NUM_BRANCHES] = {p->branchValue[0]}, result[ELL_NUM_BRANCHES];
            makenewzGeneric(lib.tr, lib.pr, p, p->back, z0, 10, result, false);
        });
        if (threads == 1) {
            oneEval = eval;
            oneNewton = newton;
            // Rates are the inverse of times, so the program's time is divided by the library's:
            // 20 ms against 10 ms prints 2.00, and above 1 the library is faster.
            std::printf("  rate against the program, 1 thread: evaluation %.2f, Newton %.2f\n", programEval / eval,
                        programNewton / newton);
        } else {
            std::printf("  rate of 4 threads against 1: evaluation %.2f, Newton %.2f\n", oneEval / eval,
                        oneNewton / newton);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    verbose_mode = VB_QUIET;
    simulated::SimulationSpec dna;
    dna.ntaxa = 100;
    dna.nsites = 10000;
    // The partition's range has to span exactly the simulated sites, here 10,000, and its model
    // has to match the one named for the program, or the two engines would do different work.
    run("DNA 100 x 10000, GTR+G4", dna, "DNA, p1 = 1-10000\n", "GTR+F+G4", repeats);
    simulated::SimulationSpec aa;
    aa.ntaxa = 30;
    aa.nsites = 2000;
    aa.protein = true;
    aa.lg_file = bench_fixtures::data_path("LG.txt");
    run("protein 30 x 2000, LG+G4", aa, "LGF, p1 = 1-2000\n", "LG+F+G4", repeats);
    return 0;
}

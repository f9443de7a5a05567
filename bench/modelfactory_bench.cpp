// The model factory: the cost of a transition-matrix cache hit against computing a 20-state
// P(t), and the joint optimisation of model, rate and branch parameters on the primates
// (HKY+G4) and globin (LG+G4) alignments: rounds, likelihood evaluations and time.
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "bench/bench_fixtures.h"
#include "bench/bench_timing.h"
#include "model/modelfactory.h"
#include "model/modelprotein.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/params.h"

namespace {

using bench_timing::Clock;
using bench_timing::seconds_since;

// Counts the whole-tree likelihood evaluations of the optimisation (branch-length steps that
// evaluate one branch are not counted).
class CountingTree : public PhyloTree {
public:
    // Being an override, this also counts calls made through a PhyloTree pointer. The default
    // arguments are repeated because C++ takes them from the static type of the caller's object.
    double computeLikelihood(double *ptn_lh = nullptr, bool save_log_value = true) override {
        evaluations++;
        return PhyloTree::computeLikelihood(ptn_lh, save_log_value);
    }
    long evaluations = 0;
};

// Times the same 1000 branch lengths twice, first straight from the model and then through a
// factory whose cache was filled beforehand, and prints the ratio of the two costs per call.
void cache_hit_cost(Params &params, ModelsBlock *block) {
    Alignment protein;
    // The alignment holds no sequences; the type and state count are set by hand, and before
    // computeUnknownState.
    protein.seq_type = PML::SEQ_PROTEIN;
    protein.num_states = 20;
    protein.computeUnknownState();
    PhyloTree tree(&protein);
    ModelProtein lg("LG", "", FREQ_UNKNOWN, "", &tree, block);
    ModelFactory factory;
    factory.model = &lg;
    factory.trans_cache_allowed = true;
    factory.startStoringTransMatrix();
    // Room for one 20 by 20 matrix.
    std::vector<double> p(400);
    const int lengths = 1000, repeats = 200;
    double checksum = 0;
    auto start = Clock::now();
    for (int r = 0; r < repeats; r++)
        for (int i = 0; i < lengths; i++) {
            // Lengths run from 0.001 to 0.001 + 0.002 * 999 = 1.999. The three loops use the same
            // expression, so the timed lookups ask for exactly the values stored.
            lg.computeTransMatrix(0.001 + 0.002 * i, p.data());
            // Reading one entry, 21 = 1 * 20 + 1 on the diagonal, keeps the optimiser from
            // dropping the work.
            checksum += p[21];
        }
    const double direct = seconds_since(start) / (repeats * lengths);
    // Untimed pass that stores all 1000 matrices, so the loop after it measures hits only.
    for (int i = 0; i < lengths; i++)
        factory.computeTransMatrix(0.001 + 0.002 * i, p.data());
    start = Clock::now();
    for (int r = 0; r < repeats; r++)
        for (int i = 0; i < lengths; i++) {
            factory.computeTransMatrix(0.001 + 0.002 * i, p.data());
            checksum += p[21];
        }
    const double hit = seconds_since(start) / (repeats * lengths);
    std::printf("%-58s %10.3f us\n", "LG: P(t) computed by the model", 1e6 * direct);
    std::printf("%-58s %10.3f us  (%.3f of computing)\n", "LG: P(t) from the factory's cache (hit)", 1e6 * hit,
                hit / direct);
    // lg lives on the stack, so the factory must not still point to it when it is destroyed.
    factory.model = nullptr;
    if (checksum == 0)
        std::printf("checksum 0\n");
}

// Builds the tree and model untimed, then runs one optimisation with std::cout captured, because
// the number of rounds is read back from the printed text.
void joint_optimisation(Params &params, ModelsBlock *block, const char *alignment, const char *tree_file,
                        std::string model_name) {
    InputType intype;
    // The reader's report of the alignment is not part of the figures.
    std::ostringstream reading;
    std::streambuf *saved = std::cout.rdbuf(reading.rdbuf());
    Alignment aln(bench_fixtures::data_path(alignment).c_str(), nullptr, intype, "");
    std::cout.rdbuf(saved);
    CountingTree tree;
    bool is_rooted = false;
    tree.readTree(bench_fixtures::data_path(tree_file).c_str(), is_rooted);
    tree.setParams(&params);
    tree.setAlignment(&aln);
    // Keeps the requested name for the printed row, whatever the constructor does with model_name.
    const std::string label = model_name;
    ModelFactory *factory = new ModelFactory(params, model_name, &tree, block);
    tree.setModelFactory(factory);
    tree.initializeAllPartialLh();
    auto start = Clock::now();
    std::ostringstream out;
    std::streambuf *console = std::cout.rdbuf(out.rdbuf());
    double logl = factory->optimizeParameters(0, true, 0.01, 0.0001);
    std::cout.rdbuf(console);
    const double seconds = seconds_since(start);
    std::string rounds = out.str();
    // In text such as "took 5 rounds", pos + 5 skips "took " and the cut ends at the next space,
    // giving "5". If the phrase is absent the row shows "?".
    std::string::size_type pos = rounds.find("took ");
    rounds = pos == std::string::npos ? "?" : rounds.substr(pos + 5, rounds.find(' ', pos + 5) - pos - 5);
    std::printf("%-32s logL %.4f  rounds %s  tree evaluations %ld  %.2f s\n", (std::string(alignment) + " " + label).c_str(),
                logl, rounds.c_str(), tree.evaluations, seconds);
}

} // namespace

// Both parts share one models block, which is read after the defaults are set and outlives every
// tree that is handed its pointer.
int main() {
    Params &params = Params::getInstance();
    params.setDefaults();
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(params));
    cache_hit_cost(params, block.get());
    joint_optimisation(params, block.get(), "mb_primates.phy", "primates.tre", "HKY+G4");
    joint_optimisation(params, block.get(), "puzzle_globin.phy", "globin.tre", "LG+G4");
    return 0;
}

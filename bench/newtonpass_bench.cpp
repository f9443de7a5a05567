// Speed of one Newton pass over all branches (optimizeAllBranches with one iteration) on random
// trees of 100 and 1000 taxa, DNA (HKY+G4) and protein (LG+G4), with alignments simulated here
// from the model on the tree, at every kernel level this processor has (or at the one level given
// as the first argument), with 1, 4 and 8 threads. A second argument replaces the kernels' work
// per thread that takes a loop to the team (their default: the break-even is where a pass at
// more threads stops being slower); a third keeps only the trees of at most that many taxa. A
// fourth, a number of sites, runs instead the one DNA tree of 54 taxa with that many sites (GTR
// and four rate categories, as a bootstrap set of some 700 patterns is at 886 sites) at 1, 2, 4
// and 8 threads, each pass repeated 40 times: the branch passes a bootstrap run spends its time
// in, whose loops are just around the size at which the team starts to pay.
// A fifth argument 1 has every pass hold the team for all its loops, on one dispatch (0, the
// default: each loop asks the team clock): the same lengths and log-likelihood (printed in
// hexadecimal). A sixth leaves out the thread counts above it.
// Beside the time (the fastest of its passes) it prints how many derivative and from-buffer
// evaluations a branch took.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tests/tree/phylokernel_checks.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"

namespace {

// A likelihood tree that counts the Newton objective's derivative calls and the from-buffer
// evaluations.
class CountingTree : public PhyloTree {
public:
    void computeFuncDerv(double value, double &df, double &ddf) override {
        derivative_calls++;
        PhyloTree::computeFuncDerv(value, df, ddf);
    }
    double computeLikelihoodFromBuffer() override {
        from_buffer_calls++;
        return PhyloTree::computeLikelihoodFromBuffer();
    }
    long derivative_calls = 0, from_buffer_calls = 0;
};

// A random binary tree of n taxa ("t0" ...), lengths exponential with mean 0.05, in Newick.
std::string random_newick(int n, std::mt19937_64 &engine) {
    std::exponential_distribution<double> length(20.0);
    std::vector<std::string> parts;
    for (int i = 0; i < n; i++)
        parts.push_back("t" + std::to_string(i));
    auto with_length = [&](const std::string &s) { return s + ":" + std::to_string(0.001 + length(engine)); };
    while (parts.size() > 3) {
        std::uniform_int_distribution<size_t> pick(0, parts.size() - 1);
        size_t a = pick(engine), b = pick(engine);
        while (b == a)
            b = pick(engine);
        std::string joined = "(" + with_length(parts[a]) + "," + with_length(parts[b]) + ")";
        if (a < b)
            std::swap(a, b);
        parts.erase(parts.begin() + a);
        parts.erase(parts.begin() + b);
        parts.push_back(joined);
    }
    return "(" + with_length(parts[0]) + "," + with_length(parts[1]) + "," + with_length(parts[2]) + ");";
}

// Sites drawn along the tree from the model: the root leaf's state from the frequencies, each
// site in a rate category chosen by its proportion, each child from the row of P(rate * t).
void simulate(PhyloTree &tree, Alignment &aln, int nsites, std::mt19937_64 &engine) {
    ModelSubst *model = tree.model;
    RateHeterogeneity *rates = tree.site_rate;
    const int n = model->num_states, ncat = rates->getNRate();
    std::vector<double> freq(n);
    model->getStateFrequency(freq.data());
    std::vector<double> props(ncat);
    for (int c = 0; c < ncat; c++)
        props[c] = rates->getProp(c);
    std::discrete_distribution<int> root_state(freq.begin(), freq.end()), category(props.begin(), props.end());
    std::vector<Pattern> columns(nsites, Pattern(aln.getNSeq(), 1));
    std::vector<double> P(n * n);
    for (int site = 0; site < nsites; site++) {
        const double rate = rates->getRate(category(engine));
        std::vector<std::pair<Node *, Node *>> todo = {{tree.root, nullptr}};
        std::vector<int> state(tree.nodeNum, 0);
        state[tree.root->id] = root_state(engine);
        while (!todo.empty()) {
            auto [node, dad] = todo.back();
            todo.pop_back();
            if (node->isLeaf())
                columns[site][node->id] = state[node->id];
            for (Neighbor *nei : node->neighbors) {
                if (nei->node == dad)
                    continue;
                model->computeTransMatrix(rate * nei->length, P.data());
                const double *row = P.data() + state[node->id] * n;
                state[nei->node->id] = std::discrete_distribution<int>(row, row + n)(engine);
                todo.push_back({nei->node, node});
            }
        }
    }
    aln.site_to_pattern.resize(nsites);
    for (int site = 0; site < nsites; site++) {
        bool gaps_only = false;
        aln.addPatternLazy(columns[site], site, 1, gaps_only);
    }
    aln.countConstSite();
}

// true (a fifth argument 1): a Newton solve holds the team for all its loops
bool held_solves = false;

void one_case(const char *what, PML::SeqType type, int nstates, std::string model_name, int ntaxa, int nsites,
              ModelsBlock *block, int only_level, double per_thread, const std::vector<int> &thread_counts = {1, 4, 8},
              int passes = 5) {
    std::mt19937_64 engine(20261219 + ntaxa + nstates);
    Params &params = Params::getInstance();
    std::vector<double> single_thread(10, 0.0);
    for (int level : kernel_checks::levels_here())
        for (int threads : thread_counts) {
            if (only_level >= 0 && level != only_level)
                continue;
            set_kernel_config(level);
            params.num_threads = threads;
            std::mt19937_64 same(engine);
            Alignment aln;
            aln.seq_type = type;
            aln.num_states = nstates;
            aln.computeUnknownState();
            for (int i = 0; i < ntaxa; i++)
                aln.addSeqName("t" + std::to_string(i));
            CountingTree tree;
            std::istringstream in(random_newick(ntaxa, same));
            bool rooted = false;
            tree.readTree(in, rooted);
            tree.setAlignment(&aln);
            std::string name = model_name;
            ModelFactory *factory = new ModelFactory(params, name, &tree, block);
            tree.setModelFactory(factory);
            simulate(tree, aln, nsites, same);
            // the converted sequences a run's tree keeps for its distances, which its kernels
            // read the leaves from
            tree.prepareToComputeDistances();
            tree.setLikelihoodKernel(static_cast<LikelihoodKernel>(level));
            tree.setNumThreads(threads);
            tree.held_branch_solves = held_solves;
            if (per_thread >= 0.0)
                tree.thread_work_threshold = per_thread;
            tree.initializeAllPartialLh();
            // The fastest of the passes from the same lengths: on a shared machine the slower
            // ones measure the neighbours. The counts are those of one pass.
            DoubleVector start_lengths;
            tree.saveBranchLengths(start_lengths);
            double start_lh = 0.0, lh = 0.0, seconds = 1e300;
            for (int pass = 0; pass < passes; pass++) {
                tree.restoreBranchLengths(start_lengths);
                tree.clearAllPartialLH();
                tree.derivative_calls = tree.from_buffer_calls = 0;
                start_lh = tree.computeLikelihood();
                auto t0 = std::chrono::steady_clock::now();
                lh = tree.optimizeAllBranches(1);
                seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
            const double branches = tree.branchNum;
            if (threads == 1)
                single_thread[level] = seconds;
            std::printf("%-8s %4d taxa %5zu patterns  level %d  %d thread%s  %9.5f s  speed-up %5.2f  "
                        "%5.2f derivative and %5.2f from-buffer calls per branch  logL %.3f -> %.3f  "
                        "clock: one thread %.3g multiply-adds/s, bar x%g  %s solves, logL bits %a\n",
                        what, ntaxa, aln.size(), level, threads, threads == 1 ? " " : "s", seconds,
                        single_thread[level] / seconds, tree.derivative_calls / branches,
                        tree.from_buffer_calls / branches, start_lh, lh, tree.team_clock.serial_rate,
                        tree.team_clock.penalty, held_solves ? "held" : "plain", lh);
            std::fflush(stdout);
        }
}

} // namespace

int main(int argc, char **argv) {
    const int only_level = argc > 1 ? std::atoi(argv[1]) : -1;
    const double per_thread = argc > 2 ? std::atof(argv[2]) : -1.0;
    const int max_taxa = argc > 3 ? std::atoi(argv[3]) : 1000;
    const int bootstrap_sites = argc > 4 ? std::atoi(argv[4]) : 0;
    held_solves = argc > 5 && std::atoi(argv[5]) != 0;
    Params &params = Params::getInstance();
    params.setDefaults();
    // as the analysis sets it before a search: the shortest branch, also the Newton tolerance
    params.min_branch_length = 1e-6;
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(params));
    if (bootstrap_sites > 0) {
        // a sixth argument: the most threads (the cores the run is pinned to)
        const int most_threads = argc > 6 ? std::atoi(argv[6]) : 8;
        std::vector<int> thread_counts;
        for (int threads : {1, 2, 4, 8})
            if (threads <= most_threads)
                thread_counts.push_back(threads);
        one_case("DNA", PML::SEQ_DNA, 4, "GTR{1.5,3,0.8,1.2,4}+F{0.3,0.2,0.25,0.25}+G4{0.6}", 54, bootstrap_sites,
                 block.get(), only_level, per_thread, thread_counts, 40);
        return 0;
    }
    for (int ntaxa : {100, 1000}) {
        if (ntaxa > max_taxa)
            continue;
        one_case("DNA", PML::SEQ_DNA, 4, "HKY{2.5}+FQ+G4{0.5}", ntaxa, 2000, block.get(), only_level, per_thread);
        one_case("protein", PML::SEQ_PROTEIN, 20, "LG+G4{0.5}", ntaxa, 500, block.get(), only_level, per_thread);
    }
    return 0;
}

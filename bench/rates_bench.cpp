// Site-rate models: exact one-dimensional k-means at n = 2000, k = 10; the discrete Gamma
// rates; and the optimisers on a simulated 100-taxon DNA alignment (a +R4 EM, one call and to
// convergence, the +I+G search from eleven start proportions, a BFGS +I+G fit and +R4 by
// L-BFGS-B passes) with their calls, likelihood evaluations, EM iterations (E-steps), time
// and the share of the time the rate models spend outside the tree.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "bench/bench_timing.h"
#include "model/modeldna.h"
#include "model/modelfactory.h"
#include "model/ratefree.h"
#include "model/rategammainvar.h"
#include "model/ratemeyerdiscrete.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

using bench_timing::Clock;
using bench_timing::seconds_since;

void kmeans_figures() {
    // The fixed seed gives the same 2000 values on each run with the same standard library, so
    // costs can be compared between builds.
    std::mt19937 generator(3);
    std::gamma_distribution<double> gamma(0.5, 2.0);
    const int n = 2000, k = 10;
    std::vector<double> values(n), centers(k);
    std::vector<int> weights(n), cluster(n);
    for (int i = 0; i < n; i++)
        values[i] = gamma(generator);
    const int repeats = 5;
    double cost = 0;
    auto start = Clock::now();
    for (int r = 0; r < repeats; r++) {
        // Each call starts from unit weights, whatever the previous call left in the array. The
        // refill lies inside the timed span.
        std::fill(weights.begin(), weights.end(), 1);
        cost = RunKMeans1D(n, k, values.data(), weights.data(), centers.data(), cluster.data());
    }
    std::printf("RunKMeans1D n=%d k=%d: %.3f ms per call (cost %.6g)\n", n, k, 1e3 * seconds_since(start) / repeats,
                cost);
}

void gamma_rate_figures() {
    RateGamma model(16, 0.5, false, nullptr);
    const int repeats = 20000;
    double checksum = 0;
    auto start = Clock::now();
    for (int r = 0; r < repeats; r++) {
        // The shape moves from 0.05 to about 2.05 over the 20000 repeats, so no repeat can profit
        // from rates already computed for the same shape.
        model.setGammaShape(0.05 + 0.0001 * r);
        checksum += model.getRate(0);
    }
    std::printf("Gamma rates, 16 categories (mean rule): %.2f us per shape (checksum %.6g)\n",
                1e6 * seconds_since(start) / repeats, checksum);
}

// A tree that counts and times its likelihood evaluations.
class CountingTree : public PhyloTree {
public:
    // Adds only counting and timing around the base call and passes its value through unchanged,
    // so an optimiser working on this tree takes the same path as on a plain PhyloTree.
    double computeLikelihood(double *ptn_lh = nullptr, bool save_log_value = true) override {
        auto start = Clock::now();
        evaluations++;
        double value = PhyloTree::computeLikelihood(ptn_lh, save_log_value);
        tree_seconds += seconds_since(start);
        return value;
    }
    // Raises both counters: 10 of these calls and 5 of computeLikelihood show as 15 evaluations,
    // 10 of them E-steps.
    double computePatternLhCat(SiteLoglType wsl) override {
        auto start = Clock::now();
        evaluations++;
        category_evaluations++;
        double value = PhyloTree::computePatternLhCat(wsl);
        tree_seconds += seconds_since(start);
        return value;
    }
    long evaluations = 0;
    long category_evaluations = 0; // one per EM iteration (its E-step)
    double tree_seconds = 0;
};

// A random 100-taxon tree and an alignment simulated along it under JC with Gamma rates and
// invariable sites, written as PHYLIP.
std::string simulate_alignment(const std::string &folder, std::string &newick) {
    const int ntaxa = 100, nsite = 1000;
    // One generator feeds the joins, branch lengths and sites in turn, so adding or moving a
    // single draw changes all the data after it.
    std::mt19937 generator(11);
    std::exponential_distribution<double> length(10.0);
    // Random joins of subtrees; each subtree keeps its Newick text and its leaves' states.
    struct Subtree {
        std::string text;
        std::vector<int> leaves;
    };
    std::vector<Subtree> pool;
    for (int i = 0; i < ntaxa; i++)
        pool.push_back({"T" + std::to_string(i), {i}});
    // Branch lengths are drawn while the tree is built; sequences evolve down afterwards, so
    // keep the structure as parent links.
    std::vector<int> parent(2 * ntaxa, -1);
    // 200 entries are enough: leaves take 0 to 99, the 97 joins 100 to 196 and the root 197.
    std::vector<double> branch(2 * ntaxa, 0.0);
    std::vector<int> node_of(ntaxa);
    for (int i = 0; i < ntaxa; i++)
        node_of[i] = i;
    int next_node = ntaxa;
    // roots[i] is the node number of the subtree in pool[i]. Both vectors must be erased from and
    // appended to in step, or branches would be attached to the wrong nodes.
    std::vector<int> roots(ntaxa);
    for (int i = 0; i < ntaxa; i++)
        roots[i] = i;
    // Stops at three subtrees, which become the root's three children, the usual Newick form of an
    // unrooted tree.
    while (pool.size() > 3) {
        std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
        size_t a = pick(generator), b = pick(generator);
        if (a == b)
            continue;
        // The added 0.001 keeps each length above zero, also in the Newick text, where
        // std::to_string rounds to six decimals.
        double la = length(generator) + 0.001, lb = length(generator) + 0.001;
        int node = next_node++;
        parent[roots[a]] = node;
        branch[roots[a]] = la;
        parent[roots[b]] = node;
        branch[roots[b]] = lb;
        Subtree joined{"(" + pool[a].text + ":" + std::to_string(la) + "," + pool[b].text + ":" +
                           std::to_string(lb) + ")",
                       {}};
        // The larger index is erased first, so the smaller one still points at its own element: 2
        // and 5 are removed as 5, then 2. The joined text is already built, so the swap does not
        // affect it.
        if (a < b)
            std::swap(a, b);
        pool.erase(pool.begin() + a);
        roots.erase(roots.begin() + a);
        pool.erase(pool.begin() + b);
        roots.erase(roots.begin() + b);
        pool.push_back(joined);
        roots.push_back(node);
    }
    int root = next_node++;
    newick = "(";
    for (size_t i = 0; i < pool.size(); i++) {
        double l = length(generator) + 0.001;
        parent[roots[i]] = root;
        branch[roots[i]] = l;
        newick += (i ? "," : "") + pool[i].text + ":" + std::to_string(l);
    }
    newick += ");";
    // Children lists, then states from the root down.
    std::vector<std::vector<int>> children(next_node);
    for (int v = 0; v < next_node; v++)
        if (parent[v] >= 0)
            children[parent[v]].push_back(v);
    std::vector<std::string> seqs(ntaxa, std::string(nsite, 'A'));
    std::gamma_distribution<double> gamma(0.5, 2.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const char bases[] = "ACGT";
    std::vector<int> state(next_node);
    for (int site = 0; site < nsite; site++) {
        // A fifth of the sites do not vary. The Gamma draws have mean 0.5 * 2 = 1, and dividing by
        // 0.8 raises that to 1.25, so the mean over all sites is 0.8 * 1.25 = 1 and branch lengths
        // stay expected substitutions per site.
        bool invariable = uniform(generator) < 0.2;
        double rate = invariable ? 0.0 : gamma(generator) / 0.8;
        std::vector<int> stack = {root};
        state[root] = generator() % 4;
        // A node is pushed only after its state is set, so a parent's state is known before its
        // children draw theirs.
        while (!stack.empty()) {
            int v = stack.back();
            stack.pop_back();
            for (int c : children[v]) {
                // The JC chance that both ends of a branch show the same base. Rate 1 and length
                // 0.1 give about 0.906; rate 0 gives exactly 1, so an invariable site keeps the
                // root's base everywhere.
                double same = 0.25 + 0.75 * std::exp(-4.0 * rate * branch[c] / 3.0);
                // On a change, the offset of 1 to 3 modulo 4 picks one of the three other bases
                // with the same chance: state 3 with offset 2 becomes 1.
                if (uniform(generator) < same)
                    state[c] = state[v];
                else
                    state[c] = (state[v] + 1 + generator() % 3) % 4;
                stack.push_back(c);
            }
        }
        for (int i = 0; i < ntaxa; i++)
            seqs[i][site] = bases[state[i]];
    }
    std::string file = folder + "/rates_bench.phy";
    // The stream is closed when the function returns, so the file is complete before the caller
    // opens it.
    std::ofstream out(file);
    out << ntaxa << " " << nsite << "\n";
    for (int i = 0; i < ntaxa; i++)
        out << "T" << i << "  " << seqs[i] << "\n";
    return file;
}

void optimiser_figures() {
    std::string newick;
    std::string file = simulate_alignment("/tmp", newick);
    InputType intype;
    // With failbit set, std::cout discards what is written to it until clear(). The result rows go
    // through printf and still appear.
    std::cout.setstate(std::ios::failbit);
    std::unique_ptr<Alignment> aln(new Alignment(file.c_str(), nullptr, intype, ""));
    std::cout.clear();
    struct Case {
        const char *label;
        std::function<RateHeterogeneity *()> make;
        int calls; // optimiser calls; 0: until a call gains less than 0.01
    };
    std::vector<Case> cases = {
        {"+I+G4 BFGS", [] { return new RateGammaInvar(4, -1, false, -1, "BFGS", nullptr); }, 1},
        {"+R4 EM, one call", [] { return new RateFree(4, -1, "", true, "EM", nullptr); }, 1},
        {"+R4 EM, to convergence", [] { return new RateFree(4, -1, "", true, "EM", nullptr); }, 0},
        {"+I+G4 EM_RR", [] { return new RateGammaInvar(4, -1, false, -1, "EM_RR", nullptr); }, 1},
        {"+R4 BFGS-B, to convergence", [] { return new RateFree(4, -1, "", true, "BFGS-B", nullptr); }, 0},
    };
    // Each case gets a new tree, model and rate object, so none starts from rates another has
    // fitted. Only the alignment is shared, and it outlives the trees.
    for (const Case &c : cases) {
        CountingTree tree;
        std::istringstream text(newick);
        bool rooted = false;
        tree.readTree(text, rooted);
        tree.setParams(&Params::getInstance());
        tree.setAlignment(aln.get());
        ModelFactory *factory = new ModelFactory();
        factory->model = new ModelDNA("JC", "", FREQ_EQUAL, "", &tree);
        RateHeterogeneity *rate = c.make();
        factory->site_rate = rate;
        rate->setTree(&tree);
        tree.setModelFactory(factory);
        tree.initializeAllPartialLh();
        // Checked before the first likelihood call; without a kernel the case is reported and
        // skipped.
        if (!tree.branch_lh_kernel) {
            std::printf("%s: the likelihood kernels are not installed\n", c.label);
            continue;
        }
        // Computed before the counters are cleared, so the starting evaluation is in neither the
        // counts nor the times.
        double start_lh = tree.computeLikelihood();
        tree.evaluations = 0;
        tree.category_evaluations = 0;
        tree.tree_seconds = 0;
        auto start = Clock::now();
        double lh = start_lh;
        int calls = 0;
        if (getenv("RATES_BENCH_VERBOSE"))
            verbose_mode = 3;
        else
            std::cout.setstate(std::ios::failbit);
        for (;;) {
            double now = rate->optimizeParameters(1e-4);
            calls++;
            // With calls set to 0, a gain below 0.01 or a loss ends the loop: -5000.000 to
            // -4999.995 gains 0.005 and stops. The cap of 500 calls bounds a slow climb. lh is
            // updated before the break, so the row shows the last call's value.
            const bool done = c.calls ? calls >= c.calls : (now < lh + 0.01 || calls >= 500);
            lh = now;
            if (done)
                break;
        }
        std::cout.clear();
        verbose_mode = 0;
        // Taken before printing. With a total of 2.0 s and 1.5 s inside the tree, the rate models'
        // own share is 25.00%.
        double total = seconds_since(start);
        std::printf("%s on 100 taxa x 1000 sites: logL %.4f -> %.4f, %d calls, %ld evaluations (%ld E-steps), "
                    "%.3f s, rate models' own share %.2f%% (%s)\n",
                    c.label, start_lh, lh, calls, tree.evaluations, tree.category_evaluations, total,
                    100 * (total - tree.tree_seconds) / total, rate->getNameParams().c_str());
    }
    std::printf("(the EM's share includes the per-category scaling fits, which run on the EM's own copy of the "
                "tree and are not counted as tree time here)\n");
}

}  // namespace

int main(int argc, char **argv) {
    Params::getInstance().setDefaults();
    verbose_mode = 0;
    init_random(1);
    kmeans_figures();
    gamma_rate_figures();
    // Recognised only as the first argument. It ends the run before the alignment is simulated, so
    // no file is written.
    if (argc > 1 && std::string(argv[1]) == "--no-tree")
        return 0;
    optimiser_figures();
    return 0;
}

// How different the library start trees of a search are, within one run and between runs of
// neighbouring seeds. A run with seed s on one process builds its initial tree from seed s and
// its further start trees from seeds s + 1, s + 2, ...; beside them the pool holds the distance
// tree, so a default run builds trees - 2 of them. Per run seed: the number of distinct
// topologies, the Robinson-Foulds distances between them (min / mean / max, out of 2 (n - 3))
// and their Fitch parsimony scores; then, per pair of runs, how many topologies they share.
// Usage: start_tree_diversity_bench ALIGNMENT [runs [trees [first seed [seed step]]]]
//        (default 5 runs, 100 trees, seeds 1, 2, 3, ...)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tree/plain/mtree.h"
#include "tree/search/morvanetree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// A split as the taxa on the side without taxon 0, one flag per taxon.
using Split01 = std::vector<bool>;
using Topology = std::set<Split01>;

// The non-trivial splits of a Newick text whose leaves are the alignment's sequence names.
Topology topology_of(const std::string &newick, const Alignment &aln) {
    MTree tree;
    std::istringstream in(newick);
    bool rooted = false;
    tree.readTree(in, rooted);
    const size_t n = aln.getNSeq();
    Topology splits;
    // the taxa below node (away from dad), as flags
    auto below = [&](auto &self, Node *node, Node *dad) -> Split01 {
        Split01 side(n, false);
        if (node->isLeaf()) {
            const int id = aln.getSeqID(node->name);
            if (id < 0)
                outError("Taxon " + node->name + " of a start tree is not in the alignment");
            side[static_cast<size_t>(id)] = true;
            if (dad)
                return side;
        }
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            Split01 sub = self(self, nei->node, node);
            const size_t count = static_cast<size_t>(std::count(sub.begin(), sub.end(), true));
            if (count >= 2 && count + 2 <= n) {
                Split01 normal = sub;
                if (normal[0])
                    normal.flip();
                splits.insert(normal);
            }
            for (size_t i = 0; i < n; i++)
                if (sub[i])
                    side[i] = true;
        }
        return side;
    };
    below(below, tree.root, nullptr);
    return splits;
}

size_t rf_distance(const Topology &a, const Topology &b) {
    size_t shared = 0;
    for (const Split01 &split : a)
        shared += b.count(split);
    return a.size() + b.size() - 2 * shared;
}

struct Run {
    int seed;
    std::vector<Topology> trees;
    std::vector<int> parsimony;
};

Run build_run(MorvaneTree &tree, const Alignment &aln, int seed, int trees) {
    Run run;
    run.seed = seed;
    std::vector<std::string> texts;
    // the initial tree, then the pool's further trees on the same instance, as a run makes them
    texts.push_back(tree.computeELLParsimonyTree(seed));
    std::vector<std::string> further = tree.buildELLParsimonyStartTrees(std::max(trees - 2, 0), seed, 1);
    texts.insert(texts.end(), further.begin(), further.end());
    for (const std::string &text : texts) {
        run.trees.push_back(topology_of(text, aln));
        tree.readTreeStringSeqName(text);
        tree.initializeAllPartialPars();
        run.parsimony.push_back(tree.computeParsimony());
    }
    return run;
}

void print_run(const Run &run, size_t taxa) {
    const std::set<Topology> distinct(run.trees.begin(), run.trees.end());
    size_t low = 0, high = 0, pairs = 0;
    double sum = 0;
    for (size_t i = 0; i < run.trees.size(); i++)
        for (size_t j = i + 1; j < run.trees.size(); j++) {
            const size_t d = rf_distance(run.trees[i], run.trees[j]);
            low = pairs == 0 ? d : std::min(low, d);
            high = std::max(high, d);
            sum += static_cast<double>(d);
            pairs++;
        }
    const auto range = std::minmax_element(run.parsimony.begin(), run.parsimony.end());
    printf("seed %6d: %3zu trees, %3zu distinct | RF %zu / %.1f / %zu of %zu | parsimony %d..%d\n", run.seed,
           run.trees.size(), distinct.size(), low, pairs ? sum / static_cast<double>(pairs) : 0.0, high,
           2 * (taxa - 3), *range.first, *range.second);
}

size_t shared_topologies(const Run &a, const Run &b) {
    const std::set<Topology> first(a.trees.begin(), a.trees.end());
    const std::set<Topology> second(b.trees.begin(), b.trees.end());
    size_t shared = 0;
    for (const Topology &t : first)
        shared += second.count(t);
    return shared;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::cerr << "Usage: start_tree_diversity_bench ALIGNMENT [runs [trees [first seed [seed step]]]]"
                  << std::endl;
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int trees = argc > 3 ? std::atoi(argv[3]) : 100;
    const int first_seed = argc > 4 ? std::atoi(argv[4]) : 1;
    const int step = argc > 5 ? std::atoi(argv[5]) : 1;
    verbose_mode = 0;
    Params &params = Params::getInstance();
    params.setDefaults();
    params.ran_seed = first_seed;
    params.start_tree = 2;

    std::unique_ptr<Alignment> aln;
    {
        std::ostringstream sink;
        std::streambuf *saved = std::cout.rdbuf(sink.rdbuf());
        InputType intype;
        aln.reset(new Alignment(argv[1], nullptr, intype, ""));
        aln->orderPatternByNumChars(PARSIMONY_VARIABLE_PATTERNS);
        std::cout.rdbuf(saved);
    }
    MorvaneTree tree(aln.get());
    tree.setParams(&params);
    tree.setParsimonyKernel(LK_SSE2);
    tree.initializeELL(params);
    if (!tree.isInitializedELL())
        outError("The embedded library does not take this alignment");

    printf("%s: %d taxa, %d sites; %d start trees per run\n", argv[1], static_cast<int>(aln->getNSeq()),
           static_cast<int>(aln->getNSite()), trees);
    std::vector<Run> all;
    for (int r = 0; r < runs; r++) {
        all.push_back(build_run(tree, *aln, first_seed + r * step, trees));
        print_run(all.back(), aln->getNSeq());
    }
    for (size_t i = 0; i < all.size(); i++)
        for (size_t j = i + 1; j < all.size(); j++)
            printf("seeds %d and %d share %zu topologies\n", all[i].seed, all[j].seed, shared_topologies(all[i], all[j]));
    return 0;
}

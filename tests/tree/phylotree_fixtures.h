// Shared pieces of the likelihood-tree tests: the three reference cases (alignment, tree and
// fixed model with their published log-likelihoods), a tree bound to one of them at a chosen
// kernel level, and a plain pruning in log space written here as an independent oracle.
#ifndef MORVANE_TESTS_TREE_PHYLOTREE_FIXTURES_H
#define MORVANE_TESTS_TREE_PHYLOTREE_FIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace phylotree_test {

struct ReferenceCase {
    const char *name;
    const char *alignment;
    const char *tree;
    const char *model;
    double reference;
    double tolerance; // absolute
};

inline const std::vector<ReferenceCase> &referenceCases() {
    static const std::vector<ReferenceCase> cases = {
        {"brown_JC", "paml_brown.phy", "brown.tre", "JC", -3051.271128, 1e-6},
        {"primates_HKYG4", "mb_primates.phy", "primates.tre",
         "HKY{6}+F{0.3241206030,0.3040201005,0.1055276382,0.2663316583}+G4{0.3}", -5767.163820, 1e-6},
        {"globin_LGG4", "puzzle_globin.phy", "globin.tre", "LG+G4{1.0}", -1726.45627, 1e-4},
    };
    return cases;
}

// Kernel levels the processor runs: plain, SSE2, AVX and AVX with FMA.
inline std::vector<int> availableLevels() {
    std::vector<int> levels = {LK_X86, LK_SSE2};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx"))
        levels.push_back(LK_AVX);
    if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("fma"))
        levels.push_back(LK_AVX_FMA);
    return levels;
}

inline void resetSettings() {
    Params::getInstance().setDefaults();
    verbose_mode = 0;
    set_kernel_config(LK_SSE2);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

inline std::string dataFile(const char *name) { return std::string(MORVANE_TEST_DATA) + "/" + name; }

// Alignments are read once per process: reading prints its report.
inline Alignment *readAlignment(const char *name) {
    static std::map<std::string, std::unique_ptr<Alignment>> cache;
    auto &slot = cache[name];
    if (!slot) {
        int saved = verbose_mode;
        verbose_mode = 0;
        InputType intype;
        testing::internal::CaptureStdout();
        slot.reset(new Alignment(dataFile(name).c_str(), nullptr, intype, ""));
        testing::internal::GetCapturedStdout();
        verbose_mode = saved;
    }
    return slot.get();
}

// The twelve primates (DNA) that several search tests run on.
inline Alignment *primates() { return readAlignment("mb_primates.phy"); }

inline ModelsBlock *modelsBlock() {
    static std::unique_ptr<ModelsBlock, ModelsBlockDeleter> block(readModelsDefinition(Params::getInstance()));
    return block.get();
}

// The kernel level for the whole process: the vector widths the buffers read and the run's
// kernel setting.
inline void useKernelLevel(int level) {
    set_kernel_config(level);
    Params::getInstance().lk_kernel = level;
}

// The topology and lengths of the Newick text, read into the tree.
inline void readNewick(PhyloTree &tree, const char *newick) {
    std::stringstream in(newick);
    bool rooted = false;
    tree.readTree(in, rooted);
}

// The model factory of the name for the tree on the alignment; the factory's report is not
// shown.
inline ModelFactory *buildModelFactory(PhyloTree &tree, Alignment *aln, const char *model_name) {
    tree.setParams(&Params::getInstance());
    tree.setAlignment(aln);
    std::string name = model_name;
    testing::internal::CaptureStdout();
    ModelFactory *factory = new ModelFactory(Params::getInstance(), name, &tree, modelsBlock());
    testing::internal::GetCapturedStdout();
    return factory;
}

// The tree (its topology read) bound to the alignment and the model at one kernel level, with
// its storage; the tree owns the factory.
inline void bindTree(PhyloTree &tree, Alignment *aln, const char *model_name, int level = LK_SSE2,
                     int threads = 1) {
    ModelFactory *factory = buildModelFactory(tree, aln, model_name);
    tree.setLikelihoodKernel(static_cast<LikelihoodKernel>(level));
    tree.setNumThreads(threads);
    tree.setModelFactory(factory);
    tree.initializeAllPartialLh();
}

// A likelihood tree on one reference case, bound at one kernel level with its storage.
struct BoundTree {
    // tree_object: a tree of a derived class to bind instead of a plain one (taken over)
    BoundTree(const ReferenceCase &c, int level, int threads = 1, PhyloTree *tree_object = nullptr) {
        useKernelLevel(level);
        aln = readAlignment(c.alignment);
        tree.reset(tree_object ? tree_object : new PhyloTree());
        bool is_rooted = false;
        tree->readTree(dataFile(c.tree).c_str(), is_rooted);
        bindTree(*tree, aln, c.model, level, threads);
    }
    double logl() {
        tree->clearAllPartialLH();
        return tree->computeLikelihood();
    }
    Alignment *aln;
    std::unique_ptr<PhyloTree> tree;
};

// A tree read from Newick text, bound to the alignment and the model at one kernel level (SSE2
// unless told) on one thread.
inline std::unique_ptr<PhyloTree> bindNewickTree(Alignment *aln, const char *newick, const char *model_name,
                                                 int level = LK_SSE2) {
    std::unique_ptr<PhyloTree> tree(new PhyloTree());
    readNewick(*tree, newick);
    bindTree(*tree, aln, model_name, level);
    return tree;
}

// The tree's topological constraint read from Newick text with taxon names; the inner node of
// the cherry of `leaf` and the inner node next to it (the branch the constraint may protect).
inline void setConstraint(PhyloTree &tree, const char *newick) {
    MTree source;
    std::istringstream text(newick);
    bool rooted = false;
    source.readTree(text, rooted);
    tree.constraintTree.readConstraint(source);
}
inline std::pair<PhyloNode *, PhyloNode *> branchAboveCherry(PhyloTree &tree, const char *leaf) {
    PhyloNode *cherry = static_cast<PhyloNode *>(tree.findNodeName(leaf)->neighbors[0]->node), *above = nullptr;
    for (Neighbor *nei : cherry->neighbors)
        if (!nei->node->isLeaf())
            above = static_cast<PhyloNode *>(nei->node);
    return {cherry, above};
}

// Plain pruning in log space: per pattern, the conditional vectors of every node from the
// model's own transition matrices, rescaled by their largest entry (logs added back).
class PlainPruning {
public:
    explicit PlainPruning(PhyloTree &tree) : tree(tree), aln(*tree.aln) {
        n = aln.num_states;
        ncat = tree.getRate()->getNRate();
    }

    double logl() {
        double total = 0.0;
        for (size_t ptn = 0; ptn < aln.size(); ptn++) {
            double site = 0.0;
            double site_log = 0.0;
            std::vector<double> per_cat(ncat);
            double largest = -1e300;
            for (int c = 0; c < ncat; c++) {
                per_cat[c] = patternLog(ptn, tree.getRate()->getRate(c)) + std::log(tree.getRate()->getProp(c));
                largest = std::max(largest, per_cat[c]);
            }
            for (int c = 0; c < ncat; c++)
                site += std::exp(per_cat[c] - largest);
            site_log = largest + std::log(site);
            total += aln[ptn].frequency * site_log;
        }
        return total;
    }

    // log L of one pattern with every branch length times `rate`
    double patternLog(size_t ptn, double rate) {
        std::vector<double> freq(n);
        tree.getModel()->getStateFrequency(freq.data());
        Node *root = tree.root;
        double log_scale = 0.0;
        std::vector<double> below = conditional(root->neighbors[0]->node, root, ptn, rate, log_scale);
        // the root leaf joined across its branch
        std::vector<double> tip = tipVector(root, ptn);
        std::vector<double> p = transition(root->neighbors[0]->length * rate);
        double lh = 0.0;
        for (int x = 0; x < n; x++) {
            double across = 0.0;
            for (int y = 0; y < n; y++)
                across += p[x * n + y] * below[y];
            lh += freq[x] * tip[x] * across;
        }
        return std::log(lh) + log_scale;
    }

private:
    std::vector<double> transition(double t) {
        std::vector<double> p(n * n);
        tree.getModel()->computeTransMatrix(t, p.data());
        return p;
    }
    std::vector<double> tipVector(Node *leaf, size_t ptn) {
        std::vector<double> v(n);
        tree.getModel()->computeTipLikelihood(aln[ptn][leaf->id], v.data());
        return v;
    }
    std::vector<double> conditional(Node *node, Node *dad, size_t ptn, double rate, double &log_scale) {
        if (node->isLeaf())
            return tipVector(node, ptn);
        std::vector<double> result(n, 1.0);
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            std::vector<double> child = conditional(nei->node, node, ptn, rate, log_scale);
            std::vector<double> p = transition(nei->length * rate);
            for (int x = 0; x < n; x++) {
                double sum = 0.0;
                for (int y = 0; y < n; y++)
                    sum += p[x * n + y] * child[y];
                result[x] *= sum;
            }
        }
        double largest = *std::max_element(result.begin(), result.end());
        for (double &v : result)
            v /= largest;
        log_scale += std::log(largest);
        return result;
    }
    PhyloTree &tree;
    Alignment &aln;
    int n, ncat;
};

} // namespace phylotree_test

#endif

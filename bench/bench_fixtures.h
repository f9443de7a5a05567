// Inputs of the benchmarks: the files of tests/data and a likelihood tree read from one of them
// and bound to a model at one kernel level.
#ifndef MORVANE_BENCH_BENCH_FIXTURES_H
#define MORVANE_BENCH_BENCH_FIXTURES_H

#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"

namespace bench_fixtures {

// A file of tests/data, found from this folder.
inline std::string data_path(const char *name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../tests/data/" + name;
}

// An alignment of tests/data, read without its report.
inline std::unique_ptr<Alignment> read_alignment(const char *name) {
    InputType intype;
    std::cout.setstate(std::ios::failbit);
    std::unique_ptr<Alignment> aln(new Alignment(data_path(name).c_str(), nullptr, intype, ""));
    std::cout.clear();
    return aln;
}

// The kernel levels this processor runs: plain, SSE2, AVX and AVX with FMA.
inline std::vector<int> available_levels() {
    __builtin_cpu_init();
    std::vector<int> levels = {LK_X86, LK_SSE2};
    if (__builtin_cpu_supports("avx"))
        levels.push_back(LK_AVX);
    if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("fma"))
        levels.push_back(LK_AVX_FMA);
    return levels;
}

// Random sense codons of the standard code: nseq sequences seq0, seq1, ... of nsite sites.
inline void fill_codons(Alignment &aln, int nseq, int nsite) {
    aln.seq_type = PML::SEQ_CODON;
    aln.initCodon("");
    aln.computeUnknownState();
    for (int s = 0; s < nseq; s++)
        aln.addSeqName("seq" + std::to_string(s));
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> state(0, aln.num_states - 1);
    aln.site_to_pattern.resize(nsite);
    for (int site = 0; site < nsite; site++) {
        Pattern pat(nseq, 1);
        for (int s = 0; s < nseq; s++)
            pat[s] = state(rng);
        aln.addPattern(pat, site);
    }
}

// The tree of a file of tests/data bound to the alignment and the model, at the kernel level
// (for the whole process) and thread count given, with its storage.
inline std::unique_ptr<PhyloTree> bind_tree(const char *tree_file, Alignment *aln, std::string model, int level,
                                            int threads, ModelsBlock *block) {
    set_kernel_config(level);
    Params::getInstance().lk_kernel = level;
    std::unique_ptr<PhyloTree> tree(new PhyloTree());
    bool rooted = false;
    tree->readTree(data_path(tree_file).c_str(), rooted);
    tree->setParams(&Params::getInstance());
    tree->setAlignment(aln);
    ModelFactory *factory = new ModelFactory(Params::getInstance(), model, tree.get(), block);
    tree->setLikelihoodKernel(static_cast<LikelihoodKernel>(level));
    tree->setNumThreads(threads);
    tree->setModelFactory(factory);
    tree->initializeAllPartialLh();
    return tree;
}

} // namespace bench_fixtures

#endif

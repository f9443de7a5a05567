// Times the parsimony start tree (random stepwise addition, Fitch kernels of the processor's
// level) on DNA alignments of 1000 and 10,000 taxa evolved along a random tree: one tree on one
// thread, and eight trees at once on eight threads (one tree object and one stream each).
// Usage: parsimony_starttree_bench [sites (default 1000)] [largest taxon count (default 10000)]
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// Sequences of n taxa evolved along a tree of random splits: each branch changes a site to a
// random base with probability 0.05.
std::unique_ptr<Alignment> evolved_alignment(int ntaxa, int nsites, std::mt19937_64 &engine) {
    // Indexed by taxon number, so the order in which the stack below reaches the leaves does not
    // matter for the result.
    std::vector<std::vector<int>> seqs(ntaxa);
    std::uniform_int_distribution<int> base(0, 3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<int> root(nsites);
    for (int &s : root)
        s = base(engine);
    // A subtree still to be evolved: the taxa first to first + count - 1, with seq as it stands at
    // the upper end of the branch leading to them.
    struct Job {
        std::vector<int> seq;
        int first, count;
    };
    std::vector<Job> stack{{root, 0, ntaxa}};
    while (!stack.empty()) {
        Job job = std::move(stack.back());
        stack.pop_back();
        // The new base is drawn from all four and can equal the old one, so about 0.05 * 3/4 =
        // 3.75% of the sites really differ after a branch. The root job passes through here too.
        for (int &s : job.seq)
            if (unit(engine) < 0.05)
                s = base(engine);
        if (job.count == 1) {
            seqs[job.first] = job.seq;
            continue;
        }
        // The draw is below 1, so left lies between 1 and count - 1 and neither side is empty;
        // that is what brings every job down to count 1. With count 10 and a draw of 0.5, left is
        // 1 + int(4.5) = 5.
        int left = 1 + static_cast<int>(unit(engine) * (job.count - 1));
        // Both children copy the sequence after this branch's changes, which is how related taxa
        // come to share them.
        stack.push_back({job.seq, job.first, left});
        stack.push_back({job.seq, job.first + left, job.count - left});
    }
    std::unique_ptr<Alignment> aln(new Alignment());
    aln->seq_type = PML::SEQ_DNA;
    aln->num_states = 4;
    aln->computeUnknownState();
    for (int t = 0; t < ntaxa; t++)
        aln->addSeqName("T" + std::to_string(t));
    aln->site_to_pattern.resize(nsites);
    for (int site = 0; site < nsites; site++) {
        Pattern pat(ntaxa, 1);
        for (int t = 0; t < ntaxa; t++)
            pat[t] = seqs[t][site];
        aln->addPattern(pat, site);
    }
    aln->countConstSite();
    aln->orderPatternByNumChars(0);
    return aln;
}

// Tree and random stream belong to this call alone, so calls can run at the same time on one
// shared alignment. The seed selects the stream and with it the addition order; the cast only fits
// the stream pointer to the parameter's type.
int build_one(Alignment *aln, int seed, int level) {
    PhyloTree tree;
    tree.setParams(&Params::getInstance());
    tree.aln = aln;
    tree.setParsimonyKernel(static_cast<LikelihoodKernel>(level));
    GeneratorStream *stream = nullptr;
    init_random(seed, false, &stream);
    int score = tree.computeParsimonyTree(nullptr, aln, reinterpret_cast<int *>(stream));
    finish_random(stream);
    return score;
}

} // namespace

int main(int argc, char **argv) {
    // Sizes above the second argument are skipped: 5000 leaves just the 1000-taxon case.
    const int nsites = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int largest = argc > 2 ? std::atoi(argv[2]) : 10000;
    verbose_mode = VB_QUIET;
    Params::getInstance().setDefaults();
    __builtin_cpu_init();
    const int level = __builtin_cpu_supports("avx") ? LK_AVX : LK_SSE2;
    set_kernel_config(level);
    Params::getInstance().lk_kernel = static_cast<LikelihoodKernel>(level);
    std::printf("parsimony start tree, DNA, %d sites, kernel level %d (%s lanes)\n", nsites, level,
                level >= LK_AVX ? "8" : "4");
    std::mt19937_64 engine(20261219);
    for (int ntaxa : {1000, 10000}) {
        if (ntaxa > largest)
            continue;
        std::unique_ptr<Alignment> aln = evolved_alignment(ntaxa, nsites, engine);
        double start = omp_get_wtime();
        int score = build_one(aln.get(), 1, level);
        double one = omp_get_wtime() - start;
        // The probe count is approximated by the square of the taxa. Trying every branch for each
        // added taxon makes (n - 1)(n - 3) probes, which is 996,003 for n = 1000, against
        // 1,000,000 here.
        std::printf("  %5d taxa, one tree, 1 thread   : %8.2f s  (score %d, %.0f insertion probes/s)\n", ntaxa, one,
                    score, static_cast<double>(ntaxa) * ntaxa / one);
        std::vector<int> scores(8);
        start = omp_get_wtime();
#pragma omp parallel for num_threads(8) schedule(static, 1)
        // With eight iterations dealt out singly, each of the eight threads builds one tree. Each
        // writes only its own slot in scores, so no lock is needed, and the minimum is taken after
        // the loop and outside the timing.
        for (int i = 0; i < 8; i++)
            scores[i] = build_one(aln.get(), 1 + i, level);
        double eight = omp_get_wtime() - start;
        int best = scores[0];
        for (int s : scores)
            best = std::min(best, s);
        std::printf("  %5d taxa, 8 trees, 8 threads  : %8.2f s  (%.2f trees/s, best score %d)\n", ntaxa, eight,
                    8.0 / eight, best);
        std::fflush(stdout);
    }
    return 0;
}

// Ultrafast bootstrap (Coravel): every tree the search evaluates is scored against the
// resampled pattern counts of each replicate by RELL, each replicate keeps its best tree, the
// kept trees are summarised into split counts for the convergence test and into supports on
// the maximum-likelihood tree, and their state travels through the checkpoint.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/rateheterogeneity.h"
#include "tree/search/morvanetree.h"
#include "tree/mixtures/phylotreemixlen.h"
#include "tree/plain/mtreeset.h"
#include "tree/kernels/phylokernel_units.h"
#include "tree/plain/taxonidtree.h"
#include "utils/alignedalloc.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/spinteam.h"
#include "utils/tools.h"
#include "tree/plain/splitgraph.h"

namespace {

std::string output_prefix(const Params &params) { return params.out_prefix ? params.out_prefix : ""; }

// Writer flags of a kept tree: taxon ids, children ordered by their smallest id, so that equal
// topologies give equal strings; lengths with 6 digits when the trees are written with them.
int sample_tree_flags(bool with_lengths) {
    int flags = WT_TAXON_ID | WT_SORT_TAXA;
    if (with_lengths)
        flags |= WT_BR_LEN | WT_BR_LEN_SHORT;
    return flags;
}


struct AlignedFloats {
    void operator()(float *p) const { std::free(p); }
};

} // namespace

double computeCorrelation(std::vector<int> &ix, std::vector<int> &iy) {
    ASSERT(ix.size() == iy.size());
    const size_t n = ix.size();
    if (n == 0)
        return 1.0;
    std::vector<double> x(ix.begin(), ix.end()), y(iy.begin(), iy.end());
    double mx = 0.0, my = 0.0;
    for (size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= n;
    my /= n;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (size_t i = 0; i < n; ++i) {
        x[i] = x[i] / mx - 1.0;
        y[i] = y[i] / my - 1.0;
        sxy += x[i] * y[i];
        sxx += x[i] * x[i];
        syy += y[i] * y[i];
    }
    if (syy == 0.0 || sxx == 0.0)
        return 1.0;
    return sxy / (std::sqrt(sxx) * std::sqrt(syy));
}

// ---------------------------------------------------------------------------------------
// Sampling during the search
// ---------------------------------------------------------------------------------------

std::string MorvaneTree::sampleTreeString() {
    Params &params = searchParams();
    setRootNode(params.root, false);
    std::ostringstream out;
    printTree(out, sample_tree_flags(sample_lengths || params.print_coravel_trees == 2));
    return out.str();
}

double MorvaneTree::saveCurrentTree(double logl) {
    // Trees far below every kept tree cannot win a replicate
    if (logl_cutoff != 0.0 && logl_cutoff - 1.0 > logl)
        return logl;
    std::vector<double> pattern_logl(getAlnNPattern());
    computePatternLikelihood(pattern_logl.data());
    return saveTreeWithPatterns(logl, pattern_logl.data());
}

double MorvaneTree::saveTreeWithPatterns(double logl, const double *pattern_logl, const std::string *tree_string) {
    OfferedTree offer{logl, pattern_logl, tree_string};
    saveTreesWithPatterns(&offer, 1);
    return logl;
}

void MorvaneTree::saveTreesWithPatterns(const OfferedTree *trees, size_t count) {
    Params &params = searchParams();
    const size_t npatterns = getAlnNPattern();
    const size_t padded = coravel_padded_patterns(npatterns, params.lk_kernel);
    // The trees the replicates take, in order: their single-precision pattern log-likelihoods
    // for the dot products, strings and draws
    std::vector<std::unique_ptr<float, AlignedFloats>> floats;
    std::vector<std::string> own_strings;
    std::vector<CoravelOffer> offers;
    floats.reserve(count);
    own_strings.reserve(count);
    for (size_t t = 0; t < count; ++t) {
        const OfferedTree &tree = trees[t];
        if (logl_cutoff != 0.0 && logl_cutoff - 1.0 > tree.logl)
            continue;
        if (params.write_intermediate_trees) {
#pragma omp critical(search_output)
            {
                printTree(out_treels, WT_BR_LEN | WT_NEWLINE);
                if (!out_treels)
                    outError("Cannot write to file " + treels_name);
            }
        }
        if (!boot_samples.empty()) {
            floats.emplace_back(aligned_alloc<float>(padded));
            float *pattern_float = floats.back().get();
            std::fill(pattern_float, pattern_float + padded, 0.0f);
            for (size_t p = 0; p < npatterns; ++p)
                pattern_float[p] = static_cast<float>(tree.pattern_logl[p]);
            const std::string *tree_string = tree.tree_string;
            if (tree_string) {
                // the root the string was written from
                setRootNode(params.root, false);
            } else {
                own_strings.push_back(sampleTreeString());
                tree_string = &own_strings.back();
            }
            offers.push_back({pattern_float, tree_string, tree.logl, random_int(1000)});
        }
        if (params.print_tree_lh) {
#pragma omp critical(search_output)
            writeTreeLikelihoodLines(tree.logl, tree.pattern_logl);
        }
    }
    if (!offers.empty())
        updateCoravelReplicates(offers.data(), offers.size(), static_cast<int>(padded));
}

double coravel_near_tie_draw(int offset, int replicate) {
    // splitmix64 of the pair: consecutive replicates and offsets give unrelated draws
    uint64_t z = (static_cast<uint64_t>(static_cast<uint32_t>(offset)) << 32 | static_cast<uint32_t>(replicate)) +
                 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0); // 53 bits in [0, 1)
}

void MorvaneTree::updateCoravelReplicates(float *pattern_logl, int padded, const std::string &tree_string,
                                          double logl, int offset) {
    CoravelOffer offer{pattern_logl, &tree_string, logl, offset};
    updateCoravelReplicates(&offer, 1, padded);
}

void MorvaneTree::updateCoravelReplicates(const CoravelOffer *offers, size_t count, int padded) {
    const double eps = searchParams().coravel_epsilon;
    const int first_replicate = sample_start;
    const int replicates = sample_end - sample_start;
    // the scores of one tree for `size` replicates from `first` on, as the tree's dot product
    // gives each
    const DotProductFloatType dot = dot_float_kernel ? dot_float_kernel : &PhyloTree::dotProductFloatPlain;
    const bool unit_dot = dot == &PhyloTree::boundDotFloat && bound_dot_products.dot_float;
    auto score = [&](float *pattern_logl, int first, int size, float *scores) {
        if (unit_dot) {
            dot_floats_as(bound_dot_products.dot_float, pattern_logl, boot_samples.data() + first, size, padded, scores);
            return;
        }
        for (int k = 0; k < size; ++k)
            scores[k] = (this->*dot)(pattern_logl, boot_samples[first + k], padded);
    };
    auto update = [&](const CoravelOffer &offer, int i, float value) {
        const double best = boot_logl[i];
        const double r = static_cast<double>(value);
        if (r > best + eps) {
            boot_counts[i] = 1;
            boot_logl[i] = r;
            boot_orig_logl[i] = offer.logl;
            boot_trees[i] = *offer.tree_string;
        } else if (r > best - eps) {
            // a near-tie replaces the kept tree with probability 1 / (count + 1), so that
            // every tree of a run of ties is kept with the same chance
            if (coravel_near_tie_draw(offer.offset, i) <= 1.0 / (boot_counts[i] + 1)) {
                boot_counts[i]++;
                boot_logl[i] = std::max(r, best);
                boot_orig_logl[i] = offer.logl;
                boot_trees[i] = *offer.tree_string;
            }
        }
    };
    // The replicates run on the kernels' own team, which stays awake between the kernels'
    // loops: a team of the runtime's beside it kept twice the threads busy, and a search with
    // replicates took longer on three threads than on one. Each replicate is its own and takes
    // the offered trees in their order: members take blocks of replicates as they come, and
    // the draws depend on the tree's offset and the replicate alone, so the counts do not
    // depend on the team. Several trees offered at once make a loop worth a team where one
    // tree's does not. Within a block each tree is scored against all its replicates at once,
    // which keeps the tree's values at hand and several sums in flight; every replicate still
    // takes the trees in their order.
    constexpr int BLOCK = 16;
    const double work = static_cast<double>(replicates) * padded * static_cast<double>(count);
    const int threads = std::max(1, num_threads);
    const int members = threads > 1 && work >= thread_work_threshold * threads ? threads : 1;
    std::atomic<int> next{0};
    SpinTeam::shared().run(members, [&](int, int) {
        for (int begin = next.fetch_add(BLOCK); begin < replicates; begin = next.fetch_add(BLOCK)) {
            const int first = first_replicate + begin;
            const int size = std::min(replicates, begin + BLOCK) - begin;
            float scores[BLOCK];
            for (size_t t = 0; t < count; ++t) {
                score(offers[t].pattern_logl, first, size, scores);
                for (int k = 0; k < size; ++k)
                    update(offers[t], first + k, scores[k]);
            }
        }
    });
}

// ---------------------------------------------------------------------------------------
// Convergence test
// ---------------------------------------------------------------------------------------

double MorvaneTree::computeBootstrapCorrelation() {
    if (boot_splits.size() < 2)
        return 0.0;
    const size_t m = boot_splits.size();
    SplitGraph &newest = *boot_splits[m - 1];
    SplitGraph &middle = *boot_splits[(m - 1) / 2];
    SplitIntMap index;
    std::vector<int> x, y;
    for (Split *sp : middle) {
        if (sp->trivial() >= 0)
            continue;
        index.insertSplit(sp, static_cast<int>(x.size()));
        x.push_back(static_cast<int>(sp->getWeight()));
    }
    y.assign(x.size(), 0);
    for (Split *sp : newest) {
        if (sp->trivial() >= 0)
            continue;
        int k;
        if (index.findSplit(sp, k))
            y[k] = static_cast<int>(sp->getWeight());
        else
            y.push_back(static_cast<int>(sp->getWeight()));
    }
    if (verbose_mode > VB_MIN)
        std::cout << y.size() - x.size() << " new splits compared to old boot_splits" << std::endl;
    x.resize(y.size(), 0);
    return computeCorrelation(x, y);
}

// ---------------------------------------------------------------------------------------
// Checkpoint
// ---------------------------------------------------------------------------------------

std::string MorvaneTree::coravelRecord(int replicate) {
    // 17 significant digits: the scores, the lowest double included, read back unchanged
    return std::to_string(boot_counts[replicate]) + " " + exact_number_text(boot_logl[replicate]) + " " +
           exact_number_text(boot_orig_logl[replicate]) + " " + boot_trees[replicate];
}

void MorvaneTree::readCoravelRecord(int replicate, const std::string &record) {
    std::istringstream in(record);
    int count;
    double logl, orig_logl;
    std::string tree, rest;
    // the tree is absent while the replicate has none; nothing may follow it
    if (!(in >> count >> logl >> orig_logl) || (in >> tree && in >> rest) || count < 0 || std::isnan(logl) ||
        std::isnan(orig_logl) || (aln && !tree.empty() && !is_taxon_id_tree(tree, static_cast<int>(aln->getNSeq()), rooted)))
        outError("The checkpoint record of Coravel replicate " + std::to_string(replicate) +
                 " cannot be read: \"" + record + "\"");
    boot_counts[replicate] = count;
    boot_logl[replicate] = logl;
    boot_orig_logl[replicate] = orig_logl;
    boot_trees[replicate] = tree;
}

std::vector<std::string> MorvaneTree::coravelRecords(int first, int end) {
    // Every search iteration saves all of them: their numbers' texts take the one thread
    // long enough to be worth the kernels' team. Each record is its replicate's alone.
    constexpr int BLOCK = 32;
    const int count = std::max(end - first, 0);
    std::vector<std::string> records(static_cast<size_t>(count));
    const int members = count >= 4 * BLOCK ? std::max(1, num_threads) : 1;
    std::atomic<int> next{0};
    SpinTeam::shared().run(members, [&](int, int) {
        for (int begin = next.fetch_add(BLOCK); begin < count; begin = next.fetch_add(BLOCK))
            for (int i = begin; i < std::min(count, begin + BLOCK); ++i)
                records[static_cast<size_t>(i)] = coravelRecord(first + i);
    });
    return records;
}

namespace {

// The records as the next elements of the checkpoint's open list.
void putRecords(Checkpoint *checkpoint, std::vector<std::string> records) {
    for (std::string &record : records) {
        checkpoint->addListElement();
        checkpoint->put("", std::move(record));
    }
}

} // namespace

void MorvaneTree::saveCoravel(Checkpoint *checkpoint) {
    const int replicates = static_cast<int>(boot_trees.size());
    checkpoint->startStruct("Coravel");
    if (!MPIHelper::getInstance().isMaster()) {
        checkpoint->put("sample_start", sample_start);
        checkpoint->put("sample_end", sample_end);
        checkpoint->startList(replicates);
        // element numbers are those of the master's list, so the master reads them in place
        if (sample_start > 0)
            checkpoint->setListElement(sample_start - 1);
        putRecords(checkpoint, coravelRecords(sample_start, sample_end));
    } else {
        checkpoint->put("logl_cutoff", logl_cutoff);
        checkpoint->put("boot_splits_size", static_cast<int>(boot_splits.size()));
        checkpoint->startList(replicates);
        putRecords(checkpoint, coravelRecords(0, replicates));
    }
    checkpoint->endList();
    checkpoint->endStruct();
}

void MorvaneTree::restoreCoravel(Checkpoint *checkpoint) {
    checkpoint->startStruct("Coravel");
    checkpoint->startList(searchParams().gbo_replicates);
    int start = 0, end = 0;
    bool has_range = checkpoint->get("sample_start", start);
    has_range = checkpoint->get("sample_end", end) && has_range;
    ASSERT(has_range);
    ASSERT(0 <= start && start <= end && end <= static_cast<int>(boot_trees.size()));
    if (start > 0)
        checkpoint->setListElement(start - 1);
    for (int i = start; i < end; ++i) {
        checkpoint->addListElement();
        std::string str;
        checkpoint->getString("", str);
        ASSERT(!str.empty());
        readCoravelRecord(i, str);
    }
    checkpoint->endList();
    checkpoint->endStruct();
}

// ---------------------------------------------------------------------------------------
// Summaries and tree output
// ---------------------------------------------------------------------------------------

void MorvaneTree::summarizeBootstrap(SplitGraph &sg) {
    // Late in a search most replicates keep one of a few trees: each is read once, weighted
    // by its copies, which gives the split counts of reading every copy.
    MTreeSet trees;
    bool is_rooted = rooted;
    trees.initDistinct(boot_trees, is_rooted);
    std::vector<std::string> names;
    getTaxaName(names);
    SplitIntMap counts;
    trees.convertSplits(names, sg, counts, 1, -1, nullptr, false);
}

void MorvaneTree::summarizeBootstrap(Params &params) {
    setRootNode(params.root, false);
    MTreeSet trees;
    bool is_rooted = rooted;
    trees.init(boot_trees, is_rooted);
    summarizeBootstrap(params, trees);
}

void MorvaneTree::summarizeBootstrap(Params &params, MTreeSet &trees) {
    const int total = trees.sumTreeWeights();
    if (verbose_mode > VB_MED) {
        for (size_t t = 0; t < trees.size(); ++t)
            if (trees.tree_weights[t] > 0)
                std::cout << "Tree " << t + 1 << " weight= " << trees.tree_weights[t] * 100.0 / total << std::endl;
    }
    size_t max_tree = 0;
    for (size_t t = 1; t < trees.tree_weights.size(); ++t)
        if (trees.tree_weights[t] > trees.tree_weights[max_tree])
            max_tree = t;
    if (verbose_mode > VB_MIN && !trees.empty()) {
        const int max_weight = trees.tree_weights[max_tree];
        std::cout << "max_tree_id = " << max_tree + 1 << "   max_weight = " << max_weight << " ("
                  << max_weight * 100.0 / total << "%)" << std::endl;
    }
    std::vector<std::string> names;
    if (boot_splits.empty())
        getTaxaName(names);
    else
        boot_splits.back()->getTaxaName(names);
    SplitGraph sg;
    SplitIntMap counts;
    trees.convertSplits(names, sg, counts, 1, -1, nullptr, false);
    if (verbose_mode > VB_MIN)
        std::cout << sg.size() << " splits found" << std::endl;
    // Frequencies with 4 decimals
    sg.scaleWeight(1.0 / total, false, 4);
    const std::string prefix = output_prefix(params);
    if (params.print_splits_file) {
        std::string name = prefix + ".splits";
        sg.saveFile(name.c_str(), IN_OTHER, true);
        std::cout << "Split supports printed to star-dot file " << name << std::endl;
    }
    // Percentages
    sg.scaleWeight(100.0, true);
    // The splits are matched by taxon id
    assignLeafNameByID();
    createBootstrapSupport(names, trees, counts, nullptr);
    assignLeafNames();
    if (tree_save_mode == 0) {
        std::string name = prefix + ".suptree";
        printTree(name.c_str(), WT_BR_LEN | WT_NEWLINE);
        std::cout << "Tree with assigned support written to " << name << std::endl;
    }
    if (params.print_splits_nex_file) {
        std::string name = prefix + ".splits.nex";
        sg.saveFile(name.c_str(), IN_NEXUS, false);
        std::cout << "Split supports printed to NEXUS file " << name << std::endl;
    }
}

void MorvaneTree::writeCoravelTrees(Params &params) {
    const std::string name = output_prefix(params) + ".coravel";
    MTreeSet trees;
    bool is_rooted = rooted;
    // a plain tree reads the first class length of a branch as its length: the file holds the
    // mean lengths instead, the single lengths such a tree reports
    if (isMixlen()) {
        // (the mean kept may be the plain one of a tree read back, or one an NNI step left)
        const DoubleVector proportions = classProportions(*this, getMixlen());
        StrVector mean_trees;
        for (const std::string &tree : boot_trees)
            mean_trees.push_back(withMeanClassLengths(tree, proportions));
        trees.init(mean_trees, is_rooted);
    } else {
        trees.init(boot_trees, is_rooted);
    }
    const int flags = (params.print_coravel_trees == 2 ? WT_BR_LEN | WT_BR_LEN_SHORT : 0) | WT_NEWLINE;
    write_output_file(name, [&](std::ostream &out) {
        for (size_t t = 0; t < trees.size(); ++t) {
            MTree *tree = trees[t];
            NodeVector taxa;
            tree->getOrderedTaxa(taxa);
            for (size_t j = 0; j < taxa.size(); ++j) {
                // the root leaf of a rooted tree keeps its own name
                if (tree->rooted && j + 1 == taxa.size())
                    continue;
                taxa[j]->name = aln->getSeqName(taxa[j]->id);
            }
            if (!removed_seq_names.empty())
                tree->insertTaxa(removed_seq_names, twin_seq_names);
            for (int copy = 0; copy < trees.tree_weights[t]; ++copy)
                tree->printTree(out, flags);
        }
    });
    std::cout << "Coravel trees printed to " << name << std::endl;
}

// The side files of an analysis, written after the final tree by option: per-site
// log-likelihoods and category values, posterior category probabilities, site state
// frequencies, ancestral states, pattern mixtures, branch lengths, the concatenated alignment
// of partitioned data with its partition scheme, site rates and the tree length scaling. Every
// file is written completely or not at all.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/superalignment.h"
#include "main/phyloanalysis.h"
#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/search/morvanetree.h"
#include "tree/partitions/phylosupertree.h"
#include "utils/alignedalloc.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

namespace {

// A null out_prefix becomes an empty string, because constructing a std::string from a null
// pointer is undefined behaviour. The writers below can then append their suffix without testing
// for null.
std::string output_prefix(const Params &params) { return params.out_prefix ? params.out_prefix : ""; }

// A per-pattern array owned for the length of one writer call.
struct PatternArray {
    // At least one element is requested, so a tree or alignment with no patterns still gets a
    // block of its own. The destructor releases it with free, so the memory must not be passed to
    // delete.
    explicit PatternArray(size_t n) : data(aligned_alloc<double>(std::max<size_t>(n, 1))) {}
    ~PatternArray() { free(data); }
    // Two copies would hold the same pointer and free it twice, so copying is ruled out. Callers
    // that need to hand an array on keep it in a unique_ptr.
    PatternArray(const PatternArray &) = delete;
    PatternArray &operator=(const PatternArray &) = delete;
    double *data;
};

// The per-pattern log-likelihoods given, or those of the tree's last evaluation computed into
// own.
double *given_or_computed_pattern_lh(PhyloTree *tree, double *pattern_lh, std::unique_ptr<PatternArray> &own) {
    // An array passed in is returned unchanged and stays the caller's to release; own remains
    // empty in that case.
    if (pattern_lh)
        return pattern_lh;
    // The result is a raw pointer into own, so it is valid only while the caller's own is alive.
    // Callers declare own at the top of their body and use the pointer until the file is written.
    own.reset(new PatternArray(get_safe_upper_limit(tree->getAlnNPattern())));
    tree->computePatternLikelihood(own->data);
    return own->data;
}

// The category type a tree's model supports: a tree mixture reports per tree, a model without
// mixture classes per rate category, a fused mixture per class.
SiteLoglType supported_category_type(PhyloTree *tree, SiteLoglType type, bool warn) {
    // The tree mixture is tested before the model is looked at, and it overrides whatever type was
    // requested. This switch gives no warning even when warn is set.
    if (tree->isTreeMix())
        return WSL_TREE_MIXTURE;
    // Without mixture classes only rate categories can be reported, so a request that is already
    // WSL_RATECAT passes silently and other requests are replaced.
    if (!tree->getModel()->isMixture()) {
        if (type != WSL_RATECAT && warn)
            outWarning("Switch now to '-wspr' as it is the only option for non-mixture model");
        return WSL_RATECAT;
    }
    ModelFactory *factory = tree->getModelFactory();
    // Just the combined class-and-rate type is replaced for a fused mixture; other types fall
    // through to the final return. The factory pointer is tested first because the flag is read
    // through it.
    if (type == WSL_MIXTURE_RATECAT && factory && factory->fused_mixture) {
        if (warn)
            outWarning("-wspmr is not suitable for fused mixture model, switch now to -wspm");
        return WSL_MIXTURE;
    }
    return type;
}

// The line name of a site or partition log-likelihood line: a field of 10 characters.
void write_line_name(std::ostream &out, const char *line_name, const char *default_name) {
    // setw affects only the next field, but left stays in force on the stream, so right is
    // restored for the numbers that follow. A name longer than 10 characters is written in full,
    // not cut. The default names passed in are already padded to 10 characters, which is why they
    // need no setw.
    if (line_name)
        out << std::left << std::setw(10) << line_name << std::right;
    else
        out << default_name;
}

// The trees whose rows a category file holds: the partition trees of a partitioned tree, the
// tree itself otherwise.
std::vector<PhyloTree *> row_trees(PhyloTree *tree) {
    // The returned vector holds copies of the tree pointers, not the trees. Its order is the
    // partition order, and callers derive the printed partition number from the index plus one.
    if (tree->isSuperTree())
        return *static_cast<PhyloSuperTree *>(tree);
    return {tree};
}

// ".sitemix" and ".sitemixall": how many mixture components each pattern needs and which. A
// partitioned tree writes its partitions one after another, each row led by the partition
// number (from 1) and with the partition's own pattern numbers and categories.
void print_pattern_mixtures(Params &params, MorvaneTree &tree) {
    std::cout << "Computing mixture posterior probabilities" << std::endl;
    IntVector pattern_ncat;
    // The counts for the whole tree are filled into one flat list, partition after partition. The
    // loop below therefore has to record where each partition begins in it.
    int needed = tree.computePatternCategories(&pattern_ncat);
    std::cout << needed << " mixture components are necessary" << std::endl;
    std::string prefix = output_prefix(params);
    const bool partitioned = tree.isSuperTree();
    std::vector<PhyloTree *> trees = row_trees(&tree);
    // What both files need from one partition. It is gathered once, before either file is opened,
    // so both are written from the same numbers.
    struct Rows {
        std::vector<double> weights;
        std::vector<uint64_t> masks;
        size_t first; // the partition's first entry in pattern_ncat
        int ncategory;
    };
    std::vector<Rows> parts;
    size_t offset = 0;
    for (PhyloTree *part : trees) {
        Rows rows;
        rows.weights.resize(part->aln->getNPattern());
        part->copyPatternWeights(rows.weights.data());
        part->copyPatternCategoryMasks(rows.masks);
        // With partitions of 3 and 5 patterns, first is 0 and then 3, so pattern 2 of the second
        // partition is found at entry 5 of pattern_ncat.
        rows.first = offset;
        ModelFactory *factory = part->getModelFactory();
        rows.ncategory = part->getRate()->getNRate();
        // A mixture that is not fused has one column per mixture class. Otherwise the number of
        // rate categories taken above stands, which includes the fused mixture.
        if (part->getModel()->isMixture() && !(factory && factory->fused_mixture))
            rows.ncategory = part->getModel()->getNMixtures();
        // The offset has to be advanced before rows is moved into parts, since the moved-from
        // weights can no longer be relied on for their size.
        offset += rows.weights.size();
        parts.push_back(std::move(rows));
    }
    // Writes the partition column for partitioned trees and nothing otherwise, in step with the
    // optional "Part" in both headers.
    auto lead = [&](std::ostream &out, size_t part) {
        if (partitioned)
            out << part + 1 << "\t";
    };
    std::string name = prefix + ".sitemix";
    write_output_file(name, [&](std::ostream &out) {
        out << (partitioned ? "Part\t" : "") << "Ptn\tFreq\tNumMix" << std::endl;
        for (size_t part = 0; part < parts.size(); part++)
            for (size_t ptn = 0; ptn < parts[part].weights.size(); ptn++) {
                lead(out, part);
                // The weights are stored as doubles; the cast prints the pattern frequency as a
                // whole number. Pattern numbers start at 0 here, unlike the partition number.
                out << ptn << "\t" << static_cast<int>(parts[part].weights[ptn]) << "\t"
                    << pattern_ncat[parts[part].first + ptn] << std::endl;
            }
    });
    std::cout << "Pattern mixtures printed to " << name << std::endl;

    write_output_file(prefix + ".sitemixall", [&](std::ostream &out) {
        out << (partitioned ? "Part\t" : "") << "Ptn\tFreq\tNumMix\tCat" << std::endl;
        for (size_t part = 0; part < parts.size(); part++)
            for (size_t ptn = 0; ptn < parts[part].weights.size(); ptn++) {
                // Bit k of the mask stands for category k, and the digits are written from
                // category 0 on the left. With 4 categories a mask of 5 gives NumMix 2 and the
                // string 1010. NumMix is counted from the mask here, whereas .sitemix takes it
                // from pattern_ncat. The shift needs k to stay below 64, the width of the mask.
                uint64_t mask = parts[part].masks[ptn];
                lead(out, part);
                out << ptn << "\t" << static_cast<int>(parts[part].weights[ptn]) << "\t"
                    << std::bitset<64>(mask).count() << "\t";
                for (int k = 0; k < parts[part].ncategory; k++)
                    out << (((mask >> k) & 1) ? "1" : "0");
                out << std::endl;
            }
    });
}

// ".brlen": the branch lengths, with -pelnor those of the analytic approximation. The
// approximation is only written: the tree keeps its maximum-likelihood lengths for the tree
// file and the report.
void print_branch_length_file(Params &params, MorvaneTree &tree) {
    std::string name = output_prefix(params) + ".brlen";
    DoubleVector ml_lengths;
    if (params.analytic_approx_branch) {
        std::cout << "Approximating branch lengths by the analytic approximation of -pelnor..." << std::endl;
        // The lengths must be saved before the approximation runs, because it replaces them in the
        // tree itself.
        tree.saveBranchLengths(ml_lengths);
        tree.approxAllBranches();
    }
    write_output_file(name, [&](std::ostream &out) { tree.printBranchLengths(out); });
    if (params.analytic_approx_branch) {
        // Restoring changes the branch lengths a second time, so the tree is notified right after
        // it. Otherwise later steps could go on using results that belong to the approximated
        // lengths.
        tree.restoreBranchLengths(ml_lengths);
        tree.parameterChanged(ModelChange::BranchLengths);
    }
    std::cout << "Branch lengths written to " << name << std::endl;
}

} // namespace

// ------------------------------------------------------------------ per-site writers

void printSiteLh(const char *file_name, PhyloTree *tree, double *pattern_lh, bool append, const char *line_name) {
    std::unique_ptr<PatternArray> own;
    pattern_lh = given_or_computed_pattern_lh(tree, pattern_lh, own);
    // a partitioned alignment lists its sites partition after partition, indexing the
    // partitions' pattern arrays laid end to end
    std::vector<int> site_pattern;
    // The index has one entry per site, so sites sharing a pattern print the same value, and its
    // size is the number of sites given in the header.
    tree->aln->getSitePatternIndex(site_pattern);
    write_output_file(
        file_name,
        [&](std::ostream &out) {
            // The header line, the number 1 and the count of sites, belongs to a new file. An
            // appended call adds just its own line, so a caller can build up a file with one named
            // line per call.
            if (!append)
                out << 1 << " " << site_pattern.size() << std::endl;
            write_line_name(out, line_name, "Site_Lh   ");
            for (int ptn : site_pattern)
                out << " " << pattern_lh[ptn];
            out << std::endl;
        },
        append);
    if (!append)
        std::cout << "Site log-likelihoods printed to " << file_name << std::endl;
}

void printPartitionLh(const char *file_name, PhyloTree *tree, double *pattern_lh, bool append, const char *line_name) {
    // The cast below is valid only for a partitioned tree. printMiscInfo meets this by clearing
    // the option for other trees before it calls here.
    ASSERT(tree->isSuperTree());
    PhyloSuperTree *super = static_cast<PhyloSuperTree *>(tree);
    std::unique_ptr<PatternArray> own;
    pattern_lh = given_or_computed_pattern_lh(tree, pattern_lh, own);
    std::vector<double> part_lh;
    size_t offset = 0;
    // The walk over the partitions must follow the order in which their patterns lie in
    // pattern_lh, since offset is the only link between the two.
    for (PhyloTree *part : *super) {
        Alignment *aln = part->aln;
        size_t npattern = aln->getNPattern();
        double sum = 0.0;
        // Each pattern counts as often as it occurs in the partition. Log-likelihoods of -2.0 and
        // -3.5 with frequencies 3 and 1 sum to -9.5.
        for (size_t ptn = 0; ptn < npattern; ptn++)
            sum += pattern_lh[offset + ptn] * static_cast<double>(aln->at(ptn).frequency);
        part_lh.push_back(sum);
        offset += npattern;
    }
    write_output_file(
        file_name,
        [&](std::ostream &out) {
            if (!append)
                out << 1 << " " << part_lh.size() << std::endl;
            write_line_name(out, line_name, "Part_Lh   ");
            for (double value : part_lh)
                out << " " << value;
            out << std::endl;
        },
        append);
    if (!append)
        std::cout << "Partition log-likelihoods printed to " << file_name << std::endl;
}

namespace {

// Callers must have checked that the tree is partitioned, because the cast is unchecked, and there
// must be at least one partition for front() to be valid.
std::string first_partition_name(PhyloTree *tree) {
    return static_cast<PhyloSuperTree *>(tree)->front()->aln->name;
}

} // namespace

void printSiteLhCategory(const char *file_name, PhyloTree *tree, SiteLoglType type) {
    // These two types have no category columns, so the call returns without creating a file. Plain
    // site log-likelihoods are written by printSiteLh.
    if (type == WSL_NONE || type == WSL_SITE)
        return;
    const bool partitioned = tree->isSuperTree();
    // The whole tree of a partitioned analysis has no model of its own: each partition tree
    // reports what its own model supports.
    if (!partitioned)
        type = supported_category_type(tree, type, false);
    std::vector<PhyloTree *> trees = row_trees(tree);
    // One header serves all partitions, so it takes the widest: partitions with 4 and 1 categories
    // give the columns LnLW_1 to LnLW_4. The invariable-site column appears as soon as one
    // partition has it.
    int ncategory = 0;
    bool invariant = false;
    for (PhyloTree *part : trees) {
        // For an unpartitioned tree the type was already resolved above. For a partitioned one it
        // is resolved per partition, without warnings, just to size the header.
        const SiteLoglType own = partitioned ? supported_category_type(part, type, false) : type;
        ncategory = std::max(ncategory, part->getNumLhCat(own));
        invariant = invariant || part->hasInvariantSiteColumn(own);
    }
    write_output_file(file_name, [&](std::ostream &out) {
        out << "# Site likelihood per rate/mixture category" << std::endl
            << "# This file can be read in MS Excel or in R with command:" << std::endl
            << "#   tab=read.table('" << file_name << "',header=TRUE,fill=TRUE)" << std::endl
            << "# Columns are tab-separated with following meaning:" << std::endl;
        if (partitioned)
            out << "#   Part:   Partition ID (1=" << first_partition_name(tree) << ", etc)" << std::endl
                << "#   Site:   Site ID within partition (starting from 1 for each partition)" << std::endl;
        else
            out << "#   Site:   Alignment site ID" << std::endl;
        out << "#   LnL:    Logarithm of site likelihood" << std::endl
            << "#           Thus, sum of LnL is equal to tree log-likelihood" << std::endl
            << "#   LnLW_k: Logarithm of (category-k site likelihood times category-k weight)" << std::endl
            << "#           Thus, sum of exp(LnLW_k) is equal to exp(LnL)" << std::endl;
        if (invariant)
            out << "#   LnLW_0: Logarithm of (invariable-site likelihood times proportion of invariable sites)," << std::endl
                << "#           the last column: the invariable sites are category 0 (-inf at variable sites)"
                << std::endl;
        out << (partitioned ? "Part\tSite\tLnL" : "Site\tLnL");
        // Numbering starts at 1 because 0 is reserved for the invariable sites, whose column is
        // placed last.
        for (int k = 1; k <= ncategory; k++)
            out << "\tLnLW_" << k;
        if (invariant)
            out << "\tLnLW_0";
        out << std::endl;
        // The number format is set on the stream before the trees write to it, so their rows
        // inherit it.
        out << std::fixed << std::setprecision(4);
        if (!partitioned) {
            tree->writeSiteLh(out, type);
            return;
        }
        // The partition number passed here starts at 1, matching the "1=" entry in the header's
        // explanation.
        for (size_t part = 0; part < trees.size(); part++)
            trees[part]->writeSiteLh(out, type, static_cast<int>(part + 1));
    });
    std::cout << "Site log-likelihoods per category printed to " << file_name << std::endl;
}

void printSiteProbCategory(const char *file_name, PhyloTree *tree, SiteLoglType type) {
    if (type == WSL_NONE || type == WSL_SITE)
        return;
    const bool partitioned = tree->isSuperTree();
    std::vector<PhyloTree *> trees = row_trees(tree);
    // Each tree with rows uses the type its model supports; a partitioned tree warns once
    // for all its partitions.
    std::vector<SiteLoglType> types;
    bool warned = false;
    for (PhyloTree *part : trees) {
        SiteLoglType own = supported_category_type(part, type, !warned);
        warned = warned || own != type;
        types.push_back(own);
    }
    // Everything is computed before the file is opened. The header needs the largest category
    // count, which is known only after all the trees have been visited.
    size_t ncategory = 0;
    std::vector<std::vector<double>> probabilities;
    for (size_t i = 0; i < trees.size(); i++) {
        size_t ncat = trees[i]->getNumLhCat(types[i]);
        ncategory = std::max(ncategory, ncat);
        // The working array may be larger than the real pattern count needs, so only the first
        // npattern * ncat values are kept. A tree's values lie pattern by pattern: with 4
        // categories, column p2 of pattern 2 is at 2 * 4 + 1 = 9.
        PatternArray values(get_safe_upper_limit(trees[i]->getAlnNPattern()) * std::max<size_t>(ncat, 1));
        trees[i]->computePatternProbabilityCategory(values.data, types[i]);
        probabilities.emplace_back(values.data, values.data + trees[i]->aln->getNPattern() * ncat);
    }
    write_output_file(file_name, [&](std::ostream &out) {
        out << (partitioned ? "Set\tSite" : "Site");
        for (size_t k = 1; k <= ncategory; k++)
            out << "\tp" << k;
        out << std::endl;
        for (size_t i = 0; i < trees.size(); i++) {
            Alignment *aln = trees[i]->aln;
            // Rows use the partition's own category count, both for the index into its
            // probabilities and for the columns written. A partition with fewer categories than
            // the header therefore gives shorter rows.
            size_t ncat = trees[i]->getNumLhCat(types[i]);
            size_t nsite = aln->getNSite();
            for (size_t site = 0; site < nsite; site++) {
                size_t ptn = aln->site_to_pattern[site];
                if (partitioned)
                    out << i + 1 << "\t";
                out << site + 1;
                for (size_t k = 0; k < ncat; k++)
                    out << "\t" << probabilities[i][ptn * ncat + k];
                out << std::endl;
            }
        }
    });
    std::cout << "Site probabilities per category printed to " << file_name << std::endl;
}

namespace {

// One line per site: the site number in 6 characters, then each frequency in 15, each field
// followed by a blank.
void write_site_state_freq(const char *file_name, Alignment *aln, const double *pattern_freqs) {
    // The frequencies are laid out pattern by pattern, nstates values each. With 4 states, state 2
    // of pattern 3 is at 3 * 4 + 2 = 14. Both printSiteStateFreq overloads must deliver this
    // layout.
    size_t nstates = aln->num_states;
    write_output_file(file_name, [&](std::ostream &out) {
        size_t nsite = aln->getNSite();
        out << std::left;
        for (size_t site = 0; site < nsite; site++) {
            size_t ptn = aln->site_to_pattern[site];
            // The widths are minimums, so a longer number pushes the line out instead of being
            // cut. setw is repeated because it lasts for one field, while the left alignment set
            // above persists.
            out << std::setw(6) << site + 1 << " ";
            for (size_t x = 0; x < nstates; x++)
                out << std::setw(15) << pattern_freqs[ptn * nstates + x] << " ";
            out << std::endl;
        }
    });
    std::cout << "Site state frequency vectors printed to " << file_name << std::endl;
}

} // namespace

void printSiteStateFreq(const char *file_name, PhyloTree *tree, double *state_freqs) {
    Alignment *aln = tree->aln;
    // Declared outside the if so that a computed array lives until the file is written.
    // Frequencies passed in are used directly and stay the caller's.
    std::unique_ptr<PatternArray> own;
    if (!state_freqs) {
        own.reset(new PatternArray(get_safe_upper_limit(aln->getNPattern()) * aln->num_states));
        tree->computePatternStateFreq(own->data);
        state_freqs = own->data;
    }
    write_site_state_freq(file_name, aln, state_freqs);
}

void printSiteStateFreq(const char *file_name, Alignment *aln) {
    // An alignment that carries no such frequencies produces no file and no message.
    if (aln->site_state_freq.empty())
        return;
    size_t nstates = aln->num_states;
    size_t npattern = aln->getNPattern();
    // site_state_freq holds one separate row per pattern, despite its name. The rows are copied
    // into one block because the shared writer expects contiguous values.
    std::vector<double> pattern_freqs(npattern * nstates, 0.0);
    for (size_t ptn = 0; ptn < npattern; ptn++)
        std::copy(aln->site_state_freq[ptn], aln->site_state_freq[ptn] + nstates, &pattern_freqs[ptn * nstates]);
    write_site_state_freq(file_name, aln, pattern_freqs.data());
}

// The last parameter is unnamed and has no effect: the option value passed by printMiscInfo merely
// decides whether this is called.
void printAncestralSequences(const char *out_prefix, PhyloTree *tree, int) {
    const bool partitioned = tree->isSuperTree();
    std::string prefix = out_prefix;
    std::string name = prefix + ".state";
    Alignment *aln = tree->aln;
    write_output_file(name, [&](std::ostream &out) {
        out << std::fixed << std::setprecision(5);
        out << "# Ancestral state reconstruction for all nodes in " << prefix << ".treefile" << std::endl
            << "# This file can be read in MS Excel or in R with command:" << std::endl
            << "#   tab=read.table('" << prefix << ".state',header=TRUE)" << std::endl
            << "# Columns are tab-separated with following meaning:" << std::endl
            << "#   Node:  Node name in the tree" << std::endl;
        // a partitioned tree lists every partition's sites, numbered within the partition
        Alignment *first = partitioned ? static_cast<PhyloSuperTree *>(tree)->front()->aln : aln;
        if (partitioned)
            out << "#   Part:  Partition ID (1=" << first->name << ", etc)" << std::endl
                << "#   Site:  Site ID within partition (starting from 1 for each partition)" << std::endl;
        else
            out << "#   Site:  Alignment site ID" << std::endl;
        out
            << "#   State: Most likely state assignment" << std::endl
            << "#   p_X:   Posterior probability for state X (empirical Bayesian method)" << std::endl;
        out << (partitioned ? "Node\tPart\tSite\tState" : "Node\tSite\tState");
        // The column names are taken from the first partition's states, or from the alignment
        // itself when the tree is not partitioned.
        for (int x = 0; x < first->num_states; x++)
            out << "\tp_" << first->convertStateBackStr(static_cast<PML::StateType>(x));
        out << std::endl;

        bool orig_kernel_nonrev;
        double *ptn_ancestral_prob;
        int *ptn_ancestral_seq;
        // This call sets the three variables declared above, which are uninitialised until then.
        // They are shared by the calls for each node and handed back to endMarginalAncestralState
        // after the last node, so the order init, compute, write, end must be kept.
        tree->initMarginalAncestralState(out, orig_kernel_nonrev, ptn_ancestral_prob, ptn_ancestral_seq);
        NodeVector nodes;
        tree->getInternalNodes(nodes);
        for (Node *node : nodes) {
            PhyloNode *inner = static_cast<PhyloNode *>(node);
            // The first neighbour is taken as the parent side. dad_branch is the parent's entry
            // for this node, so it points from dad towards inner.
            PhyloNode *dad = static_cast<PhyloNode *>(inner->neighbors[0]->node);
            PhyloNeighbor *dad_branch = static_cast<PhyloNeighbor *>(dad->findNeighbor(inner));
            tree->computeMarginalAncestralState(dad_branch, dad, ptn_ancestral_prob, ptn_ancestral_seq);
            // A name that is missing or does not begin with a letter, such as a number, is
            // replaced. With 10 leaves, id 10 becomes Node1 and id 12 becomes Node3. The name must
            // be set before the rows are written, and it stays on the tree's node afterwards. The
            // cast is needed because isalpha is undefined for negative char values.
            if (inner->name.empty() || !isalpha(static_cast<unsigned char>(inner->name[0])))
                inner->name = "Node" + convertIntToString(inner->id - tree->leafNum + 1);
            tree->writeMarginalAncestralState(out, inner, ptn_ancestral_prob, ptn_ancestral_seq);
        }
        tree->endMarginalAncestralState(orig_kernel_nonrev, ptn_ancestral_prob, ptn_ancestral_seq);
    });
    std::cout << "Ancestral state probabilities printed to " << name << std::endl;
}

// ------------------------------------------------------------------ side files by option

void printSiteRates(MorvaneTree &tree, const char *file_name, bool bayes) {
    write_output_file(file_name, [&](std::ostream &out) {
        out << "# Site-specific subtitution rates determined by "
            << (bayes ? "empirical Bayesian method" : "maximum likelihood") << std::endl
            << "# This file can be read in MS Excel or in R with command:" << std::endl
            << "#   tab=read.table('" << file_name << "',header=TRUE)" << std::endl
            << "# Columns are tab-separated with following meaning:" << std::endl;
        const bool partitioned = tree.isSuperTree();
        if (partitioned)
            out << "#   Part:   Partition ID (1=" << first_partition_name(&tree) << ", etc)" << std::endl
                << "#   Site:   Site ID within partition (starting from 1 for each partition)" << std::endl;
        else
            out << "#   Site:   Alignment site ID" << std::endl;
        // The explanation, the header and writeSiteRates all depend on the same flag: the two
        // extra columns have to appear in all three or in none.
        if (bayes)
            out << "#   Rate:   Posterior mean site rate weighted by posterior probability" << std::endl
                << "#   Cat:    Category with highest posterior (0=invariable, 1=slow, etc)" << std::endl
                << "#   C_Rate: Corresponding rate of highest category" << std::endl;
        else
            out << "#   Rate:   Site rate estimated by maximum likelihood" << std::endl;
        out << (partitioned ? "Part\t" : "") << "Site\tRate";
        if (bayes)
            out << "\tCat\tC_Rate";
        out << std::endl;
        tree.writeSiteRates(out, bayes, -1);
    });
    std::cout << "Site rates printed to " << file_name << std::endl;
}

namespace {

// The partitions laid end to end in one alignment file and, with -wpi, that layout's partition
// scheme beside it in the NEXUS and the RAxML form.
void print_concatenated_alignment(Params &params, SuperAlignment &super) {
    const std::string prefix = output_prefix(params);
    const std::string file_name = prefix + ".conaln";
    // partitions of several data types stay a partitioned alignment, written (as PHYLIP only,
    // checked before the analysis) partition after partition
    Alignment *written = &super;
    std::unique_ptr<Alignment> joined;
    // A single group means all partitions share one data type, so they can be joined into one
    // plain alignment.
    if (super.groupPartitionsByDataType().size() == 1) {
        joined.reset(super.concatenateAlignments());
        written = joined.get();
    }
    written->printAlignment(static_cast<InputType>(params.aln_output_format), file_name.c_str());
    // The alignment is written before this test, so asking for the partition files alone also
    // yields the .conaln file. The NEXUS scheme is given that file's name; the RAxML one is not.
    if (!params.print_partition_info)
        return;
    super.printPartition((prefix + ".partinfo.nex").c_str(), file_name.c_str());
    super.printPartitionRaxml((prefix + ".partitions").c_str());
}

} // namespace

// Writes the tree strings as they are, one per line. The suffix is added straight to the prefix,
// so it has to bring its own dot.
void printTrees(const std::vector<std::string> &trees, Params &params, std::string suffix) {
    write_output_file(output_prefix(params) + suffix, [&](std::ostream &out) {
        for (const std::string &tree : trees)
            out << tree << std::endl;
    });
}

// Calls the writers above according to the options. pattern_lh may be null: the site and partition
// writers then compute the values themselves. It has to match the tree's current state, as it is
// written without being recomputed.
void printMiscInfo(Params &params, MorvaneTree &tree, double *pattern_lh) {
    std::string prefix = output_prefix(params);
    // Site log-likelihoods
    if (params.print_site_lh == WSL_SITE)
        printSiteLh((prefix + ".sitelh").c_str(), &tree, pattern_lh);
    else if (params.print_site_lh != WSL_NONE)
        printSiteLhCategory((prefix + ".sitelh").c_str(), &tree, static_cast<SiteLoglType>(params.print_site_lh));
    // Results of a hidden Markov model over trees
    if (tree.isHMM())
        printHMMResult(params, tree);
    // Partition log-likelihoods
    if (params.print_partition_lh && !tree.isSuperTree()) {
        outWarning("-wpl does not work with non-partition model");
        // Clearing the option skips the call below, which would fail its assertion, and lets code
        // that reads the options later see that no such file exists.
        params.print_partition_lh = false;
    }
    if (params.print_partition_lh)
        printPartitionLh((prefix + ".partlh").c_str(), &tree, pattern_lh);
    // Posterior probabilities of the categories
    if (params.print_site_prob)
        printSiteProbCategory((prefix + ".siteprob").c_str(), &tree, static_cast<SiteLoglType>(params.print_site_prob));
    // Ancestral states
    if (params.print_ancestral_sequence)
        printAncestralSequences(prefix.c_str(), &tree, params.print_ancestral_sequence);
    // Site state frequencies, unless the frequencies came from the user
    if (params.print_site_state_freq && !params.site_freq_file && !params.tree_freq_file)
        printSiteStateFreq((prefix + ".sitesf").c_str(), &tree);
    // Pattern mixtures
    if (params.print_trees_site_posterior)
        print_pattern_mixtures(params, tree);
    // Branch lengths
    if (params.print_branch_lengths)
        print_branch_length_file(params, tree);
    // Branch table
    if (params.write_branches) {
        std::string name = prefix + ".branches.csv";
        write_output_file(name, [&](std::ostream &out) { tree.writeBranches(out); });
        std::cout << "Branch lengths written to " << name << std::endl;
    }
    // Concatenated alignment and partition files: an alignment without partitions is its own
    // concatenation, so nothing is written (nor listed at the end)
    if ((params.print_conaln || params.print_partition_info) && !tree.isSuperTree()) {
        // one warning for each option given
        if (params.print_conaln)
            outWarning("-wca does not work with non-partition model");
        if (params.print_partition_info)
            outWarning("-wpi does not work with non-partition model");
        // Both options are cleared together, so the condition below is false for an unpartitioned
        // tree and its cast to SuperAlignment is not reached.
        params.print_conaln = params.print_partition_info = false;
    }
    if ((params.print_conaln || params.print_partition_info) && tree.isSuperTree())
        print_concatenated_alignment(params, static_cast<SuperAlignment &>(*tree.aln));
    // Site rates
    if (params.print_site_rate & 1)
        printSiteRates(tree, (prefix + ".rate").c_str(), true);
    // The option is a set of bits: 1 asks for the empirical Bayesian rates, 2 for the
    // maximum-likelihood rates, and 3 writes both files.
    if (params.print_site_rate & 2)
        printSiteRates(tree, (prefix + ".mlrate").c_str(), false);
    // Tree length scaling
    if (params.fixed_branch_length == 2) {
        std::string name = prefix + ".blscale";
        // The tree is given the file name rather than a stream, so here the writing is left
        // entirely to that method.
        tree.printTreeLengthScaling(name.c_str());
        std::cout << "Scaled tree length and model parameters printed to " << name << std::endl;
    }
}

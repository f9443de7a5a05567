// Concordance factors of the inner branches: gene concordance (how many of a set of gene trees
// hold a branch or one of its two NNI alternatives) and site concordance (how many sites of
// random quartets around it support it, from the observed states or from states drawn from
// likelihoods).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <unordered_map>

#include "alignment/superalignment.h"
#include "model/modelsubst.h"
#include "tree/assessment/concordancefiles.h"
#include "tree/concordancesettings.h"
#include "tree/plain/mtreeset.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/phylotree.h"
#include "utils/alignedalloc.h"
#include "utils/random.h"
#include "utils/tools.h"
#include "tree/plain/hashsplitset.h"
#include "tree/plain/splitgraph.h"

namespace {

// Rounds to two decimals by scaling to 10000 first: 1 of 3 gives 3333 and then 33.33. total must
// not be 0.
double percent(int count, int total) { return std::round(static_cast<double>(count) / total * 10000.0) / 100.0; }

// Appends the concordance value to a node's name, as the branch label the writers print;
// extended, a FigTree attribute.
void append_label(Node *node, const std::string &value, const std::string &key, bool extended) {
    // A name that already ends in a bracket is reopened, so that the node keeps a single
    // annotation: A[&CF=50] with sCF 40 added becomes A[&CF=50,!sCF=40]. In the plain form 95
    // becomes 95/40.
    if (extended) {
        if (!node->name.empty() && node->name.back() == ']') {
            node->name.pop_back();
            node->name += ",!" + key + "=" + value + "]";
        } else {
            node->name += "[&" + key + "=" + value + "]";
        }
    } else {
        if (!node->name.empty())
            node->name += "/";
        node->name += value;
    }
}

// The reference tree must be bifurcating: the four subtrees around a branch are its quartet.
void require_bifurcating(MTree &tree) {
    NodeVector nodes;
    tree.getInternalNodes(nodes);
    // Between two nodes of degree 3 a branch has exactly two subtrees on either side, which the
    // blocks of four in computeGeneConcordance rely on.
    for (Node *node : nodes)
        if (node->degree() != 3)
            outError("Concordance factors need a bifurcating tree, but node " +
                     (node->name.empty() ? convertIntToString(node->id) : node->name) + " has " +
                     convertIntToString(node->degree()) + " neighbours");
}

} // namespace

// Counts for each inner branch the gene trees that can resolve it (gN) and, among them, those that
// hold the branch or one of its NNI alternatives. Each gene tree is reduced to a hash of its
// splits; the three candidate splits of a branch are cut down to the gene tree's taxa and looked
// up there. The percentages become branch attributes, and the concordance factor is also appended
// to the node name.
void PhyloTree::computeGeneConcordance(MTreeSet &trees, std::map<std::string, std::string> &legend,
                                       const ConcordanceSettings &settings) {
    std::vector<std::string> names;
    getTaxaName(names);
    std::unordered_map<std::string, int> id_of;
    for (size_t i = 0; i < names.size(); i++)
        id_of[names[i]] = static_cast<int>(i);
    require_bifurcating(*this);
    std::vector<Split *> subtrees;
    BranchVector branches;
    // subtrees holds four taxon sets per branch, which are deleted at the end of this method. Sets
    // 4i and 4i + 1 lie on one side of branch i, 4i + 2 and 4i + 3 on the other.
    extractQuadSubtrees(subtrees, branches, root->neighbors[0]->node);
    const size_t nbranch = branches.size();
    std::vector<int> gN(nbranch, 0), found[3] = {std::vector<int>(nbranch, 0), std::vector<int>(nbranch, 0),
                                                  std::vector<int>(nbranch, 0)};
    const char *stems[3] = {"gC", "gD1", "gD2"};
    for (size_t k = 0; k < trees.size(); k++) {
        MTree *gene = trees[k];
        std::vector<std::string> gene_names;
        gene->getTaxaName(gene_names);
        Split mask(leafNum);
        for (const std::string &name : gene_names) {
            auto it = id_of.find(name);
            if (it == id_of.end()) {
                if (name == ROOT_NAME) {
                    std::cout << "WARNING : By default, trees without a multifurcation at the root are treated as rooted."
                              << std::endl;
                    std::cout << "          You may need to change your tree structure." << std::endl;
                }
                outError("Taxon not found in full tree: ", name);
            }
            mask.addTaxon(it->second);
        }
        // The leaves are renumbered without gaps in the order of the full tree's ids, so that the
        // gene tree's splits use the same numbering as the sub-splits cut out by mask. With ids 0,
        // 2 and 4 present, the leaves get 0, 1 and 2.
        int next_id = 0;
        for (int id = 0; id < static_cast<int>(leafNum); id++)
            if (mask.containTaxon(id)) {
                Node *leaf = gene->findLeafName(names[id]);
                ASSERT(leaf);
                leaf->id = next_id++;
            }
        // mask holds a repeated name only once, so a duplicate leaves next_id below the leaf
        // count.
        if (next_id != static_cast<int>(gene->leafNum))
            outError("Gene tree " + convertIntToString(static_cast<int>(k) + 1) + " names a taxon more than once");
        SplitGraph gene_splits;
        gene->convertSplits(gene_splits);
        SplitIntMap gene_map;
        for (Split *split : gene_splits)
            gene_map.insertSplit(split, 1);
        for (size_t i = 0; i < nbranch; i++) {
            Neighbor *record = branches[i].second->findNeighbor(branches[i].first);
            bool decisive = true;
            // A gene tree is decisive for the branch when it has at least one taxon in each of the
            // four subtrees. Otherwise it cannot tell the branch from its alternatives and does
            // not enter gN.
            for (int q = 0; q < 4; q++)
                decisive = decisive && mask.overlap(*subtrees[4 * i + q]);
            const std::string tree_number = convertIntToString(static_cast<int>(k) + 1);
            if (!decisive) {
                if (settings.site_concordance_partition)
                    for (const char *stem : stems)
                        record->putAttr(stem + tree_number, "NA");
                continue;
            }
            gN[i]++;
            for (int j = 0; j < 3; j++) {
                // Joining the first subtree with the second gives the branch itself; joining it
                // with the third or the fourth gives an NNI alternative.
                Split united(*subtrees[4 * i]);
                united += *subtrees[4 * i + 1 + j];
                Split *sub = united.extractSubSplit(mask);
                // A split and its complement mean the same branch, so sub is brought to a fixed
                // orientation before the lookup; without this, a split that is present could be
                // missed.
                if (sub->shouldInvert())
                    sub->invert();
                const bool present = gene_map.findSplit(sub) != nullptr;
                delete sub;
                // With taxa in all four subtrees the three splits exclude one another, so a gene
                // tree raises at most one of the three counters and the remainder computed below
                // cannot be negative.
                if (present)
                    found[j][i]++;
                if (settings.site_concordance_partition)
                    record->putAttr(stems[j] + tree_number, present ? 1 : 0);
            }
        }
    }
    for (size_t i = 0; i < nbranch; i++) {
        // A branch without decisive trees gets no percentages and no label, which avoids a
        // division by zero; the statistics table then shows NA.
        if (gN[i] == 0)
            continue;
        Neighbor *record = branches[i].second->findNeighbor(branches[i].first);
        // The last count is what remains of the decisive trees: with gN 10 and counts 6, 1 and 1
        // it is 2, and the shares are 60, 10, 10 and 20 percent.
        const int counts[4] = {found[0][i], found[1][i], found[2][i], gN[i] - found[0][i] - found[1][i] - found[2][i]};
        const char *keys[4] = {"gCF", "gDF1", "gDF2", "gDFP"};
        std::ostringstream joined, joined_counts;
        for (int q = 0; q < 4; q++) {
            const double value = percent(counts[q], gN[i]);
            record->putAttr(keys[q], value);
            record->putAttr(std::string(keys[q]) + "_N", counts[q]);
            joined << (q ? "/" : "") << value;
            joined_counts << (q ? "/" : "") << counts[q];
        }
        record->putAttr("gN", gN[i]);
        record->putAttr("gCF/gDF1/gDF2/gDFP", joined.str());
        record->putAttr("gCF_N/gDF1_N/gDF2_N/gDFP_N", joined_counts.str());
        std::ostringstream label;
        label.precision(3);
        // The label is computed from the counts again and printed with three significant digits,
        // so 2 of 3 shows as 66.7 while gCF holds 66.67.
        label << static_cast<double>(found[0][i]) / gN[i] * 100;
        if (verbose_mode >= VB_MED)
            label << "%" << gN[i];
        append_label(branches[i].second, label.str(), "CF", settings.newick_extended_format);
    }
    for (Split *split : subtrees)
        delete split;
    const std::pair<const char *, const char *> entries[] = {
        {"gCF", "Gene concordance factor (=gCF_N/gN %)"},
        {"gDF1", "Gene discordance factor for NNI-1 branch (=gDF1_N/gN %)"},
        {"gDF2", "Gene discordance factor for NNI-2 branch (=gDF2_N/gN %)"},
        {"gDFP", "Gene discordance factor due to polyphyly (=gDFP_N/gN %)"},
        {"gN", "Number of trees decisive for the branch"},
        {"gCF_N", "Number of trees concordant with the branch"},
        {"gDF1_N", "Number of trees concordant with NNI-1 branch"},
        {"gDF2_N", "Number of trees concordant with NNI-2 branch"},
        {"gDFP_N", "Number of trees decisive but discordant due to polyphyly"},
        {"*NOTE*", "(gCF+gDF1+gDF2+gDFP) = 100% and (gCF_N+gDF1_N+gDF2_N+gDFP_N) = gN"},
    };
    // insert keeps an entry that is already there, so a description the caller has put under the
    // same key stays.
    for (const auto &entry : entries)
        legend.insert({entry.first, entry.second});
    if (settings.print_df1_trees) {
        legend.insert({"treeDF1", "Newick tree for gDF1"});
        legend.insert({"treeDF2", "Newick tree for gDF2"});
    }
}

void PhyloTree::computeQuartetConcordance(MTreeSet &) {
    outError("Quartet concordance factor (--qic) is not working yet");
}

// ---------------------------------------------------------------- site concordance

namespace {

// The taxon ids of every subtree hanging off node, except the one towards `except`; false
// when the tree is rooted and one of them is the root leaf (the branch is then skipped).
bool subtree_taxa(PhyloTree &tree, Node *node, Node *except, std::vector<IntVector> &taxa) {
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == except)
            continue;
        if (tree.rooted && nei->node == tree.root)
            return false;
        taxa.emplace_back();
        tree.getTaxaID(taxa.back(), nei->node, node);
    }
    if (tree.rooted) {
        // The root leaf has the last leaf id and no sequence, so it is taken out of the lists
        // before a quartet can draw it. This empties no list, since a subtree made of the root
        // leaf alone has already returned false.
        const int root_id = static_cast<int>(tree.leafNum) - 1;
        for (IntVector &ids : taxa)
            ids.erase(std::remove(ids.begin(), ids.end(), root_id), ids.end());
    }
    return true;
}

// Two different subtrees of one side: the only two, or two drawn at random.
void draw_pair(size_t nsubtree, int &first, int &second, GeneratorStream *rstream) {
    // Redrawing until the two numbers differ needs at least two subtrees, which the callers
    // assert. With exactly two, no random number is used.
    if (nsubtree > 2) {
        first = random_int(static_cast<int>(nsubtree), rstream);
        do
            second = random_int(static_cast<int>(nsubtree), rstream);
        while (second == first);
    } else {
        first = 0;
        second = 1;
    }
}

// A partition with taxa in fewer than two subtrees of a side cannot resolve the branch.
bool partition_decisive(SuperAlignment &super, size_t part, const std::vector<IntVector> &side) {
    // A subtree counts once however many of its taxa the partition has, as the search stops at the
    // first one found. A negative taxa_index means that the taxon is absent from the partition.
    int holding = 0;
    for (const IntVector &ids : side)
        for (int id : ids)
            if (super.taxa_index[id][part] >= 0) {
                holding++;
                break;
            }
    return holding >= 2;
}

// The branch's site factors from the sums over its quartets.
void store_site_factors(Neighbor *record, const double fraction_sum[3], const int64_t count_sum[3],
                        int64_t site_total, int nquartets) {
    // The factors average the shares of the quartets and do not divide the summed counts. Two
    // quartets with 5 of 10 and 10 of 40 sites have shares 0.5 and 0.25 and give sCF 37.5, with
    // sCF_N 7.5 and sN 25. nquartets must be above 0.
    const double q = nquartets;
    double factor[3], factor_n[3];
    for (int j = 0; j < 3; j++) {
        factor[j] = std::round(fraction_sum[j] / q * 10000.0) / 100.0;
        factor_n[j] = std::round(count_sum[j] / q * 100.0) / 100.0;
    }
    record->putAttr("sCF", factor[0]);
    record->putAttr("sN", site_total / q);
    record->putAttr("sDF1", factor[1]);
    record->putAttr("sDF2", factor[2]);
    record->putAttr("sCF_N", factor_n[0]);
    record->putAttr("sDF1_N", factor_n[1]);
    record->putAttr("sDF2_N", factor_n[2]);
    std::ostringstream joined, joined_n;
    joined << factor[0] << "/" << factor[1] << "/" << factor[2];
    joined_n << factor_n[0] << "/" << factor_n[1] << "/" << factor_n[2];
    record->putAttr("sCF/sDF1/sDF2", joined.str());
    record->putAttr("sCF_N/sDF1_N/sDF2_N", joined_n.str());
}

// One quartet's three counts into the branch's sums.
void add_quartet(const int64_t support[3], double fraction_sum[3], int64_t count_sum[3], int64_t &site_total) {
    const int64_t n = support[0] + support[1] + support[2];
    site_total += n;
    // A quartet that resolves no site adds nothing here, yet it still counts in the divisor of
    // store_site_factors.
    if (n > 0)
        for (int j = 0; j < 3; j++) {
            fraction_sum[j] += static_cast<double>(support[j]) / n;
            count_sum[j] += support[j];
        }
}

} // namespace

// Estimates the factors of one branch from nquartets random quartets, each with two taxa from
// different subtrees on either side, by counting the sites that support each of the three
// resolutions. A branch that subtree_taxa rejects returns without attributes, from which the
// whole-tree overload sees that there is no label to add.
void PhyloTree::computeSiteConcordance(Branch &branch, int nquartets, GeneratorStream *rstream,
                                       const ConcordanceSettings &settings) {
    std::vector<IntVector> left_taxa, right_taxa;
    if (!subtree_taxa(*this, branch.first, branch.second, left_taxa) ||
        !subtree_taxa(*this, branch.second, branch.first, right_taxa))
        return;
    ASSERT(left_taxa.size() >= 2 && right_taxa.size() >= 2);
    std::vector<int64_t> support(3, 0);
    if (settings.site_concordance_partition && aln->isSuperAlignment()) {
        SuperAlignment &super = *static_cast<SuperAlignment *>(aln);
        // Entries 0 to 2 of support belong to the present quartet, and partition p, counted from
        // 0, has the three entries from 3 + 3p on. A value of -1 marks a partition that cannot
        // resolve the branch and is written as NA at the end.
        support.resize(3 + 3 * super.partitions.size(), 0);
        for (size_t part = 0; part < super.partitions.size(); part++)
            if (!partition_decisive(super, part, left_taxa) || !partition_decisive(super, part, right_taxa))
                for (size_t j = 0; j < 3; j++)
                    support[3 * part + 3 + j] = -1;
    }
    Neighbor *record = branch.second->findNeighbor(branch.first);
    double fraction_sum[3] = {0.0, 0.0, 0.0};
    int64_t count_sum[3] = {0, 0, 0}, site_total = 0;
    IntVector quartet(4);
    for (int i = 0; i < nquartets; i++) {
        int a, b, c, d;
        draw_pair(left_taxa.size(), a, b, rstream);
        draw_pair(right_taxa.size(), c, d, rstream);
        const IntVector *chosen[4] = {&left_taxa[a], &left_taxa[b], &right_taxa[c], &right_taxa[d]};
        for (int q = 0; q < 4; q++)
            quartet[q] = (*chosen[q])[random_int(static_cast<int>(chosen[q]->size()), rstream)];
        // Only the quartet's own three entries start afresh; those of the partitions keep adding
        // up over the quartets and are averaged at the end.
        support[0] = support[1] = support[2] = 0;
        aln->computeQuartetSupports(quartet, support);
        add_quartet(support.data(), fraction_sum, count_sum, site_total);
        const int64_t n = support[0] + support[1] + support[2];
        if (settings.print_cf_quartets) {
            std::ostringstream row;
            for (int q = 0; q < 4; q++)
                row << quartet[q] + 1 << "\t";
            for (int j = 0; j < 3; j++) {
                // a quartet that no site resolves has no shares
                if (n > 0)
                    row << static_cast<double>(support[j]) / n;
                else
                    row << "NA";
                row << "\t" << support[j] << "\t";
            }
            row << n;
            record->putAttr("q" + convertIntToString(i), row.str());
        }
    }
    store_site_factors(record, fraction_sum, count_sum, site_total, nquartets);
    const double q = nquartets;
    const char *stems[3] = {"sC", "sD1", "sD2"};
    for (size_t k = 3; k < support.size(); k++) {
        // k / 3 numbers the partitions from 1 and k % 3 picks the resolution: entry 7 is sD1 of
        // partition 2, stored under sD12.
        const std::string key = stems[k % 3] + convertIntToString(static_cast<int>(k / 3));
        if (support[k] < 0)
            record->putAttr(key, "NA");
        else
            record->putAttr(key, support[k] / q);
    }
}

// Type 0 counts the observed states, while other types draw states from likelihoods. After each
// branch the sCF is appended to the name of its second node, so a caller that needs the earlier
// names must save them first, as computeAllAncestralSiteConcordance does.
void PhyloTree::computeSiteConcordance(std::map<std::string, std::string> &legend,
                                       const ConcordanceSettings &settings) {
    // the likelihood modes work on the non-reversible kernels, whose partial likelihoods hold
    // the per-state likelihoods of the data below each direction
    bool orig_kernel_nonrev = false;
    double *marginal_prob = nullptr;
    int *marginal_state = nullptr;
    if (settings.site_concordance_type) {
        // This set-up and endMarginalAncestralState after the loop form a pair: the two arrays and
        // the former kernel setting pass from one to the other, so the code between them must not
        // return early.
        initMarginalAncestralState(std::cout, orig_kernel_nonrev, marginal_prob, marginal_state);
        if (verbose_mode > VB_MIN) {
            std::cout << "Node\tSite\tState";
            for (int x = 0; x < static_cast<int>(aln->num_states); x++)
                std::cout << "\tp_" << aln->convertStateBackStr(static_cast<PML::StateType>(x));
            std::cout << std::endl;
        }
        if (num_threads > 1)
            outWarning("--scfl works but does not yet support multi-threading");
    }
    BranchVector branches;
    getInnerBranches(branches);
    for (auto &inner : branches) {
        Branch branch(static_cast<PhyloNode *>(inner.first), static_cast<PhyloNode *>(inner.second));
        if (settings.site_concordance_type)
            computeAncestralSiteConcordance(branch, settings.site_concordance, randstream, settings);
        else
            computeSiteConcordance(branch, settings.site_concordance, randstream, settings);
        std::string value;
        if (!branch.second->findNeighbor(branch.first)->getAttr("sCF", value))
            continue;
        std::ostringstream label;
        label.precision(3);
        label << std::stod(value);
        append_label(branch.second, label.str(), "sCF", settings.newick_extended_format);
    }
    if (settings.site_concordance_type)
        endMarginalAncestralState(orig_kernel_nonrev, marginal_prob, marginal_state);
    const std::string n = convertIntToString(settings.site_concordance);
    const std::pair<std::string, std::string> entries[] = {
        {"sCF", "Site concordance factor averaged over " + n + " quartets (=sCF_N/sN %)"},
        {"sN", "Number of informative sites averaged over " + n + " quartets"},
        {"sDF1", "Site discordance factor for alternative quartet 1 (=sDF1_N/sN %)"},
        {"sDF2", "Site discordance factor for alternative quartet 2 (=sDF2_N/sN %)"},
        {"sCF_N", "sCF in absolute number of sites"},
        {"sDF1_N", "sDF1 in absolute number of sites"},
        {"sDF2_N", "sDF2 in absolute number of sites"},
    };
    for (const auto &entry : entries)
        legend.insert(entry);
}

// ---------------------------------------------------------------- likelihood-based site concordance

double *PhyloTree::newAncestralProb() { return aligned_alloc<double>(getAlnNPattern() * model->num_states); }

// Gives every pattern a row of state probabilities at the node below dad_branch, from the data of
// that subtree alone, together with the most probable state. state_prob needs room for patterns x
// states, as newAncestralProb allocates it. The likelihoods of an inner node are summed over the
// categories before each row is scaled to 1.
void PhyloTree::computeSubtreeAncestralState(PhyloNeighbor *dad_branch, PhyloNode *dad, double *state_prob,
                                             int *state, bool unknown_without_information) {
    computeLikelihoodBranch(dad_branch, dad, true);
    const size_t nstates = model->num_states, nptn = getAlnNPattern();
    const size_t ncat = getNumLikelihoodClasses();
    // Without vector lanes the block formula below still holds, with one pattern per block.
    const size_t V = vector_size > 0 ? vector_size : 1;
    std::fill(state_prob, state_prob + nptn * nstates, 0.0);
    Node *node = dad_branch->node;
    if (node->isLeaf()) {
        // the tip table of the non-reversible kernels: one row of likelihoods per state code
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            // The root leaf of a rooted tree has no row in the alignment, so its id must not index
            // a pattern.
            const int code = rooted && node == root ? aln->STATE_UNKNOWN : aln->at(ptn)[node->id];
            std::copy(tip_state_lh + static_cast<size_t>(code) * nstates,
                      tip_state_lh + static_cast<size_t>(code + 1) * nstates, state_prob + ptn * nstates);
        }
    } else {
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            // blocks of V patterns: category, then state, then the pattern's lane
            const double *block = dad_branch->partial_lh + (ptn / V) * V * ncat * nstates;
            // With V = 4, 2 categories and 4 states, pattern 6 is lane 2 of the block that starts
            // at 32, and its category 1, state 3 lies at 7 x 4 + 2 = 30 within that block.
            const size_t lane = ptn % V;
            for (size_t c = 0; c < ncat; c++)
                for (size_t x = 0; x < nstates; x++)
                    state_prob[ptn * nstates + x] += block[(c * nstates + x) * V + lane];
        }
    }
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        double *row = state_prob + ptn * nstates;
        size_t best = 0;
        double sum = 0.0;
        for (size_t x = 0; x < nstates; x++) {
            if (row[x] > row[best])
                best = x;
            sum += row[x];
        }
        // a subtree whose likelihoods sum above 1 holds no information at the pattern (gaps)
        state[ptn] = unknown_without_information && sum > 1.0 ? aln->STATE_UNKNOWN : static_cast<int>(best);
        // The rows become probabilities for draw_state; a factor common to a whole row cancels
        // here.
        const double scale = 1.0 / sum;
        for (size_t x = 0; x < nstates; x++)
            row[x] *= scale;
    }
}

namespace {

// A state drawn from a row of probabilities: the first whose running sum exceeds a uniform
// draw, the last when none does.
int draw_state(const double *row, int nstates) {
    // For the row 0.1, 0.2, 0.3, 0.4 and a draw of 0.35 the running sums are 0.1, 0.3 and 0.6, so
    // state 2 is returned.
    const double u = random_double();
    double sum = 0.0;
    for (int x = 0; x < nstates; x++) {
        sum += row[x];
        if (sum > u)
            return x;
    }
    // Rounding can leave the total just under 1, so a draw close to 1 may reach this line.
    return nstates - 1;
}

} // namespace

// The likelihood counterpart of computeSiteConcordance for one branch. It first prepares state
// probabilities for every subtree around the branch; then, for each quartet of subtrees, it draws
// one state per subtree and pattern and counts the resolutions. The quartets reuse the same
// arrays, so repeated subtrees still differ in the states drawn.
void PhyloTree::computeAncestralSiteConcordance(Branch &branch, int nquartets, GeneratorStream *rstream,
                                                const ConcordanceSettings &settings) {
    const size_t nptn = getAlnNPattern();
    std::vector<double *> first_ancestral_prob, second_ancestral_prob;
    std::vector<int *> first_ancestral_state, second_ancestral_state;
    // Both ways out of the method go through release, which matches each array with its
    // allocation: free for the probabilities, delete[] for the states.
    auto release = [&]() {
        for (auto *list : {&first_ancestral_prob, &second_ancestral_prob})
            for (double *prob : *list)
                free(prob);
        for (auto *list : {&first_ancestral_state, &second_ancestral_state})
            for (int *state : *list)
                delete[] state;
    };
    // the state probabilities of every subtree hanging off node, except the one towards other
    auto side = [&](PhyloNode *node, PhyloNode *other, std::vector<double *> &probs, std::vector<int *> &states) {
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == other)
                continue;
            if (rooted && nei->node == root)
                return false;
            double *prob = newAncestralProb();
            int *state = new int[nptn];
            // The arrays are registered before they are filled, so release also finds them when a
            // later subtree makes side return false.
            probs.push_back(prob);
            states.push_back(state);
            PhyloNeighbor *into = static_cast<PhyloNeighbor *>(nei);
            // Type 1 takes the marginal ancestral states, the other types the likelihoods of the
            // subtree alone; of these, only type 2 lets patterns without information be marked
            // unknown.
            if (settings.site_concordance_type == 1)
                computeMarginalAncestralState(into, node, prob, state);
            else
                computeSubtreeAncestralState(into, node, prob, state, settings.site_concordance_type == 2);
            if (verbose_mode > VB_MIN)
                writeMarginalAncestralState(std::cout, static_cast<PhyloNode *>(nei->node), prob, state);
        }
        return true;
    };
    if (!side(branch.first, branch.second, first_ancestral_prob, first_ancestral_state) ||
        !side(branch.second, branch.first, second_ancestral_prob, second_ancestral_state)) {
        release();
        return;
    }
    ASSERT(first_ancestral_prob.size() >= 2 && second_ancestral_prob.size() >= 2);
    Neighbor *record = branch.second->findNeighbor(branch.first);
    // the pattern blocks of the arrays: the alignment's, or each partition's in turn
    struct Block {
        Alignment *aln;
        int nstates;
    };
    // A supertree's arrays hold its partitions one after another, each with its own number of
    // states, so the same loop over blocks serves both kinds of tree.
    std::vector<Block> blocks;
    if (isSuperTree())
        for (PhyloTree *part : *static_cast<PhyloSuperTree *>(this))
            blocks.push_back({part->aln, static_cast<int>(part->getModel()->num_states)});
    else
        blocks.push_back({aln, static_cast<int>(model->num_states)});
    double fraction_sum[3] = {0.0, 0.0, 0.0};
    int64_t count_sum[3] = {0, 0, 0}, site_total = 0;
    for (int i = 0; i < nquartets; i++) {
        int a, b, c, d;
        draw_pair(first_ancestral_prob.size(), a, b, rstream);
        draw_pair(second_ancestral_prob.size(), c, d, rstream);
        const double *prob[4] = {first_ancestral_prob[a], first_ancestral_prob[b], second_ancestral_prob[c],
                                 second_ancestral_prob[d]};
        const int *state[4] = {first_ancestral_state[a], first_ancestral_state[b], second_ancestral_state[c],
                               second_ancestral_state[d]};
        int64_t support[3] = {0, 0, 0};
        size_t prob_offset = 0, state_offset = 0;
        for (const Block &block : blocks) {
            const int nstates = block.nstates;
            const size_t npattern = block.aln->getNPattern();
            for (size_t ptn = 0; ptn < npattern; ptn++) {
                // The state arrays have one entry per pattern, the probabilities nstates. If the
                // first partition has 100 patterns of 4 states and the second has 20 states,
                // pattern 5 of the second is at 105 among the states and at 400 + 5 x 20 = 500
                // among the probabilities.
                const size_t at = state_offset + ptn;
                // A pattern is left out when one of the four subtrees has no plain state there.
                // The state arrays serve only this test; the counts come from states drawn out of
                // the probabilities.
                if (state[0][at] >= nstates || state[1][at] >= nstates || state[2][at] >= nstates ||
                    state[3][at] >= nstates)
                    continue;
                int x[4];
                for (int q = 0; q < 4; q++)
                    x[q] = draw_state(prob[q] + prob_offset + ptn * nstates, nstates);
                // One draw stands for all sites of the pattern, so its whole frequency is added.
                const int freq = block.aln->at(ptn).frequency;
                // States A A G G support the branch, A G A G the first alternative and A G G A the
                // second. The inequality leaves out four equal states, and a pattern such as A A G
                // T fits none of the cases.
                if (x[0] == x[1] && x[2] == x[3] && x[0] != x[2])
                    support[0] += freq;
                else if (x[0] == x[2] && x[1] == x[3] && x[0] != x[1])
                    support[1] += freq;
                else if (x[0] == x[3] && x[1] == x[2] && x[0] != x[1])
                    support[2] += freq;
            }
            prob_offset += npattern * nstates;
            state_offset += npattern;
        }
        add_quartet(support, fraction_sum, count_sum, site_total);
    }
    store_site_factors(record, fraction_sum, count_sum, site_total, nquartets);
    release();
}

void PhyloTree::computeAllAncestralSiteConcordance(const ConcordanceSettings &settings) {
    BranchVector branches;
    getInnerBranches(branches);
    // The names are saved as the label attribute first, because computeSiteConcordance appends the
    // factor to them; the Label column of the table then still shows the earlier text.
    for (auto &branch : branches)
        if (!branch.second->name.empty())
            branch.second->findNeighbor(branch.first)->putAttr("label", branch.second->name);
    std::map<std::string, std::string> legend;
    std::cout << "Computing site concordance factor using likelihood..." << std::endl;
    const double start = omp_get_wtime();
    computeSiteConcordance(legend, settings);
    std::cout << omp_get_wtime() - start << " sec" << std::endl;
    writeConcordanceFiles(*this, settings.out_prefix, branches, legend,
                          "Tree with site concordance factors written to ");
}

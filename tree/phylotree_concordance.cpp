// Gene concordance factors: for every inner branch of the tree, how many of a set of gene
// trees hold it, or one of its two NNI alternatives, among the gene trees that have taxa in all
// four subtrees around it.
#include <cmath>
#include <iostream>
#include <sstream>
#include <unordered_map>

#include "tree/mtreeset.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/tools.h"
#include "zur/hashsplitset.h"
#include "zur/splitgraph.h"

namespace {

// Scores each inner branch of the reference tree by matching splits of the gene trees, and stores
// the result as attributes on the branch and as a label on a node. The reference taxa set the bit
// numbering; each gene tree is renumbered to suit, turned into a split map and queried once per
// resolution of each branch. The counts gather over all gene trees first, and only then become
// percentages. A count total of zero must be kept from the division, which the final loop does by
// skipping such branches.
double percent(int count, int total) { return std::round(static_cast<double>(count) / total * 10000.0) / 100.0; }

// Appends the concordance value to a node's name, as the branch label the writers print.
void append_label(Node *node, const std::string &value, const std::string &key) {
    if (Params::getInstance().newick_extended_format) {
        // An existing annotation block is reopened so that the node keeps a single one: "A[&x=1]"
        // with CF 50 becomes "A[&x=1,!CF=50]".
        if (!node->name.empty() && node->name.back() == ']') {
            node->name.pop_back();
            node->name += ",!" + key + "=" + value + "]";
        } else {
            node->name += "[&" + key + "=" + value + "]";
        }
    } else {
        // Earlier labels stay in front, separated by a slash: "95" with value 66.7 becomes
        // "95/66.7".
        if (!node->name.empty())
            node->name += "/";
        node->name += value;
    }
}

// The reference tree must be bifurcating: the four subtrees around a branch are its quartet.
void require_bifurcating(MTree &tree) {
    NodeVector nodes;
    tree.getInternalNodes(nodes);
    for (Node *node : nodes)
        if (node->degree() != 3)
            outError("Concordance factors need a bifurcating tree, but node " +
                     (node->name.empty() ? convertIntToString(node->id) : node->name) + " has " +
                     convertIntToString(node->degree()) + " neighbours");
}

} // namespace

// Changes its inputs: leaf ids in the gene trees are renumbered, and node names and branch
// attributes of this tree are extended.
void PhyloTree::computeGeneConcordance(MTreeSet &trees, std::map<std::string, std::string> &legend) {
    const Params &params = Params::getInstance();
    std::vector<std::string> names;
    getTaxaName(names);
    // A name's position in names is its bit in mask, so it must agree with the taxon numbering of
    // the subtree splits.
    std::unordered_map<std::string, int> id_of;
    for (size_t i = 0; i < names.size(); i++)
        id_of[names[i]] = static_cast<int>(i);
    require_bifurcating(*this);
    std::vector<Split *> subtrees;
    BranchVector branches;
    // Branch i owns the four splits at 4 * i to 4 * i + 3, which are freed at the end of this
    // method.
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
                // The iterator is dereferenced next, so this relies on outError not returning.
                outError("Taxon not found in full tree: ", name);
            }
            mask.addTaxon(it->second);
        }
        // Gene leaves get consecutive ids in reference order, matching the bits that
        // extractSubSplit keeps. Taxa with reference ids 1, 4 and 6 become 0, 1 and 2.
        int next_id = 0;
        for (int id = 0; id < static_cast<int>(leafNum); id++)
            if (mask.containTaxon(id)) {
                Node *leaf = gene->findLeafName(names[id]);
                ASSERT(leaf);
                leaf->id = next_id++;
            }
        // A repeated name sets the same bit twice, so leaves A, B, B give next_id 2 against a
        // leafNum of 3.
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
            // If one subtree has no taxon in the gene tree, the three resolutions can't be told
            // apart.
            for (int q = 0; q < 4; q++)
                decisive = decisive && mask.overlap(*subtrees[4 * i + q]);
            const std::string tree_number = convertIntToString(static_cast<int>(k) + 1);
            if (!decisive) {
                if (params.site_concordance_partition)
                    for (const char *stem : stems)
                        record->putAttr(stem + tree_number, "NA");
                continue;
            }
            gN[i]++;
            // Subtree 0 is joined with subtree 1, 2 or 3 in turn: the first union is the branch
            // itself, the others its NNI alternatives.
            for (int j = 0; j < 3; j++) {
                Split united(*subtrees[4 * i]);
                united += *subtrees[4 * i + 1 + j];
                Split *sub = united.extractSubSplit(mask);
                // A split and its complement describe the same branch, so the side is normalised
                // before the lookup.
                if (sub->shouldInvert())
                    sub->invert();
                const bool present = gene_map.findSplit(sub) != nullptr;
                delete sub;
                if (present)
                    found[j][i]++;
                if (params.site_concordance_partition)
                    record->putAttr(stems[j] + tree_number, present ? 1 : 0);
            }
        }
    }
    for (size_t i = 0; i < nbranch; i++) {
        if (gN[i] == 0)
            continue;
        Neighbor *record = branches[i].second->findNeighbor(branches[i].first);
        // The three unions conflict pairwise, so a gene tree holds at most one and the remainder
        // can't be negative. Gene trees that leave the branch unresolved also land there.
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
        // Three significant digits of the unrounded ratio: 2 of 3 trees print as 66.7, or as
        // 66.7%3 at medium verbosity, whereas the attribute holds 66.67.
        label.precision(3);
        label << static_cast<double>(found[0][i]) / gN[i] * 100;
        if (verbose_mode >= VB_MED)
            label << "%" << gN[i];
        append_label(branches[i].second, label.str(), "CF");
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
    // insert leaves a key that is already in the legend unchanged.
    for (const auto &entry : entries)
        legend.insert({entry.first, entry.second});
    if (params.print_df1_trees) {
        legend.insert({"treeDF1", "Newick tree for gDF1"});
        legend.insert({"treeDF2", "Newick tree for gDF2"});
    }
}

void PhyloTree::computeQuartetConcordance(MTreeSet &) {
    outError("Quartet concordance factor (--qic) is not working yet");
}

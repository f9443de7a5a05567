// The search tree's bridge to the embedded likelihood library: the texts it hands the library.
#ifndef MORVANE_TREE_MORVANETREE_ELL_H
#define MORVANE_TREE_MORVANETREE_ELL_H

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "phylo-yaml/statespace.h"

class Alignment;

// One partition as the library's partition text sees it: its data type and its number of
// sites (codons count as sites here; the text counts three columns for each).
struct EllPartitionSites {
    PML::SeqType seq_type;
    size_t sites;
    std::string model_name = "";
};

// Writes the library's partition text. Unpartitioned data (one entry): one line "DNA" (DNA or
// codon) or "WAG" (anything else), ", p1 = 1-" and the column count. Partitioned data: one
// line per data type present, in the order DNA (p0), codon (p1), protein (p2), listing the
// column ranges of its partitions in the concatenation of all partitions; partitions of other
// types are in no line.
void write_ell_partition_text(std::ostream &out, const std::vector<EllPartitionSites> &partitions, bool partitioned);

// The partition text of the library's likelihood mode: one line per partition, "p" and its
// number from 1 as the name, the keyword "DNA" (DNA or codon) or the partition's protein model
// when the library knows it, else "WAG". More than the library's partitions, or another data
// type, is a fatal error.
void write_ell_likelihood_partition_text(std::ostream &out, const std::vector<EllPartitionSites> &partitions);

// Whether the library can hold these data: DNA, codon or protein only.
bool ell_supports_data(const std::vector<EllPartitionSites> &partitions);

// How many library instances (one per thread, the tree's own among them) build `trees` start
// trees of taxa x columns data with `states` states on up to `threads` threads: one unless the
// trees are work enough to repay loading further instances, never more than the trees.
int ell_start_tree_instances(int threads, int trees, size_t taxa, size_t columns, int states);

// The names the library is given for an alignment's sequences: each name itself where the
// library's reader takes it whole, else a plain stand-in word unlike every name of the
// alignment; the library's tree texts get the own names back.
struct EllNames {
    explicit EllNames(Alignment &aln);
    // The PHYLIP text of aln with the stand-ins in place of the names they stand for.
    std::string phylipText(const std::string &phylip, Alignment &aln) const;
    // A tree text of the library with every stand-in replaced by its own name.
    std::string treeText(const std::string &newick) const;

    // One name per sequence, in order, as the library reads it.
    std::vector<std::string> library;
    // The own name of each stand-in.
    std::map<std::string, std::string> own_name;
    // Whether a name is too long to come back whole from the library's trees.
    bool overlong = false;
};

#endif

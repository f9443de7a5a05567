// The terrace of a partitioned analysis's final tree: the presence of each taxon in each
// partition and the tree, handed to the terrace library for counting and listing.
#ifndef MORVANE_TERRACE_TERRACETP_H
#define MORVANE_TERRACE_TERRACETP_H

#include <ostream>
#include <string>
#include <vector>

#include "terracount/lib/bitmatrix.h"
#include "terracount/lib/supertree.h"
#include "terracount/lib/types.h"

class MTree;
class SuperAlignment;

class TerraceTP {
public:
    // Throws the library's errors (unknown leaf, fewer than four taxa, no taxon in every
    // partition).
    TerraceTP(MTree &tree, SuperAlignment &alignment);

    // All bits set when the count does not fit into 64 bits.
    terraces::index getSize() const;
    terraces::index printTreesCompressed(std::ostream &out) const;
    terraces::index printTrees(std::ostream &out) const;
    void init() {}

private:
    terraces::bitmatrix presence;
    std::vector<std::string> taxon_names;
    terraces::index_map name_index;
    terraces::supertree_data data;
};

// The report's "TERRACE ANALYSIS" section; the trees go to prefix + ".terrace", which exists
// only when the listing was complete.
void write_terrace_analysis_section(std::ostream &report, MTree &tree, SuperAlignment &alignment,
                                    const std::string &prefix);

#endif

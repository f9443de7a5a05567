// Rooting of a species tree at a taxon and the subtrees it induces on each locus.
#ifndef TERRACOUNT_LIB_SUBTREE_EXTRACTION_H
#define TERRACOUNT_LIB_SUBTREE_EXTRACTION_H

#include <utility>
#include <vector>

#include "terracount/lib/bitmatrix.h"
#include "terracount/lib/errors.h"
#include "terracount/lib/bitvector.h"
#include "terracount/lib/types.h"

namespace terraces {

// The root's right child becomes the leaf of the taxon; node numbers stay.
void reroot_at_taxon_inplace(tree &t, index taxon);

// A copy rooted on the edge above v.
tree reroot_at_node(const tree &t, index v);

heap_bitvector root_split(const tree &t, index num_leaves);

std::pair<bitmatrix, std::vector<index>> compute_node_occ(const tree &t, const bitmatrix &occ);

index induced_lca(const tree &t, const bitmatrix &node_occ, index locus);

tree subtree(const tree &t, const bitmatrix &node_occ, const std::vector<index> &leaf_counts,
             index locus);

std::vector<tree> subtrees(const tree &t, const bitmatrix &occ);

} // namespace terraces

#endif

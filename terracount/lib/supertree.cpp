/*
 * Turns a species tree and its occurrence matrix into constraints, a taxon count and a root taxon.
 * create_supertree_data needs a taxon with data in each column, roots a copy of the tree there and
 * derives the constraints from the per-locus subtrees. maximum_comprehensive_columnset picks
 * columns that one taxon covers completely.
 */
#include "terracount/lib/supertree.h"

#include "terracount/lib/errors.h"
#include "terracount/lib/subtree_extraction.h"

namespace terraces {

index find_comprehensive_taxon(const bitmatrix &occ) {
    for (index row = 0; row < occ.rows(); ++row) {
        bool all = true;
        // Stops at the first gap in a row. Without columns the first row qualifies.
        for (index col = 0; col < occ.cols() && all; ++col) {
            all = occ.get(row, col);
        }
        if (all) {
            return row;
        }
    }
    return none;
}

bitmatrix maximum_comprehensive_columnset(const bitmatrix &occ) {
    index best_row = 0;
    index best_count = 0;
    for (index row = 0; row < occ.rows(); ++row) {
        index count = 0;
        for (index col = 0; col < occ.cols(); ++col) {
            count += occ.get(row, col);
        }
        // The strict comparison keeps the first of equal rows: for 110 and 011 row 0 wins, so
        // columns 0 and 1 are kept.
        if (count > best_count) {
            best_count = count;
            best_row = row;
        }
    }
    std::vector<index> cols;
    // The test on rows prevents reading row 0 of a matrix that has none.
    for (index col = 0; col < occ.cols() && occ.rows() > 0; ++col) {
        if (occ.get(best_row, col)) {
            cols.push_back(col);
        }
    }
    return occ.get_cols(cols);
}

supertree_data create_supertree_data(const tree &t, const bitmatrix &occ) {
    index root = find_comprehensive_taxon(occ);
    index num_leaves = num_leaves_from_nodes(t.size());
    if (occ.rows() != num_leaves) {
        throw bad_input_error(bad_input_error_type::tree_bitmatrix_size_mismatch);
    }
    if (root == none) {
        throw no_usable_root_error("No comprehensive taxon found");
    }
    // Rerooting needs the leaf of the root taxon; an unnamed leaf would leave it missing.
    for (const node &v : t) {
        if (v.is_leaf() && v.taxon() == none) {
            throw bad_input_error(bad_input_error_type::tree_unnamed_leaf);
        }
    }
    tree rerooted = t;
    reroot_at_taxon_inplace(rerooted, root);
    constraints list = compute_constraints(subtrees(rerooted, occ));
    deduplicate_constraints(list);
    if (occ.rows() < 4) {
        throw bad_input_error(bad_input_error_type::nwk_too_few_taxa);
    }
    return {list, occ.rows(), root};
}

} // namespace terraces

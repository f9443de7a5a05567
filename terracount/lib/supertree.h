// The constraints of a species tree and its occurrence matrix, ready for enumeration.
#ifndef TERRACOUNT_LIB_SUPERTREE_H
#define TERRACOUNT_LIB_SUPERTREE_H

#include "terracount/lib/bitmatrix.h"
#include "terracount/lib/constraints.h"
#include "terracount/lib/types.h"

namespace terraces {

struct supertree_data {
    terraces::constraints constraints;
    index num_leaves;
    index root;
};

supertree_data create_supertree_data(const tree &t, const bitmatrix &occ);

// The lowest row present in every column, or none.
index find_comprehensive_taxon(const bitmatrix &occ);

bitmatrix maximum_comprehensive_columnset(const bitmatrix &occ);

} // namespace terraces

#endif

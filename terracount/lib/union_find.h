// Disjoint-set forest over positions 0 .. n-1, with union by rank and full path compression.
#ifndef TERRACOUNT_LIB_UNION_FIND_H
#define TERRACOUNT_LIB_UNION_FIND_H

#include <vector>

#include "terracount/lib/stack_allocator.h"
#include "terracount/lib/types.h"

namespace terraces {

class union_find {
public:
    using allocator = utils::stack_allocator<index>;

    union_find(index size, const allocator &alloc);

    index size() const { return m_parent.size(); }
    index find(index x);
    void merge(index a, index b);
    void compress();
    // Needs the compressed state: every element then points straight to its representative.
    index simple_find(index x) const;
    bool is_representative(index x) const { return m_parent[x] >= size(); }
    bool is_compressed() const { return m_compressed; }

    // One group for the true positions and one for the false ones (empty sides make none).
    static union_find make_bipartition(const std::vector<bool> &split, const allocator &alloc);

private:
    std::vector<index, allocator> m_parent;
    bool m_compressed;
};

} // namespace terraces

#endif

/*
 * Keeps the forest in one array: a value below size() is a parent, and a value from size() up
 * marks a representative whose rank is the excess. merge links by rank, and find shortens the
 * paths it follows. simple_find may be used only after compress, which a later merge undoes.
 */
#include "terracount/lib/union_find.h"

#include <cassert>

namespace terraces {

// Each element starts as its own representative with rank 0, stored as size, so the forest counts
// as compressed from the start.
union_find::union_find(index size, const allocator &alloc)
    : m_parent(size, size, alloc), m_compressed(true) {}

index union_find::find(index x) {
    assert(x < size());
    index n = size();
    index root = x;
    while (m_parent[root] < n) {
        root = m_parent[root];
    }
    // The second pass points every element on the path straight to the root found by the first.
    while (m_parent[x] < n) {
        index next = m_parent[x];
        m_parent[x] = root;
        x = next;
    }
    return root;
}

void union_find::merge(index a, index b) {
    m_compressed = false;
    index ra = find(a);
    index rb = find(b);
    if (ra == rb) {
        return;
    }
    if (m_parent[ra] < m_parent[rb]) {
        m_parent[ra] = rb;
    } else {
        // The tie must be read before rb is overwritten. With size 4, two entries of 4 tie: rb
        // becomes a child of ra, and ra rises to 5, rank 1.
        bool equal = m_parent[ra] == m_parent[rb];
        m_parent[rb] = ra;
        if (equal) {
            ++m_parent[ra];
        }
    }
}

void union_find::compress() {
    for (index i = 0; i < size(); ++i) {
        find(i);
    }
    m_compressed = true;
}

index union_find::simple_find(index x) const {
    assert(m_compressed);
    index parent = m_parent[x];
    return parent < size() ? parent : x;
}

union_find union_find::make_bipartition(const std::vector<bool> &split, const allocator &alloc) {
    union_find result(split.size(), alloc);
    index first[2] = {none, none};
    for (index i = 0; i < split.size(); ++i) {
        index side = split[i] ? 1 : 0;
        if (first[side] == none) {
            first[side] = i;
        }
        // The first element of a side is merged with itself, which changes nothing.
        result.merge(first[side], i);
    }
    result.compress();
    return result;
}

} // namespace terraces

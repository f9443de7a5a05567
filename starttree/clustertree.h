// The tree a distance builder grows while it joins rows: one leaf cluster per taxon, then one
// cluster per join, the last cluster being the root. Writes it as Newick text.
#ifndef MORVANE_STARTTREE_CLUSTERTREE_H
#define MORVANE_STARTTREE_CLUSTERTREE_H

#include <cstddef>
#include <string>
#include <vector>

namespace StartTree {

template <class T> struct Link {
    size_t clusterIndex; // child cluster
    T length;            // branch length to it
    Link(size_t index, T branchLength) : clusterIndex(index), length(branchLength) {}
};

template <class T> struct Cluster {
    size_t leafCount = 0;
    std::string name;           // taxon name of a leaf; empty for an internal cluster
    std::vector<Link<T>> links; // children in the order given; empty for a leaf
    Cluster() = default;
    explicit Cluster(const std::string &taxonName) : leafCount(1), name(taxonName) {}
};

} // namespace StartTree

// Instantiated once, in the baseline build, for every unit that uses the cluster list.
extern template class std::vector<StartTree::Cluster<float>>;
extern template class std::vector<StartTree::Cluster<double>>;

namespace StartTree {

// Indices are positions in the list and never change: clusters are only appended.
template <class T> class ClusterTree : public std::vector<Cluster<T>> {
public:
    // Appends the join of clusters a and b (links in that order); std::out_of_range when an
    // index is outside the list. The reference is valid until the next append.
    Cluster<T> &addCluster(size_t a, T lengthA, size_t b, T lengthB);
    // Writes the Newick text of the whole list to exactly this path, gzip-compressed when
    // zipped; false (with a message line on the error stream) on failure.
    bool writeTreeFile(bool zipped, const std::string &treeFilePath) const;
    // Opens the unopened stream on the path and writes the text.
    template <class S> bool writeTreeToFile(const std::string &treeFilePath, S &out) const;
};

extern template class ClusterTree<float>;
extern template class ClusterTree<double>;

} // namespace StartTree

#endif

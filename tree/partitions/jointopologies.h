// One topology over all taxa from trees over parts of them: the whole tree of a partitioned
// run given back as its partition trees, none of which needs to hold every taxon.
#ifndef MORVANE_TREE_JOINTOPOLOGIES_H
#define MORVANE_TREE_JOINTOPOLOGIES_H

#include <string>
#include <vector>

// An unrooted tree as its taxa and its branches, each branch written as the taxa on one side
// of it (the leaf branches included).
struct TopologySides {
    std::vector<std::string> taxa;
    std::vector<std::vector<std::string>> sides;
};

// A Newick tree over `taxa`, without lengths, whose restriction to the taxa of each tree of
// `trees` has that tree's topology; the empty text when the trees name a taxon outside `taxa`
// or when no such tree is found within `budget` tried placements. Taxa are placed one at a
// time on a branch that keeps every tree holding them, going back on a placement that leaves
// a later taxon no branch.
std::string join_topologies(const std::vector<TopologySides> &trees, const std::vector<std::string> &taxa,
                            long budget = 1000000);

#endif

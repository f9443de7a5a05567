// The files of a concordance analysis: the annotated tree, its NEXUS form, the tree with
// branch ids and the per-branch table of every attribute the legend names.
#ifndef MORVANE_TREE_CONCORDANCEFILES_H
#define MORVANE_TREE_CONCORDANCEFILES_H

#include <map>
#include <ostream>
#include <string>

#include "tree/plain/mtree.h"

class PhyloTree;

// The per-branch table (".cf.stat" layout): one column per legend key not starting with "*",
// "NA" where a branch lacks it.
void writeConcordanceStatistics(std::ostream &out, const std::string &name, BranchVector &branches,
                                const std::map<std::string, std::string> &legend);

// prefix + ".cf.tree", ".cf.tree.nex", ".cf.branch" and ".cf.stat", each announced on the
// console; tree_message announces the first.
void writeConcordanceFiles(PhyloTree &tree, const std::string &prefix, BranchVector &branches,
                           const std::map<std::string, std::string> &legend, const std::string &tree_message);

#endif

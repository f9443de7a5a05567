// Trees a run keeps in its checkpoint are written with taxon ids instead of names. Before a
// resumed run reads one back, it checks that the text is such a tree of its own taxa, so a
// damaged entry or one of another alignment never reaches the tree reader.
#ifndef MORVANE_TREE_TAXONIDTREE_H
#define MORVANE_TREE_TAXONIDTREE_H

#include <string>

// Whether text is one Newick tree ending in ";" whose leaves are the taxon ids 0 to taxa - 1,
// each exactly once (a rooted tree also has its root leaf, id taxa), with a finite,
// non-negative length wherever a length is written. Inner nodes may carry labels.
bool is_taxon_id_tree(const std::string &text, int taxa, bool rooted);

#endif

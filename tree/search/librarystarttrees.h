// The library's start trees made ready for the pool side by side: each Newick string (sequence
// names, no lengths) read by sequence names and given its parsimony branch lengths on a plain
// tree of its own thread, exactly as the search tree's loop does it on itself.
#ifndef MORVANE_TREE_LIBRARYSTARTTREES_H
#define MORVANE_TREE_LIBRARYSTARTTREES_H

#include <string>
#include <vector>

class MorvaneTree;
class PhyloTree;

// Whether the trees can be made ready on other trees with the strings the search tree itself
// would give (Fitch parsimony lengths from the alignment alone).
bool canPrepareLibraryTreesSideBySide(PhyloTree &search);

// The tree strings (`getTreeString`) of newicks[k] read by sequence names
// (`readTreeStringSeqName`) with every branch length set anew (`wrapperFixNegativeBranch(true)`),
// on up to `threads` trees; entry k belongs to newicks[k].
std::vector<std::string> prepareLibraryStartTrees(MorvaneTree &search, const std::vector<std::string> &newicks,
                                                  int threads);

#endif

// The driver of the sequence simulator (runKelvar is declared with the other commands).
#ifndef MORVANE_MAIN_KELVAR_H
#define MORVANE_MAIN_KELVAR_H

#include <cstdint>
#include <string>
#include <vector>

class Kelvarulator;
class Node;

// Simulates one alignment with the given simulator, or with the rate-heterogeneity or mixture
// variant built from it for this one alignment. An empty output name keeps the sequences in
// the tree.
void generatePartitionAlignmentFromSingleSimulator(Kelvarulator *&simulator, std::vector<uint16_t> &root,
                                                   const std::string &output_filepath);

// Name of the unrooted copy of a tree file: the file name cut after its last dot (dropped
// when it has none), followed by "unrooted.treefile"; the directory is kept.
std::string unrootedTreeFileName(const std::string &tree_file);
// Writes the simulator's tree, unrooted when it was rooted, beside the input tree file.
void unrootTree(Kelvarulator *simulator);
// Names every unnamed internal node below node (away from dad) by its id.
void updateInternalNodeName(Node *node, Node *dad);
// Writes the tree with internal node names to the output name + ".full.treefile".
void outputTreeWithInternalNames(Kelvarulator *simulator);

#endif

// A tree built from the NCBI taxonomy dumps: the nodes dump gives the topology (one taxon
// per line with its parent and rank), the names dump the taxon names. The tree is rooted at
// a chosen taxon; the node of that taxon's parent is handed back as the root's dad.
#ifndef MORVANE_TREE_NCBITREE_H
#define MORVANE_TREE_NCBITREE_H

#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

#include "tree/plain/mtree.h"

class NCBITree : public MTree {
public:
    NCBITree();
    ~NCBITree() override;

    // Reads the nodes dump file and builds the subtree below root_id; returns the dad node.
    // taxon_rank (cut the tree at this rank) and ignore_rank (zero-length branches above the
    // taxa of this rank) may be null. Errors are fatal.
    Node *readNCBITree(const char *infile, int root_id, const char *taxon_rank, const char *ignore_rank);
    // As above from a stream; errors are thrown as message texts (const char *).
    Node *readNCBITree(std::istream &in, int root_id, const char *taxon_rank, const char *ignore_rank);

    // Names the nodes from the names dump, using the lines of the given name class.
    void readNCBINames(const char *infile, const char *name_class = "scientific name");
    void readNCBINames(std::istream &in, const char *name_class = "scientific name");

    // Turns every node of the given rank below node into a leaf; returns the nodes deleted.
    int pruneTaxa(std::unordered_map<int, std::string> &ranks, const char *rank, Node *node, Node *dad);
    // Deletes the subtree at node away from dad (node null: the root) and clears the slots of
    // the deleted nodes; returns the number of nodes deleted.
    int freeNode(Node *node = nullptr, Node *dad = nullptr);
    // Adds the subtree's nodes, leaves and branches to the tree's counts.
    void countNodeNum(Node *node, Node *dad);
    // Removes every internal node of exactly two neighbours, joining its two branches into one
    // whose length is the sum of theirs.
    void pruneBridgeNodes(Node *node, Node *dad);

    // Rank of each taxon read, by taxon id. Taxa are kept by id rather than in lists indexed
    // by id, so that storage follows the number of taxa read, not the largest id.
    std::unordered_map<int, std::string> nodeRanks;
    // Node of each taxon read, by taxon id (no entry for ids not read or pruned).
    std::unordered_map<int, Node *> nodes;
};

#endif

// Trees of the stand generator: unrooted trees whose branch records carry the links that map a
// branch of one tree onto a branch of another, with look-ups of leaves by name and of branch
// ends by branch id.
#ifndef MORVANE_TERRACE_TERRACETREE_H
#define MORVANE_TERRACE_TERRACETREE_H

#include <istream>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "tree/plain/mtree.h"
#include "tree/plain/node.h"

class TerraceNeighbor : public Neighbor {
public:
    TerraceNeighbor(Node *anode, double alength) : Neighbor(anode, alength) {}
    TerraceNeighbor(Node *anode, double alength, int aid) : Neighbor(anode, alength, aid) {}
    ~TerraceNeighbor() override;

    // On a mapped tree: one entry per target tree (empty where nothing maps). On a target
    // tree: the records mapped onto this one (back links).
    std::vector<TerraceNeighbor *> link_neighbors;
    // On an induced locus tree: the records of the complete locus tree mapped onto this one.
    std::vector<TerraceNeighbor *> link_neighbors_lowtop_back;
    std::vector<Node *> taxa_to_insert;

    // Empties the three lists; the records they name belong to other nodes.
    void delete_ptr_members();
    void printInfo(Node *dad);
};

class TerraceNode : public Node {
public:
    TerraceNode() : Node() {}
    explicit TerraceNode(int aid) : Node(aid) {}
    TerraceNode(int aid, int aname) : Node(aid, aname) {}
    TerraceNode(int aid, const char *aname) : Node(aid, aname) {}
    ~TerraceNode() override;

    void deleteNode() override;
    void addNeighbor(Node *node, double length, int id = -1) override;
    using Node::addNeighbor;
    void init() {}

    // Both records of each branch below this node that has no image yet in the locus tree
    // being linked: the child end's record (up) and the parent end's (down).
    std::vector<TerraceNeighbor *> empty_br_up_nei;
    std::vector<TerraceNeighbor *> empty_br_down_nei;
};

class TerraceTree : public MTree {
public:
    TerraceTree() = default;
    TerraceTree(TerraceTree &tree);
    ~TerraceTree() override;

    Node *newNode(int node_id = -1, const char *node_name = nullptr) override;
    Node *newNode(int node_id, int node_name) override;
    void readTree(std::istream &in, bool &is_rooted) override;
    virtual void readTree(const char *infile, bool &is_rooted);
    using MTree::readTree;

    std::unordered_map<std::string, Node *> leafNodes;
    std::unordered_map<int, NodeVector> brNodes;

    void fillLeafNodes();
    void fillbrNodes();

    // Inserts a leaf on the branch (node1, node2), or as first or second leaf without nodes.
    Node *insertNewTaxon(const std::string &name, Node *node1, Node *node2, bool update_leafNodes,
                         bool update_brNodes);
    void remove_taxon(const std::string &name, bool update_leafNodes, bool update_brNodes);

    // This tree becomes the source restricted to the named taxa (all must be leaves of it).
    void copyTree_byTaxonNames(MTree *tree, const std::vector<std::string> &names);

    void print_terrace_tree(bool draw, std::ostream &out);

    void cleanAllLinkINFO(bool clean_induced_part, Node *node = nullptr, Node *dad = nullptr);
};

// Newick without lengths, children sorted by smallest leaf id, written from the root leaf.
std::string getTreeTopologyString(MTree *tree);

// Two trees agree when their topologies, read back against the first tree's taxa, are at
// Robinson-Foulds distance 0.
bool trees_agree(MTree *first, MTree *second, bool first_rooted, bool second_rooted);

#endif

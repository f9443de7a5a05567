// Phylogenetic diversity (PD) on a tree: the tree prepared for PD work and the two exact
// searches for a set of k taxa of maximal PD, greedy (grow by the longest new path) and
// pruning (drop the leaf with the shortest pendant branch).
#ifndef ZUR_PDTREE_H
#define ZUR_PDTREE_H

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "tree/mtree.h"
#include "utils/params.h"

// One result of a search on a tree: the chosen leaves (owned by the tree), their PD, the
// Newick text of the tree part spanning them and a name.
struct PDTaxaSet {
    NodeVector taxa;
    double pdScore = 0.0;
    std::string subtreeNewick;
    std::string setName;

    // Describes the whole (remaining) tree: all leaves, its length and its Newick text.
    void setTree(MTree &tree);
    // Newick text of the subtree spanned by the nodes marked non-null in `subtree`.
    void setSubTree(MTree &tree, NodeVector &subtree);
    // Names of the taxa, one per line, without the root leaf.
    void printTaxa(std::ostream &out) const;
};

typedef std::vector<PDTaxaSet> PDTaxaSetList;

class PDTree : public MTree {
public:
    PDTree() = default;
    explicit PDTree(Params &params) { init(params); }
    ~PDTree() override = default;

    // Reads the tree of the input file; on a rooted tree the root leaf counts into both k
    // values of the settings and becomes the first initial taxon.
    void init(Params &params);
    // Takes over the nodes and the initial taxa of another tree.
    void init(PDTree &tree);

    // PD of the taxa whose leaves are marked in `chosen` (indexed by node id); on a rooted
    // tree the paths to the root count.
    double calcPD(const std::vector<bool> &chosen);

    NodeVector initialset;
};

class Greedy : public PDTree {
public:
    // One result per size from the smallest k to k, each extending the previous one.
    void run(Params &params, PDTaxaSetList &taxa_set);

private:
    struct GainCmp {
        bool operator()(const Neighbor *a, const Neighbor *b) const {
            return a->length + a->node->height > b->length + b->node->height;
        }
    };
    void addNeighbor(Neighbor *nei);
    void updateOnLongestPath(Node *node, NodeVector &subtree, PDTaxaSet &cur_set);

    std::multiset<Neighbor *, GainCmp> candidates;
    int remaining = 0;
};

class Pruning : public PDTree {
public:
    // Pruned nodes leave the tree reachable from the root, so every node is freed from the
    // list taken before pruning.
    ~Pruning() override;
    // One result: the tree left after removing leaves - k leaves.
    void run(Params &params, PDTaxaSetList &taxa_set);

private:
    struct PendantCmp {
        bool operator()(const Node *a, const Node *b) const {
            return a->neighbors[0]->length < b->neighbors[0]->length;
        }
    };
    void addLeaf(Node *leaf);
    void removeLeaf(Node *leaf);
    void deleteExNode(Node *leaf);

    std::multiset<Node *, PendantCmp> leaves;
    std::vector<bool> is_protected;
    NodeVector owned;
    int maxLeaves = 0;
};

#endif

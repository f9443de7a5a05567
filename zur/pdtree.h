// Phylogenetic diversity (PD) on a tree: the tree prepared for PD work and the two exact
// searches for a set of k taxa of maximal PD, greedy (grow by the longest new path) and
// pruning (drop the leaf with the shortest pendant branch).
#ifndef ZUR_PDTREE_H
#define ZUR_PDTREE_H

#include <fstream>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tree/plain/mtree.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"
#include "tree/plain/split.h"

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
    // The same into a new file.
    void printTaxa(const std::string &filename) const;
    // The subtree text and a line end; nothing when it was never computed.
    void printTree(std::ostream &out) const;
    void printTree(const std::string &filename) const;
    // The taxa as a split of ntaxa taxa (by node id) weighted by the PD.
    void makeIDSet(int ntaxa, Split &id_set) const;
};

typedef std::vector<PDTaxaSet> PDTaxaSetList;

// Writes a report or side file whole or not at all; a failure is "Cannot write to file NAME",
// which ends the run.
template <class Write> void writeChecked(const std::string &filename, Write write) {
    write_output_file(filename, write);
}

// Per-set results of the user-set analysis, one entry per user set in set order.
struct PDRelatedMeasures {
    std::vector<std::string> setNames;
    std::vector<double> pdScores;  // with the initial taxa
    std::vector<double> exclusivePds;
    std::vector<double> endemismPds;
    std::vector<double> complementarityPds;
};

class PDTree : public MTree {
public:
    PDTree() = default;
    explicit PDTree(Params &params) { init(params); }
    ~PDTree() override = default;

    // Reads the tree of the input file; on a rooted tree the root leaf counts into both k
    // values of the settings and becomes the first initial taxon.
    void init(Params &params);

    // Stops the run when a branch length (weights included) is negative or not finite, or
    // when all of them sum beyond a double.
    void checkBranchLengths(const char *tree_file);
    // Takes over the nodes and the initial taxa of another tree.
    void init(PDTree &tree);

    // PD of the taxa whose leaves are marked in `chosen` (indexed by node id); on a rooted
    // tree the paths to the root count.
    double calcPD(const std::vector<bool> &chosen);

    // Appends the node of that name (leaf or internal) to the initial taxa.
    void readRootNode(const char *root_name);
    // Appends a taxon to the initial taxa unless it is there already (then says so).
    void addInitialTaxon(Node *taxon);
    // Reads the initial-taxa file (-if) into the initial taxa; an internal node name stands
    // for its nearest leaf.
    void readInitialSet(Params &params);
    // Reads the taxon weights (-e) and rescales the branches (-scale).
    void readParams(Params &params);
    // Every branch becomes length x scale plus the weight of its leaf end (by node id).
    void incoporateParams(double scale, const std::vector<double> &weight, Node *node = nullptr,
                          Node *dad = nullptr);
    void buildLeafMapName(std::map<std::string, Node *> &lsn, Node *node = nullptr, Node *dad = nullptr);
    // Appends every leaf whose name is in `taxa_name`, in walk order from the root.
    void makeTaxaSet(const std::set<std::string> &taxa_name, PDTaxaSet &taxa_set, Node *node = nullptr,
                     Node *dad = nullptr);
    // Branches from node to its nearest leaf away from dad (the first in stored order on ties).
    int findNearestTaxon(Node *&taxon, Node *node, Node *dad = nullptr);

    // PD of the taxa (leaf ids) of the split, left in its weight; true when the subtree of
    // node holds one of them. Called without a node, it starts the walk itself.
    bool calcPD(Split &id_set, double cur_len = 0.0, Node *node = nullptr, Node *dad = nullptr);
    // Length of the branches that only the split's taxa reach, left in its weight.
    void calcExclusivePD(Split &id_set);
    // Per set: the PD all sets lose when that set is left out.
    void calcPDEndemism(const PDTaxaSetList &area_set, std::vector<double> &pd_endem);
    // Per set: the PD it adds to the union of the named areas.
    void calcPDComplementarity(const PDTaxaSetList &area_set, const char *area_names,
                               std::vector<double> &area_complement);

    // Reads the user sets (-ts, NEXUS SETS block or plain file) and computes the PD of each
    // together with the initial taxa, and its exclusive PD when asked (-excl).
    void computePD(Params &params, PDTaxaSetList &taxa_set, PDRelatedMeasures &pd_more);

    NodeVector initialset;

private:
    Node *leafById(int id);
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
    // Marks the subtree spanning the root and the marked initial taxa.
    void buildOnInitialSet(NodeVector &subtree, Node *node, Node *dad, NodeVector &path);
    // Offers the branches hanging off the marked subtree; returns its length.
    double updateOnInitialSet(NodeVector &subtree);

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

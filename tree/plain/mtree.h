// The basic tree: owns a graph of nodes, numbers them, reads and writes Newick, edits the
// shape, and relates branches to splits. Every tree class of the program derives from it.
#ifndef MORVANE_TREE_MTREE_H
#define MORVANE_TREE_MTREE_H

#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tree/plain/node.h"
#include "tree/plain/hashsplitset.h"
#include "tree/plain/mtreesettings.h"

class Params;
class SplitGraph;
class MTreeSet;

// Writer flags (bits of the brtype argument of the writers).
const int WT_BR_LEN = 1;                 // ":" + length
const int WT_BR_CLADE = 2;               // an internal node's length inside its label
const int WT_TAXON_ID = 4;               // leaf ids instead of names
const int WT_INT_NODE = 8;               // internal node ids instead of names
const int WT_BR_SCALE = 16;              // lengths times len_scale
const int WT_SORT_TAXA = 32;             // children by smallest leaf id
const int WT_APPEND = 64;                // append to the file
const int WT_NEWLINE = 128;              // newline after ";"
const int WT_BR_LEN_FIXED_WIDTH = 256;   // every length in fixed notation
const int WT_BR_ID = 512;                // branch ids (text drawing only)
const int WT_BR_LEN_ROUNDING = 1024;     // lengths rounded to whole numbers
const int WT_BR_LEN_SHORT = 2048;        // lengths with precision 6
const int WT_BR_ATTR = 4096;             // branch attributes; no internal names


typedef std::vector<std::pair<Node *, Node *>> BranchVector;
typedef std::map<int, std::pair<Node *, Node *>> Branches;

// Maps a split to the branch (child node, parent node) that induces it; owns its keys.
typedef std::unordered_map<Split *, std::pair<Node *, Node *>, hashfunc_Split, Split_equal> SplitBranchMap;

// Sum of two branch lengths where -1 means "not given": unset plus unset stays unset,
// unset plus a length is that length.
double join_branch_lengths(double len1, double len2);

// True when a has fewer taxa than b.
bool splitnumtaxacmp(const Split *a, const Split *b);

// Byte-wise name order of two nodes.
bool nodenamecmp(const Node *a, const Node *b);

// Skips white space; false at the end of the input. Otherwise the stream stands at the next
// character with its exceptions for failure and bad states switched on.
bool more_input_follows(std::istream &in);
// Ends with the fatal error "Tree file NAME is empty" when nothing but white space is left
// in the stream (a file that exists but holds no tree says so, not that it is missing).
void refuse_empty_tree_file(std::istream &in, const char *file_name);

class MTree {
public:
    // Attribute key of predefined mutations on a branch.
    static const std::string ANTT_MUT;

    MTree();
    MTree(const char *userTreeFile, bool &is_rooted);
    // Reads the text, numbers leaves by their position in taxonNames, then takes each
    // leaf's id from its name read as a number.
    MTree(std::string &treeString, StrVector &taxonNames, bool isRooted);
    // Reads the text, then takes each leaf's id from its name read as a number.
    MTree(std::string &treeString, bool isRooted);
    // Takes over the nodes of the other tree, which is left empty.
    MTree(MTree &tree);
    void init();
    void init(const char *userTreeFile, bool &is_rooted);
    void init(MTree &tree);

    virtual void copyTree(MTree *tree);
    // The subtree spanned by the leaves whose byte in taxa_set (indexed by leaf id) is 1.
    virtual void copyTree(MTree *tree, std::string &taxa_set);
    virtual ~MTree();

    virtual Node *newNode(int node_id = -1, const char *node_name = nullptr);
    virtual Node *newNode(int node_id, int node_name);

    virtual bool isBifurcating(Node *node = nullptr, Node *dad = nullptr);

    // ---------------------------------------------------------------- writer
    virtual void printTree(std::ostream &out, int brtype = WT_BR_LEN);
    virtual void printBranchLength(std::ostream &out, int brtype, bool print_slash, Neighbor *length_nei);
    // Returns the smallest leaf id written.
    virtual int printTree(std::ostream &out, int brtype, Node *node, Node *dad = nullptr);
    void printTree(const char *ofile, int brtype = WT_BR_LEN);
    void printNexus(std::string ofile, int brtype = WT_BR_LEN, std::string nexus_comment = "");
    void printTaxa(const char *ofile);
    void printTaxa(std::ostream &out, Node *node = nullptr, Node *dad = nullptr);
    void printTaxa(std::ostream &out, NodeVector &subtree);
    void printSubTree(std::ostream &out, NodeVector &subtree);
    void printSubTree(std::ostream &out, NodeVector &subtree, Node *node, Node *dad = nullptr);
    void printBranchLengths(std::ostream &out, Node *node = nullptr, Node *dad = nullptr);
    void writeInternalNodeNames(std::string &out_file);
    int sortTaxa(Node *node = nullptr, Node *dad = nullptr);

    // ---------------------------------------------------------------- drawing
    virtual void drawTree(std::ostream &out, int brtype = WT_BR_SCALE | WT_INT_NODE, double zero_epsilon = 2e-6);
    void drawTree2(std::ostream &out, int brtype, double brscale, IntVector &subtree_br, double zero_epsilon,
                   Node *node = nullptr, Node *dad = nullptr);

    // ---------------------------------------------------------------- reader
    // A file of Newick trees (the tree on line tree_line_index), or a NEXUS file whose first
    // tree of a TREES block is read, its TRANSLATE table applied.
    virtual void readTree(const char *infile, bool &is_rooted, int tree_line_index = 0);
    // Renames the leaves named as a key of `names` (a NEXUS TRANSLATE table) to its value.
    void translateLeafNames(const std::unordered_map<std::string, std::string> &names);
    virtual void readTree(std::istream &in, bool &is_rooted);
    void parseFile(std::istream &infile, char &ch, Node *&root, DoubleVector &branch_len);
    char readNextChar(std::istream &in, char current_ch = 0);
    virtual void parseBranchLength(std::string &lenstr, DoubleVector &branch_len);
    void parseKeyValueFromComment(std::string &in_comment, Node *node1, Node *node2);
    std::string reportInputInfo();

    // ---------------------------------------------------------------- lengths
    virtual double treeLength(Node *node = nullptr, Node *dad = nullptr);
    virtual void treeLengths(DoubleVector &lenvec, Node *node = nullptr, Node *dad = nullptr) {}
    virtual double treeLengthInternal(double epsilon, Node *node = nullptr, Node *dad = nullptr);
    double treeDepth(Node *node = nullptr, Node *dad = nullptr);
    int countZeroBranches(Node *node = nullptr, Node *dad = nullptr, double epsilon = 0.000001);
    int countZeroInternalBranches(Node *node = nullptr, Node *dad = nullptr, double epsilon = 0.000001);
    int countLongBranches(Node *node = nullptr, Node *dad = nullptr, double threshold = 0.1);
    void getBranchLengths(std::vector<DoubleVector> &len, Node *node = nullptr, Node *dad = nullptr);
    void setBranchLengths(std::vector<DoubleVector> &len, Node *node = nullptr, Node *dad = nullptr);
    // Row-major leafNum x leafNum matrix of path lengths, allocated by the caller.
    void calcDist(double *&dist, Node *node = nullptr, Node *dad = nullptr);
    void calcDist(Node *aroot, double cur_len, double *&dist, Node *node, Node *dad);

    // ---------------------------------------------------------------- editing
    virtual int removeTaxa(StrVector &taxa_names);
    virtual void setParams(Params *aparams) { params = aparams; }
    virtual int collapseInternalBranches(Node *node = nullptr, Node *dad = nullptr, double threshold = 0.0);
    void removeNode(Node *dad, Node *node);
    int collapseZeroBranches(Node *node = nullptr, Node *dad = nullptr, double threshold = 0.0);
    void insertTaxa(StrVector &new_taxa, StrVector &existing_taxa);
    void resolveMultifurcation();
    void extractBifurcatingSubTree(Node *node = nullptr, Node *dad = nullptr);
    void convertToUnrooted();
    // virtual: a tree with several lengths per branch scales all of them
    virtual void scaleLength(double norm, bool make_integer = false, Node *node = nullptr, Node *dad = nullptr);
    void scaleCladeSupport(double norm, bool make_integer = false, Node *node = nullptr, Node *dad = nullptr);
    void transformBranchLenRAX(double factor, Node *node = nullptr, Node *dad = nullptr);

    // ---------------------------------------------------------------- lifetime and ids
    int freeNode(Node *node = nullptr, Node *dad = nullptr);
    void setExtendedFigChar();
    void initializeTree(Node *node = nullptr, Node *dad = nullptr);
    void assignLeafID(Node *node = nullptr, Node *dad = nullptr);
    void assignLeafNameByID(Node *node = nullptr, Node *dad = nullptr);

    // ---------------------------------------------------------------- searches
    Node *findNodeName(const std::string &name, Node *node = nullptr, Node *dad = nullptr);
    Node *findLeafName(const std::string &name, Node *node = nullptr, Node *dad = nullptr);
    Node *findNodeID(int id, Node *node = nullptr, Node *dad = nullptr);
    Node *findFirstTaxon(Node *node = nullptr, Node *dad = nullptr);
    Node *findFarthestLeaf(Node *node = nullptr, Node *dad = nullptr);
    void getMapOfTaxonNameToNode(Node *node, Node *dad, std::map<std::string, Node *> &map);

    // ---------------------------------------------------------------- listings
    void getTaxa(NodeVector &taxa, Node *node = nullptr, Node *dad = nullptr);
    void getInternalNodes(NodeVector &nodes, Node *node = nullptr, Node *dad = nullptr);
    void getMultifurcatingNodes(NodeVector &nodes, Node *node = nullptr, Node *dad = nullptr);
    void getAllNodesInSubtree(Node *node, Node *dad, NodeVector &nodes);
    void getNonCherryLeaves(NodeVector &noncherry, NodeVector &cherry, Node *node = nullptr, Node *dad = nullptr);
    void getBranches(NodeVector &nodes, NodeVector &nodes2, Node *node = nullptr, Node *dad = nullptr,
                     bool post_traversal = false);
    void getBranches(NodeVector &nodes, NodeVector &nodes2, IntVector &branchIDs, Node *node = nullptr,
                     Node *dad = nullptr, bool post_traversal = false);
    void getBranches(BranchVector &branches, Node *node = nullptr, Node *dad = nullptr, bool post_traversal = false);
    void getBranches(int depth, NodeVector &nodes, NodeVector &nodes2, Node *node, Node *dad = nullptr);
    void getPreOrderBranches(NodeVector &nodes, NodeVector &nodes2, Node *node, Node *dad = nullptr);

    // ---------------------------------------------------------------- tests
    void checkValidTree(bool &stop, Node *node = nullptr, Node *dad = nullptr);
    bool isInnerBranch(Node *node1, Node *node2);
    bool isABranch(Node *node1, Node *node2);
    int getNumTaxa(Node *node = nullptr, Node *dad = nullptr);

    // ---------------------------------------------------------------- splits
    void buildNodeSplit(Split *resp = nullptr, Node *node = nullptr, Node *dad = nullptr);
    Split *getSplit(Node *node1, Node *node2);
    void getTaxa(Split &taxa, Node *node = nullptr, Node *dad = nullptr);
    Split *_getSplit(Node *node, Node *dad);
    void convertSplits(SplitGraph &sg, Split *resp, NodeVector *nodes = nullptr, Node *node = nullptr,
                       Node *dad = nullptr);
    void convertSplits(SplitGraph &sg, Split *resp, BranchVector *branches, Node *node = nullptr,
                       Node *dad = nullptr);
    void convertSplits(std::vector<std::string> &taxname, SplitGraph &sg, NodeVector *nodes = nullptr,
                       Node *node = nullptr, Node *dad = nullptr);
    void convertSplits(SplitGraph &sg, NodeVector *nodes = nullptr, Node *node = nullptr, Node *dad = nullptr);
    void getSplits(SplitGraph &sg, Node *node = nullptr, Node *dad = nullptr);
    // The branches that convertSplits turns into splits, in its order (post-order from the
    // root; nothing for the branches below a node of degree 2), without building the splits
    // (n^2 bits for a ladder of n taxa): a Value is folded over the taxa below each branch,
    // leaf(node) giving a taxon's value and add(total, part) adding a part to a total, and
    // visit(child, parent, parent's record for child, value of the taxa below) is called for
    // every such branch.
    template <class Value, class Leaf, class Add, class Visit> void foldSplits(Leaf leaf, Add add, Visit visit) {
        std::vector<Value> below;
        walk_subtree(
            root, nullptr, [&](Node *, Node *, Neighbor *) { below.emplace_back(); },
            [&](Node *n, Node *d, Neighbor *via) {
                Value mine = below.back();
                below.pop_back();
                bool has_child = false;
                for (Neighbor *nei : n->neighbors)
                    has_child |= nei->node != d;
                if (!has_child)
                    add(mine, leaf(n));
                if (!via)
                    return;
                add(below.back(), mine);
                if (d->degree() != 2)
                    visit(n, d, via, mine);
            });
    }
    void initializeSplitMap(Split *resp = nullptr, Node *node = nullptr, Node *dad = nullptr);
    bool containsSplits(SplitGraph &splits);
    bool equalTopology(MTree *tree);
    void convertToTree(SplitGraph &sg);

    void getTaxaID(IntVector &taxa, Node *node = nullptr, Node *dad = nullptr);
    void getOrderedTaxa(NodeVector &taxa, Node *node = nullptr, Node *dad = nullptr);
    void getTaxaName(std::vector<std::string> &taxname, Node *node = nullptr, Node *dad = nullptr);
    void getUnorderedTaxaName(std::vector<std::string> &taxname, Node *node = nullptr, Node *dad = nullptr);
    void getNodeName(std::set<std::string> &nodename, Node *node = nullptr, Node *dad = nullptr);
    void assignIDs(StrVector &taxaNames);
    void calcDist(char *filename);

    // ---------------------------------------------------------------- comparison
    void computeRFDist(std::istream &in, DoubleVector &dist, int assignRFBranch = false, bool one_tree = false);
    void computeRFDist(const char *trees_file, DoubleVector &dist, int assignRFBranch = false);
    void createBootstrapSupport(std::vector<std::string> &taxname, MTreeSet &trees, SplitIntMap &hash_ss,
                                char *tag, Node *node = nullptr, Node *dad = nullptr);
    void reportDisagreedTrees(std::vector<std::string> &taxname, MTreeSet &trees, Split &mysplit);
    bool findNodeNames(std::unordered_set<std::string> &taxa, std::pair<Node *, Neighbor *> &branch,
                       Node *node = nullptr, Node *dad = nullptr);
    void extractQuadSubtrees(std::vector<Split *> &subtrees, BranchVector &branches, Node *node,
                             Node *dad = nullptr);
    void generateNNIBraches(NodeVector &nodes1, NodeVector &nodes2, Node *node = nullptr, Node *dad = nullptr);
    void getInnerBranches(BranchVector &branches, Node *node = nullptr, Node *dad = nullptr,
                          bool post_traversal = false);
    void getInnerBranches(Branches &branches, Node *node = nullptr, Node *dad = nullptr);
    void getSurroundingInnerBranches(Node *node, Node *dad, int depth, Branches &surrBranches);

    // ---------------------------------------------------------------- fields
    Node *root;
    int leafNum;
    int nodeNum;
    int branchNum;
    bool rooted;
    int num_precision;
    double len_scale;
    Params *params;
    // The settings the tree reads and writes text with, taken when the tree is made.
    MTreeSettings mtree_settings;
    SplitBranchMap splitBranchMap;
    int in_line;
    int in_column;
    std::string in_comment;
    std::string fig_char;
    // The node written outermost in the Newick text last read (the node below the root leaf
    // of a rooted tree): the branches leaving it are those the user wrote at the root. Only
    // the reader sets it; a change of topology may delete that node, so check that it is
    // still in the tree before use.
    Node *newick_top;

protected:
    // Deletes a node together with the splits stored on its records.
    void deleteNodeAndSplits(Node *node);
    void clearSplitBranchMap();

private:
    // Joins the two neighbours of a node of degree three other than `except` (lengths added)
    // and deletes the node.
    void bypassNode(Node *node, Node *except);
    // Collapses the internal branches below node (away from dad) no longer than threshold.
    int collapseShortChildren(Node *node, Node *dad, double threshold);
    void collectSplits(SplitGraph &sg, Split *resp, NodeVector *nodes, BranchVector *branches, Node *node,
                       Node *dad);
    Node *copyTreeStructure(MTree *tree, Node *node, Node *dad);
    Node *copySubtreeOfTaxa(MTree *tree, std::string &taxa_set, double &len, Node *node, Node *dad);
    Node *findFarthestLeafByBranches(Node *node, Node *dad);
    int readNextTreeChar(std::istream &in);
    // The label and the branch length of a node whose children have been read.
    // empty_brackets: the node was written "()" (no child between its brackets).
    void parseLabelAndLength(std::istream &infile, char &ch, Node *node, DoubleVector &branch_len,
                             bool empty_brackets);
    // Line and column of a non-ASCII byte that ended the last unquoted name (0: none).
    int bad_byte_line;
    int bad_byte_column;
};

// While one lives, the tree readers of this thread read texts that the program wrote itself
// (the start trees of its builders, trees and consensus trees it wrote to files): such texts
// carry every sequence name the alignment reader accepted, however long. Outside, every tree
// text keeps the limit of user texts (names of at most 999 characters).
class ProgramMadeText {
public:
    ProgramMadeText();
    ~ProgramMadeText();
    ProgramMadeText(const ProgramMadeText &) = delete;
    ProgramMadeText &operator=(const ProgramMadeText &) = delete;
    // Whether the text being read is the program's own.
    static bool active();
};

// Printed where rooted trees are compared with unrooted ones (as unrooted trees).
extern const char NOTE_UNROOTED[];

// A rooted tree without its root leaf, whatever id the root leaf carries.
void unroot_tree(MTree *tree);

// A label as Newick text: quoted (a quote inside doubled) when it holds white space or a
// character that would end it, so that the reader gets the same label back.
std::string newick_label(const std::string &label);

#endif

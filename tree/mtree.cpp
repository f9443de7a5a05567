/*
 * Holds a phylogenetic tree as nodes joined by pairs of neighbour records, one per direction, and
 * reads, writes, edits, compares and draws it. Newick text goes through a recursive parser that
 * numbers leaves in reading order; initializeTree then numbers inner nodes from leafNum up and
 * branches from 0. Walks recurse from a node away from its dad, and many start at root when given
 * no node. Root is normally a leaf, and a rooted tree read from text has an extra leaf named
 * ROOT_NAME with the last leaf id. After edits that leave ids stale, initializeTree has to run
 * before ids are used.
 */
#include "tree/mtree.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>

#include "nclextra/msplitsblock.h"
#include "nclextra/mzurblock.h"
#include "nclextra/nclconfig.h"
#include "utils/distributions.h"
#include "utils/gzstream.h"
#include "utils/params.h"
#include "utils/random.h"
#include "tree/mtreeset.h"
#include "utils/tools.h"
#include "zur/splitgraph.h"

const std::string MTree::ANTT_MUT = "mutations";

double join_branch_lengths(double len1, double len2) {
    if (len1 == -1.0)
        return len2;
    if (len2 == -1.0)
        return len1;
    return len1 + len2;
}

bool splitnumtaxacmp(const Split *a, const Split *b) { return a->countTaxa() < b->countTaxa(); }

bool nodenamecmp(const Node *a, const Node *b) { return a->name < b->name; }

// Tells whether anything but white space is left. Stream exceptions go off first, because reaching
// the end would otherwise throw, and clear() drops an end-of-file state left by the previous read.
// They are switched on again only when input follows; the character found is put back for the next
// reader.
bool more_input_follows(std::istream &in) {
    in.exceptions(std::ios::goodbit);
    in.clear();
    char ch;
    if (!(in >> ch))
        return false;
    in.unget();
    in.exceptions(std::ios::failbit | std::ios::badbit);
    return true;
}

// =======================================================================================
// Construction and lifetime
// =======================================================================================

MTree::MTree() { init(); }

MTree::MTree(const char *userTreeFile, bool &is_rooted) { init(userTreeFile, is_rooted); }

MTree::MTree(std::string &treeString, StrVector &taxonNames, bool isRooted) {
    init();
    std::istringstream in(treeString);
    readTree(in, isRooted);
    assignIDs(taxonNames);
    assignLeafID();
}

MTree::MTree(std::string &treeString, bool isRooted) {
    init();
    std::istringstream in(treeString);
    readTree(in, isRooted);
    assignLeafID();
}

MTree::MTree(MTree &tree) { init(tree); }

void MTree::init() {
    root = nullptr;
    leafNum = 0;
    nodeNum = 0;
    branchNum = 0;
    rooted = false;
    double min_len = Params::getInstance().min_branch_length;
    num_precision = 6;
    // The digits follow from the smallest branch length allowed, so that such a length has room.
    // For 0.0000002, -log10 is about 6.7, which rounds up to 7 and gives 8 digits; for 0.02 the
    // result 3 is raised to 6.
    if (min_len > 0)
        num_precision = std::max(6, static_cast<int>(std::ceil(-std::log10(min_len))) + 1);
    len_scale = 1.0;
    params = nullptr;
    in_line = 1;
    in_column = 1;
    fig_char = "|-+++";
    bad_byte_line = 0;
    bad_byte_column = 0;
}

void MTree::init(const char *userTreeFile, bool &is_rooted) {
    init();
    readTree(userTreeFile, is_rooted);
}

// Moves the node graph instead of copying it: the argument's root becomes null, so one of the two
// trees frees the nodes. The argument's counts stay as they were, and params and splitBranchMap
// are not carried over. copyTree makes an independent tree.
void MTree::init(MTree &tree) {
    init();
    root = tree.root;
    leafNum = tree.leafNum;
    nodeNum = tree.nodeNum;
    branchNum = tree.branchNum;
    rooted = tree.rooted;
    num_precision = tree.num_precision;
    len_scale = tree.len_scale;
    fig_char = tree.fig_char;
    tree.root = nullptr;
}

MTree::~MTree() {
    if (root)
        freeNode();
    root = nullptr;
    clearSplitBranchMap();
}

// The map owns the splits used as keys, made in initializeSplitMap; its values point at nodes of
// the tree. Call this before filling the map again for a changed tree, since old entries would
// stay.
void MTree::clearSplitBranchMap() {
    for (auto &entry : splitBranchMap)
        delete entry.first;
    splitBranchMap.clear();
}

Node *MTree::newNode(int node_id, const char *node_name) { return new Node(node_id, node_name); }

Node *MTree::newNode(int node_id, int node_name) { return new Node(node_id, node_name); }

// Frees the splits on this node's own neighbour records, then the node. Records in other nodes
// that still point here are not touched, so the caller has to unlink or free those as well.
void MTree::deleteNodeAndSplits(Node *node) {
    for (Neighbor *nei : node->neighbors) {
        delete nei->split;
        nei->split = nullptr;
    }
    delete node;
}

// Frees what is seen from node when looking away from dad and returns the number of nodes freed.
// Subtrees go first, because the node's neighbour list is needed to reach them. root is not reset,
// so whoever frees the whole tree sets it to null afterwards. With a null root nothing happens,
// even when a node is given.
int MTree::freeNode(Node *node, Node *dad) {
    if (!root)
        return 0;
    if (!node)
        node = root;
    int num = 0;
    for (auto it = node->neighbors.rbegin(); it != node->neighbors.rend(); ++it)
        if ((*it)->node != dad)
            num += freeNode((*it)->node, node);
    deleteNodeAndSplits(node);
    return num + 1;
}

void MTree::setExtendedFigChar() {
    fig_char[2] = '/';
    fig_char[4] = '\\';
}

// =======================================================================================
// Numbering
// =======================================================================================

void MTree::initializeTree(Node *node, Node *dad) {
    // Without a node the whole tree is renumbered: leaf ids stay, and inner nodes continue from
    // leafNum in the order they are met. Four leaves in a fully resolved unrooted tree give inner
    // ids 4 and 5, branch ids 0 to 4, nodeNum 6 and branchNum 5. Leaf ids must already fill 0 to
    // leafNum - 1, or an inner node could share one.
    if (!node) {
        node = root;
        branchNum = 0;
        nodeNum = leafNum;
        if (!node)
            return;
    }
    if (!node->isLeaf())
        node->id = nodeNum++;
    // Both directions of a branch get the same id, so arrays indexed by branch id can be reached
    // from either end.
    FOR_NEIGHBOR_IT(node, dad, it) {
        (*it)->id = branchNum;
        (*it)->node->findNeighbor(node)->id = branchNum;
        branchNum++;
        initializeTree((*it)->node, node);
    }
}

void MTree::assignLeafID(Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf()) {
        node->id = convert_int(node->name.c_str());
        ASSERT(node->id >= 0 && node->id < leafNum);
    }
    FOR_NEIGHBOR_IT(node, dad, it)
    assignLeafID((*it)->node, node);
}

void MTree::assignLeafNameByID(Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf())
        node->name = convertIntToString(node->id);
    FOR_NEIGHBOR_IT(node, dad, it)
    assignLeafNameByID((*it)->node, node);
}

// =======================================================================================
// Searches
// =======================================================================================

Node *MTree::findNodeName(const std::string &name, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->name == name)
        return node;
    FOR_NEIGHBOR_IT(node, dad, it)
    if (Node *res = findNodeName(name, (*it)->node, node))
        return res;
    return nullptr;
}

// Limited to leaves, because an inner label such as a support of 95 may equal a taxon name. Gives
// the first match in walking order, or null.
Node *MTree::findLeafName(const std::string &name, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf() && node->name == name)
        return node;
    FOR_NEIGHBOR_IT(node, dad, it)
    if (Node *res = findLeafName(name, (*it)->node, node))
        return res;
    return nullptr;
}

Node *MTree::findNodeID(int id, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->id == id)
        return node;
    FOR_NEIGHBOR_IT(node, dad, it)
    if (Node *res = findNodeID(id, (*it)->node, node))
        return res;
    return nullptr;
}

// Follows the first neighbour that does not lead back until a leaf turns up, without trying a
// second path. The start is not returned even if it is a leaf, which lets removeTaxa ask for a new
// root while the old one is still in place. nodeNum bounds the steps, so it has to be set.
Node *MTree::findFirstTaxon(Node *node, Node *dad) {
    Node *current = node ? node : root;
    Node *previous = dad;
    for (int step = 0; step < nodeNum && current; step++) {
        Node *next = nullptr;
        for (Neighbor *nei : current->neighbors)
            if (nei->node != previous) {
                next = nei->node;
                break;
            }
        if (!next)
            return nullptr;
        if (next->isLeaf())
            return next;
        previous = current;
        current = next;
    }
    return nullptr;
}

Node *MTree::findFarthestLeaf(Node *node, Node *dad) {
    if (rooted)
        return root;
    return findFarthestLeafByBranches(node ? node : root, dad);
}

// Distance is the number of branches, not their length. node->height is working space and
// afterwards holds the branches down to the deepest leaf: 0 for a leaf, 1 for a node whose
// children are leaves. getPreOrderBranches sorts by these heights. A leaf used as start is not its
// own answer, and among equally deep leaves the first one met wins.
Node *MTree::findFarthestLeafByBranches(Node *node, Node *dad) {
    if (dad && node->isLeaf()) {
        node->height = 0.0;
        return node;
    }
    Node *res = nullptr;
    node->height = 0.0;
    FOR_NEIGHBOR_IT(node, dad, it) {
        Node *leaf = findFarthestLeafByBranches((*it)->node, node);
        if ((*it)->node->height + 1 > node->height) {
            node->height = (*it)->node->height + 1;
            res = leaf;
        }
    }
    return res;
}

void MTree::getMapOfTaxonNameToNode(Node *node, Node *dad, std::map<std::string, Node *> &map) {
    if (!node)
        node = root;
    if (node->isLeaf())
        map[node->name] = node;
    FOR_NEIGHBOR_IT(node, dad, it)
    getMapOfTaxonNameToNode((*it)->node, node, map);
}

// =======================================================================================
// Listings
// =======================================================================================

void MTree::getTaxa(NodeVector &taxa, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf())
        taxa.push_back(node);
    FOR_NEIGHBOR_IT(node, dad, it)
    getTaxa(taxa, (*it)->node, node);
}

void MTree::getInternalNodes(NodeVector &nodes, Node *node, Node *dad) {
    // The walk tests neighbours, so the start node is left out even when it is an inner node. A
    // node is listed after the ones below it.
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it)
    if (!(*it)->node->isLeaf()) {
        getInternalNodes(nodes, (*it)->node, node);
        nodes.push_back((*it)->node);
    }
}

void MTree::getMultifurcatingNodes(NodeVector &nodes, Node *node, Node *dad) {
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it)
    if (!(*it)->node->isLeaf()) {
        if ((*it)->node->degree() > 3)
            nodes.push_back((*it)->node);
        getMultifurcatingNodes(nodes, (*it)->node, node);
    }
}

void MTree::getAllNodesInSubtree(Node *node, Node *dad, NodeVector &nodes) {
    ASSERT(node);
    nodes.push_back(node);
    FOR_NEIGHBOR_IT(node, dad, it)
    getAllNodesInSubtree((*it)->node, node, nodes);
}

void MTree::getNonCherryLeaves(NodeVector &noncherry, NodeVector &cherry, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf())
        (node->isInCherry() ? cherry : noncherry).push_back(node);
    FOR_NEIGHBOR_IT(node, dad, it)
    getNonCherryLeaves(noncherry, cherry, (*it)->node, node);
}

// Puts the end with the smaller id first, so a branch gives the same pair from whichever side the
// walk reaches it. Node ids must be assigned before.
static void push_ordered_branch(NodeVector &nodes, NodeVector &nodes2, Node *a, Node *b) {
    if (a->id < b->id) {
        nodes.push_back(a);
        nodes2.push_back(b);
    } else {
        nodes.push_back(b);
        nodes2.push_back(a);
    }
}

// Appends one pair per branch to two parallel lists. For leaves 0, 1 and 2 around node 3, with
// leaf 0 as root, the order is (0,3), (1,3), (2,3); with post_traversal it is (1,3), (2,3), (0,3),
// so a branch comes after the ones below it.
void MTree::getBranches(NodeVector &nodes, NodeVector &nodes2, Node *node, Node *dad, bool post_traversal) {
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it) {
        if (!post_traversal)
            push_ordered_branch(nodes, nodes2, node, (*it)->node);
        getBranches(nodes, nodes2, (*it)->node, node, post_traversal);
        if (post_traversal)
            push_ordered_branch(nodes, nodes2, node, (*it)->node);
    }
}

void MTree::getBranches(NodeVector &nodes, NodeVector &nodes2, IntVector &branchIDs, Node *node, Node *dad,
                        bool post_traversal) {
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it) {
        if (!post_traversal) {
            push_ordered_branch(nodes, nodes2, node, (*it)->node);
            branchIDs.push_back((*it)->id);
        }
        getBranches(nodes, nodes2, branchIDs, (*it)->node, node, post_traversal);
        if (post_traversal) {
            push_ordered_branch(nodes, nodes2, node, (*it)->node);
            branchIDs.push_back((*it)->id);
        }
    }
}

// Keeps the direction of the walk: the first node of a pair is the one nearer the start. The
// two-list versions lose this, since they order by id.
void MTree::getBranches(BranchVector &branches, Node *node, Node *dad, bool post_traversal) {
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it) {
        if (!post_traversal)
            branches.push_back({node, (*it)->node});
        getBranches(branches, (*it)->node, node, post_traversal);
        if (post_traversal)
            branches.push_back({node, (*it)->node});
    }
}

// Collects the branches within depth steps of node: 1 gives those that touch it, 2 also the next
// ring. There is no fallback to root, so node has to be given.
void MTree::getBranches(int depth, NodeVector &nodes, NodeVector &nodes2, Node *node, Node *dad) {
    if (depth <= 0)
        return;
    FOR_NEIGHBOR_IT(node, dad, it) {
        push_ordered_branch(nodes, nodes2, node, (*it)->node);
        getBranches(depth - 1, nodes, nodes2, (*it)->node, node);
    }
}

// Pairs run from child to dad. Subtrees of smaller height go before deeper ones, so
// findFarthestLeafByBranches must have filled the heights on the present tree; equal heights keep
// their neighbour order.
void MTree::getPreOrderBranches(NodeVector &nodes, NodeVector &nodes2, Node *node, Node *dad) {
    if (dad) {
        nodes.push_back(node);
        nodes2.push_back(dad);
    }
    NodeVector children;
    FOR_NEIGHBOR_IT(node, dad, it)
    children.push_back((*it)->node);
    std::stable_sort(children.begin(), children.end(),
                     [](const Node *a, const Node *b) { return a->height < b->height; });
    for (Node *child : children)
        getPreOrderBranches(nodes, nodes2, child, node);
}

// =======================================================================================
// Tests
// =======================================================================================

bool MTree::isBifurcating(Node *node, Node *dad) {
    if (!node)
        node = root;
    if (!node->isLeaf() && node->degree() != 3)
        return false;
    FOR_NEIGHBOR_IT(node, dad, it)
    if (!isBifurcating((*it)->node, node))
        return false;
    return true;
}

void MTree::checkValidTree(bool &stop, Node *node, Node *dad) {
    // stop is set on the first bad node and not reset here, so the caller passes it in as false.
    // It also cuts the walk short, which keeps the message from being printed twice.
    if (!node)
        node = root;
    if (node->degree() != 1 && node->degree() != 3) {
        std::cout << "Tree is not bifurcating." << std::endl;
        stop = true;
        return;
    }
    FOR_NEIGHBOR_IT(node, dad, it) {
        checkValidTree(stop, (*it)->node, node);
        if (stop)
            return;
    }
}

bool MTree::isInnerBranch(Node *node1, Node *node2) {
    return node1->degree() > 2 && node2->degree() > 2 && node1->isNeighbor(node2);
}

bool MTree::isABranch(Node *node1, Node *node2) { return node1->isNeighbor(node2); }

int MTree::getNumTaxa(Node *node, Node *dad) {
    int sum = 0;
    if (!node) {
        // Started without a node, the root counts as one taxon through this 1 and is not tested,
        // which relies on root being a leaf. An inner node passed in adds nothing of its own; a
        // leaf passed in gives 1 at once.
        node = root;
        sum = 1;
    } else if (node->isLeaf()) {
        return 1;
    }
    FOR_NEIGHBOR_IT(node, dad, it)
    sum += getNumTaxa((*it)->node, node);
    return sum;
}

// =======================================================================================
// Lengths and distances
// =======================================================================================

double MTree::treeLength(Node *node, Node *dad) {
    if (!node)
        node = root;
    double sum = 0;
    FOR_NEIGHBOR_IT(node, dad, it)
    sum += (*it)->length + treeLength((*it)->node, node);
    return sum;
}

// Sums inner branches, but skips a branch and its subtree when the lengths below it total at most
// epsilon. With epsilon 0, an inner branch of 0.3 above two tips of length 0 adds nothing.
// treeLength runs anew for the subtree at each step, so the cost grows with depth as well as size.
double MTree::treeLengthInternal(double epsilon, Node *node, Node *dad) {
    if (!node)
        node = root;
    double sum = 0;
    FOR_NEIGHBOR_IT(node, dad, it) {
        if (treeLength((*it)->node, node) <= epsilon)
            continue;
        if (!node->isLeaf() && !(*it)->node->isLeaf())
            sum += (*it)->length;
        sum += treeLengthInternal(epsilon, (*it)->node, node);
    }
    return sum;
}

// Longest path from node to a leaf. Negative lengths, the mark for a missing one included, count
// as 0, so the depth cannot become negative; drawTree derives its scale from it.
double MTree::treeDepth(Node *node, Node *dad) {
    if (!node)
        node = root;
    double depth = 0;
    FOR_NEIGHBOR_IT(node, dad, it) {
        double len = std::max((*it)->length, 0.0) + treeDepth((*it)->node, node);
        depth = std::max(depth, len);
    }
    return depth;
}

// A branch without a length also counts, because -1.0 is below any epsilon of 0 or more.
int MTree::countZeroBranches(Node *node, Node *dad, double epsilon) {
    if (!node)
        node = root;
    int count = 0;
    FOR_NEIGHBOR_IT(node, dad, it) {
        if ((*it)->length <= epsilon)
            count++;
        count += countZeroBranches((*it)->node, node, epsilon);
    }
    return count;
}

int MTree::countZeroInternalBranches(Node *node, Node *dad, double epsilon) {
    if (!node)
        node = root;
    int count = 0;
    FOR_NEIGHBOR_IT(node, dad, it) {
        if ((*it)->length <= epsilon && !node->isLeaf() && !(*it)->node->isLeaf())
            count++;
        count += countZeroInternalBranches((*it)->node, node, epsilon);
    }
    return count;
}

int MTree::countLongBranches(Node *node, Node *dad, double threshold) {
    if (!node)
        node = root;
    int count = 0;
    FOR_NEIGHBOR_IT(node, dad, it) {
        if ((*it)->length >= threshold)
            count++;
        count += countLongBranches((*it)->node, node, threshold);
    }
    return count;
}

// The assertions keep the wording of the invariant they check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
void MTree::getBranchLengths(std::vector<DoubleVector> &len, Node *node, Node *dad) {
    // len is indexed by branch id, so it needs branchNum entries and current ids. The size is
    // checked on the outer call alone; a call that names a node goes unchecked.
    if (!node) {
        node = root;
        ASSERT(len.size() == branchNum);
    }
    FOR_NEIGHBOR_IT(node, dad, it) {
        (*it)->getLength(len[(*it)->id]);
        getBranchLengths(len, (*it)->node, node);
    }
}

void MTree::setBranchLengths(std::vector<DoubleVector> &len, Node *node, Node *dad) {
    if (!node) {
        node = root;
        ASSERT(len.size() == branchNum);
    }
    FOR_NEIGHBOR_IT(node, dad, it) {
        (*it)->setLength(len[(*it)->id]);
        (*it)->node->findNeighbor(node)->setLength(len[(*it)->id]);
        setBranchLengths(len, (*it)->node, node);
    }
}
#pragma GCC diagnostic pop

// Fills a leafNum by leafNum matrix indexed by leaf ids: with 4 leaves, the distance between
// leaves 1 and 3 lands at 1*4+3 = 7 and 3*4+1 = 13. The outer walk finds the leaves and starts a
// second walk from each, so time grows with leaves times nodes. The caller provides the array.
void MTree::calcDist(double *&dist, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf()) {
        dist[node->id * leafNum + node->id] = 0.0;
        calcDist(node, 0.0, dist, node, nullptr);
    }
    FOR_NEIGHBOR_IT(node, dad, it)
    calcDist(dist, (*it)->node, node);
}

void MTree::calcDist(Node *aroot, double cur_len, double *&dist, Node *node, Node *dad) {
    if (node->isLeaf() && node != aroot) {
        dist[aroot->id * leafNum + node->id] = cur_len;
        dist[node->id * leafNum + aroot->id] = cur_len;
    }
    FOR_NEIGHBOR_IT(node, dad, it)
    calcDist(aroot, cur_len + (*it)->length, dist, (*it)->node, node);
}

// =======================================================================================
// Newick reader
// =======================================================================================

namespace {

// Bytes 0..32 and, compared as signed bytes, every non-ASCII byte count as white space.
inline bool is_newick_space(char ch) { return static_cast<signed char>(ch) <= ' '; }

inline bool is_name_delimiter(char ch) {
    return ch == '(' || ch == ')' || ch == ',' || ch == ':' || ch == ';' || ch == '[' || ch == ']' ||
           is_newick_space(ch);
}

inline bool is_length_delimiter(char ch) {
    return ch == '(' || ch == ')' || ch == '[' || ch == ']' || ch == ':' || ch == ';' || ch == ',' ||
           is_newick_space(ch);
}

// The length is tested with >= after a character is added, so 999 is the longest text accepted,
// quotes included. It also limits the text of a branch length.
const int MAX_NAME_LEN = 1000;
const char ERR_FILE_READ[] = "File not found or incorrect input, pls check it again.";

} // namespace

// in_column is the column of the next character, which is why reportInputInfo subtracts 1: after
// the first character of a line it is 2, and column 1 is reported. Callers must detect the end of
// input with eof(), not by the character.
int MTree::readNextTreeChar(std::istream &in) {
    int ch = in.get();
    in_column++;
    if (ch == '\n') {
        in_line++;
        in_column = 1;
    }
    return ch;
}

std::string MTree::reportInputInfo() {
    return " (line " + convertIntToString(in_line) + " column " + convertIntToString(in_column - 1) + ")";
}

// Returns the next character that is neither white space nor inside a bracket comment. Passing '['
// means the bracket has been read already. The comment's text ends up in in_comment; several in a
// row are joined, [a][b] giving ab. in_comment is emptied on each call, so a caller that needs it
// must use or save it before reading on.
char MTree::readNextChar(std::istream &in, char current_ch) {
    char ch;
    if (current_ch == '[') {
        ch = current_ch;
    } else {
        ch = static_cast<char>(readNextTreeChar(in));
        while (!in.eof() && is_newick_space(ch))
            ch = static_cast<char>(readNextTreeChar(in));
    }
    in_comment = "";
    while (ch == '[') {
        if (in.eof())
            return '[';
        ch = static_cast<char>(readNextTreeChar(in));
        while (!in.eof() && ch != ']') {
            in_comment += ch;
            ch = static_cast<char>(readNextTreeChar(in));
        }
        if (in.eof())
            throw "Comments not ended with ]";
        ch = static_cast<char>(readNextTreeChar(in));
        while (!in.eof() && is_newick_space(ch))
            ch = static_cast<char>(readNextTreeChar(in));
    }
    return ch;
}

void MTree::readTree(const char *infile, bool &is_rooted, int tree_line_index) {
    try {
        // plain or gzip-compressed
        igzstream in;
        in.exceptions(std::ios::failbit | std::ios::badbit);
        in.open(infile);
        for (int line = 0; line < tree_line_index; line++) {
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            // a last line without its line feed leaves the stream at its end: peeking then
            // would fail the stream instead of reporting the missing tree
            if (in.eof() || in.peek() == std::char_traits<char>::eof())
                outError("Could not found a tree for the partition " + convertIntToString(tree_line_index) +
                         " at line " + convertIntToString(tree_line_index + 1) +
                         " in the input tree file. To use Edge-unlinked partition model, please specify a super "
                         "tree (combining all taxa in all partitions) in the first line. Following that, each "
                         "tree for each partition should be specified in a single line one by one in the input "
                         "(multiple)-tree file.");
        }
        readTree(in, is_rooted);
        in.exceptions(std::ios::goodbit);
        in.close();
    } catch (std::ios::failure &) {
        outError(ERR_FILE_READ, infile);
    }
    rooted = is_rooted;
    if (verbose_mode >= VB_MED) {
        // The root leaf is not a taxon and its branch is not counted. A fully resolved rooted tree
        // of 4 taxa has leafNum 5 and nodeNum 8, reported as 4 taxa and 6 branches.
        std::cout << "Tree contains " << leafNum - rooted << " taxa and " << nodeNum - rooted - 1 << " branches";
        if (rooted)
            std::cout << " (rooted)";
        std::cout << std::endl;
    }
}

// Reads one tree up to its ';' and leaves the rest of the stream alone, so computeRFDist can call
// it again for the next one. is_rooted goes both ways: true on entry forces a root, and it is set
// to true when the text implies one. The parser throws its errors as texts, and the handlers add
// the position.
void MTree::readTree(std::istream &in, bool &is_rooted) {
    in_line = 1;
    in_column = 1;
    in_comment = "";
    bad_byte_line = bad_byte_column = 0;
    try {
        char ch = readNextChar(in);
        if (ch != '(') {
            std::copy(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(),
                      std::ostreambuf_iterator<char>(std::cout));
            std::cout << std::endl;
            throw "Tree file does not start with an opening-bracket '('";
        }
        // parseFile uses leafNum as the id of the next leaf and makes leaf 0 the provisional root,
        // so counting has to start at 0.
        leafNum = 0;
        Node *top = nullptr;
        DoubleVector top_len;
        parseFile(in, ch, top, top_len);
        // A length after the closing bracket, unless it is 0, or a top with two children makes the
        // tree rooted: (a,b,c):0.1; and ((a,b),c); are, (a,b,c); is not unless the caller asks for
        // it.
        bool has_top_length = !top_len.empty() && top_len[0] != 0.0;
        if (is_rooted || has_top_length || top->degree() == 2) {
            if (top_len.empty())
                top_len.push_back(-1.0);
            if (top_len[0] == -1.0)
                top_len[0] = 0.0;
            if (top_len[0] < 0.0)
                throw "Negative branch length not allowed.";
            is_rooted = true;
            rooted = true;
            // The root leaf takes the next id after the taxa; convertToUnrooted depends on it
            // being last. In ((a,b),(c,d)); the taxa get 0 to 3 and the root leaf 4, and the top
            // goes from two neighbours to three.
            root = newNode(leafNum, ROOT_NAME);
            root->addNeighbor(top, top_len);
            top->addNeighbor(root, top_len);
            leafNum++;
            if (in_comment.length() > 1 && in_comment[0] == '&')
                parseKeyValueFromComment(in_comment, root, top);
        } else {
            rooted = false;
            // A leaf beside the top is preferred as root. If there is none, as in
            // ((a,b),(c,d),(e,f)); the first leaf read stays root.
            for (Neighbor *nei : top->neighbors)
                if (nei->node->isLeaf()) {
                    root = nei->node;
                    break;
                }
        }
        ASSERT(root->isLeaf());
        if (in.eof() || ch != ';') {
            // If a non-ASCII byte ended the last name, the error points at it instead of at the
            // place where the parser gave up.
            if (bad_byte_line) {
                in_line = bad_byte_line;
                in_column = bad_byte_column;
            }
            throw "Tree file must be ended with a semi-colon ';'";
        }
    } catch (std::ios::failure &) {
        outError(ERR_FILE_READ + reportInputInfo());
    } catch (const char *str) {
        outError(str + reportInputInfo());
    } catch (std::string &str) {
        outError(str + reportInputInfo());
    } catch (std::bad_alloc &) {
        outError(ERR_NO_MEMORY);
    } catch (...) {
        outError("Unidentified error while reading file, pls check it carefully again." + reportInputInfo());
    }
    nodeNum = leafNum;
    initializeTree();
}

// Parses one subtree. On entry ch is its first character, on return the first one after it, such
// as ',', ')' or ';'. The node is not yet joined to its dad: the caller does that with branch_len,
// which stays empty when the text has neither a length nor a comment. For (a:0.1,b)95:0.2 the node
// gets two children and the name 95, and 0.2 goes back to the caller.
void MTree::parseFile(std::istream &infile, char &ch, Node *&root_node, DoubleVector &branch_len) {
    Params &settings = Params::getInstance();
    Node *node = newNode(-1, static_cast<const char *>(nullptr));
    root_node = node;

    // children
    if (ch == '(') {
        ch = readNextChar(infile);
        if (ch != ')') {
            while (!infile.eof()) {
                Node *child = nullptr;
                DoubleVector child_len;
                parseFile(infile, ch, child, child_len);
                // Draws a length for a branch that has none; parseBranchLength does so for the
                // others, so with a distribution set the lengths in the text are not used.
                if (settings.branch_distribution && child_len.empty())
                    child_len.push_back(random_number_from_distribution(settings.branch_distribution, true));
                node->addNeighbor(child, child_len);
                child->addNeighbor(node, child_len);
                // Attributes can be stored only now, because they go on both neighbour records and
                // these have just been made. Until here the comment waits in in_comment.
                if (in_comment.length() > 1 && in_comment[0] == '&')
                    parseKeyValueFromComment(in_comment, node, child);
                if (infile.eof())
                    throw "Expecting ')', but end of file instead";
                if (ch == ',') {
                    ch = readNextChar(infile);
                } else if (ch == ')') {
                    break;
                } else {
                    if (bad_byte_line) {
                        in_line = bad_byte_line;
                        in_column = bad_byte_column;
                    }
                    throw "Expecting ')', but found '" + std::string(1, ch) + "' instead";
                }
            }
        }
        if (!infile.eof())
            ch = readNextChar(infile);
    }

    // label
    bad_byte_line = bad_byte_column = 0;
    std::string name;
    if (!infile.eof() && (ch == '\'' || ch == '"')) {
        char quote = ch;
        name += ch;
        do {
            ch = static_cast<char>(readNextTreeChar(infile));
            if (infile.eof())
                break;
            name += ch;
            if (name.length() >= MAX_NAME_LEN)
                throw "Too long name ( > 1000)";
        } while (ch != quote);
        if (!infile.eof())
            ch = readNextChar(infile);
    } else {
        while (!infile.eof() && !is_name_delimiter(ch)) {
            name += ch;
            if (name.length() >= MAX_NAME_LEN)
                throw "Too long name ( > 1000)";
            ch = static_cast<char>(readNextTreeChar(infile));
        }
        if (!infile.eof() && ch < 0) {
            // a non-ASCII byte ends the name; remember where, in case what follows is refused
            bad_byte_line = in_line;
            bad_byte_column = in_column;
        }
        if (!infile.eof() && (is_newick_space(ch) || ch == '['))
            ch = readNextChar(infile, ch);
    }
    if (!infile.eof() && ch == '/') {
        // a label continued after white space or a comment, as in 95 /80
        while (!infile.eof() && !is_name_delimiter(ch)) {
            name += ch;
            if (name.length() >= MAX_NAME_LEN)
                throw "Too long name ( > 1000)";
            ch = static_cast<char>(readNextTreeChar(infile));
        }
        if (!infile.eof() && (is_newick_space(ch) || ch == '['))
            ch = readNextChar(infile, ch);
    }
    if (node->degree() <= 1) {
        // No dad is attached yet, so degree 0 means a leaf and degree 1 a bracket around one
        // child. Both need a name, which refuses the outer pair of ((a,b)). Nodes with two or more
        // children may stay unnamed.
        renameString(name);
        if (name.empty())
            throw "Redundant double-bracket ‘((…))’ with closing bracket ending at";
    }
    node->name += name;
    if (node->isLeaf()) {
        node->id = leafNum;
        if (leafNum == 0)
            root = node;
        leafNum++;
    }

    // length
    if (infile.eof() || ch == ';')
        return;
    if (ch == ':') {
        // A comment may stand before the colon, as in a[&k=1]:0.2, but readNextChar empties
        // in_comment. The saved text is put back unless a comment directly follows the colon.
        std::string saved_comment = in_comment;
        ch = readNextChar(infile);
        if (in_comment.empty())
            in_comment = saved_comment;
        std::string token;
        while (!infile.eof() && !is_length_delimiter(ch)) {
            token += ch;
            if (token.length() >= MAX_NAME_LEN)
                throw "branch length format error.";
            ch = static_cast<char>(readNextTreeChar(infile));
        }
        if (infile.eof())
            throw "branch length format error.";
        if (is_newick_space(ch) || ch == '[') {
            // A comment behind the number is read before the length is evaluated, because
            // parseBranchLength looks for per-class lengths in in_comment.
            ch = readNextChar(infile, ch);
            if (infile.eof())
                throw "branch length format error.";
        }
        parseBranchLength(token, branch_len);
    } else if (!in_comment.empty()) {
        // No colon but a comment: the text 0 stands in for the number, so that lengths listed in
        // the comment, as in a[0.1/0.2], are still used.
        std::string zero = "0";
        parseBranchLength(zero, branch_len);
    }
}

// A comment with a '/' that does not begin with '&' lists one length per class and replaces the
// number in front: 0.1[0.2/0.3] yields 0.2 and 0.3. An attribute value may contain '/' too, which
// is why '&' is tested first.
void MTree::parseBranchLength(std::string &lenstr, DoubleVector &branch_len) {
    Params &settings = Params::getInstance();
    bool attribute_comment = in_comment.length() > 1 && in_comment[0] == '&';
    bool per_class = !attribute_comment && in_comment.find('/') != std::string::npos;
    double len = settings.branch_distribution
                     ? random_number_from_distribution(settings.branch_distribution, true)
                     : convert_double_with_distribution(lenstr.c_str(), true);
    if (!per_class) {
        branch_len.push_back(len);
        return;
    }
    if (settings.branch_distribution) {
        branch_len.clear();
        int items = static_cast<int>(std::count(in_comment.begin(), in_comment.end(), '/')) + 1;
        for (int i = 0; i < items; i++)
            branch_len.push_back(random_number_from_distribution(settings.branch_distribution, true));
    } else {
        convert_double_vec_with_distributions(in_comment.c_str(), branch_len, true, '/');
    }
}

// Splits text such as &a=1,b={2,3} into a = 1 and b = {2,3} and stores the pairs on both
// directions of the branch, so the two nodes must be neighbours already. The callers pass the
// member that the parameter hides; clearing it at the end keeps the attributes from being attached
// to a second branch.
void MTree::parseKeyValueFromComment(std::string &in_comment, Node *node1, Node *node2) {
    std::string rest = in_comment;
    Neighbor *nei12 = node1->findNeighbor(node2);
    Neighbor *nei21 = node2->findNeighbor(node1);
    while (!rest.empty()) {
        if (rest[0] == '&')
            rest.erase(0, 1);
        // the item ends at the first comma outside braces
        size_t pos = 0;
        int depth = 0;
        for (; pos < rest.length(); pos++) {
            if (rest[pos] == '{')
                depth++;
            else if (rest[pos] == '}')
                depth--;
            else if (rest[pos] == ',' && depth == 0)
                break;
        }
        std::string item = rest.substr(0, pos);
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            outError("Error in reading the newick tree. Please use "
                     "`[&<key_1>=<value_1>,...,<key_n>=<value_n>]` to specify custom attributes (e.g., "
                     "`[&model=GTR]`)");
        std::string key = item.substr(0, eq);
        std::string value = item.substr(eq + 1);
        std::string lower = key;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // This key is matched without regard to case and stored in lower case, so that a lookup by
        // ANTT_MUT finds it; meeting it also sets a run-wide parameter.
        if (lower == ANTT_MUT) {
            key = lower;
            Params::getInstance().include_pre_mutations = true;
        }
        nei12->putAttr(key, value);
        nei21->putAttr(key, value);
        rest.erase(0, pos < rest.length() ? pos + 1 : pos);
    }
    in_comment = "";
}

// =======================================================================================
// Newick and NEXUS writer
// =======================================================================================

namespace {
const char ERR_WRITE_OUTPUT[] = "Cannot write to file ";

void open_output(std::ofstream &out, const char *ofile, int brtype) {
    out.exceptions(std::ios::failbit | std::ios::badbit);
    out.open(ofile, (brtype & WT_APPEND) ? std::ios::app : std::ios::out);
}
} // namespace

void MTree::printTree(const char *ofile, int brtype) {
    try {
        std::ofstream out;
        open_output(out, ofile, brtype);
        printTree(out, brtype);
        out.close();
        if (verbose_mode >= VB_DEBUG)
            std::cout << "Tree was printed to " << ofile << std::endl;
    } catch (std::ios::failure &) {
        outError(ERR_WRITE_OUTPUT, ofile);
    }
}

void MTree::printNexus(std::string ofile, int brtype, std::string nexus_comment) {
    try {
        std::ofstream out;
        open_output(out, ofile.c_str(), brtype);
        out << "#NEXUS" << std::endl;
        if (!nexus_comment.empty())
            out << "[ " << nexus_comment << " ]" << std::endl;
        out << "begin trees;" << std::endl;
        out << "  tree tree_1 = ";
        printTree(out, brtype | WT_BR_ATTR);
        out << std::endl;
        out << "end;" << std::endl;
        out.close();
        if (verbose_mode >= VB_DEBUG)
            std::cout << "Tree was printed to " << ofile << std::endl;
    } catch (std::ios::failure &) {
        outError(ERR_WRITE_OUTPUT, ofile);
    }
}

// A leaf root is written from its neighbour, so it appears as one child among the others, as in
// (a,b,(c,d));. A tree without nodes writes nothing, not even the ';'.
void MTree::printTree(std::ostream &out, int brtype) {
    if (!root)
        return;
    if (!root->isLeaf()) {
        printTree(out, brtype, root, nullptr);
    } else if (root->neighbors.empty()) {
        printTree(out, brtype, root, nullptr);
    } else if (root->neighbors[0]->node->isLeaf()) {
        // a tree of two leaves
        Node *other = root->neighbors[0]->node;
        // Two leaves have no inner node to start from. The whole length goes to the root leaf and
        // 0 to the other, so a branch of 0.5 is split into 0.5 and 0 and the total is kept.
        out << "(";
        printTree(out, brtype, root, other);
        out << ",";
        if (brtype & WT_TAXON_ID)
            out << other->id;
        else
            out << other->name;
        if (brtype & WT_BR_LEN)
            out << ":0";
        out << ")";
    } else {
        printTree(out, brtype, root->neighbors[0]->node, nullptr);
    }
    out << ";";
    if (brtype & WT_NEWLINE)
        out << std::endl;
}

// Writes the subtree and returns the smallest leaf id in it, which WT_SORT_TAXA uses to order
// children. The search starts from leafNum because leaf ids lie below it.
int MTree::printTree(std::ostream &out, int brtype, Node *node, Node *dad) {
    out.precision(num_precision);
    if (!node)
        node = root;
    if (node->isLeaf()) {
        if (brtype & WT_TAXON_ID)
            out << node->id;
        else
            out << node->name;
        if ((brtype & WT_BR_LEN) && !node->neighbors.empty()) {
            // The fixed notation stays on the stream, so lengths written to it later use it too.
            out.setf(std::ios::fixed, std::ios::floatfield);
            printBranchLength(out, brtype, false, node->neighbors[0]);
        }
        return node->id;
    }

    out << "(";
    Neighbor *length_nei = nullptr;
    int smallest = leafNum;
    bool first = true;
    std::vector<std::pair<int, std::string>> sorted_children;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad || nei->node->name == ROOT_NAME) {
            // The root leaf is not written as a child; its length goes behind the last bracket, as
            // in (a,b):0.1;, where the reader finds it again.
            length_nei = nei;
            continue;
        }
        if (brtype & WT_SORT_TAXA) {
            // A child's place depends on its smallest leaf id, known only once it is written, so
            // it goes to a text of its own first. Children with smallest ids 3, 0 and 2 come out
            // as 0, 2, 3.
            std::ostringstream child_out;
            int taxon = printTree(child_out, brtype, nei->node, node);
            sorted_children.push_back({taxon, child_out.str()});
            continue;
        }
        if (!first)
            out << ",";
        smallest = std::min(smallest, printTree(out, brtype, nei->node, node));
        first = false;
    }
    if (brtype & WT_SORT_TAXA) {
        std::stable_sort(sorted_children.begin(), sorted_children.end(),
                         [](const std::pair<int, std::string> &a, const std::pair<int, std::string> &b) {
                             return a.first < b.first;
                         });
        for (size_t i = 0; i < sorted_children.size(); i++) {
            if (i > 0)
                out << ",";
            out << sorted_children[i].second;
        }
        if (!sorted_children.empty())
            smallest = sorted_children[0].first;
    }
    out << ")";
    if (brtype & WT_INT_NODE)
        out << node->id;
    else if (!node->name.empty() && !(brtype & WT_BR_ATTR))
        out << node->name;
    if (dad || length_nei)
        printBranchLength(out, brtype, !node->name.empty(), length_nei);
    return smallest;
}

// A missing length, -1.0, writes nothing at all, attributes included. Scaling comes before
// rounding: 0.0123 with a len_scale of 1000 becomes 12.3 and then 12. The precision set here
// replaces the one printTree put on the stream.
void MTree::printBranchLength(std::ostream &out, int brtype, bool print_slash, Neighbor *length_nei) {
    if (length_nei->length == -1.0)
        return;
    double length = length_nei->length;
    if (brtype & WT_BR_SCALE)
        length *= len_scale;
    if (brtype & WT_BR_LEN_ROUNDING)
        length = std::round(length);
    int precision = Params::getInstance().numeric_precision;
    if (brtype & WT_BR_LEN_SHORT)
        out.precision(6);
    else
        out.precision(precision >= 1 ? precision : 10);
    // the fixed notation of 0x100 is switched on only where a length is written, since it
    // stays on the stream afterwards
    if (brtype & WT_BR_LEN) {
        out << ":";
        if (brtype & WT_BR_LEN_FIXED_WIDTH)
            out.setf(std::ios::fixed, std::ios::floatfield);
        out << length;
    } else if ((brtype & WT_BR_CLADE) && length_nei->node->name != ROOT_NAME) {
        // Without WT_BR_LEN the length joins the inner label: name 95 and length 0.5 give 95/0.5.
        // An unnamed node gets no slash.
        if (print_slash)
            out << "/";
        if (brtype & WT_BR_LEN_FIXED_WIDTH)
            out.setf(std::ios::fixed, std::ios::floatfield);
        out << length;
    }
    if ((brtype & WT_BR_ATTR) && !length_nei->attributes.empty()) {
        out << "[&";
        bool first = true;
        for (auto &attr : length_nei->attributes) {
            if (!first)
                out << ",";
            out << attr.first << "=\"" << attr.second << "\"";
            first = false;
        }
        out << "]";
    }
}

void MTree::printTaxa(const char *ofile) {
    try {
        std::ofstream out;
        open_output(out, ofile, 0);
        if (root->isLeaf())
            printTaxa(out, root->neighbors[0]->node);
        else
            printTaxa(out, root);
        out.close();
        std::cout << "Taxa list was printed to " << ofile << std::endl;
    } catch (std::ios::failure &) {
        outError(ERR_WRITE_OUTPUT, ofile);
    }
}

void MTree::printTaxa(std::ostream &out, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf())
        out << node->name << std::endl;
    FOR_NEIGHBOR_IT(node, dad, it)
    printTaxa(out, (*it)->node, node);
}

// subtree is indexed by leaf id, with null for a taxon left out; entries from leafNum on are not
// looked at.
void MTree::printTaxa(std::ostream &out, NodeVector &subtree) {
    for (int i = 0; i < leafNum && i < static_cast<int>(subtree.size()); i++)
        if (subtree[i])
            out << subtree[i]->name << std::endl;
}

// subtree is indexed by node id, inner nodes included, and non-null means included. Inner nodes on
// the way to a chosen leaf must be marked too, or the walk stops above them.
void MTree::printSubTree(std::ostream &out, NodeVector &subtree) {
    if (root->isLeaf())
        printSubTree(out, subtree, root->neighbors[0]->node, nullptr);
    else
        printSubTree(out, subtree, root, nullptr);
    out << ";";
}

void MTree::printSubTree(std::ostream &out, NodeVector &subtree, Node *node, Node *dad) {
    // Collects the lengths of nodes skipped on the way down, so a path keeps its length. A node
    // 0.1 below its dad whose one included child is a leaf at 0.2 is written as that leaf with
    // 0.3.
    double total = 0.0;
    // walk down chains of nodes that keep a single included child
    while (!node->neighbors.empty()) {
        int count = 0;
        Node *last = nullptr;
        double dad_len = 0.0;
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad) {
                dad_len = nei->length;
                continue;
            }
            if (subtree[nei->node->id]) {
                count++;
                last = nei->node;
            }
        }
        if (count != 1)
            break;
        total += dad_len;
        dad = node;
        node = last;
        if (node->isLeaf())
            break;
    }
    if (node->isLeaf()) {
        out << node->name << ":";
        total += node->neighbors[0]->length;
        out << total;
        return;
    }
    out << "(";
    bool first = true;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad) {
            total += nei->length;
            continue;
        }
        if (!subtree[nei->node->id])
            continue;
        if (nei->node->name == ROOT_NAME) {
            total += nei->length;
            continue;
        }
        if (!first)
            out << ",";
        printSubTree(out, subtree, nei->node, node);
        first = false;
    }
    out << ")";
    if (!node->name.empty())
        out << node->name;
    if (!dad && total <= 1e-20)
        return;
    out << ":" << total;
}

void MTree::printBranchLengths(std::ostream &out, Node *node, Node *dad) {
    if (!node) {
        node = root;
        // Orders children by their smallest leaf id, so the listing does not depend on how they
        // were stored. The tree itself keeps the new neighbour order.
        sortTaxa();
    }
    auto label = [](Node *n) { return n->name.empty() ? convertIntToString(n->id) : n->name; };
    FOR_NEIGHBOR_IT(node, dad, it) {
        out << label(node) << "\t" << label((*it)->node) << "\t" << (*it)->length << std::endl;
        printBranchLengths(out, (*it)->node, node);
    }
}

void MTree::writeInternalNodeNames(std::string &out_file) {
    try {
        std::ofstream out;
        open_output(out, out_file.c_str(), 0);
        NodeVector nodes;
        getInternalNodes(nodes);
        for (Node *node : nodes)
            out << " " << node->name;
        out << std::endl;
        out.close();
    } catch (std::ios::failure &) {
        outError(ERR_WRITE_OUTPUT, out_file);
    }
}

// Returns the smallest leaf id below node, which the caller uses as sorting key: children with
// keys 3, 1 and 0 become 0, 1, 3. Pointers in the neighbour lists move; ids and lengths stay.
int MTree::sortTaxa(Node *node, Node *dad) {
    if (!node) {
        node = root;
        if (node->isLeaf())
            node = node->neighbors[0]->node;
    }
    if (node->isLeaf())
        return node->id;
    std::vector<std::pair<int, Neighbor *>> children;
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            children.push_back({sortTaxa(nei->node, node), nei});
    std::stable_sort(children.begin(), children.end(),
                     [](const std::pair<int, Neighbor *> &a, const std::pair<int, Neighbor *> &b) {
                         return a.first < b.first;
                     });
    size_t next = 0;
    // The record that leads to dad keeps its slot, and the sorted children fill the others in
    // turn.
    for (Neighbor *&slot : node->neighbors)
        if (slot->node != dad)
            slot = children[next++].second;
    return children.empty() ? leafNum : children[0].first;
}

// =======================================================================================
// Editing, rooting and copying
// =======================================================================================

void MTree::bypassNode(Node *node, Node *except) {
    // Needs a node with exactly two neighbours apart from except, and joins these two: lengths 0.1
    // and 0.2 give one branch of 0.3. except still points at the deleted node, so both callers
    // delete it right after.
    Node *x = nullptr, *y = nullptr;
    double len_x = -1, len_y = -1;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == except)
            continue;
        if (!x) {
            x = nei->node;
            len_x = nei->length;
        } else {
            y = nei->node;
            len_y = nei->length;
        }
    }
    double len = join_branch_lengths(len_x, len_y);
    x->updateNeighbor(node, y, len);
    y->updateNeighbor(node, x, len);
    deleteNodeAndSplits(node);
}

// Dissolves node into dad. The first child takes the slot node had in dad's list, the others are
// appended with branch id -1. Children keep their own lengths, and the length between dad and node
// is dropped. nodeNum, branchNum and the ids are not updated, so initializeTree is due before they
// are used.
void MTree::removeNode(Node *dad, Node *node) {
    bool first = true;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        Node *child = nei->node;
        if (first) {
            dad->updateNeighbor(node, child, nei->length);
            first = false;
        } else {
            dad->addNeighbor(child, nei->length, -1);
        }
        child->updateNeighbor(node, dad);
    }
    deleteNodeAndSplits(node);
}

int MTree::collapseShortChildren(Node *node, Node *dad, double threshold) {
    if (node->isLeaf())
        return 0;
    int count = 0;
    // Loops over a copy, because removeNode adds the grandchildren to node->neighbors. Those need
    // no test of their own: the callers have already collapsed the levels below.
    NeighborVec neighbors = node->neighbors;
    for (Neighbor *nei : neighbors)
        if (nei->node != dad && !nei->node->isLeaf() && nei->length <= threshold) {
            removeNode(node, nei->node);
            count++;
        }
    return count;
}

// Works from the leaves up, since a child must have taken in its own short branches before it is
// dissolved into node. Returns the number of branches removed.
int MTree::collapseZeroBranches(Node *node, Node *dad, double threshold) {
    if (!node)
        node = root;
    int count = 0;
    FOR_NEIGHBOR_IT(node, dad, it)
    count += collapseZeroBranches((*it)->node, node, threshold);
    return count + collapseShortChildren(node, dad, threshold);
}

int MTree::collapseInternalBranches(Node *node, Node *dad, double threshold) {
    if (!node)
        node = root;
    int count = 0;
    FOR_NEIGHBOR_IT(node, dad, it)
    count += collapseInternalBranches((*it)->node, node, threshold);
    return count + collapseShortChildren(node, dad, threshold);
}

// Names not in the tree are skipped. What goes with a leaf depends on its parent: with more than
// three neighbours the leaf alone; with three the parent too, its other two branches being joined;
// with two the parent as well, since it would end up as a leaf. Returns the number of leaves
// removed; at 0 the numbering is left as it was.
int MTree::removeTaxa(StrVector &taxa_names) {
    int count = 0;
    for (std::string &name : taxa_names) {
        Node *leaf = findLeafName(name);
        if (!leaf)
            continue;
        // root must point to a leaf that survives, so it moves before the old one is freed.
        if (leaf == root)
            root = findFirstTaxon(leaf);
        Node *parent = leaf->neighbors[0]->node;
        if (parent->degree() > 3 || parent->degree() == 1) {
            // only the leaf goes (a leaf parent means a tree of two taxa)
            auto it = parent->findNeighborIt(leaf);
            delete (*it)->split;
            delete *it;
            parent->neighbors.erase(it);
            deleteNodeAndSplits(leaf);
        } else if (parent->degree() == 2) {
            // the parent would be left with one neighbour: it goes too
            Node *other = parent->neighbors[0]->node == leaf ? parent->neighbors[1]->node : parent->neighbors[0]->node;
            auto it = other->findNeighborIt(parent);
            delete (*it)->split;
            delete *it;
            other->neighbors.erase(it);
            deleteNodeAndSplits(parent);
            deleteNodeAndSplits(leaf);
        } else {
            bypassNode(parent, leaf);
            deleteNodeAndSplits(leaf);
        }
        count++;
    }
    if (count == 0)
        return 0;
    NodeVector taxa;
    getTaxa(taxa);
    ASSERT(taxa.size() > 0);
    // Remaining leaves are numbered from 0 without gaps, and the root leaf gets the last id in a
    // second pass, as in the reader. Inner nodes follow in initializeTree, which needs the new
    // leafNum first.
    int id = 0;
    for (Node *taxon : taxa)
        if (!(rooted && taxon->name == ROOT_NAME))
            taxon->id = id++;
    for (Node *taxon : taxa)
        if (rooted && taxon->name == ROOT_NAME)
            taxon->id = id++;
    leafNum = static_cast<int>(taxa.size());
    initializeTree();
    return count;
}

void MTree::insertTaxa(StrVector &new_taxa, StrVector &existing_taxa) {
    if (new_taxa.empty())
        return;
    // The lists run in parallel: new_taxa[k] is placed beside existing_taxa[k]. A new inner node
    // on the old leaf's branch keeps the old length above it and has 0 to both leaves, so 0.4
    // becomes 0.4 above and 0 twice below, and distances between old taxa stay the same.
    ASSERT(new_taxa.size() == existing_taxa.size());
    int n = static_cast<int>(new_taxa.size());
    IntVector permuted(n);
    for (int i = 0; i < n; i++)
        permuted[i] = i;
    // The order matters when several new taxa go beside the same old one, because each later
    // insertion nests inside the earlier one. The swap partner is drawn from 0 to j, which
    // shuffles the list in place.
    for (int j = n - 1; j >= 1; j--)
        std::swap(permuted[j], permuted[random_int(j + 1)]);
    for (int j = 0; j < n; j++) {
        int k = permuted[j];
        Node *old_taxon = findLeafName(existing_taxa[k]);
        ASSERT(old_taxon);
        Node *parent = old_taxon->neighbors[0]->node;
        double len = old_taxon->neighbors[0]->length;
        Node *new_taxon = newNode(leafNum + j, new_taxa[k].c_str());
        Node *inner = newNode(-1, static_cast<const char *>(nullptr));
        new_taxon->addNeighbor(inner, 0.0);
        inner->addNeighbor(new_taxon, 0.0);
        old_taxon->updateNeighbor(parent, inner, 0.0);
        inner->addNeighbor(old_taxon, 0.0);
        parent->updateNeighbor(old_taxon, inner, len);
        inner->addNeighbor(parent, len);
    }
    leafNum += n;
    initializeTree();
}

void MTree::resolveMultifurcation() {
    // Each round moves two random neighbours under a new node, so the degree drops by one: degree
    // 5 takes two rounds to reach 3. The new node has degree 3 and needs no visit. New nodes and
    // branches have id -1, the branches no length, and nodeNum stays as it was, so initializeTree
    // has to follow.
    NodeVector nodes;
    getInternalNodes(nodes);
    for (Node *node : nodes) {
        while (node->degree() >= 4) {
            int degree = node->degree();
            int first = random_int(degree);
            int second;
            do {
                second = random_int(degree);
            } while (second == first);
            // With first as the lower position, erasing second before it leaves first valid.
            if (first > second)
                std::swap(first, second);
            Node *split_node = newNode(-1, static_cast<const char *>(nullptr));
            for (int pos : {first, second}) {
                // The neighbour records themselves move, so lengths travel with them; the far ends
                // are then pointed at the new node.
                Neighbor *nei = node->neighbors[pos];
                split_node->neighbors.push_back(nei);
                nei->node->updateNeighbor(node, split_node);
            }
            node->neighbors.erase(node->neighbors.begin() + second);
            node->neighbors.erase(node->neighbors.begin() + first);
            split_node->addNeighbor(node, -1.0, -1);
            node->addNeighbor(split_node, -1.0, -1);
        }
    }
}

// Cuts nodes of higher degree down to three neighbours: the dad and two random others. With degree
// 6 three subtrees are freed. leafNum, nodeNum and the ids are not adjusted, so the caller has to
// renumber.
void MTree::extractBifurcatingSubTree(Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->degree() > 3) {
        int degree = node->degree();
        // The position of dad, which must survive, or -1 for none. No position equals -1, so the
        // draws below are then unrestricted.
        int keep_dad = dad ? static_cast<int>(node->findNeighborIt(dad) - node->neighbors.begin()) : -1;
        int first, second;
        do {
            first = random_int(degree);
        } while (first == keep_dad);
        do {
            second = random_int(degree);
        } while (second == keep_dad || second == first);
        if (keep_dad < 0) {
            // no dad to keep: a third random neighbour
            do {
                keep_dad = random_int(degree);
            } while (keep_dad == first || keep_dad == second);
        }
        NeighborVec kept;
        for (int pos = 0; pos < degree; pos++) {
            Neighbor *nei = node->neighbors[pos];
            if (pos == keep_dad || pos == first || pos == second) {
                kept.push_back(nei);
            } else {
                // The subtree goes first, while its record still leads to it; then the split and
                // the record on this side.
                freeNode(nei->node, node);
                delete nei->split;
                delete nei;
            }
        }
        node->neighbors = kept;
    }
    FOR_NEIGHBOR_IT(node, dad, it)
    if (!(*it)->node->isLeaf())
        extractBifurcatingSubTree((*it)->node, node);
}

void MTree::convertToUnrooted() {
    ASSERT(rooted && root);
    // The root leaf has the highest leaf id, so taking it away leaves no gap and the taxa keep
    // their ids.
    ASSERT(root->isLeaf() && root->id == leafNum-1);
    Node *top = root->neighbors[0]->node;
    Node *first_taxon = findFirstTaxon();
    leafNum--;
    rooted = false;
    // With three neighbours the top would be left with two, so it is removed and its branches
    // joined: 0.1 and 0.3 become 0.4. A larger top stays and just loses its record of the root.
    if (top->degree() == 3) {
        bypassNode(top, root);
    } else {
        auto it = top->findNeighborIt(root);
        delete (*it)->split;
        delete *it;
        top->neighbors.erase(it);
    }
    deleteNodeAndSplits(root);
    root = first_taxon;
    initializeTree();
}

// Makes an independent copy of names, shape and lengths; attributes and splits on the branches are
// not copied. Leaves are renumbered from 0 in the order the writer would list them, so ids can
// differ from those of the source.
void MTree::copyTree(MTree *tree) {
    if (root)
        freeNode();
    root = nullptr;
    rooted = tree->rooted;
    leafNum = 0;
    if (!tree->root) {
        nodeNum = branchNum = 0;
        return;
    }
    Node *source_root = tree->root;
    if (!source_root->isLeaf()) {
        Node *top = copyTreeStructure(tree, source_root, nullptr);
        root = nullptr;
        for (Neighbor *nei : top->neighbors)
            if (nei->node->isLeaf()) {
                root = nei->node;
                break;
            }
        // no leaf next to the top: the first leaf written, as a reader would take it
        if (!root)
            root = findNodeID(0, top);
    } else if (source_root->neighbors.empty() || source_root->neighbors[0]->node->isLeaf()) {
        // one or two leaves: copied as they are
        root = newNode(leafNum++, source_root->name.c_str());
        if (!source_root->neighbors.empty()) {
            Node *other_source = source_root->neighbors[0]->node;
            Node *other = newNode(leafNum++, other_source->name.c_str());
            DoubleVector len;
            source_root->neighbors[0]->getLength(len);
            root->addNeighbor(other, len);
            other->addNeighbor(root, len);
        }
    } else {
        Node *source_top = source_root->neighbors[0]->node;
        Node *top = copyTreeStructure(tree, source_top, nullptr);
        if (rooted) {
            // the root branch of the source, behind its "__root__" leaf
            DoubleVector len;
            for (Neighbor *nei : source_top->neighbors)
                if (nei->node->name == ROOT_NAME)
                    nei->getLength(len);
            if (len.empty() || len[0] == -1.0)
                len.assign(1, 0.0);
            root = newNode(leafNum, ROOT_NAME);
            root->addNeighbor(top, len);
            top->addNeighbor(root, len);
            leafNum++;
        } else {
            root = nullptr;
            for (Neighbor *nei : top->neighbors)
                if (nei->node->isLeaf()) {
                    root = nei->node;
                    break;
                }
            if (!root)
                root = findFirstTaxon(top);
        }
    }
    nodeNum = leafNum;
    initializeTree();
}

Node *MTree::copyTreeStructure(MTree *tree, Node *node, Node *dad) {
    // Leaves are numbered in the order in which the writer would list them.
    Node *copy = newNode(-1, node->name.c_str());
    if (node->isLeaf() && dad) {
        copy->id = leafNum++;
        return copy;
    }
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad || nei->node->name == ROOT_NAME)
            continue;
        Node *child = copyTreeStructure(tree, nei->node, node);
        DoubleVector len;
        nei->node->findNeighbor(node)->getLength(len);
        if (!len.empty() && len[0] == -1.0)
            len.clear();
        copy->addNeighbor(child, len);
        child->addNeighbor(copy, len);
    }
    if (copy->isLeaf()) {
        copy->id = leafNum++;
    }
    return copy;
}

// taxa_set holds one byte per leaf id with the value 0 or 1, not the digit characters, since the
// bytes are summed. For a rooted tree a 1 for the root leaf is appended to the caller's string,
// which therefore has to end just before that leaf's id.
void MTree::copyTree(MTree *tree, std::string &taxa_set) {
    rooted = tree->rooted;
    if (rooted)
        taxa_set.push_back(1);
    // nodeNum begins at the number of chosen leaves. With flags 1,1,0,1,0 it starts at 3, so
    // copied leaves take ids 0 to 2 and inner nodes go on from 3 without a later renumbering.
    leafNum = nodeNum = branchNum = 0;
    for (char flag : taxa_set)
        nodeNum += flag;
    if (root)
        freeNode();
    root = nullptr;
    Node *start = nullptr;
    if (taxa_set[tree->root->id]) {
        start = tree->root;
    } else {
        NodeVector taxa;
        tree->getOrderedTaxa(taxa);
        for (size_t id = 0; id < taxa.size(); id++)
            if (taxa_set[id] && taxa[id]) {
                start = taxa[id];
                break;
            }
    }
    if (!start)
        return;
    double len;
    root = copySubtreeOfTaxa(tree, taxa_set, len, start, nullptr);
    if (rooted)
        ASSERT(root->name == ROOT_NAME);
}

// Returns the copied top of what is kept below node, or null if nothing is. A node with one kept
// part is not copied: the part is handed up with its length, which the caller adds to its own
// branch, so 0.1 above such a node and 0.2 below give 0.3. Two or more parts below a dad get a new
// inner node, numbered after the nodes under it.
Node *MTree::copySubtreeOfTaxa(MTree *tree, std::string &taxa_set, double &len, Node *node, Node *dad) {
    // len: the length from the copy's top to where it attaches; -1 while nothing is added
    len = -1.0;
    if (dad && node->isLeaf()) {
        if (!taxa_set[node->id])
            return nullptr;
        return newNode(leafNum++, node->name.c_str());
    }
    NodeVector results;
    DoubleVector lengths;
    if (!dad) {
        results.push_back(newNode(leafNum++, node->name.c_str()));
        lengths.push_back(-1.0);
    }
    FOR_NEIGHBOR_IT(node, dad, it) {
        double below;
        Node *copy = copySubtreeOfTaxa(tree, taxa_set, below, (*it)->node, node);
        if (copy) {
            results.push_back(copy);
            lengths.push_back(join_branch_lengths((*it)->length, below));
        }
    }
    if (results.empty())
        return nullptr;
    if (results.size() == 1) {
        len = lengths[0];
        return results[0];
    }
    if (dad || results.size() != 2) {
        Node *copy = newNode(nodeNum++, node->name.c_str());
        for (size_t i = 0; i < results.size(); i++) {
            copy->addNeighbor(results[i], lengths[i], branchNum);
            results[i]->addNeighbor(copy, lengths[i], branchNum);
            branchNum++;
        }
        return copy;
    }
    // At the start leaf the two parts are the leaf itself and the rest of the tree, so they are
    // joined directly and the leaf becomes the new root.
    double joined = join_branch_lengths(lengths[0], lengths[1]);
    results[0]->addNeighbor(results[1], joined, branchNum);
    results[1]->addNeighbor(results[0], joined, branchNum);
    branchNum++;
    return results[0];
}

void MTree::scaleLength(double norm, bool make_integer, Node *node, Node *dad) {
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it) {
        for (Neighbor *nei : {*it, (*it)->node->findNeighbor(node)}) {
            nei->length *= norm;
            if (make_integer)
                nei->length = std::round(nei->length);
        }
        scaleLength(norm, make_integer, (*it)->node, node);
    }
}

void MTree::scaleCladeSupport(double norm, bool make_integer, Node *node, Node *dad) {
    if (!node)
        node = root;
    // Unnamed inner nodes are skipped. Other labels must be plain numbers: 0.95 with norm 100
    // becomes 95, and a label that convert_double rejects by throwing a text goes to outError.
    if (!node->isLeaf() && !node->name.empty()) {
        double support = 0;
        try {
            support = convert_double(node->name.c_str());
        } catch (std::string &str) {
            outError(str);
        }
        support *= norm;
        if (make_integer)
            support = std::round(support);
        node->name = convertDoubleToString(support);
    }
    FOR_NEIGHBOR_IT(node, dad, it)
    scaleCladeSupport(norm, make_integer, (*it)->node, node);
}

// Maps a length x to exp(-x / factor): 0 becomes 1, a length equal to factor about 0.368, and
// longer ones approach 0. Calling it again does not undo it, and factor must not be 0.
void MTree::transformBranchLenRAX(double factor, Node *node, Node *dad) {
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it) {
        (*it)->length = std::exp(-(*it)->length / factor);
        Neighbor *back = (*it)->node->findNeighbor(node);
        back->length = std::exp(-back->length / factor);
        transformBranchLenRAX(factor, (*it)->node, node);
    }
}

// =======================================================================================
// Text drawing
// =======================================================================================

namespace {
// Added to a column entry to say that no vertical bar is drawn there; the sign marks the last
// child. For width 3 the entry is 1003 above the first child's line, 3 for the children between,
// -3 for the last one and -1003 below that one's own line. Widths have to stay below 1000 to be
// told apart from the mark.
const int DRAW_MARK = 1000;

int entry_width(int entry) {
    int width = std::abs(entry);
    return width > DRAW_MARK ? width - DRAW_MARK : width;
}

void draw_prefix(std::ostream &out, const IntVector &entries, const std::string &fig_char) {
    // Entry 0 belongs to the start node, which has no stem, so it gives a bar but no width. Each
    // round draws the bar or blank of one level and then the width of the next; the bar of the
    // last level is left to the caller.
    for (size_t k = 1; k < entries.size(); k++) {
        out << (std::abs(entries[k - 1]) <= DRAW_MARK ? fig_char[0] : ' ');
        out << std::string(entry_width(entries[k]), ' ');
    }
}

char draw_corner(Node *node, Node *dad, const std::string &fig_char) {
    if (dad->neighbors.front()->node == node)
        return fig_char[2];
    if (dad->neighbors.back()->node == node)
        return fig_char[4];
    return fig_char[3];
}
} // namespace

void MTree::drawTree(std::ostream &out, int brtype, double zero_epsilon) {
    if (verbose_mode >= VB_DEBUG) {
        printTree(std::cout, WT_BR_LEN);
        std::cout << std::endl;
    }
    Node *start = root;
    if (root->isLeaf() && !root->neighbors.empty())
        start = root->neighbors[0]->node;
    if (start->isLeaf()) {
        // one or two leaves: nothing to branch from, each leaf on its own line
        NodeVector taxa;
        getTaxa(taxa);
        for (size_t i = 0; i < taxa.size(); i++)
            out << fig_char[i == 0 ? 2 : 4] << std::string(3, fig_char[1]) << taxa[i]->name << std::endl;
        out << std::endl;
        return;
    }
    double depth = treeDepth(start);
    // a tree without length has no scale: every stem then gets the fixed width
    double scale = depth > 0 ? 60.0 / depth : 0.0;
    IntVector entries;
    drawTree2(out, brtype, scale, entries, zero_epsilon);
    out << std::endl;
}

void MTree::drawTree2(std::ostream &out, int brtype, double brscale, IntVector &subtree_br, double zero_epsilon,
                      Node *node, Node *dad) {
    // Draws the first child, then the node's own line, then the other children, so a node stands
    // right below its first subtree. subtree_br holds one column entry per level above node;
    // entries may change while drawing, but their number is the same again on return.
    int width = 3;
    bool starred = false;
    Neighbor *dad_nei = nullptr;
    if (node) {
        dad_nei = dad ? node->findNeighbor(dad) : nullptr;
        double length = dad_nei ? dad_nei->length : 0.0;
        if ((brtype & WT_BR_SCALE) && brscale > 0) {
            // Depth 0.5 gives a scale of 120, so a branch of 0.25 takes 30 columns: 29 for the
            // stem and 1 for the corner. Short or negative lengths are raised to 2 so that a stem
            // stays visible.
            width = static_cast<int>(std::floor(brscale * length)) - 1;
            if (width < 2)
                width = 2;
        }
        starred = dad_nei && length <= zero_epsilon;
    } else {
        node = root;
        if (root->isLeaf())
            node = root->neighbors[0]->node;
    }
    char stem = starred ? '*' : fig_char[1];

    if (node->isLeaf()) {
        draw_prefix(out, subtree_br, fig_char);
        if (dad)
            out << draw_corner(node, dad, fig_char);
        out << std::string(width, stem) << node->name;
        if (brtype & WT_TAXON_ID)
            out << " (" << node->id << ")";
        if ((brtype & WT_BR_ID) && dad_nei)
            out << " [" << dad_nei->id << "]";
        if ((brtype & WT_BR_LEN) && dad_nei)
            out << " " << dad_nei->length;
        out << std::endl;
        return;
    }

    NodeVector children;
    FOR_NEIGHBOR_IT(node, dad, it)
    children.push_back((*it)->node);
    int entry = width + DRAW_MARK;
    for (size_t i = 0; i < children.size(); i++) {
        bool last = i + 1 == children.size();
        if (last)
            entry = -entry;
        subtree_br.push_back(entry);
        drawTree2(out, brtype, brscale, subtree_br, zero_epsilon, children[i], node);
        // Read back rather than kept, because the child may have changed its entry at its own
        // line. Dropping the mark turns the bar on for the children that follow the first.
        entry = subtree_br.back();
        subtree_br.pop_back();
        if (entry > DRAW_MARK)
            entry -= DRAW_MARK;
        if (last)
            break;
        draw_prefix(out, subtree_br, fig_char);
        if (i == 0) {
            // the node's own line
            if (dad)
                out << draw_corner(node, dad, fig_char) << std::string(width, stem);
            if (brtype & WT_INT_NODE)
                out << node->id;
            else
                out << fig_char[0];
            if (!node->name.empty())
                out << " (" << node->name << ")";
            if (dad_nei) {
                if (brtype & WT_BR_LEN)
                    out << " " << dad_nei->length;
                if (brtype & WT_BR_ID)
                    out << " [" << dad_nei->id << "]";
            }
            if (!subtree_br.empty()) {
                // Below this node's own line dad's column changes state. For a first child 1003
                // becomes 3 and the bar begins; for a last child -3 becomes -1003 and the bar
                // ends. Middle children leave it alone.
                int &parent_entry = subtree_br.back();
                if (parent_entry > DRAW_MARK || (parent_entry < 0 && parent_entry >= -DRAW_MARK))
                    parent_entry -= DRAW_MARK;
            }
        } else {
            if (dad) {
                bool ended = !subtree_br.empty() && std::abs(subtree_br.back()) > DRAW_MARK;
                out << (ended ? ' ' : fig_char[0]) << std::string(width, ' ');
            }
            out << fig_char[0];
        }
        out << std::endl;
    }
}

// =======================================================================================
// Splits
// =======================================================================================

void MTree::buildNodeSplit(Split *resp, Node *node, Node *dad) {
    // The record leading down gets the taxa below, the one leading back their complement: with 4
    // taxa and a cherry of 2 and 3 these are {2,3} and {0,1}. Old splits are deleted on the way,
    // so it can be run again after the tree has changed; until then getSplit shows the old state.
    Split *temp = nullptr;
    if (!node) {
        node = root;
        temp = resp = new Split(leafNum);
    }
    FOR_NEIGHBOR_IT(node, dad, it) {
        delete (*it)->split;
        (*it)->split = new Split(leafNum);
        buildNodeSplit((*it)->split, (*it)->node, node);
        *resp += *(*it)->split;
    }
    if (node->isLeaf())
        resp->addTaxon(node->id);
    // resp is complete only here, after the children and the node's own taxon were added, so the
    // complement is taken last.
    if (dad) {
        Neighbor *nei = node->findNeighbor(dad);
        delete nei->split;
        nei->split = new Split(*resp);
        nei->split->invert();
    }
    delete temp;
}

// Lends the split stored by buildNodeSplit, which must have run; the neighbour record keeps owning
// it. _getSplit makes a new one that the caller deletes.
Split *MTree::getSplit(Node *node1, Node *node2) { return node1->findNeighbor(node2)->split; }

void MTree::getTaxa(Split &taxa, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf())
        taxa.addTaxon(node->id);
    FOR_NEIGHBOR_IT(node, dad, it)
    getTaxa(taxa, (*it)->node, node);
}

Split *MTree::_getSplit(Node *node, Node *dad) {
    Split *sp = new Split(leafNum);
    getTaxa(*sp, node, dad);
    if (sp->shouldInvert())
        sp->invert();
    return sp;
}

void MTree::convertSplits(SplitGraph &sg, Split *resp, NodeVector *nodes, Node *node, Node *dad) {
    collectSplits(sg, resp, nodes, nullptr, node, dad);
}

void MTree::convertSplits(SplitGraph &sg, Split *resp, BranchVector *branches, Node *node, Node *dad) {
    collectSplits(sg, resp, nullptr, branches, node, dad);
}

void MTree::collectSplits(SplitGraph &sg, Split *resp, NodeVector *nodes, BranchVector *branches, Node *node,
                          Node *dad) {
    if (!node)
        node = root;
    // resp gathers the taxa below node and must come in empty. nodes and branches, if given, grow
    // in step with sg, so with all of them empty at the start the same position means the same
    // branch; computeRFDist and findNodeNames rely on this.
    ASSERT(resp->getNTaxa() == leafNum);
    bool has_child = false;
    FOR_NEIGHBOR_IT(node, dad, it) {
        Split *sp = new Split(leafNum, (*it)->length);
        collectSplits(sg, sp, nodes, branches, (*it)->node, node);
        *resp += *sp;
        // Inverting comes after sp has been added to resp; the other order would hand the wrong
        // side of the branch to the dad.
        if (sp->shouldInvert())
            sp->invert();
        // a node of degree 2 gives one split for its two branches: the one above it
        if (node->degree() != 2) {
            sg.push_back(sp);
            if (nodes)
                nodes->push_back((*it)->node);
            if (branches)
                branches->push_back({node, (*it)->node});
        } else {
            delete sp;
        }
        has_child = true;
    }
    if (!has_child)
        resp->addTaxon(node->id);
}

void MTree::convertSplits(std::vector<std::string> &taxname, SplitGraph &sg, NodeVector *nodes, Node *node,
                          Node *dad) {
    // Labels are added only when sg has no taxa block yet. Label i has to name the leaf with id i,
    // since the splits refer to taxa by id.
    if (!sg.taxa) {
        sg.taxa = new NxsTaxaBlock();
        for (std::string &name : taxname)
            add_taxon_label(sg.taxa, name);
    }
    if (!sg.splitsBlock)
        sg.splitsBlock = new MSplitsBlock(&sg);
    if (!sg.zurBlock)
        sg.zurBlock = new MZurBlock(&sg);
    IntVector ids;
    getTaxaID(ids);
    sg.splitsBlock->cycle.insert(sg.splitsBlock->cycle.end(), ids.begin(), ids.end());
    Split resp(leafNum);
    convertSplits(sg, &resp, nodes, node, dad);
}

void MTree::convertSplits(SplitGraph &sg, NodeVector *nodes, Node *node, Node *dad) {
    std::vector<std::string> taxname;
    getTaxaName(taxname);
    convertSplits(taxname, sg, nodes, node, dad);
}

void MTree::getSplits(SplitGraph &sg, Node *node, Node *dad) {
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it) {
        getSplits(sg, (*it)->node, node);
        Split *sp = new Split(*(*it)->split);
        if (sp->shouldInvert())
            sp->invert();
        sg.push_back(sp);
    }
}

void MTree::initializeSplitMap(Split *resp, Node *node, Node *dad) {
    Split *temp = nullptr;
    // Maps a split, turned to its preferred side, to the pair (far node, near node) of its branch.
    // The map keeps the split as key, so one that is already there or comes from a node of degree
    // 2 is deleted at once. Entries of an earlier run are not cleared.
    if (!node)
        node = root;
    if (!resp)
        temp = resp = new Split(leafNum);
    bool has_child = false;
    FOR_NEIGHBOR_IT(node, dad, it) {
        Split *sp = new Split(leafNum);
        initializeSplitMap(sp, (*it)->node, node);
        *resp += *sp;
        if (sp->shouldInvert())
            sp->invert();
        if (node->degree() != 2 && splitBranchMap.find(sp) == splitBranchMap.end())
            splitBranchMap[sp] = {(*it)->node, node};
        else
            delete sp;
        has_child = true;
    }
    if (!has_child)
        resp->addTaxon(node->id);
    delete temp;
}

// True when the splits asked for are all branches of this tree, in either orientation, and for an
// empty request. Taxa are compared by number, so both need the same leaf numbering.
bool MTree::containsSplits(SplitGraph &splits) {
    if (splits.empty())
        return true;
    SplitGraph mysg;
    convertSplits(mysg);
    SplitIntMap map;
    for (Split *sp : mysg)
        if (!map.findSplit(sp))
            map.insertSplit(sp, 0);
    for (Split *sp : splits) {
        if (map.findSplit(sp))
            continue;
        // The tree's own splits are on their preferred side, the given ones may not be, so the
        // other side is tried as well.
        Split complement(*sp);
        complement.invert();
        if (!map.findSplit(&complement))
            return false;
    }
    return true;
}

bool MTree::equalTopology(MTree *tree) {
    // Both trees are written from the leaf of the same name, as sorted ids without lengths, and
    // the texts are compared. The order of children thus plays no part, but a taxon must have the
    // same id in both trees. A root name that the other tree lacks means unequal.
    ASSERT(root->isLeaf());
    Node *other_root = tree->findLeafName(root->name);
    if (!other_root)
        return false;
    // the texts are compared without internal labels, which play no part in the topology
    auto text_without_labels = [](MTree *t, Node *start) {
        NodeVector internal;
        t->getInternalNodes(internal, start);
        std::vector<std::string> labels;
        for (Node *node : internal) {
            // printTree would write inner labels, so they are taken off here and put back after
            // writing.
            labels.push_back(node->name);
            node->name.clear();
        }
        Node *saved_root = t->root;
        t->root = start;
        std::ostringstream text;
        t->printTree(text, WT_TAXON_ID | WT_SORT_TAXA);
        t->root = saved_root;
        for (size_t i = 0; i < internal.size(); i++)
            internal[i]->name = labels[i];
        return text.str();
    };
    return text_without_labels(this, root) == text_without_labels(tree, other_root);
}

void MTree::convertToTree(SplitGraph &sg) {
    // Builds from small clades outwards. For 4 taxa and the one inner split {2,3}, node 4 takes in
    // leaves 2 and 3, leaves 0 and 1 and node 4 remain, and the centre with id 5 joins them. sg
    // itself changes: missing single-taxon splits are added with weight 0, and it is sorted by
    // size. Branch ids stay -1 until initializeTree.
    ASSERT(sg.getNSplits() > 0);
    int taxid;
    int ntaxa = sg[0]->getNTaxa();
    std::vector<bool> has_trivial(ntaxa, false);
    for (Split *sp : sg) {
        taxid = sp->trivial();
        if (taxid >= 0)
            has_trivial[taxid] = true;
    }
    for (taxid = 0; taxid < ntaxa; taxid++)
        if (!has_trivial[taxid]) {
            Split *sp = new Split(ntaxa, 0.0);
            sp->addTaxon(taxid);
            sg.push_back(sp);
        }
    std::sort(sg.begin(), sg.end(), splitnumtaxacmp);

    if (root)
        freeNode();
    root = nullptr;
    rooted = false;
    leafNum = nodeNum = ntaxa;
    NodeVector leaves(ntaxa, nullptr);
    std::vector<Split *> cladetaxa(ntaxa, nullptr);
    size_t i = 0;
    for (; i < sg.size() && sg[i]->countTaxa() == 1; i++) {
        taxid = sg[i]->trivial();
        ASSERT(leaves[taxid] == NULL);
        std::string label = sg.taxa ? std::string(sg.taxa->GetTaxonLabel(taxid)) : convertIntToString(taxid);
        Node *leaf = newNode(taxid, label.c_str());
        // The record has no node yet; it keeps the split's weight as length until the dad is
        // created and filled in.
        leaf->addNeighbor(nullptr, sg[i]->getWeight(), -1);
        leaves[taxid] = leaf;
        cladetaxa[taxid] = sg[i];
    }
    for (taxid = 0; taxid < ntaxa; taxid++)
        ASSERT(leaves[taxid]);

    for (; i < sg.size(); i++) {
        Split *mysp = sg[i];
        Node *node = newNode(nodeNum, static_cast<const char *>(nullptr));
        int count = 0;
        for (size_t j = 0; j < leaves.size();) {
            if (cladetaxa[j]->subsetOf(*mysp)) {
                Neighbor *placeholder = leaves[j]->neighbors.back();
                placeholder->node = node;
                node->addNeighbor(leaves[j], placeholder->length, -1);
                count += cladetaxa[j]->countTaxa();
                // The last entry moves into the gap, so j stays put and the moved entry is tested
                // next.
                leaves[j] = leaves.back();
                cladetaxa[j] = cladetaxa.back();
                leaves.pop_back();
                cladetaxa.pop_back();
            } else {
                j++;
            }
        }
        // Fails if the splits contradict each other: a clade that overlaps this one without lying
        // inside is not taken in, and the count falls short.
        ASSERT(count == mysp->countTaxa());
        leaves.push_back(node);
        cladetaxa.push_back(mysp);
        node->addNeighbor(nullptr, mysp->getWeight(), -1);
        nodeNum++;
    }
    ASSERT(leaves.size() >= 3);
    Node *centre = newNode(nodeNum, static_cast<const char *>(nullptr));
    for (Node *subtree : leaves) {
        Neighbor *placeholder = subtree->neighbors.back();
        placeholder->node = centre;
        centre->addNeighbor(subtree, placeholder->length, -1);
    }
    nodeNum++;
    root = centre;
    Node *root_leaf = findLeafName(ROOT_NAME);
    if (root_leaf) {
        rooted = true;
        root = root_leaf;
    }
}

// =======================================================================================
// Taxon listings
// =======================================================================================

void MTree::getTaxaID(IntVector &taxa, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf())
        taxa.push_back(node->id);
    FOR_NEIGHBOR_IT(node, dad, it)
    getTaxaID(taxa, (*it)->node, node);
}

void MTree::getOrderedTaxa(NodeVector &taxa, Node *node, Node *dad) {
    // The list is sized once and filled by leaf id, so ids have to be below leafNum. A list that
    // is not empty is used as it is and must already have room.
    if (taxa.empty())
        taxa.resize(leafNum, nullptr);
    if (!node)
        node = root;
    if (node->isLeaf())
        taxa[node->id] = node;
    FOR_NEIGHBOR_IT(node, dad, it)
    getOrderedTaxa(taxa, (*it)->node, node);
}

void MTree::getTaxaName(std::vector<std::string> &taxname, Node *node, Node *dad) {
    if (taxname.empty())
        taxname.resize(leafNum);
    if (!node)
        node = root;
    if (node->isLeaf())
        taxname[node->id] = node->name;
    FOR_NEIGHBOR_IT(node, dad, it)
    getTaxaName(taxname, (*it)->node, node);
}

void MTree::getUnorderedTaxaName(std::vector<std::string> &taxname, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->isLeaf())
        taxname.push_back(node->name);
    FOR_NEIGHBOR_IT(node, dad, it)
    getUnorderedTaxaName(taxname, (*it)->node, node);
}

void MTree::getNodeName(std::set<std::string> &nodename, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (!node->name.empty())
        nodename.insert(node->name);
    FOR_NEIGHBOR_IT(node, dad, it)
    getNodeName(nodename, (*it)->node, node);
}

void MTree::assignIDs(StrVector &taxaNames) {
    // A leaf's id becomes the position of its name in taxaNames. Mismatches in both directions are
    // reported one after another, and the closing error comes only after the full list. Inner node
    // ids are not touched.
    bool err = false;
    for (size_t i = 0; i < taxaNames.size(); i++) {
        Node *node = findLeafName(taxaNames[i]);
        if (node) {
            ASSERT(node->isLeaf());
            node->id = static_cast<int>(i);
        } else {
            outError("Sequence " + taxaNames[i] + " does not appear in the tree", false);
            err = true;
        }
    }
    std::set<std::string> names(taxaNames.begin(), taxaNames.end());
    NodeVector taxa;
    getTaxa(taxa);
    std::stable_sort(taxa.begin(), taxa.end(), [](const Node *a, const Node *b) { return a->id < b->id; });
    for (Node *taxon : taxa)
        if (!names.count(taxon->name)) {
            outError("Tree taxon " + taxon->name + " does not appear in the input taxa names", false);
            err = true;
        }
    if (err)
        outError("Tree taxa and input taxa names do not match (see above)");
}

void MTree::calcDist(char *filename) {
    std::ofstream out(filename);
    if (!out.is_open())
        outError(ERR_WRITE_OUTPUT, filename);
    double *dist = new double[leafNum * leafNum];
    calcDist(dist);
    NodeVector taxa;
    getOrderedTaxa(taxa);
    out << leafNum << std::endl;
    for (int i = 0; i < leafNum; i++) {
        out << taxa[i]->name << "   ";
        for (int j = 0; j < leafNum; j++)
            out << dist[i * leafNum + j] << "  ";
        out << std::endl;
    }
    out.close();
    delete[] dist;
}

// =======================================================================================
// Comparison with other trees and branch support
// =======================================================================================

// The assertions below keep the wording of the invariants they check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
void MTree::computeRFDist(std::istream &in, DoubleVector &dist, int assignRFBranch, bool one_tree) {
    // reference split system, started at the root's neighbour so the root leaf is a subtree
    SplitGraph mysg;
    // mynodes[i] is the lower end of the branch behind mysg[i]. With assignRFBranch the heights of
    // these nodes serve as counters, which overwrites what findFarthestLeafByBranches stored.
    NodeVector mynodes;
    convertSplits(mysg, &mynodes, root->neighbors[0]->node);
    std::unordered_map<std::string, int> taxon_index;
    ASSERT(mysg.getNSplits() > 0);
    for (unsigned i = 0; i < mysg.taxa->GetNumTaxonLabels(); i++)
        taxon_index[mysg.taxa->GetTaxonLabel(i)] = static_cast<int>(i);
    if (assignRFBranch)
        for (Node *far : mynodes)
            far->height = 0;
    bool normalize = Params::getInstance().normalize_tree_dist;
    int count = 0;
    while (true) {
        count++;
        if (verbose_mode >= VB_DEBUG)
            std::cout << count << " " << std::endl;
        MTree tree;
        bool is_rooted = false;
        tree.readTree(in, is_rooted);

        // the taxa of the input tree among this tree's taxa, and the input leaves renumbered
        // in that order
        Split id_set(leafNum);
        NodeVector taxa;
        tree.getTaxa(taxa);
        std::vector<std::pair<int, Node *>> ranked;
        for (Node *taxon : taxa) {
            auto found = taxon_index.find(taxon->name);
            if (found == taxon_index.end()) {
                if (taxon->name == ROOT_NAME) {
                    std::cout << "WARNING : By default, trees without a multifurcation at the root are treated as rooted."
                              << std::endl;
                    std::cout << "          You may need to change your tree structure." << std::endl;
                }
                outError("Taxon not found in full tree: ", taxon->name);
            }
            id_set.addTaxon(found->second);
            ranked.push_back({found->second, taxon});
        }
        // Input leaves are numbered in the order of this tree's ids: taxa 1, 4 and 6 become 0, 1
        // and 2. A split cut down to these taxa can then be compared with the input's splits by
        // number.
        std::sort(ranked.begin(), ranked.end(),
                  [](const std::pair<int, Node *> &a, const std::pair<int, Node *> &b) { return a.first < b.first; });
        std::vector<std::string> taxname;
        for (size_t i = 0; i < ranked.size(); i++) {
            if (i > 0 && ranked[i].first == ranked[i - 1].first)
                continue;
            ranked[i].second->id = static_cast<int>(taxname.size());
            taxname.push_back(ranked[i].second->name);
        }
        ASSERT(taxname.size() == tree.leafNum);

        SplitGraph sg;
        Split resp(tree.leafNum);
        tree.convertSplits(sg, &resp, static_cast<NodeVector *>(nullptr));
        SplitIntMap hsg;
        for (Split *sp : sg)
            if (!hsg.findSplit(sp))
                hsg.insertSplit(sp, 1);

        int common = 0;
        for (size_t i = 0; i < mysg.size(); i++) {
            Split *sp = mysg[i];
            if (sp->trivial() >= 0)
                continue;
            Split *subsp = sp->extractSubSplit(id_set);
            if (subsp->shouldInvert())
                subsp->invert();
            Split *found = hsg.findSplit(subsp);
            // a reference split that shrinks to a trivial one on the input's taxa is no
            // common internal branch
            if (found && subsp->trivial() < 0) {
                common++;
                if (verbose_mode >= VB_MAX) {
                    IntVector ids;
                    sp->getTaxaList(ids);
                    for (int id : ids)
                        std::cout << " " << mysg.taxa->GetTaxonLabel(id);
                    std::cout << " --> ";
                    found->getTaxaList(ids);
                    for (int id : ids)
                        std::cout << " " << taxname[id];
                    std::cout << std::endl;
                }
                if (assignRFBranch)
                    mynodes[i]->height++;
            }
            delete subsp;
        }
        // Each leaf has one branch, so branches minus leaves are the inner ones. Two fully
        // resolved unrooted trees of 6 taxa have 9 - 6 = 3 each; with 2 in common the distance is
        // 6 - 4 = 2, or 2 / 6 = 0.33 when normalised. Without inner branches the normalised value
        // is 0 instead of a division by 0.
        int internal = (tree.branchNum - tree.leafNum) + (branchNum - leafNum);
        double rf = internal - 2.0 * common;
        if (normalize)
            rf = internal > 0 ? rf / internal : 0.0;
        dist.push_back(rf);

        // The stream test stands first so that it also runs for one_tree, which takes the stream
        // past the white space behind the tree.
        if (!more_input_follows(in) || one_tree)
            break;
    }
    if (assignRFBranch)
        for (Node *far : mynodes)
            if (!far->isLeaf())
                far->name = convertIntToString(static_cast<int>(far->height));
}

void MTree::computeRFDist(const char *trees_file, DoubleVector &dist, int assignRFBranch) {
    std::cout << "Reading input trees file " << trees_file << std::endl;
    try {
        igzstream in;
        in.exceptions(std::ios::failbit | std::ios::badbit);
        in.open(trees_file);
        computeRFDist(in, dist, assignRFBranch);
        in.exceptions(std::ios::goodbit);
        in.close();
    } catch (std::ios::failure &) {
        outError(ERR_FILE_READ, trees_file);
    }
}

void MTree::createBootstrapSupport(std::vector<std::string> &taxname, MTreeSet &trees, SplitIntMap &hash_ss,
                                   char *tag, Node *node, Node *dad) {
    // Branches with inner nodes at both ends get a support: the weight of their split in hash_ss,
    // or 0 when it is not there. It is appended to an existing label, so label 90 and weight 85
    // give 90/85. hash_ss has to hold splits on the side shouldInvert prefers.
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it) {
        Node *child = (*it)->node;
        if (!node->isLeaf() && !child->isLeaf()) {
            Split *sp = new Split(leafNum);
            getTaxa(*sp, child, node);
            if (sp->shouldInvert())
                sp->invert();
            Split *found = hash_ss.findSplit(sp);
            std::string support;
            if (found) {
                std::ostringstream weight;
                weight << found->getWeight();
                support = weight.str();
                if (tag && (iEquals(tag, "ALL") || child->name == tag))
                    support += found->label;
            } else {
                support = "0";
                if (verbose_mode >= VB_MED) {
                    std::cout << "split not found:" << std::endl;
                    sp->report(std::cout);
                }
            }
            if (!child->name.empty())
                child->name += "/";
            child->name += support;
            if (child->name.compare(0, 4, "INFO") == 0) {
                std::cout << "Reporting trees not containing the split " << child->name << std::endl;
                reportDisagreedTrees(taxname, trees, *sp);
            }
            delete sp;
        }
        createBootstrapSupport(taxname, trees, hash_ss, tag, child, node);
    }
}

void MTree::reportDisagreedTrees(std::vector<std::string> &taxname, MTreeSet &trees, Split &mysplit) {
    for (MTree *tree : trees) {
        SplitGraph sg;
        tree->convertSplits(taxname, sg);
        if (!sg.containSplit(mysplit)) {
            tree->printTree(std::cout, 0);
            std::cout << std::endl;
        }
    }
}

bool MTree::findNodeNames(std::unordered_set<std::string> &taxa, std::pair<Node *, Neighbor *> &branch, Node *node,
                          Node *dad) {
    // Finds the branch that separates exactly the given taxa from the rest. The result is false
    // when a name is missing or no single branch does so. branch.first is the end nearer the
    // start, branch.second its record of the other end.
    SplitGraph sg;
    BranchVector branches;
    Split resp(leafNum);
    convertSplits(sg, &resp, &branches, node, dad);
    ASSERT(branches.size() == sg.getNSplits());
    Split sp(leafNum);
    for (const std::string &name : taxa) {
        Node *leaf = findLeafName(name);
        if (!leaf) {
            std::cout << "Taxon " << name << " not found in tree" << std::endl;
            return false;
        }
        sp.addTaxon(leaf->id);
    }
    // This split and those in sg are all on their preferred side, so the names may describe either
    // side of the branch.
    if (sp.shouldInvert())
        sp.invert();
    for (size_t i = 0; i < sg.size(); i++)
        if (*sg[i] == sp) {
            branch.first = branches[i].first;
            branch.second = branches[i].first->findNeighbor(branches[i].second);
            return true;
        }
    return false;
}
#pragma GCC diagnostic pop

void MTree::extractQuadSubtrees(std::vector<Split *> &subtrees, BranchVector &branches, Node *node, Node *dad) {
    // Adds four splits per inner branch, so branch i has positions 4i to 4i + 3 if both lists
    // start empty: first the two subtrees beyond child, then the two on node's side. The caller
    // deletes the splits. Deeper branches come first, and node must be given.
    bool print_trees = Params::getInstance().print_df1_trees;
    FOR_NEIGHBOR_IT(node, dad, it) {
        extractQuadSubtrees(subtrees, branches, (*it)->node, node);
        Node *child = (*it)->node;
        if (child->isLeaf())
            continue;
        ASSERT(node->degree() == 3 && (*it)->node->degree() == 3);
        int cnt = 0;
        std::vector<std::pair<Node *, Node *>> around; // (subtree top, its dad)
        FOR_NEIGHBOR_IT(child, node, it2)
        around.push_back({(*it2)->node, child});
        FOR_NEIGHBOR_IT(node, child, it2)
        around.push_back({(*it2)->node, node});
        for (auto &quarter : around) {
            Split *sp = new Split(leafNum);
            getTaxa(*sp, quarter.first, quarter.second);
            cnt += sp->countTaxa();
            subtrees.push_back(sp);
        }
        ASSERT(cnt == leafNum);
        branches.push_back({node, child});
        if (print_trees) {
            std::vector<std::string> texts;
            int nodeid = 0;
            for (auto &quarter : around) {
                std::ostringstream text;
                printTree(text, WT_BR_LEN, quarter.first, quarter.second);
                texts.push_back(text.str());
                nodeid++;
            }
            ASSERT(nodeid == 4);
            Neighbor *nei = child->findNeighbor(node);
            // The tree itself pairs texts 0 and 1 against 2 and 3. These are the two other
            // arrangements: 0 with 2 and 1 with 3, then 0 with 3 and 1 with 2. They are stored on
            // the record from child to node alone.
            nei->putAttr("treeDF1", "(" + texts[0] + "," + texts[2] + ",(" + texts[1] + "," + texts[3] + "));");
            nei->putAttr("treeDF2", "(" + texts[0] + "," + texts[3] + ",(" + texts[1] + "," + texts[2] + "));");
        }
    }
}

void MTree::generateNNIBraches(NodeVector &nodes1, NodeVector &nodes2, Node *node, Node *dad) {
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it) {
        generateNNIBraches(nodes1, nodes2, (*it)->node, node);
        if (!node->isLeaf() && !(*it)->node->isLeaf())
            push_ordered_branch(nodes1, nodes2, node, (*it)->node);
    }
}

void MTree::getInnerBranches(BranchVector &branches, Node *node, Node *dad, bool post_traversal) {
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it) {
        bool inner = !node->isLeaf() && !(*it)->node->isLeaf();
        if (inner && !post_traversal)
            branches.push_back({node, (*it)->node});
        getInnerBranches(branches, (*it)->node, node, post_traversal);
        if (inner && post_traversal)
            branches.push_back({node, (*it)->node});
    }
}

void MTree::getInnerBranches(Branches &branches, Node *node, Node *dad) {
    // Keyed by pairInteger of the two ids, so ids must be current; insert leaves an entry already
    // under that key as it is. Nodes of degree 2 do not count as inner here.
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it) {
        if (node->degree() > 2 && (*it)->node->degree() > 2)
            branches.insert({pairInteger(node->id, (*it)->node->id), {node, (*it)->node}});
        getInnerBranches(branches, (*it)->node, node);
    }
}

void MTree::getSurroundingInnerBranches(Node *node, Node *dad, int depth, Branches &surrBranches) {
    // depth counts branches from node: 1 gives the inner branches touching it, away from dad. The
    // walk does not pass nodes of degree 2 or less. Results add to what surrBranches already
    // holds, so the surroundings of several nodes can be joined.
    if (depth == 0)
        return;
    FOR_NEIGHBOR_IT(node, dad, it) {
        Node *next = (*it)->node;
        if (node->degree() > 2 && next->degree() > 2) {
            surrBranches.insert({pairInteger(node->id, next->id), {node, next}});
            getSurroundingInnerBranches(next, node, depth - 1, surrBranches);
        }
    }
}

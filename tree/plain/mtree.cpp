/*
 * Holds a tree as nodes joined by pairs of Neighbor records, one in each direction, and reads,
 * numbers, edits, compares, draws and writes it. A Newick text becomes nodes in parseFile,
 * readTree picks the root leaf, and initializeTree then numbers internal nodes and branches; edits
 * that change the structure need that numbering again before anything indexed by id is used. An
 * unrooted tree hangs on one of its taxa, while a rooted one hangs on an extra leaf named
 * ROOT_NAME that counts in leafNum and carries the last leaf id. A length of -1 means that none is
 * set. Much of the work runs through walk_subtree, which hands its callbacks a node, its parent
 * and the parent's record for it, null at the start node. Splits, distances and taxon lists are
 * indexed by leaf id, so trees can be compared that way only when their ids stand for the same
 * taxa.
 */
#include "tree/plain/mtree.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>

#include "nclextra/nclconfig.h"
#include "tree/plain/mtreeset.h"
#include "utils/distributions.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"
#include "tree/plain/msplitsblock.h"
#include "tree/plain/mzurblock.h"
#include "tree/plain/splitgraph.h"

// Attribute key that parseKeyValueFromComment recognises in any mixture of cases and stores in
// this spelling.
const std::string MTree::ANTT_MUT = "mutations";

namespace {
// How many scopes of program-made texts this thread is in.
thread_local int program_made_depth = 0;
} // namespace

// Scopes may nest: the count, unlike a flag, keeps the outer scope in force when an inner one
// ends.
ProgramMadeText::ProgramMadeText() { program_made_depth++; }

ProgramMadeText::~ProgramMadeText() { program_made_depth--; }

bool ProgramMadeText::active() { return program_made_depth > 0; }

double join_branch_lengths(double len1, double len2) {
    // -1 marks an unset length and must not be added: joining -1 and 0.3 gives 0.3, two unset
    // lengths stay -1, and 0.1 and 0.2 give 0.3.
    if (len1 == -1.0)
        return len2;
    if (len2 == -1.0)
        return len1;
    return len1 + len2;
}

// Order by size, which convertToTree needs so that a group of taxa is built before a larger group
// that contains it.
bool splitnumtaxacmp(const Split *a, const Split *b) { return a->countTaxa() < b->countTaxa(); }

bool nodenamecmp(const Node *a, const Node *b) { return a->name < b->name; }

bool more_input_follows(std::istream &in) {
    // Exceptions are switched off first, since meeting the end of the input is an expected answer
    // here and would otherwise throw.
    in.exceptions(std::ios::goodbit);
    in.clear();
    char ch;
    if (!(in >> ch))
        return false;
    // The extraction has skipped white space and consumed one character of the next tree; putting
    // it back lets readTree see its opening bracket.
    in.unget();
    // The stream throws again only when more input follows; after a false result its exceptions
    // stay off.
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
    // The leaf names of the text have to be taxon numbers from 0 to leafNum - 1, because they are
    // turned into the ids here.
    assignLeafID();
}

// This constructor takes a non-const reference because the nodes move: the source is left without
// a root.
MTree::MTree(MTree &tree) { init(tree); }

void MTree::init() {
    root = nullptr;
    leafNum = 0;
    nodeNum = 0;
    branchNum = 0;
    rooted = false;
    // The settings are taken from the program's parameters at this moment; a later change of the
    // parameters does not reach this tree.
    mtree_settings = MTreeSettings::fromParams(Params::getInstance());
    const double min_len = mtree_settings.min_branch_length;
    num_precision = 6;
    // Enough digits to tell the smallest allowed length from zero, and at least 6: a minimum of
    // 3e-9 has a negative logarithm of about 8.5, rounded up to 9, plus one gives 10 digits.
    if (min_len > 0)
        num_precision = std::max(6, static_cast<int>(std::ceil(-std::log10(min_len))) + 1);
    len_scale = 1.0;
    params = nullptr;
    in_line = 1;
    in_column = 1;
    // The positions have fixed roles in the drawing: 0 is the vertical line, 1 the stem, and 2, 3
    // and 4 are the corners of a first, middle and last neighbour.
    fig_char = "|-+++";
    bad_byte_line = 0;
    bad_byte_column = 0;
    newick_top = nullptr;
}

void MTree::init(const char *userTreeFile, bool &is_rooted) {
    init();
    readTree(userTreeFile, is_rooted);
}

void MTree::init(MTree &tree) {
    init();
    // Ownership of the nodes passes over here. The split map is not taken along: it stays with the
    // source, which frees its keys.
    root = tree.root;
    leafNum = tree.leafNum;
    nodeNum = tree.nodeNum;
    branchNum = tree.branchNum;
    rooted = tree.rooted;
    num_precision = tree.num_precision;
    len_scale = tree.len_scale;
    mtree_settings = tree.mtree_settings;
    fig_char = tree.fig_char;
    newick_top = tree.newick_top;
    // Without clearing the source's root both destructors would free the same nodes.
    tree.root = nullptr;
    tree.newick_top = nullptr;
}

MTree::~MTree() {
    // The nodes go first, through the same routine that empties a tree before copying; the map's
    // splits are separate objects and are freed on their own.
    if (root)
        freeNode();
    root = nullptr;
    clearSplitBranchMap();
}

void MTree::clearSplitBranchMap() {
    // The map owns the splits used as its keys, so they are deleted before the entries go; the
    // nodes in the values belong to the tree.
    for (auto &entry : splitBranchMap)
        delete entry.first;
    splitBranchMap.clear();
}

Node *MTree::newNode(int node_id, const char *node_name) { return new Node(node_id, node_name); }

Node *MTree::newNode(int node_id, int node_name) { return new Node(node_id, node_name); }

void MTree::deleteNodeAndSplits(Node *node) {
    // A split hangs on one direction of a branch, so only this node's own records are handled. The
    // neighbours' records still point here afterwards, and a caller that keeps those neighbours
    // has to redirect or remove them.
    for (Neighbor *nei : node->neighbors) {
        delete nei->split;
        nei->split = nullptr;
    }
    delete node;
}

int MTree::freeNode(Node *node, Node *dad) {
    // The remembered top of the parsed text may be among the nodes freed below, so it is forgotten
    // before anything else.
    newick_top = nullptr;
    if (!root)
        return 0;
    if (!node)
        node = root;
    // children first, in reverse list order, then the node; on an explicit stack, since a
    // tree may be deeper than the thread's stack
    struct Step {
        Node *node;
        Node *dad;
        size_t remaining;
    };
    // The count of records still to visit doubles as the position in the neighbour list, so a step
    // needs no iterator. Passing a dad limits the deletion to the side of the branch away from it.
    std::vector<Step> path{{node, dad, node->neighbors.size()}};
    int num = 0;
    while (!path.empty()) {
        Step &top = path.back();
        if (top.remaining > 0) {
            Neighbor *nei = top.node->neighbors[--top.remaining];
            if (nei->node != top.dad) {
                // Copied out before the push, which may move the stack's entries and leave the
                // reference to the top entry invalid.
                Node *parent = top.node;
                path.push_back({nei->node, parent, nei->node->neighbors.size()});
            }
            continue;
        }
        // A node is deleted only after its whole subtree, so the dad pointers compared above still
        // belong to living nodes.
        Node *done = top.node;
        path.pop_back();
        deleteNodeAndSplits(done);
        num++;
    }
    return num;
}

void MTree::setExtendedFigChar() {
    // Only the first and the last corner change; the middle one stays '+', so the forks of a
    // drawing get slanted ends.
    fig_char[2] = '/';
    fig_char[4] = '\\';
}

// =======================================================================================
// Numbering
// =======================================================================================

void MTree::initializeTree(Node *node, Node *dad) {
    // Without a node the whole tree is numbered afresh: internal nodes follow the leaves, in
    // pre-order. With 4 taxa in an unrooted bifurcating tree the leaves keep 0 to 3, the two
    // internal nodes get 4 and 5, and the branches 0 to 4. With a node given, the counters go on
    // from their present values. Leaf ids are not touched, so leafNum and the leaf ids must be
    // right before the call.
    if (!node) {
        node = root;
        branchNum = 0;
        nodeNum = leafNum;
        if (!node)
            return;
    }
    walk_subtree(node, dad, [this](Node *n, Node *d, Neighbor *via) {
        if (via) {
            // Both directions of a branch get the same id, so length tables can be indexed from
            // either side.
            via->id = branchNum;
            n->findNeighbor(d)->id = branchNum;
            branchNum++;
        }
        if (!n->isLeaf())
            n->id = nodeNum++;
    });
}

void MTree::assignLeafID(Node *node, Node *dad) {
    if (!node)
        node = root;
    walk_subtree(node, dad, [this](Node *n, Node *, Neighbor *) {
        // Root leaf of rooted trees: it spells no taxon number; as when the tree
        // was read, it is the last leaf
        if (n->isLeaf() && n->name == ROOT_NAME) {
            n->id = leafNum - 1;
            return;
        }
        if (n->isLeaf()) {
            // The name itself is the number: a leaf named "3" gets id 3. The assertion keeps ids
            // usable as indices into tables of leafNum entries.
            n->id = convert_int(n->name.c_str());
            ASSERT(n->id >= 0 && n->id < leafNum);
        }
    });
}

void MTree::assignLeafNameByID(Node *node, Node *dad) {
    if (!node)
        node = root;
    walk_subtree(node, dad, [](Node *n, Node *, Neighbor *) {
        // Only leaves are renamed; labels of internal nodes stay, since they may hold support
        // values.
        if (n->isLeaf())
            n->name = convertIntToString(n->id);
    });
}

// =======================================================================================
// Searches
// =======================================================================================

// The first node in pre-order from node (away from dad) that matches.
template <class Match> static Node *find_first_node(Node *node, Node *dad, Match match) {
    Node *found = nullptr;
    walk_subtree(node, dad, [&](Node *n, Node *, Neighbor *) {
        // Returning false cuts off one subtree but not the siblings still waiting in the walk, so
        // the later nodes have to be turned away here as well.
        if (found)
            return false;
        if (match(n))
            found = n;
        return !found;
    });
    return found;
}

Node *MTree::findNodeName(const std::string &name, Node *node, Node *dad) {
    // Internal nodes are tested too, so a label equal to a taxon name can match first;
    // findLeafName looks at leaves only. Null is returned when nothing matches.
    return find_first_node(node ? node : root, dad, [&](Node *n) { return n->name == name; });
}

Node *MTree::findLeafName(const std::string &name, Node *node, Node *dad) {
    return find_first_node(node ? node : root, dad, [&](Node *n) { return n->isLeaf() && n->name == name; });
}

Node *MTree::findNodeID(int id, Node *node, Node *dad) {
    // Leaves and internal nodes share one range of ids after initializeTree, so at most one node
    // matches then.
    return find_first_node(node ? node : root, dad, [&](Node *n) { return n->id == id; });
}

Node *MTree::findFirstTaxon(Node *node, Node *dad) {
    // The walk follows the first neighbour that does not lead back until it meets a leaf. The
    // start node is not a candidate, so starting from a leaf gives a different one.
    Node *current = node ? node : root;
    Node *previous = dad;
    // nodeNum bounds the number of steps, so it has to cover the depth of the tree when this is
    // called.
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
    // In a rooted tree the root leaf is the answer whatever start node is given, and the node
    // heights are not computed.
    if (rooted)
        return root;
    return findFarthestLeafByBranches(node ? node : root, dad);
}

Node *MTree::findFarthestLeafByBranches(Node *node, Node *dad) {
    // per node on the current path: the farthest leaf found below it so far
    std::vector<Node *> farthest;
    Node *result = nullptr;
    // Distance is counted in branches, not in lengths. As a side effect the height of the visited
    // nodes is overwritten with the number of branches to the deepest leaf below, which
    // getPreOrderBranches can sort by.
    walk_subtree(
        node, dad,
        [&](Node *n, Node *d, Neighbor *) {
            n->height = 0.0;
            // A leaf is its own farthest leaf, except as a start node without dad: a root leaf has
            // the whole tree below it and has to be walked.
            farthest.push_back(d && n->isLeaf() ? n : nullptr);
            return !(d && n->isLeaf());
        },
        [&](Node *n, Node *d, Neighbor *) {
            Node *leaf = farthest.back();
            farthest.pop_back();
            // The start node has no parent entry to merge into; its value is the result, null when
            // there is no leaf below it.
            if (farthest.empty()) {
                result = leaf;
                return;
            }
            // strictly greater replaces, so the first child wins ties
            if (n->height + 1 > d->height) {
                d->height = n->height + 1;
                farthest.back() = leaf;
            }
        });
    return result;
}

void MTree::getMapOfTaxonNameToNode(Node *node, Node *dad, std::map<std::string, Node *> &map) {
    walk_subtree(node ? node : root, dad, [&](Node *n, Node *, Neighbor *) {
        if (n->isLeaf())
            map[n->name] = n;
    });
}

// =======================================================================================
// Listings
// =======================================================================================

void MTree::getTaxa(NodeVector &taxa, Node *node, Node *dad) {
    walk_subtree(node ? node : root, dad, [&](Node *n, Node *, Neighbor *) {
        if (n->isLeaf())
            taxa.push_back(n);
    });
}

void MTree::getInternalNodes(NodeVector &nodes, Node *node, Node *dad) {
    // Post-order, so a node is listed after the internal nodes below it. The start node is left
    // out because it has no record leading to it; started at the root leaf, the list holds the
    // tree's internal nodes.
    walk_subtree(
        node ? node : root, dad, [](Node *, Node *, Neighbor *) {},
        [&](Node *n, Node *, Neighbor *via) {
            if (via && !n->isLeaf())
                nodes.push_back(n);
        });
}

void MTree::getMultifurcatingNodes(NodeVector &nodes, Node *node, Node *dad) {
    walk_subtree(node ? node : root, dad, [&](Node *n, Node *, Neighbor *via) {
        // Degree counts the branch to the parent, so more than 3 means more than two children. The
        // start node is not reported.
        if (via && !n->isLeaf() && n->degree() > 3)
            nodes.push_back(n);
    });
}

void MTree::getAllNodesInSubtree(Node *node, Node *dad, NodeVector &nodes) {
    ASSERT(node);
    // The start node comes first in the list, unlike in the listings that skip a node without a
    // record from its parent.
    walk_subtree(node, dad, [&](Node *n, Node *, Neighbor *) { nodes.push_back(n); });
}

void MTree::getNonCherryLeaves(NodeVector &noncherry, NodeVector &cherry, Node *node, Node *dad) {
    walk_subtree(node ? node : root, dad, [&](Node *n, Node *, Neighbor *) {
        if (n->isLeaf())
            (n->isInCherry() ? cherry : noncherry).push_back(n);
    });
}

static void push_ordered_branch(NodeVector &nodes, NodeVector &nodes2, Node *a, Node *b) {
    // The smaller id goes into the first list, so a branch is written the same way whichever end
    // it was reached from. The lists stay parallel: entry i of both makes one branch.
    if (a->id < b->id) {
        nodes.push_back(a);
        nodes2.push_back(b);
    } else {
        nodes.push_back(b);
        nodes2.push_back(a);
    }
}

// Calls visit(child, parent, record of parent for child) for every branch of the subtree, in
// pre-order, or in post-order when post_traversal is set.
template <class Visit> static void for_each_branch(Node *node, Node *dad, bool post_traversal, Visit visit) {
    // Both callbacks are installed and the flag lets one of them act. The branch between the start
    // node and a given dad is not visited, since the start node has no record in the walk.
    walk_subtree(
        node, dad,
        [&](Node *n, Node *d, Neighbor *via) {
            if (via && !post_traversal)
                visit(n, d, via);
        },
        [&](Node *n, Node *d, Neighbor *via) {
            if (via && post_traversal)
                visit(n, d, via);
        });
}

void MTree::getBranches(NodeVector &nodes, NodeVector &nodes2, Node *node, Node *dad, bool post_traversal) {
    for_each_branch(node ? node : root, dad, post_traversal,
                    [&](Node *n, Node *d, Neighbor *) { push_ordered_branch(nodes, nodes2, d, n); });
}

void MTree::getBranches(NodeVector &nodes, NodeVector &nodes2, IntVector &branchIDs, Node *node, Node *dad,
                        bool post_traversal) {
    for_each_branch(node ? node : root, dad, post_traversal, [&](Node *n, Node *d, Neighbor *via) {
        push_ordered_branch(nodes, nodes2, d, n);
        // The three lists grow together, so the id at position i belongs to the branch at position
        // i.
        branchIDs.push_back(via->id);
    });
}

void MTree::getBranches(BranchVector &branches, Node *node, Node *dad, bool post_traversal) {
    // Here the pair is kept as parent and child, not ordered by id, so the direction of the walk
    // can be read from it.
    for_each_branch(node ? node : root, dad, post_traversal,
                    [&](Node *n, Node *d, Neighbor *) { branches.push_back({d, n}); });
}

void MTree::getBranches(int depth, NodeVector &nodes, NodeVector &nodes2, Node *node, Node *dad) {
    // A depth of 1 gives the branches at the node itself, 2 also those one step further. Unlike
    // the other listings this one does not replace a null node by the root.
    if (depth <= 0)
        return;
    FOR_NEIGHBOR_IT(node, dad, it) {
        push_ordered_branch(nodes, nodes2, node, (*it)->node);
        getBranches(depth - 1, nodes, nodes2, (*it)->node, node);
    }
}

void MTree::getPreOrderBranches(NodeVector &nodes, NodeVector &nodes2, Node *node, Node *dad) {
    // When a dad is given, the branch leading into the subtree is listed as well. The child goes
    // into the first list and the parent into the second, whatever their ids are.
    if (dad) {
        nodes.push_back(node);
        nodes2.push_back(dad);
    }
    NodeVector children;
    FOR_NEIGHBOR_IT(node, dad, it)
    children.push_back((*it)->node);
    // Lower subtrees are visited first, so the deepest one comes last. The order rests on heights
    // already stored in the nodes, as findFarthestLeafByBranches leaves them; equal heights keep
    // their list order.
    std::stable_sort(children.begin(), children.end(),
                     [](const Node *a, const Node *b) { return a->height < b->height; });
    for (Node *child : children)
        getPreOrderBranches(nodes, nodes2, child, node);
}

// =======================================================================================
// Tests
// =======================================================================================

bool MTree::isBifurcating(Node *node, Node *dad) {
    // One internal node with a degree other than 3 is enough to refuse; leaves, including the root
    // leaf, are passed over.
    return !find_first_node(node ? node : root, dad, [](Node *n) { return !n->isLeaf() && n->degree() != 3; });
}

void MTree::checkValidTree(bool &stop, Node *node, Node *dad) {
    // The flag is only raised, not lowered, so one variable can gather the outcome of several
    // checks.
    if (find_first_node(node ? node : root, dad, [](Node *n) { return n->degree() != 1 && n->degree() != 3; })) {
        std::cout << "Tree is not bifurcating." << std::endl;
        stop = true;
    }
}

bool MTree::isInnerBranch(Node *node1, Node *node2) {
    // Both ends need more than two neighbours: a branch to a leaf or to a node of degree 2 does
    // not count, even when the nodes are adjacent.
    return node1->degree() > 2 && node2->degree() > 2 && node1->isNeighbor(node2);
}

bool MTree::isABranch(Node *node1, Node *node2) { return node1->isNeighbor(node2); }

int MTree::getNumTaxa(Node *node, Node *dad) {
    int sum = 0;
    // Without a node the count starts at the root and includes it, so the root has to be a leaf: a
    // quartet hanging on one taxon gives 1 + 3 = 4. In a rooted tree the root leaf is counted too.
    if (!node) {
        node = root;
        sum = 1;
    } else if (node->isLeaf()) {
        // A leaf given as the start stands for itself; its other side is not counted.
        return 1;
    }
    walk_subtree(node, dad, [&](Node *n, Node *, Neighbor *via) {
        if (via && n->isLeaf()) {
            sum++;
            return false;
        }
        return true;
    });
    return sum;
}

// =======================================================================================
// Lengths and distances
// =======================================================================================

// Folds a value over the subtree without recursion: value(n) starts at zero, and each child's
// value is merged into its parent's as merge(parent value, record for the child, child value)
// once the child is done; returns the value of the start node.
template <class Merge> static double fold_subtree(Node *node, Node *dad, Merge merge) {
    // The vector holds one open sum per node on the path from the start node to the current one; a
    // finished child is popped and merged into the entry below it, which is its parent's.
    std::vector<double> values;
    double result = 0.0;
    walk_subtree(
        node, dad, [&](Node *, Node *, Neighbor *) { values.push_back(0.0); },
        [&](Node *, Node *, Neighbor *via) {
            double value = values.back();
            values.pop_back();
            // An empty stack after the pop means that the start node is done, and there is no
            // record to merge its value by.
            if (values.empty())
                result = value;
            else
                values.back() = merge(values.back(), via, value);
        });
    return result;
}

double MTree::treeLength(Node *node, Node *dad) {
    // the same order of additions as the sum over children of (length + subtree length)
    return fold_subtree(node ? node : root, dad,
                        [](double sum, Neighbor *via, double below) { return sum + (via->length + below); });
}

double MTree::treeLengthInternal(double epsilon, Node *node, Node *dad) {
    if (!node)
        node = root;
    double sum = 0;
    FOR_NEIGHBOR_IT(node, dad, it) {
        // A child is skipped together with its branch when the lengths below it add up to no more
        // than epsilon. A leaf has nothing below it, so with epsilon of 0 or more the walk stops
        // there.
        if (treeLength((*it)->node, node) <= epsilon)
            continue;
        // Only a branch with internal nodes at both ends is added; branches to leaves shape the
        // test above but not the sum.
        if (!node->isLeaf() && !(*it)->node->isLeaf())
            sum += (*it)->length;
        // The subtree lengths are computed again at each level, so a deep ladder of n taxa costs
        // on the order of n squared steps, and the recursion goes as deep as the tree.
        sum += treeLengthInternal(epsilon, (*it)->node, node);
    }
    return sum;
}

double MTree::treeDepth(Node *node, Node *dad) {
    return fold_subtree(node ? node : root, dad, [](double depth, Neighbor *via, double below) {
        // Unset lengths of -1 and other negative ones count as 0 here, so the depth cannot shrink
        // along a path. A node with branches 0.1 and 0.4 to two leaves has depth 0.4.
        return std::max(depth, std::max(via->length, 0.0) + below);
    });
}

// Number of branches of the subtree for which counted(child, parent, record) holds.
template <class Counted> static int count_branches(Node *node, Node *dad, Counted counted) {
    int count = 0;
    // The start node comes without a record and is passed over, so the branch towards a given dad
    // is not counted.
    walk_subtree(node, dad, [&](Node *n, Node *d, Neighbor *via) {
        if (via && counted(n, d, via))
            count++;
    });
    return count;
}

int MTree::countZeroBranches(Node *node, Node *dad, double epsilon) {
    // The limit itself counts, and so does an unset length, as -1 lies below an epsilon of 0 or
    // more.
    return count_branches(node ? node : root, dad,
                          [&](Node *, Node *, Neighbor *via) { return via->length <= epsilon; });
}

int MTree::countZeroInternalBranches(Node *node, Node *dad, double epsilon) {
    return count_branches(node ? node : root, dad, [&](Node *n, Node *d, Neighbor *via) {
        // Both ends have to be internal, so a zero branch to a taxon or to the root leaf is left
        // out.
        return via->length <= epsilon && !d->isLeaf() && !n->isLeaf();
    });
}

int MTree::countLongBranches(Node *node, Node *dad, double threshold) {
    return count_branches(node ? node : root, dad,
                          [&](Node *, Node *, Neighbor *via) { return via->length >= threshold; });
}

// The assertions keep the wording of the invariant they check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
void MTree::getBranchLengths(std::vector<DoubleVector> &len, Node *node, Node *dad) {
    // The table is indexed by branch id, so initializeTree has to have run since the last change
    // of the structure. For a whole tree the caller supplies one entry per branch; for a part of
    // it the table still needs room for the largest id met.
    if (!node) {
        node = root;
        ASSERT(len.size() == branchNum);
    }
    walk_subtree(node, dad, [&](Node *, Node *, Neighbor *via) {
        if (via)
            via->getLength(len[via->id]);
    });
}

void MTree::setBranchLengths(std::vector<DoubleVector> &len, Node *node, Node *dad) {
    if (!node) {
        node = root;
        ASSERT(len.size() == branchNum);
    }
    walk_subtree(node, dad, [&](Node *n, Node *d, Neighbor *via) {
        if (via) {
            // A length is stored in both directions of a branch, and both have to be set or later
            // reads would depend on the side they come from.
            via->setLength(len[via->id]);
            n->findNeighbor(d)->setLength(len[via->id]);
        }
    });
}
#pragma GCC diagnostic pop

void MTree::calcDist(double *&dist, Node *node, Node *dad) {
    if (!node)
        node = root;
    // The matrix is a flat array of n times n doubles, row by row. Taking n as size_t carries the
    // index products beyond the int range: with 50,000 leaves the last index is about 2.5 billion.
    const size_t n = static_cast<size_t>(leafNum);
    walk_subtree(node, dad, [&](Node *leaf, Node *, Neighbor *) {
        if (leaf->isLeaf()) {
            // Each leaf starts a walk of its own over the tree, so the time grows with the square
            // of the number of taxa. The ids have to lie between 0 and leafNum - 1, and the caller
            // provides the array.
            dist[leaf->id * n + leaf->id] = 0.0;
            calcDist(leaf, 0.0, dist, leaf, nullptr);
        }
    });
}

void MTree::calcDist(Node *aroot, double cur_len, double *&dist, Node *node, Node *dad) {
    // the path length from aroot to each node on the current path
    const size_t n = static_cast<size_t>(leafNum);
    std::vector<double> lengths;
    walk_subtree(
        node, dad,
        [&](Node *other, Node *, Neighbor *via) {
            // The first node visited gets the starting length, a later one the length of its
            // parent's path plus the branch between them; the entry is popped when the node is
            // left.
            double len = lengths.empty() ? cur_len : lengths.back() + via->length;
            lengths.push_back(len);
            if (other->isLeaf() && other != aroot) {
                // Both halves of the matrix are written, so it stays symmetric even when only one
                // leaf's distances are computed.
                dist[aroot->id * n + other->id] = len;
                dist[other->id * n + aroot->id] = len;
            }
        },
        [&](Node *, Node *, Neighbor *) { lengths.pop_back(); });
}

// =======================================================================================
// Newick reader
// =======================================================================================

namespace {

// Bytes 0..32 and, compared as signed bytes, every non-ASCII byte count as white space.
inline bool is_newick_space(char ch) { return static_cast<signed char>(ch) <= ' '; }

inline bool is_name_delimiter(char ch) {
    // A slash is not in the set, so a double support label such as 95/80 is read as one name. The
    // terminating kinds are the same for names and lengths.
    return ch == '(' || ch == ')' || ch == ',' || ch == ':' || ch == ';' || ch == '[' || ch == ']' ||
           is_newick_space(ch);
}

inline bool is_length_delimiter(char ch) {
    return ch == '(' || ch == ')' || ch == '[' || ch == ']' || ch == ':' || ch == ';' || ch == ',' ||
           is_newick_space(ch);
}

// A name or length token of a user's text reaching this many characters is refused.
const size_t MAX_NAME_LEN = 1000;
const char ERR_FILE_READ[] = "File not found or incorrect input, pls check it again.";


// The first tree of the TREES block of a NEXUS text: its Newick text (from its first '('
// on), the TRANSLATE table before it and whether the tree is marked rooted ([&R]).
struct NexusTree {
    // Stays false when the block has no tree or the text after '=' does not open with a bracket;
    // the caller reports that as an error.
    bool found = false;
    bool rooted = false;
    std::string newick;
    std::unordered_map<std::string, std::string> translate;
};

NexusTree first_nexus_tree(const std::string &text) {
    NexusTree tree;
    size_t pos = 0;
    std::string last_comment;
    // Moves past white space and bracketed comments, keeping the text of the last comment, because
    // [&R] in front of a tree carries its rooting. A comment without an end swallows the rest of
    // the text.
    auto skip_blanks = [&]() {
        while (pos < text.size()) {
            if (is_newick_space(text[pos])) {
                pos++;
            } else if (text[pos] == '[') {
                size_t close = text.find(']', pos);
                last_comment = text.substr(pos + 1, close == std::string::npos ? std::string::npos : close - pos - 1);
                pos = close == std::string::npos ? text.size() : close + 1;
            } else {
                break;
            }
        }
    };
    // a word, a quoted word (a doubled quote standing for one) or one of ; , =
    auto next_word = [&]() {
        skip_blanks();
        std::string word;
        // An empty word stands for the end of the text, and the loops below stop on it.
        if (pos >= text.size())
            return word;
        const char c = text[pos];
        if (c == ';' || c == ',' || c == '=') {
            pos++;
            return std::string(1, c);
        }
        if (c == '\'' || c == '"') {
            for (pos++; pos < text.size(); pos++) {
                if (text[pos] == c) {
                    // Inside quotes the character pair '' gives one quote and the word goes on; a
                    // single one closes it. Thus 'it''s' is read as it's.
                    if (pos + 1 < text.size() && text[pos + 1] == c) {
                        word += c;
                        pos++;
                        continue;
                    }
                    pos++;
                    break;
                }
                word += text[pos];
            }
            return word;
        }
        // An unquoted word ends before a separator or a comment, which stays for the next call, so
        // "1=A" comes as three words.
        while (pos < text.size() && !is_newick_space(text[pos]) && !strchr(";,=[", text[pos]))
            word += text[pos++];
        return word;
    };
    auto lower = [](std::string word) {
        for (char &c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return word;
    };
    bool in_trees = false;
    while (pos < text.size()) {
        std::string word = lower(next_word());
        if (word.empty())
            break;
        if (!in_trees) {
            // Words of other blocks are passed one at a time until "begin trees" appears, so their
            // content needs no understanding here.
            if (word == "begin" && lower(next_word()) == "trees")
                in_trees = true;
            continue;
        }
        if (word == "end" || word == "endblock")
            break;
        if (word == "translate") {
            // Entries are pairs of key and name, followed by a comma when another pair comes: "1
            // Homo, 2 Pan;" gives 1 to Homo and 2 to Pan. A key given twice keeps its last name.
            while (pos < text.size()) {
                std::string key = next_word();
                if (key == ";" || key.empty())
                    break;
                std::string name = next_word();
                tree.translate[key] = name;
                std::string separator = next_word();
                // Anything but a comma ends the table, normally the closing semicolon, which has
                // then been consumed.
                if (separator != ",")
                    break;
            }
        } else if (word == "tree") {
            // An asterisk before the name marks the default tree in NEXUS and is stepped over; the
            // tree's name itself is not kept.
            std::string name = next_word();
            if (name == "*")
                name = next_word();
            if (next_word() != "=")
                break;
            // Forgetting earlier comments makes sure that the rooting mark is one standing between
            // '=' and the bracket. With several comments there, the last decides.
            last_comment.clear();
            skip_blanks();
            tree.found = pos < text.size() && text[pos] == '(';
            tree.rooted = lower(last_comment) == "&r";
            if (tree.found)
                tree.newick = text.substr(pos);
            // The text runs on to the end of the file, further trees included; the Newick reader
            // stops at the first tree's semicolon.
            return tree;
        } else {
            // any other statement of the block
            while (pos < text.size() && word != ";")
                word = next_word();
        }
    }
    return tree;
}

// Why a leaf (a node with at most one child) without a name cannot be read.
std::string unnamed_leaf_message(Node *node, bool empty_brackets) {
    // The node has no link to its parent yet, so its one neighbour is its one child. "(A)" without
    // a label gets the first message, as A is a leaf; "((A,B))" gets the second, as the inner node
    // has several neighbours.
    if (node->degree() == 1) {
        Node *child = node->neighbors[0]->node;
        if (child->isLeaf())
            return "Brackets around the single taxon " + child->name;
        return "Redundant double-bracket ‘((…))’ with closing bracket ending at";
    }
    if (empty_brackets)
        return "Empty brackets '()' without a taxon";
    return "Taxon name missing";
}

} // namespace

// A label as Newick text: quoted (a quote inside doubled) when it holds white
// space or a character that would end it, so that the reader gets the same label back.
std::string newick_label(const std::string &label) {
    bool plain = true;
    // An empty label counts as plain and stays empty. "Homo sapiens" becomes 'Homo sapiens' and
    // it's becomes 'it''s', which parseLabelAndLength undoes.
    for (char c : label)
        plain = plain && !is_name_delimiter(c) && c != '\'' && c != '"';
    if (plain)
        return label;
    std::string quoted = "'";
    for (char c : label)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

int MTree::readNextTreeChar(std::istream &in) {
    int ch = in.get();
    // A stream that failed (one never opened, say) gives no more characters without
    // reaching its end: mark the end, so that every loop of the reader stops there.
    if (ch == std::char_traits<char>::eof() && !in.eof())
        in.setstate(std::ios::eofbit);
    // The column is that of the next character to read, which is why reportInputInfo takes one
    // off. A line feed moves to the next line and starts at column 1 again.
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

char MTree::readNextChar(std::istream &in, char current_ch) {
    char ch;
    // A caller that has already consumed the '[' passes it in, so the comment is read from there.
    // With another character, such as white space, reading goes on with the next one.
    if (current_ch == '[') {
        ch = current_ch;
    } else {
        ch = static_cast<char>(readNextTreeChar(in));
        while (!in.eof() && is_newick_space(ch))
            ch = static_cast<char>(readNextTreeChar(in));
    }
    // Each call forgets the previous comment, so a caller that still needs it has to save it
    // first. Several comments in a row are joined: [a][b] leaves "ab".
    in_comment = "";
    while (ch == '[') {
        if (in.eof())
            return '[';
        ch = static_cast<char>(readNextTreeChar(in));
        // Comments do not nest: the first ']' closes the comment, whatever was opened inside it.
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

void refuse_empty_tree_file(std::istream &in, const char *file_name) {
    in >> std::ws;
    if (in.peek() == std::char_traits<char>::eof() && !in.bad())
        outError(std::string("Tree file ") + file_name + " is empty");
    // Looking ahead may have set the end or fail state. These are dropped so that the reader
    // starts afresh, while a damaged stream stays marked as bad.
    in.clear(in.rdstate() & std::ios::badbit);
}

void MTree::readTree(const char *infile, bool &is_rooted, int tree_line_index) {
    try {
        // plain or gzip-compressed
        igzstream in;
        in.open(infile);
        if (!in.is_open() || in.fail())
            outError(file_read_error(infile));
        // The reader checks the end of the input itself and names what is missing there (a
        // ';', a ')', the end of a comment or a quoted name); only a damaged file throws.
        in.exceptions(std::ios::badbit);
        refuse_empty_tree_file(in, infile);
        // Only the first tree is looked for in a NEXUS file; with a line index the file is taken
        // as one Newick tree per line.
        if (tree_line_index == 0 && in.peek() == '#') {
            // a NEXUS file: its first tree, with the TRANSLATE table applied to its taxa
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            NexusTree nexus = first_nexus_tree(text);
            if (!nexus.found)
                outError(std::string("No tree found in a TREES block of the NEXUS file ") + infile);
            std::istringstream newick(nexus.newick);
            // The mark in the file can make the tree rooted but cannot undo a caller's request for
            // a rooted tree.
            is_rooted = is_rooted || nexus.rooted;
            readTree(newick, is_rooted);
            // Done after reading, since the tree text uses the table's keys as its leaf names.
            translateLeafNames(nexus.translate);
        } else {
            // Tree i stands on line i, counted from 0 after leading white space, so i line feeds
            // are skipped. With index 2, two lines go by and the third is read.
            for (int line = 0; line < tree_line_index; line++) {
                in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
                // a last line without its line feed leaves the stream at its end: peeking then
                // would fail the stream instead of reporting the missing tree
                if (in.eof() || in.peek() == std::char_traits<char>::eof())
                    outError("Could not found a tree for the partition " + convertIntToString(tree_line_index) +
                             " at line " + convertIntToString(tree_line_index + 1) +
                             " in the input tree file. To use Edge-unlinked partition model, please specify a "
                             "super tree (combining all taxa in all partitions) in the first line. Following "
                             "that, each tree for each partition should be specified in a single line one by "
                             "one in the input (multiple)-tree file.");
            }
            readTree(in, is_rooted);
        }
        // From here on errors are reported by the return value of finish_reading instead of an
        // exception.
        in.exceptions(std::ios::goodbit);
        if (!finish_reading(in))
            outError(file_read_error(infile));
    } catch (std::ios::failure &) {
        outError(file_read_error(infile));
    }
    rooted = is_rooted;
    if (verbose_mode >= VB_MED) {
        // The root leaf and its branch are not shown to the user. A rooted bifurcating tree of 4
        // taxa has leafNum 5 and nodeNum 8, which prints as 4 taxa and 8 - 1 - 1 = 6 branches.
        std::cout << "Tree contains " << leafNum - rooted << " taxa and " << nodeNum - rooted - 1 << " branches";
        if (rooted)
            std::cout << " (rooted)";
        std::cout << std::endl;
    }
}

void MTree::translateLeafNames(const std::unordered_map<std::string, std::string> &names) {
    if (names.empty())
        return;
    NodeVector leaves;
    getTaxa(leaves);
    for (Node *leaf : leaves) {
        // Each leaf is looked up once, so a name that is also a key is not translated again: a
        // table that swaps 1 and 2 works. Names without an entry stay.
        auto found = names.find(leaf->name);
        if (found == names.end())
            continue;
        leaf->name = found->second;
        // The new name goes through the same renaming as a name read from the text, so both follow
        // one naming rule.
        renameString(leaf->name);
    }
}

void MTree::readTree(std::istream &in, bool &is_rooted) {
    // Positions in error messages count from the start of this tree, not of the whole stream,
    // which may hold several trees.
    in_line = 1;
    in_column = 1;
    in_comment = "";
    bad_byte_line = bad_byte_column = 0;
    try {
        char ch = readNextChar(in);
        if (ch != '(') {
            // The rest of the input is shown so that the user can see what was found in place of a
            // tree.
            std::copy(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(),
                      std::ostreambuf_iterator<char>(std::cout));
            std::cout << std::endl;
            throw "Tree file does not start with an opening-bracket '('";
        }
        // parseLabelAndLength numbers leaves by this counter in reading order and makes leaf 0 the
        // provisional root, so it has to be zero before parsing.
        leafNum = 0;
        Node *top = nullptr;
        DoubleVector top_len;
        parseFile(in, ch, top, top_len);
        // "()a;" would be a tree of one node without any branch
        if (top->neighbors.empty())
            throw "Tree has no taxon inside its brackets";
        newick_top = top;
        // Three things make the tree rooted: the caller's request, a nonzero length after the last
        // bracket, or just two subtrees at the top. So "(A,(B,C));" becomes rooted and "(A,B,C);"
        // does not, and ":0" behind the top changes nothing.
        bool has_top_length = !top_len.empty() && top_len[0] != 0.0;
        if (is_rooted || has_top_length || top->degree() == 2) {
            if (top_len.empty())
                top_len.push_back(-1.0);
            // A root branch without a length gets 0 rather than staying unset; the check below
            // then refuses other negative values.
            if (top_len[0] == -1.0)
                top_len[0] = 0.0;
            if (top_len[0] < 0.0)
                throw "Negative branch length not allowed.";
            is_rooted = true;
            rooted = true;
            // The root leaf takes the next free leaf id, so the taxa keep 0 to n - 1 and the root
            // leaf has the last one. convertToUnrooted depends on this.
            root = newNode(leafNum, ROOT_NAME);
            root->addNeighbor(top, top_len);
            top->addNeighbor(root, top_len);
            leafNum++;
            // A comment still pending after the last bracket belongs to the top of the tree, and
            // its attributes go on the root branch that has just been made.
            if (in_comment.length() > 1 && in_comment[0] == '&')
                parseKeyValueFromComment(in_comment, root, top);
        } else {
            rooted = false;
            // The first leaf next to the top node becomes the root. If the top has internal
            // neighbours only, the root stays the first leaf read, which parseLabelAndLength has
            // set.
            for (Neighbor *nei : top->neighbors)
                if (nei->node->isLeaf()) {
                    root = nei->node;
                    break;
                }
        }
        ASSERT(root->isLeaf());
        if (in.eof() || ch != ';') {
            // A non-ASCII byte ended the last name, so the message points to that byte rather than
            // to the later place where reading stopped.
            if (bad_byte_line) {
                in_line = bad_byte_line;
                in_column = bad_byte_column;
            }
            throw "Tree file must be ended with a semi-colon ';'";
        }
        // a repeated name would make two taxa one: splits, distances and ids would be wrong
        std::unordered_set<std::string> names;
        walk_subtree(root, nullptr, [&](Node *n, Node *, Neighbor *) {
            // Inserting reports whether the name is new, so one pass finds a repetition. The
            // exception passes out of the walk to the handlers below, which add the position.
            if (n->isLeaf() && !names.insert(n->name).second)
                throw "Taxon " + n->name + " appears more than once in the tree";
        });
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
    // The leaves were numbered while reading; internal nodes and branches get their ids now,
    // starting behind the leaves.
    nodeNum = leafNum;
    initializeTree();
}

void MTree::parseFile(std::istream &infile, char &ch, Node *&root_node, DoubleVector &branch_len) {
    // One node after another on an explicit stack of the nodes whose children are being
    // read, so that the nesting depth of the text is not limited by the thread's stack.
    struct OpenNode {
        Node *node;
        DoubleVector branch_len;
    };
    const MTreeSettings &settings = mtree_settings;
    // An entry is a node whose bracket is open. On entry to this method ch is the text's first
    // '('; on return it is the character after the top node's label and length, a ';' in a
    // complete tree.
    std::vector<OpenNode> open;
    Node *node = newNode(-1, static_cast<const char *>(nullptr));
    DoubleVector len;
    while (true) {
        // a new node: ch is its first character
        bool empty_brackets = false;
        if (ch == '(') {
            // The character after the bracket decides: a ')' means "()", which is treated as a
            // node without children, and anything else starts the first child.
            ch = readNextChar(infile);
            if (ch != ')' && !infile.eof()) {
                open.push_back({node, std::move(len)});
                // The parent waits on the stack while its first child is read in the next round of
                // the loop.
                node = newNode(-1, static_cast<const char *>(nullptr));
                len.clear();
                continue;
            }
            empty_brackets = ch == ')';
            if (!infile.eof())
                ch = readNextChar(infile);
        }
        // the node has all its children: its label and length, then back to its parent
        while (true) {
            parseLabelAndLength(infile, ch, node, len, empty_brackets);
            empty_brackets = false;
            if (open.empty()) {
                root_node = node;
                branch_len = std::move(len);
                return;
            }
            Node *parent = open.back().node;
            // With a branch distribution set, a child written without a length gets a random one
            // too; a length in the text was already replaced in parseBranchLength.
            if (settings.branch_distribution && len.empty())
                len.push_back(random_number_from_distribution(settings.branch_distribution, true));
            // The link to the parent is made only after label and length are read. Until then the
            // node's degree equals its number of children, which parseLabelAndLength relies on.
            parent->addNeighbor(node, len);
            node->addNeighbor(parent, len);
            // The comment read last belongs to this branch; using it here clears it, so that the
            // next branch does not inherit it.
            if (in_comment.length() > 1 && in_comment[0] == '&')
                parseKeyValueFromComment(in_comment, parent, node);
            if (infile.eof())
                throw "Expecting ')', but end of file instead";
            // After a comma the parent stays open and a sibling starts. In "(A,B)" A is joined at
            // the comma and B at the bracket, both to the same stack entry.
            if (ch == ',') {
                ch = readNextChar(infile);
                if (!infile.eof()) {
                    node = newNode(-1, static_cast<const char *>(nullptr));
                    len.clear();
                    break;
                }
            } else if (ch != ')') {
                if (bad_byte_line) {
                    in_line = bad_byte_line;
                    in_column = bad_byte_column;
                }
                throw "Expecting ')', but found '" + std::string(1, ch) + "' instead";
            }
            // the parent's children are complete
            if (!infile.eof())
                ch = readNextChar(infile);
            // The closed bracket makes the parent the current node, and the inner loop goes on
            // with the label and length behind that bracket.
            node = parent;
            len = std::move(open.back().branch_len);
            open.pop_back();
        }
    }
}

void MTree::parseLabelAndLength(std::istream &infile, char &ch, Node *node, DoubleVector &branch_len,
                                bool empty_brackets) {
    // label
    bad_byte_line = bad_byte_column = 0;
    std::string name;
    // Text made by the program itself may hold names of any length; the limit protects against a
    // user's text that is no tree.
    const size_t name_limit = ProgramMadeText::active() ? std::string::npos : MAX_NAME_LEN;
    if (!infile.eof() && (ch == '\'' || ch == '"')) {
        // A quoted label is the text between the quotes, where a doubled quote stands for
        // one; white space, brackets and delimiters inside belong to it.
        const char quote = ch;
        // Quotes count towards the limit too, so the number of characters consumed is limited
        // rather than the length of the resulting name.
        size_t length = 1;
        while (true) {
            ch = static_cast<char>(readNextTreeChar(infile));
            if (infile.eof())
                throw std::string("Quoted name not ended with ") + quote;
            if (++length >= name_limit)
                throw "Too long name ( > 1000)";
            if (ch == quote) {
                // The character after a quote tells whether the label ends. If it is another
                // quote, one is kept and reading continues; otherwise it is already the first
                // character behind the label.
                ch = static_cast<char>(readNextTreeChar(infile));
                if (infile.eof() || ch != quote)
                    break;
                ++length;
            }
            name += ch;
        }
        if (!infile.eof() && (is_newick_space(ch) || ch == '['))
            ch = readNextChar(infile, ch);
    } else {
        // An unquoted name ends at a bracket, comma, colon, semicolon or white space, which stays
        // in ch for the code below.
        while (!infile.eof() && !is_name_delimiter(ch)) {
            name += ch;
            if (name.length() >= name_limit)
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
            if (name.length() >= name_limit)
                throw "Too long name ( > 1000)";
            ch = static_cast<char>(readNextTreeChar(infile));
        }
        if (!infile.eof() && (is_newick_space(ch) || ch == '['))
            ch = readNextChar(infile, ch);
    }
    // The parent is not linked yet, so at most one neighbour means at most one child: such a node
    // is taken as a leaf and needs a name, while an internal node may go without a label.
    if (node->degree() <= 1) {
        renameString(name);
        if (name.empty())
            throw unnamed_leaf_message(node, empty_brackets);
    }
    node->name += name;
    if (node->isLeaf()) {
        // Leaves get consecutive ids in the order of the text: in "(A,B,(C,D));" A to D get 0 to
        // 3.
        node->id = leafNum;
        if (leafNum == 0)
            root = node;
        leafNum++;
    }

    // length
    if (infile.eof() || ch == ';')
        return;
    if (ch == ':') {
        // Reading on behind the colon clears the comment, so one written between the name and the
        // colon, as in A[&k=v]:0.1, is kept aside and put back unless a new one follows the colon.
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
        // A length cannot be the last thing in the input, since a ';' or a bracket must follow; a
        // text cut off here is refused instead of being read with a shortened number.
        if (infile.eof())
            throw "branch length format error.";
        if (is_newick_space(ch) || ch == '[') {
            ch = readNextChar(infile, ch);
            if (infile.eof())
                throw "branch length format error.";
        }
        parseBranchLength(token, branch_len);
    } else if (!in_comment.empty()) {
        // A comment without a length still needs parsing, as it may hold lengths per class:
        // A[0.1/0.2] gives two lengths, and without a slash the branch gets length 0.
        std::string zero = "0";
        parseBranchLength(zero, branch_len);
    }
}

void MTree::parseBranchLength(std::string &lenstr, DoubleVector &branch_len) {
    const MTreeSettings &settings = mtree_settings;
    // A comment that starts with '&' holds attributes, and a slash in it means nothing here.
    // Otherwise a slash marks a list of lengths: ":0.1[0.05/0.15]" gives 0.05 and 0.15 in place of
    // 0.1.
    bool attribute_comment = in_comment.length() > 1 && in_comment[0] == '&';
    bool per_class = !attribute_comment && in_comment.find('/') != std::string::npos;
    // A distribution in the settings overrides the number in the text, which is then not even
    // converted.
    double len = settings.branch_distribution
                     ? random_number_from_distribution(settings.branch_distribution, true)
                     : convert_double_with_distribution(lenstr.c_str(), true);
    // The single number is checked even if a list replaces it, so an infinite or undefined value
    // in front of a list is refused as well.
    if (!std::isfinite(len))
        throw "Branch length " + lenstr + " is not a finite number";
    if (!per_class) {
        branch_len.push_back(len);
        return;
    }
    if (settings.branch_distribution) {
        branch_len.clear();
        // There is one more item than slashes: [0.1/0.2/0.3] gives three random lengths, so the
        // number of classes is kept while the values change.
        int items = static_cast<int>(std::count(in_comment.begin(), in_comment.end(), '/')) + 1;
        for (int i = 0; i < items; i++)
            branch_len.push_back(random_number_from_distribution(settings.branch_distribution, true));
    } else {
        convert_double_vec_with_distributions(in_comment.c_str(), branch_len, true, '/');
        for (double value : branch_len)
            if (!std::isfinite(value))
                throw "Branch length " + convertDoubleToString(value) + " in [" + in_comment +
                    "] is not a finite number";
    }
}

void MTree::parseKeyValueFromComment(std::string &in_comment, Node *node1, Node *node2) {
    std::string rest = in_comment;
    // The two nodes must already be neighbours; the attributes are stored in both directions so
    // that they are found from either end.
    Neighbor *nei12 = node1->findNeighbor(node2);
    Neighbor *nei21 = node2->findNeighbor(node1);
    while (!rest.empty()) {
        if (rest[0] == '&')
            rest.erase(0, 1);
        // the item ends at the first comma outside braces
        size_t pos = 0;
        // Braces protect commas inside a value: "&a=1,b={x,y}" is cut into a=1 and b={x,y}.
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
        // The comparison ignores case and the key is stored in lower case, so later lookups need
        // one spelling. Finding it also switches on the program-wide handling of such mutations.
        if (lower == ANTT_MUT) {
            key = lower;
            Params::getInstance().include_pre_mutations = true;
        }
        nei12->putAttr(key, value);
        nei21->putAttr(key, value);
        // The item goes together with its comma; the last item has none, so nothing beyond the end
        // is erased. The text gets shorter with each round, which ends the loop.
        rest.erase(0, pos < rest.length() ? pos + 1 : pos);
    }
    // Callers pass the reader's pending comment, so emptying it marks it as used.
    in_comment = "";
}

// =======================================================================================
// Newick and NEXUS writer
// =======================================================================================

void MTree::printTree(const char *ofile, int brtype) {
    // The append flag decides whether the file is added to or written anew; the remaining flags go
    // on to the stream version.
    write_output_file(ofile, [&](std::ostream &out) { printTree(out, brtype); }, brtype & WT_APPEND);
    if (verbose_mode >= VB_DEBUG)
        std::cout << "Tree was printed to " << ofile << std::endl;
}

void MTree::printNexus(std::string ofile, int brtype, std::string nexus_comment) {
    write_output_file(
        ofile,
        [&](std::ostream &out) {
            out << "#NEXUS" << std::endl;
            if (!nexus_comment.empty())
                out << "[ " << nexus_comment << " ]" << std::endl;
            out << "begin trees;" << std::endl;
            out << "  tree tree_1 = ";
            // Attributes are switched on for NEXUS whatever the caller passed. close_node then
            // leaves out the labels of internal nodes, so support values written as labels do not
            // appear.
            printTree(out, brtype | WT_BR_ATTR);
            out << std::endl;
            out << "end;" << std::endl;
        },
        brtype & WT_APPEND);
    if (verbose_mode >= VB_DEBUG)
        std::cout << "Tree was printed to " << ofile << std::endl;
}

void MTree::printTree(std::ostream &out, int brtype) {
    if (!root)
        return;
    // The text starts at an internal node even though the tree hangs on a leaf: the root leaf's
    // neighbour is passed without a dad, so that an ordinary root taxon is written among its
    // children, while the extra root leaf is skipped in open_node.
    if (!root->isLeaf()) {
        printTree(out, brtype, root, nullptr);
    } else if (root->neighbors.empty()) {
        printTree(out, brtype, root, nullptr);
    } else if (root->neighbors[0]->node->isLeaf()) {
        // a tree of two leaves
        Node *other = root->neighbors[0]->node;
        out << "(";
        // The branch between the two leaves is written once, with the first, and the second gets
        // 0, so the lengths in the text still add up to the true distance.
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

int MTree::printTree(std::ostream &out, int brtype, Node *node, Node *dad) {
    if (!node)
        node = root;
    const bool sort_children = brtype & WT_SORT_TAXA;
    // A leaf switches its stream to fixed notation before its length. Children ordered by
    // their smallest taxon are each formatted as if in a fresh stream of their own: every
    // leaf length in fixed notation, internal lengths in the default one unless 0x100 asks
    // otherwise, and nothing of this reaches the caller's stream beyond the top node.
    const std::ios::fmtflags caller_floatfield = out.flags() & std::ios::floatfield;
    auto write_leaf = [&](Node *leaf) {
        out.precision(num_precision);
        if (brtype & WT_TAXON_ID)
            out << leaf->id;
        else
            out << leaf->name;
        // A leaf has one record, so the length is taken from there. A single node without any
        // branch gets no length.
        if ((brtype & WT_BR_LEN) && !leaf->neighbors.empty()) {
            out.setf(std::ios::fixed, std::ios::floatfield);
            printBranchLength(out, brtype, false, leaf->neighbors[0]);
        }
        return leaf->id;
    };
    if (node->isLeaf()) {
        int id = write_leaf(node);
        return id;
    }

    // with sorting: the smallest leaf id below each node, computed bottom-up first
    std::unordered_map<const Node *, int> smallest_below;
    const int NO_CHILD = std::numeric_limits<int>::max();
    // The order of children has to be known before the first one is written, so the smallest ids
    // are gathered in a separate pass. Sorting makes the text independent of the order of the
    // neighbour lists, which equalTopology builds on.
    if (sort_children) {
        std::vector<int> smallest;
        walk_subtree(
            node, dad,
            [&](Node *n, Node *, Neighbor *) {
                smallest.push_back(n->isLeaf() ? n->id : NO_CHILD);
                // a leaf (other than the start) is written as a leaf, whatever follows it
                return !n->isLeaf();
            },
            [&](Node *n, Node *, Neighbor *) {
                int value = smallest.back();
                smallest.pop_back();
                // a node without children written counts as leafNum
                if (value == NO_CHILD)
                    value = leafNum;
                smallest_below[n] = value;
                // the root leaf is never written as a child
                if (!smallest.empty() && n->name != ROOT_NAME)
                    smallest.back() = std::min(smallest.back(), value);
            });
    }

    struct OpenNode {
        Node *node;
        Node *dad;
        // Kept as a list of its own, so that sorting the output leaves the tree's neighbour lists
        // as they are.
        std::vector<Neighbor *> children;
        size_t next;
        Neighbor *length_nei;
        int smallest;
    };
    std::vector<OpenNode> open;
    auto open_node = [&](Node *n, Node *d) {
        out.precision(num_precision);
        out << "(";
        OpenNode entry{n, d, {}, 0, nullptr, leafNum};
        for (Neighbor *nei : n->neighbors) {
            // the record to dad and the one to the root leaf are no children; the one found
            // last gives the branch written after the node
            if (nei->node == d || nei->node->name == ROOT_NAME) {
                entry.length_nei = nei;
                continue;
            }
            entry.children.push_back(nei);
        }
        if (sort_children) {
            std::stable_sort(entry.children.begin(), entry.children.end(), [&](Neighbor *a, Neighbor *b) {
                return smallest_below[a->node] < smallest_below[b->node];
            });
            // After sorting, the first child holds the smallest id, so the value is known before
            // the children are written.
            if (!entry.children.empty())
                entry.smallest = smallest_below[entry.children[0]->node];
        }
        open.push_back(std::move(entry));
    };
    auto close_node = [&](OpenNode &entry) {
        out << ")";
        // Node ids take precedence over labels. A label is quoted if needed, and it is left out
        // when attributes are written.
        if (brtype & WT_INT_NODE)
            out << entry.node->id;
        else if (!entry.node->name.empty() && !(brtype & WT_BR_ATTR))
            out << newick_label(entry.node->name);
        // The top node has no length unless the root leaf hangs on it; then the root branch is
        // written behind the last bracket, where readTree looks for it.
        if (entry.dad || entry.length_nei) {
            if (sort_children && open.size() == 1) {
                // the top node is written into the caller's stream as the caller left it
                out.precision(num_precision);
                out.setf(caller_floatfield, std::ios::floatfield);
            } else if (sort_children) {
                out.unsetf(std::ios::floatfield);
            }
            printBranchLength(out, brtype, !entry.node->name.empty(), entry.length_nei);
        }
    };

    open_node(node, dad);
    while (true) {
        OpenNode &top = open.back();
        if (top.next < top.children.size()) {
            Neighbor *nei = top.children[top.next];
            if (top.next > 0)
                out << ",";
            // Advanced before a child is opened, because open_node appends to the stack and may
            // move its entries, after which this reference must not be used. The loop fetches the
            // top anew in each round.
            top.next++;
            if (nei->node->isLeaf()) {
                int id = write_leaf(nei->node);
                if (!sort_children)
                    top.smallest = std::min(top.smallest, id);
            } else {
                open_node(nei->node, top.node);
            }
            continue;
        }
        if (sort_children && open.size() == 1 && !(top.dad || top.length_nei)) {
            // no branch above the top node: the caller's stream keeps its own notation
            out.precision(num_precision);
            out.setf(caller_floatfield, std::ios::floatfield);
        }
        close_node(top);
        int smallest = top.smallest;
        open.pop_back();
        // The top node has been closed, so its smallest id is the result for the whole text.
        if (open.empty())
            return smallest;
        if (!sort_children)
            open.back().smallest = std::min(open.back().smallest, smallest);
    }
}

void MTree::printBranchLength(std::ostream &out, int brtype, bool print_slash, Neighbor *length_nei) {
    // An unset length writes nothing, neither a number nor the attributes of the branch.
    if (length_nei->length == -1.0)
        return;
    double length = length_nei->length;
    // Scaling comes before rounding: a length of 0.0123 with scale 1000 becomes 12.3 and is then
    // written as 12.
    if (brtype & WT_BR_SCALE)
        length *= len_scale;
    if (brtype & WT_BR_LEN_ROUNDING)
        length = std::round(length);
    int precision = mtree_settings.numeric_precision;
    // Six digits for the short form; otherwise the digits of the settings, or 10 when these ask
    // for less than one. The precision stays on the stream, so writers set it anew before each
    // item.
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
        // Here the length serves as part of the label: with the label 95 and length 0.1 the text
        // is 95/0.1, and without a label no slash is written. A record that leads to the root leaf
        // is skipped.
        if (print_slash)
            out << "/";
        if (brtype & WT_BR_LEN_FIXED_WIDTH)
            out.setf(std::ios::fixed, std::ios::floatfield);
        out << length;
    }
    if ((brtype & WT_BR_ATTR) && !length_nei->attributes.empty()) {
        // The form is the one parseKeyValueFromComment reads, except that values are put in double
        // quotes, as in [&k="v"].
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
    write_output_file(ofile, [&](std::ostream &out) {
        // Started at the root leaf's neighbour, the walk meets the root leaf at its place in the
        // neighbour list instead of first, so the names come in the order in which printTree
        // writes unsorted leaves.
        if (root->isLeaf())
            printTaxa(out, root->neighbors[0]->node);
        else
            printTaxa(out, root);
    });
    std::cout << "Taxa list was printed to " << ofile << std::endl;
}

void MTree::printTaxa(std::ostream &out, Node *node, Node *dad) {
    walk_subtree(node ? node : root, dad, [&](Node *n, Node *, Neighbor *) {
        if (n->isLeaf())
            out << n->name << std::endl;
    });
}

void MTree::printTaxa(std::ostream &out, NodeVector &subtree) {
    // The list is read by position and may have gaps: null entries are skipped, and entries from
    // leafNum on are ignored.
    for (int i = 0; i < leafNum && i < static_cast<int>(subtree.size()); i++)
        if (subtree[i])
            out << subtree[i]->name << std::endl;
}

void MTree::printSubTree(std::ostream &out, NodeVector &subtree) {
    if (root->isLeaf())
        printSubTree(out, subtree, root->neighbors[0]->node, nullptr);
    else
        printSubTree(out, subtree, root, nullptr);
    // The text starts at an internal node when the root is a leaf, as in printTree. The list is
    // indexed by node id, internal nodes included, and a non-null entry means that the node is
    // kept.
    out << ";";
}

void MTree::printSubTree(std::ostream &out, NodeVector &subtree, Node *node, Node *dad) {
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
            // Kept children are counted at each node. Exactly one means that the node would have a
            // single child in the output, so it is passed over and its branch is added to the
            // total.
            if (subtree[nei->node->id]) {
                count++;
                last = nei->node;
            }
        }
        if (count != 1)
            break;
        // With kept branches of 0.1 and 0.2 in a chain above a leaf on a branch of 0.3, the total
        // grows to 0.1, then 0.3, and the leaf is written with 0.6.
        total += dad_len;
        dad = node;
        node = last;
        if (node->isLeaf())
            break;
    }
    if (node->isLeaf()) {
        out << node->name << ":";
        // The leaf's own branch was not added by the loop above, which adds the branch into a node
        // when it leaves that node.
        total += node->neighbors[0]->length;
        out << total;
        return;
    }
    out << "(";
    bool first = true;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad) {
            // The branch to the parent joins the total here and is written behind the closing
            // bracket, at the end of this call.
            total += nei->length;
            continue;
        }
        if (!subtree[nei->node->id])
            continue;
        // The extra root leaf is not written as a taxon; its branch length is added to the top
        // node's instead.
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
    // A top node without a length gets none in the text. The small limit lets rounding remains
    // pass as zero.
    if (!dad && total <= 1e-20)
        return;
    out << ":" << total;
}

void MTree::printBranchLengths(std::ostream &out, Node *node, Node *dad) {
    if (!node) {
        node = root;
        // For the whole tree the neighbour lists are sorted first, which changes the tree itself
        // and not just this output, but makes the order of the lines depend on the taxon ids
        // alone.
        sortTaxa();
    }
    auto label = [](Node *n) { return n->name.empty() ? convertIntToString(n->id) : n->name; };
    walk_subtree(node, dad, [&](Node *n, Node *d, Neighbor *via) {
        // One line per branch: parent, child and length with tabs between them. An unnamed node is
        // shown by its id, so initializeTree should have numbered it.
        if (via)
            out << label(d) << "\t" << label(n) << "\t" << via->length << std::endl;
    });
}

void MTree::writeInternalNodeNames(std::string &out_file) {
    NodeVector nodes;
    // The names come in post-order, all on one line with a space in front of each; an unnamed node
    // leaves just its space.
    getInternalNodes(nodes);
    write_output_file(out_file, [&](std::ostream &out) {
        for (Node *node : nodes)
            out << " " << node->name;
        out << std::endl;
    });
}

int MTree::sortTaxa(Node *node, Node *dad) {
    if (!node) {
        node = root;
        // Starting next to the root leaf, without a dad, lets the root leaf be sorted among the
        // other neighbours too.
        if (node->isLeaf())
            node = node->neighbors[0]->node;
    }
    if (node->isLeaf())
        return node->id;
    // per node on the current path: its children's smallest leaf ids with their records; the
    // lists are reordered only once the node is left, so the walk sees them unchanged
    std::vector<std::vector<std::pair<int, Neighbor *>>> children;
    int result = leafNum;
    walk_subtree(
        node, dad,
        [&](Node *n, Node *, Neighbor *) {
            children.emplace_back();
            return !n->isLeaf();
        },
        [&](Node *n, Node *d, Neighbor *via) {
            std::vector<std::pair<int, Neighbor *>> mine = std::move(children.back());
            children.pop_back();
            int value = n->id;
            if (!n->isLeaf()) {
                // Sorted by the smallest leaf id below each child. A node with subtrees {3,1} and
                // {0,2} gets the second one first, as 0 is smaller than 1.
                std::stable_sort(mine.begin(), mine.end(),
                                 [](const std::pair<int, Neighbor *> &a, const std::pair<int, Neighbor *> &b) {
                                     return a.first < b.first;
                                 });
                size_t next = 0;
                // The record to the parent keeps its position and the sorted children fill the
                // remaining slots. Only pointers move; the records and their lengths stay as they
                // are.
                for (Neighbor *&slot : n->neighbors)
                    if (slot->node != d)
                        slot = mine[next++].second;
                // The smallest id below this node is handed to the parent, which sorts by it in
                // turn.
                value = mine.empty() ? leafNum : mine[0].first;
            }
            if (children.empty())
                result = value;
            else
                children.back().push_back({value, via});
        });
    return result;
}

// =======================================================================================
// Editing, rooting and copying
// =======================================================================================

void MTree::bypassNode(Node *node, Node *except) {
    Node *x = nullptr, *y = nullptr;
    double len_x = -1, len_y = -1;
    // Besides the excepted neighbour the node must have exactly two others, so it has degree 3, or
    // degree 2 with nothing excepted. A third one would overwrite the second and be lost.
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
    // The two remaining branches become one: 0.1 and 0.2 give 0.3, and an unset length leaves the
    // other one as it is.
    double len = join_branch_lengths(len_x, len_y);
    x->updateNeighbor(node, y, len);
    y->updateNeighbor(node, x, len);
    // The excepted neighbour still has its record to the deleted node, so the caller has to delete
    // that neighbour as well or link it anew.
    deleteNodeAndSplits(node);
}

void MTree::removeNode(Node *dad, Node *node) {
    // Contracts the branch between dad and node: the node's children move up to dad, and the
    // length of that branch is dropped.
    bool first = true;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        Node *child = nei->node;
        // dad's record takes every length of the branch node-child: a tree with one length
        // per class keeps them all, not only their mean
        Neighbor *record;
        if (first) {
            record = dad->findNeighbor(node);
            // The first child takes over dad's record for the node, so the position in dad's list
            // is kept and no empty slot remains; further children are appended with branch id -1.
            record->node = child;
            first = false;
        } else {
            dad->addNeighbor(child, nei->length, -1);
            record = dad->neighbors.back();
        }
        record->setLength(nei);
        // The child's own record is redirected and keeps its length. Branch ids have gaps after
        // this, so the tree needs numbering again before ids are used as indices.
        child->updateNeighbor(node, dad);
    }
    deleteNodeAndSplits(node);
}

int MTree::collapseShortChildren(Node *node, Node *dad, double threshold) {
    if (node->isLeaf())
        return 0;
    // the two branches below the root of a rooted tree are one branch of the unrooted tree
    // that holds the root: collapsing one of them would leave the root on three subtrees
    if (rooted && dad && dad == root && root->isLeaf())
        return 0;
    int count = 0;
    // removeNode appends to and rewrites the node's list, so the loop runs over a copy. Children
    // gained on the way are not looked at, because the callers have already handled the levels
    // below.
    NeighborVec neighbors = node->neighbors;
    for (Neighbor *nei : neighbors)
        if (nei->node != dad && !nei->node->isLeaf() && nei->length <= threshold) {
            removeNode(node, nei->node);
            count++;
        }
    return count;
}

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

int MTree::removeTaxa(StrVector &taxa_names) {
    int count = 0;
    for (std::string &name : taxa_names) {
        Node *leaf = findLeafName(name);
        // Names that are not in the tree are passed over without a message; the result counts the
        // taxa that were removed.
        if (!leaf)
            continue;
        if (leaf == root)
            root = findFirstTaxon(leaf);
        Node *parent = leaf->neighbors[0]->node;
        if (parent->degree() > 3 || parent->degree() == 1) {
            // only the leaf goes (a leaf parent means a tree of two taxa)
            auto it = parent->findNeighborIt(leaf);
            // The record in the neighbour's list is freed by hand because that node lives on; the
            // leaf's own records go with the leaf.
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
            // At degree 3 the parent would be left with two neighbours, so its two other branches
            // are joined into one and the parent disappears.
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
    int id = 0;
    // The ids are closed up so that they run from 0 without gaps, in walking order. The extra root
    // leaf is left for the second loop, since it has to carry the last id.
    for (Node *taxon : taxa)
        if (!(rooted && taxon->name == ROOT_NAME))
            taxon->id = id++;
    for (Node *taxon : taxa)
        if (rooted && taxon->name == ROOT_NAME)
            taxon->id = id++;
    leafNum = static_cast<int>(taxa.size());
    // Internal nodes and branches are numbered anew behind the smaller set of leaves.
    initializeTree();
    return count;
}

void MTree::insertTaxa(StrVector &new_taxa, StrVector &existing_taxa) {
    if (new_taxa.empty())
        return;
    ASSERT(new_taxa.size() == existing_taxa.size());
    int n = static_cast<int>(new_taxa.size());
    IntVector permuted(n);
    for (int i = 0; i < n; i++)
        permuted[i] = i;
    // A Fisher-Yates shuffle: position j swaps with a random one from 0 to j. It matters when
    // several new taxa name the same existing one, as the order of insertion then decides their
    // nesting.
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
        // The new taxon sits at distance zero from the existing one. With an old branch of 0.3,
        // the new inner node gets the 0.3 towards the parent and 0 towards both leaves, so no
        // distance between old taxa changes.
        new_taxon->addNeighbor(inner, 0.0);
        inner->addNeighbor(new_taxon, 0.0);
        old_taxon->updateNeighbor(parent, inner, 0.0);
        inner->addNeighbor(old_taxon, 0.0);
        // The parent's record is redirected in place, keeping its position. The existing taxon
        // must be in the tree and have a neighbour.
        parent->updateNeighbor(old_taxon, inner, len);
        inner->addNeighbor(parent, len);
    }
    leafNum += n;
    // New leaves took the ids from leafNum on; the inner nodes were made with id -1 and get theirs
    // here.
    initializeTree();
}

void MTree::resolveMultifurcation() {
    NodeVector nodes;
    // The list is taken before any change, so nodes made below are not in it; they are made with
    // degree 3 and need no splitting.
    getInternalNodes(nodes);
    for (Node *node : nodes) {
        // Each round moves two random neighbours to a new node and adds that node, so the degree
        // falls by one: 6, 5, 4, 3. The parent may be one of the two picked.
        while (node->degree() >= 4) {
            int degree = node->degree();
            int first = random_int(degree);
            int second;
            do {
                second = random_int(degree);
            } while (second == first);
            if (first > second)
                std::swap(first, second);
            Node *split_node = newNode(-1, static_cast<const char *>(nullptr));
            for (int pos : {first, second}) {
                Neighbor *nei = node->neighbors[pos];
                // The record itself moves to the new node, which keeps its lengths; the
                // neighbour's record is then redirected to match.
                split_node->neighbors.push_back(nei);
                nei->node->updateNeighbor(node, split_node);
            }
            // The larger position is erased first, as erasing the smaller one would shift the
            // larger.
            node->neighbors.erase(node->neighbors.begin() + second);
            node->neighbors.erase(node->neighbors.begin() + first);
            // The new branch has no length and no id yet: both stay -1 until someone sets them.
            split_node->addNeighbor(node, -1.0, -1);
            node->addNeighbor(split_node, -1.0, -1);
        }
    }
}

void MTree::extractBifurcatingSubTree(Node *node, Node *dad) {
    if (!node)
        node = root;
    if (node->degree() > 3) {
        int degree = node->degree();
        // The way back to dad must survive, or the part of the tree above would be cut off; its
        // position is therefore kept out of the random choice.
        int keep_dad = dad ? static_cast<int>(node->findNeighborIt(dad) - node->neighbors.begin()) : -1;
        int first, second;
        do {
            first = random_int(degree);
        } while (first == keep_dad);
        do {
            second = random_int(degree);
        } while (second == keep_dad || second == first);
        // At a start node without dad nothing needs protecting, so a third neighbour is drawn and
        // three subtrees remain.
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
                // Frees the whole subtree beyond this neighbour; passing this node as its dad
                // keeps the deletion from crossing back.
                freeNode(nei->node, node);
                delete nei->split;
                delete nei;
            }
        }
        // The kept records stay in their former order, and the node now has degree 3.
        node->neighbors = kept;
    }
    FOR_NEIGHBOR_IT(node, dad, it)
    if (!(*it)->node->isLeaf())
        extractBifurcatingSubTree((*it)->node, node);
}

void MTree::convertToUnrooted() {
    ASSERT(rooted && root);
    // The root leaf must have the last leaf id, so that removing it leaves the ids 0 to leafNum -
    // 2 without a gap. unroot_tree establishes this for trees that do not have it.
    ASSERT(root->isLeaf() && root->id == leafNum-1);
    Node *top = root->neighbors[0]->node;
    // The new root is found while the old one is still linked, since the search starts from it.
    Node *first_taxon = findFirstTaxon();
    leafNum--;
    rooted = false;
    // At degree 3 the top would remain as a node with two neighbours. In ((A,B),(C,D)) its
    // branches to AB and CD become one branch with their summed length; with a larger degree the
    // top stays and loses one record.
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

void unroot_tree(MTree *tree) {
    // the root leaf must carry the last leaf id to be removed
    Node *last = tree->findNodeID(tree->leafNum - 1);
    // Two leaves trade ids, which keeps the ids unique. Where an id was already used as an index,
    // it now stands for another leaf.
    if (last && last != tree->root)
        std::swap(last->id, tree->root->id);
    tree->convertToUnrooted();
}

void MTree::copyTree(MTree *tree) {
    // The old nodes are freed before the new ones are made; a tree must not be copied onto itself.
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
    // When the source hangs on an internal node, the copy is made from there and then hung on a
    // leaf, as a tree read from text would be.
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
            // The list of lengths is copied whole, so a branch with one length per class keeps
            // them.
            root->addNeighbor(other, len);
            other->addNeighbor(root, len);
        }
    } else {
        Node *source_top = source_root->neighbors[0]->node;
        Node *top = copyTreeStructure(tree, source_top, nullptr);
        if (rooted) {
            // the root branch of the source, behind its "__root__" leaf
            DoubleVector len;
            // The copy left the root leaf out, so its branch length is looked up in the source and
            // put on a new root leaf; an unset one becomes 0, as in readTree.
            for (Neighbor *nei : source_top->neighbors)
                if (nei->node->name == ROOT_NAME)
                    nei->getLength(len);
            if (len.empty() || len[0] == -1.0)
                len.assign(1, 0.0);
            // Made last, so that the root leaf gets the highest leaf id.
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
        // Neither the way back nor the extra root leaf is copied; the caller adds a root leaf of
        // its own.
        if (nei->node == dad || nei->node->name == ROOT_NAME)
            continue;
        Node *child = copyTreeStructure(tree, nei->node, node);
        DoubleVector len;
        // The length is taken from the child's record to this node. An unset length is passed on
        // as an empty list instead of a stored -1.
        nei->node->findNeighbor(node)->getLength(len);
        if (!len.empty() && len[0] == -1.0)
            len.clear();
        copy->addNeighbor(child, len);
        child->addNeighbor(copy, len);
    }
    // The copy is not linked to its own parent yet, so this asks for at most one child, the same
    // test that decides on a leaf while reading.
    if (copy->isLeaf()) {
        copy->id = leafNum++;
    }
    return copy;
}

void MTree::copyTree(MTree *tree, std::string &taxa_set) {
    rooted = tree->rooted;
    if (rooted)
        taxa_set.push_back(1);
    leafNum = nodeNum = branchNum = 0;
    // The sum of the flags is the number of kept leaves, so internal nodes of the copy can be
    // numbered from there on. With flags 1, 0, 1, 1 the leaves get 0 to 2 and the first internal
    // node gets 3.
    for (char flag : taxa_set)
        nodeNum += flag;
    if (root)
        freeNode();
    root = nullptr;
    Node *start = nullptr;
    // The copy starts at the source's root if that is kept, and otherwise at the kept taxon with
    // the smallest id, which then becomes the root.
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
    // With no taxon selected the tree stays empty.
    if (!start)
        return;
    double len;
    root = copySubtreeOfTaxa(tree, taxa_set, len, start, nullptr);
    if (rooted)
        ASSERT(root->name == ROOT_NAME);
}

Node *MTree::copySubtreeOfTaxa(MTree *tree, std::string &taxa_set, double &len, Node *node, Node *dad) {
    // len: the length from the copy's top to where it attaches; -1 while nothing is added
    len = -1.0;
    if (dad && node->isLeaf()) {
        if (!taxa_set[node->id])
            return nullptr;
        // Leaves get new consecutive ids in the order of the walk, so an id in the copy is in
        // general not the one in the source.
        return newNode(leafNum++, node->name.c_str());
    }
    NodeVector results;
    DoubleVector lengths;
    if (!dad) {
        // The start leaf stands first in the results without a length, and so takes part in the
        // joining below like a subtree.
        results.push_back(newNode(leafNum++, node->name.c_str()));
        lengths.push_back(-1.0);
    }
    FOR_NEIGHBOR_IT(node, dad, it) {
        double below;
        Node *copy = copySubtreeOfTaxa(tree, taxa_set, below, (*it)->node, node);
        if (copy) {
            results.push_back(copy);
            // The branch to the child and what was passed over below it make one length: 0.2 here
            // and 0.3 from below give 0.5.
            lengths.push_back(join_branch_lengths((*it)->length, below));
        }
    }
    // Nothing kept below this node: null tells the level above to leave the branch out.
    if (results.empty())
        return nullptr;
    // With one kept part the node would have a single child, so it is not copied and the
    // accumulated length is passed upwards.
    if (results.size() == 1) {
        len = lengths[0];
        return results[0];
    }
    // An internal node with two or more kept parts becomes a node of the copy. The start leaf with
    // one kept part is not: it is joined directly to that part below.
    if (dad || results.size() != 2) {
        Node *copy = newNode(nodeNum++, node->name.c_str());
        for (size_t i = 0; i < results.size(); i++) {
            copy->addNeighbor(results[i], lengths[i], branchNum);
            results[i]->addNeighbor(copy, lengths[i], branchNum);
            branchNum++;
        }
        return copy;
    }
    // One branch links the start leaf to the rest; its own entry of -1 drops out of the sum.
    double joined = join_branch_lengths(lengths[0], lengths[1]);
    results[0]->addNeighbor(results[1], joined, branchNum);
    results[1]->addNeighbor(results[0], joined, branchNum);
    branchNum++;
    return results[0];
}

void MTree::scaleLength(double norm, bool make_integer, Node *node, Node *dad) {
    walk_subtree(node ? node : root, dad, [&](Node *n, Node *d, Neighbor *via) {
        if (!via)
            return;
        // Both directions are scaled, so they stay equal. Rounding follows the scaling: 0.0126
        // with norm 1000 becomes 13.
        for (Neighbor *nei : {via, n->findNeighbor(d)}) {
            // an unset length stays unset
            if (nei->length == -1.0)
                continue;
            nei->length *= norm;
            if (make_integer)
                nei->length = std::round(nei->length);
        }
    });
}

void MTree::scaleCladeSupport(double norm, bool make_integer, Node *node, Node *dad) {
    walk_subtree(node ? node : root, dad, [&](Node *n, Node *, Neighbor *) {
        // Leaf names are no support values, and empty labels stay empty. A remaining label has to
        // be a number, or the conversion fails and the error is reported.
        if (n->isLeaf() || n->name.empty())
            return;
        double support = 0;
        try {
            support = convert_double(n->name.c_str());
        } catch (std::string &str) {
            outError(str);
        }
        // With norm 100 a label of 0.95 becomes 95.
        support *= norm;
        if (make_integer)
            support = std::round(support);
        n->name = convertDoubleToString(support);
    });
}

void MTree::transformBranchLenRAX(double factor, Node *node, Node *dad) {
    walk_subtree(node ? node : root, dad, [&](Node *n, Node *d, Neighbor *via) {
        if (!via)
            return;
        // Replaces a length t by exp(-t / factor): 0 becomes 1 and a length equal to the factor
        // about 0.368, so longer branches get smaller values. Applying it twice does not restore
        // the lengths.
        via->length = std::exp(-via->length / factor);
        Neighbor *back = n->findNeighbor(d);
        back->length = std::exp(-back->length / factor);
    });
}

// =======================================================================================
// Text drawing
// =======================================================================================

namespace {
// Added to a column's width to say that no vertical line is drawn there. Widths come from a scale
// of 60 columns for the deepest path, so they stay well below the mark.
const int DRAW_MARK = 1000;
// Largest drawing made, in characters.
const long long DRAWING_LIMIT = 20000000;

int entry_width(int entry) {
    // The same width comes back from a marked, negated or plain entry: 1003, -1003 and 3 all give
    // 3.
    int width = std::abs(entry);
    return width > DRAW_MARK ? width - DRAW_MARK : width;
}

void draw_prefix(std::ostream &out, const IntVector &entries, const std::string &fig_char) {
    // Entry k - 1 tells whether a line runs in its column, and entry k how wide the gap after it
    // is. The width of the first entry is not used, and the connector of the last is left to the
    // caller, who draws a corner or a line there.
    for (size_t k = 1; k < entries.size(); k++) {
        out << (std::abs(entries[k - 1]) <= DRAW_MARK ? fig_char[0] : ' ');
        out << std::string(entry_width(entries[k]), ' ');
    }
}

char draw_corner(Node *node, Node *dad, const std::string &fig_char) {
    // The corner depends on the position in dad's neighbour list. By default the three corners are
    // the same '+', so the choice shows after setExtendedFigChar.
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
    // The drawing starts at an internal node, with the root leaf as one of its branches.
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
    // every line repeats the connectors of all levels above it, so a deep tree (a ladder of
    // n taxa: about 1.5 n^2 characters) is not drawn
    long long characters = 0;
    int level = 0;
    walk_subtree(
        start, nullptr,
        [&](Node *, Node *, Neighbor *) {
            // An estimate: three characters per level above each node. The walk adds this up
            // without drawing, so a tree that is too deep is refused before anything is written.
            characters += 3LL * level;
            level++;
        },
        [&](Node *, Node *, Neighbor *) { level--; });
    if (characters > DRAWING_LIMIT) {
        out << "NOTE: The tree with " << leafNum - rooted << " taxa is too deep to be drawn as text" << std::endl
            << std::endl;
        return;
    }
    double depth = treeDepth(start);
    // a tree without length has no scale: every stem then gets the fixed width
    double scale = depth > 0 ? 60.0 / depth : 0.0;
    IntVector entries;
    // The recursion starts with an empty list of columns and finds its own start node, the same as
    // here.
    drawTree2(out, brtype, scale, entries, zero_epsilon);
    out << std::endl;
}

void MTree::drawTree2(std::ostream &out, int brtype, double brscale, IntVector &subtree_br, double zero_epsilon,
                      Node *node, Node *dad) {
    int width = 3;
    bool starred = false;
    Neighbor *dad_nei = nullptr;
    if (node) {
        dad_nei = dad ? node->findNeighbor(dad) : nullptr;
        double length = dad_nei ? dad_nei->length : 0.0;
        if ((brtype & WT_BR_SCALE) && brscale > 0) {
            // One column goes to the corner: a scale of 30 and length 0.5 give 15 - 1 = 14. Two
            // columns are the minimum, so that short branches stay visible.
            width = static_cast<int>(std::floor(brscale * length)) - 1;
            if (width < 2)
                width = 2;
        }
        // A branch no longer than zero_epsilon is drawn with stars, since its minimum width would
        // hide that it is practically zero.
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
    // Above the first child no line may run in this node's column, so its entry starts out marked.
    int entry = width + DRAW_MARK;
    for (size_t i = 0; i < children.size(); i++) {
        bool last = i + 1 == children.size();
        // A negative entry stands for the last child. With width 3 it is -3, a line down to the
        // child's own row, and then -1003, a blank below it.
        if (last)
            entry = -entry;
        subtree_br.push_back(entry);
        drawTree2(out, brtype, brscale, subtree_br, zero_epsilon, children[i], node);
        // Read back from the list because the call may have changed the entry when it drew the
        // child's own row.
        entry = subtree_br.back();
        subtree_br.pop_back();
        // After the first child the line has to run on down to the next one: 1003 becomes 3.
        if (entry > DRAW_MARK)
            entry -= DRAW_MARK;
        if (last)
            break;
        draw_prefix(out, subtree_br, fig_char);
        // A node's own row comes right after its first child's block, so with more children it
        // stands between the first and the second.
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
                // The parent's entry changes once this row is drawn: for a first child 1003
                // becomes 3 and the line starts, for a last child -3 becomes -1003 and the line
                // ends. A middle child's entry matches neither case and stays.
                int &parent_entry = subtree_br.back();
                if (parent_entry > DRAW_MARK || (parent_entry < 0 && parent_entry >= -DRAW_MARK))
                    parent_entry -= DRAW_MARK;
            }
        } else {
            if (dad) {
                // In the rows between later children the parent's line goes on only if this node
                // was not its last child.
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
    Split *temp = nullptr;
    if (!node) {
        node = root;
        // For a whole tree a temporary split collects the taxa at the start node; it is of no
        // interest and is deleted at the end. A caller who passes a node has to pass a split to
        // fill.
        temp = resp = new Split(leafNum);
    }
    // the split being filled for each node on the current path: the record pointing to it
    std::vector<Split *> below;
    walk_subtree(
        node, dad,
        [&](Node *, Node *, Neighbor *via) {
            if (via) {
                // Splits from an earlier call are freed first, so the method can be run again
                // after the tree has changed.
                delete via->split;
                via->split = new Split(leafNum);
            }
            below.push_back(via ? via->split : resp);
        },
        [&](Node *n, Node *d, Neighbor *) {
            Split *mine = below.back();
            below.pop_back();
            if (n->isLeaf())
                mine->addTaxon(n->id);
            if (d) {
                Neighbor *nei = n->findNeighbor(d);
                // The opposite record gets the complement: if the parent's record holds {0,1} of
                // five taxa, the child's record to the parent holds {2,3,4}. Each record thus
                // names the taxa on the side it points to.
                delete nei->split;
                nei->split = new Split(*mine);
                nei->split->invert();
            }
            if (!below.empty())
                *below.back() += *mine;
        });
    delete temp;
}

// Gives the split stored on the record, which buildNodeSplit has to have filled; the tree keeps
// ownership.
Split *MTree::getSplit(Node *node1, Node *node2) { return node1->findNeighbor(node2)->split; }

void MTree::getTaxa(Split &taxa, Node *node, Node *dad) {
    walk_subtree(node ? node : root, dad, [&](Node *n, Node *, Neighbor *) {
        if (n->isLeaf())
            taxa.addTaxon(n->id);
    });
}

Split *MTree::_getSplit(Node *node, Node *dad) {
    // The caller owns the new split. It is turned to the side that shouldInvert prefers, so the
    // same branch gives the same split from either end.
    Split *sp = new Split(leafNum);
    getTaxa(*sp, node, dad);
    if (sp->shouldInvert())
        sp->invert();
    return sp;
}

// A new split of the taxa below every branch of the subtree, normalised and weighted by the
// branch length when `weighted`, handed in post-order to visit(split, child, parent), which
// takes it over; the taxa below the start node are added to resp.
template <class Visit>
static void visit_branch_splits(Node *node, Node *dad, Split *resp, int ntaxa, bool weighted, Visit visit) {
    // the split of each node on the current path: the taxa below it
    std::vector<Split *> below;
    walk_subtree(
        node, dad,
        [&](Node *, Node *, Neighbor *via) {
            // The start node has no branch above it, so its taxa go into the caller's split
            // instead of a new one.
            below.push_back(via ? new Split(ntaxa, weighted ? via->length : 0.0) : resp);
        },
        [&](Node *n, Node *d, Neighbor *via) {
            Split *sp = below.back();
            below.pop_back();
            bool has_child = false;
            for (Neighbor *nei : n->neighbors)
                has_child |= nei->node != d;
            // A node with no neighbour except its parent is a leaf of this walk. A root leaf at
            // the start has a neighbour to go to, so its taxon is not added to resp.
            if (!has_child)
                sp->addTaxon(n->id);
            if (!via)
                return;
            *below.back() += *sp;
            // Turned only after the taxa were added to the parent's split, which needs the ones
            // below the branch and not the complement.
            if (sp->shouldInvert())
                sp->invert();
            visit(sp, n, d);
        });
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
    // The splits are indexed by leaf id, so resp has to be made for the same number of taxa.
    ASSERT(resp->getNTaxa() == leafNum);
    visit_branch_splits(node, dad, resp, leafNum, true, [&](Split *sp, Node *n, Node *d) {
        // a node of degree 2 gives one split for its two branches: the one above it
        if (d->degree() != 2) {
            // The graph takes over the split. The lists of nodes and branches grow in the same
            // step, so position i belongs to split i, which computeRFDist and findNodeNames use.
            sg.push_back(sp);
            if (nodes)
                nodes->push_back(n);
            if (branches)
                branches->push_back({d, n});
        } else {
            delete sp;
        }
    });
}

void MTree::convertSplits(std::vector<std::string> &taxname, SplitGraph &sg, NodeVector *nodes, Node *node,
                          Node *dad) {
    // Missing blocks are created and existing ones are kept. The labels go in by position, so
    // taxname has to be ordered by leaf id, as getTaxaName delivers it.
    if (!sg.taxa) {
        sg.taxa = new NxsTaxaBlock();
        for (std::string &name : taxname)
            add_taxon_label(sg.taxa, name);
    }
    if (!sg.splitsBlock)
        sg.splitsBlock = new MSplitsBlock(&sg);
    if (!sg.zurBlock)
        sg.zurBlock = new MZurBlock(&sg);
    // The leaves in walking order form a circular order that fits the tree's splits, as the taxa
    // below a branch stand next to each other.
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
    for_each_branch(node ? node : root, dad, true, [&](Node *, Node *, Neighbor *via) {
        // The stored splits have to exist, so buildNodeSplit comes first. Copies are handed out
        // because turning them must not change the ones on the branches.
        Split *sp = new Split(*via->split);
        if (sp->shouldInvert())
            sp->invert();
        sg.push_back(sp);
    });
}

void MTree::initializeSplitMap(Split *resp, Node *node, Node *dad) {
    Split *temp = nullptr;
    if (!node)
        node = root;
    if (!resp)
        temp = resp = new Split(leafNum);
    visit_branch_splits(node, dad, resp, leafNum, false, [&](Split *sp, Node *n, Node *d) {
        // The map takes the split as its key and frees it later. A node of degree 2 or a split
        // already present would give a second entry for the same division, so that split is freed
        // at once.
        if (d->degree() != 2 && splitBranchMap.find(sp) == splitBranchMap.end())
            splitBranchMap[sp] = {n, d};
        else
            delete sp;
    });
    delete temp;
}

bool MTree::containsSplits(SplitGraph &splits) {
    if (splits.empty())
        return true;
    SplitGraph mysg;
    convertSplits(mysg);
    SplitIntMap map;
    // The map refers to the splits of the local graph, which has to live as long as the lookups.
    for (Split *sp : mysg)
        if (!map.findSplit(sp))
            map.insertSplit(sp, 0);
    for (Split *sp : splits) {
        if (map.findSplit(sp))
            continue;
        // A split may be given by either of its sides, so the complement is tried before the
        // answer is no. Both systems must number the taxa alike.
        Split complement(*sp);
        complement.invert();
        if (!map.findSplit(&complement))
            return false;
    }
    return true;
}

bool MTree::equalTopology(MTree *tree) {
    ASSERT(root->isLeaf());
    // Both texts start at the same taxon, this tree's root. If the other tree lacks it, the taxa
    // differ and so do the topologies.
    Node *other_root = tree->findLeafName(root->name);
    if (!other_root)
        return false;
    // the texts are compared without internal labels, which play no part in the topology
    auto text_without_labels = [](MTree *t, Node *start) {
        NodeVector internal;
        t->getInternalNodes(internal, start);
        std::vector<std::string> labels;
        for (Node *node : internal) {
            // The labels are removed only for the time of writing and put back by position below.
            labels.push_back(node->name);
            node->name.clear();
        }
        Node *saved_root = t->root;
        // printTree starts from the tree's root, so the root is moved to the chosen leaf for this
        // one call and then restored.
        t->root = start;
        std::ostringstream text;
        t->printTree(text, WT_TAXON_ID | WT_SORT_TAXA);
        t->root = saved_root;
        for (size_t i = 0; i < internal.size(); i++)
            internal[i]->name = labels[i];
        return text.str();
    };
    // With sorted children and taxon ids in place of names, equal topologies give equal texts.
    // This needs the same id for the same taxon in both trees.
    return text_without_labels(this, root) == text_without_labels(tree, other_root);
}

void MTree::convertToTree(SplitGraph &sg) {
    ASSERT(sg.getNSplits() > 0);
    int taxid;
    int ntaxa = sg[0]->getNTaxa();
    // Each taxon needs its one-taxon split as a starting leaf. Missing ones are added to the
    // caller's graph with weight 0.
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
    // From small to large, so that the parts of a group exist before the group itself. This
    // reorders the caller's graph, so positions noted earlier are no longer right.
    std::sort(sg.begin(), sg.end(), splitnumtaxacmp);

    if (root)
        freeNode();
    root = nullptr;
    rooted = false;
    leafNum = nodeNum = ntaxa;
    // Lists the subtrees that have no parent yet, with the taxa of each at the same position in
    // cladetaxa. The splits there still belong to the graph.
    NodeVector leaves(ntaxa, nullptr);
    std::vector<Split *> cladetaxa(ntaxa, nullptr);
    size_t i = 0;
    for (; i < sg.size() && sg[i]->countTaxa() == 1; i++) {
        taxid = sg[i]->trivial();
        ASSERT(leaves[taxid] == NULL);
        std::string label = sg.taxa ? std::string(sg.taxa->GetTaxonLabel(taxid)) : convertIntToString(taxid);
        Node *leaf = newNode(taxid, label.c_str());
        // A record without a target holds the branch length until the parent is known. It is the
        // last one in the list, where the code below looks for it.
        leaf->addNeighbor(nullptr, sg[i]->getWeight(), -1);
        leaves[taxid] = leaf;
        cladetaxa[taxid] = sg[i];
    }
    for (taxid = 0; taxid < ntaxa; taxid++)
        ASSERT(leaves[taxid]);

    for (; i < sg.size(); i++) {
        Split *mysp = sg[i];
        // A new node gathers the open subtrees lying within the split. With five taxa and the
        // splits {0,1} and {3,4}, nodes 5 and 6 are made, and the subtrees 2, 5 and 6 remain for
        // the centre, node 7.
        Node *node = newNode(nodeNum, static_cast<const char *>(nullptr));
        int count = 0;
        for (size_t j = 0; j < leaves.size();) {
            if (cladetaxa[j]->subsetOf(*mysp)) {
                Neighbor *placeholder = leaves[j]->neighbors.back();
                placeholder->node = node;
                node->addNeighbor(leaves[j], placeholder->length, -1);
                count += cladetaxa[j]->countTaxa();
                // The last entry fills the gap, so j is not advanced: the entry moved in has to be
                // tested as well.
                leaves[j] = leaves.back();
                cladetaxa[j] = cladetaxa.back();
                leaves.pop_back();
                cladetaxa.pop_back();
            } else {
                j++;
            }
        }
        // The gathered parts must make up the split exactly; a split that cuts through a subtree,
        // and so conflicts with an earlier one, fails here.
        ASSERT(count == mysp->countTaxa());
        leaves.push_back(node);
        cladetaxa.push_back(mysp);
        node->addNeighbor(nullptr, mysp->getWeight(), -1);
        nodeNum++;
    }
    ASSERT(leaves.size() >= 3);
    // What is left has no split above it and meets in one central node, which therefore has degree
    // 3 or more.
    Node *centre = newNode(nodeNum, static_cast<const char *>(nullptr));
    for (Node *subtree : leaves) {
        Neighbor *placeholder = subtree->neighbors.back();
        placeholder->node = centre;
        centre->addNeighbor(subtree, placeholder->length, -1);
    }
    nodeNum++;
    root = centre;
    // A taxon with the root name makes the tree rooted and becomes its root; otherwise the tree
    // hangs on the central node, which is no leaf.
    Node *root_leaf = findLeafName(ROOT_NAME);
    if (root_leaf) {
        rooted = true;
        root = root_leaf;
    }
}

// =======================================================================================
// Taxon listings
// =======================================================================================

// Calls visit(leaf) for every leaf of the subtree in pre-order.
template <class Visit> static void for_each_leaf(Node *node, Node *dad, Visit visit) {
    walk_subtree(node, dad, [&](Node *n, Node *, Neighbor *) {
        if (n->isLeaf())
            visit(n);
    });
}

void MTree::getTaxaID(IntVector &taxa, Node *node, Node *dad) {
    // The ids come in walking order, not sorted, and are appended to what the list already holds.
    for_each_leaf(node ? node : root, dad, [&](Node *leaf) { taxa.push_back(leaf->id); });
}

void MTree::getOrderedTaxa(NodeVector &taxa, Node *node, Node *dad) {
    // An empty list is sized to leafNum; one that already has entries must have room for the
    // largest id. Ids without a leaf in the subtree keep their null.
    if (taxa.empty())
        taxa.resize(leafNum, nullptr);
    for_each_leaf(node ? node : root, dad, [&](Node *leaf) { taxa[leaf->id] = leaf; });
}

void MTree::getTaxaName(std::vector<std::string> &taxname, Node *node, Node *dad) {
    // Indexed by leaf id like getOrderedTaxa, whereas getUnorderedTaxaName appends the names in
    // walking order.
    if (taxname.empty())
        taxname.resize(leafNum);
    for_each_leaf(node ? node : root, dad, [&](Node *leaf) { taxname[leaf->id] = leaf->name; });
}

void MTree::getUnorderedTaxaName(std::vector<std::string> &taxname, Node *node, Node *dad) {
    for_each_leaf(node ? node : root, dad, [&](Node *leaf) { taxname.push_back(leaf->name); });
}

void MTree::getNodeName(std::set<std::string> &nodename, Node *node, Node *dad) {
    walk_subtree(node ? node : root, dad, [&](Node *n, Node *, Neighbor *) {
        // Leaves and labelled internal nodes share the set, so a repeated support label appears
        // once.
        if (!n->name.empty())
            nodename.insert(n->name);
    });
}

void MTree::assignIDs(StrVector &taxaNames) {
    bool err = false;
    for (size_t i = 0; i < taxaNames.size(); i++) {
        Node *node = findLeafName(taxaNames[i]);
        if (node) {
            ASSERT(node->isLeaf());
            // The position in the list becomes the leaf's id, so afterwards the tree's leaves can
            // be used as indices into data kept in that order.
            node->id = static_cast<int>(i);
        } else {
            // Reported without stopping, so that the user sees the mismatches in both directions
            // before the final error.
            outError("Sequence " + taxaNames[i] + " does not appear in the tree", false);
            err = true;
        }
    }
    std::set<std::string> names(taxaNames.begin(), taxaNames.end());
    NodeVector taxa;
    getTaxa(taxa);
    // Gives the messages below a fixed order, by id instead of by position in the tree.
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
    // the matrix has leafNum squared entries: beyond 46,340 leaves that count passes the int
    // range, so it is taken in size_t
    const size_t n = static_cast<size_t>(leafNum);
    std::vector<double> matrix;
    try {
        // Memory grows with the square of the taxa: 10,000 leaves need 100 million doubles, 800
        // MB.
        matrix.resize(n * n);
    } catch (std::bad_alloc &) {
        outError("Not enough memory for the " + convertIntToString(leafNum) + " x " + convertIntToString(leafNum) +
                 " matrix of leaf-to-leaf distances");
    }
    double *dist = matrix.data();
    calcDist(dist);
    NodeVector taxa;
    // Rows and columns follow the leaf ids, so the names have to be taken in the same order; the
    // ids must run from 0 to leafNum - 1.
    getOrderedTaxa(taxa);
    write_output_file(filename, [&](std::ostream &out) {
        out << leafNum << std::endl;
        for (size_t i = 0; i < n; i++) {
            out << taxa[i]->name << "   ";
            for (size_t j = 0; j < n; j++)
                out << dist[i * n + j] << "  ";
            out << std::endl;
        }
    });
}

// =======================================================================================
// Comparison with other trees and branch support
// =======================================================================================

const char NOTE_UNROOTED[] = "NOTE: Rooted and unrooted trees are compared as unrooted trees";

// The assertions below keep the wording of the invariants they check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
void MTree::computeRFDist(std::istream &in, DoubleVector &dist, int assignRFBranch, bool one_tree) {
    // reference split system, started at the root's neighbour so the root leaf is a subtree
    SplitGraph mysg;
    // Holds the far node of each reference split at the same position, so a match can be counted
    // on its branch. Far nodes use their height as the counter.
    NodeVector mynodes;
    convertSplits(mysg, &mynodes, root->neighbors[0]->node);
    // The reference ids decide the numbering of the taxa; input trees are matched to them by name.
    std::unordered_map<std::string, int> taxon_index;
    ASSERT(mysg.getNSplits() > 0);
    for (unsigned i = 0; i < mysg.taxa->GetNumTaxonLabels(); i++)
        taxon_index[mysg.taxa->GetTaxonLabel(i)] = static_cast<int>(i);
    if (assignRFBranch)
        for (Node *far : mynodes)
            far->height = 0;
    bool normalize = mtree_settings.normalize_tree_dist;
    int count = 0;
    bool unrooted_noted = false;
    while (true) {
        count++;
        if (verbose_mode >= VB_DEBUG)
            std::cout << count << " " << std::endl;
        // A new tree for each round, so nothing is carried over from the one before.
        MTree tree;
        bool is_rooted = false;
        tree.readTree(in, is_rooted);
        // a rooted tree compared with an unrooted one is compared unrooted, without its root leaf
        if (tree.rooted && !rooted) {
            if (!unrooted_noted)
                std::cout << NOTE_UNROOTED << std::endl;
            unrooted_noted = true;
            unroot_tree(&tree);
        }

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
            // Marks which reference taxa the input tree has; the reference splits are cut down to
            // these below.
            id_set.addTaxon(found->second);
            ranked.push_back({found->second, taxon});
        }
        std::sort(ranked.begin(), ranked.end(),
                  [](const std::pair<int, Node *> &a, const std::pair<int, Node *> &b) { return a.first < b.first; });
        std::vector<std::string> taxname;
        for (size_t i = 0; i < ranked.size(); i++) {
            if (i > 0 && ranked[i].first == ranked[i - 1].first)
                continue;
            // If the reference has A to E as 0 to 4 and the input holds B, D and E, these get 0, 1
            // and 2. The restricted splits have to be numbered in the same way for the comparison.
            ranked[i].second->id = static_cast<int>(taxname.size());
            taxname.push_back(ranked[i].second->name);
        }
        ASSERT(taxname.size() == tree.leafNum);

        // Both trees are compared on the input's taxa: the input's non-trivial splits, and the
        // reference splits restricted to those taxa, trivial ones dropped and each distinct
        // split counted once (several reference branches can shrink to one split).
        SplitGraph sg;
        Split resp(tree.leafNum);
        tree.convertSplits(sg, &resp, static_cast<NodeVector *>(nullptr));
        SplitIntMap hsg;
        int input_splits = 0;
        auto informative = [](const Split *sp) {
            // At least two taxa on each side: a split with fewer is found in every tree on these
            // taxa and says nothing about its shape.
            int taxa = sp->countTaxa();
            return taxa >= 2 && taxa <= sp->getNTaxa() - 2;
        };
        for (Split *sp : sg)
            if (informative(sp) && !hsg.findSplit(sp)) {
                hsg.insertSplit(sp, 1);
                input_splits++;
            }

        int common = 0;
        int reference_splits = 0;
        SplitIntMap restricted;
        std::vector<std::unique_ptr<Split>> restricted_owned;
        for (size_t i = 0; i < mysg.size(); i++) {
            Split *sp = mysg[i];
            if (sp->trivial() >= 0)
                continue;
            // A restricted split may now have its smaller part on the other side, so it is turned
            // again before it is looked up.
            std::unique_ptr<Split> subsp(sp->extractSubSplit(id_set));
            if (subsp->shouldInvert())
                subsp->invert();
            if (!informative(subsp.get()))
                continue;
            Split *found = hsg.findSplit(subsp.get());
            // Counted before repetitions are dropped, so each of several reference branches that
            // shrink to the same split gets its count.
            if (found && assignRFBranch)
                mynodes[i]->height++;
            if (restricted.findSplit(subsp.get()))
                continue;
            restricted.insertSplit(subsp.get(), 1);
            reference_splits++;
            if (found) {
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
            }
            // The map holds plain pointers, so the splits are kept alive here until the round
            // ends.
            restricted_owned.push_back(std::move(subsp));
        }
        int internal = input_splits + reference_splits;
        // Splits found in one tree only: with 3 in each and 2 in common, 6 - 4 = 2. Normalised by
        // the total of 6 this is about 0.33; without any informative split the distance is 0.
        double rf = internal - 2.0 * common;
        if (normalize)
            rf = internal > 0 ? rf / internal : 0.0;
        dist.push_back(rf);

        // The check also switches the stream's exceptions on again for the next tree. With
        // one_tree a single distance is added.
        if (!more_input_follows(in) || one_tree)
            break;
    }
    // The counts become the labels of the internal far nodes and replace what was there; leaves
    // keep their names.
    if (assignRFBranch)
        for (Node *far : mynodes)
            if (!far->isLeaf())
                far->name = convertIntToString(static_cast<int>(far->height));
}

void MTree::computeRFDist(const char *trees_file, DoubleVector &dist, int assignRFBranch) {
    std::cout << "Reading input trees file " << trees_file << std::endl;
    try {
        igzstream in;
        // Set before opening, so that a missing file throws and ends in the handler below.
        in.exceptions(std::ios::failbit | std::ios::badbit);
        in.open(trees_file);
        computeRFDist(in, dist, assignRFBranch);
        in.exceptions(std::ios::goodbit);
        if (!finish_reading(in))
            outError(file_read_error(trees_file));
    } catch (std::ios::failure &) {
        outError(file_read_error(trees_file));
    }
}

void MTree::createBootstrapSupport(std::vector<std::string> &taxname, MTreeSet &trees, SplitIntMap &hash_ss,
                                   char *tag, Node *node, Node *dad) {
    if (!node)
        node = root;
    FOR_NEIGHBOR_IT(node, dad, it) {
        Node *child = (*it)->node;
        // Only branches between internal nodes get a support; for a branch to a leaf it would be
        // trivially full.
        if (!node->isLeaf() && !child->isLeaf()) {
            Split *sp = new Split(leafNum);
            getTaxa(*sp, child, node);
            // The splits in the map must be turned by the same rule, or a match would be missed.
            if (sp->shouldInvert())
                sp->invert();
            Split *found = hash_ss.findSplit(sp);
            std::string support;
            if (found) {
                std::ostringstream weight;
                weight << found->getWeight();
                support = weight.str();
                // The split's own label is added for the tag ALL, in any case, or for the one node
                // named by the tag. The node's name is compared before the support is added to it.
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
            // An existing label is kept in front: a node named 80 with support 95 becomes 80/95.
            // The label sits on the child, the end away from the start of the walk.
            child->name += support;
            // A node whose name starts with INFO asks for a list of the trees that lack its split.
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
        // Each tree is turned into splits anew, with the given names as the taxon block.
        tree->convertSplits(taxname, sg);
        if (!sg.containSplit(mysplit)) {
            tree->printTree(std::cout, 0);
            std::cout << std::endl;
        }
    }
}

bool MTree::findNodeNames(std::unordered_set<std::string> &taxa, std::pair<Node *, Neighbor *> &branch, Node *node,
                          Node *dad) {
    SplitGraph sg;
    // Filled in step with the splits, so a match at position i leads directly to its branch.
    BranchVector branches;
    Split resp(leafNum);
    convertSplits(sg, &resp, &branches, node, dad);
    ASSERT(branches.size() == sg.getNSplits());
    // Gathers the named taxa and turns them by the rule used for the tree's splits. The names
    // match a branch when they are exactly the taxa on one of its sides.
    Split sp(leafNum);
    for (const std::string &name : taxa) {
        Node *leaf = findLeafName(name);
        if (!leaf) {
            std::cout << "Taxon " << name << " not found in tree" << std::endl;
            return false;
        }
        sp.addTaxon(leaf->id);
    }
    if (sp.shouldInvert())
        sp.invert();
    for (size_t i = 0; i < sg.size(); i++)
        if (*sg[i] == sp) {
            // The result is the upper node of the branch together with its record for the lower
            // one. With a name that is missing or no matching branch, the result is false and the
            // branch is left as it was.
            branch.first = branches[i].first;
            branch.second = branches[i].first->findNeighbor(branches[i].second);
            return true;
        }
    return false;
}
#pragma GCC diagnostic pop

void MTree::extractQuadSubtrees(std::vector<Split *> &subtrees, BranchVector &branches, Node *node, Node *dad) {
    bool print_trees = mtree_settings.print_df1_trees;
    FOR_NEIGHBOR_IT(node, dad, it) {
        // The subtree is finished before the branch to it, so the branches come in post-order.
        extractQuadSubtrees(subtrees, branches, (*it)->node, node);
        Node *child = (*it)->node;
        if (child->isLeaf())
            continue;
        // Both ends need degree 3, so the tree has to be bifurcating and the start node an
        // internal one; a leaf as the start fails here if its neighbour is internal.
        ASSERT(node->degree() == 3 && (*it)->node->degree() == 3);
        int cnt = 0;
        std::vector<std::pair<Node *, Node *>> around; // (subtree top, its dad)
        // The two subtrees on the child's side come first, then the two on the node's side. Each
        // branch adds four splits to the list, so those of branch i stand at 4i to 4i + 3, and the
        // caller owns them.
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
        // The four subtrees together must hold each taxon once.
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
            // With subtrees 0 and 1 on one side and 2 and 3 on the other, the other two
            // arrangements pair 0 with 2 and 0 with 3. They are stored as attributes in the
            // child's record to the node.
            nei->putAttr("treeDF1", "(" + texts[0] + "," + texts[2] + ",(" + texts[1] + "," + texts[3] + "));");
            nei->putAttr("treeDF2", "(" + texts[0] + "," + texts[3] + ",(" + texts[1] + "," + texts[2] + "));");
        }
    }
}

void MTree::generateNNIBraches(NodeVector &nodes1, NodeVector &nodes2, Node *node, Node *dad) {
    for_each_branch(node ? node : root, dad, true, [&](Node *n, Node *d, Neighbor *) {
        // Collected in post-order and between internal nodes only, with the smaller id in the
        // first list.
        if (!d->isLeaf() && !n->isLeaf())
            push_ordered_branch(nodes1, nodes2, d, n);
    });
}

void MTree::getInnerBranches(BranchVector &branches, Node *node, Node *dad, bool post_traversal) {
    for_each_branch(node ? node : root, dad, post_traversal, [&](Node *n, Node *d, Neighbor *) {
        // The pairs keep the direction of the walk, parent first, unlike the id order of
        // generateNNIBraches.
        if (!d->isLeaf() && !n->isLeaf())
            branches.push_back({d, n});
    });
}

void MTree::getInnerBranches(Branches &branches, Node *node, Node *dad) {
    for_each_branch(node ? node : root, dad, false, [&](Node *n, Node *d, Neighbor *) {
        // The key is built from the two node ids, so the tree has to be numbered. Degrees above 2
        // are asked for, which also leaves out branches at nodes of degree 2.
        if (d->degree() > 2 && n->degree() > 2)
            branches.insert({pairInteger(d->id, n->id), {d, n}});
    });
}

void MTree::getSurroundingInnerBranches(Node *node, Node *dad, int depth, Branches &surrBranches) {
    // The depth counts branches away from the start: 1 gives the inner branches at the node, 2
    // also the ones behind them. A branch that is not an inner one ends the search in its
    // direction.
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

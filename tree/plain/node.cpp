/*
 * Implements the linked structure of a tree: a branch is a pair of Neighbor records, one in the
 * list of each end node, and each record has its own copy of the length. A node owns its records
 * but not the nodes they point to. The methods that add or change a neighbour touch one side only,
 * so a caller must treat the other end as well to keep the branch consistent. The recursive
 * methods take the node they came from as dad and skip it, which is what stops them from walking
 * back.
 */
#include "tree/plain/node.h"

#include <iostream>
#include <limits>

#include "tree/plain/sequence.h"
#include "utils/tools.h"

// Reserved leaf name of the root taxon; MZurBlock::readBudgetFile finds the root by it.
const char ROOT_NAME[] = "__root__";

// ---------------------------------------------------------------------------------------
// Neighbor
// ---------------------------------------------------------------------------------------

Neighbor::Neighbor(Node *anode, double alength) : node(anode), length(alength), id(-1), split(nullptr) {}

Neighbor::Neighbor(Node *anode, double alength, int aid)
    : node(anode), length(alength), id(aid), split(nullptr) {}

// The copy points to the same node but starts without a split, so the two records never share one.
Neighbor::Neighbor(Neighbor *nei)
    : node(nei->node), length(nei->length), id(nei->id), split(nullptr), attributes(nei->attributes) {}

Neighbor *Neighbor::newNeighbor() { return new Neighbor(this); }

Neighbor::~Neighbor() {}

void Neighbor::getLength(DoubleVector &vec) {
    vec.resize(1);
    vec[0] = length;
}

// The assertions keep the wording of the invariant they check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
void Neighbor::getLength(DoubleVector &vec, int start_pos) {
    // Writes into a vector the caller has already sized, unlike the overload above, which resizes
    // it to one element.
    ASSERT(start_pos < vec.size());
    vec[start_pos] = length;
}

void Neighbor::setLength(DoubleVector &vec) {
    ASSERT(vec.size() == 1);
    length = vec[0];
}

void Neighbor::setLength(DoubleVector &vec, int start_pos, int num_elem) {
    ASSERT(start_pos < vec.size());
    ASSERT(num_elem == 1);
    length = vec[start_pos];
}
#pragma GCC diagnostic pop

// A missing key leaves value untouched. Extraction stops at white space, so an attribute holding
// "a b" yields "a".
bool Neighbor::getAttr(const std::string &key, std::string &value) {
    auto it = attributes.find(key);
    if (it == attributes.end())
        return false;
    std::istringstream in(it->second);
    in >> value;
    return true;
}

// ---------------------------------------------------------------------------------------
// Node
// ---------------------------------------------------------------------------------------

Node::Node(int aid) : id(aid), sequence(nullptr), height(-1), highestNei(nullptr) {}

Node::Node(int aid, int aname)
    : id(aid), name(std::to_string(aname)), sequence(nullptr), height(-1), highestNei(nullptr) {}

Node::Node(int aid, const char *aname) : id(aid), sequence(nullptr), height(-1), highestNei(nullptr) {
    // A null name leaves the name empty; assigning null to a std::string is undefined.
    if (aname)
        name = aname;
}

// Records in other nodes that point here are not removed, so the caller must relink or free those
// nodes too.
Node::~Node() {
    for (auto it = neighbors.rbegin(); it != neighbors.rend(); ++it)
        delete *it;
    neighbors.clear();
    delete sequence;
    sequence = nullptr;
}

void Node::deleteNode() {
    for (auto it = neighbors.rbegin(); it != neighbors.rend(); ++it)
        delete *it;
    // Emptying the list keeps the destructor from deleting the same records a second time.
    neighbors.clear();
}

// Adds one direction only; NCBITree::readNCBITree calls it on both child and parent to make a
// branch.
void Node::addNeighbor(Node *node, double length, int id) { neighbors.push_back(new Neighbor(node, length, id)); }

void Node::addNeighbor(Node *node, DoubleVector &length, int id) {
    // Only the first length is used, and -1 stands for a missing one.
    addNeighbor(node, length.empty() ? -1.0 : length[0], id);
}

bool Node::isCherry() {
    int leaves = 0;
    for (Neighbor *nei : neighbors)
        if (nei->node->isLeaf())
            leaves++;
    return leaves >= 2;
}

bool Node::isInCherry() {
    if (neighbors.size() != 1)
        return false;
    return neighbors[0]->node->isCherry();
}

// For callers that know the node is adjacent; isNeighbor is the one to ask when it may not be.
Neighbor *Node::findNeighbor(Node *node) {
    for (Neighbor *nei : neighbors)
        if (nei->node == node)
            return nei;
    std::cout << "ERROR : Could not find neighbors of node " << node->id << std::endl;
    ASSERT(0);
    return nullptr;
}

bool Node::isNeighbor(Node *node) {
    for (Neighbor *nei : neighbors)
        if (nei->node == node)
            return true;
    return false;
}

NeighborVec::iterator Node::findNeighborIt(Node *node) {
    for (auto it = neighbors.begin(); it != neighbors.end(); ++it)
        if ((*it)->node == node)
            return it;
    ASSERT(0);
    return neighbors.end();
}

// The replaced record is not deleted: whoever swaps it out must keep a pointer to it and either
// reuse or free it.
void Node::updateNeighbor(NeighborVec::iterator nei_it, Neighbor *nei) {
    ASSERT(nei_it != neighbors.end());
    *nei_it = nei;
}

void Node::updateNeighbor(NeighborVec::iterator nei_it, Neighbor *nei, double len) {
    ASSERT(nei_it != neighbors.end());
    *nei_it = nei;
    nei->length = len;
}

void Node::updateNeighbor(Node *node, Neighbor *nei) {
    for (auto it = neighbors.begin(); it != neighbors.end(); ++it)
        if ((*it)->node == node) {
            *it = nei;
            return;
        }
    ASSERT(0);
}

void Node::updateNeighbor(Node *node, Neighbor *nei, double len) {
    for (auto it = neighbors.begin(); it != neighbors.end(); ++it)
        if ((*it)->node == node) {
            *it = nei;
            nei->length = len;
            return;
        }
    ASSERT(0);
}

// Redirects the existing record, so its id and split stay, and does nothing if node is not
// adjacent. NCBITree::pruneBridgeNodes joins branches of 0.2 and 0.3 by calling it on both outer
// nodes with 0.5.
void Node::updateNeighbor(Node *node, Node *newnode, double newlen) {
    for (Neighbor *nei : neighbors)
        if (nei->node == node) {
            nei->node = newnode;
            nei->length = newlen;
            return;
        }
}

// Keeps the branch length and returns it, or -1 if node is not adjacent.
double Node::updateNeighbor(Node *node, Node *newnode) {
    for (Neighbor *nei : neighbors)
        if (nei->node == node) {
            nei->node = newnode;
            return nei->length;
        }
    return -1;
}

// Works from the leaves up: height becomes the longest path to a leaf away from dad, highestNei
// the first step on it, and the result is that leaf. A leaf without dad is the starting point, so
// it searches on.
Node *Node::calcHeight(Node *dad) {
    if (isLeaf() && dad) {
        height = 0.0;
        highestNei = nullptr;
        return this;
    }
    height = -std::numeric_limits<double>::infinity();
    Node *farthest = nullptr;
    for (Neighbor *nei : neighbors) {
        if (nei->node == dad)
            continue;
        Node *leaf = nei->node->calcHeight(this);
        // The strict comparison lets the first of equally far neighbours win.
        if (nei->node->height + nei->length > height) {
            height = nei->node->height + nei->length;
            highestNei = nei;
            farthest = leaf;
        }
    }
    return farthest;
}

double Node::longestPath2(Node *&node1, Node *&node2) {
    ASSERT(isLeaf());
    // With non-negative lengths, the leaf farthest from any start is one end of a longest path, so
    // a second search from it finds the other end. With three leaves on branches 1, 2 and 4,
    // starting at 1 finds 4 (distance 5), then 2 (distance 6). The second search overwrites the
    // heights of the first.
    node1 = calcHeight();
    node2 = node1->calcHeight();
    return node1->height;
}

// Counts branches, not lengths; two leaves of a cherry are 2 apart. Since curlen is at least 1
// after the first step, 0 can signal a dead end to the caller.
int Node::calDist(Node *partner, Node *dad, int curlen) {
    if (this == partner)
        return curlen;
    if (!dad) {
        if (isLeaf())
            return neighbors.empty() ? 0 : neighbors[0]->node->calDist(partner, this, 1);
    } else if (isLeaf()) {
        return 0;
    }
    // As in a bifurcating tree: the first and the last neighbour other than dad.
    Neighbor *first = nullptr, *last = nullptr;
    for (Neighbor *nei : neighbors) {
        if (nei->node == dad)
            continue;
        if (!first)
            first = nei;
        last = nei;
    }
    if (first) {
        int d = first->node->calDist(partner, this, curlen + 1);
        if (d)
            return d;
    }
    // With a single onward neighbour first and last coincide, and it has been searched already.
    if (last && last != first)
        return last->node->calDist(partner, this, curlen + 1);
    return 0;
}

// The tree graph: nodes joined by directed neighbour records. A branch between u and v is two
// records, one held by u pointing to v and one held by v pointing to u.
#ifndef MORVANE_TREE_NODE_H
#define MORVANE_TREE_NODE_H

#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tree/plain/split.h"

class Node;
class Neighbor;
class Sequence;

typedef std::vector<Neighbor *> NeighborVec;
typedef std::vector<Node *> NodeVector;
typedef std::vector<std::string> StrVector;

// Name of the extra leaf that marks the root of a rooted tree.
extern const char ROOT_NAME[];

class Neighbor {
public:
    Neighbor(Node *anode, double alength);
    Neighbor(Node *anode, double alength, int aid);
    // Same target, length, id and attributes; no split.
    Neighbor(Neighbor *nei);

    // A new record of the same class with the same target, length, id and attributes.
    virtual Neighbor *newNeighbor();
    virtual ~Neighbor();

    // The base record has one length; records with one length per rate class override these.
    virtual double getLength(int category) { return length; }
    virtual void getLength(DoubleVector &vec);
    virtual void getLength(DoubleVector &vec, int start_pos);
    virtual void setLength(int category, double len) { length = len; }
    virtual void setLength(DoubleVector &vec);
    virtual void setLength(Neighbor *nei) { length = nei->length; }
    virtual void setLength(DoubleVector &vec, int start_pos, int num_elem);

    // Stores the value as text (10 significant digits for numbers) under the key.
    template <class T> void putAttr(const std::string &key, const T &value) {
        std::ostringstream out;
        out.precision(10);
        out << value;
        attributes[key] = out.str();
    }
    // The stored text up to its first white space; false when the key is absent.
    bool getAttr(const std::string &key, std::string &value);

    Node *getNode() { return node; }
    Split *getSplit() { return split; }

    Node *node;
    double length;
    int id;
    // Taxa on the `node` side of this direction; owned by the split code, not by the record.
    Split *split;
    std::map<std::string, std::string> attributes;
};

class Node {
public:
    Node(int aid = -1);
    Node(int aid, int aname);
    Node(int aid, const char *aname);
    virtual ~Node();

    // Deletes every neighbour record (last to first); the node itself stays.
    virtual void deleteNode();
    virtual void addNeighbor(Node *node, double length, int id = -1);
    virtual void addNeighbor(Node *node, DoubleVector &length, int id = -1);

    bool isLeaf() const { return neighbors.size() <= 1; }
    int degree() const { return static_cast<int>(neighbors.size()); }
    bool isCherry();
    bool isInCherry();

    Neighbor *findNeighbor(Node *node);
    bool isNeighbor(Node *node);
    NeighborVec::iterator findNeighborIt(Node *node);

    // None of these frees the replaced record.
    void updateNeighbor(NeighborVec::iterator nei_it, Neighbor *nei);
    void updateNeighbor(NeighborVec::iterator nei_it, Neighbor *nei, double len);
    void updateNeighbor(Node *node, Neighbor *nei);
    void updateNeighbor(Node *node, Neighbor *nei, double len);
    void updateNeighbor(Node *node, Node *newnode, double newlen);
    double updateNeighbor(Node *node, Node *newnode);

    // Farthest leaf away from dad (the whole tree with dad null); sets height and highestNei.
    Node *calcHeight(Node *dad = nullptr);
    // Length of the longest leaf-to-leaf path; this node must be a leaf.
    double longestPath2(Node *&node1, Node *&node2);
    // Branches on the path to partner, as in a bifurcating tree; 0 when not found.
    int calDist(Node *partner, Node *dad = nullptr, int curlen = 0);

    int id;
    std::string name;
    Sequence *sequence;
    NeighborVec neighbors;
    double height;
    Neighbor *highestNei;
};

// Every neighbour record of a node other than the one pointing to dad.
#define FOR_NEIGHBOR(mynode, mydad, it) \
    for (it = (mynode)->neighbors.begin(); it != (mynode)->neighbors.end(); it++) \
        if ((*it)->node != (mydad))

#define FOR_NEIGHBOR_IT(mynode, mydad, it) \
    for (NeighborVec::iterator it = (mynode)->neighbors.begin(); it != (mynode)->neighbors.end(); it++) \
        if ((*it)->node != (mydad))

// Depth-first walk of the subtree of `node` away from `dad` on an explicit stack, so that a
// tree of any depth fits: children in the order of each neighbour list, as the recursive
// (node, dad) walks go. enter(node, dad, via) comes before the children of a node and
// leave(node, dad, via) after them, where `via` is dad's record pointing to node (null at
// the start). When enter returns false the children of that node are skipped (leave still
// follows). Neighbour lists of the nodes on the current path must not change meanwhile.
template <class Enter, class Leave> void walk_subtree(Node *node, Node *dad, Enter &&enter, Leave &&leave) {
    struct Step {
        Node *node;
        Node *dad;
        Neighbor *via;
        size_t next;
    };
    auto visit = [&](Node *n, Node *d, Neighbor *via) -> bool {
        if constexpr (std::is_void_v<std::invoke_result_t<Enter &, Node *, Node *, Neighbor *>>) {
            enter(n, d, via);
            return true;
        } else {
            return enter(n, d, via);
        }
    };
    std::vector<Step> path;
    if (!visit(node, dad, nullptr)) {
        leave(node, dad, static_cast<Neighbor *>(nullptr));
        return;
    }
    path.push_back({node, dad, nullptr, 0});
    while (!path.empty()) {
        Step &top = path.back();
        if (top.next < top.node->neighbors.size()) {
            Neighbor *nei = top.node->neighbors[top.next++];
            if (nei->node == top.dad)
                continue;
            Node *parent = top.node;
            if (visit(nei->node, parent, nei))
                path.push_back({nei->node, parent, nei, 0});
            else
                leave(nei->node, parent, nei);
            continue;
        }
        Step done = top;
        path.pop_back();
        leave(done.node, done.dad, done.via);
    }
}

// The same walk with nothing to do after the children.
template <class Enter> void walk_subtree(Node *node, Node *dad, Enter &&enter) {
    walk_subtree(node, dad, std::forward<Enter>(enter), [](Node *, Node *, Neighbor *) {});
}

#endif

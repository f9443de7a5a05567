/*
 * Cuts listed tips out of a rooted tree and builds a compact tree from what remains. Each tip is
 * first unlinked in place, with map marking lost nodes as -1; then the map is turned into new ids
 * and the survivors are copied into a fresh Pr and node array. The caller's pr and nodes are
 * replaced through references, so other pointers to the old objects become invalid. All unlinking
 * must come before the renumbering, because the outlier list holds old ids.
 */
#include "dating/outlierremoval.h"

#include "dating/datefile.h"
#include "dating/treeutils.h"
#include "dating/variance.h"

namespace lsd {

namespace {

// The constraint of a spliced-out node p still bounds its neighbours: its lower end (or its
// date) is a lower bound of the child below it, its upper end (or its date) an upper bound of
// the node above it. A bound that conflicts with the neighbour's own constraint is dropped.
void handOnConstraint(const Node *p, Node *child, Node *grandparent) {
    const char t = p->constraintType;
    if (t == 'l' || t == 'b' || t == 'p') {
        Date bound;
        bound.type = 'l';
        bound.lowerBound = t == 'p' ? p->date : p->lowerBound;
        child->addConstraint(&bound);
    }
    if (t == 'u' || t == 'b' || t == 'p') {
        Date bound;
        bound.type = 'u';
        bound.upperBound = t == 'p' ? p->date : p->upperBound;
        grandparent->addConstraint(&bound);
    }
}

bool named(const std::string &method) { return method.empty() || method == "k"; }

} // namespace

// Returns false only when the root is merged with its one remaining child, that is, when the
// initial root is lost.
bool remove_one_tip(Pr *pr, Node **nodes, int t, std::vector<int> &map) {
    map[t] = -1;
    const int p = nodes[t]->parent;
    std::vector<int> rest;
    for (int c : nodes[p]->children)
        if (c != t) rest.push_back(c);
    // With two or more siblings left, the parent is still a branching point, so it stays with a
    // shorter child list.
    if (rest.size() != 1) {
        nodes[p]->children = rest;
        return true;
    }
    const int c = rest[0];
    if (p != 0) {
        map[p] = -1;
        const int g = nodes[p]->parent;
        nodes[c]->parent = g;
        // Splicing out p joins two branches, and adding them keeps the distance from g to c: 0.2
        // above p and 0.3 below it become 0.5.
        nodes[c]->branchLength += nodes[p]->branchLength;
        std::vector<int> children{c};
        for (int x : nodes[g]->children)
            if (x != p) children.push_back(x);
        nodes[g]->children = children;
        handOnConstraint(nodes[p], nodes[c], nodes[g]);
        return true;
    }
    // Ids from innerNodeCount upwards are tips, so in this case a single tip would hang below the
    // root.
    if (c >= pr->innerNodeCount) myExit("Removing outliers leaves fewer than two tips\n");
    if (nodes[c]->children.size() == 2 || named(pr->rootingMethod)) {
        // The root keeps id 0 and takes over the data and children of its only child. Its own
        // constraint is overwritten, not handed on as for other spliced-out nodes.
        map[c] = -1;
        Node *root = nodes[0];
        const Node *child = nodes[c];
        root->label = child->label;
        root->branchVariance = child->branchVariance;
        root->constraintType = child->constraintType;
        root->lowerBound = child->lowerBound;
        root->upperBound = child->upperBound;
        root->date = child->date;
        root->rateGroup = child->rateGroup;
        root->status = child->status;
        root->children = child->children;
        for (int x : root->children) nodes[x]->parent = 0;
        return false;
    }
    // A child with more than two children can stay a node: its first child x moves up beside it
    // and x's old branch is split between them. A branch of 0.4 becomes 0.2 and 0.2, so x and c
    // remain 0.4 apart.
    const int x = nodes[c]->children.front();
    const double h = nodes[x]->branchLength / 2;
    nodes[x]->branchLength = h;
    nodes[c]->branchLength = h;
    nodes[x]->parent = 0;
    nodes[c]->parent = 0;
    nodes[c]->children.erase(nodes[c]->children.begin());
    nodes[0]->children = {c, x};
    return true;
}

bool shift_node_id(Pr *&pr, Node **&nodes, std::vector<int> &map) {
    const int N = pr->branchCount, nI = pr->innerNodeCount;
    int dropped = 0, droppedInner = 0;
    for (int i = 0; i <= N; i++) {
        if (map[i] == -1) {
            dropped++;
            if (i < nI) droppedInner++;
        } else {
            // Ids close up in order, so inner nodes still precede tips: if node 2 of 0 to 4 is
            // dropped, 3 becomes 2 and 4 becomes 3.
            map[i] = i - dropped;
        }
    }
    Pr *newPr = new Pr();
    newPr->copy(pr);
    newPr->branchCount = N - dropped;
    newPr->innerNodeCount = nI - droppedInner;
    newPr->innerDateConstraints.clear();
    Node **newNodes = new Node *[newPr->branchCount + 1];
    const bool groups = !pr->rateGroups.empty();
    for (int i = 0; i <= N; i++) {
        if (map[i] == -1) continue;
        const Node *old = nodes[i];
        Node *node = new Node();
        node->parent = i == 0 ? -1 : map[old->parent];
        if (i != 0) {
            node->branchLength = old->branchLength;
            node->status = old->status;
        }
        node->constraintType = old->constraintType;
        node->lowerBound = old->lowerBound;
        node->upperBound = old->upperBound;
        node->date = old->date;
        node->label = old->label;
        if (groups) node->rateGroup = old->rateGroup;
        newNodes[map[i]] = node;
    }
    for (Date *d : pr->innerDateConstraints) {
        if (d->nodeIndex < 0 || d->nodeIndex > N || map[d->nodeIndex] == -1) continue;
        if (!d->tips.empty() && !named(pr->rootingMethod)) {
            std::vector<int> kept;
            std::string removedLabels;
            bool removedAny = false;
            for (int t : d->tips) {
                if (map[t] == -1) {
                    removedAny = true;
                    removedLabels += nodes[t]->label + " ";
                } else {
                    kept.push_back(map[t]);
                }
            }
            // A constraint given by several tips needs at least two of them to name a common
            // ancestor. If tips 5 and 7 define it and 7 is removed, one is left and the constraint
            // is dropped.
            if (d->tips.size() > 1 && kept.size() <= 1) {
                newPr->warnings.push_back("- The input date constraint of the node " + d->label +
                                          " was ignored due to outliers removal.\n");
                continue;
            }
            if (removedAny) {
                newPr->warnings.push_back("- The tips " + removedLabels +
                                          "are outliers and were removed, that might effect the "
                                          "input date constraint of the node " +
                                          d->label + "\n");
                Node *node = newNodes[map[d->nodeIndex]];
                node->constraintType = 'n';
                node->status = 0;
                continue;
            }
            d->nodeIndex = map[d->nodeIndex];
            d->tips = kept;
            newPr->innerDateConstraints.push_back(d);
            continue;
        }
        d->nodeIndex = map[d->nodeIndex];
        d->tips.clear();
        newPr->innerDateConstraints.push_back(d);
    }
    computeSuc_polytomy(newPr, newNodes);
    computeVariance(newPr, newNodes);
    // The old tree must live until here, since the loops above read its labels and parents.
    freeNodes(nodes, N + 1);
    delete pr;
    pr = newPr;
    nodes = newNodes;
    return initConstraint(pr, nodes);
}

bool remove_outlier_nodes(Pr *&pr, Node **&nodes) {
    std::vector<int> map(pr->branchCount + 1);
    for (int i = 0; i <= pr->branchCount; i++) map[i] = i;
    bool rootKept = true;
    for (int t : pr->outlierNodes)
        if (!remove_one_tip(pr, nodes, t, map)) rootKept = false;
    shift_node_id(pr, nodes, map);
    return rootKept;
}

} // namespace lsd

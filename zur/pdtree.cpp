#include "zur/pdtree.h"

#include <ostream>
#include <sstream>

#include "utils/tools.h"

void PDTaxaSet::setTree(MTree &tree) {
    taxa.clear();
    tree.getTaxa(taxa);
    pdScore = tree.treeLength();
    std::ostringstream out;
    tree.printTree(out, WT_BR_LEN);
    subtreeNewick = out.str();
}

void PDTaxaSet::setSubTree(MTree &tree, NodeVector &subtree) {
    std::ostringstream out;
    tree.printSubTree(out, subtree);
    subtreeNewick = out.str();
}

void PDTaxaSet::printTaxa(std::ostream &out) const {
    for (const Node *node : taxa)
        if (node->name != ROOT_NAME)
            out << node->name << std::endl;
}

void PDTree::init(Params &params) {
    MTree::init(params.user_file, params.is_rooted);
    if (params.root || params.pdtaxa_file || params.scaling_file)
        outError("Initial taxa, root taxa and taxon weights on trees are not available in this build");
    const int rooted = params.is_rooted ? 1 : 0;
    if (params.is_rooted) {
        params.min_size++;
        params.sub_size++;
    }
    if (leafNum < params.sub_size)
        outError("Subset size k = " + std::to_string(params.sub_size - rooted) +
                 " is greater than the number of taxa = " + std::to_string(leafNum - rooted));
    if (params.is_rooted)
        initialset.push_back(root);
}

void PDTree::init(PDTree &tree) {
    MTree::init(tree);
    initialset = tree.initialset;
}

double PDTree::calcPD(const std::vector<bool> &chosen) {
    // A branch belongs to the spanning subtree when its lower side holds a chosen taxon and,
    // without a root leaf, its upper side does too; walk from a chosen leaf so that the upper
    // side always does.
    Node *start = nullptr;
    if (rooted) {
        start = root;
    } else {
        NodeVector all;
        getTaxa(all);
        for (Node *leaf : all)
            if (chosen[leaf->id]) {
                start = leaf;
                break;
            }
    }
    if (!start)
        return 0.0;
    std::vector<bool> below(nodeNum, false);
    double pd = 0.0;
    walk_subtree(
        start, nullptr, [](Node *, Node *, Neighbor *) {},
        [&](Node *node, Node *dad, Neighbor *via) {
            if (node->isLeaf() && dad && chosen[node->id])
                below[node->id] = true;
            if (via && below[node->id]) {
                pd += via->length;
                below[dad->id] = true;
            }
        });
    return pd;
}

// ---------------------------------------------------------------------------------------
// Greedy

void Greedy::addNeighbor(Neighbor *nei) {
    if (remaining <= 0)
        return;
    if (static_cast<int>(candidates.size()) >= remaining) {
        auto last = std::prev(candidates.end());
        if (!GainCmp()(nei, *last))
            return;
        candidates.erase(last);
    }
    candidates.insert(nei);  // after the entries of equal gain
}

void Greedy::updateOnLongestPath(Node *node, NodeVector &subtree, PDTaxaSet &cur_set) {
    while (true) {
        subtree[node->id] = node;
        if (node->isLeaf()) {
            cur_set.taxa.push_back(node);
            return;
        }
        for (Neighbor *nei : node->neighbors)
            if (nei != node->highestNei && !subtree[nei->node->id])
                addNeighbor(nei);
        node = node->highestNei->node;
    }
}

void Greedy::run(Params &params, PDTaxaSetList &taxa_set) {
    NodeVector subtree(nodeNum, nullptr);
    if (params.min_size < 2)
        params.min_size = params.sub_size;
    taxa_set.assign(params.sub_size - params.min_size + 1, PDTaxaSet());
    candidates.clear();
    size_t cur = 0;
    if (initialset.empty()) {
        Node *end1 = nullptr, *end2 = nullptr;
        taxa_set[cur].pdScore = root->longestPath2(end1, end2);
        (void)end2;  // reached by updateOnLongestPath; heights are now taken from end1
        root = end1;
        subtree[root->id] = root;
        taxa_set[cur].taxa.push_back(root);
        remaining = params.sub_size - 2;
        updateOnLongestPath(root->highestNei->node, subtree, taxa_set[cur]);
    } else {
        // The root leaf of a rooted tree is the only initial taxon this build takes.
        root = initialset[0];
        subtree[root->id] = root;
        taxa_set[cur].taxa.push_back(root);
        root->calcHeight();
        taxa_set[cur].pdScore = root->height;
        remaining = params.sub_size - 2;
        updateOnLongestPath(root->highestNei->node, subtree, taxa_set[cur]);
    }
    if (remaining < 0)
        outError("Too small k");
    while (remaining > 0) {
        if (params.sub_size - remaining >= params.min_size) {
            taxa_set[cur].setSubTree(*this, subtree);
            taxa_set[cur + 1] = taxa_set[cur];
            cur++;
        }
        Neighbor *best = *candidates.begin();
        candidates.erase(candidates.begin());
        taxa_set[cur].pdScore += best->length + best->node->height;
        updateOnLongestPath(best->node, subtree, taxa_set[cur]);
        remaining--;
    }
    taxa_set[cur].setSubTree(*this, subtree);
}

// ---------------------------------------------------------------------------------------
// Pruning

void Pruning::addLeaf(Node *leaf) {
    if (is_protected[leaf->id] || maxLeaves < 1)
        return;
    if (static_cast<int>(leaves.size()) >= maxLeaves) {
        auto last = std::prev(leaves.end());
        if (!((*last)->neighbors[0]->length > leaf->neighbors[0]->length))
            return;
        leaves.erase(last);
    }
    leaves.insert(leaf);
}

void Pruning::removeLeaf(Node *leaf) {
    auto range = leaves.equal_range(leaf);
    for (auto it = range.first; it != range.second; ++it)
        if (*it == leaf) {
            leaves.erase(it);
            return;
        }
}

void Pruning::deleteExNode(Node *leaf) {
    Node *parent = leaf->neighbors[0]->node;
    Neighbor *a = nullptr, *b = nullptr;
    double sum = 0.0;
    int others = 0;
    for (Neighbor *nei : parent->neighbors) {
        if (nei->node == leaf)
            continue;
        sum += nei->length;
        if (others == 0)
            a = nei;
        else if (others == 1)
            b = nei;
        others++;
    }
    if (others == 2) {
        Node *na = a->node, *nb = b->node;
        if (na->isLeaf())
            removeLeaf(na);
        if (nb->isLeaf())
            removeLeaf(nb);
        Neighbor *to_parent_a = na->findNeighbor(parent);
        to_parent_a->node = nb;
        to_parent_a->length = sum;
        Neighbor *to_parent_b = nb->findNeighbor(parent);
        to_parent_b->node = na;
        to_parent_b->length = sum;
        removeLeaf(leaf);
        if (na->isLeaf())
            addLeaf(na);
        if (nb->isLeaf())
            addLeaf(nb);
        if (leaf == root)
            root = leaves.empty() ? na : *leaves.begin();
    } else {
        auto it = parent->findNeighborIt(leaf);
        delete *it;
        parent->neighbors.erase(it);
        removeLeaf(leaf);
        if (leaf == root)
            root = leaves.empty() ? parent : *leaves.begin();
    }
    if (static_cast<int>(leaves.size()) > maxLeaves && leaves.size() > 1)
        leaves.erase(std::prev(leaves.end()));
}

Pruning::~Pruning() {
    if (owned.empty())
        return;
    for (Node *node : owned)
        delete node;
    root = nullptr;
}

void Pruning::run(Params &params, PDTaxaSetList &taxa_set) {
    params.min_size = params.sub_size;
    const int to_remove = leafNum - params.sub_size;
    maxLeaves = to_remove * 2 - 1;
    is_protected.assign(nodeNum, false);
    for (Node *node : initialset)
        is_protected[node->id] = true;
    NodeVector all;
    getTaxa(all);
    int unprotected = 0;
    for (Node *leaf : all)
        if (!is_protected[leaf->id])
            unprotected++;
    if (unprotected < to_remove)
        outError("Too many initial taxa for pruning to k taxa");
    owned.clear();
    walk_subtree(root, nullptr, [&](Node *node, Node *, Neighbor *) {
        owned.push_back(node);
        if (node->degree() == 2)
            outError("Pruning needs a tree without nodes of degree 2");
    }, [](Node *, Node *, Neighbor *) {});
    for (Node *leaf : all)
        addLeaf(leaf);
    for (int i = 0; i < to_remove; i++) {
        Node *leaf = *leaves.begin();
        deleteExNode(leaf);
        maxLeaves -= 2;
    }
    taxa_set.assign(1, PDTaxaSet());
    taxa_set[0].setTree(*this);
}

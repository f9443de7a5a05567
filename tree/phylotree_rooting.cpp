// Rooting of the likelihood tree: the outgroup leaf that every traversal starts from, the
// extra "__root__" leaf of rooted analyses, moving the root and the branch directions.
#include <cfloat>
#include <iostream>
#include <map>
#include <unordered_set>

#include "model/modelsubst.h"
#include "tree/phylotree.h"
#include "utils/tools.h"

namespace {
} // namespace

// Chooses the node that traversals start from and converts the tree between its unrooted form and
// the rooted form with an extra root leaf. A rooted tree hangs from that leaf through an inner
// root node, and moving the root re-links this node instead of creating one. Branch directions are
// derived from the root, so they are cleared and computed again after a move. Removing the root
// leaf records the taxa on one side of the old position as a hash and a count, from which the node
// can later be found again.
void PhyloTree::setRootNode(const char *my_root, bool whole_outgroup) {
    // A rooted tree keeps its root leaf whatever name is passed; only the missing directions are
    // filled in.
    if (rooted) {
        computeBranchDirection();
        return;
    }
    // the root of an unrooted tree is a taxon: an inner node may carry a taxon's name as its label
    if (!my_root) {
        root = findLeafName(aln->getSeqName(0));
        ASSERT(root);
        return;
    }
    std::string outgroup(my_root);
    if (outgroup.find(',') == std::string::npos) {
        root = findLeafName(outgroup);
        ASSERT(root);
        return;
    }
    StrVector names;
    convert_string_vec(my_root, names, ',');
    // The first listed taxon becomes the root even when the whole outgroup is wanted, because the
    // search below starts from it and it remains the root if that search fails.
    root = findLeafName(names[0]);
    ASSERT(root);
    if (!whole_outgroup)
        return;
    std::unordered_set<std::string> name_set(names.begin(), names.end());
    std::pair<Node *, Neighbor *> branch(nullptr, nullptr);
    findNodeNames(name_set, branch, root->neighbors[0]->node, root);
    // This end of the separating branch may be an inner node, so root need not be a leaf
    // afterwards.
    if (branch.first)
        root = branch.first;
    else
        outWarning("Branch separating outgroup is not found");
}

// Marks each branch as leading away from the root on the near side and toward it on the far side.
// It descends only through undefined branches, so after a change of topology clearBranchDirection
// has to run first: old marks would end the walk early or trip the assertion.
void PhyloTree::computeBranchDirection(PhyloNode *node, PhyloNode *dad) {
    if (!node)
        node = static_cast<PhyloNode *>(root);
    if (dad)
        node->findNeighbor(dad)->direction = TOWARD_ROOT;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        PhyloNeighbor *pnei = static_cast<PhyloNeighbor *>(nei);
        ASSERT(pnei->direction != TOWARD_ROOT);
        if (pnei->direction == UNDEFINED_DIRECTION) {
            pnei->direction = AWAYFROM_ROOT;
            computeBranchDirection(static_cast<PhyloNode *>(nei->node), node);
        }
    }
}

void PhyloTree::clearBranchDirection(PhyloNode *node, PhyloNode *dad) {
    if (!node)
        node = static_cast<PhyloNode *>(root);
    if (dad)
        node->findNeighbor(dad)->direction = UNDEFINED_DIRECTION;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        static_cast<PhyloNeighbor *>(nei)->direction = UNDEFINED_DIRECTION;
        clearBranchDirection(static_cast<PhyloNode *>(nei->node), node);
    }
}

// Moves the root node onto the branch between node1 and node2. The root node must have two
// neighbours besides the root leaf; a third is an error.
void PhyloTree::moveRoot(Node *node1, Node *node2) {
    Node *root_node = root->neighbors[0]->node;
    Node *a = nullptr, *b = nullptr;
    double sum = 0.0;
    for (Neighbor *nei : root_node->neighbors) {
        if (nei->node == root)
            continue;
        if (!a)
            a = nei->node;
        else if (!b)
            b = nei->node;
        else
            outError("Cannot move multifurcating root branch");
        sum += nei->length;
    }
    // take the root node out: its two other neighbours are joined
    a->updateNeighbor(root_node, b, sum);
    b->updateNeighbor(root_node, a, sum);
    // and put it into node1-node2
    double half = 0.5 * node1->findNeighbor(node2)->length;
    root_node->updateNeighbor(a, node1, half);
    root_node->updateNeighbor(b, node2, half);
    node1->updateNeighbor(node2, root_node, half);
    node2->updateNeighbor(node1, root_node, half);

    curScore = -DBL_MAX;
    if (model)
        initializeAllPartialLh();
    const Params &settings = likelihoodSettings();
    if (settings.fss_switch || settings.adaptive_perturbation)
        buildNodeSplit();
    // These may still refer to a branch that has just been re-linked.
    current_it = current_it_back = nullptr;
    clearBranchDirection();
    computeBranchDirection();
}

void PhyloTree::convertToRooted() {
    // The root leaf must not be there yet, so leaves and sequences match one to one.
    ASSERT(leafNum == aln->getNSeq());
    // Storage is sized for the node count: a tree that had it gets it again for the two nodes
    // added here, never the old, too small buffers.
    bool had_storage = central_partial_lh != nullptr;
    if (had_storage)
        deleteAllPartialLh();
    Node *node1, *node2;
    double len1, len2;
    const Params &settings = likelihoodSettings();
    if (settings.root) {
        std::string name(settings.root);
        Node *leaf = findNodeName(name);
        if (!leaf)
            outError("Cannot find leaf with name " + name);
        ASSERT(leaf->isLeaf());
        node1 = leaf;
        node2 = leaf->neighbors[0]->node;
        // A named root leaf is separated from the other taxa by placing the root halfway along its
        // own branch.
        len1 = len2 = 0.5 * leaf->neighbors[0]->length;
    } else {
        // midpoint rooting on the longest path
        Node *end1, *end2;
        double path = root->longestPath2(end1, end2);
        double half = 0.5 * path, walked = 0.0;
        Node *node = end1;
        node1 = node2 = nullptr;
        len1 = len2 = 0.0;
        while (node != end2) {
            // longestPath2 leaves highestNei pointing along the path from end1 to end2, and the
            // walk follows it.
            Neighbor *step = node->highestNei;
            if (walked + step->length >= half) {
                node1 = node;
                node2 = step->node;
                // With steps 0.2, 0.4 and 0.4, half is 0.5 and falls in the second step: len1 =
                // 0.3 and len2 = 0.1.
                len1 = half - walked;
                len2 = step->length - len1;
                ASSERT(len2 >= 0.0);
                break;
            }
            walked += step->length;
            node = step->node;
        }
        if (!node1) {
            node1 = end2;
            node2 = end2->neighbors[0]->node;
            len1 = half - walked;
            len2 = end2->neighbors[0]->length - len1;
            ASSERT(len2 >= 0.0);
        }
    }
    rooted = true;
    // The root leaf takes the next free leaf id, so the taxa keep theirs.
    // forceConvertingToUnrooted relies on it being leafNum - 1.
    root = newNode(leafNum, ROOT_NAME);
    leafNum++;
    Node *root_node = newNode();
    root->addNeighbor(root_node, 0.0);
    root_node->addNeighbor(root, 0.0);
    node1->updateNeighbor(node2, root_node, len1);
    root_node->addNeighbor(node1, len1);
    node2->updateNeighbor(node1, root_node, len2);
    root_node->addNeighbor(node2, len2);
    initializeTree();
    computeBranchDirection();
    current_it = current_it_back = nullptr;
    if (had_storage && model)
        initializeAllPartialLh();
}

void PhyloTree::convertToUnrooted() {
    const Params &settings = likelihoodSettings();
    // In this mode the tree stays rooted and the call has no effect; forceConvertingToUnrooted
    // skips the test.
    if (settings.kelvar && !settings.kelvar_inference_mode)
        return;
    forceConvertingToUnrooted();
}

void PhyloTree::forceConvertingToUnrooted() {
    ASSERT(rooted);
    if (aln)
        ASSERT(leafNum == aln->getNSeq() + 1);
    ASSERT(root);
    ASSERT(root->isLeaf() && root->id == leafNum - 1);
    Node *old_root = root;
    Node *root_node = root->neighbors[0]->node;
    // Found while the old root is still linked in, since that leaf is deleted further down.
    Node *new_root = findFirstTaxon();
    leafNum--;
    rooted = false;
    // With two other neighbours the root node would be left as a mere point on a branch, so it is
    // removed and they are joined. With more, it stays as an ordinary inner node and only loses
    // the root leaf.
    if (root_node->degree() == 3) {
        Neighbor *na = nullptr, *nb = nullptr;
        for (Neighbor *nei : root_node->neighbors)
            if (nei->node != old_root)
                (na ? nb : na) = nei;
        Node *a = na->node, *b = nb->node;
        // Must come before the re-linking, as the walk away from root_node needs the old link.
        // With rooted already false no leaf is skipped, so the walk itself has to avoid the root
        // leaf.
        recordRootingNode(a, root_node);
        double sum = na->length + nb->length;
        std::map<std::string, std::string> attributes = nb->attributes;
        // Attributes from both halves are merged; where a key occurs twice, the value from na
        // wins.
        for (auto &entry : na->attributes)
            attributes[entry.first] = entry.second;
        a->updateNeighbor(root_node, b, sum);
        b->updateNeighbor(root_node, a, sum);
        a->findNeighbor(b)->attributes = attributes;
        b->findNeighbor(a)->attributes = attributes;
        delete root_node;
    } else {
        auto it = root_node->findNeighborIt(old_root);
        delete *it;
        root_node->neighbors.erase(it);
        Node *away = root_node->neighbors[0]->node;
        // The root leaf's link has been erased by now, so this side holds real taxa only.
        recordRootingNode(root_node, away);
    }
    delete old_root;
    // The old root is gone, so root must point to a live node before setRootNode looks up names.
    // That call then takes its unrooted path because rooted is false.
    root = new_root;
    if (params)
        setRootNode(params->root);
    initializeTree();
    clearBranchDirection();
}

namespace {

// A name's share of a taxon-set hash: sets are hashed as the sum over their names.
uint64_t taxon_hash(const std::string &name) {
    // The bits are mixed so that sums over different sets are unlikely to coincide. Addition
    // ignores order, and unsigned wrap-around lets the rest of the tree be found by subtraction.
    uint64_t x = std::hash<std::string>()(name) + 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

struct SideSums {
    uint64_t hash = 0;
    int size = 0;
};

// The taxa of the subtree of node away from dad, leaving out the virtual root leaf of a rooted
// tree (a name the alignment does not have).
SideSums side_sums(Node *node, Node *dad, const Node *skip) {
    SideSums sums;
    walk_subtree(
        node, dad, [&](Node *n, Node *, Neighbor *) { return n != skip; },
        [&](Node *n, Node *, Neighbor *) {
            if (n->isLeaf() && n != skip) {
                sums.hash += taxon_hash(n->name);
                sums.size++;
            }
        });
    return sums;
}

} // namespace

// Remembers the rooting as the taxa on node's side of the branch to away. It stores no pointer, so
// the record does not depend on nodes that are later deleted.
void PhyloTree::recordRootingNode(Node *node, Node *away) {
    const SideSums sums = side_sums(node, away, rooted ? root : nullptr);
    rooting_side_hash = sums.hash;
    rooting_side_size = sums.size;
}

// Finds the node whose side of some branch holds the recorded taxa, or returns null if there is no
// record, no tree or no match.
Node *PhyloTree::findRootingNode() {
    if (!hasRootingNode() || !root)
        return nullptr;
    // The taxa below every node seen from the root; the side of a parent away from its child is
    // the rest of the tree.
    std::map<Node *, SideSums> below;
    std::vector<std::pair<Node *, Node *>> parent_of;
    walk_subtree(
        root, nullptr, [](Node *, Node *, Neighbor *) {},
        [&](Node *n, Node *dad, Neighbor *) {
            SideSums sums;
            // A leaf counts itself, and this matters for the starting leaf too: it has a subtree
            // below it but is also a taxon.
            if (n->isLeaf()) {
                sums.hash = taxon_hash(n->name);
                sums.size = 1;
            }
            for (Neighbor *nei : n->neighbors)
                if (nei->node != dad) {
                    // Children are visited before their parent, so their sums are already in the
                    // map.
                    sums.hash += below[nei->node].hash;
                    sums.size += below[nei->node].size;
                }
            below[n] = sums;
            if (dad)
                parent_of.emplace_back(n, dad);
        });
    const SideSums all = below[root];
    for (const auto &link : parent_of) {
        const SideSums &sub = below[link.first];
        if (sub.hash == rooting_side_hash && sub.size == rooting_side_size)
            return link.first;
        // The recorded side may lie on the parent's side of the branch. With 10 taxa and a record
        // of 4, a subtree of 6 matches if the hash of the remaining taxa agrees, and the parent is
        // returned.
        if (all.hash - sub.hash == rooting_side_hash && all.size - sub.size == rooting_side_size)
            return link.second;
    }
    return nullptr;
}

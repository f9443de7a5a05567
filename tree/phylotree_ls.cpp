// Least-squares branch lengths of the likelihood tree: closed-form lengths from the sums of
// leaf-to-leaf distances between the subtrees around each branch, computed once for the
// whole tree and updated after an NNI move.
#include <cmath>
#include <iostream>

#include "tree/phylotree.h"
#include "utils/tools.h"

namespace {

// The neighbours of node other than except, in list order.
NodeVector others(Node *node, Node *except) {
    NodeVector result;
    for (Neighbor *nei : node->neighbors)
        if (nei->node != except)
            result.push_back(nei->node);
    return result;
}
} // namespace

// Collects the nodes ready for the next round of computeSubtreeDists: not yet in subtree_aux_map
// and with exactly one neighbour outside it. With no marks set, these are the leaves of a tree
// that has inner nodes; an inner node of degree 3 follows once two of its neighbours are marked.
void PhyloTree::getUnmarkedNodes(NodeVector &unmarked, Node *node, Node *dad) {
    if (!node)
        node = root;
    if (!subtree_aux_map.count(node->id)) {
        int free_neighbours = 0;
        for (Neighbor *nei : node->neighbors)
            if (!subtree_aux_map.count(nei->node->id))
                free_neighbours++;
        if (free_neighbours == 1)
            unmarked.push_back(node);
    }
    // The walk goes on through marked nodes too, since ready nodes can lie behind them.
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            getUnmarkedNodes(unmarked, nei->node, node);
}

// Works from the leaves inwards, so that a node becomes the source only after the subtrees behind
// it are done. For inner nodes 4 (leaves 0, 1) and 5 (leaves 2, 3), round one handles the four
// leaves, round two finds both 4 and 5 ready, and round three finds nothing and ends the loop.
void PhyloTree::computeSubtreeDists() {
    subTreeDists.clear();
    subTreeWeights.clear();
    subtree_aux_map.clear();
    while (true) {
        NodeVector unmarked;
        getUnmarkedNodes(unmarked);
        if (unmarked.empty())
            break;
        for (Node *node : unmarked) {
            PhyloNode *dad = nullptr, *source_nei1 = nullptr, *source_nei2 = nullptr;
            for (Neighbor *nei : node->neighbors) {
                if (!subtree_aux_map.count(nei->node->id))
                    dad = static_cast<PhyloNode *>(nei->node);
                else if (!source_nei1)
                    source_nei1 = static_cast<PhyloNode *>(nei->node);
                else if (!source_nei2)
                    source_nei2 = static_cast<PhyloNode *>(nei->node);
            }
            if (!node->isLeaf()) {
                ASSERT(source_nei1);
                ASSERT(source_nei2);
            }
            // Two adjacent nodes can be listed in the same round. Whichever comes first marks
            // itself, so the second has no unmarked neighbour left; their shared entry already
            // exists.
            if (!dad)
                continue;
            computeAllSubtreeDistForOneNode(static_cast<PhyloNode *>(node), source_nei1, source_nei2,
                                            static_cast<PhyloNode *>(node), dad);
            // The mark tells later sources to stop at this node: its entries with the nodes still
            // unmarked are now stored.
            subtree_aux_map[node->id] = node;
        }
    }
    subtree_aux_map.clear();
    subTreeDistComputed = true;
}

// Fills the entry for source and dad: the sum over leaf pairs with one leaf on source's side and
// the other on dad's side, seen along the path between them. It recurses away from source, so one
// call from computeSubtreeDists covers the unmarked nodes beyond dad. Only one order of a pair is
// computed, so lookups rely on nodePairKey ignoring the order.
void PhyloTree::computeAllSubtreeDistForOneNode(PhyloNode *source, PhyloNode *source_nei1, PhyloNode *source_nei2,
                                                PhyloNode *node, PhyloNode *dad) {
    if (subtree_aux_map.count(dad->id))
        return;
    std::string key = nodePairKey(source, dad);
    if (subTreeDists.count(key))
        return;
    const Params &settings = likelihoodSettings();
    if (source->isLeaf() && dad->isLeaf()) {
        ASSERT(dist_matrix);
        size_t n = aln->getNSeq();
        // Leaf ids serve directly as row and column numbers of the n by n matrices.
        size_t index = static_cast<size_t>(dad->id) * n + source->id;
        double d = dist_matrix[index], w = 1.0;
        // The stored distance is already multiplied by its weight, so a summed distance divided by
        // its summed weight is a weighted mean. A distance of 6 with variance 2 is stored as 3
        // with weight 0.5, and 3 / 0.5 gives back 6.
        if (settings.ls_variance != 0) {
            w = 1.0 / variance_matrix[index];
            d *= w;
        }
        subTreeDists[key] = d;
        subTreeWeights[key] = w;
        return;
    }
    if (source->isLeaf() || !dad->isLeaf()) {
        NodeVector around = others(dad, node);
        ASSERT(around.size() >= 1 && "dad_nei1");
        ASSERT(around.size() >= 2 && "dad_nei2");
        PhyloNode *x = static_cast<PhyloNode *>(around[0]), *y = static_cast<PhyloNode *>(around[1]);
        // Both parts must exist before they are added. If x or y is marked, the call returns at
        // once, because the entry was stored when that node was the source.
        computeAllSubtreeDistForOneNode(source, source_nei1, source_nei2, dad, x);
        computeAllSubtreeDistForOneNode(source, source_nei1, source_nei2, dad, y);
        std::string key1 = nodePairKey(source, x), key2 = nodePairKey(source, y);
        ASSERT(subTreeDists.find(key1) != subTreeDists.end());
        ASSERT(subTreeDists.find(key2) != subTreeDists.end());
        subTreeDists[key] = subTreeDists[key1] + subTreeDists[key2];
        subTreeWeights[key] = subTreeWeights[key1] + subTreeWeights[key2];
        return;
    }
    std::string key1 = nodePairKey(source_nei1, dad), key2 = nodePairKey(source_nei2, dad);
    ASSERT(subTreeDists.find(key1) != subTreeDists.end());
    ASSERT(subTreeDists.find(key2) != subTreeDists.end());
    subTreeDists[key] = subTreeDists[key1] + subTreeDists[key2];
    subTreeWeights[key] = subTreeWeights[key1] + subTreeWeights[key2];
}

double PhyloTree::optimizeOneBranchLS(PhyloNode *node1, PhyloNode *node2) {
    const Params &settings = likelihoodSettings();
    if (!subTreeDistComputed) {
        // The variance here is 2 to the number of branches between two leaves: leaves of one
        // cherry are 2 apart and get variance 4. It must be filled before computeSubtreeDists,
        // which turns it into weights.
        if (settings.ls_variance == 4) {
            computeNodeBranchDists();
            size_t n = aln->getNSeq();
            for (size_t i = 0; i < n; i++)
                for (size_t j = 0; j < n; j++)
                    variance_matrix[i * n + j] = std::pow(2.0, nodeBranchDists[i * nodeNum + j]);
        }
        computeSubtreeDists();
    }
    // Looks up with find, since operator[] would quietly insert a zero for an absent pair.
    auto entry = [&](std::map<std::string, double> &map, Node *x, Node *y) {
        auto it = map.find(nodePairKey(x, y));
        ASSERT(it != map.end() && "subTreeDists.count(key)");
        return it->second;
    };
    if (!node1->isLeaf() && !node2->isLeaf()) {
        NodeVector ab = others(node1, node2), cd = others(node2, node1);
        Node *a = ab[0], *b = ab[1], *c = cd[0], *d = cd[1];
        double na = getNumTaxa(a, node1), nb = getNumTaxa(b, node1), nc = getNumTaxa(c, node2),
               nd = getNumTaxa(d, node2);
        // The names join the two subtrees compared: dad is the sum between a and d, not a parent
        // node.
        double dac = entry(subTreeDists, a, c), dbd = entry(subTreeDists, b, d), dbc = entry(subTreeDists, b, c),
               dad = entry(subTreeDists, a, d), dab = entry(subTreeDists, a, b), dcd = entry(subTreeDists, c, d);
        // Dividing by the product of subtree sizes turns each sum into a mean. With four single
        // leaves and all branches of length 1, lambda is 0.5, the cross distances are 3 and dab
        // and dcd are 2, giving 0.5 * (3 + 3 - 2 - 2) = 1.
        if (settings.ls_variance == 0) {
            double lambda = (na * nd + nb * nc) / ((na + nb) * (nc + nd));
            return 0.5 * (lambda * (dac / (na * nc) + dbd / (nb * nd)) +
                          (1 - lambda) * (dad / (na * nd) + dbc / (nb * nc)) - dab / (na * nb) - dcd / (nc * nd));
        }
        double wac = entry(subTreeWeights, a, c), wbd = entry(subTreeWeights, b, d),
               wbc = entry(subTreeWeights, b, c), wad = entry(subTreeWeights, a, d),
               wab = entry(subTreeWeights, a, b), wcd = entry(subTreeWeights, c, d);
        // Each cross pairing is scaled by the inverse weights of the other one, so the pairing
        // with more weight counts more. Equal weights give each a share of one half.
        double numerator = (dac / wac + dbd / wbd) * (1 / wad + 1 / wbc) + (dad / wad + dbc / wbc) * (1 / wac + 1 / wbd);
        return 0.5 * (numerator / (1 / wac + 1 / wbd + 1 / wad + 1 / wbc) - dab / wab - dcd / wcd);
    }
    Node *leaf = node1->isLeaf() ? node1 : node2, *inner = node1->isLeaf() ? node2 : node1;
    NodeVector bc = others(inner, leaf);
    Node *b = bc[0], *c = bc[1];
    double nb = getNumTaxa(b, inner), nc = getNumTaxa(c, inner);
    ASSERT(nb != 0 && "A != 0");
    ASSERT(nc != 0 && "B != 0");
    double dbl = entry(subTreeDists, b, leaf), dcl = entry(subTreeDists, c, leaf), dbc = entry(subTreeDists, b, c);
    // The path between b and c cancels out, leaving the leaf's branch counted twice. With single
    // leaves and distances 5, 7 and 8 the length is 0.5 * (5 + 7 - 8) = 2.
    if (settings.ls_variance == 0)
        return 0.5 * (dbl / nb + dcl / nc - dbc / (nb * nc));
    return 0.5 * (dbl / entry(subTreeWeights, b, leaf) + dcl / entry(subTreeWeights, c, leaf) -
                  dbc / entry(subTreeWeights, b, c));
}

// One pass is enough and the visiting order has no effect, as optimizeOneBranchLS works from
// distance sums, weights and taxon counts, not from the lengths stored here. Both records of a
// branch must get the same value.
void PhyloTree::optimizeAllBranchesLS(PhyloNode *node, PhyloNode *dad) {
    if (!node)
        node = static_cast<PhyloNode *>(root);
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        double length = optimizeOneBranchLS(node, static_cast<PhyloNode *>(nei->node));
        nei->length = length;
        nei->node->findNeighbor(node)->length = length;
        optimizeAllBranchesLS(static_cast<PhyloNode *>(nei->node), node);
    }
}

// Expects the tree after the swap, as doNNI calls it: node1 now holds a and c, node2 holds b and
// d, where c and d are the subtrees at the move's iterators.
void PhyloTree::updateSubtreeDists(NNIMove &nnimove) {
    ASSERT(subTreeDistComputed);
    PhyloNode *node1 = nnimove.node1, *node2 = nnimove.node2;
    Node *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    int id1 = (*nnimove.node1Nei_it)->id, id2 = (*nnimove.node2Nei_it)->id;
    for (Neighbor *nei : node1->neighbors)
        if (nei->node != node2)
            (nei->id == id1 ? c : a) = nei->node;
    for (Neighbor *nei : node2->neighbors)
        if (nei->node != node1)
            (nei->id == id2 ? d : b) = nei->node;
    ASSERT(a && "nodeA");
    ASSERT(b && "nodeB");
    ASSERT(c && "nodeC");
    ASSERT(d && "nodeD");
    auto entry = [&](Node *x, Node *y) -> double & {
        auto it = subTreeDists.find(nodePairKey(x, y));
        ASSERT(it != subTreeDists.end() && "dist_it != subTreeDists.end()");
        return it->second;
    };
    auto update = [&](Node *top, Node *from, Node *target, Node *first, Node *second) {
        NodeVector subtree;
        getAllNodesInSubtree(top, from, subtree);
        for (Node *s : subtree)
            entry(s, target) = entry(s, first) + entry(s, second);
    };
    // For a node in one of the four subtrees, only the far end of the central branch now stands
    // for a different set of leaves. The updates read entries with a, b, c and d and write entries
    // with node1 or node2, so their order is free.
    update(a, node1, node2, b, d);
    update(b, node2, node1, c, a);
    update(c, node1, node2, d, b);
    update(d, node2, node1, a, c);
    entry(node1, node2) = entry(a, b) + entry(a, d) + entry(c, b) + entry(c, d);
}

// Counts the branches between each two nodes and returns the ids found in the subtree of node away
// from dad. Called without a node, it resets the table and starts at the root, which must be a
// leaf.
std::set<int> PhyloTree::computeNodeBranchDists(Node *node, Node *dad) {
    if (!nodeBranchDists) {
        std::cout << "nodeNum = " << nodeNum << std::endl;
        nodeBranchDists = new int[static_cast<size_t>(nodeNum) * nodeNum];
    }
    auto at = [&](int x, int y) -> int & { return nodeBranchDists[static_cast<size_t>(x) * nodeNum + y]; };
    if (!node) {
        std::fill(nodeBranchDists, nodeBranchDists + static_cast<size_t>(nodeNum) * nodeNum, 0);
        ASSERT(root->isLeaf());
        Node *top = root->neighbors[0]->node;
        std::set<int> ids = computeNodeBranchDists(top, root);
        for (int x : ids) {
            at(x, root->id) = at(root->id, x) = at(x, top->id) + 1;
        }
        at(top->id, root->id) = at(root->id, top->id) = 1;
        // A zero off the diagonal would mean a pair was never reached, so node ids must run from 0
        // to nodeNum - 1 without gaps.
        for (int x = 0; x < nodeNum; x++)
            for (int y = 0; y < nodeNum; y++) {
                if (x == y)
                    ASSERT(nodeBranchDists[x * nodeNum + y] == 0);
                else
                    ASSERT(nodeBranchDists[x * nodeNum + y] != 0);
            }
        // Added only after the loop above, which would otherwise write a nonzero distance from the
        // root to itself.
        ids.insert(root->id);
        return ids;
    }
    if (node->isLeaf())
        return {node->id};
    // Degree 3 leaves exactly two subtrees besides dad, the two sets combined below.
    ASSERT(node->degree() == 3);
    std::vector<std::set<int>> sets;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        std::set<int> ids = computeNodeBranchDists(nei->node, node);
        for (int x : ids)
            at(x, node->id) = at(node->id, x) = (x == nei->node->id ? 0 : at(x, nei->node->id)) + 1;
        sets.push_back(ids);
    }
    // A path between the two subtrees runs through node: ids 2 and 1 branches away from it are 3
    // apart.
    for (int x : sets[0])
        for (int y : sets[1])
            at(x, y) = at(y, x) = at(x, node->id) + at(node->id, y);
    std::set<int> result = sets[0];
    result.insert(sets[1].begin(), sets[1].end());
    result.insert(node->id);
    return result;
}

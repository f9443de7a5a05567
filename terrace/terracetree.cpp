/*
 * Implements trees whose branches can be linked to branches of other trees, with lookup maps from
 * taxon name to leaf and from branch id to its two ends. fillLeafNodes and fillbrNodes build the
 * maps from an existing tree, while insertNewTaxon and remove_taxon change the topology together
 * with the counts and branch ids. Links are plain pointers to records belonging to other trees, so
 * clearing them frees none of those records. The last two functions compare trees by topology.
 */
#include "terrace/terracetree.h"

#include <iostream>
#include <sstream>

#include "tree/plain/mtreeset.h"
#include "utils/tools.h"

TerraceNeighbor::~TerraceNeighbor() { delete_ptr_members(); }

// Despite the name, this empties the lists without deleting what they point to: the linked records
// and the taxa belong to trees.
void TerraceNeighbor::delete_ptr_members() {
    link_neighbors.clear();
    link_neighbors_lowtop_back.clear();
    taxa_to_insert.clear();
}

void TerraceNeighbor::printInfo(Node *dad) {
    std::cout << "TerraceNeighbour information for node " << node->id << ", a neighbour of node " << dad->id
              << ":" << std::endl;
    std::cout << "There are " << link_neighbors.size() << " link neighbors." << std::endl;
    if (!link_neighbors.empty()) {
        for (size_t i = 0; i < link_neighbors.size(); i++) {
            std::cout << "link_neighbor[" << i + 1 << "]=";
            if (link_neighbors[i])
                std::cout << link_neighbors[i]->node->id;
            else
                std::cout << "none";
            std::cout << std::endl;
        }
        std::cout << std::endl;
    }
    std::cout << "There are " << taxa_to_insert.size() << " taxa to insert." << std::endl;
    if (!taxa_to_insert.empty()) {
        for (size_t i = 0; i < taxa_to_insert.size(); i++)
            std::cout << "taxa_to_insert[" << i + 1 << "]=" << taxa_to_insert[i]->name << std::endl;
        std::cout << std::endl;
    }
}

TerraceNode::~TerraceNode() { deleteNode(); }

// Can also be called on a node that lives on: remove_taxon uses it to strip the last remaining
// leaf of its neighbour.
void TerraceNode::deleteNode() {
    Node::deleteNode();
    empty_br_down_nei.clear();
    empty_br_up_nei.clear();
}

// Creating TerraceNeighbor here, and TerraceNode in newNode, is what makes the static casts in
// this class and in the reports valid.
void TerraceNode::addNeighbor(Node *node, double length, int id) {
    neighbors.push_back(new TerraceNeighbor(node, length, id));
}

TerraceTree::TerraceTree(TerraceTree &tree) : MTree(tree), leafNodes(tree.leafNodes), brNodes(tree.brNodes) {}

TerraceTree::~TerraceTree() {
    if (!brNodes.empty())
        for (int id = 0; id < branchNum; id++)
            brNodes.erase(id);
    leafNodes.clear();
    if (root) {
        freeNode();
        root = nullptr;
    }
}

Node *TerraceTree::newNode(int node_id, const char *node_name) { return new TerraceNode(node_id, node_name); }

Node *TerraceTree::newNode(int node_id, int node_name) { return new TerraceNode(node_id, node_name); }

void TerraceTree::readTree(std::istream &in, bool &is_rooted) { MTree::readTree(in, is_rooted); }

void TerraceTree::readTree(const char *infile, bool &is_rooted) { MTree::readTree(infile, is_rooted, 0); }

// Adds or overwrites entries but removes none, so names from an earlier state of the tree would
// remain.
void TerraceTree::fillLeafNodes() {
    // the induced tree of a locus without taxa is empty
    if (!root)
        return;
    NodeVector taxa;
    getTaxa(taxa);
    for (Node *leaf : taxa)
        leafNodes[leaf->name] = leaf;
}

void TerraceTree::fillbrNodes() {
    NodeVector ends1, ends2;
    getBranches(ends1, ends2);
    for (int i = 0; i < branchNum && i < static_cast<int>(ends1.size()); i++) {
        // The key is the id stored on the branch, not the loop position, since insertNewTaxon and
        // remove_taxon look branches up by that id.
        int id = ends1[i]->findNeighbor(ends2[i])->id;
        brNodes[id] = {ends1[i], ends2[i]};
    }
}

// Adds a leaf in the middle of the branch node1-node2, or starts the tree when no branch is given:
// the first leaf becomes the root and the second is joined to it by branch 0. From the third leaf
// on both ends are needed, and they must be neighbours.
Node *TerraceTree::insertNewTaxon(const std::string &name, Node *node1, Node *node2, bool update_leafNodes,
                                  bool update_brNodes) {
    Node *leaf = newNode(nodeNum, name.c_str());
    nodeNum++;
    leafNum++;
    if (node1 && node2) {
        Node *attach = newNode(nodeNum);
        // With 4 nodes and 3 branches, the leaf gets id 4 and the new inner node id 5. The leaf's
        // branch becomes 3, the half at node1 keeps its old id and the half at node2 becomes 4,
        // leaving 6 nodes and 5 branches.
        int b = branchNum;
        nodeNum++;
        branchNum += 2;
        leaf->addNeighbor(attach, 0.0, b);
        attach->addNeighbor(leaf, 0.0, b);
        // The id must be read before the next line, after which node1 and node2 are no longer
        // neighbours.
        int id1 = node1->findNeighbor(node2)->id;
        node1->updateNeighbor(node2, attach, 0.0);
        attach->addNeighbor(node1, 0.0, id1);
        int id2 = b + 1;
        node2->updateNeighbor(node1, attach, 0.0);
        // Only node2's half is renumbered; both records of a branch must carry the same id.
        node2->findNeighbor(attach)->id = id2;
        attach->addNeighbor(node2, 0.0, id2);
        if (update_brNodes) {
            brNodes[b] = {leaf, attach};
            brNodes[id1] = {node1, attach};
            brNodes[id2] = {node2, attach};
        }
    } else if (leafNum == 2) {
        root->addNeighbor(leaf, 0.0, 0);
        leaf->addNeighbor(root, 0.0, 0);
        branchNum = 1;
        if (update_brNodes)
            brNodes[0] = {root, leaf};
    } else {
        root = leaf;
    }
    if (update_leafNodes)
        leafNodes[name] = leaf;
    return leaf;
}

namespace {

// Clears both records of every branch at the node, because a link left in one direction would
// describe a branch that is about to change.
void clear_records(Node *node) {
    for (Neighbor *nei : node->neighbors) {
        static_cast<TerraceNeighbor *>(nei)->delete_ptr_members();
        static_cast<TerraceNeighbor *>(nei->node->findNeighbor(node))->delete_ptr_members();
    }
}

} // namespace

// Takes a leaf out and joins the two branches left at its inner node. With update_leafNodes the
// leaf is looked up in leafNodes, so that map must be filled beforehand; otherwise the tree is
// searched by name.
void TerraceTree::remove_taxon(const std::string &name, bool update_leafNodes, bool update_brNodes) {
    if (leafNum < 2) {
        if (leafNum == 1) {
            delete root;
            root = nullptr;
            leafNum = nodeNum = branchNum = 0;
        }
    } else {
        Node *leaf = update_leafNodes ? leafNodes[name] : findLeafName(name);
        ASSERT(leaf);
        Node *attach = leaf->neighbors[0]->node;
        // Must come before any deletion, as it follows the neighbour pointers around the
        // attachment node.
        clear_records(attach);
        if (leafNum == 2) {
            Node *remaining;
            if (root->name == name) {
                // The survivor is fetched before the root is deleted, since it can be reached only
                // through the root. Its neighbour entry is dropped afterwards because it refers to
                // the deleted leaf.
                remaining = root->neighbors[0]->node;
                delete root;
                remaining->deleteNode();
            } else {
                remaining = root;
                delete root->neighbors[0]->node;
                root->deleteNode();
            }
            root = remaining;
            leafNum = nodeNum = 1;
            branchNum = 0;
            root->id = 0;
            if (update_brNodes)
                brNodes.erase(0);
        } else {
            // The root must move to another taxon while the leaf is still connected, or it would
            // point to a deleted node.
            if (leaf == root)
                root = findFirstTaxon(leaf);
            Node *ends[2] = {nullptr, nullptr};
            int ids[2] = {0, 0};
            int found = 0;
            for (Neighbor *nei : attach->neighbors)
                if (nei->node != leaf && found < 2) {
                    ends[found] = nei->node;
                    ids[found++] = nei->id;
                }
            int p = leaf->neighbors[0]->id;
            // The joined branch takes the smallest of the three ids. If the leaf's branch is 3 and
            // the others are 0 and 4, the result is 0, and 3 and 4 are dropped. Removing the leaf
            // inserted last thus restores the id its branch had before.
            int joined = std::min(p, std::min(ids[0], ids[1]));
            if (update_brNodes)
                for (int id : {p, ids[0], ids[1]})
                    if (id != joined)
                        brNodes.erase(id);
            // Both ends are connected to each other before the inner node is deleted, and the id
            // is set afterwards because it is looked up through the new connection.
            ends[0]->updateNeighbor(attach, ends[1], 0.0);
            ends[1]->updateNeighbor(attach, ends[0], 0.0);
            ends[0]->findNeighbor(ends[1])->id = joined;
            ends[1]->findNeighbor(ends[0])->id = joined;
            brNodes[joined] = {ends[0], ends[1]};
            delete attach;
            delete leaf;
            leafNum--;
            nodeNum -= 2;
            branchNum -= 2;
        }
    }
    if (update_leafNodes)
        leafNodes.erase(name);
}

// Copies the part of the tree spanned by the given names. Leaf ids of the source must lie below
// its leafNum, since they index the marks.
void TerraceTree::copyTree_byTaxonNames(MTree *tree, const std::vector<std::string> &names) {
    NodeVector taxa;
    tree->getTaxa(taxa);
    std::vector<char> marks(tree->leafNum, 0);
    size_t count = 0;
    for (Node *leaf : taxa)
        for (const std::string &name : names)
            if (leaf->name == name) {
                marks[leaf->id] = 1;
                count++;
                break;
            }
    // Each leaf counts at most once, so an unknown name or one listed twice makes the numbers
    // differ and raises the error.
    if (count != names.size())
        outError("Not all of the taxa appear in the complete tree!");
    // The mask holds the byte values 0 and 1, not the digits: keeping leaves 0, 2 and 3 of five
    // gives 1, 0, 1, 1, 0.
    std::string mask(marks.begin(), marks.end());
    copyTree(tree, mask);
}

// Trees with no leaf or one leaf are written by hand, as they have no branch to print, and two
// leaves are printed as text even if a drawing is asked for.
void TerraceTree::print_terrace_tree(bool draw, std::ostream &out) {
    if (leafNum == 0) {
        out << "();" << std::endl;
    } else if (leafNum == 1) {
        out << "(" << root->name << ");" << std::endl;
    } else if (leafNum >= 3 && draw) {
        drawTree(out, WT_BR_SCALE | WT_NEWLINE | WT_TAXON_ID | WT_INT_NODE, 2e-6);
    } else {
        printTree(out, WT_NEWLINE | WT_BR_SCALE);
    }
}

// Visits each branch once, from dad to node, and clears the links in both directions. With
// clean_induced_part the linked records of the induced trees lose their back links too.
void TerraceTree::cleanAllLinkINFO(bool clean_induced_part, Node *node, Node *dad) {
    if (!node) {
        if (!root)
            return;
        if (root->isLeaf()) {
            if (root->neighbors.empty())
                return;
            // Starting at the leaf's neighbour still covers the root's own branch, because the
            // recursion goes into all neighbours when dad is null.
            node = root->neighbors[0]->node;
        } else {
            node = root;
        }
    }
    if (dad) {
        auto *nei = static_cast<TerraceNeighbor *>(node->findNeighbor(dad));
        auto *dad_nei = static_cast<TerraceNeighbor *>(dad->findNeighbor(node));
        // The induced side has to be cleared first, since the links emptied below are the way to
        // reach it. Several branches may share one target, which is then already empty on later
        // visits.
        if (!nei->link_neighbors.empty() && clean_induced_part) {
            for (size_t k = 0; k < nei->link_neighbors.size(); k++) {
                TerraceNeighbor *target = nei->link_neighbors[k];
                if (!target)
                    continue;
                TerraceNeighbor *dad_target = k < dad_nei->link_neighbors.size() ? dad_nei->link_neighbors[k]
                                                                                  : nullptr;
                if (!target->link_neighbors.empty()) {
                    target->link_neighbors.clear();
                    if (dad_target)
                        dad_target->link_neighbors.clear();
                }
                if (!target->link_neighbors_lowtop_back.empty()) {
                    target->link_neighbors_lowtop_back.clear();
                    if (dad_target)
                        dad_target->link_neighbors_lowtop_back.clear();
                }
            }
        }
        nei->link_neighbors.clear();
        dad_nei->link_neighbors.clear();
        static_cast<TerraceNode *>(node)->empty_br_up_nei.clear();
        static_cast<TerraceNode *>(node)->empty_br_down_nei.clear();
        static_cast<TerraceNode *>(dad)->empty_br_up_nei.clear();
        static_cast<TerraceNode *>(dad)->empty_br_down_nei.clear();
    }
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            cleanAllLinkINFO(clean_induced_part, nei->node, node);
}

std::string getTreeTopologyString(MTree *tree) {
    std::stringstream text;
    tree->printTree(text, WT_SORT_TAXA | WT_BR_LEN_ROUNDING);
    return text.str();
}

// Compares two trees on the same taxa by their Robinson-Foulds distance. Both sets are initialised
// with the first tree's taxon list, so that a taxon has the same number in each.
bool trees_agree(MTree *first, MTree *second, bool first_rooted, bool second_rooted) {
    StrVector taxa;
    first->getUnorderedTaxaName(taxa);
    StrVector first_text{getTreeTopologyString(first)};
    StrVector second_text{getTreeTopologyString(second)};
    MTreeSet first_set, second_set;
    first_set.init(first_text, taxa, first_rooted);
    second_set.init(second_text, taxa, second_rooted);
    // The negative start value cannot pass for agreement: only a computed distance of exactly 0
    // returns true.
    double distance = -1.0;
    second_set.computeRFDist(&distance, &first_set, true);
    return distance == 0.0;
}

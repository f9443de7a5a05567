/*
 * Maps each branch of a parent tree onto the branches of the smaller trees that its loci induce,
 * and compares two trees through their induced trees. The constructors set up the matrix and one
 * induced tree per locus; linkTrees then walks the parent tree from the leaves inwards. Leaf
 * branches are matched by taxon name, inner branches from the images of the branches below them.
 * Branches with no taxon of the locus below them wait in two parallel lists on a node until a
 * mapped branch is found. The object deletes its matrix and induced trees.
 */
#include "terrace/terrace.h"

#include "utils/tools.h"

#include <iostream>

namespace {

TerraceNeighbor *record(Node *from, Node *to) { return static_cast<TerraceNeighbor *>(from->findNeighbor(to)); }

// Null means that the branch has no image in this locus, which includes a record whose vector has
// not been sized yet.
TerraceNeighbor *image(Neighbor *nei, int part) {
    auto *tnei = static_cast<TerraceNeighbor *>(nei);
    if (static_cast<int>(tnei->link_neighbors.size()) <= part)
        return nullptr;
    return tnei->link_neighbors[part];
}

} // namespace

void Terrace::init() {
    taxa_num = 0;
    part_num = 0;
    stand_trees_num = intermediate_trees_num = dead_ends_num = 0;
    write_stand_trees = true;
    out_trees_limit = 0;
    stop_stand_trees = 1000000;
    stop_intermediate_trees = 10000000;
    stop_cpu_seconds = 604800;
}

// The order matters: the induced trees are copied from this tree, so it must be unrooted first,
// and get_part_trees reads matrix, taxa_num and part_num.
Terrace::Terrace(const char *tree_file, bool is_rooted, const char *matrix_file) {
    init();
    readTree(tree_file, is_rooted);
    if (rooted) {
        std::cout << "WARNING: The species-tree/terrace analysis is only available for unrooted trees!"
                  << std::endl;
        std::cout << "Converting rooted tree to unrooted..." << std::endl;
        convertToUnrooted();
    }
    matrix = new PresenceAbsenceMatrix();
    matrix->read_pr_ab_matrix(matrix_file);
    taxa_num = matrix->taxa_num;
    part_num = matrix->part_num;
    get_part_trees();
}

void Terrace::copy_parent_tree(TerraceTree &tree) {
    if (!tree.root)
        return;
    if (tree.leafNum < 3) {
        // The mask consists of bytes of value 1, not of the character '1', and keeps every leaf.
        std::string mask(2, 1);
        mask.resize(std::max(2, tree.leafNum), 1);
        copyTree(&tree, mask);
    } else {
        copyTree(&tree);
    }
}

// Takes over m, which the destructor deletes. taxa_num is the number of leaves, not of matrix
// rows, so the matrix may list more taxa than the tree has.
Terrace::Terrace(TerraceTree &tree, PresenceAbsenceMatrix *m) {
    init();
    copy_parent_tree(tree);
    matrix = m;
    taxa_num = leafNum;
    part_num = matrix->part_num;
    get_part_trees();
    fillLeafNodes();
}

// Takes over the trees. Their leafNodes must be filled before get_from_subtrees reads the taxon
// names from them.
Terrace::Terrace(std::vector<TerraceTree *> trees) {
    init();
    set_part_trees(trees);
    for (TerraceTree *tree : induced_trees)
        if (tree->leafNodes.empty())
            tree->fillLeafNodes();
    matrix = new PresenceAbsenceMatrix();
    matrix->get_from_subtrees(induced_trees);
    taxa_num = matrix->taxa_num;
    part_num = static_cast<int>(trees.size());
}

Terrace::Terrace(TerraceTree &tree, PresenceAbsenceMatrix *m, std::vector<TerraceTree *> trees) {
    init();
    copy_parent_tree(tree);
    matrix = m;
    taxa_num = leafNum;
    part_num = static_cast<int>(trees.size());
    set_part_trees(trees);
    fillLeafNodes();
}

// Induced trees and matrix are owned, so whoever shares a matrix with another object has to set
// the member to null first, as check_two_trees does. initial_terrace is only forgotten, not
// deleted.
Terrace::~Terrace() {
    for (auto it = induced_trees.rbegin(); it != induced_trees.rend(); ++it)
        delete *it;
    induced_trees.clear();
    delete matrix;
    matrix = nullptr;
    initial_terrace = nullptr;
    if (stand_trees_stream.is_open())
        stand_trees_stream.close();
}

void Terrace::set_part_trees(std::vector<TerraceTree *> &trees) {
    for (TerraceTree *tree : trees)
        induced_trees.push_back(tree);
}

void Terrace::get_part_trees() {
    ASSERT(matrix != nullptr);
    NodeVector taxa;
    getTaxa(taxa);
    for (Node *leaf : taxa)
        if (matrix->findTaxonID(leaf->name) == -1) {
            std::cout << "INPUT ERROR: taxon " << leaf->name
                      << " does not appear in presence-absence matrix! Fix it to perform the analysis... Exiting..."
                      << std::endl
                      << std::endl
                      << std::string(57, '-') << std::endl;
            outError("The taxa of the tree and of the presence-absence matrix differ.");
        }
    // Marks are stored by leaf id while the matrix is searched by name, so its row order need not
    // match the ids. Each locus overwrites the marks of all leaves, so nothing carries over from
    // the previous one.
    std::vector<int> marks(taxa_num, 0);
    for (int part = 0; part < part_num; part++) {
        auto *induced = new TerraceTree();
        int count = 0;
        for (Node *leaf : taxa) {
            ASSERT(leaf->id < taxa_num);
            marks[leaf->id] = matrix->pr_ab_matrix[matrix->findTaxonID(leaf->name)][part];
            count += marks[leaf->id] == 1;
        }
        // The marks become bytes of value 0 or 1. With leaf ids 0 to 3 and a locus that lacks leaf
        // 2, the mask is 1 1 0 1 and count is 3.
        std::string mask(marks.begin(), marks.end());
        if (count >= 2) {
            induced->copyTree(this, mask);
            induced->leafNum = count;
            induced->fillLeafNodes();
        } else if (count == 1) {
            for (Node *leaf : taxa)
                if (marks[leaf->id] == 1) {
                    induced->root = induced->newNode(0, leaf->name.c_str());
                    break;
                }
            induced->leafNum = induced->nodeNum = 1;
            induced->fillLeafNodes();
        }
        // A locus without taxa still adds its empty tree, so that induced_trees[part] and matrix
        // column part stay aligned.
        induced_trees.push_back(induced);
    }
}

void Terrace::unset_part_trees() {
    induced_trees.clear();
    part_num = 0;
    cleanAllLinkINFO(false);
}

void Terrace::cleanAllLinkNeighboursAndTaxa(bool clean_induced_part) { cleanAllLinkINFO(clean_induced_part); }

// A null node starts at the root, and an empty tree is left alone. dad keeps the recursion from
// going back up.
void Terrace::clearEmptyBranchAndTaxaINFO(Node *node, Node *dad) {
    if (!node) {
        if (!root)
            return;
        node = root;
    }
    static_cast<TerraceNode *>(node)->empty_br_up_nei.clear();
    static_cast<TerraceNode *>(node)->empty_br_down_nei.clear();
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            clearEmptyBranchAndTaxaINFO(nei->node, node);
}

void Terrace::linkTrees(bool back_branch_map, bool back_map_lowtop) {
    for (int part = 0; part < part_num; part++)
        if (induced_trees[part]->leafNum > 2) {
            NodeVector part_taxa;
            linkTree(part, part_taxa, back_branch_map, back_map_lowtop);
        }
}

void Terrace::map_record(int part, TerraceNeighbor *from, TerraceNeighbor *onto, bool back_branch_map,
                         bool back_map_lowtop) {
    // On the parent tree link_neighbors is indexed by locus, but on the induced tree it is a
    // growing list of the records mapped there. Linking again without clearing those lists would
    // enter records twice.
    from->link_neighbors[part] = onto;
    if (back_branch_map)
        onto->link_neighbors.push_back(from);
    if (back_map_lowtop)
        onto->link_neighbors_lowtop_back.push_back(from);
}

// A leaf's branch maps onto the induced leaf's branch, or waits at dad when the taxon is not in
// the locus.
void Terrace::link_leaf_branch(int part, Node *node, Node *dad, bool back_branch_map, bool back_map_lowtop) {
    TerraceNeighbor *nei = record(node, dad);
    TerraceNeighbor *dad_nei = record(dad, node);
    auto found = induced_trees[part]->leafNodes.find(node->name);
    if (found == induced_trees[part]->leafNodes.end()) {
        // Both directions are queued together, so entry i of the two lists belongs to the same
        // branch.
        static_cast<TerraceNode *>(dad)->empty_br_down_nei.push_back(dad_nei);
        static_cast<TerraceNode *>(dad)->empty_br_up_nei.push_back(nei);
        return;
    }
    Node *node_part = found->second;
    ASSERT(node->name == node_part->name);
    ASSERT(node_part->isLeaf());
    // Directions are kept: the record leaving the leaf maps to the one leaving the induced leaf,
    // and the opposite record to its opposite.
    auto *u = static_cast<TerraceNeighbor *>(node_part->neighbors[0]);
    TerraceNeighbor *d = record(u->node, node_part);
    map_record(part, nei, u, back_branch_map, back_map_lowtop);
    map_record(part, dad_nei, d, back_branch_map, back_map_lowtop);
}

// Finishes the walk at its start node, which has no branch above to pass waiting branches on to.
// They take the image of a mapped branch at this node. A waiting up record points towards start
// and continues along found, hence it gets the outgoing image. Without a mapped neighbour the
// lists stay as they are.
void Terrace::resolve_pending(int part, TerraceNode *start, bool back_branch_map, bool back_map_lowtop) {
    if (start->empty_br_up_nei.empty())
        return;
    Neighbor *found = nullptr;
    for (Neighbor *r : start->neighbors)
        if (r->node && image(r, part)) {
            found = r;
            break;
        }
    if (!found)
        return;
    TerraceNeighbor *down = image(found, part);
    TerraceNeighbor *up = image(found->node->findNeighbor(start), part);
    for (size_t i = 0; i < start->empty_br_up_nei.size(); i++) {
        map_record(part, start->empty_br_up_nei[i], down, back_branch_map, back_map_lowtop);
        map_record(part, start->empty_br_down_nei[i], up, back_branch_map, back_map_lowtop);
    }
    start->empty_br_up_nei.clear();
    start->empty_br_down_nei.clear();
}

// A null node starts the walk at an inner node. If the tree is just two leaves, dad is set so that
// their single branch is handled as a leaf branch.
void Terrace::linkTree(int part, NodeVector &part_taxa, bool back_branch_map, bool back_map_lowtop, Node *node,
                       Node *dad) {
    if (!node) {
        ASSERT(root);
        node = root->isLeaf() ? root->neighbors[0]->node : root;
        if (node->isLeaf())
            dad = node->neighbors[0]->node;
    }
    if (dad) {
        TerraceNeighbor *nei = record(node, dad);
        TerraceNeighbor *dad_nei = record(dad, node);
        // The first locus to be linked sizes the vector for all loci; later ones only reset their
        // own slot.
        if (nei->link_neighbors.empty())
            nei->link_neighbors.resize(part_num, nullptr);
        if (dad_nei->link_neighbors.empty())
            dad_nei->link_neighbors.resize(part_num, nullptr);
        nei->link_neighbors[part] = nullptr;
        dad_nei->link_neighbors[part] = nullptr;
        if (node->isLeaf()) {
            link_leaf_branch(part, node, dad, back_branch_map, back_map_lowtop);
            return;
        }
        // The children must be finished first, because linkBranch derives this branch from their
        // images and waiting lists.
        for (Neighbor *child : node->neighbors)
            if (child->node != dad)
                linkTree(part, part_taxa, back_branch_map, back_map_lowtop, child->node, node);
        linkBranch(part, nei, dad_nei, back_branch_map, back_map_lowtop);
        return;
    }
    for (Neighbor *child : node->neighbors)
        linkTree(part, part_taxa, back_branch_map, back_map_lowtop, child->node, node);
    resolve_pending(part, static_cast<TerraceNode *>(node), back_branch_map, back_map_lowtop);
}

void Terrace::linkBranch(int part, TerraceNeighbor *nei, TerraceNeighbor *dad_nei, bool back_branch_map,
                         bool back_map_lowtop) {
    auto *node = static_cast<TerraceNode *>(dad_nei->node);
    auto *dad = static_cast<TerraceNode *>(nei->node);
    nei->link_neighbors[part] = nullptr;
    dad_nei->link_neighbors[part] = nullptr;
    std::vector<TerraceNeighbor *> part_vec, child_part_vec;
    // part_vec holds the images of the records leading away from node, child_part_vec those
    // leading back to it, with equal indices for the same child.
    for (Neighbor *r : node->neighbors)
        if (r->node != dad && image(r, part)) {
            part_vec.push_back(image(r, part));
            child_part_vec.push_back(image(r->node->findNeighbor(node), part));
        }
    // Turns the images so that both inward records end at the induced node the two branches share.
    // With outward ends 5 and 7 and inward ends 6 and 5, the first pair is swapped and both inward
    // ends are 5. One branch seen in opposite directions matches at both ends; the second half of
    // each condition leaves it for a case below.
    if (child_part_vec.size() == 2 && child_part_vec[0]->node != child_part_vec[1]->node) {
        if (part_vec[0]->node == part_vec[1]->node) {
            std::swap(part_vec[0], child_part_vec[0]);
            std::swap(part_vec[1], child_part_vec[1]);
        } else {
            for (int i = 0; i < 2; i++) {
                if (part_vec[i]->node == child_part_vec[0]->node &&
                    part_vec[1 - i]->node != child_part_vec[1]->node)
                    std::swap(part_vec[i], child_part_vec[1]);
                else if (part_vec[i]->node == child_part_vec[1]->node &&
                         part_vec[1 - i]->node != child_part_vec[0]->node)
                    std::swap(part_vec[i], child_part_vec[0]);
            }
        }
    }
    // No taxon of the locus lies below, so the waiting branches move up to dad and this branch
    // joins them.
    if (part_vec.empty()) {
        for (size_t i = 0; i < node->empty_br_down_nei.size(); i++) {
            dad->empty_br_down_nei.push_back(node->empty_br_down_nei[i]);
            dad->empty_br_up_nei.push_back(node->empty_br_up_nei[i]);
        }
        node->empty_br_down_nei.clear();
        node->empty_br_up_nei.clear();
        dad->empty_br_down_nei.push_back(dad_nei);
        dad->empty_br_up_nei.push_back(nei);
    } else if (part_vec.size() == 1) {
        // Only one child has an image, so node is not a branching point in the induced tree: this
        // branch and the waiting ones share that child's image.
        map_record(part, nei, child_part_vec[0], back_branch_map, back_map_lowtop);
        map_record(part, dad_nei, part_vec[0], back_branch_map, back_map_lowtop);
        for (size_t i = 0; i < node->empty_br_up_nei.size(); i++) {
            map_record(part, node->empty_br_up_nei[i], child_part_vec[0], back_branch_map, back_map_lowtop);
            map_record(part, node->empty_br_down_nei[i], part_vec[0], back_branch_map, back_map_lowtop);
        }
        node->empty_br_up_nei.clear();
        node->empty_br_down_nei.clear();
    } else if (child_part_vec[1] == part_vec[0]) {
        ASSERT(part_vec[1] == child_part_vec[0]);
        map_record(part, nei, child_part_vec[0], back_branch_map, back_map_lowtop);
        map_record(part, dad_nei, child_part_vec[1], back_branch_map, back_map_lowtop);
    } else if (child_part_vec[1] == child_part_vec[0]) {
        ASSERT(part_vec[0] == part_vec[1]);
        map_record(part, nei, child_part_vec[0], back_branch_map, back_map_lowtop);
        map_record(part, dad_nei, part_vec[0], back_branch_map, back_map_lowtop);
    } else {
        // The two images meet at an induced node, and this branch maps onto the remaining branch
        // there. If meet has neighbours x, y and z and the children lead to x and y, the image is
        // the branch between meet and z. Exactly one neighbour may remain.
        Node *meet = child_part_vec[0]->node;
        Node *dad_part = nullptr;
        for (Neighbor *r : meet->neighbors) {
            if (!r->node)
                continue;
            bool listed = false;
            for (TerraceNeighbor *p : part_vec)
                listed |= p == r;
            if (!listed) {
                ASSERT(!dad_part);
                dad_part = r->node;
            }
        }
        ASSERT(dad_part);
        map_record(part, nei, record(meet, dad_part), back_branch_map, back_map_lowtop);
        map_record(part, dad_nei, record(dad_part, meet), back_branch_map, back_map_lowtop);
    }
}

// Fills in only what is missing: a branch that still has an image ends the descent, and everything
// behind it keeps its map. Slots to be redone must therefore be null beforehand, and the vectors
// already sized, since only linkTree does that.
void Terrace::update_map(int part, NodeVector &part_taxa, bool back_branch_map, bool back_map_lowtop, Node *node,
                         Node *dad) {
    if (!dad) {
        Node *start = node;
        if (node->isLeaf()) {
            Node *neighbour = node->neighbors[0]->node;
            if (neighbour->isLeaf()) {
                if (!image(record(node, neighbour), part))
                    link_leaf_branch(part, node, neighbour, back_branch_map, back_map_lowtop);
                return;
            }
            start = neighbour;
        }
        for (Neighbor *child : start->neighbors)
            if (child->node)
                update_map(part, part_taxa, back_branch_map, back_map_lowtop, child->node, start);
        resolve_pending(part, static_cast<TerraceNode *>(start), back_branch_map, back_map_lowtop);
        return;
    }
    TerraceNeighbor *nei = record(node, dad);
    if (image(nei, part))
        return;
    if (node->isLeaf()) {
        link_leaf_branch(part, node, dad, back_branch_map, back_map_lowtop);
        return;
    }
    for (Neighbor *child : node->neighbors)
        if (child->node != dad)
            update_map(part, part_taxa, back_branch_map, back_map_lowtop, child->node, node);
    linkBranch(part, nei, record(dad, node), back_branch_map, back_map_lowtop);
}

// The parent tree is entered in the link_neighbors lists of its induced trees, the pairs in the
// separate link_neighbors_lowtop_back lists, so the two back maps do not mix.
void Terrace::relinkALL(std::vector<Terrace *> &part_tree_pairs) {
    linkTrees(true, false);
    for (Terrace *pair : part_tree_pairs)
        pair->linkTrees(false, true);
}

// Cuts the query down to the taxa of the matrix, induces its trees with the same matrix so that
// loci correspond by index, and stops at the first locus where the two topologies differ.
bool Terrace::check_two_trees(MTree *query_tree) {
    TerraceTree restricted;
    restricted.copyTree_byTaxonNames(query_tree, matrix->taxa_names);
    Terrace query(restricted, matrix);
    bool on_stand = true;
    for (int part = 0; part < part_num && on_stand; part++) {
        TerraceTree *mine = induced_trees[part];
        TerraceTree *theirs = query.induced_trees[part];
        // Up to three taxa have a single unrooted topology.
        if (mine->leafNum < 4)
            continue;
        on_stand = trees_agree(mine, theirs, mine->rooted, theirs->rooted);
    }
    query.matrix = nullptr; // the matrix is this stand's
    return on_stand;
}

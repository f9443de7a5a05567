#include "tree/branchrecords.h"

namespace {
void clear(PhyloNeighbor *record) {
    record->computed_flags = 0;
    record->size = 0;
}
} // namespace

bool BranchRecordIndex::build(PhyloNode *root) {
    parent_.clear();
    up_.clear();
    down_.clear();
    node_of_.clear();
    on_path_.clear();
    if (!root || root->neighbors.size() != 1)
        return false;
    // an explicit stack: the tree may be deep, a recursion could overflow
    std::vector<std::pair<PhyloNode *, PhyloNode *>> pending{{root, nullptr}};
    std::vector<int> parent;
    std::vector<PhyloNeighbor *> up, down;
    std::vector<PhyloNode *> node_of;
    while (!pending.empty()) {
        PhyloNode *node = pending.back().first, *dad = pending.back().second;
        pending.pop_back();
        const int id = node->id;
        if (id < 0)
            return false;
        if (static_cast<size_t>(id) >= node_of.size()) {
            node_of.resize(id + 1, nullptr);
            parent.resize(id + 1, -1);
            up.resize(id + 1, nullptr);
            down.resize(id + 1, nullptr);
        }
        if (node_of[id])
            return false;
        node_of[id] = node;
        if (dad) {
            parent[id] = dad->id;
            up[id] = node->findNeighbor(dad);
            down[id] = dad->findNeighbor(node);
        }
        for (Neighbor *nei : node->neighbors)
            if (nei->node != dad)
                pending.push_back({static_cast<PhyloNode *>(nei->node), node});
    }
    for (PhyloNode *node : node_of)
        if (!node)
            return false;
    parent_.swap(parent);
    up_.swap(up);
    down_.swap(down);
    node_of_.swap(node_of);
    on_path_.assign(node_of_.size(), 0);
    return true;
}

bool BranchRecordIndex::clearTowardBranch(PhyloNode *node1, PhyloNode *node2) {
    const int n = static_cast<int>(node_of_.size());
    const int id1 = node1->id, id2 = node2->id;
    if (id1 < 0 || id2 < 0 || id1 >= n || id2 >= n || node_of_[id1] != node1 || node_of_[id2] != node2)
        return false;
    // the lower end of the branch (farther from the root)
    int lower;
    if (parent_[id2] == id1)
        lower = id2;
    else if (parent_[id1] == id2)
        lower = id1;
    else
        return false;
    // Every record pointing toward the branch but the branch's own two: below the branch and beside
    // the path to the root, each node's upward record; along that path, the downward record into
    // each of its nodes except the root.
    on_path_[lower] = 1;
    for (int a = parent_[lower]; a >= 0; a = parent_[a]) {
        on_path_[a] = 1;
        if (parent_[a] >= 0)
            clear(down_[a]);
    }
    for (int id = 0; id < n; id++)
        if (!on_path_[id] && up_[id])
            clear(up_[id]);
    on_path_[lower] = 0;
    for (int a = parent_[lower]; a >= 0; a = parent_[a])
        on_path_[a] = 0;
    return true;
}

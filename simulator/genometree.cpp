/*
 * Places a finished sequence into the columns of a longer genome by splitting a tree of segments
 * once per later insertion. buildGenomeTree follows the insertion chain, findNodeByPos locates the
 * segment at each position and insertGapsIntoSequenceNode splits it. updateGenomeTree then
 * converts gaps as the exported sequence gets newer, and forEachSourceSegment gives both export
 * methods the old and new position of a segment. Each node counts the gap and converted sites in
 * its left subtree, so positions follow from a walk down from the root.
 */
#include "simulator/genometree.h"

#include <deque>

#include "utils/tools.h"

Insertion::~Insertion() {
    // iterative, so that a long chain never exhausts the stack
    Insertion *behind = next;
    next = nullptr;
    while (behind) {
        Insertion *following = behind->next;
        // Detached before deletion, so the record's own destructor finds no next and cannot delete
        // the chain a second time.
        behind->next = nullptr;
        delete behind;
        behind = following;
    }
}

GenomeTree::GenomeTree(int32_t length) { root = new GenomeNode(SOURCE, 0, length); }

GenomeTree::~GenomeTree() {
    std::vector<GenomeNode *> pending;
    if (root)
        pending.push_back(root);
    while (!pending.empty()) {
        GenomeNode *node = pending.back();
        pending.pop_back();
        if (node->left_child)
            pending.push_back(node->left_child);
        if (node->right_child)
            pending.push_back(node->right_child);
        delete node;
    }
}

// Records are taken in chain order, since each position refers to the sequence as the earlier
// insertions left it. Splits belong before updateGenomeTree, because their arithmetic counts no
// converted sites.
void GenomeTree::buildGenomeTree(Insertion *from, int32_t length, bool record) {
    if (!from)
        return;
    if (!root)
        root = new GenomeNode(SOURCE, 0, length);
    for (Insertion *insertion = from->next; insertion; insertion = insertion->next) {
        GenomeNode *node = findNodeByPos(root, insertion, 0, 0);
        insertGapsIntoSequenceNode(node, insertion, record);
        // The split reuses the node object, so its parent link still holds; only ancestors that
        // have it on their left gain gap sites.
        for (GenomeNode *child = node, *parent = node->parent; parent; child = parent, parent = parent->parent)
            if (parent->left_child == child)
                parent->cumulative_gaps_left += insertion->length;
    }
}

GenomeNode *GenomeTree::findNodeByPos(GenomeNode *node, Insertion *insertion, int32_t gaps_before,
                                      int32_t converted_before) {
    while (node) {
        // First column of the node: the source, converted and gap sites before it, whether in its
        // left subtree or left of its whole subtree.
        int32_t start = converted_before + node->pos + node->cumulative_converted_left + gaps_before +
                        node->cumulative_gaps_left;
        if (insertion->position < start) {
            node = node->left_child;
            continue;
        }
        int32_t end = start + node->length;
        // An appended insertion lies one past the last column, which no half-open range contains;
        // hence the extra test.
        if (insertion->position < end || (insertion->is_append && insertion->position == end)) {
            node->gaps_before = gaps_before;
            node->converted_before = converted_before;
            return node;
        }
        gaps_before += node->cumulative_gaps_left + (node->type == GAP ? node->length : 0);
        converted_before += node->cumulative_converted_left + (node->type == CONVERTED_GAP ? node->length : 0);
        node = node->right_child;
    }
    outError("Opps! Insertion occurs at an invalid position. There is something wrong!");
    return nullptr;
}

// With length 10 and 3 sites inserted at 4, the node becomes the gap at pos 4, its left child
// holds source sites 0 to 3 and its right child the 6 sites from pos 4. The node must come
// straight from findNodeByPos, which sets its gaps_before.
void GenomeTree::insertGapsIntoSequenceNode(GenomeNode *node, Insertion *insertion, bool record) {
    GenomeNode *left = new GenomeNode(node->type, node->pos,
                                      insertion->position - node->pos - node->gaps_before - node->cumulative_gaps_left);
    left->cumulative_gaps_left = node->cumulative_gaps_left;
    // A gap covers no source sites, so both halves of a split gap share one pos.
    GenomeNode *right = new GenomeNode(node->type, node->type == GAP ? left->pos : left->pos + left->length,
                                       node->length - left->length);
    GenomeNode *old_left = node->left_child, *old_right = node->right_child;
    Insertion *old_insertion = node->insertion;
    bool had_children = old_left || old_right;

    node->type = GAP;
    node->pos = right->pos;
    node->length = insertion->length;
    node->cumulative_gaps_left = left->cumulative_gaps_left + (left->type == GAP ? left->length : 0);
    node->cumulative_converted_left = 0;
    node->insertion = nullptr;
    if (record) {
        node->insertion = insertion;
        insertion->genome_nodes.push_back(node);
    }
    node->left_child = left;
    node->right_child = right;
    left->parent = node;
    right->parent = node;

    if (had_children) {
        // the position fell inside an earlier gap: both halves keep that gap's subtrees
        left->left_child = old_left;
        if (old_left)
            old_left->parent = left;
        // The zero-length source nodes give each half of the split gap two children and add no
        // columns.
        left->right_child = new GenomeNode(SOURCE, node->pos, 0);
        left->right_child->parent = left;
        right->left_child = new GenomeNode(SOURCE, right->pos, 0);
        right->left_child->parent = right;
        right->right_child = old_right;
        if (old_right)
            old_right->parent = right;
        // The old event's list names this node, which now stands for the new event. Without the
        // swap, updateGenomeTree would convert the wrong gap and miss both halves.
        if (record && old_insertion) {
            for (GenomeNode *&listed : old_insertion->genome_nodes)
                if (listed == node)
                    listed = left;
            old_insertion->genome_nodes.push_back(right);
            left->insertion = old_insertion;
            right->insertion = old_insertion;
        }
    }
}

// Needs a tree built with record set, as the gaps are found through genome_nodes. `to` has to lie
// behind `from`, or the walk runs to the end of the chain; a gap can be converted only once.
void GenomeTree::updateGenomeTree(Insertion *from, Insertion *to) {
    if (!from)
        return;
    for (Insertion *insertion = from->next; insertion; insertion = insertion->next) {
        for (GenomeNode *node : insertion->genome_nodes) {
            ASSERT(node->type == GAP);
            convertGapsIntoNormal(node);
        }
        if (insertion == to)
            break;
    }
}

// Moves the sites from the gap count to the converted count of ancestors that have them on their
// left. The sum is unchanged, so columns stay put while old positions behind the gap grow: 6
// source sites behind a 3-site gap at 4 move from old position 4 to 7 and stay at column 7.
void GenomeTree::convertGapsIntoNormal(GenomeNode *node) {
    node->type = CONVERTED_GAP;
    for (GenomeNode *child = node, *parent = node->parent; parent; child = parent, parent = parent->parent)
        if (parent->left_child == child) {
            parent->cumulative_gaps_left -= node->length;
            parent->cumulative_converted_left += node->length;
        }
}

template <class Visit> void GenomeTree::forEachSourceSegment(Visit visit) {
    if (!root)
        return;
    root->gaps_before = 0;
    root->converted_before = 0;
    // Parents come before children because the before-counts are passed down afresh on each
    // traversal. Segments arrive level by level, not in column order, so visitors must write by
    // position.
    std::deque<GenomeNode *> queue{root};
    while (!queue.empty()) {
        GenomeNode *node = queue.front();
        queue.pop_front();
        if (node->type != GAP && node->length > 0) {
            int32_t pos_ori = node->converted_before + node->pos + node->cumulative_converted_left;
            visit(node, pos_ori, pos_ori + node->gaps_before + node->cumulative_gaps_left);
        }
        if (GenomeNode *left = node->left_child) {
            left->gaps_before = node->gaps_before;
            left->converted_before = node->converted_before;
            queue.push_back(left);
        }
        if (GenomeNode *right = node->right_child) {
            right->gaps_before = node->gaps_before + node->cumulative_gaps_left + (node->type == GAP ? node->length : 0);
            right->converted_before = node->converted_before + node->cumulative_converted_left +
                                      (node->type == CONVERTED_GAP ? node->length : 0);
            queue.push_back(right);
        }
    }
}

std::vector<uint16_t> GenomeTree::exportNewGenome(const std::vector<uint16_t> &ori_seq, int32_t new_length,
                                                  uint16_t fill_state) {
    std::vector<uint16_t> new_seq(new_length, fill_state);
    forEachSourceSegment([&](GenomeNode *node, int32_t pos_ori, int32_t pos_new) {
        ASSERT(pos_ori + node->length <= static_cast<int32_t>(ori_seq.size()));
        ASSERT(pos_new + node->length <= static_cast<int32_t>(new_seq.size()));
        std::copy(ori_seq.begin() + pos_ori, ori_seq.begin() + pos_ori + node->length, new_seq.begin() + pos_new);
    });
    return new_seq;
}

// Gap columns keep what the caller put in output. With any num_sites_per_state other than 1, three
// characters are written per state, so the mapped texts need at least three.
void GenomeTree::exportReadableCharacters(const std::vector<uint16_t> &ori_seq, int num_sites_per_state,
                                          const std::vector<std::string> &state_mapping, std::string &output) {
    forEachSourceSegment([&](GenomeNode *node, int32_t pos_ori, int32_t pos_new) {
        ASSERT(pos_ori + node->length <= static_cast<int32_t>(ori_seq.size()));
        ASSERT((num_sites_per_state == 1 ? (pos_new + node->length) : ((pos_new + node->length) * num_sites_per_state)) <=
               static_cast<int32_t>(output.length()));
        for (int32_t i = 0; i < node->length; i++) {
            const std::string &text = state_mapping[ori_seq[pos_ori + i]];
            if (num_sites_per_state == 1)
                output[pos_new + i] = text[0];
            else
                for (int k = 0; k < 3; k++)
                    output[static_cast<size_t>(pos_new + i) * num_sites_per_state + k] = text[k];
        }
    });
}

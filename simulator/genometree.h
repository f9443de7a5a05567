// The bookkeeping that keeps every sequence of an indel simulation aligned. Each insertion
// event is a record in a chain; a genome tree is a segment tree over the columns of the
// newest genome that tells, for a sequence that was finished when a given record was the
// latest, which columns are its own and which are gaps for later insertions.
#ifndef MORVANE_SIMULATOR_GENOMETREE_H
#define MORVANE_SIMULATOR_GENOMETREE_H

#include <cstdint>
#include <string>
#include <vector>

class Node;
class GenomeNode;

// One insertion event: `length` new sites at `position` of the sequence as it was then.
class Insertion {
public:
    Insertion() {}
    Insertion(int32_t position, int32_t length, bool is_append) : position(position), length(length), is_append(is_append) {}
    // Destroys the records behind this one as well.
    ~Insertion();

    int32_t position = 0;
    int32_t length = 0;
    bool is_append = false;
    Insertion *next = nullptr;
    // gap nodes of the current genome tree that stand for this event (recording on only)
    std::vector<GenomeNode *> genome_nodes;
    // leaves finished while this record was the latest
    std::vector<Node *> phylo_nodes;
};

enum GenomeNodeType { GAP = 0, SOURCE = 1, CONVERTED_GAP = 2 };

// One segment of the new genome; the columns are the in-order sequence of the tree.
class GenomeNode {
public:
    GenomeNode() {}
    GenomeNode(GenomeNodeType type, int32_t pos, int32_t length) : type(type), pos(pos), length(length) {}

    GenomeNodeType type = SOURCE;
    int32_t pos = 0;
    int32_t length = 0;
    int32_t cumulative_gaps_left = 0;
    int32_t gaps_before = 0;
    int32_t cumulative_converted_left = 0;
    int32_t converted_before = 0;
    Insertion *insertion = nullptr;
    GenomeNode *parent = nullptr;
    GenomeNode *left_child = nullptr;
    GenomeNode *right_child = nullptr;
};

class GenomeTree {
public:
    GenomeTree() {}
    // One source segment of the given length: a genome without later insertions.
    explicit GenomeTree(int32_t length);
    ~GenomeTree();
    GenomeTree(const GenomeTree &) = delete;
    GenomeTree &operator=(const GenomeTree &) = delete;

    // Adds a gap segment for every record after `from`; length is the sequence length when
    // `from` was the latest. With record, gap nodes are listed in their records.
    void buildGenomeTree(Insertion *from, int32_t length, bool record);
    GenomeNode *findNodeByPos(GenomeNode *node, Insertion *insertion, int32_t gaps_before, int32_t converted_before);
    void insertGapsIntoSequenceNode(GenomeNode *node, Insertion *insertion, bool record);
    // Marks the insertions after `from` up to and including `to` as present in the sequence
    // to export.
    void updateGenomeTree(Insertion *from, Insertion *to);
    void convertGapsIntoNormal(GenomeNode *node);
    // The sequence with a fill state in every gap column; new_length columns.
    std::vector<uint16_t> exportNewGenome(const std::vector<uint16_t> &ori_seq, int32_t new_length,
                                          uint16_t fill_state);
    // The same placement written as characters into output (already of the output length).
    void exportReadableCharacters(const std::vector<uint16_t> &ori_seq, int num_sites_per_state,
                                  const std::vector<std::string> &state_mapping, std::string &output);

    GenomeNode *root = nullptr;

private:
    // Calls visit(node, pos_ori, pos_new) for every non-gap segment of positive length.
    template <class Visit> void forEachSourceSegment(Visit visit);
};

#endif

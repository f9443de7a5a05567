// The records of the library's tree: 32-bit side indexes, nodes (leaves and internal nodes
// with three sides) kept in one vector, per-node branch-support data and the work items of
// the tree's searches.
#ifndef MORVANE_VERRIN_TREE_PHYLONODE_H
#define MORVANE_VERRIN_TREE_PHYLONODE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "verrin/alignment/seqregions.h"

namespace verrin {

enum MiniIndex : uint32_t { TOP = 0, LEFT = 1, RIGHT = 2, UNDEFINED = 3 };

// One side of one node: the node's position in the tree's vector (30 bits) and the side.
class Index {
public:
    Index() = default;
    Index(NumSeqsType vector_index, MiniIndex mini_index) : value_((vector_index & VECTOR_MASK) | (mini_index << 30)) {}

    NumSeqsType getVectorIndex() const { return value_ & VECTOR_MASK; }
    MiniIndex getMiniIndex() const { return static_cast<MiniIndex>(value_ >> 30); }
    void setVectorIndex(NumSeqsType vector_index) { value_ = (value_ & ~VECTOR_MASK) | (vector_index & VECTOR_MASK); }
    void setMiniIndex(MiniIndex mini_index) { value_ = (value_ & VECTOR_MASK) | (mini_index << 30); }

    bool operator==(const Index &other) const { return value_ == other.value_; }
    bool operator!=(const Index &other) const { return value_ != other.value_; }

private:
    static constexpr uint32_t VECTOR_MASK = (1u << 30) - 1;
    uint32_t value_ = static_cast<uint32_t>(UNDEFINED) << 30;
};

std::ostream &operator<<(std::ostream &out, const Index &index);

struct OtherLh {
    std::unique_ptr<SeqRegions> total_lh;
    std::unique_ptr<SeqRegions> mid_branch_lh;
};

struct InternalNode {
    // TOP: the lower list of the subtree; LEFT, RIGHT: the upper list of that child.
    std::unique_ptr<SeqRegions> partial_lh3_[3];
    Index neighbor_index3_[3];
    NumSeqsType node_lh_index_ = 0;
};

struct LeafNode {
    std::vector<NumSeqsType> less_info_seqs_;
    NumSeqsType seq_name_index_ = 0;
    Index neighbor_index_;
    std::unique_ptr<SeqRegions> partial_lh_;

    LeafNode() = default;
    explicit LeafNode(NumSeqsType seq_name_index) : seq_name_index_(seq_name_index) {}
};

class PhyloNode {
public:
    // A new internal node.
    PhyloNode();
    // A new leaf for the sample with that name index.
    explicit PhyloNode(LeafNode &&leaf);
    explicit PhyloNode(InternalNode &&internal);
    PhyloNode(PhyloNode &&) noexcept = default;
    PhyloNode &operator=(PhyloNode &&) noexcept = default;

    OtherLh &getOtherLh() { return other_lh_; }
    std::unique_ptr<SeqRegions> &getTotalLh() { return other_lh_.total_lh; }
    void setTotalLh(std::unique_ptr<SeqRegions> &&total_lh) { other_lh_.total_lh = std::move(total_lh); }
    std::unique_ptr<SeqRegions> &getMidBranchLh() { return other_lh_.mid_branch_lh; }
    void setMidBranchLh(std::unique_ptr<SeqRegions> &&lh) { other_lh_.mid_branch_lh = std::move(lh); }

    bool isInternal() const { return is_internal_; }
    bool isOutdated() const { return outdated_; }
    void setOutdated(bool outdated) { outdated_ = outdated; }
    uint8_t getSPRCount() const { return spr_count_; }
    void setSPRCount(uint8_t count) { spr_count_ = count; }
    double getUpperLength() const { return length_; }
    void setUpperLength(double length) { length_ = static_cast<float>(length); }

    double getCorrespondingLength(MiniIndex mini_index, const std::vector<PhyloNode> &nodes) const;
    void setCorrespondingLength(MiniIndex mini_index, std::vector<PhyloNode> &nodes, double length);

    // Inline: every search step reads a node's sides and lists through these.
    Index getNeighborIndex(MiniIndex mini_index) const {
        return is_internal_ ? internal().neighbor_index3_[mini_index] : leaf().neighbor_index_;
    }
    void setNeighborIndex(MiniIndex mini_index, Index neighbor_index) {
        if (is_internal_)
            internal().neighbor_index3_[mini_index] = neighbor_index;
        else
            leaf().neighbor_index_ = neighbor_index;
    }
    std::unique_ptr<SeqRegions> &getPartialLh(MiniIndex mini_index) {
        return is_internal_ ? internal().partial_lh3_[mini_index] : leaf().partial_lh_;
    }
    const std::unique_ptr<SeqRegions> &getPartialLh(MiniIndex mini_index) const {
        return is_internal_ ? internal().partial_lh3_[mini_index] : leaf().partial_lh_;
    }
    void setPartialLh(MiniIndex mini_index, std::unique_ptr<SeqRegions> &&partial_lh) {
        getPartialLh(mini_index) = std::move(partial_lh);
    }

    std::variant<InternalNode, LeafNode> &getNode() { return data_; }
    void setNode(LeafNode &&leaf);
    void setNode(InternalNode &&internal);

    std::vector<NumSeqsType> &getLessInfoSeqs();
    void addLessInfoSeqs(NumSeqsType seq_name_index);
    NumSeqsType getSeqNameIndex() const;
    void setSeqNameIndex(NumSeqsType seq_name_index);
    NumSeqsType getNodelhIndex() const;
    void setNodeLhIndex(NumSeqsType node_lh_index);

    // The node's total list: at the root its lower list weighted by the root frequencies,
    // elsewhere the merge of the neighbour's upper list with its own lower list.
    template <StateType num_states>
    void computeTotalLhAtNode(std::unique_ptr<SeqRegions> &total_lh, PhyloNode &neighbor, const Alignment *aln,
                              const ModelBase *model, RealNumType threshold_prob, bool is_root,
                              RealNumType blength = -1);

    // The Newick text of a leaf (with its less-informative samples as a clade); empty for
    // an internal node.
    std::string exportString(bool binary, const StrVector &seq_names, bool print_internal_id,
                             bool show_branch_supports, bool annotate_minor_samples,
                             const std::string &annotation = "") const;

private:
    InternalNode &internal() { return std::get<InternalNode>(data_); }
    const InternalNode &internal() const { return std::get<InternalNode>(data_); }
    LeafNode &leaf() { return std::get<LeafNode>(data_); }
    const LeafNode &leaf() const { return std::get<LeafNode>(data_); }

    // Held in the node itself: a search reads a node's cached lists right after its record,
    // and a separate block would be one more dependent miss per node in a large tree.
    OtherLh other_lh_;
    bool is_internal_;
    bool outdated_ = true;
    uint8_t spr_count_ = 0;
    float length_ = 0;
    std::variant<InternalNode, LeafNode> data_;
};

class NodeLh {
public:
    double getLhDiff2() const { return lh_diff2_; }
    void setLhDiff2(double value) { lh_diff2_ = value; }
    double getLhDiff3() const { return lh_diff3_; }
    void setLhDiff3(double value) { lh_diff3_ = value; }
    double get_aLRT_SH() const { return aLRT_SH_; }
    void set_aLRT_SH(double value) { aLRT_SH_ = value; }
    double getLhContribution() const { return lh_contribution_; }
    void setLhContribution(double value) { lh_contribution_ = value; }
    // The negated larger of the two differences (on a tie the third).
    double getHalf_aLRT() const { return lh_diff3_ < lh_diff2_ ? -lh_diff2_ : -lh_diff3_; }

private:
    double lh_diff2_ = 0;
    double lh_diff3_ = 0;
    double aLRT_SH_ = 0;
    double lh_contribution_ = 0;
};

class TraversingNode {
public:
    TraversingNode() = default;
    TraversingNode(Index index, short failure_count, double lh_diff)
        : index_(index), failure_count_(failure_count), lh_diff_(lh_diff) {}

    Index getIndex() const { return index_; }
    short getFailureCount() const { return failure_count_; }
    void setFailureCount(short failure_count) { failure_count_ = failure_count; }
    void increaseFailureCount() { ++failure_count_; }
    double getLhDiff() const { return lh_diff_; }

private:
    Index index_;
    short failure_count_ = 0;
    double lh_diff_ = 0;
};

class UpdatingNode : public TraversingNode {
public:
    UpdatingNode() = default;
    // Owns its incoming list.
    UpdatingNode(Index index, std::unique_ptr<SeqRegions> &&incoming_regions, double branch_length, bool need_update,
                 double lh_diff, short failure_count)
        : TraversingNode(index, failure_count, lh_diff), incoming_regions_(std::move(incoming_regions)),
          branch_length_(branch_length), need_update_(need_update) {}
    // Borrows the list held elsewhere.
    UpdatingNode(Index index, std::unique_ptr<SeqRegions> *incoming_regions_ref, double branch_length,
                 bool need_update, double lh_diff, short failure_count)
        : TraversingNode(index, failure_count, lh_diff), incoming_regions_ref_(incoming_regions_ref),
          branch_length_(branch_length), need_update_(need_update) {}

    std::unique_ptr<SeqRegions> &getIncomingRegions() {
        return incoming_regions_ || !incoming_regions_ref_ ? incoming_regions_ : *incoming_regions_ref_;
    }
    double getBranchLength() const { return branch_length_; }
    bool needUpdate() const { return need_update_; }
    void setUpdate(bool need_update) { need_update_ = need_update; }

private:
    std::unique_ptr<SeqRegions> incoming_regions_;
    std::unique_ptr<SeqRegions> *incoming_regions_ref_ = nullptr;
    double branch_length_ = 0;
    bool need_update_ = false;
};

} // namespace verrin

#endif

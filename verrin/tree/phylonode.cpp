/*
 * Implements the parts of a tree node that depend on whether it is a leaf or an internal node. The
 * flag is_internal_ and the alternative held in data_ must agree: the accessors assert on the flag
 * and then read the variant with std::get, which throws on a mismatch even where asserts are
 * compiled out. A branch length is stored once, in the node at its lower end, so reading it from
 * the upper end goes through the vector of nodes. The total list joins a node's lower list with
 * its neighbour's upper list, and a leaf can also write itself as Newick text.
 */
#include "verrin/tree/phylonode.h"

#include <cassert>

#include "verrin/alignment/alignment.h"

namespace verrin {

std::ostream &operator<<(std::ostream &out, const Index &index) {
    out << index.getVectorIndex() << " " << static_cast<unsigned>(index.getMiniIndex());
    return out;
}

PhyloNode::PhyloNode() : is_internal_(true), data_(InternalNode()) {}

PhyloNode::PhyloNode(LeafNode &&leaf)
    : is_internal_(false), data_(std::move(leaf)) {}

PhyloNode::PhyloNode(InternalNode &&internal)
    : is_internal_(true), data_(std::move(internal)) {}

// For a leaf, or the TOP side, the branch is the node's own. For LEFT or RIGHT it belongs to the
// child on that side, so the child's length_ is read; that neighbour index must already be set.
double PhyloNode::getCorrespondingLength(MiniIndex mini_index, const std::vector<PhyloNode> &nodes) const {
    if (!is_internal_ || mini_index == TOP) return length_;
    return nodes[internal().neighbor_index3_[mini_index].getVectorIndex()].length_;
}

void PhyloNode::setCorrespondingLength(MiniIndex mini_index, std::vector<PhyloNode> &nodes, double length) {
    if (!is_internal_ || mini_index == TOP)
        length_ = static_cast<float>(length);
    else
        nodes[internal().neighbor_index3_[mini_index].getVectorIndex()].length_ = static_cast<float>(length);
}

// Replaces the contents but not the kind: is_internal_ stays as it is, so a leaf can only take
// leaf data. The old lists and neighbour indexes go with the old data.
void PhyloNode::setNode(LeafNode &&leaf_node) {
    assert(!is_internal_ && "Wrong data type! data should be a leaf node");
    leaf() = std::move(leaf_node);
}

void PhyloNode::setNode(InternalNode &&internal_node) {
    assert(is_internal_ && "Wrong data type! data should be an internal node");
    internal() = std::move(internal_node);
}

std::vector<NumSeqsType> &PhyloNode::getLessInfoSeqs() {
    assert(!is_internal_);
    return leaf().less_info_seqs_;
}

void PhyloNode::addLessInfoSeqs(NumSeqsType seq_name_index) {
    assert(!is_internal_);
    leaf().less_info_seqs_.push_back(seq_name_index);
}

NumSeqsType PhyloNode::getSeqNameIndex() const {
    assert(!is_internal_);
    return leaf().seq_name_index_;
}

void PhyloNode::setSeqNameIndex(NumSeqsType seq_name_index) {
    assert(!is_internal_);
    leaf().seq_name_index_ = seq_name_index;
}

NumSeqsType PhyloNode::getNodelhIndex() const {
    assert(isInternal());
    return internal().node_lh_index_;
}

void PhyloNode::setNodeLhIndex(NumSeqsType node_lh_index) {
    assert(isInternal());
    internal().node_lh_index_ = node_lh_index;
}

template <StateType num_states>
void PhyloNode::computeTotalLhAtNode(std::unique_ptr<SeqRegions> &total_lh, PhyloNode &neighbor, const Alignment *aln,
                                     const ModelBase *model, RealNumType threshold_prob, bool is_root,
                                     RealNumType blength) {
    assert(aln);
    assert(model);
    const std::unique_ptr<SeqRegions> &lower = getPartialLh(TOP);
    if (is_root) {
        lower->computeTotalLhAtRoot<num_states>(total_lh, model, blength);
        return;
    }
    // The neighbour holds one upper list per child side. The side stored in this node's TOP index
    // picks the one that looks down at this node, so the links must be set before this call.
    const MiniIndex side = getNeighborIndex(TOP).getMiniIndex();
    const std::unique_ptr<SeqRegions> &upper = neighbor.getPartialLh(side);
    upper->mergeUpperLower<num_states>(total_lh, getUpperLength(), *lower, blength, aln, model, threshold_prob);
}

template void PhyloNode::computeTotalLhAtNode<4>(std::unique_ptr<SeqRegions> &, PhyloNode &, const Alignment *,
                                                 const ModelBase *, RealNumType, bool, RealNumType);
template void PhyloNode::computeTotalLhAtNode<20>(std::unique_ptr<SeqRegions> &, PhyloNode &, const Alignment *,
                                                  const ModelBase *, RealNumType, bool, RealNumType);

// For leaf A with minor samples B and C, the binary form nests them as ((A:0,B:0):0,C:0) and the
// other form gives (A:0,B:0,C:0). The leaf's own length follows the closing bracket, as the whole
// clade hangs on that branch.
std::string PhyloNode::exportString(bool binary, const StrVector &seq_names, bool print_internal_id,
                                    bool show_branch_supports, bool annotate_minor_samples,
                                    const std::string &annotation) const {
    if (is_internal_) return "";
    const LeafNode &data = leaf();
    const std::string name = seq_names[data.seq_name_index_];
    // Zero and negative lengths both mean no distance here, so a stored -1 is written as 0.
    const std::string length = length_ <= 0 ? "0" : convertDoubleToString(length_, 12);
    if (data.less_info_seqs_.empty()) return name + ":" + length + annotation;
    const std::string support = show_branch_supports ? "0" : "";
    const std::string minor_annotation = annotate_minor_samples ? annotation : "";
    const std::string clade =
        print_internal_id ? name + "_MinorSeqsClade" + (show_branch_supports ? "/" : "") : "";
    const std::vector<NumSeqsType> &minors = data.less_info_seqs_;
    std::string text;
    if (binary) {
        // One bracket is opened per minor sample, and each sample closes one, which keeps the
        // brackets balanced.
        text = std::string(minors.size(), '(') + name + ":0" + minor_annotation + "," + seq_names[minors[0]] + ":0" +
               minor_annotation + ")";
        for (size_t k = 1; k < minors.size(); ++k)
            text += support + ":0," + seq_names[minors[k]] + ":0" + minor_annotation + ")";
    } else {
        text = "(" + name + ":0" + minor_annotation;
        for (NumSeqsType minor : minors) text += "," + seq_names[minor] + ":0" + minor_annotation;
        text += ")";
    }
    return text + clade + support + ":" + length + annotation;
}

} // namespace verrin

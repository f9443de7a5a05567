// The texts that leave the library: Newick, NEXUS with SPRTA and support annotations, and the
// SPRTA table; with them the numbering of internal nodes, the descendant counts and the
// folding of zero-length sister leaves, which only the output needs.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <utility>

#include "verrin/tree/tree.h"

namespace verrin {

namespace {

// Turns the tree into Newick, NEXUS and table text and maintains the per-node values that these
// texts quote. Both tree formats run through exportNodeString, which walks the clades and leaves
// the text of each node to exportNodeSuffix. Names of internal nodes come from internal_names, so
// genIntNames has to run before they are printed. Folding through collapseAllZeroLeave changes
// links and may move the root, but erases no node, so tables indexed by node position stay
// aligned. computeRootSupports and transferAnnotations adjust such tables for a change of root.
std::string five_digits(double value) { return convertDoubleToString(value, 5); }

// Zero and negative lengths both print as "0"; positive ones are converted with 12 as the
// precision argument.
std::string length_text(double length) { return length <= 0 ? "0" : convertDoubleToString(length, 12); }

} // namespace

// Checks the arguments and passes on to the overload whose first parameter is a bool. A request
// for supports that were not computed is dropped here without an error, whereas exportNodeSuffix
// throws if such a request reaches it.
std::string Tree::exportNewick(TreeType tree_type, bool print_internal_id, bool show_branch_supports) {
    assert(aln);
    assert(model);
    show_branch_supports = show_branch_supports && aLRT_SH_computed;
    if (tree_type != BIN_TREE && tree_type != MUL_TREE)
        throw std::invalid_argument("Unknown tree type. Please use BIN_TREE or MUL_TREE");
    return exportNewick(tree_type == BIN_TREE, print_internal_id, show_branch_supports);
}

std::string Tree::exportNexus(TreeType tree_type, bool show_branch_supports) {
    assert(aln);
    assert(model);
    show_branch_supports = show_branch_supports && aLRT_SH_computed;
    if (tree_type != BIN_TREE && tree_type != MUL_TREE)
        throw std::invalid_argument("Unknown tree type. Please use BIN_TREE or MUL_TREE");
    return exportNexus(tree_type == BIN_TREE, show_branch_supports);
}

// A tree of at most two nodes has no text, except a lone leaf that carries folded samples
// (all samples identical): it is printed as their clade.
static bool hasText(std::vector<PhyloNode> &nodes, NumSeqsType root) {
    if (nodes.empty()) return false;
    PhyloNode &root_node = nodes[root];
    if (!root_node.isInternal()) return !root_node.getLessInfoSeqs().empty();
    return nodes.size() > 2;
}

std::string Tree::exportNewick(bool bifurcating, bool print_internal_id, bool show_branch_supports) {
    assert(annotations.size() == nodes.size());
    if (!hasText(nodes, root_vector_index)) return "";
    // With sprta_other_places set, the internal ids are printed even if the caller did not ask for
    // them, since alternative placements refer to internal nodes by these ids.
    if (print_internal_id || params->sprta_other_places) {
        genIntNames();
        print_internal_id = true;
    }
    return exportNodeString(true, bifurcating, root_vector_index, print_internal_id, show_branch_supports) + ";";
}

std::string Tree::exportNexus(bool bifurcating, bool show_branch_supports) {
    assert(annotations.size() == nodes.size());
    if (!hasText(nodes, root_vector_index)) return "";
    genIntNames();
    // ntax counts the labels written, so that the block stays valid when the tree does not
    // hold every sequence yet.
    std::string labels;
    size_t num_labels = 0;
    std::vector<NumSeqsType> stack{root_vector_index};
    while (!stack.empty()) {
        PhyloNode &node = nodes[stack.back()];
        stack.pop_back();
        if (node.isInternal()) {
            // RIGHT is pushed first so that LEFT is popped first. The labels are therefore listed
            // LEFT before RIGHT, the reverse of the order in the tree text.
            stack.push_back(node.getNeighborIndex(RIGHT).getVectorIndex());
            stack.push_back(node.getNeighborIndex(LEFT).getVectorIndex());
            continue;
        }
        labels += "\t" + seq_names[node.getSeqNameIndex()] + "\n";
        for (NumSeqsType minor : node.getLessInfoSeqs()) labels += "\t" + seq_names[minor] + "\n";
        // A leaf with three folded samples has just written four labels and adds four to the
        // count.
        num_labels += 1 + node.getLessInfoSeqs().size();
    }
    std::string text = "#NEXUS\nbegin taxa;\n\tdimensions ntax=" + convertPosTypeToString(num_labels) +
                       ";\n\ttaxlabels\n" + labels;
    text += ";\nend;\nbegin trees;\n\ttree TREE1 = [&R] " +
            exportNodeString(false, bifurcating, root_vector_index, true, show_branch_supports) + ";\nend;\n";
    return text;
}

std::string Tree::exportNodeString(bool is_newick_format, bool bifurcating, NumSeqsType node_vec_index,
                                   bool print_internal_id, bool show_branch_supports) {
    // Deep trees (samples placed in a chain) would overflow the call stack, so the clades
    // are opened and closed from an explicit stack: stage 0 opens a clade and writes the
    // RIGHT child, stage 1 the LEFT child, stage 2 closes it.
    struct Frame {
        NumSeqsType node;
        int stage;
    };
    // For a root with leaf A on the LEFT and leaf B on the RIGHT, the text grows as an opening
    // bracket, B, a comma, A and finally the root's suffix, which starts with the closing bracket.
    std::string text;
    std::vector<Frame> stack{{node_vec_index, 0}};
    while (!stack.empty()) {
        const NumSeqsType index = stack.back().node;
        const PhyloNode &node = nodes[index];
        if (!node.isInternal() || stack.back().stage == 2) {
            stack.pop_back();
            text += exportNodeSuffix(is_newick_format, bifurcating, index, print_internal_id, show_branch_supports);
            continue;
        }
        const bool first = stack.back().stage == 0;
        text += first ? "(" : ",";
        // The stage must move on before the push: push_back can reallocate the vector, and
        // afterwards back() is the child's frame.
        ++stack.back().stage;
        stack.push_back({node.getNeighborIndex(first ? RIGHT : LEFT).getVectorIndex(), 0});
    }
    return text;
}

// Builds the text that completes a node. For a leaf this is its whole entry, written by
// exportString; for an internal node it is the closing bracket, the label, the length and the
// annotation block. The block is filled for NEXUS only and stays empty when there is nothing to
// report.
std::string Tree::exportNodeSuffix(bool is_newick_format, bool bifurcating, NumSeqsType node_vec_index,
                                   bool print_internal_id, bool show_branch_supports) {
    PhyloNode &node = nodes[node_vec_index];
    std::string support;
    if (show_branch_supports && node.isInternal()) {
        if (!aLRT_SH_computed) throw std::logic_error("Branch supports is not available. Please compute them first!");
        // Nodes added after the supports were computed (samples put back for output) have no
        // record and print no support.
        const NumSeqsType k = node.getNodelhIndex();
        if (k != 0) support = convertDoubleToString(node_lhs[k].get_aLRT_SH());
    }

    std::string block;
    if (!is_newick_format) {
        std::vector<std::string> items;
        if (params->compute_sprta) {
            if (node_vec_index < root_supports.size() && root_supports[node_vec_index] > 0)
                items.push_back("rootSupport=" + five_digits(root_supports[node_vec_index]));
            // A node beyond the end of the score table gets -1, which fails the score >= 0 test
            // below and so prints nothing. The score is also held back on a branch no longer than
            // zero_blength_thresh, unless sprta_zero_branch is set.
            const double score = node_vec_index < sprta_scores.size() ? sprta_scores[node_vec_index] : -1;
            if ((node.getUpperLength() > params->zero_blength_thresh || params->sprta_zero_branch) && score >= 0) {
                items.push_back("sprta=" + five_digits(score));
                if (params->sprta_other_places) {
                    std::string places = "alternativePlacements={";
                    if (node_vec_index < sprta_alt_branches.size()) {
                        const std::vector<AltBranch> &alternatives = sprta_alt_branches[node_vec_index];
                        for (size_t k = 0; k < alternatives.size(); ++k)
                            places += (k ? "," : "") + exportStringAltBranch(alternatives[k]);
                    }
                    items.push_back(places + "}");
                }
            }
        }
        if (!support.empty()) items.push_back("sh_alrt=" + support);
        if (!annotations[node_vec_index].empty()) {
            // Works on a copy, so the stored annotation keeps its own keys. The renaming separates
            // values that came with the annotation from those computed here: "sprta=0.9" is
            // written as "input_sprta=0.9" and cannot be confused with a new sprta entry in the
            // same block.
            std::string input = annotations[node_vec_index];
            replaceSubStr(input, "sprta=", "input_sprta=");
            replaceSubStr(input, "alternativePlacements=", "input_alternativePlacements=");
            replaceSubStr(input, "rootSupport=", "input_rootSupport=");
            items.push_back(input);
        }
        if (!items.empty()) {
            block = "[&";
            for (size_t k = 0; k < items.size(); ++k) block += (k ? "," : "") + items[k];
            block += "]";
        }
    }

    if (!node.isInternal())
        return node.exportString(bifurcating, seq_names, print_internal_id, show_branch_supports,
                                 params->sprta_less_info_seqs, block);
    std::string label = print_internal_id ? "in" + convertPosTypeToString(internal_names[node_vec_index]) : "";
    // Newick has no block here, so the support goes into the label, after a slash if an id
    // precedes it. Node 12 without a support record gives "in12/". NEXUS carries the same value as
    // sh_alrt in the block instead.
    if (show_branch_supports && is_newick_format) {
        if (print_internal_id) label += "/";
        label += support;
    }
    return ")" + label + ":" + length_text(node.getUpperLength()) + block;
}

// For an internal node the number is read from internal_names without a range check, so
// genIntNames must have covered this position. A leaf needs only its sequence name.
std::string Tree::nodeName(NumSeqsType node_vec_index) const {
    const PhyloNode &node = nodes[node_vec_index];
    if (node.isInternal()) return "in" + convertPosTypeToString(internal_names[node_vec_index]);
    return seq_names[node.getSeqNameIndex()];
}

std::string Tree::exportStringAltBranch(const AltBranch &alt_branch) {
    assert(internal_names.size());
    return nodeName(alt_branch.branch_index.getVectorIndex()) + ":" + five_digits(alt_branch.lh);
}

std::string Tree::exportTSV() {
    if (!(params->compute_sprta && !sprta_scores.empty() && params->sprta_other_places))
        throw std::logic_error("To export a TSV file, SPRTA must be computed ('--sprta') and network output must be "
                               "selected ('--output-network')!");
    // Internal nodes are named as in the NEXUS text; numbers left from before a change of
    // the node count would name the wrong nodes.
    if (internal_names.size() != nodes.size()) genIntNames();
    computeNumDescendantsTree();
    // Turns the alternative placements around. sprta_alt_branches[i] lists the places where node i
    // could also go; the support list of a place collects the nodes that name it. If node 7 lists
    // node 3 with 0.2, then entry 3 receives 0.2 together with the index of node 7.
    sprta_support_list.assign(sprta_alt_branches.size(), {});
    for (NumSeqsType i = 0; i < sprta_alt_branches.size(); ++i)
        for (const AltBranch &alternative : sprta_alt_branches[i])
            sprta_support_list[alternative.branch_index.getVectorIndex()].emplace_back(alternative.lh, Index(i, TOP));
    return "strain\tcollapsedTo\tsupport\trootSupport\tsupportGroup\tnumDescendants\tsupportTo\n" +
           exportTsvContent();
}

// Writes the table rows, parents before children and LEFT before RIGHT. It relies on exportTSV
// having filled num_descendants and sprta_support_list for the current node count, which the two
// assertions check.
std::string Tree::exportTsvContent() {
    assert(num_descendants.size() == nodes.size());
    assert(sprta_support_list.size() == nodes.size());
    std::string text;
    std::vector<NumSeqsType> stack{root_vector_index};
    while (!stack.empty()) {
        const NumSeqsType i = stack.back();
        stack.pop_back();
        PhyloNode &node = nodes[i];
        if (node.isInternal()) {
            stack.push_back(node.getNeighborIndex(RIGHT).getVectorIndex());
            stack.push_back(node.getNeighborIndex(LEFT).getVectorIndex());
        }
        const std::string root_support =
            i < root_supports.size() && root_supports[i] > 0 ? five_digits(root_supports[i]) : "";
        const double s = i < sprta_scores.size() ? sprta_scores[i] : -1;
        // A score of 0.42 falls into "support<0.5" and 0.7 into "support<0.9", while 0.9 and
        // above, or no score, leave the group empty. Unlike the support column, the group ignores
        // the branch length, so a row can show a group without a support.
        const std::string group = s >= 0 && s < 0.5 ? "support<0.5" : (s >= 0.5 && s < 0.9 ? "support<0.9" : "");
        const std::string support =
            s >= 0 && (node.getUpperLength() > params->zero_blength_thresh || params->sprta_zero_branch)
                ? five_digits(s)
                : "";
        std::string support_to;
        // Each entry ends with a comma, the last one included.
        for (const AltBranch &entry : sprta_support_list[i])
            support_to += nodeName(entry.branch_index.getVectorIndex()) + ":" + five_digits(entry.lh) + ",";
        // The support, group and supportTo texts are captured from the current node, so the rows
        // written for one leaf, its clade and its folded samples repeat the same values.
        auto row = [&](const std::string &strain, const std::string &collapsed_to, const std::string &count) {
            text += strain + "\t" + collapsed_to + "\t" + support + "\t" + root_support + "\t" + group + "\t" + count +
                    "\t" + support_to + "\n";
        };
        if (node.isInternal()) {
            row(nodeName(i), "", convertPosTypeToString(num_descendants[i]));
            continue;
        }
        const std::string name = seq_names[node.getSeqNameIndex()];
        const std::vector<NumSeqsType> &minors = node.getLessInfoSeqs();
        if (minors.empty()) {
            row(name, "", "0");
            continue;
        }
        // A leaf A with folded samples B and C gives four rows: A, A_MinorSeqsClade, B and C. The
        // three samples name the clade in collapsedTo, and the clade's own row leaves that column
        // empty.
        const std::string clade = name + "_MinorSeqsClade";
        row(name, clade, "0");
        row(clade, "", "0");
        for (NumSeqsType minor : minors) row(seq_names[minor], clade, "0");
    }
    return text;
}

// Numbers the internal nodes from the root down, LEFT before RIGHT, starting at the number of
// sequences: with 10 sequences the root is in10 if it is internal. The numbers follow the shape of
// the tree, so a changed shape can give the same node another number. Entries of leaves are not
// set here and nodeName does not read them.
void Tree::genIntNames() {
    internal_names.resize(nodes.size());
    uint32_t counter = static_cast<uint32_t>(seq_names.size());
    if (nodes.empty()) return;
    std::vector<NumSeqsType> stack{root_vector_index};
    while (!stack.empty()) {
        const NumSeqsType i = stack.back();
        stack.pop_back();
        const PhyloNode &node = nodes[i];
        if (!node.isInternal()) continue;
        internal_names[i] = counter++;
        stack.push_back(node.getNeighborIndex(RIGHT).getVectorIndex());
        stack.push_back(node.getNeighborIndex(LEFT).getVectorIndex());
    }
}

void Tree::computeNumDescendantsTree() {
    num_descendants.assign(nodes.size(), 0);
    if (nodes.empty()) return;
    // The children have to be finished before their parent, because an internal child passes on
    // its accumulated total.
    visitPostOrder([this](NumSeqsType index) {
        for (MiniIndex side : {RIGHT, LEFT}) {
            const Index child_index = nodes[index].getNeighborIndex(side);
            PhyloNode &child = nodes[child_index.getVectorIndex()];
            computeNumDescendantsOfNode(child, child_index, child.getNeighborIndex(TOP));
        }
    });
}

// Adds one child's share to the parent's running total, which must have been reset to 0
// beforehand. A leaf with two folded samples adds 3; an internal child adds its total and is not
// counted itself. The entry of a leaf stays 0.
void Tree::computeNumDescendantsOfNode(PhyloNode &node, Index node_index, Index parent_index) {
    assert(num_descendants.size() > 0);
    num_descendants[parent_index.getVectorIndex()] +=
        node.isInternal() ? num_descendants[node_index.getVectorIndex()]
                          : 1 + static_cast<uint32_t>(node.getLessInfoSeqs().size());
}

// Folds pairs of sister leaves whose branches both have no positive length and whose lower lists
// exist. The visitor returns the position that now stands at the visited place: the same node if
// nothing was folded, otherwise the kept leaf.
void Tree::collapseAllZeroLeave() {
    if (nodes.empty()) return;
    const bool identity_only = params->compute_sprta && params->sprta_zero_branch;
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    size_t num_folds = 0;
    // After a fold the walk goes on upwards from the kept leaf, which stands where the
    // folded pair's parent stood, so that folds cascade towards the root.
    visitPostOrderReplacing([&](NumSeqsType current) {
        PhyloNode &node = nodes[current];
        const Index right_index = node.getNeighborIndex(RIGHT);
        const Index left_index = node.getNeighborIndex(LEFT);
        PhyloNode &right = nodes[right_index.getVectorIndex()];
        PhyloNode &left = nodes[left_index.getVectorIndex()];
        if (right.isInternal() || left.isInternal() || right.getUpperLength() > 0 || left.getUpperLength() > 0 ||
            !right.getPartialLh(TOP) || !left.getPartialLh(TOP))
            return current;
        const int c =
            left.getPartialLh(TOP)->compareWithSample(*right.getPartialLh(TOP), seq_length, aln, identity_only);
        // A result of 0 means that neither sample can stand for the other, so both leaves remain.
        if (c == 0) return current;
        Index node_index(current, UNDEFINED);
        // Of two identical samples the one written first (RIGHT) is kept: a folded leaf
        // prints its own name before its folded ones, so a tree read back from its own text
        // keeps the same leaf and prints the same text.
        const bool identical = *left.getPartialLh(TOP) == *right.getPartialLh(TOP);
        // Result 1 keeps the left leaf and another non-zero result the right one, with identical
        // lists also going to the right. The kept leaf is passed before the folded one.
        if (c == 1 && !identical)
            collapseOneZeroLeaf(node, node_index, left, left_index, right);
        else
            collapseOneZeroLeaf(node, node_index, right, right_index, left);
        ++num_folds;
        return node_index.getVectorIndex();
    });
    // The parent and the folded leaf of each pair are out of the tree but still occupy their
    // slots, so capacity for two further nodes per fold is requested.
    nodes.reserve(nodes.capacity() + 2 * num_folds);
}

// Folds child_2 into child_1 and lets child_1 take the place of their parent. Only links, lengths
// and sample lists change; the parent and child_2 stay in the vector without being reachable from
// the root.
void Tree::collapseOneZeroLeaf(PhyloNode &node, Index &node_index, PhyloNode &child_1, Index child_1_index,
                               PhyloNode &child_2) {
    if (verbose_mode > VB_MAX)
        std::cout << "Collapse " << seq_names[child_2.getSeqNameIndex()]
                  << " into the vector of less-info_seqs of " << seq_names[child_1.getSeqNameIndex()] << std::endl;
    child_1.addLessInfoSeqs(child_2.getSeqNameIndex());
    // The samples already folded into child_2 move along with it, otherwise a cascade of folds
    // would lose them.
    for (NumSeqsType minor : child_2.getLessInfoSeqs()) child_1.addLessInfoSeqs(minor);
    const NumSeqsType kept = child_1_index.getVectorIndex();
    if (node_index.getVectorIndex() == root_vector_index) {
        root_vector_index = kept;
        // The undefined mini index marks a leaf without a parent; addLessInfoSeqsOfLeaf tests for
        // it before it unfolds a sample.
        child_1.setNeighborIndex(TOP, Index(kept, UNDEFINED));
    } else {
        // The kept leaf now spans its own branch and the parent's. Lengths of 0.001 and 0.002 add
        // up to 0.003; with an own length of 0 it takes the parent's 0.002. If the parent's length
        // is not positive, its own length stays, and a zero there lets the leaf be folded again
        // one level up.
        const double parent_length = node.getUpperLength();
        const double own_length = child_1.getUpperLength();
        if (parent_length > 0 && own_length > 0)
            child_1.setUpperLength(parent_length + own_length);
        else if (parent_length > 0)
            child_1.setUpperLength(parent_length);
        const Index parent_index = node.getNeighborIndex(TOP);
        // The grandparent's slot that pointed to the removed parent is redirected to the kept
        // leaf, and the next line sets the link back. Both directions must agree, as walks go up
        // as well as down.
        nodes[parent_index.getVectorIndex()].setNeighborIndex(parent_index.getMiniIndex(), Index(kept, TOP));
        child_1.setNeighborIndex(TOP, parent_index);
    }
    // Hands the new position back to the caller, which continues its upward walk from there.
    node_index = child_1_index;
}

// The file name starts with the output prefix, else the alignment path, else "debug". An unknown
// tree format falls back to BIN_TREE, because exportNewick would throw on it. A file that cannot
// be written only causes a warning, so debug output does not stop the run.
void Tree::writeDebugTree(const std::string &suffix) {
    const std::string base = !params->output_prefix.empty() ? params->output_prefix : params->aln_path;
    const std::string path = (base.empty() ? std::string("debug") : base) + suffix;
    TreeType type = parseTreeType(params->tree_format_str);
    if (type == UNKNOWN_TREE) type = BIN_TREE;
    const std::string text = exportNewick(type, false, true);
    try {
        writeOutputFile(path, [&](std::ostream &out) { out << text; });
    } catch (const FileError &error) {
        outWarning(error.what());
    }
}

// Turns the log-likelihood differences of the candidate root positions into supports that sum to 1
// and stores them in root_supports. The list is changed in place: the caller gets back only the
// candidates that pass both thresholds, with lh holding a share. The first filter is relative to
// the best value: with a best difference of 12 and a threshold of 5, candidates below 7 are
// dropped.
void Tree::computeRootSupports(const NumSeqsType &best_node, const RealNumType &best_lh_diff,
                               std::vector<AltBranch> &candidates) {
    const RealNumType bound = best_lh_diff - params->thresh_opt_diff;
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [bound](const AltBranch &candidate) { return candidate.lh < bound; }),
                     candidates.end());
    const NumSeqsType root = root_vector_index;
    if (best_node != root && params->allow_rerooting) {
        // The re-rooting that follows reverses the path from the best node to the root: the
        // branch above each path node is then stored at its former parent.
        std::map<NumSeqsType, Index> moved_to;
        NumSeqsType on_path = best_node;
        // Climbs until on_path is the child of the root on the side of the best node. The links
        // must still describe the old rooting at this point.
        while (nodes[on_path].getNeighborIndex(TOP).getVectorIndex() != root) {
            on_path = nodes[on_path].getNeighborIndex(TOP).getVectorIndex();
            moved_to.emplace(on_path, nodes[on_path].getNeighborIndex(TOP));
        }
        const MiniIndex path_side = nodes[on_path].getNeighborIndex(TOP).getMiniIndex();
        // The current root position takes part with a difference of 0 and is recorded at the
        // root's child off the path.
        candidates.emplace_back(0, nodes[root].getNeighborIndex(path_side == LEFT ? RIGHT : LEFT));
        for (AltBranch &candidate : candidates) {
            const auto found = moved_to.find(candidate.branch_index.getVectorIndex());
            if (found != moved_to.end()) candidate.branch_index = found->second;
        }
        // The branch above the best node is where the new root will sit, so its support is
        // recorded at the root's position.
        for (AltBranch &candidate : candidates)
            if (candidate.branch_index.getVectorIndex() == best_node) {
                candidate.branch_index = Index(root, UNDEFINED);
                break;
            }
    }
    // Shifted by the largest value so that no term overflows or vanishes entirely.
    RealNumType largest = MIN_NEGATIVE;
    for (const AltBranch &candidate : candidates) largest = std::max(largest, candidate.lh);
    RealNumType sum = 0;
    // Differences of 2 and 0 become exp(0) = 1 and exp(-2) = 0.135. Their sum of 1.135 then gives
    // the shares 0.881 and 0.119.
    for (AltBranch &candidate : candidates) {
        candidate.lh = std::exp(candidate.lh - largest);
        sum += candidate.lh;
    }
    const RealNumType scale = 1 / sum;
    for (AltBranch &candidate : candidates) candidate.lh *= scale;
    // Small shares are removed after the scaling and the rest is not scaled again, so the
    // remaining supports can sum to less than 1.
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [this](const AltBranch &candidate) { return candidate.lh < params->min_sup_alt; }),
                     candidates.end());
    for (const AltBranch &candidate : candidates) {
        const NumSeqsType position = candidate.branch_index.getVectorIndex();
        if (position < root_supports.size()) root_supports[position] = candidate.lh;
    }
}

// Moves annotations one step up along the path from the new root's parent to the current root.
// With nodes B and A on the path below the root, B's text goes to A, and A's text reaches the
// root's slot, which is cleared at the end. It follows the TOP links, so it needs them as they
// were before the re-rooting.
void Tree::transferAnnotations(const NumSeqsType &new_root_vec_id) {
    assert(new_root_vec_id != root_vector_index && "new_root_vec_id != root_vector_index");
    assert(annotations.size() == nodes.size() && "annotations.size() == nodes.size()");
    NumSeqsType b = nodes[new_root_vec_id].getNeighborIndex(TOP).getVectorIndex();
    std::string carried = annotations[b];
    while (b != root_vector_index) {
        const NumSeqsType n = nodes[b].getNeighborIndex(TOP).getVectorIndex();
        std::swap(annotations[n], carried);
        b = n;
    }
    annotations[root_vector_index].clear();
}

// Takes a non-const tree because the export may renumber the internal nodes. Supports are
// requested but appear only if they have been computed.
std::ostream &operator<<(std::ostream &out, Tree &tree) {
    return out << tree.exportNewick(Tree::BIN_TREE, false, true);
}

} // namespace verrin

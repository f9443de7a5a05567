// Building a library tree by placing the samples one at a time, closest to the reference
// first: a pruned search for the cheapest place, a refinement along the neighbouring
// branches, a fitted length for the new leaf and the insertion of two new nodes.
#include <cassert>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <stack>
#include <stdexcept>

#include "verrin/tree/coutredirect.h"
#include "verrin/tree/tree.h"

namespace verrin {

namespace {

// Pricing a node walks its mid-branch and total lists, each at the end of a chain of heap
// pointers (node, the list, its runs), and in a large tree every link
// misses the cache. Asking for both chains, and for the children's records, before the
// first list is walked lets those loads overlap instead of following one another. Only
// hints: nothing read here decides anything.
void prefetchRuns(const SeqRegions *regions) {
    // Reading empty() and data() already loads the list's header, so the caller should have asked
    // for that header earlier.
    if (!regions || regions->empty()) return;
    const char *runs = reinterpret_cast<const char *>(regions->data());
    __builtin_prefetch(runs);
    // The second request covers the next 64 bytes. It may point past the end of a short list,
    // which a prefetch tolerates because it does not fault.
    __builtin_prefetch(runs + 64);
}

// The likelihood arrays of a list's TYPE_O runs, once its runs have arrived.
void prefetchArrays(const SeqRegions *regions) {
    // This loop reads the runs themselves, so it pays off only after prefetchRuns has had time to
    // bring them in.
    if (!regions) return;
    for (const SeqRegion &run : *regions)
        if (run.likelihood) __builtin_prefetch(run.likelihood.data());
}

// The headers of a node's cached lists, once its record has arrived.
void prefetchListHeaders(PhyloNode &node) {
    const OtherLh &cached = node.getOtherLh();
    if (cached.mid_branch_lh) __builtin_prefetch(cached.mid_branch_lh.get());
    if (cached.total_lh) __builtin_prefetch(cached.total_lh.get());
}

// Both headers are requested before prefetchRuns reads either one. While the first read waits for
// the mid-branch header, the load of the total header is already under way.
void prefetchNodeLists(PhyloNode &node) {
    OtherLh &cached = node.getOtherLh();
    const SeqRegions *mid = cached.mid_branch_lh.get(), *total = cached.total_lh.get();
    if (mid) __builtin_prefetch(mid);
    if (total) __builtin_prefetch(total);
    prefetchRuns(mid);
    prefetchRuns(total);
}

} // namespace

// Adds every sample not yet in the tree, in the order of aln->data. Each one is searched for from
// the root and then either recorded at a leaf as less informative, put on a branch, or put at a
// node. Later searches see the lists that earlier insertions updated, so the order of the samples
// affects the tree. The full refresh of the lists and the choice of the root wait until the loop
// is done.
template <StateType num_states>
void Tree::doPlacementTemplate(std::ostream &out_stream) {
    assert(cumulative_rate && "cumulative_rate");
    assert(aln->ref_seq.size() > 0 && "aln->ref_seq.size() > 0");
    if (aln->data.size() < 3)
        throw std::logic_error("The number of input sequences must be at least 3! Please check and try again!");
    CoutRedirect redirect(out_stream);
    if (aln->attached_trees.find(this) == aln->attached_trees.end()) changeAln(aln);
    if (verbose_mode > VB_MIN) std::cout << "Performing placement" << std::endl;
    const auto start = std::chrono::steady_clock::now();

    const NumSeqsType num_seqs = static_cast<NumSeqsType>(aln->data.size());
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    // Each sample adds two nodes; with the room reserved, node references stay valid.
    if (nodes.capacity() < 2 * static_cast<size_t>(num_seqs)) nodes.reserve(2 * static_cast<size_t>(num_seqs));

    // Taken before the first node is created, since afterwards the vector is never empty. It also
    // decides at the end whether the root position may be kept.
    const bool tree_was_read = !nodes.empty();
    NumSeqsType first = 0;
    NumSeqsType num_new = num_seqs;
    // With no input tree, sample 0 becomes a lone leaf that is also the root. It gets a total list
    // because the search prices the root by that list, but no mid-branch list, as there is no
    // branch above it.
    if (!tree_was_read) {
        root_vector_index = 0;
        nodes.emplace_back(LeafNode(0));
        PhyloNode &root = nodes.back();
        root.setNeighborIndex(TOP, Index(0, UNDEFINED));
        root.setPartialLh(TOP, aln->data[0].getLowerLhVector(seq_length, num_states, aln->seq_type));
        std::unique_ptr<SeqRegions> total;
        root.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(total, model, -1);
        root.setTotalLh(std::move(total));
        sequence_added[0] = true;
        first = 1;
    }

    NumSeqsType last_reported = 0;
    for (NumSeqsType i = first; i < num_seqs; ++i) {
        // Reports once at least 1000 samples have passed since the last report: from zero, the
        // first message comes at i = 999 and says 1000.
        if (verbose_mode > VB_MIN && i + 1 - last_reported > 999) {
            std::cout << "Processed " << i + 1 << " samples" << std::endl;
            last_reported = i + 1;
        }
        // num_new starts at the number of samples and drops for each one already in the tree.
        // Samples recorded at a leaf still count as added, and so does sample 0 of a new tree.
        if (sequence_added[i]) {
            --num_new;
            continue;
        }
        // Set before the search, so a sample that ends up in a leaf's list without a node of its
        // own is marked too.
        sequence_added[i] = true;
        std::unique_ptr<SeqRegions> sample_regions =
            aln->data[i].getLowerLhVector(seq_length, num_states, aln->seq_type);
        // The model is re-estimated on sample indexes divisible by the period, which must not be
        // zero. The cumulative rates are recomputed at once when the matrix changed, so that the
        // search and the merges below use matching values. An index skipped above as already added
        // triggers no update.
        if (i % params->mutation_update_period == 0 && model->updateMutationMatEmpirical()) computeCumulativeRate();

        Index selected_node_index;
        RealNumType best_lh_diff, best_up_lh_diff, best_down_lh_diff;
        bool is_mid_branch;
        Index best_child_index;
        // A true result means that a leaf has taken the sample into its less-informative list, so
        // no nodes are needed and the regions are dropped.
        if (seekSamplePlacement<num_states>(Index(root_vector_index, TOP), i, sample_regions, selected_node_index,
                                            best_lh_diff, is_mid_branch, best_up_lh_diff, best_down_lh_diff,
                                            best_child_index))
            continue;
        if (selected_node_index.getMiniIndex() == UNDEFINED)
            throw std::logic_error("No place was found for the sample " + aln->data[i].seq_name);
        if (is_mid_branch) {
            placeNewSampleMidBranch<num_states>(selected_node_index, sample_regions, i, best_lh_diff);
        } else {
            // The child candidate is worked out afresh for the chosen node, starting from nothing.
            // If no branch below it can be priced, the index stays UNDEFINED and the placement
            // considers just the node and the place above it.
            best_down_lh_diff = MIN_NEGATIVE;
            best_child_index = Index();
            finetuneSamplePlacementAtNode<num_states>(nodes[selected_node_index.getVectorIndex()], best_down_lh_diff,
                                                      best_child_index, sample_regions);
            placeNewSampleAtNode<num_states>(selected_node_index, sample_regions, i, best_lh_diff, best_up_lh_diff,
                                             best_down_lh_diff, best_child_index);
        }
    }

    // Insertions update the lists step by step; one full refresh follows when samples were added.
    // A tree that already held every sample keeps its lists.
    if (num_new != 0) {
        if (verbose_mode > VB_QUIET) std::cout << num_new << " sequences have been added to the tree." << std::endl;
        refreshAllLhs<num_states>(false);
    } else if (verbose_mode > VB_QUIET) {
        std::cout << "All sequences were presented in the input tree. No new sequence has been added!" << std::endl;
    }
    // Insertions add nodes but no annotations, so the two vectors are brought back to the same
    // size here.
    annotations.resize(nodes.size());
    // A tree built from scratch has a root that merely follows from the order of the samples, so
    // there is no given position to keep. The changed option stays set in params after this call.
    if (!tree_was_read && !params->allow_rerooting) {
        outWarning("Disable the option to keep the root position because no input tree is supplied!");
        params->allow_rerooting = true;
    }
    if (params->allow_rerooting || params->compute_sprta) assessRoot<num_states>();
    if (verbose_mode > VB_MED) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::cout << " - Time spent on building an initial tree: " << std::setprecision(3) << elapsed.count()
                  << std::endl;
    }
    if (verbose_mode > VB_MAX) writeDebugTree("_init.treefile");
}

// Walks the tree depth first from the start node, pricing the middle of each branch and the node
// below it, and keeps the best place seen. Subtrees are cut off when the values keep getting
// worse. Returns true if a leaf absorbed the sample, in which case the selected place has no
// meaning for the caller; otherwise returns false with the place in the output arguments.
template <StateType num_states>
bool Tree::seekSamplePlacement(Index start_node_index, NumSeqsType seq_name_index,
                               const std::unique_ptr<SeqRegions> &sample_regions, Index &selected_node_index,
                               RealNumType &best_lh_diff, bool &is_mid_branch, RealNumType &best_up_lh_diff,
                               RealNumType &best_down_lh_diff, Index &best_child_index) {
    assert(sample_regions && sample_regions->size() > 0 && "sample_regions && sample_regions->size() > 0");
    assert(aln && "aln");
    assert(model && "model");
    assert(cumulative_rate && "cumulative_rate");
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    const bool identity_only = params->compute_sprta && params->sprta_zero_branch;
    // Despite its name, a larger value is better: the comparisons below keep the maximum, and
    // MIN_NEGATIVE stands for no value.
    auto cost = [&](const std::unique_ptr<SeqRegions> &regions) {
        return calculateSampleCost<num_states>(regions, sample_regions, default_blength);
    };
    best_lh_diff = best_up_lh_diff = best_down_lh_diff = MIN_NEGATIVE;
    is_mid_branch = false;
    selected_node_index = start_node_index;
    best_child_index = Index();

    std::stack<TraversingNode> to_visit;
    // Each entry carries the failure count and the value of the node above it, so two sibling
    // subtrees count their failures separately. The start node has no value above it, hence
    // MIN_NEGATIVE.
    to_visit.push(TraversingNode(start_node_index, 0, MIN_NEGATIVE));
    while (!to_visit.empty()) {
        const TraversingNode current = to_visit.top();
        to_visit.pop();
        const Index index = current.getIndex();
        short failure_count = current.getFailureCount();
        const RealNumType parent_lh = current.getLhDiff();
        PhyloNode &node = nodes[index.getVectorIndex()];
        // The children are likely next: their records, then their cached lists, are asked for
        // a step ahead while this node is priced.
        PhyloNode *left_child = nullptr, *right_child = nullptr;
        if (node.isInternal()) {
            left_child = &nodes[node.getNeighborIndex(LEFT).getVectorIndex()];
            right_child = &nodes[node.getNeighborIndex(RIGHT).getVectorIndex()];
            __builtin_prefetch(left_child);
            __builtin_prefetch(right_child);
        }
        prefetchNodeLists(node);

        // Checked before any pricing, because a leaf that covers the sample settles the matter.
        // The whole search ends here, even if a better-priced place was found earlier. Leaves in
        // subtrees that were cut off are not compared.
        if (!node.isInternal() &&
            node.getPartialLh(TOP)->compareWithSample(*sample_regions, seq_length, aln, identity_only) == 1) {
            node.addLessInfoSeqs(seq_name_index);
            return true;
        }
        RealNumType lh_at_node;
        bool priced = true;
        RealNumType mid = MIN_NEGATIVE;
        // The root has no branch above it, so mid stays at MIN_NEGATIVE and only the root's total
        // list is priced.
        if (index.getVectorIndex() == root_vector_index) {
            lh_at_node = cost(node.getTotalLh());
        } else if (node.getUpperLength() <= 0) {
            // A node at distance zero is the same place as its parent. It takes over the parent's
            // value and is left out of the comparison, so it neither wins nor counts as a failure,
            // yet its children are still considered. Its cached lists may be null (setNewLeafLhs
            // leaves them so), which is another reason not to price them.
            lh_at_node = parent_lh;
            priced = false;
        } else {
            // The runs of the total list were requested in prefetchNodeLists; the arrays they
            // point to can load while the mid-branch list is being priced.
            prefetchArrays(node.getTotalLh().get());
            mid = cost(node.getMidBranchLh());
            // Handled before the node itself, so the node must beat its own mid-branch. If both
            // are worth -3, the place stays in the middle of the branch.
            if (mid > best_lh_diff) {
                best_lh_diff = mid;
                is_mid_branch = true;
                selected_node_index = index;
                failure_count = 0;
            }
            lh_at_node = cost(node.getTotalLh());
        }
        if (left_child) {
            // Done after this node's pricing, which gave the children's records time to arrive;
            // reading their list pointers earlier would wait on those records.
            prefetchListHeaders(*left_child);
            prefetchListHeaders(*right_child);
        }
        if (priced) {
            // A strict comparison, so on equal values the place found first is kept. An
            // improvement also resets the failure count, which gives the subtree below a fresh
            // allowance.
            if (lh_at_node > best_lh_diff) {
                best_lh_diff = lh_at_node;
                is_mid_branch = false;
                selected_node_index = index;
                best_up_lh_diff = mid;
                failure_count = 0;
            } else if (mid >= best_lh_diff - params->threshold_prob) {
                best_child_index = index;
                best_down_lh_diff = lh_at_node;
                best_up_lh_diff = parent_lh;
            } else if (parent_lh - params->failure_lh_thresh > lh_at_node) {
                // A failure is a drop from the parent larger than failure_lh_thresh. With a
                // threshold of 1 and a parent at -10, a node at -12 counts (-11 > -12), while one
                // at -10.5 does not. Nodes whose mid-branch comes within threshold_prob of the
                // best never reach this test.
                ++failure_count;
            }
        }
        if (node.isInternal() && keepTraversing(best_lh_diff, lh_at_node, params->strict_stop_init, failure_count,
                                                params->failure_limit, params->sample_lh_thresh)) {
            // RIGHT is pushed first so that LEFT is visited first, which also settles ties between
            // them in favour of LEFT. Behind a zero-length branch, lh_at_node is the inherited
            // value, so the children are measured against the nearest priced ancestor.
            to_visit.push(TraversingNode(node.getNeighborIndex(RIGHT), failure_count, lh_at_node));
            to_visit.push(TraversingNode(node.getNeighborIndex(LEFT), failure_count, lh_at_node));
        }
    }
    // The child candidate gathered during the walk does not leave this function;
    // doPlacementTemplate has finetuneSamplePlacementAtNode find one for the node finally chosen.
    best_down_lh_diff = MIN_NEGATIVE;
    best_child_index = Index();
    return false;
}

// Splits the branch above the selected node. The three lengths around the new node are estimated
// one after another, each from lists built with the lengths found before it, so the order of the
// steps matters. The upper and lower parts are fitted separately and need not add up to the old
// length.
template <StateType num_states>
void Tree::placeNewSampleMidBranch(const Index &selected_node_index, std::unique_ptr<SeqRegions> &sample_regions,
                                   NumSeqsType seq_name_index, RealNumType /*best_lh_diff*/) {
    assert(selected_node_index.getMiniIndex() == TOP && "selected_node_index.getMiniIndex() == TOP");
    assert(sample_regions && sample_regions->size() > 0 && "sample && sample->size() > 0");
    assert(aln && "aln");
    assert(model && "model");
    assert(cumulative_rate && "cumulative_rate");
    const RealNumType threshold_prob = params->threshold_prob;
    PhyloNode &node = nodes[selected_node_index.getVectorIndex()];
    const std::unique_ptr<SeqRegions> &lower = node.getPartialLh(TOP);
    const std::unique_ptr<SeqRegions> &upper = getPartialLhAtNode(node.getNeighborIndex(TOP));

    // First the sample's own length, measured from the cached list at the middle of the branch.
    const RealNumType best_blength = estimateBlength<num_states>(node.getMidBranchLh(), sample_regions);
    std::unique_ptr<SeqRegions> joined;
    // The joined list describes the selected node and the sample together, as seen from the new
    // node. The node's part of the branch is not fitted yet, so half the old length stands in for
    // it.
    lower->mergeTwoLowers<num_states>(joined, 0.5 * node.getUpperLength(), *sample_regions, best_blength, aln, model,
                                      cumulative_rate.get(), threshold_prob);
    const RealNumType top_distance = estimateBlength<num_states>(upper, joined);
    std::unique_ptr<SeqRegions> upper_of_node;
    // This is what the selected node will see from above: the rest of the tree plus the sample. It
    // is used to fit the distance down to that node.
    upper->mergeUpperLower<num_states>(upper_of_node, top_distance, *sample_regions, best_blength, aln, model,
                                       threshold_prob);
    const RealNumType down_distance = estimateBlength<num_states>(upper_of_node, lower);
    std::unique_ptr<SeqRegions> attach;
    // The list at the attachment point leaves the sample out, because it becomes the upper list
    // that the new leaf sees. Merging the sample into it would count the sample twice.
    upper->mergeUpperLower<num_states>(attach, top_distance, *lower, down_distance, aln, model, threshold_prob);
    insertSampleOnBranch<num_states>(sample_regions, seq_name_index, selected_node_index, attach, top_distance,
                                     down_distance, best_blength);
}

// Looks for the best point on the branches directly below the selected node. Only the value and
// the child are handed back; placeNewSampleAtNode then looks for the split point itself. A leaf
// has no branches below it and leaves the outputs untouched.
template <StateType num_states>
void Tree::finetuneSamplePlacementAtNode(const PhyloNode &selected_node, RealNumType &best_down_lh_diff,
                                         Index &best_child_index, const std::unique_ptr<SeqRegions> &sample_regions) {
    std::stack<Index> to_visit;
    if (selected_node.isInternal()) {
        to_visit.push(selected_node.getNeighborIndex(RIGHT));
        to_visit.push(selected_node.getNeighborIndex(LEFT));
    }
    while (!to_visit.empty()) {
        const Index index = to_visit.top();
        to_visit.pop();
        assert(index.getMiniIndex() == TOP && "node_index.getMiniIndex() == TOP");
        PhyloNode &child = nodes[index.getVectorIndex()];
        const RealNumType length = child.getUpperLength();
        // A child at distance zero is the same place as the selected node, so its own children
        // count as children of that node and are examined in its stead.
        if (length <= 0) {
            if (child.isInternal()) {
                to_visit.push(child.getNeighborIndex(RIGHT));
                to_visit.push(child.getNeighborIndex(LEFT));
            }
            continue;
        }
        RealNumType best = calculateSampleCost<num_states>(child.getMidBranchLh(), sample_regions, default_blength);
        // A branch whose middle has no usable value is not refined further.
        if (best > MIN_NEGATIVE) {
            const std::unique_ptr<SeqRegions> &upper = getPartialLhAtNode(child.getNeighborIndex(TOP));
            RealNumType half = 0.5 * length;
            // Moves from the middle towards the top, halving the distance each time. The bound is
            // tested before the halving: for a length of 8 and a bound of 1, the points at 2 and 1
            // are tried, and then 1 < 1 ends the loop.
            while (min_blength_mid < half) {
                half *= 0.5;
                std::unique_ptr<SeqRegions> point;
                // The two distances add up to the branch length, so the point slides along the
                // branch without changing the tree.
                upper->mergeUpperLower<num_states>(point, half, *child.getPartialLh(TOP), length - half, aln, model,
                                                   params->threshold_prob);
                const RealNumType value = calculateSampleCost<num_states>(point, sample_regions, default_blength);
                // Written as a negated comparison so that a NaN also ends the loop.
                if (!(value > best)) break;
                best = value;
            }
        }
        if (best > best_down_lh_diff) {
            best_down_lh_diff = best;
            best_child_index = Index(index.getVectorIndex(), TOP);
        }
    }
}

// Chooses between three places: the branch to the best child, the node itself, and the place above
// the node, which is the branch to its parent or, at the root, a new root. Each gets a value
// relative to the current tree and the list that describes it. The winner's leaf length is then
// fitted and the sample inserted.
template <StateType num_states>
void Tree::placeNewSampleAtNode(const Index &selected_node_index, std::unique_ptr<SeqRegions> &sample_regions,
                                NumSeqsType seq_name_index, RealNumType best_lh_diff, RealNumType best_up_lh_diff,
                                RealNumType best_down_lh_diff, const Index &best_child_index) {
    assert(selected_node_index.getMiniIndex() == TOP && "selected_node_index.getMiniIndex() == TOP");
    assert(sample_regions && sample_regions->size() > 0 && "sample && sample->size() > 0");
    assert(aln && "aln");
    assert(model && "model");
    assert(cumulative_rate && "cumulative_rate");
    const RealNumType threshold_prob = params->threshold_prob;
    const bool at_root = selected_node_index.getVectorIndex() == root_vector_index;
    PhyloNode &selected = nodes[selected_node_index.getVectorIndex()];
    const std::unique_ptr<SeqRegions> &selected_lower = selected.getPartialLh(TOP);

    // With no child candidate this value stays at the minimum, so the child's branch loses to any
    // place that has a real value.
    RealNumType best_child_lh = MIN_NEGATIVE;
    RealNumType best_child_blength_split = -1;
    std::unique_ptr<SeqRegions> best_child_regions;
    if (best_child_index.getMiniIndex() != UNDEFINED) {
        assert(best_child_index.getMiniIndex() == TOP && "best_child_index.getMiniIndex() == TOP");
        PhyloNode &child = nodes[best_child_index.getVectorIndex()];
        best_child_lh = best_down_lh_diff;
        // For the child, the split is measured from the top of its branch, which is the end nearer
        // to the selected node.
        best_child_blength_split = 0.5 * child.getUpperLength();
        refineSampleSplitPoint<num_states>(best_child_regions, sample_regions,
                                           getPartialLhAtNode(child.getNeighborIndex(TOP)), child.getPartialLh(TOP),
                                           best_child_lh, child.getUpperLength(), default_blength,
                                           best_child_blength_split, true);
        // No list means that no tested point beat the starting value. The split is then still at
        // half the length, and the cached mid-branch list describes just that point. It is copied
        // because the cached one still belongs to the child.
        if (!best_child_regions && child.getMidBranchLh())
            best_child_regions = std::make_unique<SeqRegions>(child.getMidBranchLh());
    }

    RealNumType best_parent_lh;
    RealNumType best_parent_blength_split = -1;
    RealNumType best_root_blength = -1;
    RealNumType root_lh = 0;
    std::unique_ptr<SeqRegions> best_parent_regions;
    if (at_root) {
        // Values at the root are absolute log-likelihoods, while the search works with
        // differences. The old root's value is kept to convert between them.
        root_lh = selected_lower->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base);
        const RealNumType merge_lh = selected_lower->mergeTwoLowers<num_states>(
            best_parent_regions, default_blength, *sample_regions, default_blength, aln, model, cumulative_rate.get(),
            threshold_prob, true);
        // The likelihood gained or lost in the merge has to be added to that of the merged list. A
        // merge that yields no list counts as the worst possible value.
        RealNumType best_root_lh =
            best_parent_regions
                ? merge_lh + best_parent_regions->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base)
                : MIN_NEGATIVE;
        best_root_blength = default_blength;
        optimizeRootSideBlength<num_states>(sample_regions, selected_lower, best_parent_regions, best_root_blength,
                                            best_root_lh, default_blength);
        // For example, an old root at -100 and a new one at -103 give -3, which can be compared
        // with best_lh_diff and best_child_lh.
        best_parent_lh = best_root_lh - root_lh;
    } else {
        best_parent_lh = best_up_lh_diff;
        // Here the split is measured from the bottom, so for both branches a shrinking split moves
        // towards the selected node.
        best_parent_blength_split = 0.5 * selected.getUpperLength();
        refineSampleSplitPoint<num_states>(best_parent_regions, sample_regions,
                                           getPartialLhAtNode(selected.getNeighborIndex(TOP)), selected_lower,
                                           best_parent_lh, selected.getUpperLength(), default_blength,
                                           best_parent_blength_split, false);
        if (!best_parent_regions && selected.getMidBranchLh())
            best_parent_regions = std::make_unique<SeqRegions>(selected.getMidBranchLh());
    }

    // Ties go to the child's branch.
    if (best_child_lh >= best_parent_lh && best_child_lh >= best_lh_diff) {
        assert(best_child_index.getMiniIndex() == TOP && "best_child_index.getMiniIndex() == TOP");
        // The child's split lies nearer the top: with a length of 0.001 and a split of 0.00025,
        // the new node gets 0.00025 above it and the child keeps 0.00075.
        const RealNumType child_length = nodes[best_child_index.getVectorIndex()].getUpperLength();
        RealNumType best_length = default_blength;
        optimizeSampleAppendingBlength<num_states>(best_child_regions, sample_regions, best_length, best_child_lh,
                                                   max_blength, min_blength);
        insertSampleOnBranch<num_states>(sample_regions, seq_name_index, best_child_index, best_child_regions,
                                         best_child_blength_split, child_length - best_child_blength_split,
                                         best_length);
        return;
    }
    // On a tie the node is preferred to the place above it. The child's branch was ruled out just
    // before.
    if (best_lh_diff >= best_parent_lh) {
        // The node itself is at least as good as any point near it.
        best_parent_lh = best_lh_diff;
        // A length of -1 marks that there is no distance between the new node and the selected
        // one. The list is rebuilt to match, since the one at hand describes a point further up.
        best_root_blength = best_parent_blength_split = -1;
        if (at_root)
            selected_lower->mergeTwoLowers<num_states>(best_parent_regions, -1, *sample_regions, default_blength, aln,
                                                       model, cumulative_rate.get(), threshold_prob);
        else
            best_parent_regions = std::make_unique<SeqRegions>(selected.getTotalLh());
    }
    RealNumType best_length = default_blength;
    if (at_root) {
        // Turns the difference back into an absolute value, because optimizeRootAppendingBlength
        // compares whole root log-likelihoods.
        RealNumType best_root_lh = best_parent_lh + root_lh;
        optimizeRootAppendingBlength<num_states>(sample_regions, selected_lower, best_parent_regions, best_length,
                                                 best_root_lh, best_root_blength, min_blength, false);
        insertSampleAtRoot<num_states>(sample_regions, seq_name_index, selected_node_index, best_parent_regions,
                                       best_root_blength, best_length);
        return;
    }
    optimizeSampleAppendingBlength<num_states>(best_parent_regions, sample_regions, best_length, best_parent_lh,
                                               max_blength, min_blength);
    RealNumType top_distance, down_distance;
    // The new node takes over the selected node's position and its full branch, and the selected
    // node hangs below it at distance zero. Its cached total and mid-branch lists are therefore
    // dropped. The total list was copied into best_parent_regions before this point, so the order
    // must be kept.
    if (best_parent_blength_split < 0) {
        selected.getTotalLh().reset();
        selected.getMidBranchLh().reset();
        top_distance = selected.getUpperLength();
        down_distance = -1;
    } else {
        // The split counts from the bottom, so the part above the new node is the rest of the
        // branch.
        top_distance = selected.getUpperLength() - best_parent_blength_split;
        down_distance = best_parent_blength_split;
    }
    insertSampleOnBranch<num_states>(sample_regions, seq_name_index, selected_node_index, best_parent_regions,
                                     top_distance, down_distance, best_length);
}

// Moves the attachment point towards one end of a branch by repeated halving for as long as the
// value strictly improves. The caller passes in the current split with its value: for a branch of
// 0.0008 and a split of 0.0004, the distances 0.0002 and 0.0001 are tried next, if above
// min_blength. The value, split and list change together, and if nothing improves all three keep
// what the caller gave.
template <StateType num_states>
void Tree::refineSampleSplitPoint(std::unique_ptr<SeqRegions> &best_regions,
                                  const std::unique_ptr<SeqRegions> &sample_regions,
                                  const std::unique_ptr<SeqRegions> &upper_regions,
                                  const std::unique_ptr<SeqRegions> &lower_regions, RealNumType &best_lh,
                                  RealNumType blength, RealNumType new_blength, RealNumType &split, bool from_top) {
    RealNumType step = 0.5 * split;
    while (step > min_blength) {
        std::unique_ptr<SeqRegions> point;
        // The step is the distance from the end the search moves towards, and the other part takes
        // what remains, so the total length is unchanged.
        if (from_top)
            upper_regions->mergeUpperLower<num_states>(point, step, *lower_regions, blength - step, aln, model,
                                                       params->threshold_prob);
        else
            upper_regions->mergeUpperLower<num_states>(point, blength - step, *lower_regions, step, aln, model,
                                                       params->threshold_prob);
        const RealNumType value = calculateSampleCost<num_states>(point, sample_regions, new_blength);
        if (!(value > best_lh)) break;
        best_lh = value;
        split = step;
        best_regions = std::move(point);
        step *= 0.5;
    }
}

// Fits the length of the new leaf while the attachment point stays fixed; just the length passed
// to calculateSampleCost varies. The value best_lh must belong to the starting blength. It is
// taken by value, so the caller's copy is not updated.
template <StateType num_states>
void Tree::optimizeSampleAppendingBlength(const std::unique_ptr<SeqRegions> &regions,
                                          const std::unique_ptr<SeqRegions> &sample_regions, RealNumType &blength,
                                          RealNumType best_lh, RealNumType upper_bound, RealNumType lower_bound) {
    fitAppendingBlength(
        [&](RealNumType length) { return calculateSampleCost<num_states>(regions, sample_regions, length); },
        min_blength, blength, best_lh, upper_bound, lower_bound);
}

// Shortens the distance from the new root to the old one by halving, with the sample's length held
// fixed. It never tries anything longer than the starting length. The value, length and list are
// replaced together, so they describe the same root.
template <StateType num_states>
void Tree::optimizeRootSideBlength(const std::unique_ptr<SeqRegions> &sample_regions,
                                   const std::unique_ptr<SeqRegions> &old_root_lower,
                                   std::unique_ptr<SeqRegions> &best_regions, RealNumType &side_blength,
                                   RealNumType &best_root_lh, RealNumType sample_blength) {
    RealNumType length = 0.5 * side_blength;
    while (length > min_blength) {
        std::unique_ptr<SeqRegions> merged;
        const RealNumType merge_lh = old_root_lower->mergeTwoLowers<num_states>(
            merged, length, *sample_regions, sample_blength, aln, model, cumulative_rate.get(), params->threshold_prob,
            true);
        if (!merged) break;
        const RealNumType root_lh = merge_lh + merged->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base);
        if (!(root_lh > best_root_lh)) break;
        best_root_lh = root_lh;
        side_blength = length;
        best_regions = std::move(merged);
        length *= 0.5;
    }
}

// Fits the sample's length below the new root with the old root's distance fixed. It tries halving
// first, then doubling if halving never helped, and finally zero. The lists are merged again for
// each length, as the root's value depends on the whole merged list.
template <StateType num_states>
void Tree::optimizeRootAppendingBlength(const std::unique_ptr<SeqRegions> &sample_regions,
                                        const std::unique_ptr<SeqRegions> &old_root_lower,
                                        std::unique_ptr<SeqRegions> &best_regions, RealNumType &blength,
                                        RealNumType &best_root_lh, RealNumType side_blength, RealNumType zero_bound,
                                        bool start_at_min) {
    // The root log-likelihood with the sample's side at length; MIN_NEGATIVE without a merge.
    auto price = [&](RealNumType length, std::unique_ptr<SeqRegions> &merged) {
        const RealNumType merge_lh = old_root_lower->mergeTwoLowers<num_states>(
            merged, side_blength, *sample_regions, length, aln, model, cumulative_rate.get(), params->threshold_prob,
            true);
        if (!merged) return MIN_NEGATIVE;
        return merge_lh + merged->computeAbsoluteLhAtRoot<num_states>(model, cumulative_base);
    };
    // Takes the candidate when it is strictly better.
    auto try_length = [&](RealNumType length) {
        std::unique_ptr<SeqRegions> merged;
        const RealNumType value = price(length, merged);
        if (!merged || !(value > best_root_lh)) return false;
        best_root_lh = value;
        blength = length;
        best_regions = std::move(merged);
        return true;
    };
    // Ignores the caller's starting length and value and begins at min_blength. The halving loop
    // is then skipped, and the length can only grow or become zero.
    if (start_at_min) {
        blength = min_blength;
        std::unique_ptr<SeqRegions> merged;
        best_root_lh = price(blength, merged);
        best_regions = std::move(merged);
    }
    // Once halving has helped, the longer length is known to be worse, so doubling would go back
    // over old ground. Starting at 8 with a minimum of 1, if 4 and 2 improve and 1 does not, the
    // result is 2. Both loops test the current length, not the one about to be tried, so the
    // result can fall slightly outside the bounds.
    bool halved = false;
    while (blength > min_blength && try_length(0.5 * blength)) halved = true;
    if (!halved)
        while (blength < max_blength && try_length(2 * blength)) {
        }
    // Zero length, passed as -1, is tried only when the fitted length is below zero_bound, and it
    // must be strictly better to be taken.
    if (zero_bound > blength) {
        std::unique_ptr<SeqRegions> merged;
        const RealNumType value = price(-1, merged);
        if (merged && value > best_root_lh) {
            blength = -1;
            best_regions = std::move(merged);
        }
    }
}

// Fills the cached total and mid-branch lists of a new leaf. The leaf's lower list, its link to
// the parent and the parent's LEFT list must be in place first, as both merges read them.
template <StateType num_states>
void Tree::setNewLeafLhs(PhyloNode &leaf, PhyloNode &parent) {
    const RealNumType leaf_blength = leaf.getUpperLength();
    // A leaf at distance zero is the same place as its parent, so it keeps null lists;
    // seekSamplePlacement uses the parent's value for it.
    if (leaf_blength <= 0) return;
    // A new leaf always hangs on its parent's LEFT side.
    std::unique_ptr<SeqRegions> total, mid;
    leaf.computeTotalLhAtNode<num_states>(total, parent, aln, model, params->threshold_prob, false);
    leaf.setTotalLh(std::move(total));
    // Half the length on either side puts this list at the middle of the leaf's branch, where the
    // search prices it.
    parent.getPartialLh(LEFT)->mergeUpperLower<num_states>(mid, 0.5 * leaf_blength, *leaf.getPartialLh(TOP),
                                                           0.5 * leaf_blength, aln, model, params->threshold_prob);
    leaf.setMidBranchLh(std::move(mid));
}

// Puts a new internal node m on the branch above x and hangs the new leaf m + 1 on it. The links
// and lengths are set first, then the lists of the two new nodes are built from them, and last the
// change is passed on to the rest of the tree. Both sample_regions and attach_regions are moved
// from, so the caller must not use them afterwards.
template <StateType num_states>
void Tree::insertSampleOnBranch(std::unique_ptr<SeqRegions> &sample_regions, NumSeqsType seq_name_index,
                                Index x_index, std::unique_ptr<SeqRegions> &attach_regions, RealNumType top_distance,
                                RealNumType down_distance, RealNumType leaf_blength) {
    const RealNumType threshold_prob = params->threshold_prob;
    const NumSeqsType m = static_cast<NumSeqsType>(nodes.size());
    nodes.emplace_back();
    nodes.emplace_back(LeafNode(seq_name_index));
    // The references are taken once both nodes have been appended, because a vector that grows can
    // move its elements.
    PhyloNode &internal = nodes[m];
    PhyloNode &leaf = nodes[m + 1];
    PhyloNode &x = nodes[x_index.getVectorIndex()];
    // Read before x is relinked below: it holds both the parent and the side on which x hung, and
    // the new node takes over that side.
    const Index parent_index = x.getNeighborIndex(TOP);
    PhyloNode &parent = nodes[parent_index.getVectorIndex()];

    internal.setNeighborIndex(TOP, parent_index);
    parent.setNeighborIndex(parent_index.getMiniIndex(), Index(m, TOP));
    internal.setUpperLength(top_distance);
    internal.setNeighborIndex(RIGHT, x_index);
    x.setNeighborIndex(TOP, Index(m, RIGHT));
    x.setUpperLength(down_distance);
    internal.setNeighborIndex(LEFT, Index(m + 1, TOP));
    leaf.setNeighborIndex(TOP, Index(m, LEFT));
    leaf.setUpperLength(leaf_blength);
    leaf.setPartialLh(TOP, std::move(sample_regions));
    // The LEFT list is what the new leaf sees from above, that is, the tree at the attachment
    // point without the sample.
    internal.setPartialLh(LEFT, std::move(attach_regions));

    const std::unique_ptr<SeqRegions> &upper = parent.getPartialLh(parent_index.getMiniIndex());
    const std::unique_ptr<SeqRegions> &sample = leaf.getPartialLh(TOP);
    // Lengths are stored as float, so they are read back from the nodes. The lists are then built
    // with the same rounded values that later updates will see.
    const RealNumType length = internal.getUpperLength();
    leaf_blength = leaf.getUpperLength();
    // The RIGHT list is what x sees: everything above the new node together with the sample, but
    // not the subtree of x itself.
    upper->mergeUpperLower<num_states>(internal.getPartialLh(RIGHT), length, *sample, leaf_blength, aln, model,
                                       threshold_prob);
    // The new node's lower list covers both children. It has to exist before the mid-branch and
    // total lists below, which are built from it.
    x.getPartialLh(TOP)->mergeTwoLowers<num_states>(internal.getPartialLh(TOP), x.getUpperLength(), *sample,
                                                    leaf_blength, aln, model, cumulative_rate.get(), threshold_prob);
    std::unique_ptr<SeqRegions> mid;
    upper->mergeUpperLower<num_states>(mid, 0.5 * length, *internal.getPartialLh(TOP), 0.5 * length, aln, model,
                                       threshold_prob);
    internal.setMidBranchLh(std::move(mid));
    std::unique_ptr<SeqRegions> total;
    internal.computeTotalLhAtNode<num_states>(total, parent, aln, model, threshold_prob, m == root_vector_index);
    if (!total || total->empty()) throw std::logic_error("Problem, None vector when placing sample, below node");
    internal.setTotalLh(std::move(total));
    setNewLeafLhs<num_states>(leaf, internal);
    // Gives the model the two ends of the new leaf's branch, so both lists must already be filled
    // in.
    model->updatePesudoCount(aln, *internal.getPartialLh(LEFT), *sample);

    std::stack<Index> node_stack;
    // These are the sides of x and of the parent that face the new node. The new node's own lists
    // are complete, so the update starts from these two neighbours, whose surroundings have
    // changed.
    node_stack.push(x_index);
    node_stack.push(parent_index);
    updatePartialLh<num_states>(node_stack);
}

// Makes a new root m with the old root on its RIGHT side and the sample on its LEFT. No node lies
// above it, so its lists come from the root computation instead of a merge with an upper list. The
// list new_root_lower must have been built with the same two lengths; it is moved into the root.
template <StateType num_states>
void Tree::insertSampleAtRoot(std::unique_ptr<SeqRegions> &sample_regions, NumSeqsType seq_name_index,
                              Index old_root_index, std::unique_ptr<SeqRegions> &new_root_lower,
                              RealNumType side_blength, RealNumType leaf_blength) {
    const NumSeqsType m = static_cast<NumSeqsType>(nodes.size());
    nodes.emplace_back();
    nodes.emplace_back(LeafNode(seq_name_index));
    PhyloNode &root = nodes[m];
    PhyloNode &leaf = nodes[m + 1];
    PhyloNode &old_root = nodes[old_root_index.getVectorIndex()];

    root.setNeighborIndex(TOP, Index());
    root.setNeighborIndex(RIGHT, old_root_index);
    old_root.setNeighborIndex(TOP, Index(m, RIGHT));
    old_root.setUpperLength(side_blength);
    // At distance zero the old root is the same place as the new one, so its own cached lists are
    // dropped, as for any node on a zero-length branch.
    if (side_blength <= 0) {
        old_root.getTotalLh().reset();
        old_root.getMidBranchLh().reset();
    }
    root.setNeighborIndex(LEFT, Index(m + 1, TOP));
    leaf.setNeighborIndex(TOP, Index(m, LEFT));
    leaf.setUpperLength(leaf_blength);

    root.setPartialLh(TOP, std::move(new_root_lower));
    std::unique_ptr<SeqRegions> total;
    root.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(total, model, -1);
    root.setTotalLh(std::move(total));
    // Each side's list describes the opposite child: LEFT, which the sample sees, is built from
    // the old root, and RIGHT, which the old root sees, from the sample.
    old_root.getPartialLh(TOP)->computeTotalLhAtRoot<num_states>(root.getPartialLh(LEFT), model,
                                                                 old_root.getUpperLength());
    // Must come before the move on the next statement, which leaves sample_regions empty.
    sample_regions->computeTotalLhAtRoot<num_states>(root.getPartialLh(RIGHT), model, leaf.getUpperLength());
    leaf.setPartialLh(TOP, std::move(sample_regions));
    if (!root.getTotalLh() || root.getTotalLh()->empty())
        throw std::logic_error("Problem, None vector when placing sample, new root");
    setNewLeafLhs<num_states>(leaf, root);
    // The root changes only after its lists are in place, and before updatePartialLh runs.
    root_vector_index = m;
    std::stack<Index> node_stack;
    // The update starts from the old root alone; the new leaf's lists were just computed.
    node_stack.push(old_root_index);
    updatePartialLh<num_states>(node_stack);
}

// The template bodies are in this source file, so code elsewhere can link only to versions
// instantiated here or by use within it.
template void Tree::doPlacementTemplate<4>(std::ostream &);
template void Tree::doPlacementTemplate<20>(std::ostream &);
template bool Tree::seekSamplePlacement<4>(Index, NumSeqsType, const std::unique_ptr<SeqRegions> &, Index &,
                                           RealNumType &, bool &, RealNumType &, RealNumType &, Index &);

// Also used when a moved subtree is hung above the root.
#define VERRIN_ROOT_PLACEMENT_INSTANCES(N)                                                                            \
    template void Tree::optimizeRootSideBlength<N>(const std::unique_ptr<SeqRegions> &,                                \
                                                   const std::unique_ptr<SeqRegions> &, std::unique_ptr<SeqRegions> &, \
                                                   RealNumType &, RealNumType &, RealNumType);                         \
    template void Tree::optimizeRootAppendingBlength<N>(                                                               \
        const std::unique_ptr<SeqRegions> &, const std::unique_ptr<SeqRegions> &, std::unique_ptr<SeqRegions> &,       \
        RealNumType &, RealNumType &, RealNumType, RealNumType, bool);

VERRIN_ROOT_PLACEMENT_INSTANCES(4)
VERRIN_ROOT_PLACEMENT_INSTANCES(20)

} // namespace verrin

// The library's tree over an attached alignment and model: the record, its branch-length
// scale and reference prefix tables, and the operations, each dispatched once per attachment
// to the instance for the alignment's number of states.
#ifndef MORVANE_VERRIN_TREE_TREE_H
#define MORVANE_VERRIN_TREE_TREE_H

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <stack>
#include <string>
#include <vector>

#include "verrin/alignment/alignment.h"
#include "verrin/model/model.h"
#include "verrin/tree/phylonode.h"
#include "verrin/utils/params.h"

namespace verrin {

// One alternative place of a branch (or of the root): first its log-likelihood difference to
// the current tree, later its normalised support. The side is TOP, or UNDEFINED for the root.
struct AltBranch {
    AltBranch() = default;
    AltBranch(RealNumType n_lh, Index n_branch_index) : lh(n_lh), branch_index(n_branch_index) {}
    RealNumType lh = 0;
    Index branch_index;
};

// One candidate of the root search: the midpoint of a node's upper branch, with the lower
// list of the rest of the tree seen from there.
struct RootCandidate : public TraversingNode {
    RootCandidate(Index index, short failure_count, RealNumType lh_diff, std::unique_ptr<SeqRegions> &&n_regions,
                  RealNumType n_branch_length, RealNumType n_lh_contribution)
        : TraversingNode(index, failure_count, lh_diff), regions(std::move(n_regions)),
          branch_length(n_branch_length), lh_contribution(n_lh_contribution) {}
    std::unique_ptr<SeqRegions> regions;
    RealNumType branch_length;
    RealNumType lh_contribution;
};

// The result of searching a new place for one subtree: the best cost and target (side
// UNDEFINED for a place above the root), its fitted lengths (-1 when not fitted) and, for
// SPRTA, every reasonable place met.
struct SubtreeSearch {
    RealNumType best_lh_diff = 0;
    Index best_node_index;
    bool is_mid_branch = false;
    RealNumType best_blength = -1;
    RealNumType best_top = -1;
    RealNumType best_bottom = -1;
    RealNumType best_seen = 0;
    RealNumType lh_at_branch = 0;
    bool found_root = false;
    RealNumType subtree_blength = 0;
    std::vector<AltBranch> alternatives;
    // Branches priced on the walk: how far the search reached.
    NumSeqsType num_priced = 0;
};

class Tree {
public:
    enum TreeSearchType { FAST_TREE_SEARCH = 0, NORMAL_TREE_SEARCH = 1, EXHAUSTIVE_TREE_SEARCH = 2, UNKNOWN_TREE_SEARCH = 3 };
    enum TreeType { BIN_TREE = 0, MUL_TREE = 1, UNKNOWN_TREE = 2 };

    bool fixed_blengths = false;
    double default_blength = 0;
    double min_blength = 0;
    double max_blength = 0;
    double min_blength_mid = 0;
    double min_blength_sensitivity = 0;
    double half_max_blength = 0;
    double half_min_blength_mid = 0;
    double double_min_blength = 0;
    std::unique_ptr<Params> params;
    Alignment *aln = nullptr;
    ModelBase *model = nullptr;
    // Prefix sums over the reference of the diagonal rate of each position's state.
    std::unique_ptr<RealNumType[]> cumulative_rate;
    // Entry i counts, per state, the reference positions before position i with that state.
    std::vector<std::vector<PositionType>> cumulative_base;
    std::vector<PhyloNode> nodes;
    uint32_t num_input_tree_nodes = 0;
    // Entry 0 is a placeholder: node-lh index 0 means "no record".
    std::vector<NodeLh> node_lhs;
    std::vector<std::string> annotations;
    std::vector<double> sprta_scores;
    std::vector<double> root_supports;
    std::vector<std::vector<AltBranch>> sprta_alt_branches;
    std::vector<std::vector<AltBranch>> sprta_support_list;
    std::vector<uint32_t> num_descendants;
    std::vector<uint32_t> internal_names;
    NumSeqsType root_vector_index = 0;
    std::vector<std::string> seq_names;
    std::vector<bool> sequence_added;
    bool aLRT_SH_computed = false;

    // An empty tree_filename means that there is no input tree.
    Tree(Alignment *n_aln, Model *n_model, const std::string &tree_filename, bool n_fixed_blengths,
         std::unique_ptr<Params> &&n_params);
    Tree(Alignment *n_aln, Model *n_model, std::istream &tree_stream, bool n_fixed_blengths,
         std::unique_ptr<Params> &&n_params);
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    ~Tree() = default;

    void load(const std::string &tree_filename, bool n_fixed_blengths);
    void load(std::istream &tree_stream, bool n_fixed_blengths);

    void changeAln(Alignment *n_aln);
    void changeModel(Model *n_model);
    void doPlacement(std::ostream &out_stream);
    void applySPR(TreeSearchType tree_search_type, bool shallow_tree_search, std::ostream &out_stream);
    void optimizeBranch(std::ostream &out_stream);
    // Placement, then SPR, then branch lengths unless they are fixed.
    void infer(TreeSearchType tree_search_type, bool shallow_tree_search, std::ostream &out_stream);
    RealNumType computeLh();
    void makeTreeInOutConsistent();
    void computeBranchSupport(int num_threads, int num_replicates, double epsilon, bool allow_replacing_ML_tree,
                              std::ostream &out_stream);

    // The texts that leave the library. Supports are shown only once aLRT-SH was computed.
    std::string exportNewick(TreeType tree_type, bool print_internal_id, bool show_branch_supports);
    std::string exportNexus(TreeType tree_type, bool show_branch_supports);
    // The SPRTA table; needs SPRTA with alternative places.
    std::string exportTSV();
    // Writes the Newick text to the output prefix (or alignment path) with the suffix, for
    // debugging.
    void writeDebugTree(const std::string &suffix);
    // Numbers internal nodes in pre-order from the number of sequence names on.
    void genIntNames();
    // Per node, the samples below it (less-informative ones included).
    void computeNumDescendantsTree();
    // Folds each pair of zero-length sister leaves whose samples compare as one into the
    // more informative one, cascading towards the root.
    void collapseAllZeroLeave();
    // Turns the root candidates into normalised supports, translated to the positions they
    // have after the re-rooting that is about to follow.
    void computeRootSupports(const NumSeqsType &best_node, const RealNumType &best_lh_diff,
                             std::vector<AltBranch> &candidates);
    // Moves the annotation texts along the path to the root before re-rooting above the node.
    void transferAnnotations(const NumSeqsType &new_root_vec_id);

    static TreeSearchType parseTreeSearchType(const std::string &text);
    static std::string getTreeSearchStr(TreeSearchType type);
    static TreeType parseTreeType(const std::string &text);

    void attachAlnModel(Alignment *n_aln, ModelBase *n_model);
    void updateModelByAln();
    void setupFuncPtrs();
    void setupBlengthThresh();
    void computeCumulativeRate();
    void resetSeqAdded();
    bool isComplete() const;
    void resetSPRFlags(bool update_outdated, bool n_outdated);
    // The stop rule of the placement and subtree searches.
    static bool keepTraversing(const RealNumType &best_lh_diff, const RealNumType &lh_diff_at_node,
                               const bool &strict_stop, const short &failure_count, const int &failure_limit,
                               const RealNumType &lh_thresh, bool go_on = true);

    // The branch length between an upper and a lower list that maximises the likelihood of
    // the first-order model, at most 0.1; -1 when the optimum is at zero.
    template <StateType num_states>
    RealNumType estimateBlength(const std::unique_ptr<SeqRegions> &parent_regions,
                                const std::unique_ptr<SeqRegions> &child_regions) const;
    void estimateBlength_R_ACGT(const SeqRegion &seq1_region, StateType seq2_state, RealNumType total_blength,
                                PositionType end_pos, std::vector<RealNumType> &coefficient_vec) const;
    void estimateBlength_ACGT_RACGT(const SeqRegion &seq1_region, const SeqRegion &seq2_region,
                                    RealNumType total_blength, PositionType end_pos,
                                    std::vector<RealNumType> &coefficient_vec) const;
    // Solves sum 1 / (t + c) = -coefficient by bisection; negates coefficient in place.
    RealNumType estimateBlengthFromCoeffs(RealNumType &coefficient, std::vector<RealNumType> coefficient_vec) const;
    // The estimate, or current_blength when it is within 1% of it (or neither is positive),
    // so that branches whose length barely moves keep their lists.
    template <StateType num_states>
    RealNumType estimateBlengthOrKeep(const std::unique_ptr<SeqRegions> &parent_regions,
                                      const std::unique_ptr<SeqRegions> &child_regions,
                                      RealNumType current_blength) const;
    static bool keepsBlength(RealNumType estimate, RealNumType current_blength);
    // One pass over the outdated branches, re-fitting those whose estimate moved by more than
    // 1%; the number of branches changed.
    template <StateType num_states>
    int optimizeBlengthsPass();
    // Passes until one changes fewer than stop_search_thresh branches, at most 21.
    template <StateType num_states>
    void optimizeBranchTemplate(std::ostream &out_stream);
    static RealNumType calculateDerivative(const std::vector<RealNumType> &coefficient_vec, RealNumType delta_t);

    // Log-likelihood of hanging a sample on a new branch of length blength (negative: 0)
    // at the place described by a tree-side list; MIN_NEGATIVE for no list or no fit.
    template <StateType num_states>
    RealNumType calculateSampleCost(const std::unique_ptr<SeqRegions> &parent_regions,
                                    const std::unique_ptr<SeqRegions> &child_regions, RealNumType blength) const;

    // One internal node's term: the log-likelihood of merging its children's lower lists,
    // added to total and kept in the node's record.
    template <StateType num_states>
    void computeLhContribution(RealNumType &total_lh, std::unique_ptr<SeqRegions> &merged_regions, PhyloNode &node,
                               const std::unique_ptr<SeqRegions> &lower_regions1,
                               const std::unique_ptr<SeqRegions> &lower_regions2, const PhyloNode &child_1,
                               const PhyloNode &child_2, PositionType seq_length);
    // The sum of the terms of all internal nodes, in post-order; 0 when the root is a leaf.
    template <StateType num_states>
    RealNumType calculateTreeLh();
    // Brings the per-node output vectors to the number of nodes.
    void expandVectorsAfterTreeExpansion();

    // Log-likelihood of hanging a subtree's lower list on a branch of length blength below a
    // place with the given upper list; MIN_NEGATIVE for no list or an impossible placement.
    template <StateType num_states>
    RealNumType calculateSubtreeCost(const std::unique_ptr<SeqRegions> &parent_regions,
                                     const std::unique_ptr<SeqRegions> &child_regions, RealNumType blength) const;
    void calculateSubtreeCost_R_ACGT(const SeqRegion &seq1_region, RealNumType total_blength, StateType seq1_state,
                                     StateType seq2_state, RealNumType &total_factor) const;
    void calculateSubtreeCost_identicalACGT(const SeqRegion &seq1_region, RealNumType total_blength,
                                            RealNumType &lh_cost) const;
    void calculateSubtreeCost_ACGT_RACGT(const SeqRegion &seq1_region, RealNumType total_blength,
                                         StateType seq1_state, StateType seq2_state, RealNumType &total_factor) const;

    // The partial list at one side of a node (a leaf has only one).
    std::unique_ptr<SeqRegions> &getPartialLhAtNode(const Index &index);

    // Keeping the lists current. After a local change, push the changed node sides (TOP: the
    // node's upper list changed; LEFT/RIGHT: that child's lower list changed) and propagate;
    // propagation stops wherever a recomputed list equals the stored one.
    template <StateType num_states>
    void updatePartialLh(std::stack<Index> &node_stack);
    template <StateType num_states>
    void updatePartialLhFromParent(Index index, PhyloNode &node, std::stack<Index> &node_stack,
                                   const std::unique_ptr<SeqRegions> &parent_upper_regions, PositionType seq_length);
    template <StateType num_states>
    void updatePartialLhFromChildren(Index index, PhyloNode &node, std::stack<Index> &node_stack,
                                     const std::unique_ptr<SeqRegions> &parent_upper_regions, bool is_non_root,
                                     PositionType seq_length);
    template <StateType num_states>
    bool updateNewPartialIfDifferent(PhyloNode &node, MiniIndex next_node_mini,
                                     std::unique_ptr<SeqRegions> &upper_lr_regions, std::stack<Index> &node_stack,
                                     PositionType seq_length);
    template <StateType num_states>
    std::unique_ptr<SeqRegions> computeUpperLeftRightRegions(Index node_index, PhyloNode &node,
                                                             MiniIndex next_node_mini,
                                                             const std::unique_ptr<SeqRegions> &parent_upper_regions,
                                                             std::stack<Index> &node_stack, bool &update_blength);
    template <StateType num_states>
    void updateMidBranchLh(Index node_index, PhyloNode &node, const std::unique_ptr<SeqRegions> &parent_upper_regions,
                           std::stack<Index> &node_stack, bool &update_blength);
    // Re-fits the branch above a node whose lists cannot be formed at zero length, and
    // pushes the node and its parent.
    template <StateType num_states>
    void fixZeroBlength(Index node_index, PhyloNode &node, std::stack<Index> &node_stack);
    // Recomputes every list; with true no stored upper list is relied on.
    template <StateType num_states>
    void refreshAllLhs(bool avoid_using_upper_lr_lhs);
    template <StateType num_states>
    void refreshAllLowerLhs();
    template <StateType num_states>
    void refreshAllNonLowerLhs();
    template <StateType num_states>
    void refreshUpperLeftRight(Index node_index, PhyloNode &node, Index child_index,
                               std::unique_ptr<SeqRegions> &upper_lr_regions,
                               const std::unique_ptr<SeqRegions> &parent_upper_regions);
    // Re-estimates the model's rates from the substitutions seen along the tree's branches.
    void updateModelParams();
    template <StateType num_states>
    void setBlengthAndUpdatePartialLh(PhyloNode &node, Index node_index, RealNumType blength);

    // Placing samples one by one, in the alignment's order, where hanging them costs least.
    template <StateType num_states>
    void doPlacementTemplate(std::ostream &out_stream);
    // Searches from start_node_index for the best place of one sample; true when the sample
    // was recorded on a leaf it adds nothing to instead.
    template <StateType num_states>
    bool seekSamplePlacement(Index start_node_index, NumSeqsType seq_name_index,
                             const std::unique_ptr<SeqRegions> &sample_regions, Index &selected_node_index,
                             RealNumType &best_lh_diff, bool &is_mid_branch, RealNumType &best_up_lh_diff,
                             RealNumType &best_down_lh_diff, Index &best_child_index);
    template <StateType num_states>
    void placeNewSampleMidBranch(const Index &selected_node_index, std::unique_ptr<SeqRegions> &sample_regions,
                                 NumSeqsType seq_name_index, RealNumType best_lh_diff);
    template <StateType num_states>
    void finetuneSamplePlacementAtNode(const PhyloNode &selected_node, RealNumType &best_down_lh_diff,
                                       Index &best_child_index, const std::unique_ptr<SeqRegions> &sample_regions);
    template <StateType num_states>
    void placeNewSampleAtNode(const Index &selected_node_index, std::unique_ptr<SeqRegions> &sample_regions,
                              NumSeqsType seq_name_index, RealNumType best_lh_diff, RealNumType best_up_lh_diff,
                              RealNumType best_down_lh_diff, const Index &best_child_index);
    template <StateType num_states>
    void refineSampleSplitPoint(std::unique_ptr<SeqRegions> &best_regions,
                                const std::unique_ptr<SeqRegions> &sample_regions,
                                const std::unique_ptr<SeqRegions> &upper_regions,
                                const std::unique_ptr<SeqRegions> &lower_regions, RealNumType &best_lh,
                                RealNumType blength, RealNumType new_blength, RealNumType &split, bool from_top);
    template <StateType num_states>
    void optimizeSampleAppendingBlength(const std::unique_ptr<SeqRegions> &regions,
                                        const std::unique_ptr<SeqRegions> &sample_regions, RealNumType &blength,
                                        RealNumType best_lh, RealNumType upper_bound, RealNumType lower_bound);
    template <StateType num_states>
    void optimizeRootSideBlength(const std::unique_ptr<SeqRegions> &sample_regions,
                                 const std::unique_ptr<SeqRegions> &old_root_lower,
                                 std::unique_ptr<SeqRegions> &best_regions, RealNumType &side_blength,
                                 RealNumType &best_root_lh, RealNumType sample_blength);
    template <StateType num_states>
    void optimizeRootAppendingBlength(const std::unique_ptr<SeqRegions> &sample_regions,
                                      const std::unique_ptr<SeqRegions> &old_root_lower,
                                      std::unique_ptr<SeqRegions> &best_regions, RealNumType &blength,
                                      RealNumType &best_root_lh, RealNumType side_blength, RealNumType zero_bound,
                                      bool start_at_min);
    // A new internal node on the branch above the node x_index and a new leaf below it; the
    // branch's upper list is read from x's parent.
    template <StateType num_states>
    void insertSampleOnBranch(std::unique_ptr<SeqRegions> &sample_regions, NumSeqsType seq_name_index,
                              Index x_index, std::unique_ptr<SeqRegions> &attach_regions, RealNumType top_distance,
                              RealNumType down_distance, RealNumType leaf_blength);
    // The total and mid-branch lists of a new leaf with a positive branch.
    template <StateType num_states>
    void setNewLeafLhs(PhyloNode &leaf, PhyloNode &parent);
    template <StateType num_states>
    void insertSampleAtRoot(std::unique_ptr<SeqRegions> &sample_regions, NumSeqsType seq_name_index,
                            Index old_root_index, std::unique_ptr<SeqRegions> &new_root_lower,
                            RealNumType side_blength, RealNumType leaf_blength);

    // Moving the root to the branch whose midpoint gives the best log-likelihood, at most
    // three times.
    template <StateType num_states>
    void assessRoot();
    // The node whose upper branch's midpoint is the best root (the root itself when none is
    // better).
    template <StateType num_states>
    NumSeqsType seekBestRoot();
    template <StateType num_states>
    void addStartingRootCandidate(NumSeqsType root_index, std::stack<std::unique_ptr<RootCandidate>> &candidates);
    template <StateType num_states>
    void addChildRootCandidates(const std::unique_ptr<SeqRegions> &upper_regions, short failure_count,
                                const PhyloNode &node, std::stack<std::unique_ptr<RootCandidate>> &candidates,
                                RealNumType distance, RealNumType lh_contribution, RealNumType lh_diff);
    // Puts the root on the upper branch of the given node, keeping every node record.
    template <StateType num_states>
    void reroot(NumSeqsType new_root_child);

    // Puts the last less-informative sample of a leaf with a positive branch back into the
    // tree as a leaf of its own, beside it; once for every leaf present at the start.
    template <StateType num_states>
    void addLessInfoSeqsOfLeaf(PhyloNode &leaf, NumSeqsType leaf_index, Index neighbor_index);
    template <StateType num_states>
    void addAllLessInfoSeqs();
    template <StateType num_states>
    void makeTreeInOutConsistentTemplate();

    // Moving subtrees. improveEntireTree is one pass over every outdated node; it returns the
    // summed gain of the moves applied.
    template <StateType num_states>
    void applySPRTemplate(TreeSearchType tree_search_type, bool shallow_tree_search, std::ostream &out_stream);
    template <StateType num_states>
    void optimizeTreeTopology(TreeSearchType tree_search_type, bool short_range_search);
    template <StateType num_states>
    RealNumType improveEntireTree(TreeSearchType tree_search_type, bool short_range_search);
    template <StateType num_states>
    void reestimateSubtreeBlength(PhyloNode &node, RealNumType &best_blength, RealNumType &best_lh,
                                  bool &blength_changed, const std::unique_ptr<SeqRegions> &upper_regions,
                                  const std::unique_ptr<SeqRegions> &lower_regions);
    // Prices the subtree below child_node_index at the branches a local walk reaches, as if
    // it were pruned; the tree is not changed.
    template <StateType num_states>
    void seekSubTreePlacement(const Index &child_node_index, const std::unique_ptr<SeqRegions> &subtree_regions,
                              RealNumType subtree_blength, bool short_range_search, RealNumType current_lh,
                              SubtreeSearch &search);
    template <StateType num_states>
    bool examineSubtreePlacementBranch(UpdatingNode &item, NumSeqsType w_index, bool down, Index v_index,
                                       std::unique_ptr<SeqRegions> &new_lower,
                                       const std::unique_ptr<SeqRegions> &subtree_regions,
                                       RealNumType subtree_blength, const Index &pruned_parent_index,
                                       SubtreeSearch &search);
    // False for a branch that is no real new place; may turn the candidate into the root.
    bool checkSubtreePlacementTarget(const Index &pruned_parent_index, Index &candidate, RealNumType top,
                                     RealNumType bottom, SubtreeSearch &search);
    bool isWorthMoving(NumSeqsType node_index, const SubtreeSearch &search) const;
    void scoreSprta(NumSeqsType node_index, RealNumType current_lh, SubtreeSearch &search);
    template <StateType num_states>
    void pruneSubtree(NumSeqsType node_index);
    template <StateType num_states>
    void applySubtreeMove(NumSeqsType node_index, SubtreeSearch &search);
    template <StateType num_states>
    bool refineSubtreeSplitPoint(std::unique_ptr<SeqRegions> &best_regions,
                                 const std::unique_ptr<SeqRegions> &subtree_regions,
                                 const std::unique_ptr<SeqRegions> &upper_regions,
                                 const std::unique_ptr<SeqRegions> &lower_regions, RealNumType &best_lh,
                                 RealNumType blength, RealNumType subtree_blength, RealNumType &split,
                                 bool towards_upper);
    template <StateType num_states>
    void optimizeSubtreeAppendingBlength(const std::unique_ptr<SeqRegions> &regions,
                                         const std::unique_ptr<SeqRegions> &subtree_regions, RealNumType &blength,
                                         bool start_at_min, RealNumType best_lh, RealNumType upper_bound,
                                         RealNumType zero_bound);
    // The pruned subtree's old parent goes onto the branch above sibling_node (or above the
    // root) and the lists around it are brought up to date.
    template <StateType num_states>
    void connectSubTree2Branch(const std::unique_ptr<SeqRegions> &subtree_regions, const Index &subtree_index,
                               PhyloNode &subtree, const Index &sibling_node_index, PhyloNode &sibling_node,
                               RealNumType top_distance, RealNumType down_distance, RealNumType &best_blength,
                               std::unique_ptr<SeqRegions> &&best_child_regions,
                               const std::unique_ptr<SeqRegions> &upper_left_right_regions);
    // R above the selected node, on the node's own branch: the lists come from that branch's
    // upper list and the node's lower list.
    template <StateType num_states>
    void updateRegionsPlaceSubTreeAbove(const std::unique_ptr<SeqRegions> &subtree_regions,
                                        const Index &subtree_index, PhyloNode &subtree,
                                        const Index &selected_node_index, PhyloNode &selected_node,
                                        RealNumType top_distance, RealNumType down_distance,
                                        RealNumType best_length);
    template <StateType num_states>
    void connectSubTree2Root(const Index &subtree_index, PhyloNode &subtree,
                             const std::unique_ptr<SeqRegions> &subtree_regions,
                             const std::unique_ptr<SeqRegions> &sibling_regions, const Index &sibling_node_index,
                             PhyloNode &sibling_node, RealNumType best_root_blength, RealNumType best_length,
                             std::unique_ptr<SeqRegions> &&best_parent_regions);
    template <StateType num_states>
    void placeSubTreeAtNode(const Index &selected_node_index, const Index &subtree_index, PhyloNode &subtree,
                            const std::unique_ptr<SeqRegions> &subtree_regions, RealNumType new_branch_length,
                            RealNumType new_lh);

    // aLRT-SH. An NNI neighbour of the branch above N (parent P, sibling S, children A and B)
    // swaps B and S; its lengths around the swap are re-fitted on the sparse lists.
    struct NniNeighbour {
        NumSeqsType n = 0, a = 0, b = 0, s = 0, p = 0;
        bool at_root = false;
        // A's and S's lists merged across A's length in the neighbour (l_ax) and S's length.
        std::unique_ptr<SeqRegions> j;
        RealNumType l_ax = 0;
        // The upper list arriving at P, when P is not the root.
        const std::unique_ptr<SeqRegions> *g = nullptr;
        RealNumType new_a_length = 0, new_s_length = 0, new_n_length = 0, new_b_length = 0, new_p_length = 0;
    };
    // The log-likelihood difference of the neighbour with B = child_1 and A = child_2 to the
    // current tree, added to lh_diff (MIN_NEGATIVE when impossible). A better neighbour
    // replaces the tree when allowed; false then, true otherwise.
    template <StateType num_states>
    bool calculateNNILh(std::stack<Index> &node_stack, RealNumType &lh_diff, PhyloNode &node, PhyloNode &child_1,
                        PhyloNode &child_2, PhyloNode &sibling, PhyloNode &parent, const Index &parent_index,
                        RealNumType &lh_at_root, bool allow_replacing_ML_tree);
    // The same difference per site: site_diffs from the node terms, root_diffs from the root
    // term (0 where the change does not reach the root).
    template <StateType num_states>
    void calculateNNISiteLhDiffs(std::vector<RealNumType> &site_diffs, std::vector<RealNumType> &root_diffs,
                                 const std::vector<RealNumType> &root_site_lhs, PhyloNode &node, PhyloNode &child_1,
                                 PhyloNode &child_2, PhyloNode &sibling, PhyloNode &parent,
                                 const Index &parent_index);
    template <StateType num_states>
    void computeBranchSupportTemplate(int num_threads, int num_replicates, double epsilon,
                                      bool allow_replacing_ML_tree, std::ostream &out_stream);

    // The tree log-likelihood: the root term plus every internal node's term.
    template <StateType num_states>
    RealNumType computeLhTemplate();

private:
    NniNeighbour describeNNINeighbour(const PhyloNode &node, const PhyloNode &child_1, const PhyloNode &child_2,
                                      const PhyloNode &sibling, const PhyloNode &parent,
                                      const Index &parent_index) const;
    // The neighbour's lengths; false when its lists are incompatible.
    template <StateType num_states>
    bool evaluateNNINeighbour(NniNeighbour &nb);
    template <StateType num_states>
    void applyNNINeighbour(std::stack<Index> &node_stack, RealNumType &lh_diff, NniNeighbour &nb,
                           RealNumType &lh_at_root);
    template <StateType num_states>
    void updateBlengthAfterNNI(std::stack<Index> &node_stack, RealNumType &lh_diff, NumSeqsType node_index,
                               const Index &index, RealNumType new_blength);
    template <StateType num_states>
    void updateUpperLhsAfterNNI(std::stack<Index> &refresh, std::stack<Index> &node_stack);
    // Marks the node's neighbours below (a leaf: its parent) for another assessment.
    void recompute_aLRT_GrandChildren(PhyloNode &node, std::stack<Index> &node_stack);
    RealNumType contributionOf(NumSeqsType index) const;
    void setContributionOf(NumSeqsType index, RealNumType value);
    // Every replicate of the RELL test draws the same sites for every branch, so the current
    // tree's sum over a replicate's sites (site_terms: each site's term) is taken once.
    std::vector<RealNumType> sumReplicates(const std::vector<RealNumType> &site_terms) const;
    // The replicates in which each branch of a batch (at most SUPPORT_BATCH) keeps its
    // advantage over its better neighbour, in one pass over each replicate's draws. values
    // holds, site after site, a slot of 2 * SUPPORT_BATCH numbers: the two neighbours' site
    // differences of each branch in turn. Parallel over blocks of replicates.
    static constexpr size_t SUPPORT_BATCH = 8;
    std::vector<int> countSupportingReplicates(const std::vector<NumSeqsType> &branches,
                                               const std::vector<RealNumType> &values,
                                               const std::vector<RealNumType> &replicate_sums,
                                               RealNumType tree_lh) const;

    // The links of a pruned subtree's old parent R put between sibling_node and its parent;
    // then R's upper-side, mid-branch and total lists and the propagation from there.
    void linkSubTreeAbove(PhyloNode &subtree, const Index &subtree_index, const Index &sibling_node_index,
                          PhyloNode &sibling_node, RealNumType top_distance, RealNumType down_distance,
                          RealNumType appending_blength);
    template <StateType num_states>
    void finishSubTreeConnection(const std::unique_ptr<SeqRegions> &subtree_regions, const Index &subtree_index,
                                 const Index &sibling_node_index,
                                 const std::unique_ptr<SeqRegions> &upper_left_right_regions);

    // Walks the tree without recursion or a stack, RIGHT subtree before LEFT: visit(index)
    // for every internal node after both its subtrees (post-order), or for every node but
    // the root before its subtrees (pre-order). The visits may change lists and lengths but
    // not the topology.
    template <typename Visit>
    void visitPostOrder(Visit &&visit);
    // The same post-order walk for visits that may replace the visited node by one of its
    // leaves: visit(index) returns the position the walk goes on upwards from.
    template <typename Visit>
    void visitPostOrderReplacing(Visit &&visit);
    template <typename Visit>
    void visitPreOrder(Visit &&visit);

    // Operations of a state count are bound once per attachment; a null pointer is an
    // operation this build does not provide, refused with its name.
    void (Tree::*loadTreePtr)(std::istream &, bool) = nullptr;
    void (Tree::*changeModelPtr)(Model *) = nullptr;
    void (Tree::*changeAlnPtr)(Alignment *) = nullptr;
    void (Tree::*doInferencePtr)(TreeSearchType, bool, std::ostream &) = nullptr;
    void (Tree::*doPlacementPtr)(std::ostream &) = nullptr;
    void (Tree::*applySPRPtr)(TreeSearchType, bool, std::ostream &) = nullptr;
    void (Tree::*optimizeBranchPtr)(std::ostream &) = nullptr;
    RealNumType (Tree::*computeLhPtr)() = nullptr;
    void (Tree::*computeBranchSupportPtr)(int, int, double, bool, std::ostream &) = nullptr;
    void (Tree::*makeTreeInOutConsistentPtr)() = nullptr;

    std::string exportNewick(bool bifurcating, bool print_internal_id, bool show_branch_supports);
    std::string exportNexus(bool bifurcating, bool show_branch_supports);
    std::string exportNodeString(bool is_newick_format, bool bifurcating, NumSeqsType node_vec_index,
                                 bool print_internal_id, bool show_branch_supports);
    std::string exportNodeSuffix(bool is_newick_format, bool bifurcating, NumSeqsType node_vec_index,
                                 bool print_internal_id, bool show_branch_supports);
    std::string exportStringAltBranch(const AltBranch &alt_branch);
    std::string exportTsvContent();
    std::string nodeName(NumSeqsType node_vec_index) const;
    void computeNumDescendantsOfNode(PhyloNode &node, Index node_index, Index parent_index);
    void collapseOneZeroLeaf(PhyloNode &node, Index &node_index, PhyloNode &child_1, Index child_1_index,
                             PhyloNode &child_2);

    // Reading trees. Syntax errors are thrown as texts and given their line and column by
    // readTree.
    char readChar(std::istream &in, int &in_line, int &in_column) const;
    char readNextChar(std::istream &in, int &in_line, int &in_column, std::string &in_comment,
                      const char &current_ch) const;
    void readNameAndLength(std::istream &infile, NumSeqsType node_index, char &ch, RealNumType &branch_len,
                           int &in_line, int &in_column, std::string &in_comment,
                           const std::map<std::string, NumSeqsType> &map_seqname_index);
    NumSeqsType parseFile(std::istream &infile, char &ch, RealNumType &branch_len, int &in_line, int &in_column,
                          std::string &in_comment, const std::map<std::string, NumSeqsType> &map_seqname_index,
                          bool &missing_blengths);
    // True when some branch had no length.
    bool readTree(std::istream &in, int &in_line);
    bool readNexusTree(std::istream &in, int &in_line);
    std::map<std::string, NumSeqsType> initMapSeqNameIndex() const;
    NumSeqsType markAnExistingSeq(const std::string &seq_name,
                                  const std::map<std::string, NumSeqsType> &map_seqname_index);
    void remarkExistingSeqs();
    template <StateType num_states>
    void loadTreeTemplate(std::istream &tree_stream, bool fixed_blengths);
    template <StateType num_states>
    void changeAlnTemplate(Alignment *n_aln);
    template <StateType num_states>
    void changeModelTemplate(Model *n_model);

    void initTree(Alignment *n_aln, Model *n_model, std::unique_ptr<Params> &&n_params);

    template <StateType num_states>
    void doInferenceTemplate(TreeSearchType tree_search_type, bool shallow_tree_search, std::ostream &out_stream);
    template <StateType num_states>
    void bindStateCount();

    friend std::istream &operator>>(std::istream &in, Tree &tree);
};

template <typename Visit>
void Tree::visitPostOrder(Visit &&visit) {
    visitPostOrderReplacing([&visit](NumSeqsType index) {
        visit(index);
        return index;
    });
}

template <typename Visit>
void Tree::visitPostOrderReplacing(Visit &&visit) {
    NumSeqsType current = root_vector_index;
    MiniIndex came_from = UNDEFINED;
    bool descending = true;
    while (true) {
        const PhyloNode &node = nodes[current];
        if (node.isInternal()) {
            if (descending) {
                current = node.getNeighborIndex(RIGHT).getVectorIndex();
                continue;
            }
            if (came_from == RIGHT) {
                current = node.getNeighborIndex(LEFT).getVectorIndex();
                descending = true;
                continue;
            }
            current = visit(current);
        }
        if (current == root_vector_index) break;
        const Index parent = nodes[current].getNeighborIndex(TOP);
        came_from = parent.getMiniIndex();
        current = parent.getVectorIndex();
        descending = false;
    }
}

template <typename Visit>
void Tree::visitPreOrder(Visit &&visit) {
    NumSeqsType current = root_vector_index;
    MiniIndex came_from = UNDEFINED;
    bool descending = true;
    while (true) {
        if (descending) {
            if (current != root_vector_index) visit(current);
            const PhyloNode &node = nodes[current];
            if (node.isInternal()) {
                current = node.getNeighborIndex(RIGHT).getVectorIndex();
                continue;
            }
        } else if (came_from == RIGHT) {
            current = nodes[current].getNeighborIndex(LEFT).getVectorIndex();
            descending = true;
            continue;
        }
        if (current == root_vector_index) break;
        const Index parent = nodes[current].getNeighborIndex(TOP);
        came_from = parent.getMiniIndex();
        current = parent.getVectorIndex();
        descending = false;
    }
}

// Per-segment terms of the placement cost: the first and last add to the log sum, the
// others multiply the linear factor.
void calculateSampleCost_R_R(const SeqRegion &seq1_region, const RealNumType *cumulative_rate, RealNumType blength,
                             PositionType start_pos, PositionType end_pos, RealNumType &lh_cost);
void calculateSampleCost_R_ACGT(const SeqRegion &seq1_region, RealNumType blength, StateType seq1_state,
                                StateType seq2_state, RealNumType &total_factor, const ModelBase *model);
void calculateSampleCost_identicalACGT(const SeqRegion &seq1_region, RealNumType blength, RealNumType &lh_cost,
                                       const ModelBase *model);
void calculateSampleCost_ACGT_RACGT(const SeqRegion &seq1_region, const SeqRegion &seq2_region,
                                    RealNumType blength, PositionType end_pos, RealNumType &total_factor,
                                    const Alignment *aln, const ModelBase *model);

// The largest and second largest of three values.
void findTwoLargest(RealNumType a, RealNumType b, RealNumType c, RealNumType &largest, RealNumType &second);

// The minimal-standard generator of the replicate test, one per thread: its stream is part
// of what makes supports repeatable.
class MinStdRandom {
public:
    static constexpr uint32_t MULTIPLIER = 16807;
    static constexpr uint32_t MODULUS = 2147483647;
    explicit MinStdRandom(uint32_t state) : state_(state) {}
    // The start of thread's stream: the seed's low 32 bits plus the thread, never 0.
    static uint32_t seedFor(uint64_t random_seed, int thread);
    // Inline, as the replicates draw one index per site: the product stays below 2^46, and
    // with 2^31 - 1 prime of that form its remainder is the low 31 bits plus the rest, less
    // the modulus once when that reaches it.
    uint32_t next() {
        const uint64_t product = static_cast<uint64_t>(state_) * MULTIPLIER;
        uint64_t rest = (product & MODULUS) + (product >> 31);
        if (rest >= MODULUS) rest -= MODULUS;
        state_ = static_cast<uint32_t>(rest);
        return state_;
    }
    // The constants of drawing uniformly on 0..size-1, worked out once per size: the quotient
    // by `scaling` as a product with its 64-bit reciprocal rounded up, which is exact for
    // every 32-bit dividend (a division per draw was what the replicate loops waited on).
    struct IndexRange {
        explicit IndexRange(uint32_t size)
            : scaling((MODULUS - 2) / size), limit(size * scaling),
              reciprocal(scaling == 1 ? 0 : UINT64_MAX / scaling + 1) {}
        uint32_t quotient(uint32_t value) const {
            if (scaling == 1) return value;
            return static_cast<uint32_t>((static_cast<unsigned __int128>(reciprocal) * value) >> 64);
        }
        uint32_t scaling, limit;
        uint64_t reciprocal;
    };
    // Uniform on 0..size-1 by rejection.
    uint32_t drawIndex(const IndexRange &range) {
        uint32_t value;
        do {
            value = next() - 1;
        } while (value >= range.limit);
        return range.quotient(value);
    }
    uint32_t drawIndex(uint32_t size) { return drawIndex(IndexRange(size)); }

private:
    uint32_t state_;
};

// The contiguous block of replicates that one of num_threads threads runs.
void replicateBlock(int thread, int num_threads, int num_replicates, int &first, int &count);

// Writes the Newick text of the tree, with supports once computed.
std::ostream &operator<<(std::ostream &out, Tree &tree);

// The appending length of a new branch by halving from blength while the cost improves, or
// else doubling up to upper_bound; -1 (no branch) when that is better still and the length
// ended below zero_bound.
template <typename Cost>
void fitAppendingBlength(Cost &&cost, RealNumType min_blength, RealNumType &blength, RealNumType best_lh,
                         RealNumType upper_bound, RealNumType zero_bound) {
    bool halved = false;
    while (blength > min_blength) {
        const RealNumType value = cost(0.5 * blength);
        if (!(value > best_lh)) break;
        best_lh = value;
        blength *= 0.5;
        halved = true;
    }
    if (!halved) {
        while (blength < upper_bound) {
            const RealNumType value = cost(2 * blength);
            if (!(value > best_lh)) break;
            best_lh = value;
            blength *= 2;
        }
    }
    if (zero_bound > blength && cost(-1) > best_lh) blength = -1;
}

// Reads the tree from the start of the stream, whatever was read from it before.
std::istream &operator>>(std::istream &in, Tree &tree);

} // namespace verrin

#endif

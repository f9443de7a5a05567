/*
 * Sets up a phylogenetic tree over an alignment and a substitution model, and supplies the
 * likelihood arithmetic used to score and size its branches. Construction attaches both inputs,
 * derives length thresholds and per-site cumulative rates, and then binds member-function pointers
 * to templates for 4 or 20 states. Public operations such as placement, rearrangement and loading
 * check their pointer and jump through it, so the binding has to come first. The numeric part
 * walks two region lists in step along the reference sequence: one walk estimates the best branch
 * length, the other gives the log-likelihood cost of joining the two sides. Both rely on the
 * cumulative rates, which must match the current reference and model.
 */
#include "verrin/tree/tree.h"
#include "utils/inputfiles.h"

#include "verrin/tree/coutredirect.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace verrin {

namespace {

std::string upper_case(const std::string &text) {
    std::string upper = text;
    // The cast to unsigned char matters because toupper has undefined behaviour for negative
    // values, which a plain char can hold for non-ASCII bytes.
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return upper;
}

template <typename Ptr>
void require_bound(Ptr ptr, const char *name) {
    // Calling through a null member pointer is undefined behaviour, so an operation used before
    // setupFuncPtrs has run ends in a logic_error that names the pointer.
    if (!ptr) throw std::logic_error("Internal error: the Verrin tree operation " + std::string(name) + " is not bound");
}

} // namespace

// Loading has to follow initTree, which binds loadTreePtr. Without a file name the request for
// fixed branch lengths is dropped: fixed_blengths keeps the false set by initTree, and at most a
// warning is printed.
Tree::Tree(Alignment *n_aln, Model *n_model, const std::string &tree_filename, bool n_fixed_blengths,
           std::unique_ptr<Params> &&n_params) {
    assert(n_aln && "n_aln");
    assert(n_model && "n_model");
    initTree(n_aln, n_model, std::move(n_params));
    if (!tree_filename.empty())
        load(tree_filename, n_fixed_blengths);
    else if (n_fixed_blengths && verbose_mode > VB_QUIET)
        outWarning("Disable the option to keep the branch lengths fixed because users didn't supply an input tree.");
}

Tree::Tree(Alignment *n_aln, Model *n_model, std::istream &tree_stream, bool n_fixed_blengths,
           std::unique_ptr<Params> &&n_params) {
    assert(n_aln && "n_aln");
    assert(n_model && "n_model");
    initTree(n_aln, n_model, std::move(n_params));
    load(tree_stream, n_fixed_blengths);
}

// Resets the state that a tree carries from one input to the next before attaching the new pair.
// Both pointers are stored without taking ownership, so the alignment and the model must outlive
// their use here; params, in contrast, is moved in or replaced by defaults.
void Tree::initTree(Alignment *n_aln, Model *n_model, std::unique_ptr<Params> &&n_params) {
    assert(n_aln && "n_aln");
    assert(n_model && "n_model");
    if (n_aln->data.empty()) throw std::invalid_argument("Alignment is empty. Please call read(...) first!");
    params = n_params ? std::move(n_params) : std::make_unique<Params>();
    fixed_blengths = false;
    aln = nullptr;
    model = nullptr;
    cumulative_rate.reset();
    aLRT_SH_computed = false;
    num_input_tree_nodes = 0;
    node_lhs.clear();
    // Slot 0 is a placeholder. A node whose likelihood index is 0 has no record yet, and
    // computeLhContribution depends on real records starting at 1.
    node_lhs.emplace_back();
    attachAlnModel(n_aln, n_model->model_base.get());
}

// The order of steps matters: thresholds need aln and params, the cumulative rates need aln and
// model, and the pointers are bound last, once the earlier steps have succeeded.
void Tree::attachAlnModel(Alignment *n_aln, ModelBase *n_model) {
    assert(n_aln && "n_aln");
    assert(n_model && "n_model");
    // Tested before anything is stored, so a mismatch leaves both the tree and the alignment's
    // attached_trees as they were.
    if (n_model->num_states_ != n_aln->num_states)
        throw std::invalid_argument("Sequence type (~num_states) of model must match that of alignment");
    aln = n_aln;
    aln->attached_trees.insert(this);
    model = n_model;
    // A rooted binary tree with n leaves has 2n - 1 nodes, so this capacity holds a full tree
    // without growing: 5 sequences need 9 nodes and 10 are reserved.
    nodes.reserve(2 * aln->data.size());
    resetSeqAdded();
    setupBlengthThresh();
    seq_names.resize(aln->data.size());
    for (size_t i = 0; i < aln->data.size(); ++i) seq_names[i] = aln->data[i].seq_name;
    try {
        updateModelByAln();
    } catch (const std::invalid_argument &) {
        // invalid_argument derives from logic_error, so it needs its own handler placed first; it
        // passes through unchanged, while the handler below turns other logic errors, such as an
        // empty reference, into invalid_argument.
        throw;
    } catch (const std::logic_error &e) {
        throw std::invalid_argument(e.what());
    }
    setupFuncPtrs();
}

// The cumulative rates come last because they are sums over the model's diagonal rates. Whoever
// changes those rates or the reference must run this again, or run costs will be computed from old
// sums.
void Tree::updateModelByAln() {
    assert(aln && model);
    model->extractRefInfo(aln);
    model->updateMutationMatEmpirical();
    computeCumulativeRate();
}

// Sets the whole group of pointers for one state count in a single place, so that operations bound
// to different counts cannot be mixed. A new dispatched operation needs its line here, or
// require_bound will reject it.
template <StateType num_states>
void Tree::bindStateCount() {
    doInferencePtr = &Tree::doInferenceTemplate<num_states>;
    computeLhPtr = &Tree::computeLhTemplate<num_states>;
    optimizeBranchPtr = &Tree::optimizeBranchTemplate<num_states>;
    doPlacementPtr = &Tree::doPlacementTemplate<num_states>;
    loadTreePtr = &Tree::loadTreeTemplate<num_states>;
    changeAlnPtr = &Tree::changeAlnTemplate<num_states>;
    changeModelPtr = &Tree::changeModelTemplate<num_states>;
    makeTreeInOutConsistentPtr = &Tree::makeTreeInOutConsistentTemplate<num_states>;
    applySPRPtr = &Tree::applySPRTemplate<num_states>;
    computeBranchSupportPtr = &Tree::computeBranchSupportTemplate<num_states>;
}

// Maps the run-time state count to a compile-time one. It must run again whenever an alignment
// with another count is attached, and supporting a further count also means adding the explicit
// instantiations found below.
void Tree::setupFuncPtrs() {
    assert(aln);
    switch (aln->num_states) {
    case 4:
        bindStateCount<4>();
        break;
    case 20:
        bindStateCount<20>();
        break;
    default:
        throw std::invalid_argument("Sorry! currently we only support DNA and Protein data!");
    }
}

// Expresses the length limits in units of one substitution over the whole reference. For 1000
// sites default_blength is 0.001, min_blength_sensitivity is 0.000001 and zero_blength_thresh is
// 0.0001.
void Tree::setupBlengthThresh() {
    assert(aln && params);
    const double seq_length = static_cast<double>(aln->ref_seq.size());
    default_blength = 1.0 / seq_length;
    // -1 is the record's "not set" mark; any other value, however small, is taken as given.
    min_blength = params->fixed_min_blength == -1 ? params->min_blength_factor * default_blength
                                                  : params->fixed_min_blength;
    max_blength = params->max_blength_factor * default_blength;
    min_blength_mid = params->min_blength_mid_factor * default_blength;
    min_blength_sensitivity = 0.001 * default_blength;
    half_max_blength = 0.5 * max_blength;
    half_min_blength_mid = 0.5 * min_blength_mid;
    double_min_blength = min_blength + min_blength;

    const double log_length = std::log(seq_length);
    // The derived thresholds are written back into params, but the factors they come from are left
    // alone, so running this again for another reference does not compound the scaling. The
    // likelihood thresholds grow with the logarithm of the length: about 6.9 times the factor for
    // 1000 sites.
    params->threshold_prob_squared = params->threshold_prob * params->threshold_prob;
    params->sample_lh_thresh = log_length * params->sample_lh_thresh_factor;
    params->subtree_lh_thresh = log_length * params->subtree_lh_thresh_factor;
    params->subtree_lh_thresh_short_search = log_length * params->subtree_lh_thresh_factor_short_search;
    params->zero_blength_thresh = 0.1 * default_blength;
    params->thresh_opt_diff = log_length * params->thresh_opt_diff_fac;
}

// Builds prefix sums so that the total rate of sites s to e is cumulative_rate[e + 1] -
// cumulative_rate[s], whatever the length of the run. With site rates -1, -0.5 and -2 the array is
// 0, -1, -1.5, -3.5, and sites 1 to 2 give -3.5 + 1 = -2.5.
void Tree::computeCumulativeRate() {
    assert(aln && model);
    const size_t seq_length = aln->ref_seq.size();
    if (seq_length == 0) throw std::logic_error("Reference genome is empty");
    // A raw array does not know its length, so the size of cumulative_base stands for both
    // buffers; they must be resized together.
    if (!cumulative_rate || cumulative_base.size() != seq_length + 1) {
        cumulative_rate = std::make_unique<RealNumType[]>(seq_length + 1);
        cumulative_base.resize(seq_length + 1);
    }
    const StateType num_states = aln->num_states;
    cumulative_rate[0] = 0;
    cumulative_base[0].assign(num_states, 0);
    for (size_t i = 0; i < seq_length; ++i) {
        const StateType state = aln->ref_seq[i];
        // The state indexes both the diagonal and the count row, so each reference site has to
        // hold a concrete state below num_states.
        cumulative_rate[i + 1] = cumulative_rate[i] + model->diagonal_mut_mat[state];
        cumulative_base[i + 1] = cumulative_base[i];
        ++cumulative_base[i + 1][state];
    }
}

void Tree::resetSeqAdded() {
    assert(aln);
    sequence_added.assign(aln->data.size(), false);
}

// A tree without an alignment, or with an empty one, counts as complete. Otherwise sequence_added
// must have an entry for each sequence, which resetSeqAdded provides.
bool Tree::isComplete() const {
    if (!aln || aln->data.empty()) return true;
    for (size_t i = 0; i < aln->data.size(); ++i)
        if (!sequence_added[i]) return false;
    return true;
}

// The SPR counters are cleared in either case; n_outdated has an effect only when update_outdated
// is true.
void Tree::resetSPRFlags(bool update_outdated, bool n_outdated) {
    for (PhyloNode &node : nodes) {
        node.setSPRCount(0);
        if (update_outdated) node.setOutdated(n_outdated);
    }
}

// Decides whether a search goes on past a node, from closeness to the best score and the number of
// failures. Strict mode needs both tests to pass, the other mode needs one. With best -100,
// threshold 5, a node at -103 and 4 failures against a limit of 3, the node is close but has
// failed too often: strict mode stops, the other goes on. A false go_on stops both.
bool Tree::keepTraversing(const RealNumType &best_lh_diff, const RealNumType &lh_diff_at_node, const bool &strict_stop,
                          const short &failure_count, const int &failure_limit, const RealNumType &lh_thresh,
                          bool go_on) {
    const bool close = lh_diff_at_node > best_lh_diff - lh_thresh;
    const bool few = failure_count <= failure_limit;
    if (strict_stop) return close && few ? go_on : false;
    return close || few ? go_on : false;
}

// Matching ignores case but is otherwise exact, so an abbreviation or a stray space gives
// UNKNOWN_TREE_SEARCH rather than an error; callers have to test for it.
Tree::TreeSearchType Tree::parseTreeSearchType(const std::string &text) {
    const std::string upper = upper_case(text);
    if (upper == "FAST") return FAST_TREE_SEARCH;
    if (upper == "NORMAL") return NORMAL_TREE_SEARCH;
    if (upper == "EXHAUSTIVE") return EXHAUSTIVE_TREE_SEARCH;
    return UNKNOWN_TREE_SEARCH;
}

std::string Tree::getTreeSearchStr(TreeSearchType type) {
    switch (type) {
    case FAST_TREE_SEARCH:
        return "FAST";
    case NORMAL_TREE_SEARCH:
        return "NORMAL";
    case EXHAUSTIVE_TREE_SEARCH:
        return "EXHAUSTIVE";
    default:
        return "";
    }
}

Tree::TreeType Tree::parseTreeType(const std::string &text) {
    const std::string upper = upper_case(text);
    if (upper == "BIN") return BIN_TREE;
    if (upper == "MUL") return MUL_TREE;
    return UNKNOWN_TREE;
}

void Tree::load(const std::string &tree_filename, bool n_fixed_blengths) {
    assert(tree_filename.length() > 0);
    require_bound(loadTreePtr, "loadTreePtr");
    try {
        std::ifstream in;
        // Set before opening, so that a failure there can raise an exception as well. The
        // end-of-file bit is left out, because reaching the end of the input is not an error in
        // itself.
        in.exceptions(std::ios::failbit | std::ios::badbit);
        open_input_stream(in, tree_filename);
        (this->*loadTreePtr)(in, n_fixed_blengths);
        in.close();
    } catch (const std::ios_base::failure &) {
        // Replaces the stream library's message with one that carries the file name. Other
        // exception types, such as a logic_error from the loader, pass through untouched.
        throw std::ios_base::failure("File not found or incorrect input, pls check it again. " + tree_filename);
    }
}

void Tree::load(std::istream &tree_stream, bool n_fixed_blengths) {
    require_bound(loadTreePtr, "loadTreePtr");
    (this->*loadTreePtr)(tree_stream, n_fixed_blengths);
}

// Reads from the beginning of the stream, not from its current position, so the stream has to be
// seekable. The state is cleared first because seekg does nothing while the fail bit is set.
// Branch lengths from the input stay open to optimisation.
std::istream &operator>>(std::istream &in, Tree &tree) {
    in.clear();
    in.seekg(0);
    tree.load(in, false);
    return in;
}

// The pointer was bound for the alignment attached so far, so the template that performs the
// switch runs with the old state count.
void Tree::changeAln(Alignment *n_aln) {
    assert(n_aln);
    require_bound(changeAlnPtr, "changeAlnPtr");
    (this->*changeAlnPtr)(n_aln);
}

void Tree::changeModel(Model *n_model) {
    assert(n_model);
    require_bound(changeModelPtr, "changeModelPtr");
    (this->*changeModelPtr)(n_model);
}

void Tree::doPlacement(std::ostream &out_stream) {
    assert(aln && model);
    require_bound(doPlacementPtr, "doPlacementPtr");
    (this->*doPlacementPtr)(out_stream);
}

void Tree::applySPR(TreeSearchType tree_search_type, bool shallow_tree_search, std::ostream &out_stream) {
    require_bound(applySPRPtr, "applySPRPtr");
    (this->*applySPRPtr)(tree_search_type, shallow_tree_search, out_stream);
}

void Tree::optimizeBranch(std::ostream &out_stream) {
    require_bound(optimizeBranchPtr, "optimizeBranchPtr");
    (this->*optimizeBranchPtr)(out_stream);
}

void Tree::infer(TreeSearchType tree_search_type, bool shallow_tree_search, std::ostream &out_stream) {
    require_bound(doInferencePtr, "doInferencePtr");
    (this->*doInferencePtr)(tree_search_type, shallow_tree_search, out_stream);
}

RealNumType Tree::computeLh() {
    require_bound(computeLhPtr, "computeLhPtr");
    return (this->*computeLhPtr)();
}

void Tree::makeTreeInOutConsistent() {
    require_bound(makeTreeInOutConsistentPtr, "makeTreeInOutConsistentPtr");
    (this->*makeTreeInOutConsistentPtr)();
}

void Tree::computeBranchSupport(int num_threads, int num_replicates, double epsilon, bool allow_replacing_ML_tree,
                                std::ostream &out_stream) {
    require_bound(computeBranchSupportPtr, "computeBranchSupportPtr");
    (this->*computeBranchSupportPtr)(num_threads, num_replicates, epsilon, allow_replacing_ML_tree, out_stream);
}

// Sums 1 / (t + c) over the coefficients. For 0.001 and 0.003 at t = 0.001 this is 500 + 250 =
// 750. While each t + c is positive the sum falls as t grows, and the bisection in
// estimateBlengthFromCoeffs depends on that.
RealNumType Tree::calculateDerivative(const std::vector<RealNumType> &coefficient_vec, RealNumType delta_t) {
    RealNumType result = 0;
    for (RealNumType coefficient : coefficient_vec) result += 1.0 / (delta_t + coefficient);
    return result;
}

// Finds the length t that maximises a log-likelihood of the form coefficient * t plus the sum of
// log(c + t). The optimum lies where the sum of 1 / (c + t) equals the negated coefficient. A
// return of -1 means that no positive length is supported.
RealNumType Tree::estimateBlengthFromCoeffs(RealNumType &coefficient, std::vector<RealNumType> coefficient_vec) const {
    // The argument is a reference, so the caller's variable has its sign flipped too and must not
    // be reused as the original slope.
    coefficient = -coefficient;
    const RealNumType total = coefficient;
    const size_t num_coefficients = coefficient_vec.size();
    if (num_coefficients == 0) return -1;
    const auto [min_it, max_it] = std::minmax_element(coefficient_vec.begin(), coefficient_vec.end());
    const RealNumType min_coefficient = *min_it;
    const RealNumType max_coefficient = *max_it;
    // The cap is absolute: beyond 0.1 substitutions per site the first-order model is no
    // longer trusted.
    constexpr RealNumType cap = 0.1;
    // A negative coefficient would put a pole of 1 / (t + c) at a positive length, and the
    // derivative would no longer fall steadily across the search interval.
    if (min_coefficient < 0) return cap;

    // Replacing each coefficient by the smallest one can only raise the derivative, so its root is
    // an upper bound; the largest one gives the lower bound in the same way. With coefficients
    // 0.001 and 0.003 and total 400, the bounds are 0.005 - 0.001 = 0.004 and 0.005 - 0.003 =
    // 0.002, and the root is near 0.0032.
    RealNumType t_up = num_coefficients / total - min_coefficient;
    if (t_up < cap) {
        if (t_up <= 0) return -1;
    } else {
        t_up = cap;
    }
    RealNumType t_down = num_coefficients / total - max_coefficient;
    if (t_down >= cap) return cap;
    const RealNumType eps = min_blength_sensitivity;
    // Zero is a usable lower end only if each coefficient is positive; with a zero coefficient the
    // derivative would divide by zero there, so the search starts at eps instead.
    if (t_down <= eps) t_down = min_coefficient > 0 ? 0 : eps;

    if (calculateDerivative(coefficient_vec, t_up) > total + eps) {
        if (calculateDerivative(coefficient_vec, t_down) < total - eps && t_down == 0) return -1;
        // The derivative is still above total at the upper end, so the likelihood is still rising;
        // if that end is the cap, the cap is the answer.
        if (t_up >= cap) return cap;
    } else if (calculateDerivative(coefficient_vec, t_down) < total - eps && t_down == 0) {
        // The derivative is already below total at length zero, so any positive length would lower
        // the likelihood.
        return -1;
    }
    // Bisection keeps the root between the two ends: a derivative above total means the root lies
    // further right. The lower end is returned, so the result falls short of the root by about eps
    // at most.
    while (t_up - t_down > eps) {
        const RealNumType mid = (t_down + t_up) / 2;
        if (calculateDerivative(coefficient_vec, mid) > total)
            t_down = mid;
        else
            t_up = mid;
    }
    return t_down;
}

namespace {

// The coefficient of one segment of a state against another state: e / f, or with the
// branch already walked towards the observation, (e + T f) / f.
RealNumType state_pair_coefficient(const ModelBase &model, const SeqRegion &upper, StateType from, StateType to,
                                   RealNumType total_blength) {
    // With the observation on the far side of the root, the other state may already have been
    // present at the root, which gives the constant part e; f is the part that grows with the new
    // branch. For e = 0.0002 and f = 0.1 the coefficient is 0.002, and a total_blength of 0.001
    // raises it to 0.003.
    if (upper.obs_length_to_root >= 0) {
        const RealNumType e = model.mutation_mat[model.row_index[to] + from] * model.root_freqs[to] *
                              upper.obs_length_to_node;
        const RealNumType f = model.mutation_mat[model.row_index[from] + to] * model.root_freqs[from];
        return total_blength > 0 ? (e + total_blength * f) / f : e / f;
    }
    // Here the site likelihood is the rate times (T + t). The constant rate does not move the
    // optimum, so T alone remains, and it is 0 when no length has been walked yet.
    return total_blength > 0 ? total_blength : 0;
}

} // namespace

void Tree::estimateBlength_R_ACGT(const SeqRegion &seq1_region, StateType seq2_state, RealNumType total_blength,
                                  PositionType end_pos, std::vector<RealNumType> &coefficient_vec) const {
    coefficient_vec.push_back(
        state_pair_coefficient(*model, seq1_region, aln->ref_seq[end_pos], seq2_state, total_blength));
}

void Tree::estimateBlength_ACGT_RACGT(const SeqRegion &seq1_region, const SeqRegion &seq2_region,
                                      RealNumType total_blength, PositionType end_pos,
                                      std::vector<RealNumType> &coefficient_vec) const {
    // A reference region stores no state of its own, so the base is looked up at end_pos, the
    // single site of this mismatch.
    const StateType to = seq2_region.type == TYPE_R ? aln->ref_seq[end_pos] : seq2_region.type;
    coefficient_vec.push_back(state_pair_coefficient(*model, seq1_region, seq1_region.type, to, total_blength));
}

// Reduces the comparison of the two region lists to one linear slope and a list of coefficients,
// then lets estimateBlengthFromCoeffs solve for the length. A segment's likelihood is taken as K +
// F * t, so its log derivative is 1 / (K / F + t) and K / F is the coefficient to store.
template <StateType num_states>
RealNumType Tree::estimateBlength(const std::unique_ptr<SeqRegions> &parent_regions,
                                  const std::unique_ptr<SeqRegions> &child_regions) const {
    assert(parent_regions && child_regions);
    const SeqRegions &upper = *parent_regions;
    const SeqRegions &lower = *child_regions;
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    const RealNumType *Q = model->mutation_mat;
    const RealNumType *pi = model->root_freqs;
    RealNumType coefficient = 0;
    std::vector<RealNumType> coefficient_vec;
    coefficient_vec.reserve(upper.countSharedSegments(lower, seq_length));

    PositionType pos = 0, end_pos = 0;
    size_t i1 = 0, i2 = 0;
    while (pos < seq_length) {
        SeqRegions::getNextSharedSegment(pos, upper, lower, i1, i2, end_pos);
        const SeqRegion &p = upper[i1];
        const SeqRegion &d = lower[i2];
        const PositionType start = pos;
        // Advanced before any of the continue statements below, which would otherwise repeat the
        // same segment forever.
        pos = end_pos + 1;
        if (p.type == TYPE_N || d.type == TYPE_N) continue;

        // Negative lengths mean "not set". When a root length is present, the node length is left
        // out here because it enters through K in slope and through e in state_pair_coefficient.
        RealNumType total_blength = p.obs_length_to_root >= 0 ? p.obs_length_to_root
                                    : p.obs_length_to_node >= 0 ? p.obs_length_to_node
                                                                : 0;
        if (d.obs_length_to_node >= 0) total_blength += d.obs_length_to_node;

        RealNumType K = 0, F = 0;
        // Slope of the upper state x against the lower vector v.
        auto slope = [&](StateType x, const LhArray &v) {
            if (p.obs_length_to_root >= 0) {
                RealNumType towards = 0, away = 0;
                for (StateType j = 0; j < num_states; ++j) {
                    towards += pi[j] * Q[j * num_states + x] * v[j];
                    away += Q[x * num_states + j] * v[j];
                }
                // The first term has state x at the root as well; the second sums over root states
                // j that changed into x along the length to the node.
                K = v[x] * pi[x] + p.obs_length_to_node * towards;
                F = pi[x] * away;
            } else {
                K = v[x];
                for (StateType j = 0; j < num_states; ++j) F += Q[x * num_states + j] * v[j];
            }
        };

        if (p.type == TYPE_R) {
            if (d.type == TYPE_R) {
                // Agreement contributes rate * t, whose slope is the summed rate of the run.
                // Lengths already walked add a constant and do not matter here.
                coefficient += cumulative_rate[end_pos + 1] - cumulative_rate[start];
                continue;
            }
            if (d.type != TYPE_O) {
                estimateBlength_R_ACGT(p, d.type, total_blength, end_pos, coefficient_vec);
                continue;
            }
            slope(aln->ref_seq[end_pos], d.likelihood);
        } else if (p.type == TYPE_O) {
            const LhArray &w = p.likelihood;
            if (d.type == TYPE_O) {
                const LhArray &v = d.likelihood;
                for (StateType i = 0; i < num_states; ++i) {
                    // Computes K as the dot product of the two vectors and F as the upper vector
                    // times the rate matrix times the lower vector, so the site likelihood is
                    // again linear in t.
                    K += w[i] * v[i];
                    for (StateType j = 0; j < num_states; ++j) F += w[i] * Q[i * num_states + j] * v[j];
                }
            } else {
                const StateType x = d.type == TYPE_R ? aln->ref_seq[end_pos] : d.type;
                // A concrete lower state acts as a vector with a single 1 at x, which reduces the
                // double sum to column x of the rate matrix.
                K = w[x];
                for (StateType j = 0; j < num_states; ++j) F += w[j] * Q[j * num_states + x];
            }
        } else if (d.type == p.type) {
            coefficient += model->diagonal_mut_mat[p.type];
            continue;
        } else if (d.type == TYPE_O) {
            slope(p.type, d.likelihood);
        } else {
            estimateBlength_ACGT_RACGT(p, d, total_blength, end_pos, coefficient_vec);
            continue;
        }
        // Moves the starting point to the length already walked, so that t measures only the new
        // branch.
        if (total_blength > 0) K += total_blength * F;
        // A falling likelihood would give a negative coefficient, so its log slope at zero goes
        // into the linear part instead. K = 0.9 and F = -0.09 add -0.1 to the slope, while K =
        // 0.0002 and F = 0.1 store the coefficient 0.002.
        if (F < 0)
            coefficient += F / K;
        else
            coefficient_vec.push_back(K / F);
    }
    return estimateBlengthFromCoeffs(coefficient, coefficient_vec);
}

// Treats zero and negative lengths as the same "no length", and otherwise accepts a difference of
// up to one percent of the estimate. For an estimate of 0.002, current lengths from 0.00198 to
// 0.00202 are kept.
bool Tree::keepsBlength(RealNumType estimate, RealNumType current_blength) {
    if (estimate <= 0 && current_blength <= 0) return true;
    if (estimate <= 0 || current_blength <= 0) return false;
    return estimate - 0.01 * estimate <= current_blength && current_blength <= estimate + 0.01 * estimate;
}

// Returns the current length itself when the estimate is close enough, so tiny numerical
// differences do not alter the branch.
template <StateType num_states>
RealNumType Tree::estimateBlengthOrKeep(const std::unique_ptr<SeqRegions> &parent_regions,
                                        const std::unique_ptr<SeqRegions> &child_regions,
                                        RealNumType current_blength) const {
    const RealNumType estimate = estimateBlength<num_states>(parent_regions, child_regions);
    return keepsBlength(estimate, current_blength) ? current_blength : estimate;
}

// The template bodies live in a source file, so other translation units can link only against the
// state counts instantiated here.
template RealNumType Tree::estimateBlengthOrKeep<4>(const std::unique_ptr<SeqRegions> &,
                                                    const std::unique_ptr<SeqRegions> &, RealNumType) const;
template RealNumType Tree::estimateBlengthOrKeep<20>(const std::unique_ptr<SeqRegions> &,
                                                     const std::unique_ptr<SeqRegions> &, RealNumType) const;

template RealNumType Tree::estimateBlength<4>(const std::unique_ptr<SeqRegions> &,
                                              const std::unique_ptr<SeqRegions> &) const;
template RealNumType Tree::estimateBlength<20>(const std::unique_ptr<SeqRegions> &,
                                               const std::unique_ptr<SeqRegions> &) const;

void calculateSampleCost_R_R(const SeqRegion &seq1_region, const RealNumType *cumulative_rate, RealNumType blength,
                             PositionType start_pos, PositionType end_pos, RealNumType &lh_cost) {
    const RealNumType a = seq1_region.obs_length_to_node;
    const RealNumType c = seq1_region.obs_length_to_root;
    RealNumType length = blength;
    if (a >= 0 || c >= 0) {
        length = a + blength;
        if (c >= 0) length += c;
    }
    // For short lengths log(1 + rate * length) is close to rate * length, so a matching run needs
    // one multiplication. A length of 0.001 and a summed rate of -2.5 cost -0.0025.
    lh_cost += length * (cumulative_rate[end_pos + 1] - cumulative_rate[start_pos]);
}

void calculateSampleCost_R_ACGT(const SeqRegion &seq1_region, RealNumType blength, StateType seq1_state,
                                StateType seq2_state, RealNumType &total_factor, const ModelBase *model) {
    const RealNumType a = seq1_region.obs_length_to_node;
    const RealNumType c = seq1_region.obs_length_to_root;
    const RealNumType *Q = model->mutation_mat;
    const uint16_t *row = model->row_index;
    if (c >= 0) {
        total_factor *= a * model->freqi_freqj_qij[row[seq2_state] + seq1_state] *
                            (1 + model->diagonal_mut_mat[seq2_state] * (c + blength)) +
                        (1 + a * model->diagonal_mut_mat[seq1_state]) * blength * Q[row[seq1_state] + seq2_state];
    } else {
        // A mismatch has a probability proportional to length, so it multiplies total_factor
        // rather than adding to lh_cost. An unset node length counts as 0: with blength 0.001 and
        // rate 0.5 the factor is 0.0005.
        total_factor *= (std::max(a, 0.0) + blength) * Q[row[seq1_state] + seq2_state];
    }
}

void calculateSampleCost_identicalACGT(const SeqRegion &seq1_region, RealNumType blength, RealNumType &lh_cost,
                                       const ModelBase *model) {
    const RealNumType length = std::max(seq1_region.obs_length_to_node, 0.0) + blength +
                               std::max(seq1_region.obs_length_to_root, 0.0);
    lh_cost += length * model->diagonal_mut_mat[seq1_region.type];
}

void calculateSampleCost_ACGT_RACGT(const SeqRegion &seq1_region, const SeqRegion &seq2_region,
                                    RealNumType blength, PositionType end_pos, RealNumType &total_factor,
                                    const Alignment *aln, const ModelBase *model) {
    const RealNumType a = seq1_region.obs_length_to_node;
    const RealNumType c = seq1_region.obs_length_to_root;
    const StateType u = seq1_region.type;
    const StateType t = seq2_region.type == TYPE_R ? aln->ref_seq[end_pos] : seq2_region.type;
    const RealNumType *Q = model->mutation_mat;
    const uint16_t *row = model->row_index;
    if (c >= 0) {
        // Adds the two histories across the root. Either the root had t, changed to u over length
        // a and kept t over c + blength, or it had u, kept it over a and changed to t over c +
        // blength.
        total_factor *= a * model->freqi_freqj_qij[row[t] + u] * (1 + model->diagonal_mut_mat[t] * (c + blength)) +
                        (1 + a * model->diagonal_mut_mat[u]) * (c + blength) * Q[row[u] + t];
    } else {
        total_factor *= (a >= 0 ? a + blength : blength) * Q[row[u] + t];
    }
}

// Returns the log-likelihood change for joining the child side below the parent side at the given
// length. Sites that agree add to lh_cost directly, the others multiply total_factor, and the
// logarithm is taken once at the end instead of per site.
template <StateType num_states>
RealNumType Tree::calculateSampleCost(const std::unique_ptr<SeqRegions> &parent_regions,
                                      const std::unique_ptr<SeqRegions> &child_regions, RealNumType blength) const {
    if (!parent_regions) return MIN_NEGATIVE;
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    if (seq_length <= 0) return 0;
    assert(child_regions);
    const SeqRegions &tree_side = *parent_regions;
    const SeqRegions &sample = *child_regions;
    // A negative length means "not set" and is treated as zero, so that it cannot turn
    // probabilities negative.
    const RealNumType b = blength >= 0 ? blength : 0;
    const RealNumType *Q = model->mutation_mat;
    const RealNumType *d = model->diagonal_mut_mat;
    const RealNumType *pi = model->root_freqs;
    const RealNumType *inverse_pi = model->inverse_root_freqs;
    const RealNumType *FT = model->freq_j_transposed_ij;
    const RealNumType *Qt = model->transposed_mut_mat;
    // A sample's likelihood vector is reduced to allowed or not allowed states by this limit. A
    // vector of 0.5, 0.5, 0, 0 allows the first two states with equal weight.
    constexpr RealNumType present = 0.1;
    RealNumType lh_cost = 0;
    RealNumType total_factor = 1;

    // Row sum of Q[j] over the states the sample allows.
    auto masked_rate = [&](StateType j, const SeqRegion &r2) {
        RealNumType sum = 0;
        for (StateType k = 0; k < num_states; ++k)
            if (r2.getLH(k) > present) sum += Q[j * num_states + k];
        return sum;
    };
    // Upper state v seen from the root side, against a sample array.
    auto root_side_factor = [&](StateType v, const SeqRegion &r1, const SeqRegion &r2, bool scale_indicator) {
        const RealNumType a = r1.obs_length_to_node;
        const RealNumType cb = r1.obs_length_to_root + b;
        RealNumType sum = 0;
        for (StateType j = 0; j < num_states; ++j) {
            const RealNumType indicator = r2.getLH(j) > present ? 1 : 0;
            // Weight of root state j given that v was observed at distance a; the pi[j] term
            // covers the case without a change. The division by the frequency of v at the end
            // makes the result conditional on v.
            const RealNumType y = a * FT[v * num_states + j] + (j == v ? pi[j] : 0);
            sum += (scale_indicator ? (masked_rate(j, r2) + indicator) * cb : masked_rate(j, r2) * cb + indicator) * y;
        }
        return inverse_pi[v] * sum;
    };

    PositionType pos = 0, end_pos = 0;
    size_t i1 = 0, i2 = 0;
    while (pos < seq_length) {
        SeqRegions::getNextSharedSegment(pos, tree_side, sample, i1, i2, end_pos);
        const SeqRegion &r1 = tree_side[i1];
        const SeqRegion &r2 = sample[i2];
        const PositionType start = pos;
        pos = end_pos + 1;
        if (r1.type == TYPE_N || r2.type == TYPE_N) continue;
        const RealNumType a = r1.obs_length_to_node;
        const RealNumType c = r1.obs_length_to_root;
        const StateType s = aln->ref_seq[end_pos];

        if (r1.type == TYPE_R) {
            if (r2.type == TYPE_R) {
                calculateSampleCost_R_R(r1, cumulative_rate.get(), b, start, end_pos, lh_cost);
            } else if (r2.type == TYPE_O) {
                if (c >= 0) {
                    // If the sample allows the reference state, the site is charged as an
                    // agreement and its other allowed states are ignored; otherwise a change must
                    // have happened and the site goes into the product.
                    if (r2.getLH(s) > present)
                        lh_cost += (a + c + b) * d[s];
                    else
                        total_factor *= root_side_factor(s, r1, r2, true);
                } else {
                    const RealNumType length = a >= 0 ? a + b : b;
                    if (r2.getLH(s) > present)
                        lh_cost += length * d[s];
                    else
                        total_factor *= length * masked_rate(s, r2);
                }
            } else {
                calculateSampleCost_R_ACGT(r1, b, s, r2.type, total_factor, model);
            }
        } else if (r1.type == TYPE_O) {
            // Amounts to a + b with an unset a taken as 0, since b is never negative here.
            const RealNumType X = a < 0 ? b : (b > 0 ? a + b : a);
            if (r2.type == TYPE_O) {
                RealNumType sum = 0;
                for (StateType j = 0; j < num_states; ++j) {
                    const RealNumType indicator = r2.getLH(j) > present ? 1 : 0;
                    // For each upper state j, the chance to end in an allowed state is the
                    // indicator for staying plus X times the rate into the allowed states,
                    // weighted by the likelihood of j.
                    sum += (masked_rate(j, r2) * X + indicator) * r1.getLH(j);
                }
                total_factor *= sum;
            } else {
                const StateType t = r2.type == TYPE_R ? s : r2.type;
                RealNumType sum = 0;
                // Reads row t of the transposed matrix, so the rates from each state k into t lie
                // next to each other in memory.
                for (StateType k = 0; k < num_states; ++k) sum += Qt[t * num_states + k] * r1.getLH(k);
                total_factor *= X * sum + r1.getLH(t);
            }
        } else if (r1.type == r2.type) {
            calculateSampleCost_identicalACGT(r1, b, lh_cost, model);
        } else if (r2.type == TYPE_O) {
            const StateType u = r1.type;
            if (c >= 0) {
                if (r2.getLH(u) > present)
                    lh_cost += (a + c + b) * d[u];
                else
                    total_factor *= root_side_factor(u, r1, r2, false);
            } else {
                const RealNumType length = std::max(a, 0.0) + b;
                if (r2.getLH(u) > present)
                    lh_cost += length * d[u];
                else
                    total_factor *= length * masked_rate(u, r2);
            }
        } else {
            calculateSampleCost_ACGT_RACGT(r1, r2, b, end_pos, total_factor, aln, model);
        }

        // Keep the product in range; the log sum takes what the rescaling removes.
        if (total_factor <= 1e-250) {
            // Catches a product that is zero, negative or below the smallest normal number, for
            // instance a mismatch over zero total length. The join is then reported as impossible
            // and the remaining sites are skipped.
            if (total_factor < std::numeric_limits<RealNumType>::min()) return MIN_NEGATIVE;
            total_factor *= std::numeric_limits<RealNumType>::max();
            // The constant is the natural logarithm of the largest double, the factor just
            // applied. A product of 1e-260 becomes about 1.8e48 and the cost drops by 709.78, so
            // the final sum is unchanged.
            lh_cost -= 709.782712893384;
        }
    }
    return std::log(total_factor) + lh_cost;
}

template RealNumType Tree::calculateSampleCost<4>(const std::unique_ptr<SeqRegions> &,
                                                  const std::unique_ptr<SeqRegions> &, RealNumType) const;
template RealNumType Tree::calculateSampleCost<20>(const std::unique_ptr<SeqRegions> &,
                                                   const std::unique_ptr<SeqRegions> &, RealNumType) const;

// Merges the lower likelihoods of two children, adds the resulting contribution to total_lh and
// stores it for the node. The merged regions are handed back through merged_regions; the node's
// own partial likelihood is not replaced.
template <StateType num_states>
void Tree::computeLhContribution(RealNumType &total_lh, std::unique_ptr<SeqRegions> &merged_regions, PhyloNode &node,
                                 const std::unique_ptr<SeqRegions> &lower_regions1,
                                 const std::unique_ptr<SeqRegions> &lower_regions2, const PhyloNode &child_1,
                                 const PhyloNode &child_2, PositionType seq_length) {
    const RealNumType contribution = lower_regions1->mergeTwoLowers<num_states>(
        merged_regions, child_1.getUpperLength(), *lower_regions2, child_2.getUpperLength(), aln, model,
        cumulative_rate.get(), params->threshold_prob, true);
    total_lh += contribution;
    const NumSeqsType record = node.getNodelhIndex();
    // An existing record is overwritten, so computing the likelihood repeatedly does not make
    // node_lhs grow. A new record gets an index of at least 1 because initTree has filled slot 0.
    if (record != 0) {
        node_lhs[record].setLhContribution(contribution);
    } else {
        node_lhs.emplace_back();
        node_lhs.back().setLhContribution(contribution);
        node.setNodeLhIndex(static_cast<NumSeqsType>(node_lhs.size() - 1));
    }
    assert(params && "params");
    if (!merged_regions)
        throw std::logic_error(
            "Strange, inconsistent lower genome list creation in calculateTreeLh(); old list, and children lists");
    // The comparison runs only at the highest verbosity and merely warns; a stale partial
    // likelihood stays in the node.
    if (verbose_mode > VB_MAX && merged_regions->areDiffFrom(node.getPartialLh(TOP), seq_length, num_states, *params))
        outWarning("Strange, while calculating tree likelihood encountered non-updated lower likelihood!");
}

// Sums the contributions of the visited nodes. Each merge reads the partial likelihoods stored in
// the children, not the regions merged during this pass, so those must be up to date beforehand.
// The visitor follows both child links and therefore needs internal nodes.
template <StateType num_states>
RealNumType Tree::calculateTreeLh() {
    RealNumType total_lh = 0;
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    visitPostOrder([&](NumSeqsType index) {
        PhyloNode &node = nodes[index];
        PhyloNode &right = nodes[node.getNeighborIndex(RIGHT).getVectorIndex()];
        PhyloNode &left = nodes[node.getNeighborIndex(LEFT).getVectorIndex()];
        std::unique_ptr<SeqRegions> merged;
        computeLhContribution<num_states>(total_lh, merged, node, right.getPartialLh(TOP), left.getPartialLh(TOP),
                                          right, left, seq_length);
    });
    return total_lh;
}

template void Tree::computeLhContribution<4>(RealNumType &, std::unique_ptr<SeqRegions> &, PhyloNode &,
                                             const std::unique_ptr<SeqRegions> &, const std::unique_ptr<SeqRegions> &,
                                             const PhyloNode &, const PhyloNode &, PositionType);
template void Tree::computeLhContribution<20>(RealNumType &, std::unique_ptr<SeqRegions> &, PhyloNode &,
                                              const std::unique_ptr<SeqRegions> &, const std::unique_ptr<SeqRegions> &,
                                              const PhyloNode &, const PhyloNode &, PositionType);
template RealNumType Tree::calculateTreeLh<4>();
template RealNumType Tree::calculateTreeLh<20>();

// Brings the per-node side vectors to the size of nodes and has to follow any growth of it, since
// they share its indices. Existing entries keep their values; new scores start at -1.
void Tree::expandVectorsAfterTreeExpansion() {
    const size_t num_nodes = nodes.size();
    annotations.resize(num_nodes);
    sprta_scores.resize(num_nodes, -1);
    root_supports.resize(num_nodes, -1);
    sprta_alt_branches.resize(num_nodes);
    sprta_support_list.resize(num_nodes);
}

// Runs the full search: placement puts the sequences into the tree, SPR moves rearrange it, and
// branch lengths are refined last, on the final topology. The steps go through the public
// wrappers, so each still checks its pointer.
template <StateType num_states>
void Tree::doInferenceTemplate(TreeSearchType tree_search_type, bool shallow_tree_search, std::ostream &out_stream) {
    assert(aln && model);
    assert(aln->ref_seq.size() > 0 && "Reference sequence is not found!");
    // Lives until the function returns, so its scope also takes in the likelihood line printed to
    // std::cout at the end.
    CoutRedirect redirect(out_stream);
    doPlacement(out_stream);
    applySPR(tree_search_type, shallow_tree_search, out_stream);
    if (!fixed_blengths) optimizeBranch(out_stream);
    // Computing the likelihood visits the whole tree, so it is done only when the value will be
    // printed.
    if (verbose_mode >= VB_DEBUG)
        std::cout << "Tree log likelihood (at the end of the inference): " << std::setprecision(10) << computeLh()
                  << std::endl;
}

} // namespace verrin

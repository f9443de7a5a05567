// The library's tree record: construction over an alignment and a model, the branch-length
// scale, the reference prefix tables, the stop rule of the searches and the enum parsers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "verrin/tree/tree.h"
#include "verrin_test_support.h"

namespace verrin {
namespace {

using test_support::VerboseScope;

// The reference holds each of the four bases four times over its 16 sites, and the samples differ
// from it at one, one and two sites. Later expectations lean on both facts, so editing this text
// means recomputing them.
const char FERROW_TEXT[] = ">REF\nACGTACGTACGGTTAC\n>s1\nT\t1\n>s2\nG\t4\n>s3\nC\t9\nA\t12\n";

using test_support::read_text;

// A GTR tree over the small alignment, quiet while it lives.
struct GtrTree {
    // Declaration order matters here: verbosity is lowered before anything is built, the model
    // needs the alignment's sequence type, and the tree takes pointers to both. Members are
    // destroyed in reverse, so the tree goes before what it points to.
    VerboseScope quiet{VB_QUIET};
    Alignment aln = read_text(FERROW_TEXT);
    Model model{ModelBase::GTR, aln.seq_type};
    Tree tree{&aln, &model, "", false, nullptr};
};

TEST(VerrinTree, EnumParsers) {
    // Lower-case "normal" matches, while the shortened "EXHAUST" and the trailing blank in "FAST "
    // do not: case is ignored, but the whole string has to fit.
    const struct {
        const char *text;
        Tree::TreeSearchType type;
    } searches[] = {{"FAST", Tree::FAST_TREE_SEARCH},           {"normal", Tree::NORMAL_TREE_SEARCH},
                    {"exhaustive", Tree::EXHAUSTIVE_TREE_SEARCH}, {"EXHAUST", Tree::UNKNOWN_TREE_SEARCH},
                    {"", Tree::UNKNOWN_TREE_SEARCH},             {"FAST ", Tree::UNKNOWN_TREE_SEARCH}};
    for (const auto &c : searches) EXPECT_EQ(Tree::parseTreeSearchType(c.text), c.type) << c.text;
    // Printing and parsing have to be inverses for the real search types. A new type belongs in
    // this list as well.
    for (Tree::TreeSearchType type : {Tree::FAST_TREE_SEARCH, Tree::NORMAL_TREE_SEARCH, Tree::EXHAUSTIVE_TREE_SEARCH})
        EXPECT_EQ(Tree::parseTreeSearchType(Tree::getTreeSearchStr(type)), type);
    // The unknown type prints as an empty string, which the table above parses back to unknown.
    EXPECT_EQ(Tree::getTreeSearchStr(Tree::UNKNOWN_TREE_SEARCH), "");

    const struct {
        const char *text;
        Tree::TreeType type;
    } types[] = {{"BIN", Tree::BIN_TREE}, {"mul", Tree::MUL_TREE}, {"BINARY", Tree::UNKNOWN_TREE}, {"", Tree::UNKNOWN_TREE}};
    for (const auto &c : types) EXPECT_EQ(Tree::parseTreeType(c.text), c.type) << c.text;
}

TEST(VerrinTree, KeepTraversingRule) {
    // best -10, threshold 2: a node at -11 is close, one at -13 is far.
    const struct {
        // The score at the node, compared with the best score less the threshold, here -10 - 2 =
        // -12.
        double at_node;
        // Strict mode wants both a close score and few enough failures; otherwise either one is
        // enough. Hence -13 with 5 failures goes on when not strict, and so does -11 with 9.
        bool strict;
        // The limit passed below is 5 and is inclusive: 5 failures still pass, 6 do not.
        short failures;
        // When false, this ends the traversal whatever the score and failure count are.
        bool go_on;
        bool expected;
    } cases[] = {
        {-11, true, 5, true, true},   {-11, true, 6, true, false},  {-13, true, 0, true, false},
        {-13, false, 5, true, true},  {-13, false, 6, true, false}, {-11, false, 9, true, true},
        {-11, true, 0, false, false}, {-12, true, 0, true, false}, // -12 is not strictly above -10 - 2
    };
    for (const auto &c : cases)
        EXPECT_EQ(Tree::keepTraversing(-10.0, c.at_node, c.strict, c.failures, 5, 2.0, c.go_on), c.expected)
            << c.at_node << " strict " << c.strict << " failures " << c.failures;
}

TEST(VerrinTree, ConstructionSetsScaleAndPrefixTables) {
    VerboseScope quiet(VB_QUIET);
    Alignment aln = read_text(FERROW_TEXT);
    Model model(ModelBase::GTR, aln.seq_type);
    auto params = std::make_unique<Params>();
    // The raw pointer is taken before ownership moves into the tree. It serves to check that the
    // tree adopts this very object, and to read the thresholds that construction writes into it.
    Params *record = params.get();
    Tree tree(&aln, &model, "", false, std::move(params));
    EXPECT_EQ(tree.params.get(), record);

    // The length scale is one change over the whole alignment, 1 / 16 = 0.0625. The other lengths
    // are multiples of it, for example a minimum of 0.2 / 16 = 0.0125 and a maximum of 40 / 16 =
    // 2.5.
    const double L = 16;
    EXPECT_DOUBLE_EQ(tree.default_blength, 1 / L);
    EXPECT_DOUBLE_EQ(tree.min_blength, 0.2 / L);
    EXPECT_DOUBLE_EQ(tree.max_blength, 40 / L);
    EXPECT_DOUBLE_EQ(tree.half_max_blength, 20 / L);
    EXPECT_DOUBLE_EQ(tree.min_blength_mid, 4.1 / L);
    EXPECT_DOUBLE_EQ(tree.half_min_blength_mid, 2.05 / L);
    EXPECT_DOUBLE_EQ(tree.double_min_blength, 0.4 / L);
    EXPECT_DOUBLE_EQ(tree.min_blength_sensitivity, 0.001 / L);
    // The likelihood thresholds grow with the logarithm of the alignment length: log(16) is about
    // 2.77, so this one is about 49.9.
    EXPECT_DOUBLE_EQ(record->sample_lh_thresh, 18 * std::log(L));
    EXPECT_DOUBLE_EQ(record->subtree_lh_thresh, 14 * std::log(L));
    EXPECT_DOUBLE_EQ(record->subtree_lh_thresh_short_search, 6 * std::log(L));
    EXPECT_DOUBLE_EQ(record->thresh_opt_diff, std::log(L));
    EXPECT_DOUBLE_EQ(record->zero_blength_thresh, 0.1 / L);
    // Unlike its neighbours, this value does not scale with the alignment length.
    EXPECT_DOUBLE_EQ(record->threshold_prob_squared, 1e-16);

    // Fatal on a mismatch, because the loop below indexes both containers with the same counter.
    ASSERT_EQ(tree.seq_names.size(), aln.data.size());
    for (size_t i = 0; i < aln.data.size(); ++i) EXPECT_EQ(tree.seq_names[i], aln.data[i].seq_name);
    // Construction without an input tree places no samples, so the tree is not complete yet.
    EXPECT_FALSE(tree.isComplete());
    // One entry exists before any node has a record, so records of real nodes start at index 1.
    EXPECT_EQ(tree.node_lhs.size(), 1u);
    // The alignment keeps track of the trees built over it, by address.
    EXPECT_TRUE(aln.attached_trees.count(&tree));

    // The prefix tables recounted position by position from the reference.
    ASSERT_EQ(tree.cumulative_base.size(), aln.ref_seq.size() + 1);
    // Entry i sums over the sites before i, so entry 0 is zero and there is one entry more than
    // there are sites. That is why the comparison comes before the addition.
    double rate = 0;
    std::vector<PositionType> counts(4, 0);
    for (size_t i = 0; i <= aln.ref_seq.size(); ++i) {
        EXPECT_NEAR(tree.cumulative_rate[i], rate, 1e-12 * (1 + std::fabs(rate))) << i;
        EXPECT_EQ(tree.cumulative_base[i], counts) << i;
        // The last round only compares the totals; there is no site at that index to add.
        if (i < aln.ref_seq.size()) {
            rate += model.model_base->diagonal_mut_mat[aln.ref_seq[i]];
            ++counts[aln.ref_seq[i]];
        }
    }
    EXPECT_EQ(counts, (std::vector<PositionType>{4, 4, 4, 4}));
}

TEST(VerrinTree, FixedMinimumLengthIsTakenAsGiven) {
    VerboseScope quiet(VB_QUIET);
    Alignment aln = read_text(FERROW_TEXT);
    Model model(ModelBase::JC, aln.seq_type);
    // The given value is used in absolute terms, not multiplied by 1 / 16, and even a negative one
    // arrives unchanged. The doubled minimum is derived from it.
    for (double fixed : {1e-12, -0.5}) {
        auto params = std::make_unique<Params>();
        params->fixed_min_blength = fixed;
        Tree tree(&aln, &model, "", false, std::move(params));
        EXPECT_EQ(tree.min_blength, fixed);
        EXPECT_EQ(tree.double_min_blength, 2 * fixed);
    }
}

TEST(VerrinTree, ConstructionErrors) {
    VerboseScope quiet(VB_QUIET);
    Alignment aln = read_text(FERROW_TEXT);
    Model protein(ModelBase::LG, SeqRegion::SEQ_PROTEIN);
    try {
        Tree tree(&aln, &protein, "", false, nullptr);
        // Reached only if the constructor did not throw; without it, a missing exception would let
        // the test pass silently.
        FAIL() << "a protein model on DNA was accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Sequence type (~num_states) of model must match that of alignment");
    }
    Alignment empty;
    Model dna(ModelBase::GTR, SeqRegion::SEQ_DNA);
    try {
        Tree tree(&empty, &dna, "", false, nullptr);
        FAIL() << "an empty alignment was accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Alignment is empty. Please call read(...) first!");
    }
}

TEST(VerrinTree, KeepLengthsWithoutTreeOnlyWarns) {
    VerboseScope min(VB_MIN);
    Alignment aln = read_text(FERROW_TEXT);
    Model model(ModelBase::GTR, aln.seq_type);
    // Capturing has to begin before the tree is built, since the warning comes from the
    // constructor. Both streams are joined so that the check does not depend on which one carries
    // the message.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Tree tree(&aln, &model, "", true, nullptr);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("WARNING: Disable the option to keep the branch lengths fixed because users didn't supply an "
                       "input tree."),
              std::string::npos)
        << out;
    // The request to keep lengths is withdrawn as well as warned about.
    EXPECT_FALSE(tree.fixed_blengths);
}

// The function whose stationary point the estimator solves: -A t + sum log(t + c) on [0, 0.1],
// maximised by golden-section search.
double golden_maximum(double A, const std::vector<double> &coefficients) {
    // With non-negative coefficients this is a sum of concave terms, so it has a single peak and
    // narrowing the bracket cannot lose it. A zero coefficient makes the value minus infinity at t
    // = 0, but the probes lie inside the interval.
    auto f = [&](double t) {
        double value = -A * t;
        for (double c : coefficients) value += std::log(t + c);
        return value;
    };
    // The golden ratio, about 0.618, lets one of the two probes be reused after each step.
    // Shrinking 0.1 to 1e-12 takes about 53 steps.
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    double a = 0, b = 0.1;
    double x1 = b - ratio * (b - a), x2 = a + ratio * (b - a);
    while (b - a > 1e-12) {
        // A lower value at the left probe means the peak lies to its right, so the part before x1
        // is dropped. If the peak sits on a border, the bracket closes in on that border.
        if (f(x1) < f(x2)) {
            a = x1;
            x1 = x2;
            x2 = a + ratio * (b - a);
        } else {
            b = x2;
            x2 = x1;
            x1 = b - ratio * (b - a);
        }
    }
    return (a + b) / 2;
}

TEST(VerrinTree, LengthEstimateMaximisesItsFunction) {
    GtrTree fixture;
    Tree &tree = fixture.tree;
    // The estimator's own precision, 0.001 / 16 = 6.25e-5; the comparison below allows twice that.
    const double eps = tree.min_blength_sensitivity;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(0, 1);
    int interior = 0, at_zero = 0, at_cap = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<double> coefficients(1 + random() % 5);
        // Every third round uses zero coefficients only, where the peak is at n / A for n terms.
        // With n = 5 and A = 40 that is 0.125, beyond the cap of 0.1. Positive coefficients can
        // push the peak below zero: for 0.04 and A = 100 it would be 0.01 - 0.04 = -0.03.
        for (double &c : coefficients) c = round % 3 == 0 ? 0 : 0.05 * uniform(random);
        const double A = 5 + 400 * uniform(random);
        // Passed by reference with a negative sign; the estimator flips it in place, which the
        // check after the call pins down. A caller cannot reuse the variable as if it were
        // unchanged.
        double coefficient = -A;
        const double estimate = tree.estimateBlengthFromCoeffs(coefficient, coefficients);
        EXPECT_EQ(coefficient, A);
        const double expected = golden_maximum(A, coefficients);
        // A negative answer stands for a best length of zero, so it is mapped to 0 before the
        // comparison.
        const double got = estimate < 0 ? 0 : estimate;
        EXPECT_NEAR(got, expected, 2 * eps) << "round " << round << " A " << A;
        if (estimate < 0) ++at_zero;
        else if (estimate == 0.1) ++at_cap;
        else ++interior;
    }
    // The rounds reach every kind of answer.
    EXPECT_GT(interior, 0);
    // Without these counts, a change of seed or ranges could leave the border cases untested
    // unnoticed.
    EXPECT_GT(at_zero, 0);
    EXPECT_GT(at_cap, 0);
    // With no logarithms, only the falling term -3t remains, so zero is best and the answer is -1.
    double none = -3;
    EXPECT_EQ(tree.estimateBlengthFromCoeffs(none, {}), -1);
    // With -0.001 the function exists only above t = 0.001. At t = 0.1 its slope is 1 / 0.11 + 1 /
    // 0.099 - 3, about 16.2, so it is still rising and the cap is returned.
    double negative = -3;
    EXPECT_EQ(tree.estimateBlengthFromCoeffs(negative, {0.01, -0.001}), 0.1);
}

TEST(VerrinTree, LengthEstimateOfOneDifference) {
    // A sample that differs from the reference at one site, against a reference list: the
    // equation is 1 / t = A with A the summed exit rate of the other sites.
    GtrTree fixture;
    Alignment &aln = fixture.aln;
    Model &model = fixture.model;
    Tree &tree = fixture.tree;
    const PositionType L = static_cast<PositionType>(aln.ref_seq.size());
    auto upper = std::make_unique<SeqRegions>();
    // A region is identified by its last position, so this single entry covers the whole genome.
    upper->emplace_back(TYPE_R, L - 1);
    // The first, a middle and the last site: at the ends, the run of reference before or after the
    // difference vanishes and must not be added.
    for (PositionType site : {0, 7, L - 1}) {
        auto lower = std::make_unique<SeqRegions>();
        if (site > 0) lower->emplace_back(TYPE_R, site - 1, 0);
        // Adding one modulo 4 yields a state that is certain to differ from the reference.
        const StateType other = static_cast<StateType>((aln.ref_seq[site] + 1) % 4);
        lower->emplace_back(other, site, 0);
        if (site < L - 1) lower->emplace_back(TYPE_R, L - 1, 0);
        double A = 0;
        // Diagonal rates are negative, so subtracting them makes A positive. If the 15 other sites
        // each had an exit rate of 1, A would be 15 and the length 1 / 15, about 0.067.
        for (PositionType i = 0; i < L; ++i)
            if (i != site) A -= model.model_base->diagonal_mut_mat[aln.ref_seq[i]];
        EXPECT_NEAR(tree.estimateBlength<4>(upper, lower), 1 / A, 2 * tree.min_blength_sensitivity) << site;
    }
    // No difference at all: the best length is zero.
    auto same = std::make_unique<SeqRegions>();
    same->emplace_back(TYPE_R, L - 1, 0);
    EXPECT_EQ(tree.estimateBlength<4>(upper, same), -1);

    // A stored length within 1% of the estimate stays; farther off, or on one side of zero,
    // the estimate replaces it.
    auto lower = std::make_unique<SeqRegions>();
    lower->emplace_back(TYPE_R, 6, 0);
    lower->emplace_back(static_cast<StateType>((aln.ref_seq[7] + 1) % 4), 7, 0);
    lower->emplace_back(TYPE_R, L - 1, 0);
    const double estimate = tree.estimateBlength<4>(upper, lower);
    // The cases below are multiples of the estimate and make sense only if it is positive.
    ASSERT_GT(estimate, 0);
    const struct {
        double current;
        double expected;
    } cases[] = {{1.005 * estimate, 1.005 * estimate}, {0.995 * estimate, 0.995 * estimate},
                 {1.02 * estimate, estimate},          {0.98 * estimate, estimate},
                 {0, estimate},                        {-1, estimate}};
    // Exact comparison is intended: the result is either the stored length or the estimate itself,
    // not a blend.
    for (const auto &c : cases) EXPECT_EQ(tree.estimateBlengthOrKeep<4>(upper, lower, c.current), c.expected) << c.current;
    // When the estimate says zero, a positive stored length gives way to -1, whereas a stored 0 or
    // -1 already means the same and is returned as it is.
    EXPECT_EQ(tree.estimateBlengthOrKeep<4>(upper, same, 0.01), -1);
    EXPECT_EQ(tree.estimateBlengthOrKeep<4>(upper, same, 0), 0);
    EXPECT_EQ(tree.estimateBlengthOrKeep<4>(upper, same, -1), -1);
}

TEST(VerrinTree, SampleCostAgainstTheReference) {
    GtrTree fixture;
    const Alignment &aln = fixture.aln;
    const ModelBase &m = *fixture.model.model_base;
    Tree &tree = fixture.tree;
    const PositionType L = static_cast<PositionType>(aln.ref_seq.size());
    // Passing -1 skips nothing, since no site has that index, and gives the sum over the whole
    // reference.
    auto rate_except = [&](PositionType skip) {
        double sum = 0;
        for (PositionType i = 0; i < L; ++i)
            if (i != skip) sum += m.diagonal_mut_mat[aln.ref_seq[i]];
        return sum;
    };
    auto reference = [&](double to_node) {
        auto list = std::make_unique<SeqRegions>();
        list->emplace_back(TYPE_R, L - 1, to_node);
        return list;
    };
    // The sample as the reference but for one site, which holds `type`.
    auto one_site = [&](PositionType site, StateType type) {
        auto list = std::make_unique<SeqRegions>();
        if (site > 0) list->emplace_back(TYPE_R, site - 1, 0);
        list->emplace_back(type, site, 0);
        if (site < L - 1) list->emplace_back(TYPE_R, L - 1, 0);
        return list;
    };

    // A missing list on the tree side yields the lowest score instead of a crash.
    EXPECT_EQ(tree.calculateSampleCost<4>(nullptr, reference(0), 0.1), MIN_NEGATIVE);
    const double b = 0.02;
    // The -1 on the tree side means no extra length, so just b counts. With no differences, the
    // cost is b times the summed diagonal rates.
    EXPECT_NEAR(tree.calculateSampleCost<4>(reference(-1), reference(0), b), b * rate_except(-1), 1e-14);
    // A negative branch length is treated as zero, and a zero length between identical sequences
    // costs nothing.
    EXPECT_EQ(tree.calculateSampleCost<4>(reference(-1), reference(0), -0.5), 0);

    const double a = 0.01;
    for (PositionType site : {0, 5, L - 1}) {
        const StateType s = aln.ref_seq[site];
        const StateType t = static_cast<StateType>((s + 2) % 4);
        // The two lengths add up to 0.03. The differing site contributes the log of that length
        // times the rate from s to t, read from row s of the matrix, and the remaining sites
        // contribute linearly.
        const double expected = std::log((a + b) * m.mutation_mat[s * 4 + t]) + (a + b) * rate_except(site);
        EXPECT_NEAR(tree.calculateSampleCost<4>(reference(a), one_site(site, t), b), expected,
                    1e-12 * std::fabs(expected))
            << site;
        // A site without information in the sample costs nothing.
        EXPECT_NEAR(tree.calculateSampleCost<4>(reference(a), one_site(site, TYPE_N), b), (a + b) * rate_except(site),
                    1e-14)
            << site;
    }
}

TEST(VerrinTree, SampleCostRescalesAndUnderflows) {
    // A sample that differs at every site: the product of the per-site factors leaves the
    // range of doubles and is carried in the log sum.
    GtrTree fixture;
    const Alignment &aln = fixture.aln;
    const ModelBase &m = *fixture.model.model_base;
    Tree &tree = fixture.tree;
    const PositionType L = static_cast<PositionType>(aln.ref_seq.size());
    auto tree_side = std::make_unique<SeqRegions>();
    tree_side->emplace_back(TYPE_R, L - 1);
    auto sample = std::make_unique<SeqRegions>();
    // One region per site, so no reference run is left and the cost consists purely of
    // substitution factors.
    for (PositionType i = 0; i < L; ++i) sample->emplace_back(static_cast<StateType>((aln.ref_seq[i] + 1) % 4), i, 0);
    const double b = 1e-20;
    double expected = 0;
    for (PositionType i = 0; i < L; ++i)
        expected += std::log(b * m.mutation_mat[aln.ref_seq[i] * 4 + (aln.ref_seq[i] + 1) % 4]);
    // Confirms that the case is extreme enough: sixteen factors near 1e-20 multiply to about
    // 1e-320, below the smallest normal double.
    ASSERT_LT(expected, std::log(1e-250));
    EXPECT_NEAR(tree.calculateSampleCost<4>(tree_side, sample, b), expected, 1e-10 * std::fabs(expected));
    // Two sites at 1e-200 each already underflow.
    EXPECT_EQ(tree.calculateSampleCost<4>(tree_side, sample, 1e-200), MIN_NEGATIVE);
}

using test_support::transition_matrix;

TEST(VerrinTree, TreeLikelihoodOfAHandBuiltTree) {
    // ((B, C) N, A) R with the three samples, priced by the sparse terms and by plain pruning
    // over every site with exact transition matrices.
    VerboseScope quiet(VB_QUIET);
    Alignment aln = read_text(FERROW_TEXT);
    Model model(ModelBase::JC, aln.seq_type);
    Tree tree(&aln, &model, "", false, nullptr);
    const ModelBase &m = *model.model_base;
    const PositionType L = static_cast<PositionType>(aln.ref_seq.size());
    ASSERT_EQ(aln.data.size(), 3u);
    // These values double as indices into the tree's nodes, so they must follow the order in which
    // the nodes are appended below.
    enum { R = 0, N = 1, A = 2, B = 3, C = 4 };
    // Lengths near the samples' distances from the reference, as inference would give them.
    const double length[5] = {0, 0.01, 1.0 / 16, 1.0 / 16, 2.0 / 16};
    // The entries for R and N are fillers, as internal nodes carry no sample.
    const NumSeqsType sample_of[5] = {0, 0, 0, 1, 2};
    tree.nodes.emplace_back();
    tree.nodes.emplace_back();
    for (int leaf : {A, B, C}) {
        tree.nodes.emplace_back(LeafNode(sample_of[leaf]));
        tree.nodes[leaf].setPartialLh(TOP, aln.data[sample_of[leaf]].getLowerLhVector(L, 4, SeqRegion::SEQ_DNA));
    }
    auto link = [&](int parent, MiniIndex side, int child) {
        // Both directions are needed: the parent's side points to the child, and the child's top
        // points back to that same side. The branch length is stored at the child.
        tree.nodes[parent].setNeighborIndex(side, Index(child, TOP));
        tree.nodes[child].setNeighborIndex(TOP, Index(parent, side));
        tree.nodes[child].setUpperLength(length[child]);
    };
    link(R, RIGHT, N);
    link(R, LEFT, A);
    link(N, RIGHT, B);
    link(N, LEFT, C);
    tree.root_vector_index = R;
    auto lower_of = [&](int node, int right, int left) {
        std::unique_ptr<SeqRegions> merged;
        tree.nodes[right].getPartialLh(TOP)->mergeTwoLowers<4>(merged, tree.nodes[right].getUpperLength(),
                                                                 *tree.nodes[left].getPartialLh(TOP),
                                                                 tree.nodes[left].getUpperLength(), &aln, &m,
                                                                 tree.cumulative_rate.get(), 1e-8);
        tree.nodes[node].setPartialLh(TOP, std::move(merged));
    };
    // N comes first because the merge at R reads the list stored at N.
    lower_of(N, B, C);
    lower_of(R, N, A);

    const double terms = tree.calculateTreeLh<4>();
    // The walk returns just the terms of the merges; the likelihood at the root, with the base
    // counts of the reference, has to be added to obtain the full value.
    const double sparse = terms + tree.nodes[R].getPartialLh(TOP)->computeAbsoluteLhAtRoot<4>(&m, tree.cumulative_base);
    // One record per internal node, in post-order; a second walk reuses them.
    ASSERT_EQ(tree.node_lhs.size(), 3u);
    EXPECT_EQ(tree.nodes[N].getNodelhIndex(), 1u);
    EXPECT_EQ(tree.nodes[R].getNodelhIndex(), 2u);
    EXPECT_NEAR(tree.node_lhs[1].getLhContribution() + tree.node_lhs[2].getLhContribution(), terms, 1e-12);
    EXPECT_NEAR(tree.calculateTreeLh<4>(), terms, 1e-12);
    EXPECT_EQ(tree.node_lhs.size(), 3u);

    // Plain pruning.
    std::vector<std::vector<StateType>> states(3, aln.ref_seq);
    // Each sample starts as a copy of the reference and gets its listed differences written over
    // it.
    for (size_t i = 0; i < 3; ++i)
        for (const Mutation &mutation : aln.data[i]) {
            ASSERT_LT(mutation.type, 4);
            states[i][mutation.position] = mutation.type;
        }
    std::vector<std::vector<double>> P(5);
    double q = 0, squares = 0;
    // Multiples of 5 are the diagonal of the 4 by 4 matrix, so q is the largest exit rate.
    for (int i = 0; i < 4; ++i) q = std::max(q, -m.mutation_mat[i * 5]);
    for (int node = 1; node < 5; ++node) {
        P[node] = transition_matrix(m, length[node]);
        squares += (q * length[node]) * (q * length[node]);
    }
    // Carries partial likelihoods across the branch above a node: for each parent state x, the sum
    // over child states y of the transition probability times the partial at y.
    auto up = [&](int node, const std::vector<double> &partial) {
        std::vector<double> out(4, 0);
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y) out[x] += P[node][x * 4 + y] * partial[y];
        return out;
    };
    double dense = 0;
    for (PositionType site = 0; site < L; ++site) {
        auto leaf = [&](int node) {
            std::vector<double> partial(4, 0);
            // An observed base gets probability 1 and the others 0.
            partial[states[sample_of[node]][site]] = 1;
            return up(node, partial);
        };
        std::vector<double> from_b = leaf(B), from_c = leaf(C), at_n(4);
        for (int x = 0; x < 4; ++x) at_n[x] = from_b[x] * from_c[x];
        std::vector<double> from_n = up(N, at_n), from_a = leaf(A);
        double site_lh = 0;
        for (int x = 0; x < 4; ++x) site_lh += m.root_freqs[x] * from_n[x] * from_a[x];
        dense += std::log(site_lh);
    }
    // The sparse terms are approximations whose error per site and branch grows with the square of
    // rate times length. With q = 1 the squares sum to 0.0235, and 2 * 16 * 0.0235 is about 0.75.
    const double bound = 2 * L * squares + 1e-6 * std::fabs(dense);
    EXPECT_NEAR(sparse, dense, bound) << "sparse " << sparse << " dense " << dense;
    // Keeps the tolerance meaningful: longer branches would widen it until the comparison proves
    // little.
    EXPECT_LT(bound, 1);

    tree.expandVectorsAfterTreeExpansion();
    // One entry for each of the five nodes, with -1 where no score has been computed.
    EXPECT_EQ(tree.sprta_scores, std::vector<double>(5, -1));
    EXPECT_EQ(tree.root_supports.size(), 5u);
    EXPECT_EQ(tree.annotations.size(), 5u);
}

} // namespace
} // namespace verrin

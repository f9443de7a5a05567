// The derivative kernels and the log-likelihood from their buffer, at every level this
// processor has, against the plain pruning oracle of the kernel tests: first and second
// derivatives by a branch length against central finite differences of the oracle's
// log-likelihood (ascertainment corrections included), the from-buffer value against the
// branch kernel at several lengths with no partial likelihood left to read, independence of
// the thread count, the per-class path of trees with one length per rate class, and the
// failures.
#include "tests/tree/phylokernel_checks.h"

#include <omp.h>

#include <tuple>

using namespace kernel_checks;

namespace {

// The oracle's tree log-likelihood across one branch, with the ascertainment corrections
// written out: Lewis conditions the whole alignment on not drawing an unobservable pattern,
// Holder each pattern on not being one of its constant companions.
double oracle_log_lh(KernelTree &tree, PhyloNeighbor *nei, PhyloNode *dad, Oracle::MatrixCache *matrices = nullptr) {
    Oracle oracle(tree, matrices);
    double lnl = oracle.treeLogLh(nei, dad);
    const size_t padded = tree.paddedObserved(), unobserved = tree.model_factory->unobservable_patterns.size();
    if (tree.setup.asc_type == 1) {
        double p_const = 0;
        for (size_t u = 0; u < unobserved; u++)
            p_const += std::exp(oracle.patternLogLh(nei, dad, padded + u));
        lnl -= tree.alignment->getNSite() * std::log(1.0 - p_const);
    } else if (tree.setup.asc_type == 2) {
        const size_t run = unobserved / tree.setup.nstates;
        for (size_t q = 0; q < tree.observed(); q++) {
            double companions = 0;
            for (int s = 0; s < tree.setup.nstates; s++)
                companions += std::exp(oracle.patternLogLh(nei, dad, padded + s * run + q));
            lnl -= tree.ptn_freq[q] * std::log(1.0 - companions);
        }
    }
    return lnl;
}

void set_length(PhyloNeighbor *nei, PhyloNode *dad, double t) {
    nei->length = t;
    static_cast<PhyloNeighbor *>(nei->node->findNeighbor(dad))->length = t;
}

// Central differences of f around t, refined by one Richardson step: first and second
// derivative.
template <class F> std::pair<double, double> central_differences(F f, double t, double h) {
    auto at = [&](double step) {
        double up = f(t + step), down = f(t - step), mid = f(t);
        return std::make_pair((up - down) / (2 * step), (up - 2 * mid + down) / (step * step));
    };
    auto coarse = at(h), fine = at(h / 2);
    return {(4 * fine.first - coarse.first) / 3, (4 * fine.second - coarse.second) / 3};
}

// One leaf branch and one inner branch, each from both ends.
std::vector<std::pair<PhyloNeighbor *, PhyloNode *>> test_branches(KernelTree &tree) {
    std::vector<std::pair<PhyloNeighbor *, PhyloNode *>> out;
    PhyloNode *leaf = nullptr, *inner_a = nullptr, *inner_b = nullptr;
    for (Node *n : tree.allNodes()) {
        if (n->isLeaf() && !leaf && n->id == 4)
            leaf = static_cast<PhyloNode *>(n);
        if (!n->isLeaf() && !inner_a)
            for (Neighbor *nei : n->neighbors)
                if (!nei->node->isLeaf()) {
                    inner_a = static_cast<PhyloNode *>(n);
                    inner_b = static_cast<PhyloNode *>(nei->node);
                    break;
                }
    }
    PhyloNode *leaf_dad = static_cast<PhyloNode *>(leaf->neighbors[0]->node);
    out.push_back({leaf_dad->findNeighbor(leaf), leaf_dad});
    out.push_back({leaf->findNeighbor(leaf_dad), leaf});
    out.push_back({inner_a->findNeighbor(inner_b), inner_a});
    out.push_back({inner_b->findNeighbor(inner_a), inner_b});
    return out;
}

// The derivative buffer and the per-branch records, which the kernel tree leaves to the
// derivative tests.
void add_derivative_buffers(KernelTree &tree) {
    const size_t block = tree.classes() * tree.setup.nstates, patterns = tree.allocated_patterns;
    tree.theta_all = zeroed(patterns * block);
    tree.theta_log_scale = zeroed(patterns);
    tree.branch_df = zeroed(2 * tree.nodeNum);
    tree.branch_ddf = zeroed(2 * tree.nodeNum);
    tree.branch_ptn_df = zeroed(2 * tree.nodeNum * tree.getPaddedPatternCount(tree.setup.nstates));
}

struct Derivatives {
    double df = 0, ddf = 0;
};

Derivatives derivatives(KernelTree &tree, PhyloNeighbor *nei, PhyloNode *dad) {
    tree.useOwnLevel();
    Derivatives d;
    // through a copy of the member pointer, which g++ 12 under the sanitizers does not take for
    // an uninitialised temporary
    const auto kernel = tree.derv_kernel;
    (tree.*kernel)(nei, dad, &d.df, &d.ddf);
    return d;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class DervKernelTest : public ::testing::Test {
protected:
    void SetUp() override { reset_settings(); }
};

// The kernels' first and second derivatives equal the oracle's finite differences for every
// level, state count, rate model, mixture and correction, on a leaf and an inner branch given
// from either end, at the branch's length and, reusing the buffer, at another one. The oracle
// does not depend on the level, so its differences are formed once per case.
TEST_F(DervKernelTest, DerivativesMatchFiniteDifferencesOfTheOracle) {
    for (const KernelCase &setup : standard_cases()) {
        std::vector<std::unique_ptr<KernelTree>> trees;
        for (int level : levels_here()) {
            trees.emplace_back(new KernelTree(setup, level));
            add_derivative_buffers(*trees.back());
        }
        KernelTree &reference = *trees[0];
        Oracle::MatrixCache matrices;
        const size_t nbranches = test_branches(reference).size();
        for (size_t b = 0; b < nbranches; b++) {
            auto branch = test_branches(reference)[b];
            const double t = branch.first->length;
            auto f = [&](double x) {
                set_length(branch.first, branch.second, x);
                return oracle_log_lh(reference, branch.first, branch.second, &matrices);
            };
            const auto fd = central_differences(f, t, 0.02 * t), fd2 = central_differences(f, 1.7 * t, 0.034 * t);
            set_length(branch.first, branch.second, t);
            for (size_t l = 0; l < trees.size(); l++) {
                KernelTree &tree = *trees[l];
                auto here = test_branches(tree)[b];
                PhyloNeighbor *nei = here.first;
                PhyloNode *dad = here.second;
                tree.clearComputed();
                tree.theta_computed = false;
                Derivatives d = derivatives(tree, nei, dad);
                EXPECT_TRUE(tree.theta_computed);
                const std::string where = "level " + std::to_string(levels_here()[l]) + ", " + describe(setup) +
                                          ", branch " + std::to_string(dad->id) + "-" + std::to_string(nei->node->id);
                EXPECT_NEAR(d.df, fd.first, 1e-6 * std::max(1.0, std::fabs(fd.first))) << where;
                EXPECT_NEAR(d.ddf, fd.second, 1e-6 * std::max(1.0, std::fabs(fd.second))) << where;
                // the branch's records: the sums before any correction, and each pattern's L'/L
                const int id = nei->id;
                const size_t stride = tree.getPaddedPatternCount(setup.nstates);
                double weighted = 0;
                for (size_t p = 0; p < tree.observed(); p++)
                    weighted += tree.ptn_freq[p] * tree.branch_ptn_df[id * stride + p];
                EXPECT_NEAR(weighted, tree.branch_df[id], 1e-9 * std::max(1.0, std::fabs(weighted))) << where;
                if (setup.asc_type == 0) {
                    EXPECT_TRUE(same_bits(tree.branch_df[id], d.df)) << where;
                    EXPECT_TRUE(same_bits(tree.branch_ddf[id], d.ddf)) << where;
                }
                set_length(nei, dad, 1.7 * t);
                Derivatives d2 = derivatives(tree, nei, dad);
                set_length(nei, dad, t);
                EXPECT_NEAR(d2.df, fd2.first, 1e-6 * std::max(1.0, std::fabs(fd2.first))) << where << " (reused)";
                EXPECT_NEAR(d2.ddf, fd2.second, 1e-6 * std::max(1.0, std::fabs(fd2.second))) << where << " (reused)";
            }
        }
    }
}

// After one derivative call the from-buffer kernel gives the branch kernel's value at other
// lengths without reading any partial likelihood (they are overwritten with NaN first).
TEST_F(DervKernelTest, FromBufferEqualsBranchKernelWithoutPartialLikelihoods) {
    for (int level : levels_here())
        for (const KernelCase &setup : standard_cases()) {
            KernelTree tree(setup, level);
            add_derivative_buffers(tree);
            for (auto &branch : test_branches(tree)) {
                PhyloNeighbor *nei = branch.first;
                PhyloNode *dad = branch.second;
                const double t = nei->length;
                std::vector<double> lengths = {t, 0.3 * t, 2.5 * t, 1e-6, 3.0};
                std::vector<double> want;
                for (double x : lengths) {
                    set_length(nei, dad, x);
                    want.push_back(tree.branchLh(nei, dad));
                }
                set_length(nei, dad, t);
                tree.theta_computed = false;
                derivatives(tree, nei, dad);
                // nothing but the buffer may be read from here on
                const size_t block = tree.classes() * setup.nstates;
                for (auto &dir : tree.allDirections())
                    if (dir.first->partial_lh)
                        std::fill(dir.first->partial_lh, dir.first->partial_lh + tree.allocated_patterns * block,
                                  std::numeric_limits<double>::quiet_NaN());
                tree.current_it = nei;
                tree.current_it_back = static_cast<PhyloNeighbor *>(nei->node->findNeighbor(dad));
                const std::string where = "level " + std::to_string(level) + ", " + describe(setup);
                for (size_t i = 0; i < lengths.size(); i++) {
                    set_length(nei, dad, lengths[i]);
                    double got = (tree.*tree.from_buffer_kernel)();
                    EXPECT_NEAR(got, want[i], 1e-12 * std::fabs(want[i])) << where << ", length " << lengths[i];
                }
                set_length(nei, dad, t);
                tree.clearComputed();
                tree.setThreads(1, 1);
                break; // the partial likelihoods of the next branch would have to be rebuilt
            }
        }
}

// 1, 2 and 8 threads (with their packet counts) give bitwise the same derivatives and
// from-buffer log-likelihoods.
TEST_F(DervKernelTest, ThreadCountDoesNotChangeABit) {
    for (int level : levels_here())
        for (const KernelCase &setup : standard_cases()) {
            std::vector<double> reference;
            // -8: eight threads that the loops are too small to wake (one packet, calling thread)
            for (int threads : {1, 2, 8, -8}) {
                KernelTree tree(setup, level);
                add_derivative_buffers(tree);
                const double own_threshold = tree.thread_work_threshold;
                tree.setThreads(std::abs(threads), threads == 1 ? 1 : 2 * std::abs(threads));
                if (threads < 0)
                    tree.thread_work_threshold = own_threshold;
                std::vector<double> values;
                for (auto &branch : test_branches(tree)) {
                    tree.clearComputed();
                    tree.theta_computed = false;
                    Derivatives d = derivatives(tree, branch.first, branch.second);
                    tree.current_it = branch.first;
                    tree.current_it_back = static_cast<PhyloNeighbor *>(branch.first->node->findNeighbor(branch.second));
                    values.insert(values.end(), {d.df, d.ddf, (tree.*tree.from_buffer_kernel)()});
                }
                if (reference.empty()) {
                    reference = values;
                    continue;
                }
                for (size_t i = 0; i < values.size(); i++)
                    EXPECT_TRUE(same_bits(values[i], reference[i]))
                        << "level " << level << ", " << describe(setup) << ", " << threads << " threads, value " << i
                        << ": " << values[i] << " against " << reference[i];
            }
        }
}

// The calls keep their group slots and packet bounds in the calling thread's storage from call
// to call: calls on a tree with many more patterns in between leave every value of a small tree
// as it was, bit for bit, with and without Lewis's correction (whose slots only it fills).
TEST_F(DervKernelTest, CallsOnALargerTreeInBetweenChangeNoBit) {
    auto values = [](KernelTree &tree) {
        std::vector<double> out;
        for (auto &branch : test_branches(tree)) {
            tree.clearComputed();
            tree.theta_computed = false;
            out.push_back(tree.branchLh(branch.first, branch.second));
            Derivatives d = derivatives(tree, branch.first, branch.second);
            tree.current_it = branch.first;
            tree.current_it_back = static_cast<PhyloNeighbor *>(branch.first->node->findNeighbor(branch.second));
            const auto from_buffer = tree.from_buffer_kernel;
            out.insert(out.end(), {d.df, d.ddf, (tree.*from_buffer)()});
        }
        return out;
    };
    for (int level : levels_here())
        for (int asc_type : {0, 1}) {
            KernelTree small({4, 4, 0.0, 1, false, false, asc_type, 9}, level);
            KernelTree large({4, 4, 0.2, 1, false, false, asc_type == 1 ? 0 : 1, 70}, level);
            add_derivative_buffers(small);
            add_derivative_buffers(large);
            const std::vector<double> alone = values(small);
            values(large);
            const std::vector<double> after = values(small);
            ASSERT_EQ(after.size(), alone.size());
            for (size_t i = 0; i < alone.size(); i++)
                EXPECT_TRUE(same_bits(after[i], alone[i])) << "level " << level << ", correction " << asc_type
                                                           << ", value " << i << ": " << after[i] << " against "
                                                           << alone[i];
        }
}

// A Newton solve on a held team (one dispatch for the buffer refill and every step, the
// update on the calling thread between the steps), and a pass over all branches on one held
// team, give bitwise the lengths, derivatives and log-likelihoods of the solves whose loops
// each take the team on their own, and those of one thread, at 2, 3, 4 and 8 threads: 997 patterns (a plain model) and 301 (a safe, +I protein
// model) cut into packets that do not divide them evenly.
TEST_F(DervKernelTest, NewtonSolveOnAHeldTeamMatchesThePlainSolveBitwise) {
    for (int level : levels_here())
        for (const KernelCase &setup :
             std::vector<KernelCase>{{4, 4, 0.0, 1, false, false, 0, 997}, {20, 4, 0.2, 1, false, true, 0, 301}}) {
            std::vector<double> reference;
            for (int threads : {1, 2, 3, 4, 8})
                for (bool held : {false, true}) {
                    if (threads == 1 && held)
                        continue;
                    KernelTree tree(setup, level);
                    add_derivative_buffers(tree);
                    tree.setThreads(threads, threads == 1 ? 1 : 2 * threads);
                    tree.held_branch_solves = held;
                    EXPECT_EQ(tree.branchSolveTeam(), held ? threads : 1);
                    tree.useOwnLevel();
                    std::vector<double> values;
                    for (auto &branch : test_branches(tree)) {
                        PhyloNode *node = static_cast<PhyloNode *>(branch.first->node);
                        tree.clearComputed();
                        tree.optimizeOneBranch(branch.second, node, false, 100);
                        Derivatives d = derivatives(tree, branch.first, branch.second);
                        tree.current_it = branch.first;
                        tree.current_it_back = static_cast<PhyloNeighbor *>(node->findNeighbor(branch.second));
                        values.insert(values.end(),
                                      {branch.first->length, d.df, d.ddf, (tree.*tree.from_buffer_kernel)()});
                    }
                    // two whole passes, the team held over each (the updates between branches too)
                    tree.clearComputed();
                    values.push_back(tree.optimizeAllBranches(2, 1e-9, 100));
                    for (Node *node : tree.allNodes())
                        for (Neighbor *nei : node->neighbors)
                            values.push_back(nei->length);
                    if (reference.empty()) {
                        reference = values;
                        continue;
                    }
                    for (size_t i = 0; i < values.size(); i++)
                        EXPECT_TRUE(same_bits(values[i], reference[i]))
                            << "level " << level << ", " << describe(setup) << ", " << threads << " threads"
                            << (held ? " held" : "") << ", value " << i << ": " << values[i] << " against "
                            << reference[i];
                }
        }
}

// The memory-saving mode (-mem) with four partial-likelihood vectors for the whole tree: the
// derivatives and from-buffer values of every test branch are bitwise those of the same tree
// with one vector per direction.
TEST_F(DervKernelTest, MemorySavingSlotsGiveTheSameDerivatives) {
    for (int level : levels_here())
        for (const KernelCase &setup : std::vector<KernelCase>{{4}, {20, 2, 0.1, 1, false, true, 0, 13}, {7, 3, 0.0, 1, false, true, 0, 17}}) {
            std::vector<double> values[2];
            for (int saving = 0; saving < 2; saving++) {
                reset_settings();
                KernelTree tree(setup, level);
                add_derivative_buffers(tree);
                if (saving)
                    tree.useMemorySlots(4);
                for (auto &branch : test_branches(tree)) {
                    tree.theta_computed = false;
                    Derivatives d = derivatives(tree, branch.first, branch.second);
                    tree.current_it = branch.first;
                    tree.current_it_back = static_cast<PhyloNeighbor *>(branch.first->node->findNeighbor(branch.second));
                    values[saving].insert(values[saving].end(), {d.df, d.ddf, (tree.*tree.from_buffer_kernel)()});
                }
            }
            reset_settings();
            for (size_t i = 0; i < values[0].size(); i++)
                EXPECT_TRUE(same_bits(values[1][i], values[0][i]))
                    << "level " << level << ", " << describe(setup) << ", value " << i << ": " << values[1][i]
                    << " against " << values[0][i];
        }
}

// A model change after the derivative call: the tree's from-buffer path must not serve the
// stale buffer; its value equals a fresh branch evaluation under the new rates. Off until the
// tree clears theta_computed with its partial likelihoods and its from-buffer path falls back
// to the branch kernel when the buffer is not valid.
TEST_F(DervKernelTest, StaleBufferAfterARateChange) {
    for (int level : levels_here()) {
        KernelCase setup;
        KernelTree tree(setup, level);
        add_derivative_buffers(tree);
        auto branch = test_branches(tree)[2];
        tree.theta_computed = false;
        derivatives(tree, branch.first, branch.second);
        tree.test_rates->rates[1] *= 1.4; // a new Gamma shape
        tree.clearAllPartialLH();
        tree.tip_tables_computed = 1; // the fixture's tip table does not depend on the rates
        tree.current_it = branch.first;
        tree.current_it_back = static_cast<PhyloNeighbor *>(branch.first->node->findNeighbor(branch.second));
        double from_buffer = tree.computeLikelihoodFromBuffer();
        tree.clearComputed();
        double fresh = tree.branchLh(branch.first, branch.second);
        EXPECT_NEAR(from_buffer, fresh, 1e-12 * std::fabs(fresh)) << "level " << level;
    }
}

// A caterpillar of 200 taxa on long branches: its partial likelihoods are rescaled, so the
// buffer carries scaling counts (per class and reduced to their minimum with the safe kernels).
// The derivatives and the from-buffer log-likelihood still follow the oracle.
TEST_F(DervKernelTest, RescaledPartialLikelihoods) {
    KernelCase base;
    base.nseq = 200;
    base.npatterns = 11;
    base.ncat = 2;
    std::string newick = "seq0:1.5";
    for (int i = 1; i < base.nseq - 2; i++)
        newick = "(" + newick + ",seq" + std::to_string(i) + ":1.5):0.7";
    base.newick = "(" + newick + ",seq" + std::to_string(base.nseq - 2) + ":1.5,seq" +
                  std::to_string(base.nseq - 1) + ":1.5);";
    for (int level : levels_here())
        for (bool safe : {false, true}) {
            KernelCase setup = base;
            setup.safe = safe;
            KernelTree tree(setup, level);
            add_derivative_buffers(tree);
            // the branch to the last leaf, which joins the two deepest subtrees
            PhyloNode *leaf = nullptr;
            for (Node *n : tree.allNodes())
                if (n->isLeaf() && n->id == base.nseq - 1)
                    leaf = static_cast<PhyloNode *>(n);
            PhyloNode *dad = static_cast<PhyloNode *>(leaf->neighbors[0]->node);
            PhyloNeighbor *nei = dad->findNeighbor(leaf);
            tree.theta_computed = false;
            Derivatives d = derivatives(tree, nei, dad);
            double largest_scaling = 0;
            for (size_t p = 0; p < tree.observed(); p++)
                largest_scaling = std::min(largest_scaling, tree.theta_log_scale[p]);
            const std::string where = "level " + std::to_string(level) + (safe ? ", safe" : ", plain");
            EXPECT_LE(largest_scaling, LOG_RESCALE_STEP) << where << ": nothing was rescaled";
            const double t = nei->length;
            auto f = [&](double x) {
                set_length(nei, dad, x);
                return oracle_log_lh(tree, nei, dad);
            };
            auto fd = central_differences(f, t, 0.02 * t);
            EXPECT_NEAR(d.df, fd.first, 1e-6 * std::max(1.0, std::fabs(fd.first))) << where;
            EXPECT_NEAR(d.ddf, fd.second, 1e-6 * std::max(1.0, std::fabs(fd.second))) << where;
            tree.current_it = nei;
            tree.current_it_back = static_cast<PhyloNeighbor *>(leaf->findNeighbor(dad));
            set_length(nei, dad, 0.6 * t);
            const double want = f(0.6 * t);
            EXPECT_NEAR((tree.*tree.from_buffer_kernel)(), want, 1e-10 * std::fabs(want)) << where;
        }
}

// ---- trees with one branch length per rate class (on the branch under test)

// A branch record with one length per rate class.
class ClassLengthNeighbor : public PhyloNeighbor {
public:
    ClassLengthNeighbor(PhyloNeighbor *nei, std::vector<double> class_lengths)
        : PhyloNeighbor(nei), lengths(std::move(class_lengths)) {
        partial_lh = nei->partial_lh;
        scale_counts = nei->scale_counts;
        computed_bits = nei->computed_bits;
    }
    double getLength(int c) override { return lengths[c]; }
    std::vector<double> lengths;
};

class MixlenTree : public KernelTree {
public:
    // The scratch is sized again once the tree answers as one with class lengths.
    MixlenTree(const KernelCase &s, int level) : KernelTree(s, level) { setThreads(num_threads, packet_count); }
    bool isMixlen() override { return true; }
    int getMixlen() override { return setup.ncat; }
    int getCurMixture() override { return current_class; }

    // Gives the branch (dad, nei->node) one length per class in both directions; returns the
    // record of dad.
    ClassLengthNeighbor *splitBranch(PhyloNeighbor *nei, PhyloNode *dad, const std::vector<double> &lengths) {
        Node *node = nei->node;
        ClassLengthNeighbor *forward = nullptr;
        const std::pair<Node *, Node *> ends[2] = {{dad, node}, {node, dad}};
        for (auto [from, to] : ends)
            for (auto &slot : from->neighbors)
                if (slot->node == to) {
                    auto *split = new ClassLengthNeighbor(static_cast<PhyloNeighbor *>(slot), lengths);
                    delete slot;
                    slot = split;
                    if (from == dad)
                        forward = split;
                }
        return forward;
    }
    int current_class = 0;
};

void set_class_lengths(ClassLengthNeighbor *nei, PhyloNode *dad, const std::vector<double> &lengths) {
    nei->lengths = lengths;
    static_cast<ClassLengthNeighbor *>(static_cast<PhyloNeighbor *>(nei->node->findNeighbor(dad)))->lengths = lengths;
}

// Oracle log-likelihood with class lengths t (class c evolves over rate(c) * t[category(c)]).
// With em_category >= 0 it is the objective of the per-class EM step instead: only the rows of
// that category, over t[em_category] alone, with neither category rate nor proportion.
double class_length_log_lh(KernelTree &tree, PhyloNeighbor *nei, PhyloNode *dad, const std::vector<double> &t,
                           int em_category = -1) {
    Oracle oracle(tree);
    Node *node = nei->node;
    PhyloNeighbor *back = static_cast<PhyloNeighbor *>(node->findNeighbor(dad));
    const Oracle::Value &a = oracle.of(nei, dad), &b = oracle.of(back, node);
    const int n = tree.setup.nstates;
    double lnl = 0;
    for (size_t p = 0; p < tree.observed(); p++) {
        std::vector<double> logs;
        for (size_t c = 0; c < oracle.nclass; c++) {
            const int category = oracle.categoryOf(c), component = oracle.componentOf(c);
            if (em_category >= 0 && category != em_category)
                continue;
            const ReversibleQ &q = tree.test_model->components[component];
            std::vector<double> rate_q(q.q);
            const double time = em_category >= 0 ? t[em_category] : tree.test_rates->getRate(category) * t[category];
            for (double &x : rate_q)
                x *= time;
            const std::vector<double> P = expm(rate_q, n);
            const double sum = across_branch(P, q.freq, a.v.data() + (p * oracle.nclass + c) * n,
                                             b.v.data() + (p * oracle.nclass + c) * n, n);
            const double w = (em_category >= 0 ? 1.0 : tree.test_rates->getProp(category)) * tree.test_model->weights[component];
            logs.push_back(std::log(w * sum) + a.scale[p * oracle.nclass + c] + b.scale[p * oracle.nclass + c]);
        }
        if (tree.ptn_invar_lh[p] > 0)
            logs.push_back(std::log(tree.ptn_invar_lh[p]));
        const double top = *std::max_element(logs.begin(), logs.end());
        double total = 0;
        for (double l : logs)
            total += std::exp(l - top);
        lnl += tree.ptn_freq[p] * (top + std::log(total));
    }
    return lnl;
}

std::vector<KernelCase> mixlen_cases() {
    return {
        // states, categories, +I, components, fused, safe, correction, patterns
        {4, 3, 0.15},
        {20, 2, 0.0, 1, false, true, 0, 11},
        {7, 2, 0.0, 1, false, true},
        {4, 2, 0.15, 2},
        {4, 2, 0.15, 2, true},
    };
}

// The per-class path: gradient, log-likelihood and Hessian over the class lengths against the
// oracle (finite differences, mixed ones for the off-diagonal), the Hessian symmetric bit for
// bit, and the from-buffer value with class lengths.
TEST_F(DervKernelTest, ClassLengthGradientAndHessian) {
    for (int level : levels_here())
        for (const KernelCase &setup : mixlen_cases()) {
            MixlenTree tree(setup, level);
            add_derivative_buffers(tree);
            auto branch = test_branches(tree)[2];
            const size_t k = setup.ncat;
            std::vector<double> t;
            for (size_t c = 0; c < k; c++)
                t.push_back(branch.first->length * (0.6 + 0.5 * c));
            ClassLengthNeighbor *nei = tree.splitBranch(branch.first, branch.second, t);
            PhyloNode *dad = branch.second;
            tree.clearComputed();
            tree.theta_computed = false;
            std::vector<double> df(k + 1), ddf(k * k);
            (tree.*tree.derv_kernel)(nei, dad, df.data(), ddf.data());
            auto f = [&](std::vector<double> x) {
                set_class_lengths(nei, dad, x);
                return class_length_log_lh(tree, nei, dad, x);
            };
            const std::string where = "level " + std::to_string(level) + ", " + describe(setup);
            EXPECT_NEAR(df[k], f(t), 1e-10 * std::fabs(f(t))) << where;
            for (size_t i = 0; i < k; i++) {
                auto along = [&](double x) {
                    std::vector<double> y = t;
                    y[i] = x;
                    return f(y);
                };
                auto fd = central_differences(along, t[i], 0.02 * t[i]);
                EXPECT_NEAR(df[i], fd.first, 1e-6 * std::max(1.0, std::fabs(fd.first))) << where << ", class " << i;
                EXPECT_NEAR(ddf[i * k + i], fd.second, 1e-6 * std::max(1.0, std::fabs(fd.second))) << where;
                for (size_t j = 0; j < k; j++) {
                    EXPECT_TRUE(same_bits(ddf[i * k + j], ddf[j * k + i])) << where;
                    if (j == i)
                        continue;
                    auto mixed = [&](double h) {
                        auto at = [&](double si, double sj) {
                            std::vector<double> y = t;
                            y[i] += si * h * t[i];
                            y[j] += sj * h * t[j];
                            return f(y);
                        };
                        return (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * h * t[i] * h * t[j]);
                    };
                    const double want = (4 * mixed(0.01) - mixed(0.02)) / 3;
                    EXPECT_NEAR(ddf[i * k + j], want, 1e-6 * std::max(1.0, std::fabs(want))) << where;
                }
            }
            set_class_lengths(nei, dad, t);
            tree.current_it = nei;
            tree.current_it_back = static_cast<PhyloNeighbor *>((nei->node->findNeighbor(dad)));
            EXPECT_NEAR((tree.*tree.from_buffer_kernel)(), f(t), 1e-10 * std::fabs(f(t))) << where;
        }
}

// The per-class sums with 1, 2 and 8 threads: the log-likelihood bit for bit (one slot per
// pattern group), the gradient and Hessian (one slot per packet) to 1e-12.
TEST_F(DervKernelTest, ClassLengthSumsAcrossThreadCounts) {
    for (int level : levels_here()) {
        KernelCase setup = mixlen_cases()[0];
        std::vector<double> reference;
        for (int threads : {1, 2, 8}) {
            MixlenTree tree(setup, level);
            add_derivative_buffers(tree);
            tree.setThreads(threads, threads == 1 ? 1 : 2 * threads);
            auto branch = test_branches(tree)[2];
            const size_t k = setup.ncat;
            std::vector<double> t;
            for (size_t c = 0; c < k; c++)
                t.push_back(branch.first->length * (0.6 + 0.5 * c));
            ClassLengthNeighbor *nei = tree.splitBranch(branch.first, branch.second, t);
            tree.theta_computed = false;
            std::vector<double> df(k + 1), ddf(k * k);
            (tree.*tree.derv_kernel)(nei, branch.second, df.data(), ddf.data());
            std::vector<double> values(df);
            values.insert(values.end(), ddf.begin(), ddf.end());
            if (reference.empty())
                reference = values;
            EXPECT_TRUE(same_bits(values[k], reference[k])) << "level " << level << ", " << threads << " threads";
            for (size_t i = 0; i < values.size(); i++)
                EXPECT_NEAR(values[i], reference[i], 1e-12 * std::fabs(reference[i]))
                    << "level " << level << ", " << threads << " threads, value " << i;
        }
    }
}

// The per-class EM step of one class (the mixture-length kernel): derivatives of the class's
// own objective by its length.
TEST_F(DervKernelTest, ClassLengthEmStep) {
    for (int level : levels_here())
        for (const KernelCase &setup : mixlen_cases()) {
            MixlenTree tree(setup, level);
            add_derivative_buffers(tree);
            auto branch = test_branches(tree)[0];
            std::vector<double> t;
            for (int c = 0; c < setup.ncat; c++)
                t.push_back(branch.first->length * (0.5 + 0.7 * c));
            ClassLengthNeighbor *nei = tree.splitBranch(branch.first, branch.second, t);
            PhyloNode *dad = branch.second;
            tree.clearComputed();
            tree.theta_computed = false;
            for (int c = 0; c < setup.ncat; c++) {
                tree.current_class = c;
                double df = 0, ddf = 0;
                (tree.*tree.derv_mixlen_kernel)(nei, dad, df, ddf);
                auto along = [&](double x) {
                    std::vector<double> y = t;
                    y[c] = x;
                    set_class_lengths(nei, dad, y);
                    return class_length_log_lh(tree, nei, dad, y, c);
                };
                auto fd = central_differences(along, t[c], 0.02 * t[c]);
                set_class_lengths(nei, dad, t);
                const std::string where = "level " + std::to_string(level) + ", " + describe(setup) + ", class " +
                                          std::to_string(c);
                EXPECT_NEAR(df, fd.first, 1e-6 * std::max(1.0, std::fabs(fd.first))) << where;
                EXPECT_NEAR(ddf, fd.second, 1e-6 * std::max(1.0, std::fabs(fd.second))) << where;
            }
        }
}

// ---- failures

// A pattern whose likelihood is 0 (its buffer entries cleared after the first call).
void zero_one_pattern(KernelTree &tree, size_t pattern) {
    const size_t V = tree.vector_width, block = tree.classes() * tree.setup.nstates;
    for (size_t e = 0; e < block; e++)
        tree.theta_all[(pattern - pattern % V) * block + e * V + pattern % V] = 0.0;
    tree.ptn_invar_lh[pattern] = 0.0;
}

// A derivative that is not finite: the plain kernels stop with the message naming -safe; the
// safe ones warn and return NaN for both values, so the Newton step fails instead of reading a
// zero slope as convergence.
TEST_F(DervKernelTest, NonFiniteDerivatives) {
    for (int level : levels_here())
        for (bool safe : {false, true}) {
            KernelCase setup;
            setup.safe = safe;
            KernelTree tree(setup, level);
            add_derivative_buffers(tree);
            auto branch = test_branches(tree)[2];
            tree.theta_computed = false;
            derivatives(tree, branch.first, branch.second);
            zero_one_pattern(tree, 3);
            if (!safe) {
                EXPECT_EXIT(derivatives(tree, branch.first, branch.second), ::testing::ExitedWithCode(2),
                            "Numerical underflow \\(lh-derivative\\)\\. Run again with the safe likelihood kernel via "
                            "`-safe` option");
                continue;
            }
            ::testing::internal::CaptureStdout();
            Derivatives d = derivatives(tree, branch.first, branch.second);
            std::string out = ::testing::internal::GetCapturedStdout();
            EXPECT_TRUE(std::isnan(d.df) && std::isnan(d.ddf)) << "level " << level;
            EXPECT_NE(out.find("WARNING: Numerical underflow for lh-derivative"), std::string::npos) << out;
        }
}

// A non-finite log-likelihood from the buffer: fatal with the plain kernels; with the safe
// ones the pattern counts -709.782712893384 times its weight.
TEST_F(DervKernelTest, NonFiniteFromBuffer) {
    for (int level : levels_here())
        for (bool safe : {false, true}) {
            KernelCase setup;
            setup.safe = safe;
            KernelTree tree(setup, level);
            add_derivative_buffers(tree);
            auto branch = test_branches(tree)[2];
            tree.theta_computed = false;
            derivatives(tree, branch.first, branch.second);
            tree.current_it = branch.first;
            tree.current_it_back = static_cast<PhyloNeighbor *>(branch.first->node->findNeighbor(branch.second));
            const double intact = (tree.*tree.from_buffer_kernel)();
            const double lost = tree.ptn_lh[3];
            zero_one_pattern(tree, 3);
            if (!safe) {
                EXPECT_EXIT((tree.*tree.from_buffer_kernel)(), ::testing::ExitedWithCode(2),
                            "Numerical underflow \\(lh-from-buffer\\)\\. Run again with the safe likelihood kernel via "
                            "`-safe` option");
                continue;
            }
            ::testing::internal::CaptureStdout();
            const double repaired = (tree.*tree.from_buffer_kernel)();
            ::testing::internal::GetCapturedStdout();
            const double want = intact + tree.ptn_freq[3] * (-709.782712893384 - lost);
            EXPECT_NEAR(repaired, want, 1e-10 * std::fabs(want)) << "level " << level;
            EXPECT_EQ(tree.ptn_lh[3], -709.782712893384);
        }
}

// Lewis's correction out of range (the unobservable patterns take all the probability): a
// very low but finite log-likelihood, so that the optimiser rejects the point; never an abort.
TEST_F(DervKernelTest, LewisOutOfRangeFromBuffer) {
    for (int level : levels_here()) {
        KernelCase setup;
        setup.asc_type = 1;
        KernelTree tree(setup, level);
        add_derivative_buffers(tree);
        auto branch = test_branches(tree)[2];
        tree.theta_computed = false;
        derivatives(tree, branch.first, branch.second);
        tree.current_it = branch.first;
        tree.current_it_back = static_cast<PhyloNeighbor *>(branch.first->node->findNeighbor(branch.second));
        const size_t block = tree.classes() * setup.nstates;
        for (size_t e = tree.paddedObserved() * block; e < tree.totalPatterns() * block; e++)
            tree.theta_all[e] *= 1e9;
        ::testing::internal::CaptureStdout();
        const double lh = (tree.*tree.from_buffer_kernel)();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(lh, -1e300) << "level " << level;
    }
}

// Holder's correction has no per-class form: the mixture-length kernel refuses it.
TEST_F(DervKernelTest, ClassLengthKernelRefusesHolder) {
    KernelCase setup;
    setup.asc_type = 2;
    setup.ncat = 2;
    MixlenTree tree(setup, 0);
    add_derivative_buffers(tree);
    auto branch = test_branches(tree)[2];
    double df = 0, ddf = 0;
    EXPECT_EXIT((tree.*tree.derv_mixlen_kernel)(branch.first, branch.second, df, ddf),
                ::testing::ExitedWithCode(2), "Holder's ascertainment bias correction not supported for this mixlen model");
}

// ---- site-specific model sets

// A site-specific model set: pattern p evolves under component p % 2 of the tree's two-component
// test model (with weight 1), its eigen data interleaved by pattern groups of the level's width
// as the site kernels read them; padding patterns take the last observed pattern's member.
class SiteTestModel : public ModelSubst {
public:
    SiteTestModel(const TestModel &source, size_t observed, size_t members, size_t V)
        : ModelSubst(source.num_states), source(source), observed(observed) {
        const size_t n = num_states;
        eval = zeroed(members * n);
        evec = zeroed(members * n * n);
        inv = zeroed(members * n * n);
        for (size_t p = 0; p < members; p++) {
            const ReversibleQ &q = component(p);
            const size_t g = p - p % V, j = p % V;
            for (size_t x = 0; x < n; x++) {
                eval[g * n + x * V + j] = q.eval[x];
                for (size_t i = 0; i < n; i++) {
                    evec[g * n * n + (x * n + i) * V + j] = q.evec[x * n + i];
                    inv[g * n * n + (x * n + i) * V + j] = q.inv_evec[x * n + i];
                }
            }
        }
    }
    ~SiteTestModel() override {
        free(eval);
        free(evec);
        free(inv);
    }
    const ReversibleQ &component(size_t p) const { return source.components[std::min(p, observed - 1) % 2]; }
    bool isSiteSpecificModel() override { return true; }
    double *getEigenvalues() const override { return eval; }
    double *getEigenvectors() const override { return evec; }
    double *getInverseEigenvectors() const override { return inv; }
    const TestModel &source;
    size_t observed;
    double *eval, *evec, *inv;
};

// The kernel tree with the site model in place of its shared one, its tip vectors per leaf and
// pattern, and the invariable-site term of each pattern's own frequencies.
class SiteTree : public KernelTree {
public:
    SiteTree(const KernelCase &s, int level) : KernelTree(with_two_components(s), level) {
        const size_t V = vector_width, n = s.nstates, padded = paddedObserved();
        site_model.reset(new SiteTestModel(*test_model, observed(), padded, V));
        model = site_model.get();
        model_factory->model = site_model.get();
        site_tips = zeroed(s.nseq * padded * n);
        for (int leaf = 0; leaf < s.nseq; leaf++)
            for (size_t p = 0; p < padded; p++) {
                const std::vector<double> tip = tip_vector(p < observed() ? (*alignment)[p][leaf] : 0, int(n));
                const ReversibleQ &q = site_model->component(p);
                for (size_t x = 0; x < n; x++) {
                    double sum = 0;
                    for (size_t y = 0; y < n; y++)
                        sum += q.inv_evec[x * n + y] * tip[y];
                    site_tips[(leaf * padded + p - p % V) * n + x * V + p % V] = sum;
                }
            }
        tip_state_lh = site_tips;
        for (size_t p = 0; p < observed(); p++) {
            double sum = 0;
            const ReversibleQ &q = site_model->component(p);
            for (size_t x = 0; x < n; x++) {
                bool fits = true;
                for (int i = 0; i < s.nseq && fits; i++)
                    fits = tip_vector(stateOf(p, i), int(n))[x] > 0;
                if (fits)
                    sum += q.freq[x];
            }
            ptn_invar_lh[p] = s.pinv * sum;
        }
        bind(level);
    }
    ~SiteTree() override {
        model = test_model;
        model_factory->model = test_model;
        free(site_tips);
    }
    static KernelCase with_two_components(KernelCase s) {
        s.ncomponents = 2;
        return s;
    }
    std::unique_ptr<SiteTestModel> site_model;
    double *site_tips = nullptr;
};

// Plain pruning in state space, pattern by pattern, each pattern under its own member.
class SiteOracle {
public:
    explicit SiteOracle(SiteTree &t) : tree(t), n(t.setup.nstates) {}

    const std::vector<double> &transition(size_t p, size_t c, double t) {
        const ReversibleQ &q = tree.site_model->component(p);
        auto key = std::make_tuple(&q, c, t);
        auto it = matrices.find(key);
        if (it != matrices.end())
            return it->second;
        std::vector<double> a(q.q);
        for (double &x : a)
            x *= t * tree.test_rates->getRate(int(c));
        return matrices[key] = expm(a, n);
    }
    // Conditional likelihoods of the subtree behind nei->node seen from dad.
    std::vector<double> below(Neighbor *nei, Node *dad, size_t p, size_t c) {
        Node *node = nei->node;
        if (node->isLeaf())
            return tip_vector(tree.stateOf(p, node->id), n);
        std::vector<double> out(n, 1.0);
        for (Neighbor *child : node->neighbors) {
            if (child->node == dad)
                continue;
            const std::vector<double> in = below(child, node, p, c);
            const std::vector<double> &P = transition(p, c, child->length);
            for (int x = 0; x < n; x++) {
                double sum = 0;
                for (int y = 0; y < n; y++)
                    sum += P[x * n + y] * in[y];
                out[x] *= sum;
            }
        }
        return out;
    }
    double logLh(PhyloNeighbor *nei, PhyloNode *dad) {
        Node *node = nei->node;
        double lnl = 0;
        for (size_t p = 0; p < tree.observed(); p++) {
            double lh = tree.ptn_invar_lh[p];
            for (size_t c = 0; c < size_t(tree.setup.ncat); c++) {
                const std::vector<double> a = below(nei, dad, p, c), b = below(node->findNeighbor(dad), node, p, c);
                const std::vector<double> &P = transition(p, c, nei->length);
                const ReversibleQ &q = tree.site_model->component(p);
                lh += tree.test_rates->getProp(int(c)) * across_branch(P, q.freq, a.data(), b.data(), n);
            }
            lnl += tree.ptn_freq[p] * std::log(lh);
        }
        return lnl;
    }
    SiteTree &tree;
    int n;
    std::map<std::tuple<const ReversibleQ *, size_t, double>, std::vector<double>> matrices;
};

std::vector<KernelCase> site_cases() {
    return {
        // states, categories, +I, components, fused, safe, correction, patterns
        {4, 4, 0.1},
        {4, 3, 0.1, 1, false, true},
        {20, 2, 0.0, 1, false, false, 0, 9},
        {7, 2, 0.0, 1, false, true, 0, 13},
    };
}

// Site-specific models: the branch log-likelihood from either end of every test branch equals
// the oracle's, the derivatives its finite differences, the from-buffer value the branch
// kernel's at other lengths, and 1, 2 and 8 threads agree bit for bit.
TEST_F(DervKernelTest, SiteModelBranchDerivativesAndBuffer) {
    for (int level : levels_here())
        for (const KernelCase &setup : site_cases()) {
            std::vector<double> reference;
            for (int threads : {1, 2, 8}) {
                SiteTree tree(setup, level);
                add_derivative_buffers(tree);
                tree.setThreads(threads, threads == 1 ? 1 : 2 * threads);
                std::vector<double> values;
                const std::string where = "level " + std::to_string(level) + ", site model, " + describe(setup);
                for (auto &branch : test_branches(tree)) {
                    PhyloNeighbor *nei = branch.first;
                    PhyloNode *dad = branch.second;
                    const double t = nei->length;
                    SiteOracle oracle(tree);
                    const double want = oracle.logLh(nei, dad);
                    const double got = tree.branchLh(nei, dad);
                    tree.theta_computed = false;
                    Derivatives d = derivatives(tree, nei, dad);
                    tree.current_it = nei;
                    tree.current_it_back = static_cast<PhyloNeighbor *>(nei->node->findNeighbor(dad));
                    set_length(nei, dad, 0.4 * t);
                    const double from_buffer = (tree.*tree.from_buffer_kernel)();
                    const double branch_at = tree.branchLh(nei, dad);
                    set_length(nei, dad, t);
                    values.insert(values.end(), {got, d.df, d.ddf, from_buffer});
                    if (threads != 1)
                        continue;
                    EXPECT_NEAR(got, want, 1e-12 * std::fabs(want)) << where;
                    EXPECT_NEAR(from_buffer, branch_at, 1e-12 * std::fabs(branch_at)) << where;
                    auto f = [&](double x) {
                        set_length(nei, dad, x);
                        return oracle.logLh(nei, dad);
                    };
                    auto fd = central_differences(f, t, 0.02 * t);
                    set_length(nei, dad, t);
                    EXPECT_NEAR(d.df, fd.first, 1e-6 * std::max(1.0, std::fabs(fd.first))) << where;
                    EXPECT_NEAR(d.ddf, fd.second, 1e-6 * std::max(1.0, std::fabs(fd.second))) << where;
                }
                if (reference.empty())
                    reference = values;
                for (size_t i = 0; i < values.size(); i++)
                    EXPECT_TRUE(same_bits(values[i], reference[i])) << where << ", " << threads << " threads, value " << i;
            }
        }
}

// The derivative buffer of the safe kernels brings every class to the least count of its
// pattern: a class held at two or three counts above it (its stored values times 2^512 or
// 2^768, the same true values) still counts, so the derivatives and the log-likelihood from
// the buffer are the oracle's.
TEST_F(DervKernelTest, SafeClassesSeveralCountsAboveTheLeastStillCountInTheBuffer) {
    for (int level : levels_here()) {
        KernelCase setup;
        setup.safe = true;
        setup.ncat = 3;
        setup.length_scale = 3.0;
        KernelTree tree(setup, level);
        add_derivative_buffers(tree);
        auto branch = test_branches(tree)[2]; // an inner branch
        PhyloNeighbor *nei = branch.first;
        PhyloNode *dad = branch.second;
        PhyloNeighbor *back = static_cast<PhyloNeighbor *>(nei->node->findNeighbor(dad));
        tree.branchLh(nei, dad);
        const size_t n = setup.nstates, nclass = tree.classes(), V = tree.vector_width;
        for (size_t p = 0; p < tree.observed(); p++)
            for (size_t c = 1; c < nclass; c++) {
                const int more = c == 1 ? 2 : 3;
                for (size_t x = 0; x < n; x++) {
                    double &value = nei->partial_lh[(p - p % V) * nclass * n + V * (c * n + x) + p % V];
                    value = std::ldexp(value, 256 * more);
                }
                nei->scale_counts[p * nclass + c] += more;
            }
        const double t = nei->length;
        auto f = [&](double x) {
            set_length(nei, dad, x);
            return oracle_log_lh(tree, nei, dad);
        };
        const auto fd = central_differences(f, t, 0.02 * t);
        const double want = f(t);
        tree.theta_computed = false;
        Derivatives d = derivatives(tree, nei, dad);
        const std::string where = "level " + std::to_string(level);
        EXPECT_NEAR(d.df, fd.first, 1e-6 * std::max(1.0, std::fabs(fd.first))) << where;
        EXPECT_NEAR(d.ddf, fd.second, 1e-6 * std::max(1.0, std::fabs(fd.second))) << where;
        tree.current_it = nei;
        tree.current_it_back = back;
        EXPECT_NEAR((tree.*tree.from_buffer_kernel)(), want, 1e-10 * std::fabs(want)) << where;
    }
}

} // namespace

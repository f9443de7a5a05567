// The step kernels driven through a record made by hand, with no tree, model or alignment: the
// partial likelihoods of a node from leaf and inner children under the Jukes-Cantor model, whose
// transition probabilities have a closed form, and the status a kernel leaves when two children's
// rescaling counts add past 16 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tree/kernels/phylokernelpartial.h"
#include "utils/kernelconfig.h"

namespace {

constexpr size_t kStates = 4, kPatterns = 5;

// P(t)[x][y] of the Jukes-Cantor model (mean rate 1).
double jc(size_t x, size_t y, double t) {
    const double e = std::exp(-4.0 * t / 3.0);
    return x == y ? 0.25 + 0.75 * e : 0.25 - 0.25 * e;
}

// The model's eigenvectors: the Hadamard matrix over 2, its own inverse; eigenvalue 0 for the
// constant column and -4/3 for the others.
double hadamard(size_t i, size_t j) { return (__builtin_popcount(unsigned(i & j)) % 2 ? -0.5 : 0.5); }

// Leaf l's code at pattern p (4: unknown).
char leaf_code(size_t l, size_t p) {
    static const char codes[3][kPatterns] = {{0, 1, 2, 3, 4}, {1, 1, 3, 0, 2}, {2, 0, 4, 3, 1}};
    return codes[l][p];
}

template <class V> struct Storage {
    std::vector<V> cells;
    explicit Storage(size_t doubles) : cells(doubles / V::size() + 1, V(0.0)) {}
    double *data() { return reinterpret_cast<double *>(cells.data()); }
};

template <class V> struct HandRecord {
    KernelRecord record;
    KernelStatus status;
    std::vector<double> eval, evec, tips, invar;
    std::vector<char> sequences;
    std::vector<std::vector<uint32_t>> columns;
    std::vector<const uint32_t *> column_rows;
    Storage<V> scratch{1};
    std::vector<KernelChild> children;
    std::vector<double> rate_lengths;
    std::vector<Storage<V>> inner_lh;
    std::vector<std::vector<uint16_t>> inner_counts;
    Storage<V> out{1};
    std::vector<uint16_t> out_counts;
    Storage<V> factors{1}, tables{1};

    HandRecord() {
        KernelModelShape shape;
        shape.nstates = kStates;
        shape.unknown = kStates;
        shape.observed_patterns = kPatterns;
        shape.sequences = 3;
        shape.max_children = 3;
        record.layout = make_kernel_layout(kernel_config_for(2), shape, V::size());
        const KernelLayout &k = record.layout;
        eval.assign(k.stride, 0.0);
        for (size_t i = 1; i < kStates; i++)
            eval[i] = -4.0 / 3.0;
        evec.resize(k.stride * kStates);
        for (size_t i = 0; i < kStates; i++)
            for (size_t j = 0; j < kStates; j++)
                evec[i * kStates + j] = hadamard(i, j);
        // a state's tip row in eigen coordinates: the inverse eigenvectors' column of the state
        tips.assign((kStates + 1) * kStates, 1.0);
        for (size_t s = 0; s < kStates; s++)
            for (size_t j = 0; j < kStates; j++)
                tips[s * kStates + j] = hadamard(j, s);
        invar.assign(k.total_count + 8, 0.0);
        for (size_t l = 0; l < 3; l++)
            for (size_t p = 0; p < kPatterns; p++)
                sequences.push_back(leaf_code(l, p));
        scratch = Storage<V>(k.total());
        out = Storage<V>(k.total_count * k.block);
        out_counts.assign(k.total_count, 0);
        factors = Storage<V>(k.stepFactors(3));
        tables = Storage<V>(k.stepLeafTables(3));
        record.eval = eval.data();
        record.evec = evec.data();
        record.inv_evec = evec.data();
        record.tip_state_lh = tips.data();
        record.ptn_invar_lh = invar.data();
        record.scratch = scratch.data();
        record.slot_begin = k.slotArea(0);
        record.slot_stride = k.slotStride();
        record.sequences = sequences.data();
        record.sequence_stride = kPatterns;
        record.sequence_count = 3;
        record.status = &status;
    }

    // The leaves' codes from one row per pattern (a code per leaf) instead of converted
    // sequences, the way a tree without them hands its alignment to the kernels.
    void readCodesFromPatterns() {
        columns.assign(kPatterns, std::vector<uint32_t>(3));
        for (size_t p = 0; p < kPatterns; p++) {
            for (size_t l = 0; l < 3; l++)
                columns[p][l] = uint32_t(leaf_code(l, p));
            column_rows.push_back(columns[p].data());
        }
        record.sequences = nullptr;
        record.sequence_stride = 0;
        record.pattern_codes = column_rows.data();
    }

    void addLeaf(int id, double t) {
        KernelChild c;
        c.leaf = id;
        children.push_back(c);
        rate_lengths.push_back(t);
    }
    // An inner child whose partial likelihood is the state-space vector v(p, x), in eigen
    // coordinates, with rescaling count `count` at every pattern.
    template <class F> void addInner(double t, F v, uint16_t count) {
        const KernelLayout &k = record.layout;
        inner_lh.emplace_back(k.total_count * k.block);
        double *lh = inner_lh.back().data();
        for (size_t p = 0; p < k.total_count; p++)
            for (size_t i = 0; i < kStates; i++) {
                double c = 0.0;
                for (size_t x = 0; x < kStates; x++)
                    c += hadamard(i, x) * v(p, x);
                lh[(p / V::size() * kStates + i) * V::size() + p % V::size()] = c;
            }
        inner_counts.emplace_back(k.total_count, count);
        KernelChild c;
        c.partial_lh = lh;
        c.scale_counts = inner_counts.back().data();
        children.push_back(c);
        rate_lengths.push_back(t);
    }

    // Runs the one step over every pattern with the kernels one binder installs.
    KernelStep run(void (*bind)(KernelRecord &)) {
        link_rate_lengths(children, rate_lengths);
        KernelStep step;
        step.child_count = static_cast<uint32_t>(children.size());
        for (const KernelChild &c : children)
            step.leaf_count += c.isLeaf() ? 1 : 0;
        step.partial_lh = out.data();
        step.scale_counts = out_counts.data();
        step.child_factors = factors.data();
        step.leaf_tables = tables.data();
        record.children = children.data();
        record.steps = &step;
        record.step_count = 1;
        bind(record);
        kernel_partial::step_tables<V, 0>(record, step, scratch.data(), step.child_factors, step.leaf_tables);
        kernel_partial::run_pending_steps<V>(record, 0, record.layout.total_count, 0);
        return step;
    }

    // The step's value of state x at pattern p, back in state space.
    double stateValue(size_t p, size_t x) {
        const double *lh = out.data();
        double v = 0.0;
        for (size_t i = 0; i < kStates; i++)
            v += hadamard(x, i) * lh[(p / V::size() * kStates + i) * V::size() + p % V::size()];
        return v;
    }
};

// The probability of a leaf's code at pattern p from state x across t (1 for the unknown code).
double leaf_term(size_t leaf, size_t p, size_t x, double t) {
    const size_t code = size_t(leaf_code(leaf, p));
    return code == kStates ? 1.0 : jc(x, code, t);
}

template <class V> struct Binders {
    static std::vector<std::pair<std::string, void (*)(KernelRecord &)>> all() {
        return {{"4 states", &kernel_partial::bind_step_kernels<V, false, 4, false>},
                {"4 states, safe", &kernel_partial::bind_step_kernels<V, true, 4, false>},
                {"any state count", &kernel_partial::bind_step_kernels<V, true, 0, false>}};
    }
};

template <class V> class KernelRecordTest : public ::testing::Test {};
using VectorTypes = ::testing::Types<Vec1d, Vec2d>;
TYPED_TEST_SUITE(KernelRecordTest, VectorTypes);

TYPED_TEST(KernelRecordTest, LeafChildrenGiveTheProductOfTheirTransitionProbabilities) {
    using V = TypeParam;
    const std::vector<std::vector<double>> lengths = {{0.1, 0.35}, {0.1, 0.35, 0.7}};
    for (const auto &binder : Binders<V>::all())
        for (const std::vector<double> &t : lengths)
            for (bool from_patterns : {false, true}) {
                HandRecord<V> h;
                if (from_patterns)
                    h.readCodesFromPatterns();
                for (size_t l = 0; l < t.size(); l++)
                    h.addLeaf(int(l), t[l]);
                h.run(binder.second);
                for (size_t p = 0; p < kPatterns; p++)
                    for (size_t x = 0; x < kStates; x++) {
                        double expected = 1.0;
                        for (size_t l = 0; l < t.size(); l++)
                            expected *= leaf_term(l, p, x, t[l]);
                        EXPECT_NEAR(h.stateValue(p, x) / expected, 1.0, 1e-12)
                            << binder.first << ", " << t.size() << " leaves, pattern " << p << ", state " << x
                            << (from_patterns ? ", codes by pattern" : "");
                    }
                for (size_t p = 0; p < kPatterns; p++)
                    EXPECT_EQ(h.out_counts[p], 0);
                EXPECT_EQ(h.status.code, KernelStatus::ok);
            }
}

TYPED_TEST(KernelRecordTest, InnerChildIsCarriedAcrossItsBranchAndKeepsItsCounts) {
    using V = TypeParam;
    auto v = [](size_t p, size_t x) { return 0.05 + 0.1 * double(x + 1) + 0.02 * double(p); };
    for (const auto &binder : Binders<V>::all()) {
        HandRecord<V> h;
        h.addInner(0.45, v, 3);
        h.addLeaf(1, 0.2);
        h.run(binder.second);
        for (size_t p = 0; p < kPatterns; p++) {
            for (size_t x = 0; x < kStates; x++) {
                double carried = 0.0;
                for (size_t y = 0; y < kStates; y++)
                    carried += jc(x, y, 0.45) * v(p, y);
                const double expected = carried * leaf_term(1, p, x, 0.2);
                EXPECT_NEAR(h.stateValue(p, x) / expected, 1.0, 1e-12) << binder.first << ", pattern " << p;
            }
            EXPECT_EQ(h.out_counts[p], 3) << binder.first;
        }
    }
}

TYPED_TEST(KernelRecordTest, CountsPastSixteenBitsAreReportedNotWrapped) {
    using V = TypeParam;
    auto v = [](size_t, size_t x) { return 0.5 + 0.1 * double(x); };
    for (const auto &binder : Binders<V>::all()) {
        HandRecord<V> h;
        h.addInner(0.1, v, 40000);
        h.addInner(0.2, v, 1);
        h.inner_counts[1][3] = 30000;
        h.inner_counts[1][4] = 25536;
        h.run(binder.second);
        EXPECT_EQ(h.status.code, KernelStatus::scale_overflow) << binder.first;
        EXPECT_EQ(h.status.pattern, 3u) << binder.first;
        EXPECT_EQ(h.out_counts[3], 65535) << binder.first;
        EXPECT_EQ(h.out_counts[4], 65535) << binder.first;
        EXPECT_EQ(h.out_counts[2], 40001) << binder.first;
    }
}

} // namespace

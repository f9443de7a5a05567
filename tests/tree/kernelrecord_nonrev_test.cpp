// The full-matrix step kernel driven through a record made by hand: children carried across
// Jukes-Cantor matrices (closed form) into state space, leaf rows from the step's tables, the
// counts of inner children added, and the status it leaves when they pass 16 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tree/kernels/phylokernelnonrev_step.h"
#include "utils/kernelconfig.h"

namespace {

// Runs one full-matrix step on small inputs whose answer can be computed with plain loops. The
// record's constructor sizes its buffers from a layout and fills matrices, leaf tables and inner
// vectors; run binds a kernel and executes the step, and the tests then read the output vectors,
// counts and status. Inputs and expected values come from the same jc, leaf_code and value
// functions, so a change to one of these moves both sides together. Both tests repeat over the
// binders and the two vector types.
constexpr size_t kStates = 4, kPatterns = 7;

// Entry for parent state x and child state y across length t. A row sums to 1: at t = 0.3, e is
// about 0.670, giving 0.753 on the diagonal and 0.082 for the other three states.
double jc(size_t x, size_t y, double t) {
    const double e = std::exp(-4.0 * t / 3.0);
    return x == y ? 0.25 + 0.75 * e : 0.25 - 0.25 * e;
}

// Leaf l's code at pattern p (4: unknown).
char leaf_code(size_t l, size_t p) {
    static const char codes[2][kPatterns] = {{0, 1, 2, 3, 4, 1, 0}, {1, 1, 3, 0, 2, 4, 2}};
    return codes[l][p];
}

// Storing V elements gives the double view the alignment of V. The size is rounded up with at
// least one cell: 7 doubles at width 2 take 4 cells, 8 doubles take 5.
template <class V> struct Cells {
    std::vector<V> cells;
    explicit Cells(size_t doubles = 1) : cells(doubles / V::size() + 1, V(0.0)) {}
    double *data() { return reinterpret_cast<double *>(cells.data()); }
};

// Children in neighbour order: a length each, and for an inner child its vector v(p, x) and
// one count for every pattern.
struct Child {
    // A negative leaf marks an inner child. A leaf must carry count 0, because the expected total
    // adds the counts of leaves too.
    double t;
    int leaf;
    uint16_t count;
};

// The record holds raw pointers into the sibling members, so a copy would still point at the
// buffers of the object it came from.
template <class V> struct NonrevRecord {
    KernelRecord record;
    KernelStatus status;
    std::vector<double> invar;
    std::vector<char> sequences;
    Cells<V> scratch, out, factors, tables;
    std::vector<Cells<V>> inner_lh;
    std::vector<std::vector<uint16_t>> inner_counts;
    std::vector<KernelChild> children;
    std::vector<uint16_t> out_counts;

    // Positive, so an expected product can be a divisor, and different between neighbouring
    // states, patterns and children, so a mixed-up index changes the result.
    static double value(size_t k, size_t p, size_t x) { return 0.05 + 0.1 * double(x + 1) + 0.02 * double(p + k); }

    explicit NonrevRecord(const std::vector<Child> &list) {
        KernelModelShape shape;
        shape.nstates = kStates;
        shape.unknown = kStates;
        shape.observed_patterns = kPatterns;
        shape.sequences = 2;
        shape.max_children = 3;
        shape.nonrev = true;
        record.layout = make_kernel_layout(kernel_config_for(2), shape, V::size());
        const KernelLayout &k = record.layout;
        invar.assign(k.total_count + 8, 0.0);
        for (size_t l = 0; l < 2; l++)
            for (size_t p = 0; p < kPatterns; p++)
                sequences.push_back(leaf_code(l, p));
        scratch = Cells<V>(k.total());
        out = Cells<V>(k.total_count * k.block);
        out_counts.assign(k.total_count, 0);
        factors = Cells<V>(k.stepFactors(list.size()));
        tables = Cells<V>(k.stepLeafTables(list.size()));
        // Two cursors that move at different rates: factor advances 16 doubles per child, table 20
        // doubles per leaf only. Leaf tables are therefore packed in leaf order, with no gap for
        // an inner child.
        double *factor = factors.data(), *table = tables.data();
        inner_lh.reserve(list.size());
        inner_counts.reserve(list.size());
        for (size_t c = 0; c < list.size(); c++) {
            for (size_t x = 0; x < kStates; x++)
                for (size_t y = 0; y < kStates; y++)
                    factor[x * kStates + y] = jc(x, y, list[c].t);
            KernelChild child;
            if (list[c].leaf >= 0) {
                child.leaf = list[c].leaf;
                for (size_t s = 0; s <= kStates; s++)
                    for (size_t x = 0; x < kStates; x++)
                        table[s * kStates + x] = s == kStates ? 1.0 : factor[x * kStates + s];
                table += (kStates + 1) * kStates;
            } else {
                inner_lh.emplace_back(k.total_count * k.block);
                double *lh = inner_lh.back().data();
                for (size_t p = 0; p < k.total_count; p++)
                    for (size_t x = 0; x < kStates; x++)
                        lh[(p / V::size() * kStates + x) * V::size() + p % V::size()] = value(c, p, x);
                inner_counts.emplace_back(k.total_count, list[c].count);
                child.partial_lh = lh;
                // The child points at this storage, so a test can still change single counts
                // before run.
                child.scale_counts = inner_counts.back().data();
            }
            children.push_back(child);
            factor += kStates * kStates;
        }
        record.ptn_invar_lh = invar.data();
        record.scratch = scratch.data();
        record.slot_begin = k.slotArea(0);
        record.slot_stride = k.slotStride();
        record.sequences = sequences.data();
        record.sequence_stride = kPatterns;
        record.sequence_count = 2;
        record.status = &status;
    }

    // The tables were filled by the constructor, so binding is all that precedes the step. The
    // step is a local that record.steps points to, so it must be executed before this returns.
    void run(void (*bind)(KernelRecord &)) {
        KernelStep step;
        step.kind = KernelStepKind::nonrev;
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
        kernel_partial::run_pending_steps<V>(record, 0, record.layout.total_count, 0);
    }
    // Undoes the lane interleaving only; the output is already in state space and needs no
    // eigenvector transform.
    double stateValue(size_t p, size_t x) {
        return out.data()[(p / V::size() * kStates + x) * V::size() + p % V::size()];
    }
};

template <class V> std::vector<std::pair<std::string, void (*)(KernelRecord &)>> binders() {
    return {{"4 states", &kernel_nonrev::bind_nonrev_step<V, false, 4, false>},
            {"4 states, safe", &kernel_nonrev::bind_nonrev_step<V, true, 4, false>},
            {"any state count", &kernel_nonrev::bind_nonrev_step<V, true, 0, false>}};
}

// An empty fixture that carries the vector type. At width 2 the odd pattern count leaves the last
// group half padding.
template <class V> class NonrevStepTest : public ::testing::Test {};
using VectorTypes = ::testing::Types<Vec1d, Vec2d>;
TYPED_TEST_SUITE(NonrevStepTest, VectorTypes);

TYPED_TEST(NonrevStepTest, ChildrenAreCarriedAcrossTheirMatricesInStateSpace) {
    using V = TypeParam;
    // The last shape names leaf 1 before leaf 0, so a leaf's sequence row differs from its table
    // position.
    const std::vector<std::vector<Child>> shapes = {
        {{0.1, 0, 0}, {0.35, 1, 0}},                // two leaves
        {{0.2, -1, 3}, {0.1, 0, 0}},                // inner then leaf (the leaf goes left)
        {{0.2, -1, 2}, {0.4, -1, 5}},               // two inner children
        {{0.3, 1, 0}, {0.15, -1, 1}, {0.25, 0, 0}}, // three children
    };
    for (const auto &binder : binders<V>())
        for (const std::vector<Child> &shape : shapes) {
            // A fresh record per case, since output counts and status would otherwise carry over.
            NonrevRecord<V> h(shape);
            h.run(binder.second);
            uint16_t count = 0;
            for (const Child &c : shape)
                count = uint16_t(count + c.count);
            for (size_t p = 0; p < kPatterns; p++) {
                for (size_t x = 0; x < kStates; x++) {
                    double expected = 1.0;
                    for (size_t k = 0; k < shape.size(); k++) {
                        double sum = 0.0;
                        if (shape[k].leaf >= 0) {
                            const size_t code = size_t(leaf_code(size_t(shape[k].leaf), p));
                            sum = code == kStates ? 1.0 : jc(x, code, shape[k].t);
                        } else {
                            // k is the child's position in the list, the same index the
                            // constructor passed to value.
                            for (size_t y = 0; y < kStates; y++)
                                sum += jc(x, y, shape[k].t) * NonrevRecord<V>::value(k, p, y);
                        }
                        expected *= sum;
                    }
                    // The ratio makes the tolerance relative. It needs nonzero lengths: at t = 0
                    // the off-diagonal entries, and with them some expected values, would be 0.
                    EXPECT_NEAR(h.stateValue(p, x) / expected, 1.0, 1e-13)
                        << binder.first << ", " << shape.size() << " children, pattern " << p << ", state " << x;
                }
                EXPECT_EQ(h.out_counts[p], count) << binder.first;
            }
            EXPECT_EQ(h.status.code, KernelStatus::ok);
        }
}

TYPED_TEST(NonrevStepTest, CountsPastSixteenBitsAreReportedNotWrapped) {
    using V = TypeParam;
    for (const auto &binder : binders<V>()) {
        NonrevRecord<V> h({{0.1, -1, 40000}, {0.2, -1, 1}});
        // 40000 + 30000 = 70000 would wrap to 4464. Pattern 5 is the tightest case, 40000 + 25536
        // = 65536, which would wrap to 0. Both must stop at 65535, while the status names the
        // lower pattern, 3.
        h.inner_counts[1][3] = 30000;
        h.inner_counts[1][5] = 25536;
        h.run(binder.second);
        EXPECT_EQ(h.status.code, KernelStatus::scale_overflow) << binder.first;
        EXPECT_EQ(h.status.pattern, 3u) << binder.first;
        EXPECT_EQ(h.out_counts[3], 65535) << binder.first;
        EXPECT_EQ(h.out_counts[5], 65535) << binder.first;
        // Pattern 2 shares a vector with pattern 3 at width 2, and must keep its ordinary sum.
        EXPECT_EQ(h.out_counts[2], 40001) << binder.first;
    }
}

} // namespace

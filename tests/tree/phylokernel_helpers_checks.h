// Checks of the kernel helpers over the vector type of one instruction-set unit: packet bounds,
// the summation orders of the vector products, the rescaling rule, the exponential and
// logarithm, and the binder's table. Each instruction-set test file defines the unit's types and
// instantiates these tests; they see the unit's own instances of the templates.
#ifndef MORVANE_TESTS_TREE_PHYLOKERNEL_HELPERS_CHECKS_H
#define MORVANE_TESTS_TREE_PHYLOKERNEL_HELPERS_CHECKS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/tree/phylokernel_checks.h"
#include "tree/kernels/phylokernelderv.h"
#include "tree/kernels/phylokernelnew.h"

// Whether the processor runs the including unit's instruction set (defined by each test file).
bool unit_runs_here();

// Fixture of the helper tests: skipped where the processor lacks the unit's instructions.
class KernelHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!unit_runs_here())
            GTEST_SKIP() << "the processor lacks this instruction set";
        Params::getInstance().setDefaults();
        Params::getInstance().robust_phy_keep = 1.0;
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

namespace helper_checks {

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class V> struct Lanes {
    static constexpr int W = V::size();
    explicit Lanes(size_t nvec) : data(nvec * W + 16) {
        base = data.data();
        while (reinterpret_cast<uintptr_t>(base) % 64)
            base++;
    }
    V *vec() { return reinterpret_cast<V *>(base); }
    double &at(size_t i, int lane) { return base[i * W + lane]; }
    std::vector<double> data;
    double *base;
};

template <class V> std::vector<double> lanes_of(V v) {
    alignas(64) double out[V::size()];
    v.store_a(out);
    return std::vector<double>(out, out + V::size());
}

template <class V> void fill(Lanes<V> &a, size_t n, std::mt19937_64 &engine) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> e(-12, 12);
    for (size_t i = 0; i < n * V::size(); i++)
        a.base[i] = std::ldexp(u(engine), e(engine));
}

// Packet bounds of the tables in the text (V = 2 and V = 4).
// Whether bounds cut [0, n rounded up to whole vectors) into packets of whole vectors, in order.
template <class V> void expect_whole_vector_cut(const std::vector<size_t> &bounds, size_t packets, size_t n,
                                                const std::string &what) {
    constexpr size_t W = V::size();
    ASSERT_EQ(bounds.size(), packets + 1) << what;
    EXPECT_EQ(bounds.front(), 0u) << what;
    EXPECT_EQ(bounds.back(), (n + W - 1) / W * W) << what;
    for (size_t k = 0; k < bounds.size(); k++) {
        EXPECT_EQ(bounds[k] % W, 0u) << what << ", bound " << k;
        if (k > 0) {
            EXPECT_LE(bounds[k - 1], bounds[k]) << what << ", bound " << k;
        }
    }
}

// The packet bounds of every kernel loop, for thread and packet counts the tree may have: the
// whole pattern range in whole vectors, packet by packet.
template <class V> void check_bounds(PhyloTree &tree) {
    struct Case {
        int threads, packets;
        size_t n;
    };
    for (const Case &c : std::vector<Case>{{1, 1, 10}, {1, 1, 7}, {2, 4, 101}, {2, 4, 0}, {3, 6, 37}, {3, 6, 5},
                                           {4, 8, 1000}, {8, 16, 5}, {8, 16, 100003}}) {
        std::vector<size_t> got;
        tree.computeBounds<V>(c.threads, c.packets, c.n, got);
        expect_whole_vector_cut<V>(got, static_cast<size_t>(c.packets), c.n,
                                   std::to_string(c.threads) + " threads, " + std::to_string(c.packets) +
                                       " packets, " + std::to_string(c.n) + " patterns");
    }
}

// A loop on one thread is one packet over the whole range. A team's loop covers the range in
// equal packets of whole vectors (no two differ by more than one vector), at least four and at
// most eight per thread, and a longer range is never cut into fewer packets.
template <class V> void check_loop_packets(PhyloTree &tree) {
    constexpr size_t W = V::size();
    std::vector<size_t> limits = {0, 40, 76, 88, 100};
    EXPECT_EQ(loop_packets<V>(tree, limits, 1), 1);
    EXPECT_EQ(limits, (std::vector<size_t>{0, 100}));
    for (int team : {2, 3, 4, 8}) {
        int fewest = 0;
        for (size_t n : {size_t(0), size_t(8), size_t(1000), size_t(6144), size_t(40000), size_t(400000)}) {
            const std::string what = std::to_string(team) + " threads, " + std::to_string(n) + " patterns";
            limits = {0, n};
            const int packets = loop_packets<V>(tree, limits, team);
            expect_whole_vector_cut<V>(limits, static_cast<size_t>(packets), n, what);
            EXPECT_EQ(packets % team, 0) << what;
            EXPECT_GE(packets, 4 * team) << what;
            EXPECT_LE(packets, 8 * team) << what;
            EXPECT_GE(packets, fewest) << what;
            fewest = packets;
            size_t smallest = n, largest = 0;
            for (int k = 0; k < packets; k++) {
                smallest = std::min(smallest, limits[k + 1] - limits[k]);
                largest = std::max(largest, limits[k + 1] - limits[k]);
            }
            EXPECT_LE(largest - smallest, W) << what;
        }
        // a range long enough for many chunks per thread takes the most packets
        EXPECT_EQ(fewest, 8 * team) << team << " threads";
    }
}

// dotProductVec's order written out for one lane.
inline double dot_vec_order(const std::vector<double> &p) {
    size_t n = p.size();
    if (n < 4) {
        double s = 0;
        for (double x : p)
            s += x;
        return s;
    }
    double s[4] = {p[0], p[1], p[2], p[3]};
    size_t whole = n & ~size_t(3);
    for (size_t j = 4; j < whole; j++)
        s[j % 4] += p[j];
    for (size_t j = whole; j < n; j++)
        s[j - whole] += p[j];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// The sum rule of productVecMat (and of the first sum of dotProductDualVec); sequential
// combines four sums from left to right.
inline double scheme_order(const std::vector<double> &p, bool sequential = false) {
    size_t n = p.size();
    if (n == 1)
        return p[0];
    size_t even = n & ~size_t(1);
    double sum;
    if (even % 4 == 0) {
        double s[4] = {p[0], p[1], p[2], p[3]};
        for (size_t j = 4; j < even; j++)
            s[j % 4] += p[j];
        sum = (sequential && n >= 5) ? ((s[0] + s[1]) + s[2]) + s[3] : (s[0] + s[1]) + (s[2] + s[3]);
    } else {
        double s[2] = {p[0], p[1]};
        for (size_t j = 2; j < even; j++)
            s[j % 2] += p[j];
        sum = s[0] + s[1];
    }
    if (n & 1)
        sum += p[n - 1];
    return sum;
}

// Summation orders of the plain (unfused) helpers, bit for bit, for N = 1 .. 21.
template <class V> void check_summation_orders() {
    std::mt19937_64 engine(11);
    for (size_t n = 1; n <= 21; n++) {
        Lanes<V> a(n), b(n), m(n * n), out(n), c(n), d(n);
        fill(a, n, engine);
        fill(b, n, engine);
        fill(m, n * n, engine);
        fill(c, n, engine);
        fill(d, n, engine);
        std::vector<double> row(n), row2(n);
        for (size_t j = 0; j < n; j++) {
            row[j] = m.at(j, 0);
            row2[j] = m.at(n + j, 0);
        }
        V x;
        dotProductVec<V, double, false>(row.data(), b.vec(), x, n);
        V dual;
        dotProductDualVec<V, double, false>(row.data(), b.vec(), row2.data(), c.vec(), dual, n);
        productVecMat<V, V, false>(a.vec(), m.vec(), out.vec(), n);
        V mx(0.0);
        Lanes<V> out2(n);
        productVecMat<V, V, false>(a.vec(), m.vec(), out2.vec(), mx, n);
        for (int lane = 0; lane < V::size(); lane++) {
            std::vector<double> p(n), q(n);
            for (size_t j = 0; j < n; j++) {
                p[j] = row[j] * b.at(j, lane);
                q[j] = row2[j] * c.at(j, lane);
            }
            EXPECT_TRUE(same_bits(lanes_of(x)[lane], dot_vec_order(p))) << "dotProductVec N=" << n;
            EXPECT_TRUE(same_bits(lanes_of(dual)[lane], scheme_order(p) * scheme_order(q, true)))
                << "dotProductDualVec N=" << n;
            double largest = 0;
            for (size_t i = 0; i < n; i++) {
                std::vector<double> r(n);
                for (size_t j = 0; j < n; j++)
                    r[j] = m.at(i * n + j, lane) * a.at(j, lane);
                EXPECT_TRUE(same_bits(out.at(i, lane), scheme_order(r))) << "productVecMat N=" << n << " row " << i;
                EXPECT_TRUE(same_bits(out2.at(i, lane), out.at(i, lane)));
                largest = std::max(largest, std::fabs(out.at(i, lane)));
            }
            EXPECT_EQ(lanes_of(mx)[lane], largest);
        }
        // The maximum form never lowers its running maximum.
        V big(1e300);
        productVecMat<V, V, false>(a.vec(), m.vec(), out2.vec(), big, n);
        for (double v : lanes_of(big))
            EXPECT_EQ(v, 1e300);
    }
}

// The rescaling rule on one group of nvec vectors.
template <class V> void check_rescaling_rule() {
    constexpr int W = V::size();
    const double limit = std::ldexp(1.0, -256);
    struct Lane {
        double largest;
        double invar;
        bool rescaled;
    };
    const std::vector<Lane> cases = {{limit, 0.0, false},
                                     {std::nextafter(limit, 0.0), 0.0, true},
                                     {1e-100, 0.0, true},
                                     {1e-100, 1e-3, false},
                                     {0.0, 0.0, false},
                                     {1e-10, 0.0, false}};
    for (size_t start = 0; start < cases.size(); start += W) {
        Lanes<V> values(3);
        alignas(64) double invar[8] = {0};
        uint16_t counts[8] = {3, 3, 3, 3, 3, 3, 3, 3};
        for (int k = 0; k < W; k++) {
            const Lane &c = cases[(start + k) % cases.size()];
            values.at(0, k) = c.largest * 0.5;
            values.at(1, k) = -c.largest;
            values.at(2, k) = c.largest * 0.25;
            invar[k] = c.invar;
        }
        V mx = kernel_rescale::max_abs_of(values.vec(), 3);
        KernelStatus status;
        kernel_rescale::rescale_lanes(values.vec(), 3, mx, invar, counts, 1, 0, &status);
        EXPECT_EQ(status.code, KernelStatus::ok);
        for (int k = 0; k < W; k++) {
            const Lane &c = cases[(start + k) % cases.size()];
            double factor = c.rescaled ? std::ldexp(1.0, 256) : 1.0;
            EXPECT_EQ(values.at(1, k), -c.largest * factor) << "largest " << c.largest << " invar " << c.invar;
            EXPECT_EQ(values.at(0, k), c.largest * 0.5 * factor);
            EXPECT_EQ(counts[k], c.rescaled ? 4 : 3);
        }
    }
    // A counter at the top of its range is not wrapped: it stays there and the status names
    // the least pattern concerned (the group starts at pattern 40).
    Lanes<V> values(1);
    alignas(64) double invar[8] = {0};
    uint16_t counts[8];
    for (int k = 0; k < W; k++) {
        values.at(0, k) = 1e-100;
        counts[k] = k == 0 ? 5 : 65535;
    }
    KernelStatus status;
    kernel_rescale::rescale_lanes(values.vec(), 1, kernel_rescale::max_abs_of(values.vec(), 1), invar, counts, 1, 40,
                                  &status);
    if (W == 1) {
        EXPECT_EQ(status.code, KernelStatus::ok);
        EXPECT_EQ(counts[0], 6);
    } else {
        EXPECT_EQ(status.code, KernelStatus::scale_overflow);
        EXPECT_EQ(status.pattern, 41u);
        for (int k = 1; k < W; k++)
            EXPECT_EQ(counts[k], 65535);
    }
}

template <class V> void check_exp_log_edges() {
    const double inf = std::numeric_limits<double>::infinity();
    auto exp1 = [](double x) { return lanes_of(vectorExp(V(x)))[0]; };
    auto log1 = [](double x) { return lanes_of(vectorLog(V(x)))[0]; };
    EXPECT_TRUE(same_bits(exp1(0.0), 1.0));
    EXPECT_TRUE(same_bits(exp1(-0.0), 1.0));
    EXPECT_GT(exp1(-708.38), 2.26e-308);
    EXPECT_LT(exp1(-708.38), 2.27e-308);
    EXPECT_TRUE(same_bits(exp1(-708.39), 0.0));
    EXPECT_NEAR(exp1(708.38) / 4.4210e307, 1.0, 1e-4);
    EXPECT_EQ(exp1(708.39), inf);
    EXPECT_EQ(exp1(inf), inf);
    EXPECT_TRUE(same_bits(exp1(-inf), 0.0));
    uint64_t payload_bits = 0x7FF8000000000123ULL;
    double nan_in;
    std::memcpy(&nan_in, &payload_bits, sizeof nan_in);
    EXPECT_TRUE(same_bits(exp1(nan_in), nan_in));
    EXPECT_TRUE(same_bits(log1(nan_in), nan_in));
    EXPECT_TRUE(same_bits(log1(1.0), 0.0));
    EXPECT_TRUE(same_bits(log1(2.0), 0.6931471805599453));
    EXPECT_TRUE(same_bits(log1(0.5), -0.6931471805599453));
    EXPECT_EQ(log1(0.0), -inf);
    EXPECT_EQ(log1(-0.0), -inf);
    EXPECT_EQ(log1(5e-324), -inf);
    EXPECT_EQ(log1(inf), inf);
    uint64_t want_nan = 0x7FF8000000000101ULL, got;
    for (double x : {-1.0, -inf}) {
        double r = log1(x);
        std::memcpy(&got, &r, sizeof got);
        EXPECT_EQ(got, want_nan) << "log(" << x << ")";
    }
    // Lane independence.
    if (V::size() == 4) {
        alignas(64) double in[4] = {0.0, -1000.0, 1000.0, nan_in}, out[4];
        vectorExp(V().load_a(in)).store_a(out);
        EXPECT_EQ(out[0], 1.0);
        EXPECT_EQ(out[1], 0.0);
        EXPECT_EQ(out[2], inf);
        EXPECT_TRUE(same_bits(out[3], nan_in));
    }
    // Within one unit in the last place of the library for normal in-range inputs.
    std::mt19937_64 engine(5);
    std::uniform_real_distribution<double> wide(-708.0, 708.0), mant(0.5, 1.0);
    std::uniform_int_distribution<int> ex(-1000, 1000);
    for (int k = 0; k < 4000; k++) {
        double x = wide(engine);
        double e = exp1(x), want = std::exp(x);
        EXPECT_LE(std::fabs(e - want), std::fabs(std::nextafter(want, inf) - want)) << "exp(" << x << ")";
        double y = std::ldexp(mant(engine), ex(engine));
        double l = log1(y), lwant = std::log(y);
        EXPECT_LE(std::fabs(l - lwant), std::fabs(std::nextafter(lwant, inf) - lwant) * 1.0000001) << "log(" << y << ")";
    }
}

// A model whose answers the binder reads.
class KindModel : public kernel_checks::TestModel {
public:
    KindModel(int n, std::mt19937_64 &engine, bool site, bool reversible)
        : TestModel(n, 1, engine, kernel_checks::KernelTree::get_padding(n)), site(site), reversible(reversible) {}
    bool isSiteSpecificModel() override { return site; }
    bool isReversible() override { return reversible; }
    bool site, reversible;
};

// Whether two kernel tables hold the same instance: every kernel of a call family.
inline bool same_instance(const KernelTable &a, const KernelTable &b) {
    return a.vector_size == b.vector_size && a.safe_numeric == b.safe_numeric && a.fma == b.fma &&
           a.bind_steps == b.bind_steps && a.step_tables == b.step_tables && a.pending_steps == b.pending_steps &&
           a.factor_row == b.factor_row && a.derivative_factor_row == b.derivative_factor_row &&
           a.branch_packet == b.branch_packet && a.site_branch_packet == b.site_branch_packet &&
           a.buffer_packet[0] == b.buffer_packet[0] && a.buffer_packet[1] == b.buffer_packet[1] &&
           a.derivative_packet[0] == b.derivative_packet[0] && a.derivative_packet[1] == b.derivative_packet[1] &&
           a.from_buffer_packet[0] == b.from_buffer_packet[0] && a.from_buffer_packet[1] == b.from_buffer_packet[1] &&
           a.class_length_packet == b.class_length_packet && a.class_length_totals == b.class_length_totals &&
           a.current_class_packet == b.current_class_packet && a.holder_log == b.holder_log &&
           a.holder_log_fused == b.holder_log_fused && a.holder_derivative == b.holder_derivative;
}

// The binder's table: state count x model kind x safety gives the instance of the level, which
// every reversible call of the tree then runs through; a site model fits no length per class.
template <class V, bool F> void check_binder(int level) {
    using P = PhyloTree;
    using kernel_branch::kernel_table;
    struct Row {
        int nstates;
        bool safe;
        bool site;
        KernelTable instance;
    };
    const std::vector<Row> rows = {
        {4, false, false, kernel_table<V, false, 4, F>()},  {4, true, false, kernel_table<V, true, 4, F>()},
        {20, false, false, kernel_table<V, false, 20, F>()}, {20, true, false, kernel_table<V, true, 20, F>()},
        {7, true, false, kernel_table<V, true, 0, F>()},    {61, true, false, kernel_table<V, true, 0, F>()},
        {4, false, true, kernel_table<V, false, 4, F>()},   {20, true, true, kernel_table<V, true, 20, F>()},
        {7, true, true, kernel_table<V, true, 0, F>()},
    };
    for (const Row &row : rows) {
        kernel_checks::KernelCase kc;
        kc.nstates = row.nstates;
        kc.ncat = 1;
        kc.npatterns = 3;
        kc.safe = row.safe;
        kernel_checks::KernelTree tree(kc, level);
        std::mt19937_64 engine(1);
        KindModel *m = new KindModel(row.nstates, engine, row.site, true);
        delete tree.model;
        tree.model = m;
        tree.model_factory->model = m;
        tree.test_model = m;
        tree.bind(level);
        EXPECT_EQ(tree.vector_size, static_cast<size_t>(V::size()));
        const std::string what = std::to_string(row.nstates) + " states, safe " + std::to_string(row.safe) +
                                 ", site " + std::to_string(row.site);
        EXPECT_TRUE(same_instance(tree.bound_kernels, row.instance)) << what;
        EXPECT_EQ(tree.bound_site_model, row.site) << what;
        EXPECT_TRUE(tree.partial_lh_kernel == &P::boundPartialLikelihood) << what;
        EXPECT_TRUE(tree.branch_lh_kernel == &P::boundLikelihoodBranch) << what;
        EXPECT_TRUE(tree.derv_kernel == &P::boundLikelihoodDerv) << what;
        EXPECT_TRUE(tree.from_buffer_kernel == &P::boundLikelihoodFromBuffer) << what;
        EXPECT_TRUE(tree.derv_mixlen_kernel == (row.site ? nullptr : &P::boundLikelihoodDervMixlen)) << what;
        // the record's step kernels are the instance's
        KernelRecord expected;
        row.instance.bind_steps(expected);
        for (size_t k = 0; k < size_t(KernelStepKind::nonrev); k++)
            EXPECT_TRUE(tree.kernel_record.step_kernels[k] == expected.step_kernels[k]) << what << ", kind " << k;
    }
    // Forced non-reversible kernels: their own branch and derivative members and step kind,
    // and no from-buffer kernel.
    kernel_checks::KernelCase kc;
    kc.ncat = 1;
    kernel_checks::KernelTree tree(kc, level);
    Params::getInstance().kernel_nonrev = true;
    tree.bind(level);
    Params::getInstance().kernel_nonrev = false;
    EXPECT_TRUE(tree.branch_lh_kernel != &P::boundLikelihoodBranch);
    EXPECT_TRUE(tree.derv_kernel != &P::boundLikelihoodDerv);
    EXPECT_TRUE(tree.branch_lh_kernel != nullptr && tree.derv_kernel != nullptr);
    EXPECT_TRUE(tree.from_buffer_kernel == nullptr);
    EXPECT_TRUE(tree.kernel_record.step_kernels[size_t(KernelStepKind::nonrev)] != nullptr);
}

} // namespace helper_checks

#endif

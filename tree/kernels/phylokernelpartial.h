// The partial-likelihood kernels: the likelihood of each pending step of a traversal, from
// the likelihoods of its children across their branches, over one packet of patterns. They
// work from the plain record of tree/kernels/kernelrecord.h alone and are templates over the vector
// type of an instruction-set unit (one value per pattern and lane), numerical safety, state
// count and fused multiply-add; a state count of 0 is the record's, read at run time. The
// vector types live in a namespace named after their instruction set, so every instance is a
// symbol of its own unit; helpers that do not depend on the vector type have internal linkage.
//
// Layout of a partial-likelihood vector: patterns in groups of V (the vector width); a group
// holds nclass x nstates vectors, class by class and state by state, in the eigenbasis of the
// class's mixture component. Rescaling is by exact powers of two, counted in 16 bits.
#ifndef MORVANE_TREE_PHYLOKERNELPARTIAL_H
#define MORVANE_TREE_PHYLOKERNELPARTIAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tree/kernels/kernelrecord.h"
#include "tree/kernels/phylokernelderv_sums.h"
#include "utils/simd/vectormath.h"

namespace {

// Counters of two children added; a sum past the 16-bit range is fatal (reported through the
// status), never a wrap.
inline uint16_t add_scale_counts(unsigned a, unsigned b, size_t pattern, KernelStatus *status) {
    unsigned sum = a + b;
    if (sum > 65535u) {
        status->fail(KernelStatus::scale_overflow, pattern);
        return 65535u;
    }
    return static_cast<uint16_t>(sum);
}

inline void raise_scale_count(uint16_t &count, size_t pattern, KernelStatus *status) {
    if (count == 65535u) {
        status->fail(KernelStatus::scale_overflow, pattern);
        return;
    }
    count++;
}

// Patterns of one pass of the pending steps over a packet: about 32 KB of one direction's
// partial likelihoods (`block` doubles per pattern), so that a parent reads what its children
// have just written from cache.
template <class VectorClass> inline size_t step_chunk(size_t block) {
    constexpr size_t V = VectorClass::size();
    return std::max(V, 4096 / block / V * V);
}

// The step kernels' area of one slot.
inline double *slot_area(const KernelRecord &record, int slot) {
    return record.scratch + record.slot_begin + static_cast<size_t>(slot) * record.slot_stride;
}

// The counts of a pattern range: the classes, pattern order, entity per pattern and class.
inline void copy_scale_counts(uint16_t *to, const uint16_t *from, size_t begin, size_t end, size_t per_pattern) {
    std::memcpy(to + begin * per_pattern, from + begin * per_pattern, (end - begin) * per_pattern * sizeof(uint16_t));
}

} // namespace

// The small sums are forced inline: with a constant state count their loops unroll into the
// kernels, where a call per dot product would cost more than the arithmetic.
#define KERNEL_INLINE inline __attribute__((always_inline))
// The same for the small lambdas of a kernel body, which is too large for the compiler to
// inline them on its own.
#define KERNEL_ALWAYS_INLINE __attribute__((always_inline))

namespace kernel_sums {

// Coefficient j of a row as a vector: a double is broadcast, a vector taken as it is.
template <class VectorClass> KERNEL_INLINE VectorClass coefficient(const double *row, size_t j) { return VectorClass(row[j]); }
template <class VectorClass> KERNEL_INLINE VectorClass coefficient(const VectorClass *row, size_t j) { return row[j]; }

// Sum over j < N of R[j] x A[j] by the scheme of the generic kernels: four running sums over
// j mod 4 when the even part of N is a multiple of 4, two over j mod 2 otherwise, the odd last
// product added at the end. SEQUENTIAL combines four sums from left to right.
template <class VectorClass, class Coefficient, bool FMA, bool SEQUENTIAL = false>
KERNEL_INLINE VectorClass scheme_sum(const Coefficient *R, const VectorClass *A, size_t N) {
    using kernel_derv::multiply_add;
    auto product = [&](size_t j) { return coefficient<VectorClass>(R, j) * A[j]; };
    if (N == 1)
        return product(0);
    const size_t even = N & ~size_t(1);
    VectorClass sum;
    if (even % 4 == 0) {
        VectorClass s0 = product(0), s1 = product(1), s2 = product(2), s3 = product(3);
        for (size_t j = 4; j < even; j += 4) {
            s0 = multiply_add<FMA>(coefficient<VectorClass>(R, j), A[j], s0);
            s1 = multiply_add<FMA>(coefficient<VectorClass>(R, j + 1), A[j + 1], s1);
            s2 = multiply_add<FMA>(coefficient<VectorClass>(R, j + 2), A[j + 2], s2);
            s3 = multiply_add<FMA>(coefficient<VectorClass>(R, j + 3), A[j + 3], s3);
        }
        if (SEQUENTIAL && N >= 5)
            sum = ((s0 + s1) + s2) + s3;
        else
            sum = (s0 + s1) + (s2 + s3);
    } else {
        VectorClass s0 = product(0), s1 = product(1);
        for (size_t j = 2; j < even; j += 2) {
            s0 = multiply_add<FMA>(coefficient<VectorClass>(R, j), A[j], s0);
            s1 = multiply_add<FMA>(coefficient<VectorClass>(R, j + 1), A[j + 1], s1);
        }
        sum = s0 + s1;
    }
    if (N & 1)
        sum = multiply_add<FMA>(coefficient<VectorClass>(R, N - 1), A[N - 1], sum);
    return sum;
}

// Sum over j < N of R[j] x A[j] strictly from left to right.
template <class VectorClass, class Coefficient, bool FMA>
KERNEL_INLINE VectorClass sequential_sum(const Coefficient *R, const VectorClass *A, size_t N) {
    VectorClass sum = coefficient<VectorClass>(R, 0) * A[0];
    for (size_t j = 1; j < N; j++)
        sum = kernel_derv::multiply_add<FMA>(coefficient<VectorClass>(R, j), A[j], sum);
    return sum;
}

} // namespace kernel_sums

// X = sum over j < N of A[j] x B[j] (A a row of doubles, broadcast, or of vectors): for N
// below 4 one running sum from zero; for 4, (p0 + p1) + (p2 + p3); above 4, four running sums
// over j mod 4 for the whole groups of four, the N mod 4 last products added to s0, s1, s2 in
// order, and (s0 + s1) + (s2 + s3).
template <class VectorClass, class Coefficient, bool FMA>
KERNEL_INLINE void dotProductVec(const Coefficient *A, const VectorClass *B, VectorClass &X, size_t N) {
    using kernel_derv::multiply_add;
    using kernel_sums::coefficient;
    if (N < 4) {
        VectorClass sum(0.0);
        for (size_t j = 0; j < N; j++)
            sum = multiply_add<FMA>(coefficient<VectorClass>(A, j), B[j], sum);
        X = sum;
        return;
    }
    VectorClass s0 = coefficient<VectorClass>(A, 0) * B[0], s1 = coefficient<VectorClass>(A, 1) * B[1];
    VectorClass s2 = coefficient<VectorClass>(A, 2) * B[2], s3 = coefficient<VectorClass>(A, 3) * B[3];
    const size_t whole = N & ~size_t(3);
    for (size_t j = 4; j < whole; j += 4) {
        s0 = multiply_add<FMA>(coefficient<VectorClass>(A, j), B[j], s0);
        s1 = multiply_add<FMA>(coefficient<VectorClass>(A, j + 1), B[j + 1], s1);
        s2 = multiply_add<FMA>(coefficient<VectorClass>(A, j + 2), B[j + 2], s2);
        s3 = multiply_add<FMA>(coefficient<VectorClass>(A, j + 3), B[j + 3], s3);
    }
    VectorClass *last[3] = {&s0, &s1, &s2};
    for (size_t j = whole; j < N; j++)
        *last[j - whole] = multiply_add<FMA>(coefficient<VectorClass>(A, j), B[j], *last[j - whole]);
    X = (s0 + s1) + (s2 + s3);
}

// X = (sum R1[j] x V1[j]) x (sum R2[j] x V2[j]), each sum by the scheme of productVecMat,
// except that four running sums of the second are combined from left to right when N >= 5.
template <class VectorClass, class Coefficient, bool FMA>
KERNEL_INLINE void dotProductDualVec(const Coefficient *R1, const VectorClass *V1, const Coefficient *R2,
                              const VectorClass *V2, VectorClass &X, size_t N) {
    X = kernel_sums::scheme_sum<VectorClass, Coefficient, FMA>(R1, V1, N) *
        kernel_sums::scheme_sum<VectorClass, Coefficient, FMA, true>(R2, V2, N);
}

// X[i] = sum over j < N of M[i N + j] x A[j] for every row i (M of doubles, broadcast, or of
// vectors), each row by the summation scheme of the generic kernels.
template <class VectorClass, class Coefficient, bool FMA>
KERNEL_INLINE void productVecMat(const VectorClass *A, const Coefficient *M, VectorClass *X, size_t N) {
    for (size_t i = 0; i < N; i++)
        X[i] = kernel_sums::scheme_sum<VectorClass, Coefficient, FMA>(M + i * N, A, N);
}

// The same, and max becomes the lane-wise maximum of itself and every |X[i]|, in row order.
template <class VectorClass, class Coefficient, bool FMA>
KERNEL_INLINE void productVecMat(const VectorClass *A, const Coefficient *M, VectorClass *X, VectorClass &max, size_t N) {
    for (size_t i = 0; i < N; i++) {
        X[i] = kernel_sums::scheme_sum<VectorClass, Coefficient, FMA>(M + i * N, A, N);
        max = ::max(max, abs(X[i]));
    }
}

namespace kernel_rescale {

// The rescaling rule on one group: lanes whose largest absolute value (max_abs) lies strictly
// between 0 and RESCALE_LIMIT and whose invariable-site likelihood is exactly 0 have their
// nvec values multiplied by RESCALE_FACTOR and their counter raised. An all-zero lane is a
// zero likelihood and stays as it is.
template <class VectorClass>
inline void rescale_lanes(VectorClass *values, size_t nvec, VectorClass max_abs, const double *invar_lh,
                          uint16_t *counts, size_t count_stride, size_t ptn, KernelStatus *status) {
    constexpr int V = VectorClass::size();
    VectorClass invar;
    invar.load_a(invar_lh);
    auto flagged = (max_abs < VectorClass(RESCALE_LIMIT)) & (max_abs > VectorClass(0.0)) & (invar == VectorClass(0.0));
    if (!horizontal_or(flagged))
        return;
    int bits = to_bits(flagged);
    double *lanes = reinterpret_cast<double *>(values);
    for (int k = 0; k < V; k++) {
        if (!((bits >> k) & 1))
            continue;
        for (size_t i = 0; i < nvec; i++)
            lanes[i * V + k] *= RESCALE_FACTOR;
        raise_scale_count(counts[k * count_stride], ptn + k, status);
    }
}

template <class VectorClass> inline VectorClass max_abs_of(const VectorClass *values, size_t nvec) {
    VectorClass mx(0.0);
    for (size_t i = 0; i < nvec; i++)
        mx = max(mx, abs(values[i]));
    return mx;
}

} // namespace kernel_rescale

namespace kernel_partial {

// a0 b0 + a1 b1 + a2 b2 + a3 b3 as (p0 + p1) + (p2 + p3); with FMA each pair is one product
// and one fused multiply-add. The coefficients are broadcast from a row of doubles.
template <class VectorClass, bool FMA> KERNEL_INLINE VectorClass dot4(const double *a, const VectorClass *b) {
    using kernel_derv::multiply_add;
    const VectorClass low = multiply_add<FMA>(VectorClass(a[1]), b[1], VectorClass(a[0]) * b[0]);
    const VectorClass high = multiply_add<FMA>(VectorClass(a[3]), b[3], VectorClass(a[2]) * b[2]);
    return low + high;
}

// A factor row dotted with a child's class coordinates in the order of the state count: the
// pairs of dot4 for 4 states, dotProductVec's four partial sums otherwise.
template <class VectorClass, int NSTATES, bool FMA>
KERNEL_INLINE VectorClass row_dot(const double *row, const VectorClass *coords, size_t nstates) {
    if constexpr (NSTATES == 4) {
        return dot4<VectorClass, FMA>(row, coords);
    } else {
        VectorClass v;
        dotProductVec<VectorClass, double, FMA>(row, coords, v, nstates);
        return v;
    }
}

// The per-state values t of one class back to eigen coordinates (rows of the inverse
// eigenvectors), raising max to the largest absolute value stored when TRACK_MAX.
template <class VectorClass, int NSTATES, bool FMA, bool TRACK_MAX>
KERNEL_INLINE void to_eigen(const VectorClass *t, const double *inverse, VectorClass *out, VectorClass &max_abs,
                            size_t nstates) {
    if constexpr (NSTATES == 4) {
        for (size_t i = 0; i < 4; i++) {
            out[i] = dot4<VectorClass, FMA>(inverse + 4 * i, t);
            if constexpr (TRACK_MAX)
                max_abs = max(max_abs, abs(out[i]));
        }
    } else if constexpr (TRACK_MAX) {
        productVecMat<VectorClass, double, FMA>(t, inverse, out, max_abs, nstates);
    } else {
        productVecMat<VectorClass, double, FMA>(t, inverse, out, nstates);
    }
}

// Lane k of the row_size vectors at out (aligned) receives the row of `table` for the state
// of pattern ptn + k: V rows are read a vector at a time and transposed in registers.
template <class VectorClass>
KERNEL_INLINE void gather_rows(double *out, const double *table, size_t row_size, const LeafStates &leaf, size_t ptn) {
    constexpr size_t V = VectorClass::size();
    const double *rows[V];
    int codes[V];
    leaf.group(ptn, V, codes);
    for (size_t k = 0; k < V; k++)
        rows[k] = table + static_cast<size_t>(codes[k]) * row_size;
    size_t i = 0;
    for (; i + V <= row_size; i += V) {
        VectorClass square[V];
        for (size_t k = 0; k < V; k++)
            square[k].load(rows[k] + i);
        transpose_lanes(square);
        for (size_t k = 0; k < V; k++)
            square[k].store_a(out + (i + k) * V);
    }
    if (row_size % V == 0)
        return;
    for (; i < row_size; i++)
        for (size_t k = 0; k < V; k++)
            out[i * V + k] = rows[k][i];
}

// out[k] = horizontal_add(r[k]) for four vectors; a vector type may have a faster form.
template <class VectorClass> KERNEL_INLINE void horizontal_add4(const VectorClass *r, double *out) {
    for (size_t k = 0; k < 4; k++)
        out[k] = horizontal_add(r[k]);
}

// Two pattern groups at once. A broadcast coefficient costs a load like the vector it
// multiplies, so with one group the products of a row wait on the loads; sharing each
// broadcast between two groups saves a quarter of them. Every lane still sees the sums of the
// one-group code in the same order, so the values are the same to the last bit.

// dotProductVec of one row with the coordinates a and b of two groups.
template <class VectorClass, bool FMA>
KERNEL_INLINE void row_dot_pair(const double *row, const VectorClass *a, const VectorClass *b, VectorClass &xa,
                                VectorClass &xb, size_t N) {
    using kernel_derv::multiply_add;
    if (N < 4) {
        VectorClass sa(0.0), sb(0.0);
        for (size_t j = 0; j < N; j++) {
            const VectorClass r(row[j]);
            sa = multiply_add<FMA>(r, a[j], sa);
            sb = multiply_add<FMA>(r, b[j], sb);
        }
        xa = sa;
        xb = sb;
        return;
    }
    VectorClass sa[4], sb[4];
    for (size_t k = 0; k < 4; k++) {
        const VectorClass r(row[k]);
        sa[k] = r * a[k];
        sb[k] = r * b[k];
    }
    const size_t whole = N & ~size_t(3);
    for (size_t j = 4; j < whole; j += 4)
        for (size_t k = 0; k < 4; k++) {
            const VectorClass r(row[j + k]);
            sa[k] = multiply_add<FMA>(r, a[j + k], sa[k]);
            sb[k] = multiply_add<FMA>(r, b[j + k], sb[k]);
        }
    for (size_t j = whole; j < N; j++) {
        const VectorClass r(row[j]);
        sa[j - whole] = multiply_add<FMA>(r, a[j], sa[j - whole]);
        sb[j - whole] = multiply_add<FMA>(r, b[j], sb[j - whole]);
    }
    xa = (sa[0] + sa[1]) + (sa[2] + sa[3]);
    xb = (sb[0] + sb[1]) + (sb[2] + sb[3]);
}

// kernel_sums::scheme_sum (not SEQUENTIAL) of one row with the vectors a and b of two groups.
template <class VectorClass, bool FMA>
KERNEL_INLINE void scheme_sum_pair(const double *row, const VectorClass *a, const VectorClass *b, VectorClass &xa,
                                   VectorClass &xb, size_t N) {
    using kernel_derv::multiply_add;
    if (N == 1) {
        const VectorClass r(row[0]);
        xa = r * a[0];
        xb = r * b[0];
        return;
    }
    const size_t even = N & ~size_t(1);
    const size_t lanes = even % 4 == 0 ? 4 : 2;
    VectorClass sa[4], sb[4];
    for (size_t k = 0; k < lanes; k++) {
        const VectorClass r(row[k]);
        sa[k] = r * a[k];
        sb[k] = r * b[k];
    }
    for (size_t j = lanes; j < even; j += lanes)
        for (size_t k = 0; k < lanes; k++) {
            const VectorClass r(row[j + k]);
            sa[k] = multiply_add<FMA>(r, a[j + k], sa[k]);
            sb[k] = multiply_add<FMA>(r, b[j + k], sb[k]);
        }
    VectorClass ta, tb;
    if (lanes == 4) {
        ta = (sa[0] + sa[1]) + (sa[2] + sa[3]);
        tb = (sb[0] + sb[1]) + (sb[2] + sb[3]);
    } else {
        ta = sa[0] + sa[1];
        tb = sb[0] + sb[1];
    }
    if (N & 1) {
        const VectorClass r(row[N - 1]);
        ta = multiply_add<FMA>(r, a[N - 1], ta);
        tb = multiply_add<FMA>(r, b[N - 1], tb);
    }
    xa = ta;
    xb = tb;
}

// to_eigen with TRACK_MAX for more than four states (productVecMat's rows) on two groups,
// each with its own maximum, raised in row order.
template <class VectorClass, bool FMA>
KERNEL_INLINE void to_eigen_pair(const VectorClass *ta, const VectorClass *tb, const double *inverse,
                                 VectorClass *out_a, VectorClass *out_b, VectorClass &max_a, VectorClass &max_b,
                                 size_t nstates) {
    for (size_t i = 0; i < nstates; i++) {
        scheme_sum_pair<VectorClass, FMA>(inverse + i * nstates, ta, tb, out_a[i], out_b[i], nstates);
        max_a = ::max(max_a, abs(out_a[i]));
        max_b = ::max(max_b, abs(out_b[i]));
    }
}

} // namespace kernel_partial

namespace kernel_partial {

// The children of a step, in neighbour order.
struct StepChildren {
    const KernelChild *list;
    size_t count, leaves;
    const KernelChild &operator[](size_t k) const { return list[k]; }
};

inline StepChildren step_children(const KernelRecord &record, const KernelStep &step) {
    return {record.children + step.first_child, step.child_count, step.leaf_count};
}

// The child factors and leaf tables of a step of the reversible kind: per child and class the
// matrix U exp(L t) of the class's component (t its rate times the branch's length), and for
// a leaf child per state the rows of those matrices times the state's tip coordinates, the
// unknown state's row all ones. `exp_scratch` holds a row of exponentials.
template <class VectorClass, int NSTATES>
void step_tables(const KernelRecord &record, const KernelStep &step, double *exp_scratch, double *factors,
                 double *tables) {
    constexpr size_t V = VectorClass::size();
    const KernelLayout &shape = record.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : shape.nstates, ncat = shape.ncat, nmixture = shape.nmixture, nclass = shape.nclass;
    const size_t block = shape.block, unknown = shape.unknown, stride = shape.stride;
    const bool fused = shape.fused;
    const double *eval = record.eval;
    const double *evec = record.evec;
    const double *tip_state_lh = record.tip_state_lh;
    const bool vectorised = nstates % V == 0;
    const StepChildren children = step_children(record, step);
    double *factor = factors;
    double *table = tables;
    for (size_t k = 0; k < children.count; k++) {
        const KernelChild &child = children[k];
        for (size_t c = 0; c < nclass; c++) {
            size_t m = fused ? c : c / ncat;
            size_t cat = c % ncat;
            double t = child.rate_lengths[cat];
            const double *ev = eval + m * stride;
            if (vectorised) {
                for (size_t j = 0; j < nstates; j += V)
                    vectorExp(VectorClass().load(ev + j) * VectorClass(t)).store(exp_scratch + j);
            } else {
                for (size_t j = 0; j < nstates; j++)
                    exp_scratch[j] = std::exp(ev[j] * t);
            }
            const double *U = evec + m * stride * nstates;
            double *matrix = factor + c * nstates * nstates;
            for (size_t i = 0; i < nstates; i++) {
                if (vectorised) {
                    for (size_t j = 0; j < nstates; j += V)
                        (VectorClass().load(U + i * nstates + j) * VectorClass().load(exp_scratch + j))
                            .store(matrix + i * nstates + j);
                } else {
                    for (size_t j = 0; j < nstates; j++)
                        matrix[i * nstates + j] = U[i * nstates + j] * exp_scratch[j];
                }
            }
        }
        if (child.isLeaf()) {
            for (size_t s = 0; s <= unknown; s++) {
                double *row = table + s * block;
                if (s == unknown) {
                    std::fill(row, row + block, 1.0);
                    continue;
                }
                for (size_t c = 0; c < nclass; c++) {
                    size_t m = fused ? c : c / ncat;
                    const double *tip = tip_state_lh + (s * nmixture + m) * nstates;
                    const double *matrix = factor + c * nstates * nstates;
                    // four rows a pass: their lanes summed together, each as horizontal_add
                    const size_t blocked = vectorised ? (nstates & ~size_t(3)) : 0;
                    for (size_t i = 0; i < blocked; i += 4) {
                        VectorClass acc[4];
                        for (size_t k = 0; k < 4; k++) {
                            const double *coef = matrix + (i + k) * nstates;
                            acc[k] = VectorClass().load(coef) * VectorClass().load(tip);
                            for (size_t j = V; j < nstates; j += V)
                                acc[k] = kernel_derv::multiply_add<false>(VectorClass().load(coef + j),
                                                                          VectorClass().load(tip + j), acc[k]);
                        }
                        horizontal_add4(acc, row + c * nstates + i);
                    }
                    for (size_t i = blocked; i < nstates; i++) {
                        const double *coef = matrix + i * nstates;
                        double sum;
                        if (vectorised) {
                            VectorClass acc = VectorClass().load(coef) * VectorClass().load(tip);
                            for (size_t j = V; j < nstates; j += V)
                                acc = kernel_derv::multiply_add<false>(VectorClass().load(coef + j), VectorClass().load(tip + j), acc);
                            sum = horizontal_add(acc);
                        } else {
                            sum = coef[0] * tip[0];
                            for (size_t j = 1; j < nstates; j++)
                                sum += coef[j] * tip[j];
                        }
                        row[c * nstates + i] = sum;
                    }
                }
            }
            table += (unknown + 1) * block;
        }
        factor += block * nstates;
    }
}

// A step of the reversible kind over the patterns [packet_begin, packet_end) of one packet.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
void shared_step(const KernelRecord &record, const KernelStep &step, size_t packet_begin, size_t packet_end,
                 int packet_index) {
    using kernel_rescale::max_abs_of;
    using kernel_rescale::rescale_lanes;
    constexpr size_t V = VectorClass::size();
    // Two pattern groups a pass where the rows are long enough for their broadcasts to count
    // (the one-group loop takes the odd group at the end of a packet).
    constexpr bool PAIRED = NSTATES > 4 && !SAFE_NUMERIC;
    // The node's children, in neighbour order.
    const StepChildren child = step_children(record, step);
    const size_t nchild = child.count, nleaf = child.leaves;
    const KernelLayout &layout = record.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : layout.nstates, ncat = layout.ncat, nclass = layout.nclass;
    const size_t block = layout.block, unknown = layout.unknown, stride = layout.stride;
    const bool fused = layout.fused;
    const double *inv_evec = record.inv_evec;
    const double *ptn_invar_lh = record.ptn_invar_lh;
    KernelStatus *status = record.status;

    // The area of the thread running the packet.
    double *packet_scratch = slot_area(record, packet_index);

    // The tables: the traversal's, or built here in the packet's area when the buffer is
    // saved. A node wider than any the tree had when its storage was made (no move of the
    // search makes one) builds them in buffers of its own.
    double *factors = step.child_factors, *tables = step.leaf_tables;
    // (buffers of vectors, so that this unit instantiates nothing outside its own namespace)
    std::vector<VectorClass> own_factors, own_tables;
    if (!layout.step_tables) {
        if (nchild <= layout.max_children) {
            factors = packet_scratch + layout.ownFactors();
            tables = packet_scratch + layout.ownLeafTables();
            step_tables<VectorClass, NSTATES>(record, step, packet_scratch + layout.ownExponentials(), factors, tables);
        } else {
            own_factors.resize(layout.stepFactors(nchild) / V + 1);
            if (nleaf > 0)
                own_tables.resize(layout.stepLeafTables(nleaf) / V + 1);
            std::vector<VectorClass> work(layout.padded(nstates) / V + 1);
            factors = reinterpret_cast<double *>(own_factors.data());
            tables = reinterpret_cast<double *>(own_tables.data());
            step_tables<VectorClass, NSTATES>(record, step, reinterpret_cast<double *>(work.data()), factors, tables);
        }
    }

    auto leaf_states = [&](const KernelChild &leaf) { return record.leafStates(leaf.leaf); };
    // Lane k of the block vectors of the group receives row state(ptn + k) of the table.
    auto gather = [&](double *out, const double *table, const LeafStates &leaf, size_t ptn) KERNEL_ALWAYS_INLINE {
        gather_rows<VectorClass>(out, table, block, leaf, ptn);
    };
    auto factor_row = [&](size_t child_index, size_t c, size_t x) KERNEL_ALWAYS_INLINE {
        return factors + child_index * block * nstates + (c * nstates + x) * nstates;
    };
    auto inverse_of = [&](size_t c) KERNEL_ALWAYS_INLINE { return inv_evec + (fused ? c : c / ncat) * stride * nstates; };
    const size_t counts_per_pattern = SAFE_NUMERIC ? nclass : 1;
    uint16_t *counts = step.scale_counts;
    auto vectors = [](double *p) KERNEL_ALWAYS_INLINE { return reinterpret_cast<VectorClass *>(p); };
    auto const_vectors = [](const double *p) KERNEL_ALWAYS_INLINE { return reinterpret_cast<const VectorClass *>(p); };
    // Dot product of a factor row with a child's class coordinates, in the order of the
    // kernel's state count.
    auto child_sum = [&](const double *row, const VectorClass *coords) KERNEL_ALWAYS_INLINE {
        return row_dot<VectorClass, NSTATES, FMA>(row, coords, nstates);
    };
    VectorClass no_max;

    // Stores the per-state values of class c of the group in eigen coordinates (returning
    // the largest absolute value stored, per lane, in max).
    VectorClass product[NSTATES ? NSTATES : 1];
    std::vector<VectorClass> product_heap;
    VectorClass *prod = product;
    if (!NSTATES) {
        product_heap.resize(nstates);
        prod = product_heap.data();
    }

    // The products of class c of the group to eigen coordinates at out, rescaled class by
    // class (safe kernels; else mx gathers the group's largest value for one test after).
    auto store_class = [&](size_t c, VectorClass *out, VectorClass &mx, size_t ptn) KERNEL_ALWAYS_INLINE {
        if (SAFE_NUMERIC)
            mx = VectorClass(0.0);
        to_eigen<VectorClass, NSTATES, FMA, true>(prod, inverse_of(c), out + c * nstates, mx, nstates);
        if (SAFE_NUMERIC)
            rescale_lanes(out + c * nstates, nstates, mx, ptn_invar_lh + ptn, counts + ptn * nclass + c, nclass, ptn,
                          status);
    };

    size_t left = 0, right = nchild - 1;
    bool left_leaf = child[left].isLeaf(), right_leaf = child[right].isLeaf();
    // A single leaf child is always the left one.
    if (!left_leaf && right_leaf) {
        std::swap(left, right);
        std::swap(left_leaf, right_leaf);
    }

    if (nchild == 2 && left_leaf && right_leaf) {
        // Two leaves: counters zero, no rescaling test.
        std::fill(counts + packet_begin * counts_per_pattern, counts + packet_end * counts_per_pattern, 0);
        LeafStates left_states = leaf_states(child[0]), right_states = leaf_states(child[1]);
        const double *left_table = tables, *right_table = tables + (unknown + 1) * block;
        double *left_rows = packet_scratch, *right_rows = packet_scratch + block * V;
        for (size_t ptn = packet_begin; ptn < packet_end; ptn += V) {
            gather(left_rows, left_table, left_states, ptn);
            gather(right_rows, right_table, right_states, ptn);
            VectorClass *out = vectors(step.partial_lh + ptn * block);
            const VectorClass *lv = vectors(left_rows), *rv = vectors(right_rows);
            for (size_t c = 0; c < nclass; c++) {
                for (size_t x = 0; x < nstates; x++)
                    prod[x] = lv[c * nstates + x] * rv[c * nstates + x];
                to_eigen<VectorClass, NSTATES, FMA, false>(prod, inverse_of(c), out + c * nstates, no_max, nstates);
            }
        }
    } else if (nchild == 2 && left_leaf) {
        // One leaf (left) and one internal child (right).
        const KernelChild &inner = child[right];
        copy_scale_counts(counts, inner.scale_counts, packet_begin, packet_end, counts_per_pattern);
        LeafStates leaf = leaf_states(child[left]);
        double *leaf_rows = packet_scratch;
        size_t ptn = packet_begin;
        if constexpr (PAIRED) {
            double *leaf_rows_b = packet_scratch + block * V;
            VectorClass product_b[PAIRED ? NSTATES : 1];
            for (; ptn + 2 * V <= packet_end; ptn += 2 * V) {
                gather(leaf_rows, tables, leaf, ptn);
                gather(leaf_rows_b, tables, leaf, ptn + V);
                VectorClass *out = vectors(step.partial_lh + ptn * block), *out_b = out + block;
                const VectorClass *in = const_vectors(inner.partial_lh + ptn * block), *in_b = in + block;
                const VectorClass *lv = vectors(leaf_rows), *lv_b = vectors(leaf_rows_b);
                VectorClass mx(0.0), mx_b(0.0);
                for (size_t c = 0; c < nclass; c++) {
                    for (size_t x = 0; x < nstates; x++) {
                        VectorClass sum, sum_b;
                        row_dot_pair<VectorClass, FMA>(factor_row(right, c, x), in + c * nstates, in_b + c * nstates,
                                                       sum, sum_b, nstates);
                        prod[x] = sum * lv[c * nstates + x];
                        product_b[x] = sum_b * lv_b[c * nstates + x];
                    }
                    to_eigen_pair<VectorClass, FMA>(prod, product_b, inverse_of(c), out + c * nstates,
                                                    out_b + c * nstates, mx, mx_b, nstates);
                }
                rescale_lanes(out, block, mx, ptn_invar_lh + ptn, counts + ptn, 1, ptn, status);
                rescale_lanes(out_b, block, mx_b, ptn_invar_lh + ptn + V, counts + ptn + V, 1, ptn + V, status);
            }
        }
        for (; ptn < packet_end; ptn += V) {
            gather(leaf_rows, tables, leaf, ptn);
            VectorClass *out = vectors(step.partial_lh + ptn * block);
            const VectorClass *in = const_vectors(inner.partial_lh + ptn * block);
            const VectorClass *lv = vectors(leaf_rows);
            VectorClass mx(0.0);
            for (size_t c = 0; c < nclass; c++) {
                for (size_t x = 0; x < nstates; x++)
                    prod[x] = child_sum(factor_row(right, c, x), in + c * nstates) * lv[c * nstates + x];
                store_class(c, out, mx, ptn);
            }
            if (!SAFE_NUMERIC)
                rescale_lanes(out, block, mx, ptn_invar_lh + ptn, counts + ptn, 1, ptn, status);
        }
    } else if (nchild == 2) {
        // Two internal children.
        const KernelChild &a = child[0], &b = child[1];
        size_t ptn = packet_begin;
        if constexpr (PAIRED) {
            VectorClass product_b[PAIRED ? NSTATES : 1];
            for (; ptn + 2 * V <= packet_end; ptn += 2 * V) {
                for (size_t k = 0; k < 2 * V; k++)
                    counts[ptn + k] = add_scale_counts(a.scale_counts[ptn + k], b.scale_counts[ptn + k], ptn + k, status);
                VectorClass *out = vectors(step.partial_lh + ptn * block), *out_b = out + block;
                const VectorClass *av = const_vectors(a.partial_lh + ptn * block), *av_b = av + block;
                const VectorClass *bv = const_vectors(b.partial_lh + ptn * block), *bv_b = bv + block;
                VectorClass mx(0.0), mx_b(0.0);
                for (size_t c = 0; c < nclass; c++) {
                    for (size_t x = 0; x < nstates; x++) {
                        VectorClass sa, sa_b, sb, sb_b;
                        row_dot_pair<VectorClass, FMA>(factor_row(0, c, x), av + c * nstates, av_b + c * nstates, sa,
                                                       sa_b, nstates);
                        row_dot_pair<VectorClass, FMA>(factor_row(1, c, x), bv + c * nstates, bv_b + c * nstates, sb,
                                                       sb_b, nstates);
                        prod[x] = sa * sb;
                        product_b[x] = sa_b * sb_b;
                    }
                    to_eigen_pair<VectorClass, FMA>(prod, product_b, inverse_of(c), out + c * nstates,
                                                    out_b + c * nstates, mx, mx_b, nstates);
                }
                rescale_lanes(out, block, mx, ptn_invar_lh + ptn, counts + ptn, 1, ptn, status);
                rescale_lanes(out_b, block, mx_b, ptn_invar_lh + ptn + V, counts + ptn + V, 1, ptn + V, status);
            }
        }
        for (; ptn < packet_end; ptn += V) {
            for (size_t k = 0; k < V * counts_per_pattern; k++) {
                size_t index = ptn * counts_per_pattern + k;
                counts[index] = add_scale_counts(a.scale_counts[index], b.scale_counts[index], ptn + k / counts_per_pattern,
                                                 status);
            }
            VectorClass *out = vectors(step.partial_lh + ptn * block);
            const VectorClass *av = const_vectors(a.partial_lh + ptn * block), *bv = const_vectors(b.partial_lh + ptn * block);
            VectorClass mx(0.0);
            for (size_t c = 0; c < nclass; c++) {
                for (size_t x = 0; x < nstates; x++) {
                    if (NSTATES)
                        prod[x] = child_sum(factor_row(0, c, x), av + c * nstates) *
                                  child_sum(factor_row(1, c, x), bv + c * nstates);
                    else
                        dotProductDualVec<VectorClass, double, FMA>(factor_row(0, c, x), av + c * nstates,
                                                                    factor_row(1, c, x), bv + c * nstates, prod[x],
                                                                    nstates);
                }
                store_class(c, out, mx, ptn);
            }
            if (!SAFE_NUMERIC)
                rescale_lanes(out, block, mx, ptn_invar_lh + ptn, counts + ptn, 1, ptn, status);
        }
    } else {
        // Three or more children: a running product in state space, tested after each child.
        double *running = packet_scratch, *leaf_rows = packet_scratch + block * V;
        VectorClass *run = vectors(running);
        for (size_t ptn = packet_begin; ptn < packet_end; ptn += V) {
            for (size_t i = 0; i < block; i++)
                run[i] = VectorClass(1.0);
            uint16_t *group_counts = counts + ptn * counts_per_pattern;
            std::fill(group_counts, group_counts + V * counts_per_pattern, 0);
            const double *table = tables;
            for (size_t k = 0; k < nchild; k++) {
                if (child[k].isLeaf()) {
                    gather(leaf_rows, table, leaf_states(child[k]), ptn);
                    const VectorClass *lv = vectors(leaf_rows);
                    for (size_t i = 0; i < block; i++)
                        run[i] = run[i] * lv[i];
                    table += (unknown + 1) * block;
                } else {
                    const uint16_t *child_counts = child[k].scale_counts + ptn * counts_per_pattern;
                    for (size_t j = 0; j < V * counts_per_pattern; j++)
                        group_counts[j] =
                            add_scale_counts(group_counts[j], child_counts[j], ptn + j / counts_per_pattern, status);
                    const VectorClass *in = const_vectors(child[k].partial_lh + ptn * block);
                    for (size_t c = 0; c < nclass; c++)
                        for (size_t x = 0; x < nstates; x++) {
                            const double *row = factor_row(k, c, x);
                            VectorClass v = (NSTATES == 20)
                                                ? child_sum(row, in + c * nstates)
                                                : kernel_sums::sequential_sum<VectorClass, double, FMA>(row, in + c * nstates, nstates);
                            run[c * nstates + x] = run[c * nstates + x] * v;
                        }
                }
                if (SAFE_NUMERIC) {
                    for (size_t c = 0; c < nclass; c++)
                        rescale_lanes(run + c * nstates, nstates, max_abs_of(run + c * nstates, nstates),
                                      ptn_invar_lh + ptn, group_counts + c, nclass, ptn, status);
                } else {
                    rescale_lanes(run, block, max_abs_of(run, block), ptn_invar_lh + ptn, group_counts, 1, ptn, status);
                }
            }
            VectorClass *out = vectors(step.partial_lh + ptn * block);
            for (size_t c = 0; c < nclass; c++)
                to_eigen<VectorClass, NSTATES, FMA, false>(run + c * nstates, inverse_of(c), out + c * nstates, no_max,
                                                           nstates);
        }
    }
}

// A step of the site kind over the patterns [packet_begin, packet_end) of one packet: the
// group's own eigen system carries every child, one exponential per state and class.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
void site_step(const KernelRecord &record, const KernelStep &step, size_t packet_begin, size_t packet_end,
               int packet_index) {
    using kernel_rescale::max_abs_of;
    using kernel_rescale::rescale_lanes;
    constexpr size_t V = VectorClass::size();
    const StepChildren child = step_children(record, step);
    const size_t nchild = child.count;
    const KernelLayout &layout = record.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : layout.nstates, ncat = layout.ncat, nclass = layout.nclass;
    const size_t block = layout.block;
    const double *eval = record.site_eval, *evec = record.site_evec, *inv_evec = record.site_inv_evec;
    const double *tip_state_lh = record.tip_state_lh;
    const double *ptn_invar_lh = record.ptn_invar_lh;
    KernelStatus *status = record.status;
    const bool pattern_rates = record.pattern_rates;
    // The working columns live in the area of the thread running the packet.
    double *area = slot_area(record, packet_index);
    // Leaf states of the children, for rows read from the shared tip table by state (those of
    // children past the eighth are made when they are read).
    constexpr size_t kept_states = 8;
    LeafStates leaf_states[kept_states];
    if (pattern_rates)
        for (size_t k = 0; k < std::min(nchild, kept_states); k++)
            if (child[k].isLeaf())
                leaf_states[k] = record.leafStates(child[k].leaf);
    VectorClass *tip_rows = reinterpret_cast<VectorClass *>(area + layout.siteTipRow());
    size_t left = 0, right = nchild - 1;
    if (!child[left].isLeaf() && child[right].isLeaf())
        std::swap(left, right);
    const size_t padded_count = layout.padded_count;
    const size_t counts_per_pattern = SAFE_NUMERIC ? nclass : 1;
    uint16_t *counts = step.scale_counts;
    auto vectors = [](const double *p) { return reinterpret_cast<VectorClass *>(const_cast<double *>(p)); };
    // Per-group working columns: two children's weighted columns and their state sums.
    VectorClass *wa = reinterpret_cast<VectorClass *>(area + layout.siteColumns()), *wb = wa + nstates;
    VectorClass *prod = wb + nstates, *sum = prod + nstates;
    VectorClass *run = sum + nstates;
    // The child's coordinates of class c for the group: its partial likelihood, or for a leaf
    // its tip row (the same for every class).
    auto column = [&](size_t k, size_t c, size_t ptn) -> const VectorClass * {
        if (child[k].isLeaf() && pattern_rates) {
            gather_rows<VectorClass>(reinterpret_cast<double *>(tip_rows), tip_state_lh, nstates,
                                     k < kept_states ? leaf_states[k] : record.leafStates(child[k].leaf), ptn);
            return tip_rows;
        }
        if (child[k].isLeaf())
            return vectors(tip_state_lh + (static_cast<size_t>(child[k].leaf) * padded_count + ptn) * nstates);
        return vectors(child[k].partial_lh + ptn * block + c * nstates * V);
    };
    auto weighted = [&](size_t k, size_t c, size_t ptn, const VectorClass *ev, VectorClass *w) {
        const VectorClass *col = column(k, c, ptn);
        double t = child[k].rate_lengths[c % ncat];
        for (size_t j = 0; j < nstates; j++)
            w[j] = vectorExp(ev[j] * VectorClass(t)) * col[j];
    };
    for (size_t ptn = packet_begin; ptn < packet_end; ptn += V) {
        const VectorClass *ev = vectors(eval + ptn * nstates);
        const VectorClass *U = vectors(evec + ptn * record.site_matrix_step);
        const VectorClass *Uinv = vectors(inv_evec + ptn * record.site_matrix_step);
        VectorClass *out = vectors(step.partial_lh + ptn * block);
        uint16_t *group_counts = counts + ptn * counts_per_pattern;
        if (nchild == 2) {
            bool left_leaf = child[left].isLeaf(), right_leaf = child[right].isLeaf();
            if (left_leaf && right_leaf) {
                std::fill(group_counts, group_counts + V * counts_per_pattern, 0);
            } else if (left_leaf) {
                std::memcpy(group_counts, child[right].scale_counts + ptn * counts_per_pattern,
                            V * counts_per_pattern * sizeof(uint16_t));
            } else {
                for (size_t j = 0; j < V * counts_per_pattern; j++)
                    group_counts[j] = add_scale_counts(child[left].scale_counts[ptn * counts_per_pattern + j],
                                                       child[right].scale_counts[ptn * counts_per_pattern + j],
                                                       ptn + j / counts_per_pattern, status);
            }
            VectorClass mx(0.0);
            for (size_t c = 0; c < nclass; c++) {
                weighted(left, c, ptn, ev, wa);
                weighted(right, c, ptn, ev, wb);
                for (size_t x = 0; x < nstates; x++)
                    dotProductDualVec<VectorClass, VectorClass, FMA>(U + x * nstates, wa, U + x * nstates, wb, prod[x],
                                                                     nstates);
                if (left_leaf && right_leaf) {
                    productVecMat<VectorClass, VectorClass, FMA>(prod, Uinv, out + c * nstates, nstates);
                    continue;
                }
                if (SAFE_NUMERIC)
                    mx = VectorClass(0.0);
                productVecMat<VectorClass, VectorClass, FMA>(prod, Uinv, out + c * nstates, mx, nstates);
                if (SAFE_NUMERIC)
                    rescale_lanes(out + c * nstates, nstates, mx, ptn_invar_lh + ptn, group_counts + c, nclass, ptn,
                                  status);
            }
            if (!SAFE_NUMERIC && !(left_leaf && right_leaf))
                rescale_lanes(out, block, mx, ptn_invar_lh + ptn, group_counts, 1, ptn, status);
            continue;
        }
        for (size_t i = 0; i < block; i++)
            run[i] = VectorClass(1.0);
        std::fill(group_counts, group_counts + V * counts_per_pattern, 0);
        for (size_t k = 0; k < nchild; k++) {
            if (!child[k].isLeaf()) {
                const uint16_t *child_counts = child[k].scale_counts + ptn * counts_per_pattern;
                for (size_t j = 0; j < V * counts_per_pattern; j++)
                    group_counts[j] = add_scale_counts(group_counts[j], child_counts[j], ptn + j / counts_per_pattern,
                                                       status);
            }
            for (size_t c = 0; c < nclass; c++) {
                weighted(k, c, ptn, ev, wa);
                for (size_t x = 0; x < nstates; x++) {
                    VectorClass v;
                    dotProductVec<VectorClass, VectorClass, FMA>(U + x * nstates, wa, v, nstates);
                    run[c * nstates + x] = run[c * nstates + x] * v;
                }
            }
            if (SAFE_NUMERIC) {
                for (size_t c = 0; c < nclass; c++)
                    rescale_lanes(run + c * nstates, nstates, max_abs_of(run + c * nstates, nstates), ptn_invar_lh + ptn,
                                  group_counts + c, nclass, ptn, status);
            } else {
                rescale_lanes(run, block, max_abs_of(run, block), ptn_invar_lh + ptn, group_counts, 1, ptn, status);
            }
        }
        for (size_t c = 0; c < nclass; c++)
            productVecMat<VectorClass, VectorClass, FMA>(run + c * nstates, Uinv, out + c * nstates, nstates);
    }
}

// Installs the step kernels of one vector type, safety, state count and fused multiply-add.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA> void bind_step_kernels(KernelRecord &record) {
    record.step_kernels[size_t(KernelStepKind::reversible)] = &shared_step<VectorClass, SAFE_NUMERIC, NSTATES, FMA>;
    record.step_kernels[size_t(KernelStepKind::site)] = &site_step<VectorClass, SAFE_NUMERIC, NSTATES, FMA>;
}

// Every pending step of the record over the patterns [begin, end) of one packet, a chunk of
// patterns at a time (step_chunk), so that a parent reads what its children have just written
// from cache instead of memory. Pattern groups are independent, so the values are those of one
// call over the whole range. Tables built per call (a saved buffer) are built once per packet.
// `slot` selects the scratch area of the thread running the packet.
template <class VectorClass> inline void run_pending_steps(const KernelRecord &record, size_t begin, size_t end, int slot) {
    if (record.step_count == 0)
        return;
    size_t chunk = step_chunk<VectorClass>(record.layout.block);
    if (record.whole_packets)
        chunk = end - begin;
    for (size_t first = begin; first < end; first += chunk) {
        const size_t last = std::min(end, first + chunk);
        for (size_t s = 0; s < record.step_count; s++) {
            const KernelStep &step = record.steps[s];
            record.step_kernels[size_t(step.kind)](record, step, first, last, slot);
        }
    }
}

} // namespace kernel_partial

// The step-kernel instances of one vector type: compiled by tree/phylokernelstep_<unit>.cpp
// (KEYWORD empty), which includes nothing of the tree, and declared there by the units that
// bind them (KEYWORD extern), so that no unit of the tree compiles a step kernel again.
#define MORVANE_STEP_KERNEL_INSTANCES(KEYWORD, V, FMA)                                                           \
    KEYWORD template void kernel_partial::bind_step_kernels<V, true, 4, FMA>(KernelRecord &);                   \
    KEYWORD template void kernel_partial::bind_step_kernels<V, false, 4, FMA>(KernelRecord &);                  \
    KEYWORD template void kernel_partial::bind_step_kernels<V, true, 20, FMA>(KernelRecord &);                  \
    KEYWORD template void kernel_partial::bind_step_kernels<V, false, 20, FMA>(KernelRecord &);                 \
    KEYWORD template void kernel_partial::bind_step_kernels<V, true, 0, FMA>(KernelRecord &);                   \
    KEYWORD template void kernel_partial::step_tables<V, 4>(const KernelRecord &, const KernelStep &, double *,  \
                                                            double *, double *);                                \
    KEYWORD template void kernel_partial::step_tables<V, 20>(const KernelRecord &, const KernelStep &, double *, \
                                                             double *, double *);                               \
    KEYWORD template void kernel_partial::step_tables<V, 0>(const KernelRecord &, const KernelStep &, double *,  \
                                                            double *, double *)

#endif

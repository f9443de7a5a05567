// Sums of products of the likelihood kernels: the triple dot product of the branch kernels for
// any state count, and the three sums in one pass of the derivative kernels. Templates over the
// vector type of an instruction-set unit; no tree, so any kernel source can include them.
#ifndef MORVANE_TREE_PHYLOKERNELDERV_SUMS_H
#define MORVANE_TREE_PHYLOKERNELDERV_SUMS_H

#include <cstddef>

namespace kernel_derv {

// a * b + c, one rounding when FMA is asked for (the unit then compiles mul_add fused),
// two otherwise.
template <bool FMA, class VectorClass> inline VectorClass multiply_add(VectorClass a, VectorClass b, VectorClass c) {
    if constexpr (FMA)
        return mul_add(a, b, c);
    else
        return a * b + c;
}

} // namespace kernel_derv

// Lane-wise sum over i < N of (A[i] * B[i]) * D[i], A broadcast. The terms are grouped by
// N mod 4 so that the result does not depend on how a caller splits its loops:
//   0: four running sums over i mod 4, (s0 + s1) + (s2 + s3);
//   1: the same over the first N - 1 terms, then + t(N - 1);
//   2: two running sums over i mod 2, s0 + s1;
//   3: two running sums over i mod 2 below N - 1, then (s0 + s1) + t(N - 1).
// With FMA each further term is one fused multiply-add (A[i] * B[i] rounded first).
template <class VectorClass, class Numeric = double, bool FMA = false>
inline void dotProduct3Vec(const Numeric *A, const VectorClass *B, const VectorClass *D, VectorClass &result,
                           size_t N) {
    auto term = [&](size_t i) { return (VectorClass(A[i]) * B[i]) * D[i]; };
    auto accumulate = [&](VectorClass sum, size_t i) {
        return kernel_derv::multiply_add<FMA>(VectorClass(A[i]) * B[i], D[i], sum);
    };
    const size_t remainder = N % 4;
    if (remainder == 0 || remainder == 1) {
        const size_t whole = N - remainder;
        if (whole == 0) {
            result = (remainder == 1) ? term(0) : VectorClass(0.0);
            return;
        }
        VectorClass s0 = term(0), s1 = term(1), s2 = term(2), s3 = term(3);
        for (size_t i = 4; i < whole; i += 4) {
            s0 = accumulate(s0, i);
            s1 = accumulate(s1, i + 1);
            s2 = accumulate(s2, i + 2);
            s3 = accumulate(s3, i + 3);
        }
        result = (s0 + s1) + (s2 + s3);
        if (remainder == 1)
            result = result + term(N - 1);
        return;
    }
    const size_t paired = (remainder == 2) ? N : N - 1;
    VectorClass s0 = term(0), s1 = term(1);
    for (size_t i = 2; i < paired; i += 2) {
        s0 = accumulate(s0, i);
        s1 = accumulate(s1, i + 1);
    }
    result = s0 + s1;
    if (remainder == 3)
        result = result + term(N - 1);
}

// Three sums of products against one array of vectors in one pass: R1 = sum X[i] A[i],
// R2 = sum Y[i] A[i], R3 = sum Z[i] A[i] over i < N (a double coefficient is broadcast, a
// vector one multiplies lane by lane). Even i go to a first, odd i to a second running sum,
// started by two plain products; the sum is second + first, then the last element on its own
// when `parity` is odd. ACCUMULATE adds the sums to the results (the old value last).
// N is at least 2 and has the parity of `parity`.
template <class VectorClass, class CoefType, bool FMA, bool ACCUMULATE>
inline void dotProductTriple(const CoefType *X, const CoefType *Y, const CoefType *Z, const VectorClass *A,
                             VectorClass &R1, VectorClass &R2, VectorClass &R3, size_t N, size_t parity) {
    using kernel_derv::multiply_add;
    VectorClass x0 = VectorClass(X[0]) * A[0], x1 = VectorClass(X[1]) * A[1];
    VectorClass y0 = VectorClass(Y[0]) * A[0], y1 = VectorClass(Y[1]) * A[1];
    VectorClass z0 = VectorClass(Z[0]) * A[0], z1 = VectorClass(Z[1]) * A[1];
    const size_t paired = (parity & 1) ? N - 1 : N;
    for (size_t i = 2; i < paired; i += 2) {
        x0 = multiply_add<FMA>(VectorClass(X[i]), A[i], x0);
        y0 = multiply_add<FMA>(VectorClass(Y[i]), A[i], y0);
        z0 = multiply_add<FMA>(VectorClass(Z[i]), A[i], z0);
        x1 = multiply_add<FMA>(VectorClass(X[i + 1]), A[i + 1], x1);
        y1 = multiply_add<FMA>(VectorClass(Y[i + 1]), A[i + 1], y1);
        z1 = multiply_add<FMA>(VectorClass(Z[i + 1]), A[i + 1], z1);
    }
    VectorClass sx = x1 + x0, sy = y1 + y0, sz = z1 + z0;
    if (parity & 1) {
        sx = multiply_add<FMA>(VectorClass(X[N - 1]), A[N - 1], sx);
        sy = multiply_add<FMA>(VectorClass(Y[N - 1]), A[N - 1], sy);
        sz = multiply_add<FMA>(VectorClass(Z[N - 1]), A[N - 1], sz);
    }
    if constexpr (ACCUMULATE) {
        R1 = sx + R1;
        R2 = sy + R2;
        R3 = sz + R3;
    } else {
        R1 = sx;
        R2 = sy;
        R3 = sz;
    }
}

// dotProductTriple (not ACCUMULATE) of the same coefficients with the vectors A and B of two
// pattern groups: twice the running sums, so that the chains of multiply-adds of one group
// overlap those of the other; each group's sums are those of dotProductTriple, in its order.
template <class VectorClass, class CoefType, bool FMA>
inline void dotProductTriplePair(const CoefType *X, const CoefType *Y, const CoefType *Z, const VectorClass *A,
                                 const VectorClass *B, VectorClass *RA, VectorClass *RB, size_t N, size_t parity) {
    using kernel_derv::multiply_add;
    const CoefType *coef[3] = {X, Y, Z};
    VectorClass a0[3], a1[3], b0[3], b1[3];
    for (size_t k = 0; k < 3; k++) {
        const VectorClass c0(coef[k][0]), c1(coef[k][1]);
        a0[k] = c0 * A[0];
        b0[k] = c0 * B[0];
        a1[k] = c1 * A[1];
        b1[k] = c1 * B[1];
    }
    const size_t paired = (parity & 1) ? N - 1 : N;
    for (size_t i = 2; i < paired; i += 2)
        for (size_t k = 0; k < 3; k++) {
            const VectorClass c0(coef[k][i]), c1(coef[k][i + 1]);
            a0[k] = multiply_add<FMA>(c0, A[i], a0[k]);
            b0[k] = multiply_add<FMA>(c0, B[i], b0[k]);
            a1[k] = multiply_add<FMA>(c1, A[i + 1], a1[k]);
            b1[k] = multiply_add<FMA>(c1, B[i + 1], b1[k]);
        }
    for (size_t k = 0; k < 3; k++) {
        RA[k] = a1[k] + a0[k];
        RB[k] = b1[k] + b0[k];
    }
    if (parity & 1)
        for (size_t k = 0; k < 3; k++) {
            const VectorClass c(coef[k][N - 1]);
            RA[k] = multiply_add<FMA>(c, A[N - 1], RA[k]);
            RB[k] = multiply_add<FMA>(c, B[N - 1], RB[k]);
        }
}

#endif

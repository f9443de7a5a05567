/*
 * Decomposes a rate matrix Q into eigenvalues, right eigenvectors (in columns) and the inverse
 * eigenvector matrix, by one route for reversible models and another for general ones. Both routes
 * normalise frequencies and rates, set aside states whose frequency is not above ZERO_FREQ, solve
 * the smaller problem and expand the answer with unit vectors. The reversible route symmetrises Q
 * and runs tred2, then tqli. The general route runs elmhes, eltran, hqr2 and luinverse in that
 * order, each step working on matrices the earlier ones left behind. matinv stands apart as an
 * in-place inverter for flat arrays.
 */
#include "utils/eigendecomposition.h"

#include <cmath>
#include <iostream>
#include <utility>
#include <vector>

#include "utils/tools.h"

namespace {

// A square matrix as row pointers into one block, for the routines that take double**.
class RowMatrix {
public:
    // The row pointers aim into this object's own block, so pass it by get() or by reference: a
    // default copy would carry pointers into the source's block. Since rows are reached through
    // pointers, a routine given a smaller size simply works on the leading corner, which is how
    // the reduced problems are solved.
    explicit RowMatrix(int n) : values(static_cast<size_t>(n) * n, 0.0), rows(n) {
        for (int i = 0; i < n; i++)
            rows[i] = values.data() + static_cast<size_t>(i) * n;
    }
    double **get() { return rows.data(); }
    double *operator[](int i) { return rows[i]; }

private:
    std::vector<double> values;
    std::vector<double *> rows;
};

// The magnitude of a with the sign of b; a zero b counts as positive, so the result is non-zero
// whenever a is.
double sign_of(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// Copies the frequencies and scales the copy to sum 1.
std::vector<double> normalised_copy(const double *freq, int n) {
    // Works on a copy, so the caller's frequencies stay as given. Their sum must not be 0, since
    // it is the divisor.
    std::vector<double> f(freq, freq + n);
    double sum = 0.0;
    for (double x : f)
        sum += x;
    for (double &x : f)
        x /= sum;
    return f;
}

// The position of each state among the kept states (frequency above ZERO_FREQ), -1 if removed.
std::vector<int> reduced_indices(const double *freq, int n) {
    std::vector<int> reduced(n, -1);
    int k = 0;
    // Numbers the kept states in ascending order, the same order in which eliminateZero packs
    // them; the expansion steps depend on that match. Frequencies 0.5, 0, 0.5 give 0, -1, 1.
    for (int i = 0; i < n; i++)
        if (freq[i] > ZERO_FREQ)
            reduced[i] = k++;
    return reduced;
}

// Expands a k x k matrix over the kept states to n x n (flat, row-major): removed states
// get unit rows, kept rows get 0 in the columns of removed states.
void expand_to_all_states(double **reduced_mat, const std::vector<int> &reduced, double *out, int n) {
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            // The same layout serves a matrix and its inverse: the removed states form an identity
            // block with zeros around it, and that block is its own inverse.
            if (reduced[i] < 0)
                out[i * n + j] = (i == j) ? 1.0 : 0.0;
            else
                out[i * n + j] = reduced[j] < 0 ? 0.0 : reduced_mat[reduced[i]][reduced[j]];
        }
}

} // namespace

// Computes sqrt(a*a + b*b) by factoring out the larger magnitude, so the squares cannot overflow:
// for 1e200 and 1e200 the ratio is 1 and the result about 1.41e200, while 1e400 does not fit a
// double. For 3 and 4 it is 4 * sqrt(1 + 0.5625) = 5. Two zeros are answered before any division.
double pythag(double a, double b) {
    double absa = std::fabs(a), absb = std::fabs(b);
    if (absa > absb)
        return absa * std::sqrt(1.0 + (absb / absa) * (absb / absa));
    return absb == 0.0 ? 0.0 : absb * std::sqrt(1.0 + (absa / absb) * (absa / absb));
}

// By default rates are scaled to a mean of 1 substitution, and the input rates do not yet contain
// the target state's frequency, so computeRateMatrix multiplies it in.
EigenDecomposition::EigenDecomposition() : normalize_rates(true), total_subst_rate(1.0), freqs_in_rates(false) {}

EigenDecomposition::~EigenDecomposition() {}

// Turns the rates in a into a rate matrix in place: the off-diagonal entries are weighted and
// scaled, and the diagonal is derived from them, so whatever diagonal comes in is ignored.
// stateFrq should sum to 1, because it weights the rows in the mean rate.
void EigenDecomposition::computeRateMatrix(double **a, double *stateFrq, int num_state) {
    const int n = num_state;
    if (!freqs_in_rates)
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                a[i][j] *= stateFrq[j];
    std::vector<double> row_sum(n, 0.0);
    double total = 0.0;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++)
            if (j != i)
                row_sum[i] += a[i][j];
        // The mean rate: each row's outflow weighted by the frequency of its state.
        total += row_sum[i] * stateFrq[i];
    }
    double scale = 1.0;
    if (normalize_rates) {
        if (total != 0.0) {
            // With frequencies 0.8 and 0.2 and both rates 1, the weighted entries are 0.2 and 0.8,
            // the total is 0.8 * 0.2 + 0.2 * 0.8 = 0.32 and, for a target of 1, the scale is
            // 3.125. Q becomes rows (-0.625, 0.625) and (2.5, -2.5).
            scale = total_subst_rate / total;
        } else {
            // A matrix over at most one state has nothing to scale; more states without any
            // rate between them cannot be normalised.
            int kept = 0;
            for (int i = 0; i < n; i++)
                kept += stateFrq[i] > ZERO_FREQ;
            if (kept > 1)
                outError("Empty Q matrix");
        }
    }
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++)
            if (j != i)
                a[i][j] *= scale;
        // Makes each row sum to 0, up to rounding, which is what gives Q its eigenvalue 0.
        a[i][i] = -row_sum[i] * scale;
    }
}

// Packs the rows and columns of the kept states into the leading corner of new_mat and their
// frequencies into new_forg, keeping their order. mat is changed as well when a state is removed.
void EigenDecomposition::eliminateZero(double **mat, double *forg, int num, double **new_mat, double *new_forg,
                                       int &new_num) {
    std::vector<int> kept;
    for (int i = 0; i < num; i++)
        if (forg[i] > ZERO_FREQ) {
            new_forg[kept.size()] = forg[i];
            kept.push_back(i);
        }
    new_num = static_cast<int>(kept.size());
    // With nothing to remove, new_mat is not written. It must therefore already hold the same
    // matrix as mat, which both callers ensure by copying a into b first.
    if (new_num == num)
        return;
    for (int i = 0; i < new_num; i++)
        for (int j = 0; j < new_num; j++)
            new_mat[i][j] = mat[kept[i]][kept[j]];
    // Clears the removed states in the full matrix too. A unit vector with eigenvalue 0 then
    // satisfies the eigen equation for such a state, and eigensystem_sym relies on this when it
    // checks its result against b.
    for (int i = 0; i < num; i++)
        if (forg[i] <= ZERO_FREQ)
            for (int j = 0; j < num; j++)
                mat[i][j] = mat[j][i] = 0.0;
    if (verbose_mode >= 2) {
        std::cout << "new_num_states = " << new_num << std::endl;
        for (int i = 0; i < new_num; i++)
            std::cout << new_mat[i][i] << " ";
        std::cout << std::endl;
    }
}

// Forms D^1/2 Q D^-1/2, where D holds the frequencies. Only the upper triangle is read and it is
// mirrored, so the result stands for Q only if Q is reversible: freq[i] * Q[i][j] == freq[j] *
// Q[j][i]. The diagonal is unchanged, as its two factors cancel. Frequencies must be positive,
// hence eliminateZero first. With frequencies 0.8 and 0.2, entries 0.625 and 2.5 both map to 1.25.
void EigenDecomposition::symmetrizeRateMatrix(double **a, double *stateFrq, double *stateFrq_sqrt, int num_state) {
    for (int i = 0; i < num_state; i++)
        stateFrq_sqrt[i] = std::sqrt(stateFrq[i]);
    for (int i = 0; i < num_state; i++)
        for (int j = i + 1; j < num_state; j++)
            a[i][j] = a[j][i] = a[i][j] * stateFrq_sqrt[i] / stateFrq_sqrt[j];
}

// Householder reduction of a symmetric matrix to tridiagonal form, from the last row up, reading
// the lower triangle. On return d holds the diagonal, e[1..n-1] the sub-diagonal with e[0] = 0,
// and a the orthogonal transformation, which tqli needs as its starting z.
void EigenDecomposition::tred2(double **a, int n, double *d, double *e) {
    for (int i = n - 1; i >= 1; i--) {
        int l = i - 1;
        double h = 0.0, scale = 0.0;
        if (l > 0) {
            for (int k = 0; k <= l; k++)
                scale += std::fabs(a[i][k]);
            // The row is already zero left of the diagonal, so no reflection is needed; h stays 0
            // and marks the row as skipped.
            if (scale == 0.0) {
                e[i] = a[i][l];
            } else {
                for (int k = 0; k <= l; k++) {
                    a[i][k] /= scale;
                    h += a[i][k] * a[i][k];
                }
                double f = a[i][l];
                // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits.
                // For a row part (3, 4) the scale is 7, h is 25/49 and g is -5/7, so e[i] becomes
                // -5: the length of the row part with its sign flipped.
                double g = (f >= 0.0 ? -std::sqrt(h) : std::sqrt(h));
                e[i] = scale * g;
                h -= f * g;
                a[i][l] = f - g;
                f = 0.0;
                for (int j = 0; j <= l; j++) {
                    // Row i keeps the Householder vector u and column i keeps u / h. The
                    // accumulation loop below needs both, so nothing may overwrite them before
                    // then.
                    a[j][i] = a[i][j] / h;
                    g = 0.0;
                    for (int k = 0; k <= j; k++)
                        g += a[j][k] * a[i][k];
                    for (int k = j + 1; k <= l; k++)
                        g += a[k][j] * a[i][k];
                    e[j] = g / h;
                    f += e[j] * a[i][j];
                }
                // Correction that turns p = A u / h, held in e, into q = p - hh * u. The two-sided
                // reflection is then just A - u q^T - q u^T, applied to the lower triangle.
                double hh = f / (h + h);
                for (int j = 0; j <= l; j++) {
                    f = a[i][j];
                    e[j] = g = e[j] - hh * f;
                    for (int k = 0; k <= j; k++)
                        a[j][k] -= (f * e[k] + g * a[i][k]);
                }
            }
        } else {
            e[i] = a[i][l];
        }
        // Until the accumulation loop, d[i] is only a marker: non-zero means that row i has a
        // reflection to apply.
        d[i] = h;
    }
    d[0] = 0.0;
    e[0] = 0.0;
    // Accumulate the transformations.
    for (int i = 0; i < n; i++) {
        int l = i - 1;
        if (d[i] != 0.0) {
            for (int j = 0; j <= l; j++) {
                double g = 0.0;
                for (int k = 0; k <= l; k++)
                    g += a[i][k] * a[k][j];
                for (int k = 0; k <= l; k++)
                    a[k][j] -= g * a[k][i];
            }
        }
        // The marker has served its purpose and the true diagonal replaces it. Row and column i
        // are then reset to those of the identity, so that the next, larger step starts from a
        // proper orthogonal block.
        d[i] = a[i][i];
        a[i][i] = 1.0;
        for (int j = 0; j <= l; j++)
            a[j][i] = a[i][j] = 0.0;
    }
}

// Implicit QL iteration on the tridiagonal matrix from tred2. d ends as the eigenvalues, in no
// sorted order, and column k of z as the eigenvector of d[k]; e is destroyed. Each rotation is
// applied to z as well, which keeps columns and eigenvalues paired.
void EigenDecomposition::tqli(double *d, double *e, int n, double **z) {
    const int MAX_ITERATIONS = 100;
    // tred2 stores the element linking i - 1 and i at e[i]; the loops below expect the link
    // between i and i + 1 at e[i].
    for (int i = 1; i < n; i++)
        e[i - 1] = e[i];
    if (n > 0)
        e[n - 1] = 0.0;
    for (int l = 0; l < n; l++) {
        int iter = 0;
        int m;
        do {
            for (m = l; m < n - 1; m++) {
                double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                // True when e[m] is too small to change dd in floating point, so the matrix splits
                // after m. If that happens at m == l, d[l] is final.
                if (std::fabs(e[m]) + dd == dd)
                    break;
            }
            if (m != l) {
                // Each eigenvalue gets up to 100 QL sweeps; after that a warning is issued, the do
                // loop ends and d[l] stays as it is.
                if (iter++ == MAX_ITERATIONS) {
                    outWarning("Too many iterations in tqli");
                    break;
                }
                // Shift taken from the leading 2 x 2 block. e[l] cannot be 0 here, since the
                // search would then have stopped at l. sign_of gives r the sign of g, so the
                // denominator below never cancels.
                double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
                double r = pythag(g, 1.0);
                g = d[m] - d[l] + e[l] / (g + sign_of(r, g));
                double s = 1.0, c = 1.0, p = 0.0;
                int i;
                for (i = m - 1; i >= l; i--) {
                    double f = s * e[i];
                    double b = c * e[i];
                    e[i + 1] = (r = pythag(f, g));
                    if (r == 0.0) {
                        // Recover from underflow.
                        d[i + 1] -= p;
                        e[m] = 0.0;
                        break;
                    }
                    s = f / r;
                    c = g / r;
                    g = d[i + 1] - p;
                    r = (d[i] - g) * s + 2.0 * c * b;
                    d[i + 1] = g + (p = s * r);
                    g = c * r - b;
                    for (int k = 0; k < n; k++) {
                        f = z[k][i + 1];
                        z[k][i + 1] = s * z[k][i] + c * f;
                        z[k][i] = c * z[k][i] - s * f;
                    }
                }
                // r can also be 0 after a complete sweep, so i >= l is what identifies the early
                // break. The continue goes to the loop condition, which holds as m != l, and the
                // search for a split starts again.
                if (r == 0.0 && i >= l)
                    continue;
                d[l] -= p;
                e[l] = g;
                e[m] = 0.0;
            }
        } while (m != l);
    }
}

// Decomposes a reversible rate matrix. rate_params and state_freq are only read; evec and inv_evec
// are flat n x n arrays in row-major order. ZERO_FREQ is compared with frequencies scaled to sum
// 1, not with the raw input.
void EigenDecomposition::eigensystem_sym(double **rate_params, double *state_freq, double *eval, double *evec,
                                         double *inv_evec, int num_state) {
    const int n = num_state;
    // The normalised rate matrix over all states.
    std::vector<double> forg = normalised_copy(state_freq, n);
    RowMatrix a(n), b(n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            a[i][j] = rate_params[i][j];
    computeRateMatrix(a.get(), forg.data(), n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            b[i][j] = a[i][j];

    // Set vanishing states aside, symmetrise and solve.
    std::vector<double> new_forg(n), forg_sqrt(n), eval_new(n), off_diagonal(n);
    int new_num = 0;
    // b, the full matrix, is the source and a receives the packed one. b is kept for the residual
    // check at the end, as the solvers overwrite a.
    eliminateZero(b.get(), forg.data(), n, a.get(), new_forg.data(), new_num);
    symmetrizeRateMatrix(a.get(), new_forg.data(), forg_sqrt.data(), new_num);
    tred2(a.get(), new_num, eval_new.data(), off_diagonal.data());
    tqli(eval_new.data(), off_diagonal.data(), new_num, a.get());

    // Eigenvalues: every rate matrix has them at or below 0.
    for (int i = 0; i < new_num; i++)
        ASSERT(eval_new[i] <= 0.01);
    // Hands the eigenvalues out from the last kept state back to the first, so kept state i gets
    // the value at its reduced index. For frequencies 0.5, 0, 0.5 the result is eval_new[0], 0,
    // eval_new[1]. Ending at -1 proves that each value was used exactly once.
    int inew = new_num - 1;
    for (int i = n - 1; i >= 0; i--)
        eval[i] = (forg[i] > ZERO_FREQ) ? eval_new[inew--] : 0.0;
    ASSERT(inew == -1);

    // Back from the symmetric form: U = D^-1/2 V, U^-1 = V^T D^1/2.
    std::vector<int> reduced = reduced_indices(forg.data(), n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            int ri = reduced[i], rj = reduced[j];
            if (ri < 0 || rj < 0) {
                evec[i * n + j] = inv_evec[i * n + j] = (i == j && ri < 0) ? 1.0 : 0.0;
            } else {
                // Column rj of a is an eigenvector of the symmetric form. Dividing by the root
                // frequency of the row gives one of Q; the inverse needs only a transpose and a
                // multiplication, because the solver's matrix is orthogonal.
                evec[i * n + j] = a[ri][rj] / forg_sqrt[ri];
                inv_evec[i * n + j] = a[rj][ri] * forg_sqrt[rj];
            }
        }

    // Debug output.
    if (verbose_mode >= 3 && n <= 29) {
        std::cout << "eigenvalues:";
        for (int i = 0; i < n; i++)
            std::cout << "\t" << eval[i];
        std::cout << std::endl << "eigenvectors:" << std::endl;
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++)
                std::cout << "\t" << evec[i * n + j];
            std::cout << std::endl;
        }
        std::cout << "inv_eigenvectors:" << std::endl;
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++)
                std::cout << "\t" << inv_evec[i * n + j];
            std::cout << std::endl;
        }
        std::cout << std::endl;
    }

    // The eigen equation Q U = U diag(eval) must hold.
    double gap = 0.0;
    for (int j = 0; j < n; j++)
        for (int r = 0; r < n; r++) {
            double lhs = 0.0;
            for (int c = 0; c < n; c++)
                lhs += b[r][c] * evec[c * n + j];
            // The largest absolute error over all entries. Below 0.1 the result is accepted;
            // otherwise the diagnostics are printed and the assertion is reached.
            gap = std::max(gap, std::fabs(lhs - evec[r * n + j] * eval[j]));
        }
    if (gap >= 0.1) {
        std::cout.unsetf(std::ios::fixed);
        std::cout.precision(5);
        std::cout << std::endl << "WARNING: Eigensystem doesn't satisfy eigenvalue equation! (gap=" << gap << ")"
                  << std::endl;
        std::cout << " State frequencies (might be un-normalized): " << new_num << " states freq > " << ZERO_FREQ
                  << std::endl;
        std::cout.precision(7);
        double sum = 0.0;
        for (int i = 0; i < n; i++) {
            std::cout << state_freq[i] << " " << std::endl;
            sum += state_freq[i];
        }
        std::cout << "sum = " << sum << std::endl;
        ASSERT(0);
    }
}

// The EISPACK routines below index 1..n inside (as published), on 0-based row arrays.
#define A1(i, j) a[(i)-1][(j)-1]

// Reduces a to upper Hessenberg form by stabilised elimination. The multipliers stay in a below
// the sub-diagonal, and intchg records the pivot rows, counted from 1; eltran needs both to
// rebuild the transformation.
void EigenDecomposition::elmhes(double **a, int *intchg, int n) {
    for (int i = 0; i < n; i++)
        intchg[i] = 0;
    const int low = 1, igh = n;
    for (int m = low + 1; m <= igh - 1; m++) {
        int mm1 = m - 1;
        double x = 0.0;
        int i = m;
        for (int j = m; j <= igh; j++)
            if (std::fabs(A1(j, mm1)) > std::fabs(x)) {
                x = A1(j, mm1);
                i = j;
            }
        intchg[m - 1] = i;
        // Rows and columns are swapped alike, so the matrix stays similar to the original and
        // keeps its eigenvalues.
        if (i != m) {
            for (int j = mm1; j <= n; j++)
                std::swap(A1(i, j), A1(m, j));
            for (int j = 1; j <= igh; j++)
                std::swap(A1(j, i), A1(j, m));
        }
        if (x != 0.0) {
            for (i = m + 1; i <= igh; i++) {
                double y = A1(i, mm1);
                if (y == 0.0)
                    continue;
                y /= x;
                A1(i, mm1) = y;
                // Subtracting y times row m from row i is paired with adding y times column i to
                // column m, its inverse on the other side. Both are needed to preserve the
                // eigenvalues.
                for (int j = m; j <= n; j++)
                    A1(i, j) -= y * A1(m, j);
                for (int j = 1; j <= igh; j++)
                    A1(j, m) += y * A1(j, i);
            }
        }
    }
}

#define Z1(i, j) zz[(i)-1][(j)-1]

// Builds in zz the transformation that elmhes applied, starting from the identity. It must run
// before hqr2, which overwrites parts of a.
void EigenDecomposition::eltran(double **a, double **zz, int *intchg, int n) {
    const int low = 1, igh = n;
    for (int j = 1; j <= n; j++) {
        for (int i = 1; i <= n; i++)
            Z1(i, j) = 0.0;
        Z1(j, j) = 1.0;
    }
    int kl = igh - low - 1;
    // Goes through the elimination steps from last to first, copying the multipliers of each into
    // column mp and then undoing its row interchange. For n = 4, mp takes the values 3 and 2; for
    // n below 3 nothing was eliminated and zz stays the identity.
    for (int mm = 1; mm <= kl; mm++) {
        int mp = igh - mm;
        for (int i = mp + 1; i <= igh; i++)
            Z1(i, mp) = A1(i, mp - 1);
        int i = intchg[mp - 1];
        if (i == mp)
            continue;
        for (int j = mp; j <= igh; j++) {
            Z1(mp, j) = Z1(i, j);
            Z1(i, j) = 0.0;
        }
        Z1(i, mp) = 1.0;
    }
}

#undef A1

// Complex division (ar + i ai) / (br + i bi), scaled by the size of the divisor to keep the
// squares in range; the divisor must not be 0. Operands arrive by value, so cr and ci may point at
// elements they were computed from, as in hqr2. (4 + 2i) / (1 + i): s is 2, the scaled parts are
// 2, 1, 0.5 and 0.5, and the result is 3 - i.
void EigenDecomposition::mcdiv(double ar, double ai, double br, double bi, double *cr, double *ci) {
    double s = std::fabs(br) + std::fabs(bi);
    double ars = ar / s, ais = ai / s, brs = br / s, bis = bi / s;
    s = brs * brs + bis * bis;
    *cr = (ars * brs + ais * bis) / s;
    *ci = (ais * brs - ars * bis) / s;
}

#define H1(i, j) h[(i)-1][(j)-1]

// Finds all eigenvalues of the Hessenberg matrix h by shifted double QR steps, then the
// eigenvectors by back-substitution. zz enters as the transformation from eltran and leaves with
// the vectors; h is destroyed. A real root has its vector in its own column. A complex pair takes
// two adjacent columns, the real and imaginary parts of the vector for the root with positive
// imaginary part, which comes first.
void EigenDecomposition::hqr2(int n, int low, int high, double **h, double **zz, double *wr, double *wi) {
    const int igh = high;
    int i, j, k, l = 0, m = 0, en, na, enm2, itn, its, mp2;
    double p = 0, q = 0, r = 0, s = 0, t, w, x, y, ra, sa, vi, vr, z = 0, norm, tst1, tst2;

    // Store the roots isolated by balancing and compute the matrix norm.
    norm = 0.0;
    k = 1;
    for (i = 1; i <= n; i++) {
        for (j = k; j <= n; j++)
            norm += std::fabs(H1(i, j));
        // The next row starts at its sub-diagonal element, so the norm leaves out the multipliers
        // that elmhes stored further left.
        k = i;
        if (i < low || i > igh) {
            wr[i - 1] = H1(i, i);
            wi[i - 1] = 0.0;
        }
    }
    en = igh;
    t = 0.0;
    // Iteration budget shared by all eigenvalues, whereas its counts the steps spent on the
    // current one.
    itn = 30 * n;

    // Search for the next eigenvalues.
    while (en >= low) {
        its = 0;
        na = en - 1;
        enm2 = na - 1;
        while (true) {
            // Look for a single small sub-diagonal element.
            for (l = en; l > low; l--) {
                s = std::fabs(H1(l - 1, l - 1)) + std::fabs(H1(l, l));
                // With two zero diagonal neighbours there is no local scale, so the sub-diagonal
                // element is judged against the norm of the matrix.
                if (s == 0.0)
                    s = norm;
                tst1 = s;
                tst2 = tst1 + std::fabs(H1(l, l - 1));
                if (tst2 == tst1)
                    break;
            }
            // Form the shift.
            x = H1(en, en);
            if (l == en)
                break; // one root found
            y = H1(na, na);
            // x, y and w describe the trailing 2 x 2 block: its eigenvalues have sum x + y and
            // product x * y - w. Using both as shifts at once keeps the arithmetic real even when
            // they are a complex pair.
            w = H1(en, na) * H1(na, en);
            if (l == na)
                break; // two roots found
            if (itn == 0) {
                std::cout << std::endl << std::endl << std::endl;
                outError("HALT: PLEASE REPORT ERROR B TO DEVELOPERS\n\n");
            }
            if (its == 10 || its == 20) {
                // Exceptional shift.
                t += x;
                for (i = low; i <= en; i++)
                    H1(i, i) -= x;
                s = std::fabs(H1(en, na)) + std::fabs(H1(na, enm2));
                x = 0.75 * s;
                y = x;
                w = -0.4375 * s * s;
            }
            its++;
            itn--;
            // Look for two consecutive small sub-diagonal elements.
            for (m = enm2; m >= l; m--) {
                z = H1(m, m);
                r = x - z;
                s = y - z;
                p = (r * s - w) / H1(m + 1, m) + H1(m, m + 1);
                q = H1(m + 1, m + 1) - z - r - s;
                r = H1(m + 2, m + 1);
                s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                // Only the direction of (p, q, r) matters for the reflection, so it is scaled to
                // avoid overflow.
                p /= s;
                q /= s;
                r /= s;
                if (m == l)
                    break;
                tst1 = std::fabs(p) * (std::fabs(H1(m - 1, m - 1)) + std::fabs(z) + std::fabs(H1(m + 1, m + 1)));
                tst2 = tst1 + std::fabs(H1(m, m - 1)) * (std::fabs(q) + std::fabs(r));
                if (tst2 == tst1)
                    break;
            }
            mp2 = m + 2;
            for (i = mp2; i <= en; i++) {
                // Clears the places below the sub-diagonal that the step is about to use, among
                // them old elmhes multipliers.
                H1(i, i - 2) = 0.0;
                if (i != mp2)
                    H1(i, i - 3) = 0.0;
            }
            // Double QR step on rows l to en and columns m to en.
            for (k = m; k <= na; k++) {
                // Each reflection spans three rows, but at k == na only two are left, so r is 0
                // and the shorter form is used.
                bool notlast = (k != na);
                if (k != m) {
                    p = H1(k, k - 1);
                    q = H1(k + 1, k - 1);
                    r = notlast ? H1(k + 2, k - 1) : 0.0;
                    x = std::fabs(p) + std::fabs(q) + std::fabs(r);
                    if (x == 0.0)
                        continue;
                    p /= x;
                    q /= x;
                    r /= x;
                }
                // s takes the sign of p, so that p + s below cannot cancel.
                s = sign_of(std::sqrt(p * p + q * q + r * r), p);
                if (k != m)
                    H1(k, k - 1) = -s * x;
                else if (l != m)
                    H1(k, k - 1) = -H1(k, k - 1);
                p += s;
                x = p / s;
                y = q / s;
                z = r / s;
                q /= p;
                r /= p;
                if (!notlast) {
                    // Rows run on to n and columns start at 1, beyond the active block, because
                    // the back-substitution needs the complete triangular form and not just the
                    // eigenvalues.
                    for (j = k; j <= n; j++) {
                        p = H1(k, j) + q * H1(k + 1, j);
                        H1(k, j) -= p * x;
                        H1(k + 1, j) -= p * y;
                    }
                    j = std::min(en, k + 3);
                    for (i = 1; i <= j; i++) {
                        p = x * H1(i, k) + y * H1(i, k + 1);
                        H1(i, k) -= p;
                        H1(i, k + 1) -= p * q;
                    }
                    for (i = low; i <= igh; i++) {
                        p = x * Z1(i, k) + y * Z1(i, k + 1);
                        Z1(i, k) -= p;
                        Z1(i, k + 1) -= p * q;
                    }
                } else {
                    for (j = k; j <= n; j++) {
                        p = H1(k, j) + q * H1(k + 1, j) + r * H1(k + 2, j);
                        H1(k, j) -= p * x;
                        H1(k + 1, j) -= p * y;
                        H1(k + 2, j) -= p * z;
                    }
                    j = std::min(en, k + 3);
                    for (i = 1; i <= j; i++) {
                        p = x * H1(i, k) + y * H1(i, k + 1) + z * H1(i, k + 2);
                        H1(i, k) -= p;
                        H1(i, k + 1) -= p * q;
                        H1(i, k + 2) -= p * r;
                    }
                    for (i = low; i <= igh; i++) {
                        p = x * Z1(i, k) + y * Z1(i, k + 1) + z * Z1(i, k + 2);
                        Z1(i, k) -= p;
                        Z1(i, k + 1) -= p * q;
                        Z1(i, k + 2) -= p * r;
                    }
                }
            }
        }
        if (l == en) {
            // One root found.
            H1(en, en) = x + t;
            wr[en - 1] = H1(en, en);
            wi[en - 1] = 0.0;
            en = na;
            continue;
        }
        // Two roots found.
        p = (y - x) / 2.0;
        // Discriminant of the trailing 2 x 2 block: at or above 0 the roots are real, below 0 they
        // are a conjugate pair.
        q = p * p + w;
        z = std::sqrt(std::fabs(q));
        H1(en, en) = x + t;
        x = H1(en, en);
        H1(na, na) = y + t;
        if (q >= 0.0) {
            // Real pair.
            z = p + sign_of(z, p);
            // z was built without cancellation, and the second root follows from the product of
            // the roots. For the block (2, 1; 1, 2) with t = 0, p is 0, w is 1 and z is 1, giving
            // 3 and 2 - 1 / 1 = 1.
            wr[na - 1] = x + z;
            wr[en - 1] = wr[na - 1];
            if (z != 0.0)
                wr[en - 1] = x - w / z;
            wi[na - 1] = 0.0;
            wi[en - 1] = 0.0;
            x = H1(en, na);
            s = std::fabs(x) + std::fabs(z);
            // p and q become the sine and cosine of a rotation that makes this block triangular;
            // it is applied to the rows, the columns and zz alike.
            p = x / s;
            q = z / s;
            r = std::sqrt(p * p + q * q);
            p /= r;
            q /= r;
            for (j = na; j <= n; j++) {
                z = H1(na, j);
                H1(na, j) = q * z + p * H1(en, j);
                H1(en, j) = q * H1(en, j) - p * z;
            }
            for (i = 1; i <= en; i++) {
                z = H1(i, na);
                H1(i, na) = q * z + p * H1(i, en);
                H1(i, en) = q * H1(i, en) - p * z;
            }
            for (i = low; i <= igh; i++) {
                z = Z1(i, na);
                Z1(i, na) = q * z + p * Z1(i, en);
                Z1(i, en) = q * Z1(i, en) - p * z;
            }
        } else {
            // Complex pair.
            wr[na - 1] = x + p;
            wr[en - 1] = x + p;
            wi[na - 1] = z;
            wi[en - 1] = -z;
        }
        en = enm2;
    }

    // All roots found: back-substitute to find the vectors of the upper triangular form.
    if (norm == 0.0)
        return;
    for (en = n; en >= 1; en--) {
        p = wr[en - 1];
        q = wi[en - 1];
        na = en - 1;
        // A pair is handled once, at its second member, where the imaginary part is negative. For
        // a positive one neither branch runs, since its column was already filled.
        if (q == 0.0) {
            // Real vector.
            m = en;
            H1(en, en) = 1.0;
            for (i = en - 1; i >= 1; i--) {
                w = H1(i, i) - p;
                r = 0.0;
                for (j = m; j <= en; j++)
                    r += H1(i, j) * H1(j, en);
                // Row i is the lower half of a complex pair's 2 x 2 block. Its values are saved
                // and both unknowns are solved together at row i - 1.
                if (wi[i - 1] < 0.0) {
                    z = w;
                    s = r;
                    continue;
                }
                m = i;
                if (wi[i - 1] == 0.0) {
                    t = w;
                    // Equal eigenvalues would mean division by 0, so the divisor becomes a value
                    // just small enough to vanish beside the norm: for a norm of 1 it shrinks by
                    // 0.01 per pass to about 1e-16.
                    if (t == 0.0) {
                        tst1 = norm;
                        t = tst1;
                        do {
                            t = 0.01 * t;
                            tst2 = norm + t;
                        } while (tst2 > tst1);
                    }
                    H1(i, en) = -r / t;
                } else {
                    // Solve the real equations.
                    x = H1(i, i + 1);
                    y = H1(i + 1, i);
                    q = (wr[i - 1] - p) * (wr[i - 1] - p) + wi[i - 1] * wi[i - 1];
                    t = (x * s - z * r) / q;
                    H1(i, en) = t;
                    // Either equation of the block yields this component; the one with the larger
                    // divisor is used.
                    if (std::fabs(x) > std::fabs(z))
                        H1(i + 1, en) = (-r - w * t) / x;
                    else
                        H1(i + 1, en) = (-s - y * t) / z;
                }
                // Overflow control.
                t = std::fabs(H1(i, en));
                if (t != 0.0) {
                    tst1 = t;
                    tst2 = tst1 + 1.0 / tst1;
                    // Holds once t is so large that adding 1 / t no longer changes it: at 1e9 it
                    // does, at 1e7 not yet. Dividing the part found so far by t is harmless, as an
                    // eigenvector may have any length.
                    if (tst2 <= tst1)
                        for (j = i; j <= en; j++)
                            H1(j, en) /= t;
                }
            }
        } else if (q < 0.0) {
            // Complex vector; the last component is chosen imaginary so that the eigenvector
            // matrix is triangular.
            m = na;
            if (std::fabs(H1(en, na)) > std::fabs(H1(na, en))) {
                H1(na, na) = q / H1(en, na);
                H1(na, en) = -(H1(en, en) - p) / H1(en, na);
            } else {
                mcdiv(0.0, -H1(na, en), H1(na, na) - p, q, &H1(na, na), &H1(na, en));
            }
            H1(en, na) = 0.0;
            H1(en, en) = 1.0;
            for (i = na - 1; i >= 1; i--) {
                w = H1(i, i) - p;
                ra = 0.0;
                sa = 0.0;
                for (j = m; j <= en; j++) {
                    ra += H1(i, j) * H1(j, na);
                    sa += H1(i, j) * H1(j, en);
                }
                if (wi[i - 1] < 0.0) {
                    z = w;
                    r = ra;
                    s = sa;
                    continue;
                }
                m = i;
                if (wi[i - 1] == 0.0) {
                    mcdiv(-ra, -sa, w, q, &H1(i, na), &H1(i, en));
                } else {
                    // Solve the complex equations.
                    x = H1(i, i + 1);
                    y = H1(i + 1, i);
                    vr = (wr[i - 1] - p) * (wr[i - 1] - p) + wi[i - 1] * wi[i - 1] - q * q;
                    vi = (wr[i - 1] - p) * 2.0 * q;
                    // A zero divisor is replaced by a tiny value relative to the norm, as in the
                    // real case.
                    if (vr == 0.0 && vi == 0.0) {
                        tst1 = norm * (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) + std::fabs(z));
                        vr = tst1;
                        do {
                            vr = 0.01 * vr;
                            tst2 = tst1 + vr;
                        } while (tst2 > tst1);
                    }
                    mcdiv(x * r - z * ra + q * sa, x * s - z * sa - q * ra, vr, vi, &H1(i, na), &H1(i, en));
                    if (std::fabs(x) > std::fabs(z) + std::fabs(q)) {
                        H1(i + 1, na) = (-ra - w * H1(i, na) + q * H1(i, en)) / x;
                        H1(i + 1, en) = (-sa - w * H1(i, en) - q * H1(i, na)) / x;
                    } else {
                        mcdiv(-r - y * H1(i, na), -s - y * H1(i, en), z, q, &H1(i + 1, na), &H1(i + 1, en));
                    }
                }
                // Overflow control.
                t = std::max(std::fabs(H1(i, na)), std::fabs(H1(i, en)));
                if (t != 0.0) {
                    tst1 = t;
                    tst2 = tst1 + 1.0 / tst1;
                    // Both columns are divided by the same number, since they are the two parts of
                    // one complex vector.
                    if (tst2 <= tst1)
                        for (j = i; j <= en; j++) {
                            H1(j, na) /= t;
                            H1(j, en) /= t;
                        }
                }
            }
        }
    }
    // Vectors of isolated roots.
    for (i = 1; i <= n; i++)
        if (i < low || i > igh)
            for (j = i; j <= n; j++)
                Z1(i, j) = H1(i, j);
    // Multiply by the transformation matrix to give the vectors of the original matrix.
    for (j = n; j >= low; j--) {
        // Column j of the triangular vectors has nothing below row j, so the product needs only
        // columns up to j of zz. Going from right to left, column j can be overwritten, because
        // the columns still to come do not read it.
        m = std::min(j, igh);
        for (i = low; i <= igh; i++) {
            z = 0.0;
            for (k = low; k <= m; k++)
                z += Z1(i, k) * H1(k, j);
            Z1(i, j) = z;
        }
    }
}

#undef H1
#undef Z1

// Inverts inmat into imtrx through an LU decomposition of a private copy, so inmat is left
// unchanged.
void EigenDecomposition::luinverse(double **inmat, double **imtrx, int size) {
    const double TINY = 1.0e-20;
    const int n = size;
    RowMatrix a(n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            a[i][j] = inmat[i][j];
    std::vector<double> vv(n), column(n);
    std::vector<int> index(n);
    // Crout's LU decomposition with implicit row scaling and partial pivoting.
    for (int i = 0; i < n; i++) {
        double big = 0.0;
        for (int j = 0; j < n; j++)
            big = std::max(big, std::fabs(a[i][j]));
        ASSERT(big != 0.0 && "HALT: PLEASE REPORT ERROR C TO DEVELOPERS");
        // Pivots are compared relative to the largest entry of their row, so a row does not win
        // merely because its numbers are large.
        vv[i] = 1.0 / big;
    }
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < j; i++) {
            double sum = a[i][j];
            for (int k = 0; k < i; k++)
                sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        double big = 0.0;
        int imax = j;
        for (int i = j; i < n; i++) {
            double sum = a[i][j];
            for (int k = 0; k < j; k++)
                sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
            double dum = vv[i] * std::fabs(sum);
            if (dum >= big) {
                big = dum;
                imax = i;
            }
        }
        if (j != imax) {
            // Whole rows are swapped, including the multipliers already found, so that L stays
            // consistent with the row order recorded in index.
            for (int k = 0; k < n; k++)
                std::swap(a[imax][k], a[j][k]);
            vv[imax] = vv[j];
        }
        index[j] = imax;
        // An exactly zero pivot is replaced by TINY, so the divisions below do not divide by 0.
        if (a[j][j] == 0.0)
            a[j][j] = TINY;
        if (j != n - 1) {
            double dum = 1.0 / a[j][j];
            for (int i = j + 1; i < n; i++)
                a[i][j] *= dum;
        }
    }
    // Forward and back substitution of every unit vector gives one column of the inverse.
    for (int l = 0; l < n; l++) {
        for (int i = 0; i < n; i++)
            column[i] = (i == l) ? 1.0 : 0.0;
        int first_nonzero = -1;
        for (int i = 0; i < n; i++) {
            int ip = index[i];
            double sum = column[ip];
            column[ip] = column[i];
            // Until the first non-zero entry of the unit vector appears the partial results are 0,
            // so their products are skipped.
            if (first_nonzero >= 0)
                for (int j = first_nonzero; j < i; j++)
                    sum -= a[i][j] * column[j];
            else if (sum != 0.0)
                first_nonzero = i;
            column[i] = sum;
        }
        for (int i = n - 1; i >= 0; i--) {
            double sum = column[i];
            for (int j = i + 1; j < n; j++)
                sum -= a[i][j] * column[j];
            column[i] = sum / a[i][i];
        }
        for (int i = 0; i < n; i++)
            imtrx[i][l] = column[i];
    }
}

// Decomposes a general rate matrix, given flat in row-major order, whose eigenvalues may be
// complex. For a pair, evec holds the real and imaginary parts of one vector in two columns, and
// inv_evec is the inverse of that real matrix. rate_matrix and state_freq are only read.
void EigenDecomposition::eigensystem_nonrev(double *rate_matrix, double *state_freq, double *eval,
                                            double *eval_imag, double *evec, double *inv_evec, int num_state) {
    const int n = num_state;
    // The normalised rate matrix.
    std::vector<double> forg = normalised_copy(state_freq, n);
    RowMatrix a(n), b(n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            a[i][j] = rate_matrix[i * n + j];
    computeRateMatrix(a.get(), forg.data(), n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            b[i][j] = a[i][j];

    // Set vanishing states aside and solve the general eigenproblem.
    std::vector<double> new_forg(n), evalr(n), evali(n);
    std::vector<int> ordr(n);
    int new_num = 0;
    eliminateZero(b.get(), forg.data(), n, a.get(), new_forg.data(), new_num);
    RowMatrix evec_reduced(n), inv_reduced(n);
    elmhes(a.get(), ordr.data(), new_num);
    eltran(a.get(), evec_reduced.get(), ordr.data(), new_num);
    hqr2(new_num, 1, new_num, a.get(), evec_reduced.get(), evalr.data(), evali.data());

    // Complex eigenvalues come in adjacent conjugate pairs.
    for (int i = 0; i < new_num;) {
        if (evali[i] == 0.0) {
            i++;
            continue;
        }
        // A non-zero imaginary part must have a partner directly after it; the step of 2 then
        // passes over both.
        ASSERT(i < new_num - 1 && evali[i + 1] != 0.0);
        i += 2;
    }

    // Invert and expand to all states.
    luinverse(evec_reduced.get(), inv_reduced.get(), new_num);
    std::vector<int> reduced = reduced_indices(forg.data(), n);
    for (int i = 0; i < n; i++) {
        // Removed states get eigenvalue 0, matching their unit vectors. With states 0 and 2 kept
        // out of three, eval[2] is evalr[1].
        eval[i] = reduced[i] < 0 ? 0.0 : evalr[reduced[i]];
        eval_imag[i] = reduced[i] < 0 ? 0.0 : evali[reduced[i]];
    }
    expand_to_all_states(evec_reduced.get(), reduced, evec, n);
    expand_to_all_states(inv_reduced.get(), reduced, inv_evec, n);
}

// Gauss-Jordan inversion in place of the first n columns of an n x m row-major array. Columns from
// n to m - 1 are carried along as right-hand sides and end as the solutions, so m must be at least
// n. space needs n entries, and at least one. On return space[0] is the product of the pivots,
// which equals the determinant up to sign, since row swaps are not counted.
int matinv(double x[], int n, int m, double space[]) {
    if (n < 1) {
        space[0] = 1.0;
        return 0;
    }
    double pivot_product = 1.0;
    for (int i = 0; i < n; i++) {
        // Largest entry of column i at or below the diagonal; the first one wins ties.
        int pivot_row = i;
        double xmax = 0.0;
        for (int j = i; j < n; j++) {
            if (std::fabs(x[j * m + i]) > xmax) {
                xmax = std::fabs(x[j * m + i]);
                pivot_row = j;
            }
        }
        // Remembers the pivot row for the column swaps at the end; space[0] is given its final
        // meaning only after those.
        space[i] = pivot_row;
        if (xmax < 1e-100) {
            std::cout << std::endl << "xmax = " << xmax << " close to zero at " << i + 1 << "!\t" << std::endl;
            ASSERT(0);
        }
        double pivot = x[pivot_row * m + i];
        pivot_product *= pivot;
        if (pivot_row != i) {
            for (int k = 0; k < m; k++)
                std::swap(x[i * m + k], x[pivot_row * m + k]);
        }
        for (int j = 0; j < n; j++) {
            if (j == i)
                continue;
            double t = x[j * m + i] / pivot;
            for (int k = 0; k < m; k++)
                x[j * m + k] -= t * x[i * m + k];
            // The column just cleared is reused for the inverse, so no second matrix is needed.
            // This must follow the row update, which would otherwise read the new value.
            x[j * m + i] = -t;
        }
        for (int k = 0; k < m; k++)
            x[i * m + k] /= pivot;
        x[i * m + i] = 1.0 / pivot;
    }
    // The row interchanges become column interchanges of the inverse, undone last first.
    for (int l = n - 1; l >= 0; l--) {
        int pivot_row = static_cast<int>(space[l]);
        if (pivot_row == l)
            continue;
        // Swapped rows of the input mean swapped columns of its inverse. For rows (0, 1) and (1,
        // 0) the elimination works on the identity, and swapping columns 0 and 1 gives the right
        // inverse. Only the first n columns take part; the solutions are already in order.
        for (int j = 0; j < n; j++)
            std::swap(x[j * m + l], x[j * m + pivot_row]);
    }
    space[0] = pivot_product;
    return 0;
}

// Transition probabilities P(t) = exp(Q t) of a ModelMarkov and their time derivatives: from
// the real eigen decomposition of a reversible model, from the complex (or real-form)
// decomposition or the matrix exponential of a non-reversible one.
#include <cmath>
#include <iostream>
#include <vector>

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>

#include "model/modelmarkov.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

typedef Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> RowMajorMatrix;
typedef Eigen::Map<const RowMajorMatrix> ConstRowMajorMap;
typedef Eigen::Map<RowMajorMatrix> RowMajorMap;

// Above this norm of Q t the matrix exponential squares by hand (see computeTransMatrixNonrev).
const double MAX_EXPONENTIAL_NORM = 1e3;

// Up to this many states the per-call vectors live on the stack.
const int STACK_STATES = 64;

// n doubles on the stack, or on the heap for larger state counts.
class ScratchVector {
public:
    explicit ScratchVector(int n) : data_(n <= STACK_STATES ? stack : (heap.resize(n), heap.data())) {}
    double *get() { return data_; }

private:
    double stack[STACK_STATES];
    std::vector<double> heap;
    double *data_;
};

// Rows first..last of U diag(s_m) V for the COUNT scale vectors s_m into out[m] (n x n each).
// Entry (i, j) is the sum over k of (U[i][k] s_m[k]) V[k][j], added in increasing k from 0.0,
// exactly as the dot product of the scaled row i with column j of V adds it, so the matrices
// are the same to the last bit; but the additions run along the rows of V, all entries of a
// row at once, instead of one dependent chain per entry.
template <int COUNT>
void scaled_products(const double *U, const double *const *scales, const double *V, int n, double *const *out,
                     int first, int last) {
    typedef Eigen::Map<Eigen::ArrayXd> RowMap;
    typedef Eigen::Map<const Eigen::ArrayXd> ConstRowMap;
    for (int i = first; i <= last; i++) {
        for (int m = 0; m < COUNT; m++)
            RowMap(out[m] + i * n, n).setZero();
        for (int k = 0; k < n; k++) {
            const double u = U[i * n + k];
            const ConstRowMap v(V + k * n, n);
            for (int m = 0; m < COUNT; m++)
                RowMap(out[m] + i * n, n) += (u * scales[m][k]) * v;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Dense helpers
// ---------------------------------------------------------------------------------------

void ModelMarkov::calculateExponentOfScalarMultiply(const double *source, int size, double scalar, double *dest) {
    int i = 0;
    for (; i + 1 < size; i += 2) {
        Eigen::Array2d pair(source[i] * scalar, source[i + 1] * scalar);
        pair = pair.exp();
        dest[i] = pair[0];
        dest[i + 1] = pair[1];
    }
    if (i < size)
        dest[i] = std::exp(source[i] * scalar);
}

void ModelMarkov::calculateHadamardProduct(const double *first, const double *second, int size, double *dest) {
    for (int i = 0; i < size; i++)
        dest[i] = first[i] * second[i];
}

double ModelMarkov::dotProduct(const double *first, const double *second, int size) {
    // One running sum in index order: partial sums would change the last digits of every
    // transition probability, and with them the likelihoods.
    double sum = 0.0;
    for (int i = 0; i < size; i++)
        sum += first[i] * second[i];
    return sum;
}

void ModelMarkov::calculateSquareMatrixTranspose(const double *original, int rank, double *transpose) {
    for (int i = 0; i < rank; i++)
        for (int j = 0; j < rank; j++)
            transpose[j * rank + i] = original[i * rank + j];
}

void ModelMarkov::aTimesDiagonalBTimesTransposeOfC(const double *matrixA, const double *rowVectorB,
                                                   const double *matrixCTransposed, int rank, double *dest,
                                                   int row) {
    ScratchVector scratch(rank);
    double *scaled_row = scratch.get();
    int first = row < 0 ? 0 : row, last = row < 0 ? rank - 1 : row;
    for (int i = first; i <= last; i++) {
        calculateHadamardProduct(matrixA + i * rank, rowVectorB, rank, scaled_row);
        for (int j = 0; j < rank; j++)
            dest[i * rank + j] = dotProduct(scaled_row, matrixCTransposed + j * rank, rank);
    }
}

// ---------------------------------------------------------------------------------------
// Transition matrices
// ---------------------------------------------------------------------------------------

void ModelMarkov::computeTransMatrix(double time, double *trans_matrix, int mixture, int selected_row) {
    if (!isReversible()) {
        computeTransMatrixNonrev(time, trans_matrix, mixture);
        return;
    }
    const int n = num_states;
    ScratchVector scratch(n);
    double *evol_eval = scratch.get();
    calculateExponentOfScalarMultiply(eigenvalues, n, time / total_subst_rate, evol_eval);
    if (settings().experimental) {
        const double *scales[1] = {evol_eval};
        double *out[1] = {trans_matrix};
        const int first = selected_row < 0 ? 0 : selected_row, last = selected_row < 0 ? n - 1 : selected_row;
        scaled_products<1>(eigenvectors, scales, inv_eigenvectors, n, out, first, last);
        return;
    }
    ConstRowMajorMap U(eigenvectors, n, n), V(inv_eigenvectors, n, n);
    Eigen::Map<const Eigen::VectorXd> e(evol_eval, n);
    RowMajorMatrix P = U * e.asDiagonal() * V;
    RowMajorMap(trans_matrix, n, n) = P;
}

double ModelMarkov::computeTrans(double time, int state1, int state2) {
    const int n = num_states;
    if (!isReversible()) {
        std::vector<double> trans_matrix(n * n);
        computeTransMatrix(time, trans_matrix.data(), 0, -1);
        return trans_matrix[state1 * n + state2];
    }
    double t = time / total_subst_rate;
    double trans_prob = 0.0;
    for (int k = 0; k < n; k++)
        trans_prob += eigenvectors[state1 * n + k] * inv_eigenvectors[k * n + state2] * std::exp(eigenvalues[k] * t);
    return trans_prob;
}

double ModelMarkov::computeTrans(double time, int state1, int state2, double &derv1, double &derv2) {
    const int n = num_states;
    if (!isReversible()) {
        // Entries of the full matrices (the non-reversible kernels use those directly).
        std::vector<double> trans(n * n), first(n * n), second(n * n);
        computeTransDerv(time, trans.data(), first.data(), second.data(), 0);
        derv1 = first[state1 * n + state2];
        derv2 = second[state1 * n + state2];
        return trans[state1 * n + state2];
    }
    double t = time / total_subst_rate;
    double trans_prob = 0.0;
    derv1 = derv2 = 0.0;
    for (int k = 0; k < n; k++) {
        double term = eigenvectors[state1 * n + k] * inv_eigenvectors[k * n + state2] * std::exp(eigenvalues[k] * t);
        trans_prob += term;
        derv1 += term * eigenvalues[k];
        derv2 += term * eigenvalues[k] * eigenvalues[k];
    }
    return trans_prob;
}

void ModelMarkov::computeTransDerv(double time, double *trans_matrix, double *trans_derv1, double *trans_derv2,
                                   int mixture) {
    const int n = num_states;
    if (!isReversible()) {
        computeTransMatrix(time, trans_matrix, 0, -1);
        ConstRowMajorMap Q(full_rate_matrix, n, n), P(trans_matrix, n, n);
        RowMajorMatrix QP = Q * P;
        RowMajorMap(trans_derv1, n, n) = QP;
        RowMajorMap(trans_derv2, n, n) = Q * QP;
        return;
    }
    ScratchVector e_scratch(n), de_scratch(n), dde_scratch(n);
    double *evol_eval = e_scratch.get(), *evol_derv1 = de_scratch.get(), *evol_derv2 = dde_scratch.get();
    calculateExponentOfScalarMultiply(eigenvalues, n, time / total_subst_rate, evol_eval);
    calculateHadamardProduct(eigenvalues, evol_eval, n, evol_derv1);
    calculateHadamardProduct(eigenvalues, evol_derv1, n, evol_derv2);
    if (settings().experimental) {
        const double *scales[3] = {evol_eval, evol_derv1, evol_derv2};
        double *out[3] = {trans_matrix, trans_derv1, trans_derv2};
        scaled_products<3>(eigenvectors, scales, inv_eigenvectors, n, out, 0, n - 1);
        return;
    }
    ConstRowMajorMap U(eigenvectors, n, n), V(inv_eigenvectors, n, n);
    RowMajorMap(trans_matrix, n, n) = U * Eigen::Map<const Eigen::VectorXd>(evol_eval, n).asDiagonal() * V;
    RowMajorMap(trans_derv1, n, n) = U * Eigen::Map<const Eigen::VectorXd>(evol_derv1, n).asDiagonal() * V;
    RowMajorMap(trans_derv2, n, n) = U * Eigen::Map<const Eigen::VectorXd>(evol_derv2, n).asDiagonal() * V;
}

void ModelMarkov::computeTransMatrixRealForm(double time, double *trans_matrix) {
    const int n = num_states;
    // W = U B(t): a real eigenvalue scales its column; a conjugate pair lambda +- i mu (mu > 0
    // first) turns its two columns by the block [[c, s], [-s, c]], c + i s = exp((lambda + i mu) t).
    // The partner of a pair is the next eigenvalue with an imaginary part: removed states
    // (eigenvalue 0) may sit between the two.
    RowMajorMatrix W(n, n);
    ConstRowMajorMap U(eigenvectors, n, n), V(inv_eigenvectors, n, n);
    std::vector<bool> second_of_pair(n, false);
    for (int k = 0; k < n; k++) {
        if (second_of_pair[k])
            continue;
        if (eigenvalues_imag[k] == 0.0) {
            W.col(k) = U.col(k) * std::exp(eigenvalues[k] * time);
            continue;
        }
        int partner = k + 1;
        while (partner < n && eigenvalues_imag[partner] == 0.0)
            partner++;
        ASSERT(partner < n && eigenvalues_imag[k] > 0.0);
        std::complex<double> e = std::exp(std::complex<double>(eigenvalues[k], eigenvalues_imag[k]) * time);
        W.col(k) = e.real() * U.col(k) - e.imag() * U.col(partner);
        W.col(partner) = e.imag() * U.col(k) + e.real() * U.col(partner);
        second_of_pair[partner] = true;
    }
    RowMajorMap(trans_matrix, n, n) = W * V;
}

void ModelMarkov::computeTransMatrixNonrev(double time, double *trans_matrix, int mixture) {
    const int n = num_states;
    const int method = settings().matrix_exp_technique;
    // Scaling and squaring of Q t. The switch to it for one ill-conditioned length leaves the
    // model as it is: the step tables of several branches are made on several threads at once.
    auto by_exponential = [&]() {
        RowMajorMatrix Qt = ConstRowMajorMap(full_rate_matrix, n, n) * time;
        // On a very long branch the library's own squarings (one per doubling of the norm:
        // 34 for a length of 1e10, over 1000 for 1e300) let the rounding of the row sums grow
        // without bound: there the matrix of a short length is squared here instead, each
        // square brought back to rows of sum 1, which converges to the stationary rows.
        const double norm = Qt.cwiseAbs().rowwise().sum().maxCoeff();
        int squarings = 0;
        if (norm > MAX_EXPONENTIAL_NORM) {
            squarings = static_cast<int>(std::ceil(std::log2(norm / MAX_EXPONENTIAL_NORM)));
            Qt *= std::ldexp(1.0, -squarings);
        }
        RowMajorMatrix P = Qt.exp();
        for (int k = 0; k < squarings; k++) {
            P = (P * P).eval();
            P = P.cwiseMax(0.0);
            P = (P.rowwise().sum().cwiseInverse().asDiagonal() * P).eval();
        }
        if (P.minCoeff() < 0.0)
            outWarning("negative trans_mat");
        Eigen::VectorXd row_sum = P.rowwise().sum();
        double maxcoeff = row_sum.maxCoeff(), mincoeff = row_sum.minCoeff();
        if (!(maxcoeff < 1.001 && mincoeff > 0.999))
            outError("The transition probabilities of the non-reversible model at length " +
                     convertDoubleToString(time) + " could not be computed (row sums " +
                     convertDoubleToString(mincoeff) + " to " + convertDoubleToString(maxcoeff) + ")");
        RowMajorMap(trans_matrix, n, n) = P;
    };
    if (method != 0 && !eigen_unusable) {
        if (method == 2) {
            computeTransMatrixRealForm(time, trans_matrix);
        } else {
            Eigen::Map<const Eigen::MatrixXcd> evec(complex_eigenvectors, n, n);
            Eigen::Map<const Eigen::MatrixXcd> inv_evec(complex_inv_eigenvectors, n, n);
            Eigen::VectorXcd evol(n);
            for (int k = 0; k < n; k++)
                evol(k) = std::exp(complex_eigenvalues[k] * time);
            // Only the real part is wanted: Re(W) Re(V) - Im(W) Im(V) for W = U diag(e), two
            // real products instead of one complex one (half the multiplications).
            const Eigen::MatrixXcd W = evec * evol.asDiagonal();
            const Eigen::MatrixXd w_re = W.real(), w_im = W.imag(), v_re = inv_evec.real(), v_im = inv_evec.imag();
            Eigen::MatrixXd P = w_re * v_re;
            P.noalias() -= w_im * v_im;
            RowMajorMap(trans_matrix, n, n) = P;
        }
        // An ill-conditioned decomposition shows in the row sums: use the matrix exponential.
        Eigen::VectorXd row_sum = ConstRowMajorMap(trans_matrix, n, n).rowwise().sum();
        double min_sum = row_sum.minCoeff(), max_sum = row_sum.maxCoeff();
        if (max_sum > 1.0001 || min_sum < 0.9999) {
            if (verbose_mode >= VB_MED)
                std::cout << "INFO: Switch to scaling-squaring due to unstable eigen-decomposition rowsum: " << min_sum
                          << " to " << max_sum << std::endl;
            by_exponential();
        }
        return;
    }
    by_exponential();
}

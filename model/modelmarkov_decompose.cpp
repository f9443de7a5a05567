// Eigen decomposition of the rate matrix of a ModelMarkov: the reversible model through the
// Eigen library's self-adjoint solver (default) or the program's own symmetric solver, and
// the non-reversible model through the library's general solver or the program's own.
#include <algorithm>
#include <cmath>
#include <complex>
#include <iostream>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "model/modelmarkov.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Position of each state among the kept states (frequency above ZERO_FREQ), -1 if removed.
std::vector<int> kept_state_indices(const double *freq, int n, int &num_kept) {
    std::vector<int> reduced(n, -1);
    num_kept = 0;
    for (int i = 0; i < n; i++)
        if (freq[i] > ZERO_FREQ)
            reduced[i] = num_kept++;
    return reduced;
}

// The eigenvalues within rounding of 0 (relative to the largest) made exactly 0. They are the
// stationary terms, whose exponential is 1 at any length; left at their rounding error e,
// exp(e t) turns into 0 or infinity on a very long branch (1e10, 1e300) instead of giving the
// stationary distribution there.
const double STATIONARY_EIGENVALUE_TOLERANCE = 1e-10;

void zero_stationary_eigenvalues(double *values, double *imaginary, int n) {
    double largest = 0.0;
    for (int i = 0; i < n; i++)
        largest = std::max(largest, std::hypot(values[i], imaginary ? imaginary[i] : 0.0));
    for (int i = 0; i < n; i++)
        if (std::hypot(values[i], imaginary ? imaginary[i] : 0.0) <= STATIONARY_EIGENVALUE_TOLERANCE * largest) {
            values[i] = 0.0;
            if (imaginary)
                imaginary[i] = 0.0;
        }
}

void zero_stationary_eigenvalues(std::complex<double> *values, int n) {
    double largest = 0.0;
    for (int i = 0; i < n; i++)
        largest = std::max(largest, std::abs(values[i]));
    for (int i = 0; i < n; i++)
        if (std::abs(values[i]) <= STATIONARY_EIGENVALUE_TOLERANCE * largest)
            values[i] = 0.0;
}

} // namespace

void ModelMarkov::decomposeRateMatrix() {
    // Non-reversible models have their own decomposition.
    if (!reversible_flag) {
        decomposeRateMatrixNonrev();
        return;
    }
    const int n = num_states;

    // A one-state model (no rate entry).
    if (num_params == -1) {
        eigenvalues[0] = 0.0;
        eigenvectors[0] = 1.0;
        inv_eigenvectors[0] = state_freq[0];
        inv_eigenvectors_transposed[0] = state_freq[0];
        writeInfo(std::cout);
        return;
    }

    // Anything but the library setting uses the program's own solver.
    if (settings().matrix_exp_technique != 1) {
        decomposeRateMatrixRev();
        return;
    }

    // 4.1-4.2 The rate matrix over the kept states, with the frequencies of
    // decompositionFrequencies (scaled to sum 1 only when they are off by more than rounding).
    int k = 0;
    std::vector<int> reduced = kept_state_indices(state_freq, n, k);
    std::vector<double> freq = decompositionFrequencies();
    Eigen::VectorXd pi(k), pi_sqrt(k);
    for (int i = 0; i < n; i++)
        if (reduced[i] >= 0) {
            pi(reduced[i]) = freq[i];
            pi_sqrt(reduced[i]) = std::sqrt(freq[i]);
        }
    Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(k, k);
    if (symmetric_rates) {
        int pair = 0;
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++, pair++)
                if (reduced[i] >= 0 && reduced[j] >= 0)
                    Q(reduced[i], reduced[j]) = Q(reduced[j], reduced[i]) = rates[pair];
    } else {
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                if (reduced[i] >= 0 && reduced[j] >= 0)
                    Q(reduced[i], reduced[j]) = rates[i * n + j];
    }

    // 4.3-4.5 Frequencies, zero row sums, normalisation.
    if (!freqs_in_rates)
        Q = Q * pi.asDiagonal();
    Eigen::VectorXd row_sum = Q.rowwise().sum();
    Q.diagonal() -= row_sum;
    if (normalize_rates) {
        double total = row_sum.dot(pi);
        if (total != 0.0)
            Q *= total_subst_rate / total;
        else if (k > 1)
            outError("Empty Q matrix");
    }

    // 4.6-4.7 The symmetric form and its check.
    Eigen::MatrixXd S = pi_sqrt.asDiagonal() * Q * pi_sqrt.cwiseInverse().asDiagonal();
    if (verbose_mode >= VB_DEBUG)
        std::cout << "Symmetric rate matrix:" << std::endl << S << std::endl;
    double asymmetry = k > 0 ? (S - S.transpose()).cwiseAbs().maxCoeff() : 0.0;
    if (asymmetry >= 0.01) {
        std::cout << "Q: " << std::endl << S << std::endl;
        std::cout << "pi: " << pi << std::endl;
        writeInfo(std::cout);
    }
    if (asymmetry > 0.1) {
        decomposeRateMatrixRev();
        return;
    }

    // 4.8 Solve; a failure or a positive eigenvalue goes to the program's own solver.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(S);
    if (solver.info() != Eigen::Success || (k > 0 && solver.eigenvalues().maxCoeff() > 1e-4)) {
        decomposeRateMatrixRev();
        return;
    }
    const Eigen::VectorXd &W = solver.eigenvalues();
    const Eigen::MatrixXd &V = solver.eigenvectors();

    // 4.9-4.10 U = D^-1/2 V and U^-1 = V^T D^1/2, expanded to all states.
    for (int i = 0; i < n; i++) {
        int ri = reduced[i];
        double value = ri < 0 ? 0.0 : W(ri);
        if (std::isnan(value) && (k < n || i == 0))
            value = 0.0;
        eigenvalues[i] = value;
        for (int j = 0; j < n; j++) {
            int rj = reduced[j];
            if (ri < 0 || rj < 0) {
                eigenvectors[i * n + j] = inv_eigenvectors[i * n + j] = (i == j && ri < 0) ? 1.0 : 0.0;
            } else {
                eigenvectors[i * n + j] = V(ri, rj) / pi_sqrt(ri);
                inv_eigenvectors[i * n + j] = V(rj, ri) * pi_sqrt(rj);
            }
        }
    }
    if (verbose_mode >= VB_DEBUG && k == n) {
        std::cout << "eval: ";
        for (int i = 0; i < n; i++)
            std::cout << eigenvalues[i] << " ";
        std::cout << std::endl;
    }

    zero_stationary_eigenvalues(eigenvalues, nullptr, n);
    // 4.11
    calculateSquareMatrixTranspose(inv_eigenvectors, n, inv_eigenvectors_transposed);
}

std::vector<double> ModelMarkov::decompositionFrequencies() const {
    const int n = num_states;
    std::vector<double> freq(state_freq, state_freq + n);
    double sum = 0.0;
    for (int i = 0; i < n; i++)
        sum += freq[i];
    // Estimated frequencies drift away from sum 1 while they are optimised (the last one is
    // not a variable). Taken as they are, Q would be normalised against them and its expected
    // rate would follow their sum, tying a rate to the frequencies and pulling the estimates
    // away from the maximum likelihood. Frequencies that sum to 1 up to rounding are used
    // unchanged, so that Q keeps its last digits.
    if (std::fabs(sum - 1.0) > FREQ_SUM_ROUNDING)
        for (int i = 0; i < n; i++)
            freq[i] /= sum;
    return freq;
}

void ModelMarkov::decomposeRateMatrixRev() {
    const int n = num_states;
    std::vector<double> values(n * n, 0.0);
    std::vector<double *> rate_rows(n);
    for (int i = 0; i < n; i++)
        rate_rows[i] = values.data() + i * n;
    if (symmetric_rates) {
        int pair = 0;
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++, pair++) {
                bool vanishing = state_freq[i] <= ZERO_FREQ || state_freq[j] <= ZERO_FREQ;
                rate_rows[i][j] = rate_rows[j][i] = vanishing ? 0.0 : rates[pair];
            }
    } else {
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++)
                rate_rows[i][j] = rates[i * n + j];
            rate_rows[i][i] = 0.0;
        }
    }
    eigensystem_sym(rate_rows.data(), state_freq, eigenvalues, eigenvectors, inv_eigenvectors, n);
    zero_stationary_eigenvalues(eigenvalues, nullptr, n);
    calculateSquareMatrixTranspose(inv_eigenvectors, n, inv_eigenvectors_transposed);
}

void ModelMarkov::decomposeRateMatrixNonrev() {
    const int n = num_states;
    Params &params = settings();

    // Q from the rates; the frequencies become its stationary distribution unless the
    // user gave them (and does not ask to optimise from them).
    bool stationary_freq = !(freq_type == FREQ_USER_DEFINED && !params.optimize_from_given_params);
    int k = 0;
    for (int i = 0; i < n; i++) {
        double row_sum = 0.0;
        for (int j = 0; j < n; j++)
            if (j != i) {
                full_rate_matrix[i * n + j] = rates[k++];
                row_sum += full_rate_matrix[i * n + j];
            }
        full_rate_matrix[i * n + i] = -row_sum;
    }
    if (stationary_freq && n > 0)
        computeStateFreqFromQMatrix(full_rate_matrix, state_freq, n);

    // Normalise to the expected rate total_subst_rate, whatever normalize_rates says.
    double total = 0.0;
    for (int i = 0; i < n; i++)
        total -= full_rate_matrix[i * n + i] * state_freq[i];
    if (n <= 0 || total == 0.0)
        throw std::string("Empty Q matrix");
    double scale = total_subst_rate / total;
    for (int i = 0; i < n * n; i++)
        full_rate_matrix[i] *= scale;

    // The program's own solver, in real form, into the real eigen arrays (a model built
    // non-reversible has not needed them before).
    if (params.matrix_exp_technique == 2) {
        allocateRealEigenArrays();
        eigensystem_nonrev(full_rate_matrix, state_freq, eigenvalues, eigenvalues_imag, eigenvectors,
                           inv_eigenvectors, n);
        zero_stationary_eigenvalues(eigenvalues, eigenvalues_imag, n);
        calculateSquareMatrixTranspose(inv_eigenvectors, n, inv_eigenvectors_transposed);
        return;
    }

    // The library's general solver over the kept states.
    eigen_unusable = false;
    int num_kept = 0;
    std::vector<int> reduced = kept_state_indices(state_freq, n, num_kept);
    Eigen::MatrixXd Q(num_kept, num_kept);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            if (reduced[i] >= 0 && reduced[j] >= 0)
                Q(reduced[i], reduced[j]) = full_rate_matrix[i * n + j];
    Eigen::EigenSolver<Eigen::MatrixXd> eigensolver(Q, true);
    ASSERT(eigensolver.info() == Eigen::Success);
    Eigen::VectorXcd eval = eigensolver.eigenvalues();
    Eigen::MatrixXcd evec = eigensolver.eigenvectors();

    // Eigenvalues and eigenvectors expanded to all states (column-major).
    auto expand = [&](const Eigen::MatrixXcd &reduced_mat, std::complex<double> *out) {
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                if (reduced[i] < 0 || reduced[j] < 0)
                    out[j * n + i] = (i == j && reduced[i] < 0) ? 1.0 : 0.0;
                else
                    out[j * n + i] = reduced_mat(reduced[i], reduced[j]);
            }
    };
    for (int i = 0; i < n; i++)
        complex_eigenvalues[i] = reduced[i] < 0 ? std::complex<double>(0.0) : eval(reduced[i]);
    zero_stationary_eigenvalues(complex_eigenvalues, n);
    expand(evec, complex_eigenvectors);

    // The inverse, when the eigenvectors are independent.
    Eigen::FullPivLU<Eigen::MatrixXcd> lu(evec);
    if (!lu.isInvertible()) {
        eigen_unusable = true;
        outWarning("evec not invertible");
        return;
    }
    expand(lu.inverse(), complex_inv_eigenvectors);
}

int computeStateFreqFromQMatrix(double Q[], double *freq, int n) {
    Eigen::MatrixXd A(n + 1, n);
    A.row(0).setOnes();
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            A(i + 1, j) = Q[j * n + i];
    Eigen::VectorXd b = Eigen::VectorXd::Zero(n + 1);
    b(0) = 1.0;
    Eigen::VectorXd x = A.colPivHouseholderQr().solve(b);
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        freq[i] = x(i);
        sum += x(i);
    }
    ASSERT(fabs(sum-1.0) < 1e-4);
    return 0;
}

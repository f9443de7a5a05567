// The out-of-line parts of the tests' independent simulator: its eigen decomposition and the
// Gamma categories, compiled once instead of in every test that includes the header.
#include "tests/tools/simulated_alignment.h"

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
#include <cmath>

namespace simulated {

// Turns exchangeabilities and frequencies into an eigen decomposition, from which transition()
// computes probabilities for any time without rebuilding the matrix. build() must therefore run
// first. The Gamma category means are computed separately and share no state with the model.
void ReversibleModel::build(const std::vector<double> &exch_lower, const std::vector<double> &pi) {
    n = (int)pi.size();
    freqs = pi;
    Eigen::MatrixXd q = Eigen::MatrixXd::Zero(n, n);
    size_t k = 0;
    for (int r = 1; r < n; ++r)
        for (int c = 0; c < r; ++c) {
            q(r, c) = exch_lower[k] * pi[c];
            q(c, r) = exch_lower[k] * pi[r];
            ++k;
        }
    double total = 0.0;
    for (int r = 0; r < n; ++r) {
        // The diagonal is still zero here, so this is the total rate of leaving r.
        double sum = q.row(r).sum();
        q(r, r) = -sum;
        total += pi[r] * sum;
    }
    // With four equal frequencies and unit exchangeabilities, total is 0.75 and each off-diagonal
    // rate becomes 1/3.
    q /= total;
    Eigen::MatrixXd sym(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            sym(r, c) = std::sqrt(pi[r]) * q(r, c) / std::sqrt(pi[c]);
    // The scaling by square roots makes the matrix symmetric, as this solver requires; frequencies
    // must be positive.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(sym);
    eigenvectors = solver.eigenvectors();
    eigenvalues = solver.eigenvalues();
}

std::vector<double> ReversibleModel::transition(double t) const {
    Eigen::VectorXd e = (eigenvalues * t).array().exp();
    Eigen::MatrixXd s = eigenvectors * e.asDiagonal() * eigenvectors.transpose();
    std::vector<double> p(n * n);
    for (int r = 0; r < n; ++r) {
        double sum = 0.0;
        for (int c = 0; c < n; ++c) {
            // Undoes that scaling and clips negative rounding errors; the row is then
            // renormalised.
            double v = std::max(0.0, s(r, c) * std::sqrt(freqs[c]) / std::sqrt(freqs[r]));
            p[r * n + c] = v;
            sum += v;
        }
        for (int c = 0; c < n; ++c)
            p[r * n + c] /= sum;
    }
    return p;
}

std::vector<double> gammaCategoryMeans(double shape, int ncat) {
    std::vector<double> rates(ncat);
    double prev = 0.0;
    for (int k = 0; k < ncat; ++k) {
        // Share of the mean lying below the category's upper quantile; the last quantile is
        // infinite, hence 1 directly.
        double upper = (k == ncat - 1) ? 1.0 : boost::math::gamma_p(shape + 1.0, boost::math::gamma_p_inv(shape, (k + 1.0) / ncat));
        // Each category has probability 1/ncat; the differences telescope, so the rates average 1.
        rates[k] = (upper - prev) * ncat;
        prev = upper;
    }
    return rates;
}

} // namespace simulated

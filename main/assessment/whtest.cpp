// The WH test of model homogeneity. For every pair of sequences the divergence matrix gives a
// rate matrix and a distance; Delta measures how far the pairwise matrices spread. Sequences
// simulated on the neighbour-joining tree of the distances under the averaged matrix give the
// null distribution of Delta, and the p-value is the share of simulations reaching the data's.
#include "main/assessment/whtest.h"

#include <omp.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/rateheterogeneity.h"
#include "tree/search/morvanetree.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

// ------------------------------------------------------------------ random generator

namespace {

// One generator state serves every draw here, so a run's random numbers depend on the seed and on
// the exact order and number of calls. An added or dropped draw shifts all later simulations.
struct KissState {
    uint32_t x = 0, y = 0, z = 0, w = 0, carry = 0, k = 0, m = 0;
} kiss;

} // namespace

// Only x takes the seed; the other words start from constants plus the current carry. The value
// for y must not be zero, because the shift and xor steps of single_kiss would then keep it at
// zero for good.
void start_kiss(uint32_t seed) {
    kiss.x = 69069u * seed + 1u;
    kiss.y = 26528864u;
    kiss.z = 34535u;
    kiss.w = kiss.carry + 69082u;
    kiss.k = (kiss.carry >> 2) + 4319u;
    kiss.carry = kiss.k >> 30;
}

// Sums three generators modulo 2^32: a linear congruential one (x), a shift-register one (y) and a
// lagged add-with-carry one (z, w, carry). The old z, w and carry are copied first, since z is
// overwritten before the new w and carry are worked out from them.
uint32_t single_kiss() {
    const uint32_t old_z = kiss.z, old_w = kiss.w, old_carry = kiss.carry;
    kiss.z = old_w;
    kiss.x = 69069u * kiss.x + 1u;
    kiss.y ^= kiss.y << 13;
    kiss.y ^= kiss.y >> 17;
    kiss.y ^= kiss.y << 5;
    // The terms are shifted down before they are added, so k fits in 32 bits and its top bits can
    // supply the next carry.
    kiss.k = (old_z >> 2) + (old_w >> 3) + (old_carry >> 2);
    kiss.w = old_z + old_carry + 2u * old_w;
    kiss.carry = kiss.k >> 30;
    return kiss.x + kiss.y + old_w;
}

// The half step keeps the result strictly between 0 and 1: the smallest draw gives 0.5 / 2^32,
// about 1.2e-10, and the largest stays as far below 1. Callers rely on this when they take
// logarithms or keep doubling a draw.
double dkiss() { return (static_cast<double>(single_kiss()) + 0.5) * (1.0 / 4294967296.0); }

double sexp() {
    // q_k = sum over i = 1..k of (ln 2)^i / i!, rising to 1
    static double q[17];
    static bool ready = false;
    if (!ready) {
        double term = 1.0, sum = 0.0;
        for (int i = 1; i <= 16; i++) {
            term *= M_LN2 / i;
            sum += term;
            q[i] = sum;
        }
        ready = true;
    }
    double result = 0.0;
    double u = 2.0 * dkiss();
    // Ends because dkiss is never zero; even the smallest draw passes 1 after some thirty
    // doublings.
    while (u <= 1.0) {
        result += M_LN2;
        u *= 2.0;
    }
    u -= 1.0;
    if (u <= M_LN2)
        return result + u;
    // For a remainder above ln 2 the rest is ln 2 times the minimum of k uniforms, where k is the
    // first index from 2 up with u <= q[k]. The bound of 16 keeps k inside the table when u is so
    // near 1 that rounding would let it pass the last entry.
    double smallest = dkiss();
    int k = 1;
    do {
        smallest = std::min(smallest, dkiss());
        k++;
    } while (u > q[k] && k < 16);
    return result + smallest * M_LN2;
}

// The polar method: a point drawn uniformly in the unit circle yields two independent normal
// deviates. One is returned and the other kept for the next call, so every second call uses no
// random numbers.
double stat_normal() {
    static bool has_spare = false;
    static double spare = 0.0;
    if (has_spare) {
        has_spare = false;
        return spare;
    }
    double g, h, s;
    // Points outside the circle are rejected, as is the centre, where log(s) / s is undefined.
    do {
        g = 2.0 * dkiss() - 1.0;
        h = 2.0 * dkiss() - 1.0;
        s = g * g + h * h;
    } while (s >= 1.0 || s <= 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    spare = g * f;
    has_spare = true;
    return h * f;
}

// A gamma deviate with shape a and scale b, so its mean is a * b. The simulation passes b = 1 / a
// to get site rates with mean 1. Both branches are rejection loops, so the number of draws used
// varies from call to call.
double rgamma(double a, double b) {
    if (a < 1.0) {
        // Ahrens and Dieter's rejection method for shapes below one
        const double c = 1.0 + a / M_E;
        for (;;) {
            // p picks the part of the envelope: p >= 1 proposes an x of at least 1 from the
            // exponential tail, and smaller p proposes an x below 1 from the power part. For a =
            // 0.5, c is about 1.18, so roughly 85 percent of proposals fall below 1.
            const double p = c * dkiss();
            if (p >= 1.0) {
                const double x = -std::log((c - p) / a);
                if (sexp() >= (1.0 - a) * std::log(x))
                    return b * x;
            } else {
                const double x = std::pow(p, 1.0 / a);
                if (x <= sexp())
                    return b * x;
            }
        }
    }
    // shapes of one and more: squeeze method on a transformed normal deviate
    const double d = a - 1.0 / 3.0, c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
        double x, v;
        // v must be positive, because it is cubed into the scale of the result and its logarithm
        // is taken in the acceptance test.
        do {
            x = stat_normal();
            v = 1.0 + c * x;
        } while (v <= 0.0);
        v = v * v * v;
        const double u = dkiss();
        // The first comparison accepts most proposals with a polynomial alone; the logarithms are
        // evaluated only when it fails.
        if (u < 1.0 - 0.0331 * x * x * x * x || std::log(u) < 0.5 * x * x + d * (1.0 - v + std::log(v)))
            return b * d * v;
    }
}

// ------------------------------------------------------------------ pairwise estimation

namespace {

using Matrix4 = Eigen::Matrix4d;

// The symmetrised joint frequencies of two sequences at sites where both hold A, C, G or T,
// and the pair's base frequencies; false when no such site exists.
bool divergence_matrix(const std::vector<int> &a, const std::vector<int> &b, Matrix4 &F, Eigen::Vector4d &pi) {
    // integer counts of each ordered pair of codes (4 stands for anything else): the counting
    // is the inner loop of every simulation
    int counts[25] = {0};
    // Codes must lie in 0..4, since each pair indexes the 25 cells directly, and b must be at
    // least as long as a.
    const int *x = a.data(), *y = b.data();
    for (size_t s = 0; s < a.size(); s++)
        counts[x[s] * 5 + y[s]]++;
    // Adding the transpose makes F symmetric and counts each usable site twice, which the division
    // by the total cancels. Two sites, A/A and A/C, give F(A,A) = 2 and F(A,C) = F(C,A) = 1; over
    // the total of 4 that is 0.5, 0.25 and 0.25, with pi = 0.75 for A and 0.25 for C.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            F(i, j) = static_cast<double>(counts[i * 5 + j] + counts[j * 5 + i]);
    const double total = F.sum();
    if (total <= 0.0)
        return false;
    F /= total;
    pi = F.rowwise().sum();
    return true;
}

// The eigenvectors of the symmetrised matrix on the kept states, turned into the right (U) and
// left (V) eigenvectors of P.
template <typename Solver>
void spread_eigenvectors(const Solver &solver, const std::vector<int> &kept, const Eigen::Vector4d &pi,
                         Eigen::Vector4d &evals, Matrix4 &U, Matrix4 &V) {
    const int m = static_cast<int>(kept.size());
    // States that are not kept retain identity vectors and eigenvalue 0. That zero later makes
    // whPairRateMatrix turn the pair down, so a pair lacking one of the four bases yields no rate
    // matrix.
    U = Matrix4::Identity();
    V = Matrix4::Identity();
    evals.setZero();
    for (int k = 0; k < m; k++) {
        evals[kept[k]] = solver.eigenvalues()[k];
        for (int i = 0; i < m; i++) {
            // With W the orthonormal eigenvectors of S, this sets U = diag(pi)^-1/2 W and V = W^T
            // diag(pi)^1/2, so V is the inverse of U without any matrix inversion.
            U(kept[i], kept[k]) = solver.eigenvectors()(i, k) / std::sqrt(pi[kept[i]]);
            V(kept[k], kept[i]) = solver.eigenvectors()(i, k) * std::sqrt(pi[kept[i]]);
        }
    }
}

// P = diag(pi)^-1 F for a symmetric F: eigenvalues, right eigenvectors U and left ones V;
// false when the decomposition does not satisfy its equations.
bool eigen_sym(const Matrix4 &F, const Eigen::Vector4d &pi, Eigen::Vector4d &evals, Matrix4 &U, Matrix4 &V) {
    // P itself is not symmetric, but S = diag(pi)^-1/2 F diag(pi)^-1/2 is, and it has the same
    // eigenvalues. Solving S therefore gives real eigenvalues and allows the symmetric solver.
    // States with a frequency of 1e-6 or less are left out, since the scaling divides by the root
    // of pi.
    std::vector<int> kept;
    kept.reserve(4);
    for (int i = 0; i < 4; i++)
        if (pi[i] > 1e-6)
            kept.push_back(i);
    const int m = static_cast<int>(kept.size());
    if (m == 4) {
        // all four states present (nearly always): a fixed-size solver, no allocation
        Matrix4 S;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                S(i, j) = F(i, j) / std::sqrt(pi[i] * pi[j]);
        spread_eigenvectors(Eigen::SelfAdjointEigenSolver<Matrix4>(S), kept, pi, evals, U, V);
    } else {
        Eigen::MatrixXd S(m, m);
        for (int i = 0; i < m; i++)
            for (int j = 0; j < m; j++)
                S(i, j) = F(kept[i], kept[j]) / std::sqrt(pi[kept[i]] * pi[kept[j]]);
        spread_eigenvectors(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(S), kept, pi, evals, U, V);
    }
    Matrix4 P = Matrix4::Zero();
    for (int i : kept)
        for (int j : kept)
            P(i, j) = F(i, j) / pi[i];
    // the decomposition must reproduce P on the kept states and V must invert U
    bool good = true;
    const Matrix4 residual = P * U - U * evals.asDiagonal();
    const Matrix4 identity_gap = U * V - Matrix4::Identity();
    // The running sum down each column is tested after every term, so positive and negative errors
    // cannot cancel unseen. A NaN fails the comparison too and makes the result false.
    for (int k : kept) {
        double sum = 0.0;
        for (int i : kept) {
            sum += residual(i, k);
            good = good && std::fabs(sum) <= 1e-5;
        }
        sum = 0.0;
        for (int i : kept) {
            sum += identity_gap(i, k);
            good = good && std::fabs(sum) <= 1e-5;
        }
    }
    return good;
}

} // namespace

// Estimates one pair's rate matrix, scaled to one substitution per site, and its distance. On
// failure q stays all zero, which is how the other functions recognise an unusable pair, and
// distance is 100 or, for an estimate beyond 100, that estimate.
bool whPairRateMatrix(const std::vector<int> &a, const std::vector<int> &b, double alpha, double q[16],
                      double &distance) {
    distance = 100.0;
    std::fill(q, q + 16, 0.0);
    Matrix4 F, U, V;
    Eigen::Vector4d pi, evals;
    if (!divergence_matrix(a, b, F, pi))
        return false;
    if (!eigen_sym(F, pi, evals, U, V)) {
        std::cerr << "\ncomplex roots in Eigen\n";
        return false;
    }
    // The logarithm and the negative power below need eigenvalues clearly above zero. The largest
    // eigenvalue of a transition matrix is 1, so the upper bound only leaves room for rounding.
    // Written as a negation, the test also turns down NaN.
    for (int k = 0; k < 4; k++)
        if (!(evals[k] > 1e-4 && evals[k] <= 1.01))
            return false;
    Eigen::Vector4d L;
    // Inverts the relation between the eigenvalues of P and those of Q t. Equal rates give
    // log(lambda); gamma rates of mean 1 give alpha (1 - lambda^(-1/alpha)). For lambda = 0.5 the
    // first is -0.693, while alpha = 1 gives 1 - 2 = -1, a longer distance from the same data.
    // Shapes above 10 are treated as equal rates.
    for (int k = 0; k < 4; k++)
        L[k] = alpha > 10.0 ? std::log(evals[k]) : alpha * (1.0 - std::pow(evals[k], -1.0 / alpha));
    const Matrix4 Qt = U * L.asDiagonal() * V;
    // The expected number of substitutions per site: the rate of leaving each state weighted by
    // its frequency.
    double t = -(pi[0] * Qt(0, 0) + pi[1] * Qt(1, 1) + pi[2] * Qt(2, 2) + pi[3] * Qt(3, 3));
    // Nearly identical sequences give a t around zero; the floor of 1e-5 in size keeps the
    // division below finite.
    if (std::fabs(t) < 1e-5) {
        t = t < 0.0 ? -1e-5 : 1e-5;
    } else if (t > 100.0) {
        distance = t;
        return false;
    }
    distance = t;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            q[4 * i + j] = Qt(i, j) / t;
    return true;
}

// Treats the 12 off-diagonal rates of each usable pair as a point and sums log(1 + l) over the
// eigenvalues l of the points' covariance matrix. The diagonal is left out because it follows from
// the other entries. Identical matrices give exactly 1, and a single nonzero eigenvalue of 1 would
// give 1 + ln 2 = 1.693. A return of 0.0 means that no value could be computed.
double whComputeDelta(const std::vector<double> &q_matrices, int &valid) {
    static const int kOffDiagonal[12] = {1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14};
    const size_t pairs = q_matrices.size() / 16;
    Eigen::Matrix<double, 12, 12> sum_xx = Eigen::Matrix<double, 12, 12>::Zero();
    Eigen::Matrix<double, 12, 1> sum_x = Eigen::Matrix<double, 12, 1>::Zero();
    valid = 0;
    for (size_t p = 0; p < pairs; p++) {
        const double *q = &q_matrices[16 * p];
        // Skips the all-zero matrices left by pairs whose estimation failed.
        if (q[kOffDiagonal[0]] == 0.0)
            continue;
        Eigen::Matrix<double, 12, 1> x;
        for (int i = 0; i < 12; i++)
            x[i] = q[kOffDiagonal[i]];
        sum_xx += x * x.transpose();
        sum_x += x;
        valid++;
    }
    // The covariance divides by valid - 1, so at least two pairs are needed.
    if (valid < 2)
        return 0.0;
    const Eigen::Matrix<double, 12, 1> mean = sum_x / valid;
    const Eigen::Matrix<double, 12, 12> spread = (sum_xx - valid * mean * mean.transpose()) / (valid - 1);
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 12, 12>> solver(spread, Eigen::EigenvaluesOnly);
    const auto &l = solver.eigenvalues();
    // A covariance matrix has no negative eigenvalues, so anything down to -0.1 is put down to
    // rounding. The bound also keeps the argument of the logarithm below positive.
    if (l.maxCoeff() > 100000.0 || l.minCoeff() < -0.1) {
        std::cerr << "\nnumerical problems in eigenvalues of WeissMatrix\n";
        return 0.0;
    }
    double delta = 1.0;
    for (int k = 0; k < 12; k++)
        delta += std::log(1.0 + l[k]);
    return delta;
}

// ------------------------------------------------------------------ the core

namespace {

// The number of a node is also its index in baum and its row in seqData. length belongs to the
// branch leading up to the parent and stays 0 at the root.
struct WHTreeNode {
    int first = -1, second = -1, parent = -1; // node numbers; -1 for none
    double length = 0.0;
    int number = 0;
    std::string name;
};

// State of the one test in progress, filled by the WHT_ setters and then used by every step of
// WHTest_run. Only one test can run at a time.
struct WHCore {
    int taxa = 0, nr_basen = 0;
    // Rows 0..n-1 are the sequences, first the input and then the simulated ones; rows n..2n-2
    // hold the simulated states at the inner nodes.
    std::vector<std::vector<int>> seqData; // 2n-1 rows
    std::vector<std::string> names;
    std::vector<double> distance;          // n x n
    // One row-major 4 x 4 matrix per pair i < j, in the order of pair_index; an all-zero matrix
    // marks a pair without an estimate.
    std::vector<double> q_matrizen;        // n(n-1)/2 x 16
    // Cumulative base frequencies, not the frequencies themselves, so that a root state can be
    // drawn by comparing one uniform number with them in turn.
    double statPi[4] = {0, 0, 0, 0};
    Eigen::Matrix4d U_q_hat, V_q_hat;
    Eigen::Vector4d q_hat_eigen;
    // beta is the scale of the gamma distribution and is set to 1 / alpha at the start of a run,
    // giving site rates a mean of 1.
    double alpha = 100.0, beta = 0.01;
    std::vector<double> alpha_rate;
    int simulation = 1000, current_sim = 0, check_times = 10;
    // A run stops once the p-value exceeds this. At 1.0 that cannot happen, so all simulations are
    // done.
    double p_value_cutoff = 1.0;
    int random_seed = -1;
    double delta_data = 0.0, p_wert = 0.0, delta_quantile = 0.0;
    std::vector<double> delta_sim;
    std::vector<int> valid_sim;
    std::vector<WHTreeNode> baum;
    std::string prefix, ausgabe_report, ausgabe_sim_result, ausgabe_dist, ausgabe_nj_tree;
    std::ostringstream report; // ".whtest", written once complete
} core;

// Position of pair i < j when the upper triangle is stored row by row. With 4 taxa, (0,3) is at 2,
// (1,2) at 4 - 1 + 0 = 3 and (2,3) at 8 - 3 + 0 = 5. The arguments must be in increasing order.
int pair_index(int i, int j) { return i * core.taxa - i * (i + 1) / 2 + (j - i - 1); }

// Judges a pair by the first diagonal entry, which is zero when whPairRateMatrix has failed.
int count_valid_pairs() {
    int valid = 0;
    for (size_t p = 0; p < core.q_matrizen.size() / 16; p++)
        if (core.q_matrizen[16 * p] != 0.0)
            valid++;
    return valid;
}

// Q_ij and t_ij of every pair i < j of the first n rows of seqData.
void compute_qij_tij() {
    // Both arrays are cleared and refilled for the input and again for each simulation, so
    // whatever needs the input's distances has to run before the first simulation.
    const int n = core.taxa;
    core.distance.assign(static_cast<size_t>(n) * n, 0.0);
    core.q_matrizen.assign(static_cast<size_t>(n) * (n - 1) / 2 * 16, 0.0);
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            double t;
            // The return value is not needed: a failed pair is already marked by its zero matrix
            // and still gets a large distance for the tree.
            whPairRateMatrix(core.seqData[i], core.seqData[j], core.alpha, &core.q_matrizen[16 * pair_index(i, j)], t);
            core.distance[i * n + j] = core.distance[j * n + i] = t;
        }
}

// The pattern must hold exactly one conversion for a double; output beyond 63 characters is cut
// off.
void report_printf(const char *pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    core.report << buffer;
}

// The averaged rate matrix of the valid pairs, its decomposition and base composition.
void compute_q_hat_pairwise() {
    // WHTest_run has checked that at least two pairs are valid, so the division below is not by
    // zero.
    const int valid = count_valid_pairs();
    Eigen::Matrix4d q_hat = Eigen::Matrix4d::Zero();
    for (size_t p = 0; p < core.q_matrizen.size() / 16; p++)
        if (core.q_matrizen[16 * p] != 0.0)
            for (int e = 0; e < 16; e++)
                q_hat(e / 4, e % 4) += core.q_matrizen[16 * p + e];
    q_hat /= valid;
    // The average need not be symmetric or reversible, so the general solver is used and its
    // eigenvalues may be complex. Imaginary parts up to 2^-26, about 1.5e-8, count as rounding and
    // are dropped.
    Eigen::EigenSolver<Eigen::Matrix4d> solver(q_hat);
    if (solver.info() != Eigen::Success || solver.eigenvalues().imag().cwiseAbs().maxCoeff() > std::ldexp(1.0, -26))
        outError("no spectral decomposition for q0_matrix");
    // eigenvalues in decreasing order, eigenvectors along
    int order[4] = {0, 1, 2, 3};
    // The rows of a rate matrix sum to zero, so its largest eigenvalue is 0. Sorting puts it
    // first, and the base composition below is read from position 0 on that ground.
    std::sort(order, order + 4,
              [&](int a, int b) { return solver.eigenvalues()[a].real() > solver.eigenvalues()[b].real(); });
    for (int k = 0; k < 4; k++) {
        core.q_hat_eigen[k] = solver.eigenvalues()[order[k]].real();
        core.U_q_hat.col(k) = solver.eigenvectors().col(order[k]).real();
    }
    // No eigenvalue of a rate matrix is above zero; 0.01 leaves room for rounding.
    for (int k = 0; k < 4; k++)
        if (core.q_hat_eigen[k] > 0.01) {
            char buffer[128];
            std::snprintf(buffer, sizeof buffer, "%f\t%f\t%f\t%f", core.q_hat_eigen[0], core.q_hat_eigen[1],
                          core.q_hat_eigen[2], core.q_hat_eigen[3]);
            outError(std::string(buffer) + "\nbad numerics in estimation of Eigenvalues of NULL-Qmatrix");
        }
    Eigen::FullPivLU<Eigen::Matrix4d> lu(core.U_q_hat);
    if (!lu.isInvertible())
        outError("The eigenvectors of the averaged rate matrix of the WH test are singular");
    // The rows of the inverse are the left eigenvectors. Row 0 belongs to eigenvalue 0 and is the
    // stationary distribution up to a factor, which dividing by its sum removes.
    core.V_q_hat = lu.inverse();
    double pi[4], sum = 0.0;
    for (int k = 0; k < 4; k++)
        sum += core.V_q_hat(0, k);
    for (int k = 0; k < 4; k++)
        pi[k] = core.V_q_hat(0, k) / sum;
    double cumulative = 0.0;
    // Frequencies 0.3, 0.2, 0.2 and 0.3 are stored as 0.3, 0.5, 0.7 and 1; the last is then set to
    // exactly 1 whatever the rounding.
    for (int k = 0; k < 4; k++)
        core.statPi[k] = cumulative += pi[k];
    core.statPi[3] = 1.0;
    // Each pairwise matrix makes one substitution per site under its own pair's composition;
    // their average does so only approximately under the averaged composition, the less so the
    // more the compositions differ (which is what the test detects). The deviation is taken
    // out, since the tree's lengths are in substitutions per site; a scale that is not
    // positive means the estimation failed.
    double scale = 0.0;
    for (int k = 0; k < 4; k++)
        scale -= pi[k] * q_hat(k, k);
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "q0_matrix not scaled to 1 total subst. per site (%f)", scale);
        outError(buffer);
    }
    // Dividing the matrix by a number divides its eigenvalues and leaves its eigenvectors alone,
    // so U_q_hat, V_q_hat and the composition remain valid.
    if (std::fabs(scale - 1.0) > 0.001) {
        q_hat /= scale;
        core.q_hat_eigen /= scale;
    }
    core.report << "\nSUBSTITUTION PROCESS OF HOMOGENEOUS MODEL\n\nQ matrix:\n";
    for (int i = 0; i < 4; i++) {
        core.report << "\n";
        for (int j = 0; j < 4; j++)
            report_printf("%f\t", q_hat(i, j));
    }
    core.report << "\n\nBase composition:\n\n";
    for (int k = 0; k < 4; k++)
        report_printf("%f\t", pi[k]);
    core.report << "\n\nRate:\n\n";
    const int from[6] = {0, 0, 0, 1, 1, 2}, to[6] = {1, 2, 3, 2, 3, 3};
    // Exchange rates are q_ij / pi_j relative to the G-T one, so the last of the six printed
    // values is 1.
    const double r_gt = q_hat(2, 3) / pi[3];
    for (int e = 0; e < 6; e++)
        report_printf("%f\n", q_hat(from[e], to[e]) / pi[to[e]] / r_gt);
    core.report << "\n";
}

// Neighbour joining on the distances; leaves 0..n-1, inner nodes n.., root 2n-2.
void compute_neighbor_joining_tree() {
    const int n = core.taxa;
    core.baum.assign(2 * n - 1, WHTreeNode());
    for (int i = 0; i < 2 * n - 1; i++)
        core.baum[i].number = i;
    for (int i = 0; i < n; i++)
        core.baum[i].name = core.names[i];
    // Works on a copy, because the distances themselves are still to be written. Only the first r
    // rows and columns of D are in use, and active maps each of these slots to its node number.
    std::vector<double> D = core.distance;
    std::vector<int> active(n);
    for (int i = 0; i < n; i++)
        active[i] = i;
    int r = n, next = n;
    auto d = [&](int i, int j) -> double & { return D[i * n + j]; };
    while (r > 2) {
        std::vector<double> R(r, 0.0);
        for (int i = 0; i < r; i++)
            for (int j = 0; j < r; j++)
                R[i] += d(i, j);
        int c = -1, e = -1;
        double best = 0.0;
        for (int i = 0; i < r; i++)
            for (int j = i + 1; j < r; j++) {
                // The distance less the average separation of both nodes from the rest; the
                // smallest value marks the pair to join. On a tie the pair found first is kept,
                // which makes the tree reproducible.
                const double value = d(i, j) - (R[i] + R[j]) / (r - 2);
                if (value < best) {
                    best = value;
                    c = i;
                    e = j;
                }
            }
        if (c < 0) { // no value below zero: join the first pair
            c = 0;
            e = 1;
        }
        const int parent = next++;
        // Splits d(c, e) between the two branches. With distances 0.3, 0.5 and 0.6 for the pairs
        // 01, 02 and 12, the row sums are 0.8, 0.9 and 1.1; joining 0 and 1 gives bc = (-0.1 +
        // 0.3) / 2 = 0.1 and be = 0.2. A negative length becomes 0 and the other branch takes the
        // whole distance, so the sum is kept.
        double bc = ((R[c] - R[e]) / (r - 2) + d(c, e)) / 2.0, be;
        if (bc < 0.0) {
            bc = 0.0;
            be = d(c, e);
        } else {
            be = d(c, e) - bc;
            if (be < 0.0) {
                be = 0.0;
                bc = d(c, e);
            }
        }
        WHTreeNode &node = core.baum[parent];
        node.first = active[c];
        node.second = active[e];
        core.baum[active[c]].parent = core.baum[active[e]].parent = parent;
        core.baum[active[c]].length = bc;
        core.baum[active[e]].length = be;
        const double dce = d(c, e);
        // The new node takes over slot c. In the example above its distance to node 2 is (0.5 +
        // 0.6 - 0.3) / 2 = 0.4.
        for (int k = 0; k < r; k++)
            if (k != c && k != e)
                d(c, k) = d(k, c) = (d(c, k) + d(e, k) - dce) / 2.0;
        d(c, c) = 0.0;
        active[c] = parent;
        const int last = r - 1;
        // The last slot moves into the freed slot e so that the used slots stay contiguous. Since
        // c < e, slot c is never the last one. The diagonal is set back to 0 because the row sums
        // include it.
        if (e != last) {
            for (int k = 0; k < r; k++) {
                d(e, k) = d(last, k);
                d(k, e) = d(k, last);
            }
            d(e, e) = 0.0;
            active[e] = active[last];
        }
        for (int k = 0; k < r; k++)
            d(last, k) = d(k, last) = 0.0;
        r--;
    }
    // The two remaining nodes hang from the root, each with half of their distance. The n - 2
    // joins have used the numbers n..2n-3, which leaves 2n-2 free for the root.
    WHTreeNode &root = core.baum[2 * n - 2];
    root.first = active[0];
    root.second = active[1];
    core.baum[active[0]].parent = core.baum[active[1]].parent = 2 * n - 2;
    core.baum[active[0]].length = core.baum[active[1]].length = d(0, 1) / 2.0;
}

// Writes the subtree below a node in Newick form, each branch length following its subtree.
void write_tree(std::ostream &out, int node) {
    char buffer[64];
    const WHTreeNode &x = core.baum[node];
    if (x.first < 0) {
        std::snprintf(buffer, sizeof buffer, ":%f", x.length);
        out << x.name << buffer;
        return;
    }
    out << "(";
    write_tree(out, x.first);
    out << ",";
    write_tree(out, x.second);
    std::snprintf(buffer, sizeof buffer, "):%f", x.length);
    out << buffer;
}

// The root is written here and not by write_tree, because it has no branch and so must get no
// length.
void save_tree() {
    const WHTreeNode &root = core.baum[2 * core.taxa - 2];
    std::ostringstream text;
    text << "(";
    write_tree(text, root.first);
    text << ",";
    write_tree(text, root.second);
    text << ")";
    core.report << "\nNEIGHBOR-JOINING TREE\n\n" << text.str() << ";\n\n";
    write_output_file(core.ausgabe_nj_tree, [&](std::ostream &out) { out << text.str() << ";\n"; });
}

void save_distance() {
    write_output_file(core.ausgabe_dist, [&](std::ostream &out) {
        out << core.taxa << "\n";
        for (int i = 0; i < core.taxa; i++) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%-10s", core.names[i].c_str());
            // Names are padded to 10 characters; longer ones are written directly, so the buffer
            // cannot cut them short.
            out << (core.names[i].size() > 10 ? core.names[i] : std::string(buffer));
            for (int j = 0; j < core.taxa; j++) {
                std::snprintf(buffer, sizeof buffer, " %f", core.distance[i * core.taxa + j]);
                out << buffer;
            }
            out << "\n";
        }
    });
}

// One branch: the child's states drawn from the parent's through P(b r).
void evolve_sequences(int node) {
    // Works from the root down: a child's row is filled before the recursion reads it as the
    // parent's. Row root must already hold states 0..3, since they index the rows of the
    // transition matrix.
    const WHTreeNode &x = core.baum[node];
    for (int child : {x.first, x.second}) {
        if (child < 0)
            continue;
        const double b = core.baum[child].length;
        std::vector<int> &from = core.seqData[node], &to = core.seqData[child];
        // Without any length nothing can change, so the states are copied and no random numbers
        // are used.
        if (b <= 0.0) {
            to = from;
        } else {
            const bool equal_rates = core.alpha > 10.0;
            // P(b r) = U diag(exp(b r lambda)) V; a site needs only the row of its parent's state
            Eigen::Vector4d e;
            auto set_exponentials = [&](double rate) {
                for (int k = 0; k < 4; k++)
                    e[k] = std::exp(b * rate * core.q_hat_eigen[k]);
            };
            auto entry = [&](int row, int column) {
                double sum = 0.0;
                for (int k = 0; k < 4; k++)
                    sum += core.U_q_hat(row, k) * e[k] * core.V_q_hat(k, column);
                return sum;
            };
            Eigen::Matrix4d P;
            // With equal rates a single P serves all sites of the branch. With gamma rates P
            // differs from site to site, so only the entries needed to settle the draw are
            // computed.
            if (equal_rates) {
                set_exponentials(1.0);
                for (int i = 0; i < 4; i++)
                    for (int j = 0; j < 4; j++)
                        P(i, j) = entry(i, j);
            }
            for (int s = 0; s < core.nr_basen; s++) {
                if (!equal_rates)
                    set_exponentials(core.alpha_rate[s]);
                // Picks the first state whose cumulative probability reaches u. With a row of 0.9,
                // 0.04, 0.03 and 0.03, u = 0.92 passes 0.9 but not 0.94 and gives state 1. State 3
                // takes what is left, so a row sum slightly off 1 does no harm.
                const double u = dkiss();
                double cumulative = 0.0;
                int state = 3;
                for (int c = 0; c < 3; c++) {
                    cumulative += equal_rates ? P(from[s], c) : entry(from[s], c);
                    if (u <= cumulative) {
                        state = c;
                        break;
                    }
                }
                to[s] = state;
            }
        }
        evolve_sequences(child);
    }
}

// Simulates one alignment into seqData, replacing the leaf rows. Simulated sequences hold only
// states 0..3, whatever gaps the input has.
void simulate_sequences_q_hat() {
    const int root = 2 * core.taxa - 2;
    // Site rates are drawn anew for each simulation, and a site keeps its rate on all branches.
    core.alpha_rate.assign(core.nr_basen, 1.0);
    if (core.alpha <= 10.0)
        for (double &rate : core.alpha_rate)
            rate = rgamma(core.alpha, core.beta);
    for (int s = 0; s < core.nr_basen; s++) {
        const double u = dkiss();
        int state = 3;
        for (int k = 0; k < 3; k++)
            if (u <= core.statPi[k]) {
                state = k;
                break;
            }
        core.seqData[root][s] = state;
    }
    evolve_sequences(root);
}

// The text ends in a newline, which the report relies on to put the runtime on its own line.
std::string local_time_line() {
    const std::time_t now = std::time(nullptr);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y\n", std::localtime(&now));
    return buffer;
}

} // namespace

// The setters have an order: the size first, then WHT_allocateMemory, then sequences and names,
// then parameters and seed, and at last WHTest_run.
void WHT_setAlignmentSize(int taxa, int sites) {
    core.taxa = taxa;
    core.nr_basen = sites;
}

// Every site starts as 4, the code for anything but a base, which the pair counts leave out.
void WHT_allocateMemory() {
    core.seqData.assign(2 * core.taxa - 1, std::vector<int>(core.nr_basen, 4));
    core.names.assign(core.taxa, "");
}

// Codes above 4 are folded into 4, because the pair counts have room for five codes only.
void WHT_setSequenceSite(int seq, int site, int state) { core.seqData[seq][site] = state < 5 ? state : 4; }

void WHT_setSequenceName(int seq, const char *name) { core.names[seq] = name; }

// The third argument is not read; the base composition comes from the averaged rate matrix. alpha
// must not be zero, since a run divides by it.
void WHT_setParams(int simulations, const char *prefix, double *, double alpha) {
    core.simulation = simulations;
    core.alpha = alpha;
    core.prefix = prefix;
    core.current_sim = 0;
    core.p_value_cutoff = 1.0;
    core.ausgabe_report = core.prefix + ".whtest";
    core.ausgabe_sim_result = core.prefix + ".whsim";
    core.ausgabe_dist = core.prefix + ".whdist";
    core.ausgabe_nj_tree = core.prefix + ".nj";
}

// A negative seed makes WHTest_run take the clock time instead, and the report shows the seed
// actually used.
void WHT_setSeed(int seed) { core.random_seed = seed; }

int WHTest_run(int, char **) {
    const double start = omp_get_wtime();
    core.p_wert = 0.0;
    if (core.random_seed < 0)
        core.random_seed = static_cast<int>(std::time(nullptr));
    start_kiss(static_cast<uint32_t>(core.random_seed));
    core.beta = 1.0 / core.alpha;
    core.delta_sim.assign(core.simulation, 0.0);
    core.valid_sim.assign(core.simulation, 0);
    std::cout << std::endl;
    core.report.str("");
    core.report << "WH-TEST\n\n"
                << "Weiss and von Haeseler (2003): testing substitution models within a phylogenetic\n"
                << "tree (the WH test of model homogeneity over the branches of a tree)\n\n";
    core.report << "Input file name: " << core.prefix << "\n";
    core.report << "Number of simulations: " << core.simulation << "\n";
    report_printf("Gamma shape parameter: %f\n", core.alpha);
    core.report << "Random number seed: " << core.random_seed << "\n\n";
    core.report << "SEQUENCE ALIGNMENT\n\n"
                << "Input data: " << core.taxa << " sequences with " << core.nr_basen << " nucleotide sites\n\n";

    // Everything drawn from the input, namely the averaged matrix, its Delta, the distances and
    // the tree, has to be finished before the loop, as each simulation overwrites distance and
    // q_matrizen.
    compute_qij_tij();
    if (count_valid_pairs() < 2)
        outError("The WH test needs at least two pairs of sequences whose rate matrix can be estimated");
    compute_q_hat_pairwise();
    int valid = 0;
    core.delta_data = whComputeDelta(core.q_matrizen, valid);
    save_distance();
    std::cout << "Computing neighbor-joining tree" << std::endl;
    compute_neighbor_joining_tree();
    save_tree();

    std::cout << "\nStart " << core.simulation << " simulations\n";
    int exceed = 0, point = 1;
    double previous_p = 0.0;
    bool noted = false;
    // the simulated sequences overwrite the input rows, which are kept here
    const std::vector<std::vector<int>> input(core.seqData.begin(), core.seqData.begin() + core.taxa);
    for (int j = 0; j < core.simulation; j++) {
        simulate_sequences_q_hat();
        compute_qij_tij();
        core.delta_sim[j] = whComputeDelta(core.q_matrizen, valid);
        core.valid_sim[j] = count_valid_pairs();
        core.current_sim = j + 1;
        if (core.delta_sim[j] >= core.delta_data)
            exceed++;
        // The divisor is the full number of simulations, not those done so far, so the value can
        // only grow. With 30 hits after 500 of 1000 simulations it reads 0.030, a lower bound for
        // the final p-value.
        core.p_wert = static_cast<double>(exceed) / core.simulation;
        // Progress is printed at each tenth of the simulations, for 1000 at 100, 200 and so on.
        if (point <= core.check_times && core.current_sim == core.simulation * point / core.check_times) {
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "%5d done, current p-value: %5.3f\n", core.current_sim, core.p_wert);
            std::cout << buffer;
            // Because the p-value cannot fall again, passing 0.05 settles the outcome and the note
            // is printed once.
            if (!noted && core.p_wert > 0.05 && previous_p <= 0.05) {
                std::cout << "NOTE: Homogeneity assumption is NOT rejected (p-value > 0.05)" << std::endl;
                noted = true;
            }
            previous_p = core.p_wert;
            point++;
        }
        if (core.p_wert > core.p_value_cutoff)
            break;
    }
    std::copy(input.begin(), input.end(), core.seqData.begin());
    const bool stopped_early = core.current_sim < core.simulation;
    std::cout << core.current_sim << " simulations done\n";
    write_output_file(core.ausgabe_sim_result, [&](std::ostream &out) {
        out << "Sim.    Delta   Valid_Qs\n";
        int written = 0;
        // Simulations without a Delta are left out and the rest numbered consecutively, so the
        // first column need not be the simulation's own number. Those left out still count in the
        // p-value's divisor.
        for (int j = 0; j < core.current_sim; j++) {
            if (core.delta_sim[j] == 0.0)
                continue;
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "%d\t%f\t%d\n", ++written, core.delta_sim[j], core.valid_sim[j]);
            out << buffer;
        }
    });
    // Sorting breaks the link between delta_sim and valid_sim, so the table above has to be
    // written first.
    std::sort(core.delta_sim.begin(), core.delta_sim.end());
    // For 1000 simulations the index is 950, the 951st smallest value.
    const size_t quantile_index = std::min<size_t>(static_cast<size_t>(std::floor(0.95 * core.simulation)),
                                                   core.delta_sim.size() - 1);
    core.delta_quantile = core.delta_sim[quantile_index];
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "\nDelta of input data: %f\n0.95 quantile:       %f\n", core.delta_data,
                  core.delta_quantile);
    std::cout << buffer;
    // After an early stop the p-value is only a lower bound, hence the > sign.
    std::snprintf(buffer, sizeof buffer, stopped_early ? "P-value:            >%f\n\n" : "P-value:             %f\n\n",
                  core.p_wert);
    std::cout << buffer;
    std::cout << (core.p_wert < 0.05 ? "RESULT: Model homogeneity is rejected (p-value cutoff 0.05)"
                                     : "RESULT: Model homogeneity is NOT rejected (p-value cutoff 0.05)")
              << std::endl;

    core.report << "\nTEST OF HOMOGENEITY ASSUMPTION OVER BRANCHES\n\n";
    report_printf("Delta of data:                       %f\n", core.delta_data);
    report_printf(".95 quantile of Delta distribution:  %f\n", core.delta_quantile);
    core.report << "Number of simulations performed:     " << core.current_sim << "\n";
    report_printf(stopped_early ? "p-value:                             >%f\n" : "p-value:                             %f\n",
                  core.p_wert);
    core.report << "\n"
                << (core.p_wert < 0.05
                        ? "WH-test rejected the assumption of a single model among branches of the tree\n"
                        : "WH-test DID NOT reject the assumption of a single model among branches of the tree\n");
    const int seconds = static_cast<int>(omp_get_wtime() - start);
    char runtime[64];
    // 3725 seconds appear as 1h:2m:5s.
    std::snprintf(runtime, sizeof runtime, "Runtime: %dh:%dm:%ds\n", seconds / 3600, seconds / 60 % 60, seconds % 60);
    core.report << "\nTIME STAMP\n\nDate and time: " << local_time_line() << runtime;
    std::cout << runtime << std::endl;
    write_output_file(core.ausgabe_report, [&](std::ostream &out) { out << core.report.str(); });
    return 0;
}

// The values are those of the latest WHTest_run; before any run they are zero.
void WHT_getResults(double *delta, double *delta_quantile, double *p_value) {
    *delta = core.delta_data;
    *delta_quantile = core.delta_quantile;
    *p_value = core.p_wert;
}

// Copies the alignment into the test's own state, runs the test and leaves the results in params.
void WHTest(Params &params, MorvaneTree &tree) {
    Alignment *aln = tree.aln;
    const int n = aln->getNSeq(), sites = aln->getNSite();
    WHT_setAlignmentSize(n, sites);
    WHT_allocateMemory();
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < sites; j++) {
            // The alignment stores distinct columns, so each site is looked up through its
            // pattern. Codes from 4 up, such as gaps and ambiguous bases, all become 4.
            const int state = aln->at(aln->site_to_pattern[j])[i];
            WHT_setSequenceSite(i, j, state < 4 ? state : 4);
        }
        WHT_setSequenceName(i, aln->getSeqName(i).c_str());
    }
    double alpha = tree.getRate()->getGammaShape();
    // A shape that is not positive is replaced by 100, which lies above the limit of 10 and so
    // selects equal rates.
    if (alpha <= 0.0)
        alpha = 100.0;
    // WHT_setParams builds a std::string from the prefix, which must not be given a null pointer.
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    WHT_setParams(static_cast<int>(params.whtest_simulations), prefix.c_str(), nullptr, alpha);
    // seeded from the run's seed so that a run repeats
    WHT_setSeed(params.ran_seed);
    WHTest_run(0, nullptr);
    WHT_getResults(&params.whtest_delta, &params.whtest_delta_quantile, &params.whtest_p_value);
}

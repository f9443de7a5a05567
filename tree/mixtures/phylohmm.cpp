// The hidden Markov model over sites and its transition models.
#include "tree/mixtures/phylohmm.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <unordered_map>

#include "utils/params.h"
#include "utils/tools.h"

namespace {
// Same-category probabilities stay inside (1e-10, 1 - 1e-10): ln 0 never appears.
const double MIN_SAME_CAT = 1e-10;
// At exactly 1 the probability of a change would be 0 and its log -inf. With three categories this
// ceiling leaves 5e-11 for each change, whose log is about -23.7.
const double MAX_SAME_CAT = 0.9999999999;
const double START_SAME_CAT = 0.9999;
} // namespace

// Computes ln(sum of exp(v[i])) with the largest entry factored out. For {-1000, -1000} the plain
// exponentials would underflow to 0, while this gives -1000 + ln 2 = -999.307. At least one entry
// is required.
double logSumExp(const double *v, int m) {
    int e = 0;
    for (int i = 1; i < m; i++)
        if (v[i] > v[e])
            e = i;
    if (m == 1)
        return v[0];
    // If every entry is -inf, the differences below would be -inf minus -inf, which is NaN.
    if (v[e] == -INFINITY)
        return -INFINITY;
    double sum = 0.0;
    for (int i = 0; i < m; i++)
        sum += i == e ? 1.0 : std::exp(v[i] - v[e]);
    return v[e] + std::log(sum);
}

// ------------------------------------------------------------------ simple model

ModelHmm::ModelHmm(int ncat_) : ncat(ncat_), ncat_sq(ncat_ * ncat_) {}

// One parameter describes the whole matrix: the staying probability is on the diagonal and the
// rest is split evenly. With 0.9999 and three categories, each change has 0.00005. The test on
// ncat avoids a division by zero for a single category.
void ModelHmm::computeLogTransits() {
    transit_log.assign(ncat_sq, 0.0);
    const double other = ncat > 1 ? std::log((1.0 - prob_same_cat) / (ncat - 1)) : 0.0;
    for (int j = 0; j < ncat; j++)
        for (int l = 0; l < ncat; l++)
            transit_log[j * ncat + l] = j == l ? std::log(prob_same_cat) : other;
}

void ModelHmm::initialize_transitLog() {
    prob_same_cat = START_SAME_CAT;
    computeLogTransits();
}

// Sets the parameter, rebuilds the matrix and returns the negative log-likelihood. The new value
// stays in place afterwards, which optimizeParametersByEM relies on to apply and score its update
// in one call.
double ModelHmm::computeFunction(double x) {
    prob_same_cat = x;
    computeLogTransits();
    return -phylo_hmm->computeBackLike();
}

// The tolerance has no use here, because the EM update is a direct formula and not a search.
double ModelHmm::optimizeParameters(double) { return optimizeParametersByEM(); }

// One EM update: the new staying probability is the mean posterior probability of staying over the
// n - 1 steps. Values of 0.9, 0.8, 1.0 and 0.9 over five sites give 0.9. The emissions must be
// current.
double ModelHmm::optimizeParametersByEM() {
    const int n = phylo_hmm->nsite;
    if (n < 2) // no step to learn from: the parameters stay
        return phylo_hmm->computeBackLike();
    phylo_hmm->computeMarginalTransitProb();
    double sum = 0.0;
    for (int s = 1; s < n; s++) {
        // Block s - 1 belongs to the step from site s - 1 to site s, and its diagonal holds the
        // cases where the category stays.
        const double *xi = &phylo_hmm->marginal_transit_prob[static_cast<size_t>(s - 1) * ncat_sq];
        for (int k = 0; k < ncat; k++)
            sum += xi[k * ncat + k];
    }
    const double a = sum / (n - 1);
    // The ceiling is applied last, so it holds even if min_same_cat is set above it.
    const double p = std::min(std::max({a, min_same_cat, MIN_SAME_CAT}), MAX_SAME_CAT);
    return -computeFunction(p);
}

namespace {
// Row j of out = row j of the k x k matrix m divided by its sum.
void normalise_rows(const double *m, double *out, int k) {
    // Each row needs a positive sum, because there is no guard against dividing by zero. A row {2,
    // 6, 0} becomes {0.25, 0.75, 0}.
    for (int j = 0; j < k; j++) {
        double sum = 0.0;
        for (int l = 0; l < k; l++)
            sum += m[j * k + l];
        for (int l = 0; l < k; l++)
            out[j * k + l] = m[j * k + l] / sum;
    }
}

// Every optimiser variable of a transition model lies in [1e-5, 10000].
void transition_bounds(double *lower, double *upper, bool *fixed, int n) {
    // The variables are numbered from 1, as in setVariables and getVariables, so entry 0 of the
    // arrays is left alone.
    for (int i = 1; i <= n; i++) {
        lower[i] = 1e-5;
        upper[i] = 10000.0;
        fixed[i] = false;
    }
}

void write_matrix(std::ostream &out, const double *m, int k) {
    for (int j = 0; j < k; j++) {
        for (int l = 0; l < k; l++)
            out << (l ? "\t" : "") << m[j * k + l];
        out << std::endl;
    }
}
} // namespace

// The matrix is rebuilt from prob_same_cat. With a single category only the diagonal case occurs,
// so the division by ncat - 1 is not reached.
void ModelHmm::showParameters(std::ostream &out) {
    out << std::fixed << std::setprecision(5);
    out << "Estimated HMM transition matrix :" << std::endl;
    std::vector<double> m(ncat_sq);
    for (int j = 0; j < ncat; j++)
        for (int l = 0; l < ncat; l++)
            m[j * ncat + l] = j == l ? prob_same_cat : (1.0 - prob_same_cat) / (ncat - 1);
    write_matrix(out, m.data(), ncat);
}

// ------------------------------------------------------------------ general reversible model

ModelHmmGm::ModelHmmGm(int ncat_) : ModelHmm(ncat_), ndim(ncat_ * (ncat_ - 1)) {
    // transit holds positive weights on any scale, and transit_normalized holds the same rows
    // scaled to sum to one. That sum leaves ncat - 1 free values per row, which gives ndim = 6 for
    // three categories.
    transit.assign(ncat_sq, 0.0);
    transit_normalized.assign(ncat_sq, 0.0);
}

void ModelHmmGm::computeNormalizedTransits() { normalise_rows(transit.data(), transit_normalized.data(), ncat); }

// Reads the normalised matrix, so computeNormalizedTransits must run first. A weight of 0 becomes
// -inf here, and LinearTransits turns it back into 0.
void ModelHmmGm::computeLogTransits() {
    transit_log.assign(ncat_sq, 0.0);
    for (int i = 0; i < ncat_sq; i++)
        transit_log[i] = std::log(transit_normalized[i]);
}

void ModelHmmGm::initialize_transitLog() {
    for (int j = 0; j < ncat; j++)
        for (int l = 0; l < ncat; l++)
            transit[j * ncat + l] = j == l ? START_SAME_CAT : (1.0 - START_SAME_CAT) / (ncat - 1);
    computeNormalizedTransits();
    computeLogTransits();
}

// One EM update under the reversible model. Each step's joint probabilities are added together
// with their transpose, which makes w symmetric, and dividing the rows by their sums then gives
// the transition matrix. Joint weights {0.4, 0.1} in a row become 0.8 and 0.2.
double ModelHmmGm::optimizeParametersByEM() {
    const int n = phylo_hmm->nsite;
    if (n < 2)
        return phylo_hmm->computeBackLike();
    phylo_hmm->computeMarginalTransitProb();
    std::vector<double> w(ncat_sq, 0.0);
    for (int s = 1; s < n; s++) {
        const double *xi = &phylo_hmm->marginal_transit_prob[static_cast<size_t>(s - 1) * ncat_sq];
        for (int j = 0; j < ncat; j++)
            for (int l = 0; l < ncat; l++)
                w[j * ncat + l] += xi[j * ncat + l] + xi[l * ncat + j];
    }
    // Each step's block sums to one and is counted twice, so this makes all of w sum to one.
    for (double &x : w)
        x /= 2.0 * (n - 1);
    for (int k = 0; k < ncat; k++) {
        double &d = w[k * ncat + k];
        // A positive diagonal keeps every row sum above zero, which normalise_rows needs when a
        // category has almost no posterior support.
        if (d < MIN_SAME_CAT)
            d = MIN_SAME_CAT;
        if (d < min_same_cat)
            d = min_same_cat;
    }
    transit = w;
    computeNormalizedTransits();
    computeLogTransits();
    return phylo_hmm->computeBackLike();
}

// Passes all columns but the last to the optimiser, counting from 1. With three categories, row 2
// and column 1 go to 1 + 2 * 2 + 1 = 6. getVariables must use the same numbering.
void ModelHmmGm::setVariables(double *variables) {
    for (int i = 0; i < ncat; i++)
        for (int l = 0; l < ncat - 1; l++)
            variables[1 + i * (ncat - 1) + l] = transit[i * ncat + l];
}

// The last column keeps its stored weight and so fixes the scale of its row. The normalised and
// log matrices are then rebuilt in that order, so that the next likelihood sees the new values.
void ModelHmmGm::getVariables(double *variables) {
    for (int i = 0; i < ncat; i++)
        for (int l = 0; l < ncat - 1; l++)
            transit[i * ncat + l] = variables[1 + i * (ncat - 1) + l];
    computeNormalizedTransits();
    computeLogTransits();
}

void ModelHmmGm::setBounds(double *lower, double *upper, bool *fixed) { transition_bounds(lower, upper, fixed, ndim); }

void ModelHmmGm::showParameters(std::ostream &out) {
    out << std::fixed << std::setprecision(5);
    out << "Estimated HMM transition matrix :" << std::endl;
    write_matrix(out, transit_normalized.data(), ncat);
}

// ------------------------------------------------------------------ site-type model

ModelHmmTm::ModelHmmTm(int ncat_, int ntype_, const int *site_types, int nsite_, const std::string *type_names)
    : ModelHmm(ncat_), ntype(ntype_), ntrans(ntype_ * (ntype_ + 1) / 2), nsite(nsite_) {
    // There is one staying probability and one matrix for each unordered pair of site types: three
    // types give 3 * 4 / 2 = 6.
    same_cat_probs.assign(ntrans, START_SAME_CAT);
    transit.assign(static_cast<size_t>(ntrans) * ncat_sq, 0.0);
    transit_normalized.assign(static_cast<size_t>(ntrans) * ncat_sq, 0.0);
    std::vector<int> pair_id(static_cast<size_t>(ntype) * ntype, -1);
    int next = 0;
    for (int a = 0; a < ntype; a++)
        for (int b = a; b < ntype; b++) {
            // Both orders of a pair share an id, so a step from type a to b uses the same matrix
            // as one from b to a. For three types the ids are 0 for (0,0), 1 for (0,1), 2 for
            // (0,2), 3 for (1,1), 4 for (1,2) and 5 for (2,2).
            pair_id[a * ntype + b] = pair_id[b * ntype + a] = next++;
            transit_names.push_back(type_names[a] + " <-> " + type_names[b]);
        }
    // No step leads into site 0, so its id stays at -1. A step from type 2 to type 1 gets id 4.
    // The types are turned into ids here and are not looked up again, so later changes to them
    // have no effect.
    site_transit_id.assign(std::max(nsite, 0), -1);
    for (int s = 1; s < nsite; s++)
        site_transit_id[s] = pair_id[site_types[s - 1] * ntype + site_types[s]];
}

void ModelHmmTm::computeNormalizedTransits() {
    for (int t = 0; t < ntrans; t++)
        normalise_rows(&transit[static_cast<size_t>(t) * ncat_sq], &transit_normalized[static_cast<size_t>(t) * ncat_sq],
                       ncat);
}

// Rebuilds everything from same_cat_probs, including the normalised matrices. One call is
// therefore enough after any change to the probabilities.
void ModelHmmTm::computeLogTransits() {
    for (int t = 0; t < ntrans; t++) {
        double *m = &transit[static_cast<size_t>(t) * ncat_sq];
        for (int j = 0; j < ncat; j++)
            for (int l = 0; l < ncat; l++)
                m[j * ncat + l] = j == l ? same_cat_probs[t] : (1.0 - same_cat_probs[t]) / (ncat - 1);
    }
    computeNormalizedTransits();
    transit_log.assign(static_cast<size_t>(ntrans) * ncat_sq, 0.0);
    for (size_t i = 0; i < transit_log.size(); i++)
        transit_log[i] = std::log(transit_normalized[i]);
}

void ModelHmmTm::initialize_transitLog() {
    std::fill(same_cat_probs.begin(), same_cat_probs.end(), START_SAME_CAT);
    computeLogTransits();
}

// Returns the matrix for the step into the given site, or null where there is no such step. Steps
// with the same type pair get the same address, which lets LinearTransits convert each matrix only
// once per pass.
double *ModelHmmTm::getTransitLog(int site) {
    if (site < 1 || site >= nsite)
        return nullptr;
    return &transit_log[static_cast<size_t>(site_transit_id[site]) * ncat_sq];
}

// The update of the simple model, done separately for each type pair. Three steps of one pair with
// staying probabilities 0.9, 0.6 and 0.9 set that pair's value to 0.8.
double ModelHmmTm::optimizeParametersByEM() {
    const int n = phylo_hmm->nsite;
    if (n < 2)
        return phylo_hmm->computeBackLike();
    phylo_hmm->computeMarginalTransitProb();
    std::vector<double> sums(ntrans, 0.0);
    std::vector<int> counts(ntrans, 0);
    for (int s = 1; s < n; s++) {
        const int t = site_transit_id[s];
        const double *xi = &phylo_hmm->marginal_transit_prob[static_cast<size_t>(s - 1) * ncat_sq];
        counts[t]++;
        for (int k = 0; k < ncat; k++)
            sums[t] += xi[k * ncat + k];
    }
    for (int t = 0; t < ntrans; t++) {
        // A pair that does not occur between neighbouring sites has no data, so it keeps its value
        // and the division by zero is avoided.
        if (counts[t] == 0)
            continue;
        double v = sums[t] / counts[t];
        if (v < MIN_SAME_CAT)
            v = MIN_SAME_CAT;
        if (v < min_same_cat)
            v = min_same_cat;
        if (v > MAX_SAME_CAT)
            v = MAX_SAME_CAT;
        same_cat_probs[t] = v;
    }
    computeLogTransits();
    return phylo_hmm->computeBackLike();
}

void ModelHmmTm::setVariables(double *variables) {
    for (int t = 0; t < ntrans; t++)
        variables[1 + t] = same_cat_probs[t];
}

void ModelHmmTm::getVariables(double *variables) {
    for (int t = 0; t < ntrans; t++)
        same_cat_probs[t] = variables[1 + t];
    // The log matrices depend on the probabilities and would otherwise still describe the previous
    // values.
    computeLogTransits();
}

void ModelHmmTm::setBounds(double *lower, double *upper, bool *fixed) { transition_bounds(lower, upper, fixed, ntrans); }

void ModelHmmTm::showParameters(std::ostream &out) {
    out << std::fixed << std::setprecision(5);
    for (int t = 0; t < ntrans; t++) {
        out << "Estimated HMM transition matrix (" << transit_names[t] << "):" << std::endl;
        write_matrix(out, &transit_normalized[static_cast<size_t>(t) * ncat_sq], ncat);
    }
}

// ------------------------------------------------------------------ the HMM

PhyloHmm::PhyloHmm(int nsite_, int ncat_) : nsite(nsite_), ncat(ncat_) {
    // Arrays over sites are stored site by site, with category k of site s at s * ncat + k. All
    // categories start equally likely. The transition posteriors have one block fewer than there
    // are sites, since n sites have n - 1 steps.
    const size_t n = static_cast<size_t>(std::max(nsite, 0)), k = static_cast<size_t>(ncat);
    prob.assign(k, 1.0 / ncat);
    prob_log.assign(k, std::log(1.0 / ncat));
    site_like_cat.assign(n * k, 0.0);
    max_path.assign(n, 0);
    // Two rows are enough for the passes that need only the neighbouring site. computeBackLike and
    // computeMaxPath share them, so each overwrites what the other left.
    work_rows.assign(2 * k, 0.0);
    path_back.assign(n * k, 0);
    back_like_array.assign(n * k, 0.0);
    fwd_like_array.assign(n * k, 0.0);
    marginal_prob.assign(n * k, 0.0);
    marginal_transit_prob.assign(n > 0 ? (n - 1) * k * k : 0, 0.0);
}

PhyloHmm::~PhyloHmm() { delete model_hmm; }

namespace {
// The transition matrices a pass meets, out of log space once per pass: a step then takes K
// exponentials instead of K * K.
class LinearTransits {
public:
    explicit LinearTransits(int K) : K(K) {}
    // Looks a matrix up by its address and converts it on first use. Models change their matrices
    // in place, so a cache kept across an update would return old values. For that reason each
    // pass creates its own.
    const double *of(const double *q) {
        std::vector<double> &m = cache[q];
        if (m.empty()) {
            m.resize(static_cast<size_t>(K) * K);
            for (int i = 0; i < K * K; i++)
                m[i] = std::exp(q[i]);
        }
        return m.data();
    }

private:
    int K;
    std::unordered_map<const double *, std::vector<double>> cache;
};

// exp(v - max v) into scaled; returns max v (-inf when every entry is).
double scale_down(const double *v, int K, double *scaled) {
    // Taking out the maximum keeps the exponentials within range, and the caller adds it back
    // after the sum. If every entry is -inf, zeros are written, since the subtraction would give
    // NaN.
    double top = v[0];
    for (int i = 1; i < K; i++)
        top = std::max(top, v[i]);
    for (int i = 0; i < K; i++)
        scaled[i] = top == -INFINITY ? 0.0 : std::exp(v[i] - top);
    return top;
}

// One step of the backward recursion: prev[j] = E[s-1][j] + LSE_l(Q_s[j][l] + next[l]).
void backward_step(PhyloHmm &hmm, LinearTransits &transits, int s, const double *next, double *prev,
                   std::vector<double> &terms) {
    // next already includes the emissions of site s, and the result includes those of site s - 1.
    // Only the category sums are done on the linear scale, with top added back as a log.
    const int K = hmm.ncat;
    const double *t = transits.of(hmm.model_hmm->getTransitLog(s));
    const double top = scale_down(next, K, terms.data());
    for (int j = 0; j < K; j++) {
        double sum = 0.0;
        for (int l = 0; l < K; l++)
            sum += t[j * K + l] * terms[l];
        prev[j] = hmm.emission(s - 1, j) + (top == -INFINITY ? -INFINITY : top + std::log(sum));
    }
}

// Closes a backward pass: the log of the sum over categories of the initial probability times the
// likelihood of all sites given that start.
double start_logl(PhyloHmm &hmm, const double *first) {
    std::vector<double> terms(hmm.ncat);
    for (int k = 0; k < hmm.ncat; k++)
        terms[k] = hmm.prob_log[k] + first[k];
    return logSumExp(terms.data(), hmm.ncat);
}
} // namespace

// Log-likelihood over all paths, using the stored emissions and two alternating rows. It needs at
// least one site. After an odd number of steps the row of the first site is in the second half of
// work_rows, as with 4 sites and 3 steps; optimizeProbEM depends on this.
double PhyloHmm::computeBackLike() {
    const int K = ncat;
    std::vector<double> terms(K);
    LinearTransits transits(K);
    double *cur = &work_rows[0], *prev = &work_rows[K];
    for (int k = 0; k < K; k++)
        cur[k] = emission(nsite - 1, k);
    for (int s = nsite - 1; s >= 1; s--) {
        backward_step(*this, transits, s, cur, prev, terms);
        std::swap(cur, prev);
    }
    return start_logl(*this, cur);
}

// The same recursion as computeBackLike, but every row is kept for the posteriors. Row s covers
// the emissions from site s to the end, with site s included.
double PhyloHmm::computeBackLikeArray() {
    const int K = ncat;
    std::vector<double> terms(K);
    LinearTransits transits(K);
    double *B = back_like_array.data();
    for (int k = 0; k < K; k++)
        B[static_cast<size_t>(nsite - 1) * K + k] = emission(nsite - 1, k);
    for (int s = nsite - 1; s >= 1; s--)
        backward_step(*this, transits, s, &B[static_cast<size_t>(s) * K], &B[static_cast<size_t>(s - 1) * K],
                      terms);
    return start_logl(*this, B);
}

// Row s covers the emissions before site s but not those of s itself. Forward plus backward
// therefore counts every emission exactly once.
double PhyloHmm::computeFwdLikeArray() {
    const int K = ncat;
    std::vector<double> terms(K);
    double *F = fwd_like_array.data();
    for (int k = 0; k < K; k++)
        F[k] = prob_log[k];
    LinearTransits transits(K);
    std::vector<double> from(K);
    for (int s = 1; s < nsite; s++) {
        const double *t = transits.of(model_hmm->getTransitLog(s));
        const double *before = &F[static_cast<size_t>(s - 1) * K];
        for (int j = 0; j < K; j++)
            from[j] = before[j] + emission(s - 1, j);
        const double top = scale_down(from.data(), K, terms.data());
        for (int k = 0; k < K; k++) {
            double sum = 0.0;
            for (int j = 0; j < K; j++)
                sum += terms[j] * t[j * K + k];
            F[static_cast<size_t>(s) * K + k] = top == -INFINITY ? -INFINITY : top + std::log(sum);
        }
    }
    // The forward rows leave out their own site, so the last site's emissions are still to be
    // added. The total agrees with the backward one up to rounding.
    for (int k = 0; k < K; k++)
        terms[k] = F[static_cast<size_t>(nsite - 1) * K + k] + emission(nsite - 1, k);
    return logSumExp(terms.data(), K);
}

// Fills marginal_prob with the posterior of each category at each site, and writes the table too
// if a stream is given. Both arrays are computed afresh, so only the emissions and the model need
// to be current.
void PhyloHmm::computeMarginalProb(std::ostream *out) {
    computeBackLikeArray();
    computeFwdLikeArray();
    const int K = ncat;
    std::vector<double> terms(K);
    if (out) {
        *out << "# Marginal probabilities" << std::endl << "Site";
        for (int k = 1; k <= K; k++)
            *out << "\tCat_" << k;
        *out << std::endl;
    }
    for (int s = 0; s < nsite; s++) {
        const size_t row = static_cast<size_t>(s) * K;
        for (int k = 0; k < K; k++)
            terms[k] = fwd_like_array[row + k] + back_like_array[row + k];
        const double z = logSumExp(terms.data(), K);
        if (out)
            *out << s + 1;
        for (int k = 0; k < K; k++) {
            // Dividing by the site's own total makes its posteriors sum to one. Sums of -10 and
            // -11 give 0.731 and 0.269.
            marginal_prob[row + k] = std::exp(terms[k] - z);
            if (out)
                *out << "\t" << marginal_prob[row + k];
        }
        if (out)
            *out << std::endl;
    }
}

// Fills the joint posterior of the categories at each pair of neighbouring sites. The EM updates
// of all the transition models are built on these blocks.
void PhyloHmm::computeMarginalTransitProb() {
    computeBackLikeArray();
    computeFwdLikeArray();
    const int K = ncat, KK = K * K;
    std::vector<double> x(KK);
    for (int s = 1; s < nsite; s++) {
        const double *q = model_hmm->getTransitLog(s);
        const double *F = &fwd_like_array[static_cast<size_t>(s - 1) * K];
        const double *B = &back_like_array[static_cast<size_t>(s) * K];
        for (int j = 0; j < K; j++)
            for (int l = 0; l < K; l++)
                x[j * K + l] = F[j] + emission(s - 1, j) + q[j * K + l] + B[l];
        const double z = logSumExp(x.data(), KK);
        double *block = &marginal_transit_prob[static_cast<size_t>(s - 1) * KK];
        for (int i = 0; i < KK; i++)
            block[i] = std::exp(x[i] - z);
    }
}

// Finds the single most probable path, working from the last site to the first. path_back then
// holds the best next category for each current one, so the path can be read off from the start.
double PhyloHmm::computeMaxPath() {
    const int K = ncat;
    double *next = &work_rows[0], *cur = &work_rows[K];
    for (int k = 0; k < K; k++)
        next[k] = emission(nsite - 1, k);
    for (int s = nsite - 2; s >= 0; s--) {
        const double *q = model_hmm->getTransitLog(s + 1);
        for (int j = 0; j < K; j++) {
            double best_value;
            const int best = static_cast<int>(best_sum_index(q + j * K, next, K, best_value));
            cur[j] = best_value + emission(s, j);
            path_back[static_cast<size_t>(s) * K + j] = best;
        }
        std::swap(cur, next);
    }
    double best_value;
    // After the last swap, next holds the scores of site 0. The initial probabilities enter here,
    // once, and with a single site this is the whole calculation.
    max_path[0] = static_cast<int>(best_sum_index(prob_log.data(), next, K, best_value));
    max_path_logl = best_value;
    for (int s = 0; s + 1 < nsite; s++)
        max_path[s + 1] = path_back[static_cast<size_t>(s) * K + max_path[s]];
    return max_path_logl;
}

// One EM update of the initial probabilities: the posterior of the first site's category. From
// {0.5, 0.5} and backward values of -100 and -101 it gives 0.731 and 0.269.
double PhyloHmm::optimizeProbEM() {
    const int K = ncat;
    computeBackLike();
    // after an odd number of steps the first row is in the second half of work_rows
    std::vector<double> B0(K);
    {
        double *cur = &work_rows[0], *prev = &work_rows[K];
        // Repeats the swaps of computeBackLike to find which half holds the first site's row. A
        // change to the number of swaps there has to be made here as well.
        for (int s = nsite - 1; s >= 1; s--)
            std::swap(cur, prev);
        std::copy(cur, cur + K, B0.begin());
    }
    std::vector<double> a(K), p(K);
    int c = 0;
    for (int k = 0; k < K; k++) {
        a[k] = prob_log[k] + B0[k];
        if (a[k] > a[c])
            c = k;
    }
    double sum = 0.0;
    for (int k = 0; k < K; k++) {
        p[k] = k == c ? 1.0 : std::exp(a[k] - a[c]);
        sum += p[k];
    }
    bool raised = false;
    for (int k = 0; k < K; k++) {
        prob[k] = p[k] / sum;
        // The update multiplies by the old probability, so a category that reached 0 could not
        // come back. The floor prevents this and keeps the logs finite.
        if (prob[k] < 1e-10) {
            prob[k] = 1e-10;
            raised = true;
        }
    }
    if (raised) {
        double total = 0.0;
        for (double v : prob)
            total += v;
        for (double &v : prob)
            v /= total;
    }
    for (int k = 0; k < K; k++)
        prob_log[k] = std::log(prob[k]);
    // The backward row does not depend on the initial probabilities, so the new score needs no
    // further pass over the sites.
    return start_logl(*this, B0.data());
}

// Updates the transition matrix and then the initial probabilities, one EM update of the latter
// per call. The second step runs its own backward pass, so it sees the new matrix. Callers must
// refresh the emissions first.
double PhyloHmm::optimizeParameters(double gradient_epsilon) {
    double logl = model_hmm->optimizeParameters(gradient_epsilon);
    if (verbose_mode >= VB_MED)
        std::cout << "after optimizing the transition matrix, HMM likelihood = " << logl << std::endl;
    logl = optimizeProbEM();
    if (verbose_mode >= VB_MED)
        std::cout << "after optimizing the probability array, HMM likelihood = " << logl << std::endl;
    return logl;
}

// Prints the best path as runs of equal category, with sites and categories counted from 1. The
// path 0, 0, 1 gives [1,2] with category 1 and [3,3] with category 2. The unnamed argument has no
// effect.
void PhyloHmm::showSiteCatMaxLike(std::ostream &out, int, int *counts) {
    computeMaxPath();
    out << "The assignment of categories along sites according to the path with maximum probability." << std::endl;
    out << "Sites\tCategory" << std::endl;
    std::vector<int> count(ncat, 0);
    int start = 0;
    for (int s = 0; s < nsite; s++) {
        count[max_path[s]]++;
        // The last site always closes a run. Testing for it first also keeps max_path[s + 1] from
        // being read past the end.
        if (s + 1 == nsite || max_path[s + 1] != max_path[s]) {
            out << "[" << start + 1 << "," << s + 1 << "]\t" << max_path[s] + 1 << std::endl;
            start = s + 1;
        }
    }
    out << "Number of sites for each category:";
    for (int k = 0; k < ncat; k++)
        out << " " << count[k];
    out << std::endl;
    out << std::fixed << std::setprecision(5);
    out << "Ratio of sites for each category:";
    for (int k = 0; k < ncat; k++)
        out << " " << static_cast<double>(count[k]) / nsite;
    out << std::endl << std::endl;
    out << "The path with maximum log likelihood: " << max_path_logl << std::endl;
    // The caller may pass null. Otherwise the array must have room for ncat values.
    if (counts)
        std::copy(count.begin(), count.end(), counts);
}

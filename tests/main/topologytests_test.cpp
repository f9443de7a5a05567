// The topology tests: the statistics against a plain recomputation from the same replicate
// table (ties drawn from the same main stream), the whole evaluation of a tree file against
// per-pattern log-likelihoods computed on separately bound trees, its files, and its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "main/assessment/autest.h"
#include "main/assessment/topologytests.h"
#include "tests/main/report_text_support.h"
#include "tests/tree/partitioned_fixture.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/alignedalloc.h"
#include "utils/random.h"

using namespace phylotree_test;
using namespace report_test;

namespace {

// The same shape serves four uses: rows indexed by tree hold per-pattern or per-replicate
// log-likelihoods, and in the pair weights W[i][j] both indices are trees. The lookup order is
// therefore always tree first.
typedef std::vector<std::vector<double>> Table;

// ------------------------------------------------------------------ plain reference

// The tests written out directly from their definitions, one tree and one replicate at a time.
struct PlainTests {
    // N and B come from the table's shape, so it needs at least one row, with all rows as long as
    // the first. The table and scores are copied, which lets a caller pass temporaries such as the
    // result of replicateTable.
    Table rows; // [tree][replicate]
    std::vector<double> orig;
    size_t N, B;
    PlainTests(const Table &r, const std::vector<double> &o) : rows(r), orig(o), N(r.size()), B(r[0].size()) {}

    double mean(size_t t) const { return std::accumulate(rows[t].begin(), rows[t].end(), 0.0) / B; }
    // The tree's own mean is subtracted, so each row is centred on zero and the resampled
    // differences reflect the null hypothesis of equal expected scores. The mean is summed afresh
    // on every call, so a full SH pass costs on the order of N times B squared; keep B small here.
    double centred(size_t t, size_t r) const { return rows[t][r] - mean(t); }
    // D is the observed deficit. With D exactly 0 an equal replicate counts too, so trees with the
    // same score get p-value 1 rather than 0; for any other D the comparison is strict.
    static bool counts(double x, double D) { return D == 0.0 ? x >= D : x > D; }

    // Sorted by decreasing value, the trees whose running sum first exceeds 0.95.
    static std::vector<bool> confidenceSet(const std::vector<double> &v) {
        // Example: values 0.6, 0.3, 0.08 and 0.02 give running sums 0.6, 0.9 and 0.98, so the
        // first three are in and the fourth is out. The tree that crosses 0.95 belongs to the set,
        // a sum of exactly 0.95 goes on, and the stable sort takes the lower index first among
        // equal values.
        std::vector<size_t> order(v.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] > v[b]; });
        std::vector<bool> in(v.size(), false);
        double sum = 0;
        for (size_t i : order) {
            in[i] = true;
            sum += v[i];
            if (sum > 0.95)
                break;
        }
        return in;
    }

    // Replays the shares of replicates won by each tree. Since ties consume numbers from the main
    // stream, the loops must visit trees outermost and replicates innermost, and draw only on a
    // tie; any other order would assign the draws to different replicates and the shares would no
    // longer agree.
    std::vector<double> rell(double eps) const {
        std::vector<double> share(N, 0.0);
        std::vector<size_t> best(B, 0);
        std::vector<int> ties(B, 1);
        std::vector<double> top(B);
        for (size_t r = 0; r < B; r++)
            top[r] = rows[0][r];
        for (size_t t = 1; t < N; t++)
            for (size_t r = 0; r < B; r++) {
                // With top -5.0 and eps 0.5, a value of -5.1 is neither above -4.5 nor at or below
                // -5.5, so it is a tie and one number is drawn. With eps 0 the tie branch can't be
                // reached: an equal value leaves the earlier tree in place and no number is used.
                double x = rows[t][r];
                if (x > top[r] + eps) {
                    top[r] = x, best[r] = t, ties[r] = 1;
                } else if (x > top[r] - eps) {
                    // The draw must stay inside this branch, because clear wins and clear losses
                    // take nothing from the stream. The first tie met in a replicate is accepted
                    // for u up to 1/2. On acceptance top keeps the larger of the two values, so
                    // the window for later trees never slides down.
                    double u = random_double();
                    if (u <= 1.0 / (ties[r] + 1))
                        ties[r] += 1, top[r] = std::max(top[r], x), best[r] = t;
                }
            }
        for (size_t r = 0; r < B; r++)
            share[best[r]] += 1.0 / B;
        return share;
    }

    size_t rank(int which) const { // 0: best tree, 1: second best (first on ties)
        // Needs at least two trees when the second best is asked for. The stable sort makes the
        // answer for equal scores deterministic, so exactly one of several tied trees is rank 0.
        std::vector<size_t> order(N);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return orig[a] > orig[b]; });
        return order[which];
    }
    double sh(size_t t) const {
        // Each tree is measured against the best one, and the best against the runner-up, so D is
        // zero or negative for the best tree. The maximum m runs over t itself as well, hence m
        // minus t's centred value is never below 0 and the best tree's p-value is exactly 1.
        size_t o = t == rank(0) ? rank(1) : rank(0);
        double D = orig[o] - orig[t];
        int n = 0;
        for (size_t r = 0; r < B; r++) {
            double m = -DBL_MAX;
            for (size_t j = 0; j < N; j++)
                m = std::max(m, centred(j, r));
            n += counts(m - centred(t, r), D);
        }
        return double(n) / B;
    }
    double kh(size_t t) const {
        // Same opponent and deficit as in sh, but the replicate difference uses that single
        // opponent instead of the maximum over all trees. The result can only be equal or smaller
        // than the SH value, because m is at least the opponent's centred value.
        size_t o = t == rank(0) ? rank(1) : rank(0);
        double D = orig[o] - orig[t];
        int n = 0;
        for (size_t r = 0; r < B; r++)
            n += counts(centred(o, r) - centred(t, r), D);
        return double(n) / B;
    }
    // weighted SH and KH; pairs of weight 0 are left out, no pair left gives 1
    std::pair<double, double> weighted(size_t t, const Table &W) const {
        // A zero weight marks a pair without any variance in its site differences. Keeping such a
        // pair would add a constant 0 to the maximum, so it is dropped; if t equals all other
        // trees nothing remains to test against.
        std::vector<size_t> others;
        for (size_t j = 0; j < N; j++)
            if (j != t && W[t][j] != 0)
                others.push_back(j);
        if (others.empty())
            return {1.0, 1.0};
        // The opponent is the tree with the largest weighted lead over t, which need not be the
        // one with the highest raw score. The strict comparison keeps the lowest index on equal
        // leads.
        size_t b = others[0];
        for (size_t j : others)
            if ((orig[j] - orig[t]) * W[t][j] > (orig[b] - orig[t]) * W[t][b])
                b = j;
        double w_max = (orig[b] - orig[t]) * W[t][b];
        int sh = 0, kh = 0;
        for (size_t r = 0; r < B; r++) {
            double m = -DBL_MAX;
            for (size_t j : others)
                m = std::max(m, (centred(j, r) - centred(t, r)) * W[t][j]);
            // SH compares weighted quantities on both sides. KH involves the one pair (t, b),
            // whose positive weight would multiply both sides alike, so the line below leaves it
            // out.
            sh += m > w_max;
            kh += centred(b, r) - centred(t, r) > orig[b] - orig[t];
        }
        return {double(sh) / B, double(kh) / B};
    }
    std::vector<double> elw() const {
        // In each replicate the trees share a total weight of 1 in proportion to their
        // likelihoods, and the shares are averaged. Values 0 and -1 give 1 / (1 + e^-1) = 0.731
        // and 0.269. Subtracting tree 0's value also keeps exp from underflowing to 0 on
        // log-likelihoods in the thousands.
        std::vector<double> w(N, 0.0);
        for (size_t r = 0; r < B; r++) {
            double total = 0;
            for (size_t t = 0; t < N; t++)
                total += std::exp(rows[t][r] - rows[0][r]); // any common shift cancels
            for (size_t t = 0; t < N; t++)
                w[t] += std::exp(rows[t][r] - rows[0][r]) / total / B;
        }
        return w;
    }
};

// Replicate log-likelihoods of per-pattern rows under pattern counts.
Table replicateTable(const Table &pattern_rows, const std::vector<std::vector<int>> &counts) {
    // Example: counts 2, 0, 1 on pattern values -1, -2, -3 give -5. The inner loop is bounded by
    // the count row, so a pattern row may be longer than the counts but must never be shorter.
    Table rows(pattern_rows.size(), std::vector<double>(counts.size(), 0.0));
    for (size_t t = 0; t < pattern_rows.size(); t++)
        for (size_t r = 0; r < counts.size(); r++)
            for (size_t p = 0; p < counts[r].size(); p++)
                rows[t][r] += counts[r][p] * pattern_rows[t][p];
    return rows;
}

// Every field of the records against the plain tests.
void expectTestsMatch(const std::vector<TreeInfo> &info, const Table &rows, const std::vector<double> &orig,
                      const Table &W, double eps, int seed, bool with_rell = true) {
    // The caller must have seeded the main stream with this same seed directly before the
    // program's RELL step, and eps must be the tie width used there. An empty W skips the weighted
    // tests, for runs that didn't compute them.
    PlainTests plain(rows, orig);
    if (with_rell) {
        init_random(seed);
        std::vector<double> rell = plain.rell(eps);
        std::vector<bool> set = PlainTests::confidenceSet(rell);
        for (size_t t = 0; t < info.size(); t++) {
            EXPECT_NEAR(info[t].rell_proportion, rell[t], 1e-12) << "tree " << t;
            EXPECT_EQ(info[t].in_rell_set, set[t]) << "tree " << t;
        }
    }
    // ELW is a sum of floating-point ratios, so it gets a relative tolerance with a floor of 1e-13
    // for tiny weights. The KH and SH values are whole counts divided by B, so they have to agree
    // to the last few bits.
    std::vector<double> elw = plain.elw();
    std::vector<bool> elw_set = PlainTests::confidenceSet(elw);
    for (size_t t = 0; t < info.size(); t++) {
        EXPECT_DOUBLE_EQ(info[t].kh_p, plain.kh(t)) << "tree " << t;
        EXPECT_DOUBLE_EQ(info[t].sh_p, plain.sh(t)) << "tree " << t;
        if (!W.empty()) {
            auto w = plain.weighted(t, W);
            EXPECT_DOUBLE_EQ(info[t].weighted_sh_p, w.first) << "tree " << t;
            EXPECT_DOUBLE_EQ(info[t].weighted_kh_p, w.second) << "tree " << t;
        }
        EXPECT_NEAR(info[t].elw_weight, elw[t], 1e-10 * std::max(elw[t], 1e-3)) << "tree " << t;
        EXPECT_EQ(info[t].in_elw_set, elw_set[t]) << "tree " << t;
    }
}

// ------------------------------------------------------------------ statistics alone

TEST(TopologyTestStatistics, MatchThePlainTestsOnARandomTableWithTies) {
    // Per-pattern rows of five trees; tree 3 repeats tree 1 (a duplicate tied with it), tree 4
    // differs from tree 0 by a tiny amount (ties within -beps in most replicates).
    init_random(17);
    const size_t P = 40, B = 1000;
    Table patterns(5, std::vector<double>(P));
    for (size_t t = 0; t < 3; t++)
        for (size_t p = 0; p < P; p++)
            patterns[t][p] = -1.0 - 3.0 * random_double() - 0.2 * t;
    patterns[3] = patterns[1];
    patterns[4] = patterns[0];
    // Tree 4 trails tree 0 by 0.05 for each copy of pattern 7 in a replicate. A pattern is drawn
    // once on average, so the gap usually stays well under the tie width of 0.5, and it is exactly
    // 0 where the pattern isn't drawn.
    patterns[4][7] -= 0.05;
    // Replicate 0 takes every pattern once and so is the original data, which is why orig is later
    // read from column 0. The others draw P patterns with replacement, so each count row sums to
    // P.
    std::vector<std::vector<int>> counts(B, std::vector<int>(P, 0));
    for (size_t r = 0; r < B; r++)
        for (size_t s = 0; s < P; s++)
            counts[r][r == 0 ? s : random_int(int(P))]++;
    Table rows = replicateTable(patterns, counts);
    std::vector<double> orig(5);
    for (size_t t = 0; t < 5; t++)
        orig[t] = rows[t][0];
    // weights from the variance of the site differences, 0 for the identical pair
    Table W(5, std::vector<double>(5, 0.0));
    for (size_t i = 0; i < 5; i++)
        for (size_t j = 0; j < 5; j++) {
            if (i == j)
                continue;
            // v is the variance of the summed difference, i.e. P times the sample variance of the
            // per-pattern differences, and the weight is one over its square root. Trees 1 and 3
            // are exact copies, so v is exactly 0 there and the guard avoids a division by zero.
            double m = 0, v = 0;
            for (size_t p = 0; p < P; p++)
                m += (patterns[i][p] - patterns[j][p]) / P;
            for (size_t p = 0; p < P; p++)
                v += std::pow(patterns[i][p] - patterns[j][p] - m, 2) * P / (P - 1.0);
            W[i][j] = v > 1e-300 ? 1 / std::sqrt(v) : 0.0;
        }
    // Width 0.5 exercises the random tie breaking, width 0 the path that takes no draws. The
    // stream is seeded anew with 99 in both rounds, and expectTestsMatch gets the same number to
    // repeat the draws.
    for (double eps : {0.5, 0.0}) {
        std::vector<TreeInfo> info(5);
        init_random(99);
        computeRellProportions(rows, eps, info);
        computeKHAndSHTests(rows, orig, info);
        computeWeightedTests(rows, orig, W, info);
        computeExpectedLikelihoodWeights(rows, info);
        expectTestsMatch(info, rows, orig, W, eps, 99);
        // the tied duplicates: neither excluded by KH and SH against each other's equal score
        EXPECT_DOUBLE_EQ(info[1].kh_p, info[3].kh_p);
        EXPECT_DOUBLE_EQ(info[3].weighted_sh_p, info[1].weighted_sh_p);
    }
}

TEST(TopologyTestStatistics, ExtremeCases) {
    // Two identical trees: both tied for best, every p-value 1, each gets half the weight.
    Table same = {{-10, -12, -9}, {-10, -12, -9}};
    std::vector<TreeInfo> info(2);
    // With equal scores D is 0 and every centred difference is 0, so each replicate counts through
    // the equality rule. The all-zero weights below leave no pair to test, which gives 1 by
    // definition. The ELW sum is 0.5 after the first tree, so the second one is needed to pass
    // 0.95.
    computeKHAndSHTests(same, {-10, -10}, info);
    computeWeightedTests(same, {-10, -10}, {{0, 0}, {0, 0}}, info);
    computeExpectedLikelihoodWeights(same, info);
    for (const TreeInfo &r : info) {
        EXPECT_EQ(r.kh_p, 1.0);
        EXPECT_EQ(r.sh_p, 1.0);
        EXPECT_EQ(r.weighted_kh_p, 1.0);
        EXPECT_EQ(r.weighted_sh_p, 1.0);
        EXPECT_DOUBLE_EQ(r.elw_weight, 0.5);
        EXPECT_TRUE(r.in_elw_set);
    }
    // A strictly best tree has sh_p 1; a tree far behind in every replicate is excluded and
    // outside both sets.
    Table apart = {{-10, -11, -10.5}, {-100, -101, -100.5}};
    std::vector<TreeInfo> two(2);
    init_random(1);
    computeRellProportions(apart, 0.5, two);
    computeKHAndSHTests(apart, {-10, -100}, two);
    computeExpectedLikelihoodWeights(apart, two);
    // Both rows vary in step, 90 apart, so their centred values agree up to rounding. For the
    // second tree a difference near 0 never exceeds the deficit of 90, giving 0 in both tests,
    // while its likelihood weight is about e^-90 and the first tree alone fills the confidence
    // set.
    EXPECT_EQ(two[0].sh_p, 1.0);
    EXPECT_EQ(two[1].sh_p, 0.0);
    EXPECT_EQ(two[1].kh_p, 0.0);
    EXPECT_EQ(two[0].rell_proportion, 1.0);
    EXPECT_TRUE(two[0].in_rell_set && two[0].in_elw_set);
    EXPECT_FALSE(two[1].in_rell_set || two[1].in_elw_set);
}

TEST(TopologyTestStatistics, TwoTiedTreesShareTheReplicatesByHalves) {
    // Every replicate is a tie within -beps: the second tree takes it with probability 1/2.
    Table tied = {std::vector<double>(20000, -5.0), std::vector<double>(20000, -5.1)};
    std::vector<TreeInfo> info(2);
    init_random(5);
    computeRellProportions(tied, 0.5, info);
    // The standard deviation of this share is sqrt(0.25 / 20000), about 0.0035, so the margin of
    // 0.015 is more than four of them. The sum check holds because each replicate goes to exactly
    // one tree.
    EXPECT_NEAR(info[1].rell_proportion, 0.5, 0.015);
    EXPECT_DOUBLE_EQ(info[0].rell_proportion + info[1].rell_proportion, 1.0);
}

// ------------------------------------------------------------------ AU test pieces

TEST(AUTestPieces, CountsLogarithmAndLeastSquares) {
    // The array must be sorted, and the repeated 2.0 is there on purpose. At t = 2.0 the plain
    // count includes both copies and gives 3, while the smoothed one sits half a step lower at
    // 2.5; at t = 9.0 the extrapolation is cut off at 4.
    double v[] = {1.0, 2.0, 2.0, 4.0};
    struct Case {
        double t;
        int count;
        double smooth;
    } cases[] = {
        {0.0, 0, 0.0},  {0.5, 0, 0.0}, {0.75, 0, 0.25}, {1.0, 1, 0.5},  {1.5, 1, 1.0},
        {2.0, 3, 2.5},  {3.0, 3, 3.0}, {4.0, 4, 3.5},   {4.5, 4, 3.75}, {9.0, 4, 4.0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cntdist2(v, 4, c.t), c.count) << "t " << c.t;
        EXPECT_DOUBLE_EQ(cntdist3(v, 4, c.t), c.smooth) << "t " << c.t;
    }
    // the series up to 0.001 included, the logarithm beyond
    EXPECT_NEAR(log3(0.001), -std::log1p(-0.001), 1e-16);
    EXPECT_DOUBLE_EQ(log3(0.002), -std::log(0.998));
    EXPECT_DOUBLE_EQ(log3(0.001), 0.001 + 1e-6 / 2 + 1e-9 / 3 + 1e-12 / 4 + 1e-15 / 5);
    // exact data y = 2a - 3b: the fit returns the coefficients
    double w[] = {1, 2, 1, 3}, a[] = {1, 2, 3, 4}, b[] = {1, 0.5, 1.0 / 3, 0.25}, y[4];
    // The data lie exactly on the model, so the residuals are zero and the weights can't influence
    // the coefficients. They do enter the variance checked further down.
    for (int i = 0; i < 4; i++)
        y[i] = 2 * a[i] - 3 * b[i];
    double a0, b0, var;
    doWeightedLeastSquare(4, w, a, b, y, a0, b0, var);
    EXPECT_NEAR(a0, 2.0, 1e-12);
    EXPECT_NEAR(b0, -3.0, 1e-12);
    // var of b0 - a0 = (1, -1) (X'WX)^-1 (1, -1)' by the explicit inverse
    double saa = 0, sbb = 0, sab = 0;
    for (int i = 0; i < 4; i++)
        saa += w[i] * a[i] * a[i], sbb += w[i] * b[i] * b[i], sab += w[i] * a[i] * b[i];
    // The inverse of the 2 by 2 matrix has sbb and saa on its diagonal and -sab off it, all over
    // det. The signs of (1, -1) turn the two off-diagonal terms positive, which is where + 2 * sab
    // comes from.
    double det = saa * sbb - sab * sab;
    EXPECT_NEAR(var, (sbb + saa + 2 * sab) / det, 1e-12 * var);
}

// A second, plain implementation of the multiscale fit: least squares by solving the normal
// equations, Newton steps on the binomial log-likelihood written from its own derivatives,
// and the same threshold search.
struct PlainAUFit {
    static double phi(double z) { return std::exp(-z * z / 2) / std::sqrt(2 * M_PI); }
    // Using erfc rather than 1 + erf keeps relative precision in the lower tail, where the sum
    // would cancel to 0.
    static double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
    static double PhiInv(double p) { // Newton on Phi from a bisection start
        // p must lie strictly between 0 and 1; fit calls this only for such values. The bisection
        // narrows the bracket to the resolution of a double, and the Newton steps only polish the
        // result, so they can't run away from a poor start.
        double lo = -40, hi = 40;
        for (int i = 0; i < 200; i++) {
            double mid = (lo + hi) / 2;
            (Phi(mid) < p ? lo : hi) = mid;
        }
        double z = (lo + hi) / 2;
        for (int i = 0; i < 3; i++)
            z -= (Phi(z) - p) / phi(z);
        return z;
    }
    static void wls(const double *w, const double *z, double &d, double &c, double &var) {
        // Fits z = d * sqrt(a) + c / sqrt(a) over the ten scales a, solving the two normal
        // equations by Cramer's rule. Scales with weight 0 drop out, and det is 0 unless at least
        // two scales carry weight, so the caller has to check that first.
        double m[2][2] = {{0, 0}, {0, 0}}, rhs[2] = {0, 0};
        for (int k = 0; k < 10; k++) {
            double x[2] = {std::sqrt(au_scales[k]), 1 / std::sqrt(au_scales[k])};
            for (int i = 0; i < 2; i++) {
                rhs[i] += w[k] * x[i] * z[k];
                for (int j = 0; j < 2; j++)
                    m[i][j] += w[k] * x[i] * x[j];
            }
        }
        double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
        d = (m[1][1] * rhs[0] - m[0][1] * rhs[1]) / det;
        c = (m[0][0] * rhs[1] - m[1][0] * rhs[0]) / det;
        // This is the variance of d - c, the quantity the p-value is built on. The covariance term
        // is negative in the inverse and subtracted once more for the difference, hence the plus
        // sign.
        var = (m[1][1] + m[0][0] + 2 * m[0][1]) / det;
    }
    // 0 on success
    static int mle(const double *bp, double nb, double &d, double &c, int &df, double &var) {
        // Maximises the binomial log-likelihood of the counts x = bp * nb with success probability
        // Phi(-z), starting from the d and c passed in. These are changed in place even when the
        // fit fails, so a caller who wants to keep its old values must pass copies.
        double hdd = 0, hdc = 0, hcc = 0, det = 0, p[10];
        int it = 0;
        bool done = false;
        for (; it < 30 && !done; it++) {
            double gd = 0, gc = 0;
            hdd = hdc = hcc = 0;
            for (int k = 0; k < 10; k++) {
                double s = std::sqrt(au_scales[k]), z = d * s + c / s, x = bp[k] * nb;
                p[k] = Phi(-z);
                // A probability that has rounded to 0 or 1 would make u zero and the divisions
                // below undefined. The scale is left out of this step and, through the same test
                // after the loop, out of the degrees of freedom.
                if (!(p[k] > 0 && p[k] < 1))
                    continue;
                double u = p[k] * (1 - p[k]), A = x - nb * p[k];
                // From d logL / dp = A / u and dp / dz = -phi(z). The next line differentiates
                // this once more, using phi'(z) = -z * phi(z) and dA / dz = nb * phi(z).
                double dz = -phi(z) * A / u; // d logL / dz
                double dzz = z * phi(z) * A / u - nb * phi(z) * phi(z) / u - phi(z) * phi(z) * A * (1 - 2 * p[k]) / (u * u);
                // Chain rule with dz/dd = s and dz/dc = 1/s. In the mixed second derivative the
                // two factors multiply to 1, so hdc collects dzz alone.
                gd += dz * s, gc += dz / s;
                hdd += dzz * s * s, hdc += dzz, hcc += dzz / (s * s);
            }
            det = hdd * hcc - hdc * hdc;
            if (det == 0)
                return 2;
            double step_d = -(hcc * gd - hdc * gc) / det, step_c = -(hdd * gc - hdc * gd) / det;
            d += step_d, c += step_c;
            // At a maximum the Hessian is negative definite, so this quadratic form is positive
            // and shrinks with the square of the step. It estimates twice the gain in
            // log-likelihood still to be had, which makes it a stopping rule independent of the
            // scale of d and c.
            done = -(hdd * step_d * step_d + 2 * hdc * step_d * step_c + hcc * step_c * step_c) < 1e-10;
        }
        int m = 0;
        for (int k = 0; k < 10; k++)
            m += p[k] > 0 && p[k] < 1;
        // Two parameters are fitted, so m usable scales leave m - 2 degrees of freedom. A negative
        // value is reported as failure even if the iteration settled. The Hessian used for var is
        // the one from the start of the last step.
        df = m - 2;
        var = -(hdd + hcc + 2 * hdc) / det;
        return (df < 0 || !done) ? 1 : 0;
    }
    static double smoothedCount(const double *v, int n, double t) {
        // Counts values up to t, but rises linearly between neighbours and passes through i - 0.5
        // at the i-th value. For 1, 2, 2, 4 and t = 3, three values are below, giving 2.5 + (3 -
        // 2) / (4 - 2) = 3. The array must be sorted and have at least two entries; the ends are
        // extrapolated from the outermost pair.
        int i = int(std::upper_bound(v, v + n, t) - v);
        double y;
        if (i == 0)
            y = v[1] > v[0] ? 0.5 + (t - v[0]) / (v[1] - v[0]) : 0;
        else if (i == n)
            y = v[n - 1] > v[n - 2] ? n - 0.5 + (t - v[n - 1]) / (v[n - 1] - v[n - 2]) : n;
        else
            y = i - 0.5 + (v[i] > v[i - 1] ? (t - v[i - 1]) / (v[i] - v[i - 1]) : 0);
        // The extrapolation can leave the valid range: for 1, 2, 2, 4 and t = 9 it yields 3.5 + 5
        // / 2 = 6, which is cut to 4. Without the cut the proportion derived from it could exceed
        // 1.
        return std::min(std::max(y, 0.0), double(n));
    }
    static double fit(const double *stats, int B) {
        // stats holds ten blocks of B values, one per scale, each sorted. The search starts at the
        // median of the block with index 5 and moves the threshold x towards target 0, the point
        // where the p-value is wanted. df0 = -2 says that no threshold has given a usable fit yet.
        double x = stats[5 * B + B / 2], target = 0, x0 = 0, p0 = 0, pe0 = 0, au = 0;
        int df0 = -2;
        for (int i = 0; i < 30; i++) {
            double bp[10], z[10], w[10];
            int usable = 0, zeros = 0;
            for (int k = 0; k < 10; k++) {
                bp[k] = smoothedCount(stats + k * B, B, x) / B;
                zeros += bp[k] <= 0;
                z[k] = w[k] = 0;
                // Proportions of 0 or 1 have no finite normal quantile, so those scales keep
                // weight 0. The others get the inverse variance of z by the delta method, phi(z)^2
                // * B / (bp * (1 - bp)).
                if (bp[k] > 0 && bp[k] < 1) {
                    z[k] = -PhiInv(bp[k]);
                    w[k] = phi(z[k]) * phi(z[k]) * B / (bp[k] * (1 - bp[k]));
                    usable++;
                }
            }
            int df = usable - 2;
            double p, pe, d = 0, c = 0, var = 0;
            if (usable >= 2) {
                wls(w, z, d, c, var);
                // The likelihood fit works on copies so that the least-squares d and c survive if
                // it fails. df and var are passed directly and may be replaced by the likelihood
                // fit's values even then.
                double md = d, mc = c;
                if (mle(bp, B, md, mc, df, var) == 0)
                    d = md, c = mc;
                p = 1 - Phi(d - c);
                pe = phi(d - c) * std::sqrt(var);
            } else {
                // Too few scales for a fit: the p-value is decided by which side they fall on, 0
                // if more than five have no replicate below the threshold and 1 otherwise.
                p = zeros > 5 ? 0 : 1;
                pe = 0;
            }
            if (df < 0 && df0 < 0)
                return p;
            // A step is rejected if the fit broke down after a good one, or if p moved against x
            // by more than a tenth of its standard error. With x0 = 2, p0 = 0.3 and then x = 1, p
            // = 0.4, the product is 0.1 > 0: target becomes 1 and x goes back to 1.5.
            if (df < 0 || (df0 >= 0 && (x - x0) * (p0 - p) > 0 && std::fabs(p0 - p) > 0.1 * pe0)) {
                target = x, x = (x + x0) / 2;
                continue;
            }
            // Normally x covers half the way to the target. Once p changes by less than a
            // hundredth of its standard error, the search either jumps straight to 0 or, if the
            // target was moved earlier, sets it to x so that the next check ends the loop with the
            // current p.
            double next = (x + target) / 2;
            if (df0 >= 0 && std::fabs(p0 - p) < 0.01 * pe0) {
                if (std::fabs(target) < 1e-10)
                    next = target;
                else
                    target = x, next = x;
            }
            au = p;
            if (std::fabs(x - target) < 1e-10)
                return au;
            // Only accepted steps reach this line; rejected ones leave by continue and keep
            // comparing with the last good threshold. If thirty rounds run out, au still holds the
            // last accepted p.
            pe0 = pe, x0 = x, p0 = p, df0 = df, x = next;
        }
        return au;
    }
};

TEST(AUTestPieces, StatisticsAndFitMatchAPlainMultiscaleBootstrap) {
    // Three trees on 60 patterns; the table is recomputed here from the same streams.
    resetSettings();
    Alignment *aln = readAlignment("mb_primates.phy");
    const size_t P = aln->getNPattern(), padded = get_safe_upper_limit(P);
    const int N = 3, B = 2000, seed = 11;
    // Each tree's row is padded to the length get_safe_upper_limit gives, so tree t starts at t *
    // padded, not t * P. The padding stays 0 and adds nothing to the sums.
    std::vector<double> rows(padded * N, 0.0);
    init_random(3);
    for (int t = 0; t < N; t++)
        for (size_t p = 0; p < P; p++)
            rows[t * padded + p] = -2.0 - random_double() - 0.004 * t * (p % 3);
    std::vector<double> stats = drawAUStatistics(*aln, nullptr, rows.data(), padded, N, B, seed);
    // the plain table: scale k drawn from its own stream seeded with seed + k
    std::vector<double> plain(stats.size());
    for (int k = 0; k < 10; k++) {
        // Every scale has a stream of its own, so its replicates don't depend on how many numbers
        // the scales before it used. The stream is created and finished within one round of the
        // loop.
        GeneratorStream *stream = nullptr;
        init_random(seed + k, false, &stream);
        std::vector<int> counts(padded, 0);
        for (int b = 0; b < B; b++) {
            // The first replicate of scale 5 is the original data and takes nothing from the
            // stream. Drawing here all the same would shift every later replicate of that scale.
            if (k == 5 && b == 0)
                aln->getPatternFreq(counts.data());
            else
                aln->createBootstrapAlignment(counts.data(), ("SCALE=" + convertDoubleToString(au_scales[k])).c_str(),
                                              stream);
            std::vector<double> L(N, 0.0);
            for (int t = 0; t < N; t++) {
                for (size_t p = 0; p < P; p++)
                    L[t] += counts[p] * rows[t * padded + p];
                // A replicate at another scale has a different number of sites, so its sums are
                // divided by the scale to be comparable with those of the original length.
                L[t] /= au_scales[k];
            }
            for (int t = 0; t < N; t++) {
                // The statistic is the lead of the best other tree over t: negative where t wins,
                // positive where it loses. Tree t's own value must stay out of the maximum,
                // otherwise the result could never go below 0.
                double best_other = -DBL_MAX;
                for (int j = 0; j < N; j++)
                    if (j != t)
                        best_other = std::max(best_other, L[j]);
                plain[(t * 10 + k) * B + b] = best_other - L[t];
            }
        }
        finish_random(stream);
        for (int t = 0; t < N; t++)
            std::sort(plain.begin() + (t * 10 + k) * B, plain.begin() + (t * 10 + k + 1) * B);
    }
    // This is an assertion rather than an expectation because the fits below read the same table;
    // comparing them after a mismatch would only bury the cause.
    for (size_t i = 0; i < stats.size(); i++)
        ASSERT_NEAR(stats[i], plain[i], 1e-9 * std::max(1.0, std::fabs(plain[i]))) << "entry " << i;
    for (int t = 0; t < N; t++) {
        double rss, d, c, fit_p;
        double au = fitAUTree(&stats[size_t(t) * 10 * B], B, rss, d, c, fit_p);
        double expected = PlainAUFit::fit(&stats[size_t(t) * 10 * B], B);
        EXPECT_NEAR(au, expected, 1e-9) << "tree " << t;
        EXPECT_GE(au, 0.0);
        EXPECT_LE(au, 1.0);
    }
}

TEST(AUTestPieces, IdenticalTreesAreDegenerateWithPValueOne) {
    std::vector<double> zeros(10 * 1000, 0.0);
    // The outputs start at 1 so that the checks for 0 prove that the function writes them on the
    // degenerate path too.
    double rss = 1, d = 1, c = 1, fit_p = 1;
    EXPECT_EQ(fitAUTree(zeros.data(), 1000, rss, d, c, fit_p), 1.0);
    EXPECT_EQ(rss, 0.0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(c, 0.0);
    EXPECT_LT(fit_p, 0.01); // shown with " !!!"
}

// ------------------------------------------------------------------ the whole evaluation

// The reference tree, the same tree with its children reordered (a duplicate), and a
// neighbour where Saimiri and the macaques swap places.
const char *TREE_A = "(Lemur_catta:0.331,Tarsius_syrichta:0.483,(Saimiri_sciureus:0.438,((M_sylvanus:0.071,"
                     "(M_fascicularis:0.055,(M_mulatta:0.022,Macaca_fuscata:0.016):0.034):0.043):0.238,(Hylobates:"
                     "0.166,(Pongo:0.134,(Gorilla:0.059,(Pan:0.059,Homo_sapiens:0.049):0.024):0.075):0.045):0.110):"
                     "0.105):0.253);";
// Only the order of children differs from TREE_A; the splits and lengths are the same. Its
// likelihood is therefore equal in theory but summed in another order, so it may differ by
// rounding.
const char *TREE_A_AGAIN = "(Tarsius_syrichta:0.483,(((((Macaca_fuscata:0.016,M_mulatta:0.022):0.034,M_fascicularis:"
                           "0.055):0.043,M_sylvanus:0.071):0.238,((Pongo:0.134,(Gorilla:0.059,(Homo_sapiens:0.049,"
                           "Pan:0.059):0.024):0.075):0.045,Hylobates:0.166):0.110):0.105,Saimiri_sciureus:0.438):0.253,"
                           "Lemur_catta:0.331);";
// The branch lengths stay with the position and not with the group: 0.438 now leads to the
// macaques and 0.238 to Saimiri_sciureus.
const char *TREE_B = "(Lemur_catta:0.331,Tarsius_syrichta:0.483,((M_sylvanus:0.071,(M_fascicularis:0.055,"
                     "(M_mulatta:0.022,Macaca_fuscata:0.016):0.034):0.043):0.438,(Saimiri_sciureus:0.238,(Hylobates:"
                     "0.166,(Pongo:0.134,(Gorilla:0.059,(Pan:0.059,Homo_sapiens:0.049):0.024):0.075):0.045):0.110):"
                     "0.105):0.253);";

class EvaluateTreesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Params is a single shared object, so settings from an earlier test have to be cleared
        // before this test's own are filled in.
        resetSettings();
        prefix = ::testing::TempDir() + "topotest_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Params &params = Params::getInstance();
        // The parameters hold a bare pointer into the member string, so prefix must not be
        // reassigned or resized while a test runs.
        params.out_prefix = &prefix[0];
        params.model_name = primates().model;
        params.fixed_branch_length = 1;
        // Seed 7 drives the replicates, while evaluate seeds the main stream, used for RELL ties,
        // with 99. The two are kept apart so that each can be replayed alone.
        params.ran_seed = 7;
        params.coravel_epsilon = 0.5;
        bound.reset(new BoundTree(primates(), LK_SSE2, 1, new MorvaneTree()));
    }
    void TearDown() override { resetSettings(); }
    static const ReferenceCase &primates() { return referenceCases()[1]; }
    // The unchecked cast is valid because SetUp hands BoundTree a MorvaneTree; another tree type
    // there would make it undefined behaviour.
    MorvaneTree &tree() { return static_cast<MorvaneTree &>(*bound->tree); }

    std::string evaluate(const std::string &text, std::vector<TreeInfo> &info, IntVector &ids) {
        std::istringstream in(text);
        // Seeding on every call gives each evaluation the same tie draws, whatever ran before it
        // in the test.
        init_random(99);
        testing::internal::CaptureStdout();
        evaluateTrees(in, TopologyTestSettings::fromParams(Params::getInstance()), &tree(), info, ids);
        return testing::internal::GetCapturedStdout();
    }
    // Per-pattern log-likelihoods of a tree bound here on its own.
    std::vector<double> patternLogs(const char *newick, double &logl) {
        std::unique_ptr<PhyloTree> own = bindNewickTree(bound->aln, newick, primates().model);
        // The buffer is given the padded length because the likelihood code may write whole
        // vectors past the last pattern. It is cut back to the real pattern count before it is
        // returned, so that the rows can be compared and summed directly.
        std::vector<double> lh(get_safe_upper_limit(own->getAlnNPattern()), 0.0);
        logl = own->computeLikelihood();
        own->computePatternLikelihood(lh.data());
        lh.resize(own->getAlnNPattern());
        return lh;
    }

    std::unique_ptr<BoundTree> bound;
    std::string prefix;
};

TEST_F(EvaluateTreesTest, TestsMatchSeparatelyComputedTreesAndFilesAgree) {
    Params &params = Params::getInstance();
    params.topotest_replicates = 1000;
    params.do_weighted_test = true;
    params.do_au_test = true;
    params.print_site_lh = WSL_SITE;
    params.print_tree_lh = true;
    const std::string before = tree().getTreeString();
    std::vector<TreeInfo> info;
    IntVector ids;
    std::string console = evaluate(std::string(TREE_A) + "\n" + TREE_B + "\n" + TREE_A_AGAIN + "\n\n", info, ids);
    EXPECT_NE(console.find("3 trees detected"), std::string::npos);
    EXPECT_NE(console.find("Performing approximately unbiased (AU) test..."), std::string::npos);
    ASSERT_EQ(info.size(), 3u);
    // -1 marks a tree that was evaluated itself. The duplicate has it too, because distinct_trees
    // isn't set here; with that setting the entry would be the index of the tree it repeats.
    EXPECT_EQ(ids, IntVector({-1, -1, -1}));
    // The evaluation works on the caller's tree, so this checks that it is put back as it was.
    EXPECT_EQ(tree().getTreeString(), before);

    Table patterns;
    std::vector<double> orig;
    for (const char *newick : {TREE_A, TREE_B, TREE_A_AGAIN}) {
        double logl;
        patterns.push_back(patternLogs(newick, logl));
        orig.push_back(logl);
    }
    for (size_t t = 0; t < 3; t++)
        EXPECT_NEAR(info[t].log_likelihood, orig[t], 1e-9 * std::fabs(orig[t]));
    EXPECT_NEAR(orig[0], primates().reference, primates().tolerance);
    // the replicates: counts of a plain resampling of the sites from the seed's stream
    GeneratorStream *stream = nullptr;
    // The same seed as params.ran_seed, on a separate stream. Replicate 0 is the original data and
    // draws nothing, so the first number belongs to replicate 1, and each replicate takes one
    // number per site, in order.
    init_random(7, false, &stream);
    Alignment &aln = *bound->aln;
    std::vector<std::vector<int>> counts(1000, std::vector<int>(aln.getNPattern(), 0));
    aln.getPatternFreq(counts[0].data());
    for (int r = 1; r < 1000; r++)
        for (size_t s = 0; s < static_cast<size_t>(aln.getNSite()); s++)
            counts[r][aln.site_to_pattern[random_int(int(aln.getNSite()), stream)]]++;
    finish_random(stream);
    Table rows = replicateTable(patterns, counts);
    Table W(3, std::vector<double>(3, 0.0));
    for (size_t i = 0; i < 3; i++)
        for (size_t j = 0; j < 3; j++) {
            if (i == j)
                continue;
            double m = 0, v = 0, n = aln.getNSite();
            for (size_t s = 0; s < n; s++)
                m += (patterns[i][aln.site_to_pattern[s]] - patterns[j][aln.site_to_pattern[s]]) / n;
            for (size_t s = 0; s < n; s++)
                v += std::pow(patterns[i][aln.site_to_pattern[s]] - patterns[j][aln.site_to_pattern[s]] - m, 2);
            v *= n / (n - 1);
            // The threshold is much larger than in the random-table test because the two equal
            // trees were computed separately. Rounding may leave a tiny variance instead of 0, and
            // its inverse root would be an enormous weight where the pair should be skipped.
            W[i][j] = v > 1e-12 ? 1 / std::sqrt(v) : 0.0;
        }
    // the sums differ from the program's by rounding only: compare every test, RELL included
    expectTestsMatch(info, rows, orig, W, 0.5, 99);
    // identical trees 1 and 3 are not excluded; the neighbour, far behind, is
    for (size_t t : {0, 2}) {
        EXPECT_EQ(info[t].sh_p, 1.0);
        EXPECT_GT(info[t].au_p, 0.05);
    }
    EXPECT_LT(info[1].au_p, 0.05);

    // .sitelh: header, one line per tree, the values sum to the tree's log-likelihood
    std::vector<std::string> site = lines(readFile(prefix + ".sitelh"));
    ASSERT_EQ(site.size(), 4u);
    EXPECT_EQ(site[0], "3 " + std::to_string(aln.getNSite()));
    std::vector<std::string> treelh = lines(readFile(prefix + ".treelh"));
    ASSERT_EQ(treelh.size(), 3u);
    for (size_t t = 0; t < 3; t++) {
        // The name fills a field of ten characters, so Tree1 is followed by five blanks, and the
        // eleventh character is the separator before the first value. Reading the values from
        // position 10 skips the digit in the name.
        EXPECT_EQ(site[t + 1].substr(0, 11), "Tree" + std::to_string(t + 1) + "      ");
        std::istringstream values(site[t + 1].substr(10));
        double v, sum = 0;
        size_t s = 0;
        while (values >> v) {
            EXPECT_NEAR(v, patterns[t][aln.site_to_pattern[s]], 5e-6 * std::fabs(v));
            sum += v, s++;
        }
        EXPECT_EQ(s, aln.getNSite());
        EXPECT_NEAR(sum, orig[t], aln.getNSite() * 5e-6);
        EXPECT_NEAR(std::stod(treelh[t]), orig[t], 5e-6 * std::fabs(orig[t])); // six digits
    }
    std::vector<std::string> trees = lines(readFile(prefix + ".trees"));
    ASSERT_EQ(trees.size(), 3u);
    for (size_t t = 0; t < 3; t++) {
        std::ostringstream head;
        head << "[ tree " << t + 1 << " lh=";
        // rfind with start position 0 can only match at the very beginning, so this is a prefix
        // test.
        EXPECT_EQ(trees[t].rfind(head.str(), 0), 0u) << trees[t];
        EXPECT_EQ(trees[t].back(), ';');
    }
    EXPECT_EQ(trees[0].substr(0, trees[0].find(" ]")), "[ tree 1 lh=" + [&] {
        std::ostringstream six;
        six << orig[0];
        return six.str();
    }());
}

TEST_F(EvaluateTreesTest, DuplicatesUnderTreediffAndASingleTree) {
    Params &params = Params::getInstance();
    params.topotest_replicates = 1000;
    params.distinct_trees = true;
    params.print_site_lh = WSL_SITE;
    std::vector<TreeInfo> info;
    IntVector ids;
    std::string console = evaluate(std::string(TREE_A) + TREE_A_AGAIN + "\n" + TREE_B, info, ids);
    EXPECT_NE(console.find("WARNING: 3 trees detected but only 2 distinct trees will be evaluated"),
              std::string::npos);
    EXPECT_NE(console.find("Tree 2 / identical to tree 1"), std::string::npos);
    // The second tree points at index 0, the first tree of the file, and info holds evaluated
    // trees only. From here on info[1] is the third tree, and the site file keeps its number from
    // the input, Tree3.
    EXPECT_EQ(ids, IntVector({-1, 0, -1}));
    ASSERT_EQ(info.size(), 2u);
    std::vector<std::string> site = lines(readFile(prefix + ".sitelh"));
    ASSERT_EQ(site.size(), 3u);
    EXPECT_EQ(site[0].substr(0, 2), "2 ");
    EXPECT_EQ(site[2].substr(0, 5), "Tree3");
    EXPECT_EQ(lines(readFile(prefix + ".trees")).size(), 2u);

    // all trees identical: one evaluated, no replicates, no test
    std::vector<TreeInfo> one;
    IntVector one_ids;
    console = evaluate(std::string(TREE_A) + TREE_A_AGAIN, one, one_ids);
    EXPECT_EQ(console.find("bootstrap replicates"), std::string::npos);
    EXPECT_EQ(console.find("MB of RAM"), std::string::npos);
    ASSERT_EQ(one.size(), 1u);
    // With one tree left there is nothing to compare, so the test fields keep their initial 0
    // while the log-likelihood is still filled in.
    EXPECT_EQ(one[0].rell_proportion, 0.0);
    EXPECT_NE(one[0].log_likelihood, 0.0);

    // an empty file: nothing evaluated, no .trees
    std::remove((prefix + ".trees").c_str());
    std::vector<TreeInfo> none;
    IntVector none_ids;
    console = evaluate("  \n", none, none_ids);
    EXPECT_NE(console.find("0 distinct trees detected"), std::string::npos);
    EXPECT_FALSE(std::ifstream(prefix + ".trees").good());
}

TEST_F(EvaluateTreesTest, RootPositionTable) {
    Params::getInstance().topotest_replicates = 1000;
    std::vector<TreeInfo> info(2);
    info[0].log_likelihood = -100.5;
    info[0].rell_proportion = 0.75;
    info[1].log_likelihood = -101.25;
    // The middle tree is a duplicate, so its branch 9 gets no row, and the two records belong to
    // branches 4 and 12. deltaL is the distance to the best score: -100.5 + 101.25 = 0.75.
    IntVector ids = {-1, 0, -1}, branches = {4, 9, 12};
    std::ostringstream out;
    printTreeTestResults(info, ids, branches, out, "x.csv", TopologyTestSettings::fromParams(Params::getInstance()));
    std::vector<std::string> all = lines(out.str());
    ASSERT_EQ(all.size(), 15u);
    EXPECT_EQ(all[2], "#    dat=read.csv('x.csv',comment.char='#')");
    EXPECT_EQ(all[11], "ID,logL,deltaL,bp-RELL,p-KH,p-SH,c-ELW");
    EXPECT_EQ(all[12], "4,-100.5,0,0.75,0,0,0");
    EXPECT_EQ(all[13], "12,-101.25,0.75,0,0,0,0");
    EXPECT_EQ(all[14], "");
}

TEST_F(EvaluateTreesTest, TreesThatDoNotFitTheAlignmentAreRefused) {
    std::vector<TreeInfo> info;
    IntVector ids;
    // rooted, one taxon short: eleven taxa and the root leaf for the alignment's twelve
    std::string rooted = TREE_A;
    // Removing the first child leaves two at the top level, which makes the tree rooted. The exit
    // checks run their statement in a child process, so info and ids here stay empty between them.
    rooted.erase(1, std::string("Lemur_catta:0.331,").size());
    EXPECT_EXIT(evaluate(rooted, info, ids), ::testing::ExitedWithCode(2),
                "Tree does not have same number of taxa as alignment");
    const TopologyTestSettings settings = TopologyTestSettings::fromParams(Params::getInstance());
    EXPECT_EXIT(evaluateTrees(prefix + ".absent", settings, &tree(), info, ids),
                ::testing::ExitedWithCode(2), "File not found " + prefix + ".absent");
}

// A partitioned tree: the replicates resample the sites of each partition within it, laid out
// as the partitions' patterns one after the other, and the tests match the plain tests on the
// per-pattern log-likelihoods of separately bound trees, one per partition.
class PartitionedEvaluateTreesTest : public partitioned_test::PartitionedTest {};

TEST_F(PartitionedEvaluateTreesTest, ReplicatesAndTestsFollowThePartitions) {
    using partitioned_test::Part;
    const std::vector<Part> specs = {{"JC", partitioned_test::allTaxa(rows), 0, 400},
                                     {"HKY{3}", partitioned_test::allTaxa(rows), 400, 898}};
    build(specs);
    Params &params = Params::getInstance();
    // The parameters keep only the pointer, so this string has to stay alive until the evaluation
    // below has finished.
    const std::string prefix = path("parted");
    params.out_prefix = const_cast<char *>(prefix.c_str());
    params.fixed_branch_length = 1;
    params.topotest_replicates = 1000;
    params.ran_seed = 7;
    params.coravel_epsilon = 0.5;
    const int B = params.topotest_replicates;

    // the replicate counts: partition blocks, each summing to its partition's sites
    std::vector<std::vector<int>> counts = drawTopologyTestReplicates(*super, B, nullptr, params.ran_seed);
    ASSERT_EQ(counts.size(), size_t(B));
    size_t total = 0;
    for (Alignment *part : super->partitions)
        total += part->getNPattern();
    for (int r = 0; r < B; r++) {
        ASSERT_EQ(counts[r].size(), total) << "replicate " << r;
        // offset walks through the blocks of the partitions. A sum equal to the partition's site
        // count in every replicate shows that sites are resampled within it; drawing over the
        // whole alignment would let these sums vary.
        size_t offset = 0;
        for (Alignment *part : super->partitions) {
            int sites = 0;
            for (int p = 0; p < part->getNPattern(); p++)
                sites += counts[r][offset + p];
            EXPECT_EQ(sites, int(part->getNSite())) << "replicate " << r;
            if (r == 0) {
                for (int p = 0; p < part->getNPattern(); p++)
                    EXPECT_EQ(counts[0][offset + p], part->at(p).frequency);
            }
            offset += part->getNPattern();
        }
    }

    std::vector<TreeInfo> info;
    IntVector ids;
    std::istringstream in(std::string(TREE_A) + "\n" + TREE_B + "\n");
    // The main stream is seeded after the replicates were drawn above and right before the
    // evaluation, so that expectTestsMatch can repeat the tie draws from 99.
    init_random(99);
    testing::internal::CaptureStdout();
    evaluateTrees(in, TopologyTestSettings::fromParams(params), tree.get(), info, ids);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(info.size(), 2u);

    // each tree on each partition's sites alone, its pattern values one block after the other
    Table patterns(2);
    std::vector<double> orig(2, 0.0);
    std::vector<std::unique_ptr<Alignment>> alone(specs.size());
    for (size_t part = 0; part < specs.size(); part++) {
        alone[part].reset(readText("alone" + std::to_string(part) + ".phy", phylip(specs[part], true)));
        const char *newicks[] = {TREE_A, TREE_B};
        for (size_t t = 0; t < 2; t++) {
            std::unique_ptr<PhyloTree> plain = bindNewickTree(alone[part].get(), newicks[t], specs[part].model.c_str());
            std::vector<double> lh(get_safe_upper_limit(plain->getAlnNPattern()), 0.0);
            // The partitions are independent, so the tree's log-likelihood is the sum of those
            // computed on each partition alone.
            orig[t] += plain->computeLikelihood();
            plain->computePatternLikelihood(lh.data());
            // the partition's own pattern order: its sites' patterns as the partitioned tree numbers them
            Alignment *mine = super->partitions[part];
            // The two alignments may number the same patterns differently, so values are carried
            // over site by site. Sites that share a pattern have the same likelihood, so writing
            // an entry several times does no harm.
            std::vector<double> ordered(mine->getNPattern(), 0.0);
            for (size_t site = 0; site < static_cast<size_t>(mine->getNSite()); site++)
                ordered[mine->site_to_pattern[site]] = lh[alone[part]->site_to_pattern[site]];
            patterns[t].insert(patterns[t].end(), ordered.begin(), ordered.end());
        }
    }
    for (size_t t = 0; t < 2; t++)
        EXPECT_NEAR(info[t].log_likelihood, orig[t], 1e-9 * std::fabs(orig[t]));
    // The counts drawn above with ran_seed stand for those of the evaluation, which uses the same
    // seed. The empty table skips the weighted tests, which weren't requested here.
    expectTestsMatch(info, replicateTable(patterns, counts), orig, Table(), 0.5, 99);
    EXPECT_LT(info[1].kh_p, 0.05);
}

} // namespace

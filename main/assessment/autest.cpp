// The approximately unbiased test (multiscale bootstrap with a normal-model fit of the
// bootstrap probabilities of each tree).
#include "main/assessment/autest.h"

#include <omp.h>

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cfloat>
#include <cmath>
#include <iostream>

#include "alignment/alignment.h"
#include "main/assessment/topologytests.h"
#include "tree/phylotree.h"
#include "utils/alignedalloc.h"
#include "utils/sorting.h"
#include "utils/random.h"
#include "utils/stats.h"
#include "utils/tools.h"

// Each r is the length of a resampled alignment relative to the real one. AU_UNIT_SCALE must stay
// the index of the 1.0 entry, and drawAUStatistics compares with 1.0 exactly, so that entry has to
// remain a literal 1.0.
const double au_scales[AU_SCALES] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4};

// Iteration limit and convergence threshold of the maximum-likelihood fit.
int mleloopmax = 30;
double mleeps = 1e-10;

namespace {

const int AU_UNIT_SCALE = 5; // index of r = 1.0

const boost::math::normal standard_normal;

double normal_cdf(double z) { return boost::math::cdf(standard_normal, z); }
double normal_upper(double z) { return boost::math::cdf(boost::math::complement(standard_normal, z)); }
double normal_density(double z) { return boost::math::pdf(standard_normal, z); }
// Finite only for p strictly between 0 and 1, which is why fitAUTree sets aside shares of 0 and 1
// before calling it.
double normal_quantile(double p) { return boost::math::quantile(standard_normal, p); }

double sqrt_scale(int k) { return std::sqrt(au_scales[k]); }

} // namespace

// ------------------------------------------------------------------ numerical pieces

void doWeightedLeastSquare(int n, double *w, double *a, double *b, double *y, double &a0, double &b0, double &var) {
    // Solves the 2 x 2 normal equations of y = a0 * a + b0 * b by Cramer's rule. D is the
    // determinant with its sign flipped, so it is negative as long as two points with positive
    // weight differ in their ratio a : b.
    double saa = 0, sbb = 0, sab = 0, say = 0, sby = 0;
    for (int i = 0; i < n; i++) {
        saa += w[i] * a[i] * a[i];
        sbb += w[i] * b[i] * b[i];
        sab += w[i] * a[i] * b[i];
        say += w[i] * a[i] * y[i];
        sby += w[i] * b[i] * y[i];
    }
    const double D = sab * sab - saa * sbb;
    a0 = (sab * sby - say * sbb) / D;
    b0 = (say * sab - sby * saa) / D;
    // The variance of a0 - b0, not of either coefficient alone. Their covariance is negative when
    // sab is positive, hence the plus sign on sab.
    var = -(saa + sbb + 2 * sab) / D;
    const double se = var;
    ASSERT(se >= 0.0);
}

// Computes -log(1 - x). Near zero, 1.0 - x loses the low digits of x, so a fifth-order series
// takes over: for x = 1e-17 the logarithm would give 0, the series gives 1e-17.
double log3(double x) {
    if (std::fabs(x) > 0.001)
        return -std::log(1.0 - x);
    const double x2 = x * x;
    return x + x2 / 2 + x2 * x / 3 + x2 * x2 / 4 + x2 * x2 * x / 5;
}

// Newton's method on the binomial log-likelihood of bp[k] * nb wins out of nb, with success
// probability Phi(-(d * sqrt(r) + c / sqrt(r))). coef supplies the starting d and c and receives
// the result. Returns 0 on success, 1 for too few usable scales or an exhausted loop, and 2 for a
// singular Hessian, in which case no output is written.
int mlecoef(double *bp, double *r, double nb, int n, double *coef, double *deviance, int *df, double *var) {
    if (n < 2)
        return 1;
    std::vector<double> s(n), x(n), nk(n, nb), p(n);
    for (int k = 0; k < n; k++) {
        s[k] = std::sqrt(r[k]);
        x[k] = bp[k] * nb;
    }
    double d = coef[0], c = coef[1];
    double hdd = 0, hdc = 0, hcc = 0, det = 0;
    int loop;
    for (loop = 0; loop < mleloopmax; loop++) {
        double gd = 0, gc = 0;
        hdd = hdc = hcc = 0;
        for (int k = 0; k < n; k++) {
            const double z = d * s[k] + c / s[k];
            p[k] = normal_cdf(-z);
            const double f = normal_density(z);
            double g = 0, h = 0;
            if (p[k] > 0 && p[k] < 1) {
                const double q = 1 - p[k], e = x[k] - nk[k] * p[k];
                g = e * f / (p[k] * q);
                // The second derivative of the log-likelihood in z. The sums below carry it over
                // to d and c through dz/dd = sqrt(r) and dz/dc = 1 / sqrt(r); their product is 1,
                // so hdc needs no factor.
                h = f * ((2 * x[k] * p[k] - x[k] - nk[k] * p[k] * p[k]) * f / (p[k] * p[k] * q * q) +
                         z * e / (p[k] * q));
            }
            gd -= g * s[k];
            gc -= g / s[k];
            hdd += r[k] * h;
            hdc += h;
            hcc += h / r[k];
        }
        det = hdd * hcc - hdc * hdc;
        if (det == 0.0)
            return 2;
        const double dd = (hdc * gc - hcc * gd) / det, dc = (hdc * gd - hdd * gc) / det;
        d += dd;
        c += dc;
        // The step is measured by the curvature of the likelihood, so one threshold serves d and c
        // together.
        if (-hdd * dd * dd - 2 * hdc * dd * dc - hcc * dc * dc < mleeps)
            break;
    }
    double sum = 0;
    int m = 0;
    for (int k = 0; k < n; k++) {
        if (!(p[k] > 0 && p[k] < 1))
            continue;
        m++;
        double t = 0;
        // For x = 0 and for x = nk the skipped term has the limit 0, while its logarithm would be
        // infinite.
        if (x[k] > 0)
            t = x[k] * std::log(x[k] / nk[k] / p[k]);
        if (x[k] < nk[k])
            t += (nk[k] - x[k]) * (log3(p[k]) - log3(x[k] / nk[k]));
        sum += t;
    }
    *deviance = 2 * sum;
    *df = m - 2;
    coef[0] = d;
    coef[1] = c;
    *var = -(hdd + hcc + 2 * hdc) / det;
    return (*df < 0 || loop == mleloopmax) ? 1 : 0;
}

// The number of entries of the ascending v that are <= t, by a bisection that keeps v[lo] <= t <
// v[hi]. For v = {1, 3, 3, 7} and t = 3 it returns 3.
int cntdist2(double *v, int n, double t) {
    if (t < v[0])
        return 0;
    if (t >= v[n - 1])
        return n;
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (t >= v[mid])
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

// A continuous form of cntdist2: entry v[i - 1] counts as i - 0.5 and the count is interpolated
// between entries, so v = {1, 3, 7} and t = 4 give 1.5 + 1 / 4 = 1.75. Outside the range the slope
// of the outermost gap is extended, then clamped to 0..n. Needs n >= 2.
double cntdist3(double *v, int n, double t) {
    const int i = cntdist2(v, n, t);
    double y;
    if (i == 0)
        y = v[1] > v[0] ? 0.5 + (t - v[0]) / (v[1] - v[0]) : 0.0;
    else if (i < n)
        y = i - 0.5 + (v[i] > v[i - 1] ? (t - v[i - 1]) / (v[i] - v[i - 1]) : 0.0);
    else
        y = v[n - 1] - v[n - 2] > 0 ? n - 0.5 + (t - v[n - 1]) / (v[n - 1] - v[n - 2]) : n;
    return std::min(std::max(y, 0.0), static_cast<double>(n));
}

// ------------------------------------------------------------------ statistics

std::vector<double> drawAUStatistics(Alignment &aln, PhyloTree *tree, double *pattern_lhs, size_t padded, int ntrees,
                                     int replicates, int seed) {
    const int B = replicates, N = ntrees;
    // as many counts as the per-pattern rows hold (a partitioned alignment: the partitions'
    // patterns one after the other)
    std::vector<int> observed;
    aln.getPatternFreq(observed);
    const size_t nptn = observed.size();
    ASSERT(nptn <= padded);
    std::vector<double> stats(static_cast<size_t>(AU_SCALES) * N * B);
    auto at = [&](int t, int k, int b) -> double & {
        return stats[(static_cast<size_t>(t) * AU_SCALES + k) * B + b];
    };
#pragma omp parallel
    {
        // Each thread owns its buffers. The weights from nptn to padded stay zero, so a dot
        // product over the whole padded row gives the padding no weight.
        int *counts = aligned_alloc<int>(padded);
        double *weights = aligned_alloc<double>(padded);
        std::fill(counts, counts + padded, 0);
        std::fill(weights, weights + padded, 0.0);
        std::vector<double> L(N);
#pragma omp for schedule(dynamic, 1)
        for (int k = 0; k < AU_SCALES; k++) {
            GeneratorStream *stream = nullptr;
            init_random(seed + k, false, &stream);
            const std::string spec = "SCALE=" + convertDoubleToString(au_scales[k]);
            for (int b = 0; b < B; b++) {
                // The first replicate at the unit scale is the observed data itself, not a
                // resample.
                if (au_scales[k] == 1.0 && b == 0)
                    aln.getPatternFreq(counts);
                else
                    aln.createBootstrapAlignment(counts, spec.c_str(), stream);
                for (size_t p = 0; p < nptn; p++)
                    weights[p] = counts[p];
                double best = -DBL_MAX, second = -DBL_MAX;
                int winner = -1;
                for (int t = 0; t < N; t++) {
                    const double *row = pattern_lhs + static_cast<size_t>(t) * padded;
                    double dot = 0.0;
                    if (tree)
                        dot = tree->dotProductDoubleCall(weights, const_cast<double *>(row), static_cast<int>(padded));
                    else
                        for (size_t p = 0; p < nptn; p++)
                            dot += weights[p] * row[p];
                    L[t] = dot / au_scales[k];
                    if (L[t] > best) {
                        second = best;
                        best = L[t];
                        winner = t;
                    } else {
                        second = std::max(second, L[t]);
                    }
                }
                // The winner gets a negative margin and the others their deficit: sums of -100,
                // -103 and -101 become -1, 3 and 1. A statistic <= 0 therefore means that the tree
                // wins or ties.
                for (int t = 0; t < N; t++)
                    at(t, k, b) = t == winner ? second - best : best - L[t];
            }
            // cntdist2 bisects these runs and fitAUTree picks a median by index, so both depend on
            // this sort.
            for (int t = 0; t < N; t++)
                std::sort(&at(t, k, 0), &at(t, k, 0) + B);
            finish_random(stream);
        }
        free(weights);
        free(counts);
    }
    return stats;
}

// ------------------------------------------------------------------ the fit

double fitAUTree(const double *stats, int replicates, double &rss, double &d, double &c, double &fit_p) {
    // For a threshold x, takes the share of replicates with a statistic <= x at each scale, fits z
    // = d * sqrt(r) + c / sqrt(r) to the shares and reads p from d - c. The threshold starts at
    // the unit-scale median, where the share is near one half, and moves by halves towards 0.
    // fit_p stays 0 unless the search converges.
    const int B = replicates;
    double r[AU_SCALES], sr[AU_SCALES], isr[AU_SCALES], bp[AU_SCALES], z[AU_SCALES], w[AU_SCALES];
    for (int k = 0; k < AU_SCALES; k++) {
        r[k] = au_scales[k];
        sr[k] = sqrt_scale(k);
        isr[k] = 1.0 / sr[k];
    }
    auto run = [&](int k) { return const_cast<double *>(stats + static_cast<size_t>(k) * B); };
    double x = run(AU_UNIT_SCALE)[B / 2], x_target = 0, x_prev = 0, p_prev = 0, pe_prev = 0;
    int df_prev = -2;
    double au_p = 0;
    fit_p = 0;
    for (int i = 0; i < 30; i++) {
        int usable = 0, zeros = 0;
        for (int k = 0; k < AU_SCALES; k++) {
            bp[k] = cntdist3(run(k), B, x) / B;
            if (bp[k] <= 0)
                zeros++;
            if (bp[k] <= 0 || bp[k] >= 1) {
                w[k] = z[k] = 0;
            } else {
                z[k] = -normal_quantile(bp[k]);
                const double f = normal_density(z[k]);
                // The inverse variance of z by the delta method: a share of 0.5 from 10000
                // replicates weighs 0.159 * 10000 / 0.25, about 6366.
                w[k] = f * f * B / (bp[k] * (1 - bp[k]));
                usable++;
            }
        }
        int df = usable - 2;
        double p, pe, var = 0;
        if (usable >= 2) {
            doWeightedLeastSquare(AU_SCALES, w, sr, isr, z, d, c, var);
            double coef[2] = {d, c}, deviance = 0;
            if (mlecoef(bp, r, B, AU_SCALES, coef, &deviance, &df, &var) == 0) {
                d = coef[0];
                c = coef[1];
            }
            // The plain bootstrap share at r = 1 is the upper tail of d + c; here the sign of c is
            // flipped. With d = 1 and c = 0.2 that share is about 0.115, while p is about 0.212.
            p = normal_upper(d - c);
            pe = normal_density(d - c) * std::sqrt(var);
            rss = 0;
            for (int k = 0; k < AU_SCALES; k++) {
                const double e = z[k] - d * sr[k] - c * isr[k];
                rss += w[k] * e * e;
            }
        } else {
            p = zeros > 5 ? 0.0 : 1.0;
            d = c = pe = rss = 0;
            if (verbose_mode >= VB_MED)
                std::cout << "   error in wls" << std::endl;
        }
        if (verbose_mode >= VB_MED)
            std::cout << "\t" << i << "\t" << x_target << "\t" << x << "\t" << p << "\t" << pe << "\t" << 8 << "\t"
                      << d << "\t" << c << "\t" << -p << "\t" << pe << "\t" << rss << std::endl;
        // Only the first pass can end here: df_prev stays at -2 until a fit is accepted, and an
        // accepted fit has df >= 0.
        if (df < 0 && df_prev < 0) {
            if (verbose_mode >= VB_MED)
                std::cout << "   degenerated" << std::endl;
            fit_p = 0;
            return p;
        }
        // p should rise with the threshold. If it moved the other way by more than a tenth of the
        // last standard error, or too few scales remain, the point is rejected: it becomes the
        // target, and the search goes halfway back to the last accepted one. With x_prev = 4 and x
        // = 2, the target is 2 and the next x is 3.
        if (df < 0 || (df_prev >= 0 && (x - x_prev) * (p_prev - p) > 0 && std::fabs(p_prev - p) > 0.1 * pe_prev)) {
            if (verbose_mode >= VB_MED)
                std::cout << "   non-monotone" << std::endl;
            x_target = x;
            x = (x + x_prev) / 2;
            continue;
        }
        double x_new;
        if (df_prev < 0) {
            x_new = (x + x_target) / 2;
        } else if (std::fabs(p_prev - p) < 0.01 * pe_prev) {
            // p has settled. A target of 0 is tried directly; any other target came from a
            // rejected point, so the current x becomes the target and the search ends here.
            if (std::fabs(x_target) < 1e-10) {
                x_new = x_target;
            } else {
                x_target = x;
                x_new = x;
            }
        } else {
            x_new = (x + x_target) / 2;
        }
        au_p = p;
        if (std::fabs(x - x_target) < 1e-10) {
            fit_p = computePValueChiSquare(rss, df);
            return au_p;
        }
        pe_prev = pe;
        x_prev = x;
        p_prev = p;
        df_prev = df;
        x = x_new;
    }
    if (verbose_mode >= VB_MED)
        std::cout << "   non-convergence" << std::endl;
    fit_p = 0;
    return au_p;
}

void performAUTest(const TopologyTestSettings &settings, PhyloTree *tree, double *pattern_lhs,
                   std::vector<TreeInfo> &info) {
    const int B = settings.topotest_replicates, N = static_cast<int>(info.size());
    if (B < 10000)
        outWarning("Too few replicates for AU test. At least -zb 10000 for reliable results!");
    // Ten scales of 8-byte doubles make 80 bytes per tree and replicate. The ULL factor keeps the
    // product in 64 bits; 15 trees with 10000 replicates print 11.
    std::cout << ((80ULL * N * B) >> 20) << " MB required for AU test" << std::endl;
    const double start = omp_get_wtime();
    std::cout << "Generating " << AU_SCALES << " x " << B << " multiscale bootstrap replicates... " << std::flush;
    const size_t padded = get_safe_upper_limit(tree->getAlnNPattern());
    std::vector<double> stats = drawAUStatistics(*tree->aln, settings.lk_kernel != 0 ? tree : nullptr, pattern_lhs,
                                                 padded, N, B, settings.ran_seed);
    std::cout << omp_get_wtime() - start << " seconds" << std::endl;
    std::cout << "TreeID\tAU\tRSS\td\tc" << std::endl;
    for (int t = 0; t < N; t++) {
        double rss = 0, d = 0, c = 0, fit_p = 0;
        info[t].au_p = fitAUTree(&stats[static_cast<size_t>(t) * AU_SCALES * B], B, rss, d, c, fit_p);
        std::cout << t + 1 << "\t" << info[t].au_p << "\t" << rss << "\t" << d << "\t" << c;
        // fit_p is also 0 after a degenerate or non-converged search, so those trees get the mark
        // too.
        if (fit_p < 0.01)
            std::cout << " !!!";
        std::cout << std::endl;
    }
    std::cout << "Time for AU test: " << omp_get_wtime() - start << " seconds" << std::endl;
}

// Discrete Gamma rate categories of the library's likelihood mode and the special functions
// they need: ln Gamma, the incomplete Gamma ratio and the normal and chi-square quantiles.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ell/ell.h"
#include "utils/stats.h"

double LnGamma(double alpha) {
    double x = alpha, f = 0.0;
    if (x < 7.0) {
        f = 1.0;
        double z = x - 1.0;
        while (++z < 7.0)
            f *= z;
        x = z;
        ELL_ASSERT("ell/models", f != 0.0);
        f = -log(f);
    }
    const double z = 1.0 / (x * x);
    return f + (x - 0.5) * log(x) - x + 0.918938533204673 +
           (((-0.000595238095238 * z + 0.000793650793651) * z - 0.002777777777778) * z + 0.083333333333333) / x;
}

double IncompleteGamma(double x, double alpha, double ln_gamma_alpha) {
    return incomplete_gamma_ratio(x, alpha, ln_gamma_alpha);
}

double PointNormal(double prob) { return standard_normal_quantile(prob); }

double PointChi2(double prob, double v) {
    // The range is checked before ln Gamma(v / 2), which has no value at v = 0.
    if (prob < 0.000002 || prob > 0.999998 || v <= 0.0)
        return -1.0;
    bool failed = false;
    const double ch = chi_square_quantile(prob, v, LnGamma(v / 2.0), &failed);
    if (failed)
        printf("IncompleteGamma \n");
    return ch;
}

void ellMakeGammaCats(double alfa, double *gammaRates, int K, int useMedian) {
    ELL_ASSERT("ell/models", alfa >= ELL_ALPHA_MIN);
    const double factor = alfa / alfa * K;
    const double beta = alfa;
    double *gammaProbs = static_cast<double *>(malloc(K * sizeof(double)));
    ELL_ASSERT("ell/models", gammaProbs != nullptr);
    // The p-quantile of a Gamma distribution of shape and rate alfa (mean 1).
    auto quantile = [&](double p) { return PointChi2(p, 2.0 * alfa) / (2.0 * beta); };
    if (useMedian) {
        double sum = 0.0;
        for (int i = 0; i < K; i++) {
            gammaRates[i] = quantile((2.0 * i + 1.0) / (2.0 * K));
            sum += gammaRates[i];
        }
        for (int i = 0; i < K; i++)
            gammaRates[i] *= factor / sum;
    } else if (K == 1) {
        // One category holds the whole distribution, whose mean is 1.
        gammaRates[0] = 1.0;
    } else {
        const double lnga1 = LnGamma(alfa + 1.0);
        for (int i = 0; i < K - 1; i++)
            gammaProbs[i] = IncompleteGamma(quantile((i + 1.0) / K) * beta, alfa + 1.0, lnga1);
        gammaRates[0] = gammaProbs[0] * factor;
        gammaRates[K - 1] = (1.0 - gammaProbs[K - 2]) * factor;
        for (int i = 1; i < K - 1; i++)
            gammaRates[i] = (gammaProbs[i] - gammaProbs[i - 1]) * factor;
    }
    free(gammaProbs);
}

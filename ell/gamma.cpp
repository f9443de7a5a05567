// Discrete Gamma rate categories of the library's likelihood mode and the special functions
// they need: ln Gamma, the incomplete Gamma ratio and the normal and chi-square quantiles.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ell/ell.h"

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
    const double accurate = 1e-8, overflow = 1e30;
    if (x == 0.0)
        return 0.0;
    if (x < 0.0 || alpha <= 0.0)
        return -1.0;
    const double factor = exp(alpha * log(x) - x - ln_gamma_alpha);
    if (x <= 1.0 || x < alpha) {
        // Series expansion.
        double gin = 1.0, term = 1.0, rn = alpha;
        do {
            rn++;
            term *= x / rn;
            gin += term;
        } while (term > accurate);
        return gin * factor / alpha;
    }
    // Continued fraction.
    double a = 1.0 - alpha, b = a + x + 1.0, term = 0.0;
    double pn[6];
    pn[0] = 1.0;
    pn[1] = x;
    pn[2] = x + 1.0;
    pn[3] = x * b;
    double gin = pn[2] / pn[3];
    for (;;) {
        a++;
        b += 2.0;
        term++;
        const double an = a * term;
        for (int i = 0; i < 2; i++)
            pn[i + 4] = b * pn[i + 2] - an * pn[i];
        if (pn[5] != 0.0) {
            const double rn = pn[4] / pn[5];
            const double dif = fabs(gin - rn);
            if (dif <= accurate && dif <= accurate * rn)
                return 1.0 - factor * gin;
            gin = rn;
        }
        for (int i = 0; i < 4; i++)
            pn[i] = pn[i + 2];
        if (fabs(pn[4]) >= overflow)
            for (int i = 0; i < 4; i++)
                pn[i] /= overflow;
    }
}

double PointNormal(double prob) {
    const double a0 = -0.322232431088, a1 = -1.0, a2 = -0.342242088547, a3 = -0.0204231210245;
    const double a4 = -0.453642210148e-4, b0 = 0.0993484626060, b1 = 0.588581570495;
    const double b2 = 0.531103462366, b3 = 0.103537752850, b4 = 0.0038560700634;
    const double p1 = (prob < 0.5 ? prob : 1.0 - prob);
    if (p1 < 1e-20)
        return -9999.0;
    const double y = sqrt(log(1.0 / (p1 * p1)));
    const double z = y + ((((y * a4 + a3) * y + a2) * y + a1) * y + a0) / ((((y * b4 + b3) * y + b2) * y + b1) * y + b0);
    return (prob < 0.5 ? -z : z);
}

double PointChi2(double prob, double v) {
    const double e = 0.5e-6, aa = 0.6931471805;
    if (prob < 0.000002 || prob > 0.999998 || v <= 0.0)
        return -1.0;
    const double g = LnGamma(v / 2.0);
    const double xx = v / 2.0, c = xx - 1.0;
    double ch;
    if (v < -1.24 * log(prob)) {
        ch = pow((prob * xx * exp(g + xx * aa)), 1.0 / xx);
        if (ch - e < 0)
            return ch;
    } else if (v > 0.32) {
        const double x = PointNormal(prob);
        const double p1 = 0.222222 / v;
        ch = v * pow((x * sqrt(p1) + 1.0 - p1), 3.0);
        if (ch > 2.2 * v + 6.0)
            ch = -2.0 * (log(1.0 - prob) - c * log(0.5 * ch) + g);
    } else {
        ch = 0.4;
        const double a = log(1.0 - prob);
        double q;
        do {
            q = ch;
            const double p1 = 1.0 + ch * (4.67 + ch);
            const double p2 = ch * (6.73 + ch * (6.66 + ch));
            const double t = -0.5 + (4.67 + 2.0 * ch) / p1 - (6.73 + ch * (13.32 + 3.0 * ch)) / p2;
            ch -= (1.0 - exp(a + g + 0.5 * ch + c * aa) * p2 / p1) / t;
        } while (fabs(q / ch - 1.0) - 0.01 > 0.0);
    }
    double q;
    do {
        q = ch;
        const double p1 = 0.5 * ch;
        const double t0 = IncompleteGamma(p1, xx, g);
        if (t0 < 0.0) {
            printf("IncompleteGamma \n");
            return -1.0;
        }
        const double p2 = prob - t0;
        const double t = p2 * exp(xx * aa + g + p1 - c * log(ch));
        const double b = t / ch;
        const double a = 0.5 * t - b * c;
        const double s1 = (210.0 + a * (140.0 + a * (105.0 + a * (84.0 + a * (70.0 + 60.0 * a))))) / 420.0;
        const double s2 = (420.0 + a * (735.0 + a * (966.0 + a * (1141.0 + 1278.0 * a)))) / 2520.0;
        const double s3 = (210.0 + a * (462.0 + a * (707.0 + 932.0 * a))) / 2520.0;
        const double s4 = (252.0 + a * (672.0 + 1182.0 * a) + c * (294.0 + a * (889.0 + 1740.0 * a))) / 5040.0;
        const double s5 = (84.0 + 264.0 * a + c * (175.0 + 606.0 * a)) / 2520.0;
        const double s6 = (120.0 + c * (346.0 + 127.0 * c)) / 5040.0;
        ch += t * (1.0 + 0.5 * t * s1 - b * c * (s1 - b * (s2 - b * (s3 - b * (s4 - b * (s5 - b * s6))))));
    } while (fabs(q / ch - 1.0) > e);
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

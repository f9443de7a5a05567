// Model-parameter optimisation of the library's likelihood mode: substitution rates, base
// frequencies and Gamma shapes, one linkage entry at a time jointly over its partitions,
// with branch smoothing between the parameter kinds.
//
// The entries of a pass are independent (their partitions share only the tree, which does not
// change during a pass), so each entry is bracketed and minimised on its own; the values reached
// are those of fitting all entries side by side.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ell/ell.h"
#include "ell/ell_internal.h"
#include "utils/tools.h"

namespace {

enum ParameterKind { ALPHA_F = 0, RATE_F = 1, FREQ_F = 2 };

const double MODEL_EPSILON = 0.0001;
const double FREQ_MIN_EXPONENT = -1000000.0, FREQ_MAX_EXPONENT = 200.0;

void fullEvaluation(ellInstance *tr, partitionList *pr) { ellEvaluateLikelihood(tr, pr, tr->start, true, false); }

// Writes one parameter value of one partition and rebuilds what depends on it.
void changeModelParameters(int index, int rateNumber, double value, int whichParameterType, ellInstance *tr,
                           partitionList *pr) {
    PartitionData *p = pr->partitionData[index];
    switch (whichParameterType) {
    case ALPHA_F:
        p->alpha = value;
        ellMakeGammaCats(p->alpha, p->gammaRates, 4, tr->gammaMedian);
        break;
    case RATE_F: {
        const int states = p->states;
        const int numRates = (states * states - states) / 2;
        if (p->dataType == ELL_DNA_DATA)
            ELL_ASSERT("ell/modelopt", rateNumber >= 0 && rateNumber < numRates - 1);
        else
            ELL_ASSERT("ell/modelopt", rateNumber >= 0 && rateNumber < numRates && p->dataType != ELL_BINARY_DATA);
        ELL_ASSERT("ell/modelopt", value >= ELL_RATE_MIN && value <= ELL_RATE_MAX);
        if (!p->nonGTR) {
            p->substRates[rateNumber] = value;
        } else {
            const int symmetryClass = p->symmetryVector[rateNumber];
            const int lastClass = p->symmetryVector[numRates - 1];
            for (int i = 0; i < numRates; i++)
                if (p->symmetryVector[i] == symmetryClass)
                    p->substRates[i] = (symmetryClass == lastClass) ? 1.0 : value;
        }
        ellInitReversibleGTR(tr, pr, index);
        break;
    }
    case FREQ_F: {
        const int states = p->states;
        p->freqExponents[rateNumber] = value;
        double w = 0.0;
        for (int j = 0; j < states; j++)
            w += exp(p->freqExponents[j]);
        for (int j = 0; j < states; j++)
            p->frequencies[j] = exp(p->freqExponents[j]) / w;
        ellInitReversibleGTR(tr, pr, index);
        break;
    }
    default: ELL_ASSERT("ell/modelopt", 0);
    }
}

double parameter_value(const PartitionData *p, int rateNumber, int kind) {
    switch (kind) {
    case ALPHA_F: return p->alpha;
    case RATE_F: return p->substRates[rateNumber];
    case FREQ_F: return p->freqExponents[rateNumber];
    default: ELL_ASSERT("ell/modelopt", 0);
    }
    return 0.0;
}

// The negated summed log-likelihood of one linkage group's partitions with the value set on
// all of them; the other partitions are not computed.
double evaluateChange(ellInstance *tr, partitionList *pr, const linkageGroup &group, int rateNumber, double value,
                      int kind) {
    for (int m = 0; m < pr->numberOfPartitions; m++)
        pr->partitionData[m]->executeModel = 0;
    for (int k = 0; k < group.partitions; k++) {
        changeModelParameters(group.members[k], rateNumber, value, kind, tr, pr);
        pr->partitionData[group.members[k]]->executeModel = 1;
    }
    ellMasterBarrier(tr, pr, kind == ALPHA_F ? ELL_THREAD_COPY_ALPHA : ELL_THREAD_COPY_RATES);
    fullEvaluation(tr, pr);
    double result = 0.0;
    for (int k = 0; k < group.partitions; k++) {
        const double lh = pr->partitionData[group.members[k]]->partitionLH;
        ELL_ASSERT("ell/modelopt", lh <= 0.0);
        result -= lh;
    }
    for (int m = 0; m < pr->numberOfPartitions; m++)
        pr->partitionData[m]->executeModel = 1;
    return result;
}

double sign_of(double a, double b) { return b > 0.0 ? fabs(a) : -fabs(a); }

double clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Brackets a minimum of f (the golden-section bracketing of Numerical Recipes), every trial
// point kept within [lo, hi].
template <class F>
void brakGeneric(F &f, double &ax, double &bx, double &cx, double &fa, double &fb, double &fc, double lo, double hi) {
    const double GOLD = 1.618034, GLIMIT = 100.0, TINY = 1e-20;
    fa = f(ax);
    fb = f(bx);
    if (fb > fa) {
        std::swap(ax, bx);
        std::swap(fa, fb);
    }
    cx = clamp(bx + GOLD * (bx - ax), lo, hi);
    fc = f(cx);
    while (fb > fc) {
        ax = clamp(ax, lo, hi);
        bx = clamp(bx, lo, hi);
        cx = clamp(cx, lo, hi);
        const double r = (bx - ax) * (fb - fc);
        const double q = (bx - cx) * (fb - fa);
        double u = clamp(bx - ((bx - cx) * q - (bx - ax) * r) / (2.0 * sign_of(std::max(fabs(q - r), TINY), q - r)), lo,
                         hi);
        const double ulim = clamp(bx + GLIMIT * (cx - bx), lo, hi);
        double fu;
        if ((bx - u) * (u - cx) > 0.0) {
            fu = f(u);
            if (fu < fc) {
                ax = bx;
                bx = u;
                fa = fb;
                fb = fu;
                break;
            } else if (fu > fb) {
                cx = u;
                fc = fu;
                break;
            }
            u = clamp(cx + GOLD * (cx - bx), lo, hi);
            fu = f(u);
        } else if ((cx - u) * (u - ulim) > 0.0) {
            fu = f(u);
            if (fu < fc) {
                bx = cx;
                cx = u;
                u = clamp(cx + GOLD * (cx - bx), lo, hi);
                fb = fc;
                fc = fu;
                fu = f(u);
            }
        } else if ((u - ulim) * (ulim - cx) >= 0.0) {
            u = ulim;
            fu = f(u);
        } else {
            u = clamp(cx + GOLD * (cx - bx), lo, hi);
            fu = f(u);
        }
        ax = bx;
        bx = cx;
        cx = u;
        fa = fb;
        fb = fc;
        fc = fu;
    }
    ax = clamp(ax, lo, hi);
    bx = clamp(bx, lo, hi);
    cx = clamp(cx, lo, hi);
}

// Brent's minimisation (Numerical Recipes) inside the bracket; returns the minimum's position
// and sets fmin. After 100 iterations the best point so far is kept, with a warning.
template <class F>
double brentGeneric(F &f, double ax, double bx, double cx, double fb, double tol, double &fmin) {
    const double CGOLD = 0.3819660, ZEPS = 1.0e-5;
    double a = std::min(ax, cx), b = std::max(ax, cx);
    double x = bx, w = bx, v = bx, fx = fb, fw = fb, fv = fb, d = 0.0, e = 0.0;
    for (int iter = 0; iter < 100; iter++) {
        const double xm = 0.5 * (a + b);
        const double tol1 = tol * fabs(x) + ZEPS, tol2 = 2.0 * tol1;
        if (fabs(x - xm) <= (tol2 - 0.5 * (b - a))) {
            fmin = fx;
            return x;
        }
        bool golden = true;
        if (fabs(e) > tol1) {
            double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0.0)
                p = -p;
            q = fabs(q);
            const double etemp = e;
            e = d;
            if (!(fabs(p) >= fabs(0.5 * q * etemp) || p <= q * (a - x) || p >= q * (b - x))) {
                golden = false;
                d = p / q;
                const double u = x + d;
                if (u - a < tol2 || b - u < tol2)
                    d = sign_of(tol1, xm - x);
            }
        }
        if (golden) {
            e = (x >= xm) ? a - x : b - x;
            d = CGOLD * e;
        }
        const double u = (fabs(d) >= tol1) ? x + d : x + sign_of(tol1, d);
        const double fu = f(u);
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            w = x;
            x = u;
            fv = fw;
            fw = fx;
            fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || w == x) {
                v = w;
                w = u;
                fv = fw;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    outWarning("Too many iterations in BRENT: the best point found is kept");
    fmin = fx;
    return x;
}

// One parameter of every valid group of the list, each group fitted on its own.
void optParamGeneric(ellInstance *tr, partitionList *pr, linkageList *ll, int rateNumber, int kind, double modelEpsilon,
                     double lo, double hi) {
    fullEvaluation(tr, pr);
    for (int g = 0; g < ll->groupCount; g++) {
        const linkageGroup &group = ll->ld[g];
        if (!group.valid)
            continue;
        double startValue = 0.0, startLH = 0.0;
        for (int k = 0; k < group.partitions; k++) {
            startValue = parameter_value(pr->partitionData[group.members[k]], rateNumber, kind);
            startLH += pr->partitionData[group.members[k]]->partitionLH;
        }
        auto f = [&](double x) {
            ELL_ASSERT("ell/modelopt", x >= lo && x <= hi);
            return evaluateChange(tr, pr, group, rateNumber, x, kind);
        };
        double ax = clamp(startValue + 0.1, lo, hi), bx = clamp(startValue - 0.1, lo, hi), cx, fa, fb, fc;
        brakGeneric(f, ax, bx, cx, fa, fb, fc, lo, hi);
        double fmin;
        const double xmin = brentGeneric(f, ax, bx, cx, fb, modelEpsilon, fmin);
        const double endLH = -fmin;
        const double chosen = (startLH > endLH) ? startValue : xmin;
        for (int k = 0; k < group.partitions; k++)
            changeModelParameters(group.members[k], rateNumber, chosen, kind, tr, pr);
        fullEvaluation(tr, pr);
    }
    ellMasterBarrier(tr, pr, kind == ALPHA_F ? ELL_THREAD_COPY_ALPHA : ELL_THREAD_COPY_RATES);
}

// Marks the groups whose first partition passes the test; returns their number.
template <class Test> int mark_groups(partitionList *pr, linkageList *ll, Test test) {
    int count = 0;
    for (int g = 0; g < ll->groupCount; g++) {
        ll->ld[g].valid = test(pr->partitionData[ll->ld[g].members[0]]) ? 1 : 0;
        count += ll->ld[g].valid;
    }
    return count;
}

void validate_all(linkageList *ll) {
    for (int g = 0; g < ll->groupCount; g++)
        ll->ld[g].valid = 1;
}

void ellOptRatesGeneric(ellInstance *tr, partitionList *pr, double modelEpsilon, linkageList *ll) {
    for (int dataType : {ELL_DNA_DATA, ELL_AA_DATA}) {
        int states = 0;
        const int count = mark_groups(pr, ll, [&](const PartitionData *p) {
            if (p->dataType == dataType && p->optimizeSubstitutionRates) {
                states = p->states;
                return true;
            }
            return false;
        });
        const int numRates = (states * states - states) / 2;
        if (count > 0 && numRates > 1)
            for (int i = 0; i < numRates - 1; i++)
                optParamGeneric(tr, pr, ll, i, RATE_F, modelEpsilon, ELL_RATE_MIN, ELL_RATE_MAX);
    }
    validate_all(ll);
}

void ellOptBaseFreqs(ellInstance *tr, partitionList *pr, double modelEpsilon, linkageList *ll) {
    for (int dataType : {ELL_DNA_DATA, ELL_AA_DATA, ELL_BINARY_DATA}) {
        int states = 0;
        const int count = mark_groups(pr, ll, [&](const PartitionData *p) {
            if (p->dataType == dataType && p->optimizeBaseFrequencies) {
                states = p->states;
                return true;
            }
            return false;
        });
        if (count > 0)
            for (int i = 0; i < states; i++)
                optParamGeneric(tr, pr, ll, i, FREQ_F, modelEpsilon, FREQ_MIN_EXPONENT, FREQ_MAX_EXPONENT);
    }
    validate_all(ll);
}

void ellOptAlphasGeneric(ellInstance *tr, partitionList *pr, double modelEpsilon, linkageList *ll) {
    // The four-matrix model with free rates fits its four rates instead of a shape; that
    // fit is not offered, so its partitions keep their rates here.
    const int count = mark_groups(pr, ll, [](const PartitionData *p) {
        return p->optimizeAlphaParameter && !(p->dataType == ELL_AA_DATA && p->protModels == ELL_LG4X);
    });
    if (count > 0)
        optParamGeneric(tr, pr, ll, -1, ALPHA_F, modelEpsilon, ELL_ALPHA_MIN, ELL_ALPHA_MAX);
    validate_all(ll);
}

} // namespace

void modOpt(ellInstance *tr, partitionList *pr, double likelihoodEpsilon) {
    tr->start = tr->nodep[1];
    const double incoming = tr->likelihood;
    fullEvaluation(tr, pr);
    (void)incoming;
    double currentLikelihood;
    do {
        currentLikelihood = tr->likelihood;
        ellOptRatesGeneric(tr, pr, MODEL_EPSILON, pr->rateList);
        fullEvaluation(tr, pr);
        ellOptimizeBranchLengths(tr, pr, 2);
        fullEvaluation(tr, pr);
        ellOptBaseFreqs(tr, pr, MODEL_EPSILON, pr->freqList);
        fullEvaluation(tr, pr);
        ellOptimizeBranchLengths(tr, pr, 2);
        if (tr->rateHetModel == ELL_GAMMA) {
            ellOptAlphasGeneric(tr, pr, MODEL_EPSILON, pr->alphaList);
            fullEvaluation(tr, pr);
            ellOptimizeBranchLengths(tr, pr, 3);
        } else {
            ELL_ASSERT("ell/modelopt", tr->rateHetModel == ELL_CAT);
            fullEvaluation(tr, pr);
        }
        if (tr->likelihood < currentLikelihood) {
            printf("%.20f %.20f\n", tr->likelihood, currentLikelihood);
            printf("Difference: %.20f\n", tr->likelihood - currentLikelihood);
        }
        // A cycle that gains nothing ends the fit with the state it reached.
        if (!(tr->likelihood > currentLikelihood + 1e-15))
            break;
    } while (fabs(currentLikelihood - tr->likelihood) > likelihoodEpsilon);
}

int ellOptimizeModelParameters(ellInstance *tr, partitionList *pr, double likelihoodEpsilon) {
    pr->dirty = 1;
    linkageList *rl = pr->rateList;
    for (int g = 0; g < rl->groupCount; g++) {
        const PartitionData *first = pr->partitionData[rl->ld[g].members[0]];
        if (first->dataType == ELL_AA_DATA) {
            const bool estimated = first->protModels == ELL_GTR || first->nonGTR;
            if (first->optimizeSubstitutionRates != (estimated ? 1 : 0)) {
                errno = 1;
                return 0;
            }
        }
        for (int k = 1; k < rl->ld[g].partitions; k++) {
            const PartitionData *other = pr->partitionData[rl->ld[g].members[k]];
            if (other->nonGTR != first->nonGTR || other->optimizeSubstitutionRates != first->optimizeSubstitutionRates) {
                errno = 1;
                return 0;
            }
            const int rates = other->states * (other->states - 1) / 2;
            if (first->nonGTR)
                for (int i = 0; i < rates; i++)
                    if (first->symmetryVector[i] != other->symmetryVector[i]) {
                        errno = 2;
                        return 0;
                    }
            for (int i = 0; i < rates; i++)
                if (first->substRates[i] != other->substRates[i]) {
                    errno = 4;
                    return 0;
                }
        }
    }
    linkageList *al = pr->alphaList;
    for (int g = 0; g < al->groupCount; g++) {
        const PartitionData *first = pr->partitionData[al->ld[g].members[0]];
        for (int k = 1; k < al->ld[g].partitions; k++) {
            const PartitionData *other = pr->partitionData[al->ld[g].members[k]];
            if (other->optimizeAlphaParameter != first->optimizeAlphaParameter) {
                errno = 8;
                return 0;
            }
            if (other->alpha != first->alpha) {
                errno = 16;
                return 0;
            }
        }
    }
    linkageList *fl = pr->freqList;
    for (int g = 0; g < fl->groupCount; g++) {
        const PartitionData *first = pr->partitionData[fl->ld[g].members[0]];
        for (int k = 1; k < fl->ld[g].partitions; k++) {
            const PartitionData *other = pr->partitionData[fl->ld[g].members[k]];
            if (other->optimizeBaseFrequencies != first->optimizeBaseFrequencies) {
                errno = 32;
                return 0;
            }
            for (int i = 0; i < first->states; i++)
                if (other->frequencies[i] != first->frequencies[i]) {
                    errno = 64;
                    return 0;
                }
        }
    }
    pr->dirty = 0;
    modOpt(tr, pr, likelihoodEpsilon);
    return 1;
}

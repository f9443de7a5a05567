// Model-parameter optimisation of the library's likelihood mode: substitution rates, base
// frequencies, Gamma shapes and the rates and weights of the four-matrix free-rate model, one
// linkage entry at a time jointly over its partitions, with branch smoothing between the
// parameter kinds; also the CAT rate categories and the automatic choice of a protein matrix.
//
// The entries of a pass are independent (their partitions share only the tree, which does not
// change during a pass), so each entry is bracketed and minimised on its own; the values reached
// are those of fitting all entries side by side.
#include <algorithm>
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

// The kind travels as a plain int and steers changeModelParameters, parameter_value, copy_job and
// evaluateChange. A new kind needs a case in each; copy_job would otherwise quietly treat it as a
// rate.
enum ParameterKind { ALPHA_F = 0, RATE_F = 1, FREQ_F = 2, LXRATE_F = 3, LXWEIGHT_F = 4 };

// Tolerance for the one-dimensional minimisations, both those started by modOpt and the weight
// fits nested inside a free-rate fit.
const double MODEL_EPSILON = 0.0001;
// Limits for exponents, not for frequencies. exp(200) is about 7e76, so a sum over 20 states stays
// finite, while the lower limit underflows to a frequency of zero.
const double FREQ_MIN_EXPONENT = -1000000.0, FREQ_MAX_EXPONENT = 200.0;
const double LG4X_RATE_MIN = 0.0000001, LG4X_RATE_MAX = 1000.0;

// The full form recomputes every likelihood vector and is needed after a change to rates,
// frequencies or shape. The partial form below suffices when the vectors still fit the parameters.
void fullEvaluation(ellInstance *tr, partitionList *pr) { ellEvaluateLikelihood(tr, pr, tr->start, true, false); }

// An evaluation at start that recomputes only the vectors not facing it.
void partialEvaluation(ellInstance *tr, partitionList *pr) { ellEvaluateLikelihood(tr, pr, tr->start, false, false); }

void normalised_exponentials(const double *exponents, double *out, int n) {
    double w = 0.0;
    for (int j = 0; j < n; j++)
        w += exp(exponents[j]);
    for (int j = 0; j < n; j++)
        out[j] = exp(exponents[j]) / w;
}

// Writes one parameter value of one partition and rebuilds what depends on it.
void changeModelParameters(int index, int rateNumber, double value, int whichParameterType, ellInstance *tr,
                           partitionList *pr) {
    PartitionData *p = pr->partitionData[index];
    switch (whichParameterType) {
    case ALPHA_F:
        // The shape is a single value per partition, so rateNumber is not used here. The four
        // category rates derive from it and must be rebuilt with it.
        p->alpha = value;
        ellMakeGammaCats(p->alpha, p->gammaRates, 4, tr->gammaMedian);
        break;
    case RATE_F: {
        const int states = p->states;
        // Number of unordered state pairs: 6 for DNA, 190 for protein.
        const int numRates = (states * states - states) / 2;
        // The last DNA rate, index 5, cannot be set through here: it is the reference against
        // which the other five are measured.
        if (p->dataType == ELL_DNA_DATA)
            ELL_ASSERT("ell/modelopt", rateNumber >= 0 && rateNumber < numRates - 1);
        else
            ELL_ASSERT("ell/modelopt", rateNumber >= 0 && rateNumber < numRates && p->dataType != ELL_BINARY_DATA);
        ELL_ASSERT("ell/modelopt", value >= ELL_RATE_MIN && value <= ELL_RATE_MAX);
        if (!p->nonGTR) {
            p->substRates[rateNumber] = value;
        } else {
            // Rates of one symmetry class move together, and the class of the last rate is pinned
            // at 1.0. With the vector 0 1 0 0 1 0, setting rate 1 to 2.5 also sets rate 4, while
            // setting rate 0 writes 1.0 to rates 0, 2, 3 and 5 whatever the value.
            const int symmetryClass = p->symmetryVector[rateNumber];
            const int lastClass = p->symmetryVector[numRates - 1];
            for (int i = 0; i < numRates; i++)
                if (p->symmetryVector[i] == symmetryClass)
                    p->substRates[i] = (symmetryClass == lastClass) ? 1.0 : value;
        }
        // The model derived from the rates is stale after the write until this rebuilds it.
        ellInitReversibleGTR(tr, pr, index);
        break;
    }
    case FREQ_F:
        // One exponent shifts every frequency, since they are normalised together. The frequencies
        // are overwritten from the exponents, so the exponents are the master copy.
        p->freqExponents[rateNumber] = value;
        normalised_exponentials(p->freqExponents, p->frequencies, p->states);
        ellInitReversibleGTR(tr, pr, index);
        break;
    case LXRATE_F:
        ELL_ASSERT("ell/modelopt", rateNumber >= 0 && rateNumber < 4);
        // Written directly as a category rate, with no shape behind it. The weights are not
        // adapted here; evaluateChange refits them for each trial rate.
        p->gammaRates[rateNumber] = value;
        break;
    case LXWEIGHT_F:
        ELL_ASSERT("ell/modelopt", rateNumber >= 0 && rateNumber < 4);
        p->lg4x_weightExponents[rateNumber] = value;
        normalised_exponentials(p->lg4x_weightExponents, p->lg4x_weights, 4);
        break;
    default: ELL_ASSERT("ell/modelopt", 0);
    }
}

// The reading counterpart of changeModelParameters: it returns the quantity that function writes,
// thus exponents rather than frequencies or weights, so a value read here can be written back
// unchanged.
double parameter_value(const PartitionData *p, int rateNumber, int kind) {
    switch (kind) {
    case ALPHA_F: return p->alpha;
    case RATE_F: return p->substRates[rateNumber];
    case FREQ_F: return p->freqExponents[rateNumber];
    case LXRATE_F: return p->gammaRates[rateNumber];
    case LXWEIGHT_F: return p->lg4x_weightExponents[rateNumber];
    default: ELL_ASSERT("ell/modelopt", 0);
    }
    return 0.0;
}

// The copy job that hands a parameter kind's values to the worker threads.
int copy_job(int kind) {
    switch (kind) {
    case ALPHA_F: return ELL_THREAD_COPY_ALPHA;
    case LXRATE_F:
    case LXWEIGHT_F: return ELL_THREAD_COPY_LG4X;
    // Substitution rates and frequencies share a job because both act through the model that
    // ellInitReversibleGTR rebuilds.
    default: return ELL_THREAD_COPY_RATES;
    }
}

// Declared ahead because the calls form a loop: a rate fit calls evaluateChange, that calls
// optimizeWeights, and that calls this function again for the weights. Evaluating a weight does
// not call optimizeWeights, so the nesting stops at one level.
void optParamGeneric(ellInstance *tr, partitionList *pr, linkageList *ll, const std::vector<int> &groups,
                     int rateNumber, int kind, double modelEpsilon, double lo, double hi);

// The weights of the four-matrix free-rate model fitted for the current rates of each group's
// first partition, the other partitions left out of the evaluations.
void optimizeWeights(ellInstance *tr, partitionList *pr, linkageList *ll, const std::vector<int> &groups,
                     double modelEpsilon) {
    std::vector<int> savedExecute(pr->numberOfPartitions);
    for (int m = 0; m < pr->numberOfPartitions; m++) {
        // The flags are saved because evaluateChange, which runs many times inside the fit, sets
        // each of them to 1 when it finishes.
        savedExecute[m] = pr->partitionData[m]->executeModel;
        pr->partitionData[m]->executeModel = 0;
    }
    for (int g : groups)
        pr->partitionData[ll->ld[g].members[0]]->executeModel = 1;
    // The caller has just done a full evaluation with the trial rate, so the vectors are current
    // and only the branch at start has to be evaluated.
    partialEvaluation(tr, pr);
    const double initial = tr->likelihood;
    for (int r = 0; r < 4; r++)
        optParamGeneric(tr, pr, ll, groups, r, LXWEIGHT_F, modelEpsilon, FREQ_MIN_EXPONENT, FREQ_MAX_EXPONENT);
    ellMasterBarrier(tr, pr, ELL_THREAD_COPY_LG4X);
    fullEvaluation(tr, pr);
    const double final = tr->likelihood;
    // A loss is reported but not undone here; optParamGeneric decides for each single exponent
    // whether to keep it.
    if (final < initial)
        outWarning("The weight fit of the four-matrix model lost: final " + convertDoubleToString(final) +
                   ", initial " + convertDoubleToString(initial));
    for (int m = 0; m < pr->numberOfPartitions; m++)
        pr->partitionData[m]->executeModel = savedExecute[m];
}

// The negated summed log-likelihood of one linkage group's partitions with the value set on
// all of them; the other partitions are not computed.
double evaluateChange(ellInstance *tr, partitionList *pr, linkageList *ll, int g, int rateNumber, double value,
                      int kind) {
    // The trial value stays in the partitions after the return. Whoever runs a series of trials
    // must write the value it finally wants, as optParamGeneric does in both of its outcomes.
    const linkageGroup &group = ll->ld[g];
    if (kind != ALPHA_F && kind != FREQ_F)
        ELL_ASSERT("ell/modelopt", rateNumber != -1);
    // Clearing the flags of every partition and then setting those of the group limits the cost of
    // a trial to the partitions whose likelihood can change.
    for (int m = 0; m < pr->numberOfPartitions; m++)
        pr->partitionData[m]->executeModel = 0;
    for (int k = 0; k < group.partitions; k++) {
        changeModelParameters(group.members[k], rateNumber, value, kind, tr, pr);
        pr->partitionData[group.members[k]]->executeModel = 1;
    }
    // The threads take the new values before they evaluate with them.
    ellMasterBarrier(tr, pr, copy_job(kind));
    switch (kind) {
    case ALPHA_F:
    case RATE_F:
    case FREQ_F:
        // These three alter the transition probabilities, so no existing vector can be reused.
        fullEvaluation(tr, pr);
        break;
    case LXRATE_F:
        fullEvaluation(tr, pr);
        // A trial rate is judged together with weights fitted to it. Judged with the old weights,
        // a good rate could look worse than the one it should replace.
        optimizeWeights(tr, pr, ll, {g}, MODEL_EPSILON);
        for (int m = 0; m < pr->numberOfPartitions; m++)
            pr->partitionData[m]->executeModel = 0;
        for (int k = 0; k < group.partitions; k++)
            pr->partitionData[group.members[k]]->executeModel = 1;
        // the weights only enter at the branch: the vectors stay as they are
        partialEvaluation(tr, pr);
        break;
    case LXWEIGHT_F:
        // The weights mix the four categories at the evaluated branch, so the vectors remain
        // valid.
        partialEvaluation(tr, pr);
        break;
    default: ELL_ASSERT("ell/modelopt", 0);
    }
    double result = 0.0;
    for (int k = 0; k < group.partitions; k++) {
        const double lh = pr->partitionData[group.members[k]]->partitionLH;
        ELL_ASSERT("ell/modelopt", lh <= 0.0);
        // The minimisers look for a smallest value, hence the sign change: partitions at -1200 and
        // -800 give 2000.
        result -= lh;
    }
    // Every partition is switched on again, so that the next full evaluation refreshes the
    // partitions outside the group as well.
    for (int m = 0; m < pr->numberOfPartitions; m++)
        pr->partitionData[m]->executeModel = 1;
    return result;
}

// A b of zero counts as negative. In brakGeneric, where a is at least TINY, the result is
// therefore never zero and can be divided by.
double sign_of(double a, double b) { return b > 0.0 ? fabs(a) : -fabs(a); }

double clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Brackets a minimum of f (the golden-section bracketing of Numerical Recipes), every trial
// point kept within [lo, hi].
template <class F>
void brakGeneric(F &f, double &ax, double &bx, double &cx, double &fa, double &fb, double &fc, double lo, double hi) {
    // GOLD is the ratio by which a plain step grows, GLIMIT caps a parabolic jump at 100 times the
    // last interval, and TINY keeps the parabola's denominator away from zero.
    const double GOLD = 1.618034, GLIMIT = 100.0, TINY = 1e-20;
    fa = f(ax);
    fb = f(bx);
    // After the swap the function does not rise from ax to bx, so the search continues in that
    // direction. The bracket may thus run downwards, with ax above cx.
    if (fb > fa) {
        std::swap(ax, bx);
        std::swap(fa, fb);
    }
    // The first step past bx: from ax = 1.1 and bx = 0.9 it goes to 0.9 - 1.618 * 0.2 = 0.576, if
    // the limits allow it.
    cx = clamp(bx + GOLD * (bx - ax), lo, hi);
    fc = f(cx);
    // Ends once bx is no worse than cx. When the descent presses against a limit, bx and cx both
    // become that limit, and equal values there end the loop, so a minimum at the edge of the
    // range is also found.
    while (fb > fc) {
        ax = clamp(ax, lo, hi);
        bx = clamp(bx, lo, hi);
        cx = clamp(cx, lo, hi);
        const double r = (bx - ax) * (fb - fc);
        const double q = (bx - cx) * (fb - fa);
        // The vertex of the parabola through the three points. For (x - 3)^2 with points 0, 1 and
        // 2.618, r is 3.854 and q is 8.09, which puts u at 3. That lies beyond cx and is lower, so
        // the search steps on to 3.618 and ends with the bracket 2.618, 3, 3.618.
        double u = clamp(bx - ((bx - cx) * q - (bx - ax) * r) / (2.0 * sign_of(std::max(fabs(q - r), TINY), q - r)), lo,
                         hi);
        const double ulim = clamp(bx + GLIMIT * (cx - bx), lo, hi);
        double fu;
        if ((bx - u) * (u - cx) > 0.0) {
            fu = f(u);
            // The vertex lies between bx and cx. If it is below fc, the minimum is enclosed by bx
            // and cx with u inside; if it is above fb, by ax and u with bx inside. Either way the
            // bracket is complete.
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
            // The parabola did not help, so the search takes a golden step past cx instead.
            u = clamp(cx + GOLD * (cx - bx), lo, hi);
            fu = f(u);
        } else if ((cx - u) * (u - ulim) > 0.0) {
            fu = f(u);
            // The vertex lies between cx and the farthest point allowed. If it still goes downhill
            // there, the points move up by one and a further golden step is taken, which needs one
            // more evaluation.
            if (fu < fc) {
                bx = cx;
                cx = u;
                u = clamp(cx + GOLD * (cx - bx), lo, hi);
                fb = fc;
                fc = fu;
                fu = f(u);
            }
        } else if ((u - ulim) * (ulim - cx) >= 0.0) {
            // A vertex at or past the farthest allowed point is pulled back to it.
            u = ulim;
            fu = f(u);
        } else {
            // The vertex lies on the uphill side of bx and is dropped in favour of a golden step.
            u = clamp(cx + GOLD * (cx - bx), lo, hi);
            fu = f(u);
        }
        // The oldest point is discarded. Points and function values have to shift together, or the
        // next parabola would pair a point with another point's value.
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

// One parameter of the listed groups, each group fitted on its own.
void optParamGeneric(ellInstance *tr, partitionList *pr, linkageList *ll, const std::vector<int> &groups,
                     int rateNumber, int kind, double modelEpsilon, double lo, double hi) {
    // Brings partitionLH up to date in the partitions, since the starting likelihood of each group
    // is summed from it.
    fullEvaluation(tr, pr);
    if (kind == LXRATE_F)
        for (int m = 0; m < pr->numberOfPartitions; m++) {
            PartitionData *p = pr->partitionData[m];
            // Sets the mark that the nested weight fits must beat. They record their best weights
            // in these fields, and the rate fit picks them up from there once it has finished.
            p->lg4x_weightLikelihood = p->partitionLH;
            // The best weights start as the weights there are, so that a fit whose weight fits
            // never gain keeps them.
            memcpy(p->lg4x_weightsBest, p->lg4x_weights, sizeof p->lg4x_weights);
            memcpy(p->lg4x_weightExponentsBest, p->lg4x_weightExponents, sizeof p->lg4x_weightExponents);
        }
    for (int g : groups) {
        const linkageGroup &group = ll->ld[g];
        double startValue = 0.0, startLH = 0.0;
        for (int k = 0; k < group.partitions; k++) {
            // The value read last wins, so the members of a group are expected to share one
            // starting value. ellOptimizeModelParameters compares rates, shapes and frequencies
            // for this before a fit starts.
            startValue = parameter_value(pr->partitionData[group.members[k]], rateNumber, kind);
            startLH += pr->partitionData[group.members[k]]->partitionLH;
        }
        const PartitionData *last = pr->partitionData[group.members[group.partitions - 1]];
        double savedRates[4], savedExponents[4], savedWeights[4];
        // Copied now because the trials overwrite these arrays. One member's copy serves the whole
        // group; for the free-rate model ellOptLG4X insists on groups of a single partition.
        memcpy(savedRates, last->gammaRates, sizeof savedRates);
        memcpy(savedExponents, last->lg4x_weightExponents, sizeof savedExponents);
        memcpy(savedWeights, last->lg4x_weights, sizeof savedWeights);
        auto f = [&](double x) {
            ELL_ASSERT("ell/modelopt", x >= lo && x <= hi);
            return evaluateChange(tr, pr, ll, g, rateNumber, x, kind);
        };
        // Starts 0.1 to either side of the current value: 1.0 gives 1.1 and 0.9. At the lower
        // limit bx is clamped to the limit itself and ax lies 0.1 above it.
        double ax = clamp(startValue + 0.1, lo, hi), bx = clamp(startValue - 0.1, lo, hi), cx, fa, fb, fc;
        brakGeneric(f, ax, bx, cx, fa, fb, fc, lo, hi);
        ELL_ASSERT("ell/modelopt", ax >= lo && ax <= hi && bx >= lo && bx <= hi && cx >= lo && cx <= hi);
        double fmin;
        // The function is a negated log-likelihood, so its minimum is turned back into a
        // log-likelihood before it is compared with the start.
        const double xmin = ell_brent_minimum(f, ax, bx, cx, fb, modelEpsilon, fmin);
        const double endLH = -fmin;
        for (int k = 0; k < group.partitions; k++) {
            PartitionData *p = pr->partitionData[group.members[k]];
            // The partitions still hold the last trial value, so a write is needed whether the fit
            // is taken or dropped. A tie takes the new value.
            if (startLH > endLH) {
                if (kind == LXRATE_F) {
                    // The weight fits nested in a rate fit have changed the weights too, so rates,
                    // weights and exponents go back as a set.
                    memcpy(p->lg4x_weights, savedWeights, sizeof savedWeights);
                    memcpy(p->gammaRates, savedRates, sizeof savedRates);
                    memcpy(p->lg4x_weightExponents, savedExponents, sizeof savedExponents);
                }
                changeModelParameters(group.members[k], rateNumber, startValue, kind, tr, pr);
                continue;
            }
            changeModelParameters(group.members[k], rateNumber, xmin, kind, tr, pr);
            // Reached by nested weight fits during a rate fit. A result is recorded only if it
            // beats the best seen over the trial rates so far.
            if (kind == LXWEIGHT_F && endLH > p->lg4x_weightLikelihood) {
                memcpy(p->lg4x_weightsBest, p->lg4x_weights, sizeof p->lg4x_weights);
                memcpy(p->lg4x_weightExponentsBest, p->lg4x_weightExponents, sizeof p->lg4x_weightExponents);
                p->lg4x_weightLikelihood = endLH;
            }
            if (kind == LXRATE_F) {
                // The partition holds the weights of whichever trial ran last, so the recorded
                // best ones replace them.
                memcpy(p->lg4x_weights, p->lg4x_weightsBest, sizeof p->lg4x_weights);
                memcpy(p->lg4x_weightExponents, p->lg4x_weightExponentsBest, sizeof p->lg4x_weightExponents);
            }
        }
        // The workers get the final value before the evaluation, and the evaluation leaves vectors
        // and partitionLH matching it for the next group.
        ellMasterBarrier(tr, pr, copy_job(kind));
        fullEvaluation(tr, pr);
    }
    ellMasterBarrier(tr, pr, copy_job(kind));
}

// The indices are copied out, so a running fit is not affected by later changes to the valid
// flags.
std::vector<int> valid_groups(const linkageList *ll) {
    std::vector<int> groups;
    for (int g = 0; g < ll->groupCount; g++)
        if (ll->ld[g].valid)
            groups.push_back(g);
    return groups;
}

// Marks the groups whose first partition passes the test; returns their number.
template <class Test> int mark_groups(partitionList *pr, linkageList *ll, Test test) {
    int count = 0;
    for (int g = 0; g < ll->groupCount; g++) {
        // The first partition speaks for its whole group, which works as long as linked partitions
        // agree on what is to be fitted. Each call overwrites the flags of every group; the
        // fitting functions set them back to 1 with validate_all.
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
    // Data types are handled in turn because their rate counts differ. Binary data is left out:
    // two states have a single rate, which is the reference itself.
    for (int dataType : {ELL_DNA_DATA, ELL_AA_DATA}) {
        int states = 0;
        // The test also records the number of states as a side effect. If no group passes, states
        // stays 0 and no fit runs.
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
                optParamGeneric(tr, pr, ll, valid_groups(ll), i, RATE_F, modelEpsilon, ELL_RATE_MIN, ELL_RATE_MAX);
    }
    validate_all(ll);
}

void ellOptBaseFreqs(ellInstance *tr, partitionList *pr, double modelEpsilon, linkageList *ll) {
    // Binary data takes part here, as its two frequencies can be fitted although its rate cannot.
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
                optParamGeneric(tr, pr, ll, valid_groups(ll), i, FREQ_F, modelEpsilon, FREQ_MIN_EXPONENT,
                                FREQ_MAX_EXPONENT);
    }
    validate_all(ll);
}

bool is_lg4x(const PartitionData *p) { return p->dataType == ELL_AA_DATA && p->protModels == ELL_LG4X; }

// The four rates of the four-matrix free-rate model (each with its weights fitted inside),
// then branch values read in units of the mean rate.
void ellOptLG4X(ellInstance *tr, partitionList *pr, linkageList *ll, double modelEpsilon) {
    // Relies on the caller having marked the free-rate groups with mark_groups.
    const std::vector<int> groups = valid_groups(ll);
    for (int r = 0; r < 4; r++)
        optParamGeneric(tr, pr, ll, groups, r, LXRATE_F, modelEpsilon, LG4X_RATE_MIN, LG4X_RATE_MAX);
    // Partitions without the free-rate model keep a factor of 1.0 and so count as having mean rate
    // 1.
    std::vector<double> scaler(pr->numberOfPartitions, 1.0);
    for (int g : groups) {
        ELL_ASSERT("ell/modelopt", ll->ld[g].partitions == 1);
        const PartitionData *p = pr->partitionData[ll->ld[g].members[0]];
        // Rates of 0.2, 0.6, 1.2 and 4.0 give a mean of 1.5.
        scaler[ll->ld[g].members[0]] = (p->gammaRates[0] + p->gammaRates[1] + p->gammaRates[2] + p->gammaRates[3]) / 4.0;
    }
    double totalWeight = 0.0;
    for (int m = 0; m < pr->numberOfPartitions; m++)
        totalWeight += pr->partitionData[m]->partitionWeight;
    double meanScaler = 0.0;
    for (int m = 0; m < pr->numberOfPartitions; m++) {
        PartitionData *p = pr->partitionData[m];
        // Derived from baseFracchange and not from the previous fracchange, so repeated calls do
        // not pile up factors: a base of 0.9 and a mean rate of 1.5 give 0.6 each time.
        p->fracchange = p->baseFracchange / scaler[m];
        // The overall factor is weighted by partition size: weights 300 and 100 with factors 1.5
        // and 1.0 give 1.375.
        meanScaler += p->partitionWeight / totalWeight * scaler[m];
    }
    tr->fracchange = tr->baseFracchange / meanScaler;
}

void ellOptAlphasGeneric(ellInstance *tr, partitionList *pr, double modelEpsilon, linkageList *ll) {
    // The four-matrix model with free rates fits its four rates and weights instead of a shape.
    const int count = mark_groups(pr, ll, [](const PartitionData *p) { return p->optimizeAlphaParameter && !is_lg4x(p); });
    if (count > 0)
        optParamGeneric(tr, pr, ll, valid_groups(ll), -1, ALPHA_F, modelEpsilon, ELL_ALPHA_MIN, ELL_ALPHA_MAX);
    validate_all(ll);
    const int lg4xCount =
        mark_groups(pr, ll, [](const PartitionData *p) { return p->optimizeAlphaParameter && is_lg4x(p); });
    if (lg4xCount > 0)
        ellOptLG4X(tr, pr, ll, modelEpsilon);
    validate_all(ll);
}

// ---------------------------------------------------------------------------------------
// CAT rate categories
// ---------------------------------------------------------------------------------------

struct rateCategoryTally {
    // Sum of the log-likelihoods of the sites that joined the category; it ranks categories when
    // there are too many.
    double accumulatedSiteLikelihood;
    double rate;
};

// The tolerance is not transitive: 1.0000 matches 1.0008 and that matches 1.0016, but the first
// and last do not match. Which category a site joins therefore depends on the order of the list.
bool same_rate(double a, double b) { return a == b || fabs(a - b) < 0.001; }

// Each site of the partition to the first kept category of (nearly) its rate, else to the
// nearest kept one.
void assignSiteCategories(ellInstance *tr, const PartitionData *p, const std::vector<rateCategoryTally> &kept) {
    for (int i = p->lower; i < p->upper; i++) {
        const double rate = tr->patternRates[i];
        int found = -1;
        for (size_t k = 0; k < kept.size() && found < 0; k++)
            if (same_rate(kept[k].rate, rate))
                found = static_cast<int>(k);
        if (found < 0) {
            // Reads the first entry without a check, so the list must not be empty. Of two equally
            // distant categories the earlier wins, as the comparison below is strict. With kept
            // rates 0.5 and 2.0 a site of rate 1.1 goes to 0.5.
            double best = fabs(kept[0].rate - rate);
            found = 0;
            for (size_t k = 1; k < kept.size(); k++)
                if (fabs(kept[k].rate - rate) < best) {
                    best = fabs(kept[k].rate - rate);
                    found = static_cast<int>(k);
                }
        }
        tr->rateCategory[i] = found;
    }
}

// ---------------------------------------------------------------------------------------
// The automatic choice among the fixed protein matrices
// ---------------------------------------------------------------------------------------

bool is_automatic(const PartitionData *p) { return p->dataType == ELL_AA_DATA && p->protModels == ELL_AUTO; }

// Updates the master's copy only; callers set as many partitions as they need and then run the
// ELL_THREAD_COPY_RATES barrier once for the workers.
void set_protein_matrix(ellInstance *tr, partitionList *pr, int model, int matrix, int empirical) {
    PartitionData *p = pr->partitionData[model];
    p->autoProtModels = matrix;
    p->protUseEmpiricalFreqs = empirical;
    ellInitReversibleGTR(tr, pr, model);
}

// Every fixed matrix on the automatic partitions, from default branch values each time: the
// best matrix of each partition and its log-likelihood.
void optimizeProteinModels(ellInstance *tr, partitionList *pr, std::vector<int> &bestIndex,
                           std::vector<double> &bestScore, bool empirical) {
    // Partitions that are not automatic keep the index -1 and the unset score.
    bestIndex.assign(pr->numberOfPartitions, -1);
    bestScore.assign(pr->numberOfPartitions, ELL_LOGL_UNSET);
    if (empirical) {
        double **frequencies = ellBaseFrequenciesInstance(tr, pr);
        ELL_ASSERT("ell/modelopt", frequencies != nullptr);
        for (int m = 0; m < pr->numberOfPartitions; m++) {
            PartitionData *p = pr->partitionData[m];
            // Smoothing and the copy work on 20 entries, whereas the arrays of other data types
            // are shorter.
            if (p->dataType != ELL_AA_DATA)
                continue;
            // Lifts amino acids that are rare or absent in the data to a minimum, so that the
            // matrices are not built with zero frequencies.
            smoothFrequencies(frequencies[m]);
            memcpy(p->empiricalFrequencies, frequencies[m], 20 * sizeof(double));
        }
        ellEmpiricalFrequenciesDestroy(&frequencies, pr->numberOfPartitions);
    }
    // The candidates are the matrices numbered below ELL_AUTO; one numbered above it would not be
    // tried.
    for (int j = 0; j < ELL_AUTO; j++) {
        for (int m = 0; m < pr->numberOfPartitions; m++)
            if (is_automatic(pr->partitionData[m])) {
                ELL_ASSERT("ell/modelopt", !pr->partitionData[m]->optimizeBaseFrequencies);
                // The automatic partitions take the same matrix at the same time. Their
                // likelihoods are read separately afterwards, so one round per matrix serves them
                // all.
                set_protein_matrix(tr, pr, m, j, empirical ? 1 : 0);
            }
        ellMasterBarrier(tr, pr, ELL_THREAD_COPY_RATES);
        // Without the reset a matrix would start from the branch lengths fitted to the one before
        // it, and the scores would depend on the order of trial.
        resetBranches(tr);
        fullEvaluation(tr, pr);
        ellOptimizeBranchLengths(tr, pr, 16);
        for (int m = 0; m < pr->numberOfPartitions; m++)
            if (is_automatic(pr->partitionData[m]) && pr->partitionData[m]->partitionLH > bestScore[m]) {
                // The comparison is strict, so the lower-numbered matrix wins a tie. After the
                // loop the partitions still carry the last matrix tried, so the caller has to set
                // the winner.
                bestScore[m] = pr->partitionData[m]->partitionLH;
                bestIndex[m] = j;
            }
    }
}

// Whether the matrix with the data's frequencies (log-likelihood LEF) is taken over the one
// with its own (L) for a partition of n columns, k free parameters, by the instance's criterion.
bool prefers_empirical(int criterion, double L, double LEF, double n, int k) {
    // Twenty frequencies that sum to 1 add 19 free parameters.
    const int kEF = k + 19;
    switch (criterion) {
    // The negated comparisons make a tie go to the data's frequencies.
    case 0: return !(L > LEF);
    // BIC: the extra parameters cost 19 * log(n), so for 1000 columns LEF must lie within rounding
    // of 65.6 above L, or higher, to be chosen.
    case 1: return !(-2.0 * LEF + kEF * log(n) > -2.0 * L + k * log(n));
    // AIC: the gain in log-likelihood has to be at least 19, whatever the number of columns.
    case 2: return !(2.0 * (kEF - LEF) > 2.0 * (k - L));
    case 3: {
        // AICc; a denominator within 0.5 of zero makes the correction 0 and decides at once
        const double d = n - k - 1.0, dEF = n - kEF - 1.0;
        if (fabs(d) < 0.5 || fabs(dEF) < 0.5)
            return true;
        // AIC plus a term that grows as parameters approach the column count. With n = 100 and k =
        // 10 the penalties are 22.5 and 82.9, so the data's frequencies need a gain of about 30.2.
        const double aicc = 2.0 * (k - L) + 2.0 * k * (k + 1) / d;
        const double aiccEF = 2.0 * (kEF - LEF) + 2.0 * kEF * (kEF + 1) / dEF;
        return !(aiccEF > aicc);
    }
    default: ELL_ASSERT("ell/modelopt", 0);
    }
    return false;
}

} // namespace

void autoProtein(ellInstance *tr, partitionList *pr) {
    topologyList rl;
    // The tree is saved before the trials because they reset and refit the branch lengths again
    // and again.
    initTL(&rl, tr, 1);
    saveTL(&rl, tr, 0);
    fullEvaluation(tr, pr);
    const double startLH = tr->likelihood;
    const int P = pr->numberOfPartitions;
    // What a partition's model is made of, to be put back whole when the choice loses.
    std::vector<int> oldMatrix(P), oldEmpirical(P);
    std::vector<std::vector<double>> oldEmpiricalFrequencies(P);
    for (int m = 0; m < P; m++) {
        const PartitionData *p = pr->partitionData[m];
        oldMatrix[m] = p->autoProtModels;
        oldEmpirical[m] = p->protUseEmpiricalFreqs;
        oldEmpiricalFrequencies[m].assign(p->empiricalFrequencies, p->empiricalFrequencies + p->states);
    }
    std::vector<int> bestIndex, bestIndexEF;
    std::vector<double> bestScore, bestScoreEF;
    optimizeProteinModels(tr, pr, bestIndex, bestScore, false);
    // This pass leaves the smoothed frequencies of the data in empiricalFrequencies, where the
    // final choice finds them if it wants them.
    optimizeProteinModels(tr, pr, bestIndexEF, bestScoreEF, true);
    std::vector<int> chosen(P, -1);
    for (int m = 0; m < P; m++) {
        PartitionData *p = pr->partitionData[m];
        if (!is_automatic(p))
            continue;
        const double n = p->partitionWeight;
        ELL_ASSERT("ell/modelopt", n > 0.0 && n >= p->width);
        // The branch count below is that of a tree holding every taxon.
        ELL_ASSERT("ell/modelopt", tr->ntips == tr->mxtips);
        // An unrooted binary tree of 10 taxa has 17 branches.
        const int branches = 2 * tr->ntips - 3;
        int k = 0;
        // Gamma adds one parameter for the shape, CAT one per rate category. prefers_empirical
        // adds the cost of the frequencies itself.
        if (tr->rateHetModel == ELL_GAMMA)
            k = branches + 1;
        else if (tr->rateHetModel == ELL_CAT)
            k = branches + p->numberOfCategories;
        else
            ELL_ASSERT("ell/modelopt", 0);
        const bool empirical = prefers_empirical(tr->proteinModelCriterion, bestScore[m], bestScoreEF[m], n, k);
        chosen[m] = empirical ? bestIndexEF[m] : bestIndex[m];
        set_protein_matrix(tr, pr, m, chosen[m], empirical ? 1 : 0);
    }
    ellMasterBarrier(tr, pr, ELL_THREAD_COPY_RATES);
    resetBranches(tr);
    fullEvaluation(tr, pr);
    ellOptimizeBranchLengths(tr, pr, 64);
    // The fit ends with the matrix and the frequencies that were chosen together (the matrix
    // that won with its own frequencies is not paired with the data's).
    for (int m = 0; m < P; m++)
        if (is_automatic(pr->partitionData[m]))
            set_protein_matrix(tr, pr, m, chosen[m], pr->partitionData[m]->protUseEmpiricalFreqs);
    ellMasterBarrier(tr, pr, ELL_THREAD_COPY_RATES);
    resetBranches(tr);
    fullEvaluation(tr, pr);
    ellOptimizeBranchLengths(tr, pr, 64);
    if (tr->likelihood < startLH) {
        for (int m = 0; m < P; m++) {
            PartitionData *p = pr->partitionData[m];
            if (!is_automatic(p))
                continue;
            // The frequencies go back before set_protein_matrix, which rebuilds the model and
            // would otherwise work with the frequencies of the trials.
            memcpy(p->empiricalFrequencies, oldEmpiricalFrequencies[m].data(), p->states * sizeof(double));
            set_protein_matrix(tr, pr, m, oldMatrix[m], oldEmpirical[m]);
        }
        ellMasterBarrier(tr, pr, ELL_THREAD_COPY_RATES);
        // Restores one set of branch lengths per partition if partitions have their own, else the
        // single shared set. The models are already back in place, so the evaluation that follows
        // should reproduce the starting likelihood.
        restoreTL(&rl, tr, 0, pr->perGeneBranchLengths ? P : 1);
        fullEvaluation(tr, pr);
        if (tr->likelihood < startLH)
            outWarning("The tree of the earlier protein matrices gives " + convertDoubleToString(tr->likelihood) +
                       " back, below its " + convertDoubleToString(startLH));
    }
    freeTL(&rl);
}

// ---------------------------------------------------------------------------------------
// CAT rate categories (public steps)
// ---------------------------------------------------------------------------------------

void optRateCatPthreads(ellInstance *tr, partitionList *pr, double lowerSpacing, double upperSpacing, double *lhs,
                        int n, int tid) {
    // A step must gain more than this to count, which keeps rounding noise from driving the walk
    // onwards.
    const double epsilon = 0.00001;
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        const PartitionData *p = pr->partitionData[model];
        if (tr->assignPartitionsToThreads && p->ownerThread != tid)
            continue;
        // Counts the sites this thread handles, which is how evaluatePartialGeneric addresses
        // them. In the cyclic layout with n = 4, thread 1 takes columns 1, 5, 9 as local 0, 1, 2.
        // It must advance for owned sites alone; the assertion after the loop checks the total
        // against width.
        int localIndex = 0;
        for (int i = p->lower; i < p->upper; i++) {
            if (!tr->assignPartitionsToThreads && i % n != tid)
                continue;
            const double r0 = tr->patternRatesStored[i];
            // A site that finds nothing better keeps its stored rate.
            tr->patternRates[i] = tr->patternRatesStored[i] = r0;
            const double L0 = evaluatePartialGeneric(tr, pr, localIndex, model, r0);
            double downLH = L0, downRate = r0;
            // Walks down in even steps and stops at the first without a real gain; the bound keeps
            // rates positive. From 1.0 with spacing 0.5 it tries 0.5 but not 0.
            for (int k = 1; r0 - k * lowerSpacing > 0.0001; k++) {
                const double v = evaluatePartialGeneric(tr, pr, localIndex, model, r0 - k * lowerSpacing);
                ELL_ASSERT("ell/modelopt", !std::isnan(v));
                if (!(v > downLH + epsilon))
                    break;
                downLH = v;
                downRate = r0 - k * lowerSpacing;
            }
            double upLH = L0, upRate = r0;
            // The upward walk has no upper bound on the rate; it ends when a step gains too
            // little.
            for (int k = 1;; k++) {
                const double v = evaluatePartialGeneric(tr, pr, localIndex, model, r0 + k * upperSpacing);
                ELL_ASSERT("ell/modelopt", !std::isnan(v));
                if (!(v > upLH + epsilon))
                    break;
                upLH = v;
                upRate = r0 + k * upperSpacing;
            }
            double value = L0;
            if (downLH > L0 || upLH > L0) {
                // If both directions gain equally, the lower rate is taken.
                if (downLH >= upLH) {
                    tr->patternRates[i] = downRate;
                    value = downLH;
                } else {
                    tr->patternRates[i] = upRate;
                    value = upLH;
                }
            }
            // Indexed by alignment column, so threads write to different elements and need no
            // lock.
            lhs[i] = value;
            // The next round of rate search starts from the rate found here.
            tr->patternRatesStored[i] = tr->patternRates[i];
            localIndex++;
        }
        ELL_ASSERT("ell/modelopt", localIndex == p->width);
    }
}

void updatePerSiteRates(ellInstance *tr, partitionList *pr, bool scaleRates) {
    const int P = pr->numberOfPartitions;
    auto weighted_mean = [&](int first, int last) {
        double rates = 0.0, weights = 0.0;
        for (int m = first; m < last; m++) {
            const PartitionData *p = pr->partitionData[m];
            for (int i = p->lower; i < p->upper; i++) {
                ELL_ASSERT("ell/modelopt", tr->rateCategory[i] >= 0 && tr->rateCategory[i] < tr->maxCategories);
                // Columns count by their weight. With weight 30 at rate 0.5 and weight 10 at rate
                // 2.0 the mean is 35 / 40 = 0.875; dividing by it gives 0.571 and 2.286, whose
                // mean is 1.
                rates += tr->siteWeights[i] * p->perSiteRates[tr->rateCategory[i]];
                weights += tr->siteWeights[i];
            }
        }
        return rates / weights;
    };
    auto normalise = [&](int first, int last) {
        double mean = weighted_mean(first, last);
        if (scaleRates) {
            for (int m = first; m < last; m++) {
                PartitionData *p = pr->partitionData[m];
                for (int k = 0; k < p->numberOfCategories; k++)
                    p->perSiteRates[k] /= mean;
            }
            // Measured again after scaling, so the check below sees the rates as they now stand.
            // Without scaling it checks the rates as given.
            mean = weighted_mean(first, last);
        }
        if (!(fabs(mean - 1.0) < 1e-5))
            outWarning("The mean rate of the rate categories is " + convertDoubleToString(mean) + ", not 1");
    };
    // With separate branch lengths each partition is brought to mean 1 by itself. With shared ones
    // a joint mean is used, which preserves the differences in speed between partitions.
    if (pr->perGeneBranchLengths && P > 1) {
        for (int m = 0; m < P; m++)
            normalise(m, m + 1);
    } else {
        normalise(0, P);
    }
    ellMasterBarrier(tr, pr, ELL_THREAD_COPY_RATE_CATS);
}

void optimizeRateCategories(ellInstance *tr, partitionList *pr, int maxCategoriesAllowed) {
    ELL_ASSERT("ell/modelopt", maxCategoriesAllowed > 0);
    if (maxCategoriesAllowed == 1)
        return;
    // a partition holds at most maxCategories category rates
    const int limit = std::min(maxCategoriesAllowed, tr->maxCategories);
    ELL_ASSERT("ell/modelopt", isTip(tr->start->number, tr->mxtips));
    fullEvaluation(tr, pr);
    const double initial = tr->likelihood;
    // Takes the counter's value before the increment. A value of 1 gives the wide steps 0.5 and
    // 1.0, 2 gives 0.025 and 0.05; later calls search ever more finely, down to 0.001.
    const int c = tr->rateCategoryInvocations++;
    const double lowerSpacing = c == 1 ? 0.5 : std::max(0.001, 0.05 / c);
    const double upperSpacing = c == 1 ? 1.0 : std::max(0.001, 0.1 / c);
    const int columns = tr->originalCrunchedLength;
    const std::vector<int> savedCategory(tr->rateCategory, tr->rateCategory + columns);
    // The stored rates are saved but not patternRates, since the next search sets those from the
    // stored ones anyway.
    const std::vector<double> savedStored(tr->patternRatesStored, tr->patternRatesStored + columns);
    const int P = pr->numberOfPartitions;
    std::vector<int> savedCount(P);
    std::vector<std::vector<double>> savedRates(P);
    for (int m = 0; m < P; m++) {
        savedCount[m] = pr->partitionData[m]->numberOfCategories;
        savedRates[m].assign(pr->partitionData[m]->perSiteRates, pr->partitionData[m]->perSiteRates + tr->maxCategories);
    }
    // The spacings are put into the instance for the threads' job to read, so they must be set
    // before the barrier.
    tr->rateCatLowerSpacing = lowerSpacing;
    tr->rateCatUpperSpacing = upperSpacing;
    ellMasterBarrier(tr, pr, ELL_THREAD_RATE_CATS);
    for (int m = 0; m < P; m++) {
        PartitionData *p = pr->partitionData[m];
        // An empty partition has no first column to open a category with.
        if (p->upper <= p->lower)
            continue;
        std::vector<rateCategoryTally> slots;
        // The first column opens the first category. Later columns join the first category of
        // nearly their rate or open a new one, and a category keeps the rate of the column that
        // opened it.
        slots.push_back({tr->perSiteLikelihoods[p->lower], tr->patternRates[p->lower]});
        tr->rateCategory[p->lower] = 0;
        for (int i = p->lower + 1; i < p->upper; i++) {
            bool joined = false;
            for (rateCategoryTally &slot : slots)
                if (same_rate(slot.rate, tr->patternRates[i])) {
                    slot.accumulatedSiteLikelihood += tr->perSiteLikelihoods[i];
                    joined = true;
                    break;
                }
            if (!joined)
                slots.push_back({tr->perSiteLikelihoods[i], tr->patternRates[i]});
        }
        // Log-likelihoods are negative, so ascending order puts the categories with the largest
        // share of the total first, and the cut below keeps those. Sums of -500, -20 and -300 with
        // a limit of 2 keep -500 and -300. The stable sort leaves ties in column order.
        std::stable_sort(slots.begin(), slots.end(), [](const rateCategoryTally &a, const rateCategoryTally &b) {
            return a.accumulatedSiteLikelihood < b.accumulatedSiteLikelihood;
        });
        p->numberOfCategories = std::min(static_cast<int>(slots.size()), limit);
        slots.resize(p->numberOfCategories);
        // Has to follow the sort and the cut, because the indices it stores refer to the final
        // list. Sites of a dropped category move to the nearest kept rate.
        assignSiteCategories(tr, p, slots);
        for (int k = 0; k < p->numberOfCategories; k++)
            p->perSiteRates[k] = slots[k].rate;
    }
    updatePerSiteRates(tr, pr, true);
    fullEvaluation(tr, pr);
    if (tr->likelihood < initial) {
        for (int m = 0; m < P; m++) {
            PartitionData *p = pr->partitionData[m];
            p->numberOfCategories = savedCount[m];
            memcpy(p->perSiteRates, savedRates[m].data(), tr->maxCategories * sizeof(double));
        }
        memcpy(tr->patternRatesStored, savedStored.data(), columns * sizeof(double));
        memcpy(tr->rateCategory, savedCategory.data(), columns * sizeof(int));
        // The saved rates were already scaled when they were saved, so they are only checked and
        // passed to the workers; dividing again could shift them slightly.
        updatePerSiteRates(tr, pr, false);
        fullEvaluation(tr, pr);
        if (tr->likelihood != initial)
            outWarning("The earlier rate categories give " + convertDoubleToString(tr->likelihood) + " back, not " +
                       convertDoubleToString(initial));
    }
}

void smoothFrequencies(double *frequencies) {
    const int n = 20;
    const double minimum = 0.001;
    // Lowering the larger frequencies can push one of them under the minimum, so the pass repeats
    // until none is below it.
    for (int pass = 0;; pass++) {
        bool below = false;
        for (int i = 0; i < n; i++)
            below = below || frequencies[i] < minimum;
        if (!below)
            return;
        ELL_ASSERT("ell/modelopt", pass < 100);
        double correction = 0.0, taken = 0.0;
        // correction is the whole amount to be added, taken the part of it that goes to small but
        // non-zero entries. With two zeros and the other 18 summing to 1, correction is 0.002 and
        // factor 1; the 18 shrink to 0.998 in total and the sum is 1 again.
        for (int i = 0; i < n; i++)
            if (frequencies[i] == 0.0) {
                correction += minimum;
            } else if (frequencies[i] < minimum) {
                correction += minimum - frequencies[i];
                taken += minimum - frequencies[i];
            }
        const double factor = 1.0 - taken;
        for (int i = 0; i < n; i++)
            frequencies[i] = frequencies[i] >= minimum ? frequencies[i] - frequencies[i] * correction * factor : minimum;
    }
}

// ---------------------------------------------------------------------------------------
// The cycle loop
// ---------------------------------------------------------------------------------------

void modOpt(ellInstance *tr, partitionList *pr, double likelihoodEpsilon) {
    // Evaluation starts at tip 1; optimizeRateCategories asserts that start is a tip.
    tr->start = tr->nodep[1];
    fullEvaluation(tr, pr);
    int catCycles = 0;
    bool automatic = false;
    for (int m = 0; m < pr->numberOfPartitions; m++)
        automatic = automatic || is_automatic(pr->partitionData[m]);
    double currentLikelihood;
    do {
        currentLikelihood = tr->likelihood;
        ellOptRatesGeneric(tr, pr, MODEL_EPSILON, pr->rateList);
        // Each optimiser is followed by an evaluation or a branch fit, so the next step starts
        // from vectors and a likelihood that match the current parameters.
        fullEvaluation(tr, pr);
        if (automatic)
            autoProtein(tr, pr);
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
            // The categories are rebuilt in at most three cycles. After that they stay fixed and
            // the remaining parameters can settle.
            if (catCycles < 3) {
                fullEvaluation(tr, pr);
                optimizeRateCategories(tr, pr, tr->requestedCategories);
                catCycles++;
            }
        }
        // Compares the end of the cycle with its beginning; a drop is printed in full precision,
        // and the check below then ends the loop.
        if (tr->likelihood < currentLikelihood) {
            printf("%.20f %.20f\n", tr->likelihood, currentLikelihood);
            printf("Difference: %.20f\n", tr->likelihood - currentLikelihood);
        }
        // A cycle that gains nothing ends the fit with the state it reached.
        if (!(tr->likelihood > currentLikelihood + 1e-15))
            break;
    } while (fabs(currentLikelihood - tr->likelihood) > likelihoodEpsilon);
}

// Linked partitions are fitted as one from a single starting value, so they must agree beforehand.
// The result is 1 after a fit, or 0 with errno holding a code of this function: 1 rate settings, 2
// symmetry vectors, 4 rates, 8 shape setting, 16 shapes, 32 frequency setting, 64 frequencies.
int ellOptimizeModelParameters(ellInstance *tr, partitionList *pr, double likelihoodEpsilon) {
    // Stays at 1 when a check below fails, and is cleared once they have all passed.
    pr->dirty = 1;
    linkageList *rl = pr->rateList;
    for (int g = 0; g < rl->groupCount; g++) {
        const PartitionData *first = pr->partitionData[rl->ld[g].members[0]];
        if (first->dataType == ELL_AA_DATA) {
            // For protein data rates are estimated exactly when the model is GTR or has a symmetry
            // vector; a fixed matrix marked for rate fitting is refused, and so is an estimated
            // one that is not marked.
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
            // The symmetry vectors are compared only for restricted models, where they decide
            // which rates move together.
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
            // The frequencies are compared, not their exponents, which may differ by a constant
            // and still mean the same.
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

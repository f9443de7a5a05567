#include "utils/optimization.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "utils/brent.h"
#include "utils/eigendecomposition.h"
#include "utils/lbfgsb.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

void nrerror(const char *error_text) {
    std::cerr << "NUMERICAL ERROR: " << error_text << std::endl;
    std::abort();
}

// ---------------------------------------------------------------------------------------
// Default objective operations
// ---------------------------------------------------------------------------------------

void Optimization::computeFuncDerv(double value, double &df, double &ddf) {
    df = 2.0 * value;
    ddf = 2.0;
}

void Optimization::computeFuncDervMulti(double *value, double *df, double *ddf) {
    std::cerr << "Please override computeFuncDervMulti" << std::endl;
}

double Optimization::derivativeFunk(double x[], double dfx[]) {
    int ndim = getNDim();
    std::vector<double> h(ndim + 1), below(ndim + 1);
    std::vector<char> two_sided(ndim + 1, 0);
    double fx;
    if (value_at_gradient_point) {
        fx = *value_at_gradient_point;
        value_at_gradient_point = nullptr;
    } else {
        fx = targetFunk(x);
    }
    for (int dim = 1; dim <= ndim; dim++) {
        double old_value = x[dim];
        double step = std::fabs(old_value) * 1e-4;
        if (step == 0.0)
            step = 1e-4;
        const bool boxed = differences_within_box && box_lower && box_upper;
        if (boxed && old_value + step > box_upper[dim])
            step = -step;
        x[dim] = old_value + step;
        h[dim] = x[dim] - old_value; // the step actually represented
        dfx[dim] = targetFunk(x);
        // the point below only where it keeps a positive parameter positive (and, boxed,
        // within the box)
        const double other = old_value - h[dim];
        if (central_differences && !(old_value > 0.0 && other <= 0.0) &&
            !(boxed && (other < box_lower[dim] || other > box_upper[dim]))) {
            x[dim] = old_value - h[dim];
            below[dim] = targetFunk(x);
            two_sided[dim] = 1;
        }
        x[dim] = old_value;
    }
    for (int dim = 1; dim <= ndim; dim++)
        dfx[dim] = two_sided[dim] ? (dfx[dim] - below[dim]) / (2.0 * h[dim]) : (dfx[dim] - fx) / h[dim];
    return fx;
}

bool Optimization::restartParameters(double guess[], int ndim, double lower[], double upper[], bool bound_check[],
                                     int iteration) {
    if (iteration > 3)
        return false;
    bool at_boundary = false;
    for (int i = 1; i <= ndim; i++) {
        if (bound_check[i] && (std::fabs(guess[i] - lower[i]) < 1e-4 || std::fabs(guess[i] - upper[i]) < 1e-4)) {
            at_boundary = true;
            break;
        }
    }
    if (!at_boundary)
        return false;
    std::cout << "Restart estimation at the boundary... " << std::endl;
    for (int i = 1; i <= ndim; i++)
        guess[i] = lower[i] + random_double() * (upper[i] - lower[i]) / 3.0;
    return true;
}

// ---------------------------------------------------------------------------------------
// One-dimensional minimisers
// ---------------------------------------------------------------------------------------

double Optimization::brent_opt(double ax, double bx, double cx, double tol, double *foptx, double *f2optx,
                               double fax, double fbx, double fcx) {
    const BrentSettings settings{1e-10, 100, true};
    // The second point is the better end of the bracket, the third the other one.
    BrentPoints p = (fax < fcx) ? BrentPoints{bx, fbx, ax, fax, cx, fcx} : BrentPoints{bx, fbx, cx, fcx, ax, fax};
    brent_minimise([this](double u) { return computeFunction(u); }, std::min(ax, cx), std::max(ax, cx), p, tol,
                   settings);
    const double x = p.x, w = p.w, v = p.v;
    const double fx = p.fx, fw = p.fw, fv = p.fv;
    *foptx = fx;
    // Second derivative of the parabola through (x, fx), (w, fw), (v, fv).
    *f2optx = 2.0 * (fw * (v - x) + fv * (x - w) + fx * (w - v)) /
              (w * w * (v - x) + v * v * (x - w) + x * x * (w - v));
    return x;
}

double Optimization::minimizeOneDimen(double xmin, double xguess, double xmax, double tolerance, double *fx,
                                      double *ferror) {
    double x = std::min(xmax, std::max(xmin, xguess));
    // The step is relative to the size of x; a negative x must not turn the bracket inside out.
    double step = std::fabs(x) * tolerance * 50.0;
    double a = std::max(xmin, x - step);
    double c = std::min(xmax, x + step);

    double fb = computeFunction(x);
    double fa = (x > a) ? computeFunction(a) : fb;
    double fc = (c > x) ? computeFunction(c) : fb;

    // Widen to the whole interval when x does not bracket a minimum, or when there is no
    // bracket at all (x = 0 gives a step of 0).
    if (fb > fa || fb > fc || a == c) {
        if (a != xmin) {
            a = xmin;
            fa = computeFunction(a);
        }
        if (c != xmax) {
            c = xmax;
            fc = computeFunction(c);
        }
    }

    double optx = brent_opt(a, x, c, tolerance, fx, ferror, fa, fb, fc);
    if (*fx > fb) {
        optx = x;
        *fx = computeFunction(x);
    }
    return optx;
}

void Optimization::preferBoundsOnTie(double xmin, double xmax, double tolerance, double &optx, double &f) {
    if (xmax > optx) {
        double fmax = computeFunction(xmax);
        if (fmax <= f + tolerance) {
            optx = xmax;
            f = fmax;
        }
    }
    if (optx > xmin) {
        double fmin = computeFunction(xmin);
        if (fmin <= f + tolerance) {
            optx = xmin;
            f = fmin;
        }
    }
}

double Optimization::minimizeOneDimenSafeMode(double xmin, double xguess, double xmax, double tolerance, double *f) {
    double ferror;
    double optx = minimizeOneDimen(xmin, xguess, xmax, tolerance, f, &ferror);
    preferBoundsOnTie(xmin, xmax, tolerance, optx, *f);
    return optx;
}

namespace {

void evaluate_derivatives(Optimization &opt, double x, double &df, double &ddf) {
    opt.computeFuncDerv(x, df, ddf);
    if (!std::isfinite(df) || !std::isfinite(ddf))
        nrerror("Wrong computeFuncDerv");
}

} // namespace

double Optimization::minimizeNewton(double xmin, double xguess, double xmax, double tolerance, double &d2l,
                                    int maxNRStep) {
    double x = std::min(xmax, std::max(xmin, xguess));
    double df, ddf;
    evaluate_derivatives(*this, x, df, ddf);
    d2l = ddf;
    if (ddf >= 0.0 && std::fabs(df) < tolerance)
        return x;

    // The minimum lies above x when the function decreases there.
    double xl, xh;
    if (df < 0.0) {
        xl = x;
        xh = xmax;
    } else {
        xl = xmin;
        xh = x;
    }
    if (maxNRStep < 1)
        nrerror("Maximum number of iterations exceeded in minimizeNewton");

    for (int i = 1;; i++) {
        double dx, xnew;
        if (ddf > 0.0 && ((x - xh) * ddf - df) * ((x - xl) * ddf - df) < 0.0) {
            dx = df / ddf;
            xnew = x - dx;
            if (xnew == x)
                return xnew;
        } else {
            dx = 0.5 * (xh - xl);
            xnew = xl + dx;
            if (xnew == xl)
                return xnew;
        }
        if (std::fabs(dx) < tolerance || i == maxNRStep)
            return x;
        x = xnew;
        evaluate_derivatives(*this, x, df, ddf);
        d2l = ddf;
        if (ddf > 0.0 && std::fabs(df) < tolerance)
            return x;
        if (df < 0.0)
            xl = x;
        else if (df > 0.0)
            xh = x;
    }
}

double Optimization::minimizeNewtonSafeMode(double xmin, double xguess, double xmax, double tolerance, double &f) {
    double d2l;
    double optx = minimizeNewton(xmin, xguess, xmax, tolerance, d2l, 100);
    f = computeFunction(optx);
    preferBoundsOnTie(xmin, xmax, tolerance, optx, f);
    return optx;
}

namespace {

// The objective as the Newton iteration sees it: derivatives that are not finite are noted,
// and the values handed back instead (a zero slope on a convex curve) end the iteration at
// once, before the next step could use them.
class GuardedNewtonObjective : public Optimization {
public:
    explicit GuardedNewtonObjective(Optimization &objective) : objective_(objective) {}
    double computeFunction(double value) override { return objective_.computeFunction(value); }
    void computeFuncDerv(double value, double &df, double &ddf) override {
        objective_.computeFuncDerv(value, df, ddf);
        if (!std::isfinite(df) || !std::isfinite(ddf)) {
            failed = true;
            df = 0.0;
            ddf = 1.0;
        }
    }
    bool failed = false;

private:
    Optimization &objective_;
};

} // namespace

bool Optimization::tryMinimizeNewton(double xmin, double xguess, double xmax, double tolerance, double &d2l,
                                     int maxNRStep, double &result) {
    GuardedNewtonObjective guarded(*this);
    result = guarded.minimizeNewton(xmin, xguess, xmax, tolerance, d2l, maxNRStep);
    return !guarded.failed;
}

bool Optimization::tryMinimizeNewtonSafeMode(double xmin, double xguess, double xmax, double tolerance, double &f,
                                             double &result) {
    GuardedNewtonObjective guarded(*this);
    double d2l;
    result = guarded.minimizeNewton(xmin, xguess, xmax, tolerance, d2l, 100);
    if (guarded.failed)
        return false;
    f = computeFunction(result);
    preferBoundsOnTie(xmin, xmax, tolerance, result, f);
    return true;
}

// ---------------------------------------------------------------------------------------
// BFGS with a bounded line search
// ---------------------------------------------------------------------------------------

namespace {

const int BFGS_MAX_ITERATIONS = 200;
const double BFGS_CURVATURE_EPS = 3.0e-8;
const double BFGS_STEP_TOLERANCE = 4.0 * BFGS_CURVATURE_EPS;
const double BFGS_MAX_STEP_FACTOR = 100.0;
const double LNSRCH_DECREASE = 1.0e-4;
const double LNSRCH_STEP_TOLERANCE = 1.0e-7;

// Work vector of n + 1 doubles (indices 1..n used).
std::unique_ptr<double[]> bfgs_vector(int n) {
    std::unique_ptr<double[]> v(new (std::nothrow) double[n + 1]);
    if (!v)
        nrerror("allocation failure in vector()");
    return v;
}

// n x n matrix with rows and columns indexed 1..n.
class BfgsMatrix {
public:
    explicit BfgsMatrix(int n) {
        rows_.reset(new (std::nothrow) double *[n + 1]);
        if (!rows_)
            nrerror("allocation failure 1 in matrix()");
        elements_.reset(new (std::nothrow) double[static_cast<size_t>(n) * n + 1]);
        if (!elements_)
            nrerror("allocation failure 2 in matrix()");
        for (int i = 1; i <= n; i++)
            rows_[i] = elements_.get() + static_cast<size_t>(i - 1) * n;
    }
    double &at(int i, int j) { return rows_[i][j]; }

private:
    std::unique_ptr<double *[]> rows_;
    std::unique_ptr<double[]> elements_;
};

} // namespace

void Optimization::lnsrch(int n, double xold[], double fold, double g[], double p[], double x[], double *f,
                          double stpmax, int *check, double lower[], double upper[]) {
    *check = 0;
    // A coordinate at its bound with the direction pointing out of the box cannot move: every
    // trial is clamped back onto the bound. Left in the direction it adds a descent to the
    // slope that no trial realises, so the decrease test fails at every step length and the
    // search ends, as if converged, where the free coordinates still descend. Such
    // coordinates leave the direction; should what remains not descend, the search runs down
    // the gradient of the free coordinates instead.
    auto held = [&](int i, double direction) {
        return (xold[i] <= lower[i] && direction < 0.0) || (xold[i] >= upper[i] && direction > 0.0);
    };
    bool any_held = false;
    for (int i = 1; i <= n; i++)
        if (held(i, p[i])) {
            p[i] = 0.0;
            any_held = true;
        }
    if (any_held) {
        double free_slope = 0.0;
        for (int i = 1; i <= n; i++)
            free_slope += g[i] * p[i];
        if (!(free_slope < 0.0))
            for (int i = 1; i <= n; i++)
                p[i] = held(i, -g[i]) ? 0.0 : -g[i];
    }
    double length = 0.0;
    for (int i = 1; i <= n; i++)
        length += p[i] * p[i];
    length = std::sqrt(length);
    if (length > stpmax) {
        for (int i = 1; i <= n; i++)
            p[i] *= stpmax / length;
    }
    double slope = 0.0;
    for (int i = 1; i <= n; i++)
        slope += g[i] * p[i];
    double test = 0.0;
    for (int i = 1; i <= n; i++)
        test = std::max(test, std::fabs(p[i]) / std::max(std::fabs(xold[i]), 1.0));
    double alamin = LNSRCH_STEP_TOLERANCE / test;
    double alam = 1.0, alam2 = 0.0, f2 = 0.0;
    bool first_failure = true;
    for (;;) {
        for (int i = 1; i <= n; i++)
            x[i] = std::min(upper[i], std::max(lower[i], xold[i] + alam * p[i]));
        *f = targetFunk(x);
        if (alam < alamin) {
            for (int i = 1; i <= n; i++)
                x[i] = xold[i];
            *check = 1;
            return;
        }
        if (*f <= fold + LNSRCH_DECREASE * alam * slope)
            return;
        double tmplam;
        if (first_failure) {
            tmplam = -slope / (2.0 * (*f - fold - slope));
            first_failure = false;
        } else {
            // Cubic through the last two trials.
            double rhs1 = *f - fold - alam * slope;
            double rhs2 = f2 - fold - alam2 * slope;
            double a = (rhs1 / (alam * alam) - rhs2 / (alam2 * alam2)) / (alam - alam2);
            double b = (-alam2 * rhs1 / (alam * alam) + alam * rhs2 / (alam2 * alam2)) / (alam - alam2);
            if (a == 0.0) {
                tmplam = -slope / (2.0 * b);
            } else {
                double disc = b * b - 3.0 * a * slope;
                if (disc < 0.0)
                    tmplam = 0.5 * alam;
                else if (b <= 0.0)
                    tmplam = (-b + std::sqrt(disc)) / (3.0 * a);
                else
                    tmplam = -slope / (b + std::sqrt(disc));
            }
            tmplam = std::min(tmplam, 0.5 * alam);
        }
        alam2 = alam;
        f2 = *f;
        alam = std::max(tmplam, 0.1 * alam);
    }
}

double Optimization::gradientAt(double x[], double dfx[], const double *value) {
    value_at_gradient_point = value;
    double fx = derivativeFunk(x, dfx);
    // an overriding gradient does not take the value
    value_at_gradient_point = nullptr;
    return fx;
}

void Optimization::dfpmin(double p[], int n, double lower[], double upper[], double gtol, int *iter, double *fret,
                          double *hessian, const double *start_value) {
    std::unique_ptr<double[]> dg = bfgs_vector(n), g = bfgs_vector(n), hdg = bfgs_vector(n),
                              pnew = bfgs_vector(n), xi = bfgs_vector(n);
    // the box this run's gradients stay in, the enclosing run's back at the end
    struct BoxScope {
        const double *&lower_ref, *&upper_ref, *saved_lower, *saved_upper;
        BoxScope(const double *&l, const double *&u, const double *nl, const double *nu)
            : lower_ref(l), upper_ref(u), saved_lower(l), saved_upper(u) {
            l = nl;
            u = nu;
        }
        ~BoxScope() {
            lower_ref = saved_lower;
            upper_ref = saved_upper;
        }
    } box(box_lower, box_upper, lower, upper);
    BfgsMatrix hessin(n);

    double fp = gradientAt(p, g.get(), start_value);
    double sum = 0.0;
    for (int i = 1; i <= n; i++) {
        for (int j = 1; j <= n; j++)
            hessin.at(i, j) = hessian ? hessian[(i - 1) * n + (j - 1)] : (i == j ? 1.0 : 0.0);
        xi[i] = -g[i];
        sum += p[i] * p[i];
    }
    double stpmax = BFGS_MAX_STEP_FACTOR * std::max(std::sqrt(sum), static_cast<double>(n));
    // A coordinate at a bound that its descent points beyond.
    auto held = [&](int i) { return (p[i] <= lower[i] && g[i] > 0.0) || (p[i] >= upper[i] && g[i] < 0.0); };
    // whether each coordinate was held at the last gradient
    std::vector<bool> was_held(n + 1, false);
    for (int i = 1; i <= n; i++)
        was_held[i] = held(i);

    for (int its = 1; its <= BFGS_MAX_ITERATIONS; its++) {
        *iter = its;
        int check;
        lnsrch(n, p, fp, g.get(), xi.get(), pnew.get(), fret, stpmax, &check, lower, upper);
        fp = *fret;
        for (int i = 1; i <= n; i++) {
            xi[i] = pnew[i] - p[i];
            p[i] = pnew[i];
        }
        double test = 0.0;
        for (int i = 1; i <= n; i++)
            test = std::max(test, std::fabs(xi[i]) / std::max(std::fabs(p[i]), 1.0));
        if (test < BFGS_STEP_TOLERANCE)
            return;

        for (int i = 1; i <= n; i++)
            dg[i] = g[i];
        // A line search that found its point evaluated the objective there last: the gradient
        // takes that value instead of evaluating the same point again. (A failed one keeps
        // the old point, which the step test above has already ended on.)
        gradientAt(p, g.get(), check == 0 ? fret : nullptr);
        test = 0.0;
        double den = std::max(std::fabs(*fret), 1.0);
        // a coordinate held at its bound by its own descent has reached its minimum there
        for (int i = 1; i <= n; i++)
            if (!held(i))
                test = std::max(test, std::fabs(g[i]) * std::max(std::fabs(p[i]), 1.0) / den);
        if (test < gtol)
            return;

        for (int i = 1; i <= n; i++)
            dg[i] = g[i] - dg[i];
        // a coordinate held at its bound takes no part in the curvature estimate: its gradient
        // changes with the free ones while it stays, which bends their directions until the
        // runs creep along the bound to their iteration limit; one that leaves its bound has
        // no curvature of its own yet, and the estimate starts afresh
        if (curvature_of_free_only) {
            bool released = false;
            for (int i = 1; i <= n; i++) {
                if (held(i))
                    dg[i] = xi[i] = 0.0;
                else if (was_held[i])
                    released = true;
                was_held[i] = held(i);
            }
            if (released)
                for (int i = 1; i <= n; i++)
                    for (int j = 1; j <= n; j++)
                        hessin.at(i, j) = i == j ? 1.0 : 0.0;
        }
        for (int i = 1; i <= n; i++) {
            hdg[i] = 0.0;
            for (int j = 1; j <= n; j++)
                hdg[i] += hessin.at(i, j) * dg[j];
        }
        double fac = 0.0, fae = 0.0, sumdg = 0.0, sumxi = 0.0;
        for (int i = 1; i <= n; i++) {
            fac += dg[i] * xi[i];
            fae += dg[i] * hdg[i];
            sumdg += dg[i] * dg[i];
            sumxi += xi[i] * xi[i];
        }
        if (fac * fac > BFGS_CURVATURE_EPS * sumdg * sumxi) {
            fac = 1.0 / fac;
            double fad = 1.0 / fae;
            for (int i = 1; i <= n; i++)
                dg[i] = fac * xi[i] - fad * hdg[i];
            for (int i = 1; i <= n; i++) {
                for (int j = 1; j <= n; j++)
                    hessin.at(i, j) += fac * xi[i] * xi[j] - fad * hdg[i] * hdg[j] + fae * dg[i] * dg[j];
            }
        }
        // the direction within the free coordinates, from their gradient alone: the held
        // ones' gradient would only tilt it through the curvature estimate
        for (int i = 1; i <= n; i++) {
            xi[i] = 0.0;
            if (held(i))
                continue;
            for (int j = 1; j <= n; j++)
                if (!held(j))
                    xi[i] -= hessin.at(i, j) * g[j];
        }
    }
}

double Optimization::minimizeMultiDimen(double guess[], int ndim, double lower[], double upper[], bool bound_check[],
                                        double gtol, double *hessian) {
    double best = 1e12;
    bool best_kept = false;
    std::vector<double> best_point(ndim + 1);
    double fret = 0.0;
    int runs = 0;
    bool restart;
    do {
        int iter;
        dfpmin(guess, ndim, lower, upper, gtol, &iter, &fret, hessian);
        if (fret < best) {
            best = fret;
            best_kept = true;
            std::copy(guess, guess + ndim + 1, best_point.begin());
        }
        runs++;
        restart = restartParameters(guess, ndim, lower, upper, bound_check, runs);
    } while (restart);

    if (runs == 1)
        return fret;
    // No run below the sentinel: the point and the value of the last run stay together.
    if (!best_kept)
        return fret;
    std::copy(best_point.begin(), best_point.end(), guess);
    return best;
}

double Optimization::minimizeMultiDimenToFlat(double guess[], int ndim, double lower[], double upper[], double gtol,
                                              double ftol, int max_runs) {
    // Forward differences err by about half the curvature times the step: across a steep
    // valley that is as large as the gradient along it, so these runs take both sides.
    // Their runs go down to a tight gradient, where a coordinate held at its bound would bend
    // the directions of the free ones through the curvature estimate.
    struct SetWhileRunning {
        bool &flag, saved;
        explicit SetWhileRunning(bool &f) : flag(f), saved(f) { flag = true; }
        ~SetWhileRunning() { flag = saved; }
    } central(central_differences), free_curvature(curvature_of_free_only);
    std::vector<double> point(guess, guess + ndim + 1);
    double best = targetFunk(point.data());
    for (int run = 0; run < max_runs; run++) {
        int iter;
        double fret = best;
        // best is the value of the point, evaluated there last
        dfpmin(point.data(), ndim, lower, upper, gtol, &iter, &fret, nullptr, &best);
        // a failed last line search reports the value of its rejected trial, not of the
        // point it kept
        fret = targetFunk(point.data());
        if (!(fret < best))
            break;
        const double gain = best - fret;
        best = fret;
        std::copy(point.begin(), point.end(), guess);
        if (gain <= ftol)
            break;
    }
    return best;
}

// ---------------------------------------------------------------------------------------
// L-BFGS-B
// ---------------------------------------------------------------------------------------

double Optimization::L_BFGS_B(int n, double *x, double *l, double *u, double pgtol, int maxit) {
    std::vector<int> nbd(std::max(n, 0), 2); // every variable bounded on both sides
    double fmin;
    int fail, fncount, grcount;
    std::string msg;
    int trace = (verbose_mode >= VB_MAX) ? 1 : 0;
    lbfgsb(n, 10, x, l, u, nbd.data(), &fmin, &fail, 1e7, pgtol, &fncount, &grcount, maxit, msg, trace, 10);
    if (fail == 51 || fail == 52)
        std::cout << msg << std::endl;
    return fmin;
}

void Optimization::lbfgsb(int n, int m, double *x, double *l, double *u, int *nbd, double *Fmin, int *fail,
                          double factr, double pgtol, int *fncount, int *grcount, int maxit, std::string &msg,
                          int trace, int nREPORT) {
    *fail = 0;
    if (n == 0) {
        *fncount = 1;
        *grcount = 0;
        *Fmin = optimFunc(n, u);
        msg = "NOTHING TO DO";
        return;
    }
    if (nREPORT <= 0)
        outError("REPORT must be > 0 (method = \"L-BFGS-B\")");

    int iprint;
    switch (trace) {
    case 2: iprint = 0; break;
    case 3: iprint = nREPORT; break;
    case 4: iprint = 99; break;
    case 5: iprint = 100; break;
    case 6: iprint = 101; break;
    default: iprint = -1; break;
    }

    int size = std::max(n, 0);
    std::vector<double> g(size);
    std::vector<double> wa(std::max(lbfgsb_work_size(size, m), 0L), 0.0);
    std::vector<int> iwa(3 * static_cast<size_t>(size));
    std::string task = "START";
    LbfgsbState state;
    // No function value exists until the first evaluation.
    double f = std::numeric_limits<double>::infinity();
    int iter = 0;
    for (;;) {
        setulb(n, m, x, l, u, nbd, f, g.data(), factr, pgtol, wa.data(), iwa.data(), task, iprint, state);
        if (task.compare(0, 2, "FG") == 0) {
            f = optimGradient(n, x, g.data());
            if (!std::isfinite(f))
                outError("L-BFGS-B needs finite values of 'fn'");
        } else if (task.compare(0, 5, "NEW_X") == 0) {
            iter++;
            if (trace == 1 && iter % nREPORT == 0)
                std::cout << "iter " << iter << " value " << f << std::endl;
            if (iter > maxit) {
                *fail = 1;
                break;
            }
        } else if (task.compare(0, 4, "WARN") == 0) {
            *fail = 51;
            break;
        } else if (task.compare(0, 4, "CONV") == 0) {
            break;
        } else {
            *fail = 52;
            break;
        }
    }
    *Fmin = f;
    *fncount = *grcount = state.nfgv;
    if (trace) {
        std::cout << "final value " << *Fmin << std::endl;
        if (iter < maxit && *fail == 0)
            std::cout << "converged" << std::endl;
        else
            std::cout << "stopped after " << iter << " iterations" << std::endl;
    }
    msg = task;
}

// ---------------------------------------------------------------------------------------
// Multi-dimensional Newton iteration
// ---------------------------------------------------------------------------------------

double Optimization::minimizeNewtonMulti(double *lower, double *x, double *upper, double eps, int n, int nIter) {
    int size = std::max(n, 0);
    std::vector<double> X(size), Xold(size), D(size + 1), H(static_cast<size_t>(size) * size + 1), S(size),
        work(size + 1);
    for (int i = 0; i < n; i++)
        X[i] = std::min(upper[i], std::max(lower[i], x[i]));

    auto finish = [&](double score) {
        std::copy(X.begin(), X.end(), x);
        return score;
    };
    auto converged = [&]() {
        for (int i = 0; i < n; i++)
            if (!(std::fabs(D[i]) < eps))
                return false;
        return true;
    };

    computeFuncDervMulti(X.data(), D.data(), H.data());
    double score = D[size];
    if (n <= 0 || converged())
        return finish(score);
    if (nIter < 1) {
        std::cout << "Maximum number of iterations exceeded in minimizeNewtonMulti" << std::endl;
        return finish(score);
    }

    for (int t = 1; t <= nIter; t++) {
        Xold = X;
        matinv(H.data(), n, n, work.data());
        for (int i = 0; i < n; i++) {
            S[i] = 0.0;
            for (int j = 0; j < n; j++)
                S[i] += H[i * n + j] * D[j];
        }
        // Shorten the step until it stays inside the box (or becomes negligible).
        double lambda = 1.0;
        auto leaves_box = [&]() {
            for (int i = 0; i < n; i++) {
                double xi = X[i] - lambda * S[i];
                if (xi < lower[i] || xi > upper[i])
                    return true;
            }
            return false;
        };
        while (lambda > eps && leaves_box())
            lambda *= 0.5;

        bool moved;
        for (;;) {
            moved = false;
            // A trial stays in the box even when lambda could not bring the whole step
            // inside; a coordinate held at its bound does not count as a move.
            for (int i = 0; i < n; i++) {
                X[i] = Xold[i];
                if (std::fabs(lambda * S[i]) >= eps && t < nIter) {
                    X[i] = std::min(upper[i], std::max(lower[i], Xold[i] - lambda * S[i]));
                    if (X[i] != Xold[i])
                        moved = true;
                }
            }
            double f = targetFunk(X.data() - 1);
            if (f <= score)
                break;
            X = Xold;
            lambda *= 0.5;
            if (!moved)
                return finish(score);
        }
        if (!moved)
            return finish(score);
        computeFuncDervMulti(X.data(), D.data(), H.data());
        score = D[n];
        if (converged())
            return finish(score);
    }
    return finish(score);
}

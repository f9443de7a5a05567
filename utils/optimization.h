// Numerical minimisers. A class whose parameters are fitted derives from Optimization and
// describes its objective through the virtual operations; the base supplies the minimisers
// that drive them. Every minimiser minimises: an objective that is a log-likelihood to be
// maximised is returned negated, with negated derivatives.
#ifndef MORVANE_UTILS_OPTIMIZATION_H
#define MORVANE_UTILS_OPTIMIZATION_H

#include <string>

// Reports a numerical breakdown ("NUMERICAL ERROR: " and the message on the error stream)
// and aborts the process.
[[noreturn]] void nrerror(const char *error_text);

// Array conventions: targetFunk, derivativeFunk, restartParameters and the BFGS routines use
// arrays indexed 1..n (element 0 unused); optimFunc, optimGradient, computeFuncDervMulti,
// L-BFGS-B and the multi-dimensional Newton iteration index from 0.
class Optimization {
public:
    Optimization() {}
    virtual ~Optimization() = default;

    // ---- objective ------------------------------------------------------------------

    // One-dimensional objective for Brent's method. Default: the value itself.
    virtual double computeFunction(double value) { return value; }

    // First and second derivative for the one-dimensional Newton iteration.
    // Default: the derivatives of value^2.
    virtual void computeFuncDerv(double value, double &df, double &ddf);

    // Gradient (df[0..n-1], with the function value in df[n]) and row-major n x n Hessian
    // for the multi-dimensional Newton iteration. Every class minimised that way overrides it.
    virtual void computeFuncDervMulti(double *value, double *df, double *ddf);

    // Number of free parameters of the multi-dimensional objective.
    virtual int getNDim() { return 0; }

    // Multi-dimensional objective at x[1..n].
    virtual double targetFunk(double x[]) { return 0.0; }

    // Objective at x[1..n] with its gradient in dfx[1..n]. Default: forward differences of
    // targetFunk (n + 1 evaluations, the last one at a displaced point), or central ones
    // while central_differences is set.
    virtual double derivativeFunk(double x[], double dfx[]);

    // Called after each BFGS run (iteration = number of runs so far); returns true after
    // moving guess[1..ndim] to a new start point. Default: restart at most three times,
    // when a flagged parameter ended within 1e-4 of one of its bounds.
    virtual bool restartParameters(double guess[], int ndim, double lower[], double upper[], bool bound_check[],
                                   int iteration);

    // The objective and its gradient on 0-based arrays, for L-BFGS-B.
    virtual double optimFunc(int nvar, double *vars) { return targetFunk(vars - 1); }
    virtual double optimGradient(int nvar, double *vars, double *gradient) {
        return derivativeFunk(vars - 1, gradient - 1);
    }

    // ---- one-dimensional minimisers -------------------------------------------------

    // Brent's method after bracketing around xguess. fx receives the minimum value, ferror
    // the second-derivative estimate of the final parabola.
    double minimizeOneDimen(double xmin, double xguess, double xmax, double tolerance, double *fx, double *ferror);

    // Brent's method on the bracket ax, bx, cx whose function values are already known.
    double brent_opt(double ax, double bx, double cx, double tol, double *foptx, double *f2optx, double fax,
                     double fbx, double fcx);

    // minimizeOneDimen, then a bound wins when its value is within tolerance of the minimum.
    double minimizeOneDimenSafeMode(double xmin, double xguess, double xmax, double tolerance, double *f);

    // Safeguarded Newton-Raphson on the derivative, at most maxNRStep derivative evaluations.
    // d2l receives the second derivative at the last evaluated point.
    double minimizeNewton(double xmin, double xguess, double xmax, double tolerance, double &d2l,
                          int maxNRStep = 100);

    // minimizeNewton, then the bounds are tried as in minimizeOneDimenSafeMode; f receives
    // the function value at the returned point.
    double minimizeNewtonSafeMode(double xmin, double xguess, double xmax, double tolerance, double &f);

    // minimizeNewton and minimizeNewtonSafeMode for objectives whose derivatives can fail to
    // be finite (a likelihood that underflowed, a probability of zero): such a point is a
    // failed Newton step, never a converged zero gradient. They return false when it happened;
    // `result` is then no optimum (the objective was left at the failed point), and the caller
    // refits by another method or keeps the value it had.
    bool tryMinimizeNewton(double xmin, double xguess, double xmax, double tolerance, double &d2l, int maxNRStep,
                           double &result);
    bool tryMinimizeNewtonSafeMode(double xmin, double xguess, double xmax, double tolerance, double &f,
                                   double &result);

    // ---- multi-dimensional minimisers -----------------------------------------------

    // BFGS within the box [lower, upper], restarted while restartParameters asks for it.
    // hessian (optional, n x n row-major) is the initial inverse-Hessian approximation.
    // Returns the minimum value; guess[1..ndim] receives the best point.
    double minimizeMultiDimen(double guess[], int ndim, double lower[], double upper[], bool bound_check[],
                              double gtol, double *hessian = nullptr);

    // BFGS runs within the box, each from the point the previous one reached with a fresh
    // curvature estimate, until a run lowers the value by no more than ftol (at most max_runs
    // runs). A single run stops on its relative-gradient or step rule, which on a long flat
    // valley can leave the value well above the minimum. Returns the lowest value found;
    // guess[1..ndim] receives its point (the objective's own state is left at the last
    // evaluation: the caller installs the point).
    double minimizeMultiDimenToFlat(double guess[], int ndim, double lower[], double upper[], double gtol,
                                    double ftol, int max_runs = 20);

    // One BFGS run from p[1..n]. start_value, when given, is the objective's value at p from
    // an evaluation of p that the caller has just made (the last one), so that the first
    // gradient does not evaluate p again.
    void dfpmin(double p[], int n, double lower[], double upper[], double gtol, int *iter, double *fret,
                double *hessian, const double *start_value = nullptr);

    // Backtracking line search from xold along p, every trial clamped into the box.
    void lnsrch(int n, double xold[], double fold, double g[], double p[], double x[], double *f, double stpmax,
                int *check, double lower[], double upper[]);

    // L-BFGS-B over x[0..n-1] within [l, u]; returns the minimum value.
    double L_BFGS_B(int n, double *x, double *l, double *u, double pgtol, int maxit);

    // The driver loop around the L-BFGS-B core. nbd gives each variable's bound code (0 none,
    // 1 lower, 2 both, 3 upper). fail: 0 converged, 1 iteration limit, 51 warning, 52 error.
    void lbfgsb(int n, int m, double *x, double *l, double *u, int *nbd, double *Fmin, int *fail, double factr,
                double pgtol, int *fncount, int *grcount, int maxit, std::string &msg, int trace, int nREPORT);

    // Newton iteration with the analytic gradient and Hessian of computeFuncDervMulti over
    // x[0..n-1] within [lower, upper]; returns the value of the last evaluation.
    double minimizeNewtonMulti(double *lower, double *x, double *upper, double eps, int n, int nIter = 100);

protected:
    // The default gradient takes central differences (2n evaluations) instead of forward
    // ones while set; minimizeMultiDimenToFlat sets it for its runs.
    bool central_differences = false;
    // Set by an objective that bends where a coordinate meets its bound, so that a step
    // beyond the bound tells nothing of the slope within: the default gradient then keeps
    // its points inside the box of the BFGS run under way (a coordinate on its upper bound
    // is differenced from below).
    bool differences_within_box = false;
    // While set, a coordinate held at its bound takes no part in the BFGS curvature estimate;
    // minimizeMultiDimenToFlat sets it for its runs.
    bool curvature_of_free_only = false;

private:
    // derivativeFunk at x with, when value is given, the objective's value at x from the
    // evaluation of x made last (the default gradient then does not repeat it).
    double gradientAt(double x[], double dfx[], const double *value);
    // The value handed from gradientAt to the default gradient, for that one call. Only a
    // repeat of the evaluation made last is replaced: an objective may keep state from one
    // evaluation to the next (the Gamma rates keep the sum they had), so an older value of
    // the same point need not be the value a new evaluation gives there.
    const double *value_at_gradient_point = nullptr;
    // The box of the BFGS run under way, for differences_within_box (1-based arrays).
    const double *box_lower = nullptr, *box_upper = nullptr;

    // After an interior search: a bound replaces optx when its value is within tolerance of f.
    void preferBoundsOnTie(double xmin, double xmax, double tolerance, double &optx, double &f);
};

#endif

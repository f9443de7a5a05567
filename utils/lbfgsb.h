// Core of the limited-memory quasi-Newton method for bound-constrained minimisation
// (L-BFGS-B: generalized Cauchy point, subspace minimisation over the free variables, a
// More-Thuente line search, compact limited-memory matrices with Cholesky factorizations).
//
// The core communicates by task texts: the caller starts with task "START" and calls setulb
// again after acting on the returned task:
//   "FG..."   evaluate f and g at x, then call again;
//   "NEW_X"   x is a new iterate (f and g belong to it); call again to continue;
//   "CONV..." converged; "WARN..." the line search failed; "ERROR..." invalid input.
#ifndef MORVANE_UTILS_LBFGSB_H
#define MORVANE_UTILS_LBFGSB_H

#include <string>

// Everything the core keeps between two calls of one minimisation.
struct LbfgsbState {
    // problem shape
    bool projected = false; // the start point had to be moved into the box
    bool constrained = false;
    bool boxed = false;
    double epsmch = 0.0;
    double tol = 0.0; // factr * epsmch
    // limited-memory matrices
    int col = 0;    // number of stored correction pairs
    int head = 0;   // column of the oldest pair
    int itail = 0;  // column of the newest pair
    int iupdat = 0; // number of updates done since the last restart
    double theta = 1.0;
    bool updated = false;
    // iteration bookkeeping
    int iter = 0;
    int nfgv = 0; // function evaluations
    int nfree = 0;
    int nint = 0;   // segments explored by the last Cauchy search
    int nskip = 0;  // skipped updates
    int nintol = 0; // segments explored by all Cauchy searches
    int iword = 0;  // 1 when the subspace step was cut back at a bound
    double sbgnrm = 0.0;
    double fold = 0.0;
    // line search
    int info = 0;
    int ifun = 0;
    int iback = 0;
    double stp = 0.0;
    double stpmx = 0.0;
    double gd = 0.0;
    double gdold = 0.0;
    double dnorm = 0.0;
    double dtd = 0.0;
    std::string csave; // task of the step-length search
    // step-length search (More-Thuente)
    bool brackt = false;
    int stage = 1;
    double ginit = 0.0, gtest = 0.0, gx = 0.0, gy = 0.0, finit = 0.0, fx = 0.0, fy = 0.0;
    double stx = 0.0, sty = 0.0, stmin = 0.0, stmax = 0.0, width = 0.0, width1 = 0.0;
};

// Size of the double work space for n variables and m correction pairs: 2mn + 4n + 11m^2 + 8m.
// The int work space holds 3n ints.
long lbfgsb_work_size(int n, int m);

// One step of the core. nbd[i]: 0 unbounded, 1 lower bound only, 2 both, 3 upper bound only.
// wa and iwa are the work spaces (their contents must be kept between calls); state likewise.
// iprint is the print level of the caller's trace setting; the core itself prints nothing.
void setulb(int n, int m, double *x, const double *l, const double *u, const int *nbd, double &f, double *g,
            double factr, double pgtol, double *wa, int *iwa, std::string &task, int iprint, LbfgsbState &state);

// The step-length search of the line search, by reverse communication: call with task
// "START" and f, g (the derivative along the direction) at step 0 and the first trial stp;
// while it returns task "FG", evaluate f and g at stp and call again. It ends with a task
// starting "CONV" (sufficient decrease with ftol and curvature with gtol), "WARN" or
// "ERROR"; stp is then the step reached.
void step_length_search(double f, double g, double &stp, double ftol, double gtol, double xtol, double stpmin,
                        double stpmax, std::string &task, LbfgsbState &st);

#endif

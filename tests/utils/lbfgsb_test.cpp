/*
 * Tests a bound-constrained quasi-Newton minimiser from its step-length search and its core,
 * setulb, up to the lbfgsb wrapper and the L_BFGS_B entry. The core hands control back through a
 * task string: on a task starting with FG the caller evaluates f and g at x and calls again, and
 * NEW_X announces an accepted iterate. The arrays, the task and the state must therefore survive
 * unchanged between calls. Some tests drive this loop themselves to look at single steps, and one
 * of them predicts the trial points with a dense model built from the recorded iterates. The
 * others run whole minimisations and check the result, the messages, the evaluation counts and the
 * printed output.
 */
#include "utils/lbfgsb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/utils/test_objective.h"
#include "utils/optimization.h"
#include "utils/tools.h"

namespace {

// x^2 + xy + y^2 + x - 4y (unconstrained minimum at (-2, 3)).
double coupled(const double *x) { return x[0] * x[0] + x[0] * x[1] + x[1] * x[1] + x[0] - 4.0 * x[1]; }
// Both components vanish at (-2, 3): -4 + 3 + 1 = 0 and -2 + 6 - 4 = 0.
void coupled_gradient(const double *x, double *g) {
    g[0] = 2.0 * x[0] + x[1] + 1.0;
    g[1] = x[0] + 2.0 * x[1] - 4.0;
}

struct LbfgsbRun {
    double fmin = 0.0;
    // The codes start at -1, so a value that was never written cannot pass for success or for a
    // count of zero.
    int fail = -1, fncount = 0, grcount = 0;
    std::string msg, out;
};

// x is updated in place and holds the result. The bounds and their codes come by value, so callers
// can pass literals although lbfgsb takes plain pointers. The codes in nbd are 0 for unbounded, 1
// for a lower bound, 2 for both and 3 for an upper bound.
LbfgsbRun run_lbfgsb(TestObjective &f, std::vector<double> &x, std::vector<double> l, std::vector<double> u,
               std::vector<int> nbd, int maxit = 200, int trace = 0, int report = 10, double pgtol = 0.0) {
    LbfgsbRun r;
    testing::internal::CaptureStdout();
    f.lbfgsb(static_cast<int>(x.size()), 10, x.data(), l.data(), u.data(), nbd.data(), &r.fmin, &r.fail, 1e7, pgtol,
             &r.fncount, &r.grcount, maxit, r.msg, trace, report);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// ---------------------------------------------------------------------------------------
// A dense reference for the first steps: the generalized Cauchy point along the
// projected gradient path of the quadratic model g'(z-x) + (z-x)'B(z-x)/2, then the exact
// minimiser over the variables left free, cut back at the first bound it crosses.
// ---------------------------------------------------------------------------------------

using Matrix = std::vector<double>; // row-major n x n

// Gaussian elimination with row exchanges. Both arguments are copies because they are overwritten,
// and the matrix must be non-singular. For [[0, 1], [2, 0]] and (3, 4) the exchange moves the 2
// onto the diagonal, and the result is (2, 3).
std::vector<double> solve_dense(Matrix a, std::vector<double> b) {
    const int n = static_cast<int>(b.size());
    for (int c = 0; c < n; c++) {
        // Taking the largest entry left in the column avoids dividing by a zero or tiny diagonal
        // entry. The right-hand side must follow every row exchange.
        int p = c;
        for (int r = c + 1; r < n; r++)
            if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c]))
                p = r;
        for (int k = 0; k < n; k++)
            std::swap(a[c * n + k], a[p * n + k]);
        std::swap(b[c], b[p]);
        for (int r = c + 1; r < n; r++) {
            double t = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; k++)
                a[r * n + k] -= t * a[c * n + k];
            b[r] -= t * b[c];
        }
    }
    // Back substitution runs from the last row up, since each row needs the unknowns after it.
    for (int r = n - 1; r >= 0; r--) {
        for (int k = r + 1; k < n; k++)
            b[r] -= a[r * n + k] * b[k];
        b[r] /= a[r * n + r];
    }
    return b;
}

struct ReferenceStep {
    // Without a subspace step, trial is the same point as cauchy.
    std::vector<double> cauchy, trial;
    int at_bound = 0; // variables whose breakpoint the Cauchy search passed
};

// x must lie within the bounds. The function takes no nbd codes, so a missing bound has to be
// passed as an infinite one. Without subspace the Cauchy point itself is the trial point.
ReferenceStep reference_step(const std::vector<double> &x, const std::vector<double> &g, const Matrix &B,
                             const std::vector<double> &l, const std::vector<double> &u, bool subspace) {
    const int n = static_cast<int>(x.size());
    // Gradient of the quadratic model at z, g + B(z - x). It equals g at z = x.
    auto model_gradient = [&](const std::vector<double> &z, int i) {
        double v = g[i];
        for (int k = 0; k < n; k++)
            v += B[i * n + k] * (z[k] - x[k]);
        return v;
    };
    // Breakpoints of the projected path x - t g; a variable on a bound with a zero gradient
    // is held there.
    std::vector<double> tbreak(n, std::numeric_limits<double>::infinity());
    // The breakpoint is the t at which a variable meets the bound it moves towards: x = 2, l = 0
    // and g = 4 give 0.5. An infinite bound gives an infinite breakpoint, and a variable already
    // on the bound it is pushed against gets 0 and never moves. An interior variable with a zero
    // gradient keeps infinity and later counts as free.
    for (int i = 0; i < n; i++) {
        if (g[i] < 0)
            tbreak[i] = (u[i] - x[i]) / -g[i];
        else if (g[i] > 0)
            tbreak[i] = (x[i] - l[i]) / g[i];
        else if (x[i] == l[i] || x[i] == u[i])
            tbreak[i] = 0.0;
    }
    std::vector<double> z = x;
    double t = 0.0;
    // Each pass handles one straight piece of the path, up to the next breakpoint. With the single
    // variable above and B = 1, the slope is -16 and the curvature 16, so the minimiser would be
    // at t = 1. The breakpoint 0.5 comes first, the variable goes to its bound 0, and the next
    // pass finds no direction left.
    for (;;) {
        std::vector<double> d(n, 0.0);
        double next = std::numeric_limits<double>::infinity();
        for (int i = 0; i < n; i++) {
            // The strict comparison drops variables whose breakpoint is already reached; they stay
            // where they are from here on.
            if (tbreak[i] > t) {
                d[i] = -g[i];
                next = std::min(next, tbreak[i]);
            }
        }
        // f1 is the slope of the model along d at the current point and f2 its curvature.
        double f1 = 0.0, f2 = 0.0;
        for (int i = 0; i < n; i++) {
            f1 += model_gradient(z, i) * d[i];
            for (int k = 0; k < n; k++)
                f2 += d[i] * B[i * n + k] * d[k];
        }
        // A slope that is not negative means the model stops falling at this point. The second
        // test also covers an empty direction, for which the division below would be 0 / 0.
        if (f1 >= 0.0 || f2 == 0.0)
            break;
        double dt = -f1 / f2;
        // The minimiser of this piece lies before the next breakpoint, so it is the Cauchy point.
        if (t + dt < next) {
            for (int i = 0; i < n; i++)
                z[i] += dt * d[i];
            break;
        }
        // Variables that reach their breakpoint are given the bound itself, not a sum that may
        // round beside it; the caller compares them with the bounds by ==.
        for (int i = 0; i < n; i++)
            z[i] = (tbreak[i] <= next) ? (g[i] < 0 ? u[i] : (g[i] > 0 ? l[i] : z[i])) : z[i] + (next - t) * d[i];
        t = next;
        if (std::isinf(next))
            break;
    }
    ReferenceStep step;
    step.cauchy = z;
    // Free: every variable whose breakpoint the search has not passed (one that leaves its
    // bound by a tiny amount is free although it still rounds to the bound).
    std::vector<int> free;
    for (int i = 0; i < n; i++) {
        if (tbreak[i] <= t)
            step.at_bound++;
        else
            free.push_back(i);
    }
    step.trial = z;
    if (!subspace || free.empty())
        return step;
    const int nf = static_cast<int>(free.size());
    // The Newton system for the free variables alone. The others stay fixed, and their shift from
    // x enters through the model gradient at the Cauchy point on the right-hand side.
    Matrix bff(nf * nf);
    std::vector<double> rhs(nf);
    for (int a = 0; a < nf; a++) {
        rhs[a] = -model_gradient(z, free[a]);
        for (int b = 0; b < nf; b++)
            bff[a * nf + b] = B[free[a] * n + free[b]];
    }
    std::vector<double> dsub = solve_dense(bff, rhs);
    // The whole step is shortened by one factor, so its direction is kept. For z = 1, a step of 4
    // and an upper bound of 3, the factor becomes 2 / 4 = 0.5. Each variable is tested with the
    // factor found so far, and only a strictly smaller limit replaces it, so on a tie the earlier
    // variable remains the blocking one.
    double alpha = 1.0;
    int first = -1;
    for (int a = 0; a < nf; a++) {
        int i = free[a];
        double limit = alpha;
        if (dsub[a] < 0 && z[i] + dsub[a] * alpha < l[i])
            limit = (l[i] - z[i]) / dsub[a];
        else if (dsub[a] > 0 && z[i] + dsub[a] * alpha > u[i])
            limit = (u[i] - z[i]) / dsub[a];
        if (limit < alpha) {
            alpha = limit;
            first = a;
        }
    }
    // The blocking variable is put exactly on its bound, for the same == comparison; the others
    // move by the shortened step.
    for (int a = 0; a < nf; a++)
        step.trial[free[a]] = (a == first) ? (dsub[a] > 0 ? u[free[a]] : l[free[a]]) : z[free[a]] + alpha * dsub[a];
    return step;
}

// 0.5 x'Ax - b'x with A = [[4,1,0],[1,3,1],[0,1,2]], b = (1,2,3).
const double QA[9] = {4, 1, 0, 1, 3, 1, 0, 1, 2};
const double QB[3] = {1, 2, 3};
// Without bounds the minimum is where Ax = b, at (2/9, 1/9, 13/9).
double quadratic3(const double *x) {
    double f = 0.0;
    for (int i = 0; i < 3; i++) {
        for (int k = 0; k < 3; k++)
            f += 0.5 * x[i] * QA[i * 3 + k] * x[k];
        f -= QB[i] * x[i];
    }
    return f;
}
// The gradient is Ax - b; the factor 0.5 disappears because A is symmetric.
void quadratic3_gradient(const double *x, double *g) {
    for (int i = 0; i < 3; i++) {
        g[i] = -QB[i];
        for (int k = 0; k < 3; k++)
            g[i] += QA[i * 3 + k] * x[k];
    }
}

// Runs the core by hand, records its iterates, then recomputes for every iteration the full matrix
// B and the first point the line search should try. The core is given only its limited memory, so
// agreement shows that its steps are those of the explicit matrix.
TEST(LbfgsbTest, StepsMatchTheDenseModel) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        std::vector<double> l, u;
        std::vector<int> nbd;
        std::vector<double> start;
        // Which path the second iteration must take; both are checked at the end, so a case cannot
        // quietly stop covering its path.
        bool bound_at_second_cauchy, second_step_cut_back;
    };
    const Case cases[] = {
        {"unbounded", {-inf, -inf, -inf}, {inf, inf, inf}, {0, 0, 0}, {2, -1, 1}, false, false},
        {"boxed, bound at the Cauchy point", {1.6, -0.4, 0.7}, {1.7, 1.7, 3.4}, {2, 2, 2}, {1.6, 0.65, 3.4}, true,
         false},
        {"boxed, subspace step cut back", {-1.1, 0.1, -1.6}, {-0.3, 2.3, -0.1}, {2, 2, 2}, {-1.1, 1.2, -1.6}, true,
         true},
        {"boxed, bound held while pairs accumulate", {-0.3, 0.7, 0.2}, {0.1, 3.4, 1.0}, {2, 2, 2}, {-0.3, 2.05, 1.0},
         true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A memory of three pairs, so that the oldest pairs are dropped in later iterations.
        const int n = 3, m = 3;
        std::vector<double> x = c.start, g(n), wa(lbfgsb_work_size(n, m));
        std::vector<int> iwa(3 * n);
        // Iterates with their gradients (the start point first), and the first trial point
        // of every iteration.
        std::vector<std::vector<double>> iterates, gradients, first_trials;
        std::string task = "START";
        LbfgsbState state;
        double f = 0.0;
        bool new_iteration = false;
        // The call limit ends a run that does not converge, and the check of the task after the
        // loop then fails.
        for (int calls = 0; calls < 200; calls++) {
            setulb(n, m, x.data(), c.l.data(), c.u.data(), c.nbd.data(), f, g.data(), 1e7, 0.0, wa.data(),
                   iwa.data(), task, -1, state);
            if (task.compare(0, 2, "FG") == 0) {
                // Only the first evaluation after an accepted iterate is kept. Later ones in the
                // same line search depend on its interpolation, which the dense model does not
                // describe.
                if (new_iteration)
                    first_trials.push_back(x);
                new_iteration = false;
                f = quadratic3(x.data());
                quadratic3_gradient(x.data(), g.data());
                // This evaluation belongs to the start point and is no trial, so the point is
                // stored as iterate 0.
                if (task == "FG_START") {
                    iterates.push_back(x);
                    gradients.push_back(g);
                    new_iteration = true;
                }
            } else if (task == "NEW_X") {
                // At NEW_X, x and g both belong to the accepted point, so points and gradients
                // stay paired by index.
                iterates.push_back(x);
                gradients.push_back(g);
                new_iteration = true;
            } else {
                break;
            }
        }
        EXPECT_THAT(task, testing::StartsWith("CONVERGENCE"));
        // At least three iterations, so that two pairs take part in the last one; the
        // unbounded case runs long enough to drop pairs.
        ASSERT_GE(first_trials.size(), c.nbd[0] == 0 ? static_cast<size_t>(m + 2) : 3u);

        bool bound_at_second_cauchy = false, second_step_cut_back = false;
        for (size_t k = 0; k < first_trials.size(); k++) {
            SCOPED_TRACE("iteration " + std::to_string(k + 1));
            // B: the BFGS updates with the last m pairs applied to theta*I, theta from the
            // newest pair (B = I in the first iteration).
            Matrix B(n * n, 0.0);
            double theta = 1.0;
            if (k > 0) {
                // theta = y'y / s'y for the newest pair. The quotient needs s'y above zero, which
                // holds for a nonzero step because the matrix of the quadratic is positive
                // definite.
                double yy = 0, sy = 0;
                for (int i = 0; i < n; i++) {
                    double si = iterates[k][i] - iterates[k - 1][i], yi = gradients[k][i] - gradients[k - 1][i];
                    yy += yi * yi;
                    sy += si * yi;
                }
                theta = yy / sy;
            }
            for (int i = 0; i < n; i++)
                B[i * n + i] = theta;
            // The pairs are applied from oldest to newest. With m = 3 and k = 5 these are the
            // pairs 2, 3 and 4, and the older ones are dropped.
            for (size_t j = (k > m ? k - m : 0); j < k; j++) {
                std::vector<double> s(n), y(n), bs(n, 0.0);
                double sy = 0, sbs = 0;
                for (int i = 0; i < n; i++) {
                    s[i] = iterates[j + 1][i] - iterates[j][i];
                    y[i] = gradients[j + 1][i] - gradients[j][i];
                    sy += s[i] * y[i];
                }
                // The product Bs has to be complete before B is changed, since every entry of the
                // update uses the old matrix.
                for (int i = 0; i < n; i++)
                    for (int q = 0; q < n; q++)
                        bs[i] += B[i * n + q] * s[q];
                for (int i = 0; i < n; i++)
                    sbs += s[i] * bs[i];
                for (int i = 0; i < n; i++)
                    for (int q = 0; q < n; q++)
                        B[i * n + q] += -bs[i] * bs[q] / sbs + y[i] * y[q] / sy;
            }
            // The first iteration has no pairs yet, so its trial is the Cauchy point without a
            // subspace step.
            ReferenceStep step = reference_step(iterates[k], gradients[k], B, c.l, c.u, k > 0);
            std::vector<double> expected = step.trial;
            if (k == 0 && c.nbd[0] == 0) {
                // Without bounds the first step has unit length.
                double norm = 0.0;
                for (int i = 0; i < n; i++)
                    norm += (expected[i] - iterates[0][i]) * (expected[i] - iterates[0][i]);
                // Only the direction is kept here. With bounds, the first trial is the model's
                // point itself, unscaled.
                for (int i = 0; i < n; i++)
                    expected[i] = iterates[0][i] + (expected[i] - iterates[0][i]) / std::sqrt(norm);
            }
            for (int i = 0; i < n; i++)
                EXPECT_NEAR(first_trials[k][i], expected[i], 1e-10) << i;
            if (k == 1) {
                bound_at_second_cauchy = step.at_bound > 0;
                // A variable that is on a bound in the trial point but not in the Cauchy point was
                // stopped there by the subspace step.
                for (int i = 0; i < n; i++) {
                    bool on_bound = step.trial[i] == c.l[i] || step.trial[i] == c.u[i];
                    bool was_on_bound = step.cauchy[i] == c.l[i] || step.cauchy[i] == c.u[i];
                    second_step_cut_back = second_step_cut_back || (on_bound && !was_on_bound);
                }
            }
        }
        // The cases cover what they claim: a variable stopped at a bound by the second
        // Cauchy search, and a second subspace step that meets a bound.
        EXPECT_EQ(bound_at_second_cauchy, c.bound_at_second_cauchy);
        EXPECT_EQ(second_step_cut_back, c.second_step_cut_back);
    }
}

// Code 0 must make the solver ignore the bounds that are passed all the same. As the minimum, with
// every coordinate 1, lies inside the box, both codes have to reach the same point.
TEST(LbfgsbTest, RosenbrockBoxedAndUnbounded) {
    for (int n : {2, 10}) {
        for (int code : {2, 0}) {
            TestObjective f(
                n, [n](const double *x) { return rosenbrock(x, n); },
                [n](const double *x, double *g) { rosenbrock_gradient(x, g, n); });
            std::vector<double> x(n);
            for (int i = 0; i < n; i++)
                x[i] = (i % 2 == 0) ? -1.2 : 1.0;
            LbfgsbRun r = run_lbfgsb(f, x, std::vector<double>(n, -5.0), std::vector<double>(n, 5.0),
                               std::vector<int>(n, code));
            SCOPED_TRACE("n=" + std::to_string(n) + " nbd=" + std::to_string(code));
            EXPECT_EQ(r.fail, 0);
            EXPECT_THAT(r.msg, testing::StartsWith("CONVERGENCE: "));
            for (int i = 0; i < n; i++)
                EXPECT_NEAR(x[i], 1.0, 1e-4) << i;
            EXPECT_LT(r.fmin, 1e-9);
            // Exact equality: the value returned must belong to the returned x and not to some
            // other trial point.
            EXPECT_EQ(r.fmin, rosenbrock(x.data(), n));
            // The reported counts are the evaluations actually made.
            EXPECT_EQ(r.fncount, f.gradient_calls);
            // Function and gradient are requested together, so both counts are the same.
            EXPECT_EQ(r.grcount, f.gradient_calls);
            EXPECT_EQ(r.out, "");
        }
    }
}

// In the one-sided case the lower 0 for y is no bound, as its code is 3, so the start at y = -6 is
// allowed. The start outside the box must be moved into it before the first evaluation.
TEST(LbfgsbTest, MinimaOnBounds) {
    struct Case {
        const char *name;
        std::vector<double> l, u;
        std::vector<int> nbd;
        std::vector<double> start, xmin;
        double fmin;
    };
    // KKT points of the coupled quadratic: at (0, 2) the gradient is (3, 0) with x on its
    // lower bound; at (0, 1) it is (2, -2) with x on its lower and y on its upper bound.
    const Case cases[] = {
        {"both bounded", {0, 0}, {10, 10}, {2, 2}, {5, 5}, {0, 2}, -4.0},
        {"one-sided bounds", {0, 0}, {0, 1}, {1, 3}, {4, -6}, {0, 1}, -3.0},
        {"start outside the box", {0, 0}, {10, 10}, {2, 2}, {-3, 20}, {0, 2}, -4.0},
    };
    for (const Case &c : cases) {
        TestObjective f(2, coupled, coupled_gradient);
        std::vector<double> x = c.start;
        LbfgsbRun r = run_lbfgsb(f, x, c.l, c.u, c.nbd, 200, 0, 10, 1e-12);
        EXPECT_EQ(r.fail, 0) << c.name << " " << r.msg;
        EXPECT_NEAR(x[0], c.xmin[0], 1e-8) << c.name;
        EXPECT_NEAR(x[1], c.xmin[1], 1e-8) << c.name;
        EXPECT_NEAR(r.fmin, c.fmin, 1e-8 * std::fabs(c.fmin)) << c.name;
        // Looks at every point the objective was asked for, not just the result: trial points,
        // too, must respect the bounds.
        for (const auto &p : f.points) {
            EXPECT_GE(p[0], 0.0) << c.name;
            // Codes 2 and 3 are the ones with an upper bound.
            if (c.nbd[1] >= 2) {
                EXPECT_LE(p[1], c.u[1]) << c.name;
            }
        }
    }

    // A separable quadratic whose minimum lies on bounds in two of three coordinates.
    const double centre[3] = {-1.0, 0.5, 3.0};
    // Each coordinate can be minimised alone by clipping its centre to [0, 2], which gives (0,
    // 0.5, 2) and the value 1 + 0 + 1 = 2.
    TestObjective f(
        3,
        [&](const double *x) {
            double s = 0.0;
            for (int i = 0; i < 3; i++)
                s += (x[i] - centre[i]) * (x[i] - centre[i]);
            return s;
        },
        [&](const double *x, double *g) {
            for (int i = 0; i < 3; i++)
                g[i] = 2.0 * (x[i] - centre[i]);
        });
    std::vector<double> x = {1.0, 1.0, 1.0}, l(3, 0.0), u(3, 2.0);
    double value = f.L_BFGS_B(3, x.data(), l.data(), u.data(), 1e-10, 100);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_NEAR(x[1], 0.5, 1e-10);
    EXPECT_EQ(x[2], 2.0);
    EXPECT_NEAR(value, 2.0, 1e-10);
}

TEST(LbfgsbTest, NumericalGradientThroughTheDefaults) {
    // Only targetFunk is given: optimGradient falls back to forward differences.
    class Plain : public Optimization {
    public:
        int getNDim() override { return 2; }
        // targetFunk receives an array whose first variable is at index 1, while coupled counts
        // from 0.
        double targetFunk(double x[]) override { return coupled(x + 1); }
    } plain;
    std::vector<double> x = {5.0, 5.0}, l = {0.0, 0.0}, u = {10.0, 10.0};
    double value = plain.L_BFGS_B(2, x.data(), l.data(), u.data(), 1e-8, 100);
    // Exact although the gradient is approximate: at (0, 2) its first component is 3, so a small
    // error cannot lift x off the bound. The free coordinate only gets a loose tolerance.
    EXPECT_EQ(x[0], 0.0);
    EXPECT_NEAR(x[1], 2.0, 1e-3);
    EXPECT_NEAR(value, -4.0, 1e-6);
}

TEST(LbfgsbTest, AcceptedStepsSatisfyTheWolfeConditions) {
    // Unbounded Rosenbrock: every accepted step s from x with gradient g satisfies
    // f(x+s) <= f(x) + 1e-3 g's and |g(x+s)'s| <= 0.9 |g's|.
    const int n = 2, m = 10;
    // The bounds are all zero and would hold x at the origin if the codes in nbd were not 0.
    std::vector<double> x = {-1.2, 1.0}, g(n), l(n, 0.0), u(n, 0.0), wa(lbfgsb_work_size(n, m));
    std::vector<int> nbd(n, 0), iwa(3 * n);
    std::string task = "START";
    LbfgsbState state;
    double f = 0.0;
    std::vector<double> xk, gk;
    double fk = 0.0;
    int accepted = 0;
    for (int calls = 0; calls < 2000; calls++) {
        setulb(n, m, x.data(), l.data(), u.data(), nbd.data(), f, g.data(), 1e7, 0.0, wa.data(), iwa.data(), task,
               -1, state);
        if (task.compare(0, 2, "FG") == 0) {
            f = rosenbrock(x.data(), n);
            rosenbrock_gradient(x.data(), g.data(), n);
            if (task == "FG_START") {
                // The start point is the first reference; afterwards each accepted iterate
                // replaces it, so every check covers exactly one step.
                xk = x;
                gk = g;
                fk = f;
            }
        } else if (task == "NEW_X") {
            // Slopes along the step s at its start and at its end. Both contain the length of s,
            // so the factors 1e-3 and 0.9 apply without dividing by it.
            double gs = 0.0, gs_new = 0.0;
            for (int i = 0; i < n; i++) {
                gs += gk[i] * (x[i] - xk[i]);
                gs_new += g[i] * (x[i] - xk[i]);
            }
            EXPECT_LT(gs, 0.0) << accepted;
            EXPECT_LE(f, fk + 1e-3 * gs) << accepted;
            EXPECT_LE(std::fabs(gs_new), 0.9 * std::fabs(gs)) << accepted;
            xk = x;
            gk = g;
            fk = f;
            accepted++;
        } else {
            break;
        }
    }
    EXPECT_THAT(task, testing::StartsWith("CONVERGENCE"));
    // Guards against a run that ends after a few steps and so checks almost nothing.
    EXPECT_GT(accepted, 20);
}

// With f = -x and a reported gradient of 1, the search moves to smaller x, where f only rises.
TEST(LbfgsbTest, FailedLineSearchWithoutCorrectionsStops) {
    // The reported gradient promises a descent that the function never gives: the first
    // line search gives up after 20 trials and the start point is restored.
    TestObjective f(1, [](const double *x) { return -x[0]; }, [](const double *, double *g) { g[0] = 1.0; });
    std::vector<double> x = {0.5};
    LbfgsbRun r = run_lbfgsb(f, x, {-10.0}, {10.0}, {2}, 100);
    EXPECT_EQ(r.fail, 51);
    EXPECT_EQ(r.msg, "WARNING: ABNORMAL_TERMINATION_IN_LNSRCH");
    // One evaluation at the start point and 20 trials.
    EXPECT_EQ(f.evaluations, 21);
    EXPECT_EQ(r.fncount, 21);
    EXPECT_EQ(x[0], 0.5);
    EXPECT_EQ(r.fmin, -0.5);

    // Through the public entry the task text is printed.
    TestObjective again(1, [](const double *x) { return -x[0]; }, [](const double *, double *g) { g[0] = 1.0; });
    double y[1] = {0.5}, lower[1] = {-10.0}, upper[1] = {10.0};
    testing::internal::CaptureStdout();
    again.L_BFGS_B(1, y, lower, upper, 1e-8, 100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: ABNORMAL_TERMINATION_IN_LNSRCH\n");
}

// With a limit of 5 the run ends on reaching iterate 6, with fail = 1 and the task still NEW_X.
TEST(LbfgsbTest, IterationLimitStopsAtTheIterateAfterTheLimit) {
    // A TestObjective records its evaluations, so each run gets a fresh one.
    auto make = [] {
        return TestObjective(
            2, [](const double *x) { return rosenbrock(x, 2); },
            [](const double *x, double *g) { rosenbrock_gradient(x, g, 2); });
    };
    // An unlimited run traced at every iterate gives the value of iterate 6.
    TestObjective reference = make();
    std::vector<double> x = {-1.2, 1.0};
    LbfgsbRun full = run_lbfgsb(reference, x, {-5, -5}, {5, 5}, {2, 2}, 200, 1, 1);
    std::istringstream lines(full.out);
    std::string line, sixth;
    // The prefix "iter 6 value " is 13 characters long, so substr(13) leaves just the printed
    // number.
    while (std::getline(lines, line))
        if (line.rfind("iter 6 value ", 0) == 0)
            sixth = line.substr(13);
    ASSERT_FALSE(sixth.empty()) << full.out;
    EXPECT_THAT(full.out, testing::HasSubstr("iter 1 value "));
    EXPECT_THAT(full.out, testing::EndsWith("converged\n"));

    TestObjective limited = make();
    x = {-1.2, 1.0};
    LbfgsbRun r = run_lbfgsb(limited, x, {-5, -5}, {5, 5}, {2, 2}, 5, 1, 1);
    EXPECT_EQ(r.fail, 1);
    EXPECT_EQ(r.msg, "NEW_X");
    // The value goes through a default stream to get the same number of digits as the trace; the
    // full double could not be compared with the printed text.
    std::ostringstream value;
    value << r.fmin;
    EXPECT_EQ(value.str(), sixth);
    EXPECT_THAT(r.out, testing::HasSubstr("iter 6 value "));
    EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("iter 7 ")));
    EXPECT_THAT(r.out, testing::EndsWith("final value " + value.str() + "\nstopped after 6 iterations\n"));

    // The public entry with the default verbosity prints nothing.
    TestObjective quiet = make();
    x = {-1.2, 1.0};
    std::vector<double> l = {-5, -5}, u = {5, 5};
    testing::internal::CaptureStdout();
    // The same start, box and limit must give exactly the same value with printing off.
    double fmin = quiet.L_BFGS_B(2, x.data(), l.data(), u.data(), 1e-10, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(fmin, r.fmin);
}

TEST(LbfgsbTest, InfeasibleBoundsAndEmptyProblem) {
    TestObjective f(2, coupled, coupled_gradient);
    // The second variable has its lower bound 3 above its upper bound 2. The run must stop before
    // any evaluation, leave x alone and return infinity.
    std::vector<double> x = {1.0, 1.0}, l = {0.0, 3.0}, u = {5.0, 2.0};
    testing::internal::CaptureStdout();
    double value = f.L_BFGS_B(2, x.data(), l.data(), u.data(), 1e-8, 100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: NO FEASIBLE SOLUTION\n");
    EXPECT_EQ(f.evaluations, 0);
    EXPECT_EQ(x, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(value, std::numeric_limits<double>::infinity());

    class Constant : public Optimization {
    public:
        double optimFunc(int nvar, double *vars) override { return 4.25; }
    } constant;
    // fmin is left unset and the counters start at -1, so the checks show that the call writes all
    // of them even without variables. The array pointers may be null here, because there is
    // nothing to read.
    double fmin;
    int fail = -1, fncount = -1, grcount = -1;
    std::string msg;
    constant.lbfgsb(0, 10, nullptr, nullptr, nullptr, nullptr, &fmin, &fail, 1e7, 0.0, &fncount, &grcount, 10, msg,
                    0, 10);
    EXPECT_EQ(fmin, 4.25);
    EXPECT_EQ(msg, "NOTHING TO DO");
    EXPECT_EQ(fail, 0);
    EXPECT_EQ(fncount, 1);
    EXPECT_EQ(grcount, 0);
}

// The core reports bad input through the task and returns, without ending the program. Code 4 is
// invalid because the codes run from 0 to 3.
TEST(LbfgsbTest, CoreReportsInputErrors) {
    struct Case {
        int n, m;
        double factr;
        std::vector<int> nbd;
        const char *task;
    };
    const Case cases[] = {
        {0, 5, 1e7, {}, "ERROR: N .LE. 0"},
        {1, 0, 1e7, {2}, "ERROR: M .LE. 0"},
        {1, 5, -1.0, {2}, "ERROR: FACTR .LT. 0"},
        {2, 5, 1e7, {2, 4}, "ERROR: INVALID NBD"},
    };
    for (const Case &c : cases) {
        // Sizes of at least one keep the arrays non-empty in the case n = 0, so the error comes
        // from the check and not from a missing array.
        std::vector<double> x(std::max(c.n, 1), 0.5), l(x.size(), 0.0), u(x.size(), 1.0), g(x.size(), 0.0);
        std::vector<double> wa(lbfgsb_work_size(std::max(c.n, 1), std::max(c.m, 1)));
        std::vector<int> iwa(3 * x.size());
        std::string task = "START";
        LbfgsbState state;
        double f = 0.0;
        setulb(c.n, c.m, x.data(), l.data(), u.data(), c.nbd.data(), f, g.data(), c.factr, 0.0, wa.data(),
               iwa.data(), task, -1, state);
        EXPECT_EQ(task, c.task);
    }
}

// For n = 7 and m = 10 this is 140 + 28 + 1100 + 80 = 1348.
TEST(LbfgsbTest, WorkSpaceSize) {
    // 2mn + 4n + 11m^2 + 8m
    EXPECT_EQ(lbfgsb_work_size(7, 10), 2 * 10 * 7 + 4 * 7 + 11 * 100 + 80);
}

TEST(LbfgsbDeathTest, FatalInputs) {
    // The first value is already not a number, so the run must end with exit code 2. EXPECT_EXIT
    // runs it in a child process, and the message is matched against its error output.
    TestObjective nan_objective(1, [](const double *) { return std::numeric_limits<double>::quiet_NaN(); },
                                [](const double *, double *g) { g[0] = 1.0; });
    std::vector<double> x = {0.5}, l = {0.0}, u = {1.0};
    EXPECT_EXIT(nan_objective.L_BFGS_B(1, x.data(), l.data(), u.data(), 1e-8, 10), testing::ExitedWithCode(2),
                "L-BFGS-B needs finite values of 'fn'\n");

    TestObjective f(2, coupled, coupled_gradient);
    std::vector<double> x2 = {1, 1}, l2 = {0, 0}, u2 = {5, 5};
    std::vector<int> nbd = {2, 2};
    double fmin;
    int fail, fncount, grcount;
    std::string msg;
    // A report interval of 0 is refused even though trace is 0 and nothing would be printed.
    EXPECT_EXIT(f.lbfgsb(2, 10, x2.data(), l2.data(), u2.data(), nbd.data(), &fmin, &fail, 1e7, 0.0, &fncount,
                         &grcount, 10, msg, 0, 0),
                testing::ExitedWithCode(2), "REPORT must be > 0 \\(method = \"L-BFGS-B\"\\)\n");
}

} // namespace
// The step-length search on the three test functions of its authors, with their settings
// (ftol, gtol, start steps 1e-3 ... 1e3): it ends converged at a step that satisfies both
// conditions, after the numbers of evaluations they report.
TEST(LbfgsbTest, StepLengthSearchOnThePublishedFunctions) {
    using Phi = std::function<void(double, double &, double &)>;
    // The minimum is at sqrt(2), about 1.4. The start step 10 is accepted at once: the slope there
    // is 98 / 102^2 = 0.0094, below 0.1 times the initial 0.5. This is why one evaluation and a
    // step of 10 are expected.
    const Phi f1 = [](double a, double &f, double &g) {
        const double b = 2.0;
        f = -a / (a * a + b);
        g = (a * a - b) / ((a * a + b) * (a * a + b));
    };
    // The slope is zero at c = 8/5, so the minimum is at a = 1.596.
    const Phi f2 = [](double a, double &f, double &g) {
        const double c = a + 0.004;
        f = std::pow(c, 5) - 2.0 * std::pow(c, 4);
        g = c * c * c * (5.0 * c - 8.0);
    };
    // |1 - a| with its kink rounded off between 0.99 and 1.01, plus a sine ripple. The pieces join
    // smoothly: at a = 0.99 the middle one gives 0.005 + 0.005 = 0.01, the same as 1 - a.
    const Phi f3 = [](double a, double &f, double &g) {
        const double b = 0.01, l = 39.0, pi = 3.14159265358979323846;
        double phi0, dphi0;
        if (a <= 1.0 - b) {
            phi0 = 1.0 - a;
            dphi0 = -1.0;
        } else if (a >= 1.0 + b) {
            phi0 = a - 1.0;
            dphi0 = 1.0;
        } else {
            phi0 = (a - 1.0) * (a - 1.0) / (2.0 * b) + b / 2.0;
            dphi0 = (a - 1.0) / b;
        }
        f = phi0 + 2.0 * (1.0 - b) / (l * pi) * std::sin(l * pi * a / 2.0);
        g = dphi0 + (1.0 - b) * std::cos(l * pi * a / 2.0);
    };
    struct Case {
        const char *name;
        Phi phi;
        double ftol, gtol;
        // The value at step 0 is not counted; it is passed in by the START call.
        int evaluations[4]; // for the start steps 1e-3, 1e-1, 1e1, 1e3
        double step[4];     // the steps reached, to the two digits published
    };
    const Case cases[] = {
        {"-a/(a^2+2)", f1, 1e-3, 0.1, {6, 3, 1, 4}, {1.4, 1.4, 10, 37}},
        {"(a+0.004)^5-2(a+0.004)^4", f2, 0.1, 0.1, {12, 8, 8, 11}, {1.6, 1.6, 1.6, 1.6}},
        {"kinked with ripples", f3, 0.1, 0.1, {12, 12, 10, 13}, {1.0, 1.0, 1.0, 1.0}},
    };
    const double starts[4] = {1e-3, 1e-1, 1e1, 1e3};
    for (const Case &c : cases) {
        for (int s = 0; s < 4; s++) {
            SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(starts[s]));
            LbfgsbState st;
            std::string task = "START";
            double f0, g0, f, g;
            c.phi(0.0, f0, g0);
            double stp = starts[s];
            int evaluations = 0;
            // The first call gets the value and slope at step 0 and only sets up the search. While
            // the task is FG, each later call expects those at the current stp, which it may
            // change.
            step_length_search(f0, g0, stp, c.ftol, c.gtol, 1e-10, 0.0, 1e10, task, st);
            while (task == "FG" && evaluations < 100) {
                c.phi(stp, f, g);
                evaluations++;
                step_length_search(f, g, stp, c.ftol, c.gtol, 1e-10, 0.0, 1e10, task, st);
            }
            EXPECT_EQ(task, "CONVERGENCE");
            // Evaluates again at the step returned, so the two conditions are checked
            // independently of what the search was last told.
            c.phi(stp, f, g);
            // The first check is sufficient decrease from the value at 0, the second a slope small
            // enough against the initial one.
            EXPECT_LE(f, f0 + c.ftol * stp * g0);
            EXPECT_LE(std::fabs(g), c.gtol * std::fabs(g0));
            EXPECT_EQ(evaluations, c.evaluations[s]);
            // The published steps have two digits, hence a tolerance of five percent.
            EXPECT_NEAR(stp, c.step[s], 0.05 * c.step[s]);
        }
    }
}

// Rosenbrock in a box that cuts off its minimum: the constrained minimum (0.5, 0.25) on the
// bound x <= 0.5, f = 0.25 (there the gradient (-1, 0) pushes against the bound), from starts
// all over the box, with the analytic gradient.
TEST(LbfgsbTest, RosenbrockWithTheMinimumOnABound) {
    // The third start already lies on the bound x = 0.5.
    const std::vector<std::vector<double>> starts = {{-1.2, 1.0}, {-4.0, -4.0}, {0.5, 4.0}, {-3.0, 4.5}, {0.4, -2.0}};
    for (const auto &start : starts) {
        TestObjective f(
            2, [](const double *x) { return rosenbrock(x, 2); },
            [](const double *x, double *g) { rosenbrock_gradient(x, g, 2); });
        std::vector<double> x = start;
        LbfgsbRun r = run_lbfgsb(f, x, {-5.0, -5.0}, {0.5, 5.0}, {2, 2}, 500, 0, 10, 1e-10);
        SCOPED_TRACE("from " + std::to_string(start[0]) + ", " + std::to_string(start[1]));
        EXPECT_EQ(r.fail, 0) << r.msg;
        // Exact, because the variable must end on the bound itself and not merely near it.
        EXPECT_EQ(x[0], 0.5);
        EXPECT_NEAR(x[1], 0.25, 1e-8);
        EXPECT_NEAR(r.fmin, 0.25, 1e-12);
        for (const auto &p : f.points)
            EXPECT_LE(p[0], 0.5);
    }
}

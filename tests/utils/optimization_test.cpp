#include "utils/optimization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/utils/reference_brent.h"
#include "tests/utils/test_objective.h"
#include "utils/random.h"

namespace {

// One-dimensional objective with optional analytic derivatives; records every point.
class Line : public Optimization {
public:
    using Function = std::function<double(double)>;
    using Derivatives = std::function<void(double, double &, double &)>;
    explicit Line(Function f, Derivatives d = nullptr) : f_(std::move(f)), d_(std::move(d)) {}

    double computeFunction(double x) override {
        points.push_back(x);
        return f_(x);
    }
    void computeFuncDerv(double x, double &df, double &ddf) override {
        derivative_points.push_back(x);
        d_(x, df, ddf);
    }

    std::vector<double> points, derivative_points;

private:
    Function f_;
    Derivatives d_;
};

double square_around_3(double x) { return (x - 3.0) * (x - 3.0); }
void square_around_3_derivatives(double x, double &df, double &ddf) {
    df = 2.0 * (x - 3.0);
    ddf = 2.0;
}

// ---------------------------------------------------------------------------------------
// Default operations
// ---------------------------------------------------------------------------------------

TEST(OptimizationDefaultsTest, BaseOperations) {
    Optimization opt;
    EXPECT_EQ(opt.computeFunction(2.5), 2.5);
    double df, ddf;
    opt.computeFuncDerv(1.5, df, ddf);
    EXPECT_EQ(df, 3.0);
    EXPECT_EQ(ddf, 2.0);
    EXPECT_EQ(opt.getNDim(), 0);
    double x[2] = {0, 0};
    EXPECT_EQ(opt.targetFunk(x), 0.0);

    testing::internal::CaptureStderr();
    opt.computeFuncDervMulti(x, x, x);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Please override computeFuncDervMulti\n");
}

TEST(OptimizationDefaultsTest, ForwardDifferenceGradient) {
    // f = x1^2 + 3 x2 at (0, 2): the zero coordinate uses the step 1e-4, so its difference
    // quotient is exactly that step; the linear part is exact up to rounding.
    TestObjective f(2, [](const double *x) { return x[0] * x[0] + 3.0 * x[1]; });
    double x[3] = {0, 0.0, 2.0};
    double g[3] = {0, 0, 0};
    double value = f.derivativeFunk(x, g);
    EXPECT_EQ(value, 6.0);
    EXPECT_NEAR(g[1], 1e-4, 1e-10);
    EXPECT_NEAR(g[2], 3.0, 1e-9);
    EXPECT_EQ(f.evaluations, 3);
    // The point is restored; the last evaluation was at the displaced second coordinate.
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ(x[2], 2.0);
    EXPECT_NEAR(f.points.back()[1], 2.0002, 1e-12);
}

TEST(OptimizationDefaultsTest, RestartAtBoundary) {
    init_random(12345);
    Optimization opt;
    double lower[3] = {0, 1.0, -2.0}, upper[3] = {0, 4.0, 7.0};
    bool flags[3] = {false, true, false};

    // Interior point, and a bound reached only by an unflagged parameter: no restart.
    double interior[3] = {0, 2.0, -2.0};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(opt.restartParameters(interior, 2, lower, upper, flags, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Run count 4 never restarts.
    double near_lower[3] = {0, 1.0 + 1e-5, 3.0};
    EXPECT_FALSE(opt.restartParameters(near_lower, 2, lower, upper, flags, 4));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(opt.restartParameters(near_lower, 2, lower, upper, flags, 3));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Restart estimation at the boundary... \n");
    // Every parameter is redrawn within the lower third of its range.
    for (int i = 1; i <= 2; i++) {
        EXPECT_GE(near_lower[i], lower[i]);
        EXPECT_LT(near_lower[i], lower[i] + (upper[i] - lower[i]) / 3.0);
    }
    EXPECT_NE(near_lower[2], 3.0);
}

// ---------------------------------------------------------------------------------------
// Brent's method
// ---------------------------------------------------------------------------------------

TEST(BrentTest, FindsInteriorMinima) {
    struct Case {
        const char *name;
        Line::Function f;
        double lower, start, upper, xmin, fmin;
    };
    const Case cases[] = {
        {"quadratic", square_around_3, 0.0, 1.0, 10.0, 3.0, 0.0},
        {"x - log x", [](double x) { return x - std::log(x); }, 0.01, 0.2, 10.0, 1.0, 1.0},
        {"cosh", [](double x) { return std::cosh(x - 2.0); }, -5.0, -3.0, 5.0, 2.0, 1.0},
        {"start above upper bound", square_around_3, 0.0, 50.0, 10.0, 3.0, 0.0},
    };
    for (const Case &c : cases) {
        Line line(c.f);
        double fx, f2;
        double x = line.minimizeOneDimen(c.lower, c.start, c.upper, 1e-9, &fx, &f2);
        EXPECT_NEAR(x, c.xmin, 1e-7) << c.name;
        EXPECT_NEAR(fx, c.fmin, 1e-12) << c.name;
        for (double p : line.points) {
            EXPECT_GE(p, c.lower) << c.name;
            EXPECT_LE(p, c.upper) << c.name;
        }
    }
}

// Bracketing and Brent's method written out step by step from the algorithm, so that the
// minimiser's whole sequence of evaluated points can be compared with it.
struct ReferenceBrent {
    std::function<double(double)> f;
    std::vector<double> points;
    double eval(double x) {
        points.push_back(x);
        return f(x);
    }
    double brent(double ax, double bx, double cx, double tol, double &fmin, double &f2, double fa, double fb,
                 double fc) {
        reference_brent::Points p{bx, fb, (fa < fc) ? ax : cx, (fa < fc) ? fa : fc, (fa < fc) ? cx : ax,
                                  (fa < fc) ? fc : fa};
        reference_brent::minimise([this](double u) { return eval(u); }, std::min(ax, cx), std::max(ax, cx), p, tol,
                                  1e-10, true);
        const double x = p.x, fx = p.fx, w = p.w, fw = p.fw, v = p.v, fv = p.fv;
        fmin = fx;
        f2 = 2 * (fw * (v - x) + fv * (x - w) + fx * (w - v)) / (w * w * (v - x) + v * v * (x - w) + x * x * (w - v));
        return x;
    }
    // The step is taken from |x| and a vanished bracket is widened: the two sound departures
    // of the minimiser (a step of x itself turns the bracket inside out for x < 0 and is 0 at 0).
    double minimize(double xmin, double xguess, double xmax, double tol, double &fmin, double &f2) {
        double x = std::min(xmax, std::max(xmin, xguess)), step = std::fabs(x) * tol * 50;
        double a = std::max(xmin, x - step), c = std::min(xmax, x + step);
        double fb = eval(x), fa = x > a ? eval(a) : fb, fc = c > x ? eval(c) : fb;
        if (fb > fa || fb > fc || a == c) {
            if (a != xmin)
                a = xmin, fa = eval(a);
            if (c != xmax)
                c = xmax, fc = eval(c);
        }
        double opt = brent(a, x, c, tol, fmin, f2, fa, fb, fc);
        if (fmin > fb)
            opt = x, fmin = eval(x);
        return opt;
    }
};

TEST(BrentTest, EvaluatesTheSamePointsAsTheStepByStepAlgorithm) {
    struct Case {
        const char *name;
        Line::Function f;
        double lower, start, upper, tol;
    };
    const Case cases[] = {
        {"quadratic", square_around_3, 0.0, 1.0, 10.0, 1e-6},
        {"x - log x", [](double x) { return x - std::log(x); }, 0.01, 0.2, 10.0, 1e-9},
        {"quartic, flat bottom", [](double x) { return std::pow(x - 0.7, 4) + 0.1 * x; }, -2.0, 1.5, 3.0, 1e-8},
        {"two minima", [](double x) { return std::sin(3 * x) + 0.1 * x * x; }, -4.0, 0.3, 4.0, 1e-7},
        {"bracketed at start", [](double x) { return std::cosh(x - 2.0); }, -5.0, 2.0000001, 5.0, 1e-5},
        {"minimum on the upper bound", [](double x) { return -std::log(x); }, 0.1, 0.5, 2.0, 1e-8},
        {"equal values at both widened ends", [](double x) { return (x - 5.0) * (x - 5.0) + 0.3 * std::cos(x - 5.0); },
         0.0, 1.0, 10.0, 1e-8},
    };
    for (const Case &c : cases) {
        Line line(c.f);
        ReferenceBrent ref{c.f, {}};
        double fx, f2, rfx, rf2;
        double x = line.minimizeOneDimen(c.lower, c.start, c.upper, c.tol, &fx, &f2);
        double rx = ref.minimize(c.lower, c.start, c.upper, c.tol, rfx, rf2);
        EXPECT_EQ(line.points, ref.points) << c.name;
        EXPECT_EQ(x, rx) << c.name;
        EXPECT_EQ(fx, rfx) << c.name;
        if (std::isfinite(rf2)) {
            EXPECT_EQ(f2, rf2) << c.name;
        }
    }
}

TEST(BrentTest, SecondDerivativeOfTheFinalParabola) {
    // The final three points lie about tolerance apart, so the estimate is only meaningful
    // for a moderate tolerance.
    Line line(square_around_3);
    double fx, f2;
    double x = line.minimizeOneDimen(0.0, 1.0, 10.0, 1e-6, &fx, &f2);
    EXPECT_NEAR(x, 3.0, 1e-5);
    EXPECT_NEAR(fx, 0.0, 1e-10);
    EXPECT_NEAR(f2, 2.0, 1e-3);
}

TEST(BrentTest, StartOutsideBoundsIsClampedBeforeTheFirstEvaluation) {
    Line line(square_around_3);
    double fx, f2;
    line.minimizeOneDimen(0.0, -4.0, 10.0, 1e-6, &fx, &f2);
    ASSERT_FALSE(line.points.empty());
    EXPECT_EQ(line.points[0], 0.0);
}

TEST(BrentTest, StartOnBoundWidensBracketWhenFunctionFalls) {
    // At x = xmin the lower end takes fb; f falls towards the upper side, so the bracket
    // becomes the whole interval and the upper bound is evaluated right after the step.
    Line line(square_around_3);
    double fx, f2;
    double x = line.minimizeOneDimen(1.0, 1.0, 10.0, 1e-9, &fx, &f2);
    ASSERT_GE(line.points.size(), 3u);
    EXPECT_EQ(line.points[0], 1.0);
    EXPECT_NEAR(line.points[1], 1.0 + 50e-9, 1e-15);
    EXPECT_EQ(line.points[2], 10.0);
    EXPECT_NEAR(x, 3.0, 1e-7);
}

TEST(BrentTest, ZeroOrNegativeStartStillSearchesTheInterval) {
    // A step proportional to x vanishes at 0; the search still covers the interval.
    for (double start : {0.0, -4.0}) {
        Line line([](double x) { return (x + 1.5) * (x + 1.5); });
        double fx, f2;
        double x = line.minimizeOneDimen(-5.0, start, 5.0, 1e-9, &fx, &f2);
        EXPECT_NEAR(x, -1.5, 1e-7) << start;
    }
}

TEST(BrentTest, SafeModePrefersBounds) {
    struct Case {
        const char *name;
        Line::Function f;
        double expected;
    };
    const Case cases[] = {
        {"decreasing", [](double x) { return -x; }, 2.0},
        {"increasing", [](double x) { return std::exp(x); }, 0.5},
        {"upper bound within tolerance", [](double x) { return (x - 1.9995) * (x - 1.9995); }, 2.0},
        {"both bounds within tolerance: lower tested last", [](double x) { return 1e-9 * (x - 1.5) * (x - 1.5); },
         0.5},
        {"interior minimum", [](double x) { return (x - 1.2) * (x - 1.2); }, 1.2},
    };
    for (const Case &c : cases) {
        Line line(c.f);
        double f;
        double x = line.minimizeOneDimenSafeMode(0.5, 1.0, 2.0, 1e-6, &f);
        EXPECT_NEAR(x, c.expected, 1e-6) << c.name;
        EXPECT_NEAR(f, c.f(x), 1e-6) << c.name;
    }
    // A bound that wins is returned exactly.
    Line decreasing([](double x) { return -x; });
    double f;
    EXPECT_EQ(decreasing.minimizeOneDimenSafeMode(0.5, 1.0, 2.0, 1e-6, &f), 2.0);
    EXPECT_EQ(f, -2.0);
}

// ---------------------------------------------------------------------------------------
// Newton-Raphson
// ---------------------------------------------------------------------------------------

TEST(NewtonTest, QuadraticConvergesInOneStepFromAnyStart) {
    for (double start : {0.5, 7.0, -5.0, 12.0}) {
        Line line(square_around_3, square_around_3_derivatives);
        double d2l;
        double x = line.minimizeNewton(0.0, start, 10.0, 1e-8, d2l, 100);
        EXPECT_NEAR(x, 3.0, 1e-14) << start;
        EXPECT_EQ(d2l, 2.0);
        EXPECT_EQ(line.derivative_points.size(), 2u) << start;
    }
    // With one evaluation allowed the clamped start is returned.
    Line line(square_around_3, square_around_3_derivatives);
    double d2l;
    EXPECT_EQ(line.minimizeNewton(0.0, 12.0, 10.0, 1e-8, d2l, 1), 10.0);
    EXPECT_EQ(line.derivative_points.size(), 1u);
}

TEST(NewtonTest, NegativeCurvatureBisectsTowardsTheDescent) {
    // cos x has its minimum at pi; at 0.5 the curvature is negative and the derivative
    // negative, so the first step bisects [0.5, 4].
    Line line([](double x) { return std::cos(x); },
              [](double x, double &df, double &ddf) {
                  df = -std::sin(x);
                  ddf = -std::cos(x);
              });
    double d2l;
    double x = line.minimizeNewton(0.0, 0.5, 4.0, 1e-12, d2l, 100);
    ASSERT_GE(line.derivative_points.size(), 2u);
    EXPECT_EQ(line.derivative_points[1], 0.5 + 0.5 * (4.0 - 0.5));
    EXPECT_NEAR(x, M_PI, 1e-12);
    EXPECT_NEAR(d2l, 1.0, 1e-12);
}

TEST(NewtonTest, SafeModeTakesBoundOnNearTie) {
    // The minimum of (x - 1.9995)^2 is interior, but the value at 2 is within tolerance.
    Line line([](double x) { return (x - 1.9995) * (x - 1.9995); },
              [](double x, double &df, double &ddf) {
                  df = 2.0 * (x - 1.9995);
                  ddf = 2.0;
              });
    double f;
    EXPECT_EQ(line.minimizeNewtonSafeMode(0.0, 1.0, 2.0, 1e-6, f), 2.0);
    EXPECT_NEAR(f, 2.5e-7, 1e-15);

    Line quadratic(square_around_3, square_around_3_derivatives);
    EXPECT_NEAR(quadratic.minimizeNewtonSafeMode(0.0, 1.0, 10.0, 1e-8, f), 3.0, 1e-14);
    EXPECT_NEAR(f, 0.0, 1e-20);
}

TEST(NewtonDeathTest, NumericalErrors) {
    Line bad(square_around_3, [](double, double &df, double &ddf) {
        df = std::numeric_limits<double>::quiet_NaN();
        ddf = 1.0;
    });
    double d2l;
    EXPECT_DEATH(bad.minimizeNewton(0.0, 1.0, 10.0, 1e-6, d2l, 10), "^NUMERICAL ERROR: Wrong computeFuncDerv\n");
    Line quadratic(square_around_3, square_around_3_derivatives);
    EXPECT_DEATH(quadratic.minimizeNewton(0.0, 1.0, 10.0, 1e-6, d2l, 0),
                 "^NUMERICAL ERROR: Maximum number of iterations exceeded in minimizeNewton\n");
    // A converged start needs no iteration at all.
    EXPECT_EQ(quadratic.minimizeNewton(0.0, 3.0, 10.0, 1e-6, d2l, 0), 3.0);
}

// Derivatives that are not finite anywhere in the search (the first point, a later Newton
// point, the first or the second derivative) make the guarded forms report a failed search
// instead of stopping the program; on finite derivatives they are the plain forms, bit for bit.
TEST(NewtonTest, GuardedFormsReportNonFiniteDerivativesAsFailure) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        double bad_from; // derivatives are not finite at x >= bad_from
        double bad_df, bad_ddf;
    } cases[] = {
        {"second derivative at the Newton point", 2.5, 0.0, nan},
        {"first derivative at the Newton point", 2.5, inf, 2.0},
        {"second derivative at the start", 0.0, 0.0, -inf},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Line line(square_around_3, [&](double x, double &df, double &ddf) {
            square_around_3_derivatives(x, df, ddf);
            if (x >= c.bad_from) {
                df = c.bad_df;
                ddf = c.bad_ddf;
            }
        });
        double d2l = 0.0, x = -1.0, f = -1.0;
        EXPECT_FALSE(line.tryMinimizeNewton(0.0, 1.0, 10.0, 1e-8, d2l, 100, x));
        EXPECT_FALSE(line.tryMinimizeNewtonSafeMode(0.0, 1.0, 10.0, 1e-8, f, x));
        // the failed point is the last one evaluated: no step is taken from it
        EXPECT_GE(line.derivative_points.back(), c.bad_from);
    }
    // finite everywhere: the plain forms' results
    Line quadratic(square_around_3, square_around_3_derivatives);
    double d2l = 0.0, guarded_d2l = 0.0, x = 0.0, f = 0.0, guarded_f = 0.0;
    ASSERT_TRUE(quadratic.tryMinimizeNewton(0.0, 1.0, 10.0, 1e-8, guarded_d2l, 100, x));
    EXPECT_EQ(x, quadratic.minimizeNewton(0.0, 1.0, 10.0, 1e-8, d2l, 100));
    EXPECT_EQ(guarded_d2l, d2l);
    Line near_bound([](double x) { return (x - 1.9995) * (x - 1.9995); },
                    [](double x, double &df, double &ddf) {
                        df = 2.0 * (x - 1.9995);
                        ddf = 2.0;
                    });
    ASSERT_TRUE(near_bound.tryMinimizeNewtonSafeMode(0.0, 1.0, 2.0, 1e-6, guarded_f, x));
    EXPECT_EQ(x, near_bound.minimizeNewtonSafeMode(0.0, 1.0, 2.0, 1e-6, f));
    EXPECT_EQ(guarded_f, f);
}

// ---------------------------------------------------------------------------------------
// BFGS
// ---------------------------------------------------------------------------------------

// f = (x-1)^2 + 2(y-2)^2 + (x-1)(y-2), minimum 0 at (1, 2).
double coupled_quadratic(const double *x) {
    double a = x[0] - 1.0, b = x[1] - 2.0;
    return a * a + 2.0 * b * b + a * b;
}
void coupled_quadratic_gradient(const double *x, double *g) {
    double a = x[0] - 1.0, b = x[1] - 2.0;
    g[0] = 2.0 * a + b;
    g[1] = 4.0 * b + a;
}

TEST(BfgsTest, InteriorMinimumInOneRun) {
    TestObjective f(2, coupled_quadratic, coupled_quadratic_gradient);
    double x[3] = {0, -3.0, 4.0};
    double lower[3] = {0, -5.0, -5.0}, upper[3] = {0, 5.0, 5.0};
    bool flags[3] = {false, true, true};
    testing::internal::CaptureStdout();
    double value = f.minimizeMultiDimen(x, 2, lower, upper, flags, 1e-12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The run stops once a step is below 1.2e-7 relative to the point.
    EXPECT_NEAR(x[1], 1.0, 1e-6);
    EXPECT_NEAR(x[2], 2.0, 1e-6);
    EXPECT_NEAR(value, 0.0, 1e-12);
}

TEST(BfgsTest, Rosenbrock) {
    TestObjective f(
        2, [](const double *x) { return rosenbrock(x, 2); },
        [](const double *x, double *g) { rosenbrock_gradient(x, g, 2); });
    double x[3] = {0, -1.2, 1.0};
    double lower[3] = {0, -5.0, -5.0}, upper[3] = {0, 5.0, 5.0};
    bool flags[3] = {false, false, false};
    double value = f.minimizeMultiDimen(x, 2, lower, upper, flags, 1e-12);
    EXPECT_NEAR(x[1], 1.0, 1e-6);
    EXPECT_NEAR(x[2], 1.0, 2e-6);
    EXPECT_LT(value, 1e-12);
}

// A log-likelihood-sized value on a curved flat valley (Rosenbrock's, shifted by 5000, and a
// long straight one, with forward-difference gradients as the models use): the relative
// gradient rule of one run at 1e-4 stops where the absolute gradient is still about 0.5, well
// above the minimum; runs from the reached point held to a tight gradient go on to it.
TEST(BfgsTest, RunsUntilFlatReachTheMinimumOfAFlatValley) {
    struct Valley {
        std::string name;
        std::function<double(const double *)> f;
        std::vector<double> start, minimum;
    };
    const std::vector<Valley> valleys = {
        {"curved", [](const double *x) { return 5000.0 + rosenbrock(x, 2); }, {-1.2, 1.0}, {1.0, 1.0}},
        // along x + y the curvature is 1e-4 of that across it
        {"straight",
         [](const double *x) {
             double across = x[0] - x[1], along = x[0] + x[1] - 10.0;
             return 5000.0 + 50.0 * across * across + 0.005 * along * along;
         },
         {0.5, 0.2},
         {5.0, 5.0}}};
    for (const Valley &valley : valleys) {
        SCOPED_TRACE(valley.name);
        double lower[3] = {0, -20.0, -20.0}, upper[3] = {0, 20.0, 20.0};
        bool flags[3] = {false, false, false};
        TestObjective loose(2, valley.f);
        double x_loose[3] = {0, valley.start[0], valley.start[1]};
        double loose_value = loose.minimizeMultiDimen(x_loose, 2, lower, upper, flags, 1e-4);
        EXPECT_GT(loose_value - 5000.0, 1e-3) << "one loose run already reaches the minimum: the case shows nothing";

        TestObjective flat(2, valley.f);
        double x[3] = {0, valley.start[0], valley.start[1]};
        double value = flat.minimizeMultiDimenToFlat(x, 2, lower, upper, 1e-12, 1e-10);
        EXPECT_LT(value - 5000.0, 1e-6);
        EXPECT_NEAR(x[1], valley.minimum[0], 2e-3);
        EXPECT_NEAR(x[2], valley.minimum[1], 2e-3);
        // the returned value is the objective at the returned point
        EXPECT_EQ(value, valley.f(x + 1));
        EXPECT_LE(value, loose_value);
    }
    // a start at the minimum stays there, and no run is taken that would raise the value
    TestObjective quadratic(2, coupled_quadratic);
    double at_minimum[3] = {0, 1.0, 2.0};
    double lower[3] = {0, -5.0, -5.0}, upper[3] = {0, 5.0, 5.0};
    EXPECT_EQ(quadratic.minimizeMultiDimenToFlat(at_minimum, 2, lower, upper, 1e-12, 1e-10), 0.0);
    EXPECT_EQ(at_minimum[1], 1.0);
    EXPECT_EQ(at_minimum[2], 2.0);
}

// One BFGS run with its bounded backtracking line search, written out step by step from the
// algorithm on 0-based vectors, recording every point at which the objective is evaluated.
struct ReferenceBfgs {
    std::function<double(const double *)> f;
    std::function<void(const double *, double *)> grad;
    std::vector<double> lower, upper;
    // held coordinates left out of the curvature update
    bool free_only;
    std::vector<std::vector<double>> points;
    double eval(const std::vector<double> &x) {
        points.push_back(x);
        return f(x.data());
    }
    double value_and_gradient(const std::vector<double> &x, std::vector<double> &g) {
        grad(x.data(), g.data());
        return eval(x);
    }
    double line_search(const std::vector<double> &xold, double fold, const std::vector<double> &g,
                       std::vector<double> &d, std::vector<double> &x, double stpmax) {
        size_t n = xold.size();
        // coordinates on a bound the direction points beyond leave it; when the rest does not
        // descend, the free coordinates' steepest descent
        auto held = [&](size_t i, double di) {
            return (xold[i] <= lower[i] && di < 0) || (xold[i] >= upper[i] && di > 0);
        };
        bool any_held = false;
        for (size_t i = 0; i < n; i++)
            if (held(i, d[i]))
                d[i] = 0, any_held = true;
        double free_slope = 0;
        for (size_t i = 0; i < n; i++)
            free_slope += g[i] * d[i];
        if (any_held && !(free_slope < 0))
            for (size_t i = 0; i < n; i++)
                d[i] = held(i, -g[i]) ? 0 : -g[i];
        double length = 0;
        for (double di : d)
            length += di * di;
        length = std::sqrt(length);
        if (length > stpmax)
            for (double &di : d)
                di *= stpmax / length;
        double slope = 0, test = 0;
        for (size_t i = 0; i < n; i++) {
            slope += g[i] * d[i];
            test = std::max(test, std::fabs(d[i]) / std::max(std::fabs(xold[i]), 1.0));
        }
        double lmin = 1e-7 / test, lam = 1, lam2 = 0, f2 = 0;
        for (bool first = true;; first = false) {
            for (size_t i = 0; i < n; i++)
                x[i] = std::min(upper[i], std::max(lower[i], xold[i] + lam * d[i]));
            double fv = eval(x);
            if (lam < lmin) {
                x = xold;
                return fv;
            }
            if (fv <= fold + 1e-4 * lam * slope)
                return fv;
            double lnew;
            if (first) {
                lnew = -slope / (2 * (fv - fold - slope));
            } else {
                double r1 = fv - fold - lam * slope, r2 = f2 - fold - lam2 * slope;
                double a = (r1 / (lam * lam) - r2 / (lam2 * lam2)) / (lam - lam2);
                double b = (-lam2 * r1 / (lam * lam) + lam * r2 / (lam2 * lam2)) / (lam - lam2);
                if (a == 0) {
                    lnew = -slope / (2 * b);
                } else {
                    double disc = b * b - 3 * a * slope;
                    if (disc < 0)
                        lnew = lam / 2;
                    else if (b <= 0)
                        lnew = (-b + std::sqrt(disc)) / (3 * a);
                    else
                        lnew = -slope / (b + std::sqrt(disc));
                }
                lnew = std::min(lnew, lam / 2);
            }
            lam2 = lam, f2 = fv, lam = std::max(lnew, 0.1 * lam);
        }
    }
    double run(std::vector<double> &p, double gtol) {
        size_t n = p.size();
        std::vector<double> g(n), gold(n), d(n), pnew(n), s(n), y(n), hy(n);
        std::vector<std::vector<double>> h(n, std::vector<double>(n, 0.0));
        double fv = value_and_gradient(p, g), sum = 0;
        std::vector<bool> was_held(n);
        for (size_t i = 0; i < n; i++) {
            h[i][i] = 1, d[i] = -g[i], sum += p[i] * p[i];
            was_held[i] = (p[i] <= lower[i] && g[i] > 0) || (p[i] >= upper[i] && g[i] < 0);
        }
        double stpmax = 100 * std::max(std::sqrt(sum), (double)n);
        for (int t = 1; t <= 200; t++) {
            fv = line_search(p, fv, g, d, pnew, stpmax);
            double test = 0;
            for (size_t i = 0; i < n; i++) {
                s[i] = pnew[i] - p[i], p[i] = pnew[i];
                test = std::max(test, std::fabs(s[i]) / std::max(std::fabs(p[i]), 1.0));
            }
            if (test < 1.2e-7)
                break;
            gold = g;
            value_and_gradient(p, g);
            // a coordinate on a bound its descent points beyond
            auto held = [&](size_t i) { return (p[i] <= lower[i] && g[i] > 0) || (p[i] >= upper[i] && g[i] < 0); };
            test = 0;
            for (size_t i = 0; i < n; i++)
                if (!held(i))
                    test = std::max(test, std::fabs(g[i]) * std::max(std::fabs(p[i]), 1.0) / std::max(std::fabs(fv), 1.0));
            if (test < gtol)
                break;
            double sy = 0, yhy = 0, yy = 0, ss = 0;
            bool released = false;
            for (size_t i = 0; i < n; i++) {
                y[i] = free_only && held(i) ? 0.0 : g[i] - gold[i];
                if (free_only && held(i))
                    s[i] = 0.0;
                released = released || (was_held[i] && !held(i));
                was_held[i] = held(i);
            }
            // a coordinate off its bound again starts the curvature estimate afresh
            if (free_only && released)
                for (size_t i = 0; i < n; i++)
                    for (size_t j = 0; j < n; j++)
                        h[i][j] = i == j ? 1.0 : 0.0;
            for (size_t i = 0; i < n; i++) {
                hy[i] = 0;
                for (size_t j = 0; j < n; j++)
                    hy[i] += h[i][j] * y[j];
            }
            for (size_t i = 0; i < n; i++)
                sy += s[i] * y[i], yhy += y[i] * hy[i], yy += y[i] * y[i], ss += s[i] * s[i];
            if (sy * sy > 3e-8 * yy * ss)
                for (size_t i = 0; i < n; i++)
                    for (size_t j = 0; j < n; j++) {
                        double ui = s[i] / sy - hy[i] / yhy, uj = s[j] / sy - hy[j] / yhy;
                        h[i][j] += s[i] * s[j] / sy - hy[i] * hy[j] / yhy + yhy * ui * uj;
                    }
            for (size_t i = 0; i < n; i++) {
                d[i] = 0;
                for (size_t j = 0; j < n; j++)
                    if (!held(i) && !held(j))
                        d[i] -= h[i][j] * g[j];
            }
        }
        return fv;
    }
};

TEST(BfgsTest, EvaluatesTheSamePointsAsTheStepByStepAlgorithm) {
    // Rosenbrock inside and against the box (the box cuts the valley, so trials are clamped),
    // and objectives whose line searches backtrack by the cubic fit, once with its cap.
    struct Case {
        const char *name;
        TestObjective::Function f;
        TestObjective::Gradient g;
        std::vector<double> start, lower, upper;
    };
    auto quartic = [](const double *x) { return std::pow(x[0] - 1, 4) + std::pow(x[1] + 0.5, 4) + x[0] * x[1]; };
    auto quartic_gradient = [](const double *x, double *g) {
        g[0] = 4 * std::pow(x[0] - 1, 3) + x[1];
        g[1] = 4 * std::pow(x[1] + 0.5, 3) + x[0];
    };
    // Flat near the minimum and steep away from it: a cubic fit proposes more than half the step.
    auto eighth = [](const double *x) { return std::pow(x[0], 8) + std::pow(x[1] - 1, 8) + 0.1 * x[0] * x[1]; };
    auto eighth_gradient = [](const double *x, double *g) {
        g[0] = 8 * std::pow(x[0], 7) + 0.1 * x[1];
        g[1] = 8 * std::pow(x[1] - 1, 7) + 0.1 * x[0];
    };
    auto rosen = [](const double *x) { return rosenbrock(x, 2); };
    auto rosen_gradient = [](const double *x, double *g) { rosenbrock_gradient(x, g, 2); };
    const Case cases[] = {
        {"rosenbrock", rosen, rosen_gradient, {-1.2, 1.0}, {-5, -5}, {5, 5}},
        {"rosenbrock, boxed", rosen, rosen_gradient, {-1.2, 1.0}, {-1.5, 0.2}, {0.8, 0.6}},
        {"quartic", quartic, quartic_gradient, {4.0, -3.0}, {-10, -10}, {10, 10}},
        {"eighth powers", eighth, eighth_gradient, {1.3, 2.1}, {-10, -10}, {10, 10}},
    };
    for (const Case &c : cases) {
        for (const bool free_only : {false, true}) {
            SCOPED_TRACE(free_only ? "curvature of the free coordinates" : "curvature of all coordinates");
            TestObjective f(2, c.f, c.g);
            f.setCurvatureOfFreeOnly(free_only);
            double x[3] = {0, c.start[0], c.start[1]};
            double lower[3] = {0, c.lower[0], c.lower[1]}, upper[3] = {0, c.upper[0], c.upper[1]};
            int iter;
            double value;
            f.dfpmin(x, 2, lower, upper, 1e-10, &iter, &value, nullptr);

            ReferenceBfgs ref{c.f, c.g, c.lower, c.upper, free_only, {}};
            std::vector<double> p = c.start;
            double ref_value = ref.run(p, 1e-10);
            ASSERT_GT(ref.points.size(), 10u) << c.name;
            // The same arithmetic grouped differently (1/sy as a factor) rounds differently.
            ASSERT_EQ(f.points.size(), ref.points.size()) << c.name;
            for (size_t k = 0; k < ref.points.size(); k++)
                for (int i = 0; i < 2; i++)
                    ASSERT_NEAR(f.points[k][i], ref.points[k][i], 1e-9 * std::max(1.0, std::fabs(ref.points[k][i])))
                        << c.name << " evaluation " << k;
            EXPECT_NEAR(value, ref_value, 1e-12) << c.name;
            EXPECT_NEAR(x[1], p[0], 1e-9) << c.name;
            EXPECT_NEAR(x[2], p[1], 1e-9) << c.name;
        }
    }
}

TEST(BfgsTest, NumericalGradientThroughTheDefaults) {
    // Forward differences bias the gradient by about 1e-4 times the curvature.
    TestObjective f(2, coupled_quadratic);
    double x[3] = {0, -3.0, 4.0};
    double lower[3] = {0, -5.0, -5.0}, upper[3] = {0, 5.0, 5.0};
    bool flags[3] = {false, false, false};
    double value = f.minimizeMultiDimen(x, 2, lower, upper, flags, 1e-8);
    EXPECT_NEAR(x[1], 1.0, 1e-3);
    EXPECT_NEAR(x[2], 2.0, 1e-3);
    EXPECT_LT(value, 1e-6);
}

// The difference quotients of the default gradient, written out with the value at the point
// always evaluated first: the gradient as it is computed when nothing is known of the point.
class EvaluatingGradient : public TestObjective {
public:
    using TestObjective::TestObjective;
    double derivativeFunk(double x[], double dfx[]) override {
        const int n = getNDim();
        const double fx = targetFunk(x);
        for (int dim = 1; dim <= n; dim++) {
            const double old_value = x[dim];
            const double step = old_value == 0.0 ? 1e-4 : std::fabs(old_value) * 1e-4;
            x[dim] = old_value + step;
            const double h = x[dim] - old_value;
            const double up = targetFunk(x);
            if (central_differences && !(old_value > 0.0 && old_value - h <= 0.0)) {
                x[dim] = old_value - h;
                dfx[dim] = (up - targetFunk(x)) / (2.0 * h);
            } else {
                dfx[dim] = (up - fx) / h;
            }
            x[dim] = old_value;
        }
        return fx;
    }
};

// Evaluations of the same point one right after the other.
size_t repeated_evaluations(const std::vector<std::vector<double>> &points) {
    size_t count = 0;
    for (size_t k = 1; k < points.size(); k++)
        count += points[k] == points[k - 1];
    return count;
}

TEST(BfgsTest, GradientTakesTheValueTheLastEvaluationFoundAtItsPoint) {
    // A BFGS run evaluates the point its line search found just before its gradient there,
    // and a run until flat the point it starts from: that repeated evaluation is left out,
    // and nothing else changes, down to the last bit of every point and value. Only a repeat
    // of the last evaluation may go: the rest of the sequence is the same.
    auto f = [](const double *x) {
        return 5000.0 + rosenbrock(x, 2) + std::pow(x[2] - 0.3, 4) + 0.5 * x[0] * x[2];
    };
    double lower[4] = {0, -3.0, -3.0, -3.0}, upper[4] = {0, 3.0, 3.0, 3.0};
    for (bool until_flat : {false, true}) {
        SCOPED_TRACE(until_flat ? "runs until flat, central differences" : "one run, forward differences");
        TestObjective taking(3, f);
        EvaluatingGradient evaluating(3, f);
        double x[4] = {0, -1.2, 1.0, 1.5}, y[4] = {0, -1.2, 1.0, 1.5};
        double value, reference;
        if (until_flat) {
            value = taking.minimizeMultiDimenToFlat(x, 3, lower, upper, 1e-12, 1e-10);
            reference = evaluating.minimizeMultiDimenToFlat(y, 3, lower, upper, 1e-12, 1e-10);
        } else {
            int iter, reference_iter;
            taking.dfpmin(x, 3, lower, upper, 1e-10, &iter, &value, nullptr);
            evaluating.dfpmin(y, 3, lower, upper, 1e-10, &reference_iter, &reference, nullptr);
            EXPECT_EQ(iter, reference_iter);
        }
        EXPECT_EQ(value, reference);
        for (int i = 1; i <= 3; i++)
            EXPECT_EQ(x[i], y[i]);
        const size_t repeats = repeated_evaluations(evaluating.points);
        ASSERT_GT(repeats, 10u);
        EXPECT_EQ(repeated_evaluations(taking.points), 0u);
        std::vector<std::vector<double>> once;
        for (size_t k = 0; k < evaluating.points.size(); k++)
            if (k == 0 || evaluating.points[k] != evaluating.points[k - 1])
                once.push_back(evaluating.points[k]);
        EXPECT_TRUE(taking.points == once);
        EXPECT_EQ(taking.evaluations + static_cast<int>(repeats), evaluating.evaluations);
    }
}

TEST(BfgsTest, BoundaryMinimumRestartsAndKeepsTheBestRun) {
    // (x+1)^2 + (y-2)^2 on [0,5]^2: x ends on its lower bound every run, so the search is
    // restarted three times; the best point (0, 2) is returned with value 1.
    init_random(777);
    TestObjective f(
        2, [](const double *x) { return (x[0] + 1.0) * (x[0] + 1.0) + (x[1] - 2.0) * (x[1] - 2.0); },
        [](const double *x, double *g) {
            g[0] = 2.0 * (x[0] + 1.0);
            g[1] = 2.0 * (x[1] - 2.0);
        });
    double x[3] = {0, 3.0, 4.0};
    double lower[3] = {0, 0.0, 0.0}, upper[3] = {0, 5.0, 5.0};
    bool flags[3] = {false, true, false};
    testing::internal::CaptureStdout();
    double value = f.minimizeMultiDimen(x, 2, lower, upper, flags, 1e-12);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Restart estimation at the boundary... \n"
                   "Restart estimation at the boundary... \n"
                   "Restart estimation at the boundary... \n");
    EXPECT_EQ(x[1], 0.0);
    EXPECT_NEAR(x[2], 2.0, 1e-7);
    EXPECT_NEAR(value, 1.0, 1e-12);
    // Every point evaluated lies in the box (trials are clamped coordinate-wise).
    for (const auto &p : f.points) {
        EXPECT_GE(p[0], 0.0);
        EXPECT_LE(p[0], 5.0);
        EXPECT_GE(p[1], 0.0);
        EXPECT_LE(p[1], 5.0);
    }
}

// A steep coordinate whose minimum lies beyond its bound: its share of the slope cannot be
// realised by any clamped trial, and once counted the line search failed at every length and
// the run ended, as converged, at its start. The run holds it on the bound and brings the
// other coordinate to its best, x = 0 and y = 2 (value 1000).
TEST(BfgsTest, CoordinateHeldOnItsBoundLetsTheOthersDescend) {
    struct Case {
        const char *name;
        double coupling, x0, y0;
    } cases[] = {
        {"held from the start", 0.0, 0.0, 0.0},
        // x reaches the bound during the run; through the curvature estimate its gradient
        // would tilt the direction of y
        {"held on the way, coupled", 30.0, 3.0, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto f = [&](const double *x) {
            return 1000.0 * (x[0] + 1) * (x[0] + 1) + (x[1] - 2) * (x[1] - 2) + c.coupling * x[0] * x[1];
        };
        auto gradient = [&](const double *x, double *g) {
            g[0] = 2000.0 * (x[0] + 1) + c.coupling * x[1];
            g[1] = 2.0 * (x[1] - 2) + c.coupling * x[0];
        };
        double lower[3] = {0, 0.0, 0.0}, upper[3] = {0, 5.0, 5.0};
        TestObjective analytic(2, f, gradient);
        double x[3] = {0, c.x0, c.y0};
        int iter;
        double value;
        analytic.dfpmin(x, 2, lower, upper, 1e-12, &iter, &value, nullptr);
        EXPECT_EQ(x[1], 0.0);
        EXPECT_NEAR(x[2], 2.0, 1e-6);
        EXPECT_NEAR(value, 1000.0, 1e-9);
        EXPECT_LT(iter, 50);
        // with the forward differences the models use
        TestObjective numerical(2, f);
        double y[3] = {0, c.x0, c.y0};
        bool flags[3] = {false, false, false};
        numerical.minimizeMultiDimen(y, 2, lower, upper, flags, 1e-10);
        EXPECT_EQ(y[1], 0.0);
        EXPECT_NEAR(y[2], 2.0, 1e-3);
    }
}

// An objective that bends on the bound x1 = 1: within the box a bowl around (0.2, 0.3),
// beyond it falling steeply, as a weight past the bound of a Lie-Markov model changes the
// rates in another way than one within.
TEST(BfgsTest, ObjectiveBentOnItsBoundIsDifferencedWithinTheBox) {
    struct Boxed : TestObjective {
        using TestObjective::TestObjective;
        void keepWithinBox() { differences_within_box = true; }
    };
    auto f = [](const double *x) {
        const double bowl = (x[0] - 0.2) * (x[0] - 0.2) + (x[1] - 0.3) * (x[1] - 0.3);
        return x[0] > 1.0 ? bowl - 5.0 * (x[0] - 1.0) : bowl;
    };
    double lower[3] = {0, -1.0, -1.0}, upper[3] = {0, 1.0, 1.0};
    bool flags[3] = {false, false, false};

    // Stepped past the bound, the slope there holds the first coordinate on it.
    TestObjective outward(2, f);
    double y[3] = {0, 1.0, 1.0};
    outward.minimizeMultiDimen(y, 2, lower, upper, flags, 1e-10);
    EXPECT_EQ(y[1], 1.0);

    Boxed within(2, f);
    within.keepWithinBox();
    double z[3] = {0, 1.0, 1.0};
    const double value = within.minimizeMultiDimen(z, 2, lower, upper, flags, 1e-10);
    EXPECT_NEAR(z[1], 0.2, 1e-4);
    EXPECT_NEAR(z[2], 0.3, 1e-4);
    EXPECT_NEAR(value, 0.0, 1e-8);
    for (const std::vector<double> &point : within.points)
        for (int i = 0; i < 2; i++) {
            EXPECT_GE(point[i], lower[i + 1]);
            EXPECT_LE(point[i], upper[i + 1]);
        }
}

TEST(BfgsTest, LineSearchWithoutDescentKeepsThePoint) {
    // Along an ascent direction no trial satisfies the decrease test: the point stays and
    // the flag is set.
    TestObjective f(1, [](const double *x) { return x[0] * x[0]; });
    double xold[2] = {0, 1.0}, g[2] = {0, 2.0}, p[2] = {0, 1.0}, x[2] = {0, 0.0};
    double lower[2] = {0, -10.0}, upper[2] = {0, 10.0};
    double fx;
    int check;
    f.lnsrch(1, xold, 1.0, g, p, x, &fx, 100.0, &check, lower, upper);
    EXPECT_EQ(check, 1);
    EXPECT_EQ(x[1], 1.0);
}

// ---------------------------------------------------------------------------------------
// Multi-dimensional Newton
// ---------------------------------------------------------------------------------------

// Objective with analytic gradient and Hessian for the Newton iteration.
class NewtonObjective : public TestObjective {
public:
    using Hessian = std::function<void(const double *x, double *h)>;
    NewtonObjective(int n, Function f, Gradient g, Hessian h)
        : TestObjective(n, f, g), n_(n), f_(f), g_(g), h_(h) {}
    void computeFuncDervMulti(double *x, double *df, double *ddf) override {
        derivative_calls++;
        g_(x, df);
        df[n_] = f_(x);
        h_(x, ddf);
    }
    int derivative_calls = 0;

private:
    int n_;
    Function f_;
    Gradient g_;
    Hessian h_;
};

TEST(NewtonMultiTest, QuadraticAndSeparableObjectives) {
    // x^2 + xy + y^2 + x - 4y: minimum -7 at (-2, 3), reached by one Newton step.
    NewtonObjective quadratic(
        2, [](const double *x) { return x[0] * x[0] + x[0] * x[1] + x[1] * x[1] + x[0] - 4.0 * x[1]; },
        [](const double *x, double *g) {
            g[0] = 2.0 * x[0] + x[1] + 1.0;
            g[1] = x[0] + 2.0 * x[1] - 4.0;
        },
        [](const double *, double *h) {
            h[0] = 2.0;
            h[1] = 1.0;
            h[2] = 1.0;
            h[3] = 2.0;
        });
    double lower[2] = {-10, -10}, upper[2] = {10, 10};
    double x[2] = {5.0, -4.0};
    double value = quadratic.minimizeNewtonMulti(lower, x, upper, 1e-10, 2, 100);
    EXPECT_NEAR(x[0], -2.0, 1e-12);
    EXPECT_NEAR(x[1], 3.0, 1e-12);
    EXPECT_NEAR(value, -7.0, 1e-12);

    // sum of exp(x_i) - 2 x_i: minimum at ln 2 in every coordinate.
    NewtonObjective separable(
        3,
        [](const double *x) {
            double s = 0.0;
            for (int i = 0; i < 3; i++)
                s += std::exp(x[i]) - 2.0 * x[i];
            return s;
        },
        [](const double *x, double *g) {
            for (int i = 0; i < 3; i++)
                g[i] = std::exp(x[i]) - 2.0;
        },
        [](const double *x, double *h) {
            for (int i = 0; i < 9; i++)
                h[i] = (i % 4 == 0) ? std::exp(x[i / 3]) : 0.0;
        });
    double lower3[3] = {-5, -5, -5}, upper3[3] = {5, 5, 5};
    double x3[3] = {0.0, 2.0, -3.0};
    value = separable.minimizeNewtonMulti(lower3, x3, upper3, 1e-12, 3, 100);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(x3[i], std::log(2.0), 1e-12) << i;
    EXPECT_NEAR(value, 3.0 * (2.0 - 2.0 * std::log(2.0)), 1e-12);
}

TEST(NewtonMultiTest, MinimumBeyondTheBoxEndsOnTheBound) {
    // (x-5)^2 on [0, 2]: the step is shortened into the box and the result stays there.
    NewtonObjective f(
        1, [](const double *x) { return (x[0] - 5.0) * (x[0] - 5.0); },
        [](const double *x, double *g) { g[0] = 2.0 * (x[0] - 5.0); }, [](const double *, double *h) { h[0] = 2.0; });
    double lower[1] = {0.0}, upper[1] = {2.0}, x[1] = {1.0};
    double value = f.minimizeNewtonMulti(lower, x, upper, 1e-6, 1, 100);
    EXPECT_EQ(x[0], 2.0);
    EXPECT_EQ(value, 9.0);
    for (const auto &p : f.points)
        EXPECT_LE(p[0], 2.0);
}

TEST(NewtonMultiTest, IterationLimits) {
    auto make = [] {
        return NewtonObjective(
            1, [](const double *x) { return (x[0] - 1.0) * (x[0] - 1.0); },
            [](const double *x, double *g) { g[0] = 2.0 * (x[0] - 1.0); },
            [](const double *, double *h) { h[0] = 2.0; });
    };
    double lower[1] = {-10.0}, upper[1] = {10.0};

    // One iteration allowed: nothing moves, the clamped start comes back after one
    // evaluation of the objective.
    NewtonObjective one = make();
    double x[1] = {20.0};
    double value = one.minimizeNewtonMulti(lower, x, upper, 1e-8, 1, 1);
    EXPECT_EQ(x[0], 10.0);
    EXPECT_EQ(value, 81.0);
    EXPECT_EQ(one.evaluations, 1);
    EXPECT_EQ(one.derivative_calls, 1);

    NewtonObjective none = make();
    x[0] = 4.0;
    testing::internal::CaptureStdout();
    value = none.minimizeNewtonMulti(lower, x, upper, 1e-8, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Maximum number of iterations exceeded in minimizeNewtonMulti\n");
    EXPECT_EQ(x[0], 4.0);
    EXPECT_EQ(value, 9.0);
}

} // namespace

#include "utils/optimization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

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

// The library's one-dimensional minimiser of the model fitting against the method written out
// step by step as the library defines it: the start from the middle point alone, the absolute
// tolerance of 1e-5 and a step of the least length that goes down when its direction is zero.
// The whole sequence of evaluated points must be the same, to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "ell/ell_internal.h"
#include "tests/utils/reference_brent.h"

namespace {

// The method as the library defines it, from the middle point alone.
struct ReferenceLibraryBrent {
    std::function<double(double)> f;
    std::vector<double> points;
    double minimum(double ax, double bx, double cx, double fb, double tol, double &fmin) {
        reference_brent::Points p{bx, fb, bx, fb, bx, fb};
        auto eval = [this](double x) {
            points.push_back(x);
            return f(x);
        };
        reference_brent::minimise(eval, std::min(ax, cx), std::max(ax, cx), p, tol, 1e-5, false);
        fmin = p.fx;
        return p.x;
    }
};

TEST(EllBrent, EvaluatesTheSamePointsAsTheStepByStepMethod) {
    struct Case {
        const char *name;
        std::function<double(double)> f;
        double ax, bx, cx, tol;
    };
    const Case cases[] = {
        {"quadratic", [](double x) { return (x - 3.0) * (x - 3.0); }, 0.0, 1.0, 10.0, 1e-4},
        {"x - log x", [](double x) { return x - std::log(x); }, 0.01, 0.2, 10.0, 1e-6},
        {"quartic, flat bottom", [](double x) { return std::pow(x - 0.7, 4) + 0.1 * x; }, -2.0, 1.5, 3.0, 1e-4},
        {"two minima", [](double x) { return std::sin(3 * x) + 0.1 * x * x; }, 4.0, 0.3, -4.0, 1e-5},
        {"minimum on the upper end", [](double x) { return -std::log(x); }, 0.1, 0.5, 2.0, 1e-4},
        {"no relative tolerance", [](double x) { return std::cosh(x - 2.0); }, -5.0, 1.0, 5.0, 0.0},
        // The parabola lands on the middle of a narrow bracket, so that the step of the least
        // length has no direction of its own.
        {"minimum in the middle of a narrow bracket", [](double x) { return (x - 0.265625) * (x - 0.265625); }, 0.25,
         0x1.03d1bdc9813b3p-2, 0.28125, 0.0},
    };
    for (const Case &c : cases) {
        std::vector<double> points;
        auto f = [&](double x) {
            points.push_back(x);
            return c.f(x);
        };
        ReferenceLibraryBrent reference{c.f, {}};
        double fmin = 0.0, reference_fmin = 0.0;
        const double fb = c.f(c.bx);
        const double x = ell_brent_minimum(f, c.ax, c.bx, c.cx, fb, c.tol, fmin);
        const double reference_x = reference.minimum(c.ax, c.bx, c.cx, fb, c.tol, reference_fmin);
        EXPECT_EQ(points, reference.points) << c.name;
        EXPECT_EQ(x, reference_x) << c.name;
        EXPECT_EQ(fmin, reference_fmin) << c.name;
        EXPECT_EQ(fmin, c.f(x)) << c.name;
    }
}

} // namespace

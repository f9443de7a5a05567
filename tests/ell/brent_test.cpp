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

namespace {

struct ReferenceLibraryBrent {
    std::function<double(double)> f;
    std::vector<double> points;
    double eval(double x) {
        points.push_back(x);
        return f(x);
    }
    static double sign_of(double a, double b) { return b > 0.0 ? std::fabs(a) : -std::fabs(a); }
    double minimum(double ax, double bx, double cx, double fb, double tol, double &fmin) {
        double a = std::min(ax, cx), b = std::max(ax, cx);
        double x = bx, w = bx, v = bx, fx = fb, fw = fb, fv = fb, d = 0.0, e = 0.0;
        for (int it = 0; it < 100; it++) {
            double xm = (a + b) / 2, tol1 = tol * std::fabs(x) + 1e-5, tol2 = 2 * tol1;
            if (std::fabs(x - xm) <= tol2 - (b - a) / 2)
                break;
            bool parabola = false;
            if (std::fabs(e) > tol1) {
                double r = (x - w) * (fx - fv), q = (x - v) * (fx - fw);
                double p = (x - v) * q - (x - w) * r;
                q = 2 * (q - r);
                if (q > 0)
                    p = -p;
                q = std::fabs(q);
                double e_before = e;
                e = d;
                if (!(std::fabs(p) >= std::fabs(q * e_before / 2) || p <= q * (a - x) || p >= q * (b - x))) {
                    parabola = true;
                    d = p / q;
                    if (x + d - a < tol2 || b - (x + d) < tol2)
                        d = sign_of(tol1, xm - x);
                }
            }
            if (!parabola) {
                e = (x >= xm) ? a - x : b - x;
                d = 0.381966 * e;
            }
            double u = (std::fabs(d) >= tol1) ? x + d : x + sign_of(tol1, d);
            double fu = eval(u);
            if (fu <= fx) {
                (u >= x ? a : b) = x;
                v = w, fv = fw, w = x, fw = fx, x = u, fx = fu;
            } else {
                (u < x ? a : b) = u;
                if (fu <= fw || w == x)
                    v = w, fv = fw, w = u, fw = fu;
                else if (fu <= fv || v == x || v == w)
                    v = u, fv = fu;
            }
        }
        fmin = fx;
        return x;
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

// Brent's method written out step by step from the algorithm, for the tests that compare a
// minimiser's whole sequence of evaluated points with it. The program's two minimisers differ
// in the absolute tolerance added to the relative one and in the direction of a step of the
// least length whose own direction is zero; the start points are the caller's.
#ifndef MORVANE_TESTS_UTILS_REFERENCE_BRENT_H
#define MORVANE_TESTS_UTILS_REFERENCE_BRENT_H

#include <cmath>
#include <functional>

namespace reference_brent {

// The best point x, the second best w and the previous w, v, with their values.
struct Points {
    double x, fx, w, fw, v, fv;
};

// At most 100 iterations on [a, b] (a < b) from p, to the relative tolerance tol; eval gives
// (and records) the value of a point.
inline void minimise(const std::function<double(double)> &eval, double a, double b, Points &p, double tol,
                     double absolute_tolerance, bool zero_step_upward) {
    auto sign_of = [zero_step_upward](double m, double s) {
        return (zero_step_upward ? s >= 0.0 : s > 0.0) ? std::fabs(m) : -std::fabs(m);
    };
    double x = p.x, fx = p.fx, w = p.w, fw = p.fw, v = p.v, fv = p.fv;
    double e = 0.0, d = 0.0;
    for (int it = 0; it < 100; it++) {
        double xm = (a + b) / 2, tol1 = tol * std::fabs(x) + absolute_tolerance, tol2 = 2 * tol1;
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
            if (!(std::fabs(p) >= std::fabs(q * e / 2) || p <= q * (a - x) || p >= q * (b - x))) {
                parabola = true;
                e = d;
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
    p = {x, fx, w, fw, v, fv};
}

} // namespace reference_brent

#endif

// Brent's one-dimensional minimisation (parabolic steps, golden sections where a parabola
// cannot be trusted), shared by the program's optimiser and the library's model fitting. The
// callers differ in the absolute tolerance, in where the second and third points start and in
// what they do with the end state, so those stay with them; only the iteration lives here.
#ifndef MORVANE_UTILS_BRENT_H
#define MORVANE_UTILS_BRENT_H

#include <cmath>

// The points Brent's method keeps: x the best so far, w the second best, v the previous w,
// each with its function value.
struct BrentPoints {
    double x, fx;
    double w, fw;
    double v, fv;
};

struct BrentSettings {
    double absolute_tolerance; // added to the relative tolerance times |x|
    int max_iterations;
    // The direction of a step of the least length when the step it replaces is zero (or the
    // point lies on the bracket's middle): up, or down.
    bool zero_step_upward;
};

// The fraction of the larger side of the bracket a golden-section step covers.
const double BRENT_GOLDEN_FRACTION = 0.381966;

// Minimises f on [a, b] (a < b) from the points p, to the relative tolerance tol. Returns true
// when the bracket has shrunk to the tolerance, false when the iterations ran out; p is left at
// the last state either way.
template <class F>
bool brent_minimise(F &&f, double a, double b, BrentPoints &p, double tol, const BrentSettings &settings) {
    auto with_sign_of = [&settings](double magnitude, double sign) {
        const bool positive = settings.zero_step_upward ? sign >= 0.0 : sign > 0.0;
        return positive ? std::fabs(magnitude) : -std::fabs(magnitude);
    };
    double x = p.x, fx = p.fx, w = p.w, fw = p.fw, v = p.v, fv = p.fv;
    double d = 0.0, e = 0.0;
    bool converged = false;
    for (int iter = 0; iter < settings.max_iterations; iter++) {
        const double xm = 0.5 * (a + b);
        const double tol1 = tol * std::fabs(x) + settings.absolute_tolerance;
        const double tol2 = 2.0 * tol1;
        if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) {
            converged = true;
            break;
        }
        bool golden_step = true;
        if (std::fabs(e) > tol1) {
            // Parabola through x, w and v.
            double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double pn = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0.0)
                pn = -pn;
            q = std::fabs(q);
            const double e_old = e;
            e = d;
            if (!(std::fabs(pn) >= std::fabs(0.5 * q * e_old) || pn <= q * (a - x) || pn >= q * (b - x))) {
                golden_step = false;
                d = pn / q;
                const double u = x + d;
                if (u - a < tol2 || b - u < tol2)
                    d = with_sign_of(tol1, xm - x);
            }
        }
        if (golden_step) {
            e = (x >= xm) ? a - x : b - x;
            d = BRENT_GOLDEN_FRACTION * e;
        }
        const double u = (std::fabs(d) >= tol1) ? x + d : x + with_sign_of(tol1, d);
        const double fu = f(u);
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            fv = fw;
            w = x;
            fw = fx;
            x = u;
            fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || w == x) {
                v = w;
                fv = fw;
                w = u;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    p = {x, fx, w, fw, v, fv};
    return converged;
}

#endif

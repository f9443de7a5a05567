// An objective for the multi-dimensional minimisers built from plain functions on 0-based
// arrays, recording how it was evaluated.
#ifndef MORVANE_TESTS_UTILS_TEST_OBJECTIVE_H
#define MORVANE_TESTS_UTILS_TEST_OBJECTIVE_H

#include <functional>
#include <vector>

#include "utils/optimization.h"

class TestObjective : public Optimization {
public:
    using Function = std::function<double(const double *x)>;
    using Gradient = std::function<void(const double *x, double *g)>;

    TestObjective(int n, Function f, Gradient g = nullptr) : n_(n), f_(std::move(f)), g_(std::move(g)) {}

    int getNDim() override { return n_; }

    double targetFunk(double x[]) override {
        evaluations++;
        points.emplace_back(x + 1, x + 1 + n_);
        return f_(x + 1);
    }

    // Analytic gradient when given, otherwise the base class's forward differences.
    double derivativeFunk(double x[], double dfx[]) override {
        gradient_calls++;
        if (!g_)
            return Optimization::derivativeFunk(x, dfx);
        g_(x + 1, dfx + 1);
        return targetFunk(x);
    }

    // BFGS curvature from the free coordinates alone, as in minimizeMultiDimenToFlat's runs
    void setCurvatureOfFreeOnly(bool on) { curvature_of_free_only = on; }

    int evaluations = 0;
    int gradient_calls = 0;
    std::vector<std::vector<double>> points; // every point targetFunk saw, 0-based

private:
    int n_;
    Function f_;
    Gradient g_;
};

inline double rosenbrock(const double *x, int n) {
    double sum = 0.0;
    for (int i = 0; i + 1 < n; i += 2)
        sum += 100.0 * (x[i + 1] - x[i] * x[i]) * (x[i + 1] - x[i] * x[i]) + (1.0 - x[i]) * (1.0 - x[i]);
    return sum;
}

inline void rosenbrock_gradient(const double *x, double *g, int n) {
    for (int i = 0; i + 1 < n; i += 2) {
        double t = x[i + 1] - x[i] * x[i];
        g[i] = -400.0 * x[i] * t - 2.0 * (1.0 - x[i]);
        g[i + 1] = 200.0 * t;
    }
}

#endif

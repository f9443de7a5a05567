/*
 * Turns a programme held row by row into the column-wise form CBC loads, runs branch and cut on it
 * and translates the outcome into a LinkedSolution. Contradictory column bounds are answered
 * before a model exists. After the search the outcomes are tested in a fixed order: unbounded,
 * infeasible, not proven optimal. Column values are filled in only when an optimum is proven. The
 * model lives for one call, and one summary line is appended to the caller's log.
 */
#include "zur/cbcsolver.h"

#include <coin/Cbc_C_Interface.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// CBC reads DBL_MAX as no bound.
const double kNoBound = DBL_MAX;
// A value of an integer column this close to an integer is that integer (CBC leaves them within
// its integrality tolerance): the solution file then reads as GLPK's does.
const double kIntegral = 1e-6;

struct ModelDeleter {
    void operator()(Cbc_Model *m) const { Cbc_deleteModel(m); }
};

double bound(double value) { return std::isinf(value) ? (value > 0 ? kNoBound : -kNoBound) : value; }

} // namespace

std::string cbc_solver_name() { return std::string("CBC ") + Cbc_getVersion(); }

LinkedSolution solve_cbc(const LinearProgramme &lp, std::string &log, const LinkedSettings &settings, int threads) {
    LinkedSolution result;
    const int ncols = lp.columns(), nrows = static_cast<int>(lp.rows.size());
    for (int j = 0; j < ncols; j++)
        if (lp.lower[j] > lp.upper[j]) {
            result.status = LinkedSolution::INFEASIBLE;
            result.message = "the bounds of " + lp.names[j] + " admit no value";
            return result;
        }
    // the matrix by column, as the library loads it
    std::vector<CoinBigIndex> start(ncols + 1, 0);
    for (const auto &row : lp.rows)
        for (const auto &term : row.terms)
            start[term.first + 1]++;
    // The counts sit one slot late so that the running sum turns them into first positions:
    // columns with 2, 0 and 3 entries give 0 2 0 3, then 0 2 2 5. Column j fills start[j] up to,
    // but not including, start[j + 1].
    for (int j = 0; j < ncols; j++)
        start[j + 1] += start[j];
    // A moving copy of the column starts: filling advances next, while start must stay intact for
    // Cbc_loadProblem.
    std::vector<CoinBigIndex> next(start.begin(), start.end() - 1);
    std::vector<int> index(lp.nonzeros());
    std::vector<double> value(lp.nonzeros()), row_lower(nrows), row_upper(nrows);
    for (int i = 0; i < nrows; i++) {
        const LinearProgramme::Row &row = lp.rows[i];
        for (const auto &term : row.terms) {
            index[next[term.first]] = i;
            value[next[term.first]++] = term.second;
        }
        // A sense other than L or G gets rhs on both sides, which makes the row an equation.
        row_lower[i] = row.sense == 'L' ? -kNoBound : row.rhs;
        row_upper[i] = row.sense == 'G' ? kNoBound : row.rhs;
    }
    std::vector<double> lower(ncols), upper(ncols);
    for (int j = 0; j < ncols; j++) {
        lower[j] = bound(lp.lower[j]);
        upper[j] = bound(lp.upper[j]);
    }
    std::unique_ptr<Cbc_Model, ModelDeleter> owner(Cbc_newModel());
    Cbc_Model *model = owner.get();
    Cbc_loadProblem(model, ncols, nrows, start.data(), index.data(), value.data(), lower.data(), upper.data(),
                    lp.objective.data(), row_lower.data(), row_upper.data());
    Cbc_setObjSense(model, lp.maximise ? -1 : 1);
    for (int j = 0; j < ncols; j++)
        if (lp.integer[j])
            Cbc_setInteger(model, j);
    // the library would print to the standard output: the summary below goes to the log instead
    Cbc_setLogLevel(model, 0);
    // With a gap allowed, the search could stop at a solution merely close to the bound.
    Cbc_setAllowableGap(model, 0);
    Cbc_setAllowableFractionGap(model, 0);
    Cbc_setParameter(model, "threads", std::to_string(threads < 1 ? 1 : threads).c_str());
    if (settings.seconds > 0)
        Cbc_setMaximumSeconds(model, settings.seconds);
    const int code = Cbc_solve(model);
    const int status = Cbc_status(model), secondary = Cbc_secondaryStatus(model);
    log += "CBC status " + std::to_string(status) + ", secondary status " + std::to_string(secondary) + ", " +
           std::to_string(Cbc_getNodeCount(model)) + " nodes\n";
    if (Cbc_isContinuousUnbounded(model)) {
        result.status = LinkedSolution::UNBOUNDED;
        result.message = "the objective is unbounded";
        return result;
    }
    if (Cbc_isProvenInfeasible(model)) {
        // the library's verdict on some unbounded programmes too; with every column bounded it
        // cannot be that
        bool bounded = true;
        for (int j = 0; j < ncols; j++)
            bounded = bounded && std::isfinite(lp.lower[j]) && std::isfinite(lp.upper[j]);
        result.status = LinkedSolution::INFEASIBLE;
        result.message = bounded ? "the programme has no feasible solution"
                                 : "the programme has no feasible solution, or its objective is unbounded";
        return result;
    }
    // A search ended by the time limit lands here. The status keeps the value it was constructed
    // with and no column values are returned, even if CBC holds a feasible solution.
    if (code != 0 || !Cbc_isProvenOptimal(model) || !Cbc_getColSolution(model)) {
        result.message = "branch and cut did not prove an optimum (status " + std::to_string(status) +
                         ", secondary status " + std::to_string(secondary) + ")";
        return result;
    }
    const double *solution = Cbc_getColSolution(model);
    result.values.assign(solution, solution + ncols);
    // 2.9999999 becomes 3 and -1e-9 becomes 0; a value further from an integer than kIntegral
    // stays as CBC gave it.
    for (int j = 0; j < ncols; j++)
        if (lp.integer[j] && std::fabs(result.values[j] - std::round(result.values[j])) < kIntegral)
            result.values[j] = std::round(result.values[j]) + 0.0;  // no negative zero
    // The constant was not part of the loaded model, so it is added here.
    result.objective = Cbc_getObjValue(model) + lp.objective_constant;
    result.status = LinkedSolution::OPTIMAL;
    return result;
}

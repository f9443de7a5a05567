/*
 * Copies a LinearProgramme into a GLPK problem, solves its relaxation by the simplex method and,
 * when a column is integer, goes on to branch and bound. The relaxation comes first because its
 * verdict can end the solve early. The library's messages reach the caller's log through a hook
 * that a guard object holds for the length of the solve, and an owning pointer frees the problem
 * on whichever path returns. Values and objective are meant for use with the status OPTIMAL; the
 * other outcomes carry a message instead.
 */
#include "zur/linkedsolver.h"

#include <glpk.h>

#include <cmath>
#include <memory>

namespace {

// The library's terminal output goes to the log of the solve instead of the screen.
int to_log(void *info, const char *text) {
    *static_cast<std::string *>(info) += text;
    // A nonzero return tells the library that the text was dealt with, which keeps it off the
    // terminal.
    return 1;
}

// The hook keeps the address of the log, so the string must outlive this guard. The destructor
// removes the hook instead of restoring an earlier one, so two guards must not be nested.
struct TerminalToLog {
    explicit TerminalToLog(std::string &log) { glp_term_hook(to_log, &log); }
    ~TerminalToLog() { glp_term_hook(nullptr, nullptr); }
};

struct ProblemDeleter {
    void operator()(glp_prob *p) const { glp_delete_prob(p); }
};

// Picks the library's bound type: 0 to 1 gives GLP_DB, 0 to infinity GLP_LO, 1 to 1 GLP_FX. Equal
// bounds need their own type, as the simplex method rejects a double-bounded column whose lower
// bound is not below its upper one.
int bound_type(double lower, double upper) {
    const bool has_lower = std::isfinite(lower), has_upper = std::isfinite(upper);
    if (has_lower && has_upper)
        return lower == upper ? GLP_FX : GLP_DB;
    if (has_lower)
        return GLP_LO;
    return has_upper ? GLP_UP : GLP_FR;
}

// Stops the branch and bound once the search has taken its budget of simplex iterations.
struct Budget {
    long long iterations;
    bool reached = false;
};

// The library calls this at many points of the search. The flag makes the request to terminate
// once and later tells solve_linked that the budget, and nothing else, asked for the stop.
void check_budget(glp_tree *tree, void *info) {
    Budget &budget = *static_cast<Budget *>(info);
    if (budget.reached || glp_get_it_cnt(glp_ios_get_prob(tree)) <= budget.iterations)
        return;
    budget.reached = true;
    glp_ios_terminate(tree);
}

std::string failure(const char *what, int code) { return std::string(what) + " (code " + std::to_string(code) + ")"; }

} // namespace

std::string linked_solver_name() { return std::string("GLPK ") + glp_version(); }

LinkedSolution solve_linked(const LinearProgramme &lp, std::string &log, const LinkedSettings &settings) {
    LinkedSolution result;
    TerminalToLog terminal(log);
    std::unique_ptr<glp_prob, ProblemDeleter> owner(glp_create_prob());
    glp_prob *p = owner.get();
    const int ncols = lp.columns(), nrows = static_cast<int>(lp.rows.size());
    glp_set_obj_dir(p, lp.maximise ? GLP_MAX : GLP_MIN);
    // Coefficient 0 is the constant term, so the objective values read back below already include
    // it.
    glp_set_obj_coef(p, 0, lp.objective_constant);
    bool any_integer = false;
    if (ncols > 0)
        glp_add_cols(p, ncols);
    for (int j = 0; j < ncols; j++) {
        // Crossed bounds, such as 2 to 1, are answered here by naming the column, before the
        // library sees them.
        if (lp.lower[j] > lp.upper[j]) {
            result.status = LinkedSolution::INFEASIBLE;
            result.message = "the bounds of " + lp.names[j] + " admit no value";
            return result;
        }
        glp_set_col_bnds(p, j + 1, bound_type(lp.lower[j], lp.upper[j]), lp.lower[j], lp.upper[j]);
        glp_set_obj_coef(p, j + 1, lp.objective[j]);
        if (lp.integer[j]) {
            glp_set_col_kind(p, j + 1, GLP_IV);
            any_integer = true;
        }
    }
    if (nrows > 0)
        glp_add_rows(p, nrows);
    // the matrix in the library's 1-based triplets, entry 0 unused
    const size_t ne = lp.nonzeros();
    std::vector<int> ia(ne + 1), ja(ne + 1);
    std::vector<double> ar(ne + 1);
    size_t k = 1;
    for (int i = 0; i < nrows; i++) {
        const LinearProgramme::Row &row = lp.rows[i];
        // The type decides which of the two bounds is read, so the right-hand side can be passed
        // as both.
        const int type = row.sense == 'L' ? GLP_UP : row.sense == 'G' ? GLP_LO : GLP_FX;
        glp_set_row_bnds(p, i + 1, type, row.rhs, row.rhs);
        for (const auto &term : row.terms) {
            ia[k] = i + 1;
            ja[k] = term.first + 1;
            ar[k] = term.second;
            k++;
        }
    }
    glp_load_matrix(p, static_cast<int>(ne), ia.data(), ja.data(), ar.data());

    glp_scale_prob(p, GLP_SF_AUTO);
    glp_smcp simplex;
    glp_init_smcp(&simplex);
    simplex.msg_lev = GLP_MSG_ON;
    simplex.presolve = GLP_OFF;
    const int limit_ms = settings.seconds > 0 ? static_cast<int>(settings.seconds * 1000) : 0;
    if (limit_ms > 0)
        simplex.tm_lim = limit_ms;
    int code = glp_simplex(p, &simplex);
    if (code != 0) {
        result.message = failure("the simplex method failed", code);
        return result;
    }
    const int lp_status = glp_get_status(p);
    if (lp_status == GLP_NOFEAS || lp_status == GLP_INFEAS) {
        result.status = LinkedSolution::INFEASIBLE;
        result.message = "the programme has no feasible solution";
        return result;
    }
    if (lp_status == GLP_UNBND) {
        result.status = LinkedSolution::UNBOUNDED;
        result.message = "the objective is unbounded";
        return result;
    }
    if (lp_status != GLP_OPT) {
        result.message = failure("the relaxation was not solved to optimality", lp_status);
        return result;
    }
    // From here on the values have one entry per column, zeros until an optimum is copied in, so
    // their size says nothing about success.
    result.values.resize(ncols);
    result.iterations = glp_get_it_cnt(p);
    if (!any_integer) {
        result.objective = glp_get_obj_val(p);
        for (int j = 0; j < ncols; j++)
            result.values[j] = glp_get_col_prim(p, j + 1);
        result.status = LinkedSolution::OPTIMAL;
        return result;
    }
    glp_iocp branch;
    glp_init_iocp(&branch);
    branch.msg_lev = GLP_MSG_ON;
    // the presolver tightens the rows of a budget (integer costs) and the covers of areas,
    // which may prove an optimum in a tenth of the nodes; without it, the relaxation's
    // optimal basis is where the search starts
    branch.presolve = settings.presolve ? GLP_ON : GLP_OFF;
    // With a gap of 0 the search may not settle for a solution that is merely close to the best
    // bound.
    branch.mip_gap = 0;
    if (limit_ms > 0)
        branch.tm_lim = limit_ms;
    if (!settings.library_defaults) {
        // Pseudo-cost branching and mixed-integer rounding cuts: the food webs with diet
        // shares and the area programmes take a fraction of the nodes they take otherwise.
        if (!settings.library_branching)
            branch.br_tech = GLP_BR_PCH;
        branch.mir_cuts = GLP_ON;
    }
    Budget budget{settings.iteration_budget};
    if (settings.iteration_budget > 0) {
        branch.cb_func = check_budget;
        branch.cb_info = &budget;
    }
    code = glp_intopt(p, &branch);
    result.iterations = glp_get_it_cnt(p);
    // Both conditions are needed: if the search came to its own end although the flag was set, its
    // verdict below counts.
    if (budget.reached && code == GLP_ESTOP) {
        result.status = LinkedSolution::STOPPED;
        result.message = "the search took its budget of " + std::to_string(settings.iteration_budget) +
                         " simplex iterations";
        return result;
    }
    const int mip_status = glp_mip_status(p);
    if (code == GLP_ENOPFS || mip_status == GLP_NOFEAS) {
        result.status = LinkedSolution::INFEASIBLE;
        result.message = "the programme has no integral solution";
        return result;
    }
    // An integer solution that was found but not proven best, as when the time limit strikes, also
    // ends here and leaves the status FAILED.
    if (code != 0 || mip_status != GLP_OPT) {
        result.message = failure("branch and bound did not prove an optimum", code != 0 ? code : mip_status);
        return result;
    }
    result.objective = glp_mip_obj_val(p);
    for (int j = 0; j < ncols; j++)
        result.values[j] = glp_mip_col_val(p, j + 1);
    result.status = LinkedSolution::OPTIMAL;
    return result;
}

// The integer-programme solvers: `gurobi_cl` when it is installed, run on the LP file; else the
// solver library linked into the program, with the cbc command where it is installed on the
// large programmes that GLPK does not prove within a budget; each leaves FILE.sol and FILE.log
// and gives back the values of the x variables and the objective.
#ifndef ZUR_LPSOLVER_H
#define ZUR_LPSOLVER_H

#include <string>
#include <vector>

#include "zur/linkedsolver.h"
#include "zur/lpmodel.h"

// Codes of a solve.
const int LP_SOLVED = 0;           // every x value integral
const int LP_FRACTIONAL = 7;       // at least one x value strictly between 0 and 1
const int LP_BAD_INDEX = 6;        // an x index outside 0 .. n - 1
const int LP_NOT_RUN = -1;         // the solver could not be started or failed
const int LP_NO_SOLVER = 5;        // the built-in entry: solves nothing

// What a programme chooses: taxa of a tree or network; areas, at most k of them, within a
// budget, the fewest that keep a share of the diversity, or the fewest that cover every taxon;
// or species of a food web, with or without diet shares. The linked solver that proves its
// optimum fastest depends on it and on its size.
enum class LpKind { TAXA, AREA_SIZE, AREA_BUDGET, AREA_SHARE, AREA_COVER, FOOD_WEB, FOOD_WEB_DIETS };

// Solves FILE with `gurobi_cl` (found on the PATH; no shell is involved), its standard output
// going to FILE.log and its solution to FILE.sol. `variables` is reset to n zeros and gets the
// value of each x<i> of the solution; `score` the objective of the log, -1 when none. Only an
// answer whose log says it is optimal is taken: any other (a time limit or another limit ended
// the search) is said on one line and the programme, of `kind`, solved as without gurobi_cl.
// A taken answer is checked as the cbc command's is (every variable given, bounds and
// constraints kept, the objective its values score, GLPK reaching no more with its integer
// values fixed): one that does not hold gives LP_NOT_RUN, the reason kept for lp_failure().
int gurobi_solve(const char *filename, int ntaxa, double *score, std::vector<double> &variables, int verbose_mode,
                 int num_threads, LpKind kind = LpKind::TAXA);

// The linked solver for a programme of `kind` over `nvars` x variables: GLPK; in a build that
// links CBC, CBC for the programmes of k areas and the covers over many areas and for the large
// food webs, where GLPK takes many times longer. A fixed choice, so that the same programme
// always gets the same optimum among equal ones.
std::string linked_solver_for(LpKind kind, int nvars);
// How GLPK searches a programme of `kind` over `nvars` x variables: its own defaults for the
// food webs without diet shares and the covers over many areas, the program's branching and
// cuts for the rest.
LinkedSettings linked_settings_for(LpKind kind, int nvars);

// How the default build searches a programme of `kind` over `nvars` x variables, `rows`
// constraints and `nonzeros` coefficients, with integer columns: its steps in turn, each GLPK with its settings (which may
// carry an iteration budget) or the cbc command (within `cbc_nodes` nodes when above 0), every
// step but the last within a budget; a step that stops at its budget hands the programme to
// the next. A cbc that fails, or a plan of cbc steps without cbc installed, ends with GLPK
// under `fallback`. The budgets are counts, not seconds, so that a programme always gets the
// same optimum among equal ones; they keep a programme that one solver proves soon from
// waiting long for the other.
struct SolveStep {
    bool cbc = false;
    LinkedSettings glpk;
    int cbc_nodes = 0;
};
struct SolvePlan {
    std::vector<SolveStep> steps;
    LinkedSettings fallback;
    // GLPK's steps come first: the name of the plan is "GLPK 5.0, then CBC ..."
    bool glpk_first() const { return !steps.empty() && !steps[0].cbc; }
};
SolvePlan solve_plan_for(LpKind kind, int nvars, size_t rows, size_t nonzeros, bool cbc_installed);

// In a build that does not link CBC, the programmes where CBC may be the faster solver (those
// linked_solver_for gives to CBC where it is linked) may be solved by the cbc command when it
// is on the PATH, run as a program of its own, by the plan above. cbc_command_for gives its full name for a
// programme of `kind` over `nvars` x variables, empty when GLPK solves it; a cbc that does not
// tell its version within a few seconds is stopped and left unused, said once on the screen.
std::string cbc_command_for(LpKind kind, int nvars);
// Whether solve_lp may run the cbc command: it is on the PATH, and CBC is not linked.
bool cbc_command_installed();
// The temporaries of a solve by the cbc command, each named FILE followed by the suffix: the
// programme as cbc reads it, its solution and its messages.
const char *const CBC_COMMAND_FILES[] = {".cbc.mps", ".cbc.sol", ".cbc.log"};
// Solves `lp`, read from FILE, a programme of `kind`, with the cbc command `cbc`: on one
// thread, to a proven optimum, within `seconds` when above 0, with the search that suits the
// kind. Its integer values are checked and then fixed while the linked GLPK solves the rest,
// which gives `solution` the values and objective to the last digit. False, with `why` ("wrote
// no solution", ...), when cbc gives no optimum that holds.
// With `max_nodes` above 0 the search stops after that many nodes, which `stopped` tells.
bool cbc_command_solve(const std::string &file, const std::string &cbc, const LinearProgramme &lp, LpKind kind,
                       LinkedSolution &solution, std::string &log, std::string &why, double seconds = 0,
                       int max_nodes = 0, bool *stopped = nullptr);

// Solves FILE with `gurobi_cl` when it is on the PATH, else by the plan of solve_plan_for, with
// the cbc command that cbc_command_for names (a cbc that fails is said on the screen), or with
// the linked solver that linked_solver_for names, with the codes of gurobi_solve. A programme the linked solver cannot
// read or solve gives LP_NOT_RUN, with the reason printed and kept for lp_failure().
int solve_lp(const char *filename, int ntaxa, double *score, std::vector<double> &values, int verbose_mode,
             int num_threads, LpKind kind = LpKind::TAXA);

bool gurobi_installed();
// The solver solve_lp would use now on a programme of `kind` over `nvars` x variables: "GUROBI",
// the cbc command, e.g. "CBC 2.10.8 (cbc command)", both in turn, "GLPK 5.0, then CBC 2.10.8
// (cbc command)", or a linked library, e.g. "GLPK 5.0" or "CBC 2.10.8".
std::string lp_solver_name(LpKind kind = LpKind::TAXA, int nvars = 0);
// The solver that solved the last programme, empty before any; the reason of the last failure.
const std::string &lp_solved_by();
// Every solver that solved a programme of the run, in the order of their first solve, as
// "CBC 2.10.8 (cbc command) and GLPK 5.0"; empty before any.
std::string lp_solvers_used();
// The processor time (user seconds) of the solver programs the run started and waited for
// (gurobi_cl, the cbc command), which the run's own processor time does not hold.
double lp_solver_cpu_time();
const std::string &lp_failure();
// Ends the run after a solve that gave `code`: "Something went wrong with LP solver!", naming
// the programme's file and what went wrong.
void lp_solver_failed(const std::string &filename, int code);

// Reads a solution (FILE.sol) and log (FILE.log) already on disk, as gurobi_solve does after
// the solver ran. A file that is missing or holds no number where one belongs ends the run as
// lp_solver_failed does, naming the programme and that file.
int read_lp_solution(const std::string &filename, int ntaxa, double *score, std::vector<double> &variables,
                     int verbose_mode);

// The built-in solver entry, used when the solver format is off: always fails.
int lp_solve(const char *filename, int ntaxa, double *score);
void lp_solve_version_info();

#endif

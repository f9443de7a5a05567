// COIN-OR CBC, the second integer-programme solver linked into the program: it proves the optima
// of the large area and food-web programmes in a fraction of GLPK's time. Same interface as the
// GLPK solve.
#ifndef ZUR_CBCSOLVER_H
#define ZUR_CBCSOLVER_H

#include <string>

#include "zur/linkedsolver.h"
#include "zur/lpmodel.h"

// The library's name and version, e.g. "CBC 2.10.8".
std::string cbc_solver_name();

// Solves `lp` to proven optimality (no gap) with CBC's standard cuts and heuristics, on
// `threads` threads (1 keeps the search, and so the optimum among equal ones, reproducible).
// A summary of the search is appended to `log`; `settings.library_defaults` has no meaning here.
LinkedSolution solve_cbc(const LinearProgramme &lp, std::string &log, const LinkedSettings &settings = LinkedSettings(),
                         int threads = 1);

#endif

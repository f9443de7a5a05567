// The integer-programme solver library linked into the program (GLPK), behind an interface of
// the program's own: a programme in, the solver's verdict, objective and values out.
#ifndef ZUR_LINKEDSOLVER_H
#define ZUR_LINKEDSOLVER_H

#include <string>
#include <vector>

#include "zur/lpmodel.h"

struct LinkedSolution {
    // STOPPED: the search reached its iteration budget before it proved an optimum
    enum Status { OPTIMAL, INFEASIBLE, UNBOUNDED, FAILED, STOPPED };
    Status status = FAILED;
    double objective = 0;
    std::vector<double> values;  // by column of the programme
    std::string message;         // what went wrong, when not OPTIMAL
    long long iterations = 0;    // simplex iterations of the whole search
};

// How the search runs. The analyses use the defaults; the solver benchmark compares them.
struct LinkedSettings {
    double seconds = 0;             // a time limit, 0 for none
    bool library_defaults = false;  // the library's own branching rule and no cuts
    // Without library_defaults: the library's own branching rule, with the cuts
    bool library_branching = false;
    // The library's presolver of integer programmes (as glpsol runs by default)
    bool presolve = false;
    // A budget of simplex iterations for the search of an integer programme, 0 for none:
    // unlike a time limit, it stops the same search at the same point on every machine.
    long long iteration_budget = 0;
};

// The library's name and version, e.g. "GLPK 5.0".
std::string linked_solver_name();

// Solves `lp` to proven optimality (no gap): its relaxation when no column is integer. The
// solver's own messages are appended to `log`.
LinkedSolution solve_linked(const LinearProgramme &lp, std::string &log,
                            const LinkedSettings &settings = LinkedSettings());

#endif

#include "zur/lpsolver.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "utils/outputfile.h"
#include "utils/tools.h"
#ifdef MORVANE_HAVE_CBC
#include "zur/cbcsolver.h"
#endif
#include "zur/linkedsolver.h"
#include "zur/lpmodel.h"

extern char **environ;

namespace {

const double EPS = 1e-6;

// Runs the argument vector with standard output to log_file; true on exit status 0. `found`
// tells whether the program could be started at all.
bool run_solver(const std::vector<std::string> &args, const std::string &log_file, bool &found) {
    refuse_writing_input(log_file);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    found = started == 0;
    if (started != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string solved_by, failure_reason;

// Writes a solution as gurobi_cl does: FILE.sol with "name value" lines, FILE.log with the
// objective and the solver's messages. Numbers keep every digit.
void write_solution(const std::string &file, const std::string &solver, const LinearProgramme &lp,
                    const LinkedSolution &solution, const std::string &log) {
    char number[40];
    std::snprintf(number, sizeof number, "%.17g", solution.objective);
    const std::string objective = number;
    write_output_file(file + ".sol", [&](std::ostream &sol) {
        sol << "# Objective value = " << objective << "\n";
        for (int j = 0; j < lp.columns(); j++) {
            std::snprintf(number, sizeof number, "%.17g", solution.values[j]);
            sol << lp.names[j] << " " << number << "\n";
        }
    });
    write_output_file(file + ".log", [&](std::ostream &out) {
        out << "Solved by " << solver << "\nBest objective " << objective << "\n" << log;
    });
}

// The solve by the linked library `name` (one of linked_solver_for's answers).
LinkedSolution solve_with(const std::string &name, LpKind kind, int nvars, const LinearProgramme &lp,
                          std::string &log, int threads) {
#ifdef MORVANE_HAVE_CBC
    if (name == cbc_solver_name())
        return solve_cbc(lp, log, LinkedSettings(), threads);
#else
    (void)name;
    (void)threads;
#endif
    return solve_linked(lp, log, linked_settings_for(kind, nvars));
}

int linked_solve(const std::string &file, const std::string &name, LpKind kind, int ntaxa, double *score,
                 std::vector<double> &variables, int verbose_mode, int threads) {
    LinearProgramme lp;
    std::string error;
    if (!read_lp_programme(file, lp, error)) {
        failure_reason = name + " cannot read the programme: " + error;
        std::cout << failure_reason << std::endl;
        return LP_NOT_RUN;
    }
    std::string log;
    const LinkedSolution solution = solve_with(name, kind, ntaxa, lp, log, threads);
    if (solution.status != LinkedSolution::OPTIMAL) {
        failure_reason = name + " found no optimum: " + solution.message;
        std::cout << failure_reason << std::endl;
        // the log is kept for the user to look at, when it can be written
        try_write_output_file(file + ".log", [&](std::ostream &out) { out << failure_reason << "\n" << log; });
        return LP_NOT_RUN;
    }
    write_solution(file, name, lp, solution, log);
    solved_by = name;
    return read_lp_solution(file, ntaxa, score, variables, verbose_mode);
}

} // namespace

namespace {

// Every failure of a solve ends the run naming the programme's file and what went wrong.
void lp_programme_failed(const std::string &filename, const std::string &why) {
    outError("Something went wrong with LP solver! ", "The programme is in " + filename + ": " + why);
}

} // namespace

int read_lp_solution(const std::string &filename, int ntaxa, double *score, std::vector<double> &variables,
                     int verbose_mode) {
    int code = LP_SOLVED;
    const std::string sol_file = filename + ".sol", log_file = filename + ".log";
    std::ifstream sol(sol_file);
    if (!sol)
        lp_programme_failed(filename, "the solver wrote no solution file " + sol_file);
    std::string token;
    while (sol >> token) {
        if (token.empty() || token[0] != 'x')
            continue;
        int index;
        try {
            int end_pos;
            index = convert_int(token.c_str() + 1, end_pos);
            if (token.c_str()[1 + end_pos] != '\0')
                continue;  // not an x<i> name
        } catch (const std::string &) {
            continue;
        }
        if (index < 0 || index >= ntaxa) {
            std::cout << "Index x_" << index << " is not in the range!" << std::endl;
            code = LP_BAD_INDEX;
            break;
        }
        std::string value_text;
        if (!(sol >> value_text))
            lp_programme_failed(filename, "the solution file " + sol_file + " gives no value of " + token);
        double value = 0.0;
        try {
            value = convert_double(value_text.c_str());
        } catch (const std::string &) {
            lp_programme_failed(filename, "the solution file " + sol_file + " gives " + token + " the value " +
                                              value_text + ", which is no number");
        }
        if (value > EPS && value < 1 - EPS) {
            code = LP_FRACTIONAL;
            if (verbose_mode > 1)
                std::cout << std::endl << token << " = " << value;
        }
        variables[index] = value;
    }
    std::ifstream log(log_file);
    if (!log)
        lp_programme_failed(filename, "the solver wrote no log " + log_file);
    std::string prev;
    while (log >> token) {
        if ((prev == "Best" || prev == "Optimal") && token == "objective") {
            std::string value;
            if (!(log >> value))
                lp_programme_failed(filename, "the log " + log_file + " gives no objective value");
            if (!value.empty() && value.back() == ',')
                value.pop_back();
            try {
                *score = convert_double(value.c_str());
            } catch (const std::string &) {
                lp_programme_failed(filename, "the log " + log_file + " gives the objective " + value +
                                                  ", which is no number");
            }
            break;
        }
        prev = token;
    }
    return code;
}

int gurobi_solve(const char *filename, int ntaxa, double *score, std::vector<double> &variables, int verbose_mode,
                 int num_threads) {
    *score = -1;
    // a fresh solve: values of an earlier programme must not leak into this one
    variables.assign(ntaxa, 0.0);
    const std::string file(filename);
    const std::vector<std::string> args = {"gurobi_cl", "Threads=" + convertIntToString(num_threads),
                                           "ResultFile=" + file + ".sol", "MIPGap=0", file};
    const std::string command = "gurobi_cl Threads=" + convertIntToString(num_threads) + " ResultFile=" + file +
                                ".sol MIPGap=0 " + file + " >" + file + ".log ";
    if (verbose_mode > 1)
        std::cout << command << std::endl;
    bool found = false;
    // the solver writes its solution itself: the name must be no input of the run either
    refuse_writing_input(file + ".sol");
    if (!run_solver(args, file + ".log", found)) {
        failure_reason = "gurobi_cl could not be executed. Make sure it was installed with proper license.";
        std::cout << failure_reason << std::endl << command << std::endl;
        return LP_NOT_RUN;
    }
    solved_by = "GUROBI";
    return read_lp_solution(file, ntaxa, score, variables, verbose_mode);
}

bool gurobi_installed() {
    const char *path = std::getenv("PATH");
    if (!path)
        return false;
    const std::string dirs(path);
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        // an empty entry is the working folder, as for the shell
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/gurobi_cl";
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

namespace {

// From the solver benchmark: the cover of every taxon over this many areas or more, the food
// webs with diet shares of this many species or more, and those without.
const int many_areas = 60, many_species = 1000, many_species_with_diets = 300;

bool many_areas_to_cover(LpKind kind, int nvars) { return kind == LpKind::AREA_COVER && nvars >= many_areas; }

} // namespace

std::string linked_solver_for(LpKind kind, int nvars) {
#ifdef MORVANE_HAVE_CBC
    // GLPK proves the optima of the taxon, budget and share programmes, of the smaller food
    // webs and of every area programme over few areas about as fast as CBC or faster; CBC is
    // many times faster on the programmes of k areas and on the covers over many areas (where
    // GLPK may not finish in minutes), and on the larger food webs (600 species with diet
    // shares 52 s, GLPK over 200 s; 1,000 without 39 s, GLPK 172 s).
    const bool cbc = (kind == LpKind::AREA_SIZE && nvars >= many_areas) || many_areas_to_cover(kind, nvars) ||
                     (kind == LpKind::FOOD_WEB && nvars >= many_species) ||
                     (kind == LpKind::FOOD_WEB_DIETS && nvars >= many_species_with_diets);
    if (cbc)
        return cbc_solver_name();
#else
    (void)kind;
    (void)nvars;
#endif
    return linked_solver_name();
}

LinkedSettings linked_settings_for(LpKind kind, int nvars) {
    // GLPK's own search proves the optima of the food webs without diet shares up to four times
    // faster than with the branching and cuts that the other programmes need (the solver
    // benchmark: 300 species in 0.15 s against 0.64 s), and of the covers over many areas,
    // where the program's settings may not finish in a minute (100 areas of 10 taxa: 13.5 s
    // against over 60 s)
    LinkedSettings settings;
    settings.library_defaults = kind == LpKind::FOOD_WEB || many_areas_to_cover(kind, nvars);
    return settings;
}

std::string lp_solver_name(LpKind kind, int nvars) {
    return gurobi_installed() ? "GUROBI" : linked_solver_for(kind, nvars);
}

const std::string &lp_solved_by() { return solved_by; }

const std::string &lp_failure() { return failure_reason; }

int solve_lp(const char *filename, int ntaxa, double *score, std::vector<double> &values, int verbose_mode,
             int num_threads, LpKind kind) {
    failure_reason.clear();
    if (gurobi_installed())
        return gurobi_solve(filename, ntaxa, score, values, verbose_mode, num_threads);
    *score = -1;
    values.assign(ntaxa, 0.0);
    return linked_solve(filename, linked_solver_for(kind, ntaxa), kind, ntaxa, score, values, verbose_mode,
                        num_threads);
}

void lp_solver_failed(const std::string &filename, int code) {
    std::string why;
    if (code == LP_FRACTIONAL)
        why = "a value is still fractional";
    else if (code == LP_BAD_INDEX)
        why = "a variable index is out of range";
    else if (code == LP_NO_SOLVER)
        why = "no solver is used";
    else
        why = failure_reason.empty() ? "the solver failed" : failure_reason;
    lp_programme_failed(filename, why);
}

int lp_solve(const char *, int, double *) { return LP_NO_SOLVER; }

void lp_solve_version_info() {}

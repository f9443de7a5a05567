#include "zur/lpsolver.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "utils/outputfile.h"
#include "utils/tools.h"

extern char **environ;

namespace {

const char BAD_FILE[] = "File not found or incorrect input, pls check it again.";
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

// The bundled solver beside the running program; empty when the program's path is unknown.
std::string bundled_solver() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/morvane-lp-solve";
}

} // namespace

int read_lp_solution(const std::string &filename, int ntaxa, double *score, std::vector<double> &variables,
                     int verbose_mode) {
    int code = LP_SOLVED;
    std::ifstream sol(filename + ".sol");
    if (!sol)
        outError(BAD_FILE);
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
            outError(BAD_FILE);
        double value = 0.0;
        try {
            value = convert_double(value_text.c_str());
        } catch (const std::string &) {
            outError(BAD_FILE);
        }
        if (value > EPS && value < 1 - EPS) {
            code = LP_FRACTIONAL;
            if (verbose_mode > 1)
                std::cout << std::endl << token << " = " << value;
        }
        variables[index] = value;
    }
    std::ifstream log(filename + ".log");
    if (!log)
        outError(BAD_FILE);
    std::string prev;
    while (log >> token) {
        if ((prev == "Best" || prev == "Optimal") && token == "objective") {
            std::string value;
            if (!(log >> value))
                outError(BAD_FILE);
            if (!value.empty() && value.back() == ',')
                value.pop_back();
            try {
                *score = convert_double(value.c_str());
            } catch (const std::string &message) {
                outError(message);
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
    bool solved = run_solver(args, file + ".log", found);
    if (!found) {
        // no gurobi_cl installed: the program's own solver, with the same command line
        std::vector<std::string> own = args;
        own[0] = bundled_solver();
        if (!own[0].empty() && access(own[0].c_str(), X_OK) == 0)
            solved = run_solver(own, file + ".log", found);
    }
    if (!solved) {
        std::cout << "gurobi_cl could not be executed. Make sure it was installed with proper license." << std::endl
                  << command << std::endl;
        return LP_NOT_RUN;
    }
    return read_lp_solution(file, ntaxa, score, variables, verbose_mode);
}

int lp_solve(const char *, int, double *) { return LP_NO_SOLVER; }

void lp_solve_version_info() {}

// The tests' access to the integer-programme solvers: the linked solver alone (no gurobi_cl on
// the PATH), and the command-line solvers glpsol and cbc as independent referees, found on the
// PATH and run with an argument vector.
#ifndef TESTS_ZUR_LP_SOLVERS_H
#define TESTS_ZUR_LP_SOLVERS_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifdef MORVANE_HAVE_CBC
#include "zur/cbcsolver.h"
#endif
#include "zur/lpmodel.h"

extern char **environ;

namespace lp_solvers {

// A file of the test's temporary folder, written and read whole.
inline std::string temp_path(const std::string &name) { return ::testing::TempDir() + name; }

inline void write_text(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

inline std::string read_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The full path of `name` on the PATH, empty when it is not there.
inline std::string find_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start < dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// PATH for the length of a scope: the cases of a file may share one process (the sanitizer
// pass runs them so), and a case that changed it for good would change the next one's PATH.
class ScopedPath {
public:
    explicit ScopedPath(const std::string &path) : saved(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", saved.c_str(), 1); }
    ScopedPath(const ScopedPath &) = delete;
    ScopedPath &operator=(const ScopedPath &) = delete;

private:
    std::string saved;
};

// Takes gurobi_cl off the PATH while the returned guard lives: the linked solver answers.
[[nodiscard]] inline std::unique_ptr<ScopedPath> use_linked_solver() {
    static const std::string dir = ::testing::TempDir() + "lp_no_gurobi";
    mkdir(dir.c_str(), 0755);
    return std::make_unique<ScopedPath>(dir);
}

#ifdef MORVANE_HAVE_CBC
// The x values of FILE's optimum by CBC, the linked solver of the large area programmes, read
// as the program reads it; false when the file cannot be read or CBC proves no optimum.
inline bool cbc_values(const std::string &file, int n, std::vector<double> &x, double &objective) {
    LinearProgramme lp;
    std::string error, log;
    if (!read_lp_programme(file, lp, error))
        return false;
    const LinkedSolution solution = solve_cbc(lp, log);
    if (solution.status != LinkedSolution::OPTIMAL)
        return false;
    objective = solution.objective;
    x.assign(n, 0.0);
    for (int j = 0; j < lp.columns(); j++)
        for (int i = 0; i < n; i++)
            if (lp.names[j] == "x" + std::to_string(i))
                x[i] = solution.values[j];
    return true;
}
#endif

// Runs the argument vector with standard output and error to `log`; true on exit status 0.
inline bool run_program(const std::vector<std::string> &args, const std::string &log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A copy of the LP file `lp` for glpsol, whose reader refuses a variable named twice in one
// line (an area programme puts the splits that one area decides on that area's variable): the
// terms of each objective and constraint line left of its relation are summed per variable.
inline std::string merge_repeated_terms(const std::string &lp) {
    const std::string merged = lp + ".merged.lp";
    std::ifstream in(lp);
    std::ofstream out(merged);
    std::string line;
    bool linear_part = true;  // before Bounds
    while (std::getline(in, line)) {
        if (line == "Bounds")
            linear_part = false;
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;)
            tokens.push_back(w);
        const bool is_term_line = linear_part && !tokens.empty() && line != "Maximize" && line != "Minimize" &&
                                  line.rfind("Subject", 0) != 0 && !std::isdigit(static_cast<unsigned char>(tokens[0][0]));
        if (!is_term_line) {
            out << line << "\n";
            continue;
        }
        std::vector<std::string> order;
        std::map<std::string, double> sum;
        size_t i = 0;
        std::string label;
        if (tokens[0].back() == ':')
            label = tokens[i++] + " ";
        double sign = 1, coefficient = 1;
        for (; i < tokens.size(); i++) {
            std::string t = tokens[i];
            if (t == "<=" || t == ">=" || t == "=")
                break;
            if (t == "+" || t == "-") {
                sign = t == "-" ? -1 : 1;
                continue;
            }
            if (t[0] == '+' || t[0] == '-') {
                sign = t[0] == '-' ? -1 : 1;
                t = t.substr(1);
            }
            if (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.') {
                coefficient = std::stod(t);
                continue;
            }
            if (!sum.count(t))
                order.push_back(t);
            sum[t] += sign * coefficient;
            sign = coefficient = 1;
        }
        std::ostringstream text;
        text.precision(17);
        text << label;
        for (const std::string &name : order)
            text << (sum[name] < 0 ? " - " : " + ") << std::fabs(sum[name]) << " " << name;
        for (; i < tokens.size(); i++)
            text << " " << tokens[i];
        out << text.str() << "\n";
    }
    return merged;
}

// The optimum of the 0/1 programme in `lp` by glpsol, from its solution file ("s mip ROWS COLS
// STATUS OBJECTIVE"); false when glpsol fails or proves no optimum.
inline bool glpsol_optimum(const std::string &glpsol, const std::string &lp, double &objective) {
    const std::string out = lp + ".glpsol";
    if (!run_program({glpsol, "--lp", merge_repeated_terms(lp), "-w", out}, lp + ".glpsol.log"))
        return false;
    std::ifstream in(out);
    std::string word, kind, status;
    int rows, cols;
    while (in >> word)
        if (word == "s" && in >> kind >> rows >> cols >> status >> objective)
            return status == "o";
    return false;
}

// The optimum by cbc, given the programme as glpsol rewrites it (cbc's own reader refuses the
// program's LP files); its solution file opens with "Optimal - objective value V".
inline bool cbc_optimum(const std::string &glpsol, const std::string &cbc, const std::string &lp, double &objective) {
    const std::string rewritten = lp + ".glpk.lp", out = lp + ".cbc";
    if (!run_program({glpsol, "--lp", merge_repeated_terms(lp), "--check", "--wlp", rewritten}, lp + ".rewrite.log") ||
        !run_program({cbc, rewritten, "solve", "solu", out}, lp + ".cbc.log"))
        return false;
    std::ifstream in(out);
    std::string optimal, dash, word, value;
    if (!(in >> optimal >> dash >> word >> value >> objective))
        return false;
    return optimal == "Optimal";
}

} // namespace lp_solvers

#endif

#include "zur/lpsolver.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "utils/outputfile.h"
#include "utils/tools.h"
#ifdef MORVANE_HAVE_CBC
#include "zur/cbcsolver.h"
#endif
#include "zur/linkedsolver.h"
#include "zur/lpmodel.h"

namespace {

const double EPS = 1e-6;

// The words as the null-ended array that a new program's main receives.
std::vector<char *> argument_vector(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The processor time (user seconds) of the solver programs that the run waited for.
double solver_seconds = 0;

// A started program: the watcher that supervises it (a process of the run's own code) and the
// write end of the pipe whose end tells the watcher to stop it.
struct Program {
    pid_t watcher = -1;
    int watch = -1;
};

// The decimal digits of `number` at `out` (async-signal-safe); returns the end.
char *put_number(char *out, long number) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (count > 0)
        *out++ = digits[--count];
    *out = '\0';
    return out;
}

// The parent of process `pid` from /proc/PID/stat, 0 when it cannot be read (async-signal-safe).
pid_t parent_of(long pid) {
    char name[48] = "/proc/";
    char *end = put_number(name + 6, pid);
    const char tail[] = "/stat";
    for (size_t i = 0; i < sizeof tail; i++)
        end[i] = tail[i];
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[1024];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    // "PID (COMMAND) STATE PPID ...": the command may hold blanks and parentheses
    const char *last = nullptr;
    for (const char *c = text; *c; c++)
        if (*c == ')')
            last = c;
    if (!last)
        return 0;
    const char *c = last + 1;
    while (*c == ' ')
        c++;
    while (*c && *c != ' ')
        c++;  // the state
    while (*c == ' ')
        c++;
    long parent = 0;
    for (; *c >= '0' && *c <= '9'; c++)
        parent = parent * 10 + (*c - '0');
    return static_cast<pid_t>(parent);
}

// Sends SIGKILL to every child of this process, found in /proc (async-signal-safe).
void kill_children() {
    const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    const pid_t self = getpid();
    alignas(8) char buffer[8192];
    long got;
    while ((got = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < got;) {
            struct Entry {
                uint64_t inode;
                int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const Entry *entry = reinterpret_cast<const Entry *>(buffer + at);
            at += entry->length;
            long pid = 0;
            const char *c = entry->name;
            for (; *c >= '0' && *c <= '9'; c++)
                pid = pid * 10 + (*c - '0');
            if (*c == '\0' && pid > 0 && parent_of(pid) == self)
                kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    close(dir);
}

// The watcher's work, in the child of the run (async-signal-safe calls only): it leads a
// process group of its own, so that a stop of the run's group leaves it to tidy up, and is a
// subreaper, so that whatever the program starts stays among its descendants, even in a group
// or session of its own (as `timeout` makes). It starts the program in a group of its own,
// then waits for the first of: the program's end, the end of the watch pipe (the run has ended,
// however, or stops the program) or a stop signal. Then it kills the program's group and every
// descendant that is left, level by level as they fall to it, and ends with the program's exit
// status (1 for a program that was stopped or ended by a signal). Every signal but SIGKILL stays
// blocked here, so that nothing ends it before it has tidied up.
[[noreturn]] void watch_program(const char *program, char *const *argv, int null_in, int out, bool errors_too,
                                int report, int watch, const sigset_t &saved) {
    setpgid(0, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    sigset_t wake;
    sigemptyset(&wake);
    for (int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&wake, number);
    const int signals = signalfd(-1, &wake, SFD_CLOEXEC | SFD_NONBLOCK);
    const pid_t watcher = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // a watcher killed outright takes the program along at least
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != watcher)
            _exit(127);
        int failure = 0;
        if (dup2(null_in, 0) < 0 || dup2(out, 1) < 0 || (errors_too && dup2(1, 2) < 0))
            failure = errno;
        else {
            pthread_sigmask(SIG_SETMASK, &saved, nullptr);
            execv(program, argv);
            failure = errno;
        }
        ssize_t ignored = write(report, &failure, sizeof failure);
        (void)ignored;
        _exit(127);
    }
    if (pid < 0) {
        int failure = errno;
        ssize_t ignored = write(report, &failure, sizeof failure);
        (void)ignored;
        _exit(127);
    }
    setpgid(pid, pid);
    // the program alone holds its output and its report: their ends tell the run of its end
    close(report);
    close(out);
    close(null_in);
    int status = 0;
    bool ended = false;
    for (;;) {
        pid_t done;
        int code;
        while ((done = waitpid(-1, &code, WNOHANG)) > 0)
            if (done == pid) {
                status = code;
                ended = true;
            }
        if (ended)
            break;
        struct pollfd ready[2] = {{watch, POLLIN, 0}, {signals, POLLIN, 0}};
        // without the signal descriptor, a look at the program every 50 ms
        const int polled = poll(ready, signals >= 0 ? 2 : 1, signals >= 0 ? -1 : 50);
        if (polled < 0 && errno != EINTR)
            break;
        if (polled > 0 && ready[0].revents)
            break;  // the run has ended or stops the program: the pipe holds no data
        if (polled > 0 && ready[1].revents) {
            struct signalfd_siginfo info[8];
            bool stop = false;
            ssize_t got;
            while ((got = read(signals, info, sizeof info)) > 0)
                for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof info[0]); i++)
                    stop = stop || info[i].ssi_signo != SIGCHLD;
            if (stop)
                break;
        }
    }
    for (;;) {
        kill(-pid, SIGKILL);
        if (!ended)
            kill(pid, SIGKILL);
        kill_children();
        int code;
        const pid_t done = waitpid(-1, &code, 0);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            break;  // no child left: every descendant was reaped
        if (done == pid) {
            status = code;
            ended = true;
        }
    }
    _exit(ended && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Starts the program at `path` (a full name) with the argument vector `args`, reading nothing,
// its standard output the descriptor `out` (and its standard error too with `errors_too`),
// under a watcher (watch_program) that the run waits for in its place: whatever the program
// starts, it ends with the program, and with the run, even a run ended by SIGKILL, when no
// handler of the run can stop it (the end of the run closes the watch pipe). The watcher is
// noted as the run's child (track_child_process) before any signal of the run can be handled.
// Returns the watcher, or a watcher of -1 with errno set when the program cannot be started.
Program start_program(const std::string &path, const std::vector<std::string> &args, int out, bool errors_too) {
    Program started;
    std::vector<char *> argv = argument_vector(args);
    const char *program = path.c_str();
    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0)
        return started;
    // the child's reason when it cannot start the program; closed by a successful exec
    int report[2], watch[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(null_in);
        return started;
    }
    if (pipe2(watch, O_CLOEXEC) != 0) {
        close(null_in);
        close(report[0]);
        close(report[1]);
        return started;
    }
    // no handler of the run may run in the child before the exec (it would remove the run's
    // files), and none in the run before the child is noted
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = fork();
    if (pid == 0) {
        // async-signal-safe calls only from here on
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        for (int number = 1; number < NSIG; number++) {
            struct sigaction current {};
            if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
                sigaction(number, &plain, nullptr);
        }
        close(report[0]);
        close(watch[1]);
        watch_program(program, argv.data(), null_in, out, errors_too, report[1], watch[0], saved);
    }
    const int fork_error = errno;
    close(watch[0]);
    if (pid > 0) {
        setpgid(pid, pid);  // as the watcher does: whichever runs first
        started.watcher = pid;
        started.watch = watch[1];
        track_child_process(pid, watch[1]);
    } else {
        close(watch[1]);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    close(null_in);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        errno = fork_error;
        return started;
    }
    int failure = 0;
    ssize_t got;
    while ((got = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got > 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        track_child_process(0);
        close(started.watch);
        errno = failure;
        return Program();
    }
    return started;
}

// Waits for the end of a started program, its processor time and that of all it started
// counted as the solvers'; with `deadline` (a steady-clock time) set, a program still running
// then is stopped first, with what it started, and `timed_out` says so. True on exit status 0.
bool wait_program(const Program &program, const std::chrono::steady_clock::time_point *deadline = nullptr,
                  bool *timed_out = nullptr) {
    const pid_t pid = program.watcher;
    int status = 0;
    struct rusage usage {};
    pid_t ended = 0;
    bool waited = false, stopped = false;
    if (deadline) {
        while (!waited) {
            ended = wait4(pid, &status, WNOHANG, &usage);
            if (ended < 0 && errno == EINTR)
                continue;
            if (ended != 0) {
                waited = true;
            } else if (std::chrono::steady_clock::now() >= *deadline) {
                // the watcher stops it, with all it started, on the end of the watch pipe
                track_child_process(pid, -1);
                close(program.watch);
                stopped = true;
                if (timed_out)
                    *timed_out = true;
                break;
            } else {
                usleep(5000);
            }
        }
    }
    if (!waited)
        while ((ended = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
        }
    track_child_process(0);
    if (!stopped)
        close(program.watch);
    if (ended != pid)
        return false;
    solver_seconds += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1.0e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the program at `path` with the argument vector, its standard output to log_file (and
// standard error too with `errors_to_log`), reading nothing: true on exit status 0. `found`
// tells whether the program could be started at all.
bool run_solver(const std::string &path, const std::vector<std::string> &args, const std::string &log_file,
                bool &found, bool errors_to_log = false) {
    refuse_writing_input(log_file);
    const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    found = false;
    if (log < 0)
        return false;
    const Program program = start_program(path, args, log, errors_to_log);
    close(log);
    found = program.watcher > 0;
    return found && wait_program(program);
}

// The standard output of the program at `path` with the argument vector (reading nothing),
// empty when it cannot be run. A program that has not ended within `seconds` is stopped, with
// `timed_out` set, and what it wrote until then is returned. The output ends with the program:
// its watcher stops what it left running, which may hold the pipe.
std::string output_of(const std::string &path, const std::vector<std::string> &args, double seconds,
                      bool &timed_out) {
    timed_out = false;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return "";
    const Program program = start_program(path, args, ends[1], false);
    close(ends[1]);
    std::string text;
    if (program.watcher > 0) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        struct pollfd ready {ends[0], POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left, 100)));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0) {
                // the end of the program ends the output, whoever may still hold the pipe
                siginfo_t info {};
                if (waitid(P_PID, static_cast<id_t>(program.watcher), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == program.watcher)
                    break;
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(ends[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            text.append(buffer, static_cast<size_t>(got));
        }
        wait_program(program, &deadline, &timed_out);
    }
    close(ends[0]);
    return text;
}

// The full name of `program` in the first folder of the PATH that holds it as an executable
// regular file, as the shell finds it; empty when none does.
std::string program_on_path(const std::string &program) {
    const char *path = std::getenv("PATH");
    if (!path)
        return "";
    const std::string dirs(path);
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        // an empty entry is the working folder, as for the shell
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + program;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

std::string solved_by, failure_reason;
// every solver that solved a programme of the run, in the order of their first solve
std::vector<std::string> solvers_used;

void note_solver(const std::string &name) {
    solved_by = name;
    if (std::find(solvers_used.begin(), solvers_used.end(), name) == solvers_used.end())
        solvers_used.push_back(name);
}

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

// Seconds the cbc command may take to print its banner; it takes milliseconds.
const int CBC_VERSION_SECONDS = 5;

// "CBC 2.10.8 (cbc command)" for the cbc command at `path`, its version read from its banner
// once per command; empty for a command that gives no banner within CBC_VERSION_SECONDS,
// which is then stopped and left unused (said once on the screen).
std::string cbc_command_name(const std::string &path) {
    static std::map<std::string, std::string> names;
    auto known = names.find(path);
    if (known != names.end())
        return known->second;
    bool timed_out = false;
    std::istringstream banner(output_of(path, {path, "-quit"}, CBC_VERSION_SECONDS, timed_out));
    if (timed_out) {
        std::cout << "The cbc command " << path << " did not tell its version within "
                  << CBC_VERSION_SECONDS << " seconds: " << linked_solver_name() << " solves the programmes instead"
                  << std::endl;
        return names[path] = "";
    }
    std::string word, version;
    while (banner >> word)
        if (word == "Version:") {
            banner >> version;
            break;
        }
    const bool plain = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
    return names[path] = plain ? "CBC " + version + " (cbc command)" : "CBC (cbc command)";
}

std::string mps_number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The programme in free MPS form, which cbc reads as written (its reader of LP files does not
// take every form the analyses write). A maximum is asked as the minimum of the negated
// objective; the constant of the objective is left out. Every column gets its bounds spelt
// out, as readers differ on the defaults of integer columns.
void write_mps(std::ostream &out, const LinearProgramme &lp) {
    const double sign = lp.maximise ? -1 : 1;
    const int ncols = lp.columns(), nrows = static_cast<int>(lp.rows.size());
    std::vector<std::vector<std::pair<int, double>>> by_column(ncols);
    for (int i = 0; i < nrows; i++)
        for (const auto &term : lp.rows[i].terms)
            by_column[term.first].push_back({i, term.second});
    out << "NAME programme FREE\nROWS\n N obj\n";
    for (int i = 0; i < nrows; i++)
        out << " " << lp.rows[i].sense << " r" << i << "\n";
    out << "COLUMNS\n";
    bool in_integers = false;
    for (int j = 0; j < ncols; j++) {
        if (static_cast<bool>(lp.integer[j]) != in_integers) {
            in_integers = !in_integers;
            out << " marker 'MARKER' " << (in_integers ? "'INTORG'" : "'INTEND'") << "\n";
        }
        // a column in no row and not in the objective is still declared
        if (lp.objective[j] != 0 || by_column[j].empty())
            out << " " << lp.names[j] << " obj " << mps_number(sign * lp.objective[j]) << "\n";
        for (const auto &entry : by_column[j])
            out << " " << lp.names[j] << " r" << entry.first << " " << mps_number(entry.second) << "\n";
    }
    if (in_integers)
        out << " marker 'MARKER' 'INTEND'\n";
    out << "RHS\n";
    for (int i = 0; i < nrows; i++)
        if (lp.rows[i].rhs != 0)
            out << " rhs r" << i << " " << mps_number(lp.rows[i].rhs) << "\n";
    out << "BOUNDS\n";
    for (int j = 0; j < ncols; j++) {
        const std::string &name = lp.names[j];
        const double lower = lp.lower[j], upper = lp.upper[j];
        if (lower == upper) {
            out << " FX bnd " << name << " " << mps_number(lower) << "\n";
            continue;
        }
        if (std::isinf(lower))
            out << " MI bnd " << name << "\n";
        else
            out << " LO bnd " << name << " " << mps_number(lower) << "\n";
        if (std::isinf(upper))
            out << " PL bnd " << name << "\n";
        else
            out << " UP bnd " << name << " " << mps_number(upper) << "\n";
    }
    out << "ENDATA\n";
}

// A solver's verdict line as the screen shows it: at most 80 characters, each printable.
std::string shown_verdict(const std::string &line) {
    std::string verdict = line.substr(0, 80);
    for (char &c : verdict)
        if (!std::isprint(static_cast<unsigned char>(c)))
            c = '?';
    return verdict;
}

// Values this close to an integer are that integer: cbc leaves integer columns within its
// integrality tolerance.
const double INTEGRAL = 1e-6;

// Checks an outside solver's answer to `lp`, `values` by column and its `objective`: every
// integer column holds an integer; with those fixed, the linked GLPK solves the rest, which
// proves the answer feasible and gives `solution` the values and the objective to the last
// digit; the objective must be the solver's. False, with `why`, when the answer does not hold.
bool complete_answer(const LinearProgramme &lp, const std::vector<double> &values, double objective,
                     LinkedSolution &solution, std::string &why) {
    LinearProgramme fixed = lp;
    for (int j = 0; j < lp.columns(); j++) {
        if (!lp.integer[j])
            continue;
        const double whole = std::round(values[j]);
        if (!(std::fabs(values[j] - whole) <= INTEGRAL)) {
            why = "gave " + lp.names[j] + " the value " + mps_number(values[j]) + ", which is no integer";
            return false;
        }
        fixed.lower[j] = fixed.upper[j] = whole + 0.0;  // no negative zero
        fixed.integer[j] = 0;
    }
    std::string check_log;
    solution = solve_linked(fixed, check_log);
    if (solution.status != LinkedSolution::OPTIMAL) {
        why = "gave a solution that does not satisfy the programme";
        return false;
    }
    auto differ = [](double a, double b) { return !(std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b))); };
    double scored = lp.objective_constant;
    for (int j = 0; j < lp.columns(); j++)
        scored += lp.objective[j] * values[j];
    if (differ(scored, objective)) {
        why = "gave the objective " + mps_number(objective) + ", while its solution scores " + mps_number(scored);
        return false;
    }
    // the answer holds but is no optimum: GLPK does better on its own integer values
    if (differ(solution.objective, objective)) {
        why = "gave a solution that scores " + mps_number(scored) + ", while GLPK reaches " +
              mps_number(solution.objective) + " with its integer values";
        return false;
    }
    return true;
}

// Reads cbc's solution file: "Optimal - objective value V", then a line "INDEX NAME VALUE
// REDUCED-COST" per column that is not zero. False, with `why`, on anything else.
bool read_cbc_solution(const std::string &name, const LinearProgramme &lp, double &objective,
                       std::vector<double> &values, std::string &why) {
    std::ifstream in(name);
    std::string line;
    if (!in || !std::getline(in, line)) {
        why = "wrote no solution";
        return false;
    }
    std::istringstream head(line);
    std::string status, dash, word1, word2;
    if (!(head >> status) || status != "Optimal") {
        why = "proved no optimum (\"" + shown_verdict(line) + "\")";
        return false;
    }
    std::string objective_text;
    if (!(head >> dash >> word1 >> word2 >> objective_text) || dash != "-" || word1 != "objective" ||
        word2 != "value") {
        why = "wrote an unreadable solution";
        return false;
    }
    values.assign(lp.columns(), 0.0);
    try {
        objective = convert_double(objective_text.c_str());
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string index_text, column, value_text, reduced;
            if (!(fields >> index_text))
                continue;
            if (!(fields >> column >> value_text >> reduced)) {
                why = "wrote an unreadable solution";
                return false;
            }
            const int index = convert_whole_int(index_text.c_str());
            if (index < 0 || index >= lp.columns() || lp.names[index] != column) {
                why = "wrote a solution of another programme";
                return false;
            }
            values[index] = convert_double(value_text.c_str());
        }
    } catch (const std::string &) {
        why = "wrote an unreadable solution";
        return false;
    }
    return true;
}

} // namespace

// Solves `lp` (the programme of FILE) with the cbc command at `cbc`, on one thread and to a
// proven optimum. Its model, solution and messages are temporaries beside FILE, checked against
// the run's inputs before the first is written and removed after, and on an error or a signal.
// cbc's integer values, rounded, are then fixed and the rest solved again by the linked
// library: that proves the answer feasible and gives the continuous values and the objective
// to the last digit, as the linked solve does. False, with `why`, when cbc gives no such answer.
bool cbc_command_solve(const std::string &file, const std::string &cbc, const LinearProgramme &lp, LpKind kind,
                       LinkedSolution &solution, std::string &log, std::string &why, double seconds, int max_nodes,
                       bool *stopped) {
    if (stopped)
        *stopped = false;
    const std::string model = file + CBC_COMMAND_FILES[0], answer = file + CBC_COMMAND_FILES[1],
                      messages = file + CBC_COMMAND_FILES[2];
    const std::vector<std::string> temporaries = {model, answer, messages};
    static_assert(sizeof CBC_COMMAND_FILES / sizeof CBC_COMMAND_FILES[0] == 3, "the names of the temporaries");
    for (const std::string &name : {file + ".sol", file + ".log", model, answer, messages})
        refuse_writing_input(name);
    for (const std::string &name : temporaries) {
        remove_output_file(name);  // no answer of an earlier solve is taken for this one's
        begin_side_file(name, name);
    }
    struct Tidy {
        const std::vector<std::string> &names;
        ~Tidy() {
            for (const std::string &name : names)
                drop_side_file(name);
        }
    } tidy{temporaries};
    {
        std::ofstream out(model);
        write_mps(out, lp);
        out.close();
        if (!out) {
            why = "could not be given the programme (cannot write " + model + ")";
            return false;
        }
    }
    // a name that starts with '-' would be read as one of cbc's commands
    auto argument = [](const std::string &name) { return name[0] == '-' ? "./" + name : name; };
    std::vector<std::string> args = {cbc, argument(model), "-threads", "1", "-allowableGap", "0", "-ratioGap", "0"};
    // On the covers, strong branching costs more than it saves: without it cbc proves their
    // optima two to five times sooner (the solver benchmark: 100 areas of 10 taxa in 1.7 s
    // instead of 8.5 s, where GLPK takes 2.6 s).
    if (kind == LpKind::AREA_COVER)
        args.insert(args.end(), {"-strong", "0"});
    if (seconds > 0)
        args.insert(args.end(), {"-seconds", mps_number(seconds)});
    if (max_nodes > 0)
        args.insert(args.end(), {"-maxNodes", convertIntToString(max_nodes)});
    args.insert(args.end(), {"-solve", "-solution", argument(answer), "-quit"});
    bool found = false;
    const bool ran = run_solver(cbc, args, messages, found, true);
    {
        std::ifstream in(messages);
        std::stringstream text;
        text << in.rdbuf();
        log += text.str();
    }
    if (!ran) {
        why = found ? "failed" : "could not be started";
        return false;
    }
    double objective = 0;
    std::vector<double> values;
    if (!read_cbc_solution(answer, lp, objective, values, why)) {
        // "Stopped on nodes", "Stopped on iterations": the budget ended the search
        if (max_nodes > 0 && why.find("(\"Stopped on ") != std::string::npos) {
            why = "took its budget of " + convertIntToString(max_nodes) + " nodes";
            if (stopped)
                *stopped = true;
        }
        return false;
    }
    const double cbc_objective = (lp.maximise ? -objective : objective) + lp.objective_constant;
    return complete_answer(lp, values, cbc_objective, solution, why);
}

namespace {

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

// Solves FILE with the linked library `name` (a build that links CBC), or by the plan of
// solve_plan_for: GLPK first, the cbc command at `cbc` (when not empty) on a search that GLPK
// does not end within its budget, GLPK to the end when cbc does not end it either. A cbc that
// fails, rather than stops at its budget, is said on the screen. A relaxation is GLPK's
// simplex either way.
int linked_solve(const std::string &file, const std::string &name, LpKind kind, int ntaxa, double *score,
                 std::vector<double> &variables, int verbose_mode, int threads, const std::string &cbc = "") {
    LinearProgramme lp;
    std::string error;
    if (!read_lp_programme(file, lp, error)) {
        failure_reason = name + " cannot read the programme: " + error;
        std::cout << failure_reason << std::endl;
        return LP_NOT_RUN;
    }
    std::string log, solver = name;
    LinkedSolution solution;
    const bool any_integer = std::find(lp.integer.begin(), lp.integer.end(), 1) != lp.integer.end();
    if (name != linked_solver_name() || !any_integer) {
        solution = solve_with(solver, kind, ntaxa, lp, log, threads);
    } else {
        const SolvePlan plan = solve_plan_for(kind, ntaxa, lp.rows.size(), lp.nonzeros(), !cbc.empty());
        bool ended = false;
        for (size_t i = 0; i < plan.steps.size() && !ended; i++) {
            const SolveStep &step = plan.steps[i];
            if (!step.cbc) {
                solver = linked_solver_name();
                solution = solve_linked(lp, log, step.glpk);
                ended = solution.status != LinkedSolution::STOPPED;
                if (!ended)
                    log += "GLPK stopped: " + solution.message + "\n";
                continue;
            }
            std::string why;
            bool stopped = false;
            solver = cbc_command_name(cbc);
            ended = cbc_command_solve(file, cbc, lp, kind, solution, log, why, 0, step.cbc_nodes, &stopped);
            if (ended)
                break;
            if (stopped) {
                log += "The cbc command " + why + "\n";
                continue;
            }
            const std::string fallback =
                "The cbc command " + why + ": solving " + file + " with " + linked_solver_name() + " instead";
            std::cout << fallback << std::endl;
            // cbc's messages stay in the log, after the reason and before GLPK's
            log = fallback + "\n" + log;
            break;
        }
        if (!ended) {
            solver = linked_solver_name();
            solution = solve_linked(lp, log, plan.fallback);
        }
    }
    if (solution.status != LinkedSolution::OPTIMAL) {
        failure_reason = solver + " found no optimum: " + solution.message;
        std::cout << failure_reason << std::endl;
        // the log is kept for the user to look at, when it can be written
        try_write_output_file(file + ".log", [&](std::ostream &out) { out << failure_reason << "\n" << log; });
        return LP_NOT_RUN;
    }
    write_solution(file, solver, lp, solution, log);
    note_solver(solver);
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

namespace {

// Whether the log of gurobi_cl says that it proved an optimum ("Optimal solution found" of an
// integer programme, "Optimal objective" of a relaxation); else `verdict` is what it said
// instead: the line before its "Best objective" line (as "Time limit reached"), empty when none.
bool reports_optimum(const std::string &log_file, std::string &verdict) {
    std::ifstream in(log_file);
    std::string line, before;
    verdict.clear();
    while (std::getline(in, line)) {
        if (line.rfind("Optimal solution found", 0) == 0 || line.rfind("Optimal objective", 0) == 0)
            return true;
        if (line.rfind("Best objective", 0) == 0 && verdict.empty())
            verdict = shown_verdict(before);
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            before = line;
    }
    return false;
}

// Checks the answer of gurobi_cl to the programme FILE, as the cbc command's is checked: its
// solution FILE.sol must give every variable of the programme a value that keeps within the
// bounds and the constraints, its objective (`objective`, from its log) must be what those
// values score, and with the integer variables fixed GLPK must reach that objective too. A
// programme that the program's reader cannot take (quadratic terms) is checked for a value of
// each of the `ntaxa` x variables only. False, with `why`, when the answer does not hold.
bool check_gurobi_answer(const std::string &file, int ntaxa, double objective, std::string &why) {
    const std::string sol_file = file + ".sol";
    std::map<std::string, double> given;
    {
        std::ifstream in(sol_file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string name, value;
            if (!(fields >> name) || name[0] == '#')
                continue;
            try {
                if (!(fields >> value))
                    throw std::string();
                given[name] = convert_double(value.c_str());
            } catch (const std::string &) {
                why = "gave " + name + " no number in " + sol_file;
                return false;
            }
        }
    }
    LinearProgramme lp;
    std::string error;
    if (!read_lp_programme(file, lp, error)) {
        for (int i = 0; i < ntaxa; i++)
            if (!given.count("x" + convertIntToString(i))) {
                why = "gave no value of x" + convertIntToString(i) + " in " + sol_file;
                return false;
            }
        return true;
    }
    std::vector<double> values(lp.columns());
    for (int j = 0; j < lp.columns(); j++) {
        auto value = given.find(lp.names[j]);
        if (value == given.end()) {
            why = "gave no value of " + lp.names[j] + " in " + sol_file;
            return false;
        }
        values[j] = value->second;
    }
    // the solver's own tolerances are about 1e-6
    auto off = [](double value, double limit) { return value - limit > 1e-6 * std::max(1.0, std::fabs(limit)); };
    for (int j = 0; j < lp.columns(); j++)
        if (off(lp.lower[j], values[j]) || off(values[j], lp.upper[j])) {
            why = "gave " + lp.names[j] + " the value " + mps_number(values[j]) + ", outside its bounds";
            return false;
        }
    for (size_t i = 0; i < lp.rows.size(); i++) {
        const LinearProgramme::Row &row = lp.rows[i];
        double sum = 0, size = 0;
        for (const auto &term : row.terms) {
            sum += term.second * values[term.first];
            size += std::fabs(term.second * values[term.first]);
        }
        const double slack = 1e-6 * std::max({1.0, size, std::fabs(row.rhs)});
        const bool holds = row.sense == 'L'   ? sum <= row.rhs + slack
                           : row.sense == 'G' ? sum >= row.rhs - slack
                                              : std::fabs(sum - row.rhs) <= slack;
        if (!holds) {
            why = "gave a solution that breaks constraint " + convertIntToString(static_cast<int>(i) + 1) +
                  " of the programme";
            return false;
        }
    }
    LinkedSolution completed;
    return complete_answer(lp, values, objective, completed, why);
}

} // namespace

int gurobi_solve(const char *filename, int ntaxa, double *score, std::vector<double> &variables, int verbose_mode,
                 int num_threads, LpKind kind) {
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
    // the solver writes its solution itself: the name must be no input of the run either, and
    // the solution of an earlier programme must not be taken for this one's
    refuse_writing_input(file + ".sol");
    remove_output_file(file + ".sol");
    const std::string path = program_on_path("gurobi_cl");
    if (path.empty() || !run_solver(path, args, file + ".log", found)) {
        failure_reason = "gurobi_cl could not be executed. Make sure it was installed with proper license.";
        std::cout << failure_reason << std::endl << command << std::endl;
        return LP_NOT_RUN;
    }
    std::string verdict;
    if (!reports_optimum(file + ".log", verdict)) {
        // a feasible answer, maybe worse than the optimum (a time limit, a gap): GLPK solves
        std::cout << "gurobi_cl reported no optimum" << (verdict.empty() ? "" : " (\"" + verdict + "\")")
                  << ": solving " << file << " with " << linked_solver_name() << " instead" << std::endl;
        return linked_solve(file, linked_solver_for(kind, ntaxa), kind, ntaxa, score, variables, verbose_mode,
                            num_threads, cbc_command_for(kind, ntaxa));
    }
    const int code = read_lp_solution(file, ntaxa, score, variables, verbose_mode);
    if (code != LP_SOLVED && code != LP_FRACTIONAL)
        return code;
    std::string why;
    if (!check_gurobi_answer(file, ntaxa, *score, why)) {
        failure_reason = "gurobi_cl " + why;
        std::cout << failure_reason << std::endl;
        return LP_NOT_RUN;
    }
    note_solver("GUROBI");
    return code;
}

bool gurobi_installed() { return !program_on_path("gurobi_cl").empty(); }

namespace {

// From the solver benchmark: the cover of every taxon over this many areas or more, the food
// webs with diet shares of this many species or more, and those without.
const int many_areas = 60, many_species = 1000, many_species_with_diets = 300;

bool many_areas_to_cover(LpKind kind, int nvars) { return kind == LpKind::AREA_COVER && nvars >= many_areas; }

// GLPK proves the optima of the taxon, budget and share programmes, of the smaller food webs
// and of every area programme over few areas about as fast as CBC or faster; CBC may be many
// times faster on the programmes of k areas and on the covers over many areas (where GLPK may
// not finish in minutes), and on the larger food webs (600 species with diet shares 52 s, GLPK
// over 200 s; 1,000 without 39 s, GLPK 172 s) - or many times slower on others of the same
// kind and size (60 areas of 10 over 100 taxa, k = 10: cbc 11.7 s, GLPK 3.6 s).
bool cbc_is_faster(LpKind kind, int nvars) {
    return (kind == LpKind::AREA_SIZE && nvars >= many_areas) || many_areas_to_cover(kind, nvars) ||
           (kind == LpKind::FOOD_WEB && nvars >= many_species) ||
           (kind == LpKind::FOOD_WEB_DIETS && nvars >= many_species_with_diets);
}

// The budgets of the searches that another may follow, from the solver benchmark; counted in
// simplex iterations and nodes, so that a programme always takes the same path to the same
// optimum. A cover: 20,000 iterations, a second or less, where cbc proves the hard ones in 1.7 s
// or more. k areas: GLPK's own search, without the cuts that cost seconds at the root of some,
// for 1,200,000 iterations divided by the rows (rows cost about the same to pivot), about
// 0.3 s, which proves the easy ones; on the denser programmes (15,000 nonzeros and more, as 100
// areas of 20 taxa) cbc's first 50 nodes, which prove those of 100 areas of 20 taxa (0.24 to
// 0.7 s, where GLPK takes 1.2 to 18 s); then GLPK with the program's settings for 54,000,000
// iterations divided by the rows, about 10 s, which prove those of 60 to 100 areas of 10 (3 to
// 10 s, where cbc takes 12 to 30 s, its root alone seconds); then cbc to the end. A food web without diet shares: 4,000
// iterations, about 20 s over 1,000 species, where cbc takes 30 to 60 s.
const long long COVER_ITERATIONS = 20000, AREA_SIZE_FIRST_WORK = 1200000, AREA_SIZE_SECOND_WORK = 54000000,
                FOOD_WEB_ITERATIONS = 4000;
const int AREA_SIZE_NODES = 50;
const size_t AREA_SIZE_DENSE = 15000;

SolveStep glpk_step(LinkedSettings settings, long long iterations = 0, bool library_defaults = false) {
    SolveStep step;
    settings.iteration_budget = iterations;
    settings.library_defaults = library_defaults;
    step.glpk = settings;
    return step;
}

SolveStep cbc_step(int nodes = 0) {
    SolveStep step;
    step.cbc = true;
    step.cbc_nodes = nodes;
    return step;
}

} // namespace

SolvePlan solve_plan_for(LpKind kind, int nvars, size_t rows, size_t nonzeros, bool cbc_installed) {
    SolvePlan plan;
    const LinkedSettings own = linked_settings_for(kind, nvars);
    plan.fallback = own;
    const bool budgeted = cbc_is_faster(kind, nvars) && (cbc_installed || kind == LpKind::AREA_COVER);
    if (!budgeted) {
        SolveStep alone = glpk_step(own, 0, own.library_defaults);
        // k areas of the sparser kind (as 100 areas of 10 taxa): the library's own search with
        // its presolver proves them two to three times sooner than the program's branching
        // and cuts (which the denser ones need, as 100 areas of 20 taxa)
        if (kind == LpKind::AREA_SIZE && nonzeros < AREA_SIZE_DENSE) {
            alone.glpk.library_defaults = true;
            alone.glpk.presolve = true;
        }
        plan.steps.push_back(alone);
        return plan;
    }
    const long long per_row = static_cast<long long>(std::max<size_t>(rows, 1));
    switch (kind) {
    case LpKind::AREA_COVER:
        // the program's settings prove most covers soonest, GLPK's own search (and still more
        // cbc) the hard ones
        plan.steps.push_back(glpk_step(own, COVER_ITERATIONS, false));
        plan.steps.push_back(cbc_installed ? cbc_step() : glpk_step(own, 0, true));
        plan.fallback.library_defaults = true;
        break;
    case LpKind::AREA_SIZE:
        // GLPK's own search proves the easy ones soonest; cbc's root costs seconds on the
        // sparser ones, which GLPK proves soon
        plan.steps.push_back(glpk_step(own, std::max(200LL, AREA_SIZE_FIRST_WORK / per_row), true));
        if (nonzeros >= AREA_SIZE_DENSE)
            plan.steps.push_back(cbc_step(AREA_SIZE_NODES));
        plan.steps.push_back(glpk_step(own, std::max(10000LL, AREA_SIZE_SECOND_WORK / per_row), false));
        plan.steps.push_back(cbc_step());
        break;
    case LpKind::FOOD_WEB:
        plan.steps.push_back(glpk_step(own, FOOD_WEB_ITERATIONS, true));
        plan.steps.push_back(cbc_step());
        break;
    default:
        // the food webs with diet shares: cbc is the fastest on every one measured
        plan.steps.push_back(cbc_step());
        break;
    }
    return plan;
}

std::string linked_solver_for(LpKind kind, int nvars) {
#ifdef MORVANE_HAVE_CBC
    if (cbc_is_faster(kind, nvars))
        return cbc_solver_name();
#else
    (void)kind;
    (void)nvars;
#endif
    return linked_solver_name();
}

std::string cbc_command_for(LpKind kind, int nvars) {
#ifdef MORVANE_HAVE_CBC
    (void)kind;
    (void)nvars;
    return "";
#else
    if (!cbc_is_faster(kind, nvars))
        return "";
    const std::string cbc = program_on_path("cbc");
    return cbc.empty() || cbc_command_name(cbc).empty() ? "" : cbc;
#endif
}

bool cbc_command_installed() {
#ifdef MORVANE_HAVE_CBC
    return false;
#else
    return !program_on_path("cbc").empty();
#endif
}

LinkedSettings linked_settings_for(LpKind kind, int nvars) {
    // GLPK's own search proves the optima of the food webs without diet shares up to four times
    // faster than with the branching and cuts that the other programmes need (the solver
    // benchmark: 300 species in 0.15 s against 0.64 s), and of the hard covers over many areas,
    // where the program's settings may not finish in a minute (100 areas of 10 taxa: 13.5 s
    // against over 60 s)
    LinkedSettings settings;
    settings.library_defaults = kind == LpKind::FOOD_WEB || many_areas_to_cover(kind, nvars);
    // Taxa under a budget of integer costs: the presolver tightens the budget's row, and the
    // library's branching rule with the cuts then proves the optimum up to ten times sooner
    // than without them (250 taxa of costs 1 to 100: 1.8 s against 33 s)
    if (kind == LpKind::TAXA) {
        settings.library_branching = true;
        settings.presolve = true;
    }
    return settings;
}

std::string lp_solver_name(LpKind kind, int nvars) {
    if (gurobi_installed())
        return "GUROBI";
    const std::string cbc = cbc_command_for(kind, nvars);
    if (cbc.empty())
        return linked_solver_for(kind, nvars);
    const SolvePlan plan = solve_plan_for(kind, nvars, 1, 0, true);
    return plan.glpk_first() ? linked_solver_name() + ", then " + cbc_command_name(cbc) : cbc_command_name(cbc);
}

const std::string &lp_solved_by() { return solved_by; }

std::string lp_solvers_used() {
    std::string names;
    for (size_t i = 0; i < solvers_used.size(); i++)
        names += (i == 0 ? "" : i + 1 == solvers_used.size() ? " and " : ", ") + solvers_used[i];
    return names;
}

double lp_solver_cpu_time() { return solver_seconds; }

const std::string &lp_failure() { return failure_reason; }

int solve_lp(const char *filename, int ntaxa, double *score, std::vector<double> &values, int verbose_mode,
             int num_threads, LpKind kind) {
    failure_reason.clear();
    if (gurobi_installed())
        return gurobi_solve(filename, ntaxa, score, values, verbose_mode, num_threads, kind);
    *score = -1;
    values.assign(ntaxa, 0.0);
    return linked_solve(filename, linked_solver_for(kind, ntaxa), kind, ntaxa, score, values, verbose_mode,
                        num_threads, cbc_command_for(kind, ntaxa));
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

// The default analysis of a simulated DNA alignment (100 x 2000 under GTR+G4 unless other sizes
// are given), run by the program itself. Every console line is stamped with the wall clock when
// it arrives; the stage markers among them give the time per stage: model selection (with the
// number of candidates fitted and the time per fit), model fit on the start tree, ML distances,
// start trees, search, final model and report. The program's own timing lines are printed
// beside them.
// Arguments: [ntaxa [nsites [threads [per-model]]]] (defaults 100 2000 1; "per-model" fits one
// candidate per thread, --thread-model).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/simulated_alignment.h"

namespace {

struct Line {
    double seconds; // since the program was started
    std::string text;
};

// The program next to this benchmark's folder in the build tree.
std::string program_path() {
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "morvane").string();
}

// Runs the program with the argument vector (no shell) and collects its console lines.
std::vector<Line> run_program(const std::vector<std::string> &args, int &status) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::perror("execv");
        _exit(127);
    }
    close(fds[1]);
    std::vector<Line> lines;
    std::string pending;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                lines.push_back({now, pending});
                pending.clear();
            } else {
                pending += buffer[i];
            }
        }
    }
    close(fds[0]);
    waitpid(child, &status, 0);
    const double end = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    lines.push_back({end, pending});
    return lines;
}

// Time of the first line starting with (or, with anywhere, containing) the marker; -1 if none.
double time_of(const std::vector<Line> &lines, const std::string &marker, bool anywhere = false) {
    for (const Line &line : lines)
        if (anywhere ? line.text.find(marker) != std::string::npos : line.text.rfind(marker, 0) == 0)
            return line.seconds;
    return -1.0;
}

} // namespace

int main(int argc, char **argv) {
    const int ntaxa = argc > 1 ? std::atoi(argv[1]) : 100;
    const int nsites = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::string threads = argc > 3 ? argv[3] : "1";
    const bool per_model = argc > 4 && std::string(argv[4]) == "per-model";
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "pipeline_bench";
    std::filesystem::create_directories(folder);
    const std::string alignment = (folder / "sim.phy").string();
    simulated::SimulationSpec spec;
    spec.ntaxa = ntaxa;
    spec.nsites = nsites;
    spec.seed = 2026;
    spec.mean_branch_length = 0.05;
    simulated::simulateAlignment(spec).writePhylip(alignment);

    int status = 0;
    std::vector<std::string> args = {program_path(), "-s",   alignment, "-pre",  (folder / "run").string(),
                                     "-seed",        "1",    "-nt",     threads, "-redo"};
    if (per_model)
        args.push_back("--thread-model");
    const std::vector<Line> lines = run_program(args, status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        for (const Line &line : lines)
            std::printf("%s\n", line.text.c_str());
        std::printf("the analysis failed (status %d)\n", status);
        return 1;
    }
    const double total = lines.back().seconds;
    // stage boundaries, in the order the run passes them
    struct Stage {
        const char *name;
        double begin, end;
    } stages[] = {
        {"selection", time_of(lines, "Perform fast likelihood tree search"), time_of(lines, "Wall-clock time for Ostrel")},
        {"model fit", time_of(lines, "Wall-clock time for Ostrel"), time_of(lines, "Computing ML distances based on")},
        {"ML distances", time_of(lines, "Computing ML distances based on"), time_of(lines, "Computing ML distances took")},
        {"start trees", time_of(lines, "Computing ML distances took"),
         time_of(lines, "Finish initializing candidate tree set")},
        {"search", time_of(lines, "Finish initializing candidate tree set"), time_of(lines, "TREE SEARCH COMPLETED")},
        {"final model", time_of(lines, "TREE SEARCH COMPLETED"), time_of(lines, "BEST SCORE FOUND")},
        {"report", time_of(lines, "BEST SCORE FOUND"), total},
    };
    std::printf("default analysis of a simulated %d x %d DNA alignment, %s thread(s)\n", ntaxa, nsites,
                threads.c_str());
    std::printf("%-14s %10s\n", "stage", "wall s");
    for (const Stage &s : stages) {
        if (s.begin < 0 || s.end < 0)
            std::printf("%-14s %10s\n", s.name, "-");
        else
            std::printf("%-14s %10.2f\n", s.name, s.end - s.begin);
    }
    std::printf("%-14s %10.2f\n", "whole run", total);
    // the rows of the testing table are the fitted candidates
    int fits = 0;
    bool in_table = false;
    for (const Line &line : lines) {
        if (line.text.rfind(" No. Model", 0) == 0)
            in_table = true;
        else if (line.text.rfind("Akaike Information Criterion:", 0) == 0)
            in_table = false;
        else if (in_table && line.text.size() > 5 && line.text.compare(3, 2, "  ") == 0)
            fits++;
    }
    const double selection = time_of(lines, "Wall-clock time for Ostrel") - time_of(lines, "Ostrel will test");
    std::printf("candidates fitted %d, %.3f s per fit%s\n", fits, fits > 0 ? selection / fits : 0.0,
                per_model ? " (one candidate per thread)" : "");
    std::printf("timing lines of the run:\n");
    for (const char *marker : {"Time for fast ML tree search", "Best-fit model:", "Wall-clock time for Ostrel",
                               "Computing ML distances took", "Wall-clock time spent creating initial tree",
                               "TREE SEARCH COMPLETED", "BEST SCORE FOUND", "Total CPU time used",
                               "Total wall-clock time used"})
        for (const Line &line : lines)
            if (line.text.rfind(marker, 0) == 0)
                std::printf("  %s\n", line.text.c_str());
    return 0;
}

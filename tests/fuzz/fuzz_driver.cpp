// Mutation fuzzing of the texts users write by hand. Each mode (fuzz_modes.h) makes inputs
// from a small corpus of its own and runs each one in a child process of its own:
//
//   model       model strings, on a DNA or a protein alignment, unrooted or rooted; one
//               likelihood is computed (model_fuzz.cpp)
//   newick      Newick trees, read, written and read back (model_fuzz.cpp)
//   splits      split networks searched for optimal taxon sets (diversity_fuzz.cpp)
//   pdinput     taxon-set, weight, budget and initial-taxa files of the diversity analysis
//   ferrow      FERROW alignments, read and placed by the verrin tool
//   datefile    date files of the dating (input_files_fuzz.cpp)
//   prabmatrix  presence-absence matrices
//   partition   partition definitions (partition_fuzz.cpp)
//   treelists   -fixai files, gene-tree sets and -z tree lists (treelists_fuzz.cpp)
//   kelvar      the simulator's options, run by the binary (kelvar_fuzz.cpp)
//   options     every option of the table of option values with hostile values, run by the
//               binary (options_fuzz.cpp); `--runs 0` runs every case once
//
//   morvane_fuzz MODE [--runs N] [--seed S] [--jobs J] [--timeout SEC] [--findings FILE]
//   morvane_fuzz MODE --replay FILE
//
// A child may end in one way only: exit code 0 (accepted) or 2 (refused with a message). A
// signal (a crash, an abort, the alarm of a hang) or any other exit code is a finding; so is,
// in the modes run in a folder of their own, a refusal without an "ERROR: " line or a prefix
// lock left behind. Findings are appended to the findings file in the replay format, each
// after a line "# OUTCOME", and make the driver exit with code 1. The inputs of a run are
// drawn from the given seed, so that a run is reproducible; the driver prints how many inputs
// ended in each way.
//
// Replay format: one input a line, "<kind><TAB><text>" in the modes with kinds (model, splits,
// pdinput, ferrow, partition, treelists; a line without a tab has the empty kind, which the
// model mode takes for "dna"), the text alone in the others; "\n" and "\\" are escaped in both
// fields. Empty lines and lines starting with '#' are skipped.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_modes.h"
#include "utils/morvaneerror.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// ---------------------------------------------------------------- replay format

std::string escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            i++;
            out += text[i] == 'n' ? '\n' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---------------------------------------------------------------- the driver

struct Options {
    const FuzzMode *mode = nullptr;
    long runs = 100000;
    uint64_t seed = 1;
    int jobs = 4;
    int timeout = 20;
    std::string findings = "fuzz-findings.txt";
    std::string replay;
};

void usage() {
    std::string names;
    for (const FuzzMode &mode : fuzz_modes())
        names += (names.empty() ? "" : "|") + std::string(mode.name);
    std::cerr << "usage: morvane_fuzz " << names
              << " [--runs N] [--seed S] [--jobs J] [--timeout SEC] [--findings FILE] | --replay FILE" << std::endl;
    std::exit(64);
}

Options parse(int argc, char **argv) {
    Options options;
    if (argc < 2)
        usage();
    options.mode = find_fuzz_mode(argv[1]);
    if (!options.mode)
        usage();
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage();
        const char *value = argv[++i];
        if (arg == "--runs")
            options.runs = std::atol(value);
        else if (arg == "--seed")
            options.seed = std::strtoull(value, nullptr, 10);
        else if (arg == "--jobs")
            options.jobs = std::max(1, std::atoi(value));
        else if (arg == "--timeout")
            options.timeout = std::max(1, std::atoi(value));
        else if (arg == "--findings")
            options.findings = value;
        else if (arg == "--replay")
            options.replay = value;
        else
            usage();
    }
    return options;
}

std::vector<FuzzInput> read_replay(const Options &options) {
    std::ifstream in(options.replay);
    if (!in) {
        std::cerr << "cannot read " << options.replay << std::endl;
        std::exit(64);
    }
    std::vector<FuzzInput> inputs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        FuzzInput input;
        const size_t tab = options.mode->has_kinds ? line.find('\t') : std::string::npos;
        if (!options.mode->has_kinds)
            input.kind = options.mode->name;
        if (tab == std::string::npos) {
            input.text = unescape(line);
        } else {
            input.kind = line.substr(0, tab);
            input.text = unescape(line.substr(tab + 1));
        }
        inputs.push_back(input);
    }
    return inputs;
}

std::string replay_line(const FuzzMode &mode, const FuzzInput &input) {
    return mode.has_kinds ? escape(input.kind) + "\t" + escape(input.text) : escape(input.text);
}

// The folder of all children (their temporary files, and the folders of the modes run in a
// folder of their own), and that of one child.
std::string children_root;
std::string child_folder(pid_t pid) { return children_root + "/" + std::to_string(pid); }

// How a child run in a folder of its own ended beyond its exit code: a refusal without its
// "ERROR: " line, or a prefix lock left behind, is a finding too. The child's folder is removed.
std::string judge_child_folder(pid_t pid, const std::string &outcome) {
    const std::string folder = child_folder(pid);
    std::string verdict = outcome;
    if (outcome == "exit 2" && !has_error_line(folder + "/output"))
        verdict = "exit 2 without an ERROR line";
    if ((outcome == "exit 0" || outcome == "exit 2") && access((folder + "/out.lock").c_str(), F_OK) == 0)
        verdict = outcome + " leaving out.lock";
    std::filesystem::remove_all(folder);
    return verdict;
}

// Runs one input in a child process that ends within the timeout; returns the child's id.
pid_t start_child(const Options &options, const FuzzInput &input) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // the child: its messages are of no interest, only how it ends
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    alarm(static_cast<unsigned>(options.timeout));
    if (options.mode->judged_in_folder) {
        const std::string folder = child_folder(getpid());
        if (mkdir(folder.c_str(), 0700) != 0 || chdir(folder.c_str()) != 0)
            _exit(70);
        int out = open("output", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // ended as the program's main ends, so that its exit handlers (the lock's) run
        std::exit(run_as_entry([&] { return options.mode->run(input); }));
    }
    // ended as the program's entry ends a run that reports an error or a finished mode
    const int code = run_as_entry([&] { return options.mode->run(input); });
    std::fflush(nullptr);
    _exit(code);
}

std::string describe(int status) {
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "hang" : "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

} // namespace

int main(int argc, char **argv) {
    Options options = parse(argc, argv);
    const FuzzMode &mode = *options.mode;
    Params::getInstance().setDefaults();
    verbose_mode = 0;
    // the children are forked from this process: it must not hold OpenMP workers
    omp_set_num_threads(1);
    Params::getInstance().num_threads = 1;
    init_random(1);
    if (mode.prepare)
        mode.prepare();

    {
        // Every child works under this folder, its temporary files too (through TMPDIR): a
        // child that a signal or the timeout ends leaves nothing behind once it is removed.
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvane-fuzz.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (!mkdtemp(name.data())) {
            std::perror(pattern.c_str());
            return 70;
        }
        children_root = name.data();
        setenv("TMPDIR", children_root.c_str(), 1);
    }
    std::vector<FuzzInput> inputs;
    if (!options.replay.empty())
        inputs = read_replay(options);
    std::mt19937_64 rng(options.seed);
    long total = options.replay.empty() ? options.runs : static_cast<long>(inputs.size());
    if (options.replay.empty() && total == 0 && mode.case_count)
        total = mode.case_count();
    auto input_at = [&](long index) { return options.replay.empty() ? mode.generate(rng, index) : inputs[index]; };

    std::map<pid_t, FuzzInput> running;
    std::map<std::string, long> outcomes;
    long started = 0, findings = 0;
    while (started < total || !running.empty()) {
        while (started < total && static_cast<int>(running.size()) < options.jobs) {
            FuzzInput input = input_at(started++);
            pid_t pid = start_child(options, input);
            if (pid < 0) {
                std::perror("fork");
                return 70;
            }
            running[pid] = input;
        }
        int status = 0;
        pid_t pid = wait(&status);
        if (pid < 0)
            break;
        auto found = running.find(pid);
        if (found == running.end())
            continue;
        std::string outcome = describe(status);
        if (mode.judged_in_folder)
            outcome = judge_child_folder(pid, outcome);
        outcomes[outcome]++;
        if (outcome != "exit 0" && outcome != "exit 2") {
            findings++;
            const std::string line = replay_line(mode, found->second);
            std::ofstream(options.findings, std::ios::app) << "# " << outcome << "\n" << line << "\n";
            std::cerr << outcome << ": " << line << std::endl;
        }
        running.erase(found);
    }
    if (!children_root.empty())
        std::filesystem::remove_all(children_root);
    std::cout << mode.name << ": " << total << " inputs";
    for (const auto &entry : outcomes)
        std::cout << ", " << entry.first << ": " << entry.second;
    std::cout << std::endl;
    return findings ? 1 : 0;
}

// A resumed search tree meets every checkpoint text: each input, a kept checkpoint with a few
// of its lines mutated, is loaded and restored into a search tree on its alignment (tree,
// stop rule, pool, Coravel replicates and split systems, model), which then evaluates its
// log-likelihood, in a child process of its own. Every input must end with exit code 0 or 2
// (a clear error) within a few seconds: never a crash, an abort or a hang.
//
// By default the kept inputs are replayed (checkpoint_seeds/, whole checkpoints that resume,
// and checkpoint_found/, inputs that once broke a resume and must now be refused) with a few
// hundred mutations of the seeds. For a long run:
//   MORVANE_FUZZ_INPUTS=100000 MORVANE_FUZZ_SEED=7 MORVANE_FUZZ_KEEP=/tmp/found build/tests/test_fuzz_checkpoint_fuzz
// writes every input that fails into MORVANE_FUZZ_KEEP; fixed, it belongs in checkpoint_found/.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tree/morvanetree_fixtures.h"
#include "utils/checkpoint.h"

namespace {

using morvanetree_test::SearchFixture;

const char *PRIMATES_TREE =
    "(Tarsius_syrichta,Lemur_catta,(Homo_sapiens,(Pan,(Gorilla,(Pongo,(Hylobates,(Macaca_fuscata,(M_mulatta,"
    "(M_fascicularis,(M_sylvanus,Saimiri_sciureus))))))))));";

// the kept inputs, beside the test data
std::string folder() { return std::string(MORVANE_TEST_DATA) + "/../fuzz/"; }

std::string read_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The files of a folder (none when it does not exist), sorted.
std::vector<std::string> files_of(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *entry = readdir(d))
            if (entry->d_name[0] != '.')
                names.push_back(dir + "/" + entry->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Values that have broken readers before: not numbers, out of every range, huge counts,
// lists of the wrong length, ids beyond the taxa.
const char *const HOSTILE[] = {"nan",  "-nan", "inf",   "-inf",       "-1",         "0",        "-5",
                               "1e308", "-1e308", "1e-320", "99999999", "2000000000", "100000000", "x y",
                               "",     " ",    "1, 2",  "1, 1, 1",    "(0,1);",     "(99,1,2);", "true",
                               "0x10", "+1",   "1e",    "--",         "300",        "2147483648", ","};

// One mutation of one line: its value replaced, its key or a number in it changed, bytes
// flipped, cut, repeated or removed.
void mutate(std::vector<std::string> &lines, std::mt19937_64 &random) {
    if (lines.empty())
        return;
    std::uniform_int_distribution<size_t> pick_line(0, lines.size() - 1);
    const size_t at = pick_line(random);
    std::string &line = lines[at];
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    switch (pick(9)) {
    case 0: case 1: { // a hostile value
        const size_t colon = line.find(": ");
        const std::string value = HOSTILE[pick(sizeof(HOSTILE) / sizeof(HOSTILE[0]))];
        line = (colon == std::string::npos ? line + ": " : line.substr(0, colon + 2)) + value;
        break;
    }
    case 2: { // one number in the line replaced
        std::vector<size_t> starts;
        for (size_t i = 0; i < line.size(); ++i)
            if (isdigit(static_cast<unsigned char>(line[i])) && (i == 0 || !isdigit(static_cast<unsigned char>(line[i - 1]))))
                starts.push_back(i);
        if (starts.empty())
            break;
        const size_t begin = starts[pick(starts.size())];
        size_t end = begin;
        while (end < line.size() && isdigit(static_cast<unsigned char>(line[end])))
            ++end;
        static const char *const numbers[] = {"99", "300", "12", "11", "0", "2000000000", "65536", "1"};
        line.replace(begin, end - begin, numbers[pick(8)]);
        break;
    }
    case 3: // a byte flipped
        if (!line.empty())
            line[pick(line.size())] ^= static_cast<char>(1 << pick(7));
        break;
    case 4: // cut
        line.resize(pick(line.size() + 1));
        break;
    case 5: // repeated
        lines.insert(lines.begin() + at, line);
        break;
    case 6: // removed
        lines.erase(lines.begin() + at);
        break;
    case 7: { // a character of Newick or list syntax inserted
        static const char syntax[] = "(),:;! #";
        line.insert(pick(line.size() + 1), 1, syntax[pick(sizeof(syntax) - 1)]);
        break;
    }
    default: { // the line moved into or out of its group
        if (!line.empty() && line[0] == ' ')
            line.erase(0, 1);
        else
            line.insert(0, " ");
        break;
    }
    }
}

struct Outcome {
    bool clean;
    int exit_code; // -1 after a signal
    std::string what;
};

// A search tree on the alignment, set up once per replicate count before the children fork
// from it (each child restores into its own copy).
SearchFixture &fixture(int replicates) {
    static std::map<int, std::unique_ptr<SearchFixture>> made;
    std::unique_ptr<SearchFixture> &slot = made[replicates];
    if (!slot) {
        Params &params = morvanetree_test::searchSettings(3);
        params.gbo_replicates = replicates;
        slot.reset(new SearchFixture(phylotree_test::readAlignment("mb_primates.phy"), PRIMATES_TREE, "GTR+G4",
                                     params));
    }
    return *slot;
}

// Restores a search tree from the text in a child process; clean when it ends with exit
// code 0 or 2 within the time limit.
Outcome resume_in_child(const std::string &text, int replicates) {
    SearchFixture &f = fixture(replicates);
    std::cout.flush();
    const pid_t child = fork();
    if (child == 0) {
        alarm(20); // a hang ends as SIGALRM
        // the run's messages, errors included, are not the test's: only how it ends is
        if (!std::getenv("MORVANE_FUZZ_VERBOSE")) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
        Params &params = Params::getInstance();
        params.gbo_replicates = replicates;
        f.checkpoint->clear();
        std::istringstream in(text);
        f.checkpoint->load(in);
        f.tree->restoreCheckpoint();
        f.tree->getModelFactory()->restoreCheckpoint();
        f.tree->stop_rule.initialize(params);
        f.tree->initializeAllPartialLh();
        f.tree->clearAllPartialLH();
        const double logl = f.tree->computeLikelihood();
        f.tree->getBestTrees(1);
        _exit(std::isnan(logl) ? 3 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2))
        return {true, WEXITSTATUS(status), ""};
    if (WIFEXITED(status))
        return {false, WEXITSTATUS(status), "exit code " + std::to_string(WEXITSTATUS(status))};
    return {false, -1, "signal " + std::to_string(WTERMSIG(status))};
}

// The seeds without their header line (the file reader's business), with the replicate
// count their run had.
struct Seed {
    std::string name;
    std::vector<std::string> lines;
    int replicates;
};

std::vector<Seed> kept_inputs(const std::string &dir) {
    std::vector<Seed> seeds;
    for (const std::string &path : files_of(folder() + dir)) {
        std::vector<std::string> lines = split_lines(read_text(path));
        if (!lines.empty() && lines[0].rfind("--- #", 0) == 0)
            lines.erase(lines.begin());
        // a checkpoint of a -B run says so in its name
        const int replicates = path.find("ufboot") != std::string::npos ? 1000 : 0;
        seeds.push_back({path, lines, replicates});
    }
    return seeds;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// The seeds are whole checkpoints and resume; every input kept in checkpoint_found/ broke a
// resume once and must be refused with a clear error.
TEST(CheckpointFuzz, KeptInputsResumeOrEndWithAClearError) {
    const std::vector<Seed> seeds = kept_inputs("checkpoint_seeds");
    ASSERT_GE(seeds.size(), 2u);
    for (const Seed &seed : seeds)
        EXPECT_EQ(resume_in_child(joined(seed.lines), seed.replicates).exit_code, 0) << seed.name;
    const std::vector<Seed> found = kept_inputs("checkpoint_found");
    ASSERT_FALSE(found.empty());
    for (const Seed &input : found) {
        const Outcome outcome = resume_in_child(joined(input.lines), input.replicates);
        EXPECT_EQ(outcome.exit_code, 2) << input.name << ": " << outcome.what;
    }
}

TEST(CheckpointFuzz, MutatedCheckpointsResumeOrEndWithAClearError) {
    const char *count_text = std::getenv("MORVANE_FUZZ_INPUTS");
    const char *seed_text = std::getenv("MORVANE_FUZZ_SEED");
    const char *keep = std::getenv("MORVANE_FUZZ_KEEP");
    const long inputs = count_text ? std::atol(count_text) : 200;
    std::mt19937_64 random(seed_text ? std::strtoull(seed_text, nullptr, 10) : 20261227);
    const std::vector<Seed> seeds = kept_inputs("checkpoint_seeds");
    ASSERT_FALSE(seeds.empty());
    int failures = 0;
    long refused = 0; // inputs that ended with a clear error, the rest resumed
    for (long k = 0; k < inputs; ++k) {
        const Seed &seed = seeds[static_cast<size_t>(k) % seeds.size()];
        std::vector<std::string> lines = seed.lines;
        const int mutations = 1 + static_cast<int>(random() % 3);
        for (int m = 0; m < mutations; ++m)
            mutate(lines, random);
        const std::string text = joined(lines);
        const Outcome outcome = resume_in_child(text, seed.replicates);
        refused += outcome.exit_code == 2;
        if (outcome.clean)
            continue;
        ++failures;
        ADD_FAILURE() << "input " << k << " (" << outcome.what << ")";
        if (keep) {
            const std::string base = seed.name.substr(seed.name.rfind('/') + 1);
            std::ofstream out(std::string(keep) + "/input" + std::to_string(k) + "_" + base);
            out << "--- # Morvane Checkpoint ver >= 1.6\n" << text;
        }
        if (failures >= 50)
            break;
    }
    std::cout << inputs << " inputs: " << refused << " refused with a clear error, " << inputs - refused - failures
              << " resumed, " << failures << " failed" << std::endl;
    // the mutations reach the checks, and not every one of them breaks the checkpoint
    EXPECT_GT(refused, inputs / 10);
    EXPECT_LT(refused, inputs);
}

} // namespace

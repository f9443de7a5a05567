// Mutation fuzzing of the two texts users write by hand: model strings and Newick trees.
//
//   morvane_fuzz model|newick [--runs N] [--seed S] [--jobs J] [--timeout SEC] [--findings FILE]
//   morvane_fuzz model|newick --replay FILE
//
// Each input runs in a child process of its own: a model string is built into a model on a
// DNA or a protein alignment and one likelihood is computed; a tree is read, written and
// read back. Model strings also run on a rooted tree ("dna-rooted", "aa-rooted"), where the
// non-reversible models (UNREST, NONREV, the Lie-Markov models) take their own kernels. A child
// may end in one way only: exit code 0 (accepted) or 2 (refused with a
// message). A signal (a crash, an abort, the alarm of a hang) or any other exit code is a
// finding; findings are appended to the findings file, one line per input, in the replay
// format, and make the driver exit with code 1. The random inputs are mutations of a small
// corpus, drawn from the given seed, so that a run is reproducible. Replay lines are
// "<kind><TAB><input>" for models (kind "dna", "aa", "dna-rooted" or "aa-rooted") and the tree text for trees, with
// "\n" and "\\" escaped; empty lines and lines starting with '#' are skipped.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tree/mtree.h"
#include "tree/phylotree.h"
#include "utils/commandline.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// ---------------------------------------------------------------- corpus and mutations

const char *const MODEL_SEEDS[] = {
    "JC",
    "HKY+G4",
    "GTR+I+G4",
    "GTR{1,2,3,4,5,6}+F{0.1,0.2,0.3,0.4}+G4{0.5}",
    "TN+FO+I{0.2}+G8{0.5}",
    "K2P+R3{0.2,0.5,0.3,1,0.5,2}",
    "HKY+I+R2",
    "MIX{JC,HKY}",
    "MIX{JC:1:0.3,HKY:2:0.7}+G4",
    "MIX{HKY+FO,GTR+F{0.2,0.3,0.3,0.2}}",
    "HKY*G4",
    "HKY*R2",
    "HKY+H2",
    "HKY+K3",
    "010010+G",
    "GTR+ASC",
    "F81+FQ+I{0}",
    "LG+G4",
    "WAG+F+R4",
    "JTT+I+G4{1.2}",
    "Poisson+FQ",
    "C10",
    "LG4M",
    "LG+FMIX{C10pi1,C10pi2}",
    "MIX{LG,WAG:2:0.5}",
    // non-reversible models, alone, in mixtures and with tree weights
    "UNREST",
    "UNREST+G4",
    "UNREST{0.3,1.2,0.4,0.7,0.9,2.5,1.9,0.5,0.8,0.6,3.1,1}+G4{0.6}",
    "UNREST{0.3/1.2/0.4/0.7/0.9/2.5/1.9/0.5/0.8/0.6/3.1}+I{0.1}",
    "12.12+I+G4",
    "6.7a{0.1,0.2,0.3,0.1,0.2}",
    "RY3.3b+R2",
    "WS6.6+FO",
    "3.3a{0.5,-0.5}",
    "MIX{UNREST,GTR}+G4",
    "MIX{12.12,HKY:1:0.5}",
    "NONREV+G4",
    "NONREV+I+R2",
    "GTR+T{0.5,0.5}",
    "UNREST+T{abc,0.5}",
};

const char *const MODEL_TOKENS[] = {
    "+G",  "+G4", "+R",   "+R2", "+I",    "+F",     "+FO",    "+FQ",   "*G",   "*R",  "+H",    "+K",   "+ASC",
    "{",   "}",   ",",    ":",   "/",     "nan",    "inf",    "-1",    "0",    "1e308", "-1e308", "1e-308",
    "999999", "MIX{", "+FMIX{", "+E", "+P", "+GC", "LG", "GY", "MK", "C60", "JC2", "HKY", "GTR", "'",
    "+G10000", "100", "0.5", "-0.5", "1e30", "+F{", "MIX{}", "++", "{}", "*",
    "UNREST", "NONREV", "12.12", "6.7a", "RY", "WS", "3.3b", "+T", "+T{", "1e300", "1e6", "2e6",
};

const char *const NEWICK_SEEDS[] = {
    "(a,b,c);",
    "((a:0.1,b:0.2)90:0.3,c:0.4,(d,e)0.95/80:1);",
    "('x y':1,\"p(q)\",c[&k=v]);",
    "(a[0.1/0.2/0.3],b,c);",
    "((a,b),c);",
    "(a,b,c):0.5;",
    "((((a,b),c),d),e);",
    "(a[&mutations={A1T,C2G},support=90]:0.1,b,(c,d)'it''s':2);",
    "[lead] ( a [x] : 0.5 ,\n\tb , c ) ;",
};

const char *const NEWICK_TOKENS[] = {
    "(", ")", ",", ":", ";", "[", "]", "'", "\"", "&", "=", "{", "}", "/", "nan", "-1", "1e308", "inf",
    "\n", " ", "((", "))", "[&mutations={A1T}]", "()", "''", ":-0", "[&k]", "\xc3\xa9", "0.1/0.2",
};

template <size_t N> const char *pick(std::mt19937_64 &rng, const char *const (&list)[N]) {
    return list[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

size_t position(std::mt19937_64 &rng, const std::string &text) {
    return std::uniform_int_distribution<size_t>(0, text.size())(rng);
}

// One to four edits of a corpus entry: token insertions, deletions, duplications, a splice
// with another entry, random bytes.
template <size_t S, size_t T>
std::string mutate(std::mt19937_64 &rng, const char *const (&seeds)[S], const char *const (&tokens)[T]) {
    std::string text = pick(rng, seeds);
    const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int e = 0; e < edits; e++) {
        const size_t at = position(rng, text);
        const size_t span = std::min<size_t>(text.size() - at, std::uniform_int_distribution<size_t>(1, 6)(rng));
        switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
        case 0:
        case 1:
            text.insert(at, pick(rng, tokens));
            break;
        case 2:
            text.erase(at, span);
            break;
        case 3:
            text.insert(at, text.substr(at, span));
            break;
        case 4: {
            const std::string other = pick(rng, seeds);
            text = text.substr(0, at) + other.substr(position(rng, other));
            break;
        }
        default:
            text.insert(at, 1, static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng)));
        }
        if (text.size() > 2000)
            text.resize(2000);
    }
    return text;
}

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

// ---------------------------------------------------------------- one input, in the child

struct Input {
    std::string kind; // "dna", "aa" or "tree"
    std::string text;
};

// The data of the model inputs, read once by the driver before any child starts.
struct ModelData {
    std::unique_ptr<Alignment> alignment[2]; // DNA, protein
    std::string tree[2];
    std::unique_ptr<ModelsBlock> block;
};

// The two trees rooted between their first two taxa and the rest.
const char *const ROOTED_TREES[2] = {
    "((Lemur_catta:0.331,Tarsius_syrichta:0.483):0.1,(Saimiri_sciureus:0.438,((M_sylvanus:0.071,(M_fascicularis:0.055,"
    "(M_mulatta:0.022,Macaca_fuscata:0.016):0.034):0.043):0.238,(Hylobates:0.166,(Pongo:0.134,(Gorilla:0.059,(Pan:0.059,"
    "Homo_sapiens:0.049):0.024):0.075):0.045):0.110):0.105):0.153);",
    "((HBB_HUMAN:0.030,HBB_HORSE:0.150):0.4,((HBA_HORSE:0.101,HBA_HUMAN:0.030):0.228,(MYG_PHYCA:1.760,(LGB2_LUPLU:2.387,"
    "GLB5_PETMA:0.675):0.259):0.491):0.373);",
};

const char *const MODEL_KINDS[] = {"dna", "aa", "dna-rooted", "aa-rooted"};

std::string read_text_file(const std::string &name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void load_model_data(ModelData &data) {
    const std::string folder = MORVANE_TEST_DATA;
    const char *alignments[2] = {"mb_primates.phy", "puzzle_globin.phy"};
    const char *trees[2] = {"primates.tre", "globin.tre"};
    for (int k = 0; k < 2; k++) {
        InputType intype;
        data.alignment[k].reset(new Alignment((folder + "/" + alignments[k]).c_str(), nullptr, intype, ""));
        data.tree[k] = read_text_file(folder + "/" + trees[k]);
    }
    data.block.reset(readModelsDefinition(Params::getInstance()));
}

int run_model(ModelData &data, const Input &input) {
    const int k = input.kind.compare(0, 2, "aa") == 0 ? 1 : 0;
    const bool rooted_kind = input.kind.size() > 7 && input.kind.compare(input.kind.size() - 7, 7, "-rooted") == 0;
    // the model string passes the command line's own checks first, as in a run
    std::vector<std::string> words = {"morvane", "-s", k ? "puzzle_globin.phy" : "mb_primates.phy", "-m", input.text,
                                      "-nt", "1"};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    parseArg(static_cast<int>(words.size()), argv.data(), Params::getInstance());
    PhyloTree *tree = new PhyloTree();
    std::istringstream text(rooted_kind ? std::string(ROOTED_TREES[k]) : data.tree[k]);
    bool rooted = false;
    tree->readTree(text, rooted);
    tree->setParams(&Params::getInstance());
    tree->setAlignment(data.alignment[k].get());
    std::string name = Params::getInstance().model_name;
    // the factory throws message texts, which the program turns into fatal errors
    try {
        tree->setModelFactory(new ModelFactory(Params::getInstance(), name, tree, data.block.get()));
    } catch (const std::string &message) {
        outError(message);
    } catch (const char *message) {
        outError(message);
    }
    tree->initializeAllPartialLh();
    tree->computeLikelihood();
    return 0;
}

int run_tree(const Input &input) {
    MTree first;
    std::istringstream text(input.text);
    bool rooted = false;
    first.readTree(text, rooted);
    std::ostringstream written;
    first.printTree(written, WT_BR_LEN);
    MTree second;
    std::istringstream again(written.str());
    rooted = false;
    second.readTree(again, rooted);
    return 0;
}

// ---------------------------------------------------------------- the driver

struct Options {
    std::string mode; // "model" or "newick"
    long runs = 100000;
    uint64_t seed = 1;
    int jobs = 4;
    int timeout = 20;
    std::string findings = "fuzz-findings.txt";
    std::string replay;
};

void usage() {
    std::cerr << "usage: morvane_fuzz model|newick [--runs N] [--seed S] [--jobs J] [--timeout SEC] "
                 "[--findings FILE] | --replay FILE"
              << std::endl;
    std::exit(64);
}

Options parse(int argc, char **argv) {
    Options options;
    if (argc < 2)
        usage();
    options.mode = argv[1];
    if (options.mode != "model" && options.mode != "newick")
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

std::vector<Input> read_replay(const Options &options) {
    std::ifstream in(options.replay);
    if (!in) {
        std::cerr << "cannot read " << options.replay << std::endl;
        std::exit(64);
    }
    std::vector<Input> inputs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        Input input;
        if (options.mode == "model") {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                input.kind = "dna";
                input.text = unescape(line);
            } else {
                input.kind = line.substr(0, tab);
                input.text = unescape(line.substr(tab + 1));
            }
        } else {
            input.kind = "tree";
            input.text = unescape(line);
        }
        inputs.push_back(input);
    }
    return inputs;
}

std::string replay_line(const Input &input) {
    return input.kind == "tree" ? escape(input.text) : input.kind + "\t" + escape(input.text);
}

// Runs one input in a child process that ends within the timeout; returns the wait status.
pid_t start_child(const Options &options, ModelData &data, const Input &input) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // the child: its messages are of no interest, only how it ends
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    alarm(static_cast<unsigned>(options.timeout));
    const int code = input.kind == "tree" ? run_tree(input) : run_model(data, input);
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
    Params::getInstance().setDefaults();
    verbose_mode = 0;
    // the children are forked from this process: it must not hold OpenMP workers
    omp_set_num_threads(1);
    Params::getInstance().num_threads = 1;
    init_random(1);
    ModelData data;
    if (options.mode == "model") {
        std::cout.setstate(std::ios::failbit); // the loading reports go nowhere
        load_model_data(data);
        std::cout.clear();
    }

    std::vector<Input> inputs;
    if (!options.replay.empty())
        inputs = read_replay(options);
    std::mt19937_64 rng(options.seed);
    const long total = options.replay.empty() ? options.runs : static_cast<long>(inputs.size());
    auto input_at = [&](long index) {
        if (!options.replay.empty())
            return inputs[index];
        Input input;
        if (options.mode == "newick") {
            input.kind = "tree";
            input.text = mutate(rng, NEWICK_SEEDS, NEWICK_TOKENS);
        } else {
            input.kind = MODEL_KINDS[index % 4];
            input.text = mutate(rng, MODEL_SEEDS, MODEL_TOKENS);
        }
        return input;
    };

    std::map<pid_t, Input> running;
    std::map<std::string, long> outcomes;
    long started = 0, findings = 0;
    while (started < total || !running.empty()) {
        while (started < total && static_cast<int>(running.size()) < options.jobs) {
            Input input = input_at(started++);
            pid_t pid = start_child(options, data, input);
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
        const std::string outcome = describe(status);
        outcomes[outcome]++;
        if (outcome != "exit 0" && outcome != "exit 2") {
            findings++;
            std::ofstream(options.findings, std::ios::app) << "# " << outcome << "\n" << replay_line(found->second) << "\n";
            std::cerr << outcome << ": " << replay_line(found->second) << std::endl;
        }
        running.erase(found);
    }
    std::cout << options.mode << ": " << total << " inputs";
    for (const auto &entry : outcomes)
        std::cout << ", " << entry.first << ": " << entry.second;
    std::cout << std::endl;
    return findings ? 1 : 0;
}

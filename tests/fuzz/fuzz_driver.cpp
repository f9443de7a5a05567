// Mutation fuzzing of the texts users write by hand: model strings and Newick trees here, the
// inputs of the diversity analysis and of the placement path in diversity_modes.h, date files
// and presence-absence matrices in input_files_fuzz.cpp, and the modes of EXTRA_MODES
// (partition definitions; -fixai files, gene-tree sets and -z tree lists; the simulator's options, run by the binary) in files of
// their own.
//
//   morvane_fuzz MODE [--runs N] [--seed S] [--jobs J] [--timeout SEC] [--findings FILE]
//   morvane_fuzz MODE --replay FILE
//
// MODE: model, newick, splits, pdinput, ferrow, or one of the modes of fuzz_modes.h
// (datefile, prabmatrix).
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
// "<kind><TAB><input>" for models (kind "dna", "aa", "dna-rooted" or
// "aa-rooted") and for the diversity modes (kind: the
// settings, diversity_modes.h), and the tree text for trees, with "\n" and "\\" escaped; empty
// lines and lines starting with '#' are skipped.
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
#include <iterator>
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
#include "tests/fuzz/fuzz_modes.h"
#include "tests/fuzz/kelvar_fuzz.h"
#include "tests/fuzz/partition_fuzz.h"
#include "tests/fuzz/treelists_fuzz.h"
#include "utils/commandline.h"
#include "utils/morvaneerror.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

#include "diversity_modes.h"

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

template <class List> const char *pick(std::mt19937_64 &rng, const List &list) {
    return list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(rng)];
}

size_t position(std::mt19937_64 &rng, const std::string &text) {
    return std::uniform_int_distribution<size_t>(0, text.size())(rng);
}

// One to four edits of a corpus entry: token insertions, deletions, duplications, a splice
// with another entry, random bytes.
template <class Seeds, class Tokens>
std::string mutate(std::mt19937_64 &rng, const Seeds &seeds, const Tokens &tokens) {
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
    std::string kind; // "dna", "aa", "tree", the settings of an input of the diversity modes, or
                      // the name of a mode of fuzz_modes.h
    std::string text;
};

// The modes whose children run the whole program in a folder of their own (diversity_modes.h).
bool runs_program(const std::string &mode) { return mode == "splits" || mode == "pdinput" || mode == "ferrow"; }

// The mode of fuzz_modes.h of that name, or none.
const FuzzMode *other_mode(const std::string &name) {
    for (const FuzzMode &mode : input_file_fuzz_modes())
        if (name == mode.name)
            return &mode;
    return nullptr;
}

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

// ---------------------------------------------------------------- modes of their own

// A mode draws its input number `index` as a kind and a text, and runs it in the child. The
// replay lines of a mode with kinds are "<kind><TAB><text>", those of a mode without kinds the
// text alone (its kind is its name).
struct ExtraMode {
    const char *name;
    void (*generate)(std::mt19937_64 &, long index, std::string &kind, std::string &text);
    int (*run)(const std::string &kind, const std::string &text);
    bool has_kinds = true;
};

const ExtraMode EXTRA_MODES[] = {
    {"partition", [](std::mt19937_64 &rng, long, std::string &kind,
                     std::string &text) { partition_fuzz::generate(rng, kind, text); },
     partition_fuzz::run},
    {"treelists",
     [](std::mt19937_64 &rng, long index, std::string &kind, std::string &text) {
         kind = treelists_fuzz::kind_of(index);
         text = treelists_fuzz::generate(rng, kind);
     },
     treelists_fuzz::run},
    {"kelvar",
     [](std::mt19937_64 &rng, long, std::string &kind, std::string &text) {
         kind = "kelvar";
         text = kelvar_fuzz::mutate(rng);
     },
     [](const std::string &, const std::string &text) { return kelvar_fuzz::run(text); }, false},
};

const ExtraMode *extra_mode(const std::string &name) {
    for (const ExtraMode &mode : EXTRA_MODES)
        if (name == mode.name)
            return &mode;
    return nullptr;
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
    std::cerr << "usage: morvane_fuzz model|newick|splits|pdinput|ferrow|datefile|prabmatrix|partition|treelists|kelvar [--runs N] [--seed S] [--jobs J] [--timeout SEC] "
                 "[--findings FILE] | --replay FILE"
              << std::endl;
    std::exit(64);
}

Options parse(int argc, char **argv) {
    Options options;
    if (argc < 2)
        usage();
    options.mode = argv[1];
    if (options.mode != "model" && options.mode != "newick" && !runs_program(options.mode) && !other_mode(options.mode) &&
        !extra_mode(options.mode))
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
        const ExtraMode *extra = extra_mode(options.mode);
        if (options.mode == "model" || runs_program(options.mode) || (extra && extra->has_kinds)) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                input.kind = options.mode == "model" ? "dna" : "";
                input.text = unescape(line);
            } else {
                input.kind = line.substr(0, tab);
                input.text = unescape(line.substr(tab + 1));
            }
        } else {
            input.kind = options.mode == "newick" ? "tree" : options.mode;
            input.text = unescape(line);
        }
        inputs.push_back(input);
    }
    return inputs;
}

std::string replay_line(const Input &input) {
    const ExtraMode *extra = extra_mode(input.kind);
    return input.kind == "tree" || other_mode(input.kind) || (extra && !extra->has_kinds)
               ? escape(input.text)
               : escape(input.kind) + "\t" + escape(input.text);
}

// The folder of all children of the whole-program modes, and that of one child.
std::string children_root;
std::string child_folder(pid_t pid) { return children_root + "/" + std::to_string(pid); }

// How a whole-program child ended beyond its exit code: a refusal without its "ERROR: "
// line, or a prefix lock left behind, is a finding too. The child's folder is removed.
std::string judge_child_folder(pid_t pid, const std::string &outcome) {
    const std::string folder = child_folder(pid);
    std::string verdict = outcome;
    if (outcome == "exit 2") {
        std::ifstream in(folder + "/output");
        bool marked = false;
        for (std::string line; std::getline(in, line);)
            marked = marked || line.rfind("ERROR: ", 0) == 0;
        if (!marked)
            verdict = "exit 2 without an ERROR line";
    }
    if ((outcome == "exit 0" || outcome == "exit 2") && access((folder + "/out.lock").c_str(), F_OK) == 0)
        verdict = outcome + " leaving out.lock";
    std::filesystem::remove_all(folder);
    return verdict;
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
    if (runs_program(options.mode)) {
        const std::string folder = child_folder(getpid());
        if (mkdir(folder.c_str(), 0700) != 0 || chdir(folder.c_str()) != 0)
            _exit(70);
        int out = open("output", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // ended as the program's main ends, so that its exit handlers (the lock's) run
        std::exit(run_as_entry([&] { return diversity_fuzz::run_input(options.mode, input.kind, input.text); }));
    }
    const FuzzMode *other = other_mode(input.kind);
    const ExtraMode *extra = extra_mode(options.mode);
    // ended as the program's entry ends a run that reports an error or a finished mode
    const int code = run_as_entry([&] {
        return extra   ? extra->run(input.kind, input.text)
               : other ? other->run(input.text)
               : input.kind == "tree" ? run_tree(input) : run_model(data, input);
    });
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

    if (runs_program(options.mode)) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvane-fuzz.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (!mkdtemp(name.data())) {
            std::perror(pattern.c_str());
            return 70;
        }
        children_root = name.data();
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
        if (const ExtraMode *extra = extra_mode(options.mode)) {
            extra->generate(rng, index, input.kind, input.text);
        } else if (const FuzzMode *other = other_mode(options.mode)) {
            input.kind = options.mode;
            input.text = mutate(rng, other->seeds, other->tokens);
        } else if (options.mode == "newick") {
            input.kind = "tree";
            input.text = mutate(rng, NEWICK_SEEDS, NEWICK_TOKENS);
        } else if (options.mode == "splits") {
            input.kind = pick(rng, diversity_fuzz::SPLITS_KINDS);
            input.text = mutate(rng, diversity_fuzz::SPLITS_SEEDS, diversity_fuzz::SPLITS_TOKENS);
        } else if (options.mode == "pdinput") {
            const auto &kinds = diversity_fuzz::PDINPUT_KINDS;
            input.kind = kinds[index % (sizeof(kinds) / sizeof(kinds[0]))].name;
            input.text = mutate(rng, diversity_fuzz::PDINPUT_SEEDS, diversity_fuzz::PDINPUT_TOKENS);
        } else if (options.mode == "ferrow") {
            input.kind = "ferrow";
            input.text = mutate(rng, diversity_fuzz::FERROW_SEEDS, diversity_fuzz::FERROW_TOKENS);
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
        std::string outcome = describe(status);
        if (runs_program(options.mode))
            outcome = judge_child_folder(pid, outcome);
        outcomes[outcome]++;
        if (outcome != "exit 0" && outcome != "exit 2") {
            findings++;
            std::ofstream(options.findings, std::ios::app) << "# " << outcome << "\n" << replay_line(found->second) << "\n";
            std::cerr << outcome << ": " << replay_line(found->second) << std::endl;
        }
        running.erase(found);
    }
    if (!children_root.empty())
        std::filesystem::remove_all(children_root);
    std::cout << options.mode << ": " << total << " inputs";
    for (const auto &entry : outcomes)
        std::cout << ", " << entry.first << ": " << entry.second;
    std::cout << std::endl;
    return findings ? 1 : 0;
}

// The command-line mode of the fuzz driver: every option of the program's table of option
// values (utils/optionvalues.h) with each of the hostile values below, or with its value missing
// at the end of the command line, run by the binary on tiny data; the numeric options of the
// placement tool (listed below) the same way, run by verrin. An option added to the table
// is fuzzed without more work; one that belongs to another analysis than a tree search gets the
// words that set that analysis up from the contexts below.
//
// The cases are run in an order shuffled by the run's seed, `--runs 0` runs each once. The set
// is the first written form of each option with the short list of values; with the environment
// variable MORVANE_FUZZ_LONG=1 it is every written form with the long list. An input is the
// command line after the binary, one word per tab-separated field; a run must end as
// fuzz_binary::run_binary demands (accepted, or refused with an "ERROR: " line and exit code 2,
// no signal, no hang).
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/binary_run.h"
#include "tests/fuzz/fuzz_modes.h"
#include "utils/optionvalues.h"

namespace options_fuzz {

namespace {

// The hostile values: an empty list entry stands for the value missing at the end of the
// command line.
struct Value {
    const char *text;
};
const std::vector<Value> SHORT_VALUES = {{"0"},   {"-1"},         {"nan"}, {"inf"}, {"1e308"},
                                         {"2147483648"}, {"abc"}, {""},    {nullptr}};
const std::vector<Value> MORE_VALUES = {{"-inf"}, {"-nan"}, {"1e20"}, {"0.5"}, {"1e-308"}, {"-1e308"},
                                        {"99999999999999999999"}, {"-2147483649"}, {"1x"}, {" 1"}, {"0x10"},
                                        {"1e"}, {"-0"}, {"1,2"}, {"1:2:3"}, {"NaN"}, {"AUTO"}, {"all"}};

bool long_set() {
    const char *flag = std::getenv("MORVANE_FUZZ_LONG");
    return flag && std::string(flag) == "1";
}

const std::vector<Value> &values() {
    static const std::vector<Value> list = [] {
        std::vector<Value> all = SHORT_VALUES;
        if (long_set())
            all.insert(all.end(), MORE_VALUES.begin(), MORE_VALUES.end());
        return all;
    }();
    return list;
}

const std::vector<std::string> SEARCH = {"-s", "al.phy", "-m", "JC", "-seed", "1", "-nt", "1", "-pre", "out"};

// The words around the fuzzed option: before it, and after its value (a search is cut to one
// iteration, so that accepted values end soon).
struct Context {
    std::vector<std::string> options;
    std::vector<std::string> before;
    std::vector<std::string> after;
};

std::vector<std::string> plus(std::vector<std::string> words, const std::vector<std::string> &more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

const std::vector<Context> &contexts() {
    static const std::vector<Context> table = {
        // the phylogenetic-diversity analysis of a tree
        {{"-k", "-pp", "-mk", "-bud", "-mb", "-dd", "-scale", "-scaleg", "-scalebranch", "-scalenode", "-diet",
          "-ecoR", "-krep", "-k%", "-lim"},
         {"t.nwk", "-pre", "out", "-seed", "1", "-k", "3"},
         {}},
        // the simulator
        {{"--length", "--num-alignments", "--length-ratio", "--mem-limit", "--branch-scale",
          "--rebuild-indel-history", "--simulation-thresh", "--fundi-init-rho", "--fundi-init-branch"},
         {"--kelvar", "out", "-t", "t.nwk", "-m", "JC", "-seed", "1", "--length", "50"},
         {}},
        // random trees, written to the file that follows
        {{"-r", "-rstar", "-ru", "-rcat", "-rbal", "-rcsg"}, {"-pre", "out", "-seed", "1"}, {"rand.tre"}},
        {{"-rlen", "-rzero", "-rep", "-rpam"}, {"-pre", "out", "-seed", "1", "-r", "5"}, {"rand.tre"}},
        {{"-rset"}, {"-pre", "out", "-seed", "1", "-r", "5"}, {"sets.txt", "rand.tre"}},
        // stand trees of a presence-absence matrix
        {{"-tv_print_lim", "-tv_rm_leaves", "-tv_stop_i", "-tv_stop_t", "-tv_stop_h"},
         {"--tavrin", "-t", "t.nwk", "-pr_ab_matrix", "pam.txt", "-pre", "out", "-seed", "1"},
         {}},
        // the ultrafast bootstrap, which a fixed number of iterations excludes
        {{"-bb"}, SEARCH, {}},
        {{"-beps", "-bs", "-bmax", "-bcor", "-nstep", "--jack-prop", "-nm", "-sr"}, plus(SEARCH, {"-B", "1000"}), {}},
        {{"--symtest-pval", "--symtest-perm"}, plus(SEARCH, {"--symtest"}), {"-n", "1"}},
        {{"--scf", "--ascf", "--bscf", "--scflg"}, plus(SEARCH, {"-te", "t.nwk"}), {}},
        {{"-zb"}, plus(SEARCH, {"-z", "trees.nwk"}), {"-n", "1"}},
        {{"--mcmc-bds"}, plus(SEARCH, {"--dating", "mcmctree", "-te", "t.nwk"}), {}},
        {{"--date-ci", "--clock-sd", "--date-outlier"}, plus(SEARCH, {"--date-tip", "0", "--date-root", "-10"}),
         {"-n", "1"}},
        // the thread counts: AUTO times a run at every count up to the processors present, for
        // seconds each; one count is enough to show the value read
        {{"-nt", "--threads", "-T", "-c"}, SEARCH, {"-ntmax", "1", "-n", "1"}},
    };
    return table;
}

const Context &context_of(const std::string &option) {
    static const Context search = {{}, SEARCH, {"-n", "1"}};
    for (const Context &context : contexts())
        if (std::find(context.options.begin(), context.options.end(), option) != context.options.end())
            return context;
    return search;
}

// An option of the tables with the number of values it reads.
struct Subject {
    std::string name;
    int values;
    bool verrin = false; // an option of the placement tool
};

// The first written form of each option, or every form in the long set.
template <class Option>
void add_subjects(std::vector<Subject> &list, const Option &option, int values, bool verrin = false) {
    for (const std::string &name : option.names) {
        list.push_back({name, values, verrin});
        if (!long_set())
            break;
    }
}

// The numeric options of the placement tool, whose parser has no table: the written forms of
// each, as its help lists them.
struct VerrinOption {
    std::vector<std::string> names;
};
const std::vector<VerrinOption> VERRIN_OPTIONS = {
    {{"--min-blength", "-min-bl"}},       {{"--thresh-prob", "-thresh-prob"}},
    {{"--thresh-opt-diff-fac", "-thresh-opt-diff-fac"}},
    {{"--max-subs", "-max-subs"}},        {{"--mean-subs", "-mean-subs"}},
    {{"--mut-update", "-mut-update"}},    {{"--failure-limit", "-fail-limit"}},
    {{"--failure-limit-subtree", "-fail-limit-stree"}},
    {{"--min-sup-alt", "-min-sup-alt"}}, {{"--replicates", "-rep"}},
    {{"--epsilon", "-eps"}},              {{"--seed", "-seed"}},
    {{"--threads", "-nt"}},
};

const std::vector<Subject> &subjects() {
    static const std::vector<Subject> list = [] {
        std::vector<Subject> all;
        for (const NumericOption &option : numericOptions())
            add_subjects(all, option, option.values);
        for (const WordOption &option : wordOptions())
            add_subjects(all, option, 1);
        for (const VerrinOption &option : VERRIN_OPTIONS)
            add_subjects(all, option, 1, true);
        return all;
    }();
    return list;
}

// The command line of case `index` of the cross product of subjects and values.
std::vector<std::string> command_line(long index) {
    const long value_count = static_cast<long>(values().size());
    const Subject &subject = subjects()[static_cast<size_t>(index / value_count)];
    const char *value = values()[static_cast<size_t>(index % value_count)].text;
    // the placement tool on the same alignment
    static const Context verrin = {{}, {"verrin", "-aln", "al.phy", "--prefix", "out"}, {}};
    const Context &context = subject.verrin ? verrin : context_of(subject.name);
    std::vector<std::string> words = context.before;
    words.push_back(subject.name);
    if (!value)
        return words;
    words.insert(words.end(), static_cast<size_t>(subject.values), value);
    words.insert(words.end(), context.after.begin(), context.after.end());
    return words;
}


void prepare_folder(const std::string &folder) {
    using fuzz_binary::write_file;
    write_file(folder + "/al.phy", "5 40\n"
                                   "A ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n"
                                   "B ACGTACGTACGAACGTACGTACGTACGTACGTACCTACGT\n"
                                   "C ACGTTCGTACGTACGTACGTACGAACGTACGTACGTACGT\n"
                                   "D ACGTACGTACGTACGTAC-TACGTACGTACGTACGTACGA\n"
                                   "E ACGTACGTACGTACGTACGTACGTACGTTCGTACGTACGT\n");
    write_file(folder + "/t.nwk", "((A:0.1,B:0.2):0.05,(C:0.3,D:0.1):0.05,E:0.4);\n");
    write_file(folder + "/trees.nwk", "((A,B),(C,D),E);\n((A,C),(B,D),E);\n");
    write_file(folder + "/pam.txt", "5 2\nA 1 1\nB 1 0\nC 1 1\nD 0 1\nE 1 1\n");
}

} // namespace

long case_count() { return static_cast<long>(subjects().size() * values().size()); }

FuzzInput generate(std::mt19937_64 &rng, long index) {
    static std::vector<long> order;
    if (order.empty()) {
        order.resize(static_cast<size_t>(case_count()));
        for (size_t i = 0; i < order.size(); i++)
            order[i] = static_cast<long>(i);
        std::shuffle(order.begin(), order.end(), rng);
    }
    FuzzInput input;
    input.kind = "options";
    for (const std::string &word : command_line(order[static_cast<size_t>(index) % order.size()]))
        input.text += (input.text.empty() ? "" : "\t") + word;
    return input;
}

int run(const FuzzInput &input) {
    const std::string folder = fuzz_binary::make_folder("morvane_options_fuzz_");
    if (folder.empty())
        return 4;
    prepare_folder(folder);
    return fuzz_binary::run_binary(folder, fuzz_binary::split_fields(input.text, '\t'));
}

} // namespace options_fuzz

// The fuzz mode "treelists": the hand-written files of the tree assessments, as the program
// reads them. Three kinds of input:
//   fixai      a -fixai file of "alpha p_invar" pairs, read with its range checks;
//   treeset    a file of trees read as a set, as --gcf reads its gene trees;
//   usertrees  a -z file of user trees, evaluated on a five-taxon alignment under JC; the kinds
//              usertrees_zb and usertrees_treediff add the resampling tests (-zb 1000 -zw -au)
//              and the exclusion of duplicate trees (-treediff).
// Inputs are line-level mutations (cuts, repeated, dropped and swapped lines, hostile numbers
// and tokens) of a small corpus per kind; the kinds take turns.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "main/phyloanalysis.h"
#include "main/assessment/topologytests.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tests/fuzz/fuzz_modes.h"
#include "tests/tools/temporary_folder.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/mtreeset.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace treelists_fuzz {

namespace {

const char *const KINDS[] = {"fixai", "treeset", "usertrees", "usertrees_zb", "usertrees_treediff"};

const char *const PAIR_SEEDS[] = {
    "0.5 0.2\n",
    "1 0\n2.5 0.3\n0.1 0.9\n",
    "0.5\t0.1 2 0.3 7.5\n",
    "1e-3 0.999999\n100 0\n",
};

const char *const PAIR_TOKENS[] = {
    "-1", "0", "1", "1.5", "nan", "inf", "-inf", "1e308", "1e309", "-0", "1e-320", "abc", "\n",
    " ", "#", "0x10", "1,5", "+2", ".", "e5", "0.9999999", "\t", "\r\n", "\xef\xbb\xbf",
};

const char *const TREE_SEEDS[] = {
    "(A,B,(C,(D,E)));\n((A,B),C,(D,E));\n",
    "(A:0.1,B:0.2,(C:0.3,(D:0.4,E:0.5):0.6):0.7);\n(A:0.1,C:0.2,(B:0.3,(D:0.4,E:0.5):0.6):0.7);\n",
    "((A,B),(C,(D,E)));\n(A,B,(C,(D,E)));\n(B,A,((E,D),C));\n",
    "(A,B,(C,(D,E))90:0.1);\n[comment] (A,(B,C),(D,E));\n\n",
    "((A:1e-8,B:0):0,C:2,(D:10,E:0.5));",
};

const char *const TREE_TOKENS[] = {
    "(", ")", ",", ";", ":", "[", "]", "'", "\"", "A", "E", "F", "-1", "1e308", "nan", "\n", ";;", "()",
    "(A,A)", "[&R]", ":0", "\xc3\xa9", ":-0.5", "((", "))", "/", "100", " ", "\t",
};

// The five taxa of every tree file, over 30 sites.
const char ALIGNMENT[] = "5 30\n"
                         "A  ACGTACGTTAGCAAAACCGTTGACGTAGGA\n"
                         "B  ACGTACGATAGCAAAACCGTTGACGTTGGA\n"
                         "C  ACCTACGATAGCAAAACGGTAGACCTAGGA\n"
                         "D  ACGTTCGATCGCAAAACGGTAGTCGTAGCA\n"
                         "E  ACGTTCGATCGCAAAACGGTAGTCGAAGCA\n";

size_t below(std::mt19937_64 &rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n ? n - 1 : 0)(rng); }

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string join_lines(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// One edit of the text, by lines or by characters.
template <size_t T> void edit(std::mt19937_64 &rng, std::string &text, const char *const (&tokens)[T]) {
    std::vector<std::string> lines = split_lines(text);
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
    case 0: // the file cut anywhere
        text.resize(below(rng, text.size() + 1));
        return;
    case 1:
        text.insert(below(rng, text.size() + 1), pick(rng, tokens));
        return;
    case 2: {
        const size_t at = below(rng, text.size() + 1);
        text.erase(at, std::min(text.size() - at, 1 + below(rng, 8)));
        return;
    }
    case 3: // a line repeated
        if (!lines.empty()) {
            const size_t at = below(rng, lines.size());
            lines.insert(lines.begin() + static_cast<long>(at), lines[at]);
        }
        break;
    case 4:
        if (!lines.empty())
            lines.erase(lines.begin() + static_cast<long>(below(rng, lines.size())));
        break;
    case 5:
        if (lines.size() > 1)
            std::swap(lines[below(rng, lines.size())], lines[below(rng, lines.size())]);
        break;
    case 6: { // a number replaced by a token
        std::vector<size_t> starts;
        for (size_t i = 0; i < text.size(); i++)
            if (std::isdigit(static_cast<unsigned char>(text[i])) && (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]))))
                starts.push_back(i);
        if (starts.empty())
            return;
        const size_t at = starts[below(rng, starts.size())];
        size_t end = at;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.' || text[end] == 'e'))
            end++;
        text.replace(at, end - at, pick(rng, tokens));
        return;
    }
    default:
        text.insert(below(rng, text.size() + 1), 1, static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng)));
        return;
    }
    text = join_lines(lines);
}

// A file that is already gone from its folder: the child reads it through its descriptor, so
// that nothing is left behind however the child ends.
std::string unlinked_file(const std::string &text) {
    std::string name;
    const int fd = make_temporary_file("morvane_treelists_", name);
    if (fd < 0)
        std::abort();
    unlink(name.c_str());
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
    lseek(fd, 0, SEEK_SET);
    return "/proc/self/fd/" + std::to_string(fd);
}

// The output folder of one child, removed however the child ends (the fatal errors end it
// through quick_exit).
std::string scratch_folder;

void remove_scratch_folder() {
    if (scratch_folder.empty())
        return;
    for (const char *suffix : {".trees", ".treelh", ".sitelh", ".partlh"})
        std::remove((scratch_folder + "/run" + suffix).c_str());
    rmdir(scratch_folder.c_str());
}

void make_scratch_folder() {
    scratch_folder = make_temporary_folder("morvane_treelists_z_");
    if (scratch_folder.empty())
        std::abort();
    std::atexit(remove_scratch_folder);
    std::at_quick_exit(remove_scratch_folder);
}

int run_user_trees(const std::string &kind, const std::string &text) {
    make_scratch_folder();
    Params &params = Params::getInstance();
    static std::string prefix;
    prefix = scratch_folder + "/run";
    params.out_prefix = &prefix[0];
    params.topotest_replicates = kind == "usertrees_zb" ? 1000 : 0;
    params.do_weighted_test = params.do_au_test = kind == "usertrees_zb";
    params.distinct_trees = kind == "usertrees_treediff";
    // the buffers' vector width and the kernels of one level, as a run chooses them
    params.lk_kernel = LK_SSE2;
    set_kernel_config(params.lk_kernel);
    InputType intype;
    std::unique_ptr<Alignment> aln(new Alignment(unlinked_file(ALIGNMENT).c_str(), nullptr, intype, ""));
    std::unique_ptr<MorvaneTree> tree(new MorvaneTree(aln.get()));
    std::istringstream start("(A:0.1,B:0.1,(C:0.1,(D:0.1,E:0.1):0.1):0.1);");
    bool rooted = false;
    tree->readTree(start, rooted);
    tree->setParams(&params);
    tree->setAlignment(aln.get());
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(params));
    std::string model = "JC";
    tree->setModelFactory(new ModelFactory(params, model, tree.get(), block.get()));
    tree->setModel(tree->getModelFactory()->model);
    tree->setRate(tree->getModelFactory()->site_rate);
    tree->setLikelihoodKernel(static_cast<LikelihoodKernel>(params.lk_kernel));
    tree->setNumThreads(1);
    tree->initializeAllPartialLh();
    std::istringstream in(text);
    std::vector<TreeInfo> info;
    IntVector distinct_ids;
    evaluateTrees(in, TopologyTestSettings::fromParams(params), tree.get(), info, distinct_ids);
    // the child ends without the exit handlers
    remove_scratch_folder();
    return 0;
}

} // namespace

FuzzInput generate(std::mt19937_64 &rng, long index) {
    FuzzInput input;
    input.kind = KINDS[static_cast<size_t>(index) % std::size(KINDS)];
    const bool pairs = input.kind == "fixai";
    std::string &text = input.text;
    text = pairs ? pick(rng, PAIR_SEEDS) : pick(rng, TREE_SEEDS);
    const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int e = 0; e < edits; e++) {
        if (pairs)
            edit(rng, text, PAIR_TOKENS);
        else
            edit(rng, text, TREE_TOKENS);
        if (text.size() > 4000)
            text.resize(4000);
    }
    return input;
}

int run(const FuzzInput &input) {
    const std::string &kind = input.kind, &text = input.text;
    if (kind == "fixai") {
        readAlphaInvarPairs(unlinked_file(text));
        return 0;
    }
    if (kind == "treeset") {
        bool rooted = false;
        MTreeSet trees(unlinked_file(text).c_str(), rooted, 0, 100000);
        return 0;
    }
    return run_user_trees(kind, text);
}

} // namespace treelists_fuzz

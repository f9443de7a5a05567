// Fuzz modes of the diversity inputs and of the placement path's reader:
//
//   splits   NEXUS split networks (TAXA, SPLITS with CYCLE, ZUR and SETS blocks) searched for
//            optimal sets by size, by budget, with every optimal set, exhaustively, greedily
//   pdinput  the small files of the diversity analysis: taxon-set files (-ts), taxon-weight
//            files (-e, on a tree and on a network), budget files (-u) and initial taxa (-if)
//   ferrow   FERROW alignments given to the verrin tool, which reads and places them
//
// Each input is a kind (the settings the file is run with) and the file's text. A child runs
// the whole program on it in a folder of its own, as a user would; it must end with exit code
// 0, or with 2 and an "ERROR: " line on its output, and leave no prefix lock behind.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "main/startup.h"
#include "tests/fuzz/fuzz_modes.h"
#include "utils/threadstack.h"
#include "verrin/ferrow/driver.h"
#include "verrin/utils/tools.h"

namespace diversity_fuzz {

namespace {

const char *const SPLITS_SEEDS[] = {
    "#NEXUS\nBEGIN Taxa;\nDIMENSIONS ntax=5;\nTAXLABELS a b c d e;\nEND;\nBEGIN Splits;\nDIMENSIONS ntax=5 "
    "nsplits=7;\nCYCLE 1 2 3 4 5;\nMATRIX\n1 1,\n2 2,\n1.5 3,\n3 4,\n0.5 5,\n2 1 2,\n1 4 5,\n;\nEND;\n",
    "#NEXUS\nBEGIN Taxa;\nDIMENSIONS ntax=5;\nTAXLABELS x0 x1 x2 x3 x4;\nEND;\nBEGIN Splits;\nDIMENSIONS ntax=5 "
    "nsplits=6;\nCYCLE 1 2 3 4 5;\nMATRIX\n2.6 1,\n2.3 2,\n0.2 3,\n0.2 4,\n1.5 5,\n1 1 2 3,\n;\nEND;\n",
    "#NEXUS\nBEGIN Taxa;\nDIMENSIONS ntax=4;\nTAXLABELS a b c d;\nEND;\nBEGIN Splits;\nDIMENSIONS ntax=4 "
    "nsplits=5;\nFORMAT labels=no weights=yes confidences=no intervals=no;\nMATRIX\n1 1,\n1 2,\n1 3,\n1 4,\n"
    "5 1 3,\n;\nEND;\n",
    "#NEXUS\nBEGIN Taxa;\nDIMENSIONS ntax=5;\nTAXLABELS a b c d e;\nEND;\nBEGIN Splits;\nDIMENSIONS ntax=5 "
    "nsplits=6;\nCYCLE 1 2 3 4 5;\nMATRIX\n1 1,\n2 2,\n1.5 3,\n3 4,\n0.5 5,\n2 1 2,\n;\nEND;\nBEGIN ZUR;\n"
    "PARAMETERS BUDGET=5 BUDGET_CONSTRAINED;\nTAXCOSTS a 1 b 2 c 3 d 1 e 2;\nEND;\n",
    "#NEXUS\nBEGIN Taxa;\nDIMENSIONS ntax=5;\nTAXLABELS a b c d e;\nEND;\nBEGIN Splits;\nDIMENSIONS ntax=5 "
    "nsplits=6;\nCYCLE 1 2 3 4 5;\nMATRIX\n1 1,\n2 2,\n1.5 3,\n3 4,\n0.5 5,\n2 1 2,\n;\nEND;\nBEGIN Sets;\n"
    "TAXSET north = a b;\nTAXSET south = c d e;\nEND;\n",
};

const char *const SPLITS_TOKENS[] = {
    "BEGIN Splits;", "END;", "CYCLE", "MATRIX", ";", ",", "DIMENSIONS", "ntax=", "nsplits=", "0", "-1", "1e308",
    "nan", "inf", "99", "2147483648", "-2", "0.1", "TAXLABELS", "'q r'", "[c]", "BUDGET=", "TAXCOSTS", "TAXSET",
    "k=", "BEGIN ZUR;", "PARAMETERS", "BUDGET_CONSTRAINED", "\n", " ", "6 1 2 3 4 5 6,", "1 1,", "=", "FORMAT",
    "labels=yes", "weights=no", "intervals=yes", "confidences=yes",
};

// The settings a network is searched with; the kind of a splits input.
const char *const SPLITS_KINDS[] = {
    "-k 3",          "-k 2:4 -all",      "-k 3 -exhaust -all", "-k 3 --greedy", "-k 2:5 -all -lim 3",
    "-k 3 -pdgain",  "-k 3 -exhaust -mk 2", "-k 4 -o b",       "-k 3 -1out",    "-k 2:3 -root",
};

const char *const PDINPUT_TREE = "(a:1,b:2,((c:4,d:1.5):1,(e:2,f:5):2):1.5);\n";
const char *const PDINPUT_NETWORK = SPLITS_SEEDS[0];

// The kind of a pdinput input names the file and the settings it is read with.
struct PdInputKind {
    const char *name;
    bool network;
    const char *options;  // the file is the word after the option given last
};

const PdInputKind PDINPUT_KINDS[] = {
    {"taxsets", false, "-ts"},         {"weights", false, "-k 3 -e"},         {"netweights", true, "-k 3 -e"},
    {"budget", false, "-bud 6 -u"},    {"netbudget", true, "-bud 4 -u"},      {"initial", false, "-k 4 -if"},
    {"netinitial", true, "-k 3 -if"},  {"rootweights", false, "-k 3 -root -e"}, {"rootbudget", false, "-bud 5 -root -u"},
};

// Taxon-set files, weight files (scale, then name and weight pairs), budget files (name and
// cost pairs) and initial taxa, in the tree's and the network's names.
const char *const PDINPUT_SEEDS[] = {
    "2 a b\n3 c d e\n1 f\n",
    "0.5\na 20\nb 1.5\n",
    "1\na 1\nb 2\nc 3\nd 4\ne 5\nf 6\n",
    "10\na 1\nb 2\nc 3\nd 1\ne 2\nf 1\n",
    "a\nc\n",
    "b\n",
};

const char *const PDINPUT_TOKENS[] = {
    "\n", " ", "a", "b", "f", "z", "0", "-1", "1e308", "-1e308", "nan", "inf", "2147483648", "99999999999",
    "0.5", "1.5e-300", "\t", "3", "-3", "'a'", "#", ";", "\xef\xbb\xbf", "__root__",
};

const char *const FERROW_SEEDS[] = {
    ">REF\nACGTACGTACGTACGTACGT\n>s1\nT\t2\n>s2\nG\t5\nN\t8\t3\n>s3\n-\t10\t2\n>s4\nC\t20\n",
    ">REF\nACGTACGTAC\n>a\nN\t2\t9\n>b\nT\t10\n>c\n-\t4\t\n",
    ">reference\nACGTTGCAACGT\n>x\nR\t3\n>y\nA\t4\n>z\n>w\nC\t1\nG\t2\n",
    ">REF\nMKVLAGGHIKLMNPQRSTVW\n>p1\nA\t2\n>p2\nW\t3\n>p3\nX\t5\t2\n",
};

const char *const FERROW_TOKENS[] = {
    "\t", "\n", ">", ">REF\n", "N", "-", "T", "A", "R", "0", "-1", "99999999999", "2147483647", "1", "20", "\t\t",
    "nan", "\r\n", " ", "#", ">s1\n", "N\t1\t20\n", "T\t1\n", "-\t19\t2\n", "\xc3\xa9",
};

void write_text(const std::string &name, const std::string &text) {
    std::ofstream out(name, std::ios::binary);
    out << text;
}

// Runs the whole program with the words of a command line.
int run_program(const std::string &command_line, bool verrin_tool) {
    std::istringstream in(command_line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    if (verrin_tool) {
        // as the tool's entry runs the library
        try {
            verrin::Params params;
            verrin::parseArg(argc, argv.data(), params);
            verrin::runVerrin(params);
            return 0;
        } catch (const MorvaneError &error) {
            return verrin::reportError(error);
        }
    }
    return run_on_large_stack([&] { return morvane_main(argc, argv.data()); });
}

} // namespace

// Each runs one input in the current folder. The prefix of every run is "out".

FuzzInput generate_splits(std::mt19937_64 &rng, long) {
    return mutated_input(rng, pick(rng, SPLITS_KINDS), SPLITS_SEEDS, SPLITS_TOKENS);
}

int run_splits(const FuzzInput &input) {
    write_text("in.nex", input.text);
    return run_program("morvane in.nex " + input.kind + " -nt 1 -pre out", false);
}

FuzzInput generate_pdinput(std::mt19937_64 &rng, long index) {
    return mutated_input(rng, PDINPUT_KINDS[index % std::size(PDINPUT_KINDS)].name, PDINPUT_SEEDS, PDINPUT_TOKENS);
}

int run_pdinput(const FuzzInput &input) {
    for (const PdInputKind &entry : PDINPUT_KINDS)
        if (input.kind == entry.name) {
            write_text("in.txt", input.text);
            write_text("phylogeny", entry.network ? PDINPUT_NETWORK : PDINPUT_TREE);
            return run_program(std::string("morvane phylogeny ") + entry.options + " in.txt -nt 1 -pre out", false);
        }
    return 64;
}

FuzzInput generate_ferrow(std::mt19937_64 &rng, long) {
    return mutated_input(rng, "ferrow", FERROW_SEEDS, FERROW_TOKENS);
}

int run_ferrow(const FuzzInput &input) {
    write_text("in.ferrow", input.text);
    return run_program("verrin -aln in.ferrow --format FERROW --prefix out -nt 1 -v QUIET", true);
}

} // namespace diversity_fuzz

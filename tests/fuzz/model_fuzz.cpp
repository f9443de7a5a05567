// The driver's first two modes: model strings, each built into a model on a DNA or a protein
// alignment (on an unrooted tree, or on a rooted one where the non-reversible models take their
// own kernels) and one likelihood computed; and Newick trees, each read, written and read back.
// The kind of a model input is "dna", "aa", "dna-rooted" or "aa-rooted".
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "starttree/starttree.h"
#include "tests/fuzz/fuzz_modes.h"
#include "tree/plain/mtree.h"
#include "tree/phylotree.h"
#include "utils/commandline.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace model_fuzz {

namespace {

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

ModelData data;

} // namespace

void prepare() {
    std::cout.setstate(std::ios::failbit); // the loading reports go nowhere
    load_model_data(data);
    std::cout.clear();
}

FuzzInput generate_model(std::mt19937_64 &rng, long index) {
    return mutated_input(rng, MODEL_KINDS[index % 4], MODEL_SEEDS, MODEL_TOKENS);
}

int run_model(const FuzzInput &input) {
    const int k = input.kind.compare(0, 2, "aa") == 0 ? 1 : 0;
    const bool rooted_kind = input.kind.size() > 7 && input.kind.compare(input.kind.size() - 7, 7, "-rooted") == 0;
    // the model string passes the command line's own checks first, as in a run
    std::vector<std::string> words = {"morvane", "-s", k ? "puzzle_globin.phy" : "mb_primates.phy", "-m", input.text,
                                      "-nt", "1"};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    parseArg(static_cast<int>(words.size()), argv.data(), Params::getInstance(), StartTree::Factory::getInstance());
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

FuzzInput generate_tree(std::mt19937_64 &rng, long) {
    return mutated_input(rng, "newick", NEWICK_SEEDS, NEWICK_TOKENS);
}

int run_tree(const FuzzInput &input) {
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

} // namespace model_fuzz

// The simulator mode of the fuzz driver: the morvane binary run as a user would, with mutated
// simulator options and small trees. An input is one line of tab-separated fields: the Newick
// tree, then the words that follow "--kelvar out -t t.nwk" on the command line. The child runs
// the binary on the input in a fresh folder and ends as fuzz_binary::run_binary says.
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/binary_run.h"
#include "tests/fuzz/fuzz_modes.h"

namespace kelvar_fuzz {

namespace {

// Each tree holds the tips A and B, and none has a tip outside A to E. Those are the names of the
// sequences in al.phy, and mut.txt and the seeds' --fundi and --root-seq values use them too, so a
// new tree needs at least A and B to fit these files.
const char *const TREES[] = {
    "(A:0.1,B:0.2,C:0.3);",
    "((A:0.1,B:0.2):0.05,(C:0.3,D:0.1):0.05,E:0.4);",
    "((A:0.1,B:0.2):0.1,(C:0.05,D:0.4):0.1);",
    "((A:0.05,B:0.1):0.2[&freqs=0.7/0.1/0.1/0.1],(C:0.1,D:0.3):0.1,E:0.4);",
    "(A:0.1,B:0.3[&model=HKY{2}+F{0.4/0.3/0.2/0.1}],(C:0.2,D:0.1):0.1,E:0.01);",
    "((A:0.1[&mutations={A1T,C2G}],B:0.2):0.1,C:0.3,D:0.2,E:0.1);",
    "(A:0.1[0.1/0.2],B:0.2[0.3/0.1],(C:0.3[0.2/0.2],D:0.1[0.1/0.1]):0.1[0.2/0.1],E:0.1[0.1/0.3]);",
    "(A,B,(C,D),E);",
};

// These are inserted whole at a random place in the tree, often in the middle of a name or number.
// The name mydist is defined in dist.txt, which a command reaches through the words
// "--distribution dist.txt".
const char *const TREE_TOKENS[] = {
    "[&freqs=0.5/0.5/0/0]", "[&freqs=-1/2/0/0]", "[&freqs=nan/0/0/1]", "[&freqs=1/1]", "[&model=JC+G4{-1}]",
    "[&model=LG]", "[&model=GTR+H2]", "[&freqs=mydist/mydist/mydist/mydist]", "[&model=JC+G4{mydist}]",
    "[&mutations={A1T}]", "[&mutations={X9999999999Y}]", ":-1", ":nan",
    ":1e308", ":0", "(", ")", ",", ";", "[0.1/0.2]", "[&lengths=0.1/0.2]", "A", "'q r'",
};

// Words of a command line; a value with blanks stands for several words.
const char *const SEEDS[][12] = {
    {"-m", "JC", "--length", "100"},
    {"-m", "HKY{2}+F{0.4,0.3,0.2,0.1}+G4{0.5}", "--length", "200", "--num-alignments", "2"},
    {"-m", "GTR+I{0.2}+R2{0.3,0.5,0.7,1.2}", "--length", "150"},
    {"-m", "JC+ASC", "--length", "100"},
    {"-m", "JC", "--indel", "0.1,0.1", "--length", "100"},
    {"-m", "HKY", "--indel", "0.05,0.2", "--indel-size", "GEO{3},NB{4/6}", "--length", "120"},
    {"-m", "LG+G4", "--seqtype", "AA", "--length", "80"},
    {"-m", "JC", "--fundi", "A,B,0.3", "--length", "100"},
    {"-m", "MIX{JC,HKY}", "--length", "100", "--sub-level-mixture"},
    {"-m", "JC+H2", "--length", "100"},
    {"-m", "GY", "--seqtype", "CODON", "--length", "99"},
    {"-m", "JC", "--root-seq", "al.phy,A", "--length", "40"},
    {"-m", "JC", "-s", "al.phy"},
    {"-m", "JC", "--mutation", "mut.txt", "--length", "100"},
    {"-m", "JC", "-q", "part.txt", "--length", "100"},
    {"-m", "JC", "-q", "part.nex", "--length", "100"},
    {"-m", "JC+GC{0.5}", "--length", "100"},
    {"-m", "JC", "--branch-scale", "2", "--write-all", "-af", "fasta", "--length", "60"},
    {"-m", "JC", "-nt", "2", "--openmp-alg", "EM", "--length", "200"},
    {"-m", "MK", "--seqtype", "MORPH{5}", "--length", "50"},
    {"-m", "JC+ASC", "--length-ratio", "3", "--length", "50"},
};

// One row of the option table. Several rows may carry the same name, since rows are drawn by
// position and never looked up by name; each further row makes that option more likely to be
// drawn.
struct Option {
    const char *name;
    std::vector<const char *> values; // empty: a switch
};

// The table is built on the first call and lives until the process ends, so generate may hold
// references into it. File names among the values are relative and must match what prepare_folder
// writes; nofile is never written there.
const std::vector<Option> &options() {
    static const std::vector<Option> table = {
        {"--length", {"0", "1", "-5", "3", "10", "1000", "99999999999", "abc", "1.5"}},
        {"--num-alignments", {"0", "-1", "2", "3"}},
        {"--seqtype", {"DNA", "AA", "BIN", "CODON", "MORPH{3}", "MORPH{0}", "MORPH{40}", "XYZ"}},
        {"-m",
         {"JC", "HKY+G4{-1}", "JC+G4{0}", "JC+I{1}", "JC+R2{0.5,0.5}", "GTR{-1,1,1,1,1}", "JC+F{0.5,0.5,0,0}",
          "LG", "JC+ASC+G4{0.3}", "MIX{JC,LG}", "JC+H2{0.3,0.7}", "JC+I+G4", "JC*G4{0.5}", "WAG+FO", "JC+K3",
          "Poisson+FQ", "GTR+FMIX{C10pi1}", "JC+E", "GY+F1X4", "JC+ASC_INF", "MIX{JC:0,HKY}", "MIX{JC:2:0.3,HKY:0.5:0.7}"}},
        {"--fundi", {"A,0.5", "A,B,0.3", "A,1", "Z,0.2", "A,B,estimate", "0.5", "A,B,-1", "A,B,0.0001"}},
        {"--indel", {"0.1,0.1", "0,0.5", "1,0", "5,0", "nan,0", "0.1", "-1,0", "1e308,1e308", "0.3,0.1", "50,50"}},
        {"--indel-size",
         {"GEO{3},GEO{3}", "NB{4/6},POW{1.5/10}", "LAV{1.5/50},GEO{2}", "POW{1.5},POW{1.5}", "GEO{0.5},GEO{2}",
          "NB{5/2},GEO{2}", "LAV{nan/10},GEO{2}", "GEO{3}", "mydist,mydist", "POW{1.0001/2000000000},GEO{2}"}},
        {"--site-freq", {"MEAN", "SAMPLING", "MODEL", "X"}},
        {"--site-rate", {"MEAN", "SAMPLING", "MODEL", "X"}},
        {"--branch-scale", {"0", "-1", "2", "nan", "1e308", "1e-308"}},
        {"--branch-distribution", {"uniform", "Generalized_logistic", "nosuch", "mydist"}},
        {"-rlen", {"0.1 0.2 0.3", "0 0 0", "-1 0.1 0.2", "0.3 0.2 0.1", "nan 1 2"}},
        {"--simulation-thresh", {"0", "-1", "1", "nan", "0.5"}},
        {"--length-ratio", {"1", "1.5", "3", "-1", "nan", "1e308"}},
        {"--rebuild-indel-history", {"0", "0.5", "1", "-1", "2", "nan"}},
        {"--mem-limit", {"0", "0.5", "1", "2", "-1"}},
        {"--openmp-alg", {"IM", "EM", "XX"}},
        {"-nt", {"1", "2", "0", "-1", "AUTO"}},
        {"-af", {"fasta", "phy", "nexus", "x"}},
        {"--seed", {"1", "-1", "0", "abc", "99999999999"}},
        {"--root-seq", {"al.phy,A", "al.phy,ZZ", "nofile.phy,A", "al.phy"}},
        {"--mutation", {"mut.txt", "nofile"}},
        {"-p", {"part.txt", "nofile"}},
        {"-q", {"part.txt"}},
        {"-Q", {"part.txt"}},
        {"-s", {"al.phy", "nofile"}},
        {"--fundi-init-rho", {"0.5", "0", "1"}},
        {"--fundi-init-branch", {"1", "0", "20"}},
        {"--distribution", {"dist.txt", "nofile"}},
        {"-t", {"RANDOM{yh/5}", "RANDOM{bd{0.5/0.1}/6}", "RANDOM{cat/0}", "RANDOM{u/3}", "RANDOM{bal/-1}"}},
        {"-pre", {"p1", "nofolder/x", "/", "t.nwk"}},
        {"-redo", {}},
        {"--out-format", {"fasta", "phy", "x"}},
        {"-m", {"JC+G4{mydist}", "JC+I{mydist}", "GTR+F{mydist,mydist,mydist,mydist}", "JC+R2{mydist,1,mydist,2}"}},
        {"-p", {"part.nex"}},
        {"--write-all", {}},
        {"--single-output", {}},
        {"--no-unaligned", {}},
        {"--sub-level-mixture", {}},
        {"--index-from-one", {}},
        {"--keep-seq-order", {}},
        {"--delete-output", {}},
        {"--no-merge", {}},
        {"--indel-rate-variation", {}},
        {"--no-copy-gaps", {}},
        {"-gz", {}},
        {"--only-unroot-tree", {}},
    };
    return table;
}

// Used in two ways: in place of a whole word, or inserted somewhere inside one.
const char *const VALUE_TOKENS[] = {
    "nan", "inf", "-1", "0", "1e308", "-1e308", "1e-308", "2147483648", "", "{", "}", ",", "/", "+G4{-1}", "+I{",
    "+R2{0.5,0.5}", "+ASC", "-", "9",
};

// Splits at whitespace, so "0.1 0.2 0.3" for -rlen becomes three words of the command line. This
// also keeps tabs out of the words, which the tab-separated input relies on.
void add_words(std::vector<std::string> &words, const std::string &value) {
    std::istringstream in(value);
    std::string word;
    bool any = false;
    while (in >> word) {
        words.push_back(word);
        any = true;
    }
    // A value without any visible character yields no word in the loop; it is added as it stands,
    // so the option before it still gets one argument.
    if (!any)
        words.push_back(value);
}


// Writes each file that the corpora name, whether or not this input uses it, so an edit can bring
// in any of them. The folder must exist already.
void prepare_folder(const std::string &folder, const std::string &tree) {
    fuzz_binary::write_file(folder + "/t.nwk", tree + "\n");
    // The header promises 5 sequences of 40 sites, so each row must stay 40 characters long. The
    // --root-seq seed asks for --length 40 to agree with it.
    fuzz_binary::write_file(folder + "/al.phy", "5 40\n"
                                   "A ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n"
                                   "B ACGTACGTACGAACGTACGTACGTACGTACGTACCTACGT\n"
                                   "C ACGTTCGTACGTACGTACGTACGAACGTACGTACGTACGT\n"
                                   "D ACGTACGTACGTACGTAC-TACGTACGTACGTACGTACGA\n"
                                   "E ACGTACGTACGTACGTACGTACGTACGTTCGTACGTACGT\n");
    fuzz_binary::write_file(folder + "/mut.txt", "A A1T,C2G\nB G3C\n");
    // The two ranges cover 100 sites together, the --length of the seed that reads this file.
    fuzz_binary::write_file(folder + "/part.txt", "DNA, p1 = 1-50\nDNA, p2 = 51-100\n");
    fuzz_binary::write_file(folder + "/dist.txt", "mydist 1 2 3 4 0.5\n");
    // Unlike part.txt, this file gives each of its two parts a model of its own.
    fuzz_binary::write_file(folder + "/part.nex", "#nexus\nbegin sets;\n charset p1 = 1-30;\n charset p2 = 31-60;\n"
                                     " charpartition mine = HKY+G4{0.5}:p1, JC:p2;\nend;\n");
}

} // namespace

// All choices come from the shared random stream, so an added or reordered draw here changes this
// input and the later ones of the same run.
FuzzInput generate(std::mt19937_64 &rng, long) {
    std::string tree = pick(rng, TREES);
    const auto &seed = pick(rng, SEEDS);
    // These two words stay in front unchanged, because the edits below draw their positions from 2
    // on. A further --seed may still be appended behind them.
    std::vector<std::string> words = {"--seed", "1"};
    // The rows have 12 slots and the shorter ones are filled up with null pointers, which must not
    // reach the std::string constructor.
    for (const char *word : seed)
        if (word)
            words.push_back(word);
    const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    // Each edit works on the result of the one before, so a word appended in one round can be
    // changed or dropped in the next.
    for (int e = 0; e < edits; e++) {
        switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
        case 0:
        case 1: { // another option, or the same option again with another value
            const Option &option = pick(rng, options());
            words.push_back(option.name);
            if (!option.values.empty())
                add_words(words, pick(rng, option.values));
            break;
        }
        case 2: { // a value replaced or edited
            // The range is never empty: a seed row brings at least four words, and the dropping
            // case below stops at three in all.
            size_t at = std::uniform_int_distribution<size_t>(2, words.size() - 1)(rng);
            // A word such as "-m" is left alone and the edit is used up, while "-5" goes on to be
            // changed. The cast is needed because isalpha is undefined for negative char values.
            if (words[at][0] == '-' && words[at].size() > 1 && std::isalpha(static_cast<unsigned char>(words[at][1])))
                break;
            // Even odds. An insertion may also fall at either end of the word: "-1" put at
            // position 1 of "100" gives "1-100".
            if (std::uniform_int_distribution<int>(0, 1)(rng))
                words[at] = pick(rng, VALUE_TOKENS);
            else
                words[at].insert(std::uniform_int_distribution<size_t>(0, words[at].size())(rng),
                                 pick(rng, VALUE_TOKENS));
            break;
        }
        case 3: // a word dropped
            // Dropping a value moves the next word into its place: "-m JC --length 100" without
            // "JC" leaves "-m" followed by "--length".
            if (words.size() > 3)
                words.erase(words.begin() + std::uniform_int_distribution<size_t>(2, words.size() - 1)(rng));
            break;
        case 4: // the tree edited
            tree.insert(std::uniform_int_distribution<size_t>(0, tree.size())(rng), pick(rng, TREE_TOKENS));
            break;
        // This discards any edits made to the tree in earlier rounds.
        default: // another tree
            tree = pick(rng, TREES);
        }
    }
    FuzzInput input;
    input.kind = "kelvar";
    // Neither the trees and words of the corpora nor the tokens contain a tab or line break, so
    // run can split this line back into exactly the same fields.
    input.text = tree;
    for (const std::string &word : words)
        input.text += "\t" + word;
    return input;
}

// Undoes the joining done by generate: "(A,B,(C,D),E);", "-m" and "JC" become t.nwk and the
// command line "--kelvar out -t t.nwk -m JC".
int run(const FuzzInput &input) {
    std::vector<std::string> fields = fuzz_binary::split_fields(input.text, '\t');
    // Both fields[0] and fields.begin() + 1 below need at least one field. With the tree alone,
    // the range of extra words is empty.
    if (fields.empty())
        fields.push_back("");
    const std::string folder = fuzz_binary::make_folder("morvane_kelvar_fuzz_");
    // Neither 0 nor 2, so a folder that could not be made is not taken for an accepted or a
    // refused input.
    if (folder.empty())
        return 4;
    prepare_folder(folder, fields[0]);
    std::vector<std::string> words = {"--kelvar", "out", "-t", "t.nwk"};
    // The input's words come after the fixed ones, so a drawn "-t" is a second one behind "-t
    // t.nwk" and does not replace it.
    words.insert(words.end(), fields.begin() + 1, fields.end());
    return fuzz_binary::run_binary(folder, words);
}

} // namespace kelvar_fuzz

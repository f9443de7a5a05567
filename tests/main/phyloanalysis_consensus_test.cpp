// The tree-summary commands against split counts and root positions computed here: consensus
// trees (-con) with their cut-off and support scale, consensus networks (-net), supports on a
// target tree (-sup) and rootstrap supports (--rootstrap) of rooted and unrooted trees.
#include "main/phyloanalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/newick_reader.h"
#include "../utils/scratch_folder.h"
#include "tree/plain/mexttree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

using namespace newick_reader;

// Internal node labels of a tree by the split below them.
std::map<std::string, std::string> labels_by_split(const std::string &newick) {
    // The key is the side of the split without the first taxon, so the label on the node above
    // (A,B) in a tree over A to F is found under "CDEF". Leaves are skipped because their name is
    // a taxon, not a label. An inner node without a label is still entered, with an empty text, so
    // a comparison of whole maps also notices a missing support.
    NewickNode top = NewickReader(newick).read();
    Taxa all = leaves_below(top);
    std::map<std::string, std::string> labels;
    for_each_clade(top, [&](const NewickNode &node, const Taxa &below) {
        if (!node.children.empty())
            labels[canonical(below, all)] = node.name;
    });
    return labels;
}

// Splits are counted by their canonical text, so trees that list the same clades in another order
// add to the same entry. For COLLECTION this gives CDEF 5, CD 4, EF 3 and one each for CF, DE,
// CDF, BDEF, BE and DF.
std::map<std::string, int> count_splits(const std::vector<std::string> &trees) {
    std::map<std::string, int> counts;
    for (const std::string &tree : trees)
        for (const std::string &split : splits_of(tree))
            counts[split]++;
    return counts;
}

// Splits as written by `canonical` over one-letter taxon names.
bool compatible(const std::string &a, const std::string &b) {
    // Two splits fit on one tree when their sides are disjoint or nested. CD and CDEF are nested,
    // BE and CD are disjoint, but CF and CD share only C and exclude each other. The letters go
    // into std::set because std::includes and std::set_intersection need sorted ranges.
    std::set<char> x(a.begin(), a.end()), y(b.begin(), b.end());
    auto inside = [](const std::set<char> &p, const std::set<char> &q) { return std::includes(q.begin(), q.end(), p.begin(), p.end()); };
    std::set<char> both;
    std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::inserter(both, both.begin()));
    // neither side holds the first taxon, so the fourth intersection is never empty
    return both.empty() || inside(x, y) || inside(y, x);
}

// The greedy consensus: splits by decreasing count, each kept when compatible with those kept.
std::vector<std::string> greedy_consensus(const std::map<std::string, int> &counts, int min_count_exclusive) {
    // The map hands the splits over in alphabetical order and the stable sort keeps that order
    // among equal counts, so ties are settled the same way on each run. Within COLLECTION the tied
    // splits have count 1 and all clash with CDEF, CD or EF, so the order of the ties does not
    // affect the result there.
    std::vector<std::pair<std::string, int>> order(counts.begin(), counts.end());
    std::stable_sort(order.begin(), order.end(), [](auto &a, auto &b) { return a.second > b.second; });
    std::vector<std::string> kept;
    for (auto &[split, count] : order) {
        // The bound itself is excluded: with 3 as the bound a split found in exactly 3 trees is
        // dropped, and with 0 each split that occurs is a candidate.
        if (count <= min_count_exclusive)
            continue;
        bool fits = true;
        for (const std::string &other : kept)
            fits = fits && compatible(split, other);
        if (fits)
            kept.push_back(split);
    }
    return kept;
}

// Default stream formatting gives six significant digits without trailing zeros, so 50.0 becomes
// "50" and 0.5 stays "0.5" even in the case that asks for two decimals. Expected labels are
// compared as text, so this format is part of the expectation.
std::string number_text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// ------------------------------------------------------------------ fixtures

// Six trees over A..F: AB in 5, CD in 4, EF in 3 (exactly half), six splits in one tree each,
// none of them compatible with the three above.
const std::vector<std::string> COLLECTION = {
    "((A,B),(C,D),(E,F));", "((A,B),(C,D),(E,F));", "((A,B),(C,D),(E,F));",
    "((A,B),(C,F),(D,E));", "((A,B),((C,D),F),E);", "((A,C),(B,E),(D,F));",
};

// The commands under test read process-wide state, the Params record and verbose_mode. Each test
// starts from the defaults, and the earlier values come back afterwards. Restoring the record also
// drops the pointers to test-local strings that some tests store in it, such as user_file and
// root.
class TreeSummaryTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        // The copy has to be taken before setDefaults() overwrites the record, otherwise TearDown
        // would restore the defaults instead of the state found here.
        saved = Params::getInstance();
        saved_verbosity = verbose_mode;
        Params::getInstance().setDefaults();
        verbose_mode = VB_MIN;
    }
    void TearDown() override {
        Params::getInstance() = saved;
        verbose_mode = saved_verbosity;
        ScratchFolderTest::TearDown();
    }
    std::string write_trees(const std::string &name, const std::vector<std::string> &trees) {
        std::string text;
        for (const std::string &tree : trees)
            text += tree + "\n";
        write_raw(path(name), text);
        return path(name);
    }
    std::string first_line(const std::string &file) {
        std::string text = read_raw(file);
        return text.substr(0, text.find('\n'));
    }
    Params &params() { return Params::getInstance(); }
    // the summaries' settings from the program's record as the test left it
    ConsensusSettings settings() { return ConsensusSettings::fromParams(params()); }
    Params saved;
    int saved_verbosity;
    std::string prefix_text;
    // Returns a writable pointer into prefix_text, for parameters and fields of type char *. The
    // next call replaces that text, so a result is good only until then: use one prefix per
    // command call, and do not ask for another while params().out_prefix still needs the old one.
    char *prefix(const std::string &name) {
        prefix_text = path(name);
        return &prefix_text[0];
    }
};

// ------------------------------------------------------------------ consensus tree

TEST_F(TreeSummaryTest, ConsensusTreeIsTheGreedyConsensusOfTheSplitCounts) {
    // A cutoff is a share of the trees. A negative scale stands for whole percentages in the
    // expectation below, and a positive scale multiplies the share directly.
    struct Case {
        const char *what;
        std::vector<std::string> trees;
        double cutoff;
        double scale;
        int precision;
    } cases[] = {
        {"default scale: whole percentages", COLLECTION, 0, -1, -1},
        {"-minsup 0.5 drops splits of at most half the trees", COLLECTION, 0.5, -1, -1},
        {"-scale 1 -prec 2: fractions with two decimals", COLLECTION, 0, 1, 2},
        {"identical trees", std::vector<std::string>(4, COLLECTION[0]), 0, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // These have to be set before the call below, because settings() builds its result from
        // the record at the moment it is called.
        params().scaling_factor = c.scale;
        params().numeric_precision = c.precision;
        std::string input = write_trees("trees.nwk", c.trees);
        testing::internal::CaptureStdout();
        computeConsensusTree(input.c_str(), 0, 1000000, c.cutoff, -1000, nullptr, prefix("con"), nullptr, settings(),
                             params());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Consensus tree written to " + path("con.contree")), std::string::npos) << out;

        int n = static_cast<int>(c.trees.size());
        std::map<std::string, int> counts = count_splits(c.trees);
        std::map<std::string, std::string> expected;
        // The cut-off becomes a count that must be exceeded: 6 trees with 0.5 give floor(3.0) = 3,
        // so EF with its 3 trees is left out while CD with 4 stays. A cut-off of 0 gives 0 and
        // leaves the choice to compatibility alone.
        for (const std::string &split : greedy_consensus(counts, static_cast<int>(std::floor(n * c.cutoff)))) {
            double share = static_cast<double>(counts[split]) / n;
            // CDEF occurs in 5 of 6 trees, a share of 0.8333: the default scale expects "83", and
            // scale 1 expects round(83.33) / 100 = "0.83". The factor 100 in the second form
            // matches the two decimals of the only case with a positive scale.
            expected[split] = c.scale < 0 ? number_text(std::round(100 * share))
                                          : number_text(std::round(share * c.scale * 100) / 100);
        }
        EXPECT_EQ(labels_by_split(read_raw(path("con.contree"))), expected);
    }
}

TEST_F(TreeSummaryTest, ConsensusOfIdenticalTreesIsDrawnAtTheOutgroup) {
    // Both trees have the same splits, with taxa and clades written in a different order. Each
    // split is therefore found in 2 of 2 trees and must get 100, which fails if the order of
    // writing has any influence on the count.
    std::string input = write_trees("same.nwk", {"((C,D),(A,B),(E,F));", "((D,C),(B,A),(F,E));"});
    char outgroup[] = "E";
    params().root = outgroup;
    testing::internal::CaptureStdout();
    computeConsensusTree(input.c_str(), 0, 1000000, 0, -1000, nullptr, prefix("same"), nullptr, settings(), params());
    testing::internal::GetCapturedStdout();
    std::string tree = read_raw(path("same.contree"));
    // drawn from the node the outgroup hangs on
    NewickNode top = NewickReader(tree).read();
    // E must be a direct child of the top node. It would sit one level deeper, inside the clade
    // EF, if the tree were drawn as the input lists it.
    bool outgroup_on_top = false;
    for (const NewickNode &child : top.children)
        outgroup_on_top |= child.name == "E";
    EXPECT_TRUE(outgroup_on_top) << tree;
    for (auto &[split, label] : labels_by_split(tree))
        EXPECT_EQ(label, "100") << split;
}

TEST_F(TreeSummaryTest, ConsensusFromASplitNetworkFileScalesByTheLargestWeight) {
    // the network of the collection weighted by counts is a NEXUS split file whose largest
    // weight (a trivial split) is the number of trees
    std::string input = write_trees("trees.nwk", COLLECTION);
    testing::internal::CaptureStdout();
    // The network has to be written first, since the next call reads net.nex as its input in place
    // of a tree file.
    computeConsensusNetwork(input.c_str(), 0, 1000000, 0, 1, -1000, nullptr, prefix("net"), nullptr);
    computeConsensusTree(path("net.nex").c_str(), 0, 1000000, 0, 3, nullptr, prefix("fromnet"), nullptr, settings(),
                         params());
    testing::internal::GetCapturedStdout();
    // weight threshold 3: EF (3 trees) and the single-tree splits go before the selection
    EXPECT_EQ(labels_by_split(read_raw(path("fromnet.contree"))),
              (std::map<std::string, std::string>{{"CDEF", "83"}, {"CD", "67"}}));
    // a threshold above every weight leaves nothing to build a tree from
    EXPECT_EXIT(computeConsensusTree(path("net.nex").c_str(), 0, 1000000, 0, 6, nullptr, prefix("none"), nullptr,
                                     settings(), params()),
                testing::ExitedWithCode(2), "No splits found in .*net\\.nex");
    // The refused call ran in the child process of the death test, but both processes see the same
    // folder, so a file written before the exit would be found here.
    EXPECT_FALSE(std::filesystem::exists(path("none.contree")));
}


// Star-dot lines "pattern<TAB>weight" by the split they describe ('*' marks the side of the
// first taxon), for one-letter taxa A, B, ... in order.
std::map<std::string, std::string> star_dot_splits(const std::string &text) {
    // Column i of a pattern belongs to the taxon 'A' + i, so "**...." describes AB against CDEF
    // and is stored under "CDEF". Collecting the dots yields the side without the first taxon,
    // which is the same key that count_splits uses, and the two maps can be compared directly.
    std::map<std::string, std::string> splits;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        std::string side;
        for (size_t i = 0; i < tab; i++)
            if (line[i] == '.')
                side += static_cast<char>('A' + i);
        splits[side] = line.substr(tab + 1);
    }
    return splits;
}

TEST_F(TreeSummaryTest, SplitFilesBesideAnExplicitOutputNameKeepTheTreeAndNetwork) {
    std::string input = write_trees("trees.nwk", COLLECTION);
    std::string tree_name = path("given.tre"), network_name = path("given.nex");
    // The tree command learns of this through settings(), so it is set before that call. The
    // network command takes no settings object, and the test raises verbose_mode around that call
    // alone.
    params().print_splits_file = true;
    testing::internal::CaptureStdout();
    computeConsensusTree(input.c_str(), 0, 1000000, 0, -1000, tree_name.c_str(), prefix("unused"), nullptr, settings(),
                         params());
    verbose_mode = VB_MED;
    computeConsensusNetwork(input.c_str(), 0, 1000000, 0, 1, -1000, network_name.c_str(), prefix("unused"), nullptr);
    verbose_mode = VB_MIN;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Non-trivial split supports printed to star-dot file " + tree_name + ".splits"),
              std::string::npos);
    EXPECT_NE(out.find("Non-trivial split supports printed to star-dot file " + network_name + ".splits"),
              std::string::npos);
    // The first characters show that the tree and the network are still in the files named by the
    // caller, and that the star-dot text went to the ".splits" files beside them.
    EXPECT_EQ(read_raw(tree_name).front(), '(');
    EXPECT_EQ(read_raw(network_name).substr(0, 6), "#nexus");
    // both star-dot files hold every non-trivial split: the supports, and the counts
    std::map<std::string, std::string> supports, counts;
    // The star-dot files are expected to hold all nine non-trivial splits, also the six that the
    // greedy tree has no room for. A split from a single tree has support round(100 / 6) = 17 in
    // the tree's file and the plain count 1 in the network's file.
    for (auto &[split, count] : count_splits(COLLECTION)) {
        supports[split] = number_text(std::round(100.0 * count / COLLECTION.size()));
        counts[split] = number_text(count);
    }
    EXPECT_EQ(star_dot_splits(read_raw(tree_name + ".splits")), supports);
    EXPECT_EQ(star_dot_splits(read_raw(network_name + ".splits")), counts);
    // With an explicit output name the side files take their name from it, and the prefix passed
    // along must leave no trace.
    EXPECT_FALSE(std::filesystem::exists(path("unused.splits")));
}

TEST_F(TreeSummaryTest, ConsensusNetworkHoldsEverySplitWithItsCount) {
    std::string input = write_trees("trees.nwk", COLLECTION);
    testing::internal::CaptureStdout();
    computeConsensusNetwork(input.c_str(), 0, 1000000, 0, 1, -1000, nullptr, prefix("net"), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Consensus network printed to " + path("net.nex")), std::string::npos);
    std::string nexus = read_raw(path("net.nex"));
    // taxon labels in order, then one matrix line "<TAB>weight<TAB> ids," per split
    std::vector<std::string> labels;
    std::map<std::string, std::string> weights;
    std::stringstream in(nexus);
    std::string line;
    bool matrix = false;
    while (std::getline(in, line)) {
        if (line.size() > 2 && line[0] == '[')
            labels.push_back(line.substr(line.find('\'') + 1, 1));
        // The order of the three checks matters. The closing ";" switches the block off before a
        // row is parsed, and "MATRIX" switches it on only after the row check, so neither of these
        // lines is read as a split.
        if (line == ";")
            matrix = false;
        if (matrix) {
            std::stringstream row(line);
            std::string weight;
            row >> weight;
            Taxa side;
            int id;
            // Ids count from 1, hence labels[id - 1]. After each id one character is skipped, a
            // blank or the comma that ends the row; the extraction after the comma finds no number
            // and ends the loop. For "3 4 5 6," the ids are 3, 4, 5 and 6.
            while (row >> id) {
                side.insert(labels[id - 1]);
                row.ignore(1);
            }
            // A side of one taxon, or of all but one, is a trivial split that count_splits does
            // not list. With six labels the sides of two to four taxa remain. Going through
            // canonical makes the key independent of which side the file writes.
            if (side.size() > 1 && side.size() + 1 < labels.size())
                weights[canonical(side, Taxa(labels.begin(), labels.end()))] = weight;
        }
        if (line == "MATRIX")
            matrix = true;
    }
    std::map<std::string, std::string> expected;
    for (auto &[split, count] : count_splits(COLLECTION))
        expected[split] = number_text(count);
    EXPECT_EQ(weights, expected);
    // The six trivial splits, one per taxon, are in the file as well: 9 non-trivial splits and 6
    // trivial ones make nsplits=15.
    EXPECT_NE(nexus.find("DIMENSIONS ntax=6 nsplits=" + std::to_string(expected.size() + 6) + ";"), std::string::npos);
}

// ------------------------------------------------------------------ support assignment

TEST_F(TreeSummaryTest, SupportsOnTheTargetTreeAreTheSplitShares) {
    std::string input = write_trees("trees.nwk", COLLECTION);
    std::string target = path("target.nwk");
    // The target has the splits CDEF, CD and EF, so the expected labels are 83, 67 and 50. Its
    // unit branch lengths are there to show that the support assignment keeps them.
    write_raw(target, "((A:1,B:1):1,(C:1,D:1):1,(E:1,F:1):1);\n");
    struct Case {
        double jackknife;
        const char *word;
    } cases[] = {{0, "Creating bootstrap support values..."}, {0.5, "Creating jackknife support values..."}};
    for (const Case &c : cases) {
        // The jackknife proportion is expected to change only the wording of the message; the
        // supports are the same in both cases.
        params().jackknife_prop = c.jackknife;
        MExtTree annotated;
        testing::internal::CaptureStdout();
        assignBootstrapSupport(input.c_str(), 0, 1000000, target.c_str(), false, nullptr, prefix("sup"), annotated,
                               nullptr, settings(), params());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.word), std::string::npos) << out;
        EXPECT_NE(out.find("unrooted tree detected"), std::string::npos);
        EXPECT_NE(out.find("Tree with assigned support written to " + path("sup.suptree")), std::string::npos);
        std::map<std::string, int> counts = count_splits(COLLECTION);
        std::map<std::string, std::string> expected;
        for (const std::string &split : splits_of("((A,B),(C,D),(E,F));"))
            expected[split] = number_text(std::round(100.0 * counts[split] / COLLECTION.size()));
        std::string written = read_raw(path("sup.suptree"));
        EXPECT_EQ(labels_by_split(written), expected);
        EXPECT_NE(written.find("A:1"), std::string::npos) << "branch lengths kept: " << written;
        // the caller keeps the annotated tree
        std::ostringstream kept;
        annotated.printTree(kept, WT_BR_LEN);
        EXPECT_EQ(kept.str(), written);
    }
}

TEST_F(TreeSummaryTest, SupportAssignmentRefusals) {
    std::string unrooted = write_trees("trees.nwk", COLLECTION);
    // Each of the two trees has five taxa, but the second has F in place of D. The sizes agree, so
    // only a comparison of the names can tell the sets apart.
    std::string mixed = write_trees("mixed.nwk", {"((A,B),(C,D),E);", "((A,B),(C,F),E);"});
    std::string rooted_target = path("rooted.nwk"), target = path("target.nwk");
    write_raw(rooted_target, "((A,B),((C,D),(E,F)));\n");
    write_raw(target, "((A,B),(C,D),E);\n");
    EXPECT_EXIT(assignBootstrapSupport(unrooted.c_str(), 0, 1000000, rooted_target.c_str(), false, nullptr,
                                       prefix("r"), *new MExtTree, nullptr, settings(), params()),
                testing::ExitedWithCode(2), "Target tree and tree set have different rooting");
    // The statement runs in the child process of the death test, so the tree allocated for the
    // output argument lives and ends there, and the parent never creates one.
    EXPECT_EXIT(assignBootstrapSupport(mixed.c_str(), 0, 1000000, target.c_str(), false, nullptr, prefix("u"),
                                       *new MExtTree, nullptr, settings(), params()),
                testing::ExitedWithCode(2), "Unequal taxon sets: no supports assigned");
    EXPECT_FALSE(std::filesystem::exists(path("u.suptree")));
    EXPECT_FALSE(std::filesystem::exists(path("r.suptree")));
}

TEST_F(TreeSummaryTest, TreeWeightsCountAsCopiesOfTheirTrees) {
    std::string input = write_trees("trees.nwk", COLLECTION);
    std::string weights = path("weights.txt");
    // One weight per line, in the order of the trees. The weights add up to 7, so CDEF is expected
    // at 6 of 7 = 86, CD at 5 of 7 = 71 and EF at 4 of 7 = 57.
    write_raw(weights, "2\n1\n1\n1\n1\n1\n");
    testing::internal::CaptureStdout();
    computeConsensusTree(input.c_str(), 0, 1000000, 0, -1000, nullptr, prefix("weighted"), weights.c_str(),
                         settings(), params());
    testing::internal::GetCapturedStdout();
    // the same as the collection with its first tree twice
    std::vector<std::string> copies = COLLECTION;
    copies.push_back(COLLECTION[0]);
    std::map<std::string, int> counts = count_splits(copies);
    std::map<std::string, std::string> expected;
    for (const std::string &split : greedy_consensus(counts, 0))
        expected[split] = number_text(std::round(100.0 * counts[split] / copies.size()));
    EXPECT_EQ(labels_by_split(read_raw(path("weighted.contree"))), expected);
    // Two weights for six trees: the command must stop and not assume a weight for the rest.
    write_raw(weights, "2\n1\n");
    EXPECT_EXIT(computeConsensusTree(input.c_str(), 0, 1000000, 0, -1000, nullptr, prefix("short"), weights.c_str(),
                                     settings(), params()),
                testing::ExitedWithCode(2), "Tree file and tree weight file have different number of entries");
}

// ------------------------------------------------------------------ rootstrap

// The rootstrap attribute of every annotated branch of the ".rootstrap.nex" tree, by the split
// below it (the whole taxon set for the root branch), and the labels kept as attributes.
struct Annotation {
    // Keys are the taxa below the node and not the canonical side. On a rooted tree the two
    // branches at the root, such as AB and CDE, describe one split but are annotated separately,
    // and a canonical key would merge them.
    std::map<std::string, std::string> rootstrap;
    std::map<std::string, std::string> label;
};

Annotation read_rootstrap_file(const std::string &file) {
    std::string text = read_raw(file);
    std::string head = "  tree tree_1 = ";
    size_t start = text.find(head);
    EXPECT_NE(start, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, 7), "#NEXUS\n");
    EXPECT_NE(text.find("[ This file is best viewed in FigTree. ]\nbegin trees;\n"), std::string::npos);
    std::string newick = text.substr(start + head.size(), text.find('\n', start) - start - head.size());
    NewickNode top = NewickReader(newick).read();
    Taxa all = leaves_below(top);
    Annotation result;
    // Used for the top node as well as for the clades. Only attributes that are present are
    // stored, so a branch without an annotation is absent from the map, which differs from a
    // branch with rootstrap 0. Rootstrap and id must come together or not at all.
    auto take = [&](const NewickNode &node, const Taxa &below) {
        std::string key;
        for (const std::string &taxon : below)
            key += taxon;
        if (node.attributes.count("rootstrap"))
            result.rootstrap[key] = node.attributes.at("rootstrap");
        if (node.attributes.count("label"))
            result.label[key] = node.attributes.at("label");
        EXPECT_EQ(node.attributes.count("rootstrap"), node.attributes.count("id")) << key;
    };
    take(top, all);
    for_each_clade(top, take);
    return result;
}

// Trees given by the two clades the root (or the outgroup) separates, and the expected
// rootstrap of a branch: the share of trees whose two clades are the branch's two sides.
struct RootPosition {
    // The names are compared as plain text with the clades, so the letters must be in alphabetical
    // order: "DE", not "ED". Which clade comes first does not matter.
    std::string first, second; // clades as one-letter names
};

std::string expected_share(const std::vector<RootPosition> &roots, const std::string &below, const std::string &rest,
                           size_t all_trees, int digits = 10) {
    // A root position has no direction, so both pairings count. For AB against CDE three of the
    // six positions match, giving 3 * 100 / 6 = "50"; one match gives "16.66666667", as the
    // precision counts significant digits and not decimals. The divisor is the number of all
    // trees, including those that have no usable position.
    int count = 0;
    for (const RootPosition &root : roots)
        if ((root.first == below && root.second == rest) || (root.first == rest && root.second == below))
            count++;
    std::ostringstream text;
    text << std::setprecision(digits) << count * 100.0 / all_trees;
    return text.str();
}

std::string complement(const std::string &side, const std::string &all) {
    std::string rest;
    for (char c : all)
        if (side.find(c) == std::string::npos)
            rest += c;
    return rest;
}

TEST_F(TreeSummaryTest, RootstrapOfARootedTreeCountsTheTreesRootedOnEachBranch) {
    // main tree ((A,B),(C,(D,E))) with the label 90 on the clade DE
    std::string main_tree = path("main.nwk");
    write_raw(main_tree, "((A:1,B:1):1,(C:1,(D:1,E:1)90:1):1);\n");
    // the root positions of the collection: three as the main tree, one on A, one on DE, one on C
    std::vector<std::string> trees = {"((A,B),(C,(D,E)));", "((B,A),((E,D),C));", "((A,B),(C,(E,D)));",
                                      "(A,(B,(C,(D,E))));", "((A,B,C),(D,E));",   "(((A,B),(D,E)),C);"};
    std::vector<RootPosition> roots = {{"AB", "CDE"},  {"AB", "CDE"}, {"AB", "CDE"},
                                       {"A", "BCDE"}, {"ABC", "DE"},  {"ABDE", "C"}};
    // user_file points into main_tree, which therefore has to stay alive and unchanged until
    // runRootstrap returns.
    params().user_file = &main_tree[0];
    params().treeset_file = write_trees("set.nwk", trees);
    params().out_prefix = prefix("rooted");
    testing::internal::CaptureStdout();
    runRootstrap(params());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("rooted tree with 5 taxa and "), std::string::npos) << out;
    EXPECT_NE(out.find("Computing rootstrap supports..."), std::string::npos);
    EXPECT_NE(out.find("Annotated tree (best viewed in FigTree) written to " + path("rooted.rootstrap.nex")),
              std::string::npos);

    Annotation annotation = read_rootstrap_file(path("rooted.rootstrap.nex"));
    std::map<std::string, std::string> expected;
    // These are all eight branches below the root. Those at which no tree is rooted, B, D and E,
    // are expected with the value "0" and not left out.
    for (const char *clade : {"A", "B", "C", "D", "E", "AB", "CDE", "DE"})
        expected[clade] = expected_share(roots, clade, complement(clade, "ABCDE"), trees.size());
    // the root branch: the trees with the main tree's two root clades
    expected["ABCDE"] = expected_share(roots, "AB", "CDE", trees.size());
    EXPECT_EQ(annotation.rootstrap, expected);
    EXPECT_EQ(annotation.rootstrap["AB"], "50");
    EXPECT_EQ(annotation.rootstrap["C"], "16.66666667");
    EXPECT_EQ(annotation.label, (std::map<std::string, std::string>{{"DE", "90"}}));
}

TEST_F(TreeSummaryTest, RootstrapOfAnUnrootedTreeCountsTheOutgroupPositions) {
    std::string main_tree = path("main.nwk");
    write_raw(main_tree, "((A:1,B:1)95:1,C:1,(D:1,(E:1,F:1)70:1):1);\n");
    struct Case {
        // A comma-separated list of taxa, as the -o option takes it; two taxa must form a clade in
        // a tree for that tree to have a position.
        const char *outgroup;
        std::vector<std::string> trees;
        std::vector<RootPosition> positions; // ingroup clades at the outgroup; empty: not monophyletic
        std::string ingroup;
    } cases[] = {
        {"A",
         {"(A,B,(C,(D,(E,F))));", "(A,C,(B,(D,(E,F))));", "(A,(B,C),(D,(E,F)));"},
         {{"B", "CDEF"}, {"C", "BDEF"}, {"BC", "DEF"}},
         "BCDEF"},
        {"A,B",
         {"((A,B),C,(D,(E,F)));", "((A,B),(C,D),(E,F));", "((A,C),B,(D,(E,F)));", "((B,A),D,(C,(E,F)));"},
         {{"C", "DEF"}, {"CD", "EF"}, {"", ""}, {"D", "CEF"}},
         "CDEF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outgroup);
        std::string outgroup = c.outgroup;
        params().user_file = &main_tree[0];
        params().treeset_file = write_trees("set.nwk", c.trees);
        params().out_prefix = prefix("unrooted");
        // The record keeps only the pointer into this iteration's outgroup string, so the loop
        // sets it back to null before the string goes out of scope.
        params().root = &outgroup[0];
        testing::internal::CaptureStdout();
        runRootstrap(params());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("un-rooted tree with 6 taxa and 9 branches"), std::string::npos) << out;
        Annotation annotation = read_rootstrap_file(path("unrooted.rootstrap.nex"));
        // every branch of the ingroup side, by the clade away from the outgroup
        std::map<std::string, std::string> expected;
        // The branch to the outgroup itself is left out, since it does not divide the ingroup: for
        // the outgroup A,B that is CDEF. With outgroup A the same clade is a real position, B
        // against CDEF, found in one of three trees.
        for (std::string clade : {"C", "D", "E", "F", "EF", "DEF", "CDEF"}) {
            if (clade.size() > c.ingroup.size() || clade == c.ingroup)
                continue;
            expected[clade] = expected_share(c.positions, clade, complement(clade, c.ingroup), c.trees.size());
        }
        if (std::string(c.outgroup) == "A") {
            EXPECT_EQ(annotation.rootstrap["C"], "33.33333333");
            expected["B"] = expected_share(c.positions, "B", "CDEF", c.trees.size());
            expected["CDEF"] = expected_share(c.positions, "CDEF", "B", c.trees.size());
        }
        EXPECT_EQ(annotation.rootstrap, expected);
        // the console line in the default six digits
        std::string current =
            expected_share(c.positions, c.positions[0].first, c.positions[0].second, c.trees.size(), 6);
        // The first listed position is also the main tree's own one in both cases: B against CDEF
        // for outgroup A, and C against DEF for A,B. The console shows 33.3333 where the file has
        // 33.33333333.
        EXPECT_NE(out.find("Rootstrap at the current outgroup position: " + current + "%"), std::string::npos) << out;
        // Only the second case has four trees. Its third tree joins A with C, so the pair A,B is
        // no clade there; the tree is skipped as a position but stays in the divisor, and one
        // match gives 25.
        if (c.trees.size() == 4) {
            EXPECT_NE(out.find("WARNING: outgroup is not monophyletic in tree 3 that will be ignored"),
                      std::string::npos);
        }
        // the labels of the input, on the branch records printed below them
        EXPECT_EQ(annotation.label, (std::map<std::string, std::string>{{"CDEF", "95"}, {"EF", "70"}}));
        params().root = nullptr;
    }
}


TEST_F(TreeSummaryTest, RootstrapRefusals) {
    std::string rooted = path("rooted.nwk"), unrooted = path("unrooted.nwk");
    write_raw(rooted, "((A,B),(C,(D,E)));\n");
    write_raw(unrooted, "((A,B),C,(D,(E,F)));\n");
    std::string rooted_set = write_trees("rooted_set.nwk", {"((A,B),(C,(D,E)));", "((A,B),(C,(D,E)));"});
    struct Case {
        const char *what;
        std::string main_tree, tree_set;
        const char *outgroup;
        std::vector<std::string> trees; // written as the tree set when not empty
        // A regular expression searched for in the error output of the child process, so a part of
        // the message is enough.
        const char *message;
    } cases[] = {
        {"no target tree", "", rooted_set, nullptr, {}, "No target tree file provided"},
        {"no tree set", rooted, "", nullptr, {}, "No tree set file provided"},
        {"unrooted without outgroup", unrooted, rooted_set, nullptr, {}, "For unrooted tree please provide an outgroup via -o option"},
        {"unrooted tree in a rooted run", rooted, "", nullptr,
         {"((A,B),(C,(D,E)));", "((A,B),(C,(D,E)));", "(A,B,(C,(D,E)));"}, "Tree 3 is not rooted"},
        {"fewer taxa", rooted, "", nullptr, {"((A,B),(C,D));"}, "Tree 1 does not have the same number of taxa"},
        {"unknown taxon", rooted, "", nullptr, {"((A,B),(C,(D,X)));"}, "Taxon X in tree 1 not found in main tree"},
        {"first outgroup taxon missing", unrooted, "", "Z,A", {"((A,B),C,(D,(E,F)));"}, "Taxon Z found not"},
        {"outgroup over half the taxa", unrooted, "", "D,E,F,C", {"((A,B),C,(D,(E,F)));"},
         "Number of outgroup taxa must not be larger than half of all taxa"},
        {"rooted trees in an unrooted run", unrooted, "", "A", {"(((A,B),C),(D,(E,F)));"},
         "Tree 1 is rooted(.|\n)*Trees listed above should be unrooted, please change them"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Writable copies for the char * fields of the record. An empty main tree becomes a null
        // pointer below, which is how a missing option is represented, whereas an empty tree set
        // is passed as an empty string.
        std::string main_tree = c.main_tree, outgroup = c.outgroup ? c.outgroup : "";
        params().user_file = main_tree.empty() ? nullptr : &main_tree[0];
        params().treeset_file = c.trees.empty() ? c.tree_set : write_trees("set.nwk", c.trees);
        params().root = c.outgroup ? &outgroup[0] : nullptr;
        params().out_prefix = prefix("refused");
        EXPECT_EXIT(runRootstrap(params()), testing::ExitedWithCode(2), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(path("refused.rootstrap.nex")));
}

TEST_F(TreeSummaryTest, RootstrapWithANonMonophyleticOutgroupComputesNothing) {
    std::string main_tree = path("main.nwk");
    write_raw(main_tree, "((A,B),C,(D,(E,F)));\n");
    params().user_file = &main_tree[0];
    params().treeset_file = write_trees("set.nwk", {"((A,B),C,(D,(E,F)));"});
    params().out_prefix = prefix("nomono");
    // a repeated name and a pair that is not a clade of the main tree
    for (std::string outgroup : {"A,A", "A,C"}) {
        params().root = &outgroup[0];
        testing::internal::CaptureStdout();
        // Unlike the refusals above, this case is expected to return normally after a warning, so
        // it is called directly and its console output can be captured.
        runRootstrap(params());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("WARNING: outgroup taxa are not monophyletic - rootstrap will not be computed"),
                  std::string::npos)
            << outgroup;
        EXPECT_FALSE(std::filesystem::exists(path("nomono.rootstrap.nex"))) << outgroup;
    }
    params().root = nullptr;
}

} // namespace

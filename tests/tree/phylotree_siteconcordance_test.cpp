// Site concordance factors: the site-counting rule on a table of four-row columns, then every
// sampled quartet of the primates tree recounted from the raw sequences (its taxa checked to lie
// in two different subtrees on each side of its branch) and the branch's averages recomputed
// from those counts; the per-partition counts against the same recount restricted to each
// partition; the rooted tree's skipped branches and the label forms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tree/partitioned_fixture.h"
#include "tests/tree/leaf_names_support.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/concordancesettings.h"
#include "tree/phylotree.h"
#include "utils/random.h"

using namespace phylotree_test;

namespace {

using leaf_names_test::leaves_below;
using leaf_names_test::Names;

// The name sets of the subtrees hanging off node, except the one towards `except`.
std::vector<Names> sides(Node *node, Node *except) {
    // Subtrees keep the order of node->neighbors, so an index into the result names the same
    // subtree for as long as the tree is unchanged; subtree_of returns such indices.
    std::vector<Names> result;
    for (Neighbor *nei : node->neighbors)
        if (nei->node != except)
            result.push_back(leaves_below(nei->node, node));
    return result;
}

// Gives the index of the subtree holding the name, or -1 when the taxon is on the other side of
// the branch. Callers test for >= 0 before trusting that two indices differ, since -1 also differs
// from any real index.
int subtree_of(const std::vector<Names> &side, const std::string &name) {
    for (size_t i = 0; i < side.size(); i++)
        if (side[i].count(name))
            return static_cast<int>(i);
    return -1;
}

// Upper-case letters only: gaps, N and ambiguity codes such as R all count as unknown.
bool definite(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

// Sites of the columns [begin, end) of the rows grouping them 01|23, 02|13 and 03|12: a plain
// reading of the rule on characters, independent of the alignment's patterns.
std::vector<long> recount(const std::vector<std::string> &rows, int begin, int end) {
    std::vector<long> counts(3, 0);
    for (int site = begin; site < end; site++) {
        char a = rows[0][site], b = rows[1][site], c = rows[2][site], d = rows[3][site];
        // One unknown character among the four drops the whole site, even when the other three
        // would still fit a grouping.
        if (!definite(a) || !definite(b) || !definite(c) || !definite(d))
            continue;
        // The inequality in each test keeps constant columns out and makes the three cases
        // exclusive. AAGG passes only the first, AGAG only the second, AGGA only the third; AAAA
        // and AAAG pass none, so a site adds to at most one count.
        if (a == b && c == d && a != c)
            counts[0]++;
        if (a == c && b == d && a != b)
            counts[1]++;
        if (a == d && b == c && a != b)
            counts[2]++;
    }
    return counts;
}

// Splits on tabs. An empty text gives an empty vector, so a quartet attribute that is absent shows
// up at the callers as a wrong field count.
std::vector<std::string> fields(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string field;
    while (std::getline(in, field, '\t'))
        out.push_back(field);
    return out;
}

// Looks the key up with find instead of operator[], which would insert an empty entry into the
// record and disturb later comparisons of whole attribute maps. An absent key and an empty value
// read the same.
std::string attr(Neighbor *record, const std::string &key) {
    auto it = record->attributes.find(key);
    return it == record->attributes.end() ? "" : it->second;
}

// A branch has one Neighbor record at each end. The attributes are read from the one held by
// branch.second that points back to branch.first, and branch.second->name is where the label is
// read.
Neighbor *record_of(std::pair<Node *, Node *> &branch) { return branch.second->findNeighbor(branch.first); }

// The name of every leaf by id.
std::map<int, std::string> names_by_id(MTree &tree) {
    // Quartet rows print taxa as id + 1, so callers subtract 1 before looking a name up here.
    NodeVector leaves;
    tree.getTaxa(leaves);
    std::map<int, std::string> names;
    for (Node *leaf : leaves)
        names[leaf->id] = leaf->name;
    return names;
}

// Gives each test its own random stream with a fixed seed, so the sampled quartets repeat from run
// to run, and puts the global stream back afterwards.
class SiteConcordanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        saved = randstream;
        // The old pointer is put aside before init_random sets up the global again, so the saved
        // stream is not touched by the test.
        randstream = nullptr;
        init_random(20261227);
    }
    void TearDown() override {
        // Has to come before the restore: at this point randstream still refers to the stream
        // started in SetUp, not the saved one.
        finish_random();
        randstream = saved;
        resetSettings();
    }
    GeneratorStream *saved = nullptr;
};

TEST_F(SiteConcordanceTest, QuartetSitesPairTwoAgainstTwo) {
    // one column per case, the four rows as in the quartet order; a fifth row keeps the
    // columns apart from one another as patterns
    struct Case {
        const char *rows;
        int topology; // 0, 1, 2 or -1 for none
    } cases[] = {
        {"AAGG", 0}, {"AGAG", 1}, {"AGGA", 2}, {"AAAG", -1}, {"AAAA", -1}, {"AGTT", -1}, {"A-GG", -1},
        {"ANGG", -1}, {"RAGG", -1}, {"CCTT", 0}, {"TCCT", 2},
    };
    // There are 11 cases, so the alignment gets 1 + 2 + ... + 11 = 66 columns.
    const int n = sizeof(cases) / sizeof(cases[0]);
    std::string rows[5];
    for (int i = 0; i < n; i++) {
        // case i fills 1 + i columns, so each count names the cases behind it
        for (int k = 0; k <= i; k++) {
            for (int r = 0; r < 4; r++)
                rows[r] += cases[i].rows[r];
            rows[4] += "ACGT"[i % 4];
        }
    }
    std::ostringstream text;
    text << "5 " << rows[0].size() << "\n";
    for (int r = 0; r < 5; r++)
        text << "t" << r << " " << rows[r] << "\n";
    std::unique_ptr<Alignment> aln(supertree_test::readText(::testing::TempDir() + "quartet_cases.phy", text.str()));
    // By the column weights, topology 0 gets 1 + 10 = 11 (AAGG, CCTT), topology 1 gets 2 (AGAG)
    // and topology 2 gets 3 + 11 = 14 (AGGA, TCCT). Cases marked -1 add nothing, and a wrongly
    // counted one would shift a sum by its own weight.
    long expected[3] = {0, 0, 0};
    for (int i = 0; i < n; i++)
        if (cases[i].topology >= 0)
            expected[cases[i].topology] += i + 1;
    // Sequence indices in the alignment, t0 to t3; t4 stays out of the quartet.
    std::vector<int> quartet = {0, 1, 2, 3};
    std::vector<int64_t> support(3, 0);
    aln->computeQuartetSupports(quartet, support);
    for (int j = 0; j < 3; j++)
        EXPECT_EQ(support[j], expected[j]) << "topology " << j;
    // the counts add to what the vector held, and a reordered quartet moves them
    std::vector<int> swapped = {0, 2, 1, 3};
    // Swapping the middle two turns 01|23 into 02|13 and the reverse, while 03|12 stays itself. On
    // top of the first call's 11, 2, 14 this adds 2, 11, 14, giving 13, 13, 28.
    aln->computeQuartetSupports(swapped, support);
    EXPECT_EQ(support[0], expected[0] + expected[1]);
    EXPECT_EQ(support[1], expected[1] + expected[0]);
    EXPECT_EQ(support[2], 2 * expected[2]);
}

// Checks every branch's quartets and averages against the raw rows; returns the number of
// branches checked.
int check_against_recount(PhyloTree &tree, const std::map<std::string, std::string> &sequences, int nquartets,
                          BranchVector &branches) {
    // A branch without an sCF attribute is passed over and not counted, so the caller must compare
    // the returned number with the branches it expects to be scored; otherwise a tree with no
    // results at all would pass.
    std::map<int, std::string> names = names_by_id(tree);
    int checked = 0;
    for (auto &branch : branches) {
        Neighbor *record = record_of(branch);
        if (attr(record, "sCF").empty())
            continue;
        checked++;
        std::vector<Names> left = sides(branch.first, branch.second), right = sides(branch.second, branch.first);
        // fraction sums each quartet's share of its informative sites, count sums the sites
        // themselves and total sums both over the three groupings. They are kept apart because the
        // mean of shares is not the share of the mean counts.
        double fraction[3] = {0, 0, 0}, count[3] = {0, 0, 0}, total = 0;
        for (int k = 0; k < nquartets; k++) {
            // Fields of a row: 0 to 3 the taxa, then share and count in turn for each grouping (4
            // and 5, 6 and 7, 8 and 9), and 10 the sum of the three counts.
            std::vector<std::string> row = fields(attr(record, "q" + std::to_string(k)));
            EXPECT_EQ(row.size(), 11u) << attr(record, "q" + std::to_string(k));
            // The expectation above does not stop the function, and the fields below are indexed
            // up to 10. The -1 matches no branch count, so the caller's comparison fails as well.
            if (row.size() != 11u)
                return -1;
            std::vector<std::string> quartet, seqs;
            for (int q = 0; q < 4; q++) {
                // at() throws on an id that is not a leaf of this tree, rather than adding an
                // empty name.
                quartet.push_back(names.at(std::stoi(row[q]) - 1));
                seqs.push_back(sequences.at(quartet.back()));
            }
            int a = subtree_of(left, quartet[0]), b = subtree_of(left, quartet[1]);
            int c = subtree_of(right, quartet[2]), d = subtree_of(right, quartet[3]);
            EXPECT_TRUE(a >= 0 && b >= 0 && a != b) << "left pair of quartet " << k;
            EXPECT_TRUE(c >= 0 && d >= 0 && c != d) << "right pair of quartet " << k;
            std::vector<long> counts = recount(seqs, 0, static_cast<int>(seqs[0].size()));
            long n = counts[0] + counts[1] + counts[2];
            EXPECT_EQ(std::stol(row[10]), n);
            for (int j = 0; j < 3; j++) {
                EXPECT_EQ(std::stol(row[5 + 2 * j]), counts[j]);
                // A quartet without informative sites prints NA for its shares and adds nothing to
                // the sums, yet still counts in the division by nquartets. With two quartets, one
                // at share 0.5 and one empty, sCF is 0.5 / 2 = 25 %.
                if (n > 0) {
                    EXPECT_NEAR(std::stod(row[4 + 2 * j]), double(counts[j]) / n, 1e-5);
                    fraction[j] += double(counts[j]) / n;
                    count[j] += counts[j];
                } else {
                    EXPECT_EQ(row[4 + 2 * j], "NA");
                }
            }
            total += n;
        }
        // The numbering stops at nquartets - 1, so no further quartet may be recorded.
        EXPECT_TRUE(attr(record, "q" + std::to_string(nquartets)).empty());
        const char *keys[3] = {"sCF", "sDF1", "sDF2"}, *count_keys[3] = {"sCF_N", "sDF1_N", "sDF2_N"};
        for (int j = 0; j < 3; j++) {
            // The factors are percentages kept to two decimals: a mean share of 0.34567 becomes
            // 3456.7, rounds to 3457 and reads 34.57. The mean counts on the next line are rounded
            // to two decimals too, without the factor of 100 for percent.
            EXPECT_NEAR(std::stod(attr(record, keys[j])), std::round(fraction[j] / nquartets * 10000) / 100, 1e-9);
            EXPECT_NEAR(std::stod(attr(record, count_keys[j])), std::round(count[j] / nquartets * 100) / 100, 1e-9);
        }
        // sN is compared unrounded, so the tolerance grows with the total to allow for the digits
        // lost in printing.
        EXPECT_NEAR(std::stod(attr(record, "sN")), total / nquartets, 1e-8 * (1 + total));
        // Going through double drops trailing zeros the way default stream output does, so 33.30
        // would join as 33.3.
        std::ostringstream joined;
        joined << std::stod(attr(record, "sCF")) << "/" << std::stod(attr(record, "sDF1")) << "/"
               << std::stod(attr(record, "sDF2"));
        EXPECT_EQ(attr(record, "sCF/sDF1/sDF2"), joined.str());
    }
    return checked;
}

std::map<std::string, std::string> primate_rows() {
    std::map<std::string, std::string> rows;
    for (auto &row : supertree_test::readRows(dataFile("mb_primates.phy")))
        rows[row.first] = row.second;
    return rows;
}

TEST_F(SiteConcordanceTest, SampledQuartetsMatchARecountOfTheirSites) {
    Params &params = Params::getInstance();
    // check_against_recount reads the q0, q1, ... attributes, so the quartets have to be recorded.
    params.print_cf_quartets = true;
    params.site_concordance = 40;
    // a tree with a node of degree 5, so that pairs of subtrees are drawn there
    const char *newick = "(Lemur_catta:0.3,Tarsius_syrichta:0.4,(Saimiri_sciureus:0.4,(M_sylvanus:0.07,"
                         "M_fascicularis:0.05,(M_mulatta:0.02,Macaca_fuscata:0.01):0.03,"
                         "(Hylobates:0.1,Pongo:0.1):0.1):0.2,"
                         "(Gorilla:0.05,(Pan:0.05,Homo_sapiens:0.04):0.02):0.2):0.25);";
    PhyloTree tree;
    tree.setParams(&params);
    readNewick(tree, newick);
    tree.setAlignment(readAlignment("mb_primates.phy"));
    std::map<std::string, std::string> legend;
    tree.computeSiteConcordance(legend, ConcordanceSettings::fromParams(Params::getInstance()));
    BranchVector branches;
    tree.getInnerBranches(branches);
    // In this unrooted tree no inner branch may be skipped, so the number checked must equal all
    // of them.
    EXPECT_EQ(check_against_recount(tree, primate_rows(), 40, branches), static_cast<int>(branches.size()));
    EXPECT_EQ(legend.at("sCF"), "Site concordance factor averaged over 40 quartets (=sCF_N/sN %)");
    EXPECT_EQ(legend.at("sN"), "Number of informative sites averaged over 40 quartets");
    EXPECT_EQ(legend.size(), 7u);

    // at the node of degree 5, every pair of its four other subtrees turns up
    for (auto &branch : branches) {
        if (branch.second->degree() != 5)
            continue;
        std::vector<Names> right = sides(branch.second, branch.first);
        std::map<int, std::string> names = names_by_id(tree);
        std::set<std::pair<int, int>> pairs;
        for (int k = 0; k < 40; k++) {
            std::vector<std::string> row = fields(attr(record_of(branch), "q" + std::to_string(k)));
            // The pair keeps the order of the row, so (1,2) and (2,1) are separate entries: four
            // subtrees allow 4 * 3 = 12 of them, from 6 unordered pairs.
            pairs.insert({subtree_of(right, names.at(std::stoi(row[2]) - 1)),
                          subtree_of(right, names.at(std::stoi(row[3]) - 1))});
        }
        EXPECT_GE(pairs.size(), 8u);
    }

    // the same seed draws the same quartets
    finish_random();
    // Must be the seed used in SetUp, and the stream must be started afresh: the first tree's
    // sampling has already advanced the old one.
    init_random(20261227);
    PhyloTree again;
    again.setParams(&params);
    readNewick(again, newick);
    again.setAlignment(readAlignment("mb_primates.phy"));
    std::map<std::string, std::string> legend2;
    again.computeSiteConcordance(legend2, ConcordanceSettings::fromParams(Params::getInstance()));
    BranchVector branches2;
    again.getInnerBranches(branches2);
    ASSERT_EQ(branches.size(), branches2.size());
    // Compares the whole attribute maps, so every recorded quartet has to agree as well as the
    // averages.
    for (size_t i = 0; i < branches.size(); i++)
        EXPECT_EQ(record_of(branches[i])->attributes, record_of(branches2[i])->attributes);
}

TEST_F(SiteConcordanceTest, LabelsJoinTheFactorInThreeDigits) {
    // branch labels from the factor: appended after a name with "/", FigTree form in brackets
    struct Case {
        bool figtree;
        const char *name;
    } cases[] = {{false, ""}, {false, "95"}, {true, ""}, {true, "[&x=1]"}};
    for (const Case &c : cases) {
        resetSettings();
        Params &params = Params::getInstance();
        params.site_concordance = 10;
        params.newick_extended_format = c.figtree;
        PhyloTree tree;
        tree.setParams(&params);
        readNewick(tree, partitioned_test::treeText().c_str());
        tree.setAlignment(readAlignment("mb_primates.phy"));
        BranchVector branches;
        tree.getInnerBranches(branches);
        // Names are set before the computation, as it builds each label from the name already on
        // the node.
        for (auto &branch : branches)
            branch.second->name = c.name;
        std::map<std::string, std::string> legend;
        tree.computeSiteConcordance(legend, ConcordanceSettings::fromParams(Params::getInstance()));
        for (auto &branch : branches) {
            std::ostringstream value;
            // Three significant digits, not three decimals: 34.57 becomes 34.6 and 5.126 becomes
            // 5.13.
            value.precision(3);
            value << std::stod(attr(record_of(branch), "sCF"));
            // For a factor of 34.6 the four cases expect 34.6, 95/34.6, [&sCF=34.6] and
            // [&x=1,!sCF=34.6]. The existing bracket is extended rather than followed by a second
            // one, and only then does the key take the exclamation mark.
            std::string expected;
            if (!c.figtree)
                expected = std::string(c.name) + (*c.name ? "/" : "") + value.str();
            else if (*c.name)
                expected = "[&x=1,!sCF=" + value.str() + "]";
            else
                expected = "[&sCF=" + value.str() + "]";
            EXPECT_EQ(branch.second->name, expected);
        }
    }
}

TEST_F(SiteConcordanceTest, RootedTreeSkipsTheBranchesAtTheRoot) {
    Params &params = Params::getInstance();
    params.print_cf_quartets = true;
    params.site_concordance = 30;
    PhyloTree tree;
    tree.setParams(&params);
    std::stringstream in("((Lemur_catta,Tarsius_syrichta),(Saimiri_sciureus,((M_sylvanus,(M_fascicularis,"
                         "(M_mulatta,Macaca_fuscata))),(Hylobates,(Pongo,(Gorilla,(Pan,Homo_sapiens)))))));");
    bool rooted = true;
    tree.readTree(in, rooted);
    ASSERT_TRUE(tree.rooted);
    tree.setAlignment(readAlignment("mb_primates.phy"));
    std::map<std::string, std::string> legend;
    tree.computeSiteConcordance(legend, ConcordanceSettings::fromParams(Params::getInstance()));
    BranchVector branches;
    tree.getInnerBranches(branches);
    // The root is a leaf with a single neighbour, and that neighbour is the node where the two
    // halves of the tree meet.
    Node *top = tree.root->neighbors[0]->node;
    int skipped = 0;
    for (auto &branch : branches) {
        bool at_root = branch.first == top;
        skipped += at_root;
        EXPECT_EQ(attr(record_of(branch), "sCF").empty(), at_root);
        // No labels were set beforehand, so a name on a node can only come from the computation;
        // skipped branches must stay unnamed.
        EXPECT_EQ(branch.second->name.empty(), at_root);
    }
    // Both children of the top node are inner nodes, the Lemur and Tarsius pair and the remainder,
    // hence two branches.
    EXPECT_EQ(skipped, 2);
    EXPECT_EQ(check_against_recount(tree, primate_rows(), 30, branches), static_cast<int>(branches.size()) - 2);
}

class PartitionedSiteConcordanceTest : public partitioned_test::PartitionedTest {
protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the random stream is swapped
        // only inside its lifetime.
        PartitionedTest::SetUp();
        saved = randstream;
        randstream = nullptr;
        init_random(5);
    }
    void TearDown() override {
        finish_random();
        randstream = saved;
        PartitionedTest::TearDown();
    }
    GeneratorStream *saved = nullptr;
};

TEST_F(PartitionedSiteConcordanceTest, EachLocusCountsItsOwnSites) {
    using partitioned_test::Part;
    auto all = partitioned_test::allTaxa(rows);
    // the second locus lacks both lemurs' side but one taxon, the third the whole ape clade
    std::vector<Part> specs = {
        {"JC", all, 0, 300},
        {"JC", partitioned_test::without(all, {"Lemur_catta", "Saimiri_sciureus"}), 300, 600},
        {"JC", partitioned_test::without(all, {"Hylobates", "Pongo", "Gorilla", "Pan", "Homo_sapiens"}), 600, 898}};
    // The ranges are half-open columns of the concatenated rows: [0, 300), [300, 600) and [600,
    // 898), so no site belongs to two loci.
    build(specs);
    Params &params = Params::getInstance();
    params.print_cf_quartets = true;
    params.site_concordance_partition = true;
    params.site_concordance = 25;
    std::map<std::string, std::string> legend;
    tree->computeSiteConcordance(legend, ConcordanceSettings::fromParams(Params::getInstance()));
    std::map<std::string, std::string> sequences;
    for (auto &row : rows)
        sequences[row.first] = row.second;
    std::map<int, std::string> names = names_by_id(*tree);
    BranchVector branches;
    tree->getInnerBranches(branches);
    int na = 0;
    for (auto &branch : branches) {
        Neighbor *record = record_of(branch);
        std::vector<Names> left = sides(branch.first, branch.second), right = sides(branch.second, branch.first);
        // locus[p][j] sums, over all quartets, the sites of locus p that support grouping j.
        std::vector<std::vector<double>> locus(specs.size(), std::vector<double>(3, 0.0));
        for (int k = 0; k < 25; k++) {
            std::vector<std::string> row = fields(attr(record, "q" + std::to_string(k)));
            ASSERT_EQ(row.size(), 11u);
            std::vector<std::string> quartet;
            for (int q = 0; q < 4; q++)
                quartet.push_back(names.at(std::stoi(row[q]) - 1));
            long total[3] = {0, 0, 0};
            // A locus contributes only if it has all four taxa of the quartet. The raw rows still
            // hold characters for taxa left out of a locus, so without the test on taxa these
            // sites would be counted. The sum over the loci must equal the counts printed for the
            // quartet.
            for (size_t p = 0; p < specs.size(); p++) {
                bool holds = true;
                std::vector<std::string> seqs;
                for (const std::string &name : quartet) {
                    holds = holds && specs[p].taxa.count(name);
                    seqs.push_back(sequences[name]);
                }
                if (!holds)
                    continue;
                std::vector<long> counts = recount(seqs, specs[p].begin, specs[p].end);
                for (int j = 0; j < 3; j++) {
                    locus[p][j] += counts[j];
                    total[j] += counts[j];
                }
            }
            for (int j = 0; j < 3; j++)
                EXPECT_EQ(std::stol(row[5 + 2 * j]), total[j]);
        }
        for (size_t p = 0; p < specs.size(); p++) {
            // Counts the subtrees on one side that have at least one taxon in locus p.
            auto holding = [&](const std::vector<Names> &side) {
                int n = 0;
                for (const Names &sub : side) {
                    bool any = false;
                    for (const std::string &name : sub)
                        any = any || specs[p].taxa.count(name);
                    n += any;
                }
                return n;
            };
            // A quartet needs two different subtrees on each side, so with fewer than two
            // represented on either side no quartet can lie wholly in the locus. The third locus
            // has no apes, so the branch above Pan and Homo_sapiens has 0 on that side and must
            // read NA.
            bool decisive = holding(left) >= 2 && holding(right) >= 2;
            const char *stems[3] = {"sC", "sD1", "sD2"};
            for (int j = 0; j < 3; j++) {
                // Loci are numbered from 1 in the keys: the first has sC1, sD11 and sD21.
                std::string value = attr(record, stems[j] + std::to_string(p + 1));
                if (!decisive) {
                    EXPECT_EQ(value, "NA");
                    continue;
                }
                ASSERT_FALSE(value.empty());
                // The divisor is all 25 quartets, including those the locus lacks taxa for. A
                // decisive locus that no sampled quartet fits must therefore give 0, not NA.
                EXPECT_NEAR(std::stod(value), locus[p][j] / 25, 1e-8 * (1 + locus[p][j]));
            }
            na += !decisive;
        }
    }
    // the loci without the lemurs' or the apes' side are not decisive for some branches
    EXPECT_GT(na, 0);
}

} // namespace

// Gene concordance factors against a brute-force count: every gene tree restricted to its own
// taxa, its bipartitions compared as name sets with the three resolutions of each reference
// branch; then the label forms and the refused inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tree/leaf_names_support.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/concordancesettings.h"
#include "tree/plain/mtreeset.h"
#include "tree/phylotree.h"

using namespace phylotree_test;

namespace {

using leaf_names_test::leaves_below;
using leaf_names_test::intersect;
using leaf_names_test::Names;

// A random tree (binary unless a polytomy is asked for) on the given taxa.
std::string random_tree(std::vector<std::string> parts, std::mt19937 &rng, bool polytomy = false) {
    std::shuffle(parts.begin(), parts.end(), rng);
    // Joins two random parts per round until three are left, the three subtrees around the middle
    // node of an unrooted binary tree. A polytomy stops at four, so that node has four neighbours
    // and one split fewer.
    while (parts.size() > (polytomy ? 4u : 3u)) {
        std::uniform_int_distribution<size_t> pick(0, parts.size() - 1);
        size_t a = pick(rng), b = pick(rng);
        if (a == b)
            continue;
        std::string joined = "(" + parts[a] + "," + parts[b] + ")";
        // The larger index goes first; erasing the smaller one would shift the other part down by
        // one. The joined text is built before either is removed.
        parts.erase(parts.begin() + std::max(a, b));
        parts.erase(parts.begin() + std::min(a, b));
        parts.push_back(joined);
    }
    std::string text = "(";
    for (size_t i = 0; i < parts.size(); i++)
        text += (i ? "," : "") + parts[i];
    return text + ");";
}

// The bipartitions of a tree, each side given by the name set that holds the smallest name.
std::set<Names> bipartitions(MTree &tree) {
    Names all = leaves_below(tree.root, nullptr);
    std::set<Names> result;
    std::function<void(Node *, Node *)> walk = [&](Node *node, Node *dad) {
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            Names below = leaves_below(nei->node, node), other;
            std::set_difference(all.begin(), all.end(), below.begin(), below.end(), std::inserter(other, other.end()));
            // A branch can be walked from either end in different trees, so one side has to be the
            // agreed key. With taxa a, b, c, d, the side {c,d} is stored as {a,b}. Leaf branches
            // are stored as well, which does no harm to the lookups. The tree must have at least
            // one leaf.
            result.insert(below.count(*all.begin()) ? below : other);
            walk(nei->node, node);
        }
    };
    walk(tree.root, nullptr);
    return result;
}

std::string temp(const std::string &name) { return ::testing::TempDir() + "gcf_" + name; }

// Gives "absent" for a missing key, so a test can tell an attribute never written from one holding
// "0" or "NA".
std::string attr(Neighbor *record, const std::string &key) {
    auto it = record->attributes.find(key);
    return it == record->attributes.end() ? "absent" : it->second;
}

TEST(GeneConcordance, CountsMatchABruteForceComparisonOfRestrictedGeneTrees) {
    resetSettings();
    Params::getInstance().site_concordance_partition = true; // per-tree attributes too
    // The fixed seed repeats the same trees on every run with the same standard library.
    std::mt19937 rng(3);
    std::vector<std::string> taxa;
    for (int i = 0; i < 10; i++)
        taxa.push_back("t" + std::to_string(i));
    PhyloTree ref;
    readNewick(ref, random_tree(taxa, rng).c_str());
    std::vector<std::string> genes;
    for (int g = 0; g < 25; g++) {
        std::vector<std::string> subset;
        // Every third gene tree keeps all ten taxa; in the others each taxon is dropped with
        // probability 1/4, so some reference branches lose a whole quarter.
        for (const std::string &t : taxa)
            if (g % 3 == 0 || rng() % 4 != 0)
                subset.push_back(t);
        // Fewer than four taxa leave no inner branch to compare, so such a draw falls back to the
        // full set.
        if (subset.size() < 4)
            subset = taxa;
        // Only trees of more than four taxa get a polytomy: with exactly four, nothing would be
        // joined and the tree would be a star without inner splits.
        genes.push_back(random_tree(subset, rng, g % 7 == 0 && subset.size() > 4));
    }
    genes.push_back(random_tree({"t0", "t1", "t2", "t3"}, rng)); // decisive for few branches
    {
        // The enclosing block closes the stream, so the trees are flushed to disk before the set
        // reads them.
        std::ofstream out(temp("genes"));
        for (const std::string &g : genes)
            out << g << "\n";
    }
    bool rooted = false;
    MTreeSet set(temp("genes").c_str(), rooted, 0, 1000000);
    // the brute-force reference, taken before the call renumbers the gene trees
    std::vector<std::set<Names>> gene_bips;
    std::vector<Names> gene_taxa;
    for (MTree *g : set) {
        gene_bips.push_back(bipartitions(*g));
        gene_taxa.push_back(leaves_below(g->root, nullptr));
    }
    std::map<std::string, std::string> legend;
    ref.computeGeneConcordance(set, legend, ConcordanceSettings::fromParams(Params::getInstance()));
    EXPECT_EQ(legend.begin()->first, "*NOTE*");
    EXPECT_EQ(legend.count("gCF"), 1u);
    BranchVector branches;
    ref.getInnerBranches(branches);
    // An unrooted binary tree of n taxa has n - 3 inner branches, here 10 - 3 = 7.
    ASSERT_EQ(branches.size(), 7u);
    for (auto &branch : branches) {
        Node *node = branch.first, *child = branch.second;
        // Entries 0 and 1 are the subtrees on the child side, 2 and 3 those on the node side. The
        // order matters: quarter 0 joined with 1 is the reference split, with 2 the first
        // alternative and with 3 the second.
        std::vector<Names> quarter;
        for (Neighbor *nei : child->neighbors)
            if (nei->node != node)
                quarter.push_back(leaves_below(nei->node, child));
        for (Neighbor *nei : node->neighbors)
            if (nei->node != child)
                quarter.push_back(leaves_below(nei->node, node));
        ASSERT_EQ(quarter.size(), 4u);
        int n = 0, count[3] = {0, 0, 0};
        for (size_t k = 0; k < gene_taxa.size(); k++) {
            const Names &have = gene_taxa[k];
            bool decisive = true;
            for (const Names &q : quarter)
                decisive = decisive && !intersect(q, have).empty();
            Neighbor *record = child->findNeighbor(node);
            // A gene tree counts for a branch only if it has a taxon in each quarter. Otherwise it
            // is marked "NA" and left out of the denominator n. The attribute numbers start at 1,
            // hence k + 1.
            if (!decisive) {
                EXPECT_EQ(attr(record, "gC" + std::to_string(k + 1)), "NA");
                continue;
            }
            n++;
            for (int j = 0; j < 3; j++) {
                Names side = quarter[0];
                side.insert(quarter[1 + j].begin(), quarter[1 + j].end());
                side = intersect(side, have);
                Names other;
                std::set_difference(have.begin(), have.end(), side.begin(), side.end(), std::inserter(other, other.end()));
                // Uses the same smallest-name key as the stored bipartitions, but taken from the
                // gene tree's own taxa, since those sets were built without the missing ones.
                const bool present = gene_bips[k].count(side.count(*have.begin()) ? side : other) > 0;
                count[j] += present;
                EXPECT_EQ(attr(record, std::string(j == 0 ? "gC" : j == 1 ? "gD1" : "gD2") + std::to_string(k + 1)),
                          present ? "1" : "0");
            }
        }
        Neighbor *record = child->findNeighbor(node);
        if (n == 0) {
            EXPECT_EQ(attr(record, "gN"), "absent");
            continue;
        }
        EXPECT_EQ(attr(record, "gN"), std::to_string(n));
        EXPECT_EQ(attr(record, "gCF_N"), std::to_string(count[0]));
        EXPECT_EQ(attr(record, "gDF1_N"), std::to_string(count[1]));
        EXPECT_EQ(attr(record, "gDF2_N"), std::to_string(count[2]));
        // The three resolutions contradict each other, so a decisive tree shows at most one of
        // them. The remainder is the number of trees showing none, through a polytomy or because a
        // quarter is not kept together.
        EXPECT_EQ(attr(record, "gDFP_N"), std::to_string(n - count[0] - count[1] - count[2]));
        std::ostringstream label;
        // Three significant digits, not three decimals: 2 of 3 gives 66.7 and 3 of 3 gives 100.
        label.precision(3);
        label << 100.0 * count[0] / n;
        EXPECT_EQ(child->name, label.str());
    }
}

TEST(GeneConcordance, LabelForms) {
    struct Case {
        const char *name;
        bool figtree;
        int verbosity;
        const char *expected;
    } cases[] = {
        {"", false, 0, "66.7"},         {"", false, 2, "66.7%3"},
        {"95", false, 0, "95/66.7"},    {"", true, 0, "[&CF=66.7]"},
        {"x[&a=1]", true, 0, "x[&a=1,!CF=66.7]"},
    };
    {
        std::ofstream out(temp("three"));
        // The first two trees are the same split ab|cd written in a different order, the third is
        // ac|bd. That makes 2/3 concordant and 1/3 for one alternative.
        out << "(a,b,(c,d));\n(b,a,(d,c));\n(a,c,(b,d));\n";
    }
    for (const Case &c : cases) {
        // Parameters and verbosity are global, so each case starts from a reset and the verbosity
        // is put back before the checks.
        resetSettings();
        Params::getInstance().newick_extended_format = c.figtree;
        verbose_mode = c.verbosity;
        PhyloTree ref;
        readNewick(ref, "(a,b,(c,d));");
        BranchVector branches;
        ref.getInnerBranches(branches);
        ASSERT_EQ(branches.size(), 1u);
        // The label is set before the call because the factor is added to an existing name: after
        // a slash, or inside the bracket annotation already there.
        branches[0].second->name = c.name;
        bool rooted = false;
        MTreeSet set(temp("three").c_str(), rooted, 0, 1000000);
        std::map<std::string, std::string> legend;
        ref.computeGeneConcordance(set, legend, ConcordanceSettings::fromParams(Params::getInstance()));
        verbose_mode = 0;
        EXPECT_EQ(branches[0].second->name, c.expected);
        Neighbor *record = branches[0].second->findNeighbor(branches[0].first);
        // Attributes are expected with two decimals, while the label of the same branch shows
        // 66.7.
        EXPECT_EQ(attr(record, "gCF"), "66.67");
        EXPECT_EQ(attr(record, "gDF1"), "33.33");
        EXPECT_EQ(attr(record, "gCF/gDF1/gDF2/gDFP"), "66.67/33.33/0/0");
    }
}

TEST(GeneConcordance, RefusedInputs) {
    resetSettings();
    {
        std::ofstream out(temp("stranger"));
        out << "(a,b,(c,z));\n";
    }
    PhyloTree ref;
    readNewick(ref, "(a,b,(c,d));");
    bool rooted = false;
    MTreeSet set(temp("stranger").c_str(), rooted, 0, 1000000);
    std::map<std::string, std::string> legend;
    const ConcordanceSettings settings = ConcordanceSettings::fromParams(Params::getInstance());
    // The call runs in a child process that must end with code 2 and print the message, so this
    // process carries on with the tree and set unchanged.
    EXPECT_EXIT(ref.computeGeneConcordance(set, legend, settings), ::testing::ExitedWithCode(2),
                "Taxon not found in full tree: z");
    PhyloTree star;
    readNewick(star, "(a,b,c,(d,e));");
    // The middle node joins a, b, c and the (d,e) subtree, so its inner branch does not have four
    // quarters. The set still contains the unknown z, so the expected message also requires this
    // refusal to come before the taxon one.
    EXPECT_EXIT(star.computeGeneConcordance(set, legend, settings), ::testing::ExitedWithCode(2), "has 4 neighbours");
}

} // namespace

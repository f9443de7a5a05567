// One tree over all taxa joined from trees over parts of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "tests/tree/random_newick.h"
#include "tree/partitions/jointopologies.h"
#include "tree/plain/mtree.h"

namespace {

using NameSet = std::set<std::string>;

void read_text(MTree &tree, const std::string &text) {
    std::istringstream in(text);
    bool rooted = false;
    tree.readTree(in, rooted);
}

// A tree's branches as the program reads them from a written tree.
TopologySides sides_of(MTree &tree) {
    TopologySides sides;
    tree.getUnorderedTaxaName(sides.taxa);
    NodeVector from, to;
    tree.getBranches(from, to);
    for (size_t b = 0; b < from.size(); b++) {
        sides.sides.emplace_back();
        tree.getUnorderedTaxaName(sides.sides.back(), from[b], to[b]);
    }
    return sides;
}

// The splits a set of branch sides makes on the taxa `within`: no leaf branches, each as the
// side without the smallest name, computed on plain name sets.
std::set<NameSet> splits_within(const std::vector<NameSet> &sides, const NameSet &within) {
    std::set<NameSet> splits;
    for (const NameSet &side : sides) {
        NameSet part, rest;
        for (const std::string &name : within)
            (side.count(name) ? part : rest).insert(name);
        if (part.count(*within.begin()))
            part.swap(rest);
        if (part.size() >= 2 && rest.size() >= 2)
            splits.insert(part);
    }
    return splits;
}

std::vector<NameSet> sides_of(const random_newick::Tree &tree) {
    std::vector<NameSet> sides;
    for (size_t e = 0; e < tree.edges.size(); e++)
        sides.push_back(tree.far_side(e));
    return sides;
}

std::vector<NameSet> sides_of_text(const std::string &newick, NameSet &taxa) {
    MTree tree;
    read_text(tree, newick);
    TopologySides read = sides_of(tree);
    taxa = NameSet(read.taxa.begin(), read.taxa.end());
    std::vector<NameSet> sides;
    for (const auto &side : read.sides)
        sides.push_back(NameSet(side.begin(), side.end()));
    return sides;
}

} // namespace

// Random trees cut to random parts of their taxa, none of the parts holding every taxon:
// the joined tree is bifurcating over all taxa and has each part's topology there.
TEST(JoinTopologies, PartsOfOneTreeJoinToATreeWithEachPart) {
    std::mt19937 rng(91);
    int joins = 0;
    for (int round = 0; round < 40; round++) {
        const int ntaxa = 6 + round % 20;
        const random_newick::Tree whole = random_newick::random_tree(ntaxa, rng);
        std::vector<std::string> names;
        for (int i = 0; i < ntaxa; i++)
            names.push_back(whole.label(i));
        const int nparts = 2 + round % 4;
        // every taxon is left out of one part, and kept in the others
        std::vector<NameSet> parts(nparts, NameSet(names.begin(), names.end()));
        for (int i = 0; i < ntaxa; i++)
            parts[std::uniform_int_distribution<int>(0, nparts - 1)(rng)].erase(names[i]);
        std::vector<TopologySides> trees;
        for (const NameSet &part : parts) {
            if (part.size() < 3)
                continue;
            MTree cut;
            read_text(cut, whole.newick());
            StrVector missing;
            for (const std::string &name : names)
                if (!part.count(name))
                    missing.push_back(name);
            cut.removeTaxa(missing);
            trees.push_back(sides_of(cut));
        }
        NameSet covered;
        for (const TopologySides &tree : trees)
            covered.insert(tree.taxa.begin(), tree.taxa.end());
        if (covered.size() != names.size())
            continue;
        SCOPED_TRACE("round " + std::to_string(round) + ": " + whole.newick());
        const std::string joined = join_topologies(trees, names);
        ASSERT_FALSE(joined.empty());
        joins++;
        NameSet joined_taxa;
        const std::vector<NameSet> joined_sides = sides_of_text(joined, joined_taxa);
        EXPECT_EQ(joined_taxa, NameSet(names.begin(), names.end()));
        EXPECT_EQ(joined_sides.size(), static_cast<size_t>(2 * ntaxa - 3)) << joined;
        for (const TopologySides &tree : trees) {
            const NameSet within(tree.taxa.begin(), tree.taxa.end());
            EXPECT_EQ(splits_within(joined_sides, within), splits_within(sides_of(whole), within)) << joined;
        }
    }
    EXPECT_GE(joins, 30);
}

// Trees of two topologies on the taxa they share, a taxon no tree holds and a name outside
// the taxa join to nothing; one tree over every taxon is its own join.
TEST(JoinTopologies, TreesThatNoTreeHoldsJoinToNothing) {
    auto tree = [](const std::string &newick) {
        MTree read;
        read_text(read, newick);
        return sides_of(read);
    };
    const std::vector<std::string> six = {"a", "b", "c", "d", "e", "f"};
    EXPECT_EQ(join_topologies({tree("((a,b),c,(d,e));"), tree("((a,c),b,(d,f));")}, six), "");
    EXPECT_EQ(join_topologies({tree("((a,b),c,(d,e));"), tree("((a,b),c,(d,e));")}, six), "");
    EXPECT_EQ(join_topologies({tree("((a,b),c,(d,e));"), tree("((a,b),c,(d,x));")}, six), "");
    EXPECT_EQ(join_topologies({tree("((a,b),c,(d,e));"), tree("((a,b),c,(d,e));"), tree("((a,b),(c,f));")},
                              six, 0),
              "");

    const std::string joined = join_topologies({tree("((a,b),c,(d,e));"), tree("((a,b),c,(f,e));")}, six);
    NameSet taxa;
    const std::vector<NameSet> sides = sides_of_text(joined, taxa);
    // f may go next to e, to d or to both: each keeps both trees
    EXPECT_EQ(taxa, NameSet(six.begin(), six.end()));
    EXPECT_EQ(sides.size(), 9u) << joined;
    const NameSet abcde = {"a", "b", "c", "d", "e"}, abcef = {"a", "b", "c", "e", "f"};
    EXPECT_EQ(splits_within(sides, abcde), (std::set<NameSet>{{"d", "e"}, {"c", "d", "e"}})) << joined;
    EXPECT_EQ(splits_within(sides, abcef), (std::set<NameSet>{{"e", "f"}, {"c", "e", "f"}})) << joined;

    const std::vector<NameSet> one = sides_of_text(join_topologies({tree("((a,b),(c,d),(e,f));")}, six), taxa);
    EXPECT_EQ(splits_within(one, taxa), (std::set<NameSet>{{"c", "d"}, {"e", "f"}, {"c", "d", "e", "f"}}));
}

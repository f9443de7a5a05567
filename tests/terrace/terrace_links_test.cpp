// Links of a generating stand: after every insertion of a generation the branch images and
// back links are those of the definition, the allowed branches of every remaining taxon are
// those a fresh recomputation from the locus trees gives, and each removal restores the stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "terrace/terrace.h"
#include "tests/terracount/brute_force.h"

using brute_force::Mask;

namespace {

// Gives each taxon the bit of its row in the matrix. A leaf whose name is not in the matrix makes
// at throw instead of silently getting a bit.
struct Names {
    std::map<std::string, int> index;
    Mask of(Node *leaf) const { return Mask(1) << index.at(leaf->name); }
};

// For every directed branch (from, to): the taxa on the side of `to`.
void sides_below(Node *node, Node *dad, const Names &names, std::map<std::pair<Node *, Node *>, Mask> &sides,
                 Mask &below) {
    below = node->isLeaf() && dad ? names.of(node) : 0;
    // The walk may start at a leaf, which has no dad but still a neighbour to go on to. Its own
    // bit has to be counted here, or the root taxon would be missing from the total.
    if (node->isLeaf() && !dad)
        below = names.of(node);
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        Mask child;
        sides_below(nei->node, node, names, sides, child);
        sides[{node, nei->node}] = child;
        below |= child;
    }
}

// The walk from the root records each branch in one direction only and leaves the set of all taxa
// in all. The opposite direction is the complement: with all = 1111, a side 0011 gives 1100 for
// the way back. The loop runs over a copy because it adds entries to the map.
std::map<std::pair<Node *, Node *>, Mask> all_sides(MTree &tree, const Names &names, Mask &all) {
    std::map<std::pair<Node *, Node *>, Mask> sides;
    sides_below(tree.root, nullptr, names, sides, all);
    for (auto entry : std::map<std::pair<Node *, Node *>, Mask>(sides))
        sides[{entry.first.second, entry.first.first}] = all & ~entry.second;
    return sides;
}

// Non-trivial splits of a side list restricted to a taxon set, as the side without its lowest
// taxon.
std::set<Mask> restricted_splits(const std::vector<Mask> &sides, Mask set) {
    // The lowest set bit. Both directions of a branch have to give the same value: with set 1111,
    // side 0011 holds bit 0001 and is stored as 1100, and side 1100 is stored as it is. Splits
    // with fewer than two taxa on a side are dropped, since every tree has them.
    Mask low = set & (~set + 1);
    std::set<Mask> result;
    for (Mask s : sides) {
        Mask a = s & set, b = set & ~s;
        if (__builtin_popcount(a) >= 2 && __builtin_popcount(b) >= 2)
            result.insert(a & low ? b : a);
    }
    return result;
}

std::vector<Mask> side_list(MTree &tree, const Names &names) {
    Mask all;
    std::vector<Mask> list;
    // A tree with fewer than two leaves has no branch, and its root may be null, so it must not
    // reach all_sides.
    if (tree.leafNum < 2)
        return list;
    for (auto &entry : all_sides(tree, names, all))
        list.push_back(entry.second);
    return list;
}

// A locus tree that has no taxa yet can lack a root; its set is then 0.
Mask taxa_of(MTree &tree, const Names &names) {
    NodeVector taxa;
    if (tree.root)
        tree.getTaxa(taxa);
    Mask m = 0;
    for (Node *leaf : taxa)
        m |= names.of(leaf);
    return m;
}

// The record that from holds about to. A branch has two of them, one at each end, and the links
// are checked for both.
TerraceNeighbor *rec(Node *from, Node *to) { return static_cast<TerraceNeighbor *>(from->findNeighbor(to)); }

// Holds two stands: initial, on the full species tree with the complete locus trees, and stand,
// which starts on the initial taxa and grows. Each entry of pairs ties a complete locus tree to
// the matching low part tree of stand. The locus masks and sides are taken once from initial and
// serve as the fixed reference.
class StandLinks : public ::testing::Test {
protected:
    Names names;
    Terrace *initial = nullptr;
    Terrace *stand = nullptr;
    std::vector<Terrace *> pairs;
    std::vector<Mask> locus_taxa;
    std::vector<std::vector<Mask>> locus_sides; // splits of the complete locus trees

    void build(const std::string &species, const std::string &matrix_text) {
        std::istringstream tree_text(species);
        TerraceTree tree;
        bool rooted = false;
        tree.readTree(tree_text, rooted);
        auto *matrix = new PresenceAbsenceMatrix();
        std::istringstream in(matrix_text);
        matrix->read_pr_ab_matrix(in);
        // The bits must be given out before any side is computed below, since names.of looks every
        // leaf up here.
        for (int i = 0; i < matrix->taxa_num; i++)
            names.index[matrix->taxa_names[i]] = i;
        initial = new Terrace(tree, matrix);
        std::vector<std::string> init_taxa, insert;
        // The steps up to the matching call print to the console, which is caught and dropped.
        // Only one capture can be open at a time, so nothing in between may start another.
        testing::internal::CaptureStdout();
        initial->matrix->getINFO_init_tree_taxon_order(init_taxa, insert, 0);
        auto *sub = new PresenceAbsenceMatrix();
        initial->matrix->getSubPrAbMatrix(init_taxa, sub);
        TerraceTree start;
        start.copyTree_byTaxonNames(initial, init_taxa);
        stand = new Terrace(start, sub);
        stand->linkTrees(true, false);
        stand->create_Top_Low_Part_Tree_Pairs(pairs, initial);
        stand->fillbrNodes();
        testing::internal::GetCapturedStdout();
        for (TerraceTree *locus : initial->induced_trees) {
            locus_taxa.push_back(taxa_of(*locus, names));
            locus_sides.push_back(side_list(*locus, names));
        }
        to_insert = insert;
    }

    std::vector<std::string> to_insert;

    // The definition of the links, checked record by record.
    void expect_links_hold() {
        Mask all;
        auto sides = all_sides(*stand, names, all);
        for (int i = 0; i < stand->part_num; i++) {
            TerraceTree *low = stand->induced_trees[i];
            Mask low_taxa = taxa_of(*low, names);
            // A low part tree holds just those taxa of its locus that are already on the stand, so
            // the expected set changes with each insertion and removal.
            EXPECT_EQ(low_taxa, locus_taxa[i] & all);
            // The low part tree is the stand restricted to the locus.
            std::vector<Mask> stand_sides;
            for (auto &entry : sides)
                stand_sides.push_back(entry.second);
            EXPECT_EQ(restricted_splits(side_list(*low, names), low_taxa), restricted_splits(stand_sides, low_taxa));
            // With two or fewer leaves the low part tree has no inner structure to map onto, so
            // neither its links nor those of the pair are checked.
            if (low->leafNum <= 2)
                continue;
            Mask low_all;
            auto low_sides = all_sides(*low, names, low_all);
            for (auto &entry : sides) {
                Node *from = entry.first.first, *to = entry.first.second;
                TerraceNeighbor *nei = rec(from, to);
                ASSERT_EQ(nei->link_neighbors.size(), size_t(stand->part_num));
                // On a stand record the list has one image per locus and is indexed by locus. On a
                // record of a low part tree the member of the same name is a back list of stand
                // records, of any length.
                TerraceNeighbor *img = nei->link_neighbors[i];
                ASSERT_TRUE(img);
                TerraceNeighbor *back_img = rec(to, from)->link_neighbors[i];
                ASSERT_TRUE(back_img);
                // The two records of a branch map onto the two records of one branch.
                EXPECT_EQ(img->node->findNeighbor(back_img->node), back_img);
                // Exactly once: 0 would mean a lost back link, and 2 a link added again without
                // removing the old one.
                EXPECT_EQ(std::count(img->link_neighbors.begin(), img->link_neighbors.end(), nei), 1);
                // If one of the two is 0, all locus taxa lie on one side of the branch and there
                // is no split to compare. For locus taxa 1011, a branch with side 0011 gives 0011
                // and 1000, and one with side 0100 gives 0 and 1011.
                Mask side = entry.second & low_taxa, other = low_taxa & ~entry.second;
                if (side && other) {
                    // A branch separating locus taxa maps onto the branch separating them alike.
                    // (The two records may map either way round.)
                    Mask image_side = low_sides[{back_img->node, img->node}];
                    EXPECT_TRUE(image_side == side || image_side == other) << image_side << " " << side;
                }
            }
            // Back lists of the two records of an induced branch pair up.
            for (auto &entry : low_sides) {
                TerraceNeighbor *a = rec(entry.first.first, entry.first.second);
                TerraceNeighbor *b = rec(entry.first.second, entry.first.first);
                ASSERT_EQ(a->link_neighbors.size(), b->link_neighbors.size());
                // The two lists run in step: entry k of one and entry k of the other must be the
                // two records of the same stand branch. Code that adds or drops an entry in one
                // list has to do the same in the other.
                for (size_t k = 0; k < a->link_neighbors.size(); k++)
                    EXPECT_EQ(a->link_neighbors[k]->node->findNeighbor(b->link_neighbors[k]->node),
                              b->link_neighbors[k]);
                ASSERT_EQ(a->link_neighbors_lowtop_back.size(), b->link_neighbors_lowtop_back.size());
            }
            // Every record of the complete locus tree maps into the low part tree.
            Mask top_all;
            for (auto &entry : all_sides(*pairs[i], names, top_all)) {
                TerraceNeighbor *nei = rec(entry.first.first, entry.first.second);
                ASSERT_TRUE(nei->link_neighbors[0]);
                EXPECT_EQ(std::count(nei->link_neighbors[0]->link_neighbors_lowtop_back.begin(),
                                     nei->link_neighbors[0]->link_neighbors_lowtop_back.end(), nei),
                          1);
            }
        }
        // These node lists must be empty again once an insertion or a removal is finished; an
        // entry left behind would show up here.
        NodeVector nodes;
        stand->getAllNodesInSubtree(stand->root, nullptr, nodes);
        for (Node *node : nodes) {
            EXPECT_TRUE(static_cast<TerraceNode *>(node)->empty_br_up_nei.empty());
            EXPECT_TRUE(static_cast<TerraceNode *>(node)->empty_br_down_nei.empty());
        }
    }

    // Branches on which the taxon keeps every locus tree intact, from the splits alone.
    std::set<int> recomputed_allowed(const std::string &taxon) {
        // Works without any link: each branch is tried by building the sides the tree would have
        // with the taxon on it, and these are compared with the complete locus trees. That makes
        // it an independent check on getAllowedBranches.
        Mask all;
        auto sides = all_sides(*stand, names, all);
        Mask t = Mask(1) << names.index.at(taxon);
        std::set<int> allowed;
        bool constrained = false;
        for (auto &entry : sides) {
            Node *from = entry.first.first, *to = entry.first.second;
            if (from->id > to->id)
                continue;
            // Inserting on this branch puts t on `to`'s side of every branch beyond it.
            std::vector<Mask> grown;
            for (auto &other : sides) {
                Mask side = other.second;
                // t lands on the side of every branch that holds either end of the branch.
                Mask far = entry.second, near = all & ~entry.second;
                // A side gets t if it contains the whole of either part of the split branch. With
                // a, b, c, d as bits 0 to 3 and t put on the branch to a, far is 0001 and near
                // 1110: side 0011 gains t, while 1100 does not.
                bool beyond = (side & far) == far || (side & near) == near;
                // The insertion cuts this branch in two, one piece without t on the far side and
                // one with it, so both versions are kept. One direction is enough, because
                // restricted_splits treats both alike.
                if (other.first == entry.first)
                    grown.push_back(side);
                if (beyond)
                    side |= t;
                grown.push_back(side);
            }
            grown.push_back(t);
            bool ok = true;
            for (size_t i = 0; i < locus_taxa.size(); i++) {
                if (!(locus_taxa[i] & t))
                    continue;
                constrained = true;
                // Both trees are compared on the locus taxa that would be on the stand after the
                // insertion; taxa still waiting must not count as a difference.
                Mask set = locus_taxa[i] & (all | t);
                ok = ok && restricted_splits(grown, set) == restricted_splits(locus_sides[i], set);
            }
            if (ok)
                allowed.insert(from->findNeighbor(to)->id);
        }
        // A taxon in no locus would pass on every branch; the result is then the empty set.
        if (!constrained)
            allowed.clear();
        return allowed;
    }

    // Puts the state of the stand into one text, so that a removal can be checked by comparing
    // strings. Branch ids and the sides of the low part trees are sorted, which keeps their order
    // from mattering. The stand sides come in map order, by node address.
    std::string snapshot() {
        std::ostringstream out;
        out << getTreeTopologyString(stand) << stand->leafNum << " " << stand->branchNum << " " << stand->taxa_num;
        std::vector<int> ids;
        for (auto &entry : stand->brNodes)
            ids.push_back(entry.first);
        std::sort(ids.begin(), ids.end());
        for (int id : ids)
            out << " " << id;
        Mask all;
        for (auto &entry : all_sides(*stand, names, all))
            out << " " << entry.second;
        for (TerraceTree *low : stand->induced_trees) {
            out << " |" << low->leafNum << ":" << taxa_of(*low, names);
            std::vector<Mask> s = side_list(*low, names);
            std::sort(s.begin(), s.end());
            for (Mask m : s)
                out << "," << m;
        }
        return out.str();
    }

    int checked_insertions = 0;

    // Tries every allowed branch for the taxon at position and goes on to the next taxon from
    // there. Before inserting, it checks all remaining taxa and not just the next one, since an
    // insertion changes the choices of later taxa too. A taxon without allowed branches ends that
    // path.
    void explore(size_t position) {
        if (position == to_insert.size())
            return;
        for (size_t k = position; k < to_insert.size(); k++) {
            NodeVector ends1, ends2;
            stand->getAllowedBranches(to_insert[k], pairs, ends1, ends2);
            std::set<int> ids;
            for (size_t j = 0; j < ends1.size(); j++)
                ids.insert(ends1[j]->findNeighbor(ends2[j])->id);
            EXPECT_EQ(ids, recomputed_allowed(to_insert[k])) << to_insert[k];
        }
        std::string taxon = to_insert[position];
        NodeVector ends1, ends2;
        stand->getAllowedBranches(taxon, pairs, ends1, ends2);
        // The ends were collected before the first insertion and are used for every branch in
        // turn. This works only if each removal gives back the same node objects, not just an
        // equal tree.
        for (size_t j = 0; j < ends1.size(); j++) {
            std::string before = snapshot();
            stand->extendNewTaxon(taxon, ends1[j], ends2[j], pairs);
            checked_insertions++;
            expect_links_hold();
            explore(position + 1);
            // Removals run in reverse order of insertion: the deeper call has taken its own taxa
            // off before this one goes.
            stand->remove_one_taxon(taxon, pairs);
            EXPECT_EQ(snapshot(), before);
            expect_links_hold();
        }
    }
};

TEST_F(StandLinks, EveryInsertionKeepsTheLinksAndEveryRemovalRestoresThem) {
    build("((a,b),(c,d),((e,f),(g,h)));",
          "8 3\na 1 1 0\nb 1 0 1\nc 1 1 0\nd 0 1 1\ne 1 0 1\nf 1 1 0\ng 0 1 1\nh 1 0 0\n");
    expect_links_hold();
    unsigned before = stand->intermediate_trees_num;
    explore(0);
    // Loci 0 and 1 tie with five taxa of row sum above 1, and the later one starts, which leaves
    // b, e and h. A single path is three insertions, so a higher count shows that more than one
    // branch was tried.
    EXPECT_GT(checked_insertions, 3);
    // Each insertion counts as one visited tree, and a removal does not take it back. The other
    // two counters stay at 0 because explore drives the insertions itself.
    EXPECT_EQ(stand->intermediate_trees_num, before + checked_insertions);
    EXPECT_EQ(stand->stand_trees_num, 0u);
    EXPECT_EQ(stand->dead_ends_num, 0u);
}

TEST_F(StandLinks, AStarLocusTreeMapsThePendantAndCentralBranchesTogether) {
    // Locus 1 holds w, x, y: the branches of z and the central one map onto y's branch.
    build("(w,x,(y,z));", "4 2\nw 1 1\nx 1 1\ny 0 1\nz 1 0\n");
    Terrace whole(*initial, new PresenceAbsenceMatrix(*initial->matrix));
    whole.linkTrees(true, false);
    TerraceTree *star = whole.induced_trees[1];
    ASSERT_EQ(star->leafNum, 3);
    Node *y = star->leafNodes["y"];
    TerraceNeighbor *toward_y = rec(y->neighbors[0]->node, y);
    // The species tree has five branches. Those of w and x map onto their own branch of the star,
    // which leaves three for y: its own, that of z and the central one.
    EXPECT_EQ(toward_y->link_neighbors.size(), 3u);
    EXPECT_EQ(rec(y, y->neighbors[0]->node)->link_neighbors.size(), 3u);
    std::set<std::string> ends;
    for (TerraceNeighbor *back : toward_y->link_neighbors)
        ends.insert(back->node->name);
    EXPECT_TRUE(ends.count("y") && ends.count("z"));
}

TEST_F(StandLinks, RelinkingRepeatsBackLinksAndUpdatingALinkedStandChangesNothing) {
    build("((a,b),(c,d),((e,f),(g,h)));",
          "8 3\na 1 1 0\nb 1 0 1\nc 1 1 0\nd 0 1 1\ne 1 0 1\nf 1 1 0\ng 0 1 1\nh 1 0 0\n");
    Terrace whole(*initial, new PresenceAbsenceMatrix(*initial->matrix));
    whole.linkTrees(true, false);
    // Counts one record per branch of each low part tree. Loci with two or fewer leaves are
    // skipped, but here the loci have six, five and four taxa, so all three count.
    auto back_links = [&whole] {
        size_t total = 0;
        for (TerraceTree *low : whole.induced_trees) {
            NodeVector ends1, ends2;
            if (low->leafNum > 2)
                low->getBranches(ends1, ends2);
            for (size_t b = 0; b < ends1.size(); b++)
                total += static_cast<TerraceNeighbor *>(ends1[b]->findNeighbor(ends2[b]))->link_neighbors.size();
        }
        return total;
    };
    size_t once = back_links();
    // Eight taxa give 2 * 8 - 3 = 13 branches, so the total is 39.
    EXPECT_EQ(once, 3u * whole.branchNum); // every stand branch, once per locus
    NodeVector unused;
    for (int part = 0; part < whole.part_num; part++)
        whole.update_map(part, unused, true, false, whole.root);
    EXPECT_EQ(back_links(), once);
    std::vector<Terrace *> no_pairs;
    // Linking again adds to the back lists instead of replacing them, so 39 becomes 78. Whoever
    // relinks a linked stand has to clear the lists first, as the call below does.
    whole.relinkALL(no_pairs);
    EXPECT_EQ(back_links(), 2 * once);
    whole.cleanAllLinkNeighboursAndTaxa(true);
    EXPECT_EQ(back_links(), 0u);
}

} // namespace

// Joining trees over parts of the taxa into one tree over all of them.
#include "tree/partitions/jointopologies.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "tree/plain/mtree.h"

namespace {

// A set of taxa, one bit per taxon index.
class TaxonSet {
public:
    explicit TaxonSet(size_t ntaxa = 0) : words((ntaxa + 63) / 64, 0) {}
    void add(size_t taxon) { words[taxon / 64] |= uint64_t(1) << (taxon % 64); }
    void remove(size_t taxon) { words[taxon / 64] &= ~(uint64_t(1) << (taxon % 64)); }
    bool has(size_t taxon) const { return (words[taxon / 64] >> (taxon % 64)) & 1; }
    size_t count() const {
        size_t n = 0;
        for (uint64_t w : words)
            n += static_cast<size_t>(__builtin_popcountll(w));
        return n;
    }
    size_t first() const {
        for (size_t i = 0; i < words.size(); i++)
            if (words[i])
                return i * 64 + static_cast<size_t>(__builtin_ctzll(words[i]));
        return static_cast<size_t>(-1);
    }
    bool subsetOf(const TaxonSet &other) const {
        for (size_t i = 0; i < words.size(); i++)
            if (words[i] & ~other.words[i])
                return false;
        return true;
    }
    TaxonSet operator&(const TaxonSet &other) const {
        TaxonSet both = *this;
        for (size_t i = 0; i < words.size(); i++)
            both.words[i] &= other.words[i];
        return both;
    }
    // The taxa of `within` outside this set.
    TaxonSet complementIn(const TaxonSet &within) const {
        TaxonSet rest = within;
        for (size_t i = 0; i < words.size(); i++)
            rest.words[i] &= ~words[i];
        return rest;
    }
    bool operator<(const TaxonSet &other) const { return words < other.words; }
    bool operator==(const TaxonSet &other) const { return words == other.words; }

private:
    std::vector<uint64_t> words;
};

// A tree in taxon indices: its taxa and the side of each branch.
struct IndexedTree {
    TaxonSet taxa;
    std::vector<TaxonSet> sides;
};

// The topology of a tree restricted to the taxa `within`: its splits there that are no leaf
// branches, each as the side without the first taxon of `within`, sorted.
std::vector<TaxonSet> restricted_splits(const std::vector<TaxonSet> &sides, const TaxonSet &within) {
    const size_t size = within.count();
    const size_t anchor = within.first();
    std::vector<TaxonSet> splits;
    if (size < 4)
        return splits;
    for (const TaxonSet &side : sides) {
        TaxonSet part = side & within;
        if (part.has(anchor))
            part = part.complementIn(within);
        const size_t k = part.count();
        if (k >= 2 && k + 2 <= size)
            splits.push_back(part);
    }
    std::sort(splits.begin(), splits.end());
    splits.erase(std::unique(splits.begin(), splits.end()), splits.end());
    return splits;
}

class Joiner {
public:
    Joiner(std::vector<IndexedTree> trees, size_t ntaxa, long budget)
        : trees(std::move(trees)), ntaxa(ntaxa), budget(budget) {}

    // The branches of a tree over every taxon, or false.
    bool join(std::vector<TaxonSet> &whole) {
        std::vector<size_t> by_size(trees.size());
        for (size_t i = 0; i < trees.size(); i++)
            by_size[i] = i;
        std::stable_sort(by_size.begin(), by_size.end(),
                         [&](size_t a, size_t b) { return trees[a].taxa.count() > trees[b].taxa.count(); });
        if (by_size.empty() || trees[by_size[0]].taxa.count() < 2)
            return false;
        placed = trees[by_size[0]].taxa;
        branches = trees[by_size[0]].sides;
        // the taxa to place: those of the larger trees first, each tree's in index order
        TaxonSet queued = placed;
        for (size_t tree : by_size)
            for (size_t taxon = 0; taxon < ntaxa; taxon++)
                if (trees[tree].taxa.has(taxon) && !queued.has(taxon)) {
                    queued.add(taxon);
                    order.push_back(taxon);
                }
        for (size_t taxon = 0; taxon < ntaxa; taxon++)
            if (!queued.has(taxon))
                return false;
        for (const IndexedTree &tree : trees)
            if (!keeps(tree))
                return false;
        if (!place(0))
            return false;
        whole = branches;
        return true;
    }

private:
    bool place(size_t next) {
        if (next == order.size())
            return true;
        const size_t taxon = order[next];
        const size_t count = branches.size();
        for (size_t branch = 0; branch < count; branch++) {
            if (budget-- <= 0)
                return false;
            insert(taxon, branch);
            if (keepsEveryTree(taxon) && place(next + 1))
                return true;
            undo(taxon, count);
        }
        return false;
    }

    // The taxon on the middle of a branch: every other branch takes it on the side that
    // holds that branch, and the branch becomes two, one on either side of the new leaf.
    void insert(size_t taxon, size_t branch) {
        const TaxonSet side = branches[branch];
        const TaxonSet other = side.complementIn(placed);
        for (size_t b = 0; b < branches.size(); b++)
            if (b != branch && (side.subsetOf(branches[b]) || other.subsetOf(branches[b])))
                branches[b].add(taxon);
        TaxonSet widened = side;
        widened.add(taxon);
        branches.push_back(widened);
        TaxonSet leaf(ntaxa);
        leaf.add(taxon);
        branches.push_back(leaf);
        placed.add(taxon);
    }

    void undo(size_t taxon, size_t count) {
        branches.resize(count);
        for (TaxonSet &side : branches)
            side.remove(taxon);
        placed.remove(taxon);
    }

    // Whether the taxa placed so far have the tree's topology over those of them it holds.
    bool keeps(const IndexedTree &tree) const {
        const TaxonSet within = tree.taxa & placed;
        return restricted_splits(tree.sides, within) == restricted_splits(branches, within);
    }

    // Only the trees holding the new taxon can see it.
    bool keepsEveryTree(size_t taxon) const {
        for (const IndexedTree &tree : trees)
            if (tree.taxa.has(taxon) && !keeps(tree))
                return false;
        return true;
    }

    std::vector<IndexedTree> trees;
    size_t ntaxa;
    long budget;
    TaxonSet placed;
    std::vector<TaxonSet> branches;
    std::vector<size_t> order;
};

// Newick text of the branches of a tree over every taxon: each branch as the cluster of
// taxa away from taxon 0, nested into the smallest cluster holding it.
std::string newick_of(const std::vector<TaxonSet> &branches, const std::vector<std::string> &names) {
    const size_t ntaxa = names.size();
    TaxonSet all(ntaxa);
    for (size_t taxon = 0; taxon < ntaxa; taxon++)
        all.add(taxon);
    std::vector<TaxonSet> clusters;
    for (const TaxonSet &side : branches)
        clusters.push_back(side.has(0) ? side.complementIn(all) : side);
    std::sort(clusters.begin(), clusters.end(),
              [](const TaxonSet &a, const TaxonSet &b) { return a.count() < b.count(); });
    std::vector<std::vector<size_t>> children(clusters.size());
    size_t top = clusters.size();
    for (size_t c = 0; c < clusters.size(); c++) {
        size_t parent = c + 1;
        while (parent < clusters.size() &&
               !(clusters[parent].count() > clusters[c].count() && clusters[c].subsetOf(clusters[parent])))
            parent++;
        if (parent < clusters.size())
            children[parent].push_back(c);
        else
            top = c;
    }
    std::vector<std::string> text(clusters.size());
    for (size_t c = 0; c < clusters.size(); c++) {
        if (children[c].empty()) {
            text[c] = newick_label(names[clusters[c].first()]);
            continue;
        }
        text[c] = "(";
        for (size_t i = 0; i < children[c].size(); i++)
            text[c] += (i ? "," : "") + text[children[c][i]];
        text[c] += ")";
    }
    std::string inner = text[top];
    if (!children[top].empty())
        inner = inner.substr(1, inner.size() - 2);
    return "(" + newick_label(names[0]) + "," + inner + ");";
}

} // namespace

std::string join_topologies(const std::vector<TopologySides> &trees, const std::vector<std::string> &taxa,
                            long budget) {
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < taxa.size(); i++)
        index.emplace(taxa[i], i);
    if (index.size() != taxa.size() || taxa.size() < 2)
        return "";
    auto indexed = [&](const std::vector<std::string> &names, TaxonSet &set) {
        set = TaxonSet(taxa.size());
        for (const std::string &name : names) {
            auto found = index.find(name);
            if (found == index.end())
                return false;
            set.add(found->second);
        }
        return true;
    };
    std::vector<IndexedTree> indexed_trees(trees.size());
    for (size_t t = 0; t < trees.size(); t++) {
        IndexedTree &tree = indexed_trees[t];
        if (!indexed(trees[t].taxa, tree.taxa) || tree.taxa.count() == 0)
            return "";
        // each branch once, by the side without the tree's first taxon (the two branches at
        // the root of a rooted tree are one)
        const size_t anchor = tree.taxa.first();
        for (const std::vector<std::string> &names : trees[t].sides) {
            TaxonSet side;
            if (!indexed(names, side) || !side.subsetOf(tree.taxa))
                return "";
            if (side.has(anchor))
                side = side.complementIn(tree.taxa);
            if (side.count() > 0 && std::find(tree.sides.begin(), tree.sides.end(), side) == tree.sides.end())
                tree.sides.push_back(side);
        }
    }
    std::vector<TaxonSet> whole;
    if (!Joiner(std::move(indexed_trees), taxa.size(), budget).join(whole))
        return "";
    return newick_of(whole, taxa);
}

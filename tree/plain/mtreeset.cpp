/*
 * Keeps a collection of trees with one integer weight per tree, fills it from files or from texts,
 * and turns it into weighted split systems or Robinson-Foulds distances. Split comparison works on
 * leaf ids, so ids have to mean the same taxon in every tree before splits are made; the distance
 * functions see to this by numbering the leaves in the order of the sorted names. For distances,
 * the branches of each tree become hashed keys in parallel, the keys become small shared integers
 * in serial order, and the trees are then compared through those integers. The tree list and
 * `tree_weights` are parallel: entry i of one belongs to entry i of the other.
 */
#include "tree/plain/mtreeset.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "nclextra/nclconfig.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"
#include "tree/plain/splitgraph.h"

namespace {

// Identity of a bipartition without its taxon set (which takes n^2 bits over the branches of
// a ladder-shaped tree of n taxa): over the side holding taxon 0, the sums, each modulo 2^64,
// of two pseudo-random numbers fixed per taxon, and the number of taxa of the tree. Equal
// bipartitions get equal keys; two different ones share a key with a chance of about 2^-128.
struct SplitKey {
    uint64_t first = 0;
    uint64_t second = 0;
    bool operator==(const SplitKey &other) const { return first == other.first && second == other.second; }
    SplitKey &operator+=(const SplitKey &other) {
        first += other.first;
        second += other.second;
        return *this;
    }
    // Unsigned arithmetic wraps, so subtracting the sum of one side from the sum over all taxa
    // gives exactly the sum of the other side, even after overflow.
    SplitKey operator-(const SplitKey &other) const { return {first - other.first, second - other.second}; }
};

struct SplitKeyHash {
    // The key words are sums of well-mixed numbers, so a plain xor spreads them enough. Two keys
    // with the same hash merely share a bucket, because equality compares both words.
    size_t operator()(const SplitKey &key) const { return static_cast<size_t>(key.first ^ (key.second >> 1)); }
};

// Each step can be undone (an addition, an xor with a shifted copy, a product with an odd number),
// so different inputs never give the same output.
uint64_t mix64(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Taxon t uses the inputs 2t+1 and 2t+2, so no input is used twice: taxon 0 takes 1 and 2, taxon 1
// takes 3 and 4. Negative arguments wrap to the top of the 64-bit range, away from the inputs of
// real taxa.
SplitKey taxon_key(int taxon) {
    uint64_t t = static_cast<uint64_t>(taxon);
    return {mix64(2 * t + 1), mix64(2 * t + 2)};
}

// Numbers the distinct splits of many trees through one map keyed by split identity, so that
// two trees are compared by merging sorted id lists.
class SplitNumbering {
public:
    // Ids are dense and start at 0, in order of first appearance, so they can index an array of
    // size() entries. The lookup may insert, so calls must not run in parallel.
    int number(const SplitKey &key) {
        auto found = ids.find(key);
        if (found != ids.end())
            return found->second;
        int id = static_cast<int>(ids.size());
        ids.emplace(key, id);
        return id;
    }
    int size() const { return static_cast<int>(ids.size()); }
    void reserve(size_t count) { ids.reserve(count); }

private:
    std::unordered_map<SplitKey, int, SplitKeyHash> ids;
};

// One tree's splits in conversion order: the shared id, the weight (branch length) and the
// node on the far side of the branch.
struct TreeSplits {
    // Entry k of ids, weights, far_nodes and is_trivial describes the same branch; ids is filled
    // later than the others, from `pending`, in the same order.
    IntVector ids;
    DoubleVector weights;
    // These point into the tree itself and are valid only as long as that tree lives.
    NodeVector far_nodes;
    std::vector<bool> is_trivial;
    // These are owned here without a destructor to free them, so whoever asks for them has to
    // delete them.
    std::vector<Split *> splits; // kept only when incompatibility counts are wanted
    std::vector<SplitKey> pending;
    int trivial = 0;
    // (id, weight reaches the threshold), sorted by id, without repeated splits
    std::vector<std::pair<int, bool>> sorted;
};

// The splits of one tree as the split conversion makes them (one per branch in post-order
// from the root, none for the branches below a node of degree 2), normalised to hold taxon 0,
// with their weights, far nodes and triviality; `pending` keeps their keys until they are
// numbered.
void convert_tree_splits(MTree *tree, TreeSplits &out, bool keep_splits) {
    // Leaf ids must be exactly 0 to ntaxa-1. With any other numbering the total below would not
    // match the leaves, and a complement taken by subtraction would be wrong.
    const int ntaxa = tree->leafNum;
    SplitKey all;
    for (int taxon = 0; taxon < ntaxa; taxon++)
        all += taxon_key(taxon);
    // Added to every key so that the same taxon side in trees of different size gives different
    // keys. The argument is negative (-6 for 5 taxa), so it cannot coincide with the key of a
    // taxon.
    const SplitKey taxa_count = taxon_key(-1 - ntaxa);
    struct Below {
        SplitKey key;
        int count = 0;
        bool has_first_taxon = false;
    };
    // The fold goes from the leaves up: a leaf starts with its own key, the parts below a node are
    // added together, and the last function receives the total for each branch. No set of taxa is
    // built, so the work per branch does not grow with the number of taxa.
    tree->foldSplits<Below>(
        [](Node *leaf) { return Below{taxon_key(leaf->id), 1, leaf->id == 0}; },
        [](Below &total, const Below &part) {
            total.key += part.key;
            total.count += part.count;
            total.has_first_taxon |= part.has_first_taxon;
        },
        [&](Node *n, Node *, Neighbor *via, const Below &mine) {
            // Both orientations of a branch end in the same key. With taxa 0 to 4, a branch with
            // {3,4} below gives all - (k3+k4) = k0+k1+k2, the same as a branch with {0,1,2} below
            // in another tree.
            SplitKey key = mine.has_first_taxon ? mine.key : all - mine.key;
            key += taxa_count;
            // A split is trivial when one side is a single taxon: with 5 taxa, when 1 or 4 of them
            // lie below the branch.
            bool trivial = mine.count == 1 || mine.count == ntaxa - 1;
            out.trivial += trivial;
            out.is_trivial.push_back(trivial);
            out.weights.push_back(via->length);
            out.far_nodes.push_back(n);
            out.pending.push_back(key);
        });
    if (keep_splits) {
        SplitGraph sg;
        Split resp(ntaxa);
        tree->convertSplits(sg, &resp, static_cast<NodeVector *>(nullptr));
        // The loop takes references so that each pointer can be moved out and replaced by null.
        // After that `out.splits` is the one owner, and `sg` holds nothing that it could free.
        for (Split *&sp : sg) {
            if (!sp->containTaxon(0))
                sp->invert();
            out.splits.push_back(sp);
            sp = nullptr;
        }
        sg.clear();
    }
}

// Converts the trees in parallel, then numbers their splits in tree order.
void collect_splits(MTreeSet &trees, SplitNumbering &numbering, std::vector<TreeSplits> &out, bool keep_splits) {
    int ntrees = static_cast<int>(trees.size());
    // Sized before the parallel loop, so each thread writes to its own element and the vector
    // never moves meanwhile.
    out.resize(ntrees);
#pragma omp parallel for schedule(dynamic)
    for (int i = 0; i < ntrees; i++)
        convert_tree_splits(trees[i], out[i], keep_splits);
    // A size hint taken from the first tree, to save rehashing; the map still grows if the trees
    // differ more than that.
    if (ntrees > 0)
        numbering.reserve(numbering.size() + 2 * out[0].pending.size());
    // Serial on purpose: the map is shared, and going through the trees in order makes the ids
    // independent of how the threads were scheduled.
    for (TreeSplits &tree : out) {
        for (const SplitKey &key : tree.pending)
            tree.ids.push_back(numbering.number(key));
        // Clearing alone would keep the memory, and the keys of many trees add up once the ids
        // have replaced them.
        tree.pending.clear();
        tree.pending.shrink_to_fit();
    }
}

void sort_tree_splits(TreeSplits &tree, double weight_threshold) {
    tree.sorted.clear();
    // A split below the threshold stays in the list with a false flag. It still has to match the
    // same split in another tree, where it may be heavy.
    for (size_t k = 0; k < tree.ids.size(); k++)
        tree.sorted.push_back({tree.ids[k], tree.weights[k] >= weight_threshold});
    // The stable order decides which copy of a repeated split survives: the first one converted.
    // Ids 7, 2, 7 with weights 0.1, 0.5, 0.9 and a threshold of 0.2 give (2, true), (7, false).
    std::stable_sort(tree.sorted.begin(), tree.sorted.end(),
                     [](const std::pair<int, bool> &a, const std::pair<int, bool> &b) { return a.first < b.first; });
    // a split met twice in one tree counts once
    tree.sorted.erase(std::unique(tree.sorted.begin(), tree.sorted.end(),
                                  [](const std::pair<int, bool> &a, const std::pair<int, bool> &b) {
                                      return a.first == b.first;
                                  }),
                      tree.sorted.end());
}

// Splits of b reaching the threshold that a lacks, plus those of a that b lacks.
int heavy_splits_not_shared(const TreeSplits &a, const TreeSplits &b) {
    int distance = 0;
    // Both lists must be sorted by id and free of repeats. For a = (1,true) (3,false) (4,true) and
    // b = (1,true) (4,false) (6,true), ids 1 and 4 are shared whatever their flags, 3 is too light
    // to count, and 6 adds one, so the distance is 1.
    size_t i = 0, j = 0;
    while (i < a.sorted.size() || j < b.sorted.size()) {
        // The end tests come before the element accesses and guard them. If this test fails, b
        // still has an element, so the next branch may read b.sorted[j] once a is used up.
        if (j == b.sorted.size() || (i < a.sorted.size() && a.sorted[i].first < b.sorted[j].first)) {
            distance += a.sorted[i++].second;
        } else if (i == a.sorted.size() || b.sorted[j].first < a.sorted[i].first) {
            distance += b.sorted[j++].second;
        } else {
            i++;
            j++;
        }
    }
    return distance;
}

// All-pairs or adjacent distances between sorted split lists.
void fill_rf_distances(const std::vector<TreeSplits> &trees, int mode, double *rfdist) {
    int ntrees = static_cast<int>(trees.size());
    // Mode 1 writes ntrees - 1 values, one for each tree and its successor. Any other mode fills
    // both halves of an ntrees x ntrees matrix by rows and leaves the diagonal as the caller set
    // it.
    if (mode == 1) {
        for (int i = 0; i < ntrees - 1; i++)
            rfdist[i] = heavy_splits_not_shared(trees[i], trees[i + 1]);
        return;
    }
#pragma omp parallel for schedule(dynamic)
    // Each unordered pair is handled by one iteration, which writes both mirrored cells, so
    // threads never write the same cell. Later rows have fewer pairs, hence the dynamic schedule.
    // The cast to size_t keeps the index from overflowing an int with, say, 50000 trees.
    for (int i = 0; i < ntrees; i++)
        for (int j = i + 1; j < ntrees; j++)
            rfdist[static_cast<size_t>(i) * ntrees + j] = rfdist[static_cast<size_t>(j) * ntrees + i] =
                heavy_splits_not_shared(trees[i], trees[j]);
}

int count_incompatible(const std::vector<Split *> &splits, const std::vector<Split *> &others) {
    // Counts the splits of the first list that conflict with at least one of the second, not the
    // conflicting pairs: the inner loop stops at the first conflict. The result depends on the
    // order of the arguments, so the caller adds up both directions.
    int count = 0;
    for (Split *sp : splits)
        for (Split *other : others)
            if (!sp->compatible(*other)) {
                count++;
                break;
            }
    return count;
}



// Ends the run for a tree whose sorted taxon names differ from the first tree's.
[[noreturn]] void different_taxa(const std::vector<std::string> &reference, const std::vector<std::string> &names,
                                 int tree_number, bool second_file) {
    std::vector<std::string> differ;
    // Needs both lists sorted. {A,B,C} against {A,B,D} gives "C, D", and a name found twice in one
    // list and once in the other is reported once.
    std::set_symmetric_difference(reference.begin(), reference.end(), names.begin(), names.end(),
                                  std::back_inserter(differ));
    std::string list;
    for (const std::string &name : differ)
        list += (list.empty() ? "" : ", ") + name;
    if (list.empty())
        list = "repeated names";
    outError("Tree " + convertIntToString(tree_number) + (second_file ? " of the second tree file" : "") +
             " and the first tree have different taxa: " + list + " (-rf2 compares trees on their common taxa)");
    std::abort(); // outError does not return
}

std::vector<std::string> sorted_taxon_names(MTree *tree) {
    std::vector<std::string> names;
    tree->getTaxaName(names);
    std::sort(names.begin(), names.end());
    return names;
}

// Robinson-Foulds distances within and between collections count splits over one taxon set.
// A comparison that mixes rooted and unrooted trees is made between unrooted trees: the
// rooted ones lose their root leaf. Trees on other taxa end the run naming the taxa that
// differ, never with a distance made of mismatched leaves.
void prepare_rf_trees(const std::vector<MTreeSet *> &sets) {
    // Counted over all sets together, so a rooted set compared with an unrooted one is a mixture
    // too, even if each set is uniform.
    int rooted = 0, unrooted = 0;
    for (MTreeSet *set : sets)
        for (MTree *tree : *set)
            (tree->rooted ? rooted : unrooted)++;
    // Unrooting takes a leaf away from the tree, so it has to come before the names are collected
    // and the ids assigned. It changes the caller's trees for good.
    if (rooted > 0 && unrooted > 0) {
        std::cout << NOTE_UNROOTED << std::endl;
        for (MTreeSet *set : sets)
            for (MTree *tree : *set)
                if (tree->rooted)
                    unroot_tree(tree);
    }
    std::vector<std::string> reference;
    for (size_t s = 0; s < sets.size(); s++)
        for (size_t t = 0; t < sets[s]->size(); t++) {
            std::vector<std::string> names = sorted_taxon_names((*sets[s])[t]);
            if (s == 0 && t == 0)
                reference = names;
            else if (names != reference)
                different_taxa(reference, names, static_cast<int>(t) + 1, s > 0);
        }
    // leaf ids follow the sorted names in every tree, so splits of all sets are comparable
    for (MTreeSet *set : sets)
        set->checkConsistency();
}

} // namespace

// =======================================================================================
// Building
// =======================================================================================

MTreeSet::MTreeSet() : equal_taxon_set(false) {}

MTreeSet::MTreeSet(const char *userTreeFile, bool &is_rooted, int burnin, int max_count,
                   const char *tree_weight_file)
    : equal_taxon_set(false) {
    init(userTreeFile, is_rooted, burnin, max_count, tree_weight_file);
}

void MTreeSet::init(const char *userTreeFile, bool &is_rooted, int burnin, int max_count,
                    const char *tree_weight_file) {
    // readTrees gives every tree the weight 1. A weight file then replaces these values, and it is
    // read with the same burnin and max_count so that its entries line up with the trees kept.
    readTrees(userTreeFile, is_rooted, burnin, max_count);
    checkConsistency();
    if (tree_weight_file) {
        readIntVector(tree_weight_file, burnin, max_count, tree_weights);
        if (tree_weights.size() != size())
            outError("Tree file and tree weight file have different number of entries");
    }
}

void MTreeSet::init(StringIntMap &treels, bool &is_rooted, IntVector &weights) {
    // The map leads from a tree text to its index in `weights`. Texts of weight 0 are not even
    // parsed, so positions in this set need not equal those indices.
    for (auto &entry : treels) {
        int weight = weights[entry.second];
        if (weight == 0)
            continue;
        MTree *tree = newTree();
        std::stringstream in(entry.first);
        // A fresh copy for each tree, so that nothing readTree does to the flag reaches the next
        // tree or the caller.
        bool myrooted = is_rooted;
        tree->readTree(in, myrooted);
        tree->assignLeafID();
        push_back(tree);
        tree_weights.push_back(weight);
    }
}

void MTreeSet::init(StrVector &treels, StrVector &taxonNames, bool &is_rooted) {
    int nseq = static_cast<int>(taxonNames.size());
    for (std::string &text : treels) {
        MTree *tree = newTree();
        std::stringstream in(text);
        tree->readTree(in, is_rooted);
        ASSERT(tree->getNumTaxa() == nseq);
        // The leaf id becomes the position of its name in taxonNames. As the number of taxa was
        // checked above, finding every name leaves no leaf without a new id when the names are
        // distinct.
        for (int i = 0; i < nseq; i++) {
            Node *node = tree->findLeafName(taxonNames[i]);
            ASSERT(node);
            ASSERT(node->isLeaf());
            node->id = i;
        }
        push_back(tree);
        tree_weights.push_back(1);
    }
}

namespace {

// A tree read from a text whose leaf names are taxon numbers.
MTree *read_taxon_id_tree(MTreeSet &set, const std::string &text, bool is_rooted) {
    MTree *tree = set.newTree();
    std::stringstream in(text);
    tree->readTree(in, is_rooted);
    NodeVector taxa;
    tree->getTaxa(taxa);
    // The root leaf has no number of its own and gets the last id: with leaves named 0 to 4 plus
    // the root there are 6 taxa, and the root becomes 5.
    for (Node *taxon : taxa)
        taxon->id = taxon->name == ROOT_NAME ? static_cast<int>(taxa.size()) - 1 : convert_int(taxon->name.c_str());
    return tree;
}

} // namespace

void MTreeSet::init(StrVector &treels, bool &is_rooted) {
    int count = 0;
    for (std::string &text : treels) {
        // Empty texts leave no gap in the set, so a tree's position can be lower than that of its
        // text. Repeated texts stay separate trees of weight 1 here, unlike in initDistinct.
        if (text.empty())
            continue;
        push_back(read_taxon_id_tree(*this, text, is_rooted));
        tree_weights.push_back(1);
        count++;
    }
    if (verbose_mode >= VB_MED)
        std::cout << count << " tree(s) converted" << std::endl;
}

void MTreeSet::initDistinct(const StrVector &treels, bool &is_rooted) {
    // The keys are views into the strings of `treels`, which stay unchanged during the call, so no
    // text is copied.
    std::unordered_map<std::string_view, size_t> first_copy;
    for (const std::string &text : treels) {
        if (text.empty())
            continue;
        // size() is the position the tree will take if the text is new, so it must be read before
        // push_back. The texts x, y, x give two trees with weights 2 and 1. Only the text is
        // compared: one topology written in two ways counts as two trees.
        auto found = first_copy.emplace(std::string_view(text), size());
        if (!found.second) {
            tree_weights[found.first->second]++;
            continue;
        }
        push_back(read_taxon_id_tree(*this, text, is_rooted));
        tree_weights.push_back(1);
    }
    if (verbose_mode >= VB_MED)
        std::cout << size() << " distinct tree(s) converted" << std::endl;
}

MTreeSet::~MTreeSet() {
    // The set owns its trees, so no pointer to one of them may be used after this.
    for (auto it = rbegin(); it != rend(); ++it)
        delete *it;
    clear();
}

namespace {

// Reads the trees of a plain or gzip-compressed Newick file one after another (burnin dropped,
// at most max_count read) into trees made by `make` and hands each to `take`, which owns it
// from then on.
template <class Make, class Take>
void read_tree_file(const char *infile, bool &is_rooted, int burnin, int max_count, Make make, Take take,
                    bool announce = true) {
    if (announce)
        std::cout << "Reading tree(s) file " << infile << " ..." << std::endl;
    igzstream in;
    try {
        // Set before open so that a file that cannot be opened throws and ends in the handler
        // below.
        in.exceptions(std::ios::failbit | std::ios::badbit);
        in.open(infile);
        if (burnin > 0) {
            // count ';' up to the burn-in without the exceptions: running out is reported below
            in.exceptions(std::ios::goodbit);
            int count = 0;
            char ch;
            while (count < burnin && (in >> ch))
                if (ch == ';')
                    count++;
            std::cout << count << " beginning tree(s) discarded" << std::endl;
            // Finding the last ';' of the burn-in is not enough: another character that is not
            // blank must follow, or there is no tree left to read. That character belongs to the
            // next tree and is put back.
            if (count < burnin || !(in >> ch))
                outError("Burnin value is too large.");
            in.unget();
        }
        // The tree reader names what is missing at the end of the input itself (a ')', a
        // ';', ...); only a damaged file throws from here on.
        in.exceptions(std::ios::badbit);
        // With a burn-in, the check above has already shown that input follows.
        if (burnin <= 0)
            refuse_empty_tree_file(in, infile);
        for (int count = 0; count < max_count && !in.eof(); count++) {
            MTree *tree = make();
            bool myrooted = is_rooted;
            tree->readTree(in, myrooted);
            take(tree);
            // Blank space after the last tree must not start another readTree, which would
            // complain about a tree that isn't there.
            if (!more_input_follows(in))
                break;
        }
        // Closing may set error bits, so exceptions are switched off and the bad bit is tested by
        // hand; a mere fail bit is not taken as damage.
        in.exceptions(std::ios::goodbit);
        in.close();
        // a cut-off or damaged compressed file shows only when it is closed
        if (in.bad())
            throw std::ios::failure("cannot read " + std::string(infile));
    } catch (std::ios::failure &) {
        outError(file_read_error(infile));
    }
}

} // namespace

void MTreeSet::readTrees(const char *infile, bool &is_rooted, int burnin, int max_count) {
    read_tree_file(
        infile, is_rooted, burnin, max_count, [this] { return newTree(); },
        [this](MTree *tree) {
            push_back(tree);
            tree_weights.push_back(1);
        });
    std::cout << size() << " tree(s) loaded (" << countRooted() << " rooted and " << countUnrooted() << " unrooted)"
              << std::endl;
}

void readIntVector(const char *file_name, int burnin, int max_count, IntVector &vec) {
    std::cout << "Reading integer vector file " << file_name << " ..." << std::endl;
    vec.clear();
    try {
        // plain or gzip-compressed
        igzstream in;
        // A failed open has to throw, but afterwards the loop ends through the fail bit at the end
        // of the input, so from then on only a bad stream may throw.
        in.exceptions(std::ios::failbit | std::ios::badbit);
        in.open(file_name);
        in.exceptions(std::ios::badbit);
        int value;
        int index = 0;
        while (in >> value) {
            // With burnin 2 and max_count 3, the values 5 6 7 8 9 10 give 7 8 9. Reading goes on
            // after the vector is full, to the end of the numbers.
            if (index++ < burnin)
                continue;
            if (static_cast<int>(vec.size()) < max_count)
                vec.push_back(value);
        }
        // The loop leaves the fail bit set, and exceptions() throws at once if a bit it is given
        // is already set. The state must therefore be cleared first.
        in.clear();
        in.exceptions(std::ios::failbit | std::ios::badbit);
        in.close();
    } catch (std::ios::failure &) {
        outError(file_read_error(file_name));
    }
}

// =======================================================================================
// Queries
// =======================================================================================

void MTreeSet::checkConsistency() {
    // Besides setting the flag, this renumbers the leaves of the trees by sorted name, which makes
    // ids comparable between trees. An empty set counts as consistent.
    equal_taxon_set = true;
    if (empty())
        return;
    NodeVector reference;
    front()->getTaxa(reference);
    std::sort(reference.begin(), reference.end(), nodenamecmp);
    for (size_t i = 0; i < reference.size(); i++)
        reference[i]->id = static_cast<int>(i);
    for (auto it = begin() + 1; it != end(); ++it) {
        if (!*it)
            continue;
        NodeVector taxa;
        (*it)->getTaxa(taxa);
        std::sort(taxa.begin(), taxa.end(), nodenamecmp);
        for (size_t i = 0; i < taxa.size(); i++)
            taxa[i]->id = static_cast<int>(i);
        // Must come before the comparison of names, which indexes both lists with one counter. A
        // mismatch returns at once, so the trees after it keep the ids they had.
        if (taxa.size() != reference.size()) {
            equal_taxon_set = false;
            std::cout << "Trees have different number of taxa" << std::endl;
            return;
        }
        for (size_t i = 0; i < taxa.size(); i++)
            if (taxa[i]->name != reference[i]->name) {
                equal_taxon_set = false;
                std::cout << "Trees have different taxa sets" << std::endl;
                return;
            }
    }
}

// The first tree speaks for the whole set; an empty set counts as unrooted.
bool MTreeSet::isRooted() { return !empty() && front()->rooted; }

int MTreeSet::sumTreeWeights() {
    int sum = 0;
    for (int weight : tree_weights)
        sum += weight;
    return sum;
}

int MTreeSet::countRooted() {
    int count = 0;
    for (MTree *tree : *this)
        count += tree->rooted;
    return count;
}

int MTreeSet::countUnrooted() { return static_cast<int>(size()) - countRooted(); }

void MTreeSet::assignLeafID() {
    for (MTree *tree : *this)
        tree->assignLeafID();
}

void MTreeSet::printTrees(std::ostream &out, int brtype) {
    for (MTree *tree : *this) {
        tree->printTree(out, brtype);
        out << std::endl;
    }
}

void MTreeSet::printTrees(const char *outfile, int brtype) {
    write_output_file(outfile, [&](std::ostream &out) { printTrees(out, brtype); });
    std::cout << "Tree(s) were printed to " << outfile << std::endl;
}

int MTreeSet::categorizeDistinctTrees(IntVector &category) {
    if (empty())
        return 0;
    if (size() == 1) {
        category.resize(1, 0);
        return 1;
    }
    category.resize(size(), -1);
    // All trees are rooted at the leaf with this name before printing, since the same topology
    // printed from different roots would give different texts.
    std::string root_name = front()->root->name;
    std::map<std::string, int> text_category;
    for (size_t i = 0; i < size(); i++) {
        MTree *tree = (*this)[i];
        Node *new_root = tree->findNodeName(root_name);
        if (!new_root || !new_root->isLeaf())
            outError("Internal error ", "categorizeDistinctTrees");
        // The new root stays in place after the call.
        tree->root = new_root;
        std::ostringstream text;
        // Printing ids with the taxa sorted makes the text independent of the order of children,
        // so equal texts mean equal trees, provided the leaf ids agree between trees.
        tree->printTree(text, WT_TAXON_ID | WT_SORT_TAXA);
        auto found = text_category.find(text.str());
        // A new text gets the number of texts seen before it. Trees with texts A, B, A, C get the
        // categories 0, 1, 0, 2, and 3 is returned.
        if (found == text_category.end())
            found = text_category.insert({text.str(), static_cast<int>(text_category.size())}).first;
        category[i] = found->second;
    }
    return static_cast<int>(text_category.size());
}

// =======================================================================================
// Split systems
// =======================================================================================

void MTreeSet::convertSplits(std::vector<std::string> &taxname, SplitGraph &sg, SplitIntMap &hash_ss,
                             int weighting_type, double weight_threshold, char *tag, bool sort_taxa) {
    if (verbose_mode >= VB_MED) {
        std::cout << "Using hash_map" << std::endl;
        std::cout << "Converting collection of tree(s) into split system..." << std::endl;
    }
    // Reorders the caller's vector. Without sort_taxa the leaf ids are used as they are, so they
    // must already follow the order of taxname.
    if (sort_taxa)
        std::sort(taxname.begin(), taxname.end());
    // The split ids follow taxname; a taxa block read beside the trees (a NEXUS TAXA block in
    // its own order) is relabelled to match, keeping the other blocks read with it.
    if (!sg.taxa)
        sg.createBlocks();
    if (sg.taxa->GetAllLabels() != taxname) {
        sg.taxa->Reset();
        for (std::string &name : taxname)
            add_taxon_label(sg.taxa, name);
    }
    for (size_t i = 0; i < size(); i++) {
        MTree *tree = (*this)[i];
        int weight = tree_weights[i];
        // A tree of weight 0 is passed over before the checks, so its taxa may differ.
        if (weight == 0)
            continue;
        if (tree->leafNum != static_cast<int>(taxname.size()))
            outError("Tree has different number of taxa!");
        if (sort_taxa) {
            NodeVector taxa;
            tree->getTaxa(taxa);
            // Sorted like taxname, the leaves can be compared position by position, and the
            // position then becomes the id that the splits refer to.
            std::sort(taxa.begin(), taxa.end(), nodenamecmp);
            for (size_t j = 0; j < taxa.size(); j++) {
                if (taxa[j]->name != taxname[j]) {
                    std::cout << "Name 1: " << taxa[j]->name << std::endl;
                    std::cout << "Name 2: " << taxname[j] << std::endl;
                    outError("Tree has different taxa names!");
                }
                taxa[j]->id = static_cast<int>(j);
            }
        }
        SplitGraph tree_sg;
        Split resp(tree->leafNum);
        tree->convertSplits(tree_sg, &resp, static_cast<NodeVector *>(nullptr));
        for (Split *&sp : tree_sg) {
            // Type 1 adds up tree weights and ignores branch lengths; the other types add up
            // lengths multiplied by the tree weight. Types 3 and 4 turn that sum into a mean after
            // the loop.
            double add = weighting_type == 1 ? weight : weight * sp->getWeight();
            auto entry = hash_ss.find(sp);
            Split *found;
            if (entry != hash_ss.end()) {
                found = entry->first;
                found->setWeight(found->getWeight() + add);
                // The map value is the sum of the weights of the trees that have this split, which
                // later serves as its frequency.
                entry->second += weight;
            } else {
                // a new split moves from the tree's system into the collection's
                found = sp;
                // The null left in tree_sg keeps the split from being owned twice.
                sp = nullptr;
                found->setWeight(add);
                sg.push_back(found);
                hash_ss.insertSplit(found, weight);
            }
            // The label collects the 1-based numbers of the trees with this split, for example
            // "@1@3". The characters of `tag` are not read; it only matters that it isn't null.
            if (tag)
                found->label += "@" + convertIntToString(static_cast<int>(i) + 1);
        }
    }
    // Type 4 averages over the trees that have the split, type 3 over all trees of the set. For
    // three trees of weight 1, two of them with the split at lengths 0.2 and 0.4, the sum is 0.6:
    // type 4 gives 0.3, type 3 gives 0.2, and type 1 would have given 2.
    if (weighting_type == 4) {
        for (Split *sp : sg) {
            int count;
            if (!hash_ss.findSplit(sp, count))
                outError("Internal error ", "convertSplits");
            sp->setWeight(sp->getWeight() / count);
        }
    } else if (weighting_type == 3) {
        for (Split *sp : sg)
            sp->setWeight(sp->getWeight() / size());
    }
    int discarded = 0;
    // The index moves on only when a split is kept, because after a removal a different split can
    // stand at position i and has to be tested too.
    for (size_t i = 0; i < sg.size();) {
        if (sg[i]->getWeight() <= weight_threshold) {
            // The map entry is looked up through the split, so it goes before the split is removed
            // from the system.
            hash_ss.eraseSplit(sg[i]);
            sg.removeSplit(i);
            discarded++;
        } else {
            i++;
        }
    }
    if (discarded)
        std::cout << discarded << " split(s) discarded because weight <= " << weight_threshold << std::endl;
}

void MTreeSet::convertSplits(SplitGraph &sg, SplitIntMap &hash_ss, int weighting_type, double weight_threshold) {
    // An empty set has no first tree to take the names from; sg and hash_ss are left as they came.
    if (empty())
        return;
    std::vector<std::string> taxname;
    front()->getTaxaName(taxname);
    convertSplits(taxname, sg, hash_ss, weighting_type, weight_threshold, nullptr, true);
}

void MTreeSet::convertSplits(SplitGraph &sg, double split_threshold, int weighting_type, double weight_threshold) {
    SplitIntMap hash_ss;
    convertSplits(sg, hash_ss, weighting_type, weight_threshold);
    int discarded = 0;
    for (auto it = sg.begin(); it != sg.end();) {
        int count;
        Split *sp = hash_ss.findSplit(*it, count);
        ASSERT(sp != NULL);
        ASSERT(*sp == *(*it));
        // The bound itself is discarded: with 10 trees of weight 1 and a threshold of 0.5, a split
        // found in 5 trees goes and one found in 6 stays.
        if (count <= size() * split_threshold) {
            if (verbose_mode >= VB_DEBUG)
                (*it)->report(std::cout);
            hash_ss.eraseSplit(*it);
            // Removal may invalidate iterators, so the position is saved as an index and the
            // iterator is made again from it.
            size_t index = it - sg.begin();
            sg.removeSplit(index);
            it = sg.begin() + index;
            discarded++;
        } else {
            ++it;
        }
    }
    std::cout << discarded << " split(s) discarded because frequency <= " << split_threshold << std::endl;
}

// =======================================================================================
// Robinson-Foulds distances
// =======================================================================================

void MTreeSet::computeRFDist(double *rfdist, int mode, double weight_threshold) {
    // With fewer than two trees nothing is written to rfdist.
    if (size() < 2)
        return;
    // May unroot the trees of this set and renumbers their leaves, so the call changes the set as
    // well as rfdist.
    prepare_rf_trees({this});
    if (verbose_mode >= VB_MED)
        std::cout << "Using hash_map" << std::endl;
    std::cout << "Computing Robinson-Foulds distance..." << std::endl;
    int ntrees = static_cast<int>(size());
    SplitNumbering numbering;
    std::vector<TreeSplits> trees;
    collect_splits(*this, numbering, trees, false);
#pragma omp parallel for
    for (int i = 0; i < ntrees; i++)
        sort_tree_splits(trees[i], weight_threshold);
    fill_rf_distances(trees, mode, rfdist);
}

int computeRFDistOfTreeFile(const char *infile, bool is_rooted, int burnin, int max_count, int mode,
                            double weight_threshold, std::vector<double> &rfdist) {
    // A second pass reads every tree unrooted once rooted and unrooted trees turn out to mix.
    for (bool unrooted_only : {false, true}) {
        // All state belongs to one pass, so the second pass starts from nothing, with no ids or
        // names left over from the first.
        std::vector<TreeSplits> trees;
        SplitNumbering numbering;
        std::vector<std::string> reference;
        std::vector<MTree *> batch;
        int rooted_count = 0, unrooted_count = 0;
        bool mixed = false;
        // trees are converted in parallel batches, then numbered in file order and dropped
        auto flush = [&] {
            // The vector grows before the threads start, so their references into it stay valid.
            size_t first = trees.size();
            trees.resize(first + batch.size());
#pragma omp parallel for schedule(dynamic)
            for (int b = 0; b < static_cast<int>(batch.size()); b++)
                convert_tree_splits(batch[b], trees[first + b], false);
            for (size_t b = 0; b < batch.size(); b++) {
                TreeSplits &tree = trees[first + b];
                for (const SplitKey &key : tree.pending)
                    tree.ids.push_back(numbering.number(key));
                sort_tree_splits(tree, weight_threshold);
                // Only the sorted list is needed for the distances. Swapping it into an empty
                // object frees the rest, including the node pointers, which would dangle once the
                // tree is deleted below.
                TreeSplits kept;
                kept.sorted.swap(tree.sorted);
                tree = std::move(kept);
                delete batch[b];
            }
            batch.clear();
        };
        bool rooted_flag = is_rooted;
        read_tree_file(
            infile, rooted_flag, burnin, max_count, [] { return new MTree(); },
            [&](MTree *tree) {
                // After a mixture is found the remaining trees are still parsed, but each is
                // deleted at once, as this function owns what the reader hands over.
                if (mixed) {
                    delete tree;
                    return;
                }
                // Done before counting, so that in the second pass no tree is counted as rooted
                // and no mixture can be found again.
                if (unrooted_only && tree->rooted)
                    unroot_tree(tree);
                (tree->rooted ? rooted_count : unrooted_count)++;
                if (rooted_count > 0 && unrooted_count > 0) {
                    mixed = true;
                    delete tree;
                    return;
                }
                NodeVector taxa;
                tree->getTaxa(taxa);
                std::sort(taxa.begin(), taxa.end(), nodenamecmp);
                std::vector<std::string> names;
                for (size_t i = 0; i < taxa.size(); i++) {
                    // The ids follow the sorted names, as checkConsistency would set them, but one
                    // tree at a time, since the whole collection is never held in memory.
                    taxa[i]->id = static_cast<int>(i);
                    names.push_back(taxa[i]->name);
                }
                // Trees already converted plus those waiting, plus one: with 32 converted and 4
                // waiting, this is tree 37. Trees dropped by the burn-in are not counted.
                int number = static_cast<int>(trees.size() + batch.size()) + 1;
                if (number == 1)
                    reference = names;
                else if (names != reference)
                    different_taxa(reference, names, number, false);
                batch.push_back(tree);
                // Bounds the number of whole trees in memory while giving the threads enough work.
                if (batch.size() == 32)
                    flush();
            },
            !unrooted_only);
        // The tree that revealed the mixture is already deleted; those still waiting in the batch
        // were never flushed and are freed here.
        if (mixed) {
            for (MTree *tree : batch)
                delete tree;
            std::cout << NOTE_UNROOTED << std::endl;
            continue;
        }
        // Converts the last batch, which is usually not full and may be empty.
        flush();
        int ntrees = static_cast<int>(trees.size());
        std::cout << ntrees << " tree(s) loaded (" << rooted_count << " rooted and " << unrooted_count
                  << " unrooted)" << std::endl;
        // Mode 1 needs one value fewer than there are trees, the other modes a full square. At
        // least one element is always allocated, and the zeros supply the diagonal that
        // fill_rf_distances leaves alone.
        size_t count = mode == 1 ? std::max(ntrees - 1, 0) : static_cast<size_t>(ntrees) * ntrees;
        rfdist.assign(std::max(count, static_cast<size_t>(1)), 0.0);
        if (ntrees < 2)
            return ntrees;
        if (verbose_mode >= VB_MED)
            std::cout << "Using hash_map" << std::endl;
        std::cout << "Computing Robinson-Foulds distance..." << std::endl;
        fill_rf_distances(trees, mode, rfdist.data());
        return ntrees;
    }
    return 0; // not reached: the second pass reads no rooted tree
}

void MTreeSet::computeRFDist(double *rfdist, MTreeSet *treeset2, bool k_by_k, const char *info_file,
                             const char *tree_file, double *incomp_splits) {
    // Both sets go in together, so they are checked against one reference and end up with the same
    // leaf ids.
    prepare_rf_trees({this, treeset2});
    if (verbose_mode >= VB_MED)
        std::cout << "Using hash_map" << std::endl;
    std::ofstream info_out, tree_out;
    if (info_file)
        open_output_stream(info_out, info_file);
    if (tree_file)
        open_output_stream(tree_out, tree_file);
    int ntrees = static_cast<int>(size());
    int ntrees2 = static_cast<int>(treeset2->size());
    // Tree i is compared with tree i of the second set, which therefore needs at least as many
    // trees; any beyond that are ignored.
    if (k_by_k)
        ASSERT(ntrees2 >= ntrees);
    if (incomp_splits)
        std::fill(incomp_splits, incomp_splits + static_cast<size_t>(ntrees) * (k_by_k ? 1 : ntrees2), 0.0);
    // Conflicts are counted only when all pairs are compared. With k_by_k the output array has one
    // entry per tree, and its entries stay at the zeros filled in above.
    bool keep_splits = incomp_splits && !k_by_k;
    // the trees of both sets were made under the run's settings
    bool normalize = ntrees > 0 && front()->mtree_settings.normalize_tree_dist;

    SplitNumbering numbering;
    std::vector<TreeSplits> trees, trees2;
    // One numbering serves both sets, so a split has the same id in either of them.
    collect_splits(*this, numbering, trees, keep_splits);
    collect_splits(*treeset2, numbering, trees2, keep_splits);

    // marks the splits of the tree of treeset2 being compared
    std::vector<int> in_other(numbering.size(), -1);
    for (int i = 0; i < ntrees; i++) {
        TreeSplits &mine = trees[i];
        int first = k_by_k ? i : 0, last = k_by_k ? i + 1 : ntrees2;
        for (int j = first; j < last; j++) {
            TreeSplits &other = trees2[j];
            // Writing j as a stamp saves clearing the array for each pair: an entry equal to j
            // means that tree j has the split. A stamp left from an earlier i is still true, as it
            // names the same tree.
            for (int id : other.ids)
                in_other[id] = j;
            int common = 0;
            NodeVector marked;
            for (size_t k = 0; k < mine.ids.size(); k++) {
                bool shared = in_other[mine.ids[k]] == j;
                common += shared;
                Node *far = mine.far_nodes[k];
                // Trivial splits are left out of this listing but still count in the distance.
                if (info_file && !mine.is_trivial[k])
                    info_out << (shared ? " " : " -") << far->name;
                if (!shared) {
                    // marked for the tree file only
                    far->name = "-" + far->name;
                    marked.push_back(far);
                }
            }
            // With 9 splits in each tree and 8 in common, d = 9 + 9 - 16 = 2. Branch lengths play
            // no part here.
            double d = static_cast<double>(other.ids.size() + mine.ids.size()) - 2.0 * common;
            if (normalize) {
                int taxa = (*treeset2)[j]->leafNum;
                // Scales by the number of nontrivial splits in both trees. For two unrooted binary
                // trees of 6 taxa, each has 9 splits, 6 of them trivial, so the divisor is 3 + 3
                // and a distance of 2 becomes 1/3. Without nontrivial splits the result is 0
                // instead of a division by zero.
                double nontrivial = static_cast<double>(other.ids.size()) - taxa +
                                    static_cast<double>(mine.ids.size()) - mine.trivial;
                d = nontrivial > 0 ? d / nontrivial : 0.0;
            }
            // One value per tree with k_by_k; otherwise a matrix by rows, with a row for each tree
            // of this set.
            rfdist[k_by_k ? i : i * ntrees2 + j] = d;
            if (info_file)
                info_out << std::endl;
            // Has to happen while the "-" marks are still on the node names.
            if (tree_file) {
                (*this)[i]->printTree(tree_out, WT_BR_LEN);
                tree_out << std::endl;
            }
            // Takes the marks off again before the next comparison; otherwise they would pile up
            // and remain in the caller's trees.
            for (Node *far : marked)
                far->name.erase(0, 1);
            if (keep_splits)
                incomp_splits[i * ntrees2 + j] = count_incompatible(mine.splits, other.splits) +
                                                 count_incompatible(other.splits, mine.splits);
        }
    }
    // Frees the splits that convert_tree_splits handed over; the lists are empty unless
    // keep_splits was set.
    for (TreeSplits &tree : trees)
        for (Split *sp : tree.splits)
            delete sp;
    for (TreeSplits &tree : trees2)
        for (Split *sp : tree.splits)
            delete sp;
    if (info_file) {
        info_out.close();
        std::cout << "Detailed split occurrences printed to " << info_file << std::endl;
    }
    if (tree_file) {
        tree_out.close();
        std::cout << "Detailed split occurrences on tree printed to " << tree_file << std::endl;
    }
}

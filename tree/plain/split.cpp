/*
 * Keeps a set of taxa, one side of a two-way division, as bits in a vector of words: taxon t is
 * bit t % SPLIT_WORD_BITS of word t / SPLIT_WORD_BITS. The spare bits above the last taxon must
 * stay zero, because counting and comparing work on whole words; code that complements a word
 * masks them off with lastWordMask. Operations on two splits need the same number of taxa, so
 * setNTaxa has to come before them. A division can be written from either side, and shouldInvert
 * with invert picks one of the two. The k-means routine at the end stands alone and works on plain
 * arrays.
 */
#include "tree/plain/split.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <numeric>

#include "utils/random.h"
#include "utils/tools.h"

Split::Split() : ntaxa(0), weight(0.0) {}

Split::Split(int ntaxa, double weight) : ntaxa(0), weight(weight) { setNTaxa(ntaxa); }

// The stored side may be the complement of the list given: with 5 taxa, the list 0, 1, 2 is kept
// as 3, 4.
Split::Split(int ntaxa, double weight, const IntVector &taxa) : ntaxa(0), weight(weight) {
    setNTaxa(ntaxa);
    for (int t : taxa)
        addTaxon(t);
    if (shouldInvert())
        invert();
}

Split::Split(const Split &sp) : std::vector<SplitWord>(sp), ntaxa(sp.ntaxa), weight(sp.weight) {}

Split &Split::operator=(const Split &sp) {
    // Assignment does not resize: the target must already have the same number of taxa, which a
    // default-constructed split has only for 0.
    ASSERT(ntaxa == sp.ntaxa);
    std::vector<SplitWord>::operator=(sp);
    weight = sp.weight;
    return *this;
}

Split::~Split() {}

// Drops all taxa held so far, even when n is unchanged. The division rounds up, so with 32-bit
// words 33 taxa take two words.
void Split::setNTaxa(int n) {
    ntaxa = n;
    clear();
    resize((n + SPLIT_WORD_BITS - 1) / SPLIT_WORD_BITS, 0);
}

SplitWord Split::lastWordMask() const {
    int rest = ntaxa % SPLIT_WORD_BITS;
    // A full last word needs its own case, since shifting by the whole word width is undefined.
    // With 3 taxa in the last word the mask is binary 111.
    return rest == 0 ? ~SplitWord(0) : ((SplitWord(1) << rest) - 1);
}

// Bits set in a word, without relying on a processor population-count instruction.
static inline int count_bits(SplitWord w) {
    // Adds up neighbouring fields in place: first pairs of bits, then groups of four, then bytes,
    // whose sum the multiplication collects in the top byte. For binary 1011 the pairs become 01
    // and 10, that is 1 and 2, and the next step gives 3.
    w = w - ((w >> 1) & 0x55555555u);
    w = (w & 0x33333333u) + ((w >> 2) & 0x33333333u);
    return static_cast<int>((((w + (w >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

int Split::countTaxa() const {
    int count = 0;
    for (SplitWord w : *this)
        count += count_bits(w);
    return count;
}

// The lowest taxon held, or -1 for an empty set. The test for a non-zero word is needed because
// __builtin_ctz is undefined for 0.
int Split::firstTaxon() const {
    for (size_t i = 0; i < size(); i++)
        if ((*this)[i])
            return static_cast<int>(i) * SPLIT_WORD_BITS + __builtin_ctz((*this)[i]);
    return -1;
}

bool Split::isEmpty() const {
    for (SplitWord w : *this)
        if (w)
            return false;
    return true;
}

bool Split::containTaxon(int tax_id) const {
    ASSERT(tax_id >= 0 && tax_id < ntaxa);
    return ((*this)[tax_id / SPLIT_WORD_BITS] >> (tax_id % SPLIT_WORD_BITS)) & 1;
}

bool Split::containAny(const IntVector &tax_id) const {
    for (int t : tax_id)
        if (containTaxon(t))
            return true;
    return false;
}

void Split::getTaxaList(IntVector &invec) const {
    invec.clear();
    for (int t = 0; t < ntaxa; t++)
        if (containTaxon(t))
            invec.push_back(t);
}

void Split::getTaxaList(IntVector &invec, IntVector &outvec) const {
    invec.clear();
    outvec.clear();
    for (int t = 0; t < ntaxa; t++)
        (containTaxon(t) ? invec : outvec).push_back(t);
}

// The weight is left out: equal sets with different weights are equal.
bool Split::operator==(const Split &sp) const {
    if (ntaxa != sp.ntaxa)
        return false;
    return static_cast<const std::vector<SplitWord> &>(*this) ==
           static_cast<const std::vector<SplitWord> &>(sp);
}

// Orders by size only, so two different sets of equal size are neither less than each other nor
// equal.
bool Split::operator<(const Split &sp) const { return countTaxa() < sp.countTaxa(); }

bool Split::subsetOf(const Split &sp) const {
    ASSERT(ntaxa == sp.ntaxa);
    for (size_t i = 0; i < size(); i++)
        if ((*this)[i] & ~sp[i])
            return false;
    return true;
}

bool Split::overlap(const Split &sp) const {
    ASSERT(ntaxa == sp.ntaxa);
    for (size_t i = 0; i < size(); i++)
        if ((*this)[i] & sp[i])
            return true;
    return false;
}

// Two divisions fit on one tree when at least one of the four intersections of their sides is
// empty. With 4 taxa, {0,1} and {0,2} fill all four and conflict, while {0,1} and {0} leave "only
// other" empty.
bool Split::compatible(const Split &sp) const {
    ASSERT(sp.size() == size() && sp.ntaxa == ntaxa);
    SplitWord both = 0, only_this = 0, only_other = 0, neither = 0;
    size_t last = size() - 1;
    for (size_t i = 0; i < size(); i++) {
        // Without the mask, the complemented spare bits would count as taxa on neither side and
        // could report a conflict that is not there.
        SplitWord mask = (i == last) ? lastWordMask() : ~SplitWord(0);
        SplitWord a = (*this)[i], b = sp[i];
        both |= a & b;
        only_this |= a & ~b & mask;
        only_other |= ~a & b & mask;
        neither |= ~a & ~b & mask;
        // The four words only gain bits, so once all are non-zero the answer is final.
        if (both && only_this && only_other && neither)
            return false;
    }
    return true;
}

// True when the split still divides the taxa of taxa_set, with at least one on each side. An empty
// taxa_set gives false.
bool Split::preserved(const Split &taxa_set) const {
    ASSERT(taxa_set.size() == size() && taxa_set.ntaxa == ntaxa);
    bool seen_inside = false, seen_outside = false;
    for (size_t i = 0; i < size(); i++) {
        SplitWord t = taxa_set[i];
        if (!t)
            continue;
        SplitWord inside = t & (*this)[i];
        if (inside && inside != t)
            return true;
        // Here the taxa of this word lie all on one side, so a division shows only against an
        // earlier word; the two flags carry that across words.
        if (inside == t) {
            if (seen_outside)
                return true;
            seen_inside = true;
        } else {
            if (seen_inside)
                return true;
            seen_outside = true;
        }
    }
    return false;
}

// Returns the single taxon that the split cuts off from the rest, or -1 if neither side has
// exactly one.
int Split::trivial() const {
    // exactly one taxon held answers it; else exactly one taxon not held answers that one
    int count = countTaxa();
    if (count == 1)
        return firstTaxon();
    if (count == ntaxa - 1) {
        for (size_t i = 0; i < size(); i++) {
            SplitWord missing = ~(*this)[i];
            if (i + 1 == size())
                missing &= lastWordMask();
            if (missing)
                return static_cast<int>(i) * SPLIT_WORD_BITS + __builtin_ctz(missing);
        }
    }
    return -1;
}

// The smaller side is the one to keep; on a tie it is the side holding taxon 0, so a set and its
// complement settle on the same form. With 4 taxa, {2,3} is to be inverted and {0,1} is not.
bool Split::shouldInvert() const {
    int count = countTaxa();
    if (2 * count > ntaxa)
        return true;
    if (2 * count < ntaxa)
        return false;
    return !containTaxon(0);
}

void Split::addTaxon(int tax_id) {
    ASSERT(tax_id >= 0 && tax_id < ntaxa);
    (*this)[tax_id / SPLIT_WORD_BITS] |= SplitWord(1) << (tax_id % SPLIT_WORD_BITS);
}

void Split::removeTaxon(int tax_id) {
    ASSERT(tax_id >= 0 && tax_id < ntaxa);
    (*this)[tax_id / SPLIT_WORD_BITS] &= ~(SplitWord(1) << (tax_id % SPLIT_WORD_BITS));
}

void Split::invert() {
    // This is the vector's empty(), meaning no words at all, not a set without taxa; back() below
    // needs at least one word.
    if (empty())
        return;
    for (SplitWord &w : *this)
        w = ~w;
    // Clears the spare bits that ~ has just set, which countTaxa and operator== would otherwise
    // take into account.
    back() &= lastWordMask();
}

// Union, and below it intersection and difference, all in place; the weight of this split stays as
// it was.
Split &Split::operator+=(const Split &sp) {
    ASSERT(sp.ntaxa == ntaxa);
    for (size_t i = 0; i < size(); i++)
        (*this)[i] |= sp[i];
    return *this;
}

Split &Split::operator*=(const Split &sp) {
    ASSERT(sp.ntaxa == ntaxa);
    for (size_t i = 0; i < size(); i++)
        (*this)[i] &= sp[i];
    return *this;
}

Split &Split::operator-=(const Split &sp) {
    ASSERT(sp.ntaxa == ntaxa);
    for (size_t i = 0; i < size(); i++)
        (*this)[i] &= ~sp[i];
    return *this;
}

// Only adds taxa: those present are kept, and a set already at or above the size is left alone.
void Split::randomize(int size) {
    ASSERT(size < ntaxa);
    int count = countTaxa();
    if (count >= size)
        return;
    // the missing taxa are a uniform draw among the absent ones (a partial shuffle), so that
    // every set of the size that holds the present taxa is equally likely
    IntVector absent;
    for (int t = 0; t < ntaxa; t++)
        if (!containTaxon(t))
            absent.push_back(t);
    for (int drawn = 0; count < size; drawn++, count++) {
        // Drawn taxa are parked in the first `drawn` places and the pick starts behind them, so
        // none is drawn twice.
        const int pick = drawn + random_int(static_cast<int>(absent.size()) - drawn);
        std::swap(absent[drawn], absent[pick]);
        addTaxon(absent[drawn]);
    }
}

// Restricts the split to the taxa in the mask and renumbers them from 0 in ascending order: with
// mask {1,3,4}, taxon 3 becomes 1. The caller owns the new split, which does not take over this
// one's weight.
Split *Split::extractSubSplit(const Split &taxa_mask) const {
    ASSERT(taxa_mask.getNTaxa() == getNTaxa());
    Split *sp = new Split(taxa_mask.countTaxa());
    int id = 0;
    for (int t = 0; t < ntaxa; t++)
        if (taxa_mask.containTaxon(t)) {
            if (containTaxon(t))
                sp->addTaxon(id);
            // Advances for every taxon of the mask, held or not, since id is the position within
            // the mask.
            id++;
        }
    ASSERT(id == sp->getNTaxa());
    return sp;
}

void Split::report(std::ostream &out) const {
    out << weight << "\t";
    for (int t = 0; t < ntaxa; t++)
        if (containTaxon(t))
            out << t << " ";
    out << std::endl;
}

// Puts the heaviest split first.
bool splitweightcmp(const Split *a, const Split *b) { return a->getWeight() > b->getWeight(); }

// Smaller sets come first, then those with the lower first taxon. Sets alike in both, such as
// {0,1} and {0,2}, rank as equivalent.
bool compareSplit(const Split *a, const Split *b) {
    int ca = a->countTaxa(), cb = b->countTaxa();
    if (ca == cb)
        return a->firstTaxon() < b->firstTaxon();
    return ca < cb;
}

// Finds the exact optimum by dynamic programming: in sorted order the best clusters are runs of
// consecutive values. For 1, 2, 10 and k = 2 the cut falls before 10, giving centres 1.5 and 10
// and a returned cost of 0.5. Time grows with k * n * n.
double kMeansOneDim(int n, int k, const double *values, double *centres, int *assignment) {
    ASSERT(n > 0 && k > 0 && k <= n);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return values[a] < values[b]; });
    // Prefix sums over the sorted values give the cost of any run of consecutive values.
    std::vector<double> sum(n + 1, 0.0), sum_sq(n + 1, 0.0);
    for (int i = 0; i < n; i++) {
        double v = values[order[i]];
        sum[i + 1] = sum[i] + v;
        sum_sq[i + 1] = sum_sq[i] + v * v;
    }
    auto run_cost = [&](int from, int to) { // values from..to-1 of the sorted list
        double s = sum[to] - sum[from];
        // The sum of squared distances to the mean, as sum of squares minus s * s / count: for 1
        // and 2 it is 5 - 9 / 2 = 0.5. Rounding can push it slightly below zero, hence the clamp.
        double c = sum_sq[to] - sum_sq[from] - s * s / (to - from);
        return c > 0 ? c : 0.0;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // cost[c][i]: best cost of the first i values in c clusters; start[c][i]: where the
    // last of these clusters begins.
    std::vector<std::vector<double>> cost(k + 1, std::vector<double>(n + 1, inf));
    std::vector<std::vector<int>> start(k + 1, std::vector<int>(n + 1, 0));
    cost[0][0] = 0.0;
    for (int c = 1; c <= k; c++)
        for (int i = c; i <= n; i++)
            for (int j = c - 1; j < i; j++) {
                // With no clusters only zero values can be covered, so for c = 1 every j but 0 is
                // skipped here.
                if (cost[c - 1][j] == inf)
                    continue;
                double value = cost[c - 1][j] + run_cost(j, i);
                if (value < cost[c][i]) {
                    cost[c][i] = value;
                    start[c][i] = j;
                }
            }
    // Walks the stored starts back from the last cluster. As the runs lie in sorted order, centres
    // come out ascending, and order[] maps each label back to the caller's position.
    int end = n;
    for (int c = k; c >= 1; c--) {
        int from = start[c][end];
        centres[c - 1] = (sum[end] - sum[from]) / (end - from);
        for (int i = from; i < end; i++)
            assignment[order[i]] = c - 1;
        end = from;
    }
    return cost[k][n];
}

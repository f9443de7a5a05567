// A bipartition of a fixed set of taxa: the taxa on one side of a branch, with a weight.
#ifndef MORVANE_ZUR_SPLIT_H
#define MORVANE_ZUR_SPLIT_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

typedef std::vector<int> IntVector;
typedef std::vector<double> DoubleVector;

// One bit per taxon: taxon t is bit (t mod 32) of word (t div 32). The split hash depends on
// this layout, so the words stay 32 bits wide.
typedef uint32_t SplitWord;
const int SPLIT_WORD_BITS = 32;

class Split : public std::vector<SplitWord> {
public:
    Split();
    explicit Split(int ntaxa, double weight = 0.0);
    // Holds the listed taxa, normalised: at most half of the taxa, and on an exact half the
    // side that holds taxon 0.
    Split(int ntaxa, double weight, const IntVector &taxa);
    // Copies words, taxon count and weight; the label is not carried.
    Split(const Split &sp);
    // Both splits must be over the same number of taxa; the label stays as it was.
    Split &operator=(const Split &sp);
    ~Split();

    void setNTaxa(int ntaxa);
    int getNTaxa() const { return ntaxa; }
    double getWeight() const { return weight; }
    void setWeight(double w) { weight = w; }

    int countTaxa() const;
    int firstTaxon() const;
    bool isEmpty() const;
    bool containTaxon(int tax_id) const;
    bool containAny(const IntVector &tax_id) const;
    void getTaxaList(IntVector &invec) const;
    void getTaxaList(IntVector &invec, IntVector &outvec) const;

    bool operator==(const Split &sp) const;
    bool operator<(const Split &sp) const;
    bool subsetOf(const Split &sp) const;
    bool overlap(const Split &sp) const;
    bool compatible(const Split &sp) const;
    // True when the taxon set has members on both sides of this split.
    bool preserved(const Split &taxa_set) const;
    // Id of the single taxon on one side, else -1.
    int trivial() const;
    // True when the split is not in normal form (complementing would normalise it).
    bool shouldInvert() const;

    void addTaxon(int tax_id);
    void removeTaxon(int tax_id);
    void invert();
    Split &operator+=(const Split &sp);
    Split &operator*=(const Split &sp);
    Split &operator-=(const Split &sp);

    // Grows the split at random (global stream) to hold `size` taxa: every such set that holds
    // the present taxa is equally likely.
    void randomize(int size);
    // The taxa of this split among those of the mask, renumbered 0.. within the mask.
    // The caller owns the result.
    Split *extractSubSplit(const Split &taxa_mask) const;

    void report(std::ostream &out) const;

    int ntaxa;
    double weight;
    std::string label;

private:
    // Mask of the valid bits of the last word.
    SplitWord lastWordMask() const;
};

// Decreasing weight.
bool splitweightcmp(const Split *a, const Split *b);
// Fewer taxa first; on equal counts the smaller first taxon first.
bool compareSplit(const Split *a, const Split *b);

// Optimal one-dimensional k-means of n values into k clusters (least sum of squared
// distances to the cluster means), by dynamic programming over the sorted values. Writes the
// k cluster means in increasing order to `centres` and each value's cluster to `assignment`.
// Returns the least sum of squares.
double kMeansOneDim(int n, int k, const double *values, double *centres, int *assignment);

#endif

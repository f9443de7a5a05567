// A collection of trees with one integer weight per tree: read from a Newick file or built
// from texts, turned into a weighted split system, compared by Robinson-Foulds distances.
#ifndef MORVANE_TREE_MTREESET_H
#define MORVANE_TREE_MTREESET_H

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tree/plain/mtree.h"

class SplitGraph;

typedef std::map<std::string, int> StringIntMap;

// Reads the integers of a file (burnin dropped, at most max_count kept) into vec.
void readIntVector(const char *file_name, int burnin, int max_count, IntVector &vec);

// Robinson-Foulds distances among the trees of a file, read one at a time so that only their
// numbered splits stay in memory: mode 1 gives the n - 1 distances of adjacent trees, any
// other mode the n x n matrix (diagonal 0). Returns n. Messages and failures are those of
// reading a collection and of its distances.
int computeRFDistOfTreeFile(const char *infile, bool is_rooted, int burnin, int max_count, int mode,
                            double weight_threshold, std::vector<double> &rfdist);

// The collection owns its trees.
class MTreeSet : public std::vector<MTree *> {
public:
    MTreeSet();
    MTreeSet(const char *userTreeFile, bool &is_rooted, int burnin, int max_count,
             const char *tree_weight_file = nullptr);
    void init(const char *userTreeFile, bool &is_rooted, int burnin, int max_count,
              const char *tree_weight_file = nullptr);
    // Texts held as map keys; values index `weights`; only texts of non-zero weight are read.
    void init(StringIntMap &treels, bool &is_rooted, IntVector &weights);
    // Leaf i of taxonNames gets id i.
    void init(StrVector &treels, StrVector &taxonNames, bool &is_rooted);
    // Leaf names are taxon numbers.
    void init(StrVector &treels, bool &is_rooted);
    // As init(treels, is_rooted), but equal texts make one tree whose weight is their number,
    // in the order of their first copies: the splits and their weights come out as from one
    // tree per text, at the cost of reading each distinct tree once.
    void initDistinct(const StrVector &treels, bool &is_rooted);
    virtual ~MTreeSet();

    void readTrees(const char *infile, bool &is_rooted, int burnin, int max_count);
    void checkConsistency();
    bool isRooted();
    int sumTreeWeights();
    int countRooted();
    int countUnrooted();
    void assignLeafID();
    void printTrees(std::ostream &out, int brtype = WT_BR_LEN);
    void printTrees(const char *outfile, int brtype = WT_BR_LEN);
    int categorizeDistinctTrees(IntVector &category);

    // weighting_type: 1 counts, 2 summed lengths, 3 lengths averaged over all trees,
    // 4 lengths averaged over the trees that hold the split.
    void convertSplits(std::vector<std::string> &taxname, SplitGraph &sg, SplitIntMap &hash_ss, int weighting_type,
                       double weight_threshold, char *tag, bool sort_taxa = true);
    void convertSplits(SplitGraph &sg, SplitIntMap &hash_ss, int weighting_type, double weight_threshold);
    // As above, then drops the splits held by at most (number of trees) x split_threshold trees.
    void convertSplits(SplitGraph &sg, double split_threshold, int weighting_type, double weight_threshold);

    // mode 1: adjacent pairs into rfdist[0 .. n-2]; otherwise all pairs into the n x n matrix.
    void computeRFDist(double *rfdist, int mode, double weight_threshold);
    // Distances from each tree of this set to the trees of treeset2 (n x m, or n with k_by_k).
    void computeRFDist(double *rfdist, MTreeSet *treeset2, bool k_by_k, const char *info_file = nullptr,
                       const char *tree_file = nullptr, double *incomp_splits = nullptr);

    // Factory of the trees of the collection.
    virtual MTree *newTree() { return new MTree(); }

    IntVector tree_weights;
    bool equal_taxon_set;
};

#endif

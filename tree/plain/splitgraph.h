// A weighted split system (split network) over one set of taxa, with the NEXUS blocks that
// name its taxa and describe it.
#ifndef MORVANE_ZUR_SPLITGRAPH_H
#define MORVANE_ZUR_SPLITGRAPH_H

#include <ostream>
#include <string>
#include <vector>

#include "utils/checkpoint.h"
#include "tree/plain/split.h"

class NxsTaxaBlock;
class NxsTreesBlock;
class MSplitsBlock;
class MZurBlock;
class MSetsBlock;
class MTreeSet;
class Params;

typedef std::vector<std::vector<double>> DoubleMatrix;

// Appends a label to a taxa block (which grows to hold it); a label that the block already
// holds (compared without case) is a fatal error.
void add_taxon_label(NxsTaxaBlock *taxa, const std::string &name);

// The graph owns every split in its list.
class SplitGraph : public std::vector<Split *>, public CheckpointFactory {
public:
    SplitGraph();
    explicit SplitGraph(Params &params);
    ~SplitGraph() override;

    // Creates the taxa block, the SPLITS, ZUR and SETS block readers and the trees block.
    void createBlocks();
    void freeMem();

    // ----- loading, files and reports
    void init(Params &params);
    void convertFromTreesBlock(int burnin, int max_count, double split_threshold, int split_weight_summary,
                               double weight_threshold, const char *tree_weight_file);
    void AddTaxaFromSets();
    void createStarTree();
    void getTaxaName(std::vector<std::string> &taxname);
    void saveFile(const char *out_file, int file_format, bool omit_trivial = false);
    void saveFileNexus(std::ostream &out, bool omit_trivial = false);
    void saveFileStarDot(std::ostream &out, bool omit_trivial = false);
    void report(std::ostream &out);
    void generateCircular(Params &params);
    void generateTaxaSet(char *filename, int size, int overlap, int times);

    // ----- weights and counts (taxa_set: a taxon set given as a split over the same taxa)
    double calcWeight();
    double calcTrivialWeight();
    double maxWeight();
    int getNTrivialSplits();
    double calcWeight(Split &taxa_set);
    int countSplits(Split &taxa_set);
    int countInternalSplits(Split &taxa_set);
    double computeBoundary(Split &area);

    // ----- structure
    bool containSplit(Split &sp);
    bool compatible(Split *sp);
    bool isWeaklyCompatible();
    void findMaxCompatibleSplits(SplitGraph &maxsg);
    int removeTrivialSplits();
    // Deletes the split at the index; the last split takes its place.
    void removeSplit(size_t index);
    void scaleWeight(double norm, bool make_int = false, int precision = -1);
    void reportConflict(std::ostream &out);
    bool checkCircular(DoubleMatrix &dist) { return true; }
    int findLeafName(const std::string &name);

    // ----- distances
    void calcDistance(DoubleMatrix &dist);
    void calcDistance(DoubleMatrix &dist, std::vector<int> &ordering);
    void calcDistance(char *filename);
    // The split distance matrix as calcDistance(filename) writes it.
    void writeDistance(std::ostream &out);

    // ----- checkpoint: keys lie under whatever struct the caller has opened
    void saveCheckpoint() override;
    void restoreCheckpoint() override;

    // ----- accessors
    int getNTaxa();
    int getNSplits() const { return static_cast<int>(size()); }
    NxsTaxaBlock *getTaxa() { return taxa; }
    MSplitsBlock *getSplitsBlock() { return splitsBlock; }
    MZurBlock *getZurBlock() { return zurBlock; }
    MSetsBlock *getSetsBlock() { return setsBlock; }
    NxsTreesBlock *getTreesBlock() { return treesBlock; }
    double *getAreasBoundary() { return areasBoundary; }
    MTreeSet *getTrees() { return trees; }

    NxsTaxaBlock *taxa;
    MSplitsBlock *splitsBlock;
    MZurBlock *zurBlock;
    MSetsBlock *setsBlock;
    double *areasBoundary;
    NxsTreesBlock *treesBlock;
    MTreeSet *trees;

private:
    void initMembers();
};

#endif

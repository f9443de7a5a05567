// The program's NEXUS "SPLITS" block: a weighted split system (DIMENSIONS, CYCLE, MATRIX) read
// into a split graph, with the circular ordering of its taxa.
#ifndef MORVANE_ZUR_MSPLITSBLOCK_H
#define MORVANE_ZUR_MSPLITSBLOCK_H

#include <ostream>
#include <vector>

#include "nclextra/nclconfig.h"

class SplitGraph;

class MSplitsBlock : public NxsBlock {
public:
    // An empty block bound to the graph that receives the splits.
    explicit MSplitsBlock(SplitGraph *asgraph);
    ~MSplitsBlock() override;

    // The split graph's own report.
    void Report(std::ostream &out) NCL_COULD_BE_CONST override;
    // Zero counts, no error message, no splits in the graph and an empty cycle, so that a
    // second SPLITS block (with or without CYCLE) replaces the first.
    void Reset() override;

    // Reads one MATRIX row ("weight taxon taxon ... ,") and appends its split to the graph.
    void AddSplit(NxsToken &token);

    // NTAX and NSPLITS of the DIMENSIONS command; 0 until read.
    int ntaxa;
    int nsplits;
    // The graph that receives the splits; not owned.
    SplitGraph *sgraph;
    // Circular order of the taxa as 0-based taxon ids, in the order given; empty when none.
    std::vector<int> cycle;

protected:
    void Read(NxsToken &token) override;

private:
    void readDimensions(NxsToken &token);
    void readCycle(NxsToken &token);
    void readMatrix(NxsToken &token);
};

#endif

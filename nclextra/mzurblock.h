// The program's NEXUS "ZUR" block: budget and taxon costs of the diversity analysis, bound to
// a split graph.
#ifndef MORVANE_NCLEXTRA_MZURBLOCK_H
#define MORVANE_NCLEXTRA_MZURBLOCK_H

#include "nclextra/nclconfig.h"

class SplitGraph;

class MZurBlock : public NxsBlock {
public:
    explicit MZurBlock(SplitGraph *asgraph);
    ~MZurBlock() override;

    // The graph the block belongs to; not owned.
    SplitGraph *sgraph;
};

#endif

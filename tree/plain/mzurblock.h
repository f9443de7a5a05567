// The program's NEXUS "ZUR" block: budget and taxon costs of the diversity analysis, bound to
// a split graph. The budget files of the diversity analysis fill the same settings.
#ifndef MORVANE_ZUR_MZURBLOCK_H
#define MORVANE_ZUR_MZURBLOCK_H

#include <ostream>
#include <vector>

#include "nclextra/nclconfig.h"

class SplitGraph;
class Params;

class MZurBlock : public NxsBlock {
public:
    explicit MZurBlock(SplitGraph *asgraph);
    ~MZurBlock() override;

    // "   Skipping unknown command (NAME)..." on standard output.
    void SkippingCommand(NxsString commandName) override;
    // The budget and the cost list.
    void Report(std::ostream &out) NCL_COULD_BE_CONST override;
    // Library bookkeeping only: the budget settings and costs accumulate over blocks and files.
    void Reset() override;

    // Cost of a taxon (or area) when the analysis is budget constrained, else 1.
    double getCost(int tax_id);

    // The budget file (-u) with taxon costs; the rooted input's root taxon has no cost.
    void readBudgetFile(const Params &params);
    // The budget file (-u) with the costs of the areas of the sets block.
    void readBudgetAreaFile(const Params &params);

    // The graph the block belongs to; not owned.
    SplitGraph *sgraph;

    double budget;              // total budget; -1 when not given
    double min_budget;          // smallest budget of a range; -1 when not given
    int subset_size;            // the K parameter; 0 when not given
    bool budget_constrained;    // analyse under the budget constraint
    std::vector<double> costs;  // by taxon (or area) index

protected:
    void Read(NxsToken &token) override;

private:
    void readParameters(NxsToken &token);
    void readTaxCosts(NxsToken &token);
};

#endif

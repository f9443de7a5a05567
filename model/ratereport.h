// The rate-heterogeneity section of the report. It lives with the models, so that a model that
// holds rate categories of its own (the PoMo mixture) writes their section as the report does.
#ifndef MORVANE_MODEL_RATEREPORT_H
#define MORVANE_MODEL_RATEREPORT_H

#include <iosfwd>

class PhyloTree;

// The tree's rate model: its name and details, and the table of categories (relative rate and
// proportion; the proportions counted from the site categories when the rates were not fitted
// as a distribution). A tree mixture is reported by the pipeline, member by member.
void reportRateHeterogeneity(std::ostream &out, PhyloTree &tree);

#endif

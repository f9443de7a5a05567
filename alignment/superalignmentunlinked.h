// The partitioned alignment of an analysis in which every partition keeps its own topology.
// When no taxon occurs in two partitions the partitions share nothing: the alignment keeps the
// concatenated taxon list and one placeholder pattern instead of the taxon map and presence
// patterns. When some taxon is shared it behaves as a SuperAlignment.
#ifndef MORVANE_ALIGNMENT_SUPERALIGNMENTUNLINKED_H
#define MORVANE_ALIGNMENT_SUPERALIGNMENTUNLINKED_H

#include <string>
#include <vector>

#include "alignment/superalignment.h"

class SuperAlignmentUnlinked : public SuperAlignment {
public:
    SuperAlignmentUnlinked() = default;
    // Reads the partitions like SuperAlignment(Params&), without its missing-data and thread
    // lines.
    SuperAlignmentUnlinked(Params &params, DataTypeOfModel type_of_model);
    ~SuperAlignmentUnlinked() override = default;

    void init(std::vector<std::string> *names = nullptr) override;
    using SuperAlignment::buildPattern;
    void buildPattern() override;
    void computeConst(Pattern &pat) override;

    // True when no taxon name occurs in two partitions; decided by init.
    bool unlinked_taxa = true;
};

#endif

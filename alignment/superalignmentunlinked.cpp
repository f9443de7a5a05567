// The partitioned alignment with separate taxon sets.
#include "alignment/superalignmentunlinked.h"

#include <iostream>
#include <unordered_set>

SuperAlignmentUnlinked::SuperAlignmentUnlinked(Params &params, DataTypeOfModel type_of_model) {
    readFromParams(params, type_of_model);
    init();
}

// Fixes the mode that buildPattern and computeConst branch on, so it must run before either of
// them. One set of names spans all partitions: with taxa {A,B} and {B,C}, the second B fails to
// insert and the base class handles everything.
void SuperAlignmentUnlinked::init(std::vector<std::string> *names) {
    unlinked_taxa = true;
    max_state_count = 0;
    std::unordered_set<std::string> seen;
    for (Alignment *aln : partitions)
        for (const std::string &taxon : aln->getSeqNames())
            if (!seen.insert(taxon).second)
                unlinked_taxa = false;
    if (!unlinked_taxa) {
        SuperAlignment::init(names);
        std::cout << "Linked " << getNSeq() << " total sequences" << std::endl;
        return;
    }
    // The names must be in place before buildPattern, which sizes the placeholder by getNSeq().
    for (Alignment *aln : partitions)
        for (const std::string &taxon : aln->getSeqNames())
            seq_names.push_back(taxon);
    std::cout << "Unlinked " << getNSeq() << " total sequences" << std::endl;
    buildPattern();
}

void SuperAlignmentUnlinked::buildPattern() {
    if (!unlinked_taxa) {
        SuperAlignment::buildPattern();
        return;
    }
    seq_type = PML::SEQ_BINARY;
    num_states = 2;
    STATE_UNKNOWN = 2;
    const int nparts = static_cast<int>(partitions.size());
    // Every partition index maps to pattern 0, the single placeholder; three partitions give {0,
    // 0, 0}.
    site_to_pattern.assign(nparts, 0);
    clear();
    pattern_lookup.clear();
    // the placeholder is stored directly: it stands for every partition, not for one column
    push_back(Pattern(getNSeq(), nparts));
    // Needs STATE_UNKNOWN as set above, because the constant state is derived from it.
    computeConst(back());
    countConstSite();
}

void SuperAlignmentUnlinked::computeConst(Pattern &pat) {
    if (!unlinked_taxa) {
        Alignment::computeConst(pat);
        return;
    }
    pat.flags = 0;
    if (partitions.size() == 1) {
        pat.const_state = 1;
        pat.distinct_count = 1;
        pat.flags = PAT_CONST | PAT_INVARIANT;
    } else {
        // Gives 2 + 1 = 3, which is neither a binary state (0, 1) nor the unknown code 2.
        pat.const_state = static_cast<uint8_t>(STATE_UNKNOWN + 1);
        pat.distinct_count = 2;
        if (!partitions.empty())
            pat.flags = PAT_INFORMATIVE;
    }
}

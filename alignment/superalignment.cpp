// The partitioned alignment as the parsimony kernels read it.
#include "alignment/superalignment.h"

#include <algorithm>
#include <map>
#include <string>

SuperAlignment::SuperAlignment(const std::vector<Alignment *> &parts) : partitions(parts) {
    std::map<std::string, int> taxon_of;
    for (size_t part = 0; part < partitions.size(); part++) {
        Alignment *aln = partitions[part];
        for (int row = 0; row < aln->getNSeq(); row++) {
            const std::string &name = aln->getSeqName(row);
            auto it = taxon_of.find(name);
            if (it == taxon_of.end()) {
                it = taxon_of.emplace(name, getNSeq()).first;
                addSeqName(name);
                taxa_index.emplace_back(partitions.size(), -1);
            }
            taxa_index[it->second][part] = row;
        }
        informative_site_count += aln->informative_site_count;
        variant_site_count += aln->variant_site_count;
    }
    if (!partitions.empty())
        seq_type = partitions[0]->seq_type;
    num_states = getMaxNumStates();
    STATE_UNKNOWN = num_states;
}

SuperAlignment::~SuperAlignment() {
    for (Alignment *aln : partitions)
        delete aln;
}

int SuperAlignment::getMaxNumStates() const {
    int most = 0;
    for (Alignment *aln : partitions)
        most = std::max(most, aln->num_states);
    return most;
}

void SuperAlignment::orderPatternByNumChars(int pat_type) {
    ordered_pattern.clear();
    parsimony_site_count = 0;
    const int nseq = getNSeq();
    for (size_t part = 0; part < partitions.size(); part++) {
        Alignment *aln = partitions[part];
        aln->orderPatternByNumChars(pat_type);
        parsimony_site_count += aln->parsimony_site_count;
        for (const Pattern &pat : aln->ordered_pattern) {
            Pattern wide(nseq, pat.frequency);
            for (int taxon = 0; taxon < nseq; taxon++) {
                const int row = taxa_index[taxon][part];
                wide[taxon] = row < 0 ? static_cast<PML::StateType>(aln->STATE_UNKNOWN) : pat[row];
            }
            ordered_pattern.push_back(wide);
        }
    }
}

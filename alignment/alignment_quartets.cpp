// The site counts behind the site concordance factor: how many sites of an alignment group the
// four taxa of a quartet two against two, for each of the three ways of pairing them.
#include "alignment/alignment.h"
#include "alignment/superalignment.h"

void Alignment::computeQuartetSupports(std::vector<int> &quartet, std::vector<int64_t> &support) {
    const int nseq = getNSeq();
    for (int taxon : quartet)
        ASSERT(taxon >= 0 && taxon < nseq);
    for (const Pattern &pattern : *this) {
        if (!pattern.isInformative())
            continue;
        const int a = pattern[quartet[0]], b = pattern[quartet[1]], c = pattern[quartet[2]], d = pattern[quartet[3]];
        // a gap, an ambiguity or an unknown character on any of the four rows says nothing
        if (a >= num_states || b >= num_states || c >= num_states || d >= num_states)
            continue;
        if (a == b && c == d && a != c)
            support[0] += pattern.frequency;
        else if (a == c && b == d && a != b)
            support[1] += pattern.frequency;
        else if (a == d && b == c && a != b)
            support[2] += pattern.frequency;
    }
}

void SuperAlignment::computeQuartetSupports(std::vector<int> &quartet, std::vector<int64_t> &support) {
    const bool per_partition = support.size() > 3;
    for (size_t part = 0; part < partitions.size(); part++) {
        std::vector<int> rows;
        for (int taxon : quartet)
            if (taxa_index[taxon][part] >= 0)
                rows.push_back(taxa_index[taxon][part]);
        if (rows.size() < 4)
            continue; // a taxon of the quartet is absent from the partition
        if (!per_partition) {
            partitions[part]->computeQuartetSupports(rows, support);
            continue;
        }
        ASSERT(support.size() >= 3 * part + 6);
        std::vector<int64_t> own(3, 0);
        partitions[part]->computeQuartetSupports(rows, own);
        for (size_t j = 0; j < 3; j++)
            if (own[j] > 0) {
                // a partition holding all four taxa has taxa on two subtrees of each side
                ASSERT(support[3 * part + 3 + j] >= 0);
                support[3 * part + 3 + j] += own[j];
                support[j] += own[j];
            }
    }
}

// The partitioned alignment's data model: the taxon union, the presence patterns, replacing and
// removing partitions, concatenation and the combined matrix.
#include "alignment/superalignment.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <map>
#include <string>
#include <unordered_map>

#include "utils/tools.h"

// The partitions are owned from here on: the destructor deletes them, so the caller must neither
// free them nor pass the same pointers to a second object. init() reads their names and rows,
// which is why the list is set first.
SuperAlignment::SuperAlignment(const std::vector<Alignment *> &parts) {
    partitions = parts;
    init();
}

SuperAlignment::~SuperAlignment() {
    for (auto it = partitions.rbegin(); it != partitions.rend(); ++it)
        delete *it;
    partitions.clear();
}

// With names given, their order fixes the first taxa and the old rows are reset to -1; otherwise
// names already held stay in front. Partitions {A,B} and {B,C} give the union A, B, C with
// taxa_index rows {0,-1}, {1,0} and {-1,1}. Ends in buildPattern(), so the presence patterns match
// the new index.
void SuperAlignment::init(std::vector<std::string> *names) {
    max_state_count = 0;
    const size_t nparts = partitions.size();
    if (names && !names->empty()) {
        seq_names = *names;
        taxa_index.resize(seq_names.size());
        for (auto &row : taxa_index)
            row.assign(nparts, -1);
    }
    // Lookup from name to union index, so that finding a taxon does not scan seq_names for each
    // row of each partition. emplace keeps the first index if a name occurs twice.
    std::unordered_map<std::string, int> taxon_of;
    for (size_t t = 0; t < seq_names.size(); t++)
        taxon_of.emplace(seq_names[t], static_cast<int>(t));
    for (auto &row : taxa_index)
        row.resize(nparts, -1);
    for (size_t part = 0; part < nparts; part++) {
        Alignment *aln = partitions[part];
        for (int row = 0; row < aln->getNSeq(); row++) {
            const std::string &taxon = aln->getSeqName(row);
            auto it = taxon_of.find(taxon);
            if (it == taxon_of.end()) {
                // The new index is the size of seq_names before the push. The map, seq_names and
                // taxa_index must grow together, because one taxon number is used for all three.
                it = taxon_of.emplace(taxon, static_cast<int>(seq_names.size())).first;
                seq_names.push_back(taxon);
                taxa_index.emplace_back(nparts, -1);
            }
            taxa_index[it->second][part] = row;
        }
    }
    buildPattern();
}

// Needs seq_names and taxa_index to be final, since each presence pattern is a column of
// taxa_index turned into 0 and 1. For partitions {A,B} and {B,C} the two sites are (1,1,0) and
// (0,1,1). Call it again after a change to the partitions or to the index.
void SuperAlignment::buildPattern() {
    seq_type = PML::SEQ_BINARY;
    num_states = 2;
    STATE_UNKNOWN = 2;
    const int nparts = static_cast<int>(partitions.size());
    site_to_pattern.resize(nparts, -1);
    // The patterns and their lookup are emptied together, so the lookup keeps no entry for a
    // pattern that is gone.
    clear();
    pattern_lookup.clear();
    const int nseq = getNSeq();
    {
        QuietVerbosity quiet;
        Pattern presence(nseq, 0);
        for (int part = 0; part < nparts; part++) {
            for (int taxon = 0; taxon < nseq; taxon++)
                presence[taxon] = taxa_index[taxon][part] >= 0 ? 1 : 0;
            addPattern(presence, part, 1);
        }
    }
    countConstSite();
}

// Rows are matched by name, so the replacement may order its taxa differently. Its taxa must all
// be in seq_names already: this method never extends the union. A taxon the new alignment lacks
// gets -1, and taxa_index must already have a column for the partition. The presence patterns are
// not rebuilt here; callers do that with buildPattern().
void SuperAlignment::linkSubAlignment(int part) {
    ASSERT(taxa_index.size() == static_cast<size_t>(getNSeq()));
    Alignment *aln = partitions[part];
    std::unordered_map<std::string, int> row_of;
    // Running backwards leaves the lowest row in the map if a name is repeated. The higher row
    // then stays unchecked and the assertion at the end fails.
    for (int row = aln->getNSeq() - 1; row >= 0; row--)
        row_of[aln->getSeqName(row)] = row;
    std::vector<bool> checked(aln->getNSeq(), false);
    for (size_t taxon = 0; taxon < taxa_index.size(); taxon++) {
        auto it = row_of.find(seq_names[taxon]);
        const int row = it == row_of.end() ? -1 : it->second;
        taxa_index[taxon][part] = row;
        if (row >= 0)
            checked[row] = true;
    }
    for (size_t seq = 0; seq < checked.size(); seq++)
        ASSERT(checked[seq]);
}

// Deletes the listed partitions and renumbers the rest without gaps, so partition ids held
// elsewhere become stale: removing 1 from 0, 1, 2 turns the old 2 into 1. Taxa found only in
// removed partitions leave the union, and the others are reordered by first appearance.
void SuperAlignment::removePartitions(std::set<int> &removed_id) {
    std::vector<Alignment *> new_partitions;
    for (size_t part = 0; part < partitions.size(); part++) {
        if (removed_id.count(static_cast<int>(part)))
            delete partitions[part];
        else
            new_partitions.push_back(partitions[part]);
    }
    // Holds only if each id in removed_id named an existing partition; an id out of range would
    // make the sum too large.
    ASSERT(new_partitions.size() + removed_id.size() == partitions.size());
    partitions = new_partitions;
    seq_names.clear();
    std::set<std::string> seen;
    for (Alignment *aln : partitions)
        for (const std::string &taxon : aln->getSeqNames())
            if (seen.insert(taxon).second)
                seq_names.push_back(taxon);
    // The table gets its full size before linking, because linkSubAlignment writes into an
    // existing column and checks the number of rows.
    taxa_index.assign(seq_names.size(), std::vector<int>(partitions.size(), -1));
    for (size_t part = 0; part < partitions.size(); part++)
        linkSubAlignment(static_cast<int>(part));
    buildPattern();
}

// Works pattern by pattern instead of site by site. The set is walked in ascending order, so the
// sites follow the partition ids whatever order the caller added them in. The lowest id supplies
// the data type, state count and genetic code of the result.
Alignment *SuperAlignment::concatenateAlignments(std::set<int> &ids) {
    ASSERT(!ids.empty());
    for (int id : ids)
        ASSERT(id >= 0 && id < static_cast<int>(partitions.size()));
    Alignment *first = partitions[*ids.begin()];
    for (int id : ids) {
        if (partitions[id]->seq_type != first->seq_type)
            outError("Cannot concatenate sub-alignments of different type");
        if (partitions[id]->num_states != first->num_states)
            outError("Cannot concatenate sub-alignments of different #states");
    }
    // the union's taxa that at least one chosen partition holds, in the union's order
    std::vector<int> taxa;
    for (size_t taxon = 0; taxon < taxa_index.size(); taxon++)
        for (int id : ids)
            if (taxa_index[taxon][id] >= 0) {
                taxa.push_back(static_cast<int>(taxon));
                break;
            }
    size_t total_sites = 0;
    for (int id : ids)
        total_sites += partitions[id]->getNSite();

    Alignment *result = new Alignment;
    for (int taxon : taxa)
        result->seq_names.push_back(seq_names[taxon]);
    result->num_states = first->num_states;
    result->seq_type = first->seq_type;
    result->STATE_UNKNOWN = first->STATE_UNKNOWN;
    result->genetic_code = first->genetic_code;
    // The two codon tables are copied into new arrays because the result outlives this call and
    // may outlive the source partitions.
    if (first->seq_type == PML::SEQ_CODON && first->codon_table && first->codon_to_state && first->genetic_code) {
        result->codon_table = new char[first->num_states];
        std::memcpy(result->codon_table, first->codon_table, first->num_states);
        result->codon_to_state = new char[64];
        std::memcpy(result->codon_to_state, first->codon_to_state, 64);
    }
    // Sized up front because the sites are filled pattern by pattern, not from left to right.
    result->site_to_pattern.assign(total_sites, -1);
    const PML::StateType unknown = static_cast<PML::StateType>(result->STATE_UNKNOWN);
    {
        QuietVerbosity quiet;
        size_t offset = 0;
        Pattern pat(static_cast<int>(taxa.size()), 0);
        for (int id : ids) {
            Alignment *aln = partitions[id];
            const int nsite = aln->getNSite();
            std::vector<std::vector<int>> pattern_to_sites(aln->getNPattern());
            // Inverts site_to_pattern, with sites already shifted to their place in the result.
            // With offset 100 and site_to_pattern {0,1,0}, pattern 0 gets sites 100 and 102 and
            // pattern 1 gets 101.
            for (int site = 0; site < nsite; site++)
                pattern_to_sites[aln->site_to_pattern[site]].push_back(static_cast<int>(offset) + site);
            for (int ptn = 0; ptn < aln->getNPattern(); ptn++) {
                const Pattern &source = aln->at(ptn);
                if (pattern_to_sites[ptn].empty())
                    continue;
                ASSERT(source.frequency == static_cast<int>(pattern_to_sites[ptn].size()));
                for (size_t t = 0; t < taxa.size(); t++) {
                    const int row = taxa_index[taxa[t]][id];
                    pat[t] = row < 0 ? unknown : source[row];
                }
                // The pattern is added once with its whole frequency under its first site. The
                // index is then read back from that site, not assumed to be the newest, and copied
                // to the pattern's other sites.
                result->addPattern(pat, pattern_to_sites[ptn][0], source.frequency);
                const int index = result->site_to_pattern[pattern_to_sites[ptn][0]];
                for (int site : pattern_to_sites[ptn])
                    result->site_to_pattern[site] = index;
            }
            offset += nsite;
        }
    }
    result->countConstSite();
    return result;
}

const char MIXED_TYPES_OUTPUT_MESSAGE[] =
    "Partitions of different data types can only be written in PHYLIP format (or one file per partition with -wsa)";

// Grouping looks at data type and genetic code, not at the state count, so a group with differing
// state counts still ends in the error of the overload above. In the mixed result the taxa keep
// this alignment's order, and each joined alignment belongs to the new object.
Alignment *SuperAlignment::concatenateAlignments() {
    std::vector<std::set<int>> groups = groupPartitionsByDataType();
    if (groups.size() == 1)
        return concatenateAlignments(groups[0]);
    SuperAlignment *result = new SuperAlignment;
    result->seq_names = seq_names;
    result->taxa_index.assign(seq_names.size(), std::vector<int>(groups.size(), -1));
    for (size_t g = 0; g < groups.size(); g++) {
        Alignment *joined = concatenateAlignments(groups[g]);
        result->partitions.push_back(joined);
        for (int row = 0; row < joined->getNSeq(); row++) {
            const int id = result->getSeqID(joined->getSeqName(row));
            ASSERT(id >= 0);
            result->taxa_index[id][g] = row;
        }
    }
    result->buildPattern();
    return result;
}

// Sites are written in their original order through site_to_pattern. Codon sites count as three
// characters both in the header and in the "?" filling, so the rows agree with the announced
// length: 100 codon sites and 50 DNA sites give 350.
void SuperAlignment::printCombinedAlignment(std::ostream &out, bool print_taxid) {
    size_t total = 0;
    for (Alignment *aln : partitions)
        total += static_cast<size_t>(aln->getNSite()) * (aln->seq_type == PML::SEQ_CODON ? 3 : 1);
    out << getNSeq() << " " << total << std::endl;
    int width = getMaxSeqNameLength();
    if (print_taxid || width < 10)
        width = 10;
    for (int taxon = 0; taxon < getNSeq(); taxon++) {
        std::string label = print_taxid ? convertIntToString(taxon) : seq_names[taxon];
        out << std::left << std::setw(width) << label << std::right << " ";
        for (size_t part = 0; part < partitions.size(); part++) {
            Alignment *aln = partitions[part];
            const int row = taxa_index[taxon][part];
            const int nsite = aln->getNSite();
            if (row < 0) {
                out << std::string(static_cast<size_t>(nsite) * (aln->seq_type == PML::SEQ_CODON ? 3 : 1), '?');
                continue;
            }
            std::string chars;
            for (int site = 0; site < nsite; site++)
                chars += aln->convertStateBackStr(aln->at(aln->site_to_pattern[site])[row]);
            out << chars;
        }
        out << std::endl;
    }
}

// Asks the partitions, not the presence patterns, whose constant sites would only tell which taxa
// are present. Fractions are averaged by site count: 100 sites at 0.5 and 300 at 0.1 give (50 +
// 30) / 400 = 0.2. Without sites they stay 0.
void SuperAlignment::countConstSite() {
    const_site_fraction = 0.0;
    invariant_site_fraction = 0.0;
    informative_site_count = 0;
    variant_site_count = 0;
    max_state_count = 0;
    parsimony_site_count = 0;
    double constant = 0.0, invariant = 0.0;
    size_t total = 0;
    for (Alignment *aln : partitions) {
        aln->countConstSite();
        informative_site_count += aln->informative_site_count;
        variant_site_count += aln->variant_site_count;
        max_state_count = std::max(max_state_count, aln->num_states);
        const int nsite = aln->getNSite();
        total += nsite;
        constant += nsite * aln->const_site_fraction;
        invariant += nsite * aln->invariant_site_fraction;
    }
    if (total > 0) {
        const_site_fraction = constant / total;
        invariant_site_fraction = invariant / total;
    }
}

// Counts whole absent rows; gaps inside a partition count as present. With four taxa, 10 sites
// held by all four and 30 sites held by two, 100 of 160 cells are present and the result is 0.375.
double SuperAlignment::computeMissingData() {
    double present = 0.0;
    size_t total_sites = 0;
    for (Alignment *aln : partitions) {
        present += static_cast<double>(aln->getNSeq()) * aln->getNSite();
        total_sites += aln->getNSite();
    }
    const double cells = static_cast<double>(total_sites) * getNSeq();
    return cells > 0 ? 1.0 - present / cells : 0.0;
}

// Partitions with 5, 3 and 7 patterns get offsets 0, 5 and 8, and the total is 15. Methods that
// exchange pattern frequencies for the whole alignment rely on this one layout.
std::vector<size_t> SuperAlignment::patternOffsets(size_t *total) const {
    std::vector<size_t> offsets;
    size_t sum = 0;
    for (Alignment *aln : partitions) {
        offsets.push_back(sum);
        sum += aln->getNPattern();
    }
    if (total)
        *total = sum;
    return offsets;
}

// The alignment's data model: construction, release and the small accessors.
#include "alignment/alignment.h"

#include "utils/params.h"

// Every constructor comes through here, so the global record is read at this one place.
Alignment::Alignment()
    : std::vector<Pattern>(), CharSet(), PML::StateSpace(),
      settings(AlignmentSettings::fromParams(Params::getInstance())) {}

Alignment::~Alignment() {
    clearCodonTables();
    delete[] parsimony_lower_bound;
    parsimony_lower_bound = nullptr;
    // Rows are owned one by one, so two entries must not share an array; null rows are harmless
    // here.
    for (double *row : site_state_freq)
        delete[] row;
    site_state_freq.clear();
    delete[] kept_nt_freq;
    kept_nt_freq = nullptr;
}

void Alignment::clearCodonTables() {
    delete[] codon_table;
    codon_table = nullptr;
    delete[] codon_to_state;
    codon_to_state = nullptr;
    genetic_code = nullptr;
}

int Alignment::getNSite() {
    // Growing maps the added sites to pattern 0 without raising its frequency: 10 sites with an
    // expected count of 12 gain two zeros. A smaller count cuts the map, and a negative one leaves
    // it alone.
    if (expected_site_count >= 0)
        site_to_pattern.resize(expected_site_count, 0);
    return static_cast<int>(site_to_pattern.size());
}

std::string &Alignment::getSeqName(int i) {
    ASSERT(i >= 0 && i < (int)seq_names.size());
    return seq_names[i];
}

int Alignment::getSeqID(const std::string &seq_name) const {
    // Scans the names themselves, so a rename through the reference from getSeqName needs no index
    // update.
    for (size_t i = 0; i < seq_names.size(); i++)
        if (seq_names[i] == seq_name)
            return static_cast<int>(i);
    return -1;
}

int Alignment::getMaxSeqNameLength() const {
    size_t len = 0;
    for (const std::string &name : seq_names)
        if (name.length() > len)
            len = name.length();
    return static_cast<int>(len);
}

void Alignment::addSeqName(const std::string &seq_name) {
    if (!seq_name.empty())
        seq_names.push_back(seq_name);
}

bool Alignment::isGapOnlySeq(int seq_id) {
    ASSERT(seq_id >= 0);
    ASSERT(seq_id < getNSeq());
    const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
    // An ambiguity code counts as content; with no patterns at all the answer is true.
    for (const Pattern &pat : *this)
        if (pat[seq_id] != unknown)
            return false;
    return true;
}

// Copies the map as it stands; only getNSite applies a pending expected site count.
void Alignment::getSitePatternIndex(std::vector<int> &pattern_index) { pattern_index = site_to_pattern; }

void Alignment::getPatternFreq(std::vector<int> &freq) {
    freq.resize(getNPattern());
    // Virtual call: overriding the pointer form also changes this one.
    getPatternFreq(freq.data());
}

// The caller provides room for getNPattern() entries.
void Alignment::getPatternFreq(int *freq) {
    for (size_t i = 0; i < size(); i++)
        freq[i] = (*this)[i].frequency;
}

// Arrangements and supplements of the site patterns: the parsimony order with its per-block
// lower bounds, the unobservable patterns of ascertainment-bias correction, added constant
// sites, and one pattern per site.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/ascertainment.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/sorting.h"

namespace {

// The parsimony kernels keep one 32-bit word per pattern: a kernel vector holds 4, 8 or 16
// patterns of the parsimony order.
int parsimony_block() { return static_cast<int>(kernel_config().alignment / sizeof(uint32_t)); }

} // namespace

// Builds ordered_pattern, the copy of the patterns that the parsimony kernels read, and
// parsimony_lower_bound, one entry per 32 sites. Patterns keep their frequency, so a pattern of
// frequency 3 is stored once but covers three consecutive sites in the bound. With pat_type 4 only
// informative patterns enter; otherwise all variable ones do.
void Alignment::orderPatternByNumChars(int pat_type) {
    const int nptn = getNPattern();
    const int limit = (pat_type == 4) ? informative_site_count : variant_site_count;
    parsimony_site_count = limit;
    // Rounds up to whole words and adds one more, which stays zero: 70 sites need 3 words and get
    // 4. The extra word also keeps the array non-empty when limit is 0.
    const int num_words = (limit + 31) / 32 + 1;
    delete[] parsimony_lower_bound;
    parsimony_lower_bound = new unsigned int[num_words]();

    // Variable patterns first, those with more distinct states before those with fewer.
    std::vector<int> key(nptn), order(nptn);
    for (int p = 0; p < nptn; p++) {
        // Ascending keys give the order: a variable pattern with 4 states gets -4, one with 2
        // states -2, an invariant one with a single state 1023. The offset keeps invariant
        // patterns last as long as distinct_count stays below 1024.
        key[p] = ((*this)[p].isInvariant() ? 1024 : 0) - (*this)[p].distinct_count;
        order[p] = p;
    }
    if (nptn > 0)
        quicksort(key.data(), 0, nptn - 1, order.data());

    ordered_pattern.clear();
    int site = 0;
    for (int i = 0; i < nptn; i++) {
        const Pattern &pat = (*this)[order[i]];
        // The sort put all invariant patterns at the end, so nothing after the first one is
        // needed.
        if (pat.isInvariant())
            break;
        // Uninformative variable patterns may sort between informative ones: skip them,
        // so that the order covers exactly the informative sites.
        if (pat_type == 4 && !pat.isInformative())
            continue;
        ordered_pattern.push_back(pat);
        for (int f = 0; f < pat.frequency; f++, site++) {
            ASSERT(site / 32 < num_words);
            // A column with d distinct states needs at least d - 1 changes on any tree, and each
            // of its sites adds that amount to the word it falls in.
            parsimony_lower_bound[site / 32] += pat.distinct_count - 1;
        }
    }
    // Fills the last kernel vector with all-unknown columns. They are added after the bounds are
    // summed, so they contribute nothing to them.
    const int block = parsimony_block();
    Pattern padding(getNSeq(), 0);
    for (PML::StateType &entry : padding)
        entry = static_cast<PML::StateType>(STATE_UNKNOWN);
    while (ordered_pattern.size() % block != 0)
        ordered_pattern.push_back(padding);

    const int used_words = (limit + 31) / 32;
    // Turns per-word sums into suffix sums, from the back: 40, 35, 5 becomes 80, 40, 5. Entry k
    // then bounds the changes still to come from site 32k to the end.
    for (int k = used_words - 2; k >= 0; k--)
        parsimony_lower_bound[k] += parsimony_lower_bound[k + 1];
    if (verbose_mode > 2) {
        for (int k = 0; k < used_words; k++)
            std::cout << parsimony_lower_bound[k] << " ";
        std::cout << std::endl;
    }
}

// Appends to unobserved_ptns the columns that the given ascertainment type treats as unobservable;
// existing entries are kept, and other types append nothing.
void Alignment::getUnobservedConstPatterns(int asc_type, std::vector<Pattern> &unobserved_ptns) {
    const int nseq = getNSeq();
    const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
    switch (asc_type) {
    case ASC_VARIANT:
        for (int s = 0; s < num_states; s++) {
            Pattern pat(nseq, 0);
            for (PML::StateType &entry : pat)
                entry = static_cast<PML::StateType>(s);
            // A constant column already present in the alignment was observed, so it is left out.
            if (pattern_lookup.find(pat) == pattern_lookup.end())
                unobserved_ptns.push_back(pat);
        }
        break;
    case ASC_VARIANT_MISSING: {
        const int block = kernel_config().pattern_padding;
        const int nptn = getNPattern();
        // Rounds the pattern count up to a multiple of the kernel padding, so each state gets a
        // block of equal length: 10 patterns with padding 4 give 12 columns per state.
        const int padded = (nptn + block - 1) / block * block;
        for (int s = 0; s < num_states; s++)
            for (int n = 0; n < padded; n++) {
                Pattern pat(nseq, 0);
                for (int j = 0; j < nseq; j++) {
                    // Copies the missing-data layout of column n with state s in every definite
                    // place. Gaps and ambiguity codes become unknown, and columns beyond nptn are
                    // unknown throughout.
                    const bool present = n < nptn && (*this)[n][j] < static_cast<PML::StateType>(num_states);
                    pat[j] = present ? static_cast<PML::StateType>(s) : unknown;
                }
                unobserved_ptns.push_back(pat);
            }
        break;
    }
    case ASC_INFORMATIVE:
        for (int base = 0; base < num_states; base++) {
            std::vector<PML::StateType> others;
            for (int s = 0; s < num_states; s++)
                if (s != base)
                    others.push_back(static_cast<PML::StateType>(s));
            std::vector<std::vector<PML::StateType>> subsets;
            generateSubsets(others, subsets);
            for (std::vector<PML::StateType> &singletons : subsets) {
                const int k = static_cast<int>(singletons.size());
                // With N - 1 singletons every state occurs once: such a column is listed
                // only under its smallest state, so that it appears exactly once.
                const bool listed =
                    k < nseq - 1 || (k == nseq - 1 && (singletons.empty() || static_cast<int>(singletons[0]) > base));
                if (!listed)
                    continue;
                std::vector<int> positions;
                generateUninfPatterns(static_cast<PML::StateType>(base), singletons, positions, unobserved_ptns);
            }
        }
        break;
    default:
        break;
    }
}

// Closed-form count matching the ASC_INFORMATIVE enumeration. For 4 states and 4 sequences the
// loop adds 4 + 48 + 144 = 196 and the all-distinct columns add 24, giving 220 of the 256 possible
// columns; the other 36 have two states twice each.
double Alignment::countUninformativePatterns(int num_states, int nseq) {
    // One repeated state (n - k entries, n - k >= 2) and k distinct other states placed in
    // order: S * C(S - 1, k) * n! / (n - k)!; plus the columns of n distinct states: S! / (S - n)!.
    const double S = num_states, n = nseq;
    double total = 0.0;
    double choose = 1.0, place = 1.0; // C(S - 1, k) and n! / (n - k)!
    for (int k = 0; k <= nseq - 2 && k <= num_states - 1; k++) {
        total += S * choose * place;
        // Both factors step from k to k + 1 here, so they must be updated after the term is added.
        choose *= (S - 1 - k) / (k + 1);
        place *= n - k;
    }
    double distinct = nseq <= num_states ? 1.0 : 0.0;
    for (int k = 0; k < nseq && distinct > 0.0; k++)
        distinct *= S - k;
    return total + distinct;
}

// Recursively places singleton[k] at sequence seq_pos[k] and fills the rest with repeat. Callers
// start with an empty seq_pos, which is empty again on return. Two singletons among 4 sequences
// yield 4 * 3 = 12 columns, all different because the singleton states are distinct.
void Alignment::generateUninfPatterns(PML::StateType repeat, std::vector<PML::StateType> &singleton,
                                      std::vector<int> &seq_pos, std::vector<Pattern> &unobserved_ptns) {
    const int nseq = getNSeq();
    if (seq_pos.size() == singleton.size()) {
        Pattern pat(nseq, 0);
        for (PML::StateType &entry : pat)
            entry = repeat;
        for (size_t k = 0; k < seq_pos.size(); k++)
            pat[seq_pos[k]] = singleton[k];
        unobserved_ptns.push_back(pat);
        return;
    }
    for (int pos = 0; pos < nseq; pos++) {
        bool used = false;
        for (int p : seq_pos)
            if (p == pos)
                used = true;
        if (used)
            continue;
        seq_pos.push_back(pos);
        generateUninfPatterns(repeat, singleton, seq_pos, unobserved_ptns);
        seq_pos.pop_back();
    }
}

// Appends constant sites after the existing ones, with one count per state in state order. Counts
// 10,0,0,5 on 100 sites make sites 100 to 109 constant for state 0 and 110 to 114 for state 3.
void Alignment::addConstPatterns(const char *freq_const_patterns) {
    std::vector<int> counts;
    try {
        convert_int_vec(freq_const_patterns, counts);
    } catch (const std::string &message) {
        outError(message);
    }
    if (static_cast<int>(counts.size()) != num_states)
        outError("Const pattern frequency vector has different number of states: ", freq_const_patterns);
    int total = 0;
    for (int count : counts) {
        if (count < 0)
            outError("Const pattern frequency must be non-negative");
        total += count;
    }
    int site = getNSite();
    // The new slots must exist before the loop hands their site indices to addPatternLazy; -1
    // marks them as not yet assigned.
    site_to_pattern.resize(site + total, -1);
    const size_t old_size = size();
    Pattern pat(getNSeq(), 0);
    for (int s = 0; s < num_states; s++) {
        for (PML::StateType &entry : pat)
            entry = static_cast<PML::StateType>(s);
        for (int c = 0; c < counts[s]; c++) {
            bool gaps_only = false;
            addPatternLazy(pat, site++, 1, gaps_only);
        }
    }
    // Runs once after all additions, starting from the first pattern index that did not exist
    // before; the constant-site count is then refreshed.
    updatePatterns(old_size);
    countConstSite();
}

// Expands the alignment to one pattern of frequency 1 per site, in site order: a mapping of 0, 1,
// 0 becomes three patterns mapped 0, 1, 2.
void Alignment::ungroupSitePattern() {
    // A full copy is needed because the pattern list is cleared and refilled while the old
    // patterns are still being read.
    const std::vector<Pattern> stored_pattern = *this;
    const int nsite = getNSite();
    clear();
    for (int site = 0; site < nsite; site++) {
        push_back(stored_pattern[site_to_pattern[site]]);
        back().frequency = 1;
        // Overwritten only after the old index was used to fetch this site's pattern.
        site_to_pattern[site] = site;
    }
    // The lookup describes the grouped patterns, whose indices no longer apply.
    pattern_lookup.clear();
}

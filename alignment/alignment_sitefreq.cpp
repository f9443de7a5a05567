// Site lists, site-specific state frequencies read from a file, and the regrouping of
// patterns so that sites of different frequency rows never share a pattern.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

#include "alignment/alignment.h"
#include "utils/gzstream.h"

namespace {

[[noreturn]] void integer_expected(const char *rest) {
    throw std::string("Expecting integer, but found \"") + rest + "\" instead";
}

const char *skip_blanks(const char *p) {
    while (*p == ' ')
        p++;
    return p;
}

// Reads the integer at str; end is left at str when there is none. A value that does not fit
// in an int would wrap into another, valid looking site or step, so it is refused with the
// digits as written.
int read_site_number(const char *str, char *&end, const char *what) {
    errno = 0;
    const long long value = std::strtoll(str, &end, 10);
    if (end != str && (errno == ERANGE || value > std::numeric_limits<int>::max() ||
                       value < std::numeric_limits<int>::min()))
        throw std::string(what) + " " + std::string(str, static_cast<const char *>(end)) + " is out of range";
    return static_cast<int>(value);
}

// Reads one item; to_end tells the dot form apart from a written upper bound of a - 1.
void read_range(const char *str, int &lower, int &upper, int &step_size, const char *&end_pos, bool &to_end) {
    char *end = nullptr;
    const int a = read_site_number(str, end, "Site ID");
    if (end == str)
        integer_expected(str);
    lower = upper = a;
    step_size = 1;
    to_end = false;
    const char *p = skip_blanks(end);
    if (*p == '-') {
        p = skip_blanks(p + 1);
        const int b = read_site_number(p, end, "Site ID");
        if (end == p) {
            if (*p != '.')
                integer_expected(p);
            upper = lower - 1;
            to_end = true;
            p++;
        } else {
            upper = b;
            p = end;
        }
        p = skip_blanks(p);
    }
    if (*p == '\\') {
        const int s = read_site_number(p + 1, end, "Step size");
        if (end == p + 1)
            integer_expected(p + 1);
        step_size = s;
        p = end;
    }
    end_pos = p;
}

} // namespace

void convert_range(const char *str, int &lower, int &upper, int &step_size, const char *&end_pos) {
    bool to_end = false;
    read_range(str, lower, upper, step_size, end_pos, to_end);
}

void extractSiteID(Alignment *aln, const char *spec, std::vector<int> &site_id, bool seq_codon, int max_id,
                   bool ignore_upper_bound) {
    int limit = aln->getNSite();
    if (max_id > limit)
        limit = max_id;
    const bool codon = seq_codon || aln->seq_type == PML::SEQ_CODON;
    long long nchars = 0;
    try {
        const char *str = spec;
        while (*str) {
            int first, last, step;
            bool to_end;
            read_range(str, first, last, step, str, to_end);
            // in 64 bits, so that no bound written near the ends of the int range wraps
            long long lower = first, upper = last;
            // The limit counts sites; on codon data each site spans three nucleotide positions.
            if (to_end)
                upper = aln->seq_type == PML::SEQ_CODON ? 3LL * limit : limit;
            if (step > 0)
                nchars += (upper - lower + 1) / step;
            lower--;
            upper--;
            // Judged on the positions as written: the division below truncates towards zero,
            // which would turn position 0 into codon 0 and hide a reversed range within a codon.
            const bool negative = lower < 0;
            const bool reversed = lower > upper;
            if (codon) {
                lower /= 3;
                upper /= 3;
            }
            if (upper >= limit && !ignore_upper_bound)
                throw std::string("Too large site ID");
            if (negative)
                throw std::string("Negative site ID");
            if (reversed)
                throw std::string("Wrong range");
            if (step <= 0)
                throw std::string("Wrong step size");
            for (long long i = lower; i <= upper; i += step)
                site_id.push_back(static_cast<int>(i));
            if (*str == ',' || *str == ' ')
                str++;
        }
        if (codon && nchars % 3 != 0)
            throw std::string("Range ") + spec + " length is not multiple of 3 (necessary for codon data)";
    } catch (std::string &message) {
        outError(message);
    }
}

void Alignment::regroupSitePattern(int groups, std::vector<int> &group_of_site) {
    const std::vector<Pattern> stored_pattern(begin(), end());
    const std::vector<int> stored_site_pattern = site_to_pattern;
    clear();
    site_to_pattern.assign(stored_site_pattern.size(), -1);
    size_t placed = 0;
    for (int g = 0; g < groups; g++) {
        // A fresh lookup per group: columns never merge across groups.
        pattern_lookup.clear();
        for (size_t site = 0; site < stored_site_pattern.size(); site++) {
            if (group_of_site[site] != g)
                continue;
            Pattern column = stored_pattern[stored_site_pattern[site]];
            addPattern(column, static_cast<int>(site), 1);
            placed++;
        }
    }
    int total_frequency = 0;
    for (const Pattern &pat : *this)
        total_frequency += pat.frequency;
    {
        const size_t count = placed;
        ASSERT(count == stored_site_pattern.size());
    }
    {
        const int count = total_frequency;
        ASSERT(count == getNSite());
    }
    pattern_lookup.clear();
}

double *Alignment::copySiteFreqRow(const double *row) const {
    if (!row)
        return nullptr;
    double *copy = new double[num_states];
    std::memcpy(copy, row, sizeof(double) * num_states);
    return copy;
}

bool Alignment::readSiteStateFreq(const char *site_freq_file) {
    std::cout << std::endl << "Reading site-specific state frequency file " << site_freq_file << " ..." << std::endl;
    const int nsite = getNSite();
    site_freq_index.resize(nsite, -1);
    std::vector<int> first_site(getNPattern(), -1);
    for (int site = nsite - 1; site >= 0; site--)
        first_site[site_to_pattern[site]] = site;

    igzstream in;
    in.open(site_freq_file);
    if (!in.is_open())
        outError(file_read_error(site_freq_file));
    int specified_sites = 0;
    bool regroup = false;
    std::string site_spec;
    while (in >> site_spec) {
        std::vector<int> site_ids;
        extractSiteID(this, site_spec.c_str(), site_ids);
        specified_sites += static_cast<int>(site_ids.size());
        if (site_ids.empty())
            outError("No site ID specified");
        for (int site : site_ids) {
            if (site_freq_index[site] != -1)
                outError("Duplicated site ID");
            site_freq_index[site] = static_cast<int>(site_state_freq.size());
        }
        double *freq = new double[num_states];
        double sum = 0.0;
        for (int k = 0; k < num_states; k++) {
            freq[k] = 0.0;
            in >> freq[k];
            if (!(freq[k] > 0.0 && freq[k] < 1.0)) {
                delete[] freq;
                outError("Frequencies must be strictly positive and smaller than 1");
            }
            sum += freq[k];
        }
        if (std::fabs(sum - 1.0) > 1e-3)
            outWarning("Frequencies of site " + site_spec + " do not sum up to 1 and will be normalized");
        if (std::fabs(sum - 1.0) > 1e-4)
            for (int k = 0; k < num_states; k++)
                freq[k] /= sum;
        convfreq(freq);

        bool discarded = false;
        if (site_ids.size() == 1) {
            const int site = site_ids[0];
            const int first = first_site[site_to_pattern[site]];
            if (first < site && site_freq_index[first] >= 0) {
                const int row = site_freq_index[first];
                bool equal = site_state_freq[row] != nullptr;
                for (int k = 0; equal && k < num_states; k++)
                    equal = site_state_freq[row][k] == freq[k];
                if (equal) {
                    site_freq_index[site] = row;
                    delete[] freq;
                    discarded = true;
                } else {
                    regroup = true;
                }
            }
        }
        if (!discarded)
            site_state_freq.push_back(freq);
        if (in.eof())
            break;
    }
    if (specified_sites < nsite) {
        std::cout << nsite - specified_sites << " unspecified sites will get default frequencies" << std::endl;
        const int row = static_cast<int>(site_state_freq.size());
        site_state_freq.push_back(nullptr);
        for (int &index : site_freq_index)
            if (index == -1)
                index = row;
        regroup = true;
    }
    // The comparison above only sees single-site entries that follow the pattern's first site;
    // a range naming a later site, or the first site named after a later one, can still leave
    // one pattern with rows of different values, which one model per pattern cannot honour.
    for (int site = 0; site < nsite && !regroup; site++) {
        const double *row = site_state_freq[site_freq_index[site]];
        const double *first_row = site_state_freq[site_freq_index[first_site[site_to_pattern[site]]]];
        if (row == first_row)
            continue;
        if (!row || !first_row) {
            regroup = true;
            break;
        }
        for (int k = 0; k < num_states; k++)
            if (row[k] != first_row[k]) {
                regroup = true;
                break;
            }
    }
    // a cut-off or damaged compressed file shows when it is closed
    in.close();
    if (in.bad())
        outError(file_read_error(site_freq_file));
    if (regroup) {
        std::cout << "Regrouping alignment sites..." << std::endl;
        regroupSitePattern(static_cast<int>(site_state_freq.size()), site_freq_index);
    }
    std::cout << site_state_freq.size() << " distinct per-site state frequency vectors detected" << std::endl;
    return regroup;
}

// Allele-counts files (polymorphism-aware data) and the PoMo state space: every population's
// counts at a site become one state, sampled at random or registered as a count combination.
#include <cmath>
#include <iostream>
#include <sstream>

#include "alignment/alignment.h"
#include "utils/gzstream.h"
#include "utils/params.h"
#include "utils/random.h"

namespace {

// The largest value that fits the 14 bits pack_counts leaves for each count; convertPomoState also
// uses it as the mask to read a count back, so the limit and the shifts must change together.
const uint32_t MAX_POMO_COUNT = 16383;
const std::string DASHES(70, '-');

// The pair index of two bases b1 < b2: AC 0, AG 1, AT 2, CG 3, CT 4, GT 5.
int pair_index(int b1, int b2) { return b1 == 0 ? b2 - 1 : b1 + b2; }

// The PoMo state with k copies of b1 and N - k copies of b2 (b1 < b2).
int pomo_state(int b1, int b2, int k, int N) {
    // Zero copies of b1 means the population is fixed for b2, and N copies mean it is fixed for
    // b1; fixed states use the base codes 0 to 3.
    if (k <= 0)
        return b2;
    if (k >= N)
        return b1;
    // Polymorphic states follow the four fixed ones in blocks of N - 1 per base pair. With N = 9,
    // C and T (pair 4) and k = 3 give 4 + 4 * 8 + 2 = 38.
    return 4 + pair_index(b1, b2) * (N - 1) + (k - 1);
}

// Layout from the low end: 2 bits b1, 14 bits c1, 2 bits b2, 14 bits c2. Callers must check both
// counts against MAX_POMO_COUNT first, since a larger c1 would spill into the bits of b2. Three A
// and two G pack to 12 + 131072 + 524288 = 655372.
uint32_t pack_counts(int b1, uint32_t c1, int b2, uint32_t c2) {
    return static_cast<uint32_t>(b1) | (c1 << 2) | (static_cast<uint32_t>(b2) << 16) | (c2 << 18);
}

// The virtual population size and sampling method of the model string.
void pomo_settings(const std::string &model, int &N, int &method) {
    N = 9;
    const size_t pos = model.find("+N");
    if (pos != std::string::npos) {
        // The size ends at the next plus sign or at the end of the string, so "+N7+WH" yields "7".
        const size_t end = model.find('+', pos + 2);
        const std::string text = model.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
        N = convert_int(text.c_str());
        if (N != 2 && N != 10 && !(N >= 3 && N <= 19 && N % 2 == 1))
            outError("Custom virtual population size of PoMo not 2, 10 or any other odd number between 3 and 19.");
    }
    // Method 0 stays in force when the model names none. Methods 0 and 1 both make the reader
    // register count combinations; only method 2 makes it draw states while reading.
    int methods = 0;
    method = 0;
    const struct {
        const char *piece;
        int method;
    } pieces[] = {{"+WB", 0}, {"+WH", 1}, {"+S", 2}};
    for (const auto &p : pieces)
        if (model.find(p.piece) != std::string::npos) {
            method = p.method;
            methods++;
        }
    if (methods > 1)
        outError("Multiple sampling methods specified.");
}

// Reads lines until one that does not begin with '#'; line_num counts every line read.
bool next_non_comment(igzstream &in, std::string &line, int &line_num) {
    while (safeGetline(in, line)) {
        line_num++;
        // An empty line counts as content and is handed to the caller, so only '#' lines may stand
        // before the identification line.
        if (line.empty() || line[0] != '#')
            return true;
    }
    return false;
}

std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (in >> field)
        fields.push_back(field);
    return fields;
}

} // namespace

// Turns a compound code, num_states plus an index into pomo_sampled_states, into the PoMo state
// nearest to its allele proportions. Plain states and the unknown code pass through unchanged.
PML::StateType Alignment::convertPomoState(int state) {
    if (seq_type != PML::SEQ_POMO || state < num_states || state == STATE_UNKNOWN)
        return static_cast<PML::StateType>(state);
    if (pomo_sampled_states.empty())
        outError("Alignment file is too short.");
    {
        const size_t index = static_cast<size_t>(state - num_states);
        if (index >= pomo_sampled_states.size()) {
            std::cout << "state:              " << index << std::endl;
            std::cout << "pomo_sampled_states.size(): " << pomo_sampled_states.size() << std::endl;
        }
        const size_t state = index;
        ASSERT(state < pomo_sampled_states.size());
    }
    // Here state is the parameter again, because the index of the same name ended with the block
    // above; hence the second subtraction.
    const uint32_t value = pomo_sampled_states[state - num_states];
    const int b1 = value & 3, b2 = (value >> 16) & 3;
    // At least one count is positive, as fields without counts are never registered, so the
    // division below has a nonzero divisor. A one-base entry has c2 = 0, which gives e = N and the
    // fixed state of b1.
    const uint32_t c1 = (value >> 2) & MAX_POMO_COUNT, c2 = (value >> 18) & MAX_POMO_COUNT;
    const int N = pomo_virtual_pop_size;
    // Scales b1's share to N copies: counts 3 and 2 with N = 9 give 5.4, rounded to 5. A rare base
    // can vanish: 1 against 99 gives 0.09, hence the fixed state of b2.
    const int e = static_cast<int>(std::round(static_cast<double>(c1) * N / (c1 + c2)));
    const int result = pomo_state(b1, b2, e, N);
    ASSERT(result < num_states);
    return static_cast<PML::StateType>(result);
}

bool Alignment::readCountsFormat(const char *filename, const char *sequence_type) {
    int N = 9, method = 0;
    pomo_settings(settings.model_name, N, method);
    if (sequence_type && sequence_type[0]) {
        std::cout << "Counts files are auto detected." << std::endl
                  << "PoMo does not support -st flag." << std::endl
                  << "Please use model string to specifcy virtual population size and sampling method." << std::endl;
        outError("Abort.");
    }
    pomo_virtual_pop_size = N;
    pomo_sampling_method = method;
    seq_type = PML::SEQ_POMO;
    // Four fixed states plus N - 1 mixtures for each of six base pairs: N = 9 gives 4 + 6 * 8 =
    // 52, with codes 0 to 51.
    num_states = 6 * N - 2;
    const bool sampled = method == 2;
    // Sampling creates no compound codes, so the unknown code is final at once. Otherwise it must
    // lie above every registered combination, whose number is known only after the last line; -1
    // holds the place until then.
    STATE_UNKNOWN = sampled ? num_states : -1;

    igzstream in;
    in.open(filename);
    if (!in.is_open())
        throw std::ios::failure("cannot open " + std::string(filename));
    std::string line;
    int line_num = 0;

    // The identification line.
    int npop = 0, nsites = 0;
    {
        std::string counts_word, npop_word, nsites_word;
        const bool found = next_non_comment(in, line, line_num);
        std::istringstream id(line);
        if (!found || !(id >> counts_word >> npop_word >> npop >> nsites_word >> nsites) ||
            counts_word != "COUNTSFILE" || npop_word != "NPOP" || nsites_word != "NSITES")
            throw std::string("Counts-File identification line could not be read.");
    }
    std::cout << std::endl
              << DASHES << std::endl
              << "Number of populations:     " << npop << std::endl
              << "Number of sites:           " << nsites << std::endl;
    if (nsites < 1)
        throw std::string("Number of sites is 0.");
    // The site map grows with the lines read, not with NSITES: a small file may declare any
    // count, and the check against NSITES comes at the end.

    // The header line.
    next_non_comment(in, line, line_num);
    const std::vector<std::string> header = fields_of(line);
    // A missing field is read as empty text, so a header that is too short ends in the same error
    // as a wrong one.
    for (size_t i = 0; i < 2; i++) {
        const std::string field = i < header.size() ? header[i] : "";
        const bool known = i == 0 ? (field == "Chrom" || field == "CHROM") : (field == "Pos" || field == "POS");
        if (!known)
            throw "Unrecognized header field " + field + ".";
    }
    for (size_t i = 2; i < header.size(); i++)
        seq_names.push_back(header[i]);
    if (static_cast<int>(seq_names.size()) != npop)
        throw std::string("Number of populations in headerline doesn't match NPOP.");

    // The data lines.
    int kept = 0, failures = 0;
    // These totals cover fields with one or two bases, including those on lines that are dropped
    // later; empty and many-base fields do not count.
    double sample_total = 0.0;
    int sample_fields = 0;
    // Patterns that still hold the provisional unknown code wait here with their site numbers
    // until the final code is known.
    std::vector<std::pair<Pattern, int>> unknown_sites;
    const PML::StateType unknown_now = static_cast<PML::StateType>(STATE_UNKNOWN);
    // Equal count combinations share one code, numbered by first appearance: with N = 9 the first
    // gets 52, the next 53. The map and the vector must stay each other's inverse, since
    // convertPomoState looks values up by index.
    auto register_value = [this](uint32_t value) {
        auto found = pomo_state_index.find(value);
        if (found != pomo_state_index.end())
            return static_cast<PML::StateType>(num_states + found->second);
        const int index = static_cast<int>(pomo_sampled_states.size());
        pomo_state_index[value] = index;
        pomo_sampled_states.push_back(value);
        return static_cast<PML::StateType>(num_states + index);
    };
    // Comment lines are not skipped from here on; each line must hold one field per population.
    while (safeGetline(in, line)) {
        line_num++;
        const std::string t = std::to_string(line_num);
        std::vector<std::string> fields = fields_of(line);
        Pattern pat;
        bool failed = false, has_unknown = false;
        auto warn_count_limit = [&t] {
            std::cout << "WARNING: Pattern on line " << t << " exceeds count limit of 16384." << std::endl;
        };
        for (size_t f = 2; f < fields.size(); f++) {
            std::vector<std::string> pieces;
            convert_string_vec(fields[f].c_str(), pieces, ',');
            if (pieces.size() != 4)
                throw "Number of bases does not match on line " + t + ".";
            uint32_t counts[4];
            for (int b = 0; b < 4; b++) {
                const int count = convert_int(pieces[b].c_str());
                // Tested before the cast, which would turn -1 into a huge positive count.
                if (count < 0)
                    throw "Negative allele count on line " + t + ".";
                counts[b] = static_cast<uint32_t>(count);
            }
            // b1 becomes the first base present and b2 the last, so two bases come out in the
            // order pomo_state needs: 0,3,0,2 gives b1 = 1 and b2 = 3.
            int present = 0, b1 = -1, b2 = -1;
            for (int b = 0; b < 4; b++)
                if (counts[b] != 0) {
                    present++;
                    if (b1 < 0)
                        b1 = b;
                    b2 = b;
                }
            PML::StateType entry = unknown_now;
            if (present == 0) {
                has_unknown = true;
            } else if (present == 1) {
                sample_total += counts[b1];
                sample_fields++;
                if (sampled) {
                    entry = b1;
                } else if (counts[b1] > MAX_POMO_COUNT) {
                    warn_count_limit();
                    failed = true;
                } else {
                    entry = register_value(pack_counts(b1, counts[b1], 0, 0));
                }
            } else if (present == 2) {
                const uint32_t c1 = counts[b1], c2 = counts[b2];
                sample_total += c1 + c2;
                sample_fields++;
                if (sampled) {
                    // Draws N times with replacement, taking b1 for values below c1. Nothing is
                    // packed here, so the count limit does not apply.
                    int k = 0;
                    for (int draw = 0; draw < N; draw++)
                        if (static_cast<uint32_t>(random_int(static_cast<int>(c1 + c2))) < c1)
                            k++;
                    entry = static_cast<PML::StateType>(pomo_state(b1, b2, k, N));
                } else if (c1 > MAX_POMO_COUNT || c2 > MAX_POMO_COUNT) {
                    // a two-base field is dropped as a one-base field is, and says so too
                    warn_count_limit();
                    failed = true;
                } else {
                    entry = register_value(pack_counts(b1, c1, b2, c2));
                }
            } else {
                if (verbose_mode >= 3)
                    std::cout << "WARNING: More than two bases are present on line " << t << "." << std::endl;
                // A PoMo state can hold two bases at most, so one such field drops the whole site.
                failed = true;
            }
            pat.push_back(entry);
        }
        if (static_cast<int>(pat.size()) != npop)
            throw "Number of species does not match on line " + t + ".";
        if (failed) {
            failures++;
            if (verbose_mode >= 3)
                std::cout << "WARNING: Pattern on line " << t << " was not added." << std::endl;
            continue;
        }
        // Dropped lines take no site number, which keeps the numbers of kept sites contiguous.
        const int site = kept++;
        // The slot must exist before addPattern receives the site number, also for sites that are
        // added only after the loop.
        site_to_pattern.push_back(-1);
        if (!sampled && has_unknown)
            unknown_sites.emplace_back(pat, site);
        else
            addPattern(pat, site, 1);
    }
    // a cut-off or damaged compressed file shows when it is closed
    bool read_error = in.bad();
    in.close();
    if (read_error || in.bad())
        throw std::ios::failure("cannot read " + std::string(filename));
    // NSITES includes the dropped lines: 97 kept and 3 dropped match a declared 100.
    if (kept + failures != nsites)
        throw std::string("Number of sites does not match NSITES.");
    // every line dropped: an alignment without columns, refused as in every format
    if (kept == 0)
        throw std::string("No alignment columns");

    if (!sampled) {
        // The first code after the compound states, so no combination may be registered after this
        // point. With N = 9 and 120 combinations it is 52 + 120 = 172.
        STATE_UNKNOWN = num_states + static_cast<int>(pomo_sampled_states.size());
        for (auto &site : unknown_sites) {
            for (PML::StateType &entry : site.first)
                if (entry == unknown_now)
                    entry = static_cast<PML::StateType>(STATE_UNKNOWN);
            addPattern(site.first, site.second, 1);
        }
        // The patterns added while the unknown code was still open are classified again
        // with the final code.
        updatePatterns(0);
    }

    std::cout << "---" << std::endl
              << "Normal sites:              " << kept - unknown_sites.size() << std::endl
              << "Sites with unknown states: " << unknown_sites.size() << std::endl
              << "Total sites read:          " << kept << std::endl
              << "Fails:                     " << failures << std::endl;
    if (!sampled)
        std::cout << "---" << std::endl << "Compound states:           " << pomo_sampled_states.size() << std::endl;
    std::cout << DASHES << std::endl << std::endl;
    // If no field had one or two bases this is 0/0, not a number, and the comparison below is then
    // false.
    const double average = sample_total / sample_fields;
    std::cout << "The average number of samples is " << average << std::endl;
    if (method == 0 && N >= 3 * average)
        std::cout << DASHES << std::endl
                  << "WARNING: The virtual population size N is much larger than the average number of samples."
                  << std::endl
                  << "WARNING: This setting together with /weighted binomial/ sampling may be numerically unstable."
                  << std::endl
                  << std::endl
                  << DASHES << std::endl;
    site_to_pattern.resize(kept);
    return true;
}

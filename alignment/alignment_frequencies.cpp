// State counts over the site patterns and the state frequencies estimated from them.
#include <omp.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>

#include "alignment/alignment.h"
#include "utils/distributions.h"
#include "utils/params.h"
#include "utils/random.h"

namespace {

// Rounds of the expectation-maximisation that spreads ambiguous counts over their states.
const int EM_ROUNDS = 8;

// The two amino acids of B (N, D), Z (Q, E) and J (I, L).
const int PROTEIN_AMBIGUITY[3][2] = {{2, 3}, {5, 6}, {9, 10}};

// One round: every code's count spread over its states in proportion to the current
// frequencies. Returns the total of the new values (not yet normalised).
double em_round(const std::vector<double> &appearance, const size_t *state_count, int num_codes, int num_states,
                const double *freq, double *new_freq) {
    // new_freq is cleared before freq is read, so the two must be different arrays.
    for (int k = 0; k < num_states; k++)
        new_freq[k] = 0.0;
    std::vector<double> share(num_states);
    for (int c = 0; c < num_codes; c++) {
        if (state_count[c] == 0)
            continue;
        const double *row = &appearance[static_cast<size_t>(c) * num_states];
        double sum = 0.0;
        for (int k = 0; k < num_states; k++) {
            // A row holds 1 for each state its code allows and 0 elsewhere. A code seen 6 times
            // that allows two states with frequencies 0.1 and 0.2 adds 2 to the first and 4 to the
            // second.
            share[k] = freq[k] * row[k];
            sum += share[k];
        }
        // When every state the code allows has frequency 0, there is no proportion to share by.
        // The code's count is left out, which avoids 0 / 0 and makes the returned total smaller.
        if (sum == 0.0)
            continue;
        for (int k = 0; k < num_states; k++)
            new_freq[k] += share[k] / sum * static_cast<double>(state_count[c]);
    }
    double total = 0.0;
    for (int k = 0; k < num_states; k++)
        total += new_freq[k];
    return total;
}

} // namespace

// Gives the allowed states as a row of num_states ones and zeros, the form em_round multiplies
// with; the bitset overload decides which states they are.
void Alignment::getAppearance(PML::StateType state, double *state_app) {
    if (seq_type == PML::SEQ_PROTEIN && state != static_cast<PML::StateType>(STATE_UNKNOWN))
        ASSERT(state<23);
    StateBitset members;
    getAppearance(state, members);
    for (int i = 0; i < num_states; i++)
        state_app[i] = members.test(i) ? 1.0 : 0.0;
}

// Turns a state code into the set of states it may stand for. Unknown and definite states are
// settled first, so the switch sees only the codes from num_states up that are not the unknown
// one.
void Alignment::getAppearance(PML::StateType state, StateBitset &state_app) {
    state_app.reset();
    if (state == static_cast<PML::StateType>(STATE_UNKNOWN)) {
        // This sets the bits beyond num_states too; a reader must stop at num_states, as the
        // overload above does.
        state_app.set();
        return;
    }
    if (state < static_cast<PML::StateType>(num_states)) {
        state_app.set(state);
        return;
    }
    switch (seq_type) {
    case PML::SEQ_DNA: {
        // Ambiguity codes are 3 plus a bit mask of the nucleotides: code 8 gives mask 8 - 4 + 1 =
        // 5, so bits 0 and 2 are set, A and G.
        const int mask = static_cast<int>(state) - num_states + 1;
        for (int i = 0; i < num_states; i++)
            if (mask & (1 << i))
                state_app.set(i);
        break;
    }
    case PML::SEQ_PROTEIN:
        if (state < 23) {
            // The codes 20, 21 and 22 pick the rows 0, 1 and 2 of the table: code 21 sets the
            // states 5 and 6.
            state_app.set(PROTEIN_AMBIGUITY[state - 20][0]);
            state_app.set(PROTEIN_AMBIGUITY[state - 20][1]);
        }
        break;
    case PML::SEQ_POMO:
        state_app.set(convertPomoState(static_cast<int>(state)));
        break;
    default:
        ASSERT(0);
    }
}

// Counts the patterns from start_pattern up to but not including end_pattern, each weighted by the
// number of sites it stands for. The array needs STATE_UNKNOWN + 1 slots and is cleared first, so
// successive calls do not add up.
void Alignment::countStatesForSites(size_t start_pattern, size_t end_pattern, size_t *state_count) {
    std::memset(state_count, 0, sizeof(size_t) * (STATE_UNKNOWN + 1));
    const bool pomo = seq_type == PML::SEQ_POMO;
    for (size_t p = start_pattern; p < end_pattern; p++) {
        const Pattern &pat = (*this)[p];
        const size_t freq = static_cast<size_t>(pat.frequency);
        for (PML::StateType state : pat) {
            // state is a copy of the entry, so the conversion leaves the pattern itself unchanged.
            if (pomo)
                state = convertPomoState(static_cast<int>(state));
            state_count[state] += freq;
        }
    }
}

void Alignment::countStates(size_t *state_count, size_t num_unknown_states) {
    const double start = omp_get_wtime();
    const size_t num_codes = static_cast<size_t>(STATE_UNKNOWN) + 1;
    std::memset(state_count, 0, sizeof(size_t) * num_codes);
    // The caller's extra unknown characters are the starting value; the counts from the patterns
    // are added on top in both branches below.
    state_count[STATE_UNKNOWN] = num_unknown_states;
    const int threads = omp_get_max_threads();
    const size_t npattern = size();
    if (threads > 1) {
        // Rounding up covers all patterns: 10 patterns on 4 threads make chunks of 3, 3, 3 and 1.
        // With 5 patterns the chunks are 2, 2, 1 and 0; the min calls below keep the last range
        // empty instead of running past the end.
        const size_t chunk = (npattern + threads - 1) / threads;
#pragma omp parallel for schedule(static, 1)
        for (int t = 0; t < threads; t++) {
            const size_t first = std::min(npattern, chunk * t);
            const size_t last = std::min(npattern, first + chunk);
            // Each part is counted in its own array without locking, and only the short summation
            // is serialised. The counts are integers, so the order in which the threads add them
            // does not affect the result.
            std::vector<size_t> mine(num_codes);
            countStatesForSites(first, last, mine.data());
#pragma omp critical(sum_states)
            for (size_t c = 0; c < num_codes; c++)
                state_count[c] += mine[c];
        }
    } else {
        // A separate array is needed here as well, because countStatesForSites clears its output
        // and would wipe out the unknown characters entered above.
        std::vector<size_t> mine(num_codes);
        countStatesForSites(0, npattern, mine.data());
        for (size_t c = 0; c < num_codes; c++)
            state_count[c] += mine[c];
    }
    if (verbose_mode >= 2)
        std::cout << "Alignment state count time was " << omp_get_wtime() - start << " seconds." << std::endl;
}

// Estimates frequencies by expectation-maximisation: starting from equal frequencies, each round
// shares out the ambiguous counts by the current values and normalises. With A 3, C 1 and 4 times
// "A or C", the first round gives 5 and 3, or 0.625 and 0.375; the second gives 5.5 and 2.5, and
// the values move on towards 0.75 and 0.25.
void Alignment::convertCountToFreq(size_t *state_count, double *state_freq) {
    const int num_codes = STATE_UNKNOWN + 1;
    // One row per code and one column per state. The table does not depend on the frequencies, so
    // it is built once for all rounds.
    std::vector<double> appearance(static_cast<size_t>(num_codes) * num_states);
    for (int c = 0; c < num_codes; c++)
        getAppearance(static_cast<PML::StateType>(c), &appearance[static_cast<size_t>(c) * num_states]);
    for (int k = 0; k < num_states; k++)
        state_freq[k] = 1.0 / num_states;
    std::vector<double> new_freq(num_states);
    for (int round = 0; round < EM_ROUNDS; round++) {
        const double total = em_round(appearance, state_count, num_codes, num_states, state_freq, new_freq.data());
        // Nothing was counted, so the equal frequencies set above remain the estimate.
        if (total == 0.0)
            break;
        for (int k = 0; k < num_states; k++)
            state_freq[k] = new_freq[k] / total;
    }
    // The minimum is applied only after the last round, so that raised values do not feed back
    // into the estimation.
    convfreq(state_freq);
}

void Alignment::computeStateFreq(double *state_freq, size_t num_unknown_states) {
    std::vector<size_t> state_count(static_cast<size_t>(STATE_UNKNOWN) + 1);
    countStates(state_count.data(), num_unknown_states);
    convertCountToFreq(state_count.data(), state_freq);
    if (verbose_mode >= 2) {
        std::cout << "Empirical state frequencies: ";
        std::cout << std::setprecision(10);
        for (int i = 0; i < num_states; i++)
            std::cout << state_freq[i] << " ";
        std::cout << std::endl;
    }
}

// Raises frequencies below the minimum and takes the surplus from the largest one. The input
// should already sum to about 1, since the whole difference lands on a single state. With a
// minimum of 0.0001, {0.5, 0.3, 0.2, 0} becomes {0.4999, 0.3, 0.2, 0.0001}.
void Alignment::convfreq(double *stateFrqArr) {
    if (settings.keep_zero_freq)
        return;
    const double min_freq = settings.min_state_freq;
    int maxi = 0;
    double maxfreq = 0.0, sum = 0.0;
    for (int i = 0; i < num_states; i++) {
        // The maximum is looked for before the value is raised, so it is found among the original
        // frequencies.
        if (stateFrqArr[i] > maxfreq) {
            maxi = i;
            maxfreq = stateFrqArr[i];
        }
        // PoMo frequencies may stay below the minimum; they still take part in the sum and its
        // correction.
        if (stateFrqArr[i] < min_freq && seq_type != PML::SEQ_POMO)
            stateFrqArr[i] = min_freq;
        sum += stateFrqArr[i];
    }
    stateFrqArr[maxi] += 1.0 - sum;
}

// Counts characters over all sequences and sites. Unlike countStates, it leaves out ambiguous and
// unknown codes, so the values may add up to less than the size of the alignment.
void Alignment::computeAbsoluteStateFreq(unsigned int *abs_state_freq) {
    std::memset(abs_state_freq, 0, sizeof(unsigned int) * num_states);
    const bool pomo = seq_type == PML::SEQ_POMO;
    const PML::StateType nstates = static_cast<PML::StateType>(num_states);
    for (const Pattern &pat : *this)
        for (PML::StateType state : pat) {
            if (pomo)
                state = convertPomoState(static_cast<int>(state));
            if (state < nstates)
                abs_state_freq[state] += pat.frequency;
        }
}

// Fills one row of num_states counts per sequence, again for definite states only. With 4 states,
// state 1 of sequence 2 is in slot 2 * 4 + 1 = 9.
void Alignment::countStatePerSequence(unsigned *count_per_sequence) {
    const size_t nseq = getNSeq();
    std::memset(count_per_sequence, 0, sizeof(unsigned) * nseq * num_states);
    const bool pomo = seq_type == PML::SEQ_POMO;
    const PML::StateType nstates = static_cast<PML::StateType>(num_states);
    for (const Pattern &pat : *this)
        for (size_t i = 0; i < nseq; i++) {
            PML::StateType state = pat[i];
            if (pomo)
                state = convertPomoState(static_cast<int>(state));
            if (state < nstates)
                count_per_sequence[i * num_states + state] += pat.frequency;
        }
}

// Runs the estimation of convertCountToFreq for each sequence on its own, but without convfreq, so
// a state that does not occur can keep frequency 0. A sequence made only of unknown characters
// stays at equal frequencies, because its count is spread evenly in each round.
void Alignment::computeStateFreqPerSequence(double *freq_per_sequence) {
    const int num_codes = STATE_UNKNOWN + 1;
    std::vector<double> appearance(static_cast<size_t>(num_codes) * num_states);
    for (int c = 0; c < num_codes; c++)
        getAppearance(static_cast<PML::StateType>(c), &appearance[static_cast<size_t>(c) * num_states]);
    const int nseq = getNSeq();
    std::vector<size_t> state_count(num_codes);
    std::vector<double> new_freq(num_states);
    for (int i = 0; i < nseq; i++) {
        std::fill(state_count.begin(), state_count.end(), 0);
        for (const Pattern &pat : *this)
            state_count[pat[i]] += pat.frequency;
        // freq points straight into the caller's matrix, so the row holds the current estimate
        // from round to round; em_round writes to new_freq and leaves it intact.
        double *freq = freq_per_sequence + static_cast<size_t>(i) * num_states;
        for (int k = 0; k < num_states; k++)
            freq[k] = 1.0 / num_states;
        for (int round = 0; round < EM_ROUNDS; round++) {
            const double total = em_round(appearance, state_count.data(), num_codes, num_states, freq, new_freq.data());
            for (int k = 0; k < num_states; k++)
                freq[k] = new_freq[k] / total;
        }
    }
}

int Alignment::countProperChar(int seq_id) {
    // The codes of sampled PoMo states follow the ordinary states and count as proper characters.
    // When pomo_sampled_states is empty, the limit is num_states, and ambiguity codes are not
    // counted.
    const PML::StateType limit = static_cast<PML::StateType>(num_states + pomo_sampled_states.size());
    int count = 0;
    for (const Pattern &pat : *this)
        if (pat[seq_id] < limit)
            count += pat.frequency;
    return count;
}

namespace {

// Divides the four values from start on by their sum.
void normalize_four(double *values, int start) {
    double sum = 0.0;
    for (int i = start; i < start + 4; i++)
        sum += values[i];
    // Stops with a message rather than dividing by a sum that is practically zero.
    if (std::fabs(sum) < 1e-5)
        outError("Sum of all state frequencies must be greater than zero!");
    for (int i = start; i < start + 4; i++)
        values[i] /= sum;
    if (verbose_mode >= 2) {
        for (int i = 0; i < 4; i++)
            std::cout << "  " << symbols_dna[i] << ": " << values[start + i];
        std::cout << std::endl;
    }
}

// Reads the user's nucleotide frequencies of a simulation (4 for F1X4, 12 for F3X4).
void parse_nucleotide_frequencies(std::string freq_params, bool f1x4, double *ntfreq) {
    // One slash anywhere makes the slash the separator for the whole list; otherwise the values
    // are split at commas.
    const char separator = freq_params.find('/') != std::string::npos ? '/' : ',';
    const int num_values = f1x4 ? 4 : 12;
    int num_separators = 0;
    for (char c : freq_params)
        if (c == separator)
            num_separators++;
    // A list of n values has n - 1 separators, so 3 are expected for F1X4 and 11 for F3X4.
    if (num_separators != num_values - 1) {
        if (f1x4)
            outError("To use F1X4, please specify 4 frequencies by +F1X4{<freq_0>,...,<freq_3>} or let Kelvar "
                     "randomly generate the frequencies by +F1X4.");
        outError("To use F3X4, please specify 12 frequencies by +F3X4{<freq_0>,...,<freq_11>} or let Kelvar "
                 "randomly generate the frequencies by +F3X4.");
    }
    for (int i = 0; i < num_values; i++) {
        // Each turn cuts the first value off the text, which is why the parameter is taken by
        // value. At the last value find returns npos, and substr then takes all that is left.
        const size_t pos = freq_params.find(separator);
        const std::string value = freq_params.substr(0, pos);
        ntfreq[i] = convert_double_with_distribution(value.c_str(), true);
        if (ntfreq[i] < 0)
            outError("State frequency cannot be negative!");
        freq_params = pos == std::string::npos ? std::string() : freq_params.substr(pos + 1);
    }
    if (f1x4) {
        normalize_frequencies(ntfreq, 4, -1, false);
    } else {
        // The 12 values are three groups of four, one per codon position, and each group is
        // normalised on its own.
        normalize_frequencies_from_index(ntfreq, 4, 0);
        normalize_frequencies_from_index(ntfreq, 4, 4);
        normalize_frequencies_from_index(ntfreq, 4, 8);
    }
}

} // namespace

// Computes codon frequencies either as products of nucleotide frequencies (F1X4, F3X4) or from the
// codons themselves. ntfreq needs 12 slots for the product types, F1X4 included, and is left
// untouched by the others. Each supported type ends in convfreq and the check that the sum is 1.
void Alignment::computeCodonFreq(StateFreqType freq, double *state_freq, double *ntfreq, std::string freq_params) {
    // Only a kelvar run outside its inference mode takes frequencies from the user or from random
    // draws; in all other runs the patterns are counted.
    const bool from_data = !(settings.kelvar && !settings.kelvar_inference_mode);
    const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
    const PML::StateType nstates = static_cast<PML::StateType>(num_states);

    if (freq == FREQ_F1X4 || freq == FREQ_F3X4) {
        const bool f1x4 = freq == FREQ_F1X4;
        const int num_values = f1x4 ? 4 : 12;
        for (int i = 0; i < 12; i++)
            ntfreq[i] = 0.0;
        if (from_data) {
            for (const Pattern &pat : *this)
                for (PML::StateType state : pat) {
                    if (state == unknown)
                        continue;
                    const int codon = codon_table[state];
                    // Codon 14 splits into 0, 3 and 2. F1X4 pools the positions and raises the
                    // slots 0, 3 and 2; F3X4 keeps them apart and raises the slots 0, 7 and 10.
                    const int a = codon / 16, b = (codon / 4) % 4, d = codon % 4;
                    ntfreq[a] += pat.frequency;
                    ntfreq[f1x4 ? b : 4 + b] += pat.frequency;
                    ntfreq[f1x4 ? d : 8 + d] += pat.frequency;
                }
        } else if (kept_nt_freq) {
            // The values of the previous call are used once more and then released, so two
            // successive calls share one set and a third makes a new one. Both calls must ask for
            // the same type, because the array holds 4 values for F1X4 and 12 for F3X4.
            std::memcpy(ntfreq, kept_nt_freq, sizeof(double) * num_values);
            delete[] kept_nt_freq;
            kept_nt_freq = nullptr;
        } else {
            if (!freq_params.empty()) {
                parse_nucleotide_frequencies(freq_params, f1x4, ntfreq);
            } else {
                const char *names = "Generalized_logistic,Exponential_normal,Power_log_normal,Exponential_Weibull";
                for (int position = 0; position < num_values; position += 4)
                    random_frequencies_from_distributions(ntfreq + position, 4, names);
            }
            // The copy is made before normalize_four; the call that takes it over goes through the
            // same normalisation and arrives at the same values.
            kept_nt_freq = new double[num_values];
            std::memcpy(kept_nt_freq, ntfreq, sizeof(double) * num_values);
        }
        for (int position = 0; position < num_values; position += 4)
            normalize_four(ntfreq, position);
        // Repeating the pooled frequencies for the second and third position lets the product
        // below serve both types.
        if (f1x4)
            for (int i = 0; i < 4; i++)
                ntfreq[4 + i] = ntfreq[8 + i] = ntfreq[i];
        double sum = 0.0;
        for (int c = 0; c < num_states; c++) {
            const int codon = codon_table[c];
            // For codon 14 this is ntfreq[0] * ntfreq[7] * ntfreq[10], one factor per codon
            // position.
            state_freq[c] = ntfreq[codon / 16] * ntfreq[4 + (codon / 4) % 4] * ntfreq[8 + codon % 4];
            sum += state_freq[c];
        }
        // Codons without a state take their share of the product with them, so the rest must be
        // rescaled. With equal nucleotide frequencies and 61 states, the products of 1/64 sum to
        // 61/64, and each frequency becomes 1/61.
        for (int c = 0; c < num_states; c++)
            state_freq[c] /= sum;
    } else if (freq == FREQ_F3X4C) {
        outError("F3X4C not yet implemented. Contact authors if you really need it.");
    } else if (freq == FREQ_EMPIRICAL || freq == FREQ_ESTIMATE) {
        for (int c = 0; c < num_states; c++)
            state_freq[c] = 0.0;
        // Only definite codons are counted, and unknown ones are not spread over the states. In a
        // simulation each state gets a random weight instead, which the division below turns into
        // a frequency.
        if (from_data) {
            for (const Pattern &pat : *this)
                for (PML::StateType state : pat)
                    if (state < nstates)
                        state_freq[state] += pat.frequency;
        } else {
            for (int c = 0; c < num_states; c++)
                state_freq[c] = random_double();
        }
        double sum = 0.0;
        for (int c = 0; c < num_states; c++)
            sum += state_freq[c];
        // Without a single definite codon (an alignment of gaps) there is nothing to divide;
        // stop with the message of the nucleotide-based types instead of failing on NaN.
        if (std::fabs(sum) < 1e-5)
            outError("Sum of all state frequencies must be greater than zero!");
        for (int c = 0; c < num_states; c++)
            state_freq[c] /= sum;
    } else {
        outError("Unsupported codon frequency");
    }
    convfreq(state_freq);
    double sum = 0.0;
    for (int c = 0; c < num_states; c++)
        sum += state_freq[c];
    ASSERT(fabs(sum-1.0)<1e-5);
}

// Returns the number of states whose estimated frequency is exactly 0, and 0 for PoMo data without
// looking at it. Rare states are only reported and do not enter the count.
int Alignment::checkAbsentStates(std::string data_name) {
    if (seq_type == PML::SEQ_POMO)
        return 0;
    std::vector<double> state_freq(num_states);
    computeStateFreq(state_freq.data(), 0);
    const double min_freq = settings.min_state_freq;
    std::string absent_states, rare_states;
    int count = 0;
    for (int i = 0; i < num_states; i++) {
        if (state_freq[i] == 0.0) {
            if (!absent_states.empty())
                absent_states += ", ";
            absent_states += convertStateBackStr(i);
            count++;
        } else if (state_freq[i] <= min_freq) {
            // The comparison includes equality because convfreq may have raised a low frequency to
            // exactly this minimum.
            if (!rare_states.empty())
                rare_states += ", ";
            rare_states += convertStateBackStr(i);
        }
    }
    // With all but one state absent there is nothing left to change into: for DNA, 3 absent states
    // stop the run, unless fixed_branch_length is 1.
    if (count >= num_states - 1 && settings.fixed_branch_length != 1)
        outError("Only one state is observed in " + data_name);
    if (count > 0)
        std::cout << "NOTE: State(s) " << absent_states << " not present in " << data_name
                  << " and thus removed from Markov process to prevent numerical problems" << std::endl;
    if (!rare_states.empty())
        std::cout << "WARNING: States(s) " << rare_states << " rarely appear in " << data_name
                  << " and may cause numerical problems" << std::endl;
    return count;
}

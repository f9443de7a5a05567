/*
 * Translates state-frequency types to and from model-string suffixes, and maps tied DNA
 * frequencies onto a few free parameters. freqsFromParams and paramsFromFreqs undo each other case
 * by case, so a change to one needs the matching change in the other, and setBoundsForFreqType
 * gives ranges for the same parameters. Frequencies that may break a tying go through
 * forceFreqsConform first, because paramsFromFreqs reads one member of a tie and takes the rest
 * for granted. Frequency arrays are in the order A, C, G, T.
 */
#include "model/statefreq.h"

#include <cctype>
#include <cmath>

#include "utils/tools.h"

namespace {

// One row of the suffix table; digits holds the whole suffix, from its '+'.
struct DigitCode {
    const char *digits;
    StateFreqType type;
};

// This and the other range tests depend on the order of the enum: a type added or moved within it
// changes which branch catches it.
bool is_tied_dna_type(StateFreqType freq_type) { return freq_type >= FREQ_RY && freq_type <= FREQ_1233; }

// Stores a new value and tells whether it differs from the old one.
bool assign_changed(double &target, double value) {
    // The comparison is exact, so a difference in the last bit already counts as a change.
    bool changed = target != value;
    target = value;
    return changed;
}

} // namespace

std::string freqTypeString(StateFreqType freq_type, PML::SeqType seq_type, bool full) {
    switch (freq_type) {
    case FREQ_UNKNOWN:
    case FREQ_MIXTURE:
        return "";
    case FREQ_USER_DEFINED:
        return seq_type == PML::SEQ_PROTEIN ? "" : "+FU";
    case FREQ_EQUAL:
        return (seq_type == PML::SEQ_DNA && !full) ? "" : "+FQ";
    case FREQ_EMPIRICAL:
        return "+F";
    case FREQ_ESTIMATE:
        return "+FO";
    case FREQ_F1X4:
        return "+F1X4";
    case FREQ_F3X4:
        return "+F3X4";
    case FREQ_F3X4C:
        return "+F3X4C";
    case FREQ_RY:
        return "+FRY";
    case FREQ_WS:
        return "+FWS";
    case FREQ_MK:
        return "+FMK";
    // These four are written with another digit code of the same tying.
    case FREQ_1222:
        return "+F2111";
    case FREQ_1223:
        return "+F2113";
    case FREQ_1232:
        return "+F2131";
    case FREQ_1233:
        return "+F2311";
    default:
        // Tied codes without a case above are spelled by canonicalFreqDigits; a null from it leads
        // to the throw.
        if (const char *digits = canonicalFreqDigits(freq_type))
            return std::string("+F") + digits;
        throw std::string("Unrecoginzed freq_type in freqTypeString - can't happen");
    }
}

StateFreqType parseStateFreqFromPlusF(std::string model_name) {
    // Longer suffixes first where one is the start of another.
    static const DigitCode NAMED_SUFFIXES[] = {
        {"+F1X4", FREQ_F1X4}, {"+F3X4C", FREQ_F3X4C},      {"+F3X4", FREQ_F3X4}, {"+FQ", FREQ_EQUAL}, {"+FO", FREQ_ESTIMATE},
        {"+FU", FREQ_USER_DEFINED}, {"+FRY", FREQ_RY}, {"+FWS", FREQ_WS}, {"+FMK", FREQ_MK}};
    // The named suffixes have to be tried before the digit test below, which would otherwise take
    // the 1 of +F1X4 as the start of a tying code. When a string holds several, the order of the
    // table decides, not their position.
    for (const DigitCode &suffix : NAMED_SUFFIXES)
        if (model_name.find(suffix.digits) != std::string::npos)
            return suffix.type;
    size_t pos = model_name.find("+F");
    if (pos == std::string::npos)
        return FREQ_UNKNOWN;
    if (pos + 2 < model_name.length() && std::isdigit(static_cast<unsigned char>(model_name[pos + 2]))) {
        // At most four characters are taken, so GTR+F1213+G4 yields 1213.
        std::string digits = model_name.substr(pos + 2, 4);
        try {
            return parseStateFreqDigits(digits);
        } catch (std::string &message) {
            outError(message);
        }
    }
    return FREQ_EMPIRICAL;
}

int nFreqParams(StateFreqType freq_type) {
    if (freq_type >= FREQ_RY && freq_type <= FREQ_MK)
        return 2;
    if (freq_type >= FREQ_1112 && freq_type <= FREQ_1221)
        return 1;
    if (freq_type >= FREQ_1123 && freq_type <= FREQ_1233)
        return 2;
    // FREQ_ESTIMATE also ends here, although the functions below use three entries for it; a
    // caller that sizes arrays by this count has to allow for them.
    return 0;
}

bool freqsFromParams(double *freq_vec, double *params, StateFreqType freq_type) {
    if (freq_type >= FREQ_USER_DEFINED && freq_type <= FREQ_EMPIRICAL)
        return false;
    double &pA = freq_vec[0], &pC = freq_vec[1], &pG = freq_vec[2], &pT = freq_vec[3];
    // The new values are built in a copy, so that the old ones are still there to compare with at
    // the end. FREQ_ESTIMATE sets three entries and leaves T as it was.
    double f[4] = {pA, pC, pG, pT};
    double half = params[0] / 2, third = params[0] / 3;
    switch (freq_type) {
    case FREQ_ESTIMATE:
        f[0] = params[0], f[1] = params[1], f[2] = params[2];
        break;
    case FREQ_RY:
        // Parameters 0.6 and 0.5 give A = 0.3, C = 0.25, G = 0.2 and T = 0.25, so A+G and C+T are
        // both 1/2.
        f[0] = params[0] / 2, f[1] = params[1] / 2, f[2] = 0.5 - f[0], f[3] = 0.5 - f[1];
        break;
    case FREQ_WS:
        f[0] = params[0] / 2, f[1] = params[1] / 2, f[2] = 0.5 - f[1], f[3] = 0.5 - f[0];
        break;
    case FREQ_MK:
        f[0] = params[0] / 2, f[2] = params[1] / 2, f[1] = 0.5 - f[0], f[3] = 0.5 - f[2];
        break;
    case FREQ_1112:
        // The parameter is the total of the three tied bases: 0.6 gives them 0.2 each and leaves
        // 0.4 for the fourth.
        f[0] = f[1] = f[2] = third, f[3] = 1 - 3 * third;
        break;
    case FREQ_1121:
        f[0] = f[1] = f[3] = third, f[2] = 1 - 3 * third;
        break;
    case FREQ_1211:
        f[0] = f[2] = f[3] = third, f[1] = 1 - 3 * third;
        break;
    case FREQ_1222:
        f[1] = f[2] = f[3] = third, f[0] = 1 - 3 * third;
        break;
    case FREQ_1122:
        f[0] = f[1] = half, f[2] = f[3] = 0.5 - half;
        break;
    case FREQ_1212:
        f[0] = f[2] = half, f[1] = f[3] = 0.5 - half;
        break;
    case FREQ_1221:
        f[0] = f[3] = half, f[1] = f[2] = 0.5 - half;
        break;
    case FREQ_1123:
        // The first parameter is the total of the tied pair, the second the part of the remainder
        // that goes to the first untied base. With 0.4 and 0.25, A = C = 0.2, G = 0.6 * 0.25 =
        // 0.15 and T = 0.45.
        f[0] = f[1] = half, f[2] = (1 - params[0]) * params[1], f[3] = 1 - f[0] - f[1] - f[2];
        break;
    case FREQ_1213:
        f[0] = f[2] = half, f[1] = (1 - params[0]) * params[1], f[3] = 1 - f[0] - f[1] - f[2];
        break;
    case FREQ_1231:
        f[0] = f[3] = half, f[1] = (1 - params[0]) * params[1], f[2] = 1 - f[0] - f[1] - f[3];
        break;
    case FREQ_1223:
        f[1] = f[2] = half, f[0] = (1 - params[0]) * params[1], f[3] = 1 - f[0] - f[1] - f[2];
        break;
    case FREQ_1232:
        f[1] = f[3] = half, f[0] = (1 - params[0]) * params[1], f[2] = 1 - f[0] - f[1] - f[3];
        break;
    case FREQ_1233:
        f[2] = f[3] = half, f[0] = (1 - params[0]) * params[1], f[1] = 1 - f[0] - f[2] - f[3];
        break;
    default:
        throw std::string("Unrecognized freq_type in freqsFromParams - can't happen");
    }
    bool changed = false;
    // The |= evaluates its right side even when changed is already true; a short-circuiting ||
    // would skip the remaining assignments.
    changed |= assign_changed(pA, f[0]);
    changed |= assign_changed(pC, f[1]);
    changed |= assign_changed(pG, f[2]);
    changed |= assign_changed(pT, f[3]);
    return changed;
}

void paramsFromFreqs(double *params, double *freq_vec, StateFreqType freq_type) {
    if (freq_type >= FREQ_USER_DEFINED && freq_type <= FREQ_EMPIRICAL)
        return;
    const double pA = freq_vec[0], pC = freq_vec[1], pG = freq_vec[2];
    switch (freq_type) {
    case FREQ_ESTIMATE:
        params[0] = pA, params[1] = pC, params[2] = pG;
        break;
    case FREQ_RY:
    case FREQ_WS:
        params[0] = 2 * pA, params[1] = 2 * pC;
        break;
    case FREQ_MK:
        params[0] = 2 * pA, params[1] = 2 * pG;
        break;
    case FREQ_1112:
    case FREQ_1121:
    case FREQ_1211:
        params[0] = 3 * pA;
        break;
    case FREQ_1222:
        params[0] = 3 * pC;
        break;
    case FREQ_1122:
    case FREQ_1212:
    case FREQ_1221:
        params[0] = 2 * pA;
        break;
    case FREQ_1123:
        // params[0] must be set before it is used in the divisor. The divisor is the share of the
        // two untied bases and must not be 0.
        params[0] = 2 * pA, params[1] = pG / (1 - params[0]);
        break;
    case FREQ_1213:
    case FREQ_1231:
        params[0] = 2 * pA, params[1] = pC / (1 - params[0]);
        break;
    case FREQ_1223:
    case FREQ_1232:
        params[0] = 2 * pC, params[1] = pA / (1 - params[0]);
        break;
    case FREQ_1233:
        params[0] = 2 * pG, params[1] = pA / (1 - params[0]);
        break;
    default:
        throw std::string("Unrecognized freq_type in paramsFromFreqs - can't happen");
    }
}

void forceFreqsConform(double *base_freq, StateFreqType freq_type) {
    if (freq_type == FREQ_RY || freq_type == FREQ_WS || freq_type == FREQ_MK) {
        // The two pairs of each tying, each scaled to sum 1/2.
        static const int PAIRS[3][4] = {{0, 2, 1, 3}, {0, 3, 1, 2}, {0, 1, 2, 3}};
        // The rows of PAIRS follow the enum order RY, WS, MK.
        const int *pair = PAIRS[freq_type - FREQ_RY];
        for (int p = 0; p < 4; p += 2) {
            // For FREQ_RY, A = 0.4 and G = 0.2 are scaled by 1/1.2 to 0.333 and 0.167. A pair that
            // sums to 0 cannot be scaled.
            double scale = 1.0 / (2 * (base_freq[pair[p]] + base_freq[pair[p + 1]]));
            base_freq[pair[p]] *= scale;
            base_freq[pair[p + 1]] *= scale;
        }
    } else if (const char *digits = canonicalFreqDigits(freq_type)) {
        // Every group of equal digits takes the mean of its members.
        for (char group = '1'; group <= '4'; group++) {
            // A digit that does not occur leaves members at 0, but then no base matches below and
            // nothing is divided. Means keep the total, so the input must already sum to 1.
            double sum = 0;
            int members = 0;
            for (int i = 0; i < 4; i++)
                if (digits[i] == group)
                    sum += base_freq[i], members++;
            for (int i = 0; i < 4; i++)
                if (digits[i] == group)
                    base_freq[i] = sum / members;
        }
    } else if (freq_type < FREQ_USER_DEFINED || freq_type > FREQ_ESTIMATE) {
        throw std::string("Unrecognized freq_type in forceFreqsConform - can't happen");
    }
    ASSERT(base_freq[0]>=0 && base_freq[1]>=0 && base_freq[2]>=0 && base_freq[3]>=0 && fabs(base_freq[0]+base_freq[1]+base_freq[2]+base_freq[3]-1)<1e-7);
}

void setBoundsForFreqType(double *lower_bound, double *upper_bound, bool *bound_check, double min_freq,
                          StateFreqType freq_type) {
    if (freq_type >= FREQ_USER_DEFINED && freq_type <= FREQ_EMPIRICAL)
        return;
    // The bounds carry the floor m over to the parameters. With m = 0.01, a tied pair has a total
    // from 0.02 to 0.98, and a tied triple from 0.03 to 0.99. The bounds of a second parameter
    // that splits a remainder are derived at the smallest pair total, 2m: the remainder is 0.98,
    // and 0.01/0.98 and 0.97/0.98 give the first untied base 0.01 and 0.97.
    const double m = min_freq;
    auto set = [&](int i, double lower, double upper, bool check) {
        lower_bound[i] = lower, upper_bound[i] = upper, bound_check[i] = check;
    };
    if (freq_type == FREQ_ESTIMATE) {
        for (int i = 0; i < 3; i++)
            set(i, m, 1, false);
    } else if ((freq_type >= FREQ_RY && freq_type <= FREQ_MK)) {
        set(0, 2 * m, 1 - 2 * m, true);
        set(1, 2 * m, 1 - 2 * m, true);
    } else if (freq_type >= FREQ_1112 && freq_type <= FREQ_1222) {
        set(0, 3 * m, 1 - m, true);
    } else if (freq_type >= FREQ_1122 && freq_type <= FREQ_1221) {
        set(0, 2 * m, 1 - 2 * m, true);
    } else if (is_tied_dna_type(freq_type)) {
        set(0, 2 * m, 1 - 2 * m, true);
        set(1, m / (1 - 2 * m), (1 - 3 * m) / (1 - 2 * m), true);
    } else {
        throw std::string("Unrecognized freq_type in setBoundsForFreqType - can't happen");
    }
}

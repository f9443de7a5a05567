// The ways a substitution model can obtain its state frequencies, and the reading of the
// four-digit codes that tie DNA frequencies together. They sit below the models because the
// settings and the alignments hold and parse them too; model/statefreq.h has the rest.
#ifndef MORVANE_UTILS_STATEFREQTYPE_H
#define MORVANE_UTILS_STATEFREQTYPE_H

#include <string>

// Stored as a plain 32-bit int wherever a setting holds it.
enum StateFreqType {
    FREQ_UNKNOWN = 0,
    FREQ_USER_DEFINED = 1,
    FREQ_EQUAL = 2,
    FREQ_EMPIRICAL = 3,
    FREQ_ESTIMATE = 4,
    FREQ_F1X4 = 5,
    FREQ_F3X4 = 6,
    FREQ_F3X4C = 7,
    FREQ_MIXTURE = 8,
    FREQ_RY = 9,
    FREQ_WS = 10,
    FREQ_MK = 11,
    FREQ_1112 = 12,
    FREQ_1121 = 13,
    FREQ_1211 = 14,
    FREQ_1222 = 15,
    FREQ_1122 = 16,
    FREQ_1212 = 17,
    FREQ_1221 = 18,
    FREQ_1123 = 19,
    FREQ_1213 = 20,
    FREQ_1231 = 21,
    FREQ_1223 = 22,
    FREQ_1232 = 23,
    FREQ_1233 = 24
};

// Reads a tying code of exactly four decimal digits (frequencies of A, C, G, T; equal digits
// tie). The code is renumbered canonically in place (the first digit met becomes 1, the next
// new one 2, ...), so "2113" and "9003" both become "1223". "1111" gives FREQ_EQUAL, "1234"
// FREQ_ESTIMATE. Throws a message text (std::string) for anything that is not four digits.
StateFreqType parseStateFreqDigits(std::string &code);

// The canonical digits of a digit-coded tying (FREQ_1112 .. FREQ_1233), else null.
const char *canonicalFreqDigits(StateFreqType freq_type);

#endif

// How a substitution model obtains its state frequencies, the keywords of the frequency types,
// the reading of the four-digit codes that tie DNA frequencies together, and the optimiser
// parameters of tied DNA frequencies.
#ifndef MORVANE_MODEL_STATEFREQ_H
#define MORVANE_MODEL_STATEFREQ_H

#include <string>

#include "phylo-yaml/statespace.h"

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

// The model-string suffix of a frequency type ("+F", "+FO", "+F1112", ...). FREQ_USER_DEFINED
// gives nothing for protein data; FREQ_EQUAL gives "+FQ" unless the data are DNA and full is
// false; FREQ_UNKNOWN and FREQ_MIXTURE give nothing. Throws a message text for other values.
std::string freqTypeString(StateFreqType freq_type, PML::SeqType seq_type, bool full);

// Reads a tying code of exactly four decimal digits (frequencies of A, C, G, T; equal digits
// tie). The code is renumbered canonically in place (the first digit met becomes 1, the next
// new one 2, ...), so "2113" and "9003" both become "1223". "1111" gives FREQ_EQUAL, "1234"
// FREQ_ESTIMATE. Throws a message text (std::string) for anything that is not four digits.
StateFreqType parseStateFreqDigits(std::string &code);

// The frequency type named by the suffixes of a whole model string ("+F1X4", "+FQ", "+F1213",
// ...); FREQ_UNKNOWN when it has no "+F". A bad digit code is a fatal error.
StateFreqType parseStateFreqFromPlusF(std::string model_name);

// Number of optimiser parameters of a tied DNA frequency type (0 for the other types).
int nFreqParams(StateFreqType freq_type);

// DNA frequencies (A, C, G, T) from the tied parameters; true when any frequency changed.
// Does nothing and returns false for FREQ_USER_DEFINED, FREQ_EQUAL and FREQ_EMPIRICAL.
bool freqsFromParams(double *freq_vec, double *params, StateFreqType freq_type);

// The tied parameters of DNA frequencies; nothing for FREQ_USER_DEFINED, FREQ_EQUAL and
// FREQ_EMPIRICAL.
void paramsFromFreqs(double *params, double *freq_vec, StateFreqType freq_type);

// Makes four DNA frequencies obey the ties of the type, then checks that they are a
// distribution (assertion).
void forceFreqsConform(double *base_freq, StateFreqType freq_type);

// Bounds of the tied parameters, written from the first position of the three arrays.
void setBoundsForFreqType(double *lower_bound, double *upper_bound, bool *bound_check, double min_freq,
                          StateFreqType freq_type);

#endif

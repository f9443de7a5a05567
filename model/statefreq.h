// The keywords of the state-frequency types, the model-string suffixes that name them, and the
// optimiser parameters of tied DNA frequencies. The types themselves and the reading of the
// four-digit tying codes are in utils/statefreqtype.h.
#ifndef MORVANE_MODEL_STATEFREQ_H
#define MORVANE_MODEL_STATEFREQ_H

#include <string>

#include "phylo-yaml/statespace.h"
#include "utils/statefreqtype.h"

// The model-string suffix of a frequency type ("+F", "+FO", "+F1112", ...). FREQ_USER_DEFINED
// gives nothing for protein data; FREQ_EQUAL gives "+FQ" unless the data are DNA and full is
// false; FREQ_UNKNOWN and FREQ_MIXTURE give nothing. Throws a message text for other values.
std::string freqTypeString(StateFreqType freq_type, PML::SeqType seq_type, bool full);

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

// Indel-size distributions of the sequence simulator: parsing of a distribution text
// (NB{...}, POW{...}, LAV{...}, GEO{...} or the name of a user-defined distribution) and
// the size draws. All draws use the global random stream.
#ifndef MORVANE_UTILS_INDELDISTRIBUTION_H
#define MORVANE_UTILS_INDELDISTRIBUTION_H

#include <string>

#include "utils/params.h"

// Parses one distribution text for the event ("Insertion" or "Deletion") and appends the
// information line of the choice to info_text (the settings' pending_info_text, printed after
// the run header). Throws the message as a std::string on bad input (a maximum that is not an
// integer is a fatal error of convert_int).
IndelDistribution parseIndelDis(std::string input, std::string event_name, std::string &info_text);

// A negative-binomial size (at least 1): 1 + the sum of r geometric counts.
int random_int_nebin(int r, double p);
// A Zipfian size, P(k) proportional to k^-a; max -1 means no maximum.
int random_int_zipf(double a, int max);
// A Lavalette size in 1 ... max.
int random_int_lav(double a, int max);
// A geometric size (at least 1) of success probability p, and the count form (at least 0).
int random_int_geometric(double p);
int random_int_geometric_from0(double p);

// One size drawn from the distribution record.
int random_int_from_indel_distribution(const IndelDistribution &distribution);

#endif

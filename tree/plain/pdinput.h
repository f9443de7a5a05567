// The small text files the diversity analyses read: taxon lists and taxon weights.
#ifndef ZUR_PDINPUT_H
#define ZUR_PDINPUT_H

#include <set>
#include <string>
#include <vector>

#include "utils/params.h"

// A number of an input file; a word that is no number ends the run with the conversion message.
double number_or_fatal(const std::string &text);

// The distinct white-space separated words of a file, at most max_count of them, in file
// order; a word given again is reported ("Duplicated ") and skipped.
void readStringFile(const char *filename, int max_count, std::vector<std::string> &list);

// The taxa every set must contain (-if), at most max_count names.
void readInitTaxaFile(const Params &params, int max_count, std::vector<std::string> &tax_name);

// The weight file (-e): a scale factor, then up to max_count pairs of taxon name and weight.
void readWeightFile(const Params &params, int max_count, double &scale, std::vector<std::string> &tax_name,
                    std::vector<double> &tax_weight);

// The rescaling factor of the weight file asked for with -scale: false when none is given (the
// default -1); a value outside 0 to 1 ends the run.
bool scaling_factor_given(const Params &params);

// The lengths a diversity sums (branch lengths of a tree, split weights of a network): each must be
// finite and 0 or more and their sum finite, else the run ends naming `what` and the value.
void checkDiversityLengths(const std::vector<double> &lengths, const std::string &what);

// The set sizes asked for (-k, -mk, a -k range): a minimum above the largest size ends the run.
void checkSetSizes(const Params &params);

class MSetsBlock;

// Appends the sets of a plain taxon-set file (groups of a count and that many names), named
// 1, 2, ... in file order.
void readTaxaSets(const char *filename, MSetsBlock *sets);

// Adds the comma-separated names of `names` (may be null) to the set; a trailing comma adds
// nothing, an empty piece elsewhere adds the empty name.
void parseAreaName(const char *names, std::set<std::string> &area_name);

// The area relation matrix (-bound): the number of areas, then per area of the sets block its
// name and one row of boundary lengths, into n x n doubles (row-major).
void readAreasBoundary(const char *filename, MSetsBlock *areas, double *areas_boundary);

// The initial area file (-ia), at most max_count names.
void readInitAreaFile(const Params &params, int max_count, std::vector<std::string> &area_name);

#endif

// The vocabulary of model selection: the built-in substitution-model names per data type and
// per source program, the frequency and rate-heterogeneity suffixes tried by default, the
// usual model of each data type, and the functions that turn the selection options into the
// three lists of name parts (substitution names, frequency suffixes, rate suffixes) that the
// candidates are built from. Everything here is stateless.
#ifndef MORVANE_MAIN_PHYLOTESTING_NAMES_H
#define MORVANE_MAIN_PHYLOTESTING_NAMES_H

#include <string>
#include <vector>

#include "phylo-yaml/statespace.h"

typedef std::vector<std::string> StrVector;

// "DNA", "protein", "binary", "morphological", "MultiState", "codon", "PoMo", else "unknown".
const char *getSeqTypeName(PML::SeqType seq_type);
// "DNA", "AA", "BIN", "MORPH", "CODON", else empty.
std::string convertSeqTypeToSeqTypeName(PML::SeqType seq_type);
// The usual model of the data type (the non-reversible one for DNA and protein when nonrev,
// the non-reversible switch, is on); empty for multi-state and unrecognised data, which have
// none.
std::string getUsualModelSubst(PML::SeqType seq_type, bool nonrev);

// The items of a comma list, empty items kept; commas inside braces do not split.
StrVector split_model_list(const std::string &text);
bool same_name_ignoring_case(const std::string &a, const char *b);

void copyCString(const char *const *table, int count, StrVector &names, bool upper = false);
void appendCString(const char *const *table, int count, StrVector &names, bool upper = false);
// Sorts names into table order; names not in the table follow in their given order.
void reorderModelNames(StrVector &names, const char *const *table, int count);

// Substitution names for the data type from -m, -mset (or the merging set) and -msub; nonrev
// is the non-reversible switch.
void getModelSubst(PML::SeqType seq_type, bool standard_code, const std::string &model_name,
                   std::string model_set, const char *model_subset, bool nonrev, StrVector &names);
// Frequency suffixes for the data type from -mfreq (null: the default list).
void getStateFreqs(PML::SeqType seq_type, const char *freq_set, StrVector &names);
// The candidate that a DNA substitution name with a frequency suffix is: a named DNA model
// is its exchangeability pattern and its frequencies, so JC or K80 with free frequencies are
// F81+F and HKY+F, and HKY or GTR with equal ones ("+FQ") are K2P and SYM. Other names, and
// suffixes that keep the named model, give name + freq.
std::string dnaCandidateSubst(const std::string &name, const std::string &freq);
// Rate-heterogeneity suffixes: the base set appended, or a user list replacing names.
void getRateHet(PML::SeqType seq_type, const std::string &model_name, double invariant_fraction,
                const std::string &rate_set, StrVector &names);
// Whether the list mixes reversible and non-reversible models; a non-reversible name without
// the non-reversible switch (nonrev) stops the run.
bool mixRevNonrev(StrVector names, PML::SeqType seq_type, bool nonrev);
// The data type a model name implies; 2 for protein names and standard-code-only codon
// models, else 1.
int detectSeqType(const char *model_name, PML::SeqType &seq_type);
std::string detectSeqTypeName(const std::string &model_name);

// The rate option list in its fixed order (9 entries).
extern const char *rate_options[];
extern const int rate_option_count;
extern const char *dna_model_names[];
extern const int dna_model_count;

#endif

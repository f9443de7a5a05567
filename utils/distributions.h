// User-defined distributions: named pools of numbers from which a value is drawn uniformly at
// random, wherever a simulator or random-tree parameter accepts a number or a distribution
// name. Four pools are built in; a distribution file adds more; the name "uniform" draws a
// uniform value in [0, 1). Draws use the global random stream; every failure is fatal.
#ifndef MORVANE_UTILS_DISTRIBUTIONS_H
#define MORVANE_UTILS_DISTRIBUTIONS_H

#include <string>
#include <vector>

#include "utils/params.h"

// The built-in pools, in the distribution-file format.
extern const char BUILTIN_DISTRIBUTIONS[];

// Adds the pools of the file (plain or gzip), or the built-in pools when no file is given,
// to the settings' map. A name already in the map keeps its first definition.
void read_distributions(const char *filepath = nullptr);

// One value of the named pool; with non_negative, negative values are redrawn.
double random_number_from_distribution(const std::string &name, bool non_negative = false);
// A value of the named pool in [0, upper_bound).
double random_number_from_distribution_with_upperbound(const std::string &name, double upper_bound,
                                                       bool non_negative = false);

// The number the whole text holds, else a value drawn from the distribution the text names.
double convert_double_with_distribution(const char *str, bool non_negative = false);
// The number at the start of the text (end_pos: characters used), else a value drawn from
// the name that runs up to the separator (end_pos: the name's length).
double convert_double_with_distribution(const char *str, int &end_pos, bool non_negative = false,
                                        char separator = ',');
// The number the text holds (which must be below the bound), else a draw in [0, upper_bound).
double convert_double_with_distribution_and_upperbound(std::string str, double upper_bound,
                                                       bool non_negative = false);
// One value per separated item, each a number or a distribution name.
void convert_double_vec_with_distributions(const char *str, std::vector<double> &vec, bool non_negative = false,
                                           char separator = ',');
// The same into an array, which must receive exactly num_items values.
void convert_double_array_with_distributions(std::string str, double *array, int num_items,
                                             bool non_negative = false, char separator = ',');

// One non-negative draw per state from the comma-separated distribution names, normalised to
// sum 1.
void random_frequencies_from_distributions(double *freqs, int num_states, std::string list_distribution_names);

// One random branch length: from the branch-length distribution when one is set, else
// exponential of mean mean_len, pulled into [min_len, max_len].
double tryGeneratingBlength(Params &params);
// A random branch length in [min_len, max_len].
double randomLen(Params &params);

#endif

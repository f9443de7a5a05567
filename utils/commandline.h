// The command-line parser: turns the arguments into the settings record.
#ifndef MORVANE_UTILS_COMMANDLINE_H
#define MORVANE_UTILS_COMMANDLINE_H

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>

#include "utils/params.h"
#include "utils/treebuildernames.h"

// Writes every default, reads every option, then derives the settings that depend on several
// options. Ends the process on any error (exit 2 on the master, silently 0 on other ranks).
void parseArg(int argc, char *argv[], Params &params, const TreeBuilderNames &tree_builders);

// The option sequence, in the parser's fixed order. Each looks at argv[cnt]; when the argument
// is one of its options it reads the option's values (moving cnt to the last argument it
// consumed), stores them and returns true; otherwise it returns false and changes nothing.
// Errors are thrown as a constant message text or a composed std::string.
bool parseGeneralOptions(int argc, char *argv[], int &cnt, Params &params);   // help, diversity, random trees, tree summaries
bool parsePartitionOptions(int argc, char *argv[], int &cnt, Params &params,
                           const TreeBuilderNames &tree_builders); // partitions, terraces, simulation input, model sets
bool parseModelOptions(int argc, char *argv[], int &cnt, Params &params);     // rates, kernels, branch lengths, bootstrap, site outputs
bool parseSearchOptions(int argc, char *argv[], int &cnt, Params &params);    // NNI tests, NCBI trees, ultrafast bootstrap, memory, search
bool parseStartTreeOptions(int argc, char *argv[], int &cnt, Params &params,
                           const TreeBuilderNames &tree_builders); // start tree, threads, likelihood mapping, checkpoints, outputs
bool parseDatingOptions(int argc, char *argv[], int &cnt, Params &params);    // dating, neural-network models, simulator, placement path

// The option checks that need the whole command line (a random start tree of -t without a
// taxon count takes its taxa from the alignment, which may be named after -t). parseArg calls
// it after the last argument and before deriving the settings; it throws like the options.
void checkStartTreeOptions(const Params &params);

// The value as an integer of at least 1; throws the message for a smaller one.
int convert_positive_int(const char *value, const char *not_positive_message);

// True when the argument is exactly (case-sensitively) one of the written forms.
inline bool option_is(const char *arg, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (std::strcmp(arg, name) == 0)
            return true;
    return false;
}

// A copy of the text in upper case, for option values that are read in any case.
inline std::string upper_case(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Moves cnt to the option's value and returns it; throws the option's missing-value message
// when the command line ends first.
inline char *next_option_value(int argc, char *argv[], int &cnt, const char *missing_message) {
    cnt++;
    if (cnt >= argc)
        throw missing_message;
    return argv[cnt];
}
inline char *next_option_value(int argc, char *argv[], int &cnt, const std::string &missing_message) {
    cnt++;
    if (cnt >= argc)
        throw missing_message;
    return argv[cnt];
}

// Reads the rates of a birth-death random tree, "{<birth_rate>,<death_rate>}" (separated by
// '/' when the text holds one, else by ','), into birth_rate and death_rate of the settings.
// Throws usage when the text is not such a pair, birth_message when the birth rate is not
// positive, and "<death_rate> must be non-negative and less than <birth_rate>". Rates whose
// sum differs from 1 by more than 1e-5 are divided by their sum, after a warning.
void read_birth_death_rates(const std::string &text, const char *usage, const char *birth_message, Params &params);

#endif

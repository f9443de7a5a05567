// The table of the options that take numbers or a word from a closed set, and the one check of
// their values that the command-line parser makes for every such option.
#ifndef MORVANE_UTILS_OPTIONVALUES_H
#define MORVANE_UTILS_OPTIONVALUES_H

#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

enum class NumberKind { INTEGER, LARGE_INTEGER, REAL };

// A numeric option: its written forms, the kind of its numbers and the interval they must lie
// in. Its group parser reads the value as before; the table only says which values are sound.
struct NumericOption {
    std::vector<std::string> names;
    NumberKind kind = NumberKind::REAL;
    double lower = -std::numeric_limits<double>::infinity();
    double upper = std::numeric_limits<double>::infinity();
    bool lower_open = false, upper_open = false;
    int values = 1;             // the arguments it reads, each a number
    char separator = 0;         // several numbers in one argument, as in the range "1:10:2"
    std::string word;           // a word taken instead of a number (in any case), or none
    std::string suffixes;       // letters allowed right after the number (-mem 10G), or none

    NumericOption(std::initializer_list<const char *> written, NumberKind number_kind);
    NumericOption &atLeast(double bound);
    NumericOption &above(double bound);
    NumericOption &atMost(double bound);
    NumericOption &below(double bound);
    NumericOption &readsValues(int count);
    NumericOption &separatedBy(char character);
    NumericOption &orWord(const char *text);
    NumericOption &withSuffixes(const char *letters);

    bool named(const char *arg) const;
    bool inRange(double value) const;
    // What every number must be, as in "an integer of at least 1" or "a number above 0".
    std::string requirement() const;
};

// An option whose value is a word from a closed set, or a ','-separated list of such words
// when `list` is set; the words are compared case-sensitively, as the analyses compare them.
struct WordOption {
    std::vector<std::string> names;
    std::vector<std::string> words;
    bool list = false;

    bool named(const char *arg) const;
    bool accepts(const std::string &value) const;
};

const std::vector<NumericOption> &numericOptions();
const std::vector<WordOption> &wordOptions();
const NumericOption *findNumericOption(const char *arg);
const WordOption *findWordOption(const char *arg);

// The check of the value of the option at argv[cnt], made after its group parser has read the
// value and made its own checks, whose texts come first: each number must be of the option's
// kind and lie in its interval (NaN lies in none), a word must be one of the option's words.
// Throws a message naming the option and the value. The group parsers only store what they
// read, so nothing has used a value this check refuses.
void checkOptionValue(int argc, char *argv[], int cnt);

#endif

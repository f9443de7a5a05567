// Shared scalar types, state codes and the small helpers of the library for very many closely
// related sequences: message output, strict number parsing, number formatting, strings,
// streams and two array helpers. Everything lives in namespace verrin so that nothing clashes
// with the program's own helpers of the same names.
#ifndef MORVANE_VERRIN_UTILS_TOOLS_H
#define MORVANE_VERRIN_UTILS_TOOLS_H

#include <cstdint>
#include <ios>
#include <istream>
#include <limits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "utils/morvaneerror.h"

namespace verrin {

using StateType = uint16_t;
using PositionType = int32_t;
using LengthType = int16_t;
using LengthTypeLarge = int32_t;
using NumSeqsType = uint32_t;
using RealNumType = double;
using StrVector = std::vector<std::string>;

// Special state codes; 0 .. num_states-1 are definite states.
constexpr StateType TYPE_R = 250;       // as the reference
constexpr StateType TYPE_O = 251;       // one site with an explicit likelihood array
constexpr StateType TYPE_N = 252;       // no information
constexpr StateType TYPE_GAP = 253;     // gap
constexpr StateType TYPE_INVALID = 254; // the first invalid code

// The log-likelihood of an impossible merge or placement: loses every comparison.
constexpr RealNumType MIN_NEGATIVE = std::numeric_limits<RealNumType>::lowest();

// Products of likelihoods are rescaled at or below this value, multiplied by the largest
// double, whose natural logarithm is subtracted from the running log sum.
constexpr RealNumType MIN_CARRY_OVER = 1e-250;
constexpr RealNumType MAX_POSITIVE = std::numeric_limits<RealNumType>::max();
constexpr RealNumType LOG_MAX_POSITIVE = 709.782712893384;

// The protein alphabet in state order; the trailing X is not a state.
extern const char symbols_protein[];

// A stream failure whose text is exactly the message: the standard library's own appends the
// error category's description.
class FileError : public std::ios_base::failure {
public:
    explicit FileError(const std::string &message) : std::ios_base::failure(message), message_(message) {}
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Library-wide verbosity, set before a run and only read during it.
enum VerboseMode { VB_QUIET = 0, VB_MIN = 1, VB_MED = 2, VB_MAX = 3, VB_DEBUG = 4 };
extern int32_t verbose_mode;

// Message output: errors go to standard error, every line marked "ERROR: "; with quit set the
// run cannot go on and the error is thrown as a MorvaneError (utils/morvaneerror.h) carrying
// the message, which the entry of whoever runs the library writes and ends with (status 2).
// Warnings go to standard output.
void outError(const char *msg, bool quit = true);
void outError(const std::string &msg, bool quit = true);
void outError(const char *head, const char *tail, bool quit = true);
void outError(const char *head, const std::string &tail, bool quit = true);
// Writes an error that ended a run as outError writes its errors and returns its exit status;
// a finished run (status 0) writes nothing.
int reportError(const MorvaneError &error);
void outWarning(const char *msg);
void outWarning(const std::string &msg);

// Strict number parsing; failures throw std::invalid_argument quoting the offending text.
int convert_int(const char *str);
int convert_int(const char *str, int &end_pos);
PositionType convert_positiontype(const char *str);
int64_t convert_int64(const char *str);
int64_t convert_int64(const char *str, int &end_pos);
double convert_real_number(const char *str);
double convert_real_number(const char *str, int &end_pos);
void convert_int_vec(const char *str, std::vector<int> &vec);
void convert_real_number_vec(const char *str, std::vector<double> &vec, char separator = ',');
// A new array with one slot per blank-separated number; reading stops at the first failure.
void convert_real_numbers(double *&arr, std::string text);
void convert_range(const char *str, int &lower, int &upper, int &step_size);
void convert_range(const char *str, double &lower, double &upper, double &step_size);
void convert_string_vec(const char *str, std::vector<std::string> &vec, char separator = ',');
bool is_number(const std::string &s);

// Number formatting through a default string stream.
std::string convertPosTypeToString(PositionType n);
std::string convertIntToString(int n);
std::string convertInt64ToString(int64_t n);
std::string convertDoubleToString(double x);
std::string convertDoubleToString(double x, uint8_t precision);
// Whole seconds as hours, minutes and seconds without padding ("1h:2m:5s").
std::string convert_time(double seconds);

// Strings.
void trimString(std::string &s);
// Replaces every character outside letters, digits and - . / _ | by '_'; true when changed.
bool renameString(std::string &name);
void replaceSubStr(std::string &s, const std::string &from, const std::string &to);
bool iEquals(const std::string &a, const std::string &b);

// Streams and files.
// Reads one line ending at LF, CR or CR LF; the terminator is not stored.
std::istream &safeGetline(std::istream &in, std::string &line);
void resetStream(std::istream &in);
// Writes the file through the program's output layer: under a temporary name that takes the
// file's place only once all of it is written, so a full disk or a file-size limit leaves the
// old file (or none) rather than a cut one. A file that is one of the run's inputs, or that
// cannot be written, is a FileError ("Cannot write to file NAME").
void writeOutputFile(const std::string &path, const std::function<void(std::ostream &)> &body);
bool fileExists(const std::string &path);

// Arrays.
void reinitDoubleArr(double *&arr, uint16_t size, bool delete_first = true, bool zero = true);
void normalize_frequencies_from_index(double *freqs, int num_states, int start);

} // namespace verrin

#endif

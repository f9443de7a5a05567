// Run support shared by every part of the program: fatal errors, warnings, assertions,
// text conversions, file helpers and small numeric helpers.
#ifndef MORVANE_UTILS_TOOLS_H
#define MORVANE_UTILS_TOOLS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Global verbosity level: 0 quiet, 1 minimal (default), 2 medium, 3 maximal, 4 debug.
extern int verbose_mode;

// ---------------------------------------------------------------------------------------
// Errors, warnings and assertions
// ---------------------------------------------------------------------------------------

// Message of the handlers of failed allocations; on thread 0 it comes with a stack trace.
extern const char ERR_NO_MEMORY[];

// Writes the message and a newline to standard error; with quit set, ends the process with
// exit code 2 from whichever thread raises it. The first fatal error of the process writes
// its message and ends it; one raised meanwhile on another thread waits for that end. The
// exit handlers run (the log is closed, MPI finalised, unfinished output files removed), the
// static destructors do not, since other threads may still be running.
void outError(const char *error, bool quit = true);
void outError(const std::string &error, bool quit = true);
// The message followed directly by the argument, e.g. "File not found " + file name.
void outError(const char *error, const char *msg, bool quit = true);
void outError(const char *error, const std::string &msg, bool quit = true);
// Whether a fatal error (on any thread) is already ending the process.
bool fatal_error_in_progress();
// Notes that a signal handler ends the process (async-signal-safe): an error that another
// thread meets meanwhile (the log closed under it) waits for that end instead of ending the
// process with an error status of its own.
void note_process_ending_by_signal();

// While it lives, every error message of this thread (outError) begins with the subject and
// ": ", an enclosing subject before an inner one. A reader of an input opens one for the
// input, so that each refusal names it, whichever code below the reader refuses.
class ErrorSubject {
public:
    explicit ErrorSubject(std::string subject);
    ~ErrorSubject();
    ErrorSubject(const ErrorSubject &) = delete;
    ErrorSubject &operator=(const ErrorSubject &) = delete;
};

// The refusal of an input file that cannot be opened or read: "File not found or incorrect
// input, pls check it again." and, after a blank, the file's name.
std::string file_read_error(const std::string &name);

// Largest relative rate a user may give (exchangeabilities, mixture component rates): beyond
// it the other rates underflow once the model is normalised to mean rate 1.
const double MAX_GIVEN_RELATIVE_RATE = 1e6;

// A value the user gave for a model: unless `valid`, stops with the fatal error
// "<what> <value> in <model> must be <requirement>", so that a value out of its range never
// reaches the numerical code.
void check_given_value(bool valid, const std::string &what, double value, const std::string &model,
                       const std::string &requirement);

// Writes "WARNING: " and the text to standard output.
void outWarning(const char *warn);
void outWarning(const std::string &warn);

// Reports a failed internal invariant (file:line: function: Assertion `cond' failed.) and
// aborts. Always active, in every build.
[[noreturn]] void _my_assert(const char *expression, const char *func, const char *file, int line);

#define ASSERT(EXPRESSION) \
    ((EXPRESSION) ? (void)0 : _my_assert(#EXPRESSION, __PRETTY_FUNCTION__, __FILE__, __LINE__))

// Writes a demangled stack trace of at most max_frames frames; only on OpenMP thread 0.
void print_stacktrace(std::ostream &out, unsigned int max_frames = 63);

// ---------------------------------------------------------------------------------------
// Input kinds
// ---------------------------------------------------------------------------------------

// The kind of an input file, also used as the layout of an output alignment.
enum InputType {
    IN_NEWICK = 0,
    IN_NEXUS = 1,
    IN_FASTA = 2,
    IN_PHYLIP = 3,
    IN_COUNTS = 4,
    IN_CLUSTAL = 5,
    IN_MSF = 6,
    IN_FERROW = 7,
    IN_OTHER = 8
};

// ---------------------------------------------------------------------------------------
// Number parsers
//
// convert_int with one argument ends the run with a fatal error on bad input; every other
// parser throws the message as a std::string, which the caller reports with its own
// context. Messages read: <kind>, but found "<text>" instead. Values outside the range of
// the target type are reported as bad input.
// ---------------------------------------------------------------------------------------

// The whole text must be one integer.
int convert_int(const char *str);
// The same, throwing the message instead of ending the run.
int convert_whole_int(const char *str);
// Reads a leading integer; end_pos receives the number of characters consumed.
int convert_int(const char *str, int &end_pos);
int64_t convert_int64(const char *str);
int64_t convert_int64(const char *str, int &end_pos);
// The whole text must be one finite floating-point number.
double convert_double(const char *str);
double convert_double(const char *str, int &end_pos);

// Reads "upper", "lower:upper" or "lower:upper:step"; parts not given keep the values the
// references held beforehand.
void convert_range(const char *str, int &lower, int &upper, int &step_size);
void convert_range(const char *str, double &lower, double &upper, double &step_size);

// Lists of numbers separated by one separator each (blanks before a number are skipped);
// the vector is emptied first.
void convert_int_vec(const char *str, std::vector<int> &vec);
void convert_double_vec(const char *str, std::vector<double> &vec, char separator = ',');
// Splits at every separator, keeping empty pieces ("a,b," gives "a", "b", "").
void convert_string_vec(const char *str, std::vector<std::string> &vec, char separator = ',');

// ---------------------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------------------

// True when the whole text is one floating-point number other than plus infinity.
bool is_number(const std::string &str);
// Removes leading and trailing blanks, newlines, carriage returns and tabs in place.
void trimString(std::string &str);
// Case-insensitive equality.
bool iEquals(const std::string &a, const std::string &b);
// Reads one line ended by "\n", "\r" or "\r\n" (the end is consumed, not stored). A last line
// without a line end is returned normally; a call that reads nothing at the end of input
// sets end-of-file (and fail, as std::getline does).
std::istream &safeGetline(std::istream &is, std::string &line);
// Replaces every character other than letters, digits, "-", ".", "/", "_" and "|" by "_";
// returns whether anything was replaced. A "/" switches the default start tree from the
// embedded library's parsimony to the program's own.
bool renameString(std::string &name);

std::string convertIntToString(int number);
std::string convertInt64ToString(int64_t number);
std::string convertDoubleToString(double number);
// Whole seconds as "<h>h:<m>m:<s>s".
std::string convert_time(double sec);
// The name followed by ".fa" (FASTA), ".ferrow" (FERROW) or ".phy" (every other kind).
std::string getOutputNameWithExt(const InputType &format, const std::string &name);

// ---------------------------------------------------------------------------------------
// File helpers
// ---------------------------------------------------------------------------------------

bool fileExists(const std::string &path);
bool isDirectory(const char *path);
bool isFile(const char *path);
// Appends the bare names of the regular files in the directory, in listing order; false
// when the path is not a directory that can be opened. With `non_regular` the names of the
// other entries that are no folders (named pipes, devices, sockets) are appended too, for the
// check that refuses them as inputs.
bool getFilesInDir(const char *path, std::vector<std::string> &filenames, bool non_regular = false);
// Replaces the file's content with the text.
void printString2File(const std::string &text, const std::string &filename);
// Copies the source byte for byte into the target (which is created or emptied).
bool copyFile(const char *source, const char *target);
// Asks whether an existing file may be overwritten; true without asking when it is absent.
bool overwriteFile(const char *filename);

// Whether the text begins with the prefix, or holds the piece somewhere.
inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
inline bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != text.npos; }

// ---------------------------------------------------------------------------------------
// Numeric helpers
// ---------------------------------------------------------------------------------------

// A value is finite when its magnitude is at most the largest double (NaN is not).
inline bool is_finite_value(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

// Scales the values to sum 1; total_freq -1 means "compute the sum".
void normalize_frequencies(double *freqs, int num_states, double total_freq = -1.0,
                           bool show_warning = true);
// Scales freqs[starting_index .. starting_index + num_states - 1] to sum 1.
void normalize_frequencies_from_index(double *freqs, int num_states, int starting_index);
// Frobenius norm of the n x n row-major matrix times |scale|.
double frob_norm(const double *matrix, int n, double scale = 1.0);
// The index i < n (n > 0) of the largest row[i] + below[i], the first of equal ones, with that
// sum in best: one entry of a max-plus product, as the best-path recursions take it.
inline size_t best_sum_index(const double *row, const double *below, size_t n, double &best) {
    size_t index = 0;
    best = row[0] + below[0];
    for (size_t i = 1; i < n; i++) {
        const double value = row[i] + below[i];
        if (value > best) {
            best = value;
            index = i;
        }
    }
    return index;
}
// Copies the bytes; returns whether the target differed from the source before.
bool memcmpcpy(void *destination, const void *source, size_t num);
// Key of an unordered pair of small non-negative ints.
int pairInteger(int int1, int int2);
// Number of (logical) processors reported by the OpenMP runtime.
int countPhysicalCPUCores();

#endif

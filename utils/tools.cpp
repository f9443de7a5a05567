#include "utils/tools.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <omp.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <new>
#include <sstream>
#include <thread>

#include "utils/inputfiles.h"
#include "utils/logstream.h"
#include "utils/morvaneerror.h"
#include "utils/outputfile.h"
#include "utils/params.h"

const char ERR_NO_MEMORY[] = "Not enough memory!";

namespace {

// Set by the first fatal error of the process, on whichever thread it is raised.
std::atomic<bool> process_ending{false};
// (set by signal handlers as well, which only a lock-free atomic allows)
static_assert(std::atomic<bool>::is_always_lock_free, "the process-end flag must be lock-free");
thread_local bool this_thread_ends_process = false;

// A fatal error may be raised on any thread: a member of a kernel loop, a side-by-side climb.
// The first one ends the process; one raised meanwhile on another thread waits for that end,
// so the message is written once and no two threads run the exit at the same time. The exit
// runs the handlers registered for it (closing the log, removing unfinished output files) but
// no static destructors, which would pull the objects from under the threads still running.
void claim_process_end() {
    if (this_thread_ends_process)
        endProcess(ProcessEnd::at_once, 2); // the end itself failed: nothing more can be reported
    if (process_ending.exchange(true))
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    this_thread_ends_process = true;
}

// The subjects of the readers open on this thread, outermost first.
thread_local std::vector<std::string> error_subjects;

[[noreturn]] void end_process_with_error(int status = 2) {
    std::cout.flush();
    std::cerr.flush();
    endProcess(ProcessEnd::failed, status);
}

} // namespace

void outError(const char *error, bool quit) {
    if (quit)
        claim_process_end();
    if (std::strcmp(error, ERR_NO_MEMORY) == 0 && omp_get_thread_num() == 0)
        print_stacktrace(std::cerr);
    // Once the log has started, standard error puts "ERROR: " before every line itself;
    // before that (command-line errors, the output folder) the prefix is added here. A
    // message that brings its own prefix gets it only once either way.
    static const char PREFIX[] = "ERROR: ";
    const size_t prefix_length = sizeof(PREFIX) - 1;
    while (std::strncmp(error, PREFIX, prefix_length) == 0)
        error += prefix_length;
    std::string with_subjects;
    if (!error_subjects.empty() && *error) {
        try {
            for (const std::string &subject : error_subjects)
                with_subjects += subject + ": ";
            with_subjects += error;
            error = with_subjects.c_str();
        } catch (const std::bad_alloc &) {
            // no memory for the subjects: the message alone
        }
    }
    // (an empty message follows a help screen and says nothing itself)
    // A text that ends in its own line break would leave a bare "ERROR: " line below it.
    size_t length = std::strlen(error);
    while (length > 0 && (error[length - 1] == '\n' || error[length - 1] == '\r'))
        length--;
    // Progress text on standard output ("Tree 1", a line without its end yet) is ended first,
    // and written out, so that the message starts its own line on the console and in the log.
    if (!outputAtLineStart())
        std::cout << '\n';
    std::cout.flush();
    // The line goes out in one write with its prefix and line break: other threads may go on
    // printing, and on a console that takes standard output and error through one pipe their
    // text would otherwise fall inside the message.
    const bool own_prefix = std::cerr.rdbuf() != &_err_buf && length > 0;
    try {
        std::string line = own_prefix ? PREFIX : "";
        line.append(error, length);
        line += '\n';
        std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    } catch (const std::bad_alloc &) {
        // the memory is exhausted: the message in pieces rather than none
        if (own_prefix)
            std::cerr << PREFIX;
        std::cerr.write(error, static_cast<std::streamsize>(length));
        std::cerr << '\n';
    }
    std::cerr.flush();
    if (quit)
        end_process_with_error();
}

void outError(const std::string &error, bool quit) { outError(error.c_str(), quit); }

ErrorSubject::ErrorSubject(std::string subject) { error_subjects.push_back(std::move(subject)); }

ErrorSubject::~ErrorSubject() { error_subjects.pop_back(); }

std::string file_read_error(const std::string &name) {
    return "File not found or incorrect input, pls check it again. " + name;
}

bool fatal_error_in_progress() { return process_ending.load(); }

void note_process_ending_by_signal() { process_ending.store(true); }

void end_run(const MorvaneError &error) {
    if (error.status() == 0) {
        // a finished mode ends as a run that reached its last line
        std::cout.flush();
        endProcess(ProcessEnd::finished, 0);
    }
    if (error.status() == 2)
        outError(error.message());
    claim_process_end();
    outError(error.message(), false);
    end_process_with_error(error.status());
}

void outError(const char *error, const char *msg, bool quit) {
    std::string text = std::string(error) + msg;
    outError(text.c_str(), quit);
}

void outError(const char *error, const std::string &msg, bool quit) { outError(error, msg.c_str(), quit); }

void check_given_value(bool valid, const std::string &what, double value, const std::string &model,
                       const std::string &requirement) {
    if (!valid)
        outError(what + " " + convertDoubleToString(value) + " in " + model + " must be " + requirement);
}

void outWarning(const char *warn) { std::cout << "WARNING: " << warn << std::endl; }

void outWarning(const std::string &warn) { outWarning(warn.c_str()); }

void _my_assert(const char *expression, const char *func, const char *file, int line) {
    const char *slash = std::strrchr(file, '/');
    const char *base = slash ? slash + 1 : file;
    std::cerr << base << ":" << line << ": " << func << ": Assertion `" << expression << "' failed."
              << std::endl;
    std::abort();
}

void print_stacktrace(std::ostream &out, unsigned int max_frames) {
    if (omp_get_thread_num() != 0)
        return;
    out << "STACK TRACE FOR DEBUGGING:" << std::endl;

    void **addresses = new void *[max_frames + 1];
    int count = backtrace(addresses, static_cast<int>(max_frames + 1));
    char **symbols = backtrace_symbols(addresses, count);
    if (!symbols) {
        delete[] addresses;
        return;
    }
    size_t name_size = 256;
    char *name_buffer = static_cast<char *>(std::malloc(name_size));

    // Frame 0 is this routine itself.
    for (int i = 1; i < count; i++) {
        // A symbol line reads module(function+offset) [address]: find the first ")" that
        // follows a "+", the last "(" and the last "+" before it.
        char *begin_name = nullptr, *begin_offset = nullptr, *end_offset = nullptr;
        for (char *p = symbols[i]; *p; ++p) {
            if (*p == '(')
                begin_name = p;
            else if (*p == '+')
                begin_offset = p;
            else if (*p == ')' && begin_offset) {
                end_offset = p;
                break;
            }
        }
        if (!begin_name || !begin_offset || !end_offset || begin_name > begin_offset)
            continue;
        std::string mangled(begin_name + 1, begin_offset);
        int status = 0;
        char *demangled = abi::__cxa_demangle(mangled.c_str(), name_buffer, &name_size, &status);
        if (status == 0 && demangled) {
            name_buffer = demangled; // the demangler may have grown the buffer
            out << i << "   " << demangled << std::endl;
        } else {
            out << i << "   " << mangled << "()" << std::endl;
        }
    }
    std::free(name_buffer);
    std::free(symbols);
    delete[] addresses;
}

// ---------------------------------------------------------------------------------------
// Number parsers
// ---------------------------------------------------------------------------------------

namespace {

const char INTEGER_EXPECTED[] = "Expecting integer, but found \"";
const char DOUBLE_EXPECTED[] = "Expecting floating-point number, but found \"";

std::string bad_input(const char *kind, const char *text) {
    return std::string(kind) + text + "\" instead";
}

// Reads a leading base-10 integer of type T. False when nothing was consumed or the value
// does not fit in T (the reader itself would clamp or wrap it silently).
template <typename T> bool read_value(const char *str, T &value, char *&endptr) {
    errno = 0;
    long long read = std::strtoll(str, &endptr, 10);
    if (endptr == str)
        return false;
    if (errno == ERANGE || read < static_cast<long long>(std::numeric_limits<T>::min()) ||
        read > static_cast<long long>(std::numeric_limits<T>::max()))
        return false;
    value = static_cast<T>(read);
    return true;
}

// Reads a leading floating-point number. False when nothing was consumed or the value is
// infinite.
template <> bool read_value<double>(const char *str, double &value, char *&endptr) {
    value = std::strtod(str, &endptr);
    return endptr != str && !std::isinf(value);
}

const char *expected_kind(int) { return INTEGER_EXPECTED; }
const char *expected_kind(double) { return DOUBLE_EXPECTED; }

// Reads one number that must be followed by the end of the text or, when allowed, by ":".
template <typename T> T read_range_part(const char *str, char *&endptr, bool colon_allowed) {
    T value{};
    if (!read_value(str, value, endptr) || (*endptr != 0 && !(colon_allowed && *endptr == ':')))
        throw bad_input(expected_kind(T()), str);
    return value;
}

template <typename T> void read_range(const char *str, T &lower, T &upper, T &step_size) {
    char *endptr;
    T first = read_range_part<T>(str, endptr, true);
    upper = first;
    if (*endptr == 0)
        return;
    const char *second_text = endptr + 1;
    T second = read_range_part<T>(second_text, endptr, true);
    lower = first;
    upper = second;
    if (*endptr == 0)
        return;
    step_size = read_range_part<T>(endptr + 1, endptr, false);
}

template <typename T> void read_list(const char *str, std::vector<T> &vec, char separator) {
    vec.clear();
    const char *rest = str;
    do {
        char *endptr;
        T value{};
        if (!read_value(rest, value, endptr))
            throw bad_input(expected_kind(T()), rest);
        vec.push_back(value);
        rest = endptr;
        if (*rest == separator)
            rest++;
    } while (*rest != 0);
}

} // namespace

namespace {
// The whole text must be one number; else the message is thrown.
template <typename T> T read_whole(const char *str, const char *kind) {
    char *endptr;
    T value{};
    if (!read_value(str, value, endptr) || *endptr != 0)
        throw bad_input(kind, str);
    return value;
}

// A number at the start of the text; end_pos receives the characters consumed.
template <typename T> T read_leading(const char *str, int &end_pos, const char *kind) {
    char *endptr;
    T value{};
    if (!read_value(str, value, endptr))
        throw bad_input(kind, str);
    end_pos = static_cast<int>(endptr - str);
    return value;
}
} // namespace

int convert_whole_int(const char *str) { return read_whole<int>(str, INTEGER_EXPECTED); }

int convert_int(const char *str) {
    try {
        return convert_whole_int(str);
    } catch (const std::string &message) {
        outError(message);
    }
    return 0;
}

int convert_int(const char *str, int &end_pos) { return read_leading<int>(str, end_pos, INTEGER_EXPECTED); }

int64_t convert_int64(const char *str) { return read_whole<int64_t>(str, "Expecting large integer , but found \""); }

int64_t convert_int64(const char *str, int &end_pos) {
    return read_leading<int64_t>(str, end_pos, "Expecting large integer, but found \"");
}

double convert_double(const char *str) { return read_whole<double>(str, DOUBLE_EXPECTED); }

double convert_double(const char *str, int &end_pos) { return read_leading<double>(str, end_pos, DOUBLE_EXPECTED); }

void convert_range(const char *str, int &lower, int &upper, int &step_size) {
    read_range(str, lower, upper, step_size);
}

void convert_range(const char *str, double &lower, double &upper, double &step_size) {
    read_range(str, lower, upper, step_size);
}

void convert_int_vec(const char *str, std::vector<int> &vec) { read_list(str, vec, ','); }

void convert_double_vec(const char *str, std::vector<double> &vec, char separator) {
    read_list(str, vec, separator);
}

void convert_string_vec(const char *str, std::vector<std::string> &vec, char separator) {
    vec.clear();
    std::string piece;
    for (const char *p = str; *p; ++p) {
        if (*p == separator) {
            vec.push_back(piece);
            piece.clear();
        } else {
            piece += *p;
        }
    }
    vec.push_back(piece);
}

// ---------------------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------------------

bool is_number(const std::string &str) {
    const char *text = str.c_str();
    char *endptr;
    double value = std::strtod(text, &endptr);
    return endptr != text && *endptr == 0 && value != std::numeric_limits<double>::infinity();
}

void trimString(std::string &str) {
    const char *space = " \n\r\t";
    size_t first = str.find_first_not_of(space);
    if (first == std::string::npos) {
        str.clear();
        return;
    }
    size_t last = str.find_last_not_of(space);
    str = str.substr(first, last - first + 1);
}

bool iEquals(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::istream &safeGetline(std::istream &is, std::string &line) {
    line.clear();
    // The sentry takes care of locking and of a stream that is already bad; the buffer is
    // then read directly, which is faster than character extraction.
    std::istream::sentry guard(is, true);
    if (!guard)
        return is;
    std::streambuf *buffer = is.rdbuf();
    while (true) {
        int c = buffer->sbumpc();
        switch (c) {
        case '\n':
            return is;
        case '\r':
            if (buffer->sgetc() == '\n')
                buffer->sbumpc();
            return is;
        case std::streambuf::traits_type::eof():
            if (line.empty())
                is.setstate(std::ios::eofbit | std::ios::failbit);
            return is;
        default:
            line += static_cast<char>(c);
        }
    }
}

bool renameString(std::string &name) {
    bool renamed = false;
    for (char &c : name) {
        if (c == '/') {
            Params &params = Params::getInstance();
            // The embedded library's parsimony cannot handle such names.
            if (params.start_tree == 2)
                params.start_tree = 1;
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '|')
            continue;
        c = '_';
        renamed = true;
    }
    return renamed;
}

namespace {
template <typename T> std::string to_default_text(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}
} // namespace

std::string convertIntToString(int number) { return to_default_text(number); }

std::string convertInt64ToString(int64_t number) { return to_default_text(number); }

std::string convertDoubleToString(double number) { return to_default_text(number); }

std::string convert_time(double sec) {
    // A time past a billion billion seconds (a limit of -maxtime near the largest number, or
    // one that is infinite after the conversion to seconds) has no whole number of seconds to
    // show, and converting it would wrap to a negative count.
    const double LONGEST = 1e15 * 3600.0;
    if (sec >= LONGEST)
        return ">1e15h";
    // no time is shorter than none (a wall-time limit already passed, or no number at all)
    if (!(sec > 0))
        sec = 0;
    long long seconds = static_cast<long long>(sec);
    std::ostringstream out;
    out << seconds / 3600 << "h:" << (seconds % 3600) / 60 << "m:" << seconds % 60 << "s";
    return out.str();
}

std::string getOutputNameWithExt(const InputType &format, const std::string &name) {
    switch (format) {
    case IN_FASTA:
        return name + ".fa";
    case IN_FERROW:
        return name + ".ferrow";
    default:
        return name + ".phy";
    }
}

// ---------------------------------------------------------------------------------------
// File helpers
// ---------------------------------------------------------------------------------------

bool fileExists(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

bool isDirectory(const char *path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool isFile(const char *path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

bool getFilesInDir(const char *path, std::vector<std::string> &filenames, bool non_regular) {
    if (!isDirectory(path))
        return false;
    record_input_file(path);
    DIR *dir = opendir(path);
    if (!dir)
        return false;
    std::string prefix = path;
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string entry_path = prefix + name;
        if (isFile(entry_path.c_str()) || (non_regular && fileExists(entry_path) && !isDirectory(entry_path.c_str()))) {
            filenames.push_back(name);
            // the files of a folder read whole are inputs before each is opened
            record_input_file(entry_path);
        }
    }
    closedir(dir);
    return true;
}

void printString2File(const std::string &text, const std::string &filename) {
    std::ofstream out;
    open_output_stream(out, filename);
    if (!out.is_open()) {
        std::cout << "Unable to open file " << filename << std::endl;
        return;
    }
    out << text;
}

bool copyFile(const char *source, const char *target) {
    // Opening the target empties it; when it is the source itself (same name, a link, or
    // another path to it) that would destroy the data, and the copy is already in place.
    struct stat source_status, target_status;
    if (stat(source, &source_status) == 0 && stat(target, &target_status) == 0 &&
        source_status.st_dev == target_status.st_dev && source_status.st_ino == target_status.st_ino)
        return S_ISREG(source_status.st_mode) && access(source, R_OK) == 0 && access(target, W_OK) == 0;
    std::ifstream in;
    open_input_stream(in, source, std::ios::binary);
    std::ofstream out;
    open_output_stream(out, target, std::ios::binary);
    if (!in.is_open() || !out.is_open())
        return false;
    // Inserting an empty buffer sets the fail state of the target; that is not a failure.
    if (in.peek() != std::ifstream::traits_type::eof())
        out << in.rdbuf();
    // a full disk shows only when the last buffer goes out
    out.close();
    return !out.fail() && !in.bad();
}

bool overwriteFile(const char *filename) {
    std::ifstream in(filename);
    if (!in.is_open())
        return true;
    in.close();
    std::cout << "Overwrite " << filename << " (y/n)? ";
    std::cout.flush();
    char answer = 'n';
    std::cin >> answer;
    return answer == 'y' || answer == 'Y';
}

// ---------------------------------------------------------------------------------------
// Numeric helpers
// ---------------------------------------------------------------------------------------

namespace {
// Scales the values to sum 1; the sum must not vanish.
void scale_to_unit_sum(double *freqs, int num_states, double sum) {
    if (std::fabs(sum) < 1e-5)
        outError("Sum of state frequencies must be greater than zero!");
    double factor = 1.0 / sum;
    for (int i = 0; i < num_states; i++)
        freqs[i] *= factor;
}

double sum_of(const double *values, int count) {
    double sum = 0.0;
    for (int i = 0; i < count; i++)
        sum += values[i];
    return sum;
}
} // namespace

void normalize_frequencies(double *freqs, int num_states, double total_freq, bool show_warning) {
    ASSERT(num_states > 0);
    if (total_freq == -1.0)
        total_freq = sum_of(freqs, num_states);
    if (std::fabs(total_freq) < 1e-5)
        outError("Sum of state frequencies must be greater than zero!");
    if (std::fabs(total_freq - 1.0) < 1e-7)
        return;
    if (show_warning)
        outWarning("Normalizing state frequencies so that sum of them equals to 1");
    scale_to_unit_sum(freqs, num_states, total_freq);
}

void normalize_frequencies_from_index(double *freqs, int num_states, int starting_index) {
    ASSERT(num_states > 0);
    double *values = freqs + starting_index;
    scale_to_unit_sum(values, num_states, sum_of(values, num_states));
}

double frob_norm(const double *matrix, int n, double scale) {
    if (n <= 0)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n * n; i++) {
        double a = scale * matrix[i];
        sum += a * a;
    }
    return std::sqrt(sum);
}

bool memcmpcpy(void *destination, const void *source, size_t num) {
    bool differed = std::memcmp(destination, source, num) != 0;
    std::memcpy(destination, source, num);
    return differed;
}

int pairInteger(int int1, int int2) {
    int sum = int1 + int2;
    return sum * (sum + 1) / 2 + (int1 > int2 ? int1 : int2);
}

int countPhysicalCPUCores() { return omp_get_num_procs(); }

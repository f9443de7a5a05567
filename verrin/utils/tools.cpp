#include "verrin/utils/tools.h"

#include "utils/morvaneerror.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

#include <sys/stat.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace verrin {

const char symbols_protein[] = "ARNDCQEGHILKMFPSTWYVX";

int32_t verbose_mode = VB_MED;

namespace {

void write_error(const std::string &message) {
    // what the run has written to standard output goes out first: on one pipe with standard
    // error, text still buffered would otherwise come after, or cut into, the error line
    std::cout.flush();
    // every line of the message is marked, as the program's own errors are; a text that ends
    // in a line break leaves no bare mark below it
    std::string text(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::istringstream lines(text);
    std::string line, marked;
    while (std::getline(lines, line)) marked += "ERROR: " + line + '\n';
    // in one write: text that another thread prints meanwhile cannot fall inside a line
    std::cerr.write(marked.data(), static_cast<std::streamsize>(marked.size()));
    std::cerr.flush();
}

} // namespace

void outError(const char *msg, bool quit) {
    // the library never ends the process itself: the caller's entry writes the error
    if (quit) throw MorvaneError(msg);
    write_error(msg);
}

int reportError(const MorvaneError &error) {
    if (error.status() == 0) {
        std::cout.flush();
        return 0;
    }
    write_error(error.message());
    return error.status();
}

void outError(const std::string &msg, bool quit) { outError(msg.c_str(), quit); }

void outError(const char *head, const char *tail, bool quit) {
    outError(std::string(head) + tail, quit);
}

void outError(const char *head, const std::string &tail, bool quit) {
    outError(std::string(head) + tail, quit);
}

void outWarning(const char *msg) { std::cout << "WARNING: " << msg << std::endl; }

void outWarning(const std::string &msg) { outWarning(msg.c_str()); }

namespace {

const char INT_EXPECTED[] = "Expecting integer, but found \"";
const char INT64_EXPECTED[] = "Expecting large integer, but found \"";
const char REAL_EXPECTED[] = "Expecting floating-point number, but found \"";

[[noreturn]] void throw_expecting(const char *prefix, const char *found) {
    throw std::invalid_argument(std::string(prefix) + found + "\" instead");
}

// One integer of the int range at the start of str; nothing parsed, or a value out of the
// range (which a cast would wrap modulo 2^32), is an error quoting `quoted`.
long parse_long(const char *str, char *&end, const char *prefix, const char *quoted) {
    errno = 0;
    long value = strtol(str, &end, 10);
    if (end == str || errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        throw_expecting(prefix, quoted);
    return value;
}

// The same for the 64-bit range.
long long parse_long_long(const char *str, char *&end, const char *quoted) {
    errno = 0;
    long long value = strtoll(str, &end, 10);
    if (end == str || errno == ERANGE) throw_expecting(INT64_EXPECTED, quoted);
    return value;
}

// One finite number at the start of str; nothing parsed or an infinity is an error.
double parse_finite(const char *str, char *&end, const char *quoted) {
    double value = strtod(str, &end);
    if (end == str || std::isinf(value)) throw_expecting(REAL_EXPECTED, quoted);
    return value;
}

} // namespace

int convert_int(const char *str) {
    char *end;
    long value = parse_long(str, end, INT_EXPECTED, str);
    if (*end != 0) throw_expecting(INT_EXPECTED, str);
    return static_cast<int>(value);
}

int convert_int(const char *str, int &end_pos) {
    char *end;
    long value = parse_long(str, end, INT_EXPECTED, str);
    end_pos = static_cast<int>(end - str);
    return static_cast<int>(value);
}

PositionType convert_positiontype(const char *str) { return convert_int(str); }

int64_t convert_int64(const char *str) {
    char *end;
    long long value = parse_long_long(str, end, str);
    if (*end != 0) throw_expecting(INT64_EXPECTED, str);
    return value;
}

int64_t convert_int64(const char *str, int &end_pos) {
    char *end;
    long long value = parse_long_long(str, end, str);
    end_pos = static_cast<int>(end - str);
    return value;
}

double convert_real_number(const char *str) {
    char *end;
    double value = parse_finite(str, end, str);
    if (*end != 0) throw_expecting(REAL_EXPECTED, str);
    return value;
}

double convert_real_number(const char *str, int &end_pos) {
    char *end;
    double value = parse_finite(str, end, str);
    end_pos = static_cast<int>(end - str);
    return value;
}

void convert_int_vec(const char *str, std::vector<int> &vec) {
    vec.clear();
    const char *p = str;
    while (*p != 0) {
        char *end;
        vec.push_back(static_cast<int>(parse_long(p, end, INT_EXPECTED, p)));
        p = end;
        if (*p == ',') ++p;
    }
}

void convert_real_number_vec(const char *str, std::vector<double> &vec, char separator) {
    vec.clear();
    const char *p = str;
    while (*p != 0) {
        char *end;
        vec.push_back(parse_finite(p, end, p));
        p = end;
        if (*p == separator) ++p;
    }
}

void convert_real_numbers(double *&arr, std::string text) {
    size_t slots = 1;
    for (char c : text)
        if (c == ' ') ++slots;
    arr = new double[slots]();
    const char *p = text.c_str();
    for (size_t i = 0; i < slots; ++i) {
        char *end;
        double value = strtod(p, &end);
        if (end == p) break;
        arr[i] = value;
        p = end;
    }
}

namespace {

// Parses the components a[:b[:c]] of a range with `parse`, which reads one component from
// the given text and sets the end; every component must end at ':' or at the end.
template <typename T, typename Parse>
void parse_range(const char *str, T &lower, T &upper, T &step_size, const char *prefix, Parse parse) {
    T values[3];
    int count = 0;
    const char *p = str;
    while (true) {
        char *end;
        values[count] = parse(p, end);
        if (*end != 0 && (*end != ':' || count == 2)) throw_expecting(prefix, p);
        ++count;
        if (*end == 0) break;
        p = end + 1;
    }
    if (count == 1) {
        upper = values[0];
        return;
    }
    lower = values[0];
    upper = values[1];
    if (count == 3) step_size = values[2];
}

} // namespace

void convert_range(const char *str, int &lower, int &upper, int &step_size) {
    parse_range(str, lower, upper, step_size, INT_EXPECTED, [](const char *p, char *&end) {
        return static_cast<int>(parse_long(p, end, INT_EXPECTED, p));
    });
}

void convert_range(const char *str, double &lower, double &upper, double &step_size) {
    parse_range(str, lower, upper, step_size, REAL_EXPECTED,
                [](const char *p, char *&end) { return parse_finite(p, end, p); });
}

// These behave exactly as the program's own helpers of the same names.
void convert_string_vec(const char *str, std::vector<std::string> &vec, char separator) {
    ::convert_string_vec(str, vec, separator);
}

bool is_number(const std::string &s) { return ::is_number(s); }

std::string convertPosTypeToString(PositionType n) { return std::to_string(n); }

std::string convertIntToString(int n) { return std::to_string(n); }

std::string convertInt64ToString(int64_t n) { return std::to_string(n); }

std::string convertDoubleToString(double x) {
    std::ostringstream out;
    out << x;
    return out.str();
}

std::string convertDoubleToString(double x, uint8_t precision) {
    std::ostringstream out;
    out.precision(precision);
    out << x;
    return out.str();
}

std::string convert_time(double seconds) {
    int s = static_cast<int>(std::floor(seconds));
    return std::to_string(s / 3600) + "h:" + std::to_string((s % 3600) / 60) + "m:" +
           std::to_string(s % 60) + "s";
}

void trimString(std::string &s) { ::trimString(s); }

bool renameString(std::string &name) {
    bool changed = false;
    for (char &c : name) {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '/' && c != '_' &&
            c != '|') {
            c = '_';
            changed = true;
        }
    }
    return changed;
}

void replaceSubStr(std::string &s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.length(), to);
}

bool iEquals(const std::string &a, const std::string &b) { return ::iEquals(a, b); }

std::istream &safeGetline(std::istream &in, std::string &line) { return ::safeGetline(in, line); }

void resetStream(std::istream &in) {
    in.clear();
    in.seekg(0, std::ios::beg);
}

void writeOutputFile(const std::string &path, const std::function<void(std::ostream &)> &body) {
    const std::string refusal = ::output_is_input(path);
    if (!refusal.empty()) throw FileError(refusal);
    if (!::try_write_output_file(path, body)) throw FileError("Cannot write to file " + path);
}

bool fileExists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void reinitDoubleArr(double *&arr, uint16_t size, bool delete_first, bool zero) {
    if (delete_first) delete[] arr;
    arr = zero ? new double[size]() : new double[size];
}

void normalize_frequencies_from_index(double *freqs, int num_states, int start) {
    assert(num_states > 0);
    double sum = 0;
    for (int i = start; i < start + num_states; ++i) sum += freqs[i];
    if (std::fabs(sum) < 1e-5) throw std::logic_error("Sum of state frequencies must be greater than zero!");
    for (int i = start; i < start + num_states; ++i) freqs[i] /= sum;
}

} // namespace verrin

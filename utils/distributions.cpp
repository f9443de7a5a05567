#include "utils/distributions.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "utils/gzstream.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

const char FORMAT_ERROR[] = "Each distribution should be defined in one line as <distribution_name> "
                            "<num_rand_numbers> <random_num_1> <random_num_2> ... <random_num_n>";

const int MAX_ATTEMPTS = 1000;

// The value at a position of a pool text: the number read from just after the position-th
// blank (leading white space skipped, as the number reader does; nothing readable gives 0).
double value_at_position(const std::string &numbers, int position) {
    size_t start = 0;
    for (int i = 0; i < position && start != std::string::npos; i++) {
        start = numbers.find(' ', start);
        if (start != std::string::npos)
            start++;
    }
    if (start == std::string::npos || start >= numbers.size())
        return 0.0;
    return std::strtod(numbers.c_str() + start, nullptr);
}

// True when a piece of a pool text between two blanks is empty or one number (a carriage
// return left by a Windows line end is ignored).
bool is_pool_piece(const std::string &piece) {
    std::string text = piece;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text.empty() || is_number(text);
}

// Counts, checks and reads the numbers text of one pool line.
Distribution make_pool(const std::string &numbers) {
    Distribution pool;
    pool.random_numbers = numbers;
    int blanks = 0;
    for (char c : numbers)
        blanks += c == ' ';
    pool.pool_size = blanks + ((numbers.empty() || numbers.back() == ' ') ? 0 : 1);
    size_t start = 0;
    for (int i = 0; i < pool.pool_size; i++) {
        size_t end = numbers.find(' ', start);
        std::string piece = numbers.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A piece that is not a number would be read as a wrong value at every draw.
        if (!is_pool_piece(piece))
            outError(FORMAT_ERROR);
        // Same reading as value_at_position, without scanning the text again.
        pool.values.push_back(std::strtod(numbers.c_str() + start, nullptr));
        start = end == std::string::npos ? numbers.size() : end + 1;
    }
    return pool;
}

// A line written as the format message reads, a count and then that many numbers: the count is
// no field of the format but the pool's first value, which the user is told.
void warn_of_count(const std::string &name, const std::string &numbers, const Distribution &pool,
                   const char *filepath) {
    const std::string first = numbers.substr(0, numbers.find(' '));
    if (pool.pool_size < 2 || first.find_first_not_of("0123456789") != std::string::npos ||
        pool.values[0] != pool.pool_size - 1)
        return;
    outWarning("The distribution " + name + " of " + filepath + " begins with " + first + " and " + first +
               " more numbers: a line holds no count of its numbers, so " + first + " is one of its values");
}

// The pools of the lines; `filepath` names a user's file (none for the built-in pools).
void read_distribution_lines(std::istream &in, const char *filepath) {
    std::map<std::string, Distribution> &distributions = Params::getInstance().distributions;
    std::string line;
    while (std::getline(in, line)) {
        // A line holding only the carriage return of a Windows line end is empty too.
        if (line.empty() || line == "\r")
            continue;
        size_t blank = line.find(' ');
        if (blank == std::string::npos)
            outError(FORMAT_ERROR);
        std::string name = line.substr(0, blank);
        if (distributions.count(name))
            continue;
        distributions[name] = make_pool(line.substr(blank + 1));
        if (filepath)
            warn_of_count(name, line.substr(blank + 1), distributions[name], filepath);
    }
}

// The pool of a name, or the fatal error for a missing (or empty) one.
const Distribution &find_pool(const std::string &name) {
    const std::map<std::string, Distribution> &distributions = Params::getInstance().distributions;
    auto it = distributions.find(name);
    if (it == distributions.end() || it->second.random_numbers.empty()) {
        if (name.empty())
            outError("Expecting a double or a distribution name, but found an empty string");
        outError("Expecting a double or a distribution name, but found " + name +
                 ". Could not found the distribution named " + name);
    }
    return it->second;
}

// One uniformly chosen value of the pool.
double draw_from_pool(const Distribution &pool) {
    int position = random_int(pool.pool_size);
    if (position < (int)pool.values.size())
        return pool.values[position];
    return value_at_position(pool.random_numbers, position);
}

// The number the whole text holds (a reading failure ends the run with its message), or
// false when the text is not a number.
bool read_whole_number(const std::string &text, double &value) {
    if (!is_number(text))
        return false;
    try {
        value = convert_double(text.c_str());
    } catch (const std::string &message) {
        outError(message);
    } catch (const char *message) {
        outError(message);
    }
    return true;
}

} // namespace

void read_distributions(const char *filepath) {
    if (!filepath) {
        std::istringstream in(BUILTIN_DISTRIBUTIONS);
        read_distribution_lines(in, nullptr);
        return;
    }
    const std::string error = std::string("Error in reading ") + filepath + ": " +
                              "File not found or incorrect input, pls check it again.";
    if (isDirectory(filepath))
        outError(error);
    igzstream in(filepath);
    if (!in.is_open() || in.fail())
        outError(error);
    read_distribution_lines(in, filepath);
    // a cut-off or damaged compressed file shows when it is closed
    in.close();
    if (in.bad())
        outError(error);
}

double random_number_from_distribution(const std::string &name, bool non_negative) {
    if (name == "uniform")
        return random_double();
    const Distribution &pool = find_pool(name);
    for (int attempt = 0; attempt < MAX_ATTEMPTS; attempt++) {
        double value = draw_from_pool(pool);
        if (!non_negative || value >= 0)
            return value;
    }
    outError("Sorry! We failed to generate a random non-negative number from the distribution " + name +
             " after 1,000 attempts!");
    return 0;
}

double random_number_from_distribution_with_upperbound(const std::string &name, double upper_bound,
                                                       bool non_negative) {
    const Distribution *pool = name == "uniform" ? nullptr : &find_pool(name);
    for (int attempt = 0; attempt < MAX_ATTEMPTS; attempt++) {
        double value = pool ? draw_from_pool(*pool) : random_double();
        if (value >= 0 && value < upper_bound)
            return value;
    }
    outError("Unfortunately, could not generate a random number between 0 and " + convertDoubleToString(upper_bound) +
             " using the list/distribution " + name + " after 1000 attempts.");
    return 0;
}

double convert_double_with_distribution(const char *str, bool non_negative) {
    double value;
    if (read_whole_number(str, value))
        return value;
    return random_number_from_distribution(str, non_negative);
}

double convert_double_with_distribution(const char *str, int &end_pos, bool non_negative, char separator) {
    char *end = nullptr;
    double value = std::strtod(str, &end);
    if (end != str && std::isfinite(value)) {
        end_pos = (int)(end - str);
        return value;
    }
    std::string name = str;
    size_t cut = name.find(separator);
    if (cut != std::string::npos)
        name = name.substr(0, cut);
    end_pos = (int)name.size();
    return random_number_from_distribution(name, non_negative);
}

double convert_double_with_distribution_and_upperbound(std::string str, double upper_bound, bool non_negative) {
    double value;
    if (read_whole_number(str, value)) {
        if (value >= upper_bound)
            outError("The input number (" + str + ") must be less than " + convertDoubleToString(upper_bound) +
                     ". Please check and try again!");
        return value;
    }
    return random_number_from_distribution_with_upperbound(str, upper_bound, non_negative);
}

void convert_double_vec_with_distributions(const char *str, std::vector<double> &vec, bool non_negative,
                                           char separator) {
    vec.clear();
    std::string rest = str;
    while (!rest.empty()) {
        size_t cut = rest.find(separator);
        std::string item = rest.substr(0, cut);
        rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
        vec.push_back(convert_double_with_distribution(item.c_str(), non_negative));
    }
}

void convert_double_array_with_distributions(std::string str, double *array, int num_items, bool non_negative,
                                             char separator) {
    int separators = 0;
    for (char c : str)
        separators += c == separator;
    if (separators != num_items - 1)
        outError("The number of items in " + str + " is " + convertIntToString(separators + 1) +
                 ", which is different from the expected number of items (" + convertIntToString(num_items) +
                 "). Please check and try again!");
    size_t start = 0;
    for (int i = 0; i < num_items; i++) {
        size_t cut = str.find(separator, start);
        std::string item = str.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        array[i] = convert_double_with_distribution(item.c_str(), non_negative);
        start = cut == std::string::npos ? str.size() : cut + 1;
    }
}

void random_frequencies_from_distributions(double *freqs, int num_states, std::string list_distribution_names) {
    std::vector<std::string> names;
    convert_string_vec(list_distribution_names.c_str(), names, ',');
    if ((int)names.size() != num_states)
        outError("The number of distributions specified in " + list_distribution_names + " (" +
                 convertIntToString((int)names.size()) + ") is different from the number of states (" +
                 convertIntToString(num_states) + "). Please check and try again!");
    double sum = 0;
    for (int i = 0; i < num_states; i++) {
        freqs[i] = random_number_from_distribution(names[i], true);
        sum += freqs[i];
    }
    // Pools of zeros alone cannot be normalised; dividing would give undefined frequencies.
    if (sum <= 0)
        outError("Sum of state frequencies must be greater than zero!");
    for (int i = 0; i < num_states; i++)
        freqs[i] /= sum;
}

double tryGeneratingBlength(Params &params) {
    if (params.branch_distribution)
        return random_number_from_distribution(params.branch_distribution, true);
    double length = random_double_exponential_distribution(params.mean_len);
    if (length < params.min_len)
        length = params.min_len + random_int(1000) / 1e6;
    if (length > params.max_len)
        length = params.max_len - random_int(1000) / 1e6;
    return length;
}

double randomLen(Params &params) {
    for (int attempt = 0; attempt < MAX_ATTEMPTS; attempt++) {
        double length = tryGeneratingBlength(params);
        if (length >= params.min_len && length <= params.max_len)
            return length;
    }
    outError("Failed to generate a branch length (in the range(" + convertDoubleToString(params.min_len) + ", " +
             convertDoubleToString(params.max_len) + ")) after 1000 attempts. Please check the input and try again!");
    return 0;
}

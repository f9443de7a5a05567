// Rates and state frequencies of a ModelMarkov given by the user: lists in model strings,
// parameter streams, model parameter files and model-definition texts. Every number may be
// a plain number or the name of a distribution from which a value is drawn.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "model/modelmarkov.h"
#include "alignment/alignment.h"
#include "tree/phylotree.h"
#include "utils/distributions.h"
#include "utils/tools.h"
#include "utils/gzstream.h"

namespace {

char list_separator(const std::string &text) { return text.find('/') != std::string::npos ? '/' : ','; }

// The one reader of the numbers of a parameter stream: a number, or a value drawn from the
// distribution the word names; a word that is neither ends the run. "nan" (any case, signed,
// with a payload) reads as a number but is none: it would turn the rate matrix and every
// likelihood into NaN, so it is refused as the words are (as "inf" and "1e400" are).
double stream_number(const std::string &token, bool non_negative) {
    const double value = convert_double_with_distribution(token.c_str(), non_negative);
    if (std::isnan(value))
        throw token + " is not a number";
    return value;
}

// Reads the next whitespace-separated token as a (drawn) number.
bool read_token(std::istream &in, double &value, bool non_negative) {
    std::string token;
    if (!(in >> token))
        return false;
    value = stream_number(token, non_negative);
    return true;
}

// Whether the text's first word is a number, and its value.
bool leading_number(const std::string &text, double &value) {
    const char *start = text.c_str();
    char *end = nullptr;
    value = std::strtod(start, &end);
    return end != start;
}

} // namespace

void ModelMarkov::checkGivenRates(const std::vector<double> &values, const std::string &model_text) {
    for (double value : values) {
        if (value < 0.0)
            outError("Negative rates found");
        check_given_value(value <= MAX_GIVEN_RELATIVE_RATE, "Rate", value, model_text,
                          "at most " + convertDoubleToString(MAX_GIVEN_RELATIVE_RATE));
    }
}

double ModelMarkov::readRateEntry(std::istream &in) {
    double value = 0.0;
    if (!read_token(in, value, true))
        throw name + ": Rate entries could not be read";
    if (value < 0.0)
        throw std::string("Negative rates found");
    return value;
}

double ModelMarkov::readDiagonalEntry(std::istream &in) {
    double value = 0.0;
    if (!read_token(in, value, false))
        throw name + ": Rate entries could not be read";
    return value;
}

void ModelMarkov::readLowerTriangleRates(std::istream &in) {
    const int n = num_states;
    for (int row = 1; row < n; row++)
        for (int col = 0; col < row; col++)
            rates[col * (2 * n - col - 1) / 2 + (row - col - 1)] = readRateEntry(in);
}

void ModelMarkov::readRates(std::string str) {
    const int num_rates = getNumRateEntries();
    std::cout << "readRates " << str << std::endl;
    if (str.find("equalrate") != std::string::npos) {
        for (int i = 0; i < num_rates; i++)
            rates[i] = 1.0;
    } else {
        const char separator = list_separator(str);
        int end_pos = 0;
        for (int i = 0; i < num_rates; i++) {
            int used = 0;
            rates[i] = convert_double_with_distribution(str.substr(end_pos).c_str(), used, true, separator);
            end_pos += used;
            if (rates[i] <= 0.0)
                outError("Non-positive rates found");
            check_given_value(rates[i] <= MAX_GIVEN_RELATIVE_RATE, "Rate", rates[i], name + "{" + str + "}",
                              "at most " + convertDoubleToString(MAX_GIVEN_RELATIVE_RATE));
            if (i == num_rates - 1) {
                if (end_pos < static_cast<int>(str.length()))
                    outError("String too long ", str);
                break;
            }
            if (end_pos >= static_cast<int>(str.length()))
                outError("Unexpected end of string ", str);
            if (str[end_pos] != ',' && str[end_pos] != '/')
                outError("Comma to separate rates not found in ", str);
            end_pos++;
            if (end_pos >= static_cast<int>(str.length()))
                outError("The number of input rates (" + convertIntToString(i + 1) +
                         ") is less than the number of expected rates (" + convertIntToString(num_rates) +
                         "). Please check and try again.");
        }
    }
    num_params = 0;
    given_values_kept = true;
}

void ModelMarkov::readStateFreq(std::string str) {
    const int n = num_states;
    const char separator = list_separator(str);
    int end_pos = 0;
    for (int i = 0; i < n; i++) {
        int used = 0;
        state_freq[i] = convert_double_with_distribution(str.substr(end_pos).c_str(), used, true, separator);
        end_pos += used;
        if (!(state_freq[i] >= 0.0 && state_freq[i] <= 1.0)) // NaN too
            outError("State frequency must be in [0,1] in ", str);
        if (i == n - 1) {
            if (end_pos < static_cast<int>(str.length()))
                outError("Unexpected end of string " + str +
                         ". You may supply more frequencies than the number of states.");
            break;
        }
        if (end_pos < static_cast<int>(str.length())) {
            char c = str[end_pos];
            if (c != ',' && c != ' ' && c != '/')
                outError("Comma/Space/Forward slash to separate state frequencies not found in ", str);
            end_pos++;
        }
        if (end_pos >= static_cast<int>(str.length()))
            outError("The number of frequencies (" + convertIntToString(i + 1) +
                     ") is less than the number of states (" + convertIntToString(n) +
                     "). Please check and try again.");
    }
    double sum = 0.0;
    for (int i = 0; i < n; i++)
        sum += state_freq[i];
    if (std::fabs(sum) <= 1e-5)
        outError("Sum of all state frequencies must be greater than zero!");
    if (std::fabs(sum - 1.0) >= 1e-7) {
        outWarning("Normalizing State frequencies so that sum of them equals to 1");
        for (int i = 0; i < n; i++)
            state_freq[i] /= sum;
    }
    // A state of frequency 0 cannot be observed: every site that shows it would have
    // likelihood 0, which the likelihood code could only report as an underflow.
    Alignment *aln = phylo_tree ? phylo_tree->aln : nullptr;
    if (aln && aln->seq_type != PML::SEQ_POMO && aln->num_states == n) {
        std::vector<unsigned int> counts(n);
        aln->computeAbsoluteStateFreq(counts.data());
        for (int i = 0; i < n; i++)
            if (state_freq[i] <= 0.0 && counts[i] > 0)
                outError("State frequency 0 of " + aln->convertStateBackStr(static_cast<PML::StateType>(i)) + " in +F{" +
                         str + "} must be above 0: the alignment holds that state " +
                         convertIntToString(static_cast<int>(counts[i])) + " times");
    }
}

void ModelMarkov::readRates(std::istream &in) {
    const int n = num_states;
    const int num_rates = getNumRateEntries();
    std::string first;
    if (!(in >> first))
        throw std::string("Rate entries could not be read");
    if (first == "equalrate") {
        for (int i = 0; i < num_rates; i++)
            rates[i] = 1.0;
        return;
    }
    if (isReversible()) {
        rates[0] = stream_number(first, true);
        if (rates[0] < 0.0)
            throw std::string("Negative rates not allowed");
        for (int i = 1; i < num_rates; i++) {
            if (!read_token(in, rates[i], true))
                throw std::string("Rate entries could not be read");
            if (rates[i] < 0.0)
                throw std::string("Negative rates not allowed");
        }
        return;
    }
    // The full matrix row by row, its diagonal included.
    int k = 0;
    for (int row = 0; row < n; row++) {
        double row_sum = 0.0;
        for (int col = 0; col < n; col++) {
            if (row == 0 && col == 0) {
                row_sum += stream_number(first, false);
            } else if (row == col) {
                row_sum += readDiagonalEntry(in);
            } else {
                rates[k] = readRateEntry(in);
                row_sum += rates[k++];
            }
        }
        if (std::fabs(row_sum) > 1e-3)
            throw "Row " + convertIntToString(row) + " does not sum to 0";
    }
}

void ModelMarkov::readStateFreq(std::istream &in) {
    const int n = num_states;
    for (int i = 0; i < n; i++) {
        if (!read_token(in, state_freq[i], true))
            throw std::string("State frequencies could not be read");
        if (state_freq[i] < 0.0)
            throw std::string("Negative state frequencies found");
    }
    double sum = 0.0;
    for (int i = 0; i < n; i++)
        sum += state_freq[i];
    // (dividing by a zero sum would make every frequency NaN)
    if (std::fabs(sum) <= 1e-5)
        throw std::string("Sum of all state frequencies must be greater than zero!");
    if (std::fabs(sum - 1.0) >= 1e-7)
        for (int i = 0; i < n; i++)
            state_freq[i] /= sum;
}

namespace {

// Runs a reader, turning the message text it throws into a fatal error.
template <class Reader> void read_or_fail(Reader reader) {
    try {
        reader();
    } catch (std::string &message) {
        outError(message);
    } catch (const char *message) {
        outError(message);
    }
}

// Refuses a word past the model's numbers: the file is not in the model's form (a full
// matrix given for a reversible model, for one), and reading on would silently take other
// numbers than the ones meant. Only in the lower-triangle files of protein and morphological
// models is text after the numbers a note that stays unread, as in the published matrix
// files, which end with the names of the states and the reference; a number there is refused.
void refuse_words_after(ModelMarkov &model, std::istream &in, bool equal_rates) {
    std::string extra;
    if (!(in >> extra))
        return;
    char *end = nullptr;
    std::strtod(extra.c_str(), &end);
    if ((end == extra.c_str() || *end != 0) && model.readsNotesAfterParameters())
        return;
    const int n = model.num_states;
    const int num_rates = model.isReversible() ? n * (n - 1) / 2 : n * n;
    std::string message = "The model reads " +
                          (equal_rates ? std::string("the word equalrate")
                                       : model.isReversible() ? convertIntToString(num_rates) + " rates"
                                                             : "a " + convertIntToString(n) + " x " +
                                                                   convertIntToString(n) + " rate matrix") +
                          " and " + convertIntToString(n) + " state frequencies, but " + extra + " follows them";
    int words = (equal_rates ? 1 : num_rates) + n + 1;
    for (std::string word; in >> word;)
        words++;
    if (model.isReversible() && words == n * n + n)
        message += " (a full " + convertIntToString(n) + " x " + convertIntToString(n) +
                   " matrix is read only as the rate matrix of a non-reversible model, whose first "
                   "entry is negative and whose rows each sum to 0)";
    throw message;
}

} // namespace

// Steps shared by a parameter file and a parameter text once the kind is set: rates,
// frequencies, no number after them, the report, and for a non-reversible matrix the check of
// the frequencies against its stationary distribution.
static void read_parameter_stream(ModelMarkov &model, std::istream &in, bool equal_rates) {
    read_or_fail([&]() {
        model.readRates(in);
        model.readStateFreq(in);
        refuse_words_after(model, in, equal_rates);
    });
    model.num_params = 0;
    model.writeInfo(std::cout);
    if (model.isReversible())
        return;
    const int n = model.num_states;
    std::vector<double> read_freq(model.state_freq, model.state_freq + n);
    read_or_fail([&]() { model.decomposeRateMatrix(); });
    for (int i = 0; i < n; i++)
        if (std::fabs(model.state_freq[i] - read_freq[i]) > 1e-3)
            std::cout << "WARNING: State " << i << " frequency " << model.state_freq[i] << " does not match "
                      << read_freq[i] << std::endl;
}

void ModelMarkov::readParametersOfUnknownName(const char *model_name, bool adapt_tree) {
    if (!fileExists(model_name))
        outError(std::string(model_name) + " is neither a known model nor a model file");
    readParameters(model_name, adapt_tree);
}

namespace {
// The partition whose models are being built on this thread; empty outside one.
thread_local std::string partition_in_build;
} // namespace

ModelFilePartition::ModelFilePartition(const std::string &partition_name) : outer(partition_in_build) {
    partition_in_build = partition_name;
}

ModelFilePartition::~ModelFilePartition() { partition_in_build = outer; }

void ModelMarkov::readParameters(const char *file_name, bool adapt_tree) {
    if (!fileExists(file_name))
        outError("File not found ", file_name);
    std::cout << "Reading model parameters from file " << file_name << std::endl;
    // Every refusal below, whichever reader raises it, names the file (and its partition).
    ErrorSubject subject("Model file " + std::string(file_name) +
                         (partition_in_build.empty() ? "" : " of partition " + partition_in_build));
    // a model named by its file has no other name yet; the matrix reader's messages begin with it
    if (name.empty())
        name = file_name;

    // The kind of model: a negative first number is the diagonal of a full rate matrix.
    std::string first;
    {
        igzstream in(file_name);
        if (!in.is_open())
            outError(std::string("Unidentified error while reading file, pls check it carefully again.") + file_name);
        in >> first;
        double value = 0.0;
        setReversible(!(leading_number(first, value) && value < 0.0), adapt_tree);
    }

    igzstream in(file_name);
    if (!in.is_open())
        outError("Invalid model name ", file_name);
    read_parameter_stream(*this, in, first == "equalrate");
    if (!finish_reading(in))
        outError(file_read_error(file_name));
}

void ModelMarkov::readParametersString(std::string &model_str, bool adapt_tree) {
    std::istringstream words(model_str);
    std::string word;
    words >> word;
    double first = 0.0;
    // "equalrate" opens a reversible text; another word names a distribution.
    if (!leading_number(model_str, first) && word != "equalrate") {
        int used = 0;
        first = convert_double_with_distribution(model_str.c_str(), used, false, ',');
    }
    setReversible(first >= 0.0, adapt_tree);
    std::istringstream in(model_str);
    read_parameter_stream(*this, in, word == "equalrate");
}

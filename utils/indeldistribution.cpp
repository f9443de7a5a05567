/*
 * Turns a distribution text into an IndelDistribution record and later draws sizes from that
 * record. parseIndelDis picks a parser by the prefix of the text; the parser checks the numbers,
 * converts them to what the draw needs and appends an information line.
 * random_int_from_indel_distribution reads the stored kind back and calls the matching draw. The
 * draws rely on the ranges checked during parsing and take their numbers from random_double, so
 * the count and order of these calls decide what later draws get.
 */
#include "utils/indeldistribution.h"

#include <climits>
#include <cmath>
#include <vector>

#include "utils/distributions.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// The kind travels as the number in indel_dis_type and is read back by the switch in
// random_int_from_indel_distribution. A new kind needs a case there, or it is drawn as a
// user-defined one.
enum IndelKind { NEGATIVE_BINOMIAL = 0, ZIPFIAN = 1, LAVALETTE = 2, GEOMETRIC = 3, USER_DEFINED = 4 };

bool ends_with(const std::string &text, char c) { return !text.empty() && text.back() == c; }

// The number a (part of a) distribution text holds; a bad text throws the conversion message,
// a value that is not finite is refused.
double read_number(const std::string &text) {
    double value = convert_double(text.c_str());
    // A NaN makes every < and <= test false, so without this check it would pass the range tests
    // of the callers.
    if (!std::isfinite(value))
        throw "The indel-size parameter " + text + " must be a finite number";
    return value;
}

// Splits the text at its first separator; false when it has none.
bool split_at(const std::string &text, char separator, std::string &before, std::string &after) {
    // Only the first separator counts: "5/12/3" gives "5" and "12/3". Without a separator, before
    // and after keep their old contents.
    size_t cut = text.find(separator);
    if (cut == std::string::npos)
        return false;
    before = text.substr(0, cut);
    after = text.substr(cut + 1);
    return true;
}

// The text between the braces of "{...}" after a three-letter prefix, or false when the rest
// is not enclosed in braces.
bool braced_body(const std::string &rest, std::string &body) {
    // The size test comes first because front and back need a non-empty string. "{2/50}" gives
    // "2/50", and "{}" gives an empty body.
    if (rest.size() < 2 || rest.front() != '{' || rest.back() != '}')
        return false;
    body = rest.substr(1, rest.size() - 2);
    return true;
}

int read_maximum(const std::string &text) {
    int maximum = convert_int(text.c_str());
    if (maximum < 1)
        throw std::string("<int_max> must be a positive integer");
    return maximum;
}

// Every Lavalette draw builds a table of <int_max> entries.
const int MAX_LAVALETTE_SIZE = 10000000;

// Sizes start at 1, so a mean cannot lie below it. A mean of exactly 1 is accepted and makes every
// size 1.
double read_mean(const std::string &text) {
    double mean = read_number(text);
    if (mean < 1)
        throw std::string("<mean> must not less than 1");
    return mean;
}

// The draw uses the power -1 / (a - 1), which has no value at a = 1, and the weights k^-a have a
// finite sum only above 1.
double read_zipf_exponent(const std::string &text) {
    double a = read_number(text);
    if (a <= 1)
        throw std::string("<double_a> must be greater than 1");
    return a;
}

// The text after a "xx{" prefix without its closing brace; the usage message when it has none.
std::string body_before_closing_brace(const std::string &input, size_t prefix_length, const char *usage) {
    std::string body = input.substr(prefix_length);
    if (!ends_with(body, '}'))
        throw std::string(usage);
    body.pop_back();
    return body;
}

// The meaning of the two parameters depends on the kind: r and p for negative binomial, a and the
// maximum for Zipfian and Lavalette, p and an unused -1 for geometric.
IndelDistribution make_distribution(IndelKind kind, double first, double second) {
    IndelDistribution result;
    result.indel_dis_type = kind;
    result.param_1 = first;
    result.param_2 = second;
    return result;
}

// Draws u uniform in (0, 1], redrawing exact zeros.
double positive_uniform() {
    double u;
    do {
        u = random_double();
    } while (u == 0.0);
    return u;
}

// Without a variance r stays 1, which leaves a single geometric count on top of the minimum size
// of 1.
IndelDistribution parse_negative_binomial(const std::string &input, char separator, const std::string &event_name,
                                          std::string &info_text) {
    std::string body = body_before_closing_brace(input, 3, "Use NB{<mean>[/<variance>]}");
    std::string mean_text, variance_text;
    double mean, r = 1;
    if (split_at(body, separator, mean_text, variance_text)) {
        mean = read_mean(mean_text);
        double variance = read_number(variance_text);
        // The difference is the divisor in the formula for r, so it has to be positive: a mean of
        // 5 needs a variance above 4.
        if (variance <= mean - 1)
            throw std::string("<variance> must be greater than mean - 1");
        // r must be whole because the draw loops r times. Mean 5 and variance 10 give 16 / 6 =
        // 2.67, so r is 3, p is 4 / 7 and the reported variance is 9.33; a variance of 12 gives r
        // = 2 and is met exactly.
        r = std::round((mean - 1) * (mean - 1) / (variance - mean + 1));
        // A requested variance far above the mean rounds r to 0, which would give p = 1 (or
        // 0/0 for a mean of 1) and sizes of 1 whatever the mean: keep at least one term.
        if (r < 1)
            r = 1;
    } else {
        mean = read_mean(body);
    }
    // The r counts have a mean of p / (1 - p) each, so this p makes their sum average mean - 1,
    // whatever r was rounded to.
    double p = (mean - 1) / (mean + r - 1);
    double reported_variance = (mean - 1) / (1 - p);
    info_text +=
        "INFO: " + event_name + "-size is generated from Negative Binomial distribution with a mean of " +
        convertDoubleToString(mean) + " and a variance of " + convertDoubleToString(reported_variance) +
        ". The variance may be different from the user-defined value (if any) due to the definition of each "
        "distribution.\n";
    return make_distribution(NEGATIVE_BINOMIAL, r, p);
}

IndelDistribution parse_zipfian(const std::string &input, char separator, const std::string &event_name,
                                std::string &info_text) {
    std::string body;
    if (!braced_body(input.substr(3), body))
        throw std::string("Use POW{<double_a>[/<int_max>]}");
    std::string a_text, max_text;
    double a;
    // Stands for no maximum; read_maximum accepts nothing below 1, so a user's value cannot
    // collide with it.
    int maximum = -1;
    if (split_at(body, separator, a_text, max_text)) {
        a = read_zipf_exponent(a_text);
        maximum = read_maximum(max_text);
    } else {
        a = read_zipf_exponent(body);
    }
    std::string info = "INFO: " + event_name + "-size is generated from Zipfian distribution with parameter <a> of " +
                       convertDoubleToString(a);
    if (maximum != -1)
        info += " and <max> of " + convertDoubleToString(maximum);
    info_text += info + ".\n";
    return make_distribution(ZIPFIAN, a, maximum);
}

// Both parameters are required here, unlike in the Zipfian form, because the draw needs the
// maximum to size its table. The exponent may be any finite number.
IndelDistribution parse_lavalette(const std::string &input, char separator, const std::string &event_name,
                                  std::string &info_text) {
    std::string body, a_text, max_text;
    if (!braced_body(input.substr(3), body) || !split_at(body, separator, a_text, max_text))
        throw std::string("Use LAV{<double_a>/<int_max>}");
    double a = read_number(a_text);
    int maximum = read_maximum(max_text);
    if (maximum > MAX_LAVALETTE_SIZE)
        throw "<int_max> of LAV{<double_a>/<int_max>} must be at most " + convertIntToString(MAX_LAVALETTE_SIZE);
    info_text +=
        "INFO: " + event_name + "-size is generated from Lavalette distribution with parameter <a> of " +
        convertDoubleToString(a) + " and <max> of " + convertDoubleToString(maximum) + ".\n";
    return make_distribution(LAVALETTE, a, maximum);
}

IndelDistribution parse_geometric(const std::string &input, char separator, const std::string &event_name,
                                  std::string &info_text) {
    std::string body = body_before_closing_brace(input, 4, "Use GEO{<mean>}");
    size_t cut = body.find(separator);
    if (cut != std::string::npos) {
        // What follows the separator is dropped without being parsed, so "GEO{4/x}" is read as a
        // mean of 4.
        info_text += "In Geometric distribution, the variance could be computed from the mean. "
                                    "Thus, we ignore the user-specified variance.\n";
        body = body.substr(0, cut);
    }
    double mean = read_mean(body);
    // A mean of 4 gives p = 0.25 and a variance of 0.75 / 0.0625 = 12.
    double p = 1 / mean;
    double reported_variance = (1 - p) / (p * p);
    info_text +=
        "INFO: " + event_name + "-size is generated from Geometric distribution with a mean of " +
        convertDoubleToString(mean) + " and a variance of " + convertDoubleToString(reported_variance) +
        ". The variance may be different from the user-defined value (if any) due to the definition of each "
        "distribution. \n";
    return make_distribution(GEOMETRIC, p, -1);
}

} // namespace

IndelDistribution parseIndelDis(std::string input, std::string event_name, std::string &info_text) {
    // A slash anywhere in the text makes it the separator; otherwise the comma is, so "NB{5/12}"
    // and "NB{5,12}" mean the same.
    char separator = input.find('/') != std::string::npos ? '/' : ',';
    if (starts_with(input, "nb{") || starts_with(input, "NB{"))
        return parse_negative_binomial(input, separator, event_name, info_text);
    if (starts_with(input, "pow") || starts_with(input, "POW"))
        return parse_zipfian(input, separator, event_name, info_text);
    if (starts_with(input, "lav") || starts_with(input, "LAV"))
        return parse_lavalette(input, separator, event_name, info_text);
    if (starts_with(input, "geo{") || starts_with(input, "GEO{"))
        return parse_geometric(input, separator, event_name, info_text);
    // The name is stored as given and is not checked here; no information line is added for it.
    IndelDistribution result = make_distribution(USER_DEFINED, -1, -1);
    result.user_defined_dis = input;
    return result;
}

int random_int_nebin(int r, double p) {
    if (r == 0)
        return 1;
    int size = 1;
    for (int i = 0; i < r; i++) {
        double u = positive_uniform();
        // The logarithm ratio turns u into a count k with P(k or more) = p^k: p = 0.5 and u = 0.2
        // give 2.32, so 2 is added. With p = 0 the count is 0, but u has been drawn all the same.
        if (p != 0)
            size += (int)std::floor(std::log(u) / std::log(p));
    }
    return size;
}

int random_int_geometric_from0(double p) {
    // log(1 - p) would be minus infinity here. This path takes nothing from the random stream.
    if (p == 1)
        return 0;
    double u = positive_uniform();
    return (int)std::floor(std::log(u) / std::log(1 - p));
}

int random_int_geometric(double p) { return 1 + random_int_geometric_from0(p); }

// Draws by rejection: a candidate x comes from u, and v decides whether it is kept. For a = 2, u =
// 0.3 gives x = 3, which is kept when v is at most 2/3.
int random_int_zipf(double a, int max) {
    double b = std::pow(2.0, a - 1);
    int accepted = 0;
    for (;;) {
        double u = random_double();
        double v = random_double();
        double x = std::floor(std::pow(u, -1 / (a - 1)));
        double t = std::pow(1 + 1 / x, a - 1);
        // The test is negated on purpose: u = 0 makes x infinite and the left side NaN, and only
        // this form rejects such a candidate.
        if (!(v * x * (t - 1) * b <= t * (b - 1)))
            continue;
        if (max == -1) {
            // A size beyond the int range cannot be returned; such a draw is made again.
            if (x > INT_MAX)
                continue;
            return (int)x;
        }
        if (x <= max)
            return (int)x;
        // Counts only candidates that passed the test but exceed max, so a maximum that is too
        // small for the exponent ends in an error and not in an endless loop.
        if (++accepted >= 1000)
            outError("Cannot generate a random length which is not greater than " + convertIntToString(max) +
                     " based on the Zipfian distribution with the parameter a = " + convertDoubleToString(a) +
                     ". Please change either the parameter or the maximum value and try again!");
    }
}

int random_int_lav(double a, int max) {
    if (max < 1) {
        // Takes one number from the stream, as the normal path does, so later draws do not shift.
        random_double();
        return 0;
    }
    std::vector<double> cumulative(max);
    double total = 0;
    for (int k = 1; k <= max; k++) {
        // For a = 1 and max = 3 the weights are 1, 1/3 and 1/9, with running shares of about 0.69,
        // 0.92 and 1; u = 0.8 then selects size 2.
        total += std::pow((double)k * max / (max - k + 1.0), -a);
        cumulative[k - 1] = total;
    }
    double u = random_double();
    for (int k = 1; k <= max; k++)
        if (cumulative[k - 1] / total > u)
            return k;
    // Reached when no share exceeds u, as with a u of 1.
    return max;
}

int random_int_from_indel_distribution(const IndelDistribution &distribution) {
    switch (distribution.indel_dis_type) {
    case NEGATIVE_BINOMIAL:
        // r is kept as a double in the record but holds a whole number, so the cast loses nothing.
        return random_int_nebin((int)distribution.param_1, distribution.param_2);
    case ZIPFIAN:
        return random_int_zipf(distribution.param_1, (int)distribution.param_2);
    case LAVALETTE:
        return random_int_lav(distribution.param_1, (int)distribution.param_2);
    case GEOMETRIC:
        return random_int_geometric(distribution.param_1);
    default:
        return (int)random_number_from_distribution(distribution.user_defined_dis, true);
    }
}

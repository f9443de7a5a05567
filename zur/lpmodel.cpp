/*
 * Turns the text of an LP file into numbered columns, each with an objective coefficient, bounds
 * and an integer mark, and into rows of coefficients. read_lp_programme takes one line at a time:
 * a section keyword changes the current section, and other text is split into tokens for the
 * reader of that section. Objective, constraints and bounds share read_expression, the latter two
 * by way of split_at_relations. Names become column numbers through LinearProgramme::column,
 * whichever section mentions them first. Errors travel up as false with a text, to which the top
 * level adds the file and the line number.
 */
#include "zur/lpmodel.h"
#include "utils/inputfiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "utils/textposition.h"

// The number of a new column is the count of names before it is added: the first name gets 0, the
// next 1. The index and the five vectors must grow together here, as the rest of the code uses one
// number to address them all.
int LinearProgramme::column(const std::string &name) {
    auto found = index_.find(name);
    if (found != index_.end())
        return found->second;
    const int id = columns();
    index_.emplace(name, id);
    names.push_back(name);
    objective.push_back(0);
    lower.push_back(0);
    upper.push_back(INF);
    integer.push_back(0);
    return id;
}

// solve_linked sizes its matrix arrays by this sum and then fills one entry per term, so it has to
// count exactly the terms that the rows hold.
size_t LinearProgramme::nonzeros() const {
    size_t count = 0;
    for (const Row &row : rows)
        count += row.terms.size();
    return count;
}

namespace {

enum class Kind { NUMBER, NAME, SIGN, RELATION, COLON, OTHER };

// For a RELATION the text is the sense letter 'L', 'G' or 'E' instead of the sign as written. The
// number is set for the kind NUMBER and stays 0 for the others.
struct Token {
    Kind kind;
    std::string text;
    double number = 0;
};

// The casts matter because the character tests are undefined for negative char values. A dot may
// stand inside a name but not begin it, as a leading dot starts a number.
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

std::string lower_case(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Because of this test no column can be called "inf" or "infinity", in whatever case. A minus sign
// is a token of its own, so "-inf" arrives as a SIGN followed by a NUMBER.
bool is_infinity(const std::string &name) {
    const std::string low = lower_case(name);
    return low == "inf" || low == "infinity";
}

// Splits a line into tokens; false on a character that has no place in a linear programme.
bool tokenise(const std::string &line, std::vector<Token> &tokens, std::string &bad) {
    // The caller reuses one vector for all lines, so the tokens of the line before must go first.
    tokens.clear();
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            i++;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            const char *start = line.c_str() + i;
            char *end = nullptr;
            const double value = std::strtod(start, &end);
            // Happens for a dot with no digit beside it, where strtod consumes nothing; going on
            // would loop forever at the same position.
            if (end == start) {
                bad = line.substr(i, 1);
                return false;
            }
            tokens.push_back({Kind::NUMBER, std::string(start, static_cast<const char *>(end)), value});
            // Moves on by what strtod consumed, so a coefficient may touch its variable: "2x1"
            // gives the number 2 and then the name x1.
            i += static_cast<size_t>(end - start);
        } else if (name_start(c)) {
            size_t j = i + 1;
            while (j < n && name_char(line[j]))
                j++;
            std::string name = line.substr(i, j - i);
            if (is_infinity(name))
                tokens.push_back({Kind::NUMBER, name, LinearProgramme::INF});
            else
                tokens.push_back({Kind::NAME, name});
            i = j;
        } else if (c == '+' || c == '-') {
            tokens.push_back({Kind::SIGN, std::string(1, c)});
            i++;
        } else if (c == '<' || c == '>' || c == '=') {
            // <=, =<, <, >=, =>, >, =
            size_t j = i + 1;
            // The second character is taken only when it completes a relation, so "=<" is one
            // token with the sense 'L', just as "<=" is.
            if (j < n && (line[j] == '=' || ((c == '=') && (line[j] == '<' || line[j] == '>'))))
                j++;
            std::string rel = line.substr(i, j - i);
            const char sense = rel.find('<') != std::string::npos ? 'L' : rel.find('>') != std::string::npos ? 'G' : 'E';
            tokens.push_back({Kind::RELATION, std::string(1, sense)});
            i = j;
        } else if (c == ':') {
            tokens.push_back({Kind::COLON, ":"});
            i++;
        } else if (c == '\\') {
            break;  // a comment runs to the end of the line
        } else {
            // Unknown characters pass as tokens, so that the reader of the section can name them
            // in its own error.
            tokens.push_back({Kind::OTHER, std::string(1, c)});
            i++;
        }
    }
    return true;
}

struct Expression {
    std::vector<std::pair<std::string, double>> terms;
    double constant = 0;
};

// Reads a sum of terms such as "+2.5 y3 -x1 - 0.5 x2 + 1"; false with `error` set otherwise.
bool read_expression(const std::vector<Token> &tokens, size_t from, size_t to, Expression &expr,
                     std::string &error) {
    // A number is held back until the next token shows its role: before a name it is a
    // coefficient, before a sign or at the end a constant. For "3 - 2 x1" the minus first books 3
    // as the constant, then the 2 waits and x1 takes the coefficient -2.
    double sign = 1;
    bool have_number = false;
    double number = 0;
    for (size_t i = from; i < to; i++) {
        const Token &t = tokens[i];
        switch (t.kind) {
        case Kind::SIGN:
            if (have_number) {
                expr.constant += sign * number;
                have_number = false;
                sign = 1;
            }
            // Signs multiply, so "- -x1" counts x1 with +1.
            if (t.text == "-")
                sign = -sign;
            break;
        case Kind::NUMBER:
            if (have_number) {
                error = "two numbers in a row (" + t.text + ")";
                return false;
            }
            have_number = true;
            number = t.number;
            break;
        case Kind::NAME:
            expr.terms.emplace_back(t.text, sign * (have_number ? number : 1.0));
            have_number = false;
            sign = 1;
            break;
        case Kind::OTHER:
            if (t.text == "[" || t.text == "*" || t.text == "^")
                error = "quadratic terms are not supported";
            else
                error = "unexpected '" + t.text + "'";
            return false;
        default:
            error = "unexpected '" + t.text + "'";
            return false;
        }
    }
    // A number still waiting has no variable after it; without this the right side of "x1 <= 5"
    // would read as 0.
    if (have_number)
        expr.constant += sign * number;
    return true;
}

enum class Section { NONE, OBJECTIVE, CONSTRAINTS, BOUNDS, BINARY, GENERAL, END };

// Compares the whole trimmed line in lower case, so a keyword must stand alone on its line.
// Section and direction change only on a match, and the direction only with an objective keyword.
bool section_keyword(const std::string &line, Section &section, bool &maximise) {
    std::string low = lower_case(line);
    // On a blank line the first erase empties the string; the second then starts at npos + 1,
    // which is 0, and does nothing.
    low.erase(0, low.find_first_not_of(" \t\r"));
    low.erase(low.find_last_not_of(" \t\r") + 1);
    if (low == "maximize" || low == "maximise" || low == "maximum" || low == "max") {
        section = Section::OBJECTIVE;
        maximise = true;
    } else if (low == "minimize" || low == "minimise" || low == "minimum" || low == "min") {
        section = Section::OBJECTIVE;
        maximise = false;
    } else if (low == "subject to" || low == "such that" || low == "st" || low == "s.t.") {
        section = Section::CONSTRAINTS;
    } else if (low == "bounds" || low == "bound") {
        section = Section::BOUNDS;
    } else if (low == "binary" || low == "binaries" || low == "bin") {
        section = Section::BINARY;
    } else if (low == "generals" || low == "general" || low == "gen" || low == "integers") {
        section = Section::GENERAL;
    } else if (low == "end") {
        section = Section::END;
    } else {
        return false;
    }
    return true;
}

// Adds the rows of one constraint line; "a <= expr <= b" gives two.
// The expressions of tokens[start..] between their relation signs, and the signs' senses.
bool split_at_relations(const std::vector<Token> &tokens, size_t start, std::vector<Expression> &parts,
                        std::vector<char> &senses, std::string &error) {
    // On success there is one part more than there are senses, and senses[s] stands between
    // parts[s] and parts[s + 1]. For "1 <= x0 + x2 <= 3" the parts are 1, x0 + x2 and 3, with the
    // senses 'L' and 'L'.
    parts.assign(1, Expression());
    senses.clear();
    size_t from = start;
    // The loop runs one step past the last token, so that the end of the line closes the last part
    // as a relation closes the others.
    for (size_t i = start; i <= tokens.size(); i++) {
        if (i < tokens.size() && tokens[i].kind != Kind::RELATION)
            continue;
        if (!read_expression(tokens, from, i, parts.back(), error))
            return false;
        if (i < tokens.size()) {
            senses.push_back(tokens[i].text[0]);
            parts.emplace_back();
        }
        from = i + 1;
    }
    return true;
}

// Makes one row per relation, with the variables on the left and the constants on the right. "x0 +
// 2 <= x1 + 5" becomes x0 - x1 <= 3, and "1 <= x0 + x2 <= 3" becomes x0 + x2 >= 1 and x0 + x2 <=
// 3. The errors are found before the first row is added, so a refused line adds none.
bool read_constraint(const std::vector<Token> &tokens, LinearProgramme &lp, std::string &error) {
    size_t start = 0;
    if (tokens.size() >= 2 && tokens[0].kind == Kind::NAME && tokens[1].kind == Kind::COLON)
        start = 2;  // a label
    std::vector<Expression> parts;
    std::vector<char> senses;
    if (!split_at_relations(tokens, start, parts, senses, error))
        return false;
    if (senses.empty()) {
        error = "a constraint without a relation";
        return false;
    }
    for (size_t s = 0; s < senses.size(); s++) {
        const Expression &left = parts[s], &right = parts[s + 1];
        LinearProgramme::Row row;
        row.sense = senses[s];
        // keep the variables on the left: "1 <= +x0 +x2" reads as x0 + x2 >= 1
        const bool flip = left.terms.empty() && !right.terms.empty();
        const double side = flip ? -1 : 1;
        if (flip)
            row.sense = row.sense == 'L' ? 'G' : row.sense == 'G' ? 'L' : 'E';
        for (const auto &term : left.terms)
            row.terms.emplace_back(lp.column(term.first), side * term.second);
        for (const auto &term : right.terms)
            row.terms.emplace_back(lp.column(term.first), -side * term.second);
        // For "1 <= x0 + x2" the side is -1, which gives -1 * (0 - 1) = 1, matching the sense
        // turned to 'G' above.
        row.rhs = side * (right.constant - left.constant);
        // one coefficient per column
        std::sort(row.terms.begin(), row.terms.end());
        size_t kept = 0;
        for (size_t i = 0; i < row.terms.size(); i++) {
            if (kept > 0 && row.terms[kept - 1].first == row.terms[i].first)
                row.terms[kept - 1].second += row.terms[i].second;
            else
                row.terms[kept++] = row.terms[i];
        }
        row.terms.resize(kept);
        // Has to follow the merging, since the terms of "x0 - x0" cancel only once they are added.
        // The column itself remains, even if no row uses it.
        row.terms.erase(std::remove_if(row.terms.begin(), row.terms.end(),
                                       [](const std::pair<int, double> &t) { return t.second == 0; }),
                        row.terms.end());
        lp.rows.push_back(std::move(row));
    }
    return true;
}

// Sets only the sides that the line mentions; the other keeps what it had, 0 or infinity for a new
// column. For "0 <= x1 <= 5" the variable is part 1: the first relation is turned round and sets
// the lower bound 0, the second sets the upper bound 5. "x1 = 3" sets both to 3.
bool read_bound(const std::vector<Token> &tokens, LinearProgramme &lp, std::string &error) {
    if (tokens.size() == 2 && tokens[0].kind == Kind::NAME && tokens[1].kind == Kind::NAME &&
        lower_case(tokens[1].text) == "free") {
        const int col = lp.column(tokens[0].text);
        lp.lower[col] = -LinearProgramme::INF;
        lp.upper[col] = LinearProgramme::INF;
        return true;
    }
    std::vector<Expression> parts;
    std::vector<char> senses;
    if (!split_at_relations(tokens, 0, parts, senses, error))
        return false;
    // exactly one part is a lone variable, the others plain numbers
    int var_part = -1;
    for (size_t p = 0; p < parts.size(); p++) {
        if (parts[p].terms.empty())
            continue;
        // The coefficient must be exactly 1, so "2 x1 <= 6" and "-x1 <= 3" are refused rather than
        // rescaled.
        if (var_part >= 0 || parts[p].terms.size() != 1 || parts[p].terms[0].second != 1 || parts[p].constant != 0) {
            error = "a bound must hold one variable";
            return false;
        }
        var_part = static_cast<int>(p);
    }
    if (var_part < 0 || senses.empty() || senses.size() > 2) {
        error = "a bound must hold one variable and a relation";
        return false;
    }
    const int col = lp.column(parts[var_part].terms[0].first);
    for (size_t s = 0; s < senses.size(); s++) {
        // the relation read with the variable on its left
        const bool var_left = static_cast<int>(s) == var_part;
        // Each relation must touch the variable: in "x1 <= 3 <= 5" the second one compares two
        // numbers and is refused.
        if (!var_left && static_cast<int>(s + 1) != var_part) {
            error = "a bound must hold one variable";
            return false;
        }
        const double value = parts[var_left ? s + 1 : s].constant;
        char sense = senses[s];
        if (!var_left)
            sense = sense == 'L' ? 'G' : sense == 'G' ? 'L' : 'E';
        if (sense == 'L' || sense == 'E')
            lp.upper[col] = value;
        if (sense == 'G' || sense == 'E')
            lp.lower[col] = value;
    }
    return true;
}

} // namespace

bool read_lp_programme(const std::string &file, LinearProgramme &lp, std::string &error) {
    // Starts from an empty programme, so nothing of an earlier read remains. After a failure it
    // may hold the lines read so far and must not be solved.
    lp = LinearProgramme();
    std::ifstream in;
    open_input_stream(in, file);
    if (!in) {
        error = "cannot open " + file;
        return false;
    }
    // the tokenizer would take a NUL byte for an end of line
    error = nul_byte_in_file(file);
    if (!error.empty())
        return false;
    Section section = Section::NONE;
    std::string line, bad;
    std::vector<Token> tokens;
    bool objective_seen = false;
    int line_number = 0;
    auto fail = [&](const std::string &what) {
        error = file + ", line " + std::to_string(line_number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        line_number++;
        // Keywords are tested before the line is split, because "max" or "bounds" would otherwise
        // pass as variable names.
        if (section_keyword(line, section, lp.maximise)) {
            // The keyword alone counts, so a programme whose objective has no terms is accepted.
            objective_seen = objective_seen || section == Section::OBJECTIVE;
            if (section == Section::END)
                break;
            continue;
        }
        if (!tokenise(line, tokens, bad))
            return fail("cannot read '" + bad + "'");
        // Blank lines and lines holding only a comment end up here, so they may also stand before
        // the objective.
        if (tokens.empty())
            continue;
        std::string what;
        switch (section) {
        case Section::NONE:
            return fail("text before the objective");
        case Section::OBJECTIVE: {
            size_t start = 0;
            if (tokens.size() >= 2 && tokens[0].kind == Kind::NAME && tokens[1].kind == Kind::COLON)
                start = 2;
            Expression part;
            if (!read_expression(tokens, start, tokens.size(), part, what))
                return fail(what);
            // Adding, not assigning, lets the objective run over several lines and name a variable
            // more than once. The column number is worked out before the element is looked up, so
            // a new column has already enlarged the vector.
            for (const auto &term : part.terms)
                lp.objective[lp.column(term.first)] += term.second;
            lp.objective_constant += part.constant;
            break;
        }
        case Section::CONSTRAINTS:
            if (!read_constraint(tokens, lp, what))
                return fail(what);
            break;
        case Section::BOUNDS:
            if (!read_bound(tokens, lp, what))
                return fail(what);
            break;
        case Section::BINARY:
        case Section::GENERAL:
            for (const Token &t : tokens) {
                if (t.kind != Kind::NAME)
                    return fail("unexpected '" + t.text + "' among the integer variables");
                const int col = lp.column(t.text);
                lp.integer[col] = 1;
                if (section == Section::BINARY) {
                    // Narrows the bounds to 0 and 1 but keeps tighter ones read earlier: a column
                    // fixed at 0 under Bounds stays at 0. General variables keep their bounds as
                    // they are.
                    lp.lower[col] = std::max(lp.lower[col], 0.0);
                    lp.upper[col] = std::min(lp.upper[col], 1.0);
                }
            }
            break;
        case Section::END:
            break;
        }
    }
    if (!objective_seen) {
        error = file + ": no objective";
        return false;
    }
    return true;
}

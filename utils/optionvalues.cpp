/*
 * Checks command-line option values against two constant tables, one for options that take numbers
 * and one for options that take words from a closed set. checkOptionValue looks the option up by
 * its written form, numeric table first. For a numeric row, the arguments are split into pieces,
 * each piece is read as the row's kind, and the result is tested against the row's interval; for a
 * word row, the next argument is compared with the listed words. A refused value leaves as a
 * thrown std::string, while an option in neither table passes without a check. The tables are
 * built once through chained setters and no state is kept between calls.
 */
#include "utils/optionvalues.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "utils/tools.h"

namespace {

// The comparison is exact and case-sensitive, which the tables rely on: "-b" and "-B" belong to
// different rows with different lower bounds. arg must not be null, since it is compared as a C
// string.
bool holds_name(const std::vector<std::string> &names, const char *arg) {
    for (const std::string &name : names)
        if (name == arg)
            return true;
    return false;
}

} // namespace

// The names are copied into strings, and the interval starts unbounded on both sides from the
// field defaults. At least one name is needed, because read_number takes names.front() for its
// message.
NumericOption::NumericOption(std::initializer_list<const char *> written, NumberKind number_kind)
    : names(written.begin(), written.end()), kind(number_kind) {}

// Bound and open flag are set together, so a later above() on the same row replaces this bound
// completely instead of mixing with it. Returning *this lets a table row chain its setters.
NumericOption &NumericOption::atLeast(double bound) {
    lower = bound;
    lower_open = false;
    return *this;
}

// Excludes the bound itself: with above(0), the value 0 is refused and 0.001 is accepted.
NumericOption &NumericOption::above(double bound) {
    lower = bound;
    lower_open = true;
    return *this;
}

// Touches only the upper side, so it can be chained before or after a lower bound with the same
// result.
NumericOption &NumericOption::atMost(double bound) {
    upper = bound;
    upper_open = false;
    return *this;
}

// The open counterpart of atMost: below(1) accepts 0.999 and refuses 1.
NumericOption &NumericOption::below(double bound) {
    upper = bound;
    upper_open = true;
    return *this;
}

// Counts the arguments after the option, not the pieces inside one argument. They all share the
// row's kind and interval.
NumericOption &NumericOption::readsValues(int count) {
    values = count;
    return *this;
}

// The character 0 stands for no separator, in which case numbers_of takes the argument whole.
NumericOption &NumericOption::separatedBy(char character) {
    separator = character;
    return *this;
}

// One word per row; a second call replaces the first. for_each_number skips an argument equal to
// it, so the word is never read as a number.
NumericOption &NumericOption::orWord(const char *text) {
    word = text;
    return *this;
}

// Each character of the string is one permitted suffix, so "GM%" allows G, M or %, not the
// sequence. read_number looks at suffixes only for REAL rows.
NumericOption &NumericOption::withSuffixes(const char *letters) {
    suffixes = letters;
    return *this;
}

bool NumericOption::named(const char *arg) const { return holds_name(names, arg); }

bool NumericOption::inRange(double value) const {
    // written so that NaN lies in no interval
    const bool above_lower = lower_open ? value > lower : value >= lower;
    // A side left at its default is closed at infinity and so refuses nothing but NaN. With
    // above(0).atMost(1), 0 fails the lower test, while 1 passes both.
    const bool below_upper = upper_open ? value < upper : value <= upper;
    return above_lower && below_upper;
}

namespace {

// Stream formatting drops trailing zeros, so a bound of 1000.0 reads "1000" and 0.5 reads "0.5";
// std::to_string would give "0.500000".
std::string number_text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

// Builds the end of the refusal sentence from the same fields that inRange tests, so a changed
// bound in the table changes the message too. Both integer kinds read "an integer".
std::string NumericOption::requirement() const {
    std::string text = kind == NumberKind::REAL ? "a number" : "an integer";
    // An infinite bound means that none was set, and that side is left out of the text.
    const bool has_lower = std::isfinite(lower), has_upper = std::isfinite(upper);
    // Two closed bounds get the shorter wording: atLeast(0).atMost(100) gives "a number from 0 to
    // 100". If either end is open, the sides are spelled out separately below.
    if (has_lower && has_upper && !lower_open && !upper_open)
        return text + " from " + number_text(lower) + " to " + number_text(upper);
    if (has_lower)
        text += (lower_open ? " above " : " of at least ") +
                number_text(lower);
    // Joins the two halves when at least one end is open: above(0).atMost(1) on a REAL row gives
    // "a number above 0 and at most 1".
    if (has_lower && has_upper)
        text += " and";
    if (has_upper)
        text += (upper_open ? " below " : " at most ") + number_text(upper);
    // With no bounds set, this is just "a number" or "an integer".
    return text;
}

bool WordOption::named(const char *arg) const { return holds_name(names, arg); }

// One unknown item refuses the whole value. Without the list flag a comma is an ordinary
// character, so "BFGS,EM" is refused by -optalg_treeweight but accepted by -optlen, where it is
// split into two known words.
bool WordOption::accepts(const std::string &value) const {
    std::vector<std::string> items;
    if (list)
        convert_string_vec(value.c_str(), items, ',');
    else
        items.push_back(value);
    for (const std::string &item : items) {
        bool known = false;
        for (const std::string &word : words)
            known = known || item == word;
        if (!known)
            return false;
    }
    return true;
}

// The bounds come from the options' descriptions; where a description gives none, they are the
// widest that keep a run sound. An option's group parser may refuse more, with its own text.
const std::vector<NumericOption> &numericOptions() {
    using K = NumberKind;
    // the largest Gamma shape the rate model fits
    const double MAX_GAMMA_SHAPE = 1000.0;
    // Built on the first call and kept until the program ends, so pointers to its rows stay valid.
    // A row without bounds still has an effect: its values must be readable as its kind. The
    // search returns the first row holding a name, so a name repeated in a later row would never
    // be reached there.
    static const std::vector<NumericOption> table = {
        // help, diversity, random trees, tree summaries
        NumericOption({"-k"}, K::INTEGER).separatedBy(':'),
        NumericOption({"-pp"}, K::REAL).separatedBy(':'),
        NumericOption({"-mk"}, K::INTEGER),
        NumericOption({"-bud"}, K::INTEGER).separatedBy(':'),
        NumericOption({"-mb"}, K::INTEGER),
        NumericOption({"-init_nucl_freq", "--init_nucl_freq"}, K::INTEGER).atLeast(0).atMost(2),
        NumericOption({"--guess-multiplier"}, K::REAL),
        NumericOption({"--root-dist"}, K::INTEGER),
        NumericOption({"-nni_nr_step"}, K::INTEGER).atLeast(1),
        NumericOption({"-dd"}, K::INTEGER),
        NumericOption({"-blm"}, K::REAL),
        NumericOption({"-r"}, K::INTEGER),
        NumericOption({"-rstar"}, K::INTEGER),
        NumericOption({"-ru"}, K::INTEGER),
        NumericOption({"-rcat"}, K::INTEGER),
        NumericOption({"-rbal"}, K::INTEGER),
        NumericOption({"-rcsg"}, K::INTEGER),
        NumericOption({"-rpam"}, K::INTEGER),
        NumericOption({"-rlen", "--rlen"}, K::REAL).readsValues(3),
        NumericOption({"-rzero"}, K::INTEGER),
        NumericOption({"-rset"}, K::INTEGER),
        NumericOption({"-rep"}, K::INTEGER),
        NumericOption({"-lim"}, K::INTEGER),
        NumericOption({"-seed", "--seed"}, K::INTEGER),
        NumericOption({"--scf"}, K::INTEGER),
        NumericOption({"--ascf"}, K::INTEGER),
        NumericOption({"--bscf", "--scfl"}, K::INTEGER),
        NumericOption({"--scflg"}, K::INTEGER),
        NumericOption({"-scale"}, K::REAL),
        NumericOption({"-scaleg"}, K::REAL),
        NumericOption({"-scalebranch"}, K::REAL),
        NumericOption({"-scalenode"}, K::REAL),
        NumericOption({"-prec"}, K::INTEGER),
        NumericOption({"-bi", "--burnin"}, K::INTEGER),
        NumericOption({"-tm"}, K::INTEGER),
        NumericOption({"-minsup", "--sup-min"}, K::REAL),
        NumericOption({"-tw"}, K::REAL),
        NumericOption({"--symtest-pval"}, K::REAL).atLeast(0).atMost(1),
        NumericOption({"--symtest-perm"}, K::INTEGER),
        NumericOption({"-zb", "--test"}, K::INTEGER),
        // partitions, terraces, simulation input, model sets
        NumericOption({"-rcluster", "--rcluster"}, K::REAL).atLeast(0).atMost(100),
        NumericOption({"-rclusterf", "--rclusterf"}, K::REAL).atLeast(0).atMost(100),
        NumericOption({"-rcluster-max", "--rcluster-max"}, K::INTEGER),
        NumericOption({"-tv_print_lim"}, K::INTEGER).atLeast(1),
        NumericOption({"-tv_rm_leaves"}, K::INTEGER).atLeast(1),
        NumericOption({"-tv_stop_i"}, K::INTEGER).atLeast(0),
        NumericOption({"-tv_stop_t"}, K::INTEGER).atLeast(0),
        NumericOption({"-tv_stop_h"}, K::REAL).atLeast(0),
        NumericOption({"--fundi-init-rho"}, K::REAL).above(0).below(1),
        NumericOption({"--fundi-init-branch"}, K::REAL).above(0).below(10),
        NumericOption({"--branch-scale"}, K::REAL).above(0),
        NumericOption({"--simulation-thresh"}, K::REAL).atLeast(0).atMost(1),
        NumericOption({"-krep"}, K::INTEGER),
        NumericOption({"-pdel"}, K::REAL).atLeast(0).atMost(1),
        NumericOption({"-pers", "--perturb"}, K::REAL),
        NumericOption({"-n"}, K::INTEGER),
        NumericOption({"-nparam"}, K::INTEGER).atLeast(0),
        NumericOption({"-nb"}, K::INTEGER),
        NumericOption({"--length-ratio"}, K::REAL).above(1),
        NumericOption({"--loop-model"}, K::INTEGER),
        NumericOption({"--score-diff"}, K::REAL).orWord("all"),
        NumericOption({"-nr"}, K::REAL),
        // rates, kernels, branch lengths, bootstrap, site outputs
        NumericOption({"-lmd"}, K::REAL).above(0).atMost(1),
        NumericOption({"-safe-seq"}, K::INTEGER),
        NumericOption({"--min-freq"}, K::REAL).above(0).below(1),
        NumericOption({"--nrate"}, K::INTEGER).atLeast(1),
        NumericOption({"-cmin", "--cmin"}, K::INTEGER),
        NumericOption({"-cmax", "--cmax"}, K::INTEGER),
        NumericOption({"-qmax", "--qmax"}, K::INTEGER),
        NumericOption({"-mrate-twice", "--mrate-twice"}, K::INTEGER),
        NumericOption({"-lrt", "--lrt"}, K::REAL),
        NumericOption({"-a"}, K::REAL).above(0),
        NumericOption({"-amin", "--alpha-min"}, K::REAL).above(0).atMost(MAX_GAMMA_SHAPE),
        NumericOption({"-i"}, K::REAL).atLeast(0),
        NumericOption({"-hmm_min_stran"}, K::REAL).atLeast(0).below(1),
        NumericOption({"-blmin"}, K::REAL),
        NumericOption({"-blmax"}, K::REAL),
        NumericOption({"-sc"}, K::REAL).above(0.5).below(1),
        NumericOption({"--runs"}, K::INTEGER).atLeast(1),
        NumericOption({"-gthreads"}, K::INTEGER),
        NumericOption({"-sr"}, K::INTEGER),
        NumericOption({"-nm", "--nmax"}, K::INTEGER),
        NumericOption({"-b", "--boot", "-j", "--jack", "-bo", "--bonly"}, K::INTEGER).atLeast(1),
        NumericOption({"-bc", "--bcon"}, K::INTEGER).atLeast(1),
        NumericOption({"--subsample"}, K::INTEGER),
        NumericOption({"--subsample-seed"}, K::INTEGER),
        NumericOption({"-aLRT"}, K::INTEGER).readsValues(2),
        NumericOption({"-alrt", "--alrt"}, K::INTEGER).atLeast(0),
        NumericOption({"-lbp", "--lbp"}, K::INTEGER).atLeast(0),
        NumericOption({"-asr-min", "--asr-min"}, K::REAL).atLeast(0).atMost(1),
        NumericOption({"-ns"}, K::INTEGER).atLeast(1),
        // NNI tests, NCBI trees, ultrafast bootstrap, memory, search
        NumericOption({"-nnicutval"}, K::REAL).below(0),
        NumericOption({"-dmp"}, K::INTEGER),
        NumericOption({"-k%"}, K::INTEGER),
        NumericOption({"-diet"}, K::INTEGER).separatedBy(':'),
        NumericOption({"-upFrac"}, K::REAL),
        NumericOption({"-ecoR"}, K::INTEGER),
        NumericOption({"-bb", "-B", "--coravel", "-J", "--ufjack"}, K::INTEGER).atLeast(1000),
        NumericOption({"-beps", "--beps"}, K::REAL).above(0),
        NumericOption({"-bs"}, K::INTEGER),
        NumericOption({"-bmax"}, K::INTEGER),
        // a correlation coefficient: above 1 the stop rule could never be met
        NumericOption({"-bcor", "--bcor"}, K::REAL).atLeast(0).atMost(1),
        NumericOption({"-nstep", "--nstep"}, K::INTEGER).atLeast(10),
        NumericOption({"--jack-prop"}, K::REAL).above(0).below(1),
        NumericOption({"--robust-phy"}, K::REAL).above(0).atMost(1),
        NumericOption({"-mem", "--mem"}, K::REAL).atLeast(0).withSuffixes("GM%"),
        NumericOption({"-maxtime"}, K::REAL).above(0),
        NumericOption({"--ninit", "-ninit"}, K::INTEGER).atLeast(0),
        NumericOption({"--stable-thres"}, K::REAL),
        NumericOption({"--ntop", "-ntop"}, K::INTEGER),
        NumericOption({"--num-sup-trees"}, K::INTEGER),
        NumericOption({"-poplim"}, K::INTEGER),
        NumericOption({"--nbest", "-nbest"}, K::INTEGER),
        NumericOption({"-me", "--epsilon"}, K::REAL).above(0).atMost(1),
        NumericOption({"-fundi-epsilon", "--fundi-epsilon"}, K::REAL).above(0).atMost(1),
        NumericOption({"--ox-epsilon"}, K::REAL).above(0).atMost(1),
        NumericOption({"--nstop", "-nstop"}, K::INTEGER).atLeast(1),
        NumericOption({"-nni-eval"}, K::INTEGER).atLeast(1),
        NumericOption({"-bl-eval"}, K::INTEGER).atLeast(1),
        NumericOption({"-smooth"}, K::INTEGER),
        // start tree, threads, likelihood mapping, checkpoints, outputs
        NumericOption({"-eps"}, K::REAL),
        NumericOption({"-x"}, K::INTEGER),
        NumericOption({"-sp_iter"}, K::INTEGER),
        NumericOption({"-qlm"}, K::INTEGER),
        NumericOption({"-bootlh"}, K::INTEGER),
        NumericOption({"-ms"}, K::INTEGER),
        NumericOption({"-nt", "-c", "-T", "--threads"}, K::INTEGER).atLeast(1).orWord("AUTO"),
        NumericOption({"-ntmax", "--threads-max"}, K::INTEGER).atLeast(1),
        NumericOption({"--sprrad", "--radius"}, K::INTEGER),
        NumericOption({"-lmap", "--lmap"}, K::LARGE_INTEGER).atLeast(0).orWord("ALL"),
        NumericOption({"-mixlen"}, K::INTEGER).atLeast(1),
        NumericOption({"-cptime", "--cptime"}, K::INTEGER),
        // dating, simulator
        NumericOption({"--date-ci"}, K::INTEGER).atLeast(1),
        // birth rate, death rate and sampling fraction, written into MCMCTree's control file
        NumericOption({"--mcmc-bds"}, K::REAL).separatedBy(','),
        NumericOption({"--clock-sd"}, K::REAL).atLeast(0),
        NumericOption({"--date-outlier"}, K::REAL).atLeast(0),
        NumericOption({"--length"}, K::INTEGER).atLeast(1),
        NumericOption({"--rebuild-indel-history"}, K::REAL).atLeast(0).atMost(1),
        NumericOption({"--mem-limit"}, K::REAL).above(0).atMost(1),
        NumericOption({"--num-alignments"}, K::INTEGER).atLeast(1),
    };
    return table;
}

// Rows are filled by position: names, words, list flag. Reordering the fields of WordOption would
// therefore break them. The words also appear in the refusal message, in the order given here.
const std::vector<WordOption> &wordOptions() {
    // the optimiser names the analyses look for in these texts
    static const std::vector<WordOption> table = {
        {{"-optalg"}, {"1-BFGS", "2-BFGS", "BFGS", "1-BFGS-B", "2-BFGS-B", "BFGS-B", "EM"}, true},
        {{"-optlen"}, {"newton", "BFGS", "BFGS-B", "EM"}, true},
        {{"-optalg_gammai"}, {"Brent", "BFGS", "EM", "EM_RR"}, true},
        {{"-optalg_treeweight"}, {"BFGS", "EM"}, false},
    };
    return table;
}

// Returns a pointer into the static table, which the caller must not delete, or nullptr when no
// row has this written form.
const NumericOption *findNumericOption(const char *arg) {
    for (const NumericOption &option : numericOptions())
        if (option.named(arg))
            return &option;
    return nullptr;
}

// Same contract as findNumericOption, over the word table.
const WordOption *findWordOption(const char *arg) {
    for (const WordOption &option : wordOptions())
        if (option.named(arg))
            return &option;
    return nullptr;
}

namespace {

// Puts " or " before the last word and commas before the others: "Brent, BFGS, EM or EM_RR". The
// test for index 0 comes first, so a single word gets no joiner.
std::string joined_words(const std::vector<std::string> &words) {
    std::string text;
    for (size_t i = 0; i < words.size(); i++)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

// The numbers of one argument: the argument itself, or its pieces between separators.
std::vector<std::string> numbers_of(const NumericOption &option, const char *value) {
    std::vector<std::string> pieces;
    if (!option.separator) {
        pieces.push_back(value);
        return pieces;
    }
    // With ':' the argument "1:10:2" becomes "1", "10" and "2", and each is then checked on its
    // own against the same interval.
    convert_string_vec(value, pieces, option.separator);
    for (std::string &piece : pieces)
        trimString(piece); // blanks around a separator are the option's own business
    return pieces;
}

// The number of the text, read as the option's kind; a text that is no such number throws the
// reader's own message, with the option named after it.
double read_number(const NumericOption &option, const std::string &text) {
    try {
        switch (option.kind) {
        case NumberKind::INTEGER:
            return convert_whole_int(text.c_str());
        case NumberKind::LARGE_INTEGER:
            // Beyond 2^53 the double may be rounded. This does not disturb a lower bound of 0,
            // because rounding cannot change the sign.
            return static_cast<double>(convert_int64(text.c_str()));
        // Leaves the switch only; real numbers are read below, where suffixes are handled.
        case NumberKind::REAL:
            break;
        }
        if (option.suffixes.empty())
            return convert_double(text.c_str());
        // Receives the position in the text where the number stopped, used below as an index: for
        // "10G" it is 2, and text[2] is 'G'.
        int end = 0;
        double number = convert_double(text.c_str(), end);
        // The end of the text is tested first, so a plain "10" needs no suffix. A suffix does not
        // scale the number: "10G" and "10%" are both tested against the interval as 10.
        if (text[end] != 0 && option.suffixes.find(text[end]) == std::string::npos)
            convert_double(text.c_str()); // throws the reader's message for the whole text
        return number;
    } catch (const std::string &message) {
        // Names the first written form of the row, whichever form was typed: an unreadable value
        // after --seed is reported for -seed.
        throw message + " for " + option.names.front();
    }
}

// Takes the option as typed and the single piece that failed, for example "-B 500 must be an
// integer of at least 1000".
std::string refusal(const char *option, const std::string &value, const NumericOption &rule) {
    return std::string(option) + " " + value + " must be " + rule.requirement();
}

// Calls check(text, number) for each number of the option's arguments that the command line
// holds; a word alternative is skipped.
template <class Check> void for_each_number(const NumericOption &option, int argc, char *argv[], int cnt, Check check) {
    // The second condition keeps the index inside argv when fewer arguments follow than the option
    // reads. With 3 values, cnt 4 and argc 7, only argv[5] and argv[6] are checked.
    for (int i = 1; i <= option.values && cnt + i < argc; i++) {
        const char *value = argv[cnt + i];
        // Must come before the number is read, because a word such as "AUTO" would make
        // read_number throw. The empty test keeps rows without a word out of the comparison.
        if (!option.word.empty() && iEquals(value, option.word))
            continue;
        for (const std::string &text : numbers_of(option, value))
            check(text, read_number(option, text));
    }
}

} // namespace

// cnt must be a valid index into argv. The function returns normally when the value is accepted
// and throws at the first bad number, so later numbers of the same option are not looked at.
void checkOptionValue(int argc, char *argv[], int cnt) {
    const char *arg = argv[cnt];
    if (const NumericOption *option = findNumericOption(arg)) {
        // The lambda may capture by reference because for_each_number calls it before returning
        // and does not keep it.
        for_each_number(*option, argc, argv, cnt, [&](const std::string &text, double number) {
            if (!option->inRange(number))
                throw refusal(arg, text, *option);
        });
    } else if (const WordOption *option = findWordOption(arg)) {
        // If nothing follows the option, there is no word to test and no error is raised here. A
        // refused word gives, for example, Invalid option "bfgs" for -optalg_treeweight : use BFGS
        // or EM, since case counts.
        if (cnt + 1 < argc && !option->accepts(argv[cnt + 1]))
            throw std::string("Invalid option \"") + argv[cnt + 1] + "\" for " + arg + " : use " +
                joined_words(option->words) + (option->list ? " (or a comma-separated list of them)" : "");
    }
}

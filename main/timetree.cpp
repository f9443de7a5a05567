#include "main/timetree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "dating/dates.h"
#include "dating/inputoutputstream.h"
#include "dating/options.h"
#include "dating/rategroups.h"
#include "dating/records.h"
#include "dating/timetree.h"
#include "main/mcmctree.h"
#include "main/phyloanalysis.h"
#include "tree/mixtures/phylotreemixlen.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/phylotree.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// The words of --date-options, split at blanks; repeated blanks give no empty words.
std::vector<std::string> optionWords(const std::string &options) {
    std::vector<std::string> pieces, words;
    if (options.empty()) return words;
    convert_string_vec(options.c_str(), pieces, ' ');
    for (const std::string &piece : pieces)
        if (!piece.empty()) words.push_back(piece);
    return words;
}

// The files named directly after a flag among the words (a flag right after the flag is a
// name).
std::vector<std::string> filesAfter(const std::vector<std::string> &words, const std::string &flag) {
    std::vector<std::string> files;
    for (size_t i = 0; i + 1 < words.size(); i++)
        if (words[i] == flag) {
            files.push_back(words[i + 1]);
            i++;
        }
    return files;
}

std::vector<std::string> rateFiles(const std::vector<std::string> &words) { return filesAfter(words, "-w"); }

// The files named directly after a -f that is not a replicate count.
std::vector<std::string> bootstrapFiles(const std::vector<std::string> &words) {
    std::vector<std::string> files;
    for (size_t i = 0; i + 1 < words.size(); i++)
        if (words[i] == "-f") {
            if (words[i + 1].find_first_not_of("0123456789") != std::string::npos)
                files.push_back(words[i + 1]);
            i++;
        }
    return files;
}

// The whole content of a file the dating code reads through its channel; unreadable (a
// damaged or cut-off compressed file included) or empty is fatal, since the dating code expects
// its lines (a rate for every tree once -w is given, a tree per line once -f names a file).
std::string readWholeFile(const std::string &name, const std::string &what) {
    std::string text;
    if (!read_whole_file(name, text) || text.empty()) outError("Cannot read " + what + " " + name);
    return text;
}

std::string readRateFile(const std::string &name) { return readWholeFile(name, "rate file"); }

// The rate groups of -p; the last -p wins, as in the dating code's option reader.
std::string readRateGroups(const std::vector<std::string> &words) {
    const std::vector<std::string> files = filesAfter(words, "-p");
    if (files.empty()) return "";
    return readWholeFile(files.back(), "rate group file");
}

// The last -f file wins, as in the dating code's option reader.
std::string readBootstrapTrees(const std::vector<std::string> &words) {
    const std::vector<std::string> files = bootstrapFiles(words);
    if (files.empty()) return "";
    return readWholeFile(files.back(), "bootstrap tree file");
}

void writeText(const std::string &name, const std::string &text) {
    write_output_file(name, [&](std::ostream &out) { out << text; });
}

// The words as the zero-terminated strings of a command line. The option scanner of the dating
// code may reorder them, so it gets copies of its own.
class ArgumentVector {
public:
    explicit ArgumentVector(const std::vector<std::string> &words) {
        for (const std::string &word : words) storage_.emplace_back(word.begin(), word.end());
        for (std::vector<char> &word : storage_) {
            word.push_back('\0');
            pointers_.push_back(word.data());
        }
        pointers_.push_back(nullptr);
    }
    int count() const { return static_cast<int>(storage_.size()); }
    char **data() { return pointers_.data(); }

private:
    std::vector<std::vector<char>> storage_;
    std::vector<char *> pointers_;
};

// Days before each month in the dating code's 365-day calendar.
const int DAYS_BEFORE[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int MONTH_LENGTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool allDigits(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The decimal years one date allows: a decimal year, a year-month or a year-month-day. False
// when the text is none of these or not finite. The dating code reads a whole year either as
// it stands or, when the dates also name days, as any day of that year: `widened` chooses
// the reading. A year-month is any day of its month in both.
bool dateValueSpan(const std::string &text, bool widened, double &low, double &high) {
    if (text.empty()) return false;
    std::vector<std::string> parts;
    const size_t sign = text[0] == '-' ? 1 : 0;
    convert_string_vec(text.c_str() + sign, parts, '-');
    if (parts.size() == 1) {
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || !lsd::dateInRange(value)) return false;
        if (text.find_first_of("0123456789") == std::string::npos) return false;
        low = high = value;
        if (widened && value == std::floor(value)) {
            low = value >= 0 ? value + 1.0 / 365 : value - 1;
            high = value >= 0 ? value + 1 : value - 1.0 / 365;
        }
        return true;
    }
    if (parts.size() > 3) return false;
    for (const std::string &part : parts)
        if (!allDigits(part) || part.size() > 9) return false;
    const double year = std::stod(parts[0]), s = sign ? -1.0 : 1.0;
    const int month = std::stoi(parts[1]);
    if (month < 1 || month > 12) return false;
    if (parts.size() == 2) {
        low = s * (year + DAYS_BEFORE[month - 1] / 365.0);
        high = s * (year + (DAYS_BEFORE[month - 1] + MONTH_LENGTH[month - 1]) / 365.0);
    } else {
        const int day = std::stoi(parts[2]);
        if (day < 1 || day > (month == 2 ? 29 : MONTH_LENGTH[month - 1])) return false;
        low = high = s * (year + (DAYS_BEFORE[month - 1] + day) / 365.0);
    }
    if (low > high) std::swap(low, high);
    return true;
}

bool isNA(const std::string &text) { return text.empty() || starts_with(text, "NA"); }

// The span of a date-file date in both readings: one date, or a range whose ends may be open
// ("NA" or empty). `dated` is false for no date at all ("NA").
bool dateSpan(const std::string &text, bool &dated, DateSpan &span) {
    dated = false;
    std::vector<std::string> ends;
    convert_string_vec(text.c_str(), ends, ':');
    if (ends.size() > 2) return false;
    for (int widened = 0; widened < 2; widened++) {
        double &low = span.low[widened], &high = span.high[widened];
        double a, b;
        if (ends.size() == 1) {
            if (isNA(text)) return true;
            if (!dateValueSpan(text, widened, low, high)) return false;
            dated = true;
            continue;
        }
        low = -HUGE_VAL;
        high = HUGE_VAL;
        if (!isNA(ends[0])) {
            if (!dateValueSpan(ends[0], widened, a, b)) return false;
            low = a;
        }
        if (!isNA(ends[1])) {
            if (!dateValueSpan(ends[1], widened, a, b)) return false;
            high = b;
        }
        // A reversed range is read with its ends swapped, as the dating code reads it.
        if (low > high) std::swap(low, high);
        dated = low != -HUGE_VAL || high != HUGE_VAL;
    }
    return true;
}

// Whether the text is a range whose lower end lies above its upper end ("2010:2000"): most likely
// a slip of the pen, which a silent swap would turn into a date the user never gave.
bool reversedRange(const std::string &text) {
    std::vector<std::string> ends;
    convert_string_vec(text.c_str(), ends, ':');
    if (ends.size() != 2 || isNA(ends[0]) || isNA(ends[1])) return false;
    double lowA, highA, lowB, highB;
    if (!dateValueSpan(ends[0], false, lowA, highA) || !dateValueSpan(ends[1], false, lowB, highB)) return false;
    return lowA > highB;
}

// The first end of a date or range whose number is finite but beyond the dates accepted; empty
// when there is none.
std::string outOfRangeEnd(const std::string &text) {
    std::vector<std::string> ends;
    convert_string_vec(text.c_str(), ends, ':');
    for (const std::string &end : ends) {
        char *stop = nullptr;
        const double value = std::strtod(end.c_str(), &stop);
        if (stop != end.c_str() && std::isfinite(value) && !lsd::dateInRange(value)) return end;
    }
    return "";
}

// The date of a taxon name in "TAXNAME" mode: the text after the last bar when it begins with
// a digit and reads as a date, else empty. A number beyond the dates accepted is refused, not
// passed over.
std::string taxonNameDate(const std::string &name) {
    const size_t bar = name.rfind('|');
    if (bar == std::string::npos) return "";
    const std::string date = name.substr(bar + 1);
    if (date.empty() || date[0] < '0' || date[0] > '9') return "";
    if (!outOfRangeEnd(date).empty())
        outError("The date " + date + " in the taxon name " + name + " " + lsd::dateRangeMessage());
    bool dated = false;
    DateSpan span;
    return dateSpan(date, dated, span) ? date : "";
}

bool hasDate(const std::string &text) {
    bool dated = false;
    DateSpan span;
    return dateSpan(text, dated, span) && dated;
}

// The taxa whose common ancestor a date key names: one taxon, a comma-separated list, or
// "mrca(...)" / "ancestor(...)" around such a list.
std::set<std::string> keyTaxa(std::string key) {
    for (const char *head : {"mrca(", "ancestor("})
        if (starts_with(key, head) && !key.empty() && key.back() == ')')
            key = key.substr(std::strlen(head), key.size() - std::strlen(head) - 1);
    std::vector<std::string> names;
    convert_string_vec(key.c_str(), names, ',');
    return std::set<std::string>(names.begin(), names.end());
}

} // namespace

namespace {

// The dating code's own reading of the command line the driver will give it, so that a word it
// refuses stops the run now rather than after the analysis. Its notes on the console are
// dropped; the record is the caller's.
lsd::Pr *parsedDatingOptions(const DatingSettings &settings) {
    const std::string base = std::string(settings.out_prefix ? settings.out_prefix : "dating") + ".timetree";
    const std::vector<std::string> words = lsdWords(settings, base + ".subst", 1, base);
    ArgumentVector argv(words);
    std::ostringstream notes;
    std::streambuf *console = std::cout.rdbuf(notes.rdbuf());
    lsd::Pr *pr = nullptr;
    try {
        pr = lsd::getCommandLine(argv.count(), argv.data());
    } catch (...) {
        // a run ended by the options leaves with the console back in place
        std::cout.rdbuf(console);
        throw;
    }
    std::cout.rdbuf(console);
    return pr;
}

} // namespace

void checkDatingSettings(const DatingSettings &settings) {
    if (settings.dating_method != "LSD") return;
    const std::vector<std::string> words = optionWords(settings.dating_options);
    for (const std::string &word : words)
        // The dating code would print its help or version and end the whole process.
        if (word == "-h" || word == "-V") outError("--date-options must not hold -h or -V");
    for (const std::string &file : rateFiles(words)) readRateFile(file);
    readBootstrapTrees(words);
    const std::string groups = readRateGroups(words);
    std::unique_ptr<lsd::Pr> pr(parsedDatingOptions(settings));
    if (!groups.empty()) {
        // The rate groups are read as the dating code will read them (names are resolved on
        // the tree later).
        lsd::Pr scratch;
        std::istringstream in(groups);
        lsd::readPartitionFile(in, &scratch);
        for (lsd::Part *group : scratch.rateGroups) delete group;
        scratch.rateGroups.clear();
    }
    std::map<std::string, DateEntry> entries;
    if (!settings.date_file.empty() && settings.date_file != "TAXNAME")
        entries = readDateEntries(settings.date_file, nullptr);
    // The dates of an outgroup that the dating removes are not handed on.
    if (settings.root && !settings.date_with_outgroup) {
        std::vector<std::string> outgroup;
        convert_string_vec(settings.root, outgroup, ',');
        for (const std::string &name : outgroup) entries.erase(name);
    }
    checkDatesAgree(entries, settings.date_root, settings.date_tip);
    // The root and tip dates the dating code gets (-a and -z, also from --date-options) are
    // read as it will read them, so that a date it refuses stops the run now.
    for (const std::string &date : {pr->rootDate, pr->tipsDate}) {
        if (date.empty()) continue;
        lsd::Pr scratch;
        std::istringstream in(date);
        int type = 'p', precision = 2;
        double first = 0, second = 0, months[2] = {-1, -1}, days[2] = {-1, -1};
        lsd::readWholeDate(in, &scratch, type, first, second, months[0], months[1], days[0], days[1], precision);
    }
}

void checkDatingInput(const DatingSettings &settings, const std::vector<std::string> &taxa) {
    if (settings.dating_method != "LSD") return;
    // Dates may also name inner nodes of a user tree, which the alignment does not know.
    if (!settings.date_file.empty() && settings.date_file != "TAXNAME" && !settings.user_file) {
        const std::set<std::string> names(taxa.begin(), taxa.end());
        readDateEntries(settings.date_file, &names);
    }
    if (settings.date_file == "TAXNAME")
        for (const std::string &taxon : taxa) taxonNameDate(taxon);
    // A node of a rate group that names no taxon would leave the group out without a word.
    const std::string groups = readRateGroups(optionWords(settings.dating_options));
    if (!groups.empty() && !settings.user_file) {
        const std::set<std::string> names(taxa.begin(), taxa.end());
        lsd::Pr scratch;
        std::istringstream in(groups);
        lsd::readPartitionFile(in, &scratch);
        for (lsd::Part *group : scratch.rateGroups) {
            for (lsd::Subtree *subtree : group->subtrees) {
                std::vector<lsd::Pair *> pairs = subtree->tips;
                pairs.push_back(subtree->root);
                for (lsd::Pair *pair : pairs)
                    for (std::string taxon : keyTaxa(pair->name)) {
                        trimString(taxon);
                        if (!names.count(taxon))
                            outError("The rate group " + group->name + "names '" + taxon +
                                     "', which is not a taxon of the alignment");
                    }
            }
            delete group;
        }
        scratch.rateGroups.clear();
    }
    std::unique_ptr<lsd::Pr> pr(parsedDatingOptions(settings));
    if (!pr->withConfidenceIntervals || !pr->bootstrapTreeFile.empty()) return;
    // Intervals from simulated branch lengths keep, per node and replicate, the simulated length
    // and the replicate's date, height and age; each replicate also keeps its rates.
    const double nodes = 2.0 * static_cast<double>(taxa.size());
    const double replicates = pr->samplingNumberCI;
    const double bytes = replicates * (4.0 * nodes + 3.0) * sizeof(double);
    const double physical = static_cast<double>(physicalMemoryBytes());
    if (physical > 0 && bytes > 0.9 * physical) {
        std::ostringstream message;
        message << "Confidence intervals from " << pr->samplingNumberCI << " replicates (--date-ci) on "
                << taxa.size() << " taxa need about " << bytes / 1073741824.0
                << " GB of memory, more than this computer has (" << physical / 1073741824.0
                << " GB): use fewer replicates";
        outError(message.str());
    }
}

void writeOutgroup(std::ostream &out, const char *outgroup) {
    std::vector<std::string> names;
    convert_string_vec(outgroup, names, ',');
    out << names.size() << "\n";
    for (const std::string &name : names) out << name << "\n";
}

std::string convertDate(std::string date) {
    if (date.find(':') == std::string::npos) {
        if (!date.empty() && date[0] >= '0' && date[0] <= '9') {
            std::vector<double> values;
            try {
                convert_double_vec(date.c_str(), values, '-');
            } catch (...) {
                outError("Invalid date " + date);
            }
        }
        return date;
    }
    std::vector<std::string> pieces;
    convert_string_vec(date.c_str(), pieces, ':');
    if (pieces.size() != 2) outError("Invalid date range " + date);
    const std::string &a = pieces[0], &b = pieces[1];
    const bool hasA = !isNA(a), hasB = !isNA(b);
    if (hasA && hasB) return "b(" + a + "," + b + ")";
    if (hasA) return "l(" + a + ")";
    return "u(" + b + ")";
}

std::map<std::string, DateEntry> readDateEntries(const std::string &fileName,
                                                 const std::set<std::string> *nodeNames) {
    igzstream in(fileName.c_str());
    if (!in) outError(file_read_error(fileName));
    std::map<std::string, DateEntry> entries;
    std::string line;
    for (int number = 1;; number++) {
        safeGetline(in, line);
        if (line.empty() && in.eof()) {
            // a read error (a folder, a damaged compressed file) shows only on closing
            in.close();
            if (in.bad()) outError(file_read_error(fileName));
            break;
        }
        const std::string P = "Line " + convertIntToString(number) + ": ";
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        trimString(line);
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string name, date;
        if (!(words >> name >> date)) outError(P + "'" + line + "' does not contain name and date");
        if (nodeNames)
            for (const std::string &piece : keyTaxa(name))
                if (nodeNames->find(piece) == nodeNames->end())
                    outError(P + "'" + piece + "' does not appear in tree");
        DateEntry entry{date, number, false, {}};
        const std::string where = " (date file " + fileName + ")";
        if (reversedRange(date))
            outError(P + "the date range \"" + date + "\" of " + name +
                     " has its lower bound above its upper bound" + where);
        if (!dateSpan(date, entry.dated, entry.span)) {
            char *end = nullptr;
            const double value = std::strtod(date.c_str(), &end);
            if (end != date.c_str() && !std::isfinite(value))
                outError(P + "the date \"" + date + "\" of " + name + " is not a finite number" + where);
            if (!outOfRangeEnd(date).empty())
                outError(P + "the date \"" + date + "\" of " + name + " " + lsd::dateRangeMessage() + where);
            if (date.find(':') != std::string::npos) outError(P + "Invalid date range " + date);
            outError(P + "Expecting floating-point number, but found \"" + date + "\" instead");
        }
        entries[name] = entry;
    }
    if (in.bad()) outError("Error reading date file " + fileName);
    return entries;
}

void checkDatesAgree(const std::map<std::string, DateEntry> &entries, const std::string &rootDate,
                     const std::string &tipDate) {
    struct Dated {
        std::string what;
        std::set<std::string> taxa;
        DateSpan span;
    };
    std::vector<Dated> all;
    for (const auto &entry : entries)
        if (entry.second.dated)
            all.push_back({"Line " + convertIntToString(entry.second.line) + ": the date " + entry.second.text +
                               " of " + entry.first,
                           keyTaxa(entry.first), entry.second.span});
    const size_t NONE = static_cast<size_t>(-1);
    auto commandLineDate = [&](const std::string &text, const std::string &option, const std::string &what) {
        if (text.empty()) return NONE;
        bool dated = false;
        DateSpan span;
        if (!dateSpan(text, dated, span)) {
            if (!outOfRangeEnd(text).empty())
                outError("The date " + text + " of " + option + " " + lsd::dateRangeMessage());
            outError("Invalid date " + text + " of " + option);
        }
        if (!dated) return NONE;
        all.push_back({what + text, {}, span});
        return all.size() - 1;
    };
    const size_t root = commandLineDate(rootDate, "--date-root", "the root date ");
    const size_t tips = commandLineDate(tipDate, "--date-tip", "the tip date ");
    // An ancestor is never later than its descendants. The common ancestor of a set of taxa is
    // an ancestor (or the same node) of the common ancestor of any subset, whatever the tree;
    // the root is above every node, and every tip is below a common ancestor of several taxa.
    auto ancestorOf = [&](size_t a, size_t b) {
        if (a == b || a == tips || b == root) return false;
        if (a == root) return true;
        if (b == tips) return all[a].taxa.size() > 1;
        return std::includes(all[a].taxa.begin(), all[a].taxa.end(), all[b].taxa.begin(), all[b].taxa.end());
    };
    // Refused only when the dates conflict however the dating code reads whole years.
    const double slack = 1e-9;
    auto conflict = [&](size_t a, size_t b) {
        for (int widened = 0; widened < 2; widened++)
            if (!(all[a].span.low[widened] > all[b].span.high[widened] + slack)) return false;
        return true;
    };
    for (size_t a = 0; a < all.size(); a++)
        for (size_t b = 0; b < all.size(); b++)
            if (ancestorOf(a, b) && conflict(a, b))
                outError("Dates in conflict: " + all[a].what + " is later than " + all[b].what +
                         ", but belongs to an ancestor");
}

void readDateFile(std::string fileName, std::set<std::string> &nodeNames,
                  std::unordered_map<std::string, std::string> &dates) {
    std::cout << "Reading date file " << fileName << " ..." << std::endl;
    for (const auto &entry : readDateEntries(fileName, &nodeNames)) dates[entry.first] = entry.second.text;
}

void readDateTaxName(std::set<std::string> &nodeNames,
                     std::unordered_map<std::string, std::string> &dates) {
    std::cout << "Extracting date from node names..." << std::endl;
    for (const std::string &name : nodeNames) {
        const std::string date = taxonNameDate(name);
        if (!date.empty()) dates[name] = date;
    }
}

void writeDate(std::string dateFile, std::ostream &out, std::set<std::string> &nodeNames,
               const DatingSettings &settings) {
    std::unordered_map<std::string, std::string> dates;
    if (dateFile == "TAXNAME") readDateTaxName(nodeNames, dates);
    else readDateFile(dateFile, nodeNames, dates);
    std::set<std::string> outgroup;
    if (settings.root) {
        std::vector<std::string> names;
        convert_string_vec(settings.root, names, ',');
        outgroup.insert(names.begin(), names.end());
    }
    auto leftOut = [&](const std::string &name) {
        return outgroup.count(name) && !settings.date_with_outgroup;
    };
    if (verbose_mode >= VB_MED) std::cout << "Node\tDate" << std::endl;
    // Sorted by key, so that the same input always gives the same text.
    std::map<std::string, std::string> entries;
    for (const std::string &name : nodeNames) {
        std::string date = "NA";
        auto found = dates.find(name);
        if (found != dates.end() && !leftOut(name)) date = found->second;
        if (hasDate(date)) {
            entries[name] = date;
            dates.erase(found);
        }
        if (verbose_mode >= VB_MED) std::cout << name << "\t" << date << std::endl;
    }
    for (const auto &entry : dates) {
        const std::string &key = entry.first;
        // "NA" (or a range of two open ends) means no date: the dating code has no such value.
        if (!hasDate(entry.second)) continue;
        if (starts_with(key, "mrca") || starts_with(key, "ancestor")) entries[key] = entry.second;
        else if (key.find(',') != std::string::npos) entries["ancestor(" + key + ")"] = entry.second;
        else if (!leftOut(key)) entries[key] = entry.second;
    }
    std::cout << entries.size() << " dates extracted" << std::endl;
    std::ostringstream text;
    text << entries.size() << "\n";
    for (const auto &entry : entries) text << entry.first << " " << convertDate(entry.second) << "\n";
    out << text.str();
}

std::vector<std::string> lsdWords(const DatingSettings &settings, const std::string &treeName, size_t sites,
                                  const std::string &base) {
    std::vector<std::string> words = {"lsd", "-i", treeName, "-s", std::to_string(sites), "-o", base};
    if (settings.date_replicates > 0) {
        words.push_back("-f");
        words.push_back(convertIntToString(settings.date_replicates));
        if (settings.clock_stddev >= 0) {
            words.push_back("-q");
            words.push_back(convertDoubleToString(settings.clock_stddev));
        }
    }
    if (settings.date_outlier >= 0) {
        words.push_back("-e");
        words.push_back(convertDoubleToString(settings.date_outlier));
    }
    if (settings.root) {
        words.push_back("-g");
        words.push_back(base + ".outgroup");
        if (!settings.date_with_outgroup) words.push_back("-G");
    } else {
        words.push_back("-r");
        words.push_back("a");
    }
    if (!settings.date_file.empty()) {
        words.push_back("-d");
        words.push_back(base + ".date");
    }
    if (!settings.date_root.empty()) {
        words.push_back("-a");
        words.push_back(convertDate(settings.date_root));
    }
    if (!settings.date_tip.empty()) {
        words.push_back("-z");
        words.push_back(convertDate(settings.date_tip));
    }
    for (const std::string &word : optionWords(settings.dating_options)) words.push_back(word);
    return words;
}

void runLSD(PhyloTree *tree, const DatingSettings &settings) {
    const std::string base = std::string(settings.out_prefix) + ".timetree";
    const std::string treeName = base + ".subst";
    std::ostringstream treeText;
    // LSD reads one length per branch: a tree with class lengths gives their mean
    if (tree->isMixlen())
        static_cast<PhyloTreeMixlen *>(tree)->printMeanLengths(treeText, WT_BR_LEN);
    else
        tree->printTree(treeText, WT_BR_LEN);
    // Every text is made before the run, so that a bad date stops it before any file.
    const std::vector<std::string> words = lsdWords(settings, treeName, tree->getAlnNSite(), base);
    if (settings.date_debug) {
        writeText(treeName, treeText.str());
        std::cout << "Tree printed to " << treeName << std::endl;
    }
    std::ostringstream outgroupText, dateText;
    std::string rateText;
    if (settings.root) {
        writeOutgroup(outgroupText, settings.root);
        if (settings.date_debug) {
            writeText(base + ".outgroup", outgroupText.str());
            std::cout << "Outgroup printed to " << base << ".outgroup" << std::endl;
        }
    }
    if (!settings.date_file.empty()) {
        std::set<std::string> names;
        tree->getNodeName(names);
        writeDate(settings.date_file, dateText, names, settings);
        if (settings.date_debug) {
            writeText(base + ".date", dateText.str());
            std::cout << "Date file printed to " << base << ".date" << std::endl;
        }
    }
    for (const std::string &file : rateFiles(optionWords(settings.dating_options))) {
        std::cout << "Reading rate file " << file << " ..." << std::endl;
        rateText += readRateFile(file);
    }
    const std::string bootstrapText = readBootstrapTrees(optionWords(settings.dating_options));
    const std::string rateGroupText = readRateGroups(optionWords(settings.dating_options));
    lsd::InputOutputStream channel(treeText.str(), outgroupText.str(), dateText.str(), rateText,
                                   rateGroupText, bootstrapText);
    std::cout << "Building time tree by least-square dating (LSD) with command:" << std::endl;
    for (const std::string &word : words) std::cout << word << " ";
    std::cout << std::endl;
    ArgumentVector argv(words);
    lsd::buildTimeTree(argv.count(), argv.data(), &channel);
    const std::string report = lsd::outputText(channel.reportOutput);
    const std::string nexus = lsd::outputText(channel.nexusTreeOutput);
    const std::string newick = lsd::outputText(channel.newickTreeOutput);
    if (newick.empty()) {
        // No dated tree: the report is kept to show why, and no empty tree file is left.
        writeText(base + ".lsd", report + "\nSomething went wrong, LSD could not date the tree\n");
        outError("Something went wrong, LSD could not date the tree");
    }
    writeText(base + ".lsd", report);
    writeText(base + ".nex", nexus);
    writeText(base + ".nwk", newick);
    std::cout << "LSD results written to:" << std::endl
              << "  LSD report:                  " << base << ".lsd" << std::endl
              << "  Time tree in nexus format:   " << base << ".nex" << std::endl
              << "  Time tree in newick format:  " << base << ".nwk" << std::endl
              << std::endl;
}

void doTimeTree(PhyloTree *tree, const DatingSettings &settings) {
    std::cout.unsetf(std::ios_base::fixed);
    const std::string &method = settings.dating_method;
    if (method == "LSD") {
        std::cout << "--- Start phylogenetic dating ---" << std::endl;
        runLSD(tree, settings);
        std::cout << "--- End phylogenetic dating ---" << std::endl;
    } else if (method == "mcmctree") {
        // each partition tree has its own branch lengths and derivatives
        if (tree->isSuperTree())
            for (PhyloTree *part : *static_cast<PhyloSuperTree *>(tree))
                computeHessian(part);
        else
            computeHessian(tree);
    } else {
        outError("Unsupported " + method + " dating method");
    }
}

DatingSettings DatingSettings::fromParams(const Params &params) {
    DatingSettings s;
    s.out_prefix = params.out_prefix;
    s.user_file = params.user_file;
    s.root = params.root;
    s.dating_method = params.dating_method;
    s.dating_options = params.dating_options;
    s.date_file = params.date_file;
    s.date_tip = params.date_tip;
    s.date_root = params.date_root;
    s.date_with_outgroup = params.date_with_outgroup;
    s.date_debug = params.date_debug;
    s.date_replicates = params.date_replicates;
    s.clock_stddev = params.clock_stddev;
    s.date_outlier = params.date_outlier;
    s.mcmc_clock = params.mcmc_clock;
    s.mcmc_bds = params.mcmc_bds;
    s.mcmc_iter = params.mcmc_iter;
    s.partition_type = params.partition_type;
    return s;
}

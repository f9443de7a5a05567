#include "main/timetree.h"

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "dating/inputoutputstream.h"
#include "dating/timetree.h"
#include "tree/phylotree.h"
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

// The files named directly after a -w among the words (a -w right after a -w is a name).
std::vector<std::string> rateFiles(const std::vector<std::string> &words) {
    std::vector<std::string> files;
    for (size_t i = 0; i + 1 < words.size(); i++)
        if (words[i] == "-w") {
            files.push_back(words[i + 1]);
            i++;
        }
    return files;
}

// The whole content of a rate file; unreadable or empty is fatal, since the dating code
// expects a rate for every tree once -w is given.
std::string readRateFile(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || text.str().empty()) outError("Cannot read rate file " + name);
    return text.str();
}

bool startsWith(const std::string &text, const std::string &head) {
    return text.compare(0, head.size(), head) == 0;
}

void writeText(const std::string &name, const std::string &text) {
    write_output_file(name, [&](std::ostream &out) { out << text; });
}

} // namespace

void checkDatingSettings(const Params &params) {
    if (params.dating_method != "LSD") return;
    const std::vector<std::string> words = optionWords(params.dating_options);
    for (const std::string &word : words)
        // The dating code would print its help or version and end the whole process.
        if (word == "-h" || word == "-V") outError("--date-options must not hold -h or -V");
    for (const std::string &file : rateFiles(words)) readRateFile(file);
    // What the dating code cannot do yet is refused here, not after the whole analysis.
    for (size_t k = 0; k + 1 < words.size(); k++)
        if (words[k] == "-f" && words[k + 1].find_first_not_of("0123456789") != std::string::npos)
            outError("Intervals from bootstrap trees (-f FILE in --date-options) are not "
                     "available in this build");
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
    const bool hasA = !a.empty() && a != "NA", hasB = !b.empty() && b != "NA";
    if (hasA && hasB) return "b(" + a + "," + b + ")";
    if (hasA) return "l(" + a + ")";
    return "u(" + b + ")";
}

void readDateFile(std::string fileName, std::set<std::string> &nodeNames,
                  std::unordered_map<std::string, std::string> &dates) {
    std::cout << "Reading date file " << fileName << " ..." << std::endl;
    std::ifstream in(fileName);
    if (!in) outError("File not found or incorrect input, pls check it again.", fileName);
    std::string line;
    for (int number = 1;; number++) {
        safeGetline(in, line);
        if (line.empty() && in.eof()) break;
        const std::string P = "Line " + convertIntToString(number) + ": ";
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        trimString(line);
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string name, date;
        if (!(words >> name >> date)) outError(P + "'" + line + "' does not contain name and date");
        std::vector<std::string> pieces;
        convert_string_vec(name.c_str(), pieces, ',');
        for (const std::string &piece : pieces)
            if (nodeNames.find(piece) == nodeNames.end())
                outError(P + "'" + piece + "' does not appear in tree");
        if (date.empty()) outError(P + "date is empty");
        if (!startsWith(date, "NA")) {
            try {
                int length = 0;
                convert_double(date.c_str(), length);
            } catch (...) {
                outError(P + "Expecting floating-point number, but found \"" + date + "\" instead");
            }
        }
        dates[name] = date;
    }
    if (in.bad()) outError("Error reading date file " + fileName);
}

void readDateTaxName(std::set<std::string> &nodeNames,
                     std::unordered_map<std::string, std::string> &dates) {
    std::cout << "Extracting date from node names..." << std::endl;
    for (const std::string &name : nodeNames) {
        const size_t bar = name.rfind('|');
        if (bar == std::string::npos) continue;
        const std::string date = name.substr(bar + 1);
        try {
            int length = 0;
            convert_double(date.c_str(), length);
        } catch (...) {
            continue;
        }
        dates[name] = date;
    }
}

void writeDate(std::string dateFile, std::ostream &out, std::set<std::string> &nodeNames) {
    std::unordered_map<std::string, std::string> dates;
    if (dateFile == "TAXNAME") readDateTaxName(nodeNames, dates);
    else readDateFile(dateFile, nodeNames, dates);
    const Params &params = Params::getInstance();
    std::set<std::string> outgroup;
    if (params.root) {
        std::vector<std::string> names;
        convert_string_vec(params.root, names, ',');
        outgroup.insert(names.begin(), names.end());
    }
    auto leftOut = [&](const std::string &name) {
        return outgroup.count(name) && !params.date_with_outgroup;
    };
    if (verbose_mode >= VB_MED) std::cout << "Node\tDate" << std::endl;
    // Sorted by key, so that the same input always gives the same text.
    std::map<std::string, std::string> entries;
    for (const std::string &name : nodeNames) {
        std::string date = "NA";
        auto found = dates.find(name);
        if (found != dates.end() && !leftOut(name)) date = found->second;
        if (date != "NA") {
            entries[name] = date;
            dates.erase(found);
        }
        if (verbose_mode >= VB_MED) std::cout << name << "\t" << date << std::endl;
    }
    for (const auto &entry : dates) {
        const std::string &key = entry.first;
        // "NA" means no date: the dating code has no such date value.
        if (entry.second == "NA") continue;
        if (startsWith(key, "mrca") || startsWith(key, "ancestor")) entries[key] = entry.second;
        else if (key.find(',') != std::string::npos) entries["ancestor(" + key + ")"] = entry.second;
        else if (!leftOut(key)) entries[key] = entry.second;
    }
    std::cout << entries.size() << " dates extracted" << std::endl;
    std::ostringstream text;
    text << entries.size() << "\n";
    for (const auto &entry : entries) text << entry.first << " " << convertDate(entry.second) << "\n";
    out << text.str();
}

std::vector<std::string> lsdWords(const Params &params, const std::string &treeName, size_t sites,
                                  const std::string &base) {
    std::vector<std::string> words = {"lsd", "-i", treeName, "-s", std::to_string(sites), "-o", base};
    if (params.date_replicates > 0) {
        words.push_back("-f");
        words.push_back(convertIntToString(params.date_replicates));
        if (params.clock_stddev >= 0) {
            words.push_back("-q");
            words.push_back(convertDoubleToString(params.clock_stddev));
        }
    }
    if (params.date_outlier >= 0) {
        words.push_back("-e");
        words.push_back(convertDoubleToString(params.date_outlier));
    }
    if (params.root) {
        words.push_back("-g");
        words.push_back(base + ".outgroup");
        if (!params.date_with_outgroup) words.push_back("-G");
    } else {
        words.push_back("-r");
        words.push_back("a");
    }
    if (!params.date_file.empty()) {
        words.push_back("-d");
        words.push_back(base + ".date");
    }
    if (!params.date_root.empty()) {
        words.push_back("-a");
        words.push_back(convertDate(params.date_root));
    }
    if (!params.date_tip.empty()) {
        words.push_back("-z");
        words.push_back(convertDate(params.date_tip));
    }
    for (const std::string &word : optionWords(params.dating_options)) words.push_back(word);
    return words;
}

void runLSD(PhyloTree *tree) {
    const Params &params = Params::getInstance();
    const std::string base = std::string(params.out_prefix) + ".timetree";
    const std::string treeName = base + ".subst";
    std::ostringstream treeText;
    tree->printTree(treeText, WT_BR_LEN);
    // Every text is made before the run, so that a bad date stops it before any file.
    const std::vector<std::string> words = lsdWords(params, treeName, tree->getAlnNSite(), base);
    if (params.date_debug) {
        writeText(treeName, treeText.str());
        std::cout << "Tree printed to " << treeName << std::endl;
    }
    std::ostringstream outgroupText, dateText;
    std::string rateText;
    if (params.root) {
        writeOutgroup(outgroupText, params.root);
        if (params.date_debug) {
            writeText(base + ".outgroup", outgroupText.str());
            std::cout << "Outgroup printed to " << base << ".outgroup" << std::endl;
        }
    }
    if (!params.date_file.empty()) {
        std::set<std::string> names;
        tree->getNodeName(names);
        writeDate(params.date_file, dateText, names);
        if (params.date_debug) {
            writeText(base + ".date", dateText.str());
            std::cout << "Date file printed to " << base << ".date" << std::endl;
        }
    }
    for (const std::string &file : rateFiles(optionWords(params.dating_options))) {
        std::cout << "Reading rate file " << file << " ..." << std::endl;
        rateText += readRateFile(file);
    }
    lsd::InputOutputStream channel(treeText.str(), outgroupText.str(), dateText.str(), rateText, "",
                                   "");
    std::cout << "Building time tree by least-square dating (LSD) with command:" << std::endl;
    for (const std::string &word : words) std::cout << word << " ";
    std::cout << std::endl;
    // The option scanner of the dating code may reorder the words, so it gets its own copies.
    std::vector<std::vector<char>> storage;
    std::vector<char *> argv;
    for (const std::string &word : words) storage.emplace_back(word.begin(), word.end());
    for (std::vector<char> &word : storage) {
        word.push_back('\0');
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    lsd::buildTimeTree(static_cast<int>(words.size()), argv.data(), &channel);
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

void doTimeTree(PhyloTree *tree) {
    std::cout.unsetf(std::ios_base::fixed);
    const std::string &method = Params::getInstance().dating_method;
    if (method == "LSD") {
        std::cout << "--- Start phylogenetic dating ---" << std::endl;
        runLSD(tree);
        std::cout << "--- End phylogenetic dating ---" << std::endl;
    } else {
        // The MCMCTree export runs inside the tree reconstruction, with its own derivative pass.
        outError("Unsupported " + method + " dating method");
    }
}
